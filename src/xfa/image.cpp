/*
 * Turns PNG, GIF, BMP and TIFF bytes into gray or RGB samples with optional alpha, or into a
 * message saying why it can't. Data passes through `kind`, then `header_size`, then one reader per
 * format. GIF and TIFF readers yield RGBA that `from_rgba` reduces, while PNG and some gray BMPs
 * yield samples directly. Sizes are checked against the shared limits from the header before a
 * picture is decoded, and again on the result. JPEG is recognised and measured here but refused by
 * `decode`. Two process-wide atomic counters record the decoding work.
 */
#include "xfa/image.h"

#include <fmt/format.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "xfa/pdf/common.h"

namespace dovel_xfa::image {

namespace {

using Size2 = std::pair<std::uint32_t, std::uint32_t>;

// The caller must have checked that at + 3 is inside `b`. Each byte is widened before its shift,
// since a plain byte would become a signed int and a shift by 24 could reach its sign bit. Bytes
// 0x28 0x01 0 0 give 296.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// The limits themselves are allowed. The sides are tested first, so the product is formed only for
// sides within kMaxSide.
bool too_large(std::uint64_t w, std::uint64_t h) {
    return w > kMaxSide || h > kMaxSide || w * h > kMaxPixels;
}

// The limit is shown in whole millions of pixels, cut off by integer division. The format string
// is handed over at run time, so the compiler doesn't check its placeholders against the argument.
std::string size_warning() { return fmt::format(fmt::runtime(kTooManyPixels), kMaxPixels / 1000000); }

std::string undecodable(std::string_view reason) {
    return fmt::format(fmt::runtime(kUndecodable), reason);
}

// ---- TIFF over memory, under the decoder memory limit.

struct TiffSource {
    // Borrowed, not copied: the picture's bytes must outlive the open TIFF.
    std::span<const std::uint8_t> bytes;
    toff_t at = 0;
    // The first message libtiff reported, empty while there is none.
    std::string error;
};

// A seek may leave `at` past the end, so that is tested before the subtraction, which would
// otherwise wrap. Near the end the read is short: with 10 bytes left, a request for 64 copies 10
// and returns 10.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    if (n <= 0 || s->at >= s->bytes.size()) return 0;
    const auto k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->bytes.size() - s->at);
    std::memcpy(buf, s->bytes.data() + s->at, k);
    s->at += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
// A sum that would wrap 64 bits is refused with -1 and the position stays put. A position past the
// end is accepted, and the next `tiff_read` then returns 0.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0;
    if (off > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
    s->at = base + off;
    return s->at;
}
// Nothing to release, as the bytes belong to the caller.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Returning 0 says that no mapping is available, which leaves libtiff to go through `tiff_read`
// and `tiff_seek`.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message, as later ones tend to be consequences of it, and cuts it to 511
// characters. The nonzero return tells libtiff that the message is handled, so its global handler
// isn't called as well.
int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* s = static_cast<TiffSource*>(user);
    if (s->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->error = buf;
    }
    return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns one open TIFF handle together with the source it reads from. libtiff holds the address of
// `src` as its client data, so the object must not be copied or moved. A failed open leaves `tif`
// null and the cause in `src.error`.
struct Tiff {
    TiffSource src;
    TIFF* tif = nullptr;
    explicit Tiff(std::span<const std::uint8_t> bytes) {
        src.bytes = bytes;
        TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
        // Caps any single allocation libtiff makes for this file, so sizes claimed by a damaged
        // directory end in an error instead of a huge request.
        TIFFOpenOptionsSetMaxSingleMemAlloc(o, static_cast<tmsize_t>(kMaxDecoderBytes));
        TIFFOpenOptionsSetErrorHandlerExtR(o, tiff_error, &src);
        TIFFOpenOptionsSetWarningHandlerExtR(o, tiff_warning, &src);
        // The "m" in the mode turns memory mapping off. The options are needed only during the
        // open and are freed right after it, whether it worked or not.
        tif = TIFFClientOpenExt("picture", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap, o);
        TIFFOpenOptionsFree(o);
    }
    ~Tiff() {
        if (tif) TIFFClose(tif);
    }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    std::string why() const { return src.error.empty() ? "unreadable TIFF" : src.error; }
};

// The stored size and orientation (1 to 8) of the first directory.
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>> tiff_facts(Tiff& t) {
    if (!t.tif) return std::nullopt;
    std::uint32_t w = 0, h = 0;
    std::uint16_t o = 0;
    if (!TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h))
        return std::nullopt;
    // The defaulted getter supplies orientation 1 when the tag is absent, so only a stored value
    // outside 1 to 8 is refused here.
    if (!TIFFGetFieldDefaulted(t.tif, TIFFTAG_ORIENTATION, &o) || o < 1 || o > 8) return std::nullopt;
    return std::tuple{w, h, o};
}

