#pragma once
// The file service: one process-wide object that knows the base folder (".\") and the user's
// personal folder, serves asynchronous file requests on its loader thread "Async File Loader",
// resolves canonical names, lists folders over disk and catalogs and offers synchronous file
// operations. A host calls Init and Shutdown; before Init only the instance exists.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vlib/vstring.h"

namespace VLib {

class CatalogEntry;
class LoadFileCallback;
class SaveFileCallback;

/// Flag bits of a file request: the caller's in the parameters, the loader adds its own.
enum FileRequestFlags : std::uint32_t {
    FRQ_PERSONAL = 0x1,
    FRQ_CANONICAL = 0x2,
    FRQ_DECOMPRESS = 0x4,
    FRQ_NOTERMINATOR = 0x8,
    FRQ_NOWAKEUP = 0x10,
    FRQ_SAVE = 0x20,
    FRQ_NOCATALOG = 0x40,
    FRQ_DELETECALLBACK = 0x80,
    FRQ_REQUESTUSED = 0x100,
    FRQ_PRESETPERSONAL = 0x200,
    FRQ_SIZEGIVEN = 0x400,
    FRQ_SIGNATURE = 0x800,
    FRQ_SIGPOLICYMARK = 0x1000,
    FRQ_UNREFERENCED = 0x10000,
    FRQ_IOPENDING = 0x20000,
    FRQ_COMPLETED = 0x40000,
    FRQ_CLOSESYSHANDLE = 0x80000,
    FRQ_CANCELLED = 0x100000,
    FRQ_PARTIAL = 0x200000,
    FRQ_SIGPENDING = 0x400000,
};

/// Status codes of a file request (and results of waiting and polling).
enum FileRequestStatus : std::uint32_t {
    FERR_OK = 0,
    FERR_SIGNATURE = 1,
    /// Not completed yet (or the wait ran out of time).
    FERR_BUSY = 2,
    /// Cancelled, not started, or stopped by Shutdown: a save so stopped left the file it was to
    /// replace as it was.
    FERR_CANCELLED = 3,
    /// Also a name that leads round a loop of symbolic links, or one longer than the system takes.
    FERR_NOTFOUND = 4,
    /// Also a name that leads to a pipe, device or socket ("... denied (not a regular file)").
    FERR_ACCESSDENIED = 5,
    FERR_BUFFERTOOSMALL = 6,
    /// Any other failure, among them a file too large to load, one that kept changing while it
    /// was read ("File I/O: File '%s' changed while it was read"), a catalog entry beyond the end
    /// of its data file, and an open that found no descriptor left while the loader held none.
    FERR_FAILED = 7,
    /// A packed file whose gzip stream is damaged: a member that does not inflate, or does not
    /// match its trailer.
    FERR_DECOMPRESS = 8,
    FERR_OUTOFMEMORY = 9,
    FERR_DISKFULL = 10,
    FERR_INVALIDREQUEST = 11,
    FERR_SIGNATUREFILE = 14,
};

/// Receives the result of a load; runs on the loader thread and takes over the data (SMem).
class LoadFileCallback {
public:
    virtual void OnLoaded(std::uint32_t status, void* data, std::size_t size) = 0;
    virtual ~LoadFileCallback() = default;
};

/// Receives the result of a save; runs on the loader thread.
class SaveFileCallback {
public:
    virtual void OnSaved(std::uint32_t status, std::size_t size) = 0;
    virtual ~SaveFileCallback() = default;
};

/// An observer given to Init; told what NotifyObserver passes on.
class FileIOObserver {
public:
    virtual void Notify(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) = 0;
    virtual ~FileIOObserver() = default;
};

/// Checks a loaded file against its signature file; installed by the host, which holds the key.
class SignatureVerifier {
public:
    /// True when signature proves data (the file named name) genuine.
    virtual bool Verify(const String& name, const void* data, std::size_t size, const void* signature,
                        std::size_t signatureSize) = 0;
    virtual ~SignatureVerifier() = default;
};

class FileIOClass {
public:
    /// Sector and page size: buffers, offsets and sizes of unbuffered transfers are multiples.
    static constexpr std::size_t MIN_SEGMENT_SIZE = 4096;
    /// Length of one transfer of a large request.
    static constexpr std::size_t CHUNK_SIZE = 0x1800000;
    /// Operations (opens, reads, writes) in flight at most, on io_uring and the worker pool alike:
    /// each call to the kernel then carries many, and the pool's threads always find the next one
    /// waiting, where a few places, each small file taking one for its open and one for its read,
    /// would leave them idle while the loader thread turns round. A request has one operation at a
    /// time, so MAX_OPEN_FILES bounds them too.
    static constexpr unsigned MAX_PENDING_IO = 256;
    /// Bytes read at once at most by loads started later than the first in flight: large files
    /// gain nothing from more, and blocks read long before they are used only cost memory.
    static constexpr std::uint64_t MAX_BYTES_IN_FLIGHT = 16ull << 20;
    /// Files the loader keeps open at once at most (fewer where the process may open few): loads
    /// queued beyond them wait to be opened, however long the queue.
    static constexpr unsigned MAX_OPEN_FILES = 256;
    /// Wait handles of one wait; two are the loader's own events.
    static constexpr unsigned MAX_WAIT_HANDLES = 64;

