// The candidate stage: kinds, admission, combs, reading order, labels and
// names, and the spatial index against a plain scan.
#include "forms/detect/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unicode/uchar.h>

namespace dovel_forms::detect {
namespace {

// The corners go in as left, bottom, right, top. Larger y is higher on the page, as the reading
// order tests below depend on.
Word word(std::string text, double x0, double y0, double x1, double y1) {
    return {std::move(text), {x0, y0, x1, y1}};
}

// The right edge of one cell and the left edge of the next come from the same expression, so
// neighbours meet exactly and nothing here leans on the tolerances of the comb search.
std::vector<Box> row_of(int n, double x, double y, double w, double h) {
    std::vector<Box> out;
    for (int i = 0; i < n; ++i) out.push_back({x + i * w, y, x + (i + 1) * w, y + h});
    return out;
}

TEST(DetectCandidates, CombsAndCheckBoxes) {
    {
        // Ten cells 12 wide from x = 100 end at 220. A 12 x 14 cell alone would also pass as a
        // check box (12 / 14 is about 0.86, within 0.25 of 1), so the single result shows that the
        // comb claims its cells first.
        Shapes s;
        s.boxes = row_of(10, 100, 100, 12, 14);
        // The last `{}` can only select the overload that takes a list of names: a non-const
        // `TakenNames&` does not bind to a braced list. Numbering therefore starts afresh in this
        // call.
        auto c = detect({}, s, {}, {});
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].kind, CandidateKind::comb(10));
        EXPECT_EQ(c[0].rect, (Box{100, 100, 220, 114}));
        EXPECT_EQ(c[0].name, "Text1");
    }
    {
        // The first cell is drawn twice. Were the copy kept, both would start a row, since neither
        // continues another cell, and two combs would come back.
        Shapes s;
        s.boxes = {{100, 100, 112, 114}, {100, 100, 112, 114}, {112, 100, 124, 114}};
        auto c = combs(s.boxes);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].cells, 2u);
    }
    {
        // The third cell is 14 wide against 12, past the half point of width a row tolerates, so
        // the comb ends after two. The box left over merely touches the comb at x = 124, which is
        // no overlap, and its name comes from a separate count.
        Shapes s;
        s.boxes = {{100, 100, 112, 114}, {112, 100, 124, 114}, {124, 100, 138, 114}};
        auto c = detect({}, s, {}, {});
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0].kind, CandidateKind::comb(2));
        EXPECT_EQ(c[1].kind, CandidateKind(CandidateKind::CheckBox));
        EXPECT_EQ(c[1].rect, (Box{124, 100, 138, 114}));
        EXPECT_EQ(c[1].name, "Check Box1");
    }
    struct Case {
        double w, h;
        bool check;
    };
    // Pairs on both sides of each limit: 10 / 13.4 is about 0.746, just more than 0.25 away from
    // 1; sides may be 5 to 20 points, so 4.9 and 21 fail.
    for (const Case& k : {Case{10, 10, true}, Case{10, 13.4, false}, Case{20, 20, true},
                          Case{21, 21, false}, Case{5, 5, true}, Case{4.9, 4.9, false}}) {
        Shapes s;
        s.boxes = {{300, 300, 300 + k.w, 300 + k.h}};
        auto c = detect({}, s, {}, {});
        const bool got = c.size() == 1 && c[0].kind == CandidateKind(CandidateKind::CheckBox);
        EXPECT_EQ(got, k.check) << k.w << " x " << k.h;
    }
}

TEST(DetectCandidates, BoxesRulesAndUnderscores) {
    // A box 200 x 20 is too large for a cell or a check box and becomes a text field, drawn in by
    // one point on each side. A word printed inside it means the box is already filled, and
    // nothing is proposed.
    Shapes boxed;
    boxed.boxes = {{100, 100, 300, 120}};
    auto empty = detect({}, boxed, {}, {});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].rect, (Box{101, 101, 299, 119}));
    EXPECT_TRUE(detect({word("Printed", 120, 104, 160, 114)}, boxed, {}, {}).empty());

    // A rule must be at least 40 points long; this one measures 39.9.
    Shapes short_rule;
    short_rule.rules = {{100, 50, 139.9, 50}};
    EXPECT_TRUE(detect({}, short_rule, {}, {}).empty());
    Shapes rule;
    // The field stands on the rule: it starts one point above it and is 16 points high, so y = 50
    // gives 51 to 67. The word in the last check lies inside that band and suppresses it.
    rule.rules = {{100, 50, 140, 50}};
    auto on_rule = detect({}, rule, {}, {});
    ASSERT_EQ(on_rule.size(), 1u);
    EXPECT_EQ(on_rule[0].rect, (Box{100, 51, 140, 67}));
    EXPECT_TRUE(detect({word("Signed", 105, 52, 135, 62)}, rule, {}, {}).empty());

    // The height follows the word: 1.4 times its height, taken as at least 10, and capped at 22. A
    // word 8 high gives 1.4 x 10 = 14; one 20 high would give 28 and is cut to 22.
    auto low = detect({word("__________", 100, 200, 150, 208)}, {}, {}, {});
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].rect, (Box{100, 200, 150, 214}));
    auto tall = detect({word("__________", 100, 200, 150, 220)}, {}, {}, {});
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_EQ(tall[0].rect, (Box{100, 200, 150, 222}));
    // Two underscores are a label word, not a blank.
    EXPECT_TRUE(detect({word("__", 100, 200, 150, 208)}, {}, {}, {}).empty());
}

