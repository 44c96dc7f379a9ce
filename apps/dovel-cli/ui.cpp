/*
 * Sends one method call to a running app over a loopback connection and prints its result as JSON.
 * The control file supplies the port and the token. Both that file and the program listening on
 * the port are checked for their owner before the token is sent. On one connection, request 1
 * authenticates and request 2 carries the method, each waiting for its reply. Every step returns
 * an expected value, and the first failure ends the command with its text.
 */
#include "ui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "automation/json.h"
#include "base64.h"
#include "commands.h"
#include "options.h"
#include "platform/fd.h"
#include "platform/loopback.h"
#include "platform/owner_only.h"
#include "run.h"

namespace dovel_cli::ui {

namespace {

namespace json = dovel_automation::json;
using dovel_platform::loopback::Connection;
using dovel_platform::owner_only::OwnerOnlyError;
using options::OptionSpec;

// Used both to validate the options and to pick out the positional words, so an option added here
// is known to both.
constexpr OptionSpec kUiOptions[] = {{"--control", true}, {"--out", true}};
// Bounds the wait for the app's replies; when it runs out, the read fails with the code that
// reply_read_failure rewords.
constexpr auto kReadTimeout = std::chrono::seconds(40);
constexpr const char* kHint =
    "Start the app with a control file in a folder only you can write, such as "
    "`dovel --control ~/.dovel-control.json`";

// The kinds with a case of their own return from it; Foreign leaves the switch for the last line,
// which gives the reader's own text. Each message ends with the hint.
CliError refusal(const std::string& path, const OwnerOnlyError& e) {
    switch (e.kind) {
        case OwnerOnlyError::Kind::Link:
            return fmt::format("{}: is a symbolic link, which could point at another user's file. {}",
                               path, kHint);
        case OwnerOnlyError::Kind::NotRegular:
            return fmt::format("{}: not a regular file. {}", path, kHint);
        case OwnerOnlyError::Kind::CantCheck:
            return fmt::format("{}: can't check who owns it: {}. {}", path, e.text, kHint);
        case OwnerOnlyError::Kind::Foreign: break;
    }
    return fmt::format("{}: {}. {}", path, e.text, kHint);
}

// Accepts only an object with an unsigned integer "port" and a string "token". A port of -1 or
// "80" is reported as "no port", one of 70000 as not a port number.
std::expected<Control, CliError> parse_control(const std::string& path, std::string_view text) {
    auto value = json::read(text);
    if (!value) return fail(fmt::format("{}: {}", path, value.error().message()));
    // contains comes first because [] on a mutable object would insert a missing key.
    const nlohmann::json* port = value->is_object() && value->contains("port") ? &(*value)["port"]
                                                                             : nullptr;
    // Past this line the value is known to be an object, so the token lookup below needs no check
    // of its own.
    if (port == nullptr || !port->is_number_unsigned()) return fail(fmt::format("{}: no port", path));
    const auto number = port->get<std::uint64_t>();
    // Tested at 64 bits, before the narrowing: 65536 cast to 16 bits would become port 0.
    if (number > 65535) return fail(fmt::format("{}: {} is not a port number", path, number));
    const auto token = value->find("token");
    if (token == value->end() || !token->is_string()) return fail(fmt::format("{}: no token", path));
    return Control{static_cast<std::uint16_t>(number), token->get<std::string>()};
}

// The line feed ends the message: requests and replies are one line each, which is why the JSON is
// written in compact form.
std::string request_line(int id, const std::string& method, nlohmann::json params) {
    nlohmann::json request = {
        {"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    return json::write_compact(request) + "\n";
}

// Writes one request and reads its reply; the reply's "result" or null.
std::expected<nlohmann::json, CliError> round_trip(Connection& conn, const std::string& line) {
    if (auto w = conn.write_all(line); !w) return fail(w.error().message());
    auto reply = conn.read_line(kMaxReplyLine, "the app's reply is longer than 256 MiB");
    if (!reply) return fail(reply_read_failure(reply.error()));
    // A read that succeeds but holds no line means the other end closed; a failed read was handled
    // above.
    if (!*reply) return fail("the app closed the connection");
    if (json::check_utf8(**reply)) return fail("stream did not contain valid UTF-8");
    auto value = json::read(**reply);
    if (!value) return fail(value.error().message());
    // A reply that is not an object counts as a null result, not as a failure.
    if (!value->is_object()) return nlohmann::json(nullptr);
    // Looked for before "result": the member's presence alone makes the call fail, with its
    // "message" when that is a string and the bare word "error" otherwise.
    if (const auto error = value->find("error"); error != value->end()) {
        if (error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) return fail(message->get<std::string>());
        }
        return fail("error");
    }
    const auto result = value->find("result");
    return result == value->end() ? nlohmann::json(nullptr) : *result;
}

// Connects and makes sure the program that accepted the connection runs as
// our own user before the token goes out.
std::expected<Connection, CliError> connect_to_own_app(std::uint16_t port) {
    auto conn = Connection::connect(port);
    if (!conn) {
        return fail(fmt::format("can't reach the app on port {}: {} (is it still running?)", port,
                                conn.error().message()));
    }
    // Three outcomes are kept apart: the lookup failed, no owner was found, or a uid came back.
    // Only a uid equal to ours goes on.
    auto owner = conn->server_owner();
    if (!owner) return fail(owner.error().message());
    if (!*owner) {
        return fail(fmt::format(
            "can't tell which user runs the program on port {}, so the token was not sent", port));
    }
    // Compares the effective uid, so a command run through sudo expects the app to run as root,
    // and an app run as root is refused to an ordinary user.
    if (**owner != ::geteuid()) {
        return fail(fmt::format(
            "the program on port {} runs as another user (uid {}), so the token was not sent", port,
            **owner));
    }
    // Set before the connection is handed back, so it covers the reply to "auth" as well as the
    // method's.
    if (auto t = conn->set_read_timeout(kReadTimeout); !t) return fail(t.error().message());
    return std::move(*conn);
}

// Does nothing and succeeds when the result has no "png_base64" string, so --out with a method
// that returns no picture writes no file. Otherwise the member is replaced by a short note, but
// only once the file is written, which keeps the base64 text out of the printed JSON.
Outcome save_image(nlohmann::json& result, const std::string& out) {
    if (!result.is_object()) return {};
    const auto member = result.find("png_base64");
    if (member == result.end() || !member->is_string()) return {};
    auto bytes = base64::decode(member->get_ref<const std::string&>());
    if (!bytes) return fail(bytes.error());
    if (auto w = commands::write_output_file(out, *bytes); !w) return w;
    *member = fmt::format("written to {}", out);
    return {};
}

}  // namespace

std::string reply_read_failure(const dovel_platform::SystemError& e) {
    const auto code = e.code();
    // Errors made from plain text, such as an overlong line, carry no code and keep their own
    // message.
    if (code && (*code == EAGAIN || *code == EWOULDBLOCK)) {
        return dovel_platform::SystemError::os(ETIMEDOUT).message();
    }
    return e.message();
}

std::expected<Control, CliError> read_control_file(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself; stat would follow it, and the link test below could never
    // match.
    if (::lstat(path.c_str(), &st) != 0) {
        return fail(fmt::format("{}: {}", path, dovel_platform::SystemError::last().message()));
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(refusal(path, {OwnerOnlyError::Kind::Link, ""}));
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(refusal(path, {OwnerOnlyError::Kind::NotRegular, ""}));
    }
    auto checked = dovel_platform::owner_only::read_owner_only(path, kControlFileLimit);
    if (!checked) return std::unexpected(refusal(path, checked.error()));
    // A view into the bytes held by `checked`, which outlives the parsing; the Control returned
    // holds its own copy of the token.
    const std::string_view text(reinterpret_cast<const char*>(checked->bytes.data()),
                                checked->bytes.size());
    if (auto bad = json::check_utf8(text)) return fail(fmt::format("{}: {}", path, bad->message()));
    // Exactly 65536 bytes still pass; one more is refused as over 64 KiB.
    if (text.size() > kControlFileLimit) {
        return fail(fmt::format("{}: too large for a control file (over {} KiB)", path,
                                kControlFileLimit / 1024));
    }
    return parse_control(path, text);
}

Outcome ui(const Args& args) {
    if (auto r = options::validate_options("ui", args, kUiOptions); !r) return r;
    const auto control_path = options::flag(args, "--control");
    if (!control_path) {
        return fail("ui: missing --control FILE (start the app with `dovel --control FILE`)");
    }
    // Read before the method is looked for, so a bad control file is reported ahead of a missing
    // method.
    auto control = read_control_file(*control_path);
    if (!control) return std::unexpected(control.error());
    const Args words = options::positional(args, kUiOptions);
    if (words.empty()) {
        return fail(
            "ui: missing method (state, inspect, click, drag, type, key, command, commands, set, "
            "open, screenshot)");
    }
    // Both "click" and "ui.click" send "ui.click". The name is not checked against the list above;
    // an unknown one is left to the app.
    const std::string method = words[0].starts_with("ui.") ? words[0] : "ui." + words[0];
    auto params = run::key_value_object("ui", std::span(words).subspan(1));
    if (!params) return std::unexpected(params.error());
    auto conn = connect_to_own_app(control->port);
    if (!conn) return std::unexpected(conn.error());
    // Has to come before the method's request. Only its failure matters; the result is not used.
    auto auth = round_trip(*conn, request_line(1, "auth", {{"token", control->token}}));
    if (!auth) return std::unexpected(auth.error());
    auto result = round_trip(*conn, request_line(2, method, std::move(*params)));
    if (!result) return std::unexpected(result.error());
    // Runs before printing, so the JSON shows the note in place of the picture, and a failed save
    // prints no result.
    if (const auto out = options::flag(args, "--out")) {
        if (auto s = save_image(*result, *out); !s) return s;
    }
    return write_stdout_line(json::write_pretty(*result));
}

}  // namespace dovel_cli::ui
