/*
 * Pins the script-free calculation code from the bottom up: JavaScript tokens and comments, the
 * sites where scripts read fields, renaming at those sites, the simplified notation, and finally
 * evaluation. The layers build on each other, since sites are found among tokens, stored notations
 * are found in comment bodies, and a rename must leave a script that still reads as expected. Most
 * tests run a table of inputs and print the input when a case fails. Helpers turn tokens and sites
 * into plain strings, and a map of value lists takes the place of a form's fields during
 * evaluation.
 */
#include "forms/af/calc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace dovel_forms::af::calc {
namespace {

using K = Js::Kind;

// Tokens as "W:text", "S:value", "P:c", "O:text".
std::vector<std::string> shown(std::string_view script) {
    const auto js = js_tokens(script);
    std::vector<std::string> out;
    for (const auto& t : js.tokens) {
        // For a string token this slice still has its quotes and escapes, which is why the Str
        // branch asks js for the decoded value instead.
        const std::string text(script.substr(t.start, t.end - t.start));
        switch (t.kind) {
            case K::Word:
                out.push_back("W:" + text);
                break;
            case K::Str:
                out.push_back("S:" + std::string(js.value(t)));
                break;
            case K::Punct:
                out.push_back(std::string("P:") + t.punct);
                break;
            case K::Other:
                out.push_back("O:" + text);
                break;
        }
    }
    return out;
}

TEST(AfJsTokens, Kinds) {
    using V = std::vector<std::string>;
    struct Case {
        std::string script;
        V tokens;
    };
    // Many cases turn on what stands before a "/". After an operand it divides, after a word such
    // as return or the ")" of an if head it starts a regular expression, and a keyword after "."
    // is just a property name. "++" is one Other token only when it follows an operand on the same
    // line; elsewhere it is two Punct tokens. A regular expression that does not close on its line
    // falls back to a "/" Punct, while an unterminated string or template ends the list without a
    // token of its own.
    const Case cases[] = {
        {"a / b / c", {"W:a", "P:/", "W:b", "P:/", "W:c"}},
        {"x = /ab+c/gi.test(s)",
         {"W:x", "P:=", "O:/ab+c/gi", "P:.", "W:test", "P:(", "W:s", "P:)"}},
        {"return /x/", {"W:return", "O:/x/"}},
        {"if (a) /re/.test(s)",
         {"W:if", "P:(", "W:a", "P:)", "O:/re/", "P:.", "W:test", "P:(", "W:s", "P:)"}},
        {"f(a) / 2", {"W:f", "P:(", "W:a", "P:)", "P:/", "O:2"}},
        {"x++ / 2", {"W:x", "O:++", "P:/", "O:2"}},
        {"a = b\n++c", {"W:a", "P:=", "W:b", "P:+", "P:+", "W:c"}},
        {"a = b\xE2\x80\xA8++c", {"W:a", "P:=", "W:b", "P:+", "P:+", "W:c"}},
        {"x-- - y", {"W:x", "O:--", "P:-", "W:y"}},
        {"++x", {"P:+", "P:+", "W:x"}},
        {"for (x of /a/g) f(x)",
         {"W:for", "P:(", "W:x", "W:of", "O:/a/g", "P:)", "W:f", "P:(", "W:x", "P:)"}},
        {"n = of / 2", {"W:n", "P:=", "W:of", "P:/", "O:2"}},
        {"for (const of = 1; of / 2; )",
         {"W:for", "P:(", "W:const", "W:of", "P:=", "O:1", "P:;", "W:of", "P:/", "O:2", "P:;",
          "P:)"}},
        {"for await (x of /a/) y",
         {"W:for", "W:await", "P:(", "W:x", "W:of", "O:/a/", "P:)", "W:y"}},
        {"for (a in b) /c/", {"W:for", "P:(", "W:a", "W:in", "W:b", "P:)", "O:/c/"}},
        {"obj.if (a) / 2", {"W:obj", "P:.", "W:if", "P:(", "W:a", "P:)", "P:/", "O:2"}},
        {"obj.return / 2", {"W:obj", "P:.", "W:return", "P:/", "O:2"}},
        {"a = '/* x */'", {"W:a", "P:=", "S:/* x */"}},
        {"var s = 'abc", {"W:var", "W:s", "P:="}},
        {"/[/]/", {"O:/[/]/"}},
        {"/ab\\\n", {"P:/", "W:ab", "P:\\"}},
        {"x = /ab\nc/", {"W:x", "P:=", "P:/", "W:ab", "W:c", "P:/"}},
        {"/", {"P:/"}},
        {"0x1F + 1.5e3 + 1.2.3 + 1e+5",
         {"O:0x1F", "P:+", "O:1.5e3", "P:+", "O:1.2.3", "P:+", "O:1e", "P:+", "O:5"}},
        {"`a${b}` / 2", {"O:`a${b}`", "P:/", "O:2"}},
        {"`a\\`b` c", {"O:`a\\`b`", "W:c"}},
        {"`open", {}},
        {"\v\xC2\xA0x", {"P:\v", "W:\xC2\xA0x"}},
        {"a\xE2\x80\xA9"
         "b",
         {"W:a", "W:b"}},
        {"$_a1 \"q\\\"\"", {"W:$_a1", "S:q\""}},
        {"} / 1", {"P:}", "P:/", "O:1"}},
        {"] /x/", {"P:]", "P:/", "W:x", "P:/"}},
        {"typeof /x/", {"W:typeof", "O:/x/"}},
        {"(a) / 2", {"P:(", "W:a", "P:)", "P:/", "O:2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.script), c.tokens) << c.script;
}

TEST(AfJsTokens, Comments) {
    struct Case {
        std::string script;
        std::vector<std::string> bodies;
    };
    const Case cases[] = {
        {"a = '/* x */'", {}},
        {"// BVCALC a EVCALC", {" BVCALC a EVCALC"}},
        {"x /* one */ y // two\nz", {" one ", " two"}},
        {"/* open", {" open"}},
        {"/*/ x */", {"/ x "}},
        {"a // b\xE2\x80\xA8"
         "c",
         {" b"}},
    };
    for (const auto& c : cases) {
        const auto js = js_tokens(c.script);
        std::vector<std::string> bodies;
        for (const auto& r : js.comments)
            bodies.emplace_back(c.script.substr(r.start, r.end - r.start));
        EXPECT_EQ(bodies, c.bodies) << c.script;
    }
    // Tokenizing stops at an unterminated block comment.
    EXPECT_EQ(shown("a /* b"), std::vector<std::string>{"W:a"});
}

TEST(AfJsTokens, RegexMayFollow) {
    struct Case {
        std::string before;
        bool control_head, of, regex;
    };
    // The two flags matter only for the token they belong to: control_head turns ")" into a place
    // for a regular expression, and of does the same for the word "of". "x.return" against
    // "return" shows that the token before the last one counts too.
    const Case cases[] = {
        {"", false, false, true},          {"a", false, false, false},
        {"x.return", false, false, false}, {"return", false, false, true},
        {"of", false, false, false},       {"of", false, true, true},
        {"'s'", false, false, false},      {"1", false, false, false},
        {")", false, false, false},        {")", true, false, true},
        {"]", false, false, false},        {"}", false, false, false},
        {"=", false, false, true},         {"instanceof", false, false, true},
    };
    for (const auto& c : cases) {
        const auto js = js_tokens(c.before);
        EXPECT_EQ(regex_may_follow(c.before, js.tokens, c.control_head, c.of), c.regex) << c.before;
    }
}

TEST(AfJsTokens, HostileScriptsStayLinear) {
    // Each pattern, repeated to 4 MiB, tokenizes; a quadratic rescan of
    // the "/" stretches would take far longer than the test allows.
    const std::string patterns[] = {"/", "a/", "[", "'", "\\", "x = /a", "new Array(", "((", "`"};
    // These patterns keep opening something that never closes, or pile up slashes that could each
    // start a regular expression. At 4 MiB they stay far below kMaxScriptBytes, so the tokenizer
    // really has to work through them.
    for (const auto& p : patterns) {
        std::string s;
        while (s.size() < (4u << 20)) s += p;
        const auto js = js_tokens(s);
        // Each token takes at least one byte, so the token count can never exceed the script's
        // size.
        EXPECT_LE(js.tokens.size(), s.size()) << p;
    }
}

TEST(AfJsTokens, HostileListsAndNotations) {
    // A million commas in a field list: one name-list site reading nothing.
    const std::string list = "AFSimple_Calculate('SUM', '" + std::string(1000000, ',') + "');";
    const auto sites = calculation_sites(list);
    // An assertion, because the next lines index the first site. All the commas belong to one
    // string literal and so to one site.
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].second.kind, Site::Kind::NameList);
    EXPECT_TRUE(sites[0].second.names().empty());
    EXPECT_TRUE(calculation_reads(list).empty());
    // 100,000 parentheses in a stored notation tokenize, list no names and
    // evaluate to nothing.
    const std::string deep = std::string(100000, '(') + "a" + std::string(100000, ')');
    const std::string stored = "/** BVCALC " + deep + " EVCALC **/";
    EXPECT_EQ(calculation_reads(stored), std::vector<std::string>{"a"});
    // A name without values counts as 0, so the empty lookup is not what gives none here. The
    // nesting is: it goes far beyond kMaxNotationDepth, although reading the names of the same
    // text has no such limit.
    EXPECT_EQ(calculate(Calculate::Notation{deep},
                        [](std::string_view) { return std::vector<std::string>{}; }),
              std::nullopt);
}

std::vector<std::pair<std::string, std::string>> sites_shown(std::string_view script) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [r, s] : calculation_sites(script)) {
        // Indexed by the numeric value of Site::Kind, so the order must follow the enum. A kind
        // added or moved there needs the same change here.
        const char* kinds[] = {"Quoted", "NameList", "NotationName", "Built"};
        out.emplace_back(kinds[static_cast<int>(s.kind)], s.text);
    }
    return out;
}

