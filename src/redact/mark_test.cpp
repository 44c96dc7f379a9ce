/*
 * Builds small PDFs in memory and checks which Redact annotations become marks, with what areas
 * and what appearance. with_annots lays out pages and annotation objects under fixed numbers, so
 * that entries can refer to one another, and one() narrows this to a single annotation. Two tests
 * are tables of entries and expected values; the others look at several annotations across pages
 * and at very large or looping values.
 */
#include "redact/mark.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "redact/test_util.h"

namespace {

using namespace dovel_redact;
using dovel_testing::PdfBuilder;
using test_util::open_built;

// A document of `pages` pages (catalog 1, pages 2, page k at 3 + k), each
// page's /Annots given in `annots`, with the annotation objects from 20 on.
PdfBuilder with_annots(const std::vector<std::string>& annots, const std::vector<std::string>& objects) {
    // Pages take the numbers from 3 up and the annotation objects those from 20, so there is room
    // for 17 pages (3 to 19); an 18th would share number 20 with the first object.
    PdfBuilder b;
    std::string kids;
    for (std::size_t k = 0; k < annots.size(); ++k) {
        kids += fmt::format("{} 0 R ", 3 + k);
        b.object(3 + k, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] {} >>", annots[k]));
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, annots.size()));
    // The position in `objects` fixes the number an entry must use: the second string is object
    // 21, the third 22.
    for (std::size_t k = 0; k < objects.size(); ++k) b.object(20 + k, objects[k]);
    return b;
}

// One mark from one Redact annotation with the given entries.
std::optional<Mark> one(const std::string& entries) {
    const auto doc = open_built(with_annots({"/Annots [20 0 R]"}, {"<< /Type /Annot /Subtype /Redact " + entries +
                                                                  " >>"}));
    auto [found, unusable] = marks_checked(doc);
    // None covers both an annotation counted as unusable and one not seen as a Redact at all; the
    // areas test doesn't tell these apart.
    if (found.empty()) return std::nullopt;
    return found[0];
}

TEST(Marks, Areas) {
    struct Case {
        const char* name;
        std::string entries;
        std::vector<Rect> areas;  // empty: unusable
    };
    // Large numbers are written out in digits, as a PDF number has no exponent: 1e39 is a 1 and 39
    // zeros. Seventeen numbers make two whole groups and one left over. Where a value has no exact
    // float, such as 0.1 or 1e30, the expected area is cast to float too, so that both sides round
    // alike and can be compared exactly.
    const std::vector<Case> cases = {
        {"rect only", "/Rect [10 20 110 40]", {{10, 20, 110, 40}}},
        {"rect swapped", "/Rect [110 40 10 20]", {{10, 20, 110, 40}}},
        // An area without width or height covers nothing: no area.
        {"zero-width rect", "/Rect [5 5 5 50]", {}},
        {"zero-height quadrilateral", "/QuadPoints [0 10 10 10 0 10 10 10] /Rect [1 2 3 4]", {}},
        {"a zero-area quadrilateral beside a usable one", "/QuadPoints [0 10 10 10 0 0 10 0 5 5 5 5 5 5 5 5]",
         {{0, 0, 10, 10}}},
        {"quadpoints win over rect", "/QuadPoints [0 10 10 10 0 0 10 0] /Rect [100 100 200 200]", {{0, 0, 10, 10}}},
        // QuadPoints that can't all be read leave the mark without an area:
        // the one spoilt may be what was to go.
        {"17 numbers: no area", "/QuadPoints [0 10 10 10 0 0 10 0 20 30 40 30 20 25 40 25 99]", {}},
        {"a name spoils the mark", "/QuadPoints [0 10 /X 10 0 0 10 0 20 30 40 30 20 25 40 25]", {}},
        {"a name and a three-number rect", "/QuadPoints [0 10 /X 10 0 0 10 0] /Rect [0 0 1]", {}},
        {"1e39 is unusable, and so the mark", "/QuadPoints [0 10 1" + std::string(39, '0') + " 10 0 0 10 0] /Rect [1 2 3 4]", {}},
        {"short group only", "/QuadPoints [0 1 2 3] /Rect [1 2 3 4]", {}},
        {"empty quadpoints: rect instead", "/QuadPoints [] /Rect [1 2 3 4]", {{1, 2, 3, 4}}},
        {"quadpoints not an array", "/QuadPoints 5 /Rect [1 2 3 4]", {{1, 2, 3, 4}}},
        {"rotated quadrilateral", "/QuadPoints [5 0 10 5 0 5 5 10]", {{0, 0, 10, 10}}},
        {"1e30 at 32-bit precision",
         "/QuadPoints [0 0 1000000000000000000000000000000 0 0 1 1000000000000000000000000000000 1]",
         {{0, 0, static_cast<float>(1e30), 1}}},
        {"a point just below float precision", "/QuadPoints [0.1 0 1 0 0.1 1 1 1]",
         {{static_cast<float>(0.1), 0, 1, 1}}},
        {"nothing", "", {}},
        {"rect of five numbers", "/Rect [1 2 3 4 5]", {}},
    };
    for (const auto& c : cases) {
        auto mark = one(c.entries);
        if (c.areas.empty()) {
            // An empty list stands for "no mark", since a mark never has an empty list of areas.
            // The `continue` keeps the checks below from reading a mark that isn't there.
            EXPECT_FALSE(mark.has_value()) << c.name;
            continue;
        }
        // ASSERT, not EXPECT, because the next line dereferences the optional. A failure here ends
        // the test, so the cases after it don't run.
        ASSERT_TRUE(mark.has_value()) << c.name;
        EXPECT_EQ(mark->areas, c.areas) << c.name;
    }
}

