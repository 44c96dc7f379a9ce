// One image stream to one file: JPEG data handed out as stored when its look
// needs nothing else, every other image decoded, converted to RGB, given its
// alpha and written as PNG.
#include <fmt/format.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "create/extract.h"
#include "create/jpeg_errors.h"
#include "create/upright_image.h"
#include "filters/png_file.h"

namespace dovel_create::extract {

namespace sample_decoding {

using Kind = Space::Kind;
using Pairs = std::vector<std::pair<double, double>>;
using Fail = std::unexpected<std::string>;

Fail fail(std::string_view text) { return Fail(std::string(text)); }

// Costs saturate instead of wrapping: a sum that wrapped round could come out small and slip
// through `charge`, while UINT64_MAX is more than a smaller allowance can pay.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The size rule: a direct Integer, or a finite whole Real; else 0.


// w × h when both are positive and the product is at most kMaxPixels.
std::optional<std::uint64_t> pixels(std::int64_t w, std::int64_t h) {
    // The signs are checked first because a negative side cast to unsigned would turn into a huge
    // positive one.
    if (w <= 0 || h <= 0) return std::nullopt;
    std::uint64_t n;
    // Overflow is tested before the limit, since a wrapped product could land below kMaxPixels and
    // pass as a small image.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), &n)) return std::nullopt;
    if (n > kMaxPixels) return std::nullopt;
    return n;
}

// The callers keep the returned pointer in a local for as long as they read the array or flag
// taken from it. A null `value`, meaning a key that isn't there, gives null.
dovel_cos::document::SharedObject resolved(const Document& doc, const Object* value) {
    if (!value) return nullptr;
    return doc.resolve(*value);
}

// NaN and infinities are refused here, so the callers can clamp, round and cast the result to an
// integer without checking again.
std::optional<double> number(const Document& doc, const Object& value) {
    auto r = doc.resolve(value);
    if (!r || (r->kind() != Object::Kind::Integer && r->kind() != Object::Kind::Real)) return std::nullopt;
    auto f = r->as_f64();
    if (!f || !std::isfinite(*f)) return std::nullopt;
    return f;
}

bool is_dct(std::string_view f) { return f == "DCTDecode" || f == "DCT"; }

// Spends `cost` or refuses it (the allowance then ends).
bool charge(ImageBudget& budget, std::uint64_t cost) {
    // A cost equal to what remains is accepted and leaves 0. On a refusal `refused` goes up, and
    // callers compare it before and after a step to tell an exhausted allowance from damaged data.
    // Zeroing `remaining` makes later costs above 0 fail too, even small ones.
    if (budget.remaining < cost) {
        ++budget.refused;
        budget.remaining = 0;
        return false;
    }
    budget.remaining -= cost;
    return true;
}

// The cost of decoding a stored JPEG into `samples` bytes.
std::uint64_t jpeg_cost(const Stream& s, std::uint64_t samples) {
    // Four units for a stored byte and two for a decoded one. A 1000-byte JPEG of 100 × 100 RGB
    // pixels has 30000 sample bytes and costs 4000 + 60000 = 64000.
    return sat_add(sat_mul(4, s.data.size()), sat_mul(2, samples));
}

// A stream reached through a stored reference.
std::optional<Stream> referenced_stream(const Document& doc, const Dict& d, std::string_view key) {
    // Gives nothing when the key holds no reference or the reference leads to something other than
    // a stream. A /Mask that refers to an array therefore yields nothing here and is left to
    // `colour_key`.
    auto ref = d.reference(key);
    if (!ref) return std::nullopt;
    auto got = doc.try_get_reference(ref->num, ref->generation);
    if (!got || !*got) return std::nullopt;
    if (const Stream* s = (*got)->as_stream()) return *s;
    return std::nullopt;
}

// ---- JPEG decoding ----

using jpeg_errors::JpegError;

enum class Want : std::uint8_t { Gray, Rgb, Cmyk };

// `ycck` tells the caller that `out` still holds YCCK samples, which `jpeg_cmyk_of_size` then
// turns into CMYK. It is set only for Want::Cmyk.
struct Decoding {
    Bytes out;
    bool ycck = false;
};

// Decodes into `d.out` (the caller's object, so nothing with a destructor
// lives between setjmp and the end).
bool jpeg_decode(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height, Want want,
                 Decoding& d) {
    jpeg_decompress_struct c{};
    JpegError err{};
    // The error manager and the jump target must both be in place before jpeg_create_decompress,
    // which can already report an error. The struct is zeroed so that jpeg_destroy_decompress has
    // nothing to free if creation itself stops.
    c.err = jpeg_errors::install(err);
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    // The header must agree with the size the caller expects, because the output buffer and all
    // row offsets are computed from `width` and `height`. A mismatch is refused before anything is
    // allocated for pixels.
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.image_width != width || c.image_height != height) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    std::uint32_t comps = 1;
    if (want == Want::Cmyk) {
        // libjpeg gives four-component output only from CMYK or YCCK data, so a gray or
        // three-component JPEG is refused here.
        if (c.num_components != 4 || (c.jpeg_color_space != JCS_CMYK && c.jpeg_color_space != JCS_YCCK)) {
            jpeg_destroy_decompress(&c);
            return false;
        }
        d.ycck = c.jpeg_color_space == JCS_YCCK;
        // Asking for the stored colour space keeps the library from converting, so YCCK comes out
        // as YCCK and `ycck` records that a conversion is still due.
        c.out_color_space = c.jpeg_color_space;
        comps = 4;
    } else {
        c.out_color_space = want == Want::Gray ? JCS_GRAYSCALE : JCS_RGB;
        comps = want == Want::Gray ? 1 : 3;
    }
    jpeg_start_decompress(&c);
    // These output fields are filled in by jpeg_start_decompress. They are compared before the
    // first row is written, since a wider row than `stride` would run past its place in the
    // buffer.
    if (static_cast<std::uint32_t>(c.output_components) != comps || c.output_width != width ||
        c.output_height != height) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * comps;
    d.out.resize(stride * height);
    while (c.output_scanline < c.output_height) {
        // The library advances output_scanline itself, so it serves both as the loop counter and
        // as the index of the row to fill.
        JSAMPROW row = d.out.data() + stride * c.output_scanline;
        // A call that delivers no row leaves the counter where it is; without the break the loop
        // would not end.
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    }
    // Taken while the struct is still alive. An image with rows missing counts as a failure, not
    // as a partly filled picture.
    const bool whole = c.output_scanline == c.output_height;
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return whole && d.out.size() == stride * height;
}

// Clamping comes before the cast, because converting a float outside the range of the integer type
// is undefined. 260.4 gives 255 and -3 gives 0.
std::uint8_t clamp_byte(float v) {
    const float r = std::round(v);
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// ---- conversion ----

// A sample's value without Decode pairs: scaled to 0…255, inverted when asked.
std::array<std::uint8_t, 256> plain_table(std::uint32_t bpc, bool invert) {
    std::array<std::uint8_t, 256> t{};
    // Sixteen-bit samples arrive here as their high byte, so the depth is capped at 8. With 2 bits
    // `m` is 3 and samples 0, 1, 2, 3 become 0, 85, 170, 255; entries above `m` repeat the last
    // value, so the whole table is filled.
    const std::uint32_t m = (1u << std::min(bpc, 8u)) - 1;
    for (std::uint32_t s = 0; s < 256; ++s) {
        const std::uint32_t v = std::min<std::uint32_t>(s, m) * 255 / m;
        t[s] = static_cast<std::uint8_t>(invert ? 255 - v : v);
    }
    return t;
}

// Interpolates linearly from the pair's first number at sample 0 to its second at the largest
// sample. With 1 bit and the pair (1, 0), sample 0 becomes 255 and sample 1 becomes 0; with 4 bits
// and (0, 0.5), sample 15 becomes 127.5, rounded to 128. The clamp keeps pairs outside 0…1 within
// a byte.
std::array<std::uint8_t, 256> decode_table(std::uint32_t bpc, std::pair<double, double> pair) {
    std::array<std::uint8_t, 256> t{};
    const double m = static_cast<double>((1u << std::min(bpc, 8u)) - 1);
    for (std::uint32_t s = 0; s < 256; ++s) {
        const double v = static_cast<double>(s) / m;
        const double x = std::clamp(pair.first * (1 - v) + pair.second * v, 0.0, 1.0);
        t[s] = static_cast<std::uint8_t>(std::round(x * 255));
    }
    return t;
}

// 255 means full ink. Each channel is what its own ink and black both let through: c = 55 and k =
// 55 give 200 × 200 / 255 = 156 after the integer division, and k = 255 gives black whatever the
// other inks are.
void cmyk_to_rgb(std::uint32_t c, std::uint32_t m, std::uint32_t y, std::uint32_t k, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>((255 - c) * (255 - k) / 255);
    out[1] = static_cast<std::uint8_t>((255 - m) * (255 - k) / 255);
    out[2] = static_cast<std::uint8_t>((255 - y) * (255 - k) / 255);
}

// The RGB colour of every index of an indexed space.
std::array<std::array<std::uint8_t, 3>, 256> palette(const Space& s) {
    // Needs a non-null base, which `space` sets for indexed spaces. Entries above `hival` stay
    // zero; the index table in `RgbRows` is clamped so that they aren't reached.
    std::array<std::array<std::uint8_t, 3>, 256> p{};
    const Space& base = *s.base;
    const std::size_t bc = base.components();
    // `i` is wider than `hival`, so the loop still ends when `hival` is 255.
    for (std::size_t i = 0; i <= s.hival; ++i) {
        std::array<std::uint8_t, 4> e{};
        // An entry is taken only when all its bytes are there: with an RGB base, index 2 uses
        // bytes 6 to 8 and needs a table of at least 9. A missing entry keeps its zeros, which
        // show as black for Gray and RGB but as white, no ink, for CMYK.
        if ((i + 1) * bc <= s.lookup.size()) std::copy_n(s.lookup.begin() + static_cast<std::ptrdiff_t>(i * bc), bc, e.begin());
        switch (base.kind) {
            case Kind::Gray: p[i] = {e[0], e[0], e[0]}; break;
            case Kind::Rgb: p[i] = {e[0], e[1], e[2]}; break;
            case Kind::Cmyk: cmyk_to_rgb(e[0], e[1], e[2], e[3], p[i].data()); break;
            case Kind::Indexed: break;
        }
    }
    return p;
}

// Input to the `RgbRows` constructor, which copies what it needs, so the space pointed to has to
// live only until that constructor returns. `invert` counts only when there are no pairs and the
// space isn't indexed.
struct Conversion {
    const Space* space = nullptr;
    std::uint32_t bpc = 8;
    bool invert = false;  // exactly one of the inverting /Decode and /ImageMask
    // When present it must hold one pair for each component: `RgbRows` indexes it without
    // checking. `decode` called with the space's component count ensures that.
    std::optional<Pairs> pairs;
};

// Samples to RGB, a run of pixels at a time; the tables are made once.
class RgbRows {
public:
    // Works out in advance the result for each of the 256 sample bytes, so `convert` does only
    // table lookups for Gray, RGB and indexed pixels, and lookups plus `cmyk_to_rgb` for CMYK.
    // Indexed spaces fill the index and palette tables and leave early.
    explicit RgbRows(const Conversion& cv) : kind_(cv.space->kind), n_(cv.space->components()) {
        if (kind_ == Kind::Indexed) {
            const double m = static_cast<double>((1u << std::min(cv.bpc, 8u)) - 1);
            for (std::uint32_t s = 0; s < 256; ++s) {
                if (cv.pairs) {
                    const auto [d0, d1] = (*cv.pairs)[0];
                    const double v = static_cast<double>(s) / m;
                    // For an indexed space the pair yields an index, not a colour level, so the
                    // result isn't scaled to 255. With 4 bits and the pair (0, 15), sample 12
                    // stays 12; if `hival` is 9 it is then clamped to 9, the last palette entry.
                    const double x = std::round(d0 * (1 - v) + d1 * v);
                    index_[s] = static_cast<std::uint8_t>(std::clamp(x, 0.0, static_cast<double>(cv.space->hival)));
                } else {
                    index_[s] = static_cast<std::uint8_t>(std::min<std::uint32_t>(s, cv.space->hival));
                }
            }
            colours_ = palette(*cv.space);
            return;
        }
        // The four tables cover the largest component count, that of CMYK. Each component has its
        // own because its Decode pair may differ.
        for (std::uint32_t c = 0; c < n_; ++c)
            t_[c] = cv.pairs ? decode_table(cv.bpc, (*cv.pairs)[c]) : plain_table(cv.bpc, cv.invert);
    }

    // `count` pixels of samples to 3 × count bytes at `o`.
    void convert(const std::uint8_t* s, std::uint64_t count, std::uint8_t* o) const {
        // Expects one byte a sample, as `unpack_row` writes them, with the components of a pixel
        // side by side. It changes no member, so one object serves all the rows of an image.
        switch (kind_) {
            case Kind::Indexed:
                for (std::uint64_t i = 0; i < count; ++i, o += 3) {
                    const auto& c = colours_[index_[s[i]]];
                    o[0] = c[0];
                    o[1] = c[1];
                    o[2] = c[2];
                }
                break;
            case Kind::Gray:
                for (std::uint64_t i = 0; i < count; ++i, o += 3) o[0] = o[1] = o[2] = t_[0][s[i]];
                break;
            case Kind::Rgb:
                for (std::uint64_t i = 0; i < count; ++i, s += 3, o += 3) {
                    o[0] = t_[0][s[0]];
                    o[1] = t_[1][s[1]];
                    o[2] = t_[2][s[2]];
                }
                break;
            case Kind::Cmyk:
                for (std::uint64_t i = 0; i < count; ++i, s += 4, o += 3)
                    cmyk_to_rgb(t_[0][s[0]], t_[1][s[1]], t_[2][s[2]], t_[3][s[3]], o);
                break;
        }
    }

private:
    Kind kind_;
    std::uint32_t n_;
    // Holds levels for Gray, RGB and CMYK, one table for each component. For an indexed space it
    // stays zero, and `index_` and `colours_` are used in its place.
    std::array<std::array<std::uint8_t, 256>, 4> t_{};
    std::array<std::uint8_t, 256> index_{};
    std::array<std::array<std::uint8_t, 3>, 256> colours_{};
};

// The colour key of /Mask given as an array: (low, high) pairs.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> colour_key(const Document& doc, const Dict& d) {
    auto mask = resolved(doc, d.get("Mask"));
    const auto* arr = mask ? mask->as_array() : nullptr;
    if (!arr) return std::nullopt;
    std::vector<std::uint32_t> values;
    for (const Object& e : *arr) {
        // One entry that isn't a usable number discards the whole key, since the pairs after it
        // could no longer be matched to their components.
        auto x = number(doc, e);
        if (!x) return std::nullopt;
        // Bounds are kept at the full 16-bit range here; `keyed_alpha` reduces them when the
        // image's depth calls for it.
        values.push_back(static_cast<std::uint32_t>(std::trunc(std::clamp(*x, 0.0, 65535.0))));
    }
    if (values.empty() || values.size() % 2 != 0) return std::nullopt;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> key;
    for (std::size_t i = 0; i < values.size(); i += 2) key.emplace_back(values[i], values[i + 1]);
    return key;
}

// Alpha from a colour key with one pair per component (the caller checks
// the count): 0 where every sample of a pixel lies in its range, for
// `count` pixels.
void keyed_alpha(const std::uint8_t* samples, std::uint64_t count, std::uint32_t n, std::uint32_t bpc,
                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& key, std::uint8_t* alpha) {
    // The samples of a 16-bit image have been cut to their high byte, so the bounds are cut in the
    // same way: a bound of 4660 becomes 18. At other depths samples and bounds are compared as
    // they are.
    const std::uint32_t shift = bpc == 16 ? 8 : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        bool inside = true;
        for (std::uint32_t c = 0; c < n && inside; ++c) {
            const std::uint32_t s = samples[i * n + c];
            // Both bounds are inclusive, and the samples are the raw ones from before any Decode
            // table. With the single pair (250, 255), a gray sample of 252 gets alpha 0 and one of
            // 249 gets 255.
            inside = (key[c].first >> shift) <= s && s <= (key[c].second >> shift);
        }
        alpha[i] = inside ? 0 : 255;
    }
}

