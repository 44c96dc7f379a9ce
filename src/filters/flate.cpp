#include "filters/flate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>
#include <optional>

#include "filters/inflate_memo/memo.h"

namespace dovel_filters::flate {
namespace {

constexpr std::string_view kName = "FlateDecode";
constexpr std::size_t kMinGrowth = 4096;
// zlib counts in 32-bit units: feed it at most this much at once.
constexpr std::size_t kMaxPiece = 1u << 30;
// The window deflate is given, as a power of two.
constexpr int kMaxWindowBits = 15;
// The size of the output pieces a large stream is compressed into.
constexpr std::size_t kEncodePiece = 4u << 20;
// Scratch output used to measure what the rest of a stream inflates to.
constexpr std::size_t kCountPiece = 64 * 1024;

// zlib's state and window come from the global allocation functions, as
// every other buffer of the filters does.
voidpf z_alloc(voidpf, uInt items, uInt size) {
    return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}
void z_free(voidpf, voidpf p) { ::operator delete(p); }

struct Inflater {
    z_stream z{};
    bool ok = false;
    Inflater() {
        z.zalloc = z_alloc;
        z.zfree = z_free;
        ok = inflateInit2(&z, -15) == Z_OK;
    }
    ~Inflater() {
        if (ok) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

std::string reason_of(int rc, const z_stream& z) {
    if (rc == Z_NEED_DICT) return "deflate decompression error: requires a dictionary";
    if (z.msg != nullptr) return std::string("deflate decompression error: ") + z.msg;
    return "deflate decompression error";
}

// Why inflating into a piece of output stopped.
enum class Stop { End, Error, Truncated, Full };

struct Pump {
    Stop stop = Stop::Full;
    std::size_t made = 0;
    std::string detail;
};

// Feeds input and lets zlib fill [out, out + room) until the stream ends,
// fails, runs dry with room left, or fills the room. Each call is told to
// finish: a stream that ends within the one call needs no sliding window,
// and zlib allocates and fills none; one that goes on past the call keeps
// its window as before.
Pump pump(z_stream& z, ByteView data, std::size_t& consumed, std::uint8_t* out, std::size_t room) {
    Pump p;
    for (;;) {
        const std::size_t in_piece = std::min(data.size() - consumed, kMaxPiece);
        const std::size_t out_piece = std::min(room - p.made, kMaxPiece);
        z.next_in = const_cast<Bytef*>(data.data() + consumed);
        z.avail_in = static_cast<uInt>(in_piece);
        z.next_out = out + p.made;
        z.avail_out = static_cast<uInt>(out_piece);
        const int rc = inflate(&z, Z_FINISH);
        const std::size_t took = in_piece - z.avail_in;
        const std::size_t made = out_piece - z.avail_out;
        consumed += took;
        p.made += made;
        dovel_inflate_memo::count_inflated(made);
        if (rc == Z_STREAM_END) return p.stop = Stop::End, p;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return p.stop = Stop::Error, p.detail = reason_of(rc, z), p;
        if (p.made == room) return p.stop = Stop::Full, p;
        if (consumed == data.size() || (took == 0 && made == 0)) return p.stop = Stop::Truncated, p;
    }
}

// Output bytes from the inflater's position to where it stops, counted in a
// small scratch buffer; stops counting once past `budget`.
// `sound` says whether every piece counted inflated without an error.
std::uint64_t count_rest(z_stream& z, ByteView data, std::size_t consumed, std::uint64_t budget, bool& sound) {
    std::vector<std::uint8_t> scratch(kCountPiece);
    std::uint64_t total = 0;
    for (;;) {
        Pump p = pump(z, data, consumed, scratch.data(), scratch.size());
        total += p.made;
        sound = p.stop != Stop::Error;
        if (p.stop != Stop::Full || total > budget) return total;
    }
}

// Data that inflated past the limit with no error: noted, so that the next
// decoder with a limit no larger fails at once.
std::unexpected<Failure> past_limit(ByteView data, std::uint64_t produced, bool sound, std::uint64_t limit) {
    if (sound) dovel_inflate_memo::note_produced(data, produced);
    return fail_limit(limit);
}

StageResult finish(ByteVec out, std::size_t used, const Pump& p) {
    out.resize(used);
    if (p.stop == Stop::End) return out;
    const std::string detail = p.stop == Stop::Error ? p.detail : "unexpected end of deflate data";
    return fail(std::move(out), FilterError::corrupt(kName, detail));
}

// The growth rule: by max(4096, 2 × input length, capacity), at most to
// limit + 1 bytes.
std::uint64_t next_capacity(std::uint64_t cap, std::size_t input_len, std::uint64_t max_cap) {
    const std::uint64_t step = std::max<std::uint64_t>({kMinGrowth, sat_mul(2, input_len), cap});
    return std::min(sat_add(cap, step), max_cap);
}

// Finishes an inflation whose next growth would hold two buffers past the
// limit: the rest is measured on a copy of the inflater, then the output is
// allocated once at its final size. When the buffer in hand and the final
// one would not fit in the limit together, the buffer is released first and
// the data inflated again from the start.
StageResult inflate_measured(Inflater& inf, ByteView data, std::size_t consumed, ByteVec out, std::size_t used,
                             std::uint64_t limit) {
    z_stream probe{};
    if (inflateCopy(&probe, &inf.z) != Z_OK) return fail_limit(limit);
    bool sound = true;
    const std::uint64_t rest = count_rest(probe, data, consumed, limit - used, sound);
    inflateEnd(&probe);
    const std::uint64_t total = used + rest;
    if (total > limit) return past_limit(data, total, sound, limit);
    const std::uint64_t max_cap = sat_add(limit, 1);
    if (sat_add(out.size(), total + 1) <= max_cap) {
        out.resize(static_cast<std::size_t>(total + 1));
        const Pump p = pump(inf.z, data, consumed, out.data() + used, out.size() - used);
        return finish(std::move(out), used + p.made, p);
    }
    ByteVec().swap(out);
    inflateReset(&inf.z);
    consumed = 0;
    out.resize(static_cast<std::size_t>(total + 1));
    const Pump p = pump(inf.z, data, consumed, out.data(), out.size());
    return finish(std::move(out), p.made, p);
}

// Output of up to this many bytes is inflated into per-thread scratch first
// and copied out at its exact size, without the growth steps (each a zeroed
// buffer and a copy) that a buffer of its own takes.
constexpr std::size_t kScratch = 256 * 1024;

// The thread's scratch (uninitialised); null when it cannot be had.
std::uint8_t* inflate_scratch() {
    thread_local std::unique_ptr<std::uint8_t[]> kept(new (std::nothrow) std::uint8_t[kScratch]);
    return kept.get();
}

}  // namespace

StageResult inflate_raw(ByteView data, std::uint64_t limit) {
    const std::uint64_t known = dovel_inflate_memo::known_output(data);
    if (known > limit) return fail_limit(limit);
    Inflater inf;
    if (!inf.ok) return fail({}, FilterError::corrupt(kName, "deflate decompression error"));
    if (known > 0) return inflate_measured(inf, data, 0, {}, 0, limit);
    const std::uint64_t max_cap = std::min<std::uint64_t>(sat_add(limit, 1), PTRDIFF_MAX);
    ByteVec out;
    std::size_t used = 0;
    std::size_t consumed = 0;
    if (std::uint8_t* scratch = inflate_scratch()) {
        // The first piece goes to the scratch; a stream that ends (or
        // fails) within it is done, and one that fills it goes on growing
        // a buffer of its own from there.
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(max_cap, kScratch));
        const Pump p = pump(inf.z, data, consumed, scratch, room);
        if (p.made > limit) return fail_limit(limit);
        out.assign(scratch, scratch + p.made);
        used = p.made;
        if (p.stop != Stop::Full) return finish(std::move(out), used, p);
    }
    for (;;) {
        if (used == out.size()) {
            const std::uint64_t cap = out.size();
            if (cap >= max_cap) return past_limit(data, used, true, limit);
            const std::uint64_t want = next_capacity(cap, data.size(), max_cap);
            if (cap + want > max_cap) {
                // Growing would hold both buffers past the limit: measure the
                // rest first and allocate once, exactly.
                return inflate_measured(inf, data, consumed, std::move(out), used, limit);
            }
            out.resize(static_cast<std::size_t>(want));
        }
        const Pump p = pump(inf.z, data, consumed, out.data() + used, out.size() - used);
        used += p.made;
        if (used > limit) return past_limit(data, used, p.stop != Stop::Error, limit);
        if (p.stop != Stop::Full) return finish(std::move(out), used, p);
    }
}

namespace {

// Streams up to this size are compressed in one call into a buffer of
// their worst-case compressed size; larger ones go through zlib in pieces,
// so a large stream that compresses well never holds a buffer of its input
// size next to its output.
constexpr std::size_t kWholeEncodeLimit = kEncodePiece;
// Output that fits here is compressed into per-thread scratch and copied
// out at its exact size: one allocation per small stream.
constexpr std::size_t kEncodeScratch = 64 * 1024;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

thread_local std::uint64_t t_full_compressors = 0;

// Each thread keeps one level-6 compressor: its tables are set up once
// instead of for every stream. Null when it could not be allocated.
libdeflate_compressor* level6_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        (++t_full_compressors, libdeflate_alloc_compressor(6)));
    return compressor.get();
}

// zlib's parameters for the short inputs: level 6, a 2 KiB history (2^11;
// zlib keeps its matches 262 bytes short of it, still past kShortInput) and
// memory level 5 (a 4,096-entry hash and a 2,048-symbol buffer).
constexpr int kShortLevel = 6;
constexpr int kShortWindowBits = 11;
constexpr int kShortMemLevel = 5;
static_assert((1u << kShortWindowBits) - 262 >= kShortInput, "every distance of a short input fits the history");
static_assert((1u << (kShortMemLevel + 6)) > kShortInput, "a short input is one block");

// One zlib compressor a thread keeps for the short inputs, reset for each.
struct ShortDeflater {
    z_stream z{};
    bool ready = false;
    ShortDeflater() {
        ready = deflateInit2(&z, kShortLevel, Z_DEFLATED, kShortWindowBits, kShortMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ShortDeflater() {
        if (ready) deflateEnd(&z);
    }
    ShortDeflater(const ShortDeflater&) = delete;
    ShortDeflater& operator=(const ShortDeflater&) = delete;
};

// The zlib stream of a short input, its header declaring the 32 KiB window
// (with the level's flag and the check bits); none when zlib fails (no
// memory).
std::optional<ByteVec> short_zlib(ByteView data) {
    thread_local ShortDeflater d;
    if (!d.ready || deflateReset(&d.z) != Z_OK) return std::nullopt;
    // Room for the stored block zlib falls back to and more; an output
    // that did not fit would end the call short of the stream's end.
    std::array<std::uint8_t, kShortInput + kShortInput / 4 + 64> out;
    d.z.next_in = const_cast<Bytef*>(data.data());
    d.z.avail_in = static_cast<uInt>(data.size());
    d.z.next_out = out.data();
    d.z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    const std::size_t n = out.size() - d.z.avail_out;
    if (n < 2) return std::nullopt;
    // CMF: deflate with a 32 KiB window; FLG: the level's flag (bits 6-7)
    // kept, no dictionary, check bits making CMF * 256 + FLG a multiple of 31.
    out[0] = 0x78;
    const unsigned level_flag = out[1] & 0xC0u;
    out[1] = static_cast<std::uint8_t>(level_flag + (31 - (0x78u * 256 + level_flag) % 31) % 31);
    return ByteVec(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

ByteVec encode_streaming(ByteView data);

// The whole stream in one call. The zlib header libdeflate writes declares
// the 32 KiB window; every match stays within it. Output that does not fit
// its worst-case bound (never expected) is compressed again by zlib.
ByteVec encode_whole(libdeflate_compressor* c, ByteView data) {
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    if (bound <= kEncodeScratch) {
        thread_local ByteVec scratch;
        if (scratch.empty()) scratch.resize(kEncodeScratch);
        const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), scratch.data(), bound);
        if (n == 0) return encode_streaming(data);
        return ByteVec(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ByteVec out(bound);
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    if (n == 0) return encode_streaming(data);
    out.resize(n);
    // The buffer was sized for incompressible data; a stream kept in a
    // document holds only what it needs.
    if (out.capacity() - n > n / 8) out.shrink_to_fit();
    return out;
}

// zlib at level 6, 15-bit window, memory level 8, fed and drained in pieces.
ByteVec encode_streaming(ByteView data) {
    struct Deflater {
        z_stream z{};
        ~Deflater() { deflateEnd(&z); }
    } deflater;
    z_stream& z = deflater.z;
    if (deflateInit2(&z, 6, Z_DEFLATED, kMaxWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    // The first piece holds what a well-compressing stream needs; output
    // past it goes to further pieces joined once at the end, so a large
    // stream that compresses poorly never holds two buffers of its size.
    std::vector<ByteVec> full;
    std::size_t joined_size = 0;
    ByteVec out(std::min(data.size() / 2 + 64, kEncodePiece));
    std::size_t consumed = 0;
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            joined_size += used;
            full.push_back(std::move(out));
            out = ByteVec(kEncodePiece);
            used = 0;
        }
        const std::size_t in_piece = std::min(data.size() - consumed, kMaxPiece);
        const std::size_t out_piece = std::min(out.size() - used, kMaxPiece);
        z.next_in = const_cast<Bytef*>(data.data() + consumed);
        z.avail_in = static_cast<uInt>(in_piece);
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out_piece);
        const bool last = consumed + in_piece == data.size();
        const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        consumed += in_piece - z.avail_in;
        used += out_piece - z.avail_out;
        if (rc == Z_STREAM_END) break;
    }
    out.resize(used);
    if (full.empty()) {
        // The buffer was sized for poorly compressing data; a stream kept in
        // a document holds only what it needs.
        if (out.capacity() - used > used / 8) out.shrink_to_fit();
        return out;
    }
    ByteVec joined;
    joined.reserve(joined_size + used);
    for (auto& piece : full) {
        joined.insert(joined.end(), piece.begin(), piece.end());
        ByteVec().swap(piece);
    }
    joined.insert(joined.end(), out.begin(), out.end());
    return joined;
}

}  // namespace

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_compressor* strongest_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(12));
    return compressor.get();
}

libdeflate_compressor* level9_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(9));
    return compressor.get();
}