// libtiff reports a refused allocation only as text, so the limit case is told from other errors
// by these two words. A change in that wording would turn a size warning into an ordinary decoding
// failure.
bool is_limit_text(std::string_view s) {
    return s.find("beyond") != std::string_view::npos && s.find("limit") != std::string_view::npos;
}

// Decodes the first directory to RGBA through libtiff's own raster interface, then copies it pixel
// by pixel into display order. The flag in a Refusal is true for size limits and false for
// unreadable data.
std::expected<Rgba, Refusal> read_tiff(std::span<const std::uint8_t> bytes) {
    Tiff t(bytes);
    const auto facts = tiff_facts(t);
    if (!facts) return std::unexpected(Refusal{false, t.why()});
    const auto [w, h, o] = *facts;
    // Four bytes per pixel is what the raster needs: 1,000 by 500 pixels take 2,000,000 bytes.
    // This is tested before libtiff is asked to prepare the image.
    if (static_cast<std::uint64_t>(w) * h * 4 > kMaxDecoderBytes || too_large(w, h))
        return std::unexpected(Refusal{true, "image too large"});
    char emsg[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(t.tif, emsg) || !TIFFRGBAImageBegin(&img, t.tif, 0, emsg)) {
        const std::string why = t.src.error.empty() ? std::string(emsg) : t.src.error;
        return std::unexpected(Refusal{is_limit_text(why), why.empty() ? "unreadable TIFF" : why});
    }
    // Rows in their stored order; the orientation is applied below.
    img.req_orientation = img.orientation;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    const int ok = TIFFRGBAImageGet(&img, raster.data(), w, h);
    // Called before `ok` is looked at, so that the image state is released on failure too.
    TIFFRGBAImageEnd(&img);
    if (!ok) return std::unexpected(Refusal{is_limit_text(t.src.error), t.why()});
    // Orientations 5 to 8 swap rows and columns, so a stored 400 by 300 picture comes out 300 by
    // 400.
    const bool quarter = o >= 5;
    Rgba out;
    out.width = quarter ? h : w;
    out.height = quarter ? w : h;
    out.pixels.resize(raster.size() * 4);
    for (std::uint32_t Y = 0; Y < out.height; ++Y)
        for (std::uint32_t X = 0; X < out.width; ++X) {
            // Walks the output and looks up the stored pixel for each place. `r * w + c` uses the
            // stored width, while the output index uses the output width; the two differ for a
            // quarter turn.
            const auto [c, r] = oriented_source(o, w, h, X, Y);
            const std::uint32_t px = raster[static_cast<std::size_t>(r) * w + c];
            std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(Y) * out.width + X) * 4];
            p[0] = static_cast<std::uint8_t>(TIFFGetR(px));
            p[1] = static_cast<std::uint8_t>(TIFFGetG(px));
            p[2] = static_cast<std::uint8_t>(TIFFGetB(px));
            p[3] = static_cast<std::uint8_t>(TIFFGetA(px));
        }
    return out;
}

// ---- GIF: the first frame on the logical screen.

