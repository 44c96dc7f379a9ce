/*
 * Carries the alignment list of a text box from one text to the next by matching unchanged
 * paragraphs at both ends. What lies between the matches is new or replaced and gets one fill
 * value. Lists are positional and lose their trailing inherit entries, so a missing entry means
 * inherit.
 */
#include "edit/added/paragraph_align.h"

#include <algorithm>

namespace dovel_edit::added::paragraph_align {

namespace {

constexpr std::uint8_t kInheritAlign = 255;

std::vector<std::string_view> paragraphs_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find('\n', start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

void trim_inherit(Aligns& list) {
    while (!list.empty() && list.back() == kInheritAlign) list.pop_back();
}

}  // namespace

std::size_t count(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

Aligns tidy(Aligns list, std::uint8_t box) {
    for (auto& v : list)
        if (v == box) v = kInheritAlign;
    trim_inherit(list);
    return list;
}

Aligns remap_at(std::string_view before, std::string_view after, const Aligns& list, bool has_cursor,
                std::size_t cursor) {
    if (list.empty()) return {};
    if (before == after) return list;
    const auto old_p = paragraphs_of(before), new_p = paragraphs_of(after);
    const std::size_t m = old_p.size(), n = new_p.size(), k = std::min(m, n);
    std::size_t P = 0;
    while (P < k && old_p[P] == new_p[P]) ++P;
    std::size_t S = 0;
    while (S < k && old_p[m - 1 - S] == new_p[n - 1 - S]) ++S;
    const std::size_t r = k - P;
    std::size_t c = 0;
    // With repeated paragraphs the matches from both ends can overlap, and the cursor then decides
    // where the insertion lies. For "A\nA" becoming "A\nA\nA", cursor 0 gives c = 2 and P = 0, and
    // cursor 5 gives c = 0 and P = 2. The condition also ensures r <= S, which std::clamp
    // requires.
    if (has_cursor && S >= r) {
        const std::size_t at = std::min(cursor, after.size());
        std::size_t t = static_cast<std::size_t>(std::count(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        if (cursor != 0 && (cursor > after.size() || after[at - 1] != '\n')) ++t;
        const std::size_t u = t > n ? 0 : n - t;
        c = std::clamp(u, r, S);
        P = k - c;
    } else {
        c = std::min(r, S);
    }
    auto entry = [&](std::size_t i) { return i < list.size() ? list[i] : kInheritAlign; };
    // When no old paragraph was replaced, new ones take the alignment of the one before them;
    // otherwise they take that of the first replaced one.
    const std::size_t q = (P > 0 && P + c == m) ? P - 1 : P;
    const std::uint8_t fill = entry(q);
    Aligns out;
    out.reserve(n);
    for (std::size_t i = 0; i < P; ++i) out.push_back(entry(i));
    for (std::size_t i = P + c; i < n; ++i) out.push_back(fill);
    for (std::size_t i = m - c; i < m; ++i) out.push_back(entry(i));
    trim_inherit(out);
    return out;
}

}  // namespace dovel_edit::added::paragraph_align
