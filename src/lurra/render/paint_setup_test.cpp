// Paint setup: colours snapped to 8 bits and ink-pass colours, shadings as
// exact gradients or sampled image paints with their BBox clip and area,
// tiling cells (size, scale, cells met only once drawn in place, the cell cache and its
// identity, nesting), and the canvas tests. Pages are built in code and run
// through a renderer whose encoded paints, cell cache and pixels the cases
// read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/render/render_test_util.h"
#include "lurra/render/renderer.h"
#include "lurra/syntax/page.h"
#include "sprent/common/encode.h"

namespace lurra::render_test {
namespace {

namespace enc = sprent_common::encode;
using renderer::Outcome;
using renderer::Renderer;

// A page of 200 × 200 points with the given resources, content and objects
// (numbered from 10; `streams` as dictionary entries and data).
struct Fixture {
    // Spliced between the brackets of the page's /Resources dictionary, so it is written without
    // outer << >> and can hold several categories one after the other.
    std::string resources;
    std::string content;
    // Numbers must not be 1 to 4, which build() takes for the catalog, page tree, page and
    // content. A body here is the whole object, brackets included, while a stream's dictionary
    // string holds bare entries.
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
    int side = 200;
};

// Makes a whole PDF in memory from the fixture, so a case has to state just the parts that matter
// to it. The pieces go in as raw text, and a typing slip in a fixture shows up as a page that
// draws differently or does not open.
std::string build(const Fixture& f) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] /Resources << {1} >> "
                            "/Contents 4 0 R >>",
                            f.side, f.resources));
    b.stream(4, "", f.content);
    for (const auto& [n, body] : f.objects) b.object(n, body);
    for (const auto& [n, dict, data] : f.streams) b.stream(n, dict, data);
    return b.build();
}

// What a page drawn by one renderer left behind.
struct Inspected {
    // Counts of the paints the renderer encoded, by kind. A shading drawn exactly shows up as a
    // gradient and a sampled one as an image, which is how the cases tell the two routes apart
    // when the pixels look the same.
    std::size_t gradients = 0, images = 0;
    std::vector<enc::EncodedGradient> gradient_paints;
    // Width and height of the images whose source is a pixmap held in memory. Images with another
    // kind of source count in `images` but add no entry here.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> image_sizes;
    // Keys still in the cell cache once the page is done. Cells that were pushed out, or drawn
    // straight into their path, are not among them, so the length can be below `cells_drawn`.
    std::vector<renderer::TilingCellKey> cells;
    // The renderer's own count of cells drawn, including those drawn in place. It can also be
    // below the number of cells kept: a cell drawn while another cell is being drawn lands in the
    // cache without raising this count.
    std::uint64_t cells_drawn = 0;
    Rendered pixels;
};

// The page's content drawn at `scale` by one renderer over white, inside a
// transparency group of the blend mode given.
Inspected inspect(const Fixture& f, float scale = 1, li::types::BlendMode blend = li::types::BlendMode::Normal) {
    // If the document does not open, the result stays at its defaults, with zero counts and no
    // pixels. Cases that go on to index `cells` or `image_sizes` therefore assert the length
    // first.
    Inspected out;
    const auto doc = open(build(f));
    if (!doc) return out;
    const auto& page = doc->pages.get(0);
    const auto [w, h] = render_size(page, at_scale(scale));
    const auto m = page.initial_transform(true);
    // All six coefficients are multiplied, the two offsets included, because the scale applies
    // after the page's own transform. At 1.37 an offset of 200 has to become 274, or the content
    // would slide off the enlarged canvas.
    const Affine t{{scale * m[0], scale * m[1], scale * m[2], scale * m[3], scale * m[4], scale * m[5]}};
    auto ctx = li::context::Context::new_page(t, li::types::Rect{0, 0, double(w), double(h)},
                                              li::cache::InterpreterCache(), &doc->xref, InterpreterSettings());
    sprent_cpu::render::RenderContext rc(w, h);
    Renderer dev(rc, nullptr, std::nullopt, false);
    // The tally of paint pixels lives outside the renderer, so a new Renderer does not clear it.
    // Without this call, cells drawn by earlier cases would use up the allowance and later pages
    // would lose theirs.
    renderer::reset_paint_pixels();
    rc.set_paint(sprent_cpu::render::SolidBrush{{1, 1, 1, 1}});
    // The white goes down before the group is pushed, so it is the backdrop the group blends with.
    // Multiplying by white leaves a colour as it is, which lets the Multiply cases expect the same
    // pixels as the Normal ones.
    rc.fill_rect(0, 0, w, h);
    // The whole page is drawn inside this group so that a blend mode can surround content that
    // sets none itself. It must be popped before the pixels are rendered, since the pop is what
    // closes the group and blends it with the white.
    dev.push_transparency_group(1, nullptr, blend);
    auto reader = page.content_reader();
    li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
    dev.pop_transparency_group();
    // The paints are read after interpretation, when everything the page needed has been encoded.
    // Solid colours match neither test below, so the white background and plain fills do not
    // disturb the counts.
    for (const auto& p : rc.encoded_paints) {
        if (const auto* g = std::get_if<enc::EncodedGradient>(&p)) {
            ++out.gradients;
            out.gradient_paints.push_back(*g);
        }
        if (const auto* im = std::get_if<enc::EncodedImage>(&p)) {
            ++out.images;
            if (const auto* pm = std::get_if<std::shared_ptr<const sprent_common::pixmap::Pixmap>>(&im->source))
                out.image_sizes.emplace_back((*pm)->width, (*pm)->height);
        }
    }
    for (const auto& [key, pixmap] : *dev.tiling_cells) out.cells.push_back(key);
    out.cells_drawn = dev.cells_drawn;
    out.pixels.w = w, out.pixels.h = h;
    // Four bytes for each pixel. The cast comes first so that the product is worked out in
    // std::size_t and not in a narrower type.
    out.pixels.px.assign(std::size_t(w) * h * 4, 0);
    rc.render_to_buffer(sprent_cpu::render::Resources{}, out.pixels.px, w, h, 0);
    return out;
}

