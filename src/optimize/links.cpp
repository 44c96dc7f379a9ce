/*
 * Removes links and clears bookmarks whose destination leads to no page, and prunes named
 * destinations that nothing uses. Both jobs start from the catalog and know two stores of names,
 * the /Dests dictionary and the name tree under /Names. The first follows each link or outline
 * item to its destination value, through a name if need be, and on to the list of pages. The
 * second gathers the names in use from the whole document, then rewrites each store without the
 * rest. Where part of the name tree cannot be read, both keep what they cannot judge.
 */
#include "optimize/links.h"

#include <algorithm>
#include <atomic>
#include <deque>

#include "optimize/dicts.h"

namespace dovel_optimize::links {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::PdfString;

// The catalog's reference; a /Root that is not a reference gives none.
std::optional<ObjRef> catalog_ref(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    if (root == nullptr) return std::nullopt;
    return root->as_ref();
}

// The names a destination value may stand for, with what the catalog says
// about them.
struct Names {
    NameSet valid;    // lead to a page
    // Holds every name in valid as well. A name in known but not in valid was found and leads to
    // no page, so a link to it is broken.
    NameSet known;    // found at all, in /Dests or in the tree
    // Starts true, so a catalog without a name tree leaves no doubt about a name that is not
    // found.
    bool tree_complete = true;
};

bool is_goto(const Document& doc, const Dict& action) { return action_is(doc, action, {"GoTo"}); }

// A named destination no reading of the catalog can judge: the name was not
// found while part of the name tree could not be read.
bool unjudged(const Object& dest, const Names& names) {
    if (names.tree_complete) return false;
    auto name = dest_name(dest);
    return name && !names.known.contains(*name);
}

// If part of the tree could not be read, a link to a name "ch9" that was not found stays, while
// one to "ch1" that was found with a bad target is still broken. An explicit destination has no
// name, so it is never in doubt.
bool broken(const Document& doc, const Object& dest, const PageSet& pages, std::size_t count,
            const Names& names) {
    return !valid(doc, dest, pages, count, names.valid) && !unjudged(dest, names);
}

Names read_names(const Document& doc, const Dict* catalog, const PageSet& pages, std::size_t count) {
    Names names;
    if (catalog == nullptr) return names;
    if (const Object* dests = catalog->get("Dests")) {
        auto resolved = doc.resolve(*dests);
        if (const Dict* d = dict_of(*resolved)) {
            for (const auto& [key, value] : *d) {
                std::string name(key.view());
                // One entry that leads to a page makes the name valid, even if another entry of
                // the same name does not. The copy into valid must come before the move into
                // known, which may empty the string.
                if (valid_explicit(doc, value, pages, count)) names.valid.insert(name);
                names.known.insert(std::move(name));
            }
        }
    }
    if (auto tree = names_tree(doc, *catalog)) {
        TreeEntries read = tree_entries(doc, *tree);
        names.tree_complete = read.complete;
        for (TreeEntry& e : read.entries) {
            if (valid_explicit(doc, e.value, pages, count)) names.valid.insert(e.name);
            names.known.insert(std::move(e.name));
        }
    }
    return names;
}

// Reads an object again for rewriting; its dictionary must be there.
std::expected<Object, CosError> reread(const Document& doc, ObjRef ref) {
    // Callers change this copy and put it back with set_existing, so the object as loaded is not
    // altered under anyone still reading it.
    Object copy = *doc.get(ref.num, ref.generation);
    if (dict_of(copy) == nullptr) return std::unexpected(CosError::not_dictionary(ref));
    return copy;
}

// Builds a new /Annots array for each page and counts what it leaves out. Only a /Link with a
// broken destination goes; other annotations, entries that are not dictionaries and links with
// another action, such as a URI, stay. The original entry is copied, not what it resolves to, so a
// reference stays a reference.
std::expected<std::uint64_t, CosError> clean_links(Document& doc, const std::vector<ObjRef>& page_list,
                                                   const PageSet& pages, const Names& names) {
    std::uint64_t removed = 0;
    for (const ObjRef& page : page_list) {
        auto loaded = doc.get(page.num, page.generation);
        const Dict* pd = dict_of(*loaded);
        if (pd == nullptr) continue;
        const Object* annots_value = pd->get("Annots");
        if (annots_value == nullptr) continue;
        // annots may point into the object held here, so the handle has to outlive the loop over
        // the entries.
        dovel_cos::document::SharedObject annots_hold;
        const Array* annots = follow(doc, *annots_value, annots_hold).as_array();
        if (annots == nullptr) continue;
        Array kept;
        std::uint64_t dropped = 0;
        for (const Object& entry : *annots) {
            auto resolved = doc.resolve(entry);
            const Dict* a = dict_of(*resolved);
            bool drop = false;
            if (a != nullptr) {
                const Object* subtype = a->get("Subtype");
                dovel_cos::document::SharedObject hold;
                if (subtype != nullptr && follow(doc, *subtype, hold).is_name("Link")) {
                    auto dest = destination(doc, *a);
                    drop = dest && broken(doc, *dest, pages, page_list.size(), names);
                }
            }
            if (drop)
                ++dropped;
            else
                kept.push_back(entry);
        }
        // A page that loses nothing is not written back and so does not become a modified object.
        if (dropped == 0) continue;
        auto copy = reread(doc, page);
        if (!copy) return std::unexpected(copy.error());
        // The filtered array goes directly into the page even where /Annots was a reference. The
        // old array object is not changed, so another page that refers to it is still filtered
        // from the full list in its own turn.
        dict_of_mut(*copy)->set("Annots", Object(std::move(kept)));
        if (auto ok = doc.set_existing(page.num, page.generation, std::move(*copy)); !ok)
            return std::unexpected(ok.error());
        removed += dropped;
    }
    return removed;
}

// Uses a stack of its own instead of recursion, so a long chain of siblings cannot exhaust the
// call stack. A broken bookmark stays in the outline and loses only its target, which keeps the
// /Next and /First links between items whole.
std::expected<std::uint64_t, CosError> clean_outline(Document& doc, const Dict& catalog, const PageSet& pages,
                                                     std::size_t count, const Names& names) {
    const Object* outlines_value = catalog.get("Outlines");
    if (outlines_value == nullptr) return 0;
    auto outlines = doc.resolve(*outlines_value);
    const Dict* od = dict_of(*outlines);
    if (od == nullptr) return 0;
    auto first = od->reference("First");
    if (!first) return 0;
    std::uint64_t cleared = 0;
    std::unordered_set<ObjRef> visited;
    std::vector<ObjRef> stack{*first};
    while (!stack.empty()) {
        const ObjRef item = stack.back();
        stack.pop_back();
        // The set stops cycles. Past the limit items are popped but no longer opened, so nothing
        // new is pushed and the loop runs out.
        if (!visited.insert(item).second || visited.size() > kMaxOutlineItems) continue;
        auto loaded = doc.get(item.num, item.generation);
        const Dict* d = dict_of(*loaded);
        if (d == nullptr) continue;
        // The neighbours are pushed before the destination is judged, because items behind a sound
        // or targetless bookmark must be visited too. The child is pushed last and so comes off
        // first.
        if (auto next = d->reference("Next")) stack.push_back(*next);
        if (auto child = d->reference("First")) stack.push_back(*child);
        auto dest = destination(doc, *d);
        if (!dest || !broken(doc, *dest, pages, count, names)) continue;
        auto copy = reread(doc, item);
        if (!copy) return std::unexpected(copy.error());
        Dict* cd = dict_of_mut(*copy);
        cd->remove("Dest");
        cd->remove("A");
        if (auto ok = doc.set_existing(item.num, item.generation, std::move(*copy)); !ok)
            return std::unexpected(ok.error());
        ++cleared;
    }
    return cleared;
}

// Adds the bytes of a resolved string or name to the set.
void note_name(const Document& doc, const Object& value, NameSet& into) {
    if (auto name = dest_name(*doc.resolve(value))) into.insert(std::move(*name));
}

// Every name used as a /Dest value or as the /D of a GoTo action anywhere
// reachable from the trailer. Each indirect object is loaded once and walked
// through its direct parts before the next is loaded.
std::atomic<std::uint64_t> name_walks_{0};

// Any dictionary with a /Dest counts, whatever its type, so a doubtful use keeps a destination
// instead of losing it. Explicit arrays add nothing, as they carry no name.
NameSet referenced_names(const Document& doc) {
    NameSet names;
    std::unordered_set<ObjRef> visited;
    std::vector<ObjRef> refs;
    // Raw pointers into the object being walked. The list must run empty while the caller still
    // holds that object, which is why references go to refs and are loaded later.
    std::vector<const Object*> parts;
    auto walk = [&](const Object& top) {
        parts.push_back(&top);
        while (!parts.empty()) {
            const Object* o = parts.back();
            parts.pop_back();
            if (const Array* a = o->as_array()) {
                for (const Object& e : *a) parts.push_back(&e);
            } else if (const Dict* d = dict_of(*o)) {
                if (const Object* dest = d->get("Dest")) note_name(doc, *dest, names);
                if (const Object* dd = d->get("D"); dd != nullptr && is_goto(doc, *d)) note_name(doc, *dd, names);
                for (const auto& entry : *d) parts.push_back(&entry.second);
            } else if (auto r = o->as_ref()) {
                // Marked when queued, not when loaded, so an object with many referrers enters the
                // list once.
                if (visited.insert(*r).second) refs.push_back(*r);
            }
        }
    };
    const Object trailer(doc.trailer);
    walk(trailer);
    if (const Object* root = doc.trailer.get("Root")) {
        if (auto r = root->as_ref(); r && visited.insert(*r).second) refs.push_back(*r);
    }
    while (!refs.empty()) {
        const ObjRef r = refs.back();
        refs.pop_back();
        auto loaded = doc.get(r.num, r.generation);
        walk(*loaded);
    }
    return names;
}

// Points the catalog's name tree at a new node.
std::expected<void, CosError> point_tree(Document& doc, ObjRef catalog, ObjRef node) {
    auto cat = reread(doc, catalog);
    if (!cat) return std::unexpected(cat.error());
    const Object* names_value = dict_of(*cat)->get("Names");
    // A referenced /Names dictionary is rewritten under its own number and the catalog stays as it
    // is. A direct one is part of the catalog, so the whole catalog is written back.
    if (names_value != nullptr) {
        if (auto names_ref = names_value->as_ref()) {
            auto names = reread(doc, *names_ref);
            if (!names) return std::unexpected(names.error());
            dict_of_mut(*names)->set("Dests", Object(node));
            return doc.set_existing(names_ref->num, names_ref->generation, std::move(*names));
        }
    }
    Dict* cd = dict_of_mut(*cat);
    if (Object* n = cd->get_mut("Names")) {
        if (Dict* nd = n->as_dict_mut()) nd->set("Dests", Object(node));
    }
    return doc.set_existing(catalog.num, catalog.generation, std::move(*cat));
}

// Replaces the tree with one new node that holds the used entries in a flat /Names array. With
// entries a, b and c and only b unused, the node gets a and c with their values and the result is
// 1. The old nodes are not changed, only no longer pointed to from the catalog. If no entry is in
// use, the new node has an empty array.
std::expected<std::uint64_t, CosError> prune_tree(Document& doc, ObjRef catalog_at, const Dict& catalog,
                                                  const NameSet& used) {
    auto tree = names_tree(doc, catalog);
    if (!tree) return 0;
    TreeEntries read = tree_entries(doc, *tree);
    // Entries the walk could not reach may be in use: leave the tree whole.
    if (!read.complete) return 0;
    std::vector<TreeEntry> kept;
    for (TreeEntry& e : read.entries)
        if (used.contains(e.name)) kept.push_back(std::move(e));
    const std::uint64_t dropped = read.entries.size() - kept.size();
    if (dropped == 0) return 0;
    // Readers search a name tree by key order, so the keys must be sorted; std::string compares
    // them as unsigned bytes. The stable sort keeps entries of the same name in the order they
    // were read.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    Array pairs;
    pairs.reserve(kept.size() * 2);
    for (TreeEntry& e : kept) {
        pairs.emplace_back(PdfString(std::vector<std::uint8_t>(e.name.begin(), e.name.end()), false));
        pairs.push_back(std::move(e.value));
    }
    Dict node;
    node.set("Names", Object(std::move(pairs)));
    const std::uint32_t num = doc.add(Object(std::move(node)));
    if (auto ok = point_tree(doc, catalog_at, ObjRef{num, 0}); !ok) return std::unexpected(ok.error());
    return dropped;
}

std::expected<std::uint64_t, CosError> prune_dests(Document& doc, ObjRef catalog_at, const Dict& catalog,
                                                   const NameSet& used) {
    const Object* dests_value = catalog.get("Dests");
    if (dests_value == nullptr) return 0;
    auto resolved = doc.resolve(*dests_value);
    const Dict* dests = dict_of(*resolved);
    if (dests == nullptr || dests->empty()) return 0;
    Dict kept;
    std::uint64_t dropped = 0;
    for (const auto& [key, value] : *dests) {
        if (used.contains(std::string(key.view())))
            kept.set(key, value);
        else
            ++dropped;
    }
    if (dropped == 0) return 0;
    if (auto r = dests_value->as_ref()) {
        doc.set(r->num, r->generation, Object(std::move(kept)));
        return dropped;
    }
    // Read again because prune_tree may have put a new tree into the catalog since; writing back
    // the older copy passed in as catalog would undo that.
    auto cat = reread(doc, catalog_at);
    if (!cat) return std::unexpected(cat.error());
    dict_of_mut(*cat)->set("Dests", Object(std::move(kept)));
    if (auto ok = doc.set_existing(catalog_at.num, catalog_at.generation, std::move(*cat)); !ok)
        return std::unexpected(ok.error());
    return dropped;
}

}  // namespace

