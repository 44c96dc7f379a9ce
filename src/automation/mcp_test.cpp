/*
 * Checks the server mostly from outside: raw request lines go into handle_line and the replies are
 * compared as text, so member order and the spelling of numbers count too. Other tests call
 * read_resource, call_result, tool_content and base64 directly, where the result is easier to
 * inspect than a full reply. No test opens a document, so document tools are seen through empty
 * lists and refusals. Faults, progress and cancellation are brought about by a call hook on the
 * server's automation object, which must be set before the request that should meet it. Each test
 * builds its own server, but requests within a test share its state.
 */
#include "automation/mcp.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "automation/json.h"
#include "automation/tools/tools.h"
#include "platform/progress.h"

namespace dovel_automation::mcp {
namespace {

using nlohmann::json;

std::string line(McpServer& s, std::string_view text) {
    auto r = s.handle_line(text);
    return r ? *r : "<none>";
}

// For requests that are answered with a result. Error replies have no such member and are compared
// through line instead.
json result(McpServer& s, std::string_view text) {
    auto r = s.handle_line(text);
    EXPECT_TRUE(r);
    return (*dovel_automation::json::read(*r))["result"];
}

// One server takes all the rows in turn, so the table also shows that a bad line does not spoil
// the ones after it. Expected replies have their members in alphabetical order, "error" before
// "id" before "jsonrpc", because nlohmann::json sorts object keys.
TEST(McpServer, RequestShapesAndErrorCodes) {
    McpServer s;
    // A missing id and a null id differ: {"method":"ping"} is a notification and gets nothing,
    // while "id":null is answered. A malformed message without an id still gets an error, under a
    // null id. Messages with a result or an error but no method are taken as responses and
    // ignored. Columns count from 1: in the second row the object ends at column 24, a space
    // follows, and the stray x is at 26.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}  \r\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1,"method":"ping"} x)",
         R"({"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"expected a JSON-RPC request object"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping"})", "<none>"},
        {R"({"id":"a","method":5})",
         R"({"error":{"code":-32600,"message":"missing method"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"method":5})",
         R"({"error":{"code":-32600,"message":"missing method"},"id":null,"jsonrpc":"2.0"})"},
        {R"({})", R"({"error":{"code":-32600,"message":"missing method"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":7,"result":{}})", "<none>"},
        {R"({"result":{}})", "<none>"},
        {R"({"error":{"code":1,"message":"m"}})", "<none>"},
        {R"({"id":{"k":[1.5]},"method":"ping"})",
         R"({"error":{"code":-32600,"message":"id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":[1],"method":"ping"})",
         R"({"error":{"code":-32600,"message":"id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":true,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"ping","jsonrpc":"1.0"})",
         R"({"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""},"id":8,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"ping","jsonrpc":2})",
         R"({"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""},"id":8,"jsonrpc":"2.0"})"},
        {R"({"method":"ping","jsonrpc":"1.0"})",
         R"({"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"tools/call","params":{}})",
         R"({"error":{"code":-32602,"message":"tools/call needs a tool name"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"tools/call","params":{"name":""}})",
         R"({"error":{"code":-32602,"message":"unknown tool \"\""},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"tools/call","params":{"name":"tool_search"}})",
         R"({"error":{"code":-32602,"message":"unknown tool \"tool_search\""},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"tools/call","params":{"name":"doc_list","arguments":{"x":1}}})",
         R"j({"error":{"code":-32602,"message":"doc_list: unknown argument \"x\" (expected: )"},"id":4,"jsonrpc":"2.0"})j"},
        {R"({"id":5,"method":"tools/call","params":{"name":"page_rotate","arguments":{}}})",
         R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"page_rotate: missing argument doc","type":"text"}],"isError":true}})"},
        {R"({"id":6,"method":"tools/call","params":{"name":"doc_list","arguments":5}})",
         R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"arguments must be a JSON object","type":"text"}],"isError":true}})"},
        {R"({"id":7,"method":"resources/read","params":{"uri":5}})",
         R"({"error":{"code":-32602,"message":"resources/read needs a uri"},"id":7,"jsonrpc":"2.0"})"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(line(s, in), out) << in;
    // The 128 brackets are never closed. Only the first 46 characters are compared, which end just
    // after "parse error", so the reason and position that follow may change freely.
    std::string deep(128, '[');
    EXPECT_EQ(line(s, deep).substr(0, 46), R"({"error":{"code":-32700,"message":"parse error)");
}

