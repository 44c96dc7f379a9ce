// The sheet layout over the displayed page sizes of every file of the
// corpus's basic, text, graphics, large and pdf20 categories, as pdfinfo
// gives them (crop box, rotation applied), on A4 and US Letter paper: Fit,
// 2-up, 4-up cut-stack, booklet and poster at 200%. The sheet counts are
// computed here from the rules independently of the layout; every placed
// page's clip, mapped to the sheet, lies on the sheet (Fit, N-up, booklet);
// no two placements of an N-up sheet overlap.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "print/sheets.h"
#include "testing/corpus.h"

namespace dovel_print::sheets {
namespace {

using namespace settings;

// Room for floating-point rounding when a scaled page ends exactly on an edge.
constexpr double kSlack = 1e-6;

// Displayed page sizes from `pdfinfo -box`: each page's crop box, turned
// for a rotation of 90 or 270 degrees.
std::vector<Size> displayed_sizes(const std::string& info) {
    // Both vectors are resized together, so a page known from one kind of line also has an entry
    // for the other: size 0 x 0 or rotation 0.
    std::vector<Size> sizes;
    std::vector<int> turns;
    std::istringstream in(info);
    std::string line;
    while (std::getline(in, line)) {
        unsigned page = 0;
        double x0, y0, x1, y1;
        int rot = 0;
        // The match must yield all five numbers; a line that fits neither pattern is skipped.
        if (std::sscanf(line.c_str(), "Page %u CropBox: %lf %lf %lf %lf", &page, &x0, &y0, &x1, &y1) == 5) {
            if (sizes.size() < page) sizes.resize(page), turns.resize(page);
            // The absolute differences make the order of the box's corners irrelevant.
            sizes[page - 1] = {std::fabs(x1 - x0), std::fabs(y1 - y0)};
        } else if (std::sscanf(line.c_str(), "Page %u rot: %d", &page, &rot) == 2) {
            if (turns.size() < page) sizes.resize(page), turns.resize(page);
            turns[page - 1] = rot;
        }
    }
    // Turning waits until all lines are read, so it does not matter whether a page's box or its
    // rotation comes first. Adding 360 handles negative angles: -90 becomes 270, and 270 % 180 =
    // 90.
    for (std::size_t k = 0; k < sizes.size(); ++k)
        if (((turns[k] % 360) + 360) % 180 == 90) std::swap(sizes[k].width, sizes[k].height);
    return sizes;
}

// The bounding box of the mapped clip, computed here from the matrix and not taken from the
// layout's own helper, so the two check each other.
Rect on_sheet(const PlacedPage& p) {
    const auto& m = p.matrix;
    Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (double x : {p.clip.x0, p.clip.x1})
        for (double y : {p.clip.y0, p.clip.y1}) {
            box.x0 = std::min(box.x0, m[0] * x + m[2] * y + m[4]);
            box.x1 = std::max(box.x1, m[0] * x + m[2] * y + m[4]);
            box.y0 = std::min(box.y0, m[1] * x + m[3] * y + m[5]);
            box.y1 = std::max(box.y1, m[1] * x + m[3] * y + m[5]);
        }
    return box;
}

bool inside(const Rect& r, const Sheet& s) {
    return r.x0 >= -kSlack && r.y0 >= -kSlack && r.x1 <= s.width + kSlack && r.y1 <= s.height + kSlack;
}

bool overlap(const Rect& a, const Rect& b) {
    // Rectangles that merely touch do not count: the shared length must exceed the slack in both
    // directions.
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > kSlack && std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > kSlack;
}

// Tiles of one poster page at 200% without overlap, by the rules.
std::uint64_t poster_tiles(Size page, double shorter, double longer) {
    const bool landscape = page.width > page.height;
    // 36 is the two 18-point margins. It is written out so that the expected count does not lean
    // on the layout's constants.
    const double tw = (landscape ? longer : shorter) - 36, th = (landscape ? shorter : longer) - 36;
    // The factor 2 is the 200% scale. With no overlap a step equals a whole tile, so a Letter page
    // on Letter paper takes ceil(1224 / 576) = 3 by ceil(1584 / 756) = 3 tiles.
    const double nx = std::max(1.0, std::ceil(page.width * 2 / tw)), ny = std::max(1.0, std::ceil(page.height * 2 / th));
    return static_cast<std::uint64_t>(nx * ny);
}

// One layout to try, with the geometric checks that apply to it; the sheet count is compared
// whatever the flags say.
struct Check {
    const char* name;
    Layout layout;
    bool placed_inside;
    bool no_overlap;
};

TEST(SheetLayoutCorpus, SheetCountsAndPlacementsForEveryPage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfinfo")) GTEST_SKIP() << "pdfinfo not found; skipping the sheet layout corpus test";
    Layout cut = Layout::multiple(4);
    std::get<Layout::Multiple>(cut.value).order = Order::CutStack;
    const Check checks[] = {
        {"fit", Layout{Layout::Scale{SizeMode::Fit, 100}}, true, false},
        {"2-up", Layout::multiple(2), true, true},
        {"4-up cut-stack", cut, true, true},
        {"booklet", Layout{Layout::Booklet{BookletSides::Both, false, 0}}, true, false},
        {"poster 200%", Layout{Layout::Poster{true, 200, 0}}, false, false},
    };
    const std::pair<double, double> papers[] = {{595.28, 841.89}, {612, 792}};
    std::size_t files = 0, unread = 0, layouts = 0, sheets_total = 0, refusals = 0;
    for (const char* category : {"basic", "text", "graphics", "large", "pdf20"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
            SCOPED_TRACE(name);
            auto info = dovel_testing::peer_run({"pdfinfo", "-f", "1", "-l", "1000000", "-box", path.string()}, 120);
            const std::vector<Size> sizes = displayed_sizes(info.out);
            // A file pdfinfo fails on is counted and passed over, not treated as a failure of the
            // layout.
            if (info.exit_code != 0 || sizes.empty()) {
                ++unread;
                continue;
            }
            ++files;
            const std::uint64_t n = sizes.size();
            // Matters for N-up alone, which refuses a page without a positive, finite size. The
            // other layouts fall back to scale 1 or to a single tile for an empty page.
            const bool all_valid = std::all_of(sizes.begin(), sizes.end(), [](Size s) {
                return s.width > 0 && s.height > 0 && std::isfinite(s.width) && std::isfinite(s.height);
            });
            for (const auto& [pw, ph] : papers) {
                const double shorter = std::min(pw, ph), longer = std::max(pw, ph);
                for (const Check& c : checks) {
                    Settings s;
                    s.paper_width = pw;
                    s.paper_height = ph;
                    s.layout = c.layout;
                    for (std::size_t k = 0; k < n; ++k) s.pages.push_back(k);
                    // The sheets the rules ask for, or none when the layout refuses.
                    std::optional<std::uint64_t> want;
                    // These indices follow the order of the alternatives in the layout variant:
                    // one page a sheet, N-up, booklet, poster. Reordering them means changing
                    // these tests as well.
                    if (c.layout.value.index() == 0) want = n;
                    if (c.layout.value.index() == 1) {
                        const std::uint64_t per = std::get<Layout::Multiple>(c.layout.value).per_sheet;
                        if (all_valid) want = (n + per - 1) / per;
                    }
                    // Four pages go on a physical sheet and both sides are counted, so 5 pages
                    // make 2 * 2 = 4.
                    if (c.layout.value.index() == 2) want = 2 * ((n + 3) / 4);
                    if (c.layout.value.index() == 3) {
                        std::uint64_t tiles = 0;
                        bool fits = true;
                        for (Size page : sizes) {
                            const std::uint64_t t = poster_tiles(page, shorter, longer);
                            // The limit of 1,024 tiles applies to each page; a single page over it
                            // makes the whole poster a refusal.
                            fits = fits && t <= 1024;
                            tiles += t;
                        }
                        if (fits) want = tiles;
                    }
                    auto plan = layout(sizes, s);
                    ++layouts;
                    // An expected refusal must really be one; there is then no plan left to
                    // examine.
                    if (!want) {
                        EXPECT_FALSE(plan.has_value()) << c.name << " on " << pw << " x " << ph;
                        ++refusals;
                        continue;
                    }
                    // Ends the test at once, because the checks below dereference the plan.
                    ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error().message();
                    EXPECT_EQ(plan->size(), *want) << c.name << " on " << pw << " x " << ph;
                    sheets_total += plan->size();
                    for (std::size_t k = 0; k < plan->size(); ++k) {
                        const Sheet& sheet = (*plan)[k];
                        std::vector<Rect> boxes;
                        for (const PlacedPage& p : sheet.placements) {
                            const Rect box = on_sheet(p);
                            if (c.placed_inside) {
                                EXPECT_TRUE(inside(box, sheet))
                                    << fmt::format("{} on {} x {}: sheet {} places page {} at [{} {} {} {}]", c.name, pw, ph,
                                                   k, p.page + 1, box.x0, box.y0, box.x1, box.y1);
                            }
                            if (c.no_overlap) {
                                // Comparing with the boxes already seen on this sheet covers each
                                // pair once.
                                for (const Rect& other : boxes)
                                    EXPECT_FALSE(overlap(box, other)) << c.name << ": sheet " << k << " page " << p.page + 1;
                            }
                            boxes.push_back(box);
                        }
                    }
                }
            }
        }
    }
    std::cout << fmt::format("{} files ({} pdfinfo could not read): {} layouts, {} sheets, {} refused as the rules ask\n",
                             files, unread, layouts, sheets_total, refusals);
    // Without this, a corpus in which no file could be read would pass with nothing checked.
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace dovel_print::sheets
