// Recognised words corrected one run at a time: the pairing of old and new
// words, the runs it leaves changed, the fitting loop that squeezes each
// run into its gap, and the phrase rewrites that leave every other word as
// the page drew it.
#include "edit/text/ocr_words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <tuple>

#include "cos/utf8.h"
#include "edit/text/styled.h"

namespace dovel_edit::text::regions::ocr_words {

using dovel_cos::document::Document;

namespace {

// One decoded character with its byte position, so that callers can turn character tests back into
// substrings of the UTF-8 text.
struct Decoded {
    char32_t c;
    std::size_t at, used;
};

// Walks the text one UTF-8 step at a time, and each step's `used` count moves the offset on. The
// offsets stay byte offsets into `text`, which word_ranges relies on.
std::vector<Decoded> ocr_decode(std::string_view text) {
    std::vector<Decoded> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const auto s = dovel_cos::utf8::step(std::span<const std::uint8_t>(bytes + i, text.size() - i));
        out.push_back({s.c, i, s.used});
        i += s.used;
    }
    return out;
}

bool ocr_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string> ocr_split(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& [s, e] : word_ranges(text)) out.emplace_back(text.substr(s, e - s));
    return out;
}

// Right-to-left letters; the Arabic-Indic digits are allowed.
bool ocr_rtl(char32_t c) {
    // These digits lie inside the first range below, so they have to be let through before it is
    // tested.
    if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9)) return false;
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool has_rtl(std::string_view text) {
    for (const auto& d : ocr_decode(text))
        if (ocr_rtl(d.c)) return true;
    return false;
}

// A word line's baseline direction on the page, normalised; none when it
// has no length to speak of.
std::optional<std::array<double, 2>> baseline_of(const TextLine& w) {
    const double x = w.tlm.a * w.ctm.a + w.tlm.b * w.ctm.c;
    const double y = w.tlm.a * w.ctm.b + w.tlm.b * w.ctm.d;
    const double length = std::hypot(x, y);
    if (!std::isfinite(length) || length <= 1e-9) return std::nullopt;
    return std::array<double, 2>{x / length, y / length};
}

// Rounds to a whole number of hundredths, so boxes that differ by floating-point noise normally
// compare equal: 12.3401 and 12.3399 both give 1234. NaN, infinite and huge values all map to the
// smallest long, which keeps keys comparable where NaN would never equal itself.
long hundredths(double v) {
    const double r = std::round(v * 100);
    return std::isfinite(r) && std::fabs(r) < 9e15 ? static_cast<long>(r) : std::numeric_limits<long>::min();
}

using WordKey = std::tuple<std::string, long, long, long, long>;
// Identifies a word by its text and rounded box instead of its index, because indices can shift
// when the page is rewritten. Two words with the same text in the same place share a key, so apply
// counts keys instead of keeping a plain set.
WordKey key_of(const TextLine& w) {
    return {w.text, hundredths(w.box[0]), hundredths(w.box[1]), hundredths(w.box[2]), hundredths(w.box[3])};
}

// Strips white space at both ends but keeps what lies between the words. Text without any word
// gives an empty string.
std::string trimmed(std::string_view s) {
    const auto words = word_ranges(s);
    if (words.empty()) return {};
    return std::string(s.substr(words.front().first, words.back().second - words.front().first));
}

bool ends_white(std::string_view s) {
    const auto d = ocr_decode(s);
    return !d.empty() && ocr_space(d.back().c);
}
bool starts_white(std::string_view s) {
    const auto d = ocr_decode(s);
    return !d.empty() && ocr_space(d.front().c);
}

}  // namespace

// Returns half-open byte ranges in text order, one for each run of characters that are not white
// space. "ab  c" gives (0,2) and (4,5). Empty or blank text gives no ranges.
std::vector<std::pair<std::size_t, std::size_t>> word_ranges(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    bool in_word = false;
    std::size_t start = 0;
    for (const auto& d : ocr_decode(text)) {
        if (ocr_space(d.c)) {
            if (in_word) out.emplace_back(start, d.at);
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = d.at;
        }
    }
    // A word that runs to the end of the text has no white space after it to close it in the loop.
    if (in_word) out.emplace_back(start, text.size());
    return out;
}

