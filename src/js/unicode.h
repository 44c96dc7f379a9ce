// Character helpers of the util functions: UTF-8 to scalar values and back,
// and the default full case mappings of one character (ICU).
#pragma once

#include <string>
#include <string_view>

namespace dovel_js::unicode {

// The scalar values of a UTF-8 text (a malformed sequence gives U+FFFD).
std::u32string decode(std::string_view text);
void encode(char32_t c, std::string& out);
std::string encode(std::u32string_view text);
// The full upper- / lower-case mapping of one character, as UTF-8.
std::string upper(char32_t c);
std::string lower(char32_t c);
// The full lower- / upper-case mapping of a whole text (root locale).
std::u32string lower_text(std::u32string_view text);
std::u32string upper_text(std::u32string_view text);
// The full lower-case mapping of one character, as scalar values.
std::u32string lower_chars(char32_t c);

}  // namespace dovel_js::unicode
