// Flowing subforms, bordered sections, packing, tables and the placing and
// splitting of blocks, on generated templates whose content has fixed sizes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/layout/common.h"
#include "xfa/layout/flow.h"
#include "xfa/layout/items.h"
#include "xfa/layout_testing.h"
#include "xfa/parse.h"

namespace xfa_flow_tests {

namespace layout = dovel_xfa::layout;
namespace items = dovel_xfa::layout::items;
namespace model = dovel_xfa::model;
using dovel_xfa::XfaError;
using items::Item;

using dovel_xfa::layout_testing::form_of;
using dovel_xfa::layout_testing::lay;

// A form on pages of `w` x `h` with one content area of the whole page.
std::string on_pages(double w, double h, const std::string& body,
                     const std::string& content_areas = "") {
    // The default area covers the whole page, so the `h` passed by a test is also the room it has
    // to fill. Tests that need several areas, or an area smaller than the page, pass their own
    // contentArea elements and the default is left out.
    const std::string areas =
        content_areas.empty()
            ? fmt::format("<contentArea x=\"0\" y=\"0\" w=\"{}\" h=\"{}\"/>", w, h)
            : content_areas;
    // `short` gets the width and `long` the height even when the width is larger: a call with 200
    // and 100 gives pages 200 wide and 100 high, and the page counts in the tests rest on that
    // height of 100.
    return fmt::format(
        "<subform name=\"form1\" layout=\"tb\"><pageSet><pageArea name=\"P\">{}<medium "
        "short=\"{}\" "
        "long=\"{}\"/></pageArea></pageSet>{}</subform>",
        areas, w, h, body);
}

// Collects the items of one kind in drawing order. The pointers point into the page's own item
// list, so the layout result must outlive them and its items must not be added to or removed in
// the meantime. The walk covers the page's top-level list and does not descend into items that
// hold other items. The last branch serves Fill.
template <class T>
std::vector<const T*> all_of(const items::Page& p) {
    std::vector<const T*> out;
    for (const auto& i : p.items) {
        if constexpr (std::is_same_v<T, items::Widget>) {
            if (const auto* w = i.widget()) out.push_back(w);
        } else if constexpr (std::is_same_v<T, items::BorderBox>) {
            if (const auto* b = i.border()) out.push_back(b);
        } else if constexpr (std::is_same_v<T, items::Line>) {
            if (const auto* l = i.line()) out.push_back(l);
        } else {
            if (const auto* f = i.fill()) out.push_back(f);
        }
    }
    return out;
}

// A layout state with one page of `w` x `h` whose content area is `area`.
layout::Layouter state(double w, double h, model::Rect area) {
    // Gives tests that drive the Layouter directly the least state it needs: one page area, one
    // use count for it in `area_uses`, and a first page opened from it. The page area has to be
    // handed over before new_page_of(0), which refers to it by index.
    layout::Layouter l;
    model::PageArea pa;
    pa.width = w, pa.height = h;
    pa.content_areas = {area};
    l.own_page_areas({pa});
    l.area_uses = {0};
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns one. A failure here is reported, and the test goes on
    // with the state as it is.
    EXPECT_TRUE(l.new_page_of(0).has_value());
    return l;
}

// Parses one subform by wrapping it in a form and returns a copy of the form's first child. The
// parsed template goes into a static list, so it stays alive until the program ends, however long
// a test holds on to the copy. A child that is not a subform fails the check and gives an empty
// Subform instead of reading through null.
model::Subform subform_of(const std::string& xml) {
    static std::vector<model::Template> kept;
    kept.push_back(form_of("<subform name=\"form1\">" + xml + "</subform>"));
    const auto* s = kept.back().root.children.at(0).as<model::Subform>();
    EXPECT_NE(s, nullptr);
    return s ? *s : model::Subform{};
}

// The span's y is its baseline, not its top. At the default size of 10 the tests count on it
// reaching from 8 above the baseline to 2 below, so text_at(100) covers 92 to 102. Its x keeps the
// default.
items::Item text_at(double baseline, double size = 10) {
    dovel_xfa::text::Span s;
    s.text = "x";
    s.size = size;
    s.y = baseline;
    return Item(s);
}

// The width is read from the subform's border. The corner radius matters: with it the border comes
// out as a single BorderBox whose rectangle can be measured, while a plain edge border can come
// out as separate lines, as the growable field test further down shows.
TEST(XfaFlow, WidthOfASubform) {
    struct Case {
        const char* name;
        std::string attrs;
        // The width on offer, set through an outer subform of that width.
        double place;
        double width;
    };
    // The limits apply in order: w is raised to minW, lowered to a maxW that is not 0, and last
    // cut to the place. So 300 with minW 400 gives 400 in a place of 500 but 200 in a place of
    // 200: the place wins over the minimum.
    const std::vector<Case> cases = {
        {"w 300, minW 400", "w=\"300\" minW=\"400\"", 500, 400},
        {"maxW 0 is ignored", "w=\"300\" maxW=\"0\"", 500, 300},
        {"maxW 250", "w=\"300\" maxW=\"250\"", 500, 250},
        {"wider than the place", "w=\"600\"", 500, 500},
        {"no w", "", 500, 500},
        {"a 200-point place", "w=\"300\" minW=\"400\"", 200, 200},
    };
    for (const auto& c : cases) {
        const std::string inner = fmt::format(
            "<subform name=\"s\" layout=\"tb\" {}><border><edge/><corner radius=\"1\"/></border><field w=\"1\" "
            "h=\"10\"/></subform>",
            c.attrs);
        // The page is 500 wide in each case, so a narrower place comes from the outer subform
        // alone.
        const auto f = lay(on_pages(
            500, 100, fmt::format("<subform layout=\"tb\" w=\"{}\">{}</subform>", c.place, inner)));
        ASSERT_TRUE(f.has_value()) << c.name;
        const auto boxes = all_of<items::BorderBox>(f->pages[0]);
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(boxes[0]->rect.w, c.width) << c.name;
    }
}

TEST(XfaFlow, FlowedSubformContinuesFixedHeightIsOneBlock) {
    const std::string fields =
        "<field name=\"a\" w=\"10\" h=\"60\"/><field name=\"b\" w=\"10\" h=\"60\"/>";
    // Flowed: b moves to the next page whole.
    auto f = lay(on_pages(200, 100, "<subform name=\"s\" layout=\"tb\">" + fields + "</subform>"));
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->pages.size(), 2u);
    EXPECT_EQ(all_of<items::Widget>(f->pages[1])[0]->rect.y, 0);
    // With h the subform is one block: drawn in a fresh area, then split,
    // the widget that crosses the bottom moving on.
    f = lay(
        on_pages(200, 100, "<subform name=\"s\" layout=\"tb\" h=\"120\">" + fields + "</subform>"));
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->pages.size(), 2u);
    // The block is drawn from 0 to 120 in an area of 100. Field b, at 60 to 120, crosses the
    // bottom, so the cut rises to 60: a stays behind and b lands at the top of the second page.
    ASSERT_EQ(all_of<items::Widget>(f->pages[1]).size(), 1u);
    EXPECT_EQ(all_of<items::Widget>(f->pages[1])[0]->rect.y, 0);
}

