// Owned keys anywhere in a document: the keys-as-names rule (`Held`), the
// counting walk, the removal and the collection of /Metadata values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "redact/page.h"
#include "redact/sanitize_owned.h"

namespace dovel_redact::sanitize {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Finds, counts, strips and collects chosen dictionary keys while telling PDF keys from names the
// document made up. Each walk carries a `Held` state, which `child` derives from the parent's
// state and the key. `owners` starts at the trailer's Root and gives each object to `find_owned`,
// which pushes the references it meets onto the same stack. `strip_owned` and `collect_owned`
// follow no references, so they need one call per object, with the state it was reached in. The
// table lists keys whose dictionary value is indexed by such names.
constexpr std::array<std::string_view, 14> kNameMapKeys = {
    "Font",     "Dests",    "Schema",    "XObject",   "Pattern", "Shading",    "RoleMap",
    "ClassMap", "ExtGState", "CharProcs", "Colorants", "PieceInfo", "ColorSpace", "Properties"};

// Stops at the maximum, since wrapping would turn a huge count into zero.
std::uint64_t saturating_inc(std::uint64_t n) { return n == UINT64_MAX ? n : n + 1; }

// The dictionary of a dictionary or a stream, and the state it is read in
// (a stream's dictionary always Plain).
std::pair<const Dict*, Held> dict_and_state(const Object& object, Held state) {
    if (const Dict* d = object.as_dict()) return {d, state};
    // With /AP << /N 9 0 R >>, object 9 is reached as NameMap. If it is a stream, its entries are
    // still PDF keys; if it is a dictionary, they are state names.
    if (const auto* s = object.as_stream()) return {&s->dict, Held::Plain};
    return {nullptr, state};
}

struct SeenHash {
    std::size_t operator()(const std::pair<ObjRef, Held>& p) const noexcept {
        // The state, 0 to 2, fits in the two bits below the generation: object 5, generation 0,
        // InAppearance gives (5 << 24) ^ 2 = 83886082. Colliding hashes cost only time, as the set
        // also compares the pairs.
        return std::hash<std::uint64_t>{}((std::uint64_t{p.first.num} << 24) ^ (std::uint64_t{p.first.generation} << 2) ^
                                          static_cast<std::uint64_t>(p.second));
    }
};

}  // namespace

Held child(Held state, std::string_view key) {
    // The parent's state comes first, so a table key means nothing inside a name map. Under /Font
    // << /Metadata 8 0 R >>, Font gives NameMap, where "Metadata" is a font's name, and object 8
    // is then read as Plain.
    switch (state) {
        case Held::NameMap: return Held::Plain;
        case Held::InAppearance: return Held::NameMap;
        case Held::Plain: break;
    }
    if (key == "AP") return Held::InAppearance;
    for (const std::string_view k : kNameMapKeys)
        if (k == key) return Held::NameMap;
    return Held::Plain;
}

// `counts` must have an entry for each key, since both are indexed together. It is added to, not
// reset, so totals build up over calls.
std::expected<bool, RedactError> find_owned(const Object& object, Held state, std::span<const std::string_view> keys,
                                            std::vector<std::uint64_t>& counts, OwnerList& references,
                                            std::size_t depth) {
    if (depth > kMaxOwnedDepth) return std::unexpected(RedactError(RedactError::NestingTooDeep{}));
    if (const auto* array = object.as_array()) {
        bool found = false;
        for (const Object& element : *array) {
            auto r = find_owned(element, Held::Plain, keys, counts, references, depth + 1);
            if (!r) return r;
            // The nested call comes before this test, so a hit does not cut the walk short and
            // leave counts or references incomplete.
            found = found || *r;
        }
        return found;
    }
    if (const auto ref = object.as_ref()) {
        // A reference reports no find: the keys behind it belong to another object, which is
        // visited with the state saved here.
        references.emplace_back(*ref, state);
        return false;
    }
    const auto [dict, held] = dict_and_state(object, state);
    if (dict == nullptr) return false;
    bool found = false;
    if (held != Held::NameMap) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (dict->contains(keys[i])) {
                counts[i] = saturating_inc(counts[i]);
                found = true;
            }
        }
    }
    for (const auto& [key, value] : *dict) {
        // Values of the owned keys are walked as well, so keys nested inside them are counted.
        auto r = find_owned(value, child(held, key.view()), keys, counts, references, depth + 1);
        if (!r) return r;
        found = found || *r;
    }
    return found;
}

