/*
 * Checks ungrouping on one-page PDFs assembled in memory, comparing the resulting operators,
 * resources and refusal messages with literal text. Page describes the input as PDF fragments and
 * build() turns it into a Document with fixed object numbers: 3 is the page, 4 its content, 5 an
 * image and 6 the Form. Tests of the edit as a whole go through ungroup_first_form, which hands
 * back the changed document. Tests that need a placement matrix, a size limit or the refusal's
 * flags parse the content themselves and call ungroup_ops with the index of the "Do". The last two
 * tests call the helpers that classify operands and track the state directly.
 */
#include "edit/ungroup/ungroup.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "cos/writer.h"
#include "edit/images/change.h"
#include "edit/images/fixture.h"

namespace dovel_edit::ungroup {
namespace {

using dovel_cos::object::Stream;
using dovel_edit::images::page_images;
using dovel_edit::testing::open_pdf;
using dovel_edit::images::testing::page_content;

// The fields are PDF source, pasted unescaped into the dictionaries that build() writes. The
// default Form has no /BBox, which is itself a reason for refusal, so a case that should succeed
// must pass a box. Cases use designated initializers, which have to follow the order of these
// fields.
struct Page {
    std::string content = "/Fm Do";
    std::string form_dict = "";  // entries besides /Type /Subtype
    std::string form_content = "0 0 5 5 re f";
    std::string resources = "";  // page resource entries besides /XObject
    std::string page_extra = "";
    std::vector<std::pair<std::uint32_t, std::string>> objects = {};
};

// `resources` lands inside the same dictionary as the /XObject entry written here, so a case must
// not bring an /XObject of its own. Extra objects in the cases start at 8, clear of the numbers
// used here.
Document build(const Page& p) {
    auto b = dovel_edit::testing::page_with("4 0 R /Resources <</XObject <</Fm 6 0 R /Im 5 0 R>> " + p.resources +
                                            ">> " + p.page_extra);
    b.stream(4, "", p.content)
        .stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string("\x80", 1))
        .stream(6, "/Type /XObject /Subtype /Form " + p.form_dict, p.form_content);
    // Bodies are written as given: a stream among them has to spell out its dictionary, its
    // /Length and the stream keywords.
    for (const auto& [n, body] : p.objects) b.object(n, body);
    return open_pdf(b.build());
}

// The document is moved in on both paths, so a test can look up objects that the edit added.
struct Outcome {
    std::string text;  // the content afterwards, or the refusal
    bool ok = false;
    Document doc;
};

// Takes the whole route of the edit: list the page's artwork, pick the entry marked as a Form,
// change the document, read the content back. The loop keeps the last Form listed, and index 0
// stands if there is none; the pages passed here draw a single Form.
Outcome ungroup_first_form(const Page& p) {
    Document doc = build(p);
    auto listed = page_images(doc, 0);
    std::size_t form = 0;
    if (listed)
        for (std::size_t k = 0; k < listed->size(); ++k)
            if ((*listed)[k].form) form = k;
    auto r = images::change_image(doc, 0, form, images::Ungroup{});
    if (!r) return {r.error().message(), false, std::move(doc)};
    std::string text = page_content(doc);
    return {std::move(text), true, std::move(doc)};
}

// The wanted strings depend on the writer's tight spacing, which puts nothing between a reference
// and the name after it, as in "5 0 R/DVUg1 5 0 R".
std::string serialized(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

// Does not follow a reference, so the searches in the result work because /Resources sits directly
// in the page dictionary. A page without the entry gives an empty string.
std::string resources_of(const Document& doc) {
    auto page = doc.get(3, 0);
    const Object* r = page && page->as_dict() ? page->as_dict()->get("Resources") : nullptr;
    if (!r) return "";
    return serialized(*r);
}

// Ends in a space so that more entries can be appended. This box is what shows up as "0 0 10 10 re
// W n" in the wanted content.
constexpr const char* kBox = "/BBox [0 0 10 10] ";

// Compares the full content, so the order of the wrapper is pinned down: "q", then "cm" if the
// Form has a matrix, then the clip, the Form's operators, "n" and "Q". The matrix comes before the
// clip because the box is given in the Form's space. The "n" matters since a path isn't part of
// the graphics state: one left open by the Form would otherwise survive the "Q".
TEST(UngroupOps, InlinesTheFormWithItsClipAndMatrix) {
    struct Case {
        const char* name;
        Page page;
        std::string want;
    };
    // Two unclosed "q" in the Form need three "Q" at the end, counting the wrapper's own. Text
    // ahead of the "Do" stays byte for byte, apart from a line break where "Q/Fm" would otherwise
    // become "Qq". Optional content encloses the wrapper and reuses the page's /MC0 when that
    // already names object 9, else it gets the fresh name /DVUgOC1. Translucency is no obstacle
    // without a group, as the Form's objects are then composited one by one in either case.
    const std::vector<Case> cases = {
        {"plain", {.form_dict = kBox}, "q\n0 0 10 10 re\nW\nn\n0 0 5 5 re\nf\nn\nQ\n"},
        {"matrix", {.form_dict = std::string(kBox) + "/Matrix [2 0 0 2 5 5]"},
         "q\n2 0 0 2 5 5 cm\n0 0 10 10 re\nW\nn\n0 0 5 5 re\nf\nn\nQ\n"},
        {"open states closed", {.form_dict = kBox, .form_content = "q q 0 0 5 5 re f"},
         "q\n0 0 10 10 re\nW\nn\nq\nq\n0 0 5 5 re\nf\nn\nQ\nQ\nQ\n"},
        {"after a stroked path", {.content = "0 0 m 5 5 l S /Fm Do", .form_dict = kBox},
         "0 0 m 5 5 l S q\n0 0 10 10 re\nW\nn\n0 0 5 5 re\nf\nn\nQ\n"},
        {"translucent without a group", {.content = "/H gs /Fm Do", .form_dict = kBox, .resources = "/ExtGState <</H <</ca 0.5>>>>"},
         "/H gs q\n0 0 10 10 re\nW\nn\n0 0 5 5 re\nf\nn\nQ\n"},
        {"name right after Q", {.content = "q Q/Fm Do", .form_dict = kBox}, "q Q\nq\n0 0 10 10 re\nW\nn\n0 0 5 5 re\nf\nn\nQ\n"},
        {"optional content shared",
         {.form_dict = std::string(kBox) + "/OC 9 0 R", .resources = "/Properties <</MC0 9 0 R>>",
          .objects = {{9, "<</Type /OCG /Name (a)>>"}}},
         "/OC /MC0 BDC\nq\n0 0 10 10 re\nW\nn\n0 0 5 5 re\nf\nn\nQ\nEMC\n"},
        {"optional content added",
         {.form_dict = std::string(kBox) + "/OC 9 0 R", .objects = {{9, "<</Type /OCG /Name (a)>>"}}},
         "/OC /DVUgOC1 BDC\nq\n0 0 10 10 re\nW\nn\n0 0 5 5 re\nf\nn\nQ\nEMC\n"},
    };
    for (const auto& c : cases) {
        auto got = ungroup_first_form(c.page);
        // Not an ASSERT: after a refusal `text` holds the message, so the comparison below is
        // still valid and shows it.
        EXPECT_TRUE(got.ok) << c.name << ": " << got.text;
        EXPECT_EQ(got.text, c.want) << c.name;
    }
}

// A name survives only if the page has the same entry under it. Otherwise the operand in the
// content and the merged dictionary have to change together.
TEST(UngroupOps, RenamesResourcesThatDiffer) {
    struct Case {
        const char* name;
        Page page;
        std::string content, resources;
    };
    // In the second case /F1 is free on the page and is renamed all the same. Numbers are chosen
    // per category: the page's own font /DVUg1 pushes the Form's font to /DVUg2, while the XObject
    // /X can still become /DVUg1.
    const std::vector<Case> cases = {
        {"shared font keeps its name",
         {.form_dict = std::string(kBox) + "/Resources <</Font <</F1 9 0 R>>>>",
          .form_content = "BT /F1 9 Tf (a) Tj ET", .resources = "/Font <</F1 9 0 R>>",
          .objects = {{9, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"}}},
         "q\n0 0 10 10 re\nW\nn\nBT\n/F1 9 Tf\n(a) Tj\nET\nn\nQ\n", "/Font <</F1 9 0 R>>"},
        {"a font the page lacks is copied",
         {.form_dict = std::string(kBox) + "/Resources <</Font <</F1 9 0 R>> /XObject <</X 5 0 R>>>>",
          .form_content = "BT /F1 9 Tf (a) Tj ET /X Do", .resources = "/Font <</DVUg1 8 0 R>>",
          .objects = {{8, "<</Type /Font /Subtype /Type1 /BaseFont /Courier>>"},
                      {9, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"}}},
         "q\n0 0 10 10 re\nW\nn\nBT\n/DVUg2 9 Tf\n(a) Tj\nET\n/DVUg1 Do\nn\nQ\n",
         "<</XObject <</Fm 6 0 R/Im 5 0 R/DVUg1 5 0 R>>/Font <</DVUg1 8 0 R/DVUg2 9 0 R>>>>"},
    };
    for (const auto& c : cases) {
        auto got = ungroup_first_form(c.page);
        ASSERT_TRUE(got.ok) << c.name << ": " << got.text;
        EXPECT_EQ(got.text, c.content) << c.name;
        EXPECT_NE(resources_of(got.doc).find(c.resources), std::string::npos) << c.name << ": " << resources_of(got.doc);
    }
}

// A pattern's matrix is relative to the space of the content stream that paints with it, not to
// the current "cm". Once inlined, the pattern would be placed by the page's space, so it needs a
// copy with the placement worked into its matrix. /P0 is painted twice and must yield one copy;
// /Unused must yield none, though both are merged as resources.
TEST(UngroupOps, PatternsPaintedUnderAMoveAreCopiedOnce) {
    Page p{.content = "2 0 0 2 10 10 cm /Fm Do",
           .form_dict = std::string(kBox) + "/Resources <</Pattern <</P0 9 0 R /Unused 9 0 R>>>>",
           .form_content = "/Pattern cs /P0 scn 0 0 5 5 re f 0.5 /P0 scn 0 0 1 1 re f",
           .objects = {{9, "<</PatternType 2 /Shading <</ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
                           "/Function <</FunctionType 2 /Domain [0 1] /N 1>>>> /Matrix [1 0 0 1 3 0]>>"}}};
    auto got = ungroup_first_form(p);
    ASSERT_TRUE(got.ok) << got.text;
    // The second "scn" carries a colour operand before the name, so the new name has to go in the
    // operand's own position with 0.5 left alone.
    EXPECT_EQ(got.text,
              "2 0 0 2 10 10 cm q\n0 0 10 10 re\nW\nn\n/Pattern cs\n/DVUgPat1 scn\n0 0 5 5 re\nf\n0.5 /DVUgPat1 scn\n0 0 "
              "1 1 re\nf\nn\nQ\n");
    const std::string res = resources_of(got.doc);
    EXPECT_NE(res.find("/Pattern <</DVUg1 9 0 R/DVUg2 9 0 R/DVUgPat1 "), std::string::npos) << res;
    // The copy's matrix is the pattern's followed by the placement.
    const auto pos = res.find("/DVUgPat1 ");
    // "/DVUgPat1 " is ten characters long, so the number read is that of the object the copy was
    // added as; stoul stops at the space after it.
    const auto num = std::stoul(res.substr(pos + 10));
    auto copy = got.doc.get(static_cast<std::uint32_t>(num), 0);
    ASSERT_TRUE(copy && copy->as_dict());
    // The pattern shifts by (3, 0) and the placement then scales by 2 and shifts by (10, 10): 2*3
    // + 10 = 16 and 2*0 + 10 = 10. Multiplied in the other order, the shift would come out as 13
    // and 10.
    EXPECT_EQ(serialized(*copy->as_dict()->get("Matrix")), "[2 0 0 2 16 10]");
    // An identity placement copies nothing.
    p.content = "/Fm Do";
    // With no "cm" on the page and no /Matrix in the Form both spaces coincide, so the original
    // pattern can be used as it is.
    auto plain = ungroup_first_form(p);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(resources_of(plain.doc).find("DVUgPat"), std::string::npos);
}

// Calls ungroup_ops without the listing step, so the refusal comes from the ungrouping itself. A
// case must break one rule only, or an earlier check would answer with another message.
TEST(UngroupOps, RefusesWhatCouldLookDifferent) {
    struct Case {
        const char* name;
        Page page;
        std::string want;
    };
    // Counts from 0 through 4096, which makes 4097 entries, one more than kMaxCategoryEntries.
    // They share object 9, since the number of names is what is tested.
    std::string many = "<<";
    for (int k = 0; k <= 4096; ++k) many += fmt::format("/F{} 9 0 R ", k);
    many += ">>";
    // Left open on purpose: a case closes the group dictionary with ">>", after adding /K or /CS
    // if it needs them.
    const std::string group = std::string(kBox) + "/Group <</S /Transparency";
    // Group cases turn on compositing: a group is blended as one, so taking it apart under /ca 0.5
    // would show overlaps that were hidden. The two /Default cases mirror each other, as device
    // colours must be remapped alike before and after. The nested Form has no /Resources and finds
    // /G in the outer Form's, where a rename would break it.
    const std::vector<Case> cases = {
        {"inside a text object", {.content = "BT /Fm Do ET", .form_dict = kBox},
         "it is drawn inside an unfinished path or text object"},
        {"inside a path", {.content = "0 0 m /Fm Do", .form_dict = kBox}, "it is drawn inside an unfinished path or text object"},
        {"two operands", {.content = "/Fm /Fm Do", .form_dict = kBox}, "it is drawn with an operand too many"},
        {"no box", {.form_dict = ""}, "its bounding box is missing or unreadable"},
        {"NaN-free matrix of five", {.form_dict = std::string(kBox) + "/Matrix [1 0 0 1 0]"}, "its matrix is unreadable"},
        {"resources not a dictionary", {.form_dict = std::string(kBox) + "/Resources 5"}, "its resources can't be read"},
        {"tagged", {.form_dict = std::string(kBox) + "/StructParents 3"},
         "it is tagged content (Tags panel); edit its text in a copy without tags"},
        {"group not a dictionary", {.form_dict = std::string(kBox) + "/Group 4"}, "its group dictionary can't be read"},
        {"knockout group", {.form_dict = group + " /K true>>"}, "it is a knockout transparency group"},
        {"translucent group", {.content = "/H gs /Fm Do", .form_dict = group + ">>", .resources = "/ExtGState <</H <</ca 0.5>>>>"},
         "it is a transparency group drawn translucent, blended or under a soft mask"},
        {"group in CMYK", {.form_dict = group + " /CS /DeviceCMYK>>"},
         "it is a transparency group that blends in a colour space of its own"},
        {"group blends inside",
         {.form_dict = group + ">> /Resources <</ExtGState <</M <</BM /Multiply>>>>>>", .form_content = "/M gs 0 0 5 5 re f"},
         "it is a transparency group with blend modes inside, or content inside that can't be checked"},
        {"group draws itself", {.form_dict = group + ">> /Resources <</XObject <</Me 6 0 R>>>>", .form_content = "/Me Do"},
         "it is a transparency group with blend modes inside, or content inside that can't be checked"},
        {"its own DefaultRGB",
         {.form_dict = std::string(kBox) + "/Resources <</ColorSpace <</DefaultRGB /DeviceGray>>>>"},
         "it remaps its device colours with a /DefaultRGB the page doesn't share"},
        {"the page's DefaultGray",
         {.form_dict = std::string(kBox) + "/Resources <<>>", .resources = "/ColorSpace <</DefaultGray /DeviceRGB>>"},
         "the page's /DefaultGray would remap its device colours, which it draws as they are"},
        {"too many fonts", {.form_dict = std::string(kBox) + "/Resources <</Font " + many + ">>", .objects = {{9, "<<>>"}}},
         "too many resources"},
        {"nested form on its resources",
         {.form_dict = std::string(kBox) + "/Resources <</XObject <</N 9 0 R>> /ExtGState <</G <<>>>>>>",
          .form_content = "/N Do", .objects = {{9, "<</Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 5>>\nstream\n/G gs\nendstream"}}},
         "it draws a nested form, Type 3 font or pattern that uses its resources"},
        {"extra Q", {.form_dict = kBox, .form_content = "Q"}, "its content restores more graphics states than it saves"},
        {"BT in BT", {.form_dict = kBox, .form_content = "BT BT ET ET"}, "its content begins a text object inside another"},
        {"lone ET", {.form_dict = kBox, .form_content = "ET"}, "its content ends a text object it didn't begin"},
        {"lone EMC", {.form_dict = kBox, .form_content = "EMC"}, "its content ends marked content it didn't begin"},
        {"unreadable scn", {.form_dict = kBox, .form_content = "(x) scn"},
         "its content selects a resource with operands that can't be read"},
        {"open text", {.form_dict = kBox, .form_content = "BT"}, "its content leaves marked content or a text object open"},
    };
    for (const auto& c : cases) {
        Document doc = build(c.page);
        const auto& page = *doc.get(3, 0)->as_dict();
        const Dict resources = *dict_at(doc, page.get("Resources"));
        const std::string_view s = c.page.content;
        const auto ops =
            dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).ops;
        DecodeBudget budget(kUngroupBudget, 0);
        // The "Do" is the last operator except in "BT /Fm Do ET", where three operators and the
        // trailing "ET" give index 3 - 1 - 1 = 1.
        auto got = ungroup_ops(doc, resources, ops, ops.size() - 1 - (c.page.content.ends_with("ET") ? 1 : 0),
                               page_blend_space(doc, page), Matrix{}, budget);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().error.message(), "this artwork can't be ungrouped: " + c.want) << c.name;
    }
    // Entry 1 is the image, drawn after the Form at entry 0. It is turned away with a message of
    // its own, without the usual opening words.
    Document plain = build({.content = "/Fm Do /Im Do", .form_dict = kBox});
    auto image = images::change_image(plain, 0, 1, images::Ungroup{});
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message(), "only grouped Form artwork can be ungrouped");
}

// `in_form` tells the caller whether trying another placement of the same Form is pointless. A
// name missing from the page says nothing about any Form, so there it stays false.
TEST(UngroupOps, RefusalFlagsAndTextFound) {
    Document doc = build({});
    const Dict resources = *dict_at(doc, doc.get(3, 0)->as_dict()->get("Resources"));
    auto ops_of = [](std::string_view s) {
        return dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).ops;
    };
    DecodeBudget budget(kUngroupBudget, 0);
    auto missing = ungroup_ops(doc, resources, ops_of("/Nope Do"), 0, std::nullopt, Matrix{}, budget);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error.message(), "this artwork can't be ungrouped: it is missing");
    EXPECT_FALSE(missing.error().in_form);
    auto image = ungroup_ops(doc, resources, ops_of("/Im Do"), 0, std::nullopt, Matrix{}, budget);
    EXPECT_EQ(image.error().error.message(), "this artwork can't be ungrouped: it is not a Form XObject");

    // Text shown inside a tiling pattern does not count as drawn text, so the answer is No
    // although the pattern's stream has a "Tj". The placement is the identity, so the pattern
    // needs no copy.
    Document texty = build({.form_dict = std::string(kBox) + "/Resources <</Pattern <</T 9 0 R>> /XObject <</N 8 0 R>>>>",
                            .form_content = "/Pattern cs /T scn 0 0 1 1 re f",
                            .objects = {{9, "<</PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 "
                                            "/YStep 1 /Resources <<>> /Length 6>>\nstream\n(a) Tj\nendstream"}}});
    const Dict r2 = *dict_at(texty, texty.get(3, 0)->as_dict()->get("Resources"));
    auto in_pattern = ungroup_ops(texty, r2, ops_of("/Fm Do"), 0, std::nullopt, Matrix{}, budget);
    ASSERT_TRUE(in_pattern) << in_pattern.error().error.message();
    EXPECT_EQ(in_pattern->draws_text, DrawsText::No);

    // The stray "Q" lies in the Form's own content and would fail wherever the Form is drawn,
    // hence the flag.
    Document swapped = build({.form_dict = "/BBox [100 200 0 0]", .form_content = "Q"});
    const Dict r3 = *dict_at(swapped, swapped.get(3, 0)->as_dict()->get("Resources"));
    auto flagged = ungroup_ops(swapped, r3, ops_of("/Fm Do"), 0, std::nullopt, Matrix{}, budget);
    ASSERT_FALSE(flagged);
    EXPECT_TRUE(flagged.error().in_form);
    // `r3` is a copy taken from the previous document. It still fits, because build() gives the
    // Form number 6 in both.
    swapped = build({.form_dict = "/BBox [100 200 0 0]"});
    auto box = ungroup_ops(swapped, r3, ops_of("/Fm Do"), 0, std::nullopt, Matrix{}, budget);
    ASSERT_TRUE(box);
    // Operator 0 is "q" and, with no matrix to write, operator 1 is the clip's "re". The corners
    // (100, 200) and (0, 0) are put in order first, giving x 0, width 100 and height 200 rather
    // than negative sizes.
    EXPECT_EQ(box->ops[1].operands[2].as_f64(), 100);
    EXPECT_EQ(box->ops[1].operands[3].as_f64(), 200);
    EXPECT_EQ(box->ops[1].operands[0].as_f64(), 0);
}

// A transparency group drawing a chain of `levels` nested Forms, the last
// showing text.
Page nested_chain(int levels) {
    // The group is what makes depth matter: its content has to be searched for blend modes to the
    // end. Objects are numbered from 10, and Form 10 + k names 11 + k as its /N, so 8 levels use
    // 10 to 17. Nested Forms have their own /Resources, which keeps the refusal for borrowed
    // resources out of the way. `levels` must be at least 1, or /N names an object that isn't
    // added.
    Page p{.form_dict = std::string(kBox) + "/Group <</S /Transparency>> /Resources <</XObject <</N 10 0 R>>>>",
           .form_content = "/N Do"};
    for (int k = 0; k < levels; ++k) {
        const bool last = k + 1 == levels;
        const std::string body = last ? "BT (a) Tj ET" : "/N Do";
        const std::string res = last ? "<<>>" : fmt::format("<</XObject <</N {} 0 R>>>>", 11 + k);
        p.objects.emplace_back(10 + k, fmt::format("<</Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources {} "
                                                   "/Length {}>>\nstream\n{}\nendstream",
                                                   res, body.size(), body));
    }
    return p;
}

TEST(UngroupChecks, NestedContentIsWalkedEightLevelsDeep) {
    struct Case {
        int levels;
        bool refused;
    };
    // Level 8 is the deepest one still read. The text sits in the last Form alone, so Yes proves
    // that the walk got there; at 9 the group can't be checked fully and is refused.
    for (const Case c : {Case{8, false}, Case{9, true}}) {
        Document doc = build(nested_chain(c.levels));
        const Dict resources = *dict_at(doc, doc.get(3, 0)->as_dict()->get("Resources"));
        const std::string_view s = "/Fm Do";
        const auto ops = dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).ops;
        DecodeBudget budget(kUngroupBudget, 0);
        auto got = ungroup_ops(doc, resources, ops, 0, std::nullopt, Matrix{}, budget);
        EXPECT_EQ(!got, c.refused) << c.levels;
        if (got) {
            EXPECT_EQ(got->draws_text, DrawsText::Yes) << c.levels;
        }
    }
}

// Cases lie just past a limit, and the end of the test lies exactly on one, so an off-by-one in
// either direction shows.
TEST(UngroupOps, LimitsAreTestedBeforeTheWork) {
    std::string patterns = "<<", painting, deep;
    // The "<=" yields 257 patterns, one above kMaxPatternCopies, and the "q" loop below likewise
    // yields 4097.
    for (std::size_t k = 0; k <= kMaxPatternCopies; ++k) {
        patterns += fmt::format("/P{} <</PatternType 2 /Shading 9 0 R>> ", k);
        painting += fmt::format("/P{} scn ", k);
    }
    for (std::size_t k = 0; k <= kMaxFormStates; ++k) deep += "q ";
    // Tiling patterns of 60 and 41 bytes of data, painted in turn.
    const auto tiling = [](std::size_t bytes) {
        // A run of "%" is a comment in a content stream: it draws nothing but still counts towards
        // the data size, so the length can be chosen freely.
        return fmt::format("<</PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                           "/Resources <<>> /Length {}>>\nstream\n{}\nendstream",
                           bytes, std::string(bytes, '%'));
    };
    const Page two_tilings{.form_dict = std::string(kBox) + "/Resources <</Pattern <</T1 10 0 R /T2 11 0 R>>>>",
                           .form_content = "/Pattern cs /T1 scn 0 0 1 1 re f /T2 scn 0 0 1 1 re f",
                           .objects = {{10, tiling(60)}, {11, tiling(41)}}};
    struct Case {
        const char* name;
        Page page;
        Matrix m;
        std::string want;
        // Kept last so that cases about other limits can leave it out.
        std::uint64_t pattern_bytes = kMaxPatternBytes;
    };
    // Any placement but the identity would do: patterns are copied only when they have to move,
    // and without copies the copy limits are never reached.
    const Matrix moved{1, 0, 0, 1, 5, 5};
    // The tilings hold 60 and 41 bytes, 101 together. A limit of 59 already rejects the first by
    // itself, with the same message as an unreadable matrix, because moved_pattern returns nothing
    // for both. A limit of 100 admits either one but not their sum.
    const std::vector<Case> cases = {
        {"one pattern copy longer than the limit", two_tilings, moved,
         "it paints with a pattern whose position can't be kept", 59},
        {"pattern copies longer than the limit together", two_tilings, moved,
         "its pattern copies would be too large", 100},
        {"one pattern copy too many",
         {.form_dict = std::string(kBox) + "/Resources <</Pattern " + patterns + ">>>>",
          .form_content = "/Pattern cs " + painting, .objects = {{9, "<<>>"}}},
         moved,
         "it paints with too many patterns"},
        {"a pattern whose matrix can't be read",
         {.form_dict = std::string(kBox) + "/Resources <</Pattern <</P <</PatternType 2 /Matrix [1 0]>>>>>>",
          .form_content = "/P scn"},
         moved,
         "it paints with a pattern whose position can't be kept"},
        {"one graphics state too deep", {.form_dict = kBox, .form_content = deep}, Matrix{},
         "its graphics states are nested too deeply"},
    };
    for (const auto& c : cases) {
        Document doc = build(c.page);
        const Dict resources = *dict_at(doc, doc.get(3, 0)->as_dict()->get("Resources"));
        const std::string_view s = "/Fm Do";
        const auto ops = dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).ops;
        DecodeBudget budget(kUngroupBudget, 0);
        auto got = ungroup_ops(doc, resources, ops, 0, std::nullopt, c.m, budget, c.pattern_bytes);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().error.message(), "this artwork can't be ungrouped: " + c.want) << c.name;
    }
    // Copies that use the limit up exactly are made, their data shared.
    Document doc = build(two_tilings);
    const Dict resources = *dict_at(doc, doc.get(3, 0)->as_dict()->get("Resources"));
    const std::string_view s = "/Fm Do";
    const auto ops = dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).ops;
    DecodeBudget budget(kUngroupBudget, 0);
    // 60 + 41 = 101 meets the limit exactly, which is allowed.
    auto got = ungroup_ops(doc, resources, ops, 0, std::nullopt, moved, budget, 101);
    ASSERT_TRUE(got) << got.error().error.message();
    ASSERT_EQ(got->new_patterns.size(), 2u);
    const auto original = doc.get(10, 0);
    const Stream* copy = got->new_patterns[0].second.as_stream();
    ASSERT_TRUE(copy && original && original->as_stream());
    // Compares addresses, not bytes: a duplicate of the data would have equal bytes, yet would
    // cost the memory that sharing saves.
    EXPECT_EQ(copy->data.view().data(), original->as_stream()->data.view().data());
}

