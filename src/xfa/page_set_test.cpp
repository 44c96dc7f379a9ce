// Page sets, page areas and the fields whose layoutReady scripts show the
// page number or the page count.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "xfa/parse.h"

namespace {

using namespace dovel_xfa::model;
namespace parse = dovel_xfa::parse;
using dovel_xfa::xml::Document;

// Starts at depth 0 with its own warning list, so a caller sees the warnings of this one read. The
// check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
PageSet page_set_of(const std::string& inner, parse::Warnings* warnings = nullptr) {
    auto d = Document::parse("<pageSet>" + inner + "</pageSet>");
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
    parse::Warnings w;
    PageSet s = parse::parse_page_set(d->root(), w, 0);
    if (warnings) *warnings = w;
    return s;
}

// The table covers the three ways to a default side (no medium, no attribute, a length that does
// not read), the clamping at both ends and the exact spelling of the orientation. 300in would be
// 21600 and is held to 14400, while 100in is 7200 and stays; -5in is a readable length, so it
// becomes 1 and not the default.
TEST(XfaPageSet, PageSizes) {
    struct Case {
        std::string medium;
        double width, height;
    };
    const std::vector<Case> cases = {
        {"", 612, 792},
        {"<medium/>", 612, 792},
        {"<medium short=\"8.5in\" long=\"11in\" orientation=\"landscape\"/>", 792, 612},
        {"<medium short=\"8.5in\" long=\"11in\" orientation=\"Landscape\"/>", 612, 792},
        {"<medium short=\"0\"/>", 1, 792},
        {"<medium long=\"100in\"/>", 612, 7200},
        {"<medium long=\"300in\"/>", 612, 14400},
        {"<medium short=\"210mm\" long=\"297mm\"/>", 210 * 72 / 25.4, 297 * 72 / 25.4},
        {"<medium short=\"bad\" long=\"-5in\"/>", 612, 1},
    };
    for (const Case& c : cases) {
        const PageSet s = page_set_of("<pageArea>" + c.medium + "</pageArea>");
        ASSERT_EQ(s.areas.size(), 1u);
        // The millimetre cases divide by 25.4 and are not exact in binary, hence the tolerance.
        EXPECT_NEAR(s.areas[0].width, c.width, 1e-9) << c.medium;
        EXPECT_NEAR(s.areas[0].height, c.height, 1e-9) << c.medium;
    }
}

// Two concerns: how the size and offsets of one content area are bounded, and how a list past the
// limit is cut and reported.
TEST(XfaPageSet, ContentAreas) {
    // The width of 2000 is cut to the page's 612 and the height of 0 raised to 1, but the offset
    // of -5in stays at -360. The page area without content areas gets one of the full page.
    const PageSet s = page_set_of(
        "<pageArea><contentArea w=\"2000pt\" h=\"0\" x=\"-5in\" y=\"1in\"/><contentArea/></pageArea><pageArea/>");
    ASSERT_EQ(s.areas.size(), 2u);
    EXPECT_EQ(s.areas[0].content_areas, (std::vector<Rect>{{-360, 72, 612, 1}, {0, 0, 612, 792}}));
    EXPECT_EQ(s.areas[1].content_areas, (std::vector<Rect>{{0, 0, 612, 792}}));

    std::string many;
    // Each x is the index of its area, so the last one kept having x 127 proves that the first 128
    // are kept, in order.
    for (int i = 0; i < 130; ++i) many += fmt::format("<contentArea x=\"{}\"/>", i);
    parse::Warnings w;
    auto d = Document::parse("<pageSet><pageArea>" + many + "</pageArea><pageArea>" + many + "</pageArea></pageSet>");
    // A warning from before shows that the new one is put ahead of it, and that two overfull page
    // areas give one message between them.
    w.push_back("earlier");
    const PageSet cut = parse::parse_page_set(d->root(), w, 0);
    EXPECT_EQ(cut.areas[0].content_areas.size(), 128u);
    EXPECT_EQ(cut.areas[0].content_areas.back().x, 127);
    EXPECT_EQ(cut.areas[1].content_areas.size(), 128u);
    EXPECT_EQ(w, (std::vector<std::string>{"a page area has more than 128 content areas; the rest are left out",
                                           "earlier"}));
    parse::Warnings exact;
    // Cut before the area numbered 128, the list has exactly 128, which is the limit itself and
    // gives no warning.
    page_set_of("<pageArea>" + many.substr(0, many.find("<contentArea x=\"128\"")) + "</pageArea>", &exact);
    EXPECT_TRUE(exact.empty());
}

TEST(XfaPageSet, OccurrenceNamesContentAndNesting) {
    struct Case {
        std::string occur;
        std::uint64_t min;
        std::optional<std::uint64_t> max;
    };
    // No element at all gives 0 and no maximum, whereas an element without a min gives 1. A max
    // left out follows the min, but is 1 for a min of 0; -1 lifts the limit; a max below the min
    // is raised to it; and 5000 is held to 1000.
    const std::vector<Case> cases = {
        {"", 0, std::nullopt},
        {"<occur max=\"3\"/>", 1, 3},
        {"<occur min=\"0\"/>", 0, 1},
        {"<occur min=\"2\" max=\"-1\" initial=\"5\"/>", 2, std::nullopt},
        {"<occur min=\"5000\"/>", 1000, 1000},
        {"<occur min=\"3\" max=\"1\"/>", 3, 3},
    };
    for (const Case& c : cases) {
        const PageSet s = page_set_of("<pageArea>" + c.occur + "</pageArea>");
        EXPECT_EQ(s.areas[0].occur_min, c.min) << c.occur;
        EXPECT_EQ(s.areas[0].occur_max, c.max) << c.occur;
    }
    // The nested set is written first, yet its areas come after both direct ones, and the deeper
    // set comes last.
    const PageSet s = page_set_of(
        "<pageSet><pageArea name=\"inner\"/><pageSet><pageArea name=\"innermost\"/></pageSet></pageSet>"
        "<pageArea name=\"\"><medium/><draw name=\"d\"/><field name=\"f\"/><contentArea/><occur/><subform/></pageArea>"
        "<pageArea name=\"last\"/>");
    ASSERT_EQ(s.areas.size(), 4u);
    EXPECT_EQ(s.areas[0].name, "");
    EXPECT_EQ(s.areas[1].name, "last");
    EXPECT_EQ(s.areas[2].name, "inner");
    EXPECT_EQ(s.areas[3].name, "innermost");
    // The draw, the field and the subform; the medium, the content area and the occur element make
    // no node.
    EXPECT_EQ(s.areas[0].children.size(), 3u);
    EXPECT_FALSE(page_set_of("<pageArea/>").areas[0].name);
    // Nested page sets stop at depth 64.
    std::string deep;
    // The outer set, at depth 0, has no page area of its own. The nested ones have one each at
    // depths 1 to 70, and the area at depth 64 is still taken, which makes 64.
    for (int i = 0; i < 70; ++i) deep += "<pageSet><pageArea/>";
    for (int i = 0; i < 70; ++i) deep += "</pageSet>";
    EXPECT_EQ(page_set_of(deep).areas.size(), 64u);
}

// Each script is the whole source of one event. The cases without a role matter as much as the
// others: they hold the near misses that a plain text search would accept.
TEST(XfaPageSet, PageRolesOfScripts) {
    struct Case {
        const char* script;
        bool formcalc;
        std::optional<PageRole> role;
    };
    const std::optional<PageRole> none;
    // Among the edges: a line that ends in "+" carries the expression on, while one that ends in a
    // literal does not; a leading semicolon hides the whole FormCalc line; "$$" fails because the
    // first sign is followed by a name character and the second does not start a statement; and a
    // comparison is no assignment.
    const std::vector<Case> cases = {
        {"this.rawValue = xfa.layout.page(this);", false, PageRole::Number},
        {"this.rawValue = xfa.layout.pageCount();", false, PageRole::Count},
        {"this.rawValue = layout.sheet(this) + 1;", false, PageRole::Number},
        {"this.rawValue = xfa.layout.page(this) + ' of ' + xfa.layout.pageCount();", false, PageRole::Count},
        {"this.rawValue = xfa.layout.absPage(this) + 1;", false, PageRole::Number},
        {"this.rawValue = xfa.layout.sheetCount();", false, PageRole::Count},
        {"// this.rawValue = xfa.layout.page(this)", false, none},
        {"var s = 'this.rawValue = xfa.layout.page(this)';", false, none},
        {"/* this.rawValue = xfa.layout.page(this) */", false, none},
        {"if (x) this.rawValue = xfa.layout.page(this);", false, none},
        {"{ this.rawValue = xfa.layout.page(this) }", false, PageRole::Number},
        {"this.rawValue = 'Page ' +\nxfa.layout.page(this);", false, PageRole::Number},
        {"this.rawValue = 'Page';\nx = xfa.layout.page(this);", false, none},
        {"this.rawValue == layout.page(this)", false, none},
        {"this.rawValueX = layout.page(this)", false, none},
        {"this.rawValue = mylayout.page(x)", false, none},
        {"this.rawValue = layout.pages(x)", false, none},
        {"this.rawValue = layout.page", false, none},
        {"this.rawValue = layout . page (x)", false, PageRole::Number},
        {"this.rawValue = \"a\\\"b\" + layout.page(this)", false, PageRole::Number},
        {"this.rawValue = `x` + layout.page(this)", false, PageRole::Number},
        {"this.rawValue = Layout.Page(this)", false, none},
        {"$ = Layout.PageCount()", true, PageRole::Count},
        {"$ = Layout.Page($)", true, PageRole::Number},
        {"$.rawValue = xfa.layout.page($)", true, PageRole::Number},
        {"this.rawvalue = layout.page(this)", true, none},
        {"; $ = layout.page($)", true, none},
        {"$ = \"a\"\"b\" & layout.page($)", true, PageRole::Number},
        {"$ = Layout.Sheet($) + 1", true, PageRole::Number},
        {"$ = Layout.AbsPage($)", true, PageRole::Number},
        {"  $ = layout.sheetCount()", true, PageRole::Count},
        {"x = 1\n$ = layout.page($) ; shown", true, PageRole::Number},
        {"$$ = layout.page($)", true, none},
        {"this.rawValue =", false, none},
        {"", false, none},
    };
    for (const Case& c : cases) EXPECT_EQ(parse::own_page_role(c.script, c.formcalc), c.role) << c.script;
    // The function must also be reachable by the name in the outer namespace.
    EXPECT_EQ(dovel_xfa::own_page_role("this.rawValue = xfa.layout.page(this);", false), PageRole::Number);
}

TEST(XfaPageSet, CallsLayout) {
    struct Case {
        const char* text;
        bool calls;
    };
    // The bytes \xc3\xa9 are one accented letter in UTF-8. It must count as part of a name on
    // either side, which fails if single bytes are looked at instead of characters. In the case
    // with `x.page(1)` the first place fails and the search has to go on to the second.
    const std::vector<Case> cases = {
        {"xfa.layout.page(this)", true}, {"layout . page (x)", true},   {"layout.page(", true},
        {"mylayout.page(x)", false},     {"layout.pages(x)", false},    {"layout.page", false},
        {"$layout.page(x)", false},      {"layout.page_(x)", false},    {"layout.page\xc3\xa9(x)", false},
        {"x.page(1) + layout.page(2)", true}, {"\xc3\xa9layout.page(x)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse::calls_layout(c.text, "page"), c.calls) << c.text;
}

// Runs the whole reader, so it also covers how the events are read: "ready" with the reference
// "$layout" has to arrive as layoutReady.
TEST(XfaPageSet, TemplatePageRolesAndPageSets) {
    const std::string ready = "<event activity=\"ready\" ref=\"$layout\"><script contentType=\"application/x-javascript\">"
                              "this.rawValue = xfa.layout.{};</script></event>";
    // The seven placeholders are filled in order: "pn", "pc", the field without an id, two for
    // "both", then "g" and "a". fmt::runtime is needed because `ready` is not a compile-time
    // format string.
    const std::string text = fmt::format(
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"r\">"
        "<pageSet><pageArea><medium short=\"8.5in\" long=\"11in\"/><field id=\"pn\">{}</field></pageArea></pageSet>"
        "<field id=\"pc\">{}</field><field>{}</field>"
        "<field id=\"both\"><event activity=\"layoutReady\"><script>$ = 1</script></event>{}{}</field>"
        "<field id=\"other\"><event activity=\"click\"><script>this.rawValue = xfa.layout.page(this)</script></event>"
        "</field><exclGroup><field id=\"g\">{}</field></exclGroup><area><field id=\"a\">{}</field></area>"
        "</subform></template>",
        fmt::format(fmt::runtime(ready), "page(this)"), fmt::format(fmt::runtime(ready), "pageCount()"),
        fmt::format(fmt::runtime(ready), "page(this)"), fmt::format(fmt::runtime(ready), "pageCount()"),
        fmt::format(fmt::runtime(ready), "page(this)"), fmt::format(fmt::runtime(ready), "page(this)"),
        fmt::format(fmt::runtime(ready), "page(this)"));
    auto r = dovel_xfa::parse::parse(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const Template& t = r->first;
    using Roles = std::vector<std::pair<std::string, PageRole>>;
    // "pn" comes last because page areas follow the children of their subform. "both" passes over
    // its first script, which has no role, and takes Count from the second without reaching the
    // third. The field without an id, the one with a click event and the one in the exclusion
    // group are not listed.
    EXPECT_EQ(t.page_roles, (Roles{{"pc", PageRole::Count}, {"both", PageRole::Count}, {"a", PageRole::Number},
                                   {"pn", PageRole::Number}}));
    ASSERT_TRUE(t.root.page_set);
    ASSERT_EQ(t.root.page_set->areas.size(), 1u);
    EXPECT_EQ(t.root.page_set->areas[0].width, 612);
    EXPECT_EQ(t.root.page_set->areas[0].height, 792);
    // A page set of the template element serves a root without one.
    auto outer = dovel_xfa::parse::parse(
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform/><pageSet><pageArea>"
        "<medium short=\"1in\" long=\"2in\"/></pageArea></pageSet></template>");
    ASSERT_TRUE(outer.has_value());
    ASSERT_TRUE(outer->first.root.page_set);
    // One inch, which shows that the page set beside the root was read and not replaced by the
    // default size.
    EXPECT_EQ(outer->first.root.page_set->areas.at(0).width, 72);
}

}  // namespace
