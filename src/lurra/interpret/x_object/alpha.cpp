// The alpha plane of a decoded image, by the first rule that applies: an
// SMask with its Matte (colours un-premultiplied), the JPEG 2000 decoder's
// own alpha (SMaskInData), an SMask or Mask stream (reduced first when it is
// far larger than the draw size), a colour-key Mask array. An image whose
// JBIG2-coded mask was lost to the page's JBIG2 work is not drawn at all.
#include "lurra/interpret/x_object/alpha.h"

#include <algorithm>
#include <atomic>
#include <bit>

namespace lurra_interpret::x_object::alpha {

namespace obj = lurra_syntax::object;
using decode::DecodeContext;
using interpret::InterpreterWarning;
using interpret::WarningSink;

namespace {

// Masks are reduced through a copy capped at this side.
constexpr std::uint32_t REDUCED_MASK_CAP = 4096;

template <class T>
std::optional<T> entry(const obj::Dict& d, std::string_view short_key, std::string_view long_key) {
    if (auto v = d.get<T>(short_key)) return v;
    return d.get<T>(long_key);
}

DecodedMask plane_of(std::vector<std::uint8_t> bytes, const DecodedRaster& raster, bool interpolate) {
    DecodedMask m;
    m.bytes = std::move(bytes);
    m.scale = raster.scale;
    m.width = raster.width;
    m.height = raster.height;
    m.interpolate = interpolate;
    return m;
}

// Fitted to width × rows, one byte per pixel; nothing when nothing is left.
std::optional<DecodedMask> fitted(std::vector<std::uint8_t> bytes, const DecodedRaster& raster, bool interpolate) {
    std::uint32_t rows = raster.height;
    if (!decode::fix_image_length(bytes, raster.width, rows, color::ColorSpace::device_gray())) return std::nullopt;
    DecodedMask m = plane_of(std::move(bytes), raster, interpolate);
    m.height = rows;
    return m;
}

void unpremultiply(DecodedRaster& raster, const DecodedMask& mask, std::array<std::uint8_t, 3> matte) {
    const std::size_t channels = raster.form == RasterForm::Rgb ? 3 : 1;
    const std::size_t pixels = std::min(raster.pixels.size() / channels, mask.bytes.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t a = mask.bytes[i];
        if (a == 0) continue;
        const float k = 255.0f / static_cast<float>(a);
        for (std::size_t ch = 0; ch < channels; ++ch) {
            std::uint8_t& c = raster.pixels[i * channels + ch];
            const float m = matte[ch];
            const float v = std::min(std::max(m + (static_cast<float>(c) - m) * k, 0.0f), 255.0f);
            c = static_cast<std::uint8_t>(v);
        }
    }
}

// Rule 1: the SMask decoded at the raster's size with a Matte of n numbers.
std::optional<DecodedMask> matte_alpha(const ImageXObject& image, const ImageXObject& mask, DrawSize draw_size,
                                       const DecodeContext& c, DecodedRaster& raster) {
    auto matte = mask.stream.dict.get<obj::Array>("Matte");
    if (!matte) return std::nullopt;
    std::vector<float> values;
    for (auto it = matte->iter<float>(); auto v = it.next();) values.push_back(*v);
    const std::size_t n = c.color_space.num_components();
    if (values.size() != matte->size() || values.size() != n || n == 0) return std::nullopt;
    auto m = decode_mask(mask, draw_size);
    if (!m || m->width != raster.width || m->height != raster.height) return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    if (!c.color_space.convert_f32(values, rgb, false)) return std::nullopt;
    (void)image;
    unpremultiply(raster, *m, rgb);
    return m;
}

// Rule 3: the mask stream, reduced when it is far larger than the draw size;
// reduced from the capped copy, coded into `coded` with `keep_coded`.
std::optional<DecodedMask> stream_alpha(const ImageXObject& mask, DrawSize draw_size, const DecodedRaster& raster,
                                        bool keep_coded, std::shared_ptr<const CodedMask>& coded) {
    const bool within = mask.width <= raster.width && mask.height <= raster.height;
    const bool reduce = draw_size && draw_size->first > 0 && draw_size->second > 0 && !within &&
                        (2 * std::uint64_t{draw_size->first} < mask.width ||
                         2 * std::uint64_t{draw_size->second} < mask.height);
    if (!reduce) return decode_mask(mask, draw_size);
    const std::pair target{std::min(power_of_two_above(draw_size->first), mask.width),
                           std::min(power_of_two_above(draw_size->second), mask.height)};
    const auto direct = [&](const ImageXObject& copy) { return shrunk_mask(copy, draw_size, target); };
    DrawSize normalised = draw_size;
    auto key = mask.image_cache ? decode_key(mask, mask.cache_variant, true, normalised) : std::nullopt;
    if (!key) return direct(mask);
    key->shrink_target = target;
    const std::pair capped{std::min(mask.width, REDUCED_MASK_CAP), std::min(mask.height, REDUCED_MASK_CAP)};
    const bool from_capped =
        target.first <= REDUCED_MASK_CAP && target.second <= REDUCED_MASK_CAP && target != capped;
    const bool packed_page = from_capped && capped.first == mask.width && capped.second == mask.height &&
                             decode::uses_filter(mask.stream, "JBIG2Decode");
    if (from_capped && !packed_page) {
        // The capped copy is kept from the first reduction on, the data
        // decoded once, run-length coded: every target, this one and any
        // later one, shrinks from its rows instead of reading the data
        // again. The target is not kept beside it: the raster it is the
        // alpha of holds it already.
        auto big = reduced_coded_mask(mask, draw_size, capped);
        if (!big) return std::nullopt;
        if (keep_coded)
            if (auto small = coded_shrunk(*big, target.first, target.second)) {
                coded = std::make_shared<const CodedMask>(std::move(*small));
                return std::nullopt;
            }
        return shrunk_coded(*big, target.first, target.second);
    }
    using Entry = cache::DecodedImageCache::Decoded<DecodedMask>;
    const std::function<std::optional<Entry>(const WarningSink&)> run =
        [&](const WarningSink& recording) -> std::optional<Entry> {
        const ImageXObject copy = reporting_to(mask, std::make_shared<const WarningSink>(recording));
        std::optional<DecodedMask> m;
        if (packed_page) {
            // A JBIG2 page within the cap is kept packed a bit a pixel, and
            // every target shrinks from it: its capped copy would be its
            // plane of a byte a pixel, eight times that.
            bool failed = false;
            m = shrunk_packed_page(copy, draw_size, target, failed);
            if (failed) return std::nullopt;
        }
        if (!m && from_capped) {
            // A JBIG2 page whose samples do not take the packed form.
            if (auto big = reduced_coded_mask(copy, draw_size, capped))
                m = shrunk_coded(*big, target.first, target.second);
        } else if (!m) {
            m = direct(copy);
        }
        if (!m) return std::nullopt;
        const std::uint64_t charge = static_cast<std::uint64_t>(m->width) * m->height;
        return Entry{std::move(*m), charge};
    };
    WarningSink sink;
    if (mask.warning_sink && *mask.warning_sink) sink = *mask.warning_sink;
    auto held = mask.image_cache->get_or_decode<DecodedMask>(*key, sink, run);
    if (!held) return std::nullopt;
    return *held;
}

// Rule 4: pixels whose components all lie in their ranges are transparent.
std::optional<DecodedMask> color_key_alpha(const ImageXObject& image, const obj::Array& ranges,
                                           const DecodeContext& c, const DecodedRaster& raster,
                                           std::span<const std::uint8_t> samples) {
    std::vector<std::uint16_t> numbers;
    for (auto it = ranges.iter<std::uint16_t>(); auto v = it.next();) numbers.push_back(*v);
    if (numbers.size() != ranges.size()) return std::nullopt;
    const std::size_t n = c.color_space.num_components();
    if (n == 0) return std::nullopt;
    const std::size_t k = std::min(numbers.size() / 2, n);
    const std::uint8_t bpc = samples.empty() ? c.bits_per_component : 8;
    if (bpc == 0 || bpc > 16) return std::nullopt;
    const decode::SampleRows rows(samples.empty() ? c.data() : samples, raster.width, raster.height, n, bpc);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(raster.width) * raster.height);
    std::vector<std::uint16_t> pixel(n);
    for (std::uint32_t y = 0; y < rows.rows(); ++y)
        for (std::uint32_t x = 0; x < raster.width; ++x) {
            if (rows.read(y, x, 1, pixel) < n) break;  // an incomplete last pixel has no alpha
            bool inside = true;
            for (std::size_t i = 0; i < k && inside; ++i)
                inside = numbers[2 * i] <= pixel[i] && pixel[i] <= numbers[2 * i + 1];
            bytes.push_back(inside ? 0 : 255);
        }
    return fitted(std::move(bytes), raster, image.interpolate);
}

}  // namespace

