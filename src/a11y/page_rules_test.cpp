/*
 * Runs the page rules and their shared readers on small PDFs written as text and built in memory.
 * doc_with makes the page tree plus numbered objects, run_rule lists the pages and calls page_rule
 * on a selection, and messages reduces findings to their text. The tagged content and character
 * encoding tests fill an untagged::Scan by hand, so they need no page content; the tests of the
 * other rules get their input from annotations and page entries. In the case tables an empty
 * optional or a false flag marks input that must give no finding or no value.
 */
#include "a11y/page_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "a11y/test_docs.h"
#include "a11y/untagged.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_a11y {
namespace page_rules_test {

using test_docs::open_text;
using dovel_testing::PdfBuilder;

// A document with pages 3, 20, 21 ... (each given its extra page entries)
// and further objects.
Document doc_with(const std::vector<std::string>& page_extras, const std::map<std::uint32_t, std::string>& objects = {}) {
    // Objects 1 and 2 are the catalog and the page tree, so the objects a test passes in must use
    // numbers that neither these nor its pages take.
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < page_extras.size(); ++i) {
        // Page index 0 becomes object 3, index 1 object 20 and index 2 object 21. This keeps 10 to
        // 19 free for annotations and fonts however many pages a test has.
        const std::uint32_t num = i == 0 ? 3 : static_cast<std::uint32_t>(19 + i);
        kids += std::to_string(num) + " 0 R ";
        pdf.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + page_extras[i] + " >>");
    }
    // Written after the loop because /Kids and /Count are complete only then; two pages give the
    // kids "3 0 R 20 0 R ".
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_extras.size()) + " >>");
    for (const auto& [num, body] : objects) pdf.object(num, body);
    return open_text(pdf.build());
}

// Keeps the order of the findings, so a comparison of messages also checks the order in which a
// rule reports.
std::vector<std::string> messages(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.message);
    return out;
}

std::vector<Finding> run_rule(const Document& doc, Rule rule, bool tagged, std::vector<std::size_t> selected = {},
                              const untagged::Scan& scan = {}) {
    // The selection holds zero-based page indexes. An empty one stands for all pages, so this
    // helper cannot run a rule over no pages at all.
    const auto pages = dovel_model::pages(doc);
    if (selected.empty())
        for (std::size_t i = 0; i < pages.size(); ++i) selected.push_back(i);
    return page_rule(doc, rule, pages, selected, scan, tagged);
}

TEST(PageRules, TaggedContentFromTheScan) {
    const auto doc = doc_with({""});
    untagged::Scan scan;
    EXPECT_TRUE(run_rule(doc, Rule::TaggedContent, false, {}, scan).empty());
    // Each entry pairs a zero-based page index with a number of untagged items, so {4, 3} becomes
    // "Page 5: 3 untagged content items". The document has just one page, which shows that these
    // findings follow the scan and not the page list.
    scan.untagged = {{1, 1}, {4, 3}};
    // In an untagged document a single finding without a page replaces the list per page. The
    // empty scan above gives nothing even though that document is untagged too.
    const auto untagged_doc = run_rule(doc, Rule::TaggedContent, false, {}, scan);
    ASSERT_EQ(untagged_doc.size(), 1u);
    EXPECT_EQ(untagged_doc[0].message, "The document isn't tagged, so none of its content is");
    EXPECT_FALSE(untagged_doc[0].page);
    const auto tagged_doc = run_rule(doc, Rule::TaggedContent, true, {}, scan);
    EXPECT_EQ(messages(tagged_doc),
              (std::vector<std::string>{"Page 2: 1 untagged content item", "Page 5: 3 untagged content items"}));
    EXPECT_EQ(tagged_doc[1].page, 4u);
    // The template keeps its placeholders beside the finished message, so the sentence can be
    // translated later. A count of 1 gets singular wording, as the first message shows.
    EXPECT_EQ(tagged_doc[1].template_, "Page {p}: {n} untagged content items");
}

// One annotation judged by one rule. `tagged` is what the rule is told about the document, and a
// message of nullopt means that no finding is expected.
struct AnnotCase {
    const char* annot;  // the annotation's entries
    Rule rule;
    bool tagged;
    std::optional<std::string> message;
};

