/*
 * Checks the content walk on small documents built in memory. Most tests go through scan_of, which
 * builds a one-page PDF, opens it and runs scan_page over its pages. The budget test drives Walk
 * directly, since scan_page makes its own budget and leaves no way to choose a small one. The
 * expected numbers are counts of painting operators, not of shapes or characters.
 */
#include "a11y/untagged.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "a11y/structure.h"
#include "a11y/test_docs.h"
#include "model/document_source.h"

namespace {

using namespace dovel_a11y::untagged;
using dovel_a11y::test_docs::open_text;
using dovel_testing::PdfBuilder;

// A one-page document drawing `content` with the resources given (entries
// of the page's /Resources) and further objects from 10 on.
Scan scan_of(const std::string& content, const std::string& resources = "",
             const std::map<std::uint32_t, std::string>& objects = {},
             const std::map<std::uint32_t, std::pair<std::string, std::string>>& streams = {}) {
    PdfBuilder pdf = PdfBuilder::minimal(content);
    // Gives object 3, the page, anew after minimal, so that it carries the resources under test
    // while /Contents still names object 4.
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << " + resources +
                      " >> >>");
    for (const auto& [num, body] : objects) pdf.object(num, body);
    for (const auto& [num, s] : streams) pdf.stream(num, s.first, s.second);
    const auto doc = open_text(pdf.build());
    Scan scan;
    const auto pages = dovel_model::pages(doc);
    // The pages share one Scan and are told apart by the index passed here; the single page of
    // these documents is index 0.
    for (std::size_t i = 0; i < pages.size(); ++i) scan_page(doc, pages[i].dict, i, scan);
    return scan;
}

// A page without an entry reads as 0, so this helper cannot tell a missing entry from a stored
// zero.
std::uint64_t untagged_on_first(const Scan& s) {
    const auto it = s.untagged.find(0);
    return it == s.untagged.end() ? 0 : it->second;
}

