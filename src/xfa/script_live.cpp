// The live form a script run reads: every node of the template with its SOM
// path, value, presence and access (repeated subforms once per instance,
// page areas once per page that uses them), every script as an event, and
// the quick tests for scripts at all and for focus scripts.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "xfa/cos_dict.h"
#include "xfa/data/dates.h"
#include "xfa/data/path.h"
#include "xfa/script.h"
#include "xfa/text.h"
#include "xfa/traverse.h"

namespace dovel_xfa::script {

namespace {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Object;

// Both tables are indexed by the enumerator's number, so their order must follow model::Presence
// and model::Access. A number past the end gives the first word.
constexpr std::string_view kPresence[] = {"visible", "invisible", "hidden", "inactive"};
constexpr std::string_view kAccess[] = {"open", "readOnly", "protected", "nonInteractive"};

std::string presence_word(model::Presence p) {
    const auto i = static_cast<std::size_t>(p);
    return std::string(i < std::size(kPresence) ? kPresence[i] : kPresence[0]);
}

std::string access_word(model::Access a) {
    const auto i = static_cast<std::size_t>(a);
    return std::string(i < std::size(kAccess) ? kAccess[i] : kAccess[0]);
}

std::optional<std::string> stored(const std::map<std::string, std::string>& map, const std::string& som) {
    const auto it = map.find(som);
    return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The text scripts read for data of a field with a date picture: the date
// as YYYY-MM-DD when it reads under the picture, else unchanged.
std::string as_scripts_read(const model::Field& f, const std::string& text) {
    if (const auto letters = data::dates::data_date_letters(f))
        if (auto iso = data::dates::pattern_to_iso(text, *letters)) return *iso;
    return text;
}

// A field's value outside an exclusion group: its data (converted and
// normalised) or, without data, its template default.
std::string field_value(const model::Subform& root, const data::DataNode* data, const model::Field& f,
                        const std::string& som) {
    // Data that is only white space counts as no data: a stored "  " trims to nothing and the
    // template default is used. Only data goes through the date conversion; both ways end in
    // `saved_value`.
    std::string found;
    if (data)
        if (auto v = data->value_at(data::path::data_path(root, som))) found = std::string(text::trim(*v));
    if (!found.empty()) return f.saved_value(as_scripts_read(f, found));
    return f.saved_value(text::trim(value_text(f.value)));
}

// Builds the live nodes and collects their scripts in one pass. One walker serves the root subform
// and then the page areas, so the object, event and byte limits hold for the whole form. It is set
// up by position from `events` to `data`, so these members must keep their order.
struct Walker {
    std::vector<ScriptEvent> events;
    const model::Subform& root;
    const Overrides& overrides;
    const data::DataNode* data;
    std::uint64_t bytes = 0;
    std::size_t objects = 0;
    bool truncated = false;

    // Room for one more object; sets `truncated` at the cap.
    bool count() {
        if (objects >= kMaxLiveObjects) {
            truncated = true;
            return false;
        }
        ++objects;
        return true;
    }

    // Callers pass `looked_up` false for an unnamed subform, draw or area. Its path is its
    // parent's, so a lookup would give it the override stored for the parent.
    std::string presence(const std::string& som, bool looked_up, model::Presence own) const {
        if (looked_up)
            if (auto w = stored(overrides.presence, som)) return *w;
        return presence_word(own);
    }

    void push_events(const std::string& som, const std::vector<model::Script>& scripts,
                     const model::Script* calculate = nullptr, const model::Script* validate = nullptr,
                     const std::optional<std::string>& message = std::nullopt) {
        // Tested once per node, before its scripts are added, so the scripts of one node are not
        // split by the event limit.
        if (events.size() >= kMaxLiveEvents) {
            truncated = true;
            return;
        }
        auto add = [&](const model::Script& s, std::optional<std::string_view> activity,
                       const std::optional<std::string>& msg) {
            if (text::blank(s.source)) return true;
            // The first test catches a sum that wraps around. A script that does not fit ends this
            // node's scripts but adds nothing to `bytes`, so a smaller script of a later node can
            // still be taken.
            if (bytes + s.source.size() < bytes || bytes + s.source.size() > kMaxScriptBytes) {
                truncated = true;
                return false;
            }
            bytes += s.source.size();
            events.push_back({som, activity ? std::string(*activity) : s.activity, s.source, msg, s.language});
            return true;
        };
        // The order within a node is its events, then calculate, then validate. The last two get
        // their activity from here and not from the script, and the message goes with validate
        // alone.
        for (const auto& s : scripts)
            if (!add(s, std::nullopt, std::nullopt)) return;
        if (calculate && !add(*calculate, "calculate", std::nullopt)) return;
        if (validate) add(*validate, "validate", message);
    }

    FormNode field(const model::Field& f, const std::string& parent, std::uint64_t index,
                   const std::optional<std::string>& group_value) {
        FormNode n;
        n.kind = NodeKind::Field;
        n.name = f.common.name ? *f.common.name : "field";
        // The path is made from the name with its fallback, so an unnamed field still has a step
        // of its own, "field". This is why its overrides can be looked up without asking whether
        // it is named.
        n.som = traverse::with_som(parent, n.name, index);
        n.index = index;
        if (group_value) {
            // A member of an exclusion group has its first item as its "on" value and shows it
            // only when the group holds that value. With a first item of "1", a group value of "1"
            // gives "1" and a group value of "2" gives an empty string.
            const std::string on = f.items.empty() ? std::string() : f.items.front();
            n.value = on == *group_value ? on : std::string();
        } else {
            n.value = field_value(root, data, f, n.som);
        }
        push_events(n.som, f.events, f.calculate ? &*f.calculate : nullptr, f.validate ? &*f.validate : nullptr,
                    f.validate_message);
        n.presence = presence(n.som, true, f.common.presence);
        n.access = stored(overrides.access, n.som).value_or(access_word(f.access));
        n.picture = f.format_picture;
        n.numeric = f.numeric;
        n.props = f.common.props;
        if (f.ui == model::UiKind::ChoiceList)
            if (const auto it = overrides.items.find(n.som); it != overrides.items.end())
                n.props = props_with_items(*f.common.props, it->second);
        return n;
    }

    // Builds the nodes of one list of siblings. At the object limit it returns what it has so far;
    // the parents still add themselves with that partial content, and `truncated` tells the
    // caller. A list deeper than `kMaxLiveDepth` gives no nodes and does not set `truncated`.
    std::vector<FormNode> children(const std::vector<model::Node>& list, const std::string& parent,
                                   std::size_t depth) {
        std::vector<FormNode> out;
        if (depth > kMaxLiveDepth) return out;
        const auto indices = model::SomIndices::of(list);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!count()) return out;
            const std::uint64_t index = i < indices.indices.size() ? indices.indices[i] : 0;
            const model::Node& node = list[i];
            if (const auto* s = node.as<model::Subform>()) {
                // A subform writes into `out` itself because one template node may become several
                // live ones.
                if (!subform(*s, parent, index, depth, out)) return out;
            } else if (const auto* f = node.as<model::Field>()) {
                out.push_back(field(*f, parent, index, std::nullopt));
            } else if (const auto* g = node.as<model::ExclGroup>()) {
                if (!group(*g, parent, index, out)) return out;
            } else if (const auto* d = node.as<model::Draw>()) {
                FormNode n;
                n.kind = NodeKind::Draw;
                n.name = d->common.name ? *d->common.name : "draw";
                // The optional name is passed here, not `n.name`: an unnamed draw adds no step to
                // the path, and "draw" serves only as the node's name.
                n.som = traverse::with_som(parent, d->common.name, index);
                n.index = index;
                n.value = value_text(d->value);
                n.presence = presence(n.som, d->common.name.has_value(), d->common.presence);
                n.access = "open";
                n.props = d->common.props;
                out.push_back(std::move(n));
            } else if (const auto* a = node.as<model::Area>()) {
                FormNode n;
                n.kind = NodeKind::Area;
                n.name = a->common.name ? *a->common.name : "#area";
                n.som = traverse::with_som(parent, a->common.name, index);
                n.index = index;
                n.children = children(a->children, n.som, depth + 1);
                n.presence = presence(n.som, a->common.name.has_value(), a->common.presence);
                n.access = "open";
                n.props = a->common.props;
                out.push_back(std::move(n));
            }
        }
        return out;
    }

