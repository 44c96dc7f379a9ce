// The 3D model tools: reading a U3D or PRC model file within the size limit,
// and model_add, which puts one on a page as a 3D annotation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.h"
#include "prc/render/render.h"

namespace dovel_automation::model3d {

// The largest model file read, and the most read to tell it is larger.
inline constexpr std::uint64_t kMaxModelFile = 268'435'456;

// Largest side of a model's rectangle, in points.
inline constexpr double kMaxModelSide = 14'400;

// The whole model file, recognised by its first bytes; at most
// kMaxModelFile + 1 bytes are read. `no_follow` opens the file without
// following a link in its last component.
std::expected<SharedBytes, std::string> read_model(const std::filesystem::path& path,
                                                   const dovel_platform::beneath::Root* within = nullptr);

// The file name before its last full stop (the whole name without one; an
// empty text when the only full stop is the first character), as UTF-8.
std::string name_stem(const std::filesystem::path& path);

// "page", "rect", "activation", "path", "name", "poster", "poster_page":
// one "Add 3D model" edit; the applied edit's summary.
Output model_add(Automation& a, std::string_view tool, const nlohmann::json& args);

// "page", "model", "width", "height", "perspective", "direction", "orbit":
// the page's 3D model (PRC only) drawn into a PNG image.
Output model_render(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::model3d

namespace dovel_automation::model_render {

inline constexpr std::int64_t kMaxSide = 4096;
inline constexpr std::uint32_t kDefaultSide = 512;
// The inflated bytes a model may take while it is parsed.
inline constexpr std::uint64_t kParseCeiling = 536'870'912;

// Steps after the model's bytes are found: parse, assemble, the camera of
// "orbit" or "direction", and the straight-alpha picture; doubles decode
// with `table` (the build's by default).
std::expected<dovel_prc_render::render::Image, ToolError> picture(std::span<const std::uint8_t> prc,
                                                                  const nlohmann::json& args, std::uint32_t width,
                                                                  std::uint32_t height, bool perspective,
                                                                  const dovel_prc::double_table::Table* table = nullptr);

// "width" or "height": 512 when absent or null, else an integer 1 … 4096.
std::expected<std::uint32_t, ToolError> side(const nlohmann::json& args, std::string_view key);
// "direction": (−1, 1, −1) when absent or null, else three finite numbers,
// not all zero.
std::expected<std::array<double, 3>, ToolError> direction(const nlohmann::json& args);
// An array of exactly two finite numbers.
std::optional<std::array<double, 2>> pair(const nlohmann::json& value);
// Each whole pixel's colour channels multiplied by its alpha, rounded.
void premultiplied(std::span<std::uint8_t> rgba);
// The camera of an "orbit" description for the meshes.
std::expected<dovel_prc_render::render::Camera, ToolError> orbit_camera(
    const nlohmann::json& orbit, const std::vector<dovel_prc_render::WorldMesh>& meshes, bool perspective,
    double aspect);

}  // namespace dovel_automation::model_render
