// Text search and column text through the program: `text_find` over MCP
// answers as `run` does, and following "next" to the end finds the matches
// of one search without a limit; `text_extract` with a rectangle around
// each of pdftotext's blocks on multi-column pages reads that block's words
// in pdftotext's order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/word_order.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;

// The password key is added only when there is one, so a file without a password is opened with no
// such argument at all. The same object serves as the doc_open arguments of both the MCP session
// and the script.
json open_args(const fs::path& path, const std::optional<std::string>& password) {
    json a = {{"path", path.string()}};
    if (password) a["password"] = *password;
    return a;
}

// The structured answers of tools/call requests in one MCP session that
// opens the document first (document 1), by request order.
std::vector<json> mcp_calls(const json& open, const std::vector<std::pair<std::string, json>>& calls) {
    std::string input;
    int id = 0;
    const auto call = [&](const std::string& tool, const json& args) {
        // The id is raised before it is used, so doc_open gets 1 and calls[i] gets i + 2. dump()
        // without an indent puts no line break in its text, which keeps each request on one line
        // of the input.
        input += json{{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", args}}}}
                     .dump() +
                 "\n";
    };
    call("doc_open", open);
    for (const auto& [tool, args] : calls) call(tool, args);
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, input, 300);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Keyed by id, so the pairing of answers with calls does not depend on the order in which the
    // lines were printed.
    std::map<int, json> answers;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // A line that is not JSON makes parse throw, which fails the running test.
        const json answer = json::parse(line);
        answers[answer["id"].get<int>()] = answer;
    }
    std::vector<json> out;
    // Starting at 2 leaves out the answer to doc_open, so out[i] belongs to calls[i]. For an id
    // that got no answer, answers[n] creates a null value, which has no "result" and becomes an
    // error entry: the list keeps one entry per call.
    for (int n = 2; n <= id; ++n) {
        const json& a = answers[n];
        out.push_back(a.contains("result") && !a["result"].value("isError", false)
                          ? a["result"]["structuredContent"]
                          : json{{"error", a.dump()}});
    }
    return out;
}

// The results of the same calls as steps of `run --report`.
std::vector<json> run_steps(const json& open, const std::vector<std::pair<std::string, json>>& calls) {
    dovel_testing::TempDir dir;
    json steps = json::array({{{"tool", "doc_open"}, {"args", open}}});
    for (const auto& [tool, args] : calls) steps.push_back({{"tool", tool}, {"args", args}});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program is started on it. The directory has to live until the run has ended.
    std::ofstream(dir / "steps.json") << steps.dump();
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "run", "--report", "--script", (dir / "steps.json").string()},
                                           "", 300);
    // With exceptions turned off, output that is not JSON gives a discarded value. The result is
    // then an empty list, which the caller notices by its size.
    const json report = json::parse(r.out, nullptr, false);
    std::vector<json> out;
    if (report.is_discarded()) return out;
    // Step 0 is doc_open and is left out, as in mcp_calls, so both lists can be compared index by
    // index. A step that is not "ok" keeps its whole report as the error text.
    for (std::size_t i = 1; i < report["steps"].size(); ++i) {
        const json& step = report["steps"][i];
        out.push_back(step["status"] == "ok" ? step["result"][0] : json{{"error", step.dump()}});
    }
    return out;
}

// Calls of `limit` matches following "next" to the end (each in an MCP
// session of its own) find the matches of one call with the largest limit.
void expect_paging_finds(const json& open, const std::string& query, const json& whole, int limit, bool stop_at_limit) {
    json paged = json::array();
    json args = {{"doc", 1}, {"query", query}, {"limit", limit}, {"stop_at_limit", stop_at_limit}};
    for (int calls = 0;; ++calls) {
        // Bounds the loop: a "next" that never moves forward would otherwise repeat the same call
        // for ever.
        ASSERT_LT(calls, 1000) << query;
        const json answer = mcp_calls(open, {{"text_find", args}}).at(0);
        ASSERT_TRUE(answer.contains("matches")) << answer.dump();
        EXPECT_LE(answer["matches"].size(), static_cast<std::size_t>(limit));
        for (const json& m : answer["matches"]) paged.push_back(m);
        if (!answer.contains("next")) {
            EXPECT_TRUE(answer["complete"].get<bool>());
            break;
        }
        EXPECT_FALSE(answer["complete"].get<bool>());
        // Only the position changes between calls; query, limit and stop_at_limit stay. As each
        // call runs in a new session, these two values are all that carries the search on.
        args["start_page"] = answer["next"]["start_page"];
        args["skip"] = answer["next"]["skip"];
    }
    // The arrays are compared element by element in order, so a match that is lost, repeated at a
    // seam between two calls or out of order fails here.
    EXPECT_EQ(paged, whole["matches"]) << query << " in pieces of " << limit;
}

