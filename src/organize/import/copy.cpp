/*
 * Copies objects from a source PDF into a target document, giving each indirect object it reaches
 * a new number there. Copying recurses from references through containers to dictionaries, and
 * object_map, which links source to target numbers, keeps shared objects single and ends cycles.
 * Links of annotations that are objects of their own wait: /A and /Dest keep source values until
 * fix_annotations runs, which needs the page map filled by then. The functions at the top look up
 * named destinations in the source, for turning such links into links to copied pages.
 */
#include "organize/import/copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace dovel_organize::import {

namespace {

using dovel_cos::object::Array;
using Shared = std::shared_ptr<const Object>;

// Accepts a stream as well as a dictionary and gives null for anything else. The result points
// into `o`, so the caller must keep the owning object alive while using it.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

bool bytes_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The sizes are compared first because std::equal takes its length from `a` alone and would
    // read past the end of a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// Searches depth first through the entries in turn and does not use /Limits, so a key is found
// even in an unsorted tree. A node's own /Names are tried before its /Kids, and the first match
// wins.
std::optional<Object> name_tree_lookup(const Document& doc, const Object& node,
                                       std::span<const std::uint8_t> key, std::uint8_t level,
                                       RefSet& visited) {
    if (level > kMaxNameTreeDepth) return std::nullopt;
    // `visited` is shared by the whole search, so a node that is reached by reference twice is
    // searched once and a loop in /Kids ends. Nodes stored directly have no number to record; for
    // them the depth limit is the bound.
    if (auto r = node.as_ref(); r && !visited.insert(*r).second) return std::nullopt;
    Shared resolved = doc.resolve(node);
    const Dict* d = dict_of(resolved.get());
    if (!d) return std::nullopt;
    if (const Object* names = d->get("Names")) {
        Shared list = doc.resolve(*names);
        if (const auto* a = list->as_array()) {
            // The condition i + 1 < size skips a last key that has no value.
            for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
                Shared k = doc.resolve((*a)[i]);
                const auto* s = k->as_string();
                if (s && bytes_equal(s->view(), key)) return *doc.resolve((*a)[i + 1]);
            }
        }
    }
    if (const Object* kids = d->get("Kids")) {
        Shared list = doc.resolve(*kids);
        if (const auto* a = list->as_array()) {
            for (const Object& kid : *a) {
                if (auto found = name_tree_lookup(doc, kid, key, static_cast<std::uint8_t>(level + 1),
                                                  visited)) {
                    return found;
                }
            }
        }
    }
    return std::nullopt;
}

// Looks in two places, in this order: the catalog's /Dests dictionary, then the name tree at
// /Names /Dests. An index saves walking the tree for every link, but nothing in it records its
// document, so one index must serve one document only.
std::optional<Object> named_dest(const Document& doc, std::span<const std::uint8_t> name, DestIndex* index) {
    auto root = doc.root();
    if (!root) return std::nullopt;
    Shared catalog = doc.get(root->num, root->generation);
    const Dict* cat = dict_of(catalog.get());
    if (!cat) return std::nullopt;
    if (const Object* dests = cat->get("Dests")) {
        Shared d = doc.resolve(*dests);
        // dict_of would also accept a stream, so the second test limits /Dests to a real
        // dictionary.
        if (const Dict* dd = dict_of(d.get()); dd && d->as_dict()) {
            std::string_view key(reinterpret_cast<const char*>(name.data()), name.size());
            if (const Object* v = dd->get(key)) return *doc.resolve(*v);
        }
    }
    if (const Object* names = cat->get("Names")) {
        Shared n = doc.resolve(*names);
        const Dict* nd = n->as_dict();
        if (nd) {
            if (const Object* tree = nd->get("Dests")) {
                RefSet visited;
                if (!index) return name_tree_lookup(doc, *tree, name, 0, visited);
                if (!index->built) {
                    std::vector<NameTreeEntry> list;
                    name_tree_entries(doc, *tree, 0, visited, list);
                    index->entries.reserve(list.size());
                    // Of two equal keys try_emplace keeps the one listed first, in line with
                    // name_tree_lookup, which returns the first match it meets.
                    for (auto& [key, value] : list) index->entries.try_emplace(std::move(key), std::move(value));
                    // Set even if the tree had no entries, so that an empty tree isn't walked
                    // again at the next lookup.
                    index->built = true;
                }
                const std::string key(reinterpret_cast<const char*>(name.data()), name.size());
                auto it = index->entries.find(key);
                if (it == index->entries.end()) return std::nullopt;
                return *doc.resolve(it->second);
            }
        }
    }
    return std::nullopt;
}

}  // namespace dovel_organize::import

