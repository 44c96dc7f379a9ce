// Reading PNG files into RGBA pixels, for tests and benchmarks that hand
// pages drawn by another renderer to our code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace dovel_testing {

struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows from the top
};

// The file's pixels as 8-bit RGBA (opaque where it has no alpha); none when
// it can't be read.
std::optional<RgbaImage> read_png_rgba(const std::filesystem::path& path);

}  // namespace dovel_testing
