// Image samples for clean-up and tiling for printers over one image: the
// first bytes build its dictionary (width and height small, or one of the
// sizes around the tiling threshold; grey, RGB, CMYK, indexed, ICC or a
// stencil mask; 1, 2, 4, 8 or 16 bits or none; /Decode plain, inverted or
// odd; a soft mask or colour-key mask, /OC; no filter, Flate, DCT or JPX)
// and whether the stream data is the rest of the input as it is or the rest
// repeated to the image's size (so that large images have whole data); the
// samples are decoded, written back and decoded again, and the image is
// tiled on a one-image document.
#include "common.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/object.h"
#include "optimize/samples.h"
#include "optimize/tiles.h"

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Name;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
namespace samples = dovel_optimize::samples;
namespace tiles = dovel_optimize::tiles;

Object name(const char* n) { return Object(Name{n}); }
Object num(std::int64_t v) { return Object(v); }

std::int64_t side(std::uint8_t b) {
    if (b < 0xF0) return 1 + b % 48;
    const std::int64_t odd[] = {0, -3, 2049, 2048, 2001, 4001, 4294967296, 2100};
    return odd[b & 7];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::int64_t width = side(in.byte());
    const std::int64_t height = side(in.byte());
    const std::uint8_t kind = in.byte(), filter = in.byte(), extra = in.byte();

    dovel_cos::document::Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    Dict icc;
    icc.set("N", num(extra & 0x80 ? 3 : 1));
    doc.set(5, 0, Object(Stream::from_raw(icc, {0, 1, 2})));

    Dict d;
    d.set("Type", name("XObject"));
    d.set("Subtype", name("Image"));
    d.set("Width", num(width));
    d.set("Height", num(height));
    const std::int64_t bits[] = {1, 2, 4, 8, 16, 8, 1, 8};
    std::int64_t bpc = bits[(kind >> 3) & 7];
    if (((kind >> 3) & 7) == 6) bpc = 0;
    else d.set("BitsPerComponent", num(bpc));
    std::int64_t comps = 1;
    switch (kind & 7) {
        case 0: d.set("ColorSpace", name("DeviceGray")); break;
        case 1: d.set("ColorSpace", name("DeviceRGB")); comps = 3; break;
        case 2: d.set("ColorSpace", name("DeviceCMYK")); comps = 4; break;
        case 3:
            d.set("ColorSpace", Object(Array{name("Indexed"), name("DeviceRGB"), num(1),
                                             Object(PdfString(std::vector<std::uint8_t>(6, 0x80)))}));
            break;
        case 4: d.set("ColorSpace", Object(Array{name("ICCBased"), Object(ObjRef{5, 0})})); comps = extra & 0x80 ? 3 : 1; break;
        case 5: break;
        default:
            d.set("ImageMask", Object(true));
            bpc = 1;
            break;
    }
    switch (extra & 3) {
        case 1: d.set("Decode", Object(Array{num(1), num(0)})); break;
        case 2: d.set("Decode", Object(Array{Object(0.0), Object(1.0), num(0), num(1), num(1), num(0)})); break;
        default: break;
    }
    switch ((extra >> 2) & 3) {
        case 1: d.set("SMask", Object(ObjRef{7, 0})); break;
        case 2: d.set("Mask", Object(Array{num(0), num(100), num(0), num(100), num(0), num(100)})); break;
        case 3: d.set("Mask", Object(ObjRef{7, 0})); break;
        default: break;
    }
    if (extra & 0x10) d.set("OC", Object(ObjRef{8, 0}));
    const char* filters[] = {nullptr, "FlateDecode", "DCTDecode", "JPXDecode"};
    const bool flate = (filter & 3) == 1;
    if (filters[filter & 3]) d.set("Filter", name(filters[filter & 3]));

    // The data: as given, or repeated to the image's stored size.
    std::vector<std::uint8_t> bytes(in.rest().begin(), in.rest().end());
    // Pixels, when both sides are positive and small enough to hold.
    const std::int64_t area = width > 0 && height > 0 && width <= 9000000 && height <= 9000000 ? width * height : -1;
    const bool whole = (filter & 4) != 0 && !bytes.empty() && area > 0 && bpc > 0 && area <= 9000000 &&
                       (filter & 3) != 2 && (filter & 3) != 3;
    if (whole) {
        const std::uint64_t row = (static_cast<std::uint64_t>(width) * comps * bpc + 7) / 8;
        const std::uint64_t need = row * static_cast<std::uint64_t>(height);
        std::vector<std::uint8_t> full(need);
        for (std::uint64_t i = 0; i < need; ++i) full[i] = bytes[i % bytes.size()];
        bytes = std::move(full);
    }
    const Stream image = flate && whole ? Stream::flate(d, bytes) : Stream::from_raw(d, bytes);
    doc.set(10, 0, Object(image));
    Dict mask;
    mask.set("Subtype", name("Image"));
    mask.set("Width", num(width));
    mask.set("Height", num(height));
    mask.set("BitsPerComponent", num(8));
    if (filter & 8) mask.set("ColorSpace", name("DeviceGray"));
    const std::uint64_t mask_size = area > 0 && area <= 9000000 ? static_cast<std::uint64_t>(area) : 16;
    // Only as the image's mask (which is never tiled itself).
    if (d.reference("SMask") || d.reference("Mask"))
        doc.set(7, 0, Object(Stream::flate(mask, std::vector<std::uint8_t>(mask_size, 0x40))));

    dovel_cos::budget::ImageBudget budget(doc);
    auto r = samples::decode_samples(doc, image, budget);
    if (const auto* why = std::get_if<samples::NotDecoded>(&r)) {
        dovel_fuzz::check(!why->message().empty(), "a refusal has a text");
    } else {
        auto& got = std::get<samples::DecodedImage>(r);
        dovel_fuzz::check(got.components == 1 || got.components == 3, "grey or RGB");
        dovel_fuzz::check(got.data.size() == std::size_t{got.width} * got.height * got.components, "whole samples");
        if (got.one_bit)
            for (std::uint8_t v : got.data) dovel_fuzz::check(v == 0 || v == 255, "black and white");
        auto back = samples::encode_samples(image.dict, got, 90);
        if (back) {
            auto again = samples::decode_samples(doc, *back, budget);
            if (const auto* g2 = std::get_if<samples::DecodedImage>(&again)) {
                dovel_fuzz::check(g2->data.size() == got.data.size(), "the same size read back");
                if (!got.from_jpeg) dovel_fuzz::check(g2->data == got.data, "lossless samples read back");
            } else {
                dovel_fuzz::check(got.from_jpeg, "a lossless write reads back");
            }
        } else {
            dovel_fuzz::check(got.from_jpeg, "only the JPEG coder refuses");
        }
    }

    const auto counts = tiles::tile_large_images(doc);
    dovel_fuzz::check(counts.tiled + counts.left <= 1, "one image at most");
    if (counts.tiled == 1) {
        const auto form = doc.get(10, 0);
        const Stream* s = form->as_stream();
        dovel_fuzz::check(s != nullptr && s->dict.name("Subtype") == "Form", "a Form in the image's place");
        const Object* res = s->dict.get("Resources");
        dovel_fuzz::check(res != nullptr && res->as_dict() != nullptr, "the Form's resources");
        const Object* xo = res->as_dict()->get("XObject");
        dovel_fuzz::check(xo != nullptr && xo->as_dict() != nullptr, "the tiles");
        for (const auto& [k, v] : *xo->as_dict()) {
            auto ref = v.as_ref();
            dovel_fuzz::check(ref.has_value(), "a tile reference");
            const auto tile = doc.get(ref->num, ref->generation);
            const Stream* t = tile->as_stream();
            dovel_fuzz::check(t != nullptr, "a tile stream");
            const auto tw = t->dict.int_("Width"), th = t->dict.int_("Height");
            dovel_fuzz::check(tw && th && *tw >= 1 && *th >= 1 && *tw <= 2001 && *th <= 2001, "tile sizes");
        }
    } else {
        dovel_fuzz::check(*doc.get(10, 0) == Object(image), "a left image stays as it was");
    }
    return 0;
}
