// The page, attachment and protection tools driven through the built
// program's `run --script` on every corpus file that opens, one test per
// category, the saved files checked with qpdf and pdfinfo: pages rotated,
// moved and one deleted, the first pages numbered lower-roman, a bookmark
// added, crop margins
// of 36, a two-up opening view and a file attached; then the attachment
// deleted again; then, on the first unencrypted files of each category, the
// document protected with an open password and each method in turn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/corpus.h"

namespace run_script_corpus_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;
using dovel_testing::run_tool;
using dovel_testing::ToolRun;

constexpr const char* kAttached = "dovel attachment check\n\x01\x02\xff end\n";
constexpr double kMargin = 36;
constexpr const char* kBookmark = "dovel check bookmark";
// Files protected per category: each method twice.
constexpr std::size_t kProtectedPerCategory = 8;

const char* const kCategories[] = {
    "3d",        "annotations", "basic",        "damaged",      "encrypted", "fonts",
    "forms-acro", "forms-xfa",  "graphics",     "images",       "incremental", "large",
    "linearized", "pdf20",      "pdfa",         "signatures",   "tagged",    "text",
    "text-rtl-cjk", "xref-streams"};

struct Method {
    const char* compatibility;
    const char* revision;  // as qpdf --show-encryption prints it
};
constexpr std::array<Method, 4> kMethods = {
    {{"aes-256", "R = 6"}, {"aes-128", "R = 4"}, {"rc4-128", "R = 3"}, {"rc4-40", "R = 2"}}};

bool tools_present() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdfinfo");
}

// The script's report (`run --script --report`); none when the program's
// output is no report.
std::optional<json> run_script(const fs::path& dir, const std::string& name, const json& steps) {
    const fs::path script = dir / name;
    {
        std::ofstream out(script, std::ios::binary);
        out << steps.dump();
    }
    const ToolRun r = run_tool({DOVEL_CLI_PATH, "run", "--script", script.string(), "--report"}, "", 120);
    auto report = json::parse(r.out, nullptr, false);
    if (report.is_discarded() || !report.contains("steps")) return std::nullopt;
    return report;
}

// The error of the first failed step, or none.
std::optional<std::string> first_error(const json& report) {
    for (const auto& step : report["steps"]) {
        if (step.value("status", "") == "error") return step.value("error", "?");
    }
    return std::nullopt;
}

Args password_args(const std::optional<std::string>& pw) {
    if (!pw) return {};
    return {"--password=" + *pw};
}

int qpdf_check(const fs::path& file, const std::optional<std::string>& pw) {
    Args argv{"qpdf"};
    for (auto& a : password_args(pw)) argv.push_back(a);
    argv.push_back("--check");
    argv.push_back(file.string());
    return run_tool(argv).exit_code;
}

ToolRun qpdf(const fs::path& file, const std::optional<std::string>& pw, Args args) {
    Args argv{"qpdf"};
    for (auto& a : password_args(pw)) argv.push_back(a);
    for (auto& a : args) argv.push_back(a);
    argv.push_back(file.string());
    return run_tool(argv);
}

// pdfinfo -box of one page: the rotation and the media and crop boxes.
struct PageBoxes {
    long rotation = -1;
    std::array<double, 4> media{}, crop{};
};

std::optional<PageBoxes> page_boxes(const fs::path& file, const std::optional<std::string>& pw,
                                    std::size_t page) {
    Args argv{"pdfinfo", "-box", "-f", std::to_string(page), "-l", std::to_string(page)};
    if (pw) {
        argv.push_back("-upw");
        argv.push_back(*pw);
    }
    argv.push_back(file.string());
    const ToolRun r = run_tool(argv);
    if (r.exit_code != 0) return std::nullopt;
    PageBoxes out;
    std::istringstream lines(r.out);
    std::string line;
    const auto four = [](const std::string& rest, std::array<double, 4>& box) {
        std::istringstream in(rest);
        for (double& v : box) in >> v;
    };
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string rest = line.substr(colon + 1);
        if (line.find(" rot:") != std::string::npos) out.rotation = std::strtol(rest.c_str(), nullptr, 10);
        if (line.find(" MediaBox:") != std::string::npos) four(rest, out.media);
        if (line.find(" CropBox:") != std::string::npos) four(rest, out.crop);
    }
    return out;
}

