/*
 * Decodes an embedded JBIG2 image after a chain of refusals: the allowance, opening the data, the
 * page size, the pixel cap and the output limit are all settled before the row buffer is made. The
 * budget is the caller's own variable, drawn on first for reading the input and then for decoding.
 */
#include "filters/jbig2/decode.h"

#include <fmt/format.h>

#include "filters/ccitt.h"
#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/image.h"

namespace dovel_filters::jbig2::decode {

namespace {

constexpr std::string_view kFilter = "JBIG2Decode";

FilterError corrupt(const lurra_jbig2::DecodeError& e) {
    return FilterError::corrupt(kFilter, std::string(e.message()));
}

}  // namespace

std::expected<ByteVec, FilterError> decode_jbig2_within(ByteView data,
                                                        std::optional<ByteView> globals,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint64_t limit, std::uint64_t& budget) {
    if (height == 0) return ByteVec{};
    if (budget == 0) return std::unexpected(FilterError::image_work());
    const std::uint64_t bytes = lurra_jbig2::sat_add(data.size(), globals ? globals->size() : 0);
    if (!lurra_jbig2::charge_reading(budget, bytes))
        return std::unexpected(FilterError::image_work());
    auto image = lurra_jbig2::Image::new_embedded(
        data, globals ? std::optional<lurra_jbig2::Bytes>(*globals) : std::nullopt);
    if (!image) return std::unexpected(corrupt(image.error()));
    if (image->width() != width || image->height() != height)
        return std::unexpected(FilterError::corrupt(
            kFilter, fmt::format("a page of {} × {} pixels for an image of {} × {}", image->width(),
                                 image->height(), width, height)));
    // Widening before the multiplication keeps the product of two 32-bit sides from wrapping.
    if (std::uint64_t(width) * height > kMaxPagePixels)
        return std::unexpected(
            FilterError::unsupported(fmt::format("JBIG2 pages of {} × {} pixels", width, height)));
    // Rows are padded to whole bytes: 12 × 5 pixels take 2 × 5 = 10 bytes, so a limit of 10 passes
    // and 9 is refused.
    if ((std::uint64_t(width) + 7) / 8 * height > limit)
        return std::unexpected(FilterError::limit(limit));
    ccitt::Rows rows(width, height);
    if (auto st = image->decode_within(rows, budget); !st) {
        // A failure that leaves the budget at zero is reported as too much work, and one with
        // budget left as corrupt data.
        if (budget == 0) return std::unexpected(FilterError::image_work());
        return std::unexpected(corrupt(st.error()));
    }
    return rows.take();
}

}  // namespace dovel_filters::jbig2::decode
