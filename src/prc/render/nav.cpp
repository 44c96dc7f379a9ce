/*
 * Keeps an orbiting view as yaw, pitch, zoom and pan, and derives a render::Camera from it on
 * request. The mutators change only this state and ignore non-finite steps, while camera() reads
 * it and reports a view that cannot be built. Pan counts in half-diagonals of the model's bounds,
 * so zoom_at() and the later camera() call need the same bounds, reach and aspect for the chosen
 * picture point to stay put.
 */
#include "prc/render/nav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace dovel_prc_render::nav {

using namespace vec;

std::optional<Axis> Axis::from_token(std::string_view token) {
    // The index of the match becomes the enum value, so this order must follow Axis::Value: "-y"
    // sits at 4, which is MinusY.
    static constexpr std::array<std::string_view, 6> kTokens{"+x", "+y", "+z", "-x", "-y", "-z"};
    for (std::size_t i = 0; i < kTokens.size(); ++i)
        if (kTokens[i] == token) return Axis{static_cast<Value>(i)};
    return std::nullopt;
}

Vec3 Axis::vector() const {
    Vec3 v{0, 0, 0};
    v[coordinate()] = value < MinusX ? 1 : -1;
    return v;
}

// The pitch of "top" stays short of π/2, where the view direction would be parallel to up and
// camera() could form no right-hand vector.
std::optional<NamedView> NamedView::from_token(std::string_view token) {
    constexpr double pi = std::numbers::pi;
    static constexpr std::array<std::pair<std::string_view, NamedView>, 5> kViews{{
        {"iso", {pi / 4, 0.6154729074232804}},
        {"front", {0, 0}},
        {"right", {pi / 2, 0}},
        {"top", {0, 1.5533430342749532}},
        {"back", {pi, 0}},
    }};
    for (const auto& [name, view] : kViews)
        if (name == token) return view;
    return std::nullopt;
}

void Orbit::turn(double yaw_step, double pitch_step) {
    if (!std::isfinite(yaw_step) || !std::isfinite(pitch_step)) return;
    constexpr double two_pi = 2 * std::numbers::pi;
    double y = std::fmod(yaw + yaw_step, two_pi);
    // fmod keeps the sign of its dividend, so a step of −π/2 from yaw 0 leaves −π/2 and is moved
    // to 3π/2.
    if (y < 0) y += two_pi;
    // Adding 2π to a tiny negative value can round to 2π itself, which lies outside the half-open
    // range.
    if (y >= two_pi) y = 0;
    yaw = y;
    pitch = std::clamp(pitch + pitch_step, -kMaxPitch, kMaxPitch);
}

bool Orbit::pan_by(double right, double up_step) {
    if (!std::isfinite(right) || !std::isfinite(up_step)) return false;
    const double a = pan[0] + right, b = pan[1] + up_step;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    pan = {std::clamp(a, -1000.0, 1000.0), std::clamp(b, -1000.0, 1000.0)};
    return true;
}

void Orbit::zoom_at(const render::Bounds& bounds, double reach, double aspect, double factor,
                    std::array<double, 2> point) {
    if (!(factor > 0) || !std::isfinite(factor) || !std::isfinite(point[0]) || !std::isfinite(point[1])) return;
    // The picture height is measured at zoom 1 without pan, so it does not depend on the state
    // being changed. If camera() fails, the height stays at 2.
    Orbit plain = *this;
    plain.zoom = 1;
    plain.pan = {0, 0};
    double picture = 2;
    if (auto cam = plain.camera(bounds, reach, aspect)) {
        if (const auto* p = std::get_if<render::Perspective>(&cam->projection)) {
            picture = 2 * std::tan(std::min(p->fov_degrees, 179.0) * std::numbers::pi / 360) *
                      length(sub(cam->target, cam->eye));
        } else {
            picture = std::get<render::Orthographic>(cam->projection).height;
        }
    }
    const double h = bounds.half_diagonal();
    const double old_zoom = zoom;
    const double new_zoom = std::clamp(zoom * factor, 0.05, 50.0);
    // A point p lies p * picture / zoom from the target, so the pan takes up the change in that
    // offset. From zoom 1 to 2 with picture / h = 4, k is 2 and a point at 0.25 moves the pan by
    // 0.5. At a zoom limit both zooms are equal and k is 0.
    const double k = (1 / old_zoom - 1 / new_zoom) * (picture / h);
    const double a = pan[0] + k * point[0], b = pan[1] + k * point[1];
    if (std::isfinite(a) && std::isfinite(b)) pan = {std::clamp(a, -1000.0, 1000.0), std::clamp(b, -1000.0, 1000.0)};
    zoom = new_zoom;
}