// The entries of an axial shading without their outer << >>, so that a case can wrap them as a
// resource or a pattern and append more, such as a /BBox. The axis runs from x = 0 to 200, the
// full page width: t is x / 200 and red falls as blue rises.
const char* const kAxialRedBlue =
    "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

// The brush must hold whole steps of 1/255: 0.2, 0.4 and 0.6 give 51, 102 and 153, and the opacity
// 0.5 gives 127.5, which rounds up to 128.
TEST(PaintSetup, ColoursAreSnappedToBytes) {
    sprent_cpu::render::RenderContext rc(10, 10);
    Renderer dev(rc, nullptr, std::nullopt, false);
    li::types::Paint paint;
    paint.color = li::types::PaintColor{nullptr, li::types::Components{0.2f, 0.4f, 0.6f}, 0.5f};
    const Path square{PathEl::move_to({0, 0}), PathEl::line_to({5, 0}), PathEl::line_to({5, 5}), PathEl::close()};
    EXPECT_EQ(dev.paint_setup(paint, square, false), Outcome::Draw);
    const auto* solid = std::get_if<sprent_cpu::render::SolidBrush>(&rc.paint);
    ASSERT_TRUE(solid);
    // The comparison below is exact, so the expected values are built as a byte times the rounded
    // float 1/255. Dividing the byte by 255 can differ in the last bit.
    const float step = 1.0f / 255.0f;
    EXPECT_EQ(solid->rgba, (std::array<float, 4>{51 * step, 102 * step, 153 * step, 128 * step}));
}

TEST(PaintSetup, InkPassColours) {
    struct Case {
        const char* name;
        li::types::Components components;
        // 0 is the CMY pass and 1 the K pass.
        std::uint8_t pass;
        std::array<float, 4> expected;
        // A colour that cannot be split into inks, such as RGB, sets this flag and leaves a fully
        // transparent brush. paint_setup still answers Draw, so the flag is the one sign that
        // something was left out.
        bool unsupported;
    };
    const Case cases[] = {
        {"grey 0.25 in the K pass", li::types::Components{0.25f}, 1, {0.25f, 0.25f, 0.25f, 1}, false},
        {"grey 0.25 in the CMY pass", li::types::Components{0.25f}, 0, {1, 1, 1, 1}, false},
        {"CMYK in the CMY pass", li::types::Components{0.5f, 0.25f, 0, 1}, 0, {0.5f, 0.75f, 1, 1}, false},
        {"RGB in the K pass", li::types::Components{1, 0, 0}, 1, {0, 0, 0, 0}, true},
    };
    const Path square{PathEl::move_to({0, 0}), PathEl::line_to({5, 0}), PathEl::line_to({5, 5}), PathEl::close()};
    for (const auto& c : cases) {
        sprent_cpu::render::RenderContext rc(10, 10);
        Renderer dev(rc, nullptr, std::nullopt, false);
        dev.ink_pass = c.pass;
        li::types::Paint paint;
        paint.color = li::types::PaintColor{nullptr, c.components, 1};
        EXPECT_EQ(dev.paint_setup(paint, square, false), Outcome::Draw) << c.name;
        const auto* solid = std::get_if<sprent_cpu::render::SolidBrush>(&rc.paint);
        ASSERT_TRUE(solid) << c.name;
        EXPECT_EQ(solid->rgba, c.expected) << c.name;
        EXPECT_EQ(dev.ink_unsupported, c.unsupported) << c.name;
    }
}

