/*
 * Turns positioned text, tables and images into one sequence for export. The body size is settled
 * over all pages first. Each page then has its table blocks set aside, the remaining blocks
 * chained into lines and the lines joined into paragraphs; all entries are turned into the frame
 * of the page's text and only then put in reading order. Between these steps blocks are passed as
 * indices or pointers into the caller's pages, so the pages must neither move nor change while
 * results are in use.
 */
#include "export/layout.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "export/flow.h"

namespace dovel_export::layout {

namespace num {

// The built-in < is no strict weak order once a NaN turns up, and the sorts need one. The price is
// that the two zeros differ: less(-0.0, 0.0) is true.
bool less(double a, double b) { return std::strong_order(a, b) < 0; }
bool same(double a, double b) { return std::strong_order(a, b) == 0; }

std::int64_t round_i64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // As a double this limit is 2^63, one more than the largest int64. A cast from there on would
    // be undefined, so the test is >= and comes before the cast.
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// Negative when the spans lie apart, by the size of the gap: 0 to 10 and 14 to 20 give -4.
double vertical_overlap(const Rect& a, const Rect& b) { return std::fmin(a[3], b[3]) - std::fmax(a[1], b[1]); }
double horizontal_overlap(const Rect& a, const Rect& b) { return std::fmin(a[2], b[2]) - std::fmax(a[0], b[0]); }

bool same_line(const Rect& a, const Rect& b) {
    // Boxes 10 and 20 high must share more than 5 points; exactly half is not enough. Measuring by
    // the smaller height lets small type share a line with large type.
    return vertical_overlap(a, b) > 0.5 * std::fmin(a[3] - a[1], b[3] - b[1]);
}

}  // namespace num

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    // Comparing with the maximum less b finds the overflow without computing a sum that would
    // wrap.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Totals per key in the order keys first occur; the greatest wins, a later
// key on a tie.
struct Tally {
    std::vector<std::pair<std::int64_t, std::uint64_t>> totals;
    std::vector<std::size_t> firsts;  // index of the entry that created each key
    std::unordered_map<std::int64_t, std::size_t> at;

    void add(std::int64_t key, std::uint64_t weight, std::size_t entry) {
        // A key seen before keeps its position and its first entry; only its total grows.
        auto [it, fresh] = at.try_emplace(key, totals.size());
        if (fresh) {
            totals.push_back({key, 0});
            firsts.push_back(entry);
        }
        totals[it->second].second = add_saturating(totals[it->second].second, weight);
    }
    std::optional<std::size_t> winner() const {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < totals.size(); ++i)
            if (!best || totals[i].second >= totals[*best].second) best = i;
        return best;
    }
};

double width(const Rect& r) { return r[2] - r[0]; }

}  // namespace

double body_size(std::span<const Page> pages) {
    Tally tally;
    // Keys are half points, so nearly equal sizes count together: 10.9 and 11.1 both give 22, read
    // back as 11. The weight is the text's length in bytes.
    for (const auto& page : pages)
        for (const auto& b : page.blocks) tally.add(num::round_i64(b.size * 2), b.text.size(), 0);
    const auto w = tally.winner();
    if (!w) return 11.0;
    return static_cast<double>(tally.totals[*w].first) * 0.5;
}

double page_rotation(std::span<const Block> blocks) {
    Tally tally;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Rounding would turn a NaN into 0 and an infinity into a limit, and either would then
        // vote as an angle.
        if (!std::isfinite(blocks[i].angle)) continue;
        tally.add(num::round_i64(blocks[i].angle), blocks[i].text.size(), i);
    }
    const auto w = tally.winner();
    if (!w) return 0.0;
    // The key is only a whole degree. The angle of the first block that had it is returned
    // unrounded, so text at 89.6 is not treated as 90.
    const double angle = blocks[tally.firsts[*w]].angle;
    return std::fabs(angle) > 0.1 ? angle : 0.0;
}

