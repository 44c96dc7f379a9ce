// PNG and TIFF predictors in both directions.
#pragma once

#include <optional>

#include "filters/filter.h"

namespace dovel_filters::predictor {

struct Layout {
    std::uint64_t bits_per_component = 0;
    std::uint64_t colors = 0;
    std::uint64_t bytes_per_pixel = 0;
    std::uint64_t bytes_per_row = 0;
    std::uint64_t samples_per_row = 0;
};

// The row layout of the parameters, or the text saying which one is invalid.
std::expected<Layout, std::string> layout(const Params& params);

// Undoes the predictor of `params` on a stage's output, in place. With an
// image row count R (not 0) and data of exactly R rows without filter-type
// bytes, PNG prediction fails keeping the data as unpredicted samples.
StageResult decode(const Params& params, ByteVec data, std::string_view filter_name,
                   std::optional<std::uint32_t> image_rows);

// Applies the predictor of `params`; errors are `Unsupported`.
std::expected<ByteVec, FilterError> encode(const Params& params, ByteView data);

// Appends the PNG filter type byte and the row filtered with that type (the
// row above is `prev`, at least as long as `cur`, or empty for zeros).
void png_filter(std::uint8_t type, ByteView cur, ByteView prev, std::size_t bpp, ByteVec& out);

}  // namespace dovel_filters::predictor