TEST(PageRules, AnnotationRules) {
    // /StructParent helps only in a tagged document: the same link passes with `tagged` true and
    // fails with it false. Each rule looks at its own subtypes, so an untagged Widget is no matter
    // for the annotation rule, and a Link none for the multimedia or form field rule. A missing
    // /Subtype is reported as Unknown. The name escape #E9 gives a byte that is not valid UTF-8
    // there, so the message shows U+FFFD in its place.
    const AnnotCase cases[] = {
        {"/Subtype /Link", Rule::TaggedAnnotations, false, "Link annotation on page 1 isn't tagged"},
        {"/Subtype /Link /StructParent 0", Rule::TaggedAnnotations, false, "Link annotation on page 1 isn't tagged"},
        {"/Subtype /Link /StructParent 0", Rule::TaggedAnnotations, true, std::nullopt},
        {"/Subtype /FreeText", Rule::TaggedAnnotations, true, "FreeText annotation on page 1 isn't tagged"},
        {"/Rect [0 0 1 1]", Rule::TaggedAnnotations, true, "Unknown annotation on page 1 isn't tagged"},
        {"/Subtype /Widget", Rule::TaggedAnnotations, false, std::nullopt},
        {"/Subtype /PrinterMark", Rule::TaggedAnnotations, false, std::nullopt},
        {"/Subtype /Link", Rule::TaggedMultimedia, false, std::nullopt},
        {"/Subtype /Screen", Rule::TaggedMultimedia, false, "Screen annotation on page 1 isn't tagged"},
        {"/Subtype /3D /StructParent 1", Rule::TaggedMultimedia, true, std::nullopt},
        {"/Subtype /Widget", Rule::TaggedFormFields, true, "Form field on page 1 isn't tagged"},
        {"/Subtype /Widget /StructParent 2", Rule::TaggedFormFields, true, std::nullopt},
        {"/Subtype /Link", Rule::TaggedFormFields, false, std::nullopt},
        {"/Subtype /Popup", Rule::TaggedAnnotations, false, std::nullopt},
        {"/Subtype /Lin#E9k", Rule::TaggedAnnotations, false, "Lin\xEF\xBF\xBDk annotation on page 1 isn't tagged"},
    };
    for (const auto& c : cases) {
        // The annotation is a numbered object because annotations written directly into /Annots
        // are left out.
        const auto doc = doc_with({"/Annots [10 0 R]"}, {{10, std::string("<< /Type /Annot ") + c.annot + " >>"}});
        const auto found = run_rule(doc, c.rule, c.tagged);
        SCOPED_TRACE(c.annot);
        if (!c.message) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].message, *c.message);
        // Finding::page counts from 0, while the message counts from 1.
        EXPECT_EQ(found[0].page, 0u);
    }
}

TEST(PageRules, DirectAnnotationsAndSelection) {
    // An annotation written directly into /Annots is passed over by both rules, so the page counts
    // as having none for the tab order too.
    const auto direct = doc_with({"/Annots [<< /Subtype /Link >>]"});
    EXPECT_TRUE(run_rule(direct, Rule::TaggedAnnotations, false).empty());
    EXPECT_TRUE(run_rule(direct, Rule::TabOrder, false).empty());
    const auto two = doc_with({"", "/Annots [10 0 R]"}, {{10, "<< /Subtype /Text >>"}});
    // Page index 0 has no annotations and index 7 lies past the two pages; such an index is
    // ignored and does not fail.
    EXPECT_TRUE(run_rule(two, Rule::TaggedAnnotations, false, {0, 7}).empty());
    // A page selected twice is reported twice, since the selection is not reduced to distinct
    // pages.
    EXPECT_EQ(messages(run_rule(two, Rule::TaggedAnnotations, false, {1, 1})),
              (std::vector<std::string>{"Text annotation on page 2 isn't tagged",
                                        "Text annotation on page 2 isn't tagged"}));
}

