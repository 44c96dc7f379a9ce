#include "cos/save_order.h"

#include "cos/document/same.h"
#include "cos/freed_pages.h"
#include "cos/save_memo.h"
#include "cos/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <optional>
#include <unordered_set>

namespace dovel_cos::writer {

using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;

namespace {

// Object numbers per overlay slot up to which a document made in memory
// counts as densely numbered (above it references are queued as met).
constexpr std::size_t kMaxQueuedSpread = 4;

constexpr std::array<std::string_view, 13> kRewritten = {
    "Size", "Prev", "Root",   "Info",   "Encrypt", "ID",         "XRefStm",
    "Type", "W",    "Index",  "Filter", "Length",  "DecodeParms"};

void put_text(std::string_view s, Buffer& out) { out.insert(out.end(), s.begin(), s.end()); }

void collect_dict(const Dict& d, std::vector<ObjRef>& out) {
    for (const auto& [_, v] : d) collect_refs(v, out);
}

// Streams nested in a dictionary (invalid, but read from real files) written
// as objects of their own: the k-th of them met in depth-first order becomes
// object `base` + k.
struct Hoist {
    std::uint32_t base = 0;
    std::size_t counter = 0;
};

std::size_t count_nested(const Object& o, bool top);

std::size_t count_nested_dict(const Dict& d) {
    std::size_t n = 0;
    for (const auto& [_, v] : d) n += count_nested(v, false);
    return n;
}

std::size_t count_nested(const Object& o, bool top) {
    switch (o.kind()) {
        case Object::Kind::Array: {
            std::size_t n = 0;
            for (const Object& e : *o.as_array()) n += count_nested(e, false);
            return n;
        }
        case Object::Kind::Dictionary: return count_nested_dict(*o.as_dict());
        case Object::Kind::Stream: return (top ? 0 : 1) + count_nested_dict(o.as_stream()->dict);
        default: return 0;
    }
}

// collect_refs(o, out) and count_nested(o, top) in one walk.
std::size_t refs_and_nested(const Object& o, bool top, std::vector<ObjRef>& out) {
    std::size_t n = 0;
    switch (o.kind()) {
        case Object::Kind::Reference: out.push_back(*o.as_ref()); return 0;
        case Object::Kind::Array:
            for (const Object& e : *o.as_array()) n += refs_and_nested(e, false, out);
            return n;
        case Object::Kind::Dictionary:
            for (const auto& [_, v] : *o.as_dict()) n += refs_and_nested(v, false, out);
            return n;
        case Object::Kind::Stream:
            for (const auto& [_, v] : o.as_stream()->dict) n += refs_and_nested(v, false, out);
            return (top ? 0 : 1) + n;
        default: return 0;
    }
}

const Object* nested_at(const Object& o, bool top, std::size_t k, std::size_t& seen) {
    switch (o.kind()) {
        case Object::Kind::Array:
            for (const Object& e : *o.as_array())
                if (const Object* f = nested_at(e, false, k, seen)) return f;
            return nullptr;
        case Object::Kind::Dictionary:
            for (const auto& [_, v] : *o.as_dict())
                if (const Object* f = nested_at(v, false, k, seen)) return f;
            return nullptr;
        case Object::Kind::Stream:
            if (!top && ++seen == k) return &o;
            for (const auto& [_, v] : o.as_stream()->dict)
                if (const Object* f = nested_at(v, false, k, seen)) return f;
            return nullptr;
        default: return nullptr;
    }
}

Object renumber_in(const Object& object, const RenumberMap& map, Hoist* hoist, bool top);

Dict renumber_dict(const Dict& d, const RenumberMap& map, Hoist* hoist) {
    Dict out;
    out.reserve(d.size());
    for (const auto& [k, v] : d) {
        Object value = renumber_in(v, map, hoist, false);
        if (!value.is_null()) out.set(std::string(k), std::move(value));
    }
    return out;
}

Object renumber_in(const Object& object, const RenumberMap& map, Hoist* hoist, bool top) {
    switch (object.kind()) {
        case Object::Kind::Reference: {
            const std::uint32_t number = map.number(*object.as_ref());
            return number == 0 ? Object() : Object::reference(number, 0);
        }
        case Object::Kind::Array: {
            const Array& a = *object.as_array();
            Array out;
            out.reserve(a.size());
            for (const Object& e : a) out.push_back(renumber_in(e, map, hoist, false));
            return Object(std::move(out));
        }
        case Object::Kind::Dictionary: return Object(renumber_dict(*object.as_dict(), map, hoist));
        case Object::Kind::Stream: {
            const object::Stream& s = *object.as_stream();
            if (hoist && !top) {
                const std::size_t at = ++hoist->counter;
                hoist->counter += count_nested_dict(s.dict);
                return Object::reference(hoist->base + static_cast<std::uint32_t>(at), 0);
            }
            return Object(object::Stream{renumber_dict(s.dict, map, hoist), s.data});
        }
        default: return object;
    }
}

// serialize(renumber_in(object, map, hoist, top)) written straight to `out`,
// without building the renumbered copy.
void write_renumbered_in(const Object& object, const RenumberMap& map, Hoist* hoist, bool top, Buffer& out,
                         NumberSpots* spots) {
    switch (object.kind()) {
        case Object::Kind::Reference: {
            const std::uint32_t number = map.number(*object.as_ref());
            if (spots && number != 0) spots->at.emplace_back(out.size(), *object.as_ref());
            serialize(number == 0 ? Object() : Object::reference(number, 0), out);
            return;
        }
        case Object::Kind::Array: {
            const Array& a = *object.as_array();
            out.push_back('[');
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i) out.push_back(' ');
                write_renumbered_in(a[i], map, hoist, false, out, spots);
            }
            out.push_back(']');
            return;
        }
        case Object::Kind::Dictionary: {
            out.push_back('<');
            out.push_back('<');
            for (const auto& [key, value] : *object.as_dict()) {
                // Left out as renumber_dict leaves them out: null values and
                // references to objects that are not written.
                if (value.is_null()) continue;
                if (auto r = value.as_ref(); r && !map.contains(*r)) continue;
                write_name(key, out);
                out.push_back(' ');
                write_renumbered_in(value, map, hoist, false, out, spots);
            }
            out.push_back('>');
            out.push_back('>');
            return;
        }
        case Object::Kind::Stream:
            // A stream keeps the writer's own /Length handling: built whole.
            if (spots) spots->whole = false;
            serialize(renumber_in(object, map, hoist, top), out);
            return;
        default: serialize(object, out); return;
    }
}

