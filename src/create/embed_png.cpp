// PNG data kept as it is stored, and decoded pictures of few colours kept
// as palette images.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "create/embed.h"

namespace dovel_create::embed_detail {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using Bytes = std::vector<std::uint8_t>;

// Each byte is widened to 32 bits before its shift, so a first byte of 0x80 or more can't run into
// the sign bit of an int. The bytes 00 00 01 02 give 258. Four bytes must be readable at `p`.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The palette as an /Indexed colour space over DeviceRGB.
Object indexed_space(std::span<const std::uint8_t> rgb) {
    Array space;
    space.push_back(Object::name("Indexed"));
    space.push_back(Object::name("DeviceRGB"));
    // The third element is the highest index, not the number of colours: 6 bytes of palette are
    // two colours and give 1. An empty palette would give -1, so both callers make sure of at
    // least one colour first.
    space.push_back(Object::integer(static_cast<std::int64_t>(rgb.size() / 3) - 1));
    space.push_back(Object(PdfString(Bytes(rgb.begin(), rgb.end()), true)));
    return Object(std::move(space));
}

}  // namespace

std::optional<Bytes> png_image_data(std::span<const std::uint8_t> bytes) {
    // The signature, then chunks of length, type, data and CRC; the IDAT
    // chunks' data joined make one zlib stream.
    if (bytes.size() < 8) return std::nullopt;
    Bytes out;
    std::size_t at = 8;
    bool seen = false, ended = false;
    // Twelve bytes is the smallest chunk (length, type and CRC of four bytes each), so the length
    // and type can be read without a further check. A file that stops without IEND simply ends the
    // walk.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = be32(&bytes[at]);
        // Written as a subtraction because the loop condition keeps it from going below zero. With
        // 100 bytes and `at` = 33, a chunk may declare at most 55 bytes of data.
        if (length > bytes.size() - at - 12) return std::nullopt;
        const std::uint8_t* type = &bytes[at + 4];
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (ended) return std::nullopt;  // image data in two runs
            seen = true;
            out.insert(out.end(), type + 4, type + 4 + length);
        } else if (seen) {
            ended = true;
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        at += 12 + std::size_t{length};
    }
    if (!seen || out.empty()) return std::nullopt;
    return out;
}

std::optional<Embedded> png_as_stored(std::span<const std::uint8_t> bytes, const PngLayout& layout) {
    // None means that the picture has to be decoded instead. Interlaced data holds several reduced
    // pictures in a row, which PDF's PNG predictors can't describe, and transparency needs a
    // separate soft mask.
    if (layout.interlaced || layout.transparency || layout.width == 0) return std::nullopt;
    const bool palette = layout.colour_type == 3;
    int colours = 0;
    switch (layout.colour_type) {
        case 0: colours = 1; break;
        case 2: colours = 3; break;
        case 3: colours = 1; break;
        default: return std::nullopt;  // with alpha: the samples are split instead
    }
    if (palette && (layout.palette.empty() || layout.palette.size() % 3 != 0 || layout.icc)) return std::nullopt;
    auto data = png_image_data(bytes);
    if (!data) return std::nullopt;
    Embedded e;
    e.width = layout.width;
    e.height = layout.height;
    e.dpi_x = layout.dpi_x;
    e.dpi_y = layout.dpi_y;
    e.icc = layout.icc;
    if (palette) e.dict.set("ColorSpace", indexed_space(layout.palette));
    else e.dict.set("ColorSpace", Object::name(colours == 1 ? "DeviceGray" : "DeviceRGB"));
    e.dict.set("BitsPerComponent", Object::integer(layout.bit_depth));
    e.dict.set("Filter", Object::name("FlateDecode"));
    Dict parms;
    // 15 tells the PDF reader that each row starts with its own PNG filter byte, just as IDAT data
    // does. The three entries below give it the row length: ten 1-bit gray pixels make 2 bytes
    // after the filter byte.
    parms.set("Predictor", Object::integer(15));
    parms.set("Colors", Object::integer(colours));
    parms.set("BitsPerComponent", Object::integer(layout.bit_depth));
    parms.set("Columns", Object::integer(layout.width));
    e.dict.set("DecodeParms", Object(std::move(parms)));
    e.data = std::move(*data);
    e.encoded = true;
    return e;
}

std::optional<Embedded> indexed_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height) {
    const std::size_t n = std::size_t{width} * height;
    if (n == 0 || rgba.size() < n * 4) return std::nullopt;
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    Bytes palette;
    Bytes indices(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* q = &rgba[i * 4];
        if (q[3] != 255) return std::nullopt;
        const std::uint32_t key = std::uint32_t{q[0]} << 16 | std::uint32_t{q[1]} << 8 | q[2];
        // The new index is the map's size before the insertion, so colours are numbered from 0 in
        // order of appearance. A 257th colour would wrap to 0 in the cast, but the size check
        // below returns before that index is used.
        auto [it, added] = index.try_emplace(key, static_cast<std::uint8_t>(index.size()));
        if (added) {
            if (index.size() > 256) return std::nullopt;
            palette.insert(palette.end(), q, q + 3);
        }
        indices[i] = it->second;
    }
    const int bits = index.size() <= 2 ? 1 : index.size() <= 4 ? 2 : index.size() <= 16 ? 4 : 8;
    // Rows are padded to whole bytes: 5 pixels of 2 bits are 10 bits and take 2 bytes.
    const std::size_t row = (std::size_t{width} * bits + 7) / 8;
    Embedded e;
    e.width = width;
    e.height = height;
    e.dict.set("ColorSpace", indexed_space(palette));
    e.dict.set("BitsPerComponent", Object::integer(bits));
    if (bits == 8) {
        e.data = std::move(indices);
        return e;
    }
    e.data.assign(row * height, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t bit = std::size_t{x} * bits;
            // Pixels fill a byte from its high bits down, onto the zeros assigned above. At 1 bit,
            // index 1 at x = 1 is shifted by 8 - 1 - 1 = 6 and sets 0x40.
            e.data[y * row + bit / 8] |=
                static_cast<std::uint8_t>(indices[std::size_t{y} * width + x] << (8 - bits - bit % 8));
        }
    return e;
}

}  // namespace dovel_create::embed_detail
