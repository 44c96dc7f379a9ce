// The print reader over the corpus, checked against qpdf and poppler:
// every file that qpdf checks without warnings and that is not encrypted
// reads (refusals listed below with their causes), with qpdf's page count
// and pdfinfo's media box, crop box and rotation for every page. Then the
// print-ready files the imposition writes from the corpus all read, with
// pdfinfo's page counts.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "crypt/types.h"
#include "model/document_source.h"
#include "print/imposition.h"
#include "testing/corpus.h"
#include "testing/pdfinfo.h"
#include "trelk/print/sheets/print_ready_test.h"
#include "trelk/print/sheets/read.h"

namespace trelk_print::sheets::read_corpus {
namespace {

namespace fs = std::filesystem;

// Share of the eligible files of the whole corpus that must read.
constexpr double kMinRead = 0.95;
// Absolute difference allowed per coordinate: 611.995 matches 612, 611.98 does not.
constexpr double kBoxTolerance = 0.01;

// Eligible files the reader refuses: the message, then the cause.
#define TRELK_READ_FAILED "the print-ready PDF could not be read for printing: "
// Has to match the reader's behaviour both ways: an eligible file that is refused must be listed
// with its exact message, and a listed file that reads is a failure. The share test also compares
// the number of refusals with the size of this map, so an entry whose file is gone from the
// corpus, or is no longer eligible, shows up there.
const std::map<std::string, std::pair<std::string, std::string>> kRefused = {
    {"basic/qpdf_uo-1.pdf",
     {TRELK_READ_FAILED "nondefault or invalid UserUnit is not supported",
      "its pages have /UserUnit 2, 1.5, 0.75 and 1.25: the reader prints pages of the default unit only"}},
    {"xref-streams/qpdf_object-stream-self-ref.pdf",
     {TRELK_READ_FAILED "no document catalog",
      "the object stream's header lists the stream itself first, so the index the cross-reference stream gives the "
      "catalog names another object; qpdf looks the objects of a stream up by number"}},
    {"xref-streams/qpdf_xref-range.pdf",
     {TRELK_READ_FAILED "the cross-reference table is damaged",
      "its only cross-reference stream has /Filter null, which the reader takes for a filter it does not know; "
      "qpdf reads null as no filter"}},
    {"incremental/qpdf_incremental-3.pdf",
     {TRELK_READ_FAILED "page content is missing",
      "the last revision frees the page's content stream; qpdf reads an empty page"}},
    {"images/qpdf_tiff-predictor.pdf",
     {TRELK_READ_FAILED "the cross-reference table is damaged",
      "its only cross-reference stream is TIFF-predicted (Predictor 2), which the reader does not undo"}},
    {"pdf20/pdfassoc_PDF-2.0-with-offset-start.pdf",
     {TRELK_READ_FAILED "the cross-reference table is damaged",
      "the PDF starts after a line of text, so every offset is short by its length: qpdf finds the shift, the reader "
      "never repairs"}},
};
#undef TRELK_READ_FAILED

// Read files whose pages can't be compared with the tools, each with its cause.
const std::map<std::string, std::string> kUncompared = {
    {"damaged/pdfjs_poppler-67295-0.pdf",
     "the root's /Count is 9999999999: qpdf --show-npages prints it and pdfinfo refuses the file; qpdf's own page "
     "walk (--show-pages) lists the one page the reader finds"},
};
// Pages whose crop box differs from poppler's, each with its cause.
const std::map<std::pair<std::string, std::size_t>, std::string> kCropDiffers = {
    {{"damaged/pdfjs_boundingBox_invalid.pdf", 3},
     "the crop box [600 800 1000 1000] meets the media box [0 0 600 800] only at a corner: poppler keeps the empty "
     "intersection, the reader falls back to the media box"},
};

using PageBoxes = dovel_testing::PdfinfoPage;

// pdfinfo's boxes and rotation of every page.
std::optional<std::vector<PageBoxes>> pdfinfo_boxes(const fs::path& file, std::size_t pages) {
    return dovel_testing::pdfinfo_boxes(file, pages);
}

// None when the tool fails or prints no number; compared with a page count, none is unequal, so
// the test reports it as a mismatch.
std::optional<std::size_t> qpdf_npages(const fs::path& file) {
    auto r = dovel_testing::peer_run({"qpdf", "--show-npages", file.string()}, 120);
    // qpdf exits with 3 when it finished with warnings; its count is still taken then.
    if (r.exit_code != 0 && r.exit_code != 3) return std::nullopt;
    // stoul throws on text that does not start with a number and stops at the line break after
    // one.
    try {
        return std::stoul(r.out);
    } catch (...) {
        return std::nullopt;
    }
}

using dovel_testing::pdfinfo_pages;

// qpdf --check passes without a warning and the file is not encrypted.
bool eligible(const fs::path& file) {
    auto r = dovel_testing::peer_run({"qpdf", "--check", file.string()}, 300);
    // Exit code 0 is not enough, as encrypted files can pass the check too. The test relies on
    // qpdf's wording and searches both output streams for warnings.
    return r.exit_code == 0 && r.out.find("File is not encrypted") != std::string::npos &&
           r.out.find("WARNING") == std::string::npos && r.err.find("WARNING") == std::string::npos;
}

// a holds the left, bottom, right and top coordinates in the order of Rect's members.
bool near(const double* a, const Rect& b) {
    const double v[4] = {b.llx, b.lly, b.urx, b.ury};
    for (int i = 0; i < 4; ++i)
        if (std::abs(a[i] - v[i]) > kBoxTolerance) return false;
    return true;
}

std::string text(const Rect& r) { return fmt::format("[{} {} {} {}]", r.llx, r.lly, r.urx, r.ury); }

// Builds the key form used by the maps above: the last folder and the file name, such as
// "basic/qpdf_uo-1.pdf". Deeper folders are dropped.
std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

class ReadCorpus : public testing::TestWithParam<std::string> {};

// A category as a test name ("forms-acro" as forms_acro).
std::string category_name(const testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    // googletest accepts only letters, digits and underscores in the names of parameterized tests.
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

// Runs once per category. Differences in a file are recorded and the loop goes on to the next one,
// while a file that can't be loaded, or a tool that gives no page data, ends the category through
// ASSERT_TRUE.
TEST_P(ReadCorpus, EligibleFilesReadAsQpdfAndPopplerDo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found";
    std::size_t files = 0, eligible_files = 0, read_files = 0, pages = 0;
    for (const fs::path& p : dovel_testing::corpus_pdfs(GetParam())) {
        ++files;
        if (!eligible(p)) continue;
        ++eligible_files;
        const std::string name = name_of(p);
        auto bytes = dovel_testing::read_file(p);
        ASSERT_TRUE(bytes) << name;
        // The result borrows from bytes, which therefore has to outlive every use of sheets in
        // this iteration.
        auto sheets = read(*bytes);
        auto excused = kRefused.find(name);
        if (!sheets) {
            if (excused == kRefused.end()) {
                ADD_FAILURE() << name << ": refused: " << sheets.error().message();
            } else {
                // Comparing the message catches a file that is still refused, but for a different
                // reason than the one listed.
                EXPECT_EQ(sheets.error().message(), excused->second.first) << name;
            }
            continue;
        }
        if (excused != kRefused.end()) ADD_FAILURE() << name << ": listed as refused, but reads";
        ++read_files;
        pages += sheets->pages.size();
        if (kUncompared.contains(name)) {
            // For these files the count comes from qpdf's listing of the pages instead of the
            // stored /Count, and boxes and rotation are not compared.
            auto listed = dovel_testing::qpdf_pages(p);
            ASSERT_TRUE(listed) << name;
            EXPECT_EQ(listed->pages, sheets->pages.size()) << name;
            continue;
        }
        EXPECT_EQ(qpdf_npages(p), sheets->pages.size()) << name;
        auto boxes = pdfinfo_boxes(p, sheets->pages.size());
        ASSERT_TRUE(boxes) << name;
        for (std::size_t i = 0; i < sheets->pages.size(); ++i) {
            const Sheet& s = sheets->pages[i];
            const PageBoxes& b = (*boxes)[i];
            EXPECT_TRUE(near(b.media, s.media_box)) << name << " page " << i + 1 << ": media box " << text(s.media_box);
            // Keys count pages from 1, so index 2 is looked up as page 3. Only the crop box is
            // exempt; the media box and rotation of such a page are still checked.
            if (!kCropDiffers.contains({name, i + 1})) {
                EXPECT_TRUE(near(b.crop, s.crop_box)) << name << " page " << i + 1 << ": crop box " << text(s.crop_box);
            }
            EXPECT_EQ(static_cast<int>(s.rotate), b.rot) << name << " page " << i + 1;
        }
    }
    std::printf("%s: %zu files, %zu eligible, %zu read (%zu pages)\n", GetParam().c_str(), files, eligible_files,
                read_files, pages);
}

// The share over the whole corpus (the tools' answers come from the run's
// shared cache when the per-category checks asked first).
TEST(ReadCorpusShare, AtLeastTheShareOfEligibleFilesRead) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    std::size_t eligible_files = 0, read_files = 0;
    for (const fs::path& p : dovel_testing::corpus_pdfs()) {
        if (!eligible(p)) continue;
        ++eligible_files;
        auto bytes = dovel_testing::read_file(p);
        ASSERT_TRUE(bytes);
        if (read(*bytes)) ++read_files;
    }
    // Prevents a division by zero below, and a corpus without eligible files from passing.
    ASSERT_GT(eligible_files, 0u);
    const double share = double(read_files) / double(eligible_files);
    std::printf("%zu of %zu eligible files read (%.2f%%), %zu refused and listed\n", read_files, eligible_files,
                100 * share, kRefused.size());
    // With the six files listed as refused, the share reaches 0.95 from 120 eligible files on: 114
    // / 120 is exactly the limit.
    EXPECT_GE(share, kMinRead);
    // Stricter than the share: one unlisted refusal fails here even when the share is still well
    // above the limit.
    EXPECT_EQ(eligible_files - read_files, kRefused.size());
}

// The categories are listed by hand, so a new corpus folder gets its per-file checks only once it
// is added here.
INSTANTIATE_TEST_SUITE_P(Categories, ReadCorpus,
                         testing::Values("basic", "damaged", "encrypted", "xref-streams", "incremental", "linearized",
                                         "forms-acro", "forms-xfa", "annotations", "signatures", "fonts", "images",
                                         "graphics", "text", "text-rtl-cjk", "tagged", "pdfa", "pdf20", "3d", "large"),
                         category_name);

// The print-ready files of the corpus: one page a sheet, Fit on US Letter.
class PrintReadyCorpus : public testing::TestWithParam<std::string> {};

// Feeds the reader what the imposition writes, so no refusal is excused here, unlike for the
// corpus files themselves.
TEST_P(PrintReadyCorpus, EveryPrintReadyFileReads) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfinfo")) GTEST_SKIP() << "pdfinfo not found";
    std::size_t written = 0, read_files = 0;
    dovel_testing::TempDir dir;
    for (const fs::path& p : dovel_testing::corpus_pdfs(GetParam())) {
        const std::string name = name_of(p);
        auto ready = print_ready::of(p);
        // Corpus files without a print-ready version are left out of both counters.
        if (!ready) continue;
        const std::size_t count = ready->pages;
        const std::vector<std::uint8_t>* printed = &ready->bytes;
        ++written;
        // The reader works on the bytes in memory, but pdfinfo needs a file. The same path is
        // overwritten for each document, so pdfinfo has to be asked within the same iteration.
        const fs::path out = dir / "ready.pdf";
        ASSERT_TRUE(dovel_testing::write_file(out, printed->data(), printed->size()));
        auto sheets = read(*printed);
        if (!sheets) {
            ADD_FAILURE() << name << ": refused: " << sheets.error().message();
            continue;
        }
        ++read_files;
        EXPECT_EQ(pdfinfo_pages(out), sheets->pages.size()) << name;
        // The reader's count must agree with two independent sources: pdfinfo above and the number
        // the imposition reports here.
        EXPECT_EQ(sheets->pages.size(), count) << name;
        // The newest section of a print-ready file has to be a cross-reference stream, not a
        // classic table.
        EXPECT_TRUE(sheets->newest_is_stream) << name;
    }
    std::printf("%s: %zu print-ready files, %zu read\n", GetParam().c_str(), written, read_files);
    EXPECT_EQ(read_files, written);
}

// A smaller set than for the test above: folders such as "damaged", "images" and "pdfa" are not
// run through the imposition here.
INSTANTIATE_TEST_SUITE_P(Categories, PrintReadyCorpus,
                         testing::Values("basic", "text", "graphics", "fonts", "large", "annotations", "forms-acro",
                                         "encrypted", "incremental", "xref-streams", "linearized", "pdf20"),
                         category_name);

}  // namespace
}  // namespace trelk_print::sheets::read_corpus
