/*
 * Decodes the data of PDF streams by running it through the filters named in the stream's
 * dictionary. The decoders in carbel::filters each turn one byte span into a new buffer, and
 * Stream::decode_filters chains them in the listed order, feeding each result to the next and
 * undoing a predictor after Flate and LZW. An optional limit bounds the output of every stage, not
 * just the last: some decoders stop one byte past it and others report an error, and
 * decode_filters checks the size again after each stage. Damaged Flate and LZW data yields
 * whatever was decoded plus a warning, while the other decoders can fail with an error. The
 * decompress methods replace the stream's content and drop its filter entries, and the remaining
 * methods leave the stream as it was.
 */
#include "carbel/filters.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "carbel/filters/png.h"
#include "filters/inflate_memo/memo.h"
#include "carbel/log.h"

namespace carbel::filters {
namespace {

using object::Dictionary;
using object::Object;
using Error = carbel::error::Error;
using carbel::error::DecompressError;

// Output grows by at most this much per decoder call, so memory follows what the data really
// yields. The value also has to fit zlib's uInt avail_out.
constexpr std::size_t kChunk = 65'536;

Error limit_error(std::size_t limit) {
    return Error::decompress(DecompressError{DecompressError::Kind::MemoryLimitExceeded, {}, limit});
}

Error decompress_error(DecompressError::Kind kind, std::string text) {
    return Error::decompress(DecompressError{kind, std::move(text), 0});
}

// Output of exactly the limit is allowed; without a limit nothing is over.
bool over(std::optional<std::size_t> limit, std::size_t n) { return limit && n > *limit; }

bool white85(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Guesses an output of twice the input, bounded by the cap. The comparison keeps the doubling from
// wrapping, and the bound keeps a large input from reserving more than the limit allows.
std::size_t presize(std::size_t in, std::optional<std::size_t> limit) {
    const std::size_t twice = in > std::numeric_limits<std::size_t>::max() / 2 ? in : in * 2;
    return std::min(twice, output_cap(limit));
}

// Inflates into `out` up to `cap` bytes; returns the zlib error text, or
// nothing when the stream ended (or the cap was reached).
std::optional<std::string> inflate_into(Span in, bool raw, std::size_t cap, Bytes& out) {
    z_stream z{};
    // A window size of 15 makes zlib expect its header and checksum; the negative value selects
    // bare deflate data.
    if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) return std::string("inflate initialisation failed");
    // zlib declares next_in without const by default, but inflate does not write to the input.
    z.next_in = const_cast<Bytef*>(in.data());
    std::size_t left_in = in.size();
    std::optional<std::string> failure;
    while (true) {
        // Checked before each call, so room below is at least 1. Stopping at the cap is not a
        // failure; the caller sees it from the size of out.
        if (out.size() >= cap) break;
        // avail_in is a uInt and may be narrower than size_t, so large inputs are handed over in
        // pieces of up to 1 GiB. next_in needs no update because inflate advances it and the
        // pieces are contiguous.
        if (z.avail_in == 0) {
            const std::size_t n = std::min<std::size_t>(left_in, 1u << 30);
            z.avail_in = static_cast<uInt>(n);
            left_in -= n;
        }
        const std::size_t room = std::min(cap - out.size(), kChunk);
        const std::size_t old = out.size();
        out.resize(old + room);
        z.next_out = out.data() + old;
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Cuts the buffer back to the bytes really written, before any error is examined. This is
        // what keeps the output produced ahead of a damaged spot.
        out.resize(old + (room - z.avail_out));
        dovel_inflate_memo::count_inflated(room - z.avail_out);
        if (rc == Z_STREAM_END) break;
        // The cap was reached while the stream was still running; a stream that ends exactly at
        // the cap has already left the loop. The size is noted under the bare deflate data, the
        // same form decode_filters uses for its lookup.
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && out.size() >= cap)
            dovel_inflate_memo::note_produced(raw ? in : dovel_inflate_memo::deflate_of_zlib(in), out.size());
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR means no progress was possible, which is not fatal. With the output full,
        // the next pass supplies more room.
        if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
        // No progress, no input left and no end marker: the data is cut short. The bytes decoded
        // so far stay in out.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && left_in == 0) {
            failure = "unexpected end of file";
            break;
        }
        // zlib may leave msg null, which must not be turned into a string.
        failure = z.msg ? z.msg : "inflate failed";
        break;
    }
    inflateEnd(&z);
    return failure;
}

}  // namespace

