// Bates numbering across files: argument checks, the output collision
// check, the number plan, stamping, the read-back check and publishing.
#include "automation/bates.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using dovel_testing::TempDir;

std::string bates_pdf(int pages) {
    std::vector<std::string> contents;
    for (int i = 0; i < pages; ++i) {
        contents.push_back("BT /F 12 Tf 72 700 Td (Exhibit page " + std::to_string(i + 1) + ") Tj ET");
    }
    return dovel_testing::PdfBuilder::helvetica_pages(contents).build();
}

void put(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(dovel_testing::write_file(p, text.data(), text.size()));
}

std::expected<json, ToolError> run(Automation& a, json args) { return a.doc_bates_multi(args); }

std::string message(const std::expected<json, ToolError>& r) { return r ? "ok" : r.error().message(); }

// Every name left in a folder, links and hidden files included.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Makes a folder refuse new names, as root too (where permissions don't
// hold, the immutable flag does). False when neither works here.
bool make_unwritable(const fs::path& dir) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const auto refuses = [&] {
        const fs::path probe = dir / ".probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) return true;
        ::close(fd);
        fs::remove(probe);
        return false;
    };
    if (refuses()) return true;
    const std::string cmd = "chattr +i '" + dir.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0 && refuses();
}

void make_writable(const fs::path& dir) {
    const std::string cmd = "chattr -i '" + dir.string() + "' 2>/dev/null";
    (void)std::system(cmd.c_str());
    fs::permissions(dir, fs::perms::owner_all);
}

// Installs a stage hook for one test and removes it on every path.
struct StageHookScope {
    explicit StageHookScope(bates::StageHook hook) { bates::set_stage_hook(std::move(hook)); }
    ~StageHookScope() { bates::set_stage_hook({}); }
};

struct BatesDir {
    TempDir dir;
    fs::path a3 = dir / "a3.pdf";
    fs::path b5 = dir / "b5.pdf";
    BatesDir() {
        put(a3, bates_pdf(3));
        put(b5, bates_pdf(5));
    }
    json file(const fs::path& in, const std::string& out) const {
        return {{"input", in.string()}, {"output", (dir / out).string()}};
    }
};

