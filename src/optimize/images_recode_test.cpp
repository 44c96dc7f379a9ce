// One image's decision: resampling and JPEG or Flate coding of grey and RGB
// images with their soft masks, the choice against the black-and-white
// coding, storing and counting decisions, shared JBIG2 dictionaries; and
// recolouring with its formulas, refusals and image budget.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cos/image_budget.h"
#include "filters/encode.h"
#include "filters/jbig2/encode.h"
#include "optimize/images.h"
#include "optimize/pool.h"
#include "optimize/test_fixture.h"
#include "testing/pdf_builder.h"

namespace dovel_optimize::images {
namespace recode_test {

using namespace fixture;
using dovel_cos::budget::ImageBudget;
using dovel_edit::convert_colours::ColourTarget;

// Stands for an image whose drawn size, and so its resolution, isn't known.
constexpr double kInf = std::numeric_limits<double>::infinity();

// After a failed encoding the test is marked as failed but goes on with empty data.
std::vector<std::uint8_t> flate(const std::vector<std::uint8_t>& data) {
    auto out = dovel_filters::encode(dovel_filters::Filter::Flate, {}, data);
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

// A smooth picture with some texture, `comps` bytes per pixel.
Samples picture(std::uint32_t w, std::uint32_t h, int comps) {
    // Each channel climbs at its own rate, so mixed-up channels would show, and the modulo term
    // adds texture that JPEG and Flate can't code away. The pixel at (1, 0) is 8, 9, 10. Values
    // wrap at 256, and the same arguments give the same picture.
    Samples out;
    out.reserve(std::size_t{w} * h * comps);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c)
                out.push_back(static_cast<std::uint8_t>((x * (c + 1) + y * 2 + ((x * 7 + y * 13) % 23)) & 0xFF));
    return out;
}

// The expected sizes in the cases below come from these numbers. Colour and grey images at 600 ppi
// go to 150, while 200 ppi is under the limit of 225 and keeps its size.
Settings standard() {
    Settings s;
    s.color = ImageSettings{150, 225, ImageCompression::jpeg(60), true};
    s.gray = s.color;
    s.mono = MonoSettings{300, 450, MonoCompression::ccitt_g4, true};
    return s;
}

// A document holding one image as object 10 (and what else the case puts).
struct ImageDoc {
    Doc d;
    // `extra` goes at the end of the dictionary. Some cases use it to give a key a second time, as
    // with /BitsPerComponent 4, and count on that later entry being the one used.
    void jpeg_image(std::uint32_t w, std::uint32_t h, int comps, std::uint8_t quality, const std::string& extra = "") {
        auto data = jpeg(picture(w, h, comps), static_cast<std::uint8_t>(comps), w, h, quality);
        ASSERT_TRUE(data);
        d.put_stream(10,
                     "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                         " /BitsPerComponent 8 /ColorSpace " + (comps == 1 ? "/DeviceGray" : "/DeviceRGB") +
                         " /Filter /DCTDecode " + extra + ">>",
                     *data);
    }
    void flate_image(std::uint32_t w, std::uint32_t h, const std::string& space, const Samples& samples,
                     const std::string& extra = "") {
        d.put_stream(10,
                     "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                         " /BitsPerComponent 8 /ColorSpace " + space + " /Filter /FlateDecode " + extra + ">>",
                     flate(samples));
    }
    // Proposes a change without storing it, and with a budget of its own, so a test can ask about
    // the same image several times at different resolutions. Storing is left to `apply`.
    Decision decide_at(double res, const Settings& s = standard(), std::unordered_set<std::uint32_t> bound = {}) {
        ImageBudget budget(d.doc);
        return decide(s, bound, d.doc, ObjRef{10, 0}, res, budget);
    }
};

TEST(Recompress, ColourPath) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        double res;
        ImageCompression c;
        Decision::Kind kind;
        std::int64_t new_w;
        const char* filter;
    };
    // Widths follow from 150 over the resolution: 400 * 150 / 600 = 100 and 60 * 150 / 900 = 10.
    // `retain` offers nothing unless the image is resampled, and then the JPEG source stays a
    // JPEG. The small image at 200 ppi is kept even with a JPEG setting, but at 900 ppi it is
    // replaced.
    const std::vector<Case> cases = {
        {"600 ppi to 150", 400, 400, 600, ImageCompression::jpeg(60), Decision::Replace, 100, "DCTDecode"},
        {"200 ppi recoded", 400, 400, 200, ImageCompression::jpeg(60), Decision::Replace, 400, "DCTDecode"},
        {"200 ppi retain", 400, 400, 200, ImageCompression::retain(), Decision::Kept, 0, nullptr},
        {"600 ppi retain", 400, 400, 600, ImageCompression::retain(), Decision::Replace, 100, "DCTDecode"},
        {"unknown res", 400, 400, kInf, ImageCompression::retain(), Decision::Kept, 0, nullptr},
        {"small not resampled", 60, 60, 200, ImageCompression::jpeg(60), Decision::Kept, 0, nullptr},
        {"small at 900 ppi", 60, 60, 900, ImageCompression::jpeg(60), Decision::Replace, 10, "DCTDecode"},
    };
    for (const auto& c : cases) {
        ImageDoc doc;
        doc.jpeg_image(c.w, c.h, 3, 95);
        Settings s = standard();
        s.color.compression = c.c;
        Decision got = doc.decide_at(c.res, s);
        ASSERT_EQ(got.kind, c.kind) << c.name;
        if (got.kind != Decision::Replace) continue;
        EXPECT_EQ(got.image.dict.int_("Width"), c.new_w) << c.name;
        EXPECT_EQ(got.image.dict.name("Filter"), c.filter) << c.name;
        // A replacement of the same width was only coded again, so it must not be marked as
        // resampled.
        EXPECT_EQ(got.resampled, c.new_w != c.w) << c.name;
        // The length of the data as stored in the file, still compressed, since that is what the
        // replacement has to beat.
        EXPECT_EQ(got.old_length, doc.d.doc.get(10, 0)->as_stream()->data.size());
        EXPECT_LT(got.image.data.size(), got.old_length) << c.name;
        EXPECT_EQ((ObjRef{10, 0}), got.id);
    }
    // A thin strip keeps a width of at least 1.
    ImageDoc strip;
    // At 1500 ppi the size falls to a tenth. The height goes from 5000 to 500, and the width of
    // 0.1 is raised to 1 instead of vanishing.
    strip.flate_image(1, 5000, "/DeviceGray", picture(1, 5000, 1));
    Settings zip_strip = standard();
    zip_strip.gray.compression = ImageCompression::zip();
    Decision thin = strip.decide_at(1500, zip_strip);
    ASSERT_EQ(thin.kind, Decision::Replace);
    EXPECT_EQ(thin.image.dict.int_("Width"), 1);
    EXPECT_EQ(thin.image.dict.int_("Height"), 500);
    // Zip: a JPEG source is stored with Flate when that is smaller.
    ImageDoc flat;
    flat.flate_image(200, 200, "/DeviceRGB", Samples(200 * 200 * 3, 90));
    auto data = jpeg(Samples(200 * 200 * 3, 90), 3, 200, 200, 95);
    // Takes the place of the Flate image put at object 10 just before. A single flat colour
    // shrinks far more under Flate than as a JPEG, so zip wins here.
    flat.d.put_stream(10, "<< /Width 200 /Height 200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>",
                      *data);
    Settings zip = standard();
    zip.color.compression = ImageCompression::zip();
    Decision z = flat.decide_at(200, zip);
    ASSERT_EQ(z.kind, Decision::Replace);
    EXPECT_EQ(z.image.dict.name("Filter"), "FlateDecode");
    EXPECT_FALSE(z.resampled);
    // A coarse JPEG coded again at a finer quality is no smaller: kept.
    ImageDoc coarse;
    coarse.jpeg_image(300, 300, 3, 20);
    Settings fine = standard();
    fine.color.compression = ImageCompression::jpeg(95);
    EXPECT_EQ(coarse.decide_at(200, fine).kind, Decision::Kept);
}