std::expected<Owned, RedactError> owners(const Document& doc, std::span<const std::string_view> keys) {
    Owned out;
    out.counts.assign(keys.size(), 0);
    const auto root = doc.trailer.reference("Root");
    if (!root) return out;
    OwnerList stack{{*root, Held::Plain}};
    // The state is part of the entry because an object first reached as a name map must be read
    // again if it is also reached as Plain.
    std::unordered_set<std::pair<ObjRef, Held>, SeenHash> seen;
    while (!stack.empty()) {
        // Copied, not referenced: `find_owned` appends to this same vector, which may move its
        // elements.
        const auto top = stack.back();
        stack.pop_back();
        if (!seen.insert(top).second) continue;
        const auto object = doc.get(top.first.num, top.first.generation);
        if (!object) continue;
        auto found = find_owned(*object, top.second, keys, out.counts, stack, 0);
        if (!found) return std::unexpected(found.error());
        if (*found) out.owners.push_back(top);
    }
    return out;
}

void strip_owned(Object& object, Held state, std::span<const std::string_view> keys, std::size_t depth) {
    if (depth > kMaxOwnedDepth) return;
    if (auto* array = object.as_array_mut()) {
        for (Object& element : *array) strip_owned(element, Held::Plain, keys, depth + 1);
        return;
    }
    Dict* dict = nullptr;
    Held held = state;
    if (object.as_dict() != nullptr) {
        dict = object.as_dict_mut();
    } else if (auto* s = object.as_stream_mut()) {
        dict = &s->dict;
        held = Held::Plain;
    }
    if (dict == nullptr) return;
    // Removing first means the descent below does not visit values that are already gone.
    if (held != Held::NameMap)
        for (const std::string_view k : keys) dict->remove(k);
    // Names are copied out first, so no iterator or view into the dictionary is in use while its
    // values are changed. References are not listed, so the objects behind them stay untouched.
    std::vector<std::string> nested;
    for (const auto& [key, value] : *dict)
        if (value.as_array() != nullptr || value.as_dict() != nullptr) nested.emplace_back(key.view());
    for (const std::string& key : nested)
        if (Object* value = dict->get_mut(key)) strip_owned(*value, child(held, key), keys, depth + 1);
}

void collect_owned(const Object& object, Held state, std::size_t depth, std::vector<CollectedMetadata>& out,
                   ObjRef owner) {
    collect_owned(object, state, depth, out, owner, "Metadata");
}

void collect_owned(const Object& object, Held state, std::size_t depth, std::vector<CollectedMetadata>& out,
                   ObjRef owner, std::string_view wanted) {
    if (depth > kMaxOwnedDepth) return;
    if (const auto* array = object.as_array()) {
        for (const Object& element : *array) collect_owned(element, Held::Plain, depth + 1, out, owner, wanted);
        return;
    }
    const auto [dict, held] = dict_and_state(object, state);
    if (dict == nullptr) return;
    // The value is stored as found, so it may be a reference still to be resolved. Depth 0 marks
    // the object's own dictionary; one inside an array or another dictionary is not top level.
    if (held != Held::NameMap)
        if (const Object* m = dict->get(wanted)) out.push_back({owner, depth == 0, *m});
    for (const auto& [key, value] : *dict)
        if (value.as_array() != nullptr || value.as_dict() != nullptr)
            collect_owned(value, child(held, key.view()), depth + 1, out, owner, wanted);
}

// The dictionary is copied because `object` is released on return.
std::optional<std::pair<ObjRef, Dict>> catalog(const Document& doc) {
    const auto root = doc.trailer.reference("Root");
    if (!root) return std::nullopt;
    const auto object = doc.get(root->num, root->generation);
    const Dict* dict = dict_of(object.get());
    if (dict == nullptr) return std::nullopt;
    return std::pair{*root, *dict};
}

// A missing key and a value that is not a dictionary both give none, so callers can chain lookups
// with one test per step.
std::optional<Dict> sub(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* value = dict.get(key);
    if (value == nullptr) return std::nullopt;
    const auto resolved = doc.resolve(*value);
    const Dict* d = dict_of(resolved.get());
    if (d == nullptr) return std::nullopt;
    return *d;
}

}  // namespace dovel_redact::sanitize