struct GifSource {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// `at` never passes the end, so the subtraction can't wrap. At the end of the data this returns 0,
// which giflib treats as a failed read.
int gif_read(GifFileType* g, GifByteType* buf, int n) {
    auto* s = static_cast<GifSource*>(g->UserData);
    if (n <= 0) return 0;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes.size() - s->at);
    std::memcpy(buf, s->bytes.data() + s->at, k);
    s->at += k;
    return static_cast<int>(k);
}

}  // namespace

// Walks the records up to the first image, draws it on a transparent canvas of the logical
// screen's size and returns; later frames are not read. `limit` bounds the bytes of canvas and
// frame together.
std::expected<Rgba, Refusal> read_gif(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    GifSource src{bytes, 0};
    int err = 0;
    GifFileType* g = DGifOpen(&src, gif_read, &err);
    if (!g) return std::unexpected(Refusal{false, GifErrorString(err) ? GifErrorString(err) : "unreadable GIF"});
    // Closes the handle on each return below, including the early ones. `fail` builds its result
    // before this runs, so it can still read g->Error.
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } closer{g};
    const auto fail = [&]() -> std::unexpected<Refusal> {
        const char* t = GifErrorString(g->Error);
        return std::unexpected(Refusal{false, t ? t : "unreadable GIF"});
    };
    const std::uint64_t sw = static_cast<std::uint64_t>(std::max(g->SWidth, 0));
    const std::uint64_t sh = static_cast<std::uint64_t>(std::max(g->SHeight, 0));
    if (sw * sh * 4 > limit) return std::unexpected(Refusal{true, "image too large"});
    if (sw == 0 || sh == 0) return std::unexpected(Refusal{false, "empty logical screen"});
    // -1 means no transparent colour, and no pixel index equals it.
    int transparent = -1;
    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) return fail();
        if (type == TERMINATE_RECORD_TYPE) return std::unexpected(Refusal{false, "no image in the file"});
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return fail();
            // ext[0] is the length of the block, so at least 4 makes ext[4] readable. Bit 0 of the
            // flags says whether the index in ext[4] counts; a later control block without it
            // resets the value to -1.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                transparent = (ext[1] & 1) ? ext[4] : -1;
            // The remaining sub-blocks have to be read through to the terminator, where giflib
            // sets `ext` to null, before the next record can be fetched.
            while (ext)
                if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return fail();
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g) == GIF_ERROR) return fail();
        const GifImageDesc& d = g->Image;
        // The frame's own colour table wins over the one of the screen.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
        if (!map || !map->Colors) return std::unexpected(Refusal{false, "no colour table"});
        const std::uint64_t fw = static_cast<std::uint64_t>(std::max(d.Width, 0));
        const std::uint64_t fh = static_cast<std::uint64_t>(std::max(d.Height, 0));
        // The canvas was already found to fit in `limit`, so the subtraction can't wrap. With a
        // limit of 1,000 bytes and a 10 by 10 screen taking 400, the frame may have up to 150
        // pixels.
        if (fw * fh * 4 > limit - sw * sh * 4)
            return std::unexpected(Refusal{true, "image too large"});
        Rgba out;
        out.width = static_cast<std::uint32_t>(sw);
        out.height = static_cast<std::uint32_t>(sh);
        // All zero is transparent black, which is what stays wherever the frame doesn't cover the
        // screen.
        out.pixels.assign(static_cast<std::size_t>(sw * sh * 4), 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(fw));
        std::vector<std::uint32_t> rows;
        if (d.Interlace) {
            // Interlaced lines arrive in four passes. For a height of 10 the order is 0, 8, then
            // 4, then 2, 6, then 1, 3, 5, 7, 9.
            static constexpr std::uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (std::uint64_t y = start[pass]; y < fh; y += step[pass])
                    rows.push_back(static_cast<std::uint32_t>(y));
        } else {
            for (std::uint64_t y = 0; y < fh; ++y) rows.push_back(static_cast<std::uint32_t>(y));
        }
        for (const std::uint32_t y : rows) {
            // Lines that fall below the screen are read as well, because the compressed data can
            // only be consumed in sequence.
            if (fw && DGifGetLine(g, line.data(), static_cast<int>(fw)) == GIF_ERROR) return fail();
            const std::uint64_t py = static_cast<std::uint64_t>(std::max(d.Top, 0)) + y;
            // Not a break: in an interlaced frame a later line can lie higher up and still be
            // visible.
            if (py >= sh) continue;
            for (std::uint64_t x = 0; x < fw; ++x) {
                const std::uint64_t px = static_cast<std::uint64_t>(std::max(d.Left, 0)) + x;
                if (px >= sw) break;
                const int i = line[x];
                std::uint8_t* p = &out.pixels[(py * sw + px) * 4];
                // An index beyond the table leaves the colour black, but the alpha below is set
                // all the same.
                if (i < map->ColorCount) {
                    p[0] = map->Colors[i].Red, p[1] = map->Colors[i].Green, p[2] = map->Colors[i].Blue;
                }
                p[3] = i == transparent ? 0 : 255;
            }
        }
        return out;
    }
}

