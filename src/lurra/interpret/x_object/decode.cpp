/*
 * Turns an image's stream into sample data with the context needed to read it, and reduces 8-bit
 * planes by averaging. decode_context runs the filters over the whole stream while row_context
 * opens a row reader; both get their hints from hints_of and settle size, colour space, depth and
 * Decode pairs in context_of. SampleRows, get_components and apply_decode_array carry the bytes on
 * to raw samples and then to decoded floats. LumaShrink wants its source rows from top to bottom,
 * through add_row or add_bits, and then one take. Besides its result, a failed decode_context
 * leaves a flag in cache::LEFT_OUT_BY_STREAM_LIMIT, worked out from the shared JBIG2 limit state.
 */
#include "lurra/interpret/x_object/decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/filter/rows.h"

namespace lurra_interpret::x_object::decode {

namespace obj = lurra_syntax::object;
namespace jbig2 = lurra_syntax::filter::jbig2;
using interpret::InterpreterWarning;

namespace {

// With both keys present the short one wins; the long one is tried only when the short gives no T.
template <class T>
std::optional<T> entry(const obj::Dict& d, std::string_view short_key, std::string_view long_key) {
    if (auto v = d.get<T>(short_key)) return v;
    return d.get<T>(long_key);
}

// A missing sink and an empty function are both passed over, so callers may warn without checking.
void warn(const ImageXObject& image, InterpreterWarning w) {
    if (image.warning_sink && *image.warning_sink) (*image.warning_sink)(w);
}

// The Decode array under D, else Decode, as consecutive number pairs.
std::optional<DecodePairs> read_decode(const obj::Dict& d) {
    // The first key that holds an array decides. An array that yields no pairs gives an empty
    // list, not nullopt, and context_of then keeps that empty list instead of the default pairs.
    for (std::string_view key : {"D", "Decode"}) {
        auto array = d.get<obj::Array>(key);
        if (!array) continue;
        DecodePairs pairs;
        for (auto it = array->iter<F32Pair>(); auto p = it.next();) pairs.push_back(*p);
        return pairs;
    }
    return std::nullopt;
}

DecodePairs to_pairs(const std::vector<F32Pair>& v) {
    DecodePairs out;
    for (const F32Pair& p : v) out.push_back(p);
    return out;
}

// Gives the space for an image that names none itself. Kinds other than Rgb and Cmyk become grey,
// whatever their component count; keep_first_components then cuts 8-bit pixels down to the one
// grey value.
color::ColorSpace space_of_kind(lurra_syntax::filter::ImageColorSpace kind) {
    using K = lurra_syntax::filter::ImageColorSpace;
    switch (kind) {
        case K::Rgb: return color::ColorSpace::device_rgb();
        case K::Cmyk: return color::ColorSpace::device_cmyk();
        default: return color::ColorSpace::device_gray();
    }
}

// Walks the chain from its end, because the last filter decides what form the data comes out in.
// Crypt is passed over: DCT then Crypt gives true, DCT then Flate gives false.
bool ends_in_image_codec(const obj::Stream& stream) {
    using lurra_syntax::filter::Filter;
    const auto filters = stream.filters_and_params().filters;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        if (*it == Filter::Crypt) continue;
        return *it == Filter::DctDecode || *it == Filter::JpxDecode || *it == Filter::CcittFaxDecode ||
               *it == Filter::Jbig2Decode;
    }
    return false;
}

std::size_t components_of(const lurra_syntax::filter::ImageInfo& info) {
    using K = lurra_syntax::filter::ImageColorSpace;
    switch (info.color_space) {
        case K::Gray: return 1;
        case K::Rgb: return 3;
        case K::Cmyk: return 4;
        default: return info.other_components;
    }
}

// A codec that delivers more components a pixel than the image's colour
// space has (a JPEG 2000 image of two grey channels under DeviceGray): the
// first ones of each pixel are the colours, as the space counts them.
void keep_first_components(DecodeContext& c) {
    const auto& info = c.filter_result.image;
    const std::size_t n = c.color_space.num_components();
    // Only 8-bit data is handled, since the copy below counts one byte per component.
    if (!info || info->bits_per_component != 8 || n == 0) return;
    const std::size_t k = components_of(*info);
    const std::uint64_t pixels = static_cast<std::uint64_t>(c.width) * c.height;
    const auto data = c.filter_result.data.bytes();
    // The exact size is required so that every pixel's k bytes can be read; data of another length
    // stays as it is. So does the empty data that row_context passes in.
    if (k <= n || data.size() != pixels * k) return;
    // With k = 2 and n = 1, the bytes g0 a0 g1 a1 become g0 g1.
    std::vector<std::uint8_t> kept(pixels * n);
    for (std::uint64_t p = 0; p < pixels; ++p) std::copy_n(data.data() + p * k, n, kept.data() + p * n);
    c.filter_result.data = lurra_syntax::filter::RawData::owned(std::move(kept));
}

}  // namespace

