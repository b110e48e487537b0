// The file service as a game uses it for hours: the profiler's records of many loads of one file
// (several in flight at once), errors the system reports that the service cannot foresee (a
// read-only file system, a failing read), ranges and cut-off heads of packed files, packed files
// larger than the service takes, a process short of descriptors, saves that must survive a crash
// right after them (and say so when their folder cannot be flushed), and many short loads whose
// hand-overs to the loader are interrupted at every step.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DurableTrace.h"
#include "platform/FileQueue.h"
#include "platform/FileSystem.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/fileprofiler.h"
#include "vlib/timer.h"
#include "vlib/support/descriptor_limit.h"
#include "vlib/support/file_service_host.h"
#include "vlib/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using VLib::FileData;
using VLib::FileIOClass;
using VLib::FileIORequest;
using VLib::LoadFile;
using VLib::SaveFile;

using testutil::Bytes;
using testutil::DescriptorLimit;
using testutil::Pattern;
using testutil::WriteFile;

// A gzip file of text as gzip itself writes it.
std::string Gzipped(const std::string& text) {
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, text.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The numbers of a report's rows for one name: open, close, reads, read and decompression times.
std::vector<std::vector<double>> RowsOf(const VLib::String& report, const std::string& name) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(std::string(report.data(), report.size()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name) != 0) continue;
        std::istringstream numbers(line);
        std::vector<double> row(5);
        for (double& value : row) numbers >> value;
        rows.push_back(row);
    }
    return rows;
}

// ---- The file profiler ---------------------------------------------------------------------------

// Loads of one packed file in flight at once each time their own steps in a record of their own:
// as many rows as loads, each with its decompression timed, and no assertion.
TEST(FileServiceLongRun, LoadsOfOnePackedFileInFlightTogetherEachHaveTheirOwnRecord) {
    ASSERT_TRUE(VLib::S_InitTimer(VLib::GetGlobalTimer()));
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    const std::string text = Pattern(3000, 1) + std::string(20000, 'z');
    WriteFile(host.Base() / "same.gz", Gzipped(text));
    VLib::FileProfiler& profiler = VLib::FileProfiler::Get();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        profiler.Clear();
        constexpr unsigned kLoads = 12;
        std::vector<FileIORequest> requests;
        for (unsigned i = 0; i < kLoads; ++i) requests.emplace_back(LoadFile("same.gz").SetNoWakeUp(true));
        FileIOClass::GetInstance().FlushRequests();
        for (FileIORequest& request : requests) {
            FileData result;
            ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK);
            EXPECT_EQ(Bytes(result), text);
        }
        EXPECT_FALSE(capture.Contains("Failed to locate the requested file record")) << capture.Text();
        EXPECT_FALSE(capture.Contains("unreachable section")) << capture.Text();
        // Every request's record is finished by the time its waiter is released... but for its last
        // hooks, which run right after: the report is read once all are in.
        ASSERT_TRUE(testutil::WaitUntil([&] { return RowsOf(profiler.GenerateReport(0, false), "same.gz").size() == kLoads; }))
            << profiler.GenerateReport(0, false).c_str();
        EXPECT_EQ(profiler.RecordCount(), kLoads);
        for (const std::vector<double>& row : RowsOf(profiler.GenerateReport(0, false), "same.gz")) {
            EXPECT_EQ(row[2], 1.0) << "one read each";
            EXPECT_GT(row[4], 0.0) << "its own decompression timed";
        }
        const auto averaged = RowsOf(profiler.GenerateReport(0, true), "same.gz");
        ASSERT_EQ(averaged.size(), 1u);
        EXPECT_EQ(averaged[0][2], static_cast<double>(kLoads)) << "the reads summed";
    }
    profiler.Clear();
}

