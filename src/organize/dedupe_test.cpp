/*
 * Checks which equal objects dedupe_resources merges, and which it must leave apart. Each test
 * builds a small document with the fixture, overwrites the page objects so that they refer to the
 * objects under test, runs the merge and then looks at three things: the returned count, which
 * numbers are still live, and where the pages' references now point. Most runs pass the whole
 * document as candidates; the import tests pass a short list and let the rest of the document
 * serve as merge targets. The last test calls hash_obj directly.
 */
#include "organize/dedupe.h"

#include <gtest/gtest.h>

#include "organize/test_fixture.h"

namespace dovel_organize::dedupe {
namespace {

using fixture::Doc;
using fixture::parse;

// Generation 0 fits the objects these tests look up by this helper; the one object stored with
// another generation spells out its ObjRef.
ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// Makes every object a candidate, page tree and catalog included, so a test that expects 0 merges
// also covers the fixture's own objects.
std::vector<ObjRef> all_of(const Document& doc) {
    std::vector<ObjRef> out;
    for (std::uint32_t n : doc.object_numbers()) out.push_back(ObjRef{n, doc.generation(n)});
    return out;
}

// A freed number drops out of object_numbers, so its absence there is the sign that an object was
// merged away.
bool live(const Document& doc, std::uint32_t n) {
    auto nums = doc.object_numbers();
    return std::find(nums.begin(), nums.end(), n) != nums.end();
}

// Two pages drawing objects 20 and 21 as /X; whether they merge.
struct PairCase {
    const char* what;
    std::function<void(Doc&)> make;  // puts 20 and 21
    // True also demands that 21 goes into 20 and not the other way round; false demands that
    // nothing at all merges in the document.
    bool merge;
};

// Each case gets a fresh document in which page 3 draws 20 and page 4 draws 21, so both are
// reachable as resources and differ only in what the case puts there.
TEST(Dedupe, WhichPairsMerge) {
    const PairCase cases[] = {
        {"equal images", [](Doc& d) {
             d.stream(20, "<< /Subtype /Image /Width 1 /Height 1 >>", "ab");
             d.stream(21, "<< /Subtype /Image /Width 1 /Height 1 >>", "ab");
         }, true},
        {"key order", [](Doc& d) {
             d.stream(20, "<< /Subtype /Image /Width 1 /Height 1 >>", "ab");
             d.stream(21, "<< /Height 1 /Width 1 /Subtype /Image >>", "ab");
         }, true},
        {"indirect length", [](Doc& d) {
             // The second length is a reference to object 30, which holds 12. It compares as its
             // value, so the two dictionaries count as equal although one stores a number and the
             // other a reference.
             d.stream(20, "<< /Subtype /Form /Length 12 >>", "abcdefghijkl");
             d.stream(21, "<< /Subtype /Form /Length 30 0 R >>", "abcdefghijkl");
             d.put(30, "12");
         }, true},
        {"other bytes", [](Doc& d) {
             d.stream(20, "<< /Subtype /Image >>", "ab");
             d.stream(21, "<< /Subtype /Image >>", "ac");
         }, false},
        {"other lengths", [](Doc& d) {
             d.stream(20, "<< /Subtype /Image >>", "ab");
             d.stream(21, "<< /Subtype /Image >>", "abc");
         }, false},
        {"other filter", [](Doc& d) {
             // The stored bytes are the same, but one stream is to be read through a filter. The
             // dictionary has to take part in the comparison, or two different images would become
             // one.
             d.stream(20, "<< /Subtype /Image /Filter /AHx >>", "ab");
             d.stream(21, "<< /Subtype /Image >>", "ab");
         }, false},
        {"zero signs", [](Doc& d) {
             // Numerically 0.0 equals -0.0, so a plain floating-point comparison would merge
             // these. The pair must stay apart.
             d.stream(20, "<< /Subtype /Form /Matrix [0.0 1 1 1 1 1] >>", "q");
             d.stream(21, "<< /Subtype /Form /Matrix [-0.0 1 1 1 1 1] >>", "q");
         }, false},
        {"integer and real", [](Doc& d) {
             // The number type counts as well as the value: integer 1 and real 1.0 are different
             // objects here.
             d.stream(20, "<< /Subtype /Form /Matrix [1 1 1 1 1 1] >>", "q");
             d.stream(21, "<< /Subtype /Form /Matrix [1.0 1 1 1 1 1] >>", "q");
         }, false},
        {"hex strings", [](Doc& d) {
             // Hex 41 42 are the bytes of "AB". Strings compare by their bytes, not by the way
             // they were written.
             d.stream(20, "<< /Subtype /Form /Name (AB) >>", "q");
             d.stream(21, "<< /Subtype /Form /Name <4142> >>", "q");
         }, true},
        // Values a resource refers to, each copy its own: they merge first.
        {"own indirect arrays", [](Doc& d) {
             d.stream(20, "<< /Subtype /Form /BBox 30 0 R /Resources << /ProcSet 32 0 R >> >>", "q");
             d.stream(21, "<< /Subtype /Form /BBox 31 0 R /Resources << /ProcSet 33 0 R >> >>", "q");
             d.put(30, "[0 0 10 10]");
             d.put(31, "[0 0 10 10]");
             d.put(32, "[/PDF /Text]");
             d.put(33, "[/PDF /Text]");
         }, true},
        {"own plain dictionaries", [](Doc& d) {
             // Equality has to climb a chain: 34 and 35 are equal first, which makes 32 and 33
             // equal, and with 30 and 31 that makes the two forms equal.
             d.stream(20, "<< /Subtype /Form /Group 30 0 R /PieceInfo 32 0 R >>", "q");
             d.stream(21, "<< /Subtype /Form /Group 31 0 R /PieceInfo 33 0 R >>", "q");
             d.put(30, "<< /Type /Group /S /Transparency >>");
             d.put(31, "<< /Type /Group /S /Transparency >>");
             d.put(32, "<< /App << /Private 34 0 R >> >>");
             d.put(33, "<< /App << /Private 35 0 R >> >>");
             d.put(34, "<< /Data [1 2] >>");
             d.put(35, "<< /Data [1 2] >>");
         }, true},
        {"own layers", [](Doc& d) {
             // Layers are switched on and off one by one, so two with the same name are still two.
             // The forms then refer to different objects and stay apart too.
             d.stream(20, "<< /Subtype /Form /OC 30 0 R >>", "q");
             d.stream(21, "<< /Subtype /Form /OC 31 0 R >>", "q");
             d.put(30, "<< /Type /OCG /Name (L) >>");
             d.put(31, "<< /Type /OCG /Name (L) >>");
         }, false},
        {"own annotations", [](Doc& d) {
             // These dictionaries have no /Type; /Rect is the one entry that can mark them as
             // something other than a plain value. Were they merged, the forms would follow and
             // the count would not be 0.
             d.stream(20, "<< /Subtype /Form /X 30 0 R >>", "q");
             d.stream(21, "<< /Subtype /Form /X 31 0 R >>", "q");
             d.put(30, "<< /Rect [0 0 1 1] >>");
             d.put(31, "<< /Rect [0 0 1 1] >>");
         }, false},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(2);
        d.put(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X 20 0 R >> >> >>");
        d.put(4, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X 21 0 R >> >> >>");
        k.make(d);
        auto merged = dedupe_resources(d.doc, all_of(d.doc), false);
        // The count is tested only for being above 0, because helper objects such as 31 and 33 add
        // to it in some cases.
        EXPECT_EQ(merged > 0, k.merge) << k.what;
        if (!k.merge) continue;
        EXPECT_FALSE(live(d.doc, 21)) << k.what;
        // Freeing raises the generation for the number's next use, here from 0 to 1.
        EXPECT_EQ(d.doc.generation(21), 1) << k.what;
        // Page 4 named 21 before the merge, so finding 20 proves that the reference was rewritten
        // inside nested direct dictionaries.
        auto x = fixture::dict_at(d.doc, R(4)).get("Resources")->as_dict()->get("XObject")->as_dict()->reference("X");
        EXPECT_EQ(x, R(20)) << k.what;
    }
}

// Only streams whose stored length another candidate shares have their
// bytes read: a stream of a length met once has no equal.
TEST(Dedupe, StreamsOfALengthMetOnceAreNotRead) {
    Doc d = fixture::pages_doc(2);
    d.put(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /A 20 0 R /B 21 0 R >> >> >>");
    d.put(4, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /A 22 0 R /B 23 0 R >> >> >>");
    d.stream(20, "<< /Subtype /Image /Width 1 /Height 1 >>", "abcd");
    d.stream(21, "<< /Subtype /Image /Width 1 /Height 1 >>", std::string(5000, 'x'));
    d.stream(22, "<< /Subtype /Image /Width 1 /Height 1 >>", "abcd");
    d.stream(23, "<< /Subtype /Image /Width 1 /Height 1 >>", std::string(7000, 'y'));
    // The counter runs for the whole process and other tests add to it, so only the difference
    // across this call means anything.
    const auto before = detail::stream_bytes_hashed();
    EXPECT_EQ(dedupe_resources(d.doc, all_of(d.doc), false), 1u);
    // The two equal images are read (and the pages' two contents of one
    // length), never the 5,000 and 7,000 bytes met once.
    const auto hashed = detail::stream_bytes_hashed() - before;
    // Both 4-byte images must be read to be found equal, which gives at least 8 bytes. Reading
    // either long stream would bring the total to 5,000 or more.
    EXPECT_GE(hashed, 8u);
    EXPECT_LT(hashed, 5000u);
    EXPECT_FALSE(live(d.doc, 22));
    EXPECT_TRUE(live(d.doc, 21) && live(d.doc, 23));
}

TEST(Dedupe, FontsMergeThroughTheirFilesAndDescriptors) {
    // With files first the numbers run files 20 and 21, descriptors 30 and 31, fonts 40 and 41;
    // the other round swaps files and fonts. The result must not depend on whether a referrer is
    // met before what it refers to.
    for (bool files_first : {true, false}) {
        Doc d = fixture::pages_doc(2);
        // Numbers chosen so the referred objects come first, or last.
        std::uint32_t file_a = files_first ? 20 : 40, file_b = files_first ? 21 : 41;
        std::uint32_t desc_a = 30, desc_b = 31;
        std::uint32_t font_a = files_first ? 40 : 20, font_b = files_first ? 41 : 21;
        d.stream(file_a, "<< /Length1 4 >>", "font");
        d.stream(file_b, "<< /Length1 4 >>", "font");
        d.put(desc_a, "<< /Type /FontDescriptor /FontName /F /FontFile2 " + std::to_string(file_a) + " 0 R >>");
        d.put(desc_b, "<< /Type /FontDescriptor /FontName /F /FontFile2 " + std::to_string(file_b) + " 0 R >>");
        d.put(font_a, "<< /Type /Font /Subtype /TrueType /FontDescriptor " + std::to_string(desc_a) + " 0 R >>");
        d.put(font_b, "<< /Type /Font /Subtype /TrueType /FontDescriptor " + std::to_string(desc_b) + " 0 R >>");
        d.put(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F " + std::to_string(font_a) + " 0 R >> >> >>");
        d.put(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F " + std::to_string(font_b) + " 0 R >> >> >>");
        // One file, one descriptor and one font go, each merge making the next pair equal. The
        // higher number of each pair is 21, 31 and 41 in both rounds, so one list of freed numbers
        // serves both.
        EXPECT_EQ(dedupe_resources(d.doc, all_of(d.doc), false), 3u) << files_first;
        for (std::uint32_t gone : {21u, 31u, 41u}) EXPECT_FALSE(live(d.doc, gone)) << gone;
    }
}

TEST(Dedupe, IdentityObjectsNeverMerge) {
    Doc d = fixture::pages_doc(2);
    d.put(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R] >>");
    d.put(4, "<< /Type /Page /Parent 2 0 R /Annots [21 0 R] >>");
    d.put(20, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >>");
    d.put(21, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >>");
    // Form fields without /Type, equal in field type and name. Each still stands for its own
    // field.
    d.put(22, "<< /FT /Tx /T (a) >>").put(23, "<< /FT /Tx /T (a) >>");
    d.put(24, "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(dedupe_resources(d.doc, all_of(d.doc), false), 0u);
}

// Equal page-tree nodes whose dictionaries also carry a resource marker (a
// hostile file): merging them would list one page twice and lose a page.
TEST(Dedupe, PageTreeNodesNeverMerge) {
    struct TreeCase {
        const char* what;
        const char* page;  // objects 3 and 4, both children of 2
    };
    const TreeCase cases[] = {
        {"page with /FunctionType", "<< /Type /Page /Parent 2 0 R /FunctionType 2 /Domain [0 1] >>"},
        {"page with /ShadingType", "<< /Type /Page /Parent 2 0 R /ShadingType 2 >>"},
        {"page typed as a font", "<< /Type /Font /Parent 2 0 R /Subtype /Type1 >>"},
        {"kid without /Type or /Parent", "<< /FunctionType 2 /Domain [0 1] >>"},
        {"page typed /Page only", "<< /Type /Page /FunctionType 2 >>"},
        {"intermediate node", "<< /Type /Pages /Kids [] /Count 0 /FunctionType 2 >>"},
    };
    // In the fourth case nothing inside the object says that it is a page; its place in the /Kids
    // of object 2 is what has to protect it.
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(2);
        d.put(3, k.page).put(4, k.page);
        EXPECT_EQ(dedupe_resources(d.doc, all_of(d.doc), false), 0u) << k.what;
        EXPECT_TRUE(live(d.doc, 3) && live(d.doc, 4)) << k.what;
        auto kids = fixture::dict_at(d.doc, R(2)).get("Kids")->as_array();
        ASSERT_NE(kids, nullptr) << k.what;
        ASSERT_EQ(kids->size(), 2u) << k.what;
        EXPECT_EQ((*kids)[0].as_ref(), R(3)) << k.what;
        EXPECT_EQ((*kids)[1].as_ref(), R(4)) << k.what;
    }
    // Import mode: a copied page equal to an existing one stays its own page.
    Doc d = fixture::pages_doc(1);
    d.put(3, "<< /Type /Page /Parent 2 0 R /FunctionType 2 >>");
    // The sole candidate is 5, and its equal, 3, is an existing object that could serve as a
    // target if pages were allowed to merge.
    d.put(5, "<< /Type /Page /Parent 2 0 R /FunctionType 2 >>");
    EXPECT_EQ(dedupe_resources(d.doc, {R(5)}, true), 0u);
    EXPECT_TRUE(live(d.doc, 5));
}

TEST(Dedupe, ResourceCategoriesDecideLooseDictionaries) {
    Doc d = fixture::pages_doc(2);
    // Graphics states without /Type count only through a passing category.
    d.put(3, "<< /Type /Page /Parent 2 0 R /Resources << /ExtGState << /G 20 0 R >> /XObject 25 0 R >> >>");
    d.put(4, "<< /Type /Page /Parent 2 0 R /Resources << /ExtGState << /G 21 0 R >> >> >>");
    // A dictionary holding just /CA gives no hint of its kind, so 20 and 21 become candidates
    // through the /ExtGState entries of the two pages.
    d.put(20, "<< /CA 0.5 >>").put(21, "<< /CA 0.5 >>");
    // A /XObject category holding a dictionary contributes nothing.
    d.put(25, "<< /A 26 0 R /B 27 0 R >>");
    d.put(26, "<< /LW 1 >>").put(27, "<< /LW 1 >>");
    EXPECT_EQ(dedupe_resources(d.doc, all_of(d.doc), false), 1u);
    EXPECT_FALSE(live(d.doc, 21));
    EXPECT_TRUE(live(d.doc, 27));
}

TEST(Dedupe, ImportModeKeepsEarlierObjects) {
    Doc d = fixture::pages_doc(3);
    d.put(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    d.put(21, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");  // an old duplicate
    d.put(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 20 0 R >> >> >>");
    d.put(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 21 0 R >> >> >>");
    // The import added a font and a page using it.
    d.put(50, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    d.put(5, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 50 0 R >> >> >>");
    // The new font 50 equals both 20 and 21 and goes into the earlier one. The old pair is left
    // alone, so the count is 1 and not 2.
    EXPECT_EQ(dedupe_resources(d.doc, {R(50), R(5)}, true), 1u);
    EXPECT_TRUE(live(d.doc, 20));
    EXPECT_TRUE(live(d.doc, 21));
    EXPECT_FALSE(live(d.doc, 50));
    EXPECT_EQ(fixture::dict_at(d.doc, R(5)).get("Resources")->as_dict()->get("Font")->as_dict()->reference("F"),
              R(20));
    // Without candidates nothing merges, even though 20 and 21 are still equal.
    EXPECT_EQ(dedupe_resources(d.doc, {}, true), 0u);
}

TEST(Dedupe, HighestGenerationStays) {
    Doc d = fixture::pages_doc(1);
    d.put(20, "<< /Type /Font /BaseFont /A >>");
    // 65535 is the highest generation a PDF object can have, so freeing 21 cannot raise it by one
    // as it does for other objects.
    d.doc.set(21, 65535, parse("<< /Type /Font /BaseFont /A >>"));
    EXPECT_EQ(dedupe_resources(d.doc, {R(20), ObjRef{21, 65535}}, false), 1u);
    EXPECT_EQ(d.doc.generation(21), 65535);
    EXPECT_FALSE(live(d.doc, 21));
}

TEST(Dedupe, HashIgnoresKeyOrderAndStringForm) {
    Doc d;
    auto hash = [&](const char* text) {
        dovel_platform::siphash::Sip13 h;
        hash_obj(parse(text), d.doc, {}, h);
        return h.finish();
    };
    // Equal objects must hash alike, or they would not be found as a pair; hex 78 is the letter x.
    EXPECT_EQ(hash("<< /A 1 /B (x) >>"), hash("<< /B <78> /A 1 >>"));
    EXPECT_NE(hash("<< /A 1 >>"), hash("<< /A 1.0 >>"));
    // A reference to a plain value hashes as the value.
    d.put(9, "5");
    EXPECT_EQ(hash("[9 0 R]"), hash("[5]"));
}

}  // namespace
}  // namespace dovel_organize::dedupe
