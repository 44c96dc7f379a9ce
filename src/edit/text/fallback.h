// Fonts for replacement text. The tests of a line's own (source) font: can
// it encode a text, how is a text shown and measured in it (word gaps kept
// when it has no space glyph), how wide is its space, may its program be
// used for shaping, which standard family is it closest to. The program's
// own Type 3 fallback fonts, drawn from the built-in Inter faces for text no
// standard font can show, and the tidy-up that drops those no content
// selects any more. Also the font tests the text model shares with the
// font choice: one base font, one paint, a fallback font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/added/types.h"
#include "edit/error.h"
#include "edit/text/interp.h"
#include "fonts/pdf/metrics.h"
#include "fonts/trelk.h"

namespace dovel_edit::text::fallback {

using dovel_content::Op;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_fonts::pdf::Metrics;
using dovel_fonts::trelk::TrelkFont;
using Bytes = std::vector<std::uint8_t>;

// Glyphs one fallback font holds at most (codes 1 to 240).
inline constexpr std::size_t kGlyphsPerFont = 240;
// Form XObject references the unused-font scan follows at most.
inline constexpr std::size_t kMaxScannedForms = 4096;
// Largest decoded stream the unused-font scan reads.
inline constexpr std::uint64_t kScanLimit = 1073741824;
// A space advance (em) used when no font tells one.
inline constexpr double kDefaultSpace = 0.33;

inline constexpr const char* kEmptyText = "replacement text is empty";
inline constexpr const char* kHebrewPoints =
    "Hebrew points (niqqud) can't be written into a PDF yet; type the text without them";
inline constexpr const char* kNoHebrewFace =
    "this text needs Dovel's Hebrew fallback font (Noto Sans Hebrew), which this build doesn't "
    "include (to build it in, set TRELK_FONTS_DIR to a trelk-fonts checkout that has it)";
inline constexpr const char* kNoJapaneseFace =
    "this text needs Dovel's Japanese fallback font (IPAGothic), which this build doesn't include (to build "
    "it in, set TRELK_FONTS_DIR to a trelk-fonts checkout that has a Jpan face, or load a font that has it "
    "with text_font_import)";
inline constexpr const char* kBadSpaceAdvance = "the source font's space advance is invalid";
inline constexpr const char* kSourceCannotShow = "the source font cannot show the replacement text";

// One glyph of a fallback font: its procedure, advance (em), character and
// code (1 to 240).
struct Type3Glyph {
    std::string procedure;
    double width = 0;
    char32_t character = 0;
    std::uint8_t code = 0;
};

// The fallback fonts written for one text: font i holds glyphs i × n to
// i × n + n − 1.
struct Type3Fallback {
    std::vector<std::string> fonts;                    // resource names, in order
    std::vector<std::pair<char32_t, double>> widths;   // per glyph, in glyph order
    std::string family;                                // of the primary face
    std::unordered_map<char32_t, std::pair<std::size_t, std::uint8_t>> codes;  // font index, code
};

// One piece of encoded text: the font to select, the codes, and a
// character spacing for this piece alone.
struct Type3Run {
    std::string font;
    Bytes bytes;
    std::optional<double> char_spacing;
    friend bool operator==(const Type3Run&, const Type3Run&) = default;
};

// The faces fallback glyphs are drawn from, and whether they are Hebrew.
struct Faces {
    std::vector<TrelkFont> faces;
    bool hebrew = false;
};

// The characters of UTF-8 text (ill-formed parts as U+FFFD), and back.
std::u32string chars_of(std::string_view text);
std::string utf8_of(std::u32string_view text);

// ---- the source font ----

// The least advance (em) of a font's space glyph that shows as a word gap:
// a narrower one (a zero-width space of a subset) would run the words
// together, so the words are shown with a gap of their own instead.
inline constexpr double kMinSpaceAdvance = 0.1;
// Whether the font shows a space as a word gap: it encodes one at least
// kMinSpaceAdvance wide.
bool space_shows(const Metrics& metrics);

// Some character other than tab has no WinAnsi code.
bool needs_type3(std::string_view text);
// Every piece between spaces encodes (the space itself need not).
bool source_encodes(const Metrics& metrics, std::string_view text);
// "Tj" of the whole text when it encodes (with a space that shows, where it
// holds one); else the words with a "TJ" gap of `space` em for each space, inside /Span marked content carrying the logical text.
std::expected<std::vector<Op>, EditError> source_show(const Metrics& metrics, std::string_view text, double size,
                                                      double space, double tc, double tw);
// The advance of the text in units of `size`, spaces counted as `space`
// em where the font has none.
double source_width(const Metrics& metrics, std::string_view text, double size, double space, double tc,
                    double tw);
// The font's space advance (em): its own where it shows, another subset of
// the same font on the page, or 0.33.
double source_space(const Document& doc, const Dict& fonts, const Metrics& metrics);
// The embedded TrueType or OpenType program of the font `name`, when it is
// not a subset and may be embedded.
std::optional<Bytes> source_program(const Document& doc, const Dict& fonts, std::string_view name);
// The standard family closest to a font name.
added::types::Family source_family(std::string_view font_name);

// ---- fallback fonts ----

std::expected<Faces, EditError> type3_faces(std::string_view text, bool bold);
// The glyph procedure and advance of a character in a face (character and
// code left for the caller); none when the face has no glyph for it.
std::expected<std::optional<Type3Glyph>, EditError> type3_glyph(const TrelkFont& face, char32_t c);
// Draws every distinct character of the text and writes the fonts into
// `fonts` (glyph and CMap streams added to the document); nothing is
// written when it refuses.
std::expected<Type3Fallback, EditError> type3_font(Document& doc, Dict& fonts, std::string_view text, bool bold,
                                                   std::size_t glyphs_per_font);
std::optional<std::vector<Type3Run>> type3_encode(const Type3Fallback& fallback, std::string_view text);
Type3Fallback write_type3_glyphs(Document& doc, Dict& fonts, const TrelkFont& primary, bool hebrew,
                                 std::span<const Type3Glyph> glyphs, std::size_t glyphs_per_font);
EditError no_glyph_for(const TrelkFont& face, char32_t c);
EditError no_fallback_font(std::string_view text);

// UTF-16BE code units in upper-case hexadecimal.
std::string unicode_hex(char32_t c);
// A number for content: whole without decimals, else at most four.
std::string pdf_num(double x);
// "DVOcr", else the first of "DVOcr1", "DVOcr2", … not in `fonts`.
std::string unique_font_name(const Dict& fonts);

// Removes from the page's own /Resources the fallback fonts no content of
// the page selects; leaves the page alone whenever it can't be sure.
void drop_unused_fallback_fonts(Document& doc, std::uint64_t page);

// ---- shared with the text model ----

// The two names with any six-capital subset prefix ("ABCDEF+") dropped are
// equal and not empty.
bool same_base_font(std::string_view a, std::string_view b);

// The stroke settings agree where both runs are stroked (render modes 1 and
// 2), and the render modes agree unless either one is invisible or clips.
bool same_paint(const interp::TextState& line, const interp::TextState& run);

// /Subtype /Type3 with /Name DVThai, DVLatin, DVHebrew or DVJapanese.
bool is_type3_fallback(const dovel_cos::object::Dict& font);

}  // namespace dovel_edit::text::fallback
