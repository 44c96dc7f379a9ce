#include "content/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dovel_content {
namespace {

using dovel_cos::object::Object;

TEST(Matrix, FromOperands) {
    std::vector<Object> six{1, 2, 3, 4, 5, 6.5};
    EXPECT_EQ(Matrix::from_operands(six), (Matrix{1, 2, 3, 4, 5, 6.5}));
    std::vector<Object> five{1, 2, 3, 4, 5};
    EXPECT_FALSE(Matrix::from_operands(five));
    std::vector<Object> seven{1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(Matrix::from_operands(seven));
    std::vector<Object> named{1, 2, 3, 4, 5, Object::name("x")};
    EXPECT_FALSE(Matrix::from_operands(named));
}

TEST(Matrix, ThenAppliesTheFirstMatrixFirst) {
    Matrix translate{1, 0, 0, 1, 10, 20}, scale{2, 0, 0, 2, 0, 0};
    EXPECT_EQ(translate.then(scale), (Matrix{2, 0, 0, 2, 20, 40}));
    EXPECT_EQ(scale.then(translate), (Matrix{2, 0, 0, 2, 10, 20}));
}

TEST(Matrix, Invert) {
    auto inv = Matrix{2, 0, 0, 2, 10, 10}.invert();
    ASSERT_TRUE(inv);
    EXPECT_EQ(*inv, (Matrix{0.5, 0, 0, 0.5, -5, -5}));
    EXPECT_TRUE(std::signbit(inv->b));
    EXPECT_TRUE(std::signbit(inv->c));
    auto small = Matrix{1e-7, 0, 0, 1e-7, 0, 0}.invert();
    ASSERT_TRUE(small);
    EXPECT_DOUBLE_EQ(small->a, 1e7);
    EXPECT_DOUBLE_EQ(small->d, 1e7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Matrix refused[] = {
        {1, 2, 2, 4, 0, 0},                    // determinant 0
        {1, 1, 1, 1.000000000001, 0, 0},       // below the relative bound
        {1e-150, 0, 0, 1e-150, 1e300, 0},      // inverse translation infinite
        {nan, 0, 0, 1, 0, 0},
        {inf, 0, 0, 1, 0, 0},
        {1e200, 0, 0, 1e200, 0, 0},            // determinant overflows
    };
    for (const auto& m : refused) EXPECT_FALSE(m.invert());
}

TEST(Matrix, Bbox) {
    Matrix rotate{0, 1, -1, 0, 0, 0};
    EXPECT_EQ(rotate.bbox(0, 0, 10, 20), (std::array<double, 4>{-20, 0, 0, 10}));
    EXPECT_EQ(Matrix{}.bbox(10, 20, 0, 0), (std::array<double, 4>{0, 0, 10, 20}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double max = std::numeric_limits<double>::max();
    EXPECT_EQ(Matrix{}.bbox(nan, nan, nan, nan), (std::array<double, 4>{max, max, -max, -max}));
}

}  // namespace
}  // namespace dovel_content