TEST(XfaFlow, BorderedSections) {
    const std::string border = "<border><edge/><corner radius=\"1\"/></border><margin bottomInset=\"10\"/>";
    // One page: the border runs to the content's end plus the bottom inset,
    // beneath the content.
    auto f = lay(on_pages(612, 800,
                          "<subform name=\"s\" layout=\"tb\">" + border +
                              "<field name=\"a\" w=\"10\" h=\"500\"/></subform>"));
    ASSERT_TRUE(f.has_value());
    ASSERT_NE(f->pages[0].items[0].border(), nullptr);
    // The content ends at 500 and the bottom inset of 10 brings the border to 510. With no w on
    // the section, its width is the full 612 of the page.
    EXPECT_EQ(f->pages[0].items[0].border()->rect, (model::Rect{0, 0, 612, 510}));
    EXPECT_NE(f->pages[0].items[1].widget(), nullptr);
    // Two pages: one piece on each, each under that page's content.
    f = lay(
        on_pages(612, 800,
                 "<subform name=\"s\" layout=\"tb\">" + border +
                     "<field name=\"a\" w=\"10\" h=\"500\"/><field name=\"b\" w=\"10\" h=\"500\"/>"
                     "</subform>"));
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->pages.size(), 2u);
    for (const auto& p : f->pages) {
        // After the first field 300 points are left on the page, too few for the second one of
        // 500, so the section breaks between them. Exactly two items per page also shows that no
        // piece of the border is drawn twice.
        ASSERT_EQ(p.items.size(), 2u);
        ASSERT_NE(p.items[0].border(), nullptr);
        EXPECT_EQ(p.items[0].border()->rect, (model::Rect{0, 0, 612, 510}));
    }
    // Breaking a bordered section is an ordinary case and gives no warning, unlike the overlong
    // row in the next test.
    EXPECT_TRUE(f->warnings.empty());
}

// The row is 900 high in an area of 800. A row is not split, and in a fresh area it is drawn where
// it is, past the bottom. The section then ends outside the area, and its border is left out while
// the layout as a whole still succeeds.
TEST(XfaFlow, SectionBorderDroppedWhenARowRunsPastTheArea) {
    const auto f =
        lay(on_pages(612, 800,
                     "<subform name=\"s\" layout=\"tb\"><border><edge/><corner radius=\"1\"/></border>"
                     "<subform name=\"t\" layout=\"table\"><subform name=\"r\" layout=\"row\">"
                     "<field name=\"c\" w=\"10\" h=\"900\"/></subform></subform></subform>"));
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(all_of<items::BorderBox>(f->pages[0]).empty());
    // Comparing the whole list checks that the warning comes once and that no other comes with it.
    EXPECT_EQ(f->warnings, std::vector<std::string>{std::string(layout::kBorderDropped)});
}

TEST(XfaFlow, Breaks) {
    struct Case {
        const char* name;
        std::string body;
        std::size_t pages;
    };
    const std::string field = "<field w=\"10\" h=\"10\"/>";
    // A break before a subform starts a page just when the current one has been used, so the first
    // case stays at one page. A break after has no such condition on what follows: the last
    // subform still opens a second page, which stays empty. The older break element with a before
    // attribute acts like breakBefore.
    const std::vector<Case> cases = {
        {"break before on a fresh page",
         "<subform layout=\"tb\"><breakBefore targetType=\"pageArea\"/>" + field + "</subform>", 1},
        {"break before after content",
         field + "<subform layout=\"tb\"><breakBefore targetType=\"pageArea\"/>" + field +
             "</subform>",
         2},
        {"break to a content area starts a page too",
         field + "<subform layout=\"tb\"><breakBefore targetType=\"contentArea\"/>" + field +
             "</subform>",
         2},
        {"break after on the last subform",
         "<subform layout=\"tb\"><breakAfter targetType=\"pageArea\"/>" + field + "</subform>", 2},
        {"break element before",
         field + "<subform layout=\"tb\"><break before=\"pageArea\"/>" + field + "</subform>", 2},
    };
    for (const auto& c : cases) {
        const auto f = lay(on_pages(200, 100, c.body));
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_EQ(f->pages.size(), c.pages) << c.name;
    }
}


