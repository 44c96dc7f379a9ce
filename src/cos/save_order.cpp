#include "cos/save_order.h"

#include <array>

namespace dovel_cos::writer {

using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;

namespace {

constexpr std::array<std::string_view, 13> kRewritten = {
    "Size", "Prev", "Root",   "Info",   "Encrypt", "ID",         "XRefStm",
    "Type", "W",    "Index",  "Filter", "Length",  "DecodeParms"};

void collect_dict(const Dict& d, std::vector<ObjRef>& out) {
    for (const auto& [_, v] : d) collect_refs(v, out);
}

Dict renumber_dict(const Dict& d, const RenumberMap& map) {
    Dict out;
    out.reserve(d.size());
    for (const auto& [k, v] : d) out.set(std::string(k), renumber(v, map));
    return out;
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
    switch (object.kind()) {
        case Object::Kind::Reference: {
            auto it = map.find(*object.as_ref());
            return it == map.end() ? Object() : Object::reference(it->second, 0);
        }
        case Object::Kind::Array: {
            const Array& a = *object.as_array();
            Array out;
            out.reserve(a.size());
            for (const Object& e : a) out.push_back(renumber(e, map));
            return Object(std::move(out));
        }
        case Object::Kind::Dictionary: return Object(renumber_dict(*object.as_dict(), map));
        case Object::Kind::Stream: {
            const object::Stream& s = *object.as_stream();
            return Object(object::Stream{renumber_dict(s.dict, map), s.data});
        }
        default: return object;
    }
}

std::expected<SaveOrder, CosError> full_save_order(document::ObjectReader& reader,
                                                   const Dict& trailer, bool keep_objects) {
    SaveOrder out;
    std::vector<ObjRef> queue = seeds(trailer);
    std::size_t kept_bytes = 0;
    const document::Document& doc = reader.document();
    const std::size_t budget = keep_budget(doc);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const ObjRef ref = queue[head];
        if (out.map.contains(ref)) continue;
        document::SharedObject obj = reader.get(ref.num, ref.generation);
        if (obj->is_null()) continue;
        const ObjRef canonical{ref.num, doc.generation(ref.num)};
        if (auto it = out.map.find(canonical); it != out.map.end()) {
            out.map.emplace(ref, it->second);
            continue;
        }
        if (out.order.size() >= kMaxObjectNumber - 1) return std::unexpected(too_many_objects());
        const auto number = static_cast<std::uint32_t>(out.order.size() + 1);
        out.map.emplace(ref, number);
        out.map.emplace(canonical, number);
        out.order.push_back({ref.num, canonical.generation, obj->as_stream() != nullptr});
        collect_refs(*obj, queue);
        document::SharedObject keep;
        if (keep_objects) {
            std::size_t size = document::state::held_bytes(*obj, doc.file, 0);
            if (kept_bytes + size <= budget) {
                kept_bytes += size;
                keep = std::move(obj);
            }
        }
        out.kept.push_back(std::move(keep));
        // The queue's consumed front is dropped now and then to bound memory.
        if (head > 65536 && head * 2 > queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head + 1));
            head = static_cast<std::size_t>(-1);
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

}  // namespace dovel_cos::writer