namespace {

lurra_syntax::filter::ImageHints hints_of(const ImageXObject& image, DrawSize draw_size, bool packed_bits) {
    lurra_syntax::filter::ImageHints hints;
    hints.target_size = draw_size;
    // A DCT stream keeps its target size only if decoded_scaled agrees, which rules out masks,
    // images that have a mask, and chains that also hold JPX or JBIG2. Streams without DCT keep
    // the size they were given.
    if (hints.target_size && uses_filter(image.stream, "DCTDecode") && !decoded_scaled(image)) hints.target_size.reset();
    hints.width = image.width;
    hints.height = image.height;
    hints.palette_indices = packed_bits;
    hints.indexed_space =
        !image.mask_role && image.color_space && image.color_space->kind() == color::ColorSpaceKind::Indexed;
    // With the depth and the component count known, a last data filter
    // (Flate, LZW...) may give the image's whole size (up to twice it)
    // instead of stopping at the ordinary step limit. The image codecs bound
    // themselves and read these hints as choices of output (JPEG 2000 would
    // leave its palette and channel definitions alone), so they go without.
    if (!ends_in_image_codec(image.stream)) {
        hints.bits_per_component = entry<std::uint8_t>(image.stream.dict, "BPC", "BitsPerComponent");
        // A mask counts as one component whatever colour space it carries. For other images the
        // count is capped at 255 before the cast, as 256 would turn into 0 in eight bits.
        if (image.mask_role) hints.component_count = 1;
        else if (image.color_space)
            hints.component_count =
                static_cast<std::uint8_t>(std::min<std::size_t>(image.color_space->num_components(), 255));
    }
    return hints;
}

// Everything of the context that follows from the filters' result.
DecodeContext context_of(const ImageXObject& image, lurra_syntax::filter::FilterResult result) {
    const obj::Dict& d = image.stream.dict;
    DecodeContext c;
    c.filter_result = std::move(result);
    const auto& info = c.filter_result.image;
    // The size the codec reports wins over the dictionary's, and the scale leads back to the
    // latter: 800 wide in the dictionary and 200 from the codec gives 4. If either reported side
    // is 0, the dictionary's size is used and the scale keeps its initial value.
    if (info && info->width != 0 && info->height != 0) {
        c.width = info->width;
        c.height = info->height;
        c.scale = {static_cast<float>(image.width) / static_cast<float>(info->width),
                   static_cast<float>(image.height) / static_cast<float>(info->height)};
    } else {
        c.width = image.width;
        c.height = image.height;
    }
    // The image's own space goes before the codec's.
    if (image.color_space) c.color_space = *image.color_space;
    else if (info) c.color_space = space_of_kind(info->color_space);
    // Needs the width, height and colour space set above. It replaces only the data of the filter
    // result, so `info`, a reference into that result, still holds for the depth below.
    keep_first_components(c);
    const auto dict_bpc = entry<std::uint8_t>(d, "BPC", "BitsPerComponent");
    // The codec knows the depth it delivered, so it outranks the dictionary; with neither, a
    // stencil mask is taken as 1 bit and anything else as 8.
    if (info) c.bits_per_component = info->bits_per_component;
    else if (dict_bpc) c.bits_per_component = *dict_bpc;
    else c.bits_per_component = image.image_mask ? 1 : 8;
    // Comes last because the default pairs depend on both the final colour space and the final
    // depth.
    if (auto pairs = read_decode(d)) c.decode = std::move(*pairs);
    else c.decode = to_pairs(c.color_space.default_decode_arr(c.bits_per_component));
    return c;
}

}  // namespace

