// Documents from images, input kinds, PCX and JPEG 2000 files.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "create/embed.h"
#include "create/image_fixtures.h"
#include "create/jpx.h"
#include "create/office.h"
#include "create/pcx.h"
#include "create/picture_files.h"
#include "create/pictures.h"
#include "create/source_kind.h"
#include "cos/writer.h"
#include "filters/ccitt.h"
#include "filters/flate.h"

// The fixtures are built with designated initializers that leave the
// other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace dovel_create {
namespace images_tests {

using namespace dovel_create::testing;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

const dovel_cos::object::Stream* stream_at(const Document& doc, std::uint32_t num) {
    // Holds the object behind the returned pointer, which is therefore only guaranteed until the
    // next call. Tests that compare two streams copy their dictionaries first.
    static std::shared_ptr<const Object> keep;
    keep = doc.get(num, 0);
    // Null both when there is no such object and when it isn't a stream.
    return keep ? keep->as_stream() : nullptr;
}

// The page dictionaries of a made document, in order.
std::vector<Dict> pages_of(const Document& doc) {
    std::vector<Dict> out;
    auto root = doc.dict(doc.trailer.get("Root") ? *doc.trailer.get("Root") : Object());
    auto pages = doc.dict(*root->get("Pages"));
    // Reads one level of Kids and takes each as a page, so it suits a flat page tree; in a nested
    // one the inner nodes would be counted as pages.
    for (const auto& kid : *pages->get("Kids")->as_array()) out.push_back(*doc.dict(kid));
    return out;
}

// Gives the upper right corner of the box, which is the page's width and height as long as the
// lower left is at 0, 0.
std::pair<double, double> media(const Dict& page) {
    const auto& box = *page.get("MediaBox")->as_array();
    return {*box[2].as_f64(), *box[3].as_f64()};
}

std::string contents(const Document& doc, const Dict& page) {
    // Expects Contents to be a single reference, not an array of streams.
    const auto* s = stream_at(doc, page.get("Contents")->as_ref()->num);
    auto d = s->decoded();
    return std::string(d->begin(), d->end());
}

const Dict& image_of(const Document& doc, const Dict& page) {
    static Dict keep;
    // Im0 is the name that the page's content draws with Do, as the expected content strings below
    // show.
    const auto xo = page.get("Resources")->as_dict()->get("XObject")->as_dict();
    keep = stream_at(doc, xo->get("Im0")->as_ref()->num)->dict;
    return keep;
}

std::string title_of(const Document& doc) {
    auto info = doc.dict(*doc.trailer.get("Info"));
    return info->get("Title")->as_string()->to_text();
}

TEST(FromImages, PageSizesContentAndTitle) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<double> dpi;
        double width, height;
        std::string content;
    };
    // A side is its pixels * 72 / dpi: 2550 at 300 gives 612, and the JPEG's own 300 by 150 makes
    // 3300 rows 1584 points high. A page over 14400 points is shrunk with its proportions kept:
    // 40000 by 10000 becomes 14400 by 3600, and 300 by 900 at 1 dpi, being 21600 by 64800, becomes
    // 4800 by 14400.
    const std::vector<Case> cases = {
        {"300 dpi letter scan", codestream(2550, 3300, 0, 0), 300, 612, 792,
         "q 612.000 0 0 792.000 0 0 cm /Im0 Do Q\n"},
        {"own resolution", jpeg_of({jfif(1, 300, 150), sof(2550, 3300, 3)}), std::nullopt, 612, 1584,
         "q 612.000 0 0 1584.000 0 0 cm /Im0 Do Q\n"},
        {"wide at 72", codestream(40000, 10000, 0, 0), std::nullopt, 14400, 3600,
         "q 14400.000 0 0 3600.000 0 0 cm /Im0 Do Q\n"},
        {"one pixel", codestream(1, 1, 0, 0), std::nullopt, 1, 1, "q 1.000 0 0 1.000 0 0 cm /Im0 Do Q\n"},
        {"tall at 1 dpi", codestream(300, 900, 0, 0), 1, 4800, 14400, "q 4800.000 0 0 14400.000 0 0 cm /Im0 Do Q\n"},
    };
    for (const auto& c : cases) {
        // The name says TIFF while the bytes are JPEG 2000 or JPEG, so the format has to come from
        // the bytes. The name only supplies the title, less its last extension.
        auto doc = from_images_with_resolution({{"scan.final.tiff", c.bytes}}, c.dpi);
        ASSERT_TRUE(doc.has_value()) << c.what << ": " << doc.error().message();
        const auto pages = pages_of(*doc);
        ASSERT_EQ(pages.size(), 1u) << c.what;
        EXPECT_NEAR(media(pages[0]).first, c.width, 1e-9) << c.what;
        EXPECT_NEAR(media(pages[0]).second, c.height, 1e-9) << c.what;
        EXPECT_EQ(contents(*doc, pages[0]), c.content) << c.what;
        EXPECT_EQ(title_of(*doc), "scan.final") << c.what;
    }
    // The title comes from the first file alone; b.png adds a page and leaves it unchanged.
    // Without a dot the name is kept whole, and a name that is only an extension gives an empty
    // title.
    for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
             {"README", "README"}, {".png", ""}, {"a.b.png", "a.b"}}) {
        auto doc = from_images({{name, codestream(1, 1, 0, 0)}, {"b.png", codestream(1, 1, 0, 0)}});
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(title_of(*doc), title) << name;
        EXPECT_EQ(pages_of(*doc).size(), 2u);
    }
}

