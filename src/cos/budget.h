// Decode budgets: the byte allowance one operation (a page walk, an edit, an
// export, a check) may spend on decoding streams, shared by all its
// decodings, with an item allowance for the nested content streams page
// walkers decode. Each decoding is charged the work its filter stages
// reported; a spent budget refuses further non-empty streams and counts them.
//
// A budget is a plain value owned by one operation and passed by exclusive
// reference; it takes no locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <utility>
#include <vector>

#include "cos/error.h"
#include "cos/object.h"
#include "filters/pipeline.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_cos::budget {

// The page budget: decoding work and nested content streams of one page walk.
inline constexpr std::uint64_t kPageBytes = 268435456;
inline constexpr std::uint64_t kPageItems = 50000;
// No decoding call produces or spends more than this.
inline constexpr std::uint64_t kMaxCallBytes = 1073741824;
// A total without bound.
inline constexpr std::uint64_t kUnbounded = UINT64_MAX;

using Decoded = object::Stream::Decoded;
// A counted decoder: (stream, limit) → bytes or a filter error, with the work done.
using Decoder = std::function<dovel_filters::ChainResult(const object::Stream&, std::uint64_t)>;
using Damaged = std::pair<Decoded, bool>;

class DecodeBudget {
  public:
    std::uint64_t total = 0;
    std::uint64_t remaining = 0;
    std::uint64_t items = 0;
    std::uint64_t refused = 0;
    // How much less a run of decodings could have started with and still
    // given the same results and charges: the least by which what was left
    // went past a decoding's own limit or the charges made (0 where a
    // decoding ran under what was left, or what was left ran out). A reader
    // sets it to kUnbounded before the run it follows.
    std::uint64_t slack = kUnbounded;

    DecodeBudget(std::uint64_t total_bytes, std::uint64_t item_count)
        : total(total_bytes), remaining(total_bytes), items(item_count) {}
    static DecodeBudget page() { return {kPageBytes, kPageItems}; }

    // Whether this stream is refused now (counted): the budget is spent and
    // the stream has data.
    bool refuses(const object::Stream& stream);
    // Runs `decoder` under the tighter of `limit` and what is left and
    // charges its work.
    std::expected<Damaged, CosError> charge(const object::Stream& stream, std::uint64_t limit,
                                            const Decoder& decoder);
    std::expected<Decoded, CosError> decode(const object::Stream& stream);
    std::expected<Decoded, CosError> decode_within(const object::Stream& stream,
                                                   std::uint64_t limit);
    std::expected<Decoded, CosError> decode_strict(const document::Document& doc,
                                                   const object::Stream& stream);
    std::expected<Damaged, CosError> decode_with_damage(const document::Document& doc,
                                                        const object::Stream& stream,
                                                        std::uint64_t limit);
    // One result per content stream of a page's /Contents, in order.
    std::vector<std::expected<Damaged, CosError>> decode_contents_with_damage(
        const document::Document& doc, const object::Object& contents);
    std::vector<std::expected<Decoded, CosError>> decode_contents(const document::Document& doc,
                                                                  const object::Object& contents);
    // Each filter stage may produce up to `limit`; the chain as a whole may
    // spend `limit` per filter.
    std::expected<Decoded, CosError> decode_stages_within(const document::Document& doc,
                                                          const object::Stream& stream,
                                                          std::uint64_t limit);

  private:
    // A charge never takes more than the slack leaves, so a start that much
    // lower charges the same without running out.
    void spend(std::uint64_t work) {
        remaining = remaining > work ? remaining - work : 0;
        slack = std::min(slack, remaining);
    }
    CosError exhausted();
};

// The error text of an exceeded byte limit, as a decoding error.
CosError over_limit(std::uint64_t limit);

}  // namespace dovel_cos::budget
