// The sheet layout: one page a sheet, N-up, booklets and posters, with the
// layouts' refusals and the cap on the number of sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "print/sheets.h"

namespace dovel_print::sheets {
namespace {

using namespace settings;

// A4 in points, with the fractions kept so that rounding to whole points would show up.
constexpr double kA4W = 595.28, kA4H = 841.89;
// Tight enough to pin exact positions, since the expected values come from the same arithmetic
// apart from the order of operations.
constexpr double kTol = 1e-9;

// Settings not named here, such as the orientation and the area, keep their defaults; tests that
// need others set them afterwards.
Settings on_paper(double w, double h, Layout layout, std::vector<std::size_t> pages) {
    Settings s;
    s.paper_width = w;
    s.paper_height = h;
    s.layout = std::move(layout);
    s.pages = std::move(pages);
    return s;
}

// Gives a fixed text for a success, so a missing refusal shows up as a failed comparison and
// error() is not called on a plan.
std::string error_of(const std::expected<std::vector<Sheet>, PrintError>& r) {
    return r ? std::string("(a plan)") : r.error().message();
}

// The entries are a b c d e f: b and c are zero for an upright page, and e and f are its offset on
// the sheet.
void expect_matrix(const PlacedPage& p, std::array<double, 6> want) {
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.matrix[i], want[i], kTol) << "matrix entry " << i;
}

void expect_rect(const Rect& r, Rect want) {
    EXPECT_NEAR(r.x0, want.x0, kTol);
    EXPECT_NEAR(r.y0, want.y0, kTol);
    EXPECT_NEAR(r.x1, want.x1, kTol);
    EXPECT_NEAR(r.y1, want.y1, kTol);
}

// The custom percentage has an effect in Custom mode only.
Layout scale(SizeMode mode, double custom = 100) { return Layout{Layout::Scale{mode, custom}}; }

TEST(SheetLayout, CommonRefusals) {
    const std::vector<Size> letter(3, Size{612, 792});
    struct Case {
        const char* name;
        Settings settings;
        const char* error;
    };
    // Two selected pages are refused whatever the rectangle, since an area belongs to one page.
    Settings area_two = on_paper(kA4W, kA4H, scale(SizeMode::Fit), {0, 1});
    area_two.area = Rect{0, 0, 100, 100};
    Settings area_thin = on_paper(kA4W, kA4H, scale(SizeMode::Fit), {0});
    // Half a point wide, under the minimum of one point, although it is high enough.
    area_thin.area = Rect{10, 10, 10.5, 100};
    // The layout kind is checked before the rectangle, so this gets the message about scales
    // although its area is valid.
    Settings area_nup = on_paper(kA4W, kA4H, Layout::multiple(4), {0});
    area_nup.area = Rect{0, 0, 100, 100};
    Settings area_nan = on_paper(kA4W, kA4H, scale(SizeMode::Fit), {0});
    area_nan.area = Rect{0, NAN, 100, 100};
    Settings area_off = on_paper(kA4W, kA4H, scale(SizeMode::Fit), {0});
    // Cut to the page, x would run from 700 to 612, an extent of -88.
    area_off.area = Rect{700, 0, 800, 100};  // right of the page
    // In the first case both indices lie past the three pages and are dropped, which leaves
    // nothing to print. In the second, 70 is below the smallest paper side of 72.
    const Case cases[] = {
        {"no page left", on_paper(kA4W, kA4H, scale(SizeMode::Fit), {3, 7}), "there are no pages to print"},
        {"small paper", on_paper(70, 800, scale(SizeMode::Fit), {0}), "invalid paper size"},
        {"infinite paper", on_paper(INFINITY, 800, scale(SizeMode::Fit), {0}), "invalid paper size"},
        {"NaN paper", on_paper(NAN, 800, scale(SizeMode::Fit), {0}), "invalid paper size"},
        {"an area on two pages", area_two, "the selected area is empty or not on one page"},
        {"an area half a point wide", area_thin, "the selected area is empty or not on one page"},
        {"an area with NaN", area_nan, "the selected area is empty or not on one page"},
        {"an area off the page", area_off, "the selected area is empty or not on one page"},
        {"an area with N-up", area_nup, "an area prints with Fit, Actual size, Shrink or a custom scale"},
        {"custom 0", on_paper(kA4W, kA4H, scale(SizeMode::Custom, 0), {0}), "the scale must be more than 0%"},
        {"custom NaN", on_paper(kA4W, kA4H, scale(SizeMode::Custom, NAN), {0}), "the scale must be more than 0%"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(layout(letter, c.settings)), c.error) << c.name;
}

TEST(SheetLayout, OnePageASheet) {
    // A portrait, a landscape, a square and a small page; the last is the one that Fit enlarges
    // and Shrink must leave alone.
    const std::vector<Size> sizes = {{612, 792}, {800, 500}, {400, 400}, {100, 150}};
    // Fit of US Letter on A4: portrait, centred.
    auto fit = layout(sizes, on_paper(kA4W, kA4H, scale(SizeMode::Fit), {0}));
    ASSERT_TRUE(fit) << error_of(fit);
    ASSERT_EQ(fit->size(), 1u);
    // The width limits the scale: 559.28 / 612 is less than 805.89 / 792.
    const double s = std::min((kA4W - 36) / 612, (kA4H - 36) / 792);
    // A literal value next to the formula catches a mistake that the test and the layout might
    // share.
    EXPECT_NEAR(s, 0.9139, 1e-4);
    EXPECT_EQ((*fit)[0].width, kA4W);
    expect_matrix((*fit)[0].placements[0], {s, 0, 0, s, (kA4W - s * 612) / 2, (kA4H - s * 792) / 2});
    expect_rect((*fit)[0].placements[0].clip, {0, 0, 612, 792});
    EXPECT_TRUE((*fit)[0].borders.empty());
    EXPECT_TRUE((*fit)[0].marks.empty());

    // A landscape page gets a landscape sheet, a square one a portrait sheet.
    auto two = layout(sizes, on_paper(kA4W, kA4H, scale(SizeMode::Fit), {1, 2}));
    ASSERT_TRUE(two);
    // The sheet's width is now the paper's longer side.
    EXPECT_EQ((*two)[0].width, kA4H);
    EXPECT_EQ((*two)[1].width, kA4W);
    // Forced orientation.
    Settings portrait = on_paper(kA4W, kA4H, scale(SizeMode::Fit), {1});
    // The 800 x 500 page would get a landscape sheet under Auto.
    portrait.orientation = Orientation::Portrait;
    EXPECT_EQ((*layout(sizes, portrait))[0].width, kA4W);

    // Shrink never enlarges; actual is 1; custom is its percent.
    struct Case {
        SizeMode mode;
        double custom, want;
    };
    // The height decides here: 805.89 / 150 = 5.37 against 559.28 / 100 = 5.59. Both exceed 1, so
    // Shrink has to stop at 1.
    const double fit_small = std::min((kA4W - 36) / 100, (kA4H - 36) / 150);
    // The 0 given to the other modes would be refused in Custom mode, so this also shows that they
    // ignore it.
    for (const Case& c : {Case{SizeMode::Shrink, 0, 1}, Case{SizeMode::Actual, 0, 1}, Case{SizeMode::Custom, 250, 2.5},
                          Case{SizeMode::Fit, 0, fit_small}}) {
        auto r = layout(sizes, on_paper(kA4W, kA4H, scale(c.mode, c.custom), {3}));
        ASSERT_TRUE(r);
        const auto& p = (*r)[0].placements[0];
        EXPECT_NEAR(p.matrix[0], c.want, kTol) << int(c.mode);
        // Centring uses the scaled width: at 250% the offset is (595.28 - 250) / 2 = 172.64.
        EXPECT_NEAR(p.matrix[4], (kA4W - c.want * 100) / 2, kTol);
    }
}

TEST(SheetLayout, AnAreaIsClippedToThePageAndCentred) {
    const std::vector<Size> sizes = {{612, 792}};
    Settings s = on_paper(612, 792, scale(SizeMode::Actual), {0});
    // The y values are also in descending order, so the corners have to be sorted as well as
    // clipped.
    s.area = Rect{500, 700, 650, 600};  // one corner past the right edge
    auto r = layout(sizes, s);
    ASSERT_TRUE(r) << error_of(r);
    const auto& p = (*r)[0].placements[0];
    expect_rect(p.clip, {500, 600, 612, 700});
    // 112 x 100 of content, centred on a landscape sheet (it is wider than high).
    EXPECT_EQ((*r)[0].width, 792);
    // The offsets are 340 - 500 = -160 and 256 - 600 = -344, which put the area's lower-left
    // corner (500, 600) at (340, 256) on the sheet.
    expect_matrix(p, {1, 0, 0, 1, (792 - 112) / 2.0 - 500, (612 - 100) / 2.0 - 600});
}

TEST(SheetLayout, PagesPerSheetOrientationAndGrid) {
    const std::vector<Size> portrait_pages(8, Size{612, 792});
    // Two a sheet, Auto, portrait paper: a landscape sheet, side by side.
    auto two = layout(portrait_pages, on_paper(kA4W, kA4H, Layout::multiple(2), {0, 1}));
    ASSERT_TRUE(two) << error_of(two);
    ASSERT_EQ(two->size(), 1u);
    EXPECT_EQ((*two)[0].width, kA4H);
    ASSERT_EQ((*two)[0].placements.size(), 2u);
    // Unequal x offsets and equal y offsets mean two columns in one row.
    EXPECT_LT((*two)[0].placements[0].matrix[4], (*two)[0].placements[1].matrix[4]);
    EXPECT_NEAR((*two)[0].placements[0].matrix[5], (*two)[0].placements[1].matrix[5], kTol);
    // Forced portrait: one column of two.
    Settings col = on_paper(kA4W, kA4H, Layout::multiple(2), {0, 1});
    // A forced portrait sheet keeps the grid unswapped, at 1 column by 2 rows.
    col.orientation = Orientation::Portrait;
    auto one_col = layout(portrait_pages, col);
    ASSERT_TRUE(one_col);
    EXPECT_EQ((*one_col)[0].width, kA4W);
    EXPECT_NEAR((*one_col)[0].placements[0].matrix[4], (*one_col)[0].placements[1].matrix[4], kTol);
    // y grows upward, so the larger offset belongs to the upper cell: the first page is on top.
    EXPECT_GT((*one_col)[0].placements[0].matrix[5], (*one_col)[0].placements[1].matrix[5]);

    // Grid refusals.
    EXPECT_EQ(error_of(layout(portrait_pages, on_paper(kA4W, kA4H, *Layout::grid(99, 99), {0}))),
              "the page grid does not fit on the paper");
    // 17 x 17 cells exceed the 256 allowed for a grid that was not given explicitly.
    Layout seventeen = Layout::multiple(289);
    EXPECT_EQ(error_of(layout(portrait_pages, on_paper(kA4W, kA4H, seventeen, {0}))), "invalid number of pages per sheet");
    Layout huge = Layout::multiple(UINT64_MAX);  // its grid overflows
    EXPECT_EQ(error_of(layout(portrait_pages, on_paper(kA4W, kA4H, huge, {0}))), "invalid number of pages per sheet");
    // At least one page a sheet is required because the sheet count is divided by the smaller of
    // per_sheet and the cell count.
    Layout::Multiple zero;
    zero.per_sheet = 0;
    EXPECT_EQ(error_of(layout(portrait_pages, on_paper(kA4W, kA4H, Layout{zero}, {0}))),
              "invalid number of pages per sheet");
    // The paper is large enough for 100 columns of 93.7 points, so the refusal comes from the
    // limit of 99 and not from the fit.
    Layout::Multiple hundred;
    hundred.is_explicit = true;
    hundred.cols = 100;
    hundred.per_sheet = 100;
    EXPECT_EQ(error_of(layout(portrait_pages, on_paper(10000, 10000, Layout{hundred}, {0}))),
              "invalid number of pages per sheet");

    // Pages that cannot be placed.
    const std::vector<Size> bad = {{0, 792}, {NAN, 10}, {5e-324, 5e-324}};
    for (std::size_t k : {0u, 1u})
        EXPECT_EQ(error_of(layout(bad, on_paper(kA4W, kA4H, Layout::multiple(4), {k}))), "invalid page size") << k;
    // The smallest positive double passes the test for a positive size, but dividing a cell by it
    // overflows to infinity.
    EXPECT_EQ(error_of(layout(bad, on_paper(kA4W, kA4H, Layout::multiple(4), {2}))),
              "page size cannot be scaled to the grid");
}

TEST(SheetLayout, CellOrdersAndCutStack) {
    const std::vector<Size> pages(5, Size{612, 792});
    Layout four = Layout::multiple(4);
    auto plain = layout(pages, on_paper(kA4W, kA4H, four, {0, 1, 2, 3, 4}));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 2u);
    // Five pages leave one for the second sheet, and its blank cells get no entries.
    EXPECT_EQ((*plain)[1].placements.size(), 1u);
    EXPECT_EQ((*plain)[1].width, kA4W);  // also the last, part-empty sheet

    // Cell positions of each order, 2 x 2 on portrait A4.
    const double cw = (kA4W - 36 - 6) / 2, ch = (kA4H - 36 - 6) / 2;
    // Cells are 276.64 x 399.945 points, so the width limits the scale: 0.452 against 0.505.
    const double s = std::min(cw / 612, ch / 792);
    // The offset expected for a page in a given cell. Rows count down from the top, and the page
    // is centred in whatever its cell leaves free.
    auto origin = [&](int col, int row) {
        return std::pair{18 + col * (cw + 6) + (cw - 612 * s) / 2, (kA4H - 18) - row * (ch + 6) - ch + (ch - 792 * s) / 2};
    };
    struct Case {
        // The horizontal orders fill a row before moving down and the vertical ones a column
        // before moving across; the reversed ones start at the right.
        Order order;
        std::vector<std::pair<int, int>> cells;  // (column, row) of positions 0..3
    };
    const Case cases[] = {
        {Order::Horizontal, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {Order::HorizontalReversed, {{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
        {Order::Vertical, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {Order::VerticalReversed, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
    };
    for (const Case& c : cases) {
        Layout l = four;
        std::get<Layout::Multiple>(l.value).order = c.order;
        auto r = layout(pages, on_paper(kA4W, kA4H, l, {0, 1, 2, 3}));
        ASSERT_TRUE(r);
        // Placements come in position order, so entry j is compared with the j-th cell of the
        // case.
        for (std::size_t j = 0; j < 4; ++j) {
            auto [e, f] = origin(c.cells[j].first, c.cells[j].second);
            expect_matrix((*r)[0].placements[j], {s, 0, 0, s, e, f});
        }
    }

    // Cut-stack: sheet 0 shows positions 0, 2, 4, sheet 1 positions 1, 3,
    // both with the marks, columns first.
    Layout cut = four;
    std::get<Layout::Multiple>(cut.value).order = Order::CutStack;
    auto stacked = layout(pages, on_paper(kA4W, kA4H, cut, {0, 1, 2, 3, 4}));
    ASSERT_TRUE(stacked);
    ASSERT_EQ(stacked->size(), 2u);
    std::vector<std::size_t> first, second;
    for (const auto& p : (*stacked)[0].placements) first.push_back(p.page);
    for (const auto& p : (*stacked)[1].placements) second.push_back(p.page);
    // Two sheets of four cells make eight positions. Positions 5 to 7 lie past the five pages, so
    // cells stay blank on both sheets.
    EXPECT_EQ(first, (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(second, (std::vector<std::size_t>{1, 3}));
    // The cut lines run through the middle of the gaps: x = 18 + 282.64 - 3 = 297.64, half the
    // sheet's width.
    const double x = 18 + (cw + 6) - 3, y = (kA4H - 18) - (ch + 6) + 3, top = kA4H - 18;
    // The second sheet holds fewer pages and still carries the full set of marks.
    for (const Sheet& sheet : *stacked) {
        ASSERT_EQ(sheet.marks.size(), 4u);
        expect_rect(sheet.marks[0], {x, 18, x, 26});
        expect_rect(sheet.marks[1], {x, top - 8, x, top});
        expect_rect(sheet.marks[2], {18, y, 26, y});
        expect_rect(sheet.marks[3], {kA4W - 26, y, kA4W - 18, y});
    }
}

TEST(SheetLayout, TurnedPagesAndBorders) {
    // Landscape pages in portrait cells are turned a quarter counter-clockwise.
    const std::vector<Size> pages = {{792, 612}, {600, 600.5}};
    Layout l = Layout::multiple(4);
    std::get<Layout::Multiple>(l.value).border = true;
    Settings upright = on_paper(kA4W, kA4H, l, {0, 1});
    // Forced because Auto would follow the landscape first page, and landscape cells would leave
    // nothing to turn.
    upright.orientation = Orientation::Portrait;
    auto r = layout(pages, upright);
    ASSERT_TRUE(r);
    const double cw = (kA4W - 42) / 2, ch = (kA4H - 42) / 2;
    // The turned page's 612-point height runs along the cell's width, so the two sides trade
    // places in the formula.
    const double s = std::min(cw / 612, ch / 792);
    const double x0 = 18, y0 = (kA4H - 18) - ch;
    const auto& turned = (*r)[0].placements[0];
    expect_matrix(turned, {0, s, -s, 0, x0 + (cw - 612 * s) / 2 + 612 * s, y0 + (ch - 792 * s) / 2});
    // Within a point of square: not turned.
    EXPECT_EQ((*r)[0].placements[1].matrix[1], 0);
    // One border per page, in placement order.
    ASSERT_EQ((*r)[0].borders.size(), 2u);
    // The border hugs the page: 276.64 points wide like the cell but only about 358 high, with
    // about 21 points free above and below.
    expect_rect((*r)[0].borders[0], {x0 + (cw - 612 * s) / 2, y0 + (ch - 792 * s) / 2, x0 + (cw + 612 * s) / 2,
                                     y0 + (ch + 792 * s) / 2});
    // Without auto-rotation nothing turns.
    std::get<Layout::Multiple>(l.value).auto_rotate = false;
    upright.layout = l;
    auto flat = layout(pages, upright);
    ASSERT_TRUE(flat);
    // b is s for a page turned a quarter and 0 for an upright one.
    EXPECT_EQ((*flat)[0].placements[0].matrix[1], 0);
}

Layout booklet(double creep, BookletSides sides = BookletSides::Both, bool right = false) {
    return Layout{Layout::Booklet{sides, right, creep}};
}

TEST(SheetLayout, BookletsPairPagesAroundTheSpine) {
    const std::vector<Size> pages(5, Size{kA4W, kA4H});
    auto r = layout(pages, on_paper(kA4W, kA4H, booklet(5), {0, 1, 2, 3, 4}));
    ASSERT_TRUE(r) << error_of(r);
    ASSERT_EQ(r->size(), 4u);  // 2 physical sheets, both sides
    // Lists a side's pages from left to right. A blank half has no entry, so one result alone does
    // not say which half is filled.
    auto pages_of = [](const Sheet& s) {
        std::vector<std::size_t> out;
        for (const auto& p : s.placements) out.push_back(p.page);
        return out;
    };
    // Positions: P = 8; sheet 0 front (7, 0), back (1, 6); sheet 1 front (5, 2), back (3, 4).
    EXPECT_EQ(pages_of((*r)[0]), (std::vector<std::size_t>{0}));  // left blank, right position 0
    EXPECT_EQ(pages_of((*r)[1]), (std::vector<std::size_t>{1}));  // position 1, then blank
    EXPECT_EQ(pages_of((*r)[2]), (std::vector<std::size_t>{2}));
    EXPECT_EQ(pages_of((*r)[3]), (std::vector<std::size_t>{3, 4}));
    // Booklet sheets are landscape, whatever the pages or the paper's given orientation.
    for (const Sheet& s : *r) {
        EXPECT_EQ(s.width, kA4H);
        EXPECT_EQ(s.height, kA4W);
    }
    const double half = (kA4H - 36) / 2;
    EXPECT_NEAR(half, 402.945, 1e-9);
    // The height limits the scale, 0.664 against 0.677. That leaves about 3.7 points free on each
    // side of a page within its half.
    const double spine = 18 + half, sc = std::min(half / kA4W, (kA4W - 36) / kA4H);
    const double f = 18 + (kA4W - 36 - kA4H * sc) / 2;
    // Sheet 0: no creep; the right page of the front.
    expect_matrix((*r)[0].placements[0], {sc, 0, 0, sc, spine + (half - kA4W * sc) / 2, f});
    // Sheet 1 (k = 1): pages move 5 points toward the spine and are clipped at it.
    const auto& left = (*r)[3].placements[0];
    const auto& right = (*r)[3].placements[1];
    // The shift of 5 exceeds those 3.7 points, so both pages would cross the spine by about 1.3
    // points if they were not clipped.
    const double el = 18 + (half - kA4W * sc) / 2 + 5, er = spine + (half - kA4W * sc) / 2 - 5;
    expect_matrix(left, {sc, 0, 0, sc, el, f});
    expect_matrix(right, {sc, 0, 0, sc, er, f});
    EXPECT_NEAR(left.clip.x1, std::min(kA4W, (spine - el) / sc), kTol);
    EXPECT_NEAR(right.clip.x0, std::max(0.0, (spine - er) / sc), kTol);
    // Maps the clipped edges back to the sheet, which tests the actual purpose, not crossing the
    // spine, apart from the clip formula.
    EXPECT_LE(left.matrix[4] + left.clip.x1 * sc, spine + 1e-9);
    EXPECT_GE(right.matrix[4] + right.clip.x0 * sc, spine - 1e-9);

    // Right-to-left binding swaps the halves; one side only.
    auto rtl = layout(pages, on_paper(kA4W, kA4H, booklet(0, BookletSides::Front, true), {0, 1, 2, 3, 4}));
    ASSERT_TRUE(rtl);
    // With the fronts alone there is one side for each of the two physical sheets.
    ASSERT_EQ(rtl->size(), 2u);
    // The front pair is (5, 2). Position 5 is blank, and right binding moves 2 to the left half.
    EXPECT_EQ(pages_of((*rtl)[1]), (std::vector<std::size_t>{2}));
    EXPECT_NEAR((*rtl)[1].placements[0].matrix[4], 18 + (half - kA4W * sc) / 2, kTol);  // now on the left
    auto back = layout(pages, on_paper(kA4W, kA4H, booklet(0, BookletSides::Back), {0, 1, 2, 3, 4}));
    ASSERT_TRUE(back);
    // The same inner pair as on the last side of the two-sided booklet.
    EXPECT_EQ(pages_of((*back)[1]), (std::vector<std::size_t>{3, 4}));

    // One value above the range, one below, and NaN, which fails both bounds.
    for (double creep : {11.0, -1.0, double(NAN)})
        EXPECT_EQ(error_of(layout(pages, on_paper(kA4W, kA4H, booklet(creep), {0}))), "invalid booklet creep") << creep;
    // Creep times the sheets past the half page area.
    std::vector<std::size_t> many(400, 0);
    // 400 pages make 100 sheets, so the innermost would shift 99 * 10 = 990 points against a limit
    // of about 201. Repeating page 0 is allowed, so one page is enough for the test.
    EXPECT_EQ(error_of(layout(pages, on_paper(kA4W, kA4H, booklet(10), many))), "invalid booklet creep");
}

// Takes the marks last, whereas the layout's own initializer takes them first.
Layout poster(double scale, double overlap, bool marks = false) {
    return Layout{Layout::Poster{marks, scale, overlap}};
}

TEST(SheetLayout, PostersTileThePage) {
    const std::vector<Size> letter = {{612, 792}, {kA4W, kA4H}};
    auto r = layout(letter, on_paper(612, 792, poster(200, 18, true), {0}));
    ASSERT_TRUE(r) << error_of(r);
    // (1224 - 18) / 558 = 2.16 and (1584 - 18) / 738 = 2.12 both round up to 3.
    ASSERT_EQ(r->size(), 9u);  // 3 x 3 tiles of 576 x 756, steps 558 x 738
    // Row 1, column 2: cx = 1116, cy = 1584 - 738 = 846.
    const auto& tile = (*r)[5].placements[0];
    // In page units this is {558, 45, 846, 423}. The page is 612 wide, so the last column's clip
    // reaches past its right edge.
    expect_rect(tile.clip, {1116 / 2.0, (846 - 756) / 2.0, (1116 + 576) / 2.0, 846 / 2.0});
    // The offsets are -1098 and -72, so the clip's top-left corner (558, 423) lands at (18, 774),
    // where the margins meet.
    expect_matrix(tile, {2, 0, 0, 2, 18 - 1116, (792 - 18) - 846});
    // Two marks for each corner, in the order lower left, lower right, upper left, upper right.
    ASSERT_EQ((*r)[0].marks.size(), 8u);
    // Runs from 2 to 16 points left of the corner, 14 points long and clear of the tile itself.
    expect_rect((*r)[0].marks[0], {16, 18, 2, 18});
    expect_rect((*r)[0].marks[1], {18, 16, 18, 2});
    expect_rect((*r)[0].marks[2], {612 - 16, 18, 612 - 2, 18});
    expect_rect((*r)[0].marks[7], {612 - 18, 792 - 16, 612 - 18, 792 - 2});

    // At a hundred times its size an A4 page needs 104 x 112 = 11,648 tiles.
    EXPECT_EQ(error_of(layout(letter, on_paper(612, 792, poster(10000, 0), {1}))),
              "the poster would need more than 1024 sheets");
    // The scaled size overflows to infinity and the tile counts saturate. Their product must be
    // recognised as too large and not wrap to a small number.
    EXPECT_EQ(error_of(layout(letter, on_paper(612, 792, poster(1e308, 0), {1}))),
              "the poster would need more than 1024 sheets");
    for (auto [scale, overlap] : {std::pair{0.0, 0.0}, {double(NAN), 0.0}, {100.0, -1.0}, {100.0, double(INFINITY)}, {double(INFINITY), 0.0}})
        EXPECT_EQ(error_of(layout(letter, on_paper(612, 792, poster(scale, overlap), {0}))), "invalid tile scale or overlap");
    // The tile is 576 points wide and twice 288 is exactly that; the overlap must be strictly less
    // than half.
    EXPECT_EQ(error_of(layout(letter, on_paper(612, 792, poster(100, 288), {0}))), "the overlap is larger than the tile");
    // A page smaller than one tile still takes one.
    auto small = layout({{10, 10}}, on_paper(612, 792, poster(100, 0), {0}));
    ASSERT_TRUE(small);
    // 10 / 576 rounds up to one tile in each direction.
    EXPECT_EQ(small->size(), 1u);
}

// The number of sheets is counted before the plan is built, and may not
// pass the larger of 100,000 and the page count.
// Sheets share their plan's storage: a sheet kept after the plan is gone
// still holds its own entries, and every sheet reads only its own run.
TEST(SheetLayout, SheetsOutliveTheirPlanAndHoldOnlyTheirOwnEntries) {
    // Nine pages, so that the last sheet of a plain 4-up plan is part-empty.
    const std::vector<Size> letter(9, Size{612, 792});
    struct Case {
        const char* name;
        Layout layout;
        // The entries expected on the first and last sheet, and the marks expected on every sheet.
        std::size_t first_placements, last_placements, marks;
    };
    Layout cut = Layout::multiple(4);
    std::get<Layout::Multiple>(cut.value).order = Order::CutStack;
    Layout bordered = Layout::multiple(4);
    std::get<Layout::Multiple>(bordered.value).border = true;
    // Cut-stack spreads nine pages over three sheets as 0, 3, 6, then 1, 4, 7, then 2, 5, 8, three
    // on each. The booklet has 12 positions: its first side pairs blank 11 with 0, and its last
    // pairs 5 with 6.
    const Case cases[] = {
        {"one a sheet", scale(SizeMode::Fit), 1, 1, 0},
        {"4-up with borders", bordered, 4, 1, 0},
        {"4-up cut-stack", cut, 3, 3, 4},
        {"booklet", Layout{Layout::Booklet{BookletSides::Both, false, 0}}, 1, 2, 0},
        {"poster with marks", Layout{Layout::Poster{true, 200, 0}}, 1, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> pages{0, 1, 2, 3, 4, 5, 6, 7, 8};
        // Declared outside the inner block so that they outlive the plan created in it.
        Sheet first, last;
        std::size_t placed = 0;
        {
            auto plan = layout(letter, on_paper(kA4W, kA4H, c.layout, pages));
            ASSERT_TRUE(plan.has_value()) << error_of(plan);
            for (const Sheet& s : *plan) {
                placed += s.placements.size();
                EXPECT_EQ(s.marks.size(), c.marks);
                // Borders match the placements one to one, and just for the layout that asks for
                // them.
                EXPECT_EQ(s.borders.size(), c.layout == bordered ? s.placements.size() : 0u);
            }
            // Copies the sheets, and with them a share in the ownership of the plan's storage.
            first = plan->front();
            last = plan->back();
        }
        const bool poster = std::holds_alternative<Layout::Poster>(c.layout.value);
        // A poster places each page once per tile, so its total is larger than the number of
        // pages.
        if (!poster) {
            EXPECT_EQ(placed, pages.size());
        }
        ASSERT_EQ(first.placements.size(), c.first_placements);
        ASSERT_EQ(last.placements.size(), c.last_placements);
        // The kept sheets read their entries after the plan is released.
        for (const PlacedPage& p : last.placements) EXPECT_LT(p.page, letter.size());
        // Holds for the booklet too, because the blank left half of its first side has no entry.
        EXPECT_EQ(first.placements.front().page, 0u);
        EXPECT_EQ(first.marks.size(), c.marks);
        EXPECT_EQ(last.marks.size(), c.marks);
    }
}

TEST(SheetCap, APlanOverTheCapIsRefusedBeforeItIsBuilt) {
    // A one-page document leaves the cap at its minimum of 100,000; the long selections below
    // repeat that page.
    const std::vector<Size> one = {{612, 792}};
    const std::string refused = "the layout would need more than 100000 sheets";
    std::vector<std::size_t> at_cap(kMinSheetCap, 0), over(kMinSheetCap + 1, 0);
    // One page a sheet.
    EXPECT_EQ(layout(one, on_paper(612, 792, scale(SizeMode::Fit), at_cap))->size(), kMinSheetCap);
    // A single page more turns the accepted plan into a refusal, so the cap itself is still
    // allowed.
    EXPECT_EQ(error_of(layout(one, on_paper(612, 792, scale(SizeMode::Fit), over))), refused);
    // Posters: a page of 4 tiles selected 25,000 times is at the cap, once more is over.
    std::vector<std::size_t> tiles_at(kMinSheetCap / 4, 0), tiles_over(kMinSheetCap / 4 + 1, 0);
    // At 150% the page is 918 x 1188 points, and 918 / 576 and 1188 / 756 both round up to 2,
    // hence four tiles.
    auto four_tiles = layout(one, on_paper(612, 792, poster(150, 0), tiles_at));
    ASSERT_TRUE(four_tiles) << error_of(four_tiles);
    EXPECT_EQ(four_tiles->size(), kMinSheetCap);
    EXPECT_EQ(error_of(layout(one, on_paper(612, 792, poster(150, 0), tiles_over))), refused);
    // A page of exactly 1,024 tiles named 100,000 times.
    EXPECT_EQ(error_of(layout({{576 * 32, 756 * 32}}, on_paper(612, 792, poster(100, 0), at_cap))), refused);
    // Booklets count the sides produced.
    std::vector<std::size_t> sides_at(kMinSheetCap * 2, 0);
    // 200,000 pages fill 50,000 physical sheets, which is 100,000 sides.
    EXPECT_EQ(layout(one, on_paper(612, 792, booklet(0), sides_at))->size(), kMinSheetCap);
    // One more page needs another physical sheet and so adds two sides at once, 100,002 in all.
    sides_at.push_back(0);
    EXPECT_EQ(error_of(layout(one, on_paper(612, 792, booklet(0), sides_at))), refused);
    // A longer document raises the cap to its page count.
    const std::vector<Size> long_doc(kMinSheetCap + 1, Size{612, 792});
    // The selection is the one refused above for the one-page document; here the cap is 100,001.
    EXPECT_EQ(layout(long_doc, on_paper(612, 792, scale(SizeMode::Fit), over))->size(), kMinSheetCap + 1);
}

}  // namespace
}  // namespace dovel_print::sheets