// The corners may come in either order: [100 200 50 20] is sorted to low corner 50, 20 and high
// corner 100, 200. A zero width, three numbers or a string among the four gives no box.
TEST(PageRules, AnnotationRectangles) {
    const struct {
        const char* rect;
        std::optional<Box> box;
    } cases[] = {
        {"[100 200 50 20]", Box{50, 20, 100, 200}},
        {"[0 0 0 10]", std::nullopt},
        {"[0 0 10]", std::nullopt},
        {"[0 0 10 (x)]", std::nullopt},
        {"[0.5 1 10 20.25]", Box{0.5, 1, 10, 20.25}},
        {"11 0 R", Box{1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        // Object 11 holds an array, so the case "11 0 R" checks that a /Rect given by reference is
        // followed.
        const auto doc = doc_with({""}, {{10, std::string("<< /Rect ") + c.rect + " >>"}, {11, "[1 2 3 4]"}});
        const auto loaded = doc.get(10, 0);
        EXPECT_EQ(annotation_rect(doc, *loaded->as_dict()), c.box) << c.rect;
    }
}

// The rule passes a page whose only annotation is a Popup, and otherwise wants /Tabs to be the
// name /S. The last case fails although object 12 holds /S, because a reference in /Tabs is not
// followed.
TEST(PageRules, TabOrder) {
    const struct {
        const char* page;
        bool fails;
    } cases[] = {
        {"", false},
        {"/Annots [11 0 R]", false},
        {"/Annots [10 0 R] /Tabs /S", false},
        {"/Annots [10 0 R]", true},
        {"/Annots [10 0 R] /Tabs /R", true},
        {"/Annots [10 0 R] /Tabs 12 0 R", true},
    };
    for (const auto& c : cases) {
        const auto doc = doc_with({c.page}, {{10, "<< /Subtype /Link >>"}, {11, "<< /Subtype /Popup >>"}, {12, "/S"}});
        const auto found = run_rule(doc, Rule::TabOrder, true);
        EXPECT_EQ(messages(found),
                  c.fails ? std::vector<std::string>{"Page 1 doesn't tab in structure order"} : std::vector<std::string>{})
            << c.page;
    }
}

// A case with `maps` true must give no finding. For the TrueType font with descriptor 11, an
// /Encoding, a /ToUnicode or the base font name Symbol is enough to pass. /Flags 4.0 counts like
// 4, but 4.5 and a reference to 4 do not. With Identity-H a Type0 font depends on the /Ordering of
// its descendant: Japan1 passes, while Identity or no descendant fails.
TEST(PageRules, CharacterEncoding) {
    const struct {
        const char* font;
        bool maps;
    } cases[] = {
        {"/Subtype /Type1 /BaseFont /Helvetica", true},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor 11 0 R", false},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor 11 0 R /Encoding /WinAnsiEncoding", true},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor 11 0 R /Encoding << /Differences [] >>", true},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor 11 0 R /ToUnicode 13 0 R", true},
        {"/Subtype /TrueType /BaseFont /Symbol /FontDescriptor 11 0 R", true},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor 12 0 R", true},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor << /Flags 4.0 >>", false},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor << /Flags 4.5 >>", true},
        {"/Subtype /TrueType /BaseFont /Sym /FontDescriptor << /Flags 14 0 R >>", true},
        {"/Subtype /Type3", false},
        {"/Subtype /Type3 /Encoding 15 0 R", true},
        {"/Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Japan1) >> >>]",
         true},
        {"/Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Identity) >> >>]",
         false},
        {"/Subtype /Type0 /BaseFont /C /Encoding /90ms-RKSJ-H /DescendantFonts [<< /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Identity) >> >>]",
         true},
        {"/Subtype /Type0 /BaseFont /C /Encoding /Identity-H", false},
    };
    for (const auto& c : cases) {
        // Objects 13 and 15 are empty dictionaries on purpose: the presence of /ToUnicode or of a
        // Type3 /Encoding is enough, whatever it contains.
        const auto doc = doc_with({""}, {{10, std::string("<< /Type /Font ") + c.font + " >>"},
                                         {11, "<< /Flags 4 >>"},
                                         {12, "<< /Flags 32 >>"},
                                         {13, "<< >>"},
                                         {14, "4"},
                                         {15, "<< >>"}});
        untagged::Scan scan;
        // The scan lists fonts by page index and object reference, so the font need not appear in
        // the page's resources.
        scan.fonts[0].insert(ObjRef{10, 0});
        const auto found = run_rule(doc, Rule::CharacterEncoding, true, {}, scan);
        EXPECT_EQ(found.empty(), c.maps) << c.font;
    }
}

TEST(PageRules, EachFontJudgedOnceAtItsFirstPage) {
    const auto doc = doc_with({"", "", ""}, {{10, "<< /Subtype /Type3 /BaseFont /T3 >>"}, {11, "<< /Subtype /Type3 >>"},
                                             {12, "(not a font)"}});
    untagged::Scan scan;
    // Index 2 is filled before index 0 to show that page order decides, not insertion order. Font
    // 10 is used on both pages and is reported once, on page 1. Object 12 is a string and no font
    // dictionary, so it is skipped.
    scan.fonts[2] = {ObjRef{10, 0}, ObjRef{11, 0}, ObjRef{12, 0}};
    scan.fonts[0] = {ObjRef{10, 0}};
    EXPECT_EQ(messages(run_rule(doc, Rule::CharacterEncoding, true, {}, scan)),
              (std::vector<std::string>{"Font T3 on page 1 doesn't map its characters to Unicode",
                                        "Font (unnamed) on page 3 doesn't map its characters to Unicode"}));
}

