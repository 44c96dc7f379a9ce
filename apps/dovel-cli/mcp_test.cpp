// Black-box tests of `dovel-cli mcp` and `dovel-cli run`: the built program,
// talked to over pipes as clients use it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"

// posix_spawn takes the child's environment as an argument. Passing this one lets the children
// started by hand below, by Server and run_mcp_with_closed, inherit the environment of the test
// process.
extern char** environ;

namespace mcp_test {
namespace {

using Args = std::vector<std::string>;
using dovel_testing::TempDir;
using nlohmann::json;

// Restates kLineLimit of mcp.cpp, since the tests see the program from outside. The count covers
// the bytes before the line feed, a carriage return included. The same number is spelled out in
// kTooLong, so the three change together.
constexpr std::size_t kLimit = 16'777'216;
// Has no line feed of its own, so a test can end it with a line feed, with a carriage return and
// line feed, or with the end of input.
const std::string kPing = R"({"id":1,"method":"ping"})";
// Compared as text, so the order of the keys and the absence of blanks are part of what is tested.
// The answer carries "jsonrpc" although kPing leaves it out.
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
// The id is null because an over-long line is dropped before it is parsed: serve() has no request
// to take an id from.
const std::string kTooLong =
    R"({"error":{"code":-32600,"message":"request line exceeds 16777216 bytes"},"id":null,"jsonrpc":"2.0"})";

// The whole input is given up front and then ends. That end is what stops an `mcp` run: serve()
// returns success once the queue hands it the end of input, so an exit code of 0 also says that
// the server got through all its requests. With the default empty input the server starts, prints
// its banners and ends.
dovel_testing::ToolRun cli(const Args& args, const std::string& input = "") {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, input, 120);
}

// getline drops the line feed and also yields a last line that has none: "a\nb" and "a\nb\n" both
// give two lines, and empty text gives none. Tests that care about the final line feed compare the
// raw output instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The line a server started without a root begins with.
std::string starting_folder_banner(const std::filesystem::path& folder) {
    // Must match kStartingFolderBanner in mcp.cpp to the letter, with the line feed that banner()
    // adds. The server prints its root resolved, so the folder is made canonical here too; it has
    // to exist, as canonical() throws otherwise.
    return "dovel-cli: no root given, so files are confined to the starting folder " +
           std::filesystem::canonical(folder).string() +
           " (reads and writes); --root / or the automation roots grant more\n";
}

// dump() without an indent writes one line and escapes line feeds inside strings, so even an
// argument holding many lines stays one request. The line feed added here is what ends it for the
// server's reader.
std::string tool_call(int id, const std::string& tool, const json& args) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", args}}}}.dump() + "\n";
}

// The text of a tool result, and whether it is an error.
std::pair<std::string, bool> result_text(const std::string& line) {
    // Parsing with exceptions off turns malformed text into a discarded value, for which
    // contains() is false. Such a line then leaves through the next return instead of throwing out
    // of the test.
    const json answer = json::parse(line, nullptr, false);
    // A JSON-RPC error has no "result". It comes back as the whole line, flagged as an error, so
    // the flag alone does not tell a refused request from a tool that failed; the text does.
    if (!answer.contains("result")) return {line, true};
    // A successful answer may leave "isError" out, hence the default of false. The text is taken
    // from the first content entry.
    return {answer["result"]["content"][0]["text"].get<std::string>(), answer["result"].value("isError", false)};
}

// A server an agent drives reads and writes only inside the folder it was
// started in unless a root says otherwise; `run` is the user's own command
// line and keeps every path.
TEST(McpCommand, WithoutARootFilesStayInTheStartingFolder) {
    // Two separate temporary folders, so that a path in the second is outside the root whichever
    // way it is written.
    TempDir here, elsewhere;
    const std::string page = dovel_testing::PdfBuilder::numbered_pages(1).build();
    const auto inside = here / "in.pdf", outside = elsewhere / "out.pdf";
    ASSERT_TRUE(dovel_testing::write_file(inside.string(), page.data(), page.size()));
    ASSERT_TRUE(dovel_testing::write_file(outside.string(), page.data(), page.size()));
    // The refusals name the root in its resolved form, while the rejected path is echoed as it was
    // sent. That is why the root is made canonical here and the expected path of the refused save
    // further down is not.
    const std::string there = std::filesystem::canonical(here.path()).string();
    const std::string away = (std::filesystem::canonical(elsewhere.path()) / "out.pdf").string();
    // Two pairs, one inside and one outside the folder, for reading and for writing. Requests are
    // answered in order, so ids 1 to 4 are out[0] to out[3]. Document 1 is the one opened by the
    // first request, and the relative paths resolve against the starting folder.
    const std::string input = tool_call(1, "doc_open", {{"path", "in.pdf"}}) +
                              tool_call(2, "doc_open", {{"path", away}}) +
                              tool_call(3, "doc_save", {{"doc", 1}, {"path", "copy.pdf"}}) +
                              tool_call(4, "doc_save", {{"doc", 1}, {"path", (elsewhere / "copy.pdf").string()}});
    // Inside the script "$0" is the program and "$1" the folder. The && keeps the server from
    // starting in the wrong folder if cd fails, and exec puts the server in the shell's place, so
    // the exit code and the streams are its own. DOVEL_CLI_PATH must still resolve after the cd.
    const auto in_folder = [&](const std::string& flags) {
        return dovel_testing::run_tool(
            {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" mcp " + flags, DOVEL_CLI_PATH, here.path().string()},
            input, 120);
    };
    auto confined = in_folder("");
    EXPECT_EQ(confined.exit_code, 0);
    // Exactly two banner lines. The "files confined" line of mcp() belongs to roots named on the
    // command line and must not appear when the starting folder was taken by default.
    EXPECT_EQ(confined.err, starting_folder_banner(here.path()) +
                                "dovel-cli: MCP server on stdio (protocol 2025-06-18); close stdin to stop\n");
    auto out = lines_of(confined.out);
    ASSERT_EQ(out.size(), 4u) << confined.out;
    EXPECT_FALSE(result_text(out[0]).second) << out[0];
    EXPECT_EQ(result_text(out[1]),
              std::make_pair("automation path rejected: outside the read root " + there + ": " + away, true));
    EXPECT_FALSE(result_text(out[2]).second) << out[2];
    EXPECT_TRUE(std::filesystem::exists(here / "copy.pdf"));
    EXPECT_EQ(result_text(out[3]), std::make_pair("automation path rejected: outside the write root " + there +
                                                      ": " + (elsewhere / "copy.pdf").string(),
                                                  true));
    // The refusal must come before the file is created, so the message alone is not enough.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "copy.pdf"));

    // --root / grants every file (relative paths then start at /).
    std::filesystem::remove(here / "copy.pdf");
    // With --root among the arguments mcp() does not fall back to the starting folder, and no
    // automation root was given either. The server line is therefore all that standard error may
    // hold.
    auto granted = dovel_testing::run_tool(
        {DOVEL_CLI_PATH, "mcp", "--root", "/"},
        tool_call(1, "doc_open", {{"path", away}}) +
            tool_call(2, "doc_save", {{"doc", 1}, {"path", (elsewhere / "copy.pdf").string()}}),
        120);
    EXPECT_EQ(granted.err, "dovel-cli: MCP server on stdio (protocol 2025-06-18); close stdin to stop\n");
    out = lines_of(granted.out);
    ASSERT_EQ(out.size(), 2u) << granted.out;
    EXPECT_FALSE(result_text(out[0]).second) << out[0];
    EXPECT_FALSE(result_text(out[1]).second) << out[1];
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "copy.pdf"));

    // run keeps every path, from any folder.
    auto run = dovel_testing::run_tool({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" run doc_open path=\"$2\"",
                                        DOVEL_CLI_PATH, here.path().string(), away},
                                       "", 120);
    // The shell's "$2" is the file outside the folder that the confined server refused above.
    // Opening it from that same folder has to succeed here.
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(McpCommand, HandshakeListingSearchAndEngineFreeCalls) {
    // Six lines for five answers: "notifications/initialized" has no id and gets none. The search
    // text is in mixed case with extra blanks, and two calls leave their arguments out altogether,
    // which has to count as an empty set.
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tool_search","arguments":{"query":"  ROTATE page "}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"tool_call","arguments":{"name":"sign_windows_ids"}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"doc_list"}})"
        "\n";
    auto r = cli({"mcp", "--compact"}, input);
    EXPECT_EQ(r.exit_code, 0);
    // The child inherits the working directory of the test, so that is the starting folder its
    // banner names.
    EXPECT_EQ(r.err, starting_folder_banner(std::filesystem::current_path()) +
                         "dovel-cli: MCP server on stdio (protocol 2025-06-18, compact tool list); close "
                         "stdin to stop\n");
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    const json init = json::parse(out[0]);
    // The answer repeats the older version the client asked for, although the banner above names
    // the newest one the server knows.
    EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
    // The length of the compact list, and so a number to change whenever a tool joins or leaves
    // that list.
    EXPECT_EQ(json::parse(out[1])["result"]["tools"].size(), 17u);
    const json found = json::parse(out[2])["result"]["structuredContent"];
    ASSERT_GT(found["count"].get<int>(), 0);
    EXPECT_EQ(found["count"], found["tools"].size());
    // Looks for page_rotate anywhere among the hits, so the ranking of the search can change
    // without breaking the test.
    bool rotate = false;
    for (const json& tool : found["tools"]) rotate |= tool["name"] == "page_rotate";
    EXPECT_TRUE(rotate);
    // The tool named "tool_call" runs the tool named in its own arguments. What comes back is the
    // inner tool's result, not a wrapper around it.
    EXPECT_EQ(json::parse(out[3])["result"]["structuredContent"],
              json::parse(R"({"count":0,"ids":[],"unusable":[]})"));
    EXPECT_EQ(json::parse(out[4])["result"]["structuredContent"],
              json::parse(R"({"documents":[]})"));
    for (const std::string& line : out) EXPECT_EQ(line.find("\n"), std::string::npos);
}

