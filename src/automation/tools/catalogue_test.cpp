// Invariants of the hand-written catalogue: counts, order, flags, command ids and the schema
// conventions every entry follows.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/tools/rows.h"
#include "automation/tools/tools.h"
#include "engine/commands.h"

namespace dovel_automation::tools {
namespace {

using nlohmann::json;

// Takes a plain function pointer, so the lambdas passed in can't capture anything. The result is a
// sorted set, which lets the callers compare it with a list written in any order.
std::set<std::string> names_where(bool (*pred)(const ToolDef&)) {
    std::set<std::string> out;
    for (const ToolDef& t : TOOLS) {
        if (pred(t)) out.insert(std::string(t.name));
    }
    return out;
}

TEST(Catalogue, HasEveryToolOnceInTableOrder) {
    // Fatal on purpose: the positions indexed below run up to 207 and would be out of range in a
    // shorter table.
    ASSERT_EQ(TOOLS.size(), kToolCount);
    std::set<std::string_view> names;
    // insert reports false in second when the name is already there, so a repeated name fails with
    // that name in the message.
    for (const ToolDef& t : TOOLS) EXPECT_TRUE(names.insert(t.name).second) << t.name;
    // Sample positions spread over the table. A tool inserted at 40, say, shifts everything behind
    // it, and the first sample to fail is form_fields at 49.
    const std::map<std::size_t, std::string_view> known = {
        {0, "doc_bates_multi"},   {7, "doc_open"},           {9, "doc_info"},
        {13, "page_render"},      {14, "model_render"},      {23, "page_rotate"},
        {32, "doc_combine"},      {35, "bookmark_list"},     {49, "form_fields"},
        {55, "stamp_custom"},     {64, "redact_mark"},       {70, "printers"},
        {87, "measure_distance"}, {95, "comment_list"},      {103, "sign_document"},
        {119, "page_replace"},    {130, "accessibility_autotag_preview"},
        {149, "form_merge_data"}, {160, "action_list"},      {169, "ocr_recognize"},
        {179, "doc_create"},      {183, "text_lines"},       {198, "doc_optimize"},
        {201, "edit_undo"},       {203, "command_list"},     {207, "render_preview"}};
    for (const auto& [pos, name] : known) EXPECT_EQ(TOOLS[pos].name, name) << pos;
}

// The nine counts add up to 208, the length of the table. This also catches a row that was added
// to a family but not to the order list, which the catalogue itself drops silently.
TEST(Catalogue, FamiliesHaveTheirRowCounts) {
    EXPECT_EQ(detail::session_rows().size(), 25u);
    EXPECT_EQ(detail::production_rows().size(), 21u);
    EXPECT_EQ(detail::page_rows().size(), 27u);
    EXPECT_EQ(detail::text_rows().size(), 18u);
    EXPECT_EQ(detail::content_rows().size(), 21u);
    EXPECT_EQ(detail::redaction_rows().size(), 14u);
    EXPECT_EQ(detail::form_rows().size(), 26u);
    EXPECT_EQ(detail::comment_rows().size(), 23u);
    EXPECT_EQ(detail::accessibility_rows().size(), 33u);
}

// Both lists are complete, so a tool whose flag changes, or a new flagged tool, has to be entered
// here as well.
TEST(Catalogue, ReadOnlyAndDestructiveFlags) {
    const std::set<std::string> read_only = {
        "doc_list", "doc_info", "page_render", "model_render", "object_list", "text_word_count",
        "text_extract", "text_find", "bookmark_list", "text_styles", "form_fields",
        "doc_hidden_info", "doc_audit_redactions", "printers", "printer_options",
        "printer_papers", "content_list", "link_list", "measure_info", "measure_list",
        "measure_snap", "comment_list", "sign_list", "sign_windows_ids", "sign_keychain_ids",
        "comment_image_preview", "comments_copy", "doc_backdrops",
        "accessibility_autotag_preview", "accessibility_check", "accessibility_find_untagged",
        "accessibility_review_load", "accessibility_figures", "accessibility_tags",
        "accessibility_tag_content", "js_document_scripts", "pdfa_verify", "print_readiness",
        "action_list", "doc_compare", "form_actions", "ocr_words", "ocr_status",
        "doc_audit_space", "text_lines", "image_hit", "page_images", "text_font_files",
        "text_fonts", "text_paragraphs", "text_edit_layout", "command_list", "doc_inspect",
        "render_preview"};
    const std::set<std::string> destructive = {
        "doc_bates_multi", "attachment_delete", "doc_save", "page_delete", "bookmark_export",
        "bookmark_import", "bookmark_copy", "bookmark_delete", "form_reset", "doc_export_data",
        "form_delete_field", "redact_apply", "redact_clear", "doc_remove_hidden",
        "content_delete", "link_delete", "links_remove", "comment_delete", "doc_unprotect",
        "doc_remove_marks", "accessibility_report", "accessibility_review_record",
        "accessibility_review_save", "accessibility_review_html", "ocr_dictionary",
        "image_save", "doc_flatten", "xfa_to_static", "command_run", "command_batch"};
    // The sizes are checked first because a set swallows a name typed twice; the count would then
    // come out one short.
    ASSERT_EQ(read_only.size(), 54u);
    ASSERT_EQ(destructive.size(), 30u);
    EXPECT_EQ(names_where([](const ToolDef& t) { return t.read_only; }), read_only);
    EXPECT_EQ(names_where([](const ToolDef& t) { return t.destructive; }), destructive);
    // Closes the sum: 54 + 30 + 124 = 208. A tool with both flags would sit in both lists and push
    // this last count to 125.
    EXPECT_EQ(names_where([](const ToolDef& t) { return !t.read_only && !t.destructive; }).size(),
              124u);
}

// Several tools may share one command id, so the test counts tools with an id and distinct ids
// separately.
TEST(Catalogue, CommandIdsAndTheirSharing) {
    std::map<std::string, int> uses;
    int with_command = 0;
    for (const ToolDef& t : TOOLS) {
        if (!t.command) continue;
        ++with_command;
        ++uses[std::string(*t.command)];
    }
    EXPECT_EQ(with_command, 104);
    // Has to run before the lookups below: operator[] on the map inserts an id it doesn't find,
    // with a count of 0, and that would change the size.
    EXPECT_EQ(uses.size(), 77u);
    EXPECT_EQ(uses["edit.edit_text"], 13);
    for (const char* id : {"sign.digital", "form.prepare", "doc.compare"}) EXPECT_EQ(uses[id], 3) << id;
    for (const char* id : {"edit.background", "a11y.alt_text", "a11y.tags", "tools.document_js",
                           "standards.pdfa", "actions.wizard", "ocr.recognize", "ocr.correct",
                           "optimize.advanced"}) {
        EXPECT_EQ(uses[id], 2) << id;
    }
    int shared_by_more = 0;
    // Thirteen ids are shared: one by 13 tools, three by 3 and nine by 2, which makes 13 + 9 + 18
    // = 40 tools. The other 64 tools have an id to themselves, hence 104 tools and 64 + 13 = 77
    // ids.
    for (const auto& [id, n] : uses) shared_by_more += n > 1 ? 1 : 0;
    EXPECT_EQ(shared_by_more, 13);
    // The first tool in table order that carries an id is the one the id pairs with.
    auto first_with = [](std::string_view id) -> std::string_view {
        for (const ToolDef& t : TOOLS) {
            // An empty optional never equals a value, so tools without a command are passed over.
            if (t.command == id) return t.name;
        }
        return {};
    };
    EXPECT_EQ(first_with("edit.edit_text"), "text_lines");
    EXPECT_EQ(first_with("sign.digital"), "sign_windows_ids");
    EXPECT_EQ(first_with("edit.background"), "doc_background");
    // The thirteen inline-editing tools sit together, from text_lines to text_script.
    auto pos = [](std::string_view name) {
        for (std::size_t i = 0; i < TOOLS.size(); ++i) {
            if (TOOLS[i].name == name) return i;
        }
        return TOOLS.size();
    };
    // Only the two ends of the run are looked at here. text_lines is at 183 and text_script at
    // 195, which spans 13 places, the same number as the uses counted for the id above.
    EXPECT_EQ(TOOLS[pos("text_lines")].command, "edit.edit_text");
    EXPECT_EQ(TOOLS[pos("text_script")].command, "edit.edit_text");
}

// Looks each id up in the engine's own command list, so an id that is misspelt here or renamed
// there fails with the name of the tool.
TEST(Catalogue, EveryCommandIdIsADesktopCommand) {
    for (const ToolDef& t : TOOLS) {
        if (!t.command) continue;
        EXPECT_NE(dovel_engine::commands::command(*t.command), nullptr) << t.name;
    }
}

TEST(Catalogue, TextsStayWithinTheirLengths) {
    std::size_t shortest = SIZE_MAX;
    std::size_t longest = 0;
    std::string_view shortest_name;
    std::string_view longest_name;
    for (const ToolDef& t : TOOLS) {
        // Lengths are in bytes, so a character outside ASCII counts more than once in UTF-8.
        EXPECT_GE(t.title.size(), 4u) << t.name;
        EXPECT_LE(t.title.size(), 62u) << t.name;
        // The strict comparison keeps the first tool in table order when two texts are equally
        // long.
        if (t.description.size() < shortest) shortest = t.description.size(), shortest_name = t.name;
        if (t.description.size() > longest) longest = t.description.size(), longest_name = t.name;
        for (char c : t.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9')) << t.name;
    }
    EXPECT_EQ(shortest_name, "edit_undo");
    EXPECT_EQ(shortest, 33u);
    EXPECT_EQ(longest_name, "doc_optimize");
    // Only an upper bound, unlike the exact 33 for the shortest text. Still, a text that outgrows
    // the one of doc_optimize fails the name check above, even if it is within the bound.
    EXPECT_LE(longest, 3636u);
}

// Every tool's schema must have the same outer shape, with required present even when it is empty.
TEST(Catalogue, TopLevelSchemasFollowTheConventions) {
    std::map<std::size_t, int> by_required_count;
    std::map<std::string, int> by_required_list;
    std::set<std::string> no_arguments;
    for (const ToolDef& t : TOOLS) {
        const json& s = t.input_schema;
        ASSERT_TRUE(s.is_object()) << t.name;
        // Exactly four keys: type, properties, required and additionalProperties, the ones looked
        // at below. A fifth key such as a description at this level would fail.
        EXPECT_EQ(s.size(), 4u) << t.name;
        EXPECT_EQ(s["type"], "object") << t.name;
        EXPECT_EQ(s["additionalProperties"], false) << t.name;
        ASSERT_TRUE(s["properties"].is_object()) << t.name;
        ASSERT_TRUE(s["required"].is_array()) << t.name;
        // A required name that has no property would demand an argument the closed schema doesn't
        // admit.
        for (const json& r : s["required"]) EXPECT_TRUE(s["properties"].contains(r)) << t.name << " " << r;
        ++by_required_count[s["required"].size()];
        // The dump keeps the order of the list, so ["page","doc"] would be counted apart from
        // ["doc","page"].
        ++by_required_list[s["required"].dump()];
        if (s["properties"].empty()) no_arguments.insert(std::string(t.name));
    }
    // The counts cover the whole table: 13 + 80 + 60 + 46 + 8 + 1 = 208. It follows that no tool
    // requires exactly five arguments.
    EXPECT_EQ(by_required_count[0], 13);
    // Over the whole table, the three measurement schemas included; their builder and the
    // command_batch step schema account for the rest of the builder's calls.
    EXPECT_EQ(by_required_count[1], 80);
    EXPECT_EQ(by_required_count[2], 60);
    EXPECT_EQ(by_required_count[3], 46);
    EXPECT_EQ(by_required_count[4], 8);
    EXPECT_EQ(by_required_count[6], 1);
    EXPECT_EQ(by_required_list[R"(["doc"])"], 70);
    EXPECT_EQ(by_required_list[R"(["doc","page"])"], 14);
    EXPECT_EQ(by_required_list[R"(["doc","path"])"], 12);
    EXPECT_EQ(no_arguments, (std::set<std::string>{"doc_list", "printers", "sign_windows_ids",
                                                   "sign_keychain_ids", "action_list",
                                                   "ocr_status"}));
    std::set<std::string> none_required;
    for (const ToolDef& t : TOOLS) {
        if (t.input_schema["required"].empty()) none_required.insert(std::string(t.name));
    }
    // Six of these thirteen take no arguments at all, as listed above; the other seven have
    // optional ones only.
    EXPECT_EQ(none_required,
              (std::set<std::string>{"doc_list", "printers", "sign_windows_ids",
                                     "sign_keychain_ids", "action_list", "ocr_status",
                                     "sign_trust", "js_enabled", "fill_sign_date_format",
                                     "text_font_files", "command_list", "doc_inspect",
                                     "render_preview"}));
}

TEST(Catalogue, PropertySchemasUseOnlyTheAllowedKeywordsAndTypes) {
    const std::set<std::string> keywords = {
        "type", "description", "enum", "minimum", "maximum", "exclusiveMinimum", "minLength",
        "maxLength", "items", "minItems", "maxItems", "uniqueItems", "properties", "required",
        "additionalProperties", "minProperties", "maxProperties", "default"};
    // Type unions are compared as whole arrays, so the order of the two names matters: ["null",
    // "string"] isn't in the set.
    const std::set<json> types = {"integer", "number", "string", "boolean", "array", "object",
                                  json::array({"string", "null"}), json::array({"integer", "null"}),
                                  json::array({"string", "integer"})};
    std::set<std::string> untyped;
    int defaults = 0;
    int floats = 0;
    // A std::function because the walk calls itself. It returns void, as the fatal ASSERT needs,
    // and such a failure leaves only the current call; the walk goes on with the next property.
    std::function<void(const std::string&, const json&)> check = [&](const std::string& where,
                                                                      const json& s) {
        ASSERT_TRUE(s.is_object()) << where;
        for (const auto& [key, value] : s.items()) {
            EXPECT_TRUE(keywords.contains(key)) << where << " " << key;
            // Whole-number bounds have to be stored as JSON integers: a minimum of 0 kept as 0.0
            // would count as a float here and match neither allowed value.
            if (value.is_number_float()) {
                ++floats;
                EXPECT_TRUE(value == 0.95 || value == 0.1) << where;
            }
        }
        if (s.contains("type")) {
            EXPECT_TRUE(types.contains(s["type"])) << where;
        }
        if (s.contains("default")) ++defaults;
        if (s.contains("items")) check(where + "[]", s["items"]);
        if (s.contains("properties")) {
            // The path grows with the walk: "tool.name" for a property, "[]" for array items and
            // "{}" for the values of a map.
            for (const auto& [name, p] : s["properties"].items()) check(where + "." + name, p);
        }
        // additionalProperties is either a boolean, with nothing to descend into, or a schema that
        // every extra value must follow.
        if (s.contains("additionalProperties") && s["additionalProperties"].is_object()) {
            check(where + "{}", s["additionalProperties"]);
        }
    };
    for (const ToolDef& t : TOOLS) {
        for (const auto& [name, p] : t.input_schema["properties"].items()) {
            // Only top-level properties are collected here. A nested schema without a type passes
            // the check unlisted.
            if (!p.contains("type")) untyped.insert(std::string(t.name) + "." + name);
            check(std::string(t.name) + "." + name, p);
        }
    }
    EXPECT_EQ(untyped, (std::set<std::string>{"form_set_props.format", "form_set_props.validate",
                                              "form_set_props.calculate", "link_add.zoom",
                                              "link_edit.zoom", "page_transition_set.direction",
                                              "doc_initial_view.magnification"}));
    EXPECT_EQ(defaults, 4);
    EXPECT_EQ(floats, 2);
}

// Sorts each nested object schema by which of properties, required and additionalProperties it
// has.
TEST(Catalogue, NestedObjectSchemasComeInTheirFourForms) {
    int closed_required = 0, closed = 0, open_required = 0, open_bare_props = 0, bare = 0, maps = 0;
    std::function<void(const json&, bool)> visit = [&](const json& s, bool top) {
        if (!s.is_object()) return;
        // The top level is left out because the test above fixes its shape. A union of types isn't
        // equal to "object" and isn't counted either.
        if (!top && s.contains("type") && s["type"] == "object") {
            bool has_props = s.contains("properties");
            bool has_req = s.contains("required");
            bool has_add = s.contains("additionalProperties");
            // Has to be the first branch: a map also has additionalProperties and would otherwise
            // fall into one of the later forms. The descent below doesn't enter the value schema
            // of a map.
            if (has_add && s["additionalProperties"].is_object()) ++maps;
            else if (has_props && has_add && has_req) ++closed_required;
            else if (has_props && has_add) ++closed;
            else if (has_props && has_req) ++open_required;
            else if (has_props) ++open_bare_props;
            else ++bare;
        }
        if (s.contains("items")) visit(s["items"], false);
        if (s.contains("properties")) {
            for (const auto& [name, p] : s["properties"].items()) visit(p, false);
        }
    };
    for (const ToolDef& t : TOOLS) visit(t.input_schema, true);
    EXPECT_EQ(closed_required, 6);
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(open_required, 4);
    EXPECT_EQ(open_bare_props, 1);
    EXPECT_EQ(bare, 9);
    EXPECT_EQ(maps, 2);
}

TEST(Catalogue, SharedArgumentSchemasAppearWhereTheyBelong) {
    int doc_tools = 0, page_lists = 0, bookmark_paths = 0, points = 0, colors = 0;
    std::function<void(const json&)> visit = [&](const json& p) {
        if (!p.is_object()) return;
        // Compares the whole JSON value, so a point or colour given a text of its own no longer
        // counts. Change these totals when a tool starts or stops using the shared builders.
        if (p == point()) ++points;
        if (p == color()) ++colors;
        if (p.contains("description") && p["description"].is_string()) {
            const std::string d = p["description"];
            // Page lists are recognised by their wording as well as by the bound, so rephrasing
            // the shared description changes this count.
            if (d.starts_with("1-based page numbers ") && p.value("minItems", 0) == 1) ++page_lists;
            if (d.ends_with(": 1-based positions from the top level, e.g. [2, 1] = the first "
                            "child of the second bookmark.")) {
                ++bookmark_paths;
                // Without a minimum length, an empty position list is valid for the schema.
                EXPECT_FALSE(p.contains("minItems"));
            }
        }
        if (p.contains("items")) visit(p["items"]);
        if (p.contains("properties") && p["properties"].is_object()) {
            for (const auto& [name, q] : p["properties"].items()) visit(q);
        }
    };
    for (const ToolDef& t : TOOLS) {
        if (t.input_schema["properties"].contains("doc")) {
            // A tool may not describe its document argument in its own words; it must equal what
            // doc() builds.
            EXPECT_EQ(t.input_schema["properties"]["doc"], doc()) << t.name;
            ++doc_tools;
        }
        for (const auto& [name, q] : t.input_schema["properties"].items()) visit(q);
    }
    EXPECT_EQ(doc_tools, 181);
    EXPECT_EQ(page_lists, 36);
    EXPECT_EQ(bookmark_paths, 11);
    EXPECT_EQ(points, 17);
    EXPECT_EQ(colors, 4);
}

TEST(Catalogue, FindMatchesWholeNamesExactly) {
    const ToolDef* open = find("doc_open");
    ASSERT_NE(open, nullptr);
    // Compares addresses, not contents: find has to return the entry of the shared table and not a
    // copy.
    EXPECT_EQ(open, &TOOLS[7]);
    EXPECT_EQ(find("Doc_open"), nullptr);
    EXPECT_EQ(find("doc_open "), nullptr);
    EXPECT_EQ(find(""), nullptr);
    EXPECT_EQ(find("doc"), nullptr);
    EXPECT_EQ(find("render_preview"), &TOOLS[207]);
}

// Each entry built on its own equals its entry of the whole table; the
// names the whole-name lookup refuses are refused too.
TEST(Catalogue, EntryBuiltAloneEqualsTheTableEntry) {
    for (std::size_t i = 0; i < TOOLS.size(); ++i) {
        const ToolDef* alone = entry_named(TOOLS[i].name);
        ASSERT_NE(alone, nullptr) << TOOLS[i].name;
        // The two caches are separate, so the entries must be equal in content while living at
        // different addresses.
        EXPECT_NE(alone, &TOOLS[i]);
        EXPECT_EQ(alone->name, TOOLS[i].name);
        EXPECT_EQ(alone->input_schema, TOOLS[i].input_schema) << TOOLS[i].name;
        EXPECT_EQ(alone->command, TOOLS[i].command) << TOOLS[i].name;
        EXPECT_EQ(alone->title, TOOLS[i].title);
        EXPECT_EQ(alone->description, TOOLS[i].description);
        EXPECT_EQ(alone->read_only, TOOLS[i].read_only) << TOOLS[i].name;
        EXPECT_EQ(alone->destructive, TOOLS[i].destructive) << TOOLS[i].name;
        // The same address on a second call shows that the entry was kept and not built again.
        EXPECT_EQ(entry_named(TOOLS[i].name), alone) << "built once";
    }
    for (const char* name : {"Doc_open", "doc_open ", "", "doc", "text_find_"}) {
        EXPECT_EQ(entry_named(name), nullptr) << name;
    }
    std::vector<const ToolDef*> seen(8);
    {
        // The inner block joins the threads when the vector is destroyed, so seen is read only
        // after all have written. Each thread writes its own slot, which needs no lock.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = entry_named("text_find"); });
    }
    for (const ToolDef* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(Catalogue, EveryBuildIsEqualAndIndependent) {
    std::vector<ToolDef> a = tools();
    std::vector<ToolDef> b = tools();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].input_schema, b[i].input_schema);
        EXPECT_EQ(a[i].command, b[i].command);
    }
    // Entry 7 is doc_open. Erasing an argument from one build must not show in the other build or
    // in the shared table.
    a[7].input_schema["properties"].erase("path");
    EXPECT_TRUE(b[7].input_schema["properties"].contains("path"));
    EXPECT_TRUE(TOOLS[7].input_schema["properties"].contains("path"));
}

TEST(Catalogue, TableIsBuiltOnceForAllThreads) {
    std::vector<const ToolDef*> seen(8);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = find("doc_save"); });
    }
    for (const ToolDef* p : seen) EXPECT_EQ(p, seen[0]);
    // Needed besides the comparison above, because eight null pointers would be equal too.
    EXPECT_NE(seen[0], nullptr);
}

