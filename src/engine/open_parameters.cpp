/*
 * Turns a parameter string such as "page=3&nameddest=intro" into one remote destination. The
 * string is cut at "&" and "#", and each piece may overwrite the result so far, so the last usable
 * piece wins. Pieces that are unknown or malformed leave the result as it was.
 */
#include "engine/open_parameters.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace dovel_engine::open_parameters {

namespace {

using dovel_render::inspect::model::DestView;
using dovel_render::inspect::model::RemoteDestination;

// Compares literal characters, so the result does not depend on the locale and a negative char is
// harmless, unlike with std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A page number: optional "+", then decimal digits, not 0. A number past
// 64 bits is the largest one: a page past the end of any document, so that
// it is reported as out of range rather than passed over as no destination.
std::optional<std::uint64_t> page_number(std::string_view v) {
    v = trim(v);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    bool past = false;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = std::uint64_t(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently: after
        // 1844674407370955161 a digit 5 still fits, a 6 does not. Later characters are still
        // checked, so a letter after an overflow rejects the value.
        if (past || n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            past = true;
            continue;
        }
        n = n * 10 + d;
    }
    if (past) return std::numeric_limits<std::uint64_t>::max();
    if (n == 0) return std::nullopt;
    return n;
}

void apply(std::string_view param, RemoteDestination& out) {
    auto eq = param.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = param.substr(0, eq);
    std::string_view value = param.substr(eq + 1);
    if (equals_ascii_nocase(key, "page")) {
        if (auto n = page_number(value)) {
            // Pages are counted from 1 in the parameter and from 0 in the destination: "page=3"
            // stores 2. The subtraction cannot wrap because page_number never returns 0.
            out = RemoteDestination{RemoteDestination::Page{*n - 1, DestView{DestView::Top{}}}};
        }
    } else if (equals_ascii_nocase(key, "nameddest")) {
        if (!value.empty()) out = RemoteDestination{RemoteDestination::Named{std::string(value)}};
    }
}

}  // namespace

RemoteDestination destination(std::string_view params) {
    if (params.empty()) return RemoteDestination{RemoteDestination::Default{}};
    // Without any "=", the whole string is the name, "&" and "#" included.
    if (params.find('=') == std::string_view::npos) {
        return RemoteDestination{RemoteDestination::Named{std::string(params)}};
    }
    RemoteDestination out{RemoteDestination::Default{}};
    std::size_t start = 0;
    // With a trailing separator, start equals the size; substr then gives an empty piece, which
    // apply ignores.
    while (start <= params.size()) {
        std::size_t end = params.find_first_of("&#", start);
        if (end == std::string_view::npos) end = params.size();
        apply(params.substr(start, end - start), out);
        start = end + 1;
    }
    return out;
}

}  // namespace dovel_engine::open_parameters
