// Clearing the pixels of an image XObject that lie under redaction marks.
// `clear` decodes the image within the operation's image allowance, sets
// every sample whose pixel cell overlaps a mark to the value that paints
// nothing (a mask image) or to 0, and stores the samples again in the
// smallest of Flate, CCITT Group 4 and (for images that were JBIG2) JBIG2.
// What can't be cleared exactly (masks, soft masks, lossy or unknown
// filters, unusual colour spaces, sizes past the limits, damaged or short
// data) is answered with removing the image whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "content/matrix.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/object.h"
#include "redact/page.h"

namespace dovel_redact::image {

// Pixels an image may have to be cleared rather than removed.
inline constexpr std::uint64_t kMaxPixels = 67'108'864;
// Bound on the row and total byte counts of the samples.
inline constexpr std::uint64_t kMaxSampleBytes = std::uint64_t{1} << 61;
// Decoding headroom beyond the samples.
inline constexpr std::uint64_t kDecodeSlack = 4096;

// Whether a filter name is the fax filter (either spelling).
bool is_fax_filter(std::string_view name);
// Whether a filter name is one of the general byte filters (Flate, LZW,
// ASCIIHex, ASCII85, RunLength, with their inline abbreviations).
bool is_byte_filter(std::string_view name);

// Whether every element of a filter list is a name the general decoder
// accepts; true for an empty list.
bool all_general_filters(std::span<const dovel_cos::object::Object> filters);

// The colour components of an image's /ColorSpace, or none (absent,
// DeviceN, Pattern, unknown, an unreadable ICC stream).
std::optional<std::uint32_t> components(const Document& doc, const Dict& dict);

// Whether the image's data lives in an external file (/F present and not
// Null once followed).
bool data_elsewhere(const Document& doc, const Dict& dict);

// The size of the stream as written: its dictionary plus its data.
std::uint64_t stored_len(const dovel_cos::object::Stream& stream);

// The samples stored as Flate, or as Group 4 (one bit per pixel) or JBIG2
// (samples that were JBIG2) when that is strictly smaller.
dovel_cos::object::Stream smallest(const Dict& dict, std::span<const std::uint8_t> samples, std::uint64_t len,
                                   std::uint64_t width, std::uint64_t height, bool one_bit, bool from_jbig2);

struct Outcome {
    enum class Kind : std::uint8_t { Unchanged, RemoveWhole, Replaced };
    Kind kind = Kind::Unchanged;
    // The replacement image (Replaced only).
    dovel_cos::object::Stream stream;
};

// Clears the pixels of `image`, drawn with `matrix` (its unit square to page
// space), that overlap `marks`.
Outcome clear(const Document& doc, const dovel_cos::object::Stream& image, const dovel_content::Matrix& matrix,
              std::span<const Rect> marks, dovel_cos::budget::ImageBudget& budget);

}  // namespace dovel_redact::image