// `counts` holds the number of words in each old word line, and `kept` gives each old word its
// index among the new words, or none. A line stays as it is when all its words are kept and land
// side by side; lines between such lines are gathered into one Change. `absorbed` is both read and
// extended: it names lines that must be redrawn even though their words are kept, and the fitting
// loop carries it from one attempt to the next.
std::vector<Change> changes(std::span<const std::size_t> counts, std::span<const std::optional<std::size_t>> kept,
                            std::span<const std::string> new_words, std::set<std::size_t>& absorbed) {
    const std::size_t n = new_words.size();
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string out;
        if (to < from || to > n) return out;
        for (std::size_t i = from; i < to; ++i) out += (i > from ? " " : "") + new_words[i];
        return out;
    };
    if (counts.empty()) return {};
    // Each restart absorbs one more word, so the walk ends.
    for (;;) {
        std::vector<Change> out;
        // `cursor` is the first new word not yet placed, `pending` the first old line not yet
        // settled, and `old` the running index of old words across lines.
        std::size_t cursor = 0, pending = 0, old = 0;
        bool restart = false;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const std::size_t first_old = old;
            old += counts[i];
            std::optional<std::size_t> p;
            // A line with no words can never be kept, so it falls into the run around it.
            bool keeps = !absorbed.contains(i) && counts[i] > 0;
            for (std::size_t k = 0; keeps && k < counts[i]; ++k) {
                const std::size_t o = first_old + k;
                if (o >= kept.size() || !kept[o]) {
                    keeps = false;
                    break;
                }
                if (k == 0) p = *kept[o];
                else if (*kept[o] != *p + k) keeps = false;
            }
            if (!keeps) continue;  // joins the pending run
            if (pending == i && *p > cursor) {
                absorbed.insert(i);
                restart = true;
                break;
            }
            // The run covers old lines `pending` to `i` and the new words from `cursor` up to this
            // kept line. A plain deletion leaves that span empty, and the text with it.
            if (pending < i) out.push_back({std::nullopt, joined(cursor, *p), pending, i, cursor, *p});
            cursor = *p + counts[i];
            pending = i + 1;
        }
        if (restart) continue;
        if (pending < counts.size()) {
            // The last lines are changed, so they take all the remaining new words.
            out.push_back({std::nullopt, joined(cursor, n), pending, counts.size(), cursor, n});
        } else if (cursor < n) {
            // Words were appended after a last line that is kept; that line is absorbed so that a
            // run exists to draw them.
            if (absorbed.contains(counts.size() - 1)) return out;
            absorbed.insert(counts.size() - 1);
            continue;
        }
        return out;
    }
}

// Tells whether the spacing in the new text can be reproduced. Kept words are not redrawn and a
// run joins its words with single spaces, so a wider gap is accepted just where a run meets its
// neighbour, and a gap holding anything but plain spaces is refused.
bool spacing_fits(std::string_view text, std::span<const std::pair<std::size_t, std::size_t>> ranges,
                  std::span<const Change> changes) {
    for (std::size_t k = 1; k < ranges.size(); ++k) {
        const std::string_view gap = text.substr(ranges[k - 1].second, ranges[k].first - ranges[k - 1].second);
        if (gap == " ") continue;
        if (gap.find_first_not_of(' ') != std::string_view::npos) return false;
        // Gap k lies before new word k, so it borders a run that starts at k or one that ended
        // just before k.
        const bool borders = std::any_of(changes.begin(), changes.end(),
                                         [&](const Change& c) { return c.new_start == k || c.new_end == k; });
        if (!borders) return false;
    }
    return true;
}

