// Photographed pages from bytes: a bitmap (the first bytes: width and
// height, 1 to 512 each, an alpha mode and a byte-length change) and four
// corners (each coordinate from a table of hostile values or a raw double)
// through corner finding, straightening, every look and sample cleaning.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "common.h"
#include "engine/camera.h"
#include "engine/camera_clean.h"
#include "engine/camera_edges.h"
#include "geom/perspective.h"

namespace {

// Outputs larger than this are only sized, not drawn, to keep runs quick.
constexpr std::uint64_t kDrawnPixels = 1'000'000;

// The first byte decides the source: 0 to 191 picks from the table by its remainder modulo 16, so
// 35 gives entry 3, which is -1. From 192 up, the next eight bytes, highest first, become the bits
// of the double, so NaN, infinities and subnormals can also arise here.
double coordinate(dovel_fuzz::Input& in, double w, double h) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double table[] = {0, w, h, -1, 0.5, nan, inf, -inf, 1e308, -1e308, -0.0, 1e-300, 2 * w, w / 2, h / 3, 1e7};
    const std::uint8_t pick = in.byte();
    if (pick < 16 * 12) return table[pick % 16];
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | in.byte();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

// The reads from the input follow a fixed order: width, height, mode, length change, corners, then
// pixels. Reordering them changes what an existing input means.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint32_t w = 1 + in.u16() % 512, h = 1 + in.u16() % 512;
    const std::uint8_t mode = in.byte();
    const int change = static_cast<int>(in.byte() % 3) - 1;  // -1, 0 or +1 bytes
    dovel_engine::camera::Corners corners{};
    // Braced initialisers are evaluated left to right, so x is read before y.
    for (auto& c : corners) c = {coordinate(in, w, h), coordinate(in, w, h)};
    const auto rest = in.rest();
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // The remaining bytes repeat until the bitmap is full; with none left it is opaque white.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = rest.empty() ? 255 : rest[i % rest.size()];
    // An odd mode makes every pixel opaque. Otherwise each colour is capped at its alpha: 200 with
    // alpha 90 becomes 90.
    if (mode & 1)
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    else  // premultiplied
        for (std::size_t i = 0; i < px.size(); i += 4)
            for (int c = 0; c < 3; ++c) px[i + c] = std::min(px[i + c], px[i + 3]);

    // Width and height stay as they were, so a change of one byte makes the buffer disagree with
    // them.
    std::vector<std::uint8_t> sized = px;
    if (change < 0) sized.pop_back();
    if (change > 0) sized.push_back(0);
    const auto found = dovel_engine::camera_edges::detect_document(sized, w, h);
    dovel_fuzz::check(!found || change == 0, "corners found in a bitmap of the wrong size");
    if (found) {
        for (const auto& p : *found)
            dovel_fuzz::check(std::isfinite(p[0]) && std::isfinite(p[1]), "a corner that is not finite");
    }

    dovel_geom::perspective::Quad q;
    for (std::size_t i = 0; i < 4; ++i) q[i] = {corners[i][0], corners[i][1]};
    // Ordering and sizing only serve to check the bound and skip large outputs; if either refuses,
    // warp still runs.
    if (auto ordered = dovel_geom::perspective::order_quad(q)) {
        dovel_engine::camera::Corners o;
        for (std::size_t i = 0; i < 4; ++i) o[i] = {(*ordered)[i].x, (*ordered)[i].y};
        if (auto out = dovel_engine::camera::output_size(o)) {
            // Widened before multiplying, so the product can't wrap at 32 bits.
            const std::uint64_t n = std::uint64_t{(*out)[0]} * (*out)[1];
            dovel_fuzz::check(n <= 40'000'000 && (*out)[0] >= 1 && (*out)[1] >= 1, "an output size past its bound");
            if (n > kDrawnPixels) return 0;
        }
    }
    // Gets the corners as read, not the ordered ones, and possibly a buffer of the wrong length.
    auto straight = dovel_engine::camera::warp(sized, w, h, corners);
    if (!straight) {
        dovel_fuzz::check(!straight.error().empty(), "a refusal without a message");
        return 0;
    }
    const std::size_t pixels = std::size_t{straight->width} * straight->height;
    // Three bytes per pixel, without alpha: 2 by 3 pixels need 18.
    dovel_fuzz::check(straight->samples.size() == pixels * 3, "straightened samples don't fill their size");
    using dovel_engine::camera_clean::Look;
    for (auto look : {Look::Original, Look::Colour, Look::Greyscale, Look::Bw}) {
        auto cleaned = dovel_engine::camera_clean::apply(straight->samples, straight->width, straight->height, look,
                                                         static_cast<std::uint8_t>(mode));
        dovel_fuzz::check(cleaned.has_value(), "a look refused samples of its size");
        dovel_fuzz::check(cleaned->samples.size() == pixels * (cleaned->is_grey ? 1 : 3), "a look changed the size");
    }
    dovel_engine::scan_clean::ScanCleanSettings all{true, true, static_cast<std::uint8_t>(mode)};
    // The first third of the colour samples stands in for a one-channel image of the same size, so
    // the span stays inside the buffer checked above.
    auto grey = dovel_engine::camera_clean::clean_samples(std::span(straight->samples.data(), pixels), 1,
                                                          straight->width, straight->height, all);
    dovel_fuzz::check(grey && grey->size() == pixels, "grey cleaning changed the size");
    return 0;
}
