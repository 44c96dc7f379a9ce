// The CCITTFaxDecode step: parameters with their defaults, the size guards,
// and a row sink that packs the project's fax decoder's runs as the image
// needs them (one bit per pixel for palette indices, else one byte).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "filters/fax/fax_codec.h"
#include "lurra/syntax/filter.h"

namespace lurra_syntax::filter::ccitt {

// Widest rows decoded.
inline constexpr std::uint32_t MAX_COLUMNS = 1'048'576;
// Columns × max(Rows, 1) at most.
inline constexpr std::uint64_t MAX_PIXELS = 268'435'456;
// A stream without a row count stops at this many output bytes.
inline constexpr std::uint64_t UNKNOWN_ROWS_OUTPUT_LIMIT = 268'435'456;

class RowSink;

// The step a row at a time, each row as `decode` packs it, until the data
// stops where `decode` stops.
class Rows {
public:
    // Nothing where `decode` refuses the parameters; a reader that never
    // holds its rows together may allow more pixels (`max_pixels`).
    static std::unique_ptr<Rows> open(Bytes input, const Dict& params, const ImageHints& hints,
                                      std::uint64_t max_pixels = MAX_PIXELS);
    ~Rows();
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    // The next row into `row` (at least `row_bytes()`); false once the
    // data has stopped or every row the step gives was read.
    bool read(std::span<std::uint8_t> row);
    void restart();

    std::size_t row_bytes() const { return row_bytes_; }
    std::uint32_t rows_read() const { return rows_; }
    // The rows the step stops at: the image's, or a bound on the output.
    std::uint32_t max_rows() const { return max_rows_; }
    bool rows_known() const { return rows_known_; }
    const ImageInfo& info() const { return info_; }

private:
    Rows(Bytes input, const dovel_filters::ccitt::FaxSettings& settings, std::size_t row_bytes, bool rows_known,
         bool packed, ImageInfo info);

    dovel_filters::ccitt::FaxRows fax_;
    std::unique_ptr<RowSink> sink_;
    ImageInfo info_;
    std::size_t row_bytes_;
    std::uint32_t max_rows_;
    std::uint32_t rows_ = 0;
    bool rows_known_;
};

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints);

}  // namespace lurra_syntax::filter::ccitt
