// Images to device rasters and masks: the fast 8-bit form, the general form
// (samples unpacked, mapped through the Decode pairs and converted a run of
// pixels at a time, through a table of every packed pixel value when that
// is smaller than the image), the transfer function, and the decoded-image
// cache in front of both.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <tuple>

#include "lurra/interpret/x_object.h"
#include "lurra/interpret/x_object/alpha.h"
#include "lurra/interpret/x_object/decode.h"
#include "lurra/interpret/color/icc.h"
#include "lurra/syntax/filter/dct.h"

namespace lurra_interpret::x_object {

namespace obj = lurra_syntax::object;
using decode::DecodeContext;
using decode::SampleRows;
using interpret::InterpreterWarning;
using interpret::WarningSink;

namespace {

// Pixels converted per run in the general form.
constexpr std::uint32_t PIXELS_PER_RUN = 4096;
// Component values the general form holds at once when the Decode array has
// fewer pairs than the space has components.
constexpr std::uint64_t SHORT_DECODE_VALUE_LIMIT = 67'108'864;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

std::uint64_t charge_of(const DecodedRaster& r) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(r.width) * r.height;
    std::uint64_t charge = r.form == RasterForm::Luma ? pixels : 3 * pixels;
    // The alpha plane at its own size: a mask reduced for the draw size may
    // be far larger than the raster.
    if (r.alpha) charge = saturating_add(charge, std::max<std::uint64_t>(pixels, r.alpha->bytes.size()));
    if (r.coded_alpha) charge = saturating_add(charge, r.coded_alpha->code.size());
    return charge;
}

std::uint64_t charge_of(const DecodedMask& m) { return static_cast<std::uint64_t>(m.width) * m.height; }
std::uint64_t charge_of(const CodedMask& m) { return m.code.size(); }
// A decode context kept whole: its data's bytes.
std::uint64_t charge_of(const DecodeContext& c) { return c.data().size(); }

// Added to the cache variant of a JBIG2 stencil's page kept packed a bit a
// pixel, so that it never meets the byte-a-pixel plane of the same stencil.
constexpr std::uint8_t PACKED_PAGE_VARIANT = 0x80;

bool fast_space(const color::ColorSpace& space) {
    switch (space.working().kind()) {
        case color::ColorSpaceKind::DeviceGray:
        case color::ColorSpaceKind::DeviceRGB:
        case color::ColorSpaceKind::DeviceCMYK:
        case color::ColorSpaceKind::ICCBased: return true;
        default: return false;
    }
}

void invert(std::vector<std::uint8_t>& bytes) {
    for (auto& b : bytes) b = static_cast<std::uint8_t>(255 - b);
}

// b / 255 through the function, back to a byte; unchanged when it fails.
std::uint8_t through(const function::Function& f, std::uint8_t b) {
    const float x = static_cast<float>(b) / 255.0f;
    auto y = f.eval(std::span(&x, 1));
    if (!y || y->empty()) return b;
    const float v = std::min(std::max((*y)[0] * 255.0f + 0.5f, 0.0f), 255.0f);
    return static_cast<std::uint8_t>(v);
}

void apply_transfer(const interpret::state::ActiveTransferFunction& t, std::vector<std::uint8_t>& rgb) {
    using Kind = interpret::state::ActiveTransferFunction::Kind;
    for (int c = 0; c < 3; ++c) {
        const auto& f = t.kind == Kind::Single ? t.functions[0] : t.functions[c];
        if (!f) continue;
        std::array<std::uint8_t, 256> table;
        for (int b = 0; b < 256; ++b) table[b] = through(*f, static_cast<std::uint8_t>(b));
        for (std::size_t k = c; k < rgb.size(); k += 3) rgb[k] = table[rgb[k]];
    }
}

} // namespace

// The general form with at least one Decode pair per component, a row at a
// time: runs of pixels unpacked, decoded and converted, through a table of
// every packed pixel value when the image has more pixels than the table
// entries.
struct GeneralRows {
    decode::SampleRows samples;
    const DecodeContext& c;
    std::size_t n;
    std::uint8_t bpc;
    float max_sample;
    std::span<const decode::F32Pair> pairs;
    std::vector<std::uint8_t> table;
    std::vector<std::uint8_t> spread;  // packed rows: each byte value's pixels
    std::vector<std::uint16_t> run;
    std::vector<float> values;
    std::span<const std::uint8_t> data;
    bool packed = false;
    std::size_t row_bytes = 0;
    unsigned per_byte = 1, sample_mask = 0;

    GeneralRows(const DecodeContext& context, std::size_t components)
        : samples(context.data(), context.width, context.height, components, context.bits_per_component),
          c(context), n(components), bpc(context.bits_per_component), max_sample(decode::max_sample_of(bpc)),
          pairs(context.decode.span()), data(context.data()) {}

    // Builds the table; false when the colour space cannot convert it.
    bool prepare(std::uint64_t pixels) {
        const std::uint64_t bits = n * bpc;
        if (bits >= 1 && bits <= 16 && pixels > (std::uint64_t{1} << bits)) {
            const std::size_t entries = std::size_t{1} << bits;
            std::vector<float> all(entries * n);
            for (std::size_t v = 0; v < entries; ++v)
                for (std::size_t i = 0; i < n; ++i) {
                    const auto s = static_cast<std::uint16_t>((v >> (bpc * (n - 1 - i))) & ((1u << bpc) - 1));
                    all[v * n + i] = decode::decode_value(s, pairs[i], max_sample);
                }
            table.resize(entries * 3);
            if (!c.color_space.convert_f32(all, table, false)) return false;
        }
        run.resize(std::size_t{PIXELS_PER_RUN} * n);
        values.resize(std::size_t{PIXELS_PER_RUN} * n);
        // One component packed below 8 bits (1-bit scans, small palettes): a
        // row whose bytes are all there is read a byte at a time straight
        // into the table, as the sample reader would give its values.
        packed = !table.empty() && n == 1 && bpc < 8 && 8 % bpc == 0;
        row_bytes = (std::size_t(c.width) * bpc + 7) / 8;
        per_byte = packed ? 8u / bpc : 1u;
        sample_mask = (1u << bpc) - 1;
        if (packed) {
            // Each byte value's pixels, 3 bytes each, 24 bytes a value.
            spread.resize(256 * 24);
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned i = 0; i < per_byte; ++i)
                    std::memcpy(&spread[b * 24 + i * 3], &table[((b >> (8 - bpc * (i + 1))) & sample_mask) * 3], 3);
        }
        return true;
    }

    // A packed row's whole bytes through the spread table, `k` pixels a byte.
    template <unsigned k>
    static void spread_bytes(const std::uint8_t* src, std::size_t bytes, const std::uint8_t* spread, std::uint8_t* dst) {
        for (std::size_t i = 0; i < bytes; ++i, dst += 3 * k) std::memcpy(dst, spread + std::size_t(src[i]) * 24, 3 * k);
    }

    // Row `y` as RGB into `dst` (3 × width bytes).
    bool row(std::uint32_t y, std::uint8_t* dst_row) {
        if (packed && (std::uint64_t(y) + 1) * row_bytes <= data.size()) {
            const std::uint8_t* src = data.data() + std::size_t(y) * row_bytes;
            const std::size_t whole = c.width / per_byte;
            switch (per_byte) {
                case 8: spread_bytes<8>(src, whole, spread.data(), dst_row); break;
                case 4: spread_bytes<4>(src, whole, spread.data(), dst_row); break;
                default: spread_bytes<2>(src, whole, spread.data(), dst_row); break;
            }
            std::uint8_t* dst = dst_row + whole * per_byte * 3;
            for (std::uint32_t x = std::uint32_t(whole * per_byte); x < c.width; ++x, dst += 3) {
                const unsigned shift = 8 - bpc * (x % per_byte + 1);
                const std::uint8_t* rgb = table.data() + ((src[x / per_byte] >> shift) & sample_mask) * 3;
                dst[0] = rgb[0], dst[1] = rgb[1], dst[2] = rgb[2];
            }
            return true;
        }
        for (std::uint32_t x = 0; x < c.width; x += PIXELS_PER_RUN) {
            const std::uint32_t count = std::min(PIXELS_PER_RUN, c.width - x);
            const std::size_t have = samples.read(y, x, count, run);
            std::uint8_t* dst = dst_row + std::size_t(x) * 3;
            std::size_t done = 0;  // pixels converted
            if (!table.empty()) {
                const std::size_t whole = have / n;
                for (std::size_t p = 0; p < whole; ++p) {
                    std::size_t v = 0;
                    for (std::size_t i = 0; i < n; ++i) v = v << bpc | run[p * n + i];
                    std::copy_n(table.data() + v * 3, 3, dst + p * 3);
                }
                done = whole;
            }
            if (done == count) continue;
            const std::size_t from = done * n, to = std::size_t{count} * n;
            for (std::size_t k = from; k < to; ++k)
                values[k] = k < have ? decode::decode_value(run[k], pairs[k % n], max_sample) : 0.0f;
            if (!c.color_space.convert_f32(std::span(values).subspan(from, to - from),
                                           std::span(dst + done * 3, (count - done) * 3), false))
                return false;
        }
        return true;
    }
};

