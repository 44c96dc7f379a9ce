/*
 * Turns script questions into prompts on a per-thread channel and blocks the asking thread until
 * an answer, a close or the deadline. response and popup_menu collect their texts from the Duktape
 * stack, hand a prompt to ask, and push the answer or null. ask sends a shared Reply along with
 * the prompt; the receiver calls answer or close on it, which wakes wait. set_host must run on the
 * same thread beforehand, because the channel and the prompt count are thread-local; without a
 * channel, ask returns no answer at once.
 */
#include "js/interaction.h"

#include <utility>

namespace dovel_js::interaction {
namespace {

struct Slot {
    std::optional<Channel> channel;
    std::size_t count = 0;
};
thread_local Slot t_slot;

}  // namespace

void Reply::answer(std::optional<std::string> text) {
    {
        std::lock_guard lock(mutex_);
        // The first answer stands, and one that comes after close is ignored. An empty `text`
        // still fills the outer optional, so a cancelled prompt ends the wait too.
        if (answer_ || closed_) return;
        answer_ = std::move(text);
    }
    ready_.notify_all();
}

void Reply::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<std::string> Reply::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an answer given before wait starts is not
    // missed; answer_from replies while the prompt is still being sent.
    auto done = [&] { return answer_.has_value() || closed_; };
    if (deadline)
        ready_.wait_until(lock, *deadline, done);
    else
        ready_.wait(lock, done);
    if (!answer_) return std::nullopt;
    return *answer_;
}

Channel answer_from(std::vector<std::string> answers) {
    // ask calls a copy of the channel, and copying a std::function copies the lambda. The shared
    // pointers let the copies use one position; otherwise each prompt would get the first answer
    // again.
    auto list = std::make_shared<std::vector<std::string>>(std::move(answers));
    auto next = std::make_shared<std::size_t>(0);
    return [list, next](InteractiveEvent&& ev) {
        if (auto* a = std::get_if<Asked>(&ev)) {
            if (*next < list->size())
                a->reply->answer((*list)[(*next)++]);
            else
                a->reply->answer(std::nullopt);
        }
        return true;
    };
}

void set_host(std::optional<Channel> channel) {
    t_slot.channel = std::move(channel);
    t_slot.count = 0;
}

bool has_host() { return t_slot.channel.has_value(); }

std::expected<std::optional<std::string>, host::Error> ask(Prompt prompt) {
    if (!t_slot.channel) return std::optional<std::string>();
    if (t_slot.count >= kMaxPrompts) return std::unexpected(host::error(kTooManyPrompts));
    // Counted before the send, so prompts that stay unanswered or meet a closed host use up the
    // limit as well.
    ++t_slot.count;
    Channel channel = *t_slot.channel;
    auto reply = std::make_shared<Reply>();
    const auto sent = std::chrono::steady_clock::now();
    if (!channel(Asked{reply, std::move(prompt)})) return std::unexpected(host::error(kHostClosed));
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Adding the wait to a time near the clock's end would overflow; in that case the wait has no
    // deadline.
    if (sent < std::chrono::steady_clock::time_point::max() - kAnswerWait) deadline = sent + kAnswerWait;
    auto answer = reply->wait(deadline);
    if (answer && answer->size() > kMaxAnswerBytes) return std::unexpected(host::error(kAnswerTooLong));
    return answer;
}

namespace {

// Reads property `key` of the object at `obj` onto the stack (getters run;
// their errors are thrown on).
void get(duk_context* ctx, duk_idx_t obj, const char* key) { duk_get_prop_string(ctx, obj, key); }

std::expected<std::string, host::Error> menu_text(duk_context* ctx) {
    auto t = host::text_with_budget(ctx, -1, kMaxTextBytes, kMenuTextTooLong);
    duk_pop(ctx);
    return t;
}

}  // namespace

