/*
 * Turns chosen pages of an open document into a picture-only PDF. `rasterize` takes the document's
 * bytes and render configuration, and `printed_bytes` derives from them a second byte buffer and
 * fills in the layer choices of that same configuration, so both must be settled before the
 * renderer is built. Each page then goes through one loop: scale, render, flatten with
 * `over_white`, encode as PNG, add to the growing PDF. A failing step hands its text back as the
 * error, and no partial file is returned.
 */
#include "engine/print_raster.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "create/pictures.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/layers.h"
#include "engine/spooler.h"
#include "platform/progress.h"
#include "print/imposition.h"
#include "render/raster.h"

namespace dovel_engine::print_raster {

namespace {

using Result = std::expected<std::vector<std::uint8_t>, std::string>;

// The display bytes prepared as they print: only the annotations that
// print, saved as an update; the configuration's layers as they print.
std::expected<dovel_render::raster::Bytes, std::string> printed_bytes(const document::Document& doc,
                                                                     const document::ExportSource& source,
                                                                     dovel_render::raster::RenderConfig& config,
                                                                     dovel_print::settings::PrintContent content) {
    // The configuration's password is copied, not moved: the same `config` goes on to the
    // renderer, which opens the bytes saved here.
    std::optional<std::string> password;
    if (config.password) password = *config.password;
    auto cos = dovel_cos::document::Document::open_as(
        source.bytes, dovel_cos::document::Credentials::password(std::move(password)), kOpenLimit);
    if (!cos) return std::unexpected(cos.error().message());
    // The edit is made on `cos`, which is local to this call, so the open document's own bytes
    // stay as they are.
    dovel_print::imposition::keep_printed(*cos, content);
    // When no print states can be worked out, `config.layers` keeps the choices that came with the
    // export source and the call goes on.
    if (auto states = layers::print_layer_states(*cos, doc.info().layers))
        config.layers = layers::display_choices(*states);
    auto saved = dovel_cos::writer::write_incremental(*cos, dovel_print::print_save_options());
    if (!saved) return std::unexpected(saved.error().message());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved));
}

}  // namespace

// `fmax` returns its other argument when one is NaN, so NaN becomes 72 here. With the two calls
// swapped NaN would come out as 600.
double clamp_dpi(double dpi) { return std::fmin(std::fmax(dpi, kMinDpi), kMaxDpi); }

void over_white(std::span<std::uint8_t> rgba, bool grey) {
    // Stops before an incomplete last pixel, so an empty span or up to three spare bytes are left
    // untouched.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        std::uint8_t* p = &rgba[i];
        const unsigned rest = 255u - p[3];
        // Colours are already multiplied by alpha, so white adds just the uncovered part: 128 at
        // alpha 128 gives 128 + 127 = 255, and 0 gives 127. The cap keeps a colour larger than its
        // alpha from wrapping round.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min(255u, p[k] + rest));
        // The weights add up to 1000, so white stays 255 and no result leaves the byte range. Grey
        // is taken after the white is added, from the colours as they will be seen.
        if (grey) p[0] = p[1] = p[2] = static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u);
        p[3] = 255;
    }
}

Result rasterize(const document::Document& doc, const std::vector<std::size_t>& pages, const RasterOptions& options,
                 dovel_print::settings::PrintContent content) {
    // Pixels per point, at 72 points to the inch: 300 dpi gives 4.17.
    const float base = static_cast<float>(clamp_dpi(options.dpi) / 72);
    auto source = doc.export_source();
    if (!source.bytes) return std::unexpected(std::string("the document can't be read"));
    auto config = source.config;
    // Which comments print is settled by the annotations `printed_bytes` keeps, so the view's own
    // switch must not hide them as well.
    config.hide_comments = false;
    config.print_mode = true;
    // Screen reading colours are a way of looking at a page, not of printing it.
    config.reading_colors = {};
    auto bytes = printed_bytes(doc, source, config, content);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    dovel_render::raster::PageRenderer renderer(*bytes, config);

    auto made = dovel_create::ImagePages::start();
    if (!made) return std::unexpected(made.error().message());
    // A placement that fails ends the call only once every page is drawn, so
    // a page's own failure is still the one reported.
    std::optional<std::string> placement_failed;
    std::size_t drawn = 0;
    for (const std::size_t i : pages) {
        // Checked when the page's turn comes, so the pages listed before a missing one have
        // already been drawn.
        if (i >= source.pages.size()) return std::unexpected(fmt::format("page {} does not exist", i + 1));
        if (!dovel_platform::progress::step(drawn++, pages.size(), fmt::format("page {}", i + 1)))
            return std::unexpected(std::string(dovel_platform::progress::kCancelled));
        const auto& info = source.pages[i];
        const float s = dovel_render::raster::effective_scale(info.width, info.height, base);
        // Follows the scale really used, not the requested one: a 14000 point side drawn 8192
        // pixels long has s = 0.585, so 42.1 dpi, and 8192 × 72 ÷ 42.1 is 14000 points again.
        const double resolution = double(s) * 72;
        dovel_render::raster::RenderRequest request;
        request.page = i;
        request.scale = s;
        auto rendered = renderer.render(request);
        renderer.release_images_unused_since_last_call();
        if (rendered.error) return std::unexpected(fmt::format("page {}: {}", i + 1, *rendered.error));
        auto& words = rendered.pixels.data;
        const std::span<std::uint8_t> rgba(reinterpret_cast<std::uint8_t*>(words.data()), words.size() * 4);
        over_white(rgba, options.grayscale);
        // The callback lets the encoder drop the bitmap early. `rgba` points into that bitmap, so
        // neither may be used once the callback has run.
        auto png = export_::encode_png(rendered.width, rendered.height, rgba, [&rendered] { rendered.pixels = {}; });
        if (!png) return std::unexpected(std::move(png.error()));
        // Later pages are still checked, drawn and encoded, but not added, so the first placement
        // error is the one kept.
        if (placement_failed) continue;
        const std::string name = fmt::format("page-{}.png", i + 1);
        if (auto added = made->add({name, *png}, resolution); !added) placement_failed = added.error().message();
    }
    if (placement_failed) return std::unexpected(std::move(*placement_failed));
    // An empty `pages` skips the loop and arrives here with no picture added; the caller gets an
    // error, "no images", and not an empty PDF.
    auto built = std::move(*made).finish();
    if (!built) return std::unexpected(built.error().message());
    auto saved = spooler::print_save(std::move(*built));
    if (!saved) return std::unexpected(saved.error().message());
    return std::move(*saved);
}

}  // namespace dovel_engine::print_raster
