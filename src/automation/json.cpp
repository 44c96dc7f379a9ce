/*
 * Writes JSON values as compact or indented text, and checks, repairs and quotes UTF-8. A
 * dispatcher picks a writer by the value's type; arrays and objects call it again for their
 * contents, so the recursion goes as deep as the value nests, and all output is appended to one
 * string owned by the caller. Wherever non-ASCII bytes are examined the same decoder judges them,
 * so string output, validation, lossy decoding and quoting agree on what is valid and how long a
 * bad sequence is. Nothing but constant tables is shared, so calls may come in any order. The JSON
 * reader borrows the decoder through the detail functions at the end.
 */
#include "automation/json.h"
#include "cos/utf8.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace dovel_automation::json {

namespace {

// ---- UTF-8 decoding -----------------------------------------------------

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence at `i`. On success returns its length and stores the
// code point; on failure returns 0 and stores the error length (0 meaning the
// text ended inside the sequence). Follows the maximal-subpart rule.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len) {
    // The caller must pass `i` below s.size(); this first read is not checked.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t width = 0;
    // C0 and C1 are no lead bytes because they could only begin overlong forms of ASCII, and F5
    // upwards would lie beyond U+10FFFF. Those bytes and stray continuation bytes keep width 0 and
    // count as one bad byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) width = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) width = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) width = 4;
    if (width == 0) {
        bad_len = 1;
        return 0;
    }
    auto byte = [&](std::size_t k, unsigned char& out) {
        if (i + k >= s.size()) return false;
        out = static_cast<unsigned char>(s[i + k]);
        return true;
    };
    unsigned char b1 = 0;
    if (!byte(1, b1)) {
        bad_len = 0;
        return 0;
    }
    bool second_ok = is_continuation(b1);
    if (width == 3) {
        // The narrowed ranges refuse what the bit pattern alone would let through: E0 followed by
        // less than A0 and F0 followed by less than 90 are overlong, ED followed by more than 9F
        // is a surrogate, and F4 followed by more than 8F is above U+10FFFF.
        second_ok = (b0 == 0xE0 && b1 >= 0xA0 && b1 <= 0xBF) ||
                    (b0 >= 0xE1 && b0 <= 0xEC && is_continuation(b1)) ||
                    (b0 == 0xED && b1 >= 0x80 && b1 <= 0x9F) ||
                    (b0 >= 0xEE && is_continuation(b1));
    } else if (width == 4) {
        second_ok = (b0 == 0xF0 && b1 >= 0x90 && b1 <= 0xBF) ||
                    (b0 >= 0xF1 && b0 <= 0xF3 && is_continuation(b1)) ||
                    (b0 == 0xF4 && b1 >= 0x80 && b1 <= 0x8F);
    }
    if (!second_ok) {
        // Only the lead byte is given up; the second byte is decoded afresh by the caller. C3 41
        // is thus one bad byte and then a valid A.
        bad_len = 1;
        return 0;
    }
    // The lead byte gives its low bits and each further byte six more. For E2 82 AC the value goes
    // 0x2, 0x82, 0x20AC.
    char32_t value = b0 & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
    value = (value << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < width; ++k) {
        unsigned char bk = 0;
        if (!byte(k, bk)) {
            bad_len = 0;
            return 0;
        }
        if (!is_continuation(bk)) {
            // The k bytes before this one were a proper start and form the bad sequence: E2 82 41
            // gives 2, and 41 is looked at again on its own.
            bad_len = k;
            return 0;
        }
        value = (value << 6) | (bk & 0x3F);
    }
    cp = value;
    return width;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Calls `good(cp, bytes)` for each valid character and `bad()` for each
// invalid sequence.
template <class Good, class Bad>
void walk_utf8(std::string_view s, Good good, Bad bad) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t bad_len = 0;
        const std::size_t n = decode_at(s, i, cp, bad_len);
        if (n > 0) {
            good(cp, s.substr(i, n));
            i += n;
        } else {
            bad();
            // Each turn advances by at least one byte, so the loop ends. A sequence cut off by the
            // end of the text takes all that is left and gives a single `bad` call.
            i = bad_len == 0 ? s.size() : i + bad_len;
        }
    }
}

// ---- Writing ------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

// Bytes copied through unchanged: printable ASCII other than the double quote
// and the backslash. Every other byte needs a closer look (an escape, or the
// start of a multi-byte sequence to be checked).
constexpr auto kJsonPlainByte = [] {
    std::array<bool, 256> plain{};
    // 0x7F is included, so DEL is written unescaped here, unlike in quote(). Bytes from 0x80 stay
    // false and thereby reach the decoder.
    for (int b = 0x20; b < 0x80; ++b) plain[static_cast<std::size_t>(b)] = true;
    plain['"'] = false;
    plain['\\'] = false;
    return plain;
}();

