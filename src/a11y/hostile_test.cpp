// Trees and content made to exhaust the walks: a structure chain a million
// elements deep and content nesting a hundred thousand Forms end within the
// stated caps, without recursion; a hundred thousand figures on one page,
// ten thousand widgets with cyclic parents, fonts without encodings and the
// damaged files of the corpus give results within the caps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>
#include <string>

#include "a11y/alt.h"
#include "a11y/check.h"
#include "a11y/report.h"
#include "a11y/structure.h"
#include "a11y/structure_checks.h"
#include "a11y/test_docs.h"
#include "a11y/untagged.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_a11y;
using dovel_a11y::test_docs::open_text;
using dovel_testing::PdfBuilder;

// Objects 10 to 1,000,009 form one chain, and the last points back to the first. The list has to
// hold each element once, with depths 0 to 999,999, so the loop back adds nothing.
TEST(HostileStructure, MillionDeepChain) {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    // /A and /B map to each other, so resolving the type of the last element, /A, has to end
    // although no standard type is ever reached.
    pdf.object(5, "<< /K 10 0 R /RoleMap << /A /B /B /A >> >>");
    const std::uint32_t deep = 1'000'000;
    // Element i is object 10 + i, with object 9 + i as parent and 11 + i as kid. The first one's
    // parent, object 9, isn't defined.
    for (std::uint32_t i = 0; i < deep; ++i)
        pdf.object(10 + i, i + 1 < deep ? "<</S/Figure/P " + std::to_string(9 + i) + " 0 R/K " + std::to_string(11 + i) +
                                              " 0 R>>"
                                        : "<</S/A/K 10 0 R>>");
    const auto doc = open_text(pdf.build());
    const auto list = structure::elements(doc);
    ASSERT_EQ(list.size(), deep);
    EXPECT_EQ(list.back().depth, deep - 1);
    const auto results = structure_checks::run(doc, dovel_model::pages(doc), Options::all().rules);
    // 257 levels are walked, the rest is not.
    EXPECT_EQ(results.at(Rule::FiguresAltText).total, 257u);
    // The total goes on counting past the 200 findings that are kept.
    EXPECT_EQ(results.at(Rule::FiguresAltText).findings.size(), 200u);
}

// Each form paints once with f and then draws the next, so the count of untagged painting tells
// how many levels were entered: 12 of 100,000. Stopping there is not reported as unread content,
// which is why unread has to stay empty.
TEST(HostileContent, HundredThousandNestedForms) {
    PdfBuilder pdf = PdfBuilder::minimal("/Fm Do");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Fm 10 0 R >> >> >>");
    const std::uint32_t forms = 100'000;
    // Form i is object 10 + i and names the next one /Fm in its own resources. The last names
    // object 100,010, which isn't defined.
    for (std::uint32_t i = 0; i < forms; ++i)
        pdf.stream(10 + i, "/Subtype /Form /Resources << /XObject << /Fm " + std::to_string(11 + i) + " 0 R >> >>",
                   "f /Fm Do");
    const auto doc = open_text(pdf.build());
    const auto pages = dovel_model::pages(doc);
    ASSERT_EQ(pages.size(), 1u);
    untagged::Scan scan;
    // The scan adds its results to the object passed in, under the page index given here, 0.
    untagged::scan_page(doc, pages[0].dict, 0, scan);
    EXPECT_EQ(scan.untagged.at(0), 12u);
    EXPECT_TRUE(scan.unread.empty());
}

// One page carries all the figures, so work that read the page again for each of them would grow
// with the square of the count.
TEST(HostileCheck, HundredThousandFiguresOnOnePage) {
    const std::uint32_t count = 100'000;
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
    std::string kids, content;
    // Figure i is object 10 + i and owns MCID i, which paints a unit square. None has /Alt, so
    // each one fails the rule.
    for (std::uint32_t i = 0; i < count; ++i) {
        kids += std::to_string(10 + i) + " 0 R ";
        pdf.object(10 + i, "<</S/Figure/P 5 0 R/Pg 3 0 R/K " + std::to_string(i) + ">>");
        content += "/Figure<</MCID " + std::to_string(i) + ">>BDC 0 0 1 1 re f EMC\n";
    }
    pdf.object(5, "<< /K [" + kids + "] >>");
    pdf.stream(4, "", content);
    const auto doc = open_text(pdf.build());
    const auto figures = alt::figures(doc);
    ASSERT_EQ(figures.size(), count);
    // The last figure's box comes from the last marked content of the page, so this holds only if
    // the content is read to its end.
    EXPECT_EQ(figures.back().bounds, (Box{0, 0, 1, 1}));
    const auto report = check(doc, Options());
    const auto& r = report.results[Rule::FiguresAltText];
    // This has to stop the test on failure, since back() and [0] below need a list that isn't
    // empty.
    ASSERT_EQ(r.findings.size(), kMaxFindingsPerRule);
    // The closing line counts what is left out: 100,000 - 200 = 99,800.
    EXPECT_EQ(r.findings.back().message, "\u2026 and 99800 more");
    EXPECT_EQ(r.findings[0].bbox, (Box{0, 0, 1, 1}));
}

