#include "lurra/syntax/filter/rows.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lurra/syntax/filter/ccitt.h"
#include "lurra/syntax/filter/dct.h"
#include "lurra/syntax/filter/lzw_flate.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::rows {

namespace {

// Compressed bytes handed to zlib at a time, as the whole inflate pass does.
constexpr std::size_t kRowsInputChunk = 32 * 1024;
// Output inflated and dropped at a time while the rest is checked.
constexpr std::size_t kRowsTailChunk = 16 * 1024;
// Longest predictor row undone a row at a time; longer ones are decoded
// whole.
constexpr std::uint64_t kMaxPredictedRow = 64 * 1024 * 1024;

// The first inflate pass of the whole decode (a zlib stream), a piece at a
// time, with its rules of success: the stream's end, or the step's output
// limit reached.
class FlateRows final : public RowReader {
public:
    FlateRows(RawData raw, std::uint64_t limit) : raw_(std::move(raw)), limit_(limit) {}
    ~FlateRows() override {
        if (open_) inflateEnd(&z_);
    }
    FlateRows(const FlateRows&) = delete;
    FlateRows& operator=(const FlateRows&) = delete;

    bool start() {
        if (open_) inflateEnd(&z_);
        z_ = z_stream{};
        open_ = inflateInit2(&z_, 15) == Z_OK;
        fed_ = 0, produced_ = 0, ended_ = false, failed_ = !open_;
        return open_;
    }

    bool read(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            if (failed_ || ended_) return false;
            const std::uint64_t room = limit_ - produced_;
            const std::size_t want = std::size_t(std::min<std::uint64_t>(out.size() - done, room));
            done += pump(out.data() + done, want);
        }
        return !failed_;
    }

    bool finish() override {
        std::uint8_t scratch[kRowsTailChunk];
        while (!ended_ && !failed_)
            pump(scratch, std::size_t(std::min<std::uint64_t>(sizeof scratch, limit_ - produced_)));
        return ended_;
    }

    bool restart() override { return start(); }
    // The bytes inflated so far (all of them once `finish` confirmed).
    std::uint64_t produced() const { return produced_; }

private:
    // One inflate call into `n` bytes at `dst`; the bytes made.
    std::size_t pump(std::uint8_t* dst, std::size_t n) {
        const Bytes input = raw_.bytes();
        if (z_.avail_in == 0 && fed_ < input.size()) {
            const std::size_t k = std::min(kRowsInputChunk, input.size() - fed_);
            z_.next_in = const_cast<Bytef*>(input.data() + fed_);
            z_.avail_in = static_cast<uInt>(k);
            fed_ += k;
        }
        z_.next_out = dst;
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT32_MAX));
        const int rc = n == 0 ? Z_OK : inflate(&z_, Z_NO_FLUSH);
        const std::size_t made = std::min<std::size_t>(n, UINT32_MAX) - z_.avail_out;
        produced_ += made;
        if (rc == Z_STREAM_END || produced_ >= limit_) ended_ = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) failed_ = true;
        else if (made == 0 && z_.avail_in == 0 && fed_ >= input.size()) failed_ = true;  // cut short
        else if (rc == Z_BUF_ERROR && made == 0 && z_.avail_in != 0) failed_ = true;
        return made;
    }

    RawData raw_;
    std::uint64_t limit_;
    z_stream z_{};
    bool open_ = false;
    std::size_t fed_ = 0;
    std::uint64_t produced_ = 0;
    bool ended_ = false, failed_ = false;
};