namespace dovel_organize::import::copy {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using Shared = std::shared_ptr<const Object>;

const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

bool name_is(const Dict& d, std::string_view key, std::string_view value) {
    return d.name(key) == std::optional<std::string_view>(value);
}

bool is_annotation(const Dict& d) {
    if (name_is(d, "Type", "Annot")) return true;
    // Without /Type both /Subtype and /Rect are needed, as /Subtype alone also occurs in fonts and
    // images. A dictionary with some other /Type is not an annotation, whatever else it holds.
    return !d.contains("Type") && d.contains("Subtype") && d.contains("Rect");
}

// /T alone is not enough, because markup annotations use it for a title. Together with /Kids it
// marks a field node whose type may be given elsewhere in the field tree.
bool is_field(const Dict& d) { return d.contains("FT") || (d.contains("T") && d.contains("Kids")); }

bool is_naming_action(const Dict& d) {
    auto s = d.name("S");
    // These actions list fields by reference, Hide under /T and the other two under /Fields.
    // copy_dict filters both keys, so that such a list doesn't pull in fields from pages left out.
    return s && (*s == "Hide" || *s == "ResetForm" || *s == "SubmitForm");
}

OrganizeError too_deep() {
    return OrganizeError::message(
        fmt::format("the pages refer to objects nested more than {} levels deep", kMaxCopyDepth));
}

OrganizeError still_encrypted() {
    return OrganizeError::message(
        "an attached file is encrypted and the document was opened without its password: open it "
        "with the password to copy it");
}

}  // namespace

Copier::Copier(Document src) : source(std::move(src)) {}

bool Copier::is_layer(ObjRef ref, const Object& loaded) {
    const Dict* d = dict_of(&loaded);
    if (!d) return false;
    // The cheap test comes first; the catalog is read only for a dictionary that doesn't carry the
    // type.
    if (name_is(*d, "Type", "OCG")) return true;
    // Built once and kept even when empty, so a document without /OCProperties isn't searched
    // again for each dictionary. Only references are collected, as a layer is recognised by its
    // object number.
    if (!listed_layers) {
        auto listed = std::make_shared<RefSet>();
        auto root = source.root();
        Shared cat = root ? source.get(root->num, root->generation) : nullptr;
        const Dict* cd = dict_of(cat.get());
        const Object* entry = cd ? cd->get("OCProperties") : nullptr;
        Shared props = entry ? source.resolve(*entry) : nullptr;
        const Dict* pd = dict_of(props.get());
        const Object* ocgs_entry = pd ? pd->get("OCGs") : nullptr;
        Shared ocgs = ocgs_entry ? source.resolve(*ocgs_entry) : nullptr;
        if (const Array* a = ocgs ? ocgs->as_array() : nullptr) {
            for (const Object& e : *a) {
                if (auto r = e.as_ref()) listed->insert(*r);
            }
        }
        listed_layers = std::move(listed);
    }
    return listed_layers->contains(ref);
}

bool Copier::is_page_node(const Object& loaded) {
    const Dict* d = dict_of(&loaded);
    auto type = d ? d->name("Type") : std::nullopt;
    return type && (*type == "Page" || *type == "Pages");
}

std::expected<Object, OrganizeError> Copier::copy_reference(Document& target, ObjRef ref) {
    // Reuses an earlier copy, which keeps shared objects shared and stops at references that lead
    // back to an object still being copied.
    if (auto it = object_map.find(ref); it != object_map.end()) return Object(it->second);
    auto loaded = source.try_get_reference(ref.num, ref.generation);
    // An object that can't be loaded is copied as Null, so a dangling reference doesn't fail the
    // whole copy.
    Shared obj = loaded && *loaded ? *loaded : std::make_shared<const Object>();
    if (pages_by_map && is_page_node(*obj)) {
        if (auto it = pages().find(ref); it != pages().end()) return Object(it->second);
        // A page outside the map becomes Null. Copying it would bring in its contents and, through
        // /Parent, the rest of the source's page tree.
        return Object();
    }
    auto r = copy_loaded(target, ref, *obj);
    if (!r) return std::unexpected(r.error());
    return Object(*r);
}

// For callers that need a reference in the target: copy_reference may answer with a plain Null,
// which this turns into an object of its own.
std::expected<ObjRef, OrganizeError> Copier::copy_ref(Document& target, std::uint32_t num,
                                                      std::uint16_t generation) {
    auto r = copy_reference(target, ObjRef{num, generation});
    if (!r) return std::unexpected(r.error());
    if (auto ref = r->as_ref()) return *ref;
    // A page kept out of the copy: a Null object stands for it.
    ObjRef null_ref{target.add(Object()), 0};
    // Recorded so that a second request for the same page, here or through copy_reference, gets
    // this same object.
    object_map.emplace(ObjRef{num, generation}, null_ref);
    return null_ref;
}

