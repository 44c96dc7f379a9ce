/*
 * Checks an image edit, finds the image in the page's listing and expresses the request as one
 * images::ImageChange before deciding who carries it out. If an added item drew the image and its
 * parameters can hold the change, new parameters are computed and written through the added-item
 * store, which ends the edit. Otherwise the item is first stripped of its markers, and
 * images::change_image edits the page content. A replacement picture is embedded before the owner
 * is looked up, because both routes need its reference.
 */
#include "engine/edit/page_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "create/pictures.h"
#include "edit/added/store.h"
#include "edit/images/change.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "model/pages.h"

namespace dovel_engine::edit::run {

namespace {

namespace images = dovel_edit::images;
using error::EditError;
using Tag = doc_state::ImageEdit::Tag;

// Wraps a message in the editing library's error, so refusals worded here leave as the same engine
// error type as those passed on from the library.
std::unexpected<EditError> content(std::string text) {
    return std::unexpected(EditError(dovel_edit::EditError::message(std::move(text))));
}

// Tests the first n values: four for a move or crop, six for a transform.
bool finite(const double* v, std::size_t n) { return std::all_of(v, v + n, [](double x) { return std::isfinite(x); }); }

// The matrix that puts the image's rectangle onto the target rectangle.
images::Matrix placed_onto(const images::Rect& from, const std::array<double, 6>& to) {
    // The lower bound on the divisor keeps a rectangle of zero width or height from dividing by
    // zero. Example: {10, 10, 50, 30} onto {100, 50, 120, 90} gives sx = 20/40 = 0.5, sy = 40/20 =
    // 2 and the offsets 100 - 5 = 95 and 50 - 20 = 30, so the corner (50, 30) lands on (120, 90).
    const double sx = (to[2] - to[0]) / std::max(from[2] - from[0], 1e-6);
    const double sy = (to[3] - to[1]) / std::max(from[3] - from[1], 1e-6);
    return {sx, 0, 0, sy, to[0] - from[0] * sx, to[1] - from[1] * sy};
}

// Bounds of treating a picture's geometry as its own parameters.
constexpr double kAddedCropEpsilon = 1e-6;
constexpr double kAddedFrameEpsilon = 1e-4;
// Matrix coefficients below this size count as zero when deciding whether a transform keeps to the
// axes.
constexpr double kAddedAxisEpsilon = 1e-5;

namespace added = dovel_edit::added;
using dovel_content::Matrix;

// The added item whose own stream draws the image, with its index among the
// page's items; a picture item must show the image's XObject.
std::optional<std::pair<added::types::Added, std::uint64_t>> owning_item(dovel_cos::document::Document& doc,
                                                                          std::uint64_t page,
                                                                          const images::PageImage& entry) {
    // A failed lookup yields no owner, so the caller goes on to treat the image as ordinary page
    // content.
    auto p = dovel_edit::text::lines::page_dict(doc, page);
    if (!p) return std::nullopt;
    const auto list = dovel_edit::place::contents(doc, p->reference);
    if (entry.stream_index >= list.size()) return std::nullopt;
    const auto drawing = list[entry.stream_index].as_ref();
    if (!drawing) return std::nullopt;
    // Counts items of this page alone, because update_content is given the page and the position
    // within it. Items on other pages are skipped before the increment.
    std::uint64_t index = 0;
    for (auto& item : added::store::list_added(doc)) {
        if (item.page != page) continue;
        const auto* picture = std::get_if<added::types::AddedImage>(&item.content);
        // An item that is no picture matches by its stream alone. A picture must also show this
        // very XObject, and the listed image must not be a Form.
        if (item.stream == *drawing && (!picture || (!entry.form && entry.reference == picture->image)))
            return std::pair{std::move(item), index};
        ++index;
    }
    return std::nullopt;
}

// Whether a change of the image can be said as new parameters of its item.
bool rewritable(const added::types::Added& item, const images::PageImage& entry,
                const doc_state::ImageEdit& change) {
    const auto* picture = std::get_if<added::types::AddedImage>(&item.content);
    if (!picture) return false;
    // A picture that already has a crop is refused whatever the change, so even a plain move of it
    // detaches the item.
    for (double v : picture->crop)
        if (std::fabs(v) > kAddedCropEpsilon) return false;
    const auto frame = entry.frame_rect();
    if (!frame) return false;
    // The comparison is negated so that a NaN difference fails too, instead of passing as close
    // enough.
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs((*frame)[k] - entry.rect[k]) <= kAddedFrameEpsilon)) return false;
    const auto& v = change.values;
    switch (change.tag) {
        case Tag::Move:
        case Tag::RotateQuarter:
        case Tag::Flip:
        case Tag::Replace:
        // Ungroup counts as rewritable so that an uncropped picture is not detached for it; the
        // caller then skips the rewrite and leaves the answer to change_image.
        case Tag::Ungroup: return true;
        case Tag::Transform:
            // With b or c in play, a and d must both vanish, which leaves quarter turns and their
            // mirrored forms. {0, 1, -1, 0} passes; the skew {1, 0.5, 0, 1} does not.
            if (std::fabs(v[1]) >= kAddedAxisEpsilon || std::fabs(v[2]) >= kAddedAxisEpsilon)
                return std::fabs(v[0]) < kAddedAxisEpsilon && std::fabs(v[3]) < kAddedAxisEpsilon;
            return true;
        // Free rotation, crop, delete, arrange and crop removal end here. An angle of exactly 90
        // degrees does too, since the tag decides and not the angle.
        default: return false;
    }
}

