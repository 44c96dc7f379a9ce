/*
 * Builds the JSON Schema fragments that tool argument lists share. Small builders return single
 * properties, and schema wraps a set of them into the closed object that describes a whole call;
 * measure_schema shows the full path, with doc and measure_points going in as properties. No state
 * is kept between calls, so a caller may change what it gets without affecting others.
 */
#include "automation/tools/schema.h"

#include <string>

#include <fmt/format.h>

namespace dovel_automation::tools {

using nlohmann::json;

// A misspelt required name isn't noticed here, and since additionalProperties is false, no call
// could then satisfy the schema: the name would be both demanded and refused.
json schema(json properties, std::initializer_list<std::string_view> required) {
    json names = json::array();
    for (std::string_view name : required) names.push_back(std::string(name));
    json out = json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["required"] = std::move(names);
    out["additionalProperties"] = false;
    return out;
}

json path_arg() {
    return {{"type", "string"}, {"description", "A file path (relative to --root when set)."}};
}

json doc() {
    return {{"type", "integer"},
            {"minimum", 1},
            {"description", "Document id from doc_open or doc_list."}};
}

json pages(std::string_view what) {
    return {{"type", "array"},
            {"items", {{"type", "integer"}, {"minimum", 1}}},
            {"minItems", 1},
            {"description", fmt::format("1-based page numbers {}.", what)}};
}

json path(std::string_view what) {
    return {{"type", "array"},
            {"items", {{"type", "integer"}, {"minimum", 1}}},
            {"description",
             fmt::format("{}: 1-based positions from the top level, e.g. [2, 1] = the first "
                         "child of the second bookmark.",
                         what)}};
}

json point() {
    return {{"type", "array"},
            {"items", {{"type", "number"}}},
            {"minItems", 2},
            {"maxItems", 2},
            {"description", "[x, y] in points from the top-left of the displayed page."}};
}

json color() {
    return {{"type", "string"},
            {"description",
             "#RRGGBB or a name: yellow, red, orange, green, blue, purple, pink, black, gray, "
             "white."}};
}

// Works on its own copy and returns it. Entries named doc, id, page or index that the caller
// supplied are overwritten. The choice between id and page with index isn't enforced, because
// required names are passed separately to schema.
json comment_ref(json properties) {
    properties["doc"] = doc();
    properties["id"] = {{"type", "string"},
                        {"description",
                         "The comment's id (from comment_list). An id several comments share is "
                         "refused: pass page and index."}};
    properties["page"] = {
        {"type", "integer"}, {"minimum", 1}, {"description", "With `index`, instead of `id`."}};
    properties["index"] = {{"type", "integer"},
                           {"minimum", 1},
                           {"description", "1-based position on the page, as comment_list reports."}};
    return properties;
}

json language_enum() { return json::array({"en"}); }

json measure_points() {
    return {{"type", "array"}, {"items", point()}, {"minItems", 1}, {"maxItems", 2048}};
}

json measure_schema() {
    json props = {{"doc", doc()},
                  {"page", {{"type", "integer"}, {"minimum", 1}}},
                  {"points", measure_points()},
                  {"label", {{"type", "string"}, {"maxLength", 512}}},
                  {"author", {{"type", "string"}, {"maxLength", 512}}}};
    return schema(std::move(props), {"doc", "page", "points"});
}

}  // namespace dovel_automation::tools
