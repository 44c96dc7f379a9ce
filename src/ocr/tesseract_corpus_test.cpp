// Our tesseract engine against the tesseract program run directly: the
// languages and version it reports, and the words of pages drawn by pdftoppm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ocr/ocr.h"
#include "ocr/png.h"
#include "ocr/tesseract.h"
#include "testing/corpus.h"
#include "testing/drawn.h"
#include "testing/one_processor.h"
#include "testing/one_thread.h"
#include "testing/png_read.h"
#include "testing/scratch.h"

namespace tesseract_corpus_test {

namespace fs = std::filesystem;
namespace t = dovel_ocr::tesseract;

constexpr const char* kNoTesseract = "the tesseract program is not installed; skipping";

std::shared_ptr<t::TesseractCli> installed() {
    if (!dovel_testing::have_tool("tesseract") || std::getenv("DOVEL_TESSERACT")) return nullptr;
    // The installed program, started with one thread (see run_direct).
    if (const auto one = dovel_testing::one_thread_tesseract()) return t::TesseractCli::at(*one);
    return t::TesseractCli::find();
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto nl = s.find('\n', pos);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

TEST(TesseractProgram, LanguagesAndVersionAreThoseItPrints) {
    const auto cli = installed();
    if (!cli) GTEST_SKIP() << kNoTesseract;
    const auto listing = dovel_testing::run_tool({"tesseract", "--list-langs"});
    ASSERT_EQ(listing.exit_code, 0);
    std::vector<dovel_ocr::Language> expected;
    for (const auto& l : lines_of(listing.out + listing.err)) {
        if (l.empty() || l.find(' ') != std::string::npos) continue;
        expected.push_back({l, t::display_name(l)});
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(cli->languages(), expected);
    EXPECT_NE(std::find(expected.begin(), expected.end(), dovel_ocr::Language{"eng", "eng"}), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), dovel_ocr::Language{"deu", "deu"}), expected.end());

    const auto version = dovel_testing::run_tool({"tesseract", "--version"});
    ASSERT_EQ(version.exit_code, 0);
    const auto first = lines_of(version.out.empty() ? version.err : version.out);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(cli->version(), first[0]);
}

// First pages of text and basic documents, at most 10,000 pixels a side at 300 dpi.
const std::vector<std::string> kPages = {
    "text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf",
    "text/pdfbox_PDFBOX-3062-002207-p1.pdf",
    "text/pdfbox_PDFBOX-3498-Y5TLCWTIAE3FYDVJTV2TXRZGXLEDUNSW.pdf",
    "text/pdfbox_PDFBOX-5002.pdf",
    "text/pdfbox_data-000001.pdf",
    "text/pdfbox_sample_fonts_solidconvertor.pdf",
    "text/pdfcpu_testWithText.pdf",
    "text/pdfminer_2b.pdf",
    "text/pdfminer_issue-00352-hash-twos-complement.pdf",
    "text/pdfminer_jo.pdf",
    "text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf",
    "text/pypdf_crazyones.pdf",
    "text/pysample_multicolumn.pdf",
    "basic/opf_Neddy_Flyer_HeatherRyan.pdf",
    "basic/opf_calibre-lorem-ipsum.pdf",
    "basic/opf_ibooks-lorem-ipsum.pdf",
    "basic/opf_oo32-simple.pdf",
    "basic/opf_webCapture.pdf",
    "basic/pdfbox_test-landscape2.pdf",
    "basic/pdfbox_with_outline.pdf",
    "basic/pdfcpu_T6.pdf",
    "basic/pdfjs_rotation.pdf",
    "basic/pdflib_us_constitution.pdf",
    "basic/pyhanko_four-stamps-natural.pdf",
    "basic/pypdf_test-Orient.pdf",
    "basic/pysample_002-trivial-libre-office-writer.pdf",
    "basic/pysample_google-doc-document.pdf",
    "basic/qpdf_boxes.pdf",
    "basic/pdflib_normal.pdf",
    "basic/pysample_minimal-document.pdf",
};

// The word rows of a table as the program printed it: level 5, a
// confidence of at least 0 and text that is not blank.
std::vector<dovel_ocr::Word> direct_words(const std::string& table) {
    std::vector<dovel_ocr::Word> words;
    for (const auto& line : lines_of(table)) {
        std::vector<std::string> f;
        std::size_t pos = 0;
        for (;;) {
            const auto tab = line.find('\t', pos);
            f.push_back(line.substr(pos, tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        if (f.size() < 12 || f[0] != "5") continue;
        const float conf = std::stof(f[10]);
        const auto text = f[11];
        if (conf < 0 || text.find_first_not_of(" \t\r") == std::string::npos) continue;
        dovel_ocr::Word w;
        w.text = text;
        w.confidence = std::min(conf, 100.0f);
        w.x0 = std::stof(f[6]);
        w.y0 = std::stof(f[7]);
        w.x1 = w.x0 + std::stof(f[8]);
        w.y1 = w.y0 + std::stof(f[9]);
        words.push_back(w);
    }
    return words;
}

// Whether two readings hold the same words with the same boxes and confidences.
std::size_t same_words(const std::vector<dovel_ocr::Word>& mine, const std::vector<dovel_ocr::Word>& theirs) {
    std::size_t matched = 0;
    for (std::size_t k = 0; k < std::min(mine.size(), theirs.size()); ++k) {
        const auto& a = mine[k];
        const auto& b = theirs[k];
        matched += a.text == b.text && a.confidence == b.confidence && a.x0 == b.x0 && a.y0 == b.y0 &&
                   a.x1 == b.x1 && a.y1 == b.y1;
    }
    return matched;
}

// The program run directly goes through the remembering wrapper: the same
// program reads the same words from the same image with the same arguments
// (one thread), so a page another recognition check of this run already had
// read is answered from the run's store. Our engine here starts the program
// itself every time.
std::vector<dovel_ocr::Word> run_direct(const std::string& png) {
    const auto remembering = dovel_testing::remembering_tesseract();
    const std::string program = remembering ? remembering->string() : "tesseract";
    const auto direct = dovel_testing::run_tool({program, png, "stdout", "-l", "eng", "tsv"}, "", 300);
    EXPECT_EQ(direct.exit_code, 0) << direct.err;
    return direct_words(direct.out);
}

// Each shard keeps to the processor it starts on, and the program run
// directly gets one thread (tesseract's threads spin while they wait for each
// other: several runs at once on a busy machine slowed each other down past
// the time limit, a page of 4 seconds alone taking over 9 minutes); the words
// do not depend on the number of threads.
constexpr std::size_t kShards = 6;

class TesseractPages : public testing::TestWithParam<std::size_t> {};

TEST_P(TesseractPages, SameWordsBoxesAndConfidencesAsTheProgram) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed; skipping";
    const auto cli = installed();
    if (!cli) GTEST_SKIP() << kNoTesseract;
    const dovel_testing::OneProcessor pinned;
    const dovel_testing::OneThread one_thread;
    dovel_testing::ScratchDir dir;
    std::size_t words = 0, same_rgb = 0;
    for (std::size_t i = GetParam(); i < kPages.size(); i += kShards) {
        SCOPED_TRACE(kPages[i]);
        const auto pdf = dovel_testing::corpus_dir() / kPages[i];
        const auto prefix = dir / fmt::format("page{}", i);
        const auto drawn = dovel_testing::drawn_run(
            {"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile", pdf.string()});
        ASSERT_EQ(drawn.exit_code, 0);
        const auto png = prefix.string() + ".png";
        dovel_testing::write_file(png, drawn.out);
        auto pixels = dovel_testing::read_png_rgba(png);
        ASSERT_TRUE(pixels);
        auto image = dovel_ocr::OcrImage::make(pixels->width, pixels->height, std::move(pixels->rgba));
        ASSERT_TRUE(image) << image.error().message();
        image->set_resolution(300);
        const auto ours = cli->recognize(*image, "en");
        EXPECT_TRUE(ours) << ours.error().message();
        if (!ours) continue;
        std::vector<dovel_ocr::Word> mine;
        for (const auto& l : *ours) mine.insert(mine.end(), l.words.begin(), l.words.end());
        for (const auto& w : mine) EXPECT_EQ(w.source, "tesseract");

        // pdftoppm's file holds the pixels as RGB with their resolution, as
        // our engine hands them over.
        const auto theirs = run_direct(png);
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(mine.size(), theirs.size());
        const std::size_t same = same_words(mine, theirs);
        EXPECT_EQ(same, theirs.size());
        words += theirs.size();
        same_rgb += same;
    }
    std::cout << fmt::format("[ figures  ] shard {}: {} of {} words the same as the program on pdftoppm's RGB file\n",
                             GetParam(), same_rgb, words);
}

INSTANTIATE_TEST_SUITE_P(Shards, TesseractPages, testing::Range<std::size_t>(0, kShards));

}  // namespace tesseract_corpus_test
