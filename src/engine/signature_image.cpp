/*
 * Turns a PNG or JPEG file into a bounded RGBA signature image, places it on a page as a picture
 * stamp, and builds previews of signatures already there. decode_source tells the format by its
 * first bytes, decodes under size and memory limits, reduces the pixels and only then applies the
 * EXIF orientation. from_bytes encodes the result as a new PNG and keeps it beside the pixels;
 * edit uses that PNG for the stamp. image_signature_preview goes the other way: it extracts the
 * stored picture, sends it through from_bytes again and pairs it with a copy of the document from
 * which the annotation was lifted.
 */
#include "engine/signature_image.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "cos/image_budget.h"
#include "create/extract.h"
#include "create/upright_image.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "engine/export.h"

namespace dovel_engine::signature_image {

namespace {

using Error = SignatureImageError;
using Kind = SignatureImageError::Kind;

std::unexpected<Error> fail(Kind kind, std::string detail = {}) { return std::unexpected(Error{kind, std::move(detail)}); }

constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Most scans of a progressive JPEG decoded (files with more are made to
// stall a decoder).
constexpr int kMaxJpegScans = 1000;

// The length is tested first, so a file shorter than the signature is not read past its end.
bool is_png(std::span<const std::uint8_t> b) { return b.size() >= 8 && std::memcmp(b.data(), kPngMagic, 8) == 0; }
bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would
    // shift into the sign bit. The caller makes sure that four bytes can be read.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The stored size of a source: zero, over a side or over the pixel limit is
// too large.
std::expected<void, Error> check_size(std::uint64_t w, std::uint64_t h) {
    // The sides are tested before the product, so the multiplication counts only for sides within
    // the limit and can't overflow.
    if (w == 0 || h == 0 || w > kMaxSourceSide || h > kMaxSourceSide || w * h > kMaxSourcePixels)
        return fail(Kind::TooLarge);
    return {};
}

// ---- PNG ----

// The orientation of a PNG's eXIf chunk before its image data, or none.
std::optional<int> png_orientation(std::span<const std::uint8_t> b) {
    // The first chunk follows the 8-byte signature. A chunk has 12 bytes besides its data: length,
    // type and checksum.
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
        const std::uint64_t len = be32(b.data() + at);
        const std::uint8_t* type = b.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return std::nullopt;
        // The loop condition makes sure that size - at - 12 doesn't wrap. Testing `at + len`
        // instead would trust a length taken from the file.
        if (len > b.size() - at - 12) return std::nullopt;
        if (std::memcmp(type, "eXIf", 4) == 0) {
            auto data = b.subspan(at + 8, static_cast<std::size_t>(len));
            // The chunk should start with the TIFF header itself, but the prefix used in JPEG
            // files is accepted and skipped too.
            if (data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) data = data.subspan(6);
            return dovel_create::upright_image::tiff_orientation(data);
        }
        // With 13 bytes of data, as in IHDR, the chunk at 8 is followed by the one at 8 + 12 + 13
        // = 33.
        at += 12 + static_cast<std::size_t>(len);
    }
    return std::nullopt;
}

// Owns libpng's read state, so that every return from decode_png frees it. The version must be set
// before the first libpng call, which refuses a picture without it.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
};

std::expected<SourcePicture, Error> decode_png(std::span<const std::uint8_t> b) {
    // Reads the size straight from the header, at offsets 16 and 20, so an oversized picture is
    // refused as too large before libpng sees it.
    if (b.size() >= 24 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
        if (auto ok = check_size(be32(b.data() + 16), be32(b.data() + 20)); !ok) return std::unexpected(ok.error());
    }
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, b.data(), b.size()))
        return fail(Kind::Decode, png.image.message);
    // Repeated with libpng's own figures, because the test above is skipped when the header isn't
    // where it is expected.
    if (auto ok = check_size(png.image.width, png.image.height); !ok) return std::unexpected(ok.error());
    const bool alpha = (png.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Asks libpng to convert grey, palette and 16-bit pictures to 8-bit RGB or RGBA. It must be
    // set before PNG_IMAGE_SIZE, which works from the format.
    png.image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const std::uint64_t size = std::uint64_t{PNG_IMAGE_SIZE(png.image)};
    if (size > kMaxDecoderBytes) return fail(Kind::TooLarge);
    SourcePicture out;
    out.width = png.image.width;
    out.height = png.image.height;
    out.channels = alpha ? 4 : 3;
    out.pixels.resize(static_cast<std::size_t>(size));
    // A row stride of 0 means rows without padding, which is how the rest of the code indexes the
    // pixels. No background is needed, as alpha is kept wherever the file has it.
    if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), 0, nullptr))
        return fail(Kind::Decode, png.image.message);
    return out;
}

