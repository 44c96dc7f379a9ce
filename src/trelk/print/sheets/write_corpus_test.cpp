// The spool writer on the print-ready files the imposition writes of the
// corpus (Fit on US Letter): every sheet turned, every sheet shrunk onto A4
// inside a 12-point margin, and three collated copies one- and two-sided.
// Each output passes qpdf --check, keeps the input as its exact prefix and
// shows poppler the expected pages and sizes; the first sheet turned renders
// as the untouched one turned, and the first sheet shrunk keeps its ink
// inside the margins.
//
// The turned rendering is compared in two ways. mutool draws a page turned
// exactly as it draws it upright turned afterwards, so its renderings of the
// sheet before and after are compared. Poppler doesn't: it places glyphs on
// whole pixels across the line and on quarter pixels along it, so turned
// text lands up to half a pixel elsewhere and small text at 72 dpi differs
// in up to a fifth of its pixels; its rendering of our turn is compared with
// its rendering of the same turn made by qpdf.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/print_ready_test.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/write.h"

namespace trelk_print::sheets::write_corpus {
namespace {

namespace fs = std::filesystem;

constexpr double kA4W = 595.28, kA4H = 841.89, kMargin = 12;
// A turned rendering may differ from the turned original in this share of
// pixels by more than kLevels.
constexpr double kMaxDiffering = 0.005;
constexpr int kLevels = 16;

// Files whose turned sheet mutool draws differently from its upright one
// turned; their turn is compared with qpdf's instead, in the same renderer.
const std::map<std::string, std::string> kTurnExcused = {
    // The fit scale leaves the pattern cells a fraction of a pixel wide;
    // mutool draws one cell into a whole-pixel tile and repeats it, so the
    // tile grid rounds differently across and along the turned page (0.70%
    // and 0.93% of pixels; qpdf's turn draws pixel for pixel like ours).
    {"pdfjs_tiling_patterns_variations.pdf", "tiling pattern cells rounded to whole pixels"},
    {"pdfminer_test_pattern_colors.pdf", "tiling pattern cells rounded to whole pixels"},
};

struct Gray {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
    int at(int x, int y) const { return px[std::size_t(y) * w + x]; }
};

// Grey PGM bytes read into pixels.
std::optional<Gray> parse_pgm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0 || max != 255) return std::nullopt;
    Gray g{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
    in.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
    if (in.gcount() != std::streamsize(g.px.size())) return std::nullopt;
    return g;
}

enum class Renderer { Poppler, Mupdf };

// Page `page` (1-based) rendered at 72 dpi in grey.
std::optional<Gray> render(const fs::path& file, std::size_t page, Renderer with = Renderer::Poppler) {
    const std::string p = std::to_string(page);
    auto r = with == Renderer::Poppler
                 ? dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", "-f", p, "-l", p, file.string()}, "", 300)
                 : dovel_testing::run_tool(
                       {"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-F", "pgm", "-o", "-", file.string(), p}, "",
                       300);
    if (r.exit_code != 0) return std::nullopt;
    return parse_pgm(r.out);
}

// The share of pixels differing by more than kLevels; none when the sizes
// differ.
std::optional<double> differing(const Gray& a, const Gray& b) {
    if (a.w != b.w || a.h != b.h) return std::nullopt;
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.px.size(); ++k)
        if (std::abs(int(a.px[k]) - int(b.px[k])) > kLevels) ++n;
    return double(n) / double(a.px.size());
}

// `g` turned clockwise by a quarter turn.
Gray turned(const Gray& g) {
    Gray t{g.h, g.w, std::vector<std::uint8_t>(g.px.size())};
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) t.px[std::size_t(y) * t.w + x] = std::uint8_t(g.at(y, g.h - 1 - x));
    return t;
}

struct Info {
    std::size_t pages = 0;
    std::vector<std::pair<double, double>> sizes;  // as displayed
};

std::optional<Info> pdfinfo(const fs::path& file, std::size_t pages) {
    auto r = dovel_testing::run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(pages), file.string()}, "", 300);
    if (r.exit_code != 0) return std::nullopt;
    Info info;
    std::smatch m;
    static const std::regex count(R"(Pages:\s+(\d+))");
    static const std::regex size(R"(^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    static const std::regex rot(R"(^Page\s+\d+ rot:\s+(\d+))");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, count)) info.pages = std::stoul(m[1]);
        if (std::regex_search(line, m, size)) info.sizes.emplace_back(std::stod(m[1]), std::stod(m[2]));
        if (std::regex_search(line, m, rot) && (std::stoi(m[1]) % 180) == 90 && !info.sizes.empty())
            std::swap(info.sizes.back().first, info.sizes.back().second);
    }
    return info;
}

bool qpdf_clean(const fs::path& file, std::string& why) {
    auto r = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 300);
    why = r.out + r.err;
    return r.exit_code == 0;
}

std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

class WriteCorpus : public testing::TestWithParam<std::string> {};

