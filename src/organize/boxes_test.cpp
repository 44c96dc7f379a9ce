/*
 * Builds small PDF documents in memory and compares what the box functions return or write with
 * expected rectangles and messages. Doc turns a list of page dictionaries into a catalog, a
 * page-tree root and numbered page objects; a test then passes its document to the function under
 * test and, for writes, reads the page dictionary back. Most tests walk a table of cases whose
 * label is printed on failure. Pages are counted from 0 in calls and from 1 in error messages.
 */
#include "organize/boxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "organize/pages.h"

namespace boxes_test {
namespace {

using namespace dovel_organize;
using namespace dovel_organize::boxes;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
Object nums(std::vector<Object> v) { return Object(Array(v.begin(), v.end())); }
// Equality on whole objects is used later, so a box built here also serves as the expected value
// of an entry.
Object box(double a, double b, double c, double d) {
    return nums({Object(a), Object(b), Object(c), Object(d)});
}

// Entries are set in the order given. The key-order test relies on that, and taking the vector by
// value lets the loop move the objects out of it.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// Catalog 1, root node 2 with the given entries, pages 10, 11, ... each with
// their own entries.
struct Doc {
    // The buffer is empty because nothing is parsed: the content comes from the trailer entry and
    // the objects set in the constructor.
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    // Page i becomes object 10 + i, so objects 3 to 9 stay free for a test's own values, such as 5
    // and 6 in the RectOf test.
    Doc(std::vector<Dict> pages, Dict root_entries = {}) {
        doc.trailer.set("Root", ref(1));
        doc.set(1, 0, Object(dict({{"Type", Object::name("Catalog")}, {"Pages", ref(2)}})));
        Array kids;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            Dict p = pages[i];
            // Type and Parent are set after the caller's entries, so they come last in the key
            // order unless the caller gave them.
            p.set("Type", Object::name("Page"));
            p.set("Parent", ref(2));
            doc.set(static_cast<std::uint32_t>(10 + i), 0, Object(std::move(p)));
            kids.push_back(ref(static_cast<std::uint32_t>(10 + i)));
        }
        root_entries.set("Type", Object::name("Pages"));
        root_entries.set("Kids", Object(std::move(kids)));
        root_entries.set("Count", Object(static_cast<std::int64_t>(pages.size())));
        doc.set(2, 0, Object(std::move(root_entries)));
    }
    // Takes a page index from 0 that must exist, and fetches the object anew so that earlier
    // writes are seen. The pointer returned leads into the object held by keep, so use it before
    // the next call replaces keep.
    const Object* key(std::uint32_t page, const char* k) {
        keep = doc.get(10 + page, 0);
        return keep->as_dict()->get(k);
    }
    std::shared_ptr<const Object> keep;
};

TEST(RectOf, Cases) {
    Doc d({});
    // The number that the "element by reference" case reaches through ref(5), as its right edge.
    d.doc.set(5, 0, Object(300));
    struct Case {
        const char* what;
        std::optional<Object> value;
        std::optional<Rect> want;
    };
    // A name among four numbers is passed over, but a fifth number refuses the array. In "size
    // overflows" each corner is finite, yet 1.7e308 - (-1.7e308) exceeds the largest double, about
    // 1.8e308, and becomes infinite.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"plain", box(0, 0, 612, 792), Rect{0, 0, 612, 792}},
        {"corners swapped", box(612, 792, 0, 0), Rect{0, 0, 612, 792}},
        {"five numbers", nums({Object(0), Object(0), Object(1), Object(1), Object(2)}), std::nullopt},
        {"three numbers", nums({Object(0), Object(0), Object(1)}), std::nullopt},
        {"others passed over", nums({Object(0), Object::name("X"), Object(0), Object(612),
                                     Object(792)}), Rect{0, 0, 612, 792}},
        {"element by reference", nums({Object(0), Object(0), ref(5), Object(10)}),
         Rect{0, 0, 300, 10}},
        {"NaN", box(0, 0, kNaN, 10), std::nullopt},
        {"infinite", box(0, 0, kInf, 10), std::nullopt},
        {"zero width", box(5, 0, 5, 10), std::nullopt},
        {"size overflows", box(-1.7e308, 0, 1.7e308, 10), std::nullopt},
        {"not an array", Object(5), std::nullopt},
    };
    for (const auto& c : cases) {
        // A case without a value is passed as a null pointer, the way an absent dictionary entry
        // arrives.
        auto got = rect_of(c.value ? &*c.value : nullptr, d.doc);
        EXPECT_EQ(got, c.want) << c.what;
    }
    // The array itself by reference.
    d.doc.set(6, 0, box(1, 2, 3, 4));
    Object r = ref(6);
    EXPECT_EQ(rect_of(&r, d.doc), (Rect{1, 2, 3, 4}));
}

