#include "lurra/syntax/filter/ccitt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "filters/fax/fax_codec.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::ccitt {

namespace {

using dovel_filters::ccitt::FaxOutcome;
using dovel_filters::ccitt::FaxSettings;

// Rows packed as the step delivers them: `packed` one bit per pixel (1
// white), else one byte per pixel (255 white). The decoder has already
// swapped the colours for BlackIs1. Each row is written in place, started
// all white; a row left unfinished is cut off at the end. With the row
// count known the buffer is reserved once for all of them (grown a row at
// a time it would end up to twice the image); when that reservation fails
// it grows as the rows come.
class Sink final : public dovel_filters::ccitt::PixelSink {
public:
    Sink(std::uint32_t columns, bool packed, std::uint32_t max_rows, bool rows_known)
        : columns_(columns), packed_(packed), row_bytes_(packed ? (columns + 7u) / 8u : columns),
          max_rows_(max_rows) {
        if (!rows_known) return;
        try {
            out_.reserve(std::size_t(max_rows_) * row_bytes_);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }

    void run(bool black, std::uint32_t length) override {
        if (rows_ >= max_rows_) return;
        start_row();
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(x_) + length, columns_);
        if (black && end > x_) {
            std::uint8_t* row = out_.data() + out_.size() - row_bytes_;
            if (packed_) {
                std::uint64_t b = x_;
                while (b < end && b % 8 != 0) row[b / 8] &= std::uint8_t(~(0x80 >> (b % 8))), ++b;
                if (b + 8 <= end) {
                    std::memset(row + b / 8, 0, (end - b) / 8);
                    b += (end - b) / 8 * 8;
                }
                while (b < end) row[b / 8] &= std::uint8_t(~(0x80 >> (b % 8))), ++b;
            } else {
                std::memset(row + x_, 0, end - x_);
            }
        }
        x_ = static_cast<std::uint32_t>(end);
    }

    void row_end() override {
        if (rows_ >= max_rows_) return;
        start_row();
        ++rows_;
        open_ = false;
        x_ = 0;
    }

    std::uint32_t rows() const { return rows_; }
    std::vector<std::uint8_t> take() {
        out_.resize(std::size_t(rows_) * row_bytes_);
        return std::move(out_);
    }

private:
    void start_row() {
        if (open_) return;
        out_.resize(out_.size() + row_bytes_, 0xFF);
        open_ = true;
    }

    std::vector<std::uint8_t> out_;
    std::uint32_t columns_;
    bool packed_;
    std::size_t row_bytes_;
    std::uint32_t max_rows_;
    std::uint32_t rows_ = 0;
    std::uint32_t x_ = 0;
    bool open_ = false;
};

}  // namespace

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints) {
    try {
        const std::int32_t k = params.get<std::int32_t>("K").value_or(0);
        const std::uint32_t rows =
            hints.height != 0 ? hints.height : params.get<std::uint32_t>("Rows").value_or(0);
        const std::int64_t columns = params.get<std::int64_t>("Columns").value_or(1728);
        if (columns < 1 || columns > MAX_COLUMNS) return std::unexpected(FilterFailure::ImageCodec);
        if (static_cast<std::uint64_t>(columns) * std::max<std::uint64_t>(rows, 1) > MAX_PIXELS)
            return std::unexpected(FilterFailure::ImageCodec);
        const bool packed = hints.palette_indices;
        const std::uint64_t row_bytes =
            packed ? (static_cast<std::uint64_t>(columns) + 7) / 8 : static_cast<std::uint64_t>(columns);

        FaxSettings s;
        s.k = k;
        s.columns = static_cast<std::uint32_t>(columns);
        s.rows = rows != 0 ? rows : static_cast<std::uint32_t>(UNKNOWN_ROWS_OUTPUT_LIMIT / row_bytes);
        s.end_of_block = params.get<bool>("EndOfBlock").value_or(true);
        s.end_of_line = params.get<bool>("EndOfLine").value_or(false);
        s.byte_align = params.get<bool>("EncodedByteAlign").value_or(false);
        s.invert = params.get<bool>("BlackIs1").value_or(false);

        Sink sink(s.columns, packed, s.rows, rows != 0);
        const FaxOutcome outcome = dovel_filters::ccitt::fax_decode(input, s, sink);
        // Rows before damage are kept; damage (or an end) before the first
        // row leaves no image.
        (void)outcome;
        if (sink.rows() == 0) return std::unexpected(FilterFailure::ImageCodec);

        ImageInfo info;
        info.width = s.columns;
        info.height = hints.height;
        info.color_space = ImageColorSpace::Gray;
        info.bits_per_component = packed ? 1 : 8;
        return FilterResult{RawData::owned(sink.take()), std::move(info)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(FilterFailure::ImageCodec);
    }
}

}  // namespace lurra_syntax::filter::ccitt
