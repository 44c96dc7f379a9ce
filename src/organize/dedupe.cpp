/*
 * Finds resource objects in a PDF document that are equal in content and merges them into one.
 * Candidates are picked by their own kind or by how /Resources dictionaries refer to them, sorted
 * into buckets by hash, and confirmed by a full comparison. Hashing and comparison both read
 * references through the map of merges made so far, so merging two equal parts can make their
 * owners equal in the next pass. They must keep agreeing: whatever compares equal has to hash
 * alike. Only after the last pass is the document changed, first by redirecting references and
 * then by freeing the duplicates.
 */
#include "organize/dedupe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace dovel_organize::dedupe {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using dovel_platform::siphash::Sip13;
using Shared = std::shared_ptr<const Object>;

// Null passes through, so lookups can be chained without a check. The pointer leads into the
// object and is valid only while that object lives.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

template <std::size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The list works in two ways: a dictionary of one of these types is a candidate by its kind, and a
// /Type name outside the list marks a dictionary as having an identity. A type added here becomes
// mergeable on both counts.
constexpr std::array<std::string_view, 7> kResourceTypes = {
    "Font", "CMap", "Pattern", "Encoding", "Halftone", "ExtGState", "FontDescriptor"};
// Names that open a colour space array, as in [/ICCBased 12 0 R]. The next list holds the names
// that may stand alone as a /ColorSpace entry.
constexpr std::array<std::string_view, 8> kColourFamilies = {
    "Lab", "CalRGB", "Indexed", "DeviceN", "CalGray", "Pattern", "ICCBased", "Separation"};
constexpr std::array<std::string_view, 4> kColourNames = {"Pattern", "DeviceRGB", "DeviceCMYK",
                                                          "DeviceGray"};

// Whether the value is a reference or has parts that may hold one (read
// from its kind alone, before any of the accessors).
bool may_hold_refs(const Object& o) {
    switch (o.kind()) {
        case Object::Kind::Array:
        case Object::Kind::Dictionary:
        case Object::Kind::Stream:
        case Object::Kind::Reference: return true;
        default: return false;
    }
}

// The object a value stands for: the value itself when it is direct (read in
// place, not copied), else the loaded target, kept alive by `hold`.
const Object& target_of(const Document& doc, const Object& value, Shared& hold) {
    // The result refers either to the value passed in or to what hold keeps alive, so both have to
    // outlive its use.
    if (!value.as_ref()) return value;
    hold = doc.resolve(value);
    return *hold;
}

// An object that is missing or fails to load becomes a null object, so callers can dereference the
// result without a check.
Shared load(const Document& doc, ObjRef ref) {
    auto r = doc.try_get_reference(ref.num, ref.generation);
    if (!r || !*r) return std::make_shared<const Object>();
    return *r;
}

// A kept object can itself be merged in a later pass, so one step isn't enough: with 7 to 5 and 5
// to 3 in the map, 7 ends at 3. The loop ends because a merge always points from an object not yet
// in the map to a different one not yet in it, which can't form a cycle.
ObjRef chain_end(ObjRef r, const RefMap& map) {
    for (auto it = map.find(r); it != map.end(); it = map.find(r)) r = it->second;
    return r;
}

// References to these kinds are read through and count as the value itself. Null is left out, so
// references to two different missing objects stay different.
bool is_plain(const Object& o) {
    switch (o.kind()) {
        case Object::Kind::Boolean:
        case Object::Kind::Integer:
        case Object::Kind::Real:
        case Object::Kind::String:
        case Object::Kind::Name: return true;
        default: return false;
    }
}

// The length goes first so that neighbouring strings can't run together: "ab" then "c" and "a"
// then "bc" would otherwise feed the same bytes.
void write_bytes(Sip13& h, std::span<const std::uint8_t> b) {
    h.write_u64(b.size());
    h.write(b);
}

