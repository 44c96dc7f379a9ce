// The MCP server as the `mcp` command drives it: request lines through the
// command's per-line answer (UTF-8 check, blank-line skip, the server's
// JSON reader and dispatch), one request per input or a whole session of
// lines on one server. The first byte picks the mode: bit 0 a session (else
// one line), bit 1 the compact tool listing.
//
// Invariants, per line: exactly one response for a request with an id, none
// for a notification or a blank line; every response one line of valid
// JSON-RPC 2.0 (read back by our reader and by nlohmann's own parser), the
// id echoed (a numeric id with its exact text); parse errors and refusals
// with id null; a response of bounded size. What the reader accepts writes
// back to text that reads to the same value. The tools' files are confined
// to an empty scratch folder.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "automation/automation.h"
#include "automation/confinement.h"
#include "automation/json.h"
#include "automation/mcp.h"
#include "common.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
namespace json = dovel_automation::json;
using dovel_fuzz::check;

// A response is at most this much larger than its line: the full tool
// listing is the largest answer to a short line.
constexpr std::size_t kResponseAllowance = 4u << 20;
constexpr std::size_t kIndependentCheckLimit = 64u << 10;

// The folder every tool's reads and writes are confined to, emptied before
// each input.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "dovel-fuzz-mcp-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) dovel_fuzz::fail("mkdtemp");
        return fs::path(templ);
    }();
    return dir;
}

void empty_scratch() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch(), ec)) fs::remove_all(entry.path(), ec);
}

dovel_automation::Automation confined_automation() {
    dovel_automation::Automation automation;
    const std::string dir = scratch().string();
    auto roots = dovel_automation::file_access::AutomationRoots::make(dir, dir);
    if (!roots || !*roots) dovel_fuzz::fail("confinement roots");
    automation.with_automation_roots(*roots);
    automation.set_root(scratch());
    return automation;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Valid UTF-8 (checked by the caller) made only of Unicode white space.
bool blank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!is_space(c)) return false;
        i += n;
    }
    return true;
}

// Checks one response's form; gives it as read.
nlohmann::json valid_response(const std::string& text, std::size_t line_size,
                              std::optional<std::string>& id_text) {
    check(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos,
          "a response is one line");
    check(text.size() <= kResponseAllowance + 8 * line_size, "response size bounded");
    auto ours = json::read(text, id_text);
    check(ours.has_value(), "our reader reads the response");
    // The independent reading is kept to responses of usual size: the full
    // tool listing (260 KB) would cost most of the time of every input.
    if (text.size() <= kIndependentCheckLimit) {
        const auto theirs = nlohmann::json::parse(text, nullptr, false);
        check(!theirs.is_discarded(), "nlohmann reads the response");
    }
    const nlohmann::json& r = *ours;
    check(r.is_object(), "response is an object");
    check(r.contains("id"), "response has an id");
    check(r.value("jsonrpc", nlohmann::json()) == "2.0", "response has jsonrpc 2.0");
    check(r.contains("result") != r.contains("error"), "exactly one of result and error");
    for (const auto& [key, value] : r.items()) {
        check(key == "id" || key == "jsonrpc" || key == "result" || key == "error",
              "no other response members");
    }
    if (r.contains("error")) {
        const nlohmann::json& e = r["error"];
        check(e.is_object() && e.size() == 2, "error holds code and message");
        check(e.contains("code") && e["code"].is_number_integer(), "error code is an integer");
        check(e.contains("message") && e["message"].is_string(), "error message is a string");
    }
    return r;
}

void expect_null_id_error(const std::optional<std::string>& response, std::size_t line_size,
                          std::int64_t code) {
    check(response.has_value(), "an error response");
    std::optional<std::string> id_text;
    const nlohmann::json r = valid_response(*response, line_size, id_text);
    check(r["id"].is_null(), "error carries id null");
    check(r.contains("error") && r["error"]["code"] == code, "the expected error code");
}

// The reader's output writes back to text that reads to the same value.
void round_trip(const nlohmann::json& value) {
    const std::string text = json::write_compact(value);
    auto again = json::read(text);
    check(again.has_value(), "written JSON reads back");
    check(*again == value, "written JSON reads back to the same value");
    check(json::write_compact(*again) == text, "written JSON is stable");
}

void check_line(std::string_view line, const std::optional<std::string>& response) {
    if (json::check_utf8(line)) {
        expect_null_id_error(response, line.size(), dovel_automation::mcp::kParseError);
        return;
    }
    std::optional<std::string> id_text;
    auto request = json::read(line, id_text);
    if (!request) {
        if (!response) {
            check(blank(line), "only a blank line goes unanswered when it does not parse");
            return;
        }
        expect_null_id_error(response, line.size(), dovel_automation::mcp::kParseError);
        return;
    }
    round_trip(*request);
    if (!request->is_object()) {
        expect_null_id_error(response, line.size(), dovel_automation::mcp::kInvalidRequest);
        return;
    }
    if (const auto version = request->find("jsonrpc"); version != request->end() && *version != "2.0") {
        // Not a JSON-RPC 2.0 message, so no notification either: refused.
        check(response.has_value(), "a message of another version is answered");
        std::optional<std::string> echoed;
        const nlohmann::json r = valid_response(*response, line.size(), echoed);
        check(r.contains("error") && r["error"]["code"] == dovel_automation::mcp::kInvalidRequest,
              "a message of another version is an invalid request");
        return;
    }
    const auto id = request->find("id");
    const auto method = request->find("method");
    const bool has_method = method != request->end() && method->is_string();
    const bool client_response = request->contains("result") || request->contains("error");
    if (id != request->end() && !id->is_string() && !id->is_number() && !id->is_null()) {
        // An id that is a boolean, an array or an object is not echoed.
        expect_null_id_error(response, line.size(), dovel_automation::mcp::kInvalidRequest);
        return;
    }
    if (!has_method && client_response) {
        check(!response.has_value(), "no response to a client's response");
        return;
    }
    if (id == request->end()) {
        if (has_method) {
            check(!response.has_value(), "no response to a notification");
            return;
        }
        // Neither a notification nor a request: answered, id null.
        expect_null_id_error(response, line.size(), dovel_automation::mcp::kInvalidRequest);
        return;
    }
    check(response.has_value(), "one response to a request with an id");
    std::optional<std::string> echoed_text;
    const nlohmann::json r = valid_response(*response, line.size(), echoed_text);
    check(echoed_text == id_text, "a numeric id is echoed with its exact text");
    check(r["id"] == *id, "the id is echoed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    const bool session = (mode & 1) != 0;
    const bool compact = (mode & 2) != 0;
    const auto rest = input.rest();
    std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

    empty_scratch();
    dovel_automation::mcp::McpServer server(confined_automation(), compact);
    for (;;) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) {
            line.remove_suffix(1);
        }
        if (lf == std::string_view::npos && line.empty() && session) break;
        const auto response = dovel_cli::run::mcp_answer(server, line);
        check_line(line, response);
        if (!session || lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return 0;
}
