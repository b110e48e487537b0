#pragma once
// Asynchronous loads and saves: parameters (LoadFile, SaveFile), the handle that queues them and
// waits for them (FileIORequest), and the result record (FileData).

#include <cstddef>
#include <cstdint>

#include "vlib/fileio.h"
#include "vlib/vstring.h"

namespace VLib {

class FileInfo;

/// Parameters of a load. Names ending with ".pck" or ".gz" are inflated unless a range is given.
class LoadFile : public FileIOClass::Params {
public:
    explicit LoadFile(const String& name);
    explicit LoadFile(const char* name) : LoadFile(String(name)) {}
    /// The name a FileInfo resolved, with its personal flag preset.
    explicit LoadFile(const FileInfo& info);
    /// Resolves name with the extensions and language first; signature bits by policy.
    LoadFile(const String& name, const char* extensions, std::uint32_t language, bool personal, int policy);

    LoadFile& InPersonalFolder(bool yes);
    LoadFile& SetNoWakeUp(bool yes);
    LoadFile& SetNoCatalog(bool yes);
    LoadFile& SetCallback(LoadFileCallback* callback, bool deleteAfterCall);
    LoadFile& SetRange(std::int64_t offset, std::uint64_t size);
    LoadFile& SetDecompress(bool yes);
    /// 1: check; 2: check and mark; 3: the service's option; 4: the option and mark; else none.
    LoadFile& SetSignatureCheck(int policy);
};

/// Parameters of a save (to the personal folder unless InPersonalFolder(false)). The bytes are
/// copied when the request is made.
class SaveFile : public FileIOClass::Params {
public:
    SaveFile(const String& name, const void* source, std::uint64_t size);
    SaveFile(const char* name, const void* source, std::uint64_t size) : SaveFile(String(name), source, size) {}

    SaveFile& InPersonalFolder(bool yes);
    SaveFile& SetNoWakeUp(bool yes);
    SaveFile& SetCallback(SaveFileCallback* callback, bool deleteAfterCall);
    SaveFile& SetNoTerminator(bool yes);
};

/// Data of a completed request; owns them (SMem) until freed or detached.
struct FileData {
    FileData() = default;
    ~FileData();
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    /// Hands out data and size and forgets them.
    void Detach(void*& data, std::size_t& size);

    void* Data = nullptr;
    std::uint64_t Size = 0;
};

/// Frees the data of a result record and clears its pointer.
void FreeFileData(FileData& result);

/// A handle on one request: copies share it, the last one lets it go.
class FileIORequest {
public:
    FileIORequest() = default;
    explicit FileIORequest(LoadFile& params) { *this = params; }
    explicit FileIORequest(SaveFile& params) { *this = params; }
    explicit FileIORequest(LoadFile&& params) { *this = params; }
    explicit FileIORequest(SaveFile&& params) { *this = params; }
    FileIORequest(const FileIORequest& other);
    FileIORequest& operator=(const FileIORequest& other);
    ~FileIORequest();

    /// Queues a load (the parameters can be used once).
    FileIORequest& operator=(LoadFile& params);
    /// Queues a save.
    FileIORequest& operator=(SaveFile& params);
    FileIORequest& operator=(LoadFile&& params) { return *this = params; }
    FileIORequest& operator=(SaveFile&& params) { return *this = params; }

    /// Waits at most timeoutMs (0: no limit); FERR_BUSY when not done. result, when given, takes
    /// the data over (a later wait finds none); data nobody took are freed with the request.
    std::uint32_t WaitForResult(FileData* result, std::uint32_t timeoutMs = 0);
    /// The same without waiting.
    std::uint32_t PollResult(FileData* result);
    bool IsValid();
    /// The completed request's data, still owned by the request (valid while it is held).
    void* GetData() const;
    std::uint64_t GetDataSize() const;
    std::uint64_t GetDataCapacity() const;
    /// Lets the request go; with cancel it is stopped when it has not started yet.
    void Release(bool cancel);

private:
    FileIOClass::Request* Req = nullptr;
};

}  // namespace VLib
