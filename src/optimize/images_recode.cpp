// What becomes of one image: the choice between a black-and-white and a
// colour coding, Catmull-Rom resampling, the new image stream, storing the
// decisions with shared JBIG2 dictionaries, and recolouring.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "filters/filter.h"
#include "filters/jbig2/encode.h"
#include "optimize/images.h"

namespace dovel_optimize::images {
namespace recode {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_edit::convert_colours::ColourTarget;
using dovel_filters::sat_add;
using dovel_filters::sat_mul;

constexpr std::uint64_t kMaxSide = 0xFFFFFFFFull;

std::optional<std::uint32_t> side_of(const Dict& d, std::string_view key) {
    auto v = image_side(d, key);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Rounds to the nearest whole side and keeps the result between 1 and kMaxSide, so a shrunk image
// never loses a dimension: 1001 at 0.5 gives 501, and 3 at 0.1 rounds to 0 and comes back as 1.
std::uint32_t scaled(std::uint32_t size, double factor) {
    const double r = std::round(static_cast<double>(size) * factor);
    std::uint64_t v = 0;
    // The limit is tested before the cast because converting a double that does not fit the
    // integer type is undefined. A NaN fails both tests and ends as 1.
    if (r >= static_cast<double>(kMaxSide)) v = kMaxSide;
    else if (r > 0) v = static_cast<std::uint64_t>(r);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 1));
}

// The stream the image's /SMask references directly, if any.
const Stream* direct_soft_mask(const Document& doc, const Dict& d, SharedObject& hold) {
    // Only an indirect reference is followed; an SMask entry of another kind gives a null pointer,
    // the same as no entry.
    auto r = d.reference("SMask");
    if (!r) return nullptr;
    auto got = doc.try_get_reference(r->num, r->generation);
    if (!got) return nullptr;
    // The returned pointer points into this object, so the caller has to keep `hold` in scope for
    // as long as it uses the stream.
    hold = *got;
    return hold->as_stream();
}

// ---- Catmull-Rom resampling ----

float catmull_rom(float x) {
    x = std::fabs(x);
    // The kernel is 1 at 0, falls to 0 at 1 and 2, and dips below zero in between (-0.0625 at
    // 1.5). At equal scale a sample therefore reproduces itself, while sharp edges can overshoot
    // the byte range.
    if (x < 1) return (1.5f * x - 2.5f) * x * x + 1;
    if (x < 2) return ((-0.5f * x + 2.5f) * x - 4) * x + 2;
    return 0;
}

// For each output position: the first source position and the weights of
// the consecutive source positions from it, edges repeated.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    // Start of each output position's run inside the shared `weight` array; the run is count[o]
    // entries long.
    std::vector<std::uint32_t> offset;
    std::vector<float> weight;
};

// Needs `in` to be at least 1, since `in - 1` would wrap otherwise; resample answers zero sides
// before coming here. For 4 to 2 the ratio is 2 and the support 4, so output 0 has its centre at
// 1, looks at sources -3 to 5 and stores weights for 0 to 3.
Taps taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    const double ratio = static_cast<double>(in) / out;
    // When shrinking, the kernel is stretched by the ratio so that the source samples between two
    // output positions still contribute; without it fine detail would alias. When enlarging it
    // keeps its natural width and interpolates.
    const double widen = std::max(1.0, ratio);
    const double support = 2 * widen;
    std::vector<float> local;
    for (std::uint32_t o = 0; o < out; ++o) {
        // Pixel centres lie at half positions, which keeps the resized image aligned with the
        // source instead of shifted by a fraction of a pixel.
        const double centre = (o + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t first = std::clamp<std::int64_t>(lo, 0, in - 1);
        const std::int64_t last = std::clamp<std::int64_t>(hi, 0, in - 1);
        local.assign(static_cast<std::size_t>(last - first + 1), 0.0f);
        float sum = 0;
        for (std::int64_t s = lo; s <= hi; ++s) {
            const float w = catmull_rom(static_cast<float>((s + 0.5 - centre) / widen));
            if (w == 0) continue;
            // Positions outside the image add their weight to the border sample, so in the 4 to 2
            // case sources -3 to -1 all land on local[0].
            const std::int64_t at = std::clamp<std::int64_t>(s, 0, in - 1);
            local[static_cast<std::size_t>(at - first)] += w;
            sum += w;
        }
        // Scaling the weights to a sum of one keeps a flat area at its original value, whatever
        // rounding the kernel samples brought in.
        if (sum != 0)
            for (float& w : local) w /= sum;
        t.first[o] = static_cast<std::uint32_t>(first);
        t.count[o] = static_cast<std::uint32_t>(local.size());
        t.offset[o] = static_cast<std::uint32_t>(t.weight.size());
        t.weight.insert(t.weight.end(), local.begin(), local.end());
    }
    return t;
}

