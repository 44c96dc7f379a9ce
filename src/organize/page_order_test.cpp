/*
 * Checks the page edits on small documents built by the fixture, whose pages are objects 3 and up
 * below the tree node 2. Most tests run a table of cases, with a new document for each case
 * because the edits change it in place. Results are read back by walking the page tree or by
 * looking at the stored dictionaries, and refused input is checked by its message. Several tests
 * also pass the edited document to the fixture's qpdf check.
 */
#include "organize/page_order.h"

#include <gtest/gtest.h>

#include "organize/pages.h"
#include "organize/test_fixture.h"

namespace dovel_organize {
namespace page_order_test {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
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
        // Object 3 gives A and object 7 gives E. Any other number shows as a question mark, so an
        // order such as BDACE also proves that the page objects themselves were moved and not
        // replaced.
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
    // Listing {3, 1} still moves B before D, since the block keeps page order. Target 2 counts in
    // A C E, so the block lands after C; target 9 is past the end and appends it. The repeated {1,
    // 1} moves B once.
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
    // Two of the indices are missing; the error names the first, counted from 1, so index 7 is
    // page 8.
    EXPECT_EQ(move_pages(d.doc, {1, 7, 9}, 0).error().message(), "page 8 does not exist");
}

TEST(ReversePages, SelectedPositionsTakeTheirPagesBackwards) {
    struct Case {
        Indices pages;
        const char* result;  // the order, or the error
    };
    // For {4, 0, 2} the positions 0, 2 and 4 hold A, C and E and take them backwards, while B and
    // D stay: EBCDA. {2, 2} is a single page once repeats are dropped.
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
    // Without a position, {0, 2} inserts at index 3, after the last selected page. {2, 0} at 0
    // still copies page 1 before page 3. {1, 1} makes one copy, and position 9 puts it at the end.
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
            // Copies have new object numbers, so pages are told apart by what they draw: byte 7 of
            // the fixture's content stream is the page's digit.
            texts += static_cast<char>(v[7]);
        }
        EXPECT_EQ(texts, k.texts);
        fixture::expect_qpdf_check(d.doc);
    }
}

