/*
 * Deletes pages and clears away what still leads to them. delete_pages rebuilds the page tree from
 * the kept pages, shifts the label ranges, takes the deleted pages' widgets out of the form's
 * field tree, prunes destinations, and frees the page objects last because their annotations are
 * read on the way. drop_destinations_to first removes named destinations and records their names
 * in a Dropped set, then uses that set to find bookmarks, links and an open action that lost their
 * target. Objects are changed by copying them, editing the copy and storing it under the same
 * reference.
 */
#include "organize/deletion.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "organize/labels.h"
#include "organize/outline.h"

namespace dovel_organize {

namespace {

using Shared = std::shared_ptr<const Object>;

// The pointer looks into the given object, so the caller has to keep the shared pointer it came
// from alive while using it. Null stands for a missing object as well as for one that is neither
// dictionary nor stream.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// Needs a dictionary or a stream: for anything else the stream pointer would be null and is
// dereferenced. Callers test the object with dict_of before they come here.
Dict& dict_mut(Object& o) { return o.as_dict_mut() ? *o.as_dict_mut() : o.as_stream_mut()->dict; }

std::expected<void, OrganizeError> store(Document& doc, ObjRef ref, Object obj) {
    if (auto r = doc.set_existing(ref.num, ref.generation, std::move(obj)); !r) {
        return std::unexpected(OrganizeError(r.error()));
    }
    return {};
}

// The array without the references in `gone`; none when it holds none.
std::optional<Array> without(const Object* value, const RefSet& gone) {
    const auto* a = value ? value->as_array() : nullptr;
    if (!a) return std::nullopt;
    Array out;
    bool dropped = false;
    for (const Object& e : *a) {
        auto r = e.as_ref();
        // Only direct references are compared. Other elements, and references outside the set, are
        // copied over in their order.
        if (r && gone.contains(*r)) {
            dropped = true;
            continue;
        }
        out.push_back(e);
    }
    // No result means that nothing has to be written, while an empty array means that the last
    // element went. Dropping 7 from [7 0 R] gives an empty array; dropping 7 from [8 0 R] gives
    // none.
    if (!dropped) return std::nullopt;
    return out;
}

// Page labels after deleting the pages at `sorted` (ascending, distinct).
std::expected<void, OrganizeError> shift_labels(Document& doc, const std::vector<std::uint64_t>& sorted) {
    auto ranges = labels::checked_ranges(doc);
    // A document without usable ranges keeps its labels as they are, and the deletion goes on.
    if (!ranges) return {};
    std::vector<labels::LabelRange> shifted;
    for (const auto& range : *ranges) {
        // Counts the deleted pages in front of the range. With pages 3, 4 and 5 deleted, a range
        // starting at 3 has none before it and one starting at 6 has three.
        const auto before = static_cast<std::uint64_t>(
            std::lower_bound(sorted.begin(), sorted.end(), range.start) - sorted.begin());
        labels::LabelRange moved = range;
        // Since the deleted indices are distinct, at most `start` of them can lie below `start`,
        // so the subtraction does not wrap. A start of 6 with three deleted before it becomes 3.
        moved.start = range.start >= before ? range.start - before : 0;
        // Two ranges meet when every page of the earlier one is gone, as with starts 3 and 6
        // above, which both end at 3. The later range wins because its pages are the ones still
        // there.
        if (!shifted.empty() && shifted.back().start == moved.start) {
            shifted.back() = std::move(moved);
        } else {
            shifted.push_back(std::move(moved));
        }
    }
    // Deleting pages behind the last range's start moves nothing, and the label tree is then not
    // rewritten.
    if (shifted == *ranges) return {};
    return labels::set_page_label_ranges(doc, shifted);
}

// Takes the widgets out of the field tree: each leaves its parent's /Kids
// (a parent left without kids leaves its own parent in the next round) or,
// at the top, /AcroForm /Fields.
std::expected<void, OrganizeError> detach_widgets(Document& doc, std::vector<ObjRef> work) {
    // Ends even when the /Parent links form a loop: a node enters the next round only if this
    // round took the last entry out of its /Kids, and an empty list cannot lose another.
    while (!work.empty()) {
        // The map has no fixed order, so the parents are also listed as first met and get stored
        // in that order. Grouping by parent lets each /Kids be rewritten once a round, however
        // many of its kids go.
        std::vector<ObjRef> parents_order;
        std::unordered_map<ObjRef, RefSet> by_parent;
        RefSet top;
        for (ObjRef r : work) {
            Shared o = doc.get(r.num, r.generation);
            const Dict* d = dict_of(o.get());
            if (!d) continue;
            if (auto p = d->reference("Parent")) {
                auto [it, fresh] = by_parent.try_emplace(*p);
                if (fresh) parents_order.push_back(*p);
                it->second.insert(r);
            } else {
                // Without a /Parent reference the object can only be listed in the form's /Fields,
                // which is handled once after the parents.
                top.insert(r);
            }
        }
        std::vector<ObjRef> next;
        for (ObjRef p : parents_order) {
            Shared o = doc.get(p.num, p.generation);
            const Dict* d = dict_of(o.get());
            if (!d) continue;
            const Object* kids = d->get("Kids");
            // /Kids may be an array or a reference to one. Either way the shortened list is put
            // into the parent as a direct array, and a separate array object is left unchanged.
            Shared resolved = kids ? doc.resolve(*kids) : nullptr;
            auto list = without(resolved.get(), by_parent[p]);
            if (!list) continue;
            // Say field 10 has kids 11 and 12 and both are widgets of deleted pages: 10 is left
            // with an empty list, and the next round takes 10 itself out of its parent or out of
            // /Fields.
            if (list->empty()) next.push_back(p);
            Object copy = *o;
            dict_mut(copy).set("Kids", Object(std::move(*list)));
            if (auto r = store(doc, p, std::move(copy)); !r) return r;
        }
        if (!top.empty()) {
            auto root = doc.root();
            Shared catalog = root ? doc.get(root->num, root->generation) : nullptr;
            const Dict* cat = dict_of(catalog.get());
            const Object* form = cat ? cat->get("AcroForm") : nullptr;
            // A form held directly in the catalog can be changed only by storing the catalog
            // again; a form that is an object of its own is stored under its own reference in the
            // other branch.
            if (form && form->as_dict()) {
                const Object* fields = form->as_dict()->get("Fields");
                Shared resolved = fields ? doc.resolve(*fields) : nullptr;
                if (auto list = without(resolved.get(), top)) {
                    Dict new_form = *form->as_dict();
                    new_form.set("Fields", Object(std::move(*list)));
                    Object copy = *catalog;
                    dict_mut(copy).set("AcroForm", Object(std::move(new_form)));
                    if (auto r = store(doc, *root, std::move(copy)); !r) return r;
                }
            } else if (auto form_ref = form ? form->as_ref() : std::nullopt) {
                Shared f = doc.get(form_ref->num, form_ref->generation);
                if (const Dict* fd = dict_of(f.get())) {
                    const Object* fields = fd->get("Fields");
                    Shared resolved = fields ? doc.resolve(*fields) : nullptr;
                    if (auto list = without(resolved.get(), top)) {
                        Object copy = *f;
                        dict_mut(copy).set("Fields", Object(std::move(*list)));
                        if (auto r = store(doc, *form_ref, std::move(copy)); !r) return r;
                    }
                }
            }
        }
        work = std::move(next);
    }
    return {};
}

}  // namespace

std::optional<Array> drop_widgets(const Object* value, ObjRef widget) {
    // As in the page deletion, no result tells the caller that the widget was not in the array and
    // nothing needs storing.
    return without(value, RefSet{widget});
}

std::expected<void, OrganizeError> delete_pages(Document& doc, const std::vector<std::uint64_t>& indices) {
    // This list is taken before the tree changes, and it stays the record of which pages existed
    // and in what order.
    auto pages = walk(doc);
    if (!pages) return std::unexpected(pages.error());
    // Has to come before the next loop, which uses the indices as subscripts without a test of its
    // own.
    if (auto r = check_pages(indices, pages->size()); !r) return r;
    std::vector<bool> selected(pages->size(), false);
    for (std::uint64_t i : indices) selected[static_cast<std::size_t>(i)] = true;
    std::vector<PageItem> kept;
    RefSet kept_refs;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        if (selected[i]) continue;
        kept_refs.insert((*pages)[i].first);
        kept.push_back((*pages)[i]);
    }
    // Tested before the first change, so a request to delete all pages leaves the document as it
    // was.
    if (kept.empty()) return std::unexpected(OrganizeError(OrganizeError::KeepOnePage{}));
    if (auto r = rebuild(doc, kept); !r) return r;
    // shift_labels searches by halving and counts entries, so it needs the indices ascending and
    // without repeats; callers may pass them in any order.
    std::vector<std::uint64_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (auto r = shift_labels(doc, sorted); !r) return r;