// ---- JPEG ----

struct JpegFailure {
    // Must stay the first member: libjpeg holds a pointer to this part alone, and jpeg_exit casts
    // it back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

// Takes the place of libjpeg's own handler, which ends the process. The code and text are stored
// before the jump, because jpeg_failure needs them afterwards. The function that called setjmp
// must still be running.
[[noreturn]] void jpeg_exit(j_common_ptr c) {
    auto* f = reinterpret_cast<JpegFailure*>(c->err);
    f->code = f->pub.msg_code;
    (*c->err->format_message)(c, f->message);
    std::longjmp(f->jump, 1);
}
// Warnings pass silently, except those for data that ends before the
// picture does: a cut-off file is refused rather than padded out.
void jpeg_warning(j_common_ptr c, int level) {
    if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER)) jpeg_exit(c);
}

struct ScanGuard {
    // First member for the same reason as in JpegFailure: count_scans casts the progress pointer
    // back to ScanGuard.
    jpeg_progress_mgr pub;
    JpegFailure* failure = nullptr;
};

// libjpeg calls this over and over while it decodes, so the limit also holds inside a single long
// library call.
void count_scans(j_common_ptr c) {
    if (!c->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxJpegScans) {
        auto* g = reinterpret_cast<ScanGuard*>(c->progress);
        std::snprintf(g->failure->message, sizeof g->failure->message, "the file has more than %d scans",
                      kMaxJpegScans);
        // No libjpeg message has a negative number, so jpeg_failure takes this for a decoding
        // error and shows the text above.
        g->failure->code = -1;
        std::longjmp(g->failure->jump, 1);
    }
}

// Ties the decoder to its error and progress records. `d` points into `failure` and `scans`, so
// the object must stay where it was made. `made` keeps the destructor from destroying a decoder
// that was never created.
struct Jpeg {
    jpeg_decompress_struct d{};
    JpegFailure failure;
    ScanGuard scans;
    bool made = false;
    ~Jpeg() {
        if (made) jpeg_destroy_decompress(&d);
    }
};

// Running out of decoder memory is put down to the size of the picture, not to damage in the file.
bool over_memory(int code) { return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE; }
// A frame of no rows or columns, or past the decoder's own largest side, is
// refused as too large.
bool empty_frame(int code) { return code == JERR_EMPTY_IMAGE || code == JERR_IMAGE_TOO_BIG; }

// Header and decoder set-up; no object with a destructor lives between the
// jump point and the return.
bool jpeg_start(Jpeg& j, std::span<const std::uint8_t> b) {
    // An error in any libjpeg call below comes back here as a second, nonzero return of setjmp.
    if (setjmp(j.failure.jump)) return false;
    jpeg_create_decompress(&j.d);
    j.made = true;
    // Creation clears the struct apart from its error handler and sets up `mem`, so the memory
    // limit and the progress hook can only be set after it.
    j.d.mem->max_memory_to_use = static_cast<long>(kMaxDecoderBytes);
    j.scans.pub.progress_monitor = count_scans;
    j.scans.failure = &j.failure;
    j.d.progress = &j.scans.pub;
    jpeg_mem_src(&j.d, b.data(), static_cast<unsigned long>(b.size()));
    // TRUE makes a file that holds tables but no picture an error, so the size can be relied on
    // after a true return.
    jpeg_read_header(&j.d, TRUE);
    return true;
}