TEST(Recompress, ColourPathRefusals) {
    const std::vector<std::string> refused = {
        "/Decode [1 0 1 0 1 0]", "/Mask [0 10 0 10 0 10]", "/ImageMask true", "/ImageMask /true", "/Mask 5 0 R",
        "/BitsPerComponent 4"};
    for (const auto& extra : refused) {
        ImageDoc doc;
        // Has no /ImageMask true, so a /Mask pointing at it is no stencil. The case after the loop
        // differs in that entry alone and is replaced.
        doc.d.put_stream(5, "<< /Width 2 /Height 2 >>", "x");
        // At 600 ppi this image would be replaced without the extra entry, so a Kept result comes
        // from that entry. /ImageMask /true is a name, not a boolean, and stops the image all the
        // same.
        doc.jpeg_image(400, 400, 3, 95, extra);
        EXPECT_EQ(doc.decide_at(600).kind, Decision::Kept) << extra;
    }
    // A stencil /Mask stream is left as it is and does not stop the image.
    ImageDoc stencil;
    stencil.d.put_stream(5, "<< /Width 2 /Height 2 /ImageMask true >>", "x");
    stencil.jpeg_image(400, 400, 3, 95, "/Mask 5 0 R");
    EXPECT_EQ(stencil.decide_at(600).kind, Decision::Replace);
    // Indexed and CMYK images are not the colour path's.
    for (const std::string space : {"[/Indexed /DeviceRGB 255 <00>]", "/DeviceCMYK"}) {
        ImageDoc doc;
        // The samples fit the component count of the space, four for CMYK and one index for
        // Indexed, so the refusal is down to the space and not to missing data.
        doc.flate_image(100, 100, space, picture(100, 100, space == "/DeviceCMYK" ? 4 : 1));
        EXPECT_EQ(doc.decide_at(600).kind, Decision::Kept) << space;
    }
}

