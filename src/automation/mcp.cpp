/*
 * Answers MCP messages, one JSON-RPC message per line, by running the automation tools and
 * wrapping what they return. handle_line first lets answer_from_outline settle what a quick skim
 * can decide; the rest is read in full and passes through handle and dispatch to the function for
 * its method. Malformed requests become JSON-RPC errors, while a tool that fails gives a normal
 * result with isError set. During a tools/call, progress goes out through notify_, which has to be
 * set beforehand. The state behind cancel_ is guarded by a mutex, so another thread can call off
 * the running request.
 */
#include "automation/mcp.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "automation/json.h"
#include "automation/listing.h"
#include "automation/tools/tools.h"
#include "engine/doc_state.h"
#include "platform/error.h"
#include "platform/progress.h"

namespace dovel_automation::mcp {

using nlohmann::json;

// Sent to the client by initialize, so the tool names and resource addresses in this text have to
// match what the server really offers.
const std::string_view kInstructions =
    "Dovel edits PDFs. Open a file with doc_open to get a document id, then inspect (doc_info, "
    "text_extract, text_find, page_render) or edit it (page_*, doc_set_info). Edits are undoable "
    "(edit_undo) and stay in memory until doc_save. Page numbers are 1-based. Open documents are "
    "also resources: dovel://doc/{doc}/info, /text, /page/{page}/text and /page/{page}/image. "
    "command_list discovers command ids and tool schemas; command_run executes one, command_batch "
    "runs several. doc_inspect returns open document state; render_preview returns a bounded PNG.";

// Appended straight to kInstructions in compact mode, hence the space at its start.
const std::string_view kCompactNote =
    " Only a core set of tools is listed. Every other tool is still available: find it with "
    "tool_search (optional query and category, or name for its full input schema) and run it "
    "with tool_call.";

namespace {

// The compact listing follows this order. A name that tools::find does not know is left out
// without an error, so a renamed tool would quietly vanish from the list.
constexpr std::string_view kCoreTools[] = {
    "doc_open",     "doc_info",    "doc_save",      "doc_close",   "page_render",
    "text_extract", "text_find",   "doc_combine",   "doc_split",   "edit_undo",
    "command_list", "command_run", "command_batch", "doc_inspect", "render_preview",
};

// The keys that check_keys accepts for the two compact tools. They must stay in step with the
// properties in search_entry and call_entry, or a client would be refused an argument that the
// schema offers.
const std::vector<std::string> kSearchKeys = {"query", "category", "name"};
const std::vector<std::string> kCallKeys = {"name", "arguments"};

// Makes the error side of an Outcome, with the code first and the message second. handle turns it
// into a JSON-RPC error, unlike tool_error, which makes a successful response that reports a
// failure.
std::unexpected<std::pair<std::int64_t, std::string>> rpc_error(std::int64_t code,
                                                                std::string message) {
    return std::unexpected(std::make_pair(code, std::move(message)));
}

// Three booleans in a row are easy to swap, and the compiler would not notice: the order is
// read-only, destructive, idempotent.
json annotations(std::string_view title, bool read_only, bool destructive, bool idempotent) {
    return {{"destructiveHint", destructive},
            {"idempotentHint", idempotent},
            {"openWorldHint", false},
            {"readOnlyHint", read_only},
            {"title", title}};
}

json string_property(std::string_view description, std::string_view type = "string") {
    return {{"description", description}, {"type", type}};
}

// No argument is required: the required list is empty, and a call without any is valid by this
// schema.
json search_entry() {
    json properties = {
        {"category", string_property("Tool name prefix, e.g. page, text, form, redact.")},
        {"name", string_property("Exact tool name: return its description and input_schema.")},
        {"query",
         string_property("Words to look for, all of which must match (case-insensitive).")},
    };
    return {
        {"annotations", annotations("Find Dovel tools", true, false, true)},
        {"description",
         "Search and list all Dovel automation tools, including the core tools, with a "
         "one-sentence description each. Filter by query (words matched against name, title and "
         "description) and/or category (the name prefix: doc, page, text, form, …). With name, "
         "return that one tool in full, including its input_schema. Run a tool with tool_call."},
        {"inputSchema",
         {{"additionalProperties", false},
          {"properties", std::move(properties)},
          {"required", json::array()},
          {"type", "object"}}},
        {"name", "tool_search"},
        {"title", "Find Dovel tools"},
    };
}

// Marked destructive and not read-only because the tool it will run is unknown here and may be one
// that changes or deletes something. Only name is required; leaving out arguments passes null to
// the tool.
json call_entry() {
    json properties = {
        {"arguments",
         string_property("The tool's arguments (see its input_schema from tool_search).",
                         "object")},
        {"name", string_property("The tool to run, e.g. page_rotate.")},
    };
    return {
        {"annotations", annotations("Run any Dovel tool", false, true, false)},
        {"description",
         "Run any Dovel tool by name with its arguments, exactly as if it were called directly. "
         "Find names and argument schemas with tool_search. The result is the tool's own result."},
        {"inputSchema",
         {{"additionalProperties", false},
          {"properties", std::move(properties)},
          {"required", json::array({"name"})},
          {"type", "object"}}},
        {"name", "tool_call"},
        {"title", "Run any Dovel tool"},
    };
}

// The argument names a catalogue tool accepts, in key order.
std::vector<std::string> accepted_names(const tools::ToolDef& tool) {
    std::vector<std::string> names;
    // A schema without a properties object gives an empty list. check_keys then refuses every
    // argument, so such a tool can be called only without any.
    const auto props = tool.input_schema.find("properties");
    if (props == tool.input_schema.end() || !props->is_object()) return names;
    for (auto it = props->begin(); it != props->end(); ++it) names.push_back(it.key());
    return names;
}

// A null that lives as long as the program, so that code can hand out a reference or pointer to it
// when a request has no arguments.
const json& null_value() {
    static const json value = nullptr;
    return value;
}

// The response as compact text, its numeric id written as `id_text`.
std::string response_text(const json& response, const std::optional<std::string>& id_text) {
    // A number may change its form when it is parsed and written again; an id sent as 1e2 could
    // come back as 100.0. The client matches responses by id, so the original text is put in
    // instead. Other ids need no such care and take the plain path.
    const auto id = response.find("id");
    if (!id_text || id == response.end() || !id->is_number()) {
        return dovel_automation::json::write_compact(response);
    }
    std::string out = "{";
    for (auto it = response.begin(); it != response.end(); ++it) {
        // The text holds only the opening brace before the first member, so a size above 1 means
        // that a comma is due.
        if (out.size() > 1) out += ',';
        dovel_automation::json::append_string(out, it.key());
        out += ':';
        if (it == id) {
            out += *id_text;
        } else {
            dovel_automation::json::append_compact(out, *it);
        }
    }
    out += '}';
    return out;
}

bool counts_failures(const json& value) {
    if (!value.is_object()) return false;
    const auto failed = value.find("failed");
    if (failed == value.end()) return false;
    // Unsigned values are tested on their own, because a count too large for a signed 64-bit
    // integer would turn negative in the second test and pass as no failure.
    if (failed->is_number_unsigned()) return failed->get<std::uint64_t>() > 0;
    return failed->is_number_integer() && failed->get<std::int64_t>() > 0;
}

}  // namespace

// ---- request checks -----------------------------------------------------------

namespace {

// A request's id is a string, a number or null; anything else is refused
// with a null id (an object or array as id would be echoed as given).
constexpr std::string_view kBadId = "id must be a string, a number or null";
// The skim and the full read both use these two messages, so a client gets the same wording
// whichever path answers.
constexpr std::string_view kBadVersion = "jsonrpc must be \"2.0\"";

// Whether a JSON value starting with `c` is of a kind an id may be.
bool id_kind_is_valid(char c) { return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 'n'; }

}  // namespace

// ---- results ------------------------------------------------------------------

json error(json id, std::int64_t code, std::string_view message) {
    // The id is taken over from the caller, who passes null when the request's id is unknown or
    // not of an allowed kind.
    json out = json::object();
    out["error"] = {{"code", code}, {"message", message}};
    out["id"] = std::move(id);
    out["jsonrpc"] = "2.0";
    return out;
}

// Each group of 3 bytes becomes 4 characters, and a shorter last group is padded with "=". The
// single byte 77 gives n = 77 << 16, whose top two groups of 6 bits are 19 and 16, so the result
// is "TQ==".
std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups and so is the exact final size: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // One or two bytes are left here. The second may be read only when there are two, as it
        // would otherwise lie past the end of the span.
        const std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Turns the items of a tool into the content list of a result, keeping their order. JSON is
// written as text, and the first JSON object is given a second time as structuredContent; arrays
// and plain values appear as text only.
json call_result(const std::vector<Content>& items) {
    json content = json::array();
    const json* structured = nullptr;
    for (const Content& item : items) {
        if (const auto* image = std::get_if<Image>(&item)) {
            // An image without data becomes an empty span and so an empty string, instead of a
            // null pointer being followed.
            const std::span<const std::uint8_t> png =
                image->png ? std::span<const std::uint8_t>(*image->png)
                           : std::span<const std::uint8_t>();
            content.push_back(
                {{"data", base64(png)}, {"mimeType", "image/png"}, {"type", "image"}});
            continue;
        }
        const json& value = std::get<json>(item);
        content.push_back(
            {{"text", dovel_automation::json::write_pretty(value)}, {"type", "text"}});
        // Points into items, which outlives this function's use of it. The copy is made only once,
        // at the end.
        if (!structured && value.is_object()) structured = &value;
    }
    json out = json::object();
    out["content"] = std::move(content);
    out["isError"] = false;
    if (structured) out["structuredContent"] = *structured;
    return out;
}

json tool_content(std::string_view tool, const std::vector<Content>& items) {
    json out = call_result(items);
    // A batch counts as a successful call even if some of its steps failed, so its own count
    // decides: a failed member of 2 sets isError, while 0 leaves it false. The steps' results stay
    // in the content either way.
    if (tool == "doc_batch" || tool == "command_batch") {
        for (const Content& item : items) {
            const json* value = std::get_if<json>(&item);
            if (value && counts_failures(*value)) {
                out["isError"] = true;
                break;
            }
        }
    }
    return out;
}

// Reports a failure inside a result, so that the client can show the text to the model as it would
// any other tool output.
json tool_error(std::string_view message) {
    json out = json::object();
    out["content"] = json::array({{{"text", message}, {"type", "text"}}});
    out["isError"] = true;
    return out;
}

std::expected<void, std::string> check_keys(std::string_view tool, const json& args,
                                            std::span<const std::string> accepted) {
    // Arguments that are not an object have no names to check. They pass here and are left to
    // whoever uses them next.
    if (!args.is_object()) return {};
    // JSON objects keep their keys sorted, so the unknown name reported is the lowest in byte
    // order and not the first one in the request. answer_from_outline has to pick the same one.
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (std::find(accepted.begin(), accepted.end(), it.key()) != accepted.end()) continue;
        std::string expected;
        for (const std::string& name : accepted) {
            if (!expected.empty()) expected += ", ";
            expected += name;
        }
        return std::unexpected(fmt::format("{}: unknown argument {} (expected: {})", tool,
                                           dovel_automation::json::quote(it.key()), expected));
    }
    return {};
}