std::optional<DecodeContext> decode_context(const ImageXObject& image, DrawSize draw_size, bool packed_bits) {
    const bool jbig2_data = uses_filter(image.stream, "JBIG2Decode");
    const std::uint64_t w = image.width, h = image.height;
    // The product is taken in 64 bits: 65536 by 65536 would be 0 in 32 bits and slip under the
    // limit.
    if (w == 0 || h == 0 || w * h > IMAGE_PIXEL_LIMIT) {
        const bool lost_mask = image.attached_mask && jbig2_data;
        // Written for both outcomes, so that a true left by an earlier image does not survive this
        // failure. A successful decode leaves the flag alone.
        cache::LEFT_OUT_BY_STREAM_LIMIT = lost_mask;
        warn(image, lost_mask ? InterpreterWarning::ContentTruncated : InterpreterWarning::ImageNotDecoded);
        // An oversized image thus gets two warnings, ImageNotDecoded and then ImageTooLarge; one
        // with a zero side gets only the first.
        if (w != 0 && h != 0 && !lost_mask) warn(image, InterpreterWarning::ImageTooLarge);
        return std::nullopt;
    }
    // Must run before the decode: LIMITED is read after a failure and should speak of this stream
    // only.
    jbig2::clear_jbig2_limited();
    const auto hints = hints_of(image, draw_size, packed_bits);
    auto raw = image.stream.raw_data();
    // Missing raw data goes in as empty data, so the filters decide whether that is a failure.
    auto decoded = image.stream.decode_raw_within(raw ? std::move(*raw) : lurra_syntax::filter::RawData(), hints,
                                                  lurra_syntax::filter::NO_LIMIT);
    if (!decoded) {
        const std::uint8_t limited = jbig2::LIMITED;
        // The warning and the flag follow different tests. ContentTruncated is given for any JBIG2
        // image once PAGE_WORK_LEFT is 0, and for an attached mask at any non-zero limit. The flag
        // needs an attached mask and a limit of exactly 1.
        const bool lost = jbig2_data && (jbig2::PAGE_WORK_LEFT == 0 || (image.attached_mask && limited != 0));
        cache::LEFT_OUT_BY_STREAM_LIMIT = lost && image.attached_mask && limited == 1;
        warn(image, lost ? InterpreterWarning::ContentTruncated : InterpreterWarning::ImageNotDecoded);
        return std::nullopt;
    }
    return context_of(image, std::move(*decoded));
}

// Refuses quietly, with no warning and no change to the flag, so a caller can still turn to
// decode_context, which reports for itself. The pixel limit is the caller's own.
std::optional<RowContext> row_context(const ImageXObject& image, DrawSize draw_size, bool packed_bits,
                                      std::uint64_t pixel_limit) {
    const std::uint64_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || w * h > pixel_limit) return std::nullopt;
    auto reader = lurra_syntax::filter::rows::open_rows(image.stream, hints_of(image, draw_size, packed_bits));
    if (!reader) return std::nullopt;
    RowContext r;
    // The context is built from the reader's image information before the reader is moved away.
    // Its data is empty; the samples come from the reader.
    r.context = context_of(image, lurra_syntax::filter::FilterResult{{}, reader->image()});
    r.reader = std::move(reader);
    return r;
}

