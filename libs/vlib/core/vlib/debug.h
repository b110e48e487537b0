#pragma once
// The base library's diagnostic output: printf-style messages with a channel and a level,
// delivered to a set of listeners. Nothing is printed while the Debug::DebugBase singleton does
// not exist. Levels 2 and above are framed by lines of '=' and kept in the error ring.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "vlib/noncopyable.h"
#include "vlib/singleton.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"
#include "vlib/vtl/fixedtree.h"

namespace Debug {

/// Levels of a message.
enum Level : unsigned {
    LEVEL_PRINT = 0,
    LEVEL_WARNING = 1,
    LEVEL_ERROR = 2,
    LEVEL_ASSERT_KIND1 = 3,
    LEVEL_ASSERT_KIND0 = 4,
};

/// Channels with a name; any other number is a channel without a name.
enum Channel : int {
    CH_General = 0,
    CH_None = 1,
    CH_FileIO = 2,
    CH_Init = 5,
    CH_Pedantic = 6,
    CH_Verbose = 8,
    CH_Count = 60
};

constexpr std::size_t kFormatBufferSize = 8192;
constexpr std::size_t kRingEntries = 8;
/// The frame line around every error-level message.
constexpr const char kFrameLine[] = "======================================";
static_assert(sizeof(kFrameLine) == 39);

/// Receiver of debug messages.
class DebugListener {
public:
    virtual ~DebugListener() = default;
    /// One message: its text without line end, channel, level and the negated output flag.
    virtual void Output(const char* text, int channel, unsigned level, bool flag) = 0;
};

/// Writes every message as one line to the error stream.
class PlatformDebugListener : public DebugListener {
public:
    void Output(const char* text, int channel, unsigned level, bool flag) override;
    bool enabled = true;
};

/// Opens a file for writing text in the personal folder, replacing it; null (errno set) on failure.
using PersonalFileOpener = std::FILE* (*)(const VLib::String& name);
/// Installed by the file service, which owns the personal folder; the file listener opens its log
/// through it. Without one the listener cannot open a log.
void SetPersonalFileOpener(PersonalFileOpener opener);

/// Writes every message, labelled and time-stamped, to a log file.
class FileDebugListener : public DebugListener, VLib::NonCopyable {
public:
    FileDebugListener() = default;
    ~FileDebugListener() override;
    /// Replaces path with a new log and registers the listener; false (and an error) on failure.
    bool Open(const VLib::String& path);
    void Output(const char* text, int channel, unsigned level, bool flag) override;
    void Flush();
    /// Unregisters the listener and closes the file.
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

private:
    std::FILE* m_file = nullptr;
};

/// Collects messages in memory, dropping whole old lines beyond a maximum size.
class StringDebugListener : public DebugListener, VLib::NonCopyable {
public:
    StringDebugListener() = default;
    ~StringDebugListener() override;
    /// Clears the store; a non-zero size enables collecting and registers the listener.
    void SetMaxSize(std::size_t maxSize);
    /// Stops collecting: unregisters, hands the collected text to target (when given), clears it.
    void TakeText(VLib::String* target);
    /// Drops whole leading lines until the store is at most maxSize bytes.
    void TrimToSize(std::size_t maxSize);
    void Output(const char* text, int channel, unsigned level, bool flag) override;

private:
    VLib::Mutex m_mutex;
    VLib::String m_text;
    std::size_t m_maxSize = 0;
};

/// The process-wide debug output: listeners, channel switches and the output flag.
class DebugBase : VLib::NonCopyable {
public:
    DebugBase();
    ~DebugBase();

    bool IsChannelEnabled(int channel) const;
    /// Ignored for channel 1 (None) and for channels outside 0..59.
    void SetChannelEnabled(int channel, bool on);
    /// Every channel on except channel 1.
    void EnableAllChannels();
    void DisableAllChannels();
    /// Adds the listener when it is not registered; returns true (false only when no node could be
    /// allocated for it).
    bool AddListener(DebugListener* listener);
    /// False when the listener was not registered.
    bool RemoveListener(DebugListener* listener);
    void ClearOutputFlag();
    void SetOutputFlag();
    bool GetOutputFlag() const;

    /// Formats and delivers one message (see Debug::Output).
    void OutputV(const char* format, va_list args, int channel, unsigned level, bool inner = false);

private:
    void Deliver(const char* text, int channel, unsigned level);

    /// Ordered by pointer value: messages reach the listeners in that order.
    using ListenerSet = VTL::fixedset<VTL::fixedset_traits<DebugListener*, 0, 0, SMem::General>>;
    ListenerSet m_listeners;
    PlatformDebugListener m_platform;
    // Read by every output on any thread while start-up code may still switch them.
    std::atomic<bool> m_channels[CH_Count];
    std::atomic<bool> m_outputFlag{true};
};

/// Channel 0, level 2 (framed, kept in the error ring).
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Level 0, only when the channel is 0..59 and switched on.
void Print(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Any channel and level, without the switch test.
void Output(int channel, unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
/// Argument-list form of Output.
void OutputV(int channel, unsigned level, const char* format, va_list args);

/// Name of a channel; "" outside 0..59.
const char* GetChannelName(int channel);
/// Index of the first channel named name ignoring ASCII case; 60 when there is none.
int FindChannel(const VLib::String& name);
/// Ring entry i from the oldest (0..7), or count + i for negative i (-1 is the newest); "" else.
/// The text is copied into the calling thread's buffer, so another thread's report cannot
/// change it while it is read.
const char* GetLastWarning(int i);
const char* GetLastError(int i);
/// Empties both rings.
void ClearRings();

/// True while the calling thread delivers a message; anything it outputs meanwhile is dropped.
bool IsDeliveringOnThisThread();

/// Writes text to the error stream as it is, in one call (no line end added).
void PlatformOutput(const char* text);
/// Writes a text of any length in pieces of at most 4095 bytes.
void RawHugeOutput(const char* text);

// ---- Call stacks and symbols ------------------------------------------------------------------

constexpr std::size_t kMaxStackFrames = 62;
/// Appends up to 62 return addresses of the caller's stack, skipping skip frames; returns how
/// many were appended.
std::size_t CaptureStackBackTrace(std::vector<void*>& frames, int skip);
/// Captures up to count frames of the caller's stack (at most 62) skipping skip frames;
/// zero-fills the rest of frames and returns the number captured.
std::size_t CaptureStackBackTrace(void** frames, std::size_t count, int skip);
/// Symbol look-up needs no set-up on this platform; kept for the interface.
void InitSymbols();
/// Prints the symbol of one address on channel 0.
void PrintSymbolForAddress(void* address);
void PrintSymbols(void* const* addresses, std::size_t count);
/// Prints the symbols of the first count frames of the caller's stack.
void PrintCallStack(unsigned count);

}  // namespace Debug
