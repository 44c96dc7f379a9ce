// The stream filter chain: filter names, what a caller tells the chain about
// an image, what the chain gives back and its two failure kinds, and the
// per-step output limits that bound every data filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::object::dict {
class Dict;
}

namespace lurra_syntax::filter {

using byte_reader::Bytes;
using object::dict::Dict;

// Output limit of one data filter step.
inline constexpr std::uint64_t STEP_OUTPUT_LIMIT = 268'435'456;
// Ceiling of the last step of an image with known geometry.
inline constexpr std::uint64_t IMAGE_OUTPUT_LIMIT = 1'073'741'824;
inline constexpr std::uint64_t NO_LIMIT = UINT64_MAX;

enum class Filter : std::uint8_t {
    AsciiHexDecode,
    Ascii85Decode,
    LzwDecode,
    FlateDecode,
    RunLengthDecode,
    CcittFaxDecode,
    Jbig2Decode,
    DctDecode,
    JpxDecode,
    Crypt,
};

// The filter a name stands for (byte for byte), or nothing.
std::optional<Filter> from_name(std::string_view name);

struct ImageHints {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint8_t> bits_per_component;
    std::optional<std::uint8_t> component_count;
    bool palette_indices = false;
    // The image dictionary gives an /Indexed colour space: a JPEG 2000
    // file's own palette (with its component mapping and channel
    // definitions) is left alone, the samples being the indices it reads.
    bool indexed_space = false;
};

enum class ImageColorSpace : std::uint8_t { Gray, Rgb, Cmyk, Other };

struct ImageInfo {
    std::optional<std::vector<std::uint8_t>> alpha;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImageColorSpace color_space = ImageColorSpace::Gray;
    std::uint8_t other_components = 0;  // Other only
    std::uint8_t bits_per_component = 8;
};

enum class FilterFailure : std::uint8_t { ImageCodec = 0, DataFilter = 1 };

// Bytes borrowed from the data read, or owned.
class RawData {
public:
    RawData() = default;
    static RawData borrowed(Bytes b) {
        RawData d;
        d.view_ = b;
        return d;
    }
    static RawData owned(std::vector<std::uint8_t> v) {
        RawData d;
        d.owned_ = std::move(v);
        d.is_owned_ = true;
        return d;
    }
    Bytes bytes() const { return is_owned_ ? Bytes(owned_) : view_; }
    const std::uint8_t* data() const { return bytes().data(); }
    std::size_t size() const { return bytes().size(); }
    bool is_borrowed() const { return !is_owned_; }
    // The bytes as an owned vector (moved out when owned).
    std::vector<std::uint8_t> into_vec() &&;

private:
    Bytes view_;
    std::vector<std::uint8_t> owned_;
    bool is_owned_ = false;
};

struct FilterResult {
    RawData data;
    std::optional<ImageInfo> image;
};

// The output limit of entry `index` of `count` entries (`last` when it is the
// last of the list), bounded by the caller's limit.
std::uint64_t step_limit(bool last, const ImageHints& hints, std::uint64_t caller_limit);

// ASCIIHexDecode: nothing on a byte that is neither a digit nor white space.
std::optional<std::vector<std::uint8_t>> decode_ascii_hex(Bytes input);
// ASCII85Decode within `limit` output bytes.
std::optional<std::vector<std::uint8_t>> decode_ascii_85(Bytes input, std::uint64_t limit);
// RunLengthDecode within `limit` output bytes.
// With `row_bytes` (the last step of an image's filters: the bytes of one
// row of samples), data that ends without its end-of-data byte still gives
// the whole rows decoded, as long as there is one; otherwise it fails.
std::optional<std::vector<std::uint8_t>> decode_run_length(Bytes input, std::uint64_t limit,
                                                           std::uint64_t row_bytes = 0);

}  // namespace lurra_syntax::filter
