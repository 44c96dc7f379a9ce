/*
 * Compares two word sequences and reports the changes; separately, it finds the areas where two
 * images differ. compare hashes the words, diff turns both hash lists into a script of Equal,
 * Delete and Insert ops, stretches cuts that script into runs without Equal, and changes_of looks
 * up each run's words to build the changes that report prints. The script carries no indices: a
 * position is the count of ops that consumed a word on that side, so diff must emit ops in order
 * and cover both inputs completely. visual_regions works on pixels alone and shares nothing with
 * this path.
 */
#include "compare/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "platform/siphash.h"

namespace dovel_compare {

std::string_view display_name(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Inserted: return "Inserted";
        case ChangeKind::Deleted: return "Deleted";
        // Leaves the switch for the return below, which also answers for a value outside the
        // enumerators.
        case ChangeKind::Replaced: break;
    }
    return "Replaced";
}

std::uint64_t Comparison::count(ChangeKind kind) const {
    return static_cast<std::uint64_t>(
        std::count_if(changes.begin(), changes.end(), [&](const Change& c) { return c.kind == kind; }));
}

// Hashes the bytes of the text followed by one 0xFF, a byte that does not occur in UTF-8. The diff
// sees only these values, so words count as equal exactly when their hashes match.
std::uint64_t hash(std::string_view text) {
    dovel_platform::siphash::Sip13 h;
    h.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    h.write_u8(0xFF);
    return h.finish();
}

namespace {

using Hashes = std::span<const std::uint64_t>;

void append_ops(std::vector<Op>& script, Op op, std::size_t n) { script.insert(script.end(), n, op); }

// Myers' greedy forward difference of two non-empty slices, appended in
// forward order. The furthest-reaching x of every pass is kept (only its
// diagonals -d..d) for the walk back.
void myers(Hashes a, Hashes b, std::vector<Op>& script) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size());
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size());
    const std::ptrdiff_t max = n + m;
    // Diagonals k = x - y run from -max to max, so adding max + 1 keeps every index positive. Pass
    // 0 reads at(1), where the zero fill supplies the starting x = 0.
    const std::ptrdiff_t offset = max + 1;
    std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
    // passes[d] holds v[k] for k = -d..d after pass d.
    std::vector<std::vector<std::int32_t>> passes;
    auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return v[static_cast<std::size_t>(k + offset)]; };
    std::ptrdiff_t end_d = -1;
    for (std::ptrdiff_t d = 0; d <= max && end_d < 0; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x;
            // Takes the neighbouring path that got further: an insert comes from k + 1 and keeps
            // x, a delete comes from k - 1 and adds one. The outermost diagonals have just one
            // neighbour in the previous pass. A tie chooses the delete.
            if (k == -d || (k != d && at(k - 1) < at(k + 1)))
                x = at(k + 1);
            else
                x = at(k - 1) + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            at(k) = x;
            if (x >= n && y >= m) {
                end_d = d;
                break;
            }
        }
        // Each pass copies 2d + 1 values, so memory grows with the square of the number of edits;
        // the limit kExactDiffWords in diff bounds that.
        passes.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    if (end_d < 0) {
        append_ops(script, Op::Delete, a.size());
        append_ops(script, Op::Insert, b.size());
        return;
    }
    // Walk back: each pass gives its edit followed by its diagonal run.
    std::vector<Op> reversed;
    // Example: old A B against new B C ends in pass 2 at (2, 2). The walk back gives an Insert
    // from (2, 1), then Equal and Delete down to (0, 0); reversed, the script is Delete, Equal,
    // Insert.
    std::ptrdiff_t x = n, y = m;
    for (std::ptrdiff_t d = end_d; d >= 0; --d) {
        const std::ptrdiff_t k = x - y;
        std::ptrdiff_t start_x = 0;
        Op edit = Op::Equal;
        if (d > 0) {
            const auto& prev = passes[static_cast<std::size_t>(d - 1)];
            // The saved pass starts at diagonal -(d - 1), which sits at index 0, hence the shift
            // by d - 1.
            auto pv = [&](std::ptrdiff_t kk) -> std::ptrdiff_t { return prev[static_cast<std::size_t>(kk + d - 1)]; };
            std::ptrdiff_t prev_k;
            // Has to repeat the forward pass's choice, tie included, or the walk would leave the
            // path that was found.
            if (k == -d || (k != d && pv(k - 1) < pv(k + 1))) {
                prev_k = k + 1;
                edit = Op::Insert;
            } else {
                prev_k = k - 1;
                edit = Op::Delete;
            }
            const std::ptrdiff_t px = pv(prev_k);
            const std::ptrdiff_t py = px - prev_k;
            // The edit of this pass ends at start_x, and the words from there to x matched. As the
            // list is built backwards, the matches go in before the edit.
            start_x = edit == Op::Insert ? px : px + 1;
            reversed.insert(reversed.end(), static_cast<std::size_t>(x - start_x), Op::Equal);
            reversed.push_back(edit);
            x = px;
            y = py;
        } else {
            // Pass 0 has no edit, so whatever remains is a run of equal words. It is empty for
            // calls from diff, which has already cut off the common prefix.
            reversed.insert(reversed.end(), static_cast<std::size_t>(x), Op::Equal);
            x = y = 0;
        }
    }
    script.insert(script.end(), reversed.rbegin(), reversed.rend());
}

