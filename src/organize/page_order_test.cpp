#include "organize/page_order.h"

#include <gtest/gtest.h>

#include "organize/pages.h"
#include "organize/test_fixture.h"

namespace dovel_organize {
namespace page_order_test {
namespace {

using dovel_cos::object::Object;
using fixture::Doc;
using fixture::parse;
using Indices = std::vector<std::uint64_t>;

ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// Pages A B C D E as objects 3..7.
std::string letters(const Document& doc) {
    std::string out;
    const auto walked = walk(doc).value();
    for (const auto& [ref, inherited] : walked) {
        out += ref.num >= 3 && ref.num <= 7 ? static_cast<char>('A' + ref.num - 3) : '?';
    }
    return out;
}

TEST(MovePages, BlocksLandAmongTheRemainingPages) {
    struct Case {
        Indices pages;
        std::uint64_t target;
        const char* order;
    };
    const Case cases[] = {
        {{3, 1}, 0, "BDACE"}, {{3, 1}, 2, "ACBDE"}, {{3, 1}, 9, "ACEBD"},
        {{1, 1}, 0, "BACDE"}, {{}, 0, "ABCDE"},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(5);
        ASSERT_TRUE(move_pages(d.doc, k.pages, k.target));
        EXPECT_EQ(letters(d.doc), k.order);
    }
    Doc d = fixture::pages_doc(5);
    EXPECT_EQ(move_pages(d.doc, {1, 7, 9}, 0).error().message(), "page 8 does not exist");
}

TEST(ReversePages, SelectedPositionsTakeTheirPagesBackwards) {
    struct Case {
        Indices pages;
        const char* result;  // the order, or the error
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4}, "EDCBA"}, {{4, 0, 2}, "EBCDA"}, {{1, 3}, "ADCBE"},
        {{2}, "reversing needs at least two pages"},
        {{2, 2}, "reversing needs at least two pages"},
        {{}, "reversing needs at least two pages"},
        {{0, 5}, "page 6 does not exist"},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(5);
        auto r = reverse_pages(d.doc, k.pages);
        EXPECT_EQ(r ? letters(d.doc) : r.error().message(), k.result);
    }
}

TEST(DuplicatePages, CopiesLandAfterTheLastSelectedPageOrAtThePosition) {
    struct Case {
        Indices pages;
        std::optional<std::uint64_t> position;
        const char* texts;  // page numbers drawn, in order
    };
    const Case cases[] = {
        {{0, 2}, std::nullopt, "12313"},
        {{2, 0}, 0, "13123"},
        {{}, std::nullopt, "123"},
        {{1, 1}, 9, "1232"},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(3);
        ASSERT_TRUE(duplicate_pages(d.doc, k.pages, k.position));
        std::string texts;
        const auto walked = walk(d.doc).value();
        for (const auto& [ref, inherited] : walked) {
            auto c = fixture::dict_at(d.doc, ref).reference("Contents");
            auto v = fixture::at(d.doc, *c).as_stream()->data.view();
            texts += static_cast<char>(v[7]);
        }
        EXPECT_EQ(texts, k.texts);
        fixture::expect_qpdf_check(d.doc);
    }
}

TEST(InsertBlankPage, PlacedAndShaped) {
    for (std::uint64_t pos : {0u, 2u, 3u, 10u}) {
        Doc d = fixture::pages_doc(3);
        auto ref = insert_blank_page(d.doc, pos, 595.5, 842);
        ASSERT_TRUE(ref);
        auto pages = walk(d.doc).value();
        ASSERT_EQ(pages.size(), 4u);
        EXPECT_EQ(pages[std::min<std::uint64_t>(pos, 3)].first, *ref);
        const Dict& page = fixture::dict_at(d.doc, *ref);
        EXPECT_EQ(*page.get("MediaBox"), parse("[0 0 595.5 842.0]"));
        EXPECT_EQ(*page.get("Resources"), Object(Dict{}));
        EXPECT_FALSE(page.contains("Contents"));
        fixture::expect_qpdf_check(d.doc);
    }
}

TEST(RotatePages, StepsAddUpWithoutSnapping) {
    struct Case {
        const char* own;  // the page's own /Rotate, or ""
        Indices pages;
        std::int64_t degrees;
        std::int64_t result;
    };
    const Case cases[] = {
        {"", {0}, 90, 90},      {"", {0}, 450, 90},   {"", {0}, -90, 270},
        {"/Rotate 45", {0}, 90, 135}, {"/Rotate -90", {0}, 360, 270},
        {"", {0, 0}, 90, 180},  {"/Rotate 90.0", {0}, 90, 180}, {"/Rotate 90.5", {0}, 90, 90},
        {"/Rotate 9 0 R", {0}, 0, 270},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(2);
        d.put(9, "270");
        d.put(3, std::string("<< /Type /Page /Parent 2 0 R ") + k.own + " >>");
        ASSERT_TRUE(rotate_pages(d.doc, k.pages, k.degrees));
        EXPECT_EQ(*fixture::dict_at(d.doc, R(3)).get("Rotate"), Object(k.result)) << k.own << " " << k.degrees;
    }
    Doc none;  // no page tree at all: the angle is refused first
    EXPECT_EQ(rotate_pages(none.doc, {0}, 45).error().message(), "rotation must be a multiple of 90 degrees");
}

TEST(RotatePages, InheritedRotationStaysForTheOthers) {
    Doc d = fixture::pages_doc(2);
    d.put(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>");
    d.put(3, "<< /Type /Page /Parent 2 0 R >>").put(4, "<< /Type /Page /Parent 2 0 R >>");
    ASSERT_TRUE(rotate_pages(d.doc, {0}, 90));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(3)).get("Rotate"), Object(180));
    EXPECT_FALSE(fixture::dict_at(d.doc, R(4)).contains("Rotate"));
    EXPECT_EQ(page_rotation(d.doc, 1).value(), 90);
    EXPECT_EQ(page_rotation(d.doc, 0).value(), 180);
}

