// One image decided for recompression and applied to a scratch document:
// the first bytes build its dictionary (width and height 1 to 64 or odd
// sizes up to 2^31; grey, RGB, indexed with a short, long or streamed
// palette, one-component ICC, CMYK, Separation or none; 1, 2, 4, 8 or 16 bits,
// a whole real or none (images 100,000 or more wide have at most 4 rows); stencil masks; /Decode of the right, wrong or
// inverted kind; colour-key and stencil /Mask; a soft mask of another size,
// with or without /Matte; no filter, Flate, DCT, CCITT with honest or lying
// parameters, JBIG2), the resolution and the settings (Standard, with the
// one-bit coding the byte picks); the rest is the stream data. The image is
// recoloured to each target as well, within one budget.
#include <limits>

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
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

Object name(const char* n) { return Object(Name{n}); }
Object num(std::int64_t v) { return Object(v); }

// Bytes below 0xF8 wrap into 1 to 64 (200 gives 1 + 8 = 9). The top eight index the table by their
// low three bits, so 0xFA gives 2147483648, and the table must keep eight entries.
std::int64_t side(std::uint8_t b) {
    if (b < 0xF8) return 1 + b % 64;
    const std::int64_t odd[] = {0, -3, 2147483648, 4294967295, 100000, 9000, 1048577, 1048576};
    return odd[b & 7];
}

}  // namespace