TEST(Marks, Appearance) {
    // The defaults repeat those of `Mark`, so a case names just the fields its entries change, and
    // {} means that the entries had no effect. A change to a default in `Mark` has to be made here
    // as well.
    struct Want {
        std::string overlay;
        std::optional<Rgb> fill;
        MarkFont font = MarkFont::Helvetica;
        double size = 0;
        Rgb color{1, 0, 0};
        std::uint8_t alignment = 1;
        bool repeat = false;
    };
    struct Case {
        const char* name;
        std::string entries;
        Want want;
    };
    // Many cases pin what is left alone: G, k and RG match no operator that is read, so the text
    // stays red, and "1 0 rg" is one operand short. In "+.5 -0. 3. rg" each operand is an allowed
    // form, giving 0.5, -0.0 and 3. References to 21, 22 and 23 lead to the string, the integer
    // and the boolean added beside the annotation below.
    const std::vector<Case> cases = {
        {"defaults", "", {}},
        {"overlay text", "/OverlayText (EXEMPT)", {.overlay = "EXEMPT"}},
        {"overlay text in UTF-16", "/OverlayText <FEFF00E9>", {.overlay = "\xC3\xA9"}},
        {"overlay text not a string", "/OverlayText /Name", {}},
        {"overlay text by reference", "/OverlayText 21 0 R", {.overlay = "by ref"}},
        {"blue Times 12", "/DA (0 0 1 rg /TiRo 12 Tf)", {.font = MarkFont::TimesRoman, .size = 12, .color = {0, 0, 1}}},
        {"Helvetica automatic grey", "/DA (/Helv 0 Tf 0.5 g)", {.color = {0.5, 0.5, 0.5}}},
        {"two operands leave red", "/DA (1 0 rg)", {}},
        {"later operators win", "/DA (/Cour 9 Tf 0 g /Times-Roman 10 Tf 0.25 g)",
         {.font = MarkFont::TimesRoman, .size = 10, .color = {0.25, 0.25, 0.25}}},
        {"courier with slashes", "/DA (//Courier 7.5 Tf)", {.font = MarkFont::Courier, .size = 7.5}},
        {"negative size", "/DA (/Cour -3 Tf)", {.font = MarkFont::Courier}},
        {"unreadable size", "/DA (/TimesRoman x Tf)", {.font = MarkFont::TimesRoman}},
        {"names are case-sensitive", "/DA (/courier 5 Tf)", {.size = 5}},
        {"other colour operators ignored", "/DA (0 G 1 0 0 0 k 0 1 0 RG)", {}},
        {"colours not clamped", "/DA (2 -1 .5 rg)", {.color = {2, -1, 0.5}}},
        {"number forms", "/DA (+.5 -0. 3. rg)", {.color = {0.5, -0.0, 3}}},
        {"exponent refused", "/DA (1e2 g)", {}},
        {"white space of many kinds", "/DA (0\t0\r\n1\frg)", {.color = {0, 0, 1}}},
        {"da not a string", "/DA /Helv", {}},
        {"ic gray", "/IC [0.5]", {.fill = Rgb{0.5, 0.5, 0.5}}},
        {"ic rgb", "/IC [1 0 0.5]", {.fill = Rgb{1, 0, 0.5}}},
        {"ic cmyk black", "/IC [0 0 0 1]", {.fill = Rgb{0, 0, 0}}},
        {"ic cmyk", "/IC [0.5 0 1 0.5]", {.fill = Rgb{0.25, 0.5, 0}}},
        {"ic two numbers", "/IC [1 0]", {}},
        {"ic reference elements skipped", "/IC [22 0 R 0 0 0]", {.fill = Rgb{0, 0, 0}}},
        {"ic not clamped", "/IC [2 3 -1]", {.fill = Rgb{2, 3, -1}}},
        {"q 5", "/Q 5", {.alignment = 2}},
        {"q -1", "/Q -1", {.alignment = 0}},
        {"q 2.0", "/Q 2.0", {.alignment = 2}},
        {"q 1.5", "/Q 1.5", {}},
        {"q by reference", "/Q 22 0 R", {}},
        {"q 0", "/Q 0", {.alignment = 0}},
        {"repeat", "/Repeat true", {.repeat = true}},
        {"repeat by reference", "/Repeat 23 0 R", {}},
        {"repeat not a boolean", "/Repeat 1", {}},
    };
    for (const auto& c : cases) {
        // The fixed /Rect gives every case a usable area; without one the annotation would be
        // counted as unusable and its appearance never read.
        const auto doc = open_built(with_annots(
            {"/Annots [20 0 R]"},
            {"<< /Type /Annot /Subtype /Redact /Rect [0 0 10 10] " + c.entries + " >>", "(by ref)", "2", "true"}));
        auto found = marks(doc);
        // Stops before found[0] is read from an empty list.
        ASSERT_EQ(found.size(), 1u) << c.name;
        const Mark& m = found[0];
        EXPECT_EQ(m.overlay_text, c.want.overlay) << c.name;
        EXPECT_EQ(m.fill, c.want.fill) << c.name;
        EXPECT_EQ(m.font, c.want.font) << c.name;
        EXPECT_EQ(m.font_size, c.want.size) << c.name;
        EXPECT_EQ(m.text_color, c.want.color) << c.name;
        EXPECT_EQ(m.alignment, c.want.alignment) << c.name;
        EXPECT_EQ(m.repeat, c.want.repeat) << c.name;
    }
}