// The kernel's negative parts can push a sum below 0 or above 255, so it is clamped before
// narrowing; a plain cast would wrap a bright overshoot to dark.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l)); }

// Rows of `row_len` samples, `rows` of them, to `new_rows` rows.
Samples vertical(std::span<const std::uint8_t> in, std::uint64_t row_len, std::uint32_t rows, std::uint32_t new_rows) {
    const Taps t = taps(rows, new_rows);
    Samples out(row_len * new_rows);
    std::vector<float> acc(row_len);
    for (std::uint32_t o = 0; o < new_rows; ++o) {
        // The accumulator row is reused for each output row, so it has to be cleared first.
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (std::uint32_t k = 0; k < t.count[o]; ++k) {
            const float w = t.weight[t.offset[o] + k];
            if (w == 0) continue;
            // Widened to 64 bits before the multiplication, because a row offset in a large image
            // exceeds 32 bits. Working through whole source rows also keeps memory access
            // sequential.
            const std::uint8_t* src = in.data() + std::uint64_t{t.first[o] + k} * row_len;
            for (std::uint64_t i = 0; i < row_len; ++i) acc[i] += w * src[i];
        }
        std::uint8_t* dst = out.data() + std::uint64_t{o} * row_len;
        for (std::uint64_t i = 0; i < row_len; ++i) dst[i] = to_byte(acc[i]);
    }
    return out;
}

// C is the number of interleaved channels, fixed at compile time so that the inner loops have a
// constant length. Each channel is filtered on its own with the same weights.
template <int C>
Samples horizontal(std::span<const std::uint8_t> in, std::uint32_t width, std::uint32_t rows, std::uint32_t new_width) {
    const Taps t = taps(width, new_width);
    Samples out(std::uint64_t{new_width} * rows * C);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = in.data() + std::uint64_t{y} * width * C;
        std::uint8_t* dst = out.data() + std::uint64_t{y} * new_width * C;
        for (std::uint32_t o = 0; o < new_width; ++o) {
            float acc[C] = {};
            const float* w = t.weight.data() + t.offset[o];
            const std::uint8_t* s = src + std::uint64_t{t.first[o]} * C;
            for (std::uint32_t k = 0; k < t.count[o]; ++k)
                for (int c = 0; c < C; ++c) acc[c] += w[k] * s[k * C + c];
            for (int c = 0; c < C; ++c) dst[std::uint64_t{o} * C + c] = to_byte(acc[c]);
        }
    }
    return out;
}

// An unchanged width returns a plain copy, with no filtering or rounding. Any channel count other
// than 1 is taken as 3.
Samples across(std::span<const std::uint8_t> in, int c, std::uint32_t width, std::uint32_t rows,
               std::uint32_t new_width) {
    if (width == new_width) return Samples(in.begin(), in.end());
    return c == 1 ? horizontal<1>(in, width, rows, new_width) : horizontal<3>(in, width, rows, new_width);
}

// Channels need no special care in this direction: a row is simply width times c independent
// samples, each combined with the ones directly above and below it.
Samples down(std::span<const std::uint8_t> in, int c, std::uint32_t width, std::uint32_t rows, std::uint32_t new_rows) {
    if (rows == new_rows) return Samples(in.begin(), in.end());
    return vertical(in, std::uint64_t{width} * c, rows, new_rows);
}

