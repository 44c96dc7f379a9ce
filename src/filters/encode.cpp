/*
 * Routes an encoding request to the codec that matches the filter's kind. Flate and LZW share one
 * path, in which the predictor runs first and its output is what gets compressed, so a predictor
 * error ends the call early. encode_flate skips this dispatch and goes straight to the Flate
 * codec.
 */
#include "filters/encode.h"

#include <fmt/format.h>

#include "filters/ascii.h"
#include "filters/flate.h"
#include "filters/lzw.h"
#include "filters/predictor.h"
#include "filters/runlength.h"

namespace dovel_filters {

std::expected<ByteVec, FilterError> encode(const Filter& filter, const Params& params, ByteView data) {
    switch (filter.kind()) {
        case Filter::Flate:
        case Filter::Lzw: {
            auto predicted = predictor::encode(params, data);
            if (!predicted) return std::unexpected(std::move(predicted.error()));
            if (filter.kind() == Filter::Flate) return flate::encode(*predicted);
            // Only LZW needs early_change; its decoder must be given the same setting.
            return lzw::encode(*predicted, params.early_change);
        }
        case Filter::AsciiHex:
            return ascii_hex::encode(data);
        case Filter::Ascii85:
            return ascii85::encode(data);
        case Filter::RunLength:
            return run_length::encode(data);
        default:
            return std::unexpected(FilterError::unsupported(fmt::format("encoding with {}", filter.name())));
    }
}

ByteVec encode_flate(ByteView data) { return flate::encode(data); }

}  // namespace dovel_filters
