/*
 * Gives form widgets that lack a structure parent a Form element, a /StructParent key and a
 * matching parent-tree entry. tag_form_fields checks the catalog, collects the widgets, then reads
 * the present structure tree or adds a new one; both paths yield a Tree that gathers kids and
 * parent-tree items in memory. The loop adds one element per widget and queues its entries, and
 * the updates after it write the gathered arrays back. Refusals for a malformed tree or exhausted
 * keys come before the first change to the document.
 */
#include "a11y/form_tags.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>
#include <utility>

#include "a11y/structure.h"
#include "cos/error.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_a11y::autotag_fields {

namespace {

using dovel_cos::CosError;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using structure::SharedObject;

// This key has no successor, so the checks below compare against it before they add anything.
constexpr std::int64_t kMaxKey = std::numeric_limits<std::int64_t>::max();

// A whole number the value resolves to.
std::optional<std::int64_t> whole(const Document& doc, const Object& value) {
    // Keeps an object loaded through a reference alive while the result is read from it.
    SharedObject hold;
    return structure::resolved(doc, value, hold).as_int();
}

bool resolves_to_null(const Document& doc, const Object& value) {
    SharedObject hold;
    return structure::resolved(doc, value, hold).is_null();
}

struct Widget {
    ObjRef page;
    ObjRef widget;
};

// The result follows page order and then /Annots order. That order decides which key each widget
// gets and where its Form element lands among the kids.
std::vector<Widget> untagged_widgets(const Document& doc) {
    std::vector<Widget> out;
    std::unordered_set<ObjRef> annots_seen;
    std::unordered_set<ObjRef> collected;
    for (const auto& page : dovel_model::pages(doc)) {
        const Object* annots = page.dict.get("Annots");
        if (!annots) continue;
        // Pages may share one /Annots array by reference. The second page is skipped, so the
        // shared widgets belong to the page that came first.
        if (const auto r = annots->as_ref(); r && !annots_seen.insert(*r).second) continue;
        SharedObject hold;
        const Array* list = structure::resolved(doc, *annots, hold).as_array();
        if (!list) continue;
        for (const Object& item : *list) {
            const auto ref = item.as_ref();
            // An object reference needs an indirect target, so a widget written directly in the
            // array is passed over.
            if (!ref) continue;
            const SharedObject annot = doc.get(ref->num, ref->generation);
            const Dict* d = structure::dict_of(*annot);
            if (!d) continue;
            const Object* subtype = d->get("Subtype");
            SharedObject sub_hold;
            if (!subtype || !structure::resolved(doc, *subtype, sub_hold).is_name("Widget")) continue;
            const Object* parent = d->get("StructParent");
            const auto key = parent ? whole(doc, *parent) : std::nullopt;
            // Only a whole key of zero or more marks a widget as tagged. With 3.0 it reads as 3
            // and is skipped; -1 and 2.5 leave it untagged, and the new key replaces them.
            if (key && *key >= 0) continue;
            // A widget listed on two pages is kept once, with the first page, so it cannot get two
            // keys.
            if (!collected.insert(*ref).second) continue;
            out.push_back({page.reference, *ref});
        }
    }
    return out;
}

// The tree being extended: its objects, kids, parent-tree items and first key.
struct Tree {
    ObjRef root, document, parent_tree;
    Array kids;
    Array nums;
    std::int64_t first_key = 0;
};

// Checks and copies what is needed to extend the tree without changing the document, so the caller
// can still refuse at no cost. The first failed check decides the message.
std::expected<Tree, std::string> existing_tree(const Document& doc, const Object& value) {
    Tree t;
    auto root = reference(&value, "structure tree root");
    if (!root) return std::unexpected(root.error());
    t.root = *root;
    const SharedObject root_obj = doc.get(root->num, root->generation);
    const Dict* rd = structure::dict_of(*root_obj);
    if (!rd) return std::unexpected("the structure tree root is invalid");
    auto document = root_document_ref(doc, rd->get("K"));
    if (!document) return std::unexpected(document.error());
    t.document = *document;
    const SharedObject element = doc.get(document->num, document->generation);
    const Dict* ed = structure::dict_of(*element);
    const Object* s = ed ? ed->get("S") : nullptr;
    SharedObject s_hold;
    if (!s || !structure::resolved(doc, *s, s_hold).is_name("Document"))
        return std::unexpected("the structure tree root must point directly to a Document element");
    // /K may be an array, one kid or null. An array is copied; a single kid is pushed as written,
    // not resolved, so that a reference stays a reference; null gives no kids.
    if (const Object* k = ed->get("K")) {
        SharedObject hold;
        const Object& kv = structure::resolved(doc, *k, hold);
        if (const Array* a = kv.as_array())
            t.kids = *a;
        else if (!kv.is_null())
            t.kids.push_back(*k);
    }
    auto tree = reference(rd->get("ParentTree"), "structure parent tree");
    if (!tree) return std::unexpected(tree.error());
    t.parent_tree = *tree;
    auto items = nums(doc, *tree);
    if (!items) return std::unexpected(items.error());
    // Items alternate key and value, so an odd count would leave a key without a value and break
    // the stepping by two below.
    if (items->size() % 2 != 0) return std::unexpected("the structure parent tree has an odd number of entries");
    std::optional<std::int64_t> largest;
    for (std::size_t i = 0; i < items->size(); i += 2) {
        const auto key = whole(doc, (*items)[i]);
        if (!key) return std::unexpected("the structure parent tree has a non-integer key");
        if (*key < 0) return std::unexpected("the structure parent tree has a negative key");
        // All keys are scanned, so the result does not rest on them being sorted. Negative keys
        // were refused above, which makes 0 a neutral start.
        largest = std::max(largest.value_or(0), *key);
    }
    // Has to come before the addition below, which would overflow on this key.
    if (largest && *largest == kMaxKey) return std::unexpected("the structure parent tree has no available key");
    t.first_key = largest ? *largest + 1 : 0;
    if (const Object* next = rd->get("ParentTreeNextKey"); next && !resolves_to_null(doc, *next)) {
        const auto n = whole(doc, *next);
        if (!n) return std::unexpected("the structure parent tree next key is invalid");
        if (*n < 0) return std::unexpected("the structure parent tree next key is negative");
        // The stated next key can raise the start but not lower it. With a largest key of 7, a
        // stated 4 gives 8 and a stated 20 gives 20.
        t.first_key = std::max(t.first_key, *n);
    }
    t.nums = std::move(*items);
    return t;
}

// Adds three objects in the order root, Document, parent tree. The root must exist first because
// the Document's /P names it; the root's own /K and /ParentTree are filled in by tag_form_fields
// at the end.
Tree new_tree(Document& doc) {
    Tree t;
    Dict root;
    root.set("Type", Object::name("StructTreeRoot"));
    t.root = {doc.add(Object(std::move(root))), 0};
    Dict document;
    document.set("S", Object::name("Document"));
    document.set("P", Object(t.root));
    t.document = {doc.add(Object(std::move(document))), 0};
    t.parent_tree = {doc.add(Object(Dict{})), 0};
    return t;
}

std::expected<void, std::string> update(Document& doc, ObjRef ref, const std::function<void(Dict&)>& change) {
    if (auto r = doc.update_dict(ref, change); !r) return std::unexpected(r.error().message());
    return {};
}

}  // namespace