// Nine sections in a row, each asking for a page break: a break starts a new
// page whether the section is empty or not, and an empty section still takes
// its height (its h, or its minH when it grows).
TEST(XfaFlow, BreaksOfSectionsWithAndWithoutContent) {
    struct Case {
        const char* name;
        const char* size;   // the section's height attributes
        const char* brk;    // the break element
        bool field;         // one field in each section
        std::size_t pages;
    };
    // With a break before, the first section finds a fresh page and the other eight each start
    // one: 1 + 8 = 9. With a break after, each of the nine starts a page, and the last one leaves
    // an empty page behind: 1 + 9 = 10. The height of 120 on pages of 100 must not add pages of
    // its own.
    const std::vector<Case> cases = {
        {"taller than the page, break before", "h=\"120\"", "breakBefore", false, 9},
        {"taller than the page, break before, with a field", "h=\"120\"", "breakBefore", true, 9},
        {"taller than the page, break after", "h=\"120\"", "breakAfter", false, 10},
        {"full height, break after", "h=\"100\"", "breakAfter", false, 10},
        {"full height, break after, with a field", "h=\"100\"", "breakAfter", true, 10},
        {"positioned, full height, break before", "layout=\"position\" h=\"100\"", "breakBefore",
         false, 9},
        {"growing from a full minimum height, break before", "layout=\"tb\" minH=\"100\"",
         "breakBefore", false, 9},
        {"growing from a full minimum height, break after", "layout=\"tb\" minH=\"100\"",
         "breakAfter", false, 10},
        {"growing, with a field, break before", "layout=\"tb\"", "breakBefore", true, 9},
        {"growing, with a field, break after", "layout=\"tb\"", "breakAfter", true, 10},
        {"empty and of no height, break after", "layout=\"tb\"", "breakAfter", false, 10},
        // Nothing has taken room: the page is still fresh, no blank page.
        {"empty and of no height, break before", "layout=\"tb\"", "breakBefore", false, 1},
    };
    for (const auto& c : cases) {
        std::string body;
        // Each section is as wide as the page and holds its break element first, so the cases
        // differ just in height, kind of break and whether there is a field.
        for (int i = 0; i < 9; ++i)
            body += fmt::format("<subform w=\"200\" {}><{} targetType=\"pageArea\"/>{}</subform>",
                                c.size, c.brk, c.field ? "<field w=\"10\" h=\"10\"/>" : "");
        const auto f = lay(on_pages(200, 100, body));
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_EQ(f->pages.size(), c.pages) << c.name;
    }
}

// A growing section is at least its minH: an empty one takes that room, and
// one that does not fit the room left moves to the next page whole.
TEST(XfaFlow, GrowingSectionTakesItsMinimumHeight) {
    // The name is what the loop below searches for in the widgets' paths, as other fields may
    // share the page.
    const std::string after = "<field name=\"after\" w=\"10\" h=\"10\"/>";
    struct Case {
        const char* name;
        std::string body;
        std::size_t pages;
        double after_y;  // where the field after the section lands
    };
    // In the second case the content's 20 beats the minimum of 5, so the next field lands at 20.
    // In the third, 60 + 60 would end at 120 on a page of 100, so the empty section moves on,
    // takes 0 to 60 of page two and pushes the field to 60.
    const std::vector<Case> cases = {
        {"empty section of minH 30", "<subform layout=\"tb\" minH=\"30\"/>" + after, 1, 30},
        {"content taller than minH", "<subform layout=\"tb\" minH=\"5\"><field w=\"10\" h=\"20\"/></subform>" + after, 1, 20},
        {"minH past the room left moves on", "<field w=\"10\" h=\"60\"/><subform layout=\"tb\" minH=\"60\"/>" + after, 2, 60},
    };
    for (const auto& c : cases) {
        const auto f = lay(on_pages(200, 100, c.body));
        ASSERT_TRUE(f.has_value()) << c.name;
        // The page count is asserted before the last page is read, as the loop below looks for the
        // field on that page alone.
        ASSERT_EQ(f->pages.size(), c.pages) << c.name;
        // Stays empty if the field is not on the last page, so that case fails with its own
        // message instead of comparing some default number.
        std::optional<double> y;
        for (const auto* w : all_of<items::Widget>(f->pages.back()))
            if (w->som.find("after") != std::string::npos) y = w->rect.y;
        ASSERT_TRUE(y.has_value()) << c.name;
        EXPECT_NEAR(*y, c.after_y, 1e-9) << c.name;
    }
}

TEST(XfaFlow, HiddenChildrenTakeNoRoom) {
    const auto f = lay(on_pages(200, 100,
                                "<field name=\"h\" w=\"10\" h=\"30\" presence=\"hidden\"/>"
                                "<field name=\"i\" w=\"10\" h=\"30\" presence=\"inactive\"/>"
                                "<field name=\"v\" w=\"10\" h=\"30\" presence=\"invisible\"/>"
                                "<field name=\"a\" w=\"10\" h=\"30\"/>"));
    ASSERT_TRUE(f.has_value());
    // The invisible field takes its room but shows in no view, so it makes
    // no widget.
    const auto ws = all_of<items::Widget>(f->pages[0]);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0]->som, "form1[0].a[0]");
    // The 30 comes from the invisible field alone. If the hidden or the inactive field took room
    // as well, this one would land at 60, or no longer fit on the page if both did.
    EXPECT_EQ(ws[0]->rect.y, 30);
}

// Two subforms of the template share the name Row and the data has three Row elements. Each
// subform repeats once for each element, and the six rows of 5 points fit on one page, so reading
// the first page sees them all.
TEST(XfaFlow, RepeatedRowsGetTheirSomIndices) {
    const auto f =
        lay(on_pages(200, 100,
                     "<subform name=\"Row\" layout=\"tb\"><occur max=\"-1\"/><field name=\"v\" "
                     "w=\"10\" h=\"5\"/></subform><subform name=\"Row\" layout=\"tb\"><occur "
                     "max=\"-1\"/><field name=\"w\" w=\"10\" h=\"5\"/></subform>"),
            "<form1><Row/><Row/><Row/></form1>");
    ASSERT_TRUE(f.has_value());
    // Gathered in drawing order: all rows of the first subform come before those of the second.
    // The numbers can therefore overlap, with Row[1] and Row[2] appearing in both groups and told
    // apart by the field name.
    std::vector<std::string> soms;
    for (const auto* w : all_of<items::Widget>(f->pages[0])) soms.push_back(w->som);
    // The second subform named Row starts at index 1 and sees the same rows.
    EXPECT_EQ(soms, (std::vector<std::string>{"form1[0].Row[0].v[0]", "form1[0].Row[1].v[0]",
                                              "form1[0].Row[2].v[0]", "form1[0].Row[1].w[0]",
                                              "form1[0].Row[2].w[0]", "form1[0].Row[3].w[0]"}));
}

