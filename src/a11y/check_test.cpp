/*
 * Checks the accessibility checker against small PDFs written in memory. The helpers assemble a
 * PDF as text, open it as a document, restrict the check to chosen rules and pull one rule's
 * result out of the report, which the tests then compare by status and exact message text. The
 * tests share no state: each builds its own documents, so they can run in any order. Where a limit
 * matters, the input is sized to land just past it, or on both sides of it.
 */
#include "a11y/check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "a11y/test_docs.h"
#include "cos/full_save.h"
#include "crypt/create.h"
#include "crypt/types.h"

namespace dovel_a11y {
namespace check_test {

using dovel_cos::document::Document;
using test_docs::open_text;
using dovel_testing::PdfBuilder;

// A document of `pages` pages, each drawing `content`, with the catalog's
// extra entries, trailer entries and further objects from 10 on.
std::string file_with(int pages, const std::string& catalog, const std::string& content = "0 0 m 10 10 l S",
                      const std::map<std::uint32_t, std::string>& objects = {}, const std::string& trailer = "",
                      const std::string& page_extra = "") {
    // Objects 1, 2 and 4 and the numbers from 100 up, one per page, are taken here. Further
    // objects have to use other numbers: with 21 pages, 100 to 120 are in use.
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        const std::uint32_t num = 100 + static_cast<std::uint32_t>(i);
        kids += std::to_string(num) + " 0 R ";
        pdf.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + page_extra + " >>");
    }
    // Written after the loop because /Kids needs the reference to each page. Two pages give "/Kids
    // [100 0 R 101 0 R ] /Count 2".
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    // All pages name this one content stream, so whatever a test draws appears on each page alike.
    pdf.stream(4, "", content);
    for (const auto& [num, body] : objects) pdf.object(num, body);
    if (!trailer.empty()) pdf.trailer(trailer);
    return pdf.build();
}

Document doc_with(int pages, const std::string& catalog, const std::string& content = "0 0 m 10 10 l S",
                  const std::map<std::uint32_t, std::string>& objects = {}, const std::string& trailer = "",
                  const std::string& page_extra = "") {
    return open_text(file_with(pages, catalog, content, objects, trailer, page_extra));
}

// Replaces the default rule set and leaves the other options as they are. An empty list selects no
// rule at all.
Options only(std::initializer_list<Rule> rules) {
    Options o;
    o.rules = RuleSet(rules);
    return o;
}

// The reference points into the report, so the report must outlive it. A temporary report would
// also bind to this const reference and leave it dangling, which is why an rvalue overload
// returning by value stands beside it.
const RuleResult& result_of(const Report& r, Rule rule) { return r.results.at(rule.index()); }
// A copy, for a report that is not kept.
RuleResult result_of(Report&& r, Rule rule) { return std::move(r.results.at(rule.index())); }

// Keeps the order of the findings, so comparing two of these lists checks order and number as well
// as wording.
std::vector<std::string> messages(const RuleResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.findings) out.push_back(f.message);
    return out;
}

TEST(Check, OneResultPerRuleInOrder) {
    const auto doc = doc_with(1, "");
    // With no rule selected the report still holds an entry for each rule, at the rule's own
    // index. result_of relies on that when it looks up by index.
    const auto none = check(doc, only({}));
    ASSERT_EQ(none.results.size(), Rule::kCount);
    for (std::size_t i = 0; i < Rule::kCount; ++i) {
        EXPECT_EQ(none.results[i].rule.index(), i);
        EXPECT_EQ(none.results[i].status, Status::Skipped);
        EXPECT_TRUE(none.results[i].findings.empty());
    }
    const auto defaults = check(doc, Options());
    EXPECT_EQ(result_of(defaults, Rule::ColorContrast).status, Status::Skipped);
    const auto all = check(doc, Options::all());
    // These rules end as Manual even when selected, and with no findings: the outcome is neither a
    // pass nor a failure.
    for (const Rule r : {Rule::LogicalReadingOrder, Rule::ColorContrast, Rule::ScreenFlicker, Rule::Scripts,
                         Rule::TimedResponses, Rule::NavigationLinks}) {
        EXPECT_EQ(result_of(all, r).status, Status::Manual) << r.id();
        EXPECT_TRUE(result_of(all, r).findings.empty());
    }
    // Two checks of the same document agree.
    const auto again = check(doc, Options::all());
    for (std::size_t i = 0; i < Rule::kCount; ++i) EXPECT_EQ(messages(all.results[i]), messages(again.results[i]));
}

