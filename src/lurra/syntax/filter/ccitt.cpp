#include "lurra/syntax/filter/ccitt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "filters/fax/fax_codec.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::ccitt {

using dovel_filters::ccitt::FaxSettings;



// One row as the step delivers it: packed one bit per pixel (1 white), else
// one byte per pixel (255 white); the decoder has already swapped the
// colours for BlackIs1. The row is started all white and its black runs
// cleared.
class RowSink final : public dovel_filters::ccitt::PixelSink {
public:
    RowSink(std::uint32_t columns, bool packed) : columns_(columns), packed_(packed) {}

    void start(std::uint8_t* row) {
        row_ = row;
        x_ = 0;
        std::memset(row_, 0xFF, packed_ ? (std::size_t(columns_) + 7u) / 8u : columns_);
    }

    void run(bool black, std::uint32_t length) override {
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(x_) + length, columns_);
        if (black && end > x_) {
            std::uint8_t* row = row_;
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

    void row_end() override {}

private:
    std::uint8_t* row_ = nullptr;
    std::uint32_t columns_;
    bool packed_;
    std::uint32_t x_ = 0;
};

std::unique_ptr<Rows> Rows::open(Bytes input, const Dict& params, const ImageHints& hints,
                                 std::uint64_t max_pixels) {
    const std::int32_t k = params.get<std::int32_t>("K").value_or(0);
    const std::uint32_t rows =
        hints.height != 0 ? hints.height : params.get<std::uint32_t>("Rows").value_or(0);
    const std::int64_t columns = params.get<std::int64_t>("Columns").value_or(1728);
    if (columns < 1 || columns > MAX_COLUMNS) return nullptr;
    if (static_cast<std::uint64_t>(columns) * std::max<std::uint64_t>(rows, 1) > max_pixels) return nullptr;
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

    ImageInfo info;
    info.width = s.columns;
    info.height = hints.height;
    info.color_space = ImageColorSpace::Gray;
    info.bits_per_component = packed ? 1 : 8;
    return std::unique_ptr<Rows>(new Rows(input, s, std::size_t(row_bytes), rows != 0, packed, std::move(info)));
}

Rows::Rows(Bytes input, const FaxSettings& settings, std::size_t row_bytes, bool rows_known, bool packed,
           ImageInfo info)
    : fax_(input, settings), sink_(std::make_unique<RowSink>(settings.columns, packed)), info_(std::move(info)),
      row_bytes_(row_bytes), max_rows_(settings.rows), rows_known_(rows_known) {}

Rows::~Rows() = default;

bool Rows::read(std::span<std::uint8_t> row) {
    if (row.size() < row_bytes_ || rows_ >= max_rows_) return false;
    sink_->start(row.data());
    if (!fax_.next(*sink_)) return false;
    ++rows_;
    return true;
}

void Rows::restart() {
    fax_.restart();
    rows_ = 0;
}

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params, const ImageHints& hints) {
    try {
        auto rows = Rows::open(input, params, hints);
        if (!rows) return std::unexpected(FilterFailure::ImageCodec);
        const std::size_t row_bytes = rows->row_bytes();
        // With the row count known the buffer is reserved once for all of
        // them (grown a row at a time it would end up to twice the image);
        // when that reservation fails it grows as the rows come.
        std::vector<std::uint8_t> out;
        if (rows->rows_known()) {
            try {
                out.reserve(std::size_t(rows->max_rows()) * row_bytes);
            } catch (const std::bad_alloc&) {
            } catch (const std::length_error&) {
            }
        }
        // Rows before damage are kept; damage (or an end) before the first
        // row leaves no image.
        std::vector<std::uint8_t> scratch;
        while (rows->rows_read() < rows->max_rows()) {
            if (out.capacity() - out.size() >= row_bytes) {
                // Decoded in place where the room is there already.
                out.resize(out.size() + row_bytes);
                if (rows->read(std::span(out).last(row_bytes))) continue;
                out.resize(out.size() - row_bytes);
                break;
            }
            scratch.resize(row_bytes);
            if (!rows->read(scratch)) break;
            out.insert(out.end(), scratch.begin(), scratch.end());
        }
        if (rows->rows_read() == 0) return std::unexpected(FilterFailure::ImageCodec);
        return FilterResult{RawData::owned(std::move(out)), rows->info()};
    } catch (const std::bad_alloc&) {
        return std::unexpected(FilterFailure::ImageCodec);
    }
}

}  // namespace lurra_syntax::filter::ccitt
