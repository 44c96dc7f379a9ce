// Tables found from aligned text: left edges that line up make columns,
// blocks that overlap vertically make rows, runs of rows with two or more
// columns make tables; the page's rules decide whether a table is ruled.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "export/flow.h"
#include "export/layout.h"

namespace dovel_export::layout {

namespace {

// The tolerance is inclusive, so 100 and 104 match. A NaN on either side compares false and so
// matches nothing.
bool within4(double a, double b) { return std::fabs(a - b) <= 4; }

// A Rect holds left, bottom, right, top in that order, with y growing upwards; the code below
// relies on this wherever it takes a row's top as the larger value.
double height(const Rect& r) { return r[3] - r[1]; }

// Ascending values (total order), each within 4 of the last kept one dropped.
std::vector<double> distinct_positions(std::vector<double> values) {
    std::stable_sort(values.begin(), values.end(), [](double a, double b) { return num::less(a, b); });
    std::vector<double> out;
    // Values are compared with the last kept one, not with their neighbour, so a chain of close
    // values cannot collapse into one: 10, 13, 15 keeps 10, drops 13 and keeps 15.
    for (double v : values)
        if (out.empty() || !within4(v, out.back())) out.push_back(v);
    return out;
}

// `cluster` indexes the column means found in tables(), and `block` indexes the page's blocks.
// Neither owns anything, so entries are cheap to copy between rows.
struct RowEntry {
    std::size_t cluster;
    std::size_t block;
};
using Row = std::vector<RowEntry>;

// The comparisons of rules with targets one page may still make.
struct RuleBudget {
    std::uint64_t left = kRuleBudget;
    // Charges one comparison; false when it is to be skipped.
    bool charge() {
        // The count stops at zero instead of wrapping round, so once it is spent every later
        // charge is refused as well.
        if (left > 0) --left;
        return left > 0;
    }
};

// The vertical extent of a row over all its blocks; `mid` is the height at which vertical rules
// are tested against the row.
struct Band {
    double bottom;
    double top;
    double mid;
};

// Answers questions about one page's rules for all its tables. test() decides whether the inner
// grid is drawn and which outer sides are, and framed_together() whether a neighbouring row shares
// a table's side rule. Both index the second column, so they need at least two columns; test()
// needs two rows as well.
class Ruling {
public:
    Ruling(std::span<const Block> blocks, std::span<const Rule> rules, RuleBudget& budget)
        : blocks_(blocks), budget_(budget) {
        for (const auto& r : rules) {
            const double w = r[2] - r[0];
            const double h = r[3] - r[1];
            // A rule counts as a line when it is at most 3 points thick and longer than that. A
            // dot of 2 by 2 or a filled box of 50 by 50 lands in neither list and so plays no part
            // in the borders.
            if (w <= 3 && h > 3) vertical_.push_back(r);
            else if (h <= 3 && w > 3) horizontal_.push_back(r);
        }
    }

    // The borders of a table whose inner grid the rules draw; none otherwise.
    std::optional<Borders> test(const std::vector<Row>& rows, const std::vector<double>& columns, double right) {
        std::vector<Band> bands;
        for (const auto& row : rows) bands.push_back(band(row));
        std::vector<double> centres;
        // Horizontal rules are probed at the middle of each column, which tolerates lines that
        // stop short of the column edges. With columns at 100 and 200 and a right edge of 320 the
        // probes are 150 and 260.
        for (std::size_t i = 0; i < columns.size(); ++i)
            centres.push_back((columns[i] + (i + 1 < columns.size() ? columns[i + 1] : right)) / 2);

        // Every inner column boundary must hold in every row, and a single miss makes the whole
        // table unruled. Column 0 is left out because its left side is an outer border, judged
        // further down.
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t i = 1; i < columns.size(); ++i)
                if (!boundary(rows[r], bands[r].mid, columns[i - 1], columns[i])) return std::nullopt;
        if (horizontal_.empty()) return std::nullopt;
        // Rows run from top to bottom, so the rule must lie between the bottom of row r and the
        // top of the row below, give or take 4. With a bottom at 700 and a next top at 690, its
        // centre must be within 686 to 704.
        for (std::size_t r = 0; r + 1 < rows.size(); ++r)
            for (double c : centres)
                if (!horizontal_at(c, bands[r + 1].top - 4, bands[r].bottom + 4)) return std::nullopt;