// The seeds of the walk, in the fixed order.
std::vector<ObjRef> seeds(const Dict& trailer) {
    std::vector<ObjRef> q;
    for (const char* key : {"Root", "Info", "Encrypt"}) {
        const Object* v = trailer.get(key);
        if (auto r = v ? v->as_ref() : std::nullopt) q.push_back(*r);
    }
    if (const Object* e = trailer.get("Encrypt"); e && e->as_dict()) collect_refs(*e, q);
    // A direct information dictionary is kept too (the trailer writes its
    // renumbered copy), so what it refers to stays alive.
    if (const Object* i = trailer.get("Info"); i && i->as_dict()) collect_refs(*i, q);
    for (const auto& [k, v] : trailer) {
        if (!trailer_key_rewritten(k)) collect_refs(v, q);
    }
    return q;
}

}  // namespace

std::size_t keep_budget(const document::Document& doc) {
    return std::min(kKeepBudget, doc.file ? doc.file->size() : 0);
}

void collect_refs(const Object& object, std::vector<ObjRef>& out) {
    switch (object.kind()) {
        case Object::Kind::Reference: out.push_back(*object.as_ref()); break;
        case Object::Kind::Array:
            for (const Object& e : *object.as_array()) collect_refs(e, out);
            break;
        case Object::Kind::Dictionary: collect_dict(*object.as_dict(), out); break;
        case Object::Kind::Stream: collect_dict(object.as_stream()->dict, out); break;
        default: break;
    }
}

bool trailer_key_rewritten(std::string_view key) {
    for (std::string_view k : kRewritten) {
        if (k == key) return true;
    }
    return false;
}

Object renumber(const Object& object, const RenumberMap& map) {
    return renumber_in(object, map, nullptr, true);
}

Object renumber_hoisting(const Object& object, const RenumberMap& map, std::uint32_t base,
                         std::size_t first) {
    Hoist hoist{base, first};
    return renumber_in(object, map, &hoist, true);
}

