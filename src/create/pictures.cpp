#include "create/pictures.h"

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "create/jpeg_errors.h"
#include "organize/import/form.h"

namespace dovel_create {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using Bytes = std::vector<std::uint8_t>;

CreateError damaged(std::string_view name) {
    return CreateError::file(std::string(name), "the picture file is damaged or cut short");
}

// Points across `pixels` at `per_inch` pixels an inch (72 when unknown).
double points(std::uint32_t pixels, double per_inch) {
    if (!(per_inch > 1) || !std::isfinite(per_inch)) per_inch = 72;
    return pixels * 72.0 / per_inch;
}

Dict image_dict(std::uint32_t width, std::uint32_t height, std::string_view space, int bits) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Image"));
    d.set("Width", Object::integer(width));
    d.set("Height", Object::integer(height));
    d.set("ColorSpace", Object::name(space));
    d.set("BitsPerComponent", Object::integer(bits));
    return d;
}

// ---- JPEG ----

using jpeg_errors::JpegError;

struct JpegHeader {
    std::uint32_t width = 0, height = 0;
    int components = 0;
    bool adobe = false;
    double xdpi = 0, ydpi = 0;
};

// No object with a destructor lives between setjmp and the end.
bool read_jpeg_header(std::span<const std::uint8_t> bytes, JpegHeader& out) {
    jpeg_decompress_struct c{};
    JpegError err{};
    c.err = jpeg_errors::install(err);
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    out.width = c.image_width;
    out.height = c.image_height;
    out.components = c.num_components;
    out.adobe = c.saw_Adobe_marker;
    if (c.saw_JFIF_marker && c.X_density > 0 && c.Y_density > 0) {
        const double scale = c.density_unit == 1 ? 1.0 : c.density_unit == 2 ? 2.54 : 0.0;
        out.xdpi = c.X_density * scale;
        out.ydpi = c.Y_density * scale;
    }
    jpeg_destroy_decompress(&c);
    return true;
}

std::expected<EmbeddedPicture, CreateError> embed_jpeg(dovel_cos::document::Document& doc, std::string_view name,
                                                       std::span<const std::uint8_t> bytes) {
    JpegHeader h;
    if (!read_jpeg_header(bytes, h)) return std::unexpected(damaged(name));
    if (h.width == 0 || h.height == 0 || h.width > kMaxPictureSide || h.height > kMaxPictureSide)
        return std::unexpected(CreateError::file(std::string(name), "the picture has no size or is too large"));
    const char* space = h.components == 1 ? "DeviceGray" : h.components == 3 ? "DeviceRGB" : h.components == 4 ? "DeviceCMYK" : nullptr;
    if (!space) return std::unexpected(CreateError::file(std::string(name), "the picture's colours can't be embedded"));
    Dict d = image_dict(h.width, h.height, space, 8);
    d.set("Filter", Object::name("DCTDecode"));
    if (h.components == 4 && h.adobe) {
        Array decode;
        for (int k = 0; k < 4; ++k) {
            decode.push_back(Object::integer(1));
            decode.push_back(Object::integer(0));
        }
        d.set("Decode", Object(std::move(decode)));
    }
    const ObjRef ref{doc.add(Object(Stream::from_raw(std::move(d), Bytes(bytes.begin(), bytes.end())))), 0};
    return EmbeddedPicture{ref, points(h.width, h.xdpi), points(h.height, h.ydpi)};
}

// ---- PNG ----

struct PngSource {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

void png_read_bytes(png_structp p, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(p));
    if (src->bytes.size() - src->at < n) png_error(p, "cut short");
    std::memcpy(out, src->bytes.data() + src->at, n);
    src->at += n;
}
void png_quiet(png_structp, png_const_charp) {}

struct PngImage {
    std::uint32_t width = 0, height = 0;
    int channels = 0;  // after expansion: 1 gray, 2 gray+alpha, 3 rgb, 4 rgba
    double xdpi = 0, ydpi = 0;
    Bytes samples;
};

