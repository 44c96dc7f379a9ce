/*
 * Turns the page tree into a list of pages and writes such a list back as one flat tree. Reading
 * goes from the trailer's /Root through the catalog to /Pages, then runs a depth-first walk that
 * hands out one page at a time. A walked page carries the attributes it inherits, because a
 * rewrite cuts intermediate nodes out of the tree and their values with them. Changes are made on
 * a copy of an object and reach the document when the copy is stored. Recovery scans the objects
 * instead and ends in the same rewrite.
 */
#include "organize/pages.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_set>

namespace dovel_organize {

namespace {

using dovel_cos::object::Object;
using Shared = std::shared_ptr<const Object>;

// The position of a key here is also its index in `Frame::holders`, so both must keep the same
// order and length.
constexpr std::array<std::string_view, 4> kInherited = {"Resources", "MediaBox", "CropBox",
                                                         "Rotate"};

const Dict* pages_dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// Loads a reference; a load error counts as Null.
Shared pages_load(const Document& doc, ObjRef ref) {
    auto r = doc.try_get_reference(ref.num, ref.generation);
    if (!r || !*r) return std::make_shared<const Object>();
    return *r;
}

// /Type decides when it is /Pages or /Page; with another type or none, having /Kids makes a node
// inner. So a /Page with /Kids is still a page, and a /Pages without /Kids is inner and yields
// nothing.
bool is_inner(const Dict& node) {
    if (node.name("Type") == std::optional<std::string_view>("Pages")) return true;
    if (!node.contains("Kids")) return false;
    return node.name("Type") != std::optional<std::string_view>("Page");
}

Dict inherited_of(const std::array<Shared, 4>& holders) {
    Dict out;
    for (std::size_t i = 0; i < kInherited.size(); ++i) {
        const Dict* d = pages_dict_of(holders[i].get());
        if (!d) continue;
        if (const Object* v = d->get(kInherited[i])) out.set(kInherited[i], *v);
    }
    return out;
}

std::expected<void, OrganizeError> pages_store(Document& doc, ObjRef ref, Object obj) {
    auto r = doc.set_existing(ref.num, ref.generation, std::move(obj));
    if (!r) return std::unexpected(OrganizeError(r.error()));
    return {};
}

// A copy of the dictionary or stream at `ref`, or the COS error naming it.
std::expected<Object, OrganizeError> copy_dict_object(const Document& doc, ObjRef ref) {
    Shared o = pages_load(doc, ref);
    if (!pages_dict_of(o.get())) {
        return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(ref)));
    }
    return *o;
}

// The one failure of `pages_root`.
std::unexpected<OrganizeError> no_page_tree() {
    return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
}

thread_local std::uint64_t walks_begun = 0;

// `o` must hold a dictionary or a stream, which `copy_dict_object` has checked for its callers.
Dict& pages_dict_mut(Object& o) { return o.as_dict_mut() ? *o.as_dict_mut() : o.as_stream_mut()->dict; }

}  // namespace

// Both /Root and /Pages must be references: a direct dictionary in either place counts as no page
// tree. The object /Pages names is not loaded here, so it may still be missing.
std::expected<ObjRef, OrganizeError> pages_root(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return no_page_tree();
    Shared catalog = pages_load(doc, *root_ref);
    const Dict* cat = pages_dict_of(catalog.get());
    auto pages = cat ? cat->reference("Pages") : std::nullopt;
    if (!pages) return no_page_tree();
    return *pages;
}

std::uint64_t page_walks_begun() { return walks_begun; }

PageWalk::PageWalk(const Document& doc, ObjRef root) : doc_(doc) {
    ++walks_begun;
    // The root goes through the same steps as a kid, so it lands in `visited_` and a later /Kids
    // entry naming it counts as repeated.
    stack_.push_back(
        {std::make_shared<const Object>(dovel_cos::object::Array{Object(root)}), 0, {}});
}

