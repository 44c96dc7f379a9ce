// The page information segment's data.
#pragma once

#include <cstdint>
#include <optional>

#include "lurra/jbig2/reader.h"

namespace lurra_jbig2::page_info {

// Page height of a striped page whose height is given by its stripes.
inline constexpr std::uint32_t kUnknownHeight = 0xFFFF'FFFFu;

struct PageInformation {
    std::optional<std::uint32_t> x_resolution;
    std::optional<std::uint32_t> y_resolution;
    std::uint16_t max_stripe_size = 0;
    bool striped = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool eventually_lossless = false;
    bool might_contain_refinements = false;
    bool requires_auxiliary_buffers = false;
    bool combination_operator_overridden = false;
    bool might_contain_coloured_segments = false;
    std::uint8_t default_combination_operator = 0;
    std::uint8_t default_pixel = 0;

    friend bool operator==(const PageInformation&, const PageInformation&) = default;
};

Result<PageInformation> parse_page_information(Reader& reader);

}  // namespace lurra_jbig2::page_info

namespace lurra_jbig2 {
using page_info::PageInformation;
}
