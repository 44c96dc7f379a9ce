// Page image encoding: a rendered page bitmap (premultiplied RGBA8, rows top
// to bottom) becomes the bytes of a PNG, JPEG or TIFF file.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dovel_engine::export_ {

// `export` is a C++ keyword: the module's namespace is `export_`.

using Encoded = std::expected<std::vector<std::uint8_t>, std::string>;

// 0 PNG, 1 JPEG, anything else TIFF.
using ImageFormat = std::uint8_t;
inline constexpr ImageFormat kPng = 0;
inline constexpr ImageFormat kJpeg = 1;
inline constexpr ImageFormat kTiff = 2;

// A raster with at least this many pixels is refused.
inline constexpr std::uint64_t MAX_RASTER_PIXELS = std::uint64_t{1} << 62;

// Nothing when `len` is width × height × 4 of a non-empty raster, else the
// message.
std::expected<void, std::string> check_raster(std::uint32_t width, std::uint32_t height, std::size_t len);

// Called once an encoder has read the last of `rgba`, so that a caller done
// with the pixels can let them go before the compressed file is made (a
// page's pixels and its filtered rows are then never held at once with the
// compressor's output).
using DoneReading = std::function<void()>;

// RGB when every alpha is 255, else un-premultiplied RGBA; zlib level 3 and
// adaptive row filters; only IHDR, IDAT and IEND.
Encoded encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                   const DoneReading& done_reading = {});
// Flattened onto white; quality clamped to 1 … 100; JFIF density in dots
// per inch.
Encoded encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                    std::uint8_t quality, double dpi);
// Flattened onto white; little-endian, LZW strips, resolution r / 100 per
// inch.
Encoded encode_tiff(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, double dpi);
Encoded encode_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                     ImageFormat format, std::uint8_t quality, double dpi, const DoneReading& done_reading = {});

}  // namespace dovel_engine::export_
