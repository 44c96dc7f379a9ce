/*
 * Turns source bytes into a flat token vector in one forward pass. The run loop looks at the byte
 * under the cursor i_ and either skips blanks and comments itself or reads a string, number, name
 * or operator; each of these appends to out_ and moves i_ past what it read, or returns an error
 * that ends the pass. line_ stamps the tokens, and depth_ decides whether a line break becomes
 * one. char_at is the one UTF-8 decoder, shared with the decode functions, so both replace invalid
 * bytes in the same way.
 */
#include "js/formcalc/lexer.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstring>
#include <cstdlib>
#include <optional>

namespace dovel_js::formcalc::lexer {

// Characters of UTF-8 text, with the byte offset of each (and of the end).
void decode(std::string_view s, std::vector<char32_t>& out, std::vector<std::size_t>* offsets);

namespace {

// Tried before the single characters, so <= is one token and not < followed by =. Op tokens view
// these literals, so their text does not depend on the source's lifetime.
constexpr std::string_view kTwo[] = {"<=", ">=", "==", "<>", ".."};
constexpr std::string_view kOne[] = {"(", ")", "[", "]", ".", ",", "=", "<", ">", "+", "-", "*", "/", "&", "|"};

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The value of `n` hexadecimal digits at byte `i`, or -1.
long hex_at(std::string_view s, std::size_t i, std::size_t n) {
    if (i + n > s.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const int h = hex_value(static_cast<unsigned char>(s[i + k]));
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Standard decimal conversion of an ASCII number text; overflow gives
// infinity and underflow zero, as the nearest double.
std::optional<double> to_double(std::string_view t) {
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ptr != t.data() + t.size()) return std::nullopt;
    // from_chars leaves v unchanged when out of range, so strtod supplies the result: 1e400
    // becomes infinity and 1e-400 becomes 0. The copy gives strtod the terminating null that a
    // view lacks.
    if (r.ec == std::errc::result_out_of_range) return std::strtod(std::string(t).c_str(), nullptr);
    if (r.ec != std::errc()) return std::nullopt;
    return v;
}

// The character at byte `i` of UTF-8 text and its length in bytes; an
// invalid byte reads as U+FFFD one byte long.
char32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three;
    // 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0xA9 gives 0.
    const std::size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0xFFFD;
    char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (t & 0x3F);
    }
    // Smallest value each length may encode, indexed by n. C0 80 would decode to 0, below 0x80, so
    // this overlong form is refused.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    // len grows past 1 after every check has passed. A U+FFFD of length 1 is therefore a bad byte,
    // while one written in the text has length 3; step relies on this difference.
    len = n;
    return c;
}

// The lexer walks the source's bytes; characters outside ASCII are decoded
// where they are met. Every lookahead past an ASCII character compares
// bytes with ASCII, which no byte of a longer character can equal.
class Lexer {
public:
    explicit Lexer(std::string_view source) : s_(source) { out_.reserve(source.size() / 3 + 2); }

    std::expected<std::vector<Token>, std::string> run() {
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            // Carriage return is a blank, so CRLF makes one line break and a lone CR makes none.
            if (c == '\t' || c == '\r' || c == ' ') {
                ++i_;
            } else if (c == '\n') {
                // Counted before the token is made, so a Newline carries the number of the line it
                // opens, 2 for the first one. Breaks inside brackets still count, though they give
                // no token.
                ++line_;
                if (depth_ == 0) out_.emplace_back(Newline{}, line_);
                ++i_;
            } else if (c == ';' || (c == '/' && at(i_ + 1) == '/')) {
                const auto* nl = static_cast<const char*>(std::memchr(s_.data() + i_, '\n', s_.size() - i_));
                // The cursor stops on the line feed and not after it, so the next turn of the loop
                // counts the line and emits its Newline.
                i_ = nl ? static_cast<std::size_t>(nl - s_.data()) : s_.size();
            } else if (c == '!') {
                out_.emplace_back(Ident{"!"}, line_);
                ++i_;
            } else if (c == '"') {
                if (auto e = string(); !e) return std::unexpected(e.error());
            } else if (is_digit(c) || (c == '.' && is_digit(at(i_ + 1)))) {
                if (auto e = number(); !e) return std::unexpected(e.error());
            } else if (c < 0x80 ? ident_start(c) : ident_start(char_here(i_))) {
                // U+FFFD is no name character, so a name is always valid text.
                const std::size_t start = i_;
                bool clean = true;
                step(i_, clean);
                while (i_ < s_.size()) {
                    const auto d = static_cast<unsigned char>(s_[i_]);
                    if (d < 0x80) {
                        if (!ident_char(d)) break;
                        ++i_;
                    } else {
                        if (!ident_char(char_here(i_))) break;
                        step(i_, clean);
                    }
                }
                out_.emplace_back(Ident{s_.substr(start, i_ - start)}, line_);
            } else if (auto e = op(); !e) {
                return std::unexpected(e.error());
            }
        }
        // Added whatever the source ends with, and even with brackets still open, so the last
        // statement has a line end. Empty source gives just these two tokens.
        out_.emplace_back(Newline{}, line_);
        out_.emplace_back(End{}, line_);
        return std::move(out_);
    }

private:
    // The byte at `k` (0 past the end); only compared with ASCII.
    unsigned char at(std::size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0; }
    char32_t char_here(std::size_t k) const {
        std::size_t len = 0;
        return char_at(s_, k, len);
    }
    // Moves `k` past the character there, noting an invalid byte.
    void step(std::size_t& k, bool& clean) const {
        std::size_t len = 0;
        if (char_at(s_, k, len) == 0xFFFD && len == 1 && static_cast<unsigned char>(s_[k]) >= 0x80) clean = false;
        k += len;
    }
    // The source text of bytes [a, b); invalid bytes read as U+FFFD.
    std::string bytes(std::size_t a, std::size_t b, bool clean) const {
        if (clean) return std::string(s_.substr(a, b - a));
        std::string out;
        for (std::size_t k = a; k < b;) {
            std::size_t len = 0;
            append_utf8(out, char_at(s_, k, len));
            k += len;
        }
        return out;
    }