// Splits the arguments of tool_call into the tool's name and its arguments. The pointer in the
// result leads into args, or to the shared null, so args must stay alive and unchanged while it is
// used.
std::expected<std::pair<std::string, const json*>, std::string> unwrap_tool_call(
    const json& args) {
    if (!args.is_object())
        return std::unexpected("tool_call needs an object with name and arguments");
    if (auto checked = check_keys("tool_call", args, kCallKeys); !checked) {
        return std::unexpected(checked.error());
    }
    const auto name = args.find("name");
    if (name == args.end() || !name->is_string()) {
        return std::unexpected(
            "tool_call needs the name of the tool to run; find it with tool_search");
    }
    const std::string& inner = name->get_ref<const std::string&>();
    // compact_call handles these two itself, while an unwrapped call goes on to automation_.call.
    // Refusing them also rules out a tool_call nested inside another.
    if (inner == "tool_search" || inner == "tool_call") {
        return std::unexpected(
            "tool_search and tool_call are called directly, not through tool_call");
    }
    const json* inner_args = &null_value();
    // A null arguments member is treated like a missing one; any other value that is not an object
    // is refused.
    if (const auto a = args.find("arguments"); a != args.end() && !a->is_null()) {
        if (!a->is_object()) return std::unexpected("tool_call: arguments must be an object");
        inner_args = &*a;
    }
    return std::make_pair(inner, inner_args);
}