        Borders b;
        const double first = columns.front();
        const double first_width = columns[1] - columns[0];
        const double last = columns.back();
        const double last_width = last - columns[columns.size() - 2];
        const Band& top_row = bands.front();
        const Band& bottom_row = bands.back();
        // The distance to the neighbouring row sets how far outside the table its outer rule may
        // lie. Tops at 700 and 680 give a pitch of 20, so the top rule is looked for from 696 to
        // 724.
        const double top_pitch = std::fabs(bands[0].top - bands[1].top);
        const double bottom_pitch = std::fabs(bands[bands.size() - 2].bottom - bottom_row.bottom);
        // From here on the grid is already accepted: a missing outer rule only clears that side's
        // flag and no longer rejects the borders.
        b.top = all_of(centres, [&](double c) {
            return horizontal_at(c, top_row.top - 4, top_row.top + top_pitch + 4);
        });
        b.bottom = all_of(centres, [&](double c) {
            return horizontal_at(c, bottom_row.bottom - bottom_pitch - 4, bottom_row.bottom + 4);
        });
        // The left rule may stand up to one first-column width left of the text, and it must be
        // found at the middle of every row. Different rows may be served by different rules.
        b.left = all_of(bands, [&](const Band& band) {
            return vertical_at(band.mid, first - first_width - 4, first + 4);
        });
        b.right = all_of(bands, [&](const Band& band) {
            // The last column has no right neighbour to measure, so the width of the column before
            // it stands in. Columns at 100 and 200 with a right edge of 320 give max(320, 300),
            // hence a window from 316 to 324.
            return vertical_at(band.mid, right - 4, std::fmax(right, last + last_width) + 4);
        });
        if (horizontal_.empty()) b.top = b.bottom = false;
        if (vertical_.empty()) b.left = b.right = false;
        return b;
    }

    // Whether one vertical rule at the table's left or right side runs
    // across the middles of both rows.
    bool framed_together(const Row& a, const Row& b, const std::vector<double>& columns, double right) {
        const double low = std::fmin(band(a).mid, band(b).mid), high = std::fmax(band(a).mid, band(b).mid);
        const double first = columns.front(), first_width = columns[1] - columns[0];
        const double last = columns.back(), last_width = last - columns[columns.size() - 2];
        // The side windows are the same as for the left and right borders in test(), and must stay
        // in step with them. Here one single rule has to cover both middles; two rules, one for
        // each row, do not join the rows.
        return any_rule(vertical_, [&](const Rule& rule) {
            const double cx = (rule[0] + rule[2]) / 2;
            const bool side = (cx >= first - first_width - 4 && cx <= first + 4) ||
                              (cx >= right - 4 && cx <= std::fmax(right, last + last_width) + 4);
            return side && rule[1] <= low && high <= rule[3];
        });
    }

private:
    // The row must hold at least one block, since its first one seeds the extent. Rows are created
    // with an entry in them, so this holds.
    Band band(const Row& row) const {
        double bottom = blocks_[row.front().block].rect[1];
        double top = blocks_[row.front().block].rect[3];
        for (const auto& e : row) {
            bottom = std::fmin(bottom, blocks_[e.block].rect[1]);
            top = std::fmax(top, blocks_[e.block].rect[3]);
        }
        return {bottom, top, (bottom + top) / 2};
    }

    template <class List, class Test>
    static bool all_of(const List& list, Test test) {
        for (const auto& x : list)
            if (!test(x)) return false;
        return true;
    }

