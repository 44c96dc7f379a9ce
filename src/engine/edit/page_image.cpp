#include "engine/edit/page_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "create/pictures.h"
#include "edit/images/change.h"

namespace dovel_engine::edit::run {

namespace {

namespace images = dovel_edit::images;
using error::EditError;
using Tag = doc_state::ImageEdit::Tag;

std::unexpected<EditError> content(std::string text) {
    return std::unexpected(EditError(dovel_edit::EditError::message(std::move(text))));
}

bool finite(const double* v, std::size_t n) { return std::all_of(v, v + n, [](double x) { return std::isfinite(x); }); }

// The matrix that puts the image's rectangle onto the target rectangle.
images::Matrix placed_onto(const images::Rect& from, const std::array<double, 6>& to) {
    const double sx = (to[2] - to[0]) / std::max(from[2] - from[0], 1e-6);
    const double sy = (to[3] - to[1]) / std::max(from[3] - from[1], 1e-6);
    return {sx, 0, 0, sy, to[0] - from[0] * sx, to[1] - from[1] * sy};
}

}  // namespace

std::expected<void, EditError> run_edit_page_image(dovel_cos::document::Document& doc, std::uint64_t page,
                                                   std::uint64_t image, const doc_state::ImageEdit& change) {
    const auto& v = change.values;
    if (change.tag == Tag::Move && !finite(v.data(), 4)) return content("invalid position");
    if (change.tag == Tag::Crop && !finite(v.data(), 4)) return content("invalid crop");
    if (change.tag == Tag::Transform) {
        const double det = v[0] * v[3] - v[1] * v[2];
        if (!finite(v.data(), 6) || !std::isfinite(det) || std::fabs(det) < kMinTransformDeterminant)
            return content("the image transform must be finite and nonsingular");
    }
    auto listed = images::page_images(doc, page);
    if (!listed) return std::unexpected(EditError(listed.error()));
    if (image >= listed->size()) return content(fmt::format("page {} has no image {}", page + 1, image + 1));
    const images::PageImage& entry = (*listed)[image];
    // Turns and flips pivot on the crop's frame when the program cropped the
    // image, else on its rectangle.
    images::Rect frame = entry.rect;
    if (entry.has_editor_crop())
        if (auto f = entry.frame_rect()) frame = *f;

    images::ImageChange layer;
    switch (change.tag) {
        case Tag::Move: layer = images::Transform{placed_onto(entry.rect, v)}; break;
        case Tag::RotateQuarter:
            layer = images::Transform{
                images::turn_about_centre(frame, static_cast<std::uint32_t>(change.quarter_turns), false, false)};
            break;
        case Tag::RotateDegrees: {
            auto m = images::turn_by_degrees(frame, v[0]);
            if (!m) return content("the rotation angle must be a finite number");
            layer = images::Transform{*m};
            break;
        }
        case Tag::Flip: {
            const double cx = (frame[0] + frame[2]) * 0.5, cy = (frame[1] + frame[3]) * 0.5;
            layer = images::Transform{change.byte != 0 ? images::Matrix{-1, 0, 0, 1, 2 * cx, 0}
                                                       : images::Matrix{1, 0, 0, -1, 0, 2 * cy}};
            break;
        }
        case Tag::Crop: layer = images::Crop{{v[0], v[1], v[2], v[3]}}; break;
        case Tag::Replace: {
            if (entry.form) return content("grouped Form artwork cannot be replaced with a bitmap");
            static const std::vector<std::uint8_t> kNone;
            const auto& bytes = change.image ? *change.image : kNone;
            auto embedded = dovel_create::image_xobject(doc, change.text, bytes);
            if (!embedded) return std::unexpected(EditError(embedded.error()));
            layer = images::Replace{embedded->image};
            break;
        }
        case Tag::Delete: layer = images::Delete{}; break;
        case Tag::Transform: layer = images::Transform{{v[0], v[1], v[2], v[3], v[4], v[5]}}; break;
        case Tag::Arrange:
            layer = images::Arrange{static_cast<images::ArrangeDirection>(std::min<std::uint8_t>(change.byte, 3))};
            break;
        case Tag::RemoveCrop: layer = images::RemoveCrop{}; break;
        case Tag::Ungroup: layer = images::Ungroup{}; break;
    }
    auto r = images::change_image(doc, page, static_cast<std::size_t>(image), layer);
    if (!r) return std::unexpected(EditError(r.error()));
    return {};
}

}  // namespace dovel_engine::edit::run
