// The indirect reference value: an object number and a generation. Kept in a
// header of its own so that the error type and the object model can both use
// it without including each other.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dovel_cos::object {

// An indirect reference. Equal when both fields are equal; ordered by `num`
// and then `generation`, both unsigned. Usable as a key of ordered and
// hashed containers.
struct ObjRef {
    std::uint32_t num = 0;
    std::uint16_t generation = 0;

    friend constexpr bool operator==(const ObjRef&, const ObjRef&) = default;
    friend constexpr std::strong_ordering operator<=>(const ObjRef&, const ObjRef&) = default;

    // "12 0 R"
    std::string display() const { return fmt::format("{} {} R", num, generation); }
    // "ObjRef { num: 12, generation: 0 }"
    std::string debug() const {
        return fmt::format("ObjRef {{ num: {}, generation: {} }}", num, generation);
    }
};

}  // namespace dovel_cos::object

template <>
struct std::hash<dovel_cos::object::ObjRef> {
    std::size_t operator()(const dovel_cos::object::ObjRef& r) const noexcept {
        std::uint64_t k = (std::uint64_t{r.num} << 16) | r.generation;
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
};

// fmt::format("{}", ref) gives the display form "12 0 R".
template <>
struct fmt::formatter<dovel_cos::object::ObjRef> : fmt::formatter<std::string> {
    template <class Ctx>
    auto format(const dovel_cos::object::ObjRef& r, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(r.display(), ctx);
    }
};
