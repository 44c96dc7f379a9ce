/*
 * Turns the raw text of a link into a path specification that the path parsers can take, or
 * refuses it. prepare_spec is the entry: it rejects unwanted characters, unwraps a "file:"
 * address, and then refuses whatever still begins with a scheme. Since unescaping can bring back
 * characters that the first check turned away, the decoded address is checked again. One strict
 * UTF-8 decoder serves both the character check and the choice of how escapes are read. normalise
 * runs later, on components that have already been split.
 */
#include "trelk/docpath/text.h"

#include <cstdint>
#include <optional>

namespace trelk_docpath::text {

namespace {

// One UTF-8 sequence: its scalar value and length, or none when invalid.
struct Step {
    char32_t c = 0;
    std::size_t used = 1;
    bool ok = false;
};

// Decodes strictly. lo and hi limit the first continuation byte, which is where overlong forms,
// surrogates and values above U+10FFFF can be told apart. The caller must pass an index inside the
// text.
Step step(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF cannot start a sequence, so
    // these fall through to the failure below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        // A smaller second byte would encode a value below U+0800, which fits in two bytes.
        if (b0 == 0xE0) lo = 0xA0;
        // A larger one would give a surrogate, U+D800 to U+DFFF.
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    // The lead byte and its continuation bytes must all be present; a sequence cut off by the end
    // of the text is invalid.
    if (s.size() - i <= need) return {};
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < lo || b > hi) return {};
        // The narrowed range applies to the first continuation byte alone.
        lo = 0x80;
        hi = 0xBF;
        // For C3 A9: 0x03 shifted by six is 0xC0, and with 0x29 added it is 0xE9.
        c = (c << 6) | (b & 0x3F);
    }
    return {c, need + 1, true};
}

// The reverse of step. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows-1252 for 0x80..0x9F; the five undefined bytes stay controls.
constexpr char16_t kCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both digits must lie inside the text, so the "%2" at the end of "a%2" is no escape and stays
// literal.
bool escape_at(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && s[i] == '%' && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0;
}

// Every run of "%XX" escapes turned into its bytes: UTF-8 when they form
// valid UTF-8, otherwise one Windows-1252 character a byte.
std::string decode_escapes(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!escape_at(s, i)) {
            out += s[i++];
            continue;
        }
        // Neighbouring escapes are collected first, because a character may be spread over several
        // of them.
        std::string run;
        while (escape_at(s, i)) {
            run += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 3;
        }
        // The run is judged as a whole: one byte that does not fit makes all of it Windows-1252.
        if (valid_utf8(run)) {
            out += run;
            continue;
        }
        for (char b : run) {
            const auto u = static_cast<unsigned char>(b);
            // From 0xA0 up, Windows-1252 bytes equal their code points, so the table covers just
            // 0x80 to 0x9F. The undefined bytes become C1 controls, which file_address then
            // refuses.
            append_utf8(u >= 0x80 && u <= 0x9F ? kCp1252[u - 0x80] : u, out);
        }
    }
    return out;
}

// Control characters, C1 controls and slash look-alikes (and text that is
// not UTF-8).
bool has_refused_chars(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Step st = step(s, i);
        if (!st.ok) return true;
        const char32_t c = st.c;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2215 || c == 0x29F5 || c == 0xFF0F || c == 0xFF3C) {
            return true;
        }
        i += st.used;
    }
    return false;
}

Refused refuse(Refused::Code code) { return Refused{code}; }

// The path a "file:" address names; `body` follows "file:".
Result<std::string> file_address(std::string_view body) {
    // Cut before decoding, so that an escaped "%23" or "%3F" stays part of the name.
    body = body.substr(0, body.find_first_of("?#"));
    std::string path = decode_escapes(body);
    // Checked after decoding, since "%09" passes the check on the raw text.
    if (path.empty() || has_refused_chars(path)) return std::unexpected(refuse(Refused::Invalid));
    if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
        std::size_t end = 2;
        while (end < path.size() && !is_sep(path[end])) ++end;
        // Empty for "///", where the path follows at once.
        const std::string_view host = std::string_view(path).substr(2, end - 2);
        const std::string after = path.substr(end);
        if (host.empty() || ieq(host, "localhost")) {
            path = after;
        } else if (host.size() == 2 && is_letter(host[0]) && (host[1] == ':' || host[1] == '|')) {
            // The drive stands where the host belongs: "//C|/a.pdf" becomes "C:/a.pdf".
            path = std::string(1, host[0]) + ":" + after;
        } else {
            return std::unexpected(refuse(Refused::OtherComputer));
        }
        // Reached by "//" and "//localhost", which name no path.
        if (path.empty()) return std::unexpected(refuse(Refused::Invalid));
    }
    // Removes the slash before a drive: "/C:/a.pdf" becomes "C:/a.pdf". The drive must be followed
    // by a separator or the end, so "/C:x" is left alone.
    if (path.size() >= 3 && is_sep(path[0]) && is_letter(path[1]) && (path[2] == ':' || path[2] == '|') &&
        (path.size() == 3 || is_sep(path[3]))) {
        path = std::string(1, path[1]) + ":" + path.substr(3);
    }
    return path;
}

}  // namespace

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Step st = step(s, i);
        if (!st.ok) return false;
        i += st.used;
    }
    return true;
}

bool is_scheme_char(char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string_view scheme_prefix(std::string_view s) {
    const auto colon = s.find(':');
    // One letter before the colon is a drive, not a scheme. Requiring two characters also means
    // that s[0] exists.
    if (colon == std::string_view::npos || colon < 2 || !is_letter(s[0])) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        // A separator before the colon ends up here, so "docs/a:b" has no scheme.
        if (!is_scheme_char(s[i])) return {};
    }
    return s.substr(0, colon);
}

Result<std::string> prepare_spec(std::string_view spec_in) {
    if (spec_in.empty() || has_refused_chars(spec_in)) return std::unexpected(refuse(Refused::Invalid));
    std::string spec(spec_in);
    // Must come before the scheme test, which would refuse "file" as well.
    if (spec.size() >= 5 && ieq(std::string_view(spec).substr(0, 5), "file:")) {
        auto path = file_address(std::string_view(spec).substr(5));
        if (!path) return path;
        spec = std::move(*path);
    }
    // Runs on the unwrapped path too, so "file:mailto:x" is refused like "mailto:x".
    const std::string_view scheme = scheme_prefix(spec);
    if (!scheme.empty()) {
        // "con:x" looks like a scheme but names a device, and gets that reason.
        return std::unexpected(refuse(is_dos_device(scheme) ? Refused::Device : Refused::NotFilePath));
    }
    return spec;
}

// Works as a stack: a name is pushed and ".." removes the last one. With keeps_dots a ".." that
// has nothing to remove is kept: "a/../../b" gives "../b".
Result<std::vector<std::string>> normalise(const std::vector<std::string>& pieces, bool keeps_dots) {
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const auto& piece : pieces) {
        if (piece == ".") continue;
        if (piece == "..") {
            // A ".." that was kept must not be cancelled by the next one, or "../.." would come
            // out empty.
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
                continue;
            }
            if (!keeps_dots) return std::unexpected(refuse(Refused::Invalid));
        }
        out.push_back(piece);
    }
    return out;
}

}  // namespace trelk_docpath::text