std::expected<ObjRef, OrganizeError> Copier::copy_loaded(Document& target, ObjRef ref,
                                                         const Object& loaded) {
    // The number is reserved with a Null placeholder and mapped before the contents are copied. If
    // object 10 holds 20 and 20 points back to 10, the inner reference finds 10 in the map;
    // without the entry the recursion would run on until the depth limit made it fail.
    const ObjRef fresh{target.add(Object()), 0};
    object_map.insert_or_assign(ref, fresh);
    if (is_layer(ref, loaded)) layers.emplace_back(ref, fresh);
    auto copied = copy_value(target, loaded, fresh);
    if (!copied) return std::unexpected(copied.error());
    target.set(fresh.num, fresh.generation, std::move(*copied));
    return fresh;
}

// `context` is the target reference of the object whose entire value this is, and is empty for
// anything nested inside another value. It decides whether copy_dict records an annotation or
// field for later.
std::expected<Object, OrganizeError> Copier::copy_value(Document& target, const Object& value,
                                                        std::optional<ObjRef> context) {
    switch (value.kind()) {
        case Object::Kind::Array:
        case Object::Kind::Dictionary:
        case Object::Kind::Stream:
        case Object::Kind::Reference: break;
        default: return value;
    }
    // Such an action is replaced by Null before any of it is copied, so none of the objects it
    // names get into the target.
    if (acts_on_none(value)) return Object();
    // Containers and references both count. A dictionary whose entry refers to an array object
    // uses three levels: the dictionary, the reference and the array.
    if (depth >= kMaxCopyDepth) return std::unexpected(too_deep());
    ++depth;
    auto r = copy_container(target, value, context);
    // Reached on failure too, since errors come back as values, so the copier's depth is right
    // again after a failed copy.
    if (depth > 0) --depth;
    return r;
}

std::expected<Object, OrganizeError> Copier::copy_container(Document& target, const Object& value,
                                                            std::optional<ObjRef> context) {
    if (const auto* a = value.as_array()) {
        Array out;
        out.reserve(a->size());
        for (const Object& e : *a) {
            auto c = copy_value(target, e, std::nullopt);
            if (!c) return std::unexpected(c.error());
            out.push_back(std::move(*c));
        }
        return Object(std::move(out));
    }
    if (const auto* d = value.as_dict()) {
        auto c = copy_dict(target, *d, context);
        if (!c) return std::unexpected(c.error());
        return Object(std::move(*c));
    }
    if (const auto* s = value.as_stream()) {
        // Refused because the data would land in the target still encrypted, where nothing could
        // decrypt it.
        if (source.reads_as_stored(s->dict)) return std::unexpected(still_encrypted());
        // No context is passed, so a stream's dictionary isn't recorded as an annotation or field.
        // The data goes over undecoded and the copied /Filter still describes it.
        auto c = copy_dict(target, s->dict, std::nullopt);
        if (!c) return std::unexpected(c.error());
        return Object(Stream{std::move(*c), s->data});
    }
    return copy_reference(target, *value.as_ref());
}

std::expected<Dict, OrganizeError> Copier::copy_dict(Document& target, const Dict& dict,
                                                     std::optional<ObjRef> context) {
    const bool annotation = is_annotation(dict);
    const bool field = is_field(dict);
    const bool naming = is_naming_action(dict);
    Dict out;
    out.reserve(dict.size());
    // The kept elements of a field's /Kids or an action's field list.
    auto filtered = [&](const Object& stored, bool single_value) {
        Array kept;
        Shared resolved = source.resolve(stored);
        if (const auto* a = resolved->as_array()) {
            kept.reserve(a->size());
            for (const Object& e : *a) {
                auto r = e.as_ref();
                if (!r || page_fields->contains(*r)) kept.push_back(e);
            }
        } else if (single_value) {
            auto r = stored.as_ref();
            if (!r || page_fields->contains(*r)) kept.push_back(stored);
        }
        return Object(std::move(kept));
    };
    for (const auto& [key, value] : dict) {
        // /P would lead from the annotation back to its source page, and /StructParent is a key
        // into the source's structure tree. fix_annotations sets /P anew for annotations that are
        // on a page.
        if (annotation && (key == "P" || key == "StructParent")) continue;
        if (annotation && (key == "A" || key == "Dest")) {
            // Stored uncopied, still with source numbers. finish_links must replace or remove
            // these values before the target is used, since the numbers mean other objects there.
            out.set(key, value);
            continue;
        }
        std::expected<Object, OrganizeError> copied;
        if (field && page_fields && key == "Kids") {
            copied = copy_value(target, filtered(value, false), std::nullopt);
        } else if (naming && page_fields && (key == "T" || key == "Fields")) {
            copied = copy_value(target, filtered(value, true), std::nullopt);
        } else {
            copied = copy_value(target, value, std::nullopt);
        }
        if (!copied) return std::unexpected(copied.error());
        out.set(key, std::move(*copied));
    }
    if (annotation && !context) {
        // Nothing fixes an annotation copied inside another value later: its
        // links are finished now.
        if (auto r = finish_links(target, out, *this); !r) return std::unexpected(r.error());
    }
    // Only a dictionary that is a whole object is recorded, because its reference is needed to
    // find it again. A field with a /Parent is left out: `fields` holds the tops of the field
    // trees.
    if (context) {
        if (annotation) annots.push_back(*context);
        if (field && !dict.contains("Parent")) fields.push_back(*context);
    }
    return out;
}