void write_renumbered(const Object& object, const RenumberMap& map, bool hoist, std::uint32_t base,
                      Buffer& out, NumberSpots* spots) {
    Hoist state{base, 0};
    write_renumbered_in(object, map, hoist ? &state : nullptr, true, out, spots);
}

std::optional<std::size_t> write_renumbered_indirect(const Object& object, const RenumberMap& map, bool hoist,
                                                     std::uint32_t number, Buffer& out) {
    Hoist state{number, 0};
    Hoist* counting = hoist ? &state : nullptr;
    write_digits(number, out);
    put_text(" 0 obj\n", out);
    const object::Stream* s = object.as_stream();
    if (!s) {
        write_renumbered_in(object, map, counting, true, out, nullptr);
        put_text("\nendobj\n", out);
        return std::nullopt;
    }
    // The renumbered dictionary as the serializer writes a stream's: /Length
    // set to the data's size where it stands, or appended last when the
    // renumbering left it out.
    const Object length(static_cast<std::int64_t>(s->data.size()));
    bool seen = false;
    put_text("<<", out);
    for (const auto& [key, value] : s->dict) {
        if (value.is_null()) continue;
        if (auto r = value.as_ref(); r && !map.contains(*r)) continue;
        write_name(key, out);
        out.push_back(' ');
        if (key == "Length") {
            seen = true;
            serialize(length, out);
            // Its nested streams are counted all the same.
            if (counting) counting->counter += count_nested(value, false);
        } else {
            write_renumbered_in(value, map, counting, false, out, nullptr);
        }
    }
    if (!seen) {
        put_text("/Length ", out);
        serialize(length, out);
    }
    put_text(">>\nstream\n", out);
    const std::size_t at = out.size();
    put_text("\nendstream\nendobj\n", out);
    return at;
}

std::size_t nested_streams(const Object& object) { return count_nested(object, true); }

const Object* nested_stream(const Object& object, std::size_t k) {
    std::size_t seen = 0;
    return k == 0 ? nullptr : nested_at(object, true, k, seen);
}

