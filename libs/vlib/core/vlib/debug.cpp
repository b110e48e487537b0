/*
 * Routes debug text from the entry points to the DebugBase singleton, which formats it into a
 * per-thread buffer, records errors and general-channel warnings in fixed rings, and hands it to
 * every registered listener under one process-wide lock. Errors are framed by a line before and
 * after through a recursive inner call. Listeners write to the platform error stream, a log file
 * or a size-capped in-memory string. Channel lookup, chunked raw output, stack capture and symbol
 * printing sit alongside.
 */
#include "vlib/debug.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "platform/DebugBackend.h"
#include "platform/Warnings.h"
#include "vlib/error.h"
#include "vlib/timer.h"
#include "vlib/timeutils.h"

namespace Debug {
namespace {

// Indexed by channel number; the static_assert ties the count to CH_Count, but the order must also
// match the channel enumeration, which the assert cannot check.
constexpr const char* kChannelNames[CH_Count] = {"General",
                                                 "None",
                                                 "FileIO",
                                                 "Sound",
                                                 "SoundVerbose",
                                                 "Init",
                                                 "Pedantic",
                                                 "MassTraffic",
                                                 "Verbose",
                                                 "3D",
                                                 "3DChar",
                                                 "3DEffectsystem",
                                                 "Physics",
                                                 "UI",
                                                 "UI_Verbose",
                                                 "Scripts",
                                                 "Scripts_Verbose",
                                                 "MissionManager",
                                                 "Splines",
                                                 "XML",
                                                 "Input",
                                                 "Economy",
                                                 "Economy_Verbose",
                                                 "Cutscenes",
                                                 "TextDB",
                                                 "Animation",
                                                 "GameGraph",
                                                 "UnitTest",
                                                 "PlayerControl",
                                                 "PlayerControl_Verbose",
                                                 "FirstPersonControl",
                                                 "AIFlight",
                                                 "Navmeshes",
                                                 "Navmeshes_Verbose",
                                                 "NavOctrees",
                                                 "NavOctrees_Verbose",
                                                 "Navigation",
                                                 "Job",
                                                 "God",
                                                 "Conversation",
                                                 "RPCServer",
                                                 "Combat",
                                                 "Savegame",
                                                 "Platform",
                                                 "3DText",
                                                 "Gfx",
                                                 "Gfx_Sync",
                                                 "Display",
                                                 "Envmap",
                                                 "VR",
                                                 "Network",
                                                 "Network_Verbose",
                                                 "Docking",
                                                 "Building",
                                                 "ControlTexture",
                                                 "Online",
                                                 "Online_Verbose",
                                                 "Regions",
                                                 "Pinglar",
                                                 "Dismantling"};
static_assert(sizeof(kChannelNames) / sizeof(kChannelNames[0]) == CH_Count);

constexpr const char kCropNotice[] = "Previous output was larger than 8KB and has been cropped.\n";
// RawHugeOutput sends pieces of at most 4095 characters plus the terminator.
constexpr std::size_t kPieceSize = 4096;

// Per-thread buffers: output allocates nothing and threads never share a buffer.
thread_local char t_format[kFormatBufferSize];
// ReadRing returns this thread's copy, so the text stays readable after the lock is released but
// is overwritten by this thread's next ring read.
thread_local char t_ringCopy[kFormatBufferSize];
thread_local char t_piece[kPieceSize];
// True while this thread is inside OutputV; a listener that outputs again is detected through it.
thread_local bool t_delivering = false;

// The last warnings and errors. Guarded by the output lock.
struct Ring {
    // Entries run from oldest to newest; count stops growing at kRingEntries.
    char entries[kRingEntries][kFormatBufferSize];
    std::size_t count;
};
Ring g_warnings;
Ring g_errors;

// One lock serialises delivery, the rings and changes of the listener set, so a framed error is
// never split by another thread's message and a listener is never removed while it is called.
// Recursive, because delivery re-enters for the frame lines. Never destroyed: output may still
// come from static destructors at exit.
VLib::Mutex& OutputLock() {
    // Built by placement new in static storage, so no destructor is ever registered for it.
    alignas(VLib::Mutex) static unsigned char storage[sizeof(VLib::Mutex)];
    static VLib::Mutex* lock = new (storage) VLib::Mutex();
    return *lock;
}

// Caller holds the output lock. A full ring shifts every entry down one, dropping the oldest, and
// writes into the last slot; text longer than an entry is cut to kFormatBufferSize - 1 characters.
void Keep(Ring& ring, const char* text) {
    std::size_t slot;
    if (ring.count < kRingEntries) {
        slot = ring.count++;
    } else {
        for (std::size_t i = 1; i < kRingEntries; ++i)
            std::memcpy(ring.entries[i - 1], ring.entries[i], kFormatBufferSize);
        slot = kRingEntries - 1;
    }
    std::size_t len = ::strnlen(text, kFormatBufferSize - 1);
    std::memcpy(ring.entries[slot], text, len);
    ring.entries[slot][len] = '\0';
}

const char* ReadRing(const Ring& ring, int i) {
    VLib::ScopedLock lock(OutputLock());
    long index = i;
    // Zero or positive i counts from the oldest, negative from the newest: with 3 entries, -1
    // gives index 2, the newest, and -4 gives -1, which returns the empty literal rather than the
    // copy buffer.
    if (i < 0) index = static_cast<long>(ring.count) + i;
    if (index < 0 || index >= static_cast<long>(kRingEntries)) return "";
    // Entries not yet filled are empty (the rings start zeroed and are only ever filled in order).
    std::memcpy(t_ringCopy, ring.entries[index], kFormatBufferSize);
    return t_ringCopy;
}

// Constant-initialised, so a service may install it during static initialisation.
std::atomic<PersonalFileOpener> g_personalFileOpener{nullptr};

}  // namespace

// ---- Listeners -----------------------------------------------------------------------------------

void PlatformDebugListener::Output(const char* text, int, unsigned, bool) {
    // Text and line end in one write, so lines of two threads never mix.
    if (enabled) plat::GetDebugBackend().WriteError(text ? text : "", "\n");
}

// Open loads the opener each time, so one installed later takes effect at the next Open.
void SetPersonalFileOpener(PersonalFileOpener opener) { g_personalFileOpener.store(opener); }

FileDebugListener::~FileDebugListener() { Close(); }

// Closes any open file first, so calling it again switches files. Without an opener errno is set
// to ENOSYS so the error text explains the failure. On success the listener registers itself only
// if DebugBase already exists.
bool FileDebugListener::Open(const VLib::String& path) {
    Close();
    const PersonalFileOpener opener = g_personalFileOpener.load();
    if (!opener) errno = ENOSYS;
    std::FILE* file = opener ? opener(path) : nullptr;
    if (!file) {
        char errText[128];
        Debug::Error("Failed opening log file: '%s' - %s", path.c_str(),
                     plat::ErrnoText(errno, errText, sizeof errText));
        return false;
    }
    m_file = file;
    std::fprintf(m_file, "Logfile started, time %s\n", VLib::GetTimeString().c_str());
    std::fflush(m_file);
    if (VLib::Singleton<DebugBase>::Exists()) VLib::Singleton<DebugBase>::GetInstance()->AddListener(this);
    return true;
}

// Error-level lines are labelled =ERROR= instead of the channel name. Each line is flushed at
// once, so the file holds every line delivered so far.
void FileDebugListener::Output(const char* text, int channel, unsigned level, bool) {
    if (!m_file) return;
    const char* label = level >= LEVEL_ERROR ? "=ERROR=" : GetChannelName(channel);
    const double seconds = VLib::GetGlobalTimer().GetScaledTime();
    std::fprintf(m_file, "[%-7s] %.2f %s\n", label, seconds, text);
    std::fflush(m_file);
}

void FileDebugListener::Flush() {
    if (m_file) std::fflush(m_file);
}

void FileDebugListener::Close() {
    if (!m_file) return;
    // Unregistering happens before fclose, so a delivery under the output lock cannot reach a
    // closed file.
    if (VLib::Singleton<DebugBase>::Exists()) VLib::Singleton<DebugBase>::GetInstance()->RemoveListener(this);
    std::fclose(m_file);
    m_file = nullptr;
}

// TakeText with no target unregisters the listener and discards its text.
StringDebugListener::~StringDebugListener() { TakeText(nullptr); }

// The set is changed outside the listener's own mutex: delivery holds the output lock and then
// takes that mutex, so taking them the other way round here could deadlock.
void StringDebugListener::SetMaxSize(std::size_t maxSize) {
    // Unregisters and discards old text first; a size of zero leaves the listener off and
    // unregistered.
    TakeText(nullptr);
    if (maxSize == 0) return;
    {
        VLib::ScopedLock lock(m_mutex);
        m_maxSize = maxSize;
    }
    if (VLib::Singleton<DebugBase>::Exists()) VLib::Singleton<DebugBase>::GetInstance()->AddListener(this);
}

void StringDebugListener::TakeText(VLib::String* target) {
    // Removal comes before m_mutex is taken, keeping the lock order described above SetMaxSize.
    if (VLib::Singleton<DebugBase>::Exists()) VLib::Singleton<DebugBase>::GetInstance()->RemoveListener(this);
    VLib::ScopedLock lock(m_mutex);
    // When capture is already off the target is left untouched; otherwise the text moves into the
    // target, whose old contents are cleared, and capture stops.
    if (m_maxSize == 0) return;
    if (target) {
        target->clear();
        target->swap(m_text);
    } else {
        m_text.clear();
    }
    m_maxSize = 0;
}

namespace {
// Drops whole leading lines of store until size more bytes fit under max; all when none does.
void DropLeadingLines(VLib::String& store, std::size_t keepAtMost) {
    // Drops lines until what is left fits keepAtMost: "ab\ncd\n" (6 bytes) with keepAtMost 3 finds
    // the first newline, 3 bytes remain, and "cd\n" is kept. When no remainder after a newline
    // fits, the store is emptied.
    if (store.size() <= keepAtMost) return;
    std::size_t pos = 0;
    while (true) {
        std::size_t nl = store.find('\n', pos);
        if (nl == VLib::String::npos) {
            store.clear();
            return;
        }
        pos = nl + 1;
        if (store.size() - pos <= keepAtMost) {
            store.erase(0, pos);
            return;
        }
    }
}

// Sink of the platform layer's warnings: a warning of the general channel, so that it reaches the
// listeners (the converter's log among them). Before a debug output exists, the error stream.
void PlatformWarning(const char* line) {
    // Output checks for DebugBase again; this branch only chooses the fallback for when no debug
    // output exists.
    if (VLib::Singleton<DebugBase>::Exists()) {
        Output(CH_General, LEVEL_WARNING, "%s", line);
    } else {
        plat::GetDebugBackend().WriteError(line, "\n");
    }
}
}  // namespace

void StringDebugListener::TrimToSize(std::size_t maxSize) {
    VLib::ScopedLock lock(m_mutex);
    // Keeps at most maxSize bytes by whole lines; a last line longer than that empties the store.
    DropLeadingLines(m_text, maxSize);
}

void StringDebugListener::Output(const char* text, int, unsigned, bool) {
    VLib::ScopedLock lock(m_mutex);
    if (m_maxSize == 0) return;
    // len counts the text and the newline appended after it.
    const std::size_t len = std::strlen(text) + 1;
    // A line that alone exceeds the cap clears the store and is itself dropped.
    if (len > m_maxSize) {
        m_text.clear();
        return;
    }
    try {
        // Old lines go first so the store stays within m_maxSize: cap 10, store "abc\ndef\n" (8)
        // and text "xyz" (len 4) leave "def\n", then "def\nxyz\n".
        DropLeadingLines(m_text, m_maxSize - len);
        m_text.append(text, len - 1);
        m_text.push_back('\n');
    } catch (const std::bad_alloc&) {
        // Output never fails towards its caller; the in-memory log just loses this line.
    }
}

// ---- DebugBase -------------------------------------------------------------------------------------

DebugBase::DebugBase() {
    // Only the general channel starts enabled, and the platform listener is always registered.
    for (auto& on : m_channels) on = false;
    m_channels[CH_General] = true;
    m_outputFlag = true;
    AddListener(&m_platform);
    // The platform layer's warnings go where every other line of the debug output goes.
    plat::SetWarningSink(&PlatformWarning);
}

// m_platform is a member, so it must leave the listener set before it is destroyed.
DebugBase::~DebugBase() { RemoveListener(&m_platform); }

bool DebugBase::IsChannelEnabled(int channel) const {
    return channel >= 0 && channel < CH_Count && m_channels[channel];
}

void DebugBase::SetChannelEnabled(int channel, bool on) {
    // CH_None can never be enabled, and EnableAllChannels skips it too, so Print on it outputs
    // nothing.
    if (channel < 0 || channel >= CH_Count || channel == CH_None) return;
    m_channels[channel] = on;
}

void DebugBase::EnableAllChannels() {
    for (int i = 0; i < CH_Count; ++i) m_channels[i] = i != CH_None;
}

void DebugBase::DisableAllChannels() {
    for (auto& on : m_channels) on = false;
}

bool DebugBase::AddListener(DebugListener* listener) {
    if (!listener) return false;
    VLib::ScopedLock lock(OutputLock());
    // Registering twice is harmless: a listener already present returns true without a second
    // entry.
    if (m_listeners.contains(listener)) return true;
    return m_listeners.insert(listener).first != m_listeners.end();
}

bool DebugBase::RemoveListener(DebugListener* listener) {
    // Taking the output lock means the set never changes while a delivery iterates it.
    VLib::ScopedLock lock(OutputLock());
    return m_listeners.erase(listener) != 0;
}

void DebugBase::ClearOutputFlag() { m_outputFlag = false; }
void DebugBase::SetOutputFlag() { m_outputFlag = true; }
bool DebugBase::GetOutputFlag() const { return m_outputFlag; }

void DebugBase::Deliver(const char* text, int channel, unsigned level) {
    // Caller holds the output lock. Listeners receive true when the output flag has been cleared.
    const bool flag = !m_outputFlag;
    for (DebugListener* listener : m_listeners) listener->Output(text, channel, level, flag);
}

void DebugBase::OutputV(const char* format, va_list args, int channel, unsigned level, bool inner) {
    // A message raised while this thread is already delivering one (from inside a listener) is
    // dropped.
    if (t_delivering && !inner) return;
    // The previous value is restored rather than false, so the inner framed call does not clear
    // the outer call's flag.
    const bool wasDelivering = t_delivering;
    t_delivering = true;
    VLib::ScopedLock lock(OutputLock());

    // Errors take the framed path once: two frame lines at print level around a recursive inner
    // call, which formats, records and delivers the message. The frame lines are not kept in the
    // rings.
    if (level >= LEVEL_ERROR && !inner) {
        va_list copy;
        // The copy is consumed by the inner call, leaving args unused by this path.
        va_copy(copy, args);
        Deliver(kFrameLine, channel, LEVEL_PRINT);
        OutputV(format, copy, channel, level, true);
        Deliver(kFrameLine, channel, LEVEL_PRINT);
        va_end(copy);
        t_delivering = wasDelivering;
        return;
    }

    va_list copy;
    va_copy(copy, args);
    // vsnprintf returns the full length wanted, so n at or above the buffer size means the text
    // was cut; a negative n is a formatting failure and leaves empty text.
    int n = std::vsnprintf(t_format, kFormatBufferSize, format, copy);
    va_end(copy);
    t_format[kFormatBufferSize - 1] = '\0';
    if (n < 0) t_format[0] = '\0';
    const bool cropped = n < 0 || n >= static_cast<int>(kFormatBufferSize);

    if (level >= LEVEL_ERROR) {
        Keep(g_errors, t_format);
    } else if (level == LEVEL_WARNING && channel == CH_General) {
        Keep(g_warnings, t_format);
    }
    Deliver(t_format, channel, level);
    // The notice goes straight to the platform stream, after the listeners, not through them.
    if (cropped) plat::GetDebugBackend().WriteError(kCropNotice);
    t_delivering = wasDelivering;
}

// ---- Entry points ----------------------------------------------------------------------------------

void OutputV(int channel, unsigned level, const char* format, va_list args) {
    // Every entry point does nothing before the DebugBase singleton exists.
    if (!VLib::Singleton<DebugBase>::Exists()) return;
    VLib::Singleton<DebugBase>::GetInstance()->OutputV(format, args, channel, level, false);
}

void Error(const char* format, ...) {
    if (!VLib::Singleton<DebugBase>::Exists()) return;
    va_list args;
    va_start(args, format);
    OutputV(CH_General, LEVEL_ERROR, format, args);
    va_end(args);
}

// Only Print checks the channel; Error and Output reach listeners whatever channel is enabled.
void Print(int channel, const char* format, ...) {
    if (!VLib::Singleton<DebugBase>::Exists()) return;
    if (!VLib::Singleton<DebugBase>::GetInstance()->IsChannelEnabled(channel)) return;
    va_list args;
    va_start(args, format);
    OutputV(channel, LEVEL_PRINT, format, args);
    va_end(args);
}

void Output(int channel, unsigned level, const char* format, ...) {
    if (!VLib::Singleton<DebugBase>::Exists()) return;
    va_list args;
    va_start(args, format);
    OutputV(channel, level, format, args);
    va_end(args);
}

const char* GetChannelName(int channel) {
    // Out-of-range channels get the empty name rather than an out-of-bounds read.
    if (channel < 0 || channel >= CH_Count) return "";
    return kChannelNames[channel];
}

// Case-insensitive, so "3d" finds "3D"; an unknown name returns CH_Count.
int FindChannel(const VLib::String& name) {
    for (int i = 0; i < CH_Count; ++i) {
        if (::strcasecmp(kChannelNames[i], name.c_str()) == 0) return i;
    }
    return CH_Count;
}

const char* GetLastWarning(int i) { return ReadRing(g_warnings, i); }
const char* GetLastError(int i) { return ReadRing(g_errors, i); }

// Zeroing entries and counts restores the empty state ReadRing depends on for unfilled entries.
void ClearRings() {
    VLib::ScopedLock lock(OutputLock());
    std::memset(&g_warnings, 0, sizeof g_warnings);
    std::memset(&g_errors, 0, sizeof g_errors);
}

bool IsDeliveringOnThisThread() { return t_delivering; }

void PlatformOutput(const char* text) { plat::GetDebugBackend().WriteError(text ? text : ""); }

// Bypasses listeners and the output lock. Text is sent in pieces of at most 4095 characters: 9000
// characters go out as 4095, 4095 and 810. Empty text still sends one empty piece, since the loop
// runs once before testing.
void RawHugeOutput(const char* text) {
    if (!text) text = "";
    const std::size_t len = std::strlen(text);
    std::size_t pos = 0;
    do {
        std::size_t chunk = std::min(len - pos, kPieceSize - 1);
        std::memcpy(t_piece, text + pos, chunk);
        t_piece[chunk] = '\0';
        PlatformOutput(t_piece);
        pos += chunk;
    } while (pos < len);
}

// ---- Call stacks and symbols ------------------------------------------------------------------------

std::size_t CaptureStackBackTrace(void** frames, std::size_t count, int skip) {
    // At most kMaxStackFrames are captured; a negative skip counts as 0, and the added 1 hides
    // this function's own frame. Slots from got up to count are set to null.
    std::size_t want = std::min(count, kMaxStackFrames);
    std::size_t got =
        plat::GetDebugBackend().CaptureStack(frames, want, static_cast<std::size_t>(skip < 0 ? 0 : skip) + 1);
    for (std::size_t i = got; i < count; ++i) frames[i] = nullptr;
    return got;
}

// Appends to frames rather than replacing them; skip + 1 hides this wrapper's frame.
std::size_t CaptureStackBackTrace(std::vector<void*>& frames, int skip) {
    void* captured[kMaxStackFrames];
    std::size_t got = CaptureStackBackTrace(captured, kMaxStackFrames, skip + 1);
    frames.insert(frames.end(), captured, captured + got);
    return got;
}

void InitSymbols() {}

namespace {
// Same never-destroyed construction as the output lock. It is taken again on the same thread:
// PrintSymbols holds it while each PrintSymbolForAddress locks it.
VLib::Mutex& SymbolLock() {
    alignas(VLib::Mutex) static unsigned char storage[sizeof(VLib::Mutex)];
    static VLib::Mutex* lock = new (storage) VLib::Mutex();
    return *lock;
}
}  // namespace

void PrintSymbolForAddress(void* address) {
    if (!address) {
        Print(CH_General, "[No function - NULL pointer]");
        return;
    }
    VLib::ScopedLock lock(SymbolLock());
    // One static buffer shared by all threads, which is why lookups hold the symbol lock.
    static char name[2001];
    if (plat::GetDebugBackend().SymbolName(address, name, sizeof name)) {
        Print(CH_General, "Function address %p - symbol \"%s\"", address, name);
    } else {
        Print(CH_General, "Function address %p - ERROR looking up symbol: %u", address, 0u);
    }
}

void PrintSymbols(void* const* addresses, std::size_t count) {
    VLib::ScopedLock lock(SymbolLock());
    for (std::size_t i = 0; i < count; ++i) PrintSymbolForAddress(addresses[i]);
}

// Skip 1 hides PrintCallStack itself; count only limits how many captured frames are printed.
void PrintCallStack(unsigned count) {
    void* frames[kMaxStackFrames];
    std::size_t got = CaptureStackBackTrace(frames, kMaxStackFrames, 1);
    PrintSymbols(frames, std::min<std::size_t>(got, count));
}

}  // namespace Debug
