#include "filters/flate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace dovel_filters::flate {
namespace {

constexpr std::string_view kName = "FlateDecode";
constexpr std::size_t kMinGrowth = 4096;
// zlib counts in 32-bit units: feed it at most this much at once.
constexpr std::size_t kMaxPiece = 1u << 30;

struct Inflater {
    z_stream z{};
    bool ok = false;
    Inflater() { ok = inflateInit2(&z, -15) == Z_OK; }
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

// Grows the buffer's size by the growth rule, never past limit + 1 bytes.
bool grow(ByteVec& out, std::size_t input_len, std::uint64_t limit) {
    const std::uint64_t max_cap = limit == UINT64_MAX ? limit : limit + 1;
    const std::uint64_t cap = out.size();
    if (cap >= max_cap) return false;
    std::uint64_t step = std::max<std::uint64_t>({kMinGrowth, sat_mul(2, input_len), cap});
    std::uint64_t want = std::min(sat_add(cap, step), max_cap);
    if (want > static_cast<std::uint64_t>(PTRDIFF_MAX)) want = PTRDIFF_MAX;
    out.resize(static_cast<std::size_t>(want));
    return true;
}

}  // namespace

StageResult inflate_raw(ByteView data, std::uint64_t limit) {
    Inflater inf;
    if (!inf.ok) return fail({}, FilterError::corrupt(kName, "deflate decompression error"));
    ByteVec out;
    std::size_t used = 0;
    std::size_t consumed = 0;
    for (;;) {
        if (used == out.size() && !grow(out, data.size(), limit)) return fail_limit(limit);
        const std::size_t in_piece = std::min(data.size() - consumed, kMaxPiece);
        const std::size_t out_piece = std::min(out.size() - used, kMaxPiece);
        inf.z.next_in = const_cast<Bytef*>(data.data() + consumed);
        inf.z.avail_in = static_cast<uInt>(in_piece);
        inf.z.next_out = out.data() + used;
        inf.z.avail_out = static_cast<uInt>(out_piece);
        const int rc = inflate(&inf.z, Z_NO_FLUSH);
        const std::size_t took = in_piece - inf.z.avail_in;
        const std::size_t made = out_piece - inf.z.avail_out;
        consumed += took;
        used += made;
        if (used > limit) return fail_limit(limit);
        if (rc == Z_STREAM_END) {
            out.resize(used);
            return out;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            const std::string detail = reason_of(rc, inf.z);
            out.resize(used);
            return fail(std::move(out), FilterError::corrupt(kName, detail));
        }
        const bool room_left = used < out.size();
        if (room_left && (consumed == data.size() || (took == 0 && made == 0))) {
            out.resize(used);
            return fail(std::move(out), FilterError::corrupt(kName, "unexpected end of deflate data"));
        }
    }
}

ByteVec encode(ByteView data) {
    ByteVec out(data.size() / 2 + 64);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::size_t consumed = 0;
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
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
    deflateEnd(&z);
    out.resize(used);
    return out;
}

}  // namespace dovel_filters::flate
