// Image files as `Embedded` records: everything an image XObject needs,
// not yet written into a document.
//
// The format is told by the leading bytes. JPEG files are kept byte for
// byte under /DCTDecode (after turning them upright when their EXIF data
// says so), JPEG 2000 files under /JPXDecode; PNG, TIFF (every page), GIF,
// BMP and PCX files are decoded into 8-bit samples (1-bit for bilevel TIFF
// pages) with an optional alpha plane as soft mask. Every reader works
// within fixed limits that are checked before memory is committed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "create/error.h"
#include "create/pages.h"

namespace dovel_create {

inline constexpr std::string_view kUnknownImage = "use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image";
inline constexpr std::string_view kNoMemory = "not enough memory for this image";

// PNG: the decoder's allocation limit, the largest output buffer and the
// bound of the output per byte of file (plus a fixed allowance).
inline constexpr std::uint64_t kPngAllocLimit = 67108864;
inline constexpr std::uint64_t kPngMaxBuffer = 2147483648ULL;
inline constexpr std::uint64_t kPngRatio = 33024;
inline constexpr std::uint64_t kPngRatioAllowance = 1048576;

// TIFF: the largest page buffer, the decoder's largest single allocation
// (its intermediate buffers and directory values), the pages' bytes
// together.
inline constexpr std::uint64_t kTiffPageBuffer = 2147483648ULL;
inline constexpr std::uint64_t kTiffIntermediate = 134217728;
inline constexpr std::uint64_t kTiffIfdValues = 1048576;
inline constexpr std::uint64_t kTiffAllPages = 4294967296ULL;

// GIF: the largest logical screen, in pixels.
inline constexpr std::uint64_t kGifMaxScreen = 16777216;

// The images of one file: one record per TIFF page taken (at most
// `max_pages`, all when none), exactly one for every other format.
std::expected<std::vector<Embedded>, CreateError> embed(std::string_view name, std::span<const std::uint8_t> bytes,
                                                        std::optional<std::size_t> max_pages);

// The same, each record handed to `take` as soon as it is decoded and
// dropped after it, so a long TIFF never holds more than one page. A refusal
// after some records were taken is still the call's result.
std::expected<void, CreateError> embed_each(std::string_view name, std::span<const std::uint8_t> bytes,
                                            std::optional<std::size_t> max_pages,
                                            const std::function<void(Embedded&&)>& take);

enum class DecodedFormat { Gif, Bmp };

// A GIF (first frame) or BMP file decoded by the general decoder, at 72
// pixels an inch.
std::expected<Embedded, CreateError> decoded(std::string_view name, std::span<const std::uint8_t> bytes,
                                             DecodedFormat format);

// RGBA samples as gray or RGB samples (gray when every pixel has R = G = B)
// with a soft mask when some alpha is below 255.
Embedded rgba_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, double dpi_x,
                    double dpi_y);

// One ICC chunk of a JPEG's APP2 segments.
struct IccChunk {
    std::uint8_t sequence = 0;
    std::uint8_t count = 0;
    std::span<const std::uint8_t> bytes;
};

// The profile of the chunks, joined in sequence order, when they are
// complete: numbered exactly 1..count, all declaring the first's count.
std::optional<std::vector<std::uint8_t>> jpeg_icc(const std::vector<IccChunk>& chunks);

// The soft-mask image dictionary of `width` by `height` alpha samples.
dovel_cos::object::Dict soft_mask_dict(std::uint32_t width, std::uint32_t height);

namespace embed_detail {
// The TIFF reader: each page (up to the limit) handed to `take`.
std::expected<void, CreateError> tiff_pages(std::string_view name, std::span<const std::uint8_t> bytes,
                                            std::optional<std::size_t> max_pages,
                                            const std::function<void(Embedded&&)>& take);
// The most samples a file of `file_size` bytes can decode to: the
// compression-ratio bound (file length × 33,024 + 1 MiB, saturating),
// checked against a header's declared size before any buffer is made.
std::uint64_t output_bound(std::size_t file_size);
// A buffer of `size` bytes, or none when memory is short.
std::optional<std::vector<std::uint8_t>> try_buffer(std::size_t size);
}  // namespace embed_detail

}  // namespace dovel_create
