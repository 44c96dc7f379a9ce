/*
 * Unpacks Flate and LZW data and then undoes the TIFF or PNG predictor. flate_decode tries zlib
 * with a zlib wrapper, then zlib on raw deflate, then the fallback decoder, each starting again
 * from the first input byte; lzw_decode reads codes against its own string table. Both take their
 * settings from PredictorParams and hand the unpacked buffer to apply_predictor, which picks the
 * row routine. The limit counts unpacked bytes before the predictor is undone, and reaching it is
 * a success with cut output, not a failure.
 */
#include "lurra/syntax/filter/lzw_flate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filters/inflate_memo/memo.h"
#include "lurra/syntax/bit_reader.h"
#include "lurra/syntax/filter/lzw_flate/flate/fallback.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::lzw_flate {

namespace {
constexpr std::size_t kReadBuffer = 32 * 1024;
constexpr std::size_t kOutputChunk = 64 * 1024;
// Output inflated past a limit to learn whether the data goes on.
constexpr std::size_t kNotePiece = 256;
// A deflate block expands its input at most about 1,032 times.
constexpr std::uint64_t kInflateMaxRatio = 1032;
// Room for a typical ratio when the size is not known.
constexpr std::uint64_t kInflateTypicalRatio = 16;
}  // namespace

// Gives only a size to reserve, never a bound on the output. The input size is clamped to 32 bits
// first so that the products cannot overflow. For 1,000 input bytes and no expected size, the room
// is 16,000 + 65,536 = 81,536 bytes, or the limit if that is smaller.
std::uint64_t inflate_room(std::size_t input, std::uint64_t limit, std::uint64_t expected) {
    const std::uint64_t in = std::min<std::uint64_t>(input, UINT32_MAX);
    if (expected != 0) return std::min({expected, limit, in * kInflateMaxRatio + kOutputChunk});
    return std::min<std::uint64_t>(limit, in * kInflateTypicalRatio + kOutputChunk);
}

// A key that yields no value leaves the member's default in place, so nothing here fails; unusable
// combinations are turned down later, in apply_predictor.
PredictorParams PredictorParams::from_params(const Dict& params) {
    PredictorParams p;
    if (auto v = params.get<std::uint8_t>("Predictor")) p.predictor = *v;
    if (auto v = params.get<std::uint8_t>("Colors")) p.colors = *v;
    if (auto v = params.get<std::uint8_t>("BitsPerComponent")) p.bits_per_component = *v;
    if (auto v = params.get<std::uint64_t>("Columns")) p.columns = *v;
    if (auto v = params.get<std::uint8_t>("EarlyChange")) p.early_change = *v != 0;
    return p;
}

// Colours times bits is at most 255 × 255, so only the product with the columns can overflow.
// UINT64_MAX then stands for "too large", and callers must test for it, and for 0, before using a
// row size.
std::uint64_t PredictorParams::bits_per_row() const {
    std::uint64_t v = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(colors) * bits_per_component, columns, &v))
        return UINT64_MAX;
    return v;
}