TEST(McpCommand, ErrorCodesBlankLinesAndNotifications) {
    // Twelve lines go in and nine answers come out. The empty line, the line of blanks and the
    // ping without an id stay silent; the others are answered in order, so out[0] belongs to
    // "{bad" and out[8] to the closing ping.
    const std::string input =
        std::string("\n   \t\r\n") + R"({"method":"ping"})" + "\n" + "{bad\n" + "[]\n" +
        R"({"id":7})" + "\n" + R"({"id":8,"method":"nope"})" + "\n" +
        R"({"id":9,"method":"tools/call","params":{"name":"missing_tool"}})" + "\n" +
        R"({"id":10,"method":"tools/call","params":{"name":"doc_open"}})" + "\n" +
        "{\"id\":11,\"method\":\"ping\"}\r\n" + "ab\xFF" + "\n" + kPing;
    auto r = cli({"mcp"}, input);
    EXPECT_EQ(r.exit_code, 0);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 9u) << r.out;
    // Text that does not parse gives no id to repeat, so the answer carries null.
    EXPECT_EQ(json::parse(out[0])["error"]["code"], -32700);
    EXPECT_TRUE(json::parse(out[0])["id"].is_null());
    // An empty array is valid JSON, so this is an invalid request (-32600) and not a parse error
    // (-32700).
    EXPECT_EQ(
        out[1],
        R"({"error":{"code":-32600,"message":"expected a JSON-RPC request object"},"id":null,"jsonrpc":"2.0"})");
    // The id can be read although the request is unusable, so the client gets it back and can
    // match the refusal.
    EXPECT_EQ(out[2],
              R"({"error":{"code":-32600,"message":"missing method"},"id":7,"jsonrpc":"2.0"})");
    EXPECT_EQ(
        out[3],
        R"({"error":{"code":-32601,"message":"method not found: nope"},"id":8,"jsonrpc":"2.0"})");
    // A tool that does not exist fails the request itself with an "error" member. The next answer
    // differs: there the tool exists, and its missing argument is reported inside a "result"
    // marked isError, which a client can show to its model.
    EXPECT_EQ(
        out[4],
        R"({"error":{"code":-32602,"message":"unknown tool \"missing_tool\""},"id":9,"jsonrpc":"2.0"})");
    EXPECT_EQ(
        out[5],
        R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"doc_open: missing argument path","type":"text"}],"isError":true}})");
    // This request ended in a carriage return and a line feed; serve() takes both off before the
    // line is handled.
    EXPECT_EQ(out[6], R"({"id":11,"jsonrpc":"2.0","result":{}})");
    // The index counts from 0: "ab" fills 0 and 1, and the bad byte is at 2. mcp_answer checks the
    // encoding before it parses, so the complaint is about the byte and not about "ab" being no
    // JSON.
    EXPECT_EQ(
        out[7],
        R"({"error":{"code":-32700,"message":"parse error: invalid utf-8 sequence of 1 bytes from index 2"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(out[8], kPong);  // the last line, without a line feed
}

TEST(McpCommand, LineLimitCountsTheCarriageReturn) {
    // A line of exactly the limit is read whole (and is then not JSON).
    std::string exact(kLimit, ' ');
    // A line made of nothing but blanks would be skipped without an answer. The x makes it a line
    // that has to be answered.
    exact[0] = 'x';
    // With its line feed this line is kLimit + 1 bytes, exactly the cap read_all passes to
    // read_line. read_line looks for the line feed before it compares the length with the cap,
    // which is what lets this line pass.
    std::string input = exact + "\n" + kPing + "\n";
    // The limit less one plus a carriage return fits; the limit plus one does not.
    std::string fits(kLimit - 1, ' ');
    // Puts the ping over as many blanks as it is long, so the size stays kLimit - 1. Trailing
    // blanks are legal after JSON, and the carriage return added next brings the line to exactly
    // kLimit.
    fits.replace(0, kPing.size(), kPing);
    input += fits + "\r\n";
    // The blanks and the carriage return make kLimit + 1 bytes, so the cap is reached with no line
    // feed seen. The reader then skips through the line feed, and the ping behind it shows that
    // reading goes on at the right byte.
    input += std::string(kLimit, ' ') + "\r\n" + kPing + "\n";
    // Here skip_line meets the end of input instead of a line feed, which counts as success. The
    // line is still answered as too long, and the next read reports the end.
    input += std::string(kLimit + 5, 'y');  // an over-long last line without a line feed
    auto r = cli({"mcp"}, input);
    EXPECT_EQ(r.exit_code, 0);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 6u);
    // A parse error, not kTooLong, is the proof that the line reached the parser whole.
    EXPECT_EQ(json::parse(out[0])["error"]["code"], -32700);
    EXPECT_EQ(out[1], kPong);
    EXPECT_EQ(out[2], kPong);
    EXPECT_EQ(out[3], kTooLong);
    EXPECT_EQ(out[4], kPong);
    EXPECT_EQ(out[5], kTooLong);
}