TEST(DetectCandidates, AdmissionDropsOverlaps) {
    Shapes s;
    // The bands are 51 to 67, 56 to 72 and 51 to 67. The first two share 50 points across and 11
    // up, so the later one is refused; the third stands clear.
    s.rules = {{100, 50, 200, 50}, {150, 55, 250, 55}, {300, 50, 400, 50}};
    // An inverted widget rectangle reaching only one point into the third
    // rule's band: no overlap.
    const std::vector<Box> widgets = {{390, 40, 301, 52}};
    // This widget shares exactly one point each way with the third band (399 to 400 and 66 to 67).
    // An overlap needs more than one, so the field stays.
    auto c = detect({}, s, {{399, 66, 500, 80}}, {});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].rect[0], 100);
    EXPECT_EQ(c[1].rect[0], 300);
    // Ten points by two inside the third band is a real overlap, so that field goes and the first
    // rule's is left. Widgets block proposals but are not returned themselves.
    EXPECT_EQ(detect({}, s, {{350, 60, 360, 62}}, {}).size(), 1u);
    EXPECT_EQ(detect({}, s, widgets, {}).size(), 2u);
}

TEST(DetectCandidates, ReadingOrderAndNames) {
    Shapes rows;
    // Centres 5 points apart share a row, so the left field comes first although it sits lower.
    rows.rules = {{300, 91, 400, 91}, {100, 86, 200, 86}};  // centres 100 and 95
    auto same = detect({}, rows, {}, {});
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].rect[0], 100);
    EXPECT_EQ(same[0].name, "Text1");
    EXPECT_EQ(same[1].name, "Text2");
    // Nine points apart is more than the 8 a row allows, so the higher field now comes first
    // although it lies to the right.
    rows.rules = {{300, 91, 400, 91}, {100, 82, 200, 82}};  // centres 100 and 91
    auto two = detect({}, rows, {}, {});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].rect[0], 300);

    Shapes one;
    one.rules = {{100, 100, 200, 100}};
    // A labelled field tries the bare label first and then counts from 2; with "Name" and "Name2"
    // taken it gets "Name3". A field without a label starts at "Text1" instead.
    auto named = detect({word("Name", 40, 102, 90, 112)}, one, {}, {"Name", "Name2"});
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].name, "Name3");
    auto unnamed = detect({}, one, {}, {"Text1"});
    EXPECT_EQ(unnamed[0].name, "Text2");
    Shapes three;
    // Listed from top to bottom. The count fills gaps among the taken names: 1, 2 and 4 are gone,
    // so the fields get 3, 5 and 6.
    three.rules = {{100, 300, 200, 300}, {100, 200, 200, 200}, {100, 100, 200, 100}};
    auto gaps = detect({}, three, {}, {"Text1", "Text2", "Text4"});
    ASSERT_EQ(gaps.size(), 3u);
    EXPECT_EQ(gaps[0].name, "Text3");
    EXPECT_EQ(gaps[1].name, "Text5");
    EXPECT_EQ(gaps[2].name, "Text6");

    // Names kept from page to page give what a fresh search against every
    // name taken so far gives, gaps and labelled names included.
    TakenNames kept;
    // With "Text2" and "Name" taken, the pages give Text1, Text3, Text4; then Name2, Text5, Text6;
    // then Text7 to Text9; then Name3, Text10, Text11.
    kept.names = {"Text2", "Name"};
    std::vector<std::string> all = {"Text2", "Name"};
    const Shapes labelled = [] {
        Shapes s;
        s.rules = {{100, 300, 200, 300}, {100, 200, 200, 200}, {100, 100, 200, 100}};
        return s;
    }();
    const std::vector<Word> label_words = {word("Name", 40, 302, 90, 312)};
    for (int page = 0; page < 4; ++page) {
        const auto& words = page % 2 ? label_words : std::vector<Word>{};
        // The first call sees the full list of names rebuilt by this test; the second sees what
        // earlier calls left in `kept`. A name missed or skipped in `kept` would shift the numbers
        // on a later page, hence four pages rather than one.
        const auto fresh = detect(words, labelled, {}, all);
        const auto carried = detect(words, labelled, {}, kept);
        ASSERT_EQ(fresh.size(), carried.size()) << page;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_EQ(carried[i].name, fresh[i].name) << page << " " << i;
            all.push_back(fresh[i].name);
        }
    }
    EXPECT_EQ(all.back(), "Text11");
}

