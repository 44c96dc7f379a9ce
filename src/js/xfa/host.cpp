#include "js/xfa/host.h"

#include <limits>

#include "js/xfa/nodes.h"

namespace dovel_js::xfa::host {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The key of a value (0), presence (1) or access (2) effect.
std::optional<std::pair<int, std::string>> key_of(const model::XfaEffect& e) {
    if (const auto* v = std::get_if<model::SetValue>(&e)) return std::pair{0, v->som};
    if (const auto* p = std::get_if<model::SetPresence>(&e)) return std::pair{1, p->som};
    if (const auto* a = std::get_if<model::SetAccess>(&e)) return std::pair{2, a->som};
    return std::nullopt;
}

// Bytes an effect's texts charge against the run's total.
std::uint64_t charge_of(const model::XfaEffect& e) {
    return std::visit(
        [](const auto& x) -> std::uint64_t {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, model::SetValue> || std::is_same_v<T, model::SetPresence> ||
                          std::is_same_v<T, model::SetAccess>)
                return sat_add(x.som.size(), x.value.size());
            else if constexpr (std::is_same_v<T, model::AddInstance> || std::is_same_v<T, model::RemoveInstance> ||
                               std::is_same_v<T, model::SetFocus>)
                return x.som.size();
            else if constexpr (std::is_same_v<T, model::MessageBox>)
                return sat_add(x.message.size(), x.title ? x.title->size() : 0);
            else if constexpr (std::is_same_v<T, model::ResetData>) {
                std::uint64_t n = 0;
                for (const auto& name : x.names) n = sat_add(n, sat_add(name.size(), 24));
                return n;
            } else if constexpr (std::is_same_v<T, model::ExportDataObject>)
                return x.name.size();
            else if constexpr (std::is_same_v<T, model::OpenUrl>)
                return x.url.size();
            else
                return 0;
        },
        e);
}

}  // namespace

XHost::XHost(std::vector<HNode> table, std::string_view target, Settings s)
    : nodes(std::move(table)), settings(std::move(s)) {
    current = nodes.size() >= 2 ? 1 : 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].som == target && nodes[i].kind != kForm) {
            current = i;
            break;
        }
    }
}

void XHost::record(model::XfaEffect effect) {
    const auto key = key_of(effect);
    if (key) {
        const auto it = keyed_.find(*key);
        if (it != keyed_.end() && it->second >= barrier_ && it->second < effects.size()) {
            effects[it->second] = std::move(effect);
            return;
        }
    }
    if (std::holds_alternative<model::MessageBox>(effect)) {
        if (messages_ >= kMaxMessages) {
            ++dropped_messages;
            return;
        }
        ++messages_;
    }
    if (effects.size() >= kMaxEffects) {
        ++dropped_effects;
        return;
    }
    if (std::holds_alternative<model::AddInstance>(effect) || std::holds_alternative<model::RemoveInstance>(effect) ||
        std::holds_alternative<model::ResetData>(effect))
        barrier_ = effects.size() + 1;
    if (key) keyed_[*key] = effects.size();
    effects.push_back(std::move(effect));
}

bool XHost::reserve(const model::XfaEffect& effect, std::uint64_t bytes) {
    bool replaces = false;
    if (const auto key = key_of(effect)) {
        const auto it = keyed_.find(*key);
        replaces = it != keyed_.end() && it->second >= barrier_ && it->second < effects.size();
    }
    if (!replaces && effects.size() >= kMaxEffects) {
        ++dropped_effects;
        return false;
    }
    if (bytes > kMaxTextTotal || text_total > kMaxTextTotal - bytes) {
        refused_text = sat_add(refused_text, 1);
        return false;
    }
    text_total += bytes;
    return true;
}

void XHost::push(model::XfaEffect effect) {
    std::visit(
        [this](auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, model::SetValue>) {
                auto [v, cut] = model::clip_value(std::move(x.value));
                x.value = std::move(v);
                if (cut) cut_values = sat_add(cut_values, 1);
            } else if constexpr (std::is_same_v<T, model::MessageBox>) {
                x.message = model::clip(std::move(x.message));
                if (x.title) x.title = model::clip(std::move(*x.title));
            } else if constexpr (std::is_same_v<T, model::ResetData>) {
                for (auto& n : x.names) n = model::clip(std::move(n));
            } else if constexpr (std::is_same_v<T, model::OpenUrl>) {
                x.url = model::clip(std::move(x.url));
            } else if constexpr (std::is_same_v<T, model::SetFocus>) {
                x.som = model::clip(std::move(x.som));
            }
        },
        effect);
    const std::uint64_t bytes = charge_of(effect);
    if (bytes > kMaxTextTotal || text_total > kMaxTextTotal - bytes) {
        refused_text = sat_add(refused_text, 1);
        return;
    }
    text_total += bytes;
    record(std::move(effect));
}

bool XHost::set_value(std::uint64_t node, std::string text) {
    if (!usable(node) || (nodes[node].kind != kField && nodes[node].kind != kExclGroup)) return false;
    auto [clipped, cut] = model::clip_value(std::move(text));
    if (cut) cut_values = sat_add(cut_values, 1);
    model::XfaEffect e = model::SetValue{nodes[node].som, clipped};
    if (!reserve(e, sat_add(nodes[node].som.size(), sat_add(clipped.size(), clipped.size())))) return true;
    nodes[node].value = std::move(clipped);
    nodes[node].formatted.reset();
    record(std::move(e));
    return true;
}