    // How many times a subform is repeated. Data rows, when there are some, replace the initial
    // count; then the maximum and the fixed limits apply. With a maximum of 5, 8 rows give 5;
    // without a maximum, 5000 rows give 1000. A result of 0 is raised to 1, so each subform has at
    // least one node.
    std::uint64_t instances(const model::Subform& s, const std::string& parent) const {
        std::uint64_t n = s.occur.initial;
        // Rows are counted only for a named subform that may repeat: a maximum of 1 settles the
        // count without the data.
        if (data && s.common.name && s.occur.max != std::optional<std::uint64_t>(1)) {
            const std::uint64_t rows = data->count(data::path::data_path(root, parent), *s.common.name);
            if (rows > 0) n = rows;
        }
        if (s.occur.max) n = std::min(n, *s.occur.max);
        return std::clamp<std::uint64_t>(n, 1, kMaxInstances);
    }

    // False when the object cap stopped the list.
    bool subform(const model::Subform& s, const std::string& parent, std::uint64_t index, std::size_t depth,
                 std::vector<FormNode>& out) {
        const std::uint64_t count_of = instances(s, parent);
        for (std::uint64_t i = 0; i < count_of; ++i) {
            // The caller has already counted the first instance, so only the later ones ask for
            // room here.
            if (i > 0 && !count()) return false;
            FormNode n;
            n.kind = NodeKind::Subform;
            n.name = s.common.name ? *s.common.name : "#subform";
            // Instances number on from the template index: index 0 with three rows gives 0, 1 and
            // 2, and each builds its content under its own path, so its fields read their own row.
            n.index = index + i;
            n.som = traverse::with_som(parent, s.common.name, n.index);
            // Pushed before the children are built, so a subform's events stand before those of
            // its content in the event list.
            push_events(n.som, s.events);
            n.children = children(s.children, n.som, depth + 1);
            n.presence = presence(n.som, s.common.name.has_value(), s.common.presence);
            n.access = "open";
            n.repeatable = s.occur.max != std::optional<std::uint64_t>(1);
            n.occur_min = s.occur.min;
            n.occur_max = s.occur.max;
            n.props = s.common.props;
            out.push_back(std::move(n));
        }
        return true;
    }