// Needs a jump point of its own, since the one set in jpeg_start ended when that function
// returned. `out` must have room for `stride` bytes for each row of the picture.
bool jpeg_pixels(Jpeg& j, std::uint8_t* out, std::size_t stride, bool cmyk) {
    if (setjmp(j.failure.jump)) return false;
    // The output colour space has to be chosen between reading the header and starting. libjpeg
    // turns YCCK into CMYK but has no conversion from CMYK to RGB, so the caller does that step.
    j.d.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&j.d);
    while (j.d.output_scanline < j.d.output_height) {
        JSAMPROW row = out + std::size_t(j.d.output_scanline) * stride;
        // The code stays 0 here, so jpeg_failure reports this as a decoding error with the text
        // below.
        if (jpeg_read_scanlines(&j.d, &row, 1) != 1) {
            std::snprintf(j.failure.message, sizeof j.failure.message, "the image data ends early");
            return false;
        }
    }
    // Finishing reads on to the end marker, so a file that breaks off after its last row can still
    // be refused here.
    jpeg_finish_decompress(&j.d);
    return true;
}

std::unexpected<Error> jpeg_failure(const Jpeg& j) {
    if (over_memory(j.failure.code) || empty_frame(j.failure.code)) return fail(Kind::TooLarge);
    return fail(Kind::Decode, j.failure.message);
}

std::expected<SourcePicture, Error> decode_jpeg(std::span<const std::uint8_t> b) {
    Jpeg j;
    // The handlers are installed before jpeg_start because creating the decoder can already report
    // an error, which must reach jpeg_exit.
    j.d.err = jpeg_std_error(&j.failure.pub);
    j.failure.pub.error_exit = jpeg_exit;
    j.failure.pub.emit_message = jpeg_warning;
    if (!jpeg_start(j, b)) return jpeg_failure(j);
    if (auto ok = check_size(j.d.image_width, j.d.image_height); !ok) return std::unexpected(ok.error());
    const bool cmyk = j.d.jpeg_color_space == JCS_CMYK || j.d.jpeg_color_space == JCS_YCCK;
    // Ink pictures take four bytes per pixel while decoding, although three are left at the end;
    // the limit and the buffer have to allow for the larger number.
    const std::uint64_t channels = cmyk ? 4 : 3;
    const std::uint64_t size = std::uint64_t{j.d.image_width} * j.d.image_height * channels;
    if (size > kMaxDecoderBytes) return fail(Kind::TooLarge);
    SourcePicture out;
    out.width = j.d.image_width;
    out.height = j.d.image_height;
    out.channels = 3;
    out.pixels.resize(static_cast<std::size_t>(size));
    if (!jpeg_pixels(j, out.pixels.data(), std::size_t(out.width) * channels, cmyk)) return jpeg_failure(j);
    if (cmyk) {
        // Adobe's files store the inks inverted.
        const bool inverted = j.d.saw_Adobe_marker;
        const std::size_t n = std::size_t(out.width) * out.height;
        std::uint8_t* p = out.pixels.data();
        // Converts in place. Pixel i is read from i * 4 and written to i * 3, so a write never
        // reaches a pixel still to be read, and k is taken out before the first write of its
        // pixel.
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned k = inverted ? p[i * 4 + 3] : 255u - p[i * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? p[i * 4 + c] : 255u - p[i * 4 + c];
                // Colour times black, rounded to the nearest: for v 51 and k 128 it is (6528 +
                // 127) / 255 = 26, where the exact value is 25.6.
                p[i * 3 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
            }
        }
        // Drops the unused last quarter of the buffer and asks for its memory back.
        out.pixels.resize(n * 3);
        out.pixels.shrink_to_fit();
    }
    return out;
}

// ---- orientation ----

