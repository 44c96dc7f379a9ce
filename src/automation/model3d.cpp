#include "automation/model3d.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "annot/threed.h"
#include "automation/args.h"
#include "automation/comments.h"
#include "automation/json.h"
#include "automation/pages.h"
#include "prc/container.h"
#include "prc/render/assemble.h"
#include "prc/render/nav.h"
#include "platform/input.h"

namespace dovel_automation::model3d {

namespace {

using Json = nlohmann::json;

struct ModelActivation {
    std::uint8_t value;
    std::string_view id;
};
constexpr std::array<ModelActivation, 3> kModelActivations{{{0, "click"}, {1, "page_open"}, {2, "page_visible"}}};

std::string system_text(int error) { return std::strerror(error); }

// Closes the descriptor when it goes out of scope.
struct ModelFile {
    int fd = -1;
    ~ModelFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads into `out` until it holds `want` bytes or the file ends; false on a
// read error (errno set). Reads fill the room already reserved; once it is
// used up, a small piece read aside decides whether the file goes on, so a
// file that ends exactly where its stated size said never makes the buffer
// grow.
bool read_up_to(int fd, std::vector<std::uint8_t>& out, std::size_t want) {
    std::array<std::uint8_t, 65536> aside{};
    while (out.size() < want) {
        const std::size_t before = out.size();
        const std::size_t room = out.capacity() - before;
        if (room == 0) {
            const ssize_t got = ::read(fd, aside.data(), std::min(aside.size(), want - before));
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) break;
            out.insert(out.end(), aside.begin(), aside.begin() + got);
            continue;
        }
        const std::size_t chunk = std::min({want - before, room, std::size_t{1} << 20});
        out.resize(before + chunk);
        const ssize_t got = ::read(fd, out.data() + before, chunk);
        if (got < 0) {
            out.resize(before);
            if (errno == EINTR) continue;
            return false;
        }
        out.resize(before + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    return true;
}

}  // namespace

std::expected<SharedBytes, std::string> read_model(const std::filesystem::path& path,
                                                   const dovel_platform::beneath::Root* within) {
    const std::string shown = dovel_automation::json::lossy_utf8(path.string());
    ModelFile file;
    // Opened as every named input is, so a FIFO or a device is refused
    // instead of blocking the reading.
    auto opened = dovel_platform::input::open_input(path, within, std::numeric_limits<std::uint64_t>::max());
    if (!opened) return std::unexpected(fmt::format("{}: {}", shown, opened.error().plain()));
    file.fd = opened->fd.release();
    const std::uint64_t stated = opened->identity.size;
    if (stated > kMaxModelFile) {
        return std::unexpected(
            fmt::format("the 3D model is {} bytes; the largest accepted is {}", stated, kMaxModelFile));
    }
    try {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stated, kMaxModelFile) + 1));
        if (!read_up_to(file.fd, bytes, 4)) return std::unexpected(fmt::format("{}: {}", shown, system_text(errno)));
        if (!dovel_annot::threed::ModelFormat::detect(bytes)) {
            return std::unexpected(std::string(
                "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)"));
        }
        if (!read_up_to(file.fd, bytes, kMaxModelFile + 1)) {
            return std::unexpected(fmt::format("{}: {}", shown, system_text(errno)));
        }
        if (bytes.size() > kMaxModelFile) {
            return std::unexpected(fmt::format("the 3D model is more than {} bytes, the largest accepted", kMaxModelFile));
        }
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("{}: {}", shown, system_text(ENOMEM)));
    }
}

std::string name_stem(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return dovel_automation::json::lossy_utf8(name);
}

