/*
 * Lists the structure tags of a document, reads the marked content a tag owns, and edits tag
 * properties and sibling order. Tags are found through the walk in structure::elements, so
 * tag_content and both edits refuse an object that the walk does not reach. Property edits load a
 * copy of the object, change the copy and store it back; a move rewrites the parent's /K instead.
 * Validation comes before the write on both paths, so a refused edit leaves the document as it
 * was. Failures are returned as TagError values inside std::expected.
 */
#include "a11y/tags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "a11y/headings.h"
#include "a11y/structure.h"
#include "cos/utf8.h"
#include "model/pages.h"
#include "model/document_source.h"

namespace dovel_a11y::tags {

namespace {

using dovel_cos::CosError;
using dovel_cos::object::Array;
using dovel_cos::object::PdfString;
using structure::SharedObject;

using PageMap = std::unordered_map<ObjRef, std::size_t>;

// Maps a page's object reference to its zero-based index. If the same reference occurs twice, the
// later index wins.
PageMap page_map(const std::vector<dovel_model::Page>& pages) {
    PageMap map;
    for (std::size_t i = 0; i < pages.size(); ++i) map[pages[i].reference] = i;
    return map;
}

// The result points into list, so the list must outlive it.
const structure::Element* find_element(const std::vector<structure::Element>& list, ObjRef ref) {
    for (const auto& e : list)
        if (e.id == ref) return &e;
    return nullptr;
}

// An Integer, or a finite Real without fractional part.
bool is_whole(const Object& o) { return o.as_int().has_value(); }

std::optional<std::string> name_text(const Object& o) {
    const auto n = o.as_name();
    if (!n) return std::nullopt;
    return dovel_cos::utf8::lossy(*n);
}

// A missing /Type means no marked-content reference, so << /MCID 2 >> alone is not accepted as
// one.
bool mcr_type(const Document& doc, const Dict& d) {
    const Object* type = d.get("Type");
    if (!type) return false;
    SharedObject hold;
    return structure::resolved(doc, *type, hold).is_name("MCR");
}

// A copy of the stored object and a pointer to its dictionary, or the
// "not a dictionary" error for the reference.
struct Loaded {
    Object object;
    // A stream counts through its own dictionary. The pointer leads into object and must not be
    // used once object has been moved away.
    Dict* dict() { return object.as_stream_mut() ? &object.as_stream_mut()->dict : object.as_dict_mut(); }
};
std::expected<Loaded, TagError> load_dict(const Document& doc, ObjRef ref) {
    const SharedObject got = doc.get(ref.num, ref.generation);
    // A missing object becomes a null object, so it ends in the same "not a dictionary" error as
    // an object of the wrong kind.
    Loaded out{got ? *got : Object()};
    if (!out.dict()) return std::unexpected(TagError::cos(CosError::not_dictionary(ref)));
    return out;
}

// Moves the object out of loaded, so a Dict reference taken from it earlier is no longer usable
// after this call.
std::expected<void, TagError> store(Document& doc, ObjRef ref, Loaded&& loaded) {
    if (auto r = doc.set_existing(ref.num, ref.generation, std::move(loaded.object)); !r)
        return std::unexpected(TagError::cos(r.error()));
    return {};
}

// The length is counted in bytes and the letters are ASCII, compared by range so that the locale
// has no influence. "My:Type-1" passes; "My Type" fails on the space.
bool valid_type(std::string_view value) {
    if (value.empty() || value.size() > kMaxTypeBytes) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
               c == '.' || c == '_' || c == '-';
    });
}

std::string_view text_key(TagProperty p) {
    switch (p) {
        case TagProperty::Title: return "T";
        case TagProperty::ActualText: return "ActualText";
        case TagProperty::AlternateText: return "Alt";
        case TagProperty::Language: return "Lang";
        // set_tag_property handles Type, Summary and Scope before it asks for a text key, so this
        // branch is not taken from there.
        default: return "S";
    }
}

// The table attribute dictionary an entry's object resolves to, copied.
std::optional<Dict> table_dict(const Document& doc, const Object& object) {
    SharedObject hold;
    const Object& value = structure::resolved(doc, object, hold);
    if (!is_table_attributes(doc, value)) return std::nullopt;
    // is_table_attributes has just found /O in this dictionary, so dict_of cannot be null here.
    return *structure::dict_of(value);
}

// A key whose value resolves to null counts as absent, which matches how table_attribute skips
// such values when reading.
bool holds_value(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return false;
    SharedObject hold;
    return !structure::resolved(doc, *v, hold).is_null();
}