// One byte more than the limit lets a caller tell output that fits from output that was cut: with
// a limit of 100 a decoder may produce 101 bytes, and 101 means too much. The largest size_t is
// kept as it is, since adding one would wrap to 0.
std::size_t output_cap(std::optional<std::size_t> limit) {
    if (!limit) return std::numeric_limits<std::size_t>::max();
    return *limit == std::numeric_limits<std::size_t>::max() ? *limit : *limit + 1;
}

// Never returns an error: failures are logged and the bytes decoded so far are returned. Callers
// detect an exceeded limit by a result longer than the limit.
Bytes flate_decode(Span in, std::optional<std::size_t> limit) {
    Bytes out;
    if (in.empty()) return out;
    const std::size_t cap = output_cap(limit);
    out.reserve(presize(in.size(), limit));
    if (auto err = inflate_into(in, false, cap, out)) {
        log::warnf("carbel::object", "{}", *err);
        // With no output at all the zlib header itself may be bad, so the two header bytes are
        // skipped and the rest is tried as bare deflate. Requiring an empty out keeps the second
        // attempt from appending to the output of the first.
        if (in.size() >= 3 && out.empty()) {
            if (auto err2 = inflate_into(in.subspan(2), true, cap, out))
                log::warnf("carbel::object", "raw deflate fallback also failed: {}", *err2);
        }
    }
    return out;
}

// Each table entry is stored as the code of its prefix plus one last byte, so a string is rebuilt
// by walking the prefixes back to a single byte. The first byte and the length are kept per code
// to avoid extra walks. Like flate_decode, it logs problems and returns what it has, with at most
// limit + 1 bytes.
Bytes lzw_decode(Span in, bool early_change, std::optional<std::size_t> limit) {
    constexpr unsigned kClear = 256, kEnd = 257, kMaxCodes = 4096;
    const std::size_t cap = output_cap(limit);
    Bytes out;
    std::vector<std::uint16_t> prefix(kMaxCodes);
    std::vector<std::uint8_t> last(kMaxCodes), first(kMaxCodes);
    std::vector<std::uint16_t> length(kMaxCodes);
    for (unsigned i = 0; i < 256; ++i) {
        last[i] = first[i] = static_cast<std::uint8_t>(i);
        length[i] = 1;
    }
    // Codes 0 to 255 are single bytes and 256 and 257 are control codes, so new entries start at
    // 258 and need 9 bits.
    unsigned next = 258, width = 9;
    // -1 means that no code has been read since the start or the last clear, so there is no string
    // to extend yet.
    int prev = -1;
    std::uint32_t bitbuf = 0;
    unsigned bits = 0;
    std::size_t pos = 0;
    const unsigned early = early_change ? 1 : 0;
    std::vector<std::uint8_t> scratch;
    const char* stop = "No more data but no end marker detected";
    while (true) {
        while (bits < width && pos < in.size()) {
            // Bits enter from the right, most significant first. At most 11 bits are waiting when
            // a byte is added, so 19 live bits fit easily; older bits above them are masked off
            // when a code is taken.
            bitbuf = bitbuf << 8 | in[pos++];
            bits += 8;
        }
        // The input ended inside a code. stop still holds its initial text, so the missing end
        // marker is logged.
        if (bits < width) break;
        const unsigned code = (bitbuf >> (bits - width)) & ((1u << width) - 1);
        bits -= width;
        if (code == kClear) {
            next = 258;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == kEnd) {
            stop = nullptr;
            break;
        }
        // A code may name an existing entry or the one about to be created. The latter is built
        // from the previous string, so it is invalid right after a clear.
        if (code > next || (code == next && prev < 0)) {
            stop = "invalid code";
            break;
        }
        // The string of `code`, written backwards into scratch.
        unsigned walk = code;
        std::uint8_t extra = 0;
        bool kwk = false;
        // The code names the entry that this very step creates. Its string is the previous string
        // followed by that string's own first byte: after "A", code 258 stands for "AA".
        if (code == next) {
            walk = static_cast<unsigned>(prev);
            extra = first[prev];
            kwk = true;
        }
        const std::size_t n = length[walk] + (kwk ? 1 : 0);
        scratch.resize(n);
        std::size_t k = n;
        if (kwk) scratch[--k] = extra;
        for (unsigned c = walk;; c = prefix[c]) {
            scratch[--k] = last[c];
            if (c < 256) break;
        }
        // The new entry is the previous string plus the first byte of the current one. Once 4096
        // entries exist the table stays frozen until a clear code.
        if (prev >= 0 && next < kMaxCodes) {
            prefix[next] = static_cast<std::uint16_t>(prev);
            last[next] = scratch[0];
            first[next] = first[prev];
            length[next] = static_cast<std::uint16_t>(std::min<std::size_t>(length[prev] + 1, 65535));
            ++next;
        }
        // With early change the width grows one code sooner: from 9 to 10 bits when next reaches
        // 511 instead of 512. The test must follow the insertion above, or later codes would be
        // read at the wrong width. 12 bits is the maximum.
        if (next + early >= (1u << width) && width < 12) ++width;
        prev = static_cast<int>(code);
        const std::size_t room = cap - out.size();
        // Only the part that fits is added, which fills out to exactly the cap, one byte past the
        // limit, so the caller can see the overrun.
        if (n > room) {
            out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(room));
            stop = "decompression output exceeded limit";
            break;
        }
        out.insert(out.end(), scratch.begin(), scratch.end());
    }
    if (stop) log::warnf("carbel::object", "{}", stop);
    return out;
}