// Flate output with a PNG predictor (each row led by its type byte) or a
// TIFF predictor of 8 or 16 bits undone a row at a time, as the whole
// decode undoes it; bytes past the last whole row are not given. The whole
// decode takes PNG-predicted output of exactly height × row bytes as
// already unfiltered: rows read here are then not its bytes, which `finish`
// tells (reading every row takes more than that).
class PredictedRows final : public RowReader {
public:
    PredictedRows(std::unique_ptr<FlateRows> flate, const lzw_flate::PredictorParams& p, std::uint64_t unfiltered)
        : flate_(std::move(flate)), png_(p.predictor >= 10), row_(std::size_t(p.row_bytes())),
          pixel_(png_ ? std::max<std::size_t>(1, (std::size_t(p.colors) * p.bits_per_component + 7) / 8)
                      : std::size_t(p.colors) * (p.bits_per_component / 8)),
          wide_(p.bits_per_component == 16), unfiltered_(unfiltered) {
        encoded_.resize(row_ + (png_ ? 1 : 0));
        cur_.resize(row_);
        prev_.assign(row_, 0);
    }

    bool read(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            if (at_ == row_ && !next_row()) return false;
            const std::size_t k = std::min(out.size() - done, row_ - at_);
            std::memcpy(out.data() + done, cur_.data() + at_, k);
            at_ += k, done += k;
        }
        return true;
    }

    bool finish() override { return flate_->finish() && flate_->produced() != unfiltered_; }

    bool restart() override {
        at_ = row_, rows_ = 0;
        std::fill(prev_.begin(), prev_.end(), 0);
        return flate_->restart();
    }

private:
    bool next_row() {
        if (!flate_->read(encoded_)) return false;
        if (rows_ > 0) cur_.swap(prev_);
        if (png_) undo_png_row();
        else undo_tiff_row();
        ++rows_, at_ = 0;
        return true;
    }

    void undo_png_row() {
        const std::uint8_t type = encoded_[0];
        const std::uint8_t* src = encoded_.data() + 1;
        lzw_flate::undo_png_row(type, src, cur_.data(), rows_ == 0 ? nullptr : prev_.data(), row_, pixel_);
    }

    void undo_tiff_row() {
        std::memcpy(cur_.data(), encoded_.data(), row_);
        if (pixel_ == 0) return;
        std::uint8_t* r = cur_.data();
        const std::size_t pixels = row_ / pixel_;
        for (std::size_t p = 1; p < pixels; ++p) {
            std::uint8_t* now = r + p * pixel_;
            const std::uint8_t* before = now - pixel_;
            if (!wide_) {
                for (std::size_t k = 0; k < pixel_; ++k) now[k] = static_cast<std::uint8_t>(now[k] + before[k]);
            } else {
                for (std::size_t k = 0; k + 2 <= pixel_; k += 2) {
                    const unsigned v = ((now[k] << 8) | now[k + 1]) + ((before[k] << 8) | before[k + 1]);
                    now[k] = static_cast<std::uint8_t>(v >> 8);
                    now[k + 1] = static_cast<std::uint8_t>(v);
                }
            }
        }
    }

    std::unique_ptr<FlateRows> flate_;
    bool png_;
    std::size_t row_, pixel_;
    bool wide_;
    std::uint64_t unfiltered_;
    std::vector<std::uint8_t> encoded_, cur_, prev_;
    std::size_t at_ = row_;
    std::uint64_t rows_ = 0;
};

class JpegRows final : public RowReader {
public:
    explicit JpegRows(RawData raw) : raw_(std::move(raw)) {}
    bool start(const Dict& params, const ImageHints& hints) {
        lines_ = dct::Scanlines::open(raw_.bytes(), params, hints);
        if (!lines_) return false;
        image_ = lines_->info();
        return true;
    }
    bool read(std::span<std::uint8_t> out) override {
        return out.size() == lines_->row_bytes() && lines_->read(out);
    }
    bool finish() override {
        return lines_->rows_read() == lines_->info().height && lines_->finish();
    }
    bool restart() override { return lines_->restart(); }

private:
    RawData raw_;
    std::unique_ptr<dct::Scanlines> lines_;
};

