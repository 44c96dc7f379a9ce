// The recognition job on real pages: first pages of text and basic files
// drawn by pdftoppm and wrapped as image-only scans (upright, turned by each
// quarter and on a /UserUnit page) are read with tesseract, and every placed
// word is compared with the word the program finds on the same pixels; and the
// skip rule against the pages where pdftotext finds text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <expected>
#include <string_view>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "engine/ocr.h"
#include "engine/session.h"
#include "ocr/ocr.h"
#include "ocr/png.h"
#include "ocr/tesseract.h"
#include "testing/corpus.h"
#include "testing/drawn.h"
#include "testing/one_processor.h"
#include "testing/one_thread.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace dovel_engine::session {
namespace ocr_corpus_test {

namespace fs = std::filesystem;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;


// The variants every scan is read in: its page rotation and user unit.
struct Variant {
    int rotate;
    double user_unit;
};
const std::vector<Variant> kVariants = {{0, 1}, {90, 1}, {180, 1}, {270, 1}, {0, 2}};

// The share of placed words that must find their word, and how much of the
// larger of the two boxes their overlap must cover.
constexpr double kMatchedShare = 0.98;
constexpr double kOverlapShare = 0.9;

struct Box {
    double x0, y0, x1, y1;
    double area() const { return std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0); }
};

// The word rows of the table the program printed.
std::vector<std::pair<std::string, Box>> direct_words(const std::string& table) {
    std::vector<std::pair<std::string, Box>> out;
    for (const auto& line : dovel_ocr::tesseract::parse_tsv_bounded(table).lines)
        for (const auto& w : line.words) out.push_back({w.text, {w.x0, w.y0, w.x1, w.y1}});
    return out;
}