// The soft mask's /Matte as bytes, when the image has a soft mask stream.
std::optional<Bytes> matte(const Document& doc, const Dict& d) {
    // The matte sits in the soft mask's dictionary, not in the image's. The number of entries
    // isn't checked here; `converted` uses the result only when it fits the colour space.
    auto smask = referenced_stream(doc, d, "SMask");
    if (!smask) return std::nullopt;
    auto m = resolved(doc, smask->dict.get("Matte"));
    const auto* arr = m ? m->as_array() : nullptr;
    if (!arr) return std::nullopt;
    Bytes out;
    for (const Object& e : *arr) {
        auto x = number(doc, e);
        if (!x) return std::nullopt;
        // Clamped before scaling so that the cast stays in range: 0.5 becomes 127.5 and is rounded
        // to 128, and 1.7 becomes 255.
        out.push_back(static_cast<std::uint8_t>(std::round(std::clamp(*x, 0.0, 1.0) * 255)));
    }
    return out;
}

// Whether /Decode begins with a descending pair.
bool inverting(const Document& doc, const Dict& d) {
    // Only the first pair is looked at. An equal pair, a missing array or an unusable number
    // counts as not inverting.
    auto v = resolved(doc, d.get("Decode"));
    const auto* arr = v ? v->as_array() : nullptr;
    if (!arr || arr->size() < 2) return false;
    auto a = number(doc, (*arr)[0]);
    auto b = number(doc, (*arr)[1]);
    return a && b && *a > *b;
}

