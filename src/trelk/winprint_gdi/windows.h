// The system calls of the printer layer. On this system there are no
// winspool or GDI printer interfaces: `properties`, `Dc::create` and
// `Dc::page` answer `NotWindows` and there is no default printer. The text
// conversions are plain code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelk/winprint_gdi/gdi.h"

namespace trelk_winprint_gdi::windows {

// Most UTF-16 units a name read from the system may have.
inline constexpr std::size_t kMaxWideUnits = 32768;

// The driver's answer: no settings when it was cancelled.
Result<std::optional<DevMode>> properties(const std::string& printer, const std::optional<DevMode>& input,
                                          const void* window, bool prompt);

// An owned printer device context.
class Dc {
public:
    static Result<Dc> create(const std::string& printer, const std::optional<DevMode>& settings, bool single_copy);
    Result<PageMetrics> page() const;

private:
    Dc() = default;
};

std::optional<std::string> default_printer();
// The text as UTF-16 with one terminating 0 unit; a NUL byte is refused.
// Invalid UTF-8 becomes U+FFFD.
Result<std::vector<char16_t>> wide(std::string_view text);
// UTF-16 up to the first 0 unit, at most kMaxWideUnits units, as UTF-8 with
// each unpaired surrogate replaced by U+FFFD; null gives "".
std::string read_wide(const char16_t* text);
// The first `length` bytes of an 8-byte-aligned buffer.
std::vector<std::uint8_t> bytes_of(const void* buffer, std::size_t length);
// `System` "{context} failed: {the system's text of the last error}".
PrintError last_error(std::string_view context);
// `Settings` "printer “{}” refused these settings; choose Print Settings… again".
PrintError refused_settings(std::string_view printer);

}  // namespace trelk_winprint_gdi::windows