    bool group(const model::ExclGroup& g, const std::string& parent, std::uint64_t index,
               std::vector<FormNode>& out) {
        FormNode n;
        n.kind = NodeKind::ExclGroup;
        n.name = g.common.name ? *g.common.name : "group";
        n.som = traverse::with_som(parent, n.name, index);
        n.index = index;
        // The group's value comes from the data at the group's own path. Missing or blank data
        // leaves it empty; no template default is read here.
        std::optional<std::string> value;
        if (data)
            if (const auto* node = data->walk(data::path::data_path(root, n.som))) {
                const std::string_view t = text::trim(node->text);
                if (!t.empty()) value = std::string(t);
            }
        push_events(n.som, g.events);
        // The members are wrapped as nodes only because the sibling indices are worked out over a
        // list of nodes.
        std::vector<model::Node> members;
        members.reserve(g.fields.size());
        for (const auto& f : g.fields) members.emplace_back(f);
        const auto indices = model::SomIndices::of(members);
        bool stopped = false;
        for (std::size_t i = 0; i < g.fields.size(); ++i) {
            if (!count()) {
                stopped = true;
                break;
            }
            // Without a group value the members get an empty string and not none. With none,
            // `field` would look up data and a default for the member itself.
            n.children.push_back(field(g.fields[i], n.som, i < indices.indices.size() ? indices.indices[i] : 0,
                                       value.value_or(std::string())));
        }
        n.value = value.value_or(std::string());
        n.presence = presence(n.som, true, g.common.presence);
        n.access = "open";
        n.props = g.common.props;
        out.push_back(std::move(n));
        // A group cut short by the object limit is still added with the members it has; the false
        // result then stops the caller's list.
        return !stopped;
    }
};

// The page-area name of an "name[n]" step and n, or none.
std::optional<std::pair<std::string_view, std::uint64_t>> first_step(std::string_view som) {
    const std::string_view step = som.substr(0, som.find('.'));
    const std::size_t open = step.find('[');
    if (open == std::string_view::npos || step.empty() || step.back() != ']') return std::nullopt;
    std::string_view digits = step.substr(open + 1, step.size() - open - 2);
    // `from_chars` does not take a leading plus sign, so one is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::pair{step.substr(0, open), n};
}

// The root's name goes first: a path that starts with it is taken as the root's own content, even
// when a page area has the same name. `root.page_set` must be set; the caller tests it.
bool names_a_page_area(const model::Subform& root, std::string_view name) {
    if (root.common.name && *root.common.name == name) return false;
    for (const auto& a : root.page_set->areas)
        if (a.name && *a.name == name) return true;
    return false;
}

bool any_script(const std::vector<model::Script>& list, bool focus_only) {
    for (const auto& s : list)
        if ((!focus_only || s.activity == "enter" || s.activity == "exit") && !text::blank(s.source)) return true;
    return false;
}

bool field_has(const model::Field& f, bool focus) {
    if (any_script(f.events, focus)) return true;
    // Calculate and validate scripts are not focus scripts, so the focus test looks at the events
    // alone.
    if (focus) return false;
    return (f.calculate && !text::blank(f.calculate->source)) || (f.validate && !text::blank(f.validate->source));
}

bool node_has(const model::Node& node, std::size_t depth, bool focus);

bool list_has(const std::vector<model::Node>& list, std::size_t depth, bool focus) {
    // The same depth limit as the builder's, so scripts in lists the live form leaves out for
    // their depth do not count here either.
    if (depth > kMaxLiveDepth) return false;
    for (const auto& n : list)
        if (node_has(n, depth, focus)) return true;
    return false;
}

// In the focus test the events of subforms and exclusion groups are passed over and only those of
// fields count, including fields inside groups. A draw has no scripts to look at and gives false.
bool node_has(const model::Node& node, std::size_t depth, bool focus) {
    if (const auto* s = node.as<model::Subform>())
        return (!focus && any_script(s->events, false)) || list_has(s->children, depth + 1, focus);
    if (const auto* a = node.as<model::Area>()) return list_has(a->children, depth + 1, focus);
    if (const auto* f = node.as<model::Field>()) return field_has(*f, focus);
    if (const auto* g = node.as<model::ExclGroup>()) {
        if (!focus && any_script(g->events, false)) return true;
        for (const auto& f : g->fields)
            if (field_has(f, focus)) return true;
    }
    return false;
}

bool root_has(const model::Subform& root, bool focus) {
    if (!focus && any_script(root.events, false)) return true;
    // Depth 1 matches the builder, where the root is at depth 0 and both its children and a page
    // area's content start at 1.
    if (list_has(root.children, 1, focus)) return true;
    if (root.page_set)
        for (const auto& a : root.page_set->areas)
            if (list_has(a.children, 1, focus)) return true;
    return false;
}

// Relies on the numbers of `Refresh`: Unchanged 0, Changed 1, Rebuild 2, so the larger one is the
// stronger result.
Refresh worst(Refresh a, Refresh b) { return static_cast<Refresh>(std::max(static_cast<int>(a), static_cast<int>(b))); }

// Follows a data path down the live tree and refreshes the fields at its end. It holds references
// only, so the path and the data must outlive it.
struct Refresher {
    const model::Subform& root;
    const data::DataNode* data;
    const data::DataPath& path;

