#include "filters/ccitt.h"

#include <gtest/gtest.h>

#include "filters/test_util.h"

namespace dovel_filters::ccitt {
namespace {

constexpr std::uint64_t kPlenty = 1ull << 40;

// A packed 1-bit image (1 = white) with shapes: blocks, stripes, noise.
ByteVec test_image(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
    const std::uint32_t per_row = (width + 7) / 8;
    ByteVec img(std::size_t(per_row) * height, 0xFF);
    const ByteVec noise = testing::random_bytes(img.size(), seed);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            bool black = ((x / 7 + y / 5) % 3 == 0) || (x > width / 2 && y % 4 == 1) ||
                         (noise[y * per_row + x / 8] & (1 << (x % 8)) && seed % 2 == 1 && x % 5 == 0);
            if (x == 0 && y % 3 == 0) black = true;
            if (black) img[y * per_row + x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
        }
        // Bits after the last pixel are 0, as the decoder leaves them.
        if (width % 8) img[y * per_row + per_row - 1] &= std::uint8_t(0xFF << (8 - width % 8));
    }
    return img;
}

FaxParams params(std::int64_t k, std::int64_t columns, std::int64_t rows = 0) {
    FaxParams p;
    p.k = k;
    p.columns = columns;
    p.rows = rows;
    return p;
}

// Codes every row with the writer: one- or two-dimensionally, with EOLs.
ByteVec g3(const ByteVec& img, std::uint32_t width, std::uint32_t rows, std::int64_t k, bool eol, bool align) {
    FaxWriter w;
    Changes ref;
    const std::uint32_t per_row = (width + 7) / 8;
    for (std::uint32_t r = 0; r < rows; ++r) {
        Changes cur = row_changes(img.data() + per_row * r, width, true);
        if (align) w.align();
        if (eol) w.eol();
        const bool two_d = k > 0 && r % std::uint32_t(k) != 0;
        if (k > 0) w.bits(two_d ? 0 : 1, 1);
        if (two_d) w.row_2d(ref, cur, width);
        else w.row_1d(cur, width);
        ref = std::move(cur);
    }
    return w.finish();
}

TEST(Ccitt, EveryRunLengthRoundTrips) {
    // One row per run length, each coded as white run, black run, white rest.
    const std::uint32_t width = 6000;
    FaxWriter w;
    for (std::uint32_t len = 0; len <= 2700; ++len) {
        w.row_1d(Changes{len, std::min(width, 2 * len + 1)}, width);
    }
    const ByteVec data = w.finish();
    std::uint64_t work = kPlenty;
    auto r = decode_ccitt_within(data, params(0, width), 2701, work);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2701u * 750u);
    for (std::uint32_t len = 0; len <= 2700; len += 13) {
        const ByteVec expect_row = [&] {
            ByteVec row(750, 0xFF);
            for (std::uint32_t x = len; x < std::min(width, 2 * len + 1); ++x) row[x / 8] &= ~(0x80 >> (x % 8));
            return row;
        }();
        EXPECT_TRUE(std::equal(expect_row.begin(), expect_row.end(), r->begin() + len * 750)) << len;
    }
}

TEST(Ccitt, Group4RoundTrip) {
    for (std::uint32_t width : {1u, 7u, 8u, 33u, 1728u, 2551u}) {
        const std::uint32_t height = 23;
        for (std::uint64_t seed : {1, 2}) {
            const ByteVec img = test_image(width, height, seed);
            auto enc = encode_g4(img, width, height);
            ASSERT_TRUE(enc);
            std::uint64_t work = kPlenty;
            auto dec = decode_ccitt_within(*enc, params(-1, width, height), height, work);
            ASSERT_TRUE(dec);
            EXPECT_EQ(*dec, img) << width << " " << seed;
        }
    }
}

