// Writing the office parts' XML by appending its pieces: literal text and
// integers straight onto the end of the part, without a format string and
// without growing the string one piece ahead. The drawn shapes, text boxes
// and runs of a long document write millions of them.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace dovel_export::put {

inline void part(std::string& out, std::string_view text) { out.append(text); }

// An integer in decimal, as "{}" writes it (a char or a bool is not one).
template <std::integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void part(std::string& out, I v) {
    char text[24];
    out.append(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
}

// The pieces one after another at the end of `out`.
template <class... Parts>
void to(std::string& out, const Parts&... parts) {
    (part(out, parts), ...);
}

}  // namespace dovel_export::put
