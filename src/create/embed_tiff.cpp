// TIFF pages as `Embedded` records, one directory after another, each page
// decoded, handed on and dropped before the next one is read.
#include <fmt/format.h>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "cos/object.h"
#include "create/embed.h"

namespace dovel_create::embed_detail {

namespace tiff_reader {

using dovel_cos::object::Object;
using Bytes = std::vector<std::uint8_t>;

// Gives libtiff a read-only view of a byte span through client callbacks, and turns the pages it
// decodes into PDF-style image records. File ties a Source to a TIFF handle for one run, and the
// callbacks share that Source for the read position and the first error text. For each page,
// tiff_pages checks layout, resolution, format and size before read_samples allocates anything for
// pixels. The samples are then narrowed to 8 bits where needed, built into an Embedded and passed
// to the caller's callback. Only after that does the handle move to the next directory, because
// the tag reads apply to the current one.
struct Source {
    std::span<const std::uint8_t> bytes;
    std::uint64_t at = 0;
    std::string error;
};

// Copies at most what is left from the current position, so a read near the end comes back short:
// with 10 bytes left, a request for 64 returns 10. The first test also covers a position that
// source_seek has put past the end, where the subtraction below would wrap.
tmsize_t source_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    if (n <= 0 || s->at >= s->bytes.size()) return 0;
    const auto k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->bytes.size() - s->at);
    std::memcpy(buf, s->bytes.data() + s->at, k);
    s->at += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t source_write(thandle_t, void*, tmsize_t) { return 0; }
// Moves the position without comparing it with the size, so seeking past the end succeeds and the
// next read returns 0. Only a sum that would overflow 64 bits is refused, and then the position
// stays as it was. SEEK_END with offset 0 gives the size.
toff_t source_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0;
    if (off > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
    s->at = base + off;
    return s->at;
}
int source_close(thandle_t) { return 0; }
toff_t source_size(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
// Returning 0 tells the library that no mapping exists, so data goes through source_read.
int source_map(thandle_t, void**, toff_t*) { return 0; }
void source_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message since the last File::why, since later ones are usually consequences of
// it. Text beyond the 512-byte buffer is cut, and a module name, when there is one, goes in front
// as "module: text". The nonzero return marks the error as handled, so the library doesn't pass it
// on to its global handler.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Source*>(user);
    if (s->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->error = module && *module ? fmt::format("{}: {}", module, buf) : std::string(buf);
        // The library's sums of declared sizes overflow only for sizes no
        // page could hold.
        if (std::string_view(buf).find("Integer overflow") != std::string_view::npos) s->error = "image too large";
    }
    return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns the handle and the state its callbacks use. The handle keeps a pointer to src, so the
// object must stay at one address while the handle is open; that is why copying is deleted.
struct File {
    Source src;
    TIFF* tif = nullptr;
    explicit File(std::span<const std::uint8_t> bytes) {
        src.bytes = bytes;
        TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
        // Caps each single allocation inside the library, so a size declared in the file can't
        // make it request an arbitrarily large block.
        TIFFOpenOptionsSetMaxSingleMemAlloc(o, static_cast<tmsize_t>(kTiffIntermediate));
        TIFFOpenOptionsSetErrorHandlerExtR(o, on_error, &src);
        TIFFOpenOptionsSetWarningHandlerExtR(o, on_warning, &src);
        // In the mode, "r" opens for reading and "m" turns memory mapping off. A failed open
        // leaves tif null, which the caller has to test before using the handle; why() then holds
        // the reason if one was reported.
        tif = TIFFClientOpenExt("image", "rm", &src, source_read, source_write, source_seek, source_close,
                                source_size, source_map, source_unmap, o);
        TIFFOpenOptionsFree(o);
    }
    ~File() {
        // The handle is closed in the destructor body, while src still exists, because closing may
        // call back into it.
        if (tif) TIFFClose(tif);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // The decoder's message, once.
    std::string why(std::string_view fallback) {
        std::string e = src.error.empty() ? std::string(fallback) : src.error;
        // Clearing makes room for the next failure, as on_error ignores new messages while one is
        // stored.
        src.error.clear();
        return e;
    }
};

enum class Kind { Gray, GrayA, Rgb, Rgba, Cmyk, Other };

// What the tags say about a page's pixels. Other means the page is refused, and label then names
// the layout in the refusal, so it is filled in for unsupported layouts too.
struct Layout {
    Kind kind = Kind::Other;
    std::string label;  // as "Gray(8)"
    std::uint16_t bits = 0, samples = 0;
    bool white_is_zero = false;
};

std::optional<Layout> layout_of(TIFF* t) {
    // One bit and one sample are the TIFF defaults for pages that leave these tags out.
    std::uint16_t photometric = 0, bits = 1, spp = 1, extra_count = 0, inkset = INKSET_CMYK;
    std::uint16_t* extra = nullptr;
    // The photometric tag has no default to fall back on, so a page without it gives no layout at
    // all.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    Layout l;
    l.bits = bits;
    l.samples = spp;
    std::string model;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            l.white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
            if (spp == 1) l.kind = Kind::Gray, model = "Gray";
            else if (spp == 2) l.kind = Kind::GrayA, model = "GrayA";
            break;
        case PHOTOMETRIC_RGB:
            if (spp == 3) l.kind = Kind::Rgb, model = "RGB";
            else if (spp == 4) l.kind = Kind::Rgba, model = "RGBA";
            break;
        case PHOTOMETRIC_SEPARATED:
            // Only plain four-sample CMYK gets a usable kind. With a fifth sample the page gets a
            // label but stays Other, so the refusal can name it.
            if (inkset == INKSET_CMYK && spp == 4) l.kind = Kind::Cmyk, model = "CMYK";
            else if (inkset == INKSET_CMYK && spp == 5) model = "CMYKA";
            break;
        case PHOTOMETRIC_PALETTE: model = "Palette"; break;
        case PHOTOMETRIC_YCBCR: model = "YCbCr"; break;
        default: break;
    }
    // Single-bit samples are accepted only for one-sample grey. A 4-bit grey page becomes Other
    // but keeps the label "Gray(4)", while an RGB page with 5 samples of 8 bits has no model and
    // reads "Multiband(5 samples of 8 bits)".
    const bool bits_ok = bits == 8 || bits == 16 || (bits == 1 && l.kind == Kind::Gray);
    if (!bits_ok) l.kind = Kind::Other;
    l.label = model.empty() ? fmt::format("Multiband({} samples of {} bits)", spp, bits)
                            : fmt::format("{}({})", model, bits);
    return l;
}

// A resolution tag as the page gives it (0 when absent).
double resolution(TIFF* t, ttag_t tag) {
    // The library writes a float through this variadic argument, so the variable must not be a
    // double.
    float v = 0;
    if (!TIFFGetField(t, tag, &v)) return 0;
    return v;
}

// The stored samples of the page, rows top first, `row` bytes each.
std::expected<Bytes, std::string> read_samples(File& f, std::uint32_t height, std::uint64_t row,
                                               std::uint64_t bits_per_pixel) {
    TIFF* t = f.tif;
    Bytes out;
    if (TIFFIsTiled(t)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tile_size = TIFFTileSize(t);
        const tmsize_t tile_row = TIFFTileRowSize(t);
        if (tw == 0 || th == 0 || tile_size <= 0 || tile_row <= 0) return std::unexpected(f.why("bad tile layout"));
        std::uint32_t width = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        auto tile = try_buffer(static_cast<std::size_t>(tile_size));
        if (!tile) return std::unexpected(std::string(kNoMemory));
        for (std::uint32_t y = 0; y < height; y += th) {
            // The last band of tiles may reach below the page. With height 300 and tiles 128 high,
            // the bands keep 128, 128 and 44 rows.
            const std::uint32_t rows = std::min(th, height - y);
            const std::size_t band = out.size();
            try {
                // Space is added one band at a time, so an unreadable tile near the top ends the
                // work before the whole page is allocated.
                out.resize(band + row * rows);
            } catch (const std::bad_alloc&) {
                return std::unexpected(std::string(kNoMemory));
            }
            for (std::uint32_t x = 0; x < width; x += tw) {
                if (TIFFReadTile(t, tile->data(), x, y, 0, 0) < 0) return std::unexpected(f.why("unreadable tile"));
                // x is a multiple of the tile width (itself of 16), so the
                // tile's first byte in the row is whole.
                const std::uint64_t from = std::uint64_t{x} * bits_per_pixel / 8;
                // Cuts off the padding of tiles that stick out on the right. For an 8-bit grey
                // page 100 wide with 64-wide tiles, the second tile starts at byte 64 and gives
                // min(64, 36) = 36 bytes.
                const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(tile_row), row - from);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(out.data() + band + row * r + from, tile->data() + static_cast<std::uint64_t>(tile_row) * r,
                                take);
            }
        }
        return out;
    }
    std::uint32_t per_strip = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &per_strip);
    // A missing tag defaults to a huge value meaning one strip for the whole page, so it is
    // clamped to the height.
    if (per_strip == 0 || per_strip > height) per_strip = height;
    const tmsize_t strip_size = TIFFStripSize(t);
    if (strip_size <= 0) return std::unexpected(f.why("bad strip layout"));
    auto strip = try_buffer(static_cast<std::size_t>(strip_size));
    if (!strip) return std::unexpected(std::string(kNoMemory));
    const std::uint32_t strips = TIFFNumberOfStrips(t);
    // Strip s starts at row y only because all samples are interleaved; tiff_pages refuses
    // separate planes before calling this. With height 100 and 32 rows per strip, the strips give
    // 32, 32, 32 and 4 rows.
    for (std::uint32_t s = 0, y = 0; s < strips && y < height; ++s, y += per_strip) {
        const std::uint32_t rows = std::min(per_strip, height - y);
        const std::uint64_t need = row * rows;
        const tmsize_t got = TIFFReadEncodedStrip(t, s, strip->data(), strip_size);
        // A strip may decode to more than its rows need, and the excess is dropped. Fewer bytes
        // are an error, so leftovers of the previous strip in the reused buffer never pass as
        // pixels.
        if (got < 0 || static_cast<std::uint64_t>(got) < need) return std::unexpected(f.why("truncated strip"));
        try {
            out.insert(out.end(), strip->begin(), strip->begin() + static_cast<std::ptrdiff_t>(need));
        } catch (const std::bad_alloc&) {
            return std::unexpected(std::string(kNoMemory));
        }
    }
    // Reached when the strips run out before the rows do.
    if (out.size() < row * height) return std::unexpected(f.why("too few strips"));
    return out;
}

