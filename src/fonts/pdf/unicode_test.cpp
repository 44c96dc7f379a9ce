#include "fonts/pdf/unicode.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace dovel_fonts::pdf {
namespace unicode_test {
namespace {

ByteView V(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

Unicode read(std::string_view program) {
    Unicode u;
    parse_to_unicode(V(program), u);
    return u;
}

std::string T(const Unicode& u, std::uint32_t code) { return u.text(code).value_or("<none>"); }

TEST(ToUnicodeLexer, Tokens) {
    Lexer lx(V("%c\n /A/B (a(b)c\\)) << >> > } { ) [ ] <00 41> <4> <zz> <41 word"));
    std::vector<std::string> got;
    while (auto t = lx.next()) {
        switch (t->kind) {
            case Tok::Hex: got.push_back("H:" + t->hex); break;
            case Tok::Word: got.emplace_back(reinterpret_cast<const char*>(t->word.data()), t->word.size()); break;
            case Tok::ArrayOpen: got.push_back("["); break;
            case Tok::ArrayClose: got.push_back("]"); break;
            case Tok::Bad: got.push_back("BAD"); break;
        }
    }
    std::vector<std::string> want = {"/A", "/B", "(a(b)c\\))", "<<", ">>", ">", "}", "{", ")", "[", "]",
                                     std::string("H:\0A", 4), "BAD", "BAD", "BAD"};
    EXPECT_EQ(got, want);
    Lexer end(V("<"));
    EXPECT_EQ(end.next()->kind, Tok::Bad);
    Lexer ws(V("  % only a comment"));
    EXPECT_FALSE(ws.next());
}

TEST(ToUnicode, BfcharAndCodes) {
    auto u = read("1 beginbfchar <0041> <0061> <01> <0062> <0102030405> <0063> endbfchar");
    EXPECT_EQ(T(u, 0x41), "a");
    EXPECT_EQ(T(u, 1), "b");
    EXPECT_EQ(T(u, 0x02030405), "c");
    auto v = read("beginbfchar <0001> <0062> <0002> <004> <0003> /x endbfchar");
    EXPECT_EQ(T(v, 1), "b");
    EXPECT_EQ(T(v, 2), "<none>");
    EXPECT_EQ(T(v, 3), "<none>");
    EXPECT_EQ(T(read("beginbfchar <00 41> <00 42> endbfchar"), 0x41), "B");
}

TEST(ToUnicode, Bfranges) {
    auto u = read("beginbfrange <0020> <0022> <0041> <00FF> <0101> <00FF> <0001> <0001> <0041> endbfrange");
    EXPECT_EQ(T(u, 0x20), "A");
    EXPECT_EQ(T(u, 0x22), "C");
    EXPECT_EQ(T(u, 0x23), "<none>");
    EXPECT_EQ(T(u, 0x100), "\u0100");
    EXPECT_EQ(T(u, 0x101), "\u0101");
    EXPECT_EQ(u.ranges.size(), 2u);  // <0001> <0001> is a single entry
    EXPECT_TRUE(u.explicit_.contains(1));
    // A span of 65,536 codes or more apart is ignored (last − first ≥ 65,536).
    auto span = read("beginbfrange <000000> <010000> <0041> endbfrange");
    EXPECT_EQ(T(span, 5), "<none>");
    auto whole = read("beginbfrange <0000> <FFFF> <0041> endbfrange");
    EXPECT_EQ(T(whole, 5), "F");
    auto ok = read("beginbfrange <0000> <FFFE> <0041> endbfrange");
    EXPECT_EQ(T(ok, 1), "B");
}

TEST(ToUnicode, LaterDefinitionsWin) {
    auto u = read("beginbfrange <0000> <0010> <0041> <0005> <0008> <0061> endbfrange");
    EXPECT_EQ(T(u, 4), "E");
    EXPECT_EQ(T(u, 5), "a");
    EXPECT_EQ(T(u, 9), "J");
    auto w = read("beginbfrange <0000> <0010> <0041> endbfrange beginbfchar <0003> <007A> endbfchar "
                  "beginbfrange <0002> <0004> <0030> endbfrange");
    EXPECT_EQ(T(w, 3), "1");
    auto x = read("beginbfrange <0000> <0010> <0041> endbfrange beginbfchar <0003> <007A> endbfchar");
    EXPECT_EQ(T(x, 3), "z");
    u.encoding_texts[3] = "q";
    u.encoding_texts[0x20] = "q";
    EXPECT_EQ(T(u, 3), "D");
    EXPECT_EQ(T(u, 0x20), "q");
}

TEST(ToUnicode, Arrays) {
    auto u = read("beginbfrange <0000> <0002> [<0041> /x <0043> <0044>] endbfrange");
    EXPECT_EQ(T(u, 0), "A");
    EXPECT_EQ(T(u, 1), "<none>");
    EXPECT_EQ(T(u, 2), "C");
    EXPECT_EQ(T(u, 3), "<none>");
    auto skip = read("beginbfrange <0005> <0002> [<0041>] <0010> <0010> <0042> endbfrange");
    EXPECT_EQ(T(skip, 5), "<none>");
    EXPECT_EQ(T(skip, 0x10), "B");
    // Without "]" the array takes the section's end keyword and what follows.
    auto open = read("beginbfrange <0000> <0001> [<0041> endbfrange <0042> ] <0010> <0010> <0043> "
                     "endbfrange");
    EXPECT_EQ(T(open, 0), "A");
    EXPECT_EQ(T(open, 0x10), "C");
}

TEST(ToUnicode, BadRangeAbandonsOnlyItsSection) {
    auto u = read("beginbfrange <0001> /x <0041> <0002> <0002> <0042> endbfrange "
                  "beginbfchar <0003> <0043> endbfchar");
    EXPECT_EQ(T(u, 2), "<none>");
    EXPECT_EQ(T(u, 3), "C");
}

TEST(ToUnicode, Destinations) {
    auto u = read("beginbfchar <01> <D83DDE00> <02> <D83D> <03> <D83D0041> endbfchar");
    EXPECT_EQ(T(u, 1), "\U0001F600");
    EXPECT_EQ(T(u, 2), "\uFFFD");
    EXPECT_EQ(T(u, 3), "\uFFFDA");
    std::string longdst(600 * 2, '0');
    for (std::size_t i = 3; i < longdst.size(); i += 4) longdst[i] = '1';
    auto l = read("beginbfchar <05> <" + longdst + "> endbfchar");
    EXPECT_EQ(T(l, 5), std::string(256, '\x01'));
    EXPECT_EQ(code_units(V("\x01\x02\x03")), (std::vector<std::uint16_t>{0x0102, 0x0300}));
    // A surrogate range whose low half moves out of the low-surrogate block.
    BfRange r{{0xD83D, 0xDFFF}, 0, 1, 1};
    EXPECT_EQ(r.text_at(0), "\U0001F7FF");
    EXPECT_EQ(r.text_at(1), "\uFFFD\uE000");
    EXPECT_EQ(BfRange{}.text_at(3), "");
}

TEST(ToUnicode, HighCodes) {
    auto u = read("beginbfrange <00010000> <00010005> <0061> endbfrange beginbfchar <00020000> <0062> endbfchar");
    EXPECT_EQ(T(u, 0x10002), "c");
    EXPECT_EQ(T(u, 0x20000), "b");
    EXPECT_EQ(T(u, 0x10006), "<none>");
    EXPECT_TRUE(u.direct.empty());
}

TEST(ToUnicode, BudgetKeepsTheFirstMillionSingles) {
    std::string p = "beginbfchar\n";
    p.reserve(20 * 1048600);
    for (std::uint32_t i = 0; i <= kToUnicodeBudget; ++i) p += fmt::format("<{:06X}> <0041>\n", i);
    p += "endbfchar";
    auto u = read(p);
    EXPECT_EQ(u.explicit_.size(), kToUnicodeBudget);
    EXPECT_EQ(T(u, kToUnicodeBudget - 1), "A");
    EXPECT_EQ(T(u, kToUnicodeBudget), "<none>");
    // Ranges cost two units: 524,288 of them fit.
    std::string q = "beginbfrange\n";
    for (std::uint32_t i = 0; i <= kToUnicodeBudget / 2; ++i)
        q += fmt::format("<{:08X}> <{:08X}> <0041>\n", 2 * i, 2 * i + 1);
    q += "endbfrange";
    auto r = read(q);
    EXPECT_EQ(r.ranges.size(), kToUnicodeBudget / 2);
}

TEST(ToUnicode, IdentityProgram) {
    auto u = read(identity_to_unicode());
    EXPECT_EQ(T(u, 0x41), "A");
    EXPECT_EQ(T(u, 0x4E00), "\u4E00");
    EXPECT_EQ(T(u, 0xFFFD), "\uFFFD");
    EXPECT_EQ(T(u, 0x10), "<none>");
    EXPECT_EQ(T(u, 0xD800), "<none>");
    EXPECT_EQ(T(u, 0x7F), "<none>");
    EXPECT_EQ(u.ranges.size(), 249u);
}

TEST(ToUnicode, EmptyAndDamaged) {
    Unicode u = read("");
    EXPECT_FALSE(u.text(0));
    u.encoding_texts[7] = "x";
    EXPECT_EQ(T(u, 7), "x");
    // No end keywords, bad hex, garbage: no crash, what was read stays.
    auto d = read("beginbfchar <0041> <0061> <zz> <0062> <0043> <0063");
    EXPECT_EQ(T(d, 0x41), "a");
    EXPECT_EQ(T(d, 0x43), "<none>");
}

TEST(Stretches, Resolution) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> iv = {{0, 10}, {5, 20}, {30, 0xFFFFFFFF}};
    auto late = stretches(iv, true);
    std::vector<Stretch> want = {{0, true, 0}, {5, true, 1}, {21, false, 0}, {30, true, 2},
                                 {0x100000000ull, false, 0}};
    EXPECT_EQ(late, want);
    auto early = stretches(iv, false);
    std::vector<Stretch> want2 = {{0, true, 0}, {11, true, 1}, {21, false, 0}, {30, true, 2},
                                  {0x100000000ull, false, 0}};
    EXPECT_EQ(early, want2);
    EXPECT_TRUE(stretches({}, true).empty());
}

TEST(Keep, LowestCodeWins) {
    std::unordered_map<char32_t, std::uint32_t> m;
    keep(m, U'x', 9);
    keep(m, U'x', 5);
    keep(m, U'x', 7);
    EXPECT_EQ(m[U'x'], 5u);
}

}  // namespace
}  // namespace unicode_test
}  // namespace dovel_fonts::pdf
