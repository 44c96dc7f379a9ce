/*
 * Reads one object at a time by recursive descent: the first byte after white space picks a token
 * reader, and arrays and dictionaries call back into the object reader one level deeper. All of
 * them move the same cursor and add to the same two counters, so limits hold across nesting. An
 * empty result means malformed text, too much depth or a limit reached, and only the last sets the
 * flag. After a failure the cursor may stand inside the broken object; only an integer read and a
 * reference attempt put it back.
 */
#include "trelk/print/sheets/lexer.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "trelk/print/sheets/budget.h"

namespace trelk_print::sheets {
namespace {

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Loose on purpose of keeping the source text: "1.2.3" and "--4" pass, but at least one digit is
// needed, so "+" and "." do not.
bool number_text(std::string_view w) {
    bool digit = false;
    for (char c : w) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '+' && c != '-' && c != '.') return false;
    }
    return digit;
}

// The value of a word of decimal digits, none on overflow or another byte.
std::optional<std::uint64_t> digits_value(std::string_view w) {
    if (w.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product itself could wrap. For 18446744073709551615 the
        // last digit 5 gives a bound of 1844674407370955161, which v just meets; a last digit of 6
        // lowers the bound by one and the word is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Dictionaries past this many entries find duplicate keys through a set.
constexpr std::size_t kLinearKeys = 32;

}  // namespace

Lexer::Lexer(std::span<const std::uint8_t> d, std::uint64_t p) : data(d), pos(p) {}

Lexer::Lexer(std::span<const std::uint8_t> d, std::uint64_t p, std::uint64_t mo, std::uint64_t mb)
    : data(d), pos(p), max_objects(mo), max_bytes(mb) {}

Lexer Lexer::within(std::span<const std::uint8_t> d, std::uint64_t p, const Budget& budget) {
    return Lexer(d, p, budget.lexer_objects(), budget.lexer_bytes());
}

void Lexer::skip() {
    // Falls to 0 rather than wrapping when the count is already at or past the limit.
    const std::uint64_t room = max_bytes > bytes ? max_bytes - bytes : 0;
    const std::size_t size = data.size();
    std::uint64_t n = 0;
    bool comment = false;
    while (pos < size) {
        const std::uint8_t c = data[pos];
        if (comment) {
            // The line end closes the comment and is then consumed as white space in this same
            // pass.
            if (c == '\n' || c == '\r') comment = false;
        } else if (c == '%') {
            comment = true;
        } else if (!is_white(c)) {
            break;
        }
        if (comment || is_white(c)) {
            // Checked only when one more byte has to be skipped, so a run that uses up the room
            // exactly does not set the flag.
            if (n == room) {
                exceeded = true;
                break;
            }
            ++pos;
            ++n;
        }
    }
    bytes += n;
}

bool Lexer::charge(std::uint64_t n) {
    // The first test keeps max_bytes - n from wrapping. With a limit of 6 and 2 bytes used, 4 more
    // are accepted and 5 are not; a refused charge adds nothing.
    if (n > max_bytes || bytes > max_bytes - n) {
        exceeded = true;
        return false;
    }
    bytes += n;
    return true;
}

// Charges nothing itself; callers charge the length where it counts. The view points into the
// borrowed data and lives no longer than that.
std::string_view Lexer::word() {
    const std::size_t start = std::min<std::uint64_t>(pos, data.size());
    std::size_t end = start;
    while (end < data.size() && !is_delimiter(data[end])) ++end;
    pos = end;
    return {reinterpret_cast<const char*>(data.data()) + start, end - start};
}

bool Lexer::keyword(std::string_view w) {
    skip();
    // The length is compared by subtraction after the end test, so neither side can overflow. On
    // failure the cursor stays after the skipped white space.
    if (pos >= data.size() || data.size() - pos < w.size()) return false;
    if (!std::equal(w.begin(), w.end(), data.begin() + static_cast<std::ptrdiff_t>(pos))) return false;
    const std::uint64_t after = pos + w.size();
    if (after < data.size() && !is_delimiter(data[after])) return false;
    pos = after;
    return true;
}

std::optional<std::uint64_t> Lexer::unsigned_() {
    skip();
    const std::uint64_t start = pos;
    auto v = digits_value(word());
    if (!v) pos = start;
    return v;
}

std::optional<std::string> Lexer::name() {
    // Relies on the caller having seen the slash here. The slash is not charged, so /Name costs 4
    // bytes.
    ++pos;  // the slash
    const std::string_view w = word();
    if (!charge(w.size())) return std::nullopt;
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        // Both hex digits must lie inside the word. A#42 gives 4 * 16 + 2 = 66, the letter B,
        // while A#4 and A#zz1 keep their '#' as it is.
        if (w[i] == '#' && i + 2 < w.size() && hex_value(w[i + 1]) >= 0 && hex_value(w[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(w[i + 1]) * 16 + hex_value(w[i + 2])));
            i += 2;
        } else {
            out.push_back(w[i]);
        }
    }
    return out;
}

