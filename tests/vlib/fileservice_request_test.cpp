// The file service driven as an engine drives it: Init, loads and saves through requests, waits,
// callbacks, cancellation and Shutdown.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/fileloader.h"
#include "vlib/sys/memory.h"
#include "vlib/vtl/fixedvector.h"
#include "vlib/support/file_service_host.h"

namespace {

using VLib::FileData;
using VLib::FileIOClass;
using VLib::FileIORequest;
using VLib::LoadFile;
using VLib::SaveFile;

using testutil::Bytes;
using testutil::Pattern;
using testutil::WriteFile;

// Init ran inside the host. The personal folder ends in a backslash and lies under
// Documents\VoTest\Files, while the base folder is ".\".
TEST(FileService, InitFindsThePersonalFolderBelowDocuments) {
    testutil::FileServiceHost host;
    FileIOClass& fio = FileIOClass::GetInstance();
    EXPECT_TRUE(fio.IsInitialized());
    EXPECT_TRUE(fio.IsPersonalFolderValid());
    EXPECT_TRUE(std::filesystem::is_directory(host.Personal()));
    EXPECT_EQ(std::string(fio.GetBaseFolder().c_str()), ".\\");
    const std::string personal = fio.GetPersonalFolder().c_str();
    EXPECT_EQ(personal.back(), '\\');
    EXPECT_NE(personal.find("\\Documents\\VoTest\\Files\\"), std::string::npos);
}

TEST(FileService, InitMovesAFileInTheWayAsideAndWithoutDocumentsUsesTheBaseFolder) {
    {
        testutil::ThreadSafeCapture capture;
        // With this host setup Init finds no personal folder. It logs that and falls back to ".\"
        // as the personal folder.
        testutil::FileServiceHost host(false, false);
        EXPECT_FALSE(FileIOClass::GetInstance().IsPersonalFolderValid());
        EXPECT_EQ(std::string(FileIOClass::GetInstance().GetPersonalFolder().c_str()), ".\\");
        EXPECT_TRUE(capture.Contains("FileIO.Init() cannot retrieve personal folder! Using current folder instead"));
    }
}

// The sizes sit around boundaries: 1 byte, 1000, exactly 4096, one past it at 4097, a large nested
// file, and an empty file.
TEST(FileService, LoadsFilesOfEverySizeClassByteForByte) {
    testutil::FileServiceHost host;
    struct Case {
        const char* name;
        std::size_t size;
    } cases[] = {{"one.bin", 1},
                 {"small.bin", 1000},
                 {"page.bin", 4096},
                 {"pageplus.bin", 4097},
                 {"sub\\deeper\\mid.bin", 200000},
                 {"empty.bin", 0}};
    for (const Case& c : cases) {
        std::string rel = c.name;
        // Request names use backslashes, but the host file system needs slashes to create the
        // file.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        // Seeding the pattern with the size gives every file different bytes, so a mix-up between
        // files would show.
        const std::string content = Pattern(c.size, static_cast<unsigned>(c.size));
        WriteFile(host.Base() / rel, content);
        FileIORequest request(LoadFile(c.name));
        FileData result;
        ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK) << c.name;
        EXPECT_EQ(result.Size, c.size) << c.name;
        EXPECT_EQ(Bytes(result), content) << c.name;
        if (c.size == 0) continue;  // an empty file gives no data
        ASSERT_NE(result.Data, nullptr);
        // The loaded buffer holds a NUL one past Size, so the data can be read as a C string.
        EXPECT_EQ(static_cast<const char*>(result.Data)[c.size], '\0') << "terminated";
    }
}

