/*
 * Turns a user's picture file into an XObject of the edited document and works out the rectangle
 * it is drawn in. The bytes, not the file name, decide between the PDF route and the image route.
 * model_poster runs mark_source first, because the natural size it returns is what fit_picture
 * needs. Failures come back as EditError values, while fit_picture has no error result and falls
 * back to the rectangle it was given.
 */
#include "engine/pictures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "cos/document/document.h"
#include "create/pictures.h"
#include "organize/import/form.h"

namespace dovel_engine::pictures {

namespace {

constexpr std::string_view kPdfMagic = "%PDF-";

bool finite_rect(const PictureRect& r) {
    return std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

bool is_pdf_source(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), dovel_create::kPdfHeaderWindow);
    // The whole marker must end inside the window: with 1024 bytes the last start tried is 1019.
    // Fewer than five bytes never enter the loop.
    for (std::size_t i = 0; i + kPdfMagic.size() <= n; ++i) {
        if (std::equal(kPdfMagic.begin(), kPdfMagic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    }
    return false;
}

std::expected<MarkXObject, error::EditError> mark_source(dovel_cos::document::Document& doc, const MarkFile& file) {
    static const auto kEmpty = std::make_shared<const std::vector<std::uint8_t>>();
    // Null bytes count as an empty file, which has no PDF header and so takes the image route.
    const auto bytes = file.bytes ? file.bytes : kEmpty;
    if (!is_pdf_source(*bytes)) {
        auto image = dovel_create::image_xobject(doc, file.name, *bytes);
        if (!image) return std::unexpected(error::EditError(image.error()));
        return MarkXObject{image->image, {image->width, image->height}, true};
    }
    auto source = dovel_cos::document::Document::open_with_stream_limit(bytes, std::nullopt, kPictureDecodeLimit);
    if (!source) {
        return std::unexpected(error::EditError(error::EditError::Source{
            fmt::format("{}: {}", file.name, source.error().message())}));
    }
    auto form = dovel_organize::import::page_as_form(doc, *source, file.page);
    if (!form) return std::unexpected(error::EditError(form.error()));
    return MarkXObject{form->form, {form->width, form->height}, false};
}

PictureRect fit_picture(const PictureRect& r, double w, double h) {
    if (!finite_rect(r)) return r;
    const double x0 = std::min(r[0], r[2]), y0 = std::min(r[1], r[3]);
    const double x1 = std::max(r[0], r[2]), y1 = std::max(r[1], r[3]);
    const PictureRect normal{x0, y0, x1, y1};
    const double W = x1 - x0, H = y1 - y0;
    // Finite corners can lie so far apart that their difference overflows to infinity, so the
    // sides are tested again here.
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!usable(W) || !usable(H) || !usable(w) || !usable(h)) return normal;
    // The smaller ratio keeps both sides inside: 612 x 792 into 792 x 792 gives min(1.29, 1) = 1.
    const double s = std::min(W / w, H / h);
    const double fw = s * w, fh = s * h;
    // Returning the corners themselves avoids the rounding of a trip through the centre.
    if (std::fabs(fw - W) <= kFitTolerance * W && std::fabs(fh - H) <= kFitTolerance * H) return normal;
    const double cx = x0 + W * 0.5, cy = y0 + H * 0.5;
    return {cx - fw * 0.5, cy - fh * 0.5, cx + fw * 0.5, cy + fh * 0.5};
}

std::expected<PosterPlacement, error::EditError> model_poster(dovel_cos::document::Document& doc,
                                                              const PictureRect& rect, const MarkFile& file) {
    auto placed = mark_source(doc, file);
    if (!placed) return std::unexpected(placed.error());
    const auto [w, h] = placed->size;
    // Written as a negated test so that NaN is refused as well.
    if (!(std::isfinite(w) && w > 0 && std::isfinite(h) && h > 0)) {
        return std::unexpected(
            error::EditError(error::EditError::Source{fmt::format("{}: the poster has no area", file.name)}));
    }
    const PictureRect r = finite_rect(rect) ? fit_picture(rect, w, h) : rect;
    return PosterPlacement{placed->object, placed->size, placed->is_image, {r[0], r[1]}, {r[2], r[3]}};
}

}  // namespace dovel_engine::pictures
