// Measuring content, drawing nodes, borders, pictures and fields: the edge
// cases of each, the click-script table and the widget's members.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xfa/base64.h"
#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/layout/common.h"
#include "xfa/layout/field.h"
#include "xfa/layout_testing.h"
#include "xfa/text.h"

namespace xfa_draw_tests {

namespace layout = dovel_xfa::layout;
namespace items = dovel_xfa::layout::items;
namespace model = dovel_xfa::model;
using dovel_xfa::layout_testing::form_of;
using dovel_xfa::layout_testing::lay;

// Every item of a page, looking into view-limited ones.
std::vector<const items::Item*> flat(const items::Page& p) {
    // The pointers point into the page, so the page must outlive the result. A view-limited item
    // stands for the single item it wraps, and just one level is opened: a turned item comes back
    // as itself, and its own items aren't listed.
    std::vector<const items::Item*> out;
    for (const auto& i : p.items) out.push_back(i.relevant() ? &*i.relevant()->item : &i);
    return out;
}

// Collects across pages in page order and, within a page, in drawing order, which is why tests can
// index the result by the order of fields in the template. The pointers lead into the form, not
// into this vector, so they stay valid after a temporary vector is gone but not after the form is.
std::vector<const items::Widget*> widgets(const items::Form& f) {
    std::vector<const items::Widget*> out;
    for (const auto& p : f.pages)
        for (const auto* i : flat(p))
            if (const auto* w = i->widget()) out.push_back(w);
    return out;
}

// Makes just the front of a PNG: the signature and the header chunk with the two sizes, with no
// pixel data after it. That is enough where the layout needs a picture's proportions, and gives a
// test a picture of a chosen size without a real file.
std::string base64_png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The sizes go in with the high byte first, as PNG stores them. The shifts are 24, 16, 8 and 0
    // bits, so a width of 100 is pushed as 0, 0, 0, 100.
    for (std::uint32_t v : {w, h})
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    b.insert(b.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    return dovel_xfa::base64::encode(b);
}

// The size of the root's first child, measured at `width`.
layout::Size measure(const std::string& node, double width, const std::string& data = "",
                     std::size_t depth = 0) {
    // The layouter below holds plain pointers to this template and to the data, so both are locals
    // declared before it and live until the size has been returned.
    const model::Template t = form_of("<subform name=\"form1\" layout=\"tb\">" + node + "</subform>");
    // An empty string means no data document at all, which leaves the layouter's data pointer null
    // and measures the template's own values. Otherwise the text is put under form1, so that an
    // element such as f matches the field named f.
    const auto d = data.empty() ? std::nullopt
                                : dovel_xfa::data::parse_datasets("<datasets><data><form1>" + data +
                                                                  "</form1></data></datasets>");
    layout::Layouter l;
    l.root = &t.root;
    l.data = d ? &*d : nullptr;
    layout::Ctx ctx;
    // The child is measured on its own, without walking down from the root, so the path of the
    // root's first instance has to be given here. Paths of nodes below it start with this, as in
    // form1[0].t[0].
    ctx.som = "form1[0]";
    // The access is checked: a node text that yields no child throws and fails the test instead of
    // reading past the end.
    return l.size_at(t.root.children.at(0), width, ctx, depth, 0);
}

// The heights follow from a 10-point font with lines of 11.5 points, plus 4 for a field: one line
// is 15.5, three empty lines are 3 * 11.5 + 4 = 38.5, and insets of 1 and 2 add 3 more. A draw
// gets no such 4. For widths, minW is applied before maxW: 50 is raised to 80 and then cut to 60.
// A 100 x 50 picture at width 200 is 200 * 50 / 100 = 100 high.
TEST(XfaMeasure, SizesOfNodes) {
    const std::string multi = "<ui><textEdit multiLine=\"1\"/></ui>";
    const struct {
        // Printed with a failure, since the loop below gives no other sign of which row went
        // wrong.
        const char* name;
        std::string node, data;
        // The width offered to the node, not the one expected: a plain field takes the whole of
        // it, while a draw or a positioned subform answers with what its content needs.
        double width;
        double w, h;
        // Rows that leave this out measure at the top level. The one that sets 65 shows what
        // happens past the nesting limit: the node isn't measured, and the offered width comes
        // back with a height of 0.
        std::size_t depth = 0;
    } cases[] = {
        {"width 0 measures 0 wide", "<field w=\"0\" h=\"5\"/>", "", 100, 0, 5},
        {"maxW wins over minW", "<field w=\"50\" minW=\"80\" maxW=\"60\" h=\"5\"/>", "", 100, 60, 5},
        {"a plain field is one line", "<field/>", "", 100, 100, 15.5},
        {"an empty multi-line field is 3 lines", "<field>" + multi + "</field>", "", 100, 100, 3 * 11.5 + 4},
        {"with widget insets",
         "<field><ui><textEdit multiLine=\"1\"><margin topInset=\"1\" bottomInset=\"2\"/></textEdit></ui></field>",
         "", 100, 100, 3 * 11.5 + 4 + 3},
        {"minH makes it 1 line first", "<field minH=\"5\">" + multi + "</field>", "", 100, 100, 15.5},
        {"a blank data value measures the template value",
         "<field name=\"f\">" + multi + "<value><text>a\nb\nc\nd</text></value></field>", "<f>  </f>", 100, 100,
         4 * 11.5 + 4},
        {"data lines count", "<field name=\"f\">" + multi + "</field>", "<f>1\n2\n3\n4\n5</f>", 100, 100, 5 * 11.5 + 4},
        {"a subform without h is at least minH",
         "<subform layout=\"tb\" minH=\"100\"><field w=\"10\" h=\"5\"/></subform>", "", 100, 10, 100},
        {"a subform with h keeps minH", "<subform layout=\"tb\" h=\"3\" minH=\"100\"/>", "", 100, 0, 100},
        {"a 100 x 50 picture in 200", "<draw w=\"200\"><value><image>" + base64_png(100, 50) + "</image></value></draw>",
         "", 300, 200, 100},
        {"an unreadable picture is square", "<draw w=\"200\"><value><image>AAAA</image></value></draw>", "", 300, 200,
         200},
        {"depth 65 gives the offered width", "<field/>", "", 123, 123, 0, 65},
        {"a draw is as wide as its text (Courier by default)", "<draw><value><text>Hello</text></value></draw>", "",
         300, 30.01, 11.5},
        {"in Helvetica", "<draw><font typeface=\"Arial\"/><value><text>Hello</text></value></draw>", "", 300,
         22.78 + 0.01, 11.5},
        {"a check button", "<field><ui><checkButton/></ui></field>", "", 300, 10, 11.5},
        {"a positioned subform is as wide as its content",
         "<subform><field x=\"20\" y=\"5\" w=\"30\" h=\"10\"/></subform>", "", 300, 50, 15},
        {"tb takes the widest child", "<subform layout=\"tb\"><draw w=\"40\" h=\"1\"/><draw w=\"70\" h=\"2\"/></subform>",
         "", 300, 70, 3},
        {"lr-tb adds the widths", "<subform layout=\"lr-tb\"><draw w=\"40\" h=\"1\"/><draw w=\"70\" h=\"2\"/></subform>",
         "", 300, 110, 2},
    };
    // The comparison allows a tiny difference because some sizes are sums of fractions. Hello in
    // Courier is 5 letters of 6 points plus 0.01, and in Helvetica 22.78 plus 0.01.
    for (const auto& c : cases) {
        const layout::Size s = measure(c.node, c.width, c.data, c.depth);
        EXPECT_NEAR(s.w, c.w, 1e-9) << c.name;
        EXPECT_NEAR(s.h, c.h, 1e-9) << c.name;
    }
}

// Tells a cached answer from a fresh measurement by the layouter's step counter, since both give
// the same size. A cached answer costs one step; measuring the subform and the draw in it costs
// more.
TEST(XfaMeasure, CacheKeepsContainersAndHonoursTheStyle) {
    const model::Template t = form_of(
        "<subform name=\"form1\" layout=\"tb\"><subform name=\"s\" layout=\"tb\"><draw><value><text>a b c"
        "</text></value></draw></subform></subform>");
    layout::Layouter l;
    l.root = &t.root;
    // The same node object is passed to the calls below, each time with the same layouter, so that
    // what differs between them is just the style or the width.
    const model::Node& s = t.root.children.at(0);
    const layout::Size a = l.size_at(s, 100, layout::Ctx{}, 0, 0);
    // Taken after the first measurement, so the checks below count the steps of the later calls
    // alone.
    const std::size_t steps = l.steps;
    EXPECT_EQ(l.size_at(s, 100, layout::Ctx{}, 0, 0).h, a.h);
    EXPECT_EQ(l.steps, steps + 1);  // answered from the cache
    layout::Ctx big;
    // Twice the usual size doubles the line: 20 * 1.15 = 23 against 11.5. Had the cache ignored
    // the style, 11.5 would come back here.
    big.size = 20;
    EXPECT_NEAR(l.size_at(s, 100, big, 0, 0).h, 23, 1e-9);  // another style: measured again
    // The cached call brought the counter to steps + 1, so another cached answer would have made
    // it exactly steps + 2. Anything above that means the content was measured again.
    EXPECT_GT(l.steps, steps + 2);
    // A slightly different width under the first style. It must give the height of the 10-point
    // text again, not the 23 that was measured last for the same node.
    EXPECT_NEAR(l.size_at(s, 100.5, layout::Ctx{}, 0, 0).h, 11.5, 1e-9);
}

// The limit is set on a subform but seen on the item drawn inside it, so the cases also show that
// a container's limit reaches its content.
TEST(XfaDraw, ViewsAndRelevance) {
    const std::string x = "<draw w=\"10\" h=\"10\"><value><text>x</text></value></draw>";
    const struct {
        const char* name;
        std::string attrs;
        // The views the item is expected to be drawn in, both true for an item without a limit.
        bool screen, print;
        std::optional<std::string> warning;
    } cases[] = {
        {"-print: the screen only", "relevant=\"-print\"", true, false, std::nullopt},
        {"+print and invisible: print only", "relevant=\"+print\" presence=\"invisible\"", false, true, std::nullopt},
        {"-screen: both views and a warning", "relevant=\"-screen\"", true, true,
         "the form limits some objects to views other than print (relevant \"-screen\"); they are drawn as if it "
         "didn't"},
    };
    // The text x is the sole content, so the page holds one item: either the span itself or the
    // wrapper that limits it to a view.
    for (const auto& c : cases) {
        const auto f = lay("<subform name=\"form1\" layout=\"tb\"><subform layout=\"tb\" " + c.attrs + ">" + x +
                           "</subform></subform>");
        ASSERT_TRUE(f) << c.name;
        ASSERT_EQ(f->pages[0].items.size(), 1u) << c.name;
        const items::Item& i = f->pages[0].items[0];
        // An item drawn in both views isn't wrapped, and relevant() is then null. That is read as
        // true for both, which is what the -screen row expects.
        const bool screen = i.relevant() ? i.relevant()->screen : true;
        const bool print = i.relevant() ? i.relevant()->print : true;
        EXPECT_EQ(screen, c.screen) << c.name;
        EXPECT_EQ(print, c.print) << c.name;
        // The whole list is compared, so an extra warning fails a row as much as an absent one
        // does.
        if (c.warning)
            EXPECT_EQ(f->warnings, std::vector<std::string>{*c.warning}) << c.name;
        else
            EXPECT_TRUE(f->warnings.empty()) << c.name;
    }
}

// Edges are given in the order top, right, bottom, left, and a single edge element stands for all
// four. A border whose edges are equal and whose corners are rounded becomes one box item;
// otherwise the visible edges become separate lines.
TEST(XfaDraw, Borders) {
    // Calls the border drawing directly on a box 40 wide at the origin. No page margin is added,
    // so the expected coordinates can be read straight from the box. The draw's own w and h of 10
    // play no part.
    const auto draw = [](const std::string& border, double h = 20) {
        layout::Layouter l;
        // Drawing appends to a page, and no layout run has opened one here, so the page is added
        // by hand.
        l.pages.emplace_back();
        const model::Template t = form_of("<subform name=\"form1\"><draw w=\"10\" h=\"10\">" + border +
                                          "</draw></subform>");
        EXPECT_TRUE(l.draw_border(*t.root.children.at(0).common().border, model::Rect{0, 0, 40, h}));
        return l.pages[0].items;
    };
    const std::string hidden = "<edge presence=\"hidden\"/>";
    // One visible edge with rounded corners: one line, no box.
    auto its = draw("<border>" + hidden + hidden + "<edge/>" + hidden + "<corner radius=\"5\"/></border>");
    // Of the four edges just the third, the bottom one, is visible. The corner radius doesn't turn
    // it into a box.
    ASSERT_EQ(its.size(), 1u);
    ASSERT_NE(its[0].line(), nullptr);
    // The default edge is 0.5 thick and its line runs through the middle of that, so it lies 0.25
    // above the lower side of the 20-point box.
    EXPECT_EQ(its[0].line()->y1, 20 - 0.25);
    // Four equal edges, radius 5, 6 high: one box of radii 3.
    its = draw("<border><edge/><corner radius=\"5\"/></border>", 6);
    ASSERT_EQ(its.size(), 1u);
    ASSERT_NE(its[0].border(), nullptr);
    // A corner can't be rounder than half the shorter side: in a box 40 x 6 the radius 5 is cut to
    // 6 / 2 = 3.
    EXPECT_EQ(its[0].border()->radii, (std::array<double, 4>{3, 3, 3, 3}));
    // Thin edges are 0.1 wide; 3-D edges grey; a fill first.
    its = draw("<border><edge thickness=\"0.05\" stroke=\"raised\"><color value=\"255,0,0\"/></edge><fill/></border>");
    // One fill and four lines. The fill has to come first in the list, or it would paint over the
    // edges.
    ASSERT_EQ(its.size(), 5u);
    ASSERT_NE(its[0].fill(), nullptr);
    // A thickness of 0.05 is raised to 0.1, and the raised stroke replaces the red given in the
    // template with grey.
    EXPECT_EQ(its[1].line()->width, 0.1);
    EXPECT_EQ(its[1].line()->color, (model::Color{0.55, 0.55, 0.55}));
    // Lines sit on the centre of their width inside the box: top, right, bottom, left.
    its = draw("<border><edge thickness=\"2\"/></border>");
    // Half the thickness of 2 is 1, so in the 40 x 20 box the lines lie at y 1, x 40 - 1 = 39, y
    // 20 - 1 = 19 and x 1.
    ASSERT_EQ(its.size(), 4u);
    EXPECT_EQ(its[0].line()->y1, 1);
    EXPECT_EQ(its[1].line()->x1, 39);
    EXPECT_EQ(its[2].line()->y1, 19);
    EXPECT_EQ(its[3].line()->x1, 1);
}

// A picture keeps its proportions and sits at the top left of its box: 100 x 50 in 200 x 200 is
// scaled by 2 to 200 x 100 and isn't centred. One whose size can't be read fills its box as it is,
// 30 x 40. The 36 added to both coordinates is the page margin.
TEST(XfaDraw, PicturesFitTheirBoxes) {
    const auto f = lay("<subform name=\"form1\"><draw x=\"0\" y=\"0\" w=\"200\" h=\"200\"><value><image>" +
                       base64_png(100, 50) + "</image></value></draw><draw x=\"0\" y=\"300\" w=\"30\" h=\"40\">"
                       "<value><image>AAAA</image></value></draw></subform>");
    ASSERT_TRUE(f);
    std::vector<model::Rect> rects;
    for (const auto& i : f->pages[0].items)
        if (const auto* img = std::get_if<items::Image>(&i.v)) rects.push_back(img->rect);
    // Must hold before the two rectangles are indexed. It also shows that the unreadable picture
    // is drawn too, not skipped.
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (model::Rect{36, 36, 200, 100}));
    EXPECT_EQ(rects[1], (model::Rect{36, 336, 30, 40}));
    // The pictures' budget.
    layout::Layouter l;
    // The budget is checked on a layouter of its own, with a page added by hand because draw_image
    // is called directly.
    l.pages.emplace_back();
    // Leaves room for 2 bytes, so the picture of 3 bytes below is the smallest that goes past the
    // limit.
    l.picture_bytes = layout::kMaxPictureBytes - 2;
    model::Value::Image img;
    img.data = {1, 2, 3};
    const auto r = l.draw_image(img, model::Rect{0, 0, 1, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the form's pictures are too large together to lay out");
}

TEST(XfaDraw, UniqueNamesAndCleanNames) {
    // Gives the widget names in drawing order. A form that fails to lay out gives an empty list,
    // which then differs from the names expected.
    const auto names = [](const std::string& body) {
        const auto f = lay("<subform name=\"form1\" layout=\"tb\">" + body + "</subform>");
        std::vector<std::string> out;
        if (f)
            for (const auto* w : widgets(*f)) out.push_back(w->name);
        return out;
    };
    const std::string u = "<field w=\"5\" h=\"5\"/>";
    // Unnamed fields share the name field; the first keeps it bare and the count starts at 2 for
    // the next.
    EXPECT_EQ(names(u + u + u), (std::vector<std::string>{"field", "field_2", "field_3"}));
    // A number that the template itself uses is passed over: the second unnamed field would be
    // field_2, but that is a real name here, so it becomes field_3 and the next one field_4. The
    // second field really named field_2 gets a suffix of its own, field_2_2.
    EXPECT_EQ(names(u + "<field name=\"field_2\" w=\"5\" h=\"5\"/>" + u + u + "<field name=\"field_2\" w=\"5\" h=\"5\"/>"),
              (std::vector<std::string>{"field", "field_2", "field_3", "field_4", "field_2_2"}));
    EXPECT_EQ(names("<field name=\"Name\" w=\"5\" h=\"5\"/><field name=\"Name\" w=\"5\" h=\"5\"/>"),
              (std::vector<std::string>{"Name", "Name_2"}));
    // Blanks at the ends go, a dot becomes an underscore, control characters are dropped, and a
    // name left empty becomes field. The bytes C2 85 are one control character in UTF-8 and vanish
    // together. That literal is written in two pieces because the letter b would otherwise be read
    // as another hex digit of the escape.
    const struct {
        std::string in, out;
    } clean[] = {{" a.b ", "a_b"}, {"\x01\x02", "field"}, {"a\xC2\x85" "b", "ab"}, {"a\x7f", "a"}, {"", "field"}};
    for (const auto& c : clean) EXPECT_EQ(layout::common::clean_name(c.in), c.out) << c.in;
}

// The group's value in the data picks the button: the one whose on value equals it has a value,
// the other has none.
TEST(XfaDraw, ExclusionGroupsAreRadioButtons) {
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><exclGroup name=\"g\" layout=\"tb\"><field w=\"20\" h=\"10\">"
        "<ui><checkButton/></ui><items><text>a</text></items></field><field w=\"20\" h=\"10\"><ui><checkButton/>"
        "</ui></field></exclGroup></subform>",
        "<form1><g>2</g></form1>");
    ASSERT_TRUE(f);
    const auto ws = widgets(*f);
    ASSERT_EQ(ws.size(), 2u);
    // A check button inside a group turns into a radio button, unlike the same field outside one.
    // get_if gives null for any other kind, which the assertion below catches before the pointers
    // are used.
    const auto* r0 = std::get_if<items::WidgetKind::Radio>(&ws[0]->kind.v);
    const auto* r1 = std::get_if<items::WidgetKind::Radio>(&ws[1]->kind.v);
    ASSERT_TRUE(r0 && r1);
    EXPECT_EQ(r0->on, "a");
    // This button lists no items, so its on value doesn't come from the template. It equals the 2
    // in the data, which is why this is the button that is set.
    EXPECT_EQ(r1->on, "2");
    EXPECT_EQ(r0->group, "g");
    EXPECT_FALSE(ws[0]->value);
    EXPECT_EQ(ws[1]->value, "2");
    // The on value is put into the items as well, though the template gives none for this field.
    EXPECT_EQ(ws[1]->items, std::vector<std::string>{"2"});
    // The first button is 10 high and starts at the page margin of 36, so the second starts at 46.
    EXPECT_EQ(ws[1]->rect.y, 36 + 10);  // stacked
}

// A group that must be filled in draws every one of its buttons as
// required; otherwise each button is as its own field says.
TEST(XfaDraw, RequiredExclusionGroupsMarkTheirButtons) {
    // The second field has no validate of its own in any row, so its result shows the group's
    // effect alone, while the first field shows both effects together.
    const struct {
        const char* group_validate;
        const char* first_validate;
        bool first, second;
    } cases[] = {
        {"", "", false, false},
        {"", "<validate nullTest=\"error\"/>", true, false},
        {"<validate nullTest=\"error\"/>", "", true, true},
        {"<validate nullTest=\"error\"/>", "<validate nullTest=\"error\"/>", true, true},
    };
    for (const auto& c : cases) {
        // The first placeholder falls directly inside the group and the second inside the first
        // field. The same validate element therefore means a different thing depending on which of
        // the two strings holds it.
        const auto f =
            lay(fmt::format("<subform name=\"form1\" layout=\"tb\"><exclGroup name=\"g\" "
                            "layout=\"tb\">{}<field w=\"20\" "
                            "h=\"10\"><ui><checkButton/></ui>{}</field><field w=\"20\" "
                            "h=\"10\"><ui><checkButton/></ui></field>"
                            "</exclGroup></subform>",
                            c.group_validate, c.first_validate));
        ASSERT_TRUE(f);
        const auto ws = widgets(*f);
        // Both widgets are indexed below, so the test has to stop here if either of them is
        // absent.
        ASSERT_EQ(ws.size(), 2u);
        EXPECT_EQ(ws[0]->required, c.first) << c.group_validate << c.first_validate;
        EXPECT_EQ(ws[1]->required, c.second) << c.group_validate << c.first_validate;
    }
}

TEST(XfaField, ClickScripts) {
    using A = items::Action;
    // Print, reset and save-as are recognised when they are the whole script; a print followed by
    // another statement is kept as a script with its full text. A launchURL without a closed
    // string literal gives no action. A colon counts as the end of a scheme when no slash comes
    // before it, so docs/a:b.html is a relative link, while a+b.c-d:rest has a scheme.
    const struct {
        std::string script;
        // The rows depend on the order of the alternatives in the action's variant: 0 reset, 1
        // print, 2 save-as, 3 link, 4 script. Reordering them means renumbering this table.
        int kind;  // -1 none, else the variant index
        std::string text;
    } cases[] = {
        {"xfa.host.print(1,0,0,0,0,0,0,0);", 1, ""},
        {"xfa.host.print(); xfa.form.recalculate()", 4, "xfa.host.print(); xfa.form.recalculate()"},
        {"xfa.host.resetData()", 0, ""},
        {"app.execMenuItem(\"SaveAs\")", 2, ""},
        {"app.launchURL('help.html', true)", 3, "help.html"},
        {"app.launchURL(\"http://example.com/a\")", 3, "http://example.com/a"},
        {"app.launchURL('HTTPS://example.com')", 3, "HTTPS://example.com"},
        {"app.launchURL('mailto:a@example.com')", 3, "mailto:a@example.com"},
        {"launchURL(x)", -1, ""},
        {"launchURL('open", -1, ""},
        // Other schemes stay scripts: they must not become plain links.
        {"app.launchURL('javascript:app.alert(1)')", 4, "app.launchURL('javascript:app.alert(1)')"},
        {"app.launchURL('JavaScript:x()')", 4, "app.launchURL('JavaScript:x()')"},
        {"app.launchURL('file:///etc/passwd')", 4, "app.launchURL('file:///etc/passwd')"},
        {"app.launchURL('data:text/html,<b>x</b>')", 4, "app.launchURL('data:text/html,<b>x</b>')"},
        {"app.launchURL(' java\tscript:x')", 4, "app.launchURL(' java\tscript:x')"},
        {"app.launchURL('a+b.c-d:rest')", 4, "app.launchURL('a+b.c-d:rest')"},
        {"app.launchURL('docs/a:b.html')", 3, "docs/a:b.html"},
        {"  ", -1, ""},
        {"other()", 4, "other()"},
    };
    for (const auto& c : cases) {
        const auto a = layout::field::click_action(c.script);
        // Blank scripts and broken launchURL calls give no action at all, so there is nothing
        // further to compare.
        if (c.kind < 0) {
            EXPECT_FALSE(a) << c.script;
            continue;
        }
        ASSERT_TRUE(a) << c.script;
        EXPECT_EQ(static_cast<int>(a->v.index()), c.kind) << c.script;
        // The text is compared just for links and scripts, the kinds that carry one. For print,
        // reset and save-as the rows leave it empty and it isn't looked at.
        if (const auto* u = std::get_if<A::Url>(&a->v)) {
            EXPECT_EQ(u->url, c.text) << c.script;
        }
        if (const auto* s = std::get_if<A::Script>(&a->v)) {
            EXPECT_EQ(s->source, c.text) << c.script;
        }
    }
    // A button takes its first click script.
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><field name=\"b\" w=\"50\" h=\"20\"><ui><button/></ui><caption>"
        "<value><text>Go</text></value></caption><event activity=\"click\"><script>app.launchURL('file:///x')"
        "</script></event></field></subform>");
    ASSERT_TRUE(f);
    ASSERT_EQ(widgets(*f).size(), 1u);
    // The vector returned here is a temporary, but the pointer taken from it leads into the form
    // and stays valid.
    const auto* w = widgets(*f)[0];
    ASSERT_TRUE(w->action);
    // The script opens a file: address, so it isn't turned into a link and arrives on the button
    // as a script.
    EXPECT_TRUE(std::holds_alternative<A::Script>(w->action->v));
    // The caption travels with the button's kind. std::get throws if the field became another
    // kind, which fails the test.
    EXPECT_EQ(std::get<items::WidgetKind::Button>(w->kind.v).caption, "Go");
}