// Each pixel adds the decoded pixel to its left, so the walk must go left to right; the first
// pixel of a row is stored as it is. A trailing partial row is dropped. Any component size other
// than 1 is handled as big-endian 16-bit.
std::vector<std::uint8_t> undo_tiff_bytes(std::vector<std::uint8_t> bytes, std::uint64_t row_bytes,
                                          std::uint64_t pixel_bytes, std::uint64_t component_bytes) {
    if (row_bytes == 0) return {};
    bytes.resize(static_cast<std::size_t>(bytes.size() / row_bytes * row_bytes));
    if (pixel_bytes == 0) return bytes;
    const std::uint64_t pixels = row_bytes / pixel_bytes;
    for (std::size_t row = 0; row < bytes.size(); row += row_bytes) {
        std::uint8_t* r = bytes.data() + row;
        for (std::uint64_t p = 1; p < pixels; ++p) {
            std::uint8_t* cur = r + p * pixel_bytes;
            const std::uint8_t* prev = cur - pixel_bytes;
            if (component_bytes == 1) {
                for (std::uint64_t k = 0; k < pixel_bytes; ++k) cur[k] = static_cast<std::uint8_t>(cur[k] + prev[k]);
            } else {
                for (std::uint64_t k = 0; k + 2 <= pixel_bytes; k += 2) {
                    // The two bytes are added as one number so that the low byte's carry reaches
                    // the high byte: 0x00FF + 0x0002 gives 0x0101. A carry out of 16 bits is lost,
                    // as the arithmetic is modulo 65,536.
                    const unsigned v = ((cur[k] << 8) | cur[k + 1]) + ((prev[k] << 8) | prev[k + 1]);
                    cur[k] = static_cast<std::uint8_t>(v >> 8);
                    cur[k + 1] = static_cast<std::uint8_t>(v);
                }
            }
        }
    }
    return bytes;
}

namespace {

// Picks whichever of left, above and upper left lies nearest a + b - c; ties go to a, then b. For
// a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is chosen. The
// signed type matters because the estimate can be negative.
unsigned paeth(unsigned a, unsigned b, unsigned c) {
    const int p = static_cast<int>(a + b) - static_cast<int>(c);
    const int da = std::abs(p - static_cast<int>(a));
    const int db = std::abs(p - static_cast<int>(b));
    const int dc = std::abs(p - static_cast<int>(c));
    return (da <= db && da <= dc) ? a : (db <= dc ? b : c);
}

}  // namespace

// `up` is the row above after decoding, or null for the first row. `dst` may overlap `src` from
// below, so left neighbours are taken from dst, where they are decoded; src may already be
// overwritten there. `bpp` must be at least 1, or dst[x - bpp] would be the byte not yet written.
void undo_png_row(std::uint8_t type, const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* up,
                  std::uint64_t row_bytes, std::uint64_t bpp) {
    // Bytes before `lead` have no left neighbour: a = c = 0 there. Without
    // a row above, b = c = 0. Every loop goes forward, reading src[x] before
    // writing dst[x].
    const std::uint64_t lead = std::min(bpp, row_bytes);
    std::uint64_t x = 0;
    switch (type) {
        case 1:
            for (; x < lead; ++x) dst[x] = src[x];
            for (; x < row_bytes; ++x) dst[x] = static_cast<std::uint8_t>(src[x] + dst[x - bpp]);
            return;
        case 2:
            if (!up) {
                for (; x < row_bytes; ++x) dst[x] = src[x];
                return;
            }
            for (; x < row_bytes; ++x) dst[x] = static_cast<std::uint8_t>(src[x] + up[x]);
            return;
        case 3:
            if (!up) {
                for (; x < lead; ++x) dst[x] = src[x];
                for (; x < row_bytes; ++x) dst[x] = static_cast<std::uint8_t>(src[x] + dst[x - bpp] / 2u);
                return;
            }
            for (; x < lead; ++x) dst[x] = static_cast<std::uint8_t>(src[x] + up[x] / 2u);
            // The sum is formed in unsigned before halving, so it keeps its ninth bit: 200 and 100
            // average to 150, not to the 22 that a byte sum would give.
            for (; x < row_bytes; ++x)
                dst[x] = static_cast<std::uint8_t>(src[x] + (unsigned{dst[x - bpp]} + up[x]) / 2);
            return;
        case 4:
            if (!up) {
                for (; x < lead; ++x) dst[x] = static_cast<std::uint8_t>(src[x] + paeth(0, 0, 0));
                // With b = c = 0 the predictor always comes out as a, so this row decodes just
                // like type 1.
                for (; x < row_bytes; ++x) dst[x] = static_cast<std::uint8_t>(src[x] + paeth(dst[x - bpp], 0, 0));
                return;
            }
            for (; x < lead; ++x) dst[x] = static_cast<std::uint8_t>(src[x] + paeth(0, up[x], 0));
            for (; x < row_bytes; ++x)
                dst[x] = static_cast<std::uint8_t>(src[x] + paeth(dst[x - bpp], up[x], up[x - bpp]));
            return;
        // Type 0 and every type above 4 are copied unchanged, so an unknown filter byte does not
        // end the decode.
        default:
            for (; x < row_bytes; ++x) dst[x] = src[x];
            return;
    }
}