TEST(DetectLabels, LeftRightAndAbove) {
    const Box field{300, 100, 400, 116};
    // The distance runs from the word's right edge to the field's left edge at 300: 249 points is
    // near enough, 251 is not.
    EXPECT_EQ(label_for({word("Far", 0, 102, 51, 112)}, field, false), "Far");
    EXPECT_EQ(label_for({word("Too", 0, 102, 49, 112)}, field, false), "");
    // Only words within 250 points are looked at, however close to each other.
    EXPECT_EQ(label_for({word("Full", 20, 102, 50.5, 112), word("Far", 40, 102, 51, 112),
                         word("Out", 10, 102, 19, 112)},
                        field, false),
              "Full Far");
    // "B" ends 249 points from the field and is the one word within reach; "A" ends 280 away and
    // "__" 265.
    EXPECT_EQ(label_for({word("A", 10, 102, 20, 112), word("__", 25, 102, 35, 112),
                         word("B", 40, 102, 51, 112)},
                        field, false),
              "B");
    EXPECT_EQ(label_for({word("Gap", 0, 102, 20, 112), word("Near", 60, 102, 290, 112)}, field,
                        false),
              "Near");
    // A check box takes its label from the right. A gap of 24 points (110 to 134) is accepted and
    // one of 25 is not; the same word passed through `detect` then leaves the default name.
    const Box box{100, 100, 110, 110};
    EXPECT_EQ(label_for({word("Yes", 134, 101, 150, 109)}, box, true), "Yes");
    EXPECT_EQ(label_for({word("No", 135, 101, 150, 109)}, box, true), "");
    Shapes s;
    s.boxes = {box};
    auto c = detect({word("No", 135, 101, 150, 109)}, s, {}, {});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].name, "Check Box1");
    // With nothing beside the field, a word above it serves: this one starts 10 points over the
    // top edge at 116. Of two such words the nearer wins, so "Lower", 6 points up, beats "Upper",
    // 20 points up, although it is listed second.
    EXPECT_EQ(label_for({word("Caption", 310, 126, 350, 134)}, field, false), "Caption");
    EXPECT_EQ(label_for({word("Upper", 310, 136, 350, 144), word("Lower", 310, 122, 350, 130)},
                        field, false),
              "Lower");
}

