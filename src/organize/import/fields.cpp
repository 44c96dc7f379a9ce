/*
 * Merges imported PDF form fields into a target document's interactive form. The names the target
 * holds are gathered from its /Fields list and from the top of the /Parent chain above each page
 * widget; the imported trees are then walked from the top down, and a clashing name gets a
 * numbered suffix. Renames are planned first and written to the /T entries afterwards. Other
 * functions extend /Fields, split a merged dictionary and append a kid. Objects are read through
 * shared const pointers, so a change is made on a copy that is stored back.
 */
#include "organize/import/fields.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string_view>

#include "organize/pages.h"

namespace dovel_organize::import::fields {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using Shared = std::shared_ptr<const Object>;

// Accepts null and objects of other kinds, giving null for both, so callers can test once after a
// lookup. The result points into the object, so the caller has to keep its Shared alive while
// using it.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// Needs a dictionary or a stream: the stream branch does not test for null, so callers check the
// object with dict_of first.
Dict& dict_mut(Object& o) { return o.as_dict_mut() ? *o.as_dict_mut() : o.as_stream_mut()->dict; }

// A missing /T and a /T that is not a string both give an empty name, which the walks treat as a
// node adding nothing to the path.
std::string partial_name(const Document& doc, const Dict& d) {
    const Object* t = d.get("T");
    if (!t) return {};
    Shared v = doc.resolve(*t);
    const auto* s = v->as_string();
    return s ? s->to_text() : std::string();
}

// Only references are returned; a kid written directly in the array has no object number to visit
// or rename it by.
std::vector<ObjRef> kid_refs(const Document& doc, const Dict& d) {
    std::vector<ObjRef> out;
    const Object* kids = d.get("Kids");
    if (!kids) return out;
    Shared v = doc.resolve(*kids);
    if (const auto* a = v->as_array()) {
        for (const Object& e : *a) {
            if (auto r = e.as_ref()) out.push_back(*r);
        }
    }
    return out;
}

OrganizeError cos(dovel_cos::CosError e) { return OrganizeError(std::move(e)); }

// The top-level fields of the target: /AcroForm /Fields from entry
// `fields_from` on, then the fields above the widgets of its pages from page
// `pages_from` on.
std::expected<std::vector<ObjRef>, OrganizeError> target_fields(const Document& doc,
                                                                 const std::vector<PageItem>* walked,
                                                                 std::size_t fields_from = 0,
                                                                 std::size_t pages_from = 0,
                                                                 std::size_t* fields_total = nullptr) {
    std::vector<ObjRef> out;
    if (auto root = doc.root()) {
        Shared catalog = doc.get(root->num, root->generation);
        if (const Dict* cat = dict_of(catalog.get())) {
            if (const Object* form = cat->get("AcroForm")) {
                Shared f = doc.resolve(*form);
                if (const Dict* fd = dict_of(f.get())) {
                    if (const Object* list = fd->get("Fields")) {
                        Shared l = doc.resolve(*list);
                        if (const auto* a = l->as_array()) {
                            // Counts entries that are not references too, so the total can serve
                            // as the index to resume from. It is left untouched when no list is
                            // found, so the caller sets it to 0 beforehand.
                            if (fields_total) *fields_total = a->size();
                            for (std::size_t i = fields_from; i < a->size(); ++i) {
                                if (auto r = (*a)[i].as_ref()) out.push_back(*r);
                            }
                        }
                    }
                }
            }
        }
    }
    // Declared outside the branch because `walked` points into it for the rest of the function.
    std::expected<std::vector<PageItem>, OrganizeError> own;
    if (!walked) {
        own = walk(doc);
        if (!own) return std::unexpected(own.error());
        walked = &*own;
    }
    for (std::size_t i = pages_from; i < walked->size(); ++i) {
        const ObjRef page_ref = (*walked)[i].first;
        Shared page = doc.get(page_ref.num, page_ref.generation);
        const Dict* pd = dict_of(page.get());
        const Object* annots = pd ? pd->get("Annots") : nullptr;
        if (!annots) continue;
        Shared list = doc.resolve(*annots);
        const auto* a = list->as_array();
        if (!a) continue;
        for (const Object& e : *a) {
            auto r = e.as_ref();
            if (!r) continue;
            Shared annot = doc.get(r->num, r->generation);
            const Dict* ad = dict_of(annot.get());
            if (!ad) continue;
            const Object* subtype = ad->get("Subtype");
            if (!subtype || !doc.resolve(*subtype)->is_name("Widget")) continue;
            ObjRef node = *r;
            const Dict* nd = ad;
            Shared holder = annot;
            // Remembers the nodes passed, so a /Parent cycle ends the climb. For widget 12 with
            // parent 11 one step is taken, the next finds no parent, and node is 11.
            RefSet climbed{node};
            for (std::uint32_t step = 0; step < kMaxParentClimb; ++step) {
                auto parent = nd->reference("Parent");
                if (!parent || climbed.contains(*parent)) break;
                Shared p = doc.get(parent->num, parent->generation);
                const Dict* pdict = dict_of(p.get());
                if (!pdict) break;
                climbed.insert(*parent);
                node = *parent;
                nd = pdict;
                // Keeps the parent object alive while `nd` points into it, since `p` ends with
                // this pass.
                holder = p;
            }
            // Several widgets of one field push the same node; the visited set in collect_names
            // drops the repeats.
            out.push_back(node);
        }
    }
    return out;
}

}  // namespace