TEST(Recompress, SoftMaskFollowsTheImage) {
    ImageDoc doc;
    doc.d.put_stream(11, "<< /Type /XObject /Subtype /Image /Width 50 /Height 50 /BitsPerComponent 8 /ColorSpace "
                         "/DeviceGray /Filter /FlateDecode >>",
                     flate(picture(50, 50, 1)));
    doc.jpeg_image(400, 400, 3, 95, "/SMask 11 0 R");
    Decision got = doc.decide_at(600);
    ASSERT_EQ(got.kind, Decision::Replace);
    ASSERT_TRUE(got.soft_mask);
    EXPECT_EQ(got.soft_mask->first, (ObjRef{11, 0}));
    // The mask is fitted to the image's new size and not to its own resolution: the image shrinks
    // from 400 to 100 while the mask grows from 50 to 100.
    EXPECT_EQ(got.soft_mask->second.dict.int_("Width"), 100);
    EXPECT_EQ(got.soft_mask->second.dict.name("Filter"), "FlateDecode");
    // The image goes on naming object 11. `apply` has to store the new mask under that number for
    // the two to match.
    EXPECT_EQ(got.image.dict.reference("SMask"), (ObjRef{11, 0}));
    // Not resampled: the soft mask stays.
    Decision same = doc.decide_at(200);
    ASSERT_EQ(same.kind, Decision::Replace);
    EXPECT_FALSE(same.soft_mask);
    // /Matte stops the resampling; a mask that is not a stream stops the image.
    for (const char* mask : {"<< /Width 50 /Height 50 /BitsPerComponent 8 /Matte [0 0 0] >>",
                             "<< /Width 50 /Height 50 /BitsPerComponent 16 >>"}) {
        ImageDoc m;
        // The second mask fails through its 16 bits per component.
        m.d.put_stream(11, mask, flate(picture(50, 50, 1)));
        m.jpeg_image(400, 400, 3, 95, "/SMask 11 0 R");
        EXPECT_EQ(m.decide_at(600).kind, Decision::Kept) << mask;
    }
    ImageDoc not_stream;
    not_stream.d.put(11, "<< /Width 50 >>");
    not_stream.jpeg_image(400, 400, 3, 95, "/SMask 11 0 R");
    // Asked at 200 ppi, where nothing is resampled and a sound mask would have let the image
    // through, as shown above. What stops it is the mask being a plain dictionary.
    EXPECT_EQ(not_stream.decide_at(200).kind, Decision::Kept);
}

TEST(Recompress, BilevelAgainstColour) {
    // A grey image of only 0 and 255 at 8 bits: both paths may offer; the
    // one-bit coding is far smaller here.
    ImageDoc doc;
    Samples bw(400 * 400);
    // A chessboard with squares of 20 pixels.
    for (std::size_t i = 0; i < bw.size(); ++i) bw[i] = ((i / 400) / 20 + (i % 400) / 20) % 2 ? 255 : 0;
    doc.flate_image(400, 400, "/DeviceGray", bw);
    Decision got = doc.decide_at(200);
    ASSERT_EQ(got.kind, Decision::Replace);
    // One bit per component shows that the black-and-white coding won over the grey one, which
    // writes 8.
    EXPECT_EQ(got.image.dict.int_("BitsPerComponent"), 1);
    // A 1-bit mask the bilevel path declines is kept, not refused.
    ImageDoc mask;
    // The whole image is a single byte, so no coding can store it in less.
    mask.d.put_stream(10, "<< /Width 8 /Height 1 /ImageMask true >>", std::string("\x0F", 1));
    Decision kept = mask.decide_at(kInf);
    EXPECT_EQ(kept.kind, Decision::Kept);
    // `refused` is for images given up for the budget; one that simply has no better coding must
    // not raise that count.
    EXPECT_FALSE(kept.refused);
    // Not a stream.
    ImageDoc none;
    none.d.put(10, "<< /Width 8 >>");
    EXPECT_EQ(none.decide_at(600).kind, Decision::NotStream);
    // A spent budget: kept and refused, counted by apply.
    ImageDoc big;
    big.jpeg_image(400, 400, 3, 95);
    ImageBudget spent(big.d.doc);
    // Far below the 400 * 400 * 3 = 480,000 bytes of the decoded picture.
    spent.remaining = 1000;
    Decision r = decide(standard(), {}, big.d.doc, ObjRef{10, 0}, 600, spent);
    EXPECT_EQ(r.kind, Decision::Kept);
    EXPECT_TRUE(r.refused);
    Stats stats;
    bool jbig2 = false;
    std::vector<Held> held;
    apply(big.d.doc, r, stats, jbig2, held);
    // An empty decision leaves the counts alone: `images` is still 1 after both calls.
    apply(big.d.doc, Decision{}, stats, jbig2, held);
    EXPECT_EQ(stats.images, 1u);
    EXPECT_EQ(stats.images_refused, 1u);
}