std::optional<std::string> Lexer::literal() {
    const std::uint64_t start = pos;
    std::uint64_t i = pos + 1;
    std::uint64_t nesting = 1;
    const std::size_t size = data.size();
    while (i < size) {
        const std::uint8_t c = data[i];
        if (c == '\\') {
            // Steps over the escaped byte, so an escaped parenthesis does not change the nesting.
            // A backslash as the last byte carries i past the end, which the test after the loop
            // catches.
            i += 2;
            continue;
        }
        if (c == '(') ++nesting;
        else if (c == ')' && --nesting == 0) break;
        ++i;
    }
    if (i >= size) return std::nullopt;
    // Counts both outer parentheses, and the text returned includes them with its escapes
    // undecoded.
    const std::uint64_t length = i + 1 - start;
    if (!charge(length)) return std::nullopt;
    pos = i + 1;
    return std::string(reinterpret_cast<const char*>(data.data()) + start, length);
}

std::optional<std::string> Lexer::hex() {
    const std::uint64_t start = pos;
    const auto* begin = data.data() + start;
    // Takes everything up to the first '>' without looking at the digits.
    const auto* close = std::find(begin, data.data() + data.size(), std::uint8_t{'>'});
    if (close == data.data() + data.size()) return std::nullopt;
    const std::uint64_t length = static_cast<std::uint64_t>(close - begin) + 1;
    if (!charge(length)) return std::nullopt;
    pos = start + length;
    return std::string(reinterpret_cast<const char*>(begin), length);
}

// Starts after the opening "<<", which object() has consumed.
std::optional<Dict> Lexer::dict_body(int depth) {
    Dict entries;
    std::unordered_set<std::string> keys;
    for (;;) {
        skip();
        if (pos >= data.size()) return std::nullopt;
        const std::uint8_t c = data[pos];
        if (c == '>' && pos + 1 < data.size() && data[pos + 1] == '>') {
            pos += 2;
            return entries;
        }
        if (c != '/') return std::nullopt;
        auto key = name();
        if (!key) return std::nullopt;
        auto value = object(depth + 1);
        if (!value) return std::nullopt;
        // A later entry with the same key replaces the earlier one and takes
        // the later place.
        bool seen;
        if (entries.size() < kLinearKeys) {
            seen = get(entries, *key) != nullptr;
        } else {
            // Filled once, when the 32nd entry is already in place. A duplicate is erased and
            // added again, so the size never drops below 32 afterwards and the set stays complete.
            if (keys.empty())
                for (const auto& e : entries) keys.insert(e.first);
            seen = !keys.insert(*key).second;
        }
        if (seen) {
            auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == *key; });
            if (it != entries.end()) entries.erase(it);
        }
        // The key is moved only here, after the lookups above that still read it.
        entries.emplace_back(std::move(*key), std::move(*value));
    }
}

std::optional<Obj> Lexer::number_or_ref() {
    const std::string_view w = word();
    if (!number_text(w)) return std::nullopt;
    if (!charge(w.size())) return std::nullopt;
    // A sign or a point rules out a reference, so "+12 0 R" yields the number +12.
    if (std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        auto num = digits_value(w);
        if (num && *num <= std::numeric_limits<std::uint32_t>::max()) {
            // Reading on for a generation and "R" is a guess that often fails, as between the
            // numbers of [1 2 3]. Putting all three values back means the skipped white space is
            // not charged twice and a limit met only while guessing does not spoil the number.
            const std::uint64_t saved_pos = pos, saved_bytes = bytes;
            const bool saved_exceeded = exceeded;
            auto gen = unsigned_();
            if (gen && *gen < 65'536 && keyword("R"))
                return Obj{Ref{static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)}};
            pos = saved_pos;
            bytes = saved_bytes;
            exceeded = saved_exceeded;
        }
    }
    return Obj{Number{std::string(w)}};
}

std::optional<Obj> Lexer::object(int depth) {
    // Counts the refused call too, so with a limit of 3 the counter ends at 4.
    if (objects++ >= max_objects) {
        exceeded = true;
        return std::nullopt;
    }
    // Too much depth is a plain failure and leaves exceeded alone.
    if (depth > kMaxDepth) return std::nullopt;
    skip();
    if (pos >= data.size()) return std::nullopt;
    const std::uint8_t c = data[pos];
    switch (c) {
        case '(': {
            auto s = literal();
            if (!s) return std::nullopt;
            return Obj{String{std::move(*s)}};
        }
        case '<': {
            if (pos + 1 < data.size() && data[pos + 1] == '<') {
                pos += 2;
                // Passes the depth unchanged because dict_body() adds the level for its values.
                auto d = dict_body(depth);
                if (!d) return std::nullopt;
                return Obj{std::move(*d)};
            }
            auto s = hex();
            if (!s) return std::nullopt;
            return Obj{String{std::move(*s)}};
        }
        case '/': {
            auto n = name();
            if (!n) return std::nullopt;
            return Obj{Name{std::move(*n)}};
        }
        case '[': {
            ++pos;
            Array items;
            for (;;) {
                // Skipping before the test for ']' lets white space or a comment stand before the
                // bracket.
                skip();
                if (pos >= data.size()) return std::nullopt;
                if (data[pos] == ']') {
                    ++pos;
                    return Obj{std::move(items)};
                }
                auto item = object(depth + 1);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
            }
        }
        default:
            break;
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return number_or_ref();
    // The whole run is compared, so "nullx" is refused. At a delimiter such as ']' the word is
    // empty and matches nothing; the same happens when skip() stopped at its limit on a space.
    const std::string_view w = word();
    if (w == "null") return Obj{Null{}};
    if (w == "true") return Obj{Bool{true}};
    if (w == "false") return Obj{Bool{false}};
    return std::nullopt;
}

}  // namespace trelk_print::sheets
