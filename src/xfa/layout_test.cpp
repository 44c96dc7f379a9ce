// The layout driver and the laid-out form: pages from page areas, limits,
// warnings, instance counts, the page-count fill-in and the tab-order
// arrangement of each page's widgets; on generated templates of fixed sizes.
#include "xfa/layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "xfa/data/path.h"
#include "xfa/layout/items.h"
#include "xfa/layout_testing.h"
#include "xfa/parse.h"

namespace xfa_layout_tests {

namespace layout = dovel_xfa::layout;
namespace items = dovel_xfa::layout::items;
namespace model = dovel_xfa::model;
using dovel_xfa::XfaError;

using dovel_xfa::layout_testing::form_of;
using dovel_xfa::layout_testing::lay;

// Finds widgets among the page's top-level items only: one wrapped in a relevant or turned item is
// not looked for. The pointers lead into p.items, so they hold only while the page lives and its
// item list stays unchanged.
std::vector<const items::Widget*> widgets_of(const items::Page& p) {
    std::vector<const items::Widget*> out;
    for (const auto& i : p.items)
        if (const auto* w = i.widget()) out.push_back(w);
    return out;
}

// Goes page by page, then in item order within a page, so a comparison with a fixed list checks
// the order as well as the names.
std::vector<std::string> soms_of(const items::Form& f) {
    std::vector<std::string> out;
    for (const auto& p : f.pages)
        for (const auto* w : widgets_of(p)) out.push_back(w->som);
    return out;
}

// Builds a page area whose default content area is 200 wide and 100 high, the height the tests
// count on: two blocks of 60 need 120 and so don't share a page. The extra markup, such as an
// occur element or a field, goes last; an empty content argument leaves the page area without a
// content area.
std::string page_area(
    const std::string& name, const std::string& extra = "",
    const std::string& content = "<contentArea x=\"0\" y=\"0\" w=\"200\" h=\"100\"/>") {
    return fmt::format("<pageArea name=\"{}\">{}<medium short=\"200\" long=\"100\"/>{}</pageArea>",
                       name, content, extra);
}

TEST(XfaLayout, DefaultPageAreaWithoutPageSet) {
    // Having no page set and having one without page areas must both fall back to a single default
    // page.
    for (const std::string set : {"", "<pageSet/>"}) {
        const auto f = lay("<subform name=\"form1\" layout=\"tb\">" + set +
                           "<field w=\"10\" h=\"10\"/></subform>");
        ASSERT_TRUE(f.has_value()) << set;
        EXPECT_EQ(f->pages.size(), 1u) << set;
    }
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><field name=\"a\" w=\"10\" h=\"10\"/></subform>");
    ASSERT_TRUE(f.has_value()) << f.error().message();
    ASSERT_EQ(f->pages.size(), 1u);
    EXPECT_EQ(f->pages[0].width, 612);
    EXPECT_EQ(f->pages[0].height, 792);
    EXPECT_FALSE(f->pages[0].area.has_value());
    const auto ws = widgets_of(f->pages[0]);
    ASSERT_EQ(ws.size(), 1u);
    // The default page's content area starts at 36, 36, so the first flowed field lands there and
    // not at the page corner.
    EXPECT_EQ(ws[0]->rect, (model::Rect{36, 36, 10, 10}));
    EXPECT_EQ(ws[0]->som, "form1[0].a[0]");
    EXPECT_EQ(f->fields, 1u);
}

