#include "testing/generated_files.h"

#include <gtest/gtest.h>

#include "testing/corpus.h"

namespace dovel_testing {
namespace {

// The benchmarks' generated file must be a sound PDF with every page
// present, or they measure the repair path instead of the reader.
TEST(GeneratedFiles, PagedFilePassesQpdfCheckWithEveryPage) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    for (bool form : {false, true}) {
        for (int pages : {1, 99, 250}) {
            const std::string pdf = form ? paged_form_file(pages, 100) : paged_file(pages, 100);
            ASSERT_TRUE(write_file(dir / "paged.pdf", pdf.data(), pdf.size()));
            ToolRun check = run_tool({"qpdf", "--check", (dir / "paged.pdf").string()});
            EXPECT_EQ(check.exit_code, 0) << pages << " pages, form " << form << ": " << check.out << check.err;
            ToolRun count = run_tool({"qpdf", "--show-npages", (dir / "paged.pdf").string()});
            EXPECT_EQ(count.out, std::to_string(pages) + "\n");
            if (!form) continue;
            // The form's fields are read where qpdf looks for them.
            ToolRun fields = run_tool({"qpdf", "--json", "--json-key=acroform", (dir / "paged.pdf").string()});
            EXPECT_NE(fields.out.find("\"field299\""), std::string::npos) << pages << " pages";
        }
    }
}

// The long-document shapes: sound, every page present, and the parts each
// is made to measure where qpdf finds them.
TEST(GeneratedFiles, LongDocumentShapesPassQpdfCheck) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    struct Case {
        std::string pdf;
        int pages;
        std::string wanted;  // in qpdf's JSON of the file
    };
    const Case cases[] = {
        {long_manual_file(60), 60, "\"u:p00060.d\""},
        {long_manual_file(60), 60, "\"u:Appendix \""},
        {cjk_fonts_file(7), 7, "\"/MSMincho\""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(dir / "long.pdf", c.pdf.data(), c.pdf.size()));
        ToolRun check = run_tool({"qpdf", "--check", (dir / "long.pdf").string()});
        EXPECT_EQ(check.exit_code, 0) << c.wanted << ": " << check.out << check.err;
        ToolRun count = run_tool({"qpdf", "--show-npages", (dir / "long.pdf").string()});
        EXPECT_EQ(count.out, std::to_string(c.pages) + "\n") << c.wanted;
        ToolRun json = run_tool({"qpdf", "--json", "--json-key=qpdf", (dir / "long.pdf").string()});
        EXPECT_NE(json.out.find(c.wanted), std::string::npos) << c.wanted;
    }
    const std::string manual = long_manual_file(60);
    ASSERT_TRUE(write_file(dir / "manual.pdf", manual.data(), manual.size()));
    ToolRun outline = run_tool({"qpdf", "--json", "--json-key=outlines", (dir / "manual.pdf").string()});
    EXPECT_NE(outline.out.find("Heading 4.2"), std::string::npos);
}

TEST(GeneratedFiles, HeadersOnlyFileHasNoUsableCrossReference) {
    const std::string pdf = headers_only_file(true, 4096);
    EXPECT_GE(pdf.size(), 4096u);
    EXPECT_EQ(pdf.find("\nxref"), std::string::npos);
    EXPECT_EQ(pdf.find("/XRef"), std::string::npos);
    EXPECT_NE(pdf.find("/Kids [3 0 R] /Count 1"), std::string::npos);
    EXPECT_NE(headers_only_file(false, 10).find("/Kids [] /Count 0"), std::string::npos);
}

}  // namespace
}  // namespace dovel_testing