// The choice depends on the kind of shading and on the blending in force, whether that comes from
// the enclosing group or from the graphics state. Each case expects one paint of one kind and none
// of the other, so a shading encoded both ways would fail too.
TEST(ShadingPaint, ExactGradientsUnderPlainBlendingElseSampled) {
    struct Case {
        const char* name;
        std::string content;
        li::types::BlendMode blend;
        std::size_t gradients, images;
    };
    const Case cases[] = {
        {"axial by sh", "/Sh0 sh", li::types::BlendMode::Normal, 1, 0},
        {"axial as a pattern fill", "/Pattern cs /P0 scn 0 0 200 200 re f", li::types::BlendMode::Normal, 1, 0},
        {"axial in a Multiply group", "/Sh0 sh", li::types::BlendMode::Multiply, 0, 1},
        {"axial under a Multiply blend", "/M gs /Sh0 sh", li::types::BlendMode::Normal, 0, 1},
        {"function-based", "/Sh1 sh", li::types::BlendMode::Normal, 0, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.resources = std::string("/Shading << /Sh0 << ") + kAxialRedBlue +
                      " >> /Sh1 10 0 R >> /Pattern << /P0 << /PatternType 2 /Shading << " + kAxialRedBlue +
                      " >> >> >> /ExtGState << /M << /BM /Multiply >> >>";
        f.objects = {{10, "<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [200 0 0 200 0 0] /Function << "
                          "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"}};
        f.content = c.content;
        const auto got = inspect(f, 1, c.blend);
        EXPECT_EQ(got.gradients, c.gradients) << c.name;
        EXPECT_EQ(got.images, c.images) << c.name;
        // Red at the left, blue at the right, either way.
        const auto left = got.pixels.at(2, 100), right = got.pixels.at(197, 100);
        // The function-based shading is grey and has no red or blue end. For the axial ones, pixel
        // 2 has its centre at t = 2.5 / 200 = 0.0125, so red is about 252; pixel 197 mirrors this
        // in blue. The bound of 240 leaves room for sampling.
        if (c.content != "/Sh1 sh") {
            EXPECT_GT(left[0], 240) << c.name;
            EXPECT_GT(right[2], 240) << c.name;
        }
    }
}

TEST(ShadingPaint, AreaBBoxClipAndUndefinedPoints) {
    // A sampled shading covers the path's device box on the canvas, grown
    // for a stroke by the whole stroke width; a BBox clips the paint; points
    // where the shading paints nothing stay transparent.
    const std::string sh = std::string("/Shading << /Sh0 << ") + kAxialRedBlue + " >> /Sh1 << " + kAxialRedBlue +
                           " /BBox [50 50 100 100] >> /Sh2 << /ShadingType 2 /ColorSpace /DeviceRGB "
                           "/Coords [50 0 150 0] /Extend [false false] /Function << /FunctionType 2 /Domain [0 1] "
                           "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>";
    const std::string pat = std::string("/Pattern << /P0 << /PatternType 2 /Shading << ") + kAxialRedBlue + " >> >> >>";
    struct Case {
        const char* name;
        std::string content;
        // Expected width and height of the sampled image in pixels, which equal points at scale 1.
        // The stroke gives 40 + 2 × 4 = 48 by 20 + 2 × 4 = 28; the last rectangle would reach 250
        // and is cut at 200, leaving 50 each way.
        std::pair<std::uint16_t, std::uint16_t> size;
    };
    // Sampled under a Multiply group over white (the same colours).
    const Case cases[] = {
        {"fill of a 40 × 20 rectangle", "/Pattern cs /P0 scn 10 10 40 20 re f", {40, 20}},
        {"stroke of width 4 grows by 4 on each side", "/Pattern CS /P0 SCN 4 w 10 10 40 20 re S", {48, 28}},
        {"a rectangle half off the canvas is cut to it", "/Pattern cs /P0 scn 150 150 100 100 re f", {50, 50}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.resources = sh + " " + pat;
        f.objects = {};
        f.content = c.content;
        // Multiply forces the sampled route. Under Normal the axial shading would be an exact
        // gradient and there would be no image to measure.
        const auto got = inspect(f, 1, li::types::BlendMode::Multiply);
        ASSERT_EQ(got.image_sizes.size(), 1u) << c.name;
        EXPECT_EQ(got.image_sizes[0], c.size) << c.name;
    }
    Fixture clipped;
    clipped.resources = sh;
    clipped.content = "/Sh1 sh";
    // The BBox covers y = 50 to 100 from the bottom, which is rows 100 to 150 from the top, so row
    // 125 runs through it and x decides. At x = 75 the ramp is at t = 75.5 / 200, about 0.38,
    // giving a red near 159 and no green.
    const auto bbox = inspect(clipped);
    EXPECT_EQ(bbox.pixels.at(25, 125), kWhite);   // outside the BBox (y up)
    EXPECT_GT(bbox.pixels.at(75, 125)[0], 100);   // inside: the ramp
    EXPECT_LT(bbox.pixels.at(75, 125)[1], 10);
    Fixture ends;
    ends.resources = sh;
    ends.content = "/Sh2 sh";
    // Both routes are run, the exact gradient and the sampled image, as each has its own way of
    // leaving points beyond the axis unpainted. The axis runs from 50 to 150, so pixel 60 is at t
    // of about 0.1 and still mostly red.
    for (auto blend : {li::types::BlendMode::Normal, li::types::BlendMode::Multiply}) {
        const auto got = inspect(ends, 1, blend);
        EXPECT_EQ(got.pixels.at(20, 100), kWhite);   // before the axis, not extended
        EXPECT_EQ(got.pixels.at(180, 100), kWhite);  // after it
        EXPECT_GT(got.pixels.at(60, 100)[0], 200);
    }
}

// Function-based shadings whose colours are converted a row at a time (of
// DeviceCMYK, and of a tint into DeviceCMYK) under fill opacities, a
// transfer function, and a blend mode, and one spanning the page's width
// whose short table leaves its upper rows in part unpainted: the page's
// pixels are pinned to what the point-by-point evaluation drew
// (premultiplied by the opacity from each colour as floats).
TEST(ShadingPaint, RowConvertedColoursUnderOpacities) {
    // One byte for each of four components on an 8 × 8 grid, 256 in all. They come from a fixed
    // seed and unsigned arithmetic that wraps the same way everywhere, since the digests below
    // hold for exactly these bytes.
    std::string samples;
    std::uint32_t seed = 4321;
    for (int i = 0; i < 8 * 8 * 4; ++i) {
        seed = seed * 1103515245u + 12345u;
        samples.push_back(static_cast<char>(seed >> 16));
    }
    const std::string function = "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [8 8] "
                                 "/BitsPerSample 8";
    const std::string tint = "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [8 8] /BitsPerSample 8";
    const std::string resources =
        "/Shading << /C << /ShadingType 1 /ColorSpace /DeviceCMYK /Matrix [120 0 0 90 30 40] /Function 10 0 R >> "
        "/W << /ShadingType 1 /ColorSpace /DeviceCMYK /Matrix [200 0 0 90.2 0 40.3] /Function 12 0 R >> "
        "/S << /ShadingType 1 /ColorSpace [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
        "/C0 [0 0.1 0 0] /C1 [0.1 0.9 0.8 0.05] /N 1.7 >>] /Matrix [90 0 0 120 20 30] /Function 11 0 R >> >> "
        "/ExtGState << /A << /ca 0.4 >> /B << /ca 0.73 >> /T << /TR << /FunctionType 2 /Domain [0 1] /C0 [0.1] "
        "/C1 [1] /N 1 >> >> /M << /BM /Multiply /ca 0.6 >> >>";
    struct Case {
        const char* content;
        // Hash of the page's whole pixel buffer. It depends on the samples, the scale and the
        // resources above, so changing any of these calls for new digests even if the renderer is
        // unchanged.
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"/C sh", 0x96fb7526cd91034eull},
        {"/A gs /C sh", 0xb29cc9344859424aull},
        {"/B gs /S sh", 0x9e28acb527ae5578ull},
        {"/T gs /C sh", 0xc1e0fb1faf0964c1ull},
        {"/M gs /S sh /C sh", 0xc527f69a33895d51ull},
        {"/A gs 0.5 0 0 0.5 40 20 cm /C sh", 0x97301529568f1492ull},
        // Rows painted whole beside rows the short table leaves in part
        // unpainted.
        {"/W sh", 0xeaaad13a6173a03bull},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.resources = resources;
        f.content = c.content;
        // The tint has one output, so 8 × 8 = 64 bytes fill its table. Object 12 declares the full
        // 256 bytes but holds 200, which is 50 samples of four: six whole rows of the grid and two
        // samples of the seventh. The points that need the rest are the unpainted ones.
        f.streams = {{10, function, samples},
                     {11, tint, samples.substr(0, 64)},
                     {12, function, samples.substr(0, 200)}};
        // A scale of 1.37 makes the page 274 pixels wide and keeps the shadings' edges and table
        // steps off the pixel grid, so rounding in the row-at-a-time conversion has a chance to
        // show.
        const auto got = inspect(f, 1.37f);
        // FNV-1a over every byte in order. Each step is reversible, so a change to a single byte
        // always changes the result. On failure the message prints the new digest in the form the
        // table uses.
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (const std::uint8_t v : got.pixels.px) h = (h ^ v) * 0x100000001b3ull;
        EXPECT_EQ(h, c.digest) << c.content << fmt::format(": 0x{:016x}", h);
    }
}

TEST(ShadingPaint, ShPaintsNoBackground) {
    // The Background of a shading shows through pattern fills only.
    const std::string shading =
        "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 150 0] /Background [0 1 0] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    Fixture f;
    f.resources = "/Shading << /Sh0 << " + shading + " >> >> /Pattern << /P0 << /PatternType 2 /Shading << " +
                  shading + " >> >> >>";
    // Pixel 20 lies before the axis, which starts at 50, and with no /Extend entry the shading
    // does not reach it. What shows there is the page's white for `sh` and the green Background
    // for the pattern fill.
    f.content = "/Sh0 sh";
    EXPECT_EQ(inspect(f).pixels.at(20, 100), kWhite);
    f.content = "/Pattern cs /P0 scn 0 0 200 200 re f";
    EXPECT_EQ(inspect(f).pixels.at(20, 100), (Px{0, 255, 0, 255}));
}

// Tiling patterns: object 10 and on, each a coloured square pattern.
std::tuple<std::uint32_t, std::string, std::string> tiling(std::uint32_t n, const std::string& dict,
                                                           const std::string& content) {
    // The caller's entries must supply PaintType, BBox and the steps, as well as any Matrix or
    // Resources. The result has the shape of a Fixture stream, ready to go in its list.
    return {n, "/Type /Pattern /PatternType 1 /TilingType 1 " + dict, content};
}

// A cell's size in pixels is its step times the scale, rounded and held between 1 and 3000. The
// scale is then adjusted so that the content fills the whole number of pixels, which is why it can
// differ from the pattern's Matrix.
TEST(TilingPaint, CellSizesAndScales) {
    struct Case {
        const char* name;
        std::string dict;
        std::string fill;
        std::uint16_t width;
        std::uint8_t single;
        double scale;  // the cell transform's x scale
    };
    // Worked sizes: 10 × 2 = 20. 6.3 × 2 = 12.6 goes to 13, so the scale becomes 13 / 6.3. 200 ×
    // 20 = 4000 is capped at 3000, so the scale drops to 3000 / 200 = 15. A step of 0.1 is raised
    // to one pixel at scale 1 / 0.1 = 10, and 10,000 is capped at scale 0.3.
    const Case cases[] = {
        {"BBox 10, step 10 at scale 2", "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [2 0 0 2 0 0]",
         "0 0 200 200 re f", 20, 0, 2},
        {"a 12.6-pixel step is rounded to 13", "/BBox [0 0 6.3 6.3] /XStep 6.3 /YStep 6.3 /Matrix [2 0 0 2 0 0]",
         "0 0 200 200 re f", 13, 0, 13 / double(6.3f)},
        {"the same step around a larger path repeats a 3000-pixel cell",
         "/BBox [0 0 100 100] /XStep 200 /YStep 200 /Matrix [20 0 0 20 0 0]", "0 0 5000 5000 re f", 3000, 0, 15},
        {"a BBox 0.1 wide is drawn one pixel wide", "/BBox [0 0 0.1 0.1] /XStep 0.1 /YStep 0.1", "0 0 200 200 re f",
         1, 0, 10},
        {"a BBox 10,000 wide is drawn 3000 pixels wide", "/BBox [0 0 10000 10000] /XStep 10000 /YStep 10000",
         "0 0 200 200 re f", 3000, 0, 0.3},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.resources = "/Pattern << /P 10 0 R >>";
        f.streams = {tiling(10, "/PaintType 1 " + c.dict, "1 0 0 rg 0 0 1 1 re f")};
        // The pattern is set for both filling and stroking, but `f` uses the fill alone. Exactly
        // one cell must result, so setting a stroke pattern does not draw one by itself.
        f.content = "/Pattern cs /P scn /Pattern CS /P SCN " + c.fill;
        const auto got = inspect(f);
        ASSERT_EQ(got.cells.size(), 1u) << c.name;
        EXPECT_EQ(got.cells[0].width, c.width) << c.name;
        EXPECT_EQ(got.cells[0].single, c.single) << c.name;
        double sx;
        // The key stores the scale as the bits of a double, so they are copied back into one here;
        // a plain conversion would turn the bit pattern into a meaningless number. The tolerance
        // is relative because the scales run from 0.3 to 15.
        std::memcpy(&sx, &got.cells[0].scale_x, 8);
        EXPECT_NEAR(sx, c.scale, 1e-5 * c.scale) << c.name;
    }
}

TEST(TilingPaint, CellsRepeatAtTheirStepsAndPadAlone) {
    // A red 5 × 5 square in a cell of 20 × 20 at scale 1: every 20 points.
    Fixture f;
    f.resources = "/Pattern << /P 10 0 R >>";
    f.streams = {tiling(10, "/PaintType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20", "1 0 0 rg 0 0 5 5 re f")};
    f.content = "/Pattern cs /P scn 0 0 200 200 re f";
    auto got = inspect(f);
    // Row 197 is 2.5 points above the bottom edge, within the 5-point square. Column 20k + 2 is
    // inside the square of cell k and 20k + 10 is in the gap after it. Going up 40 rows lands at
    // the same place two cells higher.
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(got.pixels.at(20 * k + 2, 197), kRed) << k;   // y up: the bottom row of cells
        EXPECT_EQ(got.pixels.at(20 * k + 10, 197), kWhite) << k;
        EXPECT_EQ(got.pixels.at(20 * k + 2, 197 - 40), kRed) << k;
    }
    // A step far larger than the path: the one cell's content is drawn in
    // the path itself (no cell pixmap is kept), nothing repeated; for a
    // stroke inside the stroke's outline.
    f.streams = {tiling(10, "/PaintType 1 /BBox [0 0 20 20] /XStep 5000 /YStep 5000", "1 0 0 rg 0 0 5 5 re f")};
    got = inspect(f);
    EXPECT_EQ(got.cells_drawn, 1u);
    EXPECT_TRUE(got.cells.empty());
    EXPECT_EQ(got.images, 0u);
    EXPECT_EQ(got.pixels.at(2, 197), kRed);
    EXPECT_EQ(got.pixels.at(22, 197), kWhite);
    // The line is 8 wide and centred on the page's edge, so 4 points of it lie on the page. Pixel
    // (3, 195) is 4.5 points up, above the bottom line, and is covered by the left one alone.
    f.content = "/Pattern CS /P SCN 8 w 0 0 200 200 re S";
    got = inspect(f);
    EXPECT_EQ(got.cells_drawn, 1u);
    EXPECT_TRUE(got.cells.empty());
    EXPECT_EQ(got.pixels.at(2, 197), kRed);     // under the stroke
    EXPECT_EQ(got.pixels.at(3, 195), kRed);
    EXPECT_EQ(got.pixels.at(10, 190), kWhite);  // inside the path, off the stroke
    // A cell of more pixels than its fill paints, met once, is drawn in the
    // path too (a 1000-pixel step around a 198-pixel square); a fill that
    // crosses into the next cell keeps the cell's pixmap.
    f.streams = {tiling(10, "/PaintType 1 /BBox [0 0 20 20] /XStep 1000 /YStep 1000", "1 0 0 rg 0 0 5 5 re f")};
    // The fill starts at 1 and ends at 199, which keeps it clear of the cell's own edges at 0 and
    // 1000. The pattern stays anchored at the page's origin and not at the path, so part of the
    // red square still shows at pixel 2.
    f.content = "/Pattern cs /P scn 1 1 198 198 re f";
    got = inspect(f);
    EXPECT_EQ(got.cells_drawn, 1u);
    EXPECT_TRUE(got.cells.empty());
    EXPECT_EQ(got.images, 0u);
    EXPECT_EQ(got.pixels.at(2, 197), kRed);
    EXPECT_EQ(got.pixels.at(22, 197), kWhite);
    // With steps of 150 the fill from 100 to 200 takes in the end of one cell and the start of the
    // next. The second cell's square begins at 150, hence red at 152, while 102 falls in the empty
    // part of the first.
    f.streams = {tiling(10, "/PaintType 1 /BBox [0 0 20 20] /XStep 150 /YStep 150", "1 0 0 rg 0 0 5 5 re f")};
    f.content = "/Pattern cs /P scn 100 0 100 100 re f";
    got = inspect(f);
    EXPECT_EQ(got.cells_drawn, 1u);
    ASSERT_EQ(got.cells.size(), 1u);
    EXPECT_EQ(got.cells[0].width, 150u);
    EXPECT_EQ(got.pixels.at(152, 197), kRed);
    EXPECT_EQ(got.pixels.at(102, 197), kWhite);
}

