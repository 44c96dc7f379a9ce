/*
 * Walks the marker segments of a JPEG to count or cut out extended-XMP blocks and to find its EXIF
 * orientation, and re-encodes a turned picture so that it stands upright. One segment walker
 * serves both the XMP functions and the orientation lookup. Turning runs in a fixed order:
 * orientation, header, size check, pixels, rotation, density, encoding. The libjpeg steps report
 * errors by jumping back into the step that is running, so each sets its own jump point and
 * returns false, and the caller destroys whatever was created.
 */
#include "create/upright_image.h"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "create/jpeg_errors.h"
#include "xfa/image.h"

namespace dovel_create::upright_image {

namespace marker_walk {

// The signature an extended-XMP APP1 payload begins with: its namespace
// text and a zero byte.
constexpr std::string_view kExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);

// Calls `segment(code, start, end)` for each segment (from its 0xFF byte to
// its end, clipped to the data) in file order.
void each_segment(std::span<const std::uint8_t> d,
                  const std::function<void(std::uint8_t, std::size_t, std::size_t)>& segment) {
    // Starts after the two bytes of the start-of-image marker without checking them, so a caller
    // that cares must do so itself. Data of two bytes or fewer gives no segments.
    std::size_t i = 2;
    while (i < d.size()) {
        // Stray bytes between segments are passed over one at a time until the next 0xFF.
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        if (i + 1 >= d.size()) return;
        const std::uint8_t code = d[i + 1];
        // A run of 0xFF is fill before a marker; moving one byte makes the last of them the
        // segment's start.
        if (code == 0xFF) {
            ++i;
            continue;
        }
        // A stuffed zero, TEM and the restart markers carry no length field, so reading one would
        // take unrelated bytes for a size.
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            i += 2;
            continue;
        }
        // The walk ends at the end of the image or the first scan, so segments after that point
        // are not reported.
        if (code == 0xD9 || code == 0xDA) return;
        if (i + 3 >= d.size()) return;
        // The length counts its own two bytes, so anything below 2 is raised to 2. With the bounds
        // check above, this keeps the reported end at least 4 past the start. A segment at 2 with
        // length 16 ends at 20.
        const std::size_t length = std::max<std::size_t>((std::size_t{d[i + 2]} << 8) | d[i + 3], 2);
        segment(code, i, std::min(d.size(), i + 2 + length));
        // Advances by the stated length rather than the clipped end, so an overlong segment
        // finishes the loop.
        i = i + 2 + length;
    }
}

// Calls `segment(start, end)` for each extended-XMP segment in file order.
void walk(std::span<const std::uint8_t> d, const std::function<void(std::size_t, std::size_t)>& segment) {
    each_segment(d, [&](std::uint8_t code, std::size_t start, std::size_t end) {
        // Marker and length take two bytes each. The end is compared with this position before the
        // subtraction below, which is unsigned and would wrap otherwise.
        const std::size_t payload = start + 4;
        if (code == 0xE1 && end >= payload && end - payload >= kExtendedXmp.size() &&
            std::memcmp(d.data() + payload, kExtendedXmp.data(), kExtendedXmp.size()) == 0)
            segment(start, end);
    });
}

}  // namespace marker_walk

using namespace marker_walk;

bool decodable_metadata(std::span<const std::uint8_t> data) {
    if (data.size() < 3) return true;
    std::size_t count = 0;
    walk(data, [&](std::size_t, std::size_t) { ++count; });
    // The limit itself still passes: 1024 segments are accepted, 1025 are not.
    return count <= kMaxExtendedXmp;
}

std::vector<std::uint8_t> without_extended_xmp(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    // Index of the first input byte not yet copied or dropped. Segments arrive in file order
    // without overlap, so it never passes the next start. With a segment at 20 to 60 in a file of
    // 100 bytes, bytes 0 to 19 are copied, then 60 to 99.
    std::size_t copied = 0;
    if (data.size() >= 3) {
        walk(data, [&](std::size_t start, std::size_t end) {
            out.insert(out.end(), data.begin() + copied, data.begin() + start);
            copied = end;
        });
    }
    out.insert(out.end(), data.begin() + copied, data.end());
    return out;
}

}  // namespace dovel_create::upright_image

