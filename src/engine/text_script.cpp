/*
 * Turns a stretch of UTF-8 text into superscript or subscript characters and back, using two
 * constant tables of character pairs. Both public functions first settle the selection to whole
 * characters, then ask whether that part already reads in the chosen form. toggle uses the answer
 * to pick the direction of its lookups, copies characters without a pair as they stand, and
 * rebuilds the text around the changed part.
 */
#include "engine/text_script.h"

#include <span>

#include "cos/utf8.h"

namespace dovel_engine::text_script {
namespace {

// The tables are searched from both sides, so within one table no plain and no script character
// may occur twice. The first match would win, and toggling there and back could end on another
// character.
struct Pair {
    char32_t plain, script;
};

// The minus pair uses U+2212 and not the hyphen-minus, which has no form here. Letters that are
// missing, such as q, C and Q, are left unchanged by toggle.
constexpr Pair kSuperscript[] = {
    {U'0', 0x2070}, {U'1', 0x00B9}, {U'2', 0x00B2}, {U'3', 0x00B3}, {U'4', 0x2074}, {U'5', 0x2075},
    {U'6', 0x2076}, {U'7', 0x2077}, {U'8', 0x2078}, {U'9', 0x2079}, {U'+', 0x207A}, {0x2212, 0x207B},
    {U'=', 0x207C}, {U'(', 0x207D}, {U')', 0x207E}, {U'a', 0x1D43}, {U'b', 0x1D47}, {U'c', 0x1D9C},
    {U'd', 0x1D48}, {U'e', 0x1D49}, {U'f', 0x1DA0}, {U'g', 0x1D4D}, {U'h', 0x02B0}, {U'i', 0x2071},
    {U'j', 0x02B2}, {U'k', 0x1D4F}, {U'l', 0x02E1}, {U'm', 0x1D50}, {U'n', 0x207F}, {U'o', 0x1D52},
    {U'p', 0x1D56}, {U'r', 0x02B3}, {U's', 0x02E2}, {U't', 0x1D57}, {U'u', 0x1D58}, {U'v', 0x1D5B},
    {U'w', 0x02B7}, {U'x', 0x02E3}, {U'y', 0x02B8}, {U'z', 0x1DBB}, {U'A', 0x1D2C}, {U'B', 0x1D2E},
    {U'D', 0x1D30}, {U'E', 0x1D31}, {U'G', 0x1D33}, {U'H', 0x1D34}, {U'I', 0x1D35}, {U'J', 0x1D36},
    {U'K', 0x1D37}, {U'L', 0x1D38}, {U'M', 0x1D39}, {U'N', 0x1D3A}, {U'O', 0x1D3C}, {U'P', 0x1D3E},
    {U'R', 0x1D3F}, {U'T', 0x1D40}, {U'U', 0x1D41}, {U'V', 0x2C7D}, {U'W', 0x1D42},
};
static_assert(std::size(kSuperscript) == 59);

constexpr Pair kSubscript[] = {
    {U'0', 0x2080}, {U'1', 0x2081}, {U'2', 0x2082}, {U'3', 0x2083}, {U'4', 0x2084}, {U'5', 0x2085},
    {U'6', 0x2086}, {U'7', 0x2087}, {U'8', 0x2088}, {U'9', 0x2089}, {U'+', 0x208A}, {0x2212, 0x208B},
    {U'=', 0x208C}, {U'(', 0x208D}, {U')', 0x208E}, {U'a', 0x2090}, {U'e', 0x2091}, {U'h', 0x2095},
    {U'i', 0x1D62}, {U'j', 0x2C7C}, {U'k', 0x2096}, {U'l', 0x2097}, {U'm', 0x2098}, {U'n', 0x2099},
    {U'o', 0x2092}, {U'p', 0x209A}, {U'r', 0x1D63}, {U's', 0x209B}, {U't', 0x209C}, {U'u', 0x1D64},
    {U'v', 0x1D65}, {U'x', 0x2093},
};
static_assert(std::size(kSubscript) == 32);

std::span<const Pair> table(bool subscript) {
    return subscript ? std::span<const Pair>(kSubscript) : std::span<const Pair>(kSuperscript);
}

std::optional<char32_t> script_of(std::span<const Pair> t, char32_t c) {
    for (const Pair& p : t)
        if (p.plain == c) return p.script;
    return std::nullopt;
}

std::optional<char32_t> plain_of(std::span<const Pair> t, char32_t c) {
    for (const Pair& p : t)
        if (p.script == c) return p.plain;
    return std::nullopt;
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx. The end of the text is not
// one, which stops the widening there.
bool continuation(std::string_view s, std::size_t at) {
    return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// The selection clamped to the text and widened to whole characters, or
// nothing when it is empty.
std::optional<Selection> settle(std::string_view text, std::optional<Selection> selection) {
    std::size_t start = 0, end = text.size();
    if (selection) {
        start = std::min(selection->first, text.size());
        end = std::min(selection->second, text.size());
        while (start > 0 && continuation(text, start)) --start;
        while (end < text.size() && continuation(text, end)) ++end;
    }
    // Tested after the widening. In "aé2" the selection 2 to 4 starts inside é and becomes 1 to 4,
    // and even an empty selection at 2 becomes 1 to 3, the whole of é.
    if (end <= start) return std::nullopt;
    return Selection{start, end};
}

template <class F>
void for_each_char(std::string_view s, F&& f) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    while (!bytes.empty()) {
        // The difference of the two sizes is the number of bytes already read, so it is the offset
        // of the current character. Its raw bytes go along so that a caller can copy invalid ones
        // unchanged.
        const auto step = dovel_cos::utf8::step(bytes);
        f(step.c, s.substr(s.size() - bytes.size(), step.used));
        bytes = bytes.subspan(step.used);
    }
}

bool reads_in(std::string_view part, std::span<const Pair> t) {
    bool script = false, plain = false;
    for_each_char(part, [&](char32_t c, std::string_view) {
        if (plain_of(t, c)) script = true;
        if (script_of(t, c)) plain = true;
    });
    return script && !plain;
}

}  // namespace

bool is_in(std::string_view text, std::optional<Selection> selection, bool subscript) {
    const auto settled = settle(text, selection);
    if (!settled) return false;
    return reads_in(text.substr(settled->first, settled->second - settled->first), table(subscript));
}

std::optional<Toggled> toggle(std::string_view text, std::optional<Selection> selection, bool subscript) {
    const auto settled = settle(text, selection);
    if (!settled) return std::nullopt;
    const auto t = table(subscript);
    const std::string_view part = text.substr(settled->first, settled->second - settled->first);
    const bool back = reads_in(part, t);
    std::string converted;
    converted.reserve(part.size() + 8);
    for_each_char(part, [&](char32_t c, std::string_view raw) {
        // In a mixed part the script characters have no entry as plain ones, so they stay while
        // the rest is raised: "²x" becomes "²ˣ".
        const auto to = back ? plain_of(t, c) : script_of(t, c);
        if (to)
            dovel_cos::utf8::append(*to, converted);
        else
            converted.append(raw);
    });
    if (converted == part) return std::nullopt;
    Toggled out;
    out.text.reserve(text.size() - part.size() + converted.size());
    out.text.append(text.substr(0, settled->first));
    out.text.append(converted);
    out.text.append(text.substr(settled->second));
    // The text before the selection is unchanged, so its start stays, but the end moves with the
    // byte length: "x2" is two bytes and "ˣ²" four.
    const std::size_t end = settled->first + converted.size();
    out.selection = {settled->first, end < settled->first ? SIZE_MAX : end};
    return out;
}

}  // namespace dovel_engine::text_script
