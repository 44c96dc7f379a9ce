// Optional content of the summary: the layers with their visibility in the
// default configuration, its radio-button groups and the layer panel rows.
#include <map>
#include <set>
#include <unordered_set>

#include "render/inspect/core.h"

namespace dovel_render::inspect::core {

namespace {

using structure::array_of;
using structure::entry;
using structure::name_of;
using structure::reference_of;

using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

}  // namespace

// Works in a fixed order: view states from /AS, then the layer list, the radio groups and the
// panel rows. The list looks up the view states, and the rows need the final positions in
// info.layers. Without an /OCProperties dictionary it returns with radio_groups and layer_order
// empty. Without /D the layers are still listed, all of them visible.
void Inspector::layers(DocInfo& info, const Dictionary& catalog) {
    info.radio_groups.clear();
    info.layer_order.clear();
    const Object* ocp = get(catalog, "OCProperties");
    const Dictionary* properties = ocp ? structure::dict_or_stream(*ocp) : nullptr;
    if (!properties) return;
    const Object* d = get(*properties, "D");
    const Dictionary* config = d ? structure::dict_or_stream(*d) : nullptr;

    IdSet hidden, shown;
    bool base_state = true;
    std::unordered_map<ObjectId, bool, ObjectIdHash> view_state;
    if (config) {
        // Collects the object ids referenced in one array of the configuration. Direct objects are
        // skipped, because groups are matched by id.
        auto refs = [&](std::string_view key, IdSet& out) {
            const Object* v = get(*config, key);
            const auto* arr = v ? array_of(*v) : nullptr;
            if (!arr) return;
            for (const auto& e : *arr) {
                if (auto id = reference_of(e)) out.insert(*id);
            }
        };
        refs("OFF", hidden);
        refs("ON", shown);
        // Only the name OFF hides layers by default; an absent entry or another name leaves them
        // visible.
        base_state = name(*config, "BaseState") != "OFF";
        const Object* as = get(*config, "AS");
        const auto* entries = as ? array_of(*as) : nullptr;
        // Counted over all /AS entries together, not for each entry.
        std::size_t total = 0;
        bool stop = false;
        // A null entries ends the loop at once. The stop flag is needed because the break further
        // down leaves only the loop over groups.
        for (std::size_t i = 0; entries && i < entries->size() && i < kMaxUsageEntries && !stop; ++i) {
            const Dictionary* usage = dict((*entries)[i]);
            if (!usage || name(*usage, "Event") != "View") continue;
            const Object* cat = get(*usage, "Category");
            const auto* categories = cat ? array_of(*cat) : nullptr;
            if (!categories) continue;
            bool view = false;
            for (std::size_t c = 0; c < categories->size() && c < kMaxUsageCategories; ++c) {
                if (name_of((*categories)[c]) == "View") view = true;
            }
            if (!view) continue;
            const Object* o = get(*usage, "OCGs");
            const auto* groups = o ? array_of(*o) : nullptr;
            if (!groups) continue;
            for (const auto& g : *groups) {
                auto id = reference_of(g);
                if (!id) continue;
                // Tested before the increment, so exactly kMaxUsageGroups references are read.
                // Repeated references, and groups without a usable ViewState, count too.
                if (total == kMaxUsageGroups) {
                    stop = true;
                    break;
                }
                ++total;
                const Dictionary* group = dict(g);
                const Object* u = group ? get(*group, "Usage") : nullptr;
                const Dictionary* usage_dict = u ? structure::dict_or_stream(*u) : nullptr;
                const Object* v = usage_dict ? get(*usage_dict, "View") : nullptr;
                const Dictionary* view_dict = v ? structure::dict_or_stream(*v) : nullptr;
                auto state = view_dict ? name(*view_dict, "ViewState") : std::nullopt;
                // An absent state differs from both names and is skipped here, so *state below has
                // a value.
                if (state != "ON" && state != "OFF") continue;
                // Starts from true and combines every state with "and", so one OFF is final. ON
                // then OFF gives true, then false; OFF then ON gives false and stays false.
                auto [it, inserted] = view_state.try_emplace(*id, true);
                it->second = it->second && *state == "ON";
            }
        }
    }

    IdSet listed;
    if (const Object* o = get(*properties, "OCGs")) {
        if (const auto* groups = array_of(*o)) {
            for (const auto& g : *groups) {
                auto id = reference_of(g);
                if (!id) continue;
                const Dictionary* group = dict(g);
                // A repeated reference keeps its first place in the list. One that does not lead
                // to a dictionary is dropped without being recorded.
                if (!group || !listed.insert(*id).second) continue;
                bool visible;
                // The first match wins: view state, /OFF, /ON, then the base state. A group in
                // both /OFF and /ON is therefore hidden unless a view state says ON.
                if (auto v = view_state.find(*id); v != view_state.end()) visible = v->second;
                else if (hidden.contains(*id)) visible = false;
                else if (shown.contains(*id)) visible = true;
                else visible = base_state;
                model::Layer layer;
                auto n = budgeted_text_within(*group, "Name", text_allowance);
                layer.name = (n && *n) ? std::move(**n) : std::string("Layer");
                layer.id = {id->number, id->generation};
                layer.visible = layer.default_visible = visible;
                info.layers.push_back(std::move(layer));
            }
        }
    }

    // Radio-button groups.
    if (config) {
        const Object* rb = get(*config, "RBGroups");
        const auto* groups = rb ? array_of(*rb) : nullptr;
        // Shared by all the groups. With 1 left, a group of two keeps its first member, is cut,
        // falls below two members and is dropped.
        std::size_t remaining = kMaxRadioReferences;
        for (std::size_t i = 0; groups && i < groups->size(); ++i) {
            const Object& g = resolve((*groups)[i]);
            const auto* members = array_of(g);
            if (!members) continue;
            std::vector<model::ObjectId> group;
            bool cut = false;
            for (const auto& m : *members) {
                auto id = reference_of(m);
                if (!id) continue;
                if (group.size() == remaining) {
                    cut = true;
                    break;
                }
                group.push_back({id->number, id->generation});
            }
            // Taken off before the group is moved away, and also for groups too small to keep.
            remaining -= group.size();
            if (group.size() >= 2) info.radio_groups.push_back(std::move(group));
            if (cut) break;
        }
    }

    // Layer panel rows.
    std::unordered_map<ObjectId, std::size_t, ObjectIdHash> positions;
    for (std::size_t i = 0; i < info.layers.size(); ++i) {
        // Rows refer to a layer by its index in info.layers, so this maps each id to that index.
        positions.try_emplace(ObjectId{info.layers[i].id.num, info.layers[i].id.gen}, i);
    }
    std::set<ObjectId> seen;
    std::map<ObjectId, std::string> labels;
    std::vector<model::LayerRow> rows;
    const Object* order = config ? entry(*config, "Order") : nullptr;
    if (order) {
        // Records the id of the /Order array itself before its items are walked, so that a nested
        // reference back to it can be recognised. This is why the value is read unresolved first.
        if (auto id = reference_of(*order)) seen.insert(*id);
        if (const auto* items = array_of(resolve(*order))) {
            std::vector<const Object*> list;
            list.reserve(items->size());
            for (const auto& e : *items) list.push_back(&e);
            layer_order_rows(list, 0, positions, seen, labels, rows);
        }
    }
    info.layer_order = std::move(rows);
}

}  // namespace dovel_render::inspect::core
