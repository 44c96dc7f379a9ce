// The page emitter: the page object and its resources, the content of every
// item kind, view-limited and turned content, text faces and characters
// outside WinAnsi, and images shared by their digest.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/pdf.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf_testing.h"

namespace {

namespace pdf_page_test {

namespace items = dovel_xfa::layout::items;
namespace pt = dovel_xfa::pdf_testing;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The default size of 612 by 792 feeds the expected numbers below. Item coordinates run down from
// the top edge and PDF ones up from the bottom, so a box at y 20 that is 40 high is written at 792
// - 20 - 40 = 732.
items::Page page_of(std::vector<items::Item> list, double w = 612, double h = 792) {
    items::Page p;
    p.items = std::move(list);
    p.width = w;
    p.height = h;
    return p;
}

// Sets one view flag and leaves the other as Relevant starts it, which makes the item a
// screen-only one. The item is boxed because Relevant is itself one of the alternatives of Item,
// so it can't hold an Item directly.
items::Item screen(items::Item i) {
    items::Relevant r;
    r.item = dovel_xfa::model::Boxed<items::Item>(std::move(i));
    r.screen = true;
    return items::Item(std::move(r));
}

// The counterpart of screen(). Items wrapped here belong to the group in slot 1 of the emitter's
// groups, those of screen() to slot 0.
items::Item print(items::Item i) {
    items::Relevant r;
    r.item = dovel_xfa::model::Boxed<items::Item>(std::move(i));
    r.print = true;
    return items::Item(std::move(r));
}

// A red box 30 wide and 40 high. On a page 792 high its content is "1 0 0 rg 10 732 30 40 re f",
// the text that the block and turning tests look for.
items::Item fill(double x = 10, double y = 20) { return items::Fill{{x, y, 30, 40}, {1, 0, 0}}; }

// The som is built from the name, so "a" gives "form1[0].a[0]". The widget is a real form field:
// it adds an annotation to the page but no content.
items::Widget text_widget(std::string name) {
    items::Widget w;
    w.name = name;
    w.som = "form1[0]." + name + "[0]";
    w.rect = {10, 10, 100, 20};
    w.kind.v = items::WidgetKind::Text{};
    return w;
}

// A line end at the close of the text adds no empty entry, so "a\nb\n" gives two strings, while a
// blank line in the middle is kept as an empty one.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t end = s.find('\n', start);
        // Without a further line end, end is npos and the count passed is far too large; substr
        // cuts it at the end of the string, so the last line still comes out whole.
        out.push_back(s.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The keys are compared as a list, so their order in the page dictionary is part of what is
// checked, as is the absence of an annotation or area key when there is nothing to put in them.
TEST(XfaPdfPage, AnEmptyPage) {
    pt::Written w = pt::write_pages({page_of({}, 300, 400)});
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.pages.size(), 1u);
    const Dict page = pt::dict_at(w.doc, w.pages[0]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : page) keys.push_back(k.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Parent", "MediaBox", "Resources", "Contents"}));
    EXPECT_EQ(*page.reference("Parent"), pt::pages_root(w.doc));
    const auto* box = page.get("MediaBox")->as_array();
    ASSERT_EQ(box->size(), 4u);
    // Whole numbers such as 300 are expected as reals in the box too, so the kind is tested apart
    // from the value.
    EXPECT_EQ((*box)[2].kind(), Object::Kind::Real);
    EXPECT_EQ((*box)[3].as_f64(), 400);
    const Dict& res = *page.get("Resources")->as_dict();
    ASSERT_EQ(res.len(), 1u);
    // The font dictionary is present even when no text was drawn; it is just empty.
    EXPECT_TRUE(res.get("Font")->as_dict()->empty());
    const auto c = w.doc.get(page.reference("Contents")->num, 0);
    EXPECT_EQ(c->as_stream()->dict.name("Filter"), "FlateDecode");
    // The page still has a compressed content stream, which decodes to nothing. content_of()
    // relies on that, as it follows the reference without a check.
    EXPECT_EQ(pt::content_of(w.doc, w.pages[0]), "");
    EXPECT_TRUE(w.warnings.empty());
}

TEST(XfaPdfPage, PageAreaAndAnnotationsKeys) {
    items::Page p = page_of({items::Item(text_widget("a"))});
    // The bytes C3 A4 are the UTF-8 form of a letter outside ASCII, so reading the area back shows
    // that the name survives its stored form. The letter g after them is no hex digit and so ends
    // the escape.
    p.area = "P\xC3\xA4ge1";
    pt::Written w = pt::write_pages({p});
    const Dict page = pt::dict_at(w.doc, w.pages[0]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : page) keys.push_back(k.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Parent", "MediaBox", "Resources", "Contents",
                                              "DVXfaArea", "Annots"}));
    EXPECT_EQ(dovel_xfa::pdf::markers::area(w.doc, page), "P\xC3\xA4ge1");
    EXPECT_EQ(page.get("Annots")->as_array()->size(), 1u);
    // A widget puts nothing into the content.
    EXPECT_EQ(pt::content_of(w.doc, w.pages[0]), "");
}

// The pages here are 100 high, so a line at y 10 is drawn at y 90.
TEST(XfaPdfPage, ContentOfEachItemKind) {
    items::Line line{5, 10, 105, 10, 0.5, {0, 0, 1}, items::Dash::Solid};
    items::Line dashed = line;
    dashed.dash = items::Dash::Dashed;
    // The fill covers the whole box, from y 100 down to 70, but the stroke path is moved in by
    // half its width. With a stroke of 2 it runs from 1 to 19 across and from 99 to 71 down, so
    // the painted line stays inside the box.
    items::BorderBox filled;
    filled.fill = dovel_xfa::model::Color{0.5, 0.5, 0.5};
    filled.stroke_width = 2;
    filled.rect = {0, 0, 20, 30};
    items::BorderBox dashed_box = filled;
    dashed_box.fill.reset();
    dashed_box.stroke_style = 1;
    // Style 2 draws no line around a box. With the fill gone too, the item must write nothing at
    // all, not even an empty q and Q pair.
    items::BorderBox no_stroke = filled;
    no_stroke.fill.reset();
    no_stroke.stroke_style = 2;
    // The radius of 5 less half the stroke leaves 4, so the curve runs from (1, 95) to (5, 99).
    // Its control points lie 4 * 0.5523 = 2.209 along the tangents, which gives 97.209 and 5 -
    // 2.209 = 2.791. Being open at the bottom, the path starts at the lower left, ends at the
    // lower right and has no closing h.
    items::BorderBox rounded;
    rounded.stroke_width = 2;
    rounded.rect = {0, 0, 20, 30};
    rounded.radii = {5, 0, 0, 0};
    rounded.open_bottom = true;
    const struct {
        const char* what;
        items::Item item;
        std::string content;
    } cases[] = {
        {"fill", fill(), "1 0 0 rg 10 40 30 40 re f\n"},
        {"line", line, "q 0 0 1 RG 0.5 w 5 90 m 105 90 l S Q\n"},
        {"dashed line", dashed, "q 0 0 1 RG 0.5 w [2 2] 0 d 5 90 m 105 90 l S Q\n"},
        {"filled border", filled,
         "0.5 0.5 0.5 rg 0 100 m 20 100 l 20 70 l 0 70 l h f\nq 0 0 0 RG 2 w 1 99 m 19 99 l 19 71 l "
         "1 71 l h S Q\n"},
        // Dashes three stroke widths long and apart.
        {"dashed border", dashed_box, "q 0 0 0 RG 2 w [6 6] 0 d 1 99 m 19 99 l 19 71 l 1 71 l h S Q\n"},
        {"no stroke, no fill", no_stroke, ""},
        {"a rounded box open at the bottom, its radius less half the stroke", rounded,
         "q 0 0 0 RG 2 w 1 71 m 1 95 l 1 97.209 2.791 99 5 99 c 19 99 l 19 71 l S Q\n"},
    };
    for (const auto& c : cases) {
        // Every case gets a page of its own, so the whole content can be compared with no
        // neighbouring item in it.
        pt::Written w = pt::write_pages({page_of({c.item}, 200, 100)});
        EXPECT_EQ(pt::content_of(w.doc, w.pages[0]), c.content) << c.what;
    }
}

TEST(XfaPdfPage, TextObjectsAndFaces) {
    // Brackets end or nest a PDF string, so the expected text has a backslash before each. The y
    // value is the baseline: 50 from the top of a page 100 high is again 50.
    auto plain = pt::span("Hi (there)", 10, 50, 12);
    auto scaled = pt::span("x", 0, 0, 10);
    // A scale of 0.9 becomes "90 Tz". That setting outlives the text object, so this span is
    // wrapped in q and Q to keep it from squeezing the spans that follow.
    scaled.scale = 0.9;
    scaled.family = dovel_xfa::text::Family::Times;
    scaled.bold = true;
    scaled.color = {0, 0.5, 1};
    auto almost = pt::span("y", 0, 0, 10);
    // So close to 1 that it counts as unscaled: neither Tz nor the q and Q around it is written.
    almost.scale = 1.0000005;
    almost.family = dovel_xfa::text::Family::Courier;
    almost.italic = true;
    almost.bold = true;
    auto empty = pt::span("", 1, 2, 8);
    // The tab turns into a space and the line end into a question mark.
    auto tabbed = pt::span("a\tb\nc", 0, 0, 10);
    pt::Written w = pt::write_pages({page_of({plain, scaled, almost, empty, tabbed}, 200, 100)});
    EXPECT_EQ(lines(pt::content_of(w.doc, w.pages[0])),
              (std::vector<std::string>{
                  "BT /Helv 12 Tf 0 0 0 rg 1 0 0 1 10 50 Tm (Hi \\(there\\)) Tj ET",
                  "q BT /TiBo 10 Tf 0 0.5 1 rg 90 Tz 1 0 0 1 0 100 Tm (x) Tj ET Q",
                  "BT /CoBO 10 Tf 0 0 0 rg 1 0 0 1 0 100 Tm (y) Tj ET",
                  "BT /Helv 8 Tf 0 0 0 rg 1 0 0 1 1 98 Tm () Tj ET",
                  "BT /Helv 10 Tf 0 0 0 rg 1 0 0 1 0 100 Tm (a b?c) Tj ET",
              }));
    // Tabs and line ends raise no warning.
    EXPECT_TRUE(w.warnings.empty());
    const Dict page = pt::dict_at(w.doc, w.pages[0]);
    // Only the three faces used on the page are listed. They come out sorted by name, although the
    // spans used Helv first, then TiBo, then CoBO.
    const Dict& fonts = *page.get("Resources")->as_dict()->get("Font")->as_dict();
    std::vector<std::string> names;
    for (const auto& [k, v] : fonts) {
        names.push_back(k.str());
        EXPECT_EQ(v.as_dict()->name("Encoding"), "WinAnsiEncoding");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"CoBO", "Helv", "TiBo"}));
    EXPECT_EQ(fonts.get("CoBO")->as_dict()->name("BaseFont"), "Courier-BoldOblique");
}