TEST(Marks, WhichAnnotationsAreMarksAndWhichAreUnusable) {
    // The first page mixes one good mark with a direct annotation, other subtypes, a reference to
    // an object that isn't defined and a bare 5. The second has no /Annots, the third has a
    // dictionary in place of the array, and the last lists 25 before 20, which the first page
    // names as well.
    const auto doc = open_built(with_annots(
        {
            "/Annots [20 0 R 21 0 R << /Subtype /Redact /Rect [0 0 5 5] >> 22 0 R 23 0 R 99 0 R 24 0 R 5]",
            "",
            "/Annots << /Subtype /Redact >>",
            "/Annots [25 0 R 20 0 R]",
        },
        {
            "<< /Subtype /Redact /Rect [0 0 10 10] >>",         // 20: a mark
            "<< /Subtype /Highlight /Rect [0 0 10 10] >>",      // 21: not a redaction
            "<< /Subtype /Redact >>",                           // 22: no area
            "[/Subtype /Redact]",                               // 23: not a dictionary
            "<< /Subtype /redact /Rect [0 0 10 10] >>",         // 24: wrong case
            "<< /Subtype 26 0 R /QuadPoints [0 0 1 0 0 1 1 1] >>",  // 25: subtype by reference
            "/Redact",
        }));
    auto [found, unusable] = marks_checked(doc);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].page, 0u);
    EXPECT_EQ(found[0].annotation, (ObjRef{20, 0}));
    // Within a page the order is that of /Annots and not of the object numbers, so 25 comes before
    // 20.
    EXPECT_EQ(found[1].page, 3u);
    EXPECT_EQ(found[1].annotation, (ObjRef{25, 0}));
    // An annotation listed by two pages gives a mark for each of them: object 20 is found on page
    // 0 and again on page 3.
    EXPECT_EQ(found[2].page, 3u);
    EXPECT_EQ(found[2].annotation, (ObjRef{20, 0}));
    EXPECT_EQ(unusable, (std::vector<std::size_t>{0, 0})) << "the direct one and the one without an area";
    EXPECT_EQ(marks(doc).size(), 3u);
}

