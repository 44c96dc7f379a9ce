// Object comparison for the change classification.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "sign/pdf/changes.h"

namespace dovel_sign::pdf::changes {

namespace {

using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using Kind = Object::Kind;

bool integer_equals_real(std::int64_t i, double r) {
    if (!std::isfinite(r) || std::trunc(r) != r) return false;
    // The upper bound is exclusive because 2^63 is one more than the largest 64-bit integer, while
    // -2^63 itself fits. Without the range test the cast below would be undefined. So 3 equals
    // 3.0, but not 3.5.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(r) == i;
}

bool ignored_key(std::string_view key, std::span<const std::string_view> ignored) {
    return std::find(ignored.begin(), ignored.end(), key) != ignored.end();
}

bool all_references(const Array& a) {
    return std::all_of(a.begin(), a.end(), [](const Object& o) { return o.as_ref().has_value(); });
}

// True if nothing in the old array was lost. Arrays made only of references are compared as sets,
// so order is free: old [5 0 R, 7 0 R] against now [7 0 R, 5 0 R, 9 0 R] gives {5, 7} within {5,
// 7, 9}. A shorter array fails before that, even if it only lost a repeat.
bool arrays_grew(const Array& old, const Array& now) {
    if (old.size() > now.size()) return false;
    if (all_references(old) && all_references(now)) {
        RefSet had, has;
        for (const Object& o : old) had.insert(*o.as_ref());
        for (const Object& o : now) has.insert(*o.as_ref());
        if (had.size() > has.size()) return false;
        return std::all_of(had.begin(), had.end(), [&](const ObjRef& r) { return has.contains(r); });
    }
    // The general match can compare each old element with each new one, so its cost grows with the
    // product of the sizes. Larger arrays count as not grown.
    if (old.size() > kMaxMatchedElements || now.size() > kMaxMatchedElements) return false;
    // The element at the same position first: an array that grew at its end
    // matches in one pass.
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (same_object(old[i], now[i])) continue;
        if (!std::any_of(now.begin(), now.end(), [&](const Object& n) { return same_object(old[i], n); }))
            return false;
    }
    return true;
}

}  // namespace

// Compares two objects as written, without following references: a reference and the value it
// points at are different here. same_value is the comparison that resolves them. Array order
// matters, dictionary order does not.
bool same_object(const Object& a, const Object& b) {
    const Kind ka = a.kind(), kb = b.kind();
    // Numbers are compared across kinds before the kind test, so a writer that turns 1 into 1.0
    // has changed nothing.
    if (ka == Kind::Integer && kb == Kind::Real) return integer_equals_real(*a.as_int(), *b.as_f64());
    if (ka == Kind::Real && kb == Kind::Integer) return integer_equals_real(*b.as_int(), *a.as_f64());
    if (ka != kb) return false;
    switch (ka) {
        case Kind::String:
            return a.as_string()->bytes == b.as_string()->bytes;
        case Kind::Array: {
            const Array& x = *a.as_array();
            const Array& y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!same_object(x[i], y[i])) return false;
            }
            return true;
        }
        case Kind::Dictionary:
            return same_entries(*a.as_dict(), *b.as_dict());
        case Kind::Stream:
            return a.as_stream()->data == b.as_stream()->data &&
                   same_entries(a.as_stream()->dict, b.as_stream()->dict);
        default:
            return a == b;
    }
}

// Returns views of the keys and pointers to the values, so the dictionary must outlive the result.
// The stable sort keeps entries with equal keys in their given order, which lets two dictionaries
// be compared position by position.
Entries same_entries_sorted(const Dict& dict, std::span<const std::string_view> ignored) {
    Entries out;
    out.reserve(dict.size());
    for (const auto& [key, value] : dict) {
        if (!ignored_key(key.view(), ignored)) out.emplace_back(key.view(), &value);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return out;
}

bool same_entries(const Dict& a, const Dict& b, std::span<const std::string_view> ignored) {
    // The size shortcut holds only when no key is ignored; otherwise the difference may lie wholly
    // in ignored keys, and the filtered lists are compared instead.
    if (ignored.empty() && a.size() != b.size()) return false;
    const Entries x = same_entries_sorted(a, ignored);
    const Entries y = same_entries_sorted(b, ignored);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first || !same_object(*x[i].second, *y[i].second)) return false;
    }
    return true;
}