// Four spans on two pages, three of them with a character that can't be drawn, still give one
// warning, and it names the first such character met. The euro sign is part of WinAnsi, as byte
// 80, and raises none.
TEST(XfaPdfPage, CharactersOutsideWinAnsiWarnOncePerWrite) {
    // Kept as a separate string because a letter b written straight after \x96 would be read as
    // another digit of the escape.
    const std::string zhe = "\xD0\x96";
    pt::Written w = pt::write_pages({page_of({pt::span("a" + zhe + "b", 0, 10), pt::span("\xE2\x82\xAC", 0, 20),
                                              pt::span("\xD0\x91", 0, 30)}),
                                     page_of({pt::span("\xD0\x94", 0, 10)})});
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_EQ(w.warnings[0],
              "some of the form's text has characters the standard fonts can't draw (the first is "
              "\"\xD0\x96\" (U+0416)); they are shown as ? until Dovel can embed fonts for them");
    // The two UTF-8 bytes of the character become a single question mark, so the replacement
    // counts characters and not bytes.
    EXPECT_NE(pt::content_of(w.doc, w.pages[0]).find("(a?b)"), std::string::npos);
    EXPECT_NE(pt::content_of(w.doc, w.pages[0]).find("(\x80)"), std::string::npos);

    // A character that would be invisible in the message, or would join the quotation mark before
    // it, is shown as an escape; the last case is a printable one and appears as itself. The
    // one-byte strings are given with their length, since a zero byte would otherwise end the
    // literal early.
    const struct {
        std::string text;
        std::string shown;
    } hidden[] = {
        {"\xE2\x80\x8B", "\\u{200b}"},  // zero width space: a format character
        {"\xCC\x81", "\\u{301}"},      // a combining mark
        {"\xEE\x80\x80", "\\u{e000}"},  // private use
        {"\xE2\x80\xA8", "\\u{2028}"},  // white space other than the space
        {std::string("\x01", 1), "\\u{1}"},
        {std::string("\0", 1), "\\0"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    for (const auto& c : hidden) {
        pt::Written h = pt::write_pages({page_of({pt::span(c.text, 0, 10)})});
        ASSERT_EQ(h.warnings.size(), 1u);
        EXPECT_NE(h.warnings[0].find("(the first is \"" + c.shown + "\" (U+"), std::string::npos)
            << h.warnings[0];
    }
}

// Neighbouring items with the same view share one BDC and EMC pair. The widget between the first
// two fills doesn't split their block because it draws nothing. A change to the print view closes
// the block and opens another, and an item without a limit closes it for good.
TEST(XfaPdfPage, ViewLimitedItemsShareBlocks) {
    pt::Written w = pt::write_pages({
        page_of({screen(fill()), items::Item(text_widget("a")), screen(fill()), print(fill()), fill()}),
        page_of({screen(fill())}),
    });
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(lines(pt::content_of(w.doc, w.pages[0])),
              (std::vector<std::string>{"/OC /DVXfaScreen BDC", "1 0 0 rg 10 732 30 40 re f",
                                        "1 0 0 rg 10 732 30 40 re f", "EMC", "/OC /DVXfaPrint BDC",
                                        "1 0 0 rg 10 732 30 40 re f", "EMC", "1 0 0 rg 10 732 30 40 re f"}));
    EXPECT_EQ(lines(pt::content_of(w.doc, w.pages[1])),
              (std::vector<std::string>{"/OC /DVXfaScreen BDC", "1 0 0 rg 10 732 30 40 re f", "EMC"}));
    // Slot 0 holds the screen group and slot 1 the print group; both exist, as the first page used
    // both.
    ASSERT_TRUE(w.groups[0] && w.groups[1]);
    for (std::size_t k = 0; k < 2; ++k) {
        const Dict props = pt::resource(w.doc, w.pages[k], "Properties");
        // Both pages must name the same group object. A second object for the second page would
        // leave two screen groups to be switched separately.
        EXPECT_EQ(props.reference("DVXfaScreen"), w.groups[0]) << "page " << k;
    }
    const Dict g = pt::dict_at(w.doc, *w.groups[0]);
    EXPECT_EQ(dovel_xfa::pdf::markers::relevance(w.doc, g), dovel_xfa::pdf::Relevance::Screen);
    // A page without view-limited items has no /Properties.
    pt::Written plain = pt::write_pages({page_of({fill()})});
    // Groups are made when first needed, so a page without limited items leaves both slots empty
    // and its resources without the key.
    EXPECT_FALSE(pt::dict_at(plain.doc, plain.pages[0]).get("Resources")->as_dict()->contains("Properties"));
    EXPECT_FALSE(plain.groups[0] || plain.groups[1]);
}

TEST(XfaPdfPage, GroupsOfAnEarlierRenderingAreReused) {
    auto doc = dovel_cos::document::Document::new_empty();
    dovel_xfa::pdf::Emitter e(doc);
    const ObjRef earlier{doc.add(dovel_xfa::pdf::markers::group(dovel_xfa::pdf::Relevance::Print)), 0};
    // Filling the slot before the page is written stands for a group found in the document
    // already. The emitter must take it over and not add another.
    e.groups[1] = earlier;
    ASSERT_TRUE(e.page(page_of({print(fill())}), pt::pages_root(doc)));
    EXPECT_EQ(e.groups[1], earlier);
    EXPECT_FALSE(e.groups[0]);
    // A slot that holds a group doesn't prove that the group was drawn with, so use is recorded
    // separately. write_pages() lists a group in the catalog only when both say yes.
    EXPECT_EQ(e.groups_used, (std::array<bool, 2>{false, true}));
}

// Each matrix must leave the turning point in place. The point (100, 100) is (100, 692) in PDF
// coordinates; for one quarter turn, "0 1 -1 0 792 592" maps it to x = -692 + 792 = 100 and y =
// 100 + 592 = 692. The matrices for two and three turns keep it fixed in the same way.
TEST(XfaPdfPage, TurnedContent) {
    items::Turned t;
    t.x = 100;
    t.y = 100;
    t.turns = 1;
    // The limited fill inside opens and closes its own block between q and Q. The screen block
    // before the turned item is closed first, so marked content and saved graphics states nest
    // properly.
    t.items = {fill(), screen(fill())};
    items::Turned half = t;
    half.turns = 2;
    half.items = {fill()};
    items::Turned three = half;
    three.turns = 3;
    pt::Written w = pt::write_pages({page_of({screen(fill()), items::Item(t), items::Item(half), items::Item(three)})});
    EXPECT_EQ(lines(pt::content_of(w.doc, w.pages[0])),
              (std::vector<std::string>{"/OC /DVXfaScreen BDC", "1 0 0 rg 10 732 30 40 re f", "EMC",
                                        "q 0 1 -1 0 792 592 cm", "1 0 0 rg 10 732 30 40 re f",
                                        "/OC /DVXfaScreen BDC", "1 0 0 rg 10 732 30 40 re f", "EMC", "Q",
                                        "q -1 0 0 -1 200 1384 cm", "1 0 0 rg 10 732 30 40 re f", "Q",
                                        "q 0 -1 1 0 -592 792 cm", "1 0 0 rg 10 732 30 40 re f", "Q"}));
}

// Turned content inside turned or view-limited content is dropped, but the wrapper around it is
// still written, so its operators remain in pairs. The matrix shows the defaults of Turned: one
// quarter turn about the top left corner of the page.
TEST(XfaPdfPage, NestedContentIsNotDrawn) {
    items::Turned inner;
    inner.items = {fill()};
    items::Turned outer;
    outer.items = {items::Item(inner)};
    pt::Written w = pt::write_pages({page_of({items::Item(outer), screen(items::Item(inner))})});
    EXPECT_EQ(lines(pt::content_of(w.doc, w.pages[0])),
              (std::vector<std::string>{"q 0 1 -1 0 792 792 cm", "Q", "/OC /DVXfaScreen BDC", "EMC"}));
}

TEST(XfaPdfPage, ImagesAreSharedByDigest) {
    const auto png = pt::png(3, 2, {255, 0, 0});
    const auto translucent = pt::png(4, 4, {0, 0, 255}, 128);
    // image_item() makes a new buffer on each call, so the equal pictures share bytes but not
    // pointers. Finding one object for them shows that they are matched by content.
    pt::Written w = pt::write_pages({
        page_of({pt::image_item(png, {10, 10, 30, 20}), pt::image_item(png, {50, 10, 30, 20}),
                 pt::image_item(translucent, {0, 0, 8, 8})}),
        page_of({fill(), pt::image_item(png, {0, 0, 3, 2})}),
    });
    ASSERT_EQ(w.error, "");
    EXPECT_TRUE(w.warnings.empty());
    const Dict x0 = pt::resource(w.doc, w.pages[0], "XObject");
    std::vector<std::string> names;
    for (const auto& [k, v] : x0) names.push_back(k.str());
    // The number in a name follows the item's place on its page and not the picture. Im0 and Im1
    // are two names for one object here, and on the second page, where a fill comes first, the
    // same picture is Im1.
    EXPECT_EQ(names, (std::vector<std::string>{"Im0", "Im1", "Im2"}));
    EXPECT_EQ(x0.reference("Im0"), x0.reference("Im1"));
    const Dict x1 = pt::resource(w.doc, w.pages[1], "XObject");
    EXPECT_EQ(x1.reference("Im1"), x0.reference("Im0"));
    // The unit square of an image is scaled to 30 by 20 and moved to its lower left corner, at y
    // 792 - 10 - 20 = 762.
    EXPECT_EQ(lines(pt::content_of(w.doc, w.pages[0]))[0], "q 30 0 0 20 10 762 cm /Im0 Do Q");

    const Dict img = pt::dict_at(w.doc, *x0.reference("Im0"));
    EXPECT_EQ(img.iter()[0].first, "DVXfaSHA256");
    // The digest is kept as text, two hex digits for each of its 32 bytes.
    EXPECT_EQ(img.get("DVXfaSHA256")->as_string()->bytes.size(), 64u);
    EXPECT_EQ(img.int_("Width"), 3);
    EXPECT_EQ(img.int_("Height"), 2);
    EXPECT_EQ(img.name("ColorSpace"), "DeviceRGB");
    EXPECT_EQ(img.name("Filter"), "FlateDecode");
    EXPECT_FALSE(img.contains("SMask"));
    const auto data = w.doc.get(x0.reference("Im0")->num, 0)->as_stream()->decoded();
    ASSERT_TRUE(data);
    // Three by two pixels of three bytes make 18 bytes; the filter byte that starts each PNG row
    // is gone.
    EXPECT_EQ(*data, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}));

    // The alpha channel is split off into a grey image of its own, one byte for each of the 4 * 4
    // pixels. The opaque picture above gets no mask.
    const Dict alpha = pt::dict_at(w.doc, *x0.reference("Im2"));
    ASSERT_TRUE(alpha.reference("SMask"));
    const Dict mask = pt::dict_at(w.doc, *alpha.reference("SMask"));
    EXPECT_EQ(mask.name("ColorSpace"), "DeviceGray");
    EXPECT_EQ(mask.int_("Width"), 4);
    const auto mask_data = w.doc.get(alpha.reference("SMask")->num, 0)->as_stream()->decoded();
    EXPECT_EQ(*mask_data, std::vector<std::uint8_t>(16, 128));
}