// Keeps only a view of `data`, so the bytes must outlive this object.
SampleRows::SampleRows(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                       std::size_t components, std::uint8_t bits_per_component)
    : data_(data), width_(width), n_(components), bpc_(bits_per_component) {
    const std::uint64_t per_row = static_cast<std::uint64_t>(width) * components;
    // Whole-byte depths are addressed by value index, with no padding between rows. rows_ then
    // counts the rows that have some data, rounding up: 10 bytes at width 4 with one component
    // give 3 rows, even if the height is 5.
    if (bpc_ == 8 || bpc_ == 16) {
        values_ = bpc_ == 8 ? data.size() : data.size() / 2;
        rows_ = per_row == 0 ? 0
                             : static_cast<std::uint32_t>(std::min<std::uint64_t>(height, (values_ + per_row - 1) / per_row));
    } else {
        // At other depths each row starts on a byte boundary: 10 one-bit samples take 2 bytes.
        // rows_ is the full height here, however short the data.
        row_bytes_ = (per_row * bpc_ + 7) / 8;
        rows_ = height;
    }
}

// Writes count times n_ values to `out`, which must have room for them, with zeros where the data
// ends. The result is the number of values backed by data at 8 and 16 bits, but the full number
// wanted at other depths.
std::size_t SampleRows::read(std::uint32_t y, std::uint32_t x, std::uint32_t count,
                             std::span<std::uint16_t> out) const {
    const std::uint64_t want = static_cast<std::uint64_t>(count) * n_;
    const std::uint64_t first = (static_cast<std::uint64_t>(y) * width_ + x) * n_;
    if (bpc_ == 8 || bpc_ == 16) {
        // The comparison comes first because values_ - first is unsigned and would wrap for a
        // start past the end.
        const std::uint64_t have = first >= values_ ? 0 : std::min(want, values_ - first);
        if (bpc_ == 8) {
            const std::uint8_t* p = data_.data() + first;
            for (std::uint64_t k = 0; k < have; ++k) out[k] = p[k];
        } else {
            const std::uint8_t* p = data_.data() + 2 * first;
            // 16-bit samples have their high byte first: 0x12 0x34 gives 0x1234.
            for (std::uint64_t k = 0; k < have; ++k) out[k] = static_cast<std::uint16_t>(p[2 * k] << 8 | p[2 * k + 1]);
        }
        std::fill(out.begin() + have, out.begin() + want, 0);
        return have;
    }
    const std::uint64_t total_bits = static_cast<std::uint64_t>(data_.size()) * 8;
    std::uint64_t bit = static_cast<std::uint64_t>(y) * row_bytes_ * 8 + static_cast<std::uint64_t>(x) * n_ * bpc_;
    const std::uint16_t mask = static_cast<std::uint16_t>((1u << bpc_) - 1);
    for (std::uint64_t k = 0; k < want; ++k, bit += bpc_) {
        // A sample that is not wholly inside the data reads as 0, which also keeps the access to
        // data_[byte] below in range.
        if (bit + bpc_ > total_bits) {
            out[k] = 0;
            continue;
        }
        // Up to 15 bits from at most three bytes, most significant first.
        const std::size_t byte = bit >> 3;
        std::uint32_t window = static_cast<std::uint32_t>(data_[byte]) << 16;
        if (byte + 1 < data_.size()) window |= static_cast<std::uint32_t>(data_[byte + 1]) << 8;
        if (byte + 2 < data_.size()) window |= data_[byte + 2];
        // Moves the sample to the low end of the 24-bit window. For 4 bits at bit 12, the window
        // starts at byte 1 and the shift is 24 - 4 - 4 = 16, which leaves that byte's low half
        // after the mask. The widest case, 15 bits at offset 7, uses 22 of the 24 bits.
        const unsigned shift = 24 - static_cast<unsigned>(bit & 7) - bpc_;
        out[k] = static_cast<std::uint16_t>((window >> shift) & mask);
    }
    return want;
}

