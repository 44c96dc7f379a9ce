#include "xfa/model.h"

#include <unordered_map>

#include "xfa/text.h"

namespace dovel_xfa::model {

Layout Layout::parse(std::optional<std::string_view> value) {
    if (!value) return Position;
    const std::string_view v = text::trim(*value);
    if (v == "tb") return Tb;
    if (v == "lr-tb") return LrTb;
    if (v == "rl-tb") return RlTb;
    if (v == "table") return Table;
    if (v == "row") return Row;
    return Position;
}

Presence Presence::parse(std::optional<std::string_view> value) {
    if (!value) return Visible;
    const std::string_view v = text::trim(*value);
    if (v == "invisible") return Invisible;
    if (v == "hidden") return Hidden;
    if (v == "inactive") return Inactive;
    return Visible;
}

SomIndices SomIndices::of(const std::vector<Node>& nodes) {
    SomIndices out;
    out.indices.reserve(nodes.size());
    std::unordered_map<std::string_view, std::uint64_t> counts;
    for (const Node& n : nodes) {
        const auto& name = n.common().name;
        out.indices.push_back(name ? counts[*name]++ : 0);
    }
    return out;
}

}  // namespace dovel_xfa::model