// Records stay, one per request, until Clear; a Clear while loads are in flight forgets them too,
// and the loads go on without a record to time or an assertion.
TEST(FileServiceLongRun, RecordsStayUntilClearWhichMayComeWhileLoadsRun) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    WriteFile(host.Base() / "a.gz", Gzipped(Pattern(5000, 2)));
    WriteFile(host.Base() / "b.bin", Pattern(7000, 3));
    VLib::FileProfiler& profiler = VLib::FileProfiler::Get();
    profiler.Clear();
    for (unsigned i = 0; i < 30; ++i) {
        FileIORequest request{LoadFile(i % 2 ? "a.gz" : "b.bin")};
        ASSERT_EQ(request.WaitForResult(nullptr), VLib::FERR_OK);
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return profiler.RecordCount() == 30; })) << profiler.RecordCount();
    for (int round = 0; round < 20; ++round) {
        std::vector<FileIORequest> requests;
        for (unsigned i = 0; i < 20; ++i) requests.emplace_back(LoadFile(i % 2 ? "a.gz" : "b.bin"));
        profiler.Clear();
        for (FileIORequest& request : requests) EXPECT_EQ(request.WaitForResult(nullptr), VLib::FERR_OK);
    }
    profiler.GenerateReport(0, true);
    // At most one record for each request of the last round, and for each of the round before
    // whose last steps came after the Clear.
    EXPECT_LE(profiler.RecordCount(), 40u) << "only records made after the last Clear";
    profiler.Clear();
    EXPECT_EQ(profiler.RecordCount(), 0u);
    EXPECT_FALSE(capture.Contains("unreachable section")) << capture.Text();
}

// ---- Errors the system reports ---------------------------------------------------------------------

// A read the system fails (a process's own memory read at address 0 gives an I/O error) ends as a
// failed read with the system's text, not as a fault of the service.
TEST(FileServiceLongRun, AFailingReadIsAReadFailureWithTheSystemsText) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    fs::create_symlink("/proc/self/mem", host.Base() / "mem");
    FileIORequest request{LoadFile("mem")};
    FileData result;
    EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_FAILED);
    EXPECT_EQ(result.Data, nullptr);
    EXPECT_TRUE(capture.Contains("File I/O: Could not read file './mem', error 31 [Input/output error]"))
        << capture.Text();
    EXPECT_FALSE(capture.Contains("unreachable section")) << capture.Text();
    EXPECT_FALSE(capture.Contains("unhandled")) << capture.Text();
}