namespace {

bool convert_general(const DecodeContext& c, std::size_t n, std::vector<std::uint8_t>& out, std::uint32_t& rows) {
    GeneralRows general(c, n);
    rows = general.samples.rows();
    if (c.width == 0 || rows == 0) return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(c.width) * rows;
    out.assign(pixels * 3, 0);
    if (!general.prepare(pixels)) return false;
    for (std::uint32_t y = 0; y < rows; ++y)
        if (!general.row(y, out.data() + static_cast<std::uint64_t>(y) * c.width * 3)) return false;
    return true;
}

// The general form with fewer Decode pairs than components: values dropped
// per pixel and the rest grouped again by the space, as the values fall.
bool convert_short_decode(const DecodeContext& c, std::size_t n, std::vector<std::uint8_t>& out,
                          std::uint32_t& rows) {
    const std::uint64_t expected = static_cast<std::uint64_t>(c.width) * c.height * n;
    const std::uint64_t held = c.bits_per_component == 8    ? c.data().size()
                               : c.bits_per_component == 16 ? c.data().size() / 2
                                                            : expected;
    if (held > SHORT_DECODE_VALUE_LIMIT) return false;
    auto comps = decode::get_components(c.data(), c.width, c.height, c.color_space, c.bits_per_component);
    if (!comps) return false;
    std::vector<float> values = decode::apply_decode_array(*comps, c.color_space, c.bits_per_component, c.decode.span());
    if (values.size() < expected) {
        const std::uint64_t row = static_cast<std::uint64_t>(c.width) * n;
        rows = static_cast<std::uint32_t>((values.size() + row - 1) / row);
    } else {
        rows = c.height;
    }
    if (c.width == 0 || rows == 0) return false;
    values.resize(static_cast<std::size_t>(c.width) * rows * n, 0.0f);
    out.assign(static_cast<std::size_t>(c.width) * rows * 3, 0);
    return c.color_space.convert_f32(values, out, false);
}

// Mask bytes from values: v·255 + 0.5 (or (1 − v)·255 + 0.5 for a stencil),
// clamped, truncated.
std::uint8_t mask_byte(float v, bool stencil) {
    const float x = (stencil ? 1.0f - v : v) * 255.0f + 0.5f;
    if (!(x > 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::min(x, 255.0f));
}

std::shared_ptr<const WarningSink> shared_sink(const WarningSink& sink) {
    return std::make_shared<const WarningSink>(sink);
}

// The image's own sink as a plain callable.
WarningSink own_sink(const ImageXObject& image) {
    if (image.warning_sink && *image.warning_sink) return *image.warning_sink;
    return {};
}

template <class T, class Decode>
std::shared_ptr<const T> through_cache(const ImageXObject& image, const cache::DecodedImageKey& key, Decode decode) {
    using Entry = cache::DecodedImageCache::Decoded<T>;
    const std::function<std::optional<Entry>(const WarningSink&)> run =
        [&](const WarningSink& recording) -> std::optional<Entry> {
        auto value = decode(reporting_to(image, shared_sink(recording)));
        if (!value) return std::nullopt;
        const std::uint64_t charge = charge_of(*value);
        return Entry{std::move(*value), charge};
    };
    return image.image_cache->get_or_decode<T>(key, own_sink(image), run);
}

}  // namespace

ImageXObject reporting_to(const ImageXObject& image, std::shared_ptr<const WarningSink> sink) {
    ImageXObject copy = image;
    copy.warning_sink = std::move(sink);
    return copy;
}

std::optional<cache::DecodedImageKey> decode_key(const ImageXObject& image, std::uint8_t variant, bool attached,
                                                 DrawSize& draw_size) {
    if (image.transfer_function) return std::nullopt;
    cache::DecodedImageKey key;
    key.color_space_key = image.color_space_key;
    const obj::Dict& d = image.stream.dict;
    const auto text = d.text();
    // An inline image's dictionary lies in content bytes that later content
    // reuses, and identical dictionaries often carry other data: its key
    // covers the data too.
    key.dict_hash = d.is_inline_image() ? cache::KeyHasher().bytes(text).bytes(image.stream.data).finish()
                                        : cache::key_of_bytes(text);
    key.dict_length = text.size();
    const auto file = d.context().xref().bytes();
    if (!text.empty() && !file.empty() && text.data() >= file.data() && text.data() < file.data() + file.size())
        key.dict_start = static_cast<std::uint64_t>(text.data() - file.data());
    else
        key.dict_start = reinterpret_cast<std::uintptr_t>(text.data());
    if (const auto* data = d.context().data(); data && data->object_id) key.object = *data->object_id;
    key.attached = attached;
    key.mask_role = image.mask_role;
    key.image_mask = image.image_mask;
    key.interpolate = image.interpolate;
    key.variant = variant;

    const auto smask = d.get<obj::Stream>("SMask");
    const auto mask = d.get<obj::Stream>("Mask");
    const bool jpx = decode::uses_filter(image.stream, "JPXDecode") ||
                     (smask && decode::uses_filter(*smask, "JPXDecode")) ||
                     (mask && decode::uses_filter(*mask, "JPXDecode"));
    if (!jpx) {
        const auto larger = [&](const std::optional<obj::Stream>& s) {
            if (!s) return false;
            const auto w = s->dict.get<std::uint32_t>("W") ? s->dict.get<std::uint32_t>("W")
                                                          : s->dict.get<std::uint32_t>("Width");
            const auto h = s->dict.get<std::uint32_t>("H") ? s->dict.get<std::uint32_t>("H")
                                                          : s->dict.get<std::uint32_t>("Height");
            return (w && *w > image.width) || (h && *h > image.height);
        };
        if (draw_size && (larger(smask) || larger(mask)))
            draw_size = std::pair{alpha::power_of_two_above(draw_size->first),
                                  alpha::power_of_two_above(draw_size->second)};
        else if (const std::uint32_t denom = draw_size && decode::decoded_scaled(image)
                                                 ? lurra_syntax::filter::dct::reduction_for(image.width, image.height,
                                                                                            *draw_size)
                                                 : 1;
                 denom > 1)
            // JPEG data decoded scaled: one decode for each scaling.
            draw_size = std::pair{denom, 0u};
        else
            draw_size.reset();
    }
    key.draw_size = draw_size;
    return key;
}

namespace {

// The raster of an image from its decode context (taken).
std::optional<DecodedRaster> raster_of(const ImageXObject& image, DecodeContext& c, DrawSize draw_size) {
    const color::ColorSpace& space = c.color_space;
    const std::size_t n = space.num_components();
    DecodedRaster r;
    r.scale = c.scale;
    r.width = c.width;
    r.interpolate = image.interpolate;
    std::uint32_t rows = c.height;
    std::vector<std::uint8_t> samples;  // the fast form's bytes, for a colour key

    const int pairs = c.bits_per_component == 8 && fast_space(space) && !image.transfer_function
                          ? decode::default_or_inverted(c.decode.span(), space.working(), 8)
                          : 0;
    if (pairs != 0) {
        std::vector<std::uint8_t> data = std::move(c.filter_result.data).into_vec();
        if (!decode::fix_image_length(data, c.width, rows, space)) return std::nullopt;
        if (pairs == 2) invert(data);
        if (space.working().kind() == color::ColorSpaceKind::DeviceGray) {
            r.form = RasterForm::Luma;
            r.pixels = std::move(data);
        } else if (space.working().kind() == color::ColorSpaceKind::DeviceRGB &&
                   data.size() == static_cast<std::size_t>(c.width) * rows * 3 &&
                   !image.stream.dict.contains_key("Mask")) {
            // RGB samples are the pixels already: taken over, not copied.
            r.form = RasterForm::Rgb;
            r.pixels = std::move(data);
        } else {
            r.form = RasterForm::Rgb;
            r.pixels.resize(static_cast<std::size_t>(c.width) * rows * 3);
            if (!space.convert_u8(data, r.pixels, r.pixels.size() / 3)) return std::nullopt;
            if (image.stream.dict.contains_key("Mask")) samples = std::move(data);
        }
    } else {
        if (c.bits_per_component == 0 || c.bits_per_component > 16 || n == 0) return std::nullopt;
        r.form = RasterForm::Rgb;
        const bool converted = c.decode.size() >= n ? convert_general(c, n, r.pixels, rows)
                                                    : convert_short_decode(c, n, r.pixels, rows);
        if (!converted) return std::nullopt;
        if (image.transfer_function) apply_transfer(*image.transfer_function, r.pixels);
    }
    r.height = rows;
    auto found = alpha::find_alpha(image, draw_size, c, r,
                                   r.form == RasterForm::Luma ? std::span<const std::uint8_t>(r.pixels)
                                                              : std::span<const std::uint8_t>(samples),
                                   true);
    if (found.drop) return std::nullopt;
    r.alpha = std::move(found.plane);
    r.coded_alpha = std::move(found.coded);
    return r;
}

}  // namespace

std::optional<DecodedRaster> decode_raster(const ImageXObject& image, DrawSize draw_size) {
    auto context = decode::decode_context(image, draw_size);
    if (!context) return std::nullopt;
    return raster_of(image, *context, draw_size);
}

namespace {

template <class T>
std::shared_ptr<const T> shared_value(std::optional<T> value) {
    if (!value) return nullptr;
    return std::make_shared<const T>(std::move(*value));
}

}  // namespace

std::shared_ptr<const DecodedRaster> decoded_raster(const ImageXObject& image, DrawSize draw_size) {
    if (image.mask_role) return nullptr;
    if (!image.image_cache) return shared_value(decode_raster(image, draw_size));
    DrawSize normalised = draw_size;
    auto key = decode_key(image, image.cache_variant, false, normalised);
    if (!key) return shared_value(decode_raster(image, draw_size));
    return through_cache<DecodedRaster>(
        image, *key, [&](const ImageXObject& copy) { return decode_raster(copy, draw_size); });
}

// CCITT rows of a stencil read from the data a row at a time, each packed
// row spread to bytes as the whole data's rows are.
struct StreamedMask {
    std::unique_ptr<lurra_syntax::filter::rows::RowReader> reader;
    std::vector<std::uint8_t> packed;  // one row
    std::uint32_t next = 0;
    bool started = false, broken = false, confirmed = false;

