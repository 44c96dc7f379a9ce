// The simplified field notation: its tokens, its JavaScript form, finding it
// again in a script, and evaluating it and the simple calculations.
#include <charconv>
#include <cmath>
#include <limits>

#include "forms/af/calc.h"
#include "forms/af/chars.h"
#include "forms/af/number.h"
#include "forms/af/script.h"
#include "forms/utf8.h"

namespace dovel_forms::af::calc {

namespace {

// These characters are all ASCII, which is what lets notation_tokens narrow a matched character to
// char without loss.
bool operator_char(char32_t c) {
    return c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')';
}

// The character at `i` (an invalid byte as U+FFFD), advancing past it.
char32_t next_char(std::string_view s, std::size_t& i) {
    return utf8::next(s, i).value_or(U'\uFFFD');
}

// An operand or an operator. Field names are already replaced by their values when items are
// built, so the evaluator sees no names.
struct Item {
    bool number = false;
    double value = 0;
    char op = 0;
};

// Recursive descent over the items: expr handles sums, term products, and factor single operands,
// signs and parentheses. All three advance the shared pos, and an empty result at any level ends
// the evaluation. The items are held by reference and must outlive the evaluator.
struct Evaluator {
    const std::vector<Item>& items;
    std::size_t pos = 0;

    bool at(char op) const {
        return pos < items.size() && !items[pos].number && items[pos].op == op;
    }

    std::optional<double> expr(std::size_t depth) {
        auto value = term(depth);
        // Looping rather than recursing makes the operators group from the left: 8-3-2 is (8-3)-2
        // = 3. The depth is passed on unchanged, so a long flat sum does not use up the nesting
        // limit.
        while (value && (at('+') || at('-'))) {
            const bool minus = items[pos++].op == '-';
            const auto next = term(depth);
            if (!next) return std::nullopt;
            *value += minus ? -*next : *next;
        }
        return value;
    }

    // Binds tighter than expr because expr takes its operands from here: in 2+3*4 the product 12
    // is complete before the addition. A zero divisor is not refused at this point; eval_notation
    // checks that the final value is finite.
    std::optional<double> term(std::size_t depth) {
        auto value = factor(depth);
        while (value && (at('*') || at('/'))) {
            const bool divide = items[pos++].op == '/';
            const auto next = factor(depth);
            if (!next) return std::nullopt;
            *value = divide ? *value / *next : *value * *next;
        }
        return value;
    }

    std::optional<double> factor(std::size_t depth) {
        // Parentheses and signs both go one level deeper, so this limit bounds the recursion for
        // "((((" as well as for "----". Running out of items, as after the operator in "1+", also
        // ends here.
        if (depth > kMaxNotationDepth || pos >= items.size()) return std::nullopt;
        const Item& item = items[pos];
        if (item.number) {
            ++pos;
            return item.value;
        }
        ++pos;
        switch (item.op) {
            case '(': {
                const auto value = expr(depth + 1);
                if (!value || !at(')')) return std::nullopt;
                ++pos;
                return value;
            }
            case '+':
                return factor(depth + 1);
            // The sign applies to the next factor alone, so -2*3 is (-2)*3, and --2 is 2 through
            // two nested calls.
            case '-': {
                const auto value = factor(depth + 1);
                if (!value) return std::nullopt;
                return -*value;
            }
            default:
                return std::nullopt;
        }
    }
};

std::optional<double> decimal(std::string_view s) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed. The tokenizer takes "1.2.3" as one number, and from_chars
    // stops after "1.2", so it is refused here.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Takes the first value of the name and ignores further ones, unlike simple, which goes through
// all of them. No value or an unreadable one counts as 0.
double field_value(std::string_view name, const ValueLookup& lookup) {
    const auto values = lookup(name);
    if (values.empty()) return 0;
    return format::make_number(values.front()).value_or(0);
}

std::optional<std::string> simple(const Calculate::Simple& s, const ValueLookup& lookup) {
    // A product over fields without any value is 0. Without this check the starting value 1 would
    // come out as the result.
    if (s.op == CalcOp::Product) {
        bool any = false;
        for (const auto& name : s.names)
            if (!lookup(name).empty()) {
                any = true;
                break;
            }
        if (!any) return "0";
    }
    double acc = 0;
    switch (s.op) {
        case CalcOp::Product:
            acc = 1;
            break;
        case CalcOp::Minimum:
            // The infinities are neutral starting points, since any finite value replaces them.
            // With no values at all they remain, and the finiteness check below turns them into
            // "0".
            acc = std::numeric_limits<double>::infinity();
            break;
        case CalcOp::Maximum:
            acc = -std::numeric_limits<double>::infinity();
            break;
        default:
            break;
    }
    std::size_t count = 0;
    for (const auto& name : s.names) {
        for (const auto& text : lookup(name)) {
            // The count runs over all names together, and passing the limit refuses the
            // calculation instead of giving a partial result.
            if (++count > kMaxCalcValues) return std::nullopt;
            // An unreadable text enters as 0 and is still counted, so the average of "4" and "abc"
            // is 2 and their product is 0.
            const double v = format::make_number(text).value_or(0);
            switch (s.op) {
                case CalcOp::Sum:
                case CalcOp::Average:
                    acc += v;
                    break;
                case CalcOp::Product:
                    acc *= v;
                    break;
                case CalcOp::Minimum:
                    acc = std::min(acc, v);
                    break;
                case CalcOp::Maximum:
                    acc = std::max(acc, v);
                    break;
            }
        }
    }
    if (s.op == CalcOp::Average) acc = count ? acc / static_cast<double>(count) : 0;
    if (!std::isfinite(acc)) return "0";
    return format::plain_number_text(acc);
}

}  // namespace

// Splits the notation into operators, numbers and names, with byte ranges into s. Blanks separate
// tokens and produce none. There is no failure result: whether the tokens form an expression is
// decided by eval_notation.
std::vector<std::pair<Range, Notation>> notation_tokens(std::string_view s) {
    std::vector<std::pair<Range, Notation>> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = next_char(s, i);
        if (format::chars::white_space(c)) continue;
        if (operator_char(c)) {
            out.push_back(
                {{start, i}, Notation{Notation::Kind::Operator, static_cast<char>(c), {}}});
            continue;
        }
        // A token is a number if it begins with a digit or a point, so "2ab" gives the number 2
        // and then the name "ab", whereas "a2" is one name.
        if ((c >= '0' && c <= '9') || c == '.') {
            while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
            out.push_back({{start, i}, Notation{Notation::Kind::Number, 0, {}}});
            continue;
        }
        std::string name;
        // Goes back to the first character so that a leading backslash is treated as an escape
        // like any later one.
        i = start;
        while (i < s.size()) {
            std::size_t j = i;
            const char32_t d = next_char(s, j);
            if (d == '\\') {
                // A backslash at the very end has nothing to escape and becomes part of the name.
                if (j >= s.size()) {
                    name += '\\';
                    i = j;
                    break;
                }
                const std::size_t from = j;
                next_char(s, j);
                name.append(s.substr(from, j - from));
                i = j;
                continue;
            }
            if (i != start && (format::chars::white_space(d) || operator_char(d))) break;
            name.append(s.substr(i, j - i));
            i = j;
        }
        out.push_back({{start, i}, Notation{Notation::Kind::Name, 0, std::move(name)}});
    }
    return out;
}