TEST(XfaLayout, PagesFromPageAreas) {
    struct Case {
        const char* name;
        std::string page_set;
        std::string body;
        std::vector<std::string> areas;  // the page area of each page
    };
    // With 60 of the 100 units taken, a second block no longer fits. Each block therefore needs a
    // page of its own, and the number of blocks sets how many pages the content asks for before
    // any minimum adds more.
    const std::string block = "<field w=\"10\" h=\"60\"/>";
    // The maximum decides when the next page area takes over, and the last one goes on being used
    // even past its own maximum. A minimum adds pages after the content has run out: one block
    // with a minimum of 2 gives A twice.
    const std::vector<Case> cases = {
        {"minimum 2 used once gets a page of its own content",
         page_area("A", "<occur min=\"2\"/>"),
         block,
         {"A", "A"}},
        {"A at most once, then B without an occur element",
         page_area("A", "<occur max=\"1\"/>") + page_area("B"),
         block + block + block,
         {"A", "B", "B"}},
        {"every page area at its maximum: the last one",
         page_area("A", "<occur max=\"1\"/>") + page_area("B", "<occur max=\"1\"/>"),
         block + block + block,
         {"A", "B", "B"}},
        {"B's minimum adds a page at the end",
         page_area("A") + page_area("B", "<occur min=\"1\"/>"),
         block,
         {"A", "B"}},
    };
    for (const auto& c : cases) {
        const auto f = lay("<subform name=\"form1\" layout=\"tb\"><pageSet>" + c.page_set +
                           "</pageSet>" + c.body + "</subform>");
        ASSERT_TRUE(f.has_value()) << c.name << ": " << f.error().message();
        std::vector<std::string> areas;
        // A page without an area name becomes "-", so an unexpected one shows up as a mismatch in
        // the list instead of a read of an empty optional.
        for (const auto& p : f->pages) areas.push_back(p.area.value_or("-"));
        EXPECT_EQ(areas, c.areas) << c.name;
    }
}

