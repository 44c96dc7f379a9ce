// The 4 × 4 matrices of PRC placements: sixteen doubles, row-major (element
// (row r, column c) at index 4r + c). Points are column vectors, so a point p
// maps to M·p: the first three columns are the images of the X, Y and Z axes,
// the fourth the translation, and the last row is (0, 0, 0, 1) unless a
// transformation supplies a homogeneous row.
#pragma once

#include <array>

namespace dovel_prc::geometry {

struct Matrix {
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix identity() { return {}; }
    double at(int row, int column) const { return m[4 * row + column]; }
    double& at(int row, int column) { return m[4 * row + column]; }
    // The product a·b.
    static Matrix multiply(const Matrix& a, const Matrix& b);

    bool operator==(const Matrix&) const = default;
};

inline Matrix multiply(const Matrix& a, const Matrix& b) { return Matrix::multiply(a, b); }

}  // namespace dovel_prc::geometry
