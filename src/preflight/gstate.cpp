/*
 * Walks a document from its trailer, picks out the dictionaries used as graphics states, and
 * judges their transfer functions, halftones and rendering intents. The walk finds candidates in
 * resources and patterns and hands them to gstate, which passes a halftone dictionary on to
 * halftone. Both only set flags or fill sets in Scan, and check turns these into findings once run
 * has emptied the queue. The queued set stops an object from being walked twice, while processed
 * stops referenced resources and states from being judged twice.
 */
#include "preflight/gstate.h"

#include <fmt/format.h>

#include "cos/document/document.h"
#include "cos/utf8.h"

namespace dovel_preflight::gstate {

namespace {

bool is_primary(std::string_view c) {
    return c == "Red" || c == "Green" || c == "Blue" || c == "Cyan" || c == "Magenta" || c == "Yellow" ||
           c == "Black" || c == "Gray";
}

bool standard_intent(std::string_view i) {
    return i == "Saturation" || i == "Perceptual" || i == "AbsoluteColorimetric" || i == "RelativeColorimetric";
}

}  // namespace

// The returned pointer points into what `held` owns or borrows, so the caller must keep `held`
// alive while using it.
const Dict* Scan::take(const Object* value, Held& held) {
    if (value == nullptr) return nullptr;
    // The number is recorded before resolving, so reference cycles end here. Direct values are not
    // recorded. The set must stay separate from `queued`, since an object already judged as
    // resources still has to be walked for what it contains.
    if (const auto r = value->as_ref())
        if (!processed.insert(r->num).second) return nullptr;
    held = lookup.held(*value);
    return dict_of(*held);
}

void Scan::ext_gstates(const Dict& holder) {
    Held h = Held::owned(unreadable());
    const Dict* states = take(holder.get("ExtGState"), h);
    if (states == nullptr) return;
    for (const auto& [k, v] : *states) {
        Held s = Held::owned(unreadable());
        if (const Dict* d = take(&v, s)) gstate(*d);
    }
}

void Scan::walk(const Object& value, std::uint8_t depth) {
    if (depth > kMaxDepth) return;
    // Stopping at 255 keeps the eight-bit counter from wrapping to 0, which would defeat the depth
    // check above if the limit were raised that far.
    const auto next = static_cast<std::uint8_t>(depth == 255 ? 255 : depth + 1);
    if (const auto* a = value.as_array()) {
        for (const auto& e : *a) walk(e, next);
        return;
    }
    if (const auto r = value.as_ref()) {
        if (queued.insert(r->num).second) pending.push_back(*r);
        return;
    }
    const Dict* d = dict_of(value);
    if (d == nullptr) return;
    for (const char* key : {"Resources", "DR"}) {
        Held h = Held::owned(unreadable());
        if (const Dict* resources = take(d->get(key), h)) ext_gstates(*resources);
    }
    // In a pattern, ExtGState is a single graphics state, not a map from names to states as in
    // resources.
    if (d->contains("PatternType") && d->contains("ExtGState")) {
        Held h = Held::owned(unreadable());
        if (const Dict* g = take(d->get("ExtGState"), h)) gstate(*g);
    }
    for (const auto& [k, v] : *d)
        if (k != "PieceInfo") walk(v, next);
}

void Scan::gstate(const Dict& d) {
    auto present = [&](std::string_view key) { return resolved_entry(lookup, d, key); };
    if (!present("TR")->is_null()) tr_seen = true;
    if (const Held tr2 = present("TR2"); !tr2->is_null() && !tr2->is_name("Default")) tr2_seen = true;
    if (!present("HTP")->is_null()) htp_seen = true;
    // Halftones bypass take, so a shared one is judged again for each state using it; flags and
    // sets absorb the repeats. A name such as /Default has no dictionary and is passed over.
    if (const Held ht = present("HT"); const Dict* h = dict_of(*ht)) halftone(*h, std::nullopt);
    if (const Held ri = present("RI"); !ri->is_null()) {
        if (const auto n = ri->as_name()) {
            if (!standard_intent(*n)) rendering_intents.insert(dovel_cos::utf8::lossy(*n));
        } else {
            intent_not_name = true;
        }
    }
}

void Scan::halftone(const Dict& d, std::optional<std::string_view> colorant) {
    auto present = [&](std::string_view key) { return resolved_entry(lookup, d, key); };
    const Held type = present("HalftoneType");
    std::optional<std::int64_t> t;
    // A real such as 1.0 leaves `t` empty and counts as a bad type.
    if (type->kind() == Object::Kind::Integer) t = type->as_int();
    if (!t) bad_halftone_type = true;
    else if (*t != 1 && *t != 5) halftone_types.insert(*t);
    if (!present("HalftoneName")->is_null()) halftone_name_seen = true;
    const bool transfer = !present("TransferFunction")->is_null();
    // A component returns here without looking at its own entries, so recursion ends one level
    // below the type 5 halftone.
    if (colorant) {
        if (is_primary(*colorant)) {
            if (transfer) misplaced_transfer = true;
        } else if (*colorant != "Default" && !transfer) {
            colorants_without_transfer.insert(dovel_cos::utf8::lossy(*colorant));
        }
        return;
    }
    if (transfer) misplaced_transfer = true;
    // An empty `t` also compares unequal to 5, so a halftone without a usable type has no
    // components examined.
    if (t != 5) return;
    for (const auto& [k, v] : d) {
        if (k == "TransferFunction" || k == "HalftoneType" || k == "HalftoneName" || k == "Type") continue;
        const Held c = lookup.held(v);
        if (c->is_null()) continue;
        if (const Dict* cd = dict_of(*c)) {
            halftone(*cd, k.view());
        } else {
            bad_halftone_type = true;
            // A component that is no dictionary has no transfer function either: /Spot1 7 gives
            // both findings, /Cyan 8 only the bad type.
            if (!is_primary(k.view()) && k != "Default") colorants_without_transfer.insert(dovel_cos::utf8::lossy(k.view()));
        }
    }
}

void Scan::run() {
    walk(Object(lookup.document().trailer), 0);
    while (!pending.empty()) {
        const ObjRef r = pending.front();
        pending.pop_front();
        // Holds the object while walk reads it by reference.
        const SharedObject o = lookup.get(r);
        walk(*o, 0);
    }
}

void check(const Lookup& lookup, Sink& sink) {
    Scan scan(lookup);
    scan.run();
    if (scan.tr_seen) sink.report(Finding::TransferFunction);
    if (scan.tr2_seen) sink.report(Finding::TransferFunction2);
    if (scan.htp_seen) sink.report(Finding::HalftonePhase);
    for (const auto t : scan.halftone_types) sink.report(Finding::HalftoneType, fmt::format("{}", t));
    if (scan.bad_halftone_type) sink.report(Finding::HalftoneTypeMissing);
    if (scan.halftone_name_seen) sink.report(Finding::HalftoneName);
    if (scan.misplaced_transfer) sink.report(Finding::HalftoneTransfer);
    for (const auto& c : scan.colorants_without_transfer) sink.report(Finding::HalftoneNoTransfer, c);
    for (const auto& i : scan.rendering_intents) sink.report(Finding::RenderingIntent, i);
    if (scan.intent_not_name) sink.report(Finding::RenderingIntentNotName);
}

}  // namespace dovel_preflight::gstate
