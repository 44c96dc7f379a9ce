/*
 * Finds images above the pixel limit, cuts their decoded samples into a grid of Flate image
 * streams and puts a Form XObject that draws the grid under the image's old number.
 * tile_large_images first scans the objects for candidates and for images used as masks, then
 * passes each remaining candidate to tile_one. There StoredSamples::decode unpacks the image and
 * its mask, make_tiles and build_tile cut both along the same grid, and the Form is written last.
 * Steps that can give up come before the first change to the document, so a refused image keeps
 * its object.
 */
#include "optimize/tiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "filters/filter.h"
#include "optimize/dicts.h"
#include "optimize/images.h"

namespace dovel_optimize::tiles {
namespace {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using dovel_filters::Filter;

constexpr std::uint64_t kMaxSide = 0xFFFFFFFFull;
// Upper bound on a component count taken from a DeviceN name list or an ICC stream's /N; above it
// the colour space counts as unknown.
constexpr std::uint32_t kMaxComponents = 32;

// A direct whole number from 1 to 4,294,967,295.
std::optional<std::uint32_t> side(const Dict& d, std::string_view key) {
    auto v = d.int_(key);
    if (!v || *v < 1 || static_cast<std::uint64_t>(*v) > kMaxSide) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

bool is_image(const Dict& d) { return d.name("Subtype") == "Image"; }

// Width and height when their product exceeds kMaxUntiledPixels. The product is taken in 64 bits,
// since two 32-bit sides can overflow 32. 2048 x 2048 is exactly the limit and gives none; 2049 x
// 2048 passes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> large(const Dict& d) {
    auto w = side(d, "Width");
    auto h = side(d, "Height");
    if (!w || !h || std::uint64_t{*w} * *h <= kMaxUntiledPixels) return std::nullopt;
    return std::pair{*w, *h};
}

// Components of a colour space by the general rule; none when unknown.
std::optional<std::uint32_t> general_components(const Document& doc, const Object* cs, bool soft_mask) {
    // A soft mask may leave out its colour space and counts as grey; for other images the row
    // length can't be worked out without one.
    if (cs == nullptr) return soft_mask ? std::optional<std::uint32_t>(1) : std::nullopt;
    const SharedObject held = doc.resolve(*cs);
    if (auto n = held->as_name()) {
        if (*n == "G" || *n == "DeviceGray") return 1;
        if (*n == "RGB" || *n == "DeviceRGB") return 3;
        if (*n == "CMYK" || *n == "DeviceCMYK") return 4;
        return std::nullopt;
    }
    const auto* a = held->as_array();
    if (a == nullptr || a->empty()) return std::nullopt;
    const SharedObject first = doc.resolve((*a)[0]);
    auto family = first->as_name();
    if (!family) return std::nullopt;
    // An Indexed sample is one palette index, whatever the base space holds, and a Separation
    // sample is one tint.
    if (*family == "I" || *family == "Indexed" || *family == "CalGray" || *family == "Separation") return 1;
    if (*family == "Lab" || *family == "CalRGB") return 3;
    if (a->size() < 2) return std::nullopt;
    const SharedObject second = doc.resolve((*a)[1]);
    std::optional<std::int64_t> n;
    if (*family == "DeviceN") {
        if (const auto* names = second->as_array()) n = static_cast<std::int64_t>(names->size());
    } else if (*family == "ICCBased") {
        if (const auto* s = second->as_stream()) n = s->dict.int_("N");
    }
    if (!n || *n < 1 || *n > kMaxComponents) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// One tile's image stream from the source dictionary and samples.
std::optional<Stream> build_tile(const Document& doc, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                 std::uint32_t y1, std::uint32_t width, const Dict& source, const StoredSamples& s) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Image"));
    d.set("Width", Object::integer(x1 > x0 ? x1 - x0 : 0));
    d.set("Height", Object::integer(y1 > y0 ? y1 - y0 : 0));
    d.set("BitsPerComponent", Object::integer(s.bits_per_component));
    for (std::string_view key : {"ColorSpace", "Decode", "ImageMask", "Interpolate", "Intent", "Matte"})
        if (const Object* v = source.get(key)) d.set(key, *v);
    // Just a colour-key array is copied here, in resolved form. A mask stream covers the whole
    // image, so tile_one attaches the matching mask tile instead.
    if (const Object* m = source.get("Mask")) {
        const SharedObject held = doc.resolve(*m);
        if (held->as_array()) d.set("Mask", *held);
    }
    const std::uint64_t bpp = s.bits_per_pixel;
    std::uint64_t src_bits = 0, tile_bits = 0, start_bits = 0;
    if (x1 < x0 || __builtin_mul_overflow(std::uint64_t{width}, bpp, &src_bits) ||
        __builtin_mul_overflow(std::uint64_t{x1 - x0}, bpp, &tile_bits) ||
        __builtin_mul_overflow(std::uint64_t{x0}, bpp, &start_bits))
        return std::nullopt;
    // x0 is a multiple of 2,000, which is divisible by 8, so a tile starts on a whole byte at any
    // bit depth and rows are copied without shifting. At 1 bit, column 2,000 starts at byte 250
    // and 2,001 columns take 251 bytes.
    const std::uint64_t src_row = (src_bits + 7) / 8, tile_row = (tile_bits + 7) / 8, start = start_bits / 8;
    std::vector<std::uint8_t> out;
    std::uint64_t total = 0;
    if (y1 < y0 || __builtin_mul_overflow(tile_row, std::uint64_t{y1 - y0}, &total)) return std::nullopt;
    out.reserve(total);
    for (std::uint64_t y = y0; y < y1; ++y) {
        std::uint64_t at = 0, end = 0;
        if (__builtin_mul_overflow(y, src_row, &at) || __builtin_add_overflow(at, start, &at) ||
            __builtin_add_overflow(at, tile_row, &end) || end > s.bytes.size())
            return std::nullopt;
        out.insert(out.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   s.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return Stream::flate(std::move(d), out);
}

// Every tile of one image in grid order; none when one fails.
std::optional<std::vector<Tile>> make_tiles(const Document& doc, std::uint32_t w, std::uint32_t h, std::uint32_t c,
                                            const Dict& image, const StoredSamples& samples, const Dict* mask_dict,
                                            const StoredSamples* mask) {
    // Tiles along one side. The overlap is taken off first, so no last tile is made that holds
    // nothing but the shared pixel: 4,001 pixels give 2 tiles with overlap 1 and 3 with overlap 0.
    // A side no longer than the overlap still gets one.
    auto count = [&](std::uint32_t size) {
        const std::uint64_t rest = size > c ? size - c : 0;
        return std::max<std::uint64_t>((rest + kTileStep - 1) / kTileStep, 1);
    };
    const std::uint64_t rows = count(h), cols = count(w);
    std::vector<Tile> out;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t k = 0; k < cols; ++k) {
            Tile t;
            t.y0 = static_cast<std::uint32_t>(std::min<std::uint64_t>(r * kTileStep, kMaxSide));
            t.y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(h, std::uint64_t{t.y0} + kTileStep + c));
            t.x0 = static_cast<std::uint32_t>(std::min<std::uint64_t>(k * kTileStep, kMaxSide));
            t.x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, std::uint64_t{t.x0} + kTileStep + c));
            if (mask != nullptr) {
                t.mask = build_tile(doc, t.x0, t.x1, t.y0, t.y1, w, *mask_dict, *mask);
                if (!t.mask) return std::nullopt;
            }
            auto img = build_tile(doc, t.x0, t.x1, t.y0, t.y1, w, image, samples);
            if (!img) return std::nullopt;
            t.image = std::move(*img);
            out.push_back(std::move(t));
        }
    }
    return out;
}