// The rows are read into `out`, which outlives the jump; nothing with a
// destructor is made between setjmp and the end.
bool read_png(std::span<const std::uint8_t> bytes, PngImage& out) {
    PngSource src{bytes, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet);
    if (!p) return false;
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_read_struct(&p, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    png_set_read_fn(p, &src, png_read_bytes);
    png_set_user_limits(p, kMaxPictureSide, kMaxPictureSide);
    png_read_info(p, info);
    png_set_expand(p);
    png_set_strip_16(p);
    png_set_packing(p);
    const int passes = png_set_interlace_handling(p);
    png_read_update_info(p, info);
    out.width = png_get_image_width(p, info);
    out.height = png_get_image_height(p, info);
    out.channels = png_get_channels(p, info);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(p, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER) {
        out.xdpi = rx * 0.0254;
        out.ydpi = ry * 0.0254;
    }
    const std::uint64_t stride = std::uint64_t(out.width) * static_cast<std::uint64_t>(out.channels);
    if (out.width == 0 || out.height == 0 || out.channels < 1 || out.channels > 4 ||
        stride * out.height > kMaxPictureSamples || png_get_rowbytes(p, info) != stride) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    out.samples.resize(stride * out.height);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < out.height; ++y) png_read_row(p, out.samples.data() + stride * y, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

std::expected<EmbeddedPicture, CreateError> embed_png(dovel_cos::document::Document& doc, std::string_view name,
                                                      std::span<const std::uint8_t> bytes) {
    PngImage img;
    if (!read_png(bytes, img)) return std::unexpected(damaged(name));
    const bool alpha = img.channels == 2 || img.channels == 4;
    const int colours = alpha ? img.channels - 1 : img.channels;
    const std::size_t pixels = std::size_t(img.width) * img.height;
    Bytes colour, mask;
    if (alpha) {
        colour.resize(pixels * colours);
        mask.resize(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* s = img.samples.data() + i * img.channels;
            std::copy(s, s + colours, colour.data() + i * colours);
            mask[i] = s[colours];
        }
    } else {
        colour = std::move(img.samples);
    }
    Dict d = image_dict(img.width, img.height, colours == 1 ? "DeviceGray" : "DeviceRGB", 8);
    if (alpha && std::any_of(mask.begin(), mask.end(), [](std::uint8_t a) { return a != 255; })) {
        const ObjRef smask{doc.add(Object(Stream::flate(image_dict(img.width, img.height, "DeviceGray", 8), mask))), 0};
        d.set("SMask", Object(smask));
    }
    const ObjRef ref{doc.add(Object(Stream::flate(std::move(d), colour))), 0};
    return EmbeddedPicture{ref, points(img.width, img.xdpi), points(img.height, img.ydpi)};
}

}  // namespace

bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

bool is_png(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), b.begin());
}

std::expected<EmbeddedPicture, CreateError> image_xobject(dovel_cos::document::Document& doc, std::string_view name,
                                                          std::span<const std::uint8_t> bytes) {
    if (is_jpeg(bytes)) return embed_jpeg(doc, name, bytes);
    if (is_png(bytes)) return embed_png(doc, name, bytes);
    return std::unexpected(CreateError::file(std::string(name), "not a JPEG or PNG picture"));
}

namespace {

bool has_pdf_header(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kHeader = "%PDF-";
    const std::size_t n = std::min(bytes.size(), kPdfHeaderWindow);
    for (std::size_t i = 0; i + kHeader.size() <= n; ++i)
        if (std::equal(kHeader.begin(), kHeader.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    return false;
}

bool dct_filtered(const Dict& d) {
    const Object* f = d.get("Filter");
    if (!f) return false;
    if (auto n = f->as_name()) return *n == "DCTDecode";
    if (const Array* a = f->as_array()) return !a->empty() && a->back().as_name() == "DCTDecode";
    return false;
}

}  // namespace

std::expected<EmbeddedPicture, CreateError> mark_source(dovel_cos::document::Document& doc, std::string_view name,
                                                        std::span<const std::uint8_t> bytes, std::uint32_t page) {
    if (!has_pdf_header(bytes)) return image_xobject(doc, name, bytes);
    auto source = dovel_cos::document::Document::open(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
    if (!source) return std::unexpected(CreateError::file(std::string(name), source.error().message()));
    auto form = dovel_organize::import::page_as_form(doc, *source, page);
    if (!form) return std::unexpected(CreateError::file(std::string(name), form.error().message()));
    return EmbeddedPicture{form->form, form->width, form->height};
}

bool is_picture(const dovel_cos::document::Document& doc, ObjRef object, std::span<const std::uint8_t> bytes) {
    auto o = doc.get(object.num, object.generation);
    const Stream* s = o ? o->as_stream() : nullptr;
    if (!s || s->dict.name("Subtype") != "Image") return false;
    if (is_jpeg(bytes)) return dct_filtered(s->dict);
    if (is_png(bytes)) return !dct_filtered(s->dict);
    return false;
}

}  // namespace dovel_create