namespace {

// ---- PNG through libpng, under its allocation limit.

struct PngSource {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::string error;
};

// png_error doesn't return: it ends in `png_fail`, which jumps back into `png_run`, so the copy
// runs only when all `n` bytes are there.
void png_read(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > s->bytes.size() - s->at) png_error(png, "truncated data");
    std::memcpy(out, s->bytes.data() + s->at, n);
    s->at += n;
}

// libpng requires that an error handler not return. The message is stored before the jump, because
// the jump itself carries just the value 1.
void png_fail(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
    if (s->error.empty()) s->error = msg ? msg : "unreadable PNG";
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

// What one read of a PNG file finds; kept outside the frame that jumps.
struct PngState {
    // These live in the caller because a longjmp skips destructors and leaves locals changed after
    // setjmp with indeterminate values. `rows` points into `buffer`, which must not be resized
    // while libpng writes through it.
    std::vector<std::uint8_t> buffer;
    std::vector<png_bytep> rows;
    std::string failure;
    png_uint_32 w = 0, h = 0;
    int color = 0;
    std::size_t rowbytes = 0;
    bool sized_out = false;
};

// Performs the calls that may jump, and reports through `st` alone: `sized_out` for a size limit,
// `failure` for the rest, both unset on success. Keep locals with destructors out of this
// function.
void png_run(png_structp png, png_infop info, PngSource& src, PngState& st) {
    // Returns 0 on the first pass and nonzero when `png_fail` jumps here. It has to precede the
    // reading calls below, which rely on it as their way out.
    if (setjmp(png_jmpbuf(png))) {
        st.failure = src.error.empty() ? "unreadable PNG" : src.error;
        return;
    }
    png_set_chunk_malloc_max(png, kMaxPngAlloc);
    // Raises libpng's own limits on the sides out of the way, so that `too_large` decides and the
    // user gets the size warning instead of a libpng error.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_read_fn(png, &src, png_read);
    png_read_info(png, info);
    st.w = png_get_image_width(png, info);
    st.h = png_get_image_height(png, info);
    if (too_large(st.w, st.h)) {
        st.sized_out = true;
        return;
    }
    // Palette colours become RGB, gray below 8 bits becomes 8 bits and a transparency chunk
    // becomes an alpha channel. With 16-bit samples scaled down next, each channel ends up as one
    // byte.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_interlace_handling(png);
    // Must follow the transformations and precede the two queries, which then describe the output
    // rows. A palette picture 100 pixels wide with transparency now reports RGBA and 400 bytes per
    // row.
    png_read_update_info(png, info);
    st.color = png_get_color_type(png, info);
    st.rowbytes = png_get_rowbytes(png, info);
    // Ensures that rowbytes * h fits in size_t before the buffer is sized. The division is valid
    // because libpng rejects a height of zero while reading the header.
    if (st.rowbytes == 0 || st.rowbytes > std::numeric_limits<std::size_t>::max() / st.h) {
        st.failure = "image too large";
        return;
    }
    if (st.color == PNG_COLOR_TYPE_PALETTE) {
        st.failure = "unexpected palette output";
        return;
    }
    st.buffer.assign(st.rowbytes * st.h, 0);
    st.rows.resize(st.h);
    for (png_uint_32 y = 0; y < st.h; ++y) st.rows[y] = st.buffer.data() + st.rowbytes * y;
    png_read_image(png, st.rows.data());
}

std::expected<Decoded, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    PngSource src{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_fail, png_warn);
    if (!png) return std::unexpected(undecodable("out of memory"));
    png_infop info = png_create_info_struct(png);
    PngState st;
    if (info)
        png_run(png, info, src, st);
    else
        st.failure = "out of memory";
    // Reached after success, failure and a jump alike, since `png_run` returns normally in each
    // case.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (st.sized_out) return std::unexpected(size_warning());
    if (!st.failure.empty()) return std::unexpected(undecodable(st.failure));
    const png_uint_32 w = st.w, h = st.h;
    const int color = st.color;
    const std::size_t rowbytes = st.rowbytes;
    std::vector<std::uint8_t>& buffer = st.buffer;
    const std::size_t channels = color == PNG_COLOR_TYPE_GRAY         ? 1
                                 : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                 : color == PNG_COLOR_TYPE_RGB        ? 3
                                                                      : 4;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    // The copy below reads `channels` bytes for each of `w` pixels, so a shorter row would send it
    // past the row's end.
    if (rowbytes < channels * w) return std::unexpected(undecodable("short image data"));
    Decoded d;
    d.width = w;
    d.height = h;
    d.color_space = channels <= 2 ? "DeviceGray" : "DeviceRGB";
    // One or three channels means no alpha, and with unpadded rows the buffer already has the
    // layout of the samples, so it is moved instead of copied.
    if (channels % 2 == 1 && rowbytes == channels * w) {
        d.samples = std::move(buffer);
        return d;
    }
    // The colour channels without alpha: 2 gives 1 and 4 gives 3. Alpha, when present, is the last
    // byte of a pixel.
    const std::size_t colour = channels % 2 == 1 ? channels : channels - 1;
    d.samples.resize(pixels * colour);
    std::vector<std::uint8_t> alpha;
    if (channels % 2 == 0) alpha.resize(pixels);
    bool opaque = true;
    for (png_uint_32 y = 0; y < h; ++y) {
        const std::uint8_t* row = buffer.data() + rowbytes * y;
        for (png_uint_32 x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            std::memcpy(&d.samples[i * colour], row + x * channels, colour);
            if (!alpha.empty()) {
                alpha[i] = row[x * channels + colour];
                opaque = opaque && alpha[i] == 255;
            }
        }
    }
    // A fully opaque alpha channel is dropped, so a set `alpha` means that some pixel is below
    // 255.
    if (!alpha.empty() && !opaque) d.alpha = std::move(alpha);
    return d;
}