TEST(Marks, AnOnlyUnusableMarkIsCountedButNotListed) {
    // The three-number /Rect gives no area. The empty first page makes the expected index 1, which
    // tells a page index apart from a count or a position in the list.
    const auto doc = open_built(with_annots({"", "/Annots [20 0 R]"}, {"<< /Subtype /Redact /Rect [0 0 1] >>"}));
    auto [found, unusable] = marks_checked(doc);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(unusable, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(marks(doc).empty());
}

TEST(Marks, HostileValuesStayBounded) {
    // A million QuadPoints numbers, a 1 MiB /DA and an /Annots loop.
    auto doc = Document::new_empty();
    dovel_cos::object::Array quads;
    quads.reserve(1'000'000);
    // Index 3 of each group of eight is a y coordinate, and 1e300 is beyond a float, so all
    // 125,000 groups are unusable. A million divides evenly by eight, so the leftover rule plays
    // no part.
    for (int k = 0; k < 1'000'000; ++k) quads.push_back(Object(k % 8 == 3 ? 1e300 : double(k % 97)));
    std::string da;
    while (da.size() < (1u << 20)) da += "0 0 1 rg /Cour 3 Tf ";
    Dict annot;
    annot.set("Subtype", Object::name("Redact"));
    annot.set("QuadPoints", Object(std::move(quads)));
    annot.set("Rect", Object(dovel_cos::object::Array{Object(0), Object(0), Object(5), Object(5)}));
    annot.set("DA", Object(dovel_cos::object::PdfString::from_bytes(da)));
    // Copied before the dictionary is moved into the document; the copy serves the direct
    // read_appearance call at the end.
    const Dict kept = annot;
    const auto a = doc.add(Object(std::move(annot)));
    // A loop of two references: the first object is added empty to get its number, the second
    // points to it, and the first is then overwritten to point back. The second page uses it as
    // /Annots, so reading that page has to come to an end without an annotation.
    const auto loop1 = doc.add(Object());
    const auto loop2 = doc.add(Object(ObjRef{loop1, 0}));
    doc.set(loop1, 0, Object(ObjRef{loop2, 0}));
    Dict page1, page2;
    page1.set("Type", Object::name("Page"));
    page1.set("Annots", Object(dovel_cos::object::Array{Object(ObjRef{a, 0})}));
    page2.set("Type", Object::name("Page"));
    page2.set("Annots", Object(ObjRef{loop1, 0}));
    const auto p1 = doc.add(Object(std::move(page1)));
    const auto p2 = doc.add(Object(std::move(page2)));
    Dict pages;
    pages.set("Type", Object::name("Pages"));
    pages.set("Kids", Object(dovel_cos::object::Array{Object(ObjRef{p1, 0}), Object(ObjRef{p2, 0})}));
    pages.set("Count", Object(2));
    const auto tree = doc.add(Object(std::move(pages)));
    Dict catalog;
    catalog.set("Type", Object::name("Catalog"));
    catalog.set("Pages", Object(ObjRef{tree, 0}));
    doc.trailer.set("Root", Object(ObjRef{doc.add(Object(std::move(catalog))), 0}));
    auto [found, unusable] = marks_checked(doc);
    // 1e300 spoils every group, and so the mark: no area is taken from /Rect.
    EXPECT_TRUE(found.empty());
    // Only the first page counts one; the looping /Annots of the second adds nothing.
    EXPECT_EQ(unusable, (std::vector<std::size_t>{0}));
    // marks_checked leaves the appearance of an unusable annotation unread, so the long /DA is
    // tried by a call of its own. Its repeated operators all set the same values, and those are
    // expected here.
    Mark read;
    read_appearance(doc, kept, read);
    EXPECT_EQ(read.font, MarkFont::Courier);
    EXPECT_EQ(read.text_color, (Rgb{0, 0, 1}));
}

}  // namespace
