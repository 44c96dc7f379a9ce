// Literal argument lists and string literals of AF script calls.
#include <array>
#include <charconv>
#include <cmath>

#include "forms/af/chars.h"
#include "forms/af/number.h"
#include "forms/af/script.h"
#include "forms/utf8.h"

namespace dovel_forms::af::script {

namespace {

bool list_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The standard decimal reading of a whole text: optional sign, digits with
// an optional point, an optional exponent; none unless finite.
std::optional<double> decimal(std::string_view s) {
    // std::from_chars takes a leading "-" but not a "+", so the plus is removed here. "+-5" has to
    // be refused by hand, or it would then be read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used, so "12px" is refused. std::from_chars also accepts "inf" and
    // "nan", which the finite test turns away.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

void append_char(std::string& out, std::uint32_t c) {
    // Surrogates have no valid UTF-8 form, so a lone one from an escape becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    utf8::append(out, static_cast<char32_t>(c));
}

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string valid_text(std::string_view bytes) {
    if (utf8::valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t from = i;
        if (utf8::next(bytes, i))
            out.append(bytes.substr(from, i - from));
        else
            utf8::append(out, U'\uFFFD');
    }
    return out;
}

}  // namespace

// Text counts as a number when all of it, once trimmed, reads as one. Empty text and arrays give
// none, and true gives 1.
std::optional<double> Arg::num() const {
    if (const auto* n = std::get_if<Number>(&v)) return n->value;
    if (const auto* b = std::get_if<Bool>(&v)) return b->value ? 1.0 : 0.0;
    if (const auto* t = std::get_if<Text>(&v)) return decimal(format::chars::trim(t->text));
    return std::nullopt;
}

std::optional<std::string> Arg::string() const {
    if (const auto* t = std::get_if<Text>(&v)) return t->text;
    // A number is turned into text, but booleans and arrays give none, unlike in num, where
    // booleans count.
    if (const auto* n = std::get_if<Number>(&v)) return format::shortest_decimal(n->value);
    return std::nullopt;
}

// Expects position on the opening quote, which may be either kind, and leaves it just after the
// closing one. On failure position stays where reading stopped, so the caller cannot carry on from
// it.
std::optional<std::string> Parser::string() {
    if (position >= text.size()) return std::nullopt;
    const char quote = text[position++];
    std::string out;
    const auto at_end = [&] { return position >= text.size(); };
    if (at_end()) return std::nullopt;
    while (true) {
        // Here position is inside the text: every path that loops back has checked at_end first.
        const char c = text[position];
        if (c == quote) {
            ++position;
            // Raw bytes were copied without a check, so the result is made valid UTF-8 once, at
            // the end.
            return valid_text(out);
        }
        // A backslash that is the last character is copied like any other; the text then ends
        // without a closing quote and the result is none.
        if (c != '\\' || position + 1 >= text.size()) {
            out += c;
            ++position;
            if (at_end()) return std::nullopt;
            continue;
        }
        const char e = text[position + 1];
        // Moves past the backslash and the letter after it, so the cases below find their digits
        // at position. The test above keeps position within text.size(), so the subtractions below
        // cannot wrap.
        position += 2;
        switch (e) {
            case '0':
                out += '\0';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            case 'x': {
                if (text.size() - position < 2) return std::nullopt;
                const int hi = hex_digit(text[position]), lo = hex_digit(text[position + 1]);
                if (hi < 0 || lo < 0) return std::nullopt;
                position += 2;
                // The two digits name a code point and not a raw byte: "\xE9" is 14 * 16 + 9 =
                // 233, written as the two UTF-8 bytes of U+00E9.
                append_char(out, static_cast<std::uint32_t>(hi * 16 + lo));
                break;
            }
            case 'u': {
                if (position < text.size() && text[position] == '{') {
                    ++position;
                    std::uint32_t value = 0;
                    std::size_t digits = 0;
                    while (position < text.size() && text[position] != '}') {
                        const int d = hex_digit(text[position]);
                        if (d < 0) return std::nullopt;
                        value = value * 16 + static_cast<std::uint32_t>(d);
                        // Tested after each digit, so value stays small enough that the next
                        // multiplication by 16 cannot overflow, however many digits follow.
                        if (value > 0x10FFFF) return std::nullopt;
                        ++digits;
                        ++position;
                    }
                    if (position >= text.size() || digits == 0) return std::nullopt;
                    ++position;
                    append_char(out, value);
                    break;
                }
                if (text.size() - position < 4) return std::nullopt;
                const auto unit = hex4(text.substr(position, 4));
                if (!unit) return std::nullopt;
                position += 4;
                // A high surrogate needs a low one from the escape right after it. If that is
                // missing, position stays before the next escape, which is then read on its own,
                // and the lone half becomes U+FFFD.
                if (*unit >= 0xD800 && *unit <= 0xDBFF && text.size() - position >= 6 &&
                    text[position] == '\\' && text[position + 1] == 'u') {
                    const auto low = hex4(text.substr(position + 2, 4));
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        position += 6;
                        append_char(out, 0x10000 + ((*unit - 0xD800u) << 10) + (*low - 0xDC00u));
                        break;
                    }
                }
                append_char(out, *unit);
                break;
            }
            default:
                // Other escaped characters stand for themselves, which covers quotes and the
                // backslash.
                out += e;
        }
        if (at_end()) return std::nullopt;
    }
}

// Starts just after the opening bracket and ends just after closing. One unreadable item makes the
// whole list fail, so a caller never gets a partial list.
std::optional<std::vector<Arg>> Parser::list(char closing) {
    std::vector<Arg> out;
    const auto skip = [&] {
        while (position < text.size() && list_space(text[position])) ++position;
        return position < text.size();
    };
    const auto nested = [&](char close) -> std::optional<Arg> {
        // list and nested call each other, so this limit bounds the recursion on deeply nested
        // input. depth goes down again even when the inner list fails.
        if (depth >= kMaxListDepth) return std::nullopt;
        ++depth;
        auto items = list(close);
        --depth;
        if (!items) return std::nullopt;
        return Arg{Arg::Array{std::move(*items)}};
    };
    while (true) {
        if (!skip()) return std::nullopt;
        // Tested before an item is read, so an empty list is accepted, and so is a comma before
        // the closing bracket, as in "(1, 2,)".
        if (text[position] == closing) {
            ++position;
            return out;
        }
        const char c = text[position];
        const std::string_view rest = text.substr(position);
        std::optional<Arg> value;
        if (c == '"' || c == '\'') {
            auto s = string();
            if (!s) return std::nullopt;
            value = Arg{Arg::Text{std::move(*s)}};
        } else if (c == '[') {
            ++position;
            value = nested(']');
        } else if (rest.starts_with("new Array")) {
            // Nine is the length of "new Array". Blanks may stand before its parenthesis, and the
            // items then end at ")" instead of "]".
            position += 9;
            if (!skip() || text[position] != '(') return std::nullopt;
            ++position;
            value = nested(')');
        } else if (rest.starts_with("true")) {
            // The word is matched as a prefix; in "trueish" the letters left over are refused by
            // the comma test below.
            position += 4;
            value = Arg{Arg::Bool{true}};
        } else if (rest.starts_with("false")) {
            position += 5;
            value = Arg{Arg::Bool{false}};
        } else {
            std::size_t n = 0;
            // Collects the characters a number may contain and lets decimal judge the run as a
            // whole, so "1-2" is refused. A name such as "foo" gives an empty run, which is
            // refused too.
            while (n < rest.size() &&
                   ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '+' || rest[n] == '-' ||
                    rest[n] == '.' || rest[n] == 'e' || rest[n] == 'E'))
                ++n;
            const auto number = decimal(rest.substr(0, n));
            position += n;
            if (!number) return std::nullopt;
            value = Arg{Arg::Number{*number}};
        }
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
        if (!skip()) return std::nullopt;
        if (text[position] == closing) {
            ++position;
            return out;
        }
        // After an item just a comma or the closing bracket may follow, so expressions such as "2
        // * 3" are not accepted as arguments.
        if (text[position] != ',') return std::nullopt;
        ++position;
    }
}

}  // namespace dovel_forms::af::script
