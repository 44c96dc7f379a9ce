// Pictures made into PDFs against the independent tools: for PNG (1, 8 and
// 16 bits, a palette, alpha), GIF, JPEG (grey, RGB, CMYK) and TIFF (two
// pages, Group 4, LZW) files, `pdfimages` gives back exactly the source's
// samples (a JPEG's bytes as they are), and the PDF is at most 1.05 times
// the size of Debian's img2pdf's (where img2pdf takes the file: it refuses
// alpha).
#include <gtest/gtest.h>
#include <png.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cos/full_save.h"
#include "create/image_fixtures.h"
#include "create/picture_files.h"
#include "create/pictures.h"
#include "testing/corpus.h"

namespace dovel_create {
namespace images_img2pdf_test {

namespace fs = std::filesystem;
using namespace dovel_create::testing;

// The bound is inclusive and multiplies the peer's size: a peer file of 10000 bytes allows ours
// 10500.
constexpr double kSizeOverImg2pdf = 1.05;
// 160 is a multiple of 8, so a 1-bit row is exactly 20 bytes and a 4-bit row 80, with no padding
// bits at the end of a row.
constexpr int kW = 160, kH = 120;

// Samples of a PNG: palettes as RGB, low depths as 8 bits, 16 bits kept,
// tRNS as alpha; the channel count beside.
struct Samples {
    // Zero channels and depth are also what png_samples returns when libpng fails, so an
    // unreadable picture compares unequal to a real one.
    int channels = 0, depth = 0;
    // Rows run from the top with no gap between them and a pixel's channels lie side by side; a
    // 16-bit sample keeps PNG's order, high byte first.
    Bytes data;
    friend bool operator==(const Samples&, const Samples&) = default;
};

// A read position over borrowed bytes: the vector has to outlive the libpng calls that use it.
struct Reading {
    const Bytes* bytes;
    std::size_t at = 0;
};

// libpng's read callback has to fill all n bytes or not return. On a short file png_error jumps
// back to the setjmp in png_samples instead of returning here.
void read_fn(png_structp p, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reading*>(png_get_io_ptr(p));
    // at never passes the size, so the subtraction can't wrap, while at + n could for a huge n.
    if (n > r->bytes->size() - r->at) png_error(p, "short");
    std::copy_n(r->bytes->data() + r->at, n, out);
    r->at += n;
}

// Decodes a whole PNG with libpng. It reads both the sources and what pdfimages writes, so the two
// sides of a comparison go through the same expansion of palettes and low depths.
Samples png_samples(const Bytes& file) {
    Samples s;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    Reading r{&file};
    // With no error handlers given, a libpng error jumps back to this point with a nonzero value.
    // It has to be set before the first call that reads the file.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return {};
    }
    png_set_read_fn(p, &r, read_fn);
    png_read_info(p, info);
    png_set_palette_to_rgb(p);
    png_set_expand_gray_1_2_4_to_8(p);
    if (png_get_valid(p, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p);
    png_set_interlace_handling(p);
    // The transforms above must be asked for before this call; from here on libpng reports the
    // channels, depth and row bytes that result from them. A 1-bit grey file therefore reads as
    // depth 8 below, not 1.
    png_read_update_info(p, info);
    s.channels = png_get_channels(p, info);
    s.depth = png_get_bit_depth(p, info);
    const std::size_t row = png_get_rowbytes(p, info);
    const png_uint_32 h = png_get_image_height(p, info);
    s.data.resize(row * h);
    std::vector<png_bytep> rows(h);
    // The row pointers lead straight into s.data, so it gets its full size first and must not be
    // resized until the picture is read.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = s.data.data() + row * y;
    png_read_image(p, rows.data());
    png_destroy_read_struct(&p, &info, nullptr);
    return s;
}

// The colour channels, or the last (alpha) channel, of samples.
Samples plane(const Samples& s, bool alpha) {
    // This needs a depth of 8 or 16, which png_samples yields by expanding lower ones; a depth
    // below 8 would give 0 bytes a sample.
    const int bytes = s.depth / 8;
    // An odd channel count (1 or 3) means no alpha; an even one (2 or 4) has alpha last, so RGBA
    // gives 3 colour channels.
    const int colours = alpha ? 1 : (s.channels % 2 == 1 ? s.channels : s.channels - 1);
    Samples out{colours, s.depth, {}};
    const std::size_t pixel = static_cast<std::size_t>(s.channels * bytes);
    for (std::size_t at = 0; at + pixel <= s.data.size(); at += pixel) {
        // For 8-bit RGBA a pixel is 4 bytes and its alpha starts at 4 - 1 = 3; the colours start
        // at 0.
        const std::size_t from = alpha ? pixel - static_cast<std::size_t>(bytes) : 0;
        out.data.insert(out.data.end(), s.data.begin() + static_cast<std::ptrdiff_t>(at + from),
                        s.data.begin() + static_cast<std::ptrdiff_t>(at + from + static_cast<std::size_t>(colours * bytes)));
    }
    return out;
}

// Writes a PNG from a function giving the sample of channel c at (x, y), or the palette index for
// a palette picture. Below 8 bits the value isn't masked, so it must fit the depth or it would
// spill into the neighbouring pixels.
template <class F>
Bytes png_of(int width, int height, int bits, int colour, F&& sample, const std::vector<png_color>& palette = {}) {
    const int channels = colour == PNG_COLOR_TYPE_GRAY ? 1 : colour == PNG_COLOR_TYPE_PALETTE ? 1
                         : colour == PNG_COLOR_TYPE_RGB ? 3 : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 4;
    // Rounds up to whole bytes, as PNG rows start on a byte: 160 pixels of 4 bits are 80 bytes,
    // and 161 would be 81.
    const std::size_t row = (static_cast<std::size_t>(width) * channels * bits + 7) / 8;
    Bytes rows(row * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = sample(x, y, c);
                const std::size_t bit = (static_cast<std::size_t>(x) * channels + c) * bits;
                std::uint8_t* at = &rows[row * static_cast<std::size_t>(y) + bit / 8];
                if (bits == 16) {
                    // PNG stores 16-bit samples high byte first, whatever the machine's own order.
                    at[0] = static_cast<std::uint8_t>(v >> 8);
                    at[1] = static_cast<std::uint8_t>(v);
                } else if (bits == 8) {
                    at[0] = static_cast<std::uint8_t>(v);
                } else {
                    // The leftmost pixel takes the high bits. At 4 bits, x = 0 shifts by 4 and x =
                    // 1 by 8 - 4 - 4 = 0, both into byte 0. ORing works because the rows start out
                    // zero.
                    at[0] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
                }
            }
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, png_append, png_no_flush);
    png_set_IHDR(p, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits, colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // picture data.
    if (!palette.empty()) png_set_PLTE(p, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(p, info);
    for (int y = 0; y < height; ++y) png_write_row(p, rows.data() + row * static_cast<std::size_t>(y));
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// A smooth picture with some texture: what photographs and scans hold.
unsigned smooth(int x, int y, int c, unsigned top) {
    // The waves add at most 0.3 + 0.15 to either side of 0.5, so v stays within 0.05 and 0.95:
    // with a top of 255 the samples lie between 12 and 242. c shifts the waves, so the channels
    // differ.
    const double v = 0.5 + 0.3 * std::sin(x / 13.0 + c) * std::cos(y / 17.0) + 0.15 * std::sin((x * y + c * 7) / 40.0);
    return static_cast<unsigned>(std::clamp(v, 0.0, 1.0) * top);
}

struct Case {
    // Also the name given to from_images and the file name under which the source is written for
    // img2pdf.
    std::string name;
    Bytes file;
    // The samples pdfimages -png must give, image by image (an image's
    // soft mask after it); empty for a JPEG, whose bytes are compared.
    std::vector<Samples> want;
    // False leaves out the size comparison only; the samples are still checked.
    bool img2pdf_takes = true;
};

// An index i stands for the three palette bytes from i * 3, so 2 gives bytes 6 to 8. Each index
// must have its entry, as nothing here checks it.
Samples rgb_of_indices(const Bytes& indices, const Bytes& palette) {
    Samples s{3, 8, {}};
    for (std::uint8_t i : indices) s.data.insert(s.data.end(), palette.begin() + i * 3, palette.begin() + i * 3 + 3);
    return s;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    auto png_case = [&](std::string name, Bytes file, bool alpha = false) {
        // The expected samples come from decoding the file itself, which must happen before the
        // next statement moves the file away.
        const Samples s = png_samples(file);
        Case c{std::move(name), std::move(file), {}, !alpha};
        if (alpha) {
            // Colours first and alpha second, the order in which the test meets the image and its
            // soft mask among the extracted files.
            c.want = {plane(s, false), plane(s, true)};
        } else {
            c.want = {s};
        }
        out.push_back(std::move(c));
    };
    png_case("grey 1 bit.png", png_of(kW, kH, 1, PNG_COLOR_TYPE_GRAY, [](int x, int y, int) { return ((x / 7 + y / 5) % 3) == 0 ? 1u : 0u; }));
    png_case("grey 8 bits.png", png_of(kW, kH, 8, PNG_COLOR_TYPE_GRAY, [](int x, int y, int c) { return smooth(x, y, c, 255); }));
    png_case("RGB 8 bits.png", png_of(kW, kH, 8, PNG_COLOR_TYPE_RGB, [](int x, int y, int c) { return smooth(x, y, c, 255); }));
    png_case("RGB 16 bits.png", png_of(kW, kH, 16, PNG_COLOR_TYPE_RGB, [](int x, int y, int c) { return smooth(x, y, c, 65535); }));
    std::vector<png_color> colours;
    for (int i = 0; i < 16; ++i)
        colours.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9), static_cast<png_byte>((i * 71) % 256)});
    png_case("palette.png", png_of(kW, kH, 4, PNG_COLOR_TYPE_PALETTE, [](int x, int y, int) { return static_cast<unsigned>((x / 9 + y / 6) % 16); }, colours));
    // x + y goes up to 159 + 119 = 278, so the alpha channel takes all values from 0 to 255 and
    // then wraps.
    png_case("alpha.png", png_of(kW, kH, 8, PNG_COLOR_TYPE_RGBA, [](int x, int y, int c) { return c == 3 ? static_cast<unsigned>((x + y) % 256) : smooth(x, y, c, 255); }), true);

