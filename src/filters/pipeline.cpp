/*
 * Feeds the input through a chain's stages in order, each reading the bytes the one before left,
 * while a running total of work grows. The loop in `run` caps a stage's output, picks the decoder,
 * charges what it produced, applies the predictor and then decides whether an error ends the chain
 * or its partial bytes go on. `spending` wraps that loop to charge a caller's counter, and the
 * `decode` functions at the end only choose its switches.
 */
#include "filters/pipeline.h"

#include <fmt/format.h>

#include <algorithm>

#include "filters/ascii.h"
#include "filters/flate.h"
#include "filters/lzw.h"
#include "filters/predictor.h"
#include "filters/runlength.h"

namespace dovel_filters {
namespace {

// A stage's decoder result before its predictor, and the bytes of a
// discarded second Flate attempt, which count as work too.
struct Decoded {
    StageResult result;
    std::uint64_t extra = 0;
    bool whole_zlib = false;  // a zlib header skipped and the data inflated to its end
};

// A view, not a copy: it points into the caller's buffer and may be read only while that buffer
// lives unchanged.
thread_local ByteView whole_zlib_input;

// The low four bits must name deflate (8), the top bit must be clear for a window of at most 32
// KiB, and both bytes as a big-endian number must divide by 31: 78 9C is 30876 = 31 × 996. Raw
// deflate can pass by chance, hence the second attempt in `flate_stage`.
bool zlib_wrapped(ByteView d) {
    return d.size() >= 2 && (d[0] & 0x8F) == 0x08 && (unsigned(d[0]) * 256 + d[1]) % 31 == 0;
}

// Where the stage's work accounting stands when a Flate stage starts.
struct FlateBudget {
    bool counted;
    std::uint64_t allowance;
    std::uint64_t spent_before_reserve;
    std::uint64_t reserve;
};

Decoded flate_stage(ByteView data, std::uint64_t stage_limit, std::uint64_t limit, const FlateBudget& b,
                    std::uint64_t& spent) {
    constexpr std::string_view kName = "FlateDecode";
    if (!zlib_wrapped(data)) return {flate::inflate_raw(data, stage_limit)};
    if (data[1] & 0x20) return {fail({}, FilterError::corrupt(kName, "zlib preset dictionary is not allowed in PDF"))};
    StageResult first = flate::inflate_raw(data.subspan(2), stage_limit);
    if (first) return {std::move(first), 0, true};
    // Only corruption before the first output byte leads to a retry; later damage keeps its
    // partial output, and a limit error stands.
    if (!first.error().error.is(FilterError::Kind::Corrupt) || !first.error().partial.empty())
        return {std::move(first)};
    // Damaged right at the start: perhaps the data is raw deflate after all.
    const std::uint64_t available = b.counted ? sat_sub(b.allowance, b.spent_before_reserve) : UINT64_MAX;
    // The reserve is already twice the input, and `available` is measured from before it was
    // taken, so this covers both attempts: 8 input bytes reserve 16 and need 32, and an allowance
    // of 40 then leaves the retry 8 bytes of output. Without a reserve this is 0 and the check
    // passes.
    const std::uint64_t twice = sat_mul(2, b.reserve);
    if (available < twice) return {fail({}, FilterError::image_work())};
    StageResult second = flate::inflate_raw(data, std::min(limit, available - twice));
    spent = sat_add(spent, b.reserve);
    if (second || !second.error().error.is(FilterError::Kind::Corrupt)) return {std::move(second)};
    // Both readings failed: the first error is reported, and the retry's discarded output is still
    // charged.
    return {std::move(first), second.error().partial.size()};
}

Decoded run_stage(const Stage& stage, ByteView data, std::uint64_t stage_limit, std::uint64_t limit,
                  const FlateBudget& b, std::uint64_t& spent) {
    switch (stage.filter.kind()) {
        case Filter::Flate:
            return flate_stage(data, stage_limit, limit, b, spent);
        case Filter::Lzw:
            return {lzw::decode(data, stage_limit, stage.params.early_change)};
        case Filter::AsciiHex:
            return {ascii_hex::decode(data, stage_limit)};
        case Filter::Ascii85:
            return {ascii85::decode(data, stage_limit)};
        case Filter::RunLength:
            return {run_length::decode(data, stage_limit)};
        default:
            return {fail({}, FilterError::unsupported(std::string(stage.filter.name())))};
    }
}

std::uint64_t produced_by(const Decoded& d) {
    if (d.result) return sat_add(d.result->size(), d.extra);
    // A stage stopped by its limit adds no output here; `spending` charges the full limit for it
    // instead.
    if (d.result.error().error.is(FilterError::Kind::Limit)) return d.extra;
    return sat_add(d.result.error().partial.size(), d.extra);
}

}  // namespace

ByteView last_whole_zlib() { return whole_zlib_input; }
void forget_whole_zlib() { whole_zlib_input = {}; }

std::optional<FilterError> decodable(const Chain& chain) {
    if (chain.size() > kMaxChain) return FilterError::unsupported(fmt::format("a chain of {} filters", chain.size()));
    for (const auto& s : chain) {
        if (!s.filter.is_general()) return FilterError::unsupported(std::string(s.filter.name()));
    }
    return std::nullopt;
}

StageResult with_predictor(StageResult stage, const Params& params, std::string_view filter_name,
                           std::optional<std::uint32_t> image_rows) {
    if (stage) return predictor::decode(params, std::move(*stage), filter_name, image_rows);
    Failure failure = std::move(stage.error());
    // The stage's own error survives even if the predictor fails too; only the partial bytes are
    // replaced. The row hint is withheld because partial output need not hold all the rows.
    StageResult predicted = predictor::decode(params, std::move(failure.partial), filter_name, std::nullopt);
    failure.partial = predicted ? std::move(*predicted) : std::move(predicted.error().partial);
    return std::unexpected(std::move(failure));
}

ChainResult run(const Chain& chain, ByteView data, std::uint64_t limit, bool counted, std::uint64_t allowance,
                bool strict, bool reserve_flag, std::optional<std::uint32_t> image_rows) {
    // Cleared before the first return, so a refused or empty chain leaves no view from an earlier
    // run.
    whole_zlib_input = {};
    if (auto e = decodable(chain)) return {std::unexpected(std::move(*e))};
    if (chain.empty()) return {ByteVec(data.begin(), data.end())};
    ChainResult r;
    ByteVec current;
    ByteView view = data;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const Stage& stage = chain[i];
        const bool is_flate = stage.filter.kind() == Filter::Flate;
        const std::uint64_t reserve = reserve_flag && is_flate ? sat_mul(2, view.size()) : 0;
        const std::uint64_t before_reserve = r.spent;
        if (counted && sat_sub(allowance, r.spent) < reserve) {
            r.bytes = std::unexpected(FilterError::image_work());
            return r;
        }
        r.spent = sat_add(r.spent, reserve);
        // What remains is taken after the reserve: a limit of 100, an allowance of 40 and a
        // reserve of 16 give 24.
        const std::uint64_t stage_limit = counted ? std::min(limit, sat_sub(allowance, r.spent)) : limit;
        const FlateBudget budget{counted, allowance, before_reserve, reserve};
        Decoded d = run_stage(stage, view, stage_limit, limit, budget, r.spent);
        r.spent = sat_add(r.spent, produced_by(d));
        // With a single stage `data` is exactly what was inflated; the input of a later stage is a
        // local buffer that dies on return.
        if (d.whole_zlib && chain.size() == 1 && stage.params.predictor == 1) whole_zlib_input = data;
        StageResult out = std::move(d.result);
        if (is_flate || stage.filter.kind() == Filter::Lzw) {
            const bool last = i + 1 == chain.size();
            out = with_predictor(std::move(out), stage.params, stage.filter.name(),
                                 is_flate && last ? image_rows : std::nullopt);
        }
        if (!out) {
            Failure& f = out.error();
            if (f.error.is(FilterError::Kind::Limit)) {
                // Names the caller's limit even when the smaller `stage_limit` stopped the stage;
                // `spending` tells the two apart from `spent`.
                r.bytes = std::unexpected(FilterError::limit(limit));
                return r;
            }
            if (strict || !f.error.is(FilterError::Kind::Corrupt)) {
                r.bytes = std::unexpected(std::move(f.error));
                return r;
            }
            r.damaged = true;
            current = std::move(f.partial);
        } else {
            current = std::move(*out);
        }
        // The stage read through `view` into the old `current`, so `view` must be reset once that
        // buffer is replaced, or it would dangle.
        view = current;
    }
    r.bytes = std::move(current);
    return r;
}

