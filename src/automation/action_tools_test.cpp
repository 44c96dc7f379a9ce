// The action wizard tools through the MCP front end: the listing, the
// call errors in argument order, the per-file errors of a run, output names
// that never replace a file, and each file in a session of its own.
#include "automation/action_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automation/confinement.h"
#include "automation/mcp_client_testing.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace action_tools_test {

namespace fs = std::filesystem;
using nlohmann::json;
using Client = testing_mcp::McpClient;

// A one-page document of text.
std::string page_file(const char* words = "Hello") {
    // The objects refer to each other by number: 1 is the catalog, 2 the page tree, 3 the page, 4
    // its content and 5 the font. Renumbering one means changing each reference to it.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F 5 0 R >> >> >>");
    // The words go into a PDF literal string as they are, so they must not hold a backslash or an
    // unbalanced parenthesis.
    b.stream(4, "", fmt::format("BT /F 18 Tf 72 700 Td ({}) Tj ET", words));
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return b.build();
}

// The page file protected by the engine: with an open password, or with
// an owner password alone that allows no changes.
std::string protected_file(bool open_password) {
    // The protection is applied by the engine in a throwaway session and saved as a whole file, so
    // the client under test meets it only as bytes on disk.
    dovel_engine::session::Session s;
    const std::string plain = page_file();
    auto id = s.open("p.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(plain.begin(), plain.end()),
                     std::nullopt);
    EXPECT_TRUE(id);
    dovel_engine::protection::Protection p;
    // Just one of the two passwords is set. With "user" the file can't be opened without a
    // password, so a run fails before its first step. With "owner" it opens, and the first step
    // that changes it is refused.
    if (open_password) p.open_password = "user";
    else p.permissions_password = "owner";
    EXPECT_TRUE(s.apply(*id, dovel_engine::edit::Protect{p}));
    auto bytes = s.save_full_bytes(*id);
    EXPECT_TRUE(bytes);
    return std::string((*bytes)->begin(), (*bytes)->end());
}

// Gives an object when the call ran, even if some of its files failed, and a string starting with
// "ERROR: " when the call as a whole was refused. Assert the kind before reading members.
json run(Client& c, json args) { return c.call("action_run", args); }

TEST(ActionList, BuiltInActionsAndStepKinds) {
    Client c;
    const json listed = c.call("action_list", json::object());
    ASSERT_TRUE(listed.is_object()) << listed.dump();
    // The lookups below go by position, so adding or moving a built-in action changes these
    // expectations. The same holds for the steps further down.
    ASSERT_EQ(listed["actions"].size(), 5u);
    EXPECT_EQ(listed["actions"][2],
              json::parse(R"({"description":"Number every page in the footer.","name":"Add Page Numbers",
                              "steps":[{"arg":"Page <<1>> of <<n>>","step":"add_footer"}]})"));
    EXPECT_EQ(listed["actions"][0]["steps"],
              json::parse(R"([{"arg":null,"step":"remove_hidden_information"},{"arg":null,"step":"flatten_comments"},
                              {"arg":null,"step":"flatten_fields"}])"));
    std::vector<std::string> names;
    for (const json& a : listed["actions"]) names.push_back(a["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Prepare for Distribution", "Optimize Scanned Documents",
                                               "Add Page Numbers", "Mark as Confidential", "Sanitize Documents"}));
    ASSERT_EQ(listed["steps"].size(), 12u);
    EXPECT_EQ(listed["steps"][7], json::parse(R"({"label":"Add header","step":"add_header","takes_arg":true})"));
    EXPECT_EQ(listed["steps"][0], json::parse(R"({"label":"Recognize text","step":"recognize_text","takes_arg":false})"));
    std::size_t with_text = 0;
    // A bool adds 0 or 1, so the sum is the number of steps that take a text.
    for (const json& s : listed["steps"]) with_text += s["takes_arg"].get<bool>();
    EXPECT_EQ(with_text, 5u);
}