TEST(Recompress, ApplyStoresAndCounts) {
    ImageDoc doc;
    doc.d.put_stream(11, "<< /Width 50 /Height 50 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                     picture(50, 50, 1));
    doc.jpeg_image(400, 400, 3, 95, "/SMask 11 0 R");
    Decision got = doc.decide_at(600);
    ASSERT_EQ(got.kind, Decision::Replace);
    // Taken from the decision before it is applied, to compare with what the counters say
    // afterwards.
    const std::uint64_t before = got.old_length, after = got.image.data.size();
    Stats stats;
    bool jbig2 = false;
    std::vector<Held> held;
    apply(doc.d.doc, got, stats, jbig2, held);
    EXPECT_EQ(stats.images, 1u);
    EXPECT_EQ(stats.images_resampled, 1u);
    // A resampled image is coded again as well, but it is counted under one heading only.
    EXPECT_EQ(stats.images_recompressed, 0u);
    EXPECT_EQ(stats.image_bytes_before, before);
    // Covers the image's own data; the new soft mask isn't added to it.
    EXPECT_EQ(stats.image_bytes_after, after);
    EXPECT_FALSE(jbig2);
    EXPECT_EQ(dict_at(doc.d.doc, 10).int_("Width"), 100);
    // The mask was written along with the image, under its old number.
    EXPECT_EQ(dict_at(doc.d.doc, 11).int_("Width"), 100);
}

// Bitmaps of the same forty glyph shapes (outlined, with a noisy inside;
// sample 0 the ink) set in rows at uneven spacing, in an order varied per image.
Samples glyph_page(std::uint32_t w, std::uint32_t h, int seed) {
    // One bit per pixel with rows filled up to whole bytes. The page starts white, all bits set,
    // and `set` clears the bits of the ink. For x = 10 that is the mask 0x20 in byte 1 of the row.
    const std::uint32_t stride = (w + 7) / 8;
    Samples out(std::size_t{stride} * h, 0xFF);
    auto set = [&](std::uint32_t x, std::uint32_t y) {
        out[y * stride + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    };
    // A small generator of its own gives the same page for the same seed on every platform. Tests
    // can therefore make the expected bitmap again instead of keeping it.
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(seed) * 7919u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped before
        // `%` is applied.
        return state >> 8;
    };
    // Glyphs are 12 x 16 pixels, rows start 22 apart and columns 14 to 19 apart. At least two
    // white columns remain between neighbours, so the glyphs don't touch and can be told apart as
    // symbols.
    for (std::uint32_t row = 2; row + 20 < h; row += 22)
        for (std::uint32_t col = 2 + next() % 5; col + 14 < w; col += 14 + next() % 6) {
            const std::uint32_t shape = next() % 40;
            for (std::uint32_t y = 0; y < 16; ++y)
                for (std::uint32_t x = 0; x < 12; ++x) {
                    // Depends on the shape and the pixel but not on the seed, so shape 7 looks the
                    // same on all pages. Without that there would be nothing for the images to
                    // share in a common dictionary.
                    const std::uint32_t hash = (shape * 2654435761u) ^ ((y * 12 + x) * 2246822519u);
                    // The solid outline holds the scattered inner pixels together within one
                    // frame.
                    const bool edge = x == 0 || y == 0 || x == 11 || y == 15;
                    if (edge || ((hash >> 13) & 1)) set(col + x, row + y);
                }
        }
    return out;
}

// Stores the page of this seed as object `num` and returns the proposal for it. Nothing is applied
// yet, and the infinite resolution keeps the bitmap at its size, so it can be compared bit by bit
// later.
Decision jbig2_decision(Doc& d, std::uint32_t num, int seed) {
    const Samples bits = glyph_page(640, 480, seed);
    d.put_stream(num, "<< /Width 640 /Height 480 /ImageMask true >>", bits);
    Settings s = standard();
    s.mono.compression = MonoCompression::jbig2;
    ImageBudget budget(d.doc);
    return decide(s, {}, d.doc, ObjRef{num, 0}, kInf, budget);
}

TEST(Recompress, SharedSymbolDictionaries) {
    Doc d;
    Stats stats;
    bool jbig2 = false;
    std::vector<Held> held;
    for (std::uint32_t i = 0; i < 15; ++i) {
        Decision got = jbig2_decision(d, 20 + i, static_cast<int>(i));
        ASSERT_EQ(got.kind, Decision::Replace);
        // The decision carries the bitmap along, which the later trial with a shared dictionary
        // works from.
        ASSERT_TRUE(got.bitmap) << i;
        apply(d.doc, std::move(got), stats, jbig2, held);
    }
    // The flag is raised once a JBIG2 image is stored; in the JPEG case above it stays false.
    EXPECT_TRUE(jbig2);
    // Fifteen images are stored with codings of their own and wait here for a group to fill.
    EXPECT_EQ(held.size(), 15u);
    const std::uint64_t after_alone = stats.image_bytes_after;
    // The 16th triggers the trial at once; the group commits.
    apply(d.doc, jbig2_decision(d, 35, 15), stats, jbig2, held);
    EXPECT_TRUE(held.empty());
    EXPECT_LT(stats.image_bytes_after, after_alone + dict_at(d.doc, 35).get("Width")->as_int().value_or(0) * 1000);
    // Object 20 was stored first, long before the group was full. Finding the globals in it shows
    // that images already written are replaced when the group commits.
    const Dict* parms = dict_at(d.doc, 20).get("DecodeParms") ? dict_at(d.doc, 20).get("DecodeParms")->as_dict()
                                                               : nullptr;
    ASSERT_NE(parms, nullptr);
    auto globals = parms->reference("JBIG2Globals");
    ASSERT_TRUE(globals);
    // Each image still decodes to its own bitmap through the shared globals.
    for (std::uint32_t i = 0; i < 16; ++i) {
        ImageBudget budget(d.doc);
        const Object stored = at(d.doc, 20 + i);
        // A bitmap has 80 bytes per row and 480 rows, 38,400 in all, well within this limit.
        auto decoded = budget.decode(d.doc, *stored.as_stream(), 1 << 20);
        ASSERT_TRUE(decoded) << i;
        // Brings the decoded data to the length of the bitmap, so that the comparison covers the
        // pixel rows and nothing after them.
        decoded->resize(glyph_page(640, 480, static_cast<int>(i)).size());
        EXPECT_EQ(*decoded, glyph_page(640, 480, static_cast<int>(i))) << i;
    }
    // A 17th starts a new group; a group of one is never shared.
    apply(d.doc, jbig2_decision(d, 40, 3), stats, jbig2, held);
    EXPECT_EQ(held.size(), 1u);
    const Object before = at(d.doc, 40);
    // Run on a single held image: the list is emptied, but the stored object stays exactly as it
    // was.
    share(d.doc, held, stats);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(at(d.doc, 40), before);
}

TEST(Recompress, Resample) {
    const Samples grey(40 * 30, 77);
    // Covers shrinking both ways, the height alone, the width alone, and by ratios that aren't
    // whole.
    for (auto [nw, nh] : {std::pair{10u, 10u}, {40u, 3u}, {1u, 30u}, {13u, 7u}}) {
        auto got = resample(grey, 1, 40, 30, nw, nh);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), std::size_t{nw} * nh);
        // Exactly 77 throughout: the weights must add up to one at the borders too, or the edge
        // samples would come out darker or brighter.
        EXPECT_EQ(*got, Samples(std::size_t{nw} * nh, 77)) << nw << "x" << nh;
    }
    // RGB keeps its channels apart; the same size gives the same samples.
    Samples rgb;
    for (int i = 0; i < 20 * 20; ++i) rgb.insert(rgb.end(), {10, 200, 90});
    auto small = resample(rgb, 3, 20, 20, 5, 5);
    ASSERT_TRUE(small);
    for (std::size_t i = 0; i < small->size(); i += 3) EXPECT_EQ(Samples(small->begin() + i, small->begin() + i + 3),
                                                                 (Samples{10, 200, 90}));
    const Samples pic = picture(31, 17, 3);
    // Texture would be softened by any filtering, so this holds only if the same size skips it or
    // has no effect at all.
    EXPECT_EQ(resample(pic, 3, 31, 17, 31, 17), pic);
    // A ramp stays monotone and inside its range; a wide-to-tall reduction
    // takes the other pass order and agrees on flat images.
    Samples ramp(200);
    for (int i = 0; i < 200; ++i) ramp[i] = static_cast<std::uint8_t>(i);
    auto r = resample(ramp, 1, 200, 1, 50, 1);
    ASSERT_TRUE(r);
    for (std::size_t i = 1; i < r->size(); ++i) EXPECT_GE((*r)[i], (*r)[i - 1]);
    // The width shrinks a thousandfold while the height grows as much, so the intermediate picture
    // differs greatly in size between the two pass orders.
    auto tall = resample(Samples(2000 * 2, 5), 1, 2000, 2, 2, 2000);
    ASSERT_TRUE(tall);
    EXPECT_EQ(*tall, Samples(2 * 2000, 5));
    // Too few samples.
    EXPECT_FALSE(resample(Samples(10), 1, 4, 4, 2, 2));
    // A 4 x 4 picture needs 16 samples; ten or none are refused instead of being read past their
    // end.
    EXPECT_FALSE(resample(Samples(), 1, 4, 4, 2, 2));
}

