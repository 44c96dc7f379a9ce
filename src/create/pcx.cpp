/*
 * Decodes a PCX file to packed 8-bit RGB. Header fields are checked first and give the plane
 * layout; the palette step then finds the colours and where the image data end, so it has to run
 * before the run-length data are expanded. The expanded scanlines keep their planes and padding,
 * and the final pixel loop resolves these into colours. Size limits are tested before the large
 * buffers are requested, and damaged input ends in an error that carries the file's name.
 */
#include "create/pcx.h"

#include <new>
#include <string>

#include "cos/object.h"
#include "create/embed.h"

namespace dovel_create {

namespace pcx_reader {

using dovel_cos::object::Object;

// 256 entries of three bytes at the very end of the file, with the mark byte just before them.
constexpr std::size_t kEndPalette = 768;
constexpr std::uint8_t kEndPaletteMark = 0x0C;

// Little-endian: bytes 0x34 0x12 give 0x1234. The caller must make sure that `at + 1` is inside
// `b`.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace pcx_reader
using namespace pcx_reader;

PcxPalette pcx_palette(std::span<const std::uint8_t> header, std::span<const std::uint8_t> file, PcxLayout layout,
                       std::uint8_t planes) {
    PcxPalette p;
    p.data_end = file.size();
    switch (layout) {
        case PcxLayout::Rgb:
            break;
        case PcxLayout::Indexed:
            // The strict comparison puts the mark at offset 128 or later, so `data_end` can't fall
            // inside the header and the subtraction in pcx() can't wrap.
            if (file.size() > kPcxHeader + kEndPalette && file[file.size() - kEndPalette - 1] == kEndPaletteMark) {
                p.colours.assign(file.end() - kEndPalette, file.end());
                p.data_end = file.size() - kEndPalette - 1;
            } else {
                // Without a marked palette the index itself becomes the grey level.
                p.colours.resize(kEndPalette);
                for (std::size_t i = 0; i < 256; ++i) p.colours[i * 3] = p.colours[i * 3 + 1] = p.colours[i * 3 + 2] =
                    static_cast<std::uint8_t>(i);
            }
            break;
        case PcxLayout::BitPlanes:
            // One plane is plain black and white whatever the header holds; otherwise its 16
            // entries at bytes 16 to 63 are used.
            if (planes == 1)
                p.colours = {0, 0, 0, 255, 255, 255};
            else
                p.colours.assign(header.begin() + 16, header.begin() + 64);
            break;
    }
    return p;
}

std::optional<std::vector<std::uint8_t>> pcx_scanlines(std::span<const std::uint8_t> data, std::uint32_t height,
                                                       std::uint64_t scanline) {
    // Two bytes give at most 63: data that can't fill the scanlines are
    // refused before the buffer is had.
    if (scanline * height > (std::uint64_t{data.size()} + 1) / 2 * 63) return std::nullopt;
    auto out = embed_detail::try_buffer(static_cast<std::size_t>(scanline * height));
    if (!out) return std::nullopt;
    std::size_t at = 0;
    std::uint8_t* o = out->data();
    for (std::uint32_t y = 0; y < height; ++y) {
        // The count restarts with the scanline, so a run can't carry over into the next one.
        std::uint64_t left = scanline;
        while (left > 0) {
            if (at >= data.size()) return std::nullopt;
            const std::uint8_t b = data[at++];
            if (b < 0xC0) {
                *o++ = b;
                --left;
                continue;
            }
            if (at >= data.size()) return std::nullopt;
            const std::uint8_t value = data[at++];
            // The low six bits are the run length: 0xC5 0x20 writes five bytes of 0x20. A count of
            // 0 uses up two bytes and writes nothing.
            const std::uint64_t count = b & 0x3F;
            // This also keeps the fill inside the buffer.
            if (count > left) return std::nullopt;
            std::fill(o, o + count, value);
            o += count;
            left -= count;
        }
    }
    return out;
}

std::expected<Embedded, CreateError> pcx(std::string_view name, std::span<const std::uint8_t> bytes) {
    auto refuse = [&](const char* m) { return std::unexpected(CreateError::file(std::string(name), m)); };
    if (bytes.size() < kPcxHeader) return refuse("a damaged PCX header");
    const auto header = bytes.first(kPcxHeader);
    const std::uint8_t bits = header[3];
    const std::uint16_t xmin = le16(header, 4), ymin = le16(header, 6), xmax = le16(header, 8), ymax = le16(header, 10);
    const std::uint8_t planes = header[65];
    const std::uint16_t per_line = le16(header, 66);
    if (xmax < xmin || ymax < ymin) return refuse("a damaged PCX header");
    if (planes == 0 || per_line == 0) return refuse("a damaged PCX header");
    PcxLayout layout;
    if (bits == 8 && planes == 3)
        layout = PcxLayout::Rgb;
    else if (bits == 8 && planes == 1)
        layout = PcxLayout::Indexed;
    else if (bits == 1 && planes >= 1 && planes <= 4)
        layout = PcxLayout::BitPlanes;
    else
        return refuse("this PCX plane layout is not supported");
    // The corners are inclusive: 0 to 639 is 640 pixels. In 32 bits, 0 to 65535 gives 65536 rather
    // than wrapping to 0.
    const std::uint32_t width = std::uint32_t{xmax} - xmin + 1, height = std::uint32_t{ymax} - ymin + 1;
    // A plane's line must hold the whole width, or the pixel loop would read outside it. Ten 1-bit
    // pixels need (10 + 7) / 8 = 2 bytes; more is accepted as padding.
    if (per_line < (std::uint64_t{bits} * width + 7) / 8) return refuse("a damaged PCX header");
    const std::uint64_t scanline = std::uint64_t{per_line} * planes;
    if (scanline * height > kPcxMaxScanlineBytes || std::uint64_t{width} * height > kPcxMaxPixels)
        return refuse("unusual PCX image size");
    const PcxPalette palette = pcx_palette(header, bytes, layout, planes);
    const auto lines = pcx_scanlines(bytes.subspan(kPcxHeader, palette.data_end - kPcxHeader), height, scanline);
    if (!lines) return refuse("a damaged PCX body");
    auto rgb = embed_detail::try_buffer(std::size_t{width} * height * 3);
    if (!rgb) return std::unexpected(CreateError::file(std::string(name), std::string(kNoMemory)));
    // An index beyond the palette gives black instead of an out-of-bounds read.
    auto colour = [&](std::size_t index, std::uint8_t* o) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t at = index * 3 + c;
            o[c] = at < palette.colours.size() ? palette.colours[at] : 0;
        }
    };
    std::uint8_t* o = rgb->data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = lines->data() + scanline * y;
        for (std::uint32_t x = 0; x < width; ++x, o += 3) {
            switch (layout) {
                case PcxLayout::Rgb:
                    // The planes follow one another within a scanline, `per_line` bytes apart.
                    for (std::size_t k = 0; k < 3; ++k) o[k] = line[per_line * k + x];
                    break;
                case PcxLayout::Indexed:
                    colour(line[x], o);
                    break;
                case PcxLayout::BitPlanes: {
                    // Plane k supplies bit k of the index, leftmost pixel in the top bit. Pixel 10
                    // is in byte 1, shifted by 5; plane bits 1, 0, 1 make index 5.
                    std::size_t index = 0;
                    for (std::size_t k = 0; k < planes; ++k)
                        index |= static_cast<std::size_t>((line[per_line * k + x / 8] >> (7 - x % 8)) & 1) << k;
                    colour(index, o);
                    break;
                }
            }
        }
    }
    Embedded e;
    e.dict.set("ColorSpace", Object::name("DeviceRGB"));
    e.dict.set("BitsPerComponent", Object::integer(8));
    e.data = std::move(*rgb);
    e.width = width;
    e.height = height;
    // A zero resolution becomes 72, since page sizes are found by dividing by it.
    const std::uint16_t hres = le16(header, 12), vres = le16(header, 14);
    e.dpi_x = hres == 0 ? 72 : hres;
    e.dpi_y = vres == 0 ? 72 : vres;
    return e;
}

}  // namespace dovel_create
