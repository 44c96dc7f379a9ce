#include "lurra/syntax/content.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lurra_syntax::content {
namespace {

// The text must outlive the bytes: literals and named strings only.
Bytes bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text(Bytes b) { return std::string(b.begin(), b.end()); }

// Each instruction as "op:operand-count".
std::vector<std::string> untyped(const std::string& content) {
    std::vector<std::string> out;
    UntypedIter it(bytes(content));
    while (auto ins = it.next()) out.push_back(text(ins->op->bytes()) + ":" + std::to_string(ins->operands.size()));
    return out;
}

using V = std::vector<std::string>;

TEST(UntypedIter, TokenizerRules) {
    struct Case {
        std::string content;
        V expected;
    } cases[] = {
        {"1 0 0 1 5 5 cm", {"cm:6"}},
        {"1 2 3", {}},
        {") 3 w", {"w:1"}},
        {"1 2 ] 3 4 m", {"m:2"}},
        {"{ q }", {"q:0"}},
        {"1 (abc Tj", {}},
        {"1 <4G> Tj", {}},
        {"%comment\nq", {"q:0"}},
        {"q %tail", {"q:0"}},
        {"true null xyz", {"true:0", "null:0", "xyz:0"}},
        {"12a 5 w", {"w:1"}},
        {"/A#zz 5 w", {"w:2"}},  // the name read as its bytes
        {"", {}},
        {"[1 [2] (x)] TJ", {"TJ:1"}},
        {"/P <</MCID 0>> BDC EMC", {"BDC:2", "EMC:0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(untyped(c.content), c.expected) << c.content;
}

TEST(UntypedIter, KeepsTheLast256OperandsInOrder) {
    std::string content;
    for (int k = 0; k < 300; ++k) content += std::to_string(k) + " ";
    content += "sc";
    UntypedIter it(bytes(content));
    auto ins = it.next();
    ASSERT_TRUE(ins);
    ASSERT_EQ(ins->operands.size(), 256u);
    EXPECT_EQ(ins->operands.front().as<object::Number>()->integer, 44);
    EXPECT_EQ(ins->operands.back().as<object::Number>()->integer, 299);
}

// Operands that are numbers read as the number grammar reads the same
// token, whichever way the tokenizer takes to read them (near the end of
// the data or far from it).
void expect_number_as_grammar(const std::string& token, const std::string& after) {
    const std::string alone = token + after;
    object::Reader r(bytes(alone));
    const auto expected = object::Number::read(r);
    // Tokens the grammar reads in part make further operands.
    if (expected && r.pos != token.size()) return;
    for (const std::string tail : {" q", " q                                "}) {
        const std::string content = token + after + tail;
        UntypedIter it(bytes(content));
        auto ins = it.next();
        ASSERT_TRUE(ins) << token;
        if (!expected) {
            EXPECT_TRUE(ins->operands.empty() || !ins->operands.back().is<object::Number>()) << token;
            continue;
        }
        ASSERT_EQ(ins->operands.size(), 1u) << token;
        const auto* n = ins->operands[0].as<object::Number>();
        ASSERT_TRUE(n) << token;
        EXPECT_EQ(n->is_integer, expected->is_integer) << token;
        EXPECT_TRUE(*n == *expected) << token << ": " << n->as_f64() << " vs " << expected->as_f64();
    }
}

TEST(UntypedIter, NumbersReadAsTheNumberGrammar) {
    const char* tokens[] = {
        "0", "5", "-5", "+5", "-0", "0.5", "-.5", ".5", "+.25", "5.", "-5.", "007", "3.14159",
        "1234567", "12345678", "123456789", "0.1234567", "0.12345678", "1234567.1234567", "-1234567.7654321",
        "12345678.1234567", "1234567.12345678", "123456789012345678", "-123456789012345678",
        "1234567890123456789", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
        "99999999999999999999", "0.000000000000000001", "0.0000000000000000001", "12345678.123456789",
        "00000000000000000001.5", "--5", "-+5", "+-.5", ".", "-", "-.", "1-2", "1--2", "0.1234567890123456789",
    };
    for (const char* t : tokens)
        for (const char* after : {" ", "\n", "\r", "\t", "%c\n"}) expect_number_as_grammar(t, after);
}

// The same over generated tokens of digits, points and signs.
TEST(UntypedIter, GeneratedNumbersReadAsTheNumberGrammar) {
    const char alphabet[] = "0123456789000111999..-+";
    std::uint32_t x = 7;
    for (int k = 0; k < 20000; ++k) {
        x = x * 1103515245u + 12345u;
        const std::size_t length = 1 + (x >> 16) % 21;
        std::string token;
        for (std::size_t i = 0; i < length; ++i) {
            x = x * 1103515245u + 12345u;
            // Signs mostly first, points at most a few.
            token += alphabet[(x >> 16) % (i == 0 ? sizeof alphabet - 1 : sizeof alphabet - 3)];
        }
        if (token.find_first_of("0123456789") == std::string::npos) continue;
        expect_number_as_grammar(token, " ");
    }
}

// Numbers are kept plain until another operand comes; the order and the
// 256-operand cap hold across that change.
TEST(UntypedIter, MixedOperandsKeepTheirOrder) {
    std::string content;
    for (int k = 0; k < 255; ++k) content += std::to_string(k) + " ";
    content += "/N ";
    for (int k = 255; k < 300; ++k) content += std::to_string(k) + " ";
    content += "scn 1 2 /M 3 m 4 5 l";
    TypedIter it(bytes(content));
    auto ins = it.next();
    ASSERT_TRUE(ins);
    EXPECT_EQ(ins->kind, Kind::SetFillColorWithName);
    ASSERT_TRUE(ins->name);
    EXPECT_EQ(text(ins->name->bytes()), "N");
    ASSERT_EQ(ins->components.size(), 255u);
    EXPECT_EQ(ins->components.front().integer, 45);
    EXPECT_EQ(ins->components.back().integer, 299);
    const auto all = ins->instruction().operands;
    ASSERT_EQ(all.size(), 256u);
    EXPECT_EQ(all[0].as<object::Number>()->integer, 45);
    EXPECT_EQ(all[1].as<object::Number>()->integer, 46);
    EXPECT_TRUE(all[210].is<object::Name>());
    EXPECT_EQ(all[255].as<object::Number>()->integer, 299);
    ins = it.next();
    ASSERT_TRUE(ins);
    EXPECT_EQ(ins->kind, Kind::Untyped);
    EXPECT_EQ(ins->instruction().operands.size(), 4u);
    ins = it.next();
    ASSERT_TRUE(ins);
    EXPECT_EQ(ins->kind, Kind::AppendLine);
    EXPECT_EQ(ins->number(0), 4);
    EXPECT_EQ(ins->number(1), 5);
    const auto plain = ins->instruction().operands;
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].as<object::Number>()->integer, 5);
}

TEST(UntypedIter, EscapedOperatorStartsAnInlineImage) {
    UntypedIter it(bytes("B#49 /W 1 /H 1 /CS /G /BPC 8 ID x EI Q"));
    auto ins = it.next();
    ASSERT_TRUE(ins);
    EXPECT_TRUE(ins->op->is("BI"));
    ASSERT_EQ(ins->operands.size(), 1u);
    EXPECT_EQ(text(ins->operands[0].as<object::Stream>()->data), "x");
}

TEST(TypedIter, ChecksOperandsFromTheTopOfTheStack) {
    struct Case {
        std::string content;
        Kind kind;
    } cases[] = {
        {"1 2 3 4 rg", Kind::SetFillRgb},  {"1 2 3 cm", Kind::Untyped},
        {"sc", Kind::SetFillColor},        {"/N sc", Kind::Untyped},
        {"/P1 scn", Kind::SetFillColorWithName}, {"/T <<>> BDC", Kind::BeginMarkedContentWithProperties},
        {"/T /P BDC", Kind::BeginMarkedContentWithProperties}, {"(s) /N BDC", Kind::Untyped},
        {"[1] 0 d", Kind::SetDashPattern}, {"[1] d", Kind::Untyped},
        {"xyz", Kind::Untyped},            {"EI", Kind::Untyped},
        {"/F 12 Tf", Kind::SetTextFont},   {"1 2 12 Tf", Kind::Untyped},
    };
    for (const auto& c : cases) {
        TypedIter it(bytes(c.content));
        auto ins = it.next();
        ASSERT_TRUE(ins) << c.content;
        EXPECT_EQ(ins->kind, c.kind) << c.content;
    }
}

TEST(TypedIter, CheckingModeEndsAtBadPathOperands) {
    TypedIter bad(bytes("1 m q"), true);
    EXPECT_FALSE(bad.next());
    TypedIter font(bytes("1 Tf q"), true);
    auto ins = font.next();
    ASSERT_TRUE(ins);
    EXPECT_EQ(ins->kind, Kind::Untyped);
}

// The image data and the next operator after an inline image.
struct Read {
    bool has_image = false;
    std::string data;
    std::string next;
};

Read read_image(const std::string& content) {
    UntypedIter it(bytes(content));
    Read r;
    auto ins = it.next();
    if (!ins) return r;
    if (!ins->operands.empty())
        if (const auto* s = ins->operands.back().as<object::Stream>()) {
            r.has_image = true;
            r.data = text(s->data);
        }
    if (auto n = it.next()) r.next = text(n->op->bytes());
    return r;
}

TEST(InlineImage, ComputedSizeIgnoresEiInsideTheData) {
    auto r = read_image("BI /W 2 /H 2 /CS /G /BPC 8 ID EIEI\nEI Q");
    EXPECT_TRUE(r.has_image);
    EXPECT_EQ(r.data, "EIEI");
    EXPECT_EQ(r.next, "Q");
    auto mask = read_image("BI /IM true /W 9 /H 2 ID abcd EI Q");
    EXPECT_EQ(mask.data, "abcd");
    auto indexed = read_image("BI /CS [/I /DeviceRGB 1 <000000FFFFFF>] /BPC 1 /W 8 /H 1 ID z EI Q");
    EXPECT_EQ(indexed.data, "z");
}

TEST(InlineImage, SearchTakesOverWhenTheSizeIsUncertain) {
    // A real width, or two disagreeing widths: the search ends at the first EI.
    EXPECT_EQ(read_image("BI /W 2.0 /H 2 /CS /G /BPC 8 ID abcd\nEI Q").data, "abcd\n");
    EXPECT_EQ(read_image("BI /W 2 /Width 3 /H 2 /CS /G /BPC 8 ID abcd\nEI Q").data, "abcd\n");
    // A resource colour space, a filter, too short an Indexed array.
    EXPECT_EQ(read_image("BI /W 1 /H 1 /CS /CS0 /BPC 8 ID a EI Q").data, "a ");
    EXPECT_EQ(read_image("BI /W 1 /H 1 /CS /G /BPC 8 /F /AHx ID 61> EI Q").data, "61> ");
    // No white space between the computed end and EI.
    EXPECT_EQ(read_image("BI /W 1 /H 1 /CS /G /BPC 8 ID aEI Q").data, "a");
}

TEST(InlineImage, DamagedImages) {
    // No white space after ID: the stream ends.
    EXPECT_EQ(untyped("BI /W 1 ID/x EI Q"), V{});
    // A dictionary that begins with a number: the stream ends.
    EXPECT_EQ(untyped("BI 1 /W 1 ID x EI Q"), V{});
    // No EI: BI without an image, and the data is read as content.
    EXPECT_EQ(untyped("BI /F /DCT ID q"), (V{"BI:0", "q:0"}));
    // An EI followed by a letter is no candidate.
    EXPECT_EQ(read_image("BI /F /DCT ID aEIx b EI Q").data, "aEIx b ");
}

TEST(InlineImage, CandidateIsCheckedByWhatFollows) {
    // The first EI is followed by content that shows text before a later EI.
    auto text_after = read_image("BI /F /DCT ID ab EI Q q BT /F1 1 Tf (x) Tj ET EI");
    EXPECT_EQ(text_after.data, "ab ");
    EXPECT_EQ(text_after.next, "Q");
    // Three instructions, then another EI and the end: the check fails and the
    // later EI ends the data.
    auto fails = read_image("BI /F /DCT ID ab EI q Q q EI");
    EXPECT_EQ(fails.data, "ab EI q Q q ");
    // Without a later EI or BI the candidate is accepted unparsed.
    EXPECT_EQ(read_image("BI /F /DCT ID ab EI ) ] garbage").data, "ab ");
}

TEST(InlineImage, EveryImageGetsItsOwnChecks) {
    // Each image's first EI is followed by a stray ")", so its check fails and
    // the second EI ends the data. The checks of earlier images in the stream
    // must not use up the allowance of later ones.
    std::string content;
    const std::size_t images = EI_CHECK_LIMIT + 10;
    for (std::size_t k = 0; k < images; ++k) content += "BI /W 1 /H 1 /F /AHx ID aa EI ) EI\n";
    UntypedIter it(bytes(content));
    std::size_t seen = 0;
    while (auto ins = it.next()) {
        ASSERT_TRUE(ins->op->is("BI")) << "instruction " << seen;
        ASSERT_EQ(ins->operands.size(), 1u) << "image " << seen;
        EXPECT_EQ(text(ins->operands[0].as<object::Stream>()->data), "aa EI ) ")
            << "image " << seen;
        ++seen;
    }
    EXPECT_EQ(seen, images);
}

TEST(InlineImage, ChecksReadWithinTheirAllowance) {
    // Each image's first EI is a false candidate; after it stands a "BI"
    // whose dictionary holds an unclosed string, so each check, unbounded,
    // reads to the end of the content: quadratic in the content length.
    const std::string unit = "BI /F /AHx ID x EI BI /K ( yy EI\n";
    std::string content;
    while (content.size() < 200'000) content += unit;
    UntypedIter it(bytes(content));
    std::size_t images = 0, full = 0;
    while (auto ins = it.next()) {
        ASSERT_TRUE(ins->op->is("BI"));
        ASSERT_EQ(ins->operands.size(), 1u);
        const std::string data = text(ins->operands[0].as<object::Stream>()->data);
        if (data == "x EI BI /K ( yy ") ++full;
        ++images;
    }
    const std::uint64_t allowance =
        EI_CHECK_ALLOWANCE_FACTOR * content.size() + EI_CHECK_ALLOWANCE_EXTRA;
    EXPECT_LE(it.check_bytes(), allowance);
    // The checks delimit the first images correctly...
    EXPECT_GE(full, 3u);
    // ...until the allowance is spent: the next candidate is accepted
    // unchecked, and the "BI" after it, unreadable, ends the content.
    EXPECT_LT(images, content.size() / unit.size());
    EXPECT_EQ(images, full + 1);
}

TEST(InlineImage, ChecksSeeBeyondTheirFirstWindow) {
    // The candidate's check has to read past the first window: a long
    // dictionary of the next image, then text after a second false "EI".
    std::string padding(3 * EI_CHECK_FIRST_WINDOW, ' ');
    const std::string content = "BI /F /AHx ID ab EI BI /Long [" + padding +
                                "] ID cd EI q BT /F1 1 Tf (x) Tj ET Q";
    auto r = read_image(content);
    EXPECT_EQ(r.data, "ab ");
    UntypedIter it(bytes(content));
    ASSERT_TRUE(it.next());
    EXPECT_GE(it.check_bytes(), padding.size());
    EXPECT_LT(it.check_bytes(), 16 * content.size());
}

TEST(UnfilteredImageEnd, NeedsTheWholeSizeAndAClosingEi) {
    auto dict_of = [](const std::string& s) {
        object::Reader r(bytes(s));
        return *object::Dict::read_inner(r, object::ReaderContext::detached(true), false, "ID");
    };
    std::string d1 = "/W 2 /H 1 /CS /RGB /BPC 8 ID";
    auto d = dict_of(d1);
    auto found = unfiltered_image_end(bytes("abcdef \n EI"), d);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->length, 6u);
    EXPECT_EQ(found->consumed, 11u);
    EXPECT_FALSE(unfiltered_image_end(bytes("abcdef EIx"), d));
    EXPECT_FALSE(unfiltered_image_end(bytes("abcdef"), d));
    std::string d2 = "/W 2 /H 1 /CS /RGB /BPC 3 ID";
    EXPECT_FALSE(unfiltered_image_end(bytes("abcdef EI"), dict_of(d2)));
    std::string d3 = "/W 2 /H 1 /CS /RGB /BPC 8 /Filter [] /F null ID";
    EXPECT_TRUE(unfiltered_image_end(bytes("abcdef EI"), dict_of(d3)));
}

}  // namespace
}  // namespace lurra_syntax::content
