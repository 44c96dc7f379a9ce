// Image drawing of the page renderer: pixels of magnified and minified
// images (nearest, area averaging, snapping onto whole pixels), the sampling
// quality chosen, stencil masks in colours and patterns, alpha planes of the
// image's size, of half its size and larger, bitmap Type 3 glyphs, the decode
// size hint, large rasters read a row at a time and every refusal with its
// record.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lurra/render/render_test_util.h"
#include "lurra/interpret/x_object/decode.h"
#include "lurra/render/renderer.h"
#include "filters/fax/fax_codec.h"
#include "filters/ccitt.h"
#include "lurra/syntax/codec_fixtures.h"
#include "lurra/syntax/filter/ccitt.h"
#include "lurra/syntax/test_doc.h"
#include "lurra/syntax/filter/dct.h"
#include "lurra/syntax/filter/lzw_flate.h"
#include "sprent/common/fault.h"

namespace lurra {
namespace {

using namespace render_test;
namespace sf = sprent_common::flatten;
using li::x_object::DecodedMask;
using li::x_object::DecodedRaster;
using li::x_object::RasterForm;

std::vector<std::string>& logged() {
    static std::vector<std::string> v;
    return v;
}
void capture(const char* target, const char* message) { logged().push_back(std::string(target) + ": " + message); }
struct LogCapture {
    LogCapture() {
        logged().clear();
        sprent_common::log::set_warning_sink(capture);
    }
    ~LogCapture() { sprent_common::log::set_warning_sink(nullptr); }
};

// A 100 × 100 page drawing `content` with XObjects /Im1 (object 10) and
// /Im2 (11), streams numbered from 10 with their dictionaries and data, and
// extra resource entries.
std::string image_page(const std::string& content, const std::map<std::uint32_t, std::pair<std::string, std::string>>& streams,
                       const std::string& resources = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im1 10 0 R "
                "/Im2 11 0 R >> " + resources + " >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    for (const auto& [n, s] : streams) b.stream(n, s.first, s.second);
    return b.build();
}

std::string rgb_image(int w, int h, const std::string& more = "") {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + more;
}
std::string gray_image(int w, int h, const std::string& more = "") {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /DeviceGray /BitsPerComponent 8 " + more;
}

TEST(ImageDrawing, MagnifiedImagesKeepTheirPixels) {
    // Red, green / blue, white over the whole page: each pixel a quadrant,
    // with hard edges between them.
    const std::string px("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
    for (const std::string more : {"", "/Interpolate true"}) {
        const auto r = render(open(image_page("q 100 0 0 100 0 0 cm /Im1 Do Q", {{10, {rgb_image(2, 2, more), px}}})));
        ASSERT_EQ(r.w, 100);
        EXPECT_EQ(r.at(10, 10), kRed) << more;
        EXPECT_EQ(r.at(90, 10), (Px{0, 255, 0, 255})) << more;
        EXPECT_EQ(r.at(10, 90), kBlue) << more;
        EXPECT_EQ(r.at(90, 90), kWhite) << more;
        if (more.empty()) {
            EXPECT_EQ(r.at(49, 10), kRed);
            EXPECT_EQ(r.at(50, 10), (Px{0, 255, 0, 255}));
        }
    }
}

TEST(ImageDrawing, MinifiedImagesAreAveragedOntoWholePixels) {
    // 200 × 100 columns alternating black and white, drawn into 50 × 25
    // points at (10.3, 20.6): averaged to 50 × 25 grey pixels placed on
    // columns 10 … 59 and rows 54 … 78.
    std::string px;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) px.push_back(x % 2 ? '\xff' : '\x00');
    const auto r = render(open(image_page("q 50 0 0 25 10.3 20.6 cm /Im1 Do Q", {{10, {gray_image(200, 100), px}}})));
    const Px grey{128, 128, 128, 255};
    for (int y = 54; y <= 78; ++y)
        for (int x = 10; x <= 59; ++x) ASSERT_EQ(r.at(x, y), grey) << x << "," << y;
    for (int x : {9, 60}) EXPECT_EQ(r.at(x, 60), kWhite) << x;
    for (int y : {53, 79}) EXPECT_EQ(r.at(30, y), kWhite) << y;
}

TEST(ImageDrawing, ImagesDrawnAboutTheirOwnSizeCoverTheirPixelsWithEveryColumn) {
    // A 20 × 4 white image with one black column, drawn about its own size.
    const auto image = [](int black) {
        std::string px;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 20; ++x) px.push_back(x == black ? '\x00' : '\xff');
        return px;
    };
    const auto row = [](const Rendered& r) {
        std::vector<int> v;
        for (int x = 28; x <= 52; ++x) v.push_back(r.at(x, 48)[0]);
        return v;
    };
    // Drawn 19.2 pixels wide from x = 30: its 20 columns on the 20 pixels it
    // touches, the black one (12) on pixel 42; sampled where it falls the
    // column would fall between two pixel centres and drop out.
    {
        const auto r = render(open(image_page("q 19.2 0 0 4 30 50 cm /Im1 Do Q", {{10, {gray_image(20, 4), image(12)}}})));
        const auto v = row(r);
        for (int x = 28; x <= 52; ++x)
            EXPECT_EQ(v[x - 28], x == 42 ? 0 : 255) << x;
    }
    // Drawn at its own size from x = 30.5: spread over the 21 pixels it
    // touches (30 … 50), the black column (10) over pixels 40 and 41 instead
    // of all on pixel 40, half a pixel from where it lies.
    {
        const auto r = render(open(image_page("q 20 0 0 4 30.5 50 cm /Im1 Do Q", {{10, {gray_image(20, 4), image(10)}}})));
        const auto v = row(r);
        for (int x = 28; x <= 52; ++x)
            if (x != 40 && x != 41) EXPECT_EQ(v[x - 28], 255) << x;
        EXPECT_GT(v[40 - 28], 40);
        EXPECT_GT(v[41 - 28], 40);
        EXPECT_NEAR(510 - v[40 - 28] - v[41 - 28], 255, 40);
    }
}

// A decoded raster of `w` × `h` pixels of one value.
DecodedRaster raster(RasterForm form, std::uint32_t w, std::uint32_t h, bool interpolate = false,
                     std::uint8_t value = 0) {
    DecodedRaster r;
    r.form = form;
    r.width = w;
    r.height = h;
    r.interpolate = interpolate;
    r.pixels.assign(std::size_t(w) * h * (form == RasterForm::Luma ? 1 : 3), value);
    return r;
}
DecodedMask plane(std::uint32_t w, std::uint32_t h, bool interpolate = false, std::uint8_t value = 255) {
    DecodedMask m;
    m.width = w;
    m.height = h;
    m.interpolate = interpolate;
    m.bytes.assign(std::size_t(w) * h, value);
    return m;
}

const sprent_common::encode::ImageBrush* brush_of(const sprent_cpu::render::RenderContext& rc) {
    return std::get_if<sprent_common::encode::ImageBrush>(&rc.paint);
}
const sprent_common::pixmap::Pixmap* pixmap_of(const sprent_cpu::render::RenderContext& rc) {
    const auto* b = brush_of(rc);
    if (!b) return nullptr;
    const auto* p = std::get_if<std::shared_ptr<const sprent_common::pixmap::Pixmap>>(&b->source);
    return p ? p->get() : nullptr;
}

TEST(ImageDrawing, QualityAndPixmapSizeByScaleInterpolationAndGlyphs) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        double scale;
        bool interpolate, glyph;
        std::uint8_t quality;
        std::uint16_t pw, ph;
        bool opacities;
    };
    const Case cases[] = {
        {"600 × 600 magnified twice", 600, 600, 2, false, false, 1, 600, 600, false},
        {"500 × 600 magnified twice", 500, 600, 2, false, false, 0, 500, 600, false},
        {"500 × 600 interpolated", 500, 600, 2, true, false, 1, 500, 600, false},
        {"at its own size", 40, 30, 1, false, false, 0, 40, 30, false},
        {"minified, area averaged", 100, 100, 0.5, false, false, 0, 50, 50, false},
        {"minified, interpolated", 100, 80, 0.5, true, false, 1, 50, 40, false},
        {"interpolated in a glyph", 100, 100, 0.5, true, true, 2, 54, 54, true},
        {"plain in a glyph", 100, 100, 0.5, false, true, 0, 54, 54, true},
    };
    for (const Case& c : cases) {
        sprent_cpu::render::RenderContext rc(200, 200);
        renderer::Renderer dev(rc, nullptr, std::nullopt, false);
        dev.in_type3_glyph = c.glyph;
        rc.set_transform(sf::Affine{{c.scale, 0, 0, c.scale, 0, 0}});
        dev.draw_image(raster(RasterForm::Luma, c.w, c.h, c.interpolate, 90), std::nullopt);
        const auto* b = brush_of(rc);
        ASSERT_TRUE(b) << c.name;
        EXPECT_EQ(b->quality, c.quality) << c.name;
        const auto* pm = pixmap_of(rc);
        ASSERT_TRUE(pm) << c.name;
        EXPECT_EQ(pm->width, c.pw) << c.name;
        EXPECT_EQ(pm->height, c.ph) << c.name;
        EXPECT_EQ(pm->may_have_opacities, c.opacities) << c.name;
        if (c.glyph) {
            EXPECT_EQ(pm->data.front(), (sprent_common::pixmap::Rgba8{0, 0, 0, 0})) << c.name;
            EXPECT_EQ(pm->data[std::size_t(2) * pm->width + 2], (sprent_common::pixmap::Rgba8{90, 90, 90, 255}));
        }
    }
}

