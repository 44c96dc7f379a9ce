// Text helpers of the recognition library: what the outside program printed
// decoded as UTF-8, and trimming by Unicode White_Space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dovel_ocr::text {

// The bytes as UTF-8, every invalid sequence (a maximal ill-formed
// subpart) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Whether the code point is Unicode White_Space.
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space. Bytes that are not
// valid UTF-8 count as text.
std::string_view trim(std::string_view s);

// Whether the text holds a White_Space character.
bool has_white_space(std::string_view s);

// Whether two texts are equal with ASCII letter case ignored.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The last `count` code points of valid UTF-8 text (all of it when shorter).
std::string_view last_chars(std::string_view s, std::size_t count);

}  // namespace dovel_ocr::text