Output model_add(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    if (*page >= (*doc)->info().pages.size()) {
        return std::unexpected(ToolError::argument(fmt::format("page {} does not exist", *page + 1)));
    }
    const auto info = (*doc)->info().pages[*page];
    const json::Args in(args);
    auto rect = in.nums<4>("rect");
    if (!rect) return std::unexpected(rect.error());
    if (!*rect) return std::unexpected(ToolError::argument("missing argument rect"));
    const auto& r = **rect;
    const auto side_ok = [](double side) { return side >= 1 && side <= kMaxModelSide; };
    if (!side_ok(std::fabs(r[2] - r[0])) || !side_ok(std::fabs(r[3] - r[1]))) {
        return std::unexpected(ToolError::argument(fmt::format(
            "rect must be [x0, y0, x1, y1] with each side at least 1 pt and at most {} pt", kMaxModelSide)));
    }
    auto activation_id = in.opt_str("activation");
    if (!activation_id) return std::unexpected(activation_id.error());
    std::uint8_t activation = 0;
    if (*activation_id) {
        const auto found = std::find_if(kModelActivations.begin(), kModelActivations.end(),
                                        [&](const ModelActivation& m) { return m.id == **activation_id; });
        if (found == kModelActivations.end()) {
            std::string ids;
            for (const auto& m : kModelActivations) ids += (ids.empty() ? "" : ", ") + std::string(m.id);
            return std::unexpected(ToolError::argument(fmt::format("activation must be one of: {}", ids)));
        }
        activation = found->value;
    }
    auto path = in.str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto within = a.held_root(false);
    if (!within) return std::unexpected(within.error());
    auto model = read_model(*resolved, *within);
    if (!model) return std::unexpected(ToolError::failure(model.error()));
    // A PRC model is read now, its header and file structures, so that what
    // can't be read is refused here and not only when it is drawn.
    const auto& bytes = **model;
    if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] == 'R' && bytes[2] == 'C') {
        if (auto prc = dovel_prc::PrcFile::parse(bytes); !prc)
            return std::unexpected(ToolError::failure(fmt::format(
                "{}: the PRC model can't be read: {}", dovel_automation::json::lossy_utf8(resolved->filename().string()),
                prc.error().message())));
    }
    auto name = in.opt_str("name");
    if (!name) return std::unexpected(name.error());
    const std::string description = *name ? std::string(**name) : name_stem(*resolved);

    std::optional<dovel_engine::pictures::MarkFile> poster;
    auto poster_path = in.opt_str("poster");
    if (!poster_path) return std::unexpected(poster_path.error());
    if (*poster_path) {
        auto poster_resolved = a.resolve_for(**poster_path, false, false);
        if (!poster_resolved) return std::unexpected(poster_resolved.error());
        auto bytes = a.read_input(*poster_resolved);
        if (!bytes) return std::unexpected(bytes.error());
        auto poster_page = in.opt_int("poster_page");
        if (!poster_page) return std::unexpected(poster_page.error());
        const std::int64_t p = poster_page->value_or(1);
        const std::uint32_t index =
            p > 1 ? static_cast<std::uint32_t>(std::min<std::int64_t>(p - 1, std::numeric_limits<std::uint32_t>::max()))
                  : 0;
        poster = dovel_engine::pictures::MarkFile{
            dovel_automation::json::lossy_utf8(poster_resolved->filename().string()), *bytes, index};
    }
    dovel_engine::edit::Add3DModel edit;
    edit.page = *page;
    edit.model = dovel_engine::pictures::MarkFile{
        dovel_automation::json::lossy_utf8(resolved->filename().string()), *model, 0};
    edit.poster = std::move(poster);
    edit.rect = comments::rect_to_user(info, r);
    edit.activation = activation;
    edit.description = description;
    return one(a.apply(args, std::move(edit)));
}

Output model_render(Automation& a, std::string_view, const Json& args) {
    namespace mr = dovel_automation::model_render;
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto width = mr::side(args, "width");
    if (!width) return std::unexpected(width.error());
    auto height = mr::side(args, "height");
    if (!height) return std::unexpected(height.error());
    const json::Args in(args);
    auto perspective_arg = in.opt_bool("perspective");
    if (!perspective_arg) return std::unexpected(perspective_arg.error());
    const bool perspective = perspective_arg->value_or(true);

    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto listed = (*doc)->model_3d_annotations(*page);
    if (!listed) return std::unexpected(ToolError::failure(listed.error()));
    auto chosen = in.opt_int("model");
    if (!chosen) return std::unexpected(chosen.error());
    std::size_t index = 0;
    if (*chosen) {
        if (**chosen < 1) return std::unexpected(json::Args::wrong("model", "a positive integer"));
        if (static_cast<std::uint64_t>(**chosen) > listed->size()) {
            return std::unexpected(ToolError::argument(
                fmt::format("page {} has {} 3D models, not {}", *page + 1, listed->size(), **chosen)));
        }
        index = static_cast<std::size_t>(**chosen - 1);
    } else if (listed->empty()) {
        return std::unexpected(ToolError::failure(fmt::format("page {} has no 3D model", *page + 1)));
    }
    auto model = (*doc)->model_3d(*page, (*listed)[index]);
    if (!model) return std::unexpected(ToolError::failure(model.error()));
    if (model->format == dovel_annot::threed::ModelFormat::U3d) {
        return std::unexpected(
            ToolError::failure("this 3D model is in U3D, which can't be drawn yet; only PRC models can"));
    }
    auto image = mr::picture(model->bytes, args, *width, *height, perspective);
    if (!image) return std::unexpected(image.error());
    mr::premultiplied(image->rgba);
    auto png = pages::encode_png(image->width, image->height, image->rgba);
    if (!png) return std::unexpected(png.error());
    std::vector<Content> out;
    out.emplace_back(std::move(*png));
    return out;
}

}  // namespace dovel_automation::model3d