// /BitsPerComponent: a power of two from 1 to 16 taken; another whole number
// refused (its value given back); none usable: 8.
std::expected<std::uint32_t, std::int64_t> bits(const Dict& d) {
    // The refused value goes back as the error so that `converted` can name it in its message: 3
    // bits comes back as unexpected(3), while an absent entry comes back as 8.
    auto v = d.int_("BitsPerComponent");
    if (!v) return 8;
    if (*v == 1 || *v == 2 || *v == 4 || *v == 8 || *v == 16) return static_cast<std::uint32_t>(*v);
    return std::unexpected(*v);
}

// For streams whose only filter is the JPEG one; behind another filter the stored bytes would not
// be a JPEG file. `converted` calls it only after checking that.
ImageFile as_stored(const Stream& s) { return ImageFile{"jpg", s.data.to_vector()}; }

// Whether Decode pairs, when given, leave every sample as it is.
bool identity(const std::optional<Pairs>& pairs) {
    // The comparison is exact, so a pair such as (0, 0.999) counts as a change. Missing pairs
    // count as identity, which covers a /Decode that `decode` rejected for its length.
    return !pairs || std::all_of(pairs->begin(), pairs->end(), [](const auto& p) { return p.first == 0 && p.second == 1; });
}

// The PNG file of an 8-bit RGB image whose only filter is Flate with a PNG
// predictor over its own rows: those rows already carry PNG filter types,
// so its zlib data is the PNG's image data as it stands, and the file
// shows the very pixels decoding would give (the PNG writer checks the
// stream whole first). Nothing for any other image.
std::optional<Bytes> filtered_png(const Document& doc, const Stream& stream, std::uint64_t width,
                                  std::uint64_t height) {
    const Stream view = doc.decoding_view(stream);
    auto chain = view.readable_filters();
    if (!chain || chain->size() != 1) return std::nullopt;
    const auto& stage = chain->front();
    // Predictors from 10 up are the PNG ones, which put a filter byte before each row. Colours,
    // depth and columns must match the image too, or the rows would have other lengths than the
    // PNG header implies: at width 100 a row is 1 + 300 bytes.
    if (stage.filter.kind() != dovel_filters::Filter::Flate || stage.params.predictor < 10 ||
        stage.params.colors != 3 || stage.params.bits_per_component != 8 ||
        stage.params.columns != static_cast<std::int64_t>(width))
        return std::nullopt;
    return dovel_filters::png_file::from_filtered_zlib(static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height), 3, view.data.view());
}