namespace {

// Declared ahead because same_dict_value and same_value_at call each other. They share one budget
// by reference, so the limit covers the whole comparison and not each branch.
bool same_value_at(const Document& current, const Document& signed_doc, const Object& now,
                   const Object& old, std::uint8_t depth, std::size_t& budget);

bool same_dict_value(const Document& current, const Document& signed_doc, const Dict& now,
                     const Dict& old, std::span<const std::string_view> ignored, std::uint8_t depth,
                     std::size_t& budget) {
    const Entries x = same_entries_sorted(now, ignored);
    const Entries y = same_entries_sorted(old, ignored);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first) return false;
        if (!same_value_at(current, signed_doc, *x[i].second, *y[i].second, depth + 1, budget))
            return false;
    }
    return true;
}

bool same_value_at(const Document& current, const Document& signed_doc, const Object& now,
                   const Object& old, std::uint8_t depth, std::size_t& budget) {
    // Objects equal as written return here before the budget is touched, so only differing parts
    // cost anything. An equal reference counts as an equal value; the objects it names are not
    // loaded from the two documents.
    if (same_object(now, old)) return true;
    // Reaching the depth or budget limit gives "not the same", so a very large or cyclic value is
    // reported as changed. The limits are also what ends a cycle of references.
    if (depth >= kMaxValueDepth || budget == 0) return false;
    --budget;
    if (now.as_ref() || old.as_ref()) {
        // Each side is resolved in its own document, and the shared pointers keep the results
        // alive while x and y refer to them. With 5 0 R now, holding 3, and a direct 3 in the
        // signed version, x is 3, y is the old object itself, and the two match.
        SharedObject a = now.as_ref() ? current.resolve(now) : nullptr;
        SharedObject b = old.as_ref() ? signed_doc.resolve(old) : nullptr;
        const Object& x = a ? *a : now;
        const Object& y = b ? *b : old;
        if ((now.as_ref() && !a) || (old.as_ref() && !b)) return false;
        if (x.as_ref() || y.as_ref()) return false;  // a chain of references
        return same_value_at(current, signed_doc, x, y, depth + 1, budget);
    }
    const Kind kind = now.kind();
    if (kind != old.kind()) return false;
    switch (kind) {
        case Kind::Array: {
            const Array& x = *now.as_array();
            const Array& y = *old.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!same_value_at(current, signed_doc, x[i], y[i], depth + 1, budget)) return false;
            }
            return true;
        }
        case Kind::Dictionary:
            return same_dict_value(current, signed_doc, *now.as_dict(), *old.as_dict(), {}, depth,
                                   budget);
        case Kind::Stream:
            return now.as_stream()->data == old.as_stream()->data &&
                   same_dict_value(current, signed_doc, now.as_stream()->dict, old.as_stream()->dict,
                                   {}, depth, budget);
        // Scalars that are equal have already returned at the top, so those arriving here differ.
        default:
            return false;
    }
}

}  // namespace

bool same_value(const Document& current, const Document& signed_doc, const Object& now,
                const Object& old) {
    std::size_t budget = kMaxValueObjects;
    return same_value_at(current, signed_doc, now, old, 0, budget);
}

// Tries the comparison as written first and resolves references only if that fails. The ignored
// keys apply to the top level alone; nested dictionaries are compared in full.
bool same_entries_by_value(const Document& current, const Document& signed_doc, const Dict& now,
                           const Dict& old, std::span<const std::string_view> ignored) {
    if (same_entries(now, old, ignored)) return true;
    std::size_t budget = kMaxValueObjects;
    return same_dict_value(current, signed_doc, now, old, ignored, 0, budget);
}

