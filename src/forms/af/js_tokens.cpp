// The JavaScript tokenizer of calculate and AF scripts: one pass, with a
// mark before which no "/" can start a regular expression, so a failed
// regular-expression scan is never repeated.
#include <array>

#include "forms/af/calc.h"
#include "forms/af/script.h"

namespace dovel_forms::af::calc {

namespace {

using Kind = Js::Kind;

// U+2028 or U+2029 at `p`.
bool separator_at(std::string_view s, std::size_t p) {
    // Both characters take three bytes in UTF-8, E2 80 A8 and E2 80 A9. The bound comes first so
    // that a text cut off after E2 is not read past its end, and the casts are needed because char
    // may be signed.
    return p + 2 < s.size() && static_cast<unsigned char>(s[p]) == 0xE2 &&
           static_cast<unsigned char>(s[p + 1]) == 0x80 &&
           (static_cast<unsigned char>(s[p + 2]) == 0xA8 ||
            static_cast<unsigned char>(s[p + 2]) == 0xA9);
}

// The length of the line terminator at `p`, or 0.
std::size_t terminator_at(std::string_view s, std::size_t p) {
    // The caller must pass p below s.size(), since s[p] is read without a check.
    if (s[p] == '\n' || s[p] == '\r') return 1;
    return separator_at(s, p) ? 3 : 0;
}

bool ascii_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
           c == '_';
}

// The end of the run of word characters from `p`.
std::size_t word_end(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        const auto c = static_cast<unsigned char>(s[p]);
        // Any byte from 0x80 up counts as part of a word, so names outside ASCII stay whole
        // without being decoded. The two Unicode line separators are the exception and end the
        // word.
        if (c < 0x80) {
            if (!ascii_word(s[p])) break;
        } else if (separator_at(s, p)) {
            break;
        }
        ++p;
    }
    return p;
}

std::string_view text_of(std::string_view s, const Js& t) {
    return s.substr(t.start, t.end - t.start);
}

bool is_word(std::string_view s, const Js& t, std::string_view w) {
    return t.kind == Kind::Word && text_of(s, t) == w;
}

// An expression comes after these words, so in "return /x/" the slash opens a regular expression,
// while after an ordinary name it divides.
constexpr std::array<std::string_view, 12> kRegexWords = {
    "do",    "in",    "new",    "case",   "else",   "void",
    "throw", "yield", "return", "typeof", "delete", "instanceof"};

struct Tokenizer {
    std::string_view s;
    JsTokens out;
    // One entry for each open bracket: the character that closes it and the role of the bracket,
    // which push needs again when the closer arrives.
    std::vector<std::pair<char, Delimiter>> stack;
    // True just after the ")" of an if, while, with or for head. It tells "if (a) /x/" from "f(a)
    // / x".
    bool control_head = false;
    // True just after an "of" that acts as the keyword of a for head, not as a name.
    bool of = false;
    // A failed scan moves this to where it stopped, and the next scan starts there or later, so a
    // byte is covered by at most one failed scan.
    std::size_t mark = 0;

    bool regex_here() const { return regex_may_follow(s, out.tokens, control_head, of); }

