/*
 * Encodes RGBA page images as PNG, JPEG or TIFF in memory. The page encoders take colours already
 * multiplied by alpha: JPEG and TIFF composite them over white, while PNG drops an alpha that is
 * 255 throughout and otherwise divides the colours back. Each public encoder checks the buffer's
 * size before it touches a pixel, and failures come back as text. The JPEG and TIFF libraries
 * report errors through callbacks, which are turned into that text here. `encode_image_over` may
 * use the caller's pixels as working storage.
 */
#include "engine/export.h"

#include "filters/png_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <jpeglib.h>
#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif
#include <tiffio.h>

#include "platform/cpu_features.h"

namespace dovel_engine::export_ {

namespace {

// Rows of one TIFF strip.
constexpr std::uint32_t TIFF_ROWS_PER_STRIP = 16;
// Page images are deflated at level 3; those over 4 MiB of filtered rows are
// compressed a row at a time, so that no copy of a large page is held. A
// blank bottom margin (rows equal to the one above) of 64 KiB or more takes
// a block of its own.
constexpr dovel_filters::png_file::Settings PNG_SETTINGS{3, std::size_t{4} << 20, false, std::size_t{64} << 10};

// The PNG file of 8-bit rows of `channels` samples, each row written by
// `row_at(y, out)`.
Encoded png_file(std::uint32_t width, std::uint32_t height, int channels,
                 const dovel_filters::png_file::RowAt& row_at, const DoneReading& done_reading,
                 std::uint8_t* in_place = nullptr) {
    return dovel_filters::png_file::encode(width, height, channels, row_at, PNG_SETTINGS, done_reading, in_place);
}

// Each colour byte composited over white: c + (255 − alpha), capped.
std::vector<std::uint8_t> flattened_on_white(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> out(rgba.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
        // Holds for colours already multiplied by alpha: 64 at alpha 128 gives 64 + 127 = 191. The
        // cap matters only when a colour exceeds its alpha, as 200 at alpha 100 would give 355 and
        // wrap in a byte.
        const unsigned lift = 255u - rgba[i + 3];
        for (int c = 0; c < 3; ++c) out[o + c] = static_cast<std::uint8_t>(std::min(255u, rgba[i + c] + lift));
    }
    return out;
}

// Pixels between two checks for an early exit. It has to stay a multiple of 8, or the eight-pixel
// steps of the AVX2 loop would read past the end of a block.
constexpr std::size_t kOpaqueBlock = 1024;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DOVEL_OPAQUE_AVX2 1
// Whether the alpha of each of the `pixels` at `p` is 255: eight pixels
// ANDed a step, a block at a time.
__attribute__((target("avx2"))) bool all_opaque_avx2(const std::uint8_t* p, std::size_t pixels) {
    // Alpha is the fourth byte in memory and so the top byte of a little-endian word.
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + kOpaqueBlock <= pixels; i += kOpaqueBlock) {
        // Starting from the alpha mask clears the colour bits with the first AND, so the
        // comparison below depends on alpha alone.
        __m256i acc = alpha;
        for (std::size_t k = i; k < i + kOpaqueBlock; k += 8)
            acc = _mm256_and_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k * 4)));
        // The mask has one bit for each of the 32 bytes; -1 means that all eight lanes still equal
        // 255 in alpha.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(acc, alpha)) != -1) return false;
    }
    // The last pixels, fewer than a block, one at a time. With none left the accumulator stays all
    // ones and the answer is true.
    std::uint32_t acc = 0xFFFFFFFFu;
    for (; i < pixels; ++i) {
        std::uint32_t w;
        std::memcpy(&w, p + i * 4, 4);
        acc &= w;
    }
    return (acc >> 24) == 255;
}
#endif