// Going through a number type would alter these ids: 18446744073709551616 is one past the unsigned
// 64-bit range, -9223372036854775809 one below the signed one, 1.50 would lose its zero and
// 0.1e-400 would become 0 as a double. Comparing whole reply lines is what makes such a change
// visible.
TEST(McpServer, NumericIdsAreEchoedWithTheirExactText) {
    McpServer s;
    // Ids beyond 64 bits, fractions and exponents come back as they were
    // written, in every kind of response.
    for (const std::string id : {"123456789012345678901234567890", "-9223372036854775809",
                                 "18446744073709551616", "1.50", "1E2", "-0", "0.1e-400", "7"}) {
        // Each id goes through three kinds of reply: a success here, then an invalid request, then
        // an unknown method.
        EXPECT_EQ(line(s, R"({"id":)" + id + R"(,"method":"ping"})"),
                  R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
        // Here the id comes after the method and has spaces around it, so finding its text must
        // not depend on position or tight spacing.
        EXPECT_EQ(line(s, R"({"method":5, "id": )" + id + " }"),
                  R"({"error":{"code":-32600,"message":"missing method"},"id":)" + id +
                      R"(,"jsonrpc":"2.0"})");
        EXPECT_EQ(line(s, R"({"id":)" + id + R"(,"method":"nope"})"),
                  R"({"error":{"code":-32601,"message":"method not found: nope"},"id":)" + id +
                      R"(,"jsonrpc":"2.0"})");
    }
    // The last of duplicate ids counts, whatever its kind; ids below the top
    // level are not the request's.
    EXPECT_EQ(line(s, R"({"id":1.0,"id":"x","method":"ping"})"),
              R"({"id":"x","jsonrpc":"2.0","result":{}})");
    // The reverse of the case before: the number comes last, so its exact text, 2.50 and not 2.5,
    // must replace the string.
    EXPECT_EQ(line(s, R"({"id":"x","id":2.50,"method":"ping"})"),
              R"({"id":2.50,"jsonrpc":"2.0","result":{}})");
    // The last top-level id is an object and is refused. Neither the 1.50 inside it nor the 3.0 in
    // params may be picked up as the request's id.
    EXPECT_EQ(line(s, R"({"id":"x","id":{"id":1.50},"method":"ping","params":{"id":3.0}})"),
              R"({"error":{"code":-32600,"message":"id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})");
    // With the order swapped the object is overridden, so it causes no refusal and 7 is echoed.
    EXPECT_EQ(line(s, R"({"id":{"id":1.50},"id":7,"method":"ping","params":{"id":3.0}})"),
              R"({"id":7,"jsonrpc":"2.0","result":{}})");
}