std::uint32_t power_of_two_above(std::uint32_t side) {
    if (side <= 1) return 1;
    if (side > 2'147'483'648u) return UINT32_MAX;
    return std::bit_ceil(side);
}

std::optional<ImageXObject> mask_object(const ImageXObject& image, const obj::Stream& stream,
                                        std::shared_ptr<const WarningSink> sink) {
    const obj::Dict& d = stream.dict;
    const auto w = entry<std::uint32_t>(d, "W", "Width");
    const auto h = entry<std::uint32_t>(d, "H", "Height");
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
    ImageXObject m;
    m.image_cache = image.image_cache;
    m.cache_variant = image.cache_variant;
    m.warning_sink = std::move(sink);
    m.caches = image.caches;
    m.stream = stream;
    m.color_space = color::ColorSpace::device_gray();
    m.width = *w;
    m.height = *h;
    m.interpolate = entry<bool>(d, "I", "Interpolate").value_or(false);
    m.image_mask = entry<bool>(d, "IM", "ImageMask").value_or(false);
    m.mask_role = true;
    m.attached_mask = true;
    return m;
}

Found find_alpha(const ImageXObject& image, DrawSize draw_size, const DecodeContext& c, DecodedRaster& raster,
                 std::span<const std::uint8_t> samples, bool keep_coded) {
    const obj::Dict& d = image.stream.dict;
    Found found;
    if (!image.has_mask()) return found;
    auto lost = std::make_shared<std::atomic<bool>>(false);
    const WarningSink own = image.warning_sink && *image.warning_sink ? *image.warning_sink : WarningSink();
    auto forwarder = std::make_shared<const WarningSink>([lost, own](InterpreterWarning w) {
        if (w == InterpreterWarning::ContentTruncated) lost->store(true);
        if (own) own(w);
    });
    const auto smask = d.get<obj::Stream>("SMask");
    const auto mask_stream = d.get<obj::Stream>("Mask");
    std::optional<ImageXObject> smask_object, mask_object_;
    if (smask) smask_object = mask_object(image, *smask, forwarder);
    if (mask_stream) mask_object_ = mask_object(image, *mask_stream, forwarder);

    bool decided = false;
    if (smask_object) {
        if (auto m = matte_alpha(image, *smask_object, draw_size, c, raster)) {
            found.plane = std::move(m);
            decided = true;
        }
    }
    if (!decided && d.get<std::int32_t>("SMaskInData") == 1) {
        decided = true;
        const auto& info = c.filter_result.image;
        if (info && info->alpha) found.plane = fitted(*info->alpha, raster, image.interpolate);
    }
    if (!decided && (smask || mask_stream)) {
        decided = true;
        const auto& object = smask ? smask_object : mask_object_;
        if (object) found.plane = stream_alpha(*object, draw_size, raster, keep_coded, found.coded);
    }
    if (!decided) {
        if (auto ranges = d.get<obj::Array>("Mask"))
            found.plane = color_key_alpha(image, *ranges, c, raster, samples);
    }
    if (!found.plane && !found.coded && lost->load()) {
        const auto& s = smask ? smask : mask_stream;
        if (s && decode::uses_filter(*s, "JBIG2Decode")) found.drop = true;
    }
    return found;
}

}  // namespace lurra_interpret::x_object::alpha
