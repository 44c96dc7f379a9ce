#include "engine/export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <jpeglib.h>
#include <zlib.h>
#include <tiffio.h>

namespace dovel_engine::export_ {

namespace {

// Rows of one TIFF strip.
constexpr std::uint32_t TIFF_ROWS_PER_STRIP = 16;
constexpr int PNG_ZLIB_LEVEL = 3;
// Compressed bytes taken from zlib at a time.
constexpr std::size_t PNG_OUTPUT_CHUNK = 65536;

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

// PNG rows filtered one by one: each row takes the filter among Sub, Up,
// Average and Paeth whose filtered bytes, read as signed, have the least sum
// of absolute values (the first such in that order).
class RowFilter {
public:
    RowFilter(std::size_t stride, std::size_t bpp) : bpp_(stride ? bpp : 0), prev_(stride, 0) {
        for (auto& c : cand_) c.resize(stride + 1);
    }

    // The filtered row (filter byte first) of `row`; the row becomes the
    // previous one.
    std::span<const std::uint8_t> filter(const std::uint8_t* row) {
        const std::size_t n = prev_.size();
        std::size_t best = 1;  // Up
        if (std::memcmp(row, prev_.data(), n) == 0) {
            // Up gives only zeros; Sub ties with it (and comes first) only
            // on a row of zeros, whose filtered bytes are zeros too.
            bool zero = true;
            for (std::size_t i = 0; i < n && zero; ++i) zero = row[i] == 0;
            best = zero ? 0 : 1;
            std::memset(cand_[best].data() + 1, 0, n);
        } else {
            best = filter_all(row);
        }
        static constexpr std::uint8_t kTypes[4] = {1, 2, 3, 4};  // Sub, Up, Average, Paeth
        cand_[best][0] = kTypes[best];
        std::memcpy(prev_.data(), row, n);
        return cand_[best];
    }

private:
    static unsigned magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

    // All four filters of the row; the index of the one with the least sum.
    std::size_t filter_all(const std::uint8_t* row) {
        const std::size_t n = prev_.size(), bpp = std::min(bpp_, n);
        const std::uint8_t* up = prev_.data();
        std::uint8_t* sub = cand_[0].data() + 1;
        std::uint8_t* upf = cand_[1].data() + 1;
        std::uint8_t* avg = cand_[2].data() + 1;
        std::uint8_t* pae = cand_[3].data() + 1;
        std::uint64_t sums[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < bpp; ++i) {
            const int x = row[i], b = up[i];
            sub[i] = static_cast<std::uint8_t>(x);
            upf[i] = static_cast<std::uint8_t>(x - b);
            avg[i] = static_cast<std::uint8_t>(x - (b >> 1));
            pae[i] = static_cast<std::uint8_t>(x - b);  // a = c = 0: the predictor is b
        }
        // One loop per filter, in 16-bit lanes without branches, so that
        // each runs in vector lanes.
        const std::uint8_t* left = row;
        const std::uint8_t* corner = up;
        for (std::size_t i = bpp; i < n; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - left[i - bpp]);
        for (std::size_t i = bpp; i < n; ++i) upf[i] = static_cast<std::uint8_t>(row[i] - up[i]);
        for (std::size_t i = bpp; i < n; ++i)
            avg[i] = static_cast<std::uint8_t>(row[i] - ((std::uint16_t(left[i - bpp]) + up[i]) >> 1));
        for (std::size_t i = bpp; i < n; ++i) {
            const std::int16_t a = left[i - bpp], b = up[i], c = corner[i - bpp];
            const std::int16_t da = static_cast<std::int16_t>(b - c), db = static_cast<std::int16_t>(a - c);
            const std::int16_t pa = da < 0 ? static_cast<std::int16_t>(-da) : da;
            const std::int16_t pb = db < 0 ? static_cast<std::int16_t>(-db) : db;
            const std::int16_t s = static_cast<std::int16_t>(da + db);
            const std::int16_t pc = s < 0 ? static_cast<std::int16_t>(-s) : s;
            const std::int16_t bc = pb <= pc ? b : c;
            const std::int16_t pred = (pa <= pb) & (pa <= pc) ? a : bc;
            pae[i] = static_cast<std::uint8_t>(row[i] - pred);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t* f = cand_[k].data() + 1;
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += magnitude(f[i]);
            sums[k] = sum;
        }
        std::size_t best = 0;
        for (std::size_t k = 1; k < 4; ++k)
            if (sums[k] < sums[best]) best = k;
        return best;
    }

    std::size_t bpp_;
    std::vector<std::uint8_t> prev_;
    std::array<std::vector<std::uint8_t>, 4> cand_;
};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The PNG file of 8-bit rows of `channels` samples, each row written by
// `row_at(y, out)`: IHDR, one IDAT of the filtered rows deflated at
// PNG_ZLIB_LEVEL, IEND. Rows are made, filtered and compressed one at a
// time.
template <class RowAt>
std::expected<std::vector<std::uint8_t>, std::string> png_file(std::uint32_t width, std::uint32_t height,
                                                               int channels, RowAt&& row_at) {
    const std::size_t stride = std::size_t(width) * channels;
    z_stream z{};
    if (deflateInit2(&z, PNG_ZLIB_LEVEL, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        return std::unexpected(std::string("PNG encoder: zlib could not start"));
    std::vector<std::uint8_t> idat;
    std::vector<std::uint8_t> row(stride);
    std::array<std::uint8_t, PNG_OUTPUT_CHUNK> chunk;
    RowFilter filter(stride, static_cast<std::size_t>(channels));
    int rc = Z_OK;
    for (std::uint32_t y = 0; y < height && rc != Z_STREAM_END; ++y) {
        row_at(y, row.data());
        const auto filtered = filter.filter(row.data());
        z.next_in = const_cast<Bytef*>(filtered.data());
        z.avail_in = static_cast<uInt>(filtered.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) break;
            idat.insert(idat.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (rc == Z_STREAM_ERROR) break;
    }
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::unexpected(std::string("PNG encoder: zlib could not compress the rows"));
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.reserve(idat.size() + 64);
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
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
    const std::uint8_t* px = rgba.data();
    if (all_opaque(rgba)) {
        return png_file(width, height, 3, [&](std::uint32_t y, std::uint8_t* out) {
            const std::uint8_t* in = px + std::size_t(y) * width * 4;
            for (std::uint32_t x = 0; x < width; ++x) std::memcpy(out + x * 3, in + x * 4, 3);
        });
    }
    return png_file(width, height, 4, [&](std::uint32_t y, std::uint8_t* out) {
        const std::uint8_t* in = px + std::size_t(y) * width * 4;
        std::memcpy(out, in, std::size_t(width) * 4);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out + x * 4;
            const unsigned a = p[3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    });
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