// The rows compare complete replies, so an early answer that differed from the full reading in
// wording, id text or choice of error would show up here.
TEST(McpServer, RequestsSettledBeforeTheirValuesAreBuilt) {
    // Notifications, non-string methods and unknown tool arguments are
    // answered from the line's outline; the answers are those of the full
    // reading, with the last of repeated members counting.
    McpServer s;
    // When several arguments are unknown, the alphabetically first is reported: "zz" comes first
    // in the line, but the error names "a". The first row has the same kind of mistake without an
    // id and stays silent. In the last row the stray comma at column 81 outranks the unknown "x",
    // because a broken line is a parse error whatever it contains.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"method":"tools/call","params":{"name":"doc_list","arguments":{"x":[{},{}]}}})",
         "<none>"},
        {R"({"id":[1,{"b":2.50}],"method":[1]})",
         R"({"error":{"code":-32600,"message":"id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"method":[1]})", R"({"error":{"code":-32600,"message":"missing method"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":9,"result":{"x":[1,2]}})", "<none>"},
        {R"( {"id":1e2,"method":"ping","method":null} )",
         R"({"error":{"code":-32600,"message":"missing method"},"id":1e2,"jsonrpc":"2.0"})"},
        {R"({"params":{"arguments":{"zz":1,"b":[{}],"a":{}},"name":"doc_list"},"method":"tools/call","id":-5.0})",
         R"j({"error":{"code":-32602,"message":"doc_list: unknown argument \"a\" (expected: )"},"id":-5.0,"jsonrpc":"2.0"})j"},
        {R"({"id":"q","method":"tools/call","params":{"name":"page_rotate","arguments":{"doc":1,"pages":"1","degrees":90,"spin":{}}}})",
         R"j({"error":{"code":-32602,"message":"page_rotate: unknown argument \"spin\" (expected: degrees, doc, orientation, pages, subset)"},"id":"q","jsonrpc":"2.0"})j"},
        // Repeated members: the last name and the last arguments count.
        {R"({"id":2,"method":"tools/call","params":{"name":"page_rotate","arguments":{"x":1},"name":"doc_list","arguments":{}}})",
         R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"documents\": []\n}","type":"text"}],"isError":false,"structuredContent":{"documents":[]}}})"},
        // Not settled early: an unknown tool, arguments that are no object,
        // a broken line.
        {R"({"id":3,"method":"tools/call","params":{"name":"nope","arguments":{"x":1}}})",
         R"({"error":{"code":-32602,"message":"unknown tool \"nope\""},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"tools/call","params":{"name":"doc_list","arguments":[1]}})",
         R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"arguments must be a JSON object","type":"text"}],"isError":true}})"},
        {R"({"id":5,"method":"tools/call","params":{"name":"doc_list","arguments":{"x":1}}} ,)",
         R"({"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 81"},"id":null,"jsonrpc":"2.0"})"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(line(s, in), out) << in;
}

// A version the server knows is echoed. An unknown one, a number in place of a string, or params
// of null all get 2025-06-18 instead of an error.
TEST(McpServer, InitializeNegotiatesTheVersion) {
    McpServer s;
    const std::pair<const char*, const char*> cases[] = {
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":20250326})", "2025-06-18"},
        {"null", "2025-06-18"},
    };
    for (const auto& [params, version] : cases) {
        // The doubled braces are fmt's escape for literal ones; the single {} takes the params
        // text as raw JSON, which is how null and a numeric version get in.
        const json r =
            result(s, fmt::format(R"({{"id":1,"method":"initialize","params":{}}})", params));
        EXPECT_EQ(r["protocolVersion"], version);
        // The instructions are the same whichever version was agreed.
        EXPECT_EQ(r["instructions"], std::string(kInstructions));
    }
    // The sizes pin both texts to the byte, so any edit to their wording needs a new number here.
    EXPECT_EQ(kInstructions.size(), 548u);
    EXPECT_EQ(kCompactNote.size(), 190u);
    // The flag selects compact mode, which adds to the instructions and shortens the tool list.
    // This request has no params at all, a case the table above does not cover.
    McpServer compact(true);
    const json r = result(compact, R"({"id":1,"method":"initialize"})");
    const std::string text = r["instructions"];
    // The phrase runs across two sentences, so it also checks that they are joined by exactly one
    // space.
    EXPECT_NE(text.find("bounded PNG. Only a core set"), std::string::npos);
    EXPECT_EQ(
        dovel_automation::json::write_compact(r["capabilities"]),
        R"({"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}})");
    // The version is compared literally and has to be changed here together with the server's.
    EXPECT_EQ(dovel_automation::json::write_compact(r["serverInfo"]),
              R"({"name":"dovel","title":"Dovel","version":"0.21.1"})");
}

