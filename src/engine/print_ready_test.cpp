// The read-back of a print-ready PDF: a file that doesn't open, or whose
// page tree holds no page, is refused; a good one passes unchanged.
#include "engine/print_ready.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/pdf_builder.h"

namespace dovel_engine::print_ready_test {

using dovel_engine::print_ready::read_back;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PrintReady, AFileWithoutReadablePagesIsRefused) {
    dovel_testing::PdfBuilder good;
    good.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    good.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    good.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const auto fine = bytes_of(good.build());
    auto passed = read_back(fine);
    ASSERT_TRUE(passed) << passed.error().message();
    EXPECT_EQ(*passed, fine);

    // A sheet and its form written, the tree the catalog names freed: what
    // an imposition that lost its page tree wrote.
    dovel_testing::PdfBuilder lost;
    lost.object(1, "<< /Type /Catalog /Pages 5 0 R >>");
    lost.object(3, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /P0 4 0 R >> >> >>");
    lost.stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "0 0 m 10 10 l S");
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"no page tree", bytes_of(lost.build()), "the print-ready PDF could not be read back: it has no pages"},
        {"not a PDF", bytes_of("%PDF-1.7\nnothing else"), ""},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        auto r = read_back(c.bytes);
        ASSERT_FALSE(r) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message(), c.message) << c.what;
        } else {
            EXPECT_TRUE(r.error().message().starts_with("the print-ready PDF could not be read back: "))
                << c.what << ": " << r.error().message();
        }
    }
}

}  // namespace dovel_engine::print_ready_test