// Gives the source text of the tokens with their backslashes, not the unescaped names.
std::vector<std::string> notation_token_texts(std::string_view notation) {
    std::vector<std::string> out;
    for (const auto& [r, t] : notation_tokens(notation)) {
        if (r.end > notation.size() || r.start > r.end)
            out.emplace_back();
        else
            out.emplace_back(notation.substr(r.start, r.end - r.start));
    }
    return out;
}

std::string notation_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t from = i;
        const char32_t c = next_char(name, i);
        if (format::chars::white_space(c) || operator_char(c) || c == '\\' ||
            (from == 0 && ((c >= '0' && c <= '9') || c == '.')))
            out += '\\';
        out.append(name.substr(from, i - from));
    }
    return out;
}

std::string notation_js(std::string_view notation) {
    std::string out;
    out.reserve(notation.size());
    std::size_t copied = 0;
    for (const auto& [r, t] : notation_tokens(notation)) {
        // Copies the blanks between tokens, so the spacing of the notation survives in the script.
        out.append(notation.substr(copied, r.start - copied));
        copied = r.end;
        if (t.kind == Notation::Kind::Name) {
            out += "AFMakeNumber(this.getField(";
            out += script::js_str(t.name);
            out += ").value)";
        } else if (t.kind == Notation::Kind::Operator && (t.op == '+' || t.op == '-') &&
                   r.end < notation.size() && notation[r.end] == t.op) {
            // Two equal signs in a row would read as an increment or decrement in JavaScript. The
            // space prevents that: "1--2" becomes "1- -2".
            out += t.op;
            out += ' ';
        } else {
            out.append(notation.substr(r.start, r.end - r.start));
        }
    }
    out.append(notation.substr(copied));
    return out;
}

std::optional<Range> notation_range(std::string_view script, std::span<const Range> comments) {
    for (const Range& c : comments) {
        if (c.end > script.size() || c.start > c.end) continue;
        const std::string_view body = script.substr(c.start, c.end - c.start);
        const std::size_t b = body.find("BVCALC");
        if (b == std::string_view::npos) continue;
        const std::size_t e = body.find("EVCALC", b + 6);
        if (e == std::string_view::npos) continue;
        return Range{c.start + b + 6, c.start + e};
    }
    return std::nullopt;
}

std::optional<double> eval_notation(std::string_view notation, const ValueLookup& lookup) {
    std::vector<Item> items;
    for (const auto& [r, t] : notation_tokens(notation)) {
        switch (t.kind) {
            case Notation::Kind::Number: {
                const auto v = decimal(notation.substr(r.start, r.end - r.start));
                if (!v) return std::nullopt;
                items.push_back({true, *v, 0});
                break;
            }
            case Notation::Kind::Operator:
                items.push_back({false, 0, t.op});
                break;
            case Notation::Kind::Name:
                items.push_back({true, field_value(t.name, lookup), 0});
                break;
        }
    }
    Evaluator e{items};
    const auto value = e.expr(0);
    // Leftover items, as in "1 2" or "(1))", mean the text was not one whole expression. An empty
    // notation fails earlier, in factor.
    if (!value || e.pos != items.size() || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> calculate(const Calculate& calculation, const ValueLookup& lookup) {
    if (const auto* s = std::get_if<Calculate::Simple>(&calculation.v)) return simple(*s, lookup);
    if (const auto* n = std::get_if<Calculate::Notation>(&calculation.v)) {
        const auto value = eval_notation(n->text, lookup);
        if (!value) return std::nullopt;
        return format::plain_number_text(*value);
    }
    // Reached when the calculation holds neither of the two forms handled above.
    return std::nullopt;
}

}  // namespace dovel_forms::af::calc
