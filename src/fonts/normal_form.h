// Text drawn as it is written canonically: a letter and the combining marks
// that have a precomposed form become that one character (NFC), so that a
// decomposed "e" + U+0301 is drawn as "é" from the standard fonts.
#pragma once

#include <string>
#include <string_view>

namespace dovel_fonts::normal_form {

// Longest text composed; a longer one is given back as it is.
inline constexpr std::size_t kMaxComposedText = 16 << 20;

// The text in Unicode Normalization Form C (ill-formed UTF-8 read as
// U+FFFD); ASCII and text already composed come back unchanged.
std::string nfc(std::string_view text);

}  // namespace dovel_fonts::normal_form
