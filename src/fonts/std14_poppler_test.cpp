// The standard-14 widths against poppler's own core-font metrics: every byte
// of every face is shown as a word of its own line, and the word boxes that
// `pdftotext -bbox` reports must be as wide as WIDTHS says.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "fonts/std14_metrics.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_fonts::std14 {
namespace {

using std14_metrics::BASE_FONTS;
using std14_metrics::WIDTHS;

constexpr double kSize = 10;
// Four times the font size, so the word boxes of neighbouring codes stay well apart.
constexpr double kLine = 40;
// Baseline of code 0. Code 255 lands at 10300 - 255 × 40 = 100, still on the page.
constexpr double kTop = 10300;

TEST(Std14Poppler, WidthsEqualPopplersCoreFontMetrics) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not found; skipping";
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int f = 0; f < 14; ++f) {
        // Three object numbers per face: 10 to 12 for the first, 49 to 51 for the last, clear of
        // the catalog (1) and page tree (2).
        std::uint32_t page = 10 + 3 * f, content = page + 1, font = page + 2;
        kids += fmt::format("{} 0 R ", page);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 {}] "
                                   "/Resources << /Font << /F {} 0 R >> >> /Contents {} 0 R >>",
                                   kTop + 20, font, content));
        // Symbol and ZapfDingbats keep their built-in encodings, by which their rows of WIDTHS are
        // indexed.
        std::string enc = f < 12 ? " /Encoding /WinAnsiEncoding" : "";
        b.object(font, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{}{} >>", BASE_FONTS[f], enc));
        std::string ops;
        for (int code = 0; code < 256; ++code) {
            if (WIDTHS[f][code] == 0) continue;
            // Code 0x41 (65) is drawn at y = 10300 - 2600 = 7700. The page is 10320 high, so that
            // is 2620 below its top, the way the boxes are measured.
            ops += fmt::format("BT /F {} Tf 10 {} Td <{:02X}> Tj ET\n", kSize, kTop - code * kLine, code);
        }
        b.stream(content, "", ops);
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count 14 >>", kids));
    dovel_testing::TempDir dir;
    std::string pdf = b.build();
    ASSERT_TRUE(dovel_testing::write_file(dir / "w.pdf", pdf.data(), pdf.size()));
    auto run = dovel_testing::run_tool({"pdftotext", "-bbox", (dir / "w.pdf").string(), "-"});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    std::regex word_re(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">)re");
    int face = -1, compared = 0, agree = 0;
    std::string mismatches;
    std::size_t pos = 0;
    const std::string& out = run.out;
    // Walks page and word tags in the order they occur; each page tag moves on to the next face,
    // since page f shows face f.
    while (true) {
        std::size_t next_page = out.find("<page ", pos);
        std::size_t next_word = out.find("<word ", pos);
        if (next_word == std::string::npos) break;
        if (next_page != std::string::npos && next_page < next_word) {
            ++face;
            pos = next_page + 1;
            continue;
        }
        std::smatch m;
        // A short slice keeps the regex from searching the whole remaining output for each word.
        std::string tail = out.substr(next_word, 200);
        pos = next_word + 1;
        if (!std::regex_search(tail, m, word_re) || face < 0 || face > 13) continue;
        double x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = std::stod(m[3]), y1 = std::stod(m[4]);
        // The code whose baseline (20 + code × line below the page top) lies
        // nearest the middle of the box.
        int best = -1;
        double best_d = 1e9;
        for (int c = 0; c < 256; ++c) {
            double d = std::fabs((y0 + y1) / 2 - (20 + c * kLine));
            if (WIDTHS[face][c] != 0 && d < best_d) best_d = d, best = c;
        }
        // A box more than half a line from every candidate baseline cannot be tied to a code and
        // is not counted.
        if (best < 0 || best_d > kLine / 2) continue;
        ++compared;
        // Back to thousandths of an em: a box 6.67 wide at size 10 gives 667.
        long got = std::lround((x1 - x0) / kSize * 1000);
        if (got == WIDTHS[face][best]) {
            ++agree;
        } else {
            mismatches += fmt::format("{} 0x{:02X}: ours {} poppler {}\n", BASE_FONTS[face], best,
                                      WIDTHS[face][best], got);
        }
    }
    // Poppler's Courier differs from the published 600 on one glyph (0xB1
    // plusminus); every other width must agree.
    EXPECT_GE(compared, 2900);
    // Four, because the plusminus glyph may differ once in each of the four Courier faces.
    EXPECT_GE(agree, compared - 4) << mismatches;
    RecordProperty("compared", compared);
    RecordProperty("agree", agree);
    std::printf("standard-14 widths vs poppler: %d of %d agree\n%s", agree, compared, mismatches.c_str());
}

}  // namespace
}  // namespace dovel_fonts::std14