// ---- the server -----------------------------------------------------------------

McpServer::McpServer(Automation automation, bool compact)
    : automation_(std::move(automation)), compact_(compact) {}

McpServer::McpServer(bool compact) : compact_(compact) {}

// Settles a request from its outline, without building its values in memory. An empty outer
// optional means undecided: the line has to be read in full. A set outer with an empty inner one
// means settled with no answer, and a string inside is the answer to send.
std::optional<std::optional<std::string>> McpServer::answer_from_outline(
    std::string_view line) const {
    using dovel_automation::json::read;
    using dovel_automation::json::skim;
    // These hold the raw JSON text of the values as views into line, so a string still has its
    // quotes and escapes.
    std::optional<std::string_view> id, method, params, version;
    bool response = false;
    const bool valid = skim(line, [&](const std::string& key, std::string_view value) {
        if (key == "id") id = value;
        else if (key == "method") method = value;
        else if (key == "params") params = value;
        else if (key == "jsonrpc") version = value;
        else if (key == "result" || key == "error") response = true;
    });
    const auto first = line.find_first_not_of(" \t\r\n");
    // Broken JSON and anything but an object are left to the full read, which words the parse
    // error or the refusal.
    if (!valid || first == std::string_view::npos || line[first] != '{') return std::nullopt;
    const auto answer = [&](json with_id, std::int64_t code, std::string_view message,
                            std::optional<std::string> text) {
        return std::optional<std::string>(response_text(error(std::move(with_id), code, message), text));
    };
    // This comes before every other check, since the answers below repeat the id and must not echo
    // an object or an array.
    if (id && !id_kind_is_valid(id->front())) return answer(nullptr, kInvalidRequest, kBadId, std::nullopt);
    const auto error_with_id = [&](std::int64_t code, std::string_view message) {
        if (!id) return answer(nullptr, code, message, std::nullopt);
        // The skim has already accepted the whole line, so reading this part of it again is
        // expected to succeed and the result is used without a test.
        auto value = read(*id);
        const std::optional<std::string> text =
            value->is_number() ? std::optional<std::string>(*id) : std::nullopt;
        return answer(std::move(*value), code, message, text);
    };
    // The comparison is with raw text, so the quotes belong to it. The number 2.0 is refused, and
    // a request without a version passes.
    if (version && *version != "\"2.0\"") return error_with_id(kInvalidRequest, kBadVersion);
    const bool has_method = method && method->front() == '"';
    if (!id) {
        // A notification, or a client's response: neither is answered. An
        // object that is neither is an invalid request, answered with a
        // null id.
        // A cancellation is read whole: it names the request it calls off.
        if (has_method && *method == "\"notifications/cancelled\"") return std::nullopt;
        // Settled, with nothing to send: the outer optional is set and the inner one is empty.
        if (has_method || response) return std::optional<std::string>();
        return error_with_id(kInvalidRequest, "missing method");
    }
    if (!has_method) {
        if (response) return std::optional<std::string>();
        return error_with_id(kInvalidRequest, "missing method");
    }
    // From here on the only thing left to find is an unknown argument name in a tools/call. Other
    // methods and odd shapes of params go to the full read.
    if (*read(*method) != "tools/call" || !params || params->front() != '{') return std::nullopt;
    std::optional<std::string_view> name, args;
    skim(*params, [&](const std::string& key, std::string_view value) {
        if (key == "name") name = value;
        else if (key == "arguments") args = value;
    });
    if (!name || name->front() != '"' || !args || args->front() != '{') return std::nullopt;
    const std::string tool_name = read(*name)->get<std::string>();
    // The two compact tools have their own key lists, which compact_call checks after the full
    // read.
    if (compact_ && (tool_name == "tool_search" || tool_name == "tool_call")) return std::nullopt;
    const tools::ToolDef* tool = tools::find(tool_name);
    // An unknown tool is not reported here; call_tool does that with the message from
    // automation_.call.
    if (!tool) return std::nullopt;
    const std::vector<std::string> accepted = accepted_names(*tool);
    std::optional<std::string> unknown;  // the first in byte order, as the full check reports
    // The skim follows the order in the request, so the lowest name has to be searched for: with
    // zoom before alpha, both unknown, alpha is kept.
    skim(*args, [&](const std::string& key, std::string_view) {
        if (std::find(accepted.begin(), accepted.end(), key) != accepted.end()) return;
        if (!unknown || key < *unknown) unknown = key;
    });
    // All names are known, so the request is a real call and has to be read in full to be run.
    if (!unknown) return std::nullopt;
    // A small object with just the unknown name is enough for check_keys to write its usual
    // message. The name is not in accepted, so the check is sure to fail and error() may be used.
    auto checked = check_keys(tool_name, json{{*unknown, nullptr}}, accepted);
    return error_with_id(kInvalidParams, checked.error());
}

