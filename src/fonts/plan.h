// The caller-owned plan of Type 3 fonts for a text layer: each built-in face
// gets fonts of up to 255 glyphs (codes from 1), and each planned word a row
// of (font index, code) pairs. Names: `TextPlan::default` is `default_`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/obj_ref.h"
#include "fonts/script.h"
#include "fonts/trelk.h"

namespace dovel_fonts::plan {

// Most glyphs one planned Type 3 font holds (codes 1 to 255).
inline constexpr std::size_t kMaxFontGlyphs = 255;
// Most fonts a plan holds; a glyph past them is refused.
inline constexpr std::size_t kMaxPlanFonts = 4096;

struct PlannedGlyph {
    char32_t character = 0;
    std::vector<std::vector<script::Point>> outline;  // contours, em
    double advance = 0;                               // em (text space at size 1)
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;            // bounding box, em
};

struct PlannedType3 {
    trelk::TrelkFont face;            // the face its glyphs come from
    std::vector<PlannedGlyph> glyphs;  // code k is glyphs[k - 1]
    std::string resource_name;         // where it was last registered
    std::optional<dovel_cos::object::ObjRef> object;

    std::size_t glyph_count() const { return glyphs.size(); }
};

// A glyph's place: the index of its font in the plan and its code.
struct Entry {
    std::size_t font = 0;
    std::uint8_t code = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct TextPlan {
    std::vector<PlannedType3> fonts;
    std::vector<std::vector<Entry>> rows;

    static TextPlan default_() { return {}; }

    // Adds the glyph of `c` to the face's current font (a new font when the
    // face has none or its font is full) and gives its place; a character
    // already planned for the face keeps its place. None past the font limit.
    std::optional<Entry> add_glyph(const trelk::TrelkFont& face, char32_t c, const script::GlyphOutline& glyph);

    // A "?" for a glyph the face lacks: the previous entry's font's "?" when
    // `previous_same_face` and that font has one, else the "?" of the face's
    // current font (added from the face when missing). None when the plan has
    // no font for the face yet or the face has no "?".
    std::optional<Entry> question_mark(const trelk::TrelkFont& face, bool previous_same_face,
                                       std::size_t previous_font);

  private:
    std::optional<std::size_t> current_font(const trelk::TrelkFont& face) const;
    std::optional<Entry> find(std::size_t font, char32_t c) const;
};

// The faces a text layer may use: at most the first document face (none in
// this build).
std::vector<trelk::TrelkFont> document_faces();

// The index of the first face that has every character of the text, else of
// the face having the most of them (the earlier on ties); none without faces.
std::optional<std::size_t> choose_face(std::span<const trelk::TrelkFont> faces, std::string_view text);

}  // namespace dovel_fonts::plan
