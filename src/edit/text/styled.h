// Styled paragraph text: range styles cut a replacement's runs into style
// lines of their own; every character is bound to a page font that can show
// it (the page's fonts, a built-in face, the source program embedded again,
// a standard font, Type 3 fallback glyphs); contextual runs (Thai, Arabic,
// Hebrew, Indic, Khmer, combining marks, bidi controls) are shaped with a
// complete program of the page or with its legacy Thai subsets; the
// characters are wrapped into rows measured with the widths drawing uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "content/ops.h"
#include "content/pieces.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/error.h"
#include "edit/text/blocks.h"
#include "edit/text/interp.h"
#include "edit/text/lines.h"
#include "fonts/pdf/metrics.h"
#include "fonts/pdf/thai/legacy.h"
#include "fonts/source_shaping.h"

namespace dovel_edit::text::regions::styled {

using blocks::BlockStyle;
using blocks::RangeStyle;
using blocks::Span;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_fonts::pdf::Metrics;
using dovel_fonts::pdf::thai::LegacyThaiFont;
using dovel_fonts::source_shaping::ShapedGlyph;
using lines::TextLine;
using Bytes = std::vector<std::uint8_t>;
using FontMetrics = std::map<std::string, Metrics>;

// ---- limits ----

// Style ranges one paragraph edit takes at most.
inline constexpr std::size_t kMaxRanges = 1024;
// /Font entries whose metrics are read for a styled rewrite (besides the
// paragraph's own fonts).
inline constexpr std::size_t kMaxMetricFonts = 256;
// Page fonts of one face kept as program candidates besides the run's own.
inline constexpr std::size_t kMaxProgramCandidates = 128;
// Legacy Thai candidates examined per run.
inline constexpr std::size_t kMaxLegacyCandidates = 128;
// Font data all legacy Thai candidates of one edit may decode.
inline constexpr std::uint64_t kLegacyBudget = 67108864;
// Fallback glyphs one Type 3 font holds at most.
inline constexpr std::size_t kMaxGlyphsPerFont = 240;
// Fallback fonts one edit may fill (the glyph limit is this times the glyphs per font).
inline constexpr std::size_t kMaxFallbackFonts = 64;
// Longest Thai row shaped from legacy subsets, and its glyphs.
inline constexpr std::size_t kMaxThaiRowBytes = 262144;
inline constexpr std::size_t kMaxThaiRowGlyphs = 65534;

// ---- refusals ----

inline constexpr const char* kBadRanges =
    "text style ranges must be disjoint UTF-8 boundaries with finite formatting (at most 1024 ranges)";
inline constexpr const char* kNoBuiltinThai =
    "the bundled Thai font ({}) is not in this build, which has no trelk-fonts Thai face; load a complete "
    "Thai font or choose one the page lists";
inline constexpr const char* kLegacyBudgetSpent =
    "the page's {} subsets need more than {} MiB of font data for one edit; choose a replacement font for "
    "this text";
inline constexpr const char* kChoiceCannotShow = "the selected font resource {} cannot show U+{:04X}";
inline constexpr const char* kFullFaceLost = "the full source font could not be loaded";
inline constexpr const char* kSourceFaceLost = "the source font could not be loaded";
inline constexpr const char* kTooManyFallbackGlyphs =
    "the replacement needs more than {} fallback glyphs; edit a smaller paragraph or load a complete font";
inline constexpr const char* kFallbackFontLost = "the fallback font could not be loaded";
inline constexpr const char* kFallbackCharMissing = "the fallback character is missing";
inline constexpr const char* kFallbackGlyphMissing = "the fallback glyph is missing";
inline constexpr const char* kFallbackFontMissing = "the fallback font is missing";
inline constexpr const char* kFallbackFaceMissing = "the fallback face is missing";

inline constexpr const char* kAliasMissing = "the complete font resource is missing";
inline constexpr const char* kAliasCannotShape =
    "{} cannot shape this text with its own layout; choose a font that covers it";
inline constexpr const char* kShapedNoFont = "the shaped text has no font resource";
inline constexpr const char* kNeedsCompleteFont =
    "complex text in {} needs its complete source TrueType/OpenType font; use Load font to keep it";
inline constexpr const char* kMixedContextual =
    "contextual/bidi text across font or style boundaries needs a uniform full-face row; mixed contextual "
    "runs are not yet supported";

inline constexpr const char* kThaiBudget = "the Thai source row exceeds its shaping budget";
inline constexpr const char* kThaiFaceMissing = "the Thai source face is missing";
inline constexpr const char* kThaiBoundary = "invalid Thai character boundary";
inline constexpr const char* kThaiCannotKeep =
    "{} cannot keep this edit in the original face: {}; load the complete original font or explicitly "
    "choose a replacement";
inline constexpr const char* kThaiIncomplete = "its source glyph program is incomplete";
inline constexpr const char* kThaiNoGlyph =
    "{} has no source glyph for {} (U+{:04X}); load the complete original face or explicitly select a "
    "replacement";

// ---- character classes ----

// Needs contextual shaping: combining marks, Hebrew to Tibetan (Thai and Lao
// included), Khmer, joiners and direction marks, embeddings and isolates.
bool is_contextual(char32_t c);
bool has_contextual(std::string_view text);
// Closes a row: line feed to carriage return, the separators U+001C-U+001E,
// next line, line and paragraph separators.
bool is_row_break(char32_t c);
// Unicode White_Space.
bool is_white_space(char32_t c);

// ---- range styles ----

// "DVRange" and the base name without hyphens.
std::string range_resource(std::string_view base_name);
// The standard base name of a family (Helvetica, Times or Courier; any other
// as Helvetica) with bold and italic.
std::string_view standard_base(std::string_view family, bool bold, bool italic);

// The driver's check of a paragraph's ranges: at most kMaxRanges, each
// within the text, start before end, ascending and disjoint, on character
// boundaries, with finite formatting (a size above 0 and at most 14400,
// colour components from 0 to 1); kBadRanges otherwise.
std::expected<void, EditError> validate_ranges(std::string_view text, std::span<const RangeStyle> ranges);

struct RangedLines {
    std::vector<TextLine> lines;  // the page lines, then the style lines made here
    std::vector<Span> runs;       // in text order
    std::unordered_map<std::size_t, bool> underlines;
    std::unordered_map<std::size_t, RangeStyle> range_styles;
};

// Cuts the runs at the range boundaries; every piece a range or the
// paragraph's font request touches gets a style line of its own.
RangedLines apply_range_styles(const TextLine& base_line, std::span<const TextLine> lines, std::vector<Span> runs,
                               std::span<const RangeStyle> ranges, const BlockStyle& style);

struct PageFonts {
    Dict fonts;
    FontMetrics metrics;
};

// A copy of the page's /Font with a Type 1 dictionary for every range font
// the lines name, and the metrics of its first 256 fonts and of the
// paragraph's own.
PageFonts page_font_metrics(const Document& doc, const Dict& resources, std::span<const std::size_t> paragraph_lines,
                            std::span<const TextLine> lines);

// ---- character preparation ----

struct PreparedChar {
    char32_t c = 0;
    std::size_t line = 0;
    std::string font;
    friend bool operator==(const PreparedChar&, const PreparedChar&) = default;
};

struct FontStyle {
    bool bold = false;
    bool italic = false;
    static FontStyle of(const Document& doc, const Dict& font, const Metrics& metrics);
    friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

struct LegacyFace {
    Metrics metrics;
    std::shared_ptr<const LegacyThaiFont> legacy;
    double space = 0;
    std::optional<std::pair<std::uint32_t, std::uint16_t>> reference;  // object number, generation
    bool bold = false;
    bool italic = false;
};

struct ThaiShaping {
    std::unordered_map<std::string, LegacyFace> legacy_faces;
    std::unordered_map<std::string, std::string> program_aliases;  // alias -> page font resource
};

struct PreparedText {
    std::vector<PreparedChar> characters;
    std::optional<std::string> font_used;
    ThaiShaping shaping;
};

// Embeds each face once per edit and remembers its resource.
struct FontResolver {
    Document& doc;
    Dict& fonts;
    FontMetrics& metrics;
    std::unordered_map<std::string, std::string> embedded;

