/*
 * Walks a script text once and refuses it when brackets nest too deeply, prefix operators run too
 * long, or too many assignments, powers, arrows or conditionals add up in the statements still
 * open. run() moves pos forward and hands words, operators and template text to helpers, which
 * leave flags saying how the next byte is to be read. open() and close() move depth, which selects
 * the entries of the per-level arrays; totals sums the counts of the open levels and is held
 * against the limits. A refusal ends the walk at once, and refuse() turns it into text.
 */
#include "js/run/preflight.h"

#include <array>
#include <cstdint>

#include "js/run.h"

namespace dovel_js::run::preflight {
namespace {

// The values index kLimits, counters and totals, and operator_table() casts its effect codes to
// them. A fifth class would have to change the array sizes, the loop in zero_level() and the codes
// 4 and 5 together.
enum Class { kAssign = 0, kPow = 1, kArrow = 2, kCond = 3 };
constexpr std::array<std::size_t, 4> kLimits = {kMaxAssignments, kMaxPowers, kMaxArrows, kMaxConditionals};

// ASCII only; run() takes the bytes of any other character one by one as operands.
bool letter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ident_start(std::uint8_t c) { return letter(c) || c == '$' || c == '_'; }
bool ident_part(std::uint8_t c) { return ident_start(c) || (c >= '0' && c <= '9'); }

struct Scan {
    std::string_view t;
    // Can pass the end by one when a backslash is the last byte, so loops must test pos <
    // t.size(), not equality.
    std::size_t pos = 0;
    std::size_t depth = 0;
    // Indexed by depth, level 0 being the text outside brackets. The sum over levels 0 to depth
    // equals totals, so the two change together.
    std::array<std::array<std::size_t, 4>, kMaxLevel + 1> counters{};
    std::array<bool, kMaxLevel + 1> dollar{};
    // Marks a level opened by a block or body brace, where a line break may begin a new statement.
    // Level 0 counts as one without the flag.
    std::array<bool, kMaxLevel + 1> statement{};
    // Marks the parentheses after if, for, while and the like, whose end is followed by a
    // statement and not by an operator.
    std::array<bool, kMaxLevel + 1> control_head{};
    std::array<std::size_t, 4> totals{};
    // White space and comments leave it alone, so "! ! a" reaches 2 before the operand resets it.
    std::size_t prefix = 0;
    bool in_template = false;
    // Tells a regular expression from a division and a prefix sign from a postfix ++ or --. It
    // starts true because a text may begin with an operand.
    bool operand_expected = true;
    bool after_dot = false;
    // Stays set across spaces and comments until identifier() uses it; another token clears it.
    bool line_break = false;
    bool control_keyword = false;
    bool block_allowed = true;

    // Gives 0 past the end, which a NUL byte in the text also gives; has() or a size test tells
    // them apart.
    std::uint8_t at(std::size_t i) const { return i < t.size() ? static_cast<std::uint8_t>(t[i]) : 0; }
    bool has(std::size_t i) const { return i < t.size(); }

    // Ends the chain at the current level only. In a = (b = 1, c = 2) the comma takes the total
    // from 2 to 1, leaving the outer assignment counted, and c brings it back to 2.
    void zero_level() {
        for (int k = 0; k < 4; ++k) {
            totals[k] -= counters[depth][k];
            counters[depth][k] = 0;
        }
    }
    // False: refused.
    bool count(Class k) {
        ++counters[depth][k];
        ++totals[k];
        // Compares the sum of all open levels, so a=(b=(c=1)) reaches 3 although each level holds
        // one assignment.
        return totals[k] <= kLimits[k];
    }
    bool prefix_up() {
        ++prefix;
        return prefix <= kMaxPrefixRun;
    }
    // Opens a level for `c` ('(', '[', '{', or '$' for "${").
    bool open(std::uint8_t c) {
        // A brace after a complete operand is a body, as in "function f() {"; one where an operand
        // is due is an object literal, as in "x = {", unless block_allowed says otherwise.
        const bool is_statement = c == '{' && (block_allowed || !operand_expected);
        const bool is_head = c == '(' && control_keyword;
        ++depth;
        // Must come before the writes below: the arrays end at kMaxLevel. After a false here the
        // walk has to stop, because depth no longer has an entry.
        if (depth > kMaxLevel) return false;
        counters[depth] = {};
        dollar[depth] = c == '$';
        statement[depth] = is_statement;
        control_head[depth] = is_head;
        return true;
    }
    void close(std::uint8_t c) {
        // Both answers are taken from the level's flags before they are cleared below. After "if
        // (a)" a slash starts a regular expression and a brace a block; after "f(a)" the slash
        // divides.
        const bool resumes_template = c == '}' && dollar[depth];
        const bool after_head = c == ')' && control_head[depth];
        if (resumes_template) in_template = true;
        operand_expected = after_head;
        block_allowed = after_head;
        // Has to run before depth drops, since it clears the counts of the level that depth names.
        zero_level();
        dollar[depth] = false;
        statement[depth] = false;
        control_head[depth] = false;
        // Surplus closing brackets stay at level 0 and so cannot earn room for deeper nesting
        // later.
        if (depth > 0) --depth;
        prefix = 0;
        after_dot = false;
        control_keyword = false;
    }
    void operand() {
        prefix = 0;
        operand_expected = false;
        after_dot = false;
        control_keyword = false;
        block_allowed = false;
    }
    void operator_() {
        prefix = 0;
        operand_expected = true;
        after_dot = false;
        control_keyword = false;
        block_allowed = false;
    }
    bool starts(std::string_view s) const { return t.substr(pos, s.size()) == s; }