// Unlike flate_decode, a decoding failure discards the partial output and returns an error.
// Reaching the cap is no failure here; the result is then limit + 1 bytes long and decode_filters
// rejects it.
Result<Bytes> brotli_decode(Span in, std::optional<std::size_t> limit) {
    const std::size_t cap = output_cap(limit);
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::unexpected(Error::text(Error::Kind::InvalidStream, "Brotli decompression failed: out of memory"));
    Bytes out;
    out.reserve(presize(in.size(), limit));
    const std::uint8_t* next_in = in.data();
    std::size_t avail_in = in.size();
    std::optional<std::string> failure;
    while (out.size() < cap) {
        const std::size_t room = std::min(cap - out.size(), kChunk);
        const std::size_t old = out.size();
        out.resize(old + room);
        std::uint8_t* next_out = out.data() + old;
        std::size_t avail_out = room;
        const auto rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.resize(old + (room - avail_out));
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // The whole input was handed over at the start, so a request for more means the data is
        // truncated.
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            failure = "unexpected end of input";
            break;
        }
        // The error text must be fetched before the decoder state is destroyed below.
        failure = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
        break;
    }
    BrotliDecoderDestroyInstance(st);
    if (failure) return std::unexpected(Error::text(Error::Kind::InvalidStream, "Brotli decompression failed: " + *failure));
    return out;
}