// Pixels are read as 32-bit words and ANDed together in blocks, so the
// loop runs in vector lanes; the alpha byte of the result is 255 only when
// every alpha of the block is.
bool all_opaque(std::span<const std::uint8_t> rgba) {
    const std::size_t pixels = rgba.size() / 4;
#if defined(DOVEL_OPAQUE_AVX2)
    // The function is compiled for AVX2 whatever the build targets, so it may run only after this
    // check; on an older processor it would be an illegal instruction.
    if (dovel_platform::cpu_features().avx2) return all_opaque_avx2(rgba.data(), pixels);
#endif
    for (std::size_t start = 0; start < pixels; start += kOpaqueBlock) {
        const std::size_t end = std::min(pixels, start + kOpaqueBlock);
        std::uint32_t acc = 0xFFFFFFFFu;
        for (std::size_t i = start; i < end; ++i) {
            std::uint32_t w;
            std::memcpy(&w, rgba.data() + i * 4, 4);
            acc &= w;
        }
        // Copied back to bytes, so that index 3 is alpha in either byte order.
        std::uint8_t bytes[4];
        std::memcpy(bytes, &acc, 4);
        if (bytes[3] != 255) return false;
    }
    return true;
}

// The colour bytes of `width` RGBA pixels, alpha dropped. On little-endian
// machines four pixels are packed at a time from two 64-bit words into
// twelve bytes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DOVEL_PNG_RGB_SSSE3 1
// Four pixels a shuffle: sixteen bytes stored for twelve, so `out` needs four
// bytes to spare after the row. Returns how many pixels it packed.
__attribute__((target("ssse3"))) std::uint32_t png_rgb_row_ssse3(const std::uint8_t* in, std::uint8_t* out,
                                                            std::uint32_t width) {
    // The indexes skip bytes 3, 7, 11 and 15, the alphas. Each -1 writes a zero, and the next
    // step's store covers those four bytes again.
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::size_t(x) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(x) * 3), _mm_shuffle_epi8(v, pick));
    }
    return x;
}

// Eight pixels a step: each 128-bit half shuffled as above, then the two
// halves' twelve bytes moved together; 32 bytes are stored for 24, so `out`
// needs eight bytes to spare after the row.
__attribute__((target("avx2"))) std::uint32_t png_rgb_row_avx2(const std::uint8_t* in, std::uint8_t* out,
                                                          std::uint32_t width) {
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    // After the shuffle each half has three 32-bit lanes of colour and one of zeros. Lanes 0 to 2
    // and 4 to 6 are moved together, and the zero lane 7 fills the end.
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + std::size_t(x) * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t(x) * 3),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), order));
    }
    return x;
}
#endif

// `out` has eight bytes to spare after the row's 3 × width (a row writer's
// slack is more).
void png_rgb_row_of_rgba(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
    // The vector loops store past the end of the row, and this slack is what takes the surplus
    // bytes.
    static_assert(dovel_filters::png_file::kRowSlack >= 8);
    std::uint32_t x = 0;
#if defined(DOVEL_PNG_RGB_SSSE3)
    const auto& cpu = dovel_platform::cpu_features();
    // The loops run one after another, each on what the one before left. A width of 15 is packed
    // as 8 pixels, then 4, then 3 singly.
    if (cpu.avx2) {
        x = png_rgb_row_avx2(in, out, width);
        in += std::size_t(x) * 4;
        out += std::size_t(x) * 3;
    }
    if (cpu.ssse3) {
        // Both pointers have already moved on, so the rest is passed as a width of its own and the
        // count returned is relative to it.
        const std::uint32_t more = png_rgb_row_ssse3(in, out, width - x);
        x += more;
        in += std::size_t(more) * 4;
        out += std::size_t(more) * 3;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= width; x += 4, in += 16, out += 12) {
            std::uint64_t lo, hi;
            std::memcpy(&lo, in, 8);
            std::memcpy(&hi, in + 8, 8);
            // The first word takes pixel 0 in bytes 0 to 2, pixel 1 moved down over the alpha to
            // bytes 3 to 5, and the first two colours of pixel 2 in bytes 6 and 7. The second word
            // takes that pixel's third colour and then pixel 3.
            const std::uint64_t w0 = (lo & 0xFFFFFFull) | ((lo >> 8) & 0xFFFFFF000000ull) | (hi << 48);
            const std::uint32_t w1 = static_cast<std::uint32_t>(((hi >> 16) & 0xFFull) | ((hi >> 24) & 0xFFFFFF00ull));
            std::memcpy(out, &w0, 8);
            std::memcpy(out + 8, &w1, 4);
        }
    }
    // At most three pixels are left on a little-endian machine. Each copy is exactly three bytes,
    // so this loop needs no slack.
    for (; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
}

