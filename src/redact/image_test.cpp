// Image clearing: colour components, the filter chains it decodes, the
// limits it checks, the cleared values, the pixel cells under the marks,
// the entries the replacement keeps, and the smallest of the encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/image_budget.h"
#include "filters/ccitt.h"
#include "filters/encode.h"
#include "filters/jbig2/encode.h"
#include "redact/globals.h"
#include "redact/image.h"
#include "redact/test_util.h"

namespace {
namespace image_clear {

using namespace dovel_redact;
using dovel_content::Matrix;
using dovel_cos::budget::ImageBudget;
using dovel_cos::object::Stream;
using Kind = image::Outcome::Kind;

// A document whose object 4 is the image stream given (dictionary entries
// and raw data) and whose objects 5 and up are the further bodies.
struct ImageDoc {
    // Starts empty because the real document can be opened only after the constructor body has
    // built it.
    Document doc = Document::new_empty();
    Stream image;
    // The first string in `more` becomes object 5, the next object 6, and so on; the tests rely on
    // these numbers in their references. If object 4 doesn't come back as a stream, `image` keeps
    // its default value.
    ImageDoc(const std::string& entries, const std::string& data, const std::vector<std::string>& more = {}) {
        auto b = test_util::one_page("");
        b.stream(4, entries, data);
        for (std::size_t i = 0; i < more.size(); ++i) b.object(static_cast<std::uint32_t>(5 + i), more[i]);
        doc = test_util::open_built(b);
        auto held = doc.get(4, 0);
        if (const Stream* s = held->as_stream()) image = *s;
    }
    // Each call gets a new budget, so one clearing can't use up the allowance of the next.
    image::Outcome clear(const Matrix& m, const std::vector<Rect>& marks) {
        ImageBudget budget(doc);
        return image::clear(doc, image, m, marks, budget);
    }
    // The samples of a replacement as the document would decode them.
    std::vector<std::uint8_t> samples(const Stream& s) {
        // A failed decode is reported and gives an empty vector, so the size checks in the callers
        // stop a test before it indexes into the samples.
        ImageBudget budget(doc);
        auto decoded = budget.decode(doc, s, 1u << 26);
        EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message());
        return decoded ? *decoded : std::vector<std::uint8_t>{};
    }
};

std::string bytes(std::size_t n, std::uint8_t value) { return std::string(n, static_cast<char>(value)); }

// The image's unit square drawn as a 100 x 100 square at the origin.
const Matrix kSquare{100, 0, 0, 100, 0, 0};
// A mark over the left half.
const std::vector<Rect> kLeftHalf = {Rect{-10, -10, 50, 110}};

// Each space is written into an image dictionary and read back through `components`, both as a
// bare name and as an array. The rows without a count cover unsupported families, an ICC profile
// with an unusable /N or no stream, and strings, which must not pass for names even when their
// text matches.
TEST(ImageComponents, FollowTheColourSpace) {
    struct Case {
        const char* space;
        std::optional<std::uint32_t> count;
    };
    const std::vector<Case> cases = {
        {"/DeviceGray", 1},
        {"/G", 1},
        {"/I", 1},
        {"/CalGray", 1},
        {"[/Indexed /DeviceRGB 1 <000000FFFFFF>]", 1},
        {"[/Separation /Spot /DeviceCMYK 6 0 R]", 1},
        {"/DeviceRGB", 3},
        {"/RGB", 3},
        {"[/Lab << >>]", 3},
        {"[/CalRGB << >>]", 3},
        {"/CMYK", 4},
        {"/DeviceCMYK", 4},
        {"[/ICCBased 5 0 R]", 3},
        {"[/ICCBased 7 0 R]", std::nullopt},
        {"[/ICCBased]", std::nullopt},
        {"/ICCBased", std::nullopt},
        {"[/DeviceN [/A /B] /DeviceCMYK 6 0 R]", std::nullopt},
        {"/Pattern", std::nullopt},
        {"[(DeviceGray)]", std::nullopt},
        {"8 0 R", 4},
        {"(DeviceGray)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Object 5 is a profile with 3 components, 6 a stand-alone function dictionary, 7 a
        // profile whose /N of 2 isn't accepted, and 8 a reference to 9, which holds /DeviceCMYK.
        // The `8 0 R` row therefore needs two steps to reach its 4.
        ImageDoc d(std::string("/ColorSpace ") + c.space, "",
                   {"<< /N 3 /Length 0 >>\nstream\n\nendstream", "<< /FunctionType 2 >>",
                    "<< /N 2 /Length 0 >>\nstream\n\nendstream", "9 0 R", "/DeviceCMYK"});
        EXPECT_EQ(image::components(d.doc, d.image.dict), c.count) << c.space;
    }
    ImageDoc none("/Width 1", "");
    EXPECT_EQ(image::components(none.doc, none.image.dict), std::nullopt) << "no /ColorSpace";
}

// A direct null and a reference to a null object must both count as no external file, just like a
// missing /F.
TEST(ImageDataElsewhere, NeedsAnFThatIsNotNull) {
    struct Case {
        const char* entries;
        bool elsewhere;
    };
    for (const Case& c : std::vector<Case>{{"/F (x.img)", true},
                                           {"/F 5 0 R", true},
                                           {"/F 6 0 R", false},
                                           {"/F null", false},
                                           {"/Width 1", false}}) {
        // Object 5 is a file name and object 6 is null, so the two reference rows differ only in
        // what they lead to.
        ImageDoc d(c.entries, "", {"(x.img)", "null"});
        EXPECT_EQ(image::data_elsewhere(d.doc, d.image.dict), c.elsewhere) << c.entries;
    }
}

// `globals::followed` must keep going until it meets something that isn't a reference. Colour
// spaces, /Decode and /F are all read through it, so a chain cut short would change how an image
// is classified.
TEST(FollowedValues, GoPastTheDocumentsOwnChain) {
    auto b = test_util::one_page("");
    // 4 -> 5 -> ... -> 40 -> the integer 7: longer than one resolution.
    for (std::uint32_t n = 4; n < 40; ++n) b.object(n, std::to_string(n + 1) + " 0 R");
    b.object(40, "7");
    b.object(41, "99 0 R");
    Document doc = test_util::open_built(b);
    // Objects 4 to 39 each point to the next, which makes 36 references before the integer in
    // object 40.
    EXPECT_EQ(globals::followed(doc, Object(ObjRef{4, 0}))->as_int(), 7);
    EXPECT_TRUE(globals::followed(doc, Object(ObjRef{41, 0}))->is_null()) << "a missing target";
    EXPECT_EQ(globals::followed(doc, Object(5))->as_int(), 5) << "a direct value";
}

TEST(ImageByteFilters, AreTheGeneralDecoders) {
    for (const char* yes : {"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode", "Fl",
                            "LZW", "AHx", "A85", "RL"})
        EXPECT_TRUE(image::is_byte_filter(yes)) << yes;
    // The last name differs from an accepted one in case and spelling. Crypt is refused here
    // although `filter_case` lets it stand in a chain, because it isn't one of the byte decoders.
    for (const char* no : {"DCTDecode", "CCITTFaxDecode", "JBIG2Decode", "JPXDecode", "Crypt", "DCT", "CCF", "flate"})
        EXPECT_FALSE(image::is_byte_filter(no)) << no;
}

// An 8 x 8 grey image whose every sample is 200, under each filter chain.
TEST(ImageFilterChains, DecideBetweenClearingAndRemoving) {
    // At 8 bits per sample the 64 bytes are exactly 8 rows of 8, so the unfiltered cases can use
    // them as they are.
    const std::string raw = bytes(64, 200);
    const auto flate = dovel_filters::encode_flate(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    const std::string deflated(flate.begin(), flate.end());
    std::string hex;
    // C8 is 200 in hexadecimal, and the closing `>` marks the end of ASCIIHex data.
    for (int i = 0; i < 64; ++i) hex += "C8";
    hex += ">";
    struct Case {
        const char* name;
        std::string filter;
        std::string data;
        Kind kind;
    };
    // Refused chains are turned down by name before decoding, so their data needn't be valid. The
    // referenced filter is different: object 5 holds /FlateDecode and the data really is deflated,
    // so only the reference can cause the removal. Damaged Flate passes the name check and fails
    // in the decoder.
    const std::vector<Case> cases = {
        {"no filter", "", raw, Kind::Replaced},
        {"Flate", "/Filter /FlateDecode", deflated, Kind::Replaced},
        {"abbreviated Flate", "/Filter /Fl", deflated, Kind::Replaced},
        {"Crypt then Flate", "/Filter [/Crypt /FlateDecode]", deflated, Kind::Replaced},
        {"Crypt alone", "/Filter [/Crypt]", raw, Kind::Replaced},
        {"an empty chain", "/Filter []", raw, Kind::Replaced},
        {"ASCIIHex", "/Filter /ASCIIHexDecode", hex, Kind::Replaced},
        {"DCT", "/Filter /DCTDecode", raw, Kind::RemoveWhole},
        {"JPX", "/Filter /JPXDecode", raw, Kind::RemoveWhole},
        {"Flate then DCT", "/Filter [/FlateDecode /DCTDecode]", raw, Kind::RemoveWhole},
        {"an unknown filter", "/Filter /Mystery", raw, Kind::RemoveWhole},
        {"a filter given by reference", "/Filter 5 0 R", deflated, Kind::RemoveWhole},
        {"a filter that is not a name", "/Filter [1]", raw, Kind::RemoveWhole},
        {"JBIG2 before Flate", "/Filter [/JBIG2Decode /FlateDecode]", raw, Kind::RemoveWhole},
        {"damaged Flate", "/Filter /FlateDecode", "not flate at all", Kind::RemoveWhole},
    };
    for (const auto& c : cases) {
        ImageDoc d("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 " +
                       c.filter,
                   c.data, {"/FlateDecode"});
        const auto out = d.clear(kSquare, kLeftHalf);
        EXPECT_EQ(out.kind, c.kind) << c.name;
        if (out.kind != Kind::Replaced) continue;
        const auto got = d.samples(out.stream);
        ASSERT_EQ(got.size(), 64u) << c.name;
        // Each column is 12.5 units wide, so columns 0 to 3 end at x 50, where the mark ends.
        // Column 4 only touches that edge and must keep its 200.
        for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(got[i], i % 8 < 4 ? 0 : 200) << c.name << " sample " << i;
    }
}

// Each row breaks one requirement of `clear`, or sits just inside it, while the rest of the image
// stays valid. That way the expected kind can be put down to a single check.
TEST(ImageSampleFormats, OnlyWhatCanBeClearedExactly) {
    const std::string base = "/Width 8 /Height 8 ";
    struct Case {
        const char* name;
        std::string entries;
        std::string data;
        Kind kind;
    };
    // The limits are tried from both sides. 8193 x 8192 is 67,117,056 pixels and fails the cap,
    // while 8192 x 8192 meets it and is refused only because 10 bytes can't fill its rows. Two
    // sides of 4294967296 multiply to 2^64, which the overflow check has to catch. Short data is
    // one byte under the 64 needed.
    const std::vector<Case> cases = {
        {"a soft mask", base + "/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 5 0 R", bytes(64, 1),
         Kind::RemoveWhole},
        {"a mask", base + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 0]", bytes(64, 1), Kind::RemoveWhole},
        {"a null mask still counts", base + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask null", bytes(64, 1),
         Kind::RemoveWhole},
        {"DeviceN", base + "/ColorSpace [/DeviceN [/A] /DeviceGray 5 0 R] /BitsPerComponent 8", bytes(64, 1),
         Kind::RemoveWhole},
        {"no colour space", base + "/BitsPerComponent 8", bytes(64, 1), Kind::RemoveWhole},
        {"3 bits per component", base + "/ColorSpace /DeviceGray /BitsPerComponent 3", bytes(64, 1),
         Kind::RemoveWhole},
        {"16 bits per component", base + "/ColorSpace /DeviceGray /BitsPerComponent 16", bytes(128, 1),
         Kind::Replaced},
        {"an image mask ignores its colour entries", base + "/ImageMask true /BitsPerComponent 8 /ColorSpace /Pattern",
         bytes(8, 0), Kind::Replaced},
        {"ImageMask false is an ordinary image", base + "/ImageMask false /BitsPerComponent 1", bytes(8, 0),
         Kind::RemoveWhole},
        {"a real width", "/Width 8.0 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(64, 1),
         Kind::Replaced},
        {"a fractional width", "/Width 8.5 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(64, 1),
         Kind::RemoveWhole},
        {"a width by reference", "/Width 6 0 R /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(64, 1),
         Kind::RemoveWhole},
        {"a zero height", "/Width 8 /Height 0 /ColorSpace /DeviceGray /BitsPerComponent 8", "", Kind::RemoveWhole},
        {"a negative width", "/Width -8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(64, 1),
         Kind::RemoveWhole},
        {"more than 64 Mi pixels", "/Width 8193 /Height 8192 /ColorSpace /DeviceGray /BitsPerComponent 8", "",
         Kind::RemoveWhole},
        {"exactly 64 Mi pixels but short data", "/Width 8192 /Height 8192 /ColorSpace /DeviceGray /BitsPerComponent 1",
         bytes(10, 0), Kind::RemoveWhole},
        {"a product past 64 bits", "/Width 4294967296 /Height 4294967296 /ColorSpace /DeviceGray /BitsPerComponent 8",
         "", Kind::RemoveWhole},
        {"the largest sizes", "/Width 9223372036854775807 /Height 9223372036854775807 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 16",
         "", Kind::RemoveWhole},
        {"short data", base + "/ColorSpace /DeviceGray /BitsPerComponent 8", bytes(63, 1), Kind::RemoveWhole},
    };
    for (const auto& c : cases) {
        // Object 6 is the integer 8, a valid width in itself, so the row with a width by reference
        // is refused for the reference alone.
        ImageDoc d(c.entries, c.data, {"<< >>", "8"});
        EXPECT_EQ(d.clear(kSquare, kLeftHalf).kind, c.kind) << c.name;
    }
}

// The starting bits of each mask are the opposite of its cleared value, so a clearing with the
// wrong value, or none, shows in the left half. The colour rows check that 0 is written whatever
// /Decode says: inverting a grey image through [1 0] doesn't change the stored value.
TEST(ImageClearedValues, PaintNothingOrZero) {
    struct Case {
        const char* name;
        std::string entries;
        std::string data;
        std::uint8_t cleared_byte;  // of the left half
        std::uint8_t kept_byte;
        std::size_t row_bytes;
    };
    const std::vector<Case> cases = {
        {"a mask without /Decode gets 1", "/ImageMask true", bytes(16, 0x00), 0xFF, 0x00, 2},
        {"a mask with /Decode [0 1] gets 1", "/ImageMask true /Decode [0 1]", bytes(16, 0x00), 0xFF, 0x00, 2},
        {"a mask with /Decode [1 0] gets 0", "/ImageMask true /Decode [1 0]", bytes(16, 0xFF), 0x00, 0xFF, 2},
        {"a mask with /Decode [1.0 0] gets 0", "/ImageMask true /Decode [1.0 0]", bytes(16, 0xFF), 0x00, 0xFF, 2},
        {"a mask with a referenced /Decode [1 0] gets 0", "/ImageMask true /Decode 5 0 R", bytes(16, 0xFF), 0x00,
         0xFF, 2},
        {"an indexed image gets index 0", "/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 8",
         bytes(64, 1), 0, 1, 8},
        {"a grey image ignores /Decode [1 0]", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
         bytes(64, 9), 0, 9, 8},
    };
    for (const auto& c : cases) {
        // `row_bytes` also picks the layout: 2 means a mask of 16 one-bit pixels per row, 8 means
        // 8 pixels of one byte. In the mask a pixel is 6.25 units wide, so the left half is
        // exactly the first byte of each row.
        const std::string width = c.row_bytes == 2 ? "/Width 16" : "/Width 8";
        ImageDoc d(width + " /Height 8 " + c.entries, c.data, {"[1 0]"});
        const auto out = d.clear(kSquare, kLeftHalf);
        ASSERT_EQ(out.kind, Kind::Replaced) << c.name;
        const auto got = d.samples(out.stream);
        ASSERT_EQ(got.size(), 8 * c.row_bytes) << c.name;
        if (c.row_bytes == 2) {
            // The second byte of each row lies right of the mark, so it must come back as it went
            // in.
            for (std::size_t r = 0; r < 8; ++r) {
                EXPECT_EQ(got[2 * r], c.cleared_byte) << c.name << " row " << r;
                EXPECT_EQ(got[2 * r + 1], c.kept_byte) << c.name << " row " << r;
            }
        } else {
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], i % 8 < 4 ? c.cleared_byte : c.kept_byte) << c.name << " sample " << i;
        }
    }
    // CMYK: all four components of a cleared pixel.
    ImageDoc cmyk("/Width 2 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8", bytes(8, 7));
    // Each pixel is one unit wide, so the mark covers pixel 0 alone. At 4 components of 8 bits
    // that is one run of 32 bits, the first 4 bytes.
    const auto out = cmyk.clear(Matrix{2, 0, 0, 1, 0, 0}, {Rect{0, 0, 1, 1}});
    ASSERT_EQ(out.kind, Kind::Replaced);
    EXPECT_EQ(cmyk.samples(out.stream), (std::vector<std::uint8_t>{0, 0, 0, 0, 7, 7, 7, 7}));
}

// Checks which cells count as hit, including edges that only touch, mirrored and flipped drawings,
// and a rotation. The upright matrices go through the column table in `clear_cells`, the rotated
// one through the cell-by-cell loop, so both paths are covered.
TEST(ImagePixelCells, OverlapStrictlyUnderTheMatrix) {
    // 4 x 4 grey samples of 5, drawn as a 4 x 4 square.
    const Matrix square{4, 0, 0, 4, 0, 0};
    struct Case {
        const char* name;
        Matrix m;
        std::vector<Rect> marks;
        std::vector<int> cleared;  // pixel indices, row 0 the top row
    };
    // On the plain square, pixel index r * 4 + c covers x from c to c + 1 and y from 3 - r to 4 -
    // r. Index 15 is therefore x 3 to 4 and y 0 to 1. The two overlapping marks reach columns 0 to
    // 2 and 1 to 3 of the bottom row, which together give 12 to 15.
    const std::vector<Case> cases = {
        {"a mark touching the right edge", square, {Rect{4, 0, 6, 4}}, {}},
        {"a mark on the boundary between columns 1 and 2", square, {Rect{2, -1, 2, 5}}, {}},
        {"the top row (y from 3 to 4)", square, {Rect{-1, 3.5, 5, 5}}, {0, 1, 2, 3}},
        {"the bottom-right pixel", square, {Rect{3.2, 0.2, 3.8, 0.8}}, {15}},
        {"two marks", square, {Rect{0.5, 3.5, 0.6, 3.6}, Rect{3.5, 0.5, 3.6, 0.6}}, {0, 15}},
        {"flipped vertically, the bottom of the page is row 0", Matrix{4, 0, 0, -4, 0, 4}, {Rect{-1, 0, 5, 0.5}},
         {0, 1, 2, 3}},
        {"mirrored, the right of the page is column 0", Matrix{-4, 0, 0, 4, 4, 0}, {Rect{3.5, -1, 5, 5}},
         {0, 4, 8, 12}},
        {"mirrored, a mark between columns", Matrix{-4, 0, 0, 4, 4, 0}, {Rect{1.5, 1.5, 2.5, 2.5}}, {5, 6, 9, 10}},
        {"overlapping marks", square, {Rect{0.5, 0.5, 2.5, 1}, Rect{1.5, 0.2, 3.5, 0.8}}, {12, 13, 14, 15}},
        {"a mark narrower than a cell", square, {Rect{1.4, 2.4, 1.6, 2.6}}, {5}},
        {"a NaN mark side never overlaps", square, {Rect{std::nan(""), 0, 5, 5}}, {}},
    };
    for (const auto& c : cases) {
        ImageDoc d("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(16, 5));
        const auto out = d.clear(c.m, c.marks);
        // When no cell is hit the outcome carries no replacement, so there is nothing to decode.
        if (c.cleared.empty()) {
            EXPECT_EQ(out.kind, Kind::Unchanged) << c.name;
            continue;
        }
        ASSERT_EQ(out.kind, Kind::Replaced) << c.name;
        std::vector<std::uint8_t> want(16, 5);
        for (int i : c.cleared) want[static_cast<std::size_t>(i)] = 0;
        EXPECT_EQ(d.samples(out.stream), want) << c.name;
    }
    // Rotated 45 degrees: the cell boxes are larger than the cells, so a
    // mark near a corner clears every pixel whose box it meets.
    const double s = std::sqrt(0.5) * 4;
    // The image keeps its side of 4, since s is about 2.83 and each side runs s across and s up or
    // down. Nonzero `b` and `c` rule out the column table.
    const Matrix turned{s, s, -s, s, 0, 0};
    ImageDoc d("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(16, 5));
    // The mark lies just above the corner at the origin, which belongs to the bottom-left pixel,
    // index 12. That pixel's box runs from about -0.71 to 0.71 in x and 0 to 1.41 in y; the boxes
    // of its neighbours start at y 0.71, above the mark.
    const Rect mark{-0.2, 0.05, 0.2, 0.1};
    const auto out = d.clear(turned, {mark});
    ASSERT_EQ(out.kind, Kind::Replaced);
    const auto got = d.samples(out.stream);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) {
            // The expected result is worked out from the same box and the same strict comparison
            // as in `clear_cells`, since exact agreement is wanted even where rounding matters.
            const double y0 = 1 - (r + 1) / 4.0, y1 = 1 - r / 4.0;
            const auto box = turned.bbox(c / 4.0, y0, (c + 1) / 4.0, y1);
            const bool hit = std::max(mark[0], box[0]) < std::min(mark[2], box[2]) &&
                             std::max(mark[1], box[1]) < std::min(mark[3], box[3]);
            EXPECT_EQ(got[r * 4 + c], hit ? 0 : 5) << "pixel " << r << "," << c;
        }
}

// A replacement has new data, so entries that describe the old encoding must go while those about
// the picture stay. /Filter is expected even though no input has one, because the new encoding
// sets it.
TEST(ImageReplacements, KeepOnlyTheEntriesThatStillHold) {
    struct Case {
        const char* name;
        std::string entries;
        std::vector<const char*> gone;
        std::vector<const char*> kept;
    };
    const std::string base = "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8 /Interpolate true ";
    // The /FFilter and /FDecodeParms entries follow /F: with a file name they stay, with a null
    // they go. The null /F itself isn't removed, which is why the last row still lists it as kept.
    const std::vector<Case> cases = {
        {"decode parameters and alternates", base + "/DecodeParms << /Predictor 1 >> /DP << >> /Alternates [5 0 R]",
         {"DecodeParms", "DP", "Alternates", "Length"}, {"Type", "Subtype", "Interpolate", "Filter"}},
        {"external data kept with /F", base + "/F (x.img) /FFilter /FlateDecode /FDecodeParms << >>", {},
         {"F", "FFilter", "FDecodeParms"}},
        {"external entries dropped without /F", base + "/F null /FFilter /FlateDecode /FDecodeParms << >>",
         {"FFilter", "FDecodeParms"}, {"F"}},
    };
    for (const auto& c : cases) {
        ImageDoc d(c.entries, bytes(64, 3), {"<< >>"});
        const auto out = d.clear(kSquare, kLeftHalf);
        ASSERT_EQ(out.kind, Kind::Replaced) << c.name;
        for (const char* k : c.gone) EXPECT_FALSE(out.stream.dict.contains(k)) << c.name << " /" << k;
        for (const char* k : c.kept) EXPECT_TRUE(out.stream.dict.contains(k)) << c.name << " /" << k;
    }
    // The image needs 64 bytes and gets 100. Too much data is accepted where too little isn't, and
    // only the 64 that belong to the rows are stored.
    ImageDoc longer("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(100, 3));
    const auto out = longer.clear(kSquare, kLeftHalf);
    ASSERT_EQ(out.kind, Kind::Replaced);
    EXPECT_EQ(longer.samples(out.stream).size(), 64u) << "data past the rows is cut";
}

// Packed rows of a 1-bit image: white (1) with black stripes whose edges
// wander a pixel at a time from row to row (which Group 4 codes best).
std::vector<std::uint8_t> bilevel(std::uint32_t w, std::uint32_t h) {
    // Rows are padded to whole bytes, as `clear` expects; both widths used in the tests are
    // multiples of 8, so no padding bits arise there.
    const std::uint32_t row = (w + 7) / 8;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(row) * h, 0xFF);
    std::vector<int> edges;
    // Edges start 12 pixels apart. A width of 64 gives 4, 16, 28, 40 and 52: two stripes, 4 to 16
    // and 28 to 40, and a last edge with no partner that draws nothing.
    for (std::uint32_t x = 4; x + 4 < w; x += 12) edges.push_back(static_cast<int>(x));
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::size_t i = 0; i + 1 < edges.size(); i += 2)
            for (int x = edges[i]; x < edges[i + 1]; ++x)
                out[y * row + static_cast<std::uint32_t>(x) / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
        for (std::size_t i = 0; i < edges.size(); ++i) {
            // The seed is fixed and unsigned arithmetic wraps by definition, so each run gets the
            // same picture and the size comparisons stay repeatable.
            seed = seed * 1103515245u + 12345u;
            // The step is -1, 0 or 1.
            const int step = static_cast<int>((seed >> 16) % 3) - 1;
            // The bounds keep the edges strictly rising and inside the row. The left neighbour has
            // already moved in this row and the right one hasn't, yet the left was held below this
            // edge, so `lo` never passes `hi`, which std::clamp requires.
            const int lo = i == 0 ? 0 : edges[i - 1] + 1;
            const int hi = i + 1 == edges.size() ? static_cast<int>(w) - 1 : edges[i + 1] - 1;
            edges[i] = std::clamp(edges[i] + step, lo, hi);
        }
    }
    return out;
}

// Compares the choice made by `smallest` with candidates built by hand. Where the winner depends
// on how well an encoder does, the test works it out from stored lengths instead of naming it, so
// a better encoder doesn't break it.
TEST(SmallestEncoding, PicksTheStrictlySmallerCandidate) {
    const auto rows = bilevel(256, 256);
    Dict dict;
    dict.set("Width", Object(256));
    dict.set("Height", Object(256));
    dict.set("BitsPerComponent", Object(1));
    // The dictionary starts with a filter and parameters that fit none of the raw rows, so a
    // result that still carries them shows that an encoding failed to replace its entries.
    dict.set("Filter", Object::name("JBIG2Decode"));
    dict.set("DecodeParms", Object(Dict()));
    const Stream flate = Stream::flate(dict, rows);
    const auto g4 = dovel_filters::ccitt::encode_g4(rows, 256, 256);
    ASSERT_TRUE(g4.has_value());
    const auto jb = dovel_filters::jbig2::encode_jbig2(rows, 256, 256);
    ASSERT_TRUE(jb.has_value());

    const Stream eight_bit = image::smallest(dict, rows, rows.size(), 256, 256, false, false);
    EXPECT_EQ(eight_bit.dict.name("Filter"), "FlateDecode") << "only Flate for samples of several bits";
    EXPECT_FALSE(eight_bit.dict.contains("DecodeParms"));

    const Stream one_bit = image::smallest(dict, rows, rows.size(), 256, 256, true, false);
    // This compares the data alone, while `smallest` counts the dictionary too, and the Group 4
    // one is longer by its /DecodeParms. The 40 bytes leave room for that.
    ASSERT_LT(g4->size() + 40, flate.data.size()) << "the fixture is one where Group 4 wins";
    EXPECT_EQ(one_bit.dict.name("Filter"), "CCITTFaxDecode");
    const Object* parms = one_bit.dict.get("DecodeParms");
    ASSERT_TRUE(parms && parms->as_dict());
    // With /K at -1 the data is Group 4. A missing /BlackIs1 means that 0 is black, which matches
    // the samples as they were passed in.
    Dict want;
    want.set("K", Object(-1));
    want.set("Columns", Object(256));
    want.set("Rows", Object(256));
    EXPECT_EQ(*parms->as_dict(), want) << "K, Columns and Rows in this order, no BlackIs1";
    // The work allowance is set to its largest value so that it can't be the reason for a failed
    // decode.
    std::uint64_t work = UINT64_MAX;
    auto back = dovel_filters::ccitt::decode_ccitt_within(
        one_bit.data.view(), dovel_filters::ccitt::FaxParams{-1, 256, 256, false, false, true, false}, 256, work);
    ASSERT_TRUE(back.has_value());
    // Group 4 is lossless, so the rows must come back bit for bit.
    EXPECT_EQ(*back, rows);

    // With both flags set, all three encodings compete. Group 4 has already beaten Flate above, so
    // JBIG2 has to beat the Group 4 length, and a tie leaves Group 4 in place.
    const Stream from_jbig2 = image::smallest(dict, rows, rows.size(), 256, 256, true, true);
    const std::uint64_t g4_len = image::stored_len(one_bit);
    Dict jd = dict;
    jd.set("Filter", Object::name("JBIG2Decode"));
    // Built the way `smallest` builds it, without parameters; otherwise the two lengths wouldn't
    // be comparable.
    jd.remove("DecodeParms");
    const std::uint64_t jb_len = image::stored_len(Stream::from_raw(jd, *jb));
    EXPECT_EQ(from_jbig2.dict.name("Filter"), jb_len < g4_len ? "JBIG2Decode" : "CCITTFaxDecode");
    if (jb_len < g4_len) {
        EXPECT_FALSE(from_jbig2.dict.contains("DecodeParms"));
    }

    // Alternating pixels: Flate beats Group 4, which stays out.
    const std::vector<std::uint8_t> noise(32 * 8, 0xAA);
    // A width of 256 at one bit per pixel is 32 bytes per row, so the 256 bytes of noise are 8
    // rows.
    const Stream chosen = image::smallest(dict, noise, noise.size(), 256, 8, true, false);
    const auto noise_g4 = dovel_filters::ccitt::encode_g4(noise, 256, 8);
    const Stream noise_flate = Stream::flate(dict, noise);
    // The encoder may decline such data; then there is no second candidate to compare with.
    if (noise_g4) {
        Dict gd = dict;
        gd.set("Filter", Object::name("CCITTFaxDecode"));
        Dict p;
        p.set("K", Object(-1));
        p.set("Columns", Object(256));
        p.set("Rows", Object(8));
        gd.set("DecodeParms", Object(p));
        // Strictly smaller, as in `smallest`: equal lengths must leave Flate chosen.
        const bool g4_smaller = image::stored_len(Stream::from_raw(gd, *noise_g4)) < image::stored_len(noise_flate);
        EXPECT_EQ(chosen.dict.name("Filter"), g4_smaller ? "CCITTFaxDecode" : "FlateDecode");
    }
}

TEST(SmallestEncoding, StoredLengthIsDictionaryPlusData) {
    Dict dict;
    dict.set("A", Object(1));
    const Stream s = Stream::from_raw(dict, std::vector<std::uint8_t>(10, 0));
    // The dictionary takes 8 bytes and the data 10, so 18. No /Length is added and the stream
    // keywords aren't counted.
    EXPECT_EQ(image::stored_len(s), std::string("<</A 1>>").size() + 10);
}

// Runs real fax and JBIG2 data through `clear` and checks that the marked half is blank and the
// other half untouched. The refused rows show which parameters or damage lead to removal instead.
TEST(FaxAndJbig2Images, ClearThroughTheirOwnDecoders) {
    const auto rows = bilevel(64, 64);
    const auto g4 = dovel_filters::ccitt::encode_g4(rows, 64, 64);
    ASSERT_TRUE(g4.has_value());
    const std::string fax(g4->begin(), g4->end());
    struct Case {
        const char* name;
        std::string parms;
        Kind kind;
    };
    // The first row is the plain good case. The second uses the same data but is refused from its
    // parameters, before any decoding. The third has good parameters and fails because the data
    // stops too early.
    const std::vector<Case> cases = {
        {"Group 4", "/DecodeParms << /K -1 /Columns 64 /Rows 64 >>", Kind::Replaced},
        {"K 0 with EncodedByteAlign", "/DecodeParms << /K 0 /Columns 64 /Rows 64 /EncodedByteAlign true >>",
         Kind::RemoveWhole},
        {"data shorter than its rows", "/DecodeParms << /K -1 /Columns 64 /Rows 64 >>", Kind::RemoveWhole},
    };
    for (const auto& c : cases) {
        const std::string data = std::string(c.name) == "data shorter than its rows" ? fax.substr(0, fax.size() / 3) : fax;
        ImageDoc d("/Width 64 /Height 64 /ImageMask true /Filter /CCITTFaxDecode " + c.parms, data);
        // One pixel is one unit here, so the mark covers columns 0 to 31, the first 4 of the 8
        // bytes in each row.
        const auto out = d.clear(Matrix{64, 0, 0, 64, 0, 0}, {Rect{0, 0, 32, 64}});
        EXPECT_EQ(out.kind, c.kind) << c.name;
        if (out.kind != Kind::Replaced) continue;
        // `rows` is what the encoder was given, so it also serves as the expected value of the
        // unmarked half. The cleared half is 0xFF because a mask without /Decode is blanked with
        // ones.
        auto got = d.samples(out.stream);
        ASSERT_EQ(got.size(), rows.size()) << c.name;
        for (std::size_t r = 0; r < 64; ++r)
            for (std::size_t b = 0; b < 8; ++b)
                EXPECT_EQ(got[r * 8 + b], b < 4 ? 0xFF : rows[r * 8 + b]) << c.name << " " << r << "," << b;
    }

    // Group 4 written byte-aligned (each all-white row one V0 code padded
    // to a byte) clears; K 0 with the same flag is refused above.
    ImageDoc aligned("/Width 64 /Height 64 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 "
                     "/Rows 64 /EncodedByteAlign true >>",
                     bytes(64, 0x80));
    // The byte-align check in `clear` applies only when K is 0 or more, so this image goes on to
    // be decoded.
    const auto aligned_out = aligned.clear(Matrix{64, 0, 0, 64, 0, 0}, {Rect{0, 0, 32, 64}});
    EXPECT_EQ(aligned_out.kind, Kind::Replaced) << "K -1 with EncodedByteAlign";

    const auto jb = dovel_filters::jbig2::encode_jbig2(rows, 64, 64);
    ASSERT_TRUE(jb.has_value());
    const std::string jdata(jb->begin(), jb->end());
    // Wraps the JBIG2 data in Flate for the two-filter chain, in which a byte filter comes before
    // the image filter.
    const auto jflate = dovel_filters::encode_flate(std::span<const std::uint8_t>(jb->data(), jb->size()));
    const std::string jdeflated(jflate.begin(), jflate.end());
    struct JCase {
        const char* name;
        std::string entries;
        std::string data;
        Kind kind;
    };
    const std::string base = "/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 1 ";
    // JBIG2 yields one bit per pixel, so the 8-bit and RGB rows contradict their data and are
    // refused before decoding. The chain row must give the same pixels as the plain one.
    const std::vector<JCase> jcases = {
        {"JBIG2", base + "/Filter /JBIG2Decode", jdata, Kind::Replaced},
        {"Flate then JBIG2", base + "/Filter [/FlateDecode /JBIG2Decode]", jdeflated, Kind::Replaced},
        {"JBIG2 of 8 bits", "/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JBIG2Decode",
         jdata, Kind::RemoveWhole},
        {"JBIG2 in colour", "/Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 1 /Filter /JBIG2Decode",
         jdata, Kind::RemoveWhole},
        {"JBIG2 naming missing globals it doesn't need",
         base + "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 9 0 R >>", jdata, Kind::Replaced},
        {"JBIG2 data cut short", base + "/Filter /JBIG2Decode", jdata.substr(0, jdata.size() / 2), Kind::RemoveWhole},
    };
    for (const auto& c : jcases) {
        ImageDoc d(c.entries, c.data);
        // Decodes the untouched image with a budget of its own, to learn what the unmarked half
        // should look like and whether the data can be decoded at all.
        const auto expected = [&] {
            ImageBudget budget(d.doc);
            return budget.decode(d.doc, d.image, 1u << 20);
        }();
        const auto out = d.clear(Matrix{64, 0, 0, 64, 0, 0}, {Rect{0, 0, 32, 64}});
        // If the decoder rejects the data, removal is the only right answer. If it accepts it, the
        // check below still expects the removal that the table asks for.
        if (c.kind == Kind::RemoveWhole && !expected) {
            EXPECT_EQ(out.kind, Kind::RemoveWhole) << c.name << " (undecodable)";
            continue;
        }
        EXPECT_EQ(out.kind, c.kind) << c.name;
        if (out.kind != Kind::Replaced) continue;
        ASSERT_TRUE(expected.has_value()) << c.name;
        auto got = d.samples(out.stream);
        ASSERT_EQ(got.size(), expected->size()) << c.name;
        for (std::size_t r = 0; r < 64; ++r)
            for (std::size_t b = 0; b < 8; ++b)
                EXPECT_EQ(got[r * 8 + b], b < 4 ? 0 : (*expected)[r * 8 + b]) << c.name << " " << r << "," << b;
    }
}

// The budget is passed in from outside, so a caller can use one for many images. An image that no
// longer fits must be removed, never left as it was.
TEST(ImageBudgets, ASpentAllowanceRemovesAndCounts) {
    ImageDoc d("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(64, 1));
    ImageBudget budget(d.doc);
    // Far below the 64 bytes of samples, so the decode is refused although the image itself is
    // valid.
    budget.remaining = 10;
    const auto out = image::clear(d.doc, d.image, kSquare, kLeftHalf, budget);
    EXPECT_EQ(out.kind, Kind::RemoveWhole);
    EXPECT_EQ(budget.refused, 1u) << "the caller tells a spent allowance by this count";
}

}  // namespace image_clear
}  // namespace