namespace {

// Undone in place: each row is written over the coded rows, behind the
// coded bytes still to be read (row y's byte x lands y + 1 bytes before
// it is read).
std::vector<std::uint8_t> undo_png(std::vector<std::uint8_t> data, std::uint64_t row_bytes, std::uint64_t bpp) {
    // Only whole coded rows count; bytes after the last one are dropped by the final resize.
    const std::uint64_t rows = data.size() / (row_bytes + 1);
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = data.data() + y * (row_bytes + 1);
        // Must be read before the row is written, since the output can cover it. With 3-byte rows,
        // row 1 has its type at offset 4 and writes offsets 3 to 5.
        const std::uint8_t type = src[0];
        ++src;
        std::uint8_t* dst = data.data() + y * row_bytes;
        undo_png_row(type, src, dst, y > 0 ? dst - row_bytes : nullptr, row_bytes, bpp);
    }
    data.resize(static_cast<std::size_t>(rows * row_bytes));
    return data;
}

// For components of 1, 2 or 4 bits, which share bytes and so cannot be added bytewise. The output
// starts as zeros because bits are only ever set in it, never cleared. `row_bytes` must not be 0.
std::vector<std::uint8_t> undo_tiff_packed(const std::vector<std::uint8_t>& in, std::uint64_t row_bytes,
                                           const PredictorParams& p) {
    const std::uint64_t rows = in.size() / row_bytes;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(rows * row_bytes), 0);
    const unsigned bpc = p.bits_per_component;
    const std::uint32_t mask = (1u << bpc) - 1;
    const std::uint64_t pixel_bits = static_cast<std::uint64_t>(p.colors) * bpc;
    for (std::uint64_t y = 0; y < rows; ++y) {
        Bytes row(in.data() + y * row_bytes, static_cast<std::size_t>(row_bytes));
        std::uint8_t* dst = out.data() + y * row_bytes;
        bit_reader::BitChunks chunks(row, p.colors, static_cast<std::uint8_t>(bpc));
        bit_reader::BitChunk prev = bit_reader::BitChunk::make(0, p.colors);
        std::uint64_t bit = 0;
        // The bound is the row's bytes, not its columns, so padding wide enough for a pixel is
        // treated as one. In a 2-byte row of 3-bit pixels at most five are handled, and the last
        // bit stays 0.
        while (bit + pixel_bits <= row_bytes * 8) {
            auto chunk = chunks.next();
            if (!chunk) break;
            const std::uint64_t pixel_start = bit;
            for (unsigned k = 0; k < p.colors; ++k) {
                // The mask makes the sum wrap within the component: at 4 bits, 14 + 3 = 17 becomes
                // 1.
                const std::uint32_t v = (chunk->values[k] + prev.values[k]) & mask;
                for (unsigned b = 0; b < bpc; ++b) {
                    const std::uint64_t at = bit + b;
                    if ((v >> (bpc - 1 - b)) & 1u) dst[at / 8] |= static_cast<std::uint8_t>(0x80u >> (at % 8));
                }
                bit += bpc;
            }
            // The next pixel needs the decoded values, not the coded differences, so the pixel
            // just written is read back from the output.
            bit_reader::BitReader back(Bytes(dst, static_cast<std::size_t>(row_bytes)));
            back.pos = pixel_start;
            if (auto read = bit_reader::BitChunk::from_reader(back, static_cast<std::uint8_t>(bpc), p.colors))
                prev = *read;
        }
    }
    return out;
}

}  // namespace

