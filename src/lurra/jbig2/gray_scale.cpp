#include "lurra/jbig2/gray_scale.h"

#include <memory>

#include "lurra/jbig2/decode/generic.h"

namespace lurra_jbig2::gray_scale {
namespace {

using decode::generic::AdaptivePixel;

// The fixed adaptive pixels of gray-scale planes: each template's nominal ones.
constexpr AdaptivePixel kPlanePixels0[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
constexpr AdaptivePixel kPlanePixels1[1] = {{3, -1}};
constexpr AdaptivePixel kPlanePixels2[1] = {{2, -1}};

// ORs 1 << j into the values of the set pixels of one plane row, eight
// cells at a time.
void accumulate_row(const std::uint32_t* row, std::uint32_t width, std::uint32_t j, std::uint32_t* values) {
    const std::uint32_t bit = std::uint32_t(1) << j;
    const std::uint32_t groups = width / 8;
    for (std::uint32_t k = 0; k < groups; ++k) {
        const std::uint32_t byte = (row[k / 4] >> (24 - 8 * (k % 4))) & 0xFF;
        if (byte == 0) continue;
        std::uint32_t* v = values + 8 * k;
        for (int i = 0; i < 8; ++i) v[i] |= ((byte >> (7 - i)) & 1) ? bit : 0;
    }
    for (std::uint32_t x = groups * 8; x < width; ++x)
        if ((row[x / 32] >> (31 - x % 32)) & 1) values[x] |= bit;
}

}  // namespace

Result<std::vector<std::uint32_t>> decode_bitplanes(std::uint32_t bpp, std::uint32_t width, std::uint32_t height,
                                                    const PlaneDecoder& planes) {
    auto plane = Bitmap::make(width, height);
    if (!plane) return error::fail(plane.error());
    std::vector<std::uint32_t> values(std::size_t(width) * height, 0);
    std::vector<std::uint32_t> previous(plane->words().size(), 0);
    for (std::uint32_t j = bpp; j-- > 0;) {
        plane->clear();
        if (auto s = planes(*plane); !s) return error::fail(s.error());
        auto words = plane->words();
        if (j + 1 < bpp)
            for (std::size_t i = 0; i < words.size(); ++i) words[i] ^= previous[i];
        for (std::uint32_t y = 0; y < height; ++y)
            accumulate_row(plane->row(y), width, j, values.data() + std::size_t(y) * width);
        std::copy(words.begin(), words.end(), previous.begin());
    }
    return values;
}

PlaneDecoder decode_mmr(Bytes data) {
    auto offset = std::make_shared<std::uint64_t>(0);
    return [data, offset](Bitmap& plane) -> Status {
        const Bytes rest = *offset < data.size() ? data.subspan(*offset) : Bytes{};
        auto used = decode::generic::decode_bitmap_mmr(plane, rest);
        if (!used) return error::fail(used.error());
        *offset += *used;
        return {};
    };
}

PlaneDecoder decode_arithmetic(ArithmeticDecoder& decoder, ContextStore store, std::uint8_t gb_template,
                               const Bitmap* skip) {
    std::span<const AdaptivePixel> at = gb_template == 0   ? std::span<const AdaptivePixel>(kPlanePixels0)
                                        : gb_template == 1 ? std::span<const AdaptivePixel>(kPlanePixels1)
                                                           : std::span<const AdaptivePixel>(kPlanePixels2);
    return [&decoder, store, gb_template, skip, at](Bitmap& plane) -> Status {
        decode::generic::decode_bitmap_arithmetic_coding(plane, decoder, store, gb_template, false, at, skip);
        return {};
    };
}

}  // namespace lurra_jbig2::gray_scale
