// One stream filter (chosen when the target is built) run as a one-stage
// chain; the first input bytes choose the limit, the decode parameters and
// the mode. Output never exceeds the limit. JBIG2 goes through the COS
// layer's decoding entry instead: the first bytes give the image size, the
// allowance (2^0 to 2^24 units) and the globals' length.
#include "common.h"
#include "filters/jbig2/decode.h"
#include "filters/pipeline.h"
#include "lurra/syntax/filter/lzw_flate/flate/fallback.h"

#ifndef DOVEL_FUZZ_FILTER
#error "DOVEL_FUZZ_FILTER names the filter kind"
#endif

namespace {

dovel_filters::Params params(dovel_fuzz::Input& in) {
    static constexpr std::int64_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 0, 3, -1};
    static constexpr std::int64_t kBits[] = {8, 1, 2, 4, 16, 0, 3, 32};
    dovel_filters::Params p;
    p.predictor = kPredictors[in.byte() % std::size(kPredictors)];
    p.colors = in.byte() % 6;
    p.bits_per_component = kBits[in.byte() % std::size(kBits)];
    p.columns = static_cast<std::int64_t>(in.u16()) - 8;
    p.early_change = in.byte() % 3;
    return p;
}

}  // namespace

// The JBIG2 entry: rows of the asked size or a refusal, work only spent.
int jbig2(dovel_fuzz::Input& in) {
    const std::uint64_t limit = in.byte() == 0 ? in.u16() : dovel_fuzz::kDecodeLimit;
    const std::uint32_t width = in.u16(), height = in.u16();
    // Up to 2^24 units: a whole decode's 2^30 would take seconds here.
    const std::uint64_t allowance = std::uint64_t(1) << (in.byte() % 25);
    const std::size_t globals_size = in.u16();
    dovel_fuzz::Bytes rest = in.rest();
    std::optional<dovel_fuzz::Bytes> globals;
    if (globals_size != 0xFFFF) {
        globals = rest.first(std::min(globals_size, rest.size()));
        rest = rest.subspan(globals->size());
    }
    std::uint64_t work = allowance;
    auto rows = dovel_filters::jbig2::decode::decode_jbig2_within(rest, globals, width, height, limit, work);
    dovel_fuzz::check(work <= allowance, "work counter only decreases");
    if (rows)
        dovel_fuzz::check(rows->size() == (std::size_t(width) + 7) / 8 * height && rows->size() <= limit,
                          "rows of the image's size within the limit");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
#ifdef DOVEL_FUZZ_COS_JBIG2
    return jbig2(in);
#endif
    const std::uint64_t limit = in.byte() == 0 ? in.byte() : dovel_fuzz::kDecodeLimit;
    const std::uint8_t mode = in.byte();
    dovel_filters::Chain chain{{dovel_filters::Filter::DOVEL_FUZZ_FILTER, params(in)}};
    const bool counted = mode & 1, strict = mode & 2, reserve = mode & 4;
    std::optional<std::uint32_t> rows;
    if (mode & 8) rows = in.u16();
    const std::uint64_t allowance = (mode & 16) ? 4096 : dovel_fuzz::kDecodeLimit * 4;

    auto result = dovel_filters::run(chain, in.rest(), limit, counted, allowance, strict, reserve, rows);
    if (result.bytes) dovel_fuzz::check(result.bytes->size() <= limit, "decoded output within its limit");
    // Data said to have inflated whole reads the same through the renderer's
    // own inflater, which then takes it from this decoding instead.
    const dovel_filters::ByteView whole = dovel_filters::last_whole_zlib();
    if (!whole.empty()) {
        dovel_fuzz::check(whole.data() == in.rest().data() && whole.size() == in.rest().size(),
                          "the whole inflation names the chain's input");
        dovel_fuzz::check(result.bytes && !result.damaged, "a whole inflation decoded without damage");
        lurra_syntax::filter::lzw_flate::flate::fallback::FlateState state(whole);
        std::vector<std::uint8_t> again;
        state.decode_into(whole, again, result.bytes->size() + 1);
        dovel_fuzz::check(state.finished() && again == *result.bytes, "the renderer's inflater reads the same");
    }

    std::uint64_t work = allowance;
    auto spent = dovel_filters::spending(chain, in.rest(), limit, work, strict, rows);
    if (spent) dovel_fuzz::check(spent->size() <= limit, "spending output within its limit");
    dovel_fuzz::check(work <= allowance, "work counter only decreases");
    return 0;
}
