// Documents made from text, read back by independent tools: qpdf checks the
// files, pdftotext gives back the words in order, pdffonts names the face,
// pdfinfo the title, producer and page count, and pdftoppm shows no ink
// outside the margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "create/saved_files.h"
#include "create/text.h"
#include "testing/corpus.h"
#include "testing/pbm.h"
#include "testing/word_order.h"

namespace dovel_create {
namespace {

using dovel_testing::run_tool;
using dovel_testing::word_list;

// One document to build and what the tools must report about it. The name also goes into the
// title, which is compared with pdfinfo's answer.
struct Sample {
    const char* name;
    std::string text;
    bool escaped;             // through from_text_escaped
    std::string expected;     // the text the words come back as ("" = the text)
    std::string face;         // "Helvetica" or "Inter"
    std::uint64_t pages;
};

// Each line ends in a line feed, so n lines leave an empty one after the last; the page count in
// samples() adds 1 for it.
std::string many_lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "line " + std::to_string(i) + " of the long text\n";
    return out;
}

std::vector<Sample> samples() {
    const std::string note(kEscapeNote);
    // At 11 points a line takes 13.75 points, and 792 less two margins of 72 leaves 648, so 47
    // lines fit: 20,001 lines need 426 pages. Three form feeds make four pages, the third blank.
    // In the escaped sample the Greek alpha is written as a code point too, although Inter can
    // draw it, because one face serves the document and Inter lacks other characters there. The
    // split literal in the Latin-1 sample keeps the letter e out of the hexadecimal escape before
    // it.
    return {
        {"ASCII", "The quick brown fox jumps over the lazy dog. " + std::string(40, 'x') + " end\nsecond line",
         false, "", "Helvetica", 1},
        {"Latin-1", "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e co\xC3\xBBte 5 \xE2\x82\xAC", false, "",
         "Helvetica", 1},
        {"Greek and Cyrillic", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                               "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 mixed",
         false, "", "Inter", 1},
        {"CJK and emoji", "hello \xE4\xB8\xAD\xE6\x96\x87 smile \xF0\x9F\x98\x80 \xCE\xB1", true,
         note + "\n\nhello [U+4E2D][U+6587] smile [U+1F600] [U+03B1]", "Helvetica", 1},
        {"tabs and form feeds", "a\tb\fpage two\f\fpage four", false, "", "Helvetica", 4},
        {"20,000 lines", many_lines(20000), false, "", "Helvetica", (20000 + 1 + 46) / 47},
    };
}

// Finds the first line that starts with the key and a colon, so "Page" wouldn't match "Pages:".
// Gives the value without its leading blanks, or an empty string when no line matches.
std::string field(const std::string& report, const std::string& key) {
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) {
            auto v = line.substr(key.size() + 1);
            v.erase(0, v.find_first_not_of(' '));
            return v;
        }
    return "";
}