// The colour space follows the number of components, and a number other than 1, 3 or 4 falls back
// to DeviceRGB. A Decode array is added only for four components together with the Adobe segment.
TEST(XfaPdfPage, JpegsAreEmbeddedUnchanged) {
    const struct {
        std::uint8_t components;
        bool adobe;
        const char* space;
        bool decode;
    } cases[] = {{3, false, "DeviceRGB", false},
                 {1, false, "DeviceGray", false},
                 {4, true, "DeviceCMYK", true},
                 {4, false, "DeviceCMYK", false},
                 {2, false, "DeviceRGB", false}};
    for (const auto& c : cases) {
        // There is no image data after the header, so the picture can be embedded only if the
        // writer reads its size and components from the header without decoding it.
        const auto bytes = pt::jpeg_header(40, 30, c.components, c.adobe);
        pt::Written w = pt::write_pages({page_of({pt::image_item(bytes, {0, 0, 40, 30}, "image/jpeg")})});
        const Dict xo = pt::resource(w.doc, w.pages[0], "XObject");
        const auto s = w.doc.get(xo.reference("Im0")->num, 0);
        const Dict& d = s->as_stream()->dict;
        std::vector<std::string> keys;
        for (const auto& [k, v] : d) keys.push_back(k.str());
        std::vector<std::string> want{"DVXfaSHA256", "Type", "Subtype", "BitsPerComponent", "Width", "Height", "ColorSpace"};
        if (c.decode) want.push_back("Decode");
        want.push_back("Filter");
        EXPECT_EQ(keys, want);
        EXPECT_EQ(d.name("ColorSpace"), c.space);
        EXPECT_EQ(d.name("Filter"), "DCTDecode");
        EXPECT_EQ(d.int_("Width"), 40);
        // The raw stream bytes are compared, not the decoded ones: they must be the file as it
        // came in.
        EXPECT_EQ(s->as_stream()->data.to_vector(), bytes);
        if (c.decode) {
            // Two numbers, a lower and an upper one, for each of four components.
            EXPECT_EQ(d.get("Decode")->as_array()->size(), 8u);
        }
    }
}