// At 8 and 16 bits the result is as long as the data, whatever the image size says, so callers
// must not count on width * height * n values. At other depths it has exactly that many, padded
// with zeros. A depth of 0 or above 16 gives nothing.
std::optional<std::vector<std::uint16_t>> get_components(std::span<const std::uint8_t> data, std::uint32_t width,
                                                         std::uint32_t height, const color::ColorSpace& space,
                                                         std::uint8_t bits_per_component) {
    if (bits_per_component == 0 || bits_per_component > 16) return std::nullopt;
    const std::size_t n = space.num_components();
    std::vector<std::uint16_t> out;
    if (bits_per_component == 8 || bits_per_component == 16) {
        const std::size_t count = bits_per_component == 8 ? data.size() : data.size() / 2;
        out.resize(count);
        // The data is read as one long row of one-component pixels, which is possible because
        // these depths have no row padding.
        SampleRows(data, static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)), 1, 1,
                   bits_per_component)
            .read(0, 0, static_cast<std::uint32_t>(count), out);
        return out;
    }
    out.resize(static_cast<std::size_t>(width) * height * n);
    if (out.empty()) return out;
    const SampleRows rows(data, width, height, n, bits_per_component);
    for (std::uint32_t y = 0; y < height; ++y)
        rows.read(y, 0, width, std::span(out).subspan(static_cast<std::size_t>(y) * width * n, std::size_t{width} * n));
    return out;
}

// Gives 1 for 1 bit, 255 for 8 and 65535 for 16, all exact in a float.
float max_sample_of(std::uint8_t bits_per_component) {
    return std::pow(2.0f, static_cast<float>(bits_per_component)) - 1.0f;
}

// With fewer pairs than components, the components without a pair are dropped: three components
// and two pairs give two floats a pixel. No pairs at all give an empty result.
std::vector<float> apply_decode_array(std::span<const std::uint16_t> values, const color::ColorSpace& space,
                                      std::uint8_t bits_per_component, std::span<const F32Pair> decode) {
    const std::size_t n = space.num_components();
    std::vector<float> out;
    if (n == 0 || decode.empty()) return out;
    const std::size_t used = std::min(n, decode.size());
    const float max_sample = max_sample_of(bits_per_component);
    // The extra `used` leaves room for an incomplete last pixel.
    out.reserve(values.size() / n * used + used);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::size_t i = k % n;
        if (i < used) out.push_back(decode_value(values[k], decode[i], max_sample));
    }
    return out;
}

// Expects one byte per component. Short data lowers `rows` to the rows it reaches and pads the
// last with zeros: at 12 bytes a row, 30 bytes for 10 rows become 3 rows and 36 bytes. Longer data
// is cut. False means no pixels are left, as with empty data.
bool fix_image_length(std::vector<std::uint8_t>& data, std::uint32_t width, std::uint32_t& rows,
                      const color::ColorSpace& space) {
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * space.num_components();
    if (row_bytes == 0) return false;
    const std::uint64_t expected = row_bytes * rows;
    if (data.size() < expected) {
        rows = static_cast<std::uint32_t>((data.size() + row_bytes - 1) / row_bytes);
        data.resize(static_cast<std::size_t>(row_bytes * rows), 0);
    } else {
        data.resize(static_cast<std::size_t>(expected));
    }
    return rows != 0 && width != 0;
}