// Sets or removes /Summary or /Scope inside the tag's /A. The tag type and the value are checked
// first, then /A is split into entries, one entry is changed or the emptied ones are dropped, and
// /A is written back in a fitting form.
std::expected<void, TagError> set_table_attribute(Document& doc, ObjRef ref, TagProperty property,
                                                  const std::optional<std::string>& value) {
    const bool summary = property == TagProperty::Summary;
    const std::string_view key = summary ? "Summary" : "Scope";
    const std::string required = summary ? "Table" : "TH";
    const auto root = structure::tree_root(doc);
    const Dict role_map = root ? structure::role_map(doc, *root) : Dict();
    const SharedObject tag = doc.get(ref.num, ref.generation);
    const Dict* tag_dict = tag ? structure::dict_of(*tag) : nullptr;
    const auto type = tag_dict ? tag_type_name(doc, *tag_dict) : std::nullopt;
    // The check runs on the role-mapped type, so a custom type that maps to TH may carry a scope
    // too.
    if (!type || structure::standard(doc, role_map, *type) != required)
        return std::unexpected(TagError::wrong_tag_type(std::string(property.id()), required));
    // Both no value and an empty string mean removal, so the scope check below applies to a real
    // value only. It is case-sensitive: "row" is refused.
    const bool setting = value && !value->empty();
    if (setting && !summary && *value != "Row" && *value != "Column" && *value != "Both")
        return std::unexpected(TagError::of(TagError::Kind::InvalidScope));
    auto loaded = load_dict(doc, ref);
    if (!loaded) return std::unexpected(loaded.error());
    auto [entries, was_array] = attribute_entries(doc, *loaded->dict());
    // Runs parallel to entries: tables[i] belongs to entries[i] and is empty when that entry is no
    // table attribute dictionary. These are copies, so a changed entry that was a reference
    // becomes a direct dictionary in this tag and the referenced object keeps its old content.
    std::vector<std::optional<Dict>> tables;
    tables.reserve(entries.size());
    for (const auto& e : entries) tables.push_back(table_dict(doc, e.object));

    if (setting) {
        const Object new_value =
            summary ? Object(PdfString::text(*value)) : Object::name(dovel_cos::object::KeyView(*value));
        // An entry that already holds the key is preferred over the first table entry. Without
        // that first pass, setting Scope on [table without Scope, table with Scope] would leave
        // the key in two entries instead of replacing it.
        std::optional<std::size_t> target;
        for (std::size_t i = 0; i < entries.size() && !target; ++i)
            if (tables[i] && holds_value(doc, *tables[i], key)) target = i;
        for (std::size_t i = 0; i < entries.size() && !target; ++i)
            if (tables[i]) target = i;
        if (target) {
            tables[*target]->set(key, new_value);
            entries[*target].object = Object(std::move(*tables[*target]));
        } else {
            Dict fresh;
            // /O /Table is what makes readers recognise the new dictionary as table attributes.
            fresh.set("O", Object::name("Table"));
            fresh.set(key, new_value);
            entries.push_back({Object(std::move(fresh)), std::nullopt});
        }
    } else {
        const bool any = std::any_of(tables.begin(), tables.end(),
                                     [&](const auto& t) { return t && holds_value(doc, *t, key); });
        // With nothing to remove, the tag is not stored again.
        if (!any) return {};
        std::vector<AttributeEntry> kept;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!tables[i]) {
                kept.push_back(std::move(entries[i]));
                continue;
            }
            Dict& t = *tables[i];
            // This tests for the bare key, so keys with a null value go as well. Entries without
            // the key are not rewritten, which keeps a reference a reference.
            if (t.contains(key)) {
                t.remove(key);
                entries[i].object = Object(t);
            }
            // A table dictionary left empty or with /O alone says nothing more and is dropped
            // together with its revision number. This also drops a bare << /O /Table >> that never
            // had the key.
            const bool only_o = t.empty() || (t.len() == 1 && t.contains("O"));
            if (!only_o) kept.push_back(std::move(entries[i]));
        }
        entries = std::move(kept);
    }

    // With no entries left /A goes away. A lone entry is written without an array if /A was not
    // one before and there is no revision. Otherwise an array is built with each revision right
    // after its object: entries (a, revision 2) and (b) give [a 2 b].
    if (entries.empty()) {
        loaded->dict()->remove("A");
    } else if (entries.size() == 1 && !entries[0].revision && !was_array) {
        loaded->dict()->set("A", std::move(entries[0].object));
    } else {
        Array a;
        for (auto& e : entries) {
            a.push_back(std::move(e.object));
            if (e.revision) a.push_back(std::move(*e.revision));
        }
        loaded->dict()->set("A", Object(std::move(a)));
    }
    return store(doc, ref, std::move(*loaded));
}