std::span<const std::uint8_t> as_span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each entry is hashed on its own and the results are added, wrapping on overflow, so the order of
// the keys makes no difference. It has to be so because eq_obj looks keys up by name and ignores
// order too.
void hash_dict(const Dict& d, const Document& doc, const RefMap& map, Sip13& h) {
    std::uint64_t sum = 0;
    for (const auto& [key, value] : d) {
        Sip13 entry;
        write_bytes(entry, as_span(key));
        hash_obj(value, doc, map, entry);
        sum += entry.finish();
    }
    h.write_u8(7);
    h.write_u64(d.size());
    h.write_u64(sum);
}

// Whether the category's entries all are of the category's kinds.
bool category_passes(const Document& doc, std::string_view category, const Dict& entries) {
    // A single entry of the wrong kind rejects the whole category, since it suggests the
    // dictionary isn't really a resource list. An empty category passes.
    for (const auto& [name, stored] : entries) {
        Shared hold;
        const Object& v = target_of(doc, stored, hold);
        bool ok = false;
        if (category == "ExtGState" || category == "Font") {
            ok = v.as_dict() && !is_identity_dict(doc, *v.as_dict());
        } else if (category == "ColorSpace") {
            if (const auto* a = v.as_array()) {
                // The test for an empty array has to come before the first element is read.
                auto first = a->empty() ? std::nullopt : (*a)[0].as_name();
                ok = first && one_of(*first, kColourFamilies);
            } else if (auto n = v.as_name()) {
                ok = one_of(*n, kColourNames);
            }
        } else if (category == "Pattern" || category == "Shading") {
            // Patterns and shadings exist both as dictionaries and as streams, so either is
            // accepted here, while an XObject has to be a stream.
            const Dict* d = dict_of(&v);
            ok = d && !is_identity_dict(doc, *d);
        } else if (category == "XObject") {
            ok = v.as_stream() && !is_identity_dict(doc, v.as_stream()->dict);
        }
        if (!ok) return false;
    }
    return true;
}

// Whether a candidate's own kind makes it a resource; none when only the
// references found through /Resources decide.
std::optional<bool> kind_decides(const Object& o) {
    // The answer is either true or undecided, never a plain no: an undecided object can still be
    // named by a /Resources dictionary or by another resource.
    if (const auto* s = o.as_stream()) {
        auto type = s->dict.name("Type");
        // Object streams and cross-reference streams hold the structure of the file rather than
        // content, so their kind alone doesn't qualify them. Any other stream does, page content
        // included.
        if (type && (*type == "ObjStm" || *type == "XRef")) return std::nullopt;
        return true;
    }
    if (const auto* d = o.as_dict()) {
        auto type = d->name("Type");
        if (type && one_of(*type, kResourceTypes)) return true;
        // Shading and function dictionaries have no /Type, so they are recognised by the key that
        // gives their subtype.
        if (d->contains("ShadingType") || d->contains("FunctionType")) return true;
        return std::nullopt;
    }
    if (const auto* a = o.as_array()) {
        auto first = a->empty() ? std::nullopt : (*a)[0].as_name();
        if (first && one_of(*first, kColourFamilies)) return true;
    }
    return std::nullopt;
}

// The references the object holds directly or in its arrays and
// dictionaries (a stream's in its dictionary).
void refs_in(const Object& o, std::vector<ObjRef>& out) {
    // References are recorded and not followed, so a cycle between objects can't cause endless
    // recursion. The same reference may be listed more than once.
    if (!may_hold_refs(o)) return;
    if (auto r = o.as_ref()) {
        out.push_back(*r);
    } else if (const auto* a = o.as_array()) {
        for (const Object& e : *a) refs_in(e, out);
    } else if (const Dict* d = dict_of(&o)) {
        for (const auto& [key, value] : *d) refs_in(value, out);
    }
}