// Tries to build the answer in the usual way first, as the memory of the failed request is free
// again by now. Only if that fails too is the reserved string used up.
std::string McpServer::out_of_memory_answer() {
    try {
        return dovel_automation::json::write_compact(
            error(nullptr, kInternalError, "internal error: out of memory"));
    } catch (const std::bad_alloc&) {
        // Still no memory: the room held for this answer takes it, and is
        // taken again at the next request.
        std::string answer = std::move(spare_);
        // The text fits into the room reserved by handle_line, so this assignment needs no new
        // memory.
        answer.assign(kOutOfMemoryAnswer);
        // Leaves spare_ in a known empty state after the move, so that handle_line sees the
        // missing capacity and reserves it again.
        spare_ = std::string();
        return answer;
    }
}

namespace {

// Cancelled ids kept for requests that have not come yet.
constexpr std::size_t kCancelledEarlyLimit = 64;
// Steps closer together than this are reported once.
constexpr std::chrono::milliseconds kProgressInterval{100};

// The progress of one tools/call: each step its tool reports becomes a
// notifications/progress for the request's token (the first, a stage's
// last, and otherwise at most one per interval), numbered so that the
// progress only grows across the stages of a job; the request's
// cancellation answers every step after it.
class CallReporter final : public dovel_platform::progress::Reporter {
public:
    // Keeps pointers and a reference only, so the token, the notifier and the flag must outlive
    // the reporter. handle ensures this by ending it before params is cleared.
    CallReporter(const json* token, const std::function<void(const std::string&)>* notify,
                 const std::atomic<bool>& cancelled)
        : token_(token), notify_(notify), cancelled_(cancelled) {}