// The image lives at object 10 of a scratch document, with its helpers at fixed numbers: 5 the ICC
// profile, 6 the streamed palette, 7 the soft mask. `decide` must leave the document alone,
// `apply` and `share` then carry the decision out, and the recolouring at the end works on
// whatever object 10 holds by then.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::int64_t width = side(in.byte());
    // Not const, because a wide image folds it back: 64 becomes 1 + 64 % 4 = 1 and 1048577 becomes
    // 2. Zero and -3 are not above 4 and stay as they are.
    std::int64_t height = side(in.byte());
    // A very wide image keeps to a few rows: its work grows with its area.
    if (width >= 100000 && height > 4) height = 1 + height % 4;
    // The declarators are evaluated left to right, so their order here is the order of the bytes
    // in the input; moving one changes what every saved input means.
    const std::uint8_t kind = in.byte(), filter = in.byte(), extra = in.byte(), setting = in.byte();

    dovel_cos::document::Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    Dict icc;
    icc.set("N", num(1));
    doc.set(5, 0, Object(Stream::from_raw(icc, {0, 1, 2})));
    // Four grey entries need 4 bytes, so both lengths cover the palette of case 3. Bit 6 of
    // `extra` also widens the soft mask below.
    doc.set(6, 0, Object(Stream::from_raw(Dict{}, std::vector<std::uint8_t>(extra & 0x40 ? 20000 : 6, 0x7F))));

    Dict d;
    d.set("Type", name("XObject"));
    d.set("Subtype", name("Image"));
    d.set("Width", num(width));
    d.set("Height", num(height));
    // Indexed by bits 3 to 5 of `kind`. Entries 5 and 6 only hold places, since the switch takes
    // those two values first. A `kind` of 0x12 is 4 bits per component with an Indexed space.
    const std::int64_t bits[] = {1, 2, 4, 8, 16, 8, 1, 8};
    switch ((kind >> 3) & 7) {
        case 5: d.set("BitsPerComponent", Object(8.0)); break;
        case 6: break;
        default: d.set("BitsPerComponent", num(bits[(kind >> 3) & 7])); break;
    }
    switch (kind & 7) {
        case 0: d.set("ColorSpace", name("DeviceGray")); break;
        case 1: d.set("ColorSpace", name("DeviceRGB")); break;
        case 2:
            // The short palette of 6 bytes is exactly two RGB entries, matching the highest index
            // 1. Bits 6 and 7 of `kind` vary the index and the length separately, so either can
            // disagree with the other.
            d.set("ColorSpace", Object(Array{name("Indexed"), name("DeviceRGB"), num(kind & 0x40 ? 300 : 1),
                                             Object(PdfString(std::vector<std::uint8_t>(kind & 0x80 ? 5000 : 6, 0xFF)))}));
            break;
        case 3:
            d.set("ColorSpace", Object(Array{name("Indexed"), name("DeviceGray"), num(3), Object(ObjRef{6, 0})}));
            break;
        case 4: d.set("ColorSpace", Object(Array{name("ICCBased"), Object(ObjRef{5, 0})})); break;
        case 5: d.set("ColorSpace", name("DeviceCMYK")); break;
        case 6: d.set("ColorSpace", Object(Array{name("Separation"), name("Spot"), name("DeviceGray"), num(0)})); break;
        default: d.set("ImageMask", Object(true)); break;
    }
    // The array is chosen without regard to the colour space, so its length may not match the
    // component count. [0 15] is the default for 4-bit Indexed samples; 0 and 7 leave /Decode out.
    switch (extra & 7) {
        case 1: d.set("Decode", Object(Array{num(1), num(0)})); break;
        case 2: d.set("Decode", Object(Array{num(0), num(1), num(0)})); break;
        case 3: d.set("Decode", Object(Array{num(0), num(1), num(0), num(1), num(0), num(1)})); break;
        case 4: d.set("Decode", Object(Array{num(0), num(15)})); break;
        case 5: d.set("Decode", Object(Array{Object(0.5), Object(0.5)})); break;
        case 6: d.set("Decode", Object(Array{num(1), Object(0.25), num(1), Object(0.25), num(1), Object(0.25)})); break;
        default: break;
    }
    if (extra & 0x08) d.set("Mask", Object(Array{num(0), num(10)}));
    // The top three bits of `extra` give a width of 1 to 8, and the data is always width x 2
    // bytes: 0xF0 gives 8 x 2 and 16 bytes. Bit 7 is one of those three, so /Matte comes only with
    // widths of 5 or more.
    if (extra & 0x10) {
        Dict m;
        m.set("Width", num(1 + (extra >> 5)));
        m.set("Height", num(2));
        m.set("BitsPerComponent", num(8));
        m.set("ColorSpace", name("DeviceGray"));
        if (extra & 0x80) m.set("Matte", Object(Array{num(0), num(0), num(0)}));
        doc.set(7, 0, Object(Stream::from_raw(m, std::vector<std::uint8_t>(2 + 2 * (extra >> 5), 0x80))));
        d.set("SMask", Object(ObjRef{7, 0}));
    }
    switch (filter & 7) {
        case 1: d.set("Filter", name("FlateDecode")); break;
        case 2: d.set("Filter", name("DCTDecode")); break;
        case 3:
        case 4: {
            d.set("Filter", name("CCITTFaxDecode"));
            Dict p;
            // K of -1 is Group 4 and 0 is one-dimensional Group 3. Bit 3 of `filter` makes Columns
            // one more than the image's width, so 0x0B is Group 4 with rows that disagree with the
            // dictionary.
            p.set("K", num((filter & 7) == 3 ? -1 : 0));
            p.set("Columns", num(filter & 0x08 ? width + 1 : width));
            p.set("Rows", num(height));
            if (filter & 0x10) p.set("BlackIs1", Object(true));
            d.set("DecodeParms", Object(p));
            break;
        }
        case 5: d.set("Filter", name("JBIG2Decode")); break;
        case 6: d.set("Filter", Object(Array{name("FlateDecode"), name("RunLengthDecode")})); break;
        default: break;
    }
    auto rest = in.rest();
    doc.set(10, 0, Object(Stream::from_raw(d, {rest.begin(), rest.end()})));

    dovel_optimize::Settings settings = dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings();
    const dovel_optimize::MonoCompression codings[] = {dovel_optimize::MonoCompression::ccitt_g4,
                                                       dovel_optimize::MonoCompression::jbig2,
                                                       dovel_optimize::MonoCompression::retain};
    // Values 0 and 3 both give ccitt_g4. A `setting` of 0x15 reads as jbig2, zip for colour and a
    // resolution of 200.
    settings.mono.compression = codings[(setting & 3) % 3];
    if (setting & 4) settings.color.compression = dovel_optimize::ImageCompression::zip();
    const double resolutions[] = {std::numeric_limits<double>::infinity(), 600, 200, 1500};
    const double resolution = resolutions[(setting >> 3) & 3];
    std::unordered_set<std::uint32_t> bound;
    if (setting & 0x20) bound.insert(10);

    dovel_cos::budget::ImageBudget budget(doc);
    // Four times the stored length, so an image without data starts with nothing to spend.
    if (setting & 0x40) budget.remaining = rest.size() * 4;
    // Kept both to show that deciding changes nothing and to give the original stored length for
    // the size comparison below.
    const auto before = doc.get(10, 0);
    auto decision = dovel_optimize::images::decide(settings, bound, doc, ObjRef{10, 0}, resolution, budget);
    dovel_fuzz::check(doc.get(10, 0) == before, "deciding changed the document");
    if (decision.kind == dovel_optimize::images::Decision::Replace) {
        dovel_fuzz::check(decision.old_length == rest.size(), "the old length is not the stored length");
        const auto w = decision.image.dict.int_("Width"), h = decision.image.dict.int_("Height");
        dovel_fuzz::check(w && h && *w >= 1 && *h >= 1, "a replacement without its size");
        // A one-bit replacement without a soft mask must be strictly shorter than the stored
        // stream; for the others no length is checked here.
        if (!decision.soft_mask && decision.image.dict.int_("BitsPerComponent") == 1) {
            const auto a = dovel_optimize::stored_len(decision.image), b = dovel_optimize::stored_len(*before->as_stream());
            dovel_fuzz::check(a && b && *a < *b, "a one-bit replacement not shorter");
        }
    }
    dovel_optimize::Stats stats;
    bool jbig2 = false;
    std::vector<dovel_optimize::images::Held> held;
    // Read before `decision` is moved into `apply`, because the count check afterwards still needs
    // it.
    const bool replaced = decision.kind == dovel_optimize::images::Decision::Replace;
    dovel_optimize::images::apply(doc, std::move(decision), stats, jbig2, held);
    // `apply` may leave images in `held`, and `share` has to empty it. The totals are checked only
    // after both: a replacement counts once, as resampled or as recompressed, and anything else
    // counts as neither.
    dovel_optimize::images::share(doc, held, stats);
    dovel_fuzz::check(held.empty(), "images still held after sharing");
    dovel_fuzz::check(stats.images <= 1 && stats.images_resampled + stats.images_recompressed == (replaced ? 1u : 0u),
                      "a decision counted twice");

    // A new budget, not the one that may have been cut short above. The three targets draw on it
    // in turn, so a later one has what the earlier ones left.
    dovel_cos::budget::ImageBudget colours(doc);
    for (auto t : {dovel_edit::convert_colours::ColourTarget::Gray, dovel_edit::convert_colours::ColourTarget::Rgb,
                   dovel_edit::convert_colours::ColourTarget::Cmyk}) {
        // Fetched anew for each target; results are not stored back, so no target starts from
        // another's output.
        auto image = doc.get(10, 0);
        if (!image->as_stream()) continue;
        auto got = dovel_optimize::images::recolour_image(doc, *image->as_stream(), t, colours);
        if (got) dovel_fuzz::check(got->dict.int_("BitsPerComponent") == 8, "a recoloured image not of 8 bits");
    }
    return 0;
}
