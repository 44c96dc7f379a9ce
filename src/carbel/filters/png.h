// PNG row filters (types 0 to 4) as used by the PNG predictors.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace carbel::filters::png {

// Undoes the row filters of `data` (rows of `bytes_per_row` bytes, each led
// by its filter type byte). The error is the I/O error's text.
std::expected<std::vector<std::uint8_t>, std::string> decode_frame(std::span<const std::uint8_t> data,
                                                                   std::size_t bytes_per_pixel,
                                                                   std::size_t bytes_per_row);

// Reconstructs one row in place against the previous row.
void decode_row(std::uint8_t filter, std::size_t bytes_per_pixel, std::span<const std::uint8_t> previous,
                std::span<std::uint8_t> current);

}  // namespace carbel::filters::png