TEST(Recompress, ImageStreamAndShares) {
    // Holds entries that belong to the old coding beside ones that describe the image itself. The
    // first kind must go or be rewritten with the new data, the second must come through.
    const Dict d = parse_dict("<< /Type /XObject /Subtype /Image /Width 9 /Height 9 /BitsPerComponent 4 /ColorSpace "
                              "/DeviceGray /Filter /DCTDecode /DecodeParms << /ColorTransform 0 >> /Decode [0 1] "
                              "/Length 5 /DL 7 /SMask 4 0 R /Interpolate true >>");
    // Eight samples for a 4 x 2 picture in one channel.
    const Samples s(4 * 2, 128);
    auto z = image_stream(d, s, 1, 4, 2, ImageCompression::zip(), true);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->dict.name("Filter"), "FlateDecode");
    // These describe the old data. Left in place, they would make a reader decode the new samples
    // wrongly.
    for (const char* gone : {"DecodeParms", "Decode", "Length", "DL"}) EXPECT_FALSE(z->dict.contains(gone)) << gone;
    EXPECT_EQ(z->dict.int_("Width"), 4);
    EXPECT_EQ(z->dict.int_("BitsPerComponent"), 8);
    // Values are replaced where they stand, so the order of the dictionary's entries is kept.
    EXPECT_EQ(z->dict.position("Width"), d.position("Width"));
    EXPECT_TRUE(z->dict.contains("SMask"));
    EXPECT_TRUE(z->dict.contains("Interpolate"));
    // The last argument decides what `retain` means: true gives a JPEG at quality 80, false gives
    // Flate. With an explicit compression it makes no difference, as the JPEG at quality 30 below
    // shows with false.
    auto j = image_stream(d, s, 1, 4, 2, ImageCompression::retain(), true);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dict.name("Filter"), "DCTDecode");
    EXPECT_EQ(j->data.to_vector(), *jpeg(s, 1, 4, 2, 80));
    auto f = image_stream(d, s, 1, 4, 2, ImageCompression::retain(), false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dict.name("Filter"), "FlateDecode");
    auto q = image_stream(d, s, 1, 4, 2, ImageCompression::jpeg(30), false);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->data.to_vector(), *jpeg(s, 1, 4, 2, 30));
    // 4 x 3 would need 12 samples.
    EXPECT_FALSE(image_stream(d, s, 1, 4, 3, ImageCompression::zip(), false));

    struct Case {
        const char* dict;
        bool expected;
    };
    // The size limit is 8192 * 8192 = 67,108,864 pixels, still accepted, and one more row is too
    // much. A whole number written as a real is fine for the width. A colour space given by
    // reference is turned down, as only the dictionary itself is at hand here.
    const std::vector<Case> cases = {
        {"<< /Width 100 /Height 100 /ImageMask true >>", true},
        {"<< /Width 100 /Height 100 /ColorSpace /DeviceGray >>", true},
        {"<< /Width 100.0 /Height 100 /ColorSpace /DeviceGray >>", true},
        {"<< /Width 8192 /Height 8192 /ColorSpace /DeviceGray >>", true},
        {"<< /Width 8192 /Height 8193 /ColorSpace /DeviceGray >>", false},
        {"<< /Width 100 /Height 100 /ColorSpace [/Indexed /DeviceRGB 1 <>] >>", false},
        {"<< /Width 100 /Height 100 /ColorSpace 5 0 R >>", false},
        {"<< /Width -1 /Height 100 /ImageMask true >>", false},
        {"<< /Height 100 /ImageMask true >>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shares(parse_dict(c.dict)), c.expected) << c.dict;
}

// ---- recolouring ----

Samples recoloured(const Samples& in, const std::string& space, ColourTarget t, std::uint8_t out_comps) {
    // One row, as wide as there are pixels in `in`.
    const std::uint32_t w = static_cast<std::uint32_t>(in.size() / (space == "/DeviceGray" ? 1 : 3));
    ImageDoc doc;
    doc.flate_image(w, 1, space, in);
    ImageBudget budget(doc.d.doc);
    auto got = recolour_image(doc.d.doc, *at(doc.d.doc, 10).as_stream(), t, budget);
    EXPECT_TRUE(got);
    if (!got) return {};
    // Wraps the converted data in a bare dictionary with size and filter, so that `pixels` undoes
    // the compression and no more. It names Flate, which fits because the source image is a Flate
    // one too.
    auto samples = pixels(doc.d.doc, Stream::from_raw(parse_dict("<< /Width " + std::to_string(w) +
                                                                 " /Height 1 /Filter /FlateDecode >>"),
                                                      got->data.to_vector()),
                          out_comps, budget);
    EXPECT_TRUE(samples);
    return samples ? *samples : Samples{};
}

TEST(Recolour, Formulas) {
    // Results are cut off, not rounded: 299 * 255 / 1000 = 76.2 gives 76, and green's 149.7 gives
    // 149.
    EXPECT_EQ(recoloured({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0}, "/DeviceRGB", ColourTarget::Gray, 1),
              (Samples{76, 149, 29, 255, 0}));
    // Black is 255 minus the largest channel, and the other inks are scaled to what remains. For
    // (128, 64, 0) black is 127, magenta 255 * 64 / 128 = 127.5, cut to 127, and yellow 255. Pure
    // black becomes black ink alone, without a division by zero.
    EXPECT_EQ(recoloured({255, 0, 0, 128, 64, 0, 0, 0, 0, 255, 255, 255}, "/DeviceRGB", ColourTarget::Cmyk, 4),
              (Samples{0, 255, 255, 0, 0, 127, 255, 127, 0, 0, 0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(recoloured({200}, "/DeviceGray", ColourTarget::Rgb, 3), (Samples{200, 200, 200}));
    // Grey turns into black ink only: 255 - 200 = 55.
    EXPECT_EQ(recoloured({200}, "/DeviceGray", ColourTarget::Cmyk, 4), (Samples{0, 0, 0, 55}));
}

TEST(Recolour, StreamsAndRefusals) {
    ImageDoc rgb;
    // This /Decode is the default for RGB and changes nothing, so the image is accepted.
    rgb.flate_image(20, 10, "/DeviceRGB", picture(20, 10, 3), "/Decode [0 1 0 1 0 1] /Intent /Perceptual");
    ImageBudget budget(rgb.d.doc);
    const Stream source = *at(rgb.d.doc, 10).as_stream();
    auto cmyk = recolour_image(rgb.d.doc, source, ColourTarget::Cmyk, budget);
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(cmyk->dict.name("ColorSpace"), "DeviceCMYK");
    EXPECT_EQ(cmyk->dict.name("Filter"), "FlateDecode");
    // The old array has three pairs and would not fit the four CMYK components.
    EXPECT_FALSE(cmyk->dict.contains("Decode"));
    EXPECT_EQ(cmyk->dict.name("Intent"), "Perceptual");
    EXPECT_EQ(cmyk->dict.position("ColorSpace"), source.dict.position("ColorSpace"));
    // An image already in the target space has nothing to convert and gives no result.
    EXPECT_FALSE(recolour_image(rgb.d.doc, source, ColourTarget::Rgb, budget));

    // JPEG back as JPEG at quality 80, of the formula's grey samples.
    ImageDoc j;
    j.jpeg_image(32, 16, 3, 90);
    const Stream js = *at(j.d.doc, 10).as_stream();
    auto grey = recolour_image(j.d.doc, js, ColourTarget::Gray, budget);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->dict.name("Filter"), "DCTDecode");
    EXPECT_EQ(grey->dict.name("ColorSpace"), "DeviceGray");
    // Our own decoding is the start, as in the converter itself. The expected JPEG can then be
    // compared byte for byte, without a tolerance for another decoder.
    auto decoded = pixels(j.d.doc, js, 3, budget);
    ASSERT_TRUE(decoded);
    Samples y;
    for (std::size_t i = 0; i < decoded->size(); i += 3)
        y.push_back(static_cast<std::uint8_t>((299 * (*decoded)[i] + 587 * (*decoded)[i + 1] + 114 * (*decoded)[i + 2]) /
                                              1000));
    EXPECT_EQ(grey->data.to_vector(), *jpeg(y, 1, 32, 16, 80));

    // A soft mask without /Matte stays; with /Matte the image is refused.
    ImageDoc masked;
    // One byte of data can't fill 20 x 10 pixels. The conversion still works, so the mask's
    // samples aren't needed for it.
    masked.d.put_stream(11, "<< /Width 20 /Height 10 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "x");
    masked.flate_image(20, 10, "/DeviceRGB", picture(20, 10, 3), "/SMask 11 0 R");
    auto kept_mask = recolour_image(masked.d.doc, *at(masked.d.doc, 10).as_stream(), ColourTarget::Gray, budget);
    ASSERT_TRUE(kept_mask);
    EXPECT_EQ(kept_mask->dict.reference("SMask"), (ObjRef{11, 0}));

    // Object 12 is a proper stencil, yet a /Mask is refused here, unlike in the resampling path.
    // Object 13 has /Matte, which ties the colours to a backdrop in the old space. Grey is refused
    // as already being the target, and the last case gives /Width as a reference.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/DeviceRGB", "/Mask [0 0 0 0 0 0]"},       {"/DeviceRGB", "/Mask 12 0 R"},
        {"/DeviceRGB", "/ImageMask true"},           {"/DeviceRGB", "/SMask 13 0 R"},
        {"/DeviceRGB", "/Decode [1 0 1 0 1 0]"},     {"/DeviceCMYK", ""},
        {"[/Indexed /DeviceRGB 255 <00>]", ""},      {"[/Separation /S /DeviceRGB 1 0 R]", ""},
        {"/DeviceGray", ""},                         {"/DeviceRGB", "/Width 12 0 R"},
    };
    for (const auto& [space, extra] : refused) {
        ImageDoc doc;
        doc.d.put_stream(12, "<< /Width 1 /Height 1 /ImageMask true >>", "x");
        doc.d.put_stream(13, "<< /Width 1 /Height 1 /Matte [0 0 0] >>", "x");
        doc.flate_image(20, 10, space, picture(20, 10, 3), extra);
        EXPECT_FALSE(recolour_image(doc.d.doc, *at(doc.d.doc, 10).as_stream(), ColourTarget::Gray, budget))
            << space << " " << extra;
    }
    // Object 12 holds 8, which would be a fitting depth, but a depth given by reference is refused
    // as well.
    for (const char* bpc : {"1", "16", "12 0 R"}) {
        Doc d;
        d.put(12, "8");
        d.put_stream(10, std::string("<< /Width 20 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent ") + bpc + " >>",
                     picture(20, 10, 3));
        EXPECT_FALSE(recolour_image(d.doc, *at(d.doc, 10).as_stream(), ColourTarget::Gray, budget)) << bpc;
    }
}

TEST(Recolour, BombImagesStopAtTheBudget) {
    // 2,000 images of 80,000,000 RGB pixels each, a few hundred bytes each
    // on file (Flate over Flate): one run's budget decodes only the first
    // few and refuses the rest without decoding them.
    const std::uint32_t w = 10000, h = 8000;
    // 240,000,000 zero bytes. The first pass shrinks them to a long repetitive stream, which the
    // second one shrinks again.
    const auto inner = flate(Samples(std::size_t{w} * h * 3, 0));
    const auto outer = flate(inner);
    Doc d;
    const std::string dict = "<< /Width 10000 /Height 8000 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter "
                             "[/FlateDecode /FlateDecode] >>";
    ImageBudget budget(d.doc);
    // 1,073,741,824 bytes are enough for four decoded images, 960,000,000 bytes, but not for a
    // fifth.
    budget.remaining = 1ull << 30;
    const Stream bomb = stream(dict, outer);
    const auto start = std::chrono::steady_clock::now();
    int converted = 0;
    // The same stream each time, with one budget for all: what is tested is that the allowance
    // adds up over images, not that a single one is stopped.
    for (int i = 0; i < 2000; ++i)
        if (recolour_image(d.doc, bomb, ColourTarget::Gray, budget)) ++converted;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(converted, 4);
    // The 2000 images less the four at most that fit.
    EXPECT_GE(budget.refused, 1996u);
    // Nothing is left over after a refusal, so the images that follow are turned away without a
    // decoding attempt.
    EXPECT_EQ(budget.remaining, 0u);
    // Decoding all 2000 would mean 480 billion bytes; the time limit shows that refusals are
    // cheap.
    EXPECT_LT(seconds, 60.0);
}

// A file of `count` JBIG2 stencil images on one page, image i holding the
// page data of variant i % 4, all naming one Flate-compressed globals stream
// (object 5); the variants' bitmaps beside it.
struct SharedGlobalsFile {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::vector<Samples> variants;
    // Length before the Flate compression in the file; the test uses it to make sure there are
    // globals at all.
    std::size_t globals_size = 0;
    std::uint32_t count = 0;
};

// Small enough for 2,000 images, with room for two rows of glyphs, at heights 2 and 24.
constexpr std::uint32_t kGlobalsW = 160, kGlobalsH = 48;

// The variants depend on the seeds 0 to 3 and not on `count`, so files of different length hold
// the same four bitmaps. The test relies on this when it compares costs and pixels between a short
// and a long file.
SharedGlobalsFile shared_globals_file(std::uint32_t count) {
    SharedGlobalsFile out;
    out.count = count;
    std::vector<dovel_filters::jbig2::RasterView> views;
    for (int k = 0; k < 4; ++k) out.variants.push_back(glyph_page(kGlobalsW, kGlobalsH, k));
    for (const Samples& v : out.variants) views.push_back({v, kGlobalsW, kGlobalsH});
    // One call codes the four bitmaps together, giving one globals stream and a page for each of
    // them.
    auto enc = dovel_filters::jbig2::encode_jbig2_shared(views);
    EXPECT_TRUE(enc && *enc);
    if (!enc || !*enc) return out;
    // Each page is dereferenced below, so a bitmap that couldn't be coded shows up here first.
    for (const auto& page : (*enc)->pages) EXPECT_TRUE(page);
    out.globals_size = (*enc)->globals.size();
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    std::string names, content;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Image objects start at 100, clear of the fixed objects 1 to 5.
        names += fmt::format("/I{} {} 0 R ", i, 100 + i);
        // 160 pixels over 120 points: 96 ppi, below any resampling.
        content +=
            fmt::format("q 120 0 0 36 {} {} cm /I{} Do Q\n", (i % 5) * 120, (i / 5) % 20 * 36, i);
    }
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << " + names +
                    ">> >> >>");
    b.stream(4, "", content);
    const auto globals = flate((*enc)->globals);
    b.stream(5, "/Filter /FlateDecode", std::string(globals.begin(), globals.end()));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Image 6 gets the page of variant 2, so each variant is used equally often when `count`
        // is a multiple of 4.
        const auto& page = *(*enc)->pages[i % 4];
        b.stream(100 + i,
                 fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ImageMask true "
                             "/Filter /JBIG2Decode "
                             "/DecodeParms << /JBIG2Globals 5 0 R >>",
                             kGlobalsW, kGlobalsH),
                 std::string(page.begin(), page.end()));
    }
    const std::string text = b.build();
    out.bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    return out;
}