// ---- recolouring ----

std::uint8_t target_components(ColourTarget t) {
    switch (t) {
    case ColourTarget::Gray: return 1;
    case ColourTarget::Rgb: return 3;
    case ColourTarget::Cmyk: return 4;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

std::string_view target_space(ColourTarget t) {
    switch (t) {
    case ColourTarget::Gray: return "DeviceGray";
    case ColourTarget::Rgb: return "DeviceRGB";
    case ColourTarget::Cmyk: return "DeviceCMYK";
    }
    return {};
}

// The brightest channel sets black as 255 minus its value, and the other inks are measured
// relative to it. For (200, 100, 50) the result is 0, 127, 191 and 55.
void rgb_to_cmyk(const std::uint8_t* p, std::uint8_t* out) {
    const unsigned w = std::max({p[0], p[1], p[2]});
    // Pure black is handled apart because the general formula would divide by zero.
    if (w == 0) {
        out[0] = out[1] = out[2] = 0;
        out[3] = 255;
        return;
    }
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((w - p[c]) * 255 / w);
    out[3] = static_cast<std::uint8_t>(255 - w);
}

// Takes one or three source components, and the target must have a different count. RGB to RGB or
// gray to gray would fall into a branch that writes four bytes per pixel, more than `out` has room
// for; recolour_image returns early in those cases.
Samples convert(std::span<const std::uint8_t> in, std::uint8_t from, ColourTarget to) {
    const std::uint8_t n = target_components(to);
    const std::uint64_t pixels = in.size() / from;
    Samples out(pixels * n);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = in.data() + i * from;
        std::uint8_t* o = out.data() + i * n;
        if (from == 3) {
            // The weights add up to 1000, so white stays exactly 255 and equal channels keep their
            // value. The division truncates.
            if (to == ColourTarget::Gray) o[0] = static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000);
            else rgb_to_cmyk(p, o);
        } else if (to == ColourTarget::Rgb) {
            o[0] = o[1] = o[2] = p[0];
        } else {
            // Gray goes entirely onto the black channel, inverted because CMYK counts ink: 0
            // becomes full black and 255 no ink.
            o[0] = o[1] = o[2] = 0;
            o[3] = static_cast<std::uint8_t>(255 - p[0]);
        }
    }
    return out;
}

}  // namespace recode

// Resizes in two separate one-dimensional passes. Too few samples give no result; a zero side on
// either end gives a zero-filled buffer of the requested size.
std::optional<Samples> resample(std::span<const std::uint8_t> samples, std::uint8_t components, std::uint32_t width,
                                std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height) {
    const int c = components == 1 ? 1 : 3;
    const std::uint64_t need = dovel_filters::sat_mul(dovel_filters::sat_mul(width, height), c);
    // The products saturate, so UINT64_MAX stands for an overflow and is refused rather than
    // compared with a wrapped, too small number.
    if (need == UINT64_MAX || samples.size() < need) return std::nullopt;
    if (samples.empty() && width != 0 && height != 0) return std::nullopt;
    if (width == 0 || height == 0 || new_width == 0 || new_height == 0)
        return Samples(std::uint64_t{new_width} * new_height * c, 0);
    // Samples beyond the expected count are ignored.
    const auto in = samples.first(need);
    // Size of the intermediate image if the rows are reduced first. That order is the default,
    // unless this exceeds 1.25 times the larger of source and result. For 1000x100 to 100x1000 it
    // would be 1,000,000 pixels against 100,000, so the width goes first and the intermediate is
    // only 100x100.
    const std::uint64_t direct = std::uint64_t{width} * new_height;
    const std::uint64_t larger = std::max(std::uint64_t{width} * height, std::uint64_t{new_width} * new_height);
    if (dovel_filters::sat_mul(4, direct) > dovel_filters::sat_mul(5, larger)) {
        Samples mid = recode::across(in, c, width, height, new_width);
        return recode::down(mid, c, new_width, height, new_height);
    }
    Samples mid = recode::down(in, c, width, height, new_height);
    return recode::across(mid, c, width, new_height, new_width);
}