TEST(XfaFlow, PackingLeftToRight) {
    struct Case {
        const char* name;
        std::vector<double> widths;
        std::vector<std::pair<double, double>> at;  // (x, y) of each placement
        double height;
    };
    // A field goes to the next row when it would end past the width. Three of 100 in 250: the
    // third would end at 300, so it starts again at x 0 and y 20, and the height is two rows of
    // 20. A small overrun is let through: 10 + 240.04 = 250.04 still shares the row, while 10 +
    // 250.04 does not.
    const std::vector<Case> cases = {
        {"three of 100 into 250", {100, 100, 100}, {{0, 0}, {100, 0}, {0, 20}}, 40},
        {"250.04 alone fits", {250.04}, {{0, 0}}, 20},
        {"250.04 after another starts a row", {10, 250.04}, {{0, 0}, {0, 20}}, 40},
        {"250.1 after another starts a row", {10, 250.1}, {{0, 0}, {0, 20}}, 40},
        {"240.04 after 10 fits", {10, 240.04}, {{0, 0}, {10, 0}}, 20},
    };
    for (const auto& c : cases) {
        std::string kids;
        for (double w : c.widths) kids += fmt::format("<field w=\"{}\" h=\"20\"/>", w);
        const model::Subform s = subform_of("<subform layout=\"lr-tb\">" + kids + "</subform>");
        // Packing is measured on a bare Layouter with no page opened: it works out placements
        // relative to the container and needs no content area.
        layout::Layouter l;
        const layout::Packed p = l.pack_instances(s.children, 250, layout::Ctx{}, 0, "");
        // The count is asserted first, since the loop indexes the placements by the expected list.
        ASSERT_EQ(p.placements.size(), c.at.size()) << c.name;
        for (std::size_t i = 0; i < c.at.size(); ++i) {
            EXPECT_EQ(p.placements[i].x, c.at[i].first) << c.name << " " << i;
            EXPECT_EQ(p.placements[i].y, c.at[i].second) << c.name << " " << i;
        }
        EXPECT_EQ(p.height, c.height) << c.name;
    }
    // A subform set is looked through, its children packed in its place.
    const model::Subform set = subform_of(
        "<subform layout=\"lr-tb\"><subformSet name=\"set\"><field name=\"a\" w=\"100\" h=\"10\"/>"
        "<field name=\"b\" w=\"100\" h=\"10\"/></subformSet><field name=\"c\" w=\"100\" "
        "h=\"10\"/></subform>");
    layout::Layouter l;
    const layout::Packed p = l.pack_instances(set.children, 250, layout::Ctx{}, 0, "");
    ASSERT_EQ(p.placements.size(), 3u);
    // A path has one pair for each level walked down, led by the child's index at that level.
    // Field a is reached through child 0, the set, and then child 0 within it. Field c lies
    // directly in the subform, so its path has a single pair.
    EXPECT_EQ(p.placements[0].path,
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(p.placements[1].path,
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(p.placements[2].path, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}}));
    // a and b fill 200 of the 250. c would end at 300 and so drops below their row, which is 10
    // high. It wraps just as it would if all three were direct children.
    EXPECT_EQ(p.placements[2].y, 10);
}

TEST(XfaTable, Columns) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<double> columns;
    };
    const std::string c = "<field w=\"1\" h=\"1\"/>";
    const auto row = [&](int n) {
        std::string s = "<subform layout=\"row\">";
        for (int i = 0; i < n; ++i) s += c;
        return s + "</subform>";
    };
    // Without declared widths the row with the most cells sets the number of columns, which share
    // the width: 500 / 5 = 100 each. Declared widths are taken as they are, neither stretched to
    // 500 nor added to for a row with more cells. A table without rows has one column of the full
    // width.
    const std::vector<Case> cases = {
        {"rows of 2, 5 and 3 cells",
         "<subform layout=\"table\">" + row(2) + row(5) + row(3) + "</subform>",
         {100, 100, 100, 100, 100}},
        {"declared widths",
         "<subform layout=\"table\" columnWidths=\"10 20 30\">" + row(5) + "</subform>",
         {10, 20, 30}},
        {"no row", "<subform layout=\"table\">" + c + "</subform>", {500}},
    };
    for (const auto& k : cases) {
        const model::Subform t = subform_of(k.table);
        layout::Layouter l;
        EXPECT_EQ(l.columns(t, 500), k.columns) << k.name;
    }
}

TEST(XfaTable, CellsAndRowHeights) {
    struct Case {
        const char* name;
        std::string row;
        std::vector<std::pair<double, double>> cells;  // (x, width)
        double height;
    };
    const std::vector<double> cols(5, 100);
    // A span is cut at the last column: colSpan 3 in column five still gets 100. Cells past the
    // columns go on from x 500 with their own w, here 30, or a width of 1 without one. A hidden
    // cell uses up no column and adds no height, so the next cell starts at 0. Insets add to the
    // tallest cell: 9 + 2 + 3 = 14. minH and maxH limit the measured height, and a given h
    // replaces it.
    const std::vector<Case> cases = {
        {"colSpan 2 in the first column",
         "<subform layout=\"row\"><field colSpan=\"2\" h=\"5\"/><field h=\"7\"/></subform>",
         {{0, 200}, {200, 100}},
         7},
        {"colSpan 3 in the last column, then beyond the columns",
         "<subform layout=\"row\"><field/><field/><field/><field/><field colSpan=\"3\"/><field "
         "w=\"30\"/><field/>"
         "</subform>",
         {{0, 100}, {100, 100}, {200, 100}, {300, 100}, {400, 100}, {500, 30}, {530, 1}},
         15.5},  // one line of 10-point text: 1.15 x 10 + 4
        {"hidden cells are skipped",
         "<subform layout=\"row\"><field presence=\"hidden\" h=\"50\"/><field h=\"5\"/></subform>",
         {{0, 100}},
         5},
        {"h wins", "<subform layout=\"row\" h=\"40\"><field h=\"70\"/></subform>", {{0, 100}}, 40},
        {"tallest plus insets",
         "<subform layout=\"row\"><margin topInset=\"2\" bottomInset=\"3\"/><field h=\"5\"/>"
         "<field h=\"9\"/></subform>",
         {{0, 100}, {100, 100}},
         14},
        {"minH", "<subform layout=\"row\" minH=\"30\"><field h=\"5\"/></subform>", {{0, 100}}, 30},
        {"maxH", "<subform layout=\"row\" maxH=\"4\"><field h=\"5\"/></subform>", {{0, 100}}, 4},
    };
    for (const auto& c : cases) {
        const model::Subform r = subform_of(c.row);
        layout::Layouter l;
        const layout::RowMeasure m = l.cells(r, cols, 500, layout::Ctx{}, 0);
        ASSERT_EQ(m.cells.size(), c.cells.size()) << c.name;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            EXPECT_EQ(m.cells[i].x, c.cells[i].first) << c.name << " " << i;
            EXPECT_EQ(m.cells[i].w, c.cells[i].second) << c.name << " " << i;
        }
        EXPECT_EQ(m.height, c.height) << c.name;
        // row_height must agree with the height that cells reports. If the two drifted apart, the
        // room kept for a row would differ from the room it is drawn in.
        EXPECT_EQ(l.row_height(r, cols, 500, layout::Ctx{}, 0, 0), c.height) << c.name;
    }
}

