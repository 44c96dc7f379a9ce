/*
 * Runs the primary engine, decides from the strategy and the word confidences whether to ask the
 * secondary one, and merges the two readings. recognize_with_strategy hands over to combine, which
 * turns a secondary failure or an oversized pair of readings into a note and otherwise calls
 * rover_merge. There each primary word looks for its best overlapping secondary word, the pair
 * votes, and the secondary words left over are appended in lines of their own.
 */
#include "ocr/merge.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace dovel_ocr::merge {
namespace {

std::size_t word_count(const std::vector<Line>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.words.size();
    return n;
}

// The product of the two word counts, or nothing when it passes the cap
// (or 64 bits).
std::optional<std::uint64_t> comparisons(std::uint64_t p, std::uint64_t s) {
    // The builtin reports overflow, so a product that wrapped round cannot pass as one under the
    // cap.
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(p, s, &product) || product > MAX_MERGE_COMPARISONS) return std::nullopt;
    return product;
}

// The larger / smaller of two coordinates; a NaN gives way to the other.
float larger(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float smaller(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

// An inverted side counts as 0, so two negative sides do not multiply to a positive area.
double area(const Word& w) {
    const float dx = w.x1 - w.x0, dy = w.y1 - w.y0;
    // A NaN side stays NaN, so a box with one never pairs.
    return static_cast<double>(dx < 0 ? 0.0f : dx) * static_cast<double>(dy < 0 ? 0.0f : dy);
}

// Intersection over union of two boxes; nothing when they do not overlap
// with area.
std::optional<double> overlap(const Word& w, const Word& c) {
    const float ix0 = larger(w.x0, c.x0), ix1 = smaller(w.x1, c.x1);
    if (!(ix1 > ix0)) return std::nullopt;
    const float iy0 = larger(w.y0, c.y0), iy1 = smaller(w.y1, c.y1);
    if (!(iy1 > iy0)) return std::nullopt;
    const double inter = static_cast<double>(ix1 - ix0) * static_cast<double>(iy1 - iy0);
    // The boxes 0..10 × 0..10 and 0..20 × 0..10 share 100 of 200 + 100 - 100 = 200, a ratio of
    // 0.5. Infinite boxes make this inf + inf - inf, a NaN, which the negated test below turns
    // away along with zero.
    const double uni = area(c) + area(w) - inter;
    if (!(uni > 0)) return std::nullopt;
    return inter / uni;
}

// Keeps w on a tie and whenever c has no confidence. The winning text is moved out of c, so the
// caller must drop c from the secondary reading afterwards.
void vote(Word& w, Word& c) {
    bool take = false;
    if (c.confidence && w.confidence)
        take = *c.confidence > *w.confidence;
    else if (c.confidence)
        take = *c.confidence >= CONFIDENCE_GATE;
    if (take) {
        w.text = std::move(c.text);
        w.confidence = c.confidence;
        w.x0 = c.x0, w.y0 = c.y0, w.x1 = c.x1, w.y1 = c.y1;
    }
    w.source = kRoverSource;
}

std::string engine_failed(std::string_view id, const OcrError& e) {
    return fmt::format("the {} engine failed ({}) \u2014 the page keeps the primary reading alone", id, e.message());
}

std::string too_large(std::size_t p, std::size_t s, std::string_view id) {
    return fmt::format(
        "the readings were too large to merge ({} \u00d7 {} comparisons, over the cap of {}) \u2014 the page keeps "
        "the primary reading alone and the {} reading is unused",
        p, s, MAX_MERGE_COMPARISONS, id);
}

Reading combine(std::vector<Line> primary, const Recognizer& secondary, const OcrImage& image,
                std::string_view language) {
    auto second = secondary.recognize(image, language);
    if (!second) return {std::move(primary), {engine_failed(secondary.id(), second.error())}};
    const std::size_t p = word_count(primary), s = word_count(*second);
    // Checked here as well as in rover_merge, which returns the primary lines without saying why;
    // the note comes from this check.
    if (!comparisons(p, s)) {
        *second = {};
        return {std::move(primary), {too_large(p, s, secondary.id())}};
    }
    return {rover_merge(std::move(primary), std::move(*second), secondary.id()), {}};
}

// Whether the Confidence strategy lets the first reading stand alone.
bool confident(const std::vector<Line>& lines) {
    // n counts all words, k those with a confidence: one unknown and one 75 give a mean of 75 and
    // pass, while words of which none has a confidence do not.
    std::size_t n = 0, k = 0;
    double sum = 0;
    for (const auto& l : lines)
        for (const auto& w : l.words) {
            ++n;
            if (w.confidence) {
                ++k;
                sum += *w.confidence;
            }
        }
    if (n == 0) return true;
    return k > 0 && static_cast<float>(sum / static_cast<double>(k)) >= CONFIDENCE_GATE;
}

}  // namespace

std::expected<Reading, OcrError> recognize_with_strategy(const Recognizer& primary, const Recognizer* secondary,
                                                         Strategy strategy, const OcrImage& image,
                                                         std::string_view language) {
    auto first = primary.recognize(image, language);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!secondary || strategy == Strategy::Primary) return Reading{std::move(*first), {}};
    if (strategy == Strategy::Confidence && confident(*first)) return Reading{std::move(*first), {}};
    return combine(std::move(*first), *secondary, image, language);
}

std::vector<Line> rover_merge(std::vector<Line> primary, std::vector<Line> secondary, std::string_view secondary_id) {
    if (!secondary.empty() && !comparisons(word_count(primary), word_count(secondary))) return primary;
    // Taken secondary words, by their position in reading order.
    std::vector<bool> taken(word_count(secondary), false);
    for (auto& line : primary)
        for (auto& w : line.words) {
            Word* best = nullptr;
            std::size_t best_at = 0;
            double best_iou = 0;
            std::size_t at = 0;
            for (auto& sl : secondary)
                for (auto& c : sl.words) {
                    // Counted before the skip, so positions keep matching `taken` whatever was
                    // paired earlier.
                    const std::size_t here = at++;
                    if (taken[here]) continue;
                    const auto iou = overlap(w, c);
                    if (!iou || !(*iou >= kPairing)) continue;
                    // Strictly greater, so the earlier word in reading order wins a tie.
                    if (!best || *iou > best_iou) {
                        best = &c;
                        best_at = here;
                        best_iou = *iou;
                    }
                }
            if (!best) continue;
            taken[best_at] = true;
            vote(w, *best);
        }
    std::size_t at = 0;
    for (auto& sl : secondary) {
        // Closes the gaps in place: of words 0 to 2 with 1 taken, word 2 moves to slot 1 and the
        // line shrinks to 2 words. The test of keep against i avoids moving a word onto itself.
        std::size_t keep = 0;
        for (std::size_t i = 0; i < sl.words.size(); ++i)
            if (!taken[at + i]) {
                Word& c = sl.words[i];
                if (c.source.empty()) c.source = std::string(secondary_id);
                if (keep != i) sl.words[keep] = std::move(c);
                ++keep;
            }
        // Must come before the resize, because `taken` is indexed by the original word counts.
        at += sl.words.size();
        sl.words.resize(keep);
        if (!sl.words.empty()) primary.push_back(std::move(sl));
    }
    return primary;
}

}  // namespace dovel_ocr::merge