std::expected<ObjRef, std::string> reference(const Object* value, std::string_view what) {
    const auto r = value ? value->as_ref() : std::nullopt;
    if (!r) return std::unexpected(fmt::format("the {} must be an indirect reference", what));
    return *r;
}

// Accepts two shapes: a reference to a dictionary, or an array holding exactly one reference. The
// array may itself sit behind a reference, which is why a reference to something else falls
// through to the second check.
std::expected<ObjRef, std::string> root_document_ref(const Document& doc, const Object* k) {
    constexpr std::string_view kMessage = "the structure tree root K must be an indirect reference";
    if (!k) return std::unexpected(std::string(kMessage));
    if (const auto r = k->as_ref()) {
        const SharedObject target = doc.get(r->num, r->generation);
        if (structure::dict_of(*target)) return *r;
    }
    SharedObject hold;
    const Array* a = structure::resolved(doc, *k, hold).as_array();
    if (a && a->size() == 1)
        if (const auto r = (*a)[0].as_ref()) return *r;
    return std::unexpected(std::string(kMessage));
}

// Returns copies, so the caller can append to them while the document changes. A tree split into
// /Kids has no /Nums here and is refused.
std::expected<std::vector<Object>, std::string> nums(const Document& doc, ObjRef parent_tree) {
    const SharedObject tree = doc.get(parent_tree.num, parent_tree.generation);
    const Dict* d = structure::dict_of(*tree);
    if (!d) return std::unexpected("the structure parent tree is invalid");
    const Object* n = d->get("Nums");
    SharedObject hold;
    const Array* a = n ? structure::resolved(doc, *n, hold).as_array() : nullptr;
    if (!a) return std::unexpected("the structure parent tree must use a direct Nums array");
    return std::vector<Object>(a->begin(), a->end());
}

