// The content of a page's recognised-text layer: the invisible layer drawn
// over a page (render mode 3, each word's box filled by its text through a
// stretched text matrix) and the visible layer of a new editable document
// (render mode 0, a real font size and horizontal scaling), both inside one
// "/OCR BMC ... EMC" sequence; the glyph runs of a word planned in Type 3
// fonts; the checks every layer's words pass first; and the number form of
// these content streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts/plan.h"
#include "ocr/ocr.h"

namespace dovel_ocr {

// Limits of one layer (and of one editable document): words, and bytes of
// word text in UTF-8.
inline constexpr std::size_t kMaxLayerWords = 65536;
inline constexpr std::uint64_t kMaxLayerTextBytes = 4194304;

inline constexpr std::string_view kLayerTooLarge = "OCR text layer is too large";
inline constexpr std::string_view kLayerNotFinite = "OCR text coordinates must be finite";

// Fitting of the text box, as fractions of the font size.
inline constexpr double kDescent = -0.21;
inline constexpr double kDefaultTop = 0.93 - 0.21;
inline constexpr double kCapHeight = 0.718;
inline constexpr double kXHeight = 0.523;
// Words of one recognised line in the invisible Helvetica layer: the space
// shown between two of them spans the gap, at least this share of the size
// (Helvetica's space is kSpaceWidth wide at size 1).
// A line whose words' baselines lie further apart than this many sizes is
// not one line: its words are written as they are.
inline constexpr double kMaxLineSpread = 1.0;
inline constexpr double kMinSpaceShare = 0.05;
inline constexpr double kSpaceWidth = 0.278;
// A word of such a line ending closer than this share of the size before
// the next word begins (a box widened by specks on a noisy scan) is written
// shorter, ending that far before it, but keeping at least kMinKeptLength
// of its length: readers that part words by the gaps between them
// (pdftotext) then see two words, not one.
inline constexpr double kMinWordGapShare = 0.15;
inline constexpr double kMinKeptLength = 0.5;
// The visible layer's font size is the box height divided by this.
inline constexpr double kVisibleHeight = 0.93;

// Checks words in order against the limits, counting over every call: the
// first failing word decides the message.
class WordCheck {
public:
    // kLayerTooLarge, kLayerNotFinite, or none.
    std::optional<std::string_view> check(const PlacedWord& word);
    // The same over a list, stopping at the first failure.
    std::optional<std::string_view> check(std::span<const PlacedWord> words);
    std::size_t words() const { return words_; }

private:
    std::size_t words_ = 0;
    std::uint64_t bytes_ = 0;
};

// Content-stream numbers: four decimals at most, trailing zeros and point
// dropped, tiny values and negative zero as "0", never an exponent.
std::string num(double x);
// The shortest decimal that reads back as the same double, never with an
// exponent ("-0" for negative zero).
std::string shortest(double x);

// One run of a planned word's glyphs in one font.
struct PlannedRun {
    std::string font;                 // resource name, without the slash
    std::vector<std::uint8_t> codes;  // one byte per glyph
    double offset = 0;                // advance before the run, text space at size 1
};

// The runs of a plan row and the row's total advance; none for a row past
// the plan, an empty row, an entry naming an unknown or unregistered font,
// or a total that is not positive and finite.
std::optional<std::pair<std::vector<PlannedRun>, double>> planned_runs(const dovel_fonts::plan::TextPlan& plan,
                                                                       std::size_t row);

// The invisible layer in Helvetica (word i drawn with the runs of plan row
// i when the plan has them). Words that follow one another with the same
// `line` are written in one size (the median of theirs) on one straight
// baseline, with a space stretched over each gap between them (unless
// their baselines lie more than kMaxLineSpread sizes apart).
std::string text_layer(std::span<const PlacedWord> words, const dovel_fonts::plan::TextPlan& plan);

// The visible layer of one page of the editable document: word i uses plan
// row `first_row + i`.
std::string visible_text_layer_at(std::span<const PlacedWord> words, const dovel_fonts::plan::TextPlan& plan,
                                  std::size_t first_row);

// Characters the plain Helvetica form shows: U+0020-U+007E, U+00A0-U+00FF
// and a few punctuation marks, the euro sign and the trade mark sign.
bool plain_char(char32_t c);

// The characters of UTF-8 text (ill-formed parts as U+FFFD).
std::vector<char32_t> chars_of(std::string_view text);

}  // namespace dovel_ocr
