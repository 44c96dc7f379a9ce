// Questions scripts put to a person (alerts with buttons, app.response,
// app.popUpMenuEx). The host has no user interface: each question becomes a
// prompt sent to whoever waits for the job, which answers it from the
// answers its caller supplied, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "js/host.h"
#include "js/model.h"

namespace dovel_js::interaction {

inline constexpr std::size_t kMaxPrompts = 32;
inline constexpr std::chrono::seconds kAnswerWait{300};
inline constexpr std::size_t kMaxAnswerBytes = 4096;
inline constexpr std::uint64_t kMaxTextBytes = 4096;
inline constexpr std::uint64_t kMaxMenuEntries = 1024;
inline constexpr std::uint64_t kMaxMenuDepth = 17;

inline constexpr const char* kTooManyPrompts = "too many interactive prompts";
inline constexpr const char* kHostClosed = "interactive host closed";
inline constexpr const char* kAnswerTooLong = "interactive response exceeds its limit";
inline constexpr const char* kResponseTooLong = "response dialog text exceeds its limit";
inline constexpr const char* kMenuTooBig = "popup menu exceeds its size or depth limit";
inline constexpr const char* kMenuNotObject = "popup menu item must be an object";
inline constexpr const char* kMenuTextTooLong = "popup menu text exceeds its limit";
inline constexpr const char* kBadSubmenu = "invalid popup submenu";
inline constexpr const char* kMenuTooManyEntries = "popup menu has too many entries";
inline constexpr const char* kBadSelection = "invalid popup menu selection";

struct MenuItem {
    std::string name;  // "-" makes the item a separator
    std::string return_value;
    std::vector<MenuItem> submenu;
    bool enabled = true;
    bool marked = false;
    bool operator==(const MenuItem&) const = default;
};

namespace prompt {
struct Menu {
    std::vector<MenuItem> items;
    bool operator==(const Menu&) const = default;
};
struct Response {
    std::string title, question, default_text, label;
    bool password = false;
    bool operator==(const Response&) const = default;
};
struct Alert {
    model::Message message;
    bool operator==(const Alert&) const = default;
};
}  // namespace prompt
using Prompt = std::variant<prompt::Menu, prompt::Response, prompt::Alert>;

// The way back for one answer: given once (nothing means cancelled), or
// closed unanswered.
class Reply {
public:
    void answer(std::optional<std::string> text);
    void close();
    // Waits until `deadline` (none: without end); nothing when no answer came.
    std::optional<std::string> wait(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<std::optional<std::string>> answer_;
    bool closed_ = false;
};

struct Asked {
    std::shared_ptr<Reply> reply;
    Prompt prompt;
};
struct Finished {
    model::Outcome outcome;
};
using InteractiveEvent = std::variant<Asked, Finished>;

// The sending end of a job's event channel: false when the waiting side is
// gone.
using Channel = std::function<bool(InteractiveEvent&&)>;

// A channel that answers each prompt at once from `answers`, in order
// (nothing once they run out); for runs on the caller's own thread.
Channel answer_from(std::vector<std::string> answers);

// Replaces the thread's channel (none: prompts get no answer) and starts
// the prompt count at 0.
void set_host(std::optional<Channel> channel);
// Whether the thread has a channel.
bool has_host();
// Sends a prompt and waits for its answer.
std::expected<std::optional<std::string>, host::Error> ask(Prompt prompt);

// One menu entry read from the value at `idx`, using up `remaining`.
std::expected<MenuItem, host::Error> read_menu(duk_context* ctx, duk_idx_t idx, std::uint64_t depth,
                                               std::uint64_t& remaining);
// Whether `item` (or one below it) accepts `answer`.
bool allowed(const std::string& answer, const MenuItem& item);

// app.response and app.popUpMenuEx.
duk_ret_t response(duk_context* ctx);
duk_ret_t popup_menu(duk_context* ctx);

}  // namespace dovel_js::interaction
