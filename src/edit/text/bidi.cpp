/*
 * Converts text between logical and visual order with ICU and judges its direction by counting
 * strong characters. Both conversions share one routine that goes from UTF-8 to UTF-16, reorders
 * the text as a single paragraph and converts back. Text without right-to-left letters, or too
 * long, comes back unchanged, as it does when ICU reports an error during reordering.
 */
#include "edit/text/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace dovel_edit::text::bidi {

namespace {

struct BidiClose {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

std::vector<UChar> utf16(std::string_view text) {
    // A UTF-8 byte never yields more than one UTF-16 unit, so the byte count is enough, with one
    // more for the terminator.
    std::vector<UChar> out(text.size() + 1);
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return {};
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::string utf8(const std::vector<UChar>& text) {
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for two units.
    std::string out(text.size() * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return {};
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Counts of strong right-to-left and left-to-right characters.
std::pair<std::size_t, std::size_t> strong(std::string_view text) {
    std::size_t rtl = 0, ltr = 0;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        // U8_NEXT gives a negative value for ill-formed bytes; they count for neither side.
        if (c < 0) continue;
        switch (u_charDirection(c)) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC: ++rtl; break;
            case U_LEFT_TO_RIGHT: ++ltr; break;
            default: break;
        }
    }
    return {rtl, ltr};
}

std::string reorder(std::string_view text, bool inverse) {
    // The limit is measured in bytes and also keeps the int32_t casts in range.
    if (text.size() > kMaxReorderChars || !has_rtl(text)) return std::string(text);
    auto units = utf16(text);
    if (units.empty()) return std::string(text);
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiClose> b(ubidi_openSized(static_cast<int32_t>(units.size()), 0, &err));
    if (U_FAILURE(err)) return std::string(text);
    // The mode has to be set before ubidi_setPara, which is where it takes effect.
    if (inverse) ubidi_setReorderingMode(b.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    // The base level comes from the majority of letters, not from the first strong one: a mostly
    // Hebrew line that opens with a Latin word still gets level 1.
    const UBiDiLevel level = rtl_base(text) ? 1 : 0;
    ubidi_setPara(b.get(), units.data(), static_cast<int32_t>(units.size()), level, nullptr, &err);
    if (U_FAILURE(err)) return std::string(text);
    std::vector<UChar> out(units.size() * 2 + 16);
    const int32_t len = ubidi_writeReordered(b.get(), out.data(), static_cast<int32_t>(out.size()),
                                             UBIDI_REMOVE_BIDI_CONTROLS, &err);
    if (U_FAILURE(err)) return std::string(text);
    out.resize(static_cast<std::size_t>(len));
    return utf8(out);
}

}  // namespace

// The cheap byte scan spares most text the full decoding. A matching lead byte is only a hint,
// since 0xEF also starts full-width Latin letters, so the first hit has the whole text counted and
// that count is final.
bool has_rtl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Hebrew, Arabic, Syriac, Thaana, NKo and the presentation forms
        // start with these lead bytes.
        if ((c >= 0xD6 && c <= 0xDF) || c == 0xEF) return strong(text).first > 0;
    }
    return false;
}

bool rtl_base(std::string_view text) {
    // No ASCII character is strongly right-to-left, so a text of ASCII alone
    // counts none and reads left to right.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    const auto [rtl, ltr] = strong(text);
    // A tie, including a text with no strong letters, reads left to right.
    return rtl > ltr;
}

std::string to_visual(std::string_view text) { return reorder(text, false); }

std::string to_logical(std::string_view text) { return reorder(text, true); }

}  // namespace dovel_edit::text::bidi