TEST(PageRules, FieldDescriptions) {
    // Names are joined from the parents down, so widget 10 under object 16 is "form.name". Widgets
    // 12 and 13 belong to the same field 17 and give one finding between them. A /TU of blanks
    // counts as missing, and widget 15, whose parent is written directly, gives none.
    const auto doc = doc_with(
        {"/Annots [10 0 R 11 0 R 13 0 R 14 0 R]", "/Annots [12 0 R 15 0 R]"},
        {{10, "<< /Subtype /Widget /T (name) /Parent 16 0 R /Rect [0 0 10 10] >>"},
         {11, "<< /Subtype /Widget /T (tip) /TU (A tip) >>"},
         {12, "<< /Subtype /Widget /Parent 17 0 R /Rect [5 5 20 20] >>"},
         {13, "<< /Subtype /Widget /Parent 17 0 R /Rect [1 1 2 2] >>"},
         {14, "<< /Subtype /Widget /T (blank) /TU (   ) >>"},
         {15, "<< /Subtype /Widget /Parent << /T (direct) >> >>"},
         {16, "<< /T (form) >>"},
         {17, "<< /T (shared) /Kids [12 0 R 13 0 R] >>"}});
    const auto found = run_rule(doc, Rule::FieldDescriptions, true);
    EXPECT_EQ(messages(found), (std::vector<std::string>{"Field \"form.name\" on page 1 has no description (tooltip)",
                                                         "Field \"shared\" on page 1 has no description (tooltip)",
                                                         "Field \"blank\" on page 1 has no description (tooltip)"}));
    // Widget 13 on page 1 is met before widget 12 on page 2, so the shared field's finding carries
    // the rectangle of widget 13.
    EXPECT_EQ(found[1].bbox, (Box{1, 1, 2, 2}));
}

TEST(PageRules, FieldNameWalkIsBounded) {
    std::map<std::uint32_t, std::string> objects = {{10, "<< /Subtype /Widget /Parent 20 0 R >>"}};
    // Objects 20 to 119 are named p0 to p99 and each has the next as its parent, with the last
    // pointing back to 20. The parents form a ring, so a walk without a bound would not end.
    for (std::uint32_t i = 0; i < 100; ++i)
        objects[20 + i] = "<< /T (p" + std::to_string(i) + ") /Parent " + std::to_string(i == 99 ? 20 : 21 + i) + " 0 R >>";
    objects[20] = "<< /T (p0) /Parent 21 0 R >>";
    const auto doc = doc_with({"/Annots [10 0 R]"}, objects);
    const auto found = run_rule(doc, Rule::FieldDescriptions, true);
    ASSERT_EQ(found.size(), 1u);
    // Position 6 comes right after "Field ", so the name starts with p63. The outermost name is
    // written first, and p0 to p63 are 64 names, the number in kMaxFieldNameSteps.
    EXPECT_EQ(found[0].message.find("\"p63."), 6u);
}

TEST(PageRules, TextAndResolving) {
    const auto doc = doc_with({""}, {{10, "<< /Lang /en /T ( \\t Report  ) /U (   ) /V 11 0 R >>"},
                                     {11, "(x)"},
                                     {12, "13 0 R"},
                                     {13, "12 0 R"}});
    // The dictionary is copied, so it does not depend on the pointer that get returns, which is
    // gone after this statement.
    const Dict d = *doc.get(10, 0)->as_dict();
    // /Lang is a name here and not a string, so it gives no text.
    EXPECT_FALSE(text_of(doc, d, "Lang"));
    EXPECT_EQ(text_of(doc, d, "T"), "Report");
    EXPECT_FALSE(text_of(doc, d, "U"));
    EXPECT_EQ(text_of(doc, d, "V"), "x");
    // Objects 12 and 13 refer to each other, so following them never reaches a value and ends in
    // Null.
    EXPECT_TRUE(resolved(doc, Object::reference(12, 0))->is_null());
    // The ideographic space in front and the no-break space behind are several bytes each in UTF-8
    // and are removed whole; the space between a and b stays.
    EXPECT_EQ(trim_space("\xE3\x80\x80 a b\xC2\xA0"), "a b");
    const auto f = doc_finding("{n} stays");
    ASSERT_EQ(f.size(), 1u);
    // Braces survive because a document finding has no arguments to fill in.
    EXPECT_EQ(f[0].message, "{n} stays");
    EXPECT_FALSE(f[0].page);
}

}  // namespace page_rules_test
}  // namespace dovel_a11y