// How often one hash occurs on each side, and where it was last seen. An index identifies the
// word's place only while its count is 1, which is the case unique_anchors uses.
struct Counted {
    std::uint32_t old_count = 0, new_count = 0;
    std::size_t old_index = 0, new_index = 0;
};

// The longest run of unique-word anchors whose new indices increase.
std::vector<std::pair<std::size_t, std::size_t>> unique_anchors(Hashes a, Hashes b) {
    std::unordered_map<std::uint64_t, Counted> counts;
    counts.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto& c = counts[a[i]];
        ++c.old_count;
        c.old_index = i;
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        auto it = counts.find(b[j]);
        // A word that the old side lacks can't be an anchor, so it gets no entry.
        if (it == counts.end()) continue;
        ++it->second.new_count;
        it->second.new_index = j;
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& [key, c] : counts)
        if (c.old_count == 1 && c.new_count == 1) pairs.emplace_back(c.old_index, c.new_index);
    // The map yields pairs in no fixed order. Sorting by old index makes the result repeatable and
    // leaves only the new indices to be put in increasing order.
    std::sort(pairs.begin(), pairs.end());
    // Patience: piles by their top's new index; each pair remembers the top
    // of the pile to its left when it was placed.
    std::vector<std::size_t> tops;  // indices into `pairs`
    std::vector<std::ptrdiff_t> before(pairs.size(), -1);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::size_t key = pairs[i].second;
        // The tops stay sorted by new index, so a binary search finds the pile. With new indices
        // 2, 0, 1 in old order, 0 replaces 2 on the first pile and 1 opens a second pile pointing
        // back to 0; the result is the chain 0, 1.
        auto pile = std::lower_bound(tops.begin(), tops.end(), key,
                                     [&](std::size_t top, std::size_t k) { return pairs[top].second < k; });
        const std::size_t p = static_cast<std::size_t>(pile - tops.begin());
        if (p > 0) before[i] = static_cast<std::ptrdiff_t>(tops[p - 1]);
        if (pile == tops.end())
            tops.push_back(i);
        else
            *pile = i;
    }
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (tops.empty()) return out;
    // The top of the last pile ends a longest chain; following `before` lists it from the end, so
    // it is reversed afterwards.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(tops.back()); i >= 0; i = before[static_cast<std::size_t>(i)])
        out.push_back(pairs[static_cast<std::size_t>(i)]);
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

// Appends ops that consume exactly the two given slices, which lets the recursive calls simply be
// strung together. Common ends are cut first; a small middle is diffed exactly, and a large one is
// split at words that occur once on each side. Without such anchors the whole middle is deleted
// and inserted.
void diff(Hashes old_hashes, Hashes new_hashes, std::vector<Op>& script, unsigned depth) {
    const std::size_t shorter = std::min(old_hashes.size(), new_hashes.size());
    std::size_t prefix = 0;
    while (prefix < shorter && old_hashes[prefix] == new_hashes[prefix]) ++prefix;
    std::size_t suffix = 0;
    // Counting only up to shorter - prefix keeps the two ends from overlapping. For old "a a" and
    // new "a" the prefix takes the single new word and the suffix must stay 0, or the lengths
    // below would wrap.
    while (suffix < shorter - prefix &&
           old_hashes[old_hashes.size() - 1 - suffix] == new_hashes[new_hashes.size() - 1 - suffix])
        ++suffix;
    append_ops(script, Op::Equal, prefix);
    const Hashes a = old_hashes.subspan(prefix, old_hashes.size() - prefix - suffix);
    const Hashes b = new_hashes.subspan(prefix, new_hashes.size() - prefix - suffix);
    const std::size_t e = a.size(), f = b.size();
    if (e + f <= kExactDiffWords) {
        if (e == 0 || f == 0) {
            append_ops(script, Op::Delete, e);
            append_ops(script, Op::Insert, f);
        } else {
            myers(a, b, script);
        }
    } else {
        std::vector<std::pair<std::size_t, std::size_t>> anchors;
        // Past the depth limit the anchors stay empty, which ends the recursion with the plain
        // delete and insert.
        if (depth <= kMaxAnchorDepth) anchors = unique_anchors(a, b);
        if (anchors.empty()) {
            append_ops(script, Op::Delete, e);
            append_ops(script, Op::Insert, f);
        } else {
            std::size_t oi = 0, ni = 0;
            for (const auto& [ao, an] : anchors) {
                // Anchors increase on both sides, so these lengths can't be negative. The anchor
                // itself is the Equal that follows, and both positions then step past it; the
                // words after the last anchor get their own call.
                diff(a.subspan(oi, ao - oi), b.subspan(ni, an - ni), script, depth + 1);
                script.push_back(Op::Equal);
                oi = ao + 1;
                ni = an + 1;
            }
            diff(a.subspan(oi), b.subspan(ni), script, depth + 1);
        }
    }
    append_ops(script, Op::Equal, suffix);
}

