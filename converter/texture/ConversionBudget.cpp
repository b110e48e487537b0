/*
 * Keeps two process-wide tallies: an atomic count of the conversions alive, and, under a mutex,
 * the source pixels held by look-ahead conversions, whose constructors block until their share
 * fits.
 */
#include "texture/ConversionBudget.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace TextureWork {
namespace {

std::atomic<unsigned> g_running{0};

std::mutex g_budgetMutex;
std::condition_variable g_budgetFreed;
uint64_t g_aheadPixels = 0;

}  // namespace

RunningConversion::RunningConversion() { g_running.fetch_add(1, std::memory_order_relaxed); }

RunningConversion::~RunningConversion() { g_running.fetch_sub(1, std::memory_order_relaxed); }

unsigned ConversionsRunning() { return g_running.load(std::memory_order_relaxed); }

AheadPixels::AheadPixels(uint64_t pixels) : m_pixels(pixels) {
    std::unique_lock<std::mutex> lock(g_budgetMutex);
    // An empty budget always admits the request, so an image above kAheadPixelBudget runs alone
    // instead of waiting forever.
    g_budgetFreed.wait(lock, [pixels] { return g_aheadPixels == 0 || g_aheadPixels + pixels <= kAheadPixelBudget; });
    g_aheadPixels += pixels;
}

AheadPixels::~AheadPixels() {
    {
        std::lock_guard<std::mutex> lock(g_budgetMutex);
        g_aheadPixels -= m_pixels;
    }
    g_budgetFreed.notify_all();
}

}  // namespace TextureWork
