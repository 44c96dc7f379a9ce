// Character-set conversions of the signature layer: the string types of DER
// to UTF-8, and Unicode white-space trimming.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dovel_sign::text {

// UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// Each byte the code point of the same value (ISO 8859-1).
std::string latin1(std::span<const std::uint8_t> bytes);
// UTF-16 big-endian; an odd last byte is ignored, a surrogate that is not
// part of a valid pair becomes U+FFFD.
std::string utf16be_lossy(std::span<const std::uint8_t> bytes);
// The text without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

void append_utf8(std::string& out, char32_t c);

}  // namespace dovel_sign::text
