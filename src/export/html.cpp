/*
 * Escapes UTF-8 text for markup in one pass. Plain bytes and well-formed multibyte sequences are
 * only stepped over; the stretch they form is appended in one piece when something has to be
 * replaced or dropped, and once more at the end.
 */
#include "export/html.h"

#include <unicode/utf8.h>

namespace dovel_export {

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    esc_to(out, text);
    return out;
}

void esc_to(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    // Bytes copied as they came wait in [kept, start) and are appended
    // together.
    std::int32_t kept = 0;
    auto flush = [&](std::int32_t to) {
        if (to > kept) out.append(text.substr(static_cast<std::size_t>(kept), static_cast<std::size_t>(to - kept)));
    };
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        const std::uint8_t b = s[i];
        // Printable ASCII outside the four escaped signs skips the decoder.
        if (b >= 0x20 && b < 0x7F && b != '&' && b != '<' && b != '>' && b != '"') {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // A well-formed sequence is the character's own encoding.
        if (c >= 0x80 && c != 0xFFFE && c != 0xFFFF) continue;
        flush(start);
        // Moving `kept` past the character is what drops it; a branch may then append a
        // substitute. For "a<b" the flush adds "a", `kept` becomes 2, "&lt;" follows and "b" waits
        // for the last flush.
        kept = i;
        if (c == '\t' || c == '\n' || c == '\r') {
            out.push_back(static_cast<char>(c));
        } else if ((c >= 0 && c < 0x20) || c == 0x7F || c == 0xFFFE || c == 0xFFFF) {
            continue;
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c < 0) {
            out += "\xEF\xBF\xBD";  // an invalid sequence becomes U+FFFD
        }
    }
    flush(n);
}

}  // namespace dovel_export
