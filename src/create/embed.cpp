/*
 * Turns the bytes of an image file into Embedded images: dictionary entries, data, resolution and,
 * where present, an ICC profile and a soft mask. embed_each picks a reader by the leading bytes
 * and hands its results to a callback, which embed uses to fill a vector. A JPEG keeps its encoded
 * bytes, a PNG is decoded here through libpng, and BMP and GIF are decoded to RGBA and then
 * reduced by rgba_image. Refusals travel back as a CreateError that carries the file's name.
 */
#include "create/embed.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "cos/object.h"
#include "create/jpx.h"
#include "create/pcx.h"
#include "create/upright_image.h"
#include "xfa/image.h"

namespace dovel_create {

namespace embed_readers {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using Bytes = std::vector<std::uint8_t>;

CreateError refused(std::string_view name, std::string message) {
    return CreateError::file(std::string(name), std::move(message));
}

bool starts(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

enum class Format { Jpeg, Png, Tiff, Bmp, Gif, Pcx, Jpx, None };

// Tells the format from content alone; the file's name plays no part. The length test comes first
// so that the two-byte signatures can index without a check of their own.
Format format_of(std::span<const std::uint8_t> b) {
    if (b.size() < 2) return Format::None;
    if (b[0] == 0xFF && b[1] == 0xD8) return Format::Jpeg;
    if (starts(b, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
    // II is little-endian and MM big-endian; 0x2A marks classic TIFF and 0x2B BigTIFF.
    if (starts(b, {0x49, 0x49, 0x2A, 0x00}) || starts(b, {0x4D, 0x4D, 0x00, 0x2A}) ||
        starts(b, {0x49, 0x49, 0x2B, 0x00}) || starts(b, {0x4D, 0x4D, 0x00, 0x2B}))
        return Format::Tiff;
    if (b[0] == 'B' && b[1] == 'M') return Format::Bmp;
    if (starts(b, {'G', 'I', 'F', '8', '7', 'a'}) || starts(b, {'G', 'I', 'F', '8', '9', 'a'})) return Format::Gif;
    // PCX has a signature of just one byte, so the version, encoding and bit depth that follow
    // must be plausible too.
    if (b.size() >= 4 && b[0] == 0x0A && (b[1] == 0 || (b[1] >= 2 && b[1] <= 5)) && b[2] == 1 &&
        (b[3] == 1 || b[3] == 8))
        return Format::Pcx;
    if (is_jpx(b)) return Format::Jpx;
    return Format::None;
}

// ---- JPEG: kept as it is, its header read by a marker walk.

std::expected<Embedded, CreateError> jpeg(std::string_view name, std::span<const std::uint8_t> d) {
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::unexpected(refused(name, "not a JPEG file"));
    Embedded e;
    std::vector<IccChunk> chunks;
    bool adobe = false, frame = false;
    int components = 0;
    // The walk starts behind the two bytes of the start marker. From here on, i stands either at a
    // marker or at stray bytes that are skipped until the next 0xFF.
    std::size_t i = 2;
    while (i < d.size()) {
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        while (i < d.size() && d[i] == 0xFF) ++i;
        if (i >= d.size()) return std::unexpected(refused(name, "truncated JPEG marker"));
        const std::uint8_t code = d[i++];
        // These markers stand alone, without a length, so reading one for them would misplace the
        // rest of the walk.
        if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) continue;
        // The walk stops at the end marker or the start of scan, because entropy-coded data
        // follows the latter and is not made of segments.
        if (code == 0xD9 || code == 0xDA) break;
        if (d.size() - i < 2) return std::unexpected(refused(name, "truncated JPEG segment length"));
        // The length counts its own two bytes: 00 10 means 16, of which 14 are payload. A value
        // below 2 would make the subtraction for the payload wrap around.
        const std::size_t length = static_cast<std::size_t>(d[i]) << 8 | d[i + 1];
        if (length < 2) return std::unexpected(refused(name, "invalid JPEG segment length"));
        if (length > d.size() - i) return std::unexpected(refused(name, "truncated JPEG segment"));
        const std::span<const std::uint8_t> p = d.subspan(i + 2, length - 2);
        // Moving on before the payload is looked at lets the branches below ignore a segment
        // without losing the position.
        i += length;
        if (code == 0xE0 && p.size() >= 12 && std::memcmp(p.data(), "JFIF\0", 5) == 0) {
            const double x = p[8] << 8 | p[9], y = p[10] << 8 | p[11];
            // A zero density says nothing, so the resolution the Embedded started with stays. Unit
            // 1 is dots per inch and unit 2 dots per centimetre, where 100 becomes 254.
            if (x != 0 && y != 0) {
                if (p[7] == 1) e.dpi_x = x, e.dpi_y = y;
                if (p[7] == 2) e.dpi_x = x * 2.54, e.dpi_y = y * 2.54;
            }
        } else if (code == 0xE2 && p.size() >= 14 && std::memcmp(p.data(), "ICC_PROFILE\0", 12) == 0) {
            // A profile may be spread over several segments in any order. The pieces are kept as
            // views into the file until jpeg_icc joins them.
            chunks.push_back({p[12], p[13], p.subspan(14)});
        } else if (code == 0xEE && p.size() >= 5 && std::memcmp(p.data(), "Adobe", 5) == 0) {
            adobe = true;
        } else if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC && !frame) {
            // C4, C8 and CC lie in the same code range but are not frame headers. The first frame
            // header settles the size, and later ones are passed over.
            frame = true;
            if (p.size() < 6) return std::unexpected(refused(name, "bad frame header"));
            e.height = static_cast<std::uint32_t>(p[1] << 8 | p[2]);
            e.width = static_cast<std::uint32_t>(p[3] << 8 | p[4]);
            components = p[5];
        }
    }
    if (!frame || e.width == 0 || e.height == 0) return std::unexpected(refused(name, "no image size"));
    const char* space = components == 1 ? "DeviceGray" : components == 3 ? "DeviceRGB" : components == 4 ? "DeviceCMYK" : nullptr;
    if (!space) return std::unexpected(refused(name, fmt::format("{} colour components are not supported", components)));
    // CMYK files with an Adobe marker hold inverted samples. The pair 1 0 for each of the four
    // components turns them back at display, so the JPEG data need not be touched.
    if (components == 4 && adobe) {
        Array decode;
        for (int k = 0; k < 4; ++k) {
            decode.push_back(Object::integer(1));
            decode.push_back(Object::integer(0));
        }
        e.dict.set("Decode", Object(std::move(decode)));
    }
    e.dict.set("ColorSpace", Object::name(space));
    e.dict.set("BitsPerComponent", Object::integer(8));
    e.dict.set("Filter", Object::name("DCTDecode"));
    e.icc = jpeg_icc(chunks);
    // The whole file is copied, so the result does not depend on the caller's buffer.
    e.data.assign(d.begin(), d.end());
    e.encoded = true;
    return e;
}

// ---- PNG through libpng, in two steps so that the buffer is had without
// a jump in between; nothing with a destructor lives in the jumping frames.

struct PngSource {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::string error;
};

void png_feed(png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
    // The position never passes the end, so the subtraction cannot wrap. png_error does not
    // return, which keeps the copy below within the input.
    if (n > s->bytes.size() - s->at) png_error(p, "Read Error: file truncated");
    std::memcpy(out, s->bytes.data() + s->at, n);
    s->at += n;
}

// libpng requires that an error handler does not return. This one keeps the first message and
// jumps to the setjmp of the step that is running, png_header or png_rows.
void png_fail(png_structp p, png_const_charp msg) {
    auto* s = static_cast<PngSource*>(png_get_error_ptr(p));
    if (s->error.empty()) s->error = msg && *msg ? msg : "unreadable PNG file";
    png_longjmp(p, 1);
}
void png_warn(png_structp, png_const_charp) {}

// What the two steps share. It belongs to the frame of png, outside both jumps, so its string and
// its profile are destroyed normally even when a step fails.
struct PngRead {
    png_structp p = nullptr;
    png_infop info = nullptr;
    PngSource src;
    png_uint_32 width = 0, height = 0;
    int colour = 0;
    std::size_t rowbytes = 0;
    double dpi_x = 72, dpi_y = 72;
    std::optional<Bytes> icc;
};

// The header's rows, columns and samples against the output buffer's
// limits, as they will be after the transformations (8-bit samples, palette
// and tRNS expanded), and the decoder's own row of the samples as stored.
bool png_declared_size_fits(PngRead& r) {
    const std::uint64_t width = png_get_image_width(r.p, r.info), height = png_get_image_height(r.p, r.info);
    const int type = png_get_color_type(r.p, r.info);
    const bool trns = png_get_valid(r.p, r.info, PNG_INFO_tRNS) != 0;
    // A palette image counts as 3 channels because it is expanded to RGB, and transparency adds a
    // fourth. A palette image 100 pixels wide with tRNS thus needs rows of 400 bytes.
    std::uint64_t channels = type == PNG_COLOR_TYPE_GRAY         ? 1
                             : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                             : type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                 : 3;
    if (trns && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_PALETTE))
        ++channels;
    // Each factor is below 2^31 and the channels at most 4, so nothing overflows.
    const std::uint64_t row = width * channels;
    const std::uint64_t stored_row = width * 8;  // 16-bit RGBA, the widest stored pixel
    // The tests run in this order for a reason: height is known to be nonzero before it divides,
    // and the division bounds the product before it is formed. The last test ties the output to
    // the size of the file.
    const bool fits = width != 0 && height != 0 && stored_row <= kPngMaxBuffer && row <= kPngMaxBuffer / height &&
                      row * height <= embed_detail::output_bound(r.src.bytes.size());
    if (!fits && r.src.error.empty()) r.src.error = "image too large";
    return fits;
}

bool png_header(PngRead& r) {
    // An error in a libpng call below comes back here with a nonzero value and ends the step. The
    // message is then already in r.src.error.
    if (setjmp(png_jmpbuf(r.p))) return false;
    // The limits must be in place before png_read_info, which is where chunks are read and memory
    // is taken for them.
    png_set_chunk_malloc_max(r.p, kPngAllocLimit);
    png_set_user_limits(r.p, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_read_fn(r.p, &r.src, png_feed);
    png_read_info(r.p, r.info);
    // The header's size is checked before the decoder makes its row
    // buffers (which it does for the declared width when the reading is
    // set up), so a few bytes claiming gigabytes cost nothing.
    if (!png_declared_size_fits(r)) return false;
    // Together these requests reduce each kind of PNG to 8-bit gray or RGB, with or without alpha.
    // They have to precede png_read_update_info, which works out the resulting colour type and row
    // length read below.
    png_set_palette_to_rgb(r.p);
    png_set_expand_gray_1_2_4_to_8(r.p);
    if (png_get_valid(r.p, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.p);
    png_set_strip_16(r.p);
    png_set_interlace_handling(r.p);
    png_read_update_info(r.p, r.info);
    r.width = png_get_image_width(r.p, r.info);
    r.height = png_get_image_height(r.p, r.info);
    r.colour = png_get_color_type(r.p, r.info);
    r.rowbytes = png_get_rowbytes(r.p, r.info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(r.p, r.info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x != 0 && y != 0) {
        // pHYs counts pixels per metre: 11811 times 0.0254 gives about 300 dpi. With an unknown
        // unit the default of 72 stays.
        r.dpi_x = x * 0.0254;
        r.dpi_y = y * 0.0254;
    }
    png_charp icc_name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profile_length = 0;
    int compression = 0;
    // libpng owns the profile it returns, so the bytes are copied before the read struct is
    // destroyed.
    if (png_get_iCCP(r.p, r.info, &icc_name, &compression, &profile, &profile_length) && profile)
        r.icc.emplace(profile, profile + profile_length);
    return true;
}

bool png_rows(PngRead& r, std::uint8_t* buffer, png_bytep* rows) {
    // A jump target of its own is needed, since the frame that png_header set up is gone once that
    // function has returned.
    if (setjmp(png_jmpbuf(r.p))) return false;
    for (png_uint_32 y = 0; y < r.height; ++y) rows[y] = buffer + r.rowbytes * y;
    png_read_image(r.p, rows);
    return true;
}

// Frees libpng's structs on each way out of png, including the early refusals. The info struct may
// still be null when its creation was what failed.
struct PngStruct {
    PngRead r;
    ~PngStruct() {
        if (r.p) png_destroy_read_struct(&r.p, r.info ? &r.info : nullptr, nullptr);
    }
};

std::expected<Embedded, CreateError> png(std::string_view name, std::span<const std::uint8_t> bytes) {
    PngStruct s;
    PngRead& r = s.r;
    r.src.bytes = bytes;
    r.p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.src, png_fail, png_warn);
    if (!r.p) return std::unexpected(refused(name, std::string(kNoMemory)));
    r.info = png_create_info_struct(r.p);
    if (!r.info) return std::unexpected(refused(name, std::string(kNoMemory)));
    if (!png_header(r)) return std::unexpected(refused(name, r.src.error));
    // The output buffer: height × row bytes, bounded before it is had.
    const std::uint64_t bound = embed_detail::output_bound(bytes.size());
    const std::uint64_t rowbytes = r.rowbytes;
    // The size is checked again with the row length that libpng reports after the transformations,
    // first for overflow and then against both limits.
    if (r.height != 0 && rowbytes > std::numeric_limits<std::uint64_t>::max() / r.height)
        return std::unexpected(refused(name, "image too large"));
    const std::uint64_t size = rowbytes * r.height;
    if (size > kPngMaxBuffer || size > bound) return std::unexpected(refused(name, "image too large"));
    if (r.colour == PNG_COLOR_TYPE_PALETTE) return std::unexpected(refused(name, "unexpected palette output"));
    auto buffer = embed_detail::try_buffer(static_cast<std::size_t>(size));
    std::vector<png_bytep> rows;
    // The row pointers are allocated here and not in png_rows, where a jump would skip the
    // vector's destructor. If they cannot be had, dropping the buffer leads both failures to one
    // refusal.
    if (buffer) {
        try {
            rows.resize(r.height);
        } catch (const std::bad_alloc&) {
            buffer.reset();
        }
    }
    if (!buffer) return std::unexpected(refused(name, std::string(kNoMemory)));
    if (!png_rows(r, buffer->data(), rows.data())) return std::unexpected(refused(name, r.src.error));
    std::vector<png_bytep>().swap(rows);
    const int channels = r.colour == PNG_COLOR_TYPE_GRAY         ? 1
                         : r.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : r.colour == PNG_COLOR_TYPE_RGB        ? 3
                                                                 : 4;
    // An even channel count means that the last one is alpha: 1 and 2 channels give 1 colour, 3
    // and 4 give 3.
    const std::size_t colours = channels % 2 == 1 ? channels : channels - 1;
    const std::size_t pixels = std::size_t{r.width} * r.height;
    if (r.rowbytes < std::size_t{r.width} * channels)
        return std::unexpected(refused(name, "unexpected PNG row length"));
    Embedded e;
    e.width = r.width;
    e.height = r.height;
    e.dpi_x = r.dpi_x;
    e.dpi_y = r.dpi_y;
    e.icc = std::move(r.icc);
    e.dict.set("ColorSpace", Object::name(colours == 1 ? "DeviceGray" : "DeviceRGB"));
    e.dict.set("BitsPerComponent", Object::integer(8));
    // Without alpha and without padding at the row ends, the decoded buffer already has the wanted
    // layout and is moved instead of copied.
    if (channels % 2 == 1 && r.rowbytes == std::size_t{r.width} * channels) {
        e.data = std::move(*buffer);
        return e;
    }
    auto colour = embed_detail::try_buffer(pixels * colours);
    std::optional<Bytes> alpha;
    if (colour && channels % 2 == 0) {
        alpha = embed_detail::try_buffer(pixels);
        // Dropping the colour buffer here lets the single test below cover both allocations.
        if (!alpha) colour.reset();
    }
    if (!colour) return std::unexpected(refused(name, std::string(kNoMemory)));
    bool opaque = true;
    // Splits the interleaved pixels into colour and alpha planes. Rows are addressed by rowbytes,
    // so padding at their ends is left out of the result.
    for (png_uint_32 y = 0; y < r.height; ++y) {
        const std::uint8_t* row = buffer->data() + r.rowbytes * y;
        for (png_uint_32 x = 0; x < r.width; ++x) {
            const std::size_t at = std::size_t{y} * r.width + x;
            std::memcpy(colour->data() + at * colours, row + std::size_t{x} * channels, colours);
            if (alpha) {
                const std::uint8_t a = row[std::size_t{x} * channels + colours];
                (*alpha)[at] = a;
                opaque = opaque && a == 255;
            }
        }
    }
    buffer.reset();
    e.data = std::move(*colour);
    // A mask that is 255 throughout would change nothing, so it is left out.
    if (alpha && !opaque) e.soft_mask.emplace(soft_mask_dict(e.width, e.height), std::move(*alpha));
    return e;
}

}  // namespace embed_readers
using namespace embed_readers;

namespace embed_detail {

// The largest output allowed for a file of this size. The comparison is arranged as a division so
// that it cannot overflow itself; a file too big for the formula gets the maximum value.
std::uint64_t output_bound(std::size_t file_size) {
    return file_size > (std::numeric_limits<std::uint64_t>::max() - kPngRatioAllowance) / kPngRatio
               ? std::numeric_limits<std::uint64_t>::max()
               : file_size * kPngRatio + kPngRatioAllowance;
}

// Turns a failed allocation into an empty result, so that a reader can refuse the image instead of
// letting an exception through. The bytes start as zero.
std::optional<Bytes> try_buffer(std::size_t size) {
    try {
        return Bytes(size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

}  // namespace embed_detail

Dict soft_mask_dict(std::uint32_t width, std::uint32_t height) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Image"));
    d.set("Width", Object::integer(width));
    d.set("Height", Object::integer(height));
    d.set("ColorSpace", Object::name("DeviceGray"));
    d.set("BitsPerComponent", Object::integer(8));
    return d;
}

// Joins the pieces of a profile only when the set is complete; otherwise the image goes without
// one. Pieces numbered 2, 1 of 2 are put in order, while 1, 1 of 2 fail at the second place, where
// 2 is expected.
std::optional<Bytes> jpeg_icc(const std::vector<IccChunk>& chunks) {
    if (chunks.empty()) return std::nullopt;
    const std::size_t count = chunks.front().count;
    if (chunks.size() != count) return std::nullopt;
    std::vector<const IccChunk*> sorted;
    sorted.reserve(chunks.size());
    for (const auto& c : chunks) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const IccChunk* a, const IccChunk* b) { return a->sequence < b->sequence; });
    std::size_t total = 0;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        if (sorted[k]->sequence != k + 1 || sorted[k]->count != count) return std::nullopt;
        total += sorted[k]->bytes.size();
    }
    Bytes profile;
    profile.reserve(total);
    for (const auto* c : sorted) profile.insert(profile.end(), c->bytes.begin(), c->bytes.end());
    return profile;
}

Embedded rgba_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, double dpi_x,
                    double dpi_y) {
    // The count is held to the pixels really supplied, so a short buffer is not read past its end.
    const std::size_t n = std::min<std::size_t>(std::size_t{width} * height, rgba.size() / 4);
    // A first pass finds out whether colour and alpha are needed at all. An image with equal red,
    // green and blue throughout takes one byte a pixel, and alpha is stored only if some pixel is
    // below 255.
    bool gray = true, opaque = true;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* q = &rgba[i * 4];
        gray = gray && q[0] == q[1] && q[1] == q[2];
        opaque = opaque && q[3] == 255;
    }
    Embedded e;
    e.width = width;
    e.height = height;
    e.dpi_x = dpi_x;
    e.dpi_y = dpi_y;
    e.dict.set("ColorSpace", Object::name(gray ? "DeviceGray" : "DeviceRGB"));
    e.dict.set("BitsPerComponent", Object::integer(8));
    e.data.resize(n * (gray ? 1 : 3));
    Bytes alpha;
    if (!opaque) alpha.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* q = &rgba[i * 4];
        if (gray)
            e.data[i] = q[0];
        else
            std::memcpy(&e.data[i * 3], q, 3);
        if (!opaque) alpha[i] = q[3];
    }
    if (!opaque) e.soft_mask.emplace(soft_mask_dict(width, height), std::move(alpha));
    return e;
}