    // One operator beginning with * < = > ?; false: refused.
    bool operator_table() {
        struct Op {
            std::string_view text;
            int effect;  // -1 none, 0..3 a class, 4 "=>", 5 "?."
        };
        // The first match wins, so a longer operator has to stand before its own beginnings: "**="
        // before "**" before "*". The escape in "?\?=" keeps it from being read as a trigraph.
        static constexpr Op kOps[] = {
            {"**=", kAssign}, {"**", kPow},  {"*", -1},   {"<<=", kAssign}, {">>>=", kAssign}, {">>=", kAssign},
            {">>>", -1},      {"<<", -1},    {">>", -1},  {"<=", -1},       {">=", -1},        {"<", -1},
            {">", -1},        {"===", -1},   {"==", -1},  {"=>", 4},        {"=", kAssign},    {"?\?=", kAssign},
            {"??", -1},       {"?.", 5},     {"?", kCond},
        };
        // Sets the usual state after an operator first; the arrow and "?." cases below then
        // override parts of it, so that "x => {" opens a body and the word after "?." is a name.
        operator_();
        for (const Op& op : kOps) {
            if (!starts(op.text)) continue;
            pos += op.text.size();
            if (op.effect == 4) {
                block_allowed = true;
                return count(kArrow);
            }
            if (op.effect == 5) {
                operand_expected = false;
                after_dot = true;
                return true;
            }
            if (op.effect >= 0) return count(static_cast<Class>(op.effect));
            return true;
        }
        ++pos;
        return true;
    }

    bool identifier() {
        const std::size_t start = pos;
        while (has(pos) && ident_part(at(pos))) ++pos;
        const std::string_view w = t.substr(start, pos - start);
        // A word on a new line after a complete operand starts a statement, so "a = b\nc = d"
        // never holds more than one assignment. in and instanceof continue the expression instead,
        // and inside parentheses or an object literal the line break means nothing.
        if ((depth == 0 || statement[depth]) && line_break && !operand_expected && !after_dot && w != "in" &&
            w != "instanceof")
            zero_level();
        line_break = false;
        // After a dot even a keyword is a plain property name: a.typeof adds nothing to the prefix
        // run.
        if (after_dot) {
            operand();
            return true;
        }
        bool keep_block = false, keep_control = false;
        if (w == "new" || w == "void" || w == "typeof" || w == "delete") {
            if (!prefix_up()) return false;
            operand_expected = true;
        } else if (w == "in" || w == "instanceof" || w == "case" || w == "await" || w == "yield" || w == "throw" ||
                   w == "return") {
            operand_expected = true;
            prefix = 0;
        } else if (w == "do" || w == "try" || w == "else" || w == "finally") {
            operand_expected = true;
            keep_block = true;
            block_allowed = true;
            prefix = 0;
        } else if (w == "if" || w == "for" || w == "while" || w == "with" || w == "catch" || w == "switch") {
            // The flag lasts until the next token, so that open() can mark the parenthesis of "if
            // (" as a control head.
            keep_control = true;
            control_keyword = true;
            prefix = 0;
            operand_expected = false;
        } else {
            operand_expected = false;
            prefix = 0;
        }
        if (!keep_block) block_allowed = false;
        if (!keep_control) control_keyword = false;
        after_dot = false;
        return true;
    }

    void template_byte() {
        const std::uint8_t c = at(pos);
        if (c == '$' && at(pos + 1) == '{' && has(pos + 1)) {
            pos += 2;
            in_template = false;
            // Refusal is checked by the caller through depth.
            open('$');
            operand_expected = true;
            prefix = 0;
            after_dot = false;
            control_keyword = false;
            block_allowed = false;
        } else if (c == '`') {
            ++pos;
            in_template = false;
            prefix = 0;
            operand_expected = false;
            after_dot = false;
            control_keyword = false;
            block_allowed = false;
        } else if (c == '\\') {
            pos += 2;
        } else {
            ++pos;
        }
    }