namespace {

// The numbers, ascending, whose slots differ between the two overlays: a
// slot added or removed, or one holding another object or generation.
std::vector<std::uint32_t> changed_numbers(const document::state::Overlay& before,
                                           const document::state::Overlay& now) {
    std::vector<std::uint32_t> out;
    if (before.shares_root_with(now)) return out;
    auto a = before.begin();
    auto b = now.begin();
    while (a != before.end() || b != now.end()) {
        if (b == now.end() || (a != before.end() && a->first < b->first)) {
            out.push_back((a++)->first);
        } else if (a == before.end() || b->first < a->first) {
            out.push_back((b++)->first);
        } else {
            if (!document::same_slot(a->second, b->second)) out.push_back(a->first);
            ++a;
            ++b;
        }
    }
    return out;
}

// The last save's order again, when the walk would find it once more: the
// same seeds, and every number whose slot changed since is one no ordered
// file object's load consulted and no reference read as null, and is
// either not ordered or still reads, under every reference that named it,
// as an object of the same kind and generation making the same references
// (and nesting as many streams). Such objects take their entries' places;
// everything else the walk meets is what it met before. None otherwise.
// `changed`: changed_numbers(last->overlay, the document's overlay), none
// of them consulted by the last walk's file loads.
std::optional<SaveOrder> reuse_last_order(document::ObjectReader& reader, const std::vector<ObjRef>& seeds_now,
                                          const std::vector<std::uint32_t>& changed, SaveMemo& memo) {
    SaveMemo::LastOrder* last = memo.last_order();
    const bool hoist = last->hoist;
    if (last->seeds != seeds_now) return std::nullopt;
    const document::Document& doc = reader.document();
    for (std::uint32_t n : changed)
        if (last->reads.missing_any(n)) return std::nullopt;
    auto is_changed = [&](std::uint32_t n) { return std::binary_search(changed.begin(), changed.end(), n); };
    // Every name of a changed ordered number must still read.
    for (const auto& [ref, number] : last->aliases)
        if (is_changed(ref.num) && !doc.reference_matches(ref.num, ref.generation)) return std::nullopt;
    SaveMemo::WalkReads reads = last->reads;
    std::vector<std::pair<std::size_t, document::SharedObject>> replaced;
    for (std::uint32_t n : changed) {
        if (n >= last->by_num.size() || last->by_num[n] == 0) continue;  // not ordered
        const std::size_t i = last->by_num[n] - 1;
        const OrderEntry& e = last->order[i];
        if (!doc.reference_matches(e.num, e.generation) || doc.generation(e.num) != e.generation)
            return std::nullopt;
        bool held = false;
        document::SharedObject now = memo.get_held(reader, e.num, e.generation, held, reads);
        if (!held || now->is_null() || (now->as_stream() != nullptr) != e.is_stream) return std::nullopt;
        const document::SharedObject& before = last->objects[i];
        if (now != before) {
            std::vector<ObjRef> was, is;
            const std::size_t nested_was = refs_and_nested(*before, true, was);
            const std::size_t nested_is = refs_and_nested(*now, true, is);
            if (was != is || (hoist && nested_was != nested_is)) return std::nullopt;
        }
        replaced.emplace_back(i, std::move(now));
    }
    if (!reads.tracked) return std::nullopt;
    for (auto& [i, object] : replaced) last->objects[i] = std::move(object);
    reads.settle();
    last->reads = std::move(reads);
    last->overlay = doc.overlay;
    memo.count_order_reused();
    SaveOrder out;
    out.hoist = hoist;
    out.order = last->order;
    out.kept = last->objects;
    out.map.reserve(out.order.size() + last->aliases.size());
    for (std::size_t i = 0; i < out.order.size(); ++i) {
        const OrderEntry& e = out.order[i];
        if (e.nested) continue;
        out.map.emplace(ObjRef{e.num, e.generation}, static_cast<std::uint32_t>(i + 1));
        if (const object::Stream* s = out.kept[i]->as_stream(); s && s->data.buffer() != doc.file)
            out.stream_bytes = std::min(out.stream_bytes + s->data.size(), kMaxOutputReserve);
    }
    for (const auto& [ref, number] : last->aliases) out.map.emplace(ref, number);
    return out;
}

// The walk kept for the next save: the order's entries with their objects
// and the renumbering's other keys, indexed by source number. False when
// the numbers are too sparse to index.
bool record_walk(const SaveOrder& out, SaveMemo::LastOrder& last) {
    std::uint32_t top = 0;
    for (const OrderEntry& e : out.order) top = std::max(top, e.num);
    if (top >= out.order.size() * SaveMemo::kMaxNumbersPerEntry + 1024) return false;
    last.hoist = out.hoist;
    last.order = out.order;
    last.objects = out.kept;
    last.by_num.assign(static_cast<std::size_t>(top) + 1, 0);
    for (std::size_t i = 0; i < out.order.size(); ++i)
        if (!out.order[i].nested) last.by_num[out.order[i].num] = static_cast<std::uint32_t>(i + 1);
    return true;
}

}  // namespace

namespace {

// Objects let go between two returns of their freed pages to the system
// while the walk keeps objects as text: kWalkReleasesPerTrim, or 1/kTrimsPerWalk
// of the document when that is more (the work of one return grows with the
// heap).
constexpr std::size_t kWalkReleasesPerTrim = 64;
constexpr std::size_t kTrimsPerWalk = 64;
// Bytes of text reserved per object of the document when objects are kept
// as text.
constexpr std::size_t kTextBytesPerObject = 64;

}  // namespace

void release_freed_pages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool RenumberMap::emplace(const ObjRef& ref, std::uint32_t number) {
    if (contains(ref)) return false;
    ++size_;
    if (ref.num >= slots_.size()) {
        const std::size_t room = std::max(kMinRoom, kRoomPerReference * size_);
        if (ref.num < room) grow(std::min(room, std::max(std::size_t{ref.num} + 1, 2 * slots_.size())));
    }
    if (ref.num < slots_.size() && slots_[ref.num].number == 0) {
        slots_[ref.num] = Slot{number, ref.generation};
        return true;
    }
    rest_.emplace(ref, number);
    return true;
}

void RenumberMap::grow(std::size_t slots) {
    slots_.resize(slots);
    for (auto it = rest_.begin(); it != rest_.end();) {
        const ObjRef ref = it->first;
        if (ref.num < slots_.size() && slots_[ref.num].number == 0) {
            slots_[ref.num] = Slot{it->second, ref.generation};
            it = rest_.erase(it);
        } else {
            ++it;
        }
    }
}

