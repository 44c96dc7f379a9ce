// The measurement tools: measure_distance, measure_perimeter and
// measure_area add a measurement annotation from points given on the
// displayed page; measure_info reads points without adding anything;
// measure_list lists the saved measurements and measure_export writes them
// as CSV; measure_scale reads or sets the scale of a page area and
// measure_snap moves a vertex onto the page's drawing.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::measure_tools {

// Points of one call at most.
inline constexpr std::size_t kMaxPoints = 2048;
// Magnitude of a given coordinate at most.
inline constexpr double kMaxCoordinate = 1e9;
// Decimal places a caller may ask for before the scale itself decides.
inline constexpr std::int64_t kMaxPrecisionArgument = 255;
// Snap tolerance in displayed points when none is given.
inline constexpr double kDefaultTolerance = 6;
inline constexpr const char* kDefaultViewportName = "Drawing scale";

Output measure_distance(Automation& a, std::string_view tool, const nlohmann::json& args);
Output measure_perimeter(Automation& a, std::string_view tool, const nlohmann::json& args);
Output measure_area(Automation& a, std::string_view tool, const nlohmann::json& args);
Output measure_info(Automation& a, std::string_view tool, const nlohmann::json& args);
Output measure_list(Automation& a, std::string_view tool, const nlohmann::json& args);
Output measure_export(Automation& a, std::string_view tool, const nlohmann::json& args);
Output measure_scale(Automation& a, std::string_view tool, const nlohmann::json& args);
Output measure_snap(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::measure_tools