TEST(McpCommand, NumericIdsKeepTheirText) {
    // The first id is far beyond 64 bits and the second is one below the smallest signed 64-bit
    // integer. Held as a double, either would come back with other digits. One request succeeds
    // and one fails, so both kinds of answer are covered.
    const std::string input =
        R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})"
        "\n"
        R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"nope"})"
        "\n";
    auto r = cli({"mcp"}, input);
    EXPECT_EQ(r.exit_code, 0);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0], R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(out[1],
              R"({"error":{"code":-32601,"message":"method not found: nope"},"id":-9223372036854775809,"jsonrpc":"2.0"})");
}

TEST(McpCommand, ALargeRequestIsAnsweredAndTheServerGoesOn) {
    // Close to the line limit: a tool call whose unknown argument holds
    // millions of empty objects.
    const std::string head =
        R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"doc_list","arguments":{"x":[)";
    // The last element has no comma after it; the brackets then close the array, the arguments,
    // the params and the request.
    const std::string tail = "{}]}}}";
    std::string big = head;
    // The target is 116 bytes under the line limit. At three bytes an element that is about 5.6
    // million empty objects, each costing far more as a parsed value than as text.
    big.reserve(16'777'100);
    while (big.size() + 3 + tail.size() <= 16'777'100) big += "{},";
    big += tail;
    // The ping behind the large request shows that the server still reads at the right place and
    // still serves.
    auto r = cli({"mcp"}, big + "\n" + kPing + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u);
    // Nothing follows "expected:" because doc_list takes no arguments. The raw string needs its
    // own delimiter, j, as the text itself holds a closing parenthesis followed by a quote.
    EXPECT_EQ(out[0],
              R"j({"error":{"code":-32602,"message":"doc_list: unknown argument \"x\" (expected: )"},"id":9,"jsonrpc":"2.0"})j");
    EXPECT_EQ(out[1], kPong);

    // Under an address-space limit of 256 MiB the tool call is still refused
    // (its arguments are checked before anything is built from them), while
    // a request that needs all of its values (a ping whose params hold the
    // same array) is answered with an internal error; the server goes on.
    std::string big_ping = R"({"jsonrpc":"2.0","id":10,"method":"ping","params":)";
    // Cut from the array's opening bracket, the first one in the request, to the end. With the
    // three braces dropped below, the one added after them closes the new request.
    big_ping += big.substr(big.find('['));
    big_ping.resize(big_ping.size() - 3);  // the tool call's closing "}}}"
    big_ping += "}";
    // ulimit -v counts KiB: 262,144 of them are 256 MiB. The limit set in the shell survives exec
    // and so holds for the server.
    const Args limited{"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" mcp", DOVEL_CLI_PATH};
    r = dovel_testing::run_tool(limited, big + "\n" + big_ping + "\n" + kPing + "\n", 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    out = lines_of(r.out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0],
              R"j({"error":{"code":-32602,"message":"doc_list: unknown argument \"x\" (expected: )"},"id":9,"jsonrpc":"2.0"})j");
    // The id is null although the request had id 10: serve() writes this answer from fixed text
    // after the allocation failed, without going back to the request.
    EXPECT_EQ(out[1],
              R"({"error":{"code":-32603,"message":"internal error: out of memory"},"id":null,"jsonrpc":"2.0"})");
    // Pong from the same process: the failed allocation was caught and its memory released, so the
    // server did not end with it.
    EXPECT_EQ(out[2], kPong);
}

// A text longer than a page holds is refused before anything is laid out,
// and the largest accepted one is added and edited under a 2 GiB address
// space with the server and its document alive afterwards.
TEST(McpCommand, PageTextsAreBoundedAndTheServerSurvivesTheLargest) {
    using nlohmann::json;
    const auto call = [](int id, const std::string& tool, const json& args) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", args}}}}.dump() + "\n";
    };
    // Far above the bound of 131,072 bytes that the refusal names, and still well within the limit
    // of a request line.
    const std::string too_long(2'000'000, 'x');
    // Grows by lines of 10 bytes while another still fits: 13,107 of them make 131,070 bytes, two
    // under the bound.
    std::string largest;
    while (largest.size() + 10 <= 131'072) largest += "word word\n";
    // As long as the accepted text but without a blank or a line break, so the edit brings one
    // unbroken run instead of many short lines.
    const std::string edited(largest.size(), 'y');
    // Requests 2, 5 and 7 carry the oversized text through three different tools: adding, editing
    // and replacing. Between them, requests 3 and 6 bring the largest text in and then edit it.
    // Document 1 is the blank one made by the first request, and the others work on it in turn.
    std::string input = call(1, "doc_create", {{"from", "blank"}, {"pages", 1}});
    input += call(2, "page_add_text", {{"doc", 1}, {"page", 1}, {"at", {10, 10}}, {"text", too_long}});
    input += call(3, "page_add_text", {{"doc", 1}, {"page", 1}, {"rect", {0, 0, 612, 792}}, {"text", largest}});
    input += call(4, "text_paragraphs", {{"doc", 1}, {"page", 1}});
    input += call(5, "text_edit", {{"doc", 1}, {"page", 1}, {"paragraph", 1}, {"text", too_long}});
    input += call(6, "text_edit", {{"doc", 1}, {"page", 1}, {"paragraph", 1}, {"text", edited}});
    input += call(7, "text_replace", {{"doc", 1}, {"find", "y"}, {"replace", too_long}});
    input += call(8, "doc_list", json::object());
    // 2,097,152 KiB are 2 GiB. The server inherits the limit through exec.
    const Args limited{"/bin/sh", "-c", "ulimit -v 2097152 && exec \"$0\" mcp", DOVEL_CLI_PATH};
    auto r = dovel_testing::run_tool(limited, input + kPing + "\n", 300);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 9u) << r.err;
    const std::string refusal = "is 2000000 bytes of text; at most 131072 fit on a page";
    // Answers are in request order, so indexes 1, 4 and 6 are requests 2, 5 and 7. The output is
    // cut to 300 characters in a failure message, since an answer may be very long.
    for (std::size_t i : {1u, 4u, 6u}) {
        EXPECT_NE(out[i].find(refusal), std::string::npos) << i << ": " << out[i].substr(0, 300);
        EXPECT_NE(out[i].find("\"isError\":true"), std::string::npos) << i;
    }
    EXPECT_EQ(out[2].find("\"isError\":true"), std::string::npos) << out[2].substr(0, 300);
    // The document list comes after all the refusals and the large edit, and must still name
    // document 1.
    EXPECT_NE(out[7].find("\"doc\":1"), std::string::npos) << out[7].substr(0, 300);
    EXPECT_EQ(out[8], kPong);
}

