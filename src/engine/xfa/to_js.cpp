#include "engine/xfa/to_js.h"

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xfa/data/path.h"
#include "xfa/layout/common.h"
#include "xfa/packets.h"

namespace dovel_engine::xfa {

namespace {

using dovel_js::xfa::props::XfaProp;
using dovel_js::xfa::props::XfaProps;
using dovel_xfa::data::DataNode;
using dovel_xfa::model::Props;
using dovel_xfa::script::FormNode;
using dovel_xfa::script::LiveForm;
using dovel_xfa::script::NodeKind;
namespace host = dovel_js::xfa::host;

thread_local std::size_t converted_count = 0;
thread_local std::uint64_t built_count = 0;
thread_local std::uint64_t walked_count = 0;
thread_local std::uint64_t refreshed_count = 0;
thread_local std::uint64_t cache_read_count = 0;

std::uint8_t script_kind(NodeKind k) {
    switch (k) {
        case NodeKind::Subform:
            return host::kSubform;
        case NodeKind::Field:
            return host::kField;
        case NodeKind::ExclGroup:
            return host::kExclGroup;
        case NodeKind::Draw:
            return host::kDraw;
        case NodeKind::Area:
            return host::kArea;
        case NodeKind::Empty:
            break;
    }
    return host::kOther;
}

}  // namespace

std::optional<LockedProps> props_copies(const dovel_xfa::model::Template& form) {
    ++cache_read_count;
    auto cache = form.cache.get_or_make<PropsCache>([] { return PropsCache{}; });
    if (!cache) return std::nullopt;
    // The slot keeps the cache alive as long as the template lives; the
    // caller holds the template.
    const PropsCache* slot = cache.get();
    LockedProps out{std::unique_lock<std::mutex>(cache->mutex), &cache->map, slot};
    std::erase_if(*out.map, [](const auto& entry) { return entry.second.first.expired(); });
    if (slot->last_form.live && slot->last_form.owner.expired()) slot->last_form = LastForm{};
    return out;
}

bool same_data(const DataNode& a, const DataNode& b) {
    // An explicit stack: data trees may be deep.
    std::vector<std::pair<const DataNode*, const DataNode*>> stack{{&a, &b}};
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (x->name != y->name || x->text != y->text || x->is_group != y->is_group ||
            x->children.size() != y->children.size())
            return false;
        for (std::size_t i = 0; i < x->children.size(); ++i)
            stack.emplace_back(&x->children[i], &y->children[i]);
    }
    return true;
}

std::optional<DataNode> form_data(const dovel_cos::document::Document& doc,
                                  const dovel_xfa::model::Template& form) {
    auto packets = dovel_xfa::packets::read_packets(doc);
    if (!packets || !*packets) return std::nullopt;
    // Compared as held: packets read again from the same streams share
    // their text, which is not joined to tell.
    const auto& text = (*packets)->text;
    if (auto locked = props_copies(form)) {
        const LastData& last = locked->cache->last_data;
        if (last.text && *last.text == text)
            return last.data ? std::optional<DataNode>(*last.data) : std::nullopt;
    }
    auto data = dovel_xfa::data::path::parse_packet_data(**packets);
    if (auto locked = props_copies(form)) {
        locked->cache->last_data =
            LastData{text,
                     data ? std::make_shared<const DataNode>(*data) : nullptr};
    }
    return data;
}

