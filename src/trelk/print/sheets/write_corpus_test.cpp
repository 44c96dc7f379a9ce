// The spool writer on the print-ready files the imposition writes of the
// corpus (Fit on US Letter): every sheet turned, every sheet shrunk onto A4
// inside a 12-point margin, and three collated copies one- and two-sided.
// Each output passes qpdf --check, keeps the input as its exact prefix and
// shows poppler the expected pages and sizes; the first sheet turned renders
// as the untouched one turned, and the first sheet shrunk keeps its ink
// inside the margins.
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

struct Gray {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
    int at(int x, int y) const { return px[std::size_t(y) * w + x]; }
};

// Page `page` (1-based) rendered at 72 dpi in grey.
std::optional<Gray> render(const fs::path& file, std::size_t page) {
    const std::string p = std::to_string(page);
    auto r = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", "-f", p, "-l", p, file.string()}, "", 300);
    if (r.exit_code != 0) return std::nullopt;
    std::istringstream in(r.out);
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
                auto before = render(in_path, 1);
                auto after = render(out_path, 1);
                ASSERT_TRUE(before && after) << what;
                const Gray expected = turned(*before);
                ASSERT_EQ(after->w, expected.w) << what;
                ASSERT_EQ(after->h, expected.h) << what;
                std::size_t differing = 0;
                for (std::size_t k = 0; k < expected.px.size(); ++k)
                    if (std::abs(int(expected.px[k]) - int(after->px[k])) > kLevels) ++differing;
                EXPECT_LE(double(differing) / double(expected.px.size()), kMaxDiffering) << what;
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
