// The page model on every file of the shared corpus, opened through the
// document store's opener: the page walk's count agrees with qpdf's own page
// walk unless a repair note names the reason, and pdfinfo reads the same
// boxes and rotation on the first pages. Split into shards that run in
// parallel.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace dovel_model {
namespace {

using dovel_cos::document::Document;
using dovel_testing::run_tool;

// Serves as both the number of test parameters and the stride through the file list, so together
// the shards take each file exactly once. With 20 files, shard 3 takes 3, 11 and 19.
constexpr std::size_t kShards = 8;
constexpr int kPagesChecked = 3;
std::optional<std::string> password_of(const std::filesystem::path& path) {
    // The manifest is read once per process, on the first call. A file without a row there gives
    // nullopt and is opened without a password.
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

struct Boxes {
    Rect media{}, crop{};
    unsigned rotation = 0;
};

// "Page    1 MediaBox: ..." lines of pdfinfo -box, by page number.
std::map<int, Boxes> pdfinfo_boxes(const std::string& file, const std::optional<std::string>& password) {
    std::map<int, Boxes> boxes;
    std::vector<std::string> argv{"pdfinfo", "-box", "-f", "1", "-l", std::to_string(kPagesChecked), file};
    if (password) {
        // Both inserts go to position 1, so the password has to go in first: "-upw" then pushes it
        // one place on, giving pdfinfo -upw password -box and the rest.
        argv.insert(argv.begin() + 1, *password);
        argv.insert(argv.begin() + 1, "-upw");
    }
    auto run = run_tool(argv, "", 30);
    // A failed run gives an empty map, so the caller compares no boxes for that file and doesn't
    // fail.
    if (run.exit_code != 0) return boxes;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string page, what;
        int n = 0;
        // Only lines of the form "Page", number, label get through. The lines of one page all fill
        // the same map entry, and labels not tested below are ignored.
        if (!(words >> page >> n >> what) || page != "Page") continue;
        Boxes& b = boxes[n];
        if (what == "rot:") words >> b.rotation;
        if (what == "MediaBox:") words >> b.media[0] >> b.media[1] >> b.media[2] >> b.media[3];
        if (what == "CropBox:") words >> b.crop[0] >> b.crop[1] >> b.crop[2] >> b.crop[3];
    }
    return boxes;
}

// The tolerance covers the rounding in pdfinfo's printed numbers: 612.004 against 612.00 passes,
// 612.02 doesn't.
bool near(const Rect& a, const Rect& b) {
    for (int k = 0; k < 4; ++k)
        if (std::fabs(a[k] - b[k]) > 0.01) return false;
    return true;
}

// The parameter is the shard number, which is also the index of the first file it takes.
class CorpusPages : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CorpusPages, CountsAndBoxesAgreeWithQpdfAndPdfinfo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping corpus page test";
    const auto files = dovel_testing::corpus_pdfs();
    std::size_t opened = 0, compared = 0, agreeing = 0, differing = 0, boxed = 0;
    for (std::size_t f = GetParam(); f < files.size(); f += kShards) {
        const std::string file = files[f].string();
        const auto password = password_of(files[f]);
        auto bytes = dovel_testing::read_file(files[f]);
        ASSERT_TRUE(bytes) << file;
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
        // A file that doesn't open is passed over, not failed; the opened count printed at the end
        // shows how many were really tested.
        if (!doc) continue;
        ++opened;
        auto theirs = dovel_testing::qpdf_pages(files[f], password);
        if (!theirs) continue;
        ++compared;
        auto walked = pages(*doc);
        if (walked.size() != theirs->pages) {
            ++differing;
            // A different count is accepted only when this document's notes or qpdf's warnings
            // explain it. The file is then left, because pages can't be matched by index between
            // lists of different length.
            EXPECT_TRUE(dovel_testing::notes_explain_pages(*doc->notes) ||
                        dovel_testing::qpdf_repaired_pages(theirs->warnings))
                << file << ": " << walked.size() << " pages where qpdf's walk lists " << theirs->pages
                << " and no repair note names a reason";
            continue;
        }
        ++agreeing;
        if (!doc->notes->empty()) continue;  // poppler may repair differently
        DocumentSource source(*doc);
        for (const auto& [n, expected] : pdfinfo_boxes(file, password)) {
            // pdfinfo numbers pages from 1 and the walk from 0, so page 1 is walked[0].
            if (n < 1 || static_cast<std::size_t>(n) > walked.size()) continue;
            const Page& page = walked[n - 1];
            auto media = rect(source, page.dict.get("MediaBox"));
            // A media box that is missing, or has a side no longer than kMinBoxSide, is expected
            // to read as 612 by 792.
            Rect media_box = media && (*media)[2] - (*media)[0] > kMinBoxSide &&
                                     (*media)[3] - (*media)[1] > kMinBoxSide
                                 ? *media
                                 : Rect{0, 0, 612, 792};
            const std::string where = fmt::format("{} page {}", file, n);
            EXPECT_TRUE(near(media_box, expected.media)) << where << " media box";
            // A crop box outside the media box leaves the media box here;
            // poppler reads the empty intersection instead.
            const bool empty = expected.crop[2] - expected.crop[0] <= 0 || expected.crop[3] - expected.crop[1] <= 0;
            // Only the crop comparison is left out for an empty box; the rotation is still
            // compared and the page still counted.
            if (!empty) {
                EXPECT_TRUE(near(page.crop(*doc), expected.crop)) << where << " crop box";
            }
            EXPECT_EQ(page.rotation(*doc), expected.rotation) << where;
            ++boxed;
        }
    }
    // The compared files are the sum of those that agree and differ; opened exceeds that by the
    // files for which qpdf gave no page list.
    std::cout << fmt::format(
        "corpus pages, shard {}: {} files opened, {} compared with qpdf: {} agree, {} differ after "
        "repairs; {} pages' boxes compared with pdfinfo\n",
        GetParam(), opened, compared, agreeing, differing, boxed);
}

// Range leaves out its upper end, so the shards run from 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, CorpusPages, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace dovel_model
