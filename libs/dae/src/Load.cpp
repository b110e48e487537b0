/*
 * Loads a document from a file or from a memory buffer; both hand the bytes to detail::Reader,
 * named by the path or the given name, and give null when the file cannot be read or the reader
 * refuses the bytes.
 */
#include <cstdint>
#include <vector>

#include "Reader.h"
#include "Report.h"
#include "dae/Document.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace dae {

std::unique_ptr<Document> LoadDocument(std::string_view path) {
    std::vector<uint8_t> bytes;
    if (!plat::ReadFile(path, bytes)) {
        detail::ReportError("[dae::LoadDocument] %s: cannot be read (error %u)\n", plat::ShownPath(path).c_str(),
                            plat::GetLastError());
        return nullptr;
    }
    return detail::Reader(std::string(path)).Load(bytes.data(), bytes.size());
}

std::unique_ptr<Document> LoadDocumentFromMemory(const void* data, size_t size, std::string_view name) {
    if (!data && size) {
        return nullptr;
    }
    // A null buffer of size zero still gives Load a valid pointer to read from.
    static const char kEmpty = 0;
    return detail::Reader(std::string(name)).Load(data ? data : &kEmpty, size);
}

}  // namespace dae
