// The lexer and parser: tokens, literals, precedence, statement forms,
// limits and every message's wording and line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "js/formcalc/lexer.h"
#include "js/formcalc/parser.h"

namespace {

using namespace dovel_js::formcalc;

// A compact picture of the tokens: N1.5 S"x" Iname O+ NL END.
std::string tokens(const std::string& src) {
    auto r = lexer::lex(src);
    if (!r) return "ERR " + r.error();
    std::string out;
    for (const auto& t : *r) {
        if (!out.empty()) out += ' ';
        // Branches on the token's type. The last branch takes whatever is left, which is End, so a
        // token kind added to the variant would also print as END until it gets a branch of its
        // own.
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, lexer::Number>) out += "N" + fmt::format("{}", x.value);
                else if constexpr (std::is_same_v<T, lexer::Str>) out += "S\"" + x.text + "\"";
                else if constexpr (std::is_same_v<T, lexer::Ident>) out += "I" + std::string(x.text);
                else if constexpr (std::is_same_v<T, lexer::Op>) out += "O" + std::string(x.text);
                else if constexpr (std::is_same_v<T, lexer::Newline>) out += "NL";
                else out += "END";
            },
            t.tok);
        out += fmt::format("@{}", t.line);
    }
    return out;
}

TEST(FormCalcLexer, TokensOfEachForm) {
    // Some literals are split after an escape, as in \xFF followed by a separate b, because a C++
    // hex escape takes in all hex digits that follow it.
    const struct {
        std::string src, want;
    } cases[] = {
        {"", "NL@1 END@1"},
        {"// c\n; d", "NL@2 NL@2 END@2"},
        {"1.5e3", "N1500@1 NL@1 END@1"},
        {"3.e2", "N300@1 NL@1 END@1"},
        {"1e5x", "N1@1 Ie5x@1 NL@1 END@1"},
        {"2.x", "N2@1 O.@1 Ix@1 NL@1 END@1"},
        {"3.east", "N3@1 O.@1 Ieast@1 NL@1 END@1"},
        {"1..5", "N1@1 O..@1 N5@1 NL@1 END@1"},
        {"1.2.x", "N1.2@1 O.@1 Ix@1 NL@1 END@1"},
        {"1.2.3", "ERR line 1: bad number"},
        {".5 5.", "N0.5@1 N5@1 NL@1 END@1"},
        {"(a\nb)\nc", "O(@1 Ia@1 Ib@2 O)@2 NL@3 Ic@3 NL@3 END@3"},
        {"x = 1 // note", "Ix@1 O=@1 N1@1 NL@1 END@1"},
        {"x = 1 ; note", "Ix@1 O=@1 N1@1 NL@1 END@1"},
        {"a<=b a < = b", "Ia@1 O<=@1 Ib@1 Ia@1 O<@1 O=@1 Ib@1 NL@1 END@1"},
        {"!x $ !=", "I!@1 Ix@1 I$@1 I!@1 O=@1 NL@1 END@1"},
        {"if and eq not", "Iif@1 Iand@1 Ieq@1 Inot@1 NL@1 END@1"},
        {"a # b", "ERR line 1: unexpected character '#'"},
        {"'x'", "ERR line 1: unexpected character '\\''"},
        {"a\x0b", "ERR line 1: unexpected character '\\u{b}'"},
        {"a\xC2\xA0", "ERR line 1: unexpected character '\\u{a0}'"},
        {") \n x", "O)@1 NL@2 Ix@2 NL@2 END@2"},
        {"a\r\nb", "Ia@1 NL@2 Ib@2 NL@2 END@2"},
        {"a\rb ; c\rd", "Ia@1 Ib@1 NL@1 END@1"},
        {"\xC3\xA9t\xC3\xA9\xD9\xA3", "I\xC3\xA9t\xC3\xA9\xD9\xA3@1 NL@1 END@1"},
        // Bytes outside ASCII: an invalid byte is U+FFFD, which ends a name
        // and is no operator; a letter after a number's point is a member.
        {"ab\xFFc", "ERR line 1: unexpected character '\xEF\xBF\xBD'"},
        {"ab\xC3", "ERR line 1: unexpected character '\xEF\xBF\xBD'"},
        {"\xE2\x80\x8B", "ERR line 1: unexpected character '\\u{200b}'"},
        {"1.\xC3\xA9", "N1@1 O.@1 I\xC3\xA9@1 NL@1 END@1"},
        {"1e5\xC3\xA9", "N1@1 Ie5\xC3\xA9@1 NL@1 END@1"},
        {"\"a\xFF" "b\"", "S\"a\xEF\xBF\xBD" "b\"@1 NL@1 END@1"},
        {"\"\xC3\xA9\"\"\xFF\"", "S\"\xC3\xA9\"\xEF\xBF\xBD\"@1 NL@1 END@1"},
        {"\"\xF0\x9F\x98\x80\\u0041\"", "S\"\xF0\x9F\x98\x80" "A\"@1 NL@1 END@1"},
        {"x ; \xFF\xFE\nb", "Ix@1 NL@2 Ib@2 NL@2 END@2"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.src), c.want) << c.src;
}

