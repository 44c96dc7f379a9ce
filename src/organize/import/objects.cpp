/*
 * Works on objects with all they refer to: one function lists the references reachable from a
 * value within limits, the other copies a value from one document into another and merges
 * resources the target already has. They share no state.
 */
#include "organize/import/objects.h"

#include <fmt/format.h>

#include <unordered_set>

#include "organize/dedupe.h"
#include "organize/import/copy.h"
#include "organize/import/import.h"

namespace dovel_organize::import {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Sticks at the maximum instead of wrapping, so a huge total cannot slip under the byte limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// Walks with two explicit stacks rather than recursion: `work` holds loaded objects, `inner` the
// values nested directly in the current one. `start` itself is not listed, but if it is a
// reference, its target is the first result.
std::expected<std::vector<ObjRef>, OrganizeError> reachable(const Document& document, const Object& start,
                                                            std::uint64_t max_objects, std::uint64_t max_bytes) {
    std::unordered_set<ObjRef> visited;
    std::vector<ObjRef> result;
    std::uint64_t bytes = 0;
    // Objects are held, never copied: `start` once, then the document's
    // shared cached values.
    std::vector<std::shared_ptr<const Object>> work{std::make_shared<const Object>(start)};
    // These pointers lead into the object held by `top`, which outlives the inner loop.
    std::vector<const Object*> inner;
    std::vector<ObjRef> noted;
    while (!work.empty()) {
        const std::shared_ptr<const Object> top = std::move(work.back());
        work.pop_back();
        noted.clear();
        inner.assign(1, top.get());
        while (!inner.empty()) {
            const Object* o = inner.back();
            inner.pop_back();
            switch (o->kind()) {
                case Object::Kind::Array:
                    for (const Object& e : *o->as_array()) inner.push_back(&e);
                    break;
                case Object::Kind::Dictionary:
                    for (const auto& [k, v] : *o->as_dict()) inner.push_back(&v);
                    break;
                case Object::Kind::Stream: {
                    const auto* s = o->as_stream();
                    // Only stream data counts towards max_bytes; dictionaries, arrays and strings
                    // add nothing.
                    bytes = saturating_add(bytes, s->data.size());
                    for (const auto& [k, v] : s->dict) inner.push_back(&v);
                    break;
                }
                case Object::Kind::Reference: noted.push_back(*o->as_ref()); break;
                default: break;
            }
        }
        const auto refuse = [&] {
            return std::unexpected(OrganizeError::message(
                fmt::format("it uses more than {} objects or {} MB of fonts, images and other data; copy fewer "
                            "objects at a time",
                            max_objects, max_bytes / 1048576)));
        };
        if (bytes > max_bytes) return refuse();
        for (const ObjRef r : noted) {
            // Marking a reference before loading its object ends cycles and lists shared objects
            // once.
            if (!visited.insert(r).second) continue;
            result.push_back(r);
            // Exactly max_objects is still accepted; the next one is refused before it is loaded.
            if (result.size() > max_objects) return refuse();
            auto loaded = document.try_get_reference(r.num, r.generation);
            // A reference that cannot be loaded stays in the result, and an empty object takes its
            // place in the walk.
            work.push_back(loaded && *loaded ? *loaded : std::make_shared<const Object>());
        }
    }
    return result;
}

std::expected<Object, OrganizeError> import_value(Document& target, const Document& source, const Object& value) {
    const auto numbers = target.object_numbers();
    const std::unordered_set<std::uint32_t> before(numbers.begin(), numbers.end());
    copy::Copier copier(source);
    auto copied = copier.copy_value(target, value, std::nullopt);
    if (!copied) return std::unexpected(copied.error());
    // The copy is parked in a temporary object of target so that the dedupe can work on it in
    // place. Its updated form is then read back.
    const std::uint32_t holder = target.add(Object(Array{std::move(*copied)}));
    dedupe::dedupe_resources(target, added_objects(target, before), true);
    Object result;
    if (auto held = target.get(holder, 0)) {
        // The value is copied out before the holder is freed; if it cannot be read back, the
        // result is a default Object.
        if (const Array* a = held->as_array(); a && !a->empty()) result = a->front();
    }
    target.free(holder, 0);
    return result;
}

}  // namespace dovel_organize::import