    // Updates the bracket stack and both flags before t is appended, so out.tokens.back() is still
    // the token before t. Tokens must go through here; appending them directly would leave the
    // flags describing an older token.
    void push(Js t) {
        bool new_control = false, new_of = false;
        if (!stack.empty() && (stack.back().second == Delimiter::ForHead ||
                               stack.back().second == Delimiter::ForHeadSettled)) {
            // A reference, so the changes below reach the stack entry. It goes out of scope before
            // the emplace_back calls further down, which may move the entries.
            auto& top = stack.back().second;
            const Js* before = out.tokens.empty() ? nullptr : &out.tokens.back();
            // After ";", "=", "in" or a keyword "of", a later "of" in this head is a plain name.
            // The settled state still differs from Plain, so the closing ")" sets control_head
            // either way.
            if (t.is_punct(';') || t.is_punct('=')) {
                top = Delimiter::ForHeadSettled;
            } else if (is_word(s, t, "in")) {
                // In "a.in" the word is a property name and settles nothing.
                if (!(before && before->is_punct('.'))) top = Delimiter::ForHeadSettled;
            } else if (is_word(s, t, "of") && top == Delimiter::ForHead && before) {
                // "of" is the keyword only after something that can end a loop target. In "for
                // (const of of xs)" the first "of" follows const and stays a name; the second
                // follows a word that is not const, var or let, so it is the keyword.
                bool keyword = false;
                if (before->kind == Kind::Punct)
                    keyword = before->punct == ')' || before->punct == ']' || before->punct == '}';
                else if (before->kind == Kind::Word)
                    keyword = !is_word(s, *before, "const") && !is_word(s, *before, "var") &&
                              !is_word(s, *before, "let");
                if (keyword) {
                    new_of = true;
                    top = Delimiter::ForHeadSettled;
                }
            }
        }
        if (t.is_punct('(')) {
            Delimiter kind = Delimiter::Plain;
            const std::size_t n = out.tokens.size();
            // A name after a point is a property: in "x.if(a)" the parenthesis is a plain call,
            // not a control head.
            const auto dotted = [&](std::size_t i) {
                return i > 0 && out.tokens[i - 1].is_punct('.');
            };
            if (n > 0) {
                const Js& b = out.tokens[n - 1];
                if ((is_word(s, b, "if") || is_word(s, b, "while") || is_word(s, b, "with")) &&
                    !dotted(n - 1))
                    kind = Delimiter::ControlHead;
                else if (is_word(s, b, "for") && !dotted(n - 1))
                    kind = Delimiter::ForHead;
                else if (is_word(s, b, "await") && n > 1 && is_word(s, out.tokens[n - 2], "for") &&
                         !dotted(n - 2))
                    kind = Delimiter::ForHead;
            }
            stack.emplace_back(')', kind);
        } else if (t.is_punct('[')) {
            stack.emplace_back(']', Delimiter::Plain);
        } else if (t.is_punct('{')) {
            stack.emplace_back('}', Delimiter::Plain);
        } else if (t.is_punct(')') || t.is_punct(']') || t.is_punct('}')) {
            // A closer that does not match the innermost bracket leaves the stack as it is and
            // counts as plain.
            if (!stack.empty() && stack.back().first == t.punct) {
                new_control = stack.back().second != Delimiter::Plain;
                stack.pop_back();
            }
        }
        // Both flags are overwritten for every token, so they describe the last one alone.
        control_head = new_control;
        of = new_of;
        out.tokens.push_back(t);
    }

    void simple(Kind kind, std::size_t start, std::size_t end, char punct = 0) {
        Js t;
        t.start = static_cast<std::uint32_t>(start);
        t.end = static_cast<std::uint32_t>(end);
        t.kind = kind;
        t.punct = punct;
        push(t);
    }

    // A line terminator between the end of the last token and `p`.
    bool line_break_before(std::size_t p) const {
        // Needs at least one token; run checks that before it calls. The bytes of skipped comments
        // are scanned too, so a line break inside a block comment counts.
        for (std::size_t i = out.tokens.back().end; i < p; ++i)
            if (terminator_at(s, i)) return true;
        return false;
    }

    // A regular expression from the "/" at `p`: its end, or none (the mark
    // then moves to where the scan stopped).
    std::optional<std::size_t> regex(std::size_t p) {
        // Inside a class such as "[/]" a slash does not end the expression. In "/[/]/g" the slash
        // at 2 is passed over, the one at 4 closes, and the end returned is 6, after the flag.
        bool in_class = false;
        std::size_t i = p + 1;
        while (true) {
            if (i >= s.size() || terminator_at(s, i)) {
                mark = i;
                return std::nullopt;
            }
            const char c = s[i];
            // The escaped byte is skipped with its backslash, so "\/" does not close the
            // expression and "\[" opens no class. A line terminator ends the scan even when
            // escaped.
            if (c == '\\') {
                ++i;
                if (i >= s.size() || terminator_at(s, i)) {
                    mark = i;
                    return std::nullopt;
                }
                ++i;
            } else if (c == '[') {
                in_class = true;
                ++i;
            } else if (c == ']') {
                in_class = false;
                ++i;
            } else if (c == '/' && !in_class) {
                return word_end(s, i + 1);
            } else {
                ++i;
            }
        }
    }