TEST(BatesArguments, RefusedInTheirOrderWithTheirWords) {
    BatesDir d;
    const json one_file = json::array({d.file(d.a3, "o.pdf")});
    json thousand_and_one = json::array();
    for (int i = 0; i < 1001; ++i) thousand_and_one.push_back(d.file(d.a3, "o" + std::to_string(i) + ".pdf"));
    const std::string long_prefix(129, 'x');
    std::string wide_prefix;
    for (int i = 0; i < 128; ++i) wide_prefix += "\xC3\xA9";  // 128 characters, 256 bytes
    struct Case {
        json args;
        std::string want;
        bool argument;
    };
    const std::vector<Case> cases = {
        {json::object(), "files must be an array", true},
        {{{"files", "x"}}, "files must be an array", true},
        {{{"files", json::array()}}, "files must contain 1 to 1000 entries", true},
        {{{"files", thousand_and_one}}, "files must contain 1 to 1000 entries", true},
        {{{"files", one_file}, {"start_number", 0}}, "start_number must be an integer of at least 1", true},
        {{{"files", one_file}, {"start_number", -3}}, "start_number must be an integer of at least 1", true},
        {{{"files", one_file}, {"start_number", 1.0}}, "start_number must be an integer of at least 1", true},
        {{{"files", one_file}, {"start_number", "1"}}, "start_number must be an integer of at least 1", true},
        {{{"files", one_file}, {"digits", 6.5}}, "digits must be an integer", true},
        {{{"files", one_file}, {"digits", "6"}}, "digits must be an integer", true},
        {{{"files", one_file}, {"digits", 18446744073709551615ULL}}, "digits must be an integer", true},
        {{{"files", one_file}, {"digits", 0}}, "digits must be from 1 to 12", true},
        {{{"files", one_file}, {"digits", 13}}, "digits must be from 1 to 12", true},
        {{{"files", one_file}, {"digits", -1}}, "digits must be from 1 to 12", true},
        {{{"files", one_file}, {"prefix", 5}}, "prefix must be a string", true},
        {{{"files", one_file}, {"suffix", 5}}, "suffix must be a string", true},
        {{{"files", one_file}, {"prefix", long_prefix}},
         "prefix and suffix must be at most 128 characters and cannot contain # or >>", true},
        {{{"files", one_file}, {"prefix", "A#"}},
         "prefix and suffix must be at most 128 characters and cannot contain # or >>", true},
        {{{"files", one_file}, {"suffix", "end>>"}},
         "prefix and suffix must be at most 128 characters and cannot contain # or >>", true},
        {{{"files", one_file}, {"dry_run", 1}}, "dry_run must be true or false", true},
        {{{"files", json::array({5})}}, "each file needs a non-empty input path", true},
        {{{"files", json::array({{{"input", ""}, {"output", "x.pdf"}}})}}, "each file needs a non-empty input path", true},
        {{{"files", json::array({{{"input", d.a3.string()}}})}}, "each file needs a non-empty output path", true},
        {{{"files", json::array({{{"input", d.a3.string()}, {"output", 7}}})}},
         "each file needs a non-empty output path", true},
        {{{"files", json::array({{{"input", d.a3.string()}, {"output", d.b5.string()}}})}},
         "output already exists; refusing to replace it: " + d.b5.string(), false},
        {{{"files", json::array({d.file(d.a3, "missing/o.pdf")})}},
         "output directory does not exist: " + (d.dir / "missing").string(), false},
    };
    for (const auto& c : cases) {
        Automation a;
        auto r = run(a, c.args);
        ASSERT_FALSE(r) << c.args.dump().substr(0, 200);
        EXPECT_EQ(r.error().message(), c.want) << c.args.dump().substr(0, 200);
        EXPECT_EQ(r.error().kind() == ToolError::Kind::Argument, c.argument) << c.want;
    }
    // Accepted edges: null values, 1 and 12 digits, 128 wide characters, a lone ">".
    for (const json& extra : {json{{"start_number", nullptr}, {"digits", nullptr}, {"prefix", nullptr}},
                              json{{"digits", 1}, {"prefix", wide_prefix}}, json{{"digits", 12}, {"suffix", ">"}},
                              json{{"start_number", 18446744073709551615ULL}, {"digits", 12}}}) {
        Automation a;
        json args = {{"files", json::array({d.file(d.dir.path() / "one.pdf", "o.pdf")})}, {"dry_run", true}};
        put(d.dir / "one.pdf", bates_pdf(1));
        args.update(extra);
        EXPECT_TRUE(run(a, args)) << extra.dump() << ": " << message(run(a, args));
    }
    EXPECT_TRUE(names_in(d.dir.path()) == (std::vector<std::string>{"a3.pdf", "b5.pdf", "one.pdf"}));
}

TEST(BatesCollisions, SameFileUnderOtherSpellings) {
    TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_symlink(dir / "out", dir / "link");
    const std::string absolute = (dir / "out" / "a.pdf").string();
    struct Case {
        std::vector<std::string> outputs;
        bool dry;
        std::string collides;  // empty: none
    };
    const std::vector<Case> cases = {
        {{"out/a.pdf", absolute}, true, absolute},
        {{"out/a.pdf", absolute}, false, absolute},
        {{"out/a.pdf", "link/a.pdf"}, true, "link/a.pdf"},
        {{"out/a.pdf", "link/a.pdf"}, false, "link/a.pdf"},
        {{"out/a.pdf", "./out/a.pdf"}, true, "./out/a.pdf"},
        {{"out/a.pdf", "./out/a.pdf"}, false, "./out/a.pdf"},
        {{"out/a.pdf", "out/../out/a.pdf"}, false, "out/../out/a.pdf"},
        // The dry run's key ignores case; this folder does not.
        {{"out/a.pdf", "out/A.PDF"}, true, "out/A.PDF"},
        {{"out/a.pdf", "out/A.PDF"}, false, ""},
        {{"out/\xC3\xA9.pdf", "out/\xC3\x89.pdf"}, true, "out/\xC3\x89.pdf"},
        {{"out/\xC3\x9F.pdf", "out/SS.pdf"}, true, ""},
        {{"out/a.pdf", "a.pdf"}, true, ""},
        {{"out/a.pdf", "a.pdf"}, false, ""},
        {{"out/a.pdf", "out/b.pdf", "link/a.pdf"}, true, "link/a.pdf"},
        {{"out/a.pdf", "out/b.pdf", "link/a.pdf"}, false, "link/a.pdf"},
        // Names that are not UTF-8 still compare byte for byte.
        {{"out/\xFF.pdf", "out/\xFE.pdf"}, true, ""},
        {{"out/\xFF.pdf", "out/\xFF.pdf"}, true, "out/\xFF.pdf"},
    };
    for (const auto& c : cases) {
        std::vector<bates::OutputName> outs;
        for (const auto& o : c.outputs) {
            fs::path p(o);
            outs.push_back({o, p.is_absolute() ? p : dir.path() / p});
        }
        auto r = bates::check_unique_outputs(outs, c.dry);
        const std::string label = c.outputs.back() + (c.dry ? " (dry)" : " (real)");
        if (c.collides.empty()) {
            EXPECT_TRUE(r) << label << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << label;
            EXPECT_EQ(r.error().message(), "two files use the same output path: " + c.collides) << label;
            EXPECT_EQ(r.error().kind(), ToolError::Kind::Failure);
        }
        // Nothing remains: no scratch folder, no probe.
        EXPECT_TRUE(names_in(dir.path() / "out").empty()) << label;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "out"})) << label;
    }
    // One output: nothing is looked at, not even a missing folder.
    EXPECT_TRUE(bates::check_unique_outputs({{"x", dir / "nowhere" / "x.pdf"}}, false));
    auto missing = bates::check_unique_outputs({{"x", dir / "nowhere" / "x.pdf"}, {"y", dir / "y.pdf"}}, false);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
}

