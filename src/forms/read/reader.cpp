/*
 * Turns the form tree and the pages' annotation lists into a flat list of terminal fields. A page
 * pass maps annotations to pages; `Walker` then descends from the entries of Fields, handing
 * inherited entries down by value and appending a `Field` at the nodes that end a branch or carry
 * widgets of their own. Page widgets not reached that way are climbed to their topmost ancestor
 * and walked by the same `Walker`, and tab ranks come last. One `Seen` serves the whole run: the
 * first walk to reach a node or widget keeps it, so the order of walking shapes the result.
 * `field_again` rebuilds the inherited entries for one field and reuses the `Walker` with a new
 * `Seen`.
 */
#include "forms/read/reader.h"

#include <algorithm>
#include <cmath>

#include "forms/appearance/toolkit.h"
#include "forms/read/actions.h"
#include "forms/read/lookups.h"
#include "forms/read/recording.h"
#include "forms/read/values.h"
#include "forms/tab_order.h"
#include "xfa/pdf/markers.h"

namespace dovel_forms::read {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The two budgets are shared by all fields of a run, not renewed per field: one is handed to the
// script reads, the other to the reads of V and DV.
Seen::Seen(const Document& doc)
    : visited(doc), claimed(doc), listed(doc), script_budget(form_budget()), value_budget(form_budget()) {}

PageMap::PageMap(const Document& doc) : widget_places(doc), other_places(doc), by_parent(doc) {}

// An annotation sits in at most one of the two tables, since `page_pass` asks this method before
// it adds to either; the order of the lookups affects speed, not the answer.
const tab_order::AnnotPlace* PageMap::page_of(ObjRef ref) const {
    if (const auto* placed = widget_places.find(ref)) return placed;
    if (other_places.empty()) return nullptr;
    return other_places.find(ref);
}

namespace {

SharedObject load(const Document& doc, ObjRef ref) { return doc.get(ref.num, ref.generation); }

bool is_widget(const Dict& d) { return d.name("Subtype") == std::optional<std::string_view>("Widget"); }

// The direct references of an entry that resolves to an array.
std::vector<ObjRef> refs_in(const Document& doc, const Dict& d, std::string_view key) {
    std::vector<ObjRef> out;
    auto value = resolved(doc, d, key);
    const auto* array = value ? value->as_array() : nullptr;
    if (!array) return out;
    out.reserve(array->size());
    // Elements written in place are dropped: the walker tells nodes apart by reference and could
    // not mark such a one as visited.
    for (const auto& e : *array)
        if (auto ref = e.as_ref()) out.push_back(*ref);
    return out;
}

// The Annots array of one page object, unless it is an indirect array
// `walked` already holds.
template <class F>
void page_annots(const Document& doc, const Object* page, RefSet& walked, F&& f) {
    const Dict* d = dict_of(page);
    if (!d) return;
    const Object* entry = d->get("Annots");
    if (!entry) return;
    if (auto ref = entry->as_ref()) {
        // Marked before it is resolved, so a second page naming the same array stops here even
        // when the array turned out unreadable.
        if (!walked.insert(*ref)) return;
        auto annots = doc.resolve(*entry);
        if (const auto* array = annots ? annots->as_array() : nullptr) f(*array);
        return;
    }
    // A direct array is read where it stands, in the page object.
    if (const auto* array = entry->as_array()) f(*array);
}

// The Annots arrays of the pages, each array object once: pages sharing one
// indirect array get it only for the first of them.
template <class F>
void for_each_annots(const Document& doc, const std::vector<ObjRef>& pages, F&& f) {
    RefSet walked(doc);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // `page` owns the object in which a direct Annots array lies, so it has to live until the
        // callback returns.
        auto page = load_part(doc, pages[p], Part::PageNode);
        page_annots(doc, page.get(), walked, [&](const dovel_cos::object::Array& annots) { f(p, annots); });
    }
}

// The returned kind counts only when `known` is true; Text is a filler for an unrecognised type.
// The push-button bit is tested before the radio bit, so a Btn with both set is a PushButton, and
// with no flags at all Btn gives CheckBox and Ch gives List.
FieldKind kind_of(std::string_view ft, std::uint32_t ff, bool& known) {
    known = true;
    if (ft == "Tx") return FieldKind::Text;
    if (ft == "Ch") return (ff & kFlagCombo) ? FieldKind::Combo : FieldKind::List;
    if (ft == "Sig") return FieldKind::Signature;
    if (ft == "Btn") {
        if (ff & kFlagPushButton) return FieldKind::PushButton;
        if (ff & kFlagRadio) return FieldKind::Radio;
        return FieldKind::CheckBox;
    }
    known = false;
    return FieldKind::Text;
}

// Gives left, bottom, right, top whichever two opposite corners are stored: [100 20 10 50] becomes
// {10, 20, 100, 50}. One missing or non-numeric element makes the whole rectangle zero rather than
// partly filled.
std::array<double, 4> rect_of(const Document& doc, const Dict& d) {
    auto value = resolved(doc, d, "Rect");
    const auto* array = value ? value->as_array() : nullptr;
    if (!array || array->size() != 4) return {0, 0, 0, 0};
    std::array<double, 4> r{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto e = doc.resolve((*array)[i]);
        if (!e || (e->kind() != Object::Kind::Integer && e->kind() != Object::Kind::Real)) return {0, 0, 0, 0};
        r[i] = *e->as_f64();
    }
    // A NaN coordinate yields to the other one.
    auto lo = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    // The explicit tests are needed because comparisons with NaN are false, which would make the
    // result depend on argument order: std::max(NaN, 5) is NaN, std::max(5, NaN) is 5. Two NaN
    // values still give NaN.
    auto hi = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    return {lo(r[0], r[2]), lo(r[1], r[3]), hi(r[0], r[2]), hi(r[1], r[3])};
}

// A value outside the unsigned 32-bit range counts as absent, so in `take_level` an Ff of -1
// leaves the parent's flags in force instead of wrapping to all bits set.
std::optional<std::uint32_t> flags_in(const Document& doc, const Dict& d) {
    auto v = number_entry(doc, d, "Ff");
    if (!v || *v < 0 || *v > 4294967295LL) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Borrows from the running `Walker::walk` call: `dict` and `da` refer to data held there, so an
// instance must not outlive that call.
struct FieldInputs {
    ObjRef reference;
    const Dict* dict;
    FieldKind kind;
    std::uint32_t flags;
    const std::optional<std::string>& da;
};

// Gives none just when the object is no dictionary. Other unusable entries leave their member at
// its default, so a widget listed by no page is still returned, without a page.
std::optional<Widget> read_widget(const Document& doc, ObjRef ref, const Object* object, const FieldInputs& field,
                                  const PageMap& map, Seen& seen) {
    const Dict* d = dict_of(object);
    if (!d) return std::nullopt;
    Widget w;
    w.reference = ref;
    w.rect = rect_of(doc, *d);
    const auto annot_flags = number_entry(doc, *d, "F").value_or(0);
    w.locked = annot_flags & 128;
    // Two annotation flags count as hidden, Hidden (2) and NoView (32): an F of 36 is 32 + 4, so
    // the widget is hidden.
    w.hidden = annot_flags & (2 | 32);
    std::uint32_t own = 0;
    // When the widget is the field itself, its Ff is already part of `field.flags`. A separate
    // widget can add the read-only bit through its own Ff but cannot clear the field's.
    if (ref != field.reference) own = flags_in(doc, *d).value_or(0);
    w.read_only = (field.flags | own) & kFlagReadOnly;
    if (field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio) {
        auto ap = resolved(doc, *d, "AP");
        if (const Dict* ap_dict = dict_of(ap.get())) {
            auto normal = resolved(doc, *ap_dict, "N");
            if (const Dict* states = dict_of(normal.get())) {
                // Takes the first key other than Off in the dictionary's own order. An N holding
                // nothing but Off leaves `on_state` unset.
                for (const auto& [key, value] : *states) {
                    if (key != "Off") {
                        w.on_state = name_text(key);
                        break;
                    }
                }
            }
        }
    }
    if (const auto* placed = map.page_of(ref)) w.page = placed->page;
    if (auto as = d->name("AS")) w.state = name_text(*as);
    w.rotation = appearance::mk_rotation(doc, *d);
    if (field.kind == FieldKind::PushButton) {
        auto mk = resolved(doc, *d, "MK");
        if (const Dict* mk_dict = dict_of(mk.get())) {
            auto ca = resolved(doc, *mk_dict, "CA");
            if (ca && ca->as_string()) w.caption = ca->as_string()->to_text();
        }
    }
    if (field.kind == FieldKind::Text) {
        std::optional<Object> action;
        auto aa = resolved(doc, *d, "AA");
        const Dict* aa_dict = dict_of(aa.get());
        // The mouse-up entry U takes precedence over A by its mere presence: when U holds
        // something other than JavaScript, A is not tried in its place.
        if (aa_dict && aa_dict->contains("U")) action = *aa_dict->get("U");
        else if (const Object* a = d->get("A")) action = *a;
        if (action) {
            auto resolved_action = doc.resolve(*action);
            const Dict* ad = dict_of(resolved_action.get());
            if (ad && ad->name("S") == std::optional<std::string_view>("JavaScript"))
                w.mouse_up_script = script(doc, *resolved_action, seen.script_budget);
        }
    }
    if (field.kind == FieldKind::List)
        w.list_rows = appearance::list_rows_of(doc, field.da ? std::string_view(*field.da) : kDefaultDa, field.dict, *d);
    if (field.kind == FieldKind::Radio) {
        w.round = true;
    } else if (field.kind == FieldKind::CheckBox) {
        w.round = dovel_xfa::pdf::markers::is_round(doc, *d);
    }
    return w;
}

// Pairs are (export value, shown text), and a plain string serves as both: [[(1) (One)] (Two)]
// gives {1, One} and {Two, Two}. Elements that do not resolve, arrays shorter than two and pairs
// with a half that is no text are left out.
std::vector<std::pair<std::string, std::string>> options_of(const Document& doc, const Dict& d) {
    std::vector<std::pair<std::string, std::string>> out;
    auto opt = resolved(doc, d, "Opt");
    const auto* array = opt ? opt->as_array() : nullptr;
    if (!array) return out;
    for (const auto& element : *array) {
        auto e = doc.resolve(element);
        if (!e) continue;
        if (const auto* pair = e->as_array()) {
            if (pair->size() < 2) continue;
            auto exported = text_of(doc, &(*pair)[0]);
            auto shown = text_of(doc, &(*pair)[1]);
            if (exported && shown) out.emplace_back(std::move(*exported), std::move(*shown));
        } else if (auto text = text_of(doc, e.get())) {
            out.emplace_back(*text, *text);
        }
    }
    return out;
}

// One level's own entries over what the levels above hand down.
void take_level(const Document& doc, const Dict& d, Inherited& inherited) {
    // Names join with a dot, and a level without T adds nothing: "a" above and T "b" here give
    // "a.b". An entry that is absent or unreadable leaves the value from above standing.
    if (auto t = text_entry(doc, d, "T"))
        inherited.name = inherited.name.empty() ? std::move(*t) : inherited.name + "." + *t;
    if (auto ft = d.name("FT")) inherited.ft = std::string(*ft);
    if (auto ff = flags_in(doc, d)) inherited.ff = ff;
    // V and DV are kept as written, possibly still a reference; `walk` has them resolved once it
    // reaches a terminal field.
    if (const Object* v = d.get("V")) inherited.v = *v;
    if (const Object* dv = d.get("DV")) inherited.dv = *dv;
    if (auto da = text_entry(doc, d, "DA")) inherited.da = std::move(da);
    if (auto q = number_entry(doc, d, "Q")) inherited.q = q;
    // Zero or less cancels a limit from above, while an absent MaxLen keeps it: 10 above and 0
    // here means no limit.
    if (auto max_len = number_entry(doc, d, "MaxLen")) {
        if (*max_len > 0) inherited.max_len = static_cast<std::uint64_t>(*max_len);
        else inherited.max_len.reset();
    }
}

// What the form dictionary hands to its top-level fields.
Inherited form_level(const Document& doc) {
    // Just DA and Q have defaults at form level; the other members start empty, as they all do
    // when there is no form dictionary.
    Inherited root;
    if (auto form = acroform(doc)) {
        root.da = text_entry(doc, *form, "DA");
        root.q = number_entry(doc, *form, "Q");
    }
    return root;
}

// Fields are appended depth first, a node's descendants before the node itself. The members are
// references, so the caller keeps the document, map, state and output vector alive while walking.
struct Walker {
    const Document& doc;
    const PageMap& map;
    Seen& seen;
    std::vector<Field>& out;

    void walk(ObjRef r, const Inherited& parent, int depth) {
        // Roots start at depth 0, so depth 64 is still read and depth 65 is not.
        if (depth > kMaxTreeDepth) return;
        // The first visit wins: a node reachable through two parents is read with the entries
        // inherited on the first route, and a cycle in Kids ends here.
        if (!seen.visited.insert(r)) return;
        auto object = load(doc, r);
        const Dict* d = dict_of(object.get());
        if (!d) return;
        Inherited inherited = parent;
        take_level(doc, *d, inherited);

        // Each kid is loaded once here and its object kept for the steps below.
        struct Kid {
            ObjRef ref;
            SharedObject object;
            const Dict* dict;
        };
        std::vector<Kid> field_kids, widget_kids;
        for (ObjRef kid : refs_in(doc, *d, "Kids")) {
            auto kid_object = load(doc, kid);
            const Dict* kd = dict_of(kid_object.get());
            // T alone decides between the two lists. `widget_kids` can therefore hold kids that
            // are no widgets, or no dictionaries (`dict` is null), which later steps have to allow
            // for.
            if (kd && kd->contains("T")) field_kids.push_back({kid, std::move(kid_object), kd});
            else widget_kids.push_back({kid, std::move(kid_object), kd});
        }
        // Points into `field_kids`, which must not grow from here on.
        std::vector<const Kid*> kept;
        for (const Kid& kid : field_kids) {
            // Kids leading back up are dropped before the node is judged, not left to `visited`:
            // kept, they would make it look like an inner node. A field whose Kids names just
            // itself is thus still read as terminal. `r` is tested apart because it joins `path`
            // further down.
            if (kid.ref == r || std::find(seen.path.begin(), seen.path.end(), kid.ref) != seen.path.end()) continue;
            // A kid that Fields also lists and that names another Parent, or none, is left to its
            // own turn as a root instead of being read with this node's entries.
            if (seen.listed.contains(kid.ref) && kid.dict->reference("Parent") != std::optional<ObjRef>(r)) continue;
            kept.push_back(&kid);
        }
        if (!kept.empty()) {
            seen.path.push_back(r);
            for (const Kid* kid : kept) {
                auto kid_parent = kid->dict->reference("Parent");
                if (kid_parent == std::optional<ObjRef>(r)) {
                    walk(kid->ref, inherited, depth + 1);
                } else {
                    // The kid's name follows its own Parent entry, while type, flags, values and
                    // the rest still come from this node. With T "b", a Parent whose qualified
                    // name is "x" gives "x.b", and no Parent gives "b".
                    Inherited other = inherited;
                    other.name.clear();
                    if (kid_parent) other.name = qualified_name(doc, *kid_parent).value_or("");
                    walk(kid->ref, other, depth + 1);
                }
            }
            seen.path.pop_back();
            // Beside field kids, just real widgets count. If some remain, this node is read as a
            // field too, after its descendants; otherwise it is purely an inner node.
            std::erase_if(widget_kids, [&](const Kid& w) { return !w.dict || !is_widget(*w.dict); });
            if (widget_kids.empty()) return;
        }

        // Without a type from here or above there is no field. This comes before any widget is
        // claimed, so its widgets stay free for another field.
        if (!inherited.ft) return;
        bool known = false;
        const std::uint32_t ff = inherited.ff.value_or(0);
        const FieldKind kind = kind_of(*inherited.ft, ff, known);
        if (!known) return;

        std::vector<ObjRef> widget_refs;
        std::vector<SharedObject> widget_objects;
        const bool any_widget_kid =
            std::any_of(widget_kids.begin(), widget_kids.end(), [&](const Kid& w) { return w.dict && is_widget(*w.dict); });
        // Field and widget in one dictionary: Rect is the sign, not Subtype. Widgets that pages
        // attach through `by_parent` are considered just in the other branch.
        if (!any_widget_kid && d->contains("Rect")) {
            widget_refs.push_back(r);
            widget_objects.push_back(object);
        } else {
            for (const Kid& w : widget_kids) widget_refs.push_back(w.ref), widget_objects.push_back(w.object);
            // Page widgets that name this field as Parent but may be missing from its Kids. Their
            // object slots stay null and are loaded when the widgets are read.
            if (const auto* adopted = map.by_parent.find(r)) {
                widget_refs.insert(widget_refs.end(), adopted->begin(), adopted->end());
                widget_objects.resize(widget_refs.size());
            }
        }
        {
            // Compacts both vectors in step, so that index i keeps meaning the same widget in
            // each. Kids 5, 7 followed by page widgets 7, 9 leaves 5, 7, 9; a widget already
            // claimed by an earlier field drops out as well.
            std::size_t keep = 0;
            for (std::size_t i = 0; i < widget_refs.size(); ++i) {
                if (!seen.claimed.insert(widget_refs[i])) continue;
                widget_refs[keep] = widget_refs[i];
                widget_objects[keep] = std::move(widget_objects[i]);
                ++keep;
            }
            widget_refs.resize(keep);
            widget_objects.resize(keep);
        }

        Field field;
        // Has to follow the claiming above, so that the actions are gathered with this field's own
        // widgets.
        field.actions = actions_of(doc, *d, widget_refs, seen.script_budget);
        if (*inherited.ft == "Btn" && inherited.ff && (*inherited.ff & kFlagPushButton)) {
            if (dovel_xfa::pdf::markers::is_image(doc, *d))
                field.button = af::ButtonAction::ImportIcon{};
            else
                field.button = button_action(doc, *d, widget_refs, seen.script_budget, &map.pages);
        }
        const FieldInputs inputs{r, d, kind, ff, inherited.da};
        for (std::size_t i = 0; i < widget_refs.size(); ++i) {
            if (!widget_objects[i]) widget_objects[i] = load(doc, widget_refs[i]);
            // A reference whose object is no dictionary yields no widget, so `field.widgets` can
            // be shorter than `widget_refs`.
            if (auto widget = read_widget(doc, widget_refs[i], widget_objects[i].get(), inputs, map, seen))
                field.widgets.push_back(std::move(*widget));
        }
        field.options = options_of(doc, *d);
        field.values = values_of(doc, inherited.v ? &*inherited.v : nullptr, seen.value_budget);
        field.defaults = values_of(doc, inherited.dv ? &*inherited.dv : nullptr, seen.value_budget);
        const bool single_list = kind == FieldKind::List && !(ff & kFlagMultiSelect);
        if (single_list) {
            // Recorded apart because the trimming below loses it: V [(a) (b)] leaves the values
            // {a}, which alone would look the same as a plain string V.
            if (inherited.v) {
                auto v = doc.resolve(*inherited.v);
                field.value_array = v && v->as_array();
            }
            if (field.values.size() > 1) field.values.erase(field.values.begin() + 1, field.values.end());
            if (field.defaults.size() > 1) field.defaults.erase(field.defaults.begin() + 1, field.defaults.end());
        }
        if (kind == FieldKind::Combo || kind == FieldKind::List) {
            // Uses the values after trimming. The result is cut once more below, since the listed
            // indices can bring in further options.
            field.selected =
                selected_options(field.options, field.values, listed_indices(doc, *d, field.options.size()));
            if (single_list && field.selected.size() > 1) field.selected.erase(field.selected.begin() + 1, field.selected.end());
        }
        field.name = std::move(inherited.name);
        field.max_len = inherited.max_len;
        field.da = inherited.da.value_or(std::string(kDefaultDa));
        field.quadding = inherited.q.value_or(0);
        field.tooltip = text_entry(doc, *d, "TU");
        field.reference = r;
        field.kind = kind;
        field.flags = ff;
        out.push_back(std::move(field));
    }
};

}  // namespace

// `current` moves up only after the parent proved to be a dictionary, so a Parent that leads
// nowhere ends the climb at the last readable node, which is returned as the top.
std::optional<ObjRef> unlisted_root(const Document& doc, ObjRef start, const RefSet& visited) {
    std::unordered_set<ObjRef> chain{start};
    ObjRef current = start;
    while (true) {
        auto object = load(doc, current);
        const Dict* d = dict_of(object.get());
        if (!d) break;
        auto parent = d->reference("Parent");
        if (!parent) break;
        auto up = load(doc, *parent);
        if (!dict_of(up.get())) break;
        current = *parent;
        // The set counts `start` too: the 64th parent brings it to 65 and gives none. A failed
        // insert means the chain has come back on itself.
        if (!chain.insert(current).second || chain.size() >= kMaxChain) return std::nullopt;
        if (visited.contains(current)) return std::nullopt;
    }
    // Still needed after the loop for a `start` without a usable parent, which the test inside
    // never looked at.
    if (visited.contains(current)) return std::nullopt;
    return current;
}

PageMap page_pass(const Document& doc) {
    PageMap map(doc);
    // One walk: each page's annotations are read from the object the walk
    // loaded for it, as `for_each_annots` would load it again.
    RefSet walked(doc);
    PageWalk walk(doc);
    while (auto page = walk.next()) {
        // Taken before the push, so `p` is the index this page gets in `map.pages`.
        const std::size_t p = map.pages.size();
        map.pages.push_back(*page);
        page_annots(doc, walk.page().get(), walked, [&](const dovel_cos::object::Array& annots) {
            for (std::size_t k = 0; k < annots.size(); ++k) {
                // Annotations written in place have no reference to look up and are passed over,
                // but `k` still counts them, so a place is the true position in the array.
                auto ref = annots[k].as_ref();
                if (!ref) continue;
                // The first listing fixes the place. A repeated widget is noted as a further
                // listing but not entered in `by_parent` again.
                if (map.page_of(*ref)) {
                    if (map.widget_places.contains(*ref)) map.widget_listings.push_back(*ref);
                    continue;
                }
                const tab_order::AnnotPlace place{p, k};
                // The summary read before this pass already found most of a
                // manual's annotations (its links) no widget: not parsed again.
                if (!Recording::active() && doc.handoff_refused(ref->num, &is_read_whole)) {
                    map.other_places.try_emplace(*ref, place);
                    continue;
                }
                auto object = load_part(doc, *ref, Part::NotWidget);
                const Dict* d = dict_of(object.get());
                // Unreadable objects are entered here as well, so a later listing of the same
                // reference is settled by `page_of` without loading it again.
                if (!d || !is_widget(*d)) {
                    map.other_places.try_emplace(*ref, place);
                    continue;
                }
                map.widget_places.try_emplace(*ref, place);
                map.widget_listings.push_back(*ref);
                // With a T of its own the widget is a field, not a bare widget of its parent, so
                // it must not be handed to the parent through `by_parent`.
                if (d->contains("T")) continue;
                if (auto parent = d->reference("Parent")) map.by_parent[*parent].push_back(*ref);
            }
        });
    }
    return map;
}

namespace {

// `fresh`: `map` was made by this reading itself, on this state and under
// the same recording, so what its pass found is known here.
Fields enumerate_with(const Document& doc, const PageMap& map, bool fresh);

}  // namespace

Fields enumerate(const Document& doc) { return enumerate_with(doc, page_pass(doc), true); }

// The caller's map may come from an earlier pass, so the listings are read from the pages again
// rather than taken from `widget_listings`.
Fields enumerate(const Document& doc, const PageMap& map) { return enumerate_with(doc, map, false); }

namespace {

Fields enumerate_with(const Document& doc, const PageMap& map, bool fresh) {
    Seen seen(doc);
    Fields result;
    Walker walker{doc, map, seen, result.fields};
    const Inherited root = form_level(doc);
    auto form = acroform(doc);
    std::vector<ObjRef> roots;
    if (form) roots = refs_in(doc, *form, "Fields");
    // All roots are marked before the first walk, because `walk` consults `listed` for kids that
    // may appear later in Fields.
    for (ObjRef r : roots) seen.listed.insert(r);
    // Most forms list each terminal field at the top.
    result.fields.reserve(roots.size());
    for (ObjRef r : roots) {
        auto object = load(doc, r);
        const Dict* d = dict_of(object.get());
        // A listed node with a Parent but no T is a piece of a field that Fields leaves out.
        // Walking from its top ancestor first gives it the right name and inherited entries.
        if (d && !d->contains("T") && d->contains("Parent")) {
            if (auto top = unlisted_root(doc, r, seen.visited)) walker.walk(*top, root, 0);
            // Claimed means the walk from the top took it as a widget. If not, the ordinary walk
            // below gets its chance, and returns at once when the node was already visited.
            if (seen.claimed.contains(r)) continue;
        }
        walker.walk(r, root, 0);
    }
    // Must be read before adoption starts: the fields appended after this point are the adopted
    // ones.
    const std::size_t listed_count = result.fields.size();
    auto adopt = [&](ObjRef ref) {
        if (seen.visited.contains(ref) || seen.claimed.contains(ref)) return;
        auto object = load_part(doc, ref, Part::NotWidget);
        const Dict* d = dict_of(object.get());
        if (!d || !is_widget(*d)) return;
        // A widget with none of these three entries has nothing tying it to a form field.
        if (!d->contains("FT") && !d->contains("T") && !d->contains("Parent")) return;
        // Walks the whole tree from the top, so sibling widgets listed later are mostly found
        // visited or claimed and cost just the two lookups above.
        if (auto top = unlisted_root(doc, ref, seen.visited)) walker.walk(*top, root, 0);
    };
    if (fresh) {
        // The same listings in the same order as walking the pages again;
        // the annotations that are no widgets are skipped there anyway.
        for (const ObjRef ref : map.widget_listings) adopt(ref);
    } else {
        for_each_annots(doc, map.pages, [&](std::size_t, const dovel_cos::object::Array& annots) {
            for (const auto& element : annots)
                if (auto ref = element.as_ref()) adopt(*ref);
        });
    }
    // Comes after adoption so that the widgets of adopted fields are ranked together with the
    // rest.
    tab_order::rank_tabs(
        doc, map.pages,
        [&](ObjRef ref) { return map.page_of(ref); },
        result.fields);
    result.adopted = result.fields.size() - listed_count;
    return result;
}

}  // namespace

std::vector<Field> fields(const Document& doc) { return enumerate(doc).fields; }

Fields fields_with_adopted(const Document& doc) { return enumerate(doc); }

std::optional<Field> field_again(const Document& doc, const PageMap& map, const Field& before) {
    // The levels above the field through its Parent references, nearest first.
    std::vector<SharedObject> above;
    {
        std::unordered_set<ObjRef> chain{before.reference};
        auto object = load(doc, before.reference);
        const Dict* d = dict_of(object.get());
        if (!d) return std::nullopt;
        while (auto parent = d->reference("Parent")) {
            // The same loop and length limits as in `unlisted_root`, but the levels passed are
            // kept, since their entries are needed below.
            if (!chain.insert(*parent).second || chain.size() >= kMaxChain) return std::nullopt;
            auto up = load(doc, *parent);
            d = dict_of(up.get());
            if (!d) break;
            above.push_back(std::move(up));
        }
    }
    if (above.size() > static_cast<std::size_t>(kMaxTreeDepth)) return std::nullopt;
    Inherited inherited = form_level(doc);
    // From the topmost level down, because nearer levels override and names join in that order:
    // parents stored as {b, a} give "a.b". The field's own level is left to `walk`, which would
    // otherwise add its T twice.
    for (auto it = above.rbegin(); it != above.rend(); ++it) take_level(doc, *dict_of(it->get()), inherited);
    // A new state knows nothing of what other fields claimed in a full run, so this walk may pick
    // up a widget that belongs elsewhere. The comparisons with `before` below turn such a result
    // into none.
    Seen seen(doc);
    std::vector<Field> out;
    Walker walker{doc, map, seen, out};
    walker.walk(before.reference, inherited, static_cast<int>(above.size()));
    if (out.size() != 1 || out[0].reference != before.reference || out[0].widgets.size() != before.widgets.size()) {
        return std::nullopt;
    }
    Field field = std::move(out[0]);
    // Widgets must match one by one in order, not just in number, because the tab position is
    // copied by index. It cannot be worked out here, as ranking takes the complete list of fields.
    for (std::size_t k = 0; k < field.widgets.size(); ++k) {
        if (field.widgets[k].reference != before.widgets[k].reference) return std::nullopt;
        field.widgets[k].tab = before.widgets[k].tab;
    }
    return field;
}

}  // namespace dovel_forms::read
