/*
 * Connects the fax parameters of PDF to the fax codec, in both directions. Decoding charges the
 * work counter, checks the width, then lets fax_decode drive a Rows object, whose packed bytes are
 * the result. Rows keeps pixels in a row buffer until row_end, so a row that is never ended leaves
 * no trace in the output.
 */
#include "filters/ccitt.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace dovel_filters::ccitt {
namespace {

// Position (0-based, MSB first) of the first 1 bit, or none.
std::optional<std::uint64_t> first_one_bit(ByteView d) {
    for (std::size_t i = 0; i < d.size(); ++i) {
        // The builtin is undefined for 0 and counts in 32 bits, hence the test and the 24: 0x10
        // gives 27 - 24 = 3.
        if (d[i] != 0) return std::uint64_t(i) * 8 + unsigned(__builtin_clz(d[i]) - 24);
    }
    return std::nullopt;
}

// Rounds up without adding 7 first, which could overflow for huge widths; 13 gives 2.
std::uint64_t row_bytes(std::uint64_t width) { return width / 8 + (width % 8 != 0); }

}  // namespace

Rows::Rows(std::uint32_t width, std::uint32_t expected_rows)
    : row_(static_cast<std::size_t>(row_bytes(width)), 0), width_(width), expected_(expected_rows) {}

void Rows::run(bool black, std::uint32_t length) {
    const std::uint64_t end = std::min<std::uint64_t>(bit_ + length, std::uint64_t(row_.size()) * 8);
    // The row starts as zeros, so runs of the other colour only move the position.
    if (black == black_is_1_) {
        std::uint64_t b = bit_;
        while (b < end && b % 8 != 0) row_[b / 8] |= std::uint8_t(0x80 >> (b % 8)), ++b;
        while (b + 8 <= end) row_[b / 8] = 0xFF, b += 8;
        while (b < end) row_[b / 8] |= std::uint8_t(0x80 >> (b % 8)), ++b;
    }
    bit_ += length;
}

void Rows::row_end() {
    // Surplus rows are dropped, but the buffer is still cleared for the next one.
    if (written_ < expected_) {
        out_.insert(out_.end(), row_.begin(), row_.end());
        ++written_;
    }
    std::fill(row_.begin(), row_.end(), 0);
    bit_ = 0;
}

void Rows::jbig2_row(ByteView bits) {
    const std::uint64_t n = std::min<std::uint64_t>(width_, std::uint64_t(bits.size()) * 8);
    for (std::uint64_t x = 0; x < n; ++x) {
        const bool black = (bits[x / 8] >> (7 - x % 8)) & 1;
        run(black, 1);
    }
    row_end();
}

std::expected<ByteVec, FilterError> decode_ccitt_within(ByteView data, const FaxParams& p, std::uint32_t rows,
                                                        std::uint64_t& work) {
    std::uint32_t todo = rows;
    if (p.rows >= 1 && p.rows <= 4'294'967'295) todo = std::min<std::uint32_t>(rows, std::uint32_t(p.rows));
    const std::uint64_t per_row = p.columns < 1 ? 0 : row_bytes(std::uint64_t(p.columns));
    // Saturating, so absurd columns cannot wrap to a small charge. Ten rows of 64 columns cost 80
    // plus four times the data length, and a refused width is charged too.
    const std::uint64_t charge = sat_add(sat_mul(todo, per_row), sat_mul(4, data.size()));
    if (work < charge) {
        // Emptied, so that later images sharing this counter fail as well.
        work = 0;
        return std::unexpected(FilterError::image_work());
    }
    work -= charge;
    if (p.columns < 1 || p.columns > kMaxColumns)
        return std::unexpected(FilterError::unsupported(fmt::format("CCITT fax rows {} samples wide", p.columns)));
    if (todo == 0) return ByteVec{};
    FaxSettings s;
    s.k = p.k > 4'294'967'295 ? 4'294'967'295 : p.k;
    s.columns = std::uint32_t(p.columns);
    s.rows = todo;
    s.end_of_block = p.end_of_block;
    s.end_of_line = p.end_of_line;
    s.byte_align = p.encoded_byte_align;
    if (p.k >= 0 && s.byte_align) {
        // Data that starts with an EOL code is read without alignment.
        const auto first = first_one_bit(data);
        // An EOL is eleven zeros and a one, so its first 1 bit is at position 11 or, after fill,
        // later.
        if (first && *first >= 11) s.byte_align = false;
    }
    Rows out(s.columns, todo);
    out.set_black_is_1(p.black_is_1);
    fax_decode(data, s, out);
    return out.take();
}

std::expected<ByteVec, FilterError> encode_g4(ByteView data, std::uint32_t width, std::uint32_t rows) {
    if (width < 1 || width > kMaxEncodeWidth)
        return std::unexpected(
            FilterError::unsupported(fmt::format("CCITT Group 4 encoding of rows {} samples wide", width)));
    if (rows == 0) return std::unexpected(FilterError::unsupported("CCITT Group 4 encoding of an image without rows"));
    const std::uint64_t per_row = row_bytes(width);
    if (data.size() < per_row * rows)
        return std::unexpected(FilterError::corrupt(
            "CCITTFaxDecode", fmt::format("{} bytes for {} rows of {} samples", data.size(), rows, width)));
    FaxWriter w;
    // ref starts empty, which stands for the all-white line above the first row.
    Changes ref, cur;
    for (std::uint32_t r = 0; r < rows; ++r) {
        row_changes_into(data.data() + per_row * r, width, true, cur);
        w.row_2d(ref, cur, width);
        std::swap(ref, cur);
    }
    // Two EOL codes in a row form the end-of-block mark.
    w.eol();
    w.eol();
    return w.finish();
}

}  // namespace dovel_filters::ccitt
