/*
 * Runs prune_unused_xobjects over small documents and checks which XObject names survive, then
 * calls drop_unused and filter_at directly. base() builds a one-page document, a test replaces
 * some of its objects by number, the pass changes that document in place, and keys() reads the
 * remaining names back. Tables of Case go through run(), which compares the total removed before
 * the keys. The fixed object numbers tie the helpers together, so renumbering base() breaks the
 * cases that overwrite its objects. A count of 0 can mean that nothing was removable or that the
 * pass gave up, so cases expecting 0 check the keys too.
 */
#include "organize/prune.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "organize/test_fixture.h"

namespace dovel_organize::prune {
namespace {

using fixture::Doc;

ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// One pixel at 8 bits of gray takes one byte, which is why base() can give each image a single
// character as data.
const char* kImage = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>";

// `resources` is pasted in as raw dictionary text, so it carries its own key ("/Resources 31 0
// R"), may bring further entries such as /Group, and is empty for a Form that has no resources.
std::string form(const std::string& resources) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " + resources + " >>";
}

// One page (3) with resources object 10 whose XObject dictionary 20 holds
// the images /Im1 (21) and /Im2 (22); the page draws `content`.
Doc base(const std::string& content) {
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    d.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 10 0 R /Contents 100 0 R >>");
    d.put(10, "<< /XObject 20 0 R >>");
    d.put(20, "<< /Im1 21 0 R /Im2 22 0 R >>");
    d.stream(21, kImage, "x").stream(22, kImage, "y");
    d.stream(100, "<< >>", content);
    return d;
}

// The keys of the XObject dictionary at `r`: the object itself, or the
// /XObject dictionary directly inside it.
std::vector<std::string> keys(const Document& doc, ObjRef r) {
    Dict d = fixture::dict_at(doc, r);
    // The descent goes /Resources first, then /XObject, matching how a page nests them. Object 20
    // has neither key, so its own names are returned. A reference under either key is not
    // followed: the caller must pass the number of the object that holds the dictionary directly.
    if (const Object* r = d.get("Resources"); r && r->as_dict()) d = *r->as_dict();
    if (const Object* x = d.get("XObject"); x && x->as_dict()) d = *x->as_dict();
    std::vector<std::string> out;
    // Names come out in the dictionary's own order and are compared as vectors, so expected lists
    // must follow that order.
    for (const auto& [k, v] : d) out.push_back(k);
    return out;
}

using Keys = std::vector<std::string>;

// `removed` is the total over all dictionaries of the document, while `want` lists the keys
// expected afterwards per object number. An empty `want` leaves only the total checked.
struct Case {
    const char* what;
    std::function<void(Doc&)> setup;
    std::uint64_t removed;
    std::vector<std::pair<std::uint32_t, Keys>> want;
};

void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Each case gets a fresh document, since the pass modifies it. A setup that leaves stream
        // 100 alone therefore still draws /Im1 and nothing else.
        Doc d = base("/Im1 Do");
        c.setup(d);
        auto n = prune_unused_xobjects(d.doc);
        // A failed ASSERT returns from run() only: the remaining cases of this table are skipped,
        // but the calling test carries on after the call.
        ASSERT_TRUE(n) << c.what << ": " << n.error().message();
        EXPECT_EQ(*n, c.removed) << c.what;
        for (const auto& [num, k] : c.want) EXPECT_EQ(keys(d.doc, R(num)), k) << c.what << " @" << num;
    }
}