    // Row `y`'s packed bytes into `packed`; false when the data stopped first.
    bool read(std::uint32_t y, std::uint32_t height) {
        started = true;
        if (broken || y >= height) return false;
        if (y < next) {
            if (!reader->restart()) {
                broken = true;
                return false;
            }
            next = 0;
            confirmed = false;
        }
        while (next <= y) {
            if (!reader->read(packed)) {
                broken = true;
                return false;
            }
            ++next;
        }
        if (next == height) {
            if (!reader->finish()) {
                broken = true;
                return false;
            }
            confirmed = true;
        }
        return true;
    }
};

namespace {
void decode_row(const std::vector<std::uint8_t>& code, std::size_t& at, std::uint8_t* row, std::size_t width);
}  // namespace

// A coded plane's rows: where each row read so far starts in the code, so
// that a row read again, or an earlier one, is decoded from its own start.
struct CodedRows {
    std::shared_ptr<const CodedMask> mask;
    std::vector<std::size_t> starts;  // rows [0, starts.size()) start there

    void row(std::uint32_t y, std::span<std::uint8_t> out) {
        if (y >= mask->height) {
            std::fill(out.begin(), out.end(), 0);
            return;
        }
        if (starts.empty()) starts.push_back(0);
        while (starts.size() <= y) {
            // Rows before `y` are passed over through `out`.
            std::size_t at = starts.back();
            decode_row(mask->code, at, out.data(), out.size());
            starts.push_back(at);
        }
        std::size_t at = starts[y];
        std::fill(out.begin(), out.end(), 0);
        decode_row(mask->code, at, out.data(), out.size());
        if (starts.size() == std::size_t(y) + 1 && y + 1 < mask->height) starts.push_back(at);
    }
};

MaskRows rows_of_coded(std::shared_ptr<const CodedMask> mask) {
    MaskRows rows;
    rows.form = MaskRows::Form::Coded;
    rows.width = mask->width;
    rows.height = mask->height;
    rows.scale = mask->scale;
    rows.interpolate = mask->interpolate;
    rows.coded = std::make_shared<CodedRows>();
    rows.coded->starts.reserve(mask->height);
    rows.coded->mask = std::move(mask);
    return rows;
}

bool MaskRows::decode_whole() const { return streamed && (streamed->broken || (streamed->started && !streamed->confirmed)); }

bool MaskRows::confirmed() const { return !streamed || streamed->confirmed; }

void MaskRows::row(std::uint32_t y, std::span<std::uint8_t> out) const {
    const std::size_t w = width;
    if (form == Form::Coded) {
        coded->row(y, out.first(w));
        return;
    }
    std::span<const std::uint8_t> data;
    std::uint64_t start = 0;
    if (streamed) {
        // What is drawn of rows the data stopped before is never shown.
        if (!streamed->read(y, height)) {
            std::fill(out.begin(), out.begin() + w, table[0]);
            return;
        }
        data = streamed->packed;
    } else {
        data = context->data();
    }
    if (form == Form::Bytes) {
        const std::uint64_t first = streamed ? 0 : std::uint64_t(y) * w;
        const std::size_t have = first >= data.size() ? 0 : std::size_t(std::min<std::uint64_t>(w, data.size() - first));
        // No pointer into data that holds no row (it may hold nothing).
        const std::uint8_t* src = have != 0 ? data.data() + first : nullptr;
        for (std::size_t x = 0; x < have; ++x) out[x] = table[src[x]];
        std::fill(out.begin() + have, out.begin() + w, 0);
        return;
    }
    // Packed rows start on a byte; samples past the data read as 0.
    const std::size_t row_bytes = (w * bits + 7) / 8;
    if (!streamed) start = std::uint64_t(y) * row_bytes;
    const std::size_t have = start >= data.size() ? 0 : std::size_t(std::min<std::uint64_t>(row_bytes, data.size() - start));
    const std::uint8_t* src = have != 0 ? data.data() + start : nullptr;
    const unsigned per_byte = 8u / bits;
    // Whole bytes through the table of their samples, then the rest.
    const std::size_t whole = std::min(have, w / per_byte);
    std::uint8_t* o = out.data();
    const std::uint8_t* from = spread.data();
    switch (per_byte) {
        // Sizes known here, so that each byte is one move.
        case 8:
            for (std::size_t k = 0; k < whole; ++k, o += 8) std::memcpy(o, from + std::size_t(src[k]) * 8, 8);
            break;
        case 4:
            for (std::size_t k = 0; k < whole; ++k, o += 4) std::memcpy(o, from + std::size_t(src[k]) * 8, 4);
            break;
        default:
            for (std::size_t k = 0; k < whole; ++k, o += per_byte) std::memcpy(o, from + std::size_t(src[k]) * 8, per_byte);
            break;
    }
    for (std::size_t x = whole * per_byte; x < w; ++x) {
        const std::size_t byte = x / per_byte;
        out[x] = byte < have ? spread[std::size_t(src[byte]) * 8 + x % per_byte] : table[0];
    }
}

const std::uint8_t* MaskRows::bits_row(std::uint32_t y) const {
    if (form == Form::Bytes || form == Form::Coded || bits != 1) return nullptr;
    if (streamed) return streamed->read(y, height) ? streamed->packed.data() : nullptr;
    const std::uint64_t row_bytes = (std::uint64_t(width) + 7) / 8, start = std::uint64_t(y) * row_bytes;
    const auto data = context->data();
    return start + row_bytes <= data.size() ? data.data() + start : nullptr;
}

void MaskRows::spread_table() {
    const unsigned per_byte = 8u / bits, mask = (1u << bits) - 1;
    spread.resize(256 * 8);
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < per_byte; ++i) spread[b * 8 + i] = table[(b >> (8 - bits * (i + 1))) & mask];
}