// The integer nearest to v (halves away from zero), clamped to [0, hi].
template <class T>
T rounded_clamped(double v, double hi) {
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
    // `hi` has to fit in T for the same reason.
    if (std::isnan(v)) return 0;
    return static_cast<T>(std::clamp(std::round(v), 0.0, hi));
}

// `mgr` must stay the first member: the library only knows a pointer to it, and the error callback
// casts that pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces the library's default, which ends the process. It must not return, so the message is
// formatted first and control then jumps back into `jpeg_encode`.
void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}
// Drops warnings and trace messages, which would otherwise go to stderr.
void jpeg_quiet(j_common_ptr, int) {}

// The jump skips destructors, so this function keeps only plain C data in its locals. The RGB
// rows, the error struct and the output pointer belong to the caller and outlive a jump.
bool jpeg_encode(JpegError& err, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb,
                 std::uint8_t quality, std::uint16_t density, unsigned char** out, unsigned long* out_len) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.emit_message = jpeg_quiet;
    // Has to be set before the first library call that can fail. It returns 0 now and 1 when an
    // error jumps back here.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_len);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Derives its defaults from the colour space set above, and resets the density, so the density
    // fields have to be filled in afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    // Unit 1 is dots per inch.
    cinfo.density_unit = 1;
    cinfo.X_density = density;
    cinfo.Y_density = density;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library's row type isn't const, but compression only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what is still buffered and stores the final address and length through `out` and
    // `out_len`.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// A TIFF file written into memory.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end after a seek; the vector grows only when something is written there.
    std::uint64_t pos = 0;
};

// At or past the end this reads 0 bytes, and a read that crosses the end is shortened.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->pos >= f->bytes.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->bytes.size() - f->pos);
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
}
// Overwrites what is there and grows the file only for the part beyond its end. A gap left by a
// seek is filled with zeros: 4 bytes at position 10 of an 8-byte file make it 14 long, with bytes
// 8 and 9 zero.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size < 0) return 0;
    const auto end = f->pos + static_cast<std::uint64_t>(size);
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<std::size_t>(size));
    f->pos = end;
    return size;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(f->pos);
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(f->bytes.size());
    // `toff_t` is unsigned, so the offset is made signed to let a step back work: -4 from position
    // 10 gives 6. A target before the start is refused and the position kept.
    const std::int64_t to = base + static_cast<std::int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    f->pos = static_cast<std::uint64_t>(to);
    return f->pos;
}
// Nothing to release: the vector belongs to `encode_tiff`, which still reads it after the file is
// closed.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Zero says that the file can't be mapped, which leaves the library to use the read callback.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// The writer stores resolutions as its own nearest fraction: the two
// resolution entries of the first directory are set to exactly r / 100.
void set_resolution_fraction(std::vector<std::uint8_t>& b, std::uint32_t r100) {
    // A read outside the file gives 0, so a directory cut short yields no matching tag. Bytes are
    // put together as little-endian, which fits only a file opened that way.
    auto u16 = [&](std::size_t at) { return at + 2 <= b.size() ? std::uint32_t(b[at] | b[at + 1] << 8) : 0u; };
    auto u32 = [&](std::size_t at) { return at + 4 <= b.size() ? (u16(at) | u16(at + 2) << 16) : 0u; };
    // Doesn't check its range; the caller makes sure that all 8 bytes of the fraction are inside
    // the file.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The header keeps the offset of the first directory in bytes 4 to 7.
    const std::size_t ifd = u32(4);
    const std::uint32_t n = u16(ifd);
    for (std::uint32_t i = 0; i < n; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries, each with the tag at 0, the
        // type at 2 and the value or its offset at 8.
        const std::size_t e = ifd + 2 + std::size_t(i) * 12;
        const std::uint32_t tag = u16(e);
        if ((tag != TIFFTAG_XRESOLUTION && tag != TIFFTAG_YRESOLUTION) || u16(e + 2) != TIFF_RATIONAL) continue;
        // A rational takes 8 bytes and doesn't fit the entry's 4-byte value field, so that field
        // holds an offset.
        const std::size_t at = u32(e + 8);
        if (at + 8 > b.size()) continue;
        // Numerator, then denominator: 72.5 dpi arrives as 7250 and is stored as 7250/100.
        put32(at, r100);
        put32(at + 4, 100);
    }
}