// Each area is 50 high and each field 40, so an area takes one field. The first goes to the upper
// area at y 0, the second to the lower at y 50, and the third finds both used and starts a new
// page at the top of its first area.
TEST(XfaLayout, TwoContentAreasThenANewPage) {
    const std::string areas =
        "<contentArea x=\"0\" y=\"0\" w=\"100\" h=\"50\"/><contentArea x=\"0\" y=\"50\" "
        "w=\"100\" h=\"50\"/>";
    const auto f =
        lay("<subform name=\"form1\" layout=\"tb\"><pageSet>" + page_area("P", "", areas) +
            "</pageSet><field name=\"a\" w=\"10\" h=\"40\"/><field name=\"b\" w=\"10\" h=\"40\"/>"
            "<field name=\"c\" w=\"10\" h=\"40\"/></subform>");
    ASSERT_TRUE(f.has_value()) << f.error().message();
    ASSERT_EQ(f->pages.size(), 2u);
    const auto first = widgets_of(f->pages[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->rect, (model::Rect{0, 0, 10, 40}));
    EXPECT_EQ(first[1]->rect, (model::Rect{0, 50, 10, 40}));
    ASSERT_EQ(widgets_of(f->pages[1]).size(), 1u);
    EXPECT_EQ(widgets_of(f->pages[1])[0]->rect, (model::Rect{0, 0, 10, 40}));
}

// A page area that exists but has no content area gets no margin: the field starts at 0, 0, unlike
// on the default page, where it starts at 36, 36.
TEST(XfaLayout, PageAreaWithoutContentAreasFlowsOverTheWholePage) {
    const auto f = lay("<subform name=\"form1\" layout=\"tb\"><pageSet>" + page_area("P", "", "") +
                       "</pageSet><field name=\"a\" w=\"10\" h=\"10\"/></subform>");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(widgets_of(f->pages[0])[0]->rect, (model::Rect{0, 0, 10, 10}));
}

TEST(XfaLayout, PageAreaContentOnEveryPageWithItsOccurrenceIndex) {
    const std::string content = "<field name=\"head\" x=\"0\" y=\"90\" w=\"50\" h=\"5\"/>";
    // Two fields of 60 in an area of 80 make two pages from P. The second page area has no name
    // and no content flowing to it; its minimum of 1 alone brings the third page.
    const auto f =
        lay("<subform name=\"form1\" layout=\"tb\"><pageSet>" +
            page_area("P", content, "<contentArea x=\"0\" y=\"0\" w=\"200\" h=\"80\"/>") +
            "<pageArea><medium short=\"200\" long=\"100\"/>" + content +
            "<occur min=\"1\"/></pageArea></pageSet><field name=\"a\" w=\"10\" h=\"60\"/>"
            "<field name=\"a\" w=\"10\" h=\"60\"/></subform>");
    ASSERT_TRUE(f.has_value()) << f.error().message();
    ASSERT_EQ(f->pages.size(), 3u);
    // The index in the page area's part of the name counts the uses of that page area, so the same
    // field is P[0].head[0] on the first page and P[1].head[0] on the second.
    EXPECT_EQ(widgets_of(f->pages[0])[0]->som, "P[0].head[0]");
    EXPECT_EQ(widgets_of(f->pages[0])[0]->rect, (model::Rect{0, 90, 50, 5}));
    EXPECT_EQ(widgets_of(f->pages[1])[0]->som, "P[1].head[0]");
    // Without a name the page area adds no part to the path, and the field's name stands alone.
    EXPECT_EQ(widgets_of(f->pages[2])[0]->som, "head[0]");
    // The page area's content lies under the flowed content.
    EXPECT_EQ(widgets_of(f->pages[1])[1]->som, "form1[0].a[1]");
}

TEST(XfaLayout, Limits) {
    struct Case {
        const char* name;
        std::string inner;
        std::string message;
    };
    // An instance is 90 high in an area of 100, so 600 instances ask for 600 pages and run past
    // the limit of 500.
    const std::string many_pages =
        "<subform name=\"form1\" layout=\"tb\"><pageSet>" + page_area("P") +
        "</pageSet><subform name=\"r\" h=\"90\" w=\"10\"><occur max=\"-1\" "
        "initial=\"600\"/></subform></subform>";
    // Both cases repeat an unbounded subform through its initial count. In the second, an item 90
    // high never fits an area 1 high; placing it anyway and moving on still uses up pages, so the
    // same limit has to stop it.
    const std::vector<Case> cases = {
        {"a 501st page", many_pages, "the form lays out to more than 500 pages"},
        {"page areas of 1 x 1 and an item that never fits",
         "<subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><medium short=\"1\" long=\"1\"/>"
         "<contentArea w=\"1\" h=\"1\"/></pageArea></pageSet><subform name=\"r\" h=\"90\" "
         "w=\"10\"><border>"
         "<edge/></border><occur max=\"-1\" initial=\"1000\"/></subform></subform>",
         "the form lays out to more than 500 pages"},
    };
    for (const auto& c : cases) {
        const auto f = lay(c.inner);
        ASSERT_FALSE(f.has_value()) << c.name;
        EXPECT_EQ(f.error().message(), c.message) << c.name;
    }
}

TEST(XfaLayout, ContentAreasOfZeroHeightEndAtThePageLimit) {
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><contentArea w=\"100\" h=\"0\"/>"
        "</pageArea></pageSet><field w=\"10\" h=\"10\"/><field w=\"10\" h=\"10\"/></subform>");
    // Nothing fits an empty area, yet each block lands where it starts.
    ASSERT_TRUE(f.has_value()) << f.error().message();
    // Only a lower bound is checked: what counts is that the layout ends with a result, not how
    // many pages it takes.
    EXPECT_GE(f->pages.size(), 1u);
}