// Whether the object is a page or a node of the page tree by its own keys.
bool is_page_tree_node(const Object& o) {
    const Dict* d = dict_of(&o);
    if (!d) return false;
    auto type = d->name("Type");
    if (type && (*type == "Page" || *type == "Pages")) return true;
    // Catches nodes whose /Type is missing or wrong. It also holds back other tree members with a
    // /Parent, such as form fields and outline items, for which two equal entries are still two.
    return d->contains("Kids") || d->contains("Parent");
}

// The references listed by the object's /Kids array, if any.
void collect_kids(const Object& o, RefSet& kids) {
    // Complements is_page_tree_node: a page that lost both its /Type and its /Parent is still
    // recognised because a parent lists it.
    const Dict* d = dict_of(&o);
    if (!d) return;
    const Object* k = d->get("Kids");
    const Array* a = k ? k->as_array() : nullptr;
    if (!a) return;
    for (const Object& e : *a) {
        if (auto r = e.as_ref()) kids.insert(*r);
    }
}

}  // namespace

// Tells whether a dictionary stands for a particular thing, so that an equal one is still another
// thing. The /Type may be a reference and is resolved first; a name outside the resource types
// settles it. Without such a name, the keys typical of annotations and form fields decide.
bool is_identity_dict(const Document& doc, const Dict& dict) {
    if (const Object* type = dict.get("Type")) {
        Shared hold;
        if (auto n = target_of(doc, *type, hold).as_name(); n && !one_of(*n, kResourceTypes)) return true;
    }
    for (auto key : {"Rect", "Popup", "IRT", "FT", "Parent"}) {
        if (dict.contains(key)) return true;
    }
    return false;
}

// Gathers the references to resource dictionaries, their category dictionaries and the entries in
// them. Outside /Resources only directly nested arrays and dictionaries are walked. Referenced
// objects aren't entered there, as dedupe_resources calls this for each candidate separately, and
// that also keeps cycles from looping.
void collect_resource_refs(const Document& doc, const Object& object, RefSet& refs) {
    if (const auto* a = object.as_array()) {
        for (const Object& e : *a) collect_resource_refs(doc, e, refs);
        return;
    }
    const Dict* d = dict_of(&object);
    if (!d) return;
    for (const auto& [key, value] : *d) {
        if (key != "Resources") {
            if (value.as_array() || value.as_dict()) collect_resource_refs(doc, value, refs);
            continue;
        }
        // The resource dictionary itself is recorded before its contents are looked at, so it can
        // be merged even if none of its categories pass.
        if (auto r = value.as_ref()) refs.insert(*r);
        Shared res_hold;
        const Dict* rd = dict_of(&target_of(doc, value, res_hold));
        if (!rd) continue;
        // /Properties isn't among the categories: it names layers, which keep their identity.
        for (std::string_view category : {"ExtGState", "ColorSpace", "Pattern", "Shading", "XObject", "Font"}) {
            const Object* stored = rd->get(category);
            if (!stored) continue;
            Shared cv_hold;
            const Dict* cd = dict_of(&target_of(doc, *stored, cv_hold));
            if (!cd || is_identity_dict(doc, *cd)) continue;
            // Checked before anything is recorded, so a doubtful category adds neither its own
            // reference nor any of its entries.
            if (!category_passes(doc, category, *cd)) continue;
            if (auto r = stored->as_ref()) refs.insert(*r);
            for (const auto& [name, entry] : *cd) {
                if (auto r = entry.as_ref()) refs.insert(*r);
            }
        }
    }
}

