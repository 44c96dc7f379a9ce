// Expansion of one object stream into its members, leniently (unusable
// header pairs, duplicate and out-of-range offsets and blank members are
// skipped) and within an object budget the caller owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "carbel/object.h"

namespace carbel::object_stream {

using object::Object;
using object::Result;

inline constexpr std::size_t kHeaderTokenCap = 2'000'000;
inline constexpr std::int64_t kMemberCountWarning = 1'000'000;
inline constexpr std::uint64_t kMemberReservationCap = 4'194'304;
inline constexpr std::uint32_t kMemberNesting = 100;

using Wanted = std::function<bool(std::uint32_t)>;

// The decoded data of one object stream (the stored bytes themselves when it
// has no filter) and its usable members (object number, start past leading
// white space, end), in header order.
struct Layout {
    struct Member {
        std::uint32_t number;
        std::size_t start;
        std::size_t end;  // equal to start: the member holds only white space
    };
    object::SharedBytes data;
    std::vector<Member> members;
};

struct ObjectStream {
    std::map<ObjectId, Object> objects;

    static Result<ObjectStream> new_members_within(const object::Stream& stream, std::optional<std::size_t> decode_limit,
                                                   std::atomic<std::uint64_t>& budget, const Wanted& wanted);
    // The two halves of an expansion: decoding and reading the header, then
    // parsing the wanted members within the budget.
    static Result<Layout> layout(const object::Stream& stream, std::optional<std::size_t> decode_limit);
    static ObjectStream members_within(const Layout& layout, std::atomic<std::uint64_t>& budget, const Wanted& wanted);
};

}  // namespace carbel::object_stream
