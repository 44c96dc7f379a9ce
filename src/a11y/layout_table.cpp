/*
 * Rewrites one table of a PDF structure tree as plain blocks. layout_table_to_blocks looks the
 * table up, converts it, then works through Retag::pending, which convert_kids fills with
 * references to child elements. convert picks an element's new type and recurses through
 * convert_kids into direct children, while indirect children wait for their own round. Results
 * collect as updates and are written after the last conversion has succeeded, so a table that is
 * too large is refused before the document changes.
 */
#include "a11y/layout_table.h"

#include <fmt/format.h>

#include <limits>

#include "a11y/structure.h"

namespace dovel_a11y::layout_table {

namespace {

using dovel_cos::object::Array;
using structure::SharedObject;

bool is_table_attributes(const Object& resolved) {
    const Dict* d = structure::dict_of(resolved);
    const Object* o = d ? d->get("O") : nullptr;
    return o && o->is_name("Table");
}

// The element's /A without table attribute objects; none removes /A, and
// an unchanged value is returned as it was.
std::optional<Object> kept_attributes(const Document& doc, const Object& a) {
    SharedObject hold;
    const Object& value = structure::resolved(doc, a, hold);
    const Array* items = value.as_array();
    if (!items) {
        if (is_table_attributes(value)) return std::nullopt;
        return a;
    }
    Array kept;
    bool dropping = false;
    for (const Object& item : *items) {
        // An integer after an attribute object belongs to that object, so it goes when the object
        // goes. From [table-attributes 3 layout-attributes] the first item sets dropping, 3 is
        // skipped with it, and the layout item clears dropping and is kept. An integer after a
        // kept item stays.
        if (dropping && item.kind() == Object::Kind::Integer) continue;
        SharedObject item_hold;
        if (is_table_attributes(structure::resolved(doc, item, item_hold))) {
            dropping = true;
            continue;
        }
        dropping = false;
        kept.push_back(item);
    }
    // An /A that was an empty array also ends here, so it is removed even though nothing was
    // dropped.
    if (kept.empty()) return std::nullopt;
    // Equal sizes mean nothing was dropped. Returning a rather than value keeps a reference a
    // reference. When something was dropped, the shorter array is stored directly in this element
    // and a referenced array object stays unedited for its other users.
    if (kept.size() == items->size()) return a;
    return Object(std::move(kept));
}

}  // namespace

std::string LayoutTableError::message() const {
    switch (kind_) {
        case Kind::NotATag: return fmt::format("object {} is not a reachable indirect structure tag", ref_);
        case Kind::NotATable: return "the tag is not a table";
        case Kind::TableTooLarge: return "the table has too many tags, or tags nested too deeply";
        case Kind::Cos: return text_;
    }
    return text_;
}

bool Retag::drop_table_attributes(const Document& doc, const Object& value) {
    SharedObject hold;
    return is_table_attributes(structure::resolved(doc, value, hold));
}

// Looks through references and nested arrays for the first dictionary with /S. Marked-content ids
// and dictionaries without /S don't count, so a cell holding only those becomes P.
bool Retag::has_tags(const Object& kids, std::size_t depth) const {
    if (depth > kMaxDepth) return false;
    if (const auto r = kids.as_ref()) {
        const SharedObject loaded = doc_.get(r->num, r->generation);
        if (loaded->as_array()) return has_tags(*loaded, depth + 1);
        const Dict* d = loaded->as_dict();
        return d && d->contains("S");
    }
    if (const Dict* d = kids.as_dict()) return d->contains("S");
    if (const Array* a = kids.as_array()) {
        for (const Object& item : *a)
            if (has_tags(item, depth + 1)) return true;
    }
    return false;
}

// An empty optional means the element stays as it is. In that case its kids aren't walked either,
// so nothing below it enters pending. A successful conversion adds to converted and may add to
// pending, so it must run once per indirect element.
std::expected<std::optional<Dict>, LayoutTableError> Retag::convert(const Dict& element, bool table,
                                                                     std::size_t depth) {
    if (depth > kMaxDepth) return std::unexpected(LayoutTableError::of(LayoutTableError::Kind::TableTooLarge));
    const auto s = element.name("S");
    if (!s) return std::optional<Dict>{};
    const std::string type = structure::standard(doc_, role_map_, *s);
    const Object* k = element.get("K");
    std::optional<Object> kids;
    if (k) kids = *k;
    const bool tags = kids && has_tags(*kids, 0);
    std::string_view to;
    if (type == "Table") {
        // Only the starting table is called with table set. A nested Table stops here, and its
        // rows, which would otherwise match the next branch, are never reached.
        if (!table) return std::optional<Dict>{};
        to = "Div";
    } else if (type == "THead" || type == "TBody" || type == "TFoot" || type == "TR") {
        to = "Div";
    } else if (type == "TH" || type == "TD" || type == "Caption") {
        // tags comes from the original kids: /K 0 gives P, while /K [10 0 R] with a Figure in
        // object 10 gives Div.
        to = tags ? "Div" : "P";
    } else {
        return std::optional<Dict>{};
    }
    Dict out = element;
    out.set("S", Object::name(to));
    if (const Object* a = out.get("A")) {
        if (auto kept = kept_attributes(doc_, *a))
            out.set("A", std::move(*kept));
        else
            out.remove("A");
    }
    if (kids) {
        auto converted_kids = convert_kids(*kids, depth + 1);
        if (!converted_kids) return std::unexpected(converted_kids.error());
        out.set("K", std::move(*converted_kids));
    }
    // Counts direct and indirect elements alike, and stays at the maximum instead of wrapping to
    // zero.
    if (converted < std::numeric_limits<std::uint64_t>::max()) ++converted;
    return std::optional<Dict>(std::move(out));
}

// Direct elements are replaced in place and indirect ones are queued with their reference kept.
// Items of a direct array keep the array's depth. Following a referenced array adds one, which
// also ends a chain of arrays that refer back to themselves.
std::expected<Object, LayoutTableError> Retag::convert_kids(const Object& kids, std::size_t depth) {
    if (depth > kMaxDepth) return std::unexpected(LayoutTableError::of(LayoutTableError::Kind::TableTooLarge));
    if (const Array* a = kids.as_array()) {
        Array out;
        out.reserve(a->size());
        for (const Object& item : *a) {
            auto c = convert_kids(item, depth);
            if (!c) return std::unexpected(c.error());
            out.push_back(std::move(*c));
        }
        return Object(std::move(out));
    }
    if (const Dict* d = kids.as_dict()) {
        if (!d->contains("S")) return kids;
        auto c = convert(*d, false, depth);
        if (!c) return std::unexpected(c.error());
        return *c ? Object(std::move(**c)) : kids;
    }
    if (const auto r = kids.as_ref()) {
        const SharedObject loaded = doc_.get(r->num, r->generation);
        if (loaded->as_array()) {
            auto c = convert_kids(*loaded, depth + 1);
            if (!c) return std::unexpected(c.error());
            // A referenced array without converted direct elements keeps its reference. Otherwise
            // the converted copy goes inline into the parent's /K, and the array object itself
            // isn't modified.
            if (*c == *loaded) return kids;
            return std::move(*c);
        }
        if (const Dict* d = loaded->as_dict(); d && d->contains("S")) pending.push_back(*r);
        return kids;
    }
    return kids;
}

std::expected<std::uint64_t, LayoutTableError> layout_table_to_blocks(Document& doc, std::uint32_t number,
                                                                      std::uint16_t generation) {
    const ObjRef table{number, generation};
    // The lookup goes through the elements of the tree, so an object that looks like a tag but
    // isn't among them is refused as not a tag.
    std::optional<Dict> table_dict;
    for (auto& e : structure::elements(doc))
        if (e.id == table) {
            table_dict = std::move(e.dict);
            break;
        }
    if (!table_dict) return std::unexpected(LayoutTableError::not_a_tag(table));
    const auto root = structure::tree_root(doc);
    const Dict role_map = root ? structure::role_map(doc, *root) : Dict{};
    const auto s = table_dict->name("S");
    // The type is compared after role mapping, so a custom type mapped to Table is accepted.
    if (!s || structure::standard(doc, role_map, *s) != "Table")
        return std::unexpected(LayoutTableError::of(LayoutTableError::Kind::NotATable));

    Retag retag(doc, role_map);
    std::vector<std::pair<ObjRef, Dict>> updates;
    std::unordered_set<ObjRef> visited;
    auto first = retag.convert(*table_dict, true, 0);
    if (!first) return std::unexpected(first.error());
    if (*first) updates.emplace_back(table, std::move(**first));
    visited.insert(table);
    while (!retag.pending.empty()) {
        const ObjRef ref = retag.pending.back();
        retag.pending.pop_back();
        // A row listed by both a head and a body is queued twice but converted and counted once.
        // This check also ends reference cycles, including one back to the table, which is
        // inserted before the loop.
        if (!visited.insert(ref).second) continue;
        if (visited.size() > kMaxVisited)
            return std::unexpected(LayoutTableError::of(LayoutTableError::Kind::TableTooLarge));
        const SharedObject loaded = doc.get(ref.num, ref.generation);
        const Dict* d = structure::dict_of(*loaded);
        if (!d) continue;
        // Depth restarts at zero for each indirect element, so a long chain of indirect rows is
        // bounded by kMaxVisited and not by kMaxDepth.
        auto c = retag.convert(*d, false, 0);
        if (!c) return std::unexpected(c.error());
        if (*c) updates.emplace_back(ref, std::move(**c));
    }
    for (auto& [ref, dict] : updates) {
        // The object is copied so that a stream keeps its data and only its dictionary is
        // replaced.
        Object copy = *doc.get(ref.num, ref.generation);
        if (auto* st = copy.as_stream_mut())
            st->dict = std::move(dict);
        else if (copy.as_dict())
            copy = Object(std::move(dict));
        else
            return std::unexpected(LayoutTableError::cos(CosError::not_dictionary(ref)));
        if (auto r = doc.set_existing(ref.num, ref.generation, std::move(copy)); !r)
            return std::unexpected(LayoutTableError::cos(r.error()));
    }
    return retag.converted;
}

}  // namespace dovel_a11y::layout_table