// The order of the checks decides the result. Predictor 1 passes everything through, even with
// unusable row settings. A zero row size gives nothing, while an overflowing row or data shorter
// than one row gives an empty buffer, even if the bit depth or predictor is unsupported; those
// give nothing only after that.
std::optional<std::vector<std::uint8_t>> apply_predictor(std::vector<std::uint8_t> bytes,
                                                         const PredictorParams& p) {
    if (p.predictor == 1) return bytes;
    const std::uint64_t bits = p.bits_per_row();
    if (bits == 0) return std::nullopt;
    const std::uint64_t row = p.row_bytes();
    const std::uint64_t encoded = p.predictor >= 10 ? row + (row == UINT64_MAX ? 0 : 1) : row;
    if (bits == UINT64_MAX || bytes.size() < encoded) return std::vector<std::uint8_t>();
    const unsigned bpc = p.bits_per_component;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return std::nullopt;
    if (p.predictor >= 10) {
        // The left neighbour's distance is rounded up to whole bytes: three 4-bit components are
        // 12 bits, so 2 bytes. All predictors from 10 up share this path, as each row's own type
        // byte selects the filter.
        const std::uint64_t bpp = std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(p.colors) * bpc + 7) / 8);
        return undo_png(std::move(bytes), row, bpp);
    }
    if (p.predictor == 2 && bpc >= 8)
        return undo_tiff_bytes(std::move(bytes), row, static_cast<std::uint64_t>(p.colors) * (bpc / 8), bpc / 8);
    if (p.predictor == 2) return undo_tiff_packed(bytes, row, p);
    return std::nullopt;
}

// Data cut at the limit with no error (`past` bytes inflated beyond the
// `kept`) is noted for the other readers' decoders, which then need not
// inflate as far again to learn that it goes on past a limit as large. When
// nothing past the limit was inflated yet, one more piece is, so that the
// note covers a limit the same as this one.
void note_cut(z_stream& z, Bytes input, int window_bits, std::uint64_t past, std::uint64_t kept) {
    // Short outputs are not noted. The stream must still be open here, as the extra piece
    // continues from its current state; that piece is thrown away and never reaches the caller's
    // output.
    if (kept < dovel_inflate_memo::kNotedOutput) return;
    const Bytes deflate = window_bits < 0 ? input : dovel_inflate_memo::deflate_of_zlib(input);
    if (past == 0) {
        std::uint8_t piece[kNotePiece];
        z.next_out = piece;
        z.avail_out = static_cast<uInt>(kNotePiece);
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_BUF_ERROR || rc == Z_STREAM_END) past = kNotePiece - z.avail_out;
        dovel_inflate_memo::count_inflated(kNotePiece - z.avail_out);
    }
    dovel_inflate_memo::note_produced(deflate, kept + past);
}

