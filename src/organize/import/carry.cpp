/*
 * Writes attachments into a document's catalog and carries bookmarks from a source document to a
 * target. Bookmarks pass through three stages: read_bookmarks turns the linked outline objects
 * into a tree of OutlineNode with destinations as written, mapped_outline translates those
 * destinations through a Copier's page map and may prune what lost its target, and add_outline
 * writes the trees under one new top-level bookmark per mark. Reading tolerates damaged input by
 * stopping early with what it has, while writing reports errors. Edited objects are copied,
 * changed and put back whole.
 */
#include "organize/import/carry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "organize/pages.h"

namespace dovel_organize::import::carry {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

// Names are compared as decoded text, so two keys with different bytes but the same text count as
// duplicates.
std::string name_of(const std::string& key) { return PdfString::from_bytes(key).to_text(); }

// The first entry with a name keeps its key bytes, and later ones get a counter from 2 up. All
// original names are collected first, so a made-up name cannot collide with an entry further on:
// for a, a, "a (2)" the second becomes "a (3)" and the third keeps its name.
void make_unique(std::vector<AttachmentEntry>& list) {
    std::unordered_set<std::string> taken;
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& e : list) {
        names.push_back(name_of(e.first));
        taken.insert(names.back());
    }
    std::unordered_set<std::string> given;
    // The next counter worth trying per name: every smaller one is taken
    // or given out already, and both sets only grow.
    std::unordered_map<std::string, std::uint64_t> next;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& name = names[i];
        if (given.insert(name).second) continue;
        std::uint64_t& n = next.try_emplace(name, 2).first->second;
        std::string candidate;
        for (;; ++n) {
            candidate = fmt::format("{} ({})", name, n);
            if (!taken.contains(candidate) && !given.contains(candidate)) break;
        }
        // Steps past the number just used, so the next duplicate of this name does not test it
        // again.
        ++n;
        const auto bytes = PdfString::text(candidate).bytes;
        list[i].first.assign(bytes.begin(), bytes.end());
        given.insert(std::move(candidate));
    }
}

// Streams count as dictionaries here through their own dict. The pointer goes into the object
// passed in and is valid only as long as that object.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

Dict* dict_of(Object& o) {
    if (Dict* d = o.as_dict_mut()) return d;
    if (auto* s = o.as_stream_mut()) return &s->dict;
    return nullptr;
}

}  // namespace

// Builds a name tree of a single node and hangs it in the catalog's /Names as EmbeddedFiles,
// replacing an entry of that key. The caller's list is sorted in place and, with rename, its keys
// are changed. Without rename the keys must already be unique. An empty list writes nothing, so
// attachments already there stay.
std::expected<void, OrganizeError> write_attachments(dovel_cos::document::Document& doc,
                                                     std::vector<AttachmentEntry>& list,
                                                     bool rename) {
    if (list.empty()) return {};
    if (rename) make_unique(list);
    // Readers may search a name tree by bisection, so its keys must be in byte order. This has to
    // follow the renaming, which changes keys.
    std::stable_sort(list.begin(), list.end(),
                     [](const AttachmentEntry& a, const AttachmentEntry& b) { return a.first < b.first; });
    Array names;
    names.reserve(list.size() * 2);
    for (const auto& [key, value] : list) {
        names.emplace_back(PdfString::from_bytes(key));
        names.push_back(value);
    }
    Dict node;
    node.set("Names", Object(std::move(names)));
    const ObjRef tree{doc.add(Object(std::move(node))), 0};

    auto root = doc.root();
    if (!root) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    auto catalog = doc.get(root->num, root->generation);
    if (const Dict* cat = dict_of(catalog.get())) {
        // When /Names is a reference to a dictionary, that object is updated and the catalog
        // itself is not rewritten. Its other entries, such as /Dests, are kept by the copy.
        if (auto names_ref = cat->reference("Names")) {
            auto names_obj = doc.get(names_ref->num, names_ref->generation);
            if (dict_of(names_obj.get())) {
                Object copy = *names_obj;
                dict_of(copy)->set("EmbeddedFiles", Object(tree));
                if (auto r = doc.set_existing(names_ref->num, names_ref->generation, std::move(copy));
                    !r) {
                    return std::unexpected(OrganizeError(r.error()));
                }
                return {};
            }
        }
    }
    // Reached when /Names is direct, absent or not usable through its reference. A direct
    // dictionary keeps its other entries, and in the remaining cases a new one is started.
    auto again = doc.get(root->num, root->generation);
    Object cat = again ? *again : Object();
    Dict* c = dict_of(cat);
    if (!c) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(*root)));
    Dict names_dict;
    if (const Object* existing = c->get("Names"); existing && existing->as_dict()) {
        names_dict = *existing->as_dict();
    }
    names_dict.set("EmbeddedFiles", Object(tree));
    c->set("Names", Object(std::move(names_dict)));
    if (auto r = doc.set_existing(root->num, root->generation, std::move(cat)); !r) {
        return std::unexpected(OrganizeError(r.error()));
    }
    return {};
}

