#include "filters/flate_small.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "filters/flate.h"

namespace dovel_filters::flate_small {
namespace {

// Inputs up to kMaxSmall are coded by flate::encode, whose tables for
// inputs this short are a few KiB (see flate::kShortInput), and remembered.
//
// Larger inputs go through libdeflate at this level, which costs less there
// than level 6 for sizes within about 5% of it (measured on comment
// appearances)...
constexpr int kLargerLevel = 4;
// ...or, when they are path data (at least 90% digits, points, minus
// signs, spaces and line ends: ink, polygons), at this one, which codes
// them within about 5% of level 4's size for 40% of its work; text
// content (shown strings, font changes) would lose a quarter of its size.
constexpr int kPathDataLevel = 1;
constexpr std::size_t kPathDataPercent = 90;
// Inputs up to this size are coded whole by the levels above, in a buffer
// of about their size (the largest comment appearances, a drawing of a
// million points, are about 20 MiB): a drawing's appearance is then coded
// the same way at every size it takes. Larger ones go to flate::encode,
// which codes them in pieces.
constexpr std::size_t kWholeLimit = 64u << 20;
// The per-thread output buffer is kept for inputs whose bound is at most
// this size.
constexpr std::size_t kKeptScratch = 256 * 1024;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

thread_local std::uint64_t t_compressors = 0;

// Each thread keeps one compressor of each level, each made when the
// thread first needs it: a thread that only codes small streams never
// holds either's tables. Null when it could not be allocated.
libdeflate_compressor* compressor_for(bool path_data) {
    if (path_data) {
        thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> path(
            (++t_compressors, libdeflate_alloc_compressor(kPathDataLevel)));
        return path.get();
    }
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> larger(
        (++t_compressors, libdeflate_alloc_compressor(kLargerLevel)));
    return larger.get();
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

// The streams a thread compressed last, by a hash of their bytes: the same
// small content comes again and again (every note of one icon and colour,
// every mark of one size), and its compression is the same each time.
struct Recent {
    std::uint64_t hash = 0;
    ByteVec plain, coded;
};
constexpr std::size_t kRecentSlots = 64;

std::uint64_t hash_of(ByteView data) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

ByteVec compress(libdeflate_compressor* c, ByteView data) {
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    if (bound > kKeptScratch) {
        // A large input's buffer is made for it alone and left as the
        // allocator gives it: what the coding doesn't write of it (most of
        // it, the code being far shorter than the bound) is never touched,
        // where a filled buffer would hold the bound's whole size in memory.
        const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bound]);
        const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), buffer.get(), bound);
        if (n == 0) return flate::encode(data);
        return ByteVec(buffer.get(), buffer.get() + n);
    }
    thread_local ByteVec scratch;
    if (scratch.size() < bound) scratch.resize(bound);
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), scratch.data(), bound);
    if (n == 0) return flate::encode(data);
    return ByteVec(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
}

ByteVec small_stream(ByteView data) {
    thread_local std::array<Recent, kRecentSlots> recent;
    const std::uint64_t hash = hash_of(data);
    Recent& slot = recent[hash % kRecentSlots];
    if (slot.hash == hash && !slot.coded.empty() && std::ranges::equal(slot.plain, data)) return slot.coded;
    ByteVec out = flate::encode(data);
    slot.hash = hash;
    slot.plain.assign(data.begin(), data.end());
    slot.coded = out;
    return out;
}

}  // namespace

std::uint64_t compressors_made() { return t_compressors; }

ByteVec encode(ByteView data) {
    if (data.size() <= kMaxSmall) return small_stream(data);
    if (data.size() > kWholeLimit) return flate::encode(data);
    libdeflate_compressor* c = compressor_for(is_path_data(data));
    if (!c) return flate::encode(data);
    return compress(c, data);
}

}  // namespace dovel_filters::flate_small
