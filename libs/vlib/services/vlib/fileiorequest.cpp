/*
 * Turns load and save parameters into reference-counted loader requests, and lets a handle wait
 * for, poll, read or release them. A LoadFile or SaveFile collects a name and flag bits through
 * chained setters. Assigning it to a FileIORequest marks the parameters used and checks that the
 * service is initialised. It then creates the request with one reference, stamps it with the
 * shutdown count read beforehand and hands it to AddRequest. Waiting or polling moves a completed
 * request's data into a FileData, which frees it with SMem; a handle whose request was cancelled
 * drops it and reports FERR_INVALIDREQUEST.
 */
#include "vlib/fileiorequest.h"

#include <cstring>
#include <new>

#include "platform/WaitEvent.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/fileinfo.h"
#include "vlib/fileloader.h"
#include "vlib/shownname.h"
#include "vlib/sys/memory.h"

namespace VLib {

namespace {

// False for names shorter than the suffix, so compare never gets a position past the end.
bool EndsWith(const String& name, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// The test is case sensitive: "a.gz" starts out with FRQ_DECOMPRESS, "a.GZ" does not.
std::uint32_t SuffixFlags(const String& name) {
    return EndsWith(name, ".pck") || EndsWith(name, ".gz") ? FRQ_DECOMPRESS : 0u;
}

// Policies 3 and 4 follow the service's signature option as read when the parameters are built,
// not when the request runs; 2 and 4 add FRQ_SIGPOLICYMARK even when no check results.
std::uint32_t SignatureFlags(int policy) {
    const bool option = FileIOClass::GetInstance().GetSignatureOption();
    switch (policy) {
        case 1:
            return FRQ_SIGNATURE;
        case 2:
            return FRQ_SIGNATURE | FRQ_SIGPOLICYMARK;
        case 3:
            return option ? FRQ_SIGNATURE : 0u;
        case 4:
            return (option ? FRQ_SIGNATURE : 0u) | FRQ_SIGPOLICYMARK;
        default:
            return 0;
    }
}

// Sets or clears one flag bit.
void Switch(std::uint32_t& flags, std::uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// The setters of loads and saves: each switches one flag and hands the request back for chaining.
template <class Request>
Request& SwitchFlag(Request& request, std::uint32_t bit, bool on) {
    Switch(request.Flags, bit, on);
    return request;
}

// Lets go of the request a handle holds, before it takes another.
void LetGo(FileIOClass::Request*& held) {
    if (held) {
        held->DecRefCount();
        held = nullptr;
    }
}

// A request is queued only once the service is set up; `kind` names the parameters in the error.
bool ServiceReady(const FileIOClass& fio, const char* kind, const String& name) {
    if (fio.IsInitialized()) return true;
    Debug::Error("%s: FileIO not initialized yet! file='%s'", kind, ShownName(name).c_str());
    return false;
}

// A handle without a live request: the error, and the result record emptied.
std::uint32_t InvalidRequest(const char* text, FileData* result) {
    // Empties the record so a caller reading it after a failed call finds no stale data from an
    // earlier take.
    Debug::Error("%s", text);
    if (result) FreeFileData(*result);
    return FERR_INVALIDREQUEST;
}

// Hands a completed request's data over to the result record (a later taker finds none).
void TakeResult(FileIOClass::Request& request, FileData* result) {
    if (!result) return;
    // Freeing the record's earlier data first keeps a reused FileData from leaking it.
    FreeFileData(*result);
    // The exchange makes the hand-over happen once: a second wait or poll on a completed request
    // gets Data null and Size 0, while the status is still returned.
    result->Data = request.ResultData.exchange(nullptr);
    result->Size = result->Data ? request.ResultSize.load() : 0;
}

template <class Request, class Callback>
Request& SetCallbackOf(Request& request, Callback*& slot, Callback* callback, bool deleteAfterCall) {
    slot = callback;
    // The flag is switched off as well as on, so a later SetCallback can undo an earlier
    // deleteAfterCall.
    return SwitchFlag(request, FRQ_DELETECALLBACK, deleteAfterCall);
}

}  // namespace

// ---- Parameters ---------------------------------------------------------------------------------

FileIOClass::Params::~Params() {
    // Fires for parameters never assigned to a FileIORequest; a queueing that fails (no service,
    // bad save size) still marks them used first, so it stays quiet then.
    VLIB_ASSERT(Flags & FRQ_REQUESTUSED, "File I/O request for '%s' not passed to a FileIORequest",
                ShownName(Name).c_str());
}

LoadFile::LoadFile(const String& name) {
    Name = name;
    // A plain load takes the service's signature option (policy 3) and leaves the folder open, so
    // InPersonalFolder may choose either.
    Flags = SuffixFlags(name) | SignatureFlags(3);
}

LoadFile::LoadFile(const FileInfo& info) {
    Name = info.GetName();
    // FRQ_PRESETPERSONAL fixes the folder the FileInfo found; InPersonalFolder then asserts it is
    // asked for that same folder.
    Flags = SuffixFlags(Name) | SignatureFlags(3) | FRQ_PRESETPERSONAL | (info.IsPersonal() ? FRQ_PERSONAL : 0u);
}

LoadFile::LoadFile(const String& name, const char* extensions, std::uint32_t language, bool personal, int policy) {
    // The name is resolved first, so the decompression suffix is taken from the resolved name, not
    // the one given.
    const FileInfo info(name, extensions, language, personal, true, true);
    Name = info.GetName();
    Flags = SuffixFlags(Name) | SignatureFlags(policy) | FRQ_PRESETPERSONAL | (personal ? FRQ_PERSONAL : 0u);
}

LoadFile& LoadFile::InPersonalFolder(bool yes) {
    // With a preset folder the call may only repeat it; a contrary call asserts, yet the flag is
    // still switched below.
    VLIB_ASSERT(!(Flags & FRQ_PRESETPERSONAL) || (yes ? !!(Flags & FRQ_PERSONAL) : !(Flags & FRQ_PERSONAL)),
                "!(Flags & FRQ_PRESETPERSONAL) || (yes ? !!(Flags & FRQ_PERSONAL) : !(Flags & FRQ_PERSONAL))");
    return SwitchFlag(*this, FRQ_PERSONAL, yes);
}

LoadFile& LoadFile::SetNoWakeUp(bool yes) { return SwitchFlag(*this, FRQ_NOWAKEUP, yes); }

LoadFile& LoadFile::SetNoCatalog(bool yes) { return SwitchFlag(*this, FRQ_NOCATALOG, yes); }

LoadFile& LoadFile::SetCallback(LoadFileCallback* callback, bool deleteAfterCall) {
    return SetCallbackOf(*this, LoadCallback, callback, deleteAfterCall);
}

LoadFile& LoadFile::SetRange(std::int64_t offset, std::uint64_t size) {
    Offset = offset;
    Size = size;
    // Size zero means up to the end of the file and clears FRQ_SIZEGIVEN, while the offset stays;
    // any nonzero offset or size still stops inflation when the request is queued.
    Flags = size != 0 ? (Flags | FRQ_SIZEGIVEN) : (Flags & ~FRQ_SIZEGIVEN);
    return *this;
}

LoadFile& LoadFile::SetDecompress(bool yes) { return SwitchFlag(*this, FRQ_DECOMPRESS, yes); }

LoadFile& LoadFile::SetSignatureCheck(int policy) {
    // Both signature bits are cleared before the policy's are added, so an earlier mark does not
    // survive a policy without one.
    Flags = (Flags & ~(FRQ_SIGNATURE | FRQ_SIGPOLICYMARK)) | SignatureFlags(policy);
    return *this;
}

SaveFile::SaveFile(const String& name, const void* source, std::uint64_t size) {
    Name = name;
    Source = source;
    Size = size;
    // Saves default to the personal folder, take FRQ_DECOMPRESS from a ".pck" or ".gz" name like
    // loads, and get no signature bits.
    Flags = SuffixFlags(name) | FRQ_SAVE | FRQ_PERSONAL;
}

SaveFile& SaveFile::InPersonalFolder(bool yes) { return SwitchFlag(*this, FRQ_PERSONAL, yes); }

SaveFile& SaveFile::SetNoWakeUp(bool yes) { return SwitchFlag(*this, FRQ_NOWAKEUP, yes); }

SaveFile& SaveFile::SetCallback(SaveFileCallback* callback, bool deleteAfterCall) {
    return SetCallbackOf(*this, SaveCallback, callback, deleteAfterCall);
}

SaveFile& SaveFile::SetNoTerminator(bool yes) { return SwitchFlag(*this, FRQ_NOTERMINATOR, yes); }

// ---- Result record ------------------------------------------------------------------------------

FileData::~FileData() { SMem::Free(Data); }

void FileData::Detach(void*& data, std::size_t& size) {
    data = Data;
    // After this the record's destructor frees nothing: the caller owns the SMem block.
    size = static_cast<std::size_t>(Size);
    Data = nullptr;
    Size = 0;
}

void FreeFileData(FileData& result) {
    SMem::Free(result.Data);
    result.Data = nullptr;
    result.Size = 0;
}

// ---- Handle -------------------------------------------------------------------------------------

FileIORequest::FileIORequest(const FileIORequest& other) : Req(other.Req) {
    // Each copy adds a reference, so the request lives until the last handle drops it.
    if (Req) Req->IncRefCount();
}

FileIORequest& FileIORequest::operator=(const FileIORequest& other) {
    // Without this check a self-assignment would drop what may be the only reference before taking
    // it again.
    if (this == &other || Req == other.Req) return *this;
    if (Req) Req->DecRefCount();
    Req = other.Req;
    if (Req) Req->IncRefCount();
    return *this;
}

FileIORequest::~FileIORequest() {
    if (Req) Req->DecRefCount();
}

FileIORequest& FileIORequest::operator=(LoadFile& params) {
    // The old request is dropped even when the new one then fails to queue, leaving the handle
    // empty.
    LetGo(Req);
    VLIB_ASSERT(!(params.Flags & FRQ_REQUESTUSED), "!(params.Flags & FRQ_REQUESTUSED)");
    params.Flags |= FRQ_REQUESTUSED;
    FileIOClass& fio = FileIOClass::GetInstance();
    // Read before the service is seen running: a Shutdown after it counts on.
    const std::uint32_t shutdowns = fio.GetShutdownCount();
    // Before Init no request is made; the handle stays empty, and a later wait or poll reports
    // FERR_INVALIDREQUEST.
    if (!ServiceReady(fio, "LoadFile", params.Name)) return *this;
    // A range is never inflated: its bytes are handed out as the file holds them, also a range
    // from the start (a range of a stream's compressed bytes says nothing of its uncompressed size).
    if (params.Offset != 0 || params.Size != 0) params.Flags &= ~FRQ_DECOMPRESS;
    FileIOClass::Request* request = FileIOClass::Request::Create(params.Name, params.Flags);
    if (!request) return *this;
    request->RequestRefCount.store(1);
    // Compared by the loader side with the current count, this tells whether a Shutdown began
    // after the request was made.
    request->ShutdownCountAtStart = shutdowns;
    request->LoadCallback = params.LoadCallback;
    request->DataSize = params.Size;
    VLIB_ASSERT(params.Offset >= 0, "params.Offset >= 0");
    // A negative offset asserts and is then clamped to the start of the file.
    request->DataOffset = params.Offset < 0 ? 0 : params.Offset;
    Req = request;
    fio.AddRequest(request);
    return *this;
}

FileIORequest& FileIORequest::operator=(SaveFile& params) {
    LetGo(Req);
    VLIB_ASSERT(!(params.Flags & FRQ_REQUESTUSED), "!(params.Flags & FRQ_REQUESTUSED)");
    params.Flags |= FRQ_REQUESTUSED;
    FileIOClass& fio = FileIOClass::GetInstance();
    const std::uint32_t shutdowns = fio.GetShutdownCount();
    if (!ServiceReady(fio, "SaveFile", params.Name)) return *this;
    if (params.Source == nullptr) {
        Debug::Error("SaveFile: source is NULL pointer! file='%s'", ShownName(params.Name).c_str());
        return *this;
    }
    // Save sizes run from 1 to 0x7FFFFFFF bytes; anything else is refused with no request at all,
    // unlike a failed allocation below, which still yields a completed request.
    if (params.Size == 0 || params.Size > 0x7FFFFFFF) {
        Debug::Error("SaveFile: Invalid size value %zu! file='%s'", static_cast<std::size_t>(params.Size),
                     ShownName(params.Name).c_str());
        return *this;
    }
    FileIOClass::Request* request = FileIOClass::Request::Create(params.Name, params.Flags);
    if (!request) return *this;
    request->RequestRefCount.store(1);
    request->ShutdownCountAtStart = shutdowns;
    request->SaveCallback = params.SaveCallback;
    const std::uint64_t segment = FileIOClass::MIN_SEGMENT_SIZE;
    // Rounded up to whole 4096-byte segments: a 5000-byte save takes 8192 bytes, a 4096-byte one
    // exactly 4096.
    const std::uint64_t memsize = (params.Size + segment - 1) / segment * segment;
    VLIB_ASSERT(memsize >= params.Size, "memsize >= params.Size");
    void* mem = SMem::VirtualAllocate(static_cast<std::size_t>(memsize), SMem::File_IO, "FileIO save");
    // The request is still queued, already completed with FERR_OUTOFMEMORY, so the caller learns
    // of it through the usual wait.
    if (!mem) {
        Debug::Error("FileIO.SaveFile() could not allocate virtual memory! size=%zu, error=%u",
                     static_cast<std::size_t>(memsize), 8u);
        request->Status.store(FERR_OUTOFMEMORY);
        request->SetFlag(FRQ_COMPLETED);
    } else {
        VLIB_ASSERT(reinterpret_cast<std::size_t>(mem) % FileIOClass::MIN_SEGMENT_SIZE == 0,
                    "((size_t)mem) %% FileIOClass::MIN_SEGMENT_SIZE == 0");
        std::memcpy(mem, params.Source, static_cast<std::size_t>(params.Size));
        // The byte after the data is zeroed only when the padding leaves room: a 5000-byte save
        // gets one at offset 5000, a 4096-byte save none.
        if (!(params.Flags & FRQ_NOTERMINATOR) && memsize > params.Size) static_cast<char*>(mem)[params.Size] = 0;
    }
    request->DataSize = params.Size;
    request->AlignedDataMem = mem;
    request->AlignedDataSize = mem ? memsize : 0;
    Req = request;
    fio.AddRequest(request);
    return *this;
}

std::uint32_t FileIORequest::WaitForResult(FileData* result, std::uint32_t timeoutMs) {
    // A request cancelled meanwhile is dropped first, so the call takes the invalid-request path.
    if (Req && Req->Cancelled.load()) LetGo(Req);
    if (!Req) return InvalidRequest("FileIO.WaitForResult(): Invalid request!", result);
    // A zero timeout waits without limit; a wait that runs out returns FERR_BUSY and leaves the
    // data in the request for a later call.
    if (!Req->IsCompleted() && !Req->CompletedEvent.Wait(timeoutMs == 0 ? plat::kInfinite : timeoutMs))
        return FERR_BUSY;
    const std::uint32_t status = Req->Status.load();
    VLIB_ASSERT(status != FERR_BUSY, "err != FERR_BUSY");
    TakeResult(*Req, result);
    return status;
}

std::uint32_t FileIORequest::PollResult(FileData* result) {
    if (Req && Req->Cancelled.load()) LetGo(Req);
    if (!Req) return InvalidRequest("FileIO.PollResult()): Invalid request!", result);
    // The completed flag alone is what a save whose buffer could not be allocated carries, so both
    // it and the event are checked.
    if (!Req->IsCompleted() && !Req->CompletedEvent.IsSet()) return FERR_BUSY;
    const std::uint32_t status = Req->Status.load();
    TakeResult(*Req, result);
    return status;
}

bool FileIORequest::IsValid() {
    if (!Req) return false;
    if (Req->Cancelled.load()) {
        LetGo(Req);
        return false;
    }
    return true;
}

// These readers look only at the event and leave the data with the request; after a result record
// took them, GetData returns null while GetDataSize still reports the size.
void* FileIORequest::GetData() const { return Req && Req->CompletedEvent.IsSet() ? Req->ResultData.load() : nullptr; }

std::uint64_t FileIORequest::GetDataSize() const {
    return Req && Req->CompletedEvent.IsSet() ? Req->ResultSize.load() : 0;
}

std::uint64_t FileIORequest::GetDataCapacity() const {
    return Req && Req->CompletedEvent.IsSet() ? Req->DataCapacity : 0;
}

void FileIORequest::Release(bool cancel) {
    if (!Req) return;
    if (cancel) {
        // Either way the handle is empty afterwards, and a second Release does nothing.
        Req->CancelAndDecRefCount();
    } else {
        Req->DecRefCount();
    }
    Req = nullptr;
}

}  // namespace VLib
