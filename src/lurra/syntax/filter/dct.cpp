/*
 * Decodes JPEG data with libjpeg, either a row at a time or as a whole image. `open` checks the
 * frame header, patches a copy of the data if the frame is larger than the hints say, and has
 * `start` set up libjpeg; then come the `read` calls and `finish`. The whole-image functions are a
 * loop over these. libjpeg reports fatal errors by a long jump, so each method that calls it sets
 * its own landing point, and after a jump the decoder is dropped and calls fail until `restart`.
 * Input that was not patched is only borrowed and must outlive the Scanlines.
 */
#include "lurra/syntax/filter/dct.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::dct {

// libjpeg's error manager with the place its errors jump back to.
struct ScanlineErrors {
    // Must stay the first member: libjpeg hands back a pointer to this part, and `error_exit`
    // casts it to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

namespace {

// libjpeg expects this handler not to return. The jump lands in whichever method last called
// `setjmp` on this buffer, and that method must still be running.
[[noreturn]] void error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ScanlineErrors*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings about damaged data are dropped without printing, so they do not fail the decode by
// themselves.
void silent_message(j_common_ptr, int) {}
void silent_output(j_common_ptr) {}

enum class Model { Gray, Rgb, Cmyk, Ycck, Raw };

struct Plan {
    std::optional<std::uint8_t> color_transform;
    std::optional<std::uint8_t> component_count;
};

// Chooses the colour conversion from the header; false to refuse.
bool choose_model(jpeg_decompress_struct& c, const Plan& plan, Model& model) {
    // For these files the four-component cases below decide, and the caller's component count is
    // ignored.
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    if (plan.component_count && *plan.component_count != 1 && *plan.component_count != 3 &&
        *plan.component_count != 4 && !cmyk) {
        // An unusual count, such as 2 or 5, must match the file exactly. Marking both sides as
        // unknown makes libjpeg hand the samples over unconverted.
        if (*plan.component_count == 0 || *plan.component_count != c.num_components) return false;
        c.jpeg_color_space = JCS_UNKNOWN;
        c.out_color_space = JCS_UNKNOWN;
        model = Model::Raw;
        return true;
    }
    switch (c.jpeg_color_space) {
        case JCS_YCbCr:
            // Without a transform value, or with 1, the samples are converted from YCbCr. With
            // another value, such as 0, they are declared to be RGB already, so RGB to RGB leaves
            // them as they are.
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
            // A frame libjpeg cannot turn into RGB, such as one with two components, raises an
            // error when `start` begins decompression.
            c.out_color_space = JCS_RGB;
            model = Model::Rgb;
            return true;
    }
}

std::uint8_t clamp_truncate(float v) {
    // Written as a negation so that NaN also gives 0. The bounds come before the cast because
    // casting a float outside the range of the type is undefined; fractions are cut, so 254.9
    // gives 254.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// Works in place on groups of four and leaves the fourth sample, K, alone. Each result is 255
// minus the red, green or blue value, with the 128 offsets of Cb and Cr folded into the constants:
// 255, 128, 128 gives 0, 0, 0.
void ycck_to_cmyk(std::span<std::uint8_t> s) {
    for (std::size_t k = 0; k + 3 < s.size(); k += 4) {
        const float y = s[k], cb = s[k + 1], cr = s[k + 2];
        s[k] = clamp_truncate(434.456f - y - 1.402f * cr);
        s[k + 1] = clamp_truncate(119.541f - y + 0.344f * cb + 0.714f * cr);
        s[k + 2] = clamp_truncate(481.816f - y - 1.772f * cb);
    }
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

// Gives the offset of the 0xFF that starts the first frame header. It steps over whole segments by
// their length, so a thumbnail's frame header inside a metadata segment is not taken for the
// image's own. Each pass moves forward, so the loop ends on any input.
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
            // A repeated 0xFF is padding, and the second one may itself begin the marker, so only
            // one byte is skipped.
            ++i;
        } else if (m == 0x00 || m == 0x01 || m == 0xD8 || m == 0xD9) {
            // These markers have no length field, so there is no segment to jump over.
            i += 2;
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // 0xC4, 0xC8 and 0xCC lie in the frame header range but mean other things, so the
            // condition leaves them out.
            return i;
        } else {
            if (i + 3 >= d.size()) return std::nullopt;
            // The length counts its own two bytes but not the marker's: a length of 16 moves on by
            // 18.
            i += 2 + be16(&d[i + 2]);
        }
    }
}

std::uint32_t reduction_for(std::uint64_t width, std::uint64_t height, std::pair<std::uint32_t, std::uint32_t> target) {
    std::uint32_t denom = 1;
    while (denom < 8) {
        const std::uint64_t next = denom * 2;
        // Halves as long as both sides, rounded up, still cover the target. For 1000 x 800 and a
        // target of 300 x 200, 2 gives 500 x 400 and is kept; 4 would give a width of 250, so the
        // result is 2.
        if ((width + next - 1) / next < target.first || (height + next - 1) / next < target.second) break;
        denom *= 2;
    }
    return denom;
}

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints) {
    return decode_within(input, params, hints, UINT64_MAX);
}

