// The MCP server: JSON-RPC 2.0 requests, one per line, answered one at a
// time over an automation object it owns. The transport loop around it
// (reading standard input, line limits, writing responses) belongs to the
// `mcp` command.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "automation/automation.h"

namespace dovel_automation::mcp {

inline constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
inline constexpr std::string_view kNewestProtocol = kProtocolVersions[0];
inline constexpr std::string_view kServerVersion = "0.21.1";

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

extern const std::string_view kInstructions;
extern const std::string_view kCompactNote;

// Documents with more pages than this list no page-image resources.
inline constexpr std::uint64_t kMaxListedPageImages = 50;

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}
nlohmann::json error(nlohmann::json id, std::int64_t code, std::string_view message);

// The tools/call result of a tool's output, "isError" false.
nlohmann::json call_result(const std::vector<Content>& items);
// The same, with "isError" true for a batch tool whose report counts failures.
nlohmann::json tool_content(std::string_view tool, const std::vector<Content>& items);
// {"content": [{"text": message, "type": "text"}], "isError": true}
nlohmann::json tool_error(std::string_view message);
// Refuses the first argument name (in byte order) not among `accepted`:
// "{tool}: unknown argument {quoted} (expected: {accepted joined by ", "})".
std::expected<void, std::string> check_keys(std::string_view tool, const nlohmann::json& args,
                                            std::span<const std::string> accepted);

// The inner tool name and arguments of compact mode's tool_call; the
// arguments point into `args` (or at a null value when there are none).
std::expected<std::pair<std::string, const nlohmann::json*>, std::string> unwrap_tool_call(
    const nlohmann::json& args);

// Standard Base64 with padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

// A method's outcome: its result, or a JSON-RPC error (code, message).
using Outcome = std::expected<nlohmann::json, std::pair<std::int64_t, std::string>>;

// The answer to a request that ran out of memory, word for word.
inline constexpr std::string_view kOutOfMemoryAnswer =
    R"({"error":{"code":-32603,"message":"internal error: out of memory"},"id":null,"jsonrpc":"2.0"})";

class McpServer {
  public:
    McpServer(Automation automation, bool compact);
    explicit McpServer(bool compact = false);

    // The response text of one request line, or nothing for a notification.
    // A numeric id is echoed with the exact text it arrived with. A request
    // that can't be held in memory is answered with -32603 "internal error:
    // out of memory" (id null).
    std::optional<std::string> handle_line(std::string_view line);
    // The response to one parsed message, or nothing. The message is taken
    // apart, not copied: its id and params are moved out and the rest is
    // freed before the method runs.
    std::optional<nlohmann::json> handle(nlohmann::json message);
    // Runs one method.
    Outcome dispatch(std::string_view method, const nlohmann::json& params);
    // One resources/read item, or an error (always -32602).
    Outcome read_resource(std::string_view uri);

    Automation& automation() { return automation_; }
    bool compact() const { return compact_; }

    // Where notifications are written, one JSON text a call (without its
    // line feed), from any thread: a tools/call whose params carry
    // `_meta.progressToken` reports each step of its tool as
    // notifications/progress through it. Without one nothing is reported.
    void set_notifier(std::function<void(const std::string&)> write);
    // A notifications/cancelled for the request with this id: the running
    // tools/call of that id stops at its next step, with nothing written
    // of its output, and gets no response; a request not yet started is
    // not run when it comes. Called from any thread.
    void cancel(const nlohmann::json& request_id);

  private:
    // The answer to a request that is settled by the line's outline, before
    // any of its values is built: a notification (no answer), a method that
    // is not a string, or a tools/call whose arguments name one the tool's
    // schema does not accept (so a large unknown argument never takes
    // memory). Nothing when the request needs the full reading; that gives
    // the same answer for these requests.
    std::optional<std::optional<std::string>> answer_from_outline(std::string_view line) const;
    Outcome initialize(const nlohmann::json& params) const;
    nlohmann::json list_tools() const;
    Outcome call_tool(const nlohmann::json& params);
    Outcome compact_call(std::string_view name, const nlohmann::json& args);
    nlohmann::json list_resources();

    // The answer to a request whose memory ran out, made without allocating
    // when even its text can't be allocated (from `spare_`).
    std::string out_of_memory_answer();

    // Takes a cancellation made before the request came; true when the
    // request with this id (as JSON text) was cancelled.
    bool take_cancelled(const std::string& id_text);

    Automation automation_;
    bool compact_;
    std::function<void(const std::string&)> notify_;
    // The id (as JSON text) of the tools/call running, its cancellation,
    // and the ids cancelled before their requests came (a few at most).
    struct Cancellations {
        std::mutex mutex;
        std::string running_id;
        std::atomic<bool> running_cancelled{false};
        std::unordered_set<std::string> early;
    };
    std::unique_ptr<Cancellations> cancel_ = std::make_unique<Cancellations>();
    // Room held for the out-of-memory answer, taken again after it is used.
    std::string spare_;
};

}  // namespace dovel_automation::mcp
