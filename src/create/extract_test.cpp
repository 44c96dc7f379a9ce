/*
 * Exercises image extraction from whole documents down to its helpers. A test builds a small PDF
 * in memory whose object 5 is an image, runs the conversion on it, and checks either the exact
 * refusal message or the file that comes out. PNG results are read back through libpng and
 * compared pixel by pixel, so the writer is checked by an independent decoder, while JPEG results
 * are compared byte for byte with the stored stream. Tests of limits call the budgeted conversion
 * directly, since the decode limit and the allowance are arguments there. The remaining tests feed
 * the PNG writer, the marker walks, the resampler, the matte removal and the sample unpacker with
 * hand-made bytes.
 */
#include "create/extract.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "create/picture_files.h"
#include "create/extract_fixture.h"
#include "create/upright_image.h"
#include "filters/flate.h"
#include "testing/heap/heap_count.h"
#include "testing/pdf_builder.h"

namespace dovel_create::extract {
namespace extract_test {

using dovel_testing::PdfBuilder;
using Doc = dovel_cos::document::Document;
using testing::open;

std::string str(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }
// Gives the zlib form a FlateDecode stream carries, held in a string because the PDF builder and
// the fixtures take stream data as strings, zero bytes included.
std::string flate(std::string_view raw) {
    return str(dovel_filters::flate::encode(
        dovel_filters::ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())));
}

// A decoded PNG: its colour type and its pixels as stored (3 or 4 bytes).
struct Decoded {
    // Holds libpng's number: 2 is truecolour and 6 is truecolour with alpha. The initial -1
    // matches neither, so an unread value can't pass a comparison.
    int colour_type = -1;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    // The four-letter chunk types in file order, gathered by a separate walk because libpng
    // doesn't report the sequence of chunks it has passed.
    std::vector<std::string> chunks;
};

// The read callback handed to libpng. The io pointer is a span over what is left of the file, and
// each call copies n bytes from its front and then shortens it, so the span itself is the read
// position.
void png_read_mem(png_structp p, png_bytep out, png_size_t n) {
    auto* src = static_cast<std::span<const std::uint8_t>*>(png_get_io_ptr(p));
    // png_error does not return: it jumps back to the setjmp in read_png, so the copy below never
    // runs past the end of a truncated file.
    if (src->size() < n) png_error(p, "short");
    std::copy_n(src->data(), n, out);
    *src = src->subspan(n);
}

// Reads the file twice: a plain walk over the chunk headers collects their types, then libpng
// decodes the pixels. No transforms are requested, so the rows come out as stored. A file libpng
// rejects gives nullopt.
std::optional<Decoded> read_png(std::span<const std::uint8_t> file) {
    Decoded d;
    // Starts after the 8-byte signature. The condition leaves room for a length and a type, which
    // are the 8 bytes the body reads from each chunk.
    for (std::size_t at = 8; at + 8 <= file.size();) {
        // The length is big-endian. The top byte is widened to unsigned first, since shifting it
        // by 24 as a plain int could run into the sign bit; the other bytes stay well inside an
        // int.
        const std::uint32_t len = (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        d.chunks.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        // A chunk is its data plus 12 bytes: 4 of length, 4 of type and 4 of checksum. An empty
        // IEND therefore moves the walk on by 12.
        at += 12 + len;
    }
    // A copy of the view, because the callback moves it forward as libpng reads. It has to outlive
    // all the read calls below, as libpng keeps only its address.
    std::span<const std::uint8_t> src = file;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    std::vector<std::uint8_t>* rows = &d.pixels;
    // setjmp returns 0 when it is set up and non-zero when libpng reports an error from any call
    // below. That second return frees the reader and turns the error into an empty result.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(p, &src, png_read_mem);
    png_read_info(p, info);
    d.width = png_get_image_width(p, info);
    d.height = png_get_image_height(p, info);
    d.colour_type = png_get_color_type(p, info);
    // Bytes per row as libpng will write them: 3 × width for 8-bit truecolour and 4 × width with
    // alpha. The buffer must have its full size before the first row is read, since libpng writes
    // straight into it.
    const std::size_t stride = png_get_rowbytes(p, info);
    rows->resize(stride * d.height);
    for (std::uint32_t y = 0; y < d.height; ++y) png_read_row(p, rows->data() + y * stride, nullptr);
    // Reads on through IEND, so a file cut off after its last row fails too instead of passing on
    // its pixels alone.
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return d;
}

// A four-component JPEG of `w` × `h` with every sample `value`.
std::string cmyk_jpeg(int w, int h, std::uint8_t value) { return str(dovel_create::testing::jpeg_file(w, h, 4, 0, value)); }

// Three components make an ordinary colour JPEG. Its samples don't matter to the callers, which
// only check whether the bytes come out unchanged.
std::string rgb_jpeg(int w, int h) { return str(dovel_create::testing::jpeg_file(w, h, 3)); }

// A document whose object 5 is an image stream, with extra objects.
struct Fixture {
    // Dictionary entries that follow the type and subtype convert writes itself, so a fixture
    // gives only size, colour space, filter and masks.
    std::string entries;
    // The stream bytes exactly as stored: when the entries name a filter, these must already be in
    // that filter's encoding.
    std::string data;
    // Plain objects as number and body, for values the image refers to indirectly.
    std::vector<std::pair<std::uint32_t, std::string>> objects = {};
    // Further streams as number, dictionary entries and stored data, used for soft masks,
    // stencils, ICC profiles and lookup tables. The fixtures call theirs object 6; number 5 is
    // taken by the image.
    std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams = {};
};

// Builds the fixture into a complete PDF, opens it again and converts object 5, so that
// references, filters and masks are resolved as in a real document. The error string is passed on
// untouched for the tests to compare.
std::expected<ImageFile, std::string> convert(const Fixture& f) {
    PdfBuilder b = PdfBuilder::minimal();
    b.stream(5, "/Type /XObject /Subtype /Image " + f.entries, f.data);
    for (const auto& [n, body] : f.objects) b.object(n, body);
    for (const auto& [n, d, data] : f.streams) b.stream(n, d, data);
    const Doc doc = open(b.build());
    return image_file(doc, 5, 0);
}

// ---- the PNG writer ----

TEST(ExtractPng, WritesTruecolourWithAndWithoutAlpha) {
    // Four pixels with twelve different values, so a swapped channel, pixel or row shows up in the
    // comparison.
    const std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<std::uint8_t> alpha = {200, 150, 100, 50};
    auto plain = png(2, 2, rgb, std::nullopt);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    auto d = read_png(*plain);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->colour_type, 2);
    EXPECT_EQ(d->width, 2u);
    EXPECT_EQ(d->height, 2u);
    EXPECT_EQ(d->pixels, rgb);
    // Byte 24 is the bit depth: 8 bytes of signature, 4 of length, 4 of type, then 4 each of width
    // and height come before it.
    EXPECT_EQ((*plain)[24], 8) << "bit depth";
    auto with = png(2, 2, rgb, std::span<const std::uint8_t>(alpha));
    ASSERT_TRUE(with.has_value()) << with.error();
    auto a = read_png(*with);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->colour_type, 6);
    EXPECT_EQ(a->pixels, (std::vector<std::uint8_t>{1, 2, 3, 200, 4, 5, 6, 150, 7, 8, 9, 100, 10, 11, 12, 50}));
    for (const auto* file : {&*plain, &*with}) {
        auto chunks = read_png(*file)->chunks;
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        // Between the first and the last chunk only IDAT may appear, so an added text, gamma or
        // palette chunk would fail here.
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
    }
}