    Refresh at(FormNode& node, std::size_t step, std::size_t depth) const {
        Refresh result = Refresh::Unchanged;
        if (depth > kMaxLiveDepth) return result;
        for (FormNode& child : node.children) {
            // An unnamed subform and an area take no step of the data path, so their children are
            // searched with the same `step`. Only `depth` grows, which bounds the descent.
            if ((child.kind == NodeKind::Subform && child.name.starts_with('#')) || child.kind == NodeKind::Area) {
                // The search goes on with the next sibling after a match, because the same step
                // may also be found inside another unnamed subform or area.
                result = worst(result, at(child, step, depth + 1));
            } else if (child.name == path[step].name && child.index == path[step].index) {
                if (step + 1 < path.size()) {
                    result = worst(result, at(child, step + 1, depth + 1));
                } else {
                    const model::Node* t = data::path::template_object(root, child.som);
                    const auto* f = t ? t->as<model::Field>() : nullptr;
                    // Only a field has a value that can be replaced alone. Values written before
                    // this point stay changed, so the caller has to build the tree again on
                    // Rebuild.
                    if (child.kind != NodeKind::Field || !f) return Refresh::Rebuild;
                    std::string value = field_value(root, data, *f, child.som);
                    if (value != child.value) {
                        child.value = std::move(value);
                        result = worst(result, Refresh::Changed);
                    }
                }
            }
            if (result == Refresh::Rebuild) return result;
        }
        return result;
    }
};

// The presence and access words `after` gives differently from `before`,
// by SOM path; none when a word `before` gives is dropped or the list items
// differ (the nodes then take the template's own word or properties).
struct WordChanges {
    // Views into the strings of `after`, which must outlive them.
    std::map<std::string_view, std::string_view> presence, access;
};

std::optional<WordChanges> word_changes(const Overrides& before, const Overrides& after) {
    if (before.items != after.items) return std::nullopt;
    WordChanges out;
    const auto changed = [](const std::map<std::string, std::string>& was,
                            const std::map<std::string, std::string>& now,
                            std::map<std::string_view, std::string_view>& into) {
        // A path missing from `now` would need the template's own word, which the live node does
        // not keep, so the change cannot be made in place.
        for (const auto& [som, word] : was)
            if (!now.contains(som)) return false;
        // Only new or different words are kept: from {a: hidden} to {a: hidden, b: invisible} the
        // result is b alone.
        for (const auto& [som, word] : now) {
            const auto it = was.find(som);
            if (it == was.end() || it->second != word) into.emplace(som, word);
        }
        return true;
    };
    if (!changed(before.presence, after.presence, out.presence) || !changed(before.access, after.access, out.access))
        return std::nullopt;
    return out;
}

// Finds the nodes whose words change, as the walk that built the tree looks
// them up: a field's or an exclusion group's presence always, a subform's,
// draw's or area's only when it is named (its path then differs from its
// parent's), access a field's alone. A page area's instance (an area among
// the root's children) looks up nothing, but an area of the root's own
// content does: one such node named is not told apart.
template <class N>
Refresh word_refresh(N& root, const Overrides& before, const Overrides& after) {
    const auto changes = word_changes(before, after);
    if (!changes) return Refresh::Rebuild;
    if (changes->presence.empty() && changes->access.empty()) return Refresh::Unchanged;
    Refresh result = Refresh::Unchanged;
    // An explicit stack: (node, its parent's path, its depth).
    std::vector<std::tuple<N*, std::string_view, std::size_t>> stack{{&root, std::string_view(), 0}};
    while (!stack.empty()) {
        auto [n, parent, depth] = stack.back();
        stack.pop_back();
        if (const auto p = changes->presence.find(n->som); p != changes->presence.end()) {
            bool looked_up = n->kind == NodeKind::Field || n->kind == NodeKind::ExclGroup;
            if (n->kind == NodeKind::Subform || n->kind == NodeKind::Draw || n->kind == NodeKind::Area) {
                if (depth == 1 && n->kind == NodeKind::Area) return Refresh::Rebuild;
                // An unnamed node has its parent's path, so it would otherwise take the word meant
                // for the parent.
                looked_up = n->som != parent;
            }
            // A new override that repeats the word the node already has is no change: "visible"
            // stored for a visible field leaves the result as it was.
            if (looked_up && n->presence != p->second) {
                if constexpr (!std::is_const_v<N>) n->presence = std::string(p->second);
                result = Refresh::Changed;
            }
        }
        if (n->kind == NodeKind::Field)
            if (const auto a = changes->access.find(n->som); a != changes->access.end() && n->access != a->second) {
                if constexpr (!std::is_const_v<N>) n->access = std::string(a->second);
                result = Refresh::Changed;
            }
        for (auto& child : n->children) stack.emplace_back(&child, std::string_view(n->som), depth + 1);
    }
    return result;
}

}  // namespace

