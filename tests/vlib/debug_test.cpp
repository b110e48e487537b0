/*
 * Tests the debug output system through a capturing back end that records each write as one
 * string. The fixture creates the DebugBase singleton and empties the error and warning rings, so
 * every test starts from a fresh instance; free functions such as Print, Output and Error go
 * through that instance to the back end, its rings and its registered listeners. The tests cover
 * channel gating, cropping, the rings, channel names, listener delivery, the string and file
 * listeners, chunked raw output and concurrent writers.
 */
#include "vlib/debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vlib/support/file_service_host.h"
#include "common/TempDir.h"
#include "support/backend_capture.h"
#include "vlib/error.h"

namespace {

using VLib::Singleton;

// Error messages are written between two lines of this frame.
const std::string kFrame(38, '=');

// A debug output of its own with a capturing back end; the rings start empty.
class DebugOutput : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Singleton<Debug::DebugBase>::Exists());
        base = Singleton<Debug::DebugBase>::CreateInstance();
        Debug::ClearRings();
    }
    void TearDown() override { Singleton<Debug::DebugBase>::DestroyInstance(); }

    BackendCapture backend;
    Debug::DebugBase* base = nullptr;
};

// Runs without the fixture, so no instance exists and every call is dropped before reaching the
// back end.
TEST(DebugWithoutInstance, PrintsNothingAndGetInstanceIsNull) {
    BackendCapture backend;
    Debug::Error("nobody hears %d", 1);
    Debug::Print(0, "nobody");
    Debug::Output(0, 0, "nobody");
    EXPECT_TRUE(backend.writes.empty());
    EXPECT_EQ(Singleton<Debug::DebugBase>::GetInstance(), nullptr);
}

TEST_F(DebugOutput, AnErrorIsFramedAndEachLineIsOneWrite) {
    Debug::Error("x");
    EXPECT_EQ(backend.writes, (std::vector<std::string>{kFrame + "\n", "x\n", kFrame + "\n"}));
}

TEST_F(DebugOutput, ChannelSwitchesGatePrintOnly) {
    // Print is gated by the channel switch, while Output with an explicit level reaches the back
    // end even for a disabled channel.
    Debug::Print(Debug::CH_Verbose, "hidden");
    EXPECT_TRUE(backend.writes.empty());
    Debug::Output(Debug::CH_Verbose, Debug::LEVEL_PRINT, "shown %s", "anyway");
    EXPECT_EQ(backend.Text(), "shown anyway\n");
    base->SetChannelEnabled(Debug::CH_Verbose, true);
    Debug::Print(Debug::CH_Verbose, "now");
    EXPECT_EQ(backend.Text(), "shown anyway\nnow\n");

    // CH_None can never be enabled, not even by EnableAllChannels; channels run from 0 to 59, and
    // ids outside that range are ignored by both the switches and Print.
    base->SetChannelEnabled(Debug::CH_None, true);
    EXPECT_FALSE(base->IsChannelEnabled(Debug::CH_None));
    base->EnableAllChannels();
    EXPECT_FALSE(base->IsChannelEnabled(Debug::CH_None));
    EXPECT_TRUE(base->IsChannelEnabled(59));
    for (int outside : {-1, 60, 1000}) {
        base->SetChannelEnabled(outside, true);
        EXPECT_FALSE(base->IsChannelEnabled(outside));
    }
    backend.Clear();
    Debug::Print(-5, "no channel");
    Debug::Print(60, "no channel");
    EXPECT_TRUE(backend.writes.empty());
    base->DisableAllChannels();
    Debug::Print(0, "off");
    EXPECT_TRUE(backend.writes.empty());
}

TEST_F(DebugOutput, LongMessagesAreCutWithANotice) {
    // 8191 characters plus the line end fit in one write; the 10000-character message below is cut
    // to 8191 characters and followed by a notice as a second write.
    const std::string exact(8191, 'e');
    Debug::Output(0, 0, "%s", exact.c_str());
    EXPECT_EQ(backend.writes, (std::vector<std::string>{exact + "\n"}));
    backend.Clear();

    const std::string huge(10000, 'h');
    Debug::Output(0, 0, "%s", huge.c_str());
    EXPECT_EQ(backend.writes,
              (std::vector<std::string>{std::string(8191, 'h') + "\n",
                                        "Previous output was larger than 8KB and has been cropped.\n"}));
}

