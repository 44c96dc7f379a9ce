// Number text, rounding, lenient number reading and the conversions of
// each kind of value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "js/formcalc/fixture_test.h"
#include "js/formcalc/value.h"

namespace {

using namespace dovel_js::formcalc;
using value::Val;

// The rows follow the decimals rule: 1234567890123.456 has 13 digits before the point, so two
// decimals remain, and 123456789012345.6 has 15, so it is rounded to a whole number. 1e-13 lies
// below the twelfth decimal, and its negative has to lose the sign as well.
TEST(FormCalcValue, NumberText) {
    const struct {
        double x;
        std::string want;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333"},
        {2.0 / 3, "0.666666666667"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {1234567890123.456, "1234567890123.46"},
        {1e15, "1000000000000000"},
        {1e-13, "0"},
        {-1e-13, "0"},
        {-0.0, "0"},
        {5e-324, "0"},
        {123456789012345.6, "123456789012346"},
        {12345678901234.56, "12345678901234.6"},
        {42, "42"},
        {-7, "-7"},
        {std::nan(""), "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(value::num_text(c.x), c.want) << c.x;
    // Large numbers are written out in full, not as a power of ten. The leading digits are those
    // of the double nearest to 1e300, which is why they are not a one followed by zeros only.
    const std::string big = value::num_text(1e300);
    EXPECT_EQ(big.size(), 301u);
    EXPECT_TRUE(big.starts_with("10000000000000000525")) << big;
}

TEST(FormCalcValue, NumberTextReadsBackWhereExact) {
    // Whole numbers below 1e15, and numbers whose 15 significant digits
    // hold them exactly, read back to the same double.
    std::mt19937_64 rng(7);
    std::size_t checked = 0;
    for (int i = 0; i < 100000; ++i) {
        double x;
        // Each case stays within 15 digits and 12 decimals. Dividing by 1024 gives at most 10
        // decimals after 3 digits, and up to nine halvings of a number below 4096 give at most 9
        // decimals after 4 digits. Widening these ranges could make the read-back inexact.
        switch (i % 4) {
            // Within this case `i & 4` flips from one turn to the next, so both signs are covered.
            case 0: x = static_cast<double>(static_cast<std::int64_t>(rng() % 999999999999999ULL)) * ((i & 4) ? -1 : 1); break;
            case 1: x = static_cast<double>(rng() % 100000000) / 100.0; break;
            case 2: x = static_cast<double>(rng() % 1000000) / 1024.0; break;
            default: x = std::ldexp(static_cast<double>(rng() % 4096), -static_cast<int>(rng() % 10)); break;
        }
        const std::string t = value::num_text(x);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), x) << t;
        ++checked;
    }
    EXPECT_EQ(checked, 100000u);
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. 1.005 is stored slightly
// below its written value, so it rounds down to 1.00.
TEST(FormCalcValue, Fixed) {
    const struct {
        double x;
        unsigned d;
        std::string want;
    } cases[] = {
        {2.5, 0, "3"}, {0.5, 0, "1"}, {1.005, 2, "1.00"}, {-0.001, 2, "0.00"}, {-2.5, 0, "-3"},
        {1.25, 1, "1.3"}, {3, 3, "3.000"}, {0.125, 2, "0.13"},
    };
    for (const auto& c : cases) EXPECT_EQ(value::fixed(c.x, c.d), c.want) << c.x << " " << c.d;
}

// Each text goes through both readers, to show where they differ: "12abc" has a number but is not
// numeric. 1e-999 shrinks to 0 and is accepted, while 1e999 becomes infinite and is refused. In
// the row with the 7 the literal is split so that the hex escape before it does not take in the
// digit.
TEST(FormCalcValue, ParseNumAndNumericText) {
    const struct {
        std::string s;
        std::optional<double> num;
        bool numeric;
    } cases[] = {
        {"12abc", 12, false},
        {" -.5 ", -0.5, true},
        {"1e5x", 100000, false},
        {"2e", 2, false},
        {"2e+", 2, false},
        {"1.2.3", 1.2, false},
        {"1e5.3", 100000, false},
        {"0x10", 0, false},
        {".e5", std::nullopt, false},
        {"-", std::nullopt, false},
        {"abc", std::nullopt, false},
        {"inf", std::nullopt, false},
        {"nan", std::nullopt, false},
        {"Infinity", std::nullopt, false},
        {"1e999", std::nullopt, false},
        {"1e-999", 0, true},
        {"", std::nullopt, false},
        {"1 2", 1, false},
        {"\xC2\xA0" "7\xE2\x80\x83", 7, true},
        {"+3.", 3, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value::parse_num(c.s), c.num) << c.s;
        EXPECT_EQ(value::is_numeric_text(c.s), c.numeric) << c.s;
    }
}

TEST(FormCalcValue, ConversionsOfEachKind) {
    auto table = formcalc_test::sample_form();
    // The same padded text goes into a text field and a numeric one, so the rows for nodes 10 and
    // 4 differ only by field type: the first keeps its spaces as text, the second reads as 7.
    table[10].value = " 7 ";  // Note, a text field
    table[4].value = " 7 ";   // Amount of row 0, numeric
    dovel_js::xfa::host::XHost host(table, "", {});
    Interp in(host, {}, std::chrono::seconds(1), 10, 10);
    // An empty text is not null, but an empty list, a node without a value and an index past the
    // table are. The list of null and "x" counts as true and not null although its number is 0 and
    // its text empty.
    const struct {
        Val v;
        double num;
        std::string str;
        bool truthy, null;
    } cases[] = {
        {Val(), 0, "", false, true},
        {Val(2.5), 2.5, "2.5", true, false},
        {Val(std::nan("")), std::nan(""), "NaN", false, false},
        {Val(std::string("abc")), 0, "abc", false, false},
        {Val(std::string("3x")), 3, "3x", true, false},
        {Val(std::string("0x1")), 0, "0x1", false, false},
        {Val(std::string("1e-400")), 0, "1e-400", false, false},
        {Val(std::string()), 0, "", false, false},
        {Val(value::Node{4}), 7, "7", true, false},
        {Val(value::Node{10}), 7, " 7 ", true, false},
        {Val(value::Node{9}), 0, "", false, true},
        {Val(value::Node{999}), 0, "", false, true},
        {Val(value::List{}), 0, "", false, true},
        {Val(value::List{Val(), Val(std::string("x"))}), 0, "", true, false},
        {Val(value::Host{}), 0, "host", true, false},
        {Val(value::Layout{}), 0, "layout", true, false},
        {Val(value::Event{}), 0, "event", true, false},
        {Val(value::Xfa{}), 0, "xfa", true, false},
        {Val(value::InstanceManager{"Row", 2}), 0, "instanceManager", true, false},
        {Val(value::Inert{}), 0, "", true, false},
    };
    for (const auto& c : cases) {
        const double n = in.to_num(c.v);
        // NaN is not equal to itself, so it needs the second test.
        EXPECT_TRUE(n == c.num || (std::isnan(n) && std::isnan(c.num))) << in.to_str(c.v);
        EXPECT_EQ(in.to_str(c.v), c.str);
        EXPECT_EQ(in.truthy(c.v), c.truthy) << c.str;
        EXPECT_EQ(in.is_null(c.v), c.null) << c.str;
    }
    EXPECT_EQ(in.node_value(4), Val(7.0));
    EXPECT_EQ(in.node_value(10), Val(std::string(" 7 ")));
    // Dereferencing keeps the list's length: the node without a value leaves a null in its place.
    EXPECT_EQ(in.deref(Val(value::List{Val(value::Node{4}), Val(value::Node{9})})),
              Val(value::List{Val(7.0), Val()}));
    // A removed node reads as empty.
    host.nodes[4].removed = true;
    // The same node gave 7 a few lines above, so this also shows that the interpreter reads the
    // host's table at each call and keeps no earlier value.
    EXPECT_EQ(in.node_value(4), Val());
}

}  // namespace