std::expected<Embedded, CreateError> decoded(std::string_view name, std::span<const std::uint8_t> bytes,
                                             DecodedFormat format) {
    std::expected<dovel_xfa::image::Rgba, dovel_xfa::image::Refusal> read =
        std::unexpected(dovel_xfa::image::Refusal{});
    if (format == DecodedFormat::Bmp) {
        read = dovel_xfa::image::read_bmp(dovel_xfa::image::bmp_with_pixel_offset(bytes));
    } else {
        if (bytes.size() >= 10) {
            // The screen size is two little-endian 16-bit numbers at offset 6. Testing it here
            // refuses an oversized screen before the decoder runs; a file too short to hold it
            // goes straight to the reader.
            const std::uint64_t w = bytes[6] | bytes[7] << 8, h = bytes[8] | bytes[9] << 8;
            if (w * h > kGifMaxScreen)
                return std::unexpected(refused(name, "the GIF's screen is larger than 4096×4096 pixels"));
        }
        read = dovel_xfa::image::read_gif(bytes, kGifMaxScreen * 8);
    }
    if (!read) return std::unexpected(refused(name, read.error().reason));
    return rgba_image(read->pixels, read->width, read->height, 72, 72);
}

std::expected<void, CreateError> embed_each(std::string_view name, std::span<const std::uint8_t> bytes,
                                            std::optional<std::size_t> max_pages,
                                            const std::function<void(Embedded&&)>& take) {
    // Adapts the readers that yield a single image to the callback: a success is handed to take,
    // and an error is returned without calling it.
    auto one = [&](std::expected<Embedded, CreateError> e) -> std::expected<void, CreateError> {
        if (!e) return std::unexpected(std::move(e.error()));
        take(std::move(*e));
        return {};
    };
    switch (format_of(bytes)) {
        case Format::Jpeg:
            if (upright_image::decodable_metadata(bytes)) {
                // If no turned copy results, the original bytes are used below. The turned bytes
                // may end with this block, since jpeg copies both the data and the profile.
                if (auto turned = upright_image::upright(bytes)) return one(jpeg(name, *turned));
            }
            return one(jpeg(name, bytes));
        case Format::Png:
            return one(png(name, bytes));
        case Format::Tiff:
            // A TIFF can hold several pages, so its reader gets take itself and the page limit,
            // which the other formats do not use.
            return embed_detail::tiff_pages(name, bytes, max_pages, take);
        case Format::Bmp:
            return one(decoded(name, bytes, DecodedFormat::Bmp));
        case Format::Gif:
            return one(decoded(name, bytes, DecodedFormat::Gif));
        case Format::Pcx:
            return one(pcx(name, bytes));
        case Format::Jpx:
            return one(jpx(name, bytes));
        case Format::None:
            break;
    }
    return std::unexpected(refused(name, std::string(kUnknownImage)));
}

std::expected<std::vector<Embedded>, CreateError> embed(std::string_view name, std::span<const std::uint8_t> bytes,
                                                        std::optional<std::size_t> max_pages) {
    std::vector<Embedded> out;
    // Images are gathered as they arrive. If reading fails later, those already gathered are
    // dropped and only the error is returned.
    auto done = embed_each(name, bytes, max_pages, [&](Embedded&& e) { out.push_back(std::move(e)); });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

}  // namespace dovel_create
