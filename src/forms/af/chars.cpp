/*
 * Classifies characters with ICU's Unicode properties and builds the UTF-8 helpers on top of those
 * tests. The text helpers walk their input with utf8::next, which moves the index on, so a byte
 * that does not decode becomes U+FFFD in decode and counts as a character that is not blank in
 * blank and trim.
 */
#include "forms/af/chars.h"

#include <unicode/uchar.h>

#include "forms/utf8.h"

namespace dovel_forms::af::format::chars {

bool white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool alphabetic(char32_t c) {
    // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z', so one range test covers both cases.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool alphanumeric(char32_t c) {
    if (c < 0x80) return digit(c) || alphabetic(c);
    if (alphabetic(c)) return true;
    const auto cat = u_charType(static_cast<UChar32>(c));
    return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out += utf8::next(text, i).value_or(U'\uFFFD');
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) utf8::append(out, c);
    return out;
}

bool blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = utf8::next(text, i);
        if (!c || !white_space(*c)) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t i = begin;
        auto c = utf8::next(text, i);
        if (!c || !white_space(*c)) break;
        begin = i;
    }
    // The end is found going forwards: it moves up only after a character that stays, so " a b "
    // gives begin 1 and end 4.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        auto c = utf8::next(text, i);
        if (!c || !white_space(*c)) end = i;
    }
    return text.substr(begin, end - begin);
}

}  // namespace dovel_forms::af::format::chars