TEST(DetectLabels, Cleaning) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The numero sign is a symbol and turns into a space, while the one-half sign counts as a
    // number and stays. Bytes that are not valid UTF-8 vanish like other dropped characters, and
    // text with nothing to keep becomes empty.
    const Case cases[] = {
        {"First name:", "First name"},
        {"Date (mm/dd/yyyy)", "Date mm/dd/yyyy"},
        {"  a--b  ", "a--b"},
        {"Straße №5 ½", "Straße 5 ½"},
        {"\xff\xfeok", "ok"},
        {"", ""},
        {"::", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
    const std::string sixty(60, 'x');
    EXPECT_EQ(clean(sixty), std::string(40, 'x'));
    // Cutting this to 40 characters leaves a space at the end, which must be trimmed after the
    // cut; trimming beforehand alone would let it through.
    EXPECT_EQ(clean(std::string(39, 'x') + " y"), std::string(39, 'x'));
    // The limit counts characters, not bytes: 40 letters of two bytes each make 80. A cut by bytes
    // could also split a letter.
    std::string wide;
    for (int i = 0; i < 45; ++i) wide += "é";
    EXPECT_EQ(clean(wide).size(), 80u);
}

// The candidate stage written as plain scans, to check the indexed one.
std::vector<Box> plain_admitted(const std::vector<Box>& widgets, const std::vector<Box>& proposed) {
    // Widgets block from the start but stay out of the result. A refused box is not added, so it
    // blocks nothing: if A overlaps B and B overlaps C but A misses C, then A and C both get in.
    // The order of `proposed` therefore decides the outcome.
    std::vector<Box> admitted = widgets;
    std::vector<Box> out;
    for (const Box& p : proposed) {
        bool hit = false;
        for (const Box& a : admitted) hit = hit || overlaps(p, a);
        if (hit) continue;
        admitted.push_back(p);
        out.push_back(p);
    }
    return out;
}

std::vector<Comb> plain_combs(const std::vector<Box>& boxes) {
    std::vector<Box> cells;
    for (const Box& b : boxes) {
        const double w = b[2] - b[0], h = b[3] - b[1];
        // Written as a negated conjunction so that a NaN side, for which each comparison is false,
        // rejects the box.
        if (!(w >= 5 && w <= 30 && h >= 8 && h <= 40 && w <= 1.2 * h)) continue;
        // Copies are matched by their bytes, so cells differing only in the sign of a zero stay
        // distinct.
        bool dup = false;
        for (const Box& c : cells)
            dup = dup || std::memcmp(c.data(), b.data(), sizeof(Box)) == 0;
        if (!dup) cells.push_back(b);
    }
    // Whether `d` carries on the row after `c`. Each cell is measured against its neighbour and
    // not against the first, so small differences may add up along a row: widths 12, 12.4 and 12.8
    // still chain.
    auto cont = [](const Box& d, const Box& c) {
        return std::abs(d[0] - c[2]) <= 1 && std::abs(d[1] - c[1]) <= 0.5 &&
               std::abs(d[3] - c[3]) <= 0.5 && std::abs((d[2] - d[0]) - (c[2] - c[0])) <= 0.5;
    };
    std::vector<Comb> out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // A row starts at a cell that continues no other. Comparing a cell with itself does no
        // harm: its left and right edges are at least 5 points apart, far past the tolerance of 1.
        bool start = true;
        for (const Box& c : cells) start = start && !cont(cells[i], c);
        if (!start) continue;
        std::size_t cur = i, count = 1;
        // Each step moves at least 4 points right (a width of 5 or more, less a gap of 1), so the
        // walk cannot circle back. If several cells could come next, the one listed first is
        // taken, and the indexed search has to settle ties the same way.
        while (count < cells.size()) {
            std::size_t found = cells.size();
            for (std::size_t j = 0; j < cells.size() && found == cells.size(); ++j)
                if (cont(cells[j], cells[cur])) found = j;
            if (found == cells.size()) break;
            ++count;
            cur = found;
        }
        // The left, bottom and top come from the first cell and only the right edge from the last,
        // so uneven cells in between do not show in the rectangle. A single cell is no comb.
        if (count >= 2) out.push_back({{cells[i][0], cells[i][1], cells[cur][2], cells[i][3]}, count});
    }
    return out;
}