// A cell may be reused when its pattern's dictionary and content and its use, fill or stroke, are
// the same. Uncoloured cells are not kept, because their look depends on the colour set at each
// fill. The cache holds eight cells.
TEST(TilingPaint, CellCacheKeepsColouredCellsByTheirDefinition) {
    const std::string square = "/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10";
    struct Case {
        const char* name;
        std::string resources;
        std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
        std::string content;
        std::uint64_t drawn;
        std::size_t kept;
    };
    // Nine patterns with equal dictionaries, one more than the cache holds. Their content differs
    // in the square's width, 1 to 9, so none can stand in for another.
    std::string nine_resources = "/Pattern <<";
    std::string nine_fills;
    std::vector<std::tuple<std::uint32_t, std::string, std::string>> nine;
    for (int i = 0; i < 9; ++i) {
        nine_resources += fmt::format(" /P{0} {1} 0 R", i, 10 + i);
        nine.push_back(tiling(10 + i, square, fmt::format("1 0 0 rg 0 0 {} 1 re f", i + 1)));
        nine_fills += fmt::format("/P{} scn {} 0 10 10 re f ", i, 20 * i);
    }
    nine_resources += " >>";
    const Case cases[] = {
        {"one coloured pattern filled twice is drawn once", "/Pattern << /P 10 0 R >>",
         {tiling(10, square, "1 0 0 rg 0 0 5 5 re f")}, "/Pattern cs /P scn 0 0 50 50 re f /P scn 60 0 50 50 re f", 1,
         1},
        {"an uncoloured pattern is drawn for every fill", "/Pattern << /P 10 0 R >>",
         {tiling(10, "/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10", "0 0 5 5 re f")},
         "/Pattern cs 0.5 /P scn 0 0 50 50 re f /P scn 60 0 50 50 re f", 2, 0},
        {"equal dictionaries with other content are two cells", "/Pattern << /P1 10 0 R /P2 11 0 R >>",
         {tiling(10, square, "1 0 0 rg 0 0 3 3 re f"), tiling(11, square, "1 0 0 rg 5 5 3 3 re f")},
         "/Pattern cs /P1 scn 0 0 50 50 re f /P2 scn 60 0 50 50 re f", 2, 2},
        {"a fill and a stroke are two cells", "/Pattern << /P 10 0 R >>", {tiling(10, square, "1 0 0 rg 0 0 5 5 re f")},
         "/Pattern cs /P scn /Pattern CS /P SCN 0 0 50 50 re B", 2, 2},
        {"patterns drawing themselves and each other draw each cell once", "/Pattern << /S 10 0 R /O 11 0 R >>",
         {tiling(10, square + " /Resources << /Pattern << /S 10 0 R /O 11 0 R >> >>",
                 "/Pattern cs /S scn 0 0 10 10 re f /O scn 2 2 6 6 re f 1 0 0 rg 0 0 2 2 re f"),
          tiling(11, "/PaintType 1 /BBox [0 0 20 20] /XStep 12 /YStep 7 /Resources << /Pattern << /S 10 0 R >> >>",
                 "/Pattern cs /S scn 0 0 20 20 re f")},
         // O's cell was kept while S's cell drew it.
         "/Pattern cs /S scn 0 0 50 50 re f /O scn 60 0 50 50 re f", 1, 2},
        {"nine patterns keep the last eight; the first is drawn again", nine_resources, nine,
         "/Pattern cs " + nine_fills + "/P0 scn 0 100 10 10 re f", 10, 8},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.resources = c.resources;
        f.streams = c.streams;
        f.content = c.content;
        const auto got = inspect(f);
        // The two numbers are checked together because neither tells enough alone. Nine fills and
        // a repeat of the first give 10 drawn and 8 kept: the ninth cell pushed out the first,
        // which then had to be drawn again.
        EXPECT_EQ(got.cells_drawn, c.drawn) << c.name;
        EXPECT_EQ(got.cells.size(), c.kept) << c.name;

    }
    // The two cells of equal dictionaries paint their own squares.
    Fixture f;
    // The counts above would also hold if the two cells were swapped, so this checks the pixels.
    // The second fill starts at 60, a multiple of the step, so pixels 61 and 66 sit at the same
    // places in a cell as 1 and 6 in the first fill.
    f.resources = "/Pattern << /P1 10 0 R /P2 11 0 R >>";
    f.streams = {tiling(10, square, "1 0 0 rg 0 0 3 3 re f"), tiling(11, square, "1 0 0 rg 5 5 3 3 re f")};
    f.content = "/Pattern cs /P1 scn 0 0 50 50 re f /P2 scn 60 0 50 50 re f";
    const auto got = inspect(f);
    EXPECT_EQ(got.pixels.at(1, 198), kRed);
    EXPECT_EQ(got.pixels.at(6, 193), kWhite);
    EXPECT_EQ(got.pixels.at(61, 198), kWhite);
    EXPECT_EQ(got.pixels.at(66, 193), kRed);
}

