/*
 * Decodes image streams to one byte per sample and codes such samples back into a stream. Decoding
 * first checks the dictionary, from the cheapest refusal to the most costly, and only then spends
 * the image budget on the data; a refusal carries a reason that can be put into words. The decoded
 * image remembers whether it came from JPEG, from one bit per pixel or with inverted values, and
 * encoding relies on those marks to choose the codec and to undo the inversion.
 */
#include "optimize/samples.h"

#include <fmt/format.h>

#include "filters/filter.h"
#include "optimize/images.h"

namespace dovel_optimize::samples {
namespace {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

constexpr std::uint64_t kMaxSide = 0xFFFFFFFFull;

// The key's value resolved; Null when absent.
SharedObject value_of(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    // A Null object instead of a null pointer, so callers can read the result without a check;
    // each typed read then simply finds no value.
    if (v == nullptr) return std::make_shared<const Object>();
    return doc.resolve(*v);
}

// A whole number from 0 to 4,294,967,295.
std::optional<std::uint32_t> side(const Object& v) {
    auto n = v.as_int();
    if (!n || *n < 0 || static_cast<std::uint64_t>(*n) > kMaxSide) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

}  // namespace

std::string NotDecoded::message() const {
    switch (kind_) {
        case Kind::StencilMask: return "it is a stencil mask, not a picture";
        case Kind::ColourSpace:
            return "its colour space is not grey or RGB (CMYK, indexed and special colours are not supported yet)";
        case Kind::BitsPerSample:
            // The depth is the one handed over with the reason: 16 gives "it has 16 bits per
            // sample", and a missing entry, read as 0, gives 0.
            return fmt::format("it has {} bits per sample (8, and 1 for black and white, are supported)", bits_);
        case Kind::DecodeRemap: return "its decode array remaps the samples";
        case Kind::Compression:
            return "it is compressed in a format Dovel cannot read back yet (JPEG 2000, JBIG2 or CCITT fax)";
        case Kind::AmbiguousJpeg: return "its JPEG colour transform is ambiguous, so readers may disagree about its colours";
        case Kind::TooLarge: return "it is larger than 80 million pixels";
        case Kind::Damaged: return "its data could not be decoded, or is shorter than its size says";
    }
    return {};
}

// True for exactly [1 0]. The array and its two numbers may each be indirect; another length, such
// as [1 0 1 0], gives false.
bool is_inverted_decode(const Document& doc, const Object& decode) {
    // Keeps the resolved object alive while `a` points into it.
    const SharedObject held = doc.resolve(decode);
    const auto* a = held->as_array();
    if (a == nullptr || a->size() != 2) return false;
    const SharedObject lo = doc.resolve((*a)[0]);
    const SharedObject hi = doc.resolve((*a)[1]);
    auto l = lo->as_f64();
    auto h = hi->as_f64();
    return l && h && *l == 1.0 && *h == 0.0;
}

std::optional<std::vector<std::uint8_t>> unpack_bits(const Document& doc, const Stream& image, std::uint32_t width,
                                                     std::uint32_t height, bool inverted, ImageBudget& budget) {
    // Rows start on a whole byte: 10 pixels take 2 bytes, the last 6 bits being padding.
    const std::uint64_t r = (std::uint64_t{width} + 7) / 8;
    const std::uint64_t packed = dovel_filters::sat_mul(r, height);
    // Room for three times the packed rows plus a byte per row, and 4096 more: 10 x 4 pixels give
    // 3 * (8 + 4) + 4096 = 4132. The saturating sums keep huge sizes from wrapping to a small
    // limit.
    const std::uint64_t limit = dovel_filters::sat_add(dovel_filters::sat_mul(3, dovel_filters::sat_add(packed, height)), 4096);
    auto data = budget.decode_filters(doc, image, limit);
    // The loop below reads `packed` bytes without further checks, so shorter data must stop here.
    // Surplus bytes are ignored.
    if (!data || data->size() < packed) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    std::size_t at = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data->data() + y * r;
        for (std::uint32_t x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
            const bool bit = (row[x / 8] >> (7 - (x % 8))) & 1;
            out[at++] = bit != inverted ? 255 : 0;
        }
    }
    return out;
}

Decoded decode_samples(const Document& doc, const Stream& image, ImageBudget& budget) {
    const Dict& d = image.dict;
    if (value_of(doc, d, "ImageMask")->as_bool() == true) return NotDecoded::StencilMask;
    const auto jpeg = images::is_dct(d);
    if (!jpeg) return NotDecoded::Compression;
    const SharedObject cs = value_of(doc, d, "ColorSpace");
    if (cs->is_null()) return NotDecoded::ColourSpace;
    const auto n = images::components(doc, *cs);
    if (!n) return NotDecoded::ColourSpace;
    // A missing or non-integer depth becomes 0 and is refused as an unsupported depth.
    const std::int64_t b = value_of(doc, d, "BitsPerComponent")->as_int().value_or(0);
    const bool one = b == 1 && *n == 1;
    if (!one && b != 8) return NotDecoded(NotDecoded::BitsPerSample, b);
    // An unusable width becomes 0, which the next check refuses together with an unusable height.
    const std::uint32_t w = side(*value_of(doc, d, "Width")).value_or(0);
    const auto h = side(*value_of(doc, d, "Height"));
    if (!h || w == 0 || *h == 0) return NotDecoded::Damaged;
    // Both sides are below 2^32, so the 64-bit product cannot wrap.
    if (std::uint64_t{w} * *h > images::kMaxPixels) return NotDecoded::TooLarge;
    const Object* decode = d.get("Decode");
    DecodedImage out;
    out.components = *n;
    out.width = w;
    out.height = *h;
    if (!one) {
        if (decode != nullptr && !images::is_identity_decode(doc, *decode, *n)) return NotDecoded::DecodeRemap;
        if (*jpeg && *n == 3 && !images::ycc_encoded(doc, image)) return NotDecoded::AmbiguousJpeg;
        auto px = images::pixels(doc, image, *n, budget);
        if (!px) return NotDecoded::Damaged;
        out.data = std::move(*px);
        out.from_jpeg = *jpeg;
        return out;
    }
    // Baseline JPEG data has 8 bits per sample, so a dictionary that says 1 contradicts it.
    if (*jpeg) return NotDecoded::Damaged;
    if (decode != nullptr && !images::is_identity_decode(doc, *decode, 1)) {
        if (!is_inverted_decode(doc, *decode)) return NotDecoded::DecodeRemap;
        // The samples are unpacked as they are shown; the mark lets encoding turn them back, since
        // the copied dictionary keeps its /Decode.
        out.inverted = true;
    }
    auto bits = unpack_bits(doc, image, w, *h, out.inverted, budget);
    if (!bits) return NotDecoded::Damaged;
    out.data = std::move(*bits);
    out.one_bit = true;
    return out;
}

// Gives no value when the components are not 1 or 3, the data does not match the size exactly, or
// the JPEG coder fails. `quality` matters for samples from JPEG only.
std::optional<Stream> encode_samples(const Dict& image, const DecodedImage& samples, std::uint8_t quality) {
    if (samples.components != 1 && samples.components != 3) return std::nullopt;
    std::uint64_t size = 0;
    // Each product is checked for overflow before the comparison, so a wrapped size cannot match
    // the data and the packing loop stays inside it.
    if (__builtin_mul_overflow(std::uint64_t{samples.width}, std::uint64_t{samples.height}, &size) ||
        __builtin_mul_overflow(size, std::uint64_t{samples.components}, &size) || size != samples.data.size())
        return std::nullopt;
    Dict d = image;
    // These entries describe the old data and would make readers decode the new data wrongly.
    for (std::string_view key : {"Filter", "DecodeParms", "Length", "DL"}) (void)d.remove(key);
    if (samples.one_bit) {
        if (samples.components != 1) return std::nullopt;
        d.set("BitsPerComponent", Object::integer(1));
        const std::size_t r = (std::size_t{samples.width} + 7) / 8;
        std::vector<std::uint8_t> packed(r * samples.height, 0);
        // The reverse of unpacking, with 128 as the threshold. With inverted samples 255 is stored
        // as bit 0, which [1 0] shows as 255 again.
        for (std::size_t y = 0; y < samples.height; ++y)
            for (std::size_t x = 0; x < samples.width; ++x)
                if ((samples.data[y * samples.width + x] >= 128) != samples.inverted)
                    packed[y * r + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        return Stream::flate(std::move(d), packed);
    }
    d.set("BitsPerComponent", Object::integer(8));
    if (!samples.from_jpeg) return Stream::flate(std::move(d), samples.data);
    auto coded = images::jpeg(samples.data, static_cast<std::uint8_t>(samples.components), samples.width,
                              samples.height, quality);
    if (!coded) return std::nullopt;
    // Set once coding has succeeded; the bytes are already JPEG, so they go in raw.
    d.set("Filter", Object::name("DCTDecode"));
    return Stream::from_raw(std::move(d), std::move(*coded));
}

}  // namespace dovel_optimize::samples