// The /P of a loaded tag when it is written as a reference.
std::optional<ObjRef> parent_ref(const Document& doc, ObjRef tag) {
    const SharedObject got = doc.get(tag.num, tag.generation);
    const Dict* d = got ? structure::dict_of(*got) : nullptr;
    const Object* p = d ? d->get("P") : nullptr;
    return p ? p->as_ref() : std::nullopt;
}

// Whether a walk parent of none matches /P: the catalog's /StructTreeRoot
// written as that reference.
bool root_is(const Document& doc, ObjRef p) {
    const auto root = doc.root();
    if (!root) return false;
    const SharedObject catalog = doc.get(root->num, root->generation);
    const Dict* cat = catalog ? structure::dict_of(*catalog) : nullptr;
    const Object* tree = cat ? cat->get("StructTreeRoot") : nullptr;
    // A tree root written directly in the catalog has no reference to compare, so the answer is
    // then false.
    const auto ref = tree ? tree->as_ref() : std::nullopt;
    return ref && *ref == p;
}

}  // namespace

std::string TagError::message() const {
    switch (kind_) {
        case Kind::NotATag: return fmt::format("object {} is not a reachable indirect structure tag", ref_.display());
        case Kind::InvalidType:
            return "a tag type must be a nonempty PDF name using letters, digits, colon, period, underscore or "
                   "hyphen";
        // The limit is spelled out in the text, so it has to change together with
        // kMaxPropertyText.
        case Kind::TextTooLong: return "tag property text is too long (maximum 65536 bytes)";
        case Kind::NotSiblings:
            return "both tags must be distinct, reachable, direct children of the same structure parent";
        case Kind::ParentListing: return "the parent must list each tag exactly once in its /K array";
        case Kind::ContentTooDeep: return "the tag has too much or too deeply nested marked content";
        case Kind::AlreadyInPlace: return "the tag is already at the requested position";
        // first_ is the property id and second_ the required type, as in "scope applies only to TH
        // tags".
        case Kind::WrongTagType: return fmt::format("{} applies only to {} tags", first_, second_);
        case Kind::InvalidScope: return "a scope must be Row, Column or Both";
        case Kind::Cos: return first_;
    }
    return first_;
}

std::optional<TagProperty> TagProperty::from_id(std::string_view id) {
    static constexpr std::pair<std::string_view, Value> kIds[] = {
        {"type", Type},         {"title", Title},       {"actual_text", ActualText}, {"alternate_text", AlternateText},
        {"language", Language}, {"summary", Summary},   {"scope", Scope}};
    for (const auto& [text, v] : kIds)
        if (text == id) return TagProperty(v);
    return std::nullopt;
}

std::string_view TagProperty::id() const {
    // Indexed by the enumerator value, so the order here must follow the enumerators. A new
    // property needs its text in this table and in from_id.
    static constexpr std::string_view kIds[] = {"type",     "title",   "actual_text", "alternate_text",
                                                "language", "summary", "scope"};
    return kIds[value_];
}

// Returns the name's bytes unconverted, as the role map lookup needs them; tags converts them for
// display.
std::optional<std::string> tag_type_name(const Document& doc, const Dict& element) {
    const Object* s = element.get("S");
    if (!s) return std::nullopt;
    SharedObject hold;
    const auto n = structure::resolved(doc, *s, hold).as_name();
    if (!n) return std::nullopt;
    return std::string(*n);
}

std::optional<std::string> text(const Document& doc, const Dict& element, std::string_view key) {
    const Object* v = element.get(key);
    if (!v) return std::nullopt;
    SharedObject hold;
    const auto* s = structure::resolved(doc, *v, hold).as_string();
    if (!s) return std::nullopt;
    return s->to_text();
}