// Only an all-digit date picture rewrites a value here, and the value has to be a date with
// two-digit month and day: under DD/MM/YYYY, 2024-03-05 gives 05/03/2024 but 2024-3-05 gives
// nothing. YY takes the last two digits of the year, and blanks around the picture don't matter.
TEST(XfaField, FormattedValues) {
    const struct {
        std::string picture, value;
        // Empty means that no rewritten text is made. That also holds for a picture that asks for
        // YYYY-MM-DD, the form the value already has.
        std::optional<std::string> want;
    } cases[] = {
        {"date{MMM D, YYYY}|date{YYYY-MM-DD}", "2024-03-05", std::nullopt},
        {"date{DD/MM/YYYY}", "2024-3-05", std::nullopt},
        {"date{DD/MM/YYYY}", "2024-03-05", "05/03/2024"},
        {"date{YYYY-MM-DD}", "2024-03-05", std::nullopt},
        {"num{z9}", "2024-03-05", std::nullopt},
        {" date{DD.MM.YY} ", "2024-03-05", "05.03.24"},
        {"date(DD.MM.YY)", "2024-03-05", std::nullopt},  // no date letters in parentheses: the ISO default
    };
    for (const auto& c : cases)
        EXPECT_EQ(layout::common::formatted_value(c.picture, c.value), c.want) << c.picture << " " << c.value;
}

