// GIF, BMP and PCX files made by netpbm (pamtogif, ppmtobmp with both
// header kinds and 1 to 24 bits, ppmtopcx in its plane layouts): the
// embedded samples are the pixels netpbm was given.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "create/embed.h"
#include "testing/corpus.h"

namespace dovel_create {
namespace images_peers {

using Bytes = std::vector<std::uint8_t>;

// A 37 × 23 picture of `colours` colours (2: black and white).
Bytes pixels(int colours) {
    // Black and white come first, so that a picture of 2 colours uses just these two.
    static const std::uint8_t kPalette[16][3] = {
        {0, 0, 0},     {255, 255, 255}, {200, 30, 30},  {30, 200, 30},  {30, 30, 200}, {250, 200, 0},
        {0, 200, 250}, {250, 0, 200},   {128, 64, 32},  {32, 64, 128},  {64, 128, 32}, {10, 20, 30},
        {240, 230, 220}, {90, 0, 0},    {0, 90, 0},     {0, 0, 90}};
    Bytes rgb;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            // With 16 or fewer colours this picks a palette entry. Above that the colour comes
            // from the position instead, and no product overflows a byte: 36 * 7 = 252, 22 * 11 =
            // 242, 58 * 3 = 174.
            const int i = (x / 3 + y * 5 + x * y) % colours;
            if (colours <= 16) {
                rgb.insert(rgb.end(), kPalette[i], kPalette[i] + 3);
            } else {
                rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                                       static_cast<std::uint8_t>((x + y) * 3)});
            }
        }
    return rgb;
}

// The header's size is fixed to that of pixels(), so rgb must hold 37 * 23 * 3 = 2551 + 2 = 2553
// bytes.
std::string ppm(const Bytes& rgb) {
    std::string s = "P6\n37 23\n255\n";
    s.append(rgb.begin(), rgb.end());
    return s;
}

