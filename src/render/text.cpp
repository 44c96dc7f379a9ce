#include "render/text.h"

#include <algorithm>

namespace dovel_render::text {

std::vector<Rect> PageText::line_rects(std::size_t first, std::size_t end) const {
    std::vector<Rect> out;
    end = std::min({end, glyphs.size(), line_of.size()});
    std::uint32_t line = 0;
    for (std::size_t i = first; i < end; ++i) {
        const Rect& b = glyphs[i].box;
        if (out.empty() || line_of[i] != line) {
            out.push_back(b);
            line = line_of[i];
            continue;
        }
        Rect& r = out.back();
        r = {std::min(r[0], b[0]), std::min(r[1], b[1]), std::max(r[2], b[2]),
             std::max(r[3], b[3])};
    }
    return out;
}

}  // namespace dovel_render::text