    std::expected<std::string, EditError> embed_face(const std::string& key, std::span<const std::uint8_t> program,
                                                     std::string_view face_name, const char* failure);
};

// Page fonts that may hold a complete program of the run's face and style:
// the run's own font first, then at most 128 others in dictionary order.
// With `known`, fonts it holds are not read again.
std::vector<std::pair<std::string, Dict>> program_candidates(const Document& doc, const Dict& fonts,
                                                             std::string_view name, const Dict& font,
                                                             std::string_view base_font,
                                                             const FontMetrics* known = nullptr);

struct CharacterPreparation {
    std::vector<Span> runs;
    Document& doc;
    const TextLine& base_line;
    std::span<const TextLine> lines;
    std::string_view text;
    const BlockStyle& style;
    const std::unordered_map<std::size_t, RangeStyle>& range_styles;
    Dict& fonts;
    FontMetrics& metrics;
    std::size_t glyphs_per_font = kMaxGlyphsPerFont;

    // Binds every character; adds the fonts the binding needs to `fonts`
    // and `metrics` (left there on failure for the caller to drop).
    static std::expected<PreparedText, EditError> prepare(CharacterPreparation self);
};

// ---- shaping ----

struct ShapedFont {
    struct Legacy {
        std::vector<std::pair<std::string, Bytes>> pieces;  // one per glyph: resource, codes
    };
    struct Program {
        std::shared_ptr<const Bytes> program;
        std::string base_font;
    };
    std::variant<Legacy, Program> v;
};

struct ShapedText {
    std::vector<ShapedGlyph> glyphs;  // positions in em from the run's start, in drawing order
    double advance = 0;               // em
    ShapedFont font;
};

struct ProgramShape {
    std::shared_ptr<const Bytes> program;
    std::vector<ShapedGlyph> glyphs;
    double advance = 0;
};

// The font's complete program shapes the text: embedded, valid, covering it
// and shaped; nothing otherwise.
std::optional<ProgramShape> shape_with_program(const Document& doc, const Dict& font, std::string_view text);
bool has_thai_source_face(const std::unordered_map<std::string, LegacyFace>& faces, std::string_view key);
// What shaping reads of the page's fonts, kept for one rewrite so that each
// font is read, each program decoded and made ready for shaping once.
struct ShapeMemo {
    struct Font {
        std::optional<Dict> dict;
        std::string base;
    };
    struct Program {
        std::shared_ptr<const Bytes> program;  // null: none usable
        std::shared_ptr<const dovel_fonts::source_shaping::Shaper> shaper;
    };
    std::map<std::string, Font> fonts;
    std::map<std::string, Program> programs;
    std::map<std::string, std::vector<std::pair<std::string, Dict>>> candidates;
    const FontMetrics* known = nullptr;  // metrics already read, by resource name
};

// Nothing when the run needs no shaping; else its glyphs and their source.
// With a memo the fonts are read through it (same results).
std::expected<std::optional<ShapedText>, EditError> shape_source(const Document& doc, const Dict& fonts,
                                                                 const ThaiShaping& shaping,
                                                                 std::string_view font_name, std::string_view text,
                                                                 ShapeMemo* memo = nullptr);
// Every row with contextual text is drawn in one font from one line.
std::expected<void, EditError> validate_contextual_rows(std::span<const std::vector<PreparedChar>> rows,
                                                        std::span<const bool> untouched);

// The run's text in codes of its own legacy Thai face or sibling subsets.
std::expected<ShapedText, EditError> shape_existing_thai(const std::unordered_map<std::string, LegacyFace>& faces,
                                                         std::string_view name, std::string_view text);

// ---- rows ----

struct WrappedRows {
    std::vector<std::vector<PreparedChar>> rows;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::size_t> alignment_indices;
    std::vector<bool> soft_breaks;
    std::vector<std::size_t> removed_spaces;
};

using PieceWidth = std::function<std::expected<double, EditError>(std::span<const PreparedChar>)>;
using CharWidth = std::function<double(const PreparedChar&)>;

// The runs of a row: (index of the first character, count).
std::vector<std::pair<std::size_t, std::size_t>> runs_of(std::span<const PreparedChar> chars);
std::string text_of(std::span<const PreparedChar> chars);

std::expected<WrappedRows, EditError> wrap_styled_rows(std::span<const PreparedChar> chars, double width,
                                                       const PieceWidth& piece_width);

using RunKey = std::pair<std::size_t, std::size_t>;  // row, first character in the row
struct ShapedRows {
    std::map<RunKey, ShapedText> shaped;
    std::map<RunKey, double> run_widths;
    std::map<RunKey, std::vector<double>> char_widths;
};

std::expected<ShapedRows, EditError> prepare_shaped_rows(const Document& doc, const Dict& fonts,
                                                         const ThaiShaping& shaping,
                                                         std::span<const std::vector<PreparedChar>> rows,
                                                         std::span<const bool> untouched, const CharWidth& width);
class Measures;
// The same, shaping through the rewrite's cache.
std::expected<ShapedRows, EditError> prepare_shaped_rows(Measures& measures,
                                                         std::span<const std::vector<PreparedChar>> rows,
                                                         std::span<const bool> untouched);

// The widths of prepared characters and pieces for one rewrite: the page
// fonts' metrics, the lines, the styles, the calibration factors, and the
// shaped runs of the rewrite kept by (font, text) so a run is shaped once.
class Measures {
public:
    Measures(const Document& doc, const Dict& fonts, const ThaiShaping& shaping, const FontMetrics& metrics,
             std::span<const TextLine> lines, const TextLine& base_line,
             const std::unordered_map<std::size_t, RangeStyle>& range_styles, const BlockStyle& style,
             std::optional<double> phrase_size = std::nullopt);

