#pragma once
// The loader thread of the file service and the request record it serves. Only the file
// service's own sources include this.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/FileQueue.h"
#include "platform/LightEvent.h"
#include "vlib/fileio.h"
#include "vlib/fileprofiler.h"
#include "vlib/sys/thread.h"

namespace VLib {

struct FileIOClass::Request {
    /// Link of the loader's lock-free list of requests handed over by other threads.
    Request* Next = nullptr;
    /// Links of the loader's queue of requests still to serve (loader thread only).
    Request* QueuePrev = nullptr;
    Request* QueueNext = nullptr;
    bool InQueue = false;
    /// Signalled when the request completes while referenced.
    plat::LightEvent CompletedEvent;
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
    /// The open file: the one read, or a save's new file beside its target.
    plat::QueuedFile FileHandle;
    /// What the file read was when it was opened (or last looked at), and once its last chunk
    /// was read.
    plat::FileIdentity Identity;
    plat::FileIdentity Latest;
    std::atomic<std::uint32_t> Flags{0};
    /// A plain load reads straight into this block (size + 1 bytes, zero after the data), which
    /// is handed out; a packed load inflates into it.
    void* Data = nullptr;
    std::uint64_t DataSize = 0;
    std::uint64_t DataCapacity = 0;
    std::int64_t DataOffset = 0;
    /// The size asked for within the file (0: to its end), kept to measure a changed file again.
    std::uint64_t RangeSize = 0;
    /// A save's page buffer (SMem::VirtualAllocate), or the compressed bytes of a packed load.
    void* AlignedDataMem = nullptr;
    std::uint64_t AlignedDataSize = 0;
    std::int64_t AlignedDataOffset = 0;
    std::uint64_t ChunkOffset = 0;
    std::uint64_t ChunkSize = 0;
    void* Signature = nullptr;
    std::uint64_t SignatureSize = 0;
    CatalogEntry* CatEntry = nullptr;
    /// The operation the loader waits for.
    enum class Step : std::uint8_t { Idle, Opening, Reading, Creating, Writing, Publishing, FlushingFolder };
    Step Stage = Step::Idle;
    /// Set once the loader has started the request (its file opened, its signature asked for).
    bool Started = false;
    /// The file read is the catalog's data file.
    bool FromCatalog = false;
    /// The transfer finished while the signature was still loading.
    bool TransferDone = false;
    /// Reads that found the file changed under them.
    std::uint8_t Changes = 0;
    /// Opened, waiting until the loads before it leave room to read it.
    bool AwaitingRoom = false;
    /// Counted among the files the loader holds open (or is opening).
    bool HoldsFile = false;
    /// Its open found no descriptor left: it is opened again once one of the loader's files closes.
    bool AwaitingFile = false;
    /// A save whose new file has the target's name: only the flush of its folder is left (what
    /// AwaitingFile then waits to open again is that folder).
    bool Renamed = false;
    /// The file's size says nothing of what it holds (0, as for the kernel's own files): it is read
    /// until it ends, in a block grown as it fills.
    bool Unsized = false;
    /// A read ended before the file's stated size while the file stayed as it was; the length it
    /// found, which a second read must find again to be taken as the content.
    bool ShortSeen = false;
    std::uint64_t ShortLength = 0;
    /// Bytes of an unsized file read so far.
    std::uint64_t Streamed = 0;
    /// ShutdownCount of the service when the request was made.
    std::uint32_t ShutdownCountAtStart = 0;
    /// Bytes of the loader's read budget this load holds.
    std::uint64_t Reserved = 0;
    /// The request's own record in the file profiler.
    FileProfiler::Ticket Profile;
    /// Holds a file it opened (or made, for a save), as opposed to one whose open is under way.
    bool FileOpened = false;
    /// The loader's count of closed files when the open (or the save's new file) was asked for.
    std::uint64_t ClosedAtOpen = 0;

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
    /// Completes a request the loader never took (the service is shutting down): the callback
    /// learns the status, waiters are released, and the last holder frees it.
    void CompleteUntaken(std::uint32_t status);
    /// Tells the load callback (data and size) or else the save callback (size) the outcome, and
    /// deletes it when the request owns it.
    void TellCallback(std::uint32_t status, void* data, std::size_t size);
    /// Frees the aligned buffer: a save's page buffer, or a packed load's heap block.
    void FreeAlignedData();
};

class FileIOClass::Loader : public Runnable {
public:
    Loader();
    /// Stops the thread (Stop) if that was not done yet.
    ~Loader() override;

    /// Hands a request to the loader (any thread); once the loader stops, it completes at once
    /// with FERR_CANCELLED.
    void AddRequest(Request* request);
    /// Queues the signature file of a load (loader thread).
    void AddSignatureLoadingRequest(Request* request);
    int Run() override;
    /// Wakes the loader thread to take the requests handed over.
    void FlushRequests();
    /// Ends the thread: requests arriving from now on complete at once, transfers in flight end,
    /// and every request still held completes with FERR_CANCELLED (a save so cut leaves the file
    /// it would have replaced as it was).
    void Stop();
    /// How transfers are made ("io_uring" or "worker pool").
    const char* GetTransferMethod() const { return Queue->Method(); }

    VLIB_SMEM_CLASS_OPERATORS

private:
    class SignatureVerificationHandler;