// An empty partial returns the parent's name unchanged, which lets a node without /T pass that
// name on to its kids.
std::string qualified_optional(const std::string& parent, const std::string& partial) {
    if (partial.empty()) return parent;
    if (parent.empty()) return partial;
    return fmt::format("{}.{}", parent, partial);
}

// Each node is named once, under the parent that reaches it first, which also ends cycles. addr
// with the kid zip gives "addr" and "addr.zip"; a nameless top node with the kid zip gives just
// "zip".
void collect_names(const Document& doc, ObjRef field, const std::string& parent, RefSet& visited,
                   std::uint32_t depth, NameSet& names) {
    if (depth > kMaxFieldDepth || !visited.insert(field).second) return;
    Shared o = doc.get(field.num, field.generation);
    const Dict* d = dict_of(o.get());
    if (!d) return;
    std::string partial = partial_name(doc, *d);
    std::string full = qualified_optional(parent, partial);
    if (!partial.empty()) names.insert(full);
    for (ObjRef kid : kid_refs(doc, *d)) collect_names(doc, kid, full, visited, depth + 1, names);
}

// A parent is settled before its kids, and they are checked under its new name. Once addr has
// become addr-1, its kid street is looked up as addr-1.street, so a whole group can move with one
// rename.
void plan_renames_under(const Document& doc, ObjRef field, const std::string& parent,
                        NameSet& taken, RenameWalk& walk, std::uint32_t depth,
                        std::vector<PlannedRename>& plan) {
    if (depth > kMaxFieldDepth || !walk.visited.insert(field).second) return;
    Shared o = doc.get(field.num, field.generation);
    const Dict* d = dict_of(o.get());
    if (!d) return;
    std::string partial = partial_name(doc, *d);
    if (!partial.empty()) {
        std::string full = qualified_optional(parent, partial);
        if (!taken.contains(full)) {
            taken.insert(full);
        } else {
            // Counters are kept per clashing full name, so a second Name goes on where the first
            // stopped instead of trying from 1 again.
            auto it = walk.counters.find(full);
            std::uint32_t n = it == walk.counters.end() ? 1 : it->second;
            std::string candidate, candidate_full;
            for (;;) {
                candidate = fmt::format("{}-{}", partial, n);
                candidate_full = qualified_optional(parent, candidate);
                // Names borne by other imported fields are avoided too, so that those can keep
                // theirs. With Name in the target and Name and Name-1 imported, 1 is refused and
                // Name becomes Name-2.
                if (!taken.contains(candidate_full) && !walk.imported.contains(candidate_full)) break;
                if (n == std::numeric_limits<std::uint32_t>::max()) break;
                ++n;
            }
            // At the largest value the counter stays put, as adding 1 would wrap it to 0.
            walk.counters[full] = n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
            plan.push_back({field, candidate, full, candidate_full});
            taken.insert(candidate_full);
            partial = candidate;
        }
    }
    std::string mine = qualified_optional(parent, partial);
    for (ObjRef kid : kid_refs(doc, *d)) plan_renames_under(doc, kid, mine, taken, walk, depth + 1, plan);
}