// Splits /A into objects with optional revision numbers and tells whether /A was an array. Items
// are kept as written, references included, so writing the entries back does not inline them.
std::pair<std::vector<AttributeEntry>, bool> attribute_entries(const Document& doc, const Dict& element) {
    std::vector<AttributeEntry> out;
    const Object* a = element.get("A");
    if (!a) return {out, false};
    SharedObject hold;
    const Object& value = structure::resolved(doc, *a, hold);
    const auto* array = value.as_array();
    if (!array) {
        out.push_back({*a, std::nullopt});
        return {out, false};
    }
    for (const Object& item : *array) {
        SharedObject item_hold;
        const Object& resolved = structure::resolved(doc, item, item_hold);
        // A whole number is the revision of the entry before it, if that entry has none yet. Other
        // numbers become entries of their own, so nothing is lost on a rewrite: [3 d 1 2] gives
        // (3), (d, revision 1) and (2).
        if (is_whole(resolved) && !out.empty() && !out.back().revision) {
            out.back().revision = item;
        } else {
            out.push_back({item, std::nullopt});
        }
    }
    return {out, true};
}

// The caller resolves attributes first; here just the /O value is resolved.
bool is_table_attributes(const Document& doc, const Object& attributes) {
    const Dict* d = structure::dict_of(attributes);
    const Object* o = d ? d->get("O") : nullptr;
    if (!o) return false;
    SharedObject hold;
    return structure::resolved(doc, *o, hold).is_name("Table");
}

// Takes the first value that is not null, going on past table entries that lack the key or hold
// null. The result is a copy, so it stays valid after the hold variables are gone.
std::optional<Object> table_attribute(const Document& doc, const Dict& element, std::string_view key) {
    const auto [entries, array] = attribute_entries(doc, element);
    for (const auto& e : entries) {
        SharedObject hold;
        const Object& value = structure::resolved(doc, e.object, hold);
        if (!is_table_attributes(doc, value)) continue;
        const Object* v = structure::dict_of(value)->get(key);
        if (!v) continue;
        SharedObject vhold;
        const Object& resolved = structure::resolved(doc, *v, vhold);
        if (resolved.is_null()) continue;
        return resolved;
    }
    return std::nullopt;
}

std::vector<TagInfo> tags(const Document& doc) {
    std::vector<TagInfo> out;
    const auto list = structure::elements(doc);
    if (list.empty()) return out;
    const PageMap pages = page_map(dovel_model::pages(doc));
    out.reserve(list.size());
    for (const auto& e : list) {
        const auto type = tag_type_name(doc, e.dict);
        // An element whose /S does not resolve to a name is left out, so the result can be shorter
        // than the walk list.
        if (!type) continue;
        TagInfo info;
        info.object = e.id.num;
        info.generation = e.id.generation;
        info.type = dovel_cos::utf8::lossy(*type);
        info.parent = e.parent;
        info.depth = e.depth;
        info.title = text(doc, e.dict, "T");
        info.actual_text = text(doc, e.dict, "ActualText");
        info.alternate_text = text(doc, e.dict, "Alt");
        info.language = text(doc, e.dict, "Lang");
        if (e.dict.contains("A")) {
            // The kind of value matters: a summary must be a string and a scope a name, otherwise
            // the field stays empty.
            if (const auto s = table_attribute(doc, e.dict, "Summary"); s && s->as_string())
                info.summary = s->as_string()->to_text();
            if (const auto s = table_attribute(doc, e.dict, "Scope")) info.scope = name_text(*s);
        }
        // A page reference that is not among the document's pages leaves the index unset.
        if (e.page)
            if (const auto it = pages.find(*e.page); it != pages.end()) info.page = it->second;
        out.push_back(std::move(info));
    }
    return out;
}

