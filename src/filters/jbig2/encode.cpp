#include "filters/jbig2/encode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "filters/mq.h"

namespace dovel_filters::jbig2 {

namespace {

constexpr std::uint8_t kGenericFlags = 0x08;  // template 0, typical prediction
constexpr std::uint8_t kAtBytes[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
// The context of the typical-prediction bit: the neighbourhood of pixels
// (-1, 0), (-3, 0), (-2, -1), (-1, -1), (2, -1), (-2, -2), (1, -2), (2, -2).
constexpr std::uint32_t kTypicalContext = 0xC935;
// Pixels of padding each side of a row buffer.
constexpr std::uint32_t kPad = 4;

void put32(ByteVec& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The eight pixels of a packed byte as bytes in memory order (1 black).
constexpr std::array<std::array<std::uint8_t, 8>, 256> kUnpacked = [] {
    std::array<std::array<std::uint8_t, 8>, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i) t[b][i] = ((b >> (7 - i)) & 1) ^ 1;
    return t;
}();

// One row as a pixel per byte (1 black); nothing past the width is written.
void unpack_row(const std::uint8_t* src, std::uint32_t width, std::uint8_t* row) {
    const std::uint32_t whole = width / 8;
    for (std::uint32_t i = 0; i < whole; ++i) std::memcpy(row + 8 * i, kUnpacked[src[i]].data(), 8);
    for (std::uint32_t x = 8 * whole; x < width; ++x) row[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ^ 1;
}

}  // namespace

void segment_of(ByteVec& out, std::uint8_t page, std::uint32_t number, std::uint8_t type,
                std::span<const std::pair<std::uint8_t, std::uint8_t>> referred,
                std::uint8_t retain, ByteView data) {
    const std::size_t count = std::min<std::size_t>(referred.size(), 4);
    put32(out, number);
    out.push_back(type & 0x3F);
    std::uint8_t flags = std::uint8_t((count << 5) | (retain & 1));
    for (std::size_t i = 0; i < count; ++i) flags |= std::uint8_t((referred[i].second & 1) << (1 + i));
    out.push_back(flags);
    for (std::size_t i = 0; i < count; ++i) out.push_back(referred[i].first);
    out.push_back(page);
    put32(out, data.size() >= 0xFFFF'FFFFull ? 0xFFFF'FFFFu : std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

void region_information(ByteVec& out, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                        std::uint32_t y) {
    for (std::uint32_t v : {width, height, x, y}) put32(out, v);
    out.push_back(0);
}

void at_pixels(ByteVec& out) { out.insert(out.end(), std::begin(kAtBytes), std::end(kAtBytes)); }

ByteVec generic_region(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                       ByteView coded) {
    ByteVec out;
    out.reserve(coded.size() + 26);
    region_information(out, width, height, x, y);
    out.push_back(kGenericFlags);
    at_pixels(out);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

namespace {

// The end of the stretch of pixels from x (white, in a white context) on
// that stay white with their context: the first x' > x where the pixel, the
// pixel at x' + 3 in the row above or at x' + 2 two rows up is black, else
// the width. Eight pixels are looked at a time while all their bytes lie in
// the row buffers.
std::int64_t white_stretch_end(const std::uint8_t* c, const std::uint8_t* u, const std::uint8_t* t, std::int64_t x,
                               std::uint32_t width) {
    const auto w = std::int64_t(width);
    ++x;
    for (; x + 8 <= w; x += 8) {
        std::uint64_t a, b, d;
        std::memcpy(&a, c + x, 8);
        std::memcpy(&b, u + x + 3, 8);
        std::memcpy(&d, t + x + 2, 8);
        if (const std::uint64_t any = a | b | d) {
            if constexpr (std::endian::native == std::endian::little)
                return x + std::countr_zero(any) / 8;
            else
                return x + std::countl_zero(any) / 8;
        }
    }
    while (x < w && !(c[x] | u[x + 3] | t[x + 2])) ++x;
    return x;
}

// The part of a template-0 context given by the row above, from the window
// of its pixels x - 3 .. x + 3 (bit 0 the leftmost): those at x - 2 .. x + 2
// are context bits 4-8, x + 3 bit 12 and x - 3 bit 13.
constexpr std::array<std::uint16_t, 128> kAboveBits = [] {
    std::array<std::uint16_t, 128> t{};
    for (unsigned w = 0; w < 128; ++w)
        t[w] = std::uint16_t(((w >> 1) & 0x1F) << 4 | ((w >> 6) & 1) << 12 | (w & 1) << 13);
    return t;
}();
// The part given by the row two up, from its pixels x - 2 .. x + 2: those at
// x - 1 .. x + 1 are bits 9-11, x + 2 bit 14 and x - 2 bit 15.
constexpr std::array<std::uint16_t, 32> kTwoUpBits = [] {
    std::array<std::uint16_t, 32> t{};
    for (unsigned w = 0; w < 32; ++w)
        t[w] = std::uint16_t(((w >> 1) & 7) << 9 | ((w >> 4) & 1) << 14 | (w & 1) << 15);
    return t;
}();

// Codes `height` rows of `width` pixels with template 0 into `e` over
// `contexts`; `fill(y, row)` writes row y as a pixel per byte (1 black) at
// row[0 .. width). With `tpgdon` each row first codes whether it repeats the
// row above, and a repeat codes nothing more. False, with the rows
// unfinished, once the encoder has emitted `limit` bytes.
template <typename Fill>
bool code_rows(mq::MqEncoder& e, std::uint8_t* contexts, std::uint32_t width, std::uint32_t height,
               bool tpgdon, const Limit& limit, Fill&& fill) {
    mq::MqEncoder::Local coder(e);
    std::vector<std::uint8_t> buffers[3];
    for (auto& b : buffers) b.assign(std::size_t(width) + 2 * kPad + kRowFillRoom, 0);
    std::uint8_t* two_up = buffers[0].data();
    std::uint8_t* up = buffers[1].data();
    std::uint8_t* cur = buffers[2].data();
    bool ltp = false;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (limit.reached(coder.size())) return false;
        std::swap(two_up, up);
        std::swap(up, cur);  // the oldest row becomes the current one
        fill(y, cur + kPad);
        if (tpgdon) {
            const bool typical = std::memcmp(cur + kPad, up + kPad, width) == 0;
            coder.encode(contexts[kTypicalContext], typical != ltp);
            ltp = typical;
            if (typical) continue;
        }
        // The row, the row above and the row two up, each zero for kPad
        // pixels on both sides. Before pixel x, `above` holds the row above
        // from x - 4 to x + 2 and `top` the row two up from x - 3 to x + 1
        // (bit 0 the leftmost); the padding reads as white.
        const std::uint8_t* c = cur + kPad;
        const std::uint8_t* u = up + kPad;
        const std::uint8_t* t = two_up + kPad;
        std::uint32_t above = std::uint32_t(u[0]) << 4 | std::uint32_t(u[1]) << 5 | std::uint32_t(u[2]) << 6;
        std::uint32_t top = std::uint32_t(t[0]) << 3 | std::uint32_t(t[1]) << 4;
        std::uint32_t left = 0;
        for (std::int64_t x = 0; x < std::int64_t(width); ++x) {
            above = above >> 1 | std::uint32_t(u[x + 3]) << 6;
            top = top >> 1 | std::uint32_t(t[x + 2]) << 4;
            const std::uint32_t cx = left | kAboveBits[above] | kTwoUpBits[top];
            const std::uint32_t pixel = c[x];
            if ((cx | pixel) == 0) {
                // A white pixel in a white neighbourhood: the pixels after it
                // stay so while each one, the pixel three on in the row above
                // and two on in the row two up are white. The whole stretch
                // is coded at once; its last pixel's context is white too,
                // and so every pixel of both windows.
                const std::int64_t end = white_stretch_end(c, u, t, x, width);
                coder.encode_repeated(contexts[0], false, std::size_t(end - x));
                x = end - 1;
                above = top = left = 0;
                continue;
            }
            coder.encode(contexts[cx], pixel != 0);
            left = (left << 1 | pixel) & 0xF;
        }
    }
    return true;
}

}  // namespace

std::optional<ByteVec> code_generic(ByteView data, std::uint32_t width, std::uint32_t height, bool tpgdon,
                                    Limit limit) {
    const std::size_t row_bytes = (std::size_t(width) + 7) / 8;
    std::vector<std::uint8_t> contexts(kGenericContexts, 0);
    mq::MqEncoder e;
    if (!code_rows(e, contexts.data(), width, height, tpgdon, limit, [&](std::uint32_t y, std::uint8_t* row) {
            unpack_row(data.data() + row_bytes * y, width, row);
        }))
        return std::nullopt;
    return std::move(e).finish();
}

std::optional<ByteVec> code_generic_rows(const RowFill& fill, std::uint32_t width, std::uint32_t height, bool tpgdon,
                                         Limit limit) {
    std::vector<std::uint8_t> contexts(kGenericContexts, 0);
    mq::MqEncoder e;
    if (!code_rows(e, contexts.data(), width, height, tpgdon, limit, fill)) return std::nullopt;
    return std::move(e).finish();
}

void code_bitmap(mq::MqEncoder& e, std::span<std::uint8_t, kGenericContexts> contexts, ByteView bits,
                 std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& scratch) {
    // The bitmap is copied with kPad zero pixels each side of every row and
    // two zero rows above, so that the windows read zeros outside it. A
    // symbol is small and dense: each pixel is coded on its own, its
    // context made from seven pixels of the row above and five of the row
    // two up as they slide along.
    const std::size_t stride = std::size_t(width) + 2 * kPad;
    scratch.assign(stride * (std::size_t(height) + 2), 0);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(scratch.data() + stride * (y + 2) + kPad, bits.data() + std::size_t(width) * y, width);
    std::uint8_t* const context_of = contexts.data();
    mq::MqEncoder::Local coder(e);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The pixel two up from x is at p[x], the one above at
        // p[x + stride], the pixel itself at p[x + 2 * stride].
        const std::uint8_t* p = scratch.data() + stride * y + kPad;
        std::uint32_t above = std::uint32_t(p[stride]) << 4 | std::uint32_t(p[stride + 1]) << 5 |
                              std::uint32_t(p[stride + 2]) << 6;
        std::uint32_t two_up = std::uint32_t(p[0]) << 3 | std::uint32_t(p[1]) << 4;
        std::uint32_t left = 0;
        for (const std::uint8_t* const end = p + width; p != end; ++p) {
            above = above >> 1 | std::uint32_t(p[stride + 3]) << 6;
            two_up = two_up >> 1 | std::uint32_t(p[2]) << 4;
            const std::uint32_t pixel = p[2 * stride];
            coder.encode(context_of[left | kAboveBits[above] | kTwoUpBits[two_up]], pixel != 0);
            left = (left << 1 | pixel) & 0xF;
        }
    }
}

void page_information(ByteVec& out, std::uint32_t number, std::uint32_t width, std::uint32_t height) {
    ByteVec info;
    for (std::uint32_t v : {width, height, 0u, 0u}) put32(info, v);
    info.insert(info.end(), {0x01, 0x00, 0x00});
    segment_of(out, 1, number, kPageInformation, {}, 0, info);
}

std::optional<FilterError> check_raster(ByteView data, std::uint32_t width, std::uint32_t height) {
    if (width < 1 || height < 1 || width > kMaxEncodeSide || height > kMaxEncodeSide ||
        std::uint64_t(width) * height > kMaxEncodeSamples)
        return FilterError::unsupported(fmt::format("JBIG2 encoding of {} × {} samples", width, height));
    const std::uint64_t row_bytes = (std::uint64_t(width) + 7) / 8;
    if (data.size() < row_bytes * height)
        return FilterError::corrupt(
            "JBIG2Decode", fmt::format("{} bytes for {} rows of {} samples", data.size(), height, width));
    return std::nullopt;
}

std::optional<ByteVec> generic_stream(ByteView data, std::uint32_t width, std::uint32_t height, Limit limit) {
    // Everything but the coded data: the page information segment, the
    // generic region's segment header and its fields before the data.
    ByteVec frame;
    page_information(frame, 0, width, height);
    segment_of(frame, 1, 1, kImmediateLosslessGeneric, {}, 0, generic_region(width, height, 0, 0, {}));
    if (limit.reached(frame.size())) return std::nullopt;
    const auto coded = code_generic(data, width, height, true, limit.after(frame.size()));
    if (!coded) return std::nullopt;
    ByteVec out;
    out.reserve(coded->size() + frame.size());
    page_information(out, 0, width, height);
    segment_of(out, 1, 1, kImmediateLosslessGeneric, {}, 0, generic_region(width, height, 0, 0, *coded));
    if (limit.reached(out.size())) return std::nullopt;
    return out;
}

std::expected<ByteVec, FilterError> encode_jbig2_generic(ByteView data, std::uint32_t width,
                                                         std::uint32_t height) {
    if (auto refused = check_raster(data, width, height)) return std::unexpected(std::move(*refused));
    return *generic_stream(data, width, height);
}

}  // namespace dovel_filters::jbig2
