#include "content/matrix.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace dovel_content {
namespace {

using dovel_cos::object::Object;

// The box as it was first written: the four corners folded in through
// std::fmin and std::fmax. On equal bounds (-0 and +0) fmin and fmax return
// their second argument, and the compiler, taking them as commutative, chose
// the argument order per call; the shipped function had the corner first
// except for x at the third corner, and y at the second and third. Calls go
// through pointers so that this order cannot be rearranged here.
double (*volatile matrix_test_fmin)(double, double) = std::fmin;
double (*volatile matrix_test_fmax)(double, double) = std::fmax;

std::array<double, 4> bbox_through_fmin(const Matrix& m, double x0, double y0, double x1,
                                        double y1) {
    constexpr double kMax = std::numeric_limits<double>::max();
    std::array<double, 4> box{kMax, kMax, -kMax, -kMax};
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (int k = 0; k < 4; ++k) {
        const double x = m.a * corners[k][0] + m.c * corners[k][1] + m.e;
        const double y = m.b * corners[k][0] + m.d * corners[k][1] + m.f;
        const bool x_corner_first = k != 2;
        const bool y_corner_first = k == 0 || k == 3;
        box[0] = x_corner_first ? matrix_test_fmin(x, box[0]) : matrix_test_fmin(box[0], x);
        box[2] = x_corner_first ? matrix_test_fmax(x, box[2]) : matrix_test_fmax(box[2], x);
        box[1] = y_corner_first ? matrix_test_fmin(y, box[1]) : matrix_test_fmin(box[1], y);
        box[3] = y_corner_first ? matrix_test_fmax(y, box[3]) : matrix_test_fmax(box[3], y);
    }
    return box;
}

TEST(Matrix, BboxBitForBitAsThroughFmin) {
    // Every input drawn from zeros of both signs, +-1 and NaN (all 5^10
    // combinations), then a fixed pseudo-random walk over a wider set with
    // infinities, the extremes, subnormals and NaNs of both signs.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    auto same_bits = [](const std::array<double, 4>& x, const std::array<double, 4>& y) {
        return std::memcmp(x.data(), y.data(), sizeof(double) * 4) == 0;
    };
    std::size_t mismatches = 0;
    auto check = [&](const double (&in)[10]) {
        const Matrix m{in[0], in[1], in[2], in[3], in[4], in[5]};
        const auto got = m.bbox(in[6], in[7], in[8], in[9]);
        const auto want = bbox_through_fmin(m, in[6], in[7], in[8], in[9]);
        if (!same_bits(got, want) && ++mismatches <= 5) {
            ADD_FAILURE() << "matrix [" << in[0] << ' ' << std::signbit(in[0]) << "...] corners "
                          << in[6] << ',' << in[7] << ',' << in[8] << ',' << in[9] << ": got "
                          << got[0] << ' ' << got[1] << ' ' << got[2] << ' ' << got[3]
                          << " (signs " << std::signbit(got[0]) << std::signbit(got[1])
                          << std::signbit(got[2]) << std::signbit(got[3]) << ")";
        }
    };
    const double grid[] = {0.0, -0.0, 1.0, -1.0, nan};
    double in[10];
    for (std::uint32_t k = 0; k < 9765625; ++k) {  // 5^10
        std::uint32_t r = k;
        for (double& v : in) {
            v = grid[r % 5];
            r /= 5;
        }
        check(in);
    }
    const double wide[] = {0.0,   -0.0,  1.0,   -1.0, nan,  -nan, inf,  -inf,
                           big,   -big,  tiny,  -tiny, 0.5, -3.0, 1e300, 1e-300};
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int k = 0; k < 2000000; ++k) {
        for (double& v : in) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            v = wide[state >> 60];
        }
        check(in);
    }
    EXPECT_EQ(mismatches, 0u);
}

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
