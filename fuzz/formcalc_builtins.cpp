// One built-in function call from bytes: the first byte picks a name of the
// table (or a look-alike of one), the next bytes the loop allowance, the
// recursion limit and the argument count; each argument is null, a number
// (from a table of awkward values or eight raw bytes), a text from the
// input, a long run of one character, a form reference or a small
// expression (a division by zero, a huge Space, an Eval that loops, ...).
// The call runs through the interpreter's call path over the tests' small
// form with a quarter-second deadline: an error has a message; a result is
// null, a number or a text within the text limit (Choose, Ref and Eval pass
// on what they got); encodings, number words, Uuid, Len and clock texts keep
// their shapes; no work past the budget.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "js/formcalc/ast.h"
#include "js/formcalc/fixture_test.h"
#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/formcalc/value.h"
#include "js/unicode.h"
#include "js/xfa/host.h"

namespace {

namespace ast = dovel_js::formcalc::ast;
using dovel_js::formcalc::value::Val;

constexpr double kNumbers[] = {0, -0.0, 1, -1, 2, 0.5, 1.5, -2.5, 3, 4, 12, 100, 1e8, -1e8, 25568, 86400000,
                               999999999999.996, 1e12, 1e300, -1e300, 4294967297.0,
                               std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 5e-324, 1e-9};

constexpr const char* kExpressions[] = {
    "Page1.Row[*].Amount", "Page1.Total", "Page1.Note", "NoSuchThing", "Page1.Sub", "Page1..Deep",
    "1/0", "Space(1e12)", "Eval(\"while (1) do endwhile\")", "Ref(Page1.Row[1])", "Page1.Row[*]",
    "Concat(Space(1048576), \"x\")", "\"YYYY-MM-DD EEEE\"", "\"%C3%A4&amp;&#x41;\"", "\"2024-02-29\"",
    "\"T10:30:15.5Z\"", "\"zzz,zz9.99$\"", "\"12 mm\"", "\"html\"",
};

ast::Expr parsed(const char* source) {
    auto body = dovel_js::formcalc::parser::parse(source);
    if (!body || body->empty()) return ast::Expr(ast::Null{});
    return std::move(std::get<ast::ExprStmt>((*body)[0].v).expr);
}

ast::Expr argument(dovel_fuzz::Input& in) {
    switch (in.byte() % 8) {
        case 0:
            return ast::Expr(ast::Null{});
        case 1:
            return ast::Expr(ast::Number{kNumbers[in.byte() % std::size(kNumbers)]});
        case 2: {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = bits << 8 | in.byte();
            double x = 0;
            std::memcpy(&x, &bits, sizeof x);
            return ast::Expr(ast::Number{x});
        }
        case 3:
        case 7: {
            const std::size_t length = in.byte();
            std::string s;
            for (std::size_t i = 0; i < length; ++i) s += static_cast<char>(in.byte());
            return ast::Expr(ast::Str{std::move(s)});
        }
        case 4: {
            const char c = static_cast<char>(in.byte());
            const std::size_t count = static_cast<std::size_t>(in.u16()) * 17;
            return ast::Expr(ast::Str{std::string(count, c)});
        }
        default:
            return parsed(kExpressions[in.byte() % std::size(kExpressions)]);
    }
}

bool all_of(std::string_view s, std::string_view allowed) { return s.find_first_not_of(allowed) == s.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const auto names = dovel_js::formcalc::builtin_names();
    const std::uint8_t pick = in.byte();
    std::string name(names[pick % names.size()]);
    if (pick >= 195) {
        for (char& c : name) c = static_cast<char>(c - 32 * (c >= 'a' && c <= 'z' && (pick & 1)));
        if (pick >= 250) name += "x";
    }
    const std::uint64_t loops = static_cast<std::uint64_t>(in.byte()) * 16;
    const std::uint64_t depth = in.byte();
    const std::size_t count = in.byte() % 7;
    std::vector<ast::Expr> args;
    for (std::size_t i = 0; i < count; ++i) args.push_back(argument(in));
    ast::Call call{std::make_unique<ast::Expr>(ast::Ident{name}), std::move(args)};
    const ast::Expr expr(std::move(call));

    dovel_js::xfa::host::XHost host(formcalc_test::sample_form(), "form1[0].Page1[0].Row[1]", {"T", 0, 3, false});
    dovel_js::formcalc::Interp interp(host, {"click", "", "v", ""}, std::chrono::milliseconds(250), loops, depth);
    auto r = interp.eval(expr);
    dovel_fuzz::check(interp.depth == 0, "nesting left open");
    dovel_fuzz::check(interp.work <= dovel_js::formcalc::kWorkBudget || !r, "work past the budget");
    const auto known = dovel_js::formcalc::find_builtin(name);
    if (!r) {
        dovel_fuzz::check(!r.error().empty(), "error without message");
        if (!known) dovel_fuzz::check(r.error() == "unknown function " + name, "unknown name, other message");
        return 0;
    }
    dovel_fuzz::check(known.has_value(), "unknown name answered");
    const std::string low = dovel_js::formcalc::value::ascii_lower(name);
    const bool passes_on = low == "choose" || low == "ref" || low == "eval";
    const Val& v = *r;
    if (!passes_on) dovel_fuzz::check(v.is_null() || v.num() || v.text(), "result of another kind");
    if (const auto* t = v.text()) {
        dovel_fuzz::check(t->size() <= dovel_js::formcalc::value::kMaxText, "text past the limit");
        if (low == "encode" && count < 2)
            dovel_fuzz::check(all_of(*t, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
                              "url encoding with other characters");
        if (low == "decode" && count < 2)
            dovel_fuzz::check(dovel_js::unicode::encode(dovel_js::unicode::decode(*t)) == *t,
                              "url decoding not UTF-8");
        if (low == "wordnum")
            dovel_fuzz::check(all_of(*t, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789- "),
                              "number words with other characters");
        if (low == "uuid") dovel_fuzz::check(t->size() == 32 && all_of(*t, "0123456789abcdef"), "uuid shape");
        if (low == "num2time" || low == "num2gmtime")
            dovel_fuzz::check(t->size() == 8 && (*t)[2] == ':' && (*t)[5] == ':', "clock shape");
    }
    if (low == "len" || low == "count" || low == "at") {
        dovel_fuzz::check(v.num() && *v.num() >= 0 && *v.num() == std::trunc(*v.num()), "count not whole");
    }
    if (low == "time") dovel_fuzz::check(v.num() && *v.num() >= 0 && *v.num() < 86400000, "time of day range");
    return 0;
}