TEST(Prune, DrawnNamesAndForms) {
    run({
        {"shared dictionary, one image drawn", [](Doc&) {}, 1, {{20, {"Im1"}}}},
        {"nothing drawn", [](Doc& d) { d.stream(100, "<< >>", "0 0 m 1 1 l S"); }, 0, {{20, {"Im1", "Im2"}}}},
        {"Do with a string operand", [](Doc& d) { d.stream(100, "<< >>", "(Im1) Do"); }, 0, {{20, {"Im1", "Im2"}}}},
        {"form with its own resources",
         [](Doc& d) {
             // Two dictionaries lose one name each: 20 loses /Im2 because the page draws only /Fm,
             // and 31 loses /Unused because the Form draws only /Im3.
             d.stream(100, "<< >>", "/Fm Do");
             d.put(20, "<< /Fm 30 0 R /Im2 22 0 R >>");
             d.stream(30, form("/Resources 31 0 R"), "/Im3 Do");
             d.put(31, "<< /XObject << /Im3 21 0 R /Unused 22 0 R >> >>");
         },
         2,
         {{20, {"Fm"}}, {31, {"Im3"}}}},
        {"form without resources draws from the page's",
         [](Doc& d) {
             // The Form has no resources, so its /Im4 is looked up in the page's and counts as
             // drawn from dictionary 20. Only /Im2 goes; without that fallback /Im4 would be lost
             // as well.
             d.stream(100, "<< >>", "/Fm Do");
             d.put(20, "<< /Fm 30 0 R /Im4 21 0 R /Im2 22 0 R >>");
             d.stream(30, form(""), "/Im4 Do");
         },
         1,
         {{20, {"Fm", "Im4"}}}},
        {"unreadable page content still scans its forms",
         [](Doc& d) {
             // The page stream cannot be decoded, so what it draws is unknown and dictionary 20
             // stays whole. Form 30 can be read and has its own resources, so 31 is still filtered
             // and the total is 1.
             d.stream(100, "<< /Filter /FlateDecode >>", "not flate");
             d.put(20, "<< /Fm 30 0 R /Im2 22 0 R >>");
             d.stream(30, form("/Resources 31 0 R"), "/Im3 Do");
             d.put(31, "<< /XObject << /Im3 21 0 R /Unused 22 0 R >> >>");
         },
         1,
         {{20, {"Fm", "Im2"}}, {31, {"Im3"}}}},
        {"a form drawing itself",
         [](Doc& d) {
             // /Me leads back to Form 30 itself. Expecting 2 rather than 0 shows that the cycle
             // ends before the nesting limit makes the pass give up.
             d.stream(100, "<< >>", "/Fm Do");
             d.put(20, "<< /Fm 30 0 R /Im2 22 0 R >>");
             d.stream(30, form("/Resources 31 0 R"), "/Me Do");
             d.put(31, "<< /XObject << /Me 30 0 R /Unused 22 0 R >> >>");
         },
         2,
         {{20, {"Fm"}}, {31, {"Me"}}}},
        {"resources inherited as a direct dictionary",
         [](Doc& d) {
             // Resources held directly in a page tree node match none of the Owner kinds, which
             // cover an indirect object, a page and a Form. They stay untouched even though /Im2
             // is not drawn.
             d.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /Im1 21 0 R /Im2 22 0 R >> "
                      ">> >>");
             d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 100 0 R >>");
         },
         0,
         {{2, {"Im1", "Im2"}}}},
        {"direct resources in the page",
         [](Doc& d) {
             d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 100 0 R /Resources << /XObject "
                      "<< /Im1 21 0 R /Im2 22 0 R >> >> >>");
         },
         1,
         {}},
    });
    // The page's direct resources lost /Im2.
    Doc d = base("/Im1 Do");
    d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 100 0 R /Resources << /XObject "
             "<< /Im1 21 0 R /Im2 22 0 R >> >> >>");
    ASSERT_EQ(prune_unused_xobjects(d.doc).value(), 1u);
    const Dict& page = fixture::dict_at(d.doc, R(3));
    EXPECT_FALSE(page.get("Resources")->as_dict()->get("XObject")->as_dict()->contains("Im2"));
    fixture::expect_qpdf_check(d.doc);
}

