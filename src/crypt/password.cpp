#include "crypt/password.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace dovel_crypt {
namespace {

// Characters of PDFDocEncoding at 0x18 to 0x1F and 0x80 to 0xA0 (0 where
// the encoding leaves a code undefined).
constexpr char16_t kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr char16_t kHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};

const UStringPrepProfile* saslprep() {
    static const UStringPrepProfile* const profile = [] {
        UErrorCode status = U_ZERO_ERROR;
        UStringPrepProfile* p = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
        return U_SUCCESS(status) ? p : nullptr;
    }();
    return profile;
}

using SecureUChars = std::vector<UChar, ZeroingAllocator<UChar>>;

}  // namespace

AsciiSaslprep ascii_saslprep(std::string_view text) {
    bool control = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) return AsciiSaslprep::NotAscii;
        if (c < 0x20 || c == 0x7F) control = true;
    }
    return control ? AsciiSaslprep::Refused : AsciiSaslprep::Same;
}

bool saslprep_with_icu(std::string_view text, SecureBytes& out) {
    const UStringPrepProfile* profile = saslprep();
    if (profile == nullptr || text.size() > INT32_MAX / 4) return false;
    UErrorCode status = U_ZERO_ERROR;
    SecureUChars wide(text.size() + 1);
    int32_t wide_len = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    // Mapping can lengthen the text (case folding is not part of SASLprep,
    // but NFKC can expand a character); retry once with the size asked for.
    SecureUChars prepared(wide_len * 4 + 16);
    int32_t n =
        usprep_prepare(profile, wide.data(), wide_len, prepared.data(),
                       static_cast<int32_t>(prepared.size()), USPREP_DEFAULT, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        prepared.assign(n + 1, 0);
        n = usprep_prepare(profile, wide.data(), wide_len, prepared.data(),
                           static_cast<int32_t>(prepared.size()), USPREP_DEFAULT, nullptr, &status);
    }
    if (U_FAILURE(status)) return false;
    out.assign(static_cast<std::size_t>(n) * 3 + 1, 0);
    int32_t out_len = 0;
    u_strToUTF8(reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()), &out_len,
                prepared.data(), n, &status);
    if (U_FAILURE(status)) return false;
    out.resize(out_len);
    return true;
}

char32_t next_utf8_char(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    const int extra = (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
    if (extra < 0 || pos + extra >= s.size()) {
        ++pos;
        return kInvalidChar;
    }
    char32_t c = b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kInvalidChar;
        }
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return kInvalidChar;
    }
    pos += extra + 1;
    return c;
}

std::optional<std::uint8_t> pdfdoc_byte(char32_t c) {
    if (c <= 0xFF && !(c >= 0x18 && c <= 0x1F) && !(c >= 0x80 && c <= 0xA0))
        return static_cast<std::uint8_t>(c);
    for (std::uint8_t k = 0; k < 8; ++k)
        if (kLow[k] == c) return static_cast<std::uint8_t>(0x18 + k);
    for (std::uint8_t k = 0; k < 33; ++k)
        if (kHigh[k] == c) return static_cast<std::uint8_t>(0x80 + k);
    return std::nullopt;
}

SecureBytes legacy_password(std::string_view text) {
    SecureBytes out;
    out.reserve(kLegacyPasswordMax);
    for (std::size_t pos = 0; pos < text.size() && out.size() < kLegacyPasswordMax;) {
        const char32_t c = next_utf8_char(text, pos);
        if (auto b = pdfdoc_byte(c)) out.push_back(*b);
    }
    return out;
}

bool has_unmapped_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!pdfdoc_byte(next_utf8_char(text, pos))) return true;
    return false;
}

SecureBytes sasl_password(std::string_view text) {
    SecureBytes out;
    if (ascii_saslprep(text) != AsciiSaslprep::NotAscii || !saslprep_with_icu(text, out))
        out.assign(text.begin(), text.end());
    if (out.size() > kUnicodePasswordMax) out.resize(kUnicodePasswordMax);
    return out;
}

SecretArray<32> padded_password(std::span<const std::uint8_t> password) {
    SecretArray<32> out;
    const std::size_t n = std::min<std::size_t>(password.size(), 32);
    std::copy_n(password.begin(), n, out.data());
    std::copy_n(kPasswordPadding.begin(), 32 - n, out.data() + n);
    return out;
}

}  // namespace dovel_crypt