std::expected<ByteVec, FilterError> spending(const Chain& chain, ByteView data, std::uint64_t limit,
                                             std::uint64_t& work, bool strict,
                                             std::optional<std::uint32_t> image_rows) {
    // Checked before any charge, so an unsupported chain leaves `work` untouched.
    if (auto e = decodable(chain)) return std::unexpected(std::move(*e));
    auto spent_all = [&work]() {
        work = 0;
        return std::unexpected(FilterError::image_work());
    };
    if (work < data.size()) return spent_all();
    work -= data.size();
    if (chain.empty()) {
        if (data.size() > limit) return std::unexpected(FilterError::limit(limit));
        return ByteVec(data.begin(), data.end());
    }
    const std::uint64_t left = work;
    ChainResult r = run(chain, data, limit, true, left, strict, true, image_rows);
    const std::uint64_t s = r.spent;
    if (r.bytes) {
        if (s > left) return spent_all();
        work = left - s;
        return std::move(*r.bytes);
    }
    const FilterError& e = r.bytes.error();
    switch (e.kind()) {
        case FilterError::Kind::Limit: {
            // If no more than `limit` was left, the allowance was what stopped the stage. With a
            // limit of 100 and 200 spent, 250 at the start leaves 50 and ends as `ImageWork` with
            // the counter at 0; 1000 leaves 800, so the limit itself is charged and 700 remain.
            if (sat_sub(left, s) <= limit) return spent_all();
            const std::uint64_t need = sat_add(s, limit);
            if (left < need) return spent_all();
            work = left - need;
            return std::unexpected(FilterError::limit(limit));
        }
        case FilterError::Kind::ImageWork:
            return spent_all();
        default:
            // Other failures still pay for the work done before them, down to zero at the lowest.
            work = sat_sub(left, s);
            if (s > left) return std::unexpected(FilterError::image_work());
            return std::unexpected(e);
    }
}