// The bytes of the embedded file filed under `key`, found through qpdf's
// listing ("key -> number,generation") and read as the stream's decoded
// data; none when the listing has no such key.
std::optional<std::string> attached_bytes(const fs::path& file, const std::optional<std::string>& pw,
                                          const std::string& key) {
    const ToolRun listed = qpdf(file, pw, {"--list-attachments"});
    std::istringstream lines(listed.out);
    std::string line;
    const std::string prefix = key + " -> ";
    while (std::getline(lines, line)) {
        if (!line.starts_with(prefix)) continue;
        const ToolRun data = qpdf(file, pw, {"--show-object=" + line.substr(prefix.size()), "--filtered-stream-data"});
        return data.out;
    }
    return std::nullopt;
}

// Embedded files encrypted by a filter of their own while other streams are
// not ("stream encryption method: none", another file method).
bool own_file_filter(const fs::path& file, const std::optional<std::string>& pw) {
    const std::string shown = qpdf(file, pw, {"--show-encryption"}).out;
    return shown.find("stream encryption method: none") != std::string::npos &&
           shown.find("file encryption method: none") == std::string::npos &&
           shown.find("file encryption method:") != std::string::npos;
}

std::size_t page_count(const fs::path& file, const std::optional<std::string>& pw) {
    const ToolRun r = qpdf(file, pw, {"--show-npages"});
    if (r.exit_code != 0 && r.exit_code != 3) return 0;
    return static_cast<std::size_t>(std::strtoul(r.out.c_str(), nullptr, 10));
}

// Checks on a saved file: qpdf --check passes, or, when the source itself
// draws warnings (exit 3) or errors (exit 2) from it, the saved file draws
// no worse.
int severity(int exit_code) { return exit_code == 0 ? 0 : exit_code == 3 ? 1 : 2; }

json step(const char* tool, json args) { return {{"tool", tool}, {"args", std::move(args)}}; }

json open_args(const fs::path& file, const std::optional<std::string>& pw) {
    json args = {{"path", file.string()}};
    if (pw) args["password"] = *pw;
    return args;
}

struct Counts {
    std::size_t files = 0, not_opened = 0, read_only = 0, refused = 0, organised = 0, incremental = 0,
                protected_ = 0, protect_refused = 0, inherited = 0,
                unreadable_files = 0, uncropped = 0;
};

constexpr const char* kTooSmall = "would be smaller than a point";
constexpr const char* kSignedSave = "this document is signed: rewriting it would invalidate its signatures";

// The session's documented refusals: the document's own permissions, a page
// too small for the margins, a protection that would break signatures.
bool expected_refusal(const std::string& error) {
    for (const char* reason : {"the document's security settings don't allow",
                               "would be smaller than a point",
                               "isn't possible in a signed document"}) {
        if (error.find(reason) != std::string::npos) return true;
    }
    return false;
}

bool passes_check(const fs::path& file, const std::optional<std::string>& pw, int source_check,
                  Counts& counts) {
    const int exit_code = qpdf_check(file, pw);
    if (exit_code == 0) return true;
    if (severity(exit_code) > severity(source_check)) return false;
    ++counts.inherited;
    return true;
}

class RunScriptCorpus : public ::testing::TestWithParam<const char*> {};