TEST(Ccitt, Group3RoundTrips) {
    const std::uint32_t width = 300, height = 17;
    const ByteVec img = test_image(width, height, 3);
    struct Case {
        std::int64_t k;
        bool eol, align;
    };
    for (const Case c : {Case{0, false, false}, Case{0, true, false}, Case{0, false, true}, Case{0, true, true},
                         Case{4, true, false}, Case{2, true, true}, Case{3, false, false}}) {
        const ByteVec data = g3(img, width, height, c.k, c.eol, c.align);
        FaxParams p = params(c.k, width);
        p.end_of_line = c.eol;
        p.encoded_byte_align = c.align;
        std::uint64_t work = kPlenty;
        auto dec = decode_ccitt_within(data, p, height, work);
        ASSERT_TRUE(dec);
        EXPECT_EQ(*dec, img) << c.k << c.eol << c.align;
    }
}

TEST(Ccitt, ParameterRulesAndCharge) {
    const ByteVec img = test_image(64, 20, 1);
    const ByteVec g4 = *encode_g4(img, 64, 20);
    // Rows 10 in the parameters and a height of 20: 10 rows.
    std::uint64_t work = kPlenty;
    EXPECT_EQ(decode_ccitt_within(g4, params(-1, 64, 10), 20, work)->size(), 80u);
    EXPECT_EQ(work, kPlenty - 10 * 8 - 4 * g4.size());
    work = kPlenty;
    EXPECT_EQ(decode_ccitt_within(g4, params(-1, 64, 0), 20, work)->size(), 160u);
    // Too wide: refused, the charge still spent.
    work = kPlenty;
    auto wide = decode_ccitt_within(g4, params(-1, 1'048'577), 2, work);
    EXPECT_EQ(wide.error().message(), "unsupported filter: CCITT fax rows 1048577 samples wide");
    EXPECT_EQ(work, kPlenty - 2 * 131073 - 4 * g4.size());
    work = kPlenty;
    EXPECT_TRUE(decode_ccitt_within(ByteVec{}, params(-1, 1'048'576), 1, work));
    // Not enough allowance.
    work = 100;
    EXPECT_EQ(decode_ccitt_within(g4, params(-1, 64), 20, work).error(), FilterError::image_work());
    EXPECT_EQ(work, 0u);
    // No rows: empty.
    work = kPlenty;
    EXPECT_TRUE(decode_ccitt_within(g4, params(-1, 64), 0, work)->empty());
}

TEST(Ccitt, DamageAndConventions) {
    const ByteVec img = test_image(64, 10, 1);
    const ByteVec g4 = *encode_g4(img, 64, 10);
    // Cut in the middle: the complete rows before the cut, no error.
    std::uint64_t work = kPlenty;
    auto cut = decode_ccitt_within(ByteView(g4).first(g4.size() / 2), params(-1, 64), 10, work);
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->size(), 80u);
    EXPECT_EQ(cut->size() % 8, 0u);
    EXPECT_TRUE(std::equal(cut->begin(), cut->end(), img.begin()));
    // BlackIs1 turns every pixel bit around; padding bits stay 0.
    const ByteVec odd = test_image(13, 4, 2);
    const ByteVec g4odd = *encode_g4(odd, 13, 4);
    FaxParams p = params(-1, 13);
    auto normal = decode_ccitt_within(g4odd, p, 4, work);
    p.black_is_1 = true;
    auto inverted = decode_ccitt_within(g4odd, p, 4, work);
    ASSERT_TRUE(normal && inverted);
    for (std::size_t i = 0; i < normal->size(); ++i) {
        const std::uint8_t mask = i % 2 == 0 ? 0xFF : 0xF8;
        EXPECT_EQ((*normal)[i] ^ (*inverted)[i], mask);
        EXPECT_EQ((*normal)[i] & ~mask, 0);
    }
    // Garbage never crashes and never returns a partial row.
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        const ByteVec junk = testing::random_bytes(200, seed);
        for (std::int64_t k : {-1, 0, 3}) {
            auto r = decode_ccitt_within(junk, params(k, 77), 1000, work);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->size() % 10, 0u);
        }
    }
}

