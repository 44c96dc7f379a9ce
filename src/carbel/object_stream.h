// Expansion of one object stream into its members, leniently (unusable
// header pairs, duplicate and out-of-range offsets and blank members are
// skipped) and within an object budget the caller owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "carbel/object.h"

namespace carbel::object_stream {

using object::Object;
using object::Result;

inline constexpr std::size_t kHeaderTokenCap = 2'000'000;
inline constexpr std::int64_t kMemberCountWarning = 1'000'000;
inline constexpr std::uint64_t kMemberReservationCap = 4'194'304;
inline constexpr std::uint32_t kMemberNesting = 100;

using Wanted = std::function<bool(std::uint32_t)>;

struct ObjectStream {
    std::map<ObjectId, Object> objects;

    static Result<ObjectStream> new_members_within(const object::Stream& stream, std::optional<std::size_t> decode_limit,
                                                   std::atomic<std::uint64_t>& budget, const Wanted& wanted);
};

}  // namespace carbel::object_stream
