// PCX image files as 8-bit RGB samples: 24-bit colour in three 8-bit
// planes, 256 colours with a palette, and 2 to 16 colours in 1-bit planes,
// run-length coded scanline by scanline.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "create/error.h"
#include "create/pages.h"

namespace dovel_create {

// The header's length, the largest scanline data and pixel count.
inline constexpr std::size_t kPcxHeader = 128;
inline constexpr std::uint64_t kPcxMaxScanlineBytes = 2147483648ULL;
inline constexpr std::uint64_t kPcxMaxPixels = 715827882;

enum class PcxLayout { Rgb, Indexed, BitPlanes };

struct PcxPalette {
    std::vector<std::uint8_t> colours;  // red, green, blue per entry
    std::size_t data_end = 0;           // where the image data end
};

// The palette of the layout and where the image data end.
PcxPalette pcx_palette(std::span<const std::uint8_t> header, std::span<const std::uint8_t> file, PcxLayout layout,
                       std::uint8_t planes);

// Exactly `height` × `scanline` decoded bytes, or none when the data are
// damaged (cut short, cut inside a run, or a run crossing a scanline's end).
std::optional<std::vector<std::uint8_t>> pcx_scanlines(std::span<const std::uint8_t> data, std::uint32_t height,
                                                       std::uint64_t scanline);

// The image of a PCX file.
std::expected<Embedded, CreateError> pcx(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace dovel_create