TEST(XfaTable, RowsMoveWholeAndCellsFillTheRow) {
    // A row of 50 with 30 points left in a used area moves on; in a fresh
    // area it is drawn in place, past the bottom.
    auto f = lay(
        on_pages(200, 100,
                 "<field w=\"10\" h=\"70\"/><subform layout=\"table\"><subform layout=\"row\">"
                 "<field name=\"c\" h=\"50\"/><field name=\"d\" h=\"10\"/></subform></subform>"));
    ASSERT_TRUE(f.has_value());
    // The first field ends at 70 and the row would end at 120, past the 100 of the page. Both
    // cells move together, though d with its 10 points would have fitted alone.
    ASSERT_EQ(f->pages.size(), 2u);
    auto ws = all_of<items::Widget>(f->pages[1]);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws[0]->rect, (model::Rect{0, 0, 100, 50}));
    EXPECT_EQ(ws[1]->rect, (model::Rect{100, 0, 100, 50}));  // as tall as the row
    f = lay(
        on_pages(200, 30,
                 "<subform layout=\"table\"><subform layout=\"row\"><field name=\"c\" h=\"50\"/>"
                 "</subform></subform>"));
    ASSERT_TRUE(f.has_value());
    // Moving the row on would not help, as the next area is just as small. A second page here
    // would mean that the row was sent on from a fresh area.
    ASSERT_EQ(f->pages.size(), 1u);
    EXPECT_EQ(all_of<items::Widget>(f->pages[0])[0]->rect.h, 50);
}

TEST(XfaTable, TableOverThreePagesRepeatsItsHeader) {
    // Ten rows at most: the check below reads a row's number from a single digit of its path. The
    // header is 10 high and each row 20, so four rows end at 90 and a fifth would end at 110.
    std::string rows;
    for (int i = 0; i < 10; ++i)
        rows += "<subform name=\"r\" layout=\"row\"><field name=\"c\" h=\"20\"/></subform>";
    const auto f = lay(
        on_pages(200, 100,
                 "<subform name=\"t\" layout=\"table\"><overflow leader=\"head\"/>"
                 "<subform name=\"head\" layout=\"row\"><field name=\"h\" h=\"10\"/></subform>" +
                     rows + "<field name=\"tail\" w=\"10\" h=\"95\"/></subform>"));
    ASSERT_TRUE(f.has_value()) << f.error().message();
    // Page three ends at 10 + 2 x 20 = 50, too low for the tail of 95, which gets page four. There
    // it fits just because no header comes first: 10 + 95 would be 105.
    ASSERT_EQ(f->pages.size(), 4u);
    // Page 1: head + 4 rows (90); pages 2 and 3: head again + 4 rows; the
    // field moving on does not repeat the header.
    const std::vector<std::vector<std::string>> expected = {{"head", "r0", "r1", "r2", "r3"},
                                                            {"head", "r4", "r5", "r6", "r7"},
                                                            {"head", "r8", "r9"},
                                                            {"tail"}};
    for (std::size_t p = 0; p < f->pages.size(); ++p) {
        std::vector<std::string> names;
        for (const auto* w : all_of<items::Widget>(f->pages[p])) {
            // The bracket is part of each search text, so that a whole name is matched and not the
            // start of a longer one.
            if (w->som.find(".head[") != std::string::npos)
                names.push_back("head");
            else if (w->som.find(".tail[") != std::string::npos)
                names.push_back("tail");
            else
                names.push_back(fmt::format("r{}", w->som[w->som.find(".r[") + 3] - '0'));
        }
        EXPECT_EQ(names, expected[p]) << "page " << p;
        // Checks that the repeated header starts at the very top of its page. The page with the
        // tail alone has no header and is passed over.
        if (!names.empty() && names[0] == "head") {
            EXPECT_EQ(all_of<items::Widget>(f->pages[p])[0]->rect.y, 0) << "page " << p;
        }
    }
}

TEST(XfaPlace, BlocksStayMoveOrSplit) {
    struct Case {
        const char* name;
        std::string body;
        std::size_t pages;
        double last_y;  // the last widget's y
    };
    // The two sums differ by a hair: 50 + 50.009 = 100.009 lies within the tolerance of 0.01 and
    // stays, 100.02 does not. A block of 150 fits nowhere, so what counts is whether its area is
    // fresh: in a used one it moves on, in a fresh one it stays and runs over the bottom.
    const std::vector<Case> cases = {
        {"within 0.01 below the bottom fits",
         "<field w=\"10\" h=\"50\"/><field w=\"10\" h=\"50.009\"/>", 1, 50},
        {"0.02 below moves on", "<field w=\"10\" h=\"50\"/><field w=\"10\" h=\"50.02\"/>", 2, 0},
        {"taller than any area, in a used area: drawn, then moved on whole",
         "<field w=\"10\" h=\"50\"/><field w=\"10\" h=\"150\"/>", 2, 0},
        {"taller than any area, in a fresh area: drawn there", "<field w=\"10\" h=\"150\"/>", 1, 0},
    };
    for (const auto& c : cases) {
        const auto f = lay(on_pages(200, 100, c.body));
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_EQ(f->pages.size(), c.pages) << c.name;
        // Taken from the last page, so a y of 0 shows that a block which moved on starts at the
        // top there.
        const auto ws = all_of<items::Widget>(f->pages.back());
        ASSERT_FALSE(ws.empty()) << c.name;
        EXPECT_EQ(ws.back()->rect.y, c.last_y) << c.name;
    }
}

