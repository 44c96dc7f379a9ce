// The chain runner: decodes a stream's data through its filter stages under
// an output limit and, when asked, a work allowance shared by the stages.
#pragma once

#include <optional>

#include "filters/filter.h"

namespace dovel_filters {

// At most this many stages in one chain.
inline constexpr std::size_t kMaxChain = 8;

// Outcome of a chain run: the bytes (or the error), the damaged flag (a
// tolerated corrupt stage was passed over) and the work spent.
struct ChainResult {
    std::expected<ByteVec, FilterError> bytes;
    bool damaged = false;
    std::uint64_t spent = 0;
};

// The input of the last chain run on this thread that was one Flate stage
// without a predictor and inflated whole: a zlib header skipped and the
// deflate data decoded to its final block without an error. Empty when the
// last chain run was anything else, or after `forget_whole_zlib`. A reader
// of the same bytes with any other correct inflater gets the same output.
ByteView last_whole_zlib();
void forget_whole_zlib();

// Nothing when every stage is one of the five general filters and there are
// at most eight; else the `Unsupported` error naming the problem.
std::optional<FilterError> decodable(const Chain& chain);

// Runs the chain. `limit` bounds every stage's output; `counted` holds the
// stages to `allowance` together; `strict` turns off tolerance; `reserve`
// makes each Flate stage reserve twice its input as work first; `image_rows`
// goes to the predictor of the last stage when that stage is Flate.
ChainResult run(const Chain& chain, ByteView data, std::uint64_t limit, bool counted,
                std::uint64_t allowance, bool strict, bool reserve,
                std::optional<std::uint32_t> image_rows);

// Runs the chain spending from a caller-owned work counter (input length
// first, then the work of the stages); `ImageWork` when it does not suffice.
std::expected<ByteVec, FilterError> spending(const Chain& chain, ByteView data, std::uint64_t limit,
                                             std::uint64_t& work, bool strict,
                                             std::optional<std::uint32_t> image_rows);

// Applies a Flate or LZW stage's predictor to its result (see the .cpp).
StageResult with_predictor(StageResult stage, const Params& params, std::string_view filter_name,
                           std::optional<std::uint32_t> image_rows);

struct Tolerant {
    ByteVec bytes;
    bool damaged = false;
};

std::expected<ByteVec, FilterError> decode(const Chain& chain, ByteView data, std::uint64_t limit);
std::expected<Tolerant, FilterError> decode_tolerant(const Chain& chain, ByteView data, std::uint64_t limit);
ChainResult decode_counted(const Chain& chain, ByteView data, std::uint64_t limit);
ChainResult decode_tolerant_counted(const Chain& chain, ByteView data, std::uint64_t limit);
ChainResult decode_tolerant_counted_each(const Chain& chain, ByteView data, std::uint64_t limit,
                                         std::uint64_t allowance);
std::expected<ByteVec, FilterError> decode_within(const Chain& chain, ByteView data, std::uint64_t limit,
                                                  std::uint64_t& work);
std::expected<ByteVec, FilterError> decode_tolerant_within(const Chain& chain, ByteView data,
                                                           std::uint64_t limit, std::uint64_t& work);
std::expected<ByteVec, FilterError> decode_image_tolerant_within(const Chain& chain, ByteView data,
                                                                 std::uint64_t limit, std::uint32_t rows,
                                                                 std::uint64_t& work);

}  // namespace dovel_filters
