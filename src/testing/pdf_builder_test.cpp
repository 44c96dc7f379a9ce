/*
 * Checks built files in two ways: qpdf judges a complete one, and a table entry is followed by
 * hand to the object it names. The first test is skipped where qpdf is missing.
 */
#include "testing/pdf_builder.h"

#include <gtest/gtest.h>

#include "testing/corpus.h"

namespace dovel_testing {
namespace {

TEST(PdfBuilder, MinimalFilePassesQpdfCheck) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    std::string pdf = PdfBuilder::minimal().build();
    ASSERT_TRUE(write_file(dir / "min.pdf", pdf.data(), pdf.size()));
    ToolRun run = run_tool({"qpdf", "--check", (dir / "min.pdf").string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

TEST(PdfBuilder, OffsetsPointAtObjectHeaders) {
    // Number 2 is left out on purpose, so the table has a gap to fill and /Size differs from the
    // object count.
    std::string pdf = PdfBuilder().object(1, "<<>>").object(3, "42").build();
    auto xref = pdf.find("xref\n");
    ASSERT_NE(xref, std::string::npos);
    // Object 3's entry is the fourth line of the table.
    std::size_t line = pdf.find("\n", xref + 5) + 1;
    // `line` starts at entry 0; three steps pass entries 0, 1 and 2.
    for (int i = 0; i < 3; ++i) line = pdf.find("\n", line) + 1;
    std::size_t offset = std::stoul(pdf.substr(line, 10));
    EXPECT_EQ(pdf.substr(offset, 7), "3 0 obj");
    EXPECT_NE(pdf.find("/Size 4 /Root 1 0 R"), std::string::npos);
}

}  // namespace
}  // namespace dovel_testing