Result<Bytes> ascii85_decode(Span in, std::optional<std::size_t> limit) {
    // Strips the end marker when it closes the data. If other bytes follow it, the warning is
    // logged and the loop stops at '~', which lies above 'u'.
    if (in.size() >= 2 && in[in.size() - 2] == '~' && in[in.size() - 1] == '>') in = in.first(in.size() - 2);
    else log::warn("carbel::object", "ASCII85 stream is missing its EOD marker");
    Bytes out;
    std::uint32_t group = 0;
    unsigned count = 0;
    const auto range = [] { return decompress_error(DecompressError::Kind::Ascii85, "group value out of range"); };
    for (std::uint8_t c : in) {
        // Tests the output so far, so the last group can still go past the limit; the check in
        // decode_filters catches that.
        if (over(limit, out.size())) return std::unexpected(limit_error(*limit));
        if (white85(c)) continue;
        // Shorthand for four zero bytes, which has a meaning only between groups.
        if (c == 'z') {
            if (count != 0)
                return std::unexpected(
                    decompress_error(DecompressError::Kind::Ascii85, "z character is not allowed in the middle of a group"));
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u') break;
        // Five digits can express more than 32 bits, so the arithmetic is done in 64 bits and
        // checked before it is narrowed.
        std::uint64_t v = std::uint64_t{group} * 85;
        if (v > UINT32_MAX) return std::unexpected(range());
        v += static_cast<std::uint64_t>(c - 33);
        if (v > UINT32_MAX) return std::unexpected(range());
        group = static_cast<std::uint32_t>(v);
        if (++count == 5) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(group >> s));
            group = 0;
            count = 0;
        }
    }
    // A short final group of n characters gives n - 1 bytes. It is padded with the highest digit,
    // 84, so that dropping the low bytes does not round the kept ones down. For "5l" the digits 20
    // and 75 pad to 0x41028C2F, and its top byte gives the single byte 0x41. A lone character
    // gives nothing.
    if (count > 0) {
        for (unsigned k = count; k < 5; ++k) {
            std::uint64_t v = std::uint64_t{group} * 85 + 84;
            if (v > UINT32_MAX) return std::unexpected(range());
            group = static_cast<std::uint32_t>(v);
        }
        for (unsigned k = 0; k + 1 < count; ++k) out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * k)));
    }
    return out;
}

