// Tiling of large images: the size rule, the grid with and without soft
// masks, the Form that draws the tiles, what each tile carries, the images
// left as they were, the number writer, and poppler's drawing of tiled
// documents against the originals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "filters/encode.h"
#include "optimize/tiles.h"
#include "optimize/test_fixture.h"
#include "testing/corpus.h"

namespace dovel_optimize::tiles {
namespace tiles_test {

using namespace fixture;

// Grey samples whose value tells the pixel's place.
std::vector<std::uint8_t> grey(std::uint32_t w, std::uint32_t h) {
    // Values change in blocks of 16, and 2,000 is 125 x 16, so a tile edge falls on a block edge.
    // In row 0, column 1,999 gives 124 x 7 mod 256 = 100 and column 2,000 gives 107, so a copy
    // that starts one column early is noticed.
    std::vector<std::uint8_t> out(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) out[std::size_t{y} * w + x] = static_cast<std::uint8_t>((x / 16 + y / 16 * 3) * 7);
    return out;
}

std::string image_dict(std::uint32_t w, std::uint32_t h, const std::string& extra = "") {
    return fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/Filter /FlateDecode {} >>",
                       w, h, extra);
}

// A smooth picture: what printers and scans hold.
std::vector<std::uint8_t> smooth(std::uint32_t w, std::uint32_t h, int phase) {
    // Values stay between 27 and 227, so the cast cannot wrap, and they change slowly from pixel
    // to pixel. Another phase gives another picture, which lets a mask differ from its image.
    std::vector<std::uint8_t> out(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            out[std::size_t{y} * w + x] = static_cast<std::uint8_t>(
                127 + 100 * std::sin((x + phase) / 700.0) * std::cos((y + 2 * phase) / 900.0));
    return out;
}

// A one-page document drawing image 10 over the page.
Doc page_with(std::uint32_t w, std::uint32_t h, const std::string& extra = "") {
    // pages_doc takes objects 1 to 3, so the content is 4 and the image 10. The helpers below look
    // under 10 for the result, since tiling keeps the number.
    Doc d = pages_doc({"/Contents 4 0 R /Resources << /XObject << /Im 10 0 R >> >>"});
    d.put_stream(4, "<< >>", "q 200 0 0 200 0 0 cm /Im Do Q");
    d.put_stream(10, image_dict(w, h, extra), flate(grey(w, h)));
    return d;
}

// Object 10's dictionary at the time of the call: the Form after tiling, or still the image if it
// was left. dict_at holds on to the object, so the reference stays valid when the number is set
// again.
const Dict& form_of(const Document& doc) { return dict_at(doc, 10); }

std::string content_of(const Document& doc) {
    const auto hold = doc.get(10, 0);
    auto data = hold->as_stream()->decoded_within(1 << 20);
    EXPECT_TRUE(data);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

// The tile streams the Form names, in order.
std::vector<std::shared_ptr<const Object>> tiles_of(const Document& doc) {
    // Call this after tiling has succeeded, because the Form's /Resources and /XObject are read
    // without a null check. The walk stops at the first missing name, so a gap in the numbering
    // shows as too few tiles.
    std::vector<std::shared_ptr<const Object>> out;
    const Dict* res = form_of(doc).get("Resources")->as_dict();
    const Dict* names = res->get("XObject")->as_dict();
    for (std::size_t i = 0;; ++i) {
        auto r = names->reference(fmt::format("T{}", i));
        if (!r) break;
        out.push_back(doc.get(r->num, r->generation));
    }
    return out;
}

TEST(Tiling, SizeRuleAndCounts) {
    struct Case {
        std::uint32_t w, h;
        Counts want;
    };
    // 2048 x 2048 is 4,194,304 pixels, exactly the limit, and stays an image; one more column tips
    // it over. The third case is one pixel over with a width of 1, where the overlap equals the
    // side and one column of tiles must still come out.
    for (const Case& c : {Case{2048, 2048, {0, 0}}, Case{2049, 2048, {1, 0}}, Case{1, 4194305, {1, 0}}}) {
        Doc d = page_with(c.w, c.h);
        EXPECT_EQ(tile_large_images(d.doc), c.want) << c.w << " x " << c.h;
        EXPECT_EQ(form_of(d.doc).name("Subtype"), c.want.tiled ? "Form" : "Image");
    }
}

TEST(Tiling, GridWithAndWithoutSoftMask) {
    // With an overlap of 1, 4,001 columns need ceil(4,000 / 2,000) = 2 tiles and 3,000 rows need
    // ceil(2,999 / 2,000) = 2.
    Doc d = page_with(4001, 3000);
    ASSERT_EQ(tile_large_images(d.doc), (Counts{1, 0}));
    const Dict& form = form_of(d.doc);
    EXPECT_EQ(form.name("Type"), "XObject");
    EXPECT_FALSE(form.contains("Matrix"));
    const std::string content = content_of(d.doc);
    // The scale is 2001 / 4001 across and 2001 / 3000 = 0.667 down. The first tile lies at the top
    // of the unit square, so its lower edge is at 1 - 0.667 = 0.333.
    EXPECT_TRUE(content.starts_with("q 0.5001249688 0 0 0.667 0 0.333 cm /T0 Do Q\n")) << content;
    auto tiles = tiles_of(d.doc);
    ASSERT_EQ(tiles.size(), 4u);
    // Grid order runs along a row first. The right-hand tiles go from column 2,000 to 4,001 and
    // are 2,001 wide as well; the lower ones stop at the image's last row and are 1,000 high.
    const std::vector<std::pair<std::int64_t, std::int64_t>> sizes = {{2001, 2001}, {2001, 2001}, {2001, 1000}, {2001, 1000}};
    const auto samples = grey(4001, 3000);
    for (std::size_t i = 0; i < 4; ++i) {
        const Stream& t = *tiles[i]->as_stream();
        EXPECT_EQ(t.dict.int_("Width"), sizes[i].first) << i;
        EXPECT_EQ(t.dict.int_("Height"), sizes[i].second) << i;
        EXPECT_EQ(t.dict.name("ColorSpace"), "DeviceGray");
        auto data = t.decoded_within(1 << 26);
        ASSERT_TRUE(data);
        const std::size_t x0 = (i % 2) * 2000, y0 = (i / 2) * 2000;
        const auto w = static_cast<std::size_t>(sizes[i].first);
        // Compares the four corners of the tile with the source, which takes in pixels shared with
        // its neighbours.
        for (std::size_t y : {std::size_t{0}, static_cast<std::size_t>(sizes[i].second - 1)})
            for (std::size_t x : {std::size_t{0}, w - 1})
                EXPECT_EQ((*data)[y * w + x], samples[(y0 + y) * 4001 + x0 + x]) << i;
    }

    // A soft mask removes the overlap, so 4,001 columns split into 2,000 + 2,000 + 1, and the last
    // column of tiles is one pixel wide. The 3,000 rows split into 2,000 + 1,000.
    Doc m = page_with(4001, 3000, "/SMask 11 0 R");
    m.put_stream(11, image_dict(4001, 3000), flate(grey(4001, 3000)));
    ASSERT_EQ(tile_large_images(m.doc), (Counts{1, 0}));
    auto soft = tiles_of(m.doc);
    ASSERT_EQ(soft.size(), 6u);
    const std::vector<std::int64_t> widths = {2000, 2000, 1, 2000, 2000, 1};
    for (std::size_t i = 0; i < 6; ++i) {
        const Dict& t = soft[i]->as_stream()->dict;
        EXPECT_EQ(t.int_("Width"), widths[i]) << i;
        EXPECT_EQ(t.int_("Height"), i < 3 ? 2000 : 1000) << i;
        auto r = t.reference("SMask");
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(dict_at(m.doc, r->num).int_("Width"), widths[i]);
    }
    // The soft mask itself is never tiled and stays as it was.
    EXPECT_EQ(dict_at(m.doc, 11).name("Subtype"), "Image");
}

TEST(Tiling, WhatEveryTileCarries) {
    // A colour-key mask, /OC and /Interpolate.
    Doc d = page_with(2100, 2100, "/Mask [0 10] /OC 20 0 R /Interpolate true /Metadata 21 0 R");
    ASSERT_EQ(tile_large_images(d.doc), (Counts{1, 0}));
    // /OC goes to the Form, which draws the tiles together, and /Metadata is not carried over.
    // Objects 20 and 21 need not exist, because the one reference is copied unresolved and the
    // other is not read.
    EXPECT_EQ(form_of(d.doc).reference("OC"), (ObjRef{20, 0}));
    EXPECT_FALSE(form_of(d.doc).contains("Metadata"));
    auto tiles = tiles_of(d.doc);
    ASSERT_EQ(tiles.size(), 4u);  // 2,100 - 1 over 2,000: two a side
    for (const auto& t : tiles) {
        const Dict& td = t->as_stream()->dict;
        ASSERT_TRUE(td.get("Mask") && td.get("Mask")->as_array());
        EXPECT_EQ(td.get("Interpolate")->as_bool(), true);
    }
    EXPECT_EQ(tiles[0]->as_stream()->dict.int_("Width"), 2001);

    // A stencil mask is tiled at one bit with /ImageMask and /Decode.
    Doc s = pages_doc({"/Contents 4 0 R /Resources << /XObject << /Im 10 0 R >> >>"});
    // A row of 4,001 bits takes 501 bytes. The dictionary has no /Type, /ColorSpace or
    // /BitsPerComponent: the image is found by its /Subtype, and /ImageMask alone sets one bit per
    // pixel.
    s.put_stream(10, "<< /Subtype /Image /Width 4001 /Height 2100 /ImageMask true /Decode [1 0] /Filter /FlateDecode >>",
                 flate(std::vector<std::uint8_t>(std::size_t{501} * 2100, 0xA5)));
    ASSERT_EQ(tile_large_images(s.doc), (Counts{1, 0}));
    auto st = tiles_of(s.doc);
    ASSERT_EQ(st.size(), 4u);
    for (const auto& t : st) {
        const Dict& td = t->as_stream()->dict;
        EXPECT_EQ(td.int_("BitsPerComponent"), 1);
        EXPECT_EQ(td.get("ImageMask")->as_bool(), true);
        EXPECT_TRUE(td.contains("Decode"));
    }
    auto bits = st[1]->as_stream()->decoded_within(1 << 24);
    ASSERT_TRUE(bits);
    EXPECT_EQ(bits->size(), std::size_t{251} * 2001);  // 2,001 columns from column 2,000
    // The tile starts at bit 2,000, which is byte 250 of the row. The repeated 0xA5 would come out
    // changed if the copy began inside a byte.
    EXPECT_EQ((*bits)[0], 0xA5);
}

TEST(Tiling, ImagesLeftAsTheyWere) {
    struct Case {
        const char* what;
        std::string extra;
        std::string mask;  // object 11
        std::string filter = "/FlateDecode";
        std::string space = "/DeviceGray";
        Counts want;
    };
    // The first three cases are turned down by tile_one for the size or kind of the mask, the
    // other three by StoredSamples::decode for the filter or colour space.
    const std::vector<Case> cases = {
        {"a soft mask of another size", "/SMask 11 0 R", image_dict(100, 100), "/FlateDecode", "/DeviceGray", {0, 1}},
        {"a soft-mask array", "/SMask [0 1]", "", "/FlateDecode", "/DeviceGray", {0, 1}},
        {"a mask of another kind", "/Mask 5", "", "/FlateDecode", "/DeviceGray", {0, 1}},
        {"JPEG 2000", "", "", "/JPXDecode", "/DeviceGray", {0, 1}},
        {"JPEG in CMYK", "", "", "/DCTDecode", "/DeviceCMYK", {0, 1}},
        {"an unknown colour space", "", "", "/FlateDecode", "/Spot", {0, 1}},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({"/Contents 4 0 R /Resources << /XObject << /Im 10 0 R >> >>"});
        // The samples are Flate data even under another filter name; JPEG 2000 is refused by the
        // filter's name, before the data is read.
        d.put_stream(10,
                     fmt::format("<< /Subtype /Image /Width 2100 /Height 2100 /ColorSpace {} /BitsPerComponent 8 /Filter {} {} >>",
                                 c.space, c.filter, c.extra),
                     flate(grey(2100, 2100)));
        if (!c.mask.empty()) d.put_stream(11, c.mask, flate(grey(100, 100)));
        const auto before = d.doc.get(10, 0);
        EXPECT_EQ(tile_large_images(d.doc), c.want) << c.what;
        EXPECT_TRUE(*d.doc.get(10, 0) == *before) << c.what;
    }
    // Over 80,000,000 pixels: left (nothing is decoded).
    Doc big = pages_doc({"/Contents 4 0 R"});
    // 10,000 x 8,001 is 80,010,000 pixels. The page names no image, which does not matter here:
    // candidates are found by scanning the objects, not by following the pages.
    big.put_stream(10, image_dict(10000, 8001), "x");
    EXPECT_EQ(tile_large_images(big.doc), (Counts{0, 1}));
    // An image another image uses as its mask is never tiled nor counted.
    Doc used = page_with(100, 100, "/Mask 11 0 R");
    // At 16,000,000 pixels object 11 is large enough to be a candidate. The reference from the
    // small image 10 takes it out, so it adds to neither count.
    used.put_stream(11, "<< /Subtype /Image /Width 4000 /Height 4000 /ImageMask true >>",
                    std::vector<std::uint8_t>(500 * 4000, 0));
    EXPECT_EQ(tile_large_images(used.doc), (Counts{0, 0}));
    // No large images: nothing changes.
    Doc none = page_with(64, 64);
    EXPECT_EQ(tile_large_images(none.doc), (Counts{0, 0}));
}

TEST(Tiling, NumberWriter) {
    // 1e-12 rounds to zero at ten decimals and must not appear with an exponent. The zeros of 2000
    // stand before the point, where trimming must not reach.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.5, "0.5"}, {1.0, "1"}, {0.0, "0"}, {1.0 / 3, "0.3333333333"}, {-0.25, "-0.25"}, {1e-12, "0"}, {2000.0, "2000"}};
    for (const auto& [v, want] : cases) EXPECT_EQ(number(v), want) << v;
}

TEST(Tiling, PopplerDrawsTiledDocumentsAsTheOriginals) {
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm not found; skipping the tiling drawing check";
    struct Case {
        std::uint32_t w, h;
        std::string extra;
        bool soft;
    };
    // One page per case, in one file each side, drawn in one call each.
    const std::vector<Case> cases = {{2049, 2049, "", false},
                                     {4001, 3000, "/SMask 90 0 R", true},
                                     {2100, 2100, "/Mask [0 40]", false},
                                     {12000, 2001, "", false}};
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        // Each case takes three numbers, for page, content and image: 3 to 14 in all, clear of the
        // soft mask at 90.
        const auto page = static_cast<std::uint32_t>(3 + 3 * k);
        kids += fmt::format("{} 0 R ", page);
        // One image pixel to one drawn pixel at 36 ppi: every tile edge
        // falls on a pixel edge, so a tile placed one pixel off shows.
        const double pw = c.w * 2.0, ph = c.h * 2.0;
        d.put(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R /Resources << /XObject "
                                "<< /Im {} 0 R >> >> >>",
                                pw, ph, page + 1, page + 2));
        d.put_stream(page + 1, "<< >>", fmt::format("q {} 0 0 {} 0 0 cm /Im Do Q", pw, ph));
        d.put_stream(page + 2, image_dict(c.w, c.h, c.extra), flate(smooth(c.w, c.h, 0)));
        if (c.soft) {
            // The phase of 500 gives the mask a picture of its own, so mixing up image and mask
            // tiles would alter the drawing.
            d.put_stream(c.extra.find("90") != std::string::npos ? 90 : 91, image_dict(c.w, c.h), flate(smooth(c.w, c.h, 500)));
        }
    }
    d.put(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, cases.size()));
    dovel_testing::TempDir tmp;
    dovel_cos::writer::WriteOptions options;
    auto write = [&](const Document& doc, const std::string& name) {
        auto bytes = dovel_cos::writer::write_full(doc, options);
        EXPECT_TRUE(bytes);
        const auto path = (tmp / name).string();
        EXPECT_TRUE(dovel_testing::write_file(path, bytes->data(), bytes->size()));
        return path;
    };
    // The original has to be saved first, because tiling changes the same document in place.
    const std::string before = write(d.doc, "before.pdf");
    // The soft mask at 90 is above the pixel limit too, but its use as a mask keeps it out of both
    // counts.
    EXPECT_EQ(tile_large_images(d.doc), (Counts{cases.size(), 0}));
    const std::string after = write(d.doc, "after.pdf");
    auto a = dovel_testing::run_tool({"pdftoppm", "-r", "36", "-gray", before}, "", 300);
    auto b = dovel_testing::run_tool({"pdftoppm", "-r", "36", "-gray", after}, "", 300);
    const auto pa = grey_pages(a.out), pb = grey_pages(b.out);
    ASSERT_EQ(pa.size(), cases.size());
    ASSERT_EQ(pb.size(), cases.size());
    for (std::size_t k = 0; k < pa.size(); ++k) {
        // Pages of different sizes compare as 255 and so fail the bound below, which otherwise
        // allows a mean of one grey level for differences in drawing.
        const double mean = mean_difference(pa[k], pb[k]);

        std::cout << fmt::format("tiled {} x {}: mean difference {:.3f}\n", cases[k].w, cases[k].h, mean);
        EXPECT_LE(mean, 1.0) << cases[k].w << " x " << cases[k].h;
    }
}

}  // namespace tiles_test
}  // namespace dovel_optimize::tiles
