// Destination views, link targets, outline items, the nested bookmark
// listing and attachment keys as JSON.
#include "automation/destinations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "automation/json.h"

namespace dovel_automation::json {
namespace {

using Json = nlohmann::json;
namespace model = dovel_render::inspect::model;

// Builds a page from its box corners in user space, with the displayed size derived from them: a
// box of 612 by 792 turned by 90 is shown 792 wide and 612 high.
PageInfo page(float x0, float y0, float x1, float y1, std::uint16_t rotation) {
    PageInfo p;
    p.box = {x0, y0, x1, y1};
    p.rotation = rotation;
    // True for anything that is not a multiple of 180, so 45 would swap the sides too. The case
    // with rotation 45 therefore builds an upright page and changes the rotation afterwards.
    const bool turned = rotation % 180 != 0;
    p.width = turned ? y1 - y0 : x1 - x0;
    p.height = turned ? x1 - x0 : y1 - y0;
    return p;
}

PageInfo letter(std::uint16_t rotation = 0) { return page(0, 0, 612, 792, rotation); }

// An absent value reads "none", which is not valid JSON and so cannot be mistaken for a written
// result.
std::string text(const std::optional<Json>& v) { return v ? write_compact(*v) : "none"; }

TEST(Destinations, NumberForm) {
    // The expected double is the exact shortest text of the float nearest to 12.34, so any step
    // done in double precision would break the equality.
    EXPECT_EQ(static_cast<double>(hundredths(12.34f)), 12.34000015258789);
    // 0.125 and 12.5 have exact binary forms, so these really are halves and test the rounding
    // direction, not an input error.
    EXPECT_EQ(hundredths(-0.125f), -0.13f);  // halves away from zero
    EXPECT_EQ(hundredths(0.125f), 0.13f);
    std::string out;
    // The writer must print the widened float with the same digits, since tool results pass
    // through it.
    append_double(out, hundredths(12.34f));
    EXPECT_EQ(out, "12.34000015258789");
}

// Checks each kind of view against the compact JSON, over the rotations, absent values, clamping
// and boxes without width.
TEST(Destinations, ViewsOnPages) {
    using V = DestView;
    struct Case {
        const char* what;
        DestView view;
        PageInfo page;
        // Keys stand in alphabetical order because nlohmann's default object type sorts them; the
        // order in which the code sets them does not show.
        const char* expected;
    };
    // For the point 72, 700 on a 612 by 792 page: upright gives top 792 - 700 = 92, turned by 180
    // gives left 612 - 72 = 540 and top 700, and turned by 270 gives left 92 and top 540. Two of
    // the zero-width boxes are given a displayed width of 50, because with a width of 0 any
    // fraction would read 0 and clamping to the far edge could not be seen. The unclamped
    // rectangle has top 792 - 800 = -8.
    const Case cases[] = {
        {"top-left corner", {V::Xyz{0, 792, std::nullopt}}, letter(),
         R"({"fit":"XYZ","left":0.0,"top":0.0,"zoom":null})"},
        {"left beyond the box clamps to the width", {V::Xyz{700, 700, 1.5f}}, letter(),
         R"({"fit":"XYZ","left":612.0,"top":92.0,"zoom":1.5})"},
        {"absent left", {V::Xyz{std::nullopt, 700, std::nullopt}}, letter(),
         R"({"fit":"XYZ","left":null,"top":92.0,"zoom":null})"},
        {"absent left turned by 90 gives no top", {V::Xyz{std::nullopt, 700, std::nullopt}},
         letter(90), R"({"fit":"XYZ","left":700.0,"top":null,"zoom":null})"},
        {"turned by 90", {V::Xyz{72, 700, std::nullopt}}, letter(90),
         R"({"fit":"XYZ","left":700.0,"top":72.0,"zoom":null})"},
        {"turned by 180", {V::Xyz{72, 700, std::nullopt}}, letter(180),
         R"({"fit":"XYZ","left":540.0,"top":700.0,"zoom":null})"},
        {"turned by 270", {V::Xyz{72, 700, std::nullopt}}, letter(270),
         R"({"fit":"XYZ","left":92.0,"top":540.0,"zoom":null})"},
        {"other rotations count as 0", {V::Xyz{72, 700, std::nullopt}},
         [] { auto p = letter(); p.rotation = 45; return p; }(),
         R"({"fit":"XYZ","left":72.0,"top":92.0,"zoom":null})"},
        {"hundredths in single precision", {V::Xyz{12.34f, std::nullopt, std::nullopt}}, letter(),
         R"({"fit":"XYZ","left":12.34000015258789,"top":null,"zoom":null})"},
        {"box of zero width at x0", {V::Xyz{100, std::nullopt, std::nullopt}},
         page(100, 0, 100, 792, 0), R"({"fit":"XYZ","left":0.0,"top":null,"zoom":null})"},
        {"box of zero width past x0", {V::Xyz{100.5f, std::nullopt, std::nullopt}},
         [] { auto p = page(100, 0, 100, 792, 0); p.width = 50; return p; }(),
         R"({"fit":"XYZ","left":50.0,"top":null,"zoom":null})"},
        {"box of zero width before x0", {V::Xyz{99.5f, std::nullopt, std::nullopt}},
         [] { auto p = page(100, 0, 100, 792, 0); p.width = 50; return p; }(),
         R"({"fit":"XYZ","left":0.0,"top":null,"zoom":null})"},
        {"fit", {V::Fit{}}, letter(), R"({"fit":"Fit"})"},
        {"fit width upright", {V::FitH{700}}, letter(), R"({"fit":"FitH","left":null,"top":92.0})"},
        {"fit width turned", {V::FitH{700}}, letter(90), R"({"fit":"FitH","left":700.0,"top":null})"},
        {"fit height upright", {V::FitV{72}}, letter(180), R"({"fit":"FitV","left":540.0,"top":null})"},
        {"fit height turned", {V::FitV{72}}, letter(270), R"({"fit":"FitV","left":null,"top":540.0})"},
        {"fit width without top", {V::FitH{}}, letter(), R"({"fit":"FitH","left":null,"top":null})"},
        {"rectangle, unclamped", {V::FitR{{-10, 0, 100, 800}}}, letter(),
         R"({"fit":"FitR","rect":[-10.0,-8.0,100.0,792.0]})"},
        {"rectangle turned by 90", {V::FitR{{0, 0, 612, 792}}}, letter(90),
         R"({"fit":"FitR","rect":[0.0,0.0,792.0,612.0]})"},
        {"no view", {V::Top{}}, letter(), "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(destination(c.view, c.page)), c.expected) << c.what;
}

// Flipping y also swaps which edge is the top: upright, y 700 to 712 becomes top 792 - 712 = 80
// and bottom 792 - 700 = 92. Turned by 90, y supplies left and right, 700 and 712, and x supplies
// top and bottom, 72 and 200.
TEST(Destinations, ViewRectangles) {
    const std::vector<PageInfo> pages = {letter(), letter(90)};
    EXPECT_EQ(view_rect(pages, 0, {72, 700, 200, 712}), (Rect4{72, 80, 200, 92}));
    EXPECT_EQ(view_rect(pages, 1, {72, 700, 200, 712}), (Rect4{700, 72, 712, 200}));
    // Just the right edge is compared; it shows that 12.344 is rounded on the way out.
    EXPECT_EQ(view_rect(pages, 0, {12.344f, 0, 0, 0})[2], 12.34f);
    // Past the page list the rectangle is given back as it is.
    EXPECT_EQ(view_rect(pages, 2, {1.234f, 2, 3, 4}), (Rect4{1.234f, 2, 3, 4}));
}

TEST(Destinations, LinkTargets) {
    using T = LinkTarget;
    using R = model::RemoteDestination;
    using V = DestView;
    // The changes below find these layers by id, not by their position in this list.
    const std::vector<Layer> layers = {{"Notes", {12, 0}, true, true}, {"Grid", {14, 0}, false, false}};
    struct Case {
        LinkTarget target;
        const char* expected;
    };
    // The id {12, 1} differs from the "Notes" layer just in its second number, so its name must be
    // null. The changes keep their own order, not that of the layer list. Page indexes 4, 0 and 2
    // are written as 5, 1 and 3, and a new_window of false must stay distinct from the null of an
    // absent one.
    const Case cases[] = {
        {{T::Page{4, {}}}, R"({"page":5})"},
        {{T::Uri{"https://example.com/a"}}, R"({"uri":"https://example.com/a"})"},
        {{T::Layers{{{model::LayerChange::State::Off, {14, 0}},
                     {model::LayerChange::State::Toggle, {12, 1}},
                     {model::LayerChange::State::On, {12, 0}}},
                    true}},
         R"({"layers":[{"layer":"Grid","state":"off"},{"layer":null,"state":"toggle"},{"layer":"Notes","state":"on"}],"preserve_rb":true})"},
        {{T::Remote{"other.pdf", {R::Default{}}, false, std::nullopt}},
         R"({"action":"GoToR","destination":{"kind":"default"},"new_window":null,"remote_document":"other.pdf"})"},
        {{T::Remote{"run.exe", {R::Named{"Chapter 2"}}, true, true}},
         R"({"action":"Launch","destination":{"kind":"named","name":"Chapter 2"},"new_window":true,"remote_document":"run.exe"})"},
        {{T::Remote{"b.pdf", {R::Page{0, {V::Fit{}}}}, false, false}},
         R"({"action":"GoToR","destination":{"kind":"page","page":1,"view":"Fit"},"new_window":false,"remote_document":"b.pdf"})"},
        {{T::Remote{"b.pdf", {R::Page{2, {V::FitR{{0, 0, 612, 792}}}}}, false, std::nullopt}},
         R"({"action":"GoToR","destination":{"kind":"page","page":3,"view":"FitR { rect: [0.0, 0.0, 612.0, 792.0] }"},"new_window":null,"remote_document":"b.pdf"})"},
        {{T::Other{"JavaScript"}}, R"({"other":"JavaScript"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_compact(link_target(c.target, layers)), c.expected);
}

// The text keeps user-space values, so nothing is flipped or rotated and no page is needed.
TEST(Destinations, ViewTexts) {
    using V = DestView;
    // Whole numbers must gain a decimal point, as in "700.0" and "-3.0", and 12.34 must keep its
    // short float form instead of the longer double one. "Top" has a text here although it gives
    // no JSON destination.
    const std::pair<DestView, const char*> cases[] = {
        {{V::Top{}}, "Top"},
        {{V::Fit{}}, "Fit"},
        {{V::Xyz{std::nullopt, 700, std::nullopt}}, "Xyz { left: None, top: Some(700.0), zoom: None }"},
        {{V::Xyz{0.5f, -3, 1.25f}}, "Xyz { left: Some(0.5), top: Some(-3.0), zoom: Some(1.25) }"},
        {{V::Xyz{12.34f, std::nullopt, std::nullopt}}, "Xyz { left: Some(12.34), top: None, zoom: None }"},
        {{V::FitH{std::nullopt}}, "FitH { top: None }"},
        {{V::FitV{612}}, "FitV { left: Some(612.0) }"},
        {{V::FitR{{0, 0, 612, 792}}}, "FitR { rect: [0.0, 0.0, 612.0, 792.0] }"},
    };
    for (const auto& [view, expected] : cases) EXPECT_EQ(view_text(view), expected);
}

TEST(Destinations, OutlineItems) {
    DocInfo info;
    info.layers = {{"Notes", {12, 0}, true, true}};
    // Has neither page nor target, so both must be written as null and its children as an empty
    // array.
    OutlineItem leaf;
    leaf.title = "Leaf";
    OutlineItem parent;
    parent.title = "Part";
    // The item's page and its target are separate fields; both hold index 4 and each must be
    // written as 5.
    parent.page = 4;
    parent.target = LinkTarget{LinkTarget::Page{4, {}}};
    parent.children = {leaf};
    // The leaf appears twice, nested and as a root, which shows that the same item is written
    // alike at both levels.
    EXPECT_EQ(write_compact(outline(info, {parent, leaf})),
              R"([{"action":{"page":5},"children":[{"action":null,"children":[],"page":null,"title":"Leaf"}],"page":5,"title":"Part"},)"
              R"({"action":null,"children":[],"page":null,"title":"Leaf"}])");
    EXPECT_EQ(write_compact(outline(info, {})), "[]");
}

// Sets path and title and leaves the other fields at their defaults, which the expected texts show
// as a closed row without page or styling.
BookmarkRow row(std::vector<std::uint64_t> path, std::string title) {
    BookmarkRow r;
    r.path = std::move(path);
    r.title = std::move(title);
    return r;
}

// Covers a normal listing of two roots, the first with two children, and the keys that must be
// left out when they do not apply.
TEST(Destinations, NestedBookmarkRows) {
    const std::vector<PageInfo> pages = {letter(), letter(90)};
    auto first = row({0}, "One");
    // Index 1 is the page turned by 90, so the point 72, 700 must come out as left 700 and top 72.
    first.page = 1;
    first.open = true;
    first.view = DestView{DestView::Xyz{72, 700, std::nullopt}};
    first.colour = std::array<float, 3>{1, 0, 0.5f};
    first.bold = true;
    auto child = row({0, 0}, "One.1");
    child.page = 0;
    child.view = DestView{DestView::Top{}};  // no place named: no "destination"
    child.italic = true;
    auto far = row({0, 1}, "One.2");
    far.page = 7;  // past the page count: no "destination"
    far.view = DestView{DestView::Fit{}};
    const std::vector<BookmarkRow> rows = {first, child, far, row({1}, "Two")};
    // The page past the end is still written, as 8; just its destination is missing. Unset bold,
    // italic and colour leave no key at all rather than false or null.
    EXPECT_EQ(write_compact(nest_rows(rows, pages)),
              R"([{"bold":true,"children":[)"
              R"({"children":[],"italic":true,"open":false,"page":1,"path":[1,1],"title":"One.1"},)"
              R"({"children":[],"open":false,"page":8,"path":[1,2],"title":"One.2"}],)"
              R"("color":[1.0,0.0,0.5],"destination":{"fit":"XYZ","left":700.0,"top":72.0,"zoom":null},)"
              R"("open":true,"page":2,"path":[1],"title":"One"},)"
              R"({"children":[],"open":false,"page":null,"path":[2],"title":"Two"}])");
}

TEST(Destinations, NestedRowsThatJumpOrStartDeep) {
    // A row two levels below its predecessor is the child of the node on top;
    // an empty path counts as the top level; a page starting deep has roots
    // of any depth.
    const std::vector<BookmarkRow> rows = {row({2, 0}, "a"), row({2, 0, 0, 0}, "b"), row({}, "c"),
                                           row({3}, "d")};
    // An empty page list is fine here because these rows have no page to look up.
    const auto out = nest_rows(rows, {});
    // Has to stop the test on a wrong size, since the elements are indexed next.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["title"], "a");
    ASSERT_EQ(out[0]["children"].size(), 1u);
    EXPECT_EQ(out[0]["children"][0]["title"], "b");
    EXPECT_EQ(out[0]["children"][0]["children"], Json::array());
    // The empty path is written as it is; counting as top level does not invent a number for it.
    EXPECT_EQ(out[1]["path"], Json::array());
    EXPECT_EQ(out[2]["title"], "d");
    EXPECT_EQ(nest_rows({}, {}), Json::array());
}

TEST(Destinations, AttachmentKeys) {
    using A = Attachment;
    std::vector<Attachment> list(4);
    list[0].source = A::AnnotationFile{0, 1};
    list[1].source = A::EmbeddedFile{"b.txt"};
    list[2].source = A::AnnotationFile{2, 0};
    list[3].source = A::EmbeddedFile{"a.txt"};
    // "b.txt" before "a.txt" shows that the keys keep the attachments' order and are not sorted.
    EXPECT_EQ(document_attachment_keys(list), (std::vector<std::string>{"b.txt", "a.txt"}));
    // The later element is erased first, so index 1 still refers to the other embedded file. Just
    // the annotation files remain, and these have no key.
    list.erase(list.begin() + 3);
    list.erase(list.begin() + 1);
    EXPECT_TRUE(document_attachment_keys(list).empty());
}

}  // namespace
}  // namespace dovel_automation::json