namespace {

// The form and value tables of the mask's rows as `decode_mask` gives them,
// from the context `c` of its data (`ccitt`: CCITT rows packed a bit a
// pixel); false when the rows cannot be read so. The rows' count is the
// caller's.
bool row_form(const ImageXObject& image, const DecodeContext& c, bool ccitt, MaskRows& rows) {
    if (c.color_space.working().kind() != color::ColorSpaceKind::DeviceGray || c.color_space.num_components() != 1 ||
        c.decode.empty() || c.width == 0)
        return false;
    const decode::F32Pair pair = c.decode.span()[0];
    rows.width = c.width;
    rows.scale = c.scale;
    rows.interpolate = image.interpolate;
    // A byte a sample: the fast form's plain or inverted bytes, else each
    // value through the Decode pair.
    const auto byte_table = [&](std::array<std::uint8_t, 256>& table) {
        const int pairs = decode::default_or_inverted(c.decode.span(), c.color_space, 8);
        const float max_sample = decode::max_sample_of(8);
        for (int v = 0; v < 256; ++v) {
            const auto b = static_cast<std::uint8_t>(v);
            table[v] = pairs != 0 ? ((pairs == 2) != image.image_mask ? std::uint8_t(255 - b) : b)
                                  : mask_byte(decode::decode_value(b, pair, max_sample), image.image_mask);
        }
    };
    const auto& info = c.filter_result.image;
    if (info && ccitt && c.bits_per_component == 1) {
        // Rows as the byte-a-pixel form gives them: whole rows of 0 or 255.
        std::array<std::uint8_t, 256> bytes{};
        byte_table(bytes);
        rows.form = MaskRows::Form::Bits;
        rows.bits = 1;
        rows.table[0] = bytes[0];
        rows.table[1] = bytes[255];
    } else if (info) {
        return false;
    } else if (c.bits_per_component == 8) {
        rows.form = MaskRows::Form::Bytes;
        byte_table(rows.table);
    } else if (c.bits_per_component == 1 || c.bits_per_component == 2 || c.bits_per_component == 4) {
        rows.form = MaskRows::Form::Packed;
        rows.bits = c.bits_per_component;
        const float max_sample = decode::max_sample_of(rows.bits);
        for (std::uint32_t v = 0; v < (1u << rows.bits); ++v)
            rows.table[v] =
                mask_byte(decode::decode_value(static_cast<std::uint16_t>(v), pair, max_sample), image.image_mask);
    } else {
        return false;
    }
    if (rows.form != MaskRows::Form::Bytes) rows.spread_table();
    return true;
}

// The mask's rows read from its data a row at a time (its CCITT rows packed
// a bit a pixel with `ccitt`, a last Flate step's rows), where the data can
// be read so and the rows take the form the whole data's would.
std::optional<MaskRows> streamed_rows(const ImageXObject& image, DrawSize draw_size, bool ccitt) {
    auto source = decode::row_context(image, draw_size, ccitt);
    if (!source) return std::nullopt;
    const DecodeContext& c = source->context;
    MaskRows rows;
    if (c.height == 0 || !row_form(image, c, ccitt, rows)) return std::nullopt;
    rows.height = c.height;
    auto streamed = std::make_shared<StreamedMask>();
    streamed->packed.resize(rows.form == MaskRows::Form::Bytes ? std::size_t(c.width)
                                                               : (std::size_t(c.width) * rows.bits + 7) / 8);
    streamed->reader = std::move(source->reader);
    rows.streamed = std::move(streamed);
    return rows;
}

// The mask's rows as `decode_mask` gives them, read a row at a time from the
// data of `c` (its decode context; `ccitt`: CCITT rows packed a bit a pixel),
// where the data's form allows it: `c` is then taken. Nothing when the rows
// cannot be read so, with `empty` set when there would be no row at all.
std::optional<MaskRows> rows_of(const ImageXObject& image, DecodeContext& c, bool ccitt, bool& empty) {
    MaskRows rows;
    if (!row_form(image, c, ccitt, rows)) return std::nullopt;
    const std::size_t size = c.data().size();
    switch (rows.form) {
        case MaskRows::Form::Bits:
            rows.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.height, size / ((std::size_t(c.width) + 7) / 8)));
            break;
        case MaskRows::Form::Bytes:
            rows.height = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(c.height, (std::uint64_t(size) + c.width - 1) / c.width));
            break;
        case MaskRows::Form::Packed: rows.height = c.height; break;
    }
    if (rows.height == 0) {
        empty = true;
        return std::nullopt;
    }
    rows.context = std::make_shared<const DecodeContext>(std::move(c));
    return rows;
}

}  // namespace

namespace {

// A JBIG2 stencil's decoded page packed a bit a pixel (1 white), through
// the decoded-image cache: an eighth of its byte-a-pixel plane, and decoded
// once however often it is drawn.
std::shared_ptr<const DecodeContext> packed_page(const ImageXObject& image, DrawSize draw_size) {
    const auto decode = [&](const ImageXObject& copy) { return decode::decode_context(copy, draw_size, true); };
    if (!image.image_cache) return shared_value(decode(image));
    DrawSize normalised = draw_size;
    auto key = decode_key(image, std::uint8_t(image.cache_variant | PACKED_PAGE_VARIANT), true, normalised);
    if (!key) return shared_value(decode(image));
    return through_cache<DecodeContext>(image, *key, decode);
}

// The rows of a JBIG2 stencil read from its packed page; the rows a
// `decode_mask` plane of the page holds, byte for byte.
StencilRows jbig2_stencil_rows(const ImageXObject& image, DrawSize draw_size) {
    StencilRows answer;
    auto page = packed_page(image, draw_size);
    if (!page) {
        answer.failed = true;
        return answer;
    }
    MaskRows rows;
    // Samples that do not take the packed form are decoded whole.
    if (!row_form(image, *page, true, rows)) return answer;
    const std::uint64_t row_bytes = (std::uint64_t(page->width) + 7) / 8;
    rows.height = std::uint32_t(std::min<std::uint64_t>(page->height, page->data().size() / row_bytes));
    if (rows.height == 0) {
        answer.failed = true;
        return answer;
    }
    rows.context = std::move(page);
    answer.rows = std::move(rows);
    return answer;
}

}  // namespace

StencilRows stencil_rows(const ImageXObject& image, DrawSize draw_size, bool stream_data) {
    StencilRows answer;
    if (!image.mask_role || !image.image_mask) return answer;
    if (std::uint64_t(image.width) * image.height <= STREAMED_STENCIL_PIXELS) return answer;
    if (decode::uses_filter(image.stream, "JBIG2Decode")) return jbig2_stencil_rows(image, draw_size);
    for (const char* filter : {"DCTDecode", "JPXDecode"})
        if (decode::uses_filter(image.stream, filter)) return answer;
    const bool ccitt = decode::uses_filter(image.stream, "CCITTFaxDecode");
    if (ccitt && stream_data)
        if (auto rows = streamed_rows(image, draw_size, true)) {
            answer.rows = std::move(rows);
            return answer;
        }
    auto context = decode::decode_context(image, draw_size, ccitt);
    if (!context) {
        answer.failed = true;
        return answer;
    }
    DecodeContext& c = *context;
    bool empty = false;
    answer.rows = rows_of(image, c, ccitt, empty);
    answer.failed = empty;
    return answer;
}

