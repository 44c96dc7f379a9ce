#include "filters/jbig2/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2/decode.h"
#include "filters/jbig2/symbols.h"
#include "filters/mq.h"
#include "lurra/jbig2/arithmetic_decoder.h"
#include "lurra/jbig2/integer_decoder.h"
#include "lurra/jbig2/symbol_id_decoder.h"

namespace dovel_filters::jbig2 {
namespace {

// A raster of rows of `width` samples from a seed: blobs of black on white
// (density in percent), the padding bits set to `pad`.
ByteVec raster(std::uint32_t width, std::uint32_t height, std::uint32_t seed, int density,
               bool pad = false) {
    const std::size_t row = (std::size_t(width) + 7) / 8;
    ByteVec v(row * height, 0xFF);
    std::mt19937 g(seed);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (int(g() % 100) < density) v[y * row + x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
    if (width % 8)
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t mask = std::uint8_t(0xFF >> (width % 8));
            v[y * row + row - 1] = pad ? (v[y * row + row - 1] | mask) : (v[y * row + row - 1] & ~mask);
        }
    return v;
}

ByteVec decoded(const ByteVec& jbig2, std::uint32_t width, std::uint32_t height) {
    std::uint64_t budget = std::uint64_t(1) << 40;
    auto r = decode::decode_jbig2_within(jbig2, std::nullopt, width, height, UINT64_MAX, budget);
    return r ? *r : ByteVec{};
}

TEST(Jbig2Encoding, ExactBytes) {
    const ByteVec black = {0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00,
                           0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x27, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1D, 0x00,
                           0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x08, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE, 0x3F, 0xFF, 0xAC};
    auto b = encode_jbig2_generic(ByteVec{0x00}, 1, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, black);
    auto w = encode_jbig2_generic(ByteVec{0x80, 0x00}, 1, 1);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 71u);
    EXPECT_EQ(ByteVec(w->end() - 4, w->end()), (ByteVec{0xFF, 0x7F, 0xFF, 0xAC}));
    EXPECT_EQ(mq::MqEncoder().finish(), (ByteVec{0xFF, 0x7F, 0xFF, 0xAC}));
}

TEST(Jbig2Encoding, Refusals) {
    struct Case {
        std::uint32_t width, height;
        std::size_t bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {0, 1, 1, "unsupported filter: JBIG2 encoding of 0 × 1 samples"},
        {1, 0, 1, "unsupported filter: JBIG2 encoding of 1 × 0 samples"},
        {65'536, 1, 8'192, "unsupported filter: JBIG2 encoding of 65536 × 1 samples"},
        {1, 65'536, 65'536, "unsupported filter: JBIG2 encoding of 1 × 65536 samples"},
        {20'000, 20'000, 0, "unsupported filter: JBIG2 encoding of 20000 × 20000 samples"},
        {9, 3, 5, "JBIG2Decode: corrupt data: 5 bytes for 3 rows of 9 samples"},
        {9, 3, 6, ""},
        {9, 3, 7, ""},
    };
    for (const Case& c : cases) {
        auto r = encode_jbig2_generic(ByteVec(c.bytes, 0xFF), c.width, c.height);
        EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.width << " x " << c.height;
    }
    // The largest square taken: every row typical, one decision each.
    const std::uint32_t side = 16'384;
    auto big = encode_jbig2_generic(ByteVec(std::size_t(side) / 8 * side, 0xFF), side, side);
    ASSERT_TRUE(big);
    EXPECT_EQ(decoded(*big, side, side), ByteVec(std::size_t(side) / 8 * side, 0xFF));
}

// A limit gives the whole stream while it is longer than the stream, and
// nothing from the stream's own length down, for a raster that codes in
// one row and for one whose coding stops part way.
TEST(Jbig2Encoding, GenericStreamWithinALimit) {
    struct Case {
        std::uint32_t width, height;
        int density;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 100}, {64, 64, 0}, {300, 200, 30}, {1'000, 400, 8}}) {
        const ByteVec r = raster(c.width, c.height, c.width + c.height, c.density);
        const ByteVec whole = *encode_jbig2_generic(r, c.width, c.height);
        EXPECT_EQ(generic_stream(r, c.width, c.height), whole);
        const std::size_t n = whole.size();
        for (std::size_t limit : {n + 1, n + 1000, std::size_t(SIZE_MAX)})
            EXPECT_EQ(generic_stream(r, c.width, c.height, limit), whole) << c.width << " limit " << limit;
        for (std::size_t limit : {n, n - 1, n / 2, std::size_t(68), std::size_t(67), std::size_t(1), std::size_t(0)})
            EXPECT_EQ(generic_stream(r, c.width, c.height, limit), std::nullopt) << c.width << " limit " << limit;
    }
}

// A limit's length through the bytes before a part and a cap on the part,
// fixed or over a bound shared with other codings.
TEST(Jbig2Encoding, LimitLengths) {
    std::atomic<std::size_t> bound{100};
    struct Case {
        std::string name;
        Limit limit;
        std::size_t bytes;
    };
    const std::vector<Case> cases = {
        {"none", Limit(), SIZE_MAX},
        {"none after 50", Limit().after(50), SIZE_MAX},
        {"fixed", Limit(80), 80},
        {"fixed after 30", Limit(80).after(30), 50},
        {"fixed after more than it", Limit(80).after(30).after(60), 0},
        {"none capped", Limit().after(10).at_most(7), 7},
        {"fixed capped above", Limit(80).after(30).at_most(60), 50},
        {"fixed capped below", Limit(80).after(30).at_most(20), 20},
        {"bound", Limit(bound), 100},
        {"bound after 40", Limit(bound).after(40), 60},
        {"bound capped", Limit(bound).after(40).at_most(10), 10},
        {"a cap of none", Limit(bound).after(1).at_most(SIZE_MAX), 99},
        {"past the largest", Limit(80).after(SIZE_MAX).after(5), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.limit.bytes(), c.bytes) << c.name;
        if (c.bytes != SIZE_MAX) {
            EXPECT_TRUE(c.limit.reached(c.bytes)) << c.name;
            if (c.bytes > 0) EXPECT_FALSE(c.limit.reached(c.bytes - 1)) << c.name;
        }
    }
    // A bound is read afresh at each check.
    const Limit later = Limit(bound).after(40).at_most(200);
    bound = 1'000;
    EXPECT_EQ(later.bytes(), 200u);
    bound = 45;
    EXPECT_EQ(later.bytes(), 5u);
    bound = SIZE_MAX;
    EXPECT_EQ(later.bytes(), 200u);
}

// Of codings handed in in any order, the shortest is kept, the first listed
// on equal lengths; each one's bound is where it could only lose.
TEST(Jbig2Encoding, ShortestOfCodingsSideBySide) {
    struct Case {
        std::string name;
        std::vector<std::size_t> lengths;  // 0: gave nothing
        std::vector<std::size_t> order;    // of handing in
        std::size_t kept;                  // index, or 3 for none
        std::array<std::size_t, 3> bounds;
    };
    const std::vector<Case> cases = {
        {"all equal", {5, 5, 5}, {0, 1, 2}, 0, {6, 5, 5}},
        {"all equal, last first", {5, 5, 5}, {2, 1, 0}, 0, {6, 5, 5}},
        {"the second shorter", {6, 5, 5}, {0, 1, 2}, 1, {6, 6, 5}},
        {"the last shorter", {9, 8, 7}, {1, 2, 0}, 2, {8, 8, 8}},
        {"the first shorter", {3, 8, 7}, {2, 0, 1}, 0, {8, 3, 3}},
        {"one gave nothing", {0, 4, 9}, {0, 1, 2}, 1, {5, 10, 4}},
        {"none finished", {0, 0, 0}, {1, 0, 2}, 3, {SIZE_MAX, SIZE_MAX, SIZE_MAX}},
    };
    for (const Case& c : cases) {
        Shortest<3> race;
        for (std::size_t i : c.order)
            race.finished(i, c.lengths[i] ? std::optional<ByteVec>(ByteVec(c.lengths[i], std::uint8_t(i))) : std::nullopt);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(race.bound(i).load(), c.bounds[i]) << c.name << " bound " << i;
        const auto kept = race.take();
        if (c.kept == 3) {
            EXPECT_FALSE(kept) << c.name;
        } else {
            ASSERT_TRUE(kept) << c.name;
            EXPECT_EQ(*kept, ByteVec(c.lengths[c.kept], std::uint8_t(c.kept))) << c.name;
        }
    }
}

// A coding over a shared bound stops once the bound is lowered below what
// it has written, even part way through, and gives the whole coding while
// the bound stays above its length.
TEST(Jbig2Encoding, CodingStopsAtABoundLoweredMeanwhile) {
    const std::uint32_t width = 600, height = 400;
    const ByteVec r = raster(width, height, 5, 20);
    const ByteVec whole = *generic_stream(r, width, height);
    std::atomic<std::size_t> bound{SIZE_MAX};
    EXPECT_EQ(generic_stream(r, width, height, Limit(bound)), whole);
    bound = whole.size() + 1;
    EXPECT_EQ(generic_stream(r, width, height, Limit(bound)), whole);
    bound = whole.size();
    EXPECT_EQ(generic_stream(r, width, height, Limit(bound)), std::nullopt);

    // Lowered by the rows' source half way down.
    const std::size_t row_bytes = (width + 7) / 8;
    auto coded = [&](std::size_t lowered_to) {
        bound = SIZE_MAX;
        std::uint32_t rows = 0;
        const RowFill fill = [&](std::uint32_t y, std::uint8_t* row) {
            for (std::uint32_t x = 0; x < width; ++x) row[x] = (r[y * row_bytes + x / 8] >> (7 - x % 8) & 1) ? 0 : 1;
            if (++rows == height / 2) bound = lowered_to;
        };
        return code_generic_rows(fill, width, height, true, Limit(bound));
    };
    const auto plain = code_generic(r, width, height, true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(coded(SIZE_MAX), plain);
    EXPECT_EQ(coded(plain->size() + 1), plain);
    EXPECT_EQ(coded(1), std::nullopt);
}

// Decoding gives back every sample; the padding bits never matter.
TEST(Jbig2Encoding, RoundTrips) {
    struct Case {
        std::uint32_t width, height;
        int density;
    };
    const std::vector<Case> cases = {{1, 1, 50}, {7, 3, 40}, {33, 17, 30}, {100, 60, 5}, {64, 64, 0},
                                     {64, 64, 100}, {257, 31, 50}, {1, 300, 50}, {300, 1, 50}};
    for (const Case& c : cases) {
        const ByteVec clean = raster(c.width, c.height, c.width * 31 + c.height, c.density);
        const ByteVec padded = raster(c.width, c.height, c.width * 31 + c.height, c.density, true);
        auto a = encode_jbig2_generic(clean, c.width, c.height);
        auto b = encode_jbig2_generic(padded, c.width, c.height);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b) << c.width << " x " << c.height << ": padding bits changed the output";
        EXPECT_EQ(decoded(*a, c.width, c.height), clean) << c.width << " x " << c.height;
    }
    // A checkerboard, and rows that repeat (typical prediction).
    ByteVec checker(8 * 16, 0xAA), stripes(8 * 16, 0xFF);
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t i = 0; i < 8; ++i) {
            if (y % 2) checker[y * 8 + i] = 0x55;
            if (y >= 4 && y < 12) stripes[y * 8 + i] = 0x0F;
        }
    for (const ByteVec& r : {checker, stripes}) {
        auto e = encode_jbig2_generic(r, 64, 16);
        ASSERT_TRUE(e);
        EXPECT_EQ(decoded(*e, 64, 16), r);
    }
}