// Each kind starts with its own tag, so the integer 1 and the boolean true feed different bytes. A
// change to what counts as equal in eq_obj has to be matched here, or equal objects land in
// different buckets and are never compared.
void hash_obj(const Object& object, const Document& doc, const RefMap& map, Sip13& h) {
    switch (object.kind()) {
        case Object::Kind::Null: h.write_u8(0); return;
        case Object::Kind::Boolean:
            h.write_u8(1);
            h.write_u8(*object.as_bool() ? 1 : 0);
            return;
        case Object::Kind::Integer:
            h.write_u8(2);
            h.write_u64(static_cast<std::uint64_t>(*object.as_int()));
            return;
        case Object::Kind::Real:
            h.write_u8(3);
            // The bit pattern is hashed, as eq_obj compares it: 0.0 and -0.0 are different, and a
            // NaN equals itself.
            h.write_u64(std::bit_cast<std::uint64_t>(*object.as_f64()));
            return;
        case Object::Kind::String:
            h.write_u8(4);
            write_bytes(h, object.as_string()->view());
            return;
        case Object::Kind::Name:
            h.write_u8(5);
            write_bytes(h, as_span(*object.as_name()));
            return;
        case Object::Kind::Array:
            h.write_u8(6);
            // The element count marks where an array ends. Without it, [[1] 2] and [[1 2]] would
            // feed the same sequence.
            h.write_u64(object.as_array()->size());
            for (const Object& e : *object.as_array()) hash_obj(e, doc, map, h);
            return;
        case Object::Kind::Dictionary: hash_dict(*object.as_dict(), doc, map, h); return;
        case Object::Kind::Stream: {
            const Stream& s = *object.as_stream();
            h.write_u8(8);
            hash_dict(s.dict, doc, map, h);
            write_bytes(h, s.data.view());
            return;
        }
        case Object::Kind::Reference: {
            // The target of a reference isn't entered unless it is a plain value; otherwise the
            // number where the chain of merges ends is hashed. This keeps cyclic structures finite
            // and makes references to two merged objects hash alike.
            ObjRef end = chain_end(*object.as_ref(), map);
            Shared target = load(doc, end);
            // A length given as 5 0 R, where object 5 is the integer 120, hashes like a direct
            // 120.
            if (is_plain(*target)) {
                hash_obj(*target, doc, map, h);
                return;
            }
            h.write_u8(9);
            h.write_u32(end.num);
            h.write_u16(end.generation);
            return;
        }
    }
}

// Compares two values as they stand after the merges so far. If object 7 was merged into 5, then 7
// 0 R and 5 0 R are equal. References to anything but plain values are compared by number and not
// by content, so equal children have to be merged before their owners can match.
bool eq_obj(const Object& a_in, const Object& b_in, const Document& doc, const RefMap& map) {
    Shared a_hold, b_hold;
    Object a_ref, b_ref;
    const Object* a = &a_in;
    const Object* b = &b_in;
    // Replaces a reference by its plain target, or by a reference to the end of its chain. The
    // holder and the slot belong to the caller's frame because the pointer leads into them for the
    // rest of the function.
    auto settle = [&](const Object*& o, Shared& hold, Object& ref_slot) {
        auto r = o->as_ref();
        if (!r) return;
        ObjRef end = chain_end(*r, map);
        hold = load(doc, end);
        if (is_plain(*hold)) {
            o = hold.get();
        } else {
            ref_slot = Object(end);
            o = &ref_slot;
        }
    };
    settle(a, a_hold, a_ref);
    settle(b, b_hold, b_ref);
    // Kinds are compared only after both sides are settled, otherwise a direct number and a
    // reference to the same number would differ.
    if (a->kind() != b->kind()) return false;
    switch (a->kind()) {
        case Object::Kind::Reference: return *a->as_ref() == *b->as_ref();
        case Object::Kind::Real:
            return std::bit_cast<std::uint64_t>(*a->as_f64()) == std::bit_cast<std::uint64_t>(*b->as_f64());
        case Object::Kind::String: return a->as_string()->bytes == b->as_string()->bytes;
        case Object::Kind::Array: {
            const Array& x = *a->as_array();
            const Array& y = *b->as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!eq_obj(x[i], y[i], doc, map)) return false;
            }
            return true;
        }
        case Object::Kind::Dictionary:
        case Object::Kind::Stream: {
            if (const auto* sa = a->as_stream()) {
                // Once the kinds match, both sides are streams if one is, so the second as_stream
                // needs no check.
                if (!(sa->data == b->as_stream()->data)) return false;
            }
            const Dict& x = *dict_of(a);
            const Dict& y = *dict_of(b);
            if (x.size() != y.size()) return false;
            // Keys are unique within a dictionary, so with equal sizes it is enough to find each
            // entry of one in the other.
            for (const auto& [key, value] : x) {
                const Object* other = y.get(key);
                if (!other || !eq_obj(value, *other, doc, map)) return false;
            }
            return true;
        }
        default: return *a == *b;
    }
}