// A row whose runs pass the width ends decoding; the rows before it stand.
TEST(Ccitt, RowRunningPastItsWidth) {
    const ByteVec img = test_image(64, 3, 1);
    FaxWriter w;
    for (std::uint32_t r = 0; r < 3; ++r) w.row_1d(row_changes(img.data() + 8 * r, 64, true), 64);
    w.row_1d(Changes{10, 90}, 100);  // coded for a wider row
    w.row_1d(Changes{}, 64);
    const ByteVec data = w.finish();
    std::uint64_t work = kPlenty;
    auto r = decode_ccitt_within(data, params(0, 64), 5, work);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, img);
    // The same in two dimensions: a vertical code pointing past the row.
    FaxWriter w2;
    w2.row_2d({}, Changes{}, 64);  // an all-white row: b1 of the next row is 64
    w2.bits(0b0000011, 7);         // VR3: a1 = 67, past the row
    w2.bits(1, 1);                 // V0 (would end a second row)
    const ByteVec g4 = w2.finish();
    auto r2 = decode_ccitt_within(g4, params(-1, 64), 2, work);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->size(), 8u);
}

TEST(Ccitt, AlignmentOffWhenDataStartsWithEol) {
    const ByteVec img = test_image(40, 6, 1);
    const ByteVec data = g3(img, 40, 6, 0, true, false);  // unaligned, EOL first
    FaxParams p = params(0, 40);
    p.encoded_byte_align = true;
    std::uint64_t work = kPlenty;
    auto r = decode_ccitt_within(data, p, 6, work);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, img);
}

TEST(Ccitt, ChangingElementsByBytes) {
    // Against a pixel-by-pixel reading: widths around byte edges, padding
    // bits set or clear, both polarities, whole bytes of one colour.
    for (std::uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 100u}) {
        for (std::uint64_t seed = 0; seed < 6; ++seed) {
            ByteVec row = testing::random_bytes((width + 7) / 8, seed);
            if (seed % 3 == 1) for (std::size_t i = 0; i + 1 < row.size(); i += 2) row[i] = 0xFF;
            if (seed % 3 == 2) for (std::size_t i = 0; i < row.size(); i += 3) row[i] = 0x00;
            for (bool one_is_white : {true, false}) {
                Changes want;
                bool black = false;
                for (std::uint32_t x = 0; x < width; ++x) {
                    const bool px = (((row[x / 8] >> (7 - x % 8)) & 1) != 0) != one_is_white;
                    if (px != black) {
                        want.push_back(x);
                        black = px;
                    }
                }
                Changes got = {99};
                row_changes_into(row.data(), width, one_is_white, got);
                EXPECT_EQ(got, want) << width << " " << seed << " " << one_is_white;
                EXPECT_EQ(row_changes(row.data(), width, one_is_white), want);
            }
        }
    }
}

TEST(Ccitt, EncodeG4Checks) {
    EXPECT_EQ(encode_g4(ByteVec(8192), 32768, 1).error().message(),
              "unsupported filter: CCITT Group 4 encoding of rows 32768 samples wide");
    EXPECT_EQ(encode_g4(ByteVec(1), 0, 1).error().message(),
              "unsupported filter: CCITT Group 4 encoding of rows 0 samples wide");
    EXPECT_EQ(encode_g4(ByteVec(1), 8, 0).error().message(),
              "unsupported filter: CCITT Group 4 encoding of an image without rows");
    EXPECT_EQ(encode_g4(ByteVec(3), 9, 2).error().message(),
              "CCITTFaxDecode: corrupt data: 3 bytes for 2 rows of 9 samples");
    // An all-white row is one V0 code; then EOFB and zero fill.
    auto white = encode_g4(ByteVec{0xFF}, 8, 1);
    ASSERT_TRUE(white);
    // 1 + 000000000001 000000000001 + 3 zero bits = 28 bits.
    EXPECT_EQ(*white, (ByteVec{0x80, 0x08, 0x00, 0x80}));
}

TEST(Rows, Jbig2RowsUseTheSameConvention) {
    Rows rows(10, 1);
    rows.jbig2_row(ByteVec{0b10000000, 0b01000000});  // black at 0 and 9
    EXPECT_EQ(rows.take(), (ByteVec{0b01111111, 0b10000000}));
    Rows inv(10, 1);
    inv.set_black_is_1(true);
    inv.jbig2_row(ByteVec{0b10000000, 0b01000000});
    EXPECT_EQ(inv.take(), (ByteVec{0b10000000, 0b01000000}));
}

}  // namespace
}  // namespace dovel_filters::ccitt