// What the image pass spends from a fresh allowance on a freshly opened
// file, and the globals entries cached after it; with `decoded_after`, every
// image decoded again after the pass.
struct PassRun {
    std::uint64_t spent = 0;
    std::size_t cached = 0;
};

// Opens the file anew each time, so that the cache of globals starts empty and the cost of filling
// it is part of what is measured.
PassRun pass_over(const SharedGlobalsFile& file, std::vector<Samples>* decoded_after = nullptr) {
    auto opened = dovel_cos::document::Document::open(file.bytes);
    EXPECT_TRUE(opened);
    if (!opened) return {};
    Document& doc = *opened;
    ImageBudget budget(doc);
    // Noted before the pass, since the budget only tells what is left.
    const std::uint64_t start = budget.remaining;
    Stats stats;
    Progress progress;
    // JBIG2 coding decodes every JBIG2 image to code it again.
    Settings settings = standard();
    settings.mono.compression = MonoCompression::jbig2;
    EXPECT_TRUE(run(doc, {ObjRef{3, 0}}, settings, stats, progress, budget));
    // The cache is shared with the pass's workers, so its entries are read under its lock.
    PassRun r{start - budget.remaining, doc.jbig2_globals_cache->lock()->entries.size()};
    if (decoded_after) {
        for (std::uint32_t i = 0; i < file.count; ++i) {
            const Object image = at(doc, 100 + i);
            // A budget for each image, so that a long file can't run out of allowance halfway
            // through the decoding.
            ImageBudget fresh(doc);
            Samples got;
            if (image.as_stream())
                if (auto d = fresh.decode(doc, *image.as_stream(), 1 << 20)) got = std::move(*d);
            // A failed decoding adds an empty entry. The list keeps its alignment with the image
            // numbers, and the caller's length check reports the right one.
            decoded_after->push_back(std::move(got));
        }
    }
    return r;
}