// The three cases fail at different points. Three alpha bytes cap the count at 3 pixels, so 12
// bytes stand against 16 needed; 12 colour bytes stand against the 18 of 3 × 2; and 0 × 0 has
// matching sizes, 0 and 0, so it gets past the size check and is refused for having no rows.
TEST(ExtractPng, RefusesPixelDataOfTheWrongSize) {
    const std::vector<std::uint8_t> rgb(12, 7);
    const std::vector<std::uint8_t> short_alpha(3, 255);
    struct Case {
        std::uint32_t w, h;
        std::span<const std::uint8_t> rgb;
        std::optional<std::span<const std::uint8_t>> alpha;
    } cases[] = {
        {2, 2, rgb, std::span<const std::uint8_t>(short_alpha)},
        {3, 2, rgb, std::nullopt},
        {0, 0, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = png(c.w, c.h, c.rgb, c.alpha);
        ASSERT_FALSE(r.has_value()) << c.w << "x" << c.h;
        EXPECT_FALSE(r.error().empty());
    }
}

// ---- JPEG marker walks ----

TEST(ExtractUpright, CountsAndDropsExtendedXmp) {
    // The explicit length of 35 keeps the closing zero byte, which is part of the signature; a
    // string built from the bare literal would stop before it.
    const std::string sig("http://ns.adobe.com/xmp/extension/\0", 35);
    // Wraps a payload as an APP1 segment. The two length bytes are big-endian and count themselves
    // but not the marker, hence the + 2: the signature with "abc" is 38 bytes and gets the length
    // 40, stored as 00 28.
    auto segment = [&](std::string payload) {
        const std::size_t len = payload.size() + 2;
        return std::string("\xFF\xE1", 2) + char(len >> 8) + char(len & 0xFF) + payload;
    };
    // The smallest frame around the segments: a start-of-image marker, and a start-of-scan whose
    // length of 2 means an empty header, followed by stand-alone scan bytes. The scan has to
    // survive the removal below unchanged.
    const std::string soi("\xFF\xD8", 2), sos("\xFF\xDA\x00\x02scan", 8);
    std::string many = soi;
    // 1025 extension segments are more than decodable_metadata accepts, while the single one in
    // the other input is fine. Only these two counts are checked, not the exact place of the
    // bound.
    for (int i = 0; i < 1025; ++i) many += segment(sig + "x");
    many += sos;
    const std::string one = soi + segment(sig + "abc") + segment("Exif\0\0") + sos;
    auto bytes = [](const std::string& s) { return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    EXPECT_FALSE(upright_image::decodable_metadata(bytes(many)));
    EXPECT_TRUE(upright_image::decodable_metadata(bytes(one)));
    // A file that ends right after its first marker has no segments to count and is accepted, so
    // the walk has to cope with running out of bytes.
    EXPECT_TRUE(upright_image::decodable_metadata(bytes(std::string("\xFF\xD8", 2))));
    // Removal has no such bound: all 1025 segments go, and what stood around them is joined
    // without a gap. In the second input the other APP1 segment stays, so it is the signature that
    // decides and not the marker.
    EXPECT_EQ(str(upright_image::without_extended_xmp(bytes(many))), soi + sos);
    EXPECT_EQ(str(upright_image::without_extended_xmp(bytes(one))), soi + segment("Exif\0\0") + sos);
}

// ---- one image ----

struct Refusal {
    const char* name;
    Fixture fixture;
    // Compared in full, so rewording a message in the converter means changing it here as well.
    std::string message;
};

// Each fixture is sound apart from the one thing its name tells, so the message shows which check
// refused it. Where two faults could meet, the data is chosen to avoid it: the 12-bit image gets 8
// bytes although its two rows need only 6, so it can't fail as short. The oversized lookup unpacks
// to 70,000 bytes where 256 RGB entries take 768.
TEST(ExtractImage, RefusesWithTheMessageOfEachFailure) {
    // Exactly the samples of a 2 × 2 grey image at 8 bits. The "short" case asks for 2 × 3, which
    // needs 6 bytes, and so fails on these same 4.
    const std::string gray4(4, '\x80');
    const Refusal cases[] = {
        {"jpeg 2000", {"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode", "x"},
         "JPEG 2000 images can't be exported yet"},
        {"jpeg inside flate", {"/Width 2 /Height 2 /ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode]", "x"},
         "JPEG images inside other filters can't be exported yet"},
        {"no size", {"/Width 0 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", gray4}, "the image has no size"},
        {"negative", {"/Width 2 /Height -2 /ColorSpace /DeviceGray /BitsPerComponent 8", gray4}, "the image has no size"},
        {"too large", {"/Width 20000 /Height 6000 /ColorSpace /DeviceGray /BitsPerComponent 8", gray4},
         "20000 × 6000 is too large to export"},
        {"12 bits", {"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 12", gray4 + gray4},
         "12 bits per component isn't supported"},
        {"short", {"/Width 2 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8", gray4},
         "the image data is shorter than its size says"},
        {"no colour space", {"/Width 2 /Height 2 /BitsPerComponent 8", gray4}, "the image has no colour space"},
        {"damaged", {"/Width 2 /Height 2 /ColorSpace 7 /BitsPerComponent 8", gray4}, "a damaged colour space"},
        {"empty array", {"/Width 2 /Height 2 /ColorSpace [] /BitsPerComponent 8", gray4}, "a damaged colour space"},
        {"resource name", {"/Width 2 /Height 2 /ColorSpace /CS0 /BitsPerComponent 8", gray4},
         "CS0 images can't be exported yet"},
        {"lab", {"/Width 2 /Height 2 /ColorSpace [/Lab << /WhitePoint [1 1 1] >>] /BitsPerComponent 8", gray4},
         "Lab images can't be exported yet"},
        {"separation", {"/Width 2 /Height 2 /ColorSpace [/Separation /Spot /DeviceGray 9 0 R] /BitsPerComponent 8", gray4},
         "Separation images can't be exported yet"},
        {"icc without stream", {"/Width 2 /Height 2 /ColorSpace [/ICCBased 7] /BitsPerComponent 8", gray4},
         "a damaged ICC colour space"},
        {"icc with 2 components",
         {"/Width 2 /Height 2 /ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8", gray4, {}, {{6, "/N 2", "icc"}}},
         "an ICC colour space with an unusual number of components"},
        {"nested indexed",
         {"/Width 2 /Height 2 /ColorSpace [/Indexed [/Indexed /DeviceRGB 1 (abcdef)] 1 (ab)] /BitsPerComponent 8", gray4},
         "nested indexed colour spaces aren't valid"},
        {"indexed of nothing", {"/Width 2 /Height 2 /ColorSpace [/Indexed] /BitsPerComponent 8", gray4},
         "the image has no colour space"},
        {"hival 256", {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 256 (abc)] /BitsPerComponent 8", gray4},
         "an indexed colour space with an invalid hival"},
        {"hival real", {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 2.0 (abc)] /BitsPerComponent 8", gray4},
         "an indexed colour space with an invalid hival"},
        {"no lookup", {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 2] /BitsPerComponent 8", gray4},
         "an indexed colour space without a lookup table"},
        {"lookup of a number", {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 2 5] /BitsPerComponent 8", gray4},
         "an indexed colour space without a lookup table"},
        {"oversized lookup",
         {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 255 6 0 R] /BitsPerComponent 8", gray4, {},
          {{6, "/Filter /FlateDecode", flate(std::string(70000, 'a'))}}},
         "an indexed colour space with an oversized or damaged lookup table"},
        {"damaged lookup",
         {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 255 6 0 R] /BitsPerComponent 8", gray4, {},
          {{6, "/Filter /NoSuchDecode", "abc"}}},
         "an indexed colour space with an oversized or damaged lookup table"},
    };
    for (const auto& c : cases) {
        auto r = convert(c.fixture);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
    }
}