// Makes this process's own copy of the mount table, where a read-only mount stays its own.
bool OwnMounts() {
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Mounts a folder on itself, read-only.
bool MakeReadOnly(const char* folder) {
    return mount(folder, folder, nullptr, MS_BIND, nullptr) == 0 &&
        mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Whether this system gives a process a mount table of its own (tried in a child that ends at once).
bool ReadOnlyMountsAvailable() {
    char folder[] = "/tmp/vo_romountXXXXXX";
    if (!mkdtemp(folder)) return false;
    const pid_t child = fork();
    if (child == 0) _exit(OwnMounts() && MakeReadOnly(folder) && access(folder, W_OK) != 0 ? 0 : 1);
    int status = 0;
    const bool ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    rmdir(folder);
    return ok;
}

// A save to a read-only file system is refused as access denied, with the system's text, and the
// file it would have replaced keeps its bytes. Run in a child with a mount table of its own.
TEST(FileServiceLongRunDeathTest, ASaveOnAReadOnlyFileSystemIsDeniedAndKeepsTheOldFile) {
    if (!ReadOnlyMountsAvailable()) GTEST_SKIP() << "no mount table of its own for a process here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!OwnMounts()) std::_Exit(10);
            auto host = std::make_unique<testutil::FileServiceHost>();
            testutil::ThreadSafeCapture capture;
            const fs::path folder = host->Base() / "ro";
            WriteFile(folder / "keep.bin", "the old bytes");
            if (!MakeReadOnly(folder.c_str())) std::_Exit(11);
            const std::string bytes = Pattern(10000, 4);
            FileIORequest save{SaveFile("ro/keep.bin", bytes.data(), bytes.size()).InPersonalFolder(false)};
            const std::uint32_t status = save.WaitForResult(nullptr);
            if (status != VLib::FERR_ACCESSDENIED) std::_Exit(20 + static_cast<int>(status));
            if (!capture.Contains("File I/O: Access to file './ro/keep.bin' denied [Read-only file system]"))
                std::_Exit(2);
            if (capture.Contains("unreachable section")) std::_Exit(3);
            if (testutil::ReadFile(folder / "keep.bin") != "the old bytes") std::_Exit(4);
            host.reset();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Packed files ------------------------------------------------------------------------------------

// Text of four letters: it shrinks to about a quarter.
std::string Letters(std::size_t size) {
    std::string text = Pattern(size, 5);
    for (char& c : text) c = "acgt"[static_cast<unsigned char>(c) & 3];
    return text;
}

// A range of a packed file is its bytes as the file holds them, whether its data shrink or not.
TEST(FileServiceLongRun, ARangeOfAPackedFileIsTheFilesBytes) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"compressible.gz", Letters(60000)},
        {"incompressible.gz", Pattern(60000, 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = Gzipped(row.text);
        ASSERT_GT(file.size(), 1200u);
        WriteFile(host.Base() / row.name, file);
        struct Range {
            std::int64_t offset;
            std::uint64_t size;
        } ranges[] = {{0, 1000}, {10, 500}, {0, file.size()}};
        for (const Range& range : ranges) {
            SCOPED_TRACE(std::to_string(range.offset) + "+" + std::to_string(range.size));
            FileIORequest request{LoadFile(row.name).SetRange(range.offset, range.size)};
            FileData result;
            ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK) << capture.Text();
            EXPECT_TRUE(Bytes(result) == file.substr(static_cast<std::size_t>(range.offset), range.size));
        }
        FileIORequest whole{LoadFile(row.name)};
        FileData result;
        ASSERT_EQ(whole.WaitForResult(&result), VLib::FERR_OK);
        EXPECT_TRUE(Bytes(result) == row.text) << "without a range it is inflated";
    }
    EXPECT_FALSE(capture.Contains("Failed to decompress")) << capture.Text();
}

// A packed file that holds the gzip magic and too little after it for a header is damaged: it
// fails with its line, and hands nothing out. A lone first magic byte is no gzip stream.
TEST(FileServiceLongRun, APackedFileCutInsideItsHeaderIsDamaged) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    const std::string header = Gzipped("x").substr(0, 10);
    for (const std::size_t length : {2u, 3u, 4u, 9u}) {
        SCOPED_TRACE(length);
        capture.Reset();
        WriteFile(host.Base() / "cut.gz", header.substr(0, length));
        FileIORequest request{LoadFile("cut.gz")};
        FileData result;
        EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_DECOMPRESS);
        EXPECT_EQ(result.Data, nullptr);
        EXPECT_EQ(capture.Count("File I/O: Failed to decompress file './cut.gz'"), 1) << capture.Text();
    }
    WriteFile(host.Base() / "one.gz", "\x1f");
    FileIORequest one{LoadFile("one.gz")};
    FileData result;
    ASSERT_EQ(one.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(Bytes(result), "\x1f");
}

