/*
 * Pulls a password out of a free-text note by finding one of two key phrases and decoding the
 * quoted JSON string right after it; a string that is missing, unterminated or badly escaped gives
 * nothing.
 */
#include "sweep/password.h"

#include <cstdint>

namespace dovel_sweep {

namespace {

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        // Shifts bind tighter than `|`, so the top bits go into the lead byte: 0xE9 gives 0xC3,
        // then 0xA9.
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::optional<std::uint32_t> hex4(std::string_view s) {
    if (s.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s.substr(0, 4)) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
        else return std::nullopt;
    }
    return v;
}

// The JSON string starting at the opening quote of `s`.
std::optional<std::string> json_string(std::string_view s) {
    if (s.empty() || s[0] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                auto v = hex4(s.substr(i + 1));
                if (!v) return std::nullopt;
                append_utf8(out, *v);
                // Together with the loop's own step this passes the four digits; `i` stands on the
                // `u` until here.
                i += 4;
                break;
            }
            default: out += s[i];
        }
    }
    // Running out of input before the closing quote makes the string invalid, even if text was
    // gathered.
    return std::nullopt;
}

}  // namespace

std::optional<std::string> manifest_password(std::string_view notes) {
    // The order gives the user password precedence; the owner phrase is tried when the first is
    // absent or its string doesn't decode.
    for (std::string_view key : {"user password ", "owner password "}) {
        const auto at = notes.find(key);
        if (at == std::string_view::npos) continue;
        if (auto text = json_string(notes.substr(at + key.size()))) return text;
    }
    return std::nullopt;
}

}  // namespace dovel_sweep
