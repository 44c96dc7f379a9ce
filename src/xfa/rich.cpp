// Rich text and the fields it embeds.
//
// Not built yet: rich text is not read, so no field counts as embedded.
#include "xfa/parse.h"

namespace dovel_xfa::parse {

std::set<std::string> collect_embedded(const std::vector<model::Node>&, std::size_t) { return {}; }

}  // namespace dovel_xfa::parse
