// The bounds of a box's four corners, as every box of this program takes
// them.
#pragma once

#include <array>
#include <limits>

namespace dovel_content {

// Least x, least y, greatest x, greatest y of corners 0 to 3 (for a box's
// image under a matrix: (x0, y0), (x1, y0), (x0, y1), (x1, y1)). A NaN corner
// never moves a bound (every comparison with it is false). Equal bounds
// differ only as -0 and +0; which corner's zero is kept is fixed, as boxes
// have always come out: the third corner's replaces the bound and the
// fourth's does not, and the second's does for y only.
[[gnu::always_inline]] inline std::array<double, 4> corner_bounds(double px0, double py0, double px1, double py1,
                                                                  double px2, double py2, double px3, double py3) {
    constexpr double kMax = std::numeric_limits<double>::max();
    double lx = px0 < kMax ? px0 : kMax, hx = px0 > -kMax ? px0 : -kMax;
    double ly = py0 < kMax ? py0 : kMax, hy = py0 > -kMax ? py0 : -kMax;
    lx = px1 < lx ? px1 : lx;
    hx = px1 > hx ? px1 : hx;
    ly = py1 <= ly ? py1 : ly;
    hy = py1 >= hy ? py1 : hy;
    lx = px2 <= lx ? px2 : lx;
    hx = px2 >= hx ? px2 : hx;
    ly = py2 <= ly ? py2 : ly;
    hy = py2 >= hy ? py2 : hy;
    lx = px3 < lx ? px3 : lx;
    hx = px3 > hx ? px3 : hx;
    ly = py3 < ly ? py3 : ly;
    hy = py3 > hy ? py3 : hy;
    return {lx, ly, hx, hy};
}

}  // namespace dovel_content