TEST(DetectCandidates, IndexAnswersAsAPlainScan) {
    std::mt19937 rng(7);
    // The seed is fixed, so a run repeats with the same standard library, and the round printed on
    // failure identifies the case. Jitter of up to 0.6 lies just past the half point tolerance, so
    // that some rows break and others hold.
    std::uniform_real_distribution<double> pos(0, 300), size(0, 45), jitter(-0.6, 0.6);
    for (int round = 0; round < 60; ++round) {
        Shapes s;
        const int n = 5 + round;
        for (int i = 0; i < n; ++i) {
            const double x = pos(rng), y = pos(rng);
            s.boxes.push_back({x, y, x + size(rng), y + size(rng)});
        }
        // Rows of cells, some broken by jitter, some drawn twice.
        for (int r = 0; r < 3; ++r) {
            const double x = pos(rng), y = pos(rng), w = 8 + r * 4;
            for (int k = 0; k < 6; ++k) {
                // The left edge strays at most 0.6 from the previous right edge, inside the
                // tolerance of 1. What breaks a row is the bottom edge or the width, either of
                // which can differ by up to 1.2 between neighbours.
                s.boxes.push_back({x + k * w + jitter(rng), y + jitter(rng), x + (k + 1) * w, y + 14});
                if (k == 2) s.boxes.push_back(s.boxes.back());
            }
        }
        for (int i = 0; i < n / 2; ++i) {
            const double x = pos(rng), y = pos(rng);
            s.rules.push_back({x, y, x + 20 + size(rng) * 3, y});
        }
        std::vector<Box> widgets;
        for (int i = 0; i < 4; ++i) {
            const double x = pos(rng), y = pos(rng);
            widgets.push_back({x, y, x + size(rng), y + size(rng)});
        }
        // Reaches across no finite number of index buckets, so an index that visited them one by
        // one would not finish. It lies above all the shapes made here and so blocks none of them.
        widgets.push_back({-std::numeric_limits<double>::infinity(), 400, 1e300, 401.5});

        auto fast = combs(s.boxes);
        auto slow = plain_combs(s.boxes);
        ASSERT_EQ(fast.size(), slow.size()) << round;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].rect, slow[i].rect) << round;
            EXPECT_EQ(fast[i].cells, slow[i].cells) << round;
        }

        // The proposals in the stage's order, before admission.
        std::vector<Box> proposed;
        // Combs come first, then check boxes, boxed text and rules. Admission favours the earlier
        // proposal, so another order would give other fields. The combs are the plain ones, to
        // keep the expectation independent of the code under test.
        for (const Comb& c : slow) proposed.push_back(c.rect);
        for (const Box& b : s.boxes) {
            const double w = b[2] - b[0], h = b[3] - b[1];
            if (w >= 5 && w <= 20 && h >= 5 && h <= 20 && std::abs(w / h - 1) < 0.25)
                proposed.push_back(b);
        }
        for (const Box& b : s.boxes) {
            const double w = b[2] - b[0], h = b[3] - b[1];
            if (w >= 40 && h >= 12 && h <= 60) proposed.push_back({b[0] + 1, b[1] + 1, b[2] - 1, b[3] - 1});
        }
        for (const Rule& r : s.rules)
            if (r[2] - r[0] >= 40) proposed.push_back({r[0], r[1] + 1, r[2], r[1] + 17});
        auto expected = plain_admitted(widgets, proposed);
        auto got = detect({}, s, widgets, {});
        ASSERT_EQ(got.size(), expected.size()) << round;
        std::vector<Box> got_rects;
        // `detect` answers in reading order and the plain scan in admission order, so both are
        // sorted by coordinates and compared as collections. The sort needs rectangles free of
        // NaN, which holds for these shapes.
        for (const Candidate& c : got) got_rects.push_back(c.rect);
        std::vector<Box> sorted_expected = expected;
        auto by = [](const Box& a, const Box& b) { return a < b; };
        std::sort(got_rects.begin(), got_rects.end(), by);
        std::sort(sorted_expected.begin(), sorted_expected.end(), by);
        EXPECT_EQ(got_rects, sorted_expected) << round;
    }
}