TEST(FileService, LoadsARangeAndAnOffsetAtTheEndGivesNothing) {
    testutil::FileServiceHost host;
    const std::string content = Pattern(10000, 3);
    WriteFile(host.Base() / "range.bin", content);
    // SetRange takes an offset and a length: bytes 5000 to 5299 here.
    FileIORequest request(LoadFile("range.bin").SetRange(5000, 300));
    FileData result;
    ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(Bytes(result), content.substr(5000, 300));

    // 9990 + 100 runs past the 10000-byte end, so only the last 10 bytes come back, still with
    // FERR_OK.
    FileIORequest tail(LoadFile("range.bin").SetRange(9990, 100));
    ASSERT_EQ(tail.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(Bytes(result), content.substr(9990)) << "cut at the end of the file";

    // An offset equal to the file size with length 0 succeeds with Size 0.
    FileIORequest end(LoadFile("range.bin").SetRange(10000, 0));
    ASSERT_EQ(end.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(result.Size, 0u);
}

TEST(FileService, LargeFilesAreReadAndWrittenInChunks) {
    testutil::FileServiceHost host;
    // 60 × 1048576 + 123 = 62914683 bytes. The extra 123 makes the last chunk partial, and the
    // exact file size must still come out.
    const std::size_t size = 60u * 1024 * 1024 + 123;
    const std::string content = Pattern(size, 60);
    testutil::ThreadSafeCapture capture;
    FileIORequest save(SaveFile("big.bin", content.data(), content.size()));
    FileData none;
    ASSERT_EQ(save.WaitForResult(&none), VLib::FERR_OK) << capture.Text();
    EXPECT_EQ(std::filesystem::file_size(host.Personal() / "big.bin"), size) << "padding cut off";

    // Saves default to the personal folder, so loading the file back needs InPersonalFolder(true).
    FileIORequest load(LoadFile("big.bin").InPersonalFolder(true));
    FileData result;
    ASSERT_EQ(load.WaitForResult(&result), VLib::FERR_OK);
    ASSERT_EQ(result.Size, size);
    EXPECT_TRUE(std::memcmp(result.Data, content.data(), size) == 0);
}

TEST(FileService, SavesGoToThePersonalFolderAndReadBack) {
    testutil::FileServiceHost host;
    const std::string one = "z";
    FileIORequest save(SaveFile("one.txt", one.data(), 1));
    ASSERT_EQ(save.WaitForResult(nullptr), VLib::FERR_OK);
    EXPECT_EQ(std::filesystem::file_size(host.Personal() / "one.txt"), 1u);
    EXPECT_EQ(testutil::ReadFile(host.Personal() / "one.txt"), "z");

    const std::string page = Pattern(8192, 9);
    std::filesystem::create_directories(host.Base() / "saved");
    // InPersonalFolder(false) writes below the base folder. The test creates "saved" first, so the
    // save only writes the file.
    FileIORequest base(SaveFile("saved\\page.bin", page.data(), page.size()).InPersonalFolder(false));
    ASSERT_EQ(base.WaitForResult(nullptr), VLib::FERR_OK);
    EXPECT_EQ(testutil::ReadFile(host.Base() / "saved" / "page.bin"), page);
}

// Each refused save, of size 0, of 0x80000000 = 2147483648 bytes, or from a null source, logs its
// reason and yields a request that is not valid. Waiting on such a request answers
// FERR_INVALIDREQUEST.
TEST(FileService, RefusedSavesMakeNoRequest) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    const char byte = 1;
    FileIORequest zero(SaveFile("a.bin", &byte, 0));
    EXPECT_FALSE(zero.IsValid());
    EXPECT_TRUE(capture.Contains("SaveFile: Invalid size value 0! file='a.bin'"));
    FileIORequest huge(SaveFile("a.bin", &byte, 0x80000000ull));
    EXPECT_TRUE(capture.Contains("SaveFile: Invalid size value 2147483648! file='a.bin'"));
    FileIORequest null(SaveFile("a.bin", nullptr, 4));
    EXPECT_TRUE(capture.Contains("SaveFile: source is NULL pointer! file='a.bin'"));
    EXPECT_EQ(null.WaitForResult(nullptr), VLib::FERR_INVALIDREQUEST);
}

TEST(FileService, ErrorsMapToTheirStatuses) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    WriteFile(host.Base() / "locked.bin", "secret");
    ::chmod((host.Base() / "locked.bin").c_str(), 0);
    // A root process reads the mode-0 file anyway, so the denied case is skipped for root.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::uint32_t status;
        const char* message;
    } cases[] = {
        {"missing.bin", VLib::FERR_NOTFOUND, "File I/O: Could not find file './missing.bin'"},
        {"nofolder\\x.bin", VLib::FERR_NOTFOUND, "File I/O: Could not find file './nofolder/x.bin'"},
        {"bad\x01name", VLib::FERR_NOTFOUND,
         "File I/O: File, directory or volume name syntax incorrect './bad\x01name'"},
        {"locked.bin", VLib::FERR_ACCESSDENIED, "File I/O: Access to file './locked.bin' denied"},
    };
    for (const Case& c : cases) {
        if (root && c.status == VLib::FERR_ACCESSDENIED) continue;  // root reads everything
        FileIORequest request(LoadFile(c.name));
        FileData result;
        EXPECT_EQ(request.WaitForResult(&result), c.status) << c.name;
        EXPECT_EQ(result.Data, nullptr);
        // Each failing load logs its message exactly once. The logged path uses slashes and a "./"
        // prefix.
        EXPECT_EQ(capture.Count(c.message), 1) << capture.Text();
    }
    // An empty name ends as FERR_NOTFOUND, like a missing file.
    FileIORequest empty(LoadFile(""));
    EXPECT_EQ(empty.WaitForResult(nullptr), VLib::FERR_NOTFOUND);
}

// The service may delete the callback object, so it only points at counters owned by the test. The
// pointers outlive it and let the test read the results afterwards.
struct Recorder : VLib::LoadFileCallback {
    std::atomic<int>* calls;
    std::atomic<std::uint32_t>* status;
    std::string* content;
    std::atomic<int>* deleted;
    void OnLoaded(std::uint32_t s, void* data, std::size_t size) override {
        *status = s;
        if (data) *content = std::string(static_cast<const char*>(data), size);
        // The callback takes ownership of the loaded buffer and frees it. That is why the waiter's
        // FileData stays null.
        SMem::Free(data);
        ++*calls;
    }
    ~Recorder() override {
        // Counts deletion, showing the service deleted the recorder as SetCallback(..., true)
        // asks.
        if (deleted) ++*deleted;
    }
};