std::expected<std::uint32_t, std::string> tag_form_fields(Document& doc) {
    const auto catalog = doc.root();
    if (!catalog) return std::unexpected("the PDF has no catalog");
    const SharedObject cat_obj = doc.get(catalog->num, catalog->generation);
    const Dict* cat = structure::dict_of(*cat_obj);
    if (!cat) return std::unexpected("the PDF catalog is invalid");
    const Object* form = cat->get("AcroForm");
    if (!form || resolves_to_null(doc, *form)) return std::unexpected("the PDF has no AcroForm fields");
    std::optional<Object> tree_value;
    // A null entry counts as no tree, so a new one is built and the entry is replaced.
    if (const Object* t = cat->get("StructTreeRoot"); t && !resolves_to_null(doc, *t)) tree_value = *t;
    // Starts from a copy of the present dictionary so that its other entries survive when /Marked
    // is set.
    Dict mark_info;
    if (const Object* m = cat->get("MarkInfo")) {
        SharedObject hold;
        if (const Dict* d = structure::dict_of(structure::resolved(doc, *m, hold))) mark_info = *d;
    }
    mark_info.set("Marked", Object(true));

    const auto widgets = untagged_widgets(doc);
    if (widgets.empty()) return std::unexpected("the AcroForm has no untagged page widgets");

    Tree tree;
    if (tree_value) {
        auto t = existing_tree(doc, *tree_value);
        if (!t) return std::unexpected(t.error());
        tree = std::move(*t);
    } else {
        tree = new_tree(doc);
    }
    // Written as a subtraction because the sum could overflow. With one widget and a first key
    // equal to the maximum, the maximum exceeds the maximum minus 1 and the call is refused.
    if (tree.first_key > kMaxKey - static_cast<std::int64_t>(widgets.size()))
        return std::unexpected("the structure parent tree has no available next key");
    const std::int64_t next_key = tree.first_key + static_cast<std::int64_t>(widgets.size());

    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const auto& [page, widget] = widgets[i];
        const std::int64_t key = tree.first_key + static_cast<std::int64_t>(i);
        Dict objr;
        objr.set("Type", Object::name("OBJR"));
        objr.set("Obj", Object(widget));
        objr.set("Pg", Object(page));
        Dict element;
        element.set("S", Object::name("Form"));
        element.set("P", Object(tree.document));
        element.set("Pg", Object(page));
        element.set("K", Object(std::move(objr)));
        const ObjRef form_ref{doc.add(Object(std::move(element))), 0};
        // The edit is made on a copy, which then replaces the object under the same number, so
        // references to the widget stay valid.
        Object copy = *doc.get(widget.num, widget.generation);
        Dict* d = copy.as_stream_mut() ? &copy.as_stream_mut()->dict : copy.as_dict_mut();
        if (!d) return std::unexpected(CosError::not_dictionary(widget).message());
        d->set("StructParent", Object(key));
        if (auto r = doc.set_existing(widget.num, widget.generation, std::move(copy)); !r)
            return std::unexpected(r.error().message());
        // The same reference goes into both arrays: the kids lead down to the element, the parent
        // tree leads back from the widget's key. New keys exceed the present ones, so appending
        // keeps a sorted array sorted.
        tree.kids.push_back(Object(form_ref));
        tree.nums.push_back(Object(key));
        tree.nums.push_back(Object(form_ref));
    }

    // The gathered arrays are moved into the document here, so tree.kids and tree.nums must not be
    // read afterwards.
    if (auto r = update(doc, tree.document, [&](Dict& d) { d.set("K", Object(std::move(tree.kids))); }); !r)
        return std::unexpected(r.error());
    if (auto r = update(doc, tree.parent_tree, [&](Dict& d) { d.set("Nums", Object(std::move(tree.nums))); }); !r)
        return std::unexpected(r.error());
    const bool fresh = !tree_value;
    if (auto r = update(doc, tree.root,
                        [&](Dict& d) {
                            // An existing root already names its Document element and parent tree,
                            // both updated in place, so only the next key changes there.
                            if (fresh) {
                                d.set("K", Object(tree.document));
                                d.set("ParentTree", Object(tree.parent_tree));
                            }
                            d.set("ParentTreeNextKey", Object(next_key));
                        });
        !r)
        return std::unexpected(r.error());
    if (auto r = update(doc, *catalog,
                        [&](Dict& d) {
                            d.set("MarkInfo", Object(std::move(mark_info)));
                            if (fresh) d.set("StructTreeRoot", Object(tree.root));
                        });
        !r)
        return std::unexpected(r.error());
    return static_cast<std::uint32_t>(widgets.size());
}

}  // namespace dovel_a11y::autotag_fields