// With a sink, out_ is a single row used again and again; without one it is the whole plane. Its
// size is read from `sink`, so out_ has to be initialised before sink_ takes that over. first_ has
// one entry more than there are target columns, so that each run has an end.
LumaShrink::LumaShrink(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                       std::uint32_t target_height, RowSink sink)
    : width_(width), height_(height), target_width_(target_width), target_height_(target_height),
      column_(width), first_(std::size_t(target_width) + 1, width), sums_(target_width), ones_(target_width),
      touched_(target_width), out_(static_cast<std::size_t>(target_width) * (sink ? 1 : target_height)),
      sink_(std::move(sink)) {
    // Each source column goes to the target column its centre falls in: 5 columns onto 2 give 0,
    // 0, 1, 1, 1.
    for (std::uint64_t x = 0; x < width; ++x)
        column_[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            target_width - 1, target_width * (2 * x + 1) / (2 * std::uint64_t{width})));
    // Target columns take runs of source columns in order.
    for (std::uint32_t x = width; x-- > 0;) first_[column_[x]] = x;
    // A target column without sources takes the start of the next one, so its run is empty. From
    // here on first_[t + 1] - first_[t] is the number of source columns of t: 5 onto 2 gives
    // starts 0, 2, 5, and 2 onto 4 gives 0, 0, 1, 1, 2.
    for (std::uint32_t t = target_width; t-- > 0;) first_[t] = std::min(first_[t], first_[t + 1]);
    list_.reserve(target_width);
}

// Must run before anything of the new row is added: it places the row by its centre, as the
// constructor does columns, and flushes the finished target row when the new one falls elsewhere.
void LumaShrink::next_target_row() {
    const std::uint64_t ty = std::min<std::uint64_t>(
        target_height_ - 1, target_height_ * (2 * next_row_ + 1) / (2 * std::uint64_t{height_}));
    ++next_row_;
    if (ty != target_row_) {
        flush();
        target_row_ = ty;
    }
    ++rows_;
}

// flush evaluates and clears only listed columns, so any column whose sums_ or ones_ becomes
// non-zero has to be listed here, or its value would leak into the next target row.
void LumaShrink::touch(std::uint32_t t) {
    if (touched_[t]) return;
    touched_[t] = 1;
    list_.push_back(t);
}

void LumaShrink::add_row(const std::uint8_t* row) {
    next_target_row();
    // Only bytes above 0 are summed; every column counts each row it takes.
    std::uint64_t* s = sums_.data();
    const std::uint32_t* to = column_.data();
    std::uint32_t x = 0;
    while (x < width_) {
        if (x + 8 <= width_) {
            std::uint64_t w;
            // Copied because row + x need not be aligned; the test for 0 does not depend on byte
            // order.
            std::memcpy(&w, row + x, 8);
            if (w == 0) {
                x += 8;
                continue;
            }
        }
        if (const std::uint8_t v = row[x]) {
            touch(to[x]);
            s[to[x]] += v;
        }
        ++x;
    }
}

namespace {

// The set bits of each byte value.
constexpr std::array<std::uint8_t, 256> kOnes = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(std::popcount(v));
    return t;
}();

}  // namespace

void LumaShrink::add_bits(const std::uint8_t* bits, std::uint8_t zero, std::uint8_t one) {
    // One pair of values serves all rows held as bits, so earlier rows are turned into sums before
    // the pair changes.
    if (bit_rows_ != 0 && (zero != zero_ || one != one_)) fold_bits();
    // Goes before the new values and the count: it may flush, which must value the earlier rows
    // with the old pair and then resets bit_rows_.
    next_target_row();
    zero_ = zero, one_ = one;
    ++bit_rows_;
    // Only the set bits are counted, by target column; clear bytes (most
    // of a mask, often) are passed over a word at a time.
    const std::size_t bytes = (std::size_t(width_) + 7) / 8;
    const unsigned spare = unsigned(bytes * 8 - width_);
    std::uint64_t* ones = ones_.data();
    const std::uint32_t* to = column_.data();
    std::size_t k = 0;
    while (k < bytes) {
        if (k + 8 <= bytes) {
            std::uint64_t w;
            std::memcpy(&w, bits + k, 8);
            if (w == 0) {
                k += 8;
                continue;
            }
        }
        std::uint8_t b = bits[k];
        // Clears the padding bits, which would otherwise index past the last column. At width 10
        // there are 2 bytes and 6 spare bits, so the last byte is masked with 0xC0.
        if (k + 1 == bytes) b = static_cast<std::uint8_t>(b & (0xFFu << spare));
        if (b != 0) {
            const std::uint32_t x = std::uint32_t(k * 8);
            const std::uint32_t last = std::min<std::uint32_t>(x + 7, width_ - 1);
            // Target columns never decrease along a row, so equal ends mean that the whole byte
            // falls in one column and its bit count can be added at once.
            if (to[x] == to[last]) {
                touch(to[x]);
                ones[to[x]] += kOnes[b];
            } else {
                for (unsigned i = 0; i < 8; ++i)
                    if (b & (0x80u >> i)) {
                        touch(to[x + i]);
                        ++ones[to[x + i]];
                    }
            }
        }
        ++k;
    }
}