// Seven fields give five widgets: the barcode is drawn as text and the unknown kind is left blank.
// The indices below therefore run t, d, c, l and then the unnamed password field. Fields are 20
// high except c, and lie one below the other from the page margin of 36.
TEST(XfaField, WidgetsOfEachKind) {
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\">"
        "<field name=\"t\" w=\"100\" h=\"20\" access=\"readOnly\"><ui><textEdit><border><edge presence=\"hidden\"/>"
        "<edge presence=\"hidden\"/><edge/><edge presence=\"hidden\"/></border></textEdit></ui><value><text maxChars="
        "\"8\">def</text></value><font typeface=\"Times New Roman\" size=\"400\" weight=\"bold\"/><para hAlign=\"right\"/>"
        "<assist><toolTip>tip</toolTip></assist></field>"
        "<field name=\"d\" w=\"100\" h=\"20\"><ui><dateTimeEdit/><picture>date{DD.MM.YYYY}</picture></ui>"
        "</field>"
        "<field name=\"c\" w=\"30\" h=\"6\"><ui><checkButton/></ui><items><text>yes</text><text>no</text></items></field>"
        "<field name=\"l\" w=\"100\" h=\"20\"><ui><choiceList open=\"multiSelect\"/></ui><items><text>A</text>"
        "<text>B</text></items><items save=\"1\"><text>1</text></items></field>"
        "<field name=\"x\" w=\"100\" h=\"20\"><ui><barcode/></ui><value><text>123</text></value></field>"
        "<field name=\"u\" w=\"100\" h=\"20\"><ui><mystery/></ui></field>"
        "<field w=\"100\" h=\"20\"><ui><passwordEdit/></ui></field>"
        "</subform>",
        "<form1><d>2024-03-05</d><c>yes</c></form1>");
    ASSERT_TRUE(f) << f.error().message();
    const auto ws = widgets(*f);
    ASSERT_EQ(ws.size(), 5u);
    const items::Widget& t = *ws[0];
    EXPECT_EQ(t.name, "t");
    EXPECT_EQ(t.som, "form1[0].t[0]");
    // The data has no element t, so the value is the template's, and it equals the default.
    EXPECT_EQ(t.value, "def");
    EXPECT_EQ(t.default_, "def");
    EXPECT_EQ(t.max_chars, 8u);
    EXPECT_EQ(t.tooltip, "tip");
    EXPECT_TRUE(t.read_only);
    // The template hides all edges but the third, the bottom one, and this is the style such a
    // border gets. A widget with another single visible edge gets 1.
    EXPECT_EQ(t.border_style, 2);
    // The template asks for 400; the size is cut to 300.
    EXPECT_EQ(t.style.size, 300);
    EXPECT_EQ(t.style.family, dovel_xfa::text::Family::Times);
    EXPECT_TRUE(t.style.bold);
    EXPECT_EQ(t.style.scale, 1);
    EXPECT_EQ(t.align, 2);
    // The picture reaches the widget in lower case and without its date{} wrapper.
    EXPECT_EQ(std::get<items::WidgetKind::Date>(ws[1]->kind.v).format, "dd.mm.yyyy");
    // The data holds 2024-03-05; the widget's value is already written in the field's own format.
    EXPECT_EQ(ws[1]->value, "05.03.2024");
    // A 6-point-high check box field: a 6-point box at the right end.
    const items::Widget& c = *ws[2];
    // The box is 10 wide by default but is cut to the field's height of 6, and it goes to the
    // right end: 36 + 30 - 6 = 60. Above it lie two fields of 20, which gives y 36 + 40.
    EXPECT_EQ(c.rect, (model::Rect{36 + 24, 36 + 40, 6, 6}));
    EXPECT_EQ(c.items, (std::vector<std::string>{"yes", "no"}));
    EXPECT_EQ(c.value, "yes");
    // The field gives no border, and a check box then gets a default one, so that its box can be
    // seen.
    EXPECT_EQ(c.border_style, 1);
    const auto& choice = std::get<items::WidgetKind::Choice>(ws[3]->kind.v);
    // Pairs hold the saved value first and the shown text second. The save list has one entry for
    // two shown ones, so B has no saved value and stands for itself.
    EXPECT_EQ(choice.options, (std::vector<std::pair<std::string, std::string>>{{"1", "A"}, {"B", "B"}}));
    EXPECT_TRUE(choice.list && choice.multi);
    EXPECT_EQ(ws[4]->name, "field");
    EXPECT_TRUE(std::holds_alternative<items::WidgetKind::Password>(ws[4]->kind.v));
    // The warnings come in the order of the fields in the template, x before u.
    EXPECT_EQ(f->warnings, (std::vector<std::string>{"barcode fields show their value as text, not as bars",
                                                     "a field of an unknown kind is left blank"}));
    // Counts the fields that became widgets, so the barcode and the unknown one aren't in it.
    EXPECT_EQ(f->fields, 5u);
}