// The answer has three forms: an error for operands that can't be read, an empty optional when no
// resource is named, or a category with the operand's index. The index is needed for renaming:
// "0.5 /P0 scn" has its name at 1, behind a colour value. "/OC <<>> BDC" names nothing, as its
// properties are inline.
TEST(UngroupChecks, ResourceOperandTable) {
    struct Case {
        const char* op;
        const char* category;  // nullptr: no resource; "!": unreadable
        std::size_t index;
    };
    const std::vector<Case> cases = {
        {"/CS0 cs", "ColorSpace", 0}, {"cs", "!", 0},           {"0.5 /P0 scn", "Pattern", 1},
        {"0.5 scn", nullptr, 0},      {"(x) scn", "!", 0},      {"/X Do", "XObject", 0},
        {"5 Do", "!", 0},             {"/G gs", "ExtGState", 0}, {"/S sh", "Shading", 0},
        {"/F1 12 Tf", "Font", 0},     {"12 Tf", "!", 0},        {"/F1 /x Tf", "!", 0},
        {"/OC /P1 BDC", "Properties", 1}, {"/OC <<>> BDC", nullptr, 0}, {"/OC 5 BDC", "!", 0},
        {"/Tag MP", nullptr, 0},      {"1 0 0 1 0 0 cm", nullptr, 0},
    };
    for (const auto& c : cases) {
        const std::string_view s = c.op;
        auto ops = dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).ops;
        ASSERT_EQ(ops.size(), 1u) << c.op;
        auto got = resource_operand(ops[0]);
        // The null test has to come first, because building a string_view from a null pointer is
        // undefined.
        if (c.category && std::string_view(c.category) == "!") {
            EXPECT_FALSE(got.has_value()) << c.op;
        } else if (!c.category) {
            ASSERT_TRUE(got.has_value()) << c.op;
            EXPECT_FALSE(got->has_value()) << c.op;
        } else {
            ASSERT_TRUE(got && *got) << c.op;
            EXPECT_EQ((*got)->category, c.category) << c.op;
            EXPECT_EQ((*got)->index, c.index) << c.op;
        }
    }
}