// The text tools on a text box of 32,768 lines work within what the same
// lines drawn as a plain page take: under a 512 MiB address space both
// pages are listed and have every "1" replaced, and give the same answers.
TEST(McpCommand, TextToolsOnALargeTextBoxTakeWhatThePlainPageTakes) {
    using nlohmann::json;
    // The count is checked against the listings below, and the number of replacements is worked
    // out from it.
    constexpr int kLines = 32768;
    const auto call = [](int id, const std::string& tool, const json& args) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", args}}}}.dump() + "\n";
    };
    std::string text, content = "BT /F 12 Tf\n";
    for (int i = 0; i < kLines; ++i) {
        text += fmt::format("{}\n", i % 10);
        // Tm sets the position afresh instead of moving on from the line before, so each line
        // stands by itself. Starting at 780 and going down 14.4 a line, the last one lies at
        // -471,064.8: most of the lines are far below the page and must be listed all the same.
        content += fmt::format("1 0 0 1 0 {} Tm ({}) Tj\n", 780 - 14.4 * i, i % 10);
    }
    content += "ET";
    TempDir dir;
    const std::string plain = (dir / "plain.pdf").string();
    const std::string bytes = dovel_testing::PdfBuilder::helvetica_pages({content}).build();
    ASSERT_TRUE(dovel_testing::write_file(plain, bytes.data(), bytes.size()));
    std::string input = call(1, "doc_open", {{"path", plain}});
    input += call(2, "doc_create", {{"from", "blank"}, {"pages", 1}});
    input += call(3, "page_add_text", {{"doc", 2}, {"page", 1}, {"rect", {0, 0, 612, 792}}, {"text", text}});
    // The plain page is document 1 and the text box document 2, in the order they were opened.
    // Each is listed, changed and listed again, under ids 10 to 12 and 20 to 22, so that the two
    // sets of answers can be checked alike.
    for (int doc : {1, 2}) {
        input += call(10 * doc, "text_lines", {{"doc", doc}, {"page", 1}});
        input += call(10 * doc + 1, "text_replace", {{"doc", doc}, {"find", "1"}, {"replace", "b"}});
        input += call(10 * doc + 2, "text_lines", {{"doc", doc}, {"page", 1}});
    }
    // 524,288 KiB are 512 MiB, for both documents together. --root / is needed because the plain
    // file lies in a temporary folder outside the one the server starts in.
    const Args limited{"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" mcp --root /", DOVEL_CLI_PATH};
    auto r = dovel_testing::run_tool(limited, input + kPing + "\n", 300);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto out = lines_of(r.out);
    // Three requests to set up, three for each of the two documents, and the ping.
    ASSERT_EQ(out.size(), 10u) << r.err;
    std::vector<json> answers;
    // Stops one short of the end: the last line is the ping's answer, which has no structured
    // content.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        const json a = json::parse(out[i], nullptr, false);
        ASSERT_TRUE(a.contains("result")) << i << ": " << out[i].substr(0, 300);
        EXPECT_FALSE(a["result"].value("isError", false)) << i << ": " << out[i].substr(0, 300);
        answers.push_back(a["result"]["structuredContent"]);
    }
    EXPECT_EQ(out[9], kPong);
    // Indexes of the first listing of each document: 3 follows the three set-up answers, and 6
    // comes three answers later.
    for (std::size_t first : {3u, 6u}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(answers[first]["count"], kLines);
        EXPECT_EQ(answers[first + 1]["replaced"], kLines / 10 + 1);
        EXPECT_EQ(answers[first + 2]["count"], kLines);
        EXPECT_EQ(answers[first + 2]["lines"][1]["text"], "b");
        EXPECT_EQ(answers[first + 2]["lines"][kLines - 1]["text"], "7");
    }
}

// `dovel-cli mcp` as a child talked to one request at a time, whose
// resident memory can be read between requests.
class Server {
public:
    Server() {
        int in[2], out[2];
        // Close-on-exec keeps the pipe ends out of the child except for the copies dup2 makes
        // below. A child holding the write end of its own input would not see that input end, and
        // the destructor would wait for good. On failure the object stays unstarted, which
        // started() reports.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn takes pointers to writable characters, so the words live in strings of their
        // own that outlast the call.
        std::string program = DOVEL_CLI_PATH, command = "mcp", root = "--root", slash = "/";
        char* argv[] = {program.data(), command.data(), root.data(), slash.data(), nullptr};
        // After a failed spawn the content of pid_ is not to be relied on, so it is set back to
        // the value that means not started.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. While it still held out[1], a read in call() would
        // block for good if the server died, instead of reporting the end.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Server() {
        // Closing the server's input comes before the wait, because the end of input is what makes
        // it stop. Waiting first would block both sides.
        close(to_);
        close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

    // The answer to a tool call.
    json call(const std::string& tool, const json& args) {
        // The id is counted up for each call, so no two requests of one server share one.
        const json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/call"},
                              {"params", {{"name", tool}, {"arguments", args}}}};
        const std::string line = request.dump() + "\n";
        // A partial write counts as a failure and gives a null value. The requests sent here are
        // short, so they fit into the pipe at once.
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
        std::string answer;
        // Reads a byte at a time up to the line feed, so nothing of a later line is taken and lost
        // and no buffer is kept between calls. If the server goes away, the loop ends and the
        // incomplete text parses to a discarded value.
        char c = 0;
        while (read(from_, &c, 1) == 1 && c != '\n') answer += c;
        return json::parse(answer, nullptr, false);
    }

    // Resident memory in kB, from /proc.
    long resident_kb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            // The name with its colon is six characters long. stol skips the blanks after it and
            // stops before the unit, so "VmRSS:   40000 kB" gives 40000.
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        // Reached when the process is gone or its status has no such line.
        return -1;
    }

private:
    // -1 until a child runs. The destructor waits for positive values alone, since waitpid with -1
    // would wait for any child of the test process.
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int id_ = 0;
};

// Documents opened and closed leave the server's resident memory near where
// it was before them.
TEST(McpCommand, MemoryIsGivenBackAfterClosing) {
    TempDir dir;
    const std::string file = (dir / "big.pdf").string();
    // Ten thousand pages, so that what one open document holds stands out clearly against the
    // server itself.
    const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(10000).build();
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    Server server;
    ASSERT_TRUE(server.started());
    // The first open and close leaves what every run keeps (code pages,
    // tables read once).
    const auto open = [&] {
        // Gives the id of the document, or null when the open failed; the first use is checked
        // before any measurement is made.
        const json answer = server.call("doc_open", {{"path", file}});
        return answer["result"]["structuredContent"]["doc"];
    };
    json first = open();
    ASSERT_TRUE(first.is_number()) << first;
    server.call("doc_close", {{"doc", first}});
    // The baseline is taken after one open and close, not at the start, so that what stays loaded
    // after the first use is not counted as memory held on to.
    const long before = server.resident_kb();
    std::vector<json> ids;
    // The same file ten times over, all open at once: each open gives a document of its own, with
    // an id that must be closed separately.
    for (int i = 0; i < 10; ++i) ids.push_back(open());
    const long opened = server.resident_kb();
    for (const json& id : ids) server.call("doc_close", {{"doc", id}});
    const long closed = server.resident_kb();
    // Guards the check below: if the open documents took next to nothing, the memory after closing
    // would be low whether or not it was given back.
    EXPECT_GT(opened, before + 16000) << "the open documents should hold memory";
    // Leaves room for half as much again as the baseline: from 40,000 kB the server may settle at
    // up to 60,000 kB.
    EXPECT_LE(closed, before * 3 / 2) << "before " << before << " kB, open " << opened << " kB";
}

// doc_split's parts reach the disk with one flush of their file system once
// every part is written, before the answer, not a flush of each part and of
// the folder after each.
TEST(McpCommand, SplitPartsAreFlushedOnceAtTheEnd) {
    if (!dovel_testing::have_tool("strace")) GTEST_SKIP() << "strace not installed";
    TempDir dir;
    const std::string file = (dir / "in.pdf").string();
    const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(6).build();
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    const json open = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                       {"params", {{"name", "doc_open"}, {"arguments", {{"path", file}}}}}};
    const json split = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                        {"params",
                         {{"name", "doc_split"},
                          {"arguments", {{"doc", 1}, {"every", 1}, {"out_dir", (dir / "parts").string()}}}}}};
    const std::string log = (dir / "calls.txt").string();
    // -f follows the threads as well as the first process, since a flush may come from any of
    // them. The filter names four flushing calls, so a switch from one to another still shows up
    // in the log.
    auto r = dovel_testing::run_tool({"strace", "-f", "-e", "trace=fsync,fdatasync,sync,syncfs", "-o", log,
                                      DOVEL_CLI_PATH, "mcp", "--root", "/"},
                                     open.dump() + "\n" + split.dump() + "\n", 120);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    const json files = json::parse(out[1])["result"]["structuredContent"]["files"];
    // Six pages split at every page give six parts.
    ASSERT_EQ(files.size(), 6u) << out[1];
    // The whole list is compared: one syncfs and nothing else. A single fsync of a part or of the
    // folder would add an entry and fail.
    EXPECT_EQ(dovel_testing::flush_calls(log), std::vector<std::string>{"syncfs("});
    for (const json& part : files) {
        const std::string path = part["path"];
        // One flush at the end must not cost correctness, so qpdf reads each part back from the
        // path the answer gave.
        auto check = dovel_testing::run_tool({"qpdf", "--check", path}, "", 60);
        EXPECT_EQ(check.exit_code, 0) << path << ": " << check.out;
    }
}