TEST_P(WriteCorpus, SpoolFilesCheckRenderAndKeepTheInput) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found";
    dovel_testing::TempDir dir;
    std::size_t files = 0, agreed = 0;
    for (const fs::path& p : dovel_testing::corpus_pdfs(GetParam())) {
        auto ready = print_ready::of(p);
        if (!ready) continue;
        ++files;
        const std::string name = name_of(p);
        const int failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        auto sheets = read(ready->bytes);
        ASSERT_TRUE(sheets) << name << ": " << sheets.error().message();
        const std::size_t n = sheets->pages.size();
        const fs::path in_path = dir / "ready.pdf";
        ASSERT_TRUE(dovel_testing::write_file(in_path, ready->bytes.data(), ready->bytes.size()));
        auto input = pdfinfo(in_path, n);
        ASSERT_TRUE(input && input->sizes.size() == n) << name;

        std::vector<Edit> turns;
        for (std::size_t i = 0; i < n; ++i) turns.push_back(Edit{std::nullopt, i, (sheets->pages[i].rotate + 90) % 360});
        auto shrink = plan(sheets->pages, kA4W, kA4H, true, kMargin);
        ASSERT_TRUE(shrink) << name << ": " << shrink.error();
        struct Run {
            const char* what;
            std::vector<Edit> edits;
            std::optional<Repeat> repeat;
            std::size_t pages;
        };
        const Run runs[] = {
            {"turned", turns, std::nullopt, n},
            {"shrunk", *shrink, std::nullopt, n},
            {"three copies", {}, Repeat{3, false}, 3 * n},
            {"three copies two-sided", {}, Repeat{3, true}, n % 2 ? 3 * (n + 1) - 1 : 3 * n},
        };
        for (const Run& run : runs) {
            const std::string what = fmt::format("{} ({})", name, run.what);
            auto out = sheets->write(run.edits, run.repeat);
            ASSERT_TRUE(out) << what << ": " << out.error().message();
            ASSERT_TRUE(out->has_value()) << what << ": no copies";
            const std::vector<std::uint8_t>& bytes = **out;
            ASSERT_GE(bytes.size(), ready->bytes.size()) << what;
            EXPECT_TRUE(std::equal(ready->bytes.begin(), ready->bytes.end(), bytes.begin())) << what << ": prefix";
            const fs::path out_path = dir / "spool.pdf";
            ASSERT_TRUE(dovel_testing::write_file(out_path, bytes.data(), bytes.size()));
            std::string why;
            EXPECT_TRUE(qpdf_clean(out_path, why)) << what << ": " << why;
            auto info = pdfinfo(out_path, run.pages);
            ASSERT_TRUE(info) << what;
            EXPECT_EQ(info->pages, run.pages) << what;
            ASSERT_EQ(info->sizes.size(), run.pages) << what;
            // Shrunk: A4; turned: the sheet the other way round; copies: the
            // sheets in turn, a blank page the size of the last.
            const std::size_t per_copy = run.repeat && run.repeat->both_sides && n % 2 ? n + 1 : n;
            for (std::size_t k = 0; k < run.pages; ++k) {
                auto [w, h] = info->sizes[k];
                const std::size_t sheet = std::min(k % per_copy, n - 1);
                auto [ew, eh] = input->sizes[sheet];
                if (std::string_view(run.what) == "turned") std::swap(ew, eh);
                if (std::string_view(run.what) == "shrunk") ew = kA4W, eh = kA4H;
                EXPECT_NEAR(w, ew, 0.5) << what << " page " << k + 1;
                EXPECT_NEAR(h, eh, 0.5) << what << " page " << k + 1;
            }
            if (std::string_view(run.what) == "turned" && sheets->pages[0].rotate == 0) {
                const fs::path peer_path = dir / "peer.pdf";
                auto peer = dovel_testing::run_tool(
                    {"qpdf", "--rotate=+90:1", in_path.string(), peer_path.string()}, "", 300);
                ASSERT_TRUE(peer.exit_code == 0 || peer.exit_code == 3) << what << ": " << peer.err;
                auto before = render(in_path, 1, Renderer::Mupdf);
                auto after = render(out_path, 1, Renderer::Mupdf);
                ASSERT_TRUE(before && after) << what;
                const auto excused = kTurnExcused.find(p.filename().string());
                if (excused == kTurnExcused.end()) {
                    auto share = differing(turned(*before), *after);
                    ASSERT_TRUE(share) << what << ": sizes";
                    EXPECT_LE(*share, kMaxDiffering) << what << " (mutool)";
                } else {
                    auto theirs = render(peer_path, 1, Renderer::Mupdf);
                    ASSERT_TRUE(theirs) << what;
                    auto share = differing(*theirs, *after);
                    ASSERT_TRUE(share) << what << ": sizes";
                    EXPECT_LE(*share, kMaxDiffering) << what << " (mutool, against qpdf's turn; " << excused->second
                                                     << ")";
                }
                auto theirs = render(peer_path, 1);
                auto ours = render(out_path, 1);
                ASSERT_TRUE(theirs && ours) << what;
                auto share = differing(*theirs, *ours);
                ASSERT_TRUE(share) << what << ": sizes";
                EXPECT_LE(*share, kMaxDiffering) << what << " (poppler, against qpdf's turn)";
            }
            if (std::string_view(run.what) == "shrunk") {
                auto img = render(out_path, 1);
                ASSERT_TRUE(img) << what;
                // One pixel of antialiasing allowed at the margin.
                const int m = int(kMargin) - 1;
                std::size_t outside = 0;
                for (int y = 0; y < img->h; ++y)
                    for (int x = 0; x < img->w; ++x)
                        if ((x < m || y < m || x >= img->w - m || y >= img->h - m) && img->at(x, y) < 255 - kLevels)
                            ++outside;
                EXPECT_EQ(outside, 0u) << what << ": ink outside the margins";
            }
        }
        if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures_before)
            ++agreed;
    }
    std::printf("%s: %zu print-ready files, %zu agree\n", GetParam().c_str(), files, agreed);
    EXPECT_EQ(agreed, files);
}

std::string category_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(Categories, WriteCorpus, testing::Values("basic", "text", "graphics", "large"),
                         category_name);

}  // namespace
}  // namespace trelk_print::sheets::write_corpus
