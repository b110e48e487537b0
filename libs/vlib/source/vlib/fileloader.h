#pragma once
// The loader thread of the file service and the request record it serves. Only the file
// service's own sources include this.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/AsyncFile.h"
#include "platform/WaitEvent.h"
#include "vlib/fileio.h"
#include "vlib/sys/thread.h"

namespace VLib {

struct FileIOClass::Request {
  /// Link of the loader's lock-free list of requests handed over by other threads.
  Request* Next = nullptr;
  plat::WaitEvent* CompletedEvent = nullptr;
  /// FRQ_UNREFERENCED and FRQ_CANCELLED posted by holders; only ever grows.
  std::atomic<std::uint32_t> PostedFlags{0};
  std::atomic<std::uint32_t> Status{FERR_BUSY};
  std::atomic<void*> ResultData{nullptr};
  std::atomic<std::uint32_t> ResultSize{0};
  String Name;
  LoadFileCallback* LoadCallback = nullptr;
  SaveFileCallback* SaveCallback = nullptr;
  std::atomic<bool> Cancelled{false};
  /// Holders (handles, a signature handler) in the low bits; kLoaderGone once the loader has
  /// let the request go, so whoever drops the last part frees it.
  std::atomic<std::uint32_t> RequestRefCount{0};
  plat::AsyncOperation Overlapped;
  plat::WaitEvent* OverlappedEvent = nullptr;
  plat::AsyncFile* FileHandle = nullptr;
  std::atomic<std::uint32_t> Flags{0};
  void* Data = nullptr;
  std::uint64_t DataSize = 0;
  std::uint64_t DataCapacity = 0;
  std::int64_t DataOffset = 0;
  void* AlignedDataMem = nullptr;
  std::uint64_t AlignedDataSize = 0;
  /// The aligned buffer is a heap block (SMem::Allocate) that a plain load hands out as its
  /// data, sparing a copy; otherwise it is a page buffer (SMem::VirtualAllocate).
  bool AlignedDataOnHeap = false;
  std::int64_t AlignedDataOffset = 0;
  std::uint64_t ChunkOffset = 0;
  std::uint64_t ChunkSize = 0;
  void* Signature = nullptr;
  std::uint64_t SignatureSize = 0;
  CatalogEntry* CatEntry = nullptr;
  /// Set once the loader has started the request (its file opened, its signature asked for).
  bool Started = false;
  /// The transfer finished at once while the signature was still loading.
  bool TransferDone = false;

  static constexpr std::uint32_t kLoaderGone = 0x80000000u;
  static constexpr std::uint32_t kCountMask = 0x7FFFFFFFu;

  /// A new request record (SMem, File_IO, 16-aligned).
  static Request* Create(const String& name, std::uint32_t flags);
  /// Frees everything the request still holds and the record.
  static void Destroy(Request* request);

  void IncRefCount() { RequestRefCount.fetch_add(1, std::memory_order_acq_rel); }
  void DecRefCount();
  /// The loader lets the request go; frees it when no holder is left.
  void ReleaseByLoader();
  void CancelAndDecRefCount();
  /// Takes the posted flags over unless the request is unreferenced already.
  void UpdateFlags();
  /// The name as the caller gave it (the canonical name turned back).
  String GetFileName() const;
  bool IsCompleted() const { return (Flags.load() & FRQ_COMPLETED) != 0; }
  bool IsIOPending() const { return (Flags.load() & FRQ_IOPENDING) != 0; }
  bool IsReferenced() const { return (Flags.load() & FRQ_UNREFERENCED) == 0; }
  void SetFlag(std::uint32_t flag) { Flags.fetch_or(flag); }
  void ClearFlag(std::uint32_t flag) { Flags.fetch_and(~flag); }
  bool HasFlag(std::uint32_t flag) const { return (Flags.load() & flag) != 0; }
};

class FileIOClass::Loader : public Runnable {
public:
  Loader();
  /// Stops the thread; what it still held is completed with FERR_CANCELLED.
  ~Loader() override;

  /// Hands a request to the loader (any thread).
  void AddRequest(Request* request);
  /// Queues the signature file of a load (loader thread).
  void AddSignatureLoadingRequest(Request* request);
  int Run() override;
  /// Wakes the loader thread.
  void FlushRequests() { RequestEvent.Set(); }

  VLIB_SMEM_CLASS_OPERATORS

private:
  class SignatureVerificationHandler;

  void BeginIO();
  void HandleIOSuccess(Request* request);
  void HandleIOError(Request* request, std::uint32_t error);
  void CompleteRequest(Request* request, std::uint32_t status);
  void CollectGarbage();
  void DeleteRequest(Request* request);
  void QueueRequest(Request* request);
  void RemoveFromQueue(Request* request);
  void TakeOverPushedRequests();
  /// Completes everything still held when the thread ends.
  void Drain();
  /// A finished transfer of a load: the signature status, or the data handed out.
  void FinishLoad(Request* request);
  /// Opens the request's file (or its catalog's data file) and sets up its buffer; false when
  /// the request was completed or failed on the way.
  bool PrepareLoad(Request* request);
  bool PrepareSave(Request* request);
  /// Issues transfers until one is pending or the request is done; false when it ended or
  /// must wait for a later pass.
  enum class IssueResult { Pending, Finished, Retry, Failed };
  IssueResult IssueTransfers(Request* request);

  /// Page buffers of finished transfers, kept for the next ones: mapping and unmapping pages for
  /// every request costs more than the transfer of a small file.
  void* TakePageBuffer(std::uint64_t size);
  void ReturnPageBuffer(void* buffer, std::uint64_t size);
  struct PageBuffer {
    void* memory;
    std::uint64_t size;
  };
  std::vector<PageBuffer> SparePages;
  std::uint64_t SparePageBytes = 0;

  Thread LoaderThread;
  plat::WaitEvent RequestEvent{false};
  plat::WaitEvent ShutdownEvent{true};
  std::atomic<Request*> RequestList{nullptr};
  std::deque<Request*> Requests;
  std::deque<Request*> LoaderQueue;
  bool RetryPending = false;
  std::uint32_t NumPendingIO = 0;
};

}  // namespace VLib