// The item becomes plain page content: its stream keeps every key but the
// two that make it an added item.
std::expected<void, EditError> detach(dovel_cos::document::Document& doc, dovel_cos::object::ObjRef stream) {
    // The dictionary is updated under the same reference, so the page's contents list needs no
    // change.
    auto r = doc.update_dict(stream, [](dovel_cos::object::Dict& d) {
        d.remove("DVAdded");
        d.remove("DVMark");
    });
    if (!r) return content(r.error().message());
    return {};
}

// The new parameters of a picture for a move, turn, flip or transform given
// in user space; `view` maps the item's frame into user space.
std::expected<added::types::AddedImage, EditError> moved_picture(added::types::AddedImage pic, const Matrix& view,
                                                                 const doc_state::ImageEdit& change,
                                                                 const images::Matrix& layer) {
    const auto inverse = view.invert();
    if (!inverse) return content("invalid page transform");
    const auto& r = pic.rect;
    switch (change.tag) {
        case Tag::Move: {
            const auto& v = change.values;
            // The target box arrives in user space while the item stores its box in its own frame,
            // hence the inverse.
            pic.rect = inverse->bbox(v[0], v[1], v[2], v[3]);
            return pic;
        }
        case Tag::RotateQuarter: {
            // Brings negative counts into 0 to 3: -1 becomes 3.
            const int q = ((change.quarter_turns % 4) + 4) % 4;
            if (q % 2 == 1) {
                // An odd turn swaps width and height about the centre. {20, 20, 60, 40} has centre
                // (40, 30) and half sizes 20 and 10, giving {30, 10, 50, 50}.
                const double cx = (r[0] + r[2]) * 0.5, cy = (r[1] + r[3]) * 0.5;
                const double hw = std::fabs(r[2] - r[0]) * 0.5, hh = std::fabs(r[3] - r[1]) * 0.5;
                pic.rect = {cx - hh, cy - hw, cx + hh, cy + hw};
            }
            // The request counts clockwise turns and the stored rotation counter-clockwise ones,
            // so q is subtracted; adding 4 first keeps the result from going negative. 0 turned
            // once becomes 3.
            pic.rotate = static_cast<std::uint8_t>(((pic.rotate % 4) + 4 - q) % 4);
            return pic;
        }
        default: break;
    }
    // Goes from the item's frame to user space, applies the change there and comes back, giving
    // the same change in the item's own frame.
    const Matrix m = view.then(layer).then(*inverse);
    bool h = false, v = false;
    int turns = 0;
    if (std::fabs(m.b) < kAddedAxisEpsilon && std::fabs(m.c) < kAddedAxisEpsilon) {
        h = m.a < 0;
        v = m.d < 0;
    } else if (std::fabs(m.a) < kAddedAxisEpsilon && std::fabs(m.d) < kAddedAxisEpsilon) {
        // The matrix is split into a mirror followed by counter-clockwise turns. With b > 0, a
        // negative c is a plain turn and a positive c needs a vertical mirror first. With b < 0, a
        // positive c is three turns and a negative c is a horizontal mirror and one turn.
        if (m.b > 0) {
            turns = 1;
            v = m.c > 0;
        } else {
            turns = m.c > 0 ? 3 : 1;
            h = m.c <= 0;
        }
    } else {
        return content("non-axis-aligned transforms are not supported for added images");
    }
    // At an odd rotation the picture's own axes lie across the frame's, so a horizontal mirror of
    // the frame toggles flip_v. This must use the old rotation, before the turns are added.
    if (pic.rotate % 2 == 1) std::swap(h, v);
    pic.rect = m.bbox(r[0], r[1], r[2], r[3]);
    pic.rotate = static_cast<std::uint8_t>((pic.rotate % 4 + turns) % 4);
    // Mirrors toggle the flags instead of setting them, so two equal flips cancel out.
    if (h) pic.flip_h = !pic.flip_h;
    if (v) pic.flip_v = !pic.flip_v;
    return pic;
}

}  // namespace