TEST(ActionRun, CallErrorsInArgumentOrder) {
    dovel_testing::ScratchDir dir;
    // The test does not create this folder itself; the check after the loop shows that the calls
    // made it.
    const std::string out = (dir / "out").string();
    // A plain file where a path needs a folder: "file/sub" can't be made below it, which gives the
    // case of a folder that fails to be created.
    dovel_testing::write_file(dir / "file", "x");
    struct Case {
        json args;
        std::string error;
    };
    // Each case spoils one argument and keeps the others good, so the message shows which check
    // fired. Action names match in any ASCII case but with exact spacing. Step names must match
    // exactly: "RECOGNIZE_TEXT" is unknown, and it is reported rather than "nope" because it comes
    // first. A step that is not an object, or whose name is absent or not a string, reads as the
    // empty name.
    const std::vector<Case> cases = {
        {{{"action", 5}, {"folder", out}, {"paths", json::array()}}, "ERROR: action must be a string"},
        {{{"action", "Add Page  Numbers"}, {"folder", out}, {"paths", json::array()}},
         R"(ERROR: no built-in action "Add Page  Numbers")"},
        {{{"action", "a\"b\\c\n"}, {"folder", out}, {"paths", json::array()}},
         R"(ERROR: no built-in action "a\"b\\c\n")"},
        {{{"folder", out}, {"paths", json::array()}}, "ERROR: give action or steps"},
        {{{"steps", json::object()}, {"folder", out}, {"paths", json::array()}}, "ERROR: give action or steps"},
        {{{"steps", nullptr}, {"folder", out}, {"paths", json::array()}}, "ERROR: give action or steps"},
        {{{"steps", json::array({json::object()})}, {"folder", out}, {"paths", json::array()}},
         R"(ERROR: unknown step "")"},
        {{{"steps", json::array({"sanitize"})}, {"folder", out}, {"paths", json::array()}}, R"(ERROR: unknown step "")"},
        {{{"steps", json::array({{{"step", 3}}})}, {"folder", out}, {"paths", json::array()}}, R"(ERROR: unknown step "")"},
        {{{"steps", json::array({{{"step", "sanitize"}}, {{"step", "RECOGNIZE_TEXT"}}, {{"step", "nope"}}})},
          {"folder", out},
          {"paths", json::array()}},
         R"(ERROR: unknown step "RECOGNIZE_TEXT")"},
        {{{"action", "sanitize documents"}, {"folder", 5}, {"paths", json::array()}}, "ERROR: folder must be a string"},
        {{{"action", "sanitize documents"}, {"folder", (dir / "file" / "sub").string()}, {"paths", json::array()}},
         "ERROR: "},
        {{{"action", "sanitize documents"}, {"folder", out}, {"paths", "a.pdf"}},
         "ERROR: paths must be an array of strings"},
        {{{"action", "sanitize documents"}, {"folder", out}, {"paths", json::array({"a.pdf", 3})}},
         "ERROR: paths must be an array of strings"},
    };
    for (const Case& k : cases) {
        // A new client for each case, so no answer can depend on the call before it.
        Client c;
        const json r = run(c, k.args);
        // This must be an ASSERT: reading a string out of any other JSON type throws, and the
        // answer would not be printed.
        ASSERT_TRUE(r.is_string()) << k.args.dump() << " gave " << r.dump();
        EXPECT_TRUE(r.get<std::string>().starts_with(k.error)) << k.args.dump() << " gave " << r.dump();
        // The bare prefix stands for the folder that can't be made. Its wording is not fixed here,
        // only that some text follows the prefix.
        if (k.error == "ERROR: ") {
            EXPECT_GT(r.get<std::string>().size(), k.error.size());
        }
    }
    // The folder is made before the paths are read.
    EXPECT_TRUE(fs::is_directory(out));
}