// Drives the layouter directly, without a template, to reach states that are hard to bring about
// through one. The steps share one object, so their order matters: the push before any page must
// come first, and the object limit comes late because the count stays used up afterwards.
TEST(XfaLayout, PushLimitsAndViews) {
    layout::Layouter l;
    l.own_page_areas({model::PageArea{}});
    // One use count for the one page area set above.
    l.area_uses = {0};
    // Before the first page an item is dropped without an error.
    EXPECT_TRUE(l.push(items::Item(items::Fill{})).has_value());
    // Opens the first page; from here on pages.back() may be read.
    ASSERT_TRUE(l.new_page_of(0).has_value());
    struct Case {
        bool screen, print;
        bool added;
        std::optional<bool> relevant_print;  // set when wrapped
    };
    // With both views on an item is stored as it is, with one view on it is wrapped in a relevant
    // item naming that view, and with none it is dropped.
    const std::vector<Case> cases = {
        {true, true, true, std::nullopt},
        {false, true, true, true},
        {true, false, true, false},
        {false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        l.screen = c.screen, l.print = c.print;
        const std::size_t before = l.pages.back().items.size();
        ASSERT_TRUE(l.push(items::Item(items::Fill{})).has_value());
        // Asserted, not just expected, because the lines below read the last item and would
        // otherwise look at one left by an earlier push.
        ASSERT_EQ(l.pages.back().items.size(), before + (c.added ? 1 : 0));
        // Nothing was added, so the last item belongs to an earlier case and can't be checked
        // against this one.
        if (!c.added) continue;
        const auto* rel = l.pages.back().items.back().relevant();
        EXPECT_EQ(rel != nullptr, c.relevant_print.has_value());
        if (rel) {
            EXPECT_EQ(rel->print, *c.relevant_print);
            // A wrapper exists only when exactly one view is on, so its screen flag must be the
            // opposite of its print flag.
            EXPECT_EQ(rel->screen, !*c.relevant_print);
        }
        // A widget is always added, carrying the views.
        ASSERT_TRUE(l.push(items::Item(items::Widget{})).has_value());
        const auto* w = l.pages.back().items.back().widget();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->screen, c.screen);
        EXPECT_EQ(w->print, c.print);
    }
    l.screen = l.print = true;
    // An invisible widget (both views off) is still added.
    l.screen = l.print = false;
    ASSERT_TRUE(l.push(items::Item(items::Widget{})).has_value());
    EXPECT_FALSE(l.pages.back().items.back().widget()->screen);
    // Both views go back on so that the fills pushed below are not ones the views would drop.
    l.screen = l.print = true;

    // Sets the count directly instead of pushing that many items. The first push takes the last
    // free place and succeeds; the second is over the limit and fails.
    l.objects = layout::kMaxItems - 1;
    EXPECT_TRUE(l.push(items::Item(items::Fill{})).has_value());
    const auto over = l.push(items::Item(items::Fill{}));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "the form has too many objects to lay out");

    // This layouter has no page, where a push is otherwise dropped without an error. Getting an
    // error here shows that the step limit is tested before the item is dropped.
    layout::Layouter s;
    s.steps = layout::kMaxSteps + 1;
    const auto deep = s.push(items::Item(items::Fill{}));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), "the form is nested too deeply to lay out");

    // Index 3 lies past the only page area; the call must return an error instead of reading
    // beyond the list.
    const auto none = l.new_page_of(3);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(),
              "the XFA template could not be read: the template has no page area");
}

TEST(XfaLayout, PagesPastTheLimit) {
    layout::Layouter l;
    l.own_page_areas({model::PageArea{}});
    l.area_uses = {0};
    // Filling up to exactly kMaxPages must succeed; only the request for one more area fails. The
    // loop takes the constant while the message below spells out 500, so a change to the constant
    // means looking at the text too.
    for (std::size_t i = 0; i < layout::kMaxPages; ++i) ASSERT_TRUE(l.new_page_of(0).has_value());
    const auto r = l.next_area();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the form lays out to more than 500 pages");
}

TEST(XfaLayout, PushBlockUnderlinesAndDropsBlankText) {
    layout::Layouter l;
    l.own_page_areas({model::PageArea{}});
    l.area_uses = {0};
    ASSERT_TRUE(l.new_page_of(0).has_value());
    dovel_xfa::text::Span spaces;
    spaces.text = "   ";
    spaces.underline = true;
    spaces.size = 10;
    spaces.x = 5;
    spaces.y = 20;
    // Copies size and position and changes only the text and the underline, so the two spans
    // differ in just what is tested.
    dovel_xfa::text::Span word = spaces;
    word.text = "Hi";
    word.underline = false;
    ASSERT_TRUE(l.push_block({spaces, word}).has_value());
    const auto& its = l.pages.back().items;
    // Two spans give two items, but not one each in kind: the blank span leaves only its
    // underline, and the word, which has no underline, leaves only its text.
    ASSERT_EQ(its.size(), 2u);
    const auto* line = its[0].line();
    ASSERT_NE(line, nullptr);
    // At size 10 the underline sits 1 below the text's y of 20. Its length is three spaces of 0.6
    // times the size, 3 x 6 = 18.
    EXPECT_DOUBLE_EQ(line->y1, 21);
    EXPECT_DOUBLE_EQ(line->x2 - line->x1, 18);  // three Courier spaces at 10 points
    EXPECT_DOUBLE_EQ(line->width, 0.6);
    ASSERT_NE(its[1].span(), nullptr);
    EXPECT_EQ(its[1].span()->text, "Hi");
}