    Bytes palette, indices;
    for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 15), static_cast<std::uint8_t>(200 - i * 10), static_cast<std::uint8_t>(i * 5)});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) indices.push_back(static_cast<std::uint8_t>((x / 9 + y / 6) % 16));
    out.push_back({"picture.gif", gif_file(kW, kH, indices, palette), {rgb_of_indices(indices, palette)}});

    // The empty list of samples is what sends these cases to the byte comparison in the test.
    for (int components : {1, 3, 4})
        out.push_back({fmt::format("{} components.jpg", components), jpeg_file(kW, kH, components, 0, 90), {}});

    TiffPage grey{.width = kW, .height = kH, .bits = 8};
    TiffPage rgb{.width = kW, .height = kH, .bits = 8, .samples = 3, .photometric = PHOTOMETRIC_RGB};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            grey.data.push_back(static_cast<std::uint8_t>(smooth(x, y, 0, 255)));
            for (int c = 0; c < 3; ++c) rgb.data.push_back(static_cast<std::uint8_t>(smooth(x, y, c, 255)));
        }
    // The two pages become two images, expected in page order: the grey one, then the RGB one.
    out.push_back({"two pages.tif", tiff_file({grey, rgb}), {Samples{1, 8, grey.data}, Samples{3, 8, rgb.data}}});
    TiffPage lzw = rgb;
    lzw.compression = COMPRESSION_LZW;
    out.push_back({"lzw.tif", tiff_file({lzw}), {Samples{3, 8, rgb.data}}});
    TiffPage fax{.width = kW, .height = kH, .bits = 1, .compression = COMPRESSION_CCITTFAX4};
    // The expected depth is 8 although the page has 1 bit, because png_samples widens what
    // pdfimages writes.
    Samples bits{1, 8, {}};
    const std::size_t row = (kW + 7) / 8;
    fax.data.assign(row * kH, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if ((x / 5 + y / 3) % 4 == 0) fax.data[row * static_cast<std::size_t>(y) + static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    // Reads the packed bits back as grey, a set bit being white (255). At x = 10 the bit is in
    // byte 1, shifted down by 7 - 2 = 5.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            bits.data.push_back((fax.data[row * static_cast<std::size_t>(y) + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1 ? 255 : 0);
    out.push_back({"group 4.tif", tiff_file({fax}), {bits}});
    return out;
}

// A directory is listed in no particular order. Sorting the names puts pdfimages' numbered files
// in image order, so that index k matches want[k].
std::vector<fs::path> listed(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ImagesToPdfPeers, PdfimagesGivesTheSourceSamplesAndTheSizeIsImg2pdfs) {
    for (const char* tool : {"pdfimages", "img2pdf"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    std::size_t sized = 0, within = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto doc = from_images({{c.name, c.file}});
        ASSERT_TRUE(doc) << doc.error().message();
        dovel_cos::writer::WriteOptions options;
        options.object_streams = true;
        auto bytes = dovel_cos::writer::write_full(*doc, options);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const fs::path pdf = dir / "ours.pdf", source = dir / c.name;
        dovel_testing::write_file(pdf, bytes->data(), bytes->size());
        dovel_testing::write_file(source, c.file.data(), c.file.size());
        // Files of the case before would be counted again: alpha.png leaves two images where
        // picture.gif makes one. The hyphen in the prefix keeps img2pdf.pdf out of the list.
        for (const auto& old : listed(dir.path(), "img-")) fs::remove(old);
        const bool jpeg = c.want.empty();
        auto run = dovel_testing::run_tool({"pdfimages", jpeg ? "-all" : "-png", pdf.string(), (dir / "img").string()}, "", 60);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto images = listed(dir.path(), "img-");
        if (jpeg) {
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(*dovel_testing::read_file(images[0]), c.file) << "the JPEG's bytes";
        } else {
            // A fatal check, since the loop indexes c.want by the number of files found.
            ASSERT_EQ(images.size(), c.want.size());
            for (std::size_t k = 0; k < images.size(); ++k) {
                Samples got = png_samples(*dovel_testing::read_file(images[k]));
                if (c.want[k].depth == 16) {
                    // pdfimages keeps 8 bits of a 16-bit sample (each written
                    // twice): the low bytes are compared through qpdf's
                    // decoding of the stream itself.
                    Samples high = c.want[k];
                    // Copies each high byte over its low byte: a sample 0x1234 is expected as
                    // 0x1212.
                    for (std::size_t b = 0; b + 1 < high.data.size(); b += 2) high.data[b + 1] = high.data[b];
                    EXPECT_TRUE(got == high) << "image " << k << ": pdfimages' 8 bits";
                    const auto list = dovel_testing::run_tool({"pdfimages", "-list", pdf.string()}, "", 60).out;
                    // The last row of the listing: its object number is the 11th field.
                    std::string line = list.substr(0, list.find_last_not_of('\n') + 1);
                    // When the listing has no line break left, rfind gives npos and npos + 1 is 0,
                    // so the whole text is kept.
                    line = line.substr(line.rfind('\n') + 1);
                    std::istringstream words(line);
                    std::vector<std::string> fields;
                    for (std::string w; words >> w;) fields.push_back(w);
                    ASSERT_GE(fields.size(), 11u) << list;
                    auto raw = dovel_testing::run_tool(
                        {"qpdf", "--show-object=" + fields[10], "--filtered-stream-data", pdf.string()}, "", 60);
                    // PDF and PNG both put the high byte of a 16-bit sample first, so the decoded
                    // stream can be compared byte for byte.
                    EXPECT_TRUE(Bytes(raw.out.begin(), raw.out.end()) == c.want[k].data) << "image " << k << ": all 16 bits";
                    continue;
                }
                EXPECT_EQ(got.channels, c.want[k].channels) << "image " << k;
                EXPECT_EQ(got.depth, c.want[k].depth) << "image " << k;
                EXPECT_EQ(got.data.size(), c.want[k].data.size()) << "image " << k;
                // Taking both ends keeps this within bounds when the lengths differ; if one is a
                // prefix of the other, the position reported is the shorter length.
                const auto diff = std::mismatch(got.data.begin(), got.data.end(), c.want[k].data.begin(), c.want[k].data.end());
                EXPECT_TRUE(got == c.want[k]) << "image " << k << " differs from sample byte "
                                              << (diff.first - got.data.begin());
            }
        }
        if (!c.img2pdf_takes) continue;
        const fs::path peer = dir / "img2pdf.pdf";
        auto made = dovel_testing::run_tool({"img2pdf", source.string(), "-o", peer.string()}, "", 60);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const double ratio = double(bytes->size()) / double(fs::file_size(peer));
        std::cout << fmt::format("{}: {} bytes, img2pdf {} ({:.3f})\n", c.name, bytes->size(), fs::file_size(peer), ratio);
        ++sized;
        if (ratio <= kSizeOverImg2pdf) ++within;
        // Not fatal, so the remaining files are still measured and the summary below still gets
        // printed.
        EXPECT_LE(ratio, kSizeOverImg2pdf);
    }
    std::cout << fmt::format("{} of {} files within {} of img2pdf's size\n", within, sized, kSizeOverImg2pdf);
}

}  // namespace images_img2pdf_test
}  // namespace dovel_create