namespace {

// Both helpers ignore a NaN operand in favour of the other one, so one bad coordinate does not
// spread into a merged rectangle. Two NaNs give NaN.
double lower_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double upper_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

// Builds one side of a change: the words joined by single spaces, and their boxes merged into one
// rectangle per line where possible. With no words, text and rects stay empty and the neighbour,
// if there is one, supplies the anchor and the pages.
Side side(std::span<const std::reference_wrapper<const Word>> words, const Word* neighbour) {
    Side out;
    if (words.empty()) {
        if (neighbour) {
            out.anchor = neighbour->rect;
            out.first_page = out.last_page = neighbour->page;
        }
        return out;
    }
    std::size_t bytes = words.size() - 1;
    for (const Word& w : words) bytes += w.text.size();
    out.text.reserve(bytes);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        if (i > 0) out.text.push_back(' ');
        out.text += w.text;
        const Box& r = w.rect;
        if (!out.rects.empty()) {
            Box& last = out.rects.back();
            const double h = r[3] - r[1];
            // For a box of height 10, the bottoms must differ by less than 5, the gap must be
            // under 20 and the left edge may step back by at most 1. The minimum heights keep flat
            // boxes mergeable. A NaN in a compared coordinate fails the test and starts a new
            // rectangle.
            const bool close_bottoms = std::abs(last[1] - r[1]) < 0.5 * std::max(h, 1.0);
            const bool small_gap = r[0] - last[2] < 2 * std::max(h, 4.0);
            const bool no_step_back = r[0] >= last[0] - 1;
            if (close_bottoms && small_gap && no_step_back) {
                last = {lower_of(last[0], r[0]), lower_of(last[1], r[1]), upper_of(last[2], r[2]),
                        upper_of(last[3], r[3])};
                continue;
            }
        }
        out.rects.push_back(r);
    }
    out.first_page = words.front().get().page;
    out.last_page = words.back().get().page;
    return out;
}

// Turns the script into half-open index ranges, one for each run of non-Equal ops. Deletes and
// inserts may mix within a run: Equal, Delete, Insert, Insert, Equal gives old 1 to 2 and new 1 to
// 3. A range is empty on a side that the run does not touch.
std::vector<Stretch> stretches(std::span<const Op> script) {
    std::vector<Stretch> out;
    std::uint64_t oi = 0, ni = 0;
    std::size_t s = 0;
    while (s < script.size()) {
        if (script[s] == Op::Equal) {
            ++oi;
            ++ni;
            ++s;
            continue;
        }
        Stretch run{oi, oi, ni, ni};
        for (; s < script.size() && script[s] != Op::Equal; ++s) {
            if (script[s] == Op::Delete)
                ++oi;
            else
                ++ni;
        }
        run.old_end = oi;
        run.new_end = ni;
        out.push_back(run);
    }
    return out;
}

// Picks the word right after an empty range, or the last word when the range lies at the end. Of 5
// words, end 2 gives 2 and end 5 gives 4; a side without words has no neighbour.
std::optional<std::uint64_t> neighbour_index(std::uint64_t end, std::uint64_t count) {
    if (count == 0) return std::nullopt;
    return end < count ? end : count - 1;
}