// The escape of an ASCII byte that is not plain.
void append_escaped_ascii(std::string& out, unsigned char b) {
    switch (b) {
        case '"': out.append("\\\"", 2); return;
        case '\\': out.append("\\\\", 2); return;
        case '\b': out.append("\\b", 2); return;
        case '\f': out.append("\\f", 2); return;
        case '\n': out.append("\\n", 2); return;
        case '\r': out.append("\\r", 2); return;
        case '\t': out.append("\\t", 2); return;
        default: break;
    }
    const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
    out.append(esc, sizeof esc);
}

void append_integer(std::string& out, auto value) {
    // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// Declared ahead because the array and object writers call it for their contents and it calls them
// in turn.
void write_value(std::string& out, const nlohmann::json& v, bool pretty, std::size_t level);

void newline_indent(std::string& out, std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
}

void write_array(std::string& out, const nlohmann::json& v, bool pretty, std::size_t level) {
    const auto& items = v.get_ref<const nlohmann::json::array_t&>();
    if (items.empty()) {
        out.append("[]", 2);
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        // Items sit one level deeper than their brackets; the closing bracket goes back to
        // `level`. At level 0 an item is indented by two spaces and the closing bracket by none.
        if (pretty) newline_indent(out, level + 1);
        write_value(out, item, pretty, level + 1);
    }
    if (pretty) newline_indent(out, level);
    out += ']';
}

void write_object(std::string& out, const nlohmann::json& v, bool pretty, std::size_t level) {
    const auto& members = v.get_ref<const nlohmann::json::object_t&>();
    if (members.empty()) {
        out.append("{}", 2);
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, item] : members) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline_indent(out, level + 1);
        // Keys need the same escaping and UTF-8 repair as string values.
        append_string(out, key);
        if (pretty) out.append(": ", 2);
        else out += ':';
        write_value(out, item, pretty, level + 1);
    }
    if (pretty) newline_indent(out, level);
    out += '}';
}

void write_value(std::string& out, const nlohmann::json& v, bool pretty, std::size_t level) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: write_object(out, v, pretty, level); return;
        case nlohmann::json::value_t::array: write_array(out, v, pretty, level); return;
        case nlohmann::json::value_t::string:
            append_string(out, v.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::boolean:
            if (v.get<bool>()) out.append("true", 4);
            else out.append("false", 5);
            return;
        case nlohmann::json::value_t::number_integer:
            append_integer(out, v.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            append_integer(out, v.get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float: append_double(out, v.get<double>()); return;
        // Null ends up here, and so do binary and discarded values, for which JSON has no form.
        default: out.append("null", 4); return;
    }
}

}  // namespace