    // Column boundary `cur` of a row: spanned by one of its blocks, or drawn
    // by a vertical rule between the columns that crosses no block.
    bool boundary(const Row& row, double mid, double prev, double cur) {
        // A block reaching more than 4 points past the boundary on both sides stands for a merged
        // cell, where no line is to be expected: a block from 100 to 300 covers a boundary at 200.
        for (const auto& e : row) {
            const Rect& r = blocks_[e.block].rect;
            if (r[0] < cur - 4 && r[2] > cur + 4) return true;
        }
        // Text starts a little right of its cell's line, so the rule may lie anywhere after the
        // previous column's edge and up to 4 past this one. For columns at 100 and 200 its centre
        // must be above 104 and at most 204.
        return any_rule(vertical_, [&](const Rule& rule) {
            const double cx = (rule[0] + rule[2]) / 2;
            if (!(cx > prev + 4 && cx <= cur + 4 && rule[1] <= mid && mid <= rule[3])) return false;
            // A rule running through a block's text, more than 4 points inside it, does not
            // separate columns and is passed over.
            for (const auto& e : row) {
                const Rect& r = blocks_[e.block].rect;
                if (r[0] + 4 < cx && cx < r[2] - 4) return false;
            }
            return true;
        });
    }

    // Whether a rule of `list` passes `test`, each comparison charged.
    template <class Test>
    bool any_rule(const std::vector<Rule>& list, Test test) {
        for (const auto& rule : list) {
            // With the budget spent, the remaining rules are skipped and the answer is false. As
            // test() needs a horizontal rule between rows, tables met later on the page then come
            // out without borders.
            if (!budget_.charge()) continue;
            if (test(rule)) return true;
        }
        return false;
    }

    // Here `c` is an x position and the range is in y; vertical_at() swaps the two. The rule's
    // centre line must fall in the range and its length must cover the position.
    bool horizontal_at(double c, double low, double high) {
        return any_rule(horizontal_, [&](const Rule& r) {
            const double cy = (r[1] + r[3]) / 2;
            return low <= cy && cy <= high && r[0] <= c && c <= r[2];
        });
    }

    bool vertical_at(double mid, double low, double high) {
        return any_rule(vertical_, [&](const Rule& r) {
            const double cx = (r[0] + r[2]) / 2;
            return low <= cx && cx <= high && r[1] <= mid && mid <= r[3];
        });
    }