// An RGBA picture as samples: gray when every pixel is, alpha when some
// pixel is not opaque.
Decoded from_rgba(Rgba&& p) {
    Decoded d;
    d.width = p.width;
    d.height = p.height;
    const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
    const std::uint8_t* px = p.pixels.data();
    bool gray = true, opaque = true;
    std::size_t i = 0;
    // Tests both properties until the first pixel that isn't gray. `i` then stands just after that
    // pixel, and the loop below carries on from there for opacity alone.
    for (; i < n && gray; ++i) {
        const std::uint8_t* q = px + i * 4;
        gray = q[0] == q[1] && q[1] == q[2];
        opaque = opaque && q[3] == 255;
    }
    if (opaque) {
        // The rest is opaque when the AND of its pixels, read as words,
        // keeps every bit of the alpha byte.
        static constexpr std::uint8_t kAlpha[4] = {0, 0, 0, 255};
        std::uint32_t alpha_mask = 0, all = ~std::uint32_t{0};
        std::memcpy(&alpha_mask, kAlpha, 4);
        for (; i < n; ++i) {
            std::uint32_t v;
            std::memcpy(&v, px + i * 4, 4);
            // One alpha of 254 among values of 255 clears the lowest alpha bit in `all`, and the
            // comparison fails. Copying kAlpha the same way as the pixels puts the mask on the
            // right byte for either byte order.
            all &= v;
        }
        opaque = (all & alpha_mask) == alpha_mask;
    }
    d.color_space = gray ? "DeviceGray" : "DeviceRGB";
    d.samples.resize(n * (gray ? 1 : 3));
    std::uint8_t* s = d.samples.data();
    if (gray)
        for (std::size_t i = 0; i < n; ++i) s[i] = px[i * 4];
    else
        for (std::size_t i = 0; i < n; ++i, s += 3)
            s[0] = px[i * 4], s[1] = px[i * 4 + 1], s[2] = px[i * 4 + 2];
    if (!opaque) {
        d.alpha.emplace(n);
        std::uint8_t* a = d.alpha->data();
        for (std::size_t i = 0; i < n; ++i) a[i] = px[i * 4 + 3];
    }
    return d;
}

}  // namespace