TEST(XfaField, CheckBoxPlacesAndCaptions) {
    // Lays out a single field and gives its widget's rectangle, or an empty one when the field has
    // no widget. Results include the page margin, so a field's left and upper sides are both at
    // 36.
    const auto rect_of = [](const std::string& field) {
        const auto f = lay("<subform name=\"form1\" layout=\"tb\">" + field + "</subform>");
        EXPECT_TRUE(f);
        const auto ws = widgets(*f);
        return ws.empty() ? model::Rect{} : ws[0]->rect;
    };
    // The box of 10 goes to the right end by default, 36 + 100 - 10 = 126, and to the top. A
    // caption takes its reserve off first: with 40 reserved, 60 points are left, and a centred box
    // is moved in by (60 - 10) / 2 = 25.
    EXPECT_EQ(rect_of("<field w=\"100\" h=\"20\"><ui><checkButton/></ui></field>"), (model::Rect{126, 36, 10, 10}));
    // Bottom alignment puts the box at 36 + 20 - 10 = 46; the horizontal place stays the same.
    EXPECT_EQ(rect_of("<field w=\"100\" h=\"20\"><ui><checkButton/></ui><para vAlign=\"bottom\"/></field>"),
              (model::Rect{126, 46, 10, 10}));
    // A left caption with reserve 40 and a centred box in what is left.
    EXPECT_EQ(rect_of("<field w=\"100\" h=\"20\"><ui><checkButton/></ui><para hAlign=\"center\" vAlign=\"top\"/>"
                      "<caption reserve=\"40\"><value><text>Hi</text></value></caption></field>"),
              (model::Rect{36 + 40 + 25, 36, 10, 10}));
    // A caption whose reserve passes the width leaves no widget.
    EXPECT_EQ(rect_of("<field w=\"30\" h=\"20\"><caption reserve=\"40\"><value><text>Hi</text></value></caption>"
                      "</field>"),
              (model::Rect{}));
    // A hidden caption takes no room; an invisible one keeps it.
    EXPECT_EQ(rect_of("<field w=\"100\" h=\"20\"><caption reserve=\"40\" presence=\"hidden\"/></field>").x, 36);
    // The caption isn't shown, but its reserve of 40 still moves the widget from 36 to 76.
    EXPECT_EQ(rect_of("<field w=\"100\" h=\"20\"><caption reserve=\"40\" presence=\"invisible\"/></field>").x, 76);
}