void write_text(const SaveOrder& order, const SaveOrder::Text& t, std::vector<std::uint8_t>& out) {
    const std::uint8_t* text = order.text_bytes.data() + t.begin;
    std::size_t from = 0;
    for (std::uint32_t c = t.cuts_begin; c < t.cuts_end; ++c) {
        const auto& [at, ref] = order.text_cuts[c];
        out.insert(out.end(), text + from, text + at);
        char digits[16];
        out.insert(out.end(), digits, std::to_chars(digits, digits + sizeof digits, order.map.number(ref)).ptr);
        from = at;
    }
    out.insert(out.end(), text + from, order.text_bytes.data() + t.end);
}

std::expected<SaveOrder, CosError> full_save_order(document::ObjectReader& reader,
                                                   const Dict& trailer, bool keep_objects,
                                                   bool hoist_nested, SaveMemo* memo,
                                                   const PageTreeNodes* as_text) {
    SaveOrder out;
    out.hoist = hoist_nested;
    std::vector<ObjRef> queue = seeds(trailer);
    const document::Document& doc = reader.document();
    // The walk is taken from the last save's where nothing it depends on
    // changed; it is recorded for the next save only when every object it
    // orders is held anyway (so keeping them costs nothing).
    const bool recorded = memo && keep_objects;
    // The last walk, when no number whose slot changed since was consulted
    // by the loads of the file objects it ordered: its other objects are
    // what a read would give now.
    SaveMemo::LastOrder* prior = recorded ? memo->last_order() : nullptr;
    std::vector<std::uint32_t> changed;
    if (prior && prior->hoist == hoist_nested) {
        changed = changed_numbers(prior->overlay, doc.overlay);
        for (std::uint32_t n : changed)
            if (prior->reads.consulted_any(n)) prior = nullptr;
    } else {
        prior = nullptr;
    }
    if (prior) {
        if (auto reused = reuse_last_order(reader, queue, changed, *memo)) return std::move(*reused);
    }
    SaveMemo::LastOrder last;
    if (recorded) last.seeds = queue;
    // A document made in memory (no file bytes) holds every object in its
    // overlay, numbered densely: its order has at most that many entries,
    // reserved once so that no table grows by copying, and without a memo
    // each reference is queued only the first time it is met (a later copy
    // would be skipped when taken from the queue all the same).
    std::vector<bool> queued;
    if (doc.file->empty() && !doc.overlay.empty()) {
        const std::size_t objects = doc.overlay.size();
        out.order.reserve(objects);
        out.kept.reserve(objects);
        out.map.reserve(objects);
        const std::uint32_t top = doc.overlay.chunk_last(doc.overlay.chunk_count() - 1);
        if (!memo && top <= objects * kMaxQueuedSpread + 1024) {
            queued.assign(static_cast<std::size_t>(top) + 1, false);
            queue.reserve(queue.size() + objects);
        }
    }
    // Drops from the queue's end, from `from` on, the references met before.
    auto first_meetings = [&](std::size_t from) {
        if (queued.empty()) return;
        auto kept_to = queue.begin() + static_cast<std::ptrdiff_t>(from);
        for (auto it = kept_to; it != queue.end(); ++it) {
            const bool dense = it->generation == 0 && it->num < queued.size();
            if (dense && queued[it->num]) continue;
            if (dense) queued[it->num] = true;
            *kept_to++ = *it;
        }
        queue.erase(kept_to, queue.end());
    };
    // Objects kept as their text: each written with every reference under
    // the number 1, whose digit is then cut out.
    const bool texts = as_text && !memo && doc.file->empty() && !doc.security;
    if (texts) {
        out.texts.reserve(doc.overlay.size());
        out.text_bytes.reserve(doc.overlay.size() * kTextBytesPerObject);
        out.text_cuts.reserve(doc.overlay.size() * 2);
    }
    RenumberMap provisional;
    std::vector<ObjRef> own_refs;
    std::vector<std::uint8_t> text;
    std::size_t released = 0;
    const std::size_t trim_every = std::max(kWalkReleasesPerTrim, doc.overlay.size() / kTrimsPerWalk);
    auto kept_as_text = [&](const ObjRef& ref, const Object& o, std::uint32_t entry) {
        if (o.as_stream() || as_text->fixes(ref.num)) return false;
        const auto slot = doc.overlay.find(ref.num);
        const auto* stored = slot == doc.overlay.end() ? nullptr : slot->second.as_stored();
        if (!stored || stored->generation != ref.generation) return false;
        // Every reference must name an object the walk writes, as the
        // writer finds it: one already numbered, or one that reads (none of
        // those is let go before it is numbered).
        own_refs.clear();
        collect_refs(o, own_refs);
        provisional.clear();
        for (const ObjRef& r : own_refs) {
            if (!out.map.contains(r) && reader.get(r.num, r.generation)->is_null()) return false;
            provisional.emplace(r, 1);
        }
        text.clear();
        NumberSpots spots;
        write_renumbered(o, provisional, hoist_nested, entry + 1, text, &spots);
        if (!spots.whole || spots.at.size() != own_refs.size() ||
            out.text_bytes.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
            return false;
        SaveOrder::Text t;
        t.entry = entry;
        t.begin = static_cast<std::uint32_t>(out.text_bytes.size());
        t.cuts_begin = static_cast<std::uint32_t>(out.text_cuts.size());
        std::size_t from = 0;
        for (const auto& [at, r] : spots.at) {
            out.text_bytes.insert(out.text_bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(from),
                                  text.begin() + static_cast<std::ptrdiff_t>(at));
            out.text_cuts.emplace_back(static_cast<std::uint32_t>(out.text_bytes.size() - t.begin), r);
            from = at + 1;  // the digit of the number 1
        }
        out.text_bytes.insert(out.text_bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
        t.end = static_cast<std::uint32_t>(out.text_bytes.size());
        t.cuts_end = static_cast<std::uint32_t>(out.text_cuts.size());
        out.texts.push_back(t);
        // Let go: a later read gives Null.
        static const document::SharedObject kReleased = std::make_shared<const Object>();
        using document::state::Slot;
        reader.document_mut().overlay.insert_or_assign(ref.num, Slot{Slot::Stored{stored->generation, kReleased}});
        if (++released % trim_every == 0) release_freed_pages();
        return true;
    };
    // What the objects taken from the last walk consulted.
    if (prior) last.reads.consulted = prior->reads.consulted;
    bool all_held = true;
    std::size_t kept_bytes = 0;
    const std::size_t budget = keep_budget(doc);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const ObjRef ref = queue[head];
        if (out.map.contains(ref)) continue;
        bool held_anyway = false;
        document::SharedObject obj;
        std::optional<std::uint16_t> generation;
        if (prior && !std::binary_search(changed.begin(), changed.end(), ref.num)) {
            if (auto i = prior->entry(ref)) {
                obj = prior->objects[*i];
                generation = ref.generation;
                held_anyway = true;
            }
        }
        if (!obj) {
            obj = recorded ? memo->get_held(reader, ref.num, ref.generation, held_anyway, last.reads)
                  : memo   ? memo->get_held(reader, ref.num, ref.generation, held_anyway)
                           : reader.get(ref.num, ref.generation);
        }
        if (obj->is_null()) {
            if (recorded) last.reads.missing.push_back(ref.num);
            continue;
        }
        const ObjRef canonical{ref.num, generation ? *generation : doc.generation(ref.num)};
        if (const std::uint32_t known = out.map.number(canonical); known != 0) {
            out.map.emplace(ref, known);
            if (recorded) last.aliases.emplace_back(ref, known);
            continue;
        }
        if (out.order.size() >= kMaxObjectNumber - 1) return std::unexpected(too_many_objects());
        const auto number = static_cast<std::uint32_t>(out.order.size() + 1);
        out.map.emplace(ref, number);
        if (!(canonical == ref)) {
            out.map.emplace(canonical, number);
            if (recorded) last.aliases.emplace_back(ref, number);
        }
        out.order.push_back({ref.num, canonical.generation, obj->as_stream() != nullptr});
        // The references as collect_refs meets them (refs_and_nested walks
        // the same way), kept by the memo with the object.
        std::size_t nested = 0;
        if (const std::vector<ObjRef>* known = memo ? memo->refs(obj, nested) : nullptr) {
            queue.insert(queue.end(), known->begin(), known->end());
        } else if (memo) {
            const std::size_t from = queue.size();
            nested = refs_and_nested(*obj, true, queue);
            memo->keep_refs(obj, std::vector<ObjRef>(queue.begin() + static_cast<std::ptrdiff_t>(from), queue.end()),
                            nested);
        } else if (hoist_nested) {
            const std::size_t from = queue.size();
            nested = refs_and_nested(*obj, true, queue);
            first_meetings(from);
        } else {
            const std::size_t from = queue.size();
            collect_refs(*obj, queue);
            first_meetings(from);
        }
        if (!hoist_nested) nested = 0;
        // Data held apart from the file (copied in or made by edits); data
        // read from the file is counted by the file's size.
        if (const object::Stream* s = obj->as_stream(); s && s->data.buffer() != doc.file) {
            out.stream_bytes = std::min(out.stream_bytes + s->data.size(), kMaxOutputReserve);
        }
        if (!held_anyway) all_held = false;
        document::SharedObject keep;
        if (texts && nested == 0 && kept_as_text(ref, *obj, static_cast<std::uint32_t>(out.order.size() - 1))) {
            obj.reset();
        } else if (keep_objects && held_anyway) {
            // Held by the document or the memo all the same: kept free.
            keep = std::move(obj);
        } else if (keep_objects) {
            std::size_t size = memo ? memo->held(obj, doc.file) : document::state::held_bytes(*obj, doc.file, 0);
            if (kept_bytes + size <= budget) {
                kept_bytes += size;
                keep = std::move(obj);
            }
        }
        out.kept.push_back(std::move(keep));
        for (std::size_t k = 1; k <= nested; ++k) {
            if (out.order.size() >= kMaxObjectNumber - 1) return std::unexpected(too_many_objects());
            out.order.push_back({ref.num, canonical.generation, true, static_cast<std::uint32_t>(k)});
            out.kept.push_back(nullptr);
        }
        // The queue's consumed front is dropped now and then to bound memory.
        if (head > 65536 && head * 2 > queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head + 1));
            head = static_cast<std::size_t>(-1);
        }
    }
    if (recorded) {
        if (all_held && last.reads.tracked && record_walk(out, last)) {
            last.reads.settle();
            last.overlay = doc.overlay;
            memo->keep_order(std::move(last));
        } else {
            memo->drop_order();
        }
    }
    return out;
}

