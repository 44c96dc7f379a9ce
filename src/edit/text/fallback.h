// The font tests the text model shares with the font choice of rewritten
// text: whether two font names name one base font, whether two runs are
// painted alike, and whether a Type 3 font is one of the program's own
// fallback fonts.
#pragma once

#include <string_view>

#include "cos/object.h"
#include "edit/text/interp.h"

namespace dovel_edit::text::fallback {

// The two names with any six-capital subset prefix ("ABCDEF+") dropped are
// equal and not empty.
bool same_base_font(std::string_view a, std::string_view b);

// The stroke settings agree where both runs are stroked (render modes 1 and
// 2), and the render modes agree unless either one is invisible or clips.
bool same_paint(const interp::TextState& line, const interp::TextState& run);

// /Subtype /Type3 with /Name DVThai, DVLatin, DVHebrew or DVJapanese.
bool is_type3_fallback(const dovel_cos::object::Dict& font);

}  // namespace dovel_edit::text::fallback