// Which failures are a limit's rather than the data's, and masks left out
// at a limit, under a decode limit of 1,000 bytes: 2,048 run-length bytes
// pass it, 64 do not.
TEST(ExtractImage, TellsFailuresAndMasksAtALimit) {
    // In run-length coding a length byte n above 128 repeats the next byte 257 - n times. 0x81 is
    // 129 and gives 128 copies, and sixteen such pairs make the 2,048 bytes.
    std::string long_run;
    for (int i = 0; i < 16; ++i) long_run += std::string("\x81\x00", 2);
    // 0xC1 is 193 and gives 257 - 193 = 64 copies, exactly the 8 × 8 samples; the final 0x80 is
    // the end-of-data mark.
    const std::string short_run = std::string("\xc1\x80", 2) + "\x80";
    const std::string gray = "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode";
    // The masks share the image's own size and filter, so the same two runs serve as mask data
    // that passes the limit or stays within it.
    const std::string mask_dict = "/Type /XObject /Subtype /Image " + gray;
    struct Case {
        std::string name;
        Fixture fixture;
        std::optional<bool> mask_left_out;  // none: the conversion fails
        // Looked at only when the conversion fails; for the cases that succeed it keeps its
        // default and says nothing.
        bool past_a_limit = false;
    };
    // A mask that can't be used never fails the image; the flag tells why it is missing. Too many
    // decoded bytes or too many pixels, as with 100,000 × 1,001, set it, but data that is merely
    // too short does not. The JPEG 2000 mask has the same huge size and still leaves the flag
    // clear, so its unsupported filter counts before its pixels do.
    const std::vector<Case> cases = {
        {"decodes past the limit", {gray, long_run}, std::nullopt, true},
        {"within the limit", {gray, short_run}, false},
        {"soft mask past the limit", {gray + " /SMask 6 0 R", short_run, {}, {{6, mask_dict, long_run}}}, true},
        {"stencil past the limit", {gray + " /Mask 6 0 R", short_run, {}, {{6, mask_dict, long_run}}}, true},
        {"soft mask of too many pixels",
         {gray + " /SMask 6 0 R", short_run, {},
          {{6, "/Type /XObject /Subtype /Image /Width 100000 /Height 1001 /ColorSpace /DeviceGray /BitsPerComponent 8",
            "x"}}},
         true},
        {"soft mask too short", {gray + " /SMask 6 0 R", short_run, {}, {{6, mask_dict, "\x80"}}}, false},
        {"soft mask in JPEG 2000 past the pixels",
         {gray + " /SMask 6 0 R", short_run, {},
          {{6, "/Type /XObject /Subtype /Image /Width 100000 /Height 1001 /Filter /JPXDecode", "x"}}},
         false},
        {"broken data", {"/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", "xyz"},
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        PdfBuilder b = PdfBuilder::minimal();
        b.stream(5, "/Type /XObject /Subtype /Image " + c.fixture.entries, c.fixture.data);
        for (const auto& [n, d, data] : c.fixture.streams) b.stream(n, d, data);
        const Doc doc = open(b.build());
        // A new budget for each case, so that what one conversion spends can't refuse the next.
        ImageBudget budget(doc);
        auto r = image_file_within(doc, 5, 0, budget, 1000);
        // An empty mask_left_out stands for an expected failure, so both sides must agree on
        // success before either branch runs. This also makes the dereference in the first branch
        // valid.
        ASSERT_EQ(r.has_value(), c.mask_left_out.has_value()) << c.name;
        if (r) {
            EXPECT_EQ(r->mask_left_out, *c.mask_left_out) << c.name;
        } else {
            EXPECT_EQ(past_a_limit(r.error()), c.past_a_limit) << c.name << ": " << r.error();
        }
    }
    // The message is the decoder's own, and the batch export gives it as
    // the reason the image was left out.
    PdfBuilder b = PdfBuilder::minimal();
    b.stream(5, "/Type /XObject /Subtype /Image " + gray, long_run);
    const Doc doc = open(b.build());
    ImageBudget budget(doc);
    auto r = image_file_within(doc, 5, 0, budget, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "stream data could not be decoded: decoded output exceeds the limit of 1000 bytes");
}

// A JPEG leaves as it is unless something has to be applied to its pixels. Unusable extras don't
// count as such: a one-pair key on three components and a soft mask on an image whose stated width
// of 9 differs from the JPEG's 8 both leave it a jpg. CMYK goes out as stored only with the
// inverting Decode array; with the plain one, or with none, it becomes a png.
TEST(ExtractImage, HandsJpegOutAsStoredWhenNothingDependsOnDecoding) {
    const std::string jpeg = rgb_jpeg(8, 8);
    const std::string cmyk = cmyk_jpeg(8, 8, 40);
    const std::string smask = "/SMask 6 0 R";
    // One mask of 64 half-opaque samples, matching the 8 × 8 frame, is shared by all cases that
    // name object 6.
    const std::vector<std::tuple<std::uint32_t, std::string, std::string>> mask = {
        {6, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
         std::string(64, '\x80')}};
    struct Case {
        const char* name;
        Fixture fixture;
        const char* extension;
    } cases[] = {
        {"rgb", {"/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg}, "jpg"},
        {"rgb in an array", {"/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter [/DCTDecode]", jpeg}, "jpg"},
        {"abbreviated", {"/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /DCT", jpeg}, "jpg"},
        {"no size", {"/Width 0 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg}, "jpg"},
        {"lab", {"/Width 8 /Height 8 /ColorSpace [/Lab << >>] /Filter /DCTDecode", jpeg}, "jpg"},
        {"inverted cmyk",
         {"/Width 8 /Height 8 /ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /Filter /DCTDecode", cmyk}, "jpg"},
        {"plain cmyk", {"/Width 8 /Height 8 /ColorSpace /DeviceCMYK /Decode [0 1 0 1 0 1 0 1] /Filter /DCTDecode", cmyk},
         "png"},
        {"cmyk without decode", {"/Width 8 /Height 8 /ColorSpace /DeviceCMYK /Filter /DCTDecode", cmyk}, "png"},
        {"soft mask", {"/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode " + smask, jpeg, {}, mask}, "png"},
        {"frame of another size", {"/Width 9 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode " + smask, jpeg, {}, mask},
         "jpg"},
        {"key not applying", {"/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode /Mask [0 0]", jpeg}, "jpg"},
        {"indexed with a mask",
         {"/Width 8 /Height 8 /ColorSpace [/Indexed /DeviceRGB 1 (abcdef)] /Filter /DCTDecode " + smask, jpeg, {}, mask},
         "jpg"},
    };
    for (const auto& c : cases) {
        auto r = convert(c.fixture);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(r->extension, c.extension) << c.name;
        if (std::string_view(c.extension) == "jpg") {
            // The extension alone would not show a re-encoded JPEG; the stored bytes must come
            // back identical.
            EXPECT_EQ(str(r->bytes), c.fixture.data) << c.name;
        }
    }
    // The same Lab image passes as a jpg in the table above. The soft mask forces decoding, and
    // only then does the unsupported colour space matter.
    auto lab = convert({"/Width 8 /Height 8 /ColorSpace [/Lab << >>] /Filter /DCTDecode " + smask, jpeg, {}, mask});
    ASSERT_FALSE(lab.has_value());
    EXPECT_EQ(lab.error(), "Lab images can't be exported yet");
    auto plain = convert({"/Width 8 /Height 8 /ColorSpace /DeviceCMYK /Decode [0 1 0 1 0 1 0 1] /Filter /DCTDecode", cmyk});
    auto d = read_png(plain->bytes);
    ASSERT_TRUE(d);
    // Converting CMYK gives plain truecolour: there is no mask here, so no alpha channel is added.
    EXPECT_EQ(d->colour_type, 2);
    // c = m = y = k = 40 (give or take the JPEG's rounding): (215 × 215) / 255.
    EXPECT_NEAR(d->pixels[0], 181, 3);
}

// Pixels of a converted image, 3 or 4 bytes each.
struct Pixels {
    const char* name;
    Fixture fixture;
    // 2 when no alpha is written and 6 when it is, which also shows whether a mask was applied or
    // dropped.
    int colour_type;
    std::vector<std::uint8_t> pixels;
};

// Each case goes the whole way from packed samples through Decode, colour space and mask to PNG
// pixels. For CMYK 00 FF 80 40 the black leaves 255 - 64 = 191, so red is 191, green 0 and blue
// 127 × 191 / 255 = 95. For the matte, white with alpha 128 turns 200 into 255 - 55 × 255 / 128,
// which truncates to 255 - 109 = 146.
TEST(ExtractImage, ConvertsSamplesThroughSpacesDecodeAndMasks) {
    const std::string bits01("\x40", 1);  // 0 1 0 0 ... over a 2-pixel row
    // Colour keys are compared with raw samples: 0x35 holds 3 and 5, so the key [3 3] clears the
    // first pixel, and only then are they scaled by 17 to 51 and 85. Indexes above hival clamp to
    // it, so 9 reads entry 3. Entries past a short table count as zeros, which is black in RGB but
    // white in CMYK. Samples of 16 bits keep their high byte. Masks that can't be read leave the
    // image without alpha instead of failing it.
    const Pixels cases[] = {
        {"image mask", {"/Width 2 /Height 1 /ImageMask true", bits01}, 2, {255, 255, 255, 0, 0, 0}},
        {"image mask inverted", {"/Width 2 /Height 1 /ImageMask true /Decode [1 0]", bits01}, 2, {0, 0, 0, 255, 255, 255}},
        {"gray", {"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x10\xF0"}, 2, {16, 16, 16, 240, 240, 240}},
        {"gray inverted", {"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", "\x10\xF0"}, 2,
         {239, 239, 239, 15, 15, 15}},
        {"gray, wrong decode count",
         {"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1 0 1]", "\x10\xF0"}, 2,
         {16, 16, 16, 240, 240, 240}},
        {"decode pair through a reference",
         {"/Width 1 /Height 1 /ColorSpace /G /BitsPerComponent 8 /Decode [6 0 R 0]", std::string(1, '\0'), {{6, "1"}}}, 2, {255, 255, 255}},
        {"8.5 bits read as 8", {"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8.5", "\x7F"}, 2, {127, 127, 127}},
        {"2-bit gray", {"/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2", "\x1B"}, 2,
         {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
        {"16-bit rgb", {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16", std::string("\x12\x34\x56\x78\x9A\xBC", 6)},
         2, {0x12, 0x56, 0x9A}},
        {"cmyk", {"/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8", std::string("\x00\xFF\x80\x40", 4)}, 2,
         {191, 0, 95}},
        {"icc rgb", {"/Width 1 /Height 1 /ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8", "abc", {}, {{6, "/N 3", "icc"}}}, 2,
         {'a', 'b', 'c'}},
        {"calgray", {"/Width 1 /Height 1 /ColorSpace [/CalGray << >>] /BitsPerComponent 8", "\x20"}, 2, {32, 32, 32}},
        {"indexed clamps to hival",
         {"/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 3 <000000 111111 222222 333333 444444>] /BitsPerComponent 4",
          "\x91"}, 2, {0x33, 0x33, 0x33, 0x11, 0x11, 0x11}},
        {"indexed, short table",
         {"/Width 4 /Height 1 /ColorSpace [/I /RGB 3 <0A0B0C 0D0E0F>] /BitsPerComponent 8", std::string("\x00\x01\x02\x03", 4)},
         2, {10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0}},
        {"indexed over cmyk, past the table",
         {"/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 1 <00000000>] /BitsPerComponent 8", "\x01"}, 2, {255, 255, 255}},
        {"indexed with decode",
         {"/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceGray 9 <00102030405060708090>] /BitsPerComponent 8 /Decode [9 0]",
          std::string(1, '\0')}, 2, {0x90, 0x90, 0x90}},
        {"indexed lookup stream",
         {"/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 0 6 0 R] /BitsPerComponent 8", std::string(1, '\0'), {},
          {{6, "/Filter /FlateDecode", flate("\x01\x02\x03")}}}, 2, {1, 2, 3}},
        {"16-bit key covering everything",
         {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 /Mask [0 65535 0 65535 0 65535]",
          std::string("\x12\x34\x56\x78\x9A\xBC", 6)}, 6, {0x12, 0x56, 0x9A, 0}},
        {"key of one pair for three components",
         {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 /Mask [0 255]", std::string(6, '\0')}, 2, {0, 0, 0}},
        {"key on raw 4-bit samples",
         {"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4 /Mask [3 3]", "\x35"}, 6, {51, 51, 51, 0, 85, 85, 85, 255}},
        {"key with a name drops", {"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 /X]", std::string(1, '\0')}, 2, {0, 0, 0}},
        {"stencil mask of zeros is opaque",
         {"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask 6 0 R", "\x10\x20", {},
          {{6, "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ImageMask true", std::string(1, '\0')}}}, 6,
         {16, 16, 16, 255, 32, 32, 32, 255}},
        {"stencil mask of ones is clear",
         {"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask 6 0 R", "\x10\x20", {},
          {{6, "/Width 2 /Height 1 /ImageMask true", "\xC0"}}}, 6, {16, 16, 16, 0, 32, 32, 32, 0}},
        {"soft mask",
         {"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R", "\x10\x20", {},
          {{6, "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string("\x00\xFF", 2)}}}, 6, {16, 16, 16, 0, 32, 32, 32, 255}},
        {"soft mask with decode",
         {"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R", "\x10", {},
          {{6, "/Width 1 /Height 1 /BitsPerComponent 8 /Decode [1 0]", "\x40"}}}, 6, {16, 16, 16, 191}},
        {"soft mask with matte",
         {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R", "\xC8\xC8\xC8", {},
          {{6, "/Width 1 /Height 1 /BitsPerComponent 8 /Matte [1 1 1]", "\x80"}}}, 6, {146, 146, 146, 128}},
        {"matte of the wrong count",
         {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R", "\xC8\xC8\xC8", {},
          {{6, "/Width 1 /Height 1 /BitsPerComponent 8 /Matte [1]", "\x80"}}}, 6, {200, 200, 200, 128}},
        {"unreadable soft mask gives no alpha",
         {"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R", "\x10", {},
          {{6, "/Width 1 /Height 1 /BitsPerComponent 8 /Filter /NoSuchDecode", "junk"}}}, 2, {16, 16, 16}},
        {"soft mask of no size gives no alpha",
         {"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R", "\x10", {},
          {{6, "/Width 0 /Height 1 /BitsPerComponent 8", "\x10"}}}, 2, {16, 16, 16}},
        {"soft mask of 12 bits gives no alpha",
         {"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R", "\x10", {},
          {{6, "/Width 1 /Height 1 /BitsPerComponent 12", "\x10\x00"}}}, 2, {16, 16, 16}},
        {"direct soft mask is not read",
         {"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6", "\x10"}, 2, {16, 16, 16}},
    };
    for (const auto& c : cases) {
        auto r = convert(c.fixture);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(r->extension, "png") << c.name;
        auto d = read_png(r->bytes);
        ASSERT_TRUE(d) << c.name;
        // The type is checked before the pixels, so a mask that was wrongly applied or dropped is
        // reported as that and not only as a pixel mismatch.
        EXPECT_EQ(d->colour_type, c.colour_type) << c.name;
        EXPECT_EQ(d->pixels, c.pixels) << c.name;
    }
}

// The mask must be stretched across and shrunk down at once. A mask of one value has to stay that
// value everywhere, because the filter's weights are scaled to add up to 1; weights left unscaled
// would darken the edges, where part of the filter falls outside the plane.
TEST(ExtractImage, ResamplesMasksToTheImage) {
    // A 100 × 100 soft mask of one value on a 200 × 50 image.
    auto r = convert({"/Width 200 /Height 50 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R",
                      std::string(200 * 50, '\x33'), {},
                      {{6, "/Width 100 /Height 100 /BitsPerComponent 8", std::string(100 * 100, '\x5A')}}});
    ASSERT_TRUE(r.has_value()) << r.error();
    auto d = read_png(r->bytes);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->colour_type, 6);
    ASSERT_EQ(d->pixels.size(), 200u * 50 * 4);
    // Alpha is the fourth byte of each pixel, so the walk starts at 3 and steps by 4.
    for (std::size_t i = 3; i < d->pixels.size(); i += 4) ASSERT_EQ(d->pixels[i], 0x5A) << i;

    struct Case {
        // The plane's size before and after scaling. The sizes reach both orders of the two
        // passes: 1000 × 1 to 3 × 7 would hold 7,000 samples between passes if it went down first,
        // so it goes across first, while the others go down first. 7 × 3 to itself is a plain
        // copy.
        std::uint64_t w, h, W, H;
    } cases[] = {{100, 100, 200, 50}, {1, 1000, 10, 10}, {1000, 1, 3, 7}, {7, 3, 7, 3}, {2, 2, 5, 5}};
    for (const auto& c : cases) {
        const Bytes flat(c.w * c.h, 77);
        const Bytes out = scaled(flat, c.w, c.h, c.W, c.H);
        ASSERT_EQ(out.size(), c.W * c.H);
        for (auto v : out) ASSERT_EQ(v, 77) << c.w << "x" << c.h << " to " << c.W << "x" << c.H;
    }
    // A step keeps its two levels at the ends.
    Bytes step(8, 0);
    // Four samples of 0 and then four of 255, doubled in width. The first output sample is centred
    // at -0.25 and the last at 7.25, so each draws on a single end sample, whose weight scales to
    // 1, and the ends stay exactly 0 and 255.
    std::fill(step.begin() + 4, step.end(), 255);
    const Bytes wide = scaled(step, 8, 1, 16, 1);
    EXPECT_EQ(wide.front(), 0);
    EXPECT_EQ(wide.back(), 255);
}

// In the first case 255 + (200 - 255) × 255 / 128 is 255 - 109.57, and dropping the fraction gives
// 146 where rounding down would give 145. Alpha 0 leaves the colour alone, as there is nothing to
// divide by. A matte of one value serves all three channels, and 100 × 255 / 50 = 510 is held at
// 255. With two matte values the pixel stays as it was.
TEST(ExtractImage, UnpremultipliesWithTruncatingArithmetic) {
    struct Case {
        std::vector<std::uint8_t> rgb, alpha, matte, want;
    } cases[] = {
        {{200, 200, 200}, {128}, {255, 255, 255}, {146, 146, 146}},
        {{200, 10, 0}, {0}, {255, 255, 255}, {200, 10, 0}},
        {{100, 100, 100}, {50}, {0}, {255, 255, 255}},
        {{10, 20, 30}, {255}, {1, 2}, {10, 20, 30}},
    };
    // Taken by non-const reference because unpremultiply rewrites the colour bytes in place.
    for (auto& c : cases) {
        unpremultiply(c.rgb, c.alpha, c.matte);
        EXPECT_EQ(c.rgb, c.want);
    }
}

// Rows start on a new byte, so two rows of three 1-bit samples take two bytes and the five spare
// bits of each are skipped: 101 from the first and 010 from the second.
TEST(ExtractImage, UnpacksRowsOnByteBoundaries) {
    const std::vector<std::uint8_t> data = {0b10110000, 0b01000000};
    EXPECT_EQ(unpack(data, 3, 2, 1, 1), (Bytes{1, 0, 1, 0, 1, 0}));
    // A third row would need a third byte, and too little data gives no result rather than a
    // padded one.
    EXPECT_FALSE(unpack(data, 3, 3, 1, 1));
    // The same bytes read as 4-bit samples: the high half of 0xB0 comes first. The second byte is
    // not needed and does no harm.
    EXPECT_EQ(unpack(data, 2, 1, 1, 4), (Bytes{0xB, 0x0}));
    // Array elements that are not names are passed over, and the names around them keep their
    // order.
    EXPECT_EQ(filters(Dict::from_pairs({{"Filter", Object(dovel_cos::object::Array{Object::name("A"), Object(3), Object::name("B")})}})),
              (std::vector<std::string>{"A", "B"}));
    // filters sees only the dictionary and has no document to look a reference up in, so an
    // indirect Filter gives an empty list.
    EXPECT_TRUE(filters(Dict::from_pairs({{"Filter", Object::reference(4, 0)}})).empty());
}


// A large stencil mask and a large 1-bit grey image are written a row at a
// time: the conversion holds the decoded rows and the file, never a byte per
// sample or three per pixel, and the pixels come out as the bits say.
TEST(ExtractImage, LargeTwoLevelImagesAreWrittenRowByRow) {
    // 4096 × 4096 is 16,777,216 pixels: 2 MiB as packed bits, 16 MiB at a byte per sample and 48
    // MiB as RGB, far enough apart for the memory bound below to tell them from each other.
    constexpr std::uint32_t kSide = 4096;
    std::string bits(std::size_t{kSide} / 8 * kSide, '\0');
    // Sets one pixel in 64 along each row, shifted right by one from row to row, so misplaced rows
    // or bits change the picture. Bits count from the high end: in row 9, column 9 is bit 0x40 of
    // byte 1.
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = y % 64; x < kSide; x += 64) bits[y * (kSide / 8) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    const std::string packed = flate(bits);
    // The same bits are used as a stencil and as a grey image, which take opposite colours for a
    // set bit.
    for (const char* entries : {"/ImageMask true", "/ColorSpace /DeviceGray /BitsPerComponent 1"}) {
        PdfBuilder b = PdfBuilder::minimal();
        b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /Filter /FlateDecode {}", kSide, kSide,
                                entries),
                 packed);
        const Doc doc = open(b.build());
        std::int64_t peak = 0;
        std::expected<ImageFile, std::string> file;
        {
            // The meter lives only around the conversion, after the document has been built and
            // opened, so neither that work nor the decoding by read_png below counts towards the
            // peak.
            dovel_testing::heap::PeakMeter meter;
            file = image_file(doc, 5, 0);
            peak = meter.peak();
        }
        ASSERT_TRUE(file.has_value()) << file.error();
        // The bound is one byte per pixel, so a single buffer of unpacked samples would already
        // reach it.
        EXPECT_LT(peak, std::int64_t{kSide} * kSide) << entries;
        auto d = read_png(file->bytes);
        ASSERT_TRUE(d) << entries;
        ASSERT_EQ(d->pixels.size(), std::size_t{kSide} * kSide * 3);
        const bool mask = std::string_view(entries).starts_with("/ImageMask");
        // Samples the first two rows, one in the middle and the last one. The columns are the left
        // edge, the row's first set pixel, its unset right neighbour and the last set pixel, so
        // both colours are seen near both ends of a row.
        for (std::uint32_t y : {0u, 1u, 777u, kSide - 1})
            for (std::uint32_t x : {0u, y % 64, y % 64 + 1, kSide - 64 + y % 64}) {
                const bool set = x % 64 == y % 64;
                // A set bit of a mask is unpainted (black here), of a grey image white.
                const std::uint8_t want = set != mask ? 255 : 0;
                EXPECT_EQ(d->pixels[(std::size_t{y} * kSide + x) * 3], want) << entries << " at " << x << ", " << y;
            }
    }
}

// The image data of a PNG file: its IDAT chunks' bytes joined.
std::string idat_of(const std::vector<std::uint8_t>& file) {
    // The chunks are joined because PNG lets one zlib stream be split over several IDAT chunks at
    // any byte; only the whole can be compared with the stream in the PDF.
    std::string out;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t len = (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::string_view(reinterpret_cast<const char*>(file.data() + at + 4), 4) == "IDAT")
            out.append(reinterpret_cast<const char*>(file.data() + at + 8), len);
        at += 12 + len;
    }
    return out;
}

// An 8-bit RGB image whose only filter is Flate with a PNG predictor over
// its own rows carries PNG filter types already: its zlib data becomes the
// PNG's image data as it is, showing the same pixels as the samples
// decoded; any other image, or data that is not one whole zlib stream of
// exactly its rows, is coded anew.
TEST(ExtractImage, FlateRowsWithPngFiltersGoIntoTheFileAsTheyAre) {
    // Three pixels by two rows: Sub, then Paeth.
    const std::string filtered("\x01\x10\x20\x30\x05\x05\x05\xF0\x00\x01"
                               "\x04\x01\x02\x03\x04\x05\x06\x07\x08\x09",
                               20);
    // The same rows as plain samples.
    const std::string samples("\x10\x20\x30\x15\x25\x35\x05\x25\x36"
                              "\x11\x22\x33\x19\x2A\x3B\x0C\x32\x44",
                              18);
    // Ends in a space so that further entries can be appended directly.
    const std::string rgb = "/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
    // Columns and Colors have to match the image: with them a filtered row is 1 type byte and 3 ×
    // 3 sample bytes, the same layout PNG gives a 3-pixel RGB row.
    const std::string parms = "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 3 >> ";
    const std::string z = flate(filtered);
    // The reference comes from unfiltered samples, which can't be copied into a PNG as they are,
    // so it shows what proper decoding gives.
    auto plain = convert({rgb, samples});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    const auto want = read_png(plain->bytes);
    ASSERT_TRUE(want);
    std::string bad_sum = z;
    // The last byte of a zlib stream belongs to its checksum. Changing one bit there leaves the
    // compressed rows intact, so the pixels can still be decoded, but the stream may not be
    // copied.
    bad_sum.back() = static_cast<char>(bad_sum.back() ^ 1);
    std::string bad_type = filtered;
    // Byte 10 is the filter type of the second row, as a row takes 10 bytes. PNG defines types 0
    // to 4, so 5 is none of them.
    bad_type[10] = '\x05';
    struct Case {
        const char* name;
        Fixture fixture;
        std::optional<std::string> idat;  // the image data when it is taken as it is
    };
    // Copying needs PNG predictor rows and a whole, matching stream; predictor 10 serves as well
    // as 15. Bytes after the stream don't prevent it, but they must not reach the file, so the
    // expected data is the stream without the line ending.
    const Case cases[] = {
        {"PNG rows", {rgb + parms, z}, z},
        {"PNG rows in a filter array", {rgb + "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 10 /Colors 3 /Columns 3 >>]", z}, z},
        {"bytes after the stream", {rgb + parms, z + "\r\n"}, z},
        {"Decode pairs that change nothing", {rgb + parms + "/Decode [0 1 0 1 0 1]", z}, z},
        {"a checksum that does not match", {rgb + parms, bad_sum}, std::nullopt},
        {"without a predictor", {rgb + "/Filter /FlateDecode", flate(samples)}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = convert(c.fixture);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(r->extension, std::string_view("png")) << c.name;
        const auto d = read_png(r->bytes);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->colour_type, 2) << c.name;
        EXPECT_EQ(d->width, 3u) << c.name;
        EXPECT_EQ(d->height, 2u) << c.name;
        // All cases must show the same picture, whether the stream was copied or coded anew.
        EXPECT_EQ(d->pixels, want->pixels) << c.name;
        if (c.idat)
            EXPECT_EQ(idat_of(r->bytes), *c.idat) << c.name;
        else
            EXPECT_NE(idat_of(r->bytes), c.fixture.data) << c.name;
    }
    // What the file's pixels would not keep is coded anew from the samples.
    struct Other {
        const char* name;
        Fixture fixture;
        int colour_type;
    };
    // In each of these the copied rows would show something else than the image should. The key's
    // ranges end at 16, 32 and 48, which is exactly the first pixel, so this pixel turns clear and
    // an alpha channel is needed.
    const Other others[] = {
        {"inverting Decode pairs", {rgb + parms + "/Decode [1 0 1 0 1 0]", z}, 2},
        {"a soft mask", {rgb + parms + "/SMask 6 0 R", z, {}, {{6, "/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcdef"}}}, 6},
        {"a colour key", {rgb + parms + "/Mask [0 16 0 32 0 48]", z}, 6},
        {"a filter type past Paeth", {rgb + parms, flate(bad_type)}, 2},
    };
    for (const Other& c : others) {
        auto r = convert(c.fixture);
        if (!r) continue;  // refused as the samples are: nothing taken as it is
        const auto d = read_png(r->bytes);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->colour_type, c.colour_type) << c.name;
        EXPECT_NE(idat_of(r->bytes), z) << c.name;
    }
    // Taken as they are, the rows still spend the allowance decoding them
    // would, and are refused as decoding them would be: past the allowance,
    // and past the decoding limit.
    {
        PdfBuilder b = PdfBuilder::minimal();
        b.stream(5, "/Type /XObject /Subtype /Image " + rgb + parms, z);
        const Doc doc = open(b.build());
        ImageBudget budget(doc);
        // Kept to show below that a copied stream is still charged: without the charge, such
        // images could go around the allowance that bounds the whole export.
        const std::uint64_t before = budget.remaining;
        auto taken = image_file_within(doc, 5, 0, budget, 1000);
        ASSERT_TRUE(taken.has_value()) << taken.error();
        EXPECT_EQ(idat_of(taken->bytes), z);
        EXPECT_LT(budget.remaining, before);
        // Less than the rows unpack to, which is 18 bytes of samples. The decode limit stays at
        // 1,000, so the refusal can only come from the allowance, and it has to be counted in the
        // budget.
        budget.remaining = 10;
        auto spent = image_file_within(doc, 5, 0, budget, 1000);
        ASSERT_FALSE(spent);
        EXPECT_EQ(spent.error(), kRefused);
        EXPECT_EQ(budget.refused, 1u);
        // The used budget has 10 left and would refuse first. With a new one it is the decode
        // limit of 10 bytes that stops the image, with the decoder's own message.
        ImageBudget fresh(doc);
        auto past = image_file_within(doc, 5, 0, fresh, 10);
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error(), "stream data could not be decoded: decoded output exceeds the limit of 10 bytes");
    }
    // Gray PNG rows stay 8-bit RGB as every extracted picture is.
    auto gray = convert({"/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                         "/DecodeParms << /Predictor 15 /Columns 3 >>",
                         flate(std::string("\x00\x01\x02\x03", 4))});
    ASSERT_TRUE(gray.has_value()) << gray.error();
    const auto g = read_png(gray->bytes);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->colour_type, 2);
    // One byte per pixel can't be copied into a truecolour file, so the row is decoded and each
    // grey value written three times.
    EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
}

}  // namespace extract_test
}  // namespace dovel_create::extract