std::expected<std::vector<std::uint32_t>, CosError> reachable_objects(
    const document::Document& doc) {
    document::ObjectReader reader = doc.object_reader();
    Dict trailer = reader.document().trailer;
    auto order = full_save_order(reader, trailer, false);
    if (!order) return std::unexpected(order.error());
    std::vector<std::uint32_t> out;
    out.reserve(order->order.size());
    for (const OrderEntry& e : order->order) out.push_back(e.num);
    return out;
}

const Dict* page_tree_dict(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const object::Stream* s = o.as_stream()) return &s->dict;
    return nullptr;
}

bool page_tree_leaf(const Dict& d) {
    const Object* type = d.get("Type");
    if (type && type->is_name("Pages")) return false;
    if (d.contains("Kids")) return type && type->is_name("Page");
    return true;
}

namespace {

// The references a walk has visited: for a document made in memory, whose
// objects are numbered densely, one bit a number for generation 0.
class Visited {
public:
    explicit Visited(const document::Document& doc) {
        if (!doc.file->empty() || doc.overlay.empty()) return;
        const std::uint32_t top = doc.overlay.chunk_last(doc.overlay.chunk_count() - 1);
        if (top <= doc.overlay.size() * kMaxQueuedSpread + 1024) dense_.assign(static_cast<std::size_t>(top) + 1, false);
    }
    // False when `ref` was visited before.
    bool insert(const ObjRef& ref) {
        if (ref.generation == 0 && ref.num < dense_.size()) {
            if (dense_[ref.num]) return false;
            dense_[ref.num] = true;
        } else if (!rest_.insert(ref).second) {
            return false;
        }
        ++count_;
        return true;
    }
    std::size_t size() const { return count_; }

private:
    std::vector<bool> dense_;
    std::unordered_set<ObjRef> rest_;
    std::size_t count_ = 0;
};

// One level of the walk: a node (none for the start) and the kids it lists.
struct Level {
    std::optional<std::uint32_t> node;
    document::SharedObject holder;  // keeps `kids` alive
    const Array* kids = nullptr;
    std::size_t next = 0;
    std::uint64_t pages = 0;
};

}  // namespace

