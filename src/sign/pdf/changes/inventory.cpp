// The stock taken of the signed version before objects are compared, and
// the validation data of the current document.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "annot/lookup.h"
#include "sign/pdf/changes.h"
#include "sign/pdf/changes/load.h"

namespace dovel_sign::pdf::changes {

namespace {

using dovel_cos::object::Array;

// A /Resources entry outside these categories, such as /ProcSet, is never followed by
// signed_page_resources.
constexpr std::array<std::string_view, 7> kCategories = {
    "Font", "XObject", "ExtGState", "ColorSpace", "Pattern", "Shading", "Properties"};
// One key outside this list makes well_formed() refuse the dictionary, so its number stays out of
// accepted_dss. The same holds for kVriEntryKeys.
constexpr std::array<std::string_view, 5> kDssKeys = {"VRI", "Certs", "OCSPs", "CRLs", "Type"};
constexpr std::array<std::string_view, 6> kVriEntryKeys = {"TS", "TU", "CRL", "Cert", "OCSP", "Type"};

// Looks at the key names only, never at the values. An empty dictionary passes.
template <std::size_t N>
bool keys_among(const Dict& d, const std::array<std::string_view, N>& allowed) {
    return std::all_of(d.begin(), d.end(), [&](const auto& entry) {
        return std::find(allowed.begin(), allowed.end(), entry.first.view()) != allowed.end();
    });
}

// Collects the numbers of a page's content streams, and of the array when that is an object of its
// own. /Contents 5 0 R naming [6 0 R 7 0 R] gives 5, 6 and 7; the same array written directly in
// the page gives 6 and 7.
void contents_of(const Document& doc, const Dict& page, NumberSet& out) {
    const Object* c = page.get("Contents");
    if (!c) return;
    if (const Array* arr = c->as_array()) {
        for (const Object& o : *arr) {
            if (auto r = o.as_ref()) out.insert(r->num);
        }
        return;
    }
    auto r = c->as_ref();
    if (!r) return;
    // Recorded before the target is loaded, so a stream that can't be read still counts as page
    // content.
    out.insert(r->num);
    SharedObject target = doc.resolve(*c);
    if (target && target->as_array()) {
        for (const Object& o : *target->as_array()) {
            if (auto e = o.as_ref()) out.insert(e->num);
        }
    }
}

void xfa_of(const Document& doc, NumberSet& out) {
    auto form = acroform(doc);
    const Object* xfa = form ? form->get("XFA") : nullptr;
    SharedObject v = xfa ? doc.resolve(*xfa) : nullptr;
    if (!v || !v->as_array()) return;
    const Array& arr = *v->as_array();
    // The array holds pairs of a name and a stream, and a last element without a partner is
    // ignored. [(template) 4 0 R (datasets) 5 0 R] records only 5, the part that form filling may
    // rewrite.
    for (std::size_t i = 0; i + 1 < arr.size(); i += 2) {
        SharedObject name = doc.resolve(arr[i]);
        const auto* s = name ? name->as_string() : nullptr;
        if (!s) continue;
        const std::string text = s->to_text();
        if (text != "datasets" && text != "form") continue;
        if (auto r = arr[i + 1].as_ref()) out.insert(r->num);
    }
}

// Walks the tree with its own stack instead of recursion, so a deep tree can't exhaust the call
// stack. Only nodes with /Kids are recorded; leaf pages are dropped when popped.
void page_tree(const Document& doc, Inventory& inv) {
    auto catalog = load::catalog(doc);
    const Object* pages = catalog ? catalog->get("Pages") : nullptr;
    if (!pages || !pages->as_ref()) return;
    std::vector<ObjRef> stack{*pages->as_ref()};
    while (!stack.empty()) {
        // Past the limit the partial sets are emptied, so no number is judged as a tree node on
        // half a walk, and tree_overflow tells the reader why they are empty.
        if (inv.tree_nodes.size() > kMaxTreeNodes) {
            inv.tree_nodes.clear();
            inv.kids_arrays.clear();
            inv.tree_overflow = true;
            return;
        }
        const ObjRef r = stack.back();
        stack.pop_back();
        SharedObject node = load::get(doc, r);
        const Dict* d = load::dict_of(node.get());
        const Object* kids = d ? d->get("Kids") : nullptr;
        if (!kids) continue;
        // A number met a second time ends the branch, which stops a /Kids loop.
        if (!inv.tree_nodes.insert(r.num).second) continue;
        // A /Kids array shared by two nodes is expanded once. A direct array has no number, so it
        // is expanded without being recorded.
        if (auto kr = kids->as_ref(); kr && !inv.kids_arrays.insert(kr->num).second) continue;
        SharedObject arr = doc.resolve(*kids);
        if (!arr || !arr->as_array()) continue;
        const Array& a = *arr->as_array();
        for (const Object& o : a) {
            if (auto k = o.as_ref()) stack.push_back(*k);
        }
    }
}

// The effective /Resources of a page: its own or the nearest ancestor's.
std::optional<Object> effective_resources(const Document& doc, ObjRef page) {
    // Ends a /Parent loop. The size test comes after the insert, so at most kMaxParentSearch - 1
    // nodes are loaded.
    std::unordered_set<ObjRef> visited;
    std::optional<ObjRef> at = page;
    while (at) {
        if (!visited.insert(*at).second || visited.size() >= kMaxParentSearch) return std::nullopt;
        SharedObject node = load::get(doc, *at);
        const Dict* d = load::dict_of(node.get());
        if (!d) return std::nullopt;
        // Given back as found, possibly still a reference, because container() needs the number
        // behind it.
        if (const Object* r = d->get("Resources")) return *r;
        at = d->reference("Parent");
    }
    return std::nullopt;
}

// Records a container held by reference; gives the object it names.
SharedObject container(const Document& doc, const Object& value, ResourceMap& map) {
    if (auto r = value.as_ref()) {
        // True means the object may gain entries, as change_kind reads it. An existing mark is
        // kept, so false from signed_page_resources_reach is not raised to true again; that
        // function turns true into false, so false wins in either order.
        if (!map.contains(r->num)) map.emplace(r->num, true);
        return load::get(doc, *r);
    }
    // A direct value has no number to record. Wrapping a copy lets the caller treat both cases
    // alike.
    return std::make_shared<const Object>(value);
}

bool well_formed(const Document& doc, const Object* o, DssRole role) {
    switch (role) {
        case DssRole::Dss: {
            const Dict* d = load::plain_dict(o);
            return d && keys_among(*d, kDssKeys);
        }
        // An empty array passes; otherwise each element must be a reference that resolves to a
        // stream.
        case DssRole::EvidenceArray: {
            const Array* a = o ? o->as_array() : nullptr;
            return a && std::all_of(a->begin(), a->end(), [&](const Object& e) {
                       if (!e.as_ref()) return false;
                       SharedObject t = doc.resolve(e);
                       return t && t->as_stream();
                   });
        }
        // A number reached only as an item never joins accepted_dss, so change_kind judges it by
        // its later checks.
        case DssRole::Item:
            return false;
        case DssRole::Vri: {
            const Dict* d = load::plain_dict(o);
            return d && std::all_of(d->begin(), d->end(), [&](const auto& entry) {
                       SharedObject t = doc.resolve(entry.second);
                       return load::plain_dict(t.get()) != nullptr;
                   });
        }
        case DssRole::VriEntry: {
            const Dict* d = load::plain_dict(o);
            return d && keys_among(*d, kVriEntryKeys);
        }
    }
    return false;
}

}  // namespace

// Lists the references met in the validation data, each with the role it was reached by. Direct
// values are walked but not listed, and an object reached twice is listed twice. Each role pushes
// only deeper ones, at the longest Dss, Vri, VriEntry, EvidenceArray, Item, so a loop of
// references still ends.
std::vector<std::pair<ObjRef, DssRole>> dss_walk(const Document& doc) {
    std::vector<std::pair<ObjRef, DssRole>> out;
    auto catalog = load::catalog(doc);
    const Object* dss = catalog ? catalog->get("DSS") : nullptr;
    if (!dss) return out;
    std::vector<std::pair<Object, DssRole>> stack{{*dss, DssRole::Dss}};
    auto push = [&stack](const Dict& d, std::string_view key, DssRole role) {
        if (const Object* v = d.get(key)) stack.emplace_back(*v, role);
    };
    for (std::size_t steps = 0; !stack.empty() && steps < kMaxDssSteps; ++steps) {
        // Moved out before the pop because the pushes below may reallocate the stack.
        auto [object, role] = std::move(stack.back());
        stack.pop_back();
        if (auto r = object.as_ref()) out.emplace_back(*r, role);
        SharedObject v = doc.resolve(object);
        const Dict* d = load::plain_dict(v.get());
        switch (role) {
            case DssRole::Dss:
                if (!d) break;
                push(*d, "VRI", DssRole::Vri);
                for (std::string_view k : {"CRLs", "Certs", "OCSPs"}) push(*d, k, DssRole::EvidenceArray);
                break;
            case DssRole::EvidenceArray:
                if (v && v->as_array()) {
                    for (const Object& e : *v->as_array()) stack.emplace_back(e, DssRole::Item);
                }
                break;
            case DssRole::Item:
                break;
            case DssRole::Vri:
                if (!d) break;
                for (const auto& entry : *d) stack.emplace_back(entry.second, DssRole::VriEntry);
                break;
            case DssRole::VriEntry:
                if (!d) break;
                push(*d, "TS", DssRole::Item);
                for (std::string_view k : {"CRL", "Cert", "OCSP"}) push(*d, k, DssRole::EvidenceArray);
                break;
        }
    }
    return out;
}

// Marks everything reachable from one resource entry as false, meaning that a change to it counts
// as page content. A reference and the object it names share one depth; each step into an array or
// dictionary adds one.
void signed_page_resources_reach(const Document& doc, const Object& object, std::uint8_t depth,
                                 const NumberSet& excluded, ResourceMap& map) {
    if (depth > kMaxReachDepth || map.size() >= kMaxReachedResources) return;
    SharedObject held;
    const Object* o = &object;
    if (auto r = object.as_ref()) {
        // Resources can point back to a page or the catalog. Marked here, a page that only gained
        // an annotation would be reported as changed page content, since change_kind looks at the
        // resources first.
        if (excluded.contains(r->num)) return;
        // A number already in the map is not walked again, which ends reference loops. If
        // container() had marked it true, it is now also used as a resource and loses the right to
        // grow.
        if (auto it = map.find(r->num); it != map.end()) {
            it->second = false;
            return;
        }
        map.emplace(r->num, false);
        held = load::get(doc, *r);
        if (!held) return;
        o = held.get();
    }
    if (const Array* a = o->as_array()) {
        for (const Object& e : *a) signed_page_resources_reach(doc, e, depth + 1, excluded, map);
    } else if (const Dict* d = load::dict_of(o)) {
        for (const auto& entry : *d)
            signed_page_resources_reach(doc, entry.second, depth + 1, excluded, map);
    }
}

void signed_page_resources(const Document& doc, std::span<const ObjRef> pages, ResourceMap& map) {
    // Filled with all pages before the first walk, as the resources of one page may lead to
    // another.
    NumberSet excluded;
    for (const ObjRef& p : pages) excluded.insert(p.num);
    if (auto root = doc.trailer.get("Root"); root && root->as_ref()) excluded.insert(root->as_ref()->num);
    for (const ObjRef& page : pages) {
        auto value = effective_resources(doc, page);
        if (!value) continue;
        SharedObject resources = container(doc, *value, map);
        const Dict* rd = load::dict_of(resources.get());
        if (!rd) continue;
        for (std::string_view category : kCategories) {
            const Object* c = rd->get(category);
            if (!c) continue;
            SharedObject cat = container(doc, *c, map);
            const Dict* cd = load::dict_of(cat.get());
            if (!cd) continue;
            for (const auto& entry : *cd) signed_page_resources_reach(doc, entry.second, 0, excluded, map);
        }
    }
}

namespace {

// The numbers of the catalog's /Extensions and of the developer extensions
// it holds by reference (one dictionary, or an array of them, a name).
void extensions_of(const Document& doc, NumberSet& out) {
    auto catalog = load::catalog(doc);
    const Object* e = catalog ? catalog->get("Extensions") : nullptr;
    if (!e) return;
    // Recorded even when the dictionary behind it can't be loaded.
    if (auto r = e->as_ref()) out.insert(r->num);
    SharedObject value = doc.resolve(*e);
    const Dict* d = load::dict_of(value.get());
    if (!d) return;
    for (const auto& [key, entry] : *d) {
        if (auto r = entry.as_ref()) out.insert(r->num);
        if (const auto* list = entry.as_array()) {
            for (const Object& item : *list) {
                if (auto r = item.as_ref()) out.insert(r->num);
            }
        }
    }
}

}  // namespace

// Notes by object number what each object was in the signed version, for change_kind to look up.
// The current document adds only its information dictionary, its extensions and the validation
// data accepted at the end.
Inventory take_inventory(const Document& current, const Document& signed_doc, std::uint64_t& budget) {
    Inventory inv;
    auto listed = dovel_annot::lookup::page_refs(signed_doc);
    // An unreadable page list counts as empty, which leaves the sets filled from the pages empty
    // too.
    const std::vector<ObjRef> pages = listed ? std::move(*listed) : std::vector<ObjRef>{};
    NumberSet annots_read;
    bool reading_annots = true;
    for (const ObjRef& p : pages) {
        inv.pages.insert(p.num);
        SharedObject page = load::get(signed_doc, p);
        const Dict* d = load::dict_of(page.get());
        if (!d) continue;
        contents_of(signed_doc, *d, inv.contents);
        const Object* annots = d->get("Annots");
        auto shared = annots ? annots->as_ref() : std::nullopt;
        if (shared) inv.annots_arrays.insert(shared->num);
        // Two pages that both name /Annots 12 0 R have the array read once. A direct array has no
        // number and is read for each page.
        if (!reading_annots || (shared && !annots_read.insert(shared->num).second)) continue;
        auto listed_annots = annot_refs(signed_doc, annots, budget);
        if (!listed_annots) {
            // After one failure no further annotation list is read, but the loop goes on, since
            // the later pages still have to give their own numbers and those of their contents.
            // The annotations found so far are kept, with annotations_complete marking the set as
            // partial.
            reading_annots = false;
            inv.annotations_complete = false;
            continue;
        }
        for (const ObjRef& a : *listed_annots) inv.annotations.insert(a.num);
    }
    xfa_of(signed_doc, inv.xfa);
    page_tree(signed_doc, inv);
    signed_page_resources(signed_doc, pages, inv.resources);
    if (auto catalog = load::catalog(signed_doc)) {
        // Only a reference sets these fields; a direct value has no number that a changed object
        // could match.
        if (auto m = catalog->reference("Metadata")) inv.metadata = m->num;
        if (auto f = catalog->reference("AcroForm")) inv.form = f->num;
        if (const Object* tree = catalog->get("StructTreeRoot")) {
            SharedObject root = signed_doc.resolve(*tree);
            if (const Dict* d = load::dict_of(root.get())) {
                if (auto p = d->reference("ParentTree")) inv.parent_tree = p->num;
            }
        }
    }
    if (auto form = acroform(signed_doc)) {
        if (auto f = form->reference("Fields")) inv.fields = f->num;
        // Goes one level down, because a new field's font is added to the /Font dictionary inside.
        // /DR 20 0 R holding /Font 21 0 R records 20 and 21, but not the fonts themselves.
        if (const Object* dr = form->get("DR")) {
            if (auto r = dr->as_ref()) inv.form_resources.insert(r->num);
            SharedObject resources = signed_doc.resolve(*dr);
            if (const Dict* rd = load::dict_of(resources.get())) {
                for (const auto& entry : *rd) {
                    if (auto r = entry.second.as_ref()) inv.form_resources.insert(r->num);
                }
            }
        }
    }
    if (auto i = signed_doc.trailer.reference("Info")) inv.info = i->num;
    if (auto i = current.trailer.reference("Info")) inv.current_info = i->num;
    // Both versions feed one set, so extensions written under a new number are recognised as well
    // as the signed ones.
    extensions_of(signed_doc, inv.extensions);
    extensions_of(current, inv.extensions);
    // Must be complete before the next loop, which looks numbers up in it.
    for (const auto& [ref, role] : dss_walk(signed_doc)) inv.signed_dss.insert(ref.num);
    for (const auto& [ref, role] : dss_walk(current)) {
        SharedObject now = load::get(current, ref);
        // A failed load gives null, which well_formed() refuses for every role, so now can be
        // dereferenced below.
        if (!well_formed(current, now.get(), role)) continue;
        SharedObject old = load::by_number(signed_doc, ref.num);
        // Accepts a number the signed version did not use, or one that already belonged to its
        // validation data and only grew. If object 30 was a font there and now holds validation
        // data, it is not in signed_dss and stays out. The absent() test comes first because old
        // may be null.
        if (load::absent(old) ||
            (inv.signed_dss.contains(ref.num) && only_grew(current, signed_doc, *old, *now, 0)))
            inv.accepted_dss.insert(ref.num);
    }
    return inv;
}

}  // namespace dovel_sign::pdf::changes
