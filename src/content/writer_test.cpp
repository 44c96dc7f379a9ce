/*
 * Checks operations written back as content stream text: their exact layout, the rounding of
 * numbers, and that parsing the written bytes gives the operations that went in. The two helpers
 * turn one operation or one number into a string, so the tests compare plain text.
 */
#include "content/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "content/test_util.h"
#include "cos/writer.h"

namespace dovel_content {
namespace {

using testing::text;
using testing::view;

std::string written(const Op& op) {
    std::vector<std::uint8_t> out;
    write_op(op, out);
    return text(out);
}

std::string num_text(double x) {
    std::vector<std::uint8_t> out;
    dovel_cos::writer::serialize(num(x), out);
    return text(out);
}

// Operands come before the operator and a newline ends the operation. An inline image writes its
// dictionary entries without the enclosing brackets, then its raw data between ID and EI.
TEST(WriteOp, Layout) {
    EXPECT_EQ(written(Op("q", {})), "q\n");
    EXPECT_EQ(written(Op("cm", {1, 0, 0, 1, 5, 5})), "1 0 0 1 5 5 cm\n");
    Op image("BI", {});
    image.image = InlineImage{};
    image.image->dict.set("W", 2);
    image.image->dict.set("H", 1);
    image.image->data = {'a', 'b'};
    EXPECT_EQ(written(image), "BI /W 2 /H 1 ID ab\nEI\n");
    EXPECT_TRUE(serialize_ops({}).empty());
}

// The kind follows the value before rounding: 12.00004 is written as 12 but stays Real. Being
// whole isn't enough for Integer either, as 1e15 shows.
TEST(Num, FormAndValue) {
    struct Case {
        double x;
        Object::Kind kind;
        std::string text;
    } cases[] = {
        {2.0, Object::Kind::Integer, "2"},
        {0.5, Object::Kind::Real, "0.5"},
        {1.23456, Object::Kind::Real, "1.2346"},
        {12.00004, Object::Kind::Real, "12"},
        {-0.00001, Object::Kind::Real, "0"},
        {1e15, Object::Kind::Real, "1000000000000000."},
        {3000000000.5, Object::Kind::Real, "3000000000.5"},
        {-2.5, Object::Kind::Real, "-2.5"},
        {0.00005, Object::Kind::Real, "0.0001"},  // halves away from zero
        {std::numeric_limits<double>::quiet_NaN(), Object::Kind::Real, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(num(c.x).kind(), c.kind) << c.x;
        EXPECT_EQ(num_text(c.x), c.text) << c.x;
    }
    // Rounding to four decimals changes the value itself, not just its text.
    EXPECT_EQ(*num(1.23456).as_f64(), 1.2346);
    // A huge finite value stays finite instead of overflowing while rounding.
    EXPECT_EQ(*num(1e305).as_f64(), 1e305);
    EXPECT_EQ(matrix_operands({1, 0, 0, 1, 0.5, 2}).size(), 6u);
}

TEST(WriteOp, ParsedOperationsWriteBackToTheSameOperations) {
    std::string content =
        "q 1 0 0 1 72 720 cm BT /F1 12 Tf [(a) -120 (b)] TJ ET /P <</MCID 3>> BDC EMC "
        "BI /W 2 /H 1 /CS /G /BPC 8 ID xy EI Q";
    Parsed first = parse(view(content));
    std::vector<std::uint8_t> out = serialize_ops(first.ops);
    Parsed second = parse(out);
    // The lengths must match first, since the loop indexes both lists with one counter.
    ASSERT_EQ(first.ops.size(), second.ops.size());
    for (std::size_t k = 0; k < first.ops.size(); ++k) {
        EXPECT_EQ(first.ops[k].operator_, second.ops[k].operator_);
        EXPECT_EQ(first.ops[k].operands, second.ops[k].operands);
        EXPECT_EQ(first.ops[k].image, second.ops[k].image);
    }
}

}  // namespace
}  // namespace dovel_content