// A copy of a page leaves off the widgets of signed signature fields (the
// field and widget in one dictionary, or a field whose kid is the widget),
// and frees what the copy made for them; an unsigned signature field and a
// text field are copied. The original page keeps everything.
TEST(DuplicatePages, CopiesLeaveOffSignedSignatures) {
    Doc d = fixture::pages_doc(1);
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 21 0 R 22 0 R 23 0 R] /SigFlags 3 >> >>");
    // The order of /Annots decides the order of the names returned: 20 comes before 24, so One
    // before Two.
    d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 100 0 R "
             "/Annots [20 0 R 24 0 R 22 0 R 23 0 R] >>");
    d.put(9, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    d.put(10, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    d.put(20, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (One) /V 9 0 R /Rect [0 0 10 10] /P 3 0 R >>");
    // Here /FT, /T and /V sit on the field, and widget 24 below has none of them, so they must be
    // found through its /Parent.
    d.put(21, "<< /FT /Sig /T (Two) /V 10 0 R /Kids [24 0 R] >>");
    d.put(24, "<< /Type /Annot /Subtype /Widget /Parent 21 0 R /Rect [0 20 10 30] /P 3 0 R >>");
    // A signature field without /V is unsigned, so its copy has to stay.
    d.put(22, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [0 40 10 50] /P 3 0 R >>");
    // This one has a /V but is a text field, so a value alone must not get it removed.
    d.put(23, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Text) /V (x) /Rect [0 60 10 70] /P 3 0 R >>");
    auto left = duplicate_pages(d.doc, {0}, std::nullopt);
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_EQ(*left, (std::vector<std::string>{"One", "Two"}));
    // Arrays held directly or by reference.
    const auto array = [&](const Dict& holder, const char* key) {
        const Object* v = holder.get(key);
        return v ? *d.doc.resolve(*v)->as_array() : Array{};
    };
    const auto pages = walk(d.doc).value();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(array(fixture::dict_at(d.doc, pages[0].first), "Annots").size(), 4u);
    const Array copied = array(fixture::dict_at(d.doc, pages[1].first), "Annots");
    ASSERT_EQ(copied.size(), 2u);
    std::vector<std::string> kinds;
    for (const Object& a : copied) {
        // The copy's field may hold the type above its widget.
        Dict at = fixture::dict_at(d.doc, *a.as_ref());
        // The climb to the type is limited to 8 levels, so a loop of parents can't hang the test.
        for (int up = 0; up < 8 && !at.name("FT") && at.reference("Parent"); ++up) {
            at = fixture::dict_at(d.doc, *at.reference("Parent"));
        }
        kinds.emplace_back(at.name("FT").value_or("none"));
    }
    // The Sig that is left is the copy of the unsigned field Empty; both signed ones are gone.
    EXPECT_EQ(kinds, (std::vector<std::string>{"Sig", "Tx"}));
    const Object* form_entry = fixture::dict_at(d.doc, *d.doc.root()).get("AcroForm");
    ASSERT_NE(form_entry, nullptr);
    const Dict form = *d.doc.resolve(*form_entry)->as_dict();
    EXPECT_EQ(array(form, "Fields").size(), 6u) << "the four fields and the two copies kept";
    // No copy of either signature dictionary is left in the document.
    std::size_t signatures = 0;
    // /ByteRange marks the signature dictionaries. Objects 9 and 10 account for the two expected,
    // so a copy left unfreed would raise the count even with nothing pointing to it.
    for (const std::uint32_t n : d.doc.object_numbers()) {
        auto o = d.doc.get(n, d.doc.generation(n));
        if (o && o->as_dict() && o->as_dict()->contains("ByteRange")) ++signatures;
    }
    EXPECT_EQ(signatures, 2u);
    fixture::expect_qpdf_check(d.doc);
}

TEST(InsertBlankPage, PlacedAndShaped) {
    // Position 3 is the exact end of three pages and 10 lies beyond it; both must put the new page
    // last, at index 3.
    for (std::uint64_t pos : {0u, 2u, 3u, 10u}) {
        Doc d = fixture::pages_doc(3);
        auto ref = insert_blank_page(d.doc, pos, 595.5, 842);
        ASSERT_TRUE(ref);
        auto pages = walk(d.doc).value();
        ASSERT_EQ(pages.size(), 4u);
        EXPECT_EQ(pages[std::min<std::uint64_t>(pos, 3)].first, *ref);
        const Dict& page = fixture::dict_at(d.doc, *ref);
        // The height goes in as 842 but is a double by the time it is stored, so the box is
        // compared with 842.0.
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
    // The results follow from the normalised start: -90 is 270 and a full turn leaves it there,
    // 90.0 counts as 90, while 90.5 isn't whole and counts as 0. Page {0, 0} is turned twice. The
    // last case has its angle in object 9 and must get a direct value, even for a turn of 0.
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
    // The angle is on the tree node alone, so both pages inherit 90.
    d.put(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>");
    d.put(3, "<< /Type /Page /Parent 2 0 R >>").put(4, "<< /Type /Page /Parent 2 0 R >>");
    ASSERT_TRUE(rotate_pages(d.doc, {0}, 90));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(3)).get("Rotate"), Object(180));
    // The second page must not have gained an entry, and still reads 90 from the node.
    EXPECT_FALSE(fixture::dict_at(d.doc, R(4)).contains("Rotate"));
    EXPECT_EQ(page_rotation(d.doc, 1).value(), 90);
    EXPECT_EQ(page_rotation(d.doc, 0).value(), 180);
}

TEST(PageRotation, ReadsNormalisedValues) {
    struct Case {
        const char* own;
        std::int64_t result;
    };
    // Anything but a whole number reads as 0, whether a fraction, a string or no entry.
    for (const Case& k : {Case{"/Rotate -90", 270}, Case{"/Rotate 90.0", 90}, Case{"/Rotate 90.5", 0},
                          Case{"/Rotate (x)", 0}, Case{"", 0}}) {
        Doc d = fixture::pages_doc(1);
        d.put(3, std::string("<< /Type /Page /Parent 2 0 R ") + k.own + " >>");
        EXPECT_EQ(page_rotation(d.doc, 0).value(), k.result) << k.own;
    }
    Doc empty = fixture::pages_doc(0);
    // With no pages even index 0 is out of range, and the message counts from 1.
    EXPECT_EQ(page_rotation(empty.doc, 0).error().message(), "page 1 does not exist");
}

TEST(ReplacePages, TargetsKeepTheirObjectsAndTakeTheDonorsLook) {
    Doc d = fixture::pages_doc(3);
    // The target has a /TrimBox that the donor lacks and an annotation that refers back to it as
    // object 4, so one key must vanish while the other stays valid.
    d.put(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 101 0 R /TrimBox [1 1 2 2] "
             "/Annots [40 0 R] >>");
    d.put(40, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /P 4 0 R >>");
    Doc s = fixture::pages_doc(2);
    // The donor has no /Rotate of its own; the 90 comes from its tree node and has to be written
    // on the target.
    s.put(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>");
    s.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 700] /Contents 100 0 R /CropBox [0 0 5 5] >>");
    s.stream(100, "<< >>", "% donor\n");
    ASSERT_TRUE(replace_pages(d.doc, {1}, s.doc, {0}));
    auto pages = walk(d.doc).value();
    // Still three pages, so the imported donor page was removed again after its look was copied.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].first, R(4));
    const Dict& p = fixture::dict_at(d.doc, R(4));
    EXPECT_EQ(*p.get("MediaBox"), parse("[0 0 500 700]"));
    EXPECT_EQ(*p.get("CropBox"), parse("[0 0 5 5]"));
    EXPECT_EQ(*p.get("Rotate"), Object(90));
    EXPECT_FALSE(p.contains("TrimBox"));
    EXPECT_EQ(*p.get("Annots"), parse("[40 0 R]"));
    // The content is read after that removal, which shows that deleting the imported page left the
    // stream the target now uses in place.
    auto v = fixture::at(d.doc, *p.reference("Contents")).as_stream()->data.view();
    EXPECT_EQ(std::string(v.begin(), v.end()), "% donor\n");
    fixture::expect_qpdf_check(d.doc);

    struct Bad {
        Indices targets, sources;
        const char* message;
    };
    // The message gives the source count first, then the number of targets. Two empty lists match
    // in size but are refused as well, and a missing target page is reported by its number from 1.
    for (const Bad& k : {Bad{{0, 1}, {0}, "1 pages can't replace 2"}, Bad{{}, {}, "0 pages can't replace 0"},
                         Bad{{5}, {0}, "page 6 does not exist"}}) {
        Doc e = fixture::pages_doc(3);
        EXPECT_EQ(replace_pages(e.doc, k.targets, s.doc, k.sources).error().message(), k.message);
    }
}

}  // namespace
}  // namespace page_order_test
}  // namespace dovel_organize