// Bytes that need no change are passed over, not copied one by one. `run` marks the first byte not
// yet written, and the stretch from there to `i` is appended in one piece when an escape or a bad
// sequence interrupts it, or at the end. With a, line feed, b: the a is flushed, the escape is
// written, `run` moves to the b, and the last append adds it.
void append_string(std::string& out, std::string_view text) {
    // Room for the common case: nothing escaped.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    const char* const data = text.data();
    const std::size_t n = text.size();
    std::size_t run = 0;  // start of the bytes not yet appended
    std::size_t i = 0;
    std::size_t words_from = 0;  // after a word that needed a look, bytes one by one past it
    while (i < n) {
        if (i >= words_from && n - i >= 8) {
            // Eight plain bytes at once: none at or above 0x80, below 0x20, a
            // double quote or a backslash.
            constexpr std::uint64_t kOnes = 0x0101010101010101u;
            constexpr std::uint64_t kHighs = 0x8080808080808080u;
            std::uint64_t w;
            // memcpy allows a read at any alignment. The byte order of the machine does not
            // matter, since the test only asks whether some byte was flagged.
            std::memcpy(&w, data + i, sizeof w);
            const std::uint64_t quote = w ^ (kOnes * '"');
            const std::uint64_t slash = w ^ (kOnes * '\\');
            // The high bit of a byte flags it. Xor turns a sought character into a zero byte, and
            // taking 1 from zero sets the high bit; likewise 0x0A less 0x20 gives 0xEA, while 0x41
            // less 0x20 gives 0x21. A borrow can wrongly flag a neighbour, but only next to a real
            // hit, so a result of zero is exact.
            const std::uint64_t looks = w | ((w - kOnes * 0x20) & ~w) |
                                        ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
            if ((looks & kHighs) == 0) {
                i += 8;
                continue;
            }
            // Without this mark the loop would retry the word test at every byte up to the one
            // that was flagged.
            words_from = i + 8;
        }
        const auto b = static_cast<unsigned char>(data[i]);
        if (kJsonPlainByte[b]) {
            ++i;
            continue;
        }
        if (b >= 0x80) {
            char32_t cp = 0;
            std::size_t bad_len = 0;
            const std::size_t len = decode_at(text, i, cp, bad_len);
            if (len > 0) {
                i += len;  // a valid sequence is copied as it stands
                continue;
            }
            out.append(data + run, i - run);
            out.append(kReplacement);
            // Moving `run` past the bad bytes is what drops them from the output. For a cut-off
            // tail both become n, and the final append adds nothing.
            i = bad_len == 0 ? n : i + bad_len;
            run = i;
            continue;
        }
        out.append(data + run, i - run);
        append_escaped_ascii(out, b);
        run = ++i;
    }
    out.append(data + run, n - run);
    out += '"';
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buf[64];
    // Without a precision to_chars gives the fewest digits that read back to the same double, such
    // as 1.2e+01 for 12. Only the digits and the exponent are taken from it; the layout is chosen
    // below.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* const end = res.ptr;
    // The sign is written first, and negative zero keeps it: -0.0.
    if (p < end && *p == '-') {
        out += '-';
        ++p;
    }
    // The significant digits without the point, then the exponent.
    char digits[32];
    int n = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    int exp10 = 0;
    if (p < end) ++p;  // 'e'
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (p < end && *p == '+') ++p;
    std::from_chars(p, end, exp10);
    // The value is digits x 10^k; kk is the position of the decimal point.
    const int k = exp10 - (n - 1);
    // For 12 the digits are "12" with exponent 1, so n = 2, k = 0 and kk = 2. For 0.001 they are
    // "1" with exponent -3, so k = -3 and kk = -2.
    const int kk = n + k;
    const auto count = [](int c) { return static_cast<std::size_t>(c); };
    if (k >= 0 && kk <= 16) {
        // Whole values with up to 16 digits before the point are padded with zeros. 1e15 has kk =
        // 16 and is written out in full; 1e16 has kk = 17 and takes the exponent form.
        out.append(digits, count(n));
        out.append(count(k), '0');
        out.append(".0", 2);
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 1.5 has "15" and kk = 1.
        out.append(digits, count(kk));
        out += '.';
        out.append(digits + kk, count(n - kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions get -kk zeros after the point: 0.001 has kk = -2, giving "0." then "00"
        // then "1".
        out.append("0.", 2);
        out.append(count(-kk), '0');
        out.append(digits, count(n));
    } else {
        // The exponent counts from the first digit, hence kk - 1, and has no plus sign or padding:
        // 1e-7 has kk = -6 and prints as 1e-7.
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, count(n - 1));
        }
        out += 'e';
        append_integer(out, kk - 1);
    }
}

void append_compact(std::string& out, const nlohmann::json& value) {
    write_value(out, value, false, 0);
}

std::string write_compact(const nlohmann::json& value) {
    std::string out;
    write_value(out, value, false, 0);
    return out;
}

std::string write_pretty(const nlohmann::json& value) {
    std::string out;
    write_value(out, value, true, 0);
    return out;
}

// ---- UTF-8 --------------------------------------------------------------

std::string Utf8Error::message() const {
    if (error_len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                           valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        std::size_t bad_len = 0;
        const std::size_t n = decode_at(bytes, i, cp, bad_len);
        if (n == 0) {
            Utf8Error e;
            e.valid_up_to = i;
            // The decoder's 0 for a text that ends too early becomes an empty error_len, which is
            // how message() chooses its wording. "ab" followed by FF gives valid_up_to 2 and
            // error_len 1.
            if (bad_len != 0) e.error_len = bad_len;
            return e;
        }
        i += n;
    }
    return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // A starting size only: one bad byte becomes three bytes of U+FFFD, so the result can be
    // longer than the input.
    out.reserve(bytes.size());
    walk_utf8(
        bytes, [&](char32_t, std::string_view b) { out += b; }, [&] { out += kReplacement; });
    return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    // Equal lengths also keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    // Only A to Z are folded, whatever the locale; bytes of non-ASCII characters must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    walk_utf8(
        text,
        [&](char32_t cp, std::string_view b) {
            switch (cp) {
                case '"': out += "\\\""; return;
                case '\\': out += "\\\\"; return;
                case '\t': out += "\\t"; return;
                case '\r': out += "\\r"; return;
                case '\n': out += "\\n"; return;
                case 0: out += "\\0"; return;
                default: break;
            }
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(cp));
                return;
            }
            out += b;
        },
        [&] { out += kReplacement; });
    out += '"';
    return out;
}

// Exposed for the reader in json_read.cpp.
namespace detail {
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
    // The length of a bad sequence is dropped, because the reader stops at the first one.
    std::size_t bad_len = 0;
    return decode_at(s, i, cp, bad_len);
}
void append_code_point(std::string& out, char32_t cp) { dovel_cos::utf8::append(cp, out); }
}  // namespace detail

}  // namespace dovel_automation::json
