/*
 * Checks the three command tools, the warning merge and the lower-casing on small PDFs built in
 * memory. Many expected values are computed from the engine's command table and the tool
 * catalogue, so they follow changes there, while error messages are written out in full. Requests
 * mostly go through Automation::call as a client's would; the helpers then take the error text or
 * the first JSON item from the result. Tests that need a session create their own, which makes the
 * first document id 1 and starts it with an empty undo stack. The last test repeats some calls
 * through the MCP server to check how results are wrapped there.
 */
#include "automation/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "automation/json.h"
#include "automation/mcp.h"
#include "automation/tools/tools.h"
#include "engine/commands.h"
#include "testing/pdf_builder.h"

namespace dovel_automation::command_tools {
namespace {

using nlohmann::json;
namespace cmds = dovel_engine::commands;

// Success gives "ok", so a table of cases can hold accepted and refused inputs side by side and
// compare both as plain strings.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Covers results that carry another value type, such as the plain JSON that list() gets from
// Automation::command_list.
template <class T>
std::string err_of(const std::expected<T, ToolError>& r) {
    return r ? std::string("ok") : r.error().message();
}

// Returns the first JSON item and passes over images. On an error it records a failure and returns
// JSON null, so the caller's comparison goes on without reading a value that is not there.
json first_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return nullptr;
    for (const Content& item : *r) {
        if (const json* v = std::get_if<json>(&item)) return *v;
    }
    return nullptr;
}

// Builds a file whose pages are objects 10, 11, 12 and so on; three pages give the kids "10 0 R 11
// 0 R 12 0 R". The annots text goes into the first page's /Annots array.
std::shared_ptr<const std::vector<std::uint8_t>> pdf(int pages, std::string_view annots = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(2, "<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [0 0 612 792]>>");
    for (int i = 0; i < pages; ++i) {
        b.object(10 + i, "<</Type /Page /Parent 2 0 R /Annots [" +
                             std::string(i == 0 ? annots : "") + "]>>");
    }
    // The redaction mark is written into each file, but it belongs to a page only when the caller
    // passes "4 0 R" as annots.
    b.object(4, "<</Type /Annot /Subtype /Redact /Rect [40 40 90 60]>>");
    const std::string s = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

DocId open(Automation& a, int pages = 3, std::string_view annots = "") {
    auto id = a.session().open("a.pdf", std::nullopt, pdf(pages, annots), std::nullopt);
    EXPECT_TRUE(id.has_value());
    // 0 is never a valid document id, as the tools refuse ids that are not positive. After a
    // failed open the later calls are therefore refused and do not reach some other document.
    return id.value_or(0);
}

// Keeps the order of the listing, so comparing two results checks order as well as content.
std::vector<std::string> ids_of(const json& listing) {
    std::vector<std::string> out;
    for (const json& row : listing["commands"]) out.push_back(row["id"].get<std::string>());
    return out;
}

// Gives the ids of the table's commands that pass the test, in table order, which is the order
// command_list is expected to use. The parameter is a plain function pointer, so the lambdas
// passed in cannot capture.
std::vector<std::string> table_ids(bool (*keep)(const cmds::Command&)) {
    std::vector<std::string> out;
    for (const cmds::Command& cmd : cmds::table()) {
        if (keep(cmd)) out.emplace_back(cmd.id);
    }
    return out;
}

// Calls the command_list member directly instead of going through call(), and so gets the JSON
// itself and not a list of content items. An error is recorded as a failure and gives JSON null.
json list(Automation& a, json args) {
    auto r = a.command_list(args);
    EXPECT_TRUE(r) << err_of(r);
    return r ? *r : json();
}

// ---- command_list -------------------------------------------------------------------

TEST(CommandList, WithoutArgumentsEveryCommandInTableOrder) {
    Automation a;
    open(a);  // an open document that is not the current one changes nothing
    const json out = list(a, json::object());
    // Must stop the test on a mismatch, because the loop below indexes the rows by table position.
    ASSERT_EQ(out["commands"].size(), cmds::kCommandCount);
    std::size_t i = 0;
    for (const cmds::Command& cmd : cmds::table()) {
        const json& row = out["commands"][i++];
        // The seven members are id, label, enabled, menu, shortcut, tool and params. A new member
        // must be added to this count.
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row["id"], cmd.id);
        EXPECT_EQ(row["label"], cmd.label);
        // Without a doc argument there is no document to judge by, so just the commands that need
        // nothing are enabled, even though a document is open in the session.
        EXPECT_EQ(row["enabled"], cmd.needs == cmds::Needs::kAlways) << cmd.id;
        EXPECT_EQ(row["menu"], cmd.menu ? json(*cmd.menu) : json(nullptr));
        const tools::ToolDef* tool = nullptr;
        // Finds the expected tool independently: the first catalogue entry that carries the
        // command. A tool without a command never matches, because an empty optional is unequal to
        // any id.
        for (const tools::ToolDef& def : tools::TOOLS) {
            if (def.command == cmd.id) {
                tool = &def;
                break;
            }
        }
        EXPECT_EQ(row["tool"], tool ? json(tool->name) : json(nullptr)) << cmd.id;
        EXPECT_EQ(row["params"], tool ? tool->input_schema : json(nullptr)) << cmd.id;
    }
    const auto row = [&](std::string_view id) {
        for (const json& r : out["commands"]) {
            if (r["id"].get<std::string>() == id) return r;
        }
        return json();
    };
    EXPECT_EQ(row("file.save_as")["shortcut"], "Ctrl+Shift+S");
    EXPECT_EQ(row("view.read_mode")["shortcut"], "Ctrl+H");
    EXPECT_EQ(row("view.hand_tool")["shortcut"], nullptr);
    EXPECT_EQ(row("view.hand_tool")["menu"], nullptr);
    EXPECT_EQ(row("view.hand_tool")["tool"], nullptr);
    EXPECT_EQ(row("view.hand_tool")["params"], nullptr);
    EXPECT_EQ(row("page.rotate")["tool"], "page_rotate");
    // Several tools carry doc.compare: the first in catalogue order automates it.
    EXPECT_EQ(row("doc.compare")["tool"], "doc_compare");
    // Null arguments must give the same listing as an empty object.
    EXPECT_EQ(list(a, nullptr), out);
}

TEST(CommandList, ArgumentsAreCheckedInOrder) {
    Automation a;
    open(a);
    // Each argument is fully checked before the next: type, then range, then lookup. So
    // {"doc":9,"filter":5} reports the unknown document and not the bad filter. The value
    // 18446744073709551615 is a whole number but too large for a signed 64-bit integer, and is
    // refused as not an integer. A null member counts as absent.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"doc":"1"})", "doc must be an integer"},
        {R"({"doc":1.5})", "doc must be an integer"},
        {R"({"doc":true})", "doc must be an integer"},
        {R"({"doc":18446744073709551615})", "doc must be an integer"},
        {R"({"doc":0})", "doc must be positive"},
        {R"({"doc":-3})", "doc must be positive"},
        {R"({"doc":2})", "no open document with id 2 (see doc_list)"},
        {R"({"filter":5})", "filter must be a string"},
        {R"({"filter":["open"]})", "filter must be a string"},
        {R"({"enabled_only":1})", "enabled_only must be true or false"},
        {R"({"enabled_only":"true"})", "enabled_only must be true or false"},
        {R"({"doc":"x","filter":5,"enabled_only":1})", "doc must be an integer"},
        {R"({"doc":9,"filter":5})", "no open document with id 9 (see doc_list)"},
        {R"({"filter":5,"enabled_only":1})", "filter must be a string"},
        {R"({"doc":null,"filter":null,"enabled_only":null})", "ok"},
    };
    for (const auto& [in, message] : cases) {
        EXPECT_EQ(err_of(a.call("command_list", *dovel_automation::json::read(in))), message) << in;
    }
    // The two kinds of error are kept apart: a malformed value is an Argument error, while a
    // well-formed id that names no open document is a Failure.
    auto r = a.call("command_list", *dovel_automation::json::read(R"({"doc":"1"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ToolError::Kind::Argument);
    r = a.call("command_list", *dovel_automation::json::read(R"({"doc":2})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ToolError::Kind::Failure);
}

TEST(CommandList, FilterMatchesTheLowerCasedJsonTextOfIdLabelAndMenu) {
    Automation a;
    const auto all = ids_of(list(a, json::object()));
    const auto ids = [&](std::string_view filter) {
        return ids_of(list(a, {{"filter", filter}}));
    };
    // An empty filter is found in any text, so it leaves the listing whole.
    EXPECT_EQ(ids(""), all);
    EXPECT_EQ(ids("OPEN"), ids("open"));
    EXPECT_FALSE(ids("open").empty());
    // A command without a menu has JSON null there, whose text is "null", so this filter finds
    // exactly those commands.
    EXPECT_EQ(ids("null"), table_ids([](const cmds::Command& c) { return !c.menu; }));
    // The quotes around a string belong to its text: "\"file." starts an id, never a menu.
    EXPECT_EQ(ids("\"file."), table_ids([](const cmds::Command& c) {
                  return c.id.starts_with("file.");
              }));
    // Quotes on both sides turn the substring search into a match of the whole string, ignoring
    // case: the menu Pages has the JSON text "Pages", which is lower-cased before the search.
    EXPECT_EQ(ids("\"pages\""), table_ids([](const cmds::Command& c) {
                  return c.menu == "Pages";
              }));
    // Non-ASCII letters fold too, and the ellipsis matches as itself.
    EXPECT_EQ(ids("SAVE AS…"), std::vector<std::string>{"file.save_as"});
    // Ö folds to ö and not to o, so accents still count and nothing matches.
    EXPECT_EQ(ids("ÖPEN"), std::vector<std::string>{});
    // The ellipsis is searched for anywhere in id, label and menu, while the count takes labels
    // that end with it. The two agree as long as it appears nowhere else in those texts.
    EXPECT_EQ(ids("…").size(), static_cast<std::size_t>(std::count_if(
                                    cmds::table().begin(), cmds::table().end(),
                                    [](const cmds::Command& c) { return c.label.ends_with("…"); })));
    EXPECT_EQ(ids("zzz-nothing"), std::vector<std::string>{});
}

TEST(CommandList, LowerCasingIsFullUnicode) {
    // Cases that a letter-by-letter mapping gets wrong: the last capital sigma of a word becomes
    // the final form ς, and İ becomes two code points, i and a combining dot, so the text can
    // grow. ß is already lower case and stays, and the invalid byte FF comes back as the three
    // bytes of U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"OPEN", "open"},      {"ÀÉÎ", "àéî"},         {"ΣΑΣ", "σας"},
        {"İ", "i\xCC\x87"},    {"Straße", "straße"},   {"", ""},
        {"\"Menu\"", "\"menu\""}, {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lower(in), out) << in;
}

TEST(CommandList, StateOfTheDocumentDecidesLabelsAndEnablement) {
    Automation a;
    // The document has three pages and a redaction mark on the first. That mark is what enables
    // redact.apply, and it also counts as a comment for comment.flatten.
    const DocId id = open(a, 3, "4 0 R");
    // Asks for a new listing on each call, so the answer reflects the document at that moment.
    const auto enabled = [&](std::string_view cmd) {
        const json listing = list(a, json::object({{"doc", id}}));
        for (const json& row : listing["commands"]) {
            if (row["id"].get<std::string>() == cmd) return row["enabled"].get<bool>();
        }
        ADD_FAILURE() << cmd;
        return false;
    };
    EXPECT_TRUE(enabled("page.rotate"));
    EXPECT_TRUE(enabled("redact.apply"));
    EXPECT_TRUE(enabled("comment.flatten"));
    // Nothing has been changed yet and the file has no form, so both commands lack what they act
    // on.
    EXPECT_FALSE(enabled("edit.undo"));
    EXPECT_FALSE(enabled("form.clear"));
    // A real edit puts an entry on the undo stack, which should both enable edit.undo and put the
    // name of the edit into its label.
    ASSERT_TRUE(a.call("page_rotate", {{"doc", id}, {"pages", {1}}, {"degrees", 90}}));
    const json undo = list(a, {{"doc", id}, {"filter", "edit.undo"}});
    ASSERT_EQ(undo["commands"].size(), 1u);
    EXPECT_EQ(undo["commands"][0]["label"], "Undo Rotate page");
    EXPECT_EQ(undo["commands"][0]["enabled"], true);
    // The label now is what the filter reads.
    EXPECT_EQ(ids_of(list(a, {{"doc", id}, {"filter", "undo rotate"}})),
              std::vector<std::string>{"edit.undo"});
    // Without the document the label is the table's plain one, so the same filter finds nothing.
    EXPECT_EQ(ids_of(list(a, {{"filter", "undo rotate"}})), std::vector<std::string>{});

    const json only = list(a, {{"doc", id}, {"enabled_only", true}});
    const json every = list(a, {{"doc", id}, {"enabled_only", false}});
    std::vector<std::string> expected;
    // The expected list is taken from the full listing of the same document, so enabled_only may
    // drop rows but must not reorder them or change their state.
    for (const json& row : every["commands"]) {
        if (row["enabled"] == true) expected.push_back(row["id"].get<std::string>());
    }
    EXPECT_EQ(ids_of(only), expected);
    // Makes sure that some command is disabled; otherwise the comparison above would hold even if
    // the filter did nothing.
    EXPECT_LT(expected.size(), cmds::kCommandCount);
    EXPECT_EQ(ids_of(list(a, {{"enabled_only", true}})),
              table_ids([](const cmds::Command& c) { return c.needs == cmds::Needs::kAlways; }));
}

// ---- command_run --------------------------------------------------------------------

TEST(CommandRun, IdsWithoutATool) {
    Automation a;
    struct Case {
        json args;
        std::string message;
        ToolError::Kind kind;
    };
    // No document is open, so these refusals must come before one is needed. Ids are matched with
    // their case, and an unknown one is quoted back with JSON escapes. A tool name given as an id
    // gets a hint: doc_info carries a command, so the message names file.properties, while
    // doc_list has none and is to be called directly. Null params count as absent, so the request
    // reaches page_rotate, which reports its own missing argument.
    const std::vector<Case> cases = {
        {json::object(), "command_run: missing argument id", ToolError::Kind::Argument},
        {{{"id", 5}}, "id must be a string", ToolError::Kind::Argument},
        {{{"id", nullptr}}, "command_run: missing argument id", ToolError::Kind::Argument},
        {{{"id", "view.hand_tool"}},
         R"(command "view.hand_tool" has no headless tool; see command_list)",
         ToolError::Kind::Failure},
        {{{"id", "doc_info"}},
         R"("doc_info" is a tool, not a command id; use the command id "file.properties", or call the tool directly)",
         ToolError::Kind::Failure},
        {{{"id", "doc_list"}},
         R"("doc_list" is a tool, not a command id; call it directly (command ids are in command_list))",
         ToolError::Kind::Failure},
        {{{"id", "File.save"}}, R"(unknown command id "File.save"; see command_list)",
         ToolError::Kind::Failure},
        {{{"id", ""}}, R"(unknown command id ""; see command_list)", ToolError::Kind::Failure},
        {{{"id", "a\"b\\c\n"}}, R"(unknown command id "a\"b\\c\n"; see command_list)",
         ToolError::Kind::Failure},
        // The id is looked at before the params.
        {{{"id", "nope"}, {"params", 5}}, R"(unknown command id "nope"; see command_list)",
         ToolError::Kind::Failure},
        {{{"id", "page.rotate"}, {"params", 5}}, "params must be an object",
         ToolError::Kind::Argument},
        {{{"id", "page.rotate"}, {"params", json::array()}}, "params must be an object",
         ToolError::Kind::Argument},
        {{{"id", "page.rotate"}, {"params", "doc"}}, "params must be an object",
         ToolError::Kind::Argument},
        {{{"id", "page.rotate"}, {"params", nullptr}}, "page_rotate: missing argument doc",
         ToolError::Kind::Argument},
    };
    for (const Case& c : cases) {
        auto r = a.call("command_run", c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error().message(), c.message) << c.args.dump();
        EXPECT_EQ(r.error().kind(), c.kind) << c.args.dump();
    }
    // An id of 16 MiB (16 shifted left by 20 bits is 16,777,216 bytes) must come back whole in the
    // message, neither cut short nor refused for its length.
    const std::string huge(16u << 20, 'x');
    EXPECT_EQ(err_of(a.call("command_run", {{"id", huge}})),
              "unknown command id \"" + huge + "\"; see command_list");
}

TEST(CommandRun, RunsTheToolAsADirectCallWould) {
    Automation direct;
    Automation through;
    const DocId id = open(direct);
    // Both sessions must give the same id, because one params object is used for both calls.
    ASSERT_EQ(open(through), id);
    const json params = {{"doc", id}, {"pages", {1, 3}}, {"degrees", 90}};
    auto want = direct.call("page_rotate", params);
    auto got = through.call("command_run", {{"id", "page.rotate"}, {"params", params}});
    ASSERT_TRUE(want && got);
    EXPECT_EQ(first_json(got), first_json(want));
    // Rotating two pages in one call makes one undo entry, so running through command_run adds no
    // step of its own.
    EXPECT_EQ(through.session().get(id)->editor->undo.size(), 1u);
    // The tool's own refusals come back unchanged.
    const json bad = {{"doc", id}, {"pages", {9}}};
    // Page 9 is outside the three-page document. The text is compared with the direct call's own,
    // so this check does not depend on how the tool words it.
    EXPECT_EQ(err_of(through.call("command_run", {{"id", "page.rotate"}, {"params", bad}})),
              err_of(direct.call("page_rotate", bad)));
    EXPECT_EQ(err_of(through.call("command_run", {{"id", "file.properties"}, {"params", {{"doc", 7}}}})),
              "no open document with id 7 (see doc_list)");
}

TEST(CommandRun, UnknownParamsAreDroppedWithWarnings) {
    Automation a;
    const DocId id = open(a);
    // The unknown names are reported in the order a JSON object keeps its keys, which is by byte
    // value: Alpha, doc, zeta. Capitals sort before small letters, so Alpha comes first although
    // it was given last.
    auto r = a.call("command_run", {{"id", "file.properties"},
                                    {"params", {{"zeta", 1}, {"doc", id}, {"Alpha", true}}}});
    const json out = first_json(r);
    EXPECT_EQ(out["warnings"],
              json::array({R"(unknown param "Alpha" for file.properties (accepted: doc))",
                           R"(unknown param "zeta" for file.properties (accepted: doc))"}));
    // The known param still reached the tool: the answer describes the three-page document.
    EXPECT_EQ(out["pages"].size(), 3u);
    // Without unknown params the output is the tool's own.
    EXPECT_EQ(first_json(a.call("command_run", {{"id", "file.properties"}, {"params", {{"doc", id}}}})),
              first_json(a.call("doc_info", {{"doc", id}})));
}

TEST(CommandRun, WarningsJoinTheFirstJsonObject) {
    const json w = json::array({"w1", "w2"});
    // A placeholder image with no bytes; the merge has to step over it, so its content does not
    // matter.
    const auto image = [] {
        return Content(Image{std::make_shared<const std::vector<std::uint8_t>>(), 1, 1});
    };
    struct Case {
        std::string name;
        std::vector<Content> items;
        std::vector<json> expected;  // the JSON items after merging, in order
        // Counts all items, images included, whereas expected holds just the JSON ones. Together
        // they show whether an item was added or an image lost.
        std::size_t size;
    };
    // The cases cover each kind of value that "warnings" may already have. Null is kept as a value
    // and not treated as absent, giving [null, "w1", "w2"]. With several items the first JSON
    // object takes the warnings, even behind an array, and later objects stay as they are. An
    // image alone gains a second item that holds the warnings.
    std::vector<Case> cases;
    cases.push_back({"no warnings member", {json{{"a", 1}}}, {json{{"a", 1}, {"warnings", w}}}, 1});
    cases.push_back({"an array", {json{{"warnings", {"w0"}}}},
                     {json{{"warnings", {"w0", "w1", "w2"}}}}, 1});
    cases.push_back({"a string", {json{{"warnings", "w0"}}},
                     {json{{"warnings", {"w0", "w1", "w2"}}}}, 1});
    cases.push_back({"a null", {json{{"warnings", nullptr}}},
                     {json{{"warnings", {nullptr, "w1", "w2"}}}}, 1});
    cases.push_back({"an object", {json{{"warnings", {{"k", 1}}}}},
                     {json{{"warnings", {{{"k", 1}}, "w1", "w2"}}}}, 1});
    cases.push_back({"an array item first", {json::array({1}), json{{"b", 2}}, json{{"c", 3}}},
                     {json::array({1}), json{{"b", 2}, {"warnings", w}}, json{{"c", 3}}}, 3});
    cases.push_back({"only an image", {image()}, {json{{"warnings", w}}}, 2});
    cases.push_back({"nothing", {}, {json{{"warnings", w}}}, 1});
    cases.push_back({"a string item", {json("text"), image()},
                     {json("text"), json{{"warnings", w}}}, 3});
    // The loop variable is not const because add_warnings changes the items in place.
    for (Case& c : cases) {
        add_warnings(c.items, {"w1", "w2"});
        ASSERT_EQ(c.items.size(), c.size) << c.name;
        std::vector<json> got;
        for (const Content& item : c.items) {
            if (const json* v = std::get_if<json>(&item)) got.push_back(*v);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// ---- command_batch ------------------------------------------------------------------

json batch(Automation& a, json args) {
    return first_json(a.call("command_batch", args));
}

TEST(CommandBatch, EveryStepIsValidatedBeforeAnyRuns) {
    Automation a;
    const DocId id = open(a);
    // A valid step that leaves a trace in the undo stack. Placed before the faulty step in most
    // cases, it would show up at the end of the test if steps ran while later ones were still
    // unchecked.
    const json rotate = {{"id", "page.rotate"}, {"params", {{"doc", id}, {"pages", {1}}, {"degrees", 90}}}};
    // 1001 steps is the smallest batch over the limit; a later test runs exactly 1000.
    json too_many = json::array();
    for (int i = 0; i < 1001; ++i) too_many.push_back(rotate);
    // This pass checks the shape of a step but does not look up its id. The unknown id "x" with
    // array params is thus reported for its params, whereas command_run reports an unknown id
    // first. The steps are checked before stop_on_error, as the last case shows with both wrong.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "command_batch: missing argument steps"},
        {{{"steps", nullptr}}, "command_batch: missing argument steps"},
        {{{"steps", 5}}, "steps must be an array"},
        {{{"steps", "x"}}, "steps must be an array"},
        {{{"steps", json::object()}}, "steps must be an array"},
        {{{"steps", too_many}}, "a batch has at most 1000 steps (1001 given); split it"},
        {{{"steps", {rotate, "page.rotate"}}}, "missing argument id"},
        {{{"steps", {rotate, 5}}}, "missing argument id"},
        {{{"steps", {rotate, nullptr}}}, "missing argument id"},
        {{{"steps", {rotate, json::object()}}}, "missing argument id"},
        {{{"steps", {rotate, {{"id", 5}}}}}, "id must be a string"},
        {{{"steps", {rotate, rotate, {{"id", "page.rotate"}, {"params", 5}}}}},
         "step params must be an object"},
        {{{"steps", {rotate, {{"id", "x"}, {"params", json::array()}}}}},
         "step params must be an object"},
        {{{"steps", {rotate}}, {"stop_on_error", "no"}}, "stop_on_error must be true or false"},
        {{{"steps", {5}}, {"stop_on_error", "no"}}, "missing argument id"},
    };
    for (const auto& [args, message] : cases) {
        auto r = a.call("command_batch", args);
        // The dump is cut to 200 bytes because one case holds 1001 steps.
        ASSERT_FALSE(r) << args.dump().substr(0, 200);
        EXPECT_EQ(r.error().message(), message) << args.dump().substr(0, 200);
        EXPECT_EQ(r.error().kind(), ToolError::Kind::Argument);
    }
    EXPECT_TRUE(a.session().get(id)->editor->undo.empty());  // nothing ran
}

TEST(CommandBatch, StepsRunInOrderAndReportEach) {
    Automation a;
    const DocId id = open(a);
    // An empty batch is a success with zero counts, not a missing argument.
    EXPECT_EQ(batch(a, {{"steps", json::array()}}),
              json({{"completed", 0}, {"failed", 0}, {"results", json::array()}}));
    // Three building blocks: info reads without changing the document, bad fails whatever the
    // document's state, and rotate adds one undo entry each time it succeeds.
    const json info = {{"id", "file.properties"}, {"params", {{"doc", id}}}};
    const json bad = {{"id", "view.hand_tool"}};
    const json rotate = {{"id", "page.rotate"}, {"params", {{"doc", id}, {"pages", {2}}, {"degrees", 90}}}};
    const std::string no_tool = R"(command "view.hand_tool" has no headless tool; see command_list)";

    // stop_on_error is absent, so the failure in the middle ends the batch. The third step is
    // neither run nor reported: of three steps one completes, one fails and two results are
    // listed.
    const json stopped = batch(a, {{"steps", {rotate, bad, rotate}}});
    EXPECT_EQ(stopped["completed"], 1) << stopped.dump();
    EXPECT_EQ(stopped["failed"], 1);
    ASSERT_EQ(stopped["results"].size(), 2u);
    EXPECT_EQ(stopped["results"][0]["ok"], true);
    // A failed step holds just the message and ok set to false; there is no result member beside
    // them.
    EXPECT_EQ(stopped["results"][1], json({{"error", no_tool}, {"ok", false}}));
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 1u);  // earlier steps stay done

    // With stop_on_error false the batch continues past both failures, and each step keeps its own
    // position in the results.
    const json went_on = batch(a, {{"steps", {bad, info, bad}}, {"stop_on_error", false}});
    EXPECT_EQ(went_on["completed"], 1);
    EXPECT_EQ(went_on["failed"], 2);
    ASSERT_EQ(went_on["results"].size(), 3u);
    // The step's result is the same JSON a direct call gives. It can be compared after the batch
    // because the steps that ran left the document unchanged.
    EXPECT_EQ(went_on["results"][1],
              json({{"ok", true}, {"result", first_json(a.call("doc_info", {{"doc", id}}))}}));
    // Null counts as absent here too, so the default applies and the batch stops at its first,
    // failing step.
    EXPECT_EQ(batch(a, {{"steps", {bad, info}}, {"stop_on_error", nullptr}})["results"].size(), 1u);

    // Each step is its own undo step; a later step sees what an earlier one did.
    const json two = batch(a, {{"steps", {rotate, rotate, {{"id", "edit.undo"},
                                                            {"params", {{"doc", id}}}}}}});
    EXPECT_EQ(two["completed"], 3);
    // One entry is left from the stopped batch, two rotations are added and one is undone: 1 + 2 -
    // 1 = 2 to undo and 1 to redo.
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 2u);
    EXPECT_EQ(a.session().get(id)->editor->redo.size(), 1u);
}

TEST(CommandBatch, AStepAfterTheDocumentClosedFailsAsTheDirectCallWould) {
    Automation a;
    const DocId id = open(a);
    const json info = {{"id", "file.properties"}, {"params", {{"doc", id}}}};
    const json close = {{"id", "file.close"}, {"params", {{"doc", id}, {"force", true}}}};
    // The batch must not stop on errors, and the close must come between the two reads: the same
    // step works before it and fails after it. Each step therefore looks the document up when it
    // runs, not when the batch is checked.
    const json out = batch(a, {{"steps", {info, close, info}}, {"stop_on_error", false}});
    EXPECT_EQ(out["completed"], 2);
    EXPECT_EQ(out["failed"], 1);
    EXPECT_EQ(out["results"][2]["error"], err_of(a.call("doc_info", {{"doc", id}})));
    // Also fixes the wording, since the comparison with the direct call would hold for any shared
    // message. The id is 1 because this is the first document of a new session.
    EXPECT_EQ(out["results"][2]["error"], "no open document with id 1 (see doc_list)");
}

TEST(CommandBatch, AThousandStepsRun) {
    Automation a;
    const DocId id = open(a);
    json steps = json::array();
    // Exactly the permitted maximum, built from a step that changes nothing. The counts below show
    // that none is dropped at the limit.
    for (int i = 0; i < 1000; ++i) steps.push_back({{"id", "file.properties"}, {"params", {{"doc", id}}}});
    const json out = batch(a, {{"steps", steps}});
    EXPECT_EQ(out["completed"], 1000);
    EXPECT_EQ(out["failed"], 0);
    EXPECT_EQ(out["results"].size(), 1000u);
}

// ---- over MCP -----------------------------------------------------------------------

TEST(CommandTools, OverMcp) {
    mcp::McpServer s;
    // Opened in the server's own session, so the requests below can name it as document 1.
    open(s.automation());
    auto read = s.read_resource("dovel://commands");
    ASSERT_TRUE(read);
    const auto listed = s.automation().call("command_list", json::object());
    ASSERT_TRUE(listed);
    // The resource must be the compact text of the command_list answer, byte for byte, and not
    // merely equal as JSON.
    EXPECT_EQ((*read)["text"], dovel_automation::json::write_compact(std::get<json>(listed->front())));
    EXPECT_EQ((*read)["mimeType"], "application/json");

    // Builds a raw JSON-RPC line, so the arguments pass through the server's own parsing, and
    // returns the "result" member of the reply.
    const auto call = [&](std::string_view arguments) {
        auto line = s.handle_line(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"command_batch","arguments":)" +
            std::string(arguments) + "}}");
        EXPECT_TRUE(line);
        return (*dovel_automation::json::read(*line))["result"];
    };
    // One step completes and one fails. The call itself returns a report, yet the server marks it
    // as an error, so a client that reads just isError still notices the failed step.
    EXPECT_EQ(call(R"({"steps":[{"id":"file.properties","params":{"doc":1}},{"id":"nope"}]})")["isError"],
              true);
    EXPECT_EQ(call(R"({"steps":[{"id":"file.properties","params":{"doc":1}}]})")["isError"], false);
    // No steps means no failed step, so the empty batch is not marked as an error.
    EXPECT_EQ(call(R"({"steps":[]})")["isError"], false);
    // Refused arguments also arrive as a tool result with isError set, not as a reply without a
    // result.
    EXPECT_EQ(call(R"({"steps":5})")["isError"], true);
}

}  // namespace
}  // namespace dovel_automation::command_tools