std::expected<FilterResult, FilterFailure> decode_within(Bytes input, const Dict& params,
                                                         const ImageHints& hints, std::uint64_t max_pixels) {
    // It is all or nothing: a row that fails, or a failing `finish`, discards the rows already
    // decoded. Allocation failures are reported as the same codec failure.
    try {
        auto lines = Scanlines::open(input, params, hints, max_pixels);
        if (!lines) return std::unexpected(FilterFailure::ImageCodec);
        const std::size_t stride = lines->row_bytes();
        const std::uint32_t height = lines->info().height;
        std::vector<std::uint8_t> samples(stride * height);
        for (std::uint32_t y = 0; y < height; ++y)
            if (!lines->read(std::span(samples.data() + std::size_t(y) * stride, stride)))
                return std::unexpected(FilterFailure::ImageCodec);
        if (!lines->finish()) return std::unexpected(FilterFailure::ImageCodec);
        ImageInfo info = lines->info();
        return FilterResult{RawData::owned(std::move(samples)), std::move(info)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(FilterFailure::ImageCodec);
    } catch (const std::length_error&) {
        return std::unexpected(FilterFailure::ImageCodec);
    }
}

// Lives on the heap at a fixed address because `c.err` points into `err`. `created` tells whether
// libjpeg holds anything to release, so that `drop` and the destructor do not both release it.
struct Scanlines::Decoder {
    jpeg_decompress_struct c{};
    ScanlineErrors err{};
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&c);
    }
    // After libjpeg jumped out: the decoder is given up.
    void drop() {
        jpeg_destroy_decompress(&c);
        created = false;
    }
};

// Defined here because destroying the decoder needs the full Decoder type.
Scanlines::~Scanlines() = default;