// The picture turned and mirrored as EXIF orientation `o` (2 to 8) asks.
SourcePicture oriented(const SourcePicture& in, int o) {
    const std::uint32_t W = in.width, H = in.height;
    // Orientations 5 to 8 include a quarter turn, so width and height change places.
    const bool swap = o >= 5;
    SourcePicture out;
    out.channels = in.channels;
    out.width = swap ? H : W;
    out.height = swap ? W : H;
    out.pixels.resize(in.pixels.size());
    const std::size_t ch = in.channels;
    for (std::uint32_t oy = 0; oy < out.height; ++oy) {
        for (std::uint32_t ox = 0; ox < out.width; ++ox) {
            std::uint32_t sx = ox, sy = oy;
            // Finds the source pixel for each output pixel, so none is left unset. For orientation
            // 6 and a stored picture 3 wide and 2 high, the output is 2 by 3 and its top left
            // pixel comes from (0, 1), the stored bottom left.
            switch (o) {
                case 2: sx = W - 1 - ox; break;
                case 3: sx = W - 1 - ox; sy = H - 1 - oy; break;
                case 4: sy = H - 1 - oy; break;
                case 5: sx = oy; sy = ox; break;
                case 6: sx = oy; sy = H - 1 - ox; break;
                case 7: sx = W - 1 - oy; sy = H - 1 - ox; break;
                case 8: sx = W - 1 - oy; sy = ox; break;
                default: break;
            }
            std::memcpy(&out.pixels[(std::size_t(oy) * out.width + ox) * ch], &in.pixels[(std::size_t(sy) * W + sx) * ch],
                        ch);
        }
    }
    return out;
}

// The negated test also sends NaN to 0. The upper bound comes before the cast because converting a
// double that doesn't fit the integer type is undefined.
std::uint32_t floor_clamped(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::floor(v));
}

}  // namespace

std::string SignatureImageError::message() const {
    switch (kind) {
        case Kind::Unsupported: return "Choose a PNG or JPEG image.";
        case Kind::TooLarge: return "Choose an image smaller than 4 MiB and 32 megapixels (at most 8192 pixels per side).";
        case Kind::TooLargeToPreview:
            return "This signature image is larger than 4 megapixels (or 4096 pixels per side), so it can't be previewed.";
        case Kind::Read: return fmt::format("Couldn't read the signature image: {}", detail);
        case Kind::Decode: return fmt::format("Couldn't decode the signature image: {}", detail);
    }
    // Reached only by a kind outside the enumeration.
    return {};
}

// The largest size within both the side and the pixel limit that keeps the proportions. The area
// factor is a square root because it applies to both sides: a quarter of the pixels means half of
// each side.
std::pair<std::uint32_t, std::uint32_t> prepared_size(std::uint32_t w, std::uint32_t h) {
    const double W = w, H = h;
    const double side = double(kMaxPreparedSide) / std::max(W, H);
    const double area = std::sqrt(double(kMaxPreparedPixels) / (W * H));
    const double s = std::isnan(area) ? side : std::min(side, area);
    // Pictures are never enlarged. A zero side divides to infinity and also returns here
    // unchanged.
    if (!(s < 1)) return {w, h};
    // A very thin strip could round down to no pixels on its short side, so each side keeps at
    // least one.
    return {std::max<std::uint32_t>(1, floor_clamped(W * s)), std::max<std::uint32_t>(1, floor_clamped(H * s))};
}