// Call this before the imported fields are listed in /Fields or their widgets sit on a target
// page. Otherwise their names are gathered as the target's own and they clash with themselves.
std::expected<Renames, OrganizeError> resolve_field_conflicts(Document& doc,
                                                              const std::vector<ObjRef>& imported,
                                                              const std::vector<PageItem>* pages,
                                                              Taken* kept) {
    NameSet own;
    if (kept && pages) {
        // The /Fields list only grows while a run of imports keeps `kept`;
        // a shorter one means it was changed otherwise: everything is read.
        std::size_t total = 0;
        auto fresh = target_fields(doc, pages, kept->fields_seen, kept->pages_seen, &total);
        if (!fresh) return std::unexpected(fresh.error());
        // With 4 entries seen earlier and 3 found now, the kept names may include some that are
        // gone, so they are dropped and a second read starts from 0.
        if (total < kept->fields_seen || pages->size() < kept->pages_seen) {
            *kept = Taken{};
            fresh = target_fields(doc, pages, 0, 0, &total);
            if (!fresh) return std::unexpected(fresh.error());
        }
        for (ObjRef f : *fresh) collect_names(doc, f, "", kept->visited, 0, kept->names);
        // Set after the names are in, so an error return above leaves the new entries and pages to
        // be read next time.
        kept->fields_seen = total;
        kept->pages_seen = pages->size();
    } else {
        auto existing = target_fields(doc, pages);
        if (!existing) return std::unexpected(existing.error());
        RefSet visited;
        for (ObjRef f : *existing) collect_names(doc, f, "", visited, 0, own);
    }
    // Planning adds to this set directly, which is how names from this import reach the next one.
    NameSet& taken = kept && pages ? kept->names : own;
    RenameWalk walk;
    {
        // All imported names are gathered before planning, because a field must also avoid the
        // names of those after it. The visited set is separate, since planning skips nodes already
        // in walk.visited.
        RefSet visited;
        for (ObjRef f : imported) collect_names(doc, f, "", visited, 0, walk.imported);
    }
    std::vector<PlannedRename> plan;
    for (ObjRef f : imported) plan_renames_under(doc, f, "", taken, walk, 0, plan);
    Renames renames;
    renames.reserve(plan.size());
    for (auto& step : plan) {
        Shared o = doc.get(step.field.num, step.field.generation);
        if (!dict_of(o.get())) return std::unexpected(cos(dovel_cos::CosError::not_dictionary(step.field)));
        Object copy = *o;
        // /T takes the partial name, not the full one: for addr.zip-1 it is zip-1.
        dict_mut(copy).set("T", Object(PdfString::text(step.partial)));
        if (auto r = doc.set_existing(step.field.num, step.field.generation, std::move(copy)); !r) {
            return std::unexpected(cos(r.error()));
        }
        renames.emplace_back(std::move(step.old_name), std::move(step.new_name));
    }
    return renames;
}

std::expected<void, OrganizeError> register_fields(Document& doc, const std::vector<ObjRef>& fields) {
    // Succeeds even without a catalog, and creates no empty form.
    if (fields.empty()) return {};
    auto root = doc.root();
    Shared catalog = root ? doc.get(root->num, root->generation) : nullptr;
    if (!root || !dict_of(catalog.get())) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    const Object* form_entry = dict_of(catalog.get())->get("AcroForm");
    std::optional<ObjRef> form_ref = form_entry ? form_entry->as_ref() : std::nullopt;
    Dict form;
    if (form_ref) {
        Shared f = doc.get(form_ref->num, form_ref->generation);
        if (const Dict* fd = dict_of(f.get())) form = *fd;
    } else if (form_entry && form_entry->as_dict()) {
        form = *form_entry->as_dict();
    }
    // Old entries keep their order and new ones go at the end, which resolve_field_conflicts
    // relies on when it resumes by index. The result is stored as a direct array even where
    // /Fields was a reference.
    Array list;
    if (const Object* existing = form.get("Fields")) {
        Shared l = doc.resolve(*existing);
        if (const auto* a = l->as_array()) list = *a;
    }
    RefSet present;
    for (const Object& e : list) {
        if (auto r = e.as_ref()) present.insert(*r);
    }
    for (ObjRef f : fields) {
        if (present.insert(f).second) list.emplace_back(f);
    }
    form.set("Fields", Object(std::move(list)));
    // An indirect form is rewritten under its own number, so the catalog stays as it is. A direct
    // or missing one becomes a new object, and the catalog is then pointed at it.
    if (form_ref) {
        doc.set(form_ref->num, form_ref->generation, Object(std::move(form)));
        return {};
    }
    const std::uint32_t n = doc.add(Object(std::move(form)));
    Shared again = doc.get(root->num, root->generation);
    if (!dict_of(again.get())) return std::unexpected(cos(dovel_cos::CosError::not_dictionary(*root)));
    Object cat = *again;
    dict_mut(cat).set("AcroForm", Object(ObjRef{n, 0}));
    if (auto r = doc.set_existing(root->num, root->generation, std::move(cat)); !r) {
        return std::unexpected(cos(r.error()));
    }
    return {};
}