    double char_width(const PreparedChar& c);
    std::expected<double, EditError> piece_width(std::span<const PreparedChar> chars);
    // The run's shaping (null: none needed), from the cache when the same
    // font and text were shaped before in this rewrite.
    std::expected<const ShapedText*, EditError> shaped(std::string_view font, std::string_view text);

    std::map<std::size_t, double> calibration;  // line index -> factor
    std::size_t shape_calls = 0;                // shapings actually made

    double space_of(const std::string& font);

private:
    const TextLine& line_of(std::size_t index) const;
    double size_of(std::size_t index) const;
    std::optional<double> spacing_of(std::size_t index) const;
    std::optional<double> scale_of(std::size_t index) const;

    const Document& doc_;
    const Dict& fonts_;
    const ThaiShaping& shaping_;
    const FontMetrics& metrics_;
    std::span<const TextLine> lines_;
    const TextLine& base_;
    const std::unordered_map<std::size_t, RangeStyle>& ranges_;
    const BlockStyle& style_;
    std::optional<double> phrase_size_;
    std::unordered_map<std::string, double> spaces_;
    std::map<std::pair<std::string, std::string>, std::optional<ShapedText>> cache_;
    ShapeMemo memo_;
};

// ---- shaped-text resources and drawing ----

// One piece of a shaped run: the font resource and the codes shown in it.
using Piece = std::pair<std::string, Bytes>;
using RunPieces = std::map<RunKey, std::vector<Piece>>;

// Program glyphs one shaped run may hold (two-byte codes from 1).
inline constexpr std::size_t kMaxShapedGlyphs = 65535;
// Elements of one "TJ" array before it is closed.
inline constexpr std::size_t kMaxTjElements = 4096;

inline constexpr const char* kShapedGlyphLimit = "shaped glyph limit";
inline constexpr const char* kShapedNoGlyphs = "shaped run has no glyphs";
inline constexpr const char* kShapedNoSize = "the shaped text has no size";
inline constexpr const char* kShapedFontMissing = "shaped font is missing";
inline constexpr const char* kShapedGlyphResourceMissing = "shaped glyph resource is missing";

// The font resources of every shaped run: a legacy run keeps its pieces, a
// program run gets its program embedded through a glyph mapping.
std::expected<RunPieces, EditError> embed_shaped_resources(Document& doc, Dict& fonts,
                                                           const std::map<RunKey, ShapedText>& shaped);

struct ShapedRunDrawing {
    const Document& doc;
    const Dict& fonts;
    const ShapedText& shaped;
    std::span<const Piece> pieces;
    std::string_view text;
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
    double size = 0;
    bool thai = false;