// The value is returned unresolved, so that tree_entries sees the root's reference and can mark it
// as visited.
std::optional<Object> names_tree(const Document& doc, const Dict& catalog) {
    const Object* names_value = catalog.get("Names");
    if (names_value == nullptr) return std::nullopt;
    auto names = doc.resolve(*names_value);
    const Dict* nd = names->as_dict();
    if (nd == nullptr) return std::nullopt;
    const Object* dests = nd->get("Dests");
    if (dests == nullptr) return std::nullopt;
    return *dests;
}

// Reads the tree breadth first and takes pairs from any node, even one that also has /Kids.
// complete turns false when a branch is given up: it lies too deep, a node is not a dictionary, or
// /Names or /Kids is not an array. A node met again is skipped without that, since it was dealt
// with the first time.
TreeEntries tree_entries(const Document& doc, const Object& root) {
    TreeEntries out;
    std::unordered_set<ObjRef> visited;
    std::deque<std::pair<Object, std::size_t>> queue;
    queue.emplace_back(root, 0);
    while (!queue.empty()) {
        auto [node, depth] = std::move(queue.front());
        queue.pop_front();
        if (depth > kMaxTreeDepth) {
            out.complete = false;
            continue;
        }
        if (auto r = node.as_ref(); r && !visited.insert(*r).second) continue;
        auto resolved = doc.resolve(node);
        const Dict* d = dict_of(*resolved);
        if (d == nullptr) {
            out.complete = false;
            continue;
        }
        if (const Object* names_value = d->get("Names")) {
            auto names = doc.resolve(*names_value);
            if (const Array* pairs = names->as_array()) {
                // Keys and values alternate: five elements give the pairs 0-1 and 2-3, and the
                // last has no partner. Values stay unresolved, so prune_tree can write a reference
                // back as it was.
                for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
                    auto key = doc.resolve((*pairs)[i]);
                    const PdfString* s = key->as_string();
                    if (s == nullptr) continue;
                    out.entries.push_back({std::string(s->bytes.begin(), s->bytes.end()), (*pairs)[i + 1]});
                }
            } else {
                out.complete = false;
            }
        }
        const Object* kids_value = d->get("Kids");
        if (kids_value == nullptr) continue;
        if (auto r = kids_value->as_ref(); r && !visited.insert(*r).second) continue;
        auto kids_obj = doc.resolve(*kids_value);
        const dovel_cos::object::Array* kids = kids_obj->as_array();
        if (kids == nullptr) {
            out.complete = false;
            continue;
        }
        for (const Object& kid : *kids) {
            // Only saves queueing nodes already visited; a kid listed twice before its first visit
            // is caught when it leaves the queue.
            if (auto r = kid.as_ref(); r && visited.contains(*r)) continue;
            queue.emplace_back(kid, depth + 1);
        }
    }
    return out;
}