// A placed word in pixels of the scan's PNG: the wrapped page drawn at
// 300 dpi (as pdftoppm -r 300 draws the displayed page), its points times
// the user unit.
Box png_box(const dovel_ocr::PlacedWord& w, const ocr::PageInfo& info, double dpi) {
    std::array<std::array<double, 2>, 4> corners = {{
        w.origin,
        {w.origin[0] + w.u[0], w.origin[1] + w.u[1]},
        {w.origin[0] + w.v[0], w.origin[1] + w.v[1]},
        {w.origin[0] + w.u[0] + w.v[0], w.origin[1] + w.u[1] + w.v[1]},
    }};
    Box b{1e300, 1e300, -1e300, -1e300};
    const double bw = info.box[2] - info.box[0], bh = info.box[3] - info.box[1];
    for (const auto& c : corners) {
        // User space → fractions of the page box (y from the top) → turned as displayed.
        const double fx = (c[0] - info.box[0]) / bw, fy = (info.box[3] - c[1]) / bh;
        double dx = fx, dy = fy;
        switch (info.rotation) {
            case 90: dx = 1 - fy, dy = fx; break;
            case 180: dx = 1 - fx, dy = 1 - fy; break;
            case 270: dx = fy, dy = 1 - fx; break;
            default: break;
        }
        const double x = dx * info.width * dpi / 72, y = dy * info.height * dpi / 72;
        b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
    return b;
}

double overlap(const Box& a, const Box& b) {
    const Box i{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    if (i.x1 <= i.x0 || i.y1 <= i.y0) return 0;
    return i.area() / std::max(a.area(), b.area());
}

Shared shared(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

constexpr std::size_t kShards = 8;

// The program's answer for each distinct image, asked once: the page's
// variants (turned and with another user unit) draw the same upright pixels,
// and a pixel that differs is a new image that the program reads afresh.
class RememberingRecognizer : public dovel_ocr::Recognizer {
public:
    explicit RememberingRecognizer(std::shared_ptr<const dovel_ocr::Recognizer> inner) : inner_(std::move(inner)) {}
    std::string_view id() const override { return inner_->id(); }
    bool available() const override { return inner_->available(); }
    std::vector<dovel_ocr::Language> languages() const override { return inner_->languages(); }
    std::expected<std::vector<dovel_ocr::Line>, dovel_ocr::OcrError> recognize(
        const dovel_ocr::OcrImage& image, std::string_view languages) const override {
        const std::lock_guard lock(mutex_);
        for (const auto& seen : seen_)
            if (seen.width == image.width() && seen.height == image.height() && seen.languages == languages &&
                seen.pixels == image.pixels())
                return seen.lines;
        auto lines = inner_->recognize(image, languages);
        if (lines) seen_.push_back({image.width(), image.height(), std::string(languages), image.pixels(), *lines});
        if (seen_.size() > 2) seen_.erase(seen_.begin());
        return lines;
    }

private:
    struct Seen {
        std::uint32_t width = 0, height = 0;
        std::string languages;
        std::vector<std::uint8_t> pixels;
        std::vector<dovel_ocr::Line> lines;
    };
    std::shared_ptr<const dovel_ocr::Recognizer> inner_;
    mutable std::mutex mutex_;
    mutable std::vector<Seen> seen_;
};

class OcrScans : public testing::TestWithParam<std::size_t> {};

TEST_P(OcrScans, PlacedWordsLandOnTheProgramsWords) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed; skipping";
    if (!dovel_testing::have_tool("tesseract") || std::getenv("DOVEL_TESSERACT"))
        GTEST_SKIP() << "the tesseract program is not installed; skipping";
    ocr::OcrSettings settings;
    settings.engine = ocr::OcrEngine::Tesseract;
    // The installed program with one thread, as the program run directly
    // below; its readings are kept for the other checks of the run that read
    // the same scans.
    if (const auto one = dovel_testing::remembering_tesseract()) settings.tesseract_path = one->string();
    auto recognizers = ocr::recognizers(settings);
    ASSERT_TRUE(recognizers) << recognizers.error();
    ASSERT_TRUE(recognizers->primary);
    recognizers->primary = std::make_shared<const RememberingRecognizer>(recognizers->primary);
    const dovel_testing::OneProcessor pinned;
    const dovel_testing::OneThread one_thread;
    dovel_testing::ScratchDir dir;
    std::size_t placed = 0, matched = 0;
    for (std::size_t i = GetParam(); i < dovel_testing::kScanSources.size(); i += kShards) {
        SCOPED_TRACE(dovel_testing::kScanSources[i]);
        const auto prefix = dir / fmt::format("page{}", i);
        const auto drawn = dovel_testing::drawn_run({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile",
                                                     (dovel_testing::corpus_dir() / dovel_testing::kScanSources[i]).string()});
        ASSERT_EQ(drawn.exit_code, 0);
        const std::string png = prefix.string() + ".png";
        dovel_testing::write_file(png, drawn.out);
        const auto pixels = dovel_testing::read_png_rgba(png);
        ASSERT_TRUE(pixels);
        // pdftoppm's file holds the pixels as RGB with their resolution, as
        // our engine hands them over.
        // Through the remembering wrapper, as our engine here: the same
        // program, image and arguments read the same words.
        const auto remembering = dovel_testing::remembering_tesseract();
        const std::string program = remembering ? remembering->string() : "tesseract";
        const auto direct = dovel_testing::run_tool({program, png, "stdout", "-l", "eng", "tsv"}, "", 300);
        ASSERT_EQ(direct.exit_code, 0) << direct.err;
        const auto theirs = direct_words(direct.out);
        for (const auto& v : kVariants) {
            SCOPED_TRACE(fmt::format("rotation {}, user unit {}", v.rotate, v.user_unit));
            const auto bytes = shared(dovel_testing::scan_pdf(*pixels, 300, v.rotate, v.user_unit));
            Session s;
            auto parsed = dovel_cos::document::Document::open(bytes);
            ASSERT_TRUE(parsed);
            auto id = s.open_parsed("scan.pdf", std::nullopt, bytes, std::nullopt, std::move(parsed));
            ASSERT_TRUE(id);
            auto job = s.ocr_job(*id, {}, settings);
            ASSERT_TRUE(job);
            // The image's own 300 dpi, whatever the page's size.
            EXPECT_NEAR(job->render_scale(0), 300.0 / 72, 1e-3);
            const auto pages = std::move(*job).run([&](ocr::OcrShot& shot) { return shot.read(*recognizers); });
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_FALSE(pages[0].skipped) << pages[0].skipped.value_or("");
            const ocr::PageInfo& info = s.get(*id)->info().pages[0];
            std::size_t here = 0, found = 0;
            for (const auto& w : pages[0].words) {
                ++here;
                const Box mine = png_box(w, info, 300);
                found += std::any_of(theirs.begin(), theirs.end(), [&](const auto& t) {
                    return t.first == w.text && overlap(mine, t.second) >= kOverlapShare;
                });
            }
            // The share holds over all words; single pages below it are shown.
            if (found < kMatchedShare * here)
                std::cout << fmt::format("[ below    ] {} rotation {} unit {}: {} of {} words\n", dovel_testing::kScanSources[i], v.rotate,
                                         v.user_unit, found, here);
            placed += here;
            matched += found;
        }
    }
    std::cout << fmt::format("[ figures  ] shard {}: {} of {} placed words ({:.2f} %) on the program's word\n",
                             GetParam(), matched, placed, placed ? 100.0 * matched / placed : 0.0);
    EXPECT_GT(placed, 0u);
    EXPECT_GE(matched, kMatchedShare * placed) << matched << " of " << placed << " words";
}

INSTANTIATE_TEST_SUITE_P(Shards, OcrScans, testing::Range<std::size_t>(0, kShards));

// Pages of every text file: skipped for their own text exactly where
// pdftotext finds text (at least 99 % of such pages).
TEST(OcrSkipRule, PagesWithTextAreSkipped) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed; skipping";
    std::size_t with_text = 0, skipped = 0, other = 0;
    std::vector<std::string> differences;
    for (const auto& path : dovel_testing::corpus_pdfs("text")) {
        const auto rel = fs::relative(path, dovel_testing::corpus_dir()).string();
        const auto text = dovel_testing::peer_run({"pdftotext", "-layout", path.string(), "-"});
        if (text.exit_code != 0) continue;
        std::vector<bool> has;
        std::string page;
        for (const char c : text.out + "\f") {
            if (c == '\f') {
                has.push_back(page.find_first_not_of(" \t\r\n") != std::string::npos);
                page.clear();
            } else {
                page += c;
            }
        }
        if (!has.empty() && !text.out.empty() && text.out.back() == '\f') has.pop_back();
        Session s;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        auto parsed = dovel_cos::document::Document::open(bytes);
        if (!parsed) continue;
        auto id = s.open_parsed(rel, std::nullopt, bytes, std::nullopt, std::move(parsed));
        if (!id) continue;
        ocr::OcrSettings settings;
        settings.dpi = 72;
        auto job = s.ocr_job(*id, {}, settings);
        ASSERT_TRUE(job);
        auto steps = std::move(*job).steps();
        for (;;) {
            auto step = steps.next_page();
            if (std::holds_alternative<ocr::PageEnd>(step)) break;
            const std::size_t p = std::holds_alternative<ocr::OcrShot>(step) ? std::get<ocr::OcrShot>(step).page
                                                                               : std::get<ocr::OcrPage>(step).page;
            const bool ours = std::holds_alternative<ocr::OcrPage>(step) &&
                              std::get<ocr::OcrPage>(step).skipped == "the page already contains text";
            const bool theirs = p < has.size() && has[p];
            with_text += theirs;
            skipped += theirs && ours;
            if (ours != theirs) {
                ++other;
                differences.push_back(fmt::format("{} page {}: {}", rel, p + 1, ours ? "skipped without pdftotext text"
                                                                                  : "read though pdftotext finds text"));
            }
            if (p >= 200) break;  // long files: their first 200 pages
        }
    }
    for (const auto& d : differences) std::cout << "[ differs  ] " << d << "\n";
    std::cout << fmt::format("[ figures  ] {} of {} pages with pdftotext text skipped; {} pages differ\n", skipped,
                             with_text, other);
    EXPECT_GT(with_text, 0u);
    EXPECT_GE(skipped, 0.99 * with_text);
}

}  // namespace ocr_corpus_test
}  // namespace dovel_engine::session