TEST(XfaPlace, BlockSplitAcrossTwoAreas) {
    // A positioned subform of 150 in areas of 100: its border box is cut,
    // the field below the cut moves to the second area.
    const auto f = lay(
        on_pages(200, 200,
                 "<subform name=\"s\" w=\"100\" h=\"150\"><border><edge/><corner radius=\"1\"/></border>"
                 "<field name=\"a\" x=\"0\" y=\"10\" w=\"10\" h=\"20\"/>"
                 "<field name=\"b\" x=\"0\" y=\"90\" w=\"10\" h=\"20\"/></subform>",
                 "<contentArea x=\"0\" y=\"0\" w=\"200\" h=\"100\"/><contentArea x=\"0\" y=\"100\" "
                 "w=\"200\" h=\"100\"/>"));
    ASSERT_TRUE(f.has_value());
    // Both content areas belong to one page, so the block goes on in the second area without a new
    // page.
    ASSERT_EQ(f->pages.size(), 1u);
    const auto boxes = all_of<items::BorderBox>(f->pages[0]);
    ASSERT_EQ(boxes.size(), 2u);
    // The cut runs above b (its top at 90): the upper box ends there.
    EXPECT_EQ(boxes[0]->rect, (model::Rect{0, 0, 100, 90}));
    EXPECT_TRUE(boxes[0]->open_bottom);
    // The remaining 150 - 90 = 60 starts at the second area's top, which is 100 on the page. The
    // 10 points between the cut and the first area's bottom stay empty and are not taken off the
    // block.
    EXPECT_EQ(boxes[1]->rect, (model::Rect{0, 100, 100, 60}));
    EXPECT_TRUE(boxes[1]->open_top);
    const auto ws = all_of<items::Widget>(f->pages[0]);
    ASSERT_EQ(ws.size(), 2u);
    // a lies above the cut and keeps its place. b was at 90, exactly at the cut, and so lands
    // exactly at the top of the second area.
    EXPECT_EQ(ws[0]->rect.y, 10);
    EXPECT_EQ(ws[1]->rect.y, 100);
}

TEST(XfaPlace, BlockMovedToAnAreaBesideKeepsItsPlaceInTheArea) {
    // Two content areas side by side: the second field doesn't fit below
    // the first and moves to the right-hand area, at that area's x (and the
    // same offset within it as in the first area).
    struct Case {
        const char* name;
        std::string body;
        double x;  // the second widget's x
    };
    // The inner field sits 5 to the right within its subform, so it ends up at 120 + 5 = 125. This
    // shows that the content moves along with its block and is not just set to the area's left
    // edge.
    const std::vector<Case> cases = {
        {"a field", "<field w=\"10\" h=\"60\"/><field w=\"10\" h=\"60\"/>", 120},
        {"a subform of fixed height",
         "<field w=\"10\" h=\"60\"/><subform w=\"50\" h=\"60\"><field x=\"5\" w=\"10\" h=\"20\"/></subform>",
         125},
    };
    for (const auto& c : cases) {
        const auto f = lay(on_pages(300, 200, c.body,
                                    "<contentArea x=\"0\" y=\"0\" w=\"100\" h=\"100\"/><contentArea x=\"120\" "
                                    "y=\"0\" w=\"100\" h=\"100\"/>"));
        ASSERT_TRUE(f.has_value()) << c.name;
        ASSERT_EQ(f->pages.size(), 1u) << c.name;
        const auto ws = all_of<items::Widget>(f->pages[0]);
        ASSERT_EQ(ws.size(), 2u) << c.name;
        EXPECT_EQ(ws[0]->rect.x, 0) << c.name;
        EXPECT_EQ(ws[1]->rect.x, c.x) << c.name;
        // The block would have started at y 60, below the first field. In the new area it starts
        // at the top, so x keeps its offset and y does not.
        EXPECT_EQ(ws[1]->rect.y, 0) << c.name;
    }
}

TEST(XfaPlace, Divide) {
    // Spans 50 to 150, since a rectangle holds x, y, width and height. A cut at 100 gives two
    // halves of 50.
    items::BorderBox box;
    box.rect = {0, 50, 10, 100};
    box.radii = {5, 5, 5, 5};
    struct Case {
        const char* name;
        Item item;
        double cut;
        bool above, below;
    };
    // Text is not cut: the side its top is on decides. text_at(100) has its top at 92, so a cut at
    // 95 leaves it above, while one at 92.005 is within 0.01 of the top and sends it below. The
    // same tolerance keeps a cut at 50.005 from slicing a strip of 0.005 off a fill that starts at
    // 50. A line may be given with its lower end first, as in the last case.
    const std::vector<Case> cases = {
        {"text whose top is above the cut stays", text_at(100), 95, true, false},
        {"text whose top is at the cut goes below", text_at(100), 92.005, false, true},
        {"fill entirely above", Item(items::Fill{{0, 0, 10, 50}, {}}), 50, true, false},
        {"fill entirely below", Item(items::Fill{{0, 50, 10, 50}, {}}), 50.005, false, true},
        {"fill cut", Item(items::Fill{{0, 0, 10, 100}, {}}), 40, true, true},
        {"box cut", Item(box), 100, true, true},
        {"line cut", Item(items::Line{0, 0, 10, 100, 1, {}, items::Dash::Solid}), 50, true, true},
        {"line above", Item(items::Line{0, 0, 10, 100, 1, {}, items::Dash::Solid}), 100, true, false},
        {"line below", Item(items::Line{0, 100, 10, 50, 1, {}, items::Dash::Solid}), 50, false, true},
    };
    for (const auto& c : cases) {
        const auto [up, down] = layout::common::divide(c.item, c.cut);
        EXPECT_EQ(up.has_value(), c.above) << c.name;
        EXPECT_EQ(down.has_value(), c.below) << c.name;
    }
    const auto [up, down] = layout::common::divide(Item(box), 100);
    EXPECT_EQ(up->border()->rect, (model::Rect{0, 50, 10, 50}));
    // The first two radii belong to the top corners and the last two to the bottom ones. Each half
    // keeps its outer corners and gets square ones at the cut, where its side is marked open.
    EXPECT_EQ(up->border()->radii, (std::array<double, 4>{5, 5, 0, 0}));
    EXPECT_TRUE(up->border()->open_bottom);
    EXPECT_FALSE(up->border()->open_top);
    EXPECT_EQ(down->border()->rect, (model::Rect{0, 100, 10, 50}));
    EXPECT_EQ(down->border()->radii, (std::array<double, 4>{0, 0, 5, 5}));
    EXPECT_TRUE(down->border()->open_top);
    // This line climbs from (0, 100) to (10, 0) and is cut halfway up, at x 5. The upper part
    // comes back with its top end first, from (10, 0) to (5, 50), so the ends are put in order
    // from top to bottom whatever way the line was given. Both parts keep the dash.
    const auto [lu, ld] = layout::common::divide(Item(items::Line{0, 100, 10, 0, 1, {}, items::Dash::Dashed}), 50);
    EXPECT_EQ(lu->line()->x1, 10);
    EXPECT_EQ(lu->line()->x2, 5);
    EXPECT_EQ(lu->line()->y2, 50);
    EXPECT_EQ(ld->line()->y2, 100);
    EXPECT_EQ(ld->line()->dash, items::Dash::Dashed);
    // An item wrapped for certain views must be cut inside its wrapper. Each part needs its own
    // wrapper with the same flags, or the lower part would show in views where the whole did not.
    const Item wrapped(
        items::Relevant{model::Boxed<Item>(Item(items::Fill{{0, 0, 10, 100}, {}})), false, true});
    const auto [ru, rd] = layout::common::divide(wrapped, 40);
    ASSERT_NE(ru->relevant(), nullptr);
    EXPECT_TRUE(rd->relevant()->print);
    // The fill of 100 cut at 40 leaves 60 for the lower part. It keeps its place at y 40: divide
    // does not move anything to a new area.
    EXPECT_EQ(rd->relevant()->item->fill()->rect, (model::Rect{0, 40, 10, 60}));
}

