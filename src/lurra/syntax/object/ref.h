// Indirect references ("12 0 R") and object identifiers ("12 0 obj").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::object {

using byte_reader::Reader;

// The identity of an indirect object: number and generation.
struct ObjectIdentifier {
    std::int32_t num = 0;
    std::int32_t generation = 0;

    friend bool operator==(const ObjectIdentifier&, const ObjectIdentifier&) = default;

    // An object header: integer, white space and comments, integer, white
    // space and comments, "obj" (nothing checked after it). On failure the
    // position is left where the failure occurred.
    static std::optional<ObjectIdentifier> read(Reader& r);
    // The same with plain integer tokens and no range check.
    static bool skip(Reader& r);
};

namespace ref {

// An indirect reference: object number, generation and "R".
struct ObjRef {
    std::int32_t num = 0;
    std::int32_t generation = 0;

    friend bool operator==(const ObjRef&, const ObjRef&) = default;
    ObjectIdentifier id() const { return {num, generation}; }

    // Any number form (reals truncated, 32-bit range); the position goes back
    // to the start when no object number stands there, and is left where the
    // failure occurred otherwise.
    static std::optional<ObjRef> read(Reader& r);
    // Plain integer tokens only, no range check.
    static bool skip(Reader& r);
};

}  // namespace ref

using ref::ObjRef;

// An unresolved reference or a direct value.
template <class T>
struct MaybeRef {
    bool is_ref = false;
    ObjRef ref;
    std::optional<T> value;  // when not a reference

    static MaybeRef Ref(ObjRef r) { return {true, r, std::nullopt}; }
    static MaybeRef NotRef(T v) { return {false, {}, std::move(v)}; }
};

}  // namespace lurra_syntax::object

template <>
struct std::hash<lurra_syntax::object::ObjectIdentifier> {
    std::size_t operator()(const lurra_syntax::object::ObjectIdentifier& id) const noexcept {
        std::uint64_t v = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.num)) << 32) |
                          static_cast<std::uint32_t>(id.generation);
        v ^= v >> 33;
        v *= 0xff51afd7ed558ccdULL;
        v ^= v >> 33;
        return static_cast<std::size_t>(v);
    }
};