std::optional<PageItem> PageWalk::next() {
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        const auto* kids = top.kids ? top.kids->as_array() : nullptr;
        if (!kids || top.next >= kids->size()) {
            stack_.pop_back();
            continue;
        }
        // The index moves on before the kid is examined, so the next call, or the return from a
        // subtree, resumes at the following entry.
        auto ref = (*kids)[top.next++].as_ref();
        if (!ref) continue;
        // With 1000000 references already taken, the next one ends the walk, even if it is a
        // repeat. Clearing the stack makes later calls return none as well.
        if (visited_.size() > kMaxPageTreeNodes - 1) {
            stack_.clear();
            break;
        }
        if (!visited_.insert(*ref).second) {
            repeated_ = true;
            continue;
        }
        Shared node = pages_load(doc_, *ref);
        const Dict* d = pages_dict_of(node.get());
        if (!d) continue;
        // A copy, so that this kid's attributes do not reach its siblings. It is also taken before
        // `push_back`, which may move the frames and leave `top` dangling.
        auto holders = top.holders;
        for (std::size_t i = 0; i < kInherited.size(); ++i) {
            // Presence is enough: a key stored with Null still hides the ancestor's value.
            if (d->contains(kInherited[i])) holders[i] = node;
        }
        if (!is_inner(*d)) return PageItem(*ref, inherited_of(holders));
        if (const Object* k = d->get("Kids")) stack_.push_back({doc_.resolve(*k), 0, holders});
    }
    return std::nullopt;
}

std::expected<std::vector<PageItem>, OrganizeError> walk(const Document& doc) {
    auto root = pages_root(doc);
    if (!root) return no_page_tree();
    std::vector<PageItem> out;
    PageWalk w(doc, *root);
    while (auto item = w.next()) out.push_back(std::move(*item));
    return out;
}

std::expected<std::vector<PageItem>, OrganizeError> walk_through(const Document& doc, std::uint64_t last) {
    auto root = pages_root(doc);
    if (!root) return no_page_tree();
    std::vector<PageItem> out;
    PageWalk w(doc, *root);
    // `last` is an index: 2 stops after the third page. Comparing this way avoids `last + 1`,
    // which would wrap to 0 at the largest value.
    while (out.size() <= last) {
        auto item = w.next();
        if (!item) break;
        out.push_back(std::move(*item));
    }
    return out;
}

// Counts the pages a full walk yields; the /Count entry in the file is not consulted.
std::expected<std::uint64_t, OrganizeError> page_count(const Document& doc) {
    auto pages = walk(doc);
    if (!pages) return no_page_tree();
    return pages->size();
}

namespace {

// Points the catalog's /Pages at a new, empty object and returns it: the
// root of a tree whose old root is itself a page.
std::expected<ObjRef, OrganizeError> new_pages_root(Document& doc) {
    const Object* root = doc.trailer.get("Root");
    auto catalog_ref = root ? root->as_ref() : std::nullopt;
    if (!catalog_ref) return no_page_tree();
    auto catalog = copy_dict_object(doc, *catalog_ref);
    if (!catalog) return std::unexpected(catalog.error());
    ObjRef fresh{doc.add(Object(Dict{})), 0};
    pages_dict_mut(*catalog).set("Pages", Object(fresh));
    if (auto r = pages_store(doc, *catalog_ref, std::move(*catalog)); !r) {
        return std::unexpected(r.error());
    }
    return fresh;
}

// Whether the tree root can't serve as the flat tree's node: it is itself a
// page, or it is one of the pages to be listed.
bool root_is_a_page(const Document& doc, ObjRef root, const std::vector<PageItem>& pages) {
    Shared node = pages_load(doc, root);
    const Dict* d = pages_dict_of(node.get());
    // This test is needed even for an empty list, where the rewrite would otherwise turn the page
    // into a /Pages node.
    if (d && !is_inner(*d)) return true;
    return std::any_of(pages.begin(), pages.end(),
                       [&](const PageItem& item) { return item.first == root; });
}

}  // namespace

std::expected<void, OrganizeError> rebuild(Document& doc, const std::vector<PageItem>& pages) {
    return rebuild_with_new(doc, pages, 0, pages.size());
}

std::expected<bool, OrganizeError> untangle_page_tree(Document& doc) {
    auto root = pages_root(doc);
    if (!root) return false;
    std::vector<PageItem> pages;
    // Walks by hand instead of through `walk`, because `repeated()` belongs to the walker and is
    // complete only once `next` has returned none.
    PageWalk w(doc, *root);
    while (auto item = w.next()) pages.push_back(std::move(*item));
    if (!w.repeated()) return false;
    if (auto r = rebuild(doc, pages); !r) return std::unexpected(r.error());
    return true;
}