TEST(TilingPaint, UncolouredCellsTakeTheCurrentColourAndNestingIsBounded) {
    Fixture f;
    // /PU names DeviceRGB as the space under the pattern, which is what lets `scn` take three
    // colour components before the pattern's name.
    f.resources = "/Pattern << /U 10 0 R /S 11 0 R >> /ColorSpace << /PU [/Pattern /DeviceRGB] >>";
    f.streams = {tiling(10, "/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10", "1 0 0 rg 0 0 5 5 re f"),
                 // A pattern filling its cell with itself, and a red square.
                 tiling(11,
                        "/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << /Pattern << /S 11 0 R >> >>",
                        "/Pattern cs /S scn 0 0 10 10 re f 1 0 0 rg 0 0 2 2 re f")};
    f.content = "/PU cs 0 0 1 /U scn 0 0 100 100 re f /Pattern cs /S scn 100 0 100 100 re f";
    const auto got = inspect(f);
    // The self-filling pattern must come to an end and still paint the rest of its content: pixel
    // (101, 198) is 1.5 points into the cell each way, inside its 2 × 2 red square.
    EXPECT_EQ(got.pixels.at(1, 198), kBlue);  // the scn colour, not the cell's red
    EXPECT_EQ(got.pixels.at(7, 198), kWhite);
    EXPECT_EQ(got.pixels.at(101, 198), kRed);
}