// Tells whether rewriting would change anything, so that untouched values needn't be rebuilt. Like
// refs_in, it looks only at references nested in the object itself.
bool contains_ref(const Object& object, const RefMap& map) {
    if (!may_hold_refs(object)) return false;
    if (auto r = object.as_ref()) return map.contains(*r);
    if (const auto* a = object.as_array()) {
        return std::any_of(a->begin(), a->end(), [&](const Object& e) { return contains_ref(e, map); });
    }
    if (const Dict* d = dict_of(&object)) {
        return std::any_of(d->begin(), d->end(), [&](const auto& kv) { return contains_ref(kv.second, map); });
    }
    return false;
}

namespace {

Dict rewrite_dict(const Dict& d, const RefMap& map) {
    // The loop runs over the original while the copy is changed, so setting a key can't disturb
    // the iteration.
    Dict out = d;
    for (const auto& [key, value] : d) {
        if (contains_ref(value, map)) out.set(key, rewrite(value, map));
    }
    return out;
}

}  // namespace

// Builds the value with each merged reference replaced by the end of its chain. References that
// aren't in the map come back unchanged, and a stream keeps its data, since only its dictionary
// can hold references.
Object rewrite(const Object& object, const RefMap& map) {
    if (auto r = object.as_ref()) return Object(chain_end(*r, map));
    if (const auto* a = object.as_array()) {
        Array out;
        out.reserve(a->size());
        for (const Object& e : *a) out.push_back(rewrite(e, map));
        return Object(std::move(out));
    }
    if (const auto* d = object.as_dict()) return Object(rewrite_dict(*d, map));
    if (const auto* s = object.as_stream()) return Object(Stream{rewrite_dict(s->dict, map), s->data});
    return object;
}

namespace {

// Dictionary types that describe how something is drawn, not a thing of
// their own: equal ones are the same.
constexpr std::array<std::string_view, 2> kValueTypes = {"Group", "Mask"};

// Whether a value a resource refers to may be merged: an array, or a
// dictionary that stands for nothing of its own (a /ProcSet or /BBox array,
// a /CIDSystemInfo, /Params or transparency group dictionary); never a
// page-tree node, and never a layer, which keeps its identity.
bool is_resource_value(const Document& doc, const Object& o, bool tree_kid) {
    // The page-tree test comes before the array and type tests, so nothing below can let a page or
    // tree node through.
    if (tree_kid || is_page_tree_node(o)) return false;
    if (o.as_array()) return true;
    const Dict* d = o.as_dict();
    if (!d) return false;
    // Has to precede the identity test, which would reject these types because they aren't among
    // the resource types.
    if (auto type = d->name("Type"); type && one_of(*type, kValueTypes)) return true;
    return !is_identity_dict(doc, *d);
}

// A template because the candidate type is local to dedupe_resources. It spreads the choice from
// the chosen resources along their references: if two fonts each have their own equal
// /CIDSystemInfo object, those two must merge before the fonts can.
template <typename Candidates>
void keep_resource_values(const Document& doc, const Candidates& candidates, const RefSet& tree_kids,
                          std::vector<bool>& stays) {
    // A resource that refers to its own copy of a value would never equal
    // the resource it copies: the values it refers to (and theirs) are
    // candidates too.
    std::unordered_map<ObjRef, std::size_t> index;
    for (std::size_t i = 0; i < candidates.size(); ++i) index.emplace(candidates[i].ref, i);
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (stays[i]) work.push_back(i);
    }
    std::vector<ObjRef> refs;
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        refs.clear();
        refs_in(*candidates[i].object, refs);
        for (ObjRef r : refs) {
            auto at = index.find(r);
            // References to objects that aren't candidates are ignored. An object already chosen
            // isn't queued again, so each enters the work list at most once and cycles come to an
            // end.
            if (at == index.end() || stays[at->second]) continue;
            if (!is_resource_value(doc, *candidates[at->second].object, tree_kids.contains(r))) continue;
            stays[at->second] = true;
            work.push_back(at->second);
        }
    }
}

}  // namespace