// Compares printed text, which is stable because nlohmann::json keeps object keys sorted by
// default, whatever the order they were added in.
TEST(Catalogue, PrintedSchemasHaveSortedKeys) {
    EXPECT_EQ(find("doc_list")->input_schema.dump(),
              R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
    const std::string preview = find("render_preview")->input_schema.dump();
    // The quotes are part of the search so that only the whole key matches, not the same letters
    // inside another word.
    EXPECT_LT(preview.find("\"max_side\""), preview.find("\"page\""));
    EXPECT_THAT(preview, testing::HasSubstr(R"("required":[])"));
}

// These tools must offer the same out and open arguments as page_extract, so the shared text can't
// drift apart between them.
TEST(Catalogue, SharedOutAndOpenArguments) {
    for (const char* name : {"doc_combine", "doc_create_multiple", "comments_summarize"}) {
        EXPECT_EQ(find(name)->input_schema["properties"]["out"],
                  find("page_extract")->input_schema["properties"]["out"]) << name;
        EXPECT_EQ(find(name)->input_schema["properties"]["open"],
                  find("page_extract")->input_schema["properties"]["open"]) << name;
    }
    // Binding a reference is fine here, since find points into the table and not at a temporary.
    const json& pages = find("page_rotate")->input_schema["properties"]["pages"];
    EXPECT_EQ(pages["description"], "1-based page numbers to rotate (default: all).");
    EXPECT_EQ(pages["minItems"], 1);
}

}  // namespace
}  // namespace dovel_automation::tools
