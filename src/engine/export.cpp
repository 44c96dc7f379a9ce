#include "engine/export.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace dovel_engine::export_ {

namespace {

// Rows of one TIFF strip.
constexpr std::uint32_t TIFF_ROWS_PER_STRIP = 16;
constexpr int PNG_ZLIB_LEVEL = 3;

// Each colour byte composited over white: c + (255 − alpha), capped.
std::vector<std::uint8_t> flattened_on_white(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> out(rgba.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
        const unsigned lift = 255u - rgba[i + 3];
        for (int c = 0; c < 3; ++c) out[o + c] = static_cast<std::uint8_t>(std::min(255u, rgba[i + c] + lift));
    }
    return out;
}

bool all_opaque(std::span<const std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return false;
    return true;
}

// The integer nearest to v (halves away from zero), clamped to [0, hi].
template <class T>
T rounded_clamped(double v, double hi) {
    if (std::isnan(v)) return 0;
    return static_cast<T>(std::clamp(std::round(v), 0.0, hi));
}

struct PngState {
    std::vector<std::uint8_t>* out;
    std::string error;
    jmp_buf jump;
};

void png_write(png_structp png, png_bytep data, png_size_t len) {
    auto* st = static_cast<PngState*>(png_get_io_ptr(png));
    st->out->insert(st->out->end(), data, data + len);
}
void png_flush(png_structp) {}
void png_error_fn(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngState*>(png_get_error_ptr(png));
    st->error = msg ? msg : "PNG encoder error";
    std::longjmp(st->jump, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

// libpng's write without C++ objects of automatic storage between setjmp
// and longjmp.
bool png_encode(PngState& st, std::uint32_t width, std::uint32_t height, int color_type, std::uint8_t* rows,
                std::size_t stride) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, png_error_fn, png_warning_fn);
    if (!png) {
        st.error = "PNG encoder: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        st.error = "PNG encoder: out of memory";
        return false;
    }
    if (setjmp(st.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &st, png_write, png_flush);
    png_set_compression_level(png, PNG_ZLIB_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows + std::size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

bool jpeg_encode(JpegError& err, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb,
                 std::uint8_t quality, std::uint16_t density, unsigned char** out, unsigned long* out_len) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.emit_message = jpeg_quiet;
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
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = density;
    cinfo.Y_density = density;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// A TIFF file written into memory.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->pos >= f->bytes.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->bytes.size() - f->pos);
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
}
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
    const std::int64_t to = base + static_cast<std::int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    f->pos = static_cast<std::uint64_t>(to);
    return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// The writer stores resolutions as its own nearest fraction: the two
// resolution entries of the first directory are set to exactly r / 100.
void set_resolution_fraction(std::vector<std::uint8_t>& b, std::uint32_t r100) {
    auto u16 = [&](std::size_t at) { return at + 2 <= b.size() ? std::uint32_t(b[at] | b[at + 1] << 8) : 0u; };
    auto u32 = [&](std::size_t at) { return at + 4 <= b.size() ? (u16(at) | u16(at + 2) << 16) : 0u; };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::size_t ifd = u32(4);
    const std::uint32_t n = u16(ifd);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t e = ifd + 2 + std::size_t(i) * 12;
        const std::uint32_t tag = u16(e);
        if ((tag != TIFFTAG_XRESOLUTION && tag != TIFFTAG_YRESOLUTION) || u16(e + 2) != TIFF_RATIONAL) continue;
        const std::size_t at = u32(e + 8);
        if (at + 8 > b.size()) continue;
        put32(at, r100);
        put32(at + 4, 100);
    }
}

thread_local std::string t_tiff_error;
void tiff_error(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (t_tiff_error.empty()) t_tiff_error = module ? fmt::format("{}: {}", module, buf) : std::string(buf);
}
void tiff_warning(const char*, const char*, va_list) {}

}  // namespace

std::expected<void, std::string> check_raster(std::uint32_t width, std::uint32_t height, std::size_t len) {
    if (width == 0 || height == 0) return std::unexpected(fmt::format("a {}\u00d7{} raster has no pixels", width, height));
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels >= MAX_RASTER_PIXELS) return std::unexpected(fmt::format("a {}\u00d7{} raster is too large", width, height));
    if (len != pixels * 4)
        return std::unexpected(fmt::format("a {}\u00d7{} raster is {} bytes of RGBA, got {}", width, height, pixels * 4, len));
    return {};
}

Encoded encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    std::vector<std::uint8_t> work;
    int color_type = PNG_COLOR_TYPE_RGB;
    std::size_t stride = std::size_t(width) * 3;
    if (all_opaque(rgba)) {
        work.resize(rgba.size() / 4 * 3);
        for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) std::memcpy(&work[o], &rgba[i], 3);
    } else {
        color_type = PNG_COLOR_TYPE_RGBA;
        stride = std::size_t(width) * 4;
        work.assign(rgba.begin(), rgba.end());
        for (std::size_t i = 0; i < work.size(); i += 4) {
            const unsigned a = work[i + 3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) work[i + c] = static_cast<std::uint8_t>(std::min(255u, (work[i + c] * 255u + a / 2) / a));
        }
    }
    std::vector<std::uint8_t> out;
    PngState st{&out, {}, {}};
    if (!png_encode(st, width, height, color_type, work.data(), stride)) return std::unexpected(st.error);
    return out;
}

Encoded encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                    std::uint8_t quality, double dpi) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    const auto rgb = flattened_on_white(rgba);
    const std::uint8_t q = std::clamp<std::uint8_t>(quality, 1, 100);
    const auto density = rounded_clamped<std::uint16_t>(dpi, 65535);
    JpegError err{};
    unsigned char* mem = nullptr;
    unsigned long len = 0;
    const bool ok = jpeg_encode(err, width, height, rgb.data(), q, density, &mem, &len);
    if (!ok) {
        std::free(mem);
        return std::unexpected(std::string(err.message));
    }
    std::vector<std::uint8_t> out(mem, mem + len);
    std::free(mem);
    return out;
}

Encoded encode_tiff(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, double dpi) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    auto rgb = flattened_on_white(rgba);
    const auto r100 = rounded_clamped<std::uint32_t>(dpi * 100.0, 4294967295.0);
    TIFFSetErrorHandler(tiff_error);
    TIFFSetWarningHandler(tiff_warning);
    t_tiff_error.clear();
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("page.tif", "wl", &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                               mem_unmap);
    auto failed = [&](std::string_view what) -> Encoded {
        return std::unexpected(t_tiff_error.empty() ? std::string(what) : t_tiff_error);
    };
    if (!tif) return failed("TIFF writer: the file could not be started");
    const float res = static_cast<float>(r100 / 100.0);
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
    TIFFClose(tif);
    if (!ok) return failed("TIFF writer: the image could not be written");
    set_resolution_fraction(file.bytes, r100);
    return std::move(file.bytes);
}

Encoded encode_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                     ImageFormat format, std::uint8_t quality, double dpi) {
    if (format == kPng) return encode_png(width, height, rgba);
    if (format == kJpeg) return encode_jpeg(width, height, rgba, quality, dpi);
    return encode_tiff(width, height, rgba, dpi);
}

}  // namespace dovel_engine::export_