TEST(UntaggedWalk, CountsPaintingOutsideTaggedContent) {
    struct Case {
        const char* name;
        std::string content;
        std::uint64_t want;
    };
    // In "paths" ten operators paint and m and l do not, which gives 10. In "lang inside mcid" the
    // inner BDC has no /MCID but takes over the outer state, so the text is tagged. "stray EMC"
    // pops an empty stack, and "unclosed" leaves the artifact open to the end of the content.
    const Case cases[] = {
        {"paths", "0 0 m 1 1 l S f F f* B B* b b* s /Sh sh", 10},
        {"artifact", "/Artifact BMC 0 0 m 1 1 l S f EMC", 0},
        {"mcid", "/P << /MCID 0 >> BDC BT (a) Tj ET EMC", 0},
        {"lang only", "/Span << /Lang (en) >> BDC BT (a) Tj ET EMC", 1},
        {"lang inside mcid", "/P << /MCID 1 >> BDC /Span << /Lang (en) >> BDC BT (a) Tj ET EMC EMC", 0},
        {"artifact BDC", "/Artifact << /Type /Pagination >> BDC f EMC", 0},
        {"plain BMC", "/Span BMC f EMC", 1},
        {"text operators", "BT (a) Tj [(b)] TJ (c) ' 1 2 (d) \" ET", 4},
        {"after EMC", "/P << /MCID 0 >> BDC f EMC f", 1},
        {"stray EMC", "EMC f EMC", 1},
        {"unclosed", "/Artifact BMC f", 0},
        {"one operand BDC", "/P BDC f EMC", 1},
        {"inline image", "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI", 1},
        {"non painting", "q 1 0 0 1 0 0 cm 0 0 m 1 1 l n Q BT ET", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(untagged_on_first(scan_of(c.content)), c.want) << c.name;
    // Asks for the key itself: a fully tagged page must have no entry at all, which
    // untagged_on_first would not show.
    EXPECT_FALSE(scan_of("/Artifact BMC f EMC").untagged.contains(0));
}

TEST(UntaggedWalk, PropertyListNames) {
    const std::string props = "/Properties << /MC0 << /MCID 0 >> /MC1 10 0 R /MC2 11 0 R /MC3 (x) >>";
    const std::map<std::uint32_t, std::string> objects = {{10, "<< /MCID 4 >>"}, {11, "<< /Lang (en) >>"}};
    struct Case {
        const char* name;
        std::string content;
        std::uint64_t want;
    };
    // A BDC that names its property list is tagged when the name leads to a dictionary with /MCID,
    // directly (MC0) or through a reference (MC1). A dictionary without the key, a string and an
    // unknown name all leave the fill untagged.
    const Case cases[] = {
        {"direct entry", "/P /MC0 BDC f EMC", 0},
        {"referenced entry", "/P /MC1 BDC f EMC", 0},
        {"entry without MCID", "/P /MC2 BDC f EMC", 1},
        {"entry of another type", "/P /MC3 BDC f EMC", 1},
        {"missing name", "/P /MC9 BDC f EMC", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(untagged_on_first(scan_of(c.content, props, objects)), c.want) << c.name;
}

TEST(UntaggedWalk, TextImagesAndFonts) {
    const std::string res = "/Font << /F1 10 0 R /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> /F3 11 0 R >>"
                            " /XObject << /Im 12 0 R /Direct << /Subtype /Image >> /Bad 13 0 R >>";
    const std::map<std::uint32_t, std::string> objects = {
        {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"},
        {13, "<< /Subtype /Image >>"}};
    const std::map<std::uint32_t, std::pair<std::string, std::string>> streams = {
        {12, {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x"}}};
    // Text inside an artifact still sets has_text and records its font, though nothing is
    // untagged. /F1 is selected twice and stored once; /F2 is a direct dictionary, has no
    // reference to store and is left out.
    const auto artifact_text = scan_of("/Artifact BMC BT /F1 9 Tf (a) Tj /F1 9 Tf /F2 9 Tf ET EMC", res, objects, streams);
    EXPECT_TRUE(artifact_text.has_text);
    EXPECT_FALSE(artifact_text.has_images);
    ASSERT_TRUE(artifact_text.fonts.contains(0));
    EXPECT_EQ(artifact_text.fonts.at(0), (std::set<ObjRef>{{10, 0}}));
    EXPECT_TRUE(artifact_text.untagged.empty());

    // None of these reaches an image stream: /Direct is not a reference, /Bad refers to a plain
    // dictionary and /Missing has no entry.
    const auto direct = scan_of("/Direct Do /Bad Do /Missing Do", res, objects, streams);
    EXPECT_FALSE(direct.has_images);
    EXPECT_TRUE(direct.untagged.empty());

    // Selecting a font is enough to record it. No text operator follows, so has_text stays false
    // and the single untagged item is the image.
    const auto image = scan_of("/Im Do BT /F3 1 Tf /F1 1 Tf ET", res, objects, streams);
    EXPECT_TRUE(image.has_images);
    EXPECT_FALSE(image.has_text);
    EXPECT_EQ(untagged_on_first(image), 1u);
    EXPECT_EQ(image.fonts.at(0), (std::set<ObjRef>{{10, 0}, {11, 0}}));
}

TEST(UntaggedWalk, FormsInheritTheMarkedState) {
    const std::string res = "/XObject << /Fm 10 0 R >>";
    const std::map<std::uint32_t, std::pair<std::string, std::string>> forms = {
        {10, {"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m 1 1 l S f"}}};
    // The form paints twice, with S and f. Drawn inside tagged content it adds 0, drawn once
    // outside it adds 2, and drawn twice in a row it adds 4, because a closed form may be entered
    // again.
    EXPECT_EQ(untagged_on_first(scan_of("/P << /MCID 0 >> BDC /Fm Do EMC", res, {}, forms)), 0u);
    EXPECT_EQ(untagged_on_first(scan_of("/Fm Do", res, {}, forms)), 2u);
    EXPECT_EQ(untagged_on_first(scan_of("/Fm Do /Fm Do", res, {}, forms)), 4u);
    // A form drawing itself is walked once.
    const std::map<std::uint32_t, std::pair<std::string, std::string>> self = {
        {10, {"/Type /XObject /Subtype /Form /Resources << /XObject << /Fm 10 0 R >> >>", "f /Fm Do"}}};
    const auto s = scan_of("/Fm Do", res, {}, self);
    EXPECT_EQ(untagged_on_first(s), 1u);
    EXPECT_TRUE(s.unread.empty());
    // A form without resources of its own draws with the caller's.
    const std::map<std::uint32_t, std::pair<std::string, std::string>> outer = {
        {10, {"/Type /XObject /Subtype /Form", "/P /MC0 BDC f EMC"}}};
    // /MC0 is defined in the page's resources alone, so a result of 0 shows that the form looked
    // it up there.
    EXPECT_EQ(untagged_on_first(scan_of("/Fm Do", res + " /Properties << /MC0 << /MCID 0 >> >>", {}, outer)), 0u);
}

TEST(UntaggedWalk, FormNestingLimit) {
    // Forms 10 .. 10+n-1, each drawing one fill and the next.
    const auto nested = [](int n) {
        std::map<std::uint32_t, std::pair<std::string, std::string>> forms;
        for (int i = 0; i < n; ++i) {
            const std::string next = std::to_string(11 + i);
            forms[10 + i] = {"/Subtype /Form /Resources << /XObject << /Fm " + next + " 0 R >> >>", "f /Fm Do"};
        }
        // The last form names an object that does not exist; its Do finds nothing and adds
        // nothing.
        return scan_of("/Fm Do", "/XObject << /Fm 10 0 R >>", {}, forms);
    };
    // The page's Do at depth 0 walks form 10 at depth 1, and so on to form 21 at depth 12. A Do
    // met at depth 12 is not followed, so a thirteenth form adds no fill, and the page does not
    // become unread for it.
    EXPECT_EQ(untagged_on_first(nested(12)), 12u);
    const auto thirteen = nested(13);
    EXPECT_EQ(untagged_on_first(thirteen), 12u);
    EXPECT_TRUE(thirteen.unread.empty());
}

TEST(UntaggedWalk, BudgetRunsOut) {
    const auto doc = open_text([] {
        PdfBuilder pdf = PdfBuilder::minimal("/Fm Do /Fm Do");
        pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Fm 10 0 R >> >> >>");
        pdf.stream(10, "/Subtype /Form", "0 0 m 1 1 l S");
        return pdf.build();
    }());
    const auto pages = dovel_model::pages(doc);
    // Stops the test here if the page is missing, as pages[0] is used below.
    ASSERT_EQ(pages.size(), 1u);
    // The page content is read under a budget of its own, so the small budgets below are spent on
    // forms alone.
    DecodeBudget page_budget = DecodeBudget::page();
    const auto bytes = dovel_a11y::structure::page_content_within(doc, pages[0].dict, page_budget);
    const Dict resources = Walk::sub(doc, pages[0].dict, "Resources");
    {
        // No items left: the form is skipped and the page is unread.
        Scan scan;
        DecodeBudget budget(1 << 20, 0);
        Walk walk(doc, scan, budget, 0);
        walk.content(bytes, resources, false, 0);
        EXPECT_TRUE(scan.untagged.empty());
        EXPECT_EQ(scan.unread, std::set<std::size_t>{0});
    }
    {
        // One item: the first Do is walked, the second marks the page.
        Scan scan;
        DecodeBudget budget(1 << 20, 1);
        // Index 3 does not match the page's position on purpose of the check: results must be
        // filed under the index the walk was given.
        Walk walk(doc, scan, budget, 3);
        walk.content(bytes, resources, false, 0);
        EXPECT_EQ(scan.untagged.at(3), 1u);
        EXPECT_EQ(scan.unread, std::set<std::size_t>{3});
    }
    {
        // Too few bytes: the decoding fails and spends the budget.
        Scan scan;
        // The form holds 13 bytes against a limit of 4. Nine items are still left after the
        // failure, so it is the spent byte count that marks the page.
        DecodeBudget budget(4, 10);
        Walk walk(doc, scan, budget, 0);
        walk.content(bytes, resources, false, 0);
        EXPECT_TRUE(scan.untagged.empty());
        EXPECT_EQ(scan.unread, std::set<std::size_t>{0});
    }
}

TEST(UntaggedWalk, SubReadsResourceCategories) {
    const auto doc = open_text(PdfBuilder::minimal().object(10, "<< /A 1 >>").stream(11, "/B 2", "x").build());
    Dict d;
    d.set("Ref", dovel_cos::object::Object::reference(10, 0));
    d.set("Stm", dovel_cos::object::Object::reference(11, 0));
    d.set("Num", dovel_cos::object::Object(3));
    // A reference to a dictionary and one to a stream both give a dictionary, the stream's own in
    // the second case. A number and a missing key give an empty one.
    EXPECT_TRUE(Walk::sub(doc, d, "Ref").contains("A"));
    EXPECT_TRUE(Walk::sub(doc, d, "Stm").contains("B"));
    EXPECT_TRUE(Walk::sub(doc, d, "Num").empty());
    EXPECT_TRUE(Walk::sub(doc, d, "None").empty());
}

}  // namespace