TEST(FromImages, ResolutionAndListChecks) {
    const Bytes one = codestream(10, 10, 0, 0);
    struct Case {
        std::optional<double> dpi;
        bool with_file;
        std::string want;  // "" for success
    };
    // The resolution is checked before the list: 0.5 without files gives the DPI message, not "no
    // images". Both ends, 1 and 1200, are accepted, and NaN is refused like any value out of
    // range.
    const std::vector<Case> cases = {
        {0.5, false, "image DPI must be finite and between 1 and 1200"},
        {1200.5, false, "image DPI must be finite and between 1 and 1200"},
        {0.5, true, "image DPI must be finite and between 1 and 1200"},
        {NAN, true, "image DPI must be finite and between 1 and 1200"},
        {INFINITY, true, "image DPI must be finite and between 1 and 1200"},
        {1, true, ""},
        {1200, true, ""},
        {std::nullopt, false, "no images"},
        {300, false, "no images"},
    };
    for (const auto& c : cases) {
        std::vector<ImageFile> files;
        if (c.with_file) files.push_back({"a.jp2", one});
        auto doc = from_images_with_resolution(files, c.dpi);
        // Success counts as an empty message, so one comparison serves both outcomes; -1 in the
        // failure text stands for no resolution given.
        EXPECT_EQ(doc ? std::string() : doc.error().message(), c.want) << (c.dpi ? *c.dpi : -1);
    }
    // The first refusal is the result, naming its file.
    auto bad = from_images({{"a.jp2", one}, {"b.bin", Bytes{1, 2, 3}}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "b.bin: use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image");
    // Every TIFF page is a page.
    const TiffPage page{.width = 72, .height = 144, .data = Bytes(72 * 144, 100)};
    auto tiff = from_images({{"t.tif", tiff_file({page, page, page})}});
    ASSERT_TRUE(tiff.has_value());
    EXPECT_EQ(pages_of(*tiff).size(), 3u);
    // No resolution is given, so a pixel is one point and 144 rows make a page 144 points high.
    EXPECT_NEAR(media(pages_of(*tiff)[2]).second, 144, 1e-9);
}

// The bytes a candidate costs: its dictionary as written and its data.
std::size_t candidate_cost(Dict d, std::size_t data) {
    // Leaves out what surrounds the dictionary and data in a file, so the number serves to rank
    // two forms of the same image and isn't the size of the written object.
    dovel_cos::writer::Buffer b;
    dovel_cos::writer::serialize(Object(std::move(d)), b);
    return b.size() + data;
}

TEST(AddImage, BilevelImagesTakeTheCheaperOfGroup4AndFlate) {
    // Makes an image of 8-bit samples with neither profile nor mask. The samples must number width
    // * height * channels, as nothing here checks them.
    const auto flat = [&](std::uint32_t w, std::uint32_t h, Bytes samples, const char* space) {
        Embedded e;
        e.dict.set("ColorSpace", Object::name(space));
        e.dict.set("BitsPerComponent", Object::integer(8));
        e.data = std::move(samples);
        e.width = w;
        e.height = h;
        return e;
    };
    // A white page with one black bar, and one of black discs: each is
    // stored 1-bit in the form whose dictionary and data are shorter.
    const std::uint32_t w = 400, h = 300;
    std::vector<std::uint8_t> bar(w * h, 255), discs(w * h, 255);
    for (std::uint32_t x = 20; x < 380; ++x) bar[150 * w + x] = 0;
    // Twelve discs with radii from 10 to 34, spread so that many rows differ from the one above,
    // unlike the page with the bar.
    for (int k = 0; k < 12; ++k) {
        const int cx = 30 + k * 31, cy = 40 + (k * 53) % 220, r = 10 + (k * 7) % 25;
        for (int y = 0; y < static_cast<int>(h); ++y)
            for (int x = 0; x < static_cast<int>(w); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) discs[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = 0;
    }
    Document doc = Document::new_empty();
    IccCache icc;
    std::set<std::string> chosen;
    for (const auto* samples : {&bar, &discs}) {
        // The 1-bit form expected of add_image: a set bit is white, the leftmost pixel is the high
        // bit, and a row of 400 pixels takes 50 bytes, 15000 in all.
        Bytes packed((w + 7) / 8 * h, 0);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                if ((*samples)[y * w + x] == 255) packed[y * ((w + 7) / 8) + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        const auto* s = stream_at(doc, add_image(doc, flat(w, h, *samples, "DeviceGray"), icc));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->dict.get("BitsPerComponent")->as_int(), 1);
        // Starts from the dictionary really written and takes out the filter's keys, so that the
        // two candidates differ only in what their filter needs.
        Dict base = s->dict;
        base.remove("Filter");
        base.remove("DecodeParms");
        Dict flate = base, fax = base;
        flate.set("Filter", Object::name("FlateDecode"));
        fax.set("Filter", Object::name("CCITTFaxDecode"));
        Dict parms;
        // A negative K selects Group 4 in the CCITT filter.
        parms.set("K", Object::integer(-1));
        parms.set("Columns", Object::integer(w));
        parms.set("Rows", Object::integer(h));
        fax.set("DecodeParms", Object(std::move(parms)));
        const std::size_t g4 = candidate_cost(fax, dovel_filters::ccitt::encode_g4(packed, w, h)->size());
        const std::size_t z = candidate_cost(flate, dovel_filters::flate::encode(packed).size());
        // Group 4 has to be strictly shorter; on a tie Flate is expected.
        EXPECT_EQ(s->dict.name("Filter"), g4 < z ? "CCITTFaxDecode" : "FlateDecode") << g4 << " " << z;
        chosen.insert(std::string(*s->dict.name("Filter")));
        std::optional<Bytes> decoded;
        // Group 4 data is decoded by the CCITT decoder itself with the parameters set by hand;
        // Flate data goes through the stream's own decoding. Both must give back the packed rows.
        if (s->dict.name("Filter") == "CCITTFaxDecode") {
            std::uint64_t work = 1 << 30;
            dovel_filters::ccitt::FaxParams params;
            params.k = -1;
            params.columns = w;
            params.rows = h;
            auto d = dovel_filters::ccitt::decode_ccitt_within(s->data.view(), params, h, work);
            if (d) decoded = *d;
            else ADD_FAILURE() << d.error().message();
        } else if (auto d = s->decoded()) {
            decoded = *d;
        }
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, packed);
    }
    // Without this check a change in the encoders could let one form win both times, and the
    // choice between them would no longer be tested.
    EXPECT_EQ(chosen.size(), 2u) << "the two pages should show both forms";
    // Black-and-white RGB becomes 1-bit gray.
    Bytes rgb;
    // Pixels 0, 3, 6 and so on are black and the others white, with the three channels equal, so
    // no colour is lost in one grey bit.
    for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), 3, static_cast<std::uint8_t>(i % 3 ? 255 : 0));
    const auto bw = stream_at(doc, add_image(doc, flat(4, 4, rgb, "DeviceRGB"), icc));
    EXPECT_EQ(bw->dict.name("ColorSpace"), "DeviceGray");
    EXPECT_EQ(bw->dict.get("BitsPerComponent")->as_int(), 1);
    auto small = bw->decoded();
    ASSERT_TRUE(small.has_value());
    // A row of 4 pixels fills only the high half of its byte. The low half is padding and is
    // masked out; 0, 1, 1, 0 in the high half is 0x60.
    EXPECT_EQ((*small)[0] & 0xF0, 0x60);  // 0, 255, 255, 0
    // Gray, not only 0 and 255: 8-bit Flate; CMYK is never tested.
    bar[0] = 7;
    EXPECT_EQ(stream_at(doc, add_image(doc, flat(w, h, bar, "DeviceGray"), icc))->dict.get("BitsPerComponent")->as_int(),
              8);
    EXPECT_EQ(stream_at(doc, add_image(doc, flat(1, 1, {0, 0, 0, 0}, "DeviceCMYK"), icc))
                  ->dict.get("BitsPerComponent")
                  ->as_int(),
              8);
    // Keys in the writer's order: the reader's, then the XObject's own.
    const auto& keys = bw->dict.iter();
    std::vector<std::string> names;
    for (const auto& [k, v] : keys) names.emplace_back(k.view());
    EXPECT_EQ(names, (std::vector<std::string>{"ColorSpace", "BitsPerComponent", "Type", "Subtype", "Width", "Height",
                                               "Filter"}));
}