Refresh overrides_refresh(const FormNode& live_root, const Overrides& before, const Overrides& after) {
    return word_refresh(live_root, before, after);
}

Refresh refresh_overrides(FormNode& live_root, const Overrides& before, const Overrides& after) {
    return word_refresh(live_root, before, after);
}

Refresh refresh_value(FormNode& live_root, const model::Subform& root, const data::DataNode* data,
                      std::string_view som) {
    const model::Node* t = data::path::template_object(root, som);
    // A path that names no template field, such as one of a subform or a group, cannot be
    // refreshed by itself.
    if (!t || !t->as<model::Field>()) return Refresh::Rebuild;
    const data::DataPath path = data::path::data_path(root, som);
    if (path.empty()) return Refresh::Rebuild;
    // The path's first step has to be this root; if it is not, the path leads to no node under it
    // and nothing is touched.
    if (live_root.name != path.front().name || live_root.index != path.front().index) return Refresh::Unchanged;
    if (path.size() == 1) return Refresh::Rebuild;
    // The search starts at step 1, since step 0 has just been matched against the root.
    return Refresher{root, data, path}.at(live_root, 1, 0);
}

LiveForm form_tree_paged(const model::Subform& root, const data::DataNode* data, const Overrides& overrides,
                         const PageAreaUses& uses) {
    Walker w{{}, root, overrides, data};
    // The root as the one node of its list (its index 0), walked in place.
    std::vector<FormNode> nodes;
    // The root goes through the same code as a nested subform, so it is counted, its events come
    // first, and its children start at depth 1.
    if (w.count()) w.subform(root, "", 0, 0, nodes);
    LiveForm out;
    if (!nodes.empty()) {
        out.root = std::move(nodes.back());
    } else {
        out.root.kind = NodeKind::Empty;
        out.root.occur_min = 0;
        out.root.occur_max = std::nullopt;
    }
    if (root.page_set) {
        const auto& areas = root.page_set->areas;
        for (std::size_t ordinal = 0; ordinal < areas.size(); ++ordinal) {
            const auto& area = areas[ordinal];
            // More than one instance needs a name that no other page area has: `uses` is keyed by
            // name, so a count shared by two areas could not be divided between them.
            std::uint64_t count_of = 1;
            if (area.name) {
                const auto same = std::count_if(areas.begin(), areas.end(),
                                                [&](const model::PageArea& a) { return a.name == area.name; });
                const auto used = uses.find(*area.name);
                if (same == 1 && used != uses.end() && used->second > 0)
                    count_of = std::min(used->second, kMaxPageAreaUses);
            }
            for (std::uint64_t j = 0; j < count_of; ++j) {
                const std::string som =
                    area.name ? fmt::format("{}[{}]", *area.name, j) : fmt::format("#pageArea[{}]", ordinal);
                auto content = w.children(area.children, som, 1);
                // An area without content adds no node, and further instances of it would be empty
                // as well.
                if (content.empty()) break;
                FormNode n;
                n.kind = NodeKind::Area;
                n.name = area.name ? *area.name : "#pageArea";
                n.som = som;
                n.index = j;
                // Fixed words: no override is looked up for a page area's instance, only for its
                // content.
                n.presence = "visible";
                n.access = "open";
                n.children = std::move(content);
                // Page area instances follow the root's own children, and their events likewise
                // come after the root's.
                out.root.children.push_back(std::move(n));
            }
        }
    }
    out.events = std::move(w.events);
    out.truncated = w.truncated;
    return out;
}

