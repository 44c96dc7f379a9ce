// Test photos of a sheet of paper: a page picture drawn into a known
// quadrilateral on a dark, textured desk, optionally blurred. Used by the
// tests and benchmarks of corner finding and straightening.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geom/perspective.h"
#include "render/raster.h"
#include "testing/corpus.h"

namespace dovel_engine::camera_fixtures {

using Quad = std::array<std::array<double, 2>, 4>;

struct Photo {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

// A white page of `width` × `height` RGBA pixels with grey text-like bars.
inline Photo text_page(std::uint32_t width, std::uint32_t height) {
    Photo p{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255), width, height};
    for (std::uint32_t y = height / 8; y < height * 7 / 8; ++y) {
        if ((y / std::max<std::uint32_t>(height / 40, 2)) % 2 != 0) continue;
        for (std::uint32_t x = width / 8; x < width * 7 / 8; ++x) {
            if ((x * 7 / std::max<std::uint32_t>(width / 30, 1)) % 5 == 4) continue;
            std::uint8_t* px = p.rgba.data() + (std::size_t{y} * width + x) * 4;
            px[0] = px[1] = px[2] = 90;
        }
    }
    return p;
}

// The first page of a corpus file (category/name) drawn at `scale` pixels
// per point, or with its longer side `side` pixels when `side` is given;
// none when it can't be read or drawn.
inline std::optional<Photo> corpus_page(const std::string& name, float scale, std::optional<float> side = std::nullopt) {
    auto bytes = dovel_testing::read_file(dovel_testing::corpus_dir() / name);
    if (!bytes) return std::nullopt;
    dovel_render::raster::PageRenderer renderer(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                                                dovel_render::raster::RenderConfig{});
    dovel_render::raster::RenderRequest request;
    request.page = 0;
    request.scale = side ? 1.0f : scale;
    auto page = renderer.render(request);
    if (side && !page.error && page.width > 0 && page.height > 0) {
        request.scale = *side / static_cast<float>(std::max(page.width, page.height));
        page = renderer.render(request);
    }
    if (page.error || page.width == 0 || page.height == 0) return std::nullopt;
    const auto px = page.pixels.bytes();
    return Photo{{px.begin(), px.end()}, page.width, page.height};
}

// A small deterministic noise value 0..1 at (x, y).
inline double noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// `out` blurred `passes` times by a 3 × 3 box.
inline void box_blur(Photo& out, int passes) {
    const std::uint32_t width = out.width, height = out.height;
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<std::uint8_t> next(out.rgba.size());
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0, n = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const std::int64_t xx = std::int64_t{x} + dx, yy = std::int64_t{y} + dy;
                            if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                            sum += out.rgba[(static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)) * 4 + c];
                            ++n;
                        }
                    next[(std::size_t{y} * width + x) * 4 + c] = static_cast<std::uint8_t>(sum / n);
                }
        out.rgba = std::move(next);
    }
}

// `page` drawn into `quad` (top-left, top-right, bottom-right, bottom-left
// pixels of the photo) of a `width` × `height` photo of a textured desk,
// then blurred `blur` times by a 3 × 3 box.
inline Photo photo(const Photo& page, const Quad& quad, std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                   int blur) {
    using dovel_geom::perspective::Homography;
    const dovel_geom::perspective::Quad target{{{quad[0][0], quad[0][1]},
                                               {quad[1][0], quad[1][1]},
                                               {quad[2][0], quad[2][1]},
                                               {quad[3][0], quad[3][1]}}};
    const double pw = page.width, ph = page.height;
    const dovel_geom::perspective::Quad source{{{0, 0}, {pw, 0}, {pw, ph}, {0, ph}}};
    const auto back = Homography::from_points(target, source);
    Photo out{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = out.rgba.data() + (std::size_t{y} * width + x) * 4;
            const auto s = back ? back->map({x + 0.5, y + 0.5}) : dovel_geom::perspective::Point{-1, -1};
            if (s.x >= 0 && s.y >= 0 && s.x < pw && s.y < ph) {
                const auto* from =
                    page.rgba.data() + (static_cast<std::size_t>(s.y) * page.width + static_cast<std::size_t>(s.x)) * 4;
                // Light falling off towards one side.
                const double shade = 0.92 + 0.08 * (1.0 - static_cast<double>(x) / width);
                for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(from[c] * shade, 0.0, 255.0));
            } else {
                const double grain = noise(x / 3, y, seed) * 30 + 10 * std::sin((x + 2.0 * y) * 0.05);
                px[0] = static_cast<std::uint8_t>(std::clamp(70 + grain, 0.0, 255.0));
                px[1] = static_cast<std::uint8_t>(std::clamp(50 + grain, 0.0, 255.0));
                px[2] = static_cast<std::uint8_t>(std::clamp(35 + grain, 0.0, 255.0));
            }
            px[3] = 255;
        }
    }
    box_blur(out, blur);
    return out;
}

// `page` drawn into `quad` of a `width` × `height` scan whose lid is a
// flat `lid` grey with a little noise, blurred once: a scanned sheet whose
// edges show only faintly.
inline Photo scan_on_lid(const Photo& page, const Quad& quad, std::uint32_t width, std::uint32_t height,
                         std::uint8_t lid) {
    using dovel_geom::perspective::Homography;
    const dovel_geom::perspective::Quad target{{{quad[0][0], quad[0][1]},
                                               {quad[1][0], quad[1][1]},
                                               {quad[2][0], quad[2][1]},
                                               {quad[3][0], quad[3][1]}}};
    const double pw = page.width, ph = page.height;
    const auto back = Homography::from_points(target, {{{0, 0}, {pw, 0}, {pw, ph}, {0, ph}}});
    Photo out{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = out.rgba.data() + (std::size_t{y} * width + x) * 4;
            const auto s = back ? back->map({x + 0.5, y + 0.5}) : dovel_geom::perspective::Point{-1, -1};
            if (s.x >= 0 && s.y >= 0 && s.x < pw && s.y < ph) {
                const auto* from = page.rgba.data() +
                                   (static_cast<std::size_t>(s.y) * page.width + static_cast<std::size_t>(s.x)) * 4;
                for (int c = 0; c < 3; ++c) px[c] = from[c];
            } else {
                const double v = std::clamp(lid + (noise(x, y, 5) - 0.5) * 6, 0.0, 255.0);
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(v);
            }
            px[3] = 255;
        }
    box_blur(out, 1);
    return out;
}

// The corners of a `w` × `h` sheet centred at (cx, cy), turned by `degrees`
// and seen with its far edge shrunk by `tilt` (0: none), in the order
// top-left, top-right, bottom-right, bottom-left.
inline Quad sheet(double cx, double cy, double w, double h, double degrees, double tilt) {
    const double a = degrees * 3.14159265358979323846 / 180;
    const std::array<std::array<double, 2>, 4> local{
        {{-w / 2 * (1 - tilt), -h / 2}, {w / 2 * (1 - tilt), -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}}};
    Quad q;
    for (std::size_t i = 0; i < 4; ++i)
        q[i] = {cx + local[i][0] * std::cos(a) - local[i][1] * std::sin(a),
                cy + local[i][0] * std::sin(a) + local[i][1] * std::cos(a)};
    return q;
}

// The largest distance between matching corners.
inline double worst_corner(const Quad& a, const Quad& b) {
    double worst = 0;
    for (std::size_t i = 0; i < 4; ++i) worst = std::max(worst, std::hypot(a[i][0] - b[i][0], a[i][1] - b[i][1]));
    return worst;
}

}  // namespace dovel_engine::camera_fixtures
