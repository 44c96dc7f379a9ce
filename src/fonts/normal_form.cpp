/*
 * Composes UTF-8 text into Unicode NFC through ICU, giving the text back unchanged when it is
 * plain ASCII, too long, already composed or refused by ICU.
 */
#include "fonts/normal_form.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace dovel_fonts::normal_form {

std::string nfc(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
        text.size() > kMaxComposedText)
        return std::string(text);
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(err);
    if (U_FAILURE(err) || !normalizer) return std::string(text);
    const icu::UnicodeString in =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (normalizer->isNormalized(in, err) && U_SUCCESS(err)) return std::string(text);
    // ICU calls return at once when err already holds a failure, so one left by the isNormalized
    // check would keep normalize from running.
    err = U_ZERO_ERROR;
    const icu::UnicodeString out = normalizer->normalize(in, err);
    if (U_FAILURE(err)) return std::string(text);
    std::string composed;
    out.toUTF8String(composed);
    return composed;
}

}  // namespace dovel_fonts::normal_form