// The counts are exact, so adding or removing a tool means updating 208, and 17 too if the compact
// list changes. The cursor "x" in the first request has no effect: the whole list comes back at
// once.
TEST(McpServer, ToolListingsFullAndCompact) {
    McpServer full;
    const json all = result(full, R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})");
    ASSERT_EQ(all["tools"].size(), 208u);
    // Ties the start of the full listing to the start of the TOOLS table.
    EXPECT_EQ(all["tools"][0]["name"], std::string(tools::TOOLS[0].name));
    McpServer compact(true);
    const json core = result(compact, R"({"id":1,"method":"tools/list"})");
    ASSERT_EQ(core["tools"].size(), 17u);
    EXPECT_EQ(core["tools"][0]["name"], "doc_open");
    // Search sits near the end of the compact list, at index 15 of 17, while doc_open leads it.
    EXPECT_EQ(core["tools"][15]["name"], "tool_search");
    EXPECT_EQ(core["tools"][16]["inputSchema"]["required"], json::array({"name"}));
}

// In compact mode tool_search finds tools and tool_call runs them. These cases separate mistakes
// in the outer call from mistakes in the inner tool's name and arguments.
TEST(McpServer, CompactSearchAndCall) {
    McpServer s(true);
    // The args text is pasted into the request unquoted, so a case can send any JSON value,
    // well-typed or not.
    const auto call = [&](std::string_view name, std::string_view args) {
        return line(
            s, fmt::format(
                   R"({{"id":1,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                   name, args));
    };
    // "PAGE_" finds the category "page", so neither upper case nor the trailing underscore may
    // prevent the match.
    const json found =
        (*dovel_automation::json::read(call("tool_search", R"({"category":"PAGE_"})")))["result"];
    EXPECT_FALSE(found["isError"]);
    // The count must equal the number of tools returned with it.
    EXPECT_EQ(found["structuredContent"]["count"], found["structuredContent"]["tools"].size());
    EXPECT_EQ(found["structuredContent"]["tools"][0]["category"], "page");
    // Again the alphabetically first unknown name is reported, "alpha" and not "bogus". The
    // expected names are query, category, name, which is not alphabetical, unlike the list for
    // page_rotate.
    EXPECT_EQ(
        call("tool_search", R"({"bogus":1,"alpha":2})"),
        R"j({"error":{"code":-32602,"message":"tool_search: unknown argument \"alpha\" (expected: query, category, name)"},"id":1,"jsonrpc":"2.0"})j");
    // A valid name does not excuse a query of the wrong type.
    EXPECT_NE(call("tool_search", R"({"name":"doc_open","query":5})")
                  .find("tool_search: query must be a string"),
              std::string::npos);
    // An unknown tool inside tool_call comes back as a tool result with isError, whereas an
    // unknown name directly in tools/call is the JSON-RPC error -32602.
    EXPECT_EQ(
        call("tool_call", R"({"name":"nope"})"),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool \"nope\"; use tool_search to find the right name","type":"text"}],"isError":true}})");
    // The two meta tools cannot be nested, so tool_call never runs itself.
    EXPECT_NE(call("tool_call", R"({"name":"tool_call"})")
                  .find("tool_search and tool_call are called directly, not through tool_call"),
              std::string::npos);
    EXPECT_NE(call("tool_call", R"({"name":"doc_list","arguments":[1]})")
                  .find("tool_call: arguments must be an object"),
              std::string::npos);
    EXPECT_NE(call("tool_call", R"({"arguments":{}})")
                  .find("tool_call needs the name of the tool to run; find it with tool_search"),
              std::string::npos);
    // The inner arguments are left out here and count as empty, so doc_list runs normally.
    const json listed =
        (*dovel_automation::json::read(call("tool_call", R"({"name":"doc_list"})")))["result"];
    EXPECT_EQ(listed["structuredContent"], json({{"documents", json::array()}}));
    // Unknown inner argument names are the dispatch's to refuse, as a tool result.
    EXPECT_NE(
        call("tool_call", R"({"name":"doc_list","arguments":{"x":1}})").find("\"isError\":true"),
        std::string::npos);
}