// A gzip file of count MiB of zeros, written without holding them: one mebibyte's deflate blocks
// (flushed to a byte boundary, so they stand alone) repeated, then the last block and the trailer.
std::string ZerosGzipped(unsigned mebibytes) {
    const std::string zeros(1u << 20, '\0');
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&s, zeros.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    s.avail_in = static_cast<uInt>(zeros.size());
    s.next_out = reinterpret_cast<Bytef*>(block.data());
    s.avail_out = static_cast<uInt>(block.size());
    deflate(&s, Z_FULL_FLUSH);
    block.resize(s.total_out);
    char last[16];
    s.next_out = reinterpret_cast<Bytef*>(last);
    s.avail_out = sizeof last;
    deflate(&s, Z_FINISH);
    const std::size_t lastSize = sizeof last - s.avail_out;
    deflateEnd(&s);
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    uLong crc = crc32(0, nullptr, 0);
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    for (unsigned i = 0; i < mebibytes; ++i) {
        out += block;
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(zeros.size()));
    }
    out.append(last, lastSize);
    const std::uint32_t size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(mebibytes) << 20);
    for (std::uint32_t v : {static_cast<std::uint32_t>(crc), size})
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// A packed file that inflates to more than the service takes fails with a line that says so and
// names the limit.
TEST(FileServiceLongRun, APackedFileOverTheSizeLimitSaysWhichLimit) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    WriteFile(host.Base() / "huge.gz", ZerosGzipped(1025));
    FileIORequest request{LoadFile("huge.gz")};
    FileData result;
    EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_DECOMPRESS);
    EXPECT_EQ(result.Data, nullptr);
    EXPECT_TRUE(capture.Contains("File I/O: Failed to decompress file './huge.gz': it is larger than the limit of "
                                 "1073741824 bytes (1 GiB) uncompressed"))
        << capture.Text();
    // Just under the limit it loads.
    WriteFile(host.Base() / "large.gz", ZerosGzipped(8));
    FileIORequest fits{LoadFile("large.gz")};
    ASSERT_EQ(fits.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(result.Size, 8u << 20);
}

// ---- Descriptors -------------------------------------------------------------------------------------

// With 8 descriptors for the whole process (or 16, lowered while the service runs), loads and
// saves queued far beyond them all end with their bytes: an open or a save refused for lack of a
// descriptor waits for one of the service's own files to close. Run several times: the refusals
// fall differently each time. The first row keeps the process's own limit: the sanitizers' type
// checks open a pipe the first time they meet a class, and a report that they could not would
// come from the test, not the service; the later rows find those classes checked already.
TEST(FileServiceLongRun, LoadsAndSavesAllSucceedWithEightDescriptors) {
    struct Row {
        const char* what;
        std::size_t limit;  // 0: the process's own limit
        bool lowerFirst;
    } rows[] = {
        {"the process's own limit", 0, true},
        {"ulimit -n 8 before the service starts", 8, true},
        {"lowered to 16 while it runs", 16, false},
    };
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 4; ++i) contents.push_back(Pattern(200 * 1024 + i * 4096, 30 + i));
    constexpr unsigned kLoads = 200;
    constexpr unsigned kSaves = 25;
    std::vector<std::string> saved;
    for (unsigned i = 0; i < kSaves; ++i) saved.push_back(Pattern(5000 + 97 * i, 60 + i));
    for (const Row& row : rows) {
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(std::string(row.what) + ", run " + std::to_string(run));
            testutil::ThreadSafeCapture capture;
            DescriptorLimit limit;
            // Room for the ring's own descriptors and the test's writing of its files: in the
            // sanitizer build more are open already, and its checks need one to spare.
            if (row.limit != 0 && row.lowerFirst) {
                ASSERT_TRUE(limit.Set(row.limit, 4));
            }
            testutil::FileServiceHost host;
            for (unsigned i = 0; i < 4; ++i) WriteFile(host.Base() / ("f" + std::to_string(i) + ".bin"), contents[i]);
            if (row.limit != 0 && !row.lowerFirst) {
                ASSERT_TRUE(limit.Set(row.limit, 2));
            }
            std::vector<FileIORequest> loads;
            std::vector<FileIORequest> saves;
            for (unsigned i = 0; i < kLoads; ++i) {
                loads.emplace_back(LoadFile(("f" + std::to_string(i % 4) + ".bin").c_str()).SetNoWakeUp(true));
                if (i % (kLoads / kSaves) == 0) {
                    const std::string& bytes = saved[saves.size()];
                    const std::string name = "s" + std::to_string(saves.size()) + ".bin";
                    saves.emplace_back(
                        SaveFile(name.c_str(), bytes.data(), bytes.size()).InPersonalFolder(false).SetNoWakeUp(true));
                }
            }
            FileIOClass::GetInstance().FlushRequests();
            unsigned failed = 0;
            for (unsigned i = 0; i < kLoads; ++i) {
                FileData result;
                const std::uint32_t status = loads[i].WaitForResult(&result);
                if (status != VLib::FERR_OK || Bytes(result) != contents[i % 4]) ++failed;
            }
            for (FileIORequest& save : saves) {
                if (save.WaitForResult(nullptr) != VLib::FERR_OK) ++failed;
            }
            limit.Restore();
            EXPECT_EQ(failed, 0u) << capture.Text().substr(0, 3000);
            EXPECT_FALSE(capture.Contains("unreachable section")) << capture.Text().substr(0, 3000);
            EXPECT_FALSE(capture.Contains("too many files open")) << capture.Text().substr(0, 3000);
            for (unsigned i = 0; i < saves.size(); ++i) {
                EXPECT_EQ(testutil::ReadFile(host.Base() / ("s" + std::to_string(i) + ".bin")), saved[i]) << "save " << i;
            }
        }
    }
}