    // Returns false to tell the tool to stop and true to let it go on. Without a token or a
    // notifier nothing is sent, but cancellation still works.
    bool step(std::uint64_t done, std::uint64_t total, std::string_view what) override {
        if (cancelled_.load(std::memory_order_acquire)) return false;
        if (!token_ || !notify_ || !*notify_) return true;
        // Held until the notification is written, so that messages leave in the order of their
        // numbers. The notifier must not report a step itself, because the mutex cannot be locked
        // twice by one thread.
        std::lock_guard lock(mutex_);
        // A new stage starts where a count goes back or its total changes;
        // it counts on from where the last one ended.
        const bool new_stage = !staged_ || total != total_ || done < done_;
        // After a stage that ended at 10 of 10, a step 2 of 5 sets base_ to 10 and is sent as 12
        // of 15. Taking the larger value also covers a stage with an unknown total of 0, which
        // counts by the steps it reached.
        if (new_stage && staged_) base_ += std::max(total_, done_);
        staged_ = true;
        total_ = total;
        done_ = done;
        const std::uint64_t progress = base_ + done;
        // Progress may only grow, so a step that does not pass the last number sent is dropped, as
        // is the start of a stage.
        if (done == 0 || progress <= sent_) return true;
        const auto now = std::chrono::steady_clock::now();
        // A stage's last step skips the wait, or a short stage could end without its full count
        // being shown. sent_ is 0 until the first notification has gone out.
        const bool due = sent_ == 0 || (total != 0 && done == total) || now - sent_at_ >= kProgressInterval;
        if (!due) return true;
        sent_ = progress;
        sent_at_ = now;
        json params = {{"progressToken", *token_}, {"progress", progress}};
        // A total of 0 means that it is not known, and the member is left out.
        if (total) params["total"] = base_ + total;
        if (!what.empty()) params["message"] = std::string(what);
        (*notify_)(dovel_automation::json::write_compact(
            json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}}));
        // Asked again because the request may have been cancelled while the notification was being
        // written.
        return !cancelled_.load(std::memory_order_acquire);
    }

    bool cancelled() const override { return cancelled_.load(std::memory_order_acquire); }

private:
    // Null when the request gave no usable token; it points into the params of the request.
    const json* token_;
    const std::function<void(const std::string&)>* notify_;
    const std::atomic<bool>& cancelled_;
    std::mutex mutex_;
    bool staged_ = false;
    // base_ is the sum of the finished stages, done_ and total_ are the last step seen in the
    // current one, and sent_ is the highest progress sent so far.
    std::uint64_t base_ = 0, done_ = 0, total_ = 0, sent_ = 0;
    std::chrono::steady_clock::time_point sent_at_{};
};

// params._meta.progressToken when it is a string or an integer.
const json* progress_token(const json& params) {
    // The result points into params. A missing or unsuitable token is no error; the call simply
    // runs without notifications.
    if (!params.is_object()) return nullptr;
    const auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object()) return nullptr;
    const auto token = meta->find("progressToken");
    if (token == meta->end() || !(token->is_string() || token->is_number_integer())) return nullptr;
    return &*token;
}

}  // namespace

// A running tools/call reads notify_ without a lock, so it must not be replaced until that call
// has ended.
void McpServer::set_notifier(std::function<void(const std::string&)> write) { notify_ = std::move(write); }

