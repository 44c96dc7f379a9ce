// The readers of fields, draws, areas and exclusion groups.
//
// Not built yet: each object is read with its common properties and kind
// only; values, widgets, items, captions and scripts keep their defaults.
#include "xfa/parse.h"

namespace dovel_xfa::parse {

namespace {

model::Field read_field(xml::Node element, Warnings& warnings) {
    model::Field field;
    field.common = parse_common(element, warnings);
    return field;
}

}  // namespace

std::optional<model::Node> parse_node(xml::Node element, Warnings& warnings, std::size_t depth,
                                      model::Layout enclosing) {
    if (depth > kMaxTreeDepth) return std::nullopt;
    const std::string_view local = element.local_name();
    model::Node node;
    if (local == "subform") {
        node.v = parse_subform(element, warnings, depth, std::nullopt);
    } else if (local == "subformSet") {
        const model::Layout imposed =
            enclosing == model::Layout::Table || enclosing == model::Layout::Row ? model::Layout(model::Layout::Tb) : enclosing;
        model::Subform s = parse_subform(element, warnings, depth, imposed);
        s.from_set = true;
        node.v = std::move(s);
    } else if (local == "field") {
        node.v = read_field(element, warnings);
    } else if (local == "draw") {
        model::Draw d;
        d.common = parse_common(element, warnings);
        node.v = std::move(d);
    } else if (local == "area") {
        model::Area a;
        a.common = parse_common(element, warnings);
        for (xml::Node c = element.first_element(); c; c = c.next_element())
            if (auto n = parse_node(c, warnings, depth + 1, model::Layout::Position)) a.children.push_back(std::move(*n));
        node.v = std::move(a);
    } else if (local == "exclGroup") {
        model::ExclGroup g;
        g.common = parse_common(element, warnings);
        g.layout = model::Layout::parse(element.attribute("layout"));
        for (xml::Node c : children(element, "field")) g.fields.push_back(read_field(c, warnings));
        g.events = parse_events(element);
        node.v = std::move(g);
    } else {
        return std::nullopt;
    }
    return node;
}

std::vector<model::Script> parse_events(xml::Node) { return {}; }

}  // namespace dovel_xfa::parse