// Only where the service holds no file of its own does an open (or a save's new file) that finds
// no descriptor fail, with the system's text.
TEST(FileServiceLongRun, WithNoDescriptorLeftAndNoneOfItsOwnARequestFailsWithTheSystemsText) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' checks of a virtual call open a pipe: with no descriptor at all they take
    // every object for a damaged one.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    WriteFile(host.Base() / "l.bin", "bytes");
    WriteFile(host.Base() / "target.bin", "old");
    const std::string bytes = "new bytes";
    {
        DescriptorLimit limit;
        ASSERT_TRUE(limit.SetNoneLeft());
        FileIORequest load{LoadFile("l.bin")};
        FileData result;
        EXPECT_EQ(load.WaitForResult(&result), VLib::FERR_FAILED);
        EXPECT_EQ(result.Data, nullptr);
        FileIORequest save{SaveFile("target.bin", bytes.data(), bytes.size()).InPersonalFolder(false)};
        EXPECT_EQ(save.WaitForResult(nullptr), VLib::FERR_FAILED);
    }
    EXPECT_TRUE(capture.Contains(
        "File I/O: Cannot open file './l.bin', the process has too many files open [Too many open files]"))
        << capture.Text();
    EXPECT_TRUE(capture.Contains(
        "File I/O: Cannot open file './target.bin', the process has too many files open [Too many open files]"))
        << capture.Text();
    EXPECT_FALSE(capture.Contains("unreachable section")) << capture.Text();
    EXPECT_EQ(testutil::ReadFile(host.Base() / "target.bin"), "old");
    // With descriptors back, both work.
    FileIORequest load{LoadFile("l.bin")};
    EXPECT_EQ(load.WaitForResult(nullptr), VLib::FERR_OK);
    FileIORequest save{SaveFile("target.bin", bytes.data(), bytes.size()).InPersonalFolder(false)};
    EXPECT_EQ(save.WaitForResult(nullptr), VLib::FERR_OK);
    EXPECT_EQ(testutil::ReadFile(host.Base() / "target.bin"), bytes);
}

// ---- Saves that survive a crash ------------------------------------------------------------------

struct PublishLog {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::string watched;
    std::string targetAtFlush;
};
PublishLog g_publish;

void OnPublish(plat::PublishStep step, const char* target) {
    std::lock_guard<std::mutex> lock(g_publish.mutex);
    if (g_publish.watched.empty() || std::string(target).find(g_publish.watched) == std::string::npos) return;
    switch (step) {
        case plat::PublishStep::DataFlushed:
            g_publish.steps.push_back("data flushed");
            // The target still holds its old bytes: the flush came before the rename.
            g_publish.targetAtFlush = testutil::ReadFile(target);
            break;
        case plat::PublishStep::Renamed:
            g_publish.steps.push_back("renamed");
            break;
        case plat::PublishStep::FolderFlushed:
            g_publish.steps.push_back("folder flushed");
            break;
    }
}