TEST(FormCalcLexer, StringLiterals) {
    const struct {
        std::string src, want;
    } cases[] = {
        {R"("a""b")", "a\"b"},
        {R"("\u0041")", "A"},
        {R"("\U0001F600")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D")", "\\uD83D"},
        {R"("\uDE00x")", "\\uDE00x"},
        {R"("\U0000D800")", "\\U0000D800"},
        {R"("\U00110000")", "\\U00110000"},
        {R"("C:\temp\n")", "C:\\temp\\n"},
        {R"("\u00")", "\\u00"},
        {"\"a\nb\"", "a\nb"},
    };
    for (const auto& c : cases) {
        auto r = lexer::lex(c.src);
        // Must stop the test on failure, since the next line dereferences r. The message is
        // evaluated in that case alone, so r.error() is not called on a result that holds tokens.
        ASSERT_TRUE(r) << c.src << ": " << r.error();
        EXPECT_EQ(std::get<lexer::Str>((*r)[0].tok).text, c.want) << c.src;
    }
    // The line of a string is its opening quote's; later tokens count its breaks.
    auto r = lexer::lex("\n\"a\nb\" x");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1].line, 2u);
    EXPECT_EQ((*r)[2].line, 3u);
    EXPECT_EQ(lexer::lex("a\nb\n\"x\nc\nd\ne\nf").error(), "line 7: unterminated string");
}

TEST(FormCalcLexer, StringLengthLimit) {
    const std::string at_limit = "\"" + std::string(lexer::kMaxStringBytes, 'a') + "\"";
    EXPECT_TRUE(lexer::lex(at_limit));
    const std::string over = "\n\"" + std::string(lexer::kMaxStringBytes + 1, 'a') + "\"";
    EXPECT_EQ(lexer::lex(over).error(), "line 2: a string is too long");
    // An over-long literal fails before its end is looked for.
    EXPECT_EQ(lexer::lex("\"" + std::string(lexer::kMaxStringBytes + 1, 'a')).error(), "line 1: a string is too long");
}

// The tree as a compact text.
std::string show(const ast::Expr& e);

// Prints * for all, rel with a signed offset, or the computed expression through show. The two
// functions call each other, hence the declaration of show above.
std::string show_idx(const ast::Idx& i) {
    if (std::holds_alternative<ast::All>(i)) return "*";
    if (const auto* r = std::get_if<ast::Relative>(&i)) return fmt::format("rel{}", r->offset);
    return show(*std::get<ast::Computed>(i).expr);
}

std::string show(const ast::Expr& e) {
    // The final branch serves the binary node and reads left, op and right, so a node type without
    // these members fails to compile until it has a branch. Its parentheses make grouping visible:
    // 1 + 2 * 3 prints as (1+(2*3)).
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ast::Number>) return fmt::format("{}", x.value);
            else if constexpr (std::is_same_v<T, ast::Str>) return "\"" + x.text + "\"";
            else if constexpr (std::is_same_v<T, ast::Null>) return "null";
            else if constexpr (std::is_same_v<T, ast::Ident>) return x.name;
            else if constexpr (std::is_same_v<T, ast::Member>) return "Member(" + show(*x.object) + "," + x.name + ")";
            else if constexpr (std::is_same_v<T, ast::Index>)
                return "Index(" + show(*x.object) + "," + show_idx(x.selector) + ")";
            else if constexpr (std::is_same_v<T, ast::Descendants>)
                return "Desc(" + show(*x.object) + "," + x.name + ")";
            else if constexpr (std::is_same_v<T, ast::Call>) {
                std::string s = "Call(" + show(*x.callee);
                for (const auto& a : x.args) s += "," + show(a);
                return s + ")";
            } else if constexpr (std::is_same_v<T, ast::Neg>) return "Neg(" + show(*x.operand) + ")";
            else if constexpr (std::is_same_v<T, ast::Not>) return "Not(" + show(*x.operand) + ")";
            else return "(" + show(*x.left) + std::string(x.op) + show(*x.right) + ")";
        },
        e.v);
}