// Decisions, integers and symbol identifiers come back through the
// decoder's own procedures, carries and stuffed bytes included.
TEST(Jbig2Encoding, MqCodingRoundTrips) {
    std::mt19937 g(5);
    std::vector<std::pair<std::uint32_t, bool>> decisions;
    for (int i = 0; i < 20'000; ++i) decisions.push_back({g() % 8, (g() % 10) < (i % 3 == 0 ? 9u : 2u)});
    mq::MqEncoder e;
    std::vector<std::uint8_t> contexts(8, 0);
    for (auto [cx, bit] : decisions) e.encode(contexts[cx], bit);
    const ByteVec coded = std::move(e).finish();
    ASSERT_GE(coded.size(), 3u);
    EXPECT_FALSE(coded[coded.size() - 3] == 0xFF && coded[coded.size() - 2] == 0xFF);
    lurra_jbig2::ArithmeticDecoder d(coded);
    std::vector<std::uint8_t> dstore(8, 0);
    for (std::size_t i = 0; i < decisions.size(); ++i)
        ASSERT_EQ(d.decode_bit(dstore, decisions[i].first), int(decisions[i].second)) << i;

    const std::vector<std::optional<std::int32_t>> values = {
        std::nullopt, 0, -1, 4, 3, 19, 20, 83, 84, 339, 340, 4435, 4436, -4436, 2'147'483'647,
        -2'147'483'647 - 1};
    mq::MqEncoder ie;
    symbols::IntCoder coder;
    std::vector<std::uint8_t> ids;
    for (const auto& v : values) {
        coder.encode(ie, v);
        symbols::encode_symbol_id(ie, ids, 5, std::uint32_t(v.value_or(7)) & 31);
    }
    const ByteVec icoded = std::move(ie).finish();
    lurra_jbig2::ArithmeticDecoder id(icoded);
    lurra_jbig2::IntegerDecoder idec;
    lurra_jbig2::SymbolIdDecoder sdec(5);
    for (const auto& v : values) {
        EXPECT_EQ(idec.decode(id), v);
        EXPECT_EQ(sdec.decode(id), std::uint32_t(v.value_or(7)) & 31);
    }
}

// A decision repeated through `encode_repeated` codes as the same number
// of single decisions: the same bytes, the same context afterwards. The
// cases start in every kind of state (fresh, adapted to the most confident
// one, just past a switch of the more probable symbol), repeat the more and
// the less probable decision, and run long enough to cross many
// renormalisations and byte outputs.
TEST(Jbig2Encoding, RepeatedDecisionsCodeAsSingleOnes) {
    struct Case {
        const char* name;
        std::uint32_t lead_ones, lead_zeros;  // decisions on the context before the run
        bool bit;
        std::size_t count;
    };
    const Case cases[] = {
        {"none", 0, 0, false, 0},
        {"one on a fresh context", 0, 0, false, 1},
        {"zeros on a fresh context", 0, 0, false, 5'000},
        {"ones on a fresh context", 0, 0, true, 3},
        {"zeros on a confident context", 0, 2'000, false, 100'000},
        {"a few zeros on a confident context", 0, 2'000, false, 60},
        {"a one on a confident context", 0, 2'000, true, 1},
        {"ones on a confident context", 0, 2'000, true, 40},
        {"zeros after the symbol switched", 3, 0, false, 700},
        {"ones after the symbol switched", 3, 0, true, 70'000},
        {"zeros on a context that adapts to ones", 400, 0, false, 9},
    };
    for (const Case& c : cases)
        for (std::uint32_t seed = 0; seed < 4; ++seed) {
            // The same random decisions on other contexts first, so that A
            // and C start the run in varied places.
            mq::MqEncoder single, repeated;
            std::vector<std::uint8_t> a(4, 0), b(4, 0);
            std::mt19937 g(seed);
            const std::uint32_t lead = 37 + 101 * seed;
            for (std::uint32_t i = 0; i < lead; ++i) {
                const std::uint32_t cx = 1 + g() % 3;
                const bool bit = g() % 4 == 0;
                single.encode(a[cx], bit);
                repeated.encode(b[cx], bit);
            }
            for (std::uint32_t i = 0; i < c.lead_ones + c.lead_zeros; ++i) {
                single.encode(a[0], i < c.lead_ones);
                repeated.encode(b[0], i < c.lead_ones);
            }
            for (std::size_t i = 0; i < c.count; ++i) single.encode(a[0], c.bit);
            repeated.encode_repeated(b[0], c.bit, c.count);
            EXPECT_EQ(a[0], b[0]) << c.name << ", seed " << seed;
            // A decision after the run shows A and C agree as well.
            single.encode(a[1], true);
            repeated.encode(b[1], true);
            EXPECT_EQ(std::move(single).finish(), std::move(repeated).finish()) << c.name << ", seed " << seed;

            // The same run through a local copy of the registers, between
            // decisions on another context made through the copy.
            mq::MqEncoder plain, local;
            std::vector<std::uint8_t> p(4, 0), q(4, 0);
            for (std::uint32_t i = 0; i < c.lead_ones + c.lead_zeros; ++i) {
                plain.encode(p[0], i < c.lead_ones);
                local.encode(q[0], i < c.lead_ones);
            }
            plain.encode(p[2], seed % 2 == 1);
            for (std::size_t i = 0; i < c.count; ++i) plain.encode(p[0], c.bit);
            plain.encode(p[2], true);
            {
                mq::MqEncoder::Local coder(local);
                coder.encode(q[2], seed % 2 == 1);
                coder.encode_repeated(q[0], c.bit, c.count);
                coder.encode(q[2], true);
            }
            // Even decisions after it carry every bit of C into the bytes.
            for (std::uint32_t i = 0; i < 300; ++i) {
                const bool bit = (i * 7 + seed) % 3 == 0;
                plain.encode(p[3], bit);
                local.encode(q[3], bit);
            }
            EXPECT_EQ(p, q) << c.name << ", seed " << seed;
            EXPECT_EQ(std::move(plain).finish(), std::move(local).finish()) << c.name << ", seed " << seed;
        }
}

// Rows handed over by a row fill code as the same rows packed: every
// width's end of row, white stretches that reach the end, marks at the
// edges, repeated rows with typical prediction on and off, and the limit.
TEST(Jbig2Encoding, RowFillCodesAsPackedRows) {
    struct Case {
        std::uint32_t width, height;
        int density;
    };
    const std::vector<Case> cases = {{1, 1, 50},    {1, 40, 30},   {2, 9, 50},    {3, 20, 10},  {7, 30, 20},
                                     {8, 30, 20},   {9, 30, 20},   {15, 12, 90},  {16, 50, 3},  {17, 50, 1},
                                     {64, 64, 0},   {64, 64, 100}, {100, 80, 2},  {257, 31, 50}, {300, 120, 1},
                                     {1000, 60, 0}};
    for (const Case& c : cases) {
        ByteVec rows = raster(c.width, c.height, c.width * 7 + c.height, c.density);
        const std::size_t row = (std::size_t(c.width) + 7) / 8;
        // Some rows repeat the one above, a few are white, and where the
        // width allows, the first and last columns are black.
        for (std::uint32_t y = 1; y < c.height; ++y) {
            if (y % 5 == 2) std::copy_n(rows.begin() + std::ptrdiff_t(row * (y - 1)), row, rows.begin() + std::ptrdiff_t(row * y));
            if (y % 11 == 4) std::fill_n(rows.begin() + std::ptrdiff_t(row * y), row, 0xFF);
            if (y % 7 == 3) {
                rows[row * y] &= 0x7F;
                const std::uint32_t x = c.width - 1;
                rows[row * y + x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
            }
        }
        const RowFill fill = [&](std::uint32_t y, std::uint8_t* out) {
            for (std::uint32_t x = 0; x < c.width; ++x) out[x] = ((rows[row * y + x / 8] >> (7 - x % 8)) & 1) ^ 1;
        };
        for (const bool tpgdon : {true, false}) {
            const auto packed = code_generic(rows, c.width, c.height, tpgdon);
            const auto filled = code_generic_rows(fill, c.width, c.height, tpgdon);
            ASSERT_TRUE(packed && filled);
            EXPECT_EQ(*filled, *packed) << c.width << " x " << c.height << ", tpgdon " << tpgdon;
            // A limit the coding reaches gives nothing, as the packed one.
            if (packed->size() > 8) {
                const std::size_t limit = packed->size() / 2;
                EXPECT_EQ(code_generic_rows(fill, c.width, c.height, tpgdon, limit).has_value(),
                          code_generic(rows, c.width, c.height, tpgdon, limit).has_value())
                    << c.width << " x " << c.height;
            }
        }
    }
}

// The four ways of coding a decision (on the coder or through a local copy
// of its registers, branching on the decision or not) give the same bytes
// and leave the same contexts, whatever the mix of decisions: nearly all
// one way (long runs without renormalising), even (a renormalisation and
// often a byte at every decision), switching symbols, and context bytes
// outside the state table (left alone, nothing coded). Local copies come
// and go between runs of direct decisions.
TEST(Jbig2Encoding, EveryFormOfDecisionCodesTheSame) {
    struct Case {
        const char* name;
        std::uint32_t contexts;
        std::uint32_t ones_per_mille;
        std::size_t count;
    };
    const Case cases[] = {
        {"almost all zeros", 4, 3, 30'000},  {"mostly zeros", 16, 150, 20'000},
        {"even", 4'096, 500, 20'000},         {"mostly ones", 8, 900, 20'000},
        {"one context, even", 1, 500, 5'000}, {"alternating runs", 2, 0, 20'000},
    };
    for (const Case& c : cases)
        for (std::uint32_t seed = 0; seed < 3; ++seed) {
            std::mt19937 g(seed);
            std::vector<std::pair<std::uint32_t, bool>> decisions;
            for (std::size_t i = 0; i < c.count; ++i) {
                const bool bit = c.ones_per_mille ? g() % 1000 < c.ones_per_mille : (i / 37) % 2 == 1;
                decisions.push_back({std::uint32_t(g() % c.contexts), bit});
            }
            std::vector<ByteVec> coded;
            std::vector<std::vector<std::uint8_t>> stores;
            for (int form = 0; form < 4; ++form) {
                mq::MqEncoder e;
                std::vector<std::uint8_t> store(c.contexts + 2, 0);
                // Two context bytes no state has: no decision is coded on them.
                store[c.contexts] = 0x2F;
                store[c.contexts + 1] = 0xFF;
                for (std::size_t at = 0; at < decisions.size();) {
                    const std::size_t end = std::min(decisions.size(), at + 1 + g() % 700);
                    auto code = [&](auto& coder) {
                        for (; at < end; ++at) {
                            const auto [cx, bit] = decisions[at];
                            std::uint8_t& context = at % 97 == 0 ? store[c.contexts + at % 2] : store[cx];
                            if (form % 2 == 0)
                                coder.encode(context, bit);
                            else
                                coder.encode_branch_free(context, bit);
                        }
                    };
                    if (form < 2 || (at / 700) % 3 == 0) {
                        code(e);
                    } else {
                        mq::MqEncoder::Local local(e);
                        code(local);
                    }
                }
                coded.push_back(std::move(e).finish());
                stores.push_back(store);
            }
            for (int form = 1; form < 4; ++form) {
                EXPECT_EQ(coded[form], coded[0]) << c.name << ", seed " << seed << ", form " << form;
                EXPECT_EQ(stores[form], stores[0]) << c.name << ", seed " << seed << ", form " << form;
            }
            EXPECT_EQ(stores[0][c.contexts], 0x2F);
            EXPECT_EQ(stores[0][c.contexts + 1], 0xFF);
        }
}

}  // namespace
}  // namespace dovel_filters::jbig2