// Organises, attaches and saves one file, then deletes the attachment and
// saves again; every saved file passes qpdf --check.
void organise(const dovel_testing::ManifestRow& row, const fs::path& dir, Counts& counts) {
    const fs::path source = row.path();
    const auto pw = dovel_testing::manifest_password(row.get("notes"));
    const int source_check = qpdf_check(source, pw);
    if (page_count(source, pw) == 0) return;  // qpdf can't read it either
    ++counts.files;
    // The script is built for the page count the program finds, which on a
    // damaged file may differ from qpdf's.
    auto probe = run_script(dir, "probe.json", json::array({step("doc_open", open_args(source, pw))}));
    if (!probe || first_error(*probe)) {
        ++counts.not_opened;
        std::printf("  not opened: %s: %s\n", row.get("path").c_str(),
                    probe ? first_error(*probe)->c_str() : "no report");
        return;
    }
    const std::size_t count = (*probe)["steps"][0]["result"][0].value("pages", std::size_t{0});
    if (count == 0) return;
    const fs::path attach = dir / "check-notes.txt";
    ASSERT_TRUE(dovel_testing::write_file(attach, kAttached, std::char_traits<char>::length(kAttached)));
    const fs::path out = dir / "organised.pdf";

    json steps = json::array({step("doc_open", open_args(source, pw))});
    steps.push_back(step("page_rotate", {{"doc", 1}, {"degrees", 90}}));
    if (count > 1) {
        steps.push_back(step("page_move", {{"doc", 1}, {"pages", json::array({1})}, {"to", count + 1}}));
        steps.push_back(step("page_delete", {{"doc", 1}, {"pages", json::array({count})}}));
    }
    const std::size_t left = count > 1 ? count - 1 : 1;
    steps.push_back(step("page_number", {{"doc", 1}, {"from", 1}, {"to", std::min<std::size_t>(2, left)},
                                         {"style", "lower-roman"}}));
    steps.push_back(step("bookmark_add", {{"doc", 1}, {"page", 1}, {"title", kBookmark}}));
    steps.push_back(step("page_set_box", {{"doc", 1}, {"margins", json::array({kMargin, kMargin, kMargin, kMargin})}}));
    steps.push_back(step("doc_initial_view", {{"doc", 1}, {"layout", "two_up"}}));
    steps.push_back(step("attachment_add", {{"doc", 1}, {"path", attach.string()}, {"description", "check"}}));
    steps.push_back(step("doc_save", {{"doc", 1}, {"path", out.string()}}));

    auto report = run_script(dir, "organise.json", steps);
    ASSERT_TRUE(report) << "no report";
    const json& opened = (*report)["steps"][0];
    if (opened.value("status", "") != "ok") {
        ++counts.not_opened;
        std::printf("  not opened: %s: %s\n", row.get("path").c_str(), opened.value("error", "").c_str());
        return;
    }
    if (!opened["result"][0].value("editable", false)) {
        ++counts.read_only;
        return;
    }
    // A signed document is refused a full rewrite, with the hint to save it
    // incrementally: do so.
    bool signed_ = false;
    if (auto error = first_error(*report); error && error->find(kSignedSave) != std::string::npos) {
        steps.back()["args"]["full"] = false;
        report = run_script(dir, "organise.json", steps);
        ASSERT_TRUE(report) << "no report";
        ++counts.incremental;
        signed_ = true;
    }
    // Pages too small for the margins: the run again without the crop.
    bool cropped = true;
    if (auto error = first_error(*report); error && error->find(kTooSmall) != std::string::npos) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i]["tool"] == "page_set_box") {
                steps.erase(i);
                break;
            }
        }
        report = run_script(dir, "organise.json", steps);
        ASSERT_TRUE(report) << "no report";
        ++counts.uncropped;
        cropped = false;
    }
    if (auto error = first_error(*report)) {
        ++counts.refused;
        std::printf("  refused: %s: %s\n", row.get("path").c_str(), error->c_str());
        EXPECT_TRUE(expected_refusal(*error)) << *error;
        return;
    }
    ++counts.organised;
    EXPECT_TRUE(passes_check(out, pw, source_check, counts));
    EXPECT_EQ(page_count(out, pw), left);

    // Page 1 is the source's page 2 (or its only page), turned by 90 degrees;
    // its crop box lies 36 points inside its media box.
    const auto before = page_boxes(source, pw, count > 1 ? 2 : 1);
    const auto after = page_boxes(out, pw, 1);
    if (before && after) {
        EXPECT_EQ(after->rotation, (before->rotation + 90) % 360);
        const auto& m = after->media;
        if (cropped && m[2] - m[0] > 2 * kMargin && m[3] - m[1] > 2 * kMargin) {
            const std::array<double, 4> expected = {m[0] + kMargin, m[1] + kMargin, m[2] - kMargin,
                                                    m[3] - kMargin};
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(after->crop[i], expected[i], 0.02) << i;
        }
    }
    // Labels, opening view and the attachment as qpdf reads them.
    const ToolRun shown = qpdf(out, pw, {"--json=2", "--json-key=qpdf"});
    EXPECT_NE(shown.out.find("\"/PageLayout\": \"/TwoPageLeft\""), std::string::npos);
    EXPECT_NE(shown.out.find("\"/S\": \"/r\""), std::string::npos);
    const ToolRun outline = qpdf(out, pw, {"--json=2", "--json-key=outlines"});
    EXPECT_NE(outline.out.find(std::string("\"title\": \"") + kBookmark + "\""), std::string::npos);
    std::string key;
    for (const auto& s : (*report)["steps"]) {
        if (s.value("tool", "") == "attachment_add") key = s["result"][0].value("name", "");
    }
    ASSERT_FALSE(key.empty());
    if (own_file_filter(source, pw)) {
        // qpdf, mutool and pdfinfo read neither the source's embedded files
        // nor ours: only the listing is checked.
        ++counts.unreadable_files;
        EXPECT_NE(attached_bytes(out, pw, key), std::nullopt);
    } else {
        EXPECT_EQ(attached_bytes(out, pw, key), kAttached);
    }

    // The attachment deleted again.
    const fs::path out2 = dir / "detached.pdf";
    json save = {{"doc", 1}, {"path", out2.string()}};
    if (signed_) save["full"] = false;
    auto second = run_script(dir, "detach.json",
                             json::array({step("doc_open", open_args(out, pw)),
                                          step("attachment_delete", {{"doc", 1}, {"name", key}}),
                                          step("doc_save", std::move(save))}));
    ASSERT_TRUE(second);
    ASSERT_EQ(first_error(*second), std::nullopt);
    EXPECT_TRUE(passes_check(out2, pw, source_check, counts));
    EXPECT_EQ(attached_bytes(out2, pw, key), std::nullopt);
}

