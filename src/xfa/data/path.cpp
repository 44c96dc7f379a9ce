#include "xfa/data/path.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <span>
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

bool unnamed_container(const Node& n) { return !n.common().name && (n.as<Subform>() || n.as<Area>()); }

// Where the nodes of one list of children stand: each name's nodes in
// order (so a node's position in its name's run is its SOM index), and the
// unnamed subforms and areas the lookups look into. The names are copied
// into the index and found through an open-addressed table, so that a
// lookup reads the index alone.
class ChildIndex {
public:
    explicit ChildIndex(const std::vector<Node>& nodes) {
        std::size_t named = 0;
        for (const Node& n : nodes) named += n.common().name ? 1 : 0;
        std::size_t capacity = 16;
        while (capacity < 2 * named) capacity *= 2;
        slots_.resize(capacity);
        std::vector<std::uint32_t> name_of(nodes.size(), kNone);
        for (std::uint32_t i = 0; i < nodes.size(); ++i) {
            const Node& n = nodes[i];
            if (!n.common().name) {
                if (unnamed_container(n)) unnamed.push_back(i);
                continue;
            }
            const std::string_view name = *n.common().name;
            const auto h = static_cast<std::uint32_t>(std::hash<std::string_view>()(name));
            Slot& slot = slots_[probe(name, h)];
            if (slot.id == 0) {
                slot.hash = h;
                names_.push_back({static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(name.size())});
                arena_.append(name);
                slot.id = static_cast<std::uint32_t>(names_.size());
            }
            ++names_[slot.id - 1].count;
            name_of[i] = slot.id - 1;
        }
        std::uint32_t begin = 0;
        for (Name& name : names_) {
            name.begin = begin;
            begin += name.count;
            name.count = 0;
        }
        order_.resize(begin);
        for (std::uint32_t i = 0; i < nodes.size(); ++i)
            if (name_of[i] != kNone) {
                Name& name = names_[name_of[i]];
                order_[name.begin + name.count++] = i;
            }
    }

    // The positions of the nodes of that name, in order.
    std::span<const std::uint32_t> positions(std::string_view name) const {
        const Slot& slot = slots_[probe(name, static_cast<std::uint32_t>(std::hash<std::string_view>()(name)))];
        if (slot.id == 0) return {};
        const Name& n = names_[slot.id - 1];
        return std::span<const std::uint32_t>(order_).subspan(n.begin, n.count);
    }

    std::vector<std::uint32_t> unnamed;

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t id = 0;  // the name's number + 1; 0 for a free slot
    };
    struct Name {
        std::uint32_t at = 0, length = 0;  // in the arena
        std::uint32_t begin = 0, count = 0;  // in `order_`
    };

    // The slot of the name, or the free slot where it would go.
    std::size_t probe(std::string_view name, std::uint32_t h) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.id == 0) return at;
            if (slot.hash != h) continue;
            const Name& n = names_[slot.id - 1];
            if (std::string_view(arena_).substr(n.at, n.length) == name) return at;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Name> names_;
    std::string arena_;
    std::vector<std::uint32_t> order_;
};

// A list of template nodes with its index: kept by the owner of the list
// when there is one, made for the call otherwise.
struct Scope {
    const std::vector<Node>* nodes = nullptr;
    std::shared_ptr<const ChildIndex> index;
};

Scope scope_of(const std::vector<Node>& nodes, const model::ChildrenSlot& slot) {
    return {&nodes, slot.get_or_make<ChildIndex>([&] { return ChildIndex(nodes); })};
}

Scope loose_scope(const std::vector<Node>& nodes) { return {&nodes, std::make_shared<const ChildIndex>(nodes)}; }

// The children of a subform or an area, or none.
std::optional<Scope> children_of(const Node& n) {
    if (const auto* s = n.as<Subform>()) return scope_of(s->children, s->lookup);
    if (const auto* a = n.as<Area>()) return scope_of(a->children, a->lookup);
    return std::nullopt;
}

const Node* first_named(const Scope& scope, std::string_view name) {
    const auto p = scope.index->positions(name);
    return p.empty() ? nullptr : &(*scope.nodes)[p.front()];
}

