/*
 * Reads a seven-byte header, decodes one wide bitmap holding the patterns side by side, and cuts
 * it into separate bitmaps. Work is charged before the bitmap is allocated, and the retained words
 * are charged before the dictionary is appended, so a failure leaves the context's dictionary list
 * as it was. The pixels come from the MMR decoder or from the arithmetic decoder, which resets and
 * uses the context's shared store.
 */
#include "lurra/jbig2/decode/pattern.h"

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/context.h"
#include "lurra/jbig2/decode/generic.h"

namespace lurra_jbig2::decode::pattern {
namespace {

using error::Overflow;

// Header bytes: flags, HDPW, HDPH, GRAYMAX.
constexpr std::size_t kSizeBytes = 3;
constexpr std::size_t kHeaderBytes = 7;

std::uint64_t words_of(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t((width + 31) / 32) * height;
}

// Pattern i of the collective bitmap, from x = i * width.
Bitmap split(const Bitmap& collective, std::uint32_t i, std::uint32_t width, std::uint32_t height) {
    // Both sides are 1 to 255, since decode refuses a zero byte, so each row has a last word to
    // mask.
    Bitmap p = *Bitmap::make(width, height);
    const std::uint32_t mask = p.last_word_mask();
    const std::int64_t x = std::int64_t(i) * width;
    for (std::uint32_t r = 0; r < height; ++r) {
        std::uint32_t* out = p.row(r);
        for (std::uint32_t k = 0; k < p.stride(); ++k)
            out[k] =
                bitmap::row_bits(collective.row(r), collective.stride(), x + 32 * std::int64_t(k));
        // A 32-bit read may run into the next patterns: at width 8 it also takes in 24 bits beyond
        // this one, which the mask clears.
        out[p.stride() - 1] &= mask;
    }
    return p;
}

}  // namespace

Status decode(Bytes data, std::uint32_t number, std::uint64_t& budget, DecoderContext& ctx) {
    // The tests run left to right, so bytes 1 and 2 are read only once the size covers them.
    if (data.size() < kSizeBytes || data[1] == 0 || data[2] == 0 || data.size() < kHeaderBytes)
        return error::fail(DecodeError::parse());
    const bool mmr = data[0] & 1;
    const std::uint8_t tmpl = (data[0] >> 1) & 3;
    const std::uint32_t width = data[1];
    const std::uint32_t height = data[2];
    const std::uint32_t graymax = (std::uint32_t(data[3]) << 24) | (std::uint32_t(data[4]) << 16) |
                                  (std::uint32_t(data[5]) << 8) | data[6];
    const std::uint64_t count = std::uint64_t(graymax) + 1;
    // With 16 patterns of 8 x 8, a row costs 16 * (8 + 1 + 1) + 4 = 164 units and the dictionary
    // 1312.
    const std::uint64_t per_row = sat_add(sat_mul(count, width + (width + 31) / 32 + 1), 4);
    if (auto s = charge(budget, sat_mul(height, per_row)); !s) return s;
    if (graymax == 0xFFFF'FFFFu || count * width > 0xFFFF'FFFFull)
        return error::fail(DecodeError::overflow(Overflow::BitmapDimension));
    const std::uint64_t collective_width = count * width;
    if (collective_width > bitmap::kMaxSide)
        return error::fail(DecodeError::overflow(Overflow::BitmapSize));

    auto collective = Bitmap::make(std::uint32_t(collective_width), height);
    if (!collective) return error::fail(collective.error());
    const Bytes coded = data.subspan(kHeaderBytes);
    if (mmr) {
        auto used = generic::decode_bitmap_mmr(*collective, coded);
        if (!used) return error::fail(used.error());
    } else {
        ArithmeticDecoder d(coded);
        generic::reset_store(ctx.context_store, generic::context_count(tmpl));
        // The first adaptive pixel looks one pattern width to the left, at the same spot of the
        // preceding pattern.
        const generic::AdaptivePixel at[4] = {
            {std::int16_t(-std::int32_t(width)), 0}, {-3, -1}, {2, -2}, {-2, -2}};
        generic::decode_bitmap_arithmetic_coding(*collective, d, ctx.context_store, tmpl, false,
                                                 at);
    }

    PatternDictionary dict;
    dict.pattern_width = width;
    dict.pattern_height = height;
    dict.patterns.reserve(count);
    std::uint64_t pattern_words = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        dict.patterns.push_back(split(*collective, i, width, height));
        pattern_words += words_of(width, height) + kRetainedPerBitmap;
    }
    *collective = Bitmap();

    const std::uint64_t table_words = count * height * 64;
    // The table is optional: when a limit rules it out, shifted_rows stays empty and the patterns
    // alone are kept.
    if (width <= 32 && height <= 32 && table_words <= kMaxShiftedWords &&
        table_words + pattern_words <= retained_room(ctx.retained)) {
        dict.shifted_rows.resize(table_words);
        std::uint32_t* out = dict.shifted_rows.data();
        for (const Bitmap& p : dict.patterns)
            for (unsigned s = 0; s < 32; ++s)
                for (std::uint32_t r = 0; r < height; ++r) {
                    // Shifting a 32-bit word by 32 is undefined in C++, so shift 0 stores 0 as its
                    // second word.
                    const std::uint32_t w = p.row(r)[0];
                    *out++ = w >> s;
                    *out++ = s == 0 ? 0 : w << (32 - s);
                }
    }
    if (auto s = retain(ctx.retained, pattern_words + dict.shifted_rows.size()); !s) return s;
    ctx.state.pattern_dictionaries.emplace_back(number, std::move(dict));
    return {};
}

}  // namespace lurra_jbig2::decode::pattern