// Covers how a tool's items become a reply: call_result builds it, and tool_content also takes the
// tool's name, because for some tools the contents decide whether the call failed.
TEST(McpServer, ToolResults) {
    const json object = {{"a", 1}};
    std::vector<Content> items;
    // The four bytes are no real PNG; they are only encoded. Being one more than a multiple of
    // three, they give "YWJjZA==" with two padding signs.
    items.emplace_back(Image{std::make_shared<const std::vector<std::uint8_t>>(
                                 std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}),
                             2, 1});
    // The array comes before the objects on purpose: it is JSON too, but only an object may become
    // structuredContent.
    items.emplace_back(json::array({1}));
    items.emplace_back(object);
    // A second object, which must not replace the first as structuredContent. Its "failed" count
    // of 2 is what the batch checks below look for.
    items.emplace_back(json({{"failed", 2}}));
    const json r = call_result(items);
    EXPECT_EQ(r["content"][0],
              json({{"data", "YWJjZA=="}, {"mimeType", "image/png"}, {"type", "image"}}));
    // JSON items appear as text in indented form, not on one line.
    EXPECT_EQ(r["content"][1]["text"], "[\n  1\n]");
    EXPECT_EQ(r["structuredContent"], object);
    // call_result pays no attention to "failed"; only tool_content does, and only for certain
    // tools.
    EXPECT_FALSE(r["isError"]);
    // The failure count is in the last item, after another object, so looking at the first object
    // alone would miss it.
    EXPECT_TRUE(tool_content("doc_batch", items)["isError"]);
    EXPECT_TRUE(tool_content("command_batch", items)["isError"]);
    // The same items under a tool that is not a batch are no error, so the name matters as well as
    // the contents.
    EXPECT_FALSE(tool_content("doc_list", items)["isError"]);
    std::vector<Content> none_failed;
    // The member being present is not enough: a count of 0 leaves the batch successful.
    none_failed.emplace_back(json({{"failed", 0}}));
    EXPECT_FALSE(tool_content("doc_batch", none_failed)["isError"]);
    // With no items, content is an empty array and structuredContent is left out, not set to null.
    EXPECT_EQ(dovel_automation::json::write_compact(call_result({})),
              R"({"content":[],"isError":false})");
    // One byte leaves two padding signs and two bytes leave one; together with the four bytes
    // above this covers both kinds of padding.
    EXPECT_EQ(base64(std::vector<std::uint8_t>{'a'}), "YQ==");
    EXPECT_EQ(base64(std::vector<std::uint8_t>{'a', 'b'}), "YWI=");
}

// An exception during a call must end as a reply and not leave handle_line. The form depends on
// the method: a tool result with isError for tools/call, a JSON-RPC error for resources/read.
TEST(McpServer, FaultsBecomeInternalErrorsAndTheServerGoesOn) {
    McpServer s;
    // The hook is given the tool's name when a call is made, so throwing from it stands in for a
    // fault in that tool.
    s.automation().set_call_hook([](std::string_view tool) {
        if (tool == "doc_list") throw std::runtime_error("boom");
        // An int is not a std::exception and has no message, which leads to the "unknown error"
        // wording below.
        if (tool == "sign_keychain_ids") throw 5;
    });
    EXPECT_EQ(
        line(s, R"({"id":1,"method":"tools/call","params":{"name":"doc_list"}})"),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"internal error: boom","type":"text"}],"isError":true}})");
    EXPECT_EQ(
        line(s, R"({"id":2,"method":"tools/call","params":{"name":"sign_keychain_ids"}})"),
        R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"internal error: unknown error","type":"text"}],"isError":true}})");
    // resources/list survives a failing doc_list by leaving documents out; a
    // fault in resources/read is -32603.
    s.automation().set_call_hook([](std::string_view) { throw std::runtime_error("read fault"); });
    // Reading this URI runs command_list, where the hook throws. read_resource itself catches
    // nothing, so the exception has to be turned into -32603 further out.
    EXPECT_EQ(
        line(s, R"({"id":3,"method":"resources/read","params":{"uri":"dovel://commands"}})"),
        R"({"error":{"code":-32603,"message":"internal error: read fault"},"id":3,"jsonrpc":"2.0"})");
    // Removes the hook; the ping after it shows that the same server still answers.
    s.automation().set_call_hook(nullptr);
    EXPECT_EQ(line(s, R"({"id":4,"method":"ping"})"), R"({"id":4,"jsonrpc":"2.0","result":{}})");
}