TEST(PageBoxes, DefaultsClippingAndInheritance) {
    Doc d({
              dict({}),                                                  // 0: no boxes at all
              dict({{"MediaBox", box(612, 792, 0, 0)}}),                 // 1: swapped corners
              dict({{"MediaBox", nums({Object(0), Object(0), Object(5)})}}),  // 2: bad media
              dict({{"MediaBox", box(0, 0, 100, 100)}, {"CropBox", box(50, 50, 200, 200)},
                    {"BleedBox", box(200, 200, 300, 300)}, {"ArtBox", box(10, 10, 20, 20)}}),
              dict({{"MediaBox", box(0, 0, 100, 100)}, {"CropBox", box(100, 0, 200, 100)}}),
              dict({{"CropBox", Object()}}),  // own null crop: not the inherited one
          },
          dict({{"CropBox", box(0, 0, 300, 400)}, {"TrimBox", box(1, 1, 2, 2)}}));
    // The root node offers both a crop and a trim box, but just the crop may reach the pages,
    // since PDF makes MediaBox and CropBox inheritable and not the other three.
    auto boxes = page_boxes(d.doc).value();
    ASSERT_EQ(boxes.size(), 6u);
    const Rect letter = {0, 0, 612, 792};
    // This crop lies wholly inside the default 612 by 792 media box, so clipping leaves it
    // unchanged.
    const Rect inherited_crop = {0, 0, 300, 400};
    // Page 0: media default, crop inherited, trim on the parent not inherited.
    EXPECT_EQ(boxes[0][PageBox::MediaBox], letter);
    // Indexes 1 to 4 are crop, bleed, trim and art. Bleed, trim and art default to the crop, so
    // seeing 1 1 2 2 at the trim would mean it was wrongly inherited.
    for (int k = 1; k < 5; ++k) EXPECT_EQ(boxes[0][k], inherited_crop) << k;
    EXPECT_EQ(boxes[1][PageBox::MediaBox], letter);
    // Three numbers make no rectangle, so the page reads as if it had no media box.
    EXPECT_EQ(boxes[2][PageBox::MediaBox], letter);
    // Page 3: crop is the overlap; bleed outside falls back to the crop; art kept.
    EXPECT_EQ(boxes[3][PageBox::CropBox], (Rect{50, 50, 100, 100}));
    // The bleed starts at 200 while the media box ends at 100, so there is no overlap to keep.
    EXPECT_EQ(boxes[3][PageBox::BleedBox], (Rect{50, 50, 100, 100}));
    EXPECT_EQ(boxes[3][PageBox::TrimBox], (Rect{50, 50, 100, 100}));
    EXPECT_EQ(boxes[3][PageBox::ArtBox], (Rect{10, 10, 20, 20}));
    // Page 4: a crop touching only along an edge reads as the media box.
    EXPECT_EQ(boxes[4][PageBox::CropBox], (Rect{0, 0, 100, 100}));
    // The page's own null entry stops the search at the page: the crop becomes the default media
    // box and not the parent's 300 by 400.
    EXPECT_EQ(boxes[5][PageBox::CropBox], letter);

    // Without a Root in the trailer there is no page tree, which is an error and not an empty
    // list.
    Document none(std::make_shared<const std::vector<std::uint8_t>>());
    EXPECT_EQ(page_boxes(none).error().message(), "the document has no page tree");
}