// Rewrites the runs in `doc` itself, so an error can leave earlier rewrites in place;
// rewrite_changed_words passes a clone for that reason. `words` maps the line positions used in
// the changes to indices in the page's word lines.
std::expected<Applied, EditError> apply(Document& doc, std::uint64_t page, double size,
                                        std::span<const std::size_t> words, std::span<const Change> changes,
                                        const BlockStyle& style, std::size_t glyphs_per_font) {
    auto before = lines::word_lines(doc, page);
    if (!before) return std::unexpected(before.error());
    Applied out;
    out.changes.resize(changes.size());
    bool first = true;
    // Works from the last run to the first, so that lines added or removed by one rewrite come
    // after the words the remaining runs refer to.
    for (std::size_t c = changes.size(); c-- > 0;) {
        const Change& change = changes[c];
        if (!(change.old_start < change.old_end && change.old_end <= words.size()))
            return std::unexpected(EditError(std::string(kNoSuchWords)));
        auto current = lines::word_lines(doc, page);
        if (!current) return std::unexpected(current.error());
        // Checks that every word up to and including the run's right neighbour still has the
        // index, text and box it had at the start. The indices in `words` are trusted below, so a
        // mismatch stops the work before a wrong word is rewritten.
        for (std::size_t k = 0; k <= change.old_end && k < words.size(); ++k) {
            const std::size_t w = words[k];
            const bool in_before = w < before->size(), in_current = w < current->size();
            if (in_before != in_current || (in_before && key_of((*before)[w]) != key_of((*current)[w])))
                return std::unexpected(EditError(std::string(kLostTrack)));
        }
        std::vector<std::size_t> run;
        for (std::size_t k = change.old_start; k < change.old_end; ++k)
            if (words[k] < current->size()) run.push_back(words[k]);
        if (run.empty() || words[change.old_start] >= current->size())
            return std::unexpected(EditError(std::string(kNoSuchWords)));

        // The phrase: the run's words in one row.
        TextBlock phrase;
        blocks::Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
        std::vector<std::size_t> row;
        for (std::size_t w : run) {
            const TextLine& l = (*current)[w];
            // A space goes in just where neither side already brings white space, so the spans
            // match the text without doubled gaps.
            if (!phrase.text.empty() && !ends_white(phrase.text) && !starts_white(l.text)) phrase.text += ' ';
            const std::size_t start = phrase.text.size();
            phrase.text += l.text;
            phrase.spans.push_back({start, phrase.text.size(), w});
            phrase.lines.push_back(w);
            row.push_back(w);
            for (int k = 0; k < 2; ++k) {
                // The box starts inside out and grows to the union of the words; NaN edges are
                // skipped so that they cannot spoil it.
                if (!std::isnan(l.box[k])) box[k] = std::min(box[k], l.box[k]);
                if (!std::isnan(l.box[k + 2])) box[k + 2] = std::max(box[k + 2], l.box[k + 2]);
            }
        }
        const TextLine& lead = (*current)[run.front()];
        phrase.editor_text = phrase.text;
        phrase.rows = {row};
        phrase.box = box;
        phrase.font = lead.font_name;
        phrase.font_resource = lead.font;
        phrase.bold = lead.bold;
        phrase.italic = lead.italic;
        if (auto d = baseline_of(lead)) phrase.angle = std::atan2((*d)[1], (*d)[0]) * 180 / std::numbers::pi;
        phrase.size = size;
        phrase.colour = lead.colour;
        phrase.reveal = true;
        phrase.invisible = true;

        BlockStyle phrase_style = style;
        phrase_style.recognised_words = false;
        phrase_style.align = 0;
        // The squeeze multiplies the scale the lead word already had, expressed in percent: a
        // state of 1 with a factor of 0.8 gives 80. Without a factor the field stays unset.
        phrase_style.h_scale = change.scale ? std::optional<double>(lead.state.h_scale * *change.scale * 100)
                                            : std::nullopt;
        // The room for the phrase runs from the right edge of the word before to the left edge of
        // the word after, and is open at either end of the row.
        const double left = change.old_start > 0 && words[change.old_start - 1] < current->size()
                                ? (*current)[words[change.old_start - 1]].box[2]
                                : -INFINITY;
        const double right = change.old_end < words.size() && words[change.old_end] < current->size()
                                 ? (*current)[words[change.old_end]].box[0]
                                 : INFINITY;
        phrase_style.cover = std::array<double, 2>{left, right};
        auto r = styled::rewrite_styled_block(doc, page, phrase, *current, std::string_view(change.text), phrase_style,
                                              glyphs_per_font);
        if (!r) return std::unexpected(r.error());
        // Since the runs go backwards, the reported font is that of the last run on the row.
        if (first) out.font = *r;
        first = false;

        // The words after: those the page had, and the new ones.
        auto after = lines::word_lines(doc, page);
        if (!after) return std::unexpected(after.error());
        // Counts the words present before this rewrite. Each word found again afterwards uses up
        // one count, so duplicates pair off one to one and whatever remains unmatched is fresh.
        std::map<WordKey, std::size_t> had;
        for (const TextLine& l : *current) ++had[key_of(l)];
        std::vector<const TextLine*> fresh;
        for (const TextLine& l : *after) {
            auto found = had.find(key_of(l));
            if (found != had.end() && found->second > 0)
                --found->second;
            else
                fresh.push_back(&l);
        }
        for (std::size_t w = 0; w < current->size(); ++w) {
            if (std::find(run.begin(), run.end(), w) != run.end()) continue;
            const TextLine& old_word = (*current)[w];
            // A count still left for a word outside the run means that word did not come back
            // unchanged. It is accepted if a fresh line contains its text and encloses its box
            // within the tolerance, as when it was merged into a longer line; otherwise the
            // rewrite disturbed a neighbour.
            auto left_over = had.find(key_of(old_word));
            if (left_over == had.end() || left_over->second == 0) continue;
            --left_over->second;
            const std::string wanted = trimmed(old_word.text);
            const bool covered = std::any_of(fresh.begin(), fresh.end(), [&](const TextLine* n) {
                return n->text.find(wanted) != std::string::npos &&
                       n->box[0] <= old_word.box[0] + kCoverTolerance && n->box[1] <= old_word.box[1] + kCoverTolerance &&
                       n->box[2] >= old_word.box[2] - kCoverTolerance && n->box[3] >= old_word.box[3] - kCoverTolerance;
            });
            if (!covered) return std::unexpected(EditError(std::string(kMovesAround)));
        }
        // A run with empty text is a deletion and may leave nothing fresh; any other run must show
        // something.
        if (fresh.empty() && !change.text.empty()) return std::unexpected(EditError(std::string(kNotDrawn)));
        Applied::Drawn drawn;
        drawn.drawn = !fresh.empty();
        // The rightmost fresh edge is what the fitting loop measures; it stays at minus infinity
        // when nothing was drawn.
        drawn.right = -INFINITY;
        for (const TextLine* n : fresh) drawn.right = std::max(drawn.right, n->box[2]);
        out.changes[c] = drawn;
    }
    return out;
}

