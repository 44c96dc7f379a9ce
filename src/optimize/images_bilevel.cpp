// Black-and-white images coded again at one bit per pixel: recognising
// them, packing their samples, exact area-average downsampling and the
// choice between Group 4, JBIG2 and Flate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "filters/ccitt.h"
#include "filters/filter.h"
#include "filters/jbig2/encode.h"
#include "optimize/images.h"

namespace dovel_optimize::images {
namespace bilevel {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_filters::sat_add;
using dovel_filters::sat_mul;
using dovel_filters::Filter;

// The ceiling for image sides in this file: `image_side` refuses anything larger and `round_size`
// saturates at it, so the casts to 32 bits in `best_coding` lose nothing.
constexpr std::uint64_t kMaxSide = 0xFFFFFFFFull;

// Just the two extreme values count. A single sample of 254 is undecidable and makes `packed_rows`
// give up on the whole image, so a nearly black-and-white scan is left to other paths.
Bit grey_bit(const std::uint8_t* p) { return p[0] == 0 ? Bit::Zero : p[0] == 255 ? Bit::One : Bit::Undecidable; }
Bit rgb_bit(const std::uint8_t* p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) return Bit::Zero;
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) return Bit::One;
    return Bit::Undecidable;
}
// Tests palette positions, not colours: the palette stays in the dictionary, so an image whose
// samples are all 0 or 1 shows the same two entries at one bit. An index of 2 or more is
// undecidable.
Bit index_bit(const std::uint8_t* p) { return p[0] == 0 ? Bit::Zero : p[0] == 1 ? Bit::One : Bit::Undecidable; }

std::optional<double> number(const Document& doc, const Object& v) { return doc.resolve(v)->as_f64(); }

// The numbers of a /Decode array, each resolved; none unless every element
// is a number.
std::optional<std::vector<double>> decode_numbers(const Document& doc, const Object& value) {
    SharedObject v = doc.resolve(value);
    const Array* a = v->as_array();
    if (a == nullptr) return std::nullopt;
    std::vector<double> out;
    out.reserve(a->size());
    for (const Object& e : *a) {
        auto x = number(doc, e);
        if (!x) return std::nullopt;
        out.push_back(*x);
    }
    return out;
}

// Writes 1.0 as the integer 1 and leaves fractions, infinities and NaN as reals. The bound of
// 9.0e15 lies below 2^53, so whole numbers under it convert to 64-bit integers exactly.
Object whole_or_real(double d) {
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return Object(static_cast<std::int64_t>(d));
    return Object(d);
}

// For /Mask an array is a colour key, while a stream is a separate mask image, so callers use this
// to tell the two apart. An absent key gives false.
bool resolves_to_array(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    return v != nullptr && doc.resolve(*v)->as_array() != nullptr;
}

// The value is read as stored, without resolving it, and must be the boolean true; an absent entry
// counts as false.
bool image_mask(const Dict& d) {
    const Object* v = d.get("ImageMask");
    return v != nullptr && v->as_bool() == true;
}

// Whether /SMask leads to a stream with /Matte.
bool matted_soft_mask(const Document& doc, const Dict& d) {
    const Object* v = d.get("SMask");
    if (v == nullptr) return false;
    SharedObject m = doc.resolve(*v);
    const Stream* s = m->as_stream();
    return s != nullptr && s->dict.contains("Matte");
}

// Rounds halves away from zero. The negated comparison also catches NaN, which gives 0 like zero
// and negative values, and `mono` raises that to 1. Saturating before the cast matters because
// converting an out-of-range double to an integer is undefined.
std::uint64_t round_size(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= static_cast<double>(kMaxSide)) return kMaxSide;
    return static_cast<std::uint64_t>(r);
}

// The data must already be encoded to match the /Filter in the dictionary; nothing is compressed
// here.
Stream coded(Dict dict, dovel_filters::ByteVec data) { return Stream::from_raw(std::move(dict), std::move(data)); }