PageTreeNodes page_tree_nodes(document::ObjectReader& reader, const Dict& trailer, SaveMemo* memo,
                              const SaveOrder* order) {
    PageTreeNodes out;
    auto read = [&](std::uint32_t num, std::uint16_t generation) {
        if (order) {
            // The entry of a reference the order numbered holds the object
            // its number reads as.
            const std::uint32_t number = order->map.number(ObjRef{num, generation});
            if (number != 0 && number <= order->kept.size() && order->kept[number - 1])
                return order->kept[number - 1];
        }
        return memo ? memo->get(reader, num, generation) : reader.get(num, generation);
    };
    auto root = trailer.reference("Root");
    if (!root) return out;
    document::SharedObject catalog = read(root->num, root->generation);
    const Dict* cd = page_tree_dict(*catalog);
    const Object* pages = cd ? cd->get("Pages") : nullptr;
    if (pages && pages->as_stream()) out.direct_streams = true;
    if (!pages || !pages->as_ref()) return out;
    auto start = std::make_shared<const Object>(Array{*pages});
    std::vector<Level> stack;
    stack.push_back({std::nullopt, start, start->as_array()});
    Visited visited(reader.document());
    while (!stack.empty()) {
        Level& top = stack.back();
        if (!top.kids || top.next >= top.kids->size() || visited.size() > kMaxPageTreeVisits) {
            Level done = std::move(top);
            stack.pop_back();
            if (done.node) out.counts[*done.node] = done.pages;
            if (!stack.empty()) stack.back().pages += done.pages;
            continue;
        }
        const Object& kid = (*top.kids)[top.next++];
        auto ref = kid.as_ref();
        if (!ref && kid.as_stream()) out.direct_streams = true;
        if (!ref || !visited.insert(*ref)) continue;
        document::SharedObject node = read(ref->num, ref->generation);
        const Dict* d = page_tree_dict(*node);
        if (!d) continue;
        const Object* kids = d->get("Kids");
        if (page_tree_leaf(*d)) {
            ++top.pages;
            const Object* contents = d->get("Contents");
            if (contents && contents->as_array()) {
                out.content_pages.insert(ref->num);
            } else if (auto cr = contents ? contents->as_ref() : std::nullopt) {
                if (read(cr->num, cr->generation)->as_array()) out.contents_arrays.insert(cr->num);
            }
            continue;
        }
        Level level{ref->num, node, nullptr};
        if (kids && kids->as_stream()) out.direct_streams = true;
        if (kids && kids->as_array()) {
            level.kids = kids->as_array();
        } else if (auto kr = kids ? kids->as_ref() : std::nullopt) {
            document::SharedObject array = read(kr->num, kr->generation);
            if (array->as_array()) {
                out.kids_arrays.insert(kr->num);
                level.holder = array;
                level.kids = array->as_array();
            }
        }
        stack.push_back(std::move(level));
    }
    return out;
}