// A call's steps become notifications for its token, numbered on across
// its stages; a call cancelled while it runs answers false at its next step
// and gets no answer; one cancelled before it comes is not run.
TEST(McpServer, ProgressAndCancellationOfACall) {
    McpServer s;
    std::vector<json> notes;
    // The notifier receives finished JSON text, which is parsed here so that members can be
    // checked one by one.
    s.set_notifier([&](const std::string& text) { notes.push_back(*dovel_automation::json::read(text)); });
    // Collects what step returns: true to carry on, false once the call is cancelled.
    std::vector<bool> goes_on;
    bool cancel_inside = false;
    int calls = 0;
    // Captures by reference, so later parts of the test change its behaviour through cancel_inside
    // and reset calls without setting a new hook.
    s.automation().set_call_hook([&](std::string_view) {
        ++calls;
        goes_on.push_back(dovel_platform::progress::step(1, 3, "page 1"));
        goes_on.push_back(dovel_platform::progress::step(1, 3, "page 1"));  // no growth: not sent
        // Cancels from within the running call, between the second and third step. The id has to
        // equal that of the request, the string "job".
        if (cancel_inside) s.cancel(json("job"));
        goes_on.push_back(dovel_platform::progress::step(3, 3, "page 3"));  // a stage's last
        goes_on.push_back(dovel_platform::progress::step(2, 2, "image 2"));  // the next stage counts on
    });
    EXPECT_NE(line(s, R"({"id":1,"method":"tools/call","params":{"name":"doc_list","_meta":{"progressToken":"t"}}})"),
              "<none>");
    // Four steps give three notifications, because the repeated first step reports no growth.
    ASSERT_EQ(notes.size(), 3u);
    // The first stage reports 1 of 3 and 3 of 3. The second starts again at 2 of 2, so the 3
    // already done is added to both numbers, giving 5 of 5 and a progress that never falls.
    const std::vector<std::pair<int, int>> expected = {{1, 3}, {3, 3}, {5, 5}};
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i]["method"], "notifications/progress");
        EXPECT_EQ(notes[i]["params"]["progressToken"], "t");
        EXPECT_EQ(notes[i]["params"]["progress"], expected[i].first) << i;
        EXPECT_EQ(notes[i]["params"]["total"], expected[i].second) << i;
    }
    EXPECT_EQ(notes[2]["params"]["message"], "image 2");
    // The repeated step also returns true: not being sent is no sign of cancellation.
    EXPECT_EQ(goes_on, std::vector<bool>(4, true));
    // Without a token: answered, nothing reported.
    notes.clear();
    goes_on.clear();
    // The hook still takes its four steps here, but without a progressToken none may reach the
    // notifier.
    EXPECT_NE(line(s, R"({"id":2,"method":"tools/call","params":{"name":"doc_list"}})"), "<none>");
    EXPECT_TRUE(notes.empty());
    // Cancelled while it runs: the steps after say stop, and no answer.
    goes_on.clear();
    cancel_inside = true;
    // The token is a number this time, where the first call used a string.
    EXPECT_EQ(line(s, R"({"id":"job","method":"tools/call","params":{"name":"doc_list","_meta":{"progressToken":7}}})"),
              "<none>");
    // The first two steps ran before the cancellation, the last two after it.
    EXPECT_EQ(goes_on, (std::vector<bool>{true, true, false, false}));
    cancel_inside = false;
    // Cancelled before it comes: never run; the next request is answered.
    calls = 0;
    // The cancellation arrives before any request with id 9, so the server has to remember it.
    EXPECT_EQ(line(s, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})"), "<none>");
    // A cancelled request gets no reply at all, not even an error, and the count below shows that
    // the tool was not entered.
    EXPECT_EQ(line(s, R"({"id":9,"method":"tools/call","params":{"name":"doc_list"}})"), "<none>");
    EXPECT_EQ(calls, 0);
    // The remembered cancellation is used up by one request, so the same id runs and is answered
    // the second time.
    EXPECT_NE(line(s, R"({"id":9,"method":"tools/call","params":{"name":"doc_list"}})"), "<none>");
    EXPECT_EQ(calls, 1);
    // Outside a call nothing is reported or called off.
    EXPECT_TRUE(dovel_platform::progress::step(1, 1, "x"));
    // The cancellation of "job" must not linger on the thread once its call is over.
    EXPECT_FALSE(dovel_platform::progress::cancelled());
}