// The whole stage written plainly: admission by scanning every admitted
// rectangle and every label, reading order by stable comparison sorts,
// labels by the plain search, names counted up from 2.
std::vector<Candidate> plain_detect(const std::vector<Word>& words, const Shapes& s, const std::vector<Box>& widgets) {
    // A blank to fill in: three or more characters, all underscores. Shorter runs and empty text
    // count as label words.
    auto run = [](const Word& w) {
        return w.text.size() >= 3 && w.text.find_first_not_of('_') == std::string::npos;
    };
    // Blanks are left out here, so they neither suppress a field as printed text nor end up in a
    // name.
    std::vector<Word> labels;
    for (const Word& w : words)
        if (!run(w)) labels.push_back(w);
    auto near_label = [&](const Box& r) {
        for (const Word& w : labels)
            if (overlaps(r, w.rect)) return true;
        return false;
    };
    // `name_rect` is what the label is searched from. It differs from `rect` for boxed text alone,
    // where the field is drawn in by a point but distances are taken from the outer box.
    struct Found {
        CandidateKind kind;
        Box rect, name_rect;
        bool check;
    };
    std::vector<Box> admitted = widgets;
    std::vector<Found> found;
    // First come, first served: a candidate is dropped if it overlaps a widget or anything
    // admitted earlier, so the order of the loops below is part of the result.
    auto admit = [&](CandidateKind kind, const Box& rect, const Box& name_rect, bool check) {
        for (const Box& a : admitted)
            if (overlaps(rect, a)) return;
        admitted.push_back(rect);
        found.push_back({kind, rect, name_rect, check});
    };
    for (const Word& w : words) {
        if (!run(w)) continue;
        // The 12 takes effect only for a NaN height: otherwise 1.4 x 10 already gives 14.
        // `std::max` returns its first argument when the comparison is false, so NaN survives the
        // inner call and the outer one yields 12. Swapping the arguments would change that.
        const double h = std::min(22.0, std::max(12.0, 1.4 * std::max(w.rect[3] - w.rect[1], 10.0)));
        const Box r{w.rect[0], w.rect[1], w.rect[2], w.rect[1] + h};
        admit(CandidateKind::Text, r, r, false);
    }
    // A comb with printed text in it is dropped without being admitted, so its cells stay free to
    // be proposed as check boxes in the next loop, which has no such test.
    for (const Comb& c : plain_combs(s.boxes))
        if (!near_label(c.rect)) admit(CandidateKind::comb(c.cells), c.rect, c.rect, false);
    for (const Box& b : s.boxes) {
        const double w = b[2] - b[0], h = b[3] - b[1];
        if (w >= 5 && w <= 20 && h >= 5 && h <= 20 && std::abs(w / h - 1) < 0.25)
            admit(CandidateKind::CheckBox, b, b, true);
    }
    for (const Box& b : s.boxes) {
        const double w = b[2] - b[0], h = b[3] - b[1];
        // Tested for text with the outer box but admitted with the inner one.
        if (w >= 40 && h >= 12 && h <= 60 && !near_label(b))
            admit(CandidateKind::Text, {b[0] + 1, b[1] + 1, b[2] - 1, b[3] - 1}, b, false);
    }
    for (const Rule& r : s.rules) {
        if (!(r[2] - r[0] >= 40)) continue;
        const Box rect{r[0], r[1] + 1, r[2], r[1] + 17};
        if (!near_label(rect)) admit(CandidateKind::Text, rect, rect, false);
    }
    // Turns a double into an integer whose order covers all values. Negative numbers have their
    // other bits flipped, so larger magnitudes sort lower: -0.0 becomes -1 and 0.0 becomes 0.
    // Comparing the doubles with `<` would give the sort an inconsistent order once a NaN is
    // present.
    auto total = [](double v) {
        std::int64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
    };
    auto centre = [](const Box& r) { return (r[1] + r[3]) / 2; };
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Highest centre first. Stability matters: equal centres keep their admission order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total(centre(found[a].rect)) > total(centre(found[b].rect));
    });
    std::vector<int> row(found.size());
    // Starting at infinity makes the first finite centre open row 1. A NaN centre fails the
    // comparison below and joins the current row without moving the reference.
    double reference = std::numeric_limits<double>::infinity();
    int rows = 0;
    for (std::size_t i : order) {
        // Measured from the centre that opened the row, not from the previous one: of 100, 95 and
        // 91, the second joins the first, but the third is 9 below 100 and opens a new row.
        if (reference - centre(found[i].rect) > 8) {
            ++rows;
            reference = centre(found[i].rect);
        }
        row[i] = rows;
    }
    // Left to right within a row. Candidates with the same left edge keep the order of the first
    // sort, so the higher one still comes first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (row[a] != row[b]) return row[a] < row[b];
        return total(found[a].rect[0]) < total(found[b].rect[0]);
    });
    std::vector<std::string> taken;
    auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
    std::vector<Candidate> out;
    for (std::size_t i : order) {
        const Found& f = found[i];
        const std::string label = label_for(labels, f.name_rect, f.check);
        const std::string base = !label.empty() ? label : f.kind.tag == CandidateKind::CheckBox ? "Check Box" : "Text";
        // With a label the bare text is tried first, without one the base plus "1"; both then
        // count from 2. Two fields labelled "Name" become "Name" and "Name2".
        std::string name = label.empty() ? base + "1" : label;
        for (int counter = 2; is_taken(name); ++counter) name = base + std::to_string(counter);
        taken.push_back(name);
        out.push_back({f.kind, name, f.rect});
    }
    return out;
}

