/*
 * Pins the exact shape of the shared schema builders. Whole fragments are compared as dumped text,
 * which also fixes the wording of descriptions and the order of keys, while larger results are
 * checked by selected members.
 */
#include "automation/tools/schema.h"

#include <gtest/gtest.h>

namespace dovel_automation::tools {
namespace {

using nlohmann::json;

// The default nlohmann json type sorts object keys, so alpha prints before zeta although zeta was
// inserted first; the required array keeps the order given.
TEST(SchemaBuilders, ObjectSchemaHasItsFourKeysInOrder) {
    EXPECT_EQ(schema(json::object(), {}).dump(),
              R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
    json props = json::object();
    props["zeta"] = {{"type", "string"}};
    props["alpha"] = {{"type", "integer"}};
    // Required names keep their order and are not compared with the properties.
    EXPECT_EQ(schema(props, {"zeta", "missing", "alpha"}).dump(),
              R"({"additionalProperties":false,"properties":{"alpha":{"type":"integer"},)"
              R"("zeta":{"type":"string"}},"required":["zeta","missing","alpha"],"type":"object"})");
}

TEST(SchemaBuilders, SharedPropertySchemas) {
    EXPECT_EQ(path_arg().dump(),
              R"({"description":"A file path (relative to --root when set).","type":"string"})");
    EXPECT_EQ(path_arg(), path_arg());
    EXPECT_EQ(doc().dump(),
              R"({"description":"Document id from doc_open or doc_list.","minimum":1,"type":"integer"})");
    EXPECT_EQ(pages("to rotate (default: all)").dump(),
              R"({"description":"1-based page numbers to rotate (default: all).",)"
              R"("items":{"minimum":1,"type":"integer"},"minItems":1,"type":"array"})");
    EXPECT_EQ(path("Parent bookmark (omit for the top level)")["description"],
              "Parent bookmark (omit for the top level): 1-based positions from the top level, "
              "e.g. [2, 1] = the first child of the second bookmark.");
    // Guards the difference from pages: a bookmark path may be an empty list.
    EXPECT_FALSE(path("x").contains("minItems"));
    EXPECT_EQ(point()["minItems"], 2);
    EXPECT_EQ(point()["maxItems"], 2);
    EXPECT_EQ(language_enum(), json::array({"en"}));
    EXPECT_EQ(measure_points()["items"], point());
    EXPECT_EQ(measure_points()["maxItems"], 2048);
    // One property goes in and doc, id, page and index are added, which makes the five counted
    // below. The object is const, and operator[] on a const json needs the key to exist; it
    // doesn't insert null for an absent one.
    const json ref = comment_ref(json{{"text", {{"type", "string"}}}});
    EXPECT_EQ(ref.size(), 5u);
    EXPECT_EQ(ref["page"]["description"], "With `index`, instead of `id`.");
    EXPECT_EQ(ref["doc"], doc());
    const json measure = measure_schema();
    EXPECT_EQ(measure["required"], json::array({"doc", "page", "points"}));
    EXPECT_EQ(measure["properties"]["label"], json({{"type", "string"}, {"maxLength", 512}}));
}

}  // namespace
}  // namespace dovel_automation::tools