// A picture that can't be used costs a warning and the image item, but not the layout and not the
// widget.
TEST(XfaField, PicturesFromTheData) {
    const std::string field = "<field name=\"p\" w=\"100\" h=\"50\"><ui><imageEdit/></ui></field>";
    // Without a name the data is looked up under field, and the warning speaks of an image field
    // instead of giving a name.
    const std::string unnamed = "<field w=\"100\" h=\"50\"><ui><imageEdit/></ui></field>";
    // The last row is sized to go just past the limit: four base64 characters hold 3 bytes, so
    // 44739245 characters hold 33554433 whole bytes, one more than 32 MB.
    const struct {
        // The warning doubles as the label of a failed check; an empty one means that the picture
        // is accepted without any warning.
        std::string body, data, warning;
        std::size_t images;
    } cases[] = {
        {field, "<p>" + base64_png(10, 10) + "</p>", "", 1},
        {field, "<p>not base64!</p>", "p: the data holds no readable picture (not base64) and is left out", 0},
        {field, "<p>aGVsbG8gd29ybGQ=</p>", "p: the picture in the data is not a JPEG, PNG, GIF, BMP or TIFF and is left out",
         0},
        {unnamed, "<field>%%%%</field>", "an image field: the data holds no readable picture (not base64) and is left out",
         0},
        {field, "<p>" + std::string(44739245, 'A') + "</p>", "p: the picture in the data is larger than 32 MB and is left out",
         0},
    };
    for (const auto& c : cases) {
        const auto f = lay("<subform name=\"form1\" layout=\"tb\">" + c.body + "</subform>", "<form1>" + c.data + "</form1>");
        ASSERT_TRUE(f) << c.warning;
        std::size_t images = 0;
        for (const auto& i : f->pages[0].items) images += std::holds_alternative<items::Image>(i.v) ? 1 : 0;
        EXPECT_EQ(images, c.images) << c.warning;
        if (c.warning.empty()) {
            EXPECT_TRUE(f->warnings.empty());
        } else {
            EXPECT_EQ(f->warnings, std::vector<std::string>{c.warning});
        }
        // Checked for all rows: the field stays an image widget even where its picture was left
        // out.
        ASSERT_EQ(widgets(*f).size(), 1u);
        EXPECT_TRUE(std::holds_alternative<items::WidgetKind::Image>(widgets(*f)[0]->kind.v));
    }
}