TEST(AddImage, ProfilesSharedWithinOneDocumentAndCheckedAgainstTheImage) {
    const std::string rgb_profile = icc_profile("RGB ", 'a');
    const auto image = [&](const char* space, const std::string& profile) {
        Embedded e;
        e.dict.set("ColorSpace", Object::name(space));
        e.dict.set("BitsPerComponent", Object::integer(8));
        // One pixel needs 1 byte in grey and 3 in RGB, the two spaces this test asks for.
        e.data = Bytes(space == std::string("DeviceGray") ? 1 : 3, 77);
        e.width = e.height = 1;
        e.icc = Bytes(profile.begin(), profile.end());
        return e;
    };
    Document doc = Document::new_empty();
    // The cache is passed to each add_image call below, and through it a second image finds the
    // profile stream already written for the first.
    IccCache icc;
    const auto a = stream_at(doc, add_image(doc, image("DeviceRGB", rgb_profile), icc))->dict;
    const auto b = stream_at(doc, add_image(doc, image("DeviceRGB", rgb_profile), icc))->dict;
    ASSERT_TRUE(a.get("ColorSpace")->as_array());
    EXPECT_EQ((*a.get("ColorSpace")->as_array())[0].as_name(), "ICCBased");
    // Equal references mean that both images name the same stream object, not two with equal
    // bytes.
    EXPECT_EQ((*a.get("ColorSpace")->as_array())[1], (*b.get("ColorSpace")->as_array())[1]);
    const auto icc_ref = (*a.get("ColorSpace")->as_array())[1].as_ref();
    const auto& icc_dict = stream_at(doc, icc_ref->num)->dict;
    // N is the profile's number of channels, 3 for RGB.
    EXPECT_EQ(icc_dict.get("N")->as_int(), 3);
    EXPECT_EQ(icc_dict.name("Alternate"), "DeviceRGB");
    // Two images with one profile leave a single entry in the cache.
    EXPECT_EQ(icc.size(), 1u);
    // "RGB " on a gray image, a short one, one without "acsp": dropped.
    EXPECT_EQ(stream_at(doc, add_image(doc, image("DeviceGray", rgb_profile), icc))->dict.name("ColorSpace"),
              "DeviceGray");
    // An ICC header is 128 bytes, so 127 is one too few to be read as a profile. The image is
    // still added, with its plain device space.
    EXPECT_EQ(stream_at(doc, add_image(doc, image("DeviceRGB", rgb_profile.substr(0, 127)), icc))->dict.name("ColorSpace"),
              "DeviceRGB");
    std::string no_magic = rgb_profile;
    // The signature "acsp" takes bytes 36 to 39 of the header; changing its first letter is enough
    // to have the profile dropped.
    no_magic[36] = 'x';
    EXPECT_EQ(stream_at(doc, add_image(doc, image("DeviceRGB", no_magic), icc))->dict.name("ColorSpace"), "DeviceRGB");
    // Two image_xobject calls write two streams of the same profile.
    const Bytes jpeg = jpeg_of({icc_chunk(1, 1, rgb_profile), sof(2, 2, 3)});
    Document other = Document::new_empty();
    // image_xobject isn't handed a cache, so the calls know nothing of each other's profile even
    // within one document.
    auto p = image_xobject(other, "a.jpg", jpeg), q = image_xobject(other, "b.jpg", jpeg);
    ASSERT_TRUE(p && q);
    // Copies, because the second stream_at call lets go of the object the first one returned.
    const auto pa = stream_at(other, p->image.num)->dict, qa = stream_at(other, q->image.num)->dict;
    EXPECT_NE((*pa.get("ColorSpace")->as_array())[1], (*qa.get("ColorSpace")->as_array())[1]);
    // The same two in one new document share it.
    auto made = from_images({{"a.jpg", jpeg}, {"b.jpg", jpeg}});
    ASSERT_TRUE(made.has_value());
    const auto pages = pages_of(*made);
    EXPECT_EQ((*image_of(*made, pages[0]).get("ColorSpace")->as_array())[1],
              (*image_of(*made, pages[1]).get("ColorSpace")->as_array())[1]);
}

