/*
 * Converts text between UTF-8, code points and UTF-16, and applies ICU's case mappings to it.
 * UTF-8 input becomes code points through decode, and encode writes them back. The case functions
 * go through mapped, which turns code points into UTF-16 for ICU and its result back into code
 * points. Nothing is kept between calls.
 */
#include "js/unicode.h"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace dovel_js::unicode {

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        // U8_NEXT moves i past at least one byte and leaves c negative for a malformed sequence,
        // so the loop ends on broken input too.
        U8_NEXT(s, i, n, c);
        out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    return out;
}

// Appends c as one to four bytes, taking it to be a scalar value without checking. U+00E9 gives
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void encode(char32_t c, std::string& out) {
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

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) encode(c, out);
    return out;
}

namespace {

std::u16string utf16(std::u32string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(U16_LEAD(c));
            out += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    return out;
}

std::u32string utf32(const std::u16string& text) {
    std::u32string out;
    out.reserve(text.size());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, n, c);
        out += static_cast<char32_t>(c);
    }
    return out;
}

template <class F>
std::u32string mapped(std::u32string_view text, F map) {
    const std::u16string in = utf16(text);
    // Case mapping can turn one unit into up to three; the extra four keep the buffer non-empty
    // for empty input.
    std::u16string out(in.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t n = map(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                         reinterpret_cast<const UChar*>(in.data()), static_cast<std::int32_t>(in.size()), "",
                         &status);
    // On overflow ICU returns the length it needs. The status must be cleared before the second
    // call, since ICU functions do nothing when entered with a failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), u'\0');
        status = U_ZERO_ERROR;
        n = map(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                reinterpret_cast<const UChar*>(in.data()), static_cast<std::int32_t>(in.size()), "", &status);
    }
    // Any other failure gives the text back unmapped.
    if (U_FAILURE(status)) return std::u32string(text);
    out.resize(static_cast<std::size_t>(n));
    return utf32(out);
}

}  // namespace

std::u32string lower_text(std::u32string_view text) { return mapped(text, u_strToLower); }

std::u32string upper_text(std::u32string_view text) { return mapped(text, u_strToUpper); }

// The result can be longer than one character: U+0130 gives i followed by U+0307.
std::u32string lower_chars(char32_t c) {
    const char32_t one[1] = {c};
    return mapped(std::u32string_view(one, 1), u_strToLower);
}

std::string upper(char32_t c) {
    const char32_t one[1] = {c};
    return encode(mapped(std::u32string_view(one, 1), u_strToUpper));
}

std::string lower(char32_t c) { return encode(lower_chars(c)); }

}  // namespace dovel_js::unicode
