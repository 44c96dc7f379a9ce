// JBIG2 of our own in the embedded organisation of a PDF stream: segment
// headers, the page information segment, the region information field and
// the lossless encoding of a whole 1-bit raster as one generic region
// (template 0 with typical prediction).
//
// Rasters are packed rows, most significant bit first, a sample 0 black.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "filters/filter.h"
#include "filters/mq.h"

namespace dovel_filters::jbig2 {

// The largest raster the encoders take.
inline constexpr std::uint32_t kMaxEncodeSide = 65'535;
inline constexpr std::uint64_t kMaxEncodeSamples = 268'435'456;
// Segment types written.
inline constexpr std::uint8_t kSymbolDictionary = 0;
inline constexpr std::uint8_t kImmediateLosslessText = 7;
inline constexpr std::uint8_t kImmediateLosslessGeneric = 39;
inline constexpr std::uint8_t kPageInformation = 48;
// Contexts of template 0.
inline constexpr std::size_t kGenericContexts = 65'536;

// The length at which a coding stops, unfinished, because it could only
// end at least that long: a fixed length, and bounds that codings running
// beside it lower as they finish (read afresh at each check), each less the
// bytes written before the part being coded since the bound was taken on.
// A limit only ever stops a coding that could not be kept, so leaving a
// bound out changes no result.
class Limit {
public:
    Limit(std::size_t bytes = SIZE_MAX) : fixed_(bytes) {}
    explicit Limit(const std::atomic<std::size_t>& bound) { bounds_[0].at = &bound; }

    // The length now; SIZE_MAX for none.
    std::size_t bytes() const {
        std::size_t n = fixed_;
        for (const Bound& b : bounds_) {
            if (!b.at) break;
            const std::size_t v = b.at->load(std::memory_order_relaxed);
            if (v != SIZE_MAX) n = std::min(n, v > b.before ? v - b.before : 0);
        }
        return n;
    }
    // Whether `n` bytes have reached it.
    bool reached(std::size_t n) const { return n >= bytes(); }
    // The limit of the part that follows `n` more bytes of the stream.
    Limit after(std::size_t n) const {
        Limit l = *this;
        if (l.fixed_ != SIZE_MAX) l.fixed_ = l.fixed_ > n ? l.fixed_ - n : 0;
        for (Bound& b : l.bounds_) b.before = n > SIZE_MAX - b.before ? SIZE_MAX : b.before + n;
        return l;
    }
    // The same, at most `n` bytes.
    Limit at_most(std::size_t n) const {
        Limit l = *this;
        l.fixed_ = std::min(l.fixed_, n);
        return l;
    }
    // The same, also within `bound`, counted from here (left out past three
    // bounds).
    Limit also(const std::atomic<std::size_t>& bound) const {
        Limit l = *this;
        for (Bound& b : l.bounds_)
            if (!b.at) {
                b = {&bound, 0};
                break;
            }
        return l;
    }

private:
    struct Bound {
        const std::atomic<std::size_t>* at = nullptr;
        std::size_t before = 0;
    };
    std::size_t fixed_ = SIZE_MAX;
    std::array<Bound, 3> bounds_{};
};

// Codings of one thing made side by side, of which the shortest is kept,
// the one listed first on equal lengths. Each one stops as soon as it can
// only lose to one that has finished: its bound is lowered, as each other
// one finishes, to that one's length, or one more when it is listed before
// that one.
template <std::size_t N>
class Shortest {
public:
    Shortest() {
        for (auto& b : bounds_) b.store(SIZE_MAX, std::memory_order_relaxed);
    }

    // The bound of coding i.
    const std::atomic<std::size_t>& bound(std::size_t i) const { return bounds_[i]; }

    // Keeps coding i's result, if it finished. Each coding is handed in
    // once, from any thread.
    void finished(std::size_t i, std::optional<ByteVec> coded) {
        if (!coded) return;
        for (std::size_t j = 0; j < N; ++j)
            if (j != i) lower(bounds_[j], coded->size() + (j < i ? 1 : 0));
        codings_[i] = std::move(coded);
    }

