// The bookmark tools on real files, through `dovel-cli run --script`: every
// corpus file that has bookmarks is opened twice; the first copy's outline
// is exported to a bookmark file, which is imported with replace into the
// second copy and exported again (the two files must be the same); then a
// bookmark is added and the copy saved. The saved file passes qpdf --check
// (no worse than the source) and qpdf --json shows the same titles in the
// same order, with the new bookmark last.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/corpus.h"

namespace bookmark_corpus_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;

constexpr int kShards = 4;
constexpr const char* kAdded = "Added by the bookmark test";

dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 300);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files that may hold an outline: those that name one, or keep objects in
// object streams where a byte search can't see it.
bool may_have_outline(const fs::path& p) {
    const std::string bytes = slurp(p);
    return bytes.find("/Outlines") != std::string::npos || bytes.find("/ObjStm") != std::string::npos;
}

// Titles in outline order of our bookmark nodes ("children") or qpdf's
// outline items ("kids").
void titles(const json& list, const char* children, std::vector<std::string>& out) {
    if (!list.is_array()) return;
    for (const json& node : list) {
        out.push_back(node.value("title", std::string("<none>")));
        if (node.contains(children)) titles(node[children], children, out);
    }
}

class BookmarkCorpus : public testing::TestWithParam<int> {};

TEST_P(BookmarkCorpus, ExportImportAddSave) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed; skipping";
    dovel_testing::TempDir dir;
    std::size_t index = 0, with_bookmarks = 0, bookmarks = 0, without = 0, unopened = 0, signed_files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (static_cast<int>(index++ % kShards) != GetParam()) continue;
        const fs::path src = row.path();
        if (!may_have_outline(src)) continue;
        SCOPED_TRACE(src.string());
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        json open = {{"path", src.string()}};
        if (password) open["password"] = *password;
        const fs::path first = dir / "first.json", second = dir / "second.json", out = dir / "out.pdf";
        fs::remove(first);
        fs::remove(second);
        fs::remove(out);
        // Signed files are saved incrementally, so their signatures stay valid.
        const auto script = [&](bool incremental) {
            json save = {{"doc", 2}, {"path", out.string()}};
            if (incremental) save["full"] = false;
            const json steps = json::array({
                {{"tool", "doc_open"}, {"args", open}},
                {{"tool", "bookmark_export"}, {"args", {{"doc", 1}, {"out", first.string()}}}},
                {{"tool", "doc_open"}, {"args", open}},
                {{"tool", "bookmark_import"}, {"args", {{"doc", 2}, {"file", first.string()}, {"replace", true}}}},
                {{"tool", "bookmark_export"}, {"args", {{"doc", 2}, {"out", second.string()}}}},
                {{"tool", "bookmark_add"}, {"args", {{"doc", 2}, {"page", 1}, {"title", kAdded}}}},
                {{"tool", "doc_save"}, {"args", save}},
            });
            std::ofstream(dir / "steps.json") << steps.dump();
            return cli({"run", "--script", (dir / "steps.json").string()});
        };
        auto ran = script(false);
        if (ran.exit_code != 0 && ran.err.find("step 7 (doc_save): this document is signed") != std::string::npos) {
            ++signed_files;
            ran = script(true);
        }
        if (ran.exit_code != 0) {
            if (ran.err.find("step 4 (bookmark_import): there are no bookmarks to add") != std::string::npos) {
                ++without;
            } else {
                // Files that don't open, or open for viewing only, or whose
                // security settings refuse changes.
                EXPECT_TRUE(ran.err.find("step 1 (doc_open)") != std::string::npos ||
                            ran.err.find("step 2 (bookmark_export): document 1 is not open") != std::string::npos ||
                            ran.err.find("step 4 (bookmark_import)") != std::string::npos ||
                            ran.err.find("step 7 (doc_save)") != std::string::npos)
                    << ran.err;
                std::cout << src.filename() << ": " << ran.err.substr(0, ran.err.find('\n')) << "\n";
                ++unopened;
            }
            continue;
        }
        ++with_bookmarks;
        const std::string exported = slurp(first);
        EXPECT_EQ(exported, slurp(second)) << "the imported tree exports differently";
        const json tree = json::parse(exported, nullptr, false);
        ASSERT_FALSE(tree.is_discarded());
        std::vector<std::string> ours;
        titles(tree["bookmarks"], "children", ours);
        bookmarks += ours.size();
        ours.push_back(kAdded);

        Args check{"qpdf", "--check"};
        if (password) check.push_back("--password=" + *password);
        const auto saved = dovel_testing::run_tool([&] { auto a = check; a.push_back(out.string()); return a; }());
        const auto source = dovel_testing::run_tool([&] { auto a = check; a.push_back(src.string()); return a; }());
        // No worse than the source: 0 clean, 3 warnings, 2 errors.
        const bool no_worse = saved.exit_code == 0 || (saved.exit_code == 3 && source.exit_code != 0) ||
                              (saved.exit_code == 2 && source.exit_code == 2);
        EXPECT_TRUE(no_worse) << "qpdf --check: " << saved.exit_code << " (source " << source.exit_code
                              << ")\n" << saved.out << saved.err;
        if (saved.exit_code != 0) {
            std::cout << src.filename() << ": qpdf --check gives " << saved.exit_code << " as for the source\n";
        }

        Args show{"qpdf", "--json=2", "--json-key=outlines"};
        if (password) show.push_back("--password=" + *password);
        show.push_back(out.string());
        const auto shown = dovel_testing::run_tool(show);
        const json theirs_json = json::parse(shown.out, nullptr, false);
        ASSERT_FALSE(theirs_json.is_discarded()) << shown.err;
        std::vector<std::string> theirs;
        titles(theirs_json["outlines"], "kids", theirs);
        if (tree.value("truncated", false)) {
            std::cout << src.filename() << ": outline deeper than 33 levels; titles not compared\n";
            continue;
        }
        EXPECT_EQ(theirs.size(), ours.size());
        for (std::size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i) {
            if (theirs[i] != ours[i]) {
                ADD_FAILURE() << "title " << i + 1 << ": qpdf " << json(theirs[i]).dump() << ", ours " << json(ours[i]).dump();
                break;
            }
        }
    }
    std::cout << "bookmark corpus shard " << GetParam() << ": " << with_bookmarks << " files with " << bookmarks
              << " bookmarks exported, imported, added to and saved; " << without << " without bookmarks, "
              << unopened << " not editable; " << signed_files << " signed, saved incrementally\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, BookmarkCorpus, testing::Range(0, kShards));

}  // namespace
}  // namespace bookmark_corpus_test