TEST(XfaField, LongTextsFlowAcrossPages) {
    std::string value;
    // At 11.5 points a line, 200 lines are 2300 points high, far more than one page holds.
    for (int i = 0; i < 200; ++i) value += fmt::format("line {}\n", i);
    const auto f = lay("<subform name=\"form1\" layout=\"tb\"><field w=\"300\"><ui><textEdit multiLine=\"1\"/></ui>"
                       "<value><text>" + value + "</text></value></field></subform>");
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_GE(f->pages.size(), 3u);
    // A text spread over pages is drawn as plain spans. No widget is made, so the field isn't
    // counted.
    EXPECT_EQ(f->fields, 0u);
    EXPECT_EQ(f->warnings, std::vector<std::string>{"a text field: its text is longer than a page; it is shown "
                                                    "across pages and can't be edited here"});
    // The bar after each span marks where it ends, so the searches below match a complete line and
    // not the start of a longer one.
    std::string shown;
    for (const auto& p : f->pages)
        for (const auto& i : p.items)
            if (const auto* s = i.span()) shown += s->text + "|";
    EXPECT_NE(shown.find("line 0|"), std::string::npos);
    EXPECT_NE(shown.find("line 199|"), std::string::npos);
}

TEST(XfaField, ValueTextShrinksAndItsBudget) {
    // Draws into a box 50 wide and h high with a 10-point font, without a form around it. Callers
    // read the first span's size, which shows the factor that was chosen.
    const auto spans = [](double h, const std::string& text) {
        layout::Layouter l;
        l.pages.emplace_back();
        layout::FontSpec font;
        font.typeface = "Helvetica";
        EXPECT_TRUE(l.draw_value_text(model::Value::text_(text), model::Rect{0, 0, 50, h}, font, {}, ""));
        std::vector<dovel_xfa::text::Span> out;
        for (const auto& i : l.pages[0].items)
            if (const auto* s = i.span()) out.push_back(*s);
        return out;
    };
    // Far too much text for a height of 3, yet it keeps its full size. This is the lower limit of
    // shrinking, not a text that fits.
    EXPECT_EQ(spans(3, "a b c d e f g h i j k l m n o p")[0].size, 10);  // under 4 points: never shrunk
    EXPECT_EQ(spans(100, "short")[0].size, 10);
    // The text still doesn't fit at the smallest factor. That factor is used all the same, 10 *
    // 0.7 = 7, and the text may run out of its box.
    EXPECT_NEAR(spans(12, "two lines of text here")[0].size, 7, 1e-9);  // fits at no factor: 0.7
    layout::Layouter l;
    l.pages.emplace_back();
    // The character budget is used up beforehand, so a single further letter has to fail.
    l.text_chars = layout::kMaxTextChars;
    const auto r = l.draw_value_text(model::Value::text_("x"), model::Rect{0, 0, 50, 2}, {}, {}, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the form draws far more text than the reader lays out");
}

// A value's text that fits its box at full size is broken into lines once,
// placed where a layout of its own places it, and charged as the height
// check and the final layout together; one that must shrink is measured at
// each size tried and laid out again.
TEST(XfaField, AFittingValueTextIsBrokenIntoLinesOnce) {
    struct Case {
        double h;
        const char* text;
        model::VAlign align;
        // How many times the text may be broken into lines, counted over the call.
        std::uint64_t breaks;
    };
    const Case cases[] = {
        {100, "short", model::VAlign::Top, 1},
        {100, "two lines of text here and then some more", model::VAlign::Middle, 1},
        {40, "a few words at the bottom", model::VAlign::Bottom, 1},
        {12, "two lines of text here", model::VAlign::Top, 7},  // no factor fits: 6 sizes tried, the final layout
    };
    for (const Case& c : cases) {
        layout::Layouter l;
        l.pages.emplace_back();
        layout::FontSpec font;
        font.typeface = "Helvetica";
        dovel_xfa::text::Para para;
        para.v_align = c.align;
        // The counter runs on through the whole process, so the difference is compared and not the
        // value itself.
        const std::uint64_t before = dovel_xfa::text::line_breaks();
        ASSERT_TRUE(l.draw_value_text(model::Value::text_(c.text), model::Rect{0, 0, 50, c.h}, font, para, ""));
        EXPECT_EQ(dovel_xfa::text::line_breaks() - before, c.breaks) << c.text;
        // The rest compares with a layout at full size, which doesn't apply to the text that had
        // to shrink.
        if (c.breaks != 1) continue;
        // One line break is done but two are charged: the text short, 5 characters, costs 10. The
        // budget therefore runs out at the same point as if the height check and the final layout
        // had each broken the text.
        EXPECT_EQ(l.text_chars, 2 * std::string_view(c.text).size()) << c.text;
        // This style has to match the font above, or the comparison would measure two different
        // layouts.
        dovel_xfa::text::TextStyle st;
        st.family = dovel_xfa::text::Family::Helvetica;
        const auto alone =
            dovel_xfa::text::layout(dovel_xfa::text::plain(c.text), model::Rect{0, 0, 50, c.h}, para, st, {});
        std::vector<dovel_xfa::text::Span> drawn;
        for (const auto& i : l.pages[0].items)
            if (const auto* s = i.span()) drawn.push_back(*s);
        // Stops the test before the loop, which indexes both lists by the same number.
        ASSERT_EQ(drawn.size(), alone.spans.size()) << c.text;
        for (std::size_t k = 0; k < drawn.size(); ++k) {
            // Compared exactly, without a tolerance: reusing the lines of the height check must
            // not move anything.
            EXPECT_EQ(drawn[k].text, alone.spans[k].text);
            EXPECT_EQ(drawn[k].x, alone.spans[k].x);
            EXPECT_EQ(drawn[k].y, alone.spans[k].y);
            EXPECT_EQ(drawn[k].size, alone.spans[k].size);
        }
    }
}

TEST(XfaField, WidgetBorders) {
    // Without a border in the template the second argument decides: true gives a solid half-point
    // frame on white, false gives no border.
    const auto wb = layout::field::widget_border(std::nullopt, true);
    EXPECT_EQ(wb.border_style, 1);
    EXPECT_EQ(wb.border_width, 0.5);
    EXPECT_EQ(wb.background, (model::Color{1, 1, 1}));
    EXPECT_EQ(layout::field::widget_border(std::nullopt, false).border_style, 0);
    model::Border b;
    // A border is present but none of its edges is visible, which has to count as no border and
    // leave the colour unset.
    for (auto& e : b.edges) e.presence = model::Presence::Hidden;
    EXPECT_EQ(layout::field::widget_border(b, false).border_style, 0);
    EXPECT_FALSE(layout::field::widget_border(b, false).border_color);
    // Index 3 is the left edge. One visible edge is enough for a frame of style 1; the underline
    // style belongs to the bottom edge.
    b.edges[3].presence = model::Presence::Visible;
    b.edges[3].thickness = 30;
    EXPECT_EQ(layout::field::widget_border(b, false).border_style, 1);
    // The thickness of 30 is cut to 12, the widest a widget's border gets.
    EXPECT_EQ(layout::field::widget_border(b, false).border_width, 12);
}

// A rich text's paragraphs are read where the value holds them; a plain
// text is cut into its own; other values have none.
TEST(XfaField, ParagraphsOfValues) {
    model::RichText rich;
    // The second paragraph is left without runs; it has to be counted all the same.
    rich.paragraphs.resize(2);
    rich.paragraphs[0].runs.emplace_back().text = "bold";
    const model::Value r{model::Value::Rich{rich}};
    const model::Value t = model::Value::text_("one\ntwo\nthree");
    const model::Value e;
    const struct {
        const char* name;
        // A reference and not a copy: the check for reading in place compares addresses, so the
        // table must refer to the values declared above.
        const model::Value& value;
        std::size_t count;
        // True where the paragraphs must be the very vector inside the value, without a copy
        // having been made.
        bool in_place;
    } cases[] = {{"rich", r, 2, true}, {"plain", t, 3, false}, {"empty", e, 0, false}};
    for (const auto& c : cases) {
        // Has to be kept in a named variable. For a plain text the cut paragraphs aren't in the
        // value, so the reference taken from it on the next line is good only while this object
        // lives.
        const layout::field::Paragraphs held = layout::field::paragraphs_of(c.value);
        const std::vector<model::Paragraph>& got = held;
        EXPECT_EQ(got.size(), c.count) << c.name;
        // The null check comes first, so for a plain or empty value the address isn't formed and
        // the result is simply false.
        EXPECT_EQ(c.value.rich() && &got == &c.value.rich()->paragraphs, c.in_place) << c.name;
        if (c.value.rich()) {
            EXPECT_EQ(got, c.value.rich()->paragraphs) << c.name;
        }
    }
    // The temporary lasts until the end of this statement, long enough to compare the text of the
    // second line.
    EXPECT_EQ(layout::field::paragraphs_of(t).get()[1].runs[0].text, "two");
}

// Puts the kinds together on a small page of 300 x 200, so that they also have to get along with
// page breaks. The checks are coarse: counts, and the shape of the turned picture.
TEST(XfaField, AFormOfEveryKindLaysOut) {
    const std::string png = base64_png(2, 2);
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><contentArea w=\"300\" h=\"200\"/><medium "
        "short=\"300\" long=\"200\"/></pageArea></pageSet>"
        "<field name=\"t\" w=\"100\"><ui><textEdit multiLine=\"1\"/></ui><caption placement=\"top\"><value>"
        "<text>Caption text</text></value></caption><font typeface=\"Times\" size=\"9\"/></field>"
        "<field name=\"c\" w=\"80\"><ui><checkButton size=\"8\"/></ui><caption><value><text>Yes</text></value>"
        "</caption></field><field name=\"b\" w=\"80\" h=\"20\"><ui><button/></ui><caption><value><text>Go"
        "</text></value></caption></field><subform w=\"100\" h=\"60\"><draw x=\"10\" w=\"50\" h=\"50\" "
        "rotate=\"90\"><value><image>" + png + "</image></value></draw></subform><exclGroup name=\"g\" layout=\"lr-tb\"><field w=\"20\"><ui><checkButton/></ui>"
        "</field><field w=\"20\"><ui><checkButton/></ui></field></exclGroup></subform>",
        "<form1><t>a long text a long text a long text</t><c>1</c><g>2</g></form1>");
    ASSERT_TRUE(f) << f.error().message();
    // The text field, the check box, the button and the group's two radio buttons. The turned draw
    // is not a field.
    EXPECT_EQ(f->fields, 5u);
    EXPECT_EQ(widgets(*f).size(), 5u);
    // The turned draw of the positioned subform is one item holding its
    // picture.
    std::size_t turned = 0;
    for (const auto& p : f->pages)
        for (const auto& i : p.items)
            if (const auto* t = i.turned()) {
                ++turned;
                // Must hold before the picture is read by index.
                ASSERT_EQ(t->items.size(), 1u);
                EXPECT_TRUE(std::holds_alternative<items::Image>(t->items[0].v));
                // Counted in quarter turns: rotate 90 in the template is 1.
                EXPECT_EQ(t->turns, 1);
            }
    EXPECT_EQ(turned, 1u);
}