// Paging in pieces of a few sizes: one match (on few matches), a sixth and
// a third of them; stopping at each limit and looking ahead past it.
void expect_paging_finds_everything(const json& open, const std::string& query) {
    const json whole = mcp_calls(open, {{"text_find", {{"doc", 1}, {"query", query}, {"limit", 10000}}}}).at(0);
    ASSERT_TRUE(whole.contains("matches")) << whole.dump();
    // The reference must itself be complete: a search cut off at 10000 matches could not show
    // whether paging finds them all.
    ASSERT_TRUE(whole["complete"].get<bool>()) << query;
    const int n = static_cast<int>(whole["matches"].size());
    // With 20 matches the limits are 3 and 6; with 12 they are 2, 4 and 1. With 5 both divisions
    // come to 1 and the set keeps one entry. The max keeps the limit from being 0 when there are
    // few matches or none.
    std::set<int> limits = {std::max(1, n / 6), std::max(1, n / 3)};
    // A limit of 1 takes about one session per match, so it is kept to short results.
    if (n <= 12) limits.insert(1);
    for (const int limit : limits)
        for (const bool stop : {false, true}) expect_paging_finds(open, query, whole, limit, stop);
}


TEST(TextFindOverMcp, AnswersAsRunAndPagingFindsEveryMatch) {
    dovel_testing::TempDir dir;
    // Pages with no match, one, several, and words hyphenated at line ends.
    const std::string made = (dir / "made.pdf").string();
    // The ' operator moves down by the leading (14) before it shows its string, so each string
    // stands on a line of its own. The word "the" is written twice on page 1, never on page 2,
    // twice on page 3 and once on page 4.
    std::ofstream(made, std::ios::binary) << dovel_testing::PdfBuilder::helvetica_pages({
        "BT /F 12 Tf 72 700 Td 14 TL (the cat sat) ' (on the mat) ' ET",
        "BT /F 12 Tf 72 700 Td (nothing here) Tj ET",
        "BT /F 12 Tf 72 700 Td 14 TL (a co-) ' (operation of the co-) ' (operation) ' (the end) ' ET",
        "BT /F 12 Tf 72 700 Td (the) Tj ET",
    }).build();
    struct File {
        fs::path path;
        std::optional<std::string> password;
        std::vector<std::string> queries;
    };
    std::vector<File> files = {{made, std::nullopt, {"the", "cooperation", "co-operation", "at"}}};
    if (dovel_testing::corpus_available()) {
        const auto corpus = dovel_testing::corpus_dir();
        files.push_back({corpus / "basic/pdfjs_tracemonkey.pdf", std::nullopt, {"trace", "the", "tree"}});
        files.push_back({corpus / "text/pysample_multicolumn.pdf", std::nullopt, {"praesent", "et"}});
        files.push_back({corpus / "encrypted/opf_oo32-simple-open-password.pdf", "password", {"the"}});
    }
    for (const File& f : files) {
        // A corpus file that is not there is passed over; the made file is there in every run.
        if (!fs::exists(f.path)) continue;
        SCOPED_TRACE(f.path.string());
        const json open = open_args(f.path, f.password);
        std::vector<std::pair<std::string, json>> calls;
        for (const auto& q : f.queries) {
            calls.push_back({"text_find", {{"doc", 1}, {"query", q}}});
            calls.push_back({"text_find", {{"doc", 1}, {"query", q}, {"limit", 3}}});
            calls.push_back({"text_find", {{"doc", 1}, {"query", q}, {"limit", 2}, {"stop_at_limit", true}}});
            calls.push_back({"text_find", {{"doc", 1}, {"query", q}, {"start_page", 1}, {"skip", 1}}});
        }
        // This has to stay the last call: the comparison below leaves out the last entry, and the
        // check of the refusal reads back() of both lists.
        calls.push_back({"text_find", {{"doc", 1}, {"query", "x"}, {"start_page", 0}}});
        const auto over_mcp = mcp_calls(open, calls);
        const auto through_run = run_steps(open, calls);
        ASSERT_EQ(over_mcp.size(), calls.size());
        ASSERT_EQ(through_run.size(), calls.size());
        // The refused call is not compared whole, since each helper wraps a different envelope in
        // its error text. Writing i + 1 < size() also avoids subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(over_mcp[i], through_run[i]) << calls[i].second.dump();
        // The refused call, the script's last step.
        for (const json& refused : {over_mcp.back(), through_run.back()})
            EXPECT_NE(refused.value("error", "").find("start_page 0 is out of range: the document has"), std::string::npos)
                << refused.dump();
        for (const auto& q : f.queries) expect_paging_finds_everything(open, q);
    }
}


