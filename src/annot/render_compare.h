// Test helpers: pages rendered by the independent renderers (pdftoppm,
// mutool) and compared pixel by pixel inside a comment's rectangle.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/object.h"
#include "testing/corpus.h"

namespace dovel_annot::test_util {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// A binary PPM (P6, maxval 255).
inline std::optional<Image> read_ppm(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    std::size_t at = 0;
    auto token = [&]() -> std::string {
        while (at < bytes->size()) {
            const char c = static_cast<char>((*bytes)[at]);
            if (c == '#') {
                while (at < bytes->size() && (*bytes)[at] != '\n') ++at;
            } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                ++at;
            } else {
                break;
            }
        }
        std::string t;
        while (at < bytes->size() && !std::isspace((*bytes)[at])) t += static_cast<char>((*bytes)[at++]);
        return t;
    };
    if (token() != "P6") return std::nullopt;
    Image img;
    img.width = std::stoi(token());
    img.height = std::stoi(token());
    if (token() != "255") return std::nullopt;
    ++at;
    const std::size_t size = static_cast<std::size_t>(img.width) * img.height * 3;
    if (bytes->size() < at + size) return std::nullopt;
    img.rgb.assign(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                   bytes->begin() + static_cast<std::ptrdiff_t>(at + size));
    return img;
}

// Page `page` (1-based) at 72 dpi by pdftoppm, annotations shown or hidden.
inline std::optional<Image> poppler_page(const std::filesystem::path& pdf, int page,
                                         bool annotations, const std::filesystem::path& dir) {
    const auto prefix = dir / fmt::format("pop-{}-{}", page, annotations ? "a" : "h");
    std::vector<std::string> argv{"pdftoppm", "-r", "72", "-f", std::to_string(page), "-l",
                                  std::to_string(page), "-singlefile", "-cropbox"};
    if (!annotations) argv.push_back("-hide-annotations");
    argv.push_back(pdf.string());
    argv.push_back(prefix.string());
    if (dovel_testing::run_tool(argv, "", 120).exit_code != 0) return std::nullopt;
    return read_ppm(prefix.string() + ".ppm");
}

// Page `page` (1-based) at 72 dpi by mutool.
inline std::optional<Image> mupdf_page(const std::filesystem::path& pdf, int page,
                                       const std::filesystem::path& dir) {
    const auto out = dir / fmt::format("mu-{}-{}.pnm", page, pdf.stem().string());
    if (dovel_testing::run_tool({"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-F", "pnm",
                                 "-o", out.string(), pdf.string(), std::to_string(page)},
                                "", 120)
            .exit_code != 0)
        return std::nullopt;
    return read_ppm(out);
}

// The pixel box (x0, y0, x1, y1, inclusive) of a rectangle of user space on
// a page shown at 72 dpi with its crop box and rotation, grown by one pixel.
inline std::array<int, 4> pixel_box(const std::array<double, 4>& r, const std::array<double, 4>& crop,
                                    unsigned rotation) {
    double xs[2], ys[2];
    for (int i = 0; i < 2; ++i) {
        const double x = r[i * 2], y = r[i * 2 + 1];
        switch (rotation) {
            case 90: xs[i] = y - crop[1], ys[i] = x - crop[0]; break;
            case 180: xs[i] = crop[2] - x, ys[i] = y - crop[1]; break;
            case 270: xs[i] = crop[3] - y, ys[i] = crop[2] - x; break;
            default: xs[i] = x - crop[0], ys[i] = crop[3] - y; break;
        }
    }
    return {static_cast<int>(std::floor(std::min(xs[0], xs[1]))) - 1,
            static_cast<int>(std::floor(std::min(ys[0], ys[1]))) - 1,
            static_cast<int>(std::ceil(std::max(xs[0], xs[1]))) + 1,
            static_cast<int>(std::ceil(std::max(ys[0], ys[1]))) + 1};
}