// Walks greedily: each round places one entry and removes it from `rest`. After the last entry
// placed comes a check mark on its line, else the block directly below, else the start of the
// highest unread line. Each round scans `rest`, so the work grows with the square of the count,
// which is why long lists are sorted instead.
std::vector<std::size_t> reading_indices(std::span<const Geometry> entries) {
    const std::size_t n = entries.size();
    std::vector<std::size_t> placed;
    placed.reserve(n);
    if (n <= 1) {
        for (std::size_t i = 0; i < n; ++i) placed.push_back(i);
        return placed;
    }
    if (n > kGreedyOrderEntries) {
        for (std::size_t i = 0; i < n; ++i) placed.push_back(i);
        // From the top down, then from the left, without regard to columns or marks. A full tie
        // keeps the input order here, while `higher` below prefers the later entry.
        std::stable_sort(placed.begin(), placed.end(), [&](std::size_t a, std::size_t b) {
            const Rect& ra = entries[a].rect;
            const Rect& rb = entries[b].rect;
            if (!num::same(ra[3], rb[3])) return num::less(rb[3], ra[3]);
            return num::less(ra[0], rb[0]);
        });
        return placed;
    }
    std::vector<std::size_t> rest(n);
    for (std::size_t i = 0; i < n; ++i) rest[i] = i;
    auto rect = [&](std::size_t e) -> const Rect& { return entries[e].rect; };
    // Whether `c` beats `best` as the highest entry: greater top, then
    // smaller left; a later entry wins a full tie.
    auto higher = [&](std::size_t c, std::size_t best) {
        const Rect& a = rect(c);
        const Rect& b = rect(best);
        if (!num::same(a[3], b[3])) return num::less(b[3], a[3]);
        if (!num::same(a[0], b[0])) return num::less(a[0], b[0]);
        return true;
    };
    // Position in `rest` of the leftmost entry on e's line that ends left of
    // e's start (e itself included); e when there is none.
    auto line_start = [&](std::size_t pos_e) {
        const Rect& e = rect(rest[pos_e]);
        std::optional<std::size_t> best;
        for (std::size_t k = 0; k < rest.size(); ++k) {
            const Rect& c = rect(rest[k]);
            // Four points of slack let neighbours overlap a little: an entry ending at 103 still
            // counts as left of one starting at 100. The negated test also drops a candidate with
            // a NaN edge.
            if (!(c[2] <= e[0] + 4) || !num::same_line(c, e)) continue;
            if (!best) {
                best = k;
                continue;
            }
            const Rect& b = rect(rest[*best]);
            if (!num::same(c[0], b[0])) {
                if (num::less(c[0], b[0])) best = k;
            } else if (!num::same(c[3], b[3]) && num::less(b[3], c[3])) {
                best = k;
            }
        }
        return best ? *best : pos_e;
    };
    // The highest entry left, found only where the reading goes to it.
    auto highest = [&] {
        std::size_t top = 0;
        for (std::size_t k = 1; k < rest.size(); ++k)
            if (higher(rest[k], rest[top])) top = k;
        return top;
    };
    // Marks not yet read: without any, no walk looks for one.
    std::size_t marks_left = 0;
    for (const auto& e : entries) marks_left += e.mark ? 1 : 0;
    while (!rest.empty()) {
        std::size_t next = 0;
        if (placed.empty()) {
            next = line_start(highest());
        } else {
            const Rect& p = rect(placed.back());
            const double s = entries[placed.back()].size;
            // A check box to the right on this line is read before the
            // column goes down: the leftmost, from the first unread entry
            // before it on the line.
            std::optional<std::size_t> mark;
            for (std::size_t k = 0; k < rest.size() && marks_left > 0; ++k) {
                const Rect& c = rect(rest[k]);
                if (!entries[rest[k]].mark || !(c[0] >= p[2] - 1) || !num::same_line(c, p)) continue;
                if (!mark || num::less(c[0], rect(rest[*mark])[0])) mark = k;
            }
            if (mark) {
                const std::size_t at = line_start(*mark);
                // What starts the mark's line is read before the mark, unless that would step back
                // behind the entry just read. With p ending at 200, an entry at 220 goes before a
                // mark at 300, while one at 50 is passed over and the mark is taken.
                next = num::less(rect(rest[at])[0], p[2] - 1) ? *mark : at;
                // Every removal from `rest` must count a mark down, here and at the end of the
                // loop, or later rounds would scan for marks already read.
                if (entries[rest[next]].mark) --marks_left;
                placed.push_back(rest[next]);
                rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(next));
                continue;
            }
            bool go_top = false;
            // An unread entry that starts close after p means the line goes on, so the walk does
            // not go down. At size 10 with p ending at 200, starts from 199 to 205 count.
            for (std::size_t k = 0; k < rest.size() && !go_top; ++k) {
                const Rect& c = rect(rest[k]);
                go_top = p[2] - 1 <= c[0] && c[0] <= p[2] + s / 2 && num::same_line(c, p);
            }
            std::optional<std::size_t> below;
            if (!go_top) {
                for (std::size_t k = 0; k < rest.size(); ++k) {
                    const Rect& c = rect(rest[k]);
                    // With size 10 and p's bottom at 700, tops from 665 to 705 count as directly
                    // below.
                    if (!(c[3] <= p[1] + s / 2) || !(p[1] - c[3] <= 3.5 * s)) continue;
                    // The overlap must exceed 0.3 of the narrower width, so a cell 40 wide needs
                    // more than 12 points under a wide paragraph. The floor of 1 keeps the
                    // threshold above zero for entries without width.
                    if (!(num::horizontal_overlap(c, p) > 0.3 * std::fmax(std::fmin(width(c), width(p)), 1.0)))
                        continue;
                    if (!below || higher(rest[k], rest[*below])) below = k;
                }
                if (!below) go_top = true;
            }
            if (!go_top) {
                const Rect& b = rect(rest[*below]);
                for (std::size_t k = 0; k < rest.size() && !go_top; ++k) {
                    if (k == *below) continue;
                    const Rect& c = rect(rest[k]);
                    // An unread entry above the candidate in its column, or left of it on its
                    // line, belongs before it. Going down now would skip that entry, so the walk
                    // restarts from the top.
                    go_top = (c[3] > b[3] + s / 2 && num::horizontal_overlap(c, b) > 0) ||
                             (c[2] <= b[0] + 4 && num::same_line(c, b));
                }
            }
            next = go_top ? line_start(highest()) : *below;
        }
        if (entries[rest[next]].mark) --marks_left;
        placed.push_back(rest[next]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(next));
    }
    return placed;
}