// Only a "Do" operation draws, with a name as its first operand: strings,
// comments, inline image data, dictionaries and arrays that hold the same
// bytes draw nothing, and escaped names are read as their characters.
TEST(Prune, OnlyDoOperationsDraw) {
    struct Syntax {
        const char* what;
        std::string content;
        Keys kept;
    };
    // Some expectations hang on operand order: "/Im2 /Im1 Do" draws /Im2, the first operand, and
    // "5 /Im2 Do" draws nothing because the first operand is a number. In "/Im#32" the escape
    // stands for the character 2. The unclosed string swallows the rest of the content, /Im2 Do
    // included. The inline image declares one byte of data but holds more, so its data has to run
    // to EI.
    const std::vector<Syntax> cases = {
        {"a string", "BT (x /Im2 Do) Tj ET /Im1 Do", {"Im1"}},
        {"escaped parentheses in an array", "BT [(a\\) /Im2 Do \\() 5 (b)] TJ ET /Im1 Do", {"Im1"}},
        {"a hex string", "<2F496D3220446F> Tj /Im1 Do", {"Im1"}},
        {"a comment", "% /Im2 Do\n/Im1 Do", {"Im1"}},
        {"inline image data", "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01/Im2 Do EI /Im1 Do", {"Im1"}},
        {"a marked-content dictionary", "/Span << /MCID 0 /Alt (/Im2 Do) >> BDC /Im1 Do EMC", {"Im1"}},
        {"an escaped name", "/Im#32 Do", {"Im2"}},
        {"a number first", "5 /Im2 Do /Im1 Do", {"Im1"}},
        {"two operands", "/Im2 /Im1 Do", {"Im2"}},
        {"after an unbalanced string", "/Im1 Do (never closed /Im2 Do", {"Im1"}},
        {"both, with reals and keywords", "q 0.5 .5 -3. cm /Im2 Do Q true pop /Im1 Do", {"Im1", "Im2"}},
    };
    for (const auto& c : cases) {
        Doc d = base(c.content);
        ASSERT_TRUE(prune_unused_xobjects(d.doc)) << c.what;
        EXPECT_EQ(keys(d.doc, R(20)), c.kept) << c.what;
    }
}

TEST(Prune, Type3GlyphsKeepWhatTheyMayDraw) {
    run({
        {"type 3 font without resources",
         [](Doc& d) {
             // /CharProcs is empty, yet nothing may be removed: a Type 3 font in the resources is
             // enough for protection, whether or not a glyph draws. Having no resources itself,
             // the font's glyphs would draw from dictionary 20.
             d.put(10, "<< /XObject 20 0 R /Font << /T3 50 0 R >> >>");
             d.put(50, "<< /Type /Font /Subtype /Type3 /CharProcs << >> >>");
         },
         0,
         {{20, {"Im1", "Im2"}}}},
        {"type 3 font whose resources share the dictionary",
         [](Doc& d) {
             // The font reaches dictionary 20 through its own resources, 51. Protection has to go
             // by the object itself, not by the path that led to it.
             d.put(10, "<< /XObject 20 0 R /Font << /T3 50 0 R >> >>");
             d.put(50, "<< /Type /Font /Subtype /Type3 /CharProcs << >> /Resources 51 0 R >>");
             d.put(51, "<< /XObject 20 0 R >>");
         },
         0,
         {{20, {"Im1", "Im2"}}}},
    });
    // Past the font entry limit the pass gives up.
    Doc d = base("/Im1 Do");
    Dict fonts;
    // The inclusive bound makes kMaxFontEntries + 1 entries, F0 to F10000, one past the limit. The
    // values are plain integers, so the size of the dictionary matters here and not any real Type
    // 3 font.
    for (std::size_t i = 0; i <= kMaxFontEntries; ++i) fonts.set(std::to_string(i).insert(0, 1, 'F'), Object(1));
    d.doc.set(11, 0, Object(std::move(fonts)));
    d.put(10, "<< /XObject 20 0 R /Font 11 0 R >>");
    EXPECT_EQ(prune_unused_xobjects(d.doc).value(), 0u);
    EXPECT_EQ(keys(d.doc, R(20)), (Keys{"Im1", "Im2"}));
}

