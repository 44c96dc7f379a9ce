// Rewriting existing page text: the writing direction of a font's
// encoding; the font replacement text is written in (the line's own font,
// else Type 3 fallback glyphs, else a standard font) with its encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/added/types.h"
#include "edit/error.h"
#include "edit/text/blocks.h"
#include "edit/text/fallback.h"
#include "edit/text/lines.h"
#include "fonts/pdf/metrics.h"

namespace dovel_edit::text::rewrite {

// Encodings one check follows at most (the font's /Encoding and the CMaps
// it uses in turn).
inline constexpr std::size_t kMaxEncodingSteps = 8;
// Largest decoded CMap program read.
inline constexpr std::uint64_t kCMapLimit = 8388608;

inline constexpr const char* kEncodingCyclic = "the text encoding is cyclic";
inline constexpr const char* kEncodingInvalid = "the text encoding is invalid";
inline constexpr const char* kWritingModeInvalid = "the text writing mode is invalid";
inline constexpr const char* kEncodingTooLarge =
    "the text encoding cannot be decoded within its size limit";
inline constexpr const char* kEncodingTooDeep = "the text encoding is nested too deeply";

// Whether the font writes vertically: only a Type 0 font can, through a
// predefined CMap name ending in "-V" or a CMap stream's writing mode.
std::expected<bool, EditError> vertical_encoding(const dovel_cos::document::Document& doc,
                                                 const dovel_cos::object::Dict& font);

// ---- the font of replacement text ----

using fallback::Type3Fallback;
using fallback::Type3Run;

// A paragraph's own font as the replacement reads it.
struct SourceFont {
    std::optional<dovel_fonts::pdf::Metrics> metrics;  // none: missing or not a dictionary
    double space = fallback::kDefaultSpace;            // space advance (em)
    bool encodes = false;                              // the font encodes the new text
};

// The font replacement text is shown with, its label (the substitute face,
// none for the source font) and the encoder of its runs (none: can't).
struct FontChoice {
    std::string name;
    std::optional<std::string> label;
    std::function<std::optional<std::vector<Type3Run>>(std::string_view)> encode;
};

// The font `name` of `fonts` read for the text (in visual order); style or
// bold requests mean the font's own style doesn't stay, so it never encodes.
SourceFont source_font(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& fonts,
                       std::string_view name, bool visual_indic, std::string_view text, bool style_requested,
                       bool bold_requested);

// The standard Type 1 resource name of a base name: "DVEd" and the name
// without hyphens.
std::string standard_resource(std::string_view base_name);
// The standard font dictionary (WinAnsi encoding) of a base name.
dovel_cos::object::Dict standard_font(std::string_view base_name);

// The source font when its metrics are given, else the standard face when
// no fallback is, else the fallback's Type 3 fonts. A standard font is put
// into `fonts`; nothing is written when it refuses.
std::expected<FontChoice, EditError> choose_font(std::string_view source_name, std::string_view text,
                                                 std::string_view font_name,
                                                 const dovel_fonts::pdf::Metrics* source_metrics,
                                                 const Type3Fallback* fallback, added::types::Family family,
                                                 bool bold, bool italic, bool style_requested,
                                                 dovel_cos::object::Dict& fonts);

// ---- plain paragraph writing ----

using blocks::Row;
using blocks::TextBlock;
using dovel_content::Matrix;
using dovel_content::Op;
using interp::TextState;
using lines::TextLine;
using Rect = std::array<double, 4>;
using Six = std::array<double, 6>;

// Word gaps of a paragraph measured at most for its own gap width.
inline constexpr std::size_t kMaxMeasuredGaps = 4096;
// Widest paragraph written, in points.
inline constexpr double kMaxParagraphWidth = 14400;
// Distance widened paragraphs keep from the crop box, in points.
inline constexpr double kPageMargin = 36;

inline constexpr const char* kWidthNotNumber = "the paragraph's width must be a number";
inline constexpr const char* kSingularTransform = "the paragraph has a singular transform";
inline constexpr const char* kBadCover = "the cover colour must be RGB values from 0 to 1";
inline constexpr const char* kCoverSpace = "the paragraph is drawn in a space it can't be covered in";
inline constexpr const char* kCoverArea = "the paragraph's area can't be covered";

// A number operand: an integer when whole and below 10^15 in magnitude,
// else a real of four decimals; not-a-number and infinities as 0.
dovel_cos::object::Object number(double x);

// How a run of replacement text is measured: in the source font, else by a
// Type 3 plan's widths, else in a standard face (0 Helvetica, 1 Times,
// other Courier).
struct Advance {
    const dovel_fonts::pdf::Metrics* source = nullptr;
    const Type3Fallback* plan = nullptr;
    double size = 0;
    double space = fallback::kDefaultSpace;
    double char_spacing = 0;
    double word_spacing = 0;
    double h_scale = 1;
    double text_scale = 1;
    const std::unordered_map<char32_t, std::optional<double>>* known = nullptr;
    std::uint8_t family = 0;
    bool bold = false;
    bool italic = false;