// Counts the uses from two sources and keeps the larger for each name: the area names marked on
// the pages, and the highest instance index in the SOM paths of the fields.
PageAreaUses page_area_uses(const Document& doc, const model::Subform& root) {
    PageAreaUses out;
    if (!root.page_set) return out;
    const Object* r = doc.trailer.get("Root");
    const auto root_ref = r ? r->as_ref() : std::nullopt;
    const SharedObject catalog = root_ref ? doc.get(root_ref->num, root_ref->generation) : nullptr;
    const auto* c = dict_of(catalog.get());
    const SharedObject pages = c && c->get("Pages") ? doc.resolve(*c->get("Pages")) : nullptr;
    const auto* tree = dict_of(pages.get());
    const SharedObject kids = tree && tree->get("Kids") ? doc.resolve(*tree->get("Kids")) : nullptr;
    if (const auto* list = kids ? kids->as_array() : nullptr) {
        std::size_t taken = 0;
        for (const Object& k : *list) {
            const auto ref = k.as_ref();
            if (!ref) continue;
            // At most 500 references of the page tree's top /Kids are looked at, whether or not
            // they carry an area name.
            if (++taken > kMaxPageAreaUses) break;
            const SharedObject page = doc.get(ref->num, ref->generation);
            const auto* d = dict_of(page.get());
            const Object* area = d ? d->get(pdf::markers::kArea) : nullptr;
            const SharedObject name_object = area ? doc.resolve(*area) : nullptr;
            const auto* name = name_object ? name_object->as_string() : nullptr;
            if (!name) continue;
            const std::string text = name->to_text();
            if (names_a_page_area(root, text)) out[text] = std::min(out[text] + 1, kMaxPageAreaUses);
        }
    }
    for (const auto& [som, field] : fields_by_som(doc)) {
        const auto step = first_step(som);
        if (!step || !names_a_page_area(root, step->first)) continue;
        const std::string name(step->first);
        const auto it = out.try_emplace(name, 1).first;
        // The index is compared with the limit before 1 is added, so the largest 64-bit index
        // cannot wrap to 0. A field path starting with "Page1[2]" asks for 3 instances.
        const std::uint64_t wanted = step->second >= kMaxPageAreaUses ? kMaxPageAreaUses : step->second + 1;
        it->second = std::min(std::max(it->second, wanted), kMaxPageAreaUses);
    }
    return out;
}