// Forms 200.. nested `levels` deep below the page content; each one's
// resources (300..) hold an unused image beside the next Form.
Doc nested(int levels) {
    Doc d = base("/F Do");
    d.put(10, "<< /XObject << /F 200 0 R /Im1 21 0 R >> >>");
    for (int i = 0; i < levels; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        // The innermost Form draws nothing but still has an XObject dictionary, which the depth
        // limit requires before the pass gives up.
        const bool last = i + 1 == levels;
        d.stream(200 + n, form("/Resources " + std::to_string(300 + n) + " 0 R"), last ? "" : "/F Do");
        d.put(300 + n, last ? "<< /XObject << /Unused 22 0 R >> >>"
                            : "<< /XObject << /F " + std::to_string(201 + n) + " 0 R /Unused 22 0 R >> >>");
    }
    return d;
}

TEST(Prune, NestingPastEightFormsGivesUp) {
    Doc eight = nested(8);
    // Page content is depth 0, so Forms 200 to 207 sit at depths 1 to 8, below kMaxDepth. The 8
    // removed are /Im1 in object 10 and /Unused in 300 to 306; 307 keeps its entry.
    EXPECT_EQ(prune_unused_xobjects(eight.doc).value(), 8u);
    EXPECT_EQ(keys(eight.doc, R(10)), (Keys{"F"}));
    EXPECT_EQ(keys(eight.doc, R(307)), (Keys{"Unused"}));  // drawn by nothing: no name recorded
    Doc nine = nested(9);
    // Form 208 is at depth 9, which equals kMaxDepth. Even /Im1 at page level stays, because
    // giving up discards what the scan had already found.
    EXPECT_EQ(prune_unused_xobjects(nine.doc).value(), 0u);
    EXPECT_EQ(keys(nine.doc, R(10)), (Keys{"F", "Im1"}));
}

