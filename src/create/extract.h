// Image extraction: the image XObjects of a COS document turned back into
// standalone files.
//
// A stream whose only filter is DCTDecode comes out as its stored JPEG
// bytes whenever its look needs no mask and no CMYK conversion; every other
// image is decoded to 8-bit samples, converted to RGB through its colour
// space and /Decode array, given alpha from its soft mask, stencil mask or
// colour key (un-premultiplied against a /Matte colour), and written as PNG.
// Calibrated and ICC-based samples are taken as device samples of the same
// component count.
//
// The batch export walks chosen pages (Forms included), converts each image
// once and reports every image it had to leave out with its reason; the
// single-image entries convert one object by number. Nothing here changes
// the document or keeps state between calls; every decoding is paid from an
// `ImageBudget`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cos/image_budget.h"
#include "cos/obj_ref.h"
#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_create::extract {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using Bytes = std::vector<std::uint8_t>;

// Forms below the page resources that are searched for images.
inline constexpr std::uint32_t kMaxFormDepth = 12;
// Largest image (or mask) decoded, in pixels.
inline constexpr std::uint64_t kMaxPixels = 100'000'000;
// Largest decoded image stream.
inline constexpr std::uint64_t kMaxDecoded = 1'073'741'824;
// Largest decoded lookup table of an indexed colour space.
inline constexpr std::uint64_t kMaxLookup = 65'536;
// Smallest byte ceiling of the files one export holds.
inline constexpr std::uint64_t kMinCeiling = 2'147'483'648;

inline constexpr std::string_view kRefused = "more image decoding than one operation may do";
inline constexpr std::string_view kOverCeiling = "more images than one export can hold";
// How the message of an image over kMaxPixels ends ("W × H is too large to export").
inline constexpr std::string_view kTooLarge = "is too large to export";

// How the message of a stream whose decoding stopped at its byte limit
// begins and ends ("... exceeds the limit of N bytes").
inline constexpr std::string_view kDecodedPastLimit = "stream data could not be decoded: decoded output exceeds the limit of ";
inline constexpr std::string_view kDecodedPastLimitEnd = " bytes";

// Whether a conversion failed at one of the limits above (the image budget
// spent, more pixels than are decoded, or a stream decoding to more than
// kMaxDecoded) rather than on the image's data.
inline bool past_a_limit(std::string_view message) {
    return message == kRefused || message.ends_with(kTooLarge) ||
           (message.starts_with(kDecodedPastLimit) && message.ends_with(kDecodedPastLimitEnd));
}

// One converted image: "jpg" (stored JPEG bytes) or "png".
struct ImageFile {
    std::string_view extension;
    Bytes bytes;
    // A soft mask or stencil mask of the image was past one of the limits
    // above (its pixels, or its decoded stream) and was left out: the
    // picture shows without it.
    bool mask_left_out = false;
};

// One image file of a batch export.
struct ExtractedImage {
    Bytes bytes;
    std::string_view extension;
    std::size_t page = 0;  // 0-based page where it was first met
    ObjRef object;
    std::uint32_t width = 0, height = 0;
};

struct Skipped {
    std::size_t page = 0;
    ObjRef object;
    std::string message;
    friend bool operator==(const Skipped&, const Skipped&) = default;
};

struct ImageExport {
    std::vector<ExtractedImage> images;
    std::vector<Skipped> skipped;
};

// ---- the driver ----

// An image's /Width or /Height as stored: an Integer, or a finite whole Real
// (saturated); anything else, a reference included, 0.
std::int64_t side(const Dict& dict, std::string_view key);

// Every image the given pages draw (in the caller's page order), each once,
// under the first page that draws it; images whose smaller side is below
// `min_side` are left out silently. Never fails.
ImageExport extract_images(const Document& doc, std::span<const std::size_t> pages, std::uint32_t min_side);
// The same under the caller's budget, which the export spends.
ImageExport extract_images_within(const Document& doc, std::span<const std::size_t> pages, std::uint32_t min_side,
                                  ImageBudget& budget);

// One object converted under a fresh budget; "not an image" for anything but
// an image stream.
std::expected<ImageFile, std::string> image_file(const Document& doc, std::uint32_t number,
                                                 std::uint16_t generation);
// `decode_limit` (at most kMaxDecoded) bounds each decoded stream.
std::expected<ImageFile, std::string> image_file_within(const Document& doc, std::uint32_t number,
                                                        std::uint16_t generation, ImageBudget& budget,
                                                        std::uint64_t decode_limit = kMaxDecoded);

// Appends the image XObjects reachable from one resource dictionary, Forms
// entered depth first (each once per `forms_seen`) down to kMaxFormDepth.
void collect(const Document& doc, const Dict& resources, std::uint32_t depth, std::set<ObjRef>& forms_seen,
             std::vector<ObjRef>& list);

// ---- one image ----