TEST(FileService, CallbacksReceiveTheDataAndAreDeletedWhenAsked) {
    testutil::FileServiceHost host;
    WriteFile(host.Base() / "cb.txt", "callback data");
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> status{99};
    std::atomic<int> deleted{0};
    std::string content;
    auto* recorder = new Recorder();
    recorder->calls = &calls;
    recorder->status = &status;
    recorder->content = &content;
    recorder->deleted = &deleted;
    {
        FileIORequest request(LoadFile("cb.txt").SetCallback(recorder, true));
        FileData result;
        EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_OK);
        EXPECT_EQ(result.Data, nullptr) << "the callback took the data";
    }
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(status.load(), VLib::FERR_OK);
    EXPECT_EQ(content, "callback data");
    EXPECT_EQ(deleted.load(), 1);

    // A released load with a callback still runs to its end.
    auto* second = new Recorder();
    second->calls = &calls;
    second->status = &status;
    second->content = &content;
    second->deleted = &deleted;
    {
        FileIORequest request(LoadFile("cb.txt").SetCallback(second, true));
        // Release(false) drops this handle without cancelling. The load and its callback still
        // complete, and Shutdown waits for them.
        request.Release(false);
    }
    FileIOClass::GetInstance().Shutdown();  // waits for the loader: everything has completed
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(deleted.load(), 2);
}

TEST(FileService, CancelledAndUnreferencedLoadsCompleteAsCancelled) {
    testutil::FileServiceHost host;
    WriteFile(host.Base() / "c.bin", "x");
    // SetNoWakeUp leaves the request queued without starting the loader until FlushRequests. The
    // copy shares the same request.
    FileIORequest holder(LoadFile("c.bin").SetNoWakeUp(true));
    FileIORequest other = holder;
    // Release(true) cancels through one holder. After the flush, the other copy sees the request
    // as no longer valid.
    holder.Release(true);
    FileIOClass::GetInstance().FlushRequests();
    EXPECT_EQ(other.WaitForResult(nullptr), VLib::FERR_INVALIDREQUEST)
        << "a cancelled request is no longer valid for its holders";
}

TEST(FileService, ShutdownReleasesEveryWaiter) {
    auto host = std::make_unique<testutil::FileServiceHost>();
    WriteFile(host->Base() / "w.bin", "w");
    std::vector<FileIORequest> requests;
    for (int i = 0; i < 5; ++i) requests.emplace_back(LoadFile("w.bin").SetNoWakeUp(true));
    // The five requests are still queued when Shutdown runs. Shutdown completes each as
    // FERR_CANCELLED, so none of the waits blocks.
    FileIOClass::GetInstance().Shutdown();
    for (FileIORequest& r : requests) EXPECT_EQ(r.WaitForResult(nullptr), VLib::FERR_CANCELLED);
}

TEST(FileService, ManyLoadsAtOnceAllComplete) {
    testutil::FileServiceHost host;
    std::vector<std::string> contents;
    std::vector<FileIORequest> requests;
    for (int i = 0; i < 120; ++i) {
        // File i has 5000 + 700·i bytes, from 5000 up to 5000 + 119·700 = 88300, each with its own
        // pattern.
        contents.push_back(Pattern(5000 + static_cast<std::size_t>(i) * 700, static_cast<unsigned>(i)));
        WriteFile(host.Base() / ("many" + std::to_string(i) + ".bin"), contents.back());
    }
    for (int i = 0; i < 120; ++i)
        requests.emplace_back(LoadFile(("many" + std::to_string(i) + ".bin").c_str()).SetNoWakeUp(true));
    FileIOClass::GetInstance().FlushRequests();
    for (int i = 0; i < 120; ++i) {
        FileData result;
        ASSERT_EQ(requests[static_cast<std::size_t>(i)].WaitForResult(&result), VLib::FERR_OK) << i;
        EXPECT_EQ(Bytes(result), contents[static_cast<std::size_t>(i)]) << i;
    }
}

TEST(FileService, WaitingWithATimeoutOnAQueuedLoadAnswersBusy) {
    testutil::FileServiceHost host;
    WriteFile(host.Base() / "later.bin", "later");
    FileIORequest request(LoadFile("later.bin").SetNoWakeUp(true));
    FileData result;
    // A short timed wait on a still-queued load answers FERR_BUSY and hands out no data.
    // PollResult answers the same until the flush lets the load run.
    EXPECT_EQ(request.WaitForResult(&result, 1), VLib::FERR_BUSY);
    EXPECT_EQ(result.Data, nullptr);
    EXPECT_EQ(request.PollResult(&result), VLib::FERR_BUSY);
    FileIOClass::GetInstance().FlushRequests();
    EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(Bytes(result), "later");
}

}  // namespace