TEST(PageRotation, ReadsNormalisedValues) {
    struct Case {
        const char* own;
        std::int64_t result;
    };
    for (const Case& k : {Case{"/Rotate -90", 270}, Case{"/Rotate 90.0", 90}, Case{"/Rotate 90.5", 0},
                          Case{"/Rotate (x)", 0}, Case{"", 0}}) {
        Doc d = fixture::pages_doc(1);
        d.put(3, std::string("<< /Type /Page /Parent 2 0 R ") + k.own + " >>");
        EXPECT_EQ(page_rotation(d.doc, 0).value(), k.result) << k.own;
    }
    Doc empty = fixture::pages_doc(0);
    EXPECT_EQ(page_rotation(empty.doc, 0).error().message(), "page 1 does not exist");
}

TEST(ReplacePages, TargetsKeepTheirObjectsAndTakeTheDonorsLook) {
    Doc d = fixture::pages_doc(3);
    d.put(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 101 0 R /TrimBox [1 1 2 2] "
             "/Annots [40 0 R] >>");
    d.put(40, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /P 4 0 R >>");
    Doc s = fixture::pages_doc(2);
    s.put(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>");
    s.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 700] /Contents 100 0 R /CropBox [0 0 5 5] >>");
    s.stream(100, "<< >>", "% donor\n");
    ASSERT_TRUE(replace_pages(d.doc, {1}, s.doc, {0}));
    auto pages = walk(d.doc).value();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].first, R(4));
    const Dict& p = fixture::dict_at(d.doc, R(4));
    EXPECT_EQ(*p.get("MediaBox"), parse("[0 0 500 700]"));
    EXPECT_EQ(*p.get("CropBox"), parse("[0 0 5 5]"));
    EXPECT_EQ(*p.get("Rotate"), Object(90));
    EXPECT_FALSE(p.contains("TrimBox"));
    EXPECT_EQ(*p.get("Annots"), parse("[40 0 R]"));
    auto v = fixture::at(d.doc, *p.reference("Contents")).as_stream()->data.view();
    EXPECT_EQ(std::string(v.begin(), v.end()), "% donor\n");
    fixture::expect_qpdf_check(d.doc);

    struct Bad {
        Indices targets, sources;
        const char* message;
    };
    for (const Bad& k : {Bad{{0, 1}, {0}, "1 pages can't replace 2"}, Bad{{}, {}, "0 pages can't replace 0"},
                         Bad{{5}, {0}, "page 6 does not exist"}}) {
        Doc e = fixture::pages_doc(3);
        EXPECT_EQ(replace_pages(e.doc, k.targets, s.doc, k.sources).error().message(), k.message);
    }
}

}  // namespace
}  // namespace page_order_test
}  // namespace dovel_organize