// /Dest is taken before /A, and of the actions only GoTo counts. A link to a web address therefore
// has no destination here, and the callers leave it alone.
std::optional<Object> destination(const Document& doc, const Dict& dict) {
    if (const Object* dest = dict.get("Dest")) return *doc.resolve(*dest);
    const Object* a = dict.get("A");
    if (a == nullptr) return std::nullopt;
    auto action = doc.resolve(*a);
    const Dict* ad = dict_of(*action);
    if (ad == nullptr || !is_goto(doc, *ad)) return std::nullopt;
    const Object* d = ad->get("D");
    if (d == nullptr) return std::nullopt;
    return *doc.resolve(*d);
}

// Accepts an array, or a dictionary with an array under /D. The first element decides: a reference
// must be in the set of pages, an integer is a page index from 0. With three pages 0 to 2 pass,
// while 3 and -1 fail. The rest of the array is not checked.
bool valid_explicit(const Document& doc, const Object& object, const PageSet& pages, std::size_t page_count) {
    auto resolved = doc.resolve(object);
    // Declared outside the block below because array still points into it afterwards.
    dovel_cos::document::SharedObject inner;
    const Array* array = resolved->as_array();
    if (array == nullptr) {
        const Dict* d = dict_of(*resolved);
        if (d == nullptr) return false;
        const Object* dd = d->get("D");
        if (dd == nullptr) return false;
        inner = doc.resolve(*dd);
        array = inner->as_array();
        if (array == nullptr) return false;
    }
    if (array->empty()) return false;
    const Object& first = array->front();
    if (auto r = first.as_ref()) return pages.contains(*r);
    if (first.kind() == Object::Kind::Integer) {
        const std::int64_t n = *first.as_int();
        return n >= 0 && static_cast<std::uint64_t>(n) < page_count;
    }
    return false;
}