namespace dovel_create::upright_image {

namespace turning {

using jpeg_errors::JpegError;

// The explicit length keeps both zero bytes, where a view built from the literal alone would stop
// at the first.
constexpr std::string_view kExif("Exif\0\0", 6);
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// The orientation entry of the first directory of the EXIF block `t` (a
// TIFF header and what follows).
std::optional<int> ifd0_orientation(std::span<const std::uint8_t> t) {
    if (t.size() < 8) return std::nullopt;
    const bool le = t[0] == 'I' && t[1] == 'I';
    if (!le && !(t[0] == 'M' && t[1] == 'M')) return std::nullopt;
    // Neither reader checks bounds; callers must first make sure that two or four bytes exist at
    // the offset.
    auto u16 = [&](std::size_t at) -> std::uint16_t {
        return le ? static_cast<std::uint16_t>(t[at] | t[at + 1] << 8) : static_cast<std::uint16_t>(t[at] << 8 | t[at + 1]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return le ? std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16
                  : std::uint32_t{u16(at)} << 16 | std::uint32_t{u16(at + 2)};
    };
    if (u16(2) != 42) return std::nullopt;
    // Held in 64 bits so that a directory offset near the 32-bit limit plus the entry offsets
    // cannot wrap before being compared with the size.
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > t.size()) return std::nullopt;
    const std::uint64_t entries = u16(static_cast<std::size_t>(ifd));
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint64_t at = ifd + 2 + k * 12;
        // An entry takes 12 bytes: tag, type, count and value. A directory cut short ends the
        // search, whatever its entry count says.
        if (at + 12 > t.size()) return std::nullopt;
        const auto e = static_cast<std::size_t>(at);
        if (u16(e) != kOrientationTag) continue;
        // The first orientation entry decides: a wrong type, a zero count or a value outside 1 to
        // 8 gives none, and later entries are not tried.
        if (u16(e + 2) != kShortType || u32(e + 4) < 1) return std::nullopt;
        // A short value sits in the first two bytes of the four-byte value field in either byte
        // order, so it is read as 16 bits.
        const int value = u16(e + 8);
        if (value < 1 || value > 8) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The X and Y densities and unit of the first JFIF segment, when it gives
// them in dots per inch or per centimetre.
struct Density {
    std::uint16_t x = 0, y = 0;
    std::uint8_t unit = 0;
};
std::optional<Density> jfif_density(std::span<const std::uint8_t> d) {
    std::size_t i = 2;
    // Stricter than the segment walker: a byte other than 0xFF where a marker should start ends
    // the search, and an overlong segment is rejected instead of clipped.
    while (i + 4 <= d.size() && d[i] == 0xFF) {
        const std::uint8_t code = d[i + 1];
        if (code == 0xDA) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(d[i + 2]) << 8 | d[i + 3];
        if (length < 2 || i + 2 + length > d.size()) return std::nullopt;
        const std::span<const std::uint8_t> payload = d.subspan(i + 4, length - 2);
        if (code == 0xE0 && payload.size() >= 5 && std::memcmp(payload.data(), "JFIF\0", 5) == 0) {
            // After the five-byte name come two version bytes, the unit at 7 and the densities at
            // 8 and 10. Unit 0 gives just an aspect ratio, so it counts as no density.
            if (payload.size() < 12 || (payload[7] != 1 && payload[7] != 2)) return std::nullopt;
            return Density{static_cast<std::uint16_t>(payload[8] << 8 | payload[9]),
                           static_cast<std::uint16_t>(payload[10] << 8 | payload[11]), payload[7]};
        }
        i += 2 + length;
    }
    return std::nullopt;
}

// A decoding in two steps, the header first; nothing with a destructor
// lives in the frames that set the jump.
struct Decoder {
    // Zeroed, so that the caller can read width, height and component count even after the header
    // step has failed.
    jpeg_decompress_struct c{};
    JpegError err{};
    // Set once libjpeg has built the object, and checked before destroying it.
    bool created = false;
};

bool read_header(Decoder& d, std::span<const std::uint8_t> bytes) {
    // The error handler and the jump point must be in place before the object is created, as
    // creation can already raise an error.
    d.c.err = jpeg_errors::install(d.err);
    if (setjmp(d.err.jump) != 0) return false;
    jpeg_create_decompress(&d.c);
    d.created = true;
    // Possible only after creation, which sets up the memory manager.
    d.c.mem->max_memory_to_use = kUprightDecoderMemory;
    // libjpeg reads straight from these bytes, so they must stay alive until the pixels have been
    // read.
    jpeg_mem_src(&d.c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&d.c, TRUE) != JPEG_HEADER_OK) return false;
    // Four components are requested as CMYK because libjpeg does not convert them to RGB; the
    // caller does that while turning.
    d.c.out_color_space = d.c.num_components == 1 ? JCS_GRAYSCALE : d.c.num_components == 4 ? JCS_CMYK : JCS_RGB;
    return true;
}

bool read_pixels(Decoder& d, std::uint8_t* out) {
    // A fresh jump point is needed, since the one from the header step belongs to a function that
    // has returned. The output buffer must hold height times stride bytes.
    if (setjmp(d.err.jump) != 0) return false;
    jpeg_start_decompress(&d.c);
    const std::size_t stride = std::size_t{d.c.output_width} * static_cast<std::size_t>(d.c.output_components);
    while (d.c.output_scanline < d.c.output_height) {
        // Reading a row advances output_scanline, which places the next row and ends the loop.
        JSAMPROW row = out + stride * d.c.output_scanline;
        if (jpeg_read_scanlines(&d.c, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&d.c);
    return true;
}

struct Encoder {
    jpeg_compress_struct c{};
    JpegError err{};
    // libjpeg allocates this buffer with malloc, so it is released with std::free rather than
    // delete.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bool created = false;
};

bool write_jpeg(Encoder& e, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int components,
                const std::optional<Density>& density) {
    e.c.err = jpeg_errors::install(e.err);
    if (setjmp(e.err.jump) != 0) return false;
    jpeg_create_compress(&e.c);
    e.created = true;
    jpeg_mem_dest(&e.c, &e.out, &e.size);
    e.c.image_width = width;
    e.c.image_height = height;
    e.c.input_components = components;
    e.c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also reset quality
    // and density, so both must follow.
    jpeg_set_defaults(&e.c);
    jpeg_set_quality(&e.c, kUprightQuality, TRUE);
    if (density) {
        e.c.density_unit = density->unit;
        e.c.X_density = density->x;
        e.c.Y_density = density->y;
    }
    jpeg_start_compress(&e.c, TRUE);
    const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
    while (e.c.next_scanline < e.c.image_height) {
        auto row = const_cast<JSAMPROW>(pixels + stride * e.c.next_scanline);
        jpeg_write_scanlines(&e.c, &row, 1);
    }
    jpeg_finish_compress(&e.c);
    return true;
}

}  // namespace turning
using namespace turning;

std::optional<int> exif_orientation(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::optional<int> found;
    // The walker cannot be stopped early, so this flag makes it ignore what follows the first EXIF
    // segment, even when that one gives no valid orientation.
    bool seen = false;
    marker_walk::each_segment(jpeg, [&](std::uint8_t code, std::size_t start, std::size_t end) {
        if (seen || code != 0xE1 || end < start + 4) return;
        const std::span<const std::uint8_t> payload = jpeg.subspan(start + 4, end - start - 4);
        if (payload.size() < kExif.size() || std::memcmp(payload.data(), kExif.data(), kExif.size()) != 0) return;
        seen = true;
        found = ifd0_orientation(payload.subspan(kExif.size()));
    });
    return found;
}

std::optional<int> tiff_orientation(std::span<const std::uint8_t> tiff) { return ifd0_orientation(tiff); }

std::optional<std::vector<std::uint8_t>> upright(std::span<const std::uint8_t> jpeg) {
    const auto orientation = exif_orientation(jpeg);
    if (!orientation || *orientation == 1) return std::nullopt;
    Decoder d;
    std::vector<std::uint8_t> pixels;
    bool ok = read_header(d, jpeg);
    const std::uint32_t w = d.c.image_width, h = d.c.image_height;
    const int in = d.c.num_components == 1 ? 1 : d.c.num_components == 4 ? 4 : 3;
    // The product is taken in 64 bits and checked before the pixel buffer is allocated. 8192 x
    // 8192 is exactly the limit and passes, while 12000 x 6000 is refused.
    ok = ok && w > 0 && h > 0 && std::uint64_t{w} * h <= kMaxUprightPixels &&
         (d.c.num_components == 1 || d.c.num_components == 3 || d.c.num_components == 4);
    if (ok) {
        pixels.resize(std::size_t{w} * h * static_cast<std::size_t>(in));
        ok = read_pixels(d, pixels.data()) && d.c.output_width == w && d.c.output_height == h;
    }
    // With an Adobe marker, CMYK samples are taken as stored inverted, 255 meaning no ink.
    const bool inverted = d.c.saw_Adobe_marker;
    if (d.created) jpeg_destroy_decompress(&d.c);
    if (!ok) return std::nullopt;
    // Turned, and four components brought to RGB on the way.
    const int out_components = in == 1 ? 1 : 3;
    // Orientations 5 to 8 exchange width and height, so 4000 x 3000 becomes 3000 x 4000.
    const bool quarter = *orientation >= 5;
    const std::uint32_t ow = quarter ? h : w, oh = quarter ? w : h;
    std::vector<std::uint8_t> turned(std::size_t{ow} * oh * static_cast<std::size_t>(out_components));
    for (std::uint32_t Y = 0; Y < oh; ++Y)
        for (std::uint32_t X = 0; X < ow; ++X) {
            // The loop runs over the output and asks which source column and row belongs there, so
            // no output pixel is left unset.
            const auto [c, r] = dovel_xfa::image::oriented_source(*orientation, w, h, X, Y);
            const std::uint8_t* s = &pixels[(std::size_t{r} * w + c) * static_cast<std::size_t>(in)];
            std::uint8_t* o = &turned[(std::size_t{Y} * ow + X) * static_cast<std::size_t>(out_components)];
            if (in == 4) {
                // Despite the name used below, both factors are the light left over, not the ink.
                // An inverted sample of 200 with black 128 gives 200 * 128 / 255 = 100; without
                // the marker, 55 and 127 give the same.
                const int k = inverted ? s[3] : 255 - s[3];
                for (int q = 0; q < 3; ++q) {
                    const int ink = inverted ? s[q] : 255 - s[q];
                    o[q] = static_cast<std::uint8_t>(ink * k / 255);
                }
            } else {
                std::memcpy(o, s, static_cast<std::size_t>(in));
            }
        }
    // Swapping with an empty vector gives the memory back before encoding, where clear() would
    // keep the capacity.
    std::vector<std::uint8_t>().swap(pixels);
    std::optional<Density> density = jfif_density(jpeg);
    // Densities belong to the axes, so 300 by 150 becomes 150 by 300 after a quarter turn.
    if (density && quarter) std::swap(density->x, density->y);
    Encoder e;
    // The encoder is given no EXIF data to write, so the new file holds no orientation that would
    // turn the picture a second time.
    const bool written = write_jpeg(e, turned.data(), ow, oh, out_components, density);
    std::optional<std::vector<std::uint8_t>> result;
    if (written && e.out) result.emplace(e.out, e.out + e.size);
    if (e.created) jpeg_destroy_compress(&e.c);
    std::free(e.out);
    return result;
}

}  // namespace dovel_create::upright_image