    std::expected<void, std::string> op() {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (i_ + 1 < s_.size()) {
            for (std::string_view t : kTwo) {
                if (c == static_cast<unsigned char>(t[0]) && at(i_ + 1) == static_cast<unsigned char>(t[1])) {
                    out_.emplace_back(Op{t}, line_);
                    i_ += 2;
                    return {};
                }
            }
        }
        for (std::string_view t : kOne) {
            if (c == static_cast<unsigned char>(t[0])) {
                out_.emplace_back(Op{t}, line_);
                ++i_;
                // Both bracket kinds share one counter and are not matched against each other. The
                // test for zero matters because the counter is unsigned: a stray ) would wrap it
                // and suppress the Newline tokens that follow.
                if (c == '(' || c == '[') ++depth_;
                if ((c == ')' || c == ']') && depth_ > 0) --depth_;
                return {};
            }
        }
        return std::unexpected(fmt::format("line {}: unexpected character {}", line_, quoted_char(char_here(i_))));
    }

    // Length of an exponent part starting at byte `k`, or 0.
    std::size_t exponent_at(std::size_t k) const {
        if (k >= s_.size() || (s_[k] != 'e' && s_[k] != 'E')) return 0;
        std::size_t j = k + 1;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
        const std::size_t digits = j;
        while (j < s_.size() && is_digit(at(j))) ++j;
        if (j == digits) return 0;
        // A name character after the digits means this was no exponent: 1e5x is the number 1 and
        // the name e5x. The same goes for e or e+ without digits, which returned 0 above.
        if (j < s_.size() && ident_char(char_here(j))) return 0;
        return j - k;
    }

    std::expected<void, std::string> number() {
        const std::uint64_t line = line_;
        std::size_t j = i_;
        bool dot = false;
        while (j < s_.size()) {
            const auto c = at(j);
            if (is_digit(c)) {
                ++j;
            } else if (c == '.' && !dot) {
                if (j + 1 < s_.size()) {
                    // A second point follows, so both belong to the operator: 1..5 is 1, then ..,
                    // then 5.
                    if (at(j + 1) == '.') break;
                    // A name after the point is a member access, unless it reads as an exponent:
                    // 2.x stops at 2 and 3.east at 3, but 3.e2 goes on and gives 300.
                    if (ident_start(char_here(j + 1)) && exponent_at(j + 1) == 0) break;
                }
                dot = true;
                ++j;
            } else if (c == '.') {
                // The number already has its point. A digit after another one is an error, as in
                // 1.2.3, while 1.2.x ends at 1.2 and leaves .x to the next tokens.
                if (is_digit(at(j + 1))) return std::unexpected(fmt::format("line {}: bad number", line));
                break;
            } else {
                break;
            }
        }
        j += exponent_at(j);
        const std::string_view text = s_.substr(i_, j - i_);
        const auto v = to_double(text);
        if (!v) return std::unexpected(fmt::format("line {}: bad number {}", line, text));
        out_.emplace_back(Number{*v}, line);
        i_ = j;
        return {};
    }