// Compares ids by their JSON text, which keeps the number 1 and the string "1" apart. handle
// builds the text of the running request in the same way, and the two have to stay alike.
void McpServer::cancel(const json& request_id) {
    if (!request_id.is_string() && !request_id.is_number()) return;
    const std::string id = request_id.dump();
    std::lock_guard lock(cancel_->mutex);
    // running_id is empty between calls, and the text of an id has at least one character, so this
    // matches only while a call runs.
    if (id == cancel_->running_id) {
        cancel_->running_cancelled.store(true, std::memory_order_release);
        return;
    }
    // An id may belong to a request that has already been answered and so would stay here for
    // good. Emptying the set at 64 entries bounds it, at the price of forgetting the earlier
    // cancellations.
    if (cancel_->early.size() >= kCancelledEarlyLimit) cancel_->early.clear();
    cancel_->early.insert(id);
}

bool McpServer::take_cancelled(const std::string& id_text) {
    std::lock_guard lock(cancel_->mutex);
    // Erasing the id as it is found makes a cancellation count once, so a later request with the
    // same id runs normally.
    return cancel_->early.erase(id_text) != 0;
}

// Gives the line to send back, or nothing for messages that get no answer: notifications, a
// client's responses and cancelled calls.
std::optional<std::string> McpServer::handle_line(std::string_view line) {
    try {
        // Done before the request can use up memory, so that out_of_memory_answer has a buffer to
        // fall back on.
        if (spare_.capacity() < kOutOfMemoryAnswer.size()) spare_.reserve(kOutOfMemoryAnswer.size());
        if (auto settled = answer_from_outline(line)) return std::move(*settled);
        std::optional<std::string> id_text;
        auto message = dovel_automation::json::read(line, id_text);
        // An unreadable line has no id that could be relied on, so the error carries null.
        if (!message) {
            return dovel_automation::json::write_compact(
                error(nullptr, kParseError, "parse error: " + message.error().message()));
        }
        auto response = handle(std::move(*message));
        if (!response) return std::nullopt;
        return response_text(*response, id_text);
    } catch (const std::bad_alloc&) {
        // Whatever the request held has been freed by now.
        return out_of_memory_answer();
    }
}

std::optional<json> McpServer::handle(json message) {
    if (!message.is_object()) {
        return error(nullptr, kInvalidRequest, "expected a JSON-RPC request object");
    }
    // Working on the object's own map allows the members to be moved out of the message instead of
    // copied, which matters when a request is large.
    auto& members = message.get_ref<json::object_t&>();
    const auto id_it = members.find("id");
    const bool has_id = id_it != members.end();
    json id = has_id ? std::move(id_it->second) : json(nullptr);
    if (!id.is_string() && !id.is_number() && !id.is_null()) return error(nullptr, kInvalidRequest, kBadId);
    // The version is checked only if it is there; a request without one is accepted.
    if (const auto v = members.find("jsonrpc"); v != members.end() && v->second != "2.0")
        return error(std::move(id), kInvalidRequest, kBadVersion);
    const auto method_it = members.find("method");
    if (method_it == members.end() || !method_it->second.is_string()) {
        // A client's response is not answered; any other object without a
        // method is an invalid request, answered with its id (null when it
        // has none).
        const bool response = members.contains("result") || members.contains("error");
        if (response) return std::nullopt;
        return error(std::move(id), kInvalidRequest, "missing method");
    }
    if (!has_id) {
        // A cancellation read here (not by the transport's reader) is for a
        // request still to come.
        if (method_it->second == "notifications/cancelled") {
            const auto params = members.find("params");
            if (params != members.end() && params->second.is_object()) {
                const auto request = params->second.find("requestId");
                if (request != params->second.end()) cancel(*request);
            }
        }
        // Without an id there is nothing to answer, so every other notification is dropped without
        // being looked at.
        return std::nullopt;
    }
    const std::string method = std::move(method_it->second.get_ref<std::string&>());
    const auto params_it = members.find("params");
    json params = params_it != members.end() ? std::move(params_it->second) : json(nullptr);
    // This destroys the map, so members and the iterators into it must not be used from here on.
    // What is still needed, the id, method and params, has been moved out above.
    message = nullptr;  // the rest of the request is not needed
    std::optional<dovel_engine::doc_state::Guarded<Outcome>> guarded;
    bool cancelled = false;
    if (method == "tools/call") {
        const std::string id_text = id.dump();
        // The request was called off before it began: its tool does not run and no response is
        // sent.
        if (take_cancelled(id_text)) return std::nullopt;
        {
            // From here a matching cancel sets the flag instead of storing the id. The flag is
            // reset along with it, so nothing carries over from an earlier call.
            std::lock_guard lock(cancel_->mutex);
            cancel_->running_id = id_text;
            cancel_->running_cancelled.store(false, std::memory_order_release);
        }
        CallReporter reporter(progress_token(params), &notify_, cancel_->running_cancelled);
        {
            // The scope ends with this block, so the reporter is in use only while the tool runs.
            dovel_platform::progress::Scope scope(reporter);
            guarded.emplace(dovel_engine::doc_state::guard([&] { return dispatch(method, params); }));
        }
        // The id is cleared and the flag read under one lock. A cancel that arrives later no
        // longer matches, and cannot mark the next call by mistake.
        std::lock_guard lock(cancel_->mutex);
        cancel_->running_id.clear();
        cancelled = cancel_->running_cancelled.exchange(false, std::memory_order_acq_rel);
    } else {
        guarded.emplace(dovel_engine::doc_state::guard([&] { return dispatch(method, params); }));
    }
    auto& outcome = *guarded;
    params = nullptr;  // freed before the response is built
    // A cancelled request gets no response.
    if (cancelled) return std::nullopt;
    // There are two layers of failure. This one is a fault that escaped from dispatch and was
    // caught by guard; the one inside the outcome is an error that dispatch returned on purpose.
    if (!outcome) {
        // Out of memory is said as such; any other escaped fault is ours.
        const std::string text = outcome.error().text == dovel_platform::kOutOfMemoryMessage
                                     ? outcome.error().text
                                     : "internal error: " + outcome.error().text;
        // For a tools/call the fault is turned into a tool result with isError, like other tool
        // failures. The other methods have no such form and answer with a JSON-RPC error.
        if (method != "tools/call") return error(std::move(id), kInternalError, text);
        outcome = Outcome(tool_error(text));
    }
    if (!*outcome) return error(std::move(id), outcome->error().first, outcome->error().second);
    json out = json::object();
    out["id"] = std::move(id);
    out["jsonrpc"] = "2.0";
    out["result"] = std::move(**outcome);
    return out;
}