// Collects the marked-content ids under the tag's /K, without entering child tags, and then looks
// up their text by page. Going over a limit fails the whole call instead of returning a partial
// list.
std::expected<std::vector<TagContentItem>, TagError> tag_content(const Document& doc, std::uint32_t object,
                                                                 std::uint16_t generation) {
    const ObjRef ref{object, generation};
    const auto list = structure::elements(doc);
    const auto* element = find_element(list, ref);
    if (!element) return std::unexpected(TagError::not_a_tag(ref));
    const Object* k = element->dict.get("K");
    if (!k) return std::vector<TagContentItem>{};

    const auto too_deep = [] { return std::unexpected(TagError::of(TagError::Kind::ContentTooDeep)); };
    // The page is still an object reference here; it is turned into an index once the walk is
    // done.
    struct Found {
        std::optional<ObjRef> page;
        std::int64_t mcid;
    };
    std::vector<Found> found;
    // Each item is a copy with its nesting level. An explicit stack keeps deep nesting off the
    // call stack, and owning the copies allows array items to be moved out.
    std::vector<std::pair<Object, std::uint64_t>> stack;
    stack.emplace_back(*k, 0);
    std::unordered_set<ObjRef> visited;
    std::uint64_t visits = 0;
    const auto add = [&](std::optional<ObjRef> page, std::int64_t mcid) {
        if (found.size() >= kMaxContentMcids) return false;
        found.push_back({page, mcid});
        return true;
    };
    while (!stack.empty()) {
        if (visits >= kMaxContentVisits) return too_deep();
        auto [value, level] = std::move(stack.back());
        stack.pop_back();
        ++visits;
        if (level > kMaxContentLevel) return too_deep();
        // A bare id belongs to the tag's own page. Integer objects alone count here, so 3.0 is
        // ignored, although /MCID 3.0 in a marked-content reference is accepted below.
        if (value.kind() == Object::Kind::Integer) {
            if (!add(element->page, *value.as_int())) return too_deep();
        } else if (auto* array = value.as_array_mut()) {
            // Counts visited, waiting and new items together, so an oversized array is refused
            // before its items go on the stack. With 10 visited, 5 waiting and 20 new, 35 is held
            // against the limit.
            if (visits + stack.size() + array->size() > kMaxContentVisits) return too_deep();
            // Pushed in reverse because the stack pops from the end: [1 2 3] goes on as 3, 2, 1
            // and comes off as 1, 2, 3.
            for (auto it = array->rbegin(); it != array->rend(); ++it) stack.emplace_back(std::move(*it), level + 1);
        } else if (const Dict* d = value.as_dict()) {
            if (!mcr_type(doc, *d)) continue;
            const Object* m = d->get("MCID");
            if (!m) continue;
            SharedObject hold;
            const Object& mcid = structure::resolved(doc, *m, hold);
            if (!is_whole(mcid)) continue;
            // The item's own /Pg wins over the tag's page, but only if it is written as a
            // reference.
            std::optional<ObjRef> page = element->page;
            if (const Object* pg = d->get("Pg"))
                if (const auto r = pg->as_ref()) page = *r;
            if (!add(page, *mcid.as_int())) return too_deep();
        } else if (const auto r = value.as_ref()) {
            // Each reference is followed once, which ends cycles. A marked-content reference
            // listed twice by reference therefore counts once, while a repeated bare integer
            // counts each time.
            if (!visited.insert(*r).second) continue;
            const SharedObject loaded = doc.get(r->num, r->generation);
            Object target = loaded ? *loaded : Object();
            // Child tags and other dictionaries are dropped before they cost a visit. What is
            // pushed goes one level deeper, so long reference chains run into the level limit too.
            if (const Dict* d = target.as_dict(); d && !mcr_type(doc, *d)) continue;
            stack.emplace_back(std::move(target), level + 1);
        }
    }

    std::vector<TagContentItem> out;
    out.reserve(found.size());
    if (found.empty()) return out;
    const auto pages = dovel_model::pages(doc);
    const PageMap map = page_map(pages);
    // Caches the texts by page index, so mcid_texts runs once per page however many ids the tag
    // has there.
    std::unordered_map<std::size_t, headings::McidTexts> texts;
    for (const auto& f : found) {
        TagContentItem item;
        item.mcid = f.mcid;
        if (f.page) {
            if (const auto it = map.find(*f.page); it != map.end()) {
                item.page = it->second;
                auto t = texts.find(it->second);
                if (t == texts.end())
                    t = texts.emplace(it->second, headings::mcid_texts(doc, pages[it->second])).first;
                // An id without text on its page is still reported, with the text left unset.
                if (const auto m = t->second.find(f.mcid); m != t->second.end()) item.text = m->second;
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

// Checks that the tag is reachable, then the text length, then the value for the given property.
// Table attributes branch off to set_table_attribute; the rest is a single key in the tag's
// dictionary.
std::expected<void, TagError> set_tag_property(Document& doc, std::uint32_t object, std::uint16_t generation,
                                               TagProperty property, const std::optional<std::string>& value) {
    const ObjRef ref{object, generation};
    {
        const auto list = structure::elements(doc);
        if (!find_element(list, ref)) return std::unexpected(TagError::not_a_tag(ref));
    }
    if (value && value->size() > kMaxPropertyText) return std::unexpected(TagError::of(TagError::Kind::TextTooLong));
    if (property == TagProperty::Summary || property == TagProperty::Scope)
        return set_table_attribute(doc, ref, property, value);
    // A type can be replaced but not removed: no value is refused here, and an empty one fails in
    // valid_type.
    if (property == TagProperty::Type && (!value || !valid_type(*value)))
        return std::unexpected(TagError::of(TagError::Kind::InvalidType));
    auto loaded = load_dict(doc, ref);
    if (!loaded) return std::unexpected(loaded.error());
    Dict& d = *loaded->dict();
    if (property == TagProperty::Type) {
        d.set("S", Object::name(dovel_cos::object::KeyView(*value)));
    } else if (value && !value->empty()) {
        d.set(text_key(property), Object(PdfString::text(*value)));
    } else {
        // No value or an empty one removes the key. The tag is stored even if the key was not
        // there.
        d.remove(text_key(property));
    }
    return store(doc, ref, std::move(*loaded));
}

// Moves a tag directly before or after a sibling in their parent's /K. The parent found by the
// walk, the /P entries and the /K listing must all agree before anything is written.
std::expected<void, TagError> move_tag(Document& doc, ObjRef tag, ObjRef sibling, bool after) {
    const auto refuse = [](TagError::Kind k) { return std::unexpected(TagError::of(k)); };
    if (tag == sibling) return refuse(TagError::Kind::NotSiblings);
    std::optional<ObjRef> walk_parent;
    {
        const auto list = structure::elements(doc);
        const auto* a = find_element(list, tag);
        const auto* b = find_element(list, sibling);
        // Two empty parents compare equal, which covers tags directly under the tree root.
        if (!a || !b || a->parent != b->parent) return refuse(TagError::Kind::NotSiblings);
        walk_parent = a->parent;
    }
    const auto p = parent_ref(doc, tag);
    const auto q = parent_ref(doc, sibling);
    if (!p || !q || *p != *q) return refuse(TagError::Kind::NotSiblings);
    // An empty walk parent stands for the tree root, so /P must then be the root's own reference.
    if (walk_parent ? *walk_parent != *p : !root_is(doc, *p)) return refuse(TagError::Kind::NotSiblings);

    const SharedObject parent = doc.get(p->num, p->generation);
    const Dict* pd = parent ? structure::dict_of(*parent) : nullptr;
    const Object* k = pd ? pd->get("K") : nullptr;
    if (!k) return refuse(TagError::Kind::ParentListing);
    Object kids = *k;
    // Follows a /K that is a reference, up to a fixed number of loads so that a reference cycle
    // ends. If no array is reached, the next check refuses the move.
    for (int loads = 0; loads < kMaxKidsLoads && kids.as_ref(); ++loads) {
        const auto r = *kids.as_ref();
        const SharedObject next = doc.get(r.num, r.generation);
        kids = next ? *next : Object();
    }
    Array* array = kids.as_array_mut();
    if (!array) return refuse(TagError::Kind::ParentListing);
    // Gives a position only for exactly one match: a missing tag and a repeated one both yield
    // nothing. Other items are passed over but keep their places.
    const auto only_index = [&](ObjRef want) -> std::optional<std::size_t> {
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < array->size(); ++i) {
            const auto r = (*array)[i].as_ref();
            if (!r || *r != want) continue;
            if (at) return std::nullopt;
            at = i;
        }
        return at;
    };
    const auto qi = only_index(tag);
    const auto ri = only_index(sibling);
    // A tag nested in a direct dictionary can share the walk parent without being in this array;
    // such a move is refused here.
    if (!qi || !ri) return refuse(TagError::Kind::ParentListing);
    // target is the index after the tag has been taken out, hence the step back when the tag stood
    // before its sibling. In [A B C D], moving A after C gives 3, then 2, and the result is [B C A
    // D]. Moving A before B gives 1, then 0, which is where A already is.
    std::size_t target = after ? *ri + 1 : *ri;
    if (*qi < *ri) --target;
    if (target == *qi) return refuse(TagError::Kind::AlreadyInPlace);
    Object moved = std::move((*array)[*qi]);
    // Erasing has to come first, since target counts positions in the shortened array.
    array->erase(array->begin() + static_cast<std::ptrdiff_t>(*qi));
    array->insert(array->begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    // Writes the reordered array directly into the parent. If /K was a reference, it no longer is,
    // and the array object it named is not changed.
    if (auto r = doc.update_dict(*p, [&](Dict& d) { d.set("K", std::move(kids)); }); !r)
        return std::unexpected(TagError::cos(r.error()));
    return {};
}

}  // namespace dovel_a11y::tags