std::string parsed_expr(const std::string& src) {
    auto r = parser::parse(src);
    if (!r) return "ERR " + r.error();
    // Statements need no separator, so one source can parse as several: a[1000000] b[-1000000]
    // gives 2. The count is then returned instead of a tree.
    if (r->size() != 1) return "statements: " + std::to_string(r->size());
    if (const auto* e = std::get_if<ast::ExprStmt>(&(*r)[0].v)) return show(e->expr);
    if (const auto* a = std::get_if<ast::Assign>(&(*r)[0].v)) return show(a->target) + "=" + show(a->value);
    return "other statement";
}

// Word and symbol operators give the same tree, so lt prints as < and or as |. Comparison and
// equality share one level and group from the left: a lt b ne c ge d gives (((a<b)<>c)>=d), not a
// comparison of two comparisons. In brackets a small signed number is a relative selector, cut
// toward zero, so -2.7 gives rel-2; a plain 1000000 is computed, and so is -1000000, which appears
// as Neg.
TEST(FormCalcParser, ExpressionsAndPrecedence) {
    const struct {
        std::string src, want;
    } cases[] = {
        {"not a or b", "(Not(a)|b)"},
        {"-2 * 3", "(Neg(2)*3)"},
        {"a - -b", "(a-Neg(b))"},
        {"!a", "Not(a)"},
        {"+a", "a"},
        {"a < b == c", "((a<b)==c)"},
        {"a lt b ne c ge d", "(((a<b)<>c)>=d)"},
        {"a and b | c & d", "((a&b)|(c&d))"},
        {"1 + 2 * 3 - 4 / 5", "((1+(2*3))-(4/5))"},
        {"a.b..c[*].d(1)[-1]", "Index(Call(Member(Index(Desc(Member(a,b),c),*),d),1),rel-1)"},
        {"a[1000000] b[-1000000]", "statements: 2"},
        {"a[1000000]", "Index(a,1000000)"},
        {"a[-1000000]", "Index(a,Neg(1000000))"},
        {"a[-0]", "Index(a,rel0)"},
        {"a[+ 2]", "Index(a,rel2)"},
        {"a[-2.7]", "Index(a,rel-2)"},
        {"True + NULL + Infinity", "((1+null)+inf)"},
        {"x.true", "Member(x,true)"},
        {"true = 1", "1=1"},
        {"f(1)(2)", "Call(Call(f,1),2)"},
        {"f()", "Call(f)"},
        {"f(\n1,\n2\n)", "Call(f,1,2)"},
        {"a.*", "ERR line 1: expected a name after ."},
        {"a..1", "ERR line 1: expected a name after .."},
        {"a.#b", "ERR line 1: unexpected character '#'"},
        {"a = b = c", "ERR line 1: unexpected \"=\""},
        {"(a = 1)", "ERR line 1: expected )"},
        {"1 +", "ERR line 1: unexpected end of line"},
        {"f(1,)", "ERR line 1: unexpected \")\""},
        {"*", "ERR line 1: unexpected \"*\""},
        {"x \"q\"\"\" 2.5e30", "statements: 3"},
        {"a[*", "ERR line 1: expected ]"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed_expr(c.src), c.want) << c.src;
}

TEST(FormCalcParser, StatementsAndMessages) {
    const struct {
        std::string src, want;  // "ok N" for N statements, else the message
    } cases[] = {
        {"", "ok 0"},
        {"// only a comment", "ok 0"},
        {"IF x THEN y = 1 ENDIF", "ok 1"},
        {"x = 1 y = 2", "ok 2"},
        {"if a then 1 elseif b then 2 else 3 endif", "ok 1"},
        {"while a do b endwhile", "ok 1"},
        {"for i = 1 upto 3 step 1 do x endfor", "ok 1"},
        {"for i = 3 downto 1 do x endfor", "ok 1"},
        {"foreach v in (a, b) do x endfor", "ok 1"},
        {"foreach v in () do x endfor", "ok 1"},
        {"do x end", "ok 1"},
        {"func f() do return 1 endfunc", "ok 1"},
        {"func f(a, b) do return\nendfunc", "ok 1"},
        {"func f() do return endfunc", "line 1: expected endfunc"},
        {"var x var y = 2", "ok 2"},
        {"break continue exit throw 1", "ok 4"},
        {"\n\n\nif x\nthen 1 endif", "line 5: expected then"},
        {"while x do 1 endif", "line 1: expected endwhile"},
        {"return endfunc", "ok 1"},
        {"func f(a) do return\nendfunc", "ok 1"},
        {"var 1", "line 1: expected a name after var"},
        {"func 1", "line 1: expected a name after func"},
        {"for 1", "line 1: expected a variable after for"},
        {"foreach 1", "line 1: expected a variable after foreach"},
        {"func f(a,) do endfunc", "line 1: expected a parameter name"},
        {"for i = 1 to 3 do endfor", "line 1: expected upto or downto"},
        {"for i 1", "line 1: expected ="},
        {"foreach v (a)", "line 1: expected in"},
        {"foreach v in a", "line 1: expected ("},
        {"do x", "line 1: expected end"},
        {"if x then y", "line 1: expected endif"},
        {"func f() x", "line 1: expected do"},
        {"for i = 1 upto 2 do", "line 1: expected endfor"},
        {"func f() do", "line 1: expected endfunc"},
        {"while 1 do\nendif\n", "line 3: expected endwhile"},
    };
    for (const auto& c : cases) {
        auto r = parser::parse(c.src);
        // Success becomes ok and the statement count, so one text column covers both outcomes; the
        // trees are not checked here.
        const std::string got = r ? "ok " + std::to_string(r->size()) : r.error();
        EXPECT_EQ(got, c.want) << c.src;
    }
}

TEST(FormCalcParser, NestingAndLengthLimits) {
    const auto parens = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    // 30 pairs pass and 31 fail, while 61 minus signs pass and 62 fail, so a pair uses up more of
    // the limit than a sign. This message has no line prefix.
    EXPECT_TRUE(parser::parse(parens(30)));
    EXPECT_EQ(parser::parse(parens(31)).error(), "the script is nested too deeply");
    EXPECT_TRUE(parser::parse(std::string(61, '-') + "1"));
    EXPECT_EQ(parser::parse(std::string(62, '-') + "1").error(), "the script is nested too deeply");
    const auto sum = [](int n) {
        std::string s = "x = 1";
        for (int i = 0; i < n; ++i) s += "+1";
        return s;
    };
    EXPECT_TRUE(parser::parse(sum(1000)));
    EXPECT_EQ(parser::parse(sum(1001)).error(), "line 1: an expression is too long");
    // The target and the value are counted apart.
    std::string both = "a";
    for (int i = 0; i < 999; ++i) both += ".a";
    // With 999 links on the target and 999 operators on the value, one shared count would reach
    // 1998 and break the limit that sum(1001) meets. substr(4) drops the leading "x = " from the
    // sum.
    EXPECT_TRUE(parser::parse(both + " = " + sum(999).substr(4)));
    // A megabyte of "(" ends at the nesting limit, without deep recursion.
    EXPECT_EQ(parser::parse(std::string(1 << 20, '(')).error(), "the script is nested too deeply");
    // 100,000 chained operators stop at the expression limit.
    std::string chain = "1";
    for (int i = 0; i < 100000; ++i) chain += "*1";
    EXPECT_EQ(parser::parse(chain).error(), "line 1: an expression is too long");
}

// Numbers are written out without an exponent, so 1e21 shows all its 22 digits. String text comes
// quoted and escaped, operators are quoted, and names stand bare.
TEST(FormCalcParser, DescribesTokens) {
    const struct {
        lexer::Tok tok;
        std::string want;
    } cases[] = {
        {lexer::Number{1e21}, "number 1000000000000000000000"},
        {lexer::Number{1.5e-7}, "number 0.00000015"},
        {lexer::Number{2.5}, "number 2.5"},
        {lexer::Number{std::nan("")}, "number NaN"},
        {lexer::Str{"a\"b\\\n"}, "string \"a\\\"b\\\\\\n\""},
        {lexer::Ident{"name"}, "name"},
        {lexer::Op{"<="}, "\"<=\""},
        {lexer::Newline{}, "end of line"},
        {lexer::End{}, "end of script"},
    };
    for (const auto& c : cases) EXPECT_EQ(parser::describe({c.tok, 1}), c.want);
}

}  // namespace