TEST(ImageDrawing, RefusedImagesAreSkippedWithTheirRecord) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        sf::Affine t;
        DecodedRaster colour;
        std::optional<DecodedMask> alpha;
        const char* record;  // nothing: drawn without a record
    };
    DecodedRaster long_gray = raster(RasterForm::Luma, 3, 3);
    long_gray.pixels.push_back(0);
    DecodedRaster huge = raster(RasterForm::Luma, 1, 1);
    huge.width = huge.height = 20'000;
    DecodedMask short_alpha = plane(4, 4);
    short_alpha.bytes.pop_back();
    const Case cases[] = {
        {"NaN matrix", sf::Affine{{nan, 0, 0, 1, 0, 0}}, raster(RasterForm::Rgb, 4, 4), {},
         "Image has an invalid transform and was skipped"},
        {"zero column", sf::Affine{{1, 0, 0, 0, 0, 0}}, raster(RasterForm::Rgb, 4, 4), {},
         "Image has an invalid transform and was skipped"},
        {"one byte too many", sf::Affine{}, long_gray, {},
         "Image has invalid or over-limit source dimensions/data and was skipped"},
        {"2^28 pixels and more", sf::Affine{{0.001, 0, 0, 0.001, 0, 0}}, huge, {},
         "Image has invalid or over-limit source dimensions/data and was skipped"},
        {"short alpha", sf::Affine{}, raster(RasterForm::Rgb, 4, 4), short_alpha,
         "Image has invalid or over-limit alpha dimensions/data and was skipped"},
        {"70,000 × 10 at its own size", sf::Affine{}, raster(RasterForm::Luma, 70'000, 10), {},
         "Image resampling exceeded its buffer limit and the original resolution cannot fit the backend; image "
         "skipped"},
        {"65,535 × 4 drawn 8,000 wide", sf::Affine{{8000.0 / 65535, 0, 0, 20, 0, 0}},
         raster(RasterForm::Rgb, 65'535, 4), {}, nullptr},
        {"1 × 1 over the page", sf::Affine{{200, 0, 0, 200, 0, 0}}, raster(RasterForm::Rgb, 1, 1), {}, nullptr},
        {"mask of 1 × 65,535", sf::Affine{{10, 0, 0, 0.003, 0, 0}}, raster(RasterForm::Rgb, 1, 65'535),
         plane(1, 65'535), nullptr},
        {"rotated and sheared", sf::Affine{{30, 20, -5, 40, 100, 0}}, raster(RasterForm::Rgb, 5, 5), plane(5, 5),
         nullptr},
        {"zero-area placement", sf::Affine{{1, 1, 1, 1, 0, 0}}, raster(RasterForm::Rgb, 5, 5), {}, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        sprent_cpu::render::RenderContext rc(200, 200);
        renderer::Renderer dev(rc, nullptr, std::nullopt, false);
        rc.set_transform(c.t);
        dev.draw_image(c.colour, c.alpha);
        std::vector<std::string> want;
        if (c.record) want.push_back(std::string("lurra::renderer: ") + c.record);
        EXPECT_EQ(logged(), want) << c.name;
        EXPECT_EQ(brush_of(rc) != nullptr, c.record == nullptr) << c.name;
        std::vector<std::uint8_t> px(200 * 200 * 4);
        rc.render_to_buffer({}, px, 200, 200, 0);
    }
}

TEST(ImageDrawing, DrawSizeHintCanvasTestAndTinyImages) {
    sprent_cpu::render::RenderContext rc(100, 100);
    renderer::Renderer dev(rc, nullptr, std::nullopt, false);
    // Wholly left of the canvas (grown by half a pixel and 2 device pixels).
    EXPECT_FALSE(dev.image_draw_size(1, 1, Affine{{10, 0, 0, 10, -17.01, 10}}));
    EXPECT_TRUE(dev.image_draw_size(1, 1, Affine{{10, 0, 0, 10, -16.99, 10}}));
    EXPECT_EQ(dev.image_draw_size(1, 1, Affine{{4, 0, 0, 4, 0, 0}}), (std::pair<std::uint32_t, std::uint32_t>{4, 4}));
    // The hint measures the transformed corner points from the origin.
    EXPECT_EQ(dev.image_draw_size(10, 10, Affine{{1, 0, 0, 1, 30, 40}}),
              (std::pair<std::uint32_t, std::uint32_t>{57, 59}));
    for (bool skip : {false, true}) {
        dev.skip_tiny_images = skip;
        EXPECT_EQ(dev.image_draw_size(1, 1, Affine{{3, 0, 0, 5, 10, 10}}).has_value(), !skip);
        EXPECT_TRUE(dev.image_draw_size(1, 1, Affine{{4, 0, 0, 4, 10, 10}}));
    }
}

TEST(ImageDrawing, StencilMasksInColoursAndPatterns) {
    // An 8 × 1 stencil, left half painting (sample 0), over the page.
    const std::string stencil = "/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /BitsPerComponent 1";
    const std::string bits("\x0f", 1);
    auto r = render(open(image_page("1 0 0 rg q 100 0 0 100 0 0 cm /Im1 Do Q", {{10, {stencil, bits}}})));
    EXPECT_EQ(r.at(20, 50), kRed);
    EXPECT_EQ(r.at(80, 50), kWhite);
    // A grey colour paints the same bytes as any other.
    r = render(open(image_page("0.5 g q 100 0 0 100 0 0 cm /Im1 Do Q", {{10, {stencil, bits}}})));
    EXPECT_EQ(r.at(20, 50), (Px{128, 128, 128, 255}));
    EXPECT_EQ(r.at(80, 50), kWhite);
    // Half opacity: 128 of 255 over white.
    r = render(open(image_page("/G gs 0 g q 100 0 0 100 0 0 cm /Im1 Do Q", {{10, {stencil, bits}}},
                               "/ExtGState << /G << /ca 0.5 >> >>")));
    EXPECT_NEAR(r.at(20, 50)[0], 128, 1);
    EXPECT_EQ(r.at(80, 50), kWhite);
    // A shading pattern paints the stencil's left half with its ramp, red
    // to blue along x, and leaves the rest of the page as it was.
    const std::string pattern =
        "/Pattern << /P1 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>";
    r = render(open(image_page("/Pattern cs /P1 scn q 100 0 0 100 0 0 cm /Im1 Do Q", {{10, {stencil, bits}}}, pattern)));
    for (int x = 0; x < 100; x += 7) {
        if (x >= 50) {
            EXPECT_EQ(r.at(x, 50), kWhite) << x;
            continue;
        }
        const double t = (x + 0.5) / 100;
        EXPECT_NEAR(r.at(x, 50)[0], 255 * (1 - t), 3) << x;
        EXPECT_EQ(r.at(x, 50)[1], 0) << x;
        EXPECT_NEAR(r.at(x, 50)[2], 255 * t, 3) << x;
    }
}

TEST(ImageDrawing, StencilFillGivenAsOnePixelPaintsAsAFullColourBuffer) {
    // A 37 × 23 plane of varied coverage filled with one colour, given once
    // as one pixel's bytes and once spread over every pixel: the same canvas
    // bytes by every path an image takes (area averaging, nearest reduction
    // in a glyph, interpolated reduction, magnified, at its own size,
    // rotated, an alpha plane of another size).
    struct Case {
        const char* name;
        sf::Affine t;
        bool interpolate, glyph;
        RasterForm form;
        std::uint32_t aw, ah;  // the alpha plane's size
    };
    const Case cases[] = {
        {"area averaged", sf::Affine{{0.31, 0, 0, 0.43, 3, 5}}, false, false, RasterForm::Luma, 37, 23},
        {"area averaged, colour", sf::Affine{{0.31, 0, 0, 0.43, 3, 5}}, false, false, RasterForm::Rgb, 37, 23},
        {"nearest in a glyph", sf::Affine{{0.5, 0, 0, 0.5, 2, 2}}, false, true, RasterForm::Rgb, 37, 23},
        {"interpolated reduction", sf::Affine{{0.6, 0, 0, 0.6, 1, 1}}, true, false, RasterForm::Rgb, 37, 23},
        {"magnified", sf::Affine{{3.1, 0, 0, 2.7, 0, 0}}, false, false, RasterForm::Luma, 37, 23},
        {"own size", sf::Affine{{1, 0, 0, 1, 4, 4}}, false, false, RasterForm::Rgb, 37, 23},
        {"rotated", sf::Affine{{1.5, 1.2, -1.1, 1.6, 40, 10}}, false, false, RasterForm::Rgb, 37, 23},
        {"alpha of another size", sf::Affine{{2.5, 0, 0, 2.5, 0, 0}}, false, false, RasterForm::Rgb, 50, 40},
    };
    for (const Case& c : cases) {
        DecodedMask alpha = plane(c.aw, c.ah);
        for (std::size_t i = 0; i < alpha.bytes.size(); ++i) alpha.bytes[i] = std::uint8_t(i * 97 % 256);
        const std::uint32_t ch = c.form == RasterForm::Luma ? 1 : 3;
        const std::array<std::uint8_t, 3> fill{200, 40, 90};
        std::vector<std::uint8_t> spread;
        for (std::uint32_t p = 0; p < 37u * 23u; ++p) spread.insert(spread.end(), fill.begin(), fill.begin() + ch);
        std::vector<std::uint8_t> canvases[2];
        for (int uniform = 0; uniform < 2; ++uniform) {
            sprent_cpu::render::RenderContext rc(120, 120);
            renderer::Renderer dev(rc, nullptr, std::nullopt, false);
            dev.in_type3_glyph = c.glyph;
            rc.set_transform(c.t);
            const std::span<const std::uint8_t> pixels =
                uniform ? std::span<const std::uint8_t>(fill.data(), ch) : std::span<const std::uint8_t>(spread);
            dev.draw_samples(renderer::Renderer::ImageColour{pixels, c.form, 37, 23, c.interpolate, uniform == 1},
                             renderer::Renderer::ImageAlpha{alpha.bytes, alpha.width, alpha.height, c.interpolate});
            rc.flush();
            sprent_common::pixmap::Pixmap canvas(120, 120);
            rc.render_to_pixmap(sprent_cpu::render::Resources{}, canvas);
            for (const auto& p : canvas.data) canvases[uniform].insert(canvases[uniform].end(), p.begin(), p.end());
        }
        EXPECT_EQ(canvases[1], canvases[0]) << c.name;
        EXPECT_NE(std::count(canvases[0].begin(), canvases[0].end(), 0), std::ptrdiff_t(canvases[0].size())) << c.name;
    }
}

TEST(ImageDrawing, StencilGivenARowAtATimePaintsAsItsWholePlane) {
    // A 41 × 29 plane given whole and a row at a time (from its data, a byte
    // a pixel through a table): the same canvas bytes where it is averaged
    // down row by row and where the drawing reads it whole first (nearest
    // reduction in a glyph, magnified, interpolated).
    struct Case {
        const char* name;
        sf::Affine t;
        bool interpolate, glyph;
    };
    const Case cases[] = {
        {"area averaged", sf::Affine{{0.37, 0, 0, 0.29, 3, 5}}, false, false},
        {"area averaged, rotated", sf::Affine{{0.3, 0.2, -0.2, 0.3, 30, 5}}, false, false},
        {"nearest in a glyph", sf::Affine{{0.5, 0, 0, 0.5, 2, 2}}, false, true},
        {"magnified", sf::Affine{{2.2, 0, 0, 3.1, 0, 0}}, false, false},
        {"interpolated reduction", sf::Affine{{0.6, 0, 0, 0.6, 1, 1}}, true, false},
    };
    constexpr std::uint32_t W = 41, H = 29;
    std::vector<std::uint8_t> data(std::size_t(W) * H);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 131 % 256);
    auto context = std::make_shared<li::x_object::decode::DecodeContext>();
    context->filter_result.data = lurra_syntax::filter::RawData::owned(data);
    li::x_object::MaskRows rows;
    rows.width = W, rows.height = H;
    rows.context = context;
    rows.form = li::x_object::MaskRows::Form::Bytes;
    for (int v = 0; v < 256; ++v) rows.table[v] = std::uint8_t(255 - v);
    std::vector<std::uint8_t> plane(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) plane[i] = std::uint8_t(255 - data[i]);
    for (const Case& c : cases) {
        rows.interpolate = c.interpolate;
        std::vector<std::uint8_t> canvases[2];
        for (int streamed = 0; streamed < 2; ++streamed) {
            sprent_cpu::render::RenderContext rc(120, 120);
            renderer::Renderer dev(rc, nullptr, std::nullopt, false);
            dev.in_type3_glyph = c.glyph;
            rc.set_transform(c.t);
            const std::array<std::uint8_t, 3> fill{30, 160, 220};
            renderer::Renderer::ImageAlpha alpha{plane, W, H, c.interpolate};
            if (streamed) alpha = renderer::Renderer::ImageAlpha{{}, W, H, c.interpolate, &rows};
            dev.draw_samples(renderer::Renderer::ImageColour{fill, RasterForm::Rgb, W, H, c.interpolate, true}, alpha);
            rc.flush();
            sprent_common::pixmap::Pixmap canvas(120, 120);
            rc.render_to_pixmap(sprent_cpu::render::Resources{}, canvas);
            for (const auto& p : canvas.data) canvases[streamed].insert(canvases[streamed].end(), p.begin(), p.end());
        }
        EXPECT_EQ(canvases[1], canvases[0]) << c.name;
        EXPECT_NE(std::count(canvases[0].begin(), canvases[0].end(), 0), std::ptrdiff_t(canvases[0].size())) << c.name;
    }
}

TEST(ImageDrawing, OneBitStencilRowsAreAveragedFromTheirBits) {
    // A 203 × 77 stencil of one bit a pixel (0 paints, as an image mask's
    // default Decode) given a row at a time from its packed data, the last
    // rows cut short (read as the rows give them), and given as its plane of
    // bytes: the same canvas bytes. Averaged down in one colour it is
    // counted from its bits; drawn any other way it is not.
    struct Case {
        const char* name;
        sf::Affine t;
        bool interpolate;
        std::array<std::uint8_t, 3> fill;
        std::uint64_t from_bits;
    };
    const Case cases[] = {
        {"black, averaged down", sf::Affine{{0.32, 0, 0, 0.33, 3, 5}}, false, {0, 0, 0}, 1},
        {"colour, averaged down, quarter turn", sf::Affine{{0, 0.4, -0.37, 0, 110, 2}}, false, {30, 160, 220}, 1},
        {"grey, one axis", sf::Affine{{0.5, 0, 0, 1, 1, 1}}, false, {90, 90, 90}, 1},
        {"magnified", sf::Affine{{1.3, 0, 0, 1.2, 0, 0}}, false, {30, 160, 220}, 0},
        {"interpolated reduction", sf::Affine{{0.3, 0, 0, 0.3, 1, 1}}, true, {0, 0, 0}, 0},
    };
    constexpr std::uint32_t W = 203, H = 77;
    constexpr std::size_t row_bytes = (W + 7) / 8;
    std::vector<std::uint8_t> data(row_bytes * H - row_bytes * 3 / 2);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = (i / row_bytes) % 9 < 3 ? 0xFF : std::uint8_t((i * 131 + i / row_bytes * 7) % 256);
    auto context = std::make_shared<li::x_object::decode::DecodeContext>();
    context->filter_result.data = lurra_syntax::filter::RawData::owned(data);
    li::x_object::MaskRows rows;
    rows.width = W, rows.height = H;
    rows.context = context;
    rows.form = li::x_object::MaskRows::Form::Packed;
    rows.bits = 1;
    rows.table[0] = 255, rows.table[1] = 0;
    rows.spread_table();
    std::vector<std::uint8_t> plane(std::size_t(W) * H, 255);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::size_t at = y * row_bytes + x / 8;
            if (at < data.size() && (data[at] >> (7 - x % 8)) & 1) plane[std::size_t(y) * W + x] = 0;
        }
    for (const Case& c : cases) {
        rows.interpolate = c.interpolate;
        std::vector<std::uint8_t> canvases[2];
        for (int given = 0; given < 2; ++given) {
            sprent_cpu::render::RenderContext rc(120, 120);
            renderer::Renderer dev(rc, nullptr, std::nullopt, false);
            rc.set_transform(c.t);
            renderer::Renderer::ImageAlpha alpha{plane, W, H, c.interpolate};
            if (given) alpha = renderer::Renderer::ImageAlpha{{}, W, H, c.interpolate, &rows};
            dev.draw_samples(renderer::Renderer::ImageColour{c.fill, RasterForm::Rgb, W, H, c.interpolate, true}, alpha);
            EXPECT_EQ(dev.stencils_shrunk_from_bits, given ? c.from_bits : 0) << c.name;
            rc.flush();
            sprent_common::pixmap::Pixmap canvas(120, 120);
            rc.render_to_pixmap(sprent_cpu::render::Resources{}, canvas);
            for (const auto& p : canvas.data) canvases[given].insert(canvases[given].end(), p.begin(), p.end());
        }
        EXPECT_EQ(canvases[1], canvases[0]) << c.name;
        EXPECT_NE(std::count(canvases[0].begin(), canvases[0].end(), 0), std::ptrdiff_t(canvases[0].size())) << c.name;
    }
}

TEST(ImageDrawing, CodedAlphaPaintsAsItsWholePlane) {
    // A 160 × 90 alpha plane of runs and ramps given whole and coded (read
    // a row at a time from its code): the same canvas bytes. Where the
    // drawing resizes it a row at a time (averaged down, or black resized by
    // convolution: a stencil's fill, the staging image of an alpha mask of
    // another size than its colour, as a tiny image with a far larger soft
    // mask) the plane is never read whole.
    struct Case {
        const char* name;
        sf::Affine t;  // the alpha plane's pixels to the canvas
        bool interpolate;
        std::uint32_t cw, ch;  // the colour's size
        std::array<std::uint8_t, 3> fill;
        std::uint64_t read_whole;
    };
    constexpr std::uint32_t W = 160, H = 90;
    const Case cases[] = {
        {"averaged down", sf::Affine{{0.37, 0, 0, 0.29, 3, 5}}, false, W, H, {30, 160, 220}, 0},
        {"black, interpolated reduction", sf::Affine{{0.6, 0, 0, 0.6, 1, 1}}, true, W, H, {0, 0, 0}, 0},
        {"colour of another size", sf::Affine{{0.45, 0, 0, 0.35, 7, 9}}, false, 2, 2, {200, 40, 90}, 0},
        {"colour of another size, rotated", sf::Affine{{0.3, 0.2, -0.2, 0.3, 60, 5}}, false, 2, 2, {20, 40, 90}, 0},
        {"magnified", sf::Affine{{1.3, 0, 0, 1.2, 0, 0}}, false, W, H, {30, 160, 220}, 1},
    };
    DecodedMask plane;
    plane.width = W, plane.height = H;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            plane.bytes.push_back(x < 50 ? 0 : x < 90 ? 255 : (y / 10) % 2 ? std::uint8_t(x * 7 + y) : 128);
    const auto code = std::make_shared<const li::x_object::CodedMask>(li::x_object::coded(plane));
    for (const Case& c : cases) {
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t p = 0; p < c.cw * c.ch; ++p)
            for (int k = 0; k < 3; ++k) pixels.push_back(std::uint8_t(c.fill[k] + p * 50 * (c.cw != W)));
        std::vector<std::uint8_t> canvases[2];
        for (int rows = 0; rows < 2; ++rows) {
            sprent_cpu::render::RenderContext rc(120, 120);
            renderer::Renderer dev(rc, nullptr, std::nullopt, false);
            // The colour is drawn over the plane's own square.
            rc.set_transform(sf::Affine{{c.t.m[0] * W / c.cw, c.t.m[1] * W / c.cw, c.t.m[2] * H / c.ch,
                                         c.t.m[3] * H / c.ch, c.t.m[4], c.t.m[5]}});
            auto coded = li::x_object::rows_of_coded(code);
            coded.interpolate = c.interpolate;
            renderer::Renderer::ImageAlpha alpha{plane.bytes, W, H, c.interpolate};
            if (rows) alpha = renderer::Renderer::ImageAlpha{{}, W, H, c.interpolate, &coded};
            const bool uniform = c.cw == W;
            renderer::Renderer::ImageColour colour{pixels, RasterForm::Rgb, c.cw, c.ch, c.interpolate, false};
            if (uniform) colour = {std::span(c.fill.data(), 3), RasterForm::Rgb, W, H, c.interpolate, true};
            dev.draw_samples(colour, alpha);
            EXPECT_EQ(dev.alpha_rows_read_whole, rows ? c.read_whole : 0) << c.name;
            rc.flush();
            sprent_common::pixmap::Pixmap canvas(120, 120);
            rc.render_to_pixmap(sprent_cpu::render::Resources{}, canvas);
            for (const auto& p : canvas.data) canvases[rows].insert(canvases[rows].end(), p.begin(), p.end());
        }
        EXPECT_EQ(canvases[1], canvases[0]) << c.name;
        EXPECT_NE(std::count(canvases[0].begin(), canvases[0].end(), 0), std::ptrdiff_t(canvases[0].size())) << c.name;
    }
}

TEST(ImageDrawing, AlphaPlanesOfEverySize) {
    // A black image with a soft mask opaque on its left half.
    const auto smask = [](int w, int h) {
        std::string s;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) s.push_back(x < w / 2 ? '\xff' : '\x00');
        return s;
    };
    struct Case {
        const char* name;
        int iw, ih, mw, mh;
    };
    // Same size; half the size of a minified image (enlarged and merged);
    // larger than a magnified image (a canvas-sized mask layer).
    for (const Case& c : {Case{"same size", 100, 100, 100, 100}, Case{"half size", 200, 200, 100, 100},
                          Case{"larger", 50, 50, 200, 200}}) {
        LogCapture log;
        const std::string image = gray_image(c.iw, c.ih, "/SMask 11 0 R");
        const auto r = render(open(image_page(
            "q 100 0 0 100 0 0 cm /Im1 Do Q",
            {{10, {image, std::string(std::size_t(c.iw) * c.ih, '\0')}}, {11, {gray_image(c.mw, c.mh), smask(c.mw, c.mh)}}})));
        for (int y = 5; y < 100; y += 10) {
            EXPECT_EQ(r.at(20, y), kBlack) << c.name << " y " << y;
            EXPECT_EQ(r.at(80, y), kWhite) << c.name << " y " << y;
        }
        EXPECT_TRUE(logged().empty()) << c.name;
    }
}

TEST(ImageDrawing, BitmapType3GlyphsAreDrawn) {
    // A Type 3 glyph filling its box with a one-pixel stencil.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "BT /F1 50 Tf 10 10 Td (a) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
                "/CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                "/Widths [100] >>");
    b.stream(6, "", std::string("100 0 0 0 100 100 d1 q 100 0 0 100 0 0 cm BI /IM true /W 1 /H 1 /BPC 1 ID ") + '\0' + " EI Q");
    const auto r = render(open(b.build()));
    EXPECT_EQ(r.at(35, 65), kBlack);
    EXPECT_EQ(r.at(35, 30), kWhite);
    EXPECT_EQ(r.at(70, 65), kWhite);
}

// A Type 3 glyph image drawn again with the same pixels, sides and opacity
// flag shares the first one's pixmap; any difference (one pixel, sides of the
// same count, the flag), an image over the size limit, a new image once the
// renderer keeps its most, and an image outside a glyph get pixmaps of their own.
TEST(ImageDrawing, RepeatedGlyphImagesShareOnePixmap) {
    using sprent_common::pixmap::Rgba8;
    const auto pixels = [](std::size_t n, std::uint8_t v) { return std::vector<Rgba8>(n, Rgba8{v, v, v, 255}); };
    sprent_cpu::render::RenderContext rc(50, 50);
    renderer::Renderer dev(rc, nullptr, std::nullopt, false);
    const auto first = dev.glyph_pixmap(pixels(6, 9), 2, 3, true);
    struct Case {
        const char* name;
        std::vector<Rgba8> pixels;
        std::uint16_t w, h;
        bool opacities;
        bool shared;
    };
    auto one_off = pixels(6, 9);
    one_off[4][1] = 10;
    const Case cases[] = {
        {"the same", pixels(6, 9), 2, 3, true, true},
        {"one channel of one pixel", one_off, 2, 3, true, false},
        {"sides of the same count", pixels(6, 9), 3, 2, true, false},
        {"the opacity flag", pixels(6, 9), 2, 3, false, false},
        {"another colour", pixels(6, 8), 2, 3, true, false},
    };
    for (const Case& c : cases) {
        const auto p = dev.glyph_pixmap(c.pixels, c.w, c.h, c.opacities);
        EXPECT_EQ(p == first, c.shared) << c.name;
        EXPECT_EQ(p->data, c.pixels) << c.name;
        EXPECT_EQ(p->width, c.w) << c.name;
        EXPECT_EQ(p->may_have_opacities, c.opacities) << c.name;
        EXPECT_EQ(dev.glyph_pixmap(c.pixels, c.w, c.h, c.opacities), p) << c.name << " drawn again";
    }
    // 128 × 129 pixels are over the 64 KiB shared at most.
    const auto big = dev.glyph_pixmap(pixels(128 * 129, 1), 128, 129, true);
    EXPECT_NE(dev.glyph_pixmap(pixels(128 * 129, 1), 128, 129, true), big);
    const auto kept = dev.glyph_images_kept;
    for (std::size_t i = kept; i < 4096; ++i) dev.glyph_pixmap({Rgba8{std::uint8_t(i), std::uint8_t(i >> 8), 0, 0}}, 1, 1, true);
    EXPECT_EQ(dev.glyph_images_kept, 4096u);
    const auto late = dev.glyph_pixmap(pixels(1, 200), 1, 1, true);
    EXPECT_NE(dev.glyph_pixmap(pixels(1, 200), 1, 1, true), late);
    EXPECT_EQ(dev.glyph_pixmap(pixels(6, 9), 2, 3, true), first);

    // Drawn: three glyphs of one image on a page paint one pixmap three
    // times; the same image outside a glyph gets its own pixmaps.
    for (const bool glyph : {true, false}) {
        sprent_cpu::render::RenderContext page(200, 200);
        renderer::Renderer d(page, nullptr, std::nullopt, false);
        d.in_type3_glyph = glyph;
        for (int k = 0; k < 3; ++k) {
            page.set_transform(sf::Affine{{0.5, 0, 0, 0.5, 10.0 + 30 * k, 0}});
            d.draw_image(raster(RasterForm::Luma, 20, 20, false, 90), std::nullopt);
        }
        ASSERT_EQ(page.encoded_paints.size(), 3u);
        const auto& a = std::get<sprent_common::encode::EncodedImage>(page.encoded_paints[0]).source;
        const auto& b = std::get<sprent_common::encode::EncodedImage>(page.encoded_paints[2]).source;
        EXPECT_EQ(std::get<0>(a) == std::get<0>(b), glyph) << glyph;
    }
}

// Large rasters whose data is read a row at a time (one Flate step, a JPEG,
// data filters before them) draw exactly as the same samples given
// unfiltered, which are decoded whole: minified upright (area averaging of
// the rows), rotated (read whole), interpolated, with soft masks of the same
// size (rows premultiplied as they are read), of half the size (enlarged)
// and larger (a mask layer), grey, CMYK with an inverted Decode array, and
// data that turns out not to read as its whole decode does (cut short, raw
// deflate, a stream that never ends), which is drawn from the whole decode.
TEST(ImageDrawing, RasterReadARowAtATimeDrawsAsItsWholeDecode) {
    constexpr int W = 1500, H = 1500;
    static_assert(std::uint64_t(W) * H > li::x_object::STREAMED_STENCIL_PIXELS);
    const auto samples = [](int w, int h, int n, int seed) {
        std::string s(std::size_t(w) * h * n, '\0');
        std::uint32_t r = 99u + seed;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < n; ++c) {
                    r = r * 1103515245u + 12345u;
                    s[(std::size_t(y) * w + x) * n + c] =
                        static_cast<char>((x * (3 + c) + y * (5 - c) + seed * 40) / 7 + (r >> 28));
                }
        return s;
    };
    const auto squeeze = [](const std::string& data, int window_bits) {
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, data.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    const auto inflated = [](const std::string& data, std::uint64_t limit) {
        const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        auto out = lurra_syntax::filter::lzw_flate::flate_decode(in, lurra_syntax::object::Dict(), limit, true, 0);
        EXPECT_TRUE(out);
        return out ? std::string(out->begin(), out->end()) : std::string();
    };
    const auto jpeg = [](const std::string& s, int w, int h, int n, J_COLOR_SPACE in, J_COLOR_SPACE store) {
        const auto j = lurra_syntax::codec_fixtures::encode_jpeg(std::vector<std::uint8_t>(s.begin(), s.end()),
                                                                 unsigned(w), unsigned(h), n, in, store, 80);
        return std::string(j.begin(), j.end());
    };
    const auto unjpeg = [](const std::string& j) {
        const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(j.data()), j.size());
        auto r = lurra_syntax::filter::dct::decode(in, lurra_syntax::object::Dict(), {});
        EXPECT_TRUE(r);
        return r ? std::string(r->data.data(), r->data.data() + r->data.size()) : std::string();
    };
    const auto hex = [](const std::string& s) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) out += kDigits[c >> 4], out += kDigits[c & 15];
        return out + ">";
    };
    const std::string rgb = samples(W, H, 3, 1), grey = samples(W, H, 1, 2), cmyk = samples(W, H, 4, 3);
    const std::string z_rgb = squeeze(rgb, 15);
    const std::string grey_jpeg = jpeg(grey, W, H, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
    const std::string rgb_jpeg = jpeg(rgb, W, H, 3, JCS_RGB, JCS_YCbCr);
    const std::string cmyk_jpeg = jpeg(cmyk, W, H, 4, JCS_CMYK, JCS_YCCK);
    const std::uint64_t rgb_limit = 2ull * W * H * 3;
    const std::string upright = "q 100 0 0 100 0 0 cm /Im1 Do Q", turned = "q 70 40 -40 70 30 0 cm /Im1 Do Q";
    const std::string mask_same = "/SMask 11 0 R", mask_half = "/SMask 12 0 R", mask_large = "/SMask 13 0 R";
    struct Case {
        const char* name;
        std::string content, entries, filters, data, reference;  // reference: the same samples unfiltered
    };
    const Case cases[] = {
        {"RGB, Flate", upright, rgb_image(W, H), "/Filter /FlateDecode", z_rgb, rgb},
        {"RGB, Flate, turned", turned, rgb_image(W, H), "/Filter /FlateDecode", z_rgb, rgb},
        {"RGB, Flate, interpolated", upright, rgb_image(W, H, "/Interpolate true"), "/Filter /FlateDecode", z_rgb,
         rgb},
        {"RGB, hex then Flate", upright, rgb_image(W, H), "/Filter [/ASCIIHexDecode /FlateDecode]", hex(z_rgb), rgb},
        {"RGB, Flate, soft mask of its size", upright, rgb_image(W, H, mask_same), "/Filter /FlateDecode", z_rgb, rgb},
        {"RGB, Flate, soft mask of its size, turned", turned, rgb_image(W, H, mask_same), "/Filter /FlateDecode",
         z_rgb, rgb},
        {"RGB, Flate, soft mask of half its size", upright, rgb_image(W, H, mask_half), "/Filter /FlateDecode", z_rgb,
         rgb},
        {"RGB, Flate, larger soft mask", upright, rgb_image(W, H, mask_large), "/Filter /FlateDecode", z_rgb, rgb},
        {"RGB, Flate, larger soft mask, interpolated", upright, rgb_image(W, H, mask_large + " /Interpolate true"),
         "/Filter /FlateDecode", z_rgb, rgb},
        {"RGB, Flate, larger soft mask, turned", turned, rgb_image(W, H, mask_large), "/Filter /FlateDecode", z_rgb,
         rgb},
        {"RGB, Flate cut short, larger soft mask", upright, rgb_image(W, H, mask_large), "/Filter /FlateDecode",
         z_rgb.substr(0, z_rgb.size() / 2), inflated(z_rgb.substr(0, z_rgb.size() / 2), rgb_limit)},
        {"grey, Flate", turned, gray_image(W, H), "/Filter /FlateDecode", squeeze(grey, 15), grey},
        {"CMYK, Flate, Decode inverted", upright,
         "/Type /XObject /Subtype /Image /Width 1500 /Height 1500 /ColorSpace /DeviceCMYK /BitsPerComponent 8 "
         "/Decode [1 0 1 0 1 0 1 0]",
         "/Filter /FlateDecode", squeeze(cmyk, 15), cmyk},
        {"grey, JPEG", upright, gray_image(W, H), "/Filter /DCTDecode", grey_jpeg, unjpeg(grey_jpeg)},
        {"grey, Flate then JPEG", turned, gray_image(W, H), "/Filter [/FlateDecode /DCTDecode]", squeeze(grey_jpeg, 15),
         unjpeg(grey_jpeg)},
        {"RGB, JPEG, soft mask of its size", upright, rgb_image(W, H, mask_same), "/Filter /DCTDecode", rgb_jpeg,
         unjpeg(rgb_jpeg)},
        {"YCCK, JPEG", upright,
         "/Type /XObject /Subtype /Image /Width 1500 /Height 1500 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
         "/Filter /DCTDecode", cmyk_jpeg, unjpeg(cmyk_jpeg)},
        {"RGB, Flate cut short", upright, rgb_image(W, H), "/Filter /FlateDecode", z_rgb.substr(0, z_rgb.size() / 2),
         inflated(z_rgb.substr(0, z_rgb.size() / 2), rgb_limit)},
        {"RGB, raw deflate", upright, rgb_image(W, H), "/Filter /FlateDecode", squeeze(rgb, -15),
         inflated(squeeze(rgb, -15), rgb_limit)},
        {"RGB, Flate of every row without its end", upright, rgb_image(W, H), "/Filter /FlateDecode",
         z_rgb.substr(0, z_rgb.size() - 4), inflated(z_rgb.substr(0, z_rgb.size() - 4), rgb_limit)},
        {"RGB, Flate a row short", upright, rgb_image(W, H), "/Filter /FlateDecode",
         squeeze(rgb.substr(0, rgb.size() - W * 3), 15), rgb.substr(0, rgb.size() - W * 3)},
    };
    const std::string alpha_same = samples(W, H, 1, 4), alpha_half = samples(W / 2, H / 2, 1, 5),
                      alpha_large = samples(2 * W, 2 * H / 2, 1, 6);
    const std::map<std::uint32_t, std::pair<std::string, std::string>> masks{
        {11, {gray_image(W, H), alpha_same}}, {12, {gray_image(W / 2, H / 2), alpha_half}},
        {13, {gray_image(2 * W, H), alpha_large}}};
    for (const Case& c : cases) {
        const auto drawn = [&](const std::string& entries, const std::string& data) {
            auto streams = masks;
            streams[10] = {entries, data};
            LogCapture log;
            // JPEG data drawn larger than their own size, as they are
            // decoded at it (drawn smaller, they are decoded scaled down).
            const float scale = c.filters.find("DCTDecode") != std::string::npos ? 16 : 4;
            auto r = render(open(image_page(c.content, streams)), at_scale(scale));
            return std::pair{std::move(r), logged()};
        };
        const auto [rows, rows_log] = drawn(c.entries + " " + c.filters, c.data);
        const auto [whole, whole_log] = drawn(c.entries, c.reference);
        ASSERT_EQ(rows.w, whole.w) << c.name;
        EXPECT_TRUE(rows.px == whole.px) << c.name;
        EXPECT_EQ(rows.warnings, whole.warnings) << c.name;
        EXPECT_EQ(rows_log, whole_log) << c.name;
        EXPECT_TRUE(std::any_of(rows.px.begin(), rows.px.end(), [](std::uint8_t b) { return b != 255; })) << c.name;
    }
}