std::optional<Stream> image_stream(const Dict& image, std::span<const std::uint8_t> samples, std::uint8_t components,
                                   std::uint32_t width, std::uint32_t height, ImageCompression compression,
                                   bool source_jpeg) {
    Dict d = image;
    // These keys describe the old bytes and would make a reader misread the new ones. Dropping
    // Decode loses nothing, because process and recolour_image go on only with an identity Decode,
    // and process declines to resize a soft mask that has one.
    for (std::string_view key : {"Filter", "DecodeParms", "Decode", "Length", "DL"}) d.remove(key);
    d.set("Width", Object(std::int64_t{width}));
    d.set("Height", Object(std::int64_t{height}));
    d.set("BitsPerComponent", Object(std::int64_t{8}));
    bool as_jpeg = false;
    // Used when a JPEG source is kept as JPEG; an explicit JPEG setting brings its own quality.
    std::uint8_t quality = 80;
    switch (compression.kind) {
    case ImageCompression::Jpeg:
        as_jpeg = true;
        quality = compression.quality;
        break;
    case ImageCompression::Zip: break;
    case ImageCompression::Retain: as_jpeg = source_jpeg; break;
    }
    // The buffer must match the new dictionary exactly, or the stream would decode to a sheared or
    // cut image.
    if (samples.size() != std::uint64_t{width} * height * components) return std::nullopt;
    if (!as_jpeg) return Stream::flate(std::move(d), samples);
    auto data = jpeg(samples, components, width, height, quality);
    if (!data) return std::nullopt;
    d.set("Filter", Object::name("DCTDecode"));
    return Stream::from_raw(std::move(d), std::move(*data));
}

// Tells whether decide passes the bilevel bitmap on for shared coding. Stencil masks and
// DeviceGray images qualify; missing or negative sides, or too large an area, rule an image out.
bool shares(const Dict& image) {
    const auto w = image.int_("Width");
    const auto h = image.int_("Height");
    if (!w || !h || *w < 0 || *h < 0) return false;
    const std::uint64_t area = dovel_filters::sat_mul(static_cast<std::uint64_t>(*w), static_cast<std::uint64_t>(*h));
    if (area >= 67108865) return false;
    const Object* mask = image.get("ImageMask");
    if (mask != nullptr && mask->as_bool() == true) return true;
    return image.name("ColorSpace") == "DeviceGray";
}