// Picks the function for a method. An error returned here is a protocol error, while a failed tool
// comes back from call_tool as a value.
Outcome McpServer::dispatch(std::string_view method, const json& params) {
    if (method == "ping") return json::object();
    if (method == "initialize") return initialize(params);
    if (method == "tools/list") return list_tools();
    if (method == "tools/call") return call_tool(params);
    if (method == "resources/list") return list_resources();
    if (method == "resources/templates/list") {
        // Built at the first request and copied for each response.
        static const json templates = {
            {"resourceTemplates",
             json::array({
                 {{"description",
                   "Metadata, pages, bookmarks, annotations, fields, links, layers, attachments, "
                   "fonts and security of an open document (as doc_info)."},
                  {"mimeType", "application/json"},
                  {"name", "Document information"},
                  {"uriTemplate", "dovel://doc/{doc}/info"}},
                 {{"description",
                   "The text of every page in reading order, each page under a \"Page n\" "
                   "heading."},
                  {"mimeType", "text/plain"},
                  {"name", "Document text"},
                  {"uriTemplate", "dovel://doc/{doc}/text"}},
                 {{"description", "The text of one page (1-based) in reading order."},
                  {"mimeType", "text/plain"},
                  {"name", "Page text"},
                  {"uriTemplate", "dovel://doc/{doc}/page/{page}/text"}},
                 {{"description", "One page (1-based) rendered to PNG; dpi 1–600, default 96."},
                  {"mimeType", "image/png"},
                  {"name", "Page image"},
                  {"uriTemplate", "dovel://doc/{doc}/page/{page}/image{?dpi}"}},
             })}};
        return templates;
    }
    if (method == "resources/read") {
        const auto uri = params.is_object() ? params.find("uri") : params.end();
        // The object test has to come first, because uri is a real search result only when params
        // is an object.
        if (!params.is_object() || uri == params.end() || !uri->is_string()) {
            return rpc_error(kInvalidParams, "resources/read needs a uri");
        }
        auto item = read_resource(uri->get_ref<const std::string&>());
        // The error from read_resource already has its code and message and is passed on
        // unchanged.
        if (!item) return item;
        return json{{"contents", json::array({std::move(*item)})}};
    }
    return rpc_error(kMethodNotFound, fmt::format("method not found: {}", method));
}