// The repeated text is kept once although one call passes a literal and the other a string. That
// leaves 99 places for the numbered warnings, so w0 to w98 stay and w99 to w119 are dropped: the
// earliest warnings win.
TEST(XfaLayout, WarningsOnceAndAtMostAHundred) {
    layout::Layouter l;
    l.warn_once("same");
    l.warn_once(std::string("same"));
    for (int i = 0; i < 120; ++i) l.warn_once(fmt::format("w{}", i));
    ASSERT_EQ(l.warnings.size(), 100u);
    EXPECT_EQ(l.warnings[0], "same");
    EXPECT_EQ(l.warnings[99], "w98");
}

// Puts the same text in three places: directly in the list, inside a relevant item and inside a
// turned item. The fill-in has to go down into both containers, and to replace each placeholder in
// a text, not just the first.
TEST(XfaLayout, PageCountFillIn) {
    std::vector<items::Item> its;
    dovel_xfa::text::Span s;
    s.text = "page \xEE\x80\x80 of \xEE\x80\x80";
    its.emplace_back(s);
    its.emplace_back(items::Relevant{model::Boxed<items::Item>(items::Item(s)), false, true});
    items::Turned t;
    t.items.emplace_back(s);
    its.emplace_back(std::move(t));
    // Changes the items in place and takes the count as text ready for insertion.
    layout::fill_page_count(its, "3");
    EXPECT_EQ(its[0].span()->text, "page 3 of 3");
    EXPECT_EQ(its[1].relevant()->item->span()->text, "page 3 of 3");
    EXPECT_EQ(its[2].turned()->items[0].span()->text, "page 3 of 3");
}

TEST(XfaLayout, PageCountOnEveryPageOfAThreePageForm) {
    // A form text carrying the placeholder shows the count on every page.
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><pageSet>" + page_area("P") +
        "</pageSet><field w=\"10\" h=\"90\"/><field w=\"10\" h=\"90\"/><field w=\"10\" h=\"90\"/>"
        "</subform>");
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->pages.size(), 3u);
    // The laid-out form is const, so the pages are copied before spans are added to them.
    std::vector<items::Page> pages = f->pages;
    dovel_xfa::text::Span s;
    s.text = "\xEE\x80\x80";
    for (auto& p : pages) p.items.emplace_back(s);
    // The count is the final number of pages, so it can be filled in only when all pages exist.
    for (auto& p : pages) layout::fill_page_count(p.items, fmt::format("{}", pages.size()));
    for (const auto& p : pages) EXPECT_EQ(p.items.back().span()->text, "3");
}