// Protects an unencrypted file with an open password and a permissions
// password (printing low, no copying) by the given method and checks the
// saved encryption.
void protect(const dovel_testing::ManifestRow& row, const fs::path& dir, const Method& method,
             Counts& counts) {
    const fs::path source = row.path();
    if (row.get("category") == "encrypted" || dovel_testing::manifest_password(row.get("notes"))) return;
    if (page_count(source, std::nullopt) == 0) return;
    const int source_check = qpdf_check(source, std::nullopt);
    if (qpdf(source, std::nullopt, {"--show-encryption"}).out.find("File is not encrypted") ==
        std::string::npos) {
        return;
    }
    const fs::path out = dir / "protected.pdf";
    auto report = run_script(
        dir, "protect.json",
        json::array({step("doc_open", open_args(source, std::nullopt)),
                      step("doc_protect", {{"doc", 1}, {"open_password", "open-pw"},
                                           {"permissions_password", "perm-pw"}, {"printing", "low"},
                                           {"copy", false}, {"compatibility", method.compatibility}}),
                      step("doc_save", {{"doc", 1}, {"path", out.string()}})}));
    ASSERT_TRUE(report);
    const json& opened = (*report)["steps"][0];
    if (opened.value("status", "") != "ok" || !opened["result"][0].value("editable", false)) return;
    if (auto error = first_error(*report)) {
        ++counts.protect_refused;
        EXPECT_TRUE(expected_refusal(*error)) << *error;
        return;
    }
    ++counts.protected_;
    const ToolRun shown = qpdf(out, std::string("open-pw"), {"--show-encryption"});
    EXPECT_TRUE(shown.exit_code == 0 || severity(shown.exit_code) <= severity(source_check)) << shown.err;
    EXPECT_NE(shown.out.find(method.revision), std::string::npos) << method.compatibility << shown.out;
    // Printing at low quality (bit 3) and extraction for accessibility
    // (bit 10) are the only permissions granted.
    const auto p_at = shown.out.find("P = ");
    ASSERT_NE(p_at, std::string::npos) << shown.out;
    const long p = std::strtol(shown.out.c_str() + p_at + 4, nullptr, 10);
    EXPECT_EQ(static_cast<std::uint32_t>(p) & 0xF3Cu, 0x204u) << shown.out;
    EXPECT_TRUE(passes_check(out, std::string("open-pw"), source_check, counts));
    EXPECT_EQ(qpdf_check(out, std::nullopt), 2);
    EXPECT_EQ(qpdf_check(out, std::string("wrong-pw")), 2);
}

TEST_P(RunScriptCorpus, OrganiseAttachAndProtect) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    const std::string category = GetParam();
    Counts counts;
    std::size_t index = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category) continue;
        SCOPED_TRACE(row.get("path"));
        dovel_testing::TempDir dir;
        organise(row, dir.path(), counts);
        if (counts.protected_ < kProtectedPerCategory) {
            protect(row, dir.path(), kMethods[index++ % kMethods.size()], counts);
        }
    }
    std::printf(
        "run --script corpus, %s: %zu files qpdf reads; %zu organised, attached, detached and "
        "checked (%zu signed, saved incrementally; %zu too small for the margins, not cropped); %zu not opened, %zu read-only, %zu refused an "
        "edit; %zu protected and checked, %zu refused protection; %zu saves drew qpdf warnings or "
        "errors its source draws too; %zu attachments under an embedded-file filter no tool reads\n",
        category.c_str(), counts.files, counts.organised, counts.incremental, counts.uncropped,
        counts.not_opened,
        counts.read_only, counts.refused, counts.protected_, counts.protect_refused, counts.inherited,
        counts.unreadable_files);
}

INSTANTIATE_TEST_SUITE_P(Categories, RunScriptCorpus, ::testing::ValuesIn(kCategories),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace run_script_corpus_test
