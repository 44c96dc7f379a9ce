// FormCalc source text as tokens. The lexer knows no keywords: words such as
// "if" or "and" are identifiers the parser interprets. Line breaks inside
// parentheses or brackets produce no token, so argument lists and selectors
// may span lines. The first error ends the lex.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_js::formcalc::lexer {

// UTF-8 bytes a string literal may hold.
inline constexpr std::size_t kMaxStringBytes = 1048576;

struct Number {
    double value = 0;
};
struct Str {
    std::string text;
};
struct Ident {
    std::string_view text;  // in the source (valid UTF-8: an invalid byte ends a name)
};
struct Op {
    std::string_view text;  // one of the fixed operator texts
};
struct Newline {};
struct End {};

using Tok = std::variant<Number, Str, Ident, Op, Newline, End>;

struct Token {
    template <class T>
    Token(T&& t, std::uint64_t at_line) : tok(std::forward<T>(t)), line(at_line) {}

    Tok tok;
    std::uint64_t line = 1;
};

// The tokens of a source, ending with a Newline and an End token; or the
// error text ("line N: ...").
std::expected<std::vector<Token>, std::string> lex(std::string_view source);

// Unicode helpers shared with the parser's messages.
bool ident_start(char32_t c);
bool ident_char(char32_t c);
// A character in its escaped debug form, between single quotes.
std::string quoted_char(char32_t c);
// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);
// The characters of UTF-8 text (invalid bytes read as U+FFFD).
std::vector<char32_t> decode_utf8(std::string_view s);

}  // namespace dovel_js::formcalc::lexer
