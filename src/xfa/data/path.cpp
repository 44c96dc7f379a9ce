#include "xfa/data/path.h"

#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "xfa/lib.h"
#include "xfa/numbers.h"
#include "xfa/text.h"

namespace dovel_xfa::data::path {

namespace {

using model::Area;
using model::Node;
using model::Subform;

// Where the nodes of one list of children stand: each name's nodes in
// order (so a node's position in its name's list is its SOM index), and
// the unnamed subforms and areas the lookups look into.
struct ChildIndex {
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_name;
    std::vector<std::uint32_t> unnamed;
};

bool unnamed_container(const Node& n) { return !n.common().name && (n.as<Subform>() || n.as<Area>()); }

ChildIndex make_index(const std::vector<Node>& nodes) {
    ChildIndex ix;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        if (const auto& name = n.common().name)
            ix.by_name[*name].push_back(i);
        else if (unnamed_container(n))
            ix.unnamed.push_back(i);
    }
    return ix;
}

// A list of template nodes with its index: kept by the owner of the list
// when there is one, made for the call otherwise.
struct Scope {
    const std::vector<Node>* nodes = nullptr;
    std::shared_ptr<const ChildIndex> index;
};

Scope scope_of(const std::vector<Node>& nodes, const model::ChildrenSlot& slot) {
    return {&nodes, slot.get_or_make<ChildIndex>([&] { return make_index(nodes); })};
}

Scope loose_scope(const std::vector<Node>& nodes) {
    return {&nodes, std::make_shared<const ChildIndex>(make_index(nodes))};
}

// The children of a subform or an area, or none.
std::optional<Scope> children_of(const Node& n) {
    if (const auto* s = n.as<Subform>()) return scope_of(s->children, s->lookup);
    if (const auto* a = n.as<Area>()) return scope_of(a->children, a->lookup);
    return std::nullopt;
}

const std::vector<std::uint32_t>* positions(const Scope& scope, std::string_view name) {
    const auto it = scope.index->by_name.find(name);
    return it == scope.index->by_name.end() ? nullptr : &it->second;
}

const Node* first_named(const Scope& scope, std::string_view name) {
    const auto* p = positions(scope, name);
    return p ? &(*scope.nodes)[p->front()] : nullptr;
}

bool repeatable(const Node& n) {
    const auto* s = n.as<Subform>();
    return s && s->occur.max != std::optional<std::uint64_t>(1);
}

const Node* select(const Scope& scope, std::string_view name, std::uint64_t index, std::size_t depth) {
    if (depth > kMaxTemplateDepth) return nullptr;
    if (const auto* p = positions(scope, name)) {
        if (index < p->size()) return &(*scope.nodes)[(*p)[index]];
        // Every node of the name stands before the index asked for: the last
        // repeatable subform among them stands for the later instances.
        for (auto it = p->rbegin(); it != p->rend(); ++it)
            if (repeatable((*scope.nodes)[*it])) return &(*scope.nodes)[*it];
    }
    for (std::uint32_t u : scope.index->unnamed)
        if (const auto inner = children_of((*scope.nodes)[u]))
            if (const Node* hit = select(*inner, name, index, depth + 1)) return hit;
    return nullptr;
}

const Node* search(const Scope& scope, std::string_view name, std::size_t depth) {
    if (depth >= kMaxTemplateDepth) return nullptr;
    for (std::uint32_t u : scope.index->unnamed) {
        const auto inner = children_of((*scope.nodes)[u]);
        if (!inner) continue;
        if (const Node* hit = first_named(*inner, name)) return hit;
        if (const Node* hit = search(*inner, name, depth + 1)) return hit;
    }
    return nullptr;
}

void list_ids(const std::vector<Node>& nodes, const std::string& prefix, std::size_t depth,
              std::vector<FieldWithId>& out);

void list_page_areas(const Subform& s, std::vector<FieldWithId>& out) {
    if (!s.page_set) return;
    for (const model::PageArea& pa : s.page_set->areas)
        list_ids(pa.children, pa.name ? fmt::format("{}[0]", *pa.name) : std::string(), 1, out);
}

void list_ids(const std::vector<Node>& nodes, const std::string& prefix, std::size_t depth,
              std::vector<FieldWithId>& out) {
    if (depth > kMaxTemplateDepth) return;
    const auto indices = model::SomIndices::of(nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        const auto& name = n.common().name;
        const std::uint64_t k = i < indices.indices.size() ? indices.indices[i] : 0;
        const std::string path = !name            ? prefix
                                 : prefix.empty() ? fmt::format("{}[{}]", *name, k)
                                                  : fmt::format("{}.{}[{}]", prefix, *name, k);
        if (const auto* s = n.as<Subform>()) {
            list_ids(s->children, path, depth + 1, out);
            list_page_areas(*s, out);
        } else if (const auto* a = n.as<Area>()) {
            list_ids(a->children, path, depth + 1, out);
        } else if (const auto* f = n.as<model::Field>()) {
            if (f->common.id) out.push_back({path, *f->common.id, f});
        }
    }
}

}  // namespace