namespace {
// Counts the stream bytes actually read for hashing, over all calls in the process. It is never
// reset here, so a caller interested in one run has to take the difference.
std::atomic<std::uint64_t> g_stream_bytes_hashed{0};
}  // namespace

std::uint64_t detail::stream_bytes_hashed() { return g_stream_bytes_hashed.load(); }

// Returns how many objects were merged away and freed. Only objects listed in the argument can
// disappear or be rewritten; with include_existing the document's other objects join as possible
// copies to keep.
std::uint64_t dedupe_resources(Document& doc, const std::vector<ObjRef>& objects, bool include_existing) {
    if (objects.empty()) return 0;
    RefSet scope(objects.begin(), objects.end());
    std::vector<ObjRef> sorted(scope.begin(), scope.end());
    // The set drops repeated references but has no useful order. Sorting by number makes the
    // outcome repeatable and lets the lowest number of a group come first.
    std::sort(sorted.begin(), sorted.end(), [](ObjRef a, ObjRef b) {
        return a.num != b.num ? a.num < b.num : a.generation < b.generation;
    });
    struct Candidate {
        ObjRef ref;
        Shared object;
        // A stream's stored bytes hashed once: they hold no references, so
        // their hash is the same in every pass.
        std::optional<std::uint64_t> data_hash;
        // The references the object holds, and its hash while none of them
        // is merged away: until then no pass can hash it differently.
        std::vector<ObjRef> refs;
        std::optional<std::uint64_t> unmerged_hash;
    };
    auto candidate = [&](ObjRef r) {
        Candidate c;
        c.ref = r;
        c.object = load(doc, r);
        return c;
    };
    std::vector<Candidate> candidates;
    // Existing objects go ahead of the listed ones because the first of several equal objects is
    // kept. A new duplicate is thus merged into the copy the document already had.
    if (include_existing) {
        for (std::uint32_t n : doc.object_numbers()) {
            ObjRef r{n, doc.generation(n)};
            // An object must not be a candidate twice: it would equal itself and be mapped to
            // itself, and chain_end would never return.
            if (scope.contains(r)) continue;
            candidates.push_back(candidate(r));
        }
    }
    for (ObjRef r : sorted) candidates.push_back(candidate(r));

    RefSet resource_refs;
    RefSet tree_kids;
    // References and page-tree children are gathered from all candidates before any is judged,
    // because a resource dictionary may come after the objects it names.
    for (const auto& c : candidates) {
        collect_resource_refs(doc, *c.object, resource_refs);
        collect_kids(*c.object, tree_kids);
    }
    std::vector<bool> stays(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        // Page-tree nodes are never merged, whatever else their dictionary
        // holds: two equal pages are still two pages.
        if (tree_kids.contains(c.ref) || is_page_tree_node(*c.object)) continue;
        auto decided = kind_decides(*c.object);
        // An object named as a resource but missing loads as null, and there is nothing in it to
        // merge.
        stays[i] = decided ? *decided : (resource_refs.contains(c.ref) && !c.object->is_null());
    }
    keep_resource_values(doc, candidates, tree_kids, stays);
    std::vector<Candidate> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (stays[i]) kept.push_back(std::move(candidates[i]));
    }
    candidates.clear();
    // The original list was emptied because its chosen entries have been moved from; only kept may
    // be used from here on.
    if (kept.empty()) return 0;
    for (auto& c : kept) refs_in(*c.object, c.refs);

    // Equal streams store as many bytes: a stream whose stored length no
    // other candidate shares is hashed by that length alone, its bytes
    // never read (a large image met once is most of a file).
    std::unordered_map<std::size_t, std::uint32_t> lengths;
    for (const auto& c : kept)
        if (const auto* stream = c.object->as_stream()) ++lengths[stream->data.size()];

    // Maps each duplicate to the object that replaces it. Objects loaded earlier keep their old
    // references, and hashing and comparing apply the map as they read.
    RefMap map;
    // Merging works upwards from the parts. Take fonts 10 and 20 with equal descriptors 11 and 21:
    // the first pass merges 21 into 11, the second sees both fonts refer to 11 and merges 20 into
    // 10, and the third finds nothing and stops.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::size_t merges = 0;
        // Rebuilt in each pass because a merge changes the hashes of the objects that refer to it.
        // An object hashed earlier in the same pass may miss its match for that reason, but the
        // merge itself brings on another pass.
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            Candidate& c = kept[i];
            if (map.contains(c.ref)) continue;
            const bool unmerged =
                std::none_of(c.refs.begin(), c.refs.end(), [&](ObjRef r) { return map.contains(r); });
            std::uint64_t hash = 0;
            // The stored hash is valid only while none of the object's references has been merged;
            // after that the object is hashed anew in every pass.
            if (unmerged && c.unmerged_hash) {
                hash = *c.unmerged_hash;
            } else {
                Sip13 h;
                if (const auto* stream = c.object->as_stream()) {
                    if (!c.data_hash) {
                        Sip13 data;
                        if (lengths[stream->data.size()] == 1) {
                            data.write_u8(10);
                            data.write_u64(stream->data.size());
                        } else {
                            write_bytes(data, stream->data.view());
                            g_stream_bytes_hashed.fetch_add(stream->data.size(), std::memory_order_relaxed);
                        }
                        c.data_hash = data.finish();
                    }
                    // The hash of the data stands in for the data, so the result differs from what
                    // hash_obj gives for the same stream. That does no harm because every stream
                    // candidate is hashed here in the same way.
                    h.write_u8(8);
                    hash_dict(stream->dict, doc, map, h);
                    h.write_u64(*c.data_hash);
                } else {
                    hash_obj(*c.object, doc, map, h);
                }
                hash = h.finish();
                if (unmerged) c.unmerged_hash = hash;
            }
            auto& bucket = buckets[hash];
            std::optional<std::size_t> equal;
            for (std::size_t j : bucket) {
                // An equal hash is only a hint; the full comparison decides, so a collision can't
                // merge two different objects.
                if (eq_obj(*c.object, *kept[j].object, doc, map)) {
                    equal = j;
                    break;
                }
            }
            // An existing object is never merged away, even if it equals another one. With 12 and
            // 15 existing and 40 listed, all equal, 40 goes to 12 and 15 stays.
            if (equal && scope.contains(c.ref)) {
                map.emplace(c.ref, kept[*equal].ref);
                ++merges;
            } else {
                // Only objects that survive enter a bucket, so a merge never points at an object
                // already in the map.
                bucket.push_back(i);
            }
        }
        if (merges == 0) break;
    }
    if (map.empty()) return 0;
    // Only the surviving listed objects are rewritten. References held by the trailer or by
    // objects outside the list aren't touched here, so the list has to include the objects that
    // refer to its possible duplicates.
    for (ObjRef r : sorted) {
        if (map.contains(r)) continue;
        Shared o = load(doc, r);
        // Objects without a merged reference aren't set again, which leaves them unmodified in the
        // document.
        if (contains_ref(*o, map)) doc.set(r.num, r.generation, rewrite(*o, map));
    }
    // Freed last, because hashing, comparing and rewriting all load objects from the document
    // while they run.
    for (const auto& [gone, kept_copy] : map) doc.free(gone.num, gone.generation);
    return map.size();
}

}  // namespace dovel_organize::dedupe
