// The PNG writer of extracted images: 8-bit truecolour, with alpha when the
// image has one; only IHDR, IDAT and IEND; rows filtered adaptively among
// Sub, Up, Average and Paeth; deflate at its fastest setting. Rows are made
// one at a time, so a large image is never held as pixels whole.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "create/extract.h"
#include "filters/png_file.h"

namespace dovel_create::extract {

namespace {

// Deflate at level 1, its fastest: up to 16 MiB of filtered rows go to
// libdeflate in one call, larger images a row at a time through zlib, or,
// when they have two colours only, as runs.
constexpr std::size_t kWholeLimit = std::size_t{16} << 20;

}  // namespace

std::expected<Bytes, std::string> png_rows(std::uint32_t width, std::uint32_t height, bool alpha,
                                           const std::function<void(std::uint32_t, std::uint8_t*)>& row_at,
                                           bool two_level) {
    return dovel_filters::png_file::encode(width, height, alpha ? 4 : 3, row_at, {1, kWholeLimit, two_level});
}

std::expected<Bytes, std::string> png_bits(std::uint32_t width, std::uint32_t height,
                                          const std::array<std::uint8_t, 3>& zero, const std::array<std::uint8_t, 3>& one,
                                          const std::function<const std::uint8_t*(std::uint32_t)>& bits_at) {
    return dovel_filters::png_file::encode_two_level(width, height, zero, one, bits_at, {1, kWholeLimit, true});
}

std::expected<Bytes, std::string> png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb,
                                      std::optional<std::span<const std::uint8_t>> alpha) {
    const std::size_t pixels = alpha ? std::min(alpha->size(), rgb.size() / 3) : rgb.size() / 3;
    const std::size_t have = alpha ? 4 * pixels : rgb.size();
    const std::uint64_t need = std::uint64_t{width} * height * (alpha ? 4 : 3);
    if (have != need)
        return std::unexpected(
            fmt::format("the pixel data holds {} bytes where {} × {} pixels need {}", have, width, height, need));
    if (width == 0 || height == 0) return std::unexpected(std::string("the PNG encoder has no rows to write"));
    return png_rows(width, height, alpha.has_value(), [&](std::uint32_t y, std::uint8_t* out) {
        const std::size_t first = std::size_t{y} * width;
        if (!alpha) {
            std::memcpy(out, rgb.data() + 3 * first, 3 * std::size_t{width});
            return;
        }
        interleave_alpha(rgb.data() + 3 * first, alpha->data() + first, width, out);
    });
}

void interleave_alpha(const std::uint8_t* rgb, const std::uint8_t* alpha, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[4 * i] = rgb[3 * i];
        out[4 * i + 1] = rgb[3 * i + 1];
        out[4 * i + 2] = rgb[3 * i + 2];
        out[4 * i + 3] = alpha[i];
    }
}

}  // namespace dovel_create::extract