TEST(McpServer, Resources) {
    McpServer s;
    const json listed = result(s, R"({"id":1,"method":"resources/list"})");
    // With no document open only the two fixed entries remain, in this order.
    ASSERT_EQ(listed["resources"].size(), 2u);
    EXPECT_EQ(listed["resources"][0]["uri"], "dovel://document");
    EXPECT_EQ(listed["resources"][1]["uri"], "dovel://commands");
    const json templates = result(s, R"({"id":1,"method":"resources/templates/list"})");
    ASSERT_EQ(templates["resourceTemplates"].size(), 4u);
    // Compared byte for byte, including the en dash between 1 and 600.
    EXPECT_EQ(templates["resourceTemplates"][3]["description"],
              "One page (1-based) rendered to PNG; dpi 1–600, default 96.");
    // Called directly instead of through a request line, which gives access to the code and
    // message as a pair.
    const auto session = s.read_resource("dovel://document");
    ASSERT_TRUE(session);
    // The text member holds JSON as a string, hence the escaped quotes, and in compact form.
    EXPECT_EQ(
        dovel_automation::json::write_compact(*session),
        R"({"mimeType":"application/json","text":"{\"documents\":[]}","uri":"dovel://document"})");
    // Each row breaks one rule of the path: a trailing slash adds an empty segment, words are
    // case-sensitive, the id must be a number and not empty, and a page needs a final "text" or
    // "image". The message quotes the URI in full.
    const std::pair<const char*, const char*> unknown[] = {
        {"dovel://documents", "unknown resource \"dovel://documents\""},
        {"dovel://doc/1/info/", "unknown resource \"dovel://doc/1/info/\""},
        {"dovel://doc/1/INFO", "unknown resource \"dovel://doc/1/INFO\""},
        {"dovel://doc/x/info", "unknown resource \"dovel://doc/x/info\""},
        {"dovel://doc//info", "unknown resource \"dovel://doc//info\""},
        {"dovel://doc/1/page/2", "unknown resource \"dovel://doc/1/page/2\""},
        {"file:///etc/passwd", "unknown resource \"file:///etc/passwd\""},
    };
    for (const auto& [uri, message] : unknown) {
        auto r = s.read_resource(uri);
        ASSERT_FALSE(r) << uri;
        EXPECT_EQ(r.error().first, kInvalidParams);
        EXPECT_EQ(r.error().second, message);
    }
    // Well-formed document URIs reach their tools, whose own words come back.
    for (const char* uri : {"dovel://doc/+01/info?x=1", "dovel://doc/1/text",
                            "dovel://doc/1/page/2/text", "dovel://doc/1/page/2/image?dpi=150"}) {
        auto r = s.read_resource(uri);
        ASSERT_FALSE(r) << uri;
        // The same message for all four shows that each was parsed down to document 1: "+01" is
        // read as 1, the query on info is ignored, and the page and dpi of the last were accepted
        // before the tool refused.
        EXPECT_EQ(r.error().second, "no open document with id 1 (see doc_list)") << uri;
    }
    // A dpi that is not a finite number is refused, never read as no dpi.
    for (const char* dpi : {"nan", "inf", "-inf", "abc", ""}) {
        // The last entry leaves "dpi=" with nothing after it, which counts as given but invalid,
        // unlike a URI without any dpi.
        const std::string uri = std::string("dovel://doc/1/page/1/image?dpi=") + dpi;
        auto r = s.read_resource(uri);
        ASSERT_FALSE(r) << uri;
        // Document 1 is not open either, yet the message is about the dpi, so that check comes
        // before the tool is called.
        EXPECT_EQ(r.error().second, "dpi must be a number of dots per inch, got \"" + std::string(dpi) + "\"")
            << uri;
    }
}

}  // namespace
}  // namespace dovel_automation::mcp