std::expected<render::Camera, RenderError> Orbit::camera(const render::Bounds& bounds, double reach,
                                                         double aspect) const {
    const Vec3 side = cross(front, up);
    const double cp = std::cos(pitch);
    // With front +y and up +z, side is +x: yaw 0 looks along +y, yaw π/2 looks along −x, and a
    // positive pitch looks down from above.
    const Vec3 d = add(add(scale(front, cp * std::cos(yaw)), scale(side, -cp * std::sin(yaw))),
                       scale(up, -std::sin(pitch)));
    const auto r = unit(cross(d, up));
    if (!r) return std::unexpected(RenderError::invalid_camera("the view looks along its up axis"));
    const Vec3 v = cross(*r, d);
    render::Camera cam;
    Vec3 c;
    double dist;
    if (!anchor) {
        if (!std::isfinite(reach)) return std::unexpected(RenderError::invalid_camera("the model's reach is out of range"));
        if (reach <= 0) reach = bounds.half_diagonal();
        if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;
        c = bounds.centre();
        dist = 1.05 * reach;
        if (perspective) {
            // The narrower half-angle of the picture decides. Dividing by its sine puts a sphere
            // of 1.05 * reach tangent to the view cone, about 4.06 * reach away at aspect 1.
            const double t = std::min(std::atan(aspect * kTan15), 15 * std::numbers::pi / 180);
            dist /= std::sin(t);
            cam.projection = render::Perspective{30};
        } else {
            dist *= 2;
            // A narrow picture needs more height to keep its width: at aspect 0.5 the height is
            // 4.2 * reach and the width 2.1 * reach.
            cam.projection = render::Orthographic{dist / std::min(aspect, 1.0)};
        }
    } else {
        // Shifting the centre back by the anchor's offsets makes the anchor's target appear that
        // far right of and above the picture centre.
        c = sub(sub(anchor->target, scale(*r, anchor->right)), scale(v, anchor->up));
        dist = anchor->distance;
        // This equals the height a 30 degree perspective shows at the anchor's distance, so
        // changing projection keeps the size there.
        if (perspective) cam.projection = render::Perspective{30};
        else cam.projection = render::Orthographic{2 * anchor->distance * kTan15};
    }
    const Vec3 eye0 = sub(c, scale(d, dist));
    const double h = bounds.half_diagonal();
    const Vec3 target = add(c, scale(add(scale(*r, pan[0]), scale(v, pan[1])), h));
    // Perspective zooms by moving the eye closer, to half the distance at zoom 2. That has no
    // effect on orthographic size, so the height is divided as well.
    const Vec3 eye = add(target, scale(sub(eye0, c), 1 / zoom));
    if (auto* o = std::get_if<render::Orthographic>(&cam.projection)) o->height /= zoom;
    bool finite = true;
    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(eye[k]) && std::isfinite(target[k]);
    if (const auto* o = std::get_if<render::Orthographic>(&cam.projection))
        finite = finite && o->height > 0 && std::isfinite(o->height);
    if (!finite) return std::unexpected(RenderError::invalid_camera("the view is out of range"));
    cam.eye = eye;
    cam.target = target;
    cam.up = up;
    if (auto b = cam.basis(); !b) return std::unexpected(b.error());
    return cam;
}

}  // namespace dovel_prc_render::nav
