// Shared argument schemas of the tool catalogue. Each call builds a new JSON value; objects
// keep their keys sorted, so the printed form does not depend on insertion order.
#pragma once

#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dovel_automation::tools {

// The object schema of a tool's arguments: {"additionalProperties": false, "properties": ...,
// "required": [names in the given order], "type": "object"}. `required` is present even when
// empty.
nlohmann::json schema(nlohmann::json properties, std::initializer_list<std::string_view> required);

// {"description": "A file path (relative to --root when set).", "type": "string"}
nlohmann::json path_arg();

// Document id: integer, minimum 1, "Document id from doc_open or doc_list."
nlohmann::json doc();

// Page list: integers >= 1, at least one, described "1-based page numbers {what}."
nlohmann::json pages(std::string_view what);

// Bookmark path: integers >= 1, no item limits, described "{what}: 1-based positions from the
// top level, e.g. [2, 1] = the first child of the second bookmark."
nlohmann::json path(std::string_view what);

// [x, y] in points from the top-left of the displayed page.
nlohmann::json point();

// A colour: "#RRGGBB or a name: yellow, red, ...".
nlohmann::json color();

// Adds the comment reference (doc, id, page, index) to the given properties object.
nlohmann::json comment_ref(nlohmann::json properties);

// The enumeration of recognition languages: ["en"].
nlohmann::json language_enum();

// 1 to 2048 points.
nlohmann::json measure_points();

// The whole schema of measure_distance, measure_perimeter and measure_area.
nlohmann::json measure_schema();

}  // namespace dovel_automation::tools