TEST_F(DebugOutput, RingsKeepTheLastEightErrorsAndChannelZeroWarnings) {
    // Nine errors into an eight-entry ring drop error 1: index 0 is the oldest kept (error 2), 7
    // the newest, and negative indices count back from the newest, so -1 is error 9 and -8 error
    // 2. Indices beyond either end give an empty string.
    for (int i = 1; i <= 9; ++i) Debug::Error("error %d", i);
    EXPECT_STREQ(Debug::GetLastError(0), "error 2");
    EXPECT_STREQ(Debug::GetLastError(7), "error 9");
    EXPECT_STREQ(Debug::GetLastError(-1), "error 9");
    EXPECT_STREQ(Debug::GetLastError(-8), "error 2");
    EXPECT_STREQ(Debug::GetLastError(-9), "");
    EXPECT_STREQ(Debug::GetLastError(8), "");

    // Only warnings on channel 0 enter the warning ring; this one on channel 2 leaves it empty.
    Debug::Output(2, Debug::LEVEL_WARNING, "file warning");
    EXPECT_STREQ(Debug::GetLastWarning(-1), "");
    Debug::Output(0, Debug::LEVEL_WARNING, "general warning");
    EXPECT_STREQ(Debug::GetLastWarning(-1), "general warning");
    EXPECT_STREQ(Debug::GetLastWarning(0), "general warning");
    EXPECT_STREQ(Debug::GetLastWarning(1), "");
    // Assertions are error-level too.
    Debug::Output(0, Debug::LEVEL_ASSERT_KIND0, "assert");
    EXPECT_STREQ(Debug::GetLastError(-1), "assert");
}

TEST_F(DebugOutput, ChannelNames) {
    EXPECT_STREQ(Debug::GetChannelName(0), "General");
    EXPECT_STREQ(Debug::GetChannelName(46), "Gfx_Sync");
    EXPECT_STREQ(Debug::GetChannelName(59), "Dismantling");
    EXPECT_STREQ(Debug::GetChannelName(60), "");
    EXPECT_STREQ(Debug::GetChannelName(-1), "");
    // FindChannel ignores case and returns 60, one past the last channel, for an unknown name.
    EXPECT_EQ(Debug::FindChannel("gfx_sync"), 46);
    EXPECT_EQ(Debug::FindChannel("3DText"), 44);
    EXPECT_EQ(Debug::FindChannel("nothing"), 60);
}

// A listener that writes from inside its own delivery: that message is dropped, not recursed.
struct ReentrantListener : Debug::DebugListener {
    // The Error raised here never reaches the back end or this listener, since the thread is
    // already delivering.
    void Output(const char* text, int, unsigned, bool) override {
        seen.push_back(text);
        Debug::Error("from inside");
    }
    std::vector<std::string> seen;
};

TEST_F(DebugOutput, MessagesFromInsideAListenerAreDropped) {
    ReentrantListener listener;
    EXPECT_TRUE(base->AddListener(&listener));
    EXPECT_TRUE(base->AddListener(&listener));  // already there: no second delivery
    Debug::Print(0, "outer");
    EXPECT_EQ(listener.seen, std::vector<std::string>{"outer"});
    EXPECT_EQ(backend.Text(), "outer\n");
    EXPECT_TRUE(base->RemoveListener(&listener));
    EXPECT_FALSE(base->RemoveListener(&listener));
}

struct OrderListener : Debug::DebugListener {
    void Output(const char*, int, unsigned, bool) override { order->push_back(this); }
    std::vector<const void*>* order = nullptr;
};

TEST_F(DebugOutput, ListenersAreCalledInPointerOrder) {
    OrderListener listeners[3];
    std::vector<const void*> order;
    // Listeners are added out of order but called in ascending address order, which for array
    // elements is index order.
    for (int i : {2, 0, 1}) {
        listeners[i].order = &order;
        base->AddListener(&listeners[i]);
    }
    Debug::Print(0, "x");
    EXPECT_EQ(order, (std::vector<const void*>{&listeners[0], &listeners[1], &listeners[2]}));
    for (auto& l : listeners) base->RemoveListener(&l);
}

// Records the flag that listeners receive.
struct FlagListener : Debug::DebugListener {
    void Output(const char*, int, unsigned, bool f) override { flags.push_back(f); }
    std::vector<bool> flags;
};

TEST_F(DebugOutput, ListenersReceiveTheNegatedOutputFlag) {
    FlagListener listener;
    base->AddListener(&listener);
    Debug::Print(0, "a");
    base->ClearOutputFlag();
    Debug::Print(0, "b");
    base->SetOutputFlag();
    // The flag delivered is the inverse of the output flag: set by default gives false, cleared
    // gives true.
    EXPECT_EQ(listener.flags, (std::vector<bool>{false, true}));
    base->RemoveListener(&listener);
}

TEST_F(DebugOutput, StringListenerDropsWholeOldLines) {
    Debug::StringDebugListener listener;
    listener.SetMaxSize(20);
    // Each message is 9 bytes with its line end; the third brings the total to 27, over the limit
    // of 20, so the oldest whole line is dropped, leaving 18.
    for (const char* text : {"11111111", "22222222", "33333333"}) Debug::Print(0, "%s", text);
    VLib::String text;
    listener.TakeText(&text);
    EXPECT_EQ(text, VLib::String("22222222\n33333333\n"));

    Debug::StringDebugListener other;
    other.SetMaxSize(20);
    Debug::Print(0, "short");
    // Adding 21 bytes to the 6 of "short" gives 27: dropping the short line still leaves 21, over
    // 20, so that line goes too and nothing is left.
    Debug::Print(0, "%s", std::string(20, 'x').c_str());  // 21 bytes with its line end
    other.TakeText(&text);
    EXPECT_EQ(text, VLib::String());
    backend.Clear();
    Debug::Print(0, "after");  // no longer collected, no longer registered
    text = "unchanged";
    // Here TakeText leaves text as it was, and the next SetMaxSize makes the listener collect
    // again.
    listener.TakeText(&text);
    EXPECT_EQ(text, VLib::String("unchanged"));

    listener.SetMaxSize(100);
    Debug::Print(0, "aaaa");
    Debug::Print(0, "bbbb");
    Debug::Print(0, "cccc");
    // The three lines take 15 bytes; trimming to 10 drops the oldest one.
    listener.TrimToSize(10);
    listener.TakeText(&text);
    EXPECT_EQ(text, VLib::String("bbbb\ncccc\n"));
}