// Box average: every source pixel counts in exactly one output pixel. The target should be no
// larger than the source on either side, since an output cell that gets no source pixel comes out
// as 0.
SourcePicture area_reduced(const SourcePicture& in, std::uint32_t tw, std::uint32_t th) {
    SourcePicture out;
    out.width = tw;
    out.height = th;
    out.channels = in.channels;
    const std::size_t ch = in.channels;
    out.pixels.resize(std::size_t(tw) * th * ch);
    std::vector<std::uint32_t> column(in.width);
    std::vector<std::uint32_t> per_column(tw, 0);
    for (std::uint32_t x = 0; x < in.width; ++x) {
        // With 5 columns reduced to 2, columns 0 to 2 go to 0 and columns 3 and 4 to 1. The counts
        // can differ by column, so they are kept for the division. The product is formed in 64
        // bits.
        column[x] = static_cast<std::uint32_t>(std::uint64_t{x} * tw / in.width);
        ++per_column[column[x]];
    }
    std::vector<std::uint64_t> sums(std::size_t(tw) * ch);
    // Declared outside the loop because it runs through the source once: each output row takes up
    // where the last one stopped.
    std::uint32_t sy = 0;
    for (std::uint32_t ty = 0; ty < th; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        std::uint32_t rows = 0;
        // Uses the same mapping as the columns, so the rows of one output row lie next to each
        // other and end at the first that maps further down.
        for (; sy < in.height && std::uint64_t{sy} * th / in.height == ty; ++sy, ++rows) {
            const std::uint8_t* row = in.pixels.data() + std::size_t(sy) * in.width * ch;
            for (std::uint32_t x = 0; x < in.width; ++x) {
                std::uint64_t* s = &sums[std::size_t(column[x]) * ch];
                for (std::size_t c = 0; c < ch; ++c) s[c] += row[std::size_t(x) * ch + c];
            }
        }
        std::uint8_t* dst = out.pixels.data() + std::size_t(ty) * tw * ch;
        for (std::uint32_t tx = 0; tx < tw; ++tx) {
            const std::uint64_t n = std::uint64_t{per_column[tx]} * std::max<std::uint32_t>(rows, 1);
            // Half the count is added to round to the nearest: a sum of 10 over 4 pixels gives (10
            // + 2) / 4 = 3.
            for (std::size_t c = 0; c < ch; ++c)
                dst[std::size_t(tx) * ch + c] = static_cast<std::uint8_t>(n ? (sums[std::size_t(tx) * ch + c] + n / 2) / n : 0);
        }
    }
    return out;
}

std::expected<SourcePicture, SignatureImageError> decode_source(std::span<const std::uint8_t> bytes) {
    // Checked before the format, so an oversized file is refused as too large whatever it
    // contains.
    if (bytes.size() > kMaxSourceBytes) return fail(Kind::TooLarge);
    const bool png = is_png(bytes);
    if (!png && !is_jpeg(bytes)) return fail(Kind::Unsupported);
    auto decoded = png ? decode_png(bytes) : decode_jpeg(bytes);
    if (!decoded) return decoded;
    // A picture without an orientation counts as 1, which means it is stored upright.
    const int orientation =
        (png ? png_orientation(bytes) : dovel_create::upright_image::exif_orientation(bytes)).value_or(1);
    const bool swap = orientation >= 5;
    // Reduced in the stored orientation first, then turned: the same picture
    // for a fraction of the work and memory.
    const auto [w, h] = swap ? std::pair{decoded->height, decoded->width} : std::pair{decoded->width, decoded->height};
    // The target is worked out for the upright picture, while area_reduced runs on the stored one.
    // After a quarter turn its two sides are therefore passed the other way round.
    const auto [tw, th] = prepared_size(w, h);
    if (tw != w || th != h) *decoded = swap ? area_reduced(*decoded, th, tw) : area_reduced(*decoded, tw, th);
    // Orientation 1 needs no turning, and a value outside the known range leaves the picture as
    // stored.
    if (orientation >= 2 && orientation <= 8) *decoded = oriented(*decoded, orientation);
    return decoded;
}

std::expected<std::vector<std::uint8_t>, std::string> rgba_png(std::uint32_t width, std::uint32_t height,
                                                               std::span<const std::uint8_t> rgba) {
    return export_::encode_png_rgba(width, height, rgba);
}