// The error handler is shared by the whole process and gets no pointer to the caller's data, so
// the text is kept per thread to keep simultaneous exports apart.
thread_local std::string t_tiff_error;
void tiff_error(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // Only the first message is kept, since later ones are often just consequences of it.
    if (t_tiff_error.empty()) t_tiff_error = module ? fmt::format("{}: {}", module, buf) : std::string(buf);
}
void tiff_warning(const char*, const char*, va_list) {}

}  // namespace

// The common precondition of the RGBA encoders: afterwards row y starts at y × width × 4 and lies
// wholly inside the buffer. A 100 by 50 raster needs exactly 20000 bytes.
std::expected<void, std::string> check_raster(std::uint32_t width, std::uint32_t height, std::size_t len) {
    if (width == 0 || height == 0) return std::unexpected(fmt::format("a {}\u00d7{} raster has no pixels", width, height));
    // Widened first, since the product of two 32-bit sizes can overflow 32 bits.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels >= MAX_RASTER_PIXELS) return std::unexpected(fmt::format("a {}\u00d7{} raster is too large", width, height));
    if (len != pixels * 4)
        return std::unexpected(fmt::format("a {}\u00d7{} raster is {} bytes of RGBA, got {}", width, height, pixels * 4, len));
    return {};
}

namespace {

// `encode_png`; with `writable`, the storage of `rgba`, an opaque image's
// filtered rows (3 bytes a pixel and a filter byte a row) are written over
// the rows already read.
Encoded png_of(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
               const DoneReading& done_reading, std::uint8_t* writable) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    const std::uint8_t* px = rgba.data();
    // At alpha 255 a multiplied colour equals the plain one, so the colours can be copied without
    // dividing, and the file saves a channel.
    if (all_opaque(rgba)) {
        return png_file(
            width, height, 3,
            [&](std::uint32_t y, std::uint8_t* out) {
                const std::uint8_t* in = px + std::size_t(y) * width * 4;
                png_rgb_row_of_rgba(in, out, width);
            },
            done_reading, writable);
    }
    // `writable` isn't passed on here: a filtered row is 4 × width + 1 bytes, longer than the row
    // it is made from, and writing in place would overrun rows not yet read.
    return png_file(width, height, 4, [&](std::uint32_t y, std::uint8_t* out) {
        const std::uint8_t* in = px + std::size_t(y) * width * 4;
        std::memcpy(out, in, std::size_t(width) * 4);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out + x * 4;
            const unsigned a = p[3];
            // Alpha 0 would divide by zero, and at 255 the division changes nothing.
            if (a == 0 || a == 255) continue;
            // PNG stores colours not multiplied by alpha. Adding a / 2 rounds to nearest: 64 at
            // alpha 128 gives (16320 + 64) / 128 = 128. The cap catches a colour greater than its
            // alpha.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }, done_reading);
}

}  // namespace

Encoded encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                   const DoneReading& done_reading) {
    return png_of(width, height, rgba, done_reading, nullptr);
}

Encoded encode_png_grey(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> grey) {
    if (width == 0 || height == 0) return std::unexpected(fmt::format("a {}\u00d7{} raster has no pixels", width, height));
    if (grey.size() != std::uint64_t{width} * height)
        return std::unexpected(fmt::format("a {}\u00d7{} raster is {} bytes of grey, got {}", width, height,
                                           std::uint64_t{width} * height, grey.size()));
    return png_file(width, height, 1, [&](std::uint32_t y, std::uint8_t* out) {
        std::memcpy(out, grey.data() + std::size_t(y) * width, width);
    }, {});
}

// Writes the samples exactly as given, four channels in any case: no division by alpha and no
// switch to RGB for an opaque image. Callers with multiplied colours need `encode_png`.
Encoded encode_png_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    const std::uint8_t* px = rgba.data();
    return png_file(width, height, 4, [&](std::uint32_t y, std::uint8_t* out) {
        std::memcpy(out, px + std::size_t(y) * width * 4, std::size_t(width) * 4);
    }, {});
}