std::expected<MenuItem, host::Error> read_menu(duk_context* ctx, duk_idx_t idx, std::uint64_t depth,
                                               std::uint64_t& remaining) {
    // `remaining` is shared by the whole menu, across siblings and levels. Depth starts at 0, so
    // 17 levels fit, 0 to 16; this also ends the recursion for an object that is its own submenu.
    if (depth >= kMaxMenuDepth || remaining == 0) return std::unexpected(host::error(kMenuTooBig));
    --remaining;
    // The properties pushed below would shift a relative index such as the -1 used for array
    // children.
    idx = duk_normalize_index(ctx, idx);
    if (!duk_is_object(ctx, idx)) return std::unexpected(host::error(kMenuNotObject));
    MenuItem item;
    get(ctx, idx, "cName");
    auto name = menu_text(ctx);
    if (!name) return std::unexpected(name.error());
    item.name = std::move(*name);
    get(ctx, idx, "cReturn");
    if (duk_is_undefined(ctx, -1)) {
        duk_pop(ctx);
        item.return_value = item.name;
    } else {
        auto r = menu_text(ctx);
        if (!r) return std::unexpected(r.error());
        item.return_value = std::move(*r);
    }
    get(ctx, idx, "bEnabled");
    item.enabled = duk_is_undefined(ctx, -1) ? true : static_cast<bool>(duk_to_boolean(ctx, -1));
    duk_pop(ctx);
    get(ctx, idx, "bMarked");
    item.marked = duk_to_boolean(ctx, -1);
    duk_pop(ctx);
    get(ctx, idx, "oSubMenu");
    const duk_idx_t sub = duk_get_top_index(ctx);
    if (duk_is_array(ctx, sub)) {
        duk_get_prop_string(ctx, sub, "length");
        const double len = duk_to_number(ctx, -1);
        duk_pop(ctx);
        // Checked before the loop, so an oversized array fails without reading its elements. The
        // first item of a menu leaves 1023 entries, so a submenu of 1024 is refused here.
        if (len > static_cast<double>(remaining)) {
            duk_pop(ctx);
            return std::unexpected(host::error(kMenuTooManyEntries));
        }
        const auto n = static_cast<std::uint64_t>(len > 0 ? len : 0);
        for (std::uint64_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, sub, static_cast<duk_uarridx_t>(i));
            auto child = read_menu(ctx, -1, depth + 1, remaining);
            duk_pop(ctx);
            if (!child) {
                duk_pop(ctx);
                return std::unexpected(child.error());
            }
            item.submenu.push_back(std::move(*child));
        }
    } else if (duk_is_object(ctx, sub)) {
        auto child = read_menu(ctx, sub, depth + 1, remaining);
        if (!child) {
            duk_pop(ctx);
            return std::unexpected(child.error());
        }
        item.submenu.push_back(std::move(*child));
    } else if (!duk_is_null_or_undefined(ctx, sub)) {
        duk_pop(ctx);
        return std::unexpected(host::error(kBadSubmenu));
    }
    duk_pop(ctx);
    return item;
}

bool allowed(const std::string& answer, const MenuItem& item) {
    // A disabled entry also rules out everything below it.
    if (!item.enabled || item.name == "-") return false;
    if (!item.submenu.empty()) {
        for (const auto& sub : item.submenu)
            if (allowed(answer, sub)) return true;
        // An entry with a submenu does not accept its own return value; only the entries below it
        // count.
        return false;
    }
    return answer == item.return_value;
}

duk_ret_t response(duk_context* ctx) {
    globals::need_arguments(ctx, 1, "app.response");
    const duk_idx_t n = duk_get_top(ctx);
    static constexpr const char* kKeys[] = {"cQuestion", "cTitle", "cDefault", "bPassword", "cLabel"};
    // [args... question title default password label]
    if (n > 0 && duk_is_object(ctx, 0)) {
        for (const char* key : kKeys) duk_get_prop_string(ctx, 0, key);
    } else {
        for (duk_idx_t i = 0; i < 5; ++i) {
            if (i < n)
                duk_dup(ctx, i);
            else
                duk_push_undefined(ctx);
        }
    }
    // Both branches push five values in the order of kKeys, which `texts` has to match. Its null
    // at index 3 skips bPassword, read as a boolean afterwards.
    const duk_idx_t base = duk_get_top(ctx) - 5;
    prompt::Response r;
    std::string* texts[] = {&r.question, &r.title, &r.default_text, nullptr, &r.label};
    for (int i = 0; i < 5; ++i) {
        if (!texts[i]) continue;
        auto t = host::text_with_budget(ctx, base + i, kMaxTextBytes, kResponseTooLong);
        if (!t) host::raise(ctx, t.error());
        *texts[i] = std::move(*t);
    }
    r.password = duk_to_boolean(ctx, base + 3);
    auto answer = ask(std::move(r));
    if (!answer) host::raise(ctx, answer.error());
    if (!*answer)
        duk_push_null(ctx);
    else
        duk_push_lstring(ctx, (*answer)->data(), (*answer)->size());
    return 1;
}

duk_ret_t popup_menu(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    std::uint64_t remaining = kMaxMenuEntries;
    prompt::Menu menu;
    for (duk_idx_t i = 0; i < n; ++i) {
        auto item = read_menu(ctx, i, 0, remaining);
        if (!item) host::raise(ctx, item.error());
        menu.items.push_back(std::move(*item));
    }
    // The menu is moved into the prompt, so a copy is kept to check the answer against.
    auto items = menu.items;
    auto answer = ask(std::move(menu));
    if (!answer) host::raise(ctx, answer.error());
    if (!*answer) {
        duk_push_null(ctx);
        return 1;
    }
    for (const auto& item : items) {
        if (allowed(**answer, item)) {
            duk_push_lstring(ctx, (*answer)->data(), (*answer)->size());
            return 1;
        }
    }
    // Reached when no enabled entry accepts the answer, which includes any answer to a menu
    // without items.
    host::raise(ctx, host::error(kBadSelection));
}

}  // namespace dovel_js::interaction
