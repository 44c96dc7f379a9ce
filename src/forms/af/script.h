// Text helpers shared by the readers and writers of AF script text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_forms::af::script {

// The text as a double-quoted JavaScript string literal: \t \n \r \" \\,
// printable ASCII as itself, every other character as \uXXXX escapes of its
// UTF-16 code units (upper-case hex). Invalid UTF-8 bytes are written as
// U+FFFD.
std::string js_str(std::string_view text);

// Four hexadecimal digits as their 16-bit value; none unless `digits` is
// exactly four of 0-9, a-f, A-F.
std::optional<std::uint16_t> hex4(std::string_view digits);

}  // namespace dovel_forms::af::script