// 16-bit samples (in the machine's order, as the decoder gives them) to
// their high bytes.
void high_bytes(Bytes& s) {
    const std::size_t n = s.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, &s[i * 2], 2);
        // Works in place going forward: sample i is read from bytes 2i and 2i + 1 and written to
        // byte i, so no unread sample is overwritten. 0x1234 becomes 0x12.
        s[i] = static_cast<std::uint8_t>(v >> 8);
    }
    s.resize(n);
}

}  // namespace tiff_reader
using namespace tiff_reader;

// Pages are handed on as they are finished, so when a later page is refused, take has already
// received the earlier ones. A max_pages of 0 succeeds without calling take.
std::expected<void, CreateError> tiff_pages(std::string_view name, std::span<const std::uint8_t> bytes,
                                            std::optional<std::size_t> max_pages,
                                            const std::function<void(Embedded&&)>& take) {
    auto refuse = [&](std::string m) { return std::unexpected(CreateError::file(std::string(name), std::move(m))); };
    File f(bytes);
    if (!f.tif) return refuse(f.why("not a readable TIFF file"));
    std::uint64_t total = 0;
    std::size_t taken = 0;
    while (!max_pages || taken < *max_pages) {
        const auto layout = layout_of(f.tif);
        if (!layout) return refuse(f.why("the TIFF page has no colour type"));
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        double rx = resolution(f.tif, TIFFTAG_XRESOLUTION), ry = resolution(f.tif, TIFFTAG_YRESOLUTION);
        if (rx == 0) rx = 72;
        if (ry == 0) ry = 72;
        // Turns dots per centimetre into dots per inch: 100 becomes 254.
        if (unit == RESUNIT_CENTIMETER) rx *= 2.54, ry *= 2.54;
        // NaN, infinite, negative and tiny values also fall back to 72.
        if (!std::isfinite(rx) || rx < 1) rx = 72;
        if (!std::isfinite(ry) || ry < 1) ry = 72;
        std::uint16_t format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_PLANARCONFIG, &planar);
        if (format != SAMPLEFORMAT_UINT) return refuse("this TIFF sample format isn't supported");
        if (layout->kind == Kind::Other) return refuse(fmt::format("{} TIFF images aren't supported yet", layout->label));
        if (planar != PLANARCONFIG_CONTIG) return refuse("TIFF images with separate planes aren't supported");
        std::uint32_t width = 0, height = 0;
        TIFFGetField(f.tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(f.tif, TIFFTAG_IMAGELENGTH, &height);
        if (width == 0 || height == 0) return refuse(f.why("the TIFF page has no size"));
        // Rows are padded to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2. The product
        // can't overflow, since the kinds that get this far have at most 4 samples of at most 16
        // bits.
        const std::uint64_t row = (std::uint64_t{width} * layout->samples * layout->bits + 7) / 8;
        // Dividing the limit avoids a product that might overflow; once this passes, row * height
        // fits wherever it is used below.
        if (row > kTiffPageBuffer / height) return refuse("image too large");
        // No page decodes to more than the file's bytes can hold: checked
        // before the strip or tile buffer is made for the declared size.
        if (row * height > output_bound(bytes.size())) return refuse("image too large");
        // A tile can be far larger than the page it covers, so the page limits above don't bound
        // the tile buffer.
        if (TIFFIsTiled(f.tif)) {
            const tmsize_t tile = TIFFTileSize(f.tif);
            if (tile > 0 && static_cast<std::uint64_t>(tile) > kTiffIntermediate) return refuse("image too large");
        }
        auto samples = read_samples(f, height, row, std::uint64_t{layout->samples} * layout->bits);
        if (!samples) return refuse(std::move(samples.error()));
        samples->resize(row * height);
        if (layout->bits == 16) high_bytes(*samples);
        if (layout->white_is_zero)
            for (auto& b : *samples) b = static_cast<std::uint8_t>(~b);
        Embedded e;
        if (layout->kind == Kind::GrayA || layout->kind == Kind::Rgba) {
            const std::size_t pixels = std::size_t{width} * height;
            Bytes rgba;
            if (layout->kind == Kind::Rgba) {
                rgba = std::move(*samples);
            } else {
                auto buf = try_buffer(pixels * 4);
                if (!buf) return refuse(std::string(kNoMemory));
                rgba = std::move(*buf);
                for (std::size_t i = 0; i < pixels; ++i) {
                    const std::uint8_t g = (*samples)[i * 2], a = (*samples)[i * 2 + 1];
                    // Grey is repeated in three channels: the pair (200, 128) becomes 200, 200,
                    // 200, 128.
                    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = g;
                    rgba[i * 4 + 3] = a;
                }
                samples->clear();
            }
            e = rgba_image(rgba, width, height, rx, ry);
        } else {
            e.width = width;
            e.height = height;
            e.dpi_x = rx;
            e.dpi_y = ry;
            const char* space = layout->kind == Kind::Gray ? "DeviceGray" : layout->kind == Kind::Rgb ? "DeviceRGB" : "DeviceCMYK";
            e.dict.set("ColorSpace", Object::name(space));
            // By now 16-bit samples have been cut to their high bytes, so only 1 and 8 remain.
            e.dict.set("BitsPerComponent", Object::integer(layout->bits == 1 ? 1 : 8));
            e.data = std::move(*samples);
        }
        const std::uint64_t size = e.data.size() + (e.soft_mask ? e.soft_mask->second.size() : 0);
        // total never exceeds kTiffAllPages, so the subtraction can't wrap.
        if (size > kTiffAllPages - total)
            return refuse(fmt::format("the TIFF's pages take more than {} MiB together", kTiffAllPages >> 20));
        total += size;
        take(std::move(e));
        ++taken;
        // Stops before the next directory is read, so damage behind the last wanted page doesn't
        // fail the call.
        if (max_pages && taken >= *max_pages) break;
        // TIFFReadDirectory returns 0 at the end of the file as well as on failure. Asking for the
        // last directory first lets a 0 below count as an error.
        if (TIFFLastDirectory(f.tif)) break;
        if (!TIFFReadDirectory(f.tif)) return refuse(f.why("the next TIFF page can't be read"));
    }
    return {};
}

}  // namespace dovel_create::embed_detail