// Gives the recoded image, with a new soft mask where the size changed, or nothing when the image
// should stay as it is. `decoded` may bring samples that are already unpacked; they are moved out
// and the buffer is left empty.
std::optional<Colour> process(const dovel_cos::document::Document& doc, const Stream& image, double resolution,
                              std::uint8_t n, const ImageSettings& settings, dovel_cos::budget::ImageBudget& budget,
                              Samples* decoded) {
    const Dict& d = image.dict;
    // image_stream drops Decode, so one that changes the values would be lost.
    if (const Object* dv = d.get("Decode"); dv != nullptr && !is_identity_decode(doc, *dv, n)) return std::nullopt;
    if (const Object* mv = d.get("Mask")) {
        dovel_cos::document::SharedObject m = doc.resolve(*mv);
        const Stream* ms = m->as_stream();
        // A Mask that is not a stream, such as a colour key range, compares exact sample values,
        // which resampling or JPEG would alter. A stencil mask is independent of the image's size
        // and can stay.
        if (ms == nullptr) return std::nullopt;
        const Object* im = ms->dict.get("ImageMask");
        if (im == nullptr || im->as_bool() != true) return std::nullopt;
    }
    // Anything but an explicit false declines, including a value that is not a boolean.
    if (const Object* im = d.get("ImageMask"); im != nullptr && im->as_bool() != false) return std::nullopt;
    if (d.int_("BitsPerComponent") != 8) return std::nullopt;
    const auto dct = is_dct(d);
    if (!dct) return std::nullopt;
    const auto w = recode::side_of(d, "Width");
    const auto h = recode::side_of(d, "Height");
    if (!w || !h) return std::nullopt;
    if (std::uint64_t{*w} * *h > kMaxPixels) {
        // Too large to decode within the budget: left as it is, and counted.
        ++budget.refused;
        return std::nullopt;
    }

    // An unknown resolution may arrive as infinity or NaN and then never triggers resampling.
    const bool resampling = std::isfinite(resolution) && settings.downsample && resolution > settings.above_ppi &&
                            settings.ppi > 0 && std::isfinite(settings.ppi);
    const ImageCompression c = settings.compression;
    // Recoding alone is wanted for a JPEG setting, or for Zip when the source is a JPEG. Zip on
    // other sources, and Retain, act only together with a resize.
    const bool wish = c.kind == ImageCompression::Jpeg || (c.kind == ImageCompression::Zip && *dct);
    if (!resampling && !wish) return std::nullopt;
    std::uint32_t nw = *w, nh = *h;
    if (resampling) {
        // Capped at 1 so that an image is never enlarged, even if above_ppi is set lower than ppi.
        // An image at 300 ppi with a goal of 150 gets 0.5, so 1000x600 becomes 500x300.
        const double factor = std::min(settings.ppi / resolution, 1.0);
        nw = recode::scaled(*w, factor);
        nh = recode::scaled(*h, factor);
    }
    // Rounding can bring back the original sides when the factor is close to 1, so the sides are
    // compared rather than relying on `resampling`.
    const bool resized = nw != *w || nh != *h;
    if (!resized && !(wish && std::uint64_t{*w} * *h >= kMinRecodePixels)) return std::nullopt;

    std::optional<Samples> samples;
    const std::uint64_t expected = std::uint64_t{*w} * *h * n;
    // Samples from the bilevel attempt are reused only for sources that are not JPEG; otherwise
    // the image is decoded here, against the budget.
    if (decoded != nullptr && !decoded->empty() && !*dct) {
        if (decoded->size() < expected) return std::nullopt;
        decoded->resize(expected);
        samples = std::move(*decoded);
        decoded->clear();
    } else {
        samples = pixels(doc, image, n, budget);
    }
    if (!samples) return std::nullopt;
    if (resized) {
        samples = resample(*samples, n, *w, *h, nw, nh);
        if (!samples) return std::nullopt;
    }
    auto stream = image_stream(d, *samples, n, nw, nh, c, *dct);
    if (!stream) return std::nullopt;
    // Releases the pixels before the soft mask is decoded, which lowers peak memory.
    samples.reset();

    Colour out{std::move(*stream), std::nullopt};
    std::uint64_t old_bytes = image.data.size();
    if (d.contains("SMask")) {
        dovel_cos::document::SharedObject hold;
        const Stream* mask = recode::direct_soft_mask(doc, d, hold);
        if (mask == nullptr) return std::nullopt;
        // The mask is brought to the image's new size. Without a resize it is left untouched and
        // does not enter the size comparison.
        if (resized) {
            const Dict& md = mask->dict;
            // Matte ties the mask to colours already blended into the image, and image_stream
            // would drop Decode, so either one stops the whole resize.
            if (md.int_("BitsPerComponent") != 8 || md.contains("Matte") || md.contains("Decode")) return std::nullopt;
            const auto mw = recode::side_of(md, "Width");
            const auto mh = recode::side_of(md, "Height");
            if (!mw || !mh) return std::nullopt;
            auto alpha = pixels(doc, *mask, 1, budget);
            if (!alpha) return std::nullopt;
            alpha = resample(*alpha, 1, *mw, *mh, nw, nh);
            if (!alpha) return std::nullopt;
            // Coded losslessly whatever the image's setting, since JPEG noise in an alpha channel
            // would show as uneven transparency.
            auto new_mask = image_stream(md, *alpha, 1, nw, nh, ImageCompression::zip(), false);
            if (!new_mask) return std::nullopt;
            out.soft_mask.emplace(*d.reference("SMask"), std::move(*new_mask));
            // The old mask counts only when a new one replaces it, so both totals cover the same
            // streams.
            old_bytes = dovel_filters::sat_add(old_bytes, mask->data.size());
        }
    }
    const std::uint64_t new_bytes =
        dovel_filters::sat_add(out.image.data.size(), out.soft_mask ? out.soft_mask->second.data.size() : 0);
    // A result of equal size is also turned down: recoding has to make the data smaller.
    if (new_bytes >= old_bytes) return std::nullopt;
    return out;
}

