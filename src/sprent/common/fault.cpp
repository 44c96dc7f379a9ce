/*
 * Throws rasteriser faults and forwards warnings to one process-wide sink, held atomically so it
 * can be swapped while other threads warn.
 */
#include "sprent/common/fault.h"

#include <atomic>

namespace sprent_common {

void internal_fault(const char* message) { throw InternalFault(message); }

namespace log {
namespace {
std::atomic<WarningSink> g_sink{nullptr};
}
void set_warning_sink(WarningSink sink) { g_sink.store(sink); }
void warn(const char* target, const char* message) {
    if (auto sink = g_sink.load()) sink(target, message);
}
}  // namespace log

}  // namespace sprent_common