// A JPEG drawn much smaller than its size is decoded scaled down (by 1/2,
// 1/4 or 1/8, never below the size drawn): the page stays within a level or
// two of the page drawn from its full decode (the same samples unfiltered;
// at most 2% of values more than 16 levels off, where sharp edges fall a
// pixel over), in grey, YCbCr and Adobe CMYK, upright and turned.
TEST(ImageDrawing, JpegDrawnSmallIsDecodedScaledWithinTheFullDecode) {
    using lurra_syntax::filter::dct::reduction_for;
    using Side = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(reduction_for(1600, 1600, Side{64, 64}), 8u);
    EXPECT_EQ(reduction_for(1600, 1600, Side{200, 200}), 8u);
    EXPECT_EQ(reduction_for(1600, 1600, Side{201, 64}), 4u);
    EXPECT_EQ(reduction_for(1601, 1600, Side{201, 64}), 8u);  // 1601 / 8 rounds up to 201
    EXPECT_EQ(reduction_for(1600, 1600, Side{800, 800}), 2u);
    EXPECT_EQ(reduction_for(1600, 1600, Side{801, 10}), 1u);
    EXPECT_EQ(reduction_for(1600, 1600, Side{5000, 5000}), 1u);
    constexpr int W = 1600, H = 1600;
    // Smooth shades with a few sharp edges, like a photograph with print.
    const auto samples = [](int n) {
        std::vector<std::uint8_t> s(std::size_t(W) * H * n);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < n; ++c) {
                    int v = (x * (2 + c) + y * (3 - c % 3)) / 16 % 256;
                    if ((x / 100 + y / 100) % 5 == 0) v = c % 2 ? 20 : 230;
                    s[(std::size_t(y) * W + x) * n + c] = static_cast<std::uint8_t>(v);
                }
        return s;
    };
    const auto coded = [&](int n, J_COLOR_SPACE in, J_COLOR_SPACE store) {
        const auto j = lurra_syntax::codec_fixtures::encode_jpeg(samples(n), W, H, n, in, store, 85);
        return std::string(j.begin(), j.end());
    };
    const auto full = [](const std::string& j, std::optional<Side> target = std::nullopt) {
        const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(j.data()), j.size());
        lurra_syntax::filter::ImageHints hints;
        hints.target_size = target;
        auto r = lurra_syntax::filter::dct::decode(in, lurra_syntax::object::Dict(), hints);
        EXPECT_TRUE(r);
        return r ? std::pair{std::string(r->data.data(), r->data.data() + r->data.size()), r->image->width}
                 : std::pair{std::string(), 0u};
    };
    struct Case {
        const char* name;
        std::string space;
        std::string jpeg;
    };
    const Case cases[] = {
        {"grey", "/DeviceGray", coded(1, JCS_GRAYSCALE, JCS_GRAYSCALE)},
        {"YCbCr", "/DeviceRGB", coded(3, JCS_RGB, JCS_YCbCr)},
        {"CMYK", "/DeviceCMYK", coded(4, JCS_CMYK, JCS_YCCK)},
    };
    // 64 points drawn at 1 and 3 pixels a point (1/8), at 5 (1/4), turned at 10 (1/2).
    struct Draw {
        std::string content;
        float scale;
        std::uint32_t decoded_width;
    };
    const Draw draws[] = {{"q 64 0 0 64 10 10 cm /Im1 Do Q", 1, 200},
                          {"q 64 0 0 64 10 10 cm /Im1 Do Q", 3, 200},
                          {"q 64 0 0 64 10 10 cm /Im1 Do Q", 5, 400},
                          {"q 56 32 -32 56 40 5 cm /Im1 Do Q", 10, 800}};
    for (const Case& c : cases) {
        const auto [whole, whole_width] = full(c.jpeg);
        ASSERT_EQ(whole_width, std::uint32_t(W));
        const std::string entries = fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} "
                                                "/BitsPerComponent 8",
                                                W, H, c.space);
        for (const Draw& d : draws) {
            SCOPED_TRACE(fmt::format("{} at scale {}", c.name, d.scale));
            // What the page's drawing decodes: at least the drawn size.
            const float side = 64 * d.scale;
            const auto reduced = full(c.jpeg, Side{std::uint32_t(std::ceil(side)), std::uint32_t(std::ceil(side))});
            EXPECT_EQ(reduced.second, d.decoded_width);
            const auto scaled = render(open(image_page(d.content, {{10, {entries + " /Filter /DCTDecode", c.jpeg}}})),
                                       at_scale(d.scale));
            const auto reference = render(open(image_page(d.content, {{10, {entries, whole}}})), at_scale(d.scale));
            ASSERT_EQ(scaled.px.size(), reference.px.size());
            // The mean difference, and the share of values more than 16
            // levels off (where a sharp edge falls a pixel over).
            double sum = 0;
            std::size_t off = 0, inked = 0;
            for (std::size_t i = 0; i < scaled.px.size(); ++i) {
                const int diff = std::abs(int(scaled.px[i]) - int(reference.px[i]));
                sum += diff;
                off += diff > 16;
                inked += reference.px[i] != 255;
            }
            const double n = double(scaled.px.size());
            EXPECT_GT(inked, scaled.px.size() / 8);
            EXPECT_LE(sum / n, 1.0);
            EXPECT_LE(off / n, 0.02);
            std::cout << fmt::format("[ figures  ] {} at scale {}: mean difference {:.3f}, {:.4f} of values more than "
                                     "16 levels off\n",
                                     c.name, d.scale, sum / n, off / n);
        }
    }
}

