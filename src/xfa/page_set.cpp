// Page sets, page areas and the fields that show page numbers.
//
// Not built yet: a page set is read without its page areas, and no field is
// recognised as showing a page number.
#include "xfa/parse.h"

namespace dovel_xfa::parse {

model::PageSet parse_page_set(xml::Node, Warnings&, std::size_t) { return {}; }

std::vector<std::pair<std::string, model::PageRole>> collect_page_roles(const std::vector<model::Node>&,
                                                                        std::size_t) {
    return {};
}

}  // namespace dovel_xfa::parse