// The fast form a row at a time from data read a row at a time: each row's
// samples inverted for an inverted Decode array, then taken as grey or RGB
// pixels or converted to RGB, as `decode_raster` does with the whole data.
struct StreamedRows {
    decode::RowContext source;
    std::uint32_t height = 0;
    std::size_t sample_bytes = 0;  // a row's samples
    bool invert = false;
    bool convert = false;  // through the colour space, else the samples are the pixels
    std::vector<std::uint8_t> samples;
    std::uint32_t next = 0;
    bool started = false, broken = false, confirmed = false;
    std::vector<InterpreterWarning> held;
    std::shared_ptr<const WarningSink> sink;

    bool read_into(std::span<std::uint8_t> to) {
        if (!source.reader->read(to)) {
            broken = true;
            return false;
        }
        ++next;
        return true;
    }

    bool row(std::uint32_t y, std::span<std::uint8_t> out) {
        started = true;
        if (broken || y >= height) return false;
        if (y < next) {
            // Asked again from an earlier row: the data is read from its start.
            if (!source.reader->restart()) {
                broken = true;
                return false;
            }
            next = 0;
            confirmed = false;
        }
        const bool direct = !convert && !invert;
        std::span<std::uint8_t> to = direct ? out.first(sample_bytes) : std::span(samples);
        while (next < y)
            if (!read_into(to)) return false;
        if (!read_into(to)) return false;
        if (invert)
            for (auto& b : samples) b = static_cast<std::uint8_t>(255 - b);
        if (convert) {
            const std::size_t width = sample_bytes / source.context.color_space.num_components();
            if (!source.context.color_space.convert_u8(samples, out.first(width * 3), std::uint64_t(width) * height))
                return false;
        } else if (!direct) {
            std::memcpy(out.data(), samples.data(), sample_bytes);
        }
        if (next == height) {
            if (!source.reader->finish()) {
                broken = true;
                return false;
            }
            confirmed = true;
        }
        return true;
    }
};

bool RasterRows::row(std::uint32_t y, std::span<std::uint8_t> out) const {
    const std::size_t need = std::size_t(width) * (form == RasterForm::Luma ? 1 : 3);
    if (out.size() < need) return false;
    if (streamed) return streamed->row(y, out);
    return general->row(y, out.data());
}

bool RasterRows::decode_whole() const {
    return streamed && (streamed->broken || (streamed->started && !streamed->confirmed));
}

bool RasterRows::confirmed() const { return !streamed || streamed->confirmed; }

void RasterRows::report_warnings() const {
    if (!streamed || !streamed->sink || !*streamed->sink) return;
    for (InterpreterWarning w : streamed->held) (*streamed->sink)(w);
    streamed->held.clear();
}

namespace {

// Whether the colours of a raster of the fast form can be read a row at a
// time: no transfer function, a mask only as a soft mask without Matte,
// data read a row at a time with a row's bytes the width's samples of the
// space, 8 bits, plain or inverted Decode pairs. Rows of converted colours
// are long enough to take the same conversion as the whole image.
RasterRowsAnswer fast_rows(const ImageXObject& image, DrawSize draw_size) {
    RasterRowsAnswer answer;
    const obj::Dict& d = image.stream.dict;
    if (d.contains_key("Mask") || d.get<std::int32_t>("SMaskInData") == 1) return answer;
    if (const auto smask = d.get<obj::Stream>("SMask"); smask && smask->dict.contains_key("Matte")) return answer;
    if (image.color_space && !fast_space(*image.color_space)) return answer;
    auto source = decode::row_context(image, draw_size);
    if (!source) return answer;
    const DecodeContext& c = source->context;
    const color::ColorSpace& space = c.color_space;
    const std::size_t n = space.num_components();
    if (c.bits_per_component != 8 || !fast_space(space) || n == 0 || c.width == 0 || c.height == 0) return answer;
    if (const auto& info = source->context.filter_result.image) {
        const std::size_t k = info->color_space == lurra_syntax::filter::ImageColorSpace::Gray  ? 1
                              : info->color_space == lurra_syntax::filter::ImageColorSpace::Rgb ? 3
                              : info->color_space == lurra_syntax::filter::ImageColorSpace::Cmyk ? 4
                                                                                                 : info->other_components;
        if (k != n || info->bits_per_component != 8) return answer;
    }
    const int pairs = decode::default_or_inverted(c.decode.span(), space.working(), 8);
    if (pairs == 0) return answer;
    auto rows = std::make_shared<StreamedRows>();
    rows->height = c.height;
    rows->sample_bytes = std::size_t(c.width) * n;
    rows->invert = pairs == 2;
    const auto kind = space.working().kind();
    rows->convert = kind != color::ColorSpaceKind::DeviceGray && kind != color::ColorSpaceKind::DeviceRGB;
    if (rows->convert && c.width <= color::icc::DIRECT_RUN_LIMIT) return answer;
    if (rows->convert || rows->invert) rows->samples.resize(rows->sample_bytes);

    RasterRows r;
    r.width = c.width;
    r.height = c.height;
    r.scale = c.scale;
    r.interpolate = image.interpolate;
    r.form = kind == color::ColorSpaceKind::DeviceGray ? RasterForm::Luma : RasterForm::Rgb;
    if (image.has_mask()) {
        // The soft mask as the whole decode finds it, its warnings held back.
        auto held = std::make_shared<std::vector<InterpreterWarning>>();
        const ImageXObject recording =
            reporting_to(image, shared_sink([held](InterpreterWarning w) { held->push_back(w); }));
        DecodedRaster shape;
        shape.form = r.form;
        shape.scale = c.scale;
        shape.width = c.width;
        shape.height = c.height;
        shape.interpolate = image.interpolate;
        auto found = alpha::find_alpha(recording, draw_size, c, shape, {});
        if (found.drop) return answer;
        r.alpha = std::move(found.plane);
        rows->held = std::move(*held);
        rows->sink = image.warning_sink;
    }
    rows->source = std::move(*source);
    r.streamed = std::move(rows);
    answer.rows = std::move(r);
    return answer;
}

}  // namespace

RasterRowsAnswer raster_rows(const ImageXObject& image, DrawSize draw_size) {
    RasterRowsAnswer answer;
    if (image.mask_role || image.transfer_function) return answer;
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    if (pixels <= STREAMED_RASTER_PIXELS) return answer;
    // Drawn again (on this page or the next), a picture whose whole decode
    // fits the cache comfortably is decoded whole once and kept.
    if (image.image_cache && pixels <= REPEATED_RASTER_PIXELS) {
        DrawSize normalised = draw_size;
        if (auto key = decode_key(image, image.cache_variant, false, normalised);
            key && image.image_cache->drawn_again(*key))
            return answer;
    }
    if (image.has_mask()) return fast_rows(image, draw_size);
    for (const char* filter : {"JBIG2Decode", "JPXDecode"})
        if (decode::uses_filter(image.stream, filter)) return answer;
    // Samples of 8 bits in a space converted by the fast form, without a
    // Decode array, take the fast form (read a row at a time where the data
    // allows, else decoded whole); so does whatever else turns out to take
    // the fast form once decoded.
    const obj::Dict& d = image.stream.dict;
    const bool codec_bytes = decode::uses_filter(image.stream, "DCTDecode") ||
                             decode::uses_filter(image.stream, "CCITTFaxDecode");
    const auto dict_bpc = d.get<std::uint8_t>("BPC") ? d.get<std::uint8_t>("BPC") : d.get<std::uint8_t>("BitsPerComponent");
    const bool bytes = codec_bytes || !dict_bpc || *dict_bpc == 8;
    const bool decode_given = d.contains_key("Decode") || d.contains_key("D");
    if (bytes) {
        auto fast = fast_rows(image, draw_size);
        if (fast.rows || (!decode_given && (!image.color_space || fast_space(*image.color_space)))) return fast;
    }
    auto context = decode::decode_context(image, draw_size);
    if (!context) {
        answer.failed = true;
        return answer;
    }
    auto shared = std::make_shared<const DecodeContext>(std::move(*context));
    const DecodeContext& c = *shared;
    const std::size_t n = c.color_space.num_components();
    const int pairs = c.bits_per_component == 8 && fast_space(c.color_space)
                          ? decode::default_or_inverted(c.decode.span(), c.color_space.working(), 8)
                          : 0;
    if (pairs != 0 || c.decode.size() < n) return answer;
    if (c.bits_per_component == 0 || c.bits_per_component > 16 || n == 0) {
        answer.failed = true;
        return answer;
    }
    auto general = std::make_shared<GeneralRows>(c, n);
    const std::uint32_t rows = general->samples.rows();
    if (c.width == 0 || rows == 0 || !general->prepare(std::uint64_t(c.width) * rows)) {
        answer.failed = true;
        return answer;
    }
    RasterRows r;
    r.width = c.width;
    r.height = rows;
    r.scale = c.scale;
    r.interpolate = image.interpolate;
    r.context = std::move(shared);
    r.general = std::move(general);
    answer.rows = std::move(r);
    return answer;
}

