// Signing a document from bytes with a fixed P-256 digital ID: an input
// beginning with "%PDF" is signed with the default request; otherwise the
// first 8 bytes choose the request (visible rectangle from a table holding
// NaN, infinities and 1e308, new or existing field, page, certification
// level, what the appearance shows, a graphic with odd points or an image,
// labels and texts outside WinAnsi) and the rest is the PDF. The result is
// opened and listed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/test_pki.h"

namespace {

using dovel_fuzz::check;
namespace signing = dovel_sign::pdf::signing;
namespace types = dovel_sign::pdf::types;
namespace graphic = dovel_sign::graphic;

// The lambda runs once, on the first call, and each later input gets the same object by reference.
// One key fills both key arguments of make_cert and is also the private key of the ID, so the
// certificate and the signatures made with it belong together.
const dovel_sign::pkcs12::DigitalId& id() {
    static const dovel_sign::pkcs12::DigitalId made = [] {
        auto key = dovel_sign::testing::p256();
        auto cert = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Fuzz", "Fuzz"), key, key);
        return dovel_sign::pkcs12::DigitalId{key, cert, {}, std::nullopt};
    }();
    return made;
}

// The store holds only the signer's own certificate, so the listing after signing is made with a
// trust store that knows the signer. Calling id() here also builds the ID first if nothing has
// used it yet.
const types::TrustStore& trust() {
    static const types::TrustStore store{{id().certificate}};
    return store;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sixteen entries, so four bits pick one evenly. The values go to the signer as they stand: zero
// sizes, corners in falling order such as {50, 50, 10, 10}, and numbers whose differences overflow
// a double, as with -1e308 and 1e308, have to end in a signature or a refusal with a message.
const types::SignRect kRects[] = {
    {0, 0, 0, 0},       {10, 10, 210, 60},  {100, 100, 140, 200}, {0, 0, 1, 1},      {50, 50, 10, 10},
    {0, 0, kNan, 40},   {0, 0, kInf, 40},   {-1e308, 0, 1e308, 50}, {0, 0, 3, 1e6},  {0, 0, 1e7, 1e7},
    {5, 5, 60, 5.5},    {0, 0, 400, 20},    {-kInf, -kInf, kInf, kInf}, {1, 2, 3, 4}, {0, 0, 200, 2},
    {20, 20, 320, 120},
};

// Eight entries, so three bits pick one. The blank ones differ on purpose of the test: "" has no
// characters at all, while "   " has characters and nothing to see.
const char* const kTexts[] = {"Alice", "", "   ", "Иван Петров", "王小明", "a\tb\nc\rd", "(x) \\ y",
                              "Ελληνικά"};

// The low three bits choose the shape. The stroke and outline cases mix usable paths with single
// points, an empty path, a NaN and coordinates whose span overflows; the image cases cover one
// buffer that fits and two that don't.
graphic::Graphic graphic_of(std::uint8_t b) {
    switch (b % 8) {
        case 0: return graphic::Strokes{{{{5, 5}}}};
        case 1: return graphic::Strokes{{{{0, 0}, {10, 10}, {20, 0}, {30, 15}}, {}, {{1, kNan}}}};
        case 2: return graphic::Strokes{{{{-1e308, 0}, {1e308, 0}}}};
        case 3: return graphic::Outlines{{{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {1, 1}}}};
        case 4: return graphic::Outlines{{{{0, 0}, {1e308, 0}, {-1e308, 1}}}};
        case 5: {
            // Four bytes for each of the 3 by 2 pixels makes 24, all set to 200; the next line
            // then varies the fourth byte of the first pixel with b, which is 5, 13, 21 and so on
            // up to 253 in this case.
            auto px = std::make_shared<std::vector<std::uint8_t>>(3 * 2 * 4, 200);
            (*px)[3] = static_cast<std::uint8_t>(b);
            return graphic::Image{3, 2, px};
        }
        // A width of 9000 with a null pixel pointer: the size has to be dealt with without reading
        // a pixel.
        case 6: return graphic::Image{9000, 1, nullptr};
        // A 2 by 2 image at four bytes a pixel needs 16 bytes and this buffer has 15, so the
        // length has to be compared with the size before the last pixel is read.
        default: return graphic::Image{2, 2, std::make_shared<std::vector<std::uint8_t>>(15, 1)};
    }
}

// All eight bytes are read before any is tested, so the PDF begins at the ninth byte whatever the
// options are. Keeping that layout fixed lets a change to one option byte leave the document
// alone; adding a byte here would shift the PDF in every stored input of this form.
types::SignOptions options_from(dovel_fuzz::Input& in) {
    types::SignOptions o;
    const std::uint8_t a = in.byte();
    const std::uint8_t b = in.byte();
    const std::uint8_t c = in.byte();
    const std::uint8_t d = in.byte();
    const std::uint8_t e = in.byte();
    const std::uint8_t f = in.byte();
    const std::uint8_t g = in.byte();
    const std::uint8_t h = in.byte();
    // Bit 0 turns the rectangle on and the next four bits index the table: a = 0x03 gives entry 1,
    // {10, 10, 210, 60}. With bit 0 clear the default is kept.
    if (a & 1) o.rect = kRects[(a >> 1) % std::size(kRects)];
    // Bit 7 names one of Signature0 to Signature3, which the document may or may not contain. This
    // is independent of the new field name below, so a request can carry both.
    if (a & 0x80) o.field = std::string("Signature") + std::to_string(b % 4);
    if (b & 0x10) o.new_field_name = kTexts[(b >> 5) % std::size(kTexts)];
    // The page is 0 to 3 without regard to the document's page count, so it can lie past the last
    // page.
    o.page = c % 4;
    // Three bits give 0 to 7, so values that aren't certification levels are tried too. For
    // example c = 0xA1 asks for page 1 and level 2.
    if (c & 0x80) o.certify = static_cast<std::uint8_t>((c >> 4) & 7);
    o.show_name = d & 1;
    o.show_date = d & 2;
    o.show_reason = d & 4;
    o.show_location = d & 8;
    o.show_distinguished_name = d & 16;
    o.show_labels = d & 32;
    if (d & 64) o.graphic = graphic_of(e);
    if (e & 8) o.reason = kTexts[f % std::size(kTexts)];
    // Reason and location take different bits of f, so they vary separately: f = 0x0A pairs the
    // reason "   " with the location "".
    if (e & 16) o.location = kTexts[(f >> 3) % std::size(kTexts)];
    if (e & 32) o.contact = kTexts[g % std::size(kTexts)];
    if (g & 8) o.labels.signed_by = kTexts[(g >> 4) % std::size(kTexts)];
    if (g & 0x80) o.labels.date = kTexts[h % std::size(kTexts)];
    if (h & 0x80) o.date = "D:20240102030405+01'00'";
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // A plain input gives up no option bytes: the whole of it, header included, is the PDF. That
    // lets ordinary PDF files serve as inputs unchanged.
    const bool plain = size >= 4 && data[0] == '%' && data[1] == 'P' && data[2] == 'D' && data[3] == 'F';
    types::SignOptions options = plain ? types::SignOptions{} : options_from(in);
    const auto pdf = plain ? dovel_fuzz::Bytes(data, size) : in.rest();
    auto bytes = dovel_fuzz::buffer(pdf);
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return 0;
    // Taken before signing so that the comparison after it has something to hold against; it is
    // made before the result is looked at, so a refused request must leave the document untouched
    // as well.
    const auto modified = doc->modified_objects();
    const bool signed_before = signing::has_signatures(*doc);
    auto result = signing::sign(*doc, id(), options);
    check(doc->modified_objects() == modified, "signing leaves the document unchanged");
    if (!result) {
        check(!result.error().message().empty(), "a refusal says why");
        return 0;
    }
    auto out = std::make_shared<const std::vector<std::uint8_t>>(std::move(*result));
    auto reopened = dovel_cos::document::Document::open(out);
    check(reopened.has_value(), "the signed file opens");
    check(signing::has_signatures(*reopened), "the signed file holds a signature");
    // Earlier signatures cover byte ranges of the old file, so rewriting any of those bytes would
    // break them. Only documents signed beforehand are held to this; for others the output may
    // differ from the input from the start.
    if (signed_before) {
        check(out->size() > bytes->size() && std::equal(bytes->begin(), bytes->end(), out->begin()),
              "a signed document is only appended to");
    }
    const auto listed = dovel_sign::pdf::listing::list(*reopened, out, trust());
    bool found = false;
    // An earlier signature's length stops at or before the end of the old file, so a length equal
    // to the new size singles out the one just made. A listing longer than kMaxCheckedSignatures
    // is excused below.
    for (const auto& s : listed) found |= s.signed_ && s.signed_length == out->size();
    check(found || listed.size() > dovel_sign::pdf::listing::kMaxCheckedSignatures,
          "the new signature covers the whole file");
    return 0;
}
