#include "filters/flate_small.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

#include "filters/flate.h"

namespace dovel_filters::flate_small {
namespace {

// Inputs larger than kMaxSmall go through libdeflate at this level,
// which costs less there than level 6 for sizes within about 5% of it
// (measured on comment appearances)...
constexpr int kLargerLevel = 4;
// ...or, when they are path data (at least 90% digits, points, minus
// signs, spaces and line ends: ink, polygons), at this one, which codes
// them within about 5% of level 4's size for 40% of its work; text
// content (shown strings, font changes) would lose a quarter of its size.
constexpr int kPathDataLevel = 1;
constexpr std::size_t kPathDataPercent = 90;
// Larger inputs than this go to flate::encode.
constexpr std::size_t kFastLimit = 4u << 20;
// The per-thread output buffer of that level is kept up to this size.
constexpr std::size_t kKeptScratch = 256 * 1024;

// Small inputs: zlib's level 6 on streams each thread keeps and resets.
// A reset clears the hash table, 2^(memLevel + 8) bytes, and a block holds
// up to 2^(memLevel + 6) - 1 symbols, so each size gets the smallest table
// whose block still holds the whole input: a call costs its bytes and the
// block's trees, not a full-size compressor's set-up.
constexpr int kSmallLevel = 6;
constexpr std::array<int, 3> kSmallMemLevels{1, 3, 5};

struct SmallStream {
    z_stream z{};
    bool ready = false;
    explicit SmallStream(int mem_level) {
        ready = deflateInit2(&z, kSmallLevel, Z_DEFLATED, 15, mem_level, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~SmallStream() {
        if (ready) deflateEnd(&z);
    }
    SmallStream(const SmallStream&) = delete;
    SmallStream& operator=(const SmallStream&) = delete;
};

SmallStream& small_stream(std::size_t size) {
    thread_local SmallStream tiny(kSmallMemLevels[0]), medium(kSmallMemLevels[1]), large(kSmallMemLevels[2]);
    const auto holds = [](int mem_level) { return (std::size_t{1} << (mem_level + 6)) - 1; };
    if (size < holds(kSmallMemLevels[0])) return tiny;
    if (size < holds(kSmallMemLevels[1])) return medium;
    return large;
}

ByteVec small_block(ByteView data) {
    SmallStream& s = small_stream(data.size());
    if (!s.ready || deflateReset(&s.z) != Z_OK) return flate::encode(data);
    ByteVec out(deflateBound(&s.z, static_cast<uLong>(data.size())));
    s.z.next_in = const_cast<Bytef*>(data.data());
    s.z.avail_in = static_cast<uInt>(data.size());
    s.z.next_out = out.data();
    s.z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s.z, Z_FINISH) != Z_STREAM_END) return flate::encode(data);
    out.resize(s.z.total_out);
    return out;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Each thread keeps one compressor of each level. Null when it could not
// be allocated.
libdeflate_compressor* compressor_for(bool path_data) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> larger(
        libdeflate_alloc_compressor(kLargerLevel));
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> path(
        libdeflate_alloc_compressor(kPathDataLevel));
    return path_data ? path.get() : larger.get();
}

// Bytes that make up path data besides its few operator letters.
struct PathBytes {
    std::array<std::uint8_t, 256> is{};
    constexpr PathBytes() {
        for (char c : std::string_view("0123456789.- \n")) is[static_cast<std::uint8_t>(c)] = 1;
    }
};
constexpr PathBytes kPathBytes;

// Judged from every 8th byte, which tells path data from text as well as
// every byte does at an eighth of the work.
constexpr std::size_t kPathSampleStep = 8;

bool is_path_data(ByteView data) {
    std::size_t count = 0, seen = 0;
    for (std::size_t i = 0; i < data.size(); i += kPathSampleStep, ++seen) count += kPathBytes.is[data[i]];
    return count * 100 >= seen * kPathDataPercent;
}

}  // namespace

ByteVec encode(ByteView data) {
    if (data.size() <= kMaxSmall) return small_block(data);
    libdeflate_compressor* c = data.size() <= kFastLimit ? compressor_for(is_path_data(data)) : nullptr;
    if (!c) return flate::encode(data);
    thread_local ByteVec scratch;
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    if (scratch.size() < bound) scratch.resize(bound);
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), scratch.data(), bound);
    if (n == 0) return flate::encode(data);
    const ByteVec out(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    // A scratch buffer grown for a large stream is not kept.
    if (scratch.size() > kKeptScratch) ByteVec().swap(scratch);
    return out;
}

}  // namespace dovel_filters::flate_small