// The string (a) and the name /a give the same key, so either form is looked up in both stores.
std::optional<std::string> dest_name(const Object& object) {
    if (const PdfString* s = object.as_string()) return std::string(s->bytes.begin(), s->bytes.end());
    if (auto n = object.as_name()) return std::string(*n);
    return std::nullopt;
}

bool valid(const Document& doc, const Object& object, const PageSet& pages, std::size_t page_count,
           const NameSet& valid_names) {
    if (valid_explicit(doc, object, pages, page_count)) return true;
    auto name = dest_name(object);
    return name && valid_names.contains(*name);
}

// The names are read once, before either pass, so links and bookmarks are judged by the same
// state. The pair holds removed links first, then cleared bookmarks.
std::expected<std::pair<std::uint64_t, std::uint64_t>, CosError> remove_invalid(Document& doc,
                                                                              const std::vector<ObjRef>& pages) {
    const PageSet page_set(pages.begin(), pages.end());
    const auto cat_ref = catalog_ref(doc);
    // Keeps the object alive that catalog points into until both passes are done.
    dovel_cos::document::SharedObject cat_obj;
    const Dict* catalog = nullptr;
    if (cat_ref) {
        cat_obj = doc.get(cat_ref->num, cat_ref->generation);
        catalog = dict_of(*cat_obj);
    }
    Names names;
    // No catalog: no name leads anywhere, and nothing is unknown either.
    if (catalog != nullptr) names = read_names(doc, catalog, page_set, pages.size());
    auto links = clean_links(doc, pages, page_set, names);
    if (!links) return std::unexpected(links.error());
    std::uint64_t cleared = 0;
    if (catalog != nullptr) {
        // The catalog as it was read: the link pass rewrites pages only.
        auto outline = clean_outline(doc, *catalog, page_set, pages.size(), names);
        if (!outline) return std::unexpected(outline.error());
        cleared = *outline;
    }
    return std::pair{*links, cleared};
}