namespace {

void drop_nulls(Array& a) {
    std::erase_if(a, [](const Object& o) { return o.is_null(); });
}

}  // namespace

void fix_page_tree_node(const PageTreeNodes& nodes, std::uint32_t num, Object& renumbered) {
    if (nodes.kids_arrays.contains(num) || nodes.contents_arrays.contains(num)) {
        if (Array* a = renumbered.as_array_mut()) drop_nulls(*a);
    }
    Dict* d = renumbered.as_dict_mut();
    if (!d) {
        object::Stream* s = renumbered.as_stream_mut();
        d = s ? &s->dict : nullptr;
    }
    if (!d) return;
    if (nodes.content_pages.contains(num)) {
        if (Object* contents = d->get_mut("Contents")) {
            if (Array* a = contents->as_array_mut()) drop_nulls(*a);
        }
    }
    auto it = nodes.counts.find(num);
    if (it == nodes.counts.end()) return;
    Object* kids = d->get_mut("Kids");
    if (Array* a = kids ? kids->as_array_mut() : nullptr) drop_nulls(*a);
    // A node's /Kids null or naming a lost array is written empty: left out,
    // the node would read as a page.
    else if (!kids || kids->is_null()) d->set("Kids", Object(Array{}));
    d->set("Count", Object(static_cast<std::int64_t>(it->second)));
}

}  // namespace dovel_cos::writer