TEST(SetPageBox, RectanglesAndMargins) {
    struct Case {
        const char* what;
        PageBox box;
        BoxChange change;
        Rect media;
        Rect want;
    };
    // Clipping takes the smaller far edge on each axis: 612 by 792 on a 595 by 842 page gives 595
    // by 792. Margins 10, 20, 30, 40 on 600 by 800 give 10, 20, 600 - 30 = 570 and 800 - 40 = 760.
    // Negative zero is not below zero, so it passes as a margin.
    const Case cases[] = {
        {"crop clipped to the media box", PageBox::CropBox, BoxChange::rect(0, 0, 612, 792),
         {0, 0, 595, 842}, {0, 0, 595, 792}},
        {"media box not clipped", PageBox::MediaBox, BoxChange::rect(0, 0, 612, 792),
         {0, 0, 595, 842}, {0, 0, 612, 792}},
        {"corners normalised", PageBox::TrimBox, BoxChange::rect(90, 80, 10, 20), {0, 0, 100, 100},
         {10, 20, 90, 80}},
        {"margins on crop", PageBox::CropBox, BoxChange::margins(10, 20, 30, 40), {0, 0, 600, 800},
         {10, 20, 570, 760}},
        {"margins on media", PageBox::MediaBox, BoxChange::margins(10, 20, 30, 40),
         {0, 0, 600, 800}, {10, 20, 570, 760}},
        {"margins on art", PageBox::ArtBox, BoxChange::margins(10, 20, 30, 40), {0, 0, 600, 800},
         {10, 20, 570, 760}},
        {"negative zero margin", PageBox::BleedBox, BoxChange::margins(-0.0, 0, 0, 0),
         {0, 0, 600, 800}, {0, 0, 600, 800}},
    };
    for (const auto& c : cases) {
        const auto& m = c.media;
        Doc d({dict({{"MediaBox", box(m[0], m[1], m[2], m[3])}})});
        ASSERT_TRUE(set_page_box(d.doc, {0}, c.box, c.change).has_value()) << c.what;
        // The key is a string_view, which need not end in a null character, so it is copied into a
        // string before c_str is taken.
        const Object* written = d.key(0, std::string(c.box.key()).c_str());
        ASSERT_NE(written, nullptr) << c.what;
        const auto* a = written->as_array();
        ASSERT_TRUE(a && a->size() == 4) << c.what;
        for (int i = 0; i < 4; ++i) {
            // Numbers are expected as reals even when whole, such as 595.
            EXPECT_EQ((*a)[i].kind(), Object::Kind::Real) << c.what;
            EXPECT_EQ((*a)[i].as_f64(), c.want[i]) << c.what << " " << i;
        }
    }
}

TEST(SetPageBox, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> pages;
        PageBox box;
        BoxChange change;
        std::string message;
    };
    // A right margin of 99.5 leaves 500.5 points on page 0 but 0.5 on page 1, so the message names
    // page 2. Removing the media box is refused even for an empty page list, so that check does
    // not depend on the pages.
    const Case cases[] = {
        {"remove media", {0}, PageBox::MediaBox, BoxChange::remove(),
         "the media box can't be removed"},
        {"remove media, no pages", {}, PageBox::MediaBox, BoxChange::remove(),
         "the media box can't be removed"},
        {"NaN rect", {0}, PageBox::CropBox, BoxChange::rect(0, 0, kNaN, 5),
         "the rectangle is not a number"},
        {"size overflows", {0}, PageBox::MediaBox, BoxChange::rect(-1.7e308, 0, 1.7e308, 5),
         "the rectangle is not a number"},
        {"negative margin", {0}, PageBox::CropBox, BoxChange::margins(0, -1, 0, 0),
         "margins must be zero or more"},
        {"infinite margin", {0}, PageBox::CropBox, BoxChange::margins(0, 0, kInf, 0),
         "margins must be zero or more"},
        {"margins leave less than a point, first such page named", {0, 1}, PageBox::CropBox,
         BoxChange::margins(0, 0, 99.5, 0), "page 2 would be smaller than a point"},
        {"crop entirely outside", {0}, PageBox::CropBox, BoxChange::rect(2000, 2000, 3000, 3000),
         "page 1 would be smaller than a point"},
        {"half a point wide", {0}, PageBox::TrimBox, BoxChange::rect(10, 10, 10.5, 100),
         "page 1 would be smaller than a point"},
        {"page past the end", {0, 3}, PageBox::CropBox, BoxChange::rect(0, 0, 10, 10),
         "page 4 does not exist"},
    };
    for (const auto& c : cases) {
        // Page 0 is large; page 1 is 100 points wide.
        Doc d({dict({{"MediaBox", box(0, 0, 600, 800)}}),
               dict({{"MediaBox", box(0, 0, 100, 100)}})});
        auto before0 = d.doc.get(10, 0);
        auto before1 = d.doc.get(11, 0);
        auto r = set_page_box(d.doc, c.pages, c.box, c.change);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
        // Page 0 is compared even when the fault lies with a later page, as in {0, 3}: a write
        // made before the whole list was checked would show here.
        EXPECT_EQ(*d.doc.get(10, 0), *before0) << c.what;
        EXPECT_EQ(*d.doc.get(11, 0), *before1) << c.what;
    }
}

