// Word-level comparison of an older and a newer version of a document: the
// alignment of their words, the grouping of the differences into changes,
// the plain-text compare report and the regions where two rendered page
// images differ. Pure computation on the values handed in; nothing fails.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_compare {

// [x0, y0, x1, y1] in the page's PDF user space, y upwards.
using Box = std::array<double, 4>;

// One word of a document, in reading order.
struct Word {
    std::string text;  // never empty, no white space inside
    std::uint32_t page = 0;  // 0-based
    Box rect{};
    bool operator==(const Word&) const = default;
};

// One step of an edit script.
enum class Op : std::uint8_t { Equal = 0, Delete = 1, Insert = 2 };

enum class ChangeKind : std::uint8_t { Inserted = 0, Deleted = 1, Replaced = 2 };

// "Inserted", "Deleted" or "Replaced".
std::string_view display_name(ChangeKind kind);

// One side (old or new) of a change.
struct Side {
    std::optional<Box> anchor;  // only for a side without words: the neighbour's box
    std::string text;           // the words joined by single spaces
    std::vector<Box> rects;     // one box per run of words on one line
    std::uint32_t first_page = 0;
    std::uint32_t last_page = 0;
    bool operator==(const Side&) const = default;
};

// One maximal run of differing words.
struct Change {
    Side old;
    Side new_;  // `new` in the data model
    ChangeKind kind = ChangeKind::Replaced;
    bool operator==(const Change&) const = default;
};

struct Comparison {
    std::vector<Change> changes;  // in document order
    std::uint64_t old_words = 0;
    std::uint64_t new_words = 0;

    std::uint64_t count(ChangeKind kind) const;
};

// Middles of at most this many words together are aligned exactly; larger
// ones are first cut at words that occur once on each side.
inline constexpr std::size_t kExactDiffWords = 3000;
// The deepest level at which a large middle is still cut at unique words.
inline constexpr unsigned kMaxAnchorDepth = 8;

// The key under which a word takes part in the alignment: SipHash-1-3 with
// a zero key over the UTF-8 bytes followed by 0xFF.
std::uint64_t hash(std::string_view text);

// Appends to `script` the edit script that turns `old_hashes` into
// `new_hashes`.
void diff(std::span<const std::uint64_t> old_hashes, std::span<const std::uint64_t> new_hashes,
          std::vector<Op>& script, unsigned depth);

// One side of a change from its words (in order) and, for a side without
// words, the neighbouring word that anchors it.
Side side(std::span<const std::reference_wrapper<const Word>> words, const Word* neighbour);

Comparison compare(std::span<const Word> old_words, std::span<const Word> new_words);

// One maximal run of differing words of an edit script: the old words
// [old_begin, old_end) and the new words [new_begin, new_end).
struct Stretch {
    std::uint64_t old_begin = 0, old_end = 0;
    std::uint64_t new_begin = 0, new_end = 0;
    bool operator==(const Stretch&) const = default;
};

// The stretches of an edit script, in script order.
std::vector<Stretch> stretches(std::span<const Op> script);

// The word that anchors a side without words ending at `end` of a list of
// `count` words: the next word, or the last one at the end; none without
// words.
std::optional<std::uint64_t> neighbour_index(std::uint64_t end, std::uint64_t count);

// Looks a word up by its index in its list.
using WordAt = std::function<const Word&(std::uint64_t)>;

// The comparison whose changes are `runs` over lists of `old_count` and
// `new_count` words. Only the words of the runs, and the neighbours of
// sides without words, are looked up, in increasing index on each side;
// `compare` is this over the words at hand, so a caller holding only the
// words' hashes can fetch the few it is asked for.
Comparison changes_of(std::span<const Stretch> runs, std::uint64_t old_count, std::uint64_t new_count,
                      const WordAt& old_word, const WordAt& new_word);

// The whole plain-text compare report.
std::string report(const Comparison& comparison, std::string_view old_name, std::string_view new_name);

// RGBA pixels, rows top to bottom, each row width × 4 bytes.
struct Image {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// [x0, y0, x1, y1] in pixels of the first image, x1 and y1 exclusive.
using Region = std::array<std::uint32_t, 4>;

// Side of the square cells two images are compared in.
inline constexpr std::uint32_t kVisualCell = 8;
// How far (in cells, along each axis) marked cells join one region.
inline constexpr std::uint32_t kVisualReach = 2;

// The regions where `second`, sampled onto the pixel grid of `first`,
// differs from it by more than `threshold` in a colour channel.
std::vector<Region> visual_regions(const Image& first, const Image& second, std::uint8_t threshold);

}  // namespace dovel_compare
