// Password preparation: the bytes that the standard security handler hashes
// for a password text, per revision family.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypt/secure.h"

namespace dovel_crypt {

// The 32-byte padding string that fills a password to 32 bytes (revisions 2
// to 4) and enters the /U computation.
inline constexpr std::array<std::uint8_t, 32> kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

inline constexpr std::size_t kLegacyPasswordMax = 32;    // bytes, revisions 2 to 4
inline constexpr std::size_t kUnicodePasswordMax = 127;  // bytes, revisions 5 and 6

// Decodes the UTF-8 character at `pos` and advances past it; an invalid
// sequence yields kInvalidChar and advances by one byte.
inline constexpr char32_t kInvalidChar = 0xFFFFFFFF;
char32_t next_utf8_char(std::string_view text, std::size_t& pos);

// The PDFDocEncoding byte of a character, or none.
std::optional<std::uint8_t> pdfdoc_byte(char32_t c);

// Revisions 2 to 4: each character's PDFDocEncoding byte, characters without
// one passed over, at most 32 bytes. Not padded.
SecureBytes legacy_password(std::string_view text);

// True when some character of the UTF-8 text (or an invalid sequence in it)
// has no PDFDocEncoding byte.
bool has_unmapped_character(std::string_view text);

// SASLprep of text made of ASCII characters alone, answered without ICU's
// profile (which is large to load): SASLprep maps no ASCII character and
// refuses only the control characters (U+0000 to U+001F and U+007F).
enum class AsciiSaslprep : std::uint8_t {
    NotAscii,  // some byte is 0x80 or above: ask the profile
    Refused,   // a control character
    Same,      // the result is the text itself
};
AsciiSaslprep ascii_saslprep(std::string_view text);

// Revisions 5 and 6: SASLprep of the text (the text unchanged when SASLprep
// refuses it) as UTF-8, cut to 127 bytes. ICU's profile is loaded only for
// text that is not ASCII.
SecureBytes sasl_password(std::string_view text);

// SASLprep through ICU's profile, whatever the text: false when it is
// refused (invalid UTF-8 included).
bool saslprep_with_icu(std::string_view text, SecureBytes& out);

// The first min(length, 32) password bytes followed by the padding string.
SecretArray<32> padded_password(std::span<const std::uint8_t> password);

}  // namespace dovel_crypt