std::expected<void, OrganizeError> set_attachments(dovel_cos::document::Document& doc,
                                                   std::vector<AttachmentEntry> list) {
    // The list was taken by value, so the renaming and sorting do not reach the caller's own.
    return write_attachments(doc, list, true);
}

// ---- bookmarks carried with copied pages ----

namespace {

std::optional<Object> resolved_entry(const dovel_cos::document::Document& doc, const Dict& d,
                                     std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return std::nullopt;
    return *doc.resolve(*v);
}

std::uint64_t& outline_reads_of_thread() {
    thread_local std::uint64_t reads = 0;
    return reads;
}

// A positive /Count marks an open bookmark. A real number passes only if it is whole: 3.0 is open,
// while 2.5, -3 and 0 are not.
bool positive_count(const dovel_cos::document::Document& doc, const Dict& d) {
    auto v = resolved_entry(doc, d, "Count");
    if (!v) return false;
    if (v->kind() == Object::Kind::Integer) return *v->as_int() > 0;
    if (v->kind() == Object::Kind::Real) {
        const double r = *v->as_f64();
        return std::isfinite(r) && std::trunc(r) == r && r > 0;
    }
    return false;
}

// The first top-level bookmark of the source's outline, if any.
std::optional<ObjRef> first_bookmark(const dovel_cos::document::Document& source) {
    auto root = source.root();
    if (!root) return std::nullopt;
    // A catalog that cannot be loaded is treated like a document without bookmarks, not as an
    // error.
    auto loaded = source.try_get_reference(root->num, root->generation);
    std::shared_ptr<const Object> cat = loaded ? *loaded : nullptr;
    const Dict* c = dict_of(cat.get());
    const Object* o = c ? c->get("Outlines") : nullptr;
    if (!o) return std::nullopt;
    auto outlines = source.resolve(*o);
    const Dict* od = dict_of(outlines.get());
    return od ? od->reference("First") : std::nullopt;
}

// One sibling chain from `first`, children read by recursion, destinations
// left as written.
std::vector<OutlineNode> read_bookmark_level(const dovel_cos::document::Document& doc,
                                                std::optional<ObjRef> first, std::uint64_t depth,
                                                std::uint64_t& remaining) {
    std::vector<OutlineNode> out;
    // Depth starts at 0 for the top level, so levels 0 up to and including kMaxCarriedLevel are
    // read and deeper ones are left out.
    if (depth > kMaxCarriedLevel) return out;
    std::unordered_set<ObjRef> visited;
    std::optional<ObjRef> current = first;
    while (current) {
        // Ends a sibling chain that loops back, as in 61, 62, 61. The set covers this level only;
        // a /First that leads back to an ancestor is stopped by the depth limit and the shared
        // budget.
        if (!visited.insert(*current).second) break;
        if (remaining == 0) break;
        // The budget is one counter passed by reference through the recursion, so it limits the
        // whole outline and not each level. An entry that turns out to be no dictionary has been
        // charged too.
        --remaining;
        auto loaded = doc.get(current->num, current->generation);
        const Dict* d = dict_of(loaded.get());
        if (!d) break;
        current = d->reference("Next");
        OutlineNode node;
        node.title = resolved_entry(doc, *d, "Title");
        node.colour = resolved_entry(doc, *d, "C");
        node.flags = resolved_entry(doc, *d, "F");
        // /Dest wins over /A, and an action supplies a destination only when its kind is GoTo.
        // Other actions leave the bookmark without one.
        if (const Object* dest = d->get("Dest")) {
            node.dest = *dest;
        } else if (const Object* a = d->get("A")) {
            auto action = doc.resolve(*a);
            if (const Dict* ad = dict_of(action.get())) {
                const Object* s = ad->get("S");
                auto s_value = s ? doc.resolve(*s) : nullptr;
                if (s_value && s_value->is_name("GoTo")) {
                    if (const Object* inner = ad->get("D")) node.dest = *inner;
                }
            }
        }
        node.open = positive_count(doc, *d);
        if (auto child = d->reference("First")) {
            node.children = read_bookmark_level(doc, child, depth + 1, remaining);
        }
        out.push_back(std::move(node));
    }
    return out;
}

std::vector<OutlineNode> mapped_bookmarks(const copy::Copier& copier, const std::vector<OutlineNode>& read) {
    std::vector<OutlineNode> out;
    out.reserve(read.size());
    for (const OutlineNode& b : read) {
        // The values follow the field order of OutlineNode, with children first and filled in
        // below. A change to that order must be made here as well.
        OutlineNode node{{}, b.title, b.colour, b.flags, std::nullopt, b.open};
        if (b.dest) node.dest = copier.map_dest_depth(*b.dest, 0);
        node.children = mapped_bookmarks(copier, b.children);
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace

// Reads from the copier's source and draws on the caller's budget, so several calls can share one
// limit.
std::vector<OutlineNode> outline_level(copy::Copier& copier, std::optional<ObjRef> first,
                                       std::uint64_t depth, std::uint64_t& remaining) {
    return mapped_bookmarks(copier, read_bookmark_level(copier.source, first, depth, remaining));
}

std::vector<OutlineNode> kept_bookmarks(std::vector<OutlineNode> nodes) {
    std::vector<OutlineNode> out;
    for (auto& n : nodes) {
        // Children are pruned before their parent is judged. A heading without a destination
        // therefore stays while something below it survives, and goes once its last child has
        // gone.
        n.children = kept_bookmarks(std::move(n.children));
        if (n.dest || !n.children.empty()) out.push_back(std::move(n));
    }
    return out;
}

std::vector<OutlineNode> source_outline(const dovel_cos::document::Document& source,
                                        std::unordered_map<ObjRef, ObjRef> page_map) {
    const auto first = first_bookmark(source);
    if (!first) return {};
    auto count = page_count(source);
    // Pruning applies when only some of the pages are carried, or when their number cannot be
    // read. With 3 of 10 pages mapped, bookmarks to the other 7 would be left empty; with all 10,
    // headings that never had a destination are kept.
    const bool filter = !count || page_map.size() < *count;
    return read_outline(source, std::move(page_map), filter);
}

std::vector<OutlineNode> read_bookmarks(const dovel_cos::document::Document& source) {
    // Counted before the outline is looked up, so a document without bookmarks adds a read too.
    // The counter belongs to the calling thread.
    ++outline_reads_of_thread();
    auto first = first_bookmark(source);
    if (!first) return {};
    std::uint64_t remaining = kMaxCarriedBookmarks;
    return read_bookmark_level(source, first, 0, remaining);
}

std::uint64_t outline_reads() { return outline_reads_of_thread(); }

std::vector<OutlineNode> read_outline(const dovel_cos::document::Document& source,
                                      std::unordered_map<ObjRef, ObjRef> page_map, bool filter,
                                      std::shared_ptr<DestIndex> dests) {
    // Reads the bookmarks anew on each call. A caller with several page maps for one source can
    // read once and call mapped_outline for each.
    return mapped_outline(source, read_bookmarks(source), std::move(page_map), filter, std::move(dests));
}

std::vector<OutlineNode> mapped_outline(const dovel_cos::document::Document& source,
                                        const std::vector<OutlineNode>& bookmarks,
                                        std::unordered_map<ObjRef, ObjRef> page_map, bool filter,
                                        std::shared_ptr<DestIndex> dests) {
    if (bookmarks.empty()) return {};
    copy::Copier copier(source);
    copier.page_map = std::move(page_map);
    // A given index replaces the copier's own, which lets several copiers share one.
    if (dests) copier.dest_index = std::move(dests);
    auto nodes = mapped_bookmarks(copier, bookmarks);
    return filter ? kept_bookmarks(std::move(nodes)) : nodes;
}

std::expected<WrittenLevel, OrganizeError> write_outline_level(dovel_cos::document::Document& target,
                                                               ObjRef parent,
                                                               const std::vector<OutlineNode>& nodes) {
    WrittenLevel written;
    std::optional<ObjRef> previous;
    for (const OutlineNode& node : nodes) {
        // The number is reserved with an empty object first, because the children need it for
        // /Parent and the previous sibling for /Next before this dictionary is complete.
        const ObjRef self{target.add(Object()), 0};
        Dict d;
        if (node.title) d.set("Title", *node.title);
        if (node.colour) d.set("C", *node.colour);
        if (node.flags) d.set("F", *node.flags);
        if (node.dest) d.set("Dest", *node.dest);
        d.set("Parent", Object(parent));
        if (previous) {
            d.set("Prev", Object(*previous));
            // The previous sibling is already stored without /Next, since this bookmark's number
            // did not exist then. It is loaded, extended and put back.
            auto loaded = target.get(previous->num, previous->generation);
            Object prev = loaded ? *loaded : Object();
            Dict* pd = dict_of(prev);
            if (!pd) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(*previous)));
            pd->set("Next", Object(self));
            if (auto r = target.set_existing(previous->num, previous->generation, std::move(prev)); !r) {
                return std::unexpected(OrganizeError(r.error()));
            }
        }
        auto children = write_outline_level(target, self, node.children);
        if (!children) return std::unexpected(children.error());
        if (children->ends) {
            d.set("First", Object(children->ends->first));
            d.set("Last", Object(children->ends->second));
            // The sign carries the open state: three direct children give 3 for an open bookmark
            // and -3 for a closed one. A bookmark without children gets no /Count.
            const auto n = static_cast<std::int64_t>(children->count);
            d.set("Count", Object(node.open ? n : -n));
        }
        // Must happen before the next turn of the loop, which loads this object again to add /Next
        // and fails if it is not a dictionary.
        target.set(self.num, 0, Object(std::move(d)));
        if (!written.ends) {
            written.ends = std::pair{self, self};
        } else {
            written.ends->second = self;
        }
        ++written.count;
        previous = self;
    }
    return written;
}

// Makes one top-level bookmark per mark, going to the mark's page, with the mark's nodes below it.
// The result becomes the document's outline in place of one the catalog already names. Without
// marks the document is left alone.
std::expected<void, OrganizeError> add_outline(dovel_cos::document::Document& target,
                                               const std::vector<Mark>& marks) {
    if (marks.empty()) return {};
    const ObjRef root{target.add(Object()), 0};
    std::vector<ObjRef> tops;
    tops.reserve(marks.size());
    // All top-level numbers are reserved before any is filled, so /Prev and /Next can be written
    // at once without loading a sibling again.
    for (std::size_t i = 0; i < marks.size(); ++i) tops.push_back(ObjRef{target.add(Object()), 0});
    for (std::size_t i = 0; i < marks.size(); ++i) {
        Dict d;
        d.set("Title", Object(PdfString::text(marks[i].name)));
        d.set("Parent", Object(root));
        d.set("Dest", Object(Array{Object(marks[i].page), Object::name("Fit")}));
        if (i > 0) d.set("Prev", Object(tops[i - 1]));
        if (i + 1 < marks.size()) d.set("Next", Object(tops[i + 1]));
        auto written = write_outline_level(target, tops[i], marks[i].nodes);
        if (!written) return std::unexpected(written.error());
        if (written->ends) {
            d.set("First", Object(written->ends->first));
            d.set("Last", Object(written->ends->second));
            // Negative, so each mark starts closed whatever the open state of the nodes below it.
            d.set("Count", Object(-static_cast<std::int64_t>(written->count)));
        }
        target.set(tops[i].num, 0, Object(std::move(d)));
    }
    Dict r;
    r.set("Type", Object::name("Outlines"));
    r.set("First", Object(tops.front()));
    r.set("Last", Object(tops.back()));
    // With every mark closed only the marks themselves are visible, so two marks give 2.
    r.set("Count", Object(static_cast<std::int64_t>(marks.size())));
    target.set(root.num, 0, Object(std::move(r)));

    // The catalog is changed last. If an earlier step fails, the objects added so far are not
    // linked from it and its old outline stays in use.
    auto cat_ref = target.root();
    if (!cat_ref) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    auto loaded = target.try_get_reference(cat_ref->num, cat_ref->generation);
    Object cat = loaded && *loaded ? **loaded : Object();
    Dict* c = dict_of(cat);
    if (!c) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(*cat_ref)));
    c->set("Outlines", Object(root));
    // Asks the viewer to show the bookmark panel when the document is opened.
    c->set("PageMode", Object::name("UseOutlines"));
    if (auto r2 = target.set_existing(cat_ref->num, cat_ref->generation, std::move(cat)); !r2) {
        return std::unexpected(OrganizeError(r2.error()));
    }
    return {};
}

}  // namespace dovel_organize::import::carry