// Takes the dictionary by value, so the caller's copy stays free for the other candidates. A
// negative /K selects Group 4, and /Columns has to be written because its default in PDF is 1728,
// not the image's width.
Dict g4_dict(Dict d, std::uint64_t width, std::uint64_t height) {
    d.set("Filter", Object::name("CCITTFaxDecode"));
    Dict parms;
    parms.set("K", Object(std::int64_t{-1}));
    parms.set("Columns", Object(static_cast<std::int64_t>(width)));
    parms.set("Rows", Object(static_cast<std::int64_t>(height)));
    d.set("DecodeParms", Object(std::move(parms)));
    return d;
}

// The candidates of a bitmap in the order Group 4, JBIG2, Flate; the
// shortest stored one, the earlier on a tie.
std::optional<Stream> best_coding(const Dict& out, const Samples& bitmap, std::uint64_t width, std::uint64_t height,
                                  bool g4, bool jbig2, bool flate) {
    // The strict comparison below keeps the earlier candidate on equal lengths, so the order of
    // the `offer` calls is the order of preference. A candidate whose stored length can't be told
    // is dropped.
    std::optional<Stream> best;
    std::uint64_t best_len = 0;
    auto offer = [&](Stream s) {
        auto len = stored_len(s);
        if (!len) return;
        if (!best || *len < best_len) {
            best = std::move(s);
            best_len = *len;
        }
    };
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // Wider bitmaps get no Group 4 candidate at all; the other codings may still be offered, and
    // with none of them the result is empty.
    if (g4 && width <= 32767) {
        if (auto data = dovel_filters::ccitt::encode_g4(bitmap, w, h)) offer(coded(g4_dict(out, width, height), *data));
    }
    if (jbig2) {
        if (auto data = dovel_filters::jbig2::encode_jbig2(bitmap, w, h)) {
            Dict d = out;
            d.set("Filter", Object::name("JBIG2Decode"));
            offer(coded(std::move(d), std::move(*data)));
        }
    }
    if (flate) offer(Stream::flate(out, bitmap));
    return best;
}

}  // namespace bilevel


