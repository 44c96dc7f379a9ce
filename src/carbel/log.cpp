#include "carbel/log.h"

#include <atomic>
#include <mutex>

namespace carbel::log {
namespace {
std::mutex g_mutex;
Hook g_hook;
std::atomic<bool> g_enabled{false};
}  // namespace

void set_hook(Hook hook) {
    std::lock_guard lock(g_mutex);
    g_hook = std::move(hook);
    g_enabled = static_cast<bool>(g_hook);
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void record(Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_mutex);
    if (g_hook) g_hook(level, target, message);
}

}  // namespace carbel::log