    class Loader;
    struct Request;

    /// What a request is made from; LoadFile and SaveFile fill it.
    class Params {
    public:
        /// Reports parameters that never reached a FileIORequest.
        ~Params();
        String Name;
        std::uint32_t Flags = 0;
        /// Offset of a load's range; a save keeps its source in Source instead.
        std::int64_t Offset = 0;
        const void* Source = nullptr;
        std::uint64_t Size = 0;
        LoadFileCallback* LoadCallback = nullptr;
        SaveFileCallback* SaveCallback = nullptr;

    protected:
        Params() = default;
        Params(const Params&) = default;
        Params& operator=(const Params&) = default;
    };

    /// The one instance, created on first use; not initialised.
    static FileIOClass& GetInstance();

    /// Sets up the folders (Documents\sub1\sub2[\level]) and starts the loader; nothing when
    /// already initialised.
    void Init(const String& sub1, const String& sub2, bool preferLooseFiles, bool signatureOption,
              FileIOObserver* observer = nullptr, unsigned level = 0);
    /// Stops the loader; requests still queued, and requests made while it stops, complete with
    /// FERR_CANCELLED. A save cut short so leaves the file it would have replaced as it was.
    void Shutdown();

    bool IsInitialized() const { return Initialized.load(); }
    bool IsPersonalFolderValid() const { return PersonalFolderValid; }
    bool GetSignatureOption() const { return SignatureOption; }
    bool GetPreferLooseFiles() const { return PreferLooseFiles; }
    std::uint32_t GetLanguage() const { return DefaultLanguage; }
    void SetLanguage(std::uint32_t language) { DefaultLanguage = language; }
    const String& GetPersonalFolder() const { return PersonalFolder; }
    const String& GetBaseFolder() const { return BaseFolder; }
    /// True when the catalog list exists.
    bool HasCatalogList() const;
    /// Wakes the loader after requests queued with FRQ_NOWAKEUP.
    void FlushRequests();
    /// Calls the observer given to Init, if any.
    void NotifyObserver(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);

    /// The folder (base or personal) followed by the relative canonical form of name.
    String GetCanonicalPathName(const String& name, bool personal) const;
    /// The name relative to the folder; path unchanged (with an error) when it is not below it.
    String RevertCanonicalPathName(const String& path, bool personal) const;

