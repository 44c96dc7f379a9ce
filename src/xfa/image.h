// Pictures of XFA forms: the kind of a picture file by its first bytes, its
// pixel size from the header, the repair of BMP files whose pixel-data offset
// ignores their palette, and the decoding of PNG, GIF, BMP and TIFF pictures
// into 8-bit gray or RGB samples with an optional alpha plane. JPEG pictures
// are never decoded here; the PDF writer embeds them as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovel_xfa::image {

enum class ImageKind : std::uint8_t { Jpeg, Png, Gif, Bmp, Tiff };

// Limits of a picture: sides below 65,536, at most 20,000,000 pixels, the
// memory the GIF, BMP and TIFF decoders may use, the PNG decoder's
// allocation limit.
inline constexpr std::uint32_t kMaxSide = 65535;
inline constexpr std::uint64_t kMaxPixels = 20000000;
inline constexpr std::uint64_t kMaxDecoderBytes = 80000000;
inline constexpr std::uint64_t kMaxPngAlloc = 67108864;

inline constexpr std::string_view kUndecodable = "an image could not be decoded and is left out: {}";
inline constexpr std::string_view kTooManyPixels =
    "an image has more than {} million pixels and is left out";

// The stored pixel (column, row) of a `w` × `h` picture shown at (x, y)
// once it is turned upright by its orientation (1 to 8, as TIFF and EXIF
// number them; 5 to 8 swap the sides).
std::pair<std::uint32_t, std::uint32_t> oriented_source(int orientation, std::uint32_t w, std::uint32_t h,
                                                        std::uint32_t x, std::uint32_t y);

// The kind of a picture file, or none.
std::optional<ImageKind> kind(std::span<const std::uint8_t> bytes);

// (width, height) in pixels read from the header without decoding (a TIFF
// turned by a quarter turn has them swapped); none when unreadable or 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(
    std::span<const std::uint8_t> bytes);

// The BMP file with its pixel-data offset set where the header, colour
// masks and palette end, or the bytes unchanged.
std::vector<std::uint8_t> bmp_with_pixel_offset(std::span<const std::uint8_t> bytes);

// A decoded picture: rows top first, 8 bits per component.
struct Decoded {
    std::vector<std::uint8_t> samples;               // 1 (gray) or 3 (RGB) per pixel
    std::optional<std::vector<std::uint8_t>> alpha;  // absent when all opaque
    std::string_view color_space;                    // "DeviceGray" or "DeviceRGB"
    std::uint32_t width = 0, height = 0;
};

// The picture decoded, or the warning that says why it is left out.
std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes);
// The warning `decode` gives for the picture, none when it decodes: a BMP's
// pixels are not read (its every refusal is known from its header and its
// run lengths), a PNG, GIF or TIFF is decoded and let go.
std::optional<std::string> undecodable_reason(std::span<const std::uint8_t> bytes);
// How many pictures this process has decoded to pixels (`decode`, and
// `undecodable_reason` of a PNG, GIF or TIFF): a counter the tests read.
std::uint64_t pixel_decodes();
// How many of those were BMP pictures read straight into gray samples
// (`read_bmp_gray`), without RGBA pixels: a counter the tests read.
std::uint64_t gray_bmp_reads();

// An 8-bit RGBA picture as the GIF, BMP and TIFF readers give it.
struct Rgba {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // 4 bytes a pixel
};

// Why a reader refused a picture: a limit, or another fault with its text.
struct Refusal {
    bool limit = false;
    std::string reason;
};

// The project's bounded BMP reader: the size, and the first frame within
// `kMaxDecoderBytes`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> bmp_size(std::span<const std::uint8_t> bytes);
// Without `pixels`, the picture is checked alone and comes with no pixels.
std::expected<Rgba, Refusal> read_bmp(std::span<const std::uint8_t> bytes, bool pixels = true);
// `read_bmp` of `bmp_with_pixel_offset(bytes)`, without copying the bytes.
std::expected<Rgba, Refusal> read_bmp_repaired(std::span<const std::uint8_t> bytes,
                                               bool pixels = true);

// The samples `decode` gives for a BMP file stored uncompressed at 1, 4, 8
// or 24 bits a pixel whose every pixel is gray (its pixel-data offset
// repaired as `read_bmp_repaired` does), read straight from its rows into
// one gray byte a pixel; none for any other BMP file, which `decode` reads
// through its RGBA pixels.
std::optional<Decoded> read_bmp_gray(std::span<const std::uint8_t> bytes);

// The first frame of a GIF on its logical screen, the screen and the
// frame's rows within `limit` bytes at 4 bytes a pixel.
std::expected<Rgba, Refusal> read_gif(std::span<const std::uint8_t> bytes, std::uint64_t limit = kMaxDecoderBytes);

}  // namespace dovel_xfa::image
