// A link found on a page: an annotation link or a web address in the text.
//
// Not built yet: link finding does not exist; the document's lazily filled
// list has this element type.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace dovel_annot::links {

struct LinkItem {
    std::size_t page = 0;
    std::array<float, 4> rect{};
    std::string target;
};

}  // namespace dovel_annot::links
