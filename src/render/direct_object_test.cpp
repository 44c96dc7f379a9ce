/*
 * Holds `parse_direct` and `cos_entries` to what the COS lexer makes of the same bytes. Both tests
 * walk a table of short PDF texts and first check whether the direct reading answers or declines.
 * Where it answers, the text is read again by `Lexer` and the two results are compared, so a row
 * states no expected object. The first test brings the lexer's object into the reader's form with
 * `convert`; the second compares single entries in COS form.
 */
#include "render/direct_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "cos/parser.h"
#include "render/structure.h"

namespace direct_object_test {

using namespace dovel_render::structure;
namespace cos = dovel_cos::object;

// The span only borrows the text, so the string must outlive every reading made from it; the case
// tables do.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The highest number a reference of the object names, as the COS load's walk notes it.
std::uint32_t highest_named(const cos::Object& o) {
    std::uint32_t h = 0;
    if (const auto r = o.as_ref()) {
        // The largest 32-bit number counts as no reference, so `4294967295 0 R` gives 0, the same
        // answer as an object naming none.
        if (r->num < std::numeric_limits<std::uint32_t>::max()) h = r->num;
    } else if (const cos::Array* a = o.as_array()) {
        for (const cos::Object& x : *a) h = std::max(h, highest_named(x));
    } else if (const cos::Dict* d = o.as_dict()) {
        // Every value is walked, /PieceInfo too, which is why `/PieceInfo << /X 7 0 R >>` must
        // give 7.
        for (const auto& [key, value] : *d) h = std::max(h, highest_named(value));
    }
    return h;
}

// `nested(2)` is `[[]]`. The table takes both sides of the depth limit: 33 levels are read, 34
// declined.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `keys(3, false)` is `<< /K0 0 /K1 1 /K2 2 >>`; with `repeat_last` the last key becomes /K0 again
// but keeps the value 2. The repeat lies as far from its first use as it can, so comparing
// neighbouring keys would not find it.
std::string keys(int n, bool repeat_last) {
    std::string s = "<<";
    for (int i = 0; i < n; ++i) s += " /K" + std::to_string(repeat_last && i == n - 1 ? 0 : i) + " " + std::to_string(i);
    return s + " >>";
}

// Wherever the direct reading gives an object, it is the lexer's object
// converted, with the highest number it names; what is not plainly the
// common shape is declined.
TEST(DirectObject, ReadsAsTheLexerAndConversionOrDeclines) {
    struct Case {
        std::string text;
        std::size_t offset;
        bool direct;
        // Compared only where `direct` is true; declined rows carry 0 as filler.
        std::uint32_t highest;
    };
    const Case cases[] = {
        {"<< /Type /Annot /Subtype /Link /Rect [0 0 612.5 -7.25] /Border [0 0 0] "
         "/A << /S /URI /URI (http://a.b/c) >> /P 12 0 R >>", 0, true, 12},
        {"[1 2 0 R 3 -4 .5 -.5 true false null /N#20a (s(n)t) <41 42 4> <<>> [] 9 1 R]", 0, true, 9},
        {"%comment\n  5 0 R", 0, true, 5},
        {"<</A 1>> 7 0 R", 9, true, 7},
        // Escapes and line ends are the lexer's own reading.
        {"(a\\)b\\n\\101\\\n c)", 0, true, 0},
        {"(line\r\nend\rnext)", 0, true, 0},
        {"/A#2 ", 0, true, 0},
        {"/A#41#4", 0, true, 0},
        {"<< /K#20ey 1 >>", 0, true, 0},
        // Numbers: integers of up to 18 digits, reals narrowed from the lexer's double.
        {"123456789012345678", 0, true, 0},
        {"-0.1", 0, true, 0},
        {"3.14159265358979323846264338", 0, true, 0},
        {"1.00000000000000000000000001", 0, true, 0},
        {"4294967295 0 R", 0, true, 0},
        {"4294967296 0 R", 0, true, 0},
        {"12 65536 R", 0, true, 12},
        {"<< /PieceInfo << /X 7 0 R >> /B 1 >>", 0, true, 7},
        {"<< /A >>", 0, true, 0},
        {"<< /A /B >>", 0, true, 0},
        {"true", 0, true, 0},
        {keys(20, false), 0, true, 0},
        {nested(33), 0, true, 0},
        // Declined: the lexer's repairs, refusals, repeated keys, deep nesting.
        {"1234567890123456789", 0, false, 0},
        {"+5", 0, false, 0},
        {"1e5", 0, false, 0},
        {"--5", 0, false, 0},
        {"1.5.2", 0, false, 0},
        {"[1 } 2]", 0, false, 0},
        {"[1 2", 0, false, 0},
        {"<< /A 1 junk >>", 0, false, 0},
        {"<< /A 1 /A 2 >>", 0, false, 0},
        {"<< /PieceInfo 1 /PieceInfo 2 /B 3 >>", 0, false, 0},
        {keys(20, true), 0, false, 0},
        {"<4G>", 0, false, 0},
        {"(unterminated", 0, false, 0},
        {"truex", 0, false, 0},
        {"", 0, false, 0},
        {"5", 9, false, 0},
        {nested(34), 0, false, 0},
        {nested(200), 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto data = bytes_of(c.text);
        auto direct = parse_direct(data, c.offset);
        ASSERT_EQ(direct.has_value(), c.direct);
        // A declined text has nothing to compare: the lexer may repair it or refuse it.
        if (!direct) continue;
        // Starts at the same offset as the direct reading, so in `<</A 1>> 7 0 R` at 9 both see
        // just the reference.
        dovel_cos::parser::Lexer lx(data, c.offset);
        auto parsed = lx.object();
        ASSERT_TRUE(parsed.has_value());
        auto converted = convert(*parsed, 0);
        ASSERT_TRUE(converted.has_value());
        EXPECT_TRUE(*converted == direct->object);
        EXPECT_EQ(direct->highest, c.highest);
        // The line before pins the number written by hand; this one ties it to the lexer's own
        // object.
        EXPECT_EQ(direct->highest, highest_named(*parsed));
    }
}

// The entries a handoff chooses by are the COS parse's own, or none where a
// value lost something in the reading (a real narrowed, a dictionary's
// /PieceInfo).
TEST(DirectObject, TellsTheEntriesAsTheParseGivesThem) {
    constexpr std::array<std::string_view, 3> kKeys = {"Type", "Kids", "T"};
    struct Case {
        std::string_view text;
        bool told;
    };
    // In the first row /Rect holds a real, yet the entries are told, since only values under the
    // asked keys matter; a real inside /Kids makes the answer none.
    const Case cases[] = {
        {"<< /Type /Page /Kids [1 0 R 2 0 R] /T <4142> /Rect [0.5 1] >>", true},
        {"<< /Subtype /Link >>", true},
        {"[/Type /Page]", true},
        {"<< /Kids [0.5] >>", false},
        {"<< /T << /A 1 >> >>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto direct = parse_direct(bytes_of(c.text), 0);
        // Even the rows with `told` false must be read directly; it is `cos_entries` that refuses
        // them.
        ASSERT_TRUE(direct.has_value());
        auto entries = cos_entries(direct->object, kKeys);
        ASSERT_EQ(entries.has_value(), c.told);
        if (!entries) continue;
        dovel_cos::parser::Lexer lx(bytes_of(c.text), 0);
        auto parsed = lx.object();
        ASSERT_TRUE(parsed.has_value());
        const cos::Dict* d = parsed->as_dict();
        std::size_t found = 0;
        for (std::string_view key : kKeys) {
            // For the array row `d` is null, so no key may be found in `entries` either.
            const cos::Object* theirs = d ? d->get(key) : nullptr;
            const cos::Object* mine = entries->get(key);
            // Must stop the test on a mismatch, as both pointers are dereferenced below once
            // `mine` is set.
            ASSERT_EQ(mine != nullptr, theirs != nullptr) << key;
            if (mine) {
                EXPECT_TRUE(*mine == *theirs) << key;
                ++found;
            }
        }
        // Rules out entries nobody asked for: the first row must give exactly 3, without /Rect,
        // and the /Subtype row 0.
        EXPECT_EQ(entries->size(), found);
    }
}

}  // namespace direct_object_test