    // The blocks and the budget belong to the caller and must outlive this object; the rules are
    // copied into the two lists.
    std::span<const Block> blocks_;
    RuleBudget& budget_;
    std::vector<Rule> vertical_;
    std::vector<Rule> horizontal_;
};

// Whether a one-block row starts at a column of the run and reaches across
// a further one: then it is the table's title or footer row.
bool spanning_row(const Row& row, std::span<const Block> blocks, const std::vector<double>& run_columns) {
    if (row.size() != 1) return false;
    const Rect& b = blocks[row.front().block].rect;
    bool starts = false;
    bool crosses = false;
    // With columns at 100, 200 and 300, a lone block from 102 to 260 starts at 100 and crosses
    // 200, so it qualifies. One ending at 203 does not, as it reaches less than 4 points past 200.
    for (double c : run_columns) {
        starts = starts || within4(c, b[0]);
        crosses = crosses || (c > b[0] + 4 && c < b[2] - 4);
    }
    return starts && crosses;
}

// The right edge of a table: where the rules that run along it end, when
// past its text (a horizontal rule from its first column, or a vertical
// one right of its last); else 4 points past its text. So a ruled table's
// last column is as wide as the table draws it, not as its text happens
// to be.
double table_right(const std::vector<double>& columns, double text_right, double bottom, double top,
                   std::span<const Rule> rules) {
    const double last = columns.back();
    // The value passed in already has the 4 points added by the caller, so it is returned as it is
    // when no rule applies.
    double right = text_right;
    bool ruled = false;
    std::size_t looked = 0;
    for (const auto& r : rules) {
        // Bounds the work on a page with a huge number of rules; the edge found so far is then
        // used.
        if (++looked > 100000) break;
        const double w = r[2] - r[0];
        const double h = r[3] - r[1];
        const double cy = (r[1] + r[3]) / 2;
        const double cx = (r[0] + r[2]) / 2;
        // A horizontal rule counts when it lies within 24 points of the table's height, starts no
        // later than 8 points past the first column and reaches beyond the start of the last one.
        // An infinite end is refused, as it would become the table's width.
        if (h <= 3 && w > 3 && cy >= bottom - 24 && cy <= top + 24 && r[0] <= columns.front() + 8 && r[2] > last + 4 &&
            std::isfinite(r[2])) {
            // The first rule found replaces the text's edge even if it is smaller, and later ones
            // can only widen it. The final maximum brings the edge back to at least the text's.
            right = ruled ? std::fmax(right, r[2]) : r[2];
            ruled = true;
        } else if (w <= 3 && h > 3 && cx > last + 4 && r[1] <= top && r[3] >= bottom && std::isfinite(cx) &&
                   (!ruled || cx > right)) {
            // Subtracting 4 gives back the bare text edge. With 304 passed in, a rule at 320 gives
            // 320, while one at 290 gives 300 here and 304 on return.
            right = ruled ? std::fmax(right, cx) : std::fmax(cx, text_right - 4);
            ruled = true;
        }
    }
    return ruled ? std::fmax(right, text_right) : text_right;
}

// The columns' left edges moved to the vertical rule just left of their
// text (within 8 points) where the table draws one across its rows; the
// columns as they were when the moved ones would not stay ascending more
// than 4 points apart.
std::vector<double> ruled_columns(const std::vector<double>& given, double bottom, double top,
                                  std::span<const Rule> rules) {
    // The edges are moved in a copy, so that the untouched columns can be returned if any check
    // fails: either the whole set is moved or none of it.
    std::vector<double> columns = given;
    std::size_t looked = 0;
    for (double& c : columns) {
        std::optional<double> best;
        for (const auto& r : rules) {
            // The count runs on across all columns, and reaching the limit gives up the moves
            // already made too.
            if (++looked > 100000) return given;
            const double cx = (r[0] + r[2]) / 2;
            if (r[2] - r[0] > 3 || r[3] - r[1] <= 3 || !(r[1] <= top && r[3] >= bottom)) continue;
            // The nearest rule to the left wins: for text at 100, rules at 95 and 98 give 98. Half
            // a point to the right is allowed for a rule that touches the text.
            if (cx <= c + 0.5 && cx >= c - 8 && (!best || cx > *best)) best = cx;
        }
        if (best) c = *best;
    }
    // Two close columns can pick the same rule: with text at 100 and 106, a rule at 99 is within
    // reach of both, which would leave a column of no width.
    for (std::size_t i = 1; i < columns.size(); ++i)
        if (!(columns[i] > columns[i - 1] + 4)) return given;
    return columns;
}

}  // namespace