void XHost::set_state(std::uint64_t node, model::XfaEffect effect) {
    if (!reserve(effect, charge_of(effect))) return;
    if (node < nodes.size()) {
        if (const auto* p = std::get_if<model::SetPresence>(&effect)) nodes[node].presence = p->value;
        if (const auto* a = std::get_if<model::SetAccess>(&effect)) nodes[node].access = a->value;
    }
    record(std::move(effect));
}

std::optional<std::uint64_t> XHost::add_instance(std::uint64_t parent, std::string_view name) {
    const auto set = nodes::instances(nodes, parent, name);
    if (set.empty()) return std::nullopt;
    const std::uint64_t model_node = set.front();
    const HNode& m = nodes[model_node];
    if (!m.repeatable || (m.max_occurs && set.size() >= *m.max_occurs) || instances_added >= kMaxAddedInstances ||
        nodes.size() > kMaxNodes - 1)
        return std::nullopt;
    std::string som = instances::child_som(nodes[parent].som, name, set.size());
    model::XfaEffect e = model::AddInstance{som};
    if (!reserve(e, sat_add(instances::subtree_bytes(nodes, model_node, 0), som.size()))) return std::nullopt;
    const auto copy = instances::clone_subtree(nodes, model_node, parent, 0);
    if (!copy) return std::nullopt;
    nodes[*copy].instance_index = set.size();
    auto& kids = nodes[parent].children;
    std::size_t at = kids.size();
    for (std::size_t k = 0; k < kids.size(); ++k)
        if (kids[k] == set.back()) at = k + 1;
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), *copy);
    instances::renumber(nodes, *copy, 0);
    ++instances_added;
    record(model::AddInstance{nodes[*copy].som});
    return copy;
}

void XHost::remove_instance(std::uint64_t parent, std::string_view name, std::uint64_t i) {
    const auto set = nodes::instances(nodes, parent, name);
    if (i >= set.size() || set.size() <= std::max<std::uint64_t>(nodes[set[i]].min_occurs, 1)) return;
    model::XfaEffect e = model::RemoveInstance{nodes[set[i]].som};
    if (!reserve(e, nodes[set[i]].som.size())) return;
    nodes[set[i]].removed = true;
    for (std::size_t k = i + 1; k < set.size(); ++k) {
        nodes[set[k]].instance_index = k - 1;
        instances::renumber(nodes, set[k], 0);
    }
    record(std::move(e));
}

void XHost::set_instances(std::uint64_t parent, std::string_view name, std::uint64_t count) {
    const std::uint64_t target = std::min(count, kMaxInstanceCount);
    for (int step = 0; step < 1001; ++step) {
        const std::uint64_t have = nodes::instances(nodes, parent, name).size();
        if (have < target) {
            if (!add_instance(parent, name)) return;
        } else if (have > target) {
            remove_instance(parent, name, have - 1);
            if (nodes::instances(nodes, parent, name).size() == have) return;
        } else {
            return;
        }
    }
}

}  // namespace dovel_js::xfa::host

namespace dovel_js::xfa::instances {

using host::HNode;

std::string child_som(std::string_view parent_som, std::string_view name, std::uint64_t index) {
    if (name.empty() || name.front() == '#') return std::string(parent_som);
    std::string s;
    if (!parent_som.empty()) {
        s.append(parent_som);
        s += '.';
    }
    s.append(name);
    s += '[';
    s += std::to_string(index);
    s += ']';
    return s;
}

namespace {

bool copied(const HNode& child) { return !child.removed && !(child.repeatable && child.instance_index != 0); }

}  // namespace

std::optional<std::uint64_t> clone_subtree(std::vector<HNode>& nodes, std::uint64_t node, std::uint64_t parent,
                                           std::uint64_t depth) {
    if (depth > host::kMaxCopyDepth || nodes.size() > host::kMaxNodes - 1 || node >= nodes.size()) return std::nullopt;
    HNode n;
    {
        const HNode& src = nodes[node];
        n.name = src.name;
        n.presence = src.presence;
        n.access = src.access;
        n.kind = src.kind;
        n.numeric = src.numeric;
        n.repeatable = src.repeatable;
        n.min_occurs = src.min_occurs;
        n.max_occurs = src.max_occurs;
        n.instance_index = src.instance_index;
    }
    n.parent = parent;
    const std::uint64_t id = nodes.size();
    nodes.push_back(std::move(n));
    const std::vector<std::uint64_t> kids = nodes[node].children;
    std::vector<std::uint64_t> out;
    for (std::uint64_t c : kids) {
        if (c >= nodes.size() || !copied(nodes[c])) continue;
        if (const auto cc = clone_subtree(nodes, c, id, depth + 1)) out.push_back(*cc);
    }
    nodes[id].children = std::move(out);
    return id;
}

std::uint64_t subtree_bytes(const std::vector<HNode>& nodes, std::uint64_t node, std::uint64_t depth) {
    if (node >= nodes.size() || depth >= 65) return 0;
    const auto add = [](std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    };
    std::uint64_t n = add(add(208, nodes[node].name.size()), nodes[node].som.size());
    for (std::uint64_t c : nodes[node].children)
        if (c < nodes.size() && copied(nodes[c])) n = add(n, subtree_bytes(nodes, c, depth + 1));
    return n;
}

void renumber(std::vector<HNode>& nodes, std::uint64_t node, std::uint64_t depth) {
    if (depth > host::kMaxCopyDepth || node >= nodes.size()) return;
    const auto p = nodes[node].parent;
    const std::string parent_som = p && *p < nodes.size() ? nodes[*p].som : std::string();
    nodes[node].som = child_som(parent_som, nodes[node].name, nodes[node].instance_index);
    const std::vector<std::uint64_t> kids = nodes[node].children;
    for (std::uint64_t c : kids) renumber(nodes, c, depth + 1);
}

}  // namespace dovel_js::xfa::instances
