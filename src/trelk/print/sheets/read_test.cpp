/*
 * Builds small PDF files as strings in memory, feeds them to read() or read_chain(), and checks
 * the resulting pages, trailer facts or exact error text. Most tests describe objects as a map
 * from number to body; tree() adds the catalog and the page root, classic() serialises the map
 * with one table, and sheet() or message() reduces the read to a page or a string. Files that need
 * several sections, object streams or hand-made rows are assembled step by step with
 * test_pdf::File, where an offset has to be taken before the bytes it names are appended. Tests
 * that go through read_chain() reach the Reader itself, so they can alter its map or budget and
 * look at single lookups. The reader works on the caller's bytes, so a file whose chain or data is
 * used later is kept in a named string.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "trelk/print/sheets/lexer.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/test_pdf.h"

namespace trelk_print::sheets::read_test {
namespace {

using test_pdf::bytes;
using test_pdf::File;
using test_pdf::row;
using Objects = std::map<std::uint32_t, std::string>;

// Prefix of most refusals. The "has no pages" message comes without it, so tests compare that one
// as a whole.
constexpr const char* kWrap = "the print-ready PDF could not be read for printing: ";

// A file of the given objects and one classic table whose trailer names
// catalog 1 (unless `trailer` is given).
std::string classic(const Objects& objects, std::string trailer = "") {
    File f;
    for (const auto& [n, body] : objects) f.obj(n, body);
    // The map is ordered, so its last key is the highest object number and /Size is one more:
    // objects 1 and 3 give 4. With no objects the size is 1, which covers object 0 alone.
    const std::uint32_t size = objects.empty() ? 1 : objects.rbegin()->first + 1;
    // An empty string stands for "use the default", so a trailer given by a test has to bring its
    // own /Size and /Root.
    if (trailer.empty()) trailer = fmt::format("/Size {} /Root 1 0 R", size);
    return f.finish(f.table(trailer));
}

// Catalog 1 and pages 2 holding the given kids, with more objects.
Objects tree(const std::string& kids, Objects more = {}, const std::string& pages_extra = "") {
    // Entries 1 and 2 of `more` are overwritten here. A test that needs another catalog or root
    // node has to change the map after this call, as BudgetExceeded does with object 2.
    more[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    more[2] = fmt::format("<< /Type /Pages /Kids [{}] {} >>", kids, pages_extra);
    return more;
}

// Folds success and failure into one string, so a table of cases can be checked with a single
// comparison. Success gives "read", which no expected error text equals.
std::string message(const std::string& file) {
    auto r = read(bytes(file));
    return r ? std::string("read") : r.error().message();
}

using test_pdf::parse_dict;

// The smallest complete read: the boxes fall back on each other, the dictionary, catalog and
// trailer are compared as parsed values, and the bookkeeping for appending an update is checked.
TEST(Read, OnePageAndWhatTheWriterNeeds) {
    const std::string file = test_pdf::one_page("/MediaBox [0 0 595 842] /Contents 4 0 R",
                                                {{4, "<< /Length 0 >>\nstream\n\nendstream"}});
    auto r = read(bytes(file));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->pages.size(), 1u);
    const Sheet& s = r->pages[0];
    EXPECT_EQ(s.media_box, (Rect{0, 0, 595, 842}));
    EXPECT_EQ(s.crop_box, s.media_box);
    EXPECT_EQ(s.rotate, 0u);
    EXPECT_EQ(s.reference, (Ref{3, 0}));
    EXPECT_FALSE(s.annots);
    // With no annotations the print-only fact holds trivially, so `annots` has to be read together
    // with it.
    EXPECT_TRUE(s.annots_print_only);
    EXPECT_EQ(s.resources, nullptr);
    EXPECT_EQ(s.dict, parse_dict("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>"));
    EXPECT_EQ(r->catalog, parse_dict("<< /Type /Catalog /Pages 2 0 R >>"));
    EXPECT_EQ(r->trailer, parse_dict("<< /Size 5 /Root 1 0 R >>"));
    // The search includes the newline before the keyword because a plain "xref\n" would also match
    // the end of "startxref\n"; adding 1 steps over that newline to the keyword itself.
    EXPECT_EQ(r->startxref, file.rfind("\nxref\n") + 1);
    // Objects 0 to 4 are taken, so 5 is the first number an update may give to a new object.
    EXPECT_EQ(r->next_number, 5u);
    EXPECT_FALSE(r->newest_is_stream);
    // Pointer equality proves that the result views the caller's buffer and holds no copy, so the
    // buffer has to outlive any use of `data`.
    EXPECT_EQ(r->data.data(), reinterpret_cast<const std::uint8_t*>(file.data()));
}

TEST(Read, Refusals) {
    const std::string good = test_pdf::one_page();
    std::string no_number = good;
    // "startxref\n" is 10 characters long, so this hits the first digit of the offset. No number
    // can be parsed any more, which counts as having no table at all.
    no_number.replace(no_number.rfind("startxref\n") + 10, 1, "x");
    std::string bad_offset = good;
    // Here the offset still parses but names a place without a table, hence the "damaged" message
    // and not "no cross-reference table".
    bad_offset.replace(bad_offset.rfind("startxref\n") + 10, 1, "9");
    // All objects intact, but the only table is unreadable: no reconstruction.
    std::string broken_table = good;
    // The table stands before "startxref", so the first match is the table's own keyword. Skipping
    // its 5 characters puts the replacement on the subsection header, whose count becomes a
    // letter.
    broken_table.replace(broken_table.find("xref\n") + 5, 3, "0 x");
    struct Case {
        std::string name;
        std::string file;
        std::string message;  // without the wrapping
    };
    // The cases follow the order in which reading can fail: locating the table, parsing it, the
    // catalog, the page tree, then the content of a page. Where two faults look alike the message
    // tells which step stopped. A number such as 1e3 spoils the whole page dictionary, so the
    // result is a missing page and not a default media box.
    const Case cases[] = {
        {"empty", "", "no cross-reference table"},
        {"short", "startxre", "no cross-reference table"},
        {"no startxref", "%PDF-1.7\n1 0 obj null endobj\n", "no cross-reference table"},
        {"no number", no_number, "no cross-reference table"},
        {"offset elsewhere", bad_offset, "the cross-reference table is damaged"},
        {"broken table", broken_table, "the cross-reference table is damaged"},
        {"no root", classic({{1, "<< /Type /Catalog >>"}}, "/Size 2"), "no document catalog"},
        {"root not a dictionary", classic({{1, "[1 2]"}}), "no document catalog"},
        {"root missing", classic({{2, "<< >>"}}, "/Size 3 /Root 1 0 R"), "no document catalog"},
        {"root wrong number", classic({{1, "<< >>"}}, "/Size 2 /Root 7 0 R"), "no document catalog"},
        {"no pages", classic({{1, "<< /Type /Catalog >>"}}), "no page tree"},
        {"pages missing", classic({{1, "<< /Pages 9 0 R >>"}}), "a page is missing"},
        {"pages not a dictionary", classic({{1, "<< /Pages 2 0 R >>"}, {2, "[3 0 R]"}}), "a page is missing"},
        {"kid missing", classic(tree("3 0 R")), "a page is missing"},
        {"loop", classic(tree("3 0 R", {{3, "<< /Type /Pages /Kids [2 0 R] >>"}})), "the page tree loops"},
        {"page twice", classic(tree("3 0 R 3 0 R", {{3, "<< /Type /Page >>"}})), "the page tree loops"},
        {"user unit 2", classic(tree("3 0 R", {{3, "<< /Type /Page /UserUnit 2 >>"}})),
         "nondefault or invalid UserUnit is not supported"},
        {"user unit name", classic(tree("3 0 R", {{3, "<< /Type /Page /UserUnit /One >>"}})),
         "nondefault or invalid UserUnit is not supported"},
        {"user unit missing", classic(tree("3 0 R", {{3, "<< /Type /Page /UserUnit 8 0 R >>"}})),
         "nondefault or invalid UserUnit is not supported"},
        {"contents missing", classic(tree("3 0 R", {{3, "<< /Type /Page /Contents 8 0 R >>"}})),
         "page content is missing"},
        {"contents direct element", classic(tree("3 0 R", {{3, "<< /Type /Page /Contents [4 0 R (x)] >>"}})),
         "a content array must contain stream references"},
        {"contents direct dictionary", classic(tree("3 0 R", {{3, "<< /Type /Page /Contents << /Length 0 >> >>"}})),
         "page content must be a stream or an array of streams"},
        {"a number the lexer refuses", classic(tree("3 0 R", {{3, "<< /Type /Page /MediaBox [0 0 1e3 792] >>"}})),
         "a page is missing"},
        {"contents number", classic(tree("3 0 R", {{3, "<< /Type /Page /Contents 4 0 R >>"}, {4, "12"}})),
         "page content must be a stream or an array of streams"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(c.file), kWrap + c.message) << c.name;
    // Both trees are well formed but lead to no page: the first has an empty Kids array, the
    // second a node whose Kids is a string. They are refused with a message of their own, without
    // the prefix.
    EXPECT_EQ(message(classic(tree(""))), "the print-ready PDF has no pages");
    EXPECT_EQ(message(classic(tree("3 0 R", {{3, "<< /Type /Pages /Kids (none) >>"}}))),
              "the print-ready PDF has no pages");
}

// Pins how a kid is classified. /Type /Pages makes a node and any other /Type makes a page, even
// with Kids present. Without a /Type the kid is a node if its Kids resolves to an array and a page
// otherwise, so "/Kids 9 0 R" with no object 9 gives a page.
TEST(Read, NodesAndPages) {
    struct Case {
        std::string name;
        Objects objects;
        // Zero means that the read has to fail with the loop message. The case using it names page
        // 4 twice under an untyped kid: that can only be noticed if the kid is walked as a node,
        // since treated as a page it would give a count of 1.
        std::size_t pages;
    };
    const Case cases[] = {
        {"direct page in kids", tree("<< /Type /Page >>"), 1},
        {"page with kids is a page", tree("3 0 R", {{3, "<< /Type /Page /Kids [4 0 R] >>"}, {4, "<< /Type /Page >>"}}), 1},
        {"no type with kids is a node", tree("3 0 R", {{3, "<< /Kids [4 0 R 4 0 R] >>"}, {4, "<< /Type /Page >>"}}), 0},
        {"no type with kids, two pages",
         tree("3 0 R", {{3, "<< /Kids [4 0 R 5 0 R] >>"}, {4, "<< /Type /Page >>"}, {5, "<< >>"}}), 2},
        {"no type without kids is a page", tree("<< /Foo 1 >>"), 1},
        {"unresolvable kids: a page", tree("3 0 R", {{3, "<< /Kids 9 0 R >>"}}), 1},
        {"other type with kids is a page", tree("3 0 R", {{3, "<< /Type /Template /Kids [4 0 R] >>"}}), 1},
        {"indirect kids", tree("3 0 R", {{3, "<< /Type /Pages /Kids 4 0 R >>"}, {4, "[5 0 R 6 0 R]"}, {5, "<< >>"},
                                         {6, "<< >>"}}),
         2},
    };
    for (const Case& c : cases) {
        auto r = read(bytes(classic(c.objects)));
        if (c.pages == 0) {
            EXPECT_FALSE(r) << c.name;
            if (!r) {
                EXPECT_EQ(r.error().message(), kWrap + std::string("the page tree loops")) << c.name;
            }
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->pages.size(), c.pages) << c.name;
    }
    // A page written directly inside Kids has no object number, so `reference` stays empty while
    // its attributes are read as usual.
    auto direct = read(bytes(classic(tree("<< /Type /Page /Rotate 90 >>"))));
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->pages[0].reference);
    EXPECT_EQ(direct->pages[0].rotate, 90u);
}

// The walk is depth first: the root lists 3 and 6, and node 3 lists 4 and 5, so the pages come as
// 4, 5, 6, carrying N 1, 2, 3. Visiting level by level would put object 6 first.
TEST(Read, PagesInDocumentOrder) {
    auto r = read(bytes(classic(tree("3 0 R 6 0 R", {{3, "<< /Type /Pages /Kids [4 0 R 5 0 R] >>"},
                                                     {4, "<< /Type /Page /N 1 >>"},
                                                     {5, "<< /Type /Page /N 2 >>"},
                                                     {6, "<< /Type /Page /N 3 >>"}}))));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*get(r->pages[i].dict, "N"), (Obj{Number{std::to_string(i + 1)}}));
}

// The sheet of a one-page document whose page holds `page` (with more objects).
std::optional<Sheet> sheet(const std::string& page, Objects more = {}, const std::string& pages_extra = "") {
    // Object 3 is always the page under test, so an entry 3 in `more` is replaced. The remaining
    // entries supply objects that the page refers to.
    more[3] = "<< /Type /Page " + page + " >>";
    auto r = read(bytes(classic(tree("3 0 R", more, pages_extra))));
    if (!r) {
        // Records the failure here with the page text, so callers merely skip the case and go on
        // with the rest of their table.
        ADD_FAILURE() << page << ": " << r.error().message();
        return std::nullopt;
    }
    return r->pages.at(0);
}

// Covers the fallback rules for boxes and rotation: a value that can't be used gives the default
// and doesn't refuse the file, unlike a bad UserUnit in the Refusals test.
TEST(Read, BoxesAndRotation) {
    struct Case {
        std::string page;
        Objects more;
        std::string pages_extra;
        Rect media, crop;
        std::uint32_t rotate;
    };
    // The media box a page gets when neither it nor its ancestors give a usable one.
    const Rect letter{0, 0, 612, 792};
    // A media box needs four numbers and a nonzero area; its corners may come in either order and
    // its elements may be references. The crop box is intersected with the media box and replaced
    // by it when nothing is left, so [700 0 800 100] against a width of 612 gives the full page.
    // Rotation is an integer multiple of 90 brought into 0 to 270: 450 becomes 90 and -90 becomes
    // 270, while 45 and 90.0 give 0. A null on the page counts as absent, so the parent's value
    // applies.
    const Case cases[] = {
        {"", {}, "", letter, letter, 0},
        {"/MediaBox [0 0 0 792]", {}, "", letter, letter, 0},
        {"/MediaBox [0 0 612]", {}, "", letter, letter, 0},
        {"/MediaBox [0 0 612 /A]", {}, "", letter, letter, 0},
        {"/MediaBox [0 0 1.2.3 792]", {}, "", letter, letter, 0},
        {"/MediaBox [612 792 0 0]", {}, "", letter, letter, 0},  // normalised
        {"/MediaBox [-.5 0 100. +200]", {}, "", {-0.5, 0, 100, 200}, {-0.5, 0, 100, 200}, 0},
        {"/MediaBox 4 0 R", {{4, "[0 0 300 400]"}}, "", {0, 0, 300, 400}, {0, 0, 300, 400}, 0},
        {"/MediaBox [0 0 4 0 R 400]", {{4, "300"}}, "", {0, 0, 300, 400}, {0, 0, 300, 400}, 0},
        {"/MediaBox [0 0 4 0 R 400]", {{4, "/X"}}, "", letter, letter, 0},
        {"", {}, "/MediaBox [0 0 200 300]", {0, 0, 200, 300}, {0, 0, 200, 300}, 0},  // inherited
        {"/MediaBox null", {}, "/MediaBox [0 0 200 300]", {0, 0, 200, 300}, {0, 0, 200, 300}, 0},
        {"/CropBox [10 10 100 100]", {}, "", letter, {10, 10, 100, 100}, 0},
        {"/CropBox [-10 -10 100 900]", {}, "", letter, {0, 0, 100, 792}, 0},  // clipped
        {"/CropBox [700 0 800 100]", {}, "", letter, letter, 0},  // outside the media box
        {"/CropBox [0 0 0 100]", {}, "", letter, letter, 0},
        {"", {}, "/CropBox [1 2 3 4]", letter, {1, 2, 3, 4}, 0},
        {"/Rotate 90", {}, "", letter, letter, 90},
        {"/Rotate -90", {}, "", letter, letter, 270},
        {"/Rotate 45", {}, "", letter, letter, 0},
        {"/Rotate 450", {}, "", letter, letter, 90},
        {"/Rotate -720", {}, "", letter, letter, 0},
        {"/Rotate 90.0", {}, "", letter, letter, 0},
        {"/Rotate 4 0 R", {{4, "180"}}, "", letter, letter, 180},
        {"/Rotate 9 0 R", {}, "", letter, letter, 0},
        {"", {}, "/Rotate 270", letter, letter, 270},
        {"/Rotate null", {}, "/Rotate 270", letter, letter, 270},
        {"/UserUnit 1.0", {}, "", letter, letter, 0},
        {"/UserUnit 4 0 R", {{4, "1"}}, "", letter, letter, 0},
    };
    for (const Case& c : cases) {
        auto s = sheet(c.page, c.more, c.pages_extra);
        if (!s) continue;
        EXPECT_EQ(s->media_box, c.media) << c.page << " | " << c.pages_extra;
        EXPECT_EQ(s->crop_box, c.crop) << c.page << " | " << c.pages_extra;
        EXPECT_EQ(s->rotate, c.rotate) << c.page << " | " << c.pages_extra;
    }
}

// The sheet's dictionary holds /Contents in a form that can be used without another lookup of its
// kind. A null, direct or through a reference, removes the key; a reference to an array is
// replaced by the array; a reference to a stream stays as it is. An empty array is kept and not
// treated as absent.
TEST(Read, ContentsNormalised) {
    struct Case {
        std::string page;
        Objects more;
        std::string dict;  // the sheet's dictionary
    };
    const std::string stream = "<< /Length 0 >>\nstream\n\nendstream";
    const Case cases[] = {
        {"/Contents null /A 1", {}, "<< /Type /Page /A 1 >>"},
        {"/Contents 4 0 R /A 1", {{4, "null"}}, "<< /Type /Page /A 1 >>"},
        {"/Contents 4 0 R /A 1", {{4, "[5 0 R 6 0 R]"}, {5, stream}, {6, stream}},
         "<< /Type /Page /A 1 /Contents [5 0 R 6 0 R] >>"},
        {"/Contents [5 0 R] /A 1", {{5, stream}}, "<< /Type /Page /A 1 /Contents [5 0 R] >>"},
        {"/Contents [] /A 1", {}, "<< /Type /Page /A 1 /Contents [] >>"},
        {"/Contents 5 0 R /A 1", {{5, stream}}, "<< /Type /Page /Contents 5 0 R /A 1 >>"},
        {"/A 1", {}, "<< /Type /Page /A 1 >>"},  // a blank page
    };
    for (const Case& c : cases) {
        auto s = sheet(c.page, c.more);
        if (s) {
            EXPECT_EQ(s->dict, parse_dict(c.dict)) << c.page;
        }
    }
}

// `annots` tells whether there is anything under /Annots, `print_only` whether everything there is
// known to have the wanted flags. What can't be resolved or has the wrong type counts as present
// but not print-only, so doubt never yields a true `print_only`. A null or an empty array counts
// as nothing there.
TEST(Read, AnnotationFacts) {
    struct Case {
        std::string page;
        Objects more;
        bool annots, print_only;
    };
    // Among the flag values, 4 passes, directly or through a reference, while 5, 4.0 and a missing
    // /F don't. One failing entry is enough: [F 4, F 5] gives false for the page.
    const Case cases[] = {
        {"", {}, false, true},
        {"/Annots null", {}, false, true},
        {"/Annots 4 0 R", {{4, "null"}}, false, true},
        {"/Annots 9 0 R", {}, true, false},
        {"/Annots 4 0 R", {{4, "<< /F 4 >>"}}, true, false},
        {"/Annots []", {}, false, true},
        {"/Annots [<< /F 4 >>]", {}, true, true},
        {"/Annots [4 0 R 5 0 R]", {{4, "<< /F 4 >>"}, {5, "<< /F 6 0 R >>"}, {6, "4"}}, true, true},
        {"/Annots [<< /F 4 >> << /F 5 >>]", {}, true, false},
        {"/Annots [<< /F 4.0 >>]", {}, true, false},
        {"/Annots [<< >>]", {}, true, false},
        {"/Annots [9 0 R]", {}, true, false},
        {"/Annots [(x)]", {}, true, false},
        {"/Annots 4 0 R", {{4, "[<< /F 4 >>]"}}, true, true},
    };
    for (const Case& c : cases) {
        auto s = sheet(c.page, c.more);
        if (!s) continue;
        EXPECT_EQ(s->annots, c.annots) << c.page;
        EXPECT_EQ(s->annots_print_only, c.print_only) << c.page;
    }
}

// `resources` is filled only when the page has to take them from an ancestor. A page with a usable
// /Resources of its own, even an empty dictionary, leaves the pointer null, because its own
// dictionary already says everything.
TEST(Read, InheritedResources) {
    struct Case {
        std::string page;
        Objects more;
        std::string pages_extra;
        // An empty optional stands for a null pointer in the sheet.
        std::optional<Obj> resources;
    };
    // The value expected wherever the page's own entry is null or can't be resolved and the
    // parent's direct dictionary steps in.
    const Obj inherited{parse_dict("<< /Font << >> >>")};
    const Case cases[] = {
        {"", {}, "", std::nullopt},
        {"", {}, "/Resources << /Font << >> >>", inherited},
        {"/Resources << >>", {}, "/Resources << /Font << >> >>", std::nullopt},
        {"/Resources null", {}, "/Resources << /Font << >> >>", inherited},
        {"/Resources 4 0 R", {{4, "<< >>"}}, "/Resources << /Font << >> >>", std::nullopt},
        {"/Resources 9 0 R", {}, "/Resources << /Font << >> >>", inherited},  // not in the map
        {"", {}, "/Resources 4 0 R", Obj{Ref{4, 0}}},  // as written
    };
    for (const Case& c : cases) {
        auto s = sheet(c.page, c.more, c.pages_extra);
        if (!s) continue;
        // This has to be an ASSERT: the dereference below would otherwise run on a null pointer
        // when resources are expected but absent.
        ASSERT_EQ(s->resources != nullptr, c.resources.has_value()) << c.page << " | " << c.pages_extra;
        if (c.resources) {
            EXPECT_EQ(*s->resources, *c.resources);
        }
    }
    // A free entry is not usable either.
    File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Resources << /A 1 >> >>");
    f.obj(3, "<< /Type /Page /Resources 4 0 R >>");
    std::string file = f.text;
    // Taken before the table is appended, so that the number after startxref is the position of
    // the "xref" keyword.
    const std::uint64_t at = file.size();
    // Five rows for objects 0 to 4. Objects 1 to 3 get the offsets recorded by `f`, while 0 and 4
    // are free, so the page's reference to 4 finds an entry that holds no object. Every row is
    // exactly 20 bytes, as the PDF format requires: 10 digits, a space, 5 digits, a space, the
    // letter, a space and a newline.
    file += "xref\n0 5\n0000000000 65535 f \n";
    for (std::uint32_t n = 1; n <= 3; ++n) file += fmt::format("{:010} 00000 n \n", f.offsets[n]);
    file += "0000000000 00001 f \ntrailer\n<< /Size 5 /Root 1 0 R >>\n";
    file += fmt::format("startxref\n{}\n%%EOF\n", at);
    auto r = read(bytes(file));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->pages[0].resources);
    // The parent's dictionary is used, just as when the referenced number is absent from the map.
    EXPECT_EQ(*r->pages[0].resources, Obj{parse_dict("<< /A 1 >>")});
}

TEST(Read, SharedInheritedAttributesAreOneObject) {
    auto r = read(bytes(classic(tree("3 0 R 4 0 R", {{3, "<< /Type /Page >>"}, {4, "<< /Type /Page >>"}},
                                     "/Resources << /Font << >> >>"))));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->pages.size(), 2u);
    // Compares addresses, not contents: pages below the same node have to share one object, so
    // that a large resource dictionary isn't copied for each page.
    EXPECT_EQ(r->pages[0].resources.get(), r->pages[1].resources.get());
}

// Bounds how many references are followed for one value, which also ends a chain that refers back
// to itself.
TEST(Resolve, ChainsOfReferences) {
    // Object k holds a reference to k + 1; the last holds the value.
    const auto chain = [](int length) {
        Objects o = tree("3 0 R", {{3, "<< /Type /Page /Rotate 10 0 R >>"}});
        // For length 7, objects 10 to 15 each point to the next and 16 holds 90, so reaching the
        // value takes lookups of 10 through 16, seven in all. Length 8 moves the value to object
        // 17, one lookup too far.
        for (int k = 0; k < length - 1; ++k) o[10 + k] = fmt::format("{} 0 R", 11 + k);
        o[10 + length - 1] = "90";
        return o;
    };
    // Seven lookups resolve, eight don't.
    auto seven = sheet("/Rotate 10 0 R", chain(7));
    if (seven) {
        EXPECT_EQ(seven->rotate, 90u);
    }
    auto eight = sheet("/Rotate 10 0 R", chain(8));
    if (eight) {
        // The unresolved chain acts like a missing value: the page still reads, with the default
        // rotation.
        EXPECT_EQ(eight->rotate, 0u);
    }
}

// Exercises resolve() directly on the chain's Reader, without walking the pages. The steps change
// the map and then the budget, so their order matters.
TEST(Resolve, LookupsOfEveryKind) {
    const std::string file = classic(tree("3 0 R", {{3, "<< /Type /Page >>"}, {4, "(four)"}, {5, "6 0 R"}}));
    auto chain = read_chain(bytes(file));
    ASSERT_TRUE(chain);
    // A reference into `chain`, so the edits below act on the same map and budget that resolve()
    // uses.
    Reader& r = chain->reader;
    // Anything that is not a reference comes back unchanged, so callers can resolve a value
    // without testing its kind first.
    EXPECT_EQ(r.resolve(Obj{Number{"7"}}), (Obj{Number{"7"}}));
    EXPECT_EQ(r.resolve(Obj{Ref{4, 0}}), (Obj{String{"(four)"}}));
    EXPECT_EQ(r.resolve(Obj{Ref{4, 9}}), (Obj{String{"(four)"}}));  // the generation is not compared
    EXPECT_FALSE(r.resolve(Obj{Ref{5, 0}}));                        // 6 is not in the map
    EXPECT_FALSE(r.resolve(Obj{Ref{0, 0}}));                        // free
    EXPECT_FALSE(r.resolve(Obj{Ref{99, 0}}));
    // The entry for 4 points at object 3's header: the number differs.
    r.xref[4] = InFile{r.xref.contains(3) ? std::get<InFile>(r.xref[3]).offset : 0};
    EXPECT_FALSE(r.resolve(Obj{Ref{4, 0}}));
    // Once the budget is exhausted all lookups fail, even for object 3, which is intact. This step
    // has to come after the others, as they would fail for this reason instead of their own.
    r.budget.exhausted = true;
    EXPECT_FALSE(r.resolve(Obj{Ref{3, 0}}));
    // A default-constructed Reader has an empty map, so lookups fail cleanly, and a missing box
    // gives no rectangle.
    Reader empty;
    EXPECT_FALSE(empty.resolve(Obj{Ref{1, 0}}));
    EXPECT_EQ(empty.rect(nullptr), std::nullopt);
}

// A file whose objects 1-3 (catalog, pages, page) live in object stream 5,
// with a cross-reference stream 6 as its only section.
std::string object_stream_file(const std::string& stm_dict, bool compress = true, std::string page = "<< /Type /Page >>") {
    const std::string objs[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", page};
    std::string header, body;
    for (int i = 0; i < 3; ++i) {
        // The header holds pairs of object number and offset relative to the start of the body, so
        // the size is taken before the object is appended. With the default page the header is "1
        // 0 2 34 3 67 ": the catalog takes 33 characters and a newline, the page root 32 and a
        // newline. Its length, 14, becomes /First.
        header += fmt::format("{} {} ", i + 1, body.size());
        body += objs[i] + "\n";
    }
    const std::string data = header + body;
    File f;
    const std::string filter = compress ? "/Filter /FlateDecode" : "";
    // `stm_dict` comes last, so a key in it repeats one already written. Callers count on the
    // later one taking effect: "/N -1" after "/N 3" makes the stream unusable.
    f.stream(5, fmt::format("/Type /ObjStm /N 3 /First {} {} {}", header.size(), filter, stm_dict),
             compress ? test_pdf::deflate(data) : data);
    // The cross-reference stream lists itself as object 6, so its position has to be known before
    // it is written.
    const std::uint64_t at = f.text.size();
    std::string rows = row(0, 0, 0);
    // A row of type 2 gives the number of the containing object stream and the index in it, so
    // objects 1 to 3 are indexes 0 to 2 of stream 5.
    for (std::uint16_t i = 0; i < 3; ++i) rows += row(2, 5, i);
    // Completes the seven rows announced by /Size 7: 4 is free, while 5 and 6 are found by file
    // offset. Rows are matched to objects by position, so the free row for 4 can't be left out.
    rows += row(0, 0, 0) + row(1, f.offsets[5], 0) + row(1, at, 0);
    f.xref_stream(6, "/Size 7 /Root 1 0 R", rows);
    return f.finish(at);
}

TEST(Read, ObjectStreamsAndStreamSections) {
    const std::string file = object_stream_file("");
    auto r = read(bytes(file));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->pages.size(), 1u);
    EXPECT_EQ(r->pages[0].reference, (Ref{3, 0}));
    EXPECT_TRUE(r->newest_is_stream);
    // For a stream section the trailer is the stream's own dictionary, which is why it holds /W, a
    // key that a classic trailer doesn't need.
    EXPECT_TRUE(r->trailer.size() > 3 && get(r->trailer, "W"));
    EXPECT_EQ(r->next_number, 7u);
    // The same file without a filter has to read too, so an object stream may also be stored
    // uncompressed.
    EXPECT_EQ(read(bytes(object_stream_file("", false)))->pages.size(), 1u);
}

// The catalog lives in the object stream, so a stream that can't be used shows up as a missing
// catalog and not as a damaged table.
TEST(Read, UnusableObjectStreams) {
    struct Case {
        std::string name;
        std::string file;
        std::string message;
    };
    std::string first_past = object_stream_file("");
    const Case cases[] = {
        {"wrong type", object_stream_file("/Type /XObject"), "no document catalog"},
        {"negative count", object_stream_file("/N -1"), "no document catalog"},
        {"no first", object_stream_file("/First (x)"), "no document catalog"},
        {"undecodable", object_stream_file("/Filter /LZWDecode"), "no document catalog"},
        {"count past the budget", object_stream_file("/N 500001"), "no document catalog"},
        // The header names fewer objects than N: those named resolve.
        {"short header", object_stream_file("/N 99"), ""},
    };
    for (const Case& c : cases) {
        auto r = read(bytes(c.file));
        // An empty message marks the case that has to read.
        if (c.message.empty()) {
            EXPECT_TRUE(r) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), kWrap + c.message) << c.name;
        }
    }
    // A failed load is kept: the second lookup does not decode again.
    const std::string undecodable = object_stream_file("/Filter /LZWDecode");
    auto chain = read_chain(bytes(undecodable));  // borrows the bytes
    ASSERT_TRUE(chain);
    EXPECT_FALSE(chain->reader.resolve(Obj{Ref{1, 0}}));
    // A copy, not a reference, so that the second lookup can be compared with the state after the
    // first.
    const Budget after_first = chain->reader.budget;
    // Object 2 lives in the same stream as object 1, so this lookup meets the stored failure. An
    // unchanged entry count shows that no further work was charged.
    EXPECT_FALSE(chain->reader.resolve(Obj{Ref{2, 0}}));
    EXPECT_EQ(chain->reader.budget.entries, after_first.entries);
    EXPECT_EQ(chain->reader.streams.size(), 1u);
    // The failure is stored as an empty value under the stream's key. Dropping the record instead
    // would let each reference into a bad stream pay for decoding it again.
    EXPECT_FALSE(chain->reader.streams.begin()->second);
}

// An entry names a stream and an index, and the pair found there has to carry the number being
// looked up. Otherwise {5, 1} for object 1 would return the page root where the catalog was asked
// for.
TEST(Read, ObjectStreamIndexAndNumberMustAgree) {
    std::string file = object_stream_file("");
    auto chain = read_chain(bytes(file));
    ASSERT_TRUE(chain);
    Reader& r = chain->reader;
    r.xref[1] = InStream{5, 1};  // the second pair names object 2
    EXPECT_FALSE(r.resolve(Obj{Ref{1, 0}}));
    r.xref[1] = InStream{5, 3};  // past the pairs
    EXPECT_FALSE(r.resolve(Obj{Ref{1, 0}}));
    r.xref[1] = InStream{4, 0};  // not an object stream
    EXPECT_FALSE(r.resolve(Obj{Ref{1, 0}}));
    // The damage stays with entry 1: object 2 still resolves from stream 5 after the failed
    // lookups.
    EXPECT_TRUE(r.resolve(Obj{Ref{2, 0}}));
}

// Follows /Prev through two sections that point at each other, through the same file without the
// loop, and through a section pointing at itself.
TEST(Read, ChainOfSections) {
    // Base file: catalog, pages, a page; an update replaces the page; the
    // base section's /Prev points back at the update (patched in place).
    File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    f.obj(3, "<< /Type /Page /Rotate 90 >>");
    // The offset of the update isn't known yet, so /Prev gets ten placeholder characters. They are
    // later replaced by exactly ten digits, which keeps all offsets in the file valid.
    const std::uint64_t first = f.table("/Size 4 /Root 1 0 R /Prev PPPPPPPPPP");
    f.text += fmt::format("startxref\n{}\n%%EOF\n", first);
    f.offsets.clear();
    f.obj(3, "<< /Type /Page /Rotate 180 >>");
    // Lists object 3 alone; the catalog and the page root are found through /Prev in the base
    // section.
    const std::uint64_t second = f.table(fmt::format("/Size 4 /Root 1 0 R /Prev {}", first), {3});
    std::string file = f.finish(second);
    const std::string no_loop = [&] {
        std::string t = file;
        // Blanks the 16 characters of the key and its placeholder with as many spaces, again
        // without moving anything. This has to run before the placeholder is filled in below, as
        // the search depends on it.
        t.replace(t.find("/Prev PPPPPPPPPP"), 16, "                ");
        return t;
    }();
    file.replace(file.find("PPPPPPPPPP"), 10, fmt::format("{:010}", second));
    // Both variants have to give the same result: a loop ends the chain at a section already
    // visited and isn't an error.
    for (const std::string& one : {file, no_loop}) {
        auto r = read(bytes(one));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->pages[0].rotate, 180u);  // the newest definition wins
        EXPECT_EQ(r->startxref, second);
        EXPECT_EQ(r->next_number, 4u);
        // The trailer is that of the newest section: its /Prev names the base table, whereas the
        // base's own /Prev would name the update.
        EXPECT_EQ(get(r->trailer, "Prev")->int_(), static_cast<std::int64_t>(first));
    }
    // A section whose /Prev is itself: the chain stops after it.
    File self = f;
    self.offsets.clear();
    self.obj(4, "null");
    const std::uint64_t third = self.text.size();
    // The trailer needs the table's own offset before the table exists. The position is therefore
    // predicted from the text length, and the comparison proves the prediction right.
    ASSERT_EQ(self.table(fmt::format("/Size 5 /Root 1 0 R /Prev {}", third), {4}), third);
    EXPECT_EQ(message(self.finish(third)), kWrap + std::string("no document catalog"));  // only object 4 is known
}

// An older section that can't be read ends the chain but keeps what newer ones gave, here all the
// objects needed. HostileSections shows the exception, where the older section overruns the
// budget.
TEST(Read, DamagedOlderSectionIgnored) {
    File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    f.obj(3, "<< /Type /Page >>");
    const std::uint64_t at = f.table("/Size 4 /Root 1 0 R /Prev 5");  // points into the header
    auto r = read(bytes(f.finish(at)));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->pages.size(), 1u);
}

TEST(Read, LongChainsStopAfter256Sections) {
    // Section k (from the newest, 1-based) defines object 100 + k; the
    // catalog asks for /Rotate of the page through object 100 + K.
    const auto file_of = [](int sections, int wanted) {
        File f;
        f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
        // The rotation goes through an object defined in one of the updates, so a value of 90
        // proves that this section was read along with the oldest one.
        f.obj(3, fmt::format("<< /Type /Page /Rotate {} 0 R >>", 100 + wanted));
        // The one section with objects 1 to 3 is the oldest, so the catalog can be found only if
        // the whole chain is walked.
        std::uint64_t prev = f.table(fmt::format("/Size {} /Root 1 0 R", 101 + sections), {1, 2, 3});
        // The oldest section above is section `sections`; write it as 100 + sections.
        f.offsets.clear();
        f.obj(100 + sections, "90");
        // Re-point: build the remaining sections newest last.
        for (int k = sections - 1; k >= 1; --k) {
            f.offsets.clear();
            f.obj(100 + k, "90");
            // Every table lists one object and points to the table before it. The loop counts
            // down, so the section written last has k = 1 and is the newest. For 256 sections it
            // adds 255 tables to the one above.
            prev = f.table(fmt::format("/Size {} /Root 1 0 R /Prev {}", 101 + sections, prev), {std::uint32_t(100 + k)});
        }
        return f.finish(prev);
    };
    // 256 sections: the oldest (holding the catalog) is still read.
    auto r = read(bytes(file_of(256, 255)));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->pages[0].rotate, 90u);
    // 257 sections: the oldest, with the catalog, is never reached.
    EXPECT_EQ(message(file_of(257, 256)), kWrap + std::string("no document catalog"));
}

// A hybrid section is a classic table whose trailer also names a cross-reference stream through
// /XRefStm. Rows of that stream rank before the table's own.
TEST(Read, HybridFiles) {
    // Object 5 is written twice: the table lists the copy holding 90, the
    // /XRefStm stream the copy holding 180.
    File h;
    h.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    h.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    h.obj(3, "<< /Type /Page /Rotate 5 0 R >>");
    const std::uint64_t table_five = h.obj(5, "90");
    const std::uint64_t stream_five = h.text.size();
    // Appended as plain text, so the offset recorded for object 5 stays on the copy holding 90 and
    // the table keeps listing that one.
    h.text += "5 0 obj\n180\nendobj\n";
    // /Index [5 1] limits the stream to one row, for object 5; the other objects come from the
    // table alone.
    const std::uint64_t stm = h.xref_stream(9, "/Index [5 1]", row(1, stream_five, 0));
    const auto with = [&](const std::string& xrefstm) {
        // Works on a copy, so each variant starts from the same bytes and the offsets taken above
        // remain valid.
        File k = h;
        const std::uint64_t at = k.table("/Size 10 /Root 1 0 R /XRefStm " + xrefstm, {1, 2, 3, 5});
        return k.finish(at);
    };
    auto r = read(bytes(with(std::to_string(stm))));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->pages[0].rotate, 180u);  // the stream's row comes first
    EXPECT_FALSE(r->newest_is_stream);
    // Anything but a stream at /XRefStm is ignored.
    for (const std::string& elsewhere : {std::to_string(table_five), std::string("-1"), std::string("99999")}) {
        auto ignored = read(bytes(with(elsewhere)));
        ASSERT_TRUE(ignored) << ignored.error().message();
        EXPECT_EQ(ignored->pages[0].rotate, 90u);
    }
    // A stream there that is not a cross-reference stream fails the section.
    File bad = h;
    // Unlike the cases above this is a stream, but of another type. The difference decides between
    // ignoring /XRefStm and refusing the file.
    const std::uint64_t other = bad.stream(8, "/Type /XObject", "x");
    const std::uint64_t at = bad.table(fmt::format("/Size 10 /Root 1 0 R /XRefStm {}", other), {1, 2, 3, 5});
    EXPECT_EQ(message(bad.finish(at)), kWrap + std::string("the cross-reference table is damaged"));
}

TEST(Read, TableLimits) {
    // Takes the section as raw text, so a case can hold a malformed table. The page is a direct
    // dictionary, which leaves objects 1 and 2 as the whole file.
    const auto with_table = [](const std::string& table) {
        File f;
        f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.obj(2, "<< /Type /Pages /Kids [<< >>] >>");
        const std::uint64_t at = f.text.size();
        f.text += table;
        return f.finish(at);
    };
    const std::string trailer = "trailer << /Size 3 /Root 1 0 R >>\n";
    struct Case {
        std::string name;
        std::string table;
        std::string message;  // empty: read
    };
    const std::string damaged = kWrap + std::string("the cross-reference table is damaged");
    // The limits apply to what the header announces: 500,001 is refused as a count, and 4294967295
    // with a count of 2 would run past the largest 32-bit object number. A table with no rows is
    // valid in itself, so that case gets as far as looking for the catalog.
    const Case cases[] = {
        {"empty table", "xref\n" + trailer, kWrap + std::string("no document catalog")},
        {"500,001 announced", "xref\n0 500001\n" + trailer, damaged},
        {"count past 32 bits", "xref\n4294967295 2\n" + trailer, damaged},
        {"first past 32 bits", "xref\n4294967296 0\n" + trailer, damaged},
        {"missing generation", "xref\n0 1\n0000000009\n" + trailer, damaged},
        {"no trailer dictionary", "xref\n0 0\ntrailer [1]\n", damaged},
        {"no trailer", "xref\n0 0\n", damaged},
        {"trailer too large", "xref\n0 0\ntrailer << /A [" + std::string(1'100'000, ' ') + "] >>", damaged},
    };
    for (const Case& c : cases) EXPECT_EQ(message(with_table(c.table)), c.message.empty() ? "read" : c.message) << c.name;
    // The first definition wins inside one table too, and entries other than
    // "n" are free.
    const std::string two = with_table("xref\n0 3\n0000000000 65535 f \n" + std::string("0000000009 00000 n \n") +
                                       "0000000009 00000 n \n1 1\n0000000001 00000 n \n" + trailer);
    auto chain = read_chain(bytes(two));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->reader.xref.at(1), Entry{InFile{9}});
    EXPECT_EQ(chain->reader.xref.at(0), Entry{Free{}});
    // Rows are charged even when they add nothing to the map: three from the first subsection and
    // the repeated one for object 1 make 4. Repeating the same numbers therefore can't get round
    // the limit.
    EXPECT_EQ(chain->reader.budget.entries, 4u);
}

TEST(Read, TruncatedFilesNeverReadOutside) {
    const std::string file = object_stream_file("");
    for (std::size_t n = 0; n < file.size(); ++n) {
        // Any prefix may be read or refused, as a cut near the end can leave enough to work with.
        // What reads has at least one page, because an empty tree is an error.
        auto r = read(bytes(std::string_view(file).substr(0, n)));
        if (r) {
            EXPECT_FALSE(r->pages.empty());
        }
    }
    const std::string classic_file = test_pdf::one_page();
    // Nothing is claimed about the result; it's enough that each call returns.
    for (std::size_t n = 0; n < classic_file.size(); ++n) (void)read(bytes(std::string_view(classic_file).substr(0, n)));
}

// The next free number is the larger of /Size and the highest number in the map plus one. A /Size
// that isn't a 32-bit integer, such as 4.0 or 4294967296, is ignored, so the objects up to 3 give
// 4.
TEST(Read, NextNumber) {
    struct Case {
        std::string trailer;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"/Size 4 /Root 1 0 R", 4},
        {"/Size 40 /Root 1 0 R", 40},
        {"/Size 2 /Root 1 0 R", 4},  // the largest number in the map + 1
        {"/Size 4.0 /Root 1 0 R", 4},
        {"/Size 4294967296 /Root 1 0 R", 4},
        {"/Size 4294967295 /Root 1 0 R", 4294967295u},
    };
    for (const Case& c : cases) {
        auto r = read(bytes(classic(tree("3 0 R", {{3, "<< /Type /Page >>"}}), c.trailer)));
        ASSERT_TRUE(r) << c.trailer;
        EXPECT_EQ(r->next_number, c.want) << c.trailer;
    }
    // A number of 2^32 - 1 in the map saturates.
    File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [<< >>] >>");
    const std::uint64_t at = f.table("/Size 3 /Root 1 0 R");
    std::string file = f.finish(at);
    // The extra subsection goes in behind the start of the table, so the offset after startxref
    // stays right. It puts number 4294967295 in the map, where adding 1 would wrap to 0 and hand
    // out a number that is already taken.
    file.insert(file.find("trailer"), "4294967295 1\n0000000009 00000 n \n");
    auto r = read(bytes(file));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->next_number, 4294967295u);
}

// Catalog 1, a root node 2 with `nodes` intermediate nodes, each holding
// `per_node` direct page dictionaries.
std::string direct_pages(std::uint32_t nodes, std::uint32_t per_node, std::uint32_t extra_pages = 0) {
    Objects o;
    std::string kids;
    for (std::uint32_t k = 0; k < nodes; ++k) {
        // The nodes are objects 10 and up, clear of the catalog and the root that tree() fills in.
        kids += fmt::format("{} 0 R ", 10 + k);
        std::string pages;
        pages.reserve(per_node * 6);
        for (std::uint32_t p = 0; p < per_node; ++p) pages += "<<>> ";
        o[10 + k] = "<< /Type /Pages /Kids [" + pages + "] >>";
    }
    // Extra pages hang directly on the root after the nodes, so they are the last to be visited.
    for (std::uint32_t p = 0; p < extra_pages; ++p) kids += "<<>> ";
    return classic(tree(kids, o));
}

TEST(Read, PageTreeLimits) {
    // Four nodes of 25,000 pages reach the limit of 100,000 exactly, and one more page is refused.
    // The pages are spread over nodes because a single object can hold only a limited number of
    // values, as BudgetExceeded shows.
    auto full = read(bytes(direct_pages(4, 25'000)));
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->pages.size(), 100'000u);
    EXPECT_EQ(message(direct_pages(4, 25'000, 1)), kWrap + std::string("the page tree is too deep or too large"));

    // Pending nodes plus kids past 100,000: root kids [N1, 31,990 pages],
    // N1 kids [N2, 31,990 pages], ... the fourth level no longer fits.
    Objects o;
    // The node is the first kid, so it is opened while its siblings still wait. Pending entries
    // grow from 31,991 to 63,981 and 95,971, and the fourth node would bring them to 127,961, past
    // 100,000. Page 3 is repeated many times but never visited, so the loop check doesn't get in
    // first.
    for (std::uint32_t level = 0; level < 4; ++level) {
        std::string kids = fmt::format("{} 0 R ", 11 + level);
        for (int p = 0; p < 31'990; ++p) kids += "3 0 R ";
        o[10 + level] = "<< /Type /Pages /Kids [" + kids + "] >>";
    }
    o[14] = "<< /Type /Page >>";
    o[3] = "<< /Type /Page >>";
    o[1] = "<< /Type /Catalog /Pages 10 0 R >>";
    EXPECT_EQ(message(classic(o)), kWrap + std::string("the page tree is too large"));

    // 65 levels of nodes below the root.
    Objects deep;
    deep[1] = "<< /Type /Catalog /Pages 10 0 R >>";
    // Object 10 + d is a node at depth d, with 10 as the root at depth 0. The chain runs to node
    // 75 at depth 65, past the allowed 64.
    for (int d = 0; d <= 65; ++d) deep[10 + d] = fmt::format("<< /Type /Pages /Kids [{} 0 R] >>", 11 + d);
    deep[10 + 66] = "<< /Type /Page >>";
    EXPECT_EQ(message(classic(deep)), kWrap + std::string("the page tree is too deep or too large"));
    Objects ok = deep;
    // Turning object 74 into a page ends the walk there; objects 75 and 76 remain in the file but
    // nothing leads to them.
    ok[10 + 64] = "<< /Type /Page >>";  // the page at depth 64
    EXPECT_EQ(message(classic(ok)), "read");
}

TEST(Read, BudgetExceeded) {
    // A Kids array of 40,000 references is more than one object may hold.
    std::string kids;
    for (int i = 0; i < 40'000; ++i) kids += "3 0 R ";
    Objects o = tree("4 0 R", {{3, "<< /Type /Page >>"}, {4, "[" + kids + "]"}});
    // tree() writes Kids as a direct array, so the root is replaced to make Kids a reference. The
    // oversized array then fails while it is being resolved, which is reported as the budget, and
    // not while the node is parsed.
    o[2] = "<< /Type /Pages /Kids 4 0 R >>";
    EXPECT_EQ(message(classic(o)), kWrap + std::string("the parser memory budget was exceeded"));
    // The same array written directly in the node: the node itself fails.
    EXPECT_EQ(message(classic(tree(kids, {{3, "<< /Type /Page >>"}}))), kWrap + std::string("a page is missing"));
}

}  // namespace
}  // namespace trelk_print::sheets::read_test

namespace trelk_print::sheets::read_test {
namespace {

TEST(Read, HostileSections) {
    const std::string damaged = kWrap + std::string("the cross-reference table is damaged");
    // The newest section reads, an older one spends the budget: refused,
    // although a trailer was kept.
    {
        File f;
        f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.obj(2, "<< /Type /Pages /Kids [<< >>] >>");
        const std::uint64_t old = f.text.size();
        // The count of 500,001 overruns the entry budget before any trailer matters. A merely
        // unreadable older section would be ignored, as in DamagedOlderSectionIgnored.
        f.text += "xref\n0 500001\ntrailer << >>\n";
        const std::uint64_t newest = f.table(fmt::format("/Size 3 /Root 1 0 R /Prev {}", old));
        EXPECT_EQ(message(f.finish(newest)), damaged);
    }
    // A cross-reference stream that inflates past the stream limit (a bomb
    // of about 16 KB), and one announcing 500,001 rows.
    {
        File f;
        f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.obj(2, "<< /Type /Pages /Kids [<< >>] >>");
        const std::string bomb = test_pdf::deflate(std::string(17u << 20, '\0'));
        // Makes sure that the file itself stays small, so the refusal can only come from the
        // inflated size: 17 MiB from less than 20,000 bytes.
        ASSERT_LT(bomb.size(), 20'000u);
        File g = f;
        const std::uint64_t at = g.xref_stream(3, "/Size 4 /Root 1 0 R /Filter /FlateDecode", bomb);
        EXPECT_EQ(message(g.finish(at)), damaged);
        File h = f;
        // Without /Index the number of rows is taken from /Size, so this one key announces the
        // 500,001 rows.
        const std::uint64_t big = h.xref_stream(3, "/Size 500001 /Root 1 0 R", h.rows(2));
        EXPECT_EQ(message(h.finish(big)), damaged);
        // Predictor rows that do not divide the data.
        File k = f;
        // With a PNG predictor each encoded row is one filter byte followed by /Columns bytes,
        // here 8 in all, and the inflated data has to be a whole number of such rows.
        const std::uint64_t odd = k.xref_stream(
            3, "/Size 3 /Root 1 0 R /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >>",
            test_pdf::deflate(k.rows(2)));
        EXPECT_EQ(message(k.finish(odd)), damaged);
    }
    // "startxref" naming a number past the file.
    {
        std::string file = test_pdf::one_page();
        file.replace(file.rfind("startxref\n") + 10, file.size() - file.rfind("startxref\n") - 10,
                     "99999999999999999999\n%%EOF\n");
        EXPECT_EQ(message(file), kWrap + std::string("no cross-reference table"));  // overflows: no number
        // Both numbers have 20 digits, so the replacement fits exactly. This is the largest 64-bit
        // value: it parses, fails later as an offset and so gives the other message. Adding to it
        // without a check would wrap round to the start of the file.
        file.replace(file.rfind("startxref\n") + 10, 20, "18446744073709551615");
        EXPECT_EQ(message(file), damaged);
    }
}

TEST(Read, ObjectStreamBombs) {
    // The object stream holding the catalog inflates past the stream limit:
    // the catalog can't be resolved, and the budget is spent.
    const std::string bomb = test_pdf::deflate(std::string(17u << 20, ' '));
    File f;
    f.stream(5, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", bomb);
    const std::uint64_t at = f.text.size();
    // Seven rows for objects 0 to 6: the catalog is index 0 of stream 5, objects 2 to 4 are free,
    // and 5 and 6 are found by offset.
    f.xref_stream(6, "/Size 7 /Root 1 0 R",
                  row(0, 0, 0) + row(2, 5, 0) + row(0, 0, 0) + row(0, 0, 0) + row(0, 0, 0) + row(1, f.offsets[5], 0) +
                      row(1, at, 0));
    const std::string file = f.finish(at);
    EXPECT_EQ(message(file), kWrap + std::string("no document catalog"));
    auto chain = read_chain(bytes(file));
    // The section itself is small and reads normally; the bomb goes off at the first lookup that
    // needs stream 5.
    ASSERT_TRUE(chain);
    EXPECT_FALSE(chain->reader.resolve(Obj{Ref{1, 0}}));
    EXPECT_TRUE(chain->reader.budget.exhausted);
    // Even when exhausted, the count of decoded bytes stays within its maximum, so output is cut
    // off at the limit and not merely measured afterwards.
    EXPECT_LE(chain->reader.budget.decoded, Budget::kMaxDecoded);
}

}  // namespace
}  // namespace trelk_print::sheets::read_test