std::optional<std::uint64_t> image_side(const Dict& image, std::string_view key) {
    auto v = image.int_(key);
    // The test for values below 1 has to come before the cast, which would turn a negative number
    // into a huge unsigned one.
    if (!v || *v < 1 || static_cast<std::uint64_t>(*v) > bilevel::kMaxSide) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

bool one_component(const dovel_cos::document::Document& doc, const Object& colour_space) {
    dovel_cos::document::SharedObject cs = doc.resolve(colour_space);
    if (auto n = cs->as_name()) return *n == "G" || *n == "DeviceGray";
    const dovel_cos::object::Array* a = cs->as_array();
    if (a == nullptr || a->empty()) return false;
    // The handle is held in a variable because the name read from it is a view into the resolved
    // object.
    const auto family_held = doc.resolve((*a)[0]);
    auto family = family_held->as_name();
    if (!family) return false;
    if (*family == "I" || *family == "Indexed" || *family == "CalGray" || *family == "Separation") return true;
    // /DeviceN qualifies with exactly one colourant name, so the names array has to be resolved
    // and counted.
    if (*family == "DeviceN" && a->size() >= 2) {
        dovel_cos::document::SharedObject names = doc.resolve((*a)[1]);
        return names->as_array() != nullptr && names->as_array()->size() == 1;
    }
    if (*family == "ICCBased" && a->size() >= 2) {
        dovel_cos::document::SharedObject profile = doc.resolve((*a)[1]);
        const Stream* s = profile->as_stream();
        if (s == nullptr) return false;
        const Object* n = s->dict.get("N");
        if (n == nullptr) return false;
        // /N is accepted as the integer 1 or the real 1.0. It is read directly from the profile's
        // dictionary, and any other kind of value falls through to false.
        if (n->kind() == Object::Kind::Integer) return n->as_int() == 1;
        if (n->kind() == Object::Kind::Real) return n->as_f64() == 1.0;
    }
    return false;
}

// Grey is scaled by 1000 because the RGB weights add up to 1000, which makes the two comparable:
// grey 200 and RGB (200, 200, 200) both give 200,000. The largest result, 255,000, fits easily in
// 32 bits. /Hival is not looked at here; the caller keeps the index within it.
std::optional<std::uint32_t> lightness(const dovel_cos::document::Document& doc, std::span<const Object> indexed, std::uint64_t index) {
    if (indexed.size() < 2) return std::nullopt;
    dovel_cos::document::SharedObject base = doc.resolve(indexed[1]);
    std::optional<std::string_view> name = base->as_name();
    // Declared outside the `if` so that the object `name` views stays alive after the block. A
    // base written as a one-element array, such as [/DeviceRGB], is accepted like the bare name.
    dovel_cos::document::SharedObject inner;
    if (!name && base->as_array() != nullptr && base->as_array()->size() == 1) {
        inner = doc.resolve((*base->as_array())[0]);
        name = inner->as_name();
    }
    if (!name) return std::nullopt;
    std::uint64_t comps = 0;
    if (*name == "DeviceGray") comps = 1;
    else if (*name == "DeviceRGB") comps = 3;
    else return std::nullopt;
    if (indexed.size() < 4) return std::nullopt;
    dovel_cos::document::SharedObject lookup = doc.resolve(indexed[3]);
    std::vector<std::uint8_t> table;
    if (const Stream* s = lookup->as_stream()) {
        // The stored size is checked before decoding and the decoded size is limited as well, so a
        // palette costs little whatever its stream holds.
        if (s->data.size() >= kMaxPaletteStream) return std::nullopt;
        auto decoded = doc.with_direct_parms(*s).decoded_within(kMaxPaletteData);
        if (!decoded) return std::nullopt;
        table = std::move(*decoded);
    } else if (const auto* str = lookup->as_string()) {
        if (str->bytes.size() > kMaxPaletteData) return std::nullopt;
        table = str->bytes;
    } else {
        return std::nullopt;
    }
    // This division comes first so that `index * comps` can't overflow. It lets one index too many
    // through, which the next check stops: with 6 bytes of RGB, index 2 passes here, but 6 + 3 is
    // more than 6. Index 1 reads bytes 3 to 5.
    if (index > table.size() / comps) return std::nullopt;
    const std::uint64_t at = index * comps;
    if (at + comps > table.size()) return std::nullopt;
    if (comps == 1) return 1000u * table[at];
    return 299u * table[at] + 587u * table[at + 1] + 114u * table[at + 2];
}

// `mono` needs this answer to settle ties when averaging, and gets no downsampling without it.
// One-bit images in /CalGray, /ICCBased or /Separation spaces have no answer here and so are coded
// again at their full size.
std::optional<bool> dark_is_one(const dovel_cos::document::Document& doc, const Dict& image) {
    double d0 = 0, d1 = 1;
    if (const Object* dv = image.get("Decode")) {
        dovel_cos::document::SharedObject v = doc.resolve(*dv);
        const dovel_cos::object::Array* a = v->as_array();
        if (a == nullptr || a->size() != 2) return std::nullopt;
        auto x0 = bilevel::number(doc, (*a)[0]);
        auto x1 = bilevel::number(doc, (*a)[1]);
        // Equal ends would show both sample values alike, so neither is the darker. Requiring
        // finite numbers also makes the rounding and cast in `entry` below well defined.
        if (!x0 || !x1 || !std::isfinite(*x0) || !std::isfinite(*x1) || *x0 == *x1) return std::nullopt;
        d0 = *x0;
        d1 = *x1;
    }
    // A stencil paints where the decoded value is 0. With the default [0 1] that is sample 0,
    // giving false; with [1 0] it is sample 1, giving true. The same comparison serves grey below,
    // where the decoded value 0 is black.
    if (bilevel::image_mask(image)) return d0 > d1;
    // A colour key makes some sample values transparent, so lightness alone doesn't say what
    // shows.
    if (bilevel::resolves_to_array(doc, image, "Mask")) return std::nullopt;
    const Object* csv = image.get("ColorSpace");
    if (csv == nullptr) return std::nullopt;
    dovel_cos::document::SharedObject cs = doc.resolve(*csv);
    if (auto n = cs->as_name()) {
        if (*n == "G" || *n == "DeviceGray") return d0 > d1;
        return std::nullopt;
    }
    const dovel_cos::object::Array* a = cs->as_array();
    if (a == nullptr || a->size() < 3 || doc.resolve((*a)[0])->as_name() != "Indexed") return std::nullopt;
    dovel_cos::document::SharedObject hival = doc.resolve((*a)[2]);
    if (hival->kind() != Object::Kind::Integer) return std::nullopt;
    const std::int64_t high = *hival->as_int();
    if (high < 0 || high > 255) return std::nullopt;
    // For an indexed image the /Decode ends are palette positions, rounded and clamped to the
    // range 0 to `high`. With `high` at 0 both ends land on entry 0, the lightnesses are equal and
    // there is no answer.
    auto entry = [&](double d) {
        const double r = std::clamp(std::round(d), 0.0, static_cast<double>(high));
        return lightness(doc, *a, static_cast<std::uint64_t>(r));
    };
    auto l0 = entry(d0);
    auto l1 = entry(d1);
    if (!l0 || !l1 || *l0 == *l1) return std::nullopt;
    // With a black entry 0 and a white entry 1 this compares 255,000 < 0 and gives false; with
    // /Decode [1 0] the entries swap and it gives true.
    return *l1 < *l0;
}

std::optional<Samples> packed_rows(std::span<const std::uint8_t> data, std::uint64_t stride, std::uint64_t width,
                                   std::uint64_t rows, const Packing& p) {
    // Eight-bit samples may have several components, whose bytes go to the predicate together.
    // Smaller samples must have one component, since the loop unpacks a single value per pixel.
    const bool eight = p.bits == 8 && p.components >= 1;
    const bool small = p.components == 1 && (p.bits == 1 || p.bits == 2 || p.bits == 4);
    if ((!eight && !small) || p.predicate == nullptr || width == 0) return std::nullopt;
    // The saturating products turn an overflow into UINT64_MAX, which is then refused, so the
    // plain pointer arithmetic in the loops stays within `data`. `stride` may be longer than a row
    // needs, and surplus data after the last row are ignored.
    const std::uint64_t bits_per_row = bilevel::sat_mul(bilevel::sat_mul(width, p.components), p.bits);
    if (bits_per_row == UINT64_MAX || stride < (bits_per_row + 7) / 8) return std::nullopt;
    const std::uint64_t need = bilevel::sat_mul(stride, rows);
    if (need == UINT64_MAX || data.size() < need) return std::nullopt;
    const std::uint64_t out_stride = (width + 7) / 8;
    if (bilevel::sat_mul(out_stride, rows) == UINT64_MAX) return std::nullopt;
    // Starting from zeros means that just the One pixels need writing, and the unused bits at the
    // end of each row stay 0.
    Samples out(out_stride * rows, 0);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = data.data() + r * stride;
        std::uint8_t* dst = out.data() + r * out_stride;
        for (std::uint64_t i = 0; i < width; ++i) {
            Bit b;
            if (eight) {
                b = p.predicate(row + i * p.components);
            } else {
                // Widths of 1, 2 and 4 bits divide 8, so a sample never straddles two bytes. For
                // 2-bit samples, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4
                // and masked with 3.
                const std::uint64_t bit = i * p.bits;
                const std::uint8_t v = static_cast<std::uint8_t>((row[bit / 8] >> (8 - p.bits - bit % 8)) &
                                                                 ((1u << p.bits) - 1));
                b = p.predicate(&v);
            }
            if (b == Bit::Undecidable) return std::nullopt;
            // Pixel 10 sets 0x80 >> 2 = 0x20 in byte 1 of the output row.
            if (b == Bit::One) dst[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
        }
    }
    return out;
}

// Works in two stages: the dictionary first, choosing a predicate and the changes that keep both
// colours the same at one bit, then the samples, decoded and packed with that predicate. Cheap
// refusals therefore come before any decoding is charged to the budget. The returned dictionary
// still has the old /Width, /Height and /Filter, which `mono` replaces.
std::optional<OneBit> one_bit(const dovel_cos::document::Document& doc, const Stream& image, std::uint64_t width, std::uint64_t height,
                              bool colour_bound, MonoCompression compression, dovel_cos::budget::ImageBudget& budget,
                              Samples* keep) {
    const Dict& d = image.dict;
    // A colour key lists ranges of the old sample values, which would not select the same pixels
    // after the samples become 0 and 1.
    if (bilevel::resolves_to_array(doc, d, "Mask")) return std::nullopt;
    if (compression == MonoCompression::retain || bilevel::image_mask(d)) return std::nullopt;
    const Object* csv = d.get("ColorSpace");
    if (csv == nullptr) return std::nullopt;
    std::optional<std::vector<double>> decode;
    if (const Object* dv = d.get("Decode")) {
        decode = bilevel::decode_numbers(doc, *dv);
        if (!decode) return std::nullopt;
    }
    OneBit out{{}, d};
    out.dict.set("BitsPerComponent", Object(std::int64_t{1}));
    const auto bpc = d.int_("BitsPerComponent");
    dovel_cos::document::SharedObject cs = doc.resolve(*csv);
    const auto cs_name = cs->as_name();
    const dovel_cos::object::Array* cs_array = cs->as_array();
    std::uint64_t bits = 8, comps = 1;
    Predicate predicate = nullptr;
    if (cs_name && (*cs_name == "RGB" || *cs_name == "DeviceRGB") && bpc == 8) {
        // The image moves from DeviceRGB to DeviceGray, so it must not be subject to a remapping
        // of either space. A /Matte colour has as many components as the parent image's colour
        // space, and three would no longer fit a grey image.
        if (colour_bound || bilevel::matted_soft_mask(doc, d)) return std::nullopt;
        if (decode) {
            const auto& v = *decode;
            // Three channel ranges can become one grey range when they are identical: [1 0 1 0 1
            // 0] turns into [1 0]. Differing ranges would show colours that grey can't.
            if (v.size() != 6 || v[0] != v[2] || v[0] != v[4] || v[1] != v[3] || v[1] != v[5] || std::isnan(v[0]) ||
                std::isnan(v[1]))
                return std::nullopt;
            out.dict.set("Decode", Object(dovel_cos::object::Array{bilevel::whole_or_real(v[0]), bilevel::whole_or_real(v[1])}));
        }
        out.dict.set("ColorSpace", Object::name("DeviceGray"));
        comps = 3;
        predicate = bilevel::rgb_bit;
    } else if (cs_array != nullptr && !cs_array->empty() &&
               (doc.resolve((*cs_array)[0])->is_name("Indexed") || doc.resolve((*cs_array)[0])->is_name("I")) &&
               (bpc == 2 || bpc == 4 || bpc == 8)) {
        bits = static_cast<std::uint64_t>(*bpc);
        if (decode) {
            // Just the default range is accepted, [0 15] for 4 bits, where samples are the palette
            // positions themselves. The entry is then dropped, because at one bit the default
            // becomes [0 1] and again maps samples to positions unchanged.
            if (decode->size() != 2 || (*decode)[0] != 0 || (*decode)[1] != static_cast<double>((1u << bits) - 1))
                return std::nullopt;
            out.dict.remove("Decode");
        }
        predicate = bilevel::index_bit;
    } else if (bpc == 8 && one_component(doc, *csv)) {
        // /Decode stays as it is here: its first number belongs to the lowest sample and its
        // second to the highest, which are 0 and 255 before and 0 and 1 after. A one-component
        // /Indexed space with 8 bits has been taken by the branch above.
        predicate = bilevel::grey_bit;
    } else {
        return std::nullopt;
    }
    const std::uint64_t row_bits = bilevel::sat_mul(bilevel::sat_mul(bits, width), comps);
    if (row_bits == UINT64_MAX) return std::nullopt;
    const std::uint64_t stride = (row_bits + 7) / 8;
    const std::uint64_t body = bilevel::sat_add(bilevel::sat_mul(stride, height), height);
    // `body` is the sample data plus one byte per row. This check keeps `3 * body + 4096` below
    // from overflowing, and also catches a saturated `body`.
    if (body >= (UINT64_MAX - 4096) / 3) return std::nullopt;
    auto decoded = budget.decode_filters(doc, image, 3 * body + 4096);
    if (!decoded) return std::nullopt;
    auto bitmap = packed_rows(*decoded, stride, width, height,
                              Packing{static_cast<std::uint32_t>(comps), static_cast<std::uint8_t>(bits), predicate});
    // Has to follow the packing, which still reads the data, and precede the refusal below: an
    // image that turns out not to be black and white is the one whose samples the colour path can
    // use again. On success they are left there too.
    if (keep != nullptr && bits == 8 && (comps == 1 || comps == 3)) *keep = std::move(*decoded);
    if (!bitmap) return std::nullopt;
    out.bitmap = std::move(*bitmap);
    return out;
}

// Works in exact integers by scaling both grids: output row j covers j*H to (j+1)*H, and input row
// y covers y*H2 to (y+1)*H2. Overlaps are weights, and those of one output pixel add up to `area`.
// Shrinking one row from 3 pixels to 2, output 0 takes input 0 with weight 2 and input 1 with
// weight 1; for the input 1, 1, 0 the sums are 3 and 1 out of 3, giving 1 and 0.
std::optional<Samples> area_average(std::span<const std::uint8_t> bitmap, std::uint64_t width, std::uint64_t height,
                                    std::uint64_t new_width, std::uint64_t new_height, bool dark_one) {
    const std::uint64_t W = width, H = height, W2 = new_width, H2 = new_height;
    // Enlarging is refused on either axis; an equal side is allowed. The width limit holds W to
    // 2^20, so with sides from `image_side` the area stays below 2^52 and the weighted sums, which
    // never exceed it, fit in 64 bits.
    if (W == 0 || H == 0 || W2 == 0 || H2 == 0 || W2 > W || H2 > H || W >= kMaxDownsampleWidth) return std::nullopt;
    const std::uint64_t in_stride = (W + 7) / 8, out_stride = (W2 + 7) / 8;
    if (bitmap.size() / in_stride < H) return std::nullopt;
    const std::uint64_t area = W * H;
    Samples out(out_stride * H2, 0);
    std::vector<std::uint64_t> acc(W);
    std::vector<std::uint8_t> mixed_prev(W2, 0), mixed_cur(W2, 0);
    std::uint64_t mixed = 0;
    for (std::uint64_t j = 0; j < H2; ++j) {
        // `acc` collects, per input column, the weighted count of ones over the rows under output
        // row j. Each output pixel below then sums just its own columns.
        std::fill(acc.begin(), acc.end(), 0);
        const std::uint64_t top = j * H, bottom = (j + 1) * H;
        // Rounds up so that an input row partly covered at the bottom edge is included. Such a row
        // also contributes to the next output row, with the remainder of its weight.
        const std::uint64_t y1 = std::min((bottom + H2 - 1) / H2, H);
        for (std::uint64_t y = top / H2; y < y1; ++y) {
            const std::uint64_t lo = std::max(top, y * H2), hi = std::min(bottom, (y + 1) * H2);
            if (hi <= lo) continue;
            const std::uint64_t weight = hi - lo;
            const std::uint8_t* row = bitmap.data() + y * in_stride;
            for (std::uint64_t byte = 0; byte < in_stride; ++byte) {
                const std::uint8_t v = row[byte];
                if (v == 0) continue;
                for (int b = 0; b < 8; ++b)
                    if (v & (0x80u >> b)) {
                        const std::uint64_t x = byte * 8 + static_cast<std::uint64_t>(b);
                        // Skips the padding bits of the last byte, which a decoded source may have
                        // set and which lie beyond the end of `acc`.
                        if (x < W) acc[x] += weight;
                    }
            }
        }
        std::uint8_t* dst = out.data() + j * out_stride;
        for (std::uint64_t i = 0; i < W2; ++i) {
            const std::uint64_t left = i * W, right = (i + 1) * W;
            const std::uint64_t x1 = std::min((right + W2 - 1) / W2, W);
            std::uint64_t sum = 0;
            for (std::uint64_t x = left / W2; x < x1; ++x) {
                const std::uint64_t lo = std::max(left, x * W2), hi = std::min(right, (x + 1) * W2);
                if (hi > lo) sum += acc[x] * (hi - lo);
            }
            // One wins with more than half of the area. At exactly half the darker colour wins, so
            // thin dark strokes are not lost: for an area of 4 and a sum of 2 the result is
            // `dark_one`.
            const bool one = sum > area - sum || (sum == area - sum && dark_one);
            if (one) dst[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
            mixed_cur[i] = sum != 0 && sum != area;
            if (mixed_cur[i]) {
                ++mixed;
                // A 2 by 2 block of output pixels that are all mixed abandons the whole result at
                // once, since an outline leaves narrow runs of mixed pixels while a dither pattern
                // or tint fills areas with them. The test on `i` must come first, before `i - 1`
                // is used as an index.
                if (i > 0 && j > 0 && mixed_cur[i - 1] && mixed_prev[i - 1] && mixed_prev[i]) return std::nullopt;
            }
        }
        // Every element of `mixed_cur` is written in each row, so the old row swapped into it
        // needs no clearing.
        std::swap(mixed_prev, mixed_cur);
    }
    // Exactly half of the pixels mixed still passes; one more is refused.
    if (2 * mixed > W2 * H2) return std::nullopt;
    return out;
}

// The stages run from cheap to costly: refusals from the dictionary, a one-bit bitmap (decoded
// directly or through `one_bit`), downsampling, then coding and the comparison with the stored
// original. Failing to downsample does not end the work, as the bitmap may still be coded at full
// size. Even when nothing is returned, `keep` may have been filled.
std::optional<Bilevel> mono(const dovel_cos::document::Document& doc, const Stream& image, double resolution, bool colour_bound,
                            const MonoSettings& settings, dovel_cos::budget::ImageBudget& budget, Samples* keep) {
    const Dict& d = image.dict;
    // An unknown resolution arrives as infinity or NaN and rules out resampling. So does an
    // /SMask, because a `Bilevel` result has no place for a mask resized along with the image.
    const bool may_resample = std::isfinite(resolution) && settings.downsample && resolution > settings.above_ppi &&
                              settings.ppi > 0 && !d.contains("SMask");
    const dovel_filters::Chain chain = image.filters();
    const bool is_jbig2 = !chain.empty() && chain.back().filter.kind() == dovel_filters::Filter::Jbig2;
    const auto fax = doc.fax_params(image);
    // `is_coded` marks images that coding again at the same size is not meant to touch: every
    // image under `retain`, and under Group 4 a sole JBIG2 or Group 4 filter. With JBIG2 chosen it
    // stays false, so an existing JBIG2 image is tried again as well.
    bool is_coded = false;
    switch (settings.compression) {
    case MonoCompression::retain: is_coded = true; break;
    case MonoCompression::ccitt_g4:
        is_coded = chain.size() == 1 && (is_jbig2 || (chain[0].filter.kind() == dovel_filters::Filter::CcittFax && fax && fax->k < 0));
        break;
    case MonoCompression::jbig2: break;
    }
    if (is_coded) {
        const auto w = d.int_("Width");
        // For these images downsampling is the one possible gain, so whatever would prevent it is
        // tested here, before anything is decoded.
        if (colour_bound || !may_resample || !(settings.ppi < resolution) ||
            (w && *w >= static_cast<std::int64_t>(kMaxDownsampleWidth)) || (is_jbig2 && !dark_is_one(doc, d)))
            return std::nullopt;
    }

    const auto width = image_side(d, "Width");
    const auto height = image_side(d, "Height");
    if (!width || !height) return std::nullopt;
    const Object* bpc_value = d.get("BitsPerComponent");
    const auto bpc = d.int_("BitsPerComponent");
    const Object* csv = d.get("ColorSpace");
    // A stencil mask may leave out /BitsPerComponent, since its samples are one bit anyway. Any
    // other image has to state 1 and have a one-component colour space.
    const bool one_bit_source = (bilevel::image_mask(d) && (bpc_value == nullptr || !bpc || *bpc == 1)) ||
                                (bpc == 1 && csv != nullptr && one_component(doc, *csv));
    const std::uint64_t stride = (*width + 7) / 8;
    // The limit counts packed bytes for a one-bit source and pixels for a deeper one. Both sides
    // are below 2^32, so neither product can overflow.
    if ((one_bit_source ? stride * *height : *width * *height) > kMaxPackedBytes) return std::nullopt;

    Samples bitmap;
    std::optional<Dict> converted;
    if (one_bit_source) {
        const bool ccitt_last = !chain.empty() && chain.back().filter.kind() == dovel_filters::Filter::CcittFax;
        const std::uint64_t limit = ccitt_last ? std::min(*width * *height, kMaxPackedBytes) + 4 * *height + 4096
                                               : 3 * (*height * stride + *height) + 4096;
        auto decoded = budget.decode(doc, image, limit);
        // Too few rows refuse the image rather than being filled in; surplus bytes are cut off so
        // that the bitmap is exactly `stride` times the height, as the encoders and `area_average`
        // take it.
        if (!decoded || decoded->size() / stride < *height) return std::nullopt;
        decoded->resize(stride * *height);
        bitmap = std::move(*decoded);
    } else {
        auto got = one_bit(doc, image, *width, *height, colour_bound, settings.compression, budget, keep);
        if (!got) return std::nullopt;
        bitmap = std::move(got->bitmap);
        converted = std::move(got->dict);
    }
    // From here on the converted dictionary matters: a 4-bit indexed image with /Decode [0 15]
    // would have `dark_is_one` look up entry 15, while the converted one leads it to entry 1.
    const Dict& in_use = converted ? *converted : d;

    std::uint64_t out_w = *width, out_h = *height;
    bool resampled = false;
    const double r = settings.ppi / resolution;
    if (may_resample && *width < kMaxDownsampleWidth && r < 1) {
        // From 600 to 300 ppi, r is 0.5 and a width of 2551 becomes 1275.5, rounded to 1276. The
        // minimum of 1 keeps a very thin image from vanishing.
        const std::uint64_t nw = std::max<std::uint64_t>(1, bilevel::round_size(static_cast<double>(*width) * r));
        const std::uint64_t nh = std::max<std::uint64_t>(1, bilevel::round_size(static_cast<double>(*height) * r));
        // Without an answer about the darker colour, or with device colours that may be remapped,
        // the bitmap keeps its size. The same happens when `area_average` refuses; the sizes
        // change together with the bitmap.
        const auto dark = (nw != *width || nh != *height) && !colour_bound ? dark_is_one(doc, in_use) : std::nullopt;
        if (dark) {
            if (auto smaller = area_average(bitmap, *width, *height, nw, nh, *dark)) {
                bitmap = std::move(*smaller);
                out_w = nw;
                out_h = nh;
                resampled = true;
            }
        }
    }
    if (is_coded && !resampled) return std::nullopt;

    Dict out = in_use;
    // These entries describe the old encoding. Left in place, an old /DecodeParms would be applied
    // to the new data, since the JBIG2 candidate sets just /Filter.
    for (std::string_view key : {"Filter", "DecodeParms", "Length", "DL"}) out.remove(key);
    out.set("Width", Object(static_cast<std::int64_t>(out_w)));
    out.set("Height", Object(static_cast<std::int64_t>(out_h)));
    const MonoCompression c = settings.compression;
    const bool retain = c == MonoCompression::retain;
    // Under `retain` the filter family is kept: fax data come out as Group 4, JBIG2 as JBIG2, and
    // anything else as Flate. Otherwise Flate joins as a candidate when the image was converted or
    // resampled.
    const bool g4 = c == MonoCompression::ccitt_g4 || (retain && fax);
    const bool jb = c == MonoCompression::jbig2 || (retain && is_jbig2);
    const bool flate = (converted || resampled) && !(retain && (fax || is_jbig2));
    auto best = bilevel::best_coding(out, bitmap, out_w, out_h, g4, jb, flate);
    if (!best) return std::nullopt;
    const auto before = stored_len(image);
    const auto after = stored_len(*best);
    // The new stream has to be strictly shorter than the stored original, even after downsampling;
    // equal lengths keep the image.
    if (!before || !after || *after >= *before) return std::nullopt;
    Bilevel result{std::move(*best), resampled, std::nullopt};
    // The bitmap is kept if JBIG2 was both asked for and the winner, and it matches the new /Width
    // and /Height. It is moved out, so this has to come after the coding.
    if (c == MonoCompression::jbig2 && result.image.dict.name("Filter") == "JBIG2Decode")
        result.bitmap = std::move(bitmap);
    return result;
}

}  // namespace dovel_optimize::images