// Maps a place in the upright output to the stored column and row. `w` and `h` are the stored
// sides, so for 5 to 8 `x` must be below `h` and `y` below `w`. With orientation 6 and a stored 4
// by 2 picture, output (0, 0) comes from column 0, row 1, and output (1, 0) from column 0, row 0.
// Values outside 1 to 7 are treated as 8.
std::pair<std::uint32_t, std::uint32_t> oriented_source(int orientation, std::uint32_t w, std::uint32_t h,
                                                        std::uint32_t x, std::uint32_t y) {
    switch (orientation) {
        case 1: return {x, y};
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {y, h - 1 - x};
        case 7: return {w - 1 - y, h - 1 - x};
        default: return {w - 1 - y, x};
    }
}

// Judges by leading bytes alone, so a match doesn't mean the file decodes. Each length test covers
// the bytes its branch reads.
std::optional<ImageKind> kind(std::span<const std::uint8_t> b) {
    if (b.size() < 2) return std::nullopt;
    if (b[0] == 0xFF && b[1] == 0xD8) return ImageKind::Jpeg;
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::equal(png, png + 8, b.begin())) return ImageKind::Png;
    if (b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8' &&
        (b[4] == '7' || b[4] == '9') && b[5] == 'a')
        return ImageKind::Gif;
    if (b.size() >= 18 && b[0] == 'B' && b[1] == 'M') {
        // Two letters are a weak signature, so the header length at offset 14 must also be one of
        // the listed values. Reading it touches bytes 14 to 17, hence the minimum of 18.
        switch (le32(b, 14)) {
            case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
                return ImageKind::Bmp;
            default:
                break;
        }
    }
    if (b.size() < 4) return std::nullopt;
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) ||
        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A))
        return ImageKind::Tiff;
    return std::nullopt;
}