// Leaves rows_ alone, since the folded rows still count in the divisor. It visits all columns,
// because even an untouched one owes its clear samples when zero_ is not 0.
void LumaShrink::fold_bits() {
    // Every column's rows given as bits: their clear samples at `zero_`,
    // their set ones at `one_`.
    for (std::uint32_t t = 0; t < target_width_; ++t) {
        const std::uint64_t n = std::uint64_t(bit_rows_) * (first_[t + 1] - first_[t]);
        // Two rows over 3 source columns are 6 samples; with 4 set, zero_ 0 and one_ 255, this
        // adds 1020.
        const std::uint64_t add = (n - ones_[t]) * zero_ + ones_[t] * one_;
        if (add != 0) touch(t);
        sums_[t] += add;
        ones_[t] = 0;
    }
    bit_rows_ = 0;
}

void LumaShrink::flush() {
    if (sink_) {
        // Rows no source row reached are handed on as zeros first.
        std::fill(out_.begin(), out_.end(), 0);
        for (; handed_ < target_row_; ++handed_) sink_(out_.data());
    }
    std::uint8_t* o = out_.data() + (sink_ ? 0 : target_row_ * target_width_);
    if (rows_ != 0) {
        // A column nothing touched holds only the clear samples of rows
        // given as bits: its average is the same whatever its width.
        const std::uint8_t plain = static_cast<std::uint8_t>(std::uint64_t(bit_rows_) * zero_ / rows_);
        // Rows given as bytes add nothing to an untouched column but do count: one bit row with
        // zero_ 200 among 4 rows gives 50.
        std::fill(o, o + target_width_, plain);
        for (const std::uint32_t t : list_) {
            const std::uint64_t len = first_[t + 1] - first_[t];
            // The divisor covers rows of both kinds: a sum of 1020 over 2 rows and 3 columns gives
            // 170, rounded down. It cannot be 0, as a listed column has at least one source
            // column.
            const std::uint64_t n = std::uint64_t(bit_rows_) * len, count = rows_ * len;
            const std::uint64_t sum = sums_[t] + (n - ones_[t]) * zero_ + ones_[t] * one_;
            o[t] = static_cast<std::uint8_t>(sum / count);
            sums_[t] = 0;
            ones_[t] = 0;
            touched_[t] = 0;
        }
        // Columns no source column reaches stay 0.
        if (target_width_ > width_)
            for (std::uint32_t t = 0; t < target_width_; ++t)
                if (first_[t + 1] == first_[t]) o[t] = 0;
    }
    list_.clear();
    rows_ = 0;
    bit_rows_ = 0;
    // handed_ makes sure that each target row reaches the sink once and in order, even if the same
    // row is flushed again.
    if (sink_ && handed_ == target_row_) {
        sink_(o);
        ++handed_;
    }
}