namespace {

// The mask plane from the image's decode context.
std::optional<DecodedMask> mask_of(const ImageXObject& image, DecodeContext& c) {
    const std::uint8_t bpc = c.bits_per_component;
    const int pairs = bpc == 8 ? decode::default_or_inverted(c.decode.span(), c.color_space, 8) : 0;
    std::vector<std::uint8_t> bytes;
    if (pairs != 0) {
        bytes = std::move(c.filter_result.data).into_vec();
        if ((pairs == 2) != image.image_mask) invert(bytes);
    } else {
        if (bpc == 0 || bpc > 16) return std::nullopt;
        const std::size_t n = c.color_space.num_components();
        if (n == 0 || c.decode.empty()) return std::nullopt;
        const std::size_t used = std::min(n, c.decode.size());
        const SampleRows samples(c.data(), c.width, c.height, n, bpc);
        const float max_sample = decode::max_sample_of(bpc);
        const auto pairs_span = c.decode.span();
        std::array<std::uint8_t, 65536> table{};
        const bool tabled = bpc <= 16 && static_cast<std::uint64_t>(c.width) * c.height > (1u << bpc);
        if (tabled)
            for (std::uint32_t v = 0; v < (1u << bpc); ++v)
                table[v] = mask_byte(decode::decode_value(static_cast<std::uint16_t>(v), pairs_span[0], max_sample),
                                     image.image_mask);
        std::vector<std::uint16_t> run(std::size_t{PIXELS_PER_RUN} * n);
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(c.width) * samples.rows() * used, decode::IMAGE_PIXEL_LIMIT * 4)));
        for (std::uint32_t y = 0; y < samples.rows(); ++y)
            for (std::uint32_t x = 0; x < c.width; x += PIXELS_PER_RUN) {
                const std::uint32_t count = std::min(PIXELS_PER_RUN, c.width - x);
                const std::size_t have = samples.read(y, x, count, run);
                for (std::size_t k = 0; k < have; ++k) {
                    const std::size_t i = k % n;
                    if (i >= used) continue;
                    bytes.push_back(tabled && i == 0 ? table[run[k]]
                                                     : mask_byte(decode::decode_value(run[k], pairs_span[i], max_sample),
                                                                 image.image_mask));
                }
            }
    }
    std::uint32_t rows = c.height;
    if (!decode::fix_image_length(bytes, c.width, rows, c.color_space)) return std::nullopt;
    DecodedMask m;
    m.bytes = std::move(bytes);
    m.scale = c.scale;
    m.width = c.width;
    m.height = rows;
    m.interpolate = image.interpolate;
    return m;
}

}  // namespace

std::optional<DecodedMask> decode_mask(const ImageXObject& image, DrawSize draw_size) {
    auto context = decode::decode_context(image, draw_size);
    if (!context) return std::nullopt;
    return mask_of(image, *context);
}

namespace {

// Bits [from, from + count) of `src` to the start of `dst`, most
// significant first, the last byte's unused bits cleared.
void copy_bits(const std::uint8_t* src, std::uint64_t from, std::uint64_t count, std::uint8_t* dst) {
    const std::size_t bytes = static_cast<std::size_t>((count + 7) / 8);
    const std::uint8_t* s = src + from / 8;
    const unsigned k = static_cast<unsigned>(from % 8);
    if (k == 0) {
        std::memcpy(dst, s, bytes);
    } else {
        // The byte after the last one read only where the bits reach it.
        const std::size_t reach = static_cast<std::size_t>((k + count + 7) / 8);
        for (std::size_t i = 0; i < bytes; ++i) {
            const unsigned next = i + 1 < reach ? s[i + 1] : 0u;
            dst[i] = static_cast<std::uint8_t>((unsigned(s[i]) << k | next >> (8 - k)) & 0xFF);
        }
    }
    if (const unsigned tail = static_cast<unsigned>(count % 8); tail != 0)
        dst[bytes - 1] = static_cast<std::uint8_t>(dst[bytes - 1] & (0xFF00u >> tail));
}

}  // namespace