namespace {

// A key not listed here, such as /FT, /Parent or an unknown one, goes to the field. Raise the
// array length with each key added; a length too large leaves empty entries, which would match an
// empty key.
bool widget_key(std::string_view k) {
    static constexpr std::array<std::string_view, 25> keys = {
        "A",  "C",  "F",  "H",  "M",  "P",  "R",    "AP",   "AS",   "MK",     "BS",      "CA",           "NM",
        "OC", "BM", "AF", "Type", "Rect", "Tabs", "Lang", "Border", "Subtype", "Contents", "StructParent",
        "StructParents"};
    for (auto key : keys) {
        if (key == k) return true;
    }
    return false;
}

// Used only inside /AA and separate from widget_key: C is a widget key at the top level, but as a
// trigger it stays with the field.
bool widget_trigger(std::string_view k) {
    static constexpr std::array<std::string_view, 10> keys = {"E", "X", "D", "U", "Fo",
                                                              "Bl", "PO", "PC", "PV", "PI"};
    for (auto key : keys) {
        if (key == k) return true;
    }
    return false;
}

}  // namespace

std::pair<Dict, Dict> field_and_widget(const Document& doc, const Dict& merged) {
    Dict field, widget;
    for (const auto& [key, value] : merged) {
        if (key == "AA") {
            Shared aa = doc.resolve(value);
            const Dict* ad = dict_of(aa.get());
            if (!ad) {
                // Without a dictionary there are no triggers to sort, so the value stays whole
                // with the field.
                field.set(key, value);
                continue;
            }
            Dict f, w;
            for (const auto& [k, v] : *ad) (widget_trigger(k) ? w : f).set(k, v);
            // A half without triggers gets no /AA at all.
            if (!w.empty()) widget.set("AA", Object(std::move(w)));
            if (!f.empty()) field.set("AA", Object(std::move(f)));
            continue;
        }
        (widget_key(key) ? widget : field).set(key, value);
    }
    return {std::move(field), std::move(widget)};
}

// Unlike register_fields this does not look for duplicates, and the kid's own /Parent is not set
// here.
std::expected<void, OrganizeError> add_kid(Document& doc, ObjRef parent, std::uint32_t kid) {
    Shared p = doc.get(parent.num, parent.generation);
    const Dict* pd = dict_of(p.get());
    if (pd) {
        // An indirect /Kids is extended in its own object and the parent is left alone; if that
        // object is not an array, it becomes one holding just this kid.
        if (auto kids_ref = pd->reference("Kids")) {
            Shared k = doc.get(kids_ref->num, kids_ref->generation);
            Array list;
            if (const auto* a = k->as_array()) list = *a;
            list.emplace_back(ObjRef{kid, 0});
            doc.set(kids_ref->num, kids_ref->generation, Object(std::move(list)));
            return {};
        }
    }
    if (!pd) return std::unexpected(cos(dovel_cos::CosError::not_dictionary(parent)));
    Object copy = *p;
    Dict& d = dict_mut(copy);
    Array list;
    if (const Object* kids = d.get("Kids"); kids && kids->as_array()) list = *kids->as_array();
    list.emplace_back(ObjRef{kid, 0});
    d.set("Kids", Object(std::move(list)));
    if (auto r = doc.set_existing(parent.num, parent.generation, std::move(copy)); !r) {
        return std::unexpected(cos(r.error()));
    }
    return {};
}

}  // namespace dovel_organize::import::fields