std::expected<ByteVec, FilterError> decode(const Chain& chain, ByteView data, std::uint64_t limit) {
    return std::move(run(chain, data, limit, false, 0, true, false, std::nullopt).bytes);
}

std::expected<Tolerant, FilterError> decode_tolerant(const Chain& chain, ByteView data, std::uint64_t limit) {
    ChainResult r = run(chain, data, limit, false, 0, false, false, std::nullopt);
    if (!r.bytes) return std::unexpected(std::move(r.bytes.error()));
    return Tolerant{std::move(*r.bytes), r.damaged};
}

// The limit doubles as the allowance, so the stages share it: after 700 bytes from the first of
// two stages, a limit of 1000 leaves the second 300.
ChainResult decode_counted(const Chain& chain, ByteView data, std::uint64_t limit) {
    return run(chain, data, limit, true, limit, true, false, std::nullopt);
}

ChainResult decode_tolerant_counted(const Chain& chain, ByteView data, std::uint64_t limit) {
    return run(chain, data, limit, true, limit, false, false, std::nullopt);
}

// Here each stage may reach `limit` while `allowance` bounds their sum; no Flate reserve is taken.
ChainResult decode_tolerant_counted_each(const Chain& chain, ByteView data, std::uint64_t limit,
                                         std::uint64_t allowance) {
    return run(chain, data, limit, true, allowance, false, false, std::nullopt);
}

std::expected<ByteVec, FilterError> decode_within(const Chain& chain, ByteView data, std::uint64_t limit,
                                                  std::uint64_t& work) {
    return spending(chain, data, limit, work, true, std::nullopt);
}

std::expected<ByteVec, FilterError> decode_tolerant_within(const Chain& chain, ByteView data,
                                                           std::uint64_t limit, std::uint64_t& work) {
    return spending(chain, data, limit, work, false, std::nullopt);
}

std::expected<ByteVec, FilterError> decode_image_tolerant_within(const Chain& chain, ByteView data,
                                                                 std::uint64_t limit, std::uint32_t rows,
                                                                 std::uint64_t& work) {
    return spending(chain, data, limit, work, false, rows);
}

}  // namespace dovel_filters