// The last target row has no successor to flush it, so that happens here. With a sink, the rows
// still owed follow as zeros and the result is empty; without one the plane is moved out, which
// leaves the object spent.
std::vector<std::uint8_t> LumaShrink::take() {
    flush();
    if (!sink_) return std::move(out_);
    std::fill(out_.begin(), out_.end(), 0);
    for (; handed_ < target_height_; ++handed_) sink_(out_.data());
    return {};
}

// Takes the plane by value, so one that already fits is moved out again, where shrunk_luma_of
// would copy it.
std::optional<DecodedMask> shrink_luma_within(DecodedMask plane, std::uint32_t largest_width,
                                              std::uint32_t largest_height) {
    if (std::max<std::uint32_t>(1, std::min(plane.width, largest_width)) == plane.width &&
        std::max<std::uint32_t>(1, std::min(plane.height, largest_height)) == plane.height)
        return plane;
    return shrunk_luma_of(plane, largest_width, largest_height);
}

std::optional<DecodedMask> shrunk_luma_of(const DecodedMask& plane, std::uint32_t largest_width,
                                          std::uint32_t largest_height) {
    // Sides are limited separately, so proportions may change, and they never grow. A limit of 0
    // counts as 1.
    const std::uint32_t nw = std::max<std::uint32_t>(1, std::min(plane.width, largest_width));
    const std::uint32_t nh = std::max<std::uint32_t>(1, std::min(plane.height, largest_height));
    if (nw == plane.width && nh == plane.height) return plane;
    // A plane with a zero side arrives here because nw and nh are at least 1. The size check lets
    // the loop below read a full row for every y.
    if (plane.width == 0 || plane.height == 0 ||
        plane.bytes.size() != static_cast<std::uint64_t>(plane.width) * plane.height)
        return std::nullopt;
    DecodedMask out;
    // Running out of memory gives nullopt, like an unusable plane, instead of ending the decoding
    // with an exception.
    try {
        LumaShrink shrink(plane.width, plane.height, nw, nh);
        for (std::uint64_t y = 0; y < plane.height; ++y) shrink.add_row(plane.bytes.data() + y * plane.width);
        out.bytes = shrink.take();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    out.scale = plane.scale;
    out.width = nw;
    out.height = nh;
    out.interpolate = plane.interpolate;
    return out;
}

// Counts a filter at any place in the chain, unlike ends_in_image_codec, and under either key.
bool uses_filter(const obj::Stream& stream, std::string_view filter) {
    for (std::string_view key : {"F", "Filter"}) {
        if (auto name = stream.dict.get<obj::Name>(key)) {
            if (name->is(filter)) return true;
        } else if (auto array = stream.dict.get<obj::Array>(key)) {
            for (auto it = array->iter<obj::Name>(); auto n = it.next();)
                if (n->is(filter)) return true;
        }
    }
    return false;
}

bool decoded_scaled(const ImageXObject& image) {
    if (image.mask_role || image.has_mask() || !uses_filter(image.stream, "DCTDecode")) return false;
    for (const char* other : {"JPXDecode", "JBIG2Decode"})
        if (uses_filter(image.stream, other)) return false;
    return true;
}

// Returns 1 for the default pairs, 2 for the inverted ones and 0 for others; for DeviceGray, [0
// 1], [1 0] and [0 0.5] in turn. Values must match exactly.
int default_or_inverted(std::span<const F32Pair> decode, const color::ColorSpace& space,
                        std::uint8_t bits_per_component) {
    const auto same = [&](const std::vector<F32Pair>& v) {
        // Sizes are compared first, so that std::equal does not run past the end of `decode`.
        return v.size() == decode.size() && std::equal(v.begin(), v.end(), decode.begin());
    };
    if (same(space.default_decode_arr(bits_per_component))) return 1;
    if (same(space.inverted_default_decode_arr(bits_per_component))) return 2;
    return 0;
}

}  // namespace lurra_interpret::x_object::decode