TEST(McpCommand, ConfinementOptionsAndBanner) {
    TempDir dir;
    // The option and its folder in one word, joined by "=". With no input the server prints its
    // banners and ends at once.
    auto r = cli({"mcp", "--automation-read-root=" + dir.path().string()}, "");
    EXPECT_EQ(r.exit_code, 0);
    const std::string canonical = std::filesystem::canonical(dir.path()).string();
    // A read root alone leaves the write root at "none": naming one root gives up the default of
    // the starting folder for both.
    EXPECT_EQ(r.err, "dovel-cli: files confined: read root " + canonical +
                         ", write root none\ndovel-cli: MCP server on stdio (protocol "
                         "2025-06-18); close stdin to stop\n");
    EXPECT_EQ(r.out, "");
    // A word that is no option does not stop the server. The output is compared raw, so this also
    // covers the line feed after an answer to a line that had none.
    auto stray = cli({"mcp", "stray"}, kPing);
    EXPECT_EQ(stray.out, kPong + "\n");
}

// Unlike the other commands, mcp reports a closed standard output and fails.
struct ClosedRun {
    // Stays -1 when the program could not be started or ended by a signal, so neither can pass for
    // an exit code.
    int exit_code = -1;
    std::string err;
};

// Runs `mcp` with standard descriptor `closed` (0 or 1) closed; a ping is
// sent on standard input when that stays open.
ClosedRun run_mcp_with_closed(int closed) {
    ClosedRun run;
    // These pipes are not close-on-exec, so the child would inherit all four ends. The file
    // actions below close the two it must not hold.
    int in_pipe[2], err_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(err_pipe) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Skipped when standard input is the one to be closed. The actions run in the order they are
    // added.
    if (closed != 0) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_addclose(&fa, closed);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    // Without this the child would keep a writing end of its own input and would not see that
    // input end once the parent closes its side.
    posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
    posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
    std::string path = DOVEL_CLI_PATH, word = "mcp";
    char* argv[] = {path.data(), word.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(err_pipe[1]);
    if (spawned == 0 && closed != 0) {
        // A ping is far smaller than a pipe's buffer, so the write cannot block however late the
        // child reads it.
        const std::string request = kPing + "\n";
        (void)!::write(in_pipe[1], request.data(), request.size());
    }
    ::close(in_pipe[1]);
    char buf[256];
    // Reads to the end before waiting for the child, which could otherwise block on a full pipe
    // and not exit. The end comes because the parent has already closed its own copy of the
    // writing end.
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) {
        run.err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err_pipe[0]);
    int status = 0;
    // The status is looked at just when waitpid returned this child and the child exited by
    // itself.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    return run;
}

TEST(McpCommand, ClosedStdoutIsAFailure) {
    // The ping matters here: a closed standard output shows when there is an answer to write, and
    // with no request the server would end with success.
    auto run = run_mcp_with_closed(1);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("dovel-cli: standard output: Bad file descriptor"), std::string::npos)
        << run.err;
}

TEST(McpCommand, ClosedStdinIsAFailure) {
    // Held on /dev/null at start, a closed standard input still reads as
    // closed, not as an empty one.
    auto run = run_mcp_with_closed(0);
    // No request is needed: the first read fails with EBADF, which the reading thread passes on as
    // an item and serve() turns into a failed command.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("dovel-cli: standard input: Bad file descriptor"), std::string::npos)
        << run.err;
}

