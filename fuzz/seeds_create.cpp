// Seeds of the image-file targets: a small file of every kind the creation
// layer reads, and their damaged forms.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "create/image_fixtures.h"
#include "create/picture_files.h"

namespace fs = std::filesystem;

// The fixtures are built with designated initializers that leave the other
// fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace dovel_create::testing;

// The temporary stream closes at the end of its statement, so the seed is on disk when this
// returns. A folder that can't be made throws, but a file that can't be opened or written is
// passed over silently. An existing seed of the same name is overwritten.
void put(const fs::path& folder, const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder / target);
    std::ofstream(folder / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

// Each target gets its own folder under out, and the same picture may go to several. Most take the
// file bytes as they are, but source_kind and picture_file seeds carry one extra byte in front.
void create_image_seeds(const fs::path& out) {
    const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    const Bytes jpeg = jpeg_file(16, 8, 3, 150);
    // In PCX run-length coding 0xC2 repeats the next byte twice, so the body unpacks to 1 1, 2 2,
    // 3 3: one row of two bytes for each of the three planes.
    const Bytes pcx_rgb = pcx_file({.bits = 8, .planes = 3, .xmax = 1, .per_line = 2}, {0xC2, 1, 0xC2, 2, 0xC2, 3});
    // Two rows of four one-byte planes need eight bytes. 0x5A is below 0xC0, so each one stands
    // for itself and not for a run.
    const Bytes pcx_bits = pcx_file({.bits = 1, .planes = 4, .xmax = 7, .ymax = 1, .per_line = 1}, Bytes(8, 0x5A));
    // 11811 pixels per metre is about 300 per inch. The codestream stops right after its first two
    // markers.
    const Bytes jp2 = cat({jp2_signature(), box("jp2h", cat({ihdr(64, 32), box("res ", res_box("resc", 11811, 1, 11811, 1, 0, 0))})),
                           box("jp2c", {0xFF, 0x4F, 0xFF, 0x51})});
    // jpeg_icc stores chunk 2 of 2 before chunk 1, so the profile has to be joined by chunk
    // number, not file order. In tiff_pages the nine-pixel, one-bit rows round up to two bytes
    // each, hence four bytes for two rows.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"jpeg", jpeg},
        {"jpeg_upright", with_segments(jpeg, {exif(6)})},
        {"jpeg_icc", with_segments(jpeg, {icc_chunk(2, 2, "cd"), icc_chunk(1, 2, "ab"), adobe()})},
        {"jpeg_header", jpeg_of({jfif(2, 118, 118), sof(4, 2, 4)})},
        {"png_rgba", png_file(4, 3, PNG_COLOR_TYPE_RGBA)},
        {"png_gray", png_file(4, 3, PNG_COLOR_TYPE_GRAY)},
        {"tiff_pages", tiff_file({TiffPage{.width = 4, .height = 1, .data = {1, 2, 3, 4}},
                                  TiffPage{.width = 9, .height = 2, .bits = 1, .xres = 300, .yres = 300,
                                           .data = {0xF0, 0x80, 0x0F, 0x00}},
                                  TiffPage{.width = 1, .height = 1, .bits = 16, .samples = 4,
                                           .photometric = PHOTOMETRIC_RGB, .extra = 1, .data = Bytes(8, 0x80)}})},
        {"tiff_cmyk", tiff_file({TiffPage{.width = 2, .height = 1, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED,
                                          .unit = RESUNIT_CENTIMETER, .xres = 118, .yres = 118,
                                          .compression = COMPRESSION_ADOBE_DEFLATE, .data = Bytes(8, 7)}})},
        {"gif", gif_file(2, 2, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255}, 1)},
        {"bmp", bmp24(2, 2, rgb)},
        {"bmp_top_down", bmp24(2, 2, rgb, true)},
        {"pcx_rgb", pcx_rgb},
        {"pcx_bits", pcx_bits},
        {"jp2", jp2},
        {"j2k", codestream(640, 480, 10, 10)},
    };
    for (const auto& [name, bytes] : files) {
        put(out, "embed", name, bytes);
        // The leading byte is the length of the name, so it varies between seeds: 3 for gif, 12
        // for jpeg_upright.
        put(out, "source_kind", name, cat({{static_cast<std::uint8_t>(name.size())}, bytes}));
    }
    // Names must match an entry of files exactly; one that doesn't writes no seed and gives no
    // error.
    for (const char* name : {"jpeg", "jpeg_upright", "jpeg_icc", "png_rgba", "png_gray"})
        for (const auto& [n, bytes] : files)
            if (n == name) put(out, "signature_image", n, bytes);
    put(out, "signature_image", "png_photo", png_file(64, 48, PNG_COLOR_TYPE_RGB, 230));
    put(out, "signature_image", "jpeg_photo", jpeg_file(96, 64, 3, 0, 200));
    // The PDF marker starts after 1000 spaces, still within the first 1024 bytes where readers
    // commonly look for it.
    put(out, "source_kind", "pdf_late", cat({{0}, Bytes(1000, ' '), {'%', 'P', 'D', 'F', '-', '1'}}));
    put(out, "source_kind", "docx", cat({{3}, {0x50, 0x4B, 0x03, 0x04, 0, 0}}));
    put(out, "pcx", "rgb", pcx_rgb);
    put(out, "pcx", "bits", pcx_bits);
    // The run 0xC4, 200 fills the four-pixel row, and 0x0C announces the palette that follows the
    // pixels.
    Bytes indexed_body = {0xC4, 200, 0x0C};
    // 256 palette entries of three bytes make 768.
    indexed_body.resize(indexed_body.size() + 768, 40);
    put(out, "pcx", "indexed", pcx_file({.xmax = 3, .per_line = 4}, indexed_body));
    // Headers alone that claim huge pictures: each reader refuses them
    // before it makes a buffer of the declared size.
    const std::vector<std::pair<std::string, Bytes>> huge = {
        {"png_huge_wide", png_header_file(2147483647, 1, PNG_COLOR_TYPE_RGBA)},
        {"png_huge_tall", png_header_file(1, 2147483647, PNG_COLOR_TYPE_GRAY)},
        {"png_huge_square", png_header_file(60000, 60000, PNG_COLOR_TYPE_RGB)},
        {"tiff_huge_wide", tiff_header_file(2147483647, 1)},
        {"tiff_huge_tall", tiff_header_file(1, 2147483647)},
        {"tiff_huge_strip", tiff_header_file(100000, 1000)},
        {"bmp_huge", bmp_header_file(2147483647, 1)},
        {"gif_huge", gif_header_file(65535, 65535)},
        {"jpeg_huge", jpeg_of({sof(65535, 65535, 3)})},
        {"jpeg_huge_upright", jpeg_of({exif(6), sof(65535, 65535, 3)})},
        {"j2k_huge", codestream(100000, 100000, 0, 0)},
    };
    for (const auto& [name, bytes] : huge) {
        put(out, "embed", name, bytes);
        put(out, "picture_file", name, cat({{0}, bytes}));
        // The JPEG and JPEG 2000 headers are left out of xfa_image; the PNG, TIFF, BMP and GIF
        // ones go in.
        if (!name.starts_with("jpeg") && !name.starts_with("j2k")) put(out, "xfa_image", name, bytes);
    }
    // The header claims 10000 rows of 20000 bytes, 200 million for a single plane, while the body
    // unpacks to two bytes.
    const Bytes pcx_huge = pcx_file({.xmax = 19999, .ymax = 9999, .per_line = 20000}, {0xC1, 0, 0xC1, 0});
    put(out, "pcx", "huge", pcx_huge);
    put(out, "embed", "pcx_huge", pcx_huge);
    put(out, "create_jpx", "huge", codestream(100000, 100000, 0, 0));
    put(out, "create_jpx", "jp2", jp2);
    put(out, "create_jpx", "j2k", codestream(640, 480, 10, 10));
    // A box length of 0 means the box runs to the end, so the resolution box has no stated size
    // and takes in the resd box after it.
    Bytes open_ended = cat({jp2_signature(), box("jp2h", cat({ihdr(5, 5), {0, 0, 0, 0, 'r', 'e', 's', ' '},
                                                              res_box("resd", 100, 1, 200, 3, 2, -1)}))});
    put(out, "create_jpx", "open_ended", open_ended);
    // A length field of 1 says that the real length, here 40, follows the box type as a 64-bit
    // number.
    put(out, "create_jpx", "xlbox", cat({jp2_signature(), {0, 0, 0, 1, 'j', 'p', '2', 'h', 0, 0, 0, 0, 0, 0, 0, 40},
                                         ihdr(7, 3)}));
}