TEST(XfaPlace, Moved) {
    items::Turned t;
    t.items.push_back(text_at(10));
    // The bounds are stored beside the inner items, so a move has to shift both. By 4 down, 1 and
    // 2 become 5 and 6, and the inner baseline goes from 10 to 14. If one were left out, later
    // cuts would test bounds that no longer match the content.
    t.top = 1, t.bottom = 2;
    const Item m = layout::common::moved(Item(std::move(t)), 3, 4);
    EXPECT_EQ(m.turned()->x, 3);
    EXPECT_EQ(m.turned()->top, 5);
    EXPECT_EQ(m.turned()->bottom, 6);
    EXPECT_EQ(m.turned()->items[0].span()->y, 14);
    EXPECT_EQ(m.turned()->items[0].span()->x, 3);
    const Item l = layout::common::moved(Item(items::Line{0, 0, 1, 1, 1, {}, items::Dash::Solid}), 2, 2);
    // Both ends of a line have to move: the checks take x from the second end (1 + 2) and y from
    // the first (0 + 2).
    EXPECT_EQ(l.line()->x2, 3);
    EXPECT_EQ(l.line()->y1, 2);
}

TEST(XfaPlace, LowestBreak) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::optional<std::pair<double, double>>>>
            work;  // baselines and keeps
        double line;
    };
    // A 10-point text at baseline b spans b - 8 .. b + 2.
    const std::vector<Case> cases = {
        {"nothing crosses", {{50, std::nullopt}}, 100},
        {"a line crossing the bottom", {{99, std::nullopt}}, 91},
        {"two overlapping lines across the bottom", {{95, std::nullopt}, {99, std::nullopt}}, 87},
        {"an edge within 0.01 is clear", {{98.005, std::nullopt}}, 100},
        {"a keep range", {{50, std::pair{40.0, 120.0}}}, 40},
    };
    for (const auto& c : cases) {
        std::vector<layout::flow::WorkItem> work;
        for (const auto& [b, keep] : c.work) work.push_back({text_at(b), keep});
        EXPECT_DOUBLE_EQ(layout::flow::lowest_break(100, work, nullptr), c.line) << c.name;
    }
}

TEST(XfaPlace, KeepRangesAndTinyAreas) {
    // A keep range no taller than the area moves whole; a taller one is
    // ignored and its items are cut one by one.
    struct Case {
        const char* name;
        double keep_height;
        double area_height;
        std::size_t on_first_page;
    };
    // The area ends at 100. A keep of 50 to 110 crosses it and can fit an area, so the cut rises
    // to 50 and both texts leave. One of 50 to 210 cannot fit and is ignored: the text at 52 to 62
    // stays and the one at 102 to 112 goes. In an area of 0.5 both stay, as cutting there would
    // hardly get any further.
    const std::vector<Case> cases = {
        {"keep moves whole", 60, 100, 0},
        {"keep taller than the area is ignored", 160, 100, 1},
        {"an area under 1 point never cuts", 60, 0.5, 2},
    };
    for (const auto& c : cases) {
        layout::Layouter l = state(200, 200, {0, 0, 200, c.area_height});
        // The block starts at 50 in an area already marked as used, as if other content stood
        // above it. The items are pushed by hand, so the state and cursor have to be set by hand
        // too.
        l.area_state = layout::AreaState::Used;
        l.cursor = 50;
        ASSERT_TRUE(l.push(text_at(60)).has_value());   // 52 .. 62
        ASSERT_TRUE(l.push(text_at(110)).has_value());  // 102 .. 112
        // The first two numbers bound the items held together, from 0 up to but not including 2,
        // and the other two give their top and bottom. The bottom is set by the case and need not
        // match where the texts really end.
        l.keeps.push_back(layout::KeepBlock{0, 2, 50, 50 + c.keep_height});
        // The block runs from the first item and from y 50 down to 112, the bottom of the second
        // text.
        ASSERT_TRUE(l.split_block(0, 50, 112, false).has_value()) << c.name;
        EXPECT_EQ(l.pages.front().items.size(), c.on_first_page) << c.name;
    }
}