// The box pdftoppm draws a comment in: sticky notes keep their size and stay
// upright at their top-left corner on turned pages.
inline std::array<int, 4> poppler_box(const dovel_cos::object::Dict& annot,
                                      const std::array<double, 4>& r,
                                      const std::array<double, 4>& crop, unsigned rotation) {
    auto box = pixel_box(r, crop, rotation);
    auto subtype = annot.name("Subtype");
    if (!subtype || *subtype != "Text" || rotation == 0) return box;
    const auto corner = pixel_box({r[0], r[3], r[0], r[3]}, crop, rotation);
    const int w = static_cast<int>(std::ceil(r[2] - r[0])), h = static_cast<int>(std::ceil(r[3] - r[1]));
    return {std::min(box[0], corner[0]), std::min(box[1], corner[1]),
            std::max(box[2], corner[0] + w + 2), std::max(box[3], corner[1] + h + 2)};
}

// Pixels inside the box that differ between the two images.
inline std::size_t differing(const Image& a, const Image& b, const std::array<int, 4>& box) {
    if (a.width != b.width || a.height != b.height) return static_cast<std::size_t>(-1);
    std::size_t count = 0;
    for (int y = std::max(0, box[1]); y <= std::min(a.height - 1, box[3]); ++y)
        for (int x = std::max(0, box[0]); x <= std::min(a.width - 1, box[2]); ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
            if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2])
                ++count;
        }
    return count;
}

// Whether the box holds any pixel at all.
inline bool on_image(const Image& a, const std::array<int, 4>& box) {
    return box[2] >= 0 && box[3] >= 0 && box[0] < a.width && box[1] < a.height;
}

// Saves the document in full as drawn.pdf in `dir` (qpdf --check must pass
// it) and, as the renderers' baseline, the same with the pages' /Annots
// removed as bare.pdf.
inline void save_drawn_and_bare(const dovel_cos::document::Document& doc,
                                const std::vector<dovel_cos::object::ObjRef>& pages,
                                const std::filesystem::path& dir) {
    auto saved = dovel_cos::writer::write_full(doc, {});
    ASSERT_TRUE(saved);
    ASSERT_TRUE(dovel_testing::write_file(dir / "drawn.pdf", saved->data(), saved->size()));
    auto check = dovel_testing::run_tool({"qpdf", "--check", (dir / "drawn.pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    dovel_cos::document::Document bare = doc;
    for (const auto& page : pages)
        ASSERT_TRUE(bare.update_dict(page, [](auto& d) { d.remove("Annots"); }));
    auto bare_bytes = dovel_cos::writer::write_full(bare, {});
    ASSERT_TRUE(bare_bytes);
    ASSERT_TRUE(dovel_testing::write_file(dir / "bare.pdf", bare_bytes->data(), bare_bytes->size()));
}

// One page of drawn.pdf rendered by pdftoppm with and without its comments,
// and by mutool beside the same page of bare.pdf (see save_drawn_and_bare).
struct PageInk {
    Image poppler, poppler_hidden, mupdf, mupdf_bare;
};
inline std::optional<PageInk> page_ink(const std::filesystem::path& dir, int page) {
    auto pop = poppler_page(dir / "drawn.pdf", page, true, dir);
    auto hidden = poppler_page(dir / "drawn.pdf", page, false, dir);
    auto mu = mupdf_page(dir / "drawn.pdf", page, dir);
    auto bare = mupdf_page(dir / "bare.pdf", page, dir);
    if (!pop || !hidden || !mu || !bare) return std::nullopt;
    return PageInk{std::move(*pop), std::move(*hidden), std::move(*mu), std::move(*bare)};
}
// The pixels the comment changes inside its Rect in pdftoppm and in mutool;
// {0, 0} without a Rect of four numbers.
inline std::pair<std::size_t, std::size_t> ink_of(const PageInk& ink, const dovel_cos::object::Dict& annot,
                                                  const std::array<double, 4>& crop, unsigned rotation) {
    const auto* a = annot.get("Rect") ? annot.get("Rect")->as_array() : nullptr;
    if (!a || a->size() != 4) return {0, 0};
    std::array<double, 4> rect{};
    for (std::size_t i = 0; i < 4; ++i) rect[i] = (*a)[i].as_f64().value_or(NAN);
    return {differing(ink.poppler, ink.poppler_hidden, poppler_box(annot, rect, crop, rotation)),
            differing(ink.mupdf, ink.mupdf_bare, pixel_box(rect, crop, rotation))};
}

}  // namespace dovel_annot::test_util
