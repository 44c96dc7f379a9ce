/*
 * Stores a document's objects in a vector sorted by identifier, loads documents through a guard
 * that turns exceptions into errors, and resolves references among the loaded objects. Lookups are
 * binary searches, so each change to the table must keep the rows ordered and free of duplicates.
 * `dereference` is the base of the accessors: `get_object` adds the first lookup, `get_dictionary`
 * the type check, and the page functions climb the Parent chain with them. The pointers they
 * return refer to objects inside the table or trailer, so inserting, erasing or merging rows can
 * leave them dangling.
 */
#include "carbel/document.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

#include "carbel/reader.h"

namespace carbel::document {

// Gives the first row whose identifier is not less than `id`. That may be the end or a row with
// another identifier, so callers compare before they treat it as a hit.
ObjectTable::iterator ObjectTable::lower(ObjectId id) noexcept {
    return std::lower_bound(rows_.begin(), rows_.end(), id, [](const Row& r, ObjectId k) { return r.first < k; });
}

ObjectTable::iterator ObjectTable::find(ObjectId id) noexcept {
    auto it = lower(id);
    return it != rows_.end() && it->first == id ? it : rows_.end();
}

ObjectTable::const_iterator ObjectTable::find(ObjectId id) const noexcept {
    // Casting const away is sound here because the search changes nothing and the result is handed
    // back as a const iterator.
    return const_cast<ObjectTable*>(this)->find(id);
}

Object& ObjectTable::at(ObjectId id) {
    auto it = find(id);
    if (it == rows_.end()) throw std::out_of_range("ObjectTable::at");
    return it->second;
}

const Object& ObjectTable::at(ObjectId id) const { return const_cast<ObjectTable*>(this)->at(id); }

// Keeps the existing object when the identifier is present and drops `value`. With rows 1, 3, 7: 9
// is appended, 5 is placed before 7, and 3 returns the old row with false.
std::pair<ObjectTable::iterator, bool> ObjectTable::try_emplace(ObjectId id, Object value) {
    // Identifiers that arrive in ascending order are appended without a search or a shift of later
    // rows.
    if (rows_.empty() || rows_.back().first < id) {
        rows_.emplace_back(id, std::move(value));
        return {rows_.end() - 1, true};
    }
    auto it = lower(id);
    if (it != rows_.end() && it->first == id) return {it, false};
    return {rows_.emplace(it, id, std::move(value)), true};
}

std::pair<ObjectTable::iterator, bool> ObjectTable::insert_or_assign(ObjectId id, Object value) {
    // An empty object goes in first, so `value` is still whole whether the row is new or old, and
    // one assignment serves both cases.
    auto [it, fresh] = try_emplace(id, Object());
    it->second = std::move(value);
    return {it, fresh};
}

std::size_t ObjectTable::erase(ObjectId id) {
    auto it = find(id);
    if (it == rows_.end()) return 0;
    rows_.erase(it);
    return 1;
}

// Merges two sorted runs in one pass; `rows` must be sorted and without duplicates, as the table
// is. Merging {1, 3} with {3, 4} gives 1, 3, 4, where `theirs_win` decides whose 3 stays.
void ObjectTable::merge(std::vector<Row>&& rows, bool theirs_win) {
    if (rows.empty()) return;
    std::vector<Row> out;
    // Reserving the full size before a row is moved means the loop never reallocates, and a failed
    // allocation here leaves both inputs intact.
    out.reserve(rows_.size() + rows.size());
    auto a = rows_.begin(), b = rows.begin();
    while (a != rows_.end() || b != rows.end()) {
        if (b == rows.end() || (a != rows_.end() && a->first < b->first)) {
            out.push_back(std::move(*a++));
        } else if (a == rows_.end() || b->first < a->first) {
            out.push_back(std::move(*b++));
        } else {
            out.push_back(std::move(theirs_win ? *b : *a));
            // Both sides advance on an equal identifier, so the losing row is skipped and the
            // identifier appears once.
            ++a, ++b;
        }
    }
    rows_ = std::move(out);
    rows.clear();
}

Document::Document() = default;

namespace {

// The fault guard of a read: nothing that escapes it (out of memory
// included) ends the process; it becomes an error.
template <class MakeReader>
Result<Document> guarded_whole_read(const MakeReader& make, reader::ObjectFilter filter) {
    try {
        // The reader is built inside the try block, which is why callers pass a function that
        // makes it: exceptions from its constructor are caught as well.
        reader::Reader r = make();
        return std::move(r).read(filter);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::text(Error::Kind::IO, "out of memory"));
    } catch (const std::exception& e) {
        return std::unexpected(Error::text(Error::Kind::IO, e.what()));
    }
}

}  // namespace

Result<Document> Document::load_mem_with_options(std::span<const std::uint8_t> bytes, reader::ReadOptions options) {
    return guarded_whole_read([&] { return reader::Reader(bytes, options); }, options.object_filter);
}

Result<Document> Document::load_mem_with_options(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                 reader::ReadOptions options) {
    // Moving `bytes` out of the captured parameter works because the guard calls the function
    // once.
    return guarded_whole_read([&] { return reader::Reader(std::move(bytes), options); }, options.object_filter);
}

