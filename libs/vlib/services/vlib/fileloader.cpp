#include "vlib/fileloader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/Errors.h"
#include "platform/WaitEvent.h"
#include "vlib/cataloglist.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/filedatablocks.h"
#include "vlib/fileiorequest.h"
#include "vlib/fileprofiler.h"
#include "vlib/gzipbuffer.h"
#include "vlib/shownname.h"
#include "vlib/singleton.h"
#include "vlib/sys/memory.h"

namespace VLib {

using Request = FileIOClass::Request;

namespace {

constexpr std::uint64_t kChunk = FileIOClass::CHUNK_SIZE;
// The result fields hold 32 bits, and the data get one terminating byte.
constexpr std::uint64_t kLargestLoad = 0xFFFFFFFEull;
// A read that finds its file changed is made again; this many changes in a row fail the load.
constexpr std::uint8_t kReadChangesLimit = 4;
// Events taken from the queue at once.
constexpr std::size_t kEventBatch = 64;
// The first read of a file whose size is unknown; the block doubles while reads fill it.
constexpr std::uint64_t kUnsizedFirstRead = 64u << 10;

// Bumped by every cancelling release: only then can a request deep in the queue need completing
// before the loader reaches it.
std::atomic<std::uint32_t> g_cancelEpoch{0};

// Marks the request list of a loader that takes no more requests.
Request* ClosedList() {
    alignas(16) static unsigned char marker[16];
    return reinterpret_cast<Request*>(marker);
}

FileProfiler& Profiler() { return FileProfiler::Get(); }

// A progress line whose one '%s' is the request's file.
void Progress(const char* format, const Request* request) {
    if (FileIOChannelOn()) Debug::Print(Debug::CH_FileIO, format, ShownName(request->Name).c_str());
}

// The system's text for an error number.
struct ErrorTextOf {
    explicit ErrorTextOf(std::uint32_t error) { plat::ErrorText(error, text, sizeof text); }
    char text[256];
};

// The first room for the data of a gzip stream: the last member's size from the trailer, unless
// the stream is larger, or that size larger, than one member could make it (several members, or
// bytes after the last; deflate expands at most about 1032 times).
std::uint64_t GzipRoomHint(const unsigned char* bytes, std::uint64_t size) {
    const std::uint64_t isize = static_cast<std::uint64_t>(bytes[size - 4]) |
        static_cast<std::uint64_t>(bytes[size - 3]) << 8 | static_cast<std::uint64_t>(bytes[size - 2]) << 16 |
        static_cast<std::uint64_t>(bytes[size - 1]) << 24;
    if (size <= isize + 1024 && isize <= size * 1032) return isize;
    return std::min<std::uint64_t>(size * 4, kMaxGzipUncompressedSize);
}

std::uint64_t TagOf(Request* request) { return reinterpret_cast<std::uintptr_t>(request); }

// The line a failed transfer's error gets.
enum class IOErrorLine {
    NotFound,
    NotFoundSaying,
    Denied,
    DeniedBlocked,
    DeniedNotAFile,
    DeniedSaying,
    DiskFull,
    BadName,
    BadNameSaying,
    NoDescriptor,
    TransferFailed,
};

struct IOErrorRow {
    std::uint32_t Error;
    std::uint32_t Status;
    IOErrorLine Line;
};

// Every error a transfer can end with, and the status it gives. The system reports errors the
// service cannot foresee (a disk that fails, a file system that goes away): an error not listed
// is a failed read or write, said with the system's text, never a fault of the service.
constexpr IOErrorRow kIOErrors[] = {
    {plat::kErrorFileNotFound, FERR_NOTFOUND, IOErrorLine::NotFound},
    {plat::kErrorPathNotFound, FERR_NOTFOUND, IOErrorLine::NotFound},
    // Symbolic links that lead round in a loop: the name leads to no file.
    {plat::kErrorCantResolveFilename, FERR_NOTFOUND, IOErrorLine::NotFoundSaying},
    {plat::kErrorAccessDenied, FERR_ACCESSDENIED, IOErrorLine::Denied},
    {plat::kErrorSharingViolation, FERR_ACCESSDENIED, IOErrorLine::DeniedBlocked},
    {plat::kErrorLockViolation, FERR_ACCESSDENIED, IOErrorLine::Denied},
    {plat::kErrorCantAccessFile, FERR_ACCESSDENIED, IOErrorLine::DeniedNotAFile},
    // A read-only file system: the file may not be written, as a file the caller may not write.
    {plat::kErrorWriteProtect, FERR_ACCESSDENIED, IOErrorLine::DeniedSaying},
    {plat::kErrorDiskFull, FERR_DISKFULL, IOErrorLine::DiskFull},
    {plat::kErrorInvalidName, FERR_NOTFOUND, IOErrorLine::BadName},
    // A name or a part of it longer than the system takes.
    {plat::kErrorFilenameExcedRange, FERR_NOTFOUND, IOErrorLine::BadNameSaying},
    {plat::kErrorTooManyOpenFiles, FERR_FAILED, IOErrorLine::NoDescriptor},
};
constexpr IOErrorRow kTransferFailed = {0, FERR_FAILED, IOErrorLine::TransferFailed};

const IOErrorRow& IOErrorRowOf(std::uint32_t error) {
    for (const IOErrorRow& row : kIOErrors)
        if (row.Error == error) return row;
    return kTransferFailed;
}

}  // namespace

// ---- Request ------------------------------------------------------------------------------------

Request* Request::Create(const String& name, std::uint32_t flags) {
    void* block = SMem::Allocate(sizeof(Request), SMem::File_IO, "FileIORequest", 1, 16);
    if (!block) return nullptr;
    Request* request = new (block) Request();
    request->Name = name;
    request->Flags.store(flags);
    return request;
}

void Request::Destroy(Request* request) {
    if (!request) return;
    request->FreeAlignedData();
    SMem::Free(request->Data);
    SMem::Free(request->Signature);
    // Data published to holders and never taken by one go with the request.
    SMem::Free(request->ResultData.load());
    request->~Request();
    SMem::Free(request);
}

// The last holder posts "unreferenced" before its count reaches 0, so the loader never lets go
// of a request (and frees it) while a holder is still touching it.
void Request::DecRefCount() {
    std::uint32_t old = RequestRefCount.load();
    for (;;) {
        const std::uint32_t count = old & kCountMask;
        if (count == 0) {
            VLIB_ASSERT(false, "RequestRefCount == 1");
            return;
        }
        if (count == 1) PostedFlags.fetch_or(FRQ_UNREFERENCED | (Cancelled.load() ? FRQ_CANCELLED : 0u));
        if (RequestRefCount.compare_exchange_weak(old, old - 1)) break;
    }
    if (old - 1 == kLoaderGone) Destroy(this);
}

void Request::CancelAndDecRefCount() {
    VLIB_ASSERT((RequestRefCount.load() & kCountMask) > 0, "RequestRefCount > 0");
    if (!Cancelled.exchange(true)) {
        PostedFlags.fetch_or(FRQ_CANCELLED);
        g_cancelEpoch.fetch_add(1);
    }
    DecRefCount();
}

void Request::ReleaseByLoader() {
    const std::uint32_t old = RequestRefCount.fetch_or(kLoaderGone);
    if ((old & kCountMask) == 0) Destroy(this);
}

void Request::UpdateFlags() {
    if (Flags.load() & FRQ_UNREFERENCED) return;
    Flags.fetch_or(PostedFlags.load());
}

String Request::GetFileName() const {
    if (HasFlag(FRQ_CANONICAL)) return FileIOClass::GetInstance().RevertCanonicalPathName(Name, HasFlag(FRQ_PERSONAL));
    return Name;
}

void Request::CompleteUntaken(std::uint32_t status) {
    TellCallback(status, nullptr, 0);
    DataSize = 0;
    Status.store(status);
    CompletedEvent.Set();
    SetFlag(FRQ_COMPLETED);
    ReleaseByLoader();
}

void Request::TellCallback(std::uint32_t status, void* data, std::size_t size) {
    if (LoadCallback) {
        LoadCallback->OnLoaded(status, data, size);
        if (HasFlag(FRQ_DELETECALLBACK)) {
            delete LoadCallback;
            LoadCallback = nullptr;
        }
    } else if (SaveCallback) {
        SaveCallback->OnSaved(status, size);
        if (HasFlag(FRQ_DELETECALLBACK)) {
            delete SaveCallback;
            SaveCallback = nullptr;
        }
    }
}

void Request::FreeAlignedData() {
    if (HasFlag(FRQ_SAVE)) {
        SMem::VirtualRelease(AlignedDataMem);
    } else {
        SMem::Free(AlignedDataMem);
    }
    AlignedDataMem = nullptr;
}

// ---- Signature handler --------------------------------------------------------------------------

class FileIOClass::Loader::SignatureVerificationHandler : public LoadFileCallback {
public:
    explicit SignatureVerificationHandler(Request* owner) : Owner(owner) { Owner->IncRefCount(); }
    ~SignatureVerificationHandler() override { Owner->DecRefCount(); }
    void OnLoaded(std::uint32_t status, void* data, std::size_t size) override {
        if (status != FERR_OK) {
            // A request already ended keeps its own status.
            if (!Owner->IsCompleted()) Owner->Status.store(FERR_SIGNATUREFILE);
            SMem::Free(data);
        } else {
            SMem::Free(Owner->Signature);
            Owner->Signature = data;
            Owner->SignatureSize = size;
        }
        Owner->ClearFlag(FRQ_SIGPENDING);
    }
    VLIB_SMEM_CLASS_OPERATORS

private:
    Request* Owner;
};

// ---- Loader -------------------------------------------------------------------------------------

FileIOClass::Loader::Loader() : Queue(plat::FileQueue::Create()) {
    if (Queue->FallbackReason().empty()) {
        Debug::Print(Debug::CH_FileIO, "File I/O: transfers through %s", Queue->Method());
    } else {
        Debug::Print(Debug::CH_FileIO, "File I/O: transfers through a %s (%s)", Queue->Method(),
                     Queue->FallbackReason().c_str());
    }
    FileBudgetLimit = plat::OpenFileBudget(MAX_OPEN_FILES);
    FileBudget = FileBudgetLimit;
    FileDataBlocks::Get().SetKeeping(true);
    LoaderThread.Start(this);
}

FileIOClass::Loader::~Loader() {
    Stop();
    FileDataBlocks::Get().SetKeeping(false);
}

void FileIOClass::Loader::Stop() {
    if (Stopped) return;
    Stopped = true;
    ShutdownRequested.store(true);
    Queue->Wake();
    LoaderThread.Join(0);
}

void FileIOClass::Loader::FlushRequests() {
    RequestsSignalled.store(true);
    Queue->Wake();
}

void FileIOClass::Loader::AddRequest(Request* request) {
    VLIB_ASSERT(request, "request");
    if (!request) return;
    FileIOClass& fio = FileIOClass::GetInstance();
    const bool personal = request->HasFlag(FRQ_PERSONAL);
    const String given = request->GetFileName();
    if (!request->HasFlag(FRQ_NOCATALOG) && fio.HasCatalogList()) {
        const String lowered = GetRelativeCanonicalPathName(given, false);
        request->CatEntry = Singleton<CatalogList>::GetInstance()->Lookup(lowered, personal);
    }
    // The empty name is looked at before the folder goes in front of it.
    const String relative = GetRelativeCanonicalPathName(given, personal);
    const bool empty = relative.empty();
    if (!request->HasFlag(FRQ_CANONICAL)) {
        request->Name = (personal ? fio.GetPersonalFolder() : fio.GetBaseFolder()) + relative;
        request->SetFlag(FRQ_CANONICAL);
    }
    if (empty && !request->IsCompleted()) {
        VLIB_ASSERT(false, "Loader::AddRequest(): Trying to load non-existing file");
        request->Status.store(FERR_NOTFOUND);
        request->SetFlag(FRQ_COMPLETED);
    }
    Request* head = RequestList.load();
    do {
        if (head == ClosedList()) {
            // The loader is gone or going: nothing would ever serve the request.
            if (request->IsCompleted()) {
                request->ReleaseByLoader();
            } else {
                request->CompleteUntaken(FERR_CANCELLED);
            }
            return;
        }
        request->Next = head;
    } while (!RequestList.compare_exchange_weak(head, request));
    if (!request->HasFlag(FRQ_NOWAKEUP)) FlushRequests();
}

void FileIOClass::Loader::AddSignatureLoadingRequest(Request* request) {
    VLIB_ASSERT(request->Signature == nullptr,
                "Invalid state. Trigger loading a signature while we already have one? [ Hest ]");
    VLIB_ASSERT((request->Flags & FRQ_SIGPENDING) == 0,
                "Invalid state. Flags already indicate a signature is being loaded? [ Hest ]");
    const bool personal = request->HasFlag(FRQ_PERSONAL);
    LoadFile params(request->GetFileName() + ".sig");
    params.Flags &= ~(FRQ_SIGNATURE | FRQ_SIGPOLICYMARK);
    if (personal) params.Flags |= FRQ_PERSONAL;
    params.SetCallback(new (SMem::File_IO) SignatureVerificationHandler(request), true);
    request->SetFlag(FRQ_SIGPENDING);
    FileIORequest handle(params);
    if (!handle.IsValid()) {
        // Nothing will deliver the signature: the load ends with the signature status.
        request->ClearFlag(FRQ_SIGPENDING);
        request->Status.store(FERR_SIGNATUREFILE);
    }
    handle.Release(false);
}

void FileIOClass::Loader::QueueRequest(Request* request) {
    if (request->IsCompleted()) {
        // Completed when it was made: nothing to serve, and the holders free it.
        request->ReleaseByLoader();
        return;
    }
    request->SetFlag(FRQ_CLOSESYSHANDLE);
    request->InQueue = true;
    if (request->HasFlag(FRQ_SAVE)) {
        request->QueuePrev = nullptr;
        request->QueueNext = QueueHead;
        if (QueueHead)
            QueueHead->QueuePrev = request;
        else
            QueueTail = request;
        QueueHead = request;
    } else {
        request->QueueNext = nullptr;
        request->QueuePrev = QueueTail;
        if (QueueTail)
            QueueTail->QueueNext = request;
        else
            QueueHead = request;
        QueueTail = request;
    }
}

void FileIOClass::Loader::RemoveFromQueue(Request* request) {
    if (!request->InQueue) return;
    if (request->QueuePrev)
        request->QueuePrev->QueueNext = request->QueueNext;
    else
        QueueHead = request->QueueNext;
    if (request->QueueNext)
        request->QueueNext->QueuePrev = request->QueuePrev;
    else
        QueueTail = request->QueuePrev;
    request->QueuePrev = request->QueueNext = nullptr;
    request->InQueue = false;
}

void FileIOClass::Loader::TakeOverPushedRequests(bool closing) {
    Request* list = RequestList.exchange(closing ? ClosedList() : nullptr);
    if (list == ClosedList()) return;
    Request* ordered = nullptr;
    while (list) {
        Request* next = list->Next;
        list->Next = ordered;
        ordered = list;
        list = next;
    }
    while (ordered) {
        Request* next = ordered->Next;
        ordered->Next = nullptr;
        QueueRequest(ordered);
        ordered = next;
    }
}

int FileIOClass::Loader::Run() {
    Thread::SetCurrentThreadName("Async File Loader");
    plat::FileEvent events[kEventBatch];
    for (;;) {
        FinishSignedLoads();
        if (ShutdownRequested.load()) break;
        std::uint32_t timeout = plat::kInfinite;
        if (RetryPending && NumPendingIO == 0) {
            Debug::Error("Async Loader: Drive busy but not used by the loader at all! Waiting some time...");
            timeout = 2000;
        }
        const std::size_t count = Queue->Wait(events, kEventBatch, timeout);
        const bool arrived = RequestsSignalled.exchange(false);
        if (arrived) TakeOverPushedRequests(false);
        for (std::size_t i = 0; i < count; ++i) OnEvent(events[i]);
        FinishSignedLoads();
        if (arrived || RetryPending || count != 0 || RoomFreed) BeginIO();
    }
    Drain();
    return 0;
}

void FileIOClass::Loader::Drain() {
    Closing = true;
    // From here on a request handed over completes at once.
    TakeOverPushedRequests(true);
    // Saves whose new bytes are in place and that wait to flush their folder try once more: they
    // end with the outcome of that flush, not as cancelled.
    for (Request* request = QueueHead; request; request = request->QueueNext) {
        if (request->Renamed && request->AwaitingFile && !request->IsIOPending()) {
            request->AwaitingFile = false;
            FlushSaveFolder(request);
        }
    }
    // Transfers in flight end first: their buffers and files must not go while they run.
    plat::FileEvent events[kEventBatch];
    while (Queue->Pending() != 0) {
        const std::size_t count = Queue->Wait(events, kEventBatch, plat::kInfinite);
        for (std::size_t i = 0; i < count; ++i) OnEvent(events[i]);
    }
    // Whatever is still queued ends as cancelled: no waiter is left hanging. Signature loads end
    // too, before the loads that wait for them.
    SignatureWaiters.clear();
    while (QueueTail) CompleteRequest(QueueTail, FERR_CANCELLED);
}

void FileIOClass::Loader::FinishSignedLoads() {
    for (std::size_t i = 0; i < SignatureWaiters.size();) {
        Request* request = SignatureWaiters[i];
        if (request->HasFlag(FRQ_SIGPENDING)) {
            ++i;
            continue;
        }
        SignatureWaiters[i] = SignatureWaiters.back();
        SignatureWaiters.pop_back();
        FinishLoad(request);
    }
}

void FileIOClass::Loader::FinishLoad(Request* request) {
    request->TransferDone = false;
    if (request->Status.load() == FERR_SIGNATUREFILE) {
        CompleteRequest(request, FERR_SIGNATUREFILE);
        return;
    }
    HandleIOSuccess(request);
}

void FileIOClass::Loader::BeginIO() {
    RetryPending = false;
    RoomFreed = false;
    // Holders of files met so far: once every one was met while no file may be opened, nothing
    // further down the queue can go on.
    std::size_t holdersMet = 0;
    for (Request* request = QueueHead; request;) {
        Request* next = request->QueueNext;
        if (Closing) break;
        if (NumPendingIO >= MAX_PENDING_IO) {
            Debug::Print(Debug::CH_FileIO,
                         "File I/O: BeginIO() there are already %u outstanding requests, waiting for "
                         "some to complete",
                         NumPendingIO);
            RetryPending = true;
            break;
        }
        VLIB_ASSERT(!request->IsCompleted(), "!request->IsCompleted()");
        if (request->HoldsFile) ++holdersMet;
        if (request->IsIOPending() || request->TransferDone) {
            request = next;
            continue;
        }
        request->UpdateFlags();
        const bool save = request->HasFlag(FRQ_SAVE);
        // A save whose new bytes are in place can no longer be cancelled: only its folder's flush is left.
        if ((!request->IsReferenced() && !save && !request->LoadCallback) ||
            (request->HasFlag(FRQ_CANCELLED) && !request->Renamed)) {
            CompleteRequest(request, FERR_CANCELLED);
            request = next;
            continue;
        }
        if (request->AwaitingRoom) {
            if (HasRoom(request)) StartReading(request);
            request = next;
            continue;
        }
        if ((!request->Started || request->AwaitingFile) && !request->HoldsFile) {
            // However long the queue, only so many files are open at once: the others wait for
            // one of them to close.
            if (OpenFiles >= FileBudget) {
                if (holdersMet >= OpenFiles) break;
                request = next;
                continue;
            }
            request->HoldsFile = true;
            ++OpenFiles;
        }
        if (request->AwaitingFile) {
            request->AwaitingFile = false;
            if (request->Renamed) {
                FlushSaveFolder(request);
            } else if (save) {
                CreateSaveFile(request);
            } else {
                OpenFile(request);
            }
            request = next;
            continue;
        }
        if (FileIOChannelOn())
            Debug::Print(Debug::CH_FileIO, "File I/O: Starting I/O for request '%s', flags=0x%x",
                         ShownName(request->Name).c_str(), request->Flags.load());
        if (save) {
            StartSave(request);
        } else {
            StartLoad(request);
        }
        request = next;
    }
    CollectGarbage();
}

void FileIOClass::Loader::Issue(Request* request, Request::Step step) {
    request->Stage = step;
    request->SetFlag(FRQ_IOPENDING);
    ++NumPendingIO;
}

void FileIOClass::Loader::StartSave(Request* request) {
    if (request->Started) {
        IssueChunk(request);
        return;
    }
    request->Started = true;
    VLIB_ASSERT(request->AlignedDataMem, "request->AlignedDataMem");
    VLIB_ASSERT(request->AlignedDataSize > 0 && request->AlignedDataSize <= 0x7FFFFFFFull + 1,
                "0 < aligned size <= LONG_MAX");
    CreateSaveFile(request);
}

void FileIOClass::Loader::CreateSaveFile(Request* request) {
    // The new file beside the target gets its final page-rounded length before the first write;
    // the target is replaced only by a complete file of the exact size.
    request->ClosedAtOpen = FilesClosed;
    Queue->CreateBeside(std::string_view(request->Name.data(), request->Name.size()), true,
                        static_cast<std::int64_t>(request->AlignedDataSize), TagOf(request));
    Issue(request, Request::Step::Creating);
}

void FileIOClass::Loader::FlushSaveFolder(Request* request) {
    // The folder is opened for its flush: it takes the place of the save's file among the files
    // held open, and like any open it may have to wait for a descriptor.
    request->ClosedAtOpen = FilesClosed;
    Queue->FlushFolder(std::string_view(request->Name.data(), request->Name.size()), TagOf(request));
    Issue(request, Request::Step::FlushingFolder);
}

void FileIOClass::Loader::FolderFlushFailed(Request* request, std::uint32_t error) {
    const ErrorTextOf system(error);
    Debug::Error("File I/O: Saved file '%s', but could not flush its folder, error %u [%s]",
                 ShownName(request->Name).c_str(), error, system.text);
    CompleteRequest(request, IOErrorRowOf(error).Status);
}

void FileIOClass::Loader::StartLoad(Request* request) {
    Profiler().OpenBegin(request->Name, request->Profile);
    if (request->Started) {
        Profiler().ReadBegin(request->Name, request->Profile);
        IssueChunk(request);
        return;
    }
    request->Started = true;
    const bool personal = request->HasFlag(FRQ_PERSONAL);
    if (!personal && request->HasFlag(FRQ_SIGNATURE)) AddSignatureLoadingRequest(request);
    VLIB_ASSERT(request->HasFlag(FRQ_CLOSESYSHANDLE), "FRQ_CLOSESYSHANDLE");
    request->FromCatalog = request->CatEntry != nullptr && !FileIOClass::GetInstance().GetPreferLooseFiles();
    OpenFile(request);
}

void FileIOClass::Loader::OpenFile(Request* request) {
    String catalogData;
    if (request->FromCatalog) {
        CatalogInfo* catalog = request->CatEntry->Catalog;
        VLIB_ASSERT(catalog, "No catalog found for catalog entry [Zarn]");
        if (catalog)
            catalogData =
                FileIOClass::GetInstance().GetCanonicalPathName(catalog->DataFileName, catalog->InPersonalFolder);
    }
    const String& path = request->FromCatalog ? catalogData : request->Name;
    request->ClosedAtOpen = FilesClosed;
    Queue->OpenRead(std::string_view(path.data(), path.size()), TagOf(request));
    Issue(request, Request::Step::Opening);
}

void FileIOClass::Loader::OnEvent(const plat::FileEvent& event) {
    Request* request = reinterpret_cast<Request*>(static_cast<std::uintptr_t>(event.tag));
    request->ClearFlag(FRQ_IOPENDING);
    --NumPendingIO;
    const Request::Step step = request->Stage;
    request->Stage = Request::Step::Idle;
    switch (step) {
        case Request::Step::Opening:
            OnOpened(request, event);
            break;
        case Request::Step::Reading:
            OnRead(request, event);
            break;
        case Request::Step::Creating:
            OnCreated(request, event);
            break;
        case Request::Step::Writing:
            OnWritten(request, event);
            break;
        case Request::Step::Publishing:
            if (event.error != 0) {
                HandleIOError(request, event.error);
            } else {
                // The new file was closed as it took the target's name.
                request->Renamed = true;
                if (request->FileOpened) {
                    request->FileOpened = false;
                    ++FilesClosed;
                    RoomFreed = true;
                }
                FlushSaveFolder(request);
            }
            break;
        case Request::Step::FlushingFolder:
            if (event.error == plat::kErrorTooManyOpenFiles) {
                if (AwaitDescriptor(request)) break;
            } else {
                // The folder was opened for its flush and closed again: an open refused meanwhile
                // may find that descriptor free.
                ++FilesClosed;
            }
            if (event.error != 0) {
                FolderFlushFailed(request, event.error);
            } else {
                Progress("File I/O: Async operation on file '%s' completed successfully", request);
                CompleteRequest(request, FERR_OK);
            }
            break;
        case Request::Step::Idle:
            VLIB_ASSERT(false, "unreachable section");
            break;
    }
}

void FileIOClass::Loader::OnOpened(Request* request, const plat::FileEvent& event) {
    const std::uint32_t error = event.error;
    if (error != 0 && !request->FromCatalog && request->CatEntry &&
        (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound || error == plat::kErrorInvalidName) &&
        !Closing) {
        // Not on disk: the catalog holds it.
        request->FromCatalog = true;
        OpenFile(request);
        return;
    }
    if (error == plat::kErrorTooManyOpenFiles && AwaitDescriptor(request)) return;
    Profiler().OpenEnd(request->Name, request->Profile);
    if (error != 0) {
        HandleIOError(request, error);
        return;
    }
    request->FileHandle = event.file;
    request->FileOpened = true;
    request->Identity = event.identity;
    if (FileBudget < FileBudgetLimit) ++FileBudget;
    if (request->FromCatalog) {
        const CatalogEntry* entry = request->CatEntry;
        const std::int64_t entrySize = entry->Size;
        if (request->DataOffset >= entrySize) {
            request->DataSize = 0;
            CompleteRequest(request, FERR_OK);
            return;
        }
        const std::uint64_t rest = static_cast<std::uint64_t>(entrySize - request->DataOffset);
        if (request->DataSize == 0 || request->DataSize > rest) request->DataSize = rest;
        request->DataOffset += static_cast<std::int64_t>(entry->Offset);
    }
    request->RangeSize = request->DataSize;
    if (!MeasureRange(request) || Closing) return;
    if (!HasRoom(request)) {
        request->AwaitingRoom = true;
        return;
    }
    StartReading(request);
}

bool FileIOClass::Loader::HasRoom(const Request* request) const {
    return BytesInFlight == 0 || BytesInFlight + request->DataSize <= MAX_BYTES_IN_FLIGHT;
}

void FileIOClass::Loader::StartReading(Request* request) {
    request->AwaitingRoom = false;
    if (!PrepareRange(request)) return;
    Profiler().ReadBegin(request->Name, request->Profile);
    IssueChunk(request);
}

bool FileIOClass::Loader::MeasureRange(Request* request) {
    const std::int64_t fileSize = request->Identity.size;
    request->Unsized = false;
    if (request->FromCatalog) {
        // The entry's bytes must all be in the data file: one cut short holds other bytes, or none.
        const std::uint64_t end = static_cast<std::uint64_t>(request->DataOffset) + request->RangeSize;
        if (fileSize < 0 || end > static_cast<std::uint64_t>(fileSize)) {
            const CatalogInfo* catalog = request->CatEntry->Catalog;
            const String dataFile = catalog
                ? FileIOClass::GetInstance().GetCanonicalPathName(catalog->DataFileName, catalog->InPersonalFolder)
                : String();
            Debug::Error("File I/O: File '%s' lies beyond the end of its catalog's data file '%s'",
                         ShownName(request->Name).c_str(), ShownName(dataFile).c_str());
            request->DataSize = 0;
            CompleteRequest(request, FERR_FAILED);
            return false;
        }
    } else if (fileSize == 0) {
        // A size of 0 is no promise of an empty file (the kernel's own files are given it): what
        // the file holds is read until it ends.
        request->Unsized = true;
        request->DataSize = std::min<std::uint64_t>(kUnsizedFirstRead,
                                                    request->RangeSize != 0 ? request->RangeSize : kUnsizedFirstRead);
        return true;
    }
    request->DataSize = request->RangeSize == 0 ? static_cast<std::uint64_t>(fileSize) : request->RangeSize;
    if (request->DataOffset >= fileSize) {
        request->DataSize = 0;
        CompleteRequest(request, FERR_OK);
        return false;
    }
    const std::uint64_t available = static_cast<std::uint64_t>(fileSize - request->DataOffset);
    if (request->DataSize > available) request->DataSize = available;
    if (request->DataSize > kLargestLoad) {
        TooLarge(request);
        return false;
    }
    return true;
}

void FileIOClass::Loader::TooLarge(Request* request) {
    Debug::Error("File I/O: File '%s' is too large to load (%llu bytes)", ShownName(request->Name).c_str(),
                 static_cast<unsigned long long>(request->DataSize));
    // Nothing was loaded: the size must not pass for the size of data handed out.
    request->DataSize = 0;
    CompleteRequest(request, FERR_FAILED);
}

unsigned char* FileIOClass::Loader::ReadBlock(Request* request) const {
    return static_cast<unsigned char*>(request->HasFlag(FRQ_DECOMPRESS) ? request->AlignedDataMem : request->Data);
}

bool FileIOClass::Loader::ResizeReadBlock(Request* request, std::uint64_t size, std::uint64_t kept) {
    const bool packed = request->HasFlag(FRQ_DECOMPRESS);
    void*& block = packed ? request->AlignedDataMem : request->Data;
    // A plain load's block is the one handed out, one byte longer for the terminator.
    const std::uint64_t wanted = packed ? size : size + 1;
    const std::uint64_t had = packed ? request->AlignedDataSize : request->DataCapacity;
    if (!block || had != wanted) {
        void* resized = FileDataBlocks::Get().Take(wanted);
        if (resized && block && kept != 0) std::memcpy(resized, block, static_cast<std::size_t>(kept));
        SMem::Free(block);
        block = resized;
    }
    if (packed) {
        request->AlignedDataSize = block ? wanted : 0;
    } else {
        request->DataCapacity = block ? wanted : 0;
    }
    return block != nullptr;
}

bool FileIOClass::Loader::ReserveReadBlock(Request* request, std::uint64_t size, std::uint64_t kept) {
    BytesInFlight += size;
    BytesInFlight -= request->Reserved;
    request->Reserved = size;
    if (ResizeReadBlock(request, size, kept)) return true;
    Debug::Error("Loader::BeginIO() could not allocate virtual memory! size=%zu, error=%u",
                 static_cast<std::size_t>(size), 8u);
    CompleteRequest(request, FERR_OUTOFMEMORY);
    return false;
}

bool FileIOClass::Loader::PrepareRange(Request* request) {
    request->AlignedDataOffset = request->DataOffset;
    const std::uint64_t size = request->DataSize;
    // A plain load reads straight into the block handed out, of the right size from the start: the
    // data are never copied. A packed load's compressed bytes go to a block of their own.
    if (!ReserveReadBlock(request, size, 0)) return false;
    request->ChunkOffset = 0;
    request->Streamed = 0;
    if (size > kChunk && !request->Unsized) {
        request->SetFlag(FRQ_PARTIAL);
    } else {
        request->ClearFlag(FRQ_PARTIAL);
    }
    return true;
}

void FileIOClass::Loader::IssueChunk(Request* request) {
    if (request->Unsized) {
        IssueUnsizedRead(request);
        return;
    }
    const bool save = request->HasFlag(FRQ_SAVE);
    const std::uint64_t total = save ? request->AlignedDataSize : request->DataSize;
    std::uint64_t start = 0;
    std::uint64_t length = total;
    if (request->HasFlag(FRQ_PARTIAL)) {
        start = request->ChunkOffset;
        length = total - start;
        if (length > kChunk) length = kChunk;
        if (start + length >= total) request->ClearFlag(FRQ_PARTIAL);
    }
    request->ChunkSize = length;
    if (save) {
        auto* memory = static_cast<unsigned char*>(request->AlignedDataMem);
        Queue->Write(request->FileHandle, memory + start, static_cast<std::size_t>(length),
                     static_cast<std::int64_t>(start), TagOf(request));
        Issue(request, Request::Step::Writing);
        return;
    }
    Queue->Read(request->FileHandle, ReadBlock(request) + start, static_cast<std::size_t>(length),
                request->DataOffset + static_cast<std::int64_t>(start), TagOf(request));
    Issue(request, Request::Step::Reading);
}

void FileIOClass::Loader::IssueUnsizedRead(Request* request) {
    const std::uint64_t at = request->Streamed;
    request->ChunkSize = request->DataSize - at;
    Queue->Read(request->FileHandle, ReadBlock(request) + at, static_cast<std::size_t>(request->ChunkSize),
                request->DataOffset + static_cast<std::int64_t>(at), TagOf(request));
    Issue(request, Request::Step::Reading);
}

void FileIOClass::Loader::OnRead(Request* request, const plat::FileEvent& event) {
    if (event.error != 0) {
        if (FileIOChannelOn())
            Debug::Print(Debug::CH_FileIO, "File I/O: Async operation on file '%s' failed, errcode=%u",
                         ShownName(request->Name).c_str(), event.error);
        HandleIOError(request, event.error);
        return;
    }
    request->Latest = event.identity;
    if (request->Unsized) {
        OnUnsizedRead(request, event);
        return;
    }
    const bool endedEarly = event.bytes < request->ChunkSize;
    if (!endedEarly && NextChunkLeft(request)) return;
    CheckReadVersion(request, endedEarly, request->ChunkOffset + event.bytes);
}

void FileIOClass::Loader::OnUnsizedRead(Request* request, const plat::FileEvent& event) {
    request->Streamed += event.bytes;
    if (request->Streamed == 0 && request->Latest == request->Identity) {
        // Empty indeed: no data are handed out, as for any range at the end of a file.
        SMem::Free(request->Data);
        request->Data = nullptr;
        request->DataCapacity = 0;
        request->DataSize = 0;
        CompleteRequest(request, FERR_OK);
        return;
    }
    const bool filled = event.bytes == request->ChunkSize;
    const bool wanted = request->RangeSize == 0 || request->Streamed < request->RangeSize;
    // A file that has a size now was written meanwhile: it is measured again below.
    if (filled && wanted && request->Latest.size == 0 && !Closing) {
        std::uint64_t larger = request->DataSize * 2;
        if (request->RangeSize != 0) larger = std::min(larger, request->RangeSize);
        if (larger > kLargestLoad) {
            request->DataSize = larger;
            TooLarge(request);
            return;
        }
        if (!ReserveReadBlock(request, larger, request->Streamed)) return;
        request->DataSize = larger;
        IssueUnsizedRead(request);
        return;
    }
    request->DataSize = request->Streamed;
    CheckReadVersion(request, false, request->Streamed);
}

bool FileIOClass::Loader::NextChunkLeft(Request* request) {
    if (!request->HasFlag(FRQ_PARTIAL)) return false;
    Progress("File I/O: Async operation on file '%s' completed successfully, but only partially done", request);
    // The next pass of BeginIO issues the next chunk.
    request->ChunkOffset += kChunk;
    RetryPending = true;
    return true;
}

void FileIOClass::Loader::CheckReadVersion(Request* request, bool endedEarly, std::uint64_t readEnd) {
    const plat::FileIdentity& now = request->Latest;
    const bool unchanged = now == request->Identity;
    if (endedEarly && unchanged && !request->FromCatalog && now.blocks == 0) {
        // The file stayed as it was, yet holds fewer bytes than its size says, and occupies no
        // storage: one of the kernel's own, whose size is a guess. The length two reads in a row
        // find is its content. (A file on disk that ends early was written meanwhile, even where
        // its times are too coarse to show it: it is read again.)
        if (request->ShortSeen && request->ShortLength == readEnd) {
            request->DataSize = readEnd;
            endedEarly = false;
        } else {
            request->ShortSeen = true;
            request->ShortLength = readEnd;
        }
    }
    if (endedEarly || !unchanged) {
        // The file was written while it was read: what was read may mix two versions, or end
        // before the data asked for. It is read again as it is now.
        if (++request->Changes >= kReadChangesLimit) {
            Debug::Error("File I/O: File '%s' changed while it was read", ShownName(request->Name).c_str());
            request->DataSize = 0;
            CompleteRequest(request, FERR_FAILED);
            return;
        }
        request->Identity = now;
        if (!MeasureRange(request) || !PrepareRange(request) || Closing) return;
        Profiler().ReadBegin(request->Name, request->Profile);
        IssueChunk(request);
        return;
    }
    if (!request->HasFlag(FRQ_PERSONAL) && request->HasFlag(FRQ_SIGNATURE) && request->HasFlag(FRQ_SIGPENDING)) {
        Progress(
            "File I/O: Async operation on file '%s' completed successfully, but waiting for signature to be loaded",
            request);
        request->TransferDone = true;
        // The bytes are in: the file's place goes to the next load to open, the signature's among
        // them.
        CloseFile(request);
        SignatureWaiters.push_back(request);
        return;
    }
    Progress("File I/O: Async operation on file '%s' completed successfully", request);
    FinishLoad(request);
}

void FileIOClass::Loader::CloseFile(Request* request) {
    if (request->FileHandle.IsOpen()) {
        Queue->Close(request->FileHandle);
        request->FileHandle = plat::QueuedFile{};
    }
    ReleaseFile(request);
}

void FileIOClass::Loader::ReleaseFile(Request* request) {
    if (!request->HoldsFile) return;
    request->HoldsFile = false;
    --OpenFiles;
    if (request->FileOpened) {
        request->FileOpened = false;
        ++FilesClosed;
    }
    RoomFreed = true;
}

bool FileIOClass::Loader::AwaitDescriptor(Request* request) {
    if (Closing) return false;
    ReleaseFile(request);
    const bool closedSince = FilesClosed != request->ClosedAtOpen;
    if (OpenFiles == 0 && !closedSince) {
        // The service holds no file that could make room: the descriptors are all someone else's.
        return false;
    }
    // The process has no descriptor left: the file is opened (or made) again once one of the
    // service's own files closes, or at once when one closed since this open was asked for. No
    // more are kept open than are open now.
    if (OpenFiles != 0) FileBudget = OpenFiles;
    request->AwaitingFile = true;
    if (closedSince) RoomFreed = true;
    return true;
}

void FileIOClass::Loader::OnCreated(Request* request, const plat::FileEvent& event) {
    if (event.error == plat::kErrorTooManyOpenFiles && AwaitDescriptor(request)) return;
    if (event.error != 0) {
        HandleIOError(request, event.error);
        return;
    }
    request->FileHandle = event.file;
    request->FileOpened = true;
    request->ChunkOffset = 0;
    if (request->AlignedDataSize > kChunk) request->SetFlag(FRQ_PARTIAL);
    if (Closing) return;
    IssueChunk(request);
}

void FileIOClass::Loader::OnWritten(Request* request, const plat::FileEvent& event) {
    std::uint32_t error = event.error;
    if (error == 0 && event.bytes < request->ChunkSize) error = plat::kErrorWriteFault;
    if (error != 0) {
        if (FileIOChannelOn())
            Debug::Print(Debug::CH_FileIO, "File I/O: Async operation on file '%s' failed, errcode=%u",
                         ShownName(request->Name).c_str(), error);
        HandleIOError(request, error);
        return;
    }
    if (NextChunkLeft(request)) return;
    if (Closing) return;
    VLIB_ASSERT(request->DataSize != 0 && request->FileHandle.IsOpen(), "save size and handle");
    // Complete: cut to the exact size and put in place of the target.
    const plat::QueuedFile file = request->FileHandle;
    request->FileHandle = plat::QueuedFile{};
    Queue->Publish(file, static_cast<std::int64_t>(request->DataSize), TagOf(request));
    Issue(request, Request::Step::Publishing);
}

void FileIOClass::Loader::HandleIOError(Request* request, std::uint32_t error) {
    const std::string shown = ShownName(request->Name);
    const ErrorTextOf system(error);
    const IOErrorRow& row = IOErrorRowOf(error);
    const bool save = request->HasFlag(FRQ_SAVE);
    // Every line names the file; the rows that add the system's text say what the system said.
    switch (row.Line) {
        case IOErrorLine::NotFound:
            Debug::Error("File I/O: Could not find file '%s'", shown.c_str());
            break;
        case IOErrorLine::NotFoundSaying:
            Debug::Error("File I/O: Could not find file '%s' [%s]", shown.c_str(), system.text);
            break;
        case IOErrorLine::Denied:
            Debug::Error("File I/O: Access to file '%s' denied%s", shown.c_str(), "");
            break;
        case IOErrorLine::DeniedBlocked:
            Debug::Error("File I/O: Access to file '%s' denied%s", shown.c_str(),
                         " (blocked by other process, possibly AV software)");
            break;
        case IOErrorLine::DeniedNotAFile:
            Debug::Error("File I/O: Access to file '%s' denied%s", shown.c_str(), " (not a regular file)");
            break;
        case IOErrorLine::DeniedSaying: {
            const std::string why = std::string(" [") + system.text + "]";
            Debug::Error("File I/O: Access to file '%s' denied%s", shown.c_str(), why.c_str());
            break;
        }
        case IOErrorLine::DiskFull:
            Debug::Error("File I/O: Cannot save file '%s', disk full", shown.c_str());
            break;
        case IOErrorLine::BadName:
            Debug::Error("File I/O: File, directory or volume name syntax incorrect '%s'", shown.c_str());
            break;
        case IOErrorLine::BadNameSaying:
            Debug::Error("File I/O: File, directory or volume name syntax incorrect '%s' [%s]", shown.c_str(),
                         system.text);
            break;
        case IOErrorLine::NoDescriptor:
            // Only when the service held no file of its own that could have made room.
            Debug::Error("File I/O: Cannot open file '%s', the process has too many files open [%s]", shown.c_str(),
                         system.text);
            break;
        case IOErrorLine::TransferFailed:
            Debug::Error(save ? "File I/O: Could not write file '%s', error %u [%s]"
                              : "File I/O: Could not read file '%s', error %u [%s]",
                         shown.c_str(), error, system.text);
            break;
    }
    CompleteRequest(request, row.Status);
}

void FileIOClass::Loader::OverLimit(Request* request) {
    Debug::Error("File I/O: Failed to decompress file '%s': it is larger than the limit of %u bytes (1 GiB) "
                 "uncompressed",
                 ShownName(request->Name).c_str(), kMaxGzipUncompressedSize);
}

bool FileIOClass::Loader::TakeDataBlock(Request* request, std::uint64_t size) {
    request->Data = FileDataBlocks::Get().Take(size + 1);
    request->DataCapacity = request->Data ? size + 1 : 0;
    if (request->Data) return true;
    VLIB_ASSERT(false, "Failed to allocate the requested memory for the buffer.");
    return false;
}

std::uint32_t FileIOClass::Loader::Inflate(Request* request) {
    const auto* source = static_cast<const unsigned char*>(request->AlignedDataMem);
    const std::uint64_t size = request->DataSize;
    const std::uint32_t size32 = static_cast<std::uint32_t>(size);
    const bool sizeGiven = request->HasFlag(FRQ_SIZEGIVEN);
    const bool magic = size >= 2 && source[0] == 0x1F && source[1] == 0x8B;
    if (magic && size < kGzipHeaderLength) {
        // The gzip magic with too few bytes after it for a header: a packed file cut short, as
        // damaged as any other member that does not inflate.
        std::uint32_t headerLength = 0;
        std::uint32_t uncompressed = size32;
        CheckGzipHeader(source, size32, headerLength, uncompressed, sizeGiven);
        Debug::Error("File I/O: Failed to decompress file '%s'", ShownName(request->Name).c_str());
        return FERR_DECOMPRESS;
    }
    if (!magic) {
        // No gzip stream (the header check says why): the bytes are taken as they are.
        std::uint32_t headerLength = 0;
        std::uint32_t uncompressed = size32;
        CheckGzipHeader(source, size32, headerLength, uncompressed, sizeGiven);
        if (!TakeDataBlock(request, size)) return FERR_OUTOFMEMORY;
        std::memcpy(request->Data, source, static_cast<std::size_t>(size));
        return FERR_OK;
    }
    // The trailer's size is the first room (with a range of given size, that size): right for a
    // stream of one member, and grown for several.
    const std::uint64_t room = sizeGiven ? size : GzipRoomHint(source, size);
    if (room > kMaxGzipUncompressedSize) {
        // The trailer alone cannot make the service allocate without bound.
        OverLimit(request);
        return FERR_DECOMPRESS;
    }
    if (!TakeDataBlock(request, room)) return FERR_OUTOFMEMORY;
    // More room for members beyond the first, in a block handed out as the data.
    class DataRoom final : public GzipRoom {
    public:
        explicit DataRoom(Request* r) : Owner(r) {}
        unsigned char* Grow(std::uint64_t kept, std::uint64_t size) override {
            if (size > kMaxGzipUncompressedSize) {
                // The members hold more than a packed file may: no larger block is asked for.
                Exceeded = true;
                return nullptr;
            }
            void* block = FileDataBlocks::Get().Take(size + 1);
            if (!block) return nullptr;
            std::memcpy(block, Owner->Data, static_cast<std::size_t>(kept));
            SMem::Free(Owner->Data);
            Owner->Data = block;
            Owner->DataCapacity = size + 1;
            return static_cast<unsigned char*>(block);
        }

        bool Exceeded = false;

    private:
        Request* Owner;
    } grow(request);
    Profiler().DecompressBegin(request->Name, request->Profile);
    const std::int64_t produced =
        InflateGzipStream(source, size32, static_cast<unsigned char*>(request->Data), room, sizeGiven, &grow);
    Profiler().DecompressEnd(request->Name, request->Profile);
    if (grow.Exceeded) {
        OverLimit(request);
        return FERR_DECOMPRESS;
    }
    if (produced < 0 || (sizeGiven && static_cast<std::uint64_t>(produced) != room)) {
        Debug::Error("File I/O: Failed to decompress file '%s'", ShownName(request->Name).c_str());
        return FERR_DECOMPRESS;
    }
    request->DataSize = static_cast<std::uint64_t>(produced);
    return FERR_OK;
}

void FileIOClass::Loader::HandleIOSuccess(Request* request) {
    std::uint32_t status = request->HasFlag(FRQ_DECOMPRESS) ? Inflate(request) : FERR_OK;
    if (status == FERR_OK) static_cast<char*>(request->Data)[request->DataSize] = 0;
    if (status == FERR_OK && request->HasFlag(FRQ_SIGNATURE) && !request->HasFlag(FRQ_PERSONAL)) {
        SignatureVerifier* verifier = FileIOClass::GetInstance().GetSignatureVerifier();
        if (verifier &&
            !verifier->Verify(request->GetFileName(), request->Data, static_cast<std::size_t>(request->DataSize),
                              request->Signature, static_cast<std::size_t>(request->SignatureSize)))
            status = FERR_SIGNATURE;
    }
    if (status != FERR_OK) request->DataSize = 0;
    CompleteRequest(request, status);
}

void FileIOClass::Loader::CompleteRequest(Request* request, std::uint32_t status) {
    VLIB_ASSERT(!request->IsIOPending() && !request->IsCompleted(), "request neither in flight nor completed");
    if (request->HasFlag(FRQ_SAVE) && request->FileHandle.IsOpen()) {
        // A save that did not reach its end leaves the target as it was. Its new file goes before
        // anyone is told, so whoever hears of the failure finds the folder as it was.
        Queue->Discard(request->FileHandle);
        request->FileHandle = plat::QueuedFile{};
    }
    if (status != FERR_OK || request->HasFlag(FRQ_SAVE)) {
        // Failed loads hand out no data.
        if (!request->HasFlag(FRQ_SAVE)) request->DataSize = 0;
        SMem::Free(request->Data);
        request->Data = nullptr;
    }
    VLIB_ASSERT(request->DataSize <= 0xFFFFFFFFull || !request->IsReferenced(),
                "Request data size too long. Truncation will occure. [ Zarn ]");
    Profiler().ReadEnd(request->Name, request->Profile);
    const bool hadLoadCallback = request->LoadCallback != nullptr;
    void* handed = nullptr;
    if (hadLoadCallback) {
        // The callback takes the data over: nobody else frees them.
        handed = request->Data;
        request->Data = nullptr;
    }
    request->TellCallback(status, handed, static_cast<std::size_t>(request->DataSize));
    request->UpdateFlags();
    if (request->IsReferenced()) {
        request->ResultData.store(request->Data);
        request->Data = nullptr;
        request->ResultSize.store(static_cast<std::uint32_t>(request->DataSize));
        request->Status.store(status);
        request->CompletedEvent.Set();
    } else {
        if (!hadLoadCallback) {
            SMem::Free(request->Data);
            request->Data = nullptr;
            request->DataSize = 0;
        }
        request->Status.store(status);
    }
    request->SetFlag(FRQ_COMPLETED);
    Profiler().CloseBegin(request->Name, request->Profile);
    if (request->FileHandle.IsOpen()) {
        Queue->Close(request->FileHandle);
        request->FileHandle = plat::QueuedFile{};
    }
    ReleaseFile(request);
    request->FreeAlignedData();
    Profiler().CloseEnd(request->Name, request->Profile);
    Profiler().FinishRequest(request->Name, request->Profile);
    if (request->Reserved != 0) {
        BytesInFlight -= request->Reserved;
        request->Reserved = 0;
        RoomFreed = true;
    }
    RemoveFromQueue(request);
    request->ReleaseByLoader();
}

void FileIOClass::Loader::CollectGarbage() {
    // Unreferenced completed requests were let go at completion; what is left to do is to end the
    // cancelled ones the queue has not reached yet, which only a cancelling release makes.
    const std::uint32_t epoch = g_cancelEpoch.load();
    if (epoch == CancelEpochSeen) return;
    CancelEpochSeen = epoch;
    for (Request* request = QueueHead; request;) {
        Request* next = request->QueueNext;
        if (!request->IsIOPending() && !request->TransferDone && request->Stage == Request::Step::Idle) {
            request->UpdateFlags();
            if (!request->IsReferenced() && request->HasFlag(FRQ_CANCELLED) && !request->Renamed)
                CompleteRequest(request, FERR_CANCELLED);
        }
        request = next;
    }
}

}  // namespace VLib