// These inputs must finish within bounded work and memory. Apart from the last two pages, the
// picture itself is not checked, just the number of cells drawn and their size.
TEST(TilingPaint, HostileCellsStayBounded) {
    struct Case {
        const char* name;
        std::string dict;
        std::string fill;
    };
    const Case cases[] = {
        {"negative steps", "/BBox [0 0 10 10] /XStep -10 /YStep -10", "0 0 200 200 re f"},
        {"a cell 1 × 65,535 pixels", "/BBox [0 0 0.001 65535] /XStep 0.01 /YStep 65535", "0 0 200 200 re f"},
        {"a rotated, sheared matrix", "/BBox [0 0 10 10] /XStep 12 /YStep 12 /Matrix [1 2 -3 1 5 5]",
         "0 0 200 200 re f"},
        {"a singular matrix", "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [1 1 1 1 0 0]", "0 0 200 200 re f"},
        {"a NaN-like huge matrix", "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [1e300 0 0 1e300 0 0]",
         "0 0 200 200 re f"},
        {"100,000 fills with one pattern", "/BBox [0 0 10 10] /XStep 10 /YStep 10", ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.resources = "/Pattern << /P 10 0 R >>";
        f.streams = {tiling(10, "/PaintType 1 " + c.dict, "1 0 0 rg 0 0 5 5 re f")};
        std::string content = "/Pattern cs /P scn ";
        // An empty fill stands for the repeated case. The pattern is set once and stays current,
        // so all 100,000 small fills share it and may still draw no more than one cell.
        if (c.fill.empty())
            for (int i = 0; i < 100'000; ++i) content += "0 0 1 1 re f ";
        else
            content += c.fill;
        f.content = content;
        const auto got = inspect(f);
        // At most one, not exactly one, since a pattern with no usable transform may draw nothing
        // at all.
        EXPECT_LE(got.cells_drawn, 1u) << c.name;
        for (const auto& k : got.cells) EXPECT_LE(std::size_t(k.width) * k.height, 3002u * 3002u) << c.name;
    }
    // Twenty different patterns of 2000 × 2000-pixel cells over the page:
    // the first 16 fit the page's allowance of paint pixels, the later ones
    // (blue) are transparent, so the last red one shows.
    Fixture many;
    many.resources = "/Pattern <<";
    many.content = "/Pattern cs ";
    // How many cells of 4,000,000 pixels the allowance takes. Working it out here keeps the
    // colours below right if the constant changes, as long as the answer stays between 1 and 19.
    const std::uint64_t fit = renderer::PAGE_PAINT_PIXELS / (2000 * 2000);
    // Widths of 1000 + i make each content different, so that no cell is reused and each one is
    // charged. Every fill covers the page, so a later blue cell that was painted after all would
    // hide the red at (100, 100).
    for (std::uint64_t i = 0; i < 20; ++i) {
        many.resources += fmt::format(" /P{} {} 0 R", i, 10 + i);
        many.streams.push_back(tiling(std::uint32_t(10 + i), "/PaintType 1 /BBox [0 0 2000 2000] /XStep 2000 /YStep 2000",
                                      fmt::format("{} rg 0 0 {} 2000 re f", i < fit ? "1 0 0" : "0 0 1", 1000 + i)));
        many.content += fmt::format("/P{} scn 0 0 5000 5000 re f ", i);
    }
    many.resources += " >>";
    const auto got = inspect(many);
    // Cells beyond the allowance still count as drawn, so the count alone does not show which were
    // transparent. The pixel does.
    EXPECT_EQ(got.cells_drawn, 20u);
    EXPECT_EQ(got.pixels.at(100, 100), kRed);
    // Twenty such cells each meeting its fill once take none of the
    // allowance: every one is drawn, the last (blue) on top.
    Fixture once;
    once.resources = "/Pattern <<";
    once.content = "/Pattern cs ";
    // The step is again 2000 pixels, but each fill stays within one cell. Were these charged at
    // 4,000,000 pixels each, the last ones would be transparent and red would show in place of
    // blue.
    for (std::uint64_t i = 0; i < 20; ++i) {
        once.resources += fmt::format(" /P{} {} 0 R", i, 10 + i);
        once.streams.push_back(tiling(std::uint32_t(10 + i), "/PaintType 1 /BBox [0 0 200 200] /XStep 2000 /YStep 2000",
                                      fmt::format("{} rg 0 0 200 200 re f", i + 1 < 20 ? "1 0 0" : "0 0 1")));
        once.content += fmt::format("/P{} scn 1 1 198 198 re f ", i);
    }
    once.resources += " >>";
    const auto drawn = inspect(once);
    EXPECT_EQ(drawn.cells_drawn, 20u);
    EXPECT_TRUE(drawn.cells.empty());
    EXPECT_EQ(drawn.pixels.at(100, 100), kBlue);
}

// These tests decide whether drawing can be skipped, so a doubtful box must count as painting. A
// box that merely touches an edge covers no pixel and does not count, as with a right side at 0 or
// a left side at 100.
TEST(CanvasTests, MayPaintCanvasAndPaintsCanvas) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // Left, top, right, bottom in device pixels, on a canvas of 100 × 100. The infinite box
        // ends at -5 and would miss the canvas if its corners were finite, yet it must be reported
        // as painting.
        std::array<double, 4> rect;
        bool expected;
    };
    const Case cases[] = {
        {"inside", {10, 10, 20, 20}, true},
        {"touching the left edge from outside", {-10, 10, 0, 20}, false},
        {"right of the canvas", {100, 10, 120, 20}, false},
        {"below the canvas", {10, 100, 20, 120}, false},
        {"a NaN corner", {nan, 10, 20, 20}, true},
        {"an infinite corner", {-inf, -inf, -5, -5}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(renderer::paints_canvas(c.rect, 100, 100), c.expected) << c.name;
    // NaN points of a path are ignored.
    const Path with_nan{PathEl::move_to({nan, nan}), PathEl::line_to({-50, 10}), PathEl::line_to({-40, 20})};
    EXPECT_FALSE(renderer::may_paint_canvas(with_nan, Affine{}, 0, 100, 100));
    EXPECT_TRUE(renderer::may_paint_canvas(with_nan, Affine{{1, 0, 0, 1, 60, 0}}, 0, 100, 100));
}

}  // namespace
}  // namespace lurra::render_test