Outcome McpServer::initialize(const json& params) const {
    // The client's version is confirmed if it is one of the known ones. An unknown or missing
    // version, or one that is not a string, gets the newest, and the client has to decide whether
    // it can go on with that.
    std::string_view version = kNewestProtocol;
    if (params.is_object()) {
        const auto v = params.find("protocolVersion");
        if (v != params.end() && v->is_string()) {
            for (std::string_view known : kProtocolVersions) {
                if (v->get_ref<const std::string&>() == known) version = known;
            }
        }
    }
    std::string instructions(kInstructions);
    if (compact_) instructions += kCompactNote;
    return json{
        {"capabilities",
         {{"resources", {{"listChanged", false}, {"subscribe", false}}},
          {"tools", {{"listChanged", false}}}}},
        {"instructions", std::move(instructions)},
        {"protocolVersion", version},
        {"serverInfo", {{"name", "dovel"}, {"title", "Dovel"}, {"version", kServerVersion}}},
    };
}

json McpServer::list_tools() const {
    json entries = json::array();
    if (!compact_) {
        for (const tools::ToolDef& tool : tools::TOOLS) entries.push_back(tool_json(tool));
    } else {
        for (std::string_view name : kCoreTools) {
            if (const tools::ToolDef* tool = tools::find(name)) entries.push_back(tool_json(*tool));
        }
        // These two are added by hand because they are handled by compact_call and exist only in
        // compact mode. They give access to the tools that the short list leaves out.
        entries.push_back(search_entry());
        entries.push_back(call_entry());
    }
    json out = json::object();
    out["tools"] = std::move(entries);
    return out;
}

// Runs one tool. A missing name, an unknown argument and an unknown tool are errors of the
// request; whatever goes wrong inside the tool is reported as its result.
Outcome McpServer::call_tool(const json& params) {
    const auto name_it = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name_it == params.end() || !name_it->is_string()) {
        return rpc_error(kInvalidParams, "tools/call needs a tool name");
    }
    const std::string& name = name_it->get_ref<const std::string&>();
    const auto args_it = params.find("arguments");
    // Unknown argument names are refused below, before the tool builds
    // anything from the arguments; they are never copied.
    const json& args = args_it != params.end() ? *args_it : null_value();
    // Outside compact mode the two names get no special treatment and are looked up like any
    // other.
    if (compact_ && (name == "tool_search" || name == "tool_call")) return compact_call(name, args);
    // A name missing from the catalogue skips the check and still goes to automation_.call, which
    // reports it as an unknown tool.
    if (const tools::ToolDef* tool = tools::find(name)) {
        const std::vector<std::string> accepted = accepted_names(*tool);
        if (auto checked = check_keys(name, args, accepted); !checked) {
            return rpc_error(kInvalidParams, checked.error());
        }
    }
    auto output = automation_.call(name, args);
    if (output) return tool_content(name, *output);
    if (output.error().kind() == ToolError::Kind::UnknownTool) {
        return rpc_error(kInvalidParams, output.error().message());
    }
    return tool_error(output.error().message());
}

// Serves tool_search and tool_call, the only names that call_tool passes on. Wrong keys of these
// two are errors of the request, but trouble with the tool named inside tool_call comes back as a
// tool result.
Outcome McpServer::compact_call(std::string_view name, const json& args) {
    if (name == "tool_search") {
        if (auto checked = check_keys(name, args, kSearchKeys); !checked) {
            return rpc_error(kInvalidParams, checked.error());
        }
        auto found = search_tools(tools::TOOLS.get(), args);
        if (!found) return tool_error(found.error());
        std::vector<Content> items;
        items.emplace_back(std::move(*found));
        return call_result(items);
    }
    // unwrap_tool_call makes the same check, but its failures become tool results. Checking here
    // first makes an unknown key a request error, as it is for other tools.
    if (auto checked = check_keys(name, args, kCallKeys); !checked) {
        return rpc_error(kInvalidParams, checked.error());
    }
    auto inner = unwrap_tool_call(args);
    if (!inner) return tool_error(inner.error());
    auto output = automation_.call(inner->first, *inner->second);
    // The name passed on is that of the inner tool, so a batch run through tool_call still has its
    // failed steps counted.
    if (output) return tool_content(inner->first, *output);
    if (output.error().kind() == ToolError::Kind::UnknownTool) {
        // An unknown name is a tool result here, unlike in call_tool, and its text points to
        // tool_search so that the caller can look for the right one.
        return tool_error(fmt::format("unknown tool {}; use tool_search to find the right name",
                                      dovel_automation::json::quote(inner->first)));
    }
    return tool_error(output.error().message());
}

}  // namespace dovel_automation::mcp
