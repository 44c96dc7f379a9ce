// PRC models drawn: eight control bytes, then a whole container parsed
// under a 64 MiB ceiling, assembled (every file structure's tessellations
// and the placed instances with their colours), framed by an orbit camera
// read from the control bytes (a named view, an up and a front axis, a
// turn, a zoom about a picture point and a pan, with NaN, 1e308 and zero
// among the values) or by a fitted view direction, and rendered at 64 × 64.
// Every refusal has a message; a picture has the requested size and its
// background where nothing is drawn is opaque white.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "common.h"
#include "prc/container.h"
#include "prc/render/assemble.h"
#include "prc/render/nav.h"
#include "prc/render/render.h"
#include "testing/prc.h"

namespace {

constexpr std::uint64_t kLimit = 64ull << 20;

// A value from one byte: small steps, with NaN, ±1e308, 0 and 1000 among them.
double value(std::uint8_t b) {
    switch (b) {
    case 0: return std::nan("");
    case 1: return 1e308;
    case 2: return -1e308;
    case 3: return 0;
    case 4: return 1000;
    case 5: return std::numeric_limits<double>::infinity();
    default: return (static_cast<int>(b) - 128) / 8.0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pr = dovel_prc_render;
    dovel_fuzz::Input in(data, size);
    std::array<std::uint8_t, 8> c{};
    for (auto& b : c) b = in.byte();
    const auto rest = in.rest();
    const auto file = dovel_prc::PrcFile::parse_with_limit(rest, kLimit);
    if (!file) {
        dovel_fuzz::check(!file.error().message().empty(), "a parse refusal has a message");
        return 0;
    }
    const auto meshes = pr::assemble::assemble(*file, &dovel_testing::prc::complete_double_table());
    if (!meshes) {
        dovel_fuzz::check(!meshes.error().message().empty(), "an assembly refusal has a message");
        return 0;
    }
    const bool perspective = c[0] & 0x80;
    const double aspect = 1;
    std::expected<pr::render::Camera, pr::RenderError> camera = std::unexpected(pr::RenderError::work_ceiling());
    if (c[0] & 0x40) {
        camera = pr::render::Camera::fit_meshes(*meshes, {value(c[1]), value(c[2]), value(c[3])},
                                                {value(c[4]), value(c[5]), value(c[6])}, perspective,
                                                c[7] == 0 ? 0 : aspect);
    } else {
        static constexpr const char* kViews[] = {"iso", "front", "right", "top", "back"};
        const auto view = *pr::nav::NamedView::from_token(kViews[c[0] % 5]);
        const pr::nav::Axis up{static_cast<pr::nav::Axis::Value>((c[0] >> 3) % 6)};
        pr::nav::Axis front = up.default_front();
        const pr::nav::Axis asked{static_cast<pr::nav::Axis::Value>(c[7] % 6)};
        if (asked.coordinate() != up.coordinate()) front = asked;
        pr::nav::Orbit orbit;
        orbit.yaw = view.yaw, orbit.pitch = view.pitch;
        orbit.up = up.vector(), orbit.front = front.vector();
        orbit.perspective = perspective;
        const auto bounds = pr::render::Bounds::of(*meshes);
        if (!bounds) return 0;
        const double reach = pr::render::reach(*meshes, *bounds);
        orbit.turn(value(c[1]) * 0.017453292519943295, value(c[2]) * 0.017453292519943295);
        orbit.zoom_at(*bounds, reach, aspect, value(c[3]), {value(c[4]), value(c[5])});
        orbit.pan_by(value(c[6]), value(c[7]));
        dovel_fuzz::check(orbit.zoom >= 0.05 && orbit.zoom <= 50, "the zoom stays within its range");
        dovel_fuzz::check(std::fabs(orbit.pan[0]) <= 1000 && std::fabs(orbit.pan[1]) <= 1000,
                          "the pan stays within its range");
        dovel_fuzz::check(std::fabs(orbit.pitch) <= pr::nav::kMaxPitch, "the pitch stays short of the up axis");
        camera = orbit.camera(*bounds, reach, aspect);
    }
    if (!camera) {
        dovel_fuzz::check(!camera.error().message().empty(), "a camera refusal has a message");
        return 0;
    }
    pr::render::RenderOptions options;
    options.width = options.height = 64;
    options.unlit = c[0] & 0x20 ? 1 : 0;
    const auto image = pr::render::render(*meshes, *camera, options);
    if (!image) {
        dovel_fuzz::check(!image.error().message().empty(), "a render refusal has a message");
        return 0;
    }
    dovel_fuzz::check(image->width == 64 && image->height == 64 && image->rgba.size() == 64 * 64 * 4,
                      "the picture has the requested size");
    for (std::size_t i = 3; i < image->rgba.size(); i += 4)
        dovel_fuzz::check(image->rgba[i] == 255, "every pixel over the opaque background stays opaque");
    return 0;
}
