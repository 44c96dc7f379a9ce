// Trees and content made to exhaust the walks: a structure chain a million
// elements deep and content nesting a hundred thousand Forms end within the
// stated caps, without recursion.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "a11y/structure.h"
#include "a11y/structure_checks.h"
#include "a11y/test_docs.h"
#include "a11y/untagged.h"
#include "model/document_source.h"

namespace {

using namespace dovel_a11y;
using dovel_a11y::test_docs::open_text;
using dovel_testing::PdfBuilder;

TEST(HostileStructure, MillionDeepChain) {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    pdf.object(5, "<< /K 10 0 R /RoleMap << /A /B /B /A >> >>");
    const std::uint32_t deep = 1'000'000;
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
    EXPECT_EQ(results.at(Rule::FiguresAltText).findings.size(), 200u);
}

TEST(HostileContent, HundredThousandNestedForms) {
    PdfBuilder pdf = PdfBuilder::minimal("/Fm Do");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Fm 10 0 R >> >> >>");
    const std::uint32_t forms = 100'000;
    for (std::uint32_t i = 0; i < forms; ++i)
        pdf.stream(10 + i, "/Subtype /Form /Resources << /XObject << /Fm " + std::to_string(11 + i) + " 0 R >> >>",
                   "f /Fm Do");
    const auto doc = open_text(pdf.build());
    const auto pages = dovel_model::pages(doc);
    ASSERT_EQ(pages.size(), 1u);
    untagged::Scan scan;
    untagged::scan_page(doc, pages[0].dict, 0, scan);
    EXPECT_EQ(scan.untagged.at(0), 12u);
    EXPECT_TRUE(scan.unread.empty());
}

}  // namespace