TEST(SetPageBox, RemovingTheCropBox) {
    // Page 0 under a parent with a crop box, page 1 under one without.
    Doc d({dict({{"MediaBox", box(0, 0, 500, 600)}, {"CropBox", box(0, 0, 10, 10)}})},
          dict({{"CropBox", box(0, 0, 300, 300)}}));
    ASSERT_TRUE(set_page_box(d.doc, {0}, PageBox::CropBox, BoxChange::remove()).has_value());
    // Merely dropping the key would let the parent's 300 by 300 crop apply, so removal writes the
    // page's media box as its crop.
    EXPECT_EQ(*d.key(0, "CropBox"), box(0, 0, 500, 600));
    EXPECT_EQ(page_boxes(d.doc).value()[0][PageBox::CropBox], (Rect{0, 0, 500, 600}));

    // With no crop on the parent, removal can take the key out altogether, and the same holds for
    // the trim box, which is not inherited.
    Doc plain({dict({{"CropBox", box(0, 0, 10, 10)}, {"TrimBox", box(0, 0, 5, 5)}})});
    ASSERT_TRUE(set_page_box(plain.doc, {0}, PageBox::CropBox, BoxChange::remove()).has_value());
    EXPECT_EQ(plain.key(0, "CropBox"), nullptr);
    ASSERT_TRUE(set_page_box(plain.doc, {0}, PageBox::TrimBox, BoxChange::remove()).has_value());
    EXPECT_EQ(plain.key(0, "TrimBox"), nullptr);
}

TEST(SetPageBox, ReplacesInPlaceAndWritesRepeatedPagesAgain) {
    Doc d({dict({{"MediaBox", box(0, 0, 100, 100)}, {"CropBox", box(0, 0, 5, 5)},
                 {"Rotate", Object(90)}})});
    // Page 0 is listed twice, which is accepted and not reported as an error.
    ASSERT_TRUE(set_page_box(d.doc, {0, 0}, PageBox::CropBox, BoxChange::rect(1, 1, 50, 50)));
    auto page = d.doc.get(10, 0);
    std::vector<std::string> keys;
    for (const auto& e : *page->as_dict()) keys.emplace_back(e.first);
    // CropBox keeps its second place, so a changed value replaces the old one where it stood and
    // the other entries are not reordered.
    EXPECT_EQ(keys, (std::vector<std::string>{"MediaBox", "CropBox", "Rotate", "Type", "Parent"}));

}

TEST(PageBoxName, Recognised) {
    struct Case {
        const char* text;
        std::optional<PageBox> want;
    };
    // The no-break space and the ideographic space count as blanks to trim. The literal is split
    // after \xA0 because the c of crop is a hexadecimal digit and would join the escape. One "box"
    // is dropped from "mediaboxbox", leaving "mediabox", which is no name; "box" leaves nothing.
    const Case cases[] = {
        {"MediaBox", PageBox::MediaBox}, {"  cropbox\t", PageBox::CropBox},
        {"TRIM", PageBox::TrimBox},      {"Art", PageBox::ArtBox},
        {"bleed", PageBox::BleedBox},    {"\xC2\xA0" "crop\xE3\x80\x80", PageBox::CropBox},
        {"box", std::nullopt},           {"", std::nullopt},
        {"mediaboxbox", std::nullopt},   {"page", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PageBox::from_name(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace boxes_test