SharedLive form_live(const std::shared_ptr<const dovel_xfa::model::Template>& form,
                     const DataNode* data, const dovel_xfa::script::Overrides& overrides,
                     const dovel_xfa::script::PageAreaUses& uses) {
    LastForm last;
    if (auto locked = props_copies(*form)) last = locked->cache->last_form;
    // The comparisons run outside the lock, on the entry's own references.
    if (last.live && last.owner.lock() == form && last.uses == uses &&
        (data ? last.data && same_data(*last.data, *data) : !last.data)) {
        if (last.overrides == overrides) return last.live;
        // Overrides are read for the presence and access words alone: the
        // last form takes the words that changed (itself when no node's word
        // changes). The entry keeps no script tree, as for a form walked
        // anew: the runner that made one holds it while it needs it.
        using dovel_xfa::script::Refresh;
        const Refresh refresh = dovel_xfa::script::overrides_refresh(last.live->root, last.overrides, overrides);
        if (refresh != Refresh::Rebuild) {
            ++refreshed_count;
            SharedLive live = last.live;
            if (refresh == Refresh::Changed) {
                LiveForm copy = *last.live;
                dovel_xfa::script::refresh_overrides(copy.root, last.overrides, overrides);
                live = std::make_shared<const LiveForm>(std::move(copy));
            }
            if (auto locked = props_copies(*form))
                locked->cache->last_form = LastForm{form, last.data, overrides, uses, live, nullptr};
            return live;
        }
    }
    ++walked_count;
    auto live = std::make_shared<const LiveForm>(
        dovel_xfa::script::form_tree_paged(form->root, data, overrides, uses));
    if (auto locked = props_copies(*form)) {
        locked->cache->last_form = LastForm{
            form,   data ? std::make_shared<const DataNode>(*data) : nullptr, overrides, uses, live,
            nullptr};
    }
    return live;
}

LiveBuilds live_builds() { return {walked_count, refreshed_count}; }

std::uint64_t cache_reads() {
    return cache_read_count;
}

XfaProp convert_prop(const dovel_xfa::model::Prop& prop, std::size_t depth) {
    XfaProp out;
    out.name = prop.name;
    out.attrs = prop.attrs;
    out.text = prop.text;
    if (depth <= kMaxPropDepth) {
        out.children.reserve(prop.children.size());
        for (const auto& child : prop.children)
            out.children.push_back(convert_prop(child, depth + 1));
    }
    return out;
}

XfaProps convert_props(const Props& set) {
    XfaProps out;
    out.attrs = set.attrs;
    out.children.reserve(set.children.size());
    for (const auto& p : set.children) out.children.push_back(convert_prop(p, 0));
    return out;
}