// Tiles one image; false when it is left as it was.
bool tile_one(Document& doc, ObjRef id, const Stream& image, ImageBudget& budget) {
    const Dict& d = image.dict;
    auto size = large(d);
    if (!size) return false;
    const auto [w, h] = *size;
    auto samples = StoredSamples::decode(doc, image, w, h, false, budget);
    if (!samples) return false;
    const bool soft = d.contains("SMask");
    const std::string_view key = soft ? "SMask" : "Mask";
    // Half-transparent pixels drawn by two tiles would blend twice and show as a line, so
    // soft-masked images get no overlap. A hard mask either paints a pixel or leaves it, and
    // painting the same opaque value twice changes nothing.
    const std::uint32_t overlap = soft ? 0 : 1;
    std::optional<StoredSamples> mask;
    SharedObject mask_obj;
    const Dict* mask_dict = nullptr;
    if (const Object* v = d.get(key)) {
        mask_obj = doc.resolve(*v);
        if (const Stream* ms = mask_obj->as_stream()) {
            const auto mw = ms->dict.int_("Width");
            const auto mh = ms->dict.int_("Height");
            // The tiles of image and mask are cut with one width and one set of rectangles, so the
            // sizes must agree. A missing entry fails too, because an empty optional is unequal to
            // a number.
            if (mw != std::int64_t{w} || mh != std::int64_t{h}) return false;
            mask = StoredSamples::decode(doc, *ms, w, h, soft, budget);
            if (!mask) return false;
            mask_dict = &ms->dict;
        } else if (mask_obj->as_array()) {
            // Under /Mask an array is a colour key, which build_tile copies, so no mask tile is
            // needed; under /SMask it refuses the image. A null entry falls through and counts as
            // no mask.
            if (soft) return false;
        } else if (!mask_obj->is_null()) {
            return false;
        }
    }
    auto tiles = make_tiles(doc, w, h, overlap, d, *samples, mask_dict, mask ? &*mask : nullptr);
    if (!tiles) return false;
    samples.reset();
    mask.reset();
    Dict names;
    std::string content;
    for (std::size_t i = 0; i < tiles->size(); ++i) {
        Tile& t = (*tiles)[i];
        if (t.mask) {
            const std::uint32_t m = doc.add(Object(std::move(*t.mask)));
            t.image.dict.set(key, Object(ObjRef{m, 0}));
        }
        const std::uint32_t n = doc.add(Object(std::move(t.image)));
        const std::string name = fmt::format("T{}", i);
        names.set(name, Object(ObjRef{n, 0}));
        const double W = w, H = h;
        // An image fills the unit square with its top row at y = 1, while tile rows count down
        // from the top, hence 1 - y1 / H for the lower edge. In a 3,000-row image a tile ending at
        // row 2,001 is scaled by 0.667 and sits at 0.333.
        content += fmt::format("q {} 0 0 {} {} {} cm /{} Do Q\n", number((t.x1 - t.x0) / W), number((t.y1 - t.y0) / H),
                               number(t.x0 / W), number(1 - t.y1 / H), name);
    }
    Dict form;
    form.set("Type", Object::name("XObject"));
    form.set("Subtype", Object::name("Form"));
    form.set("BBox", Object(Array{Object::integer(0), Object::integer(0), Object::integer(1), Object::integer(1)}));
    Dict resources;
    resources.set("XObject", Object(std::move(names)));
    form.set("Resources", Object(std::move(resources)));
    if (const Object* oc = d.get("OC")) form.set("OC", *oc);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // Number and generation stay the same, so existing references now reach the Form. Its BBox is
    // the unit square an image fills, so the matrices set before each use still fit.
    doc.set(id.num, id.generation, Object(Stream::flate(std::move(form), bytes)));
    return true;
}

}  // namespace

