// The batch tool: the order of its checks, the report, stopping after an
// error, dry runs, numbered names, faults while a file runs and a source
// swapped for a link after discovery.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/batch.h"
#include "platform/file_identity.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace batch_tool_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Each call gets a fresh Automation, so nothing but the files on disk carries over between runs.
// The report is the first item of the tool's output; std::get throws if that item is not JSON,
// which fails the test.
std::expected<json, ToolError> run(json args) {
    Automation a;
    auto out = a.call("doc_batch", args);
    if (!out) return std::unexpected(out.error());
    return std::get<json>(out->front());
}

// Lets a call that wrongly succeeds show up as "ok" in a comparison of messages, where reading
// error() from it would be undefined.
std::string message_of(const std::expected<json, ToolError>& r) { return r ? "ok" : r.error().message(); }

// Every file below the folder, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
    // Folders and links are listed too, not just regular files. The list is sorted because
    // directory order is unspecified. A missing folder gives an empty list, so a test that must
    // tell missing from empty has to ask fs::exists.
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Clears the per-file hook when a test ends.
struct Hook {
    // The hook is shared by the whole process. The destructor clears it even when an ASSERT
    // returns early; otherwise a later test would call a lambda whose references point to locals
    // that are gone.
    explicit Hook(std::function<void(const fs::path&)> f) { batch::set_before_file(std::move(f)); }
    ~Hook() { batch::set_before_file(nullptr); }
};

// The members are built in the order declared, and each path needs the one before it, so they must
// not be reordered. Only "in" is created; "out" is left to the tool, which lets tests check that a
// refused or failed run never made it.
struct Folder {
    dovel_testing::ScratchDir scratch;
    fs::path dir = fs::canonical(scratch.path());
    fs::path in = dir / "in";
    fs::path out = dir / "out";
    Folder() { fs::create_directories(in); }
    void pdf(const std::string& name) { dovel_testing::write_file(in / name, dovel_testing::PdfBuilder::minimal().build()); }
    void text(const std::string& name, std::string_view body = "hello batch") { dovel_testing::write_file(in / name, body); }
    json args(std::vector<std::string> steps) const {
        return json{{"paths", json::array({in.string()})}, {"out_dir", out.string()}, {"steps", steps}};
    }
};

TEST(BatchTool, ArgumentChecksInOrder) {
    Folder f;
    f.pdf("a.pdf");
    struct Case {
        std::function<void(json&)> change;
        const char* message;
    };
    // The order is shown by rows with two faults: bad steps are reported before a bad recursive,
    // and stop_on_error before dry_run. The 1001 paths don't exist, yet the count is what is
    // reported, so it is checked before the disk is looked at. Some rows also create a link, so
    // each change must run only once per folder.
    const Case cases[] = {
        {[](json& a) { a["steps"] = json::array({"ocr", "convert"}); a["recursive"] = "yes"; },
         "steps must be unique convert/ocr/optimize steps, with convert first when present"},
        {[](json& a) { a["recursive"] = "yes"; }, "recursive must be true or false"},
        {[](json& a) { a["stop_on_error"] = 1; a["dry_run"] = 1; }, "stop_on_error must be true or false"},
        {[](json& a) { a["dry_run"] = "no"; }, "dry_run must be true or false"},
        {[](json& a) { a["paths"] = json::array(); }, "paths must be 1 to 1000 files or folders"},
        {[&](json& a) { a["paths"] = json::array(); for (int i = 0; i < 1001; ++i) a["paths"].push_back("/missing"); },
         "paths must be 1 to 1000 files or folders"},
        {[&](json& a) { a["out_dir"] = f.in.string(); }, "out_dir must not contain an input folder or equal it"},
        {[&](json& a) { a["out_dir"] = f.dir.string(); }, "out_dir must not contain an input folder or equal it"},
        {[&](json& a) { fs::create_symlink(f.in / "a.pdf", f.dir / "root-link.pdf");
                        a["paths"] = json::array({(f.dir / "root-link.pdf").string()}); },
         "input roots must be regular files or folders, not links"},
        {[&](json& a) { fs::create_symlink(f.dir / "gone", f.dir / "dangling");
                        a["out_dir"] = (f.dir / "dangling" / "x").string(); },
         "broken link in batch path"},
    };
    for (const Case& c : cases) {
        json a = f.args({"optimize"});
        c.change(a);
        EXPECT_EQ(message_of(run(a)), c.message);
    }
    EXPECT_FALSE(fs::exists(f.out));
    // null is false; a file root inside out_dir is accepted.
    json a = f.args({"optimize"});
    a["recursive"] = nullptr;
    // The same out_dir was refused above with the folder "in" as root. With a file as root it is
    // allowed, and the output lands directly in it as "a.pdf", since a file root has no subfolder
    // to repeat.
    a["out_dir"] = f.dir.string();
    a["paths"] = json::array({(f.in / "a.pdf").string()});
    auto r = run(a);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ((*r)["completed"], 1);
    EXPECT_TRUE(fs::exists(f.dir / "a.pdf"));
}