    // Appends the run's operations: a /Span with its text as /ActualText,
    // one text object placing each glyph at its shaped position; gives the
    // run's advance in text space.
    std::expected<double, EditError> draw(std::vector<dovel_content::Op>& out, interp::TextState& state) const;
};

struct UnderlineSegment {
    std::size_t line = 0;
    double x0 = 0, x1 = 0;
    friend bool operator==(const UnderlineSegment&, const UnderlineSegment&) = default;
};

// The run's extent cut by source line (a space reassigned to another line
// underlines as that line).
std::vector<UnderlineSegment> segment_underline_runs(std::span<const double> widths, double advance, double pen_x,
                                                     std::size_t line,
                                                     const std::vector<std::optional<std::size_t>>* reassigned,
                                                     std::size_t first);

// ---- splicing with markers ----

using ParagraphSpan = std::pair<std::size_t, std::size_t>;  // "/P BMC" before first, "EMC" before second

void push_row_break_marker(std::vector<dovel_content::Op>& ops, std::span<const bool> soft,
                           std::span<const std::size_t> removed, std::size_t row);
void push_whole_paragraph_marker(std::vector<dovel_content::Op>& ops, bool whole, std::string_view op);
// The operations a paragraph tag surrounds when only some rows are rewritten.
std::optional<ParagraphSpan> paragraph_marker(std::span<const std::size_t> source_runs,
                                              std::span<const TextLine> lines,
                                              std::span<const dovel_content::Op> ops);

struct SpliceContext {
    std::optional<std::size_t> anchor;  // the anchor show replaced by an insertion inside its text object
    std::map<std::size_t, dovel_content::Op> dropped_advances;
    // How the /ActualText around what changes is carried (dropped without one).
    lines::ActualTextEdit actual;
};

// The new bytes of every stream: the insertion at its index, the dropped
// operations removed (their side effects kept), the paragraph tag placed.
std::vector<Bytes> splice_with_marker(const dovel_content::Pieces& joined, std::span<const dovel_content::Op> ops,
                                      std::optional<ParagraphSpan> span, std::size_t insertion,
                                      std::vector<dovel_content::Op> insert, const std::set<std::size_t>& drop,
                                      SpliceContext context);

// ---- the styled rewrite ----

inline constexpr std::size_t kMaxReplacementBytes = 4000000;
inline constexpr double kMaxRangeSize = 14400;
inline constexpr double kMinWidth = 1;
inline constexpr double kMaxWidth = 14400;
inline constexpr double kPageMargin = 36;
inline constexpr double kDefaultLineSpacing = 1.5;
inline constexpr double kMinLineSpacing = 0.5;
inline constexpr double kMaxLineSpacing = 5;
inline constexpr double kUnderlineOffset = 0.12;
inline constexpr double kUnderlineWidth = 0.06;

inline constexpr const char* kTextTooLarge = "the replacement text is too large";
inline constexpr const char* kBadSources = "the text's style sources must cover it in order with the paragraph's own runs";
inline constexpr const char* kNotFinite = "the paragraph's formatting must use finite numbers";
inline constexpr const char* kPositionNotFinite = "the paragraph's position and width must be finite";
inline constexpr const char* kNoEditSpace = "the paragraph is drawn in a space it cannot be edited in";
inline constexpr const char* kParagraphFontMissing = "the paragraph font is missing";
inline constexpr const char* kSingular = "the paragraph has a singular transform";

// The ranges sorted by start and checked.
std::expected<std::vector<RangeStyle>, EditError> validated_ranges(std::span<const RangeStyle> ranges,
                                                                   std::string_view text);

struct Geometry {
    double dx = 0, dy = 0, width = 0;
};
// The move and wrapping width: a paragraph's own width, one of one row
// widened to the margin, or the width asked for.
std::expected<Geometry, EditError> paragraph_geometry(const std::array<double, 4>& crop,
                                                      const blocks::TextBlock& block, const BlockStyle& style);

// One flag per new row: the row is drawn exactly as the page draws it now.
std::vector<bool> untouched_rows(const blocks::TextBlock& block, std::string_view text,
                                 std::span<const std::pair<std::size_t, std::size_t>> ranges);

struct Anchor {
    std::size_t line = 0;            // the anchor line
    std::set<std::size_t> drop;      // operations removed
    std::size_t insertion = 0;       // where the new drawing goes
    bool inside = false;             // inside the anchor's text object
};
Anchor rewrite_anchor(std::span<const std::size_t> source_runs, std::span<const TextLine> lines, std::size_t first,
                      std::span<const dovel_content::Op> ops, const std::set<std::size_t>& unchanged,
                      std::vector<bool>& flags);

std::size_t styled_run_end(std::span<const PreparedChar> row, std::size_t start);

// Rewrites one paragraph with styled and shaped text; gives the substitute
// font the edit needed, if any.
std::expected<std::optional<std::string>, EditError> rewrite_styled_block(
    Document& doc, std::uint64_t page, const blocks::TextBlock& block, std::span<const TextLine> lines,
    std::optional<std::string_view> text, const BlockStyle& style, std::size_t glyphs_per_font = kMaxGlyphsPerFont);

// How much wider or narrower each line is drawn than its metrics predict.
std::map<std::size_t, double> calibration_factors(const Document& doc, const Dict& fonts,
                                                  std::span<const TextLine> lines, const FontMetrics& metrics,
                                                  bool font_chosen,
                                                  const std::unordered_map<std::size_t, RangeStyle>& range_styles,
                                                  std::unordered_map<std::string, double>& spaces);

// The page scale of a line: its text matrix's first column through the CTM.
double page_scale(const TextLine& line);

}  // namespace dovel_edit::text::regions::styled