// Tries the bilevel and the colour coding and keeps the smaller one. The document is only read
// here; apply writes the outcome.
Decision decide(const Settings& settings, const std::unordered_set<std::uint32_t>& colour_bound,
                const dovel_cos::document::Document& doc, ObjRef id, double resolution,
                dovel_cos::budget::ImageBudget& budget) {
    // The counter runs across images, so its earlier value is needed to tell whether this image
    // was refused.
    const std::uint64_t refused_before = budget.refused;
    auto got = doc.try_get_reference(id.num, id.generation);
    if (!got || *got == nullptr || (*got)->as_stream() == nullptr) return Decision{};
    const dovel_cos::document::SharedObject hold = *got;
    const Stream& image = *hold->as_stream();
    const Dict& d = image.dict;
    const auto bpc = d.int_("BitsPerComponent");
    // A deeper image the bilevel path decoded is decoded once: the colour
    // path takes the same bytes.
    Samples decoded;
    auto bilevel = mono(doc, image, resolution, colour_bound.contains(id.num), settings.mono, budget, &decoded);
    std::optional<Colour> colour;
    // An image with fewer than 2 bits per component, or none stated, is settled once the bilevel
    // path succeeds. Deeper images go through both paths.
    if (!((!bpc || *bpc < 2) && bilevel)) {
        if (const Object* cs = d.get("ColorSpace")) {
            if (auto n = components(doc, *cs))
                colour = process(doc, image, resolution, *n, *n == 1 ? settings.gray : settings.color, budget,
                                 &decoded);
        }
    }
    if (bilevel && colour) {
        dovel_cos::document::SharedObject mask_hold;
        const Stream* mask = recode::direct_soft_mask(doc, d, mask_hold);
        // The bilevel result leaves the old mask in place, so that mask is part of its cost; the
        // colour result counts its new mask if it made one. With 4000 bytes bilevel, 3500 colour
        // and a mask going from 1000 to 400, it is 5000 against 3900 and colour wins.
        const std::uint64_t old_mask = mask ? mask->data.size() : 0;
        auto b = stored_len(bilevel->image);
        auto c = stored_len(colour->image);
        std::optional<std::uint64_t> bm, cm;
        if (b) bm = dovel_filters::sat_add(*b, old_mask);
        if (c) cm = dovel_filters::sat_add(*c, colour->soft_mask ? colour->soft_mask->second.data.size() : old_mask);
        // A tie goes to bilevel. If either length is unknown, the colour result is kept.
        if (bm && cm && *cm >= *bm) colour.reset();
        else bilevel.reset();
    }
    Decision out;
    if (!bilevel && !colour) {
        out.kind = Decision::Kept;
        out.refused = budget.refused > refused_before;
        return out;
    }
    out.kind = Decision::Replace;
    out.id = id;
    out.old_length = image.data.size();
    if (bilevel) {
        out.resampled = bilevel->resampled;
        // The bitmap travels on only if it can join a shared dictionary; otherwise its memory goes
        // with `bilevel`.
        if (bilevel->bitmap && shares(bilevel->image.dict)) out.bitmap = std::move(bilevel->bitmap);
        out.image = std::move(bilevel->image);
    } else {
        // Colour carries no flag of its own, so a resize is read off the changed dimensions.
        out.resampled = colour->image.dict.int_("Width") != d.int_("Width") ||
                        colour->image.dict.int_("Height") != d.int_("Height");
        out.soft_mask = std::move(colour->soft_mask);
        out.image = std::move(colour->image);
    }
    return out;
}