TEST(BatesCollisions, ReadOnlyFolderProbesInPlaceAndLeavesNothing) {
    TempDir dir;
    fs::create_directory(dir / "ro");
    put(dir / "ro" / "taken.pdf", "x");
    if (!make_unwritable(dir / "ro")) {
        make_writable(dir / "ro");
        GTEST_SKIP() << "no way to make a folder read-only here";
    }
    auto r = bates::check_unique_outputs({{"ro/a.pdf", dir / "ro" / "a.pdf"}, {"ro/b.pdf", dir / "ro" / "b.pdf"}}, false);
    make_writable(dir / "ro");
    ASSERT_FALSE(r);
    const std::string got = r.error().message();
    EXPECT_EQ(got.rfind("could not validate output path ro/a.pdf: ", 0), 0u) << got;
    EXPECT_TRUE(got.find("Permission denied") != std::string::npos ||
                got.find("Operation not permitted") != std::string::npos)
        << got;
    EXPECT_EQ(names_in(dir.path() / "ro"), std::vector<std::string>{"taken.pdf"});
}

TEST(BatesPlan, IntervalsAndOverflow) {
    BatesDir d;
    put(d.dir / "one.pdf", bates_pdf(1));
    put(d.dir / "two.pdf", bates_pdf(2));
    const fs::path one = d.dir / "one.pdf", two = d.dir / "two.pdf";
    const std::uint64_t max = 18446744073709551615ULL;
    struct Case {
        std::vector<fs::path> inputs;
        std::uint64_t start;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{d.a3, d.b5}, 1, {{1, 3}, {4, 8}}, ""},
        {{d.a3, d.a3}, 1001, {{1001, 1003}, {1004, 1006}}, ""},
        {{one}, max, {{max, max}}, ""},
        {{one, one}, max - 1, {{max - 1, max - 1}, {max, max}}, ""},
        {{two}, max, {}, "Bates number range overflows for " + two.string()},
        {{one, one, one}, max - 1, {}, "Bates sequence overflows after " + one.string()},
    };
    for (const auto& c : cases) {
        Automation a;
        json files = json::array();
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            files.push_back({{"input", c.inputs[i].string()}, {"output", "rel" + std::to_string(i) + ".pdf"},
                             {"password", 12}});
        }
        // Relative outputs resolve against the process folder; keep them in the test folder.
        const auto cwd = fs::current_path();
        fs::current_path(d.dir.path());
        auto r = run(a, {{"files", files}, {"start_number", c.start}, {"dry_run", true}});
        fs::current_path(cwd);
        if (!c.error.empty()) {
            EXPECT_EQ(message(r), c.error);
            continue;
        }
        ASSERT_TRUE(r) << message(r);
        EXPECT_EQ((*r)["dry_run"], true);
        ASSERT_EQ((*r)["files"].size(), c.intervals.size());
        for (std::size_t i = 0; i < c.intervals.size(); ++i) {
            const json& f = (*r)["files"][i];
            EXPECT_EQ(f["first"].get<std::uint64_t>(), c.intervals[i].first);
            EXPECT_EQ(f["last"].get<std::uint64_t>(), c.intervals[i].second);
            EXPECT_EQ(f["output"], "rel" + std::to_string(i) + ".pdf");
            EXPECT_EQ(f["pages"], c.intervals[i].second - c.intervals[i].first + 1);
            EXPECT_EQ(f["input"], c.inputs[i].string());
        }
        EXPECT_TRUE(a.session().documents().empty());
    }
    EXPECT_EQ(names_in(d.dir.path()), (std::vector<std::string>{"a3.pdf", "b5.pdf", "one.pdf", "two.pdf"}));
}