// The size as displayed, found without decoding pixels. A side of zero counts as unreadable, so
// callers can rely on both being positive.
std::optional<Size2> header_size(std::span<const std::uint8_t> b) {
    const auto k = kind(b);
    if (!k) return std::nullopt;
    std::optional<Size2> s;
    switch (*k) {
        case ImageKind::Jpeg:
            if (const auto j = pdf::common::jpeg_info(b)) s = Size2{j->width, j->height};
            break;
        case ImageKind::Png:
            // The signature takes 8 bytes, the chunk length 4 and its type 4, which puts the width
            // at 16 and the height at 20, both big-endian.
            if (b.size() >= 24 && std::memcmp(b.data() + 12, "IHDR", 4) == 0)
                s = Size2{be32(b, 16), be32(b, 20)};
            break;
        case ImageKind::Gif:
            if (b.size() >= 10)
                s = Size2{static_cast<std::uint32_t>(b[6] | b[7] << 8),
                          static_cast<std::uint32_t>(b[8] | b[9] << 8)};
            break;
        case ImageKind::Bmp:
            // The size is read from the header alone, which the offset
            // repair leaves as it is.
            s = bmp_size(b);
            break;
        case ImageKind::Tiff: {
            Tiff t(b);
            if (const auto f = tiff_facts(t)) {
                const auto [w, h, o] = *f;
                // Swapped for the quarter turns, to agree with what `read_tiff` produces.
                s = o >= 5 ? Size2{h, w} : Size2{w, h};
            }
            break;
        }
    }
    if (!s || s->first == 0 || s->second == 0) return std::nullopt;
    return s;
}

namespace {

// Relaxed order is enough for these two, as they are plain tallies and no other data is published
// through them.
std::atomic<std::uint64_t> g_pixel_decodes{0};
std::atomic<std::uint64_t> g_gray_bmp_reads{0};

// `decode`, or with `pixels` off its checks alone where they need no pixels
// (a BMP's): the picture then comes with its size and no samples.
std::expected<Decoded, std::string> decode_as(std::span<const std::uint8_t> b, bool pixels) {
    const auto size = header_size(b);
    if (!size) return std::unexpected(undecodable("unreadable header"));
    if (too_large(size->first, size->second)) return std::unexpected(size_warning());
    const auto k = kind(b);
    // Counts attempts, including ones that fail later. A BMP that is only checked isn't counted,
    // while the other kinds are counted in both modes.
    if (pixels || *k != ImageKind::Bmp) g_pixel_decodes.fetch_add(1, std::memory_order_relaxed);
    std::expected<Rgba, Refusal> read = std::unexpected(Refusal{});
    switch (*k) {
        case ImageKind::Png: {
            auto d = decode_png(b);
            if (d && too_large(d->width, d->height)) return std::unexpected(size_warning());
            return d;
        }
        case ImageKind::Gif:
            read = read_gif(b);
            break;
        case ImageKind::Bmp:
            if (pixels)
                if (auto gray = read_bmp_gray(b)) {
                    g_gray_bmp_reads.fetch_add(1, std::memory_order_relaxed);
                    if (too_large(gray->width, gray->height)) return std::unexpected(size_warning());
                    return std::move(*gray);
                }
            read = read_bmp_repaired(b, pixels);
            break;
        case ImageKind::Tiff:
            read = read_tiff(b);
            break;
        default:
            return std::unexpected(undecodable("not a PNG, GIF, BMP or TIFF"));
    }
    // A refusal for size gets the same message as the early check, whichever reader noticed it;
    // the others carry the reader's reason.
    if (!read) return std::unexpected(read.error().limit ? size_warning() : undecodable(read.error().reason));
    if (too_large(read->width, read->height)) return std::unexpected(size_warning());
    if (!pixels) {
        Decoded sized;
        sized.width = read->width;
        sized.height = read->height;
        return sized;
    }
    return from_rgba(std::move(*read));
}

}  // namespace

std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> b) { return decode_as(b, true); }

// Empty when the picture decodes. A BMP is checked without producing pixels, but a PNG, GIF or
// TIFF is decoded in full and the result thrown away, so this costs about as much as `decode` for
// them.
std::optional<std::string> undecodable_reason(std::span<const std::uint8_t> b) {
    auto checked = decode_as(b, false);
    if (checked) return std::nullopt;
    return std::move(checked.error());
}

std::uint64_t pixel_decodes() { return g_pixel_decodes.load(std::memory_order_relaxed); }

std::uint64_t gray_bmp_reads() { return g_gray_bmp_reads.load(std::memory_order_relaxed); }

}  // namespace dovel_xfa::image