// Fixed notation is used because PDF numbers have no exponent form. Trimming stops at the decimal
// point: 2000.0000000000 loses its ten decimals and then the point, but keeps the zeros of 2000.
std::string number(double v) {
    std::string s = fmt::format("{:.10f}", v);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s.empty() || s == "-") return "0";
    return s;
}

std::optional<StoredSamples> StoredSamples::decode(const Document& doc, const Stream& image, std::uint32_t width,
                                                   std::uint32_t height, bool soft_mask, ImageBudget& budget) {
    if (std::uint64_t{width} * height > kMaxDecodedPixels) return std::nullopt;
    const Dict& d = image.dict;
    bool stencil = false;
    if (const Object* m = d.get("ImageMask")) stencil = doc.resolve(*m)->as_bool() == true;
    const auto chain = image.filters();
    const auto last = chain.empty() ? std::optional<Filter::Kind>() : chain.back().filter.kind();
    // The last filter decides how the samples come out. JPEG pixels are recorded at 8 bits per
    // component without reading /BitsPerComponent.
    if (last == Filter::Dct) {
        if (stencil) return std::nullopt;
        std::optional<std::uint8_t> n;
        if (const Object* cs = d.get("ColorSpace")) n = images::components(doc, *doc.resolve(*cs));
        else if (soft_mask) n = 1;
        if (!n) return std::nullopt;
        auto px = images::pixels(doc, image, *n, budget);
        if (!px) return std::nullopt;
        return StoredSamples{std::move(*px), 8u * *n, 8};
    }
    if (last == Filter::Jpx) return std::nullopt;
    // A stencil has one bit per pixel by definition, so its /ColorSpace and /BitsPerComponent are
    // not read.
    std::uint32_t n = 1, b = 1;
    if (!stencil) {
        auto comps = general_components(doc, d.get("ColorSpace"), soft_mask);
        if (!comps) return std::nullopt;
        n = *comps;
        auto bpc = d.int_("BitsPerComponent");
        if (!bpc || (*bpc != 1 && *bpc != 2 && *bpc != 4 && *bpc != 8 && *bpc != 16)) return std::nullopt;
        b = static_cast<std::uint32_t>(*bpc);
    }
    std::uint64_t bits = 0, size = 0, limit = 0;
    if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{n} * b, &bits)) return std::nullopt;
    const std::uint64_t row = (bits + 7) / 8;
    if (__builtin_mul_overflow(row, std::uint64_t{height}, &size)) return std::nullopt;
    // Cap on the decoded length: the expected size plus one byte a row, tripled, plus 4,096. A
    // 2,100 x 2,100 grey image at 8 bits expects 4,410,000 bytes and may decode to 13,240,396.
    if (__builtin_add_overflow(size, std::uint64_t{height}, &limit) || __builtin_mul_overflow(limit, 3, &limit) ||
        __builtin_add_overflow(limit, 4096, &limit))
        return std::nullopt;
    auto data = budget.decode(doc, image, limit);
    // Short data is refused, because build_tile would run out of rows; surplus bytes are cut off.
    if (!data || data->size() < size) return std::nullopt;
    data->resize(size);
    return StoredSamples{std::move(*data), n * b, b};
}