    std::vector<ObjRef> deleted;
    for (const auto& [ref, inherited] : *pages) {
        // The tree can list one page object more than once. If any of its places is kept, the
        // object is still in use and must be neither cleaned up after nor freed.
        if (!kept_refs.contains(ref)) deleted.push_back(ref);
    }
    std::vector<ObjRef> widgets;
    for (ObjRef page_ref : deleted) {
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
            // Widgets are collected only here and not freed. One that is listed twice does no
            // harm, as detach_widgets gathers them in sets.
            if (ad && ad->name("Subtype") == std::optional<std::string_view>("Widget")) widgets.push_back(*r);
        }
    }
    if (auto r = detach_widgets(doc, std::move(widgets)); !r) return r;
    if (auto r = drop_destinations_to(doc, deleted, kept); !r) return r;
    // Every earlier step that needs the pages is finished by now; freeing them sooner would hide
    // their /Annots and leave their widgets in the form.
    for (ObjRef r : deleted) doc.free(r.num, r.generation);
    return {};
}

namespace destinations {

// True for an explicit destination such as [3 0 R /Fit] when 3 0 is deleted, and for a dictionary
// that holds such an array in /D. A name, a string or a page given by number does not match; names
// are looked up by `affected`.
bool goes_to(const Document& doc, const Object& value, const RefSet& deleted) {
    Shared v = doc.resolve(value);
    if (const Dict* d = dict_of(v.get())) {
        const Object* inner = d->get("D");
        if (!inner) return false;
        v = doc.resolve(*inner);
    }
    const auto* a = v->as_array();
    if (!a || a->empty()) return false;
    auto first = (*a)[0].as_ref();
    return first && deleted.contains(*first);
}

namespace {

// The destination test: a name among the dropped ones, or a destination to
// a deleted page.
bool affected(const Document& doc, const Object* value, const RefSet& deleted, const Dropped& dropped) {
    // Lets callers pass the result of a dictionary lookup straight in, found or not.
    if (!value) return false;
    Shared v = doc.resolve(*value);
    if (const auto* s = v->as_string()) {
        // Strings and names are looked up in the same set, so a dropped entry "ch1" matches both
        // (ch1) and /ch1. The set must therefore be complete before the first call.
        return dropped.contains(std::string(s->bytes.begin(), s->bytes.end()));
    }
    if (auto n = v->as_name()) return dropped.contains(std::string(*n));
    return goes_to(doc, *v, deleted);
}

}  // namespace

bool prune_legacy(const Document& doc, Dict& dests, const RefSet& deleted, Dropped& dropped) {
    Dict out;
    bool removed = false;
    for (const auto& [key, value] : dests) {
        if (goes_to(doc, value, deleted)) {
            dropped.insert(key);
            removed = true;
            continue;
        }
        out.set(key, value);
    }
    // The dictionary is replaced only if an entry went, and the result tells the caller whether it
    // has to store anything.
    if (removed) dests = std::move(out);
    return removed;
}

bool prune_tree_node(const Document& doc, Dict& node, const RefSet& deleted, Dropped& dropped,
                     std::vector<ObjRef>& stack) {
    bool changed = false;
    if (const Object* names = node.get("Names")) {
        Shared list = doc.resolve(*names);
        if (const auto* a = list->as_array()) {
            Array kept;
            kept.reserve(a->size());
            std::size_t i = 0;
            // /Names is a flat list of key and value in turn. In [(a) x (b) y] with x going to a
            // deleted page, the first pair is skipped and its key recorded, leaving [(b) y].
            for (; i + 1 < a->size(); i += 2) {
                if (goes_to(doc, (*a)[i + 1], deleted)) {
                    Shared key = doc.resolve((*a)[i]);
                    if (const auto* s = key->as_string()) {
                        dropped.insert(std::string(s->bytes.begin(), s->bytes.end()));
                    }
                    changed = true;
                    continue;
                }
                kept.push_back((*a)[i]);
                kept.push_back((*a)[i + 1]);
            }
            // In a list of odd length the last element has no partner. The loop stops in front of
            // it, and it is carried over as it stands.
            if (i < a->size()) kept.push_back((*a)[i]);
            if (changed) node.set("Names", Object(std::move(kept)));
        }
    }
    if (const Object* kids = node.get("Kids")) {
        Shared list = doc.resolve(*kids);
        if (const auto* a = list->as_array()) {
            // The stack hands out its last entry first, so pushing the kids backwards makes the
            // tree run from left to right. This happens whether or not the node itself changed, as
            // its kids may hold names to drop.
            for (auto it = a->rbegin(); it != a->rend(); ++it) {
                if (auto r = it->as_ref()) stack.push_back(*r);
            }
        }
    }
    return changed;
}

std::expected<std::optional<Dict>, OrganizeError> prune_tree_slot(Document& doc, const Object& slot,
                                                                  const RefSet& deleted, Dropped& dropped) {
    std::vector<ObjRef> stack;
    std::optional<Dict> result;
    if (const auto* d = slot.as_dict()) {
        Dict copy = *d;
        // A root held directly in its slot has no reference to store it under, so the changed copy
        // goes back to the caller. Nodes reached by reference are stored below, and for them the
        // result stays empty.
        if (prune_tree_node(doc, copy, deleted, dropped, stack)) result = std::move(copy);
    } else if (auto r = slot.as_ref()) {
        stack.push_back(*r);
    }
    RefSet visited;
    while (!stack.empty()) {
        ObjRef r = stack.back();
        stack.pop_back();
        // A node that is its own descendant, or is shared by two parents, is handled once; without
        // this a looped tree would never finish.
        if (!visited.insert(r).second) continue;
        Shared o = doc.get(r.num, r.generation);
        // Skips nodes that are missing or of another kind, which dict_mut could not handle.
        if (!dict_of(o.get())) continue;
        Object copy = *o;
        if (prune_tree_node(doc, dict_mut(copy), deleted, dropped, stack)) {
            if (auto s = store(doc, r, std::move(copy)); !s) return std::unexpected(s.error());
        }
    }
    return result;
}

}  // namespace destinations

