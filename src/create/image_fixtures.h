// Test helpers: image files of every kind the creation layer reads, written
// in memory (TIFF through a temporary file), small enough to show one case.
#pragma once

#include <gif_lib.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "create/picture_files.h"
#include "testing/corpus.h"

namespace dovel_create::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16be(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32be(Bytes& b, std::uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
inline void put16le(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32le(Bytes& b, std::uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
inline void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// A JPEG segment: marker, length, payload.
inline Bytes segment(std::uint8_t code, const Bytes& payload) {
    Bytes s = {0xFF, code};
    put16be(s, static_cast<unsigned>(payload.size() + 2));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// A JPEG of grey, RGB or CMYK samples without JFIF or Adobe segments.
inline Bytes bare_jpeg(unsigned width, unsigned height, unsigned components) {
    return jpeg_file(static_cast<int>(width), static_cast<int>(height), static_cast<int>(components), 0, 128,
                     false);
}

// A JPEG of the given segments after SOI. A baseline frame header among
// them (sof) stands for a real image of its size and components: its
// tables and frame take the header's place, its scan follows the last
// segment. Without one (or with a size or component count no image has, or
// more than 16 million pixels) the file has no image data.
inline Bytes jpeg_of(std::initializer_list<Bytes> segments) {
    Bytes b = {0xFF, 0xD8};
    Bytes scan = {0xFF, 0xD9};
    for (const auto& s : segments) {
        const unsigned height = s.size() >= 10 ? unsigned{s[5]} << 8 | s[6] : 0;
        const unsigned width = s.size() >= 10 ? unsigned{s[7]} << 8 | s[8] : 0;
        if (s.size() >= 10 && s[0] == 0xFF && s[1] == 0xC0 && width > 0 && height > 0 &&
            std::uint64_t{width} * height <= 4096u * 4096u && (s[9] == 1 || s[9] == 3 || s[9] == 4)) {
            const Bytes real = bare_jpeg(width, height, s[9]);
            std::size_t at = 2;
            while (at + 4 <= real.size() && !(real[at] == 0xFF && real[at + 1] == 0xDA))
                at += 2 + (std::size_t{real[at + 2]} << 8 | real[at + 3]);
            b.insert(b.end(), real.begin() + 2, real.begin() + static_cast<std::ptrdiff_t>(at));
            scan.assign(real.begin() + static_cast<std::ptrdiff_t>(at), real.end());
            continue;
        }
        b.insert(b.end(), s.begin(), s.end());
    }
    b.insert(b.end(), scan.begin(), scan.end());
    return b;
}

inline Bytes sof(unsigned width, unsigned height, unsigned components) {
    Bytes p = {8};
    put16be(p, height);
    put16be(p, width);
    p.push_back(static_cast<std::uint8_t>(components));
    for (unsigned c = 0; c < components; ++c) p.insert(p.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    return segment(0xC0, p);
}

inline Bytes jfif(unsigned units, unsigned x, unsigned y) {
    Bytes p;
    append(p, std::string_view("JFIF\0", 5));
    p.insert(p.end(), {1, 2, static_cast<std::uint8_t>(units)});
    put16be(p, x);
    put16be(p, y);
    p.insert(p.end(), {0, 0});
    return segment(0xE0, p);
}

inline Bytes icc_chunk(std::uint8_t sequence, std::uint8_t count, std::string_view bytes) {
    Bytes p;
    append(p, std::string_view("ICC_PROFILE\0", 12));
    p.insert(p.end(), {sequence, count});
    append(p, bytes);
    return segment(0xE2, p);
}

inline Bytes adobe() {
    Bytes p;
    append(p, "Adobe");
    p.insert(p.end(), {0, 100, 0, 0, 0, 0, 2});
    return segment(0xEE, p);
}

// An APP1 EXIF segment whose first directory gives the orientation.
inline Bytes exif(unsigned orientation) {
    Bytes p;
    append(p, std::string_view("Exif\0\0", 6));
    append(p, std::string_view("MM\0\x2A\0\0\0\x08", 8));
    put16be(p, 1);
    put16be(p, 0x0112);
    put16be(p, 3);
    put32be(p, 1);
    put16be(p, orientation);
    put16be(p, 0);
    put32be(p, 0);
    return segment(0xE1, p);
}

inline Bytes extended_xmp() {
    Bytes p;
    append(p, std::string_view("http://ns.adobe.com/xmp/extension/\0", 35));
    append(p, "0123456789");
    return segment(0xE1, p);
}

// `segments` put right after the start-of-image marker of a whole JPEG.
inline Bytes with_segments(const Bytes& jpeg, std::initializer_list<Bytes> segments) {
    Bytes b(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
    return b;
}

// An ICC profile header of the colour space ("GRAY", "RGB ", "CMYK").
// A profile header libpng accepts too: its length, a display class,
// the XYZ connection space, no tags; `fill` marks profiles apart.
inline std::string icc_profile(std::string_view space, char fill = 0) {
    std::string p(200, '\0');
    p[3] = static_cast<char>(200);
    p.replace(8, 4, std::string("\x02\x10\0\0", 4));
    p.replace(12, 4, "mntr");
    p.replace(16, 4, space);
    p.replace(20, 4, "XYZ ");
    p.replace(36, 4, "acsp");
    // The D50 illuminant as s15Fixed16 numbers.
    p.replace(68, 12, std::string("\x00\x00\xF6\xD6\x00\x01\x00\x00\x00\x00\xD3\x2D", 12));
    p[199] = fill;
    return p;
}

// One TIFF page: samples as stored, its tags.
struct TiffPage {
    std::uint32_t width = 1, height = 1;
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t extra = 0;  // an associated alpha sample when 1
    std::uint16_t unit = RESUNIT_INCH;
    float xres = 0, yres = 0;  // 0: not written
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    Bytes data;  // rows top first, each padded to whole bytes
};

inline Bytes tiff_file(const std::vector<TiffPage>& pages) {
    dovel_testing::TempDir dir;
    const auto path = dir.path() / "t.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    for (const auto& p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, p.sample_format);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
        if (p.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<std::uint16_t> map(std::size_t{1} << p.bits, 0);
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        if (p.extra) {
            const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, p.unit);
        if (p.xres > 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, p.xres);
        if (p.yres > 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, p.yres);
        const std::size_t row = (std::size_t{p.width} * p.samples * p.bits + 7) / 8;
        Bytes data = p.data;
        data.resize(row * p.height);
        for (std::uint32_t y = 0; y < p.height; ++y) TIFFWriteScanline(t, data.data() + row * y, y, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return *dovel_testing::read_file(path);
}

inline int gif_append(GifFileType* g, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(g->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A GIF of `width` × `height` palette indices with the palette (RGB
// triples) and an optional transparent index.
inline Bytes gif_file(int width, int height, const Bytes& indices, const Bytes& palette, int transparent = -1) {
    Bytes out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gif_append, &err);
    const int colours = static_cast<int>(palette.size() / 3);
    int size = 2;
    while (size < colours) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (int i = 0; i < colours; ++i)
        map->Colors[i] = {palette[static_cast<std::size_t>(i * 3)], palette[static_cast<std::size_t>(i * 3 + 1)],
                          palette[static_cast<std::size_t>(i * 3 + 2)]};
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, width, height, 8, 0, map);
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(g, 0, 0, width, height, false, nullptr);
    Bytes line(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) line[static_cast<std::size_t>(x)] = indices[static_cast<std::size_t>(y * width + x)];
        EGifPutLine(g, line.data(), width);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

// A BMP with a 40-byte header of 24-bit pixels (rows bottom first unless
// `top_down`), RGB triples given top row first.
inline Bytes bmp24(int width, int height, const Bytes& rgb, bool top_down = false) {
    const int stride = (width * 3 + 3) / 4 * 4;
    Bytes b;
    append(b, "BM");
    put32le(b, static_cast<std::uint32_t>(54 + stride * height));
    put32le(b, 0);
    put32le(b, 54);
    put32le(b, 40);
    put32le(b, static_cast<std::uint32_t>(width));
    put32le(b, static_cast<std::uint32_t>(top_down ? -height : height));
    put16le(b, 1);
    put16le(b, 24);
    for (int k = 0; k < 6; ++k) put32le(b, 0);
    for (int r = 0; r < height; ++r) {
        const int y = top_down ? r : height - 1 - r;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>((y * width + x) * 3);
            b.insert(b.end(), {rgb[at + 2], rgb[at + 1], rgb[at]});
        }
        for (int p = width * 3; p < stride; ++p) b.push_back(0);
    }
    return b;
}

// A PCX header (128 bytes) followed by `body`.
struct PcxHeader {
    std::uint8_t version = 5, bits = 8, planes = 1;
    std::uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, hres = 72, vres = 72, per_line = 2;
    Bytes palette16;  // 48 bytes at offset 16 when given
};
inline Bytes pcx_file(const PcxHeader& h, const Bytes& body) {
    Bytes b = {0x0A, h.version, 1, h.bits};
    for (unsigned v : {h.xmin, h.ymin, h.xmax, h.ymax, h.hres, h.vres}) put16le(b, v);
    Bytes pal = h.palette16;
    pal.resize(48);
    b.insert(b.end(), pal.begin(), pal.end());
    b.push_back(0);
    b.push_back(h.planes);
    put16le(b, h.per_line);
    b.resize(128, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A JP2 box of the type with the content (LBox counting the whole box).
inline Bytes box(std::string_view type, const Bytes& content) {
    Bytes b;
    put32be(b, static_cast<std::uint32_t>(content.size() + 8));
    append(b, type);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}
inline Bytes jp2_signature() { return {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}; }
inline Bytes ihdr(std::uint32_t width, std::uint32_t height) {
    Bytes c;
    put32be(c, height);
    put32be(c, width);
    c.insert(c.end(), {0, 3, 7, 7, 0, 0});
    return box("ihdr", c);
}
inline Bytes res_box(std::string_view type, unsigned vn, unsigned vd, unsigned hn, unsigned hd, int ve, int he) {
    Bytes c;
    for (unsigned v : {vn, vd, hn, hd}) put16be(c, v);
    c.push_back(static_cast<std::uint8_t>(ve));
    c.push_back(static_cast<std::uint8_t>(he));
    return box(type, c);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// A raw codestream's first 24 bytes (and a few more).
inline Bytes codestream(std::uint32_t xsiz, std::uint32_t ysiz, std::uint32_t xo, std::uint32_t yo) {
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00};
    for (auto v : {xsiz, ysiz, xo, yo}) put32be(b, v);
    b.resize(40, 0);
    return b;
}

// ---- Headers alone, claiming any size: a few bytes each, with next to
// nothing coded after them.

inline void png_chunk(Bytes& b, const char* type, const Bytes& data) {
    put32be(b, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    put32be(b, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG of the header (8-bit samples of the colour type) and one tiny
// compressed row.
inline Bytes png_header_file(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put32be(header, width);
    put32be(header, height);
    header.insert(header.end(), {8, colour_type, 0, 0, 0});
    png_chunk(b, "IHDR", header);
    const std::uint8_t row[8] = {};
    Bytes idat(compressBound(sizeof row));
    uLongf size = idat.size();
    compress(idat.data(), &size, row, sizeof row);
    idat.resize(size);
    png_chunk(b, "IDAT", idat);
    png_chunk(b, "IEND", {});
    return b;
}

// A little-endian TIFF of one 8-bit gray strip holding every row, 16 bytes
// long whatever the header says.
inline Bytes tiff_header_file(std::uint32_t width, std::uint32_t height) {
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    const std::uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1}, {262, 3, 1},
                                        {273, 4, 0},     {277, 3, 1},      {278, 4, height}, {279, 4, 16}};
    const std::uint32_t ifd_size = 2 + 12 * std::size(entries) + 4;
    put16le(b, static_cast<unsigned>(std::size(entries)));
    for (const auto& e : entries) {
        put16le(b, e[0]);
        put16le(b, e[1]);
        put32le(b, 1);
        put32le(b, e[0] == 273 ? 8 + ifd_size : e[2]);
    }
    put32le(b, 0);
    b.resize(b.size() + 16, 0);
    return b;
}

// A 32-bit BMP header with 16 bytes of pixels.
inline Bytes bmp_header_file(std::int32_t width, std::int32_t height) {
    Bytes b = {'B', 'M'};
    for (std::uint32_t v : {70u, 0u, 54u, 40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        put32le(b, v);
    put16le(b, 1);
    put16le(b, 32);
    b.resize(70, 0);
    return b;
}

// A GIF whose screen and first frame have the size, with one code.
inline Bytes gif_header_file(std::uint16_t width, std::uint16_t height) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(b, width);
    put16le(b, height);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 0, 0, 0});
    put16le(b, width);
    put16le(b, height);
    b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return b;
}

}  // namespace dovel_create::testing