std::expected<void, OrganizeError> rebuild_with_new(Document& doc, const std::vector<PageItem>& pages,
                                                    std::size_t first, std::size_t count) {
    auto found = pages_root(doc);
    if (!found) return no_page_tree();
    ObjRef root = *found;
    // `first` is clamped before the subtraction, which would otherwise wrap: with 5 pages, first 7
    // becomes 5 and count becomes 0.
    first = std::min(first, pages.size());
    count = std::min(count, pages.size() - first);
    if (root_is_a_page(doc, root, pages)) {
        auto fresh = new_pages_root(doc);
        if (!fresh) return std::unexpected(fresh.error());
        root = *fresh;
        // Every page moves under the new root.
        first = 0;
        count = pages.size();
    }
    for (std::size_t i = first; i < first + count; ++i) {
        const auto& [ref, inherited] = pages[i];
        auto page = copy_dict_object(doc, ref);
        if (!page) return std::unexpected(page.error());
        Dict& d = pages_dict_mut(*page);
        for (auto key : kInherited) {
            const Object* v = inherited.get(key);
            if (v && !d.contains(key)) d.set(key, *v);
        }
        d.set("Parent", Object(root));
        if (auto r = pages_store(doc, ref, std::move(*page)); !r) return r;
    }
    // The root comes last, so an error in the loop leaves its /Kids as they were.
    auto node = copy_dict_object(doc, root);
    if (!node) return std::unexpected(node.error());
    Dict& d = pages_dict_mut(*node);
    dovel_cos::object::Array kids;
    kids.reserve(pages.size());
    for (const auto& item : pages) kids.emplace_back(item.first);
    d.set("Type", Object::name("Pages"));
    d.set("Kids", Object(std::move(kids)));
    d.set("Count", Object(static_cast<std::int64_t>(pages.size())));
    // Pages that drew on these root entries hold their own copies by now, and a root has no
    // parent.
    for (auto key : {"Resources", "MediaBox", "CropBox", "Rotate", "Parent"}) d.remove(key);
    return pages_store(doc, root, std::move(*node));
}

namespace {

// The largest value, so objects without a known offset sort after those that have one.
constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

// (byte offset, index within an object stream) of an object in the file.
std::pair<std::uint64_t, std::uint64_t> file_position(const Document& doc, std::uint32_t num) {
    auto entry = doc.xref_entry(num);
    if (!entry) return {kNoPosition, 0};
    if (auto* u = entry->as_in_use()) return {u->offset, 0};
    if (auto* c = entry->as_compressed()) {
        auto container = doc.xref_entry(c->stream);
        auto* cu = container ? container->as_in_use() : nullptr;
        return {cu ? cu->offset : kNoPosition, c->index};
    }
    return {kNoPosition, 0};
}

using Found = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint16_t>;

std::vector<Found> page_objects(const Document& doc) {
    std::vector<Found> found;
    // A detached reader: the whole-file scan leaves the document's caches alone.
    auto scan = dovel_cos::document::scan_objects(doc);
    while (auto item = scan.next()) {
        const Dict* d = pages_dict_of(item->object.get());
        // Stricter than `is_inner`: in a scan of all objects, an untyped dictionary could be
        // anything, not just a page.
        if (!d || d->name("Type") != std::optional<std::string_view>("Page")) continue;
        auto [offset, index] = file_position(doc, item->ref.num);
        found.emplace_back(offset, index, item->ref.num, item->ref.generation);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::expected<std::uint64_t, OrganizeError> recover_page_tree(Document& doc) {
    if (auto pages = walk(doc); pages && !pages->empty()) return 0;
    const Object* root = doc.trailer.get("Root");
    auto catalog_ref = root ? root->as_ref() : std::nullopt;
    if (!catalog_ref) return no_page_tree();
    auto found = page_objects(doc);
    if (found.empty()) return 0;
    std::uint32_t new_root = doc.add(Object(Dict{}));
    auto catalog = copy_dict_object(doc, *catalog_ref);
    if (!catalog) return std::unexpected(catalog.error());
    pages_dict_mut(*catalog).set("Pages", Object(ObjRef{new_root, 0}));
    if (auto r = pages_store(doc, *catalog_ref, std::move(*catalog)); !r) return std::unexpected(r.error());
    std::vector<PageItem> items;
    items.reserve(found.size());
    // The ancestors of these pages are unknown, so the dictionaries stay empty and `rebuild` adds
    // no inherited values.
    for (const auto& f : found) items.emplace_back(ObjRef{std::get<2>(f), std::get<3>(f)}, Dict{});
    // `rebuild` looks /Pages up again, so the changed catalog has to be stored by now.
    if (auto r = rebuild(doc, items); !r) return std::unexpected(r.error());
    return items.size();
}

std::expected<void, OrganizeError> check_pages(const std::vector<std::uint64_t>& indices,
                                               std::uint64_t count) {
    for (std::uint64_t i : indices) {
        if (i < count) continue;
        if (count == 0) {
            return std::unexpected(
                OrganizeError::message("the document's page tree lists no pages: the file is damaged"));
        }
        return std::unexpected(OrganizeError(OrganizeError::PageMissing{i}));
    }
    return {};
}

}  // namespace dovel_organize
