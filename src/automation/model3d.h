// The 3D model tools: reading a U3D or PRC model file within the size limit,
// and model_add, which puts one on a page as a 3D annotation.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "automation/automation.h"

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

}  // namespace dovel_automation::model3d