TEST(XfaPlace, GrowableFieldContinuesAsEmptyBoxes) {
    struct Case {
        const char* name;
        std::string ui_border;
        std::string own_border;
        std::size_t lines_per_piece;
        std::size_t borders_per_page;
    };
    // A border lists its edges as top, right, bottom, left. Hiding all but the third leaves the
    // underline.
    const std::string hidden = "<edge presence=\"hidden\"/>";
    // The field's own border is drawn on all three pages, first page included. The lines of the
    // inner box are counted on the later pages alone, where they stand in for the widget: four for
    // a box, one for an underline.
    const std::vector<Case> cases = {
        {"box", "<border><edge/></border>", "", 4, 0},
        {"underline", "<border>" + hidden + hidden + "<edge/>" + hidden + "</border>", "", 1, 0},
        {"with its own border", "<border><edge/></border>",
         "<border><edge/><corner radius=\"1\"/></border>", 4, 1},
    };
    for (const auto& c : cases) {
        const auto f = lay(on_pages(
            200, 100,
            "<field w=\"10\" h=\"30\"/><field name=\"g\" w=\"100\" minH=\"250\">" + c.own_border +
                "<ui><textEdit multiLine=\"1\">" + c.ui_border + "</textEdit></ui></field>"));
        // The text after the check is evaluated just when the check fails, so error() is read only
        // when there is an error to read.
        ASSERT_TRUE(f.has_value()) << c.name << ": " << f.error().message();
        // 70 on the first page, 100 on the second, 80 on the third.
        ASSERT_EQ(f->pages.size(), 3u) << c.name;
        const auto ws = all_of<items::Widget>(f->pages[0]);
        ASSERT_EQ(ws.size(), 2u) << c.name;
        // The widget is cut to the 70 points left below the first field. It exists once, on the
        // page where the field starts, so the parts on later pages do not add further fields of
        // the same name.
        EXPECT_EQ(ws[1]->rect, (model::Rect{0, 30, 100, 70})) << c.name;
        for (std::size_t p = 1; p < 3; ++p) {
            EXPECT_TRUE(all_of<items::Widget>(f->pages[p]).empty()) << c.name;
            EXPECT_EQ(all_of<items::Line>(f->pages[p]).size(), c.lines_per_piece)
                << c.name << " page " << p;
        }
        for (std::size_t p = 0; p < 3; ++p)
            EXPECT_EQ(all_of<items::BorderBox>(f->pages[p]).size(), c.borders_per_page)
                << c.name << " page " << p;
        if (c.borders_per_page) {
            EXPECT_EQ(all_of<items::BorderBox>(f->pages[0])[0]->rect,
                      (model::Rect{0, 30, 100, 70}));
            // The last piece is as high as the rest of the field, 250 - 70 - 100 = 80, and does
            // not fill the page.
            EXPECT_EQ(all_of<items::BorderBox>(f->pages[2])[0]->rect, (model::Rect{0, 0, 100, 80}));
        }
        // The small field and the growing one: a field spread over three pages still counts once.
        EXPECT_EQ(f->fields, 2u) << c.name;
    }
}

// After the first field 5 points are left, less than one line of text. Starting the field there
// would leave a strip with no room for a line, so it goes to the next page, where its 50 points
// fit in one piece.
TEST(XfaPlace, GrowableFieldWhoseFirstLineDoesNotFitIsPlacedWhole) {
    const auto f = lay(on_pages(200, 100,
                                "<field w=\"10\" h=\"95\"/><field name=\"g\" w=\"100\" minH=\"50\">"
                                "<ui><textEdit multiLine=\"1\"/></ui></field>"));
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->pages.size(), 2u);
    const auto ws = all_of<items::Widget>(f->pages[1]);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0]->rect, (model::Rect{0, 0, 100, 50}));
    EXPECT_EQ(f->fields, 2u);  // the first try's widget is not counted
}

TEST(XfaPlace, SplittingPastTheStepLimit) {
    layout::Layouter l = state(200, 200, {0, 0, 200, 100});
    ASSERT_TRUE(l.push(Item(items::Fill{{0, 0, 10, 150}, {}})).has_value());
    // Setting the counter to its limit beforehand lets the first split fail, without laying out
    // thousands of areas to get there. The fill of 150 in an area of 100 makes sure that a split
    // is needed.
    l.steps = layout::kMaxSteps;
    const auto r = l.split_block(0, 0, 150, false);
    ASSERT_FALSE(r.has_value());
    // The limit is reported as an error and not as a warning with a partial layout. The exact
    // wording is checked, so a change to the message has to be made here as well.
    EXPECT_EQ(r.error().message(), "a subform is split across too many content areas to lay out");
}

TEST(XfaPlace, BreakFramesRecordsPiecesAndInsets) {
    struct Case {
        const char* name;
        double cursor;
        double reserve;
        double piece_bottom;
        double next_cursor;
    };
    // The piece ends at the cursor plus the bottom inset, 700 + 5 = 705, but no lower than the
    // area: 758 + 5 = 763 becomes 760. The next area starts below the top inset of 20, unless that
    // would leave less than the reserve: with 752 reserved, 760 - 752 = 8 is the lowest start.
    const std::vector<Case> cases = {
        {"bottom inset added", 700, 0, 705, 20},
        {"capped at the area bottom", 758, 0, 760, 20},
        {"the reserve leaves 8 points", 700, 752, 705, 8},
    };
    for (const auto& c : cases) {
        // The content area ends at 760, short of the page's 792, so the capped case shows that the
        // area's bottom counts and not the page's.
        layout::Layouter l = state(612, 792, {0, 0, 612, 760});
        ASSERT_TRUE(l.push(Item(items::Fill{{0, 0, 1, 1}, {}})).has_value());
        layout::Frame f;
        f.border = model::Border{};
        f.width = 612;
        f.bottom_inset = 5;
        f.top_inset = 20;
        // The frame is tied to the area that is current at this moment, so this has to be set
        // before break_frames moves on to the next one.
        f.opened_on = l.here();
        f.start_y = 0;
        f.start_items = 0;
        l.frames.push_back(f);
        l.cursor = c.cursor;
        l.area_state = layout::AreaState::Used;
        ASSERT_TRUE(l.break_frames(c.reserve, false).has_value()) << c.name;
        ASSERT_EQ(l.frames[0].pieces.size(), 1u) << c.name;
        // The frame starts at y 0, so the height of the piece is the same number as its bottom.
        EXPECT_EQ(l.frames[0].pieces[0].rect.h, c.piece_bottom) << c.name;
        EXPECT_EQ(l.cursor, c.next_cursor) << c.name;
        // After the break the frame starts at the top of the new area, not at the cursor. The next
        // piece of the border then takes in the top inset that the content was moved down by.
        EXPECT_EQ(l.frames[0].start_y, 0) << c.name;
        EXPECT_EQ(l.pages.size(), 2u) << c.name;
    }
}

}  // namespace xfa_flow_tests