namespace dovel_automation::model_render {

namespace {

using Json = nlohmann::json;

ToolError orbit_wrong(std::string_view what) { return json::Args::wrong("orbit", what); }

// An axis key of "orbit": absent gives none.
std::expected<std::optional<dovel_prc_render::nav::Axis>, ToolError> axis_key(const Json& orbit, const char* key) {
    const auto it = orbit.find(key);
    if (it == orbit.end()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(orbit_wrong(fmt::format("{} as a string", key)));
    auto axis = dovel_prc_render::nav::Axis::from_token(it->get_ref<const std::string&>());
    if (!axis) return std::unexpected(orbit_wrong(fmt::format("{} as one of +x, +y, +z, -x, -y, -z", key)));
    return axis;
}

}  // namespace

std::expected<dovel_prc_render::render::Image, ToolError> picture(std::span<const std::uint8_t> prc, const Json& args,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  bool perspective,
                                                                  const dovel_prc::double_table::Table* table) {
    namespace pr = dovel_prc_render;
    auto parsed = dovel_prc::PrcFile::parse_with_limit(prc, kParseCeiling);
    if (!parsed) {
        return std::unexpected(
            ToolError::failure(fmt::format("the 3D model could not be read: {}", parsed.error().message())));
    }
    auto meshes = pr::assemble::assemble(*parsed, table);
    if (!meshes) return std::unexpected(error::failed(meshes.error()));
    const double aspect = static_cast<double>(width) / height;
    const json::Args in(args);
    pr::render::Camera camera;
    if (const Json* orbit = in.get("orbit")) {
        if (in.get("direction")) return std::unexpected(json::Args::wrong("orbit", "left out when direction is given"));
        auto c = orbit_camera(*orbit, *meshes, perspective, aspect);
        if (!c) return std::unexpected(c.error());
        camera = *c;
    } else {
        auto d = direction(args);
        if (!d) return std::unexpected(d.error());
        const auto& v = *d;
        const pr::vec::Vec3 up = std::hypot(v[0], v[1]) <= std::fabs(v[2]) * 1e-6 ? pr::vec::Vec3{0, 1, 0}
                                                                                 : pr::vec::Vec3{0, 0, 1};
        auto c = pr::render::Camera::fit_meshes(*meshes, v, up, perspective, aspect);
        if (!c) return std::unexpected(error::failed(c.error()));
        camera = *c;
    }
    pr::render::RenderOptions options;
    options.width = width;
    options.height = height;
    auto image = pr::render::render(*meshes, camera, options);
    if (!image) return std::unexpected(error::failed(image.error()));
    return std::move(*image);
}

std::expected<std::uint32_t, ToolError> side(const Json& args, std::string_view key) {
    const Json* v = json::Args(args).get(key);
    if (!v) return kDefaultSide;
    const auto between = [&] { return json::Args::wrong(key, fmt::format("between 1 and {}", kMaxSide)); };
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n < 1 || n > static_cast<std::uint64_t>(kMaxSide)) return std::unexpected(between());
        return static_cast<std::uint32_t>(n);
    }
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n < 1 || n > kMaxSide) return std::unexpected(between());
        return static_cast<std::uint32_t>(n);
    }
    return std::unexpected(json::Args::wrong(key, "an integer"));
}

std::expected<std::array<double, 3>, ToolError> direction(const Json& args) {
    const Json* v = json::Args(args).get("direction");
    if (!v) return std::array<double, 3>{-1, 1, -1};
    const auto wrong = [] { return json::Args::wrong("direction", "three numbers [x, y, z], not all zero"); };
    if (!v->is_array() || v->size() != 3) return std::unexpected(wrong());
    std::array<double, 3> d{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*v)[i].is_number()) return std::unexpected(wrong());
        d[i] = (*v)[i].get<double>();
        if (!std::isfinite(d[i])) return std::unexpected(wrong());
    }
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) return std::unexpected(wrong());
    return d;
}

