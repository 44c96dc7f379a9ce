// Photographed pages in an open document: finding the sheet's corners on a
// rendered page, and replacing the page by the sheet straightened and
// cleaned up in one undoable step.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "edit/images/listing.h"
#include "engine/camera.h"
#include "engine/camera_clean.h"
#include "engine/camera_edges.h"
#include "engine/export.h"
#include "engine/session.h"
#include "optimize/images.h"

namespace dovel_engine::session {

namespace {

using error::EditError;
using Corners = std::array<std::array<double, 2>, 4>;

// The longer displayed side of a page rendered for corner finding, and the
// bounds of its scale in pixels per point.
constexpr float kDetectSide = 1200;
// Takes effect on pages whose longer side exceeds 24000 points, where 1200 pixels would need a
// smaller scale.
constexpr float kDetectMinScale = 0.05f;
// This is 600 dpi, and it caps both renders. In corner finding it applies to pages with a longer
// side under 144 points, which then come out smaller than kDetectSide.
constexpr float kMaxScale = 600.0f / 72.0f;
// The resolution of a page without pictures, in pixels per point.
constexpr float kDefaultResolution = 300.0f / 72.0f;
// Pixels a straightened page is rendered at, at most.
constexpr double kMaxRenderPixels = 40'000'000;
constexpr float kMinRenderScale = 0.01f;
// Resolution bounds of the new page, in dots per inch.
constexpr double kMinDpi = 1, kMaxDpi = 1200;
// JPEG stores each side in 16 bits.
constexpr std::uint32_t kMaxJpegSide = 65535;
constexpr std::uint8_t kJpegQuality = 90;

// Shown to the user as the name of the undo step; the tests compare it with the text that undo
// returns.
constexpr const char* kLabel = "Enhance camera image";

// The largest pixels-per-point of the page's own pictures.
float picture_resolution(const document::Document& doc, std::uint64_t page) {
    if (!doc.editor) return kDefaultResolution;
    auto listed = dovel_edit::images::page_images(doc.editor->cos, page);
    if (!listed) return kDefaultResolution;
    std::optional<float> best;
    for (const auto& img : *listed) {
        // A picture one pixel wide or high tells nothing about the page's detail, yet could
        // dominate the maximum: one pixel drawn 0.01 points wide would count as 100 pixels per
        // point.
        if (img.width <= 1 || img.height <= 1) continue;
        const auto& m = img.matrix;
        // The matrix maps the unit square to the page, so the lengths of (a, b) and (c, d) are the
        // drawn width and height in points, even for a turned picture. A 600 × 800 picture on 120
        // × 160 points gives 5. The lower limit of 1e-6 avoids dividing by zero.
        const double r = std::max(img.width / std::max(std::hypot(m.a, m.b), 1e-6),
                                  img.height / std::max(std::hypot(m.c, m.d), 1e-6));
        const auto rf = static_cast<float>(r);
        // A NaN from a broken matrix must not become `best`: std::max would then keep returning
        // it, whatever pictures follow.
        if (!std::isfinite(rf)) continue;
        best = best ? std::max(*best, rf) : rf;
    }
    return best.value_or(kDefaultResolution);
}

// Limits the resolution to 1 up to kMaxScale, then lowers it until the whole view fits into
// kMaxRenderPixels. A view of 842 × 1191 points is held to about 6.3 pixels per point, while one
// of 612 × 792 can use the full 600 dpi.
float render_scale(float resolution, float view_width, float view_height) {
    float s = std::min(std::max(resolution, 1.0f), kMaxScale);
    const auto bound = static_cast<float>(
        std::sqrt(kMaxRenderPixels / (std::max(double{view_width}, 1.0) * std::max(double{view_height}, 1.0))));
    if (!std::isnan(bound)) s = std::min(s, bound);
    // Applied last, so on an enormous page this minimum wins over the pixel limit.
    return std::max(s, kMinRenderScale);
}

// A user-space point as a pixel of the page rendered at `p` pixels per
// point of its view.
std::array<double, 2> to_pixel(const dovel_render::inspect::model::PageInfo& info, std::array<double, 2> user,
                               double p) {
    const float x0 = info.box[0], y0 = info.box[1], x1 = info.box[2], y1 = info.box[3];
    const double bw = std::max(x1 - x0, 0.001f), bh = std::max(y1 - y0, 0.001f);
    // Fractions of the unturned page box, with v measured downwards from the top because user
    // space has y pointing up.
    const double u = (user[0] - x0) / bw, v = (y1 - user[1]) / bh;
    double fx = u, fy = v;
    // Turns the fractions clockwise with the page. At 90 degrees the box's bottom-left corner (u =
    // 0, v = 1) becomes (0, 0), the top-left of the display. A rotation other than these three is
    // treated as none.
    switch (info.rotation) {
        case 90: fx = 1 - v, fy = u; break;
        case 180: fx = 1 - u, fy = 1 - v; break;
        case 270: fx = v, fy = 1 - u; break;
        default: break;
    }
    // `info.width` and `info.height` are the displayed sizes, already swapped for a quarter turn,
    // so the fractions must be turned before this scaling.
    return {fx * info.width * p, fy * info.height * p};
}

std::expected<std::pair<std::string, document::Bytes>, EditError> encoded(const camera_clean::CleanedSamples& s,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          camera_clean::Look look) {
    auto failed = [](std::string why) {
        return std::unexpected(EditError::message(fmt::format("the straightened page could not be encoded: {}", why)));
    };
    // Only the black and white look takes the lossless path, as JPEG would smear its hard edges.
    // Other grey results become one-channel JPEGs.
    if (s.is_grey && look == camera_clean::Look::Bw) {
        auto png = export_::encode_png_grey(width, height, s.samples);
        if (!png) return failed(png.error());
        return std::pair{std::string("camera.png"), std::make_shared<const std::vector<std::uint8_t>>(std::move(*png))};
    }
    // Stands after the PNG branch because the limit belongs to JPEG alone.
    if (width > kMaxJpegSide || height > kMaxJpegSide)
        return failed(fmt::format("a JPEG side is at most {} pixels, this one is {} × {}", kMaxJpegSide, width, height));
    auto jpeg = dovel_optimize::images::jpeg(s.samples, s.is_grey ? 1 : 3, width, height, kJpegQuality);
    if (!jpeg) return failed("the JPEG encoder refused the picture");
    return std::pair{std::string("camera.jpg"), std::make_shared<const std::vector<std::uint8_t>>(std::move(*jpeg))};
}

}  // namespace

std::optional<Corners> Session::detect_camera_corners(DocId id, std::uint64_t page) const {
    const document::Document* doc = get(id);
    // `page` counts from zero. An unknown document, a page out of range, a failed render and a
    // page without a visible sheet all give the same empty result.
    if (!doc || page >= doc->pages().size()) return std::nullopt;
    const auto& info = doc->pages()[page];
    // A page of 120 × 160 points gets 1200 / 160 = 7.5 pixels per point. The 1.0f keeps the
    // division finite for a page without size.
    float scale = kDetectSide / std::max({info.width, info.height, 1.0f});
    scale = std::clamp(scale, kDetectMinScale, kMaxScale);
    auto renderer = document::one_shot_renderer(*doc);
    dovel_render::raster::RenderRequest request;
    request.page = page;
    request.scale = scale;
    const auto rendered = renderer.render(request);
    if (rendered.error) return std::nullopt;
    const auto found = camera_edges::detect_document(rendered.pixels.bytes(), rendered.width, rendered.height);
    if (!found) return std::nullopt;
    // Measured from the bitmap instead of taken from `scale`, since the bitmap has whole pixels
    // and its true ratio can differ slightly.
    const double p = rendered.width / std::max(double{info.width}, 0.001);
    Corners out;
    for (std::size_t i = 0; i < 4; ++i) {
        // Dividing by `p` turns pixels into points of the displayed page, and view_to_user then
        // undoes the page's turn and box offset. to_pixel goes the opposite way when these corners
        // come back to enhance_camera_page_at.
        const auto user = info.view_to_user(static_cast<float>((*found)[i][0] / p), static_cast<float>((*found)[i][1] / p));
        out[i] = {user[0], user[1]};
    }
    return out;
}

// Renders the page, straightens the sheet, applies the look, encodes it and wraps it in a one-page
// PDF that replaces the page. The document changes only in the final apply, so every earlier
// refusal leaves the page and its undo history as they were.
std::expected<void, EditError> Session::enhance_camera_page_at(DocId id, std::uint64_t page, const Corners& corners,
                                                               camera_clean::Look look, std::uint8_t level) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (doc->read_only_reason) return std::unexpected(EditError::not_editable(*doc->read_only_reason));
    if (page >= doc->pages().size()) return std::unexpected(EditError::message(fmt::format("there is no page {}", page + 1)));
    const auto info = doc->pages()[page];
    const float scale = render_scale(picture_resolution(*doc, page), info.width, info.height);
    auto renderer = document::one_shot_renderer(*doc);
    dovel_render::raster::RenderRequest request;
    request.page = page;
    request.scale = scale;
    auto rendered = renderer.render(request);
    if (rendered.error)
        return std::unexpected(
            EditError::message(fmt::format("page {} could not be rendered: {}", page + 1, *rendered.error)));
    const double p = rendered.width / std::max(double{info.width}, 0.001);
    camera::Corners pixels;
    for (std::size_t i = 0; i < 4; ++i) pixels[i] = to_pixel(info, corners[i], p);
    auto straight = camera::warp(rendered.pixels.bytes(), rendered.width, rendered.height, pixels);
    // The render can reach 40 million pixels, so it is dropped once warp has read it instead of
    // being held through cleaning and encoding.
    rendered.pixels = {};
    if (!straight) return std::unexpected(EditError::message(std::move(straight.error())));
    auto looked = camera_clean::apply(straight->samples, straight->width, straight->height, look, level);
    if (!looked) return std::unexpected(EditError::message("the straightened page could not be cleaned up"));
    const std::uint32_t width = straight->width, height = straight->height;
    straight->samples = {};
    auto file = encoded(*looked, width, height, look);
    if (!file) return std::unexpected(file.error());
    looked->samples = {};
    // Keeps the sheet at the size it had on the page: with p = 5 this is 360 dpi, and a sheet 600
    // pixels wide becomes 600 / 360 × 72 = 120 points wide.
    const double dpi = std::min(std::max(p * 72, kMinDpi), kMaxDpi);
    auto made = create_from_images_with_resolution({*file}, dpi);
    if (!made) return std::unexpected(made.error());
    edit::Edit replace{edit::ReplacePages{{page}, pictures::MarkFile{"camera.pdf", made->vector(), 0}, {0}}};
    std::vector<edit::Edit> edits;
    edits.push_back(std::move(replace));
    // The batch gives the replacement its label and makes it a single step, so one undo brings the
    // old page back.
    return apply(id, edit::Edit{edit::Batch{kLabel, std::move(edits)}});
}

}  // namespace dovel_engine::session