    /// Lists a folder over catalogs and disk (see the listing's own notes).
    void ListDirectory(std::vector<String>& result, const String& folder, const String& pattern, bool recursive,
                       bool directoriesOnly, bool personal, bool withCatalogs, bool clearFirst,
                       bool includeHidden) const;
    /// For each subfolder of folder: the subfolder and fileName, when such a file exists.
    void GetCorrespondingFiles(std::vector<String>& result, const String& folder, const String& fileName,
                               const char* extensions, bool personal, bool clearFirst) const;

    // Synchronous operations on the caller's thread; retries every 50 ms within retryMs.
    bool MakeDir(const String& name, bool personal) const;
    bool MakeDirs(const String& path, const std::vector<String>& names, bool personal) const;
    bool RemoveDir(const String& name, bool personal, bool removeFiles, bool recurse, unsigned retryMs) const;
    bool RemoveFile(const String& name, bool personal, unsigned retryMs) const;
    bool RenameFile(const String& from, const String& to, bool personal, unsigned retryMs) const;
    std::FILE* OpenWriteFile(const String& name, bool append, bool binary, bool personal, unsigned retryMs) const;
    /// A zlib gzip stream for writing (a gzFile), or null.
    void* GzOpen(const String& name, bool append, bool binary, bool personal, unsigned retryMs) const;
    bool FileIsReadable(const String& name, bool personal, unsigned retryMs) const;
    /// Free bytes for the caller on the volume of the selected folder, or -1.
    std::int64_t GetFreeDiskSpace(bool personal) const;
    /// Cursors are not supported on this system: always null.
    void* LoadCursorFile(const String& name, bool personal) const;

    /// Sleeps between retries of the synchronous operations; tests put a clock of their own.
    using SleepFunction = void (*)(unsigned milliseconds);
    static void SetRetrySleep(SleepFunction sleep);

    Loader* GetLoader() const { return FileLoader.load(); }
    /// Hands a new request to the loader; while the service shuts down it completes at once with
    /// FERR_CANCELLED, and the last holder frees it.
    void AddRequest(Request* request);
    /// Counts the starts and ends of Shutdown (odd while one runs). A request made while the count
    /// was even finds the loader there unless a Shutdown began since.
    std::uint32_t GetShutdownCount() const { return ShutdownCount.load(); }
    /// How the loader moves data: "io_uring", or "worker pool" where io_uring is refused (or
    /// VO_FILE_IO=pool is set); empty before Init.
    const char* GetTransferMethod() const;

    /// The verifier of signed loads (null: signatures are fetched but cannot be checked, and
    /// VerifyCatalogSignatures reports failure). Set before requests are made.
    void SetSignatureVerifier(SignatureVerifier* verifier) { Verifier = verifier; }
    SignatureVerifier* GetSignatureVerifier() const { return Verifier; }

private:
    FileIOClass() = default;

    std::atomic<bool> Initialized{false};
    bool PersonalFolderValid = false;
    bool SignatureOption = false;
    bool PreferLooseFiles = false;
    std::uint32_t DefaultLanguage = 0;
    String BaseFolder;
    String PersonalFolder;
    String PersonalSubFolder1;
    String PersonalSubFolder2;
    FileIOObserver* Observer = nullptr;
    std::atomic<Loader*> FileLoader{nullptr};
    /// Threads handing a request to the loader right now: Shutdown frees the loader only after.
    std::atomic<int> LoaderUsers{0};
    std::atomic<std::uint32_t> ShutdownCount{0};
    SignatureVerifier* Verifier = nullptr;
};

/// Relative canonical form of a name: no ':' (else "INVALID.FILENAME"), backslashes, no
/// leading or doubled separators, ".." folded; lower-cased unless keepCase.
String GetRelativeCanonicalPathName(const String& name, bool keepCase);

/// The match rule of catalog listings: a pattern ending with '*' matches every text starting
/// with the rest; any other pattern only the same text. (The converter's own rule, with '*' and
/// '?' anywhere, is FileUtils::WildcardMatch; both take the pattern first.)
bool MatchesPrefixPattern(const String& pattern, const String& text);

}  // namespace VLib