    void run() {
        std::size_t p = 0;
        while (p < s.size()) {
            const char c = s[p];
            const auto u = static_cast<unsigned char>(c);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
                ++p;
                continue;
            }
            if (separator_at(s, p)) {
                p += 3;
                continue;
            }
            const char next = p + 1 < s.size() ? s[p + 1] : '\0';
            if (c == '/' && next == '*') {
                const std::size_t close = s.find("*/", p + 2);
                // An unclosed comment takes the rest of the script and ends the run; the tokens
                // found so far are kept. Comments never reach push, so they do not affect how the
                // next slash is read.
                if (close == std::string_view::npos) {
                    out.comments.push_back({p + 2, s.size()});
                    return;
                }
                out.comments.push_back({p + 2, close});
                p = close + 2;
            } else if (c == '/' && next == '/') {
                std::size_t e = p + 2;
                while (e < s.size() && !terminator_at(s, e)) ++e;
                out.comments.push_back({p + 2, e});
                p = e;
            } else if (c == '/') {
                std::optional<std::size_t> end;
                // The cheap mark test comes first. When the scan is not allowed or fails, the
                // slash becomes an ordinary operator and reading goes on one byte later.
                if (p >= mark && regex_here()) end = regex(p);
                if (end) {
                    simple(Kind::Other, p, *end);
                    p = *end;
                } else {
                    simple(Kind::Punct, p, p + 1, '/');
                    ++p;
                }
            } else if (c == '"' || c == '\'') {
                // The parser of AF calls reads the string, so escapes mean the same in both
                // places. It starts on the opening quote and leaves its position after the closing
                // one; a failure ends the run.
                script::Parser parser{s, p, 0};
                auto value = parser.string();
                if (!value) return;
                Js t;
                t.start = static_cast<std::uint32_t>(p);
                t.end = static_cast<std::uint32_t>(parser.position);
                t.kind = Kind::Str;
                // The index must be taken before the span is added, and the offset below before
                // the text is. The strings "ab" and "c" give the spans (0, 2) and (2, 1).
                t.value = static_cast<std::uint32_t>(out.spans_.size());
                out.spans_.emplace_back(static_cast<std::uint32_t>(out.values_.size()),
                                        static_cast<std::uint32_t>(value->size()));
                out.values_ += *value;
                push(t);
                p = parser.position;
            } else if (c == '`') {
                // A whole template is one opaque token. An escape advances by two and can step
                // past the end, which is why the test below uses ">=".
                std::size_t i = p + 1;
                while (i < s.size() && s[i] != '`') i += s[i] == '\\' ? 2 : 1;
                if (i >= s.size()) return;
                simple(Kind::Other, p, i + 1);
                p = i + 1;
            } else if (c >= '0' && c <= '9') {
                const std::size_t e = word_end(s, p);
                // Takes in points and what follows them, so "1.5e3" is one token. Its kind is
                // Other, after which a slash divides.
                std::size_t f = e;
                while (f < s.size() && s[f] == '.') f = word_end(s, f + 1);
                simple(Kind::Other, p, f);
                p = f;
            } else if (u >= 0x80 || ascii_word(c)) {
                const std::size_t e = word_end(s, p);
                simple(Kind::Word, p, e);
                p = e;
            } else if ((c == '+' || c == '-') && next == c && !out.tokens.empty() &&
                       !regex_here() && !line_break_before(p)) {
                // Here "++" or "--" follows an operand on the same line, so it is a postfix
                // operator and the pair ends an operand: in "a++ / 2" the slash divides. Otherwise
                // the two signs are pushed singly, and a slash after them may open a regular
                // expression.
                simple(Kind::Other, p, p + 2);
                p += 2;
            } else {
                // Operators come out one character at a time, so "==" gives two "=" tokens.
                simple(Kind::Punct, p, p + 1, c);
                ++p;
            }
        }
    }
};

}  // namespace

std::string_view JsTokens::value(const Js& token) const {
    // Tokens of other kinds, or with an index outside the table, give an empty view.
    if (token.kind != Kind::Str || token.value >= spans_.size()) return {};
    const auto [offset, size] = spans_[token.value];
    // The view points into values_, so it must not outlive this object or a change to that text.
    return std::string_view(values_).substr(offset, size);
}

bool regex_may_follow(std::string_view script, std::span<const Js> tokens, bool control_head,
                      bool of) {
    // At the start of a script an expression is expected, so a slash can open a regular
    // expression.
    if (tokens.empty()) return true;
    const Js& last = tokens.back();
    switch (last.kind) {
        case Kind::Word: {
            // After a point even a reserved word is a property name, so in "a.return / 2" the
            // slash divides.
            if (tokens.size() > 1 && tokens[tokens.size() - 2].is_punct('.')) return false;
            const std::string_view w = text_of(script, last);
            if (w == "of") return of;
            for (const auto k : kRegexWords)
                if (w == k) return true;
            return false;
        }
        case Kind::Str:
        case Kind::Other:
            return false;
        case Kind::Punct:
            if (last.punct == ')') return control_head;
            // "]" and "}" are taken as the end of an operand. After other punctuation, such as "("
            // or ",", an operand is still to come.
            return last.punct != ']' && last.punct != '}';
    }
    return false;
}

JsTokens js_tokens(std::string_view script) {
    Tokenizer t{script, {}, {}, false, false, 0};
    // A script over the limit gives an empty result, the same as a script without tokens.
    if (script.size() > kMaxScriptBytes) return {};
    // The run stops at an unclosed comment or template or an unreadable string, so the result may
    // cover just the first part of the script.
    t.run();
    // out is a member and not a local variable, so without std::move it would be copied.
    return std::move(t.out);
}

}  // namespace dovel_forms::af::calc
