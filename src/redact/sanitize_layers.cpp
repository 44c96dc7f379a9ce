// Hidden layers: which optional-content groups the default configuration
// hides, and configurations cleaned of the removed groups.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "redact/page.h"
#include "redact/sanitize.h"
#include "redact/sanitize_detail.h"
#include "redact/sanitize_owned.h"

namespace dovel_redact::sanitize {

namespace {

using dovel_cos::object::Array;
using detail::cos;

// Works out which optional-content groups the default configuration hides, and rewrites
// configurations so that they no longer mention removed groups. The first job only reads:
// `hidden_layers` combines the base state with the ON and OFF lists, then adds groups switched off
// by View usage. The second runs from `configs_without` through `config_without` to `filtered` and
// `array_step`, which call each other down nested arrays. An empty optional means "drop this
// value" throughout. The shared seen map holds the keep-or-drop answer for each reference, so an
// indirect object is cleaned once, in place, and cycles end.
std::vector<ObjRef> refs_in(const Document& doc, const Dict& dict, std::string_view key) {
    std::vector<ObjRef> out;
    const Object* value = dict.get(key);
    if (!value) return out;
    const auto resolved = doc.resolve(*value);
    if (const auto* a = resolved->as_array()) {
        for (const Object& e : *a) {
            if (auto r = e.as_ref()) out.push_back(*r);
        }
    }
    return out;
}

bool has(const std::vector<ObjRef>& list, ObjRef r) { return std::find(list.begin(), list.end(), r) != list.end(); }

// The object's dictionary as a plain dictionary value; none otherwise.
std::optional<Dict> plain_dict(const Object& object) {
    // Returning a copy lets callers edit the dictionary and keep it after the source object is
    // gone.
    const Dict* d = dict_of(&object);
    if (!d) return std::nullopt;
    return *d;
}

// Filters one array's elements through `filtered`. A value that is not an array comes back
// unchanged, so strings and surviving groups pass straight through.
std::expected<std::optional<Object>, RedactError> array_step(Document& doc, const Object& value,
                                                             const Removal& removal, std::size_t depth,
                                                             SeenMap& seen) {
    const auto* array = value.as_array();
    if (!array) return std::optional<Object>(value);
    Array kept;
    bool had_non_string = false;
    for (const Object& e : *array) {
        if (!e.as_string()) had_non_string = true;
        // Each array level adds one to the depth, which is what `filtered` measures against its
        // limit.
        auto f = filtered(doc, e, removal, depth + 1, seen);
        if (!f) return std::unexpected(std::move(f.error()));
        if (*f) kept.push_back(std::move(**f));
    }
    // A nested array left with nothing but labels goes too, so a removed group does not leave its
    // heading behind. With object 5 removed, a nested [(Title) 5 0 R] keeps only (Title) and is
    // dropped, and [5 0 R] ends empty and is dropped as well. A nested [(Title)] stays, because it
    // held only strings from the start. At depth 0 the array is kept even when empty.
    if (depth > 0 && had_non_string &&
        std::all_of(kept.begin(), kept.end(), [](const Object& e) { return e.as_string() != nullptr; }))
        return std::optional<Object>();
    return std::optional<Object>(Object(std::move(kept)));
}

// Writes `answer` over the object at `r` when it differs from `object`.
std::expected<void, RedactError> write_if_changed(Document& doc, ObjRef r, const Object& object,
                                                  const Object& answer) {
    // A missing object is read as a default `Object`, which the filters in `filtered` and
    // `as_filter` hand back unchanged, so this test also keeps such references from causing a
    // write.
    if (answer == object) return {};
    if (auto w = doc.set_existing(r.num, r.generation, answer); !w) return cos(std::move(w.error()));
    return {};
}

// Cleans one usage dictionary: it goes when its /OCGs list ends up empty, but stays when it had no
// /OCGs at all.
std::expected<std::optional<Object>, RedactError> usage_filter(Document& doc, const Object& usage,
                                                               const Removal& removal, SeenMap& seen) {
    auto copy = plain_dict(usage);
    if (!copy) return std::optional<Object>();
    if (const Object* ocgs = copy->get("OCGs")) {
        auto f = filtered(doc, Object(*ocgs), removal, 0, seen);
        if (!f) return std::unexpected(std::move(f.error()));
        // Nothing comes back when /OCGs is itself a removed reference or one already marked as
        // dropped.
        if (!*f) return std::optional<Object>();
        // At depth 0 an emptied array comes back as an empty array, not as none, so emptiness
        // needs its own test. When /OCGs is a reference, `filtered` returns that same reference
        // after rewriting its object, hence the resolve before looking.
        const auto resolved = doc.resolve(**f);
        if (const auto* a = resolved->as_array(); a && a->empty()) return std::optional<Object>();
        copy->set("OCGs", std::move(**f));
    }
    return std::optional<Object>(Object(std::move(*copy)));
}

// A new array of the elements: a reference the seen map holds stays or goes
// as it says; a new one is entered with yes and its object given to
// `filter` (none enters it with no and drops it; a different answer is
// written over the object); a direct element is replaced by the answer.
template <class Filter>
std::expected<Array, RedactError> filter_elements(Document& doc, const Array& elements, SeenMap& seen,
                                                  Filter&& filter) {
    Array out;
    for (const Object& e : elements) {
        if (auto r = e.as_ref()) {
            if (auto it = seen.find(*r); it != seen.end()) {
                // A kept reference listed twice stays twice; the map decides whether it survives,
                // not how often it appears.
                if (it->second) out.push_back(e);
                continue;
            }
            // The entry is made before the filter runs, so a path leading back to this object
            // finds an answer instead of recursing again.
            seen[*r] = true;
            const auto object = doc.get(r->num, r->generation);
            // This copy holds the value from before the filter, which is what the answer is
            // compared with below.
            const Object target = object ? *object : Object();
            std::expected<std::optional<Object>, RedactError> u = filter(target);
            if (!u) return std::unexpected(std::move(u.error()));
            if (!*u) {
                // Corrects the provisional yes, so later mentions of this reference are dropped
                // too.
                seen[*r] = false;
                continue;
            }
            if (auto w = write_if_changed(doc, *r, target, **u); !w) return std::unexpected(std::move(w.error()));
            out.push_back(e);
        } else {
            std::expected<std::optional<Object>, RedactError> u = filter(e);
            if (!u) return std::unexpected(std::move(u.error()));
            if (*u) out.push_back(std::move(**u));
        }
    }
    return out;
}

// Filters the usage dictionaries of an /AS array. The result may be an empty array, and a value
// that is not an array is returned as it was.
std::expected<Object, RedactError> as_filter(Document& doc, const Object& value, const Removal& removal,
                                             SeenMap& seen) {
    const auto* array = value.as_array();
    if (!array) return value;
    auto out = filter_elements(doc, *array, seen,
                               [&](const Object& usage) { return usage_filter(doc, usage, removal, seen); });
    if (!out) return std::unexpected(std::move(out.error()));
    return Object(std::move(*out));
}

}  // namespace

// Lists hidden groups without duplicates: first those hidden by the lists, in /OCGs order, then
// those added by usage. A missing catalog, /OCProperties or /D gives an empty list.
std::vector<ObjRef> hidden_layers(const Document& doc) {
    std::vector<ObjRef> hidden;
    const auto root = catalog(doc);
    if (!root) return hidden;
    const auto properties = sub(doc, root->second, "OCProperties");
    if (!properties) return hidden;
    const auto config = sub(doc, *properties, "D");
    if (!config) return hidden;
    const auto all = refs_in(doc, *properties, "OCGs");
    const auto on = refs_in(doc, *config, "ON");
    const auto off = refs_in(doc, *config, "OFF");
    bool base_off = false;
    // Any base state but OFF, or none, leaves unlisted groups visible.
    if (const Object* base = config->get("BaseState")) base_off = resolve_chain(doc, *base)->is_name("OFF");
    for (const ObjRef g : all) {
        // OFF wins over ON for a group in both lists. With groups 1, 2, 3, base state OFF, ON [2]
        // and an empty OFF, groups 1 and 3 are hidden.
        if (has(off, g) || (base_off && !has(on, g))) {
            if (!has(hidden, g)) hidden.push_back(g);
        }
    }
    const Object* as_value = config->get("AS");
    if (!as_value) return hidden;
    const auto as_object = doc.resolve(*as_value);
    const auto* as = as_object->as_array();
    if (!as) return hidden;
    // `visited` holds references to usage dictionaries and to their /OCGs arrays; `looked` holds
    // groups whose own usage has been examined. Both avoid repeating work for shared objects.
    RefSet visited;
    RefSet looked;
    for (const Object& element : *as) {
        if (auto r = element.as_ref()) {
            if (!visited.insert(*r).second) continue;
        }
        const auto resolved = doc.resolve(element);
        const Dict* usage = dict_of(resolved.get());
        if (!usage) continue;
        const Object* event = usage->get("Event");
        if (!event || !event->is_name("View")) continue;
        const Object* category_value = usage->get("Category");
        if (!category_value) continue;
        const auto category = doc.resolve(*category_value);
        const auto* categories = category->as_array();
        if (!categories ||
            std::none_of(categories->begin(), categories->end(), [](const Object& c) { return c.is_name("View"); }))
            continue;
        const Object* ocgs_value = usage->get("OCGs");
        if (!ocgs_value) continue;
        if (auto r = ocgs_value->as_ref()) {
            // The array is marked only after the Event and Category tests have passed, so a usage
            // dictionary that fails them does not stop a later one from reading the same array.
            if (!visited.insert(*r).second) continue;
        }
        const auto ocgs_object = doc.resolve(*ocgs_value);
        const auto* ocgs = ocgs_object->as_array();
        if (!ocgs) continue;
        for (const Object& e : *ocgs) {
            const auto g = e.as_ref();
            // Usage can only add to the list: a group already hidden is skipped before its
            // ViewState is read, so a state of ON does not bring it back.
            if (!g || !has(all, *g) || has(hidden, *g)) continue;
            if (!looked.insert(*g).second) continue;
            const auto group_object = doc.get(g->num, g->generation);
            const Dict* group = dict_of(group_object.get());
            if (!group) continue;
            const auto use = sub(doc, *group, "Usage");
            if (!use) continue;
            const auto view = sub(doc, *use, "View");
            if (!view) continue;
            const Object* state = view->get("ViewState");
            if (state && state->is_name("OFF")) hidden.push_back(*g);
        }
    }
    return hidden;
}

// Edits its own copy and returns it; storing the dictionary is left to the caller, though arrays
// held by reference are rewritten in the document along the way.
std::expected<Dict, RedactError> config_without(Document& doc, Dict config, const Removal& removal,
                                                SeenMap& seen) {
    for (const char* key : {"ON", "OFF", "Order", "Locked", "RBGroups"}) {
        const Object* value = config.get(key);
        if (!value) continue;
        // Starting at depth 0 keeps the key's own array even when emptied. With 1 removed, an
        // RBGroups value of [[1 0 R 2 0 R]] becomes [[2 0 R]]; with both removed it becomes [].
        auto f = filtered(doc, Object(*value), removal, 0, seen);
        if (!f) return std::unexpected(std::move(f.error()));
        // A dropped value is replaced by an empty array, so the key itself stays present.
        config.set(key, *f ? std::move(**f) : Object(Array{}));
    }
    const Object* as = config.get("AS");
    if (!as) return config;
    if (auto r = as->as_ref()) {
        // An /AS array shared by several configurations has been handled once its reference is in
        // the map.
        if (seen.contains(*r)) return config;
        seen[*r] = true;
        const auto object = doc.get(r->num, r->generation);
        const Object target = object ? *object : Object();
        auto answer = as_filter(doc, target, removal, seen);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (auto w = write_if_changed(doc, *r, target, *answer); !w) return std::unexpected(std::move(w.error()));
        // The reference still points at the right object, whose content has been updated, so the
        // configuration needs no change here.
        return config;
    }
    auto answer = as_filter(doc, Object(*as), removal, seen);
    if (!answer) return std::unexpected(std::move(answer.error()));
    config.set("AS", std::move(*answer));
    return config;
}

std::expected<Array, RedactError> detail::configs_without(Document& doc, const Array& configs, const Removal& removal,
                                                  SeenMap& seen) {
    return filter_elements(doc, configs, seen,
                           [&](const Object& config) -> std::expected<std::optional<Object>, RedactError> {
                               const auto d = plain_dict(config);
                               if (!d) return std::optional<Object>();
                               // Passing the same map on means a list shared between
                               // configurations is cleaned only once.
                               auto cleaned = config_without(doc, *d, removal, seen);
                               if (!cleaned) return std::unexpected(std::move(cleaned.error()));
                               return std::optional<Object>(Object(std::move(*cleaned)));
                           });
}

// Decides whether one value stays. A kept reference is returned as itself, with any change written
// to its object; a direct value is returned in its filtered form.
std::expected<std::optional<Object>, RedactError> filtered(Document& doc, const Object& value,
                                                           const Removal& removal, std::size_t depth,
                                                           SeenMap& seen) {
    if (depth > kMaxFilterDepth) return std::unexpected(RedactError(RedactError::NestingTooDeep{}));
    const auto r = value.as_ref();
    if (!r) return array_step(doc, value, removal, depth, seen);
    // Tested before the map, so a removed group is dropped without being entered or loaded.
    if (removal.removes(*r)) return std::optional<Object>();
    if (auto it = seen.find(*r); it != seen.end()) {
        if (it->second) return std::optional<Object>(value);
        return std::optional<Object>();
    }
    // Entered as kept before descending: if array 7 contains 7 0 R, the inner mention finds this
    // entry and the recursion stops.
    seen[*r] = true;
    const auto object = doc.get(r->num, r->generation);
    const Object target = object ? *object : Object();
    // The depth is passed on unchanged, so an indirect nested array follows the same label rule as
    // a direct one.
    auto answer = array_step(doc, target, removal, depth, seen);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) {
        seen[*r] = false;
        return std::optional<Object>();
    }
    if (auto w = write_if_changed(doc, *r, target, **answer); !w) return std::unexpected(std::move(w.error()));
    return std::optional<Object>(value);
}

}  // namespace dovel_redact::sanitize
