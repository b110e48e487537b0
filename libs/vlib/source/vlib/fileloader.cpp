/*
 * Loads and saves files asynchronously on a dedicated loader thread, with reference-counted
 * requests shared between that thread and the threads that hold them. AddRequest pushes a request
 * onto a lock-free list and wakes the thread. Run takes the list over, queues the requests and
 * calls BeginIO, which opens each file, sizes and aligns a buffer and issues chunked overlapped
 * transfers. It then waits on one event per transfer and ends each request through HandleIOSuccess
 * or HandleIOError, both of which reach CompleteRequest. CompleteRequest gives the data to a
 * callback or publishes it to holders, and CollectGarbage lets go of completed requests that no
 * holder references any more.
 */
#include "vlib/fileloader.h"

#include <cstring>
#include <new>

#include "platform/Errors.h"
#include "vlib/cataloglist.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/fileiorequest.h"
#include "vlib/fileprofiler.h"
#include "vlib/gzipbuffer.h"
#include "vlib/singleton.h"
#include "vlib/sys/memory.h"

namespace VLib {

using Request = FileIOClass::Request;

namespace {

// File offsets of loads are rounded down and buffer sizes rounded up to kSegment, and a buffer
// larger than kChunk is moved in kChunk pieces.
constexpr std::uint64_t kSegment = FileIOClass::MIN_SEGMENT_SIZE;
constexpr std::uint64_t kChunk = FileIOClass::CHUNK_SIZE;
// Two wait slots always go to RequestEvent and ShutdownEvent, so this many requests at most can be
// waited on in one pass; it only appears in the error message of Run.
constexpr std::uint32_t kWaitLimit = FileIOClass::MAX_WAIT_HANDLES - 2;
// Spare page buffers kept at most, in bytes and in number.
constexpr std::uint64_t kSparePageLimit = 64ull << 20;
// Both limits are applied in ReturnPageBuffer; a single spare may be at most a quarter of
// kSparePageLimit, which is 16 MiB.
constexpr std::size_t kSpareBufferLimit = 64;
// The result fields hold 32 bits, and the data get one terminating byte.
constexpr std::uint64_t kLargestLoad = 0xFFFFFFFEull;

// Every profiler call of the loader goes through this accessor.
FileProfiler& Profiler() { return FileProfiler::Get(); }

}  // namespace

// ---- Request ------------------------------------------------------------------------------------

Request* Request::Create(const String& name, std::uint32_t flags) {
  // The block is 16-byte aligned and the Request is built in it by placement new; nullptr comes
  // back when the allocation fails, and only the name and the flags are set.
  void* block = SMem::Allocate(sizeof(Request), SMem::File_IO, "FileIORequest", 1, 16);
  if (!block) return nullptr;
  Request* request = new (block) Request();
  request->Name = name;
  request->Flags.store(flags);
  return request;
}

// Frees everything a request may still own: the events, the file, the aligned buffer (through the
// call matching how it was obtained), the signature and any unclaimed result. Only then does it
// run the destructor and free the block; nullptr is ignored.
void Request::Destroy(Request* request) {
  if (!request) return;
  delete request->CompletedEvent;
  delete request->OverlappedEvent;
  delete request->FileHandle;
  if (request->AlignedDataOnHeap) {
    SMem::Free(request->AlignedDataMem);
  } else {
    SMem::VirtualRelease(request->AlignedDataMem);
  }
  SMem::Free(request->Signature);
  // Data published to holders and never taken by one go with the request.
  SMem::Free(request->ResultData.load());
  request->~Request();
  SMem::Free(request);
}

// The last holder posts "unreferenced" before its count reaches 0, so the loader never lets go
// of a request (and frees it) while a holder is still touching it.
void Request::DecRefCount() {
  // RequestRefCount keeps the holder count in the kCountMask bits, plus the kLoaderGone bit that
  // ReleaseByLoader sets.
  std::uint32_t old = RequestRefCount.load();
  for (;;) {
    const std::uint32_t count = old & kCountMask;
    if (count == 0) {
      VLIB_ASSERT(false, "RequestRefCount == 1");
      return;
    }
    if (count == 1)
      PostedFlags.fetch_or(FRQ_UNREFERENCED | (Cancelled.load() ? FRQ_CANCELLED : 0u));
    // A failed compare_exchange_weak reloads old, so the count and the unreferenced post are
    // worked out again from the fresh value.
    if (RequestRefCount.compare_exchange_weak(old, old - 1)) break;
  }
  // old is the value before the decrement, so old - 1 == kLoaderGone means no holder is left and
  // the loader has already let go. For example, kLoaderGone|1 becomes kLoaderGone, and the last
  // holder destroys the request.
  if (old - 1 == kLoaderGone) Destroy(this);
}

// The exchange makes only the first cancel post FRQ_CANCELLED; the loader sees it when it next
// merges PostedFlags.
void Request::CancelAndDecRefCount() {
  VLIB_ASSERT((RequestRefCount.load() & kCountMask) > 0, "RequestRefCount > 0");
  if (!Cancelled.exchange(true)) PostedFlags.fetch_or(FRQ_CANCELLED);
  DecRefCount();
}

// Whichever comes last destroys the request: the loader here when no holder is left, or otherwise
// the last holder in DecRefCount, which then finds kLoaderGone set.
void Request::ReleaseByLoader() {
  const std::uint32_t old = RequestRefCount.fetch_or(kLoaderGone);
  if ((old & kCountMask) == 0) Destroy(this);
}

// Holders on other threads write only PostedFlags, and the loader copies them into Flags at its
// own points (BeginIO, CompleteRequest, CollectGarbage). Once FRQ_UNREFERENCED is in Flags, later
// posts are no longer merged.
void Request::UpdateFlags() {
  if (Flags.load() & FRQ_UNREFERENCED) return;
  Flags.fetch_or(PostedFlags.load());
}

// After AddRequest the name is canonical, so it is turned back into the name the caller gave, for
// catalog lookups, signature names and verification.
String Request::GetFileName() const {
  if (HasFlag(FRQ_CANONICAL))
    return FileIOClass::GetInstance().RevertCanonicalPathName(Name, HasFlag(FRQ_PERSONAL));
  return Name;
}

// ---- Signature handler --------------------------------------------------------------------------

class FileIOClass::Loader::SignatureVerificationHandler : public LoadFileCallback {
public:
  // The handler holds a reference on the request for as long as it lives, so the request stays
  // alive until the signature load has ended.
  explicit SignatureVerificationHandler(Request* owner) : Owner(owner) { Owner->IncRefCount(); }
  ~SignatureVerificationHandler() override { Owner->DecRefCount(); }
  // On failure the signature data are freed and the status is left for FinishLoad to turn into
  // FERR_SIGNATUREFILE. On success the handler takes the buffer over and replaces any earlier one.
  // Clearing FRQ_SIGPENDING lets Run finish a load that is marked TransferDone.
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

FileIOClass::Loader::Loader() { LoaderThread.Start(this); }

// Shutdown is signalled before the join because the thread drains and completes everything on its
// way out; only after that does the loader drop its share of each request and free the spare
// buffers.
FileIOClass::Loader::~Loader() {
  ShutdownEvent.Set();
  LoaderThread.Join(0);
  // Everything was completed when the thread ended; holders may still look at their requests.
  for (Request* request : Requests) request->ReleaseByLoader();
  Requests.clear();
  for (const PageBuffer& spare : SparePages) SMem::VirtualRelease(spare.memory);
  SparePages.clear();
}

// Example: with spares of 512 KiB, 1.5 MiB and 3 MiB and a 1 MiB request, 1.5 MiB is chosen, since
// 3 MiB is more than twice the request. The chosen slot is filled with the last spare, so the
// order of spares is not kept. With no fit, new virtual memory is allocated.
void* FileIOClass::Loader::TakePageBuffer(std::uint64_t size) {
  // The smallest spare that is large enough, and not more than twice as large.
  std::size_t best = SparePages.size();
  for (std::size_t i = 0; i < SparePages.size(); ++i) {
    const std::uint64_t s = SparePages[i].size;
    if (s >= size && s <= 2 * size && (best == SparePages.size() || s < SparePages[best].size)) best = i;
  }
  if (best == SparePages.size())
    return SMem::VirtualAllocate(static_cast<std::size_t>(size), SMem::File_IO, "FileIO load");
  void* memory = SparePages[best].memory;
  SparePageBytes -= SparePages[best].size;
  SparePages[best] = SparePages.back();
  SparePages.pop_back();
  return memory;
}

// Buffers over kSparePageLimit / 4 are released, and so is any buffer once 64 spares are held.
// Otherwise the oldest spares (from the front) are released until the new one fits: 60 MiB held
// plus 8 MiB returned evicts from the front until at most 56 MiB remain.
void FileIOClass::Loader::ReturnPageBuffer(void* buffer, std::uint64_t size) {
  if (!buffer) return;
  if (size > kSparePageLimit / 4 || SparePages.size() >= kSpareBufferLimit) {
    SMem::VirtualRelease(buffer);
    return;
  }
  while (SparePageBytes + size > kSparePageLimit && !SparePages.empty()) {
    SMem::VirtualRelease(SparePages.front().memory);
    SparePageBytes -= SparePages.front().size;
    SparePages.erase(SparePages.begin());
  }
  // A spare buffer is handed out again only to loads, which overwrite what they read; the bytes
  // after a load's data are never handed out.
  SparePages.push_back({buffer, size});
  SparePageBytes += size;
}

// The catalog lookup uses the relative name without the personal folder, while the personal flag
// is passed to Lookup separately.
void FileIOClass::Loader::AddRequest(Request* request) {
  VLIB_ASSERT(request, "request");
  if (!request) return;
  FileIOClass& fio = FileIOClass::GetInstance();
  const bool personal = request->HasFlag(FRQ_PERSONAL);
  if (!request->HasFlag(FRQ_NOCATALOG) && fio.HasCatalogList()) {
    const String relative = GetRelativeCanonicalPathName(request->GetFileName(), false);
    request->CatEntry = Singleton<CatalogList>::GetInstance()->Lookup(relative, personal);
  }
  // The empty name is looked at before the folder goes in front of it.
  const bool empty = GetRelativeCanonicalPathName(request->GetFileName(), personal).empty();
  if (!request->HasFlag(FRQ_CANONICAL)) {
    request->Name = fio.GetCanonicalPathName(request->Name, personal);
    request->SetFlag(FRQ_CANONICAL);
  }
  // A request that fails here is still pushed, already completed: QueueRequest then records it for
  // garbage collection without queueing it for I/O.
  if (empty && !request->IsCompleted()) {
    VLIB_ASSERT(false, "Loader::AddRequest(): Trying to load non-existing file");
    request->Status.store(FERR_NOTFOUND);
    request->SetFlag(FRQ_COMPLETED);
  }
  if (!request->IsCompleted()) {
    request->CompletedEvent = new (std::nothrow) plat::WaitEvent(true);
    if (!request->CompletedEvent) {
      VLIB_ASSERT(false, "Loader::AddRequest() could not create Win32 Event");
      request->Status.store(FERR_OUTOFMEMORY);
      request->SetFlag(FRQ_COMPLETED);
    }
  }
  // The request is pushed onto a lock-free stack: Next is set to the current head before each try,
  // and a failed exchange reloads head. The list therefore comes out newest first.
  Request* head = RequestList.load();
  do {
    request->Next = head;
  } while (!RequestList.compare_exchange_weak(head, request));
  // With FRQ_NOWAKEUP the request waits in the list until some other wakeup makes the thread take
  // the list over.
  if (!request->HasFlag(FRQ_NOWAKEUP)) RequestEvent.Set();
}

// The signature is loaded as a separate request for "<name>.sig". The signature flags are cleared
// so that the .sig file is not itself verified. FRQ_SIGPENDING is set before the request is
// issued, so the main transfer cannot finish ahead of the signature.
void FileIOClass::Loader::AddSignatureLoadingRequest(Request* request) {
  VLIB_ASSERT(request->Signature == nullptr,
              "Invalid state. Trigger loading a signature while we already have one? [ Hest ]");
  VLIB_ASSERT((request->Flags & FRQ_SIGPENDING) == 0,
              "Invalid state. Flags already indicate a signature is being loaded? [ Hest ]");
  const bool personal = request->HasFlag(FRQ_PERSONAL);
  LoadFile params(request->GetFileName() + ".sig");
  params.Flags &= ~(FRQ_SIGNATURE | FRQ_SIGPOLICYMARK);
  if (personal) params.Flags |= FRQ_PERSONAL;
  // The handler takes a reference on the request, which keeps it alive after this function's
  // handle is released below.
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

// Every request taken over goes into Requests, which CollectGarbage walks; only unfinished ones
// enter LoaderQueue. Saves go to the front so they start before queued loads. FRQ_CLOSESYSHANDLE
// makes CompleteRequest delete the file handle.
void FileIOClass::Loader::QueueRequest(Request* request) {
  Requests.push_back(request);
  if (request->IsCompleted()) return;
  request->SetFlag(FRQ_CLOSESYSHANDLE);
  if (request->HasFlag(FRQ_SAVE)) {
    LoaderQueue.push_front(request);
  } else {
    LoaderQueue.push_back(request);
  }
}

// Linear search; nothing happens when the request is not queued.
void FileIOClass::Loader::RemoveFromQueue(Request* request) {
  for (auto it = LoaderQueue.begin(); it != LoaderQueue.end(); ++it) {
    if (*it == request) {
      LoaderQueue.erase(it);
      return;
    }
  }
}

// The exchange takes the whole list at once, and reversing it restores push order. A, B and C
// pushed give C→B→A, which is queued as A, B, C.
void FileIOClass::Loader::TakeOverPushedRequests() {
  Request* list = RequestList.exchange(nullptr);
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

// Each pass rebuilds the wait list: slot 0 is RequestEvent, slot 1 is ShutdownEvent, then one
// overlapped event per in-flight request. waitRequests stays parallel to it, so a wait index maps
// straight to its request.
int FileIOClass::Loader::Run() {
  Thread::SetCurrentThreadName("Async File Loader");
  std::vector<plat::WaitEvent*> events;
  std::vector<Request*> waitRequests;
  for (;;) {
    events.assign({&RequestEvent, &ShutdownEvent});
    waitRequests.assign({nullptr, nullptr});
    std::vector<Request*> finished;
    for (Request* request : LoaderQueue) {
      if (request->IsIOPending()) {
        // With two fixed slots this stops at MAX_WAIT_HANDLES - 2 requests; the rest are not
        // waited on this pass but stay queued.
        if (events.size() >= MAX_WAIT_HANDLES) {
          Debug::Error("Async Loader: More than %d simultaneous I/O requests! Ignoring some for now",
                       static_cast<int>(kWaitLimit));
          break;
        }
        events.push_back(request->OverlappedEvent);
        waitRequests.push_back(request);
      } else if (request->TransferDone && !request->HasFlag(FRQ_SIGPENDING)) {
        finished.push_back(request);
      }
    }
    // Finished requests are collected first and removed afterwards, because RemoveFromQueue erases
    // from LoaderQueue, which the loop above iterates.
    for (Request* request : finished) {
      FinishLoad(request);
      RemoveFromQueue(request);
    }
    // When BeginIO had to stop but nothing is in flight, no transfer event will wake the thread,
    // so it waits at most 2000 ms and then retries at the bottom of the loop.
    std::uint32_t timeout = plat::kInfinite;
    if (RetryPending && NumPendingIO == 0) {
      Debug::Error("Async Loader: Drive busy but not used by the loader at all! Waiting some time...");
      timeout = 2000;
    }
    const std::uint32_t index = plat::WaitForMultipleEvents(events.data(), events.size(), timeout);
    // New requests: take them over and start their I/O. Shutdown (index 1) leaves the loop for
    // Drain.
    if (index == 0) {
      TakeOverPushedRequests();
      BeginIO();
      continue;
    }
    if (index == 1) break;
    if (index != plat::kWaitTimeout) {
      // The request stops counting as in flight before its result is handled, so BeginIO may issue
      // for it again.
      Request* request = waitRequests[index];
      request->ClearFlag(FRQ_IOPENDING);
      --NumPendingIO;
      std::uint64_t transferred = 0;
      // The event comes a moment before the transfer's result: waiting here is that moment.
      if (request->FileHandle->GetResult(request->Overlapped, transferred, true)) {
        // A chunk of a split transfer ended. ChunkOffset moves on, and RetryPending makes the
        // BeginIO call at the bottom issue the next chunk; PrepareLoad/PrepareSave return at once
        // because Started is set.
        if (request->HasFlag(FRQ_PARTIAL)) {
          Debug::Print(Debug::CH_FileIO,
                       "File I/O: Async operation on file '%s' completed successfully, but only "
                       "partially done",
                       request->Name.c_str());
          request->ChunkOffset += kChunk;
          RetryPending = true;
        } else if (!request->HasFlag(FRQ_SIGPENDING)) {
          Debug::Print(Debug::CH_FileIO, "File I/O: Async operation on file '%s' completed successfully",
                       request->Name.c_str());
          FinishLoad(request);
          RemoveFromQueue(request);
        } else {
          Debug::Print(Debug::CH_FileIO,
                       "File I/O: Async operation on file '%s' completed successfully, but waiting "
                       "for signature to be loaded",
                       request->Name.c_str());
          request->TransferDone = true;
        }
      } else {
        const std::uint32_t error = plat::GetLastError();
        Debug::Print(Debug::CH_FileIO, "File I/O: Async operation on file '%s' failed, errcode=%u",
                     request->Name.c_str(), error);
        VLIB_ASSERT(error != plat::kErrorIoIncomplete, "error != ERROR_IO_INCOMPLETE");
        HandleIOError(request, error);
        RemoveFromQueue(request);
      }
    }
    // Also reached after a timeout or any completion, so requests put off by the pending limit or
    // by a Retry result get started.
    if (RetryPending) BeginIO();
  }
  // CollectGarbage after Drain lets the loader drop the requests that no holder references.
  Drain();
  CollectGarbage();
  return 0;
}

// GetResult with wait set blocks until each in-flight transfer has ended; its result is not looked
// at.
void FileIOClass::Loader::Drain() {
  // Transfers in flight end first: their buffers and files must not go while they run.
  for (Request* request : LoaderQueue) {
    if (!request->IsIOPending()) continue;
    std::uint64_t transferred = 0;
    request->FileHandle->GetResult(request->Overlapped, transferred, true);
    request->ClearFlag(FRQ_IOPENDING);
    --NumPendingIO;
  }
  // Whatever is still queued, or was handed over and not yet taken, ends as cancelled: no waiter
  // is left hanging. Signature loads end too, before the loads that wait for them.
  TakeOverPushedRequests();
  // Requests are popped from the back, so the most recently queued end first. CompleteRequest runs
  // callbacks and sets CompletedEvent as in a normal completion.
  while (!LoaderQueue.empty()) {
    Request* request = LoaderQueue.back();
    LoaderQueue.pop_back();
    if (!request->IsCompleted()) CompleteRequest(request, FERR_CANCELLED);
  }
}

// A load whose signature could not be loaded ends with FERR_SIGNATUREFILE without its data being
// processed; saves never take this path.
void FileIOClass::Loader::FinishLoad(Request* request) {
  request->TransferDone = false;
  if (!request->HasFlag(FRQ_SAVE) && request->Status.load() == FERR_SIGNATUREFILE) {
    CompleteRequest(request, FERR_SIGNATUREFILE);
    return;
  }
  HandleIOSuccess(request);
}

// Walks the queue, starting transfers for requests that are neither in flight nor waiting for a
// signature, until MAX_PENDING_IO transfers are pending.
void FileIOClass::Loader::BeginIO() {
  RetryPending = false;
  for (auto it = LoaderQueue.begin(); it != LoaderQueue.end();) {
    if (NumPendingIO >= MAX_PENDING_IO) {
      Debug::Print(Debug::CH_FileIO,
                   "File I/O: BeginIO() there are already %u outstanding requests, waiting for "
                   "some to complete",
                   NumPendingIO);
      RetryPending = true;
      break;
    }
    Request* request = *it;
    VLIB_ASSERT(!request->IsCompleted(), "!request->IsCompleted()");
    if (request->IsIOPending() || request->TransferDone) {
      ++it;
      continue;
    }
    request->UpdateFlags();
    const bool save = request->HasFlag(FRQ_SAVE);
    // UpdateFlags above has merged holder posts, so a cancel or a last release posted by a holder
    // is seen here. A load that nobody holds and that has no callback has no receiver and is
    // cancelled.
    if ((!request->IsReferenced() && !save && !request->LoadCallback) ||
        request->HasFlag(FRQ_CANCELLED)) {
      CompleteRequest(request, FERR_CANCELLED);
      it = LoaderQueue.erase(it);
      continue;
    }
    Debug::Print(Debug::CH_FileIO, "File I/O: Starting I/O for request '%s', flags=0x%x",
                 request->Name.c_str(), request->Flags.load());
    // The overlapped event is created on first start, stays for every chunk, and is deleted in
    // CompleteRequest.
    if (!request->OverlappedEvent) {
      request->OverlappedEvent = new (std::nothrow) plat::WaitEvent(true);
      if (!request->OverlappedEvent) {
        VLIB_ASSERT(false, "unreachable section");
        CompleteRequest(request, FERR_FAILED);
        it = LoaderQueue.erase(it);
        continue;
      }
      request->Overlapped.event = request->OverlappedEvent;
    }
    // A false Prepare means the request has already been completed, so result keeps Finished and
    // the completed check below erases it.
    const bool ready = save ? PrepareSave(request) : PrepareLoad(request);
    IssueResult result = IssueResult::Finished;
    if (ready) result = IssueTransfers(request);
    if (request->IsCompleted()) {
      it = LoaderQueue.erase(it);
      continue;
    }
    // The system refused the transfer: the walk stops here, and later requests wait for the retry.
    if (result == IssueResult::Retry) {
      RetryPending = true;
      CollectGarbage();
      return;
    }
    ++it;
  }
  CollectGarbage();
}

// Started makes the open and the sizing run once; calls for later chunks return true at once.
bool FileIOClass::Loader::PrepareSave(Request* request) {
  if (request->Started) return true;
  request->Started = true;
  request->FileHandle = new plat::AsyncFile();
  if (!request->FileHandle->Open(std::string_view(request->Name.data(), request->Name.size()), true,
                                 true, true)) {
    HandleIOError(request, plat::GetLastError());
    return false;
  }
  VLIB_ASSERT(request->AlignedDataMem, "request->AlignedDataMem");
  VLIB_ASSERT(request->AlignedDataSize > 0 && request->AlignedDataSize <= 0x7FFFFFFFull + 1,
              "0 < aligned size <= LONG_MAX");
  // The file gets its final page-rounded length before the first write.
  if (!request->FileHandle->SetEnd(static_cast<std::int64_t>(request->AlignedDataSize))) {
    HandleIOError(request, plat::GetLastError());
    return false;
  }
  // A save larger than kChunk is written in chunks, starting at file offset 0.
  if (request->AlignedDataSize > kChunk) {
    request->ChunkOffset = 0;
    request->SetFlag(FRQ_PARTIAL);
  }
  return true;
}

// OpenBegin is recorded on every call, while open, catalog and sizing work is done only on the
// first.
bool FileIOClass::Loader::PrepareLoad(Request* request) {
  Profiler().OpenBegin(request->Name);
  // A later chunk of a split read needs no preparation; IssueTransfers continues at ChunkOffset.
  if (request->Started) {
    Profiler().ReadBegin(request->Name);
    return true;
  }
  request->Started = true;
  FileIOClass& fio = FileIOClass::GetInstance();
  const bool personal = request->HasFlag(FRQ_PERSONAL);
  // Signatures are loaded only for signed files outside the personal folder; HandleIOSuccess
  // verifies under the same condition.
  if (!personal && request->HasFlag(FRQ_SIGNATURE)) AddSignatureLoadingRequest(request);
  VLIB_ASSERT(request->HasFlag(FRQ_CLOSESYSHANDLE), "FRQ_CLOSESYSHANDLE");
  CatalogEntry* entry = request->CatEntry;
  // The catalog is used first unless loose files are preferred; even then, a loose file that is
  // not found, or whose name is invalid, falls back to the catalog entry.
  bool fromCatalog = entry != nullptr && !fio.GetPreferLooseFiles();
  request->FileHandle = new plat::AsyncFile();
  std::uint32_t error = 0;
  if (!fromCatalog) {
    if (!request->FileHandle->Open(std::string_view(request->Name.data(), request->Name.size()),
                                   false, false, !personal)) {
      error = plat::GetLastError();
      if (entry && (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound ||
                    error == plat::kErrorInvalidName))
        fromCatalog = true;
    }
  }
  if (fromCatalog) {
    error = 0;
    CatalogInfo* catalog = entry->Catalog;
    VLIB_ASSERT(catalog, "No catalog found for catalog entry [Zarn]");
    const String data =
        catalog ? fio.GetCanonicalPathName(catalog->DataFileName, catalog->InPersonalFolder) : String();
    if (!request->FileHandle->Open(std::string_view(data.data(), data.size()), false, false, true))
      error = plat::GetLastError();
  }
  Profiler().OpenEnd(request->Name);
  if (error != 0) {
    HandleIOError(request, error);
    return false;
  }
  // For a catalog entry, DataOffset is taken relative to the entry, clamped to the entry's size
  // and then shifted into the data file. Entry Offset 4096 and Size 1000 with DataOffset 200 and
  // DataSize 0 give DataSize 800 and DataOffset 4296.
  if (fromCatalog) {
    const std::int64_t entrySize = entry->Size;
    if (request->DataOffset >= entrySize) {
      request->DataSize = 0;
      CompleteRequest(request, FERR_OK);
      return false;
    }
    const std::uint64_t rest = static_cast<std::uint64_t>(entrySize - request->DataOffset);
    if (request->DataSize == 0 || request->DataSize > rest) request->DataSize = rest;
    request->DataOffset += static_cast<std::int64_t>(entry->Offset);
  }
  const std::int64_t fileSize = request->FileHandle->Size();
  if (fileSize < 0) {
    const std::uint32_t sizeError = plat::GetLastError();
    Debug::Error("Loader::BeginIO() cannot get file size! file '%s', flags=0x%x, err=%u",
                 request->Name.c_str(), request->Flags.load(), sizeError);
    HandleIOError(request, sizeError);
    return false;
  }
  // A DataSize of 0 means up to the end of the file. An offset at or past the end completes with
  // no data and FERR_OK.
  if (request->DataSize == 0) request->DataSize = static_cast<std::uint64_t>(fileSize);
  if (request->DataOffset >= fileSize) {
    request->DataSize = 0;
    CompleteRequest(request, FERR_OK);
    return false;
  }
  const std::uint64_t available = static_cast<std::uint64_t>(fileSize - request->DataOffset);
  if (request->DataSize > available) request->DataSize = available;
  // Loads above kLargestLoad fail here, which keeps sizes within the 32-bit result fields and
  // leaves room for the terminator.
  if (request->DataSize > kLargestLoad) {
    Debug::Error("File I/O: File '%s' is too large to load (%llu bytes)", request->Name.c_str(),
                 static_cast<unsigned long long>(request->DataSize));
    CompleteRequest(request, FERR_FAILED);
    return false;
  }
  // DataOffset = 3·kSegment + 100 with DataSize = kSegment gives within 100, AlignedDataOffset
  // 3·kSegment and AlignedDataSize 2·kSegment.
  const std::uint64_t within = static_cast<std::uint64_t>(request->DataOffset) % kSegment;
  request->AlignedDataOffset = request->DataOffset - static_cast<std::int64_t>(within);
  if (!request->AlignedDataMem) {
    request->AlignedDataSize = (request->DataSize + within + kSegment - 1) / kSegment * kSegment;
    // When DataSize is a whole number of segments, DataSize + 1 exceeds AlignedDataSize and one
    // more segment is allocated. DataSize 2·kSegment is allocated as 3·kSegment.
    if (within == 0 && !request->Data && !request->HasFlag(FRQ_DECOMPRESS)) {
      // The data start on the buffer's first byte: the buffer itself is handed out, with room
      // for the terminating byte.
      request->AlignedDataOnHeap = true;
      request->AlignedDataMem =
          SMem::Allocate(static_cast<std::size_t>(request->DataSize + 1 > request->AlignedDataSize
                                                      ? request->AlignedDataSize + kSegment
                                                      : request->AlignedDataSize),
                         SMem::File_IO, "FileData", 1, static_cast<unsigned>(kSegment));
    } else {
      request->AlignedDataOnHeap = false;
      request->AlignedDataMem = TakePageBuffer(request->AlignedDataSize);
    }
    if (!request->AlignedDataMem) {
      Debug::Error("Loader::BeginIO() could not allocate virtual memory! size=%zu, error=%u",
                   static_cast<std::size_t>(request->AlignedDataSize), 8u);
      CompleteRequest(request, FERR_OUTOFMEMORY);
      return false;
    }
  }
  VLIB_ASSERT(reinterpret_cast<std::uintptr_t>(request->AlignedDataMem) % kSegment == 0,
              "aligned buffer");
  VLIB_ASSERT(request->AlignedDataOffset + static_cast<std::int64_t>(request->AlignedDataSize) >=
                  request->DataOffset + static_cast<std::int64_t>(request->DataSize),
              "%lld + %zu >= %lld + %zu", static_cast<long long>(request->AlignedDataOffset),
              static_cast<std::size_t>(request->AlignedDataSize),
              static_cast<long long>(request->DataOffset), static_cast<std::size_t>(request->DataSize));
  // Transfers start over at the buffer's first byte; a buffer larger than kChunk is split.
  request->ChunkOffset = 0;
  if (request->AlignedDataSize > kChunk) request->SetFlag(FRQ_PARTIAL);
  Profiler().ReadBegin(request->Name);
  return true;
}

// Issues chunk after chunk while they complete synchronously, and returns once one is pending, the
// request is finished, or the system refuses or fails.
FileIOClass::Loader::IssueResult FileIOClass::Loader::IssueTransfers(Request* request) {
  const bool save = request->HasFlag(FRQ_SAVE);
  auto* memory = static_cast<unsigned char*>(request->AlignedDataMem);
  for (;;) {
    std::uint64_t start = 0;
    std::uint64_t length = request->AlignedDataSize;
    // FRQ_PARTIAL is cleared while the last chunk is issued, so its completion finishes the
    // request. For AlignedDataSize 2.5·kChunk the chunks start at 0, kChunk and 2·kChunk, the last
    // being 0.5·kChunk long.
    if (request->HasFlag(FRQ_PARTIAL)) {
      start = request->ChunkOffset;
      length = request->AlignedDataSize - start;
      if (length > kChunk) length = kChunk;
      if (start + length >= request->AlignedDataSize) request->ClearFlag(FRQ_PARTIAL);
    }
    request->ChunkSize = length;
    // Saves write from file offset 0, while loads read from the aligned file offset.
    request->Overlapped.offset = save ? static_cast<std::int64_t>(start)
                                      : request->AlignedDataOffset + static_cast<std::int64_t>(start);
    const bool done = save ? request->FileHandle->Write(memory + start, length, request->Overlapped)
                           : request->FileHandle->Read(memory + start, length, request->Overlapped);
    if (done) {
      if (request->HasFlag(FRQ_PARTIAL)) {
        Debug::Print(Debug::CH_FileIO,
                     save ? "File I/O: Synchronous write to file '%s' completed successfully, partially done"
                          : "File I/O: Synchronous read from file '%s' completed successfully, partially done",
                     request->Name.c_str());
        request->ChunkOffset += kChunk;
        continue;
      }
      // Finishes unless this is a signed non-personal load whose signature is still loading; such
      // a load is parked with TransferDone.
      if (save || request->HasFlag(FRQ_PERSONAL) || !request->HasFlag(FRQ_SIGNATURE) ||
          !request->HasFlag(FRQ_SIGPENDING)) {
        Debug::Print(Debug::CH_FileIO,
                     save ? "File I/O: Synchronous write to file '%s' completed successfully"
                          : "File I/O: Synchronous read from file '%s' completed successfully",
                     request->Name.c_str());
        FinishLoad(request);
        return IssueResult::Finished;
      }
      Debug::Print(Debug::CH_FileIO,
                   "File I/O: Synchronous read from file '%s' completed - pending file verification...",
                   request->Name.c_str());
      request->TransferDone = true;
      return IssueResult::Pending;
    }
    // An error of kErrorIoPending means the transfer was queued: its event will fire in Run.
    const std::uint32_t error = plat::GetLastError();
    if (error == plat::kErrorIoPending) {
      request->SetFlag(FRQ_IOPENDING);
      ++NumPendingIO;
      return IssueResult::Pending;
    }
    // These errors mean the system will not take another transfer now. Retry makes BeginIO stop
    // and try again later, and the request stays queued.
    if (error == plat::kErrorNotEnoughMemory || error == 1784) {
      Debug::Print(Debug::CH_FileIO,
                   save ? "File I/O: BeginIO() cannot save file '%s', too many pending I/O ops (%u issued)"
                        : "File I/O: BeginIO() cannot load file '%s', too many pending I/O ops (%u issued)",
                   request->Name.c_str(), NumPendingIO);
      return IssueResult::Retry;
    }
    HandleIOError(request, error);
    return IssueResult::Failed;
  }
}

// Maps a platform error to a request status and completes the request. Not found and invalid names
// become FERR_NOTFOUND, access, sharing and lock errors FERR_ACCESSDENIED, disk full
// FERR_DISKFULL, and anything else FERR_FAILED.
void FileIOClass::Loader::HandleIOError(Request* request, std::uint32_t error) {
  const char* name = request->Name.c_str();
  std::uint32_t status = FERR_FAILED;
  switch (error) {
    case plat::kErrorFileNotFound:
    case plat::kErrorPathNotFound:
      Debug::Error("File I/O: Could not find file '%s'", name);
      status = FERR_NOTFOUND;
      break;
    case plat::kErrorAccessDenied:
    case plat::kErrorSharingViolation:
    case plat::kErrorLockViolation:
      Debug::Error("File I/O: Access to file '%s' denied%s", name,
                   error == plat::kErrorSharingViolation
                       ? " (blocked by other process, possibly AV software)"
                       : "");
      status = FERR_ACCESSDENIED;
      break;
    case plat::kErrorDiskFull:
      Debug::Error("File I/O: Cannot save file '%s', disk full", name);
      status = FERR_DISKFULL;
      break;
    case plat::kErrorInvalidName:
      Debug::Error("File I/O: File, directory or volume name syntax incorrect '%s'", name);
      status = FERR_NOTFOUND;
      break;
    default: {
      Debug::Error("File I/O: File '%s', unhandled Win32 error %u [%s]", name, error,
                   GetLastErrorText());
      VLIB_ASSERT(false, "unreachable section");
      break;
    }
  }
  CompleteRequest(request, status);
}

// Completes a transfer that went through: a save gets its length cut, and a load's data are
// decompressed or copied, terminated and verified.
void FileIOClass::Loader::HandleIOSuccess(Request* request) {
  std::uint32_t status = FERR_OK;
  if (request->HasFlag(FRQ_SAVE)) {
    VLIB_ASSERT(request->DataSize != 0 && request->FileHandle, "save size and handle");
    request->FileHandle->Close();
    // Reopened buffered to cut the page padding off.
    const bool reopened = request->FileHandle->Open(
        std::string_view(request->Name.data(), request->Name.size()), true, false, false);
    VLIB_ASSERT(reopened, "file reopened");
    const bool cut = reopened && request->FileHandle->SetEnd(static_cast<std::int64_t>(request->DataSize));
    VLIB_ASSERT(cut, "SetEndOfFile");
    if (!cut) status = FERR_FAILED;
    CompleteRequest(request, status);
    return;
  }
  // The asked bytes start DataOffset - AlignedDataOffset bytes into the aligned buffer.
  const auto* source = static_cast<const unsigned char*>(request->AlignedDataMem) +
                       (request->DataOffset - request->AlignedDataOffset);
  const std::uint32_t size = static_cast<std::uint32_t>(request->DataSize);
  std::uint64_t resultSize = size;
  bool gzip = false;
  // Data without a valid gzip header are delivered unchanged, since gzip stays false.
  if (request->HasFlag(FRQ_DECOMPRESS)) {
    std::uint32_t headerLength = 0;
    std::uint32_t uncompressed = size;
    if (CheckGzipHeader(source, size, headerLength, uncompressed, request->HasFlag(FRQ_SIZEGIVEN))) {
      gzip = true;
      resultSize = uncompressed;
      // A DataCapacity of 0 means no caller buffer size is set; only a caller buffer smaller than
      // the uncompressed size fails.
      if (request->DataCapacity != 0 && request->DataCapacity < resultSize) {
        status = FERR_BUFFERTOOSMALL;
      } else if (resultSize > kMaxGzipUncompressedSize) {
        // The trailer alone cannot make the service allocate without bound.
        Debug::Error("File I/O: Failed to decompress file '%s'", request->Name.c_str());
        status = FERR_DECOMPRESS;
      }
    }
  }
  bool handedOver = false;
  // The heap buffer is used only without FRQ_DECOMPRESS, so this path never has gzip data and
  // needs no copy.
  if (status == FERR_OK && !request->Data && request->AlignedDataOnHeap) {
    request->DataCapacity = resultSize + 1;
    request->Data = request->AlignedDataMem;
    // Bytes read past the asked range (the rest of the page, another catalog entry) are not
    // handed out; the first of them is the terminator.
    auto* tail = static_cast<char*>(request->Data) + resultSize;
    // Zeroing runs from resultSize to the end of the aligned size, or exactly 1 byte when they are
    // equal, into the extra segment that PrepareLoad allocated.
    std::memset(tail, 0, resultSize < request->AlignedDataSize
                             ? static_cast<std::size_t>(request->AlignedDataSize - resultSize)
                             : 1);
    request->AlignedDataMem = nullptr;
    request->AlignedDataOnHeap = false;
    handedOver = true;
  }
  // The result has no buffer yet: resultSize + 1 bytes are allocated, the last one being the
  // terminator.
  if (status == FERR_OK && !request->Data) {
    request->DataCapacity = resultSize + 1;
    request->Data = SMem::Allocate(static_cast<std::size_t>(resultSize + 1), SMem::File_IO, "FileData", 1, 16);
    if (!request->Data) {
      VLIB_ASSERT(false, "Failed to allocate the requested memory for the buffer.");
      status = FERR_OUTOFMEMORY;
    } else {
      static_cast<char*>(request->Data)[resultSize] = 0;
    }
  }
  // Decompression writes into Data and must produce exactly the size from the header; plain data
  // are copied unless the buffer was handed over.
  if (status == FERR_OK) {
    if (gzip) {
      Profiler().DecompressBegin(request->Name);
      const std::uint32_t produced =
          resultSize == 0 ? 0
                          : DecompressGzipBufferToMemory(source, size, request->Data,
                                                         static_cast<std::uint32_t>(resultSize),
                                                         request->HasFlag(FRQ_SIZEGIVEN));
      Profiler().DecompressEnd(request->Name);
      if (produced != resultSize) {
        Debug::Error("File I/O: Failed to decompress file '%s'", request->Name.c_str());
        status = FERR_DECOMPRESS;
      }
    } else if (!handedOver) {
      std::memcpy(request->Data, source, size);
    }
    request->DataSize = resultSize;
  }
  // A missing verifier skips the check; failed verification turns an OK load into FERR_SIGNATURE.
  if (status == FERR_OK && request->HasFlag(FRQ_SIGNATURE) && !request->HasFlag(FRQ_PERSONAL)) {
    SignatureVerifier* verifier = FileIOClass::GetInstance().GetSignatureVerifier();
    if (verifier && !verifier->Verify(request->GetFileName(), request->Data,
                                      static_cast<std::size_t>(request->DataSize), request->Signature,
                                      static_cast<std::size_t>(request->SignatureSize)))
      status = FERR_SIGNATURE;
  }
  if (status != FERR_OK) {
    // Failed loads hand out no data.
    SMem::Free(request->Data);
    request->Data = nullptr;
    request->DataSize = 0;
  }
  CompleteRequest(request, status);
}

// Must run once per request and never while a transfer is in flight. Callbacks come first; results
// are then published to holders, or freed when no holder is left; last, the file, buffer and event
// are released.
void FileIOClass::Loader::CompleteRequest(Request* request, std::uint32_t status) {
  VLIB_ASSERT(!request->IsIOPending() && !request->IsCompleted(), "request neither in flight nor completed");
  VLIB_ASSERT(request->DataSize <= 0xFFFFFFFFull || !request->IsReferenced(),
              "Request data size too long. Truncation will occure. [ Zarn ]");
  Profiler().ReadEnd(request->Name);
  const bool hadLoadCallback = request->LoadCallback != nullptr;
  // A load callback gets the data and the status even on failure; a save callback gets only the
  // status and the size.
  if (request->LoadCallback) {
    // The callback takes the data over: nobody else frees them.
    void* data = request->Data;
    request->Data = nullptr;
    request->LoadCallback->OnLoaded(status, data, static_cast<std::size_t>(request->DataSize));
    if (request->HasFlag(FRQ_DELETECALLBACK)) {
      delete request->LoadCallback;
      request->LoadCallback = nullptr;
    }
  } else if (request->SaveCallback) {
    request->SaveCallback->OnSaved(status, static_cast<std::size_t>(request->DataSize));
    if (request->HasFlag(FRQ_DELETECALLBACK)) {
      delete request->SaveCallback;
      request->SaveCallback = nullptr;
    }
  }
  request->UpdateFlags();
  // Data, size and status are stored before CompletedEvent is set, so a woken waiter finds them.
  // The data then belong to the request until a holder takes them, and Destroy frees them
  // otherwise.
  if (request->IsReferenced()) {
    request->ResultData.store(request->Data);
    request->Data = nullptr;
    request->ResultSize.store(static_cast<std::uint32_t>(request->DataSize));
    request->Status.store(status);
    if (request->CompletedEvent) request->CompletedEvent->Set();
  } else {
    // A load callback already owns the data; otherwise nobody will take them.
    if (!hadLoadCallback) {
      SMem::Free(request->Data);
      request->Data = nullptr;
      request->DataSize = 0;
    }
    request->Status.store(status);
  }
  // After this flag, CollectGarbage may release the request once it is unreferenced.
  request->SetFlag(FRQ_COMPLETED);
  Profiler().CloseBegin(request->Name);
  if (request->HasFlag(FRQ_CLOSESYSHANDLE)) {
    delete request->FileHandle;
    request->FileHandle = nullptr;
  }
  // After the file is closed no transfer can still use the buffer.
  if (request->AlignedDataOnHeap) {
    SMem::Free(request->AlignedDataMem);
    request->AlignedDataOnHeap = false;
  } else {
    // Page buffers go back to the spares; ReturnPageBuffer ignores a null buffer.
    ReturnPageBuffer(request->AlignedDataMem, request->AlignedDataSize);
  }
  request->AlignedDataMem = nullptr;
  request->Overlapped.event = nullptr;
  delete request->OverlappedEvent;
  request->OverlappedEvent = nullptr;
  Profiler().CloseEnd(request->Name);
  Profiler().FinishRequest(request->Name);
}

// Requests still in flight, or waiting for a signature, are skipped.
void FileIOClass::Loader::CollectGarbage() {
  for (auto it = Requests.begin(); it != Requests.end();) {
    Request* request = *it;
    if (request->IsIOPending() || (request->TransferDone && !request->IsCompleted())) {
      VLIB_ASSERT(!request->IsCompleted(), "!request->IsCompleted()");
      ++it;
      continue;
    }
    request->UpdateFlags();
    // A cancelled request that nobody holds is taken off the queue and completed. Then any
    // completed, unreferenced request leaves Requests, and the loader drops its share.
    if (!request->IsReferenced()) {
      if (!request->IsCompleted() && request->HasFlag(FRQ_CANCELLED)) {
        RemoveFromQueue(request);
        CompleteRequest(request, FERR_CANCELLED);
      }
      if (request->IsCompleted()) {
        it = Requests.erase(it);
        DeleteRequest(request);
        continue;
      }
    }
    ++it;
  }
}

// The assertions check that CompleteRequest has already released the file, the buffer and the
// event; ReleaseByLoader frees the request now or at the last holder's DecRefCount.
void FileIOClass::Loader::DeleteRequest(Request* request) {
  VLIB_ASSERT(!request->IsReferenced() && request->IsCompleted(), "unreferenced and completed");
  VLIB_ASSERT(request->AlignedDataMem == nullptr || request->CatEntry, "no page buffer left");
  VLIB_ASSERT(request->FileHandle == nullptr || !request->HasFlag(FRQ_CLOSESYSHANDLE), "no handle left");
  VLIB_ASSERT(request->OverlappedEvent == nullptr, "no overlapped event left");
  request->ReleaseByLoader();
}

}  // namespace VLib