// Returns the tables from top to bottom and, for each block, whether its text went into one. Left
// edges are clustered into columns, blocks gathered into rows, and runs of table-like rows shaped,
// checked against the rules and turned into cells. The flags have one entry per block on the early
// return too.
std::pair<std::vector<Table>, std::vector<bool>> tables(std::span<const Block> blocks, std::span<const Rule> rules) {
    const std::size_t n = blocks.size();
    std::pair<std::vector<Table>, std::vector<bool>> result;
    auto& [found, used] = result;
    used.assign(n, false);

    std::vector<bool> bullet(n, false);
    // A list's markers line up beside its items' text and would otherwise look like a first
    // column.
    for (const auto& [marker, text] : flow::bullet_items(blocks))
        if (marker < n) bullet[marker] = true;
    std::vector<bool> candidate(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const Block& b = blocks[i];
        // A block taller than five times its font size is taken for running text, not a cell: at
        // size 10, a height of 50 passes and 60 does not. Blank blocks would only add false
        // columns.
        candidate[i] = 5 * b.size >= height(b.rect) && !flow::text::trim(b.text).empty() && !bullet[i];
    }

    // Column clusters over the candidates' left edges.
    std::vector<std::size_t> by_x0;
    for (std::size_t i = 0; i < n; ++i)
        if (candidate[i]) by_x0.push_back(i);
    std::stable_sort(by_x0.begin(), by_x0.end(),
                     [&](std::size_t a, std::size_t b) { return num::less(blocks[a].rect[0], blocks[b].rect[0]); });
    struct Cluster {
        double mean;
        std::vector<std::size_t> blocks;
    };
    std::vector<Cluster> clusters;
    for (std::size_t i : by_x0) {
        const double x0 = blocks[i].rect[0];
        // Edges arrive in ascending order, so only the last cluster can match. It is compared by
        // its running mean, which may drift: 100 and 103 give 101.5, so 105 still joins although
        // it is 5 away from the first.
        if (!clusters.empty() && within4(x0, clusters.back().mean)) {
            auto& c = clusters.back();
            const double k = static_cast<double>(c.blocks.size());
            c.mean = (x0 + c.mean * k) / (k + 1);
            c.blocks.push_back(i);
        } else {
            clusters.push_back({x0, {i}});
        }
    }
    std::vector<double> means;
    std::vector<std::optional<std::size_t>> column_of(n);
    for (const auto& c : clusters) {
        // A left edge that occurs once lines up with nothing and makes no column; its block keeps
        // an empty `column_of`. The means stay in ascending order, which the binary search below
        // depends on.
        if (c.blocks.size() < 2) continue;
        for (std::size_t b : c.blocks) column_of[b] = means.size();
        means.push_back(c.mean);
    }
    if (means.size() < 2) return result;

    // Rows in reading order.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Rect& ra = blocks[a].rect;
        const Rect& rb = blocks[b].rect;
        // Higher tops come first, then smaller left edges. The row building below compares a block
        // with the latest row only, so it depends on this order.
        if (!num::same(ra[3], rb[3])) return num::less(rb[3], ra[3]);
        return num::less(ra[0], rb[0]);
    });
    std::vector<Row> rows;
    for (std::size_t i : order) {
        if (!candidate[i]) continue;
        const Rect& r = blocks[i].rect;
        // Finds the first column mean that is no more than 4 left of the block, then checks that
        // it is not too far right. A block left more than 4 away by its cluster's drifting mean
        // joins no row.
        const auto it = std::lower_bound(means.begin(), means.end(), r[0] - 4,
                                         [](double m, double v) { return num::less(m, v); });
        if (it == means.end() || !within4(*it, r[0])) continue;
        const std::size_t cluster = static_cast<std::size_t>(it - means.begin());
        bool joins = false;
        if (!rows.empty()) {
            const Rect& f = blocks[rows.back().front().block].rect;
            // A block joins when it shares more than half of the smaller height with the row's
            // first block, not with its latest, so a staircase of blocks cannot stretch a row.
            // Extents of 700 to 712 and 696 to 706 overlap by 6, more than 5, and join.
            const double overlap = std::fmin(r[3], f[3]) - std::fmax(r[1], f[1]);
            joins = overlap > 0.5 * std::fmin(height(r), height(f));
        }
        if (joins) rows.back().push_back({cluster, i});
        else rows.push_back({{cluster, i}});
    }

    // Table-like rows: blocks side by side in two or more columns.
    const auto continues = continued_from(blocks);
    std::vector<bool> table_like(rows.size(), false);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::pair<double, double>> spans;
        std::optional<std::size_t> one_cluster;
        bool two_clusters = false;
        for (const auto& e : rows[r]) {
            // Such blocks do not count towards the row's columns, but they stay in the row and
            // their text can still reach a cell.
            if (continues[e.block]) continue;
            spans.emplace_back(blocks[e.block].rect[0], blocks[e.block].rect[2]);
            if (!one_cluster) one_cluster = e.cluster;
            else if (*one_cluster != e.cluster) two_clusters = true;
        }
        std::stable_sort(spans.begin(), spans.end(),
                         [](const auto& a, const auto& b) { return num::less(a.first, b.first); });
        bool apart = true;
        // Neighbours may overlap by up to 4 points: spans 100 to 204 and 200 to 300 still count as
        // side by side.
        for (std::size_t k = 1; k < spans.size() && apart; ++k) apart = spans[k].first >= spans[k - 1].second - 4;
        table_like[r] = apart && two_clusters;
    }

    // One budget serves the whole page, so its limit covers all the tables together.
    RuleBudget budget;
    Ruling ruling(blocks, rules, budget);
    std::vector<bool> in_table(n, false);
    std::size_t s = 0;
    while (s < rows.size()) {
        if (!table_like[s]) {
            ++s;
            continue;
        }
        // The run is the rows from s up to, but not including, e. The row just before and the one
        // just after may be added as title and footer.
        std::size_t e = s;
        while (e < rows.size() && table_like[e]) ++e;

        std::vector<double> run_means;
        for (std::size_t r = s; r < e; ++r)
            for (const auto& entry : rows[r])
                if (column_of[entry.block]) run_means.push_back(means[*column_of[entry.block]]);
        const auto run_columns = distinct_positions(std::move(run_means));

        std::vector<Row> table_rows;
        const bool head = s > 0 && spanning_row(rows[s - 1], blocks, run_columns);
        if (head) table_rows.push_back(rows[s - 1]);
        for (std::size_t r = s; r < e; ++r) table_rows.push_back(rows[r]);
        const bool foot = e < rows.size() && spanning_row(rows[e], blocks, run_columns);
        if (foot) table_rows.push_back(rows[e]);
        s = e;
        if (table_rows.size() < 2) continue;

        // The columns, extent and borders of a table of these rows; none when
        // its column count is out of bounds.
        struct Shape {
            std::vector<double> columns;
            double bottom, top, right;
            std::optional<Borders> borders;
        };
        auto shape_of = [&](const std::vector<Row>& table_rows) -> std::optional<Shape> {
            std::vector<std::size_t> table_blocks;
            for (const auto& row : table_rows)
                for (const auto& entry : row)
                    if (!in_table[entry.block]) {
                        // The flags only weed out repeated blocks while the list is built. They
                        // are cleared again right after, because this function runs several times
                        // over the same rows.
                        in_table[entry.block] = true;
                        table_blocks.push_back(entry.block);
                    }
            for (std::size_t b : table_blocks) in_table[b] = false;
            std::vector<double> column_means;
            std::optional<double> right_edge;
            for (std::size_t b : table_blocks) {
                if (column_of[b]) column_means.push_back(means[*column_of[b]]);
                const double x1 = blocks[b].rect[2];
                right_edge = right_edge ? std::fmax(*right_edge, x1) : x1;
            }
            Shape shape;
            shape.columns = distinct_positions(std::move(column_means));
            // The lower bound also protects the border test, which reads the second column without
            // checking.
            if (shape.columns.size() < 2 || shape.columns.size() > kMaxTableColumns) return std::nullopt;
            shape.bottom = blocks[table_blocks.front()].rect[1];
            shape.top = blocks[table_blocks.front()].rect[3];
            for (std::size_t b : table_blocks) {
                shape.bottom = std::fmin(shape.bottom, blocks[b].rect[1]);
                shape.top = std::fmax(shape.top, blocks[b].rect[3]);
            }
            shape.right = *right_edge + 4;
            if (!rules.empty()) shape.borders = ruling.test(table_rows, shape.columns, shape.right);
            return shape;
        };
        auto shape = shape_of(table_rows);
        if (!shape) continue;
        // A one-block title or closing row taken in from outside a ruled
        // grid (a section's heading below or above the rules) would leave
        // the grid unruled: the table is then its ruled rows alone.
        if (!shape->borders && !rules.empty() && (head || foot)) {
            // Strips just the rows that were added as title or footer, leaving the run itself,
            // which is then tested for a grid on its own.
            std::vector<Row> body(table_rows.begin() + (head ? 1 : 0), table_rows.end() - (foot ? 1 : 0));
            if (body.size() >= 2)
                if (auto ruled = shape_of(body); ruled && ruled->borders) {
                    // A row that the grid's side rules run on into belongs
                    // to the table all the same.
                    const bool keep_head = head && ruling.framed_together(table_rows.front(), body.front(),
                                                                          ruled->columns, ruled->right);
                    const bool keep_foot = foot && ruling.framed_together(table_rows.back(), body.back(),
                                                                          ruled->columns, ruled->right);
                    if (keep_head || keep_foot) {
                        if (keep_head) body.insert(body.begin(), table_rows.front());
                        if (keep_foot) body.push_back(table_rows.back());
                        // A row taken back can change the columns and the extent, so everything is
                        // measured again; the borders may be lost in doing so.
                        ruled = shape_of(body);
                    }
                    if (ruled) {
                        // Rows and shape must change together, since the cells below are placed by
                        // matching these rows against these columns. If the new shape was refused,
                        // both keep their former values.
                        table_rows = std::move(body);
                        shape = std::move(ruled);
                    }
                }
        }
        const std::vector<double>& columns = shape->columns;
        const double bottom = shape->bottom, top = shape->top, right = shape->right;
        const std::optional<Borders>& borders = shape->borders;
        // Two rows by two columns without a grid is too weak a sign of a table, as two pairs of
        // aligned lines would pass; a third row, a third column or drawn borders settles it.
        const bool accepted = columns.size() >= 3 || table_rows.size() >= 3 || borders.has_value();
        if (!accepted) continue;

        Table table;
        table.columns = columns;
        table.borders = borders;
        const std::size_t ncols = columns.size();
        for (const auto& row : table_rows) {
            struct Slot {
                std::optional<Cell> cell;
                std::vector<std::size_t> blocks;
            };
            std::vector<Slot> slots(ncols);
            for (const auto& entry : row) {
                const Block& b = blocks[entry.block];
                std::optional<std::size_t> j;
                for (std::size_t c = 0; c < ncols && !j; ++c)
                    if (within4(columns[c], b.rect[0])) j = c;
                // A block that starts at no column of the table is left out, and its `used` flag
                // stays false so that its text is not lost.
                if (!j) continue;
                std::size_t span = 1;
                // Counts the further columns whose left edge the block crosses: with columns at
                // 100, 200 and 300, a block from 100 to 260 spans two.
                for (std::size_t c = *j + 1; c < ncols; ++c)
                    if (columns[c] > b.rect[0] + 4 && columns[c] < b.rect[2] - 4) ++span;
                const auto text = flow::text::trim(b.text);
                Slot& slot = slots[*j];
                if (!slot.cell) {
                    slot.cell = Cell{std::string(text), b.size, b.color, span, b.bold, b.italic, b.family};
                } else {
                    // Several blocks in one column of a row become one cell, in reading order.
                    // Size, colour, span and the rest of the style stay those of the first.
                    slot.cell->text.push_back(' ');
                    slot.cell->text.append(text);
                }
                slot.blocks.push_back(entry.block);
            }
            std::vector<Cell> cells;
            for (std::size_t i = 0; i < ncols;) {
                Slot& slot = slots[i];
                if (!slot.cell) {
                    cells.push_back(Cell{});
                    ++i;
                    continue;
                }
                // Blocks are marked only when their cell is really written. Slots hidden under a
                // wider cell to their left are stepped over, and their blocks stay unmarked.
                for (std::size_t b : slot.blocks) used[b] = true;
                Cell cell = std::move(*slot.cell);
                cell.span = std::max<std::size_t>(1, std::min(cell.span, ncols - i));
                i += cell.span;
                cells.push_back(std::move(cell));
            }
            // Empty cells at the end are dropped only in a row with a spanning cell. A title over
            // two of three columns leaves one cell, so the spans of a row may add up to less than
            // the column count.
            auto spans_any = [&] {
                return std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.span >= 2; });
            };
            while (!cells.empty() && cells.back().text.empty() && spans_any()) cells.pop_back();
            table.rows.push_back(std::move(cells));
        }
        // This must come after the cells are placed: an edge may move up to 8 points left, and
        // blocks would then no longer match it within 4. The right edge is still worked out from
        // the unmoved columns.
        table.columns = ruled_columns(table.columns, bottom, top, rules);
        table.rect = {table.columns.front(), bottom, table_right(columns, right, bottom, top, rules), top};
        found.push_back(std::move(table));
    }
    return result;
}

}  // namespace dovel_export::layout