TEST(TextDocumentPeers, ReadBackByIndependentTools) {
    for (const char* tool : {"qpdf", "pdftotext", "pdffonts", "pdfinfo", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    for (const Sample& s : samples()) {
        // Filled by one of two calls with different result types; the escaped one also gives a
        // count, which is dropped here.
        std::optional<dovel_cos::document::Document> doc;
        if (s.escaped) {
            auto made = from_text_escaped("Sample " + std::string(s.name), s.text, 612, 792, 11);
            ASSERT_TRUE(made.has_value()) << s.name;
            doc = std::move(made->first);
        } else {
            auto made = from_text("Sample " + std::string(s.name), s.text, 612, 792, 11);
            ASSERT_TRUE(made.has_value()) << s.name << ": " << made.error().message();
            doc = std::move(*made);
        }
        const testing::TempPdf file(*doc, "text-peers");
        auto check = run_tool({"qpdf", "--check", file.path()});
        EXPECT_EQ(check.exit_code, 0) << s.name << ": " << check.out << check.err;

        auto text = run_tool({"pdftotext", "-enc", "UTF-8", file.path(), "-"});
        ASSERT_EQ(text.exit_code, 0) << s.name;
        // Words are compared instead of raw output, because wrapping and page breaks put line ends
        // where the source has none.
        EXPECT_EQ(word_list(text.out), word_list(s.expected.empty() ? s.text : s.expected)) << s.name;

        auto fonts = run_tool({"pdffonts", file.path()});
        ASSERT_EQ(fonts.exit_code, 0) << s.name;
        const auto at = fonts.out.find(s.face);
        ASSERT_NE(at, std::string::npos) << s.name << ": " << fonts.out;
        // The row is cut from the face name to the line's end, so a prefix before the name doesn't
        // matter and other fonts' rows can't satisfy the checks below.
        const std::string row = fonts.out.substr(at, fonts.out.find('\n', at) - at);
        if (s.face == "Inter") {
            EXPECT_NE(row.find("CID"), std::string::npos) << row;
            EXPECT_NE(row.find("Identity-H"), std::string::npos) << row;
            EXPECT_NE(row.find(" yes "), std::string::npos) << row;
        } else {
            EXPECT_NE(row.find("Type 1"), std::string::npos) << row;
            EXPECT_NE(row.find(" no "), std::string::npos) << row;
        }

        auto info = run_tool({"pdfinfo", file.path()});
        EXPECT_EQ(field(info.out, "Title"), "Sample " + std::string(s.name)) << s.name;
        EXPECT_EQ(field(info.out, "Producer"), "Dovel") << s.name;
        EXPECT_EQ(field(info.out, "Pages"), std::to_string(s.pages)) << s.name;

        // At 50 pixels an inch the 72-point margins are 50 pixels wide.
        const auto stem = std::filesystem::temp_directory_path() / ("text-ink-" + std::to_string(::getpid()));
        // Just the first page is drawn, in black and white, so each pixel is either ink or paper.
        auto render = run_tool({"pdftoppm", "-r", "50", "-mono", "-f", "1", "-l", "1", file.path(), stem.string()});
        ASSERT_EQ(render.exit_code, 0) << s.name;
        std::filesystem::path pbm;
        // pdftoppm adds the page number to the stem, padded to the digits of the page count, so
        // the name varies between samples and is looked up by its prefix. The process id in the
        // stem keeps parallel runs apart.
        for (const auto& e : std::filesystem::directory_iterator(stem.parent_path()))
            if (e.path().filename().string().rfind(stem.filename().string() + "-", 0) == 0) pbm = e.path();
        auto image = dovel_testing::read_pbm(pbm);
        // Removed before the assertion, so a failed read leaves nothing behind and the next
        // sample, using the same stem, can't pick up this image.
        std::filesystem::remove(pbm);
        ASSERT_TRUE(image.has_value()) << s.name;
        // Rows are padded to whole bytes: 612 points at 50 pixels an inch are 425 pixels, which
        // take 54 bytes.
        const std::uint32_t stride = (image->width + 7) / 8;
        std::uint64_t inside = 0, outside = 0;
        for (std::uint32_t y = 0; y < image->height; ++y)
            for (std::uint32_t x = 0; x < image->width; ++x) {
                // The leftmost pixel is the highest bit, and a set bit is black: x = 10 is tested
                // in byte 1 with mask 0x20.
                if (!(image->rows[y * stride + x / 8] & (0x80 >> (x % 8)))) continue;
                // One pixel of slack for rounding at the edges: on a page 425 pixels wide, ink may
                // lie from x = 49 to 376.
                const bool in = x >= 49 && x <= image->width - 49 && y >= 49 && y <= image->height - 49;
                ++(in ? inside : outside);
            }
        // Without this a blank page would pass the margin check.
        EXPECT_GT(inside, 0u) << s.name;
        EXPECT_EQ(outside, 0u) << s.name;
    }
}

}  // namespace
}  // namespace dovel_create