DataNode to_node(xml::Node element, std::size_t depth) {
    DataNode node;
    node.name = std::string(element.local_name());
    for (xml::Node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.is_element()) {
            if (depth < kMaxDataDepth) node.children.push_back(to_node(c, depth + 1));
        } else if (c.is_text()) {
            node.text += c.text();
        }
    }
    if (element.attribute("dataNode")) {
        for (const xml::Attribute& a : element.attributes())
            if (a.local == "dataNode" && a.ns == kDataNamespace && a.value == "dataGroup") node.is_group = true;
    }
    return node;
}

std::optional<DataNode> parse_datasets(std::string_view text) {
    if (xml_nesting_depth(text) > kMaxNesting) return std::nullopt;
    auto doc = xml::Document::parse(text, xml::Options{kNodeLimit});
    if (!doc) return std::nullopt;
    const xml::Node root = doc->root();
    xml::Node datasets;
    for (xml::Node n = root; n; n = n.next_in(root))
        if (n.is_element() && n.local_name() == "datasets") {
            datasets = n;
            break;
        }
    if (!datasets) return std::nullopt;
    for (xml::Node c = datasets.first_element(); c; c = c.next_element())
        if (c.local_name() == "data") return to_node(c, 0);
    return std::nullopt;
}

DataPath som_to_path(std::string_view som) {
    DataPath out;
    while (true) {
        const std::size_t dot = som.find('.');
        const std::string_view piece = text::trim(som.substr(0, dot));
        if (!piece.empty() && piece[0] != '#' && piece[0] != '$') {
            const std::size_t open = piece.find('[');
            if (open == std::string_view::npos) {
                out.push_back({std::string(piece), 0});
            } else {
                std::string_view number = piece.substr(open + 1);
                while (number.ends_with(']')) number.remove_suffix(1);
                const auto value = numbers::unsigned_number(number);
                out.push_back({std::string(piece.substr(0, open)), std::min(value.value_or(0), kMaxSomIndex)});
            }
        }
        if (dot == std::string_view::npos) break;
        som.remove_prefix(dot + 1);
    }
    return out;
}

const Node* named_at(const std::vector<Node>& nodes, std::string_view name, std::uint64_t index, std::size_t depth) {
    return select(loose_scope(nodes), name, index, depth);
}

const Node* named(const std::vector<Node>& nodes, std::string_view name) {
    return search(loose_scope(nodes), name, 0);
}

const Node* template_object(const Subform& root, std::string_view som) {
    const DataPath steps = som_to_path(som);
    if (steps.size() < 2 || root.common.name != steps[0].name) return nullptr;
    Scope scope = scope_of(root.children, root.lookup);
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
        const Node* n = select(scope, steps[i].name, steps[i].index, 0);
        if (!n) return nullptr;
        auto inner = children_of(*n);
        if (!inner) return nullptr;
        scope = std::move(*inner);
    }
    return select(scope, steps.back().name, steps.back().index, 0);
}

DataPath data_path(const Subform& root, std::string_view som) {
    DataPath steps = som_to_path(som);
    if (steps.empty()) return steps;
    const bool root_first = root.common.name == steps[0].name;
    // Objects on page areas: a globally bound field shares one data node
    // across the copies on every page.
    if (!root_first && root.page_set && steps.size() > 1) {
        for (const model::PageArea& pa : root.page_set->areas) {
            if (pa.name != steps[0].name) continue;
            Scope scope = scope_of(pa.children, pa.lookup);
            const Node* last = nullptr;
            for (std::size_t i = 1; i < steps.size(); ++i) {
                last = select(scope, steps[i].name, steps[i].index, 0);
                if (!last) break;
                auto inner = children_of(*last);
                if (!inner) break;
                scope = std::move(*inner);
            }
            if (last)
                if (const auto* f = last->as<model::Field>(); f && f->bind_global_or_ref) steps[0].index = 0;
            break;
        }
    }
    DataPath out;
    out.push_back(steps[0]);
    std::optional<Scope> scope;
    if (root_first) scope = scope_of(root.children, root.lookup);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        if (!scope) {
            out.push_back(std::move(steps[i]));
            continue;
        }
        const Node* n = first_named(*scope, steps[i].name);
        if (!n) n = search(*scope, steps[i].name, 0);
        if (n && n->as<Area>()) {
            scope = children_of(*n);
            continue;
        }
        out.push_back(std::move(steps[i]));
        if (n && n->as<Subform>())
            scope = children_of(*n);
        else
            scope.reset();
    }
    return out;
}

std::vector<FieldWithId> fields_with_ids(const Subform& root) {
    std::vector<FieldWithId> out;
    list_ids(root.children, root.common.name ? fmt::format("{}[0]", *root.common.name) : std::string(), 1, out);
    list_page_areas(root, out);
    return out;
}

}  // namespace dovel_xfa::data::path
