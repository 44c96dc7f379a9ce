/*
 * Checks a command's arguments against its option table and picks values out of them.
 * validate_options walks the list and stops at the first error; positional and flag read the same
 * list but report nothing, so a mistake surfaces only if validation runs first. The number readers
 * work on one value's text and shard_of builds on them. No state is kept between calls.
 */
#include "options.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "automation/json.h"

namespace dovel_cli::options {

namespace {

// Options whose value may not be empty or look like an option. A value option not listed here
// accepts whatever follows it.
constexpr std::string_view kPathOptions[] = {"--out",     "--json",    "--root",
                                             "--script",  "--out-dir", "--control"};

const OptionSpec* find(Table table, std::string_view name) {
    for (const auto& spec : table) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

Outcome check_root(std::string_view command, const Args& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--root") continue;
        // A lone "-" passes, since is_option needs two characters.
        if (i + 1 >= args.size() || args[i + 1].empty() || is_option(args[i + 1])) {
            return fail(fmt::format("{}: --root needs a directory value", command));
        }
        for (std::size_t j = i + 1; j < args.size(); ++j) {
            if (args[j] == "--root") {
                return fail(fmt::format("{}: --root may only be supplied once", command));
            }
        }
        return {};
    }
    return {};
}

}  // namespace

bool is_option(std::string_view arg) { return arg.size() >= 2 && arg.substr(0, 2) == "--"; }

bool can_be_path_value(std::string_view option, const std::string* value) {
    bool is_path = false;
    for (auto p : kPathOptions) is_path = is_path || p == option;
    if (!is_path) return true;
    return value != nullptr && !value->empty() && (value->size() == 1 || !is_option(*value));
}

Outcome validate_options(std::string_view command, const Args& args, Table table) {
    if (find(table, "--root") != nullptr) {
        // Runs before the walk, so a --root error is reported ahead of an unknown option that
        // stands earlier in the list.
        if (auto r = check_root(command, args); !r) return r;
    }
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (!is_option(arg)) {
            ++i;
            continue;
        }
        const OptionSpec* spec = find(table, arg);
        if (spec == nullptr) {
            // is_option has ensured two characters, so substr(2) is in range; for a bare "--" it
            // is empty and the message still reads "--".
            return fail(fmt::format("{}: unknown option --{}", command, arg.substr(2)));
        }
        if (!spec->takes_value) {
            ++i;
            continue;
        }
        const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
        if (can_be_path_value(spec->name, value)) {
            // The value is skipped unread, so `--page --out a.png` makes "--out" the page value.
            // With a non-path option last, i passes the end and the loop stops without an error.
            i += 2;
            continue;
        }
        if (value != nullptr && !value->empty()) {
            return fail(fmt::format(
                "{}: {} needs a value and `{}` is another option; write `./{}` for a file of "
                "that name",
                command, spec->name, *value, *value));
        }
        return fail(fmt::format("{}: {} needs a value", command, spec->name));
    }
    return {};
}

// Lenient where validate_options is strict: an unknown option is dropped alone, and the argument
// after it stays positional.
Args positional(const Args& args, Table table) {
    Args out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (const OptionSpec* spec = find(table, args[i])) {
            if (spec->takes_value) ++i;
            continue;
        }
        if (is_option(args[i])) continue;
        out.push_back(args[i]);
    }
    return out;
}

// Knows no table: it also matches a name standing as another option's value. A missing value and
// an absent option both give nullopt.
std::optional<std::string> flag(const Args& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> positive_whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // from_chars stops quietly at the first non-digit, so "1a" would read as 1 without this check.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} || value == 0) return std::nullopt;
    return value;
}

std::optional<float> positive_float(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars takes a minus but no plus; the sign check also refuses "++1" and "+-5".
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    float value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    // from_chars reads "inf" and "nan" as numbers, so they are refused here.
    if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
    return value;
}

bool Shard::holds(std::string_view path) const {
    // FNV-1a over the path's bytes: the same on every machine and build.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would change the hash between platforms.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 1099511628211ull;
    }
    // k counts from 1 and remainders from 0: with n = 4, remainder 2 belongs to shard 3/4. n must
    // not be zero, which shard_of ensures.
    return hash % n == k - 1;
}

std::expected<Shard, std::string> shard_of(std::string_view text) {
    const auto bad = [&] {
        return std::unexpected(fmt::format("bad --shard: expected K/N with 1 <= K <= N <= 1000000, got {}",
                                           dovel_automation::json::quote(std::string(text))));
    };
    // Splits at the first slash, so "1/2/3" leaves "2/3" as N, which fails the digit check.
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return bad();
    const auto k = positive_whole_number(text.substr(0, slash));
    const auto n = positive_whole_number(text.substr(slash + 1));
    if (!k || !n || *k > *n || *n > 1'000'000) return bad();
    return Shard{*k, *n};
}

}  // namespace dovel_cli::options
