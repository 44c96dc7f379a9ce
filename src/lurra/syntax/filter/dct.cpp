#include "lurra/syntax/filter/dct.h"

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::dct {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void silent_message(j_common_ptr, int) {}
void silent_output(j_common_ptr) {}

enum class Model { Gray, Rgb, Cmyk, Ycck, Raw };

struct Plan {
    std::optional<std::uint8_t> color_transform;
    std::optional<std::uint8_t> component_count;
};

struct Decoded {
    std::vector<std::uint8_t> samples;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;
    Model model = Model::Rgb;
};

// Chooses the colour conversion from the header; false to refuse.
bool choose_model(jpeg_decompress_struct& c, const Plan& plan, Model& model) {
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    if (plan.component_count && *plan.component_count != 1 && *plan.component_count != 3 &&
        *plan.component_count != 4 && !cmyk) {
        if (*plan.component_count == 0 || *plan.component_count != c.num_components) return false;
        c.jpeg_color_space = JCS_UNKNOWN;
        c.out_color_space = JCS_UNKNOWN;
        model = Model::Raw;
        return true;
    }
    switch (c.jpeg_color_space) {
        case JCS_YCbCr:
            if (plan.color_transform && *plan.color_transform != 1) c.jpeg_color_space = JCS_RGB;
            c.out_color_space = JCS_RGB;
            model = Model::Rgb;
            return true;
        case JCS_GRAYSCALE:
            c.out_color_space = JCS_GRAYSCALE;
            model = Model::Gray;
            return true;
        case JCS_YCCK:
            // The raw samples; converted by our own formulas afterwards.
            c.out_color_space = JCS_YCCK;
            model = Model::Ycck;
            return true;
        case JCS_CMYK:
            if (c.num_components == 3) {
                c.jpeg_color_space = JCS_RGB;
                c.out_color_space = JCS_RGB;
                model = Model::Rgb;
                return true;
            }
            c.out_color_space = JCS_CMYK;
            model = Model::Cmyk;
            return true;
        default:
            c.out_color_space = JCS_RGB;
            model = Model::Rgb;
            return true;
    }
}

// Everything between setjmp and the end holds no object with a destructor
// of its own: `out` belongs to the caller.
bool run_decoder(Bytes data, const Plan& plan, std::uint64_t max_pixels, Decoded& out) {
    jpeg_decompress_struct c{};
    ErrorManager err{};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.emit_message = silent_message;
    err.pub.output_message = silent_output;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.image_width > MAX_HEADER_SIDE ||
        c.image_height > MAX_HEADER_SIDE) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    if (!choose_model(c, plan, out.model) || c.image_width == 0 || c.image_height == 0 ||
        c.image_width > MAX_DECODE_SIDE || c.image_height > MAX_DECODE_SIDE ||
        std::uint64_t(c.image_width) * c.image_height > max_pixels) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_start_decompress(&c);
    out.width = c.output_width;
    out.height = c.output_height;
    out.components = static_cast<std::uint32_t>(c.output_components);
    const std::size_t stride = std::size_t(out.width) * out.components;
    if (stride == 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    // Sized here, outside every libjpeg call: a failed allocation ends the
    // decode like a decoder error.
    try {
        out.samples.resize(stride * out.height);
    } catch (...) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.samples.data() + std::size_t(c.output_scanline) * stride;
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

std::uint8_t clamp_truncate(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

void ycck_to_cmyk(std::vector<std::uint8_t>& s) {
    for (std::size_t k = 0; k + 3 < s.size(); k += 4) {
        const float y = s[k], cb = s[k + 1], cr = s[k + 2];
        s[k] = clamp_truncate(434.456f - y - 1.402f * cr);
        s[k + 1] = clamp_truncate(119.541f - y + 0.344f * cb + 0.714f * cr);
        s[k + 2] = clamp_truncate(481.816f - y - 1.772f * cb);
    }
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::optional<std::size_t> find_frame_header(Bytes d) {
    std::size_t i = 0;
    for (;;) {
        if (i + 1 >= d.size()) return std::nullopt;
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t m = d[i + 1];
        if (m == 0xFF) {
            ++i;
        } else if (m == 0x00 || m == 0x01 || m == 0xD8 || m == 0xD9) {
            i += 2;
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return i;
        } else {
            if (i + 3 >= d.size()) return std::nullopt;
            i += 2 + be16(&d[i + 2]);
        }
    }
}

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints) {
    return decode_within(input, params, hints, UINT64_MAX);
}

std::expected<FilterResult, FilterFailure> decode_within(Bytes input, const Dict& params,
                                                         const ImageHints& hints, std::uint64_t max_pixels) {
    try {
        if (hints.width >= MAX_HINT_SIZE || hints.height >= MAX_HINT_SIZE || input.size() < 2)
            return std::unexpected(FilterFailure::ImageCodec);
        const auto sof = find_frame_header(input);
        if (!sof || *sof + 9 > input.size()) return std::unexpected(FilterFailure::ImageCodec);
        Bytes data = input;
        std::vector<std::uint8_t> copy;
        if (hints.width != 0 && hints.height != 0) {
            const std::uint64_t frame =
                std::uint64_t(be16(&input[*sof + 5])) * be16(&input[*sof + 7]);
            if (frame > std::uint64_t(hints.width) * hints.height) {
                copy.assign(input.begin(), input.end());
                copy[*sof + 5] = static_cast<std::uint8_t>(hints.height >> 8);
                copy[*sof + 6] = static_cast<std::uint8_t>(hints.height);
                copy[*sof + 7] = static_cast<std::uint8_t>(hints.width >> 8);
                copy[*sof + 8] = static_cast<std::uint8_t>(hints.width);
                data = copy;
            }
        }
        Plan plan{params.get<std::uint8_t>("ColorTransform"), hints.component_count};
        Decoded out;
        if (!run_decoder(data, plan, max_pixels, out)) return std::unexpected(FilterFailure::ImageCodec);
        ImageInfo info;
        info.width = out.width;
        info.height = out.height;
        info.bits_per_component = 8;
        switch (out.model) {
            case Model::Gray: info.color_space = ImageColorSpace::Gray; break;
            case Model::Rgb: info.color_space = ImageColorSpace::Rgb; break;
            case Model::Cmyk: info.color_space = ImageColorSpace::Cmyk; break;
            case Model::Ycck:
                ycck_to_cmyk(out.samples);
                info.color_space = ImageColorSpace::Cmyk;
                break;
            case Model::Raw:
                info.color_space = ImageColorSpace::Other;
                info.other_components = static_cast<std::uint8_t>(out.components);
                break;
        }
        return FilterResult{RawData::owned(std::move(out.samples)), std::move(info)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(FilterFailure::ImageCodec);
    }
}

}  // namespace lurra_syntax::filter::dct