TEST(BatchTool, ReportOfARun) {
    Folder f;
    f.pdf("B.pdf");
    f.text("notes.txt");
    f.text("broken.pdf", "not a pdf");
    fs::create_directories(f.in / "sub");
    f.pdf("sub/c.pdf");
    fs::create_symlink(f.in / "B.pdf", f.in / "link.pdf");
    json a = f.args({"optimize"});
    a["recursive"] = true;
    auto r = run(a);
    ASSERT_TRUE(r) << message_of(r);
    const json& files = (*r)["files"];
    // Entries skipped during discovery come first, here the link. The files follow in sorted
    // order: B.pdf, broken.pdf, notes.txt, sub/c.pdf.
    ASSERT_EQ(files.size(), 5u) << r->dump(1);
    EXPECT_EQ(files[0], (json{{"path", (f.in / "link.pdf").string()}, {"reason", "link or special file"}, {"status", "skipped"}}));
    EXPECT_EQ(files[1]["path"], (f.in / "B.pdf").string());
    EXPECT_EQ(files[1]["status"], "ok");
    EXPECT_EQ(files[1]["output"], (f.out / "B.pdf").string());
    EXPECT_EQ(files[1]["bytes"], fs::file_size(f.out / "B.pdf"));
    EXPECT_EQ(files[1]["steps"][0]["step"], "optimize");
    EXPECT_EQ(files[2]["status"], "error");
    EXPECT_EQ(files[2]["path"], (f.in / "broken.pdf").string());
    EXPECT_TRUE(files[2]["error"].is_string());
    // A .txt file is refused because this recipe has no convert step. That counts as skipped and
    // not as failed, which makes 2 completed, 1 failed and 2 skipped.
    EXPECT_EQ(files[3], (json{{"path", (f.in / "notes.txt").string()}, {"reason", "unsupported input extension"}, {"status", "skipped"}}));
    EXPECT_EQ(files[4]["output"], (f.out / "sub" / "c.pdf").string());
    EXPECT_EQ((*r)["completed"], 2);
    EXPECT_EQ((*r)["failed"], 1);
    EXPECT_EQ((*r)["skipped"], 2);
    EXPECT_EQ((*r)["stopped"], false);
    EXPECT_EQ((*r)["dry_run"], false);
    std::vector<std::string> keys;
    for (const auto& [k, v] : r->items()) keys.push_back(k);
    // Pins the exact set of keys. A JSON object here iterates its keys in sorted order, so the
    // list does not depend on the order in which the tool adds them.
    EXPECT_EQ(keys, (std::vector<std::string>{"completed", "dry_run", "failed", "files", "skipped", "stopped"}));
    EXPECT_EQ(tree(f.out), (std::vector<std::string>{"B.pdf", "sub", "sub/c.pdf"}));
}

TEST(BatchTool, StopOnError) {
    Folder f;
    f.text("a.pdf", "not a pdf");
    f.pdf("b.pdf");
    f.text("c.doc");
    f.pdf("d.pdf");
    json a = f.args({"optimize"});
    a["stop_on_error"] = true;
    auto r = run(a);
    ASSERT_TRUE(r) << message_of(r);
    const json& files = (*r)["files"];
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0]["status"], "error");
    // c.doc would be skipped for its extension in any case, but after the stop it gets the same
    // reason as the others: the remaining files aren't examined one by one.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(files[i]["reason"], "stopped after error") << i;
    EXPECT_EQ((*r)["failed"], 1);
    EXPECT_EQ((*r)["skipped"], 3);
    EXPECT_EQ((*r)["completed"], 0);
    EXPECT_EQ((*r)["stopped"], true);
    // The output folder is made only when there is something to publish, so a run whose first file
    // fails leaves no empty folder.
    EXPECT_FALSE(fs::exists(f.out));
    // Without it every file runs; all failing still gives the report.
    f.text("b.pdf", "no");
    f.text("d.pdf", "no");
    a["stop_on_error"] = false;
    auto all = run(a);
    ASSERT_TRUE(all);
    // a.pdf, b.pdf and d.pdf fail. c.doc is skipped for its extension and does not count as a
    // failure.
    EXPECT_EQ((*all)["failed"], 3);
    EXPECT_EQ((*all)["completed"], 0);
    EXPECT_EQ((*all)["stopped"], false);
}