// A positive `window_bits` expects the zlib wrapper and a negative one raw deflate. Succeeds at
// the end of the stream or at the limit; otherwise the partial output is discarded and nothing is
// returned, which sends flate_decode on to its next attempt.
std::optional<std::vector<std::uint8_t>> zlib_pass(Bytes input, int window_bits, std::uint64_t limit,
                                                   std::uint64_t expected) {
    std::vector<std::uint8_t> out;
    if (limit == 0) return out;
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
    // The expected size, or room for a typical ratio, up front: growing
    // copies the output and leaves up to as much again unused.
    out.reserve(static_cast<std::size_t>(inflate_room(input.size(), limit, expected)));
    std::uint8_t chunk[kOutputChunk];
    std::size_t fed = 0;
    bool ok = false;
    for (;;) {
        // `fed` counts bytes handed to zlib, not bytes consumed, so the next piece is given only
        // once avail_in has dropped to 0.
        if (z.avail_in == 0 && fed < input.size()) {
            const std::size_t n = std::min(kReadBuffer, input.size() - fed);
            z.next_in = const_cast<Bytef*>(input.data() + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        z.next_out = chunk;
        z.avail_out = static_cast<uInt>(kOutputChunk);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = kOutputChunk - z.avail_out;
        // Cannot underflow, because the loop ends as soon as the limit is reached. At a limit of
        // 100,000, two full chunks make 131,072 bytes: the second keeps 34,464, and the other
        // 31,072 become note_cut's `past`.
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(produced, limit - out.size()));
        out.insert(out.end(), chunk, chunk + keep);
        dovel_inflate_memo::count_inflated(produced);
        if (rc == Z_STREAM_END || out.size() >= limit) {
            if (rc == Z_OK || rc == Z_BUF_ERROR) note_cut(z, input, window_bits, produced - keep, out.size());
            ok = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible in this call, so it is not fatal by
        // itself; the two checks below stop the loop when repeating the call could not help.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (produced == 0 && z.avail_in == 0 && fed >= input.size()) break;  // cut short
        if (rc == Z_BUF_ERROR && produced == 0 && z.avail_in != 0) break;
    }
    inflateEnd(&z);
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> flate_decode(Bytes input, const Dict& params, std::uint64_t limit,
                                                      bool last, std::uint32_t height, std::uint64_t expected) {
    const PredictorParams p = PredictorParams::from_params(params);
    const unsigned bpc = p.bits_per_component;
    const std::uint64_t bits = p.bits_per_row();
    const bool png_rows = p.predictor >= 10 && (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) &&
                          bits != 0 && bits != UINT64_MAX && last && height != 0;
    // PNG-predicted rows carry a filter byte each.
    std::uint64_t coded = 0;
    // The expected size counts decoded rows, so it is replaced by the coded size: 100 rows of 300
    // bytes need 30,100. An unknown size stays 0.
    if (png_rows && expected != 0 &&
        !__builtin_mul_overflow(static_cast<std::uint64_t>(height), p.row_bytes() + 1, &coded))
        expected = coded;
    std::optional<std::vector<std::uint8_t>> out = zlib_pass(input, 15, limit, expected);
    if (!out) out = zlib_pass(input, -15, limit, expected);
    if (!out) {
        out.emplace();
        if (expected != 0) out->reserve(static_cast<std::size_t>(inflate_room(input.size(), limit, expected)));
        flate::fallback::FlateState state(input);
        state.decode_into(input, *out, limit);
    }
    // Output of exactly height × row bytes has no room for the type bytes, so it is taken as
    // already plain. For 100 rows of 300 bytes, 30,000 bytes are returned untouched, while 30,100
    // go through the predictor.
    if (png_rows) {
        std::uint64_t size = 0;
        if (!__builtin_mul_overflow(static_cast<std::uint64_t>(height), p.row_bytes(), &size) &&
            out->size() == size)
            return out;
    }
    return apply_predictor(std::move(*out), p);
}

namespace {

// The LZW string table: each entry is its prefix code and last byte, so
// adding an entry allocates nothing.
class LzwTable {
public:
    LzwTable() { clear(); }
    void clear() {
        // 0xFFFF ends a prefix chain; no code is that large. Entries from 256 up are not reset, so
        // an entry may be read only if holds() accepts its code.
        for (unsigned k = 0; k < 256; ++k) entries_[k] = {0xFFFF, static_cast<std::uint8_t>(k),
                                                          static_cast<std::uint8_t>(k), 1};
        size_ = 258;
    }
    unsigned size() const { return size_; }
    bool holds(unsigned code) const { return code < size_ && code != 256 && code != 257; }
    std::uint8_t first(unsigned code) const { return entries_[code].first; }
    // Appends (code's string, byte); false when it cannot.
    bool add(unsigned code, std::uint8_t byte) {
        // A new entry's prefix is always an older, lower code, so chains cannot loop, and `length`
        // equals the number of steps in the chain. A full table of 4,096 entries is left
        // unchanged.
        if (!holds(code) || size_ > 4095) return false;
        entries_[size_++] = {static_cast<std::uint16_t>(code), byte, entries_[code].first,
                             entries_[code].length + 1};
        return true;
    }
    // Appends the string of `code`, cut to `room` bytes.
    void emit(unsigned code, std::vector<std::uint8_t>& out, std::uint64_t room) const {
        const std::uint32_t len = entries_[code].length;
        const std::size_t before = out.size();
        // The chain yields the last byte first, so the whole string is laid out and filled from
        // its end, and only then cut; stopping the walk early would keep the wrong end.
        out.resize(before + len);
        std::uint8_t* end = out.data() + before + len;
        for (unsigned c = code; c != 0xFFFF; c = entries_[c].prefix) *--end = entries_[c].byte;
        if (len > room) out.resize(before + static_cast<std::size_t>(room));
    }

private:
    struct Entry {
        std::uint16_t prefix;
        std::uint8_t byte;
        std::uint8_t first;
        std::uint32_t length;
    };
    Entry entries_[4096];
    unsigned size_ = 258;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> lzw_codes(Bytes input, unsigned early, std::uint64_t limit) {
    std::vector<std::uint8_t> out;
    auto table = std::make_unique<LzwTable>();
    // With `early` 1, codes grow to 10 bits once the table has 511 entries; with 0, at 512. The
    // width stays at 12 when the table is full.
    auto width_for = [&](unsigned n) { return n + early < 512 ? 9u : n + early < 1024 ? 10u : n + early < 2048 ? 11u : 12u; };
    std::uint64_t bit = 0;
    unsigned width = 9;
    int previous = -1;
    while (out.size() < limit) {
        const std::uint64_t i = bit / 8;
        const unsigned offset = static_cast<unsigned>(bit % 8);
        // At most 7 + 12 = 19 bits are spanned, so three bytes are enough. Too few bytes left for
        // a code is an ordinary end, and the output so far is returned.
        const std::uint64_t need = offset + width <= 16 ? 2 : 3;
        if (i >= input.size() || input.size() - i < need) break;
        std::uint32_t v = (static_cast<std::uint32_t>(input[i]) << 16) | (static_cast<std::uint32_t>(input[i + 1]) << 8) |
                          (need == 3 ? input[i + 2] : 0u);
        const unsigned code = (v >> (24 - offset - width)) & ((1u << width) - 1);
        bit += width;
        if (code == 256) {
            table->clear();
            previous = -1;
            width = 9;
            continue;
        }
        if (code == 257) break;
        const unsigned n = table->size();
        if (code > n) return std::nullopt;
        const std::uint64_t room = limit - out.size();
        // The code names the entry about to be made, which must be the previous string plus its
        // own first byte. After code 65, code 258 on a fresh table adds "AA" and emits it. With no
        // previous code there is nothing to build it from, so decoding fails.
        if (code == n) {
            if (previous < 0 || !table->add(static_cast<unsigned>(previous), table->first(static_cast<unsigned>(previous))))
                return std::nullopt;
            table->emit(code, out, room);
        } else {
            // A failed add is ignored: once the table is full, decoding goes on with the existing
            // entries until a clear code. The width is worked out after this, since it depends on
            // the new size.
            if (previous >= 0) table->add(static_cast<unsigned>(previous), table->first(code));
            table->emit(code, out, room);
        }
        previous = static_cast<int>(code);
        width = width_for(table->size());
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> lzw_decode(Bytes input, const Dict& params, std::uint64_t limit) {
    const PredictorParams p = PredictorParams::from_params(params);
    auto out = lzw_codes(input, p.early_change ? 1 : 0, limit);
    if (!out) return std::nullopt;
    return apply_predictor(std::move(*out), p);
}

}  // namespace lurra_syntax::filter::lzw_flate