// The PNG is made from the reduced, upright pixels, so nothing of the source file itself is kept.
// Both buffers are shared and constant, so copies of the image can use them without copying
// pixels.
std::expected<SignatureImage, SignatureImageError> SignatureImage::from_bytes(std::span<const std::uint8_t> bytes) {
    auto source = decode_source(bytes);
    if (!source) return std::unexpected(source.error());
    std::vector<std::uint8_t> rgba;
    if (source->channels == 4) {
        rgba = std::move(source->pixels);
    } else {
        const std::size_t n = std::size_t(source->width) * source->height;
        rgba.resize(n * 4);
        const std::uint8_t* p = source->pixels.data();
        for (std::size_t i = 0; i < n; ++i) {
            rgba[i * 4] = p[i * 3];
            rgba[i * 4 + 1] = p[i * 3 + 1];
            rgba[i * 4 + 2] = p[i * 3 + 2];
            // A source without alpha becomes fully opaque.
            rgba[i * 4 + 3] = 255;
        }
        // Gives the RGB pixels back before encoding, which needs memory of its own. The width and
        // height in `source` are still used below.
        source->pixels = {};
    }
    auto png = rgba_png(source->width, source->height, rgba);
    if (!png) return fail(Kind::Decode, png.error());
    // The source limit says nothing about the new file: a small JPEG can grow a good deal as a
    // PNG, so the result has a limit of its own.
    if (png->size() > kMaxPngBytes) return fail(Kind::TooLarge);
    SignatureImage out;
    out.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
    out.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
    out.width = source->width;
    out.height = source->height;
    return out;
}

// Owns the descriptor and closes it on every return. A file longer than `limit` is not an error
// here: its first `limit` bytes come back.
std::expected<std::vector<std::uint8_t>, std::string> read_limited(dovel_platform::UniqueFd file, std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    while (bytes.size() < limit) {
        // Never asks for more than is still allowed, so the result can't exceed the limit.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, limit - bytes.size()));
        const ssize_t n = ::read(file.get(), chunk, want);
        // A read interrupted by a signal has failed to read anything and is simply repeated; read
        // can also return fewer bytes than asked, which the loop covers.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    file.reset();
    return bytes;
}

std::expected<SignatureImage, SignatureImageError> SignatureImage::read(dovel_platform::UniqueFd file) {
    // One byte over the limit is enough for decode_source to refuse the file by its size. With the
    // exact limit, a longer file would be cut off and decoded as if it were whole.
    auto bytes = read_limited(std::move(file), kMaxSourceBytes + 1);
    if (!bytes) return fail(Kind::Read, bytes.error());
    return from_bytes(*bytes);
}

// `at` is the middle of the left edge as the reader sees it, and the box runs to the reader's
// right. For a point (100, 200) and a 40 by 20 box, rotation 0 gives {100, 190, 140, 210}, and
// rotation 90 gives {90, 200, 110, 240}, because the page's y axis then points right.
std::array<double, 4> anchored_rect(std::array<double, 2> at, double w, double h, std::int64_t rotation) {
    const double x = at[0], y = at[1];
    switch (rotation) {
        case 90: return {x - h / 2, y, x + h / 2, y + w};
        case 180: return {x - w, y - h / 2, x, y + h / 2};
        case 270: return {x - h / 2, y - w, x + h / 2, y};
        default: return {x, y - h / 2, x + w, y + h / 2};
    }
}

std::optional<edit::Edit> SignatureImage::edit(std::uint64_t page, std::int64_t rotation, std::array<double, 2> at,
                                               bool initials, std::string author) const {
    if (!std::isfinite(at[0]) || !std::isfinite(at[1])) return std::nullopt;
    const double box_height = initials ? kInitialsHeight : kSignatureHeight;
    const double across = kBoxWidth / double(width), up = box_height / double(height);
    // One factor for both sides keeps the proportions: the image fills the box in one direction
    // and fits in the other. Small images are enlarged.
    const double s = std::isnan(up) ? across : std::min(across, up);
    const double w = double(width) * s, h = double(height) * s;
    // An image without any size makes both factors infinite, and 0 times infinity is NaN, which
    // ends here.
    if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    edit::AddPictureStamp stamp;
    stamp.name = initials ? "Initials" : "Signature";
    stamp.picture = pictures::MarkFile{"signature.png", png, 0};
    stamp.author = std::move(author);
    stamp.page = page;
    stamp.box = anchored_rect(at, w, h, rotation);
    edit::Batch batch{initials ? "Add initials" : "Add signature", {}};
    batch.edits.emplace_back(std::move(stamp));
    return edit::Edit(std::move(batch));
}

// `bytes` holds the copy without the annotation, so the page is drawn as it looks behind the
// signature.
std::expected<dovel_render::raster::RenderedPage, std::string> ImageSignaturePreview::render_background(
    float scale) const {
    return text_preview::render_background(config, bytes, page, scale);
}

}  // namespace dovel_engine::signature_image