TEST(AfCalculationSites, Kinds) {
    using V = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string script;
        V sites;
    };
    // A bare getField without a call is no site. A Built entry marks a call whose names or form
    // cannot be fully read from the text, such as a variable, a concatenation, an extra argument
    // or a list cut off early. Literals that can still be read are reported beside it, as with
    // ['A', b], which gives both Built and "A". A trailing comma in the list does not count as an
    // oddity.
    const Case cases[] = {
        {"this.getField('A').value + getField('B').value", {{"Quoted", "A"}, {"Quoted", "B"}}},
        {"getField(name)", {{"Built", ""}}},
        {"getField('A' + n)", {{"Built", ""}}},
        {"x.getField; getField", {}},
        {"AFSimple_Calculate('SUM', new Array('A', 'B'));", {{"Quoted", "A"}, {"Quoted", "B"}}},
        {"AFSimple_Calculate('SUM', ['A', 'B']);", {{"Quoted", "A"}, {"Quoted", "B"}}},
        {"AFSimple_Calculate('SUM', ['A', 'B',]);", {{"Quoted", "A"}, {"Quoted", "B"}}},
        {"AFSimple_Calculate('SUM', 'A, B');", {{"NameList", "A, B"}}},
        {"AFSimple_Calculate('SUM', 'A, B', 1);", {{"Built", ""}, {"NameList", "A, B"}}},
        {"AFSimple_Calculate('SUM', 'A' + b);", {{"Built", ""}}},
        {"AFSimple_Calculate('SUM', list)", {{"Built", ""}}},
        {"AFSimple_Calculate(op, 'A')", {{"Built", ""}}},
        {"AFSimple_Calculate('SUM', ['A', b]);", {{"Built", ""}, {"Quoted", "A"}}},
        {"AFSimple_Calculate('SUM', ['A' + 1]);", {{"Built", ""}}},
        {"AFSimple_Calculate('SUM', ['A'], 2);", {{"Built", ""}, {"Quoted", "A"}}},
        {"AFSimple_Calculate('SUM', ['A'", {{"Built", ""}, {"Quoted", "A"}}},
        {"/** BVCALC Qty * Price EVCALC **/ event.value = "
         "AFMakeNumber(this.getField(\"Qty\").value) * "
         "AFMakeNumber(this.getField(\"Price\").value);",
         {{"NotationName", "Qty"},
          {"NotationName", "Price"},
          {"Quoted", "Qty"},
          {"Quoted", "Price"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(sites_shown(c.script), c.sites) << c.script;
    // Ranges are those of the literals (with quotes) and of the notation names.
    const auto sites = calculation_sites("// BVCALC a\\ b EVCALC\ngetField('c')");
    ASSERT_EQ(sites.size(), 2u);
    // The range covers the name as written, backslash included: bytes 10 to 13 hold four
    // characters, while the text is the three-character "a b".
    EXPECT_EQ(sites[0].first, (Range{10, 14}));
    EXPECT_EQ(sites[0].second.text, "a b");
    // The newline is byte 21, getField starts at 22 and its parenthesis is byte 30, so the literal
    // 'c' takes bytes 31 to 33 with its quotes.
    EXPECT_EQ(sites[1].first, (Range{31, 34}));
}

TEST(AfCalculationSites, NamesReadsAndBuiltNames) {
    // Only a name list is split and trimmed. The quoted " a " below keeps its spaces, because
    // there the literal as a whole is the field name.
    EXPECT_EQ(Site({Site::Kind::NameList, " a , ,b,"}).names(),
              (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(Site({Site::Kind::Quoted, " a "}).names(), (std::vector<std::string_view>{" a "}));
    EXPECT_TRUE(Site({Site::Kind::Built, ""}).names().empty());

    EXPECT_EQ(calculation_reads("getField('A').value + getField('B').value + getField('A').value"),
              (std::vector<std::string>{"A", "B"}));
    // A built name adds nothing to the list of reads, so the list may be incomplete;
    // reads_built_names is how a caller finds that out.
    EXPECT_EQ(calculation_reads("getField('A').value + getField('x' + i).value"),
              (std::vector<std::string>{"A"}));
    EXPECT_TRUE(reads_built_names("getField('A').value + getField('x' + i).value"));
    EXPECT_FALSE(reads_built_names("getField('A').value"));

    // Whatever kind the calculation is, reads() gives each name once in first-seen order: operand
    // names, names in a notation, or names found in a script.
    EXPECT_EQ(Calculate(Calculate::Simple{CalcOp::Sum, {"a", "b", "a"}}).reads(),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Calculate(Calculate::Notation{"a + a * b"}).reads(),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Calculate(Calculate::Notation{"1 + 2 * (3)"}).reads().empty());
    EXPECT_EQ(Calculate(Calculate::Script{"getField('A').value * getField(n).value"}).reads(),
              (std::vector<std::string>{"A"}));
    EXPECT_TRUE(Calculate().reads().empty());
}

TEST(AfCalculationSites, Rename) {
    struct Case {
        std::string script, old_name, new_name;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"AFSimple_Calculate('SUM', 'A, B');", "A", "Total",
         "AFSimple_Calculate('SUM', \"Total, B\");"},
        {"this.getField('A').value", "A", "Total", "this.getField(\"Total\").value"},
        {"/** BVCALC Qty * 2 EVCALC **/ event.value = AFMakeNumber(this.getField(\"Qty\").value) * "
         "2;",
         "Qty", "Unit Qty",
         "/** BVCALC Unit\\ Qty * 2 EVCALC **/ event.value = AFMakeNumber(this.getField(\"Unit "
         "Qty\").value) * "
         "2;"},
        {"AFSimple_Calculate('SUM', 'A, B');", "A", "X,Y", std::nullopt},
        {"this.getField('A').value", "C", "D", std::nullopt},
        {"this.getField('A.x').value", "A", "B", std::nullopt},
        {"AFSimple_Calculate('SUM', ['A', 'B', 'A']);", "A", "C",
         "AFSimple_Calculate('SUM', [\"C\", 'B', \"C\"]);"},
        {"AFSimple_Calculate('SUM', ' A ,B,,');", "A", "C",
         "AFSimple_Calculate('SUM', \" C ,B,,\");"},
        {"/** BVCALC a EVCALC **/ event.value = 1;", "a", "b */ c",
         "/** BVCALC b\\ \\*\\/\\ c EVCALC **/ event.value = 1;"},
        {"AFSimple_Calculate('SUM', 'A');", "A", " ", std::nullopt},
        {"/** BVCALC a EVCALC **/ event.value = 1;", "a", "EVCALC", std::nullopt},
        {"getField('A') + getField(n)", "A", "\xC3\xA9", "getField(\"\\u00E9\") + getField(n)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rename_in_calculation(c.script, c.old_name, c.new_name), c.result) << c.script;
}

TEST(AfNotation, Tokens) {
    using N = Notation;
    struct Case {
        std::string text;
        std::vector<std::pair<Range, Notation>> tokens;
    };
    // A number is a run of digits and dots taken without judging it, so "1.2.3" and "." are single
    // Number tokens and it is left to evaluation to refuse them. A digit cannot start a name
    // unless escaped: "2x" is a number and a name, "\1st" one name. A backslash at the very end
    // has nothing to escape and stays in the name. The no-break space separates tokens and takes
    // two bytes, so "(" starts at 3.
    const Case cases[] = {
        {"Total", {{{0, 5}, N{N::Kind::Name, 0, "Total"}}}},
        {"\\1st\\ Qty", {{{0, 9}, N{N::Kind::Name, 0, "1st Qty"}}}},
        {"\\1st Qty", {{{0, 4}, N{N::Kind::Name, 0, "1st"}}, {{5, 8}, N{N::Kind::Name, 0, "Qty"}}}},
        {"a\\", {{{0, 2}, N{N::Kind::Name, 0, "a\\"}}}},
        {"2x", {{{0, 1}, N{N::Kind::Number, 0, ""}}, {{1, 2}, N{N::Kind::Name, 0, "x"}}}},
        {"1.2.3*.", {{{0, 5}, N{}}, {{5, 6}, N{N::Kind::Operator, '*', ""}}, {{6, 7}, N{}}}},
        {"Line1.Amount", {{{0, 12}, N{N::Kind::Name, 0, "Line1.Amount"}}}},
        {"a\xC2\xA0(b)",
         {{{0, 1}, N{N::Kind::Name, 0, "a"}},
          {{3, 4}, N{N::Kind::Operator, '(', ""}},
          {{4, 5}, N{N::Kind::Name, 0, "b"}},
          {{5, 6}, N{N::Kind::Operator, ')', ""}}}},
        {"a\\\\b", {{{0, 4}, N{N::Kind::Name, 0, "a\\b"}}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(notation_tokens(c.text), c.tokens) << c.text;
    // These are the written bytes, so the backslashes that the decoded name drops are still there.
    EXPECT_EQ(notation_token_texts("\\1st\\ Qty + 2"),
              (std::vector<std::string>{"\\1st\\ Qty", "+", "2"}));
    // A name written in the notation reads back unchanged.
    for (const std::string name :
         {"Sub Total", "1st", ".5", "a+b", "x\\y", "(p)", "a1.b", "\xC3\xA9 \xE3\x80\x80"}) {
        const auto tokens = notation_tokens(notation_name(name));
        // One token means that nothing in the name was taken for a space, an operator or the start
        // of a number. It also guards the index on the next line.
        ASSERT_EQ(tokens.size(), 1u) << name;
        EXPECT_EQ(tokens[0].second.name, name);
    }
    EXPECT_EQ(notation_name("1st Qty"), "\\1st\\ Qty");
}

TEST(AfNotation, JavaScriptForm) {
    struct Case {
        std::string notation, js;
    };
    // White space passes through as written. Signs that touch need care: "--" and "++" would be
    // single operators in JavaScript, so a space is put between them, while "+-" can stay
    // together. Quotes and backslashes in a name are escaped again for the string literal.
    const Case cases[] = {
        {"Price * Qty",
         "AFMakeNumber(this.getField(\"Price\").value) * "
         "AFMakeNumber(this.getField(\"Qty\").value)"},
        {"(a + b) / 2",
         "(AFMakeNumber(this.getField(\"a\").value) + AFMakeNumber(this.getField(\"b\").value)) / "
         "2"},
        {"Sub\\ Total--1", "AFMakeNumber(this.getField(\"Sub Total\").value)- -1"},
        {"1++2", "1+ +2"},
        {"1 + +2", "1 + +2"},
        {"1+-2", "1+-2"},
        {"a--b",
         "AFMakeNumber(this.getField(\"a\").value)- -AFMakeNumber(this.getField(\"b\").value)"},
        {"q\\\"\\\\", "AFMakeNumber(this.getField(\"q\\\"\\\\\").value)"},
        {" 1 ", " 1 "},
    };
    for (const auto& c : cases) EXPECT_EQ(notation_js(c.notation), c.js) << c.notation;
}

TEST(AfNotation, StoredRange) {
    const auto range_text = [](std::string_view script) -> std::optional<std::string> {
        const auto js = js_tokens(script);
        // Only comment bodies are searched, which is why the same markers inside a string literal
        // give no range.
        const auto r = notation_range(script, js.comments);
        if (!r) return std::nullopt;
        return std::string(script.substr(r->start, r->end - r->start));
    };
    EXPECT_EQ(range_text("/** BVCALC a + b EVCALC **/ x"), " a + b ");
    EXPECT_EQ(range_text("s = 'BVCALC a EVCALC'"), std::nullopt);
    EXPECT_EQ(range_text("// BVCALC a EVCALC"), " a ");
    // In the first comment EVCALC comes before BVCALC and so closes nothing; the search goes on to
    // the next comment. Markers spread over two comments, as in the case after this one, do not
    // pair up.
    EXPECT_EQ(range_text("/* EVCALC BVCALC */ /* BVCALC b EVCALC */"), " b ");
    EXPECT_EQ(range_text("/* BVCALC */ // EVCALC"), std::nullopt);
}

ValueLookup lookup_of(std::map<std::string, std::vector<std::string>> values) {
    // The returned function owns the map, so it stays usable after the helper returns. An unknown
    // name gives an empty list, the same as a field without values.
    return [values = std::move(values)](std::string_view name) {
        const auto it = values.find(std::string(name));
        return it == values.end() ? std::vector<std::string>{} : it->second;
    };
}

TEST(AfNotation, Evaluation) {
    const auto none = lookup_of({});
    struct Case {
        std::string notation;
        std::optional<std::string> result;
    };
    // Operators of equal rank group from the left: 2 - 3 - 4 is -5 and 8/2/2 is 2. Anything
    // malformed or left over, such as "1 2" or "1)", gives none, as does a division by zero, since
    // its result is not finite. "1e" fails because the e is read as a name after the number.
    // Results are written without an exponent however large or small they are, and negative zero
    // is shown as "0".
    const Case cases[] = {
        {"2*-3", "-6"},
        {"2--3", "5"},
        {"-(1+2)*2", "-6"},
        {"10/4", "2.5"},
        {"7/0", std::nullopt},
        {"0/0", std::nullopt},
        {"(1+2", std::nullopt},
        {"1 2", std::nullopt},
        {"1..2", std::nullopt},
        {"", std::nullopt},
        {"1)", std::nullopt},
        {"*2", std::nullopt},
        {"5. + .5", "5.5"},
        {".", std::nullopt},
        {"0.1+0.2", "0.30000000000000004"},
        {"1000000*1000000000", "1000000000000000"},
        {"-1/2", "-0.5"},
        {"1e", std::nullopt},
        {"-0", "0"},
        {"1/3", "0.3333333333333333"},
        {"100000000000000000000", "100000000000000000000"},
        {"0.0000001", "0.0000001"},
        {"+ + 1", "1"},
        {"1 - - 1", "2"},
        {"2 - 3 - 4", "-5"},
        {"8/2/2", "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calculate(Calculate::Notation{c.notation}, none), c.result) << c.notation;

    // Wraps 1 in n pairs of parentheses, to test both sides of kMaxNotationDepth: 64 levels
    // evaluate and 65 do not. Leading signs below use up depth in the same way.
    const auto nested = [](std::size_t n) {
        return std::string(n, '(') + "1" + std::string(n, ')');
    };
    EXPECT_EQ(calculate(Calculate::Notation{nested(64)}, none), "1");
    EXPECT_EQ(calculate(Calculate::Notation{nested(65)}, none), std::nullopt);
    EXPECT_EQ(calculate(Calculate::Notation{std::string(64, '-') + "1"}, none), "1");
    EXPECT_EQ(calculate(Calculate::Notation{std::string(65, '-') + "1"}, none), std::nullopt);
    EXPECT_EQ(calculate(Calculate::Notation{nested(100000)}, none), std::nullopt);

    const auto values =
        lookup_of({{"abc", {"abc"}}, {"two", {"3", "4"}}, {"empty", {""}}, {"big", {"1e308"}}});
    EXPECT_EQ(calculate(Calculate::Notation{"abc + 1"}, values), "1");
    // A notation takes only the first value of a name: "two" holds 3 and 4, and 3 * 2 gives 6.
    // Text that is not a number, an empty value and a missing field each count as 0.
    EXPECT_EQ(calculate(Calculate::Notation{"two * 2"}, values), "6");
    EXPECT_EQ(calculate(Calculate::Notation{"empty + missing + 1"}, values), "1");
    // 1e308 * 10 overflows to infinity, so there is no result.
    EXPECT_EQ(calculate(Calculate::Notation{"big * 10"}, values), std::nullopt);
    const auto payroll = lookup_of({{"Price", {"$1,250.50"}}, {"Qty", {"12"}}});
    // The currency sign and the thousands comma are ignored: 1250.50 * 12 = 15006.
    EXPECT_EQ(calculate(Calculate::Notation{"Price * Qty"}, payroll), "15006");
    EXPECT_EQ(eval_notation("Price * Qty", payroll), 15006.0);
}

TEST(AfNotation, SimpleOperations) {
    const auto values = lookup_of({{"one", {"1"}},
                                   {"blank", {""}},
                                   {"x", {"x"}},
                                   {"five", {"5"}},
                                   {"two", {"2"}},
                                   {"pair", {"3", "4"}},
                                   {"huge", {"1e308"}}});
    struct Case {
        CalcOp op;
        std::vector<std::string> names;
        std::optional<std::string> result;
    };
    // Unlike a notation, these operations use each value of a name, so one + pair is 1 + 3 + 4 =
    // 8. A missing field is skipped instead of counting as 0, which leaves the product of missing
    // and pair at 12. A blank or non-numeric value does count as 0: the average of 1, blank and x
    // is 1/3. With no values at all the result is "0", and a sum that overflows is also "0", where
    // a notation would give none.
    const Case cases[] = {
        {CalcOp::Sum, {}, "0"},
        {CalcOp::Sum, {"one", "pair", "missing"}, "8"},
        {CalcOp::Product, {"missing", "nothing"}, "0"},
        {CalcOp::Product, {}, "0"},
        {CalcOp::Product, {"blank"}, "0"},
        {CalcOp::Product, {"two"}, "2"},
        {CalcOp::Product, {"missing", "pair"}, "12"},
        {CalcOp::Average, {"one", "blank", "x"}, "0.3333333333333333"},
        {CalcOp::Average, {}, "0"},
        {CalcOp::Minimum, {"five", "blank"}, "0"},
        {CalcOp::Minimum, {"five", "pair"}, "3"},
        {CalcOp::Maximum, {}, "0"},
        {CalcOp::Maximum, {"five", "pair"}, "5"},
        {CalcOp::Sum, {"huge", "huge"}, "0"},
        {CalcOp::Sum, {"huge"}, "1" + std::string(308, '0')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calculate(Calculate::Simple{c.op, c.names}, values), c.result) << code(c.op);
    // An empty calculation has nothing to compute, and a script is not run here, so both give
    // none.
    EXPECT_EQ(calculate(Calculate{}, values), std::nullopt);
    EXPECT_EQ(calculate(Calculate::Script{"event.value = 1"}, values), std::nullopt);
}

TEST(AfNotation, ValueCountLimit) {
    const auto many = [](std::size_t n) {
        return [n](std::string_view) { return std::vector<std::string>(n, "1"); };
    };
    // The limit applies to the values of all names together: two names with 524,288 values each
    // reach exactly 1,048,576, which is still allowed.
    EXPECT_EQ(calculate(Calculate::Simple{CalcOp::Sum, {"a", "b"}}, many(kMaxCalcValues / 2)),
              "1048576");
    // One more value per name makes 1,048,578 in total, over the limit although each name alone is
    // well under it.
    EXPECT_EQ(calculate(Calculate::Simple{CalcOp::Sum, {"a", "b"}}, many(kMaxCalcValues / 2 + 1)),
              std::nullopt);
}

}  // namespace
}  // namespace dovel_forms::af::calc
