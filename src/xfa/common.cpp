// The properties every form object shares.
//
// Not built yet: only the name and the id are read; every other property
// keeps its default.
#include "xfa/parse.h"

namespace dovel_xfa::parse {

model::Common parse_common(xml::Node element, Warnings&) {
    model::Common c;
    if (auto v = element.attribute("name")) c.name = std::string(*v);
    if (auto v = element.attribute("id")) c.id = std::string(*v);
    return c;
}

}  // namespace dovel_xfa::parse