TEST(Check, DocumentRules) {
    // Each row gives catalog entries, trailer entries, the one rule to run and the messages
    // expected from it, in order. An empty list means that the rule passes.
    const struct {
        const char* catalog;
        const char* trailer;
        Rule rule;
        std::vector<std::string> found;
    } cases[] = {
        {"", "", Rule::TaggedPdf,
         {"The document has no tags (structure tree)", "The document isn't marked as tagged (MarkInfo Marked)"}},
        {"/StructTreeRoot << >> /MarkInfo << /Marked 1 >>", "", Rule::TaggedPdf,
         {"The document isn't marked as tagged (MarkInfo Marked)"}},
        {"/StructTreeRoot << >> /MarkInfo << /Marked /true >>", "", Rule::TaggedPdf,
         {"The document isn't marked as tagged (MarkInfo Marked)"}},
        {"/StructTreeRoot << >> /MarkInfo 10 0 R", "", Rule::TaggedPdf, {}},
        {"/StructTreeRoot 99 0 R /MarkInfo 10 0 R", "", Rule::TaggedPdf,
         {"The structure tree (StructTreeRoot) points at no structure tree dictionary"}},
        {"/StructTreeRoot 10 0 R /MarkInfo 10 0 R", "", Rule::TaggedPdf, {}},
        {"/StructTreeRoot 14 0 R /MarkInfo 10 0 R", "", Rule::TaggedPdf,
         {"The structure tree (StructTreeRoot) points at no structure tree dictionary"}},
        {"/Lang (en-GB)", "", Rule::PrimaryLanguage, {}},
        {"/Lang (   )", "", Rule::PrimaryLanguage, {"No document language is set"}},
        {"/Lang /en", "", Rule::PrimaryLanguage, {"No document language is set"}},
        {"", "", Rule::Title,
         {"The document has no title", "The window shows the file name, not the title (Initial View > Show)"}},
        {"/ViewerPreferences << /DisplayDocTitle true >>", "", Rule::Title, {"The document has no title"}},
        {"/ViewerPreferences << /DisplayDocTitle true >>", "/Info 11 0 R", Rule::Title, {}},
        {"/ViewerPreferences 13 0 R", "/Info 12 0 R", Rule::Title,
         {"The document has no title", "The window shows the file name, not the title (Initial View > Show)"}},
        {"", "", Rule::PermissionFlag, {}},
    };
    // Every row gets the same extra objects and picks them by reference. Object 14 is a number, so
    // a structure tree pointing at it resolves to something other than a dictionary, while 99 is
    // not defined at all. Object 10 passes as a structure tree although it has no /Type, so being
    // a dictionary is enough.
    for (const auto& c : cases) {
        const auto doc = doc_with(1, c.catalog, "0 0 m 10 10 l S",
                                  {{10, "<< /Marked true >>"}, {11, "<< /Title (Report) >>"}, {12, "<< /Title ( ) >>"},
                                   {13, "<< /DisplayDocTitle false >>"}, {14, "42"}},
                                  c.trailer);
        const auto r = result_of(check(doc, only({c.rule})), c.rule);
        EXPECT_EQ(messages(r), c.found) << c.catalog;
        EXPECT_EQ(r.status, c.found.empty() ? Status::Passed : Status::Failed);
        // These rules concern the document as a whole, so their findings must not name a page.
        for (const auto& f : r.findings) EXPECT_FALSE(f.page);
    }
}

TEST(Check, BookmarksCountEveryPage) {
    // The limit lies between 20 and 21 pages: 20 pages without bookmarks pass, 21 do not.
    const auto twenty = doc_with(20, "");
    EXPECT_EQ(result_of(check(twenty, only({Rule::Bookmarks})), Rule::Bookmarks).status, Status::Passed);
    const auto many = doc_with(21, "");
    Options one = only({Rule::Bookmarks});
    // Only the first page is selected, yet the message must still say 21 pages, as the rule goes
    // by the length of the document and not by the selection.
    one.pages = std::vector<std::size_t>{0};
    EXPECT_EQ(messages(result_of(check(many, one), Rule::Bookmarks)),
              std::vector<std::string>{"21 pages and no bookmarks"});
    // An outline whose /First leads to an empty dictionary is enough to pass; the item needs no
    // title or target here.
    const auto marked = doc_with(21, "/Outlines << /First 10 0 R >>", "", {{10, "<< >>"}});
    EXPECT_EQ(result_of(check(marked, only({Rule::Bookmarks})), Rule::Bookmarks).status, Status::Passed);
}