    // The advance of the text in paragraph units.
    double of(std::string_view text) const;
};

// What decides the width a paragraph is wrapped to (page space).
struct ParaGeometry {
    Rect box{};
    Rect lines_box{};
    Rect crop{};
    double text_scale = 1;
    double size = 0;
    double shift = 0;  // horizontal shift of the rewritten paragraph
    bool reflow = false;
    bool single_line = false;
    bool rtl = false;
    bool centred = false;

    std::expected<double, EditError> width(std::optional<double> requested) const;
};

// The text matrix a new text object starts with so that it draws where the
// first line's text began, under the insertion line's CTM.
std::expected<Six, EditError> emit_text_matrix(const TextLine& first, const TextLine& insertion);

// What an edit asks of the written paragraph besides its text.
struct WriteOptions {
    std::optional<std::array<double, 3>> colour;
    std::optional<std::array<double, 3>> cover;
    std::optional<std::array<double, 2>> cover_limits;  // left, right
};

// For a paragraph with the reveal flag: "Tr 0", after covering its lines'
// area with the cover colour when one is given.
std::expected<std::vector<Op>, EditError> reveal_ops(const TextBlock& block, std::span<const TextLine> lines,
                                                     const WriteOptions& options, const Matrix& ctm);

// Where a written row lies, in text space from the paragraph's origin.
struct RowExtent {
    double start = 0, end = 0, underline_y = 0;
};

// Writes a paragraph's rows: alignment, moves, word spacing, font switches
// between the source font and fallback fonts, and row-break markers.
struct LineWriter {
    std::string_view source_name;
    std::span<const std::uint8_t> alignments;
    const std::unordered_set<char32_t>* source_chars = nullptr;
    const dovel_fonts::pdf::Metrics* source = nullptr;
    double justify_width = 0;
    double h_scale = 1;
    double text_scale = 1;
    double size = 0;
    double space = fallback::kDefaultSpace;
    double char_spacing = 0;
    double lead = 0;
    const Advance* advance = nullptr;
    std::function<std::optional<std::vector<Type3Run>>(std::string_view)> encode;
    double align_width = 0;
    double align_scale = 1;
    double right_reference = 0;
    bool use_right_reference = false;
    bool rtl = false;
    std::uint8_t default_alignment = 0;
    bool word_spacing_allowed = false;
    // Text-space x each row moves per text-space unit it moves down, so
    // that the rows of a slanted (sheared) text matrix start straight
    // below one another on the page: 0 for upright text.
    double row_slant = 0;