Comparison changes_of(std::span<const Stretch> runs, std::uint64_t old_count, std::uint64_t new_count,
                      const WordAt& old_word, const WordAt& new_word) {
    Comparison out;
    out.old_words = old_count;
    out.new_words = new_count;
    out.changes.reserve(runs.size());
    std::vector<std::reference_wrapper<const Word>> words;
    // One side of a run: its words, or the neighbour when it has none.
    const auto side_of = [&](std::uint64_t begin, std::uint64_t end, std::uint64_t count, const WordAt& at) {
        words.clear();
        // Only references are collected, so the words that `at` returns must stay alive until side
        // has run.
        for (std::uint64_t i = begin; i < end; ++i) words.emplace_back(at(i));
        const Word* neighbour = nullptr;
        if (words.empty())
            if (const auto n = neighbour_index(end, count)) neighbour = &at(*n);
        return side(words, neighbour);
    };
    for (const Stretch& run : runs) {
        Change c;
        const bool has_old = run.old_begin < run.old_end, has_new = run.new_begin < run.new_end;
        // A run from stretches has words on at least one side, so a missing old side means an
        // insertion and a missing new side a deletion.
        c.kind = !has_old ? ChangeKind::Inserted : !has_new ? ChangeKind::Deleted : ChangeKind::Replaced;
        c.old = side_of(run.old_begin, run.old_end, old_count, old_word);
        c.new_ = side_of(run.new_begin, run.new_end, new_count, new_word);
        out.changes.push_back(std::move(c));
    }
    return out;
}

Comparison compare(std::span<const Word> old_words, std::span<const Word> new_words) {
    std::vector<std::uint64_t> a, b;
    a.reserve(old_words.size());
    b.reserve(new_words.size());
    for (const Word& w : old_words) a.push_back(hash(w.text));
    for (const Word& w : new_words) b.push_back(hash(w.text));
    std::vector<Op> script;
    // An op consumes at most one word of each side, so the script is never shorter than the longer
    // input.
    script.reserve(std::max(a.size(), b.size()));
    diff(a, b, script, 0);
    const auto runs = stretches(script);
    return changes_of(
        runs, old_words.size(), new_words.size(), [&](std::uint64_t i) -> const Word& { return old_words[i]; },
        [&](std::uint64_t i) -> const Word& { return new_words[i]; });
}

std::string report(const Comparison& comparison, std::string_view old_name, std::string_view new_name) {
    std::string out = "Compare Report\n\nOld file: ";
    out += old_name;
    out += "\nNew file: ";
    out += new_name;
    out += "\n\n";
    out += std::to_string(comparison.changes.size()) + " changes: " +
           std::to_string(comparison.count(ChangeKind::Replaced)) + " replaced, " +
           std::to_string(comparison.count(ChangeKind::Inserted)) + " inserted, " +
           std::to_string(comparison.count(ChangeKind::Deleted)) + " deleted.\n";
    if (comparison.changes.empty()) {
        out += "\nThe documents' text is identical.\n";
        return out;
    }
    std::size_t n = 0;
    for (const Change& c : comparison.changes) {
        out += "\n" + std::to_string(++n) + ". ";
        out += display_name(c.kind);
        // Pages are printed one higher than stored, with the sum taken in 64 bits. For an
        // insertion or deletion, the page of the side without words is that of its neighbour, and
        // that side's text line is left out below.
        out += " (old page " + std::to_string(std::uint64_t{c.old.first_page} + 1) + ", new page " +
               std::to_string(std::uint64_t{c.new_.first_page} + 1) + ")\n";
        if (!c.old.text.empty()) out += "   Old: " + c.old.text + "\n";
        if (!c.new_.text.empty()) out += "   New: " + c.new_.text + "\n";
    }
    return out;
}