// Stencils of CCITT data read from the data a row at a time: each page
// equals the one drawn from the whole decode's rows (the same rows given
// unfiltered, a byte a pixel), warnings and log lines too; data that stops
// early is drawn from the whole decode, as it was before.
TEST(ImageDrawing, StencilReadFromFaxRowsDrawsAsItsWholeDecode) {
    constexpr std::uint32_t W = 1500, H = 1500;
    static_assert(std::uint64_t(W) * H > li::x_object::STREAMED_STENCIL_PIXELS);
    const std::uint32_t stride = (W + 7) / 8;
    std::vector<std::uint8_t> plain(std::size_t(stride) * H, 0xFF);  // 1 white
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            if ((x / 37 + y / 23) % 3 == 0 || (x + 2 * y) % 211 < 3)
                plain[y * stride + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    const auto g4 = dovel_filters::ccitt::encode_g4(plain, W, H);
    ASSERT_TRUE(g4);
    const std::string coded(g4->begin(), g4->end());
    const auto hex = [](const std::string& s) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) out += kDigits[c >> 4], out += kDigits[c & 15];
        return out + ">";
    };
    // The whole decode's rows, a byte a pixel (255 white).
    const auto rows_of = [&](const std::string& data, const std::string& parms) {
        const std::string text = "<< " + parms + " >>";
        lurra_syntax::byte_reader::Reader r(lurra_syntax::testing::bytes_of(text));
        const auto params = lurra_syntax::object::Dict::read(r, {});
        EXPECT_TRUE(params);
        lurra_syntax::filter::ImageHints hints;
        hints.height = H;
        const auto out = lurra_syntax::filter::ccitt::decode(lurra_syntax::testing::bytes_of(data), *params, hints);
        EXPECT_TRUE(out);
        return out ? std::string(out->data.data(), out->data.data() + out->data.size()) : std::string();
    };
    const std::string g4_parms = fmt::format("/K -1 /Columns {}", W);
    const std::string cut = coded.substr(0, coded.size() / 2);
    const std::string upright = "q 100 0 0 100 0 0 cm /Im1 Do Q", turned = "q 70 40 -40 70 30 0 cm /Im1 Do Q";
    struct Case {
        const char* name;
        std::string content, entries, data, parms;
    };
    const Case cases[] = {
        {"black", upright, "", coded, g4_parms},
        {"black, turned", "0 g " + turned, "", coded, g4_parms},
        {"a colour, half opaque", "/G gs 0.2 0.5 0.7 rg " + upright, "", coded, g4_parms},
        {"interpolated", upright, "/Interpolate true", coded, g4_parms},
        {"Decode [1 0]", turned, "/Decode [1 0]", coded, g4_parms},
        {"BlackIs1", upright, "", coded, g4_parms + " /BlackIs1 true"},
        {"hex then CCITT", upright, "", hex(coded), g4_parms},
        {"cut short", upright, "", cut, g4_parms},
        {"cut short, turned", turned, "", cut, g4_parms},
    };
    const std::string resources = "/ExtGState << /G << /ca 0.5 >> >>";
    const std::string dims = fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ImageMask true ", W, H);
    for (const Case& c : cases) {
        const bool hexed = std::string_view(c.name) == "hex then CCITT";
        const std::string filters =
            hexed ? "/Filter [/ASCIIHexDecode /CCITTFaxDecode] /DecodeParms [null << " + c.parms + " >>]"
                  : "/Filter /CCITTFaxDecode /DecodeParms << " + c.parms + " >>";
        const auto drawn = [&](const std::string& entries, const std::string& data) {
            LogCapture log;
            auto r = render(open(image_page(c.content, {{10, {entries, data}}}, resources)), at_scale(4));
            return std::pair{std::move(r), logged()};
        };
        const auto [rows, rows_log] = drawn(dims + "/BitsPerComponent 1 " + c.entries + " " + filters, c.data);
        const auto [whole, whole_log] =
            drawn(dims + "/BitsPerComponent 8 " + c.entries, rows_of(hexed ? coded : c.data, c.parms));
        ASSERT_EQ(rows.w, whole.w) << c.name;
        EXPECT_TRUE(rows.px == whole.px) << c.name;
        EXPECT_EQ(rows.warnings, whole.warnings) << c.name;
        EXPECT_EQ(rows_log, whole_log) << c.name;
        EXPECT_TRUE(std::any_of(rows.px.begin(), rows.px.end(), [](std::uint8_t b) { return b != 255; })) << c.name;
    }
}

}  // namespace
}  // namespace lurra