TEST_F(DebugOutput, FileListenerLabelsAndReplacesTheLog) {
    // The listener opens its file through the file service, in the personal folder.
    testutil::FileServiceHost host;
    const std::string path = (host.Personal() / "log.txt").string();
    {
        std::ofstream old(path);
        old << "old content\n";
    }
    Debug::FileDebugListener listener;
    // Opening replaces the earlier content: the file ends up with just the header line and the six
    // lines written below.
    ASSERT_TRUE(listener.Open(VLib::String("log.txt")));
    Debug::Print(0, "hello");
    Debug::Output(Debug::CH_FileIO, Debug::LEVEL_WARNING, "careful");
    Debug::Output(99, Debug::LEVEL_PRINT, "unnamed");
    Debug::Error("x");
    listener.Close();
    Debug::Print(0, "not logged");

    std::istringstream all(testutil::ReadFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(all, line);) lines.push_back(line);
    // Each line has its channel name padded to seven characters in brackets, blank for the unnamed
    // channel 99; the error message itself is labelled =ERROR= while its frames carry the General
    // label.
    ASSERT_EQ(lines.size(), 7u) << all.str();
    EXPECT_EQ(lines[0].rfind("Logfile started, time ", 0), 0u);
    EXPECT_EQ(lines[1], "[General] 0.00 hello");
    EXPECT_EQ(lines[2], "[FileIO ] 0.00 careful");
    EXPECT_EQ(lines[3], "[       ] 0.00 unnamed");
    EXPECT_EQ(lines[4], "[General] 0.00 " + kFrame);
    EXPECT_EQ(lines[5], "[=ERROR=] 0.00 x");
    EXPECT_EQ(lines[6], "[General] 0.00 " + kFrame);

    backend.Clear();
    EXPECT_FALSE(listener.Open(VLib::String("nonexistent-dir/sub/log.txt")));
    EXPECT_NE(backend.Text().find("Failed opening log file: 'nonexistent-dir/sub/log.txt' - "), std::string::npos);
}

TEST_F(DebugOutput, RawHugeOutputWritesPiecesOf4095Bytes) {
    const std::string text(10000, 'r');
    // 10000 bytes go out as 4095, 4095 and 1810 with no line end added; an empty string still
    // makes one empty write.
    Debug::RawHugeOutput(text.c_str());
    ASSERT_EQ(backend.writes.size(), 3u);
    EXPECT_EQ(backend.writes[0].size(), 4095u);
    EXPECT_EQ(backend.writes[1].size(), 4095u);
    EXPECT_EQ(backend.Text(), text);
    backend.Clear();
    Debug::RawHugeOutput("");
    EXPECT_EQ(backend.writes, std::vector<std::string>{""});
}

// Several threads reporting at once: every write is one whole line, every framed error stays
// together, and every ring entry is one whole message.
TEST_F(DebugOutput, ConcurrentOutputNeverMixes) {
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string filler(100 + t * 50, static_cast<char>('a' + t));
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 2) {
                    Debug::Error("T%d %s", t, filler.c_str());
                } else {
                    Debug::Print(0, "T%d %s", t, filler.c_str());
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    // Each even iteration is one Print write and each odd one an Error of three writes: 8 threads
    // times 100 of each gives 800 plus 2400, which is 3200.
    ASSERT_EQ(backend.writes.size(), static_cast<size_t>(kThreads * kPerThread / 2 * 4));
    for (size_t i = 0; i < backend.writes.size(); ++i) {
        const std::string& w = backend.writes[i];
        ASSERT_EQ(w.back(), '\n');
        if (w == kFrame + "\n") {
            // An opening frame is followed by its message and the closing frame.
            ASSERT_LT(i + 2, backend.writes.size());
            ASSERT_NE(backend.writes[i + 1], kFrame + "\n");
            ASSERT_EQ(backend.writes[i + 2], kFrame + "\n");
            i += 2;
            continue;
        }
        // The thread number is one digit, so the character after the T identifies it and fixes the
        // expected filler.
        const int t = w[1] - '0';
        ASSERT_EQ(w, "T" + std::to_string(t) + " " + std::string(100 + t * 50, static_cast<char>('a' + t)) + "\n");
    }
    for (int i = 0; i < 8; ++i) {
        std::string entry = Debug::GetLastError(i);
        ASSERT_GE(entry.size(), 3u);
        const int t = entry[1] - '0';
        EXPECT_EQ(entry, "T" + std::to_string(t) + " " + std::string(100 + t * 50, static_cast<char>('a' + t)));
    }
}

}  // namespace