TEST(XfaPdfPage, PicturesThatCannotBeShownAreLeftOut) {
    const std::vector<std::uint8_t> zip = {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0};
    auto bad_png = pt::png(2, 2, {0, 0, 0});
    // This takes away the closing chunk of 12 bytes and the last 8 bytes of the pixel chunk: its
    // checksum and 4 bytes of data.
    bad_png.resize(bad_png.size() - 20);
    const struct {
        const char* what;
        items::Image image;
        std::string warning;
    } cases[] = {
        {"a ZIP file without a content type", pt::image_item(zip, {0, 0, 1, 1}, ""),
         "a picture image is not a JPEG, PNG, GIF, BMP or TIFF and is left out"},
        {"a ZIP file", pt::image_item(zip, {0, 0, 1, 1}, "application/zip"),
         "a application/zip image is not a JPEG, PNG, GIF, BMP or TIFF and is left out"},
        {"a JPEG without a frame header", pt::image_item({0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0}, {0, 0, 1, 1}, "image/jpeg"),
         "a image/jpeg image is not a readable JPEG and is left out"},
        {"a PNG cut short", pt::image_item(bad_png, {0, 0, 1, 1}), "an image could not be decoded and is left out"},
    };
    for (const auto& c : cases) {
        // The same picture is placed twice and must warn twice, unlike characters that can't be
        // drawn, which warn once for a whole write.
        pt::Written w = pt::write_pages({page_of({c.image, c.image})});
        ASSERT_EQ(w.warnings.size(), 2u) << c.what;
        EXPECT_TRUE(w.warnings[0].starts_with(c.warning)) << w.warnings[0] << " for " << c.what;
        EXPECT_EQ(w.warnings[0], w.warnings[1]);
        EXPECT_EQ(pt::content_of(w.doc, w.pages[0]), "") << c.what;
        // A page whose pictures were all left out has no XObject dictionary, not an empty one.
        EXPECT_FALSE(pt::dict_at(w.doc, w.pages[0]).get("Resources")->as_dict()->contains("XObject"));
    }
}