std::uint8_t family_of(std::string_view font_name) {
    std::string name;
    const auto plus = font_name.find('+');
    // A subset prefix is six characters and a plus, so "ABCDEF+Arial" is matched as "Arial"; a
    // plus elsewhere leaves the name whole.
    const std::string_view base = plus == 6 ? font_name.substr(7) : font_name;
    for (char c : base) name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    auto has = [&](std::string_view w) { return name.find(w) != std::string::npos; };
    for (std::string_view w : {"courier", "mono", "consol"})
        if (has(w)) return kMono;
    // This test must stay between the two around it: "Sans Serif" also holds a serif word, and a
    // "Sans Mono" name has to be caught as monospaced first.
    if (has("sans") || has("grotesk")) return kSans;
    for (std::string_view w : {"times", "georgia", "garamond", "palatino", "minion", "cambria", "century", "book",
                               "roman", "mincho", "song", "ming", "serif"})
        if (has(w)) return kSerif;
    for (std::string_view w : {"helvetica", "arial", "verdana", "tahoma", "calibri", "univers", "frutiger", "myriad",
                               "futura", "gothic", "gill", "segoe", "lucida"})
        if (has(w)) return kSans;
    return kUnknownFamily;
}

namespace {

// Whether two blocks share a line: their boxes overlap by more than half
// the lower one's height, or one is a raised mark that overlaps the other
// and sits no lower than it.
bool on_one_line(const Block& a, const Block& b) {
    if (num::same_line(a.rect, b.rect)) return true;
    if (a.raised == b.raised) return false;
    const Block& mark = a.raised ? a : b;
    const Block& line = a.raised ? b : a;
    // A mark from 708 to 714 on a line from 700 to 710 shares only 2 points, less than half its
    // height, and is still accepted here.
    return num::vertical_overlap(mark.rect, line.rect) > 0 && mark.rect[1] >= line.rect[1] &&
           mark.rect[3] - mark.rect[1] <= line.rect[3] - line.rect[1];
}

}  // namespace

std::vector<std::optional<std::size_t>> continued_from(std::span<const Block> blocks) {
    const std::size_t n = blocks.size();
    std::vector<std::optional<std::size_t>> out(n);
    // Ordered by right edge, the blocks that end near a given start form one stretch, which a
    // binary search finds.
    std::vector<std::size_t> by_x1(n);
    for (std::size_t i = 0; i < n; ++i) by_x1[i] = i;
    std::stable_sort(by_x1.begin(), by_x1.end(),
                     [&](std::size_t a, std::size_t b) { return num::less(blocks[a].rect[2], blocks[b].rect[2]); });
    for (std::size_t j = 0; j < n; ++j) {
        const Block& bj = blocks[j];
        if (std::fabs(bj.angle) > 0.1) continue;
        // At size 10 and a start of 100, a predecessor may end anywhere from 95 to 103: a gap of
        // up to half the size, or a small overlap.
        const double lo = bj.rect[0] - 0.5 * bj.size;
        const double hi =
            std::isfinite(bj.size) ? bj.rect[0] + std::clamp(0.3 * bj.size, 1.0, 6.0) : bj.rect[0] + 1;
        auto it = std::lower_bound(by_x1.begin(), by_x1.end(), lo,
                                   [&](std::size_t e, double v) { return num::less(blocks[e].rect[2], v); });
        std::optional<std::size_t> best;
        double best_distance = 0;
        // The limit of 64 counts rejected candidates too, so many blocks with nearly the same
        // right edge cannot make the search quadratic.
        for (std::size_t looked = 0; it != by_x1.end() && blocks[*it].rect[2] <= hi && looked < 64; ++it, ++looked) {
            const std::size_t c = *it;
            if (c == j || std::fabs(blocks[c].angle) > 0.1) continue;
            if (!on_one_line(blocks[c], bj)) continue;
            const double distance = std::fabs(blocks[c].rect[2] - bj.rect[0]);
            if (!best || distance < best_distance) {
                best = c;
                best_distance = distance;
            }
        }
        out[j] = best;
    }
    // Bullet markers only fill gaps: a text block that already has a neighbour ending at its start
    // keeps it.
    for (const auto& [marker, text] : flow::bullet_items(blocks))
        if (text < n && !out[text]) out[text] = marker;
    return out;
}