// True for a submit or reset action whose listed fields were all left behind. Filtering would
// leave its list empty, so the action is dropped as a whole. Without page_fields there is no
// restriction and nothing is dropped.
bool Copier::acts_on_none(const Object& value) const {
    if (!page_fields) return false;
    Shared holder;
    const Dict* d = value.as_dict();
    if (!d) {
        auto r = value.as_ref();
        // An action copied before was judged then; it is kept so that the existing copy is used
        // again.
        if (!r || object_map.contains(*r)) return false;
        // `holder` keeps the resolved object alive, as `d` points into it.
        holder = source.resolve(value);
        d = dict_of(holder.get());
        if (!d) return false;
    }
    auto s = d->name("S");
    if (!s || (*s != "SubmitForm" && *s != "ResetForm")) return false;
    if (const Object* flags = d->get("Flags")) {
        Shared f = source.resolve(*flags);
        // The lowest bit of /Flags turns the list into one of fields to leave out. Such an action
        // still acts on all other fields, so it stays.
        if (auto n = f->as_int(); n && (*n & 1)) return false;
    }
    const Object* fields_value = d->get("Fields");
    // Without a list the action applies to the whole form, and so does not depend on particular
    // fields.
    if (!fields_value) return false;
    Shared resolved = source.resolve(*fields_value);
    std::vector<const Object*> elements;
    if (const auto* a = resolved->as_array()) {
        if (a->empty()) return false;
        for (const Object& e : *a) elements.push_back(&e);
    } else {
        elements.push_back(fields_value);
    }
    for (const Object* e : elements) {
        auto r = e->as_ref();
        // One kept field is enough to keep the action. So is an element that isn't a reference,
        // because it can't be looked up in page_fields.
        if (!r || page_fields->contains(*r)) return false;
    }
    return true;
}

