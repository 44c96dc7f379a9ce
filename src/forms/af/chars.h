// Character classes and text helpers shared by the AF number, mask and date
// code: Unicode White_Space, letters (Alphabetic) and alphanumerics
// (Alphabetic or a number of category Nd, Nl or No), on decoded characters.
#pragma once

#include <string>
#include <string_view>

namespace dovel_forms::af::format::chars {

bool white_space(char32_t c);
bool alphabetic(char32_t c);
bool alphanumeric(char32_t c);
inline bool digit(char32_t c) { return c >= '0' && c <= '9'; }

// The characters of a UTF-8 text, each invalid byte read as U+FFFD.
std::u32string decode(std::string_view text);

std::string encode(std::u32string_view text);

// True when the text is empty or only white space.
bool blank(std::string_view text);

// The text without white space at either end (invalid bytes kept).
std::string_view trim(std::string_view text);

}  // namespace dovel_forms::af::format::chars