// What annotation appearances, patterns and soft masks draw stays: each of
// these reaches dictionary 20 only through content the scan does not read.
TEST(Prune, PaintedResourcesProtectTheirXObjects) {
    const auto page_with = [](const std::string& extra) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 10 0 R /Contents 100 0 R " + extra +
               " >>";
    };
    run({
        {"widget appearance on the page's resources object",
         [&](Doc& d) {
             d.put(3, page_with("/Annots [60 0 R]"));
             d.put(60, "<< /Type /Annot /Subtype /Widget /Rect [0 0 5 5] /AP << /N 61 0 R >> >>");
             d.stream(61, form("/Resources 10 0 R"), "/Im2 Do");
         },
         0,
         {{20, {"Im1", "Im2"}}}},
        {"down appearance state through a form",
         [&](Doc& d) {
             // The path to dictionary 20 runs through the /On state under /D, Form 61 and then
             // Form 62, so the walk must enter state dictionaries and also the Forms that an
             // appearance names.
             d.put(3, page_with("/Annots [60 0 R]"));
             d.put(60, "<< /Type /Annot /Subtype /Widget /Rect [0 0 5 5] /AP << /D << /On 61 0 R >> >> >>");
             d.stream(61, form("/Resources << /XObject << /Fm 62 0 R >> >>"), "/Fm Do");
             d.stream(62, form("/Resources << /XObject 20 0 R >>"), "/Im2 Do");
         },
         0,
         {{20, {"Im1", "Im2"}}}},
        {"pattern",
         [&](Doc& d) {
             // The page content never paints with /P1. Being listed in the resources is enough to
             // protect what the pattern draws from.
             d.put(10, "<< /XObject 20 0 R /Pattern << /P1 70 0 R >> >>");
             d.stream(70, "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                          "/Resources << /XObject 20 0 R >> >>",
                      "/Im2 Do");
         },
         0,
         {{20, {"Im1", "Im2"}}}},
        {"soft-mask group",
         [&](Doc& d) {
             // As with the pattern, no content selects /G1. The group is found by going from
             // /ExtGState through /SMask to /G.
             d.put(10, "<< /XObject 20 0 R /ExtGState << /G1 << /SMask << /S /Luminosity /G 80 0 R >> >> >> >>");
             d.stream(80, form("/Group << /S /Transparency >> /Resources << /XObject 20 0 R >>"), "/Im2 Do");
         },
         0,
         {{20, {"Im1", "Im2"}}}},
        {"widget on a page without resources of its own",
         [&](Doc& d) {
             // Page 4 has no resources, inherited or its own, and no content, yet its widget draws
             // from page 3's resources. Appearances must be followed before a page is passed over
             // for lacking resources.
             d.put(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
             d.put(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [60 0 R] >>");
             d.put(60, "<< /Type /Annot /Subtype /Widget /Rect [0 0 5 5] /AP << /N 61 0 R >> >>");
             d.stream(61, form("/Resources 10 0 R"), "/Im2 Do");
         },
         0,
         {{20, {"Im1", "Im2"}}}},
        {"appearance with resources of its own",
         [&](Doc& d) {
             // The counterpart to the cases above: this appearance names image 21 through a
             // dictionary of its own. Protection applies to XObject dictionaries and not to the
             // images in them, so 20 still loses /Im2.
             d.put(3, page_with("/Annots [60 0 R]"));
             d.put(60, "<< /Type /Annot /Subtype /Widget /Rect [0 0 5 5] /AP << /N 61 0 R >> >>");
             d.stream(61, form("/Resources << /XObject << /Im 21 0 R >> >>"), "/Im Do");
         },
         1,
         {{20, {"Im1"}}}},
    });
}

TEST(Prune, ProtectionPastItsBudgetGivesUp) {
    Doc d = base("/Im1 Do");
    d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 10 0 R /Contents 100 0 R "
             "/Annots [60 0 R] >>");
    d.put(60, "<< /Type /Annot /Subtype /Widget /Rect [0 0 5 5] /AP << /N 61 0 R >> >>");
    d.stream(61, form("/Resources << /Font 90 0 R >>"), "");
    Dict fonts;
    // This makes kPaintedBudget + 1 entries, so a charge of one unit per entry already exhausts
    // the budget. They hang from the appearance's resources and not the page's, which puts them in
    // the path of the appearance walk.
    for (std::uint64_t i = 0; i <= kPaintedBudget; ++i) fonts.set(std::to_string(i).insert(0, 1, 'F'), Object(1));
    d.doc.set(90, 0, Object(std::move(fonts)));
    // Giving up is a successful result of 0 and not an error; value() would throw if the pass
    // returned one.
    EXPECT_EQ(prune_unused_xobjects(d.doc).value(), 0u);
    EXPECT_EQ(keys(d.doc, R(20)), (Keys{"Im1", "Im2"}));
}

TEST(Prune, DropUnusedKeepsOrder) {
    Dict d = *fixture::parse("<< /A 1 /B 2 /C 3 /D 4 >>").as_dict();
    // The names to keep are given as C, A, but the result must stay A, C: order comes from the
    // dictionary, not from the set. B and D make up the 2 removed.
    EXPECT_EQ(drop_unused(d, Names{"C", "A"}), 2u);
    EXPECT_EQ(Object(d), fixture::parse("<< /A 1 /C 3 >>"));
    Doc doc = base("");
    doc.put(40, "[1]");
    // Kind 0 says that object 40 is itself the XObject dictionary. It is an array, so the call
    // must report an error instead of counting 0 removed.
    auto bad = filter_at(doc.doc, XKey{0, R(40)}, Names{});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "object 40 0 R is not a dictionary");
}

}  // namespace
}  // namespace dovel_organize::prune