std::optional<std::array<double, 2>> pair(const Json& value) {
    if (!value.is_array() || value.size() != 2) return std::nullopt;
    std::array<double, 2> out{};
    for (std::size_t i = 0; i < 2; ++i) {
        if (!value[i].is_number()) return std::nullopt;
        out[i] = value[i].get<double>();
        if (!std::isfinite(out[i])) return std::nullopt;
    }
    return out;
}

void premultiplied(std::span<std::uint8_t> rgba) {
    for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
        const unsigned alpha = rgba[i + 3];
        for (std::size_t k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>((rgba[i + k] * alpha + 127) / 255);
    }
}

std::expected<dovel_prc_render::render::Camera, ToolError> orbit_camera(
    const Json& orbit, const std::vector<dovel_prc_render::WorldMesh>& meshes, bool perspective, double aspect) {
    namespace nav = dovel_prc_render::nav;
    if (!orbit.is_object()) return std::unexpected(orbit_wrong("an object"));
    static constexpr std::array<std::string_view, 7> kKeys{"view", "up", "front", "turn", "zoom", "zoom_at", "pan"};
    for (const auto& [key, value] : orbit.items()) {
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
            std::string keys;
            for (auto k : kKeys) keys += (keys.empty() ? "" : ", ") + std::string(k);
            return std::unexpected(orbit_wrong(fmt::format("an object without {}; its keys are {}", key, keys)));
        }
    }
    auto up = axis_key(orbit, "up");
    if (!up) return std::unexpected(up.error());
    const nav::Axis up_axis = up->value_or(nav::Axis{nav::Axis::PlusZ});
    auto front = axis_key(orbit, "front");
    if (!front) return std::unexpected(front.error());
    nav::Axis front_axis = up_axis.default_front();
    if (*front) {
        if ((*front)->coordinate() == up_axis.coordinate()) return std::unexpected(orbit_wrong("front perpendicular to up"));
        front_axis = **front;
    }
    nav::NamedView view = *nav::NamedView::from_token("iso");
    if (const auto it = orbit.find("view"); it != orbit.end()) {
        if (!it->is_string()) return std::unexpected(orbit_wrong("view as a string"));
        auto named = nav::NamedView::from_token(it->get_ref<const std::string&>());
        if (!named) return std::unexpected(orbit_wrong("view as one of iso, front, right, top, back"));
        view = *named;
    }
    nav::Orbit state;
    state.yaw = view.yaw;
    state.pitch = view.pitch;
    state.up = up_axis.vector();
    state.front = front_axis.vector();
    state.perspective = perspective;

    const auto bounds = dovel_prc_render::render::Bounds::of(meshes);
    if (!bounds) return std::unexpected(ToolError::failure("the model has no vertex"));
    const double reach = dovel_prc_render::render::reach(meshes, *bounds);

    constexpr double kDegree = 0.017453292519943295;
    if (const auto it = orbit.find("turn"); it != orbit.end()) {
        const auto t = pair(*it);
        if (!t) return std::unexpected(orbit_wrong("turn as [yaw, pitch] in degrees"));
        state.turn((*t)[0] * kDegree, (*t)[1] * kDegree);
    }
    const auto zoom_at = orbit.find("zoom_at");
    if (const auto it = orbit.find("zoom"); it != orbit.end()) {
        const double factor = it->is_number() ? it->get<double>() : std::nan("");
        if (!(factor > 0) || !std::isfinite(factor)) return std::unexpected(orbit_wrong("zoom as a positive number"));
        std::array<double, 2> point{0, 0};
        if (zoom_at != orbit.end()) {
            const auto p = pair(*zoom_at);
            if (!p) return std::unexpected(orbit_wrong("zoom_at as [right, up] in picture heights"));
            point = *p;
        }
        state.zoom_at(*bounds, reach, aspect, factor, point);
    } else if (zoom_at != orbit.end()) {
        return std::unexpected(orbit_wrong("an object with zoom when it has zoom_at"));
    }
    if (const auto it = orbit.find("pan"); it != orbit.end()) {
        const auto p = pair(*it);
        if (!p) return std::unexpected(orbit_wrong("pan as [right, up] in model radii"));
        state.pan_by((*p)[0], (*p)[1]);
    }
    auto camera = state.camera(*bounds, reach, aspect);
    if (!camera) return std::unexpected(error::failed(camera.error()));
    return *camera;
}

}  // namespace dovel_automation::model_render