TEST(DetectCandidates, OrderAndNamesAnswerAsAPlainStage) {
    // Shapes on a coarse lattice, so that many candidates share a centre or
    // a left edge and the order of equal ones shows; a few labels repeat so
    // that names are counted; some sides are NaN or infinite.
    std::mt19937 rng(23);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::uniform_int_distribution<int> lattice(0, 60), pick(0, 9);
    const std::vector<std::string> texts = {"Name", "Date", "Name", "A", "___", "_____", "Sign:", "", "No.", "Zip"};
    for (int round = 0; round < 80; ++round) {
        const double step = round % 2 ? 4.0 : 12.5;
        auto at = [&] { return lattice(rng) * step; };
        std::vector<Word> words;
        Shapes s;
        std::vector<Box> widgets;
        const int n = 10 + round * 3;
        for (int i = 0; i < n; ++i) {
            const double x = at(), y = at();
            words.push_back(word(texts[pick(rng)], x, y, x + 8 + pick(rng) * 6, y + 9));
            const int k = pick(rng);
            // The word above starts at this shape's own corner, so as a label it suppresses a text
            // box or a rule here, while a 12 x 12 box is still proposed as a check box.
            if (k < 3) s.boxes.push_back({x, y, x + 12, y + 12});
            else if (k < 5) s.boxes.push_back({x, y, x + 60 + 10 * k, y + 16});
            else if (k < 7) s.boxes.push_back({x, y, x + 12, y + 14});
            else s.rules.push_back({x, y, x + 40 + 20 * k, y});
        }
        // Rows of cells, their copies, and negative zero beside zero.
        for (int r = 0; r < 2; ++r) {
            const double x = at(), y = at();
            for (int k = 0; k < 5; ++k) s.boxes.push_back({x + 12 * k, y, x + 12 * (k + 1), y + 14});
            s.boxes.push_back(s.boxes.back());
        }
        // Runs too thin to overlap anything, on one left edge and centre:
        // only the order of equal keys tells them apart.
        for (int k = 0; k < 3 + round % 4; ++k) {
            // The finite widths reach 0.7 at most, below the one point an overlap has to exceed.
            const double x = at(), y = at();
            words.push_back(word("___", x, y, x + 0.1 * (k + 1), y + 9));
            words.push_back(word("___", x, y, x + 0.1 * (k + 2), y + 9));
            words.push_back(word("____", x, y, nan, y + 9));
        }
        s.rules.push_back({-0.0, 50, 100, 50});
        s.rules.push_back({0.0, 450, 100, 450});
        s.boxes.push_back({-0.0, 300, 12, 312});
        if (round % 5 == 0) {
            s.boxes.push_back({nan, 10, 20, 22});
            s.rules.push_back({0, nan, 90, nan});
            s.boxes.push_back({0, 600, inf, 640});
            words.push_back(word("Wide", -inf, 200, inf, 210));
            words.push_back(word("Lost", nan, 100, 40, 110));
            widgets.push_back({-inf, 700, 1e300, 701.5});
        }
        // The corners are drawn independently, so the rectangle may come out inverted.
        if (round % 7 == 0) widgets.push_back({at(), at(), at() + 80, at() + 30});
        const auto want = plain_detect(words, s, widgets);
        const auto got = detect(words, s, widgets, {});
        ASSERT_EQ(got.size(), want.size()) << round;
        // Here the position in the list counts as well, unlike in the test against the plain scan
        // above.
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, want[i].kind) << round << " " << i;
            EXPECT_EQ(got[i].name, want[i].name) << round << " " << i;
            // Compared by bytes because NaN is unequal to itself and -0.0 equals 0.0; `==` would
            // fail on a correct NaN and miss a lost sign.
            EXPECT_EQ(std::memcmp(got[i].rect.data(), want[i].rect.data(), sizeof(Box)), 0) << round << " " << i;
        }
    }
}

TEST(DetectLabels, NameSetAnswersAsAStandardSet) {
    // Names that repeat, differ in one byte or only in length, the empty
    // name and bytes past ASCII, through growth and after a reserve.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> len(0, 20), byte(0, 3);
    // The length is given because the last letter is a zero byte, at which a plain C string would
    // end.
    const std::string letters("aA\xc3\0", 4);
    for (int round = 0; round < 4; ++round) {
        NameSet set;
        std::set<std::string> plain;
        if (round % 2) set.reserve(300);
        for (int i = 0; i < 3000; ++i) {
            std::string name;
            for (int k = len(rng); k > 0; --k) name += letters[static_cast<std::size_t>(byte(rng))];
            // Every third step only asks, so a lookup that added the name would show in later
            // answers and in the size.
            if (i % 3 == 0) {
                ASSERT_EQ(set.contains(name), plain.count(name) == 1) << i;
            } else {
                ASSERT_EQ(set.insert(name), plain.insert(name).second) << i;
            }
        }
        EXPECT_EQ(set.size(), plain.size());
        for (const std::string& n : plain) EXPECT_TRUE(set.contains(n));
    }
    // The repeated name counts once, and "Text" must not match as the beginning of "Text2". The
    // last check looks up a name in a set that has never held any.
    const NameSet listed = {"Text2", "Name", "Text2"};
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed.contains("Name"));
    EXPECT_FALSE(listed.contains("Text"));
    EXPECT_FALSE(NameSet().contains(""));
}