Result<Bytes> ascii_hex_decode(Span in, std::optional<std::size_t> limit) {
    Bytes out;
    // Holds the high digit of an unfinished pair, or -1 between pairs.
    int pending = -1;
    for (std::uint8_t c : in) {
        if (white85(c)) continue;
        if (c == '>') break;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return std::unexpected(decompress_error(DecompressError::Kind::AsciiHex, "invalid hexadecimal character"));
        if (over(limit, out.size())) return std::unexpected(limit_error(*limit));
        if (pending < 0) pending = v;
        else {
            out.push_back(static_cast<std::uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    // An odd final digit is read as if a 0 followed it: "7>" gives 0x70.
    if (pending >= 0) out.push_back(static_cast<std::uint8_t>(pending << 4));
    return out;
}

Result<Bytes> run_length_decode(Span in, std::optional<std::size_t> limit) {
    Bytes out;
    std::size_t i = 0;
    while (i < in.size()) {
        // One run adds at most 128 bytes, so the output can pass the limit by that much before
        // this test or the one in decode_filters notices.
        if (over(limit, out.size())) return std::unexpected(limit_error(*limit));
        const std::uint8_t l = in[i++];
        if (l == 128) break;
        if (l < 128) {
            // A length byte of 0 to 127 announces one more literal byte than its value. If fewer
            // are left, they are copied and decoding ends without an error.
            const std::size_t n = std::min<std::size_t>(l + 1, in.size() - i);
            out.insert(out.end(), in.begin() + i, in.begin() + i + n);
            i += n;
            if (n < std::size_t{l} + 1) break;
        } else {
            if (i >= in.size()) break;
            // Repeats the next byte 257 - l times: 254 gives 3 copies, and 129 gives the longest
            // run of 128.
            out.insert(out.end(), 257 - l, in[i++]);
        }
    }
    return out;
}

}  // namespace carbel::filters

namespace carbel::object {
namespace {

using carbel::error::DecompressError;
using carbel::filters::Span;

// A missing dictionary, a missing key and a value that is not an integer all give the fallback.
std::int64_t param(const Dictionary* params, std::string_view key, std::int64_t fallback) {
    if (!params) return fallback;
    const Object* v = params->find(key);
    if (!v) return fallback;
    const auto* i = v->get_if<std::int64_t>();
    return i ? *i : fallback;
}

// Zero and negative values become 1, so the row sizes computed from them cannot be zero or turn
// into huge unsigned numbers.
std::size_t at_least_one(std::int64_t v) { return v < 2 ? 1 : static_cast<std::size_t>(v); }

// On overflow it returns the largest size_t, which callers test for as "too large to compute".
std::size_t sat_mul(std::size_t a, std::size_t b) {
    std::size_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}

// Undoes horizontal differencing: each sample was stored as its difference from the same color one
// pixel to the left, and sums restart with every row. Whole-byte samples are summed in place,
// while smaller ones are unpacked and repacked through a second buffer.
Result<Bytes> tiff_predictor(Bytes data, std::size_t colors, std::size_t bpc, std::size_t columns) {
    const auto pred_error = [](const char* t) {
        return Error::decompress(DecompressError{DecompressError::Kind::Predictor, t, 0});
    };
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        return std::unexpected(pred_error("TIFF Predictor 2 supports only 1-, 2-, 4-, 8- or 16-bit components"));
    if (bpc == 8 || bpc == 16) {
        std::size_t bits = sat_mul(sat_mul(columns, colors), bpc);
        // A row size that overflowed is treated as one row spanning all the data.
        std::size_t row = bits == std::numeric_limits<std::size_t>::max() ? data.size() : (bits + 7) / 8;
        if (row == 0) row = data.size();
        for (std::size_t start = 0; start < data.size(); start += row) {
            const std::size_t end = std::min(data.size(), start + row);
            if (bpc == 8) {
                // Going left to right matters, because data[i - colors] must already be decoded.
                // With one color, 10 5 5 becomes 10 15 20; sums wrap at 256.
                for (std::size_t i = start + colors; i < end; ++i)
                    data[i] = static_cast<std::uint8_t>(data[i] + data[i - colors]);
            } else {
                const std::size_t step = 2 * colors;
                // Samples are two bytes, high byte first. An odd byte at the end of a short row is
                // left unchanged.
                for (std::size_t i = start + step; i + 1 < end; i += 2) {
                    const unsigned left = data[i - step] << 8 | data[i - step + 1];
                    const unsigned cur = data[i] << 8 | data[i + 1];
                    const unsigned v = (cur + left) & 0xFFFF;
                    data[i] = static_cast<std::uint8_t>(v >> 8);
                    data[i + 1] = static_cast<std::uint8_t>(v);
                }
            }
            if (end == data.size()) break;
        }
        return data;
    }
    std::size_t samples, bits;
    if (__builtin_mul_overflow(columns, colors, &samples) || __builtin_mul_overflow(samples, bpc, &bits))
        return std::unexpected(pred_error("predictor row size overflows"));
    const std::size_t row = (bits + 7) / 8;
    // A zero row would keep the loop below from advancing.
    if (row == 0) return data;
    const unsigned mask = (1u << bpc) - 1;
    std::vector<unsigned> sums(colors);
    Bytes fresh;
    for (std::size_t start = 0; start < data.size(); start += row) {
        const std::size_t len = std::min(row, data.size() - start);
        fresh.assign(data.begin() + start, data.begin() + start + len);
        std::fill(fresh.begin(), fresh.end(), 0);
        std::fill(sums.begin(), sums.end(), 0);
        // The last row may be cut short, so the count is bounded by the samples its bytes can
        // hold.
        const std::size_t n = std::min(samples, len * 8 / bpc);
        for (std::size_t s = 0; s < n; ++s) {
            const std::size_t bit = s * bpc;
            // Samples are packed from the high bits down: with 2-bit samples, sample 1 starts at
            // bit 2 and is shifted by 4.
            const unsigned shift = 8 - bpc - (bit % 8);
            const unsigned v = (data[start + bit / 8] >> shift) & mask;
            unsigned& sum = sums[s % colors];
            sum = (sum + v) & mask;
            fresh[bit / 8] |= static_cast<std::uint8_t>(sum << shift);
        }
        const std::size_t used = n * bpc;
        // Bits after the last sample are padding and are taken over from the input. Ten 1-bit
        // samples use 2 bits of the second byte, so keep is 0x3F.
        if (used % 8 != 0) {
            const unsigned keep = (1u << (8 - used % 8)) - 1;
            fresh[used / 8] = static_cast<std::uint8_t>((fresh[used / 8] & ~keep) | (data[start + used / 8] & keep));
        }
        for (std::size_t b = (used + 7) / 8; b < len; ++b) fresh[b] = data[start + b];
        std::copy(fresh.begin(), fresh.end(), data.begin() + start);
    }
    return data;
}

Result<Bytes> stored(Span content, std::optional<std::size_t> limit) {
    if (limit && content.size() > *limit)
        return std::unexpected(Error::decompress(DecompressError{DecompressError::Kind::MemoryLimitExceeded, {}, *limit}));
    return Bytes(content.begin(), content.end());
}

// The decoded bytes of a filter that overran the limit: its error.
Result<Bytes> over_limit(std::size_t limit) {
    return std::unexpected(Error::decompress(DecompressError{DecompressError::Kind::MemoryLimitExceeded, {}, limit}));
}

Result<Bytes> filter_over_limit(Bytes&& out, std::optional<std::size_t> limit) {
    if (limit && out.size() > *limit) return over_limit(*limit);
    return std::move(out);
}

}  // namespace

// Accepts a single name or an array of names and keeps their order, which is the decoding order.
// The returned views do not own their bytes, so the dictionary's Filter entry must stay in place
// while they are used.
Result<std::vector<std::string_view>> Stream::filters() const {
    auto f = dictionary.get("Filter");
    if (!f) return std::unexpected(std::move(f.error()));
    const Object& v = **f;
    if (auto* n = v.get_if<Name>()) return std::vector<std::string_view>{n->bytes};
    if (auto* a = v.get_if<Array>()) {
        std::vector<std::string_view> out;
        for (const Object& e : *a) {
            auto* n = e.get_if<Name>();
            if (!n) return std::unexpected(Error::object_type("Name", e.type_name()));
            out.push_back(n->bytes);
        }
        return out;
    }
    return std::unexpected(Error::object_type("Name or Array", v.type_name()));
}

// Without parameters or an integer Predictor the data passes through unchanged, as it does for
// values other than 2 and 10 to 15.
Result<Bytes> Stream::decompress_predictor(Bytes data, const Dictionary* params) {
    if (!params) return data;
    const Object* p = params->find("Predictor");
    if (!p) return data;
    const auto* pv = p->get_if<std::int64_t>();
    if (!pv) return data;
    const std::size_t colors = at_least_one(param(params, "Colors", 1));
    const std::size_t bpc = at_least_one(param(params, "BitsPerComponent", 8));
    const std::size_t columns = at_least_one(param(params, "Columns", 1));
    if (*pv == 2) return tiff_predictor(std::move(data), colors, bpc, columns);
    if (*pv >= 10 && *pv <= 15) {
        const std::size_t pixel_bits = sat_mul(colors, bpc);
        // Bytes per pixel and per row are rounded up: ten 1-bit gray pixels give 1 and 2.
        // Saturated sizes skip the rounding, since adding 7 would wrap them to a tiny number.
        const std::size_t bpp = pixel_bits == std::numeric_limits<std::size_t>::max() ? pixel_bits : (pixel_bits + 7) / 8;
        const std::size_t row_bits = sat_mul(columns, pixel_bits);
        const std::size_t row = row_bits == std::numeric_limits<std::size_t>::max() ? row_bits : (row_bits + 7) / 8;
        auto out = filters::png::decode_frame(data, bpp, row);
        if (!out) return std::unexpected(Error::text(Error::Kind::IO, out.error()));
        return std::move(*out);
    }
    return data;
}

Result<Bytes> Stream::decode_filters(std::optional<std::size_t> limit) const {
    const Dictionary* params = nullptr;
    if (const Object* p = dictionary.find("DecodeParms")) params = p->get_if<Dictionary>();
    auto names = filters();
    // An error from filters(), such as a missing Filter entry, is handled like an empty list: the
    // content is returned undecoded, still subject to the limit.
    if (!names || names->empty()) return stored(content.span(), limit);
    Bytes current;
    // An empty buffer cannot mark the first round, because a filter may properly produce no bytes
    // and the next one must then read that empty result.
    bool first = true;
    for (std::string_view name : *names) {
        Span in = first ? content.span() : Span(current);
        Bytes out;
        if (name == "FlateDecode" || name == "LZWDecode") {
            // Data known to inflate past the limit fails as its inflation
            // would, without inflating it again.
            if (name == "FlateDecode" && limit &&
                dovel_inflate_memo::known_past(dovel_inflate_memo::deflate_of_zlib(in), *limit))
                return over_limit(*limit);
            if (name == "FlateDecode") out = filters::flate_decode(in, limit);
            else out = filters::lzw_decode(in, param(params, "EarlyChange", 1) != 0, limit);
            // Must come before the predictor: output longer than the limit was cut at the cap, and
            // undoing differences on it would be wasted work.
            if (limit && out.size() > *limit) return filter_over_limit(std::move(out), limit);
            auto predicted = decompress_predictor(std::move(out), params);
            if (!predicted) return predicted;
            out = std::move(*predicted);
        } else {
            // Starts out as the error for an unsupported filter, so a name that matches none of
            // the branches below fails with Unimplemented.
            Result<Bytes> r = std::unexpected(Error::text(Error::Kind::Unimplemented, "decompression algorithms"));
            if (name == "BrotliDecode") r = filters::brotli_decode(in, limit);
            else if (name == "ASCII85Decode") r = filters::ascii85_decode(in, limit);
            else if (name == "ASCIIHexDecode") r = filters::ascii_hex_decode(in, limit);
            else if (name == "RunLengthDecode") r = filters::run_length_decode(in, limit);
            if (!r) return r;
            out = std::move(*r);
        }
        // Catches what the decoders let through: Brotli's extra byte at the cap and the last group
        // or run of the others. After a predictor it checks the size once more.
        if (limit && out.size() > *limit) return filter_over_limit(std::move(out), limit);
        // in may view current, so current is replaced only once the stage has finished reading it.
        current = std::move(out);
        first = false;
    }
    return current;
}

Result<SharedBytes> Stream::decoded_data(std::optional<std::size_t> limit) const {
    // Unfiltered content is returned directly, which avoids the copy into a new buffer that
    // decode_filters would make.
    if (auto names = filters(); !names || names->empty()) {
        if (limit && content.size() > *limit)
            return std::unexpected(
                Error::decompress(DecompressError{DecompressError::Kind::MemoryLimitExceeded, {}, *limit}));
        return content;
    }
    auto out = decode_filters(limit);
    if (!out) return std::unexpected(std::move(out.error()));
    return SharedBytes(std::move(*out));
}

// Decoding comes first, so on an error the dictionary and content are untouched. The filter
// entries must go together with the encoded bytes, or a later read would decode plain data again.
Result<void> Stream::decompress() {
    auto out = decode_filters(std::nullopt);
    if (!out) return std::unexpected(std::move(out.error()));
    dictionary.remove("DecodeParms");
    dictionary.remove("Filter");
    set_content(std::move(*out));
    return {};
}

// Works like decompress, but a stage that exceeds the limit makes it fail and leaves the stream
// still encoded.
Result<void> Stream::decompress_with_limit(std::size_t limit) {
    auto out = decode_filters(limit);
    if (!out) return std::unexpected(std::move(out.error()));
    dictionary.remove("DecodeParms");
    dictionary.remove("Filter");
    set_content(std::move(*out));
    return {};
}

// These three return a decoded copy and keep the stream encoded; the two that take a limit behave
// identically.
Result<Bytes> Stream::get_plain_content() const { return decode_filters(std::nullopt); }
Result<Bytes> Stream::get_plain_content_with_limit(std::size_t limit) const { return decode_filters(limit); }
Result<Bytes> Stream::decompressed_content_with_limit(std::size_t limit) const { return decode_filters(limit); }

}  // namespace carbel::object
