#include "vlib/fileio.h"

#include <new>
#include <thread>

#include "platform/AsyncFile.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "vlib/cataloglist.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/fileinfo.h"
#include "vlib/fileloader.h"
#include "vlib/pathutils.h"
#include "vlib/shownname.h"
#include "vlib/singleton.h"
#include "vlib/sys/memory.h"

namespace VLib {
namespace {
// The error and debug modules sit below the file service and reach files only through these
// hooks, installed together with the instance.
int AnswerBetaInstall() {
    if (!FileIOClass::GetInstance().IsInitialized()) return -1;
    const FileInfo beta("beta.dat", false, false);
    return beta.Exists() ? 1 : 0;
}

std::FILE* OpenPersonalFile(const String& name) {
    return FileIOClass::GetInstance().OpenWriteFile(name, false, false, true, 0);
}
}  // namespace

FileIOClass& FileIOClass::GetInstance() {
    // Never destroyed: requests and listeners may still ask for it while statics go away.
    static FileIOClass* instance = [] {
        void* block = SMem::Allocate(sizeof(FileIOClass), SMem::File_IO, "FileIOClass", 1, 16);
        FileIOClass* created = new (block) FileIOClass();
        SetBetaInstallQuery(&AnswerBetaInstall);
        Debug::SetPersonalFileOpener(&OpenPersonalFile);
        return created;
    }();
    return *instance;
}

namespace {
// Every unit that uses the service takes the instance during static initialisation.
[[maybe_unused]] FileIOClass& g_fileIO = FileIOClass::GetInstance();

// Makes one folder of the personal path: a file in its place is moved aside to ".bak".
void EnsureFolder(const String& path) {
    const std::string_view view(path.data(), path.size());
    const std::uint32_t attributes = plat::GetFileAttributes(view);
    if (attributes == plat::kInvalidFileAttributes) {
        plat::CreateDirectory(view);
    } else if ((attributes & plat::kFileAttributeDirectory) == 0) {
        const String aside = path + ".bak";
        plat::MoveFile(view, std::string_view(aside.data(), aside.size()), 0);
        plat::CreateDirectory(view);
    }
}
}  // namespace

void FileIOClass::Init(const String& sub1, const String& sub2, bool preferLooseFiles, bool signatureOption,
                       FileIOObserver* observer, unsigned level) {
    if (Initialized) return;
    Debug::Print(Debug::CH_FileIO, "File I/O: Init() started");
    PersonalSubFolder1 = sub1;
    Observer = observer;
    SignatureOption = signatureOption;
    PreferLooseFiles = preferLooseFiles;
    PersonalSubFolder2 = sub2;
    BaseFolder = ".\\";
    PersonalFolderValid = false;
    // The base folder is the current folder of now: listings cached for an earlier one go.
    plat::ClearPathCache();

    std::string documents;
    if (!plat::GetDocumentsFolder(documents)) {
        Debug::Error("FileIO.Init() cannot retrieve personal folder! Using current folder instead");
        VLIB_ASSERT(false, "unreachable section");
        PersonalFolder = BaseFolder;
    } else {
        String path(documents.data(), documents.size());
        const String level_text = SPrintf("%u", level);
        const String* parts[] = {&sub1, &sub2, level != 0 ? &level_text : nullptr};
        for (const String* part : parts) {
            if (part == nullptr) continue;
            path += '\\';
            path += *part;
            EnsureFolder(path);
        }
        if (plat::IsDirectory(std::string_view(path.data(), path.size()))) {
            PersonalFolder = path + "\\";
            PersonalFolderValid = true;
        } else {
            Debug::Error("FileIO.Init() cannot create personal folder! Using current folder instead");
            PersonalFolder = BaseFolder;
        }
    }
    FileLoader.store(new (SMem::File_IO) Loader());
    Initialized = true;
}

void FileIOClass::Shutdown() {
    if (!Initialized) return;
    Debug::Print(Debug::CH_FileIO, "File I/O: Shutdown()");
    ShutdownCount.fetch_add(1);
    Loader* loader = FileLoader.load();
    // First the loader stops taking requests (later ones complete at once), then it is forgotten,
    // and freed once no thread is still handing it one.
    loader->Stop();
    FileLoader.store(nullptr);
    while (LoaderUsers.load() != 0) std::this_thread::yield();
    delete loader;
    Initialized = false;
    ShutdownCount.fetch_add(1);
}

void FileIOClass::AddRequest(Request* request) {
    LoaderUsers.fetch_add(1);
    if (Loader* loader = FileLoader.load()) {
        loader->AddRequest(request);
    } else {
        // The request was made while the service ran: a Shutdown has begun since (else the loader
        // would be there), and the request ends as those still queued do.
        const std::uint32_t madeUnder = request->ShutdownCountAtStart;
        VLIB_ASSERT((madeUnder & 1u) != 0 || ShutdownCount.load() != madeUnder,
                    "Trying to add a file request w/o the file loader having been instantiated. [ Zarn ]");
        request->CompleteUntaken(FERR_CANCELLED);
    }
    LoaderUsers.fetch_sub(1);
}

const char* FileIOClass::GetTransferMethod() const {
    Loader* loader = FileLoader.load();
    return loader ? loader->GetTransferMethod() : "";
}

bool FileIOClass::HasCatalogList() const { return Singleton<CatalogList>::Exists(); }

void FileIOClass::FlushRequests() {
    LoaderUsers.fetch_add(1);
    Loader* loader = FileLoader.load();
    VLIB_ASSERT(loader, "FileLoader");
    if (loader) loader->FlushRequests();
    LoaderUsers.fetch_sub(1);
}

void FileIOClass::NotifyObserver(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
    if (Observer) Observer->Notify(a, b, c);
}

String GetRelativeCanonicalPathName(const String& name, bool keepCase) {
    if (name.find(':') != String::npos) return "INVALID.FILENAME";
    String text;
    text.reserve(name.size());
    for (char c : name) {
        if (c == '/') c = '\\';
        if (!keepCase) c = ToLowerAscii(c);
        // A run of separators becomes one.
        if (c == '\\' && !text.empty() && text.back() == '\\') continue;
        text += c;
    }
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] == '\\') ++lead;
    text.erase(0, lead);
    for (;;) {
        const std::size_t up = text.find("\\..\\", 1);
        if (up == String::npos) break;
        const std::size_t before = text.rfind('\\', up - 1);
        if (before == String::npos) {
            text.erase(0, up + 4);
        } else {
            text.erase(before + 1, up + 4 - (before + 1));
        }
    }
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "\\..") == 0) {
        if (text.size() >= 4) {
            const std::size_t cut = text.rfind('\\', text.size() - 4);
            text = cut == String::npos ? String() : text.substr(0, cut);
        } else {
            text.clear();
        }
    }
    while (text.compare(0, 3, "..\\") == 0 || text == "..") {
        Debug::Error("GetRelativeCanonicalPathName() Illegal '..' in %s", ShownName(text).c_str());
        text.erase(0, text == ".." ? 2 : 3);
    }
    return text;
}

String FileIOClass::GetCanonicalPathName(const String& name, bool personal) const {
    VLIB_ASSERT(Initialized, "Invalid call to FileIO method w/o FileIO system having been initialized. [ Zarn ]");
    return (personal ? PersonalFolder : BaseFolder) + GetRelativeCanonicalPathName(name, personal);
}

String FileIOClass::RevertCanonicalPathName(const String& path, bool personal) const {
    VLIB_ASSERT(Initialized, "Invalid call to FileIO method w/o FileIO system having been initialized. [ Hest ]");
    const String& folder = personal ? PersonalFolder : BaseFolder;
    if (path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
    Debug::Error(
        "FileIOClass::RevertCanonicalPathName() - Specified path '%s' is not properly "
        "canonicalized. Fall back to return the canonicalpath.",
        ShownName(path).c_str());
    return path;
}

}  // namespace VLib