TEST(AddImage, SoftMaskBeforeTheImage) {
    Document doc = Document::new_empty();
    auto placed = image_xobject(doc, "p.png", png_file(3, 2, PNG_COLOR_TYPE_RGBA));
    ASSERT_TRUE(placed.has_value());
    const auto& d = stream_at(doc, placed->image.num)->dict;
    const auto mask = d.get("SMask")->as_ref();
    ASSERT_TRUE(mask.has_value());
    // The mask has the lower object number: it is added first, so that its reference exists when
    // the image's dictionary names it.
    EXPECT_LT(mask->num, placed->image.num);
    const auto& m = stream_at(doc, mask->num)->dict;
    EXPECT_EQ(m.name("ColorSpace"), "DeviceGray");
    EXPECT_EQ(m.get("BitsPerComponent")->as_int(), 8);
    EXPECT_EQ(m.get("Width")->as_int(), 3);
    // Without a resolution in the file a pixel counts as one point.
    EXPECT_DOUBLE_EQ(placed->width, 3);
    // Natural size at the image's resolution.
    auto scan = image_xobject(doc, "s.jp2", cat({jp2_signature(), box("jp2h", cat({ihdr(600, 300),
        box("res ", res_box("resd", 11811, 1, 11811, 1, 0, 0))}))}));
    ASSERT_TRUE(scan.has_value());
    // 11811 pixels a metre * 0.0254 is 299.9994 dpi and not quite 300, so 600 pixels come to a
    // little over 144 points.
    EXPECT_NEAR(scan->width, 600 * 72 / 299.9994, 1e-6);
}

