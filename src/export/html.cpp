#include "export/html.h"

#include <unicode/utf8.h>

namespace dovel_export {

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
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
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace dovel_export