Encoded encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                    std::uint8_t quality, double dpi) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    // JPEG has no alpha channel, so transparency must be resolved into white first.
    const auto rgb = flattened_on_white(rgba);
    const std::uint8_t q = std::clamp<std::uint8_t>(quality, 1, 100);
    // The header stores whole dots per inch in 16 bits: 72.5 becomes 73, and anything above 65535
    // is capped.
    const auto density = rounded_clamped<std::uint16_t>(dpi, 65535);
    JpegError err{};
    unsigned char* mem = nullptr;
    unsigned long len = 0;
    const bool ok = jpeg_encode(err, width, height, rgb.data(), q, density, &mem, &len);
    if (!ok) {
        std::free(mem);
        return std::unexpected(std::string(err.message));
    }
    // The library allocates the buffer with malloc, so the bytes are copied into a vector and the
    // buffer is given back with free.
    std::vector<std::uint8_t> out(mem, mem + len);
    std::free(mem);
    return out;
}

Encoded encode_tiff(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, double dpi) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    auto rgb = flattened_on_white(rgba);
    // The resolution in hundredths, so that two decimals survive exactly.
    const auto r100 = rounded_clamped<std::uint32_t>(dpi * 100.0, 4294967295.0);
    TIFFSetErrorHandler(tiff_error);
    TIFFSetWarningHandler(tiff_warning);
    // Text left by an earlier export on this thread would otherwise be kept as the first message
    // and reported for this one.
    t_tiff_error.clear();
    MemoryFile file;
    // The "l" asks for little-endian on any machine; `set_resolution_fraction` reads the finished
    // file in that order.
    TIFF* tif = TIFFClientOpen("page.tif", "wl", &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                               mem_unmap);
    // Prefers the library's own message and falls back to `what` when none was reported.
    auto failed = [&](std::string_view what) -> Encoded {
        return std::unexpected(t_tiff_error.empty() ? std::string(what) : t_tiff_error);
    };
    if (!tif) return failed("TIFF writer: the file could not be started");
    const float res = static_cast<float>(r100 / 100.0);
    // The chain stops at the first field refused. Compression has to come before the predictor,
    // because that tag is known only once the LZW codec is chosen.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) && TIFFSetField(tif, TIFFTAG_PREDICTOR, 1) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min(height, TIFF_ROWS_PER_STRIP)) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) && TIFFSetField(tif, TIFFTAG_XRESOLUTION, res) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, res);
    for (std::uint32_t y = 0; ok && y < height; ++y)
        ok = TIFFWriteScanline(tif, rgb.data() + std::size_t(y) * width * 3, y, 0) >= 0;
    if (ok) ok = TIFFWriteDirectory(tif) != 0;
    // Closed on success and failure alike, to free the writer. The bytes are complete only after
    // this, so the resolution is patched below and not earlier.
    TIFFClose(tif);
    if (!ok) return failed("TIFF writer: the image could not be written");
    set_resolution_fraction(file.bytes, r100);
    return std::move(file.bytes);
}

Encoded encode_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                     ImageFormat format, std::uint8_t quality, double dpi, const DoneReading& done_reading) {
    if (format == kPng) return encode_png(width, height, rgba, done_reading);
    // Anything that isn't PNG or JPEG is written as TIFF.
    auto encoded = format == kJpeg ? encode_jpeg(width, height, rgba, quality, dpi) : encode_tiff(width, height, rgba, dpi);
    // Both encoders have finished with the pixels by now, whether or not they succeeded. The PNG
    // path hands the callback on instead, so it can be called while compression is still running.
    if (done_reading) done_reading();
    return encoded;
}

// The pixels must be treated as lost after this call: an opaque PNG overwrites them with its
// filtered rows. The other cases only read them, but which case applies depends on the image.
Encoded encode_image_over(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> rgba,
                          ImageFormat format, std::uint8_t quality, double dpi, const DoneReading& done_reading) {
    if (format == kPng) return png_of(width, height, rgba, done_reading, rgba.data());
    return encode_image(width, height, rgba, format, quality, dpi, done_reading);
}

}  // namespace dovel_engine::export_