// The outer optional is empty when this method declines, and `doc` is then unchanged. Otherwise
// the inner one holds the font reported by apply, or nothing when no word had to be redrawn.
std::optional<std::optional<std::string>> rewrite_changed_words(Document& doc, std::uint64_t page,
                                                                const TextBlock& paragraph,
                                                                std::span<const TextLine> lines,
                                                                const BlockStyle& style, std::string_view text,
                                                                std::size_t glyphs_per_font) {
    if (!style.recognised_words || !paragraph.reveal || paragraph.rows.size() != 1) return std::nullopt;
    if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) return std::nullopt;
    if (has_rtl(text) || has_rtl(paragraph.text)) return std::nullopt;
    auto word_list = lines::word_lines(doc, page);
    if (!word_list) return std::nullopt;

    // The recognised words: word lines drawn by the paragraph's lines.
    std::set<std::size_t> own_ops;
    for (std::size_t i : paragraph.lines)
        if (i < lines.size()) own_ops.insert(lines[i].ops.begin(), lines[i].ops.end());
    std::vector<std::size_t> words;
    std::vector<std::size_t> counts;
    std::vector<std::string> old_words;
    for (std::size_t w = 0; w < word_list->size(); ++w) {
        const TextLine& l = (*word_list)[w];
        // A word line belongs to the paragraph when its first operation is one of those the
        // paragraph's lines use.
        if (l.ops.empty() || !own_ops.contains(l.ops.front())) continue;
        // The gaps are measured along x, so the words must run level from left to right.
        if (auto d = baseline_of(l); d && !(std::fabs((*d)[0] - 1) <= 0.001 && std::fabs((*d)[1]) <= 0.001))
            return std::nullopt;
        if (l.visual_order) return std::nullopt;
        words.push_back(w);
        auto split = ocr_split(l.text);
        counts.push_back(split.size());
        for (auto& s : split) old_words.push_back(std::move(s));
    }
    // `kept` is indexed by these old words, so the page and the editor must agree on them word for
    // word.
    if (ocr_split(paragraph.editor_text) != old_words) return std::nullopt;
    const std::vector<std::string> new_words = ocr_split(text);
    // With fewer than two old words there is no neighbour to leave alone; unchanged text succeeds
    // without touching the page, and anything else is declined.
    if (old_words.size() < 2) {
        if (new_words != old_words) return std::nullopt;
        return std::optional<std::string>{};
    }
    const auto kept = blocks::kept_words(old_words, new_words);
    if (!kept) return std::nullopt;

    // The fitting loop, against the boxes the page held at the start.
    std::vector<blocks::Rect> reference;
    for (std::size_t w : words) reference.push_back((*word_list)[w].box);
    const auto ranges = word_ranges(text);
    // Squeeze factors are keyed by a run's first old line, since the runs are worked out afresh on
    // each attempt and their positions in the list can change.
    std::map<std::size_t, double> factors;
    std::set<std::size_t> absorbed;
    for (int attempts = 0;;) {
        std::vector<Change> runs = changes(counts, *kept, new_words, absorbed);
        if (!spacing_fits(text, ranges, runs)) return std::nullopt;
        for (Change& c : runs)
            if (auto f = factors.find(c.old_start); f != factors.end()) c.scale = f->second;
        // Each attempt starts from an untouched clone, so squeezes do not pile up and a failed
        // attempt leaves no trace in `doc`.
        Document copy = doc.clone();
        auto applied = apply(copy, page, paragraph.size, words, runs, style, glyphs_per_font);
        if (!applied) return std::nullopt;
        bool refit = false;
        for (std::size_t c = 0; c < runs.size(); ++c) {
            if (!applied->changes[c].drawn) continue;
            const std::size_t x = runs[c].old_start, y = runs[c].old_end;
            // A run that reaches the end of the row has no word after it to collide with, so it
            // may grow freely.
            if (y == 0 || x >= words.size() || y >= words.size()) continue;
            // The limit is the middle of the old gap after the run. If the run's last word ended
            // at 148 and the next begins at 152, the limit is 150.
            const double limit = (reference[y - 1][2] + reference[y][0]) / 2;
            const double drawn = applied->changes[c].right;
            if (drawn <= limit + kFitSlack) continue;
            refit = true;
            const double current = runs[c].scale.value_or(1);
            // Scales the width measured from the run's old left edge. Starting at 100 with a limit
            // of 150, text drawn to 162.5 at scale 1 gets 50 / 62.5 = 0.8. Multiplying by the
            // current scale makes later attempts refine the factor instead of starting over.
            const double factor = (limit - reference[x][0]) * current / (drawn - reference[x][0]);
            if (factor >= kSmallestSqueeze) {
                factors[x] = factor;
            } else {
                // Too tight to squeeze, so the run takes in the next word line and gains its room.
                // The old factor is dropped because it was measured for the shorter run.
                factors.erase(x);
                absorbed.insert(y);
            }
        }
        if (runs.empty() || !refit) {
            // The clone replaces `doc` only here, once every run fits or there was nothing to
            // change.
            doc = std::move(copy);
            return applied->font;
        }
        if (++attempts >= kMaxFitAttempts) return std::nullopt;
    }
}

}  // namespace dovel_edit::text::regions::ocr_words
