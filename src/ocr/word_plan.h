// Planning the glyphs of recognised words for the editable document: words
// Helvetica can show need no glyphs; the others get Type 3 glyphs from the
// built-in face that covers them best, each character planned once per
// plan, within a budget of glyphs, with "?" where no glyph can be had.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/plan.h"

namespace dovel_ocr {

// Glyphs for characters are added only while the plan holds fewer than
// this many in all its fonts together.
inline constexpr std::size_t kMaxPlannedGlyphs = 2400;

class WordPlanner {
public:
    explicit WordPlanner(std::vector<dovel_fonts::trelk::TrelkFont> faces) : faces_(std::move(faces)) {}

    // Adds the word's row to the plan (empty for a word drawn in
    // Helvetica); gives how many of its characters no font shows: those
    // without a WinAnsi byte in a Helvetica word, those that fell to "?" in
    // a planned one (whether or not a "?" could be given).
    std::size_t add(dovel_fonts::plan::TextPlan& plan, std::string_view text);

private:
    std::vector<dovel_fonts::trelk::TrelkFont> faces_;
    std::unordered_map<char32_t, dovel_fonts::plan::Entry> planned_;
};

}  // namespace dovel_ocr
