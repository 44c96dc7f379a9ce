// Photographed pages made from real pages: the first pages of the corpus
// files that the recognition checks wrap as scans, rendered and drawn in
// code into a known quadrilateral on a textured desk (turned up to 20
// degrees, seen at a slant, blurred), must give their corners back; and
// the identity quadrilateral must give back a rendered page's pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/camera.h"
#include "engine/camera_edges.h"
#include "engine/camera_fixtures.h"
#include "geom/perspective.h"
#include "testing/corpus.h"
#include "testing/scan_pdf.h"

namespace dovel_engine::camera_corpus_test {

namespace fx = camera_fixtures;

// The share of photos whose corners must all come back within 2 % of the
// photo's longer side.
constexpr double kFoundShare = 0.9;
constexpr double kCornerShare = 0.02;

fx::Quad ordered(const fx::Quad& q) {
    dovel_geom::perspective::Quad p;
    for (std::size_t i = 0; i < 4; ++i) p[i] = {q[i][0], q[i][1]};
    const auto o = dovel_geom::perspective::order_quad(p);
    fx::Quad out{};
    for (std::size_t i = 0; o && i < 4; ++i) out[i] = {(*o)[i].x, (*o)[i].y};
    return out;
}

TEST(CameraCorpus, CornersOfSheetsPhotographedOnADesk) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    constexpr std::uint32_t kWidth = 900, kHeight = 700;
    std::size_t tried = 0, found = 0;
    std::vector<std::string> missed;
    for (std::size_t i = 0; i < dovel_testing::kScanSources.size(); ++i) {
        const auto& name = dovel_testing::kScanSources[i];
        auto page = fx::corpus_page(name, 1, 480.0f);
        ASSERT_TRUE(page) << name;
        // A sheet of the page's proportions filling 55 to 75 % of the
        // frame's height, turned by -20 to 20 degrees, slanted a little.
        const double aspect = static_cast<double>(page->width) / page->height;
        const double h = kHeight * (0.62 + 0.02 * static_cast<double>(i % 6));
        const double w = std::min(h * aspect, kWidth * 0.7);
        const double turn = -20.0 + 40.0 * static_cast<double>((i * 7) % 41) / 40.0;
        const double tilt = 0.03 * static_cast<double>(i % 4);
        const auto quad = fx::sheet(kWidth / 2.0 + static_cast<double>(i % 5) * 8 - 16, kHeight / 2.0,
                                    w, h, turn, tilt);
        const auto photo = fx::photo(*page, quad, kWidth, kHeight, static_cast<std::uint32_t>(i), 1 + static_cast<int>(i % 2));
        ++tried;
        const auto corners = camera_edges::detect_document(photo.rgba, kWidth, kHeight);
        double worst = 1e300;
        if (corners) {
            fx::Quad got{};
            for (std::size_t k = 0; k < 4; ++k) got[k] = (*corners)[k];
            worst = fx::worst_corner(got, ordered(quad));
        }
        if (worst <= kCornerShare * kWidth)
            ++found;
        else
            missed.push_back(fmt::format("{} (turned {:.1f}°: {})", name, turn,
                                         corners ? fmt::format("off by {:.1f} px", worst) : "nothing found"));
    }
    const double share = static_cast<double>(found) / static_cast<double>(tried);
    std::cout << fmt::format("[camera corners] {} of {} photos within {} % ({:.1f} %)\n", found, tried,
                             kCornerShare * 100, share * 100);
    for (const auto& m : missed) std::cout << "  missed: " << m << "\n";
    EXPECT_EQ(tried, 40u);
    EXPECT_GE(share, kFoundShare);
}

TEST(CameraCorpus, TheImageCornersGiveBackRenderedPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t same = 0;
    for (std::size_t i = 0; i < 20; ++i) {
        const auto& name = dovel_testing::kScanSources[i];
        auto page = fx::corpus_page(name, 1, 360.0f);
        ASSERT_TRUE(page) << name;
        const double w = page->width, h = page->height;
        const auto r = camera::warp(page->rgba, page->width, page->height, {{{0, 0}, {w, 0}, {w, h}, {0, h}}});
        ASSERT_TRUE(r) << name;
        bool equal = r->width == page->width && r->height == page->height;
        for (std::size_t p = 0; equal && p < std::size_t{page->width} * page->height; ++p)
            for (int c = 0; c < 3; ++c)
                equal = equal && r->samples[p * 3 + c] == page->rgba[p * 4 + c] + 255 - page->rgba[p * 4 + 3];
        EXPECT_TRUE(equal) << name;
        same += equal ? 1 : 0;
    }
    std::cout << fmt::format("[camera identity] {} of 20 rendered pages reproduced\n", same);
}

}  // namespace dovel_engine::camera_corpus_test