// 2,000 images naming one globals stream: the globals are decoded and
// cached once (at most once more for each worker that missed the cache
// while another decoded them), and every image comes out as its bitmap.
TEST(Recompress, GlobalsSharedByTwoThousandImages) {
    const SharedGlobalsFile four = shared_globals_file(4);
    const SharedGlobalsFile many = shared_globals_file(2000);
    ASSERT_GT(four.globals_size, 0u);
    // What decoding the globals costs, and the four variants once each
    // with the globals decoded once (on the calling thread: a short list).
    auto opened = dovel_cos::document::Document::open(four.bytes);
    ASSERT_TRUE(opened);
    // An allowance of 2^40 can't run out here, so the difference afterwards is the plain cost of
    // decoding the globals.
    const std::uint64_t full = std::uint64_t{1} << 40;
    std::uint64_t left = full;
    ASSERT_TRUE(opened->jbig2_globals(*at(*opened, 100).as_stream(), left));
    const std::uint64_t globals_once = full - left;
    ASSERT_GT(globals_once, 0u);
    const PassRun cold_four = pass_over(four);
    EXPECT_EQ(cold_four.cached, 1u);
    ASSERT_GT(cold_four.spent, globals_once);
    // Taking the globals off leaves the cost of the four pages. It holds because the short list
    // decodes the globals a single time.
    const std::uint64_t images_four = cold_four.spent - globals_once;
    std::vector<Samples> decoded;
    const PassRun all = pass_over(many, &decoded);
    EXPECT_EQ(all.cached, 1u);
    // 2000 images are 500 rounds of the four variants. The lower bound has the globals decoded
    // once, the upper one adds one more decoding for each possible worker. Decoding them for every
    // image would cost 2000 times `globals_once` and break the upper bound.
    EXPECT_GE(all.spent, 500 * images_four + globals_once);
    EXPECT_LE(all.spent, 500 * images_four + (kMaxThreads + 1) * globals_once);
    ASSERT_EQ(decoded.size(), 2000u);
    // 20 bytes per row and 48 rows, 960 in all.
    const std::size_t size = std::size_t{(kGlobalsW + 7) / 8} * kGlobalsH;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        ASSERT_GE(decoded[i].size(), size) << i;
        // Cut to the pixel rows after the length check, so that a short result fails instead of
        // being filled up with zeros.
        decoded[i].resize(size);
        ASSERT_EQ(decoded[i], four.variants[i % 4]) << i;
    }
}

}  // namespace recode_test
}  // namespace dovel_optimize::images