std::expected<void, EditError> run_edit_page_image(dovel_cos::document::Document& doc, std::uint64_t page,
                                                   std::uint64_t image, const doc_state::ImageEdit& change) {
    const auto& v = change.values;
    if (change.tag == Tag::Move && !finite(v.data(), 4)) return content("invalid position");
    if (change.tag == Tag::Crop && !finite(v.data(), 4)) return content("invalid crop");
    if (change.tag == Tag::Transform) {
        // Six finite values can still overflow in the product, so the determinant is tested for
        // itself. Scales of 1e-5 by 1e-5 give 1e-10 and are refused.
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
    // An image with an editor crop but no frame rectangle keeps its plain rectangle as the pivot.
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
            // A non-zero byte mirrors left to right: x becomes 2 * cx - x, so a box from 10 to 50
            // with centre 30 maps onto itself. Zero mirrors top to bottom.
            layer = images::Transform{change.byte != 0 ? images::Matrix{-1, 0, 0, 1, 2 * cx, 0}
                                                       : images::Matrix{1, 0, 0, -1, 0, 2 * cy}};
            break;
        }
        case Tag::Crop: layer = images::Crop{{v[0], v[1], v[2], v[3]}}; break;
        case Tag::Replace: {
            // Checked ahead of the embedding, so a refused request adds no image object to the
            // document.
            if (entry.form) return content("grouped Form artwork cannot be replaced with a bitmap");
            static const std::vector<std::uint8_t> kNone;
            // A request without an image falls back to empty bytes and leaves the refusal to
            // image_xobject. The static vector gives the reference something to bind to without a
            // copy.
            const auto& bytes = change.image ? *change.image : kNone;
            auto embedded = dovel_create::image_xobject(doc, change.text, bytes);
            if (!embedded) return std::unexpected(EditError(embedded.error()));
            layer = images::Replace{embedded->image};
            break;
        }
        case Tag::Delete: layer = images::Delete{}; break;
        case Tag::Transform: layer = images::Transform{{v[0], v[1], v[2], v[3], v[4], v[5]}}; break;
        case Tag::Arrange:
            // Clamped before the cast, so larger bytes become direction 3.
            layer = images::Arrange{static_cast<images::ArrangeDirection>(std::min<std::uint8_t>(change.byte, 3))};
            break;
        case Tag::RemoveCrop: layer = images::RemoveCrop{}; break;
        case Tag::Ungroup: layer = images::Ungroup{}; break;
    }
    if (auto owner = owning_item(doc, page, entry)) {
        auto& [item, index] = *owner;
        if (!rewritable(item, entry, change)) {
            // Detaching comes before change_image below, so the stream is no longer marked as an
            // added item when its content is edited.
            if (auto d = detach(doc, item.stream); !d) return d;
        } else if (change.tag != Tag::Ungroup) {
            auto pic = std::get<added::types::AddedImage>(item.content);
            if (const auto* replace = std::get_if<images::Replace>(&layer)) {
                pic.image = replace->image;
            } else {
                auto p = dovel_edit::text::lines::page_dict(doc, page);
                if (!p) return std::unexpected(EditError(p.error()));
                const auto* t = std::get_if<images::Transform>(&layer);
                // Of the changes that get this far, moves and quarter turns are worked out from
                // the request itself; flips and transforms use the layer's matrix.
                auto moved = moved_picture(pic, p->view_matrix(doc), change, t ? t->matrix : images::Matrix{});
                if (!moved) return std::unexpected(moved.error());
                pic = *moved;
            }
            // The store applies the new parameters, and the return that follows keeps the same
            // change from being applied again by change_image.
            auto u = added::store::update_content(doc, page, index, added::Content(pic));
            if (!u) return std::unexpected(EditError(u.error()));
            return {};
        }
    }
    auto r = images::change_image(doc, page, static_cast<std::size_t>(image), layer);
    if (!r) return std::unexpected(EditError(r.error()));
    return {};
}

}  // namespace dovel_engine::edit::run