namespace dovel_engine::document {

namespace {

// Decoding allowed for one stored picture while it is turned back into a
// file.
constexpr std::uint64_t kPreviewImageBudget = 268'435'456;

}  // namespace

// Three outcomes: an error text, an empty optional when the annotation has no signature image, or
// the preview. The document itself isn't changed.
std::expected<std::optional<signature_image::ImageSignaturePreview>, std::string> Document::image_signature_preview(
    std::uint64_t page, std::uint64_t index) const {
    using Result = std::expected<std::optional<signature_image::ImageSignaturePreview>, std::string>;
    namespace si = signature_image;
    return text_preview::guarded<Result>([&]() -> Result {
        if (!editor) return std::unexpected(std::string("the document can't be read"));
        const auto& cos = editor->cos;
        auto picture = dovel_annot::lookup::signature_image(cos, page, index);
        if (!picture) return std::unexpected(picture.error().message());
        // The outer value tells whether the lookup worked, the inner one whether it found a
        // picture.
        if (!*picture) return std::nullopt;
        const auto ref = **picture;
        auto object = cos.get(ref.num, ref.generation);
        const auto* stream = object ? object->as_stream() : nullptr;
        if (!stream) return std::unexpected(std::string("the signature image is damaged"));
        const std::int64_t w = dovel_create::extract::side(stream->dict, "Width");
        const std::int64_t h = dovel_create::extract::side(stream->dict, "Height");
        // The size is read from the picture's dictionary and tested before any decoding. The lower
        // bound comes first, as the casts to unsigned would turn a negative side into a huge one.
        if (w < 1 || h < 1 || w > si::kMaxPreparedSide || h > si::kMaxPreparedSide ||
            static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > si::kMaxPreparedPixels)
            return std::unexpected(si::SignatureImageError{si::SignatureImageError::Kind::TooLargeToPreview, {}}.message());
        dovel_cos::budget::ImageBudget budget(cos);
        budget.remaining = kPreviewImageBudget;
        auto file = dovel_create::extract::image_file_within(cos, ref.num, ref.generation, budget);
        if (!file) return std::unexpected(file.error());
        // The extracted file passes through the same steps and limits as one the user chose, so
        // the preview rests on the decoded pixels and not on the sizes the dictionary states.
        auto image = si::SignatureImage::from_bytes(file->bytes);
        if (!image) return std::unexpected(image.error().message());
        float opacity = 1;
        if (auto props = dovel_annot::info::props(cos, page, index)) {
            const auto o = static_cast<float>(props->opacity);
            // NaN would pass through clamp, so it is caught first and counts as opaque. An opacity
            // of 1.5 becomes 1, and if the properties can't be read it stays 1.
            opacity = std::isfinite(o) ? std::clamp(o, 0.0f, 1.0f) : 1.0f;
        }
        auto rotation = dovel_annot::lookup::picture_rotation(cos, page, index);
        if (!rotation) return std::unexpected(rotation.error().message());
        // Lifting changes the document, so it is done on a clone. The picture, opacity and
        // rotation are read from the original, where `index` still names this annotation.
        dovel_cos::document::Document copy = cos.clone();
        if (auto lifted = dovel_annot::modify::lift_annotation(copy, page, index); !lifted)
            return std::unexpected(lifted.error().message());
        auto bytes = text_preview::preview_bytes(copy);
        if (!bytes) return std::unexpected(bytes.error());
        return si::ImageSignaturePreview{render_config, std::move(*image), std::move(*bytes), *rotation, page, opacity};
    });
}

}  // namespace dovel_engine::document