std::optional<Bytes> decode_jpeg(const Stream& s, std::uint64_t w, std::uint64_t h, Kind kind) {
    const auto raw = s.data.view();
    // Declared outside the branch because `data` may point into it until the decoder returns.
    Bytes cleaned;
    std::span<const std::uint8_t> data = raw;
    // The extended XMP is taken out only when the metadata test fails. The decoders run the same
    // test again on the result, so data that still doesn't pass yields nothing.
    if (!upright_image::decodable_metadata(raw)) {
        cleaned = upright_image::without_extended_xmp(raw);
        data = cleaned;
    }
    if (kind == Kind::Cmyk) return jpeg_cmyk_of_size(data, w, h);
    return jpeg_of_size(data, w, h, kind == Kind::Gray ? JpegOut::Gray : JpegOut::Rgb);
}

}  // namespace sample_decoding

using namespace sample_decoding;

// An indexed pixel is a single sample, its index, whatever number of components the base space
// has.
std::uint32_t Space::components() const {
    switch (kind) {
        case Kind::Rgb: return 3;
        case Kind::Cmyk: return 4;
        case Kind::Gray:
        case Kind::Indexed: break;
    }
    return 1;
}

// Keeps the stored order, in which filters are undone from front to back. The last name is thus
// the one that yields the samples, which is why the callers look at `back()` for image codecs.
// Array entries that aren't names are left out.
std::vector<std::string> filters(const Dict& dict) {
    std::vector<std::string> out;
    const Object* f = dict.get("Filter");
    if (!f) return out;
    if (auto n = f->as_name()) {
        out.emplace_back(*n);
    } else if (const auto* arr = f->as_array()) {
        for (const Object& e : *arr)
            if (auto n = e.as_name()) out.emplace_back(*n);
    }
    return out;
}

std::expected<Bytes, std::string> decoded(const Document& doc, const Stream& stream, ImageBudget& budget,
                                          std::uint64_t limit) {
    // A failed decode that also raised `refused` ran out of allowance and is reported as kRefused;
    // other failures keep their own message. The caller's limit can lower kMaxDecoded but not
    // raise it.
    const std::uint64_t before = budget.refused;
    auto r = budget.decode(doc, stream, std::min(limit, kMaxDecoded));
    if (!r) return std::unexpected(budget.refused > before ? std::string(kRefused) : r.error().message());
    return std::move(*r);
}

std::optional<Pairs> decode(const Document& doc, const Dict& dict, std::size_t n) {
    auto v = resolved(doc, dict.get("Decode"));
    const auto* arr = v ? v->as_array() : nullptr;
    // A /Decode whose length isn't exactly two numbers a component is ignored as a whole, as if it
    // were absent: an RGB image needs 6 entries. One unusable number has the same effect.
    if (!arr || arr->size() != 2 * n) return std::nullopt;
    Pairs out;
    for (std::size_t i = 0; i < n; ++i) {
        auto a = number(doc, (*arr)[2 * i]);
        auto b = number(doc, (*arr)[2 * i + 1]);
        if (!a || !b) return std::nullopt;
        out.emplace_back(*a, *b);
    }
    return out;
}