TEST(Check, ImageOnlyAndUnreadContent) {
    const std::string image = "/Resources << /XObject << /Im 10 0 R >> >>";
    const std::map<std::uint32_t, std::string> objects = {
        {10, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
             "/Length 0 >> stream\n\nendstream"}};
    // Both pages draw only the image, and the two together give a single finding for the document.
    const auto scanned = doc_with(2, "", "q 100 0 0 100 0 0 cm /Im Do Q", objects, "", image);
    EXPECT_EQ(messages(result_of(check(scanned, only({Rule::ImageOnly})), Rule::ImageOnly)),
              std::vector<std::string>{"No page has text: the document appears to be images of pages"});
    // A page that draws nothing has no text either, but it has no image, so it must not be
    // reported as a scan.
    const auto blank = doc_with(1, "", "");
    EXPECT_EQ(result_of(check(blank, only({Rule::ImageOnly})), Rule::ImageOnly).status, Status::Passed);

    // Content that runs out of its page budget: 50,001 forms drawn.
    std::string content;
    // Each form draws the image once. The form has no resources of its own; the name /Im is listed
    // in the page's resources.
    for (int i = 0; i < 50'001; ++i) content += "/Fm Do ";
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /Resources << "
                  "/XObject << /Im 10 0 R /Fm 11 0 R >> >> >>");
    pdf.stream(4, "", content);
    pdf.object(10, objects.at(10));
    pdf.stream(11, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "/Im Do");
    const auto huge = open_text(pdf.build());
    const auto r = check(huge, only({Rule::ImageOnly, Rule::TaggedContent, Rule::CharacterEncoding}));
    // When the content was not read to its end, the absence of text is not proven, so the result
    // is Manual and carries no finding.
    EXPECT_EQ(result_of(r, Rule::ImageOnly).status, Status::Manual);
    EXPECT_TRUE(result_of(r, Rule::ImageOnly).findings.empty());
    EXPECT_EQ(result_of(r, Rule::CharacterEncoding).status, Status::Manual);
    // Untagged painting was seen, so tagged-content still fails.
    EXPECT_EQ(result_of(r, Rule::TaggedContent).status, Status::Failed);
}

TEST(Check, PermissionFlagOfEncryptedFiles) {
    const auto plain = file_with(1, "");
    auto doc = open_text(plain);
    // A fixed seed keeps the input to the encryption the same on each run.
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    for (const bool allowed : {false, true}) {
        // The print permission is set in both rounds and only the accessibility bit changes, so a
        // different result can come from that bit alone.
        const std::int32_t perms = dovel_crypt::kPermPrint | (allowed ? dovel_crypt::kPermAccessibility : 0);
        auto request = dovel_crypt::NewEncryption::make(seed, "", "owner", perms,
                                                        dovel_crypt::EncryptionMethod::Aes128, true);
        ASSERT_TRUE(request);
        // Encryption is set on a copy, so the second round starts again from the unencrypted
        // document.
        Document copy = doc;
        copy.set_encryption(*request);
        auto saved = dovel_cos::writer::write_full(copy, {});
        ASSERT_TRUE(saved);
        // The bytes are held by a shared pointer because the same saved file is opened twice, once
        // per password.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved));
        for (const char* password : {"", "owner"}) {
            auto opened = Document::open_with_password(bytes, password);
            ASSERT_TRUE(opened) << opened.error().message();
            const auto r = result_of(check(*opened, only({Rule::PermissionFlag})), Rule::PermissionFlag);
            // The expected messages depend on the permission bit and not on the password used:
            // opening as owner doesn't hide the finding.
            EXPECT_EQ(messages(r), allowed ? std::vector<std::string>{}
                                           : std::vector<std::string>{
                                                 "The security settings don't allow screen readers to read the text"})
                << password;
        }
    }
}