// CCITT fax rows, one a read, as the whole step packs them; the whole step
// keeps every row decoded before the data stops, so rows read are its rows.
class FaxImageRows final : public RowReader {
public:
    explicit FaxImageRows(RawData raw) : raw_(std::move(raw)) {}
    bool start(const Dict& params, const ImageHints& hints) {
        rows_ = ccitt::Rows::open(raw_.bytes(), params, hints, MAX_ROW_READ_PIXELS);
        if (!rows_) return false;
        image_ = rows_->info();
        return true;
    }
    bool read(std::span<std::uint8_t> out) override { return out.size() == rows_->row_bytes() && rows_->read(out); }
    bool finish() override { return rows_->rows_read() > 0; }
    bool restart() override {
        rows_->restart();
        return true;
    }

private:
    RawData raw_;
    std::unique_ptr<ccitt::Rows> rows_;
};

}  // namespace

std::unique_ptr<RowReader> open_rows(const object::stream::Stream& stream, const ImageHints& hints) {
    const auto fp = stream.filters_and_params();
    const std::size_t n = fp.filters.size();
    std::size_t at = n;
    for (std::size_t k = n; k-- > 0;)
        if (fp.filters[k] != Filter::Crypt) {
            at = k;
            break;
        }
    if (at == n) return nullptr;
    const Filter f = fp.filters[at];
    if (f != Filter::FlateDecode && f != Filter::DctDecode && f != Filter::CcittFaxDecode) return nullptr;
    // Predictors undone a row at a time: PNG, and TIFF of 8 or 16 bits.
    const auto predictor = lzw_flate::PredictorParams::from_params(fp.params[at]);
    if (f == Filter::FlateDecode && predictor.predictor != 1) {
        const unsigned bpc = predictor.bits_per_component;
        const std::uint64_t bits = predictor.bits_per_row();
        const bool png = predictor.predictor >= 10 && (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16);
        const bool tiff = predictor.predictor == 2 && (bpc == 8 || bpc == 16);
        if ((!png && !tiff) || bits == 0 || bits == UINT64_MAX || predictor.row_bytes() > kMaxPredictedRow)
            return nullptr;
    }
    // Data filters before the last step run whole: what they give is the
    // last step's input (a JPEG's compressed bytes, most often).
    for (std::size_t k = 0; k < at; ++k)
        switch (fp.filters[k]) {
            case Filter::AsciiHexDecode:
            case Filter::Ascii85Decode:
            case Filter::LzwDecode:
            case Filter::FlateDecode:
            case Filter::RunLengthDecode:
            case Filter::Crypt: break;
            default: return nullptr;
        }
    auto raw = stream.raw_data();
    if (!raw) return nullptr;
    try {
        RawData input = std::move(*raw);
        if (at > 0) {
            auto before = stream.decode_raw_steps(std::move(input), hints, NO_LIMIT, at);
            if (!before) return nullptr;
            input = std::move(before->data);
        }
        if (f == Filter::FlateDecode) {
            const bool last = fp.filters.back() != Filter::Crypt && at + 1 == n;
            auto r = std::make_unique<FlateRows>(std::move(input), step_limit(last, hints, NO_LIMIT));
            if (!r->start()) return nullptr;
            if (predictor.predictor == 1) return r;
            // The size the whole decode would take as already unfiltered.
            std::uint64_t unfiltered = UINT64_MAX;
            if (predictor.predictor >= 10 && last && hints.height != 0 &&
                __builtin_mul_overflow(std::uint64_t(hints.height), predictor.row_bytes(), &unfiltered))
                unfiltered = UINT64_MAX;
            return std::make_unique<PredictedRows>(std::move(r), predictor, unfiltered);
        }
        if (f == Filter::CcittFaxDecode) {
            auto r = std::make_unique<FaxImageRows>(std::move(input));
            if (!r->start(fp.params[at], hints)) return nullptr;
            return r;
        }
        auto r = std::make_unique<JpegRows>(std::move(input));
        if (!r->start(fp.params[at], hints)) return nullptr;
        return r;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace lurra_syntax::filter::rows
