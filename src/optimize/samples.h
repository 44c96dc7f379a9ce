// Image samples for scan clean-up: an image XObject read as plain 8-bit
// samples (black-and-white images as 0 and 255), or a sentence saying why it
// is left alone; and cleaned samples written back into a copy of the image
// dictionary — one-bit images at one bit, JPEG sources as JPEG at the
// caller's quality, everything else as Flate data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/object.h"

namespace dovel_optimize::samples {

// Why an image is not decoded; `message()` is its display.
class NotDecoded {
public:
    enum class Kind : std::uint8_t {
        StencilMask,
        ColourSpace,
        BitsPerSample,
        DecodeRemap,
        Compression,
        AmbiguousJpeg,
        TooLarge,
        Damaged,
    };
    using enum Kind;

    NotDecoded(Kind k, std::int64_t bits = 0) : kind_(k), bits_(bits) {}  // NOLINT: implicit by design
    Kind kind() const { return kind_; }
    // BitsPerSample: the /BitsPerComponent read, 0 when absent or fractional.
    std::int64_t bits() const { return bits_; }
    std::string message() const;
    friend bool operator==(const NotDecoded&, const NotDecoded&) = default;

private:
    Kind kind_;
    std::int64_t bits_;
};

struct DecodedImage {
    // components x width x height bytes, rows from the top.
    std::vector<std::uint8_t> data;
    std::uint32_t components = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool from_jpeg = false;
    bool one_bit = false;
    // A one-bit image with /Decode [1 0].
    bool inverted = false;
};

using Decoded = std::variant<DecodedImage, NotDecoded>;

// The image's samples; changes nothing but the budget.
Decoded decode_samples(const dovel_cos::document::Document& doc, const dovel_cos::object::Stream& image,
                       dovel_cos::budget::ImageBudget& budget);
// A new image stream from a copy of the dictionary holding the samples;
// none when they don't fit their declared size or the JPEG coder refuses.
std::optional<dovel_cos::object::Stream> encode_samples(const dovel_cos::object::Dict& image,
                                                        const DecodedImage& samples, std::uint8_t quality);

// One-bit rows of `width` x `height` unpacked to 0 and 255 (a bit that
// differs from `inverted` is 255); none when the data fail or are short.
std::optional<std::vector<std::uint8_t>> unpack_bits(const dovel_cos::document::Document& doc,
                                                     const dovel_cos::object::Stream& image, std::uint32_t width,
                                                     std::uint32_t height, bool inverted,
                                                     dovel_cos::budget::ImageBudget& budget);
// Whether a /Decode value is [1 0].
bool is_inverted_decode(const dovel_cos::document::Document& doc, const dovel_cos::object::Object& decode);

}  // namespace dovel_optimize::samples
