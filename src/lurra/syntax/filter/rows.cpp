#include "lurra/syntax/filter/rows.h"

#include <zlib.h>

#include <algorithm>

#include "lurra/syntax/filter/dct.h"
#include "lurra/syntax/filter/lzw_flate.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::rows {

namespace {

// Compressed bytes handed to zlib at a time, as the whole inflate pass does.
constexpr std::size_t kRowsInputChunk = 32 * 1024;
// Output inflated and dropped at a time while the rest is checked.
constexpr std::size_t kRowsTailChunk = 16 * 1024;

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
    if (f != Filter::FlateDecode && f != Filter::DctDecode) return nullptr;
    if (f == Filter::FlateDecode && lzw_flate::PredictorParams::from_params(fp.params[at]).predictor != 1)
        return nullptr;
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
