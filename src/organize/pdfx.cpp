/*
 * Escapes text for XML, copying ASCII bytes directly and decoding everything else one character at
 * a time.
 */
#include "organize/pdfx.h"

#include "organize/text.h"

namespace dovel_organize::pdfx {

namespace {

bool dropped(char32_t c) {
    if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0D;
    // Tested on the decoded code point, not on raw bytes: U+0085 is dropped, while U+00C5, stored
    // as 0xC3 0x85, stays although its second byte falls in this range.
    return (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

std::string esc(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    for (std::size_t i = 0; i < in.size();) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            ++i;
            switch (b) {
                case '&': out += "&amp;"; continue;
                case '<': out += "&lt;"; continue;
                case '>': out += "&gt;"; continue;
                case '"': out += "&quot;"; continue;
                default: break;
            }
            if (!dropped(b)) out.push_back(static_cast<char>(b));
            continue;
        }
        auto st = text::char_at(in, i);
        if (!dropped(st.c)) text::append_utf8(out, st.c);
        i += st.used;
    }
    return out;
}

}  // namespace dovel_organize::pdfx