std::expected<std::uint64_t, CosError> remove_unreferenced_dests(Document& doc) {
    const auto cat_ref = catalog_ref(doc);
    if (!cat_ref) return 0;
    // A copy, since both prunes read it while the document changes. It stays empty if /Root leads
    // to no dictionary, and the test below then returns 0.
    Dict catalog;
    {
        auto loaded = doc.get(cat_ref->num, cat_ref->generation);
        if (const Dict* d = dict_of(*loaded)) catalog = *d;
    }
    // Without named destinations there is nothing to prune: the walk over
    // every object for the names in use is not made.
    if (catalog.get("Dests") == nullptr && !names_tree(doc, catalog)) return 0;
    name_walks_.fetch_add(1, std::memory_order_relaxed);
    // Gathered once before either store changes. A name does not say which store it is meant for,
    // so one in use keeps its entries in both.
    const NameSet used = referenced_names(doc);
    auto tree = prune_tree(doc, *cat_ref, catalog, used);
    if (!tree) return std::unexpected(tree.error());
    auto dests = prune_dests(doc, *cat_ref, catalog, used);
    if (!dests) return std::unexpected(dests.error());
    // An unused name that stands in both stores counts twice.
    return *tree + *dests;
}

// The count runs for the whole process, not per document, and leaves out calls that returned
// before the walk. Relaxed order is enough, as no other data is handed over through it.
std::uint64_t used_name_walks() { return name_walks_.load(std::memory_order_relaxed); }

}  // namespace dovel_optimize::links