TEST(Check, CapsFindingsAtTwoHundred) {
    std::string annots;
    std::map<std::uint32_t, std::string> objects;
    // Numbers 1000 to 1249 stay clear of the page object at 100. None of the links belongs to a
    // structure element, so each one is a finding.
    for (std::uint32_t i = 0; i < 250; ++i) {
        annots += std::to_string(1000 + i) + " 0 R ";
        objects[1000 + i] = "<< /Subtype /Link /Rect [0 0 1 1] >>";
    }
    const auto doc = doc_with(1, "", "", objects, "", "/Annots [" + annots + "]");
    const auto r = result_of(check(doc, only({Rule::TaggedAnnotations})), Rule::TaggedAnnotations);
    // The size includes the closing summary entry: 250 findings become 200 listed ones at indices
    // 0 to 199, then one entry for the remaining 50. The assertion also guards the indexing below.
    ASSERT_EQ(r.findings.size(), kMaxFindingsPerRule);
    EXPECT_EQ(r.findings.back().message, "\u2026 and 50 more");
    EXPECT_FALSE(r.findings.back().page);
    EXPECT_EQ(r.findings[199].message, "Link annotation on page 1 isn't tagged");
    EXPECT_EQ(r.status, Status::Failed);
}

TEST(Check, PageSelection) {
    const auto doc = doc_with(2, "/StructTreeRoot << >>");
    Options o = only({Rule::TaggedContent});
    // Page indices count from 0. Index 2 is past the end of this two-page document and index 1 is
    // given twice, yet one finding is expected, for the page that messages call page 2. Page 1
    // draws the same content, so its absence shows that the selection holds.
    o.pages = std::vector<std::size_t>{1, 2, 1};
    EXPECT_EQ(messages(result_of(check(doc, o), Rule::TaggedContent)),
              std::vector<std::string>{"Page 2: 2 untagged content items"});
}

TEST(Check, StructureRulesOfUntaggedAndTaggedDocuments) {
    const auto untagged = doc_with(1, "");
    const auto r = check(untagged, Options::all());
    // The loop takes FiguresAltText and every rule after it, so it depends on the order of the
    // rules. Without a structure tree they have nothing to object to and pass.
    for (std::size_t i = Rule::FiguresAltText; i < Rule::kCount; ++i)
        EXPECT_EQ(r.results[i].status, Status::Passed) << r.results[i].rule.id();

    // Figure 6 draws an image at [20 30 120 80] on page 1; figure 7 has no
    // content; figure 8 is drawn with no width.
    const auto tagged = test_docs::tagged(
        {{5, "<< /Type /StructTreeRoot /K [6 0 R 7 0 R 8 0 R] >>"},
         {6, "<< /Type /StructElem /S /Figure /P 5 0 R /Pg 3 0 R /K 0 >>"},
         {7, "<< /Type /StructElem /S /Figure /P 5 0 R /Pg 3 0 R >>"},
         {8, "<< /Type /StructElem /S /Figure /P 5 0 R /Pg 3 0 R /K 1 >>"},
         {10, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
              "/Length 0 >> stream\n\nendstream"}},
        1, "/Figure << /MCID 0 >> BDC q 100 0 0 50 20 30 cm /Im Do Q EMC /Figure << /MCID 1 >> BDC 5 5 m 5 9 l S EMC",
        "/Resources << /XObject << /Im 10 0 R >> >>");
    const auto figures = result_of(check(tagged, only({Rule::FiguresAltText})), Rule::FiguresAltText);
    ASSERT_EQ(figures.findings.size(), 3u);
    EXPECT_EQ(figures.findings[0].message, "Figure element on page 1: no alternate text");
    // The matrix scales the unit square of the image by 100 and 50 and moves it to (20, 30), so
    // the right edge is 20 + 100 = 120 and the top is 30 + 50 = 80.
    EXPECT_EQ(figures.findings[0].bbox, (Box{20, 30, 120, 80}));
    // The findings follow the order of the root's /K. Figure 7 marks no content, and the line of
    // figure 8 runs from (5, 5) to (5, 9), a box of zero width; neither gives a box to report.
    EXPECT_FALSE(figures.findings[1].bbox);
    EXPECT_FALSE(figures.findings[2].bbox);
}

}  // namespace check_test
}  // namespace dovel_a11y