// The parents form a ring: widget i has widget i + 1 as parent, and the last has the first. No
// chain has a root, so building a full field name ends only by a limit.
TEST(HostileCheck, TenThousandWidgetsWithCyclicParents) {
    const std::uint32_t count = 10'000;
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string annots;
    for (std::uint32_t i = 0; i < count; ++i) {
        annots += std::to_string(10 + i) + " 0 R ";
        // Each widget's parent chain runs through every other widget and back.
        pdf.object(10 + i, "<</Subtype/Widget/T(w" + std::to_string(i) + ")/Rect[0 0 1 1]/Parent " +
                               std::to_string(10 + (i + 1) % count) + " 0 R>>");
    }
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [" + annots + "] >>");
    const auto doc = open_text(pdf.build());
    const auto report = check(doc, Options());
    const auto& r = report.results[Rule::FieldDescriptions];
    ASSERT_EQ(r.findings.size(), kMaxFindingsPerRule);
    // 10,000 - 200 = 9,800 widgets are left to the closing line.
    EXPECT_EQ(r.findings.back().message, "\u2026 and 9800 more");
    // 64 names, root first: w63 ... w0.
    EXPECT_EQ(r.findings[0].message.substr(0, 12), "Field \"w63.w");
    // The document has no structure tree, so the widgets fail this rule too, under the same cap.
    EXPECT_EQ(report.results[Rule::TaggedFormFields].findings.size(), kMaxFindingsPerRule);
}

// None of the 300 fonts has an encoding, a /ToUnicode map or a name. Each is selected and draws a
// letter, so all of them are in use on the page.
TEST(HostileCheck, FontsWithoutEncodings) {
    PdfBuilder pdf;
    std::string fonts, content;
    for (int i = 0; i < 300; ++i) {
        fonts += "/F" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
        content += "BT /F" + std::to_string(i) + " 12 Tf (x) Tj ET ";
        // Odd numbers are Type3 fonts, even ones Type0 fonts whose descendants are object 99.
        pdf.object(100 + i, i % 2 ? "<< /Subtype /Type3 >>" : "<< /Subtype /Type0 /DescendantFonts 99 0 R >>");
    }
    // The array's one entry is the array itself, so a search for the descendant font has to end
    // without finding a dictionary.
    pdf.object(99, "[99 0 R]");
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /Resources << /Font << " + fonts +
                      ">> >> >>");
    pdf.stream(4, "", content);
    const auto doc = open_text(pdf.build());
    const auto report = check(doc, Options());
    const auto& r = report.results[Rule::CharacterEncoding];
    ASSERT_EQ(r.findings.size(), kMaxFindingsPerRule);
    // 300 - 200 = 100 fonts are left to the closing line.
    EXPECT_EQ(r.findings.back().message, "\u2026 and 100 more");
    // Messages count pages from 1, unlike the page index used in the code.
    EXPECT_EQ(r.findings[0].message, "Font (unnamed) on page 1 doesn't map its characters to Unicode");
}

// Damaged files may fail to open, and those are passed over. For those that open, the check has to
// give a result for each rule, keep to the cap and yield a report that is written to its end.
TEST(HostileCheck, DamagedCorpusFiles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t checked = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("damaged")) {
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        // The bytes are moved into shared, constant storage, so the optional they came from must
        // not be read after this.
        auto doc = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!doc) continue;
        const auto report = check(*doc, Options::all());
        // The path is added to the message because one test covers many files.
        ASSERT_EQ(report.results.size(), Rule::kCount) << path;
        for (const auto& r : report.results) EXPECT_LE(r.findings.size(), kMaxFindingsPerRule) << path;
        const auto html = report::report_html(report, path.filename().string(), "2026-01-01", "en", in_english);
        EXPECT_TRUE(html.ends_with("</body></html>\n"));
        (void)alt::figures(*doc);
        // Only files that went through the check and the report are counted, not those skipped
        // above.
        ++checked;
    }
    std::printf("checked %zu damaged files\n", checked);
    // Without this the test would pass even if no file could be read or opened.
    EXPECT_GT(checked, 10u);
}

}  // namespace