// Accepts a plain name or an array that starts with a family name. Calibrated and ICC spaces are
// reduced to Gray, RGB or CMYK by their number of components, and other families are refused by
// name. An indexed space calls this function once more for its base.
std::expected<Space, std::string> space(const Document& doc, const Object* value, ImageBudget& budget) {
    if (!value) return fail("the image has no colour space");
    auto cs = doc.resolve(*value);
    if (!cs) return fail("a damaged colour space");
    auto named = [](std::string_view n) -> std::optional<Kind> {
        if (n == "DeviceGray" || n == "CalGray" || n == "G") return Kind::Gray;
        if (n == "DeviceRGB" || n == "CalRGB" || n == "RGB") return Kind::Rgb;
        if (n == "DeviceCMYK" || n == "CMYK") return Kind::Cmyk;
        return std::nullopt;
    };
    auto unsupported = [](std::string_view n) {
        return fail(fmt::format("{} images can't be exported yet", dovel_cos::utf8::lossy(n)));
    };
    if (auto n = cs->as_name()) {
        if (auto k = named(*n)) return Space{*k, {}, nullptr, 0};
        return unsupported(*n);
    }
    const auto* arr = cs->as_array();
    if (!arr || arr->empty()) return fail("a damaged colour space");
    auto first = doc.resolve((*arr)[0]);
    auto family = first ? first->as_name() : std::nullopt;
    if (!family) return fail("a damaged colour space");
    const std::string fam(*family);
    if (fam == "CalRGB") return Space{Kind::Rgb, {}, nullptr, 0};
    if (fam == "CalGray") return Space{Kind::Gray, {}, nullptr, 0};
    if (fam == "ICCBased") {
        auto profile = arr->size() > 1 ? doc.resolve((*arr)[1]) : nullptr;
        const Stream* s = profile ? profile->as_stream() : nullptr;
        if (!s) return fail("a damaged ICC colour space");
        // Only the component count /N is read, not the profile itself. A missing /N counts as 0
        // and ends in the default case.
        switch (s->dict.int_("N").value_or(0)) {
            case 1: return Space{Kind::Gray, {}, nullptr, 0};
            case 3: return Space{Kind::Rgb, {}, nullptr, 0};
            case 4: return Space{Kind::Cmyk, {}, nullptr, 0};
            default: return fail("an ICC colour space with an unusual number of components");
        }
    }
    if (fam == "Indexed" || fam == "I") {
        if (arr->size() > 1) {
            auto b = doc.resolve((*arr)[1]);
            auto indexed = [](const Object* o) {
                auto n = o ? o->as_name() : std::nullopt;
                return n && (*n == "Indexed" || *n == "I");
            };
            // The base is tested before the call below, as a bare name and as the head of an
            // array. This holds the recursion to one level and gives `palette` a base that isn't
            // itself indexed.
            bool nested = b && indexed(b.get());
            if (b && !nested)
                if (const auto* ba = b->as_array(); ba && !ba->empty()) nested = indexed(doc.resolve((*ba)[0]).get());
            if (nested) return fail("nested indexed colour spaces aren't valid");
        }
        // The element is passed unresolved, as `space` resolves it. A missing base becomes null
        // and is reported as a missing colour space.
        auto base = space(doc, arr->size() > 1 ? &(*arr)[1] : nullptr, budget);
        if (!base) return std::unexpected(base.error());
        auto hi = arr->size() > 2 ? doc.resolve((*arr)[2]) : nullptr;
        // The kind is checked before the integer is dereferenced, and the range 0…255 lets `hival`
        // fit its byte below without losing anything.
        if (!hi || hi->kind() != Object::Kind::Integer || *hi->as_int() < 0 || *hi->as_int() > 255)
            return fail("an indexed colour space with an invalid hival");
        if (arr->size() < 4) return fail("an indexed colour space without a lookup table");
        Space out{Kind::Indexed, {}, std::make_shared<const Space>(std::move(*base)),
                  static_cast<std::uint8_t>(*hi->as_int())};
        auto table = doc.resolve((*arr)[3]);
        if (table && table->as_string()) {
            out.lookup = table->as_string()->bytes;
        } else if (const Stream* s = table ? table->as_stream() : nullptr) {
            // The table is decoded under its own small limit, and the change in `refused` tells an
            // exhausted allowance from a bad table. A table that is merely too short isn't
            // refused: `palette` leaves its missing entries at zero.
            const std::uint64_t before = budget.refused;
            auto r = budget.decode_filters(doc, *s, kMaxLookup);
            if (!r) {
                if (budget.refused > before) return fail(kRefused);
                return fail("an indexed colour space with an oversized or damaged lookup table");
            }
            out.lookup = std::move(*r);
        } else {
            return fail("an indexed colour space without a lookup table");
        }
        return out;
    }
    return unsupported(fam);
}

// Writes one byte for each sample. `row` must hold per_row × bpc bits rounded up to whole bytes,
// and `o` must have room for `per_row` bytes; neither is checked here.
void unpack_row(const std::uint8_t* row, std::uint64_t per_row, std::uint32_t bpc, std::uint8_t* o) {
    switch (bpc) {
        case 8: std::copy_n(row, per_row, o); break;
        case 16:
            // Samples are stored high byte first and only that byte is kept, so the pair 18, 52
            // gives 18.
            for (std::uint64_t i = 0; i < per_row; ++i) o[i] = row[2 * i];
            break;
        case 1: {
            // Whole bytes eight samples at a time, then the row's last bits.
            const std::uint64_t whole = per_row / 8;
            // The highest bit is the leftmost sample: a byte of 160 gives 1, 0, 1, 0, 0, 0, 0, 0.
            for (std::uint64_t k = 0; k < whole; ++k, o += 8) {
                const unsigned b = row[k];
                for (unsigned j = 0; j < 8; ++j) o[j] = static_cast<std::uint8_t>((b >> (7 - j)) & 1);
            }
            // With 10 samples a row the loop above wrote 8; this one takes samples 8 and 9 from
            // the top two bits of the second byte. `o` has already moved on, so it isn't indexed
            // by `i`.
            for (std::uint64_t i = whole * 8; i < per_row; ++i)
                *o++ = static_cast<std::uint8_t>((row[i / 8] >> (7 - i % 8)) & 1);
            break;
        }
        // Serves 2 and 4 bits, which divide 8, so a sample doesn't straddle two bytes. With 2
        // bits, sample 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
        default: {
            const std::uint32_t mask = (1u << bpc) - 1;
            for (std::uint64_t i = 0; i < per_row; ++i) {
                const std::uint64_t bit = i * bpc;
                o[i] = static_cast<std::uint8_t>((row[bit / 8] >> (8 - bpc - bit % 8)) & mask);
            }
        }
    }
}

std::optional<Bytes> unpack(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                            std::uint32_t components, std::uint32_t bpc) {
    const std::uint64_t per_row = width * components;
    // Rows begin on a byte boundary, so the last byte is padded: 10 one-bit samples take (10 + 7)
    // / 8 = 2 bytes.
    const std::uint64_t row_bytes = (per_row * bpc + 7) / 8;
    // Dividing avoids a product that could overflow. Five bytes for 3 rows of 2 give 5 / 3 = 1,
    // less than 2, and are refused; surplus bytes at the end are ignored. The test for a zero
    // height guards the division.
    if (height != 0 && row_bytes > data.size() / height) return std::nullopt;
    Bytes out(per_row * height);
    for (std::uint64_t y = 0; y < height; ++y) unpack_row(data.data() + y * row_bytes, per_row, bpc, out.data() + y * per_row);
    return out;
}