TEST(BatchTool, DryRunPlansTheNamesTheRunWrites) {
    Folder f;
    f.text("a.txt");
    f.text("a.text", "second");
    f.text("r.b.txt");
    f.pdf("p.pdf");
    fs::create_directories(f.out / "deep");
    json a = f.args({"convert", "optimize"});
    a["dry_run"] = true;
    a["out_dir"] = (f.out / "deep" / "new").string();
    // Covers the whole scratch folder, so the comparison below also catches a dry run that creates
    // just the missing folder "new".
    const auto before = tree(f.dir);
    auto planned = run(a);
    ASSERT_TRUE(planned) << message_of(planned);
    EXPECT_EQ(tree(f.dir), before);
    EXPECT_EQ((*planned)["dry_run"], true);
    EXPECT_EQ((*planned)["completed"], 0);
    const fs::path target = f.out / "deep" / "new";
    std::vector<std::string> outputs;
    for (const auto& e : (*planned)["files"]) {
        EXPECT_EQ(e["status"], "planned");
        EXPECT_EQ(e["steps"], json::array({"convert", "optimize"}));
        outputs.push_back(e["output"]);
    }
    // a.text and a.txt both want "a.pdf". Nothing is on disk during a dry run, so the plan has to
    // remember the names it has already given out to arrive at "a (2).pdf".
    EXPECT_EQ(outputs, (std::vector<std::string>{(target / "a.pdf").string(), (target / "a (2).pdf").string(),
                                                 (target / "p.pdf").string(), (target / "r.b.pdf").string()}));
    a["dry_run"] = false;
    auto written = run(a);
    ASSERT_TRUE(written) << message_of(written);
    ASSERT_EQ((*written)["completed"], 4) << written->dump(1);
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ((*written)["files"][i]["output"], outputs[i]);
    // a.text sorts before a.txt, so it is processed first and gets the plain name.
    EXPECT_EQ((*written)["files"][0]["path"], (f.in / "a.text").string());
    const auto steps = (*written)["files"][0]["steps"];
    EXPECT_EQ(steps[0]["step"], "convert");
    // The six bytes of "second", the body of a.text, which confirms that this file was the one
    // processed first.
    EXPECT_EQ(steps[0]["bytes_before"], 6);
    // A second run never replaces: every output gets the next number.
    auto again = run(a);
    ASSERT_TRUE(again);
    // The first run left a.pdf and a (2).pdf, so 3 is the next free number here, while p.pdf had
    // been written once and moves on to 2.
    EXPECT_EQ((*again)["files"][0]["output"], (target / "a (3).pdf").string());
    EXPECT_EQ((*again)["files"][2]["output"], (target / "p (2).pdf").string());
}

TEST(BatchTool, FaultsAndSwappedSources) {
    Folder f;
    f.pdf("a.pdf");
    f.pdf("b.pdf");
    f.pdf("c.pdf");
    dovel_testing::write_file(f.dir / "elsewhere.pdf", dovel_testing::PdfBuilder::minimal("0 0 m 5 5 l S").build());
    // Runs just before each file is processed, after discovery has listed them all. The first file
    // throws, and the second is replaced by a link to a valid PDF, so reading through the link
    // would succeed and go unnoticed.
    Hook hook([&](const fs::path& p) {
        if (p.filename() == "a.pdf") throw std::runtime_error("boom");
        if (p.filename() == "b.pdf") {
            fs::remove(p);
            fs::create_symlink(f.dir / "elsewhere.pdf", p);
        }
    });
    auto r = run(f.args({"optimize"}));
    ASSERT_TRUE(r) << message_of(r);
    const json& files = (*r)["files"];
    ASSERT_EQ(files.size(), 3u);
    // The exception is caught for this file alone and becomes its error entry; the other files
    // still run, and c.pdf is the only output.
    EXPECT_EQ(files[0]["error"], "batch conversion panicked; no output was published");
    EXPECT_EQ(files[1]["error"], "input path changed after discovery");
    EXPECT_EQ(files[2]["status"], "ok");
    EXPECT_EQ(tree(f.out), (std::vector<std::string>{"c.pdf"}));
}