    // Appends the rows' operations; `font` is the font selected before the
    // first row.
    std::expected<std::vector<RowExtent>, EditError> write_all(std::span<const Row> rows, std::string font,
                                                               std::vector<Op>& out) const;
};

// The row-break markers between written rows.
std::vector<Op> soft_break(std::uint64_t spaces);
std::vector<Op> hard_break();

// What `block_ops` draws besides the rows.
struct BlockParams {
    std::optional<std::array<double, 2>> move;
    TextState state;
    const TextBlock* block = nullptr;
    std::span<const TextLine> lines;
    WriteOptions options;
    const TextLine* insertion = nullptr;
    // The "cm" of the insertion line's text object before its first show:
    // the drawing goes in before that text object, so it adds it first.
    Matrix frame;
    TextState paint_state;
    Six tm{1, 0, 0, 1, 0, 0};
    double size = 0;
    bool underline = false;
};

// The whole rewritten paragraph: save, reveal or cover, paint, the text
// object with its rows, an optional underline, restore.
std::expected<std::vector<Op>, EditError> block_ops(const BlockParams& params, const LineWriter& writer,
                                                    std::span<const Row> rows, std::string_view font);

// ---- moves and copies ----

inline constexpr const char* kNoParagraph = "a selected paragraph no longer exists";
inline constexpr const char* kNoLine = "a selected text line no longer exists";
inline constexpr const char* kClipMove = "text used as a clipping path cannot be moved in a group";
inline constexpr const char* kNoFont = "a selected paragraph has no font";
inline constexpr const char* kVerticalMove = "vertical text cannot be moved in a group";
inline constexpr const char* kNoArea = "a selected paragraph has no area";
inline constexpr const char* kNoAdvance = "a selected paragraph has no horizontal advance";
inline constexpr const char* kMoveTooLarge = "the paragraph move is too large";
inline constexpr const char* kOpMissing = "a selected text operation is missing";
inline constexpr const char* kBadSpacing = "a text operation has invalid spacing";
inline constexpr const char* kNoString = "a text operation has no string";
inline constexpr const char* kCannotMove = "a selected text operation cannot be moved";
// Largest number a paragraph move writes.
inline constexpr double kMaxMoveNumber = 1e12;

// The operations drawing the paragraphs; strict refuses lines the text
// model marked as not editable.
std::expected<std::set<std::size_t>, EditError> paragraph_ops(const dovel_cos::document::Document& doc,
                                                              std::uint64_t page,
                                                              std::span<const std::size_t> paragraphs, bool strict);
// Moves whole paragraphs by (dx, dy) in page space.
std::expected<void, EditError> translate_blocks(dovel_cos::document::Document& doc, std::uint64_t page,
                                                std::span<const std::size_t> paragraphs, double dx, double dy);
// For every text show: the text matrix at its start and the render mode.
std::expected<std::map<std::size_t, std::pair<Matrix, std::int64_t>>, EditError> show_starts(
    const dovel_cos::document::Document& doc, std::span<const Op> ops, const dovel_cos::object::Dict& resources);
// The operations of every page line drawing the same text on the same spot
// as one of the edited lines (the edited lines' own included); lines drawn
// inside Forms are left out.
std::unordered_set<std::size_t> coincident_ops(std::span<const TextLine> lines,
                                               std::span<const TextLine* const> edited);
// How wide a one-line paragraph drawn at an angle may become.
double turned_line_width(const TextLine& first, const Rect& crop, double shift_x, double shift_y, double width,
                         std::string_view text, const Advance& advance);

// ---- line replacement ----

inline constexpr const char* kClipEdit =
    "text used as a clipping path cannot be edited: its glyphs mask the artwork behind them";
inline constexpr const char* kContentChanged = "the page's content changed";

// Refuses a removal that takes out text used as a clipping path.
std::expected<void, EditError> refuse_clipping_text(std::span<const TextLine> lines,
                                                    const std::unordered_set<std::size_t>& removed);
// The size operand of the last "Tf" before `index`.
std::optional<double> font_size_before(std::span<const Op> ops, std::size_t index);

// ---- paragraph replacement ----

inline constexpr const char* kNoParagraphOnPage = "page {} has no paragraph {}";
inline constexpr const char* kRowAlignment =
    "selected-row alignment of existing paragraphs is not supported until it can be preserved across editing "
    "sessions";
inline constexpr const char* kNoSourceRuns = "the paragraph has no source runs";
inline constexpr const char* kInterleavedRuns =
    "the paragraph draws some of its text over another run of its row, so it can't be set again in reading order";
inline constexpr const char* kHebrewStyled =
    "formatting part of right-to-left (Hebrew) text, or choosing a document font for it, isn't supported yet";
inline constexpr const char* kTurnedStyled =
    "formatting part of turned text, or choosing a document font for it, isn't supported yet";
inline constexpr const char* kJustifyMixed = "justification of mixed-style existing paragraphs is not supported";
inline constexpr const char* kParagraphNoFont = "the paragraph has no font";
inline constexpr const char* kMoveTooFar = "the paragraph can't be moved that far";
inline constexpr const char* kMoveSpace = "the paragraph is drawn in a space it can't be moved in";
inline constexpr const char* kFrameUnread =
    "the paragraph's text object changes its transformation in a way that can't be followed";

// The name of the substitute face new text is drawn in, none for the
// paragraph's own font.
using Label = std::optional<std::string>;

// A replacement text with CR LF and every line or paragraph separator as
// one line feed and other white space as a space (U+3000 kept).
std::string paragraph_text(std::string_view text);

// The paragraph's restyled text state.
struct ParagraphStyle {
    std::string font;  // resource name
    TextState state;
    double size = 0;      // new size, text space
    double old_size = 0;  // text space
    double text_scale = 1;
};
std::expected<ParagraphStyle, EditError> paragraph_style(const TextLine& style_line, const blocks::BlockStyle& style,
                                                         bool fit, double fit_size);

// A page-space move expressed in the space drawn under `m`; none for no move.
std::expected<std::optional<std::array<double, 2>>, EditError> drawn_movement(const Matrix& m, double dx,
                                                                              double dy);

// The distance between rows of the rewritten paragraph, in text space.
struct LeadGeometry {
    double text_scale = 1;
    double size = 0;
    double old_size = 0;
    double leading = 0;
};
double line_lead(std::span<const std::vector<std::size_t>> rows, std::span<const TextLine> lines,
                 std::optional<double> line_spacing, const LeadGeometry& geometry);

// Whether text that stays is shown in [start, first) of the operations.
bool shows_before_paragraph(std::span<const Op> ops, std::size_t start, std::size_t first,
                            const std::unordered_set<std::size_t>& removed);

// Whether the paragraph runs along the page and whether its rewrite takes
// the styled road.
struct RewritePath {
    bool horizontal = true;
    bool styled = false;
};
std::expected<RewritePath, EditError> choose_rewrite_path(const dovel_cos::document::Document& doc,
                                                          const dovel_cos::object::Dict& fonts,
                                                          const TextBlock& paragraph,
                                                          std::span<const TextLine* const> paragraph_lines,
                                                          const TextLine& style_line,
                                                          std::optional<std::string_view> text,
                                                          const blocks::BlockStyle& style);

// Rewrites paragraph `paragraph` (of `group_layout` over `lines`, the page's
// text lines) with the text (none: its own) and style; nothing is written
// before every check passed.
std::expected<Label, EditError> rewrite_block_from(dovel_cos::document::Document& doc, std::uint64_t page,
                                                   std::vector<TextLine> lines, std::uint64_t paragraph,
                                                   std::optional<std::string_view> text,
                                                   const blocks::BlockStyle& style);
// The same through an editing session opened on the document, then unused
// fallback fonts dropped.
std::expected<Label, EditError> rewrite_block(dovel_cos::document::Document& doc, std::uint64_t page,
                                              std::uint64_t paragraph, std::optional<std::string_view> text,
                                              const blocks::BlockStyle& style);

// A mark drawn as a show of its own beside a word of a line (a footnote
// number, a trademark sign: its own size or raised, a few characters, its
// start where a glyph of the line ends) travels with that word when the line
// is replaced; these bound which lines count as such marks.
inline constexpr std::size_t kMarkChars = 4;
// Its gap to the glyph it follows, as a share of the line's size, at most.
inline constexpr double kMarkGap = 0.1;
// Smaller than the line by this share, or raised or lowered by it.
inline constexpr double kMarkSmaller = 0.1;
inline constexpr double kMarkRise = 0.1;

inline constexpr const char* kRunsIntoMark =
    "the line written again would run into a mark drawn beside its words";

// A line moved by a replacement of another: its index (of `text_lines`,
// which the replacement keeps) and how far it moved, in page space.
struct MovedLine {
    std::size_t line = 0;
    std::array<double, 2> offset{};
};

// Replaces the text of line `line` (of `text_lines`) of a page in place.
// The marks drawn beside its words move with those words, each drawn as
// before (font, size, rise and paint) with the pen left where it was after
// it: given back with the distance each moved. A mark that can't be moved
// that way stays where it was; a line that would then run into a mark
// beside it (or over it) is refused (kRunsIntoMark).
std::expected<std::vector<MovedLine>, EditError> replace_line(dovel_cos::document::Document& doc, std::uint64_t page,
                                                              std::uint64_t line, std::string_view text);

}  // namespace dovel_edit::text::rewrite