    // False: refused.
    bool run() {
        while (pos < t.size()) {
            if (in_template) {
                template_byte();
                if (depth > kMaxLevel) return false;
                continue;
            }
            const std::uint8_t c = at(pos);
            // Spaces, comments and the first byte of a word keep the flag as it is, so
            // identifier() still sees a break that came before them.
            if (c == '\n' || c == '\r')
                line_break = true;
            else if (c == '\t' || c == '\f' || c == ' ' || letter(c) || c == '$' || c == '_' ||
                     (c == '/' && (at(pos + 1) == '/' || at(pos + 1) == '*')))
                ;
            else
                line_break = false;
            switch (c) {
                case '\t': case '\n': case '\f': case '\r': case ' ':
                    ++pos;
                    continue;
                case '!':
                    if (at(pos + 1) == '=') {
                        pos += at(pos + 2) == '=' ? 3 : 2;
                        operator_();
                        continue;
                    }
                    [[fallthrough]];
                case '~':
                    ++pos;
                    if (!prefix_up()) return false;
                    operand_expected = true;
                    after_dot = false;
                    continue;
                case '+': case '-':
                    // After an operand a doubled sign is postfix and leaves an operand. A single
                    // sign counts as a prefix even when binary, which does no harm in "a - b"
                    // because b resets the run.
                    if (!operand_expected && pos + 1 < t.size() && at(pos + 1) == c) {
                        pos += 2;
                        operand();
                        continue;
                    }
                    ++pos;
                    if (!prefix_up()) return false;
                    operand_expected = true;
                    after_dot = false;
                    continue;
                case '"': case '\'': {
                    ++pos;
                    while (pos < t.size()) {
                        const std::uint8_t d = at(pos);
                        // Skipping two bytes covers an escaped quote as well as a line
                        // continuation, whose line break would otherwise end the string.
                        if (d == '\\') {
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        if (d == c || d == '\n') break;
                    }
                    operand();
                    continue;
                }
                case '(': case '[': case '{': {
                    ++pos;
                    if (!open(c)) return false;
                    // open() had to run first, because it reads the flags that are overwritten
                    // below. A nested brace is a block only if this level holds statements.
                    const bool is_statement = statement[depth];
                    prefix = 0;
                    operand_expected = true;
                    after_dot = false;
                    control_keyword = false;
                    block_allowed = is_statement;
                    continue;
                }
                case ')': case ']': case '}':
                    ++pos;
                    close(c);
                    continue;
                case ',': case ';':
                    ++pos;
                    zero_level();
                    prefix = 0;
                    operand_expected = true;
                    after_dot = false;
                    control_keyword = false;
                    block_allowed = true;
                    continue;
                case '/':
                    if (at(pos + 1) == '*' && pos + 1 < t.size()) {
                        pos += 2;
                        while (pos < t.size() && !(at(pos) == '*' && at(pos + 1) == '/' && pos + 1 < t.size())) {
                            // A line break inside a comment separates statements just as one
                            // outside does.
                            if (at(pos) == '\n' || at(pos) == '\r') line_break = true;
                            ++pos;
                        }
                        pos = pos < t.size() ? pos + 2 : pos;
                        continue;
                    }
                    if (at(pos + 1) == '/' && pos + 1 < t.size()) {
                        while (pos < t.size() && at(pos) != '\n') ++pos;
                        continue;
                    }
                    ++pos;
                    // "a / b" divides, while "x = /b/" starts a literal whose brackets are passed
                    // over without opening levels.
                    if (!operand_expected) {
                        operator_();
                        continue;
                    }
                    {
                        bool in_class = false;
                        while (pos < t.size()) {
                            const std::uint8_t d = at(pos);
                            if (d == '\\') {
                                pos += 2;
                                continue;
                            }
                            ++pos;
                            if (d == '\n' || d == '\r') break;
                            // Inside a class a slash does not end the literal, so /[/(]/ is read
                            // to its last slash.
                            if (in_class) {
                                if (d == ']') in_class = false;
                            } else if (d == '[') {
                                in_class = true;
                            } else if (d == '/') {
                                break;
                            }
                        }
                        while (pos < t.size() && letter(at(pos))) ++pos;
                    }
                    operand();
                    continue;
                case '`':
                    ++pos;
                    // operand_expected is left alone here; template_byte() settles it at the
                    // closing backtick or at "${".
                    in_template = true;
                    prefix = 0;
                    after_dot = false;
                    continue;
                case '*': case '<': case '=': case '>': case '?':
                    if (!operator_table()) return false;
                    continue;
                case '.':
                    ++pos;
                    prefix = 0;
                    operand_expected = false;
                    after_dot = true;
                    control_keyword = false;
                    block_allowed = false;
                    continue;
                case '%': case '&': case ':': case '^': case '|':
                    ++pos;
                    operator_();
                    continue;
                default:
                    if (ident_start(c)) {
                        if (!identifier()) return false;
                        continue;
                    }
                    ++pos;
                    operand();
                    continue;
            }
        }
        return true;
    }
};

}  // namespace

// Each call starts from a new Scan, so nothing carries over between texts. The length is not
// checked here.
bool scan(std::string_view text) {
    Scan s;
    s.t = text;
    return s.run();
}

std::optional<std::string> refuse(std::string_view text) {
    // Comes first, so an oversized text is refused without being walked.
    if (text.size() > kMaxScriptBytes) return too_long_text(text.size());
    if (!scan(text)) return std::string(kTooDeep);
    return std::nullopt;
}

}  // namespace dovel_js::run::preflight