// A save's new file has its data on the disk before it replaces the target, and the folder is
// flushed after: a crash right after the save leaves the old bytes or all of the new ones.
TEST(FileServiceLongRun, ASavesDataAreFlushedBeforeItReplacesItsTarget) {
    testutil::FileServiceHost host;
    plat::SetPublishObserver(OnPublish);
    struct Row {
        const char* name;
        std::size_t size;
    } rows[] = {{"small.bin", 100}, {"large.bin", 3u << 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(host.Personal() / row.name, "old");
        {
            std::lock_guard<std::mutex> lock(g_publish.mutex);
            g_publish.steps.clear();
            g_publish.watched = row.name;
            g_publish.targetAtFlush.clear();
        }
        const std::string bytes = Pattern(row.size, 70);
        FileIORequest save{SaveFile(row.name, bytes.data(), bytes.size())};
        ASSERT_EQ(save.WaitForResult(nullptr), VLib::FERR_OK);
        EXPECT_EQ(testutil::ReadFile(host.Personal() / row.name), bytes);
        std::lock_guard<std::mutex> lock(g_publish.mutex);
        EXPECT_EQ(g_publish.steps, (std::vector<std::string>{"data flushed", "renamed", "folder flushed"}));
        EXPECT_EQ(g_publish.targetAtFlush, "old");
        g_publish.watched.clear();
    }
    plat::SetPublishObserver(nullptr);
}

// The names of the temporary files of saves in `folder`.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(plat::kTemporaryInfix) != std::string::npos) found.push_back(name);
    }
    return found;
}

// What the hooks of the saves below do, and what they saw.
struct FolderScript {
    std::mutex mutex;
    std::condition_variable changed;
    DescriptorLimit* limit = nullptr;  // lowered to none left once the watched save has its name
    bool full = false;  // and every descriptor below the limit taken: one closed is free again
    std::string watched;  // the save whose folder flush the test is about
    std::string paused;  // a save held once its data are flushed, until the watched one was refused
    bool pausedHeld = false;
    bool refused = false;  // the watched save's folder found no descriptor
};
FolderScript g_folder;

constexpr auto kHoldLimit = std::chrono::seconds(20);

void OnFolderPublish(plat::PublishStep step, const char* target) {
    const std::string name = fs::path(target).filename().string();
    std::unique_lock<std::mutex> lock(g_folder.mutex);
    if (step == plat::PublishStep::DataFlushed && name == g_folder.paused) {
        // Its new file stays open, one of the service's own, while the watched save is refused.
        g_folder.pausedHeld = true;
        g_folder.changed.notify_all();
        g_folder.changed.wait_for(lock, kHoldLimit, [] { return g_folder.refused; });
    } else if (step == plat::PublishStep::Renamed && name == g_folder.watched && g_folder.limit) {
        if (!g_folder.paused.empty())
            g_folder.changed.wait_for(lock, kHoldLimit, [] { return g_folder.pausedHeld; });
        const bool lowered = g_folder.full ? g_folder.limit->SetFull() : g_folder.limit->SetNoneLeft();
        if (!lowered) ADD_FAILURE() << "the descriptor limit could not be lowered";
    }
}

void OnFolderStep(plat::DurableStep step, const std::string& folder, int error) {
    if (step != plat::DurableStep::Folder || error != EMFILE) return;
    std::lock_guard<std::mutex> lock(g_folder.mutex);
    if (g_folder.limit == nullptr) return;
    // No descriptor for the folder: the limit comes back for whatever the test does next.
    g_folder.refused = true;
    g_folder.changed.notify_all();
    (void)folder;
}

// Sets the hooks for one row and takes them away at its end.
struct FolderHooks {
    FolderHooks(DescriptorLimit* limit, const char* watched, const char* paused) {
        {
            std::lock_guard<std::mutex> lock(g_folder.mutex);
            g_folder.limit = limit;
            g_folder.watched = watched;
            g_folder.paused = paused;
            // With a save held open, closing it is to give its descriptor back.
            g_folder.full = *paused != '\0';
            g_folder.pausedHeld = false;
            g_folder.refused = false;
        }
        plat::SetPublishObserver(OnFolderPublish);
        plat::SetDurableTrace(OnFolderStep);
    }
    ~FolderHooks() {
        {
            std::lock_guard<std::mutex> lock(g_folder.mutex);
            g_folder.limit = nullptr;
            g_folder.refused = true;  // nothing stays held
        }
        g_folder.changed.notify_all();
        plat::SetPublishObserver(nullptr);
        plat::SetDurableTrace({});
        plat::SetFailingFolderFlushes("");
    }
    bool Refused() {
        std::lock_guard<std::mutex> lock(g_folder.mutex);
        return g_folder.refused;
    }
};

