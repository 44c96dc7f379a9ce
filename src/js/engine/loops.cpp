// The loop rewrite: a token scan of the script text (strings, regular
// expressions, template text, comments and control-statement heads) that
// finds every `while (…)` and `for (…)` head and inserts a call of the
// realm's iteration counter into it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/engine.h"

namespace dovel_js::engine {
namespace {

bool ident_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c == '\\' || c >= 0x80;
}
bool ident_part(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Words after which an operand (so a regular expression) is expected.
bool operand_follows(std::string_view w) {
    // After these words a `/` can't divide: `return /a/` holds a regular expression, while in
    // `total / a` the slash is a division. Control words are left out, since the scan handles them
    // before it gets here.
    static constexpr std::string_view kWords[] = {"return", "typeof", "instanceof", "in",   "new",  "delete",
                                                  "void",   "throw",  "case",       "do",   "else", "yield"};
    for (std::string_view k : kWords)
        if (w == k) return true;
    return false;
}
bool control_word(std::string_view w) {
    return w == "if" || w == "while" || w == "for" || w == "with" || w == "switch" || w == "catch";
}

// What kind of head an open parenthesis belongs to. Control heads get no insertion, but they still
// matter at their `)`, where a statement may begin with a regular expression.
enum class Head : std::uint8_t { None, Control, While, For };

}  // namespace

// Inserts text without line breaks and removes nothing, so each piece of the script stays on its
// line. The counter must give a true value for a loop to go on.
std::string rewrite_loops(std::string_view t, std::string_view counter) {
    // The added parenthesis keeps the condition whole: `while (a || b)` becomes `while (T() && (a
    // || b))`. Without it, a true `b` would keep the loop going even after a false count.
    const std::string open_while = std::string(counter) + "() && (";
    // The inserted `if` brings its own `else`, so an `else` after the loop still pairs with the
    // script's outer `if`. It also needs nothing at the end of the body, which the scan would
    // otherwise have to find.
    const std::string after_for = " if (!" + std::string(counter) + "()) ; else ";
    // (position, text) insertions, in order of position.
    std::vector<std::pair<std::size_t, const std::string*>> inserts;
    static const std::string kClose = ")";
    std::vector<Head> parens;
    Head pending = Head::None;  // the last token was a control keyword
    bool operand = true;        // a `/` here starts a regular expression
    bool after_dot = false;
    std::size_t i = 0;
    const std::size_t n = t.size();
    // Gives 0 past the end, so the lookahead by one or two bytes needs no bounds test of its own.
    auto at = [&](std::size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(t[k]) : 0; };
    while (i < n) {
        const unsigned char c = at(i);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {  // line separators
            i += 3;
            continue;
        }
        if (c == 0xC2 && at(i + 1) == 0xA0) {  // no-break space
            i += 2;
            continue;
        }
        if (c == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF) {  // byte order mark
            i += 3;
            continue;
        }
        if (c == '/' && at(i + 1) == '/') {
            while (i < n && at(i) != '\n' && at(i) != '\r') ++i;
            continue;
        }
        if (c == '/' && at(i + 1) == '*') {
            i += 2;
            while (i < n && !(at(i) == '*' && at(i + 1) == '/')) ++i;
            i = i < n ? i + 2 : n;
            continue;
        }
        const Head was = pending;
        pending = Head::None;
        const bool was_dot = after_dot;
        after_dot = false;
        if (c == '"' || c == '\'') {
            // A backslash takes the next byte with it, so `\"` doesn't end the string. This can
            // carry `i` past `n`, which the loops here treat as the end.
            ++i;
            while (i < n && at(i) != c && at(i) != '\n' && at(i) != '\r') i += at(i) == '\\' ? 2 : 1;
            ++i;
            operand = false;
            continue;
        }
        if (c == '`') {
            ++i;
            while (i < n && at(i) != '`') i += at(i) == '\\' ? 2 : 1;
            ++i;
            operand = false;
            continue;
        }
        // `operand` alone tells a regular expression from a division. Its text must be skipped
        // whole, because something like `/while\(/` would otherwise look like a loop head or upset
        // the parenthesis stack.
        if (c == '/' && operand) {
            ++i;
            bool in_class = false;
            while (i < n) {
                const unsigned char d = at(i);
                if (d == '\n' || d == '\r') break;
                if (d == '\\') {
                    i += 2;
                    continue;
                }
                ++i;
                // Inside a class a slash is plain text: `/[/]/` ends at its third slash, not at
                // the second.
                if (in_class) {
                    if (d == ']') in_class = false;
                } else if (d == '[') {
                    in_class = true;
                } else if (d == '/') {
                    break;
                }
            }
            while (i < n && ident_part(at(i))) ++i;
            operand = false;
            continue;
        }
        if (ident_start(c)) {
            const std::size_t start = i;
            while (i < n && ident_part(at(i))) i += at(i) == '\\' ? 2 : 1;
            const std::string_view w = t.substr(start, i - start);
            // After a dot the word is a property name, so `o.for` opens no head and `o.return / 2`
            // is a division.
            if (was_dot) {
                operand = false;
            } else if (w == "while") {
                pending = Head::While;
                operand = false;
            } else if (w == "for") {
                pending = Head::For;
                operand = false;
            } else if (control_word(w)) {
                pending = Head::Control;
                operand = false;
            } else {
                operand = operand_follows(w);
            }
            continue;
        }
        if (c >= '0' && c <= '9') {
            while (i < n && (ident_part(at(i)) || at(i) == '.' ||
                             ((at(i) == '+' || at(i) == '-') && (at(i - 1) == 'e' || at(i - 1) == 'E'))))
                ++i;
            operand = false;
            continue;
        }
        if (c == '.' && at(i + 1) >= '0' && at(i + 1) <= '9') {
            ++i;
            while (i < n && (ident_part(at(i)) || ((at(i) == '+' || at(i) == '-') && (at(i - 1) == 'e' || at(i - 1) == 'E'))))
                ++i;
            operand = false;
            continue;
        }
        ++i;
        switch (c) {
            case '(':
                // The stack pairs each `)` with its own `(`, so a function with a `while` of its
                // own may stand inside a `for` head.
                parens.push_back(was == Head::None ? Head::None : was);
                if (was == Head::While) inserts.emplace_back(i, &open_while);
                operand = true;
                break;
            case ')': {
                const Head h = parens.empty() ? Head::None : parens.back();
                if (!parens.empty()) parens.pop_back();
                // `i` is already past the `)`. A `while` condition is closed in front of it, at `i
                // - 1`, and the text for a `for` goes behind it, at `i`.
                if (h == Head::While) inserts.emplace_back(i - 1, &kClose);
                if (h == Head::For) inserts.emplace_back(i, &after_for);
                // After `if (x)` a statement follows, so `/` starts a regular expression; after a
                // plain `(x)`, as in `(x) / 2`, it divides.
                operand = h != Head::None;
                break;
            }
            case ']':
                operand = false;
                break;
            case '}':
                operand = true;
                break;
            case '.':
                after_dot = true;
                operand = false;
                break;
            case '+':
            case '-':
                if (at(i) == c) {
                    ++i;
                    // x++ / y: still after an operand; ++x: an operand follows.
                } else {
                    operand = true;
                }
                break;
            default:
                operand = true;
                break;
        }
    }
    std::string out;
    std::size_t extra = 0;
    for (const auto& in : inserts) extra += in.second->size();
    out.reserve(n + extra);
    std::size_t from = 0;
    // Copies the script up to each position, then the insertion. Two may share a position: in
    // `while ()` the opening and closing text both land at 7, and keep the order they were found
    // in.
    for (const auto& [pos, text] : inserts) {
        out.append(t.substr(from, pos - from));
        out += *text;
        from = pos;
    }
    out.append(t.substr(from));
    return out;
}

}  // namespace dovel_js::engine