TEST(RunCommand, KeyValueArgumentsAndErrors) {
    // `run` prints its result indented over several lines, unlike the one-line answers of the
    // server.
    auto r = cli({"run", "sign_keychain_ids"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\n  \"count\": 0,\n  \"ids\": []\n}\n");
    // The argument is refused by name before its value or the repetition matters: "a" is named
    // once.
    auto unknown = cli({"run", "doc_list", "a=1", "a=2"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "dovel-cli: doc_list: unknown argument \"a\" (expected: )\n");
    // "=5" has an equals sign, so it passes as a pair with an empty key and is refused by the
    // tool's own check. The word "pages" further down has none and is refused by `run` itself.
    auto empty_key = cli({"run", "doc_list", "=5"});
    EXPECT_EQ(empty_key.err, "dovel-cli: doc_list: unknown argument \"\" (expected: )\n");
    auto no_tool = cli({"run", "no_tool"});
    EXPECT_EQ(no_tool.err, "dovel-cli: unknown tool \"no_tool\"\n");
    auto no_eq = cli({"run", "doc_info", "doc=1", "pages"});
    EXPECT_EQ(no_eq.err, "dovel-cli: run: expected key=value, got \"pages\"\n");
    // Missing required argument: the value parse reached the dispatch.
    auto missing = cli({"run", "page_rotate", "doc=null"});
    EXPECT_EQ(missing.err, "dovel-cli: page_rotate: missing argument doc\n");
    // A document id in a single call: nothing can be open yet, and the
    // message says where the document the user meant would be.
    auto no_doc = cli({"run", "form_fill", "doc=1", R"(values={"name": "x"})"});
    EXPECT_EQ(no_doc.exit_code, 1);
    EXPECT_EQ(no_doc.err,
              "dovel-cli: no open document with id 1 (see doc_list); each `dovel-cli run` is a session of its "
              "own, so open the file in the same run: `dovel-cli run TOOL --open FILE ...`, or doc_open and "
              "this tool in a step file run with `dovel-cli run --script steps.json`\n");
}

TEST(RunCommand, ToolHelpPrintsTheToolsArguments) {
    auto help = cli({"run", "doc_watermark", "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    // The first line joins the tool's name and its title with an em dash, and the description
    // starts right below it.
    EXPECT_TRUE(help.out.starts_with("doc_watermark \u2014 Add watermark\nAdd a watermark: ")) << help.out;
    EXPECT_NE(help.out.find("\narguments (* required):\n"), std::string::npos) << help.out;
    // The star marks a required argument; "file" and "opacity" below have none. The bounds of a
    // number are put in words: "≥ 1" here and "from 0 to 1" for the opacity.
    EXPECT_NE(help.out.find("\n  doc*  integer \u2265 1 \u2014 Document id from doc_open or doc_list.\n"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("\n  file  string \u2014 An image, or a PDF.\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  opacity  number from 0 to 1\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\nrun it: dovel-cli run doc_watermark key=value"), std::string::npos) << help.out;
    // -h as well, after other arguments; a tool without arguments says so.
    EXPECT_EQ(cli({"run", "doc_watermark", "doc=1", "-h"}).out, help.out);
    // An empty argument table would look like a fault in the help, so the tool says it in words.
    EXPECT_NE(cli({"run", "doc_list", "--help"}).out.find("\nno arguments\n"), std::string::npos);
    auto unknown = cli({"run", "no_tool", "--help"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "dovel-cli: run: unknown tool \"no_tool\" (`dovel-cli tools` lists them all)\n");
}

TEST(RunCommand, AScriptFromStandardInput) {
    // "-" stands for standard input. The results come one after another as separate JSON values,
    // not as one array.
    auto r = cli({"run", "--script", "-"}, R"([{"tool": "doc_list"}, {"tool": "sign_keychain_ids"}])");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"documents\": []\n}\n{\n  \"count\": 0,\n  \"ids\": []\n}\n");
    // A step whose "tool" is not a string is reported as if it had none, with the number of the
    // step counted from 1.
    auto report = cli({"run", "--script", "-", "--report"}, "[{\"tool\": 5}]");
    EXPECT_EQ(report.exit_code, 1);
    EXPECT_EQ(report.err, "dovel-cli: step 1: missing \"tool\"\n");
    // Thirteen characters are "dovel-cli: " and "-:", the script's name being "-". The parser's
    // own wording after them is left free.
    EXPECT_EQ(cli({"run", "--script", "-"}, "[").err.substr(0, 13), "dovel-cli: -:");
}

TEST(RunCommand, Scripts) {
    TempDir dir;
    const auto script = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the path is handed to the program.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const std::string empty = script("empty.json", " [ ] \n");
    EXPECT_EQ(cli({"run", "--script", empty}).out, "");
    // Without steps a plain run prints nothing, while a report still prints its frame, so a
    // program reading it gets valid JSON.
    EXPECT_EQ(cli({"run", "--script", empty, "--report"}).out,
              "{\n  \"ok\": true,\n  \"steps\": []\n}\n");
    // The failing step stands in the middle, so one script shows what is kept of the step before
    // it and what becomes of the one after it. The file x.pdf must not exist in the folder the
    // test runs in.
    const std::string three = script(
        "three.json",
        R"([{"tool": "doc_list"}, {"tool": "doc_open", "args": {"path": "x.pdf"}}, {"tool": "doc_list"}])");
    auto plain = cli({"run", "--script", three});
    EXPECT_EQ(plain.exit_code, 1);
    // The first step's output was printed before the second failed, and the third did not run: its
    // empty list would appear a second time.
    EXPECT_EQ(plain.out, "{\n  \"documents\": []\n}\n");
    EXPECT_EQ(plain.err,
              "dovel-cli: step 2 (doc_open): x.pdf: No such file or directory (os error 2)\n");
    auto report = cli({"run", "--script", three, "--report"});
    EXPECT_EQ(report.exit_code, 1);
    const json j = json::parse(report.out);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["steps"][0]["status"], "ok");
    // The result of a step is an array, even for a tool with a single value to give.
    EXPECT_EQ(j["steps"][0]["result"], json::parse(R"([{"documents":[]}])"));
    EXPECT_EQ(j["steps"][1]["status"], "error");
    // A step that was not reached is still listed, as "skipped", so the report has one entry for
    // each step of the script.
    EXPECT_EQ(j["steps"][2], json::parse(R"({"status":"skipped","step":3,"tool":"doc_list"})"));
    EXPECT_EQ(report.err, plain.err);
    EXPECT_EQ(
        cli({"run", "--script", script("a.json", R"([{"tool": "doc_list", "args": [1]}])")}).err,
        "dovel-cli: step 1 (doc_list): arguments must be a JSON object\n");
    EXPECT_EQ(cli({"run", "--script", script("t.json", R"([{"tool": 5}])")}).err,
              "dovel-cli: step 1: missing \"tool\"\n");
    // Columns count from 1: the first array and the blank take columns 1 to 3, and the second
    // array starts at column 4.
    const std::string trailing = script("tr.json", "[] []");
    EXPECT_EQ(cli({"run", "--script", trailing}).err,
              "dovel-cli: " + trailing + ": trailing characters at line 1 column 4\n");
    const std::string gone = (dir / "gone.json").string();
    // Compares 11 characters of "dovel-cli: ", the path, and the two characters ": " after it.
    // What follows is left out of the comparison.
    EXPECT_EQ(cli({"run", "--script", gone}).err.substr(0, 11 + gone.size() + 2),
              "dovel-cli: " + gone + ": ");
}

// One line runs a job on the user's file: --open opens it as the run's
// document, tools not given a doc act on it, --then chains tools in the same
// session and --save writes the result.
TEST(RunCommand, AJobOnYourFileInOneLine) {
    TempDir dir;
    const std::string in = (dir / "in.pdf").string();
    std::ofstream(in, std::ios::binary) << dovel_testing::PdfBuilder::helvetica_pages(
                                               {"BT /F1 24 Tf 72 700 Td (keep secret words) Tj ET"})
                                               .build();
    const std::string out = (dir / "out.pdf").string();
    // redact_mark and redact_apply are both run without a doc argument; they share the document
    // opened by --open. --save then writes it to another file, so the input can be compared
    // afterwards.
    auto redacted = cli({"run", "redact_mark", "--open", in, "find=secret", "--then", "redact_apply", "--save", out});
    ASSERT_EQ(redacted.exit_code, 0) << redacted.err;
    EXPECT_EQ(redacted.err, "");
    auto text = cli({"text", out});
    EXPECT_NE(text.out.find("keep"), std::string::npos) << text.out;
    // Checked through the text command on the saved file: the marked word must be gone from the
    // text itself, with its neighbours still there.
    EXPECT_EQ(text.out.find("secret"), std::string::npos) << text.out;
    EXPECT_EQ(cli({"text", in}).out.find("secret") != std::string::npos, true);  // the input is untouched
    // A tool that makes a document makes it the run's document.
    const std::string blank = (dir / "blank.pdf").string();
    // No --open here: page_rotate and --save both work on the document that doc_create has just
    // made.
    auto made = cli({"run", "doc_create", "from=blank", "pages=2", "--then", "page_rotate", "pages=[1]", "degrees=90",
                     "--save", blank});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_NE(cli({"info", blank}).out.find("\"pages\": 2,"), std::string::npos);
    struct Refusal {
        Args args;
        std::string err;
    };
    // The first two look alike but fail at different points. doc_info needs a document and stops
    // at its missing argument; doc_list needs none, so it is --save that finds nothing to write.
    // The other refusals concern options that depend on each other, a tool that does not exist and
    // a file that does not.
    const std::vector<Refusal> refusals = {
        {{"run", "doc_info", "--save", out}, "dovel-cli: doc_info: missing argument doc\n"},
        {{"run", "doc_list", "--save", out}, "dovel-cli: run: --save needs a document: give --open FILE\n"},
        {{"run", "doc_info", "--password", "x"}, "dovel-cli: run: --password needs --open\n"},
        {{"run", "doc_info", "--open", in, "--full"}, "dovel-cli: run: --full needs --save\n"},
        {{"run", "doc_info", "--open", in, "--then", "nosuch"}, "dovel-cli: unknown tool \"nosuch\"\n"},
        {{"run", "--script", "x.json", "--open", in},
         "dovel-cli: run: --open, --then and --save run tools named on the line, not --script\n"},
        {{"run", "doc_info", "--open", (dir / "gone.pdf").string()},
         "dovel-cli: " + (dir / "gone.pdf").string() + ": No such file or directory (os error 2)\n"},
    };
    for (const auto& r : refusals) {
        auto run = cli(r.args);
        EXPECT_EQ(run.exit_code, 1) << r.err;
        EXPECT_EQ(run.err, r.err);
    }
}

TEST(RunCommand, SignatureToolsInOneScript) {
    TempDir dir;
    const std::string id = (dir / "id.p12").string(), out = (dir / "signed.pdf").string(),
                      sample = (dovel_testing::project_root() / "examples" / "sample.pdf").string();
    // The braces of the JSON are doubled for fmt::format. The paths go in as they are, so they
    // must hold nothing that JSON would need escaped. Order matters: the first step writes the
    // identity file that the second trusts and the fourth signs with, and document 1 comes from
    // the third.
    std::ofstream(dir / "sign.json") << fmt::format(
        R"([{{"tool": "sign_id_create", "args": {{"name": "Run Signer", "password": "run-password", "path": "{}", "key": "p256"}}}},
            {{"tool": "sign_trust", "args": {{"paths": ["{}"], "password": "run-password"}}}},
            {{"tool": "doc_open", "args": {{"path": "{}"}}}},
            {{"tool": "sign_document", "args": {{"doc": 1, "id": "{}", "password": "run-password", "rect": [72, 72, 272, 132], "out": "{}"}}}},
            {{"tool": "sign_list", "args": {{"doc": 1}}}}])",
        id, id, sample, id, out);
    auto run = cli({"run", "--script", (dir / "sign.json").string(), "--report"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json report = json::parse(run.out);
    ASSERT_EQ(report["steps"].size(), 5u);
    EXPECT_EQ(report["steps"][1]["result"][0]["trusted"][0]["name"], "Run Signer");
    EXPECT_EQ(report["steps"][3]["result"][0]["path"], out);
    // Step 5 asks about document 1 and not about the written file, so it shows that the open
    // document itself carries the new signature.
    const json& listed = report["steps"][4]["result"][0];
    EXPECT_EQ(listed["all_valid"], true);
    EXPECT_EQ(listed["signatures"][0]["signer"], "Run Signer");
    // The refusals keep their words through the key=value form.
    EXPECT_EQ(cli({"run", "sign_id_create", "name=\" \"", "password=\"longenough\"", "path=\"x.p12\""}).err,
              "dovel-cli: name must not be empty\n");
    EXPECT_EQ(cli({"run", "sign_trust", "clear=1"}).err, "dovel-cli: clear must be true or false\n");
}

TEST(BatchCommand, CallsTheBatchTool) {
    // Both steps are known and in the order the message asks for; the list differs from
    // "convert,ocr" by the blank after the comma and is refused with the tool's own words.
    auto r = cli({"batch", "a.pdf", "--steps", "convert, ocr", "--out-dir", "o"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dovel-cli: steps must be unique convert/ocr/optimize steps, with convert first when present\n");
}

}  // namespace
}  // namespace mcp_test

namespace mcp_test {
namespace {

// A long job asked with a progress token reports its steps before its
// answer, its progress growing and never past its total; a batch over
// files reports each file.
TEST(McpCommand, ProgressOfALongJobComesBeforeItsAnswer) {
    TempDir dir;
    const std::string file = (dir / "long.pdf").string();
    const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(3000).build();
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    // The token travels in "_meta", beside the arguments and not among them, so the tool's
    // argument check does not see it.
    const json optimize = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                           {"params",
                            {{"name", "doc_optimize"},
                             {"arguments", {{"doc", 1}, {"path", (dir / "small.pdf").string()}}},
                             {"_meta", {{"progressToken", "opt"}}}}}};
    const auto r = cli({"mcp", "--root", "/"}, tool_call(1, "doc_open", {{"path", file}}) + optimize.dump() + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto out = lines_of(r.out);
    // At least the answer to the open, one notification and the answer to the job.
    ASSERT_GE(out.size(), 3u) << r.out.substr(0, 2000);
    std::vector<json> notes;
    std::size_t answer = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const json line = json::parse(out[i], nullptr, false);
        if (line.value("method", "") == "notifications/progress") {
            EXPECT_EQ(answer, 0u) << "a notification after the answer: " << out[i];
            notes.push_back(line["params"]);
        } else if (line.contains("id") && line["id"] == 2) {
            answer = i;
        }
    }
    ASSERT_GT(answer, 0u) << r.out.substr(0, 2000);
    EXPECT_FALSE(result_text(out[answer]).second) << out[answer].substr(0, 400);
    ASSERT_FALSE(notes.empty());
    // Starting at 0 with a strict comparison asks for two things: the first report is already
    // above 0, and no value is sent twice.
    double last = 0;
    for (const json& n : notes) {
        EXPECT_EQ(n["progressToken"], "opt");
        const double progress = n["progress"].get<double>();
        EXPECT_GT(progress, last) << n.dump();
        // The total is optional in a notification, so it is compared where it is present.
        if (n.contains("total")) EXPECT_LE(progress, n["total"].get<double>()) << n.dump();
        EXPECT_TRUE(n.contains("message")) << n.dump();
        last = progress;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "small.pdf"));

    // Without a token nothing is reported.
    const json quiet = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                        {"params",
                         {{"name", "doc_optimize"}, {"arguments", {{"doc", 1}, {"path", (dir / "quiet.pdf").string()}}}}}};
    const auto q = cli({"mcp", "--root", "/"}, tool_call(1, "doc_open", {{"path", file}}) + quiet.dump() + "\n");
    EXPECT_EQ(q.out.find("notifications/progress"), std::string::npos);
    // With the same job and no token, the two answers are all that is written.
    EXPECT_EQ(lines_of(q.out).size(), 2u);
}

// A cancelled job stops with nothing of its output written and no answer;
// the server answers the next request. The cancellation comes right after
// the request, while the job (10,000 pages, a second or more) runs or
// before it starts.
TEST(McpCommand, ACancelledJobWritesNothingAndGetsNoAnswer) {
    TempDir dir;
    const std::string file = (dir / "long.pdf").string();
    const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(10000).build();
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    std::filesystem::create_directories(dir / "images");
    // One tool to interrupt, with its arguments and the file it would have written. Each case gets
    // a server of its own, so the document is number 1 in both.
    struct Case {
        const char* tool;
        json args;
        std::filesystem::path output;  // what must not be there
    };
    const std::vector<Case> cases = {
        {"doc_optimize", {{"doc", 1}, {"path", (dir / "small.pdf").string()}}, dir / "small.pdf"},
        {"doc_export_images", {{"doc", 1}, {"folder", (dir / "images").string()}, {"dpi", 18}},
         dir / "images" / "long_page_1.png"},
    };
    for (const auto& c : cases) {
        const json call = {{"jsonrpc", "2.0"}, {"id", "job"}, {"method", "tools/call"},
                           {"params", {{"name", c.tool}, {"arguments", c.args}, {"_meta", {{"progressToken", 7}}}}}};
        // Has no id of its own, which cancelled_request() in mcp.cpp insists on. The reading
        // thread acts on it at once instead of queueing it behind the job.
        const json cancel = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
                             {"params", {{"requestId", "job"}, {"reason", "the user stopped it"}}}};
        const auto r = cli({"mcp", "--root", "/"}, tool_call(1, "doc_open", {{"path", file}}) + call.dump() + "\n" +
                                                       cancel.dump() + "\n" + kPing + "\n");
        ASSERT_EQ(r.exit_code, 0) << c.tool << ": " << r.err;
        // Looks for the id and not for any mention of the job: progress notifications may have
        // been written before it was called off, and they carry the token instead.
        EXPECT_EQ(r.out.find("\"id\":\"job\""), std::string::npos) << c.tool << ": " << r.out.substr(0, 2000);
        const auto out = lines_of(r.out);
        ASSERT_FALSE(out.empty());
        // The last line is what counts, as the number of notifications before it depends on how
        // far the job got.
        EXPECT_EQ(out.back(), kPong) << c.tool;
        EXPECT_FALSE(std::filesystem::exists(c.output)) << c.tool;
    }
    // No page at all may be left behind, not just the first one that the case names.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "images"));
}

}  // namespace
}  // namespace mcp_test