bool repeatable(const Node& n) {
    const auto* s = n.as<Subform>();
    return s && s->occur.max != std::optional<std::uint64_t>(1);
}

const Node* select(const Scope& scope, std::string_view name, std::uint64_t index, std::size_t depth) {
    if (depth > kMaxTemplateDepth) return nullptr;
    const auto p = scope.index->positions(name);
    if (index < p.size()) return &(*scope.nodes)[p[index]];
    // Every node of the name stands before the index asked for: the last
    // repeatable subform among them stands for the later instances.
    for (auto it = p.rbegin(); it != p.rend(); ++it)
        if (repeatable((*scope.nodes)[*it])) return &(*scope.nodes)[*it];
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

void list_ids(const std::vector<Node>& nodes, std::string& path, std::size_t depth, std::vector<FieldWithId>& out);

void list_page_areas(const Subform& s, std::vector<FieldWithId>& out) {
    if (!s.page_set) return;
    for (const model::PageArea& pa : s.page_set->areas) {
        std::string path = pa.name ? fmt::format("{}[0]", *pa.name) : std::string();
        list_ids(pa.children, path, 1, out);
    }
}

thread_local std::uint64_t t_som_steps = 0;

// The fields with ids below the nodes, whose container's SOM path is `path`:
// the path grows by each container's step while its children are listed and
// is given back as it was. Only containers and fields with ids take a step
// (draws and groups hold no listed field).
void list_ids(const std::vector<Node>& nodes, std::string& path, std::size_t depth, std::vector<FieldWithId>& out) {
    if (depth > kMaxTemplateDepth) return;
    std::optional<model::SomIndices> indices;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        const auto* s = n.as<Subform>();
        const auto* a = s ? nullptr : n.as<Area>();
        const auto* f = s || a ? nullptr : n.as<model::Field>();
        if (!s && !a && !(f && f->common.id)) continue;
        const std::size_t mark = path.size();
        if (const auto& name = n.common().name) {
            ++t_som_steps;
            if (!indices) indices = model::SomIndices::of(nodes);
            const std::uint64_t k = i < indices->indices.size() ? indices->indices[i] : 0;
            char digits[20];
            const auto end = std::to_chars(digits, digits + sizeof digits, k).ptr;
            if (mark > 0) path.push_back('.');
            path.append(*name);
            path.push_back('[');
            path.append(digits, end);
            path.push_back(']');
        }
        if (s) {
            list_ids(s->children, path, depth + 1, out);
            list_page_areas(*s, out);
        } else if (a) {
            list_ids(a->children, path, depth + 1, out);
        } else {
            out.push_back({path, *f->common.id, f});
        }
        path.resize(mark);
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

namespace {

// The node a data path reaches below `node`, made where missing: the n-th
// child of a name, or a new last one when there are fewer (no gaps).
DataNode& made_at(DataNode& node, const DataPath& path) {
    DataNode* at = &node;
    for (const DataStep& step : path) {
        DataNode* next = nullptr;
        std::uint64_t seen = 0;
        for (DataNode& c : at->children)
            if (c.name == step.name && seen++ == step.index) {
                next = &c;
                break;
            }
        if (!next) {
            at->children.push_back(DataNode{step.name, {}, {}, false});
            next = &at->children.back();
        }
        at = next;
    }
    return *at;
}

// XFDF fields (nested `field` elements, each named by its step or by a
// dotted SOM path) as data values below `data`: one value is the node's
// text, several are its "value" children.
void xfdf_fields(xml::Node parent, const std::string& prefix, DataNode& data, std::size_t depth,
                 std::size_t& budget) {
    if (depth > kMaxDataDepth) return;
    for (xml::Node f = parent.first_element(); f && budget > 0; f = f.next_element()) {
        if (f.local_name() != "field") continue;
        --budget;
        const auto name = f.attribute("name");
        if (!name || name->empty()) continue;
        const std::string som = prefix.empty() ? std::string(*name) : prefix + "." + std::string(*name);
        std::vector<std::string> values;
        for (xml::Node v = f.first_element(); v; v = v.next_element()) {
            if (v.local_name() != "value") continue;
            std::string text;
            for (xml::Node t = v.first_child(); t; t = t.next_sibling())
                if (t.is_text()) text += t.text();
            values.push_back(std::move(text));
        }
        const DataPath path = som_to_path(som);
        if (!values.empty() && !path.empty()) {
            DataNode& node = made_at(data, path);
            if (values.size() == 1) {
                node.text = std::move(values.front());
            } else {
                node.children.clear();
                for (auto& v : values) node.children.push_back(DataNode{"value", std::move(v), {}, false});
            }
        }
        xfdf_fields(f, som, data, depth + 1, budget);
    }
}

}  // namespace

namespace {

std::optional<DataNode> datasets_of(const xml::Document& doc) {
    const xml::Node root = doc.root();
    xml::Node datasets, xfdf;
    for (xml::Node n = root; n; n = n.next_in(root)) {
        if (!n.is_element()) continue;
        if (n.local_name() == "datasets") {
            datasets = n;
            break;
        }
        if (!xfdf && n.local_name() == "xfdf") xfdf = n;
    }
    if (datasets) {
        for (xml::Node c = datasets.first_element(); c; c = c.next_element())
            if (c.local_name() == "data") return to_node(c, 0);
        return std::nullopt;
    }
    // Data given as XFDF: its fields, named by their SOM paths, are the
    // values of the data tree.
    if (!xfdf) return std::nullopt;
    DataNode data{"data", {}, {}, false};
    std::size_t budget = kMaxXfdfFields;
    for (xml::Node c = xfdf.first_element(); c; c = c.next_element())
        if (c.local_name() == "fields") xfdf_fields(c, "", data, 0, budget);
    return data;
}

std::optional<xml::Document> read_text(std::string_view text,
                                       std::shared_ptr<const std::string> owner = nullptr) {
    // The parse's own scan refuses elements nested past the limit, counted
    // as `xml_nesting_depth` counts them: no pass of its own over the text.
    // The document holds the owner's string, when given, instead of a copy.
    xml::Options options{kNodeLimit};
    options.max_depth = kMaxNesting;
    options.owner = std::move(owner);
    auto doc = xml::Document::parse(text, options);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

}  // namespace

std::optional<DataNode> parse_datasets(std::string_view text) {
    const auto doc = read_text(text);
    if (!doc) return std::nullopt;
    return datasets_of(*doc);
}

std::optional<DataNode> parse_datasets(const xml::Document& doc) {
    if (doc.node_count() > kNodeLimit) return std::nullopt;
    return datasets_of(doc);
}

std::optional<DataNode> parse_packet_data(const packets::Packets& packets, std::optional<xml::Document>* joined) {
    // A joined text an earlier reading of these packets found unreadable is
    // not read whole again.
    if (!packets::text_known_unreadable(packets, kNodeLimit)) {
        if (auto doc = read_text(packets.text, packets.text.shared())) {
            if (auto tree = datasets_of(*doc)) {
                if (joined) *joined = std::move(*doc);
                return tree;
            }
        } else {
            packets::keep_unreadable_text(packets, kNodeLimit);
        }
    }
    // The rebuilt text is read here with limits no looser than the check
    // `readable` would make of it: where that check fails, so does this
    // reading, and a text without its data gives none either way.
    if (packets::data_known_dropped(packets)) return std::nullopt;
    const auto rebuilt = packets::readable(packets, false);
    if (!rebuilt || rebuilt->data_dropped) return std::nullopt;
    return parse_datasets(rebuilt->text);
}

DataPath som_to_path(std::string_view som) {
    DataPath out;
    out.reserve(static_cast<std::size_t>(std::count(som.begin(), som.end(), '.')) + 1);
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
    out.reserve(steps.size());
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
        // Areas and subforms of scope "none" have no data group of their own.
        if (n && (n->as<Area>() || (n->as<Subform>() && n->as<Subform>()->unscoped))) {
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

std::uint64_t id_som_steps() { return t_som_steps; }

std::vector<FieldWithId> fields_with_ids(const Subform& root) {
    std::vector<FieldWithId> out;
    std::string path = root.common.name ? fmt::format("{}[0]", *root.common.name) : std::string();
    list_ids(root.children, path, 1, out);
    list_page_areas(root, out);
    return out;
}

}  // namespace dovel_xfa::data::path
