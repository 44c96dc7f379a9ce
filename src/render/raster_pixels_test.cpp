// The page renderer's pixel road: sizes and limits of scaled and window
// requests with their messages, backgrounds, warnings, and faults while
// drawing caught as crashes with the document opened afresh; pictures let
// go between pages; reading colours.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "render/raster.h"
#include "lurra/interpret/x_object.h"
#include "filters/ccitt.h"
#include "render/reading.h"
#include "testing/pdf_builder.h"

namespace dovel_render::raster {
namespace {

// Takes the string's full length, so binary stream data with zero bytes survives.
Bytes pdf_bytes(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// Pages with the given page entries, each drawing `content`.
std::string pages_pdf(const std::vector<std::string>& entries, const std::string& content) {
    // Page i becomes object 10 + i and all pages share content stream 3. Two entries give the kids
    // "10 0 R 11 0 R"; each entry has to bring its own page box.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < entries.size(); ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(entries.size()) + " >>");
    b.stream(3, "", content);
    for (std::size_t i = 0; i < entries.size(); ++i)
        b.object(static_cast<std::uint32_t>(10 + i), "<< /Type /Page /Parent 2 0 R " + entries[i] + " /Contents 3 0 R >>");
    return b.build();
}

// The page is zero-based and a scale of 1 means 72 dpi, one pixel a point.
RenderRequest scaled(std::uint64_t page, float scale) {
    RenderRequest r;
    r.page = page;
    r.scale = scale;
    return r;
}

// Rows run from the top. Red sits in the lowest byte and alpha in the highest, so 0xFF0000FF is
// opaque red. The position is not checked and must lie inside the page.
std::uint32_t pixel(const RenderedPage& p, std::uint32_t x, std::uint32_t y) { return p.pixels.data[y * p.width + x]; }

// A scan of one picture past the renderer's own pixel limit (17,000 x 16,000
// samples at 300 dpi): drawn whole, it is left out and the render says so;
// with `large_pictures_in_windows`, a window that shows a part of it draws
// that part at its resolution, read from the data a row at a time (1-bit
// samples Flate- and CCITT-coded, 8-bit samples, a stencil), the window at
// the picture's corner too.
TEST(LargePictures, DrawnInWindowsAtTheirResolutionWhereAsked) {
    // 17,000 times 16,000 is 272,000,000 samples, just over the 268,435,456 named in the
    // renderer's own warning.
    constexpr std::uint32_t W = 17000, H = 16000;
    // Black blocks, in samples from the top left: one inside the picture,
    // one at its bottom right corner.
    struct Block {
        // The ends are exclusive, so the second block, ending at 17000 and 16000, touches the
        // picture's last column and row.
        std::uint32_t x0, y0, x1, y1;
    };
    const Block blocks[] = {{9000, 12000, 9100, 12050}, {16950, 15980, 17000, 16000}};
    const auto black = [&](std::uint32_t x, std::uint32_t y) {
        for (const auto& b : blocks)
            if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
        return false;
    };
    // Packed rows (1 white) of the 1-bit picture.
    const std::size_t row_bytes = (W + 7) / 8;
    std::vector<std::uint8_t> bits(row_bytes * H, 0xFF);
    // Samples are packed with the leftmost in the high bit. Sample 9000 is bit 0x80 of byte 1125;
    // clearing it makes the sample black.
    for (const auto& b : blocks)
        for (std::uint32_t y = b.y0; y < b.y1; ++y)
            for (std::uint32_t x = b.x0; x < b.x1; ++x) bits[y * row_bytes + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    // Flate data of rows made one at a time.
    const auto deflated = [&](std::size_t bytes_a_row, const auto& row_of) {
        z_stream z{};
        EXPECT_EQ(deflateInit(&z, 1), Z_OK);
        std::string out;
        std::vector<std::uint8_t> row(bytes_a_row), chunk(1 << 16);
        // Runs one round more than there are rows: the last brings no input and asks zlib to
        // finish the stream.
        for (std::uint32_t y = 0; y <= H; ++y) {
            if (y < H) row_of(y, row.data());
            z.next_in = row.data();
            z.avail_in = y < H ? static_cast<uInt>(row.size()) : 0;
            const int flush = y < H ? Z_NO_FLUSH : Z_FINISH;
            // A completely filled output buffer may mean that zlib has more to give, so the call
            // is repeated until some room is left over.
            do {
                z.next_out = chunk.data();
                z.avail_out = static_cast<uInt>(chunk.size());
                deflate(&z, flush);
                out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    };
    const std::string packed = deflated(row_bytes, [&](std::uint32_t y, std::uint8_t* r) {
        std::copy_n(bits.data() + y * row_bytes, row_bytes, r);
    });
    const std::string grey = deflated(W, [&](std::uint32_t y, std::uint8_t* r) {
        for (std::uint32_t x = 0; x < W; ++x) r[x] = black(x, y) ? 0 : 255;
    });
    const auto g4 = dovel_filters::ccitt::encode_g4(bits, W, H);
    ASSERT_TRUE(g4);
    const std::string fax(g4->begin(), g4->end());
    // Frees the 34 million bytes of unpacked rows before the renderers start; the three coded
    // forms are enough from here on.
    bits = {};
    struct Case {
        const char* name;
        std::string dict;
        const std::string* data;
        // Pictures draw their own black, while a stencil paints its 0 samples in the current fill
        // colour, which the page content sets to red.
        std::uint32_t ink;  // the pixel a black sample draws
    };
    const std::string size = fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} ", W, H);
    const std::uint32_t black_ink = 0xFF000000, red_ink = 0xFF0000FF, white = 0xFFFFFFFF;
    const Case cases[] = {
        {"1-bit Flate", size + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode", &packed, black_ink},
        {"1-bit CCITT", size + fmt::format("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                                           "/DecodeParms << /K -1 /Columns {} /Rows {} /BlackIs1 false >>", W, H),
         &fax, black_ink},
        {"8-bit Flate", size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", &grey, black_ink},
        {"stencil", size + "/ImageMask true /Filter /FlateDecode", &packed, red_ink},
    };
    // At 300 dpi the page's pixels are the picture's samples.
    const float scale = 300.0f / 72;
    // The matrix stretches the picture over the whole page of 4080 by 3840 points. At 300 dpi that
    // is 4080 * 300 / 72 = 17,000 pixels across and 16,000 down, one for each sample.
    const std::string content = "1 0 0 rg q 4080 0 0 3840 0 0 cm /Im Do Q";
    // The first window surrounds the inner block. The second ends exactly at the picture's corner:
    // 16,800 + 200 = 17,000 and 15,900 + 100 = 16,000.
    const RenderRequest::Fit windows[] = {{8900, 11900, 300, 250}, {16800, 15900, 200, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4080 3840] /Resources << /XObject << /Im 5 0 R >> "
                    ">> /Contents 4 0 R >>");
        b.stream(4, "", content);
        b.stream(5, c.dict, *c.data);
        const auto file = pdf_bytes(b.build());
        RenderConfig windowed;
        windowed.large_pictures_in_windows = true;
        // Two renderers over the same bytes, so the setting is the only thing that differs between
        // them.
        PageRenderer plain(file, {}), in_windows(file, windowed);
        for (const auto& fit : windows) {
            SCOPED_TRACE(fmt::format("window at {}, {}", fit.x, fit.y));
            RenderRequest request = scaled(0, scale);
            request.fit = fit;
            // Leaving the picture out is no failure: the page comes back without an error, with a
            // warning.
            const auto left_out = plain.render(request);
            ASSERT_FALSE(left_out.error) << *left_out.error;
            EXPECT_NE(std::ranges::find(left_out.warnings, RenderWarning::ImageTooLarge), left_out.warnings.end());
            const auto drawn = in_windows.render(request);
            ASSERT_FALSE(drawn.error) << *drawn.error;
            EXPECT_TRUE(drawn.warnings.empty());
            ASSERT_EQ(drawn.width, fit.width);
            ASSERT_EQ(drawn.height, fit.height);
            // Each pixel against its sample, a pixel's slack at the edges of
            // the blocks.
            std::size_t wrong = 0, inked = 0;
            for (std::uint32_t y = 0; y < fit.height; ++y)
                for (std::uint32_t x = 0; x < fit.width; ++x) {
                    // Turns a window pixel into the sample it should show. Both windows start far
                    // from the top and left edges, so the subtractions below cannot go under zero.
                    const std::uint32_t sx = fit.x + x, sy = fit.y + y;
                    // A pixel is skipped when a neighbour's sample differs, as scaling may shift
                    // an edge by a pixel. Samples outside the picture count as white, so the
                    // corner block loses its last row and column too.
                    const bool edge = black(sx, sy) != black(sx - 1, sy) || black(sx, sy) != black(sx + 1, sy) ||
                                      black(sx, sy) != black(sx, sy - 1) || black(sx, sy) != black(sx, sy + 1);
                    if (edge) continue;
                    const std::uint32_t want = black(sx, sy) ? c.ink : white;
                    inked += want == c.ink;
                    wrong += pixel(drawn, x, y) != want;
                    EXPECT_EQ(pixel(left_out, x, y), white);
                }
            // Guards against windows that miss the blocks, where an all-white result would pass.
            // Without their edges the blocks leave 98 * 48 = 4,704 and 48 * 18 = 864 pixels to
            // check.
            EXPECT_GT(inked, 500u);
            EXPECT_EQ(wrong, 0u);
        }
        // Drawn whole, the picture is still left out, windows or not.
        const auto whole = in_windows.render(scaled(0, 0.25f));
        ASSERT_FALSE(whole.error) << *whole.error;
        EXPECT_NE(std::ranges::find(whole.warnings, RenderWarning::ImageTooLarge), whole.warnings.end());
    }
}

// Windows taken row by row down such a picture, as the recognition's tiles
// are, read its data once: each reads on from the rows the last one kept
// (1-bit and 8-bit Flate samples), and still draws its part exactly; a
// window back up at the top reads the data again from the start.
TEST(LargePictures, WindowsDownThePictureReadItsDataOnce) {
    constexpr std::uint32_t W = 17000, H = 16000;
    // A black bar across every 1000th row band, 40 samples tall.
    const auto black = [](std::uint32_t x, std::uint32_t y) { return y % 1000 < 40 && x % 2000 >= 100; };
    const auto deflated = [&](std::size_t bytes_a_row, const auto& row_of) {
        z_stream z{};
        EXPECT_EQ(deflateInit(&z, 1), Z_OK);
        std::string out;
        std::vector<std::uint8_t> row(bytes_a_row), chunk(1 << 16);
        for (std::uint32_t y = 0; y <= H; ++y) {
            if (y < H) row_of(y, row.data());
            z.next_in = row.data();
            z.avail_in = y < H ? static_cast<uInt>(row.size()) : 0;
            const int flush = y < H ? Z_NO_FLUSH : Z_FINISH;
            do {
                z.next_out = chunk.data();
                z.avail_out = static_cast<uInt>(chunk.size());
                deflate(&z, flush);
                out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    };
    const std::size_t row_bytes = (W + 7) / 8;
    const std::string packed = deflated(row_bytes, [&](std::uint32_t y, std::uint8_t* r) {
        // The row buffer is used again for each row, so it has to be made white before the bars
        // are cleared into it.
        std::fill_n(r, row_bytes, 0xFF);
        for (std::uint32_t x = 0; x < W; ++x)
            if (black(x, y)) r[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    });
    const std::string grey = deflated(W, [&](std::uint32_t y, std::uint8_t* r) {
        for (std::uint32_t x = 0; x < W; ++x) r[x] = black(x, y) ? 0 : 255;
    });
    const std::string size = fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                         "/Filter /FlateDecode ", W, H);
    const std::pair<const char*, std::pair<std::string, const std::string*>> cases[] = {
        {"1-bit", {size + "/BitsPerComponent 1", &packed}}, {"8-bit", {size + "/BitsPerComponent 8", &grey}}};
    // Windows 4,096 high that move down by 3,584 overlap by 512 rows, so a later window needs rows
    // that an earlier one has already read.
    constexpr std::uint32_t side = 4096, advance = 3584, across = 1200;
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4080 3840] /Resources << /XObject << /Im 5 0 R >> "
                    ">> /Contents 4 0 R >>");
        b.stream(4, "", "q 4080 0 0 3840 0 0 cm /Im Do Q");
        b.stream(5, c.first, *c.second);
        RenderConfig windowed;
        windowed.large_pictures_in_windows = true;
        PageRenderer renderer(pdf_bytes(b.build()), windowed);
        // Draws one window and checks it against the pattern. The ASSERT macros return from this
        // lambda only, so after a failure the loop below goes on with the next window.
        auto draw = [&](RenderRequest::Fit fit) {
            SCOPED_TRACE(fmt::format("window at {}, {}", fit.x, fit.y));
            RenderRequest request = scaled(0, 300.0f / 72);
            request.fit = fit;
            const auto drawn = renderer.render(request);
            ASSERT_FALSE(drawn.error) << *drawn.error;
            EXPECT_TRUE(drawn.warnings.empty());
            ASSERT_EQ(drawn.width, fit.width);
            ASSERT_EQ(drawn.height, fit.height);
            std::size_t wrong = 0, inked = 0;
            for (std::uint32_t y = 0; y < fit.height; ++y)
                for (std::uint32_t x = 0; x < fit.width; ++x) {
                    // At column or row 0 the unsigned subtraction below wraps to a huge number.
                    // The pattern accepts it, and the worst effect is that a pixel on the border
                    // is skipped.
                    const std::uint32_t sx = fit.x + x, sy = fit.y + y;
                    if (black(sx, sy) != black(sx, sy + 1) || black(sx, sy) != black(sx, sy - 1) ||
                        black(sx, sy) != black(sx + 1, sy) || black(sx, sy) != black(sx - 1, sy))
                        continue;
                    inked += black(sx, sy);
                    wrong += pixel(drawn, x, y) != (black(sx, sy) ? 0xFF000000u : 0xFFFFFFFFu);
                }
            // Makes sure that bars were really compared, since a window over white alone would
            // prove little.
            EXPECT_GT(inked, 10'000u);
            EXPECT_EQ(wrong, 0u);
        };
        // The counter serves the whole process, so the test works with differences and not with
        // its absolute value.
        const std::uint64_t before = lurra_interpret::x_object::window_rows_read();
        // Gives five steps down (0, 3584, 7168, 10752, 14336) with three windows each, the last
        // step only 1,664 rows high. All windows of a step are drawn before moving down, so the
        // kept rows must serve the ones beside it too.
        for (std::uint32_t y = 0; y < H; y += advance)
            for (const std::uint32_t x : {0u, 8000u, W - across})
                draw({x, y, across, std::min(side, H - y)});
        // All fifteen windows together may read no more rows than the picture has. Reading from
        // the top each time would take 53,888 rows for a single column of windows.
        EXPECT_LE(lurra_interpret::x_object::window_rows_read() - before, H);
        const std::uint64_t down = lurra_interpret::x_object::window_rows_read();
        draw({4000, 0, across, side});
        // Going back to the top means starting over, but reading has to stop near the window's
        // lower edge: at most 4,104 rows, not the whole picture.
        EXPECT_LE(lurra_interpret::x_object::window_rows_read() - down, side + 8);
    }
}

TEST(PixelRequests, SizesLimitsAndMessages) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string letter = "/MediaBox [0 0 612 792]";
    // Page 0 letter, 1 turned letter, 2 a crop box outside the media box.
    PageRenderer plain(pdf_bytes(pages_pdf({letter, letter + " /Rotate 90",
                                           "/MediaBox [0 0 100 100] /CropBox [300 300 400 400]"},
                                          "")),
                       {});
    RenderConfig strict_config;
    strict_config.strict_scale = true;
    PageRenderer strict(pdf_bytes(pages_pdf({letter, "/MediaBox [0 0 8192 8192]"}, "")), strict_config);
    // Every value is out of range: width 0 should become 1, height 10,000 should become 4,096, and
    // the scale of 1000 is clamped without an error.
    RenderRequest window = scaled(0, 1000);
    window.fit = RenderRequest::Fit{0, 0, 0, 10'000};
    struct Case {
        const char* name;
        PageRenderer* r;
        RenderRequest request;
        std::uint32_t w, h;
        std::optional<std::string> error;
    };
    // The expected sizes follow from points times scale: 612 * 96 / 72 = 816. For the scale of 50,
    // the height is held to 8,192, so the scale falls to 8192 / 792 and the width to 6330.2,
    // rounded up to 6,331. The square page of 8,192 points fits by its side but not by its pixel
    // count, so strict drawing refuses even 72 dpi.
    const Case cases[] = {
        {"96 dpi", &plain, scaled(0, 96.0f / 72), 816, 1056, std::nullopt},
        {"150 dpi", &plain, scaled(0, 150.0f / 72), 1275, 1650, std::nullopt},
        {"scale 2", &plain, scaled(0, 2), 1224, 1584, std::nullopt},
        {"turned", &plain, scaled(1, 1), 792, 612, std::nullopt},
        {"crop box outside the media box: the media box", &plain, scaled(2, 1), 100, 100, std::nullopt},
        {"too large lowered to the limit", &plain, scaled(0, 50), 6331, 8192, std::nullopt},
        {"NaN scale at the limit", &plain, scaled(0, nan), 6331, 8192, std::nullopt},
        {"window sides and scale clamped", &plain, window, 1, 4096, std::nullopt},
        {"past the end", &plain, scaled(3, 1), 0, 0, "page 4 does not exist"},
        {"strict refuses", &strict, scaled(0, 50), 0, 0,
         "render: page 1 can be drawn at 744 dpi at most (asked for 3600 dpi)"},
        {"strict refuses NaN", &strict, scaled(0, nan), 0, 0,
         "render: page 1 can be drawn at 744 dpi at most (asked for nan dpi)"},
        {"strict draws within", &strict, scaled(0, 1), 612, 792, std::nullopt},
        {"strict refuses 8,192 pixels a side", &strict, scaled(1, 1), 0, 0,
         "render: page 2 can be drawn at 70 dpi at most (asked for 72 dpi)"},
    };
    // The checks cover failures too: a refused page has zero sizes and no pixels. The request
    // comes back with the result, and the NaN case passes that comparison because scales are
    // compared by their bits.
    for (const auto& c : cases) {
        const auto page = c.r->render(c.request);
        EXPECT_EQ(page.error, c.error) << c.name;
        EXPECT_EQ(page.width, c.w) << c.name;
        EXPECT_EQ(page.height, c.h) << c.name;
        EXPECT_EQ(page.pixels.data.size(), std::size_t(c.w) * c.h) << c.name;
        EXPECT_TRUE(page.request == c.request) << c.name;
    }
}

TEST(PixelRequests, BackgroundsAndReadingColours) {
    // The square covers 10 to 30 points from the left and from the bottom. Rows count from the
    // top, so it lies in rows 70 to 90: pixel (20, 80) is inside it and (5, 5) is paper.
    const std::string pdf = pages_pdf({"/MediaBox [0 0 100 100]"}, "0 g 10 10 20 20 re f");
    struct Case {
        const char* name;
        RenderConfig config;
        bool print;
        std::uint32_t background, square;  // R | G << 8 | B << 16 | A << 24
    };
    RenderConfig transparent;
    transparent.transparent = true;
    RenderConfig reading;
    reading.reading_colors = *reading::ReadingColors::parse("yellow-on-black", {}, {}, {}, {});
    RenderConfig reading_clear = reading;
    reading_clear.transparent = true;
    // Yellow ink is 0xFF00FFFF, with red and green full and blue empty. The fourth case shows that
    // a clear background still leaves the ink replaced, the last that printing leaves both colours
    // alone.
    const Case cases[] = {
        {"white page", {}, false, 0xFFFFFFFF, 0xFF000000},
        {"transparent", transparent, false, 0, 0xFF000000},
        {"reading colours", reading, false, 0xFF000000, 0xFF00FFFF},
        {"transparent wins", reading_clear, false, 0, 0xFF00FFFF},
        {"print ignores reading colours", reading, true, 0xFFFFFFFF, 0xFF000000},
    };
    for (const auto& c : cases) {
        PageRenderer r(pdf_bytes(pdf), c.config);
        RenderRequest q = scaled(0, 1);
        q.print = c.print;
        const auto page = r.render(q);
        ASSERT_FALSE(page.error) << c.name << ": " << *page.error;
        EXPECT_EQ(pixel(page, 5, 5), c.background) << c.name;
        EXPECT_EQ(pixel(page, 20, 80), c.square) << c.name;
    }
}

TEST(PixelRequests, WarningsListedOncePerKind) {
    // A form drawing itself is cut off again and again: one warning kind.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Resources << /XObject << /Me 4 0 R >> >> "
                "/Contents 5 0 R >>");
    // The form names itself in its own resources and draws itself twice, so without a cut-off the
    // number of drawings would double at each level.
    b.stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Me 4 0 R >> >>",
             "/Me Do /Me Do");
    b.stream(5, "", "/Me Do /Me Do /Me Do");
    RenderConfig tight;
    PageRenderer r(pdf_bytes(b.build()), tight);
    const auto page = r.render(scaled(0, 1));
    ASSERT_FALSE(page.error) << *page.error;
    // Compares each pair of listed kinds, so a repeat is found wherever it stands in the list.
    for (std::size_t i = 0; i < page.warnings.size(); ++i)
        for (std::size_t j = i + 1; j < page.warnings.size(); ++j) EXPECT_NE(page.warnings[i], page.warnings[j]);
}

// A fault while a page is drawn (the pixels' allocation failing, or an
// internal fault of the rasteriser) fails that request only, as a crash:
// the document is opened again and the next request is drawn.
TEST(PixelRequests, FaultsWhileDrawingAreCaughtAsCrashes) {
    // The injected fault is global and would strike later tests. A destructor clears it even when
    // an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { inject_render_fault(std::nullopt); }
    } restore;
    struct Case {
        RenderFault kind;
        const char* message;
    };
    // The fault is set on page index 1, which messages call page 2. Running out of memory is
    // reported without the words "renderer crashed".
    const Case cases[] = {
        {RenderFault::Allocation, "page 2: the work needed more memory than the process may use"},
        {RenderFault::Internal, "renderer crashed on page 2: an injected rasteriser fault"},
    };
    const std::string pdf = pages_pdf({"/MediaBox [0 0 10 10]", "/MediaBox [0 0 20 20]"}, "0 g 0 0 5 5 re f");
    for (const auto& c : cases) {
        PageRenderer r(pdf_bytes(pdf), {});
        // Held, so that a fresh opening cannot come back at its address.
        const ParsedPdf before = r.shared_document();
        inject_render_fault(1, c.kind);
        // A failed request must bring no half-drawn bitmap: no pixels and a width of 0.
        const auto failed = r.render(scaled(1, 1));
        EXPECT_EQ(failed.error, std::string(c.message));
        EXPECT_TRUE(failed.pixels.empty());
        EXPECT_EQ(failed.width, 0u);
        EXPECT_NE(r.document(), before.get());  // opened afresh
        ASSERT_NE(r.document(), nullptr);
        // Goes through render_page directly, since the crash mark is in its outcome, whereas the
        // page renderer's result carries only the message.
        auto doc = parse(pdf_bytes(pdf), nullptr);
        ASSERT_TRUE(doc);
        const auto outcome = render_page(**doc, RenderConfig{}.settings(), {}, scaled(1, 1));
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().crashed);
        // The fault is still set for index 1 at this point, so this shows that the reopened
        // document draws another page.
        const auto other = r.render(scaled(0, 1));
        EXPECT_FALSE(other.error);
        // With the fault gone, the same renderer draws the page that failed before. The square is
        // 5 points high at the bottom of a 20-point page, so row 18 lies inside it.
        inject_render_fault(std::nullopt);
        const auto again = r.render(scaled(1, 1));
        ASSERT_FALSE(again.error) << *again.error;
        EXPECT_EQ(again.width, 20u);
        EXPECT_EQ(pixel(again, 1, 18), 0xFF000000u);
    }
}

TEST(ReadingColours, ParseNamesAndHex) {
    using reading::ReadingColors;
    struct Case {
        const char* name;
        std::string mode;
        // An empty optional means that the setting was not given, which differs from a bad value:
        // the one is reported as missing, the other as invalid.
        std::optional<std::string_view> text, background;
        std::optional<bool> only_black, line_art;
        std::string expected;  // mode name, text hex, background hex; or the error
    };
    // Hex digits are accepted in either case and given back in lower case. A custom pair equal to
    // a named mode takes that mode's name, while a named mode with a changed switch turns into
    // "custom".
    const Case cases[] = {
        {"off ignores bad colours", "off", "zz", "#12", {}, {}, "off"},
        {"named", "white-on-black", {}, {}, {}, {}, "white-on-black #ffffff #000000"},
        {"named without line art is custom", "black-on-white", {}, {}, {}, false, "custom #000000 #ffffff"},
        {"named with only black is custom", "green-on-black", {}, {}, true, {}, "custom #00ff00 #000000"},
        {"custom equal to a named mode", "custom", "#FFFFFF", "#000000", {}, {}, "white-on-black #ffffff #000000"},
        {"custom", "custom", "#00FF7f", "#102030", {}, {}, "custom #00ff7f #102030"},
        {"custom without the hash", "custom", "00ff00", "#000000", {}, {}, "invalid text colour \"00ff00\"; expected #rrggbb (six hex digits, e.g. #00ff00)"},
        {"custom three digits", "custom", "#000000", "#fff", {}, {}, "invalid background colour \"#fff\"; expected #rrggbb (six hex digits, e.g. #00ff00)"},
        {"custom with a space", "custom", "#00ff00 ", "#000000", {}, {}, "invalid text colour \"#00ff00 \"; expected #rrggbb (six hex digits, e.g. #00ff00)"},
        {"custom non-hex", "custom", "#0g0000", "#000000", {}, {}, "invalid text colour \"#0g0000\"; expected #rrggbb (six hex digits, e.g. #00ff00)"},
        {"custom text only", "custom", "#000000", {}, {}, {}, "custom needs background as #rrggbb"},
        {"custom background only", "custom", {}, "#000000", {}, {}, "custom needs text as #rrggbb"},
        {"custom neither", "custom", {}, {}, {}, {}, "custom needs text and background as #rrggbb"},
        {"capital mode", "Off", {}, {}, {}, {}, "unknown mode \"Off\"; expected one of: off, black-on-white, white-on-black, yellow-on-black, green-on-black, custom"},
        {"escaped mode", "a\"b\n", {}, {}, {}, {}, "unknown mode \"a\\\"b\\n\"; expected one of: off, black-on-white, white-on-black, yellow-on-black, green-on-black, custom"},
    };
    for (const auto& c : cases) {
        const auto r = ReadingColors::parse(c.mode, c.text, c.background, c.only_black, c.line_art);
        // Result and error are brought into one string, so a single comparison covers both. Mode
        // "off" has no colours, which leaves its name alone.
        std::string got;
        if (!r) got = r.error();
        else {
            got = std::string(r->mode_name());
            if (auto t = r->text_hex()) got += " " + *t;
            if (auto b = r->background_hex()) got += " " + *b;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_FALSE(ReadingColors{}.text_hex());
}

// A sweep lets go of the pictures decoded for earlier pages, or of those
// the last page did not draw: the pages drawn after (the same picture
// again, another page, a page drawn before) come out as a renderer that
// keeps them draws them, for a small picture and for one read a row at a
// time when first drawn and decoded whole when drawn again.
TEST(PixelRequests, PicturesLetGoBetweenPagesDrawTheSame) {
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{640, 480}}) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>");
        // Both pages draw the same picture at different sizes and places, so a page can find it
        // already decoded by the other.
        b.stream(3, "", "q 80 0 0 60 10 20 cm /Im Do Q");
        b.stream(4, "", "q 40 0 0 90 50 5 cm /Im Do Q 1 0 0 rg 5 5 10 10 re f");
        std::string samples;
        // Three bytes a pixel, each channel running at its own pace and wrapping at 256, so that
        // shifted or mixed-up samples would change the result.
        for (int i = 0; i < w * h; ++i) samples += {char(i * 5), char(i / 7), char(255 - i)};
        b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8",
                                w, h),
                 samples);
        for (int k = 0; k < 2; ++k)
            b.object(std::uint32_t(10 + k), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << "
                                             "/XObject << /Im 5 0 R >> >> /Contents " + std::to_string(3 + k) + " 0 R >>");
        const auto pdf = pdf_bytes(b.build());
        // One renderer keeps its pictures and is the standard; the second drops them all after
        // each page, the third those the last page did not use.
        PageRenderer keeping(pdf, {}), letting_go(pdf, {}), keeping_the_last(pdf, {});
        // The order covers the same page twice in a row, a change to the other page, a return to
        // the first and a repeat after that.
        for (std::uint64_t page : {0, 0, 1, 0, 0}) {
            const auto kept = keeping.render(scaled(page, 2));
            const auto drawn = letting_go.render(scaled(page, 2));
            const auto last = keeping_the_last.render(scaled(page, 2));
            // Called after all three have drawn, so the next round starts with the pictures
            // already let go.
            letting_go.release_decoded_images();
            keeping_the_last.release_images_unused_since_last_call();
            ASSERT_FALSE(kept.error || drawn.error || last.error) << page;
            EXPECT_EQ(drawn.pixels.data, kept.pixels.data) << w << " " << page;
            EXPECT_EQ(last.pixels.data, kept.pixels.data) << w << " " << page;
            // Equal pages could also be equally blank. Pixel (100, 100) is the point (50, 50),
            // which the picture covers on both pages.
            EXPECT_NE(pixel(drawn, 100, 100), 0xFFFFFFFF) << page;
        }
    }
}

}  // namespace
}  // namespace dovel_render::raster