Counts tile_large_images(Document& doc) {
    ImageBudget budget(doc);
    std::unordered_set<ObjRef> masks;
    std::vector<ObjRef> candidates;
    {
        // The scan finishes before the first image is judged, because an image may serve as the
        // mask of an object with a higher number.
        auto reader = doc.object_reader();
        for (std::uint32_t num : doc.object_numbers()) {
            const std::uint16_t gen = doc.generation(num);
            const SharedObject obj = reader.get(num, gen);
            const Stream* s = obj ? obj->as_stream() : nullptr;
            if (s == nullptr || !is_image(s->dict)) continue;
            // Masks of small images are recorded too: a large mask must stay an image even when
            // the image using it is not tiled.
            if (auto r = s->dict.reference("SMask")) masks.insert(*r);
            if (auto r = s->dict.reference("Mask")) masks.insert(*r);
            if (large(s->dict)) candidates.push_back(ObjRef{num, gen});
        }
    }
    Counts out;
    for (const ObjRef& id : candidates) {
        if (masks.contains(id)) continue;
        auto got = doc.try_get_reference(id.num, id.generation);
        if (!got || *got == nullptr || (*got)->as_stream() == nullptr) continue;
        // Keeps the source stream alive through tile_one, which reads its dictionary until shortly
        // before it replaces the object.
        const SharedObject hold = *got;
        if (tile_one(doc, id, *hold->as_stream(), budget)) ++out.tiled;
        else ++out.left;
    }
    return out;
}

}  // namespace dovel_optimize::tiles
