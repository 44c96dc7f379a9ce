// Shapes in the pixels of a small page image. The first bytes pick the
// width and height (0 to 120 each, so the smallest sizes are refused), the
// scale (from a table holding the refused 0.2, 25, NaN and infinity) and
// how the rest is read: as the RGBA pixels themselves (repeated to fill the
// image, or as they are, so that most lengths are wrong), or as drawing
// orders on a white page (outlines, bars, specks, dashes and grey fills,
// five bytes each) so that boxes, bands and rules are reached. Then
// `raster::shapes` and `raster::runs` both ways.
//
// Invariants: a refused size, scale or length gives no shapes; at most
// 4,000 boxes and 4,000 rules; boxes with area inside the image's frame in
// points; rules flat, at least 20 points long, inside the frame; the same
// image gives the same shapes again; runs answer a mask of the same size
// marked with 1 only, every marked stretch at least the run length and
// starting on a dark pixel.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common.h"
#include "forms/detect/raster.h"

namespace {

namespace raster = dovel_forms::detect::raster;

void raster_draw(dovel_fuzz::Input& in, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& px) {
    const auto put = [&](std::int64_t x, std::int64_t y, std::uint8_t grey, std::uint8_t alpha) {
        if (x < 0 || y < 0 || x >= std::int64_t(w) || y >= std::int64_t(h)) return;
        std::uint8_t* p = &px[(std::size_t(y) * w + std::size_t(x)) * 4];
        p[0] = p[1] = p[2] = grey;
        p[3] = alpha;
    };
    for (int order = 0; order < 64 && !in.rest().empty(); ++order) {
        const std::uint8_t kind = in.byte();
        const std::int64_t x0 = std::int64_t(in.byte() % (w + 8)) - 4, y0 = std::int64_t(in.byte() % (h + 8)) - 4;
        const std::int64_t x1 = x0 + 1 + in.byte() % w, y1 = y0 + 1 + in.byte() % h;
        const std::uint8_t grey = (kind & 0x30) == 0x30 ? std::uint8_t(kind << 2) : 0;
        const std::uint8_t alpha = (kind & 0xC0) == 0xC0 ? std::uint8_t(kind << 3) : 255;
        const std::int64_t t = 1 + (kind >> 3 & 1);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x) {
                bool on = false;
                switch (kind % 5) {
                    case 0: on = y < y0 + t || y >= y1 - t || x < x0 + t || x >= x1 - t; break;  // outline
                    case 1: on = y < y0 + t; break;                                                // bar
                    case 2: on = (x + y) % 7 == 0; break;                                          // specks
                    case 3: on = y < y0 + t && (x - x0) % 4 < 3; break;                           // dashes
                    default: on = true; break;                                                     // fill
                }
                if (on) put(x, y, grey, alpha);
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint32_t w = in.byte() % 121, h = in.byte() % 121;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double scales[] = {0.25, 0.5, 1, 1.5, 2, 3, 4.1666, 7.5, 20, 0.2, 25, nan, inf, -1};
    const double scale = scales[in.byte() % std::size(scales)];
    const std::uint8_t mode = in.byte() % 3;
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> px;
    if (mode == 0) {
        const auto rest = in.rest();
        px.assign(rest.begin(), rest.end());
    } else if (mode == 1) {
        const auto rest = in.rest();
        px.resize(4 * n, 255);
        if (!rest.empty())
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = rest[i % rest.size()];
    } else {
        px.assign(4 * n, 255);
        if (n) raster_draw(in, w, h, px);
    }

    const auto got = raster::shapes(px, w, h, scale);
    const bool refused = w < raster::kMinSide || h < raster::kMinSide || !std::isfinite(scale) ||
                         scale < raster::kMinScale || scale > raster::kMaxScale || px.size() != 4 * n;
    if (refused) dovel_fuzz::check(got.boxes.empty() && got.rules.empty(), "a refused image gives no shapes");
    dovel_fuzz::check(got.boxes.size() <= raster::kMaxBoxes, "boxes capped");
    dovel_fuzz::check(got.rules.size() <= raster::kMaxRules, "rules capped");
    const double right = w / scale, top = h / scale, slack = 1e-9;
    for (const auto& b : got.boxes) {
        dovel_fuzz::check(b[0] < b[2] && b[1] < b[3], "a box has area");
        dovel_fuzz::check(b[0] >= 0 && b[1] >= 0 && b[2] <= right + slack && b[3] <= top + slack, "a box inside the image");
    }
    for (const auto& r : got.rules) {
        dovel_fuzz::check(r[1] == r[3], "a rule is flat");
        dovel_fuzz::check(r[2] - r[0] >= 20 - slack, "a rule at least 20 points long");
        dovel_fuzz::check(r[0] >= 0 && r[2] <= right + slack && r[1] > 0 && r[1] < top, "a rule inside the image");
    }
    if (!refused) {
        const auto again = raster::shapes(px, w, h, scale);
        dovel_fuzz::check(again.boxes == got.boxes && again.rules == got.rules, "the same image gives the same shapes");
    }

    // Runs over the image's darkest bits as a mask, both ways.
    if (n && px.size() >= n) {
        std::vector<std::uint8_t> mask(px.begin(), px.begin() + std::ptrdiff_t(n));
        for (auto& m : mask) m = m < 128;
        const unsigned length = 1 + (w + h) % 9, gap = (w * 7 + h) % 4;
        for (const bool across : {true, false}) {
            const auto kept = raster::runs(mask, w, h, length, gap, across);
            dovel_fuzz::check(kept.size() == n, "runs answer the mask's size");
            const std::uint32_t lines = across ? h : w, along = across ? w : h;
            for (std::uint32_t l = 0; l < lines; ++l) {
                // A kept pixel lies between dark pixels of its line, and a
                // stretch of kept pixels is at least the run length.
                std::uint32_t stretch = 0;
                std::size_t previous = 0;
                for (std::uint32_t a = 0; a <= along; ++a) {
                    const std::size_t i = a < along ? (across ? std::size_t(l) * w + a : std::size_t(a) * w + l) : 0;
                    const bool on = a < along && kept[i];
                    if (a < along) dovel_fuzz::check(kept[i] <= 1, "runs mark with 1");
                    if (on) {
                        if (!stretch) dovel_fuzz::check(mask[i] != 0, "a kept run starts on a dark pixel");
                        ++stretch;
                    } else if (stretch) {
                        dovel_fuzz::check(stretch >= length, "a kept stretch is at least the run length");
                        dovel_fuzz::check(mask[previous] != 0, "a kept run ends on a dark pixel");
                        stretch = 0;
                    }
                    previous = i;
                }
            }
        }
    }
    return 0;
}
