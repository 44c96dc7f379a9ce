// Correcting recognised text word by word: the words a new text changes are
// found, each changed run is drawn as a small phrase over the words it
// replaces (squeezed until it fits the gap to the next word), and every
// other word of the page stays where it was.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "edit/error.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"

namespace dovel_edit::text::regions::ocr_words {

using blocks::BlockStyle;
using blocks::TextBlock;
using lines::TextLine;

// Fitting attempts made before the road gives up.
inline constexpr int kMaxFitAttempts = 16;
// A factor below this widens the run over the next word instead.
inline constexpr double kSmallestSqueeze = 0.75;
// How far past the middle of the gap a phrase may reach, in points.
inline constexpr double kFitSlack = 0.25;
// How closely a new word must enclose an old one it covers, in points.
inline constexpr double kCoverTolerance = 0.01;

inline constexpr const char* kNoSuchWords = "the phrase has no such words";
inline constexpr const char* kLostTrack = "rewriting these words alone would lose track of the words before them";
inline constexpr const char* kMovesAround = "rewriting these words alone would move the text around them";
inline constexpr const char* kNotDrawn = "the new words were not drawn";

// One replaced run of recognised words.
struct Change {
    std::optional<double> scale;  // the shrink factor, once fitted
    std::string text;             // the new words joined by single spaces
    std::size_t old_start = 0, old_end = 0;  // recognised words, end exclusive
    std::size_t new_start = 0, new_end = 0;  // new words, end exclusive
    friend bool operator==(const Change&, const Change&) = default;
};

// The byte ranges of the runs of characters other than white space.
std::vector<std::pair<std::size_t, std::size_t>> word_ranges(std::string_view text);

// The changed runs: `counts` gives each recognised word's number of old
// words, `kept` each old word's keeping new word; may add to `absorbed`.
std::vector<Change> changes(std::span<const std::size_t> counts, std::span<const std::optional<std::size_t>> kept,
                            std::span<const std::string> new_words, std::set<std::size_t>& absorbed);

// Whether the new text's spacing between words can be kept.
bool spacing_fits(std::string_view text, std::span<const std::pair<std::size_t, std::size_t>> ranges,
                  std::span<const Change> changes);

struct Applied {
    struct Drawn {
        bool drawn = false;   // new words appeared
        double right = 0;     // the largest right edge among them
    };
    std::vector<Drawn> changes;  // one per change, in the changes' order
    std::optional<std::string> font;
};
// Rewrites the changes (last first) in the document; `words` are the
// recognised words' indices among the page's word lines.
std::expected<Applied, EditError> apply(dovel_cos::document::Document& doc, std::uint64_t page, double size,
                                        std::span<const std::size_t> words, std::span<const Change> changes,
                                        const BlockStyle& style, std::size_t glyphs_per_font);

// Rewrites only the words of a one-row recognised paragraph that the text
// changes. None: the road declines and the document is untouched; else the
// substitute font the rewrite reported, if any.
std::optional<std::optional<std::string>> rewrite_changed_words(dovel_cos::document::Document& doc,
                                                                std::uint64_t page, const TextBlock& paragraph,
                                                                std::span<const TextLine> lines,
                                                                const BlockStyle& style, std::string_view text,
                                                                std::size_t glyphs_per_font);

}  // namespace dovel_edit::text::regions::ocr_words