TEST(SourceKind, BytesFirstThenTheName) {
    const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    Bytes late(1024, ' ');
    Bytes at1019 = late, at1020 = late;
    // Here the five characters take bytes 1019 to 1023, the last place where they fit in the first
    // 1024.
    std::copy_n("%PDF-", 5, at1019.begin() + 1019);
    std::copy_n("%PDF-", 4, at1020.begin() + 1020);
    // One byte further, the hyphen lands at byte 1024, so the mark is no longer complete within
    // the first 1024 and isn't found.
    at1020.push_back('-');
    Bytes bmp64 = bmp24(1, 1, {0, 0, 0});
    // Byte 14 is the low byte of the size of the BMP's information header. A size of 64 isn't
    // taken for a BMP, although the file still starts with "BM".
    bmp64[14] = 64;
    // The opening bytes of a zip archive and of an OLE compound file, the containers of newer and
    // older office documents.
    const Bytes zip = {0x50, 0x4B, 0x03, 0x04, 0}, ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<SourceKind> want;
    };
    // PDF and image bytes win over any name. Office needs both an office extension and fitting
    // bytes, though the two needn't belong together: a .docx may hold OLE and an .odt RTF. Text
    // goes by the name alone, even for an empty file or binary bytes. A PCX needs a version and a
    // depth that are accepted: version 5 with 8 bits passes, while 4 bits, or version 1 or 6, does
    // not.
    const std::vector<Case> cases = {
        {"notes.txt", bytes("%PDF-1.7"), SourceKind::Pdf},
        {"notes.txt", bytes("junk %PDF-1.4"), SourceKind::Pdf},
        {"a", at1019, SourceKind::Pdf},
        {"a", at1020, std::nullopt},
        {"a", bytes("%PDF"), std::nullopt},
        {"a", {0xFF, 0xD8}, SourceKind::Image},
        {"a", png_file(1, 1, PNG_COLOR_TYPE_GRAY), SourceKind::Image},
        {"a", {0x4D, 0x4D, 0x00, 0x2B}, SourceKind::Image},
        {"a", bytes("GIF87a"), SourceKind::Image},
        {"a", {0x0A, 0x05, 0x01, 0x08}, SourceKind::Image},
        {"a", {0x0A, 0x05, 0x01, 0x04}, std::nullopt},
        {"a", {0x0A, 0x01, 0x01, 0x08}, std::nullopt},
        {"a", {0x0A, 0x06, 0x01, 0x08}, std::nullopt},
        {"a", jp2_signature(), SourceKind::Image},
        {"a", {0xFF, 0x4F, 0xFF, 0x51}, SourceKind::Image},
        {"a", bmp24(1, 1, {0, 0, 0}), SourceKind::Image},
        {"a", bmp64, std::nullopt},
        {"Report.DOCX", zip, SourceKind::Office},
        {"report.docx", ole, SourceKind::Office},
        {"letter.odt", bytes("{\\rtf1"), SourceKind::Office},
        {"report.docx", bytes("hello"), std::nullopt},
        {"report.docx.txt", zip, SourceKind::Text},
        {"readme.TEXT", {}, SourceKind::Text},
        {"readme.TEXT", {0, 1, 2}, SourceKind::Text},
        {"a.txt", {}, SourceKind::Text},
        {"a", {}, std::nullopt},
        {"plain", bytes("plain text"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(source_kind(c.name, c.bytes), c.want) << c.name << " " << c.bytes.size();
}

TEST(OfficeExtension, TheTablesOwnFormWhateverTheCase) {
    struct Case {
        const char* name;
        std::optional<std::string_view> want;
    };
    // The result is the table's lower-case form, whatever the name's case. The extension must
    // match in full, so docxx is no match, and a name without a dot has none, even if it is docx
    // itself.
    const std::vector<Case> cases = {
        {"Report.DOCX", "docx"}, {"a.b.PpSx", "ppsx"}, {"x.otp", "otp"}, {"x.rtf", "rtf"},
        {"C:\\a.docx\\readme", std::nullopt}, {"docx", std::nullopt}, {"a.", std::nullopt},
        {"a.pdf", std::nullopt}, {"a.docxx", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(office::office_extension(c.name), c.want) << c.name;
    // Pins the size of the table: whoever adds or removes an extension has to change this number
    // too.
    EXPECT_EQ(office::kOfficeExtensions.size(), 28u);
}

// A refusal is recorded as a failure with its message and an empty image is returned, so the
// checks that follow fail instead of reading a missing value.
Embedded pcx_ok(const Bytes& bytes) {
    auto r = pcx("p.pcx", bytes);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(*r) : Embedded{};
}

TEST(Pcx, LayoutsPalettesAndResolution) {
    // 2 × 1 RGB: one scanline of three planes of 2 bytes.
    const Embedded rgb = pcx_ok(pcx_file({.bits = 8, .planes = 3, .xmax = 1, .hres = 0, .vres = 300},
                                                {1, 2, 3, 4, 5, 6}));
    // The line holds 1, 2 for red, then 3, 4 for green and 5, 6 for blue; taking one byte from
    // each plane gives the pixels 1, 3, 5 and 2, 4, 6.
    EXPECT_EQ(rgb.data, (Bytes{1, 3, 5, 2, 4, 6}));
    // A resolution of 0 in the header becomes 72 for that axis alone; the other keeps its 300.
    EXPECT_DOUBLE_EQ(rgb.dpi_x, 72);
    EXPECT_DOUBLE_EQ(rgb.dpi_y, 300);
    EXPECT_EQ(rgb.dict.name("ColorSpace"), "DeviceRGB");
    // Indexed with a trailing palette (file over 896 bytes).
    Bytes body = {0xC2, 7, 0x0C};  // a run of two 7s, then the mark
    Bytes palette(768, 0);
    // Entry 7 of the palette starts at byte 21 and is the only one that isn't black, so a wrong
    // offset would show.
    palette[7 * 3] = 9, palette[7 * 3 + 1] = 8, palette[7 * 3 + 2] = 7;
    body.insert(body.end(), palette.begin(), palette.end());
    const Embedded indexed = pcx_ok(pcx_file({.xmax = 1, .per_line = 2}, body));
    EXPECT_EQ(indexed.data, (Bytes{9, 8, 7, 9, 8, 7}));
    // 896 bytes or fewer: the grey ramp, even with the mark in place.
    Bytes small(896 - 128, 0);
    small[0] = 0xC2, small[1] = 7;
    Bytes small_file = pcx_file({.xmax = 1, .per_line = 2}, small);
    // Counting 769 bytes back from the end of 896 gives byte 127, the last of the header. The mark
    // is put there to show that the file's length alone rules out a palette.
    small_file[896 - 769] = 0x0C;  // the mark's place, in the header's filler
    const Embedded ramp = pcx_ok(small_file);
    // On the grey ramp an index is its own grey, so 7 becomes 7, 7, 7.
    EXPECT_EQ(ramp.data, (Bytes{7, 7, 7, 7, 7, 7}));
    // Bit planes: 1 plane black and white whatever the header says; 4
    // planes from the header palette.
    const Embedded bw = pcx_ok(pcx_file({.bits = 1, .xmax = 1, .per_line = 1, .palette16 = Bytes(48, 50)},
                                               {0x80}));
    // 0x80 has only its first bit set: a white pixel, then a black one. The header palette of 50s
    // has no effect.
    EXPECT_EQ(bw.data, (Bytes{255, 255, 255, 0, 0, 0}));
    Bytes header16(48, 0);
    // Only entry 15 has a colour. The first bit is set in all four planes, which makes the index 1
    // + 2 + 4 + 8 = 15.
    header16[15 * 3] = 1, header16[15 * 3 + 1] = 2, header16[15 * 3 + 2] = 3;
    const Embedded sixteen = pcx_ok(pcx_file({.bits = 1, .planes = 4, .xmax = 0, .per_line = 1,
                                                     .palette16 = header16},
                                                    {0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(sixteen.data, (Bytes{1, 2, 3}));
    // 1 × 1 and a zero run.
    EXPECT_EQ(pcx("p.pcx", pcx_file({.per_line = 1}, {0xC0, 99, 5}))->data, (Bytes{5, 5, 5}));
}

TEST(Pcx, Refusals) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string want;
    };
    // Most bodies are empty, since a bad header is refused before the data is looked at. In "rows
    // too short" 17 pixels of 1 bit need 3 bytes where the line has 2. "run across the line"
    // repeats a byte 5 times in a line of 3, and "data short" has 3 bytes for two lines of 2.
    const std::vector<Case> cases = {
        {"short", Bytes(127, 0), "p.pcx: a damaged PCX header"},
        {"window reversed", pcx_file({.xmin = 2, .xmax = 1}, {}), "p.pcx: a damaged PCX header"},
        {"no planes", pcx_file({.planes = 0}, {}), "p.pcx: a damaged PCX header"},
        {"no bytes per line", pcx_file({.per_line = 0}, {}), "p.pcx: a damaged PCX header"},
        {"4 bits in one plane", pcx_file({.bits = 4}, {}), "p.pcx: this PCX plane layout is not supported"},
        {"8 bits in 2 planes", pcx_file({.planes = 2}, {}), "p.pcx: this PCX plane layout is not supported"},
        {"8 bits in 4 planes", pcx_file({.planes = 4}, {}), "p.pcx: this PCX plane layout is not supported"},
        {"rows too short", pcx_file({.bits = 1, .xmax = 16, .per_line = 2}, {}), "p.pcx: a damaged PCX header"},
        {"too large", pcx_file({.planes = 3, .xmax = 65534, .ymax = 65535, .per_line = 65535}, {}),
         "p.pcx: unusual PCX image size"},
        {"run across the line", pcx_file({.xmax = 2, .per_line = 3}, {0xC5, 1}), "p.pcx: a damaged PCX body"},
        {"run cut", pcx_file({.xmax = 1, .per_line = 2}, {1, 0xC1}), "p.pcx: a damaged PCX body"},
        {"data short", pcx_file({.xmax = 1, .ymax = 1, .per_line = 2}, {1, 2, 3}), "p.pcx: a damaged PCX body"},
    };
    for (const auto& c : cases) {
        auto r = pcx("p.pcx", c.bytes);
        EXPECT_EQ(r ? std::string("accepted") : r.error().message(), c.want) << c.what;
    }
    // A run of 3 would cross from one line of 2 bytes into the next, which refuses the whole body.
    EXPECT_EQ(pcx_scanlines(Bytes{0xC3, 1, 2}, 2, 2), std::nullopt);
    // Two runs fill both lines; the 9 left over is ignored and is no error.
    EXPECT_EQ(pcx_scanlines(Bytes{0xC2, 1, 0xC2, 2, 9}, 2, 2), (Bytes{1, 1, 2, 2}));
}

TEST(Jpx, SizesResolutionsAndRefusals) {
    const Bytes res300 = box("res ", res_box("resd", 11811, 1, 11811, 1, 0, 0));
    const Bytes file = cat({jp2_signature(), box("ftyp", {1, 2}), box("jp2h", cat({ihdr(640, 480), res300}))});
    const Embedded e = *jpx("a.jp2", file);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 480u);
    EXPECT_NEAR(e.dpi_x, 299.9994, 1e-9);
    EXPECT_NEAR(e.dpi_y, 299.9994, 1e-9);
    // The file is embedded as it is, boxes included. The dictionary holds nothing but the filter,
    // so no colour space or depth is stated for it.
    EXPECT_EQ(e.data, file);
    EXPECT_TRUE(e.encoded);
    EXPECT_EQ(e.dict.size(), 1u);
    EXPECT_EQ(e.dict.name("Filter"), "JPXDecode");
    // resc with VR_D 0: both 72; exponents count.
    const auto dpi = [](const Bytes& res) {
        auto r = jpx("a.jp2", cat({jp2_signature(), box("jp2h", cat({ihdr(1, 1), box("res ", res)}))}));
        return std::pair{r->dpi_x, r->dpi_y};
    };
    // A zero denominator on one axis resets both axes to 72, even though the other is valid.
    EXPECT_EQ(dpi(res_box("resc", 11811, 0, 11811, 1, 0, 0)), (std::pair{72.0, 72.0}));
    // The fixture takes the vertical value first: 2362 * 10 * 0.0254 = 599.948 across, and 1181 *
    // 10 * 0.0254 = 299.974 down. An exponent of 1 multiplies by 10.
    EXPECT_NEAR(dpi(res_box("resc", 1181, 1, 2362, 1, 1, 1)).first, 599.948, 1e-9);
    EXPECT_NEAR(dpi(res_box("resc", 1181, 1, 2362, 1, 1, 1)).second, 299.974, 1e-9);
    // 10 pixels a metre is 0.254 dpi, too low to be used, so both axes fall back to 72.
    EXPECT_EQ(dpi(res_box("resc", 10, 1, 10, 1, 0, 0)), (std::pair{72.0, 72.0}));
    // An LBox of 0 inside jp2h runs to jp2h's end, not the file's.
    Bytes open_box = {0, 0, 0, 0, 'r', 'e', 's', ' '};
    const Bytes inner = res_box("resd", 11811, 1, 11811, 1, 0, 0);
    open_box.insert(open_box.end(), inner.begin(), inner.end());
    // The codestream box after jp2h is there so that the end of jp2h and the end of the file are
    // different places.
    const Bytes zero = cat({jp2_signature(), box("jp2h", cat({ihdr(5, 5), open_box})), box("jp2c", {1, 2, 3})});
    EXPECT_NEAR(jpx("a.jp2", zero)->dpi_x, 299.9994, 1e-9);
    // Raw codestreams.
    EXPECT_EQ(jpx("a.j2k", codestream(1000, 10, 200, 0))->width, 800u);
    // 100000 is the largest side accepted; the case "too wide" below has one more and is refused.
    EXPECT_EQ(jpx("a.j2k", codestream(100000, 100000, 0, 0))->height, 100000u);
    struct Case {
        const char* what;
        Bytes bytes;
        std::string want;
    };
    // The boxes are checked from the outside in: first that jp2h exists, then ihdr inside it, then
    // ihdr's length and the size it states. An offset equal to the size leaves a width of 0 and
    // counts as damage, while a height of 0 in ihdr counts as an unusual size.
    const std::vector<Case> cases = {
        {"no header", cat({jp2_signature(), box("ftyp", {})}), "a.jp2: a JPEG 2000 file without a header"},
        {"no ihdr", cat({jp2_signature(), box("jp2h", box("colr", {1}))}), "a.jp2: a JPEG 2000 file without image size"},
        {"short ihdr", cat({jp2_signature(), box("jp2h", box("ihdr", {0, 0, 0, 1}))}), "a.jp2: bad image header"},
        {"offset at the size", codestream(1000, 10, 1000, 0), "a.jp2: a damaged JPEG 2000 codestream"},
        {"short codestream", {0xFF, 0x4F, 0xFF, 0x51, 0, 0}, "a.jp2: a damaged JPEG 2000 codestream"},
        {"too wide", codestream(100001, 1, 0, 0), "a.jp2: unusual JPEG 2000 image size"},
        {"zero high", cat({jp2_signature(), box("jp2h", ihdr(5, 0))}), "a.jp2: unusual JPEG 2000 image size"},
    };
    for (const auto& c : cases) {
        auto r = jpx("a.jp2", c.bytes);
        EXPECT_EQ(r ? std::string("accepted") : r.error().message(), c.want) << c.what;
    }
}

TEST(Jp2Boxes, LengthsHeadersAndLyingSizes) {
    // A length field of 1 says that the real length follows the type as 64 bits. It counts the 16
    // header bytes as well, so 20 leaves 4 bytes of content.
    Bytes xl = {0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 20, 1, 2, 3, 4};
    auto boxes = jp2_boxes(xl);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].content.size(), 4u);
    // An absurd XLBox ends with the data; one below 16 stops the list.
    Bytes absurd = {0, 0, 0, 1, 'a', 'b', 'c', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9};
    ASSERT_EQ(jp2_boxes(absurd).size(), 1u);
    // The data has 18 bytes and the header takes 16, so 2 are left however large the stated length
    // is.
    EXPECT_EQ(jp2_boxes(absurd)[0].content.size(), 2u);
    // A length of 15 can't even cover the 16 bytes of its own header.
    Bytes small = {0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 15};
    EXPECT_TRUE(jp2_boxes(small).empty());
    // A plain box has a header of 8 bytes, so a length of 5 is refused in the same way.
    EXPECT_TRUE(jp2_boxes(Bytes{0, 0, 0, 5, 'a', 'b', 'c', 'd'}).empty());
    // The two bytes at the end are too few for a header; they are dropped and the boxes before
    // them stay.
    const Bytes two = cat({box("aaaa", {1}), box("bbbb", {2, 3}), {0, 0}});
    ASSERT_EQ(jp2_boxes(two).size(), 2u);
    EXPECT_EQ(jp2_boxes(two)[1].content.size(), 2u);
}

}  // namespace images_tests
}  // namespace dovel_create