TEST(BatesPlan, ThousandEntriesOfOneInput) {
    BatesDir d;
    json files = json::array();
    for (int i = 0; i < 1000; ++i) files.push_back(d.file(d.a3, "o" + std::to_string(i) + ".pdf"));
    Automation a;
    auto r = run(a, {{"files", files}, {"dry_run", true}});
    ASSERT_TRUE(r) << message(r);
    EXPECT_EQ((*r)["files"][999]["first"], 2998);
    EXPECT_EQ((*r)["files"][999]["last"], 3000);
}

TEST(BatesPlan, UnreadableInputFailsTheCallBeforeWriting) {
    BatesDir d;
    put(d.dir / "junk.pdf", "not a pdf at all");
    Automation a;
    auto r = run(a, {{"files", json::array({d.file(d.a3, "x.pdf"), d.file(d.dir / "junk.pdf", "y.pdf")})}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("the file is not a readable PDF", 0), 0u) << r.error().message();
    EXPECT_EQ(names_in(d.dir.path()), (std::vector<std::string>{"a3.pdf", "b5.pdf", "junk.pdf"}));
}

TEST(BatesRun, StampsEachFileAndPublishesNewOutputs) {
    BatesDir d;
    put(d.dir / "two.pdf", bates_pdf(2));
    Automation a;
    const fs::path two = d.dir / "two.pdf";
    auto r = run(a, {{"files", json::array({d.file(two, "x.pdf"), d.file(two, "y.pdf")})}, {"prefix", "ABC"}});
    ASSERT_TRUE(r) << message(r);
    EXPECT_EQ((*r)["completed"], 2);
    EXPECT_EQ((*r)["failed"], 0);
    EXPECT_EQ((*r)["dry_run"], false);
    const json& files = (*r)["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (json{{"first", 1}, {"input", two.string()}, {"last", 2}, {"output", (d.dir / "x.pdf").string()},
                              {"pages", 2}, {"status", "ok"}}));
    EXPECT_EQ(files[1]["first"], 3);
    EXPECT_EQ(files[1]["last"], 4);
    EXPECT_TRUE(a.session().documents().empty());
    EXPECT_EQ(names_in(d.dir.path()), (std::vector<std::string>{"a3.pdf", "b5.pdf", "two.pdf", "x.pdf", "y.pdf"}));
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("qpdf")) {
        GTEST_SKIP() << "pdftotext or qpdf missing: the stamped text is not read back";
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
        {"x.pdf", {"ABC000001", "ABC000002"}}, {"y.pdf", {"ABC000003", "ABC000004"}}};
    for (const auto& [name, numbers] : want) {
        const std::string out = (d.dir / name).string();
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out}).exit_code, 0) << name;
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            const std::string page = std::to_string(k + 1);
            auto text = dovel_testing::run_tool({"pdftotext", "-f", page, "-l", page, out, "-"});
            EXPECT_NE(text.out.find(numbers[k]), std::string::npos) << name << " page " << page << ": " << text.out;
            EXPECT_NE(text.out.find("Exhibit page " + page), std::string::npos) << name;
        }
    }
}

TEST(BatesRun, RelativeOutputLandsInTheCurrentFolder) {
    BatesDir d;
    Automation a;
    const auto cwd = fs::current_path();
    fs::current_path(d.dir.path());
    auto r = run(a, {{"files", json::array({{{"input", "a3.pdf"}, {"output", "numbered.pdf"}}})}});
    fs::current_path(cwd);
    ASSERT_TRUE(r) << message(r);
    EXPECT_EQ((*r)["files"][0]["status"], "ok") << (*r).dump();
    EXPECT_EQ((*r)["files"][0]["output"], (d.dir / "numbered.pdf").string());
    EXPECT_TRUE(fs::exists(d.dir / "numbered.pdf"));
}

