// Unicode White_Space characters, and text with them trimmed off its end.
#pragma once

#include <string_view>

namespace dovel_engine::white_space {

// Tab, line feed, vertical tab, form feed, carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// UTF-8 text without the white space at its end. A byte that does not end a
// well-formed character ends the trimming.
std::string_view trim_end(std::string_view text);

}  // namespace dovel_engine::white_space