namespace {

// width × height × 4 when it fits, else none.
std::optional<std::uint64_t> rgba_size(std::uint32_t w, std::uint32_t h) {
    // Two 32-bit factors always fit in 64 bits, but four bytes per pixel may not: 2^31 by 2^31
    // gives 2^64 bytes and so none.
    std::uint64_t px = 0, bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t{w}, std::uint64_t{h}, &px)) return std::nullopt;
    if (__builtin_mul_overflow(px, std::uint64_t{4}, &bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

// Marks the grid cells in which a pixel differs, then joins nearby marked cells and returns their
// bounding boxes in pixels of the first image. Zero sizes and buffers shorter than their
// dimensions require give an empty list; the zero check also protects the divisions by w1 and h1.
std::vector<Region> visual_regions(const Image& first, const Image& second, std::uint8_t threshold) {
    std::vector<Region> regions;
    if (first.width == 0 || first.height == 0 || second.width == 0 || second.height == 0) return regions;
    const auto need1 = rgba_size(first.width, first.height);
    const auto need2 = rgba_size(second.width, second.height);
    if (!need1 || !need2 || first.rgba.size() < *need1 || second.rgba.size() < *need2) return regions;
    const std::uint32_t w1 = first.width, h1 = first.height, w2 = second.width, h2 = second.height;
    // Rounds up, so a partial cell at the right or bottom edge is still covered.
    const std::uint32_t cols = (w1 + kVisualCell - 1) / kVisualCell;
    const std::uint32_t rows = (h1 + kVisualCell - 1) / kVisualCell;
    std::vector<std::uint8_t> marked(std::size_t{cols} * rows, 0);
    const std::uint8_t* p1 = first.rgba.data();
    const std::uint8_t* p2 = second.rgba.data();
    // The second image's column of every first-image column.
    std::vector<std::uint32_t> xs(w1);
    // Scales by position, rounding down: widths 100 and 200 map column 99 to 198. As x is below
    // w1, the result stays below w2, and the 64-bit product can't overflow.
    for (std::uint32_t x = 0; x < w1; ++x)
        xs[x] = static_cast<std::uint32_t>(std::uint64_t{x} * w2 / w1);
    for (std::uint32_t y = 0; y < h1; ++y) {
        const std::uint32_t y2 = static_cast<std::uint32_t>(std::uint64_t{y} * h2 / h1);
        const std::uint8_t* row1 = p1 + std::size_t{y} * w1 * 4;
        const std::uint8_t* row2 = p2 + std::size_t{y2} * w2 * 4;
        std::uint8_t* cell_row = marked.data() + std::size_t{y / kVisualCell} * cols;
        for (std::uint32_t x = 0; x < w1; ++x) {
            std::uint8_t& cell = cell_row[x / kVisualCell];
            if (cell) continue;  // already marked: nothing more to learn here
            const std::uint8_t* a = row1 + std::size_t{x} * 4;
            const std::uint8_t* b = row2 + std::size_t{xs[x]} * 4;
            // Compares the first three channels and leaves out the fourth. The difference must
            // exceed the threshold: at 10, a difference of 10 marks nothing and 11 marks the cell.
            for (int ch = 0; ch < 3; ++ch) {
                if (std::abs(int{a[ch]} - int{b[ch]}) > threshold) {
                    cell = 1;
                    break;
                }
            }
        }
    }
    std::vector<std::uint8_t> visited(marked.size(), 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            const std::size_t at = std::size_t{r} * cols + c;
            if (!marked[at] || visited[at]) continue;
            visited[at] = 1;
            std::uint32_t c0 = c, c1 = c, r0 = r, r1 = r;
            stack.assign(1, {c, r});
            while (!stack.empty()) {
                const auto [sc, sr] = stack.back();
                stack.pop_back();
                c0 = std::min(c0, sc);
                c1 = std::max(c1, sc);
                r0 = std::min(r0, sr);
                r1 = std::max(r1, sr);
                // Cells within kVisualReach rows and columns join the region even when unmarked
                // cells lie between them. The limits are clamped before the unsigned values could
                // run below 0 or past the grid.
                const std::uint32_t lo_r = sr >= kVisualReach ? sr - kVisualReach : 0;
                const std::uint32_t hi_r = std::min(rows - 1, sr + kVisualReach);
                const std::uint32_t lo_c = sc >= kVisualReach ? sc - kVisualReach : 0;
                const std::uint32_t hi_c = std::min(cols - 1, sc + kVisualReach);
                for (std::uint32_t nr = lo_r; nr <= hi_r; ++nr) {
                    for (std::uint32_t nc = lo_c; nc <= hi_c; ++nc) {
                        const std::size_t n = std::size_t{nr} * cols + nc;
                        if (!marked[n] || visited[n]) continue;
                        // Set when the cell is pushed, not when it is popped, so no cell enters
                        // the stack twice.
                        visited[n] = 1;
                        stack.emplace_back(nc, nr);
                    }
                }
            }
            // The end is exclusive and cut to the image, because the last cell may reach past the
            // edge.
            const auto end_of = [](std::uint32_t cell, std::uint32_t limit) {
                return static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(limit, std::uint64_t{cell} * kVisualCell + kVisualCell));
            };
            regions.push_back({c0 * kVisualCell, r0 * kVisualCell, end_of(c1, w1), end_of(r1, h1)});
        }
    }
    return regions;
}

}  // namespace dovel_compare