// Unwraps a destination step by step until it is an array, then swaps the source page for its
// copy. A name may lead to << /D [7 0 R /Fit] >>, then to [7 0 R /Fit], and end with the new page
// in place of 7 0 R. Each step adds a level, so names that refer to each other stop at the limit.
// An empty result tells the caller to drop the link.
std::optional<Object> Copier::map_dest_depth(const Object& dest, std::uint8_t level) const {
    Object cur = dest;
    while (level <= kMaxDestLevel) {
        if (const auto* d = cur.as_dict()) {
            const Object* inner = d->get("D");
            if (!inner) return std::nullopt;
            // `inner` points into `cur`, so the value is copied out before `cur` is overwritten.
            Object next = *inner;
            cur = std::move(next);
            ++level;
            continue;
        }
        if (const auto* s = cur.as_string()) {
            auto found = named_dest(source, s->view(), dest_index.get());
            if (!found) return std::nullopt;
            cur = std::move(*found);
            ++level;
            continue;
        }
        if (auto n = cur.as_name()) {
            std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(n->data()),
                                                n->size());
            auto found = named_dest(source, bytes, dest_index.get());
            if (!found) return std::nullopt;
            cur = std::move(*found);
            ++level;
            continue;
        }
        if (const auto* a = cur.as_array()) {
            if (a->empty()) return std::nullopt;
            auto first = (*a)[0].as_ref();
            // A destination that gives a page number and not a reference can't be mapped and is
            // given up.
            if (!first) return std::nullopt;
            auto it = pages().find(*first);
            if (it == pages().end()) return std::nullopt;
            // Only the page changes; the view type and its coordinates are carried over as they
            // stand.
            Array out = *a;
            out[0] = Object(it->second);
            return Object(std::move(out));
        }
        if (cur.as_ref()) {
            Object next = *source.resolve(cur);
            cur = std::move(next);
            ++level;
            continue;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Turns the source values left in /Dest and /A into target values, in place. `via` is the copier
// that does any copying, so its maps, lists and depth are the ones that change; copy_dict passes
// the copier itself, fix_annotations a temporary one.
std::expected<void, OrganizeError> Copier::finish_links(Document& target, Dict& annot,
                                                        Copier& via) const {
    if (const Object* dest = annot.get("Dest")) {
        auto mapped = map_dest_depth(*source.resolve(*dest), 0);
        if (mapped) {
            annot.set("Dest", std::move(*mapped));
        } else {
            // The page it led to isn't in the copy. The annotation stays, without its link.
            annot.remove("Dest");
        }
    }
    const Object* action = annot.get("A");
    if (!action) return {};
    Shared resolved = source.resolve(*action);
    const Dict* a = dict_of(resolved.get());
    if (!a) {
        annot.remove("A");
        return {};
    }
    if (name_is(*a, "S", "GoTo")) {
        const Object* d = a->get("D");
        auto mapped = d ? map_dest_depth(*source.resolve(*d), 0) : std::nullopt;
        if (!mapped) {
            annot.remove("A");
            return {};
        }
        // Rebuilt from the two entries a jump needs, with /D already mapped. The general copy
        // below would not treat /D as a destination.
        Dict go;
        go.set("S", Object::name("GoTo"));
        go.set("D", std::move(*mapped));
        annot.set("A", Object(std::move(go)));
        return {};
    }
    // Checked here again because the call below goes straight to copy_dict and so bypasses the
    // same test in copy_value.
    if (acts_on_none(*resolved)) {
        annot.remove("A");
        return {};
    }
    // The action is copied as one level deeper: an annotation it holds
    // finishes its own links in turn, so a cycle of them ends at the limit.
    if (via.depth >= kMaxCopyDepth) return std::unexpected(too_deep());
    ++via.depth;
    auto copied = via.copy_dict(target, *a, std::nullopt);
    --via.depth;
    if (!copied) return std::unexpected(copied.error());
    // The action becomes a direct value even if the source kept it as an object of its own, so
    // annotations that shared one action each get their own copy.
    annot.set("A", Object(std::move(*copied)));
    return {};
}

// The second pass, to be run once the pages have their new numbers. `annot_pages` is keyed by the
// annotation's number in the target and gives the page that /P should name.
std::expected<void, OrganizeError> Copier::fix_annotations(Document& target,
                                                           const RefMap& annot_pages) {
    std::vector<ObjRef> work = std::move(annots);
    annots.clear();
    // Counts by index because the loop body appends to `work`; an iterator could be invalidated by
    // the growth. `ref` is a copy for the same reason.
    for (std::size_t i = 0; i < work.size(); ++i) {
        const ObjRef ref = work[i];
        Shared loaded = target.get(ref.num, ref.generation);
        if (!dict_of(loaded.get())) continue;
        // The loaded object is shared and constant, so a copy is edited and stored back under the
        // same number at the end of the round.
        Object copy = *loaded;
        Dict& d = copy.as_dict_mut() ? *copy.as_dict_mut() : copy.as_stream_mut()->dict;
        if (auto it = annot_pages.find(ref); it != annot_pages.end()) d.set("P", Object(it->second));
        // Other actions are copied by a copier of their own that starts at
        // level 0 and shares this one's maps for the time of the copy.
        Copier temporary(source);
        // Lending the maps lets the temporary copier reuse objects that are already in the target.
        // Without them an action would bring in second copies.
        temporary.object_map = std::move(object_map);
        temporary.page_map = std::move(page_map);
        temporary.shared_pages = shared_pages;
        temporary.page_fields = page_fields;
        temporary.pages_by_map = pages_by_map;
        temporary.dest_index = dest_index;
        auto r = temporary.finish_links(target, d, temporary);
        // The maps return before the error is checked, so a failed link doesn't leave this copier
        // without them. They include whatever the action added.
        object_map = std::move(temporary.object_map);
        page_map = std::move(temporary.page_map);
        if (!r) return std::unexpected(r.error());
        // Annotations that only the action reached are finished the same way
        // (they are on no page, so they get no /P).
        work.insert(work.end(), temporary.annots.begin(), temporary.annots.end());
        target.set(ref.num, ref.generation, std::move(copy));
    }
    return {};
}

}  // namespace dovel_organize::import::copy