// Puts values that aren't numbers, vast values and negative ones into each kind of measure. PDF
// has no way to write NaN or infinity, so either word in the output would be a broken number.
TEST(XfaPdfPage, HostileNumbersAreWrittenFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Finite itself, but simple arithmetic can push it over the limit: 1e300 * 1e300 is already
    // infinite. Checking the input alone would therefore not be enough.
    const double huge = 1e300;
    items::Line l{nan, huge, -huge, nan, nan, {nan, 2, -1}, items::Dash::Solid};
    items::BorderBox b;
    b.rect = {nan, huge, huge, nan};
    b.radii = {nan, huge, -1, 5};
    b.fill = dovel_xfa::model::Color{nan, nan, nan};
    auto s = pt::span("\x01\x02\x03", nan, huge, nan);
    s.scale = nan;
    items::Widget wd = text_widget("w");
    wd.rect = {nan, huge, -huge, nan};
    wd.border_width = nan;
    wd.style.size = nan;
    pt::Written w = pt::write_pages(
        {page_of({items::Fill{{nan, huge, -huge, nan}, {nan, 0, 0}}, l, b, s, pt::image_item(pt::png(1, 1, {1, 2, 3}), {nan, nan, huge, huge}), items::Item(wd)},
                 nan, huge)});
    ASSERT_EQ(w.error, "");
    const std::string content = pt::content_of(w.doc, w.pages[0]);
    EXPECT_EQ(content.find("nan"), std::string::npos);
    EXPECT_EQ(content.find("inf"), std::string::npos);
    // The page content is compressed in the saved file, so it was searched in decoded form above.
    // This second search covers the numbers outside it, such as the page box and the widget's
    // rectangle.
    const auto bytes = pt::saved(w.doc);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

}  // namespace pdf_page_test

}  // namespace
