/*
 * Walks the listed objects for Separation and DeviceN arrays and reports spot colour names that
 * are defined inconsistently or lack a matching Colorants entry. One Scan carries its findings
 * across the whole walk, so a Separation in one object is checked against the first one of that
 * name met in another. Compare decides whether two definitions match by resolving references and
 * comparing structure, numbers and decoded stream data. Its work is bounded by a step count, a
 * depth limit and a decode budget. Findings reach the sink only after the walk has ended.
 */
#include "preflight/spot.h"

#include <cmath>
#include <string_view>

#include "cos/utf8.h"

namespace dovel_preflight::spot {

namespace {

// An Integer and a Real are the same number when the real is finite, whole
// and exactly the integer.
bool same_number(std::int64_t i, double r) {
    if (!std::isfinite(r) || r != std::trunc(r)) return false;
    // Whole reals at or beyond 2^63 in size equal no 64-bit integer.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return false;
    // The integer comparison is what keeps large values exact: 9007199254740993 and
    // 9007199254740992.0 differ here, though converting the integer to double would round it to
    // the same value. The range check above must come first, because casting an out-of-range
    // double is undefined.
    return static_cast<std::int64_t>(r) == i && static_cast<double>(i) == r;
}

bool same_scalar(const Object& a, const Object& b) {
    using K = Object::Kind;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::Null: return true;
        case K::Boolean: return a.as_bool() == b.as_bool();
        case K::Integer: return a.as_int() == b.as_int();
        case K::Real: return *a.as_f64() == *b.as_f64();
        case K::Name: return a.as_name() == b.as_name();
        case K::String: return *a.as_string() == *b.as_string();
        case K::Reference: return a.as_ref() == b.as_ref();
        default: return false;
    }
}

bool excluded_stream_key(std::string_view k) { return k == "Length" || k == "Filter" || k == "DecodeParms"; }

}  // namespace

bool Compare::same(const Object& a, const Object& b, std::uint8_t depth) {
    const auto ra = a.as_ref();
    const auto rb = b.as_ref();
    if (ra && rb) {
        if (*ra == *rb) return true;
        // Pairs are stored in one order only, so both orders are looked up.
        if (equal_.contains({*ra, *rb}) || equal_.contains({*rb, *ra})) return true;
    }
    // Once the steps are used up, everything left counts as the same, so an unfinished comparison
    // adds no difference of its own.
    if (steps_ == 0) return true;
    --steps_;
    if (depth > kMaxCompareDepth) return false;
    const Held va = lookup_.held(a);
    const Held vb = lookup_.held(b);
    const bool result = same_resolved(*va, *vb, depth);
    // Stored only after the pair has compared equal. A pair still being compared is not in the
    // set, so the step and depth limits are what end a cycle.
    if (ra && rb && result) equal_.insert({*ra, *rb});
    return result;
}

bool Compare::same_resolved(const Object& a, const Object& b, std::uint8_t depth) {
    using K = Object::Kind;
    const auto next = static_cast<std::uint8_t>(depth + 1);
    // Mixed numbers such as 1 and 1.0 must be handled before same_scalar, which rejects differing
    // kinds.
    if (a.kind() == K::Integer && b.kind() == K::Real) return same_number(*a.as_int(), *b.as_f64());
    if (a.kind() == K::Real && b.kind() == K::Integer) return same_number(*b.as_int(), *a.as_f64());
    if (a.kind() == K::Array && b.kind() == K::Array) {
        const auto& x = *a.as_array();
        const auto& y = *b.as_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i], next)) return false;
        return true;
    }
    if (a.kind() == K::Dictionary && b.kind() == K::Dictionary)
        return same_dicts(*a.as_dict(), *b.as_dict(), false, depth);
    if (a.kind() == K::Stream && b.kind() == K::Stream) {
        // Data is compared in decoded form, so the dictionary comparison leaves out the keys that
        // describe the encoding.
        if (!same_stream_data(*a.as_stream(), *b.as_stream(), depth)) return false;
        return same_dicts(a.as_stream()->dict, b.as_stream()->dict, true, depth);
    }
    return same_scalar(a, b);
}

bool Compare::same_stream_data(const dovel_cos::object::Stream& a, const dovel_cos::object::Stream& b,
                               std::uint8_t depth) {
    const auto next = static_cast<std::uint8_t>(depth + 1);
    // Equal raw bytes with equal filters and parameters decode alike, which saves decoding both.
    // Otherwise the decoded bytes decide, since different filters can yield the same data.
    if (a.data == b.data && same_data(a.dict, b.dict, "Filter", next) && same_data(a.dict, b.dict, "DecodeParms", next))
        return true;
    auto da = budget_.decode(a);
    // A stream that yields no decoded data counts as the same, so it is not taken as evidence of a
    // difference.
    if (!da) return true;
    auto db = budget_.decode(b);
    if (!db) return true;
    return *da == *db;
}

bool Compare::same_dicts(const Dict& a, const Dict& b, bool stream, std::uint8_t depth) {
    const auto next = static_cast<std::uint8_t>(depth + 1);
    // A key whose value resolves to null counts as absent, so {A 1, B null} equals {A 1}.
    auto counts = [&](const auto& key, const Object& value) {
        if (stream && excluded_stream_key(key.view())) return false;
        return !lookup_.held(value)->is_null();
    };
    std::size_t na = 0, nb = 0;
    for (const auto& [k, v] : b)
        if (counts(k, v)) ++nb;
    for (const auto& [k, v] : a) {
        if (!counts(k, v)) continue;
        ++na;
        const Object* w = b.get(k.view());
        if (w == nullptr || lookup_.held(*w)->is_null()) return false;
        if (!same(v, *w, next)) return false;
    }
    // Every counted key of a was found in b, so equal counts prove that b has no extra key. For {A
    // 1} against {A 1, C 2}, na is 1 and nb is 2, giving false.
    return na == nb;
}

