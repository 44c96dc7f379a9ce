// The PNG and TIFF predictors with parameters from the first input bytes.
#include "common.h"
#include "filters/predictor.h"

// Runs one decode with parameters inside and outside the usual ranges; the result is discarded, so
// refusing them is as acceptable as decoding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::int64_t kPredictors[] = {2, 10, 11, 12, 13, 14, 15, 1, 0, 9, 16};
    static constexpr std::int64_t kBits[] = {8, 1, 2, 4, 16, 0, 3, 5, 32};
    dovel_fuzz::Input in(data, size);
    dovel_filters::Params p;
    p.predictor = kPredictors[in.byte() % std::size(kPredictors)];
    // Signed, so bytes 0, 1 and 2 give -2, -1 and 0.
    p.colors = static_cast<std::int64_t>(in.byte()) - 2;
    p.bits_per_component = kBits[in.byte() % std::size(kBits)];
    // Inputs 0 to 3 give negative widths, 4 gives zero.
    p.columns = static_cast<std::int64_t>(in.u16()) - 4;
    std::optional<std::uint32_t> rows;
    // Unset differs from a count of zero.
    if (in.flag()) rows = in.u16();
    const auto body = in.rest();
    auto result = dovel_filters::predictor::decode(p, {body.begin(), body.end()}, "FlateDecode", rows);
    (void)result;
    return 0;
}