TEST(BatesPublish, NeverReplacesAFileThatAppeared) {
    BatesDir d;
    // Publishing refuses a name that is taken now and leaves its file alone.
    put(d.dir / "taken.pdf", "mine");
    auto published = bates::publish_new(d.dir / "taken.pdf", dovel_testing::to_bytes("theirs"));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message(),
              "output appeared after preflight; refusing to replace it: " + (d.dir / "taken.pdf").string());
    EXPECT_EQ(*dovel_testing::read_file(d.dir / "taken.pdf"), dovel_testing::to_bytes("mine"));
    EXPECT_TRUE(bates::publish_new(d.dir / "fresh.pdf", dovel_testing::to_bytes("new")));
    EXPECT_EQ(*dovel_testing::read_file(d.dir / "fresh.pdf"), dovel_testing::to_bytes("new"));
    auto nowhere = bates::publish_new(d.dir / "gone" / "f.pdf", dovel_testing::to_bytes("new"));
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().message().find("No such file or directory"), std::string::npos);
    EXPECT_EQ(names_in(d.dir.path()), (std::vector<std::string>{"a3.pdf", "b5.pdf", "fresh.pdf", "taken.pdf"}));
}

TEST(BatesReadBack, BytesThatDoNotReopenAreRefused) {
    Automation a;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(dovel_testing::to_bytes(bates_pdf(2)));
    auto id = a.session().open("d.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    EXPECT_TRUE(bates::read_back(a.session(), *id, bytes));
    const std::string one = bates_pdf(1);
    for (const std::string& bad : {std::string("%PDF-1.7\ngarbage"), one}) {
        auto r = bates::read_back(a.session(), *id,
                                  std::make_shared<const std::vector<std::uint8_t>>(dovel_testing::to_bytes(bad)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("the stamped file could not be read back: ", 0), 0u) << r.error();
    }
}

TEST(BatesRun, FilesChangingBetweenPreflightAndPublishingFailOnlyTheirOwnEntry) {
    // Two files go to two folders; between the stages the disk changes
    // under the first one. Its entry says what happened, keeps its interval,
    // nothing half-written is left; the second is numbered and published.
    struct Case {
        std::string name;
        bates::Stage stage;
        std::function<bool(const fs::path& input, const fs::path& out_dir)> change;  // false: can't here
        std::string error;  // empty: the first file still succeeds
        std::vector<std::string> mentions = {};  // else the message holds one of these
    };
    const std::vector<Case> cases = {
        {"input loses pages", bates::Stage::Preflighted,
         [](const fs::path& in, const fs::path&) {
             put(in, bates_pdf(1));
             return true;
         },
         "input changed after preflight; page count differs"},
        {"input gains pages", bates::Stage::Preflighted,
         [](const fs::path& in, const fs::path&) {
             put(in, bates_pdf(7));
             return true;
         },
         "input changed after preflight; page count differs"},
        {"input changes size, same pages", bates::Stage::Preflighted,
         [](const fs::path& in, const fs::path&) {
             put(in, bates_pdf(3) + "\n% appended after the preflight\n");
             return true;
         },
         ""},
        {"input removed", bates::Stage::Preflighted,
         [](const fs::path& in, const fs::path&) { return fs::remove(in); }, "", {"in3.pdf: No such file or directory"}},
        {"output folder vanishes", bates::Stage::Prepared,
         [](const fs::path&, const fs::path& out) { return fs::remove_all(out) > 0; }, "", {"No such file or directory"}},
        {"output folder turns read-only", bates::Stage::Prepared,
         [](const fs::path&, const fs::path& out) { return make_unwritable(out); }, "",
         {"Operation not permitted", "Permission denied"}},
        {"output appears", bates::Stage::Prepared,
         [](const fs::path&, const fs::path& out) {
             put(out / "first.pdf", "somebody else's");
             return true;
         },
         ""},
    };
    // Each change meets a run whose paths are free and one confined to a
    // root folder (whose files are written beneath the held root).
    for (const bool confined : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (confined ? " (confined)" : ""));
            TempDir dir;
            const fs::path in = dir / "in3.pdf", other = dir / "in2.pdf";
            const fs::path out1 = dir / "out1", out2 = dir / "out2";
            put(in, bates_pdf(3));
            put(other, bates_pdf(2));
            fs::create_directory(out1);
            fs::create_directory(out2);
            bool changed = false;
            StageHookScope hook([&](bates::Stage stage) {
                if (stage == c.stage) changed = c.change(in, out1);
            });
            Automation a;
            if (confined) a.set_root(dir.path());
            auto r = run(a, {{"files", json::array({{{"input", in.string()},
                                                     {"output", (out1 / "first.pdf").string()}},
                                                    {{"input", other.string()},
                                                     {"output", (out2 / "second.pdf").string()}}})},
                             {"prefix", "EX"}});
            if (fs::exists(out1)) make_writable(out1);
            if (!changed) {
                std::cout << "[ SKIPPED  ] " << c.name << ": the change cannot be made here\n";
                continue;
            }
            ASSERT_TRUE(r) << message(r);
            const json& files = (*r)["files"];
            ASSERT_EQ(files.size(), 2u);
            // The intervals are the preflight's whatever happened later.
            EXPECT_EQ(files[0]["first"], 1);
            EXPECT_EQ(files[0]["last"], 3);
            EXPECT_EQ(files[1]["first"], 4);
            EXPECT_EQ(files[1]["last"], 5);
            EXPECT_EQ(files[1]["status"], "ok") << files.dump();
            EXPECT_TRUE(fs::exists(out2 / "second.pdf"));
            EXPECT_TRUE(a.session().documents().empty());

            std::string want = c.error;
            if (c.name == "output appears") {
                want = "output appeared after preflight; refusing to replace it: " +
                       (out1 / "first.pdf").string();
            }
            const bool first_ok = want.empty() && c.mentions.empty();
            EXPECT_EQ(files[0]["status"], first_ok ? "ok" : "error") << files.dump();
            EXPECT_EQ((*r)["completed"], first_ok ? 2 : 1);
            EXPECT_EQ((*r)["failed"], first_ok ? 0 : 1);
            if (!first_ok) {
                ASSERT_TRUE(files[0].contains("error"));
                const std::string got = files[0]["error"];
                if (!c.mentions.empty()) {
                    EXPECT_TRUE(std::any_of(
                        c.mentions.begin(), c.mentions.end(),
                        [&](const std::string& m) { return got.find(m) != std::string::npos; }))
                        << got;
                } else {
                    EXPECT_EQ(got, want);
                }
            }
            if (c.name == "output appears") {
                EXPECT_EQ(*dovel_testing::read_file(out1 / "first.pdf"),
                          dovel_testing::to_bytes("somebody else's"));
            }
            // Nothing half-written: no scratch or temporary names anywhere.
            for (const fs::path& folder : {out1, out2}) {
                if (!fs::exists(folder)) continue;
                for (const std::string& name : names_in(folder)) {
                    EXPECT_TRUE(name == "first.pdf" || name == "second.pdf")
                        << folder << ": " << name;
                }
            }
            if (first_ok && dovel_testing::have_tool("pdftotext")) {
                auto text = dovel_testing::run_tool(
                    {"pdftotext", "-f", "3", "-l", "3", (out1 / "first.pdf").string(), "-"});
                EXPECT_NE(text.out.find("EX000003"), std::string::npos) << text.out;
            }
        }
}

// A vfat image mounted in a test folder: a case-insensitive folder, where
// "a.pdf" and "A.PDF" are one file, so a real run must refuse the pair.
TEST(BatesCollisions, CaseInsensitiveMountRefusesNamesDifferingInCase) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a vfat image needs root";
    if (!dovel_testing::have_tool("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat missing: no vfat image can be made";
    TempDir dir;
    const fs::path image = dir / "fat.img", mount = dir / "mnt";
    fs::create_directory(mount);
    {
        std::ofstream f(image, std::ios::binary);
        f.seekp(8 * 1024 * 1024 - 1);
        f.put('\0');
    }
    if (dovel_testing::run_tool({"mkfs.vfat", image.string()}).exit_code != 0) {
        GTEST_SKIP() << "mkfs.vfat could not make the image";
    }
    if (dovel_testing::run_tool({"mount", "-o", "loop", image.string(), mount.string()}).exit_code != 0) {
        GTEST_SKIP() << "this machine may not mount a vfat image (no loop device or no vfat in the kernel)";
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { dovel_testing::run_tool({"umount", at.string()}); }
    } unmount{mount};
    put(dir / "in.pdf", bates_pdf(1));
    Automation a;
    const auto files = json::array({{{"input", (dir / "in.pdf").string()}, {"output", (mount / "a.pdf").string()}},
                                    {{"input", (dir / "in.pdf").string()}, {"output", (mount / "A.PDF").string()}}});
    auto r = run(a, {{"files", files}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "two files use the same output path: " + (mount / "A.PDF").string());
    EXPECT_TRUE(names_in(mount).empty());
}

TEST(BatesToken, Text) {
    EXPECT_EQ(bates::bates_token(6, 1001, "ABC", ""), "<<Bates Number#6#1001#ABC#>>");
}

}  // namespace
}  // namespace dovel_automation