namespace {

std::atomic<std::uint64_t> window_rows_counted{0};

// Rows of a large image read for windows of it: the rows [first, first +
// count) whole, as stored, and the data read on from row first + count
// (`ended` once it stopped there).
struct WindowRows {
    decode::RowContext source;
    std::uint64_t row_bytes = 0;
    std::uint32_t first = 0, count = 0;
    std::vector<std::uint8_t> rows;
    bool ended = false;
};

// Rows [row, row + rows) held in `held` (fewer where the data stop first),
// reading on from where it stands; false when the rows lie above it.
bool hold_rows(WindowRows& held, std::uint32_t row, std::uint32_t rows) {
    if (row < held.first) return false;
    const std::uint32_t drop = std::min(row - held.first, held.count);
    if (drop > 0) {
        held.rows.erase(held.rows.begin(), held.rows.begin() + std::ptrdiff_t(std::uint64_t(drop) * held.row_bytes));
        held.first += drop;
        held.count -= drop;
    }
    std::vector<std::uint8_t> line;
    while (!held.ended && held.count == 0 && held.first < row) {
        line.resize(static_cast<std::size_t>(held.row_bytes));
        if (!held.source.reader->read(line)) held.ended = true;
        else ++held.first, window_rows_counted.fetch_add(1, std::memory_order_relaxed);
    }
    held.rows.reserve(static_cast<std::size_t>(std::uint64_t(rows) * held.row_bytes));
    while (!held.ended && held.count < rows && held.first == row) {
        const std::size_t at = held.rows.size();
        held.rows.resize(at + static_cast<std::size_t>(held.row_bytes));
        if (!held.source.reader->read(std::span(held.rows.data() + at, static_cast<std::size_t>(held.row_bytes)))) {
            held.rows.resize(at);
            held.ended = true;
        } else {
            ++held.count;
            window_rows_counted.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return true;
}

}  // namespace

std::uint64_t window_rows_read() { return window_rows_counted.load(std::memory_order_relaxed); }

std::optional<ImageWindow> decode_window(const ImageXObject& image, std::uint32_t col, std::uint32_t row,
                                         std::uint32_t cols, std::uint32_t rows) {
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    if (pixels <= decode::IMAGE_PIXEL_LIMIT || pixels > decode::WINDOWED_IMAGE_PIXEL_LIMIT) return std::nullopt;
    if (image.has_mask() || image.transfer_function || cols == 0 || rows == 0) return std::nullopt;
    if (std::uint64_t(cols) * rows > decode::IMAGE_PIXEL_LIMIT || col >= image.width || row >= image.height ||
        cols > image.width - col || rows > image.height - row)
        return std::nullopt;
    for (const char* filter : {"JBIG2Decode", "JPXDecode"})
        if (decode::uses_filter(image.stream, filter)) return std::nullopt;
    // CCITT rows packed a bit a pixel, as the stencil's whole decode reads them.
    auto open = [&] { return decode::row_context(image, std::nullopt, true, decode::WINDOWED_IMAGE_PIXEL_LIMIT); };
    auto usable = [&](const DecodeContext& c) {
        return c.width == image.width && c.height == image.height && c.bits_per_component != 0 &&
               c.bits_per_component <= 16 && c.color_space.num_components() * std::uint64_t(c.bits_per_component) != 0;
    };
    auto row_bytes_of = [](const DecodeContext& c) {
        return (std::uint64_t(c.width) * c.color_space.num_components() * c.bits_per_component + 7) / 8;
    };
    // The rows read for the last window of this image, when the rows of
    // this one are kept between windows too: windows further down read on
    // from there, so the data are read once for windows taken row by row.
    std::optional<cache::DecodedImageKey> key;
    if (image.image_cache) {
        DrawSize own;
        key = decode_key(image, image.cache_variant, false, own);
    }
    std::shared_ptr<WindowRows> held;
    if (key) held = std::static_pointer_cast<WindowRows>(image.image_cache->window_rows(*key));
    std::optional<decode::RowContext> source;
    if (!held) {
        source = open();
        if (!source || !usable(source->context)) return std::nullopt;
        if (key && row_bytes_of(source->context) * rows <= decode::WINDOW_ROWS_BYTES) {
            held = std::make_shared<WindowRows>();
            held->row_bytes = row_bytes_of(source->context);
            held->source = std::move(*source);
            source.reset();
        }
    }
    if (held && row < held->first) {
        // Above the rows held: read again from the start.
        auto again = open();
        if (!again || !usable(again->context)) return std::nullopt;
        *held = WindowRows{};
        held->row_bytes = row_bytes_of(again->context);
        held->source = std::move(*again);
    }
    if (held && held->row_bytes * rows > decode::WINDOW_ROWS_BYTES) {
        image.image_cache->keep_window_rows(*key, nullptr);
        held.reset();
        source = open();
        if (!source || !usable(source->context)) return std::nullopt;
    }
    const DecodeContext& base = held ? held->source.context : source->context;
    const std::uint64_t per_pixel = std::uint64_t(base.color_space.num_components()) * base.bits_per_component;
    const std::uint64_t row_bytes = row_bytes_of(base);
    const std::uint64_t window_row = (std::uint64_t(cols) * per_pixel + 7) / 8;
    std::vector<std::uint8_t> kept(static_cast<std::size_t>(window_row * rows));
    std::uint32_t got = 0;
    if (held) {
        hold_rows(*held, row, rows);
        image.image_cache->keep_window_rows(*key, held);
        if (held->first == row) got = std::min(held->count, rows);
        for (std::uint32_t y = 0; y < got; ++y)
            copy_bits(held->rows.data() + std::size_t(y) * row_bytes, std::uint64_t(col) * per_pixel,
                      std::uint64_t(cols) * per_pixel, kept.data() + std::size_t(window_row) * y);
    } else {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(row_bytes));
        for (std::uint32_t y = 0; y < row + rows; ++y) {
            if (!source->reader->read(line)) break;
            window_rows_counted.fetch_add(1, std::memory_order_relaxed);
            if (y < row) continue;
            copy_bits(line.data(), std::uint64_t(col) * per_pixel, std::uint64_t(cols) * per_pixel,
                      kept.data() + std::size_t(window_row) * got);
            ++got;
        }
    }
    if (got == 0) return std::nullopt;
    kept.resize(static_cast<std::size_t>(window_row) * got);
    DecodeContext c;
    c.filter_result = lurra_syntax::filter::FilterResult{lurra_syntax::filter::RawData::owned(std::move(kept)), {}};
    c.color_space = base.color_space;
    c.decode = base.decode;
    c.bits_per_component = base.bits_per_component;
    source.reset();
    c.width = cols;
    c.height = got;
    c.scale = {1.0f, 1.0f};
    ImageXObject part = image;
    part.width = cols;
    part.height = got;
    ImageWindow out;
    if (image.mask_role) {
        out.mask = mask_of(part, c);
        if (!out.mask) return std::nullopt;
    } else {
        out.raster = raster_of(part, c, std::nullopt);
        if (!out.raster) return std::nullopt;
    }
    return out;
}

namespace {

// Every row into `shrink`, rows of one bit whose bytes are all there
// counted from their bits.
void add_rows(const MaskRows& rows, decode::LumaShrink& shrink) {
    std::vector<std::uint8_t> line(rows.width);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        if (const std::uint8_t* bits = rows.bits_row(y)) {
            shrink.add_bits(bits, rows.table[0], rows.table[1]);
            continue;
        }
        rows.row(y, line);
        shrink.add_row(line.data());
    }
}

using Side = std::pair<std::uint32_t, std::uint32_t>;

// A plane's sides within `target`, each at least 1.
Side within(std::uint32_t w, std::uint32_t h, Side target) {
    return {std::max<std::uint32_t>(1, std::min(w, target.first)), std::max<std::uint32_t>(1, std::min(h, target.second))};
}

// The rows averaged down to at most `target`, as `shrink_luma_within` of
// their whole plane gives it.
// A mask of the rows' scale and interpolation, its sides within `target`.
template <class Mask>
Mask reduced_shape(const MaskRows& rows, Side target) {
    Mask out;
    out.scale = rows.scale;
    out.interpolate = rows.interpolate;
    std::tie(out.width, out.height) = within(rows.width, rows.height, target);
    return out;
}

std::optional<DecodedMask> reduced_rows(const MaskRows& rows, Side target) {
    DecodedMask out = reduced_shape<DecodedMask>(rows, target);
    const std::uint32_t nw = out.width, nh = out.height;
    try {
        if (nw == rows.width && nh == rows.height) {
            out.bytes.resize(std::size_t(nw) * nh);
            for (std::uint32_t y = 0; y < nh; ++y) rows.row(y, std::span(out.bytes.data() + std::size_t(y) * nw, nw));
            return out;
        }
        decode::LumaShrink shrink(rows.width, rows.height, nw, nh);
        add_rows(rows, shrink);
        out.bytes = shrink.take();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

namespace {

// `shrunk_mask`'s reading of a mask, its result made by `reduce` from rows
// (a `MaskRows` and the target) or by `whole` from a plane decoded whole.
template <class Out, class Reduce, class Whole>
std::optional<Out> shrunk_mask_as(const ImageXObject& image, DrawSize draw_size, Side target, Reduce reduce,
                                  Whole whole) {
    // Data that can be read a row at a time is averaged as it is read; data
    // that turns out not to read as its whole decode does (cut short,
    // failing) is decoded whole instead.
    if (auto streamed = streamed_rows(image, draw_size, false)) {
        auto out = reduce(*streamed, target);
        if (out && streamed->confirmed()) return out;
    }
    // A JBIG2 page is taken packed a bit a pixel, an eighth of its plane of a
    // byte a pixel, and its rows spread to the bytes that plane holds.
    const bool packed = decode::uses_filter(image.stream, "JBIG2Decode");
    auto context = decode::decode_context(image, draw_size, packed);
    if (!context) return std::nullopt;
    // A grey plane of plain or packed samples is averaged a row at a time
    // from the data, without its plane of a byte a pixel, which for a mask
    // far larger than its drawing is many times the data.
    bool empty = false;
    auto rows = rows_of(image, *context, packed, empty);
    if (empty) return std::nullopt;
    if (!rows) {
        if (packed) context = decode::decode_context(image, draw_size);
        if (!context) return std::nullopt;
        auto m = mask_of(image, *context);
        if (!m) return std::nullopt;
        return whole(std::move(*m), target);
    }
    return reduce(*rows, target);
}

void code_row(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out);

// `reduced_rows`, each target row coded as it is finished: the reduction's
// plane is never held.
std::optional<CodedMask> reduced_rows_coded(const MaskRows& rows, Side target) {
    CodedMask out = reduced_shape<CodedMask>(rows, target);
    const std::uint32_t nw = out.width, nh = out.height;
    try {
        if (nw == rows.width && nh == rows.height) {
            std::vector<std::uint8_t> row(nw);
            for (std::uint32_t y = 0; y < nh; ++y) {
                rows.row(y, std::span(row.data(), nw));
                code_row(row.data(), nw, out.code);
            }
        } else {
            decode::LumaShrink shrink(rows.width, rows.height, nw, nh,
                                      [&](const std::uint8_t* row) { code_row(row, nw, out.code); });
            add_rows(rows, shrink);
            shrink.take();
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    out.code.shrink_to_fit();
    return out;
}

}  // namespace

std::optional<DecodedMask> shrunk_mask(const ImageXObject& image, DrawSize draw_size,
                                       std::pair<std::uint32_t, std::uint32_t> target) {
    return shrunk_mask_as<DecodedMask>(image, draw_size, target, reduced_rows, [](DecodedMask m, Side t) {
        return decode::shrink_luma_within(std::move(m), t.first, t.second);
    });
}

std::optional<DecodedMask> shrunk_packed_page(const ImageXObject& mask, DrawSize draw_size,
                                              std::pair<std::uint32_t, std::uint32_t> target, bool& failed) {
    // The page's rows are those of `decode_mask`'s plane, byte for byte.
    const StencilRows page = jbig2_stencil_rows(mask, draw_size);
    failed = page.failed;
    if (!page.rows) return std::nullopt;
    return reduced_rows(*page.rows, target);
}

std::shared_ptr<const DecodedMask> ImageXObject::decoded_mask(DrawSize draw_size) const {
    if (!mask_role) return nullptr;
    if (!image_cache) return shared_value(decode_mask(*this, draw_size));
    DrawSize normalised = draw_size;
    auto key = decode_key(*this, cache_variant, true, normalised);
    if (!key) return shared_value(decode_mask(*this, draw_size));
    return through_cache<DecodedMask>(*this, *key,
                                      [&](const ImageXObject& copy) { return decode_mask(copy, draw_size); });
}

std::shared_ptr<const DecodedMask> reduced_mask(const ImageXObject& mask, DrawSize draw_size,
                                                std::pair<std::uint32_t, std::uint32_t> target) {
    const auto shrunk = [&](const ImageXObject& copy) { return shrunk_mask(copy, draw_size, target); };
    DrawSize normalised = draw_size;
    auto key = mask.image_cache ? decode_key(mask, mask.cache_variant, true, normalised) : std::nullopt;
    if (!key) return shared_value(shrunk(mask));
    key->shrink_target = target;
    return through_cache<DecodedMask>(mask, *key, shrunk);
}

namespace {

// Longest literal and repeat of one count byte.
constexpr std::size_t CODED_LITERAL = 128;
constexpr std::size_t CODED_REPEAT = 128;

void code_row(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < CODED_REPEAT && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // Bytes as they are, up to the next pair of equal bytes.
        std::size_t end = i + 1;
        while (end < n && end - i < CODED_LITERAL && !(end + 1 < n && row[end] == row[end + 1])) ++end;
        out.push_back(static_cast<std::uint8_t>(end - i - 1));
        out.insert(out.end(), row + i, row + end);
        i = end;
    }
}

// Decodes the next row of `width` bytes from `code` at `at` into `row`.
void decode_row(const std::vector<std::uint8_t>& code, std::size_t& at, std::uint8_t* row, std::size_t width) {
    std::size_t x = 0;
    while (x < width && at < code.size()) {
        const std::uint8_t n = code[at++];
        if (n < 128) {
            const std::size_t k = std::min<std::size_t>(n + 1, std::min(width - x, code.size() - at));
            std::memcpy(row + x, code.data() + at, k);
            at += k;
            x += k;
        } else if (n > 128 && at < code.size()) {
            const std::size_t k = std::min<std::size_t>(257 - n, width - x);
            std::memset(row + x, code[at++], k);
            x += k;
        }
    }
}

}  // namespace

CodedMask coded(const DecodedMask& plane) {
    CodedMask out;
    out.scale = plane.scale;
    out.width = plane.width;
    out.height = plane.height;
    out.interpolate = plane.interpolate;
    if (plane.width == 0 || plane.bytes.size() != std::size_t(plane.width) * plane.height) {
        out.code = plane.bytes;
        out.whole = false;
        return out;
    }
    for (std::uint32_t y = 0; y < plane.height; ++y)
        code_row(plane.bytes.data() + std::size_t(y) * plane.width, plane.width, out.code);
    out.code.shrink_to_fit();
    return out;
}

DecodedMask plane_of(const CodedMask& mask) {
    DecodedMask out;
    out.scale = mask.scale;
    out.width = mask.width;
    out.height = mask.height;
    out.interpolate = mask.interpolate;
    if (!mask.whole) {
        out.bytes = mask.code;
        return out;
    }
    out.bytes.resize(std::size_t(mask.width) * mask.height);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < mask.height; ++y)
        decode_row(mask.code, at, out.bytes.data() + std::size_t(y) * mask.width, mask.width);
    return out;
}

namespace {

// A whole coded mask's rows, decoded one at a time into `shrink`.
void add_coded_rows(const CodedMask& mask, decode::LumaShrink& shrink) {
    std::vector<std::uint8_t> row(mask.width);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < mask.height; ++y) {
        decode_row(mask.code, at, row.data(), row.size());
        shrink.add_row(row.data());
    }
}

}  // namespace

std::optional<DecodedMask> shrunk_coded(const CodedMask& mask, std::uint32_t largest_width,
                                        std::uint32_t largest_height) {
    const std::uint32_t nw = std::max<std::uint32_t>(1, std::min(mask.width, largest_width));
    const std::uint32_t nh = std::max<std::uint32_t>(1, std::min(mask.height, largest_height));
    if (!mask.whole || (nw == mask.width && nh == mask.height))
        return decode::shrunk_luma_of(plane_of(mask), largest_width, largest_height);
    DecodedMask out;
    try {
        decode::LumaShrink shrink(mask.width, mask.height, nw, nh);
        add_coded_rows(mask, shrink);
        out.bytes = shrink.take();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    out.scale = mask.scale;
    out.width = nw;
    out.height = nh;
    out.interpolate = mask.interpolate;
    return out;
}

std::optional<CodedMask> coded_shrunk(const CodedMask& mask, std::uint32_t largest_width,
                                      std::uint32_t largest_height) {
    const std::uint32_t nw = std::max<std::uint32_t>(1, std::min(mask.width, largest_width));
    const std::uint32_t nh = std::max<std::uint32_t>(1, std::min(mask.height, largest_height));
    if (!mask.whole || (nw == mask.width && nh == mask.height)) return std::nullopt;
    CodedMask out;
    try {
        decode::LumaShrink shrink(mask.width, mask.height, nw, nh,
                                  [&](const std::uint8_t* row) { code_row(row, nw, out.code); });
        add_coded_rows(mask, shrink);
        shrink.take();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    out.code.shrink_to_fit();
    out.scale = mask.scale;
    out.width = nw;
    out.height = nh;
    out.interpolate = mask.interpolate;
    return out;
}

std::shared_ptr<const CodedMask> reduced_coded_mask(const ImageXObject& mask, DrawSize draw_size,
                                                    std::pair<std::uint32_t, std::uint32_t> target) {
    const auto shrunk = [&](const ImageXObject& copy) {
        return shrunk_mask_as<CodedMask>(copy, draw_size, target, reduced_rows_coded,
                                         [](DecodedMask m, Side t) -> std::optional<CodedMask> {
                                             auto plane = decode::shrink_luma_within(std::move(m), t.first, t.second);
                                             if (!plane) return std::nullopt;
                                             return coded(*plane);
                                         });
    };
    DrawSize normalised = draw_size;
    auto key = mask.image_cache ? decode_key(mask, mask.cache_variant, true, normalised) : std::nullopt;
    if (!key) return shared_value(shrunk(mask));
    key->shrink_target = target;
    return through_cache<CodedMask>(mask, *key, shrunk);
}

}  // namespace lurra_interpret::x_object