// The thread's buffer for whole-stream inflation: grown as needed, let go
// past `kKeptExact` bytes so that one long stream does not hold its size
// for the thread's life.
constexpr std::size_t kKeptExact = 8u << 20;

struct ExactScratch {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    bool reserve(std::size_t n) {
        if (n <= size) return true;
        bytes.reset(new (std::nothrow) std::uint8_t[n]);
        size = bytes ? n : 0;
        return bytes != nullptr;
    }
    void trim() {
        if (size > kKeptExact) bytes.reset(), size = 0;
    }
};

ExactScratch& exact_scratch() {
    thread_local ExactScratch scratch;
    return scratch;
}

// The thread's buffer for `inflate_zlib_exact_view`, apart from the
// compressors' so that a view of it can be compressed into theirs.
ExactScratch& inflate_scratch_exact() {
    thread_local ExactScratch scratch;
    return scratch;
}

thread_local std::uint64_t t_exact_inflate_passes = 0;

libdeflate_decompressor* thread_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    return d.get();
}

// zlib at level 9, 15-bit window, memory level 9, fed and drained in pieces.
ByteVec encode_level9(ByteView data) {
    struct Deflater {
        z_stream z{};
        ~Deflater() { deflateEnd(&z); }
    } deflater;
    z_stream& z = deflater.z;
    if (deflateInit2(&z, 9, Z_DEFLATED, kMaxWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    ByteVec out;
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t used = out.size();
        out.resize(used + kEncodePiece);
        const std::size_t in_piece = std::min(data.size() - consumed, kMaxPiece);
        z.next_in = const_cast<Bytef*>(data.data() + consumed);
        z.avail_in = static_cast<uInt>(in_piece);
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(kEncodePiece);
        const bool last = consumed + in_piece == data.size();
        const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        consumed += in_piece - z.avail_in;
        out.resize(used + (kEncodePiece - z.avail_out));
        if (rc == Z_STREAM_END) break;
    }
    out.shrink_to_fit();
    return out;
}

}  // namespace