TEST(DetectLabels, CleaningKeepsAsciiByTheCharacterProperties) {
    // Every ASCII character alone, and between two letters, against what
    // the character properties say.
    for (int c = 0; c < 128; ++c) {
        const auto type = u_charType(c);
        const bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                          type == U_LETTER_NUMBER || type == U_OTHER_NUMBER || c == '-' || c == '/';
        // Built with an explicit length, so that character 0 is really tested instead of giving an
        // empty string.
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(clean(one), keep ? one : "") << c;
        // Between letters a dropped character has to leave one space; alone, that space is trimmed
        // away to nothing.
        EXPECT_EQ(clean("a" + one + "b"), keep ? "a" + one + "b" : "a b") << c;
    }
}

TEST(DetectLabels, NamesInDetectionMatchThePlainLabelSearch) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(0, 600), len(2, 60), h(6, 14);
    for (int round = 0; round < 40; ++round) {
        std::vector<Word> words;
        for (int i = 0; i < 80; ++i) {
            const double x = pos(rng), y = pos(rng);
            words.push_back(word("w" + std::to_string(round) + "x" + std::to_string(i), x, y, x + len(rng), y + h(rng)));
        }
        // A word spanning far more than the page and one with a NaN edge: an index of words must
        // answer for both as the direct search does.
        words.push_back(word("wide", -1e6, 300, 1e6, 310));
        words.push_back(word("nan", std::nan(""), 200, 50, 210));
        Shapes s;
        for (int i = 0; i < 30; ++i) {
            const double x = pos(rng), y = pos(rng);
            s.rules.push_back({x, y, x + 40 + len(rng), y});
            s.boxes.push_back({x, y, x + 12, y + 12});
        }
        for (const Candidate& c : detect(words, s, {}, {})) {
            // Searching from `c.rect` is valid because these shapes yield only check boxes and
            // rule fields, whose label is sought from the field itself; boxed text would need its
            // outer box.
            const std::string label = label_for(words, c.rect, c.kind.tag == CandidateKind::CheckBox);
            const std::string base = !label.empty() ? label
                                     : c.kind.tag == CandidateKind::CheckBox ? "Check Box" : "Text";
            // Several fields can share a label, so the exact counter is not predicted: the name
            // must begin with the label or the default, with nothing but digits after it.
            ASSERT_EQ(c.name.rfind(base, 0), 0u) << c.name << " / " << label;
            const std::string rest = c.name.substr(base.size());
            EXPECT_TRUE(rest.find_first_not_of("0123456789") == std::string::npos) << c.name << " / " << label;
        }
    }
}

TEST(DetectCandidates, TwoHundredThousandSquaresStayBounded) {
    Shapes s;
    s.boxes.reserve(200'000);
    // 400 rows of 500 touching cells. All of them also pass as check boxes and are refused by the
    // combs already admitted. Comparing every pair would take some 40 billion steps, so this
    // finishes in reasonable time only if lookups stay local. Rows lie 14 points apart, more than
    // the 8 of a reading row, so the names run from the top row down.
    for (int i = 0; i < 200'000; ++i) {
        const double x = (i % 500) * 12.0, y = (i / 500) * 14.0;
        s.boxes.push_back({x, y, x + 12, y + 14});
    }
    auto c = detect({}, s, {}, {});
    ASSERT_EQ(c.size(), 400u);  // one comb per row of 500 cells
    EXPECT_EQ(c[0].kind, CandidateKind::comb(500));
    EXPECT_EQ(c[0].name, "Text1");
    EXPECT_EQ(c[399].name, "Text400");
}

TEST(DetectCandidates, HostileWordsAndShapes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Word> words = {word("___", nan, nan, nan, nan), word("Label", nan, 0, 10, nan),
                               word("____", -inf, 0, inf, 10), word("x", 1e308, 1e308, -1e308, 0)};
    Shapes s;
    // An ordinary square sits among the broken boxes, so normal work goes on beside NaN, infinite
    // and enormous sides.
    s.boxes = {{nan, 0, 10, 10}, {0, 0, inf, inf}, {-1e308, -1e308, 1e308, 1e308}, {5, 5, 15, 15}};
    s.rules = {{0, nan, 100, nan}, {-inf, 0, inf, 0}};
    // How many fields come back is left open. The call has to return, and whatever it proposes
    // must carry a name.
    auto c = detect(words, s, {{nan, nan, nan, nan}}, {});
    for (const Candidate& k : c) EXPECT_FALSE(k.name.empty());
}

}  // namespace
}  // namespace dovel_forms::detect