std::expected<void, OrganizeError> drop_destinations_to(Document& doc, const std::vector<ObjRef>& deleted_list,
                                                        const std::vector<PageItem>& kept) {
    using namespace destinations;
    const RefSet deleted(deleted_list.begin(), deleted_list.end());
    Dropped dropped;
    auto root = doc.root();
    // Reads the catalog anew on each call. The first step may store a changed catalog, and
    // building the second step's change on an older copy would bring the removed entries back.
    auto catalog = [&]() -> Shared {
        if (!root) return nullptr;
        Shared c = doc.get(root->num, root->generation);
        return dict_of(c.get()) ? c : nullptr;
    };
    // 1. The legacy destinations dictionary.
    if (Shared cat = catalog()) {
        const Object* dests = dict_of(cat.get())->get("Dests");
        // /Dests may sit in the catalog or be an object of its own; that decides whether the
        // catalog or the separate object gets stored.
        if (dests && dests->as_dict()) {
            Dict copy = *dests->as_dict();
            if (prune_legacy(doc, copy, deleted, dropped)) {
                Object c = *cat;
                dict_mut(c).set("Dests", Object(std::move(copy)));
                if (auto r = store(doc, *root, std::move(c)); !r) return r;
            }
        } else if (auto ref = dests ? dests->as_ref() : std::nullopt) {
            Shared o = doc.get(ref->num, ref->generation);
            if (dict_of(o.get())) {
                Object c = *o;
                if (prune_legacy(doc, dict_mut(c), deleted, dropped)) {
                    if (auto r = store(doc, *ref, std::move(c)); !r) return r;
                }
            }
        }
    }
    // 2. The destinations name tree.
    if (Shared cat = catalog()) {
        const Object* names = dict_of(cat.get())->get("Names");
        if (names && names->as_dict()) {
            if (const Object* slot = names->as_dict()->get("Dests")) {
                auto fresh = prune_tree_slot(doc, *slot, deleted, dropped);
                if (!fresh) return std::unexpected(fresh.error());
                // A value here means that the tree's root is a direct dictionary that changed. For
                // a root held by reference the changes are already stored and /Names needs no
                // update.
                if (*fresh) {
                    Dict new_names = *names->as_dict();
                    new_names.set("Dests", Object(std::move(**fresh)));
                    auto r = doc.update_dict(*root, [&](Dict& d) { d.set("Names", Object(new_names)); });
                    if (!r) return std::unexpected(OrganizeError(r.error()));
                }
            }
        } else if (auto ref = names ? names->as_ref() : std::nullopt) {
            // With /Names as a separate object, a changed direct root is written there and the
            // catalog stays untouched.
            Shared n = doc.get(ref->num, ref->generation);
            const Dict* nd = dict_of(n.get());
            if (const Object* slot = nd ? nd->get("Dests") : nullptr) {
                auto fresh = prune_tree_slot(doc, *slot, deleted, dropped);
                if (!fresh) return std::unexpected(fresh.error());
                if (*fresh) {
                    auto r = doc.update_dict(*ref, [&](Dict& d) { d.set("Dests", Object(std::move(**fresh))); });
                    if (!r) return std::unexpected(OrganizeError(r.error()));
                }
            }
        }
    }
    // 3. Bookmarks, then links on the kept pages.
    std::vector<ObjRef> items;
    // Read after both pruning steps, so the outline and the open action are looked up in the
    // catalog as it now is.
    Shared cat = catalog();
    if (cat) {
        if (auto outlines = dict_of(cat.get())->reference("Outlines")) {
            outline::RefSet visited;
            std::vector<ObjRef> stack{*outlines};
            while (!stack.empty()) {
                ObjRef node = stack.back();
                stack.pop_back();
                // The same visited set goes into every call, so the whole walk shares one record
                // of the nodes met. Each child joins the items to test and also the stack, because
                // it may have children of its own.
                auto children = outline::children_of(doc, node, visited);
                items.insert(items.end(), children.begin(), children.end());
                stack.insert(stack.end(), children.rbegin(), children.rend());
            }
        }
    }
    // Only kept pages are searched, since links on the deleted pages go away with them.
    // Annotations written directly into the array have no reference to store a change under and
    // are passed over.
    for (const auto& [page_ref, inherited] : kept) {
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
            if (ad && ad->name("Subtype") == std::optional<std::string_view>("Link")) items.push_back(*r);
        }
    }
    // 4, 5. The tasks.
    std::vector<std::pair<ObjRef, std::string_view>> tasks;
    // Finding and changing are kept apart: the loop only notes which key of which object has to
    // go. An item may be noted twice, once for /Dest and once for /A.
    for (ObjRef item : items) {
        Shared o = doc.get(item.num, item.generation);
        const Dict* d = dict_of(o.get());
        if (!d) continue;
        if (affected(doc, d->get("Dest"), deleted, dropped)) tasks.emplace_back(item, "Dest");
        if (const Object* action = d->get("A")) {
            Shared a = doc.resolve(*action);
            const Dict* ad = dict_of(a.get());
            // Other kinds of action, such as opening a web address, do not point at a page through
            // /D and are kept.
            if (ad && ad->name("S") == std::optional<std::string_view>("GoTo") &&
                affected(doc, ad->get("D"), deleted, dropped)) {
                tasks.emplace_back(item, "A");
            }
        }
    }
    if (cat) {
        if (const Object* open = dict_of(cat.get())->get("OpenAction")) {
            Shared v = doc.resolve(*open);
            bool hit = false;
            // The open action is either an action dictionary, which has to be a GoTo to count, or
            // a destination itself, which is tested directly.
            if (const Dict* od = dict_of(v.get())) {
                hit = od->name("S") == std::optional<std::string_view>("GoTo") &&
                      affected(doc, od->get("D"), deleted, dropped);
            } else {
                hit = affected(doc, v.get(), deleted, dropped);
            }
            // `root` surely has a value here, because `cat` is null without one.
            if (hit) tasks.emplace_back(*root, "OpenAction");
        }
    }
    // 6. Apply them.
    for (const auto& [ref, key] : tasks) {
        // Fetched again for each task: when one item loses both /Dest and /A, the second copy must
        // already lack the first key, or storing it would bring that key back.
        Shared o = doc.get(ref.num, ref.generation);
        if (!dict_of(o.get())) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(ref)));
        Object copy = *o;
        // Only the key goes. A bookmark keeps its title and its place in the outline, and a link
        // stays on its page without a target.
        dict_mut(copy).remove(key);
        if (auto r = store(doc, ref, std::move(copy)); !r) return r;
    }
    return {};
}

}  // namespace dovel_organize
