// Cost of the base library's formatting and debug output against the C library's formatter on
// the same texts. Short texts must cost one formatting pass (ratio near 1 plus the string copy);
// a debug message adds delivery, which writes nothing here (a silent back end).
#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/DebugBackend.h"
#include "vlib/debug.h"
#include "vlib/vstring.h"

namespace {

struct SilentBackend : plat::DebugBackend {
    void WriteError(std::string_view, std::string_view) override {}
};

template <class F>
double Seconds(int rounds, F&& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) f(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile std::size_t g_sink;

}  // namespace

int main() {
    SilentBackend silent;
    plat::SetDebugBackend(&silent);
    VLib::Singleton<Debug::DebugBase>::CreateInstance();

    constexpr int kRounds = 200000;
    char buffer[8192];
    const double reference = Seconds(kRounds, [&](int i) {
        g_sink = std::snprintf(buffer, sizeof buffer, "Processed: %d - Errors: %d / %d files.", i, 0, i);
    });
    const double sprintfShort = Seconds(
        kRounds, [](int i) { g_sink = VLib::SPrintf("Processed: %d - Errors: %d / %d files.", i, 0, i).size(); });
    const double output =
        Seconds(kRounds, [](int i) { Debug::Output(0, 0, "Processed: %d - Errors: %d / %d files.", i, 0, i); });

    static char longText[4001];
    for (int i = 0; i < 4000; ++i) longText[i] = static_cast<char>('a' + i % 26);
    // The C idiom for a text of unknown length: measure, then format.
    const double referenceLong = Seconds(kRounds / 10, [&](int) {
        int n = std::snprintf(nullptr, 0, "%s", longText);
        g_sink = static_cast<std::size_t>(std::snprintf(buffer, static_cast<std::size_t>(n) + 1, "%s", longText));
    });
    const double sprintfLong = Seconds(kRounds / 10, [](int) { g_sink = VLib::SPrintf("%s", longText).size(); });

    std::printf("SPrintf short text / snprintf:      %.2f\n", sprintfShort / reference);
    std::printf("Debug::Output short text / snprintf: %.2f\n", output / reference);
    std::printf("SPrintf 4000 bytes / measure+format: %.2f\n", sprintfLong / referenceLong);

    VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    plat::SetDebugBackend(nullptr);
    return 0;
}