    void BeginIO();
    void HandleIOSuccess(Request* request);
    void HandleIOError(Request* request, std::uint32_t error);
    /// Completes the request, lets go of its file and buffers, takes it out of the queue and
    /// releases the loader's hold: the caller must not touch it afterwards.
    void CompleteRequest(Request* request, std::uint32_t status);
    void QueueRequest(Request* request);
    void RemoveFromQueue(Request* request);
    void TakeOverPushedRequests(bool closing);
    /// Completes cancelled requests not yet started (after a holder cancelled one).
    void CollectGarbage();
    /// Completes everything still held when the thread ends.
    void Drain();
    /// A finished transfer of a load: the signature status, or the data handed out.
    void FinishLoad(Request* request);
    /// Loads whose transfer finished while their signature loaded, and which may go on now.
    void FinishSignedLoads();

    void StartLoad(Request* request);
    /// Opens the file of a load: the named one, or its catalog's data file.
    void OpenFile(Request* request);
    void StartSave(Request* request);
    /// Hands an operation of the request to the queue and counts it as in flight.
    void Issue(Request* request, Request::Step step);
    void OnEvent(const plat::FileEvent& event);
    void OnOpened(Request* request, const plat::FileEvent& event);
    void OnRead(Request* request, const plat::FileEvent& event);
    void OnCreated(Request* request, const plat::FileEvent& event);
    void OnWritten(Request* request, const plat::FileEvent& event);
    /// Measures the range in the file as it is now; false when the request completed on the way
    /// (empty range, too large).
    bool MeasureRange(Request* request);
    /// Fails a load whose size cannot be handed out.
    void TooLarge(Request* request);
    /// Gets the buffer for the measured range; false when the request completed (no memory).
    bool PrepareRange(Request* request);
    /// Whether a load of the measured size may be read now: large loads wait for the room the loads
    /// before them leave.
    bool HasRoom(const Request* request) const;
    /// Reads an opened and measured load from its start.
    void StartReading(Request* request);
    /// Reads on in an unsized file, into the rest of its block.
    void IssueUnsizedRead(Request* request);
    /// After a read of an unsized file: grows its block and reads on when the read filled it, else
    /// takes what was read.
    void OnUnsizedRead(Request* request, const plat::FileEvent& event);
    /// The block a load reads into (the data, or the compressed bytes of a packed file) and its
    /// room for file bytes.
    unsigned char* ReadBlock(Request* request) const;
    /// Gives a load's read block room for size file bytes, keeping the first kept bytes; false
    /// when no memory is left.
    bool ResizeReadBlock(Request* request, std::uint64_t size, std::uint64_t kept);
    /// Counts size bytes in flight for the load and resizes its read block (see ResizeReadBlock);
    /// when no memory is left, fails the request with its message and returns false.
    bool ReserveReadBlock(Request* request, std::uint64_t size, std::uint64_t kept);
    /// Takes the block handed out as a load's data, with room for size bytes and the terminator;
    /// false (after the assertion) when no memory is left.
    bool TakeDataBlock(Request* request, std::uint64_t size);
    /// Inflates a packed load's bytes into its data; the status.
    std::uint32_t Inflate(Request* request);
    /// Says that a packed file inflates to more than the service takes.
    void OverLimit(Request* request);
    /// Closes the file of a request and gives its place to the next one to open.
    void CloseFile(Request* request);
    /// The request no longer counts among the files held open.
    void ReleaseFile(Request* request);
    /// After an open (or a save's new file) was refused for lack of descriptors: true when the
    /// request waits to be tried again, once one of the service's own files closes (at once when
    /// one closed meanwhile); false when the service holds none, and the request fails.
    bool AwaitDescriptor(Request* request);
    /// Asks for a save's new file beside its target.
    void CreateSaveFile(Request* request);
    /// After a save's new file took the target's name: asks for the flush of its folder.
    void FlushSaveFolder(Request* request);
    /// Ends a save whose folder could not be flushed: the new bytes are in place, but their name
    /// may not survive a crash.
    void FolderFlushFailed(Request* request, std::uint32_t error);
    /// Issues the next chunk of the request's transfer.
    void IssueChunk(Request* request);
    /// After a chunk: true when chunks remain (BeginIO issues the next).
    bool NextChunkLeft(Request* request);
    /// After the last chunk of a load (read up to readEnd bytes of its range): the file must still
    /// be what it was when the read began.
    void CheckReadVersion(Request* request, bool endedEarly, std::uint64_t readEnd);

    std::unique_ptr<plat::FileQueue> Queue;
    Thread LoaderThread;
    std::atomic<Request*> RequestList{nullptr};
    /// Set by a handing over that wakes the loader; the loader takes the list over then.
    std::atomic<bool> RequestsSignalled{false};
    std::atomic<bool> ShutdownRequested{false};
    bool Stopped = false;
    /// No new operation is started: the loader is draining.
    bool Closing = false;
    Request* QueueHead = nullptr;
    Request* QueueTail = nullptr;
    std::vector<Request*> SignatureWaiters;
    std::uint32_t CancelEpochSeen = 0;
    std::uint64_t BytesInFlight = 0;
    /// A load gave its bytes back, or a file was closed, while another may wait for it.
    bool RoomFreed = false;
    /// Files held open or being opened, and how many may be: a share of the process's descriptors,
    /// lowered while opens find none left and raised again by each open that succeeds.
    std::size_t OpenFiles = 0;
    std::size_t FileBudget = 0;
    std::size_t FileBudgetLimit = 0;
    /// Files of the service closed so far: an open refused for lack of descriptors after one of
    /// them closed is tried again.
    std::uint64_t FilesClosed = 0;
    bool RetryPending = false;
    std::uint32_t NumPendingIO = 0;
};

}  // namespace VLib
