#include "filters/predictor.h"

#include <gtest/gtest.h>

#include "filters/test_util.h"

namespace dovel_filters::predictor {
namespace {

Params png(std::int64_t predictor, std::int64_t columns, std::int64_t colors = 1, std::int64_t bpc = 8) {
    return Params{predictor, colors, bpc, columns, 1};
}

TEST(Predictor, LayoutErrors) {
    struct Case {
        Params params;
        std::string error;
    };
    const Case cases[] = {
        {Params{2, 1, 3, 1, 1}, "invalid BitsPerComponent 3"},
        {Params{12, 0, 8, 1, 1}, "invalid Colors 0"},
        {Params{12, 256, 8, 1, 1}, "invalid Colors 256"},
        {Params{12, 1, 8, 0, 1}, "invalid Columns 0"},
        {Params{12, 255, 16, INT64_C(1) << 60, 1}, "Columns 1152921504606846976 too large"},
    };
    for (const auto& c : cases) {
        auto r = decode(c.params, ByteVec(10, 1), "FlateDecode", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error.message(), "FlateDecode: corrupt data: " + c.error);
        EXPECT_TRUE(r.error().partial.empty());
        EXPECT_EQ(encode(c.params, ByteVec(10, 1)).error().message(), "unsupported filter: " + c.error);
    }
    auto r = decode(Params{3, 1, 8, 1, 1}, ByteVec(4), "LZWDecode", std::nullopt);
    EXPECT_EQ(r.error().error.message(), "LZWDecode: corrupt data: invalid Predictor 3");
    EXPECT_EQ(encode(Params{3, 1, 8, 1, 1}, {}).error().message(), "unsupported filter: Predictor 3");
}

// Huge /Columns with little data: rows are bounded by the data, nothing is
// allocated from the parameters.
TEST(Predictor, HugeColumnsWithSmallData) {
    const Params p = png(12, INT64_C(1) << 58);
    auto r = decode(p, ByteVec{2, 1, 2, 3}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (ByteVec{1, 2, 3}));
    auto t = decode(Params{2, 1, 8, INT64_C(1) << 58, 1}, ByteVec{1, 1, 1}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (ByteVec{1, 2, 3}));
    auto e = encode(p, ByteVec{1, 2, 3});
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (ByteVec{2, 1, 2, 3}));
}

TEST(Predictor, PngRowsEachType) {
    // Two rows of 3 bytes, one pixel = 1 byte; each row with its own type.
    // Row 0 type 1 (Sub): 10, +5, +5 -> 10 15 20.
    // Row 1 type 4 (Paeth): decoded against row 0.
    const ByteVec data{1, 10, 5, 5, 4, 1, 1, 1};
    auto r = decode(png(15, 3), data, "FlateDecode", std::nullopt);
    ASSERT_TRUE(r);
    // Paeth: j0: a=0,b=10,c=0 -> p=10, pick b=10 -> 11; j1: a=11,b=15,c=10 ->
    // p=16, da=5, db=1, dc=6 -> b=15 -> 16; j2: a=16,b=20,c=15 -> p=21 -> b -> 21.
    EXPECT_EQ(*r, (ByteVec{10, 15, 20, 11, 16, 21}));
    // Average of left 200 and up 100 is 150, not the wrapped 8-bit sum.
    auto avg = decode(png(13, 2), ByteVec{0, 100, 100, 3, 0, 0}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(avg);
    // Row 1 j0: up 100 >> 1 = 50; j1: (50 + 100) / 2 = 75.
    EXPECT_EQ(*avg, (ByteVec{100, 100, 50, 75}));
    auto avg2 = decode(png(13, 2), ByteVec{0, 0, 100, 3, 200, 0}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(avg2);
    EXPECT_EQ((*avg2)[3], 150);
}

TEST(Predictor, PngFailures) {
    auto bad = decode(png(12, 2), ByteVec{0, 1, 2, 5, 3, 4}, "FlateDecode", std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().error.message(), "FlateDecode: corrupt data: invalid PNG filter type 5");
    EXPECT_EQ(bad.error().partial, (ByteVec{1, 2}));
    // Ten rows of 100 bytes without type bytes, with the image row count.
    const ByteVec samples = testing::random_bytes(1000, 1, 4);
    auto missing = decode(png(12, 100), samples, "FlateDecode", 10u);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error.message(),
              "FlateDecode: corrupt data: PNG predictor 12 declared, but its 10 rows carry no filter-type "
              "bytes: read as unpredicted samples");
    EXPECT_EQ(missing.error().partial, samples);
    // Without the row count the same bytes read as type byte + 100 bytes rows.
    auto rows = decode(png(12, 100), samples, "FlateDecode", std::nullopt);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1000u - 10u);
    // A final lone type byte gives nothing; a short last row is kept.
    auto tail = decode(png(10, 2), ByteVec{0, 1, 2, 0, 3}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, (ByteVec{1, 2, 3}));
    auto lone = decode(png(10, 2), ByteVec{0, 1, 2, 0}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(lone);
    EXPECT_EQ(*lone, (ByteVec{1, 2}));
}

TEST(Predictor, Png15ChoosesPerRow) {
    // A row of equal bytes: Sub scores lower than None.
    auto e = encode(png(15, 4), ByteVec{200, 200, 200, 200});
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)[0], 1);
    // All types score equally on a zero row: stays None.
    auto z = encode(png(15, 4), ByteVec(4, 0));
    ASSERT_TRUE(z);
    EXPECT_EQ((*z)[0], 0);
    // Second row equal to the first: Up wins.
    auto up = encode(png(15, 3), ByteVec{9, 50, 120, 9, 50, 120});
    ASSERT_TRUE(up);
    EXPECT_EQ((*up)[4], 2);
}

TEST(Predictor, TiffAllDepths) {
    // 16-bit: big-endian pairs with carry from the low byte.
    auto w = decode(Params{2, 1, 16, 2, 1}, ByteVec{0x00, 0xFF, 0x00, 0x01}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (ByteVec{0x00, 0xFF, 0x01, 0x00}));
    // 1-bit: no carry between samples: 1,1 -> 1,0 (mod 2).
    auto b = decode(Params{2, 1, 1, 8, 1}, ByteVec{0b11000000}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, ByteVec{0b10000000});
    // 2-bit and 4-bit, two colours: each colour accumulates separately.
    auto q = decode(Params{2, 2, 4, 2, 1}, ByteVec{0x12, 0x34}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, (ByteVec{0x12, 0x46}));
    auto d = decode(Params{2, 1, 2, 4, 1}, ByteVec{0b01010101}, "FlateDecode", std::nullopt);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, ByteVec{0b01101100});
    // 8-bit with 3 colours over two rows: rows restart.
    auto c = decode(Params{2, 3, 8, 2, 1}, ByteVec{1, 2, 3, 1, 1, 1, 5, 5, 5, 1, 1, 1}, "FlateDecode",
                    std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (ByteVec{1, 2, 3, 2, 3, 4, 5, 5, 5, 6, 6, 6}));
}

}  // namespace
}  // namespace dovel_filters::predictor