// Settings from successive "gs" add up, and a later one replaces the same key: /One undoes /Half,
// but /Mul leaves its alpha in force. "q" and "Q" bring the earlier state back, whereas a "Q" with
// nothing saved leaves it as it was. /SMask /None removes a mask set before.
TEST(UngroupChecks, StateAtTheDoAndBlending) {
    Document doc = build({.resources = "/ExtGState <</Half <</ca 0.5>> /One <</ca 1>> /Mul <</BM /Multiply>> "
                                       "/Soft <</SMask <</S /Luminosity>>>> /NoMask <</SMask /None>>>>"});
    const Dict resources = *dict_at(doc, doc.get(3, 0)->as_dict()->get("Resources"));
    struct Case {
        const char* content;
        bool translucent;
    };
    const std::vector<Case> cases = {
        {"/Half gs /One gs", false}, {"/Half gs /Mul gs", true}, {"q /Mul gs Q", false},
        {"/Half gs Q", true},        {"/Soft gs /NoMask gs", false}, {"/Soft gs", true},
    };
    for (const auto& c : cases) {
        const std::string s = std::string(c.content) + " /Fm Do";
        auto ops = dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).ops;
        EXPECT_EQ(state_at(doc, resources, ops, ops.size() - 1).translucent(), c.translucent) << c.content;
    }
    // The trailing "x" in the values serves as an operator, so that the parser delivers the value
    // before it as an operand.
    auto bm = [&](const char* value) {
        Dict d;
        auto o = dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(value), std::strlen(value)));
        d.set("BM", o.ops.empty() || o.ops[0].operands.empty() ? Object() : o.ops[0].operands[0]);
        return blends(doc, d);
    };
    // The first name in an array decides. An empty array or a number can't be read as a mode and
    // counts as blending, the cautious answer, while /Compatible is the same as /Normal.
    EXPECT_TRUE(bm("[/Multiply /Normal] x"));
    EXPECT_FALSE(bm("[/Normal /Multiply] x"));
    EXPECT_TRUE(bm("[] x"));
    EXPECT_TRUE(bm("5 x"));
    EXPECT_FALSE(bm("/Compatible x"));
    // Without a blend space given for the page, a group in DeviceRGB passes as matching and one in
    // DeviceCMYK does not.
    EXPECT_TRUE(same_blend_space(doc, Object::name("DeviceRGB"), std::nullopt));
    EXPECT_FALSE(same_blend_space(doc, Object::name("DeviceCMYK"), std::nullopt));
}

}  // namespace
}  // namespace dovel_edit::ungroup