ByteVec encode_strongest(ByteView data) { return encode_strong(data, true); }

ByteVec encode_strong(ByteView data, bool strongest) {
    if (data.size() <= kStrongestWhole) {
        if (libdeflate_compressor* c = strongest ? strongest_compressor() : level9_compressor()) {
            // Coded into the thread's buffer (never zeroed, its pages kept
            // from one stream to the next) and copied out at its exact size.
            ExactScratch& scratch = exact_scratch();
            const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
            if (scratch.reserve(bound)) {
                const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), scratch.bytes.get(), bound);
                ByteVec out(scratch.bytes.get(), scratch.bytes.get() + n);
                scratch.trim();
                if (n != 0) return out;
            }
        }
    }
    return encode_level9(data);
}

ByteVec encode_level9_shorter(ByteView data) {
    ByteVec quick = encode_strong(data, false);
    if (data.size() > kStrongestWhole) return quick;
    ByteVec lazy = encode_level9(data);
    return lazy.size() < quick.size() ? lazy : quick;
}

namespace {

// The thread's zlib compressor at level 9, 15-bit window, memory level 8:
// its tables made once and reset for each stream.
struct Level9Deflater {
    z_stream z{};
    bool ready = false;
    Level9Deflater() { ready = deflateInit2(&z, 9, Z_DEFLATED, kMaxWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Level9Deflater() {
        if (ready) deflateEnd(&z);
    }
};

ByteVec encode_zlib_tuned(ByteView data, bool quick) {
    thread_local Level9Deflater deflater;
    if (deflater.ready && data.size() <= kStrongestWhole && deflateReset(&deflater.z) == Z_OK &&
        (!quick || deflateTune(&deflater.z, 8, 4, 128, 128) == Z_OK)) {
        // Coded into the thread's buffer (never zeroed) in one call and
        // copied out at its exact size.
        z_stream& z = deflater.z;
        ExactScratch& scratch = exact_scratch();
        const std::size_t bound = deflateBound(&z, static_cast<uLong>(data.size()));
        if (scratch.reserve(bound)) {
            z.next_in = const_cast<Bytef*>(data.data());
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = scratch.bytes.get();
            z.avail_out = static_cast<uInt>(bound);
            const int rc = deflate(&z, Z_FINISH);
            ByteVec out(scratch.bytes.get(), scratch.bytes.get() + (bound - z.avail_out));
            scratch.trim();
            if (rc == Z_STREAM_END) return out;
        }
    }
    return encode_level9(data);
}

}  // namespace

ByteVec encode_zlib_level9(ByteView data) { return encode_zlib_tuned(data, false); }

ByteVec encode_zlib_quick(ByteView data) { return encode_zlib_tuned(data, true); }

std::optional<ByteView> inflate_zlib_exact_view(ByteView data, std::uint64_t limit) {
    // The header: deflate with a window of at most 32 KiB, a check value
    // that fits, no preset dictionary.
    if (data.size() < 6) return std::nullopt;
    const unsigned cmf = data[0], flg = data[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) return std::nullopt;
    libdeflate_decompressor* d = thread_decompressor();
    if (d == nullptr) return std::nullopt;
    const std::uint64_t cap = std::min<std::uint64_t>(limit, PTRDIFF_MAX);
    // Inflated into the thread's buffer (never zeroed, so only the pages
    // written are ever touched): its first size is the most it keeps, so
    // that a stream inflating many times over is inflated once, not once
    // for each doubling of a guess.
    ExactScratch& scratch = inflate_scratch_exact();
    scratch.trim();  // a longer stream's view before this one ends here
    std::uint64_t room = std::min<std::uint64_t>(
        cap, std::max<std::uint64_t>({sat_mul(data.size(), 4), kKeptExact, scratch.size}));
    for (;;) {
        if (!scratch.reserve(static_cast<std::size_t>(room))) return std::nullopt;
        std::size_t in_used = 0, made = 0;
        const auto rc = libdeflate_zlib_decompress_ex(d, data.data(), data.size(), scratch.bytes.get(),
                                                      static_cast<std::size_t>(room), &in_used, &made);
        ++t_exact_inflate_passes;
        dovel_inflate_memo::count_inflated(made);
        if (rc == LIBDEFLATE_SUCCESS) return ByteView(scratch.bytes.get(), made);
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= cap) {
            scratch.trim();
            return std::nullopt;
        }
        room = std::min<std::uint64_t>(cap, sat_mul(room, 2));
    }
}

std::optional<ByteVec> inflate_zlib_exact(ByteView data, std::uint64_t limit) {
    auto view = inflate_zlib_exact_view(data, limit);
    if (!view) return std::nullopt;
    ByteVec out(view->begin(), view->end());
    inflate_scratch_exact().trim();
    return out;
}

std::uint64_t exact_inflate_passes() { return t_exact_inflate_passes; }

void trim_inflate_view() { inflate_scratch_exact().trim(); }

std::uint64_t full_compressors_made() { return t_full_compressors; }

ByteVec encode(ByteView data) {
    if (data.size() <= kShortInput) {
        if (auto coded = short_zlib(data)) return std::move(*coded);
    }
    if (data.size() <= kWholeEncodeLimit) {
        if (libdeflate_compressor* c = level6_compressor()) return encode_whole(c, data);
    }
    return encode_streaming(data);
}

}  // namespace dovel_filters::flate
