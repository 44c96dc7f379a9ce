/*
 * Checks bitmap making, merging and copying, then the work budget, the retained count, symbol
 * referral and error messages. One test rebuilds the merge pixel by pixel as a model for the
 * word-wise combine; elsewhere the expected values stand in the tests as constants or simple
 * conditions. The tests share no state, as each builds its own bitmaps and counters.
 */
#include "lurra/jbig2/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/context.h"
#include "lurra/jbig2/error.h"

namespace lurra_jbig2 {
namespace {

TEST(Jbig2Bitmap, SizeLimit) {
    struct Case {
        std::uint32_t w, h;
        bool fits;
    };
    // The limits are inclusive: 16384 squared is exactly kMaxPixels and fits, while 16385 squared
    // passes both side checks and fails on area. A size of 0 by 0 is allowed.
    for (const Case& c : std::vector<Case>{{65'535, 4'096, true},
                                           {65'536, 1, false},
                                           {1, 65'536, false},
                                           {16'385, 16'385, false},
                                           {16'384, 16'384, true},
                                           {0, 0, true}}) {
        auto b = Bitmap::make(c.w, c.h);
        EXPECT_EQ(bool(b), c.fits) << c.w << "x" << c.h;
        if (!c.fits) {
            EXPECT_EQ(b.error().message(), "a bitmap is larger than the decoder holds");
            EXPECT_FALSE(Bitmap::make_with(c.w, c.h, 0, 0, true));
            EXPECT_FALSE(page_area(*Bitmap::make(4, 4), c.w, c.h, 0, 0));
        }
    }
}

TEST(Jbig2Bitmap, FilledBitmapsKeepTheirPaddingZero) {
    Bitmap b = *Bitmap::make_with(33, 2, 7, 9, true);
    EXPECT_EQ(b.stride(), 2u);
    EXPECT_EQ(b.x(), 7u);
    EXPECT_EQ(b.y(), 9u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        EXPECT_EQ(b.row(y)[0], 0xFFFF'FFFFu);
        // 33 pixels take two words and the second holds one pixel, in its top bit; the other 31
        // bits must be 0 even though the fill writes whole words.
        EXPECT_EQ(b.row(y)[1], 0x8000'0000u);
    }
}

// A target row of 40 pixels, and a source of 16 pixels, combined at x = 12.
TEST(Jbig2Bitmap, CombinationOperators) {
    struct Case {
        CombinationOperator op;
        bool t, s, result;
    };
    const std::vector<Case> cases = {
        {CombinationOperator::Or, false, true, true},
        {CombinationOperator::Or, false, false, false},
        {CombinationOperator::And, true, false, false},
        {CombinationOperator::And, true, true, true},
        {CombinationOperator::Xor, true, true, false},
        {CombinationOperator::Xor, false, true, true},
        {CombinationOperator::Xnor, false, false, true},
        {CombinationOperator::Xnor, true, false, false},
        {CombinationOperator::Replace, true, false, false},
        {CombinationOperator::Replace, false, true, true},
    };
    // Target and source are each one solid colour, so one expected value covers the whole overlap
    // and every other pixel must keep the target's colour.
    for (const Case& c : cases) {
        Bitmap target = *Bitmap::make_with(40, 3, 0, 0, c.t);
        Bitmap source = *Bitmap::make_with(16, 1, 0, 0, c.s);
        Bitmap::combine(target, source, 12, 1, c.op);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                const bool inside = y == 1 && x >= 12 && x < 28;
                EXPECT_EQ(target.get(x, y), inside ? c.result : c.t)
                    << int(c.op) << " at " << x << "," << y;
            }
        EXPECT_EQ(target.row(1)[1] & ~target.last_word_mask(), 0u) << "padding stays 0";
    }
}

TEST(Jbig2Bitmap, CombineClipsToTheTarget) {
    Bitmap source = *Bitmap::make(10, 2);
    for (std::uint32_t x = 0; x < 10; ++x) source.put(x, 0, x % 2 == 0);
    struct Case {
        std::int32_t x, y;
        std::vector<std::uint32_t> black;  // columns set in row 0 of the target
    };
    // At x = -5 the black source columns 0, 2, 4, 6 and 8 fall on -5, -3, -1, 1 and 3, and only
    // the last two survive. At y = -1 the white source row 1 lands on the target's single row. The
    // INT32 limits check that adding the width or a row number does not overflow.
    for (const Case& c : std::vector<Case>{{INT32_MAX, 0, {}},
                                           {-5, 0, {1, 3}},
                                           {-10, 0, {}},
                                           {60, 0, {60, 62}},
                                           {0, -1, {}},
                                           {0, INT32_MAX, {}},
                                           {INT32_MIN, 0, {}}}) {
        Bitmap target = *Bitmap::make(64, 1);
        Bitmap::combine(target, source, c.x, c.y, CombinationOperator::Or);
        std::vector<std::uint32_t> black;
        for (std::uint32_t x = 0; x < 64; ++x)
            if (target.get(x, 0)) black.push_back(x);
        EXPECT_EQ(black, c.black) << c.x << "," << c.y;
    }
}

// Combining at any offset equals combining pixel by pixel.
TEST(Jbig2Bitmap, CombineEqualsThePixelByPixelResult) {
    // The fixed seed gives each run the same sequence, so the round number in a failure message
    // leads back to the same inputs.
    std::uint32_t s = 12345;
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    auto random_bitmap = [&](std::uint32_t w, std::uint32_t h) {
        Bitmap b = *Bitmap::make(w, h);
        // Pixels come from bit 8, which repeats after 512 steps; bit 0 of this generator merely
        // alternates, as multiplier and increment are both odd.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                if (next() & 0x100) b.set(x, y);
        return b;
    };
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t tw = 1 + next() % 100, th = 1 + next() % 6;
        const std::uint32_t sw = 1 + next() % 80, sh = 1 + next() % 6;
        // Offsets run from -90 to 109 and from -6 to 5, so a source can hang over each edge of the
        // target or miss it entirely.
        const std::int32_t x = std::int32_t(next() % 200) - 90, y = std::int32_t(next() % 12) - 6;
        const auto op = CombinationOperator(next() % 5);
        Bitmap target = random_bitmap(tw, th);
        const Bitmap source = random_bitmap(sw, sh);
        // The model starts from a copy of the target, so pixels outside the overlap must come
        // through combine unchanged.
        Bitmap expected = target;
        for (std::uint32_t j = 0; j < sh; ++j)
            for (std::uint32_t i = 0; i < sw; ++i) {
                const std::int64_t tx = std::int64_t(x) + i, ty = std::int64_t(y) + j;
                if (tx < 0 || ty < 0 || tx >= tw || ty >= th) continue;
                const bool t = expected.get(tx, ty), v = source.get(i, j);
                bool r = v;
                switch (op) {
                    case CombinationOperator::Or:
                        r = t || v;
                        break;
                    case CombinationOperator::And:
                        r = t && v;
                        break;
                    case CombinationOperator::Xor:
                        r = t != v;
                        break;
                    case CombinationOperator::Xnor:
                        r = t == v;
                        break;
                    case CombinationOperator::Replace:
                        break;
                }
                expected.put(std::uint32_t(tx), std::uint32_t(ty), r);
            }
        Bitmap::combine(target, source, x, y, op);
        // Equality also compares stride, position and the raw words, so stray bits past the width
        // would fail here too.
        ASSERT_EQ(target, expected) << "round " << round << ": " << sw << "x" << sh << " at " << x
                                    << "," << y << " into " << tw << "x" << th << " op " << int(op);
    }
}

TEST(Jbig2Bitmap, PageAreaReadsZeroOutsideThePage) {
    Bitmap page = *Bitmap::make_with(40, 10, 0, 0, true);
    auto area = page_area(page, 20, 6, 30, 7);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->x(), 30u);
    EXPECT_EQ(area->y(), 7u);
    // The 20 by 6 area starts at (30, 7) of a 40 by 10 page, so 10 columns and 3 rows overlap the
    // black page and the rest must read 0.
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            EXPECT_EQ(area->get(x, y), x < 10 && y < 3) << x << "," << y;
    // A position near 2^32 must not wrap round to the page's top-left corner. The area comes back
    // white and keeps its position, which the equality also compares.
    auto far = page_area(page, 8, 8, 0xFFFF'FFF0u, 0xFFFF'FFF0u);
    ASSERT_TRUE(far);
    EXPECT_EQ(*far, *Bitmap::make_with(8, 8, 0xFFFF'FFF0u, 0xFFFF'FFF0u, false));
}

TEST(Jbig2Budget, ChargesAndTheirFailures) {
    std::uint64_t budget = 100;
    EXPECT_TRUE(charge(budget, 100));
    EXPECT_EQ(budget, 0u);
    auto short_charge = charge(budget, 1);
    ASSERT_FALSE(short_charge);
    EXPECT_EQ(short_charge.error().message(), "a stream asks for too much decoding work");
    budget = 50;
    EXPECT_FALSE(charge(budget, 51));
    EXPECT_EQ(budget, 50u) << "a failed charge leaves the budget";
    // Both helpers stop at UINT64_MAX; a wrapped sum would be 0 and this charge would pass.
    EXPECT_FALSE(charge(budget, sat_mul(sat_add(UINT64_MAX, 1), 3)));

    struct Case {
        std::uint64_t budget, bytes, left;
        bool ok;
    };
    // 100 bytes cost 400 units, and a budget of 399 is emptied by the failure. For 2^62 bytes the
    // cost of 2^64 units saturates to UINT64_MAX, which only a full budget can pay.
    for (const Case& c : std::vector<Case>{{400, 100, 0, true},
                                           {401, 100, 1, true},
                                           {399, 100, 0, false},
                                           {UINT64_MAX, std::uint64_t(1) << 62, 0, true},
                                           {UINT64_MAX - 1, std::uint64_t(1) << 62, 0, false}}) {
        std::uint64_t b = c.budget;
        EXPECT_EQ(bool(charge_reading(b, c.bytes)), c.ok) << c.budget << " " << c.bytes;
        EXPECT_EQ(b, c.left) << c.budget << " " << c.bytes;
    }
}

TEST(Jbig2Budget, RetainedCount) {
    std::uint64_t count = 0;
    // retain adds 32 for the entry itself, so this lands exactly on the limit, which is still
    // allowed; after that even a result of 0 words is refused.
    EXPECT_TRUE(retain(count, kMaxRetainedWords - 32));
    EXPECT_EQ(count, kMaxRetainedWords);
    EXPECT_EQ(retained_room(count), 0u);
    auto over = retain(count, 0);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "the segments retain too many bitmaps");
    std::uint64_t huge = 5;
    EXPECT_FALSE(retain(huge, UINT64_MAX));
    EXPECT_EQ(huge, UINT64_MAX);
}

TEST(Jbig2Budget, ReferredSymbolsInReferralOrderWithinTheirLimit) {
    PageState state;
    SymbolDictionary a, b;
    a.exported.push_back(*Bitmap::make(1, 1));
    b.exported.push_back(*Bitmap::make(2, 2));
    b.exported.push_back(*Bitmap::make(3, 3));
    state.symbol_dictionaries.emplace_back(2, std::move(a));
    state.symbol_dictionaries.emplace_back(5, std::move(b));
    state.regions.emplace_back(3, *Bitmap::make(9, 9));
    // Segment 5 gives widths 2 and 3 each time it is referred to and segment 2 gives 1; 3 is a
    // region and 7 is not stored, so both are passed over.
    const std::vector<std::uint32_t> referred = {5, 3, 2, 5, 7};
    auto got = state.referred_symbols(referred);
    ASSERT_TRUE(got);
    std::vector<std::uint32_t> widths;
    for (const Bitmap* s : *got) widths.push_back(s->width());
    EXPECT_EQ(widths, (std::vector<std::uint32_t>{2, 3, 1, 2, 3}));

    SymbolDictionary big;
    // Repeats count again, and twice this size is over the limit whether the limit is odd or even.
    // The bitmaps are default-made and hold no pixel words.
    big.exported.resize(kMaxReferredSymbols / 2 + 1);
    state.symbol_dictionaries.emplace_back(9, std::move(big));
    const std::vector<std::uint32_t> twice = {9, 9};
    auto over = state.referred_symbols(twice);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "too many symbols in a dictionary or referred to");
}

TEST(Jbig2Error, EveryKindHasItsMessage) {
    using namespace error;
    struct Case {
        DecodeError e;
        const char* text;
    };
    // A parse error gives the same text whatever its sub-kind number, while overflow errors pick
    // theirs by it.
    const std::vector<Case> cases = {
        {DecodeError::parse(), "unexpected end of input"},
        {DecodeError(Kind::ParseError, 7), "unexpected end of input"},
        {DecodeError::format(Format::FileHeader), "invalid JBIG2 file header"},
        {DecodeError::format(Format::EmptyPage), "page has zero width or height"},
        {DecodeError::segment(Seg::NoPatternDictionary), "missing required pattern dictionary"},
        {DecodeError::huffman(Huffman::PrefixTooLong), "Huffman prefix length too large"},
        {DecodeError::region(Region::GrayValue), "gray-scale value exceeds pattern count"},
        {DecodeError::template_(Template::Value), "invalid template value"},
        {DecodeError::symbol(Symbol::TooManyInstances), "too many symbol instances"},
        {DecodeError::overflow(Overflow::BitmapDimension),
         "overflow in bitmap dimension computation"},
        {DecodeError::overflow(Overflow::Work), "a stream asks for too much decoding work"},
        {DecodeError::overflow(Overflow::BitmapSize), "a bitmap is larger than the decoder holds"},
        {DecodeError::unsupported(), "unsupported feature"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.e.message(), c.text);
    // Pins the numeric values, so reordering the enumerators shows up here.
    EXPECT_EQ(std::uint8_t(DecodeError::overflow(Overflow::Work).kind()), 7);
    EXPECT_EQ(DecodeError::overflow(Overflow::Work).sub_kind(), 8);
}

}  // namespace
}  // namespace lurra_jbig2
