// The rasteriser's internal faults. A broken invariant of the rasteriser
// (an index past its limit, a call out of order) throws `InternalFault`
// carrying a fixed message; the page renderer's fault guard catches it, as it
// catches std::bad_alloc, which is let through. Nothing here ends the process.
//
// Names of the rasteriser follow the component's own vocabulary; a C++
// keyword gets a trailing underscore.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sprent_common {

class InternalFault : public std::runtime_error {
public:
    explicit InternalFault(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void internal_fault(const char* message);

namespace log {
// Receives the rasteriser's warnings: the log target and the message. No sink
// is set by default; nothing depends on a warning being shown.
using WarningSink = void (*)(const char* target, const char* message);
void set_warning_sink(WarningSink sink);
void warn(const char* target, const char* message);
}  // namespace log

}  // namespace sprent_common