std::vector<std::string> opening_sources(const std::vector<ScriptEvent>& events) {
    // The two activities of the first phase run together in event order. The other phases have one
    // activity, written twice to fill the pair.
    static constexpr std::array<std::array<std::string_view, 2>, 4> kPhases = {
        {{"initialize", "docReady"}, {"ready", "ready"}, {"layoutReady", "layoutReady"}, {"calculate", "calculate"}}};
    std::vector<std::string> out;
    std::size_t bytes = 0;
    for (const auto& phase : kPhases) {
        for (const auto& e : events) {
            if (out.size() >= kMaxOpeningSources) return out;
            if (e.language != model::ScriptLanguage::JavaScript) continue;
            if (e.activity != phase[0] && e.activity != phase[1]) continue;
            // A source that is too large is passed over and the search goes on, since a later one
            // may fit: with 260000 bytes taken, 5000 more are refused but 2000 are still accepted.
            if (e.source.size() > kMaxOpeningSourceBytes || bytes + e.source.size() > kMaxOpeningBytes) continue;
            // A repeated source keeps its first place: one used by both an initialize and a
            // calculate event is listed once, in the first phase.
            if (text::blank(e.source) || std::find(out.begin(), out.end(), e.source) != out.end()) continue;
            bytes += e.source.size();
            out.push_back(e.source);
        }
    }
    return out;
}

bool has_scripts(const model::Subform& root) { return root_has(root, false); }
bool has_focus_scripts(const model::Subform& root) { return root_has(root, true); }
// `depth` is the node's own level, with the root's children at 1. Lists deeper than
// `kMaxLiveDepth` are not searched, so a wrong depth moves that limit.
bool node_has_scripts(const model::Node& node, std::size_t depth) { return node_has(node, depth, false); }
bool node_has_focus_scripts(const model::Node& node, std::size_t depth) { return node_has(node, depth, true); }

}  // namespace dovel_xfa::script