namespace to_js {

namespace {
// The tree converted, sets from the locked cache (none: the template has
// none) or converted and cached.
ScriptTree build(const FormNode& root, std::optional<LockedProps>& locked);
}  // namespace

void trees(const FormNode& node,
           std::unordered_map<const Props*, std::shared_ptr<const Props>>& sets,
           std::size_t depth) {
    // An explicit stack: the tree may be deep and the caller's stack small.
    std::vector<std::pair<const FormNode*, std::size_t>> stack{{&node, depth}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        if (n->props) sets.try_emplace(n->props.get(), n->props);
        if (d >= kMaxTreeDepth) continue;
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.emplace_back(&*it, d + 1);
    }
}

ScriptTree tree(const FormNode& root, const dovel_xfa::model::Template& form) {
    // One read of the cache, held while the tree is converted. The last
    // live form's own tree: that form is shared and never changed, so its
    // root's identity stands for its content.
    auto locked = props_copies(form);
    const bool last =
        locked && locked->cache->last_form.live && &locked->cache->last_form.live->root == &root;
    if (last && locked->cache->last_form.tree) {
        converted_count = 0;
        return locked->cache->last_form.tree;
    }
    ScriptTree made_tree = build(root, locked);
    if (last) locked->cache->last_form.tree = made_tree;
    return made_tree;
}

namespace {

// One live node as a script node, its children to `kMaxTreeDepth`; `handle`
// gives each property set's conversion handle.
template <class Handle>
ScriptNode convert_node(const FormNode& node, Handle& handle, std::size_t depth) {
    ScriptNode out;
    out.max_occurs = node.occur_max;
    out.name = node.name;
    out.som = node.som;
    out.value = node.value;
    out.presence = node.presence;
    out.access = node.access;
    out.min_occurs = node.occur_min;
    out.instance_index = node.index;
    out.numeric = node.numeric;
    out.repeatable = node.repeatable;
    out.kind = script_kind(node.kind);
    if (depth <= kMaxTreeDepth - 1) {
        out.children.reserve(node.children.size());
        for (const auto& child : node.children)
            out.children.push_back(convert_node(child, handle, depth + 1));
    }
    if (node.props) out.properties = handle(node.props);
    if (node.picture)
        out.formatted = dovel_xfa::layout::common::formatted_value(*node.picture, node.value);
    return out;
}

ScriptTree build(const FormNode& root, std::optional<LockedProps>& locked) {
    ++built_count;
    // One walk: a set the cache holds while it lives is taken from it, any
    // other gets a handle that converts it on its first read, which the
    // cache then keeps.
    std::size_t fresh = 0;
    RunMap own;  // the run's handles when the template has no cache
    auto handle = [&](const std::shared_ptr<const Props>& set) -> ConvertedProps {
        const Props* id = set.get();
        if (locked) {
            auto it = locked->map->find(id);
            if (it != locked->map->end() && !it->second.first.expired()) return it->second.second;
            ++fresh;
            auto made = ConvertedProps::lazy([set] { return convert_props(*set); });
            (*locked->map)[id] = {std::weak_ptr<const Props>(set), made};
            return made;
        }
        auto [it, added] = own.try_emplace(id);
        if (added) {
            ++fresh;
            it->second = ConvertedProps::lazy([set] { return convert_props(*set); });
        }
        return it->second;
    };
    auto made = std::make_shared<const ScriptNode>(convert_node(root, handle, 0));
    converted_count = fresh;
    return made;
}

}  // namespace

std::size_t last_converted() {
    return converted_count;
}

std::uint64_t trees_built() { return built_count; }

bool converts_to(const FormNode& root, const ScriptNode& tree, const dovel_xfa::model::Template& form) {
    auto locked = props_copies(form);
    if (!locked) return false;
    // An explicit stack, as the conversion goes: the tree may be deep.
    std::vector<std::tuple<const FormNode*, const ScriptNode*, std::size_t>> stack{{&root, &tree, 0}};
    while (!stack.empty()) {
        auto [n, s, depth] = stack.back();
        stack.pop_back();
        if (s->max_occurs != n->occur_max || s->min_occurs != n->occur_min || s->instance_index != n->index ||
            s->numeric != n->numeric || s->repeatable != n->repeatable || s->kind != script_kind(n->kind) ||
            s->name != n->name || s->som != n->som || s->value != n->value || s->presence != n->presence ||
            s->access != n->access)
            return false;
        if (n->props) {
            const auto it = locked->map->find(n->props.get());
            if (it == locked->map->end() || it->second.first.expired() || it->second.second != s->properties)
                return false;
        } else if (s->properties != dovel_js::xfa::props::empty()) {
            return false;
        }
        if (n->picture ? s->formatted != dovel_xfa::layout::common::formatted_value(*n->picture, n->value)
                       : s->formatted.has_value())
            return false;
        const bool kids = depth <= kMaxTreeDepth - 1;
        if (s->children.size() != (kids ? n->children.size() : 0)) return false;
        for (std::size_t i = 0; i < s->children.size(); ++i)
            stack.emplace_back(&n->children[i], &s->children[i], depth + 1);
    }
    return true;
}

}  // namespace to_js

ScriptNode to_js_with(const FormNode& node, const RunMap& map, std::size_t depth) {
    auto handle = [&](const std::shared_ptr<const Props>& set) -> ConvertedProps {
        auto it = map.find(set.get());
        return it != map.end() ? it->second : ConvertedProps::lazy([set] { return convert_props(*set); });
    };
    return to_js::convert_node(node, handle, depth);
}

}  // namespace dovel_engine::xfa
