/*
 * Forms each element from a row of a and a column of b; on column points, b acts first.
 */
#include "prc/geometry.h"

namespace dovel_prc::geometry {

Matrix Matrix::multiply(const Matrix& a, const Matrix& b) {
    Matrix out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.at(i, k) * b.at(k, j);
            out.at(i, j) = sum;
        }
    return out;
}

}  // namespace dovel_prc::geometry
