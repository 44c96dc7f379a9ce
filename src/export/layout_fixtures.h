// Test-only: text blocks of the office export model in one call.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "export/layout.h"

namespace dovel_export::layout::fixtures {

inline Block blk(std::string text, double x0, double y0, double x1, double y1, double size = 10) {
    Block b;
    b.text = std::move(text);
    b.rect = {x0, y0, x1, y1};
    b.size = size;
    return b;
}

// A US Letter page holding the blocks.
inline Page letter_page(std::vector<Block> blocks) {
    Page p;
    p.blocks = std::move(blocks);
    p.width = 612;
    p.height = 792;
    return p;
}

// A stroked line from (x0, y0) to (x1, y1) over its box.
inline Shape stroked_line(double x0, double y0, double x1, double y1, Rgb colour, double width) {
    Shape s{{std::fmin(x0, x1), std::fmin(y0, y1), std::fmax(x0, x1), std::fmax(y0, y1)}, colour, {}, width};
    s.path = {{PathStep::Move, {x0, y0}}, {PathStep::Line, {x1, y1}}};
    return s;
}

// Seven outlines in drawing order: three blue lines of width 2 one after
// another, a red line of width 2, the same red line of width 1, a filled
// blue outline and a last blue line of width 2 (five shapes when stroked
// neighbours of one paint join).
inline std::vector<Shape> stroked_neighbours() {
    const Rgb blue{0, 0, 0.7}, red{0.8, 0, 0};
    Shape filled = stroked_line(300, 300, 320, 340, blue, 0);
    filled.path.push_back({PathStep::Close, {}});
    return {stroked_line(100, 500, 200, 550, blue, 2), stroked_line(200, 550, 300, 520, blue, 2),
            stroked_line(300, 520, 400, 600, blue, 2), stroked_line(100, 400, 200, 450, red, 2),
            stroked_line(100, 400, 200, 450, red, 1),  filled,
            stroked_line(100, 200, 200, 250, blue, 2)};
}

}  // namespace dovel_export::layout::fixtures