namespace mcp_test {
namespace {

// Recognition reports each page it draws; a cancelled recognition applies
// nothing to the document.
TEST(McpCommand, RecognitionReportsItsPagesAndACancelledOneAppliesNothing) {
    if (!dovel_testing::have_tool("tesseract")) GTEST_SKIP() << "tesseract is not installed; skipping";
    TempDir dir;
    const std::string file = (dir / "three.pdf").string();
    const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(3).build();
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    // Without a token "_meta" is left out entirely, so the same call serves for the reported run
    // and for the silent one that is cancelled.
    const auto call = [](const std::string& id, bool token) {
        json params = {{"name", "ocr_recognize"}, {"arguments", {{"doc", 1}, {"force_ocr", true}}}};
        if (token) params["_meta"] = {{"progressToken", "ocr"}};
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}}.dump() + "\n";
    };
    const auto r = cli({"mcp", "--root", "/"}, tool_call(1, "doc_open", {{"path", file}}) + call("read", true));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> messages;
    for (const auto& text : lines_of(r.out)) {
        const json line = json::parse(text, nullptr, false);
        if (line.value("method", "") == "notifications/progress") messages.push_back(line["params"]["message"]);
    }
    ASSERT_FALSE(messages.empty()) << r.out.substr(0, 1000);
    for (const auto& m : messages) EXPECT_TRUE(m.starts_with("page ")) << m;
    EXPECT_NE(r.out.find("\"id\":\"read\""), std::string::npos);