// True if the old value is still there and at most gained entries. Added dictionary keys are not
// looked at, but each old key must remain. With /Font << /F1 3 0 R >> growing to << /F1 3 0 R /F2
// 9 0 R >>, the two /Font values differ, are resolved and descended into, and /F1 matches.
bool only_grew(const Document& current, const Document& signed_doc, const Object& old,
               const Object& now, std::uint8_t depth) {
    if (old.as_array() && now.as_array()) return arrays_grew(*old.as_array(), *now.as_array());
    if (old.kind() == Kind::Dictionary && now.kind() == Kind::Dictionary) {
        const Dict& had = *old.as_dict();
        const Dict& has = *now.as_dict();
        for (const auto& [key, value] : had) {
            const Object* mine = has.get(key.view());
            if (!mine) return false;
            if (same_object(value, *mine)) continue;
            // Beyond this depth a differing value counts as more than growth, which also stops
            // dictionaries that refer back to themselves.
            if (depth >= kMaxGrowthDepth) return false;
            SharedObject was = signed_doc.resolve(value);
            SharedObject is = current.resolve(*mine);
            if (!was || !is || !only_grew(current, signed_doc, *was, *is, depth + 1)) return false;
        }
        return true;
    }
    // Scalars, streams and values of different kinds cannot grow, so they must be equal.
    return same_object(old, now);
}

namespace references {

// Collects the references written inside one object without following them. of_document reaches
// the targets by scanning the objects themselves, so cycles between objects do no harm here. False
// means a limit was passed and the set is incomplete.
bool walk(const Object& object, std::uint8_t depth, RefSet& set) {
    if (depth > kMaxDepth) return false;
    switch (object.kind()) {
        case Kind::Reference:
            set.insert(*object.as_ref());
            return set.size() <= kMaxReferences;
        case Kind::Array:
            for (const Object& o : *object.as_array()) {
                if (!walk(o, depth + 1, set)) return false;
            }
            return true;
        case Kind::Dictionary:
            for (const auto& [key, value] : *object.as_dict()) {
                if (!walk(value, depth + 1, set)) return false;
            }
            return true;
        case Kind::Stream:
            for (const auto& [key, value] : object.as_stream()->dict) {
                if (!walk(value, depth + 1, set)) return false;
            }
            return true;
        default:
            return true;
    }
}

// All or nothing: an object that fails to load or a limit passed gives an empty optional, never a
// partial set, because a missing reference would read as "not referred to". The trailer is walked
// too, since it refers to objects such as the root.
std::optional<RefSet> of_document(const Document& doc) {
    RefSet set;
    auto scan = dovel_cos::document::scan_objects_checked(doc);
    while (auto item = scan.next()) {
        if (!item->result) return std::nullopt;
        if (*item->result && !walk(**item->result, 0, set)) return std::nullopt;
    }
    for (const auto& [key, value] : doc.trailer) {
        if (!walk(value, 0, set)) return std::nullopt;
    }
    return set;
}

}  // namespace references

// Direct elements are skipped, and a missing value or one that is not an array gives an empty
// list, so callers cannot tell these cases apart.
std::vector<ObjRef> refs(const Document& doc, const Object* value) {
    std::vector<ObjRef> out;
    if (!value) return out;
    SharedObject arr = doc.resolve(*value);
    if (!arr || !arr->as_array()) return out;
    for (const Object& o : *arr->as_array()) {
        if (auto r = o.as_ref()) out.push_back(*r);
    }
    return out;
}

// An empty list means there are no references to judge, while an empty optional means the budget
// ran out. Callers need to keep the two apart, since the second leaves annotations unread.
std::optional<std::vector<ObjRef>> annot_refs(const Document& doc, const Object* value,
                                              std::uint64_t& budget) {
    std::vector<ObjRef> out;
    if (!value || (!value->as_array() && !value->as_ref())) return out;
    SharedObject held;
    const Array* arr = value->as_array();
    if (!arr) {
        held = doc.resolve(*value);
        arr = held ? held->as_array() : nullptr;
        if (!arr) return out;
    }
    // The whole array is charged before it is read, direct elements included. An array larger than
    // the remainder leaves the budget as it was.
    if (arr->size() > budget) return std::nullopt;
    budget -= arr->size();
    for (const Object& o : *arr) {
        if (auto r = o.as_ref()) out.push_back(*r);
    }
    return out;
}

}  // namespace dovel_sign::pdf::changes