// Writes one decision into the document and updates the statistics. Bitmaps that may share a
// dictionary gather in `held`; what is still there after the last call is coded only if share is
// called once more.
void apply(dovel_cos::document::Document& doc, Decision decision, Stats& stats, bool& jbig2_used,
           std::vector<Held>& held) {
    if (decision.kind == Decision::NotStream) return;
    ++stats.images;
    if (decision.kind == Decision::Kept) {
        if (decision.refused) ++stats.images_refused;
        return;
    }
    const Dict& d = decision.image.dict;
    if (d.name("Filter") == "JBIG2Decode") jbig2_used = true;
    stats.image_bytes_before = dovel_filters::sat_add(stats.image_bytes_before, decision.old_length);
    stats.image_bytes_after = dovel_filters::sat_add(stats.image_bytes_after, decision.image.data.size());
    if (decision.resampled) ++stats.images_resampled;
    else ++stats.images_recompressed;
    // Read before the image is moved into the document, because `d` refers to the dictionary
    // inside `decision.image`.
    const auto w = d.int_("Width");
    const auto h = d.int_("Height");
    const bool sized = w && h && *w >= 0 && *h >= 0 && *w <= 0xFFFFFFFFll && *h <= 0xFFFFFFFFll;
    doc.set(decision.id.num, decision.id.generation, Object(std::move(decision.image)));
    if (decision.soft_mask)
        doc.set(decision.soft_mask->first.num, decision.soft_mask->first.generation,
                Object(std::move(decision.soft_mask->second)));
    if (!decision.bitmap || !sized) return;
    std::uint64_t total = decision.bitmap->size();
    // The new bitmap is counted along with those waiting, and the group is flushed before it is
    // added. The held total thus goes over the limit only when a single bitmap is larger than the
    // limit by itself.
    for (const Held& h2 : held) total = dovel_filters::sat_add(total, h2.bitmap.size());
    if (total > kMaxHeldBytes) share(doc, held, stats);
    held.push_back(Held{std::move(*decision.bitmap), decision.id, static_cast<std::uint32_t>(*w),
                        static_cast<std::uint32_t>(*h)});
    if (held.size() >= kMaxHeldImages) share(doc, held, stats);
}

// Recodes a group of bitmaps against one common JBIG2 globals stream. A first pass adds up the
// savings without touching the document, and only if they pay for the globals does a second pass
// write.
void share(dovel_cos::document::Document& doc, std::vector<Held>& held, Stats& stats) {
    // Taken over and cleared at once, so `held` is empty on each way out. After an early return
    // the images simply keep the coding apply stored.
    std::vector<Held> group = std::move(held);
    held.clear();
    // A lone image has nothing to share a dictionary with.
    if (group.size() < 2) return;
    std::vector<dovel_filters::jbig2::RasterView> views;
    views.reserve(group.size());
    for (const Held& h : group) views.push_back({h.bitmap, h.width, h.height});
    auto coded = dovel_filters::jbig2::encode_jbig2_shared(views);
    // Pages and group are matched by index below, so their counts have to agree.
    if (!coded || !*coded || (*coded)->pages.size() != group.size()) return;
    dovel_filters::jbig2::SharedEncoding& enc = **coded;

    std::vector<std::size_t> accepted;
    std::uint64_t saving = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (!enc.pages[i]) continue;
        const ObjRef id = group[i].id;
        dovel_cos::document::SharedObject now = doc.get(id.num, id.generation);
        const Stream* s = now->as_stream();
        if (s == nullptr) continue;
        Dict trial_dict = s->dict;
        Dict parms;
        // The globals object has no number yet, so the trial uses the largest one possible. The
        // real reference cannot be longer when written, which keeps the saving from being
        // overestimated.
        parms.set("JBIG2Globals", Object(ObjRef{4294967295u, 65535}));
        trial_dict.set("DecodeParms", Object(std::move(parms)));
        auto before = stored_len(*s);
        auto after = stored_len(Stream::from_raw(std::move(trial_dict), *enc.pages[i]));
        // Images that would not shrink individually are left out and keep their own coding.
        if (!before || !after || *after >= *before) continue;
        saving = dovel_filters::sat_add(saving, *before - *after);
        accepted.push_back(i);
    }
    const Stream globals = Stream::from_raw(Dict{}, enc.globals);
    auto globals_len = stored_len(globals);
    // The accepted images together must save more than the globals stream costs plus a margin;
    // otherwise nothing is changed.
    if (accepted.empty() || !globals_len || saving <= dovel_filters::sat_add(*globals_len, kShareMargin)) return;

    // apply has already counted these images with their separate coding, so the globals are added
    // here and the loop swaps each old size for the new one.
    stats.image_bytes_after = dovel_filters::sat_add(stats.image_bytes_after, enc.globals.size());
    const std::uint32_t globals_num = doc.add(Object(globals));
    for (std::size_t i : accepted) {
        const ObjRef id = group[i].id;
        dovel_cos::document::SharedObject now = doc.get(id.num, id.generation);
        const Stream* s = now->as_stream();
        if (s == nullptr) continue;
        stats.image_bytes_after = dovel_filters::sat_sub(stats.image_bytes_after, s->data.size());
        // The page size is read before the page is moved into the new stream further down.
        stats.image_bytes_after = dovel_filters::sat_add(stats.image_bytes_after, enc.pages[i]->size());
        Dict d = s->dict;
        Dict parms;
        parms.set("JBIG2Globals", Object(ObjRef{globals_num, 0}));
        d.set("DecodeParms", Object(std::move(parms)));
        doc.set(id.num, id.generation, Object(Stream::from_raw(std::move(d), std::move(*enc.pages[i]))));
    }
}

