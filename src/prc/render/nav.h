// Orbit navigation: an orbit state that a caller turns, zooms about a
// picture point and pans in steps, then turns into a camera that frames the
// model the same way from every side.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "prc/render/render.h"

namespace dovel_prc_render::nav {

using vec::Vec3;

struct Axis {
    enum Value : std::uint8_t { PlusX, PlusY, PlusZ, MinusX, MinusY, MinusZ };
    Value value = PlusZ;

    // "+x", "+y", "+z", "-x", "-y", "-z" exactly.
    static std::optional<Axis> from_token(std::string_view token);
    Vec3 vector() const;
    // 0 for x, 1 for y, 2 for z.
    int coordinate() const { return value % 3; }
    // The front used with this axis as up: +y, or −z when y is up.
    Axis default_front() const { return coordinate() == 1 ? Axis{MinusZ} : Axis{PlusY}; }
};

struct NamedView {
    double yaw = 0, pitch = 0;
    // "iso", "front", "right", "top", "back" exactly.
    static std::optional<NamedView> from_token(std::string_view token);
};

inline constexpr double kMaxPitch = 1.5607963267948965;  // π/2 − 0.01
inline constexpr double kTan15 = 0.2679491924311227;

struct Orbit {
    struct Anchor {
        double right = 0, up = 0;
        Vec3 target{};
        double distance = 1;
    };

    std::optional<Anchor> anchor;
    double yaw = 0, pitch = 0;
    double zoom = 1;
    std::array<double, 2> pan{0, 0};
    Vec3 front{0, 1, 0}, up{0, 0, 1};
    bool perspective = true;

    // Only when both steps are finite: yaw modulo 2π into [0, 2π), pitch
    // held within ±(π/2 − 0.01).
    void turn(double yaw_step, double pitch_step);
    // Adds to the pan (each held within ±1000); false for a step that is not
    // finite or a sum that is not, which changes nothing.
    bool pan_by(double right, double up);
    // Multiplies the zoom by `factor` (held within 0.05 … 50) and moves the
    // pan so that the picture point (in picture heights from the centre)
    // stays in place; nothing for a factor that is not positive and finite
    // or a point that is not finite.
    void zoom_at(const render::Bounds& bounds, double reach, double aspect, double factor,
                 std::array<double, 2> point);
    std::expected<render::Camera, RenderError> camera(const render::Bounds& bounds, double reach,
                                                      double aspect) const;
};

}  // namespace dovel_prc_render::nav
