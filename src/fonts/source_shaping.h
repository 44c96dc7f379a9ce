// Shaping text with a complete font program through HarfBuzz (glyphs in
// drawing order, positions and advance in em), the private-use Thai forms of
// legacy fonts that do not position their marks, and telling whether a
// program positions Thai marks itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/error.h"

namespace dovel_fonts::source_shaping {

// One shaped glyph: the text of its cluster (empty on every glyph of a
// cluster but the first in drawing order), its position in em (x from the
// start of the text, or of the row once assembled; y the offset from the
// baseline), its glyph id, its advance (em) and the index of its cluster's
// first character.
struct ShapedGlyph {
    std::string text;
    double x = 0;
    std::uint32_t glyph = 0;
    double y = 0;
    double advance = 0;
    std::uint32_t cluster = 0;

    static ShapedGlyph space(double x) { return ShapedGlyph{" ", x, 0, 0, 0, 0}; }
};

// A shaped row: its glyphs, total advance (em) and one code string per glyph.
struct ShapedRun {
    std::vector<ShapedGlyph> glyphs;
    double advance = 0;
    std::vector<std::vector<std::uint8_t>> codes;
};

// The longest text shaped in one call: longer texts are refused, so that a
// hostile request cannot make the shaper allocate without bound.
inline constexpr std::size_t kMaxShapeBytes = 1'048'576;

// The private-use form a Thai character needs in a legacy font that does not
// position its marks (U+F700-U+F71A), or 0: `base` is the consonant the marks
// sit on (0 for none), `upper` whether a mark above it was seen, `next` the
// following character (0 at the end).
char32_t legacy_thai_form(char32_t c, char32_t base, bool upper, char32_t next);
// Steps the base/upper-mark state past one character.
void legacy_thai_step(char32_t c, char32_t& base, bool& upper);

enum class Direction : std::uint8_t { FromText, LeftToRight, RightToLeft };

// A program made ready for shaping once (its HarfBuzz face and font, which
// also keeps the shaping plans made for it), so that many texts shaped with
// one program pay for that only once. A borrowing shaper needs the bytes to
// outlive it; an owning one keeps them. Shaping with one shaper from several
// threads at once is safe.
class Shaper {
public:
    explicit Shaper(std::span<const std::uint8_t> program);
    explicit Shaper(std::shared_ptr<const std::vector<std::uint8_t>> program);
    ~Shaper();
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;

    // True when the program maps the character to a glyph other than 0.
    bool maps(char32_t c) const;
    // As shape_inner, with the direction from the text or as given.
    std::expected<ShapedRun, FontError> shape(std::string_view text, bool legacy,
                                              Direction direction = Direction::FromText) const;
    // As positions_thai_marks.
    bool positions_thai_marks() const;

private:
    struct Hb;
    std::shared_ptr<const std::vector<std::uint8_t>> owned_;
    std::unique_ptr<Hb> hb_;
};

// Shapes a text with the program, direction and script taken from the text;
// with `legacy` the Thai marks take their private-use forms where the program
// has them. The run's codes are left empty. Refuses a program that cannot be
// read, a text over kMaxShapeBytes, a glyph the program lacks, and text of a
// joining or Indic script when the program has no layout tables for it.
std::expected<ShapedRun, FontError> shape_inner(std::span<const std::uint8_t> program, std::string_view word,
                                                 bool legacy);
// The same with a program made ready once.
std::expected<ShapedRun, FontError> shape_inner(const Shaper& shaper, std::string_view word, bool legacy);
// The same with the direction given rather than taken from the text.
std::expected<ShapedRun, FontError> shape_directed(std::span<const std::uint8_t> program, std::string_view text,
                                                   bool right_to_left);
// True when the program's GPOS has a Thai (or default) script whose
// features position marks.
bool positions_thai_marks(std::span<const std::uint8_t> program);

}  // namespace dovel_fonts::source_shaping