TEST(ActionRun, ActionNamesStepsAndEmptyRuns) {
    dovel_testing::ScratchDir dir;
    const fs::path in = dir / "in.pdf";
    dovel_testing::write_file(in, page_file());
    // One client makes all the runs of this test, each into a folder of its own, so the name
    // in.pdf is free every time and no output gets a number.
    Client c;
    // Any ASCII case; the steps are not looked at, even when malformed.
    json r = run(c, {{"action", "add PAGE numbers"}, {"steps", "junk"}, {"folder", (dir / "a").string()},
                     {"paths", {in.string()}}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    // The answer carries the action's listed name, not the spelling used in the call.
    EXPECT_EQ(r["action"], "Add Page Numbers");
    // The paths are dumped as JSON strings before they go into the expected text, so a quote or
    // backslash in them is escaped. The doubled braces are literal ones for fmt. Comparing the
    // whole array also shows that the entry has no further members.
    EXPECT_EQ(r["files"], json::parse(fmt::format(R"([{{"log":["Add footer"],"output":{},"path":{}}}])",
                                                  json((dir / "a" / "in.pdf").string()).dump(), json(in.string()).dump())));
    // Inline steps: a text step without arg takes the empty text, a step
    // without a text ignores its arg.
    r = run(c, {{"steps", {{{"step", "set_title"}}, {{"step", "sanitize"}, {"arg", "ignored"}}}},
                {"folder", (dir / "b").string()},
                {"paths", {in.string()}}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["action"], "Custom");
    // The log holds the steps' labels in the order they ran, not their names: set_title appears as
    // "Set document title".
    EXPECT_EQ(r["files"][0]["log"], json::parse(R"(["Set document title","Sanitize document"])"));
    // No steps: every file is only saved again.
    r = run(c, {{"steps", json::array()}, {"folder", (dir / "c").string()}, {"paths", {in.string()}}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["action"], "Custom");
    // An empty array counts as steps given, unlike the null and the object among the call errors,
    // so the run goes ahead with nothing to do.
    EXPECT_EQ(r["files"][0]["log"], json::array());
    EXPECT_TRUE(fs::exists(dir / "c" / "in.pdf"));
    // No paths: the folder, with missing parents, is still made.
    r = run(c, {{"action", "Sanitize Documents"}, {"folder", (dir / "d" / "e").string()}, {"paths", json::array()}});
    EXPECT_EQ(r, json::parse(R"({"action":"Sanitize Documents","files":[]})"));
    EXPECT_TRUE(fs::is_directory(dir / "d" / "e"));
    // The automation object's own documents stay as they were: none.
    EXPECT_EQ(c.call("doc_list", json::object()), json::parse(R"({"documents":[]})"));
}

TEST(ActionRun, PerFileErrorsAndFreeNames) {
    dovel_testing::ScratchDir dir;
    // Two folders each hold a same.pdf with different words, so the text of an output tells which
    // input it came from.
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    fs::create_directories(dir / "folder.pdf");
    dovel_testing::write_file(dir / "one" / "same.pdf", page_file("first"));
    dovel_testing::write_file(dir / "two" / "same.pdf", page_file("second"));
    dovel_testing::write_file(dir / "text.pdf", "just some text, not a PDF\n");
    dovel_testing::write_file(dir / "locked.pdf", protected_file(true));
    dovel_testing::write_file(dir / "fixed.pdf", protected_file(false));
    // A blocking open of a FIFO for reading waits for a writer, and there is none here. The run
    // therefore has to report this input without waiting on it, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    // An output of the same name already in the folder stays as it is.
    fs::create_directories(dir / "out");
    dovel_testing::write_file(dir / "out" / "fixed.pdf", "theirs");
    // The order matters: the answer and the table of wanted results follow it, and it decides
    // which output gets which number. The first input comes again at the end to show that a
    // repeated path is run again, not skipped.
    const std::vector<std::string> inputs = {
        (dir / "one" / "same.pdf").string(), (dir / "missing.pdf").string(), (dir / "two" / "same.pdf").string(),
        (dir / "text.pdf").string(),        (dir / "folder.pdf").string(),  (dir / "pipe.pdf").string(),
        (dir / "locked.pdf").string(),      (dir / "fixed.pdf").string(),   (dir / "one" / "same.pdf").string()};
    // The regular files' bytes (the folder and the FIFO can't be read so).
    const auto bytes_of = [](const fs::path& p) {
        // A missing path is not a regular file either, so it gives the same marker and the
        // comparison after the run still works for it.
        return fs::is_regular_file(p) ? dovel_testing::read_text(p) : std::string("(not a file)");
    };
    std::vector<std::string> before;
    for (const auto& p : inputs) before.push_back(bytes_of(p));
    Client c;
    const json r = run(c, {{"action", "Add Page Numbers"}, {"folder", (dir / "out").string()}, {"paths", inputs}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    const json& files = r["files"];
    // A failed file keeps its place in the answer, so entry i belongs to input i. The loop below
    // indexes by that, hence the ASSERT.
    ASSERT_EQ(files.size(), inputs.size());
    struct Want {
        const char* output;  // the name written, or none
        const char* error;   // the start of the file's error
    };
    // Row i belongs to inputs[i]. The three inputs named same.pdf take the free names in turn:
    // "same.pdf", then "same (2).pdf", then "same (3).pdf". An empty error text accepts any
    // message that is not itself empty.
    const Want want[] = {
        {"same.pdf", nullptr},
        {nullptr, ""},
        {"same (2).pdf", nullptr},
        {nullptr, "the file is not a readable PDF"},
        {nullptr, ""},
        {nullptr, ""},
        {nullptr, "the document is protected by a password"},
        {nullptr, "Add footer: the document's security settings don't allow "},
        {"same (3).pdf", nullptr},
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const json& f = files[i];
        EXPECT_EQ(f["path"], inputs[i]);
        if (want[i].output) {
            EXPECT_EQ(f["output"], (dir / "out" / want[i].output).string()) << f.dump();
            EXPECT_EQ(f["log"], json::array({"Add footer"})) << f.dump();
            EXPECT_FALSE(f.contains("error"));
        } else {
            ASSERT_TRUE(f.contains("error")) << f.dump();
            // An entry has either an error or an output with its log, never a mix, so a failed
            // file does not list the steps that ran before the failure.
            EXPECT_FALSE(f.contains("output") || f.contains("log")) << f.dump();
            EXPECT_TRUE(f["error"].get<std::string>().starts_with(want[i].error)) << f.dump();
            // Every string starts with the empty text, so for the rows that want "" this line is
            // the real check.
            EXPECT_FALSE(f["error"].get<std::string>().empty());
        }
    }
    // Inputs untouched, the existing output kept, each output a new file.
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(bytes_of(inputs[i]), before[i]) << inputs[i];
    EXPECT_EQ(dovel_testing::read_text(dir / "out" / "fixed.pdf"), "theirs");
    // Counting the entries also catches a leftover temporary file or an output for a failed input,
    // which the checks by name would miss.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++entries;
    EXPECT_EQ(entries, 4u);  // same, same (2), same (3), fixed
    // The text is checked only where the tool is installed. "second" shows that the numbered
    // output came from the second folder, and "Page 1 of 1" is the footer "Page <<1>> of <<n>>"
    // filled in for a one-page file.
    if (dovel_testing::have_tool("pdftotext")) {
        const auto second = dovel_testing::run_tool({"pdftotext", (dir / "out" / "same (2).pdf").string(), "-"});
        EXPECT_NE(second.out.find("second"), std::string::npos) << second.out;
        EXPECT_NE(second.out.find("Page 1 of 1"), std::string::npos) << second.out;
    }
}

// The file in the middle refuses changes while its neighbours take them, so the test shows that
// one file's failure neither stops the run nor touches the results around it.
TEST(ActionRun, AFailingStepOnTheSecondOfThreeFiles) {
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(dir / "a.pdf", page_file());
    dovel_testing::write_file(dir / "b.pdf", protected_file(false));
    dovel_testing::write_file(dir / "c.pdf", page_file());
    Client c;
    const json r = run(c, {{"steps", {{{"step", "set_title"}, {"arg", "T"}}, {{"step", "add_header"}, {"arg", "H"}}}},
                           {"folder", (dir / "out").string()},
                           {"paths", {(dir / "a.pdf").string(), (dir / "b.pdf").string(), (dir / "c.pdf").string()}}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["files"][0]["log"], json::parse(R"(["Set document title","Add header"])"));
    // The message starts with the label of the step that failed. It is the first step, so the
    // header step was not the one to report, and no output is written for this file.
    EXPECT_TRUE(r["files"][1]["error"].get<std::string>().starts_with(
        "Set document title: the document's security settings don't allow "))
        << r.dump();
    EXPECT_EQ(r["files"][2]["log"], json::parse(R"(["Set document title","Add header"])"));
    EXPECT_TRUE(fs::exists(dir / "out" / "a.pdf"));
    EXPECT_FALSE(fs::exists(dir / "out" / "b.pdf"));
    EXPECT_TRUE(fs::exists(dir / "out" / "c.pdf"));
}

TEST(ActionRun, EveryNameTakenEndsTheCall) {
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(dir / "a.pdf", page_file());
    dovel_testing::write_file(dir / "r.pdf", page_file());
    fs::create_directories(dir / "out");
    dovel_testing::write_file(dir / "out" / "r.pdf", "taken");
    // With r.pdf itself this takes 10000 names: the plain one and the 9999 numbered from 2 to
    // 10000.
    for (int n = 2; n <= 10000; ++n) dovel_testing::write_file(dir / "out" / fmt::format("r ({}).pdf", n), "");
    Client c;
    // The order a, r, a puts one success before the failure and one input after it. Had the run
    // gone on, the last input would have left an "a (2).pdf".
    const json r = run(c, {{"action", "Add Page Numbers"},
                           {"folder", (dir / "out").string()},
                           {"paths", {(dir / "a.pdf").string(), (dir / "r.pdf").string(), (dir / "a.pdf").string()}}});
    // Running out of names is an error of the whole call, not of one file, so even the result for
    // the first input is not in the answer.
    EXPECT_EQ(r, "ERROR: all 10000 output names are occupied");
    // The file written before stays; nothing half-written is left.
    EXPECT_TRUE(fs::exists(dir / "out" / "a.pdf"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++entries;
    // The 10000 names taken beforehand and the one a.pdf written by this run.
    EXPECT_EQ(entries, 10001u);
    EXPECT_EQ(dovel_testing::read_text(dir / "out" / "r.pdf"), "taken");
}

TEST(ActionRun, JavaScriptStaysOffInEachFilesSession) {
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(dir / "a.pdf", page_file());
    Client c;
    const json args = {{"steps", {{{"step", "run_javascript"}, {"arg", "6 * 7"}}}},
                       {"folder", (dir / "out").string()},
                       {"paths", {(dir / "a.pdf").string()}}};
    // JavaScript is on at first, and the log entry carries the script's result after the label: 6
    // * 7 gives 42.
    json r = run(c, args);
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["files"][0]["log"], json::parse(R"(["Run a JavaScript: 42"])"));
    // The switch is set on the client, while each file runs in a session of its own. The same call
    // must now fail, which shows that the setting is carried into those sessions.
    ASSERT_TRUE(c.call("js_enabled", {{"enabled", false}}).is_object());
    r = run(c, args);
    EXPECT_EQ(r["files"][0]["error"], "Run a JavaScript: JavaScript is turned off (Preferences \u25b8 JavaScript)");
}

TEST(ActionRun, ConfinedRunsStayInsideTheirRoots) {
    dovel_testing::ScratchDir dir;
    // The temporary folder may itself be reached through a link. Resolving it first lets the
    // output path expected at the end be compared as plain text.
    const fs::path root = fs::canonical(dir.path()) / "root";
    fs::create_directories(root / "in");
    fs::create_directories(dir / "outside");
    dovel_testing::write_file(root / "in" / "a.pdf", page_file());
    dovel_testing::write_file(dir / "outside" / "b.pdf", page_file());
    // A link inside the write root that leads out of it.
    fs::create_directory_symlink(dir / "outside", root / "escape");
    Client c;
    // The same folder serves as both roots, so "outside" and "out" beside it are off limits for
    // reading and for writing.
    c.server.automation().with_automation_roots(
        *file_access::AutomationRoots::make(root.string(), root.string()));
    // A folder outside the write root is refused before anything is made.
    json r = run(c, {{"action", "Add Page Numbers"}, {"folder", (dir / "out").string()}, {"paths", json::array()}});
    ASSERT_TRUE(r.is_string()) << r.dump();
    EXPECT_TRUE(r.get<std::string>().starts_with("ERROR: automation path rejected")) << r;
    EXPECT_FALSE(fs::exists(dir / "out"));
    // By its text this path lies inside the write root; only following the link shows that it
    // leads out. The next check makes sure that no folder was made on the other side.
    r = run(c, {{"action", "Add Page Numbers"}, {"folder", (root / "escape" / "out").string()}, {"paths", json::array()}});
    EXPECT_TRUE(r.is_string()) << r.dump();
    EXPECT_FALSE(fs::exists(dir / "outside" / "out"));
    // An input outside the read root is that file's error; the others run.
    r = run(c, {{"action", "Add Page Numbers"},
                {"folder", (root / "out").string()},
                {"paths", {(dir / "outside" / "b.pdf").string(), (root / "in" / "a.pdf").string()}}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    // A file's error has no "ERROR: " prefix; that marks a refused call, as with the two folders
    // above.
    EXPECT_TRUE(r["files"][0]["error"].get<std::string>().starts_with("automation path rejected")) << r;
    EXPECT_EQ(r["files"][1]["output"], (root / "out" / "a.pdf").string());
    EXPECT_TRUE(fs::exists(root / "out" / "a.pdf"));
}

TEST(ActionRun, LongInputsStayBounded) {
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(dir / "a.pdf", page_file());
    Client c;
    // 10,000 steps are read in full; with no paths nothing runs.
    json many = json::array();
    for (int i = 0; i < 10000; ++i) many.push_back({{"step", "set_title"}, {"arg", "t"}});
    json r = run(c, {{"steps", many}, {"folder", (dir / "o1").string()}, {"paths", json::array()}});
    EXPECT_EQ(r, json::parse(R"({"action":"Custom","files":[]})"));
    // Step 10,001 is the only unknown one, so the error shows that the list is checked to its last
    // entry, even with no file to run it on.
    many.push_back({{"step", "Set_title"}});
    r = run(c, {{"steps", many}, {"folder", (dir / "o1").string()}, {"paths", json::array()}});
    EXPECT_EQ(r, R"(ERROR: unknown step "Set_title")");
    // A 16 MiB title reaches the saved file's information.
    Automation& a = c.server.automation();
    // 16u << 20 is 16,777,216 bytes, all the same letter.
    const std::string title(16u << 20, 't');
    // Calls the automation object directly instead of going through the client's helper, so a
    // failure is read from the returned error and the JSON from the first content item.
    auto ran = a.call("action_run", {{"steps", {{{"step", "set_title"}, {"arg", title}}}},
                                     {"folder", (dir / "o2").string()},
                                     {"paths", {(dir / "a.pdf").string()}}});
    ASSERT_TRUE(ran) << ran.error().message();
    const json& out = std::get<json>(ran->front());
    EXPECT_EQ(out["files"][0]["log"], json::parse(R"(["Set document title"])")) << out.dump().substr(0, 400);
    // The output is opened again in a new session, so the title compared is the one stored in the
    // file, at its full length.
    dovel_engine::session::Session s;
    const std::string saved = dovel_testing::read_text(dir / "o2" / "a.pdf");
    auto id = s.open("a.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(saved.begin(), saved.end()),
                     std::nullopt);
    ASSERT_TRUE(id);
    EXPECT_EQ(s.get(*id)->info().title, title);
}

}  // namespace action_tools_test
}  // namespace dovel_automation