// A save whose folder cannot be flushed after the new file took the target's name fails with a
// line that says so with the system's text; the new bytes stay in place, and saving again once the
// fault is gone succeeds. The folder's flush fails, or its open finds no descriptor while the
// service holds no file of its own whose closing could give one.
TEST(FileServiceLongRun, ASaveWhoseFolderCannotBeFlushedFailsWithTheNewBytesInPlace) {
    struct Row {
        const char* what;
        bool noDescriptor;  // else the folder's flush fails (the test hook: as a failing disk)
        std::uint32_t status;
        const char* line;
    } rows[] = {
        {"the folder's flush fails", false, VLib::FERR_FAILED,
         "File I/O: Saved file './out/keep.bin', but could not flush its folder, error 31 [Input/output error]"},
        {"no descriptor is left for the folder", true, VLib::FERR_FAILED,
         "File I/O: Saved file './out/keep.bin', but could not flush its folder, error 4 [Too many open files]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' checks of a virtual call open a pipe: with no descriptor at all they take
        // every object for a damaged one.
        if (row.noDescriptor) continue;
#endif
        testutil::FileServiceHost host;
        testutil::ThreadSafeCapture capture;
        const fs::path folder = host.Base() / "out";
        WriteFile(folder / "keep.bin", "the old bytes");
        const std::string bytes = Pattern(20000, 80);
        std::uint32_t status = 0;
        {
            DescriptorLimit limit;
            FolderHooks hooks(row.noDescriptor ? &limit : nullptr, "keep.bin", "");
            if (!row.noDescriptor) plat::SetFailingFolderFlushes("/out");
            FileIORequest save{SaveFile("out/keep.bin", bytes.data(), bytes.size()).InPersonalFolder(false)};
            status = save.WaitForResult(nullptr);
        }
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(capture.Count(row.line), 1) << capture.Text();
        EXPECT_FALSE(capture.Contains("unreachable section")) << capture.Text();
        EXPECT_TRUE(testutil::ReadFile(folder / "keep.bin") == bytes) << "the new bytes are in place";
        EXPECT_TRUE(Temporaries(folder).empty());
        // The caller saves again, and with the fault gone the save succeeds.
        const std::string again = Pattern(7000, 81);
        FileIORequest save{SaveFile("out/keep.bin", again.data(), again.size()).InPersonalFolder(false)};
        EXPECT_EQ(save.WaitForResult(nullptr), VLib::FERR_OK);
        EXPECT_TRUE(testutil::ReadFile(folder / "keep.bin") == again);
    }
}

// A save's folder whose open finds no descriptor left while another save holds its new file open
// waits for that file to close, and is flushed then: both saves succeed.
TEST(FileServiceLongRun, ASavesFolderWaitsForADescriptorAsAnyOpenDoes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    const fs::path folder = host.Base() / "out";
    WriteFile(folder / "first.bin", "old");
    WriteFile(folder / "second.bin", "old");
    const std::string first = Pattern(30000, 82);
    const std::string second = Pattern(40000, 83);
    std::uint32_t firstStatus = 0;
    std::uint32_t secondStatus = 0;
    bool refused = false;
    {
        DescriptorLimit limit;
        FolderHooks hooks(&limit, "first.bin", "second.bin");
        FileIORequest a{SaveFile("out/first.bin", first.data(), first.size()).InPersonalFolder(false)};
        FileIORequest b{SaveFile("out/second.bin", second.data(), second.size()).InPersonalFolder(false)};
        firstStatus = a.WaitForResult(nullptr);
        secondStatus = b.WaitForResult(nullptr);
        refused = hooks.Refused();
    }
    EXPECT_TRUE(refused) << "the first save's folder found no descriptor";
    EXPECT_EQ(firstStatus, VLib::FERR_OK) << capture.Text();
    EXPECT_EQ(secondStatus, VLib::FERR_OK) << capture.Text();
    EXPECT_FALSE(capture.Contains("could not flush")) << capture.Text();
    EXPECT_TRUE(testutil::ReadFile(folder / "first.bin") == first);
    EXPECT_TRUE(testutil::ReadFile(folder / "second.bin") == second);
    EXPECT_TRUE(Temporaries(folder).empty());
}

// ---- The loader's wake-ups ------------------------------------------------------------------------

// At every point where a thread hands an event to the loader, between its steps, and where the
// loader is about to sleep, the thread gives the processor away: on one processor the other
// threads then run right there.
void YieldAtWakeSteps(plat::WakeStep step) {
    if (step != plat::WakeStep::Kicked) sched_yield();
}

// Pins every thread of the process, and so the threads it starts later, to the processor it
// runs on now.
bool PinToOneProcessor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    if (cpu < 0) return false;
    CPU_SET(cpu, &one);
    std::error_code error;
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
        const pid_t tid = static_cast<pid_t>(std::stol(it->path().filename().string()));
        if (sched_setaffinity(tid, sizeof one, &one) != 0 && errno != ESRCH) return false;
    }
    return !error;
}

