// PNG encoding of page images into memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dovel_ocr::png {

// An RGBA image (8 bits per channel, rows top to bottom without gaps) as a
// PNG file: colour type RGBA, no interlacing, the encoder's default
// compression and filtering. Fails with the encoder's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height);
// The same for RGB pixels (3 bytes each): colour type RGB, with the
// resolution (pixels per inch, in a pHYs chunk) when one is given.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgb(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::optional<double> dpi = std::nullopt);
// The same of RGBA pixels laid over white (`rgb_on_white`), a row at a
// time as they are written: the same bytes as encode_rgb of the whole
// conversion, without holding it.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgb_on_white(std::span<const std::uint8_t> rgba,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          std::optional<double> dpi = std::nullopt);
// The same for grey pixels (1 byte each): colour type grey.
std::expected<std::vector<std::uint8_t>, std::string> encode_grey(std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::optional<double> dpi = std::nullopt);

}  // namespace dovel_ocr::png