bool Compare::same_data(const Dict& a, const Dict& b, std::string_view key, std::uint8_t depth) {
    auto present = [&](const Dict& d) -> const Object* {
        const Object* v = d.get(key);
        if (v == nullptr || lookup_.held(*v)->is_null()) return nullptr;
        return v;
    };
    const Object* x = present(a);
    const Object* y = present(b);
    // Two absent entries are equal; one absent and one present are not.
    if (x == nullptr || y == nullptr) return x == y;
    return same(*x, *y, depth);
}

void Scan::walk(const Object& value, std::uint8_t depth) {
    if (depth > kMaxWalkDepth) return;
    const auto next = static_cast<std::uint8_t>(depth + 1);
    if (const auto* a = value.as_array()) {
        if (!a->empty()) {
            const Held first = lookup_.held(a->front());
            if (first->is_name("DeviceN")) devicen(*a);
            else if (first->is_name("Separation")) separation(*a);
        }
        // Descent continues after a match, so Separation arrays nested directly in a DeviceN
        // array's attributes are checked too.
        for (const auto& e : *a) walk(e, next);
        return;
    }
    if (const Dict* d = dict_of(value))
        for (const auto& [k, v] : *d) walk(v, next);
}

void Scan::separation(const std::vector<Object>& e) {
    if (e.size() < 4) return;
    const Held name = lookup_.held(e[1]);
    const auto n = name->as_name();
    if (!n) return;
    // The first definition met becomes the yardstick for later ones, which are not compared with
    // each other. The raw name is the key; the lossy UTF-8 form serves only for reporting.
    const auto it = first_seen_.find(*n);
    if (it == first_seen_.end()) {
        first_seen_.emplace(std::string(*n), std::make_pair(e[2], e[3]));
        return;
    }
    const auto& [alternate, tint] = it->second;
    if (!compare_.same(alternate, e[2], 0) || !compare_.same(tint, e[3], 0))
        differing_.insert(dovel_cos::utf8::lossy(*n));
}

void Scan::devicen(const std::vector<Object>& e) {
    if (e.size() < 2) return;
    const Held names = lookup_.held(e[1]);
    const auto* list = names->as_array();
    if (list == nullptr) return;
    // These holders sit outside the block because colorants points into the held object and
    // described reads it later.
    Held attributes_held = Held::owned(unreadable());
    Held colorants_held = Held::owned(unreadable());
    const Dict* colorants = nullptr;
    std::set<std::string, std::less<>> process;
    if (e.size() >= 5) {
        attributes_held = lookup_.held(e[4]);
        if (const Dict* attributes = dict_of(*attributes_held)) {
            if (const auto* c = attributes->get("Colorants")) {
                colorants_held = lookup_.held(*c);
                colorants = dict_of(*colorants_held);
            }
            const auto* subtype = attributes->get("Subtype");
            const auto* proc = attributes->get("Process");
            // Process components are exempt only under the NChannel subtype; for other subtypes
            // the set stays empty.
            if (subtype != nullptr && proc != nullptr && lookup_.held(*subtype)->is_name("NChannel")) {
                const Held p = lookup_.held(*proc);
                const Dict* pd = dict_of(*p);
                const auto* comps = pd ? pd->get("Components") : nullptr;
                if (comps != nullptr) {
                    const Held ca = lookup_.held(*comps);
                    if (const auto* a = ca->as_array())
                        for (const auto& c : *a)
                            if (const auto cn = lookup_.held(c)->as_name()) process.emplace(*cn);
                }
            }
        }
    }
    auto described = [&](std::string_view name) {
        if (colorants == nullptr) return false;
        const auto* entry = colorants->get(name);
        if (entry == nullptr) return false;
        const Held v = lookup_.held(*entry);
        const auto* a = v->as_array();
        if (a == nullptr || a->size() < 4) return false;
        if (!lookup_.held((*a)[0])->is_name("Separation")) return false;
        // The entry must repeat the name it is filed under; an element that is not a name also
        // fails here.
        if (lookup_.held((*a)[1])->as_name() != name) return false;
        return !lookup_.held((*a)[2])->is_null() && !lookup_.held((*a)[3])->is_null();
    };
    for (const auto& element : *list) {
        const Held v = lookup_.held(element);
        const auto n = v->as_name();
        if (!n) continue;
        // These names need no Colorants entry. With names [Cyan Orange] and no attributes, only
        // Orange is recorded.
        if (*n == "Cyan" || *n == "Magenta" || *n == "Yellow" || *n == "Black" || *n == "None") continue;
        if (process.contains(*n)) continue;
        if (!described(*n)) missing_.insert(dovel_cos::utf8::lossy(*n));
    }
}

void check(const Lookup& lookup, const ObjectList& list, Sink& sink) {
    Scan scan(lookup);
    // A single Scan must see all objects before reporting, since a differing definition may sit in
    // the last one.
    for (const auto& [ref, object] : list) scan.walk(*object, 0);
    for (const auto& n : scan.differing()) sink.report(Finding::SeparationsDiffer, n);
    for (const auto& n : scan.missing()) sink.report(Finding::SpotNotInColorants, n);
}

}  // namespace dovel_preflight::spot
