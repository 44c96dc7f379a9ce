// Test-only: text blocks of the office export model in one call.
#pragma once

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

}  // namespace dovel_export::layout::fixtures
