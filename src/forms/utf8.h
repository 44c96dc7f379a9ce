// Strict UTF-8 decoding for the form layer's text helpers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_forms::utf8 {

// Decodes the character at `i` and advances past it; none (advancing one
// byte) for an invalid sequence: a stray continuation byte, a truncated or
// overlong sequence, a surrogate or a value above U+10FFFF.
std::optional<char32_t> next(std::string_view s, std::size_t& i);

bool valid(std::string_view s);

void append(std::string& out, char32_t c);

}  // namespace dovel_forms::utf8