    std::expected<void, std::string> string() {
        const std::uint64_t line = line_;
        std::string text;
        ++i_;
        // A literal without escapes and doubled quotes is its source bytes.
        {
            // This scan changes no member, so when it meets an escape, a doubled quote, a missing
            // end or too long a run, the loop below starts again from the same i_ and line_.
            std::size_t k = i_;
            std::uint64_t breaks = 0;
            bool ascii = true;
            while (k < s_.size() && s_[k] != '"' && s_[k] != '\\') {
                const auto b = static_cast<unsigned char>(s_[k++]);
                breaks += b == '\n';
                ascii = ascii && b < 0x80;
            }
            if (k < s_.size() && s_[k] == '"' && at(k + 1) != '"' && k - i_ <= kMaxStringBytes) {
                bool clean = true;
                if (!ascii)
                    for (std::size_t m = i_; m < k && clean;) step(m, clean);
                text = bytes(i_, k, clean);
                line_ += breaks;
                i_ = k + 1;
                out_.emplace_back(Str{std::move(text)}, line);
                return {};
            }
        }
        for (;;) {
            if (i_ >= s_.size()) return std::unexpected(fmt::format("line {}: unterminated string", line_));
            const auto c = at(i_);
            if (c == '"') {
                if (at(i_ + 1) == '"') {
                    text += '"';
                    i_ += 2;
                } else {
                    ++i_;
                    break;
                }
            } else if (c == '\\' && at(i_ + 1) == 'u' && hex_at(s_, i_ + 2, 4) >= 0) {
                const long v = hex_at(s_, i_ + 2, 4);
                if (v >= 0xD800 && v <= 0xDBFF) {
                    const long lo = at(i_ + 6) == '\\' && at(i_ + 7) == 'u' ? hex_at(s_, i_ + 8, 4) : -1;
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        append_utf8(text, static_cast<char32_t>(0x10000 + (v - 0xD800) * 0x400 + (lo - 0xDC00)));
                        i_ += 12;
                    } else {
                        // A high half without its low half is no character. Just the backslash is
                        // copied here, and the following turns read uD83D as plain text, so the
                        // escape stays in the string as written.
                        text += '\\';
                        ++i_;
                    }
                } else if (v >= 0xDC00 && v <= 0xDFFF) {
                    text += '\\';
                    ++i_;
                } else {
                    append_utf8(text, static_cast<char32_t>(v));
                    i_ += 6;
                }
            } else if (c == '\\' && at(i_ + 1) == 'U' && hex_at(s_, i_ + 2, 8) >= 0 &&
                       hex_at(s_, i_ + 2, 8) <= 0x10FFFF &&
                       !(hex_at(s_, i_ + 2, 8) >= 0xD800 && hex_at(s_, i_ + 2, 8) <= 0xDFFF)) {
                append_utf8(text, static_cast<char32_t>(hex_at(s_, i_ + 2, 8)));
                i_ += 10;
            } else if (c < 0x80) {
                if (c == '\n') ++line_;
                text += static_cast<char>(c);
                ++i_;
            } else {
                std::size_t len = 0;
                append_utf8(text, char_at(s_, i_, len));
                i_ += len;
            }
            // Checked after each addition, so text passes the limit by a few bytes at most, and an
            // over-long literal reports this before a missing closing quote.
            if (text.size() > kMaxStringBytes)
                return std::unexpected(fmt::format("line {}: a string is too long", line_));
        }
        out_.emplace_back(Str{std::move(text)}, line);
        return {};
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t depth_ = 0;
    std::vector<Token> out_;
};

bool printable(char32_t c) {
    if (c == ' ') return true;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

bool ident_start(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool ident_char(char32_t c) {
    if (c < 0x80) return ident_start(c) || is_digit(c);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    // Digits of other scripts may continue a name but do not form a number, since is_digit knows 0
    // to 9 alone.
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string quoted_char(char32_t c) {
    std::string out = "'";
    switch (c) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (printable(c))
                append_utf8(out, c);
            else
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    out += '\'';
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    std::size_t n = 0;
    // Writes one to four bytes without checking c, so surrogates and values past 0x10FFFF must be
    // filtered out by the caller, as the escape code in string does.
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(buf, n);
}

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    decode(s, out, nullptr);
    return out;
}

// Appends to out and offsets without clearing them; offsets may be null. It gets one entry more
// than there are characters: a lone two-byte character gives 0 and 2.
void decode(std::string_view s, std::vector<char32_t>& out, std::vector<std::size_t>* offsets) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (offsets) offsets->push_back(i);
        std::size_t len = 0;
        out.push_back(char_at(s, i, len));
        i += len;
    }
    if (offsets) offsets->push_back(i);
}

// Ident tokens view into source, so its bytes must outlive the result; Str tokens own their text.
std::expected<std::vector<Token>, std::string> lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace dovel_js::formcalc::lexer