    const json cancel = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "read"}}}};
    const auto c = cli({"mcp", "--root", "/"}, tool_call(1, "doc_open", {{"path", file}}) + call("read", false) +
                                                   cancel.dump() + "\n" + tool_call(3, "doc_list", json::object()));
    ASSERT_EQ(c.exit_code, 0) << c.err;
    EXPECT_EQ(c.out.find("\"id\":\"read\""), std::string::npos) << c.out.substr(0, 1000);
    const auto out = lines_of(c.out);
    ASSERT_FALSE(out.empty());
    const auto listed = result_text(out.back());
    // The blank after the colon belongs to the indented JSON of the text content. "dirty" being
    // false shows that the cancelled run made no change to the document.
    EXPECT_NE(listed.first.find("\"dirty\": false"), std::string::npos) << listed.first.substr(0, 400);
}

}  // namespace
}  // namespace mcp_test

namespace mcp_test {
namespace {

// The notifications/progress messages a run wrote before the answer to
// the request `id`, and whether that answer came.
std::pair<std::vector<std::string>, bool> progress_before(const std::string& out, const json& id) {
    // Stops at the answer, so messages that came after it are left out. If no line carries the id,
    // it gives the messages found with false.
    std::vector<std::string> messages;
    for (const auto& text : lines_of(out)) {
        const json line = json::parse(text, nullptr, false);
        if (line.value("method", "") == "notifications/progress")
            messages.push_back(line["params"].value("message", ""));
        else if (line.contains("id") && line["id"] == id)
            return {messages, true};
    }
    return {messages, false};
}

std::string call_with_token(const std::string& id, const std::string& tool, const json& args) {
    // The id of the request doubles as its progress token.
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", args}, {"_meta", {{"progressToken", id}}}}}}
               .dump() +
           "\n";
}

// A dynamic XFA form of one repeated row two to a page, `rows` rows of data.
std::string long_xfa_form(int rows) {
    std::string data;
    // The loop index is the row's value, so each row has data of its own. A row is 300 high in a
    // content area of 700: two take 600 and a third would need 900, so 400 rows make 200 pages.
    for (int i = 0; i < rows; ++i) data += fmt::format("<row><v>{}</v></row>", i);
    const std::string xdp =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet>"
        "<pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" long=\"792\"/></pageArea></pageSet>"
        "<subform name=\"row\" layout=\"tb\" w=\"500\" h=\"300\"><occur min=\"0\" max=\"-1\"/>"
        "<field name=\"v\" w=\"100\" h=\"20\"><ui><textEdit/></ui></field></subform></subform></template>"
        "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>" +
        data + "</form1></xfa:data></xfa:datasets></xdp:xdp>";
    return dovel_xfa::form_testing::xfa_stream_pdf(xdp);
}

// A PDF/A conversion reports its pages and stages, and one called off
// leaves the document as it was; laying out a dynamic form reports its
// pages as they are made.
TEST(McpCommand, ConversionAndFormLayoutReportTheirSteps) {
    TempDir dir;
    const std::string file = (dir / "long.pdf").string();
    const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(3000).build();
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    const auto r = cli({"mcp", "--root", "/"}, tool_call(1, "doc_open", {{"path", file}}) +
                                                   call_with_token("convert", "pdfa_convert", {{"doc", 1}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto [converting, converted] = progress_before(r.out, "convert");
    EXPECT_TRUE(converted) << r.out.substr(0, 2000);
    const auto has = [](const std::vector<std::string>& messages, std::string_view m) {
        return std::find(messages.begin(), messages.end(), m) != messages.end();
    };
    // Asked for by name, so that a conversion reporting nothing but its pages would not pass.
    EXPECT_TRUE(has(converting, "verification")) << r.out.substr(0, 2000);
    // Any message that is neither a page nor in this list fails the test, so a stage that is added
    // or renamed has to be entered here.
    for (const auto& m : converting)
        EXPECT_TRUE(m.starts_with("page ") || has({"objects", "multimedia", "inline images", "embedded files",
                                                   "actions", "fonts", "verification", "metadata", "colour",
                                                   "catalog", "transparency", "fonts and objects", "limits",
                                                   "spot colours", "graphics states", "font programs",
                                                   "other rules"},
                                                  m))
            << m;

    // More than three times the pages of the first file, so the conversion is long enough for the
    // cancellation behind it to arrive in time.
    const std::string longer = (dir / "longer.pdf").string();
    const std::string more = dovel_testing::PdfBuilder::numbered_pages(10000).build();
    ASSERT_TRUE(dovel_testing::write_file(longer, more.data(), more.size()));
    const json cancel = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "job"}}}};
    const auto c = cli({"mcp", "--root", "/"}, tool_call(1, "doc_open", {{"path", longer}}) +
                                                   call_with_token("job", "pdfa_convert", {{"doc", 1}}) +
                                                   cancel.dump() + "\n" + tool_call(3, "doc_list", json::object()));
    ASSERT_EQ(c.exit_code, 0) << c.err;
    EXPECT_EQ(c.out.find("\"id\":\"job\""), std::string::npos) << c.out.substr(0, 1000);
    const auto out = lines_of(c.out);
    ASSERT_FALSE(out.empty());
    const auto listed = result_text(out.back());
    EXPECT_NE(listed.first.find("\"dirty\": false"), std::string::npos) << listed.first.substr(0, 400);

    const std::string form = (dir / "form.pdf").string();
    const std::string xfa = long_xfa_form(400);
    ASSERT_TRUE(dovel_testing::write_file(form, xfa.data(), xfa.size()));
    // The layout happens within doc_open itself, so it is the open that carries the token and
    // reports its pages.
    const auto x = cli({"mcp", "--root", "/"}, call_with_token("open", "doc_open", {{"path", form}}));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    const auto [laying, opened] = progress_before(x.out, "open");
    EXPECT_TRUE(opened) << x.out.substr(0, 2000);
    EXPECT_TRUE(has(laying, "page 1")) << x.out.substr(0, 2000);
    // The page count in the answer, two of the 400 rows to a page. No blank after the colon: this
    // matches the compact form.
    EXPECT_NE(x.out.find("\"pages\":200"), std::string::npos) << x.out.substr(0, 2000);
}

}  // namespace
}  // namespace mcp_test