// Each row holds one field, so the number of widget names over all pages equals the number of
// instances laid out. Counting over pages matters: 1000 rows of height 1 don't fit on one default
// page, which is 792 high.
TEST(XfaLayout, InstanceCounts) {
    struct Case {
        const char* name;
        std::string occur;
        std::string data;  // inside form1
        std::size_t rows_laid_out;
        std::optional<std::string> warning;
    };
    const auto rows = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<Rows/>";
        return s;
    };
    // The data decides the count when there is any, cut to the maximum and to 1000: 5 rows with
    // maximum 3 give 3, and 1500 unbounded rows give 1000, both with a warning. A minimum above
    // the number of rows adds none. Without rows the initial count applies, but an initial count
    // of 0 still gives one instance. A maximum of 1 lays out one instance without a warning,
    // however many rows there are.
    const std::vector<Case> cases = {
        {"5 rows, max 3", "<occur max=\"3\"/>", rows(5), 3,
         "Rows: the data holds 5 rows; only the first 3 are laid out (calculations see those)"},
        {"1,500 rows, unbounded", "<occur max=\"-1\"/>", rows(1500), 1000,
         "Rows: the data holds 1500 rows; only the first 1000 are laid out (calculations see "
         "those); 1000 is the "
         "most one repeating subform lays out"},
        {"3 rows, min 5", "<occur min=\"5\" max=\"-1\"/>", rows(3), 3, std::nullopt},
        {"1 row, min 3", "<occur min=\"3\" max=\"-1\"/>", rows(1), 1, std::nullopt},
        {"unbound, initial 0", "<occur min=\"0\" initial=\"0\" max=\"-1\"/>", "", 1, std::nullopt},
        {"no rows, initial 4", "<occur initial=\"4\" max=\"-1\"/>", "", 4, std::nullopt},
        {"max 1 reads no rows", "<occur max=\"1\"/>", rows(4), 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // The extra element after the rows gives form1 a child even in the cases that have no
        // rows.
        const auto f =
            lay("<subform name=\"form1\" layout=\"tb\"><subform name=\"Rows\" layout=\"tb\">" +
                    c.occur + "<field name=\"v\" w=\"10\" h=\"1\"/></subform></subform>",
                "<form1>" + c.data + "<other/></form1>");
        ASSERT_TRUE(f.has_value()) << c.name << ": " << f.error().message();
        const auto soms = soms_of(*f);
        EXPECT_EQ(soms.size(), c.rows_laid_out) << c.name;
        // Guards the index for cases with fewer than three instances. The third name must carry
        // index 2, which shows that instances are numbered from 0 in order.
        if (soms.size() >= 3) {
            EXPECT_EQ(soms[2], "form1[0].Rows[2].v[0]") << c.name;
        }
        if (c.warning) {
            // Compares the whole list, so a second warning would fail the case as well as a wrong
            // text.
            EXPECT_EQ(f->warnings, std::vector<std::string>{*c.warning}) << c.name;
        } else {
            EXPECT_TRUE(f->warnings.empty()) << c.name;
        }
    }
}

// Hiding the root removes the flowed field but not the page: one page still comes out, with the
// page area's own field on it.
TEST(XfaLayout, HiddenRootLaysOutOnlyPageContent) {
    const auto f = lay("<subform name=\"form1\" layout=\"tb\" presence=\"hidden\"><pageSet>" +
                       page_area("P", "<field name=\"h\" x=\"0\" y=\"0\" w=\"5\" h=\"5\"/>") +
                       "</pageSet><field name=\"a\" w=\"10\" h=\"10\"/></subform>");
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->pages.size(), 1u);
    EXPECT_EQ(soms_of(*f), std::vector<std::string>{"P[0].h[0]"});
}

TEST(XfaLayout, InvisibleAndPrintOnlyContent) {
    const std::string x = "<value><text>x</text></value>";
    // Four objects stand in a column: an invisible subform with a draw and a field, an invisible
    // subform marked for print, a draw kept from print, and a draw that names both views.
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><subform name=\"s\" layout=\"tb\" "
        "presence=\"invisible\"><draw w=\"10\" h=\"10\">" + x + "</draw><field name=\"f\" w=\"10\" "
        "h=\"10\"/></subform><subform name=\"p\" layout=\"tb\" presence=\"invisible\" "
        "relevant=\"+print\"><draw w=\"10\" h=\"10\">" + x + "</draw></subform><draw w=\"10\" "
        "h=\"10\" relevant=\"-print\">" + x + "</draw><draw w=\"10\" h=\"10\" relevant=\"print "
        "screen\">" + x + "</draw></subform>");
    ASSERT_TRUE(f.has_value());
    const auto& its = f->pages[0].items;
    // The invisible subform takes its room but draws nothing, its field no
    // widget; "+print" draws for print only, "-print" for the screen only.
    ASSERT_EQ(its.size(), 3u);
    // The print mark wins over the invisible presence: the draw is kept, wrapped for print alone.
    ASSERT_NE(its[0].relevant(), nullptr);
    EXPECT_TRUE(its[0].relevant()->print);
    EXPECT_FALSE(its[0].relevant()->screen);
    ASSERT_NE(its[0].relevant()->item->span(), nullptr);
    // The content area starts at 36, and the invisible draw and field take 10 each, so the first
    // visible text must lie below 56.
    EXPECT_GT(its[0].relevant()->item->span()->y, 36 + 20);  // below the invisible subform
    ASSERT_NE(its[1].relevant(), nullptr);
    EXPECT_TRUE(its[1].relevant()->screen);
    EXPECT_FALSE(its[1].relevant()->print);
    // Naming both print and screen limits nothing in effect, so the text is stored without a
    // wrapper; this mark is what brings the warning checked below.
    EXPECT_EQ(its[2].kind(), items::Item::Kind::Text);
    // A field inside an invisible subform isn't counted either.
    EXPECT_EQ(f->fields, 0u);
    EXPECT_EQ(f->warnings,
              std::vector<std::string>{"the form limits some objects to views other than print "
                                       "(relevant \"screen\"); they are drawn as if it didn't"});
}

