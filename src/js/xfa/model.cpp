#include "js/xfa/model.h"

#include <unordered_set>

#include <fmt/format.h>

namespace dovel_js::xfa::model {

namespace {

// Byte position after `limit` characters, or npos when the text is shorter.
std::size_t cut_at(std::string_view text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == limit) return i;
        ++chars;
    }
    return std::string_view::npos;
}

// Length of a Unicode White_Space character starting at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
    if (s.substr(i, 2) == "\xC2\x85" || s.substr(i, 2) == "\xC2\xA0") return 2;
    if (s.substr(i, 3) == "\xE1\x9A\x80" || s.substr(i, 3) == "\xE3\x80\x80") return 3;
    if (i + 2 < s.size() && b == 0xE2) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
        if (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
        if (c1 == 0x81 && c2 == 0x9F) return 3;
    }
    return 0;
}

}  // namespace

std::string clip(std::string text) {
    const std::size_t at = cut_at(text, kClipChars);
    if (at == std::string::npos) return text;
    text.resize(at);
    text += "\xE2\x80\xA6";
    return text;
}

std::pair<std::string, bool> clip_value(std::string text) {
    const std::size_t at = cut_at(text, kClipValueChars);
    if (at == std::string::npos) return {std::move(text), false};
    text.resize(at);
    return {std::move(text), true};
}

void clip_result(XfaOutcome& outcome) {
    if (!outcome.value) return;
    auto [v, cut] = clip_value(std::move(*outcome.value));
    outcome.value = std::move(v);
    if (cut)
        outcome.notes.push_back(
            fmt::format("the script's result was longer than {} characters; it was cut", kClipValueChars));
}

std::string_view trim_space(std::string_view s) {
    for (;;) {
        if (s.empty()) return s;
        const std::size_t n = space_at(s, 0);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    for (;;) {
        bool cut = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (space_at(s, s.size() - n) == n) {
                s.remove_suffix(n);
                cut = true;
                break;
            }
        }
        if (!cut) return s;
    }
}

std::vector<std::string> reset_names(std::string_view text) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            trim_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece.empty()) {
            std::string name = clip(std::string(piece));
            if (seen.insert(name).second) out.push_back(std::move(name));
            if (out.size() >= kMaxResetNames) break;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace dovel_js::xfa::model