// The colour space of an image as extraction understands it.
struct Space {
    enum class Kind : std::uint8_t { Gray, Rgb, Cmyk, Indexed };
    Kind kind = Kind::Gray;
    // Indexed only: the table as stored, the base space and the highest index.
    Bytes lookup;
    std::shared_ptr<const Space> base;
    std::uint8_t hival = 0;

    // Samples per pixel: 1, 3, 4, or 1 for Indexed.
    std::uint32_t components() const;
};

// One image stream converted to a file, each decoded stream within
// `decode_limit` (at most kMaxDecoded).
std::expected<ImageFile, std::string> image(const Document& doc, const Stream& stream, ImageBudget& budget,
                                            std::uint64_t decode_limit = kMaxDecoded);

// /Filter as stored: a Name, or the Names of an Array in order.
std::vector<std::string> filters(const Dict& dict);
// The stream decoded within `limit` (at most kMaxDecoded); a COS error as
// its text.
std::expected<Bytes, std::string> decoded(const Document& doc, const Stream& stream, ImageBudget& budget,
                                          std::uint64_t limit = kMaxDecoded);
// /Decode as `n` pairs when it holds exactly 2n finite numbers.
std::optional<std::vector<std::pair<double, double>>> decode(const Document& doc, const Dict& dict, std::size_t n);
// The colour space named by `value` (none: no /ColorSpace).
std::expected<Space, std::string> space(const Document& doc, const Object* value, ImageBudget& budget);
// One byte per sample (16-bit samples keep their high byte, smaller ones
// their raw value); none when the data is shorter than `height` rows.
std::optional<Bytes> unpack(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                            std::uint32_t components, std::uint32_t bpc);
// One row of `per_row` samples at `bpc` bits unpacked to a byte each at `out`.
void unpack_row(const std::uint8_t* row, std::uint64_t per_row, std::uint32_t bpc, std::uint8_t* out);
// A width × height plane of one byte per pixel from a mask or soft mask.
std::optional<Bytes> gray_plane(const Document& doc, const Stream& mask, std::uint64_t width, std::uint64_t height,
                                ImageBudget& budget);
// The same, each decoded stream within `decode_limit`; `at_limit` is
// set when there is no plane because the mask has more than kMaxPixels or
// its stream decodes past the limit.
std::optional<Bytes> gray_plane(const Document& doc, const Stream& mask, std::uint64_t width, std::uint64_t height,
                                ImageBudget& budget, std::uint64_t decode_limit, bool& at_limit);
// A w × h plane resampled to width × height with a triangle filter.
Bytes scaled(std::span<const std::uint8_t> plane, std::uint64_t w, std::uint64_t h, std::uint64_t width,
             std::uint64_t height);

// What a decoded JPEG is converted to.
enum class JpegOut : std::uint8_t { Gray, Rgb };
// The JPEG decoded to grey or RGB bytes, when its frame is width × height.
std::optional<Bytes> jpeg_of_size(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                                  JpegOut out);
// A four-component (CMYK or YCCK) JPEG of the given frame as CMYK bytes.
std::optional<Bytes> jpeg_cmyk_of_size(std::span<const std::uint8_t> data, std::uint64_t width,
                                       std::uint64_t height);

// Takes colours premultiplied against `matte` (1 value for grey, 3 for RGB
// in an RGB buffer) back to straight colour, in place.
void unpremultiply(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> alpha,
                   std::span<const std::uint8_t> matte);

// ---- the PNG writer ----

// An 8-bit RGB file, with alpha interleaved when given; the encoder's text
// on failure.
std::expected<Bytes, std::string> png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb,
                                      std::optional<std::span<const std::uint8_t>> alpha);
// The same file with its rows made one at a time: `row_at(y, out)` writes
// row y as RGB or, with alpha, RGBA bytes (and may write 16 bytes more);
// `two_level` tells that the rows hold two colours only.
std::expected<Bytes, std::string> png_rows(std::uint32_t width, std::uint32_t height, bool alpha,
                                           const std::function<void(std::uint32_t, std::uint8_t*)>& row_at,
                                           bool two_level = false);
// The same file, with two-colour rows given as bits: `bits_at(y)` gives row
// y's ⌈width / 8⌉ bytes (the first pixel in the high bit; 1 for `one`, 0
// for `zero`), which the writer filters without making RGB rows.
std::expected<Bytes, std::string> png_bits(std::uint32_t width, std::uint32_t height,
                                           const std::array<std::uint8_t, 3>& zero, const std::array<std::uint8_t, 3>& one,
                                           const std::function<const std::uint8_t*(std::uint32_t)>& bits_at);
// `count` pixels of RGB and alpha as RGBA.
void interleave_alpha(const std::uint8_t* rgb, const std::uint8_t* alpha, std::size_t count, std::uint8_t* out);

}  // namespace dovel_create::extract