// Follows a chain of references to the first object that is not one, and also returns the last
// identifier passed. For 5 0 R, where object 5 holds 7 0 R and object 7 a dictionary, the result
// is that dictionary and 7 0. An object that is no reference comes back itself, with no
// identifier.
Result<std::pair<const Object*, std::optional<ObjectId>>> Document::dereference(const Object& obj) const {
    const Object* cur = &obj;
    std::optional<ObjectId> last;
    std::size_t hops = 0;
    while (const ObjectId* ref = cur->get_if<ObjectId>()) {
        auto it = objects.find(*ref);
        if (it == objects.end()) return std::unexpected(Error::id(Error::Kind::ObjectNotFound, *ref));
        // Ends circular chains, which are not detected as such: they run until the hop limit. The
        // lookup comes first, so a missing target is reported as not found even at the limit.
        if (hops == kMaxReferenceHops) return std::unexpected(Error::simple(Error::Kind::ReferenceLimit));
        ++hops;
        last = *ref;
        cur = &it->second;
    }
    return std::pair{cur, last};
}

Result<const Object*> Document::get_object(ObjectId id) const {
    auto it = objects.find(id);
    if (it == objects.end()) return std::unexpected(Error::id(Error::Kind::ObjectNotFound, id));
    auto d = dereference(it->second);
    if (!d) return std::unexpected(std::move(d.error()));
    return d->first;
}

Result<Object*> Document::get_object_mut(ObjectId id) {
    auto it = objects.find(id);
    if (it == objects.end()) return std::unexpected(Error::id(Error::Kind::ObjectNotFound, id));
    auto d = dereference(it->second);
    if (!d) return std::unexpected(std::move(d.error()));
    if (!d->second) return &it->second;
    // `dereference` yields a const pointer, so the final identifier is looked up again for a
    // mutable one. It was found a moment ago and the table has not changed, so the result needs no
    // check.
    return &objects.find(*d->second)->second;
}

Result<const Dictionary*> Document::get_dictionary(ObjectId id) const {
    auto o = get_object(id);
    if (!o) return std::unexpected(std::move(o.error()));
    return (*o)->as_dictionary();
}

// Expects Encrypt to be a reference; a dictionary written directly in the trailer ends in the
// error from `as_reference`.
Result<const Dictionary*> Document::get_encrypted() const {
    auto e = trailer.get("Encrypt");
    if (!e) return std::unexpected(std::move(e.error()));
    auto ref = (*e)->as_reference();
    if (!ref) return std::unexpected(std::move(ref.error()));
    return get_dictionary(*ref);
}

// Collects the page's inline Resources, if any, and the Resources references of the page and its
// ancestors, nearest first. A page that is no dictionary gives an empty result, whereas an
// ancestor that cannot be read is an error.
Result<PageResources> Document::get_page_resources(ObjectId page) const {
    PageResources out;
    auto dict = get_dictionary(page);
    if (!dict) return out;
    const Dictionary* node = *dict;
    if (const Object* r = node->find("Resources")) out.direct = r->get_if<Dictionary>();
    std::vector<ObjectId> visited;
    while (true) {
        if (const Object* r = node->find("Resources"))
            if (const ObjectId* id = r->get_if<ObjectId>()) out.references.push_back(*id);
        const Object* parent = node->find("Parent");
        const ObjectId* pid = parent ? parent->get_if<ObjectId>() : nullptr;
        if (!pid) return out;
        if (!visited.empty()) {
            // The page itself is not in `visited`, so a loop through it is noticed one step later:
            // with page 3 and node 2 as each other's Parent, the walk records 2, then 3, and fails
            // on the second 2.
            if (std::find(visited.begin(), visited.end(), *pid) != visited.end())
                return std::unexpected(Error::id(Error::Kind::ReferenceCycle, *pid));
            if (visited.size() > kMaxPageAncestors - 1) return std::unexpected(Error::simple(Error::Kind::RecursionLimit));
        }
        visited.push_back(*pid);
        auto next = get_dictionary(*pid);
        if (!next) return std::unexpected(std::move(next.error()));
        node = *next;
    }
}

// Gathers fonts from the page outwards and keeps the first one found under a name, so a page's F1
// hides an ancestor's F1. Errors from the Parent walk are returned, but unreadable font entries
// are only skipped.
Result<std::map<std::string, const Dictionary*>> Document::get_page_fonts(ObjectId page) const {
    auto res = get_page_resources(page);
    if (!res) return std::unexpected(std::move(res.error()));
    std::map<std::string, const Dictionary*> fonts;
    auto collect = [&](const Dictionary& resources) {
        const Object* f = resources.find("Font");
        if (!f) return;
        const Dictionary* font_dict = f->get_if<Dictionary>();
        if (!font_dict) {
            if (!f->get_if<ObjectId>()) return;
            auto d = dereference(*f);
            if (!d) return;
            font_dict = d->first->get_if<Dictionary>();
            if (!font_dict) return;
        }
        for (const auto& entry : font_dict->entries()) {
            const Dictionary* font = entry.value.get_if<Dictionary>();
            if (!font) {
                const ObjectId* id = entry.value.get_if<ObjectId>();
                if (!id) continue;
                auto d = get_dictionary(*id);
                // A skipped entry does not claim its name, so an ancestor's font of the same name
                // can still fill it.
                if (!d) continue;
                font = *d;
            }
            fonts.try_emplace(entry.key, font);
        }
    };
    // Inline resources belong to the page, so they must be collected before the references for its
    // fonts to take precedence.
    if (res->direct) collect(*res->direct);
    for (const ObjectId& id : res->references) {
        auto d = get_dictionary(id);
        if (d) collect(**d);
    }
    return fonts;
}

}  // namespace carbel::document