// The embedded samples as RGB.
Bytes as_rgb(const Embedded& e) {
    if (e.dict.name("ColorSpace") == "DeviceRGB") return e.data;
    // An Indexed colour space is an array of its name, the base space, the highest index and the
    // table, hence element 3 below.
    if (const auto* space = e.dict.get("ColorSpace")->as_array()) {
        // A palette image: each index, packed at the image's depth, looked up.
        const auto& table = (*space)[3].as_string()->bytes;
        const int bits = static_cast<int>(*e.dict.get("BitsPerComponent")->as_int());
        // Each row starts on a new byte: 37 pixels of 4 bits are 148 bits, which take 19 bytes.
        const std::size_t row = (std::size_t{e.width} * bits + 7) / 8;
        Bytes rgb;
        for (std::uint32_t y = 0; y < e.height; ++y)
            for (std::uint32_t x = 0; x < e.width; ++x) {
                const std::size_t bit = std::size_t{x} * bits;
                // The leftmost pixel sits in the high bits: at 4 bits, x = 1 starts at bit 4,
                // shifts by 0 and keeps the low nibble.
                const int i = (e.data[y * row + bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                rgb.insert(rgb.end(), table.begin() + i * 3, table.begin() + i * 3 + 3);
            }
        return rgb;
    }
    Bytes rgb;
    // What remains is taken as 8-bit grey, one byte a pixel, repeated for the three channels.
    for (std::uint8_t g : e.data) rgb.insert(rgb.end(), 3, g);
    return rgb;
}

TEST(ImagesPeers, NetpbmFilesEmbedTheirPixels) {
    for (const char* tool : {"pamtogif", "ppmtobmp", "ppmtopcx"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    struct Case {
        std::vector<std::string> argv;
        int colours;
    };
    // The odd width of 37 makes padding matter. BMP rows fill up to 4 bytes: 111 become 112 at 24
    // bits, 37 become 40 at 8, 19 become 20 at 4 and 5 become 8 at 1.
    const std::vector<Case> cases = {
        {{"pamtogif"}, 16},
        {{"pamtogif"}, 2},
        {{"ppmtobmp", "-windows", "-bpp", "24"}, 256},
        {{"ppmtobmp", "-os2", "-bpp", "24"}, 256},
        {{"ppmtobmp", "-windows", "-bpp", "8"}, 16},
        {{"ppmtobmp", "-windows", "-bpp", "4"}, 16},
        {{"ppmtobmp", "-os2", "-bpp", "4"}, 16},
        {{"ppmtobmp", "-windows", "-bpp", "1"}, 2},
        {{"ppmtobmp", "-os2", "-bpp", "1"}, 2},
        {{"ppmtopcx"}, 16},
        {{"ppmtopcx"}, 2},
        {{"ppmtopcx", "-8bit"}, 16},
        {{"ppmtopcx", "-24bit"}, 256},
    };
    for (const auto& c : cases) {
        const Bytes want = pixels(c.colours);
        const auto run = dovel_testing::run_tool(c.argv, ppm(want));
        const std::string what = fmt::format("{} with {} colours", fmt::join(c.argv, " "), c.colours);
        ASSERT_EQ(run.exit_code, 0) << what << ": " << run.err;
        const Bytes file(run.out.begin(), run.out.end());
        // The name has no extension, so it gives no hint of the format.
        auto e = embed("peer", file, std::nullopt);
        ASSERT_TRUE(e.has_value()) << what << ": " << e.error().message();
        ASSERT_EQ(e->size(), 1u) << what;
        EXPECT_EQ(e->front().width, 37u) << what;
        EXPECT_EQ(e->front().height, 23u) << what;
        EXPECT_EQ(as_rgb(e->front()), want) << what;
        EXPECT_FALSE(e->front().soft_mask.has_value()) << what;
    }
}

// A BMP with a 124-byte header: 32-bit pixels with an alpha mask, rows top
// first (a negative height).
Bytes bmp32_top_down(const Bytes& rgba, int width, int height) {
    Bytes b = {'B', 'M'};
    // BMP numbers are little-endian, so the lowest byte goes first.
    const auto put32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    const auto put16 = [&](unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put32(static_cast<std::uint32_t>(14 + 124 + rgba.size()));
    put32(0);
    // The pixels start right after the 14-byte file header and the 124-byte information header, at
    // byte 138.
    put32(14 + 124);
    put32(124);
    put32(static_cast<std::uint32_t>(width));
    // The minus wraps in 32 bits: a height of 2 is stored as 0xFFFFFFFE, which read as signed is
    // -2.
    put32(static_cast<std::uint32_t>(-height));
    put16(1);
    put16(32);
    put32(3);  // bit fields
    put32(static_cast<std::uint32_t>(rgba.size()));
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    // The masks for red, green, blue and alpha, in that order. In a little-endian pixel they put
    // blue in the first byte and alpha in the last, which is how the pixels are written below.
    put32(0x00FF0000);
    put32(0x0000FF00);
    put32(0x000000FF);
    put32(0xFF000000);
    // Fills the rest of the header with zeros, so that the pixels really begin at the offset
    // declared above.
    b.resize(14 + 124, 0);
    // 10, 20, 30, 255 is written as 30, 20, 10, 255. Rows need no padding, as a pixel is already 4
    // bytes.
    for (std::size_t i = 0; i < rgba.size(); i += 4) b.insert(b.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    return b;
}

// The four alphas read row by row show the direction: taken bottom first, the mask would be 0,
// 255, 255, 128. The third pixel has alpha 0 and must still keep its colour 70, 80, 90.
TEST(ImagesPeers, ThirtyTwoBitBmpWithAlphaTopDown) {
    const Bytes rgba = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 1, 2, 3, 255};
    auto e = embed("a.bmp", bmp32_top_down(rgba, 2, 2), std::nullopt);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(e->front().data, (Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3}));
    ASSERT_TRUE(e->front().soft_mask.has_value());
    EXPECT_EQ(e->front().soft_mask->second, (Bytes{255, 128, 0, 255}));
}

}  // namespace images_peers
}  // namespace dovel_create
