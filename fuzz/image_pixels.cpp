// Image samples from stream bytes with a dictionary built from the first
// bytes: width and height (1 to 256 each, or a byte picking 0, 2^32 - 1 or
// 10,000 x 8,001), the colour space (grey, RGB, an ICC profile, CMYK), the
// filter (none, Flate, DCT, an ASCIIHex-Flate chain, RunLength, LZW, DCT in
// a chain), the /ColorTransform parameter and the image budget (plenty,
// spent, or just short). The samples, when they come, are encoded as JPEG
// and read back.
#include "common.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/object.h"
#include "optimize/images.h"

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Name;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

Object name(const char* n) { return Object(Name{n}); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // The top bit picks a row of the table below through the two low bits, so 0x82 gives 10000 x
    // 8001. The bytes for width and height are read either way, which keeps the later bytes at the
    // same offsets for both kinds of size.
    const std::uint8_t shape = in.byte();
    std::int64_t width = 1 + in.byte(), height = 1 + in.byte();
    if (shape & 0x80) {
        const std::int64_t odd[][2] = {{0, 4}, {4294967295, 1}, {10000, 8001}, {-5, 3}};
        width = odd[shape & 3][0];
        height = odd[shape & 3][1];
    }
    const std::uint8_t mode = in.byte();
    const std::uint8_t parms = in.byte();
    const std::uint8_t spend = in.byte();

    dovel_cos::document::Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    Dict icc;
    icc.set("N", Object(std::int64_t{3}));
    // Object 5 stands in the document only as the target of the ICCBased reference below: a
    // profile stream with /N 3 and no data.
    doc.set(5, 0, Object(Stream::from_raw(icc, {})));

    Dict d;
    d.set("Type", name("XObject"));
    d.set("Subtype", name("Image"));
    d.set("Width", Object(width));
    d.set("Height", Object(height));
    d.set("BitsPerComponent", Object(std::int64_t{8}));
    switch (mode & 3) {
        case 0: d.set("ColorSpace", name("DeviceGray")); break;
        case 1: d.set("ColorSpace", name("DeviceRGB")); break;
        case 2: d.set("ColorSpace", Object(Array{name("ICCBased"), Object(dovel_cos::object::ObjRef{5, 0})})); break;
        default: d.set("ColorSpace", name("DeviceCMYK")); break;
    }
    // Bits 2 to 4 of `mode` pick the filter, beside bits 0 and 1 for the colour space and bit 5
    // for /Decode. For example 0x0D is DeviceRGB (1) behind the AHx, Fl chain (3). With no /Filter
    // the rest of the input is the samples themselves.
    switch ((mode >> 2) & 7) {
        case 0: break;
        case 1: d.set("Filter", name("FlateDecode")); break;
        case 2: d.set("Filter", name("DCTDecode")); break;
        case 3: d.set("Filter", Object(Array{name("AHx"), name("Fl")})); break;
        case 4: d.set("Filter", name("RunLengthDecode")); break;
        case 5: d.set("Filter", name("LZWDecode")); break;
        case 6: d.set("Filter", Object(Array{name("DCT")})); break;
        default: d.set("Filter", Object(Array{name("FlateDecode"), name("DCTDecode")})); break;
    }
    // Bit 0 adds the parameters, bits 1 and 2 are the value and bit 3 wraps them in an array: 0x0B
    // gives [<< /ColorTransform 1 >>]. The array has one entry even where the filter chain has
    // two.
    if (parms & 1) {
        Dict p;
        p.set("ColorTransform", Object(std::int64_t{(parms >> 1) & 3}));
        if (parms & 8) d.set("DecodeParms", Object(Array{Object(p)}));
        else d.set("DecodeParms", Object(p));
    }
    if (mode & 0x20) d.set("Decode", Object(Array{Object(std::int64_t{1}), Object(std::int64_t{0})}));
    auto rest = in.rest();
    const Stream image = Stream::from_raw(d, {rest.begin(), rest.end()});

    // The dereference relies on each branch of the colour space switch setting /ColorSpace.
    const auto comps = dovel_optimize::images::components(doc, *d.get("ColorSpace"));
    (void)dovel_optimize::images::is_dct(d);
    (void)dovel_optimize::images::ycc_encoded(doc, image);
    const bool can = dovel_optimize::images::decodable(doc, image);
    // The rule runs one way: without a component count the image must not be decodable, but an
    // image that is not decodable still goes on to `pixels`, which may return nothing.
    if (!comps) {
        dovel_fuzz::check(!can, "an image of another colour space is decodable");
        return 0;
    }
    dovel_cos::budget::ImageBudget budget(doc);
    // With bit 0 clear the budget stays as constructed. Otherwise it is 0, or four times the
    // stored bytes plus 0 to 63: 100 bytes with `spend` 41 leave 400 + 10.
    if (spend & 1) budget.remaining = spend & 2 ? 0 : 4 * rest.size() + static_cast<std::uint64_t>(spend >> 2);
    const std::uint64_t refused = budget.refused;
    auto px = dovel_optimize::images::pixels(doc, image, *comps, budget);
    dovel_fuzz::check(budget.refused <= refused + 1, "one decoding refused twice");
    if (!px) return 0;
    // The product is taken in 64 bits, as 10000 x 8001 x 4 and larger would strain narrower types.
    // For -5 x 3 the cast wraps to nearly 2^64, so any samples returned for a negative size fail
    // the check.
    const std::uint64_t expected = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * *comps;
    dovel_fuzz::check(px->size() == expected, "samples of the wrong size");
    // Sides above 1024 come only from the table, as ordinary ones end at 256; they stop here and
    // are not encoded.
    if (width > 1024 || height > 1024) return 0;
    // `spend` serves a second time as the last argument, so it takes values over the whole byte
    // range.
    auto encoded = dovel_optimize::images::jpeg(*px, *comps, static_cast<std::uint32_t>(width),
                                                static_cast<std::uint32_t>(height), static_cast<std::uint8_t>(spend));
    dovel_fuzz::check(encoded.has_value(), "samples that do not encode");
    dovel_fuzz::check(encoded->size() >= 4 && (*encoded)[0] == 0xFF && (*encoded)[1] == 0xD8 && (*encoded)[2] == 0xFF &&
                          (*encoded)[3] == 0xE0,
                      "a JPEG not starting with JFIF");
    // Only the number of samples is compared, since JPEG coding is lossy and the values may
    // differ.
    auto back = dovel_optimize::images::jpeg_samples(*encoded, static_cast<std::uint64_t>(width),
                                                     static_cast<std::uint64_t>(height), *comps, *comps == 3);
    dovel_fuzz::check(back && back->size() == expected, "our JPEG does not read back");
    return 0;
}