TEST(XfaDraw, PageNumbersInRichText) {
    // The pair of braces is filled with page for one field and pageCount for the other. These
    // fields are what the embeds in the rich text point to, by their ids pn and pc.
    const std::string script = "<event activity=\"layoutReady\"><script contentType=\"application/x-javascript\">"
                               "this.rawValue = xfa.layout.{}(this);</script></event>";
    // fmt::runtime is needed because the format text is a variable, which fmt can't check while
    // compiling. The last field, 700 high, doesn't fit under the 40 points above it, and so makes
    // the second page.
    const auto f = lay(
        "<subform name=\"form1\" layout=\"tb\"><field id=\"pn\" name=\"n\" w=\"10\" h=\"10\">" +
        fmt::format(fmt::runtime(script), "page") + "</field><field id=\"pc\" name=\"c\" w=\"10\" h=\"10\">" +
        fmt::format(fmt::runtime(script), "pageCount") +
        "</field><draw w=\"300\" h=\"20\"><value><exData contentType=\"text/html\"><body "
        "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><p>Page "
        "<span xfa:embed=\"#pn\"/> of <span xfa:embed=\"#pc\"/></p></body></exData></value></draw>"
        "<field w=\"10\" h=\"700\"/></subform>");
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_EQ(f->pages.size(), 2u);
    std::string shown;
    // The text is split into several spans where the embedded numbers stand, so they are joined
    // before comparing.
    for (const auto& i : f->pages[0].items)
        if (const auto* s = i.span()) shown += s->text;
    // The count was U+E000 while laying out, filled in at the end.
    EXPECT_EQ(shown, "Page 1 of 2");
}


// The first page of a form laid out for that page alone: where it shows the
// page count the layout goes on to the end without starting again, and
// gives the first page of the whole layout; where only a later page shows
// it, laying out stops after the first page.
TEST(XfaDraw, FirstPageShowingThePageCountIsLaidOutOnce) {
    const std::string ready = "<event activity=\"layoutReady\"><script contentType=\"application/x-javascript\">"
                              "this.rawValue = xfa.layout.{}(this);</script></event>";
    const std::string counter =
        "<draw w=\"300\" h=\"20\"><value><exData contentType=\"text/html\"><body "
        "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><p>Page "
        "<span xfa:embed=\"#pn\"/> of <span xfa:embed=\"#pc\"/></p></body></exData></value></draw>";
    // The ids have to match the embeds in the counter above. The fields stand first in both cases
    // and hold no text themselves, so the spans on a page come from the counter.
    const std::string fields = "<field id=\"pn\" name=\"n\" w=\"10\" h=\"10\">" +
                               fmt::format(fmt::runtime(ready), "page") +
                               "</field><field id=\"pc\" name=\"c\" w=\"10\" h=\"10\">" +
                               fmt::format(fmt::runtime(ready), "pageCount") + "</field>";
    // Two fields of 700 points can't share a page, so these three alone make at least three pages.
    const std::string tall = "<field w=\"10\" h=\"700\"/><field w=\"10\" h=\"700\"/><field w=\"10\" h=\"700\"/>";
    struct Case {
        const char* what;
        std::string body;
        std::uint64_t restarts;
        // Whether the first page carries the counter's text; if not, it shows no text at all.
        bool shown;
    };
    const std::vector<Case> cases = {
        {"the count on the first page", fields + counter + tall, 0, true},
        {"the count on the last page", fields + tall + counter, 0, false},
    };
    // Puts the position beside each text, so that a span with the right words in a different place
    // also counts as a difference.
    const auto spans = [](const items::Page& p) {
        std::string out;
        for (const auto& i : p.items)
            if (const auto* s = i.span()) out += fmt::format("{} {} {};", s->text, s->x, s->y);
        return out;
    };
    for (const Case& c : cases) {
        const model::Template t = form_of("<subform name=\"form1\" layout=\"tb\">" + c.body + "</subform>");
        // The complete layout is the measure for the first page alone: both the page count and the
        // places are taken from it.
        const auto whole = layout::layout_inner(t, nullptr);
        ASSERT_TRUE(whole) << c.what << ": " << whole.error().message();
        ASSERT_GE(whole->pages.size(), 3u) << c.what;
        // Read after the complete layout, so that restarts made there aren't counted against the
        // limited one.
        const std::uint64_t before = layout::layouts_restarted();
        std::size_t steps = 0;
        // The last argument asks for one page. The step count is passed just because it stands
        // before that argument, and isn't checked.
        const auto first = layout::layout_inner(t, nullptr, nullptr, &steps, 1);
        EXPECT_EQ(layout::layouts_restarted() - before, c.restarts) << c.what;
        ASSERT_TRUE(first) << c.what << ": " << first.error().message();
        ASSERT_EQ(first->pages.size(), 1u) << c.what;
        EXPECT_EQ(spans(first->pages[0]), spans(whole->pages[0])) << c.what;
        // The spans cover the text alone; the item count also covers the widgets on the page.
        EXPECT_EQ(first->pages[0].items.size(), whole->pages[0].items.size()) << c.what;
        std::string shown;
        for (const auto& i : first->pages[0].items)
            if (const auto* s = i.span()) shown += s->text;
        // One page is returned, yet the number shown is that of the whole form, which the layout
        // can know only by going on to the end.
        EXPECT_EQ(shown, c.shown ? fmt::format("Page 1 of {}", whole->pages.size()) : "") << c.what;
    }
}