// Gives nothing when the metadata test fails, the JPEG can't be decoded, or its own size differs
// from the one given. The samples are moved out, not copied.
std::optional<Bytes> jpeg_of_size(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                                  JpegOut out) {
    if (!upright_image::decodable_metadata(data)) return std::nullopt;
    Decoding d;
    if (!jpeg_decode(data, width, height, out == JpegOut::Gray ? Want::Gray : Want::Rgb, d)) return std::nullopt;
    return std::move(d.out);
}

std::optional<Bytes> jpeg_cmyk_of_size(std::span<const std::uint8_t> data, std::uint64_t width,
                                       std::uint64_t height) {
    if (!upright_image::decodable_metadata(data)) return std::nullopt;
    Decoding d;
    if (!jpeg_decode(data, width, height, Want::Cmyk, d)) return std::nullopt;
    if (d.out.size() != width * height * 4) return std::nullopt;
    if (d.ycck) {
        // The first three samples are converted from YCbCr to RGB and then complemented into inks,
        // while K is left as it is. With y = 200 and both chroma samples at 128, the chroma terms
        // vanish and each ink becomes 255 - 200 = 55.
        for (std::size_t i = 0; i < d.out.size(); i += 4) {
            const float y = d.out[i], cb = d.out[i + 1] - 128.0f, cr = d.out[i + 2] - 128.0f;
            d.out[i] = static_cast<std::uint8_t>(255 - clamp_byte(y + 1.402f * cr));
            d.out[i + 1] = static_cast<std::uint8_t>(255 - clamp_byte(y - 0.344136f * cb - 0.714136f * cr));
            d.out[i + 2] = static_cast<std::uint8_t>(255 - clamp_byte(y + 1.772f * cb));
        }
    }
    return std::move(d.out);
}

std::optional<Bytes> gray_plane(const Document& doc, const Stream& mask, std::uint64_t width, std::uint64_t height,
                                ImageBudget& budget) {
    // For callers that don't need to know whether a limit was the reason for getting nothing.
    bool at_limit = false;
    return gray_plane(doc, mask, width, height, budget, kMaxDecoded, at_limit);
}

// Turns a mask image into one byte a pixel at the size asked for. Samples are first spread over
// 0…255, then mapped through the mask's /Decode, and scaled last, so that scaling blends final
// values. `at_limit` is only ever set to true here, which lets one flag collect the outcome of
// several masks.
std::optional<Bytes> gray_plane(const Document& doc, const Stream& mask, std::uint64_t width, std::uint64_t height,
                                ImageBudget& budget, std::uint64_t decode_limit, bool& at_limit) {
    const std::int64_t w = side(mask.dict, "Width"), h = side(mask.dict, "Height");
    const auto fl = filters(mask.dict);
    if (!fl.empty() && fl.back() == "JPXDecode") return std::nullopt;
    auto count = pixels(w, h);
    if (!count) {
        // Positive sides that still fail mean too many pixels, which is a limit. A missing or
        // negative side is a malformed mask and doesn't set the flag.
        if (w > 0 && h > 0) at_limit = true;
        return std::nullopt;
    }
    auto flag = resolved(doc, mask.dict.get("ImageMask"));
    // A stencil has one bit a sample by definition, so its /BitsPerComponent isn't consulted
    // below.
    const bool stencil = flag && flag->as_bool() == true;
    Bytes plane;
    if (!fl.empty() && is_dct(fl.back())) {
        if (fl.size() != 1) return std::nullopt;
        // Paid before decoding, so a JPEG that is too costly is refused without the work being
        // done.
        if (!charge(budget, jpeg_cost(mask, *count))) return std::nullopt;
        auto pic = jpeg_of_size(mask.data.view(), static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                                JpegOut::Gray);
        if (!pic) return std::nullopt;
        plane = std::move(*pic);
    } else {
        std::uint32_t bpc = 1;
        if (!stencil) {
            auto b = bits(mask.dict);
            if (!b) return std::nullopt;
            bpc = *b;
        }
        auto data = decoded(doc, mask, budget, decode_limit);
        if (!data) {
            if (past_a_limit(data.error())) at_limit = true;
            return std::nullopt;
        }
        auto samples = unpack(*data, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 1, bpc);
        if (!samples) return std::nullopt;
        const auto t = plain_table(bpc, false);
        for (auto& s : *samples) s = t[s];
        plane = std::move(*samples);
    }
    // The plane already holds 0…255 for either source, so this table works from x / 255 whatever
    // the original depth was. The pair (1, 0) turns 255 into 0 and 0 into 255.
    if (auto pair = decode(doc, mask.dict, 1)) {
        const auto [d0, d1] = (*pair)[0];
        std::array<std::uint8_t, 256> t{};
        for (std::uint32_t x = 0; x < 256; ++x) {
            const double f = x / 255.0;
            t[x] = static_cast<std::uint8_t>(std::round(std::clamp(f * d1 + (1 - f) * d0, 0.0, 1.0) * 255));
        }
        for (auto& x : plane) x = t[x];
    }
    if (static_cast<std::uint64_t>(w) == width && static_cast<std::uint64_t>(h) == height) return plane;
    // `scaled` is told the mask's own size, so the plane must hold at least that many bytes before
    // it is passed on.
    if (plane.size() < *count) return std::nullopt;
    return scaled(plane, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), width, height);
}