// On the multi-column pages (of the first 20) of the files whose text is
// set in columns, a rectangle around each of pdftotext's blocks of three
// lines or more reads the block's words in pdftotext's order.
TEST(ColumnTextCorpus, BlocksReadInPdftotextOrder) {
    if (dovel_testing::corpus_pdfs("").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    const std::set<std::string> text_columns = dovel_testing::text_column_files();
    std::vector<double> figures;
    std::size_t files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path");
        if (!text_columns.contains(name)) continue;
        ++files;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        Args layout_args{"pdftotext", "-bbox-layout", "-f", "1", "-l", "20"};
        // The password options go in before the file name and the "-" that sends the layout to
        // standard output.
        if (password) layout_args.insert(layout_args.end(), {"-upw", *password});
        layout_args.insert(layout_args.end(), {row.path().string(), "-"});
        const auto layout = dovel_testing::peer_run(layout_args, 60);
        ASSERT_EQ(layout.exit_code, 0) << name;
        const auto pages = dovel_testing::layout_pages(layout.out);
        std::vector<std::pair<std::string, json>> calls;
        // These point into `pages`, which must outlive them unchanged. Entries are added together
        // with those of `calls`, so blocks[i] is the block that calls[i] asks for.
        std::vector<const dovel_testing::LayoutBlock*> blocks;
        // Page numbers count from 1 and the layout was asked for from page 1, so page 3 is
        // pages[2].
        for (const int page : dovel_testing::multi_column_pages(layout.out))
            for (const auto& block : pages[static_cast<std::size_t>(page - 1)]) {
                if (block.lines < 3) continue;
                calls.push_back({"text_extract",
                                 {{"doc", 1}, {"pages", {page}}, {"rect", {block.x0, block.y0, block.x1, block.y1}}}});
                blocks.push_back(&block);
            }
        // A listed file that yields no block to check fails, so the test cannot pass by having
        // compared nothing.
        ASSERT_FALSE(calls.empty()) << name;
        const auto answers = mcp_calls(open_args(row.path(), password), calls);
        ASSERT_EQ(answers.size(), calls.size()) << name;
        std::vector<double> here;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            ASSERT_TRUE(answers[i].contains("pages")) << name << answers[i].dump();
            const auto ours = dovel_testing::word_list(answers[i]["pages"][0]["text"].get<std::string>());
            // The block's words are joined and split again by word_list, so both sides are cut
            // into words by the same rule.
            std::string joined;
            for (const auto& w : blocks[i]->words) joined += w + " ";
            const double figure = dovel_testing::order_figure(ours, dovel_testing::word_list(joined));
            here.push_back(figure);
            // A low figure is only printed, to show which block to look at; the verdict is the
            // median over all files.
            if (figure < 0.9)
                std::cout << "  " << name << " page " << calls[i].second["pages"][0] << " block at "
                          << calls[i].second["rect"] << ": order " << figure << "\n";
        }
        std::cout << "  " << name << ": " << here.size() << " blocks, median order " << dovel_testing::median_of(here) << ", mean "
                  << std::accumulate(here.begin(), here.end(), 0.0) / static_cast<double>(here.size()) << "\n";
        // Blocks are pooled rather than averaged by file, so a file with many blocks weighs more
        // in the final median.
        figures.insert(figures.end(), here.begin(), here.end());
    }
    // A listed file that is missing from the manifest leaves the count short.
    EXPECT_EQ(files, text_columns.size());
    ASSERT_FALSE(figures.empty());
    std::cout << figures.size() << " blocks, median order " << dovel_testing::median_of(figures) << "\n";
    EXPECT_GE(dovel_testing::median_of(figures), 0.98);
}

}  // namespace
