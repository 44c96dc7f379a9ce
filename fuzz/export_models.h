// Office export page models from fuzz bytes, shared by the layout and
// writer targets: up to 4 pages, each with up to 4,096 text blocks (some
// under a link), 10,000 rules and 7 drawn shapes (rectangles and outlines),
// coordinates, sizes and angles from a table of hostile values (NaN,
// infinities, 1e300, negatives, -0) or raw doubles, texts of bullets,
// labels, CJK, white space and broken UTF-8 (or a 1 MB text in a page's
// first block), and an image.
#pragma once

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "export/layout.h"

namespace dovel_fuzz::export_models {

namespace l = dovel_export::layout;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kValues[] = {0, 1, 4, 10, 72, 100, 300, 612, 792, -5, -0.0, 0.5, 1e300, -1e300, kNaN, kInf,
                                     -kInf, 3.9, 4.1, 12, 200, 11, 2000, 45, 90, 89.7, 0.05, 180, 270, 1e-300, 7, 14};
inline const char* const kTexts[] = {"\xE2\x80\xA2", "-", "*", "1.", "12)", "a)", "\xC3\xA9)", "word", "word.", "inter-",
                                     "\xE6\x9D\xB1\xE4\xBA\xAC", "  ", "(see", "done.\xE2\x80\x9D", "\xFF\xFE", "x",
                                     "A heading", "\xE2\x80\x83", "1234. year", "3.5 m", "<&>\"", "\x01\x7F\xEF\xBF\xBF"};

inline double value(Input& in) {
    const std::uint8_t b = in.byte();
    if (b < 0xE0) return kValues[b % std::size(kValues)] + (b >> 5) * 13.0 * (b & 1);
    double d = 0;
    std::uint8_t raw[8];
    for (auto& r : raw) r = in.byte();
    std::memcpy(&d, raw, sizeof d);
    return d;
}

inline std::vector<l::Page> pages_from(Input& in) {
    const std::size_t page_count = in.byte() % 5;
    std::vector<l::Page> pages(page_count);
    for (auto& page : pages) {
        const std::size_t blocks = in.u16() % 4097;
        const std::uint8_t kind = in.byte();
        for (std::size_t i = 0; i < blocks && !in.rest().empty(); ++i) {
            l::Block b;
            const std::uint8_t t = in.byte();
            if (t == 0xFF && kind == 0xFF && i == 0) b.text.assign(1 << 20, 'w');  // one 1 MB text a page
            else b.text = kTexts[t % std::size(kTexts)];
            for (auto& v : b.rect) v = value(in);
            if (kind & 1) {  // stacked: each block below the last, as lines are
                b.rect[1] = 700 - static_cast<double>(i) * 12 - b.rect[1] / 100;
                b.rect[3] = b.rect[1] + 10;
            }
            b.size = value(in);
            b.angle = (kind & 2) ? value(in) : 0;
            const std::uint8_t flags = in.byte();
            b.space_before = flags & 1;
            b.space_after = flags & 2;
            b.bold = flags & 4;
            b.italic = flags & 8;
            b.family = static_cast<std::uint8_t>((flags >> 6) | ((flags & 64) ? 4 : 0));  // 0 to 7: unknown values too
            b.color = {(flags & 16) ? value(in) : 0.0, (flags & 32) ? 1.0 : 0.0, 0.0};
            if (t & 0x40) b.link = "https://example.org/?a=<1>&b=\"2\"";
            page.blocks.push_back(std::move(b));
        }
        const std::size_t rules = (kind & 4) ? 10000 : in.byte() % 16;
        const double base = value(in);
        for (std::size_t i = 0; i < rules; ++i) {
            const double at = base + static_cast<double>(i % 97) * 3;
            page.rules.push_back(i % 2 ? l::Rule{at, 0, at + 0.5, 800} : l::Rule{0, at, 600, at + 0.5});
        }
        if (kind & 8) {
            l::Image image;
            image.rect = {value(in), value(in), value(in), value(in)};
            image.width = value(in);
            image.height = value(in);
            image.angle = value(in);
            image.ext = (kind & 16) ? "jpg" : "png";
            image.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
            page.images.push_back(image);
        }
        // Drawn shapes: rectangles, and outlines of hostile points, filled
        // or stroked.
        const std::size_t shapes = in.byte() % 8;
        for (std::size_t i = 0; i < shapes && !in.rest().empty(); ++i) {
            l::Shape shape;
            shape.rect = {value(in), value(in), value(in), value(in)};
            shape.color = {value(in), 0.2, 0.8};
            const std::size_t steps = in.byte() % 9;
            for (std::size_t k = 0; k < steps; ++k) {
                l::PathStep step;
                step.kind = static_cast<l::PathStep::Kind>(in.byte() % 4);
                for (auto& v : step.p) v = value(in);
                shape.path.push_back(step);
            }
            if (in.byte() & 1) shape.stroke = value(in);
            page.shapes.push_back(std::move(shape));
        }
        if (kind & 32) page.background = l::Rgb{value(in), 0.5, 0.5};
        page.width = (kind & 64) ? value(in) : 612;
        page.height = (kind & 128) ? value(in) : 792;
    }
    return pages;
}

}  // namespace dovel_fuzz::export_models