// Undoes the blending of colours with a matte: colour = matte + (stored - matte) × 255 / alpha.
// With matte 0, a stored 100 at alpha 128 becomes 100 × 255 / 128 = 199. A matte of one byte
// serves all three channels; another size than 1 or 3 leaves the pixels untouched.
void unpremultiply(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> alpha,
                   std::span<const std::uint8_t> matte) {
    if (matte.size() != 1 && matte.size() != 3) return;
    const std::size_t n = std::min(alpha.size(), rgb.size() / 3);
    for (std::size_t i = 0; i < n; ++i) {
        const int a = alpha[i];
        // Alpha 0 would divide by zero, and such a pixel isn't visible, so its colour is left
        // alone.
        if (a == 0) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const int m = matte[matte.size() == 1 ? 0 : c];
            // Computed as a signed int because a stored value below the matte gives a negative
            // difference, and the result can leave 0…255 before the clamp.
            const int v = m + (rgb[3 * i + c] - m) * 255 / a;
            rgb[3 * i + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

namespace {

// A key with the wrong number of pairs is ignored. The pass-through check and the later conversion
// share this test, so they agree on whether the key applies.
bool keyed_by(const std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& key, std::uint32_t n) {
    return key && key->size() == n;
}

// The PNG file of an 8-bit RGB image without a mask, a colour key or a
// /Decode that changes its samples, whose Flate rows carry PNG filter types
// (see `filtered_png`), with the allowance spent as decoding the image
// would spend it: its input, the inflated rows, the samples and the
// image's size. Nothing (the image is then decoded as any other) for any
// other image, or where decoding would be refused or past `decode_limit`.
std::optional<Bytes> passed_filtered(const Document& doc, const Stream& stream, const Space& cs, bool alpha,
                                     bool keyed, std::uint64_t W, std::uint64_t H, ImageBudget& budget,
                                     std::uint64_t decode_limit) {
    if (alpha || keyed || cs.kind != Kind::Rgb) return std::nullopt;
    const Dict& d = stream.dict;
    if (auto b = bits(d); !b || *b != 8) return std::nullopt;
    if (!identity(decode(doc, d, 3))) return std::nullopt;
    const std::uint64_t samples = sat_mul(sat_mul(W, H), 3);
    if (samples > std::min(decode_limit, kMaxDecoded)) return std::nullopt;
    // For 100 × 50 pixels the samples are 15000 bytes, the filter bytes 50 and the pixel count
    // 5000, so the cost is the input size plus 15050 + 15000 + 5000.
    const std::uint64_t cost =
        sat_add(sat_add(stream.data.size(), sat_add(samples, H)), sat_add(samples, sat_mul(W, H)));
    // Tested without `charge`, which would count a refusal and end the allowance, although the
    // ordinary decoding may still be tried after this.
    if (budget.remaining < cost) return std::nullopt;
    auto file = filtered_png(doc, stream, W, H);
    // Spent only when the file was made; otherwise the ordinary path that follows does its own
    // charging.
    if (file) budget.remaining -= cost;
    return file;
}

// The conversion of `image`; `mask_left_out` tells that a mask was past a
// limit.
std::expected<ImageFile, std::string> converted(const Document& doc, const Stream& stream, ImageBudget& budget,
                                                std::uint64_t decode_limit, bool& mask_left_out) {
    const Dict& d = stream.dict;
    const auto fl = filters(d);
    const bool last_dct = !fl.empty() && is_dct(fl.back());
    const bool dct_only = last_dct && fl.size() == 1;
    if (!fl.empty() && fl.back() == "JPXDecode") return fail("JPEG 2000 images can't be exported yet");
    if (last_dct && !dct_only) return fail("JPEG images inside other filters can't be exported yet");

    const std::int64_t w = side(d, "Width"), h = side(d, "Height");
    auto count = pixels(w, h);
    if (!count) {
        // A JPEG carries its own size, so it can be handed out even when the dictionary's size is
        // unusable or too large. Other data can't be laid out in rows without one.
        if (dct_only) return as_stored(stream);
        if (w <= 0 || h <= 0) return fail("the image has no size");
        return fail(fmt::format("{} × {} {}", w, h, kTooLarge));
    }
    const auto W = static_cast<std::uint64_t>(w), H = static_cast<std::uint64_t>(h);

    auto flag = resolved(doc, d.get("ImageMask"));
    const bool image_mask = flag && flag->as_bool() == true;
    std::optional<Bytes> alpha;
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> key;
    if (!image_mask) {
        // Covers both mask attempts. A mask refused for lack of allowance fails the whole image,
        // while a mask that is damaged, unsupported or past a size limit only leaves `alpha`
        // empty.
        const std::uint64_t before = budget.refused;
        if (auto smask = referenced_stream(doc, d, "SMask"))
            alpha = gray_plane(doc, *smask, W, H, budget, decode_limit, mask_left_out);
        // The soft mask comes first; the explicit mask is tried only when the soft one is absent
        // or gave nothing.
        if (!alpha)
            if (auto stencil = referenced_stream(doc, d, "Mask")) {
                // In an explicit mask a sample of 1 marks a pixel to leave out. `gray_plane` turns
                // it into 255, and the inversion below makes it alpha 0.
                alpha = gray_plane(doc, *stencil, W, H, budget, decode_limit, mask_left_out);
                if (alpha)
                    for (auto& a : *alpha) a = static_cast<std::uint8_t>(255 - a);
            }
        if (budget.refused > before) return fail(kRefused);
        key = colour_key(doc, d);
    }

    bool inv = false;
    std::optional<std::expected<Space, std::string>> early;
    if (dct_only || image_mask) inv = inverting(doc, d);
    // Looked up early only to learn whether the JPEG is CMYK. An error isn't reported yet, because
    // a JPEG that needs no conversion goes out as stored without its colour space being
    // understood.
    if (dct_only && !inv) early = space(doc, d.get("ColorSpace"), budget);
    // Recorded now because `early` is moved from further down, while this answer is still needed
    // after that.
    const bool early_cmyk = early && *early && (*early)->kind == Kind::Cmyk;
    // Alpha, a colour key, or CMYK samples without a descending /Decode keep a JPEG from being
    // handed out at this point.
    if (dct_only && !alpha && !key && !(!inv && early_cmyk)) return as_stored(stream);

    Space cs;
    if (image_mask) {
        cs = Space{Kind::Gray, {}, nullptr, 0};
    } else if (early) {
        if (!*early) return std::unexpected(early->error());
        cs = std::move(**early);
    } else {
        auto got = space(doc, d.get("ColorSpace"), budget);
        if (!got) return std::unexpected(got.error());
        cs = std::move(*got);
    }
    const std::uint32_t n = cs.components();

    Conversion cv;
    cv.space = &cs;
    // The samples: a decoded JPEG whole, or the decoded rows unpacked one at
    // a time as the PNG writer asks for them.
    Bytes samples;
    Bytes packed;
    std::uint64_t row_bytes = 0;
    const std::uint64_t per_row = W * n;
    if (dct_only) {
        if (cs.kind == Kind::Indexed) return as_stored(stream);
        // The allowance is charged for the samples before decoding begins, and a refusal here is
        // an error. A failed decoding, in contrast, falls back to the stored JPEG.
        if (!charge(budget, jpeg_cost(stream, sat_mul(*count, n)))) return fail(kRefused);
        auto pic = decode_jpeg(stream, W, H, cs.kind);
        if (!pic) return as_stored(stream);
        samples = std::move(*pic);
        cv.bpc = 8;
        // Two inversions cancel out, so the samples are inverted when exactly one of the two
        // holds.
        cv.invert = inv != image_mask;
    } else {
        // Flate rows already filtered the PNG way pass into the file as
        // they are, checked in one inflation instead of decoded first.
        if (auto file = passed_filtered(doc, stream, cs, alpha.has_value(), keyed_by(key, n), W, H, budget, decode_limit))
            return ImageFile{"png", std::move(*file)};
        auto data = decoded(doc, stream, budget, decode_limit);
        if (!data) return std::unexpected(data.error());
        if (image_mask) {
            cv.bpc = 1;
        } else {
            auto b = bits(d);
            if (!b) return fail(fmt::format("{} bits per component isn't supported", b.error()));
            cv.bpc = *b;
        }
        row_bytes = (per_row * cv.bpc + 7) / 8;
        // Checked once for the whole image, since the row callbacks below compute their pointers
        // without looking at the length. `H` can't be 0, as `pixels` has refused that.
        if (row_bytes > data->size() / H) return fail("the image data is shorter than its size says");
        packed = std::move(*data);
        if (image_mask)
            cv.invert = inv != image_mask;
        else
            cv.pairs = decode(doc, d, n);
    }
    // A mask that gave alpha takes precedence over the colour key.
    const bool keyed = !alpha && keyed_by(key, n);
    // A key held this JPEG back earlier; if its number of pairs doesn't match the components,
    // nothing is left to apply and the stored data is used after all.
    if (dct_only && !alpha && !keyed && !early_cmyk) return as_stored(stream);

    std::optional<Bytes> mat;
    if (alpha || keyed) {
        if (auto m = matte(doc, d)) {
            // A matte is given in the image's own colour space, so it is used only where its bytes
            // compare directly with the converted RGB: one value for Gray, three for RGB. For CMYK
            // and indexed images it is left out.
            const bool fits = (cs.kind == Kind::Gray && m->size() == 1) || (cs.kind == Kind::Rgb && m->size() == 3);
            if (fits) mat = std::move(*m);
        }
    }
    const bool with_alpha = alpha || keyed;
    // Built only once `cv` is complete, because the constructor turns depth, inversion and pairs
    // into fixed tables.
    const RgbRows rgb(cv);
    if (!dct_only && cv.bpc == 1 && n == 1 && !with_alpha) {
        // Two colours from one bit a pixel: the writer filters the bits.
        std::array<std::uint8_t, 6> two{};
        const std::uint8_t levels[2] = {0, 1};
        // Converting the samples 0 and 1 as if they were two pixels gives the two colours. For
        // plain gray they are 0, 0, 0 and 255, 255, 255, and with `invert` they change places.
        rgb.convert(levels, 2, two.data());
        auto file = png_bits(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), {two[0], two[1], two[2]},
                             {two[3], two[4], two[5]},
                             [&](std::uint32_t y) { return packed.data() + y * row_bytes; });
        if (!file) return std::unexpected(file.error());
        return ImageFile{"png", std::move(*file)};
    }
    // These three buffers are reused for each row and are allocated only where they are needed:
    // 8-bit rows are read in place, and without alpha the colours go straight into the writer's
    // row.
    Bytes unpacked(dct_only || cv.bpc == 8 ? 0 : per_row);
    Bytes rgb_row(with_alpha ? 3 * W : 0);
    Bytes alpha_row(keyed ? W : 0);
    auto file = png_rows(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), with_alpha,
                         [&](std::uint32_t y, std::uint8_t* out) {
                             const std::uint8_t* row;
                             if (dct_only) {
                                 row = samples.data() + y * per_row;
                             } else if (cv.bpc == 8) {
                                 row = packed.data() + y * row_bytes;
                             } else {
                                 unpack_row(packed.data() + y * row_bytes, per_row, cv.bpc, unpacked.data());
                                 row = unpacked.data();
                             }
                             if (!with_alpha) {
                                 rgb.convert(row, W, out);
                                 return;
                             }
                             rgb.convert(row, W, rgb_row.data());
                             const std::uint8_t* a = nullptr;
                             if (alpha) {
                                 a = alpha->data() + y * W;
                             } else {
                                 // Tests `row`, the samples before conversion, because the key's
                                 // bounds are sample values and not RGB levels.
                                 keyed_alpha(row, W, n, cv.bpc, *key, alpha_row.data());
                                 a = alpha_row.data();
                             }
                             // Has to come before the interleaving, as it works on three bytes a
                             // pixel. Where alpha is 255 the formula gives back the stored colour,
                             // so opaque pixels don't change.
                             if (mat) unpremultiply(rgb_row, std::span<const std::uint8_t>(a, W), *mat);
                             interleave_alpha(rgb_row.data(), a, W, out);
                         },
                         !dct_only && cv.bpc == 1 && !with_alpha);
    if (!file) return std::unexpected(file.error());
    return ImageFile{"png", std::move(*file)};
}

}  // namespace

std::expected<ImageFile, std::string> image(const Document& doc, const Stream& stream, ImageBudget& budget,
                                            std::uint64_t decode_limit) {
    bool mask_left_out = false;
    auto file = converted(doc, stream, budget, decode_limit, mask_left_out);
    // The flag travels with a finished file only; when the conversion fails, the error text is all
    // the caller gets.
    if (file) file->mask_left_out = mask_left_out;
    return file;
}

}  // namespace dovel_create::extract