std::unique_ptr<Scanlines> Scanlines::open(Bytes input, const Dict& params, const ImageHints& hints,
                                           std::uint64_t max_pixels) {
    try {
        if (hints.width >= MAX_HINT_SIZE || hints.height >= MAX_HINT_SIZE || input.size() < 2) return nullptr;
        const auto sof = find_frame_header(input);
        // The header fields read below end 9 bytes after the marker's start: marker 2, length 2,
        // precision 1, height 2, width 2.
        if (!sof || *sof + 9 > input.size()) return nullptr;
        std::unique_ptr<Scanlines> s(new Scanlines());
        s->data_ = input;
        if (hints.width != 0 && hints.height != 0) {
            const std::uint64_t frame = std::uint64_t(be16(&input[*sof + 5])) * be16(&input[*sof + 7]);
            // Compares areas, not sides. A 4000 x 3000 frame with hints of 400 x 300 is patched to
            // the hinted size; a 100 x 400 frame with hints of 200 x 200 has the same area and
            // stays as it is.
            if (frame > std::uint64_t(hints.width) * hints.height) {
                s->tamed_.assign(input.begin(), input.end());
                s->tamed_[*sof + 5] = static_cast<std::uint8_t>(hints.height >> 8);
                s->tamed_[*sof + 6] = static_cast<std::uint8_t>(hints.height);
                s->tamed_[*sof + 7] = static_cast<std::uint8_t>(hints.width >> 8);
                s->tamed_[*sof + 8] = static_cast<std::uint8_t>(hints.width);
                // The view now points into `tamed_`, so that vector must not change while the
                // object is in use.
                s->data_ = s->tamed_;
            }
        }
        // The settings are kept in members because `restart` runs `start` again without the
        // caller's arguments.
        s->color_transform_ = params.get<std::uint8_t>("ColorTransform");
        s->component_count_ = hints.component_count;
        s->target_ = hints.target_size;
        s->max_pixels_ = max_pixels;
        if (!s->start()) return nullptr;
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Between each setjmp and the end of its function no object with a
// destructor of its own is made.
bool Scanlines::start() {
    decoder_.reset();
    decoder_ = std::make_unique<Decoder>();
    Decoder& d = *decoder_;
    jpeg_decompress_struct& c = d.c;
    // Must come before `jpeg_create_decompress`, which can already report errors. It fills in
    // every handler, so our own are set after it.
    c.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = error_exit;
    d.err.pub.emit_message = silent_message;
    d.err.pub.output_message = silent_output;
    // The first pass returns 0 and goes on; a libjpeg error in the calls below comes back here
    // with 1.
    if (setjmp(d.err.jump) != 0) {
        d.drop();
        return false;
    }
    jpeg_create_decompress(&c);
    d.created = true;
    // libjpeg reads straight from these bytes, without a copy, until decoding ends.
    jpeg_mem_src(&c, data_.data(), static_cast<unsigned long>(data_.size()));
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.image_width > MAX_HEADER_SIDE ||
        c.image_height > MAX_HEADER_SIDE) {
        d.drop();
        return false;
    }
    Model model = Model::Rgb;
    const Plan plan{color_transform_, component_count_};
    // The colour choice has to fall between reading the header and starting decompression. The
    // pixel limit applies to the full frame, before any reduction.
    if (!choose_model(c, plan, model) || c.image_width == 0 || c.image_height == 0 ||
        c.image_width > MAX_DECODE_SIDE || c.image_height > MAX_DECODE_SIDE ||
        std::uint64_t(c.image_width) * c.image_height > max_pixels_) {
        d.drop();
        return false;
    }
    if (target_) {
        c.scale_num = 1;
        c.scale_denom = reduction_for(c.image_width, c.image_height, *target_);
    }
    // Fixes the output size and component count, so `info_` and `row_bytes_` can be filled only
    // after it.
    jpeg_start_decompress(&c);
    info_ = ImageInfo{};
    info_.width = c.output_width;
    info_.height = c.output_height;
    info_.bits_per_component = 8;
    switch (model) {
        case Model::Gray: info_.color_space = ImageColorSpace::Gray; break;
        case Model::Rgb: info_.color_space = ImageColorSpace::Rgb; break;
        case Model::Cmyk:
        case Model::Ycck: info_.color_space = ImageColorSpace::Cmyk; break;
        case Model::Raw:
            info_.color_space = ImageColorSpace::Other;
            info_.other_components = static_cast<std::uint8_t>(c.output_components);
            break;
    }
    ycck_ = model == Model::Ycck;
    row_bytes_ = std::size_t(info_.width) * static_cast<std::uint32_t>(c.output_components);
    next_ = 0;
    stopped_ = false;
    finished_ = false;
    if (row_bytes_ == 0) {
        d.drop();
        return false;
    }
    return true;
}

bool Scanlines::read(std::span<std::uint8_t> out) {
    if (!decoder_ || !decoder_->created || finished_ || next_ >= info_.height || out.size() < row_bytes_) return false;
    Decoder& d = *decoder_;
    if (!stopped_) {
        // Set again on each call, since the landing point made in `start` died when that function
        // returned.
        if (setjmp(d.err.jump) != 0) {
            d.drop();
            return false;
        }
        JSAMPROW row = out.data();
        // When no row comes back, this row and all later ones are filled with zeros and still
        // count as read, so the caller gets the full height.
        if (jpeg_read_scanlines(&d.c, &row, 1) != 1) stopped_ = true;
    }
    if (stopped_) std::fill_n(out.data(), row_bytes_, std::uint8_t{0});
    // Runs after the fill, so the zero rows of a YCCK image are converted too.
    if (ycck_) ycck_to_cmyk(out.first(row_bytes_));
    ++next_;
    return true;
}

bool Scanlines::finish() {
    // A second call after success changes nothing and does not reach libjpeg again.
    if (finished_) return true;
    if (!decoder_ || !decoder_->created) return false;
    Decoder& d = *decoder_;
    if (setjmp(d.err.jump) != 0) {
        d.drop();
        return false;
    }
    // libjpeg raises an error here if rows are still unread, so finishing early returns false and
    // drops the decoder.
    jpeg_finish_decompress(&d.c);
    finished_ = true;
    return true;
}

bool Scanlines::restart() {
    try {
        // Begins again at the first row with the same data and settings, even after an error
        // dropped the decoder. If memory runs out, the decoder is cleared, so later reads return
        // false.
        return start();
    } catch (const std::bad_alloc&) {
        decoder_.reset();
        return false;
    }
}

}  // namespace lurra_syntax::filter::dct