TEST(XfaLayout, WidgetsFollowTheTabOrderInTheirOwnSlots) {
    // Items [widget B, draw box, widget A]; the positioned container puts A
    // (higher up) first.
    const auto f =
        lay("<subform name=\"form1\" layout=\"tb\"><subform name=\"s\" w=\"200\" h=\"100\">"
            "<field name=\"B\" x=\"0\" y=\"50\" w=\"10\" h=\"10\"/><draw x=\"0\" y=\"0\" w=\"5\" "
            "h=\"5\"><value><rectangle><edge/><corner radius=\"1\"/></rectangle></value></draw>"
            "<field name=\"A\" x=\"0\" y=\"10\" w=\"10\" h=\"10\"/></subform></subform>");
    ASSERT_TRUE(f.has_value());
    const auto& its = f->pages[0].items;
    // The template order is B, box, A, with A at y 10 and B at y 50. Sorting exchanges only the
    // widgets, between slots 0 and 2; the box keeps slot 1, so the drawing order of other items
    // isn't disturbed.
    ASSERT_EQ(its.size(), 3u);
    ASSERT_NE(its[0].widget(), nullptr);
    EXPECT_EQ(its[0].widget()->som, "form1[0].s[0].A[0]");
    EXPECT_EQ(its[1].kind(), items::Item::Kind::Border);
    EXPECT_EQ(its[2].widget()->som, "form1[0].s[0].B[0]");
}

TEST(XfaLayout, DeepNestingIsLeftOut) {
    std::string open, close;
    for (int i = 0; i < 1000; ++i) {
        open += "<subform layout=\"tb\">";
        close += "</subform>";
    }
    // The second field comes after the nested subforms close. Its presence shows that leaving out
    // the deep branch neither fails the form nor stops the layout of what follows.
    const auto f = lay("<subform name=\"form1\" layout=\"tb\">" + open +
                       "<field name=\"deep\" w=\"5\" h=\"5\"/>" + close +
                       "<field name=\"top\" w=\"5\" h=\"5\"/></subform>");
    ASSERT_TRUE(f.has_value()) << f.error().message();
    EXPECT_EQ(soms_of(*f), std::vector<std::string>{"form1[0].top[0]"});
}

TEST(XfaLayout, ManyDataRowsStayWithinTheInstanceLimit) {
    // As many rows as the data reader keeps (its node limit is 1,000,000).
    std::string rows;
    // Each row element is 4 characters long, so the string is allocated once.
    rows.reserve(4 * 999000);
    for (int i = 0; i < 999000; ++i) rows += "<r/>";
    const auto f =
        lay("<subform name=\"form1\" layout=\"tb\"><subform name=\"r\" layout=\"tb\"><occur "
            "max=\"-1\"/>"
            "<field name=\"v\" w=\"10\" h=\"1\"/></subform></subform>",
            "<form1>" + rows + "</form1>");
    ASSERT_TRUE(f.has_value()) << f.error().message();
    EXPECT_EQ(soms_of(*f).size(), 1000u);
    ASSERT_EQ(f->warnings.size(), 1u);
    // The warning names all 999000 rows found in the data, not the 1000 laid out.
    EXPECT_NE(f->warnings[0].find("999000 rows"), std::string::npos);
}

}  // namespace xfa_layout_tests