    // The shortest of those that finished, the first on equal lengths; once
    // every coding is in.
    std::optional<ByteVec> take() {
        std::optional<ByteVec>* best = nullptr;
        for (auto& c : codings_)
            if (c && (!best || c->size() < (*best)->size())) best = &c;
        return best ? std::move(*best) : std::nullopt;
    }

private:
    static void lower(std::atomic<std::size_t>& bound, std::size_t to) {
        std::size_t now = bound.load(std::memory_order_relaxed);
        while (to < now && !bound.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
        }
    }

    std::array<std::atomic<std::size_t>, N> bounds_;
    std::array<std::optional<ByteVec>, N> codings_;
};

// Appends one segment: header (one-byte page association and referred-to
// numbers, at most four of them, each with its retain flag) and data.
void segment_of(ByteVec& out, std::uint8_t page, std::uint32_t number, std::uint8_t type,
                std::span<const std::pair<std::uint8_t, std::uint8_t>> referred,
                std::uint8_t retain, ByteView data);
// Appends the 17-byte region information field (operator OR).
void region_information(ByteVec& out, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                        std::uint32_t y);
// Appends the nominal adaptive template pixels of template 0.
void at_pixels(ByteVec& out);
// The data of a generic region segment over its coded data.
ByteVec generic_region(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                       ByteView coded);
// The arithmetic-coded data of a raster: template 0, typical prediction on
// or off; `data` holds at least height rows. Nothing once the coding has
// reached `limit` bytes (it could only end longer).
std::optional<ByteVec> code_generic(ByteView data, std::uint32_t width, std::uint32_t height, bool tpgdon,
                                    Limit limit = {});
// The same coding of rows given by `fill(y, row)`, which writes row y as a
// pixel per byte (1 set) at row[0 .. width). The row has kRowFillRoom bytes
// past the width, which `fill` may read and must leave as they are.
inline constexpr std::size_t kRowFillRoom = 16;
using RowFill = std::function<void(std::uint32_t, std::uint8_t*)>;
std::optional<ByteVec> code_generic_rows(const RowFill& fill, std::uint32_t width, std::uint32_t height, bool tpgdon,
                                         Limit limit = {});
// Codes a bitmap of a byte per pixel (1 set), row-major, with template 0
// and without typical prediction into `e` over `contexts`, which carry over
// from one bitmap to the next; `scratch` is working room, kept by the
// caller from one bitmap to the next.
void code_bitmap(mq::MqEncoder& e, std::span<std::uint8_t, kGenericContexts> contexts, ByteView bits,
                 std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& scratch);
// Appends the page information segment of a lossless page of that size
// (page association 1, retain flag 0).
void page_information(ByteVec& out, std::uint32_t number, std::uint32_t width, std::uint32_t height);

// The refusal of a raster the encoders do not take, if any: a size out of
// range, or fewer bytes than its rows.
std::optional<FilterError> check_raster(ByteView data, std::uint32_t width, std::uint32_t height);

// The stream encode_jbig2_generic gives for a raster check_raster takes;
// nothing once it could only be `limit` bytes or longer.
std::optional<ByteVec> generic_stream(ByteView data, std::uint32_t width, std::uint32_t height,
                                      Limit limit = {});
// A raster as a page information segment and one generic region.
std::expected<ByteVec, FilterError> encode_jbig2_generic(ByteView data, std::uint32_t width,
                                                         std::uint32_t height);

// The shortest lossless coding of a raster: one generic region, or its
// marks as symbols in text regions with the rest in a generic region.
std::expected<ByteVec, FilterError> encode_jbig2(ByteView data, std::uint32_t width, std::uint32_t height);

// One raster of several coded around a shared dictionary.
struct RasterView {
    ByteView data;
    std::uint32_t width, height;
};
// The shared dictionary's data (a stream's /JBIG2Globals) and each image's
// segment stream coded against it.
struct SharedEncoding {
    ByteVec globals;
    std::vector<std::optional<ByteVec>> pages;  // nothing: code the image alone
};
// Several rasters around one dictionary of the symbols that occur on more
// than one of them. No encoding when fewer than two symbols are shared.
std::expected<std::optional<SharedEncoding>, FilterError> encode_jbig2_shared(std::span<const RasterView> images);

}  // namespace dovel_filters::jbig2