TEST(BatchTool, ALinkSwappedInAfterTheChecksIsNotFollowed) {
    Folder f;
    f.pdf("a.pdf");
    f.pdf("b.pdf");
    dovel_testing::write_file(f.dir / "elsewhere.pdf", dovel_testing::PdfBuilder::minimal().build());
    auto recipe = batch::Recipe::build(json{{"steps", {"optimize"}}}, true);
    ASSERT_TRUE(recipe);
    // Taken while the original file is still there. process() compares what it opens with this
    // identity, so matching names are not enough.
    auto seen = dovel_platform::identity_of(f.in / "a.pdf");
    ASSERT_TRUE(seen);
    // The same name, now a link: refused, not read through.
    fs::remove(f.in / "a.pdf");
    fs::create_symlink(f.dir / "elsewhere.pdf", f.in / "a.pdf");
    auto linked = recipe->process(f.in / "a.pdf", &*seen);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), "input path changed after discovery");
    // Another file moved into its place.
    fs::remove(f.in / "a.pdf");
    // b.pdf was created while a.pdf still existed, so the two can't share an identity. A newly
    // written file might be given the number the removed one had, and the test would then prove
    // nothing.
    fs::rename(f.in / "b.pdf", f.in / "a.pdf");
    auto moved = recipe->process(f.in / "a.pdf", &*seen);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "input path changed after discovery");
    auto now = dovel_platform::identity_of(f.in / "a.pdf");
    ASSERT_TRUE(now);
    // With the identity of the file now in place the same call succeeds, so the refusals above
    // were due to the identity and not to the content.
    EXPECT_TRUE(recipe->process(f.in / "a.pdf", &*now));
}

TEST(BatchTool, OutputsOfEarlierRunsAreNotProcessedAgain) {
    Folder f;
    f.pdf("a.pdf");
    json a = f.args({"optimize"});
    // An output folder inside an input folder is allowed; only the reverse, or the same folder, is
    // refused. Discovery must then pass over it, or each run would take in the results of the one
    // before.
    a["out_dir"] = (f.in / "done").string();
    a["recursive"] = true;
    ASSERT_EQ((*run(a))["completed"], 1);
    auto second = run(a);
    ASSERT_TRUE(second);
    // Only in/a.pdf is reported. The earlier output in "done" doesn't appear even as a skipped
    // entry, and the new output takes number 2 beside it.
    ASSERT_EQ((*second)["files"].size(), 1u);
    EXPECT_EQ((*second)["files"][0]["output"], (f.in / "done" / "a (2).pdf").string());
}

TEST(BatchTool, AReadOnlyOutputFolderFailsEachFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions don't bind the superuser";
    Folder f;
    f.pdf("a.pdf");
    fs::create_directories(f.out);
    // Without the write permission the folder can still be listed and entered, but no file can be
    // created in it, so the failure comes at publishing.
    fs::permissions(f.out, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = run(f.args({"optimize"}));
    // Restored before the checks, because ASSERT_TRUE returns at once on failure and the folder
    // would then stay read-only while the scratch folder is being cleaned up.
    fs::permissions(f.out, fs::perms::owner_all);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["failed"], 1);
    EXPECT_TRUE(tree(f.out).empty());
}

// A path that is not there is named; an output folder below a regular
// file is not a directory, under a root as without one.
TEST(BatchTool, MissingInputsAndOutputsBelowAFileSayWhy) {
    Folder f;
    f.pdf("a.pdf");
    const std::string missing = (f.dir / "missing.pdf").string();
    EXPECT_EQ(message_of(run(json{{"paths", json::array({missing})}, {"out_dir", f.out.string()}, {"steps", {"optimize"}}})),
              missing + ": No such file or directory");
    dovel_testing::write_file(f.dir / "afile", "x");
    Automation rooted;
    // With a root set, the relative paths in the call below are taken from it.
    rooted.set_root(f.dir);
    auto out = rooted.call("doc_batch", json{{"paths", json::array({"in/a.pdf"})}, {"out_dir", "afile/sub"}, {"steps", {"optimize"}}});
    // The failure may come back as an error of the whole call or inside the report, so the text of
    // either is searched.
    const std::string said = out ? std::get<json>(out->front()).dump() : out.error().message();
    EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
    // A failure below a regular file must not be reported as an attempt to leave the root, which
    // would send the user looking for the wrong cause.
    EXPECT_EQ(said.find("outside the allowed directory"), std::string::npos) << said;
}

}  // namespace batch_tool_test
}  // namespace dovel_automation
