// CCITT fax images: parameters, limits, the pixel convention of PDF's
// /CCITTFaxDecode and the row collector, over the fax codec.
#pragma once

#include "filters/fax/fax_codec.h"
#include "filters/filter.h"

namespace dovel_filters::ccitt {

// Widest CCITT rows decoded.
inline constexpr std::int64_t kMaxColumns = 1'048'576;
// Widest rows the Group 4 encoder takes.
inline constexpr std::uint32_t kMaxEncodeWidth = 32'767;

// The /DecodeParms of a CCITTFaxDecode filter.
struct FaxParams {
    std::int64_t k = 0;
    std::int64_t columns = 1728;
    std::int64_t rows = 0;
    bool end_of_line = false;
    bool encoded_byte_align = false;
    bool end_of_block = true;
    bool black_is_1 = false;
    bool operator==(const FaxParams&) const = default;
};

// Collects runs of pixels into packed rows of ⌈width / 8⌉ bytes. A pixel is a
// 1 bit when it is white and BlackIs1 is false, or black and it is true.
class Rows final : public PixelSink {
public:
    Rows(std::uint32_t width, std::uint32_t expected_rows);

    void set_black_is_1(bool on) { black_is_1_ = on; }
    void run(bool black, std::uint32_t length) override;
    void row_end() override;
    // A row of JBIG2 pixel bits (1 = black), packed MSB first.
    void jbig2_row(ByteView bits);

    std::uint32_t rows_written() const { return written_; }
    ByteVec take() { return std::move(out_); }

private:
    ByteVec out_;
    ByteVec row_;
    std::uint64_t bit_ = 0;
    std::uint32_t width_;
    std::uint32_t expected_;
    std::uint32_t written_ = 0;
    bool black_is_1_ = false;
};

// Decodes CCITT fax data into packed rows after charging the work counter
// rows × ⌈Columns / 8⌉ + 4 × data length. Damaged data yields the rows
// decoded before the damage.
std::expected<ByteVec, FilterError> decode_ccitt_within(ByteView data, const FaxParams& params,
                                                        std::uint32_t rows, std::uint64_t& work);

// Group 4 coding of packed rows (1 = white), ending with the end-of-block code.
std::expected<ByteVec, FilterError> encode_g4(ByteView data, std::uint32_t width, std::uint32_t rows);

}  // namespace dovel_filters::ccitt