// Many short loads, their loader and the file workers all on one processor, every hand-over of a
// finished operation interrupted between its steps: each load gets its result, with its bytes.
// (The worker pool once lost the wake-up of its loader in such a hand-over: the loader slept for
// ever with finished loads in its queue.) Run in a child: a loader asleep for ever would keep the
// service from shutting down, so a load without its result ends the child at once, and a watchdog
// ends it should anything else hang.
TEST(FileServiceLongRunDeathTest, ShortLoadsOnOneProcessorAllGetTheirResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(300);
            if (!PinToOneProcessor()) std::_Exit(10);
            plat::SetWakeObserver(YieldAtWakeSteps);
            auto host = std::make_unique<testutil::FileServiceHost>();
            constexpr unsigned kFiles = 8;
            std::vector<std::string> contents;
            for (unsigned i = 0; i < kFiles; ++i) {
                contents.push_back(Pattern(100 + 37 * i, 90 + i));
                WriteFile(host->Base() / ("w" + std::to_string(i) + ".bin"), contents.back());
            }
            constexpr unsigned kRounds = 150;
            constexpr unsigned kInFlight = 40;
            for (unsigned round = 0; round < kRounds; ++round) {
                std::vector<FileIORequest> loads;
                // Every other round is handed over at once, so the loader is woken by the
                // waiting thread as well as by the workers.
                const bool batched = round % 2 == 0;
                for (unsigned i = 0; i < kInFlight; ++i) {
                    const std::string name = "w" + std::to_string((round + i) % kFiles) + ".bin";
                    loads.emplace_back(LoadFile(name.c_str()).SetNoWakeUp(batched));
                }
                if (batched) FileIOClass::GetInstance().FlushRequests();
                for (unsigned i = 0; i < kInFlight; ++i) {
                    FileData result;
                    // Far longer than a load takes on a machine under any load: only a loader that
                    // sleeps through its work runs out of it.
                    const std::uint32_t status = loads[i].WaitForResult(&result, 30000);
                    if (status == VLib::FERR_BUSY) {
                        std::fprintf(stderr, "round %u: load %u got no result\n", round, i);
                        std::_Exit(2);
                    }
                    if (status != VLib::FERR_OK || Bytes(result) != contents[(round + i) % kFiles]) {
                        std::fprintf(stderr, "round %u: load %u ended with status %u\n", round, i, status);
                        std::_Exit(3);
                    }
                }
            }
            plat::SetWakeObserver(nullptr);
            host.reset();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