std::vector<std::vector<Run>> paragraphs(std::span<const Block> blocks, const std::vector<bool>& used) {
    const std::size_t n = blocks.size();
    auto is_used = [&](std::size_t i) { return i < used.size() && used[i]; };
    const auto predecessors = continued_from(blocks);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (!is_used(i)) order.push_back(i);
    // From left to right, so a predecessor is visited before the block that continues it. The
    // strict test on the left edges below relies on this and also rules out cycles.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return num::less(blocks[a].rect[0], blocks[b].rect[0]); });
    std::vector<std::size_t> root(n);
    for (std::size_t i = 0; i < n; ++i) root[i] = i;
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t b : order) {
        const auto& p = predecessors[b];
        // Taking over the predecessor's root, not its index, gathers a whole chain in one group:
        // with c after b after a, all three land in members[a].
        if (p && *p < n && !is_used(*p) && blocks[*p].rect[0] < blocks[b].rect[0] &&
            std::fabs(blocks[*p].angle - blocks[b].angle) <= 0.1)
            root[b] = root[*p];
        members[root[b]].push_back(b);
    }
    std::vector<std::vector<Run>> lines;
    for (std::size_t r = 0; r < n; ++r) {
        if (members[r].empty()) continue;
        std::vector<Run> line;
        for (std::size_t m : members[r]) {
            const Block& mb = blocks[m];
            if (!line.empty()) {
                Run& earlier = line.back();
                const Block& eb = *earlier.block;
                const bool ends_white = flow::text::is_white_space(flow::text::last_char(earlier.text));
                const bool starts_white = flow::text::is_white_space(flow::text::first_char(mb.text));
                // A joint gets a space only if neither side brings one and the page shows one, by
                // a flag or by a gap over 0.12 of the size. At size 10 a gap of 1.3 points makes a
                // space and one of 1 does not.
                if (!ends_white && !starts_white &&
                    (eb.space_after || mb.space_before || mb.rect[0] - eb.rect[2] > 0.12 * mb.size))
                    earlier.text.push_back(' ');
            }
            line.push_back({mb.text, &mb});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::vector<Run>> flowing_paragraphs(std::span<const Block> blocks, const std::vector<bool>& used,
                                                 double body) {
    auto lines = paragraphs(blocks, used);
    std::optional<double> l;
    std::optional<double> h;
    for (const auto& line : lines)
        for (const auto& run : line) {
            const Rect& r = run.block->rect;
            // One infinite edge would stretch the text's extent without limit, so such a block
            // does not count towards it.
            if (!std::isfinite(r[0]) || !std::isfinite(r[2])) continue;
            l = l ? std::fmin(*l, r[0]) : r[0];
            h = h ? std::fmax(*h, r[2]) : r[2];
        }
    // Without a finite extent there is no line width to join by, so the lines go back unjoined in
    // the order they came.
    if (!l || !(*l < *h)) return lines;
    auto top_left = [](const std::vector<Run>& line) -> std::pair<double, double> {
        if (line.empty()) return {0.0, 0.0};
        return {line.front().block->rect[3], line.front().block->rect[0]};
    };
    // The lines arrive by block index, not by place on the page, and must be in page order before
    // wrapped ones are joined.
    std::stable_sort(lines.begin(), lines.end(), [&](const std::vector<Run>& a, const std::vector<Run>& b) {
        const auto [ya, xa] = top_left(a);
        const auto [yb, xb] = top_left(b);
        if (!num::same(ya, yb)) return num::less(yb, ya);
        return num::less(xa, xb);
    });
    std::vector<std::vector<Run>> out;
    for (auto& p : flow::join_wrapped(std::move(lines), *l, *h, body)) out.push_back(std::move(p.runs));
    return out;
}

std::uint8_t para_level(std::span<const Run> runs, double body) {
    if (runs.empty()) return 0;
    const Block& f = *runs.front().block;
    // For a body of 10, size 16 gives level 1 and 12.5 gives level 2. Bold text of at least 10
    // also gives 2 if it is under 80 bytes and does not end in a full stop. Text over 199 bytes is
    // never a heading.
    auto block_level = [&](const Block& b) -> std::uint8_t {
        if (b.text.size() > 199) return 0;
        if (b.size >= 1.6 * body) return 1;
        if (b.size >= 1.25 * body) return 2;
        if (b.text.size() < 80 && b.size >= body && b.bold && (b.text.empty() || b.text.back() != '.')) return 2;
        return 0;
    };
    std::optional<std::uint8_t> level;
    for (const auto& run : runs) {
        const Block& b = *run.block;
        // A piece of under four characters, set smaller than 0.9 of the first run, has no say, so
        // a small raised figure does not turn a heading into body text.
        if (!(b.size >= 0.9 * f.size) && flow::text::char_count(flow::text::trim(b.text)) < 4) continue;
        const std::uint8_t l = block_level(b);
        // The smallest level wins: a single run of body text makes the whole paragraph body, and
        // between 1 and 2 the result is 1.
        level = level ? std::min(*level, l) : l;
    }
    return level.value_or(0);
}

Rect turned_back(const Rect& r, double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(t);
    const double s = std::sin(t);
    Rect out{};
    bool first = true;
    // Any corner can become an extreme, so all four are turned. At 90 degrees {100, 100, 110, 200}
    // becomes about {100, -110, 200, -100}.
    for (double x : {r[0], r[2]})
        for (double y : {r[1], r[3]}) {
            const double X = x * c + y * s;
            const double Y = y * c - x * s;
            // The first corner replaces the zero rectangle; merging with it would pull the origin
            // into every box.
            out = first ? Rect{X, Y, X, Y}
                        : Rect{std::fmin(out[0], X), std::fmin(out[1], Y), std::fmax(out[2], X), std::fmax(out[3], Y)};
            first = false;
        }
    return out;
}

std::vector<Entry<Item>> page_entries(const Page& page, double body) {
    // Tables come first because `used` keeps their blocks out of the paragraphs.
    auto [found, used] = tables(page.blocks, page.rules);
    auto paras = flowing_paragraphs(page.blocks, used, body);
    std::vector<Entry<Item>> entries;
    entries.reserve(paras.size() + found.size() + page.images.size());
    for (auto& runs : paras) {
        if (runs.empty()) continue;
        const Block& f = *runs.front().block;
        double m = f.rect[2];
        for (const auto& r : runs) m = std::fmax(m, r.block->rect[2]);
        // The level and the mark are worked out before the runs are moved away. `f` stays valid
        // after the move, since it refers to the page's block and not to the run.
        const std::uint8_t level = para_level(runs, body);
        const bool mark = flow::text::is_check_mark(flow::text::first_char(flow::text::trim_start(f.text)));
        entries.push_back({{f.rect[0], f.rect[1], m, f.rect[3]}, f.size, Paragraph{std::move(runs), level}, mark});
    }
    for (auto& t : found) {
        const Rect r = t.rect;
        entries.push_back({r, body, std::move(t)});
    }
    // The loop variable must stay a reference, as the entry keeps its address in the page.
    for (const auto& image : page.images) entries.push_back({image.rect, std::fmax(image.height, body), &image});
    // Tables and images are turned along with the text, so that the reading order compares
    // everything in one frame.
    const double angle = page_rotation(page.blocks);
    if (std::fabs(angle) > 0.1 && std::isfinite(angle)) {
        for (auto& e : entries) e.rect = turned_back(e.rect, angle);
    }
    // The size scales the reading order's tolerances. Unclamped, an image 300 high would accept a
    // block up to 1050 points below it as the next one; at 200 the reach is 700.
    for (auto& e : entries) {
        if (e.size < 1) e.size = 1;
        else if (e.size > 200) e.size = 200;
    }
    return entries;
}

std::vector<Item> items(std::span<const Page> pages) {
    std::vector<Item> out;
    // One body size for all pages keeps heading levels comparable, so a page set wholly in large
    // type still reads as headings.
    const double body = body_size(pages);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (p > 0) out.emplace_back(PageBreak{});
        for (auto& item : reading_order(page_entries(pages[p], body))) out.push_back(std::move(item));
    }
    return out;
}

}  // namespace dovel_export::layout