TEST(XfaField, HugeTextsStayWithinTheLimits) {
    // A 10 MB word breaks between characters; a 100 MB text spends the text
    // budget: both end within the limits, the second with its message.
    layout::Layouter l;
    // The box below is 3 points high, under the height where shrinking starts, so the long word is
    // laid out once at full size instead of being tried at several.
    l.pages.emplace_back();
    layout::FontSpec font;
    const std::string word(10000000, 'w');
    EXPECT_TRUE(l.draw_value_text(model::Value::text_(word), model::Rect{0, 0, 300, 3}, font, {}, ""));
    // A word kept on one line would give a single span; more than a thousand show that it was
    // broken up.
    EXPECT_GT(l.pages[0].items.size(), 1000u);
    std::string text;
    // The text grows by 11 characters at a time, so the full size is reserved at the start to
    // spare the repeated copying.
    text.reserve(100000000);
    while (text.size() < 100000000) text += "some words ";
    // The count of characters belongs to a layouter, and the long word has already used up part of
    // the first one's budget.
    layout::Layouter m;
    m.pages.emplace_back();
    const auto r = m.draw_value_text(model::Value::text_(text), model::Rect{0, 0, 300, 700}, font, {}, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the form draws far more text than the reader lays out");
}

TEST(XfaField, TemplateNamesAreReadOnlyWhenANameMayClash) {
    // Field names are read from the template only when a field is unnamed or
    // its name was given before: a form of distinct names never reads them.
    const auto field = [](const std::string& name, double y) {
        // An empty name leaves the attribute out altogether, which makes the field unnamed instead
        // of naming it with an empty string.
        return fmt::format("<field {}y=\"{}pt\" w=\"100pt\" h=\"20pt\"><ui><textEdit/></ui></field>",
                           name.empty() ? std::string() : fmt::format("name=\"{}\" ", name), y);
    };
    const struct {
        const char* what;
        std::vector<std::string> names;
        // At most one in all rows: the names are gathered once, however many fields then need
        // them.
        std::uint64_t reads;
        // A later field's own name is left to it: with a, a and a_2 the second a can't become a_2
        // and gets a_3. That is why a clash needs the names of the whole template and not just
        // those given so far.
        std::vector<std::string> given;
    } cases[] = {
        {"distinct names", {"a", "b", "c"}, 0, {"a", "b", "c"}},
        {"a name given twice", {"a", "a"}, 1, {"a", "a_2"}},
        {"a second copy past a template name", {"a", "a", "a_2"}, 1, {"a", "a_3", "a_2"}},
        {"an unnamed field", {"a", ""}, 1, {"a", "field"}},
        {"an unnamed field beside one named so", {"field", ""}, 1, {"field", "field_2"}},
    };
    for (const auto& c : cases) {
        std::string body;
        // Steps of 30 points keep the 20-point fields from overlapping in the positioned subform.
        for (std::size_t i = 0; i < c.names.size(); ++i) body += field(c.names[i], 30.0 * static_cast<double>(i));
        const model::Template t = form_of("<subform name=\"form1\" layout=\"position\" w=\"400pt\" h=\"400pt\">" +
                                          body + "</subform>");
        // A counter for the whole process, so just the difference made by this layout is compared.
        const std::uint64_t before = layout::template_name_reads();
        const auto laid = layout::layout_inner(t, nullptr);
        ASSERT_TRUE(laid) << c.what << ": " << laid.error().message();
        EXPECT_EQ(layout::template_name_reads() - before, c.reads) << c.what;
        std::vector<std::string> given;
        for (const auto& p : laid->pages)
            for (const auto& i : p.items)
                if (const auto* w = i.widget()) given.push_back(w->name);
        EXPECT_EQ(given, c.given) << c.what;
    }
}

TEST(XfaDraw, APictureDrawnOftenReadsItsHeaderOnce) {
    // A 1 x 1 PNG, drawn by every instance of a repeated subform and measured
    // where its draw has no height of its own.
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    // The size attributes are left to the caller, because leaving out h is what makes the layout
    // measure the picture as well as draw it.
    const auto draw = [&](const std::string& size) {
        return "<draw name=\"pic\" " + size + "><value><image contentType=\"image/png\">" + png +
               "</image></value></draw>";
    };
    const struct {
        const char* what;
        std::string body;
        std::size_t images;
        // Counted per picture in the template, not per drawing: three instances of one draw read
        // the header once. Two draws count as two even though they hold the same bytes.
        std::uint64_t reads;
    } cases[] = {
        {"three instances of a fixed box",
         "<subform name=\"row\" layout=\"position\" w=\"200pt\" h=\"60pt\"><occur initial=\"3\" max=\"3\"/>" +
             draw("w=\"40pt\" h=\"20pt\"") + "</subform>",
         3, 1},
        {"two instances measured for their height",
         "<subform name=\"row\" layout=\"tb\" w=\"200pt\"><occur initial=\"2\" max=\"2\"/>" + draw("w=\"40pt\"") +
             "</subform>",
         2, 1},
        {"two pictures", draw("w=\"40pt\" h=\"20pt\"") + draw("w=\"30pt\" h=\"30pt\""), 2, 2},
    };
    for (const auto& c : cases) {
        // One template per row, so that a header read for one row can't serve another.
        const model::Template t = form_of("<subform name=\"form1\" layout=\"tb\">" + c.body + "</subform>");
        const std::uint64_t before = layout::picture_headers_read();
        const auto laid = layout::layout_inner(t, nullptr);
        ASSERT_TRUE(laid) << c.what << ": " << laid.error().message();
        EXPECT_EQ(layout::picture_headers_read() - before, c.reads) << c.what;
        std::vector<const items::Image*> images;
        for (const auto& p : laid->pages)
            for (const auto& i : p.items)
                if (const auto* img = std::get_if<items::Image>(&i.v)) images.push_back(img);
        ASSERT_EQ(images.size(), c.images) << c.what;
        for (const auto* img : images) {
            // The 1 x 1 picture fills the square its box holds.
            EXPECT_NEAR(img->rect.w, img->rect.h, 1e-9) << c.what;
            // Rules out an empty rectangle, whose equal sides of 0 would pass the check before. In
            // a box of 40 x 20 the square is 20 x 20.
            EXPECT_GT(img->rect.w, 0) << c.what;
        }
    }
}

}  // namespace xfa_draw_tests
