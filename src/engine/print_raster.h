// The raster-only print file, for printers that drop text, shadings or
// transparency: a new PDF in which every selected page is one picture of the
// page as it prints (only the annotations that print under the chosen print
// content, the layers as they print), saved with the print save options.
//
// The pages are rendered, encoded and placed one at a time: only one page's
// bitmap and one PNG are held besides the document being built. Each picture
// page takes its source page's displayed size (its pixels placed at the
// resolution the page was rendered at), so a page drawn smaller to stay
// within the pixel limits still prints at its own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "print/settings.h"

namespace dovel_engine::document {
struct Document;
}

namespace dovel_engine::print_raster {

// The resolution range, in dots per inch.
inline constexpr double kMinDpi = 72;
inline constexpr double kMaxDpi = 600;
// The decode limit the display bytes are opened with.
inline constexpr std::uint64_t kOpenLimit = 1'073'741'824;

// How the pages are rendered: the resolution (the print tool's default is
// 300) and whether the pictures are grey.
struct RasterOptions {
    double dpi = 300;
    bool grayscale = false;
};

// The raster-only PDF of `pages` (0-based, in output order; the caller drops
// repeats), or the text of the first step that failed: "the document can't be
// read" without display bytes, the COS error's text,
// "page {} does not exist", "page {}: {}" with the renderer's text, the PNG
// encoder's text or the creation error's text (1-based page numbers).
std::expected<std::vector<std::uint8_t>, std::string> rasterize(const document::Document& doc,
                                                                const std::vector<std::size_t>& pages,
                                                                const RasterOptions& options,
                                                                dovel_print::settings::PrintContent content);

// The resolution used for a requested one: raised to 72, then lowered to 600
// (NaN counts as too low).
double clamp_dpi(double dpi);

// Premultiplied RGBA pixels over white in place, alpha made 255; with `grey`
// each pixel's R, G and B become (299 R + 587 G + 114 B) ÷ 1000.
void over_white(std::span<std::uint8_t> rgba, bool grey);

}  // namespace dovel_engine::print_raster
