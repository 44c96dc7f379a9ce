/*
 * Decodes a JBIG2 stream into image samples and keeps the thread's account of how much such work a
 * page may still do. `decode` collects the optional globals, charges the reading to
 * `PAGE_WORK_LEFT`, parses the image, decodes it under the same counter and turns the bitmap into
 * rows. `note_limited` records why the latest parse or decode stopped, and the small query
 * functions read that record. Both variables are thread-local, so the budget has to be set on the
 * thread that decodes the page's images.
 */
#include "lurra/syntax/filter/jbig2.h"

#include <algorithm>
#include <new>
#include <vector>

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/image.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::filter::jbig2 {

thread_local std::uint64_t PAGE_WORK_LEFT = UNLIMITED_WORK;
thread_local std::uint8_t LIMITED = 0;

// Has to run before a page's first JBIG2 image; otherwise the page inherits what the last one on
// this thread left, and with 0 left `decode` refuses at once.
void set_page_jbig2_work(std::uint64_t units) {
    PAGE_WORK_LEFT = units;
    LIMITED = 0;
}

bool page_jbig2_work_spent() { return PAGE_WORK_LEFT == 0; }
bool jbig2_limited() { return LIMITED != 0; }
bool jbig2_limited_by_stream() { return LIMITED == 1; }
void clear_jbig2_limited() { LIMITED = 0; }

void note_limited(std::optional<lurra_jbig2::DecodeError> error) {
    using lurra_jbig2::error::Kind;
    using lurra_jbig2::error::Overflow;
    using lurra_jbig2::error::Symbol;
    // Cleared first, so that success and plain damage both end at 0 and no earlier image's result
    // stays behind.
    LIMITED = 0;
    if (!error) return;
    // A sub-kind is a bare number whose meaning depends on the kind, so the kind is tested before
    // the number is read as a `Symbol` or an `Overflow`.
    if (error->kind() == Kind::SymbolError &&
        error->sub_kind() == std::uint8_t(Symbol::TooManyInstances)) {
        LIMITED = 1;
        return;
    }
    if (error->kind() != Kind::OverflowError) return;
    switch (Overflow(error->sub_kind())) {
        case Overflow::GridDimension:
        case Overflow::TooManySymbols:
        case Overflow::Retained:
        case Overflow::TooManySegments:
        case Overflow::BitmapSize:
            LIMITED = 1;
            break;
        case Overflow::Work:
            LIMITED = 2;
            break;
        default:
            break;
    }
}

namespace {

// The decoded bytes of the parameters' JBIG2Globals stream, unless it names
// JBIG2Decode itself or fails to decode.
std::optional<std::vector<std::uint8_t>> globals_of(const Dict& params) {
    auto stream = params.get<object::stream::Stream>("JBIG2Globals");
    if (!stream) return std::nullopt;
    const auto fp = stream->filters_and_params();
    // Globals that are JBIG2 themselves would lead back into this step. They are dropped before
    // decoding, and the image is then tried without globals.
    if (std::find(fp.filters.begin(), fp.filters.end(), Filter::Jbig2Decode) != fp.filters.end())
        return std::nullopt;
    auto raw = stream->raw_data();
    if (!raw) return std::nullopt;
    auto decoded = stream->decode_raw_within(std::move(*raw), ImageHints{}, NO_LIMIT);
    if (!decoded) return std::nullopt;
    // Copied, since `decoded` and the bytes it may own end with this function.
    const Bytes b = decoded->data.bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// The page rows as the step hands them on: white 1 (packed) or 255.
std::vector<std::uint8_t> samples(const lurra_jbig2::Bitmap& page, bool packed) {
    const std::uint32_t w = page.width(), h = page.height();
    std::vector<std::uint8_t> out;
    if (packed) {
        const std::size_t row_bytes = (std::size_t(w) + 7) / 8;
        out.resize(row_bytes * h);
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint32_t* row = page.row(y);
            std::uint8_t* dst = out.data() + row_bytes * y;
            // A row is made of 32-bit words with the leftmost pixel in the top bit: byte 5 is word
            // 1 shifted right by 16. The bits are inverted because a set bit in the bitmap is
            // black.
            for (std::size_t b = 0; b < row_bytes; ++b)
                dst[b] = std::uint8_t(~(row[b / 4] >> (24 - 8 * (b % 4))));
            // The inversion turns the padding bits to 1, so they are cleared again: a width of 10
            // takes 2 bytes, and the last keeps only its top 2 bits (mask 0xC0).
            if (w % 8) dst[row_bytes - 1] &= std::uint8_t(0xFF << (8 - w % 8));
        }
        return out;
    }
    out.resize(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* row = page.row(y);
        std::uint8_t* dst = out.data() + std::size_t(w) * y;
        // Pixel x is bit 31 - x % 32 of word x / 32, so x = 33 reads bit 30 of word 1.
        for (std::uint32_t x = 0; x < w; ++x)
            dst[x] = (row[x >> 5] >> (31 - (x & 31))) & 1 ? 0 : 255;
    }
    return out;
}

}  // namespace

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints) {
    try {
        if (PAGE_WORK_LEFT == 0) return std::unexpected(FilterFailure::ImageCodec);
        const auto globals = globals_of(params);
        // The globals are parsed along with the image, so their bytes are charged too.
        const std::uint64_t bytes = lurra_jbig2::sat_add(input.size(), globals ? globals->size() : 0);
        // A short budget ends at 0 without a note: nothing was decoded.
        if (!lurra_jbig2::charge_reading(PAGE_WORK_LEFT, bytes))
            return std::unexpected(FilterFailure::ImageCodec);
        auto image = lurra_jbig2::Image::new_embedded(
            input, globals ? std::optional<lurra_jbig2::Bytes>(*globals) : std::nullopt);
        if (!image) {
            note_limited(image.error());
            return std::unexpected(FilterFailure::ImageCodec);
        }
        lurra_jbig2::DecoderContext context;
        auto decoded = image->decode_page_within(context, PAGE_WORK_LEFT);
        note_limited(decoded ? std::nullopt : std::optional(decoded.error()));
        if (!decoded) return std::unexpected(FilterFailure::ImageCodec);
        ImageInfo info;
        info.width = context.page.width();
        info.height = context.page.height();
        info.color_space = ImageColorSpace::Gray;
        // Has to agree with the flag handed to `samples` below, which picks the row layout.
        info.bits_per_component = hints.palette_indices ? 1 : 8;
        return FilterResult{RawData::owned(samples(context.page, hints.palette_indices)),
                            std::move(info)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(FilterFailure::ImageCodec);
    }
}

}  // namespace lurra_syntax::filter::jbig2