// Converts the samples to the target device space at unchanged dimensions. No result means the
// image keeps its colours.
std::optional<Stream> recolour_image(const dovel_cos::document::Document& doc, const Stream& image,
                                     dovel_edit::convert_colours::ColourTarget target,
                                     dovel_cos::budget::ImageBudget& budget) {
    const Dict& d = image.dict;
    // Colour key ranges are given in the old colour space and would no longer match. Stencil masks
    // are declined here too, unlike in process.
    if (d.contains("Mask")) return std::nullopt;
    if (const Object* im = d.get("ImageMask"); im != nullptr && im->as_bool() == true) return std::nullopt;
    if (d.int_("BitsPerComponent") != 8) return std::nullopt;
    if (const Object* sm = d.get("SMask")) {
        dovel_cos::document::SharedObject m = doc.resolve(*sm);
        // Matte is a colour in the image's own space, so converting only the samples would leave
        // the two inconsistent.
        if (const Stream* ms = m->as_stream(); ms != nullptr && ms->dict.contains("Matte")) return std::nullopt;
    }
    // The component count is not known yet, so an identity for either three or one components
    // passes.
    if (const Object* dv = d.get("Decode");
        dv != nullptr && !is_identity_decode(doc, *dv, 3) && !is_identity_decode(doc, *dv, 1))
        return std::nullopt;
    const Object* cs = d.get("ColorSpace");
    if (cs == nullptr) return std::nullopt;
    const auto n = components(doc, *cs);
    // An equal component count means there is nothing to convert, and it also protects convert
    // from pairs it cannot handle.
    if (!n || *n == recode::target_components(target)) return std::nullopt;
    const auto w = d.int_("Width");
    const auto h = d.int_("Height");
    if (!w || !h) return std::nullopt;
    auto samples = pixels(doc, image, *n, budget);
    if (!samples) return std::nullopt;
    const auto dct = is_dct(d);
    if (!dct) return std::nullopt;
    const Samples converted = recode::convert(*samples, *n, target);
    // The source pixels are no longer needed, and releasing them leaves more memory for the
    // encoder.
    samples.reset();
    Dict out = d;
    out.set("ColorSpace", Object::name(recode::target_space(target)));
    // CMYK is stored losslessly even if the source was a JPEG; gray and RGB stay JPEG when the
    // source was one.
    const ImageCompression c =
        target == dovel_edit::convert_colours::ColourTarget::Cmyk ? ImageCompression::zip() : ImageCompression::retain();
    return image_stream(out, converted, recode::target_components(target), static_cast<std::uint32_t>(*w),
                        static_cast<std::uint32_t>(*h), c, *dct);
}

}  // namespace dovel_optimize::images
