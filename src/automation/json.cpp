#include "automation/json.h"
#include "cos/utf8.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace dovel_automation::json {

namespace {

// ---- UTF-8 decoding -----------------------------------------------------

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence at `i`. On success returns its length and stores the
// code point; on failure returns 0 and stores the error length (0 meaning the
// text ended inside the sequence). Follows the maximal-subpart rule.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t width = 0;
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
        bad_len = 1;
        return 0;
    }
    char32_t value = b0 & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
    value = (value << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < width; ++k) {
        unsigned char bk = 0;
        if (!byte(k, bk)) {
            bad_len = 0;
            return 0;
        }
        if (!is_continuation(bk)) {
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
            i = bad_len == 0 ? s.size() : i + bad_len;
        }
    }
}

// ---- Writing ------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_char(std::string& out, char32_t cp, std::string_view bytes) {
    switch (cp) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (cp < 0x20) {
        out += "\\u00";
        out += kHex[cp >> 4];
        out += kHex[cp & 0xF];
        return;
    }
    out += bytes;
}

void write_value(std::string& out, const nlohmann::json& v, bool pretty, std::size_t level);

void newline_indent(std::string& out, std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
}

void write_array(std::string& out, const nlohmann::json& v, bool pretty, std::size_t level) {
    if (v.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline_indent(out, level + 1);
        write_value(out, item, pretty, level + 1);
    }
    if (pretty) newline_indent(out, level);
    out += ']';
}

void write_object(std::string& out, const nlohmann::json& v, bool pretty, std::size_t level) {
    if (v.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline_indent(out, level + 1);
        append_string(out, key);
        out += pretty ? ": " : ":";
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
        case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case nlohmann::json::value_t::number_integer:
            fmt::format_to(std::back_inserter(out), "{}", v.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            fmt::format_to(std::back_inserter(out), "{}", v.get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float: append_double(out, v.get<double>()); return;
        default: out += "null"; return;
    }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    walk_utf8(
        text, [&](char32_t cp, std::string_view bytes) { append_escaped_char(out, cp, bytes); },
        [&] { out += kReplacement; });
    out += '"';
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    auto exp_text = sci.substr(epos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    // The value is digits x 10^k; kk is the position of the decimal point.
    const int n = static_cast<int>(digits.size());
    const int k = exp10 - (n - 1);
    const int kk = n + k;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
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
            if (bad_len != 0) e.error_len = bad_len;
            return e;
        }
        i += n;
    }
    return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    walk_utf8(
        bytes, [&](char32_t, std::string_view b) { out += b; }, [&] { out += kReplacement; });
    return out;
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
    std::size_t bad_len = 0;
    return decode_at(s, i, cp, bad_len);
}
void append_code_point(std::string& out, char32_t cp) { dovel_cos::utf8::append(cp, out); }
}  // namespace detail

}  // namespace dovel_automation::json
