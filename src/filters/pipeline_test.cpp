#include "filters/pipeline.h"

#include <gtest/gtest.h>

#include "filters/encode.h"
#include "filters/flate.h"
#include "filters/test_util.h"

namespace dovel_filters {
namespace {

using testing::bytes;
using testing::stage;
using testing::text;

const ByteVec& sample() {
    static const ByteVec s = [] {
        ByteVec v;
        for (int i = 0; i < 20000; ++i) v.push_back(static_cast<std::uint8_t>("content stream "[i % 15] + i / 1000));
        return v;
    }();
    return s;
}

ByteVec truncated_flate() {
    ByteVec z = flate::encode(sample());
    z.resize(z.size() / 2);
    return z;
}

TEST(Pipeline, EmptyChain) {
    const ByteVec in(100, 'x');
    auto r = run({}, in, 10, false, 0, true, false, std::nullopt);
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(*r.bytes, in);
    std::uint64_t work = 1000;
    auto s = spending({}, in, 10, work, true, std::nullopt);
    EXPECT_EQ(s.error(), FilterError::limit(10));
}

// The last run names its input only when it was one Flate stage without a
// predictor that skipped a zlib header and inflated to the final block.
TEST(Pipeline, LastWholeZlibNamesOnlyACleanInflation) {
    const ByteVec z = flate::encode(sample());
    const ByteVec raw(z.begin() + 2, z.end());
    Params png;
    png.predictor = 12;
    png.columns = 1;
    // A stored block read raw whose first two bytes pass as a zlib header;
    // from behind that header the data fails at once, so the raw reading is
    // what the chain answers.
    ByteVec header_like = {0x08, 0x1D, 0x00, 0xE2, 0xFF};
    header_like.insert(header_like.end(), 29, 'a');
    for (std::uint8_t b : {0x01, 0x00, 0x00, 0xFF, 0xFF}) header_like.push_back(b);
    ByteVec dictionary = z;
    dictionary[1] = 0x20 | 0x1F;  // FDICT
    dictionary[1] = static_cast<std::uint8_t>(dictionary[1] - (dictionary[0] * 256 + dictionary[1]) % 31);
    struct Case {
        const char* name;
        Chain chain;
        ByteVec data;
        bool whole;
        bool decodes;
    } cases[] = {
        {"zlib stream", {stage(Filter::Flate)}, z, true, true},
        {"raw deflate", {stage(Filter::Flate)}, raw, false, true},
        {"cut short", {stage(Filter::Flate)}, truncated_flate(), false, false},
        {"with a predictor", {stage(Filter::Flate, png)}, flate::encode(bytes(std::string_view("\0Q", 2))), false,
         true},
        {"header-like raw data", {stage(Filter::Flate)}, header_like, false, true},
        {"preset dictionary", {stage(Filter::Flate)}, dictionary, false, false},
        {"two stages", {stage(Filter::AsciiHex), stage(Filter::Flate)}, bytes("78"), false, false},
    };
    for (const auto& c : cases) {
        // A clean run first, so that each case must clear what it left.
        (void)run({stage(Filter::Flate)}, z, 1 << 20, false, 0, false, false, std::nullopt);
        ASSERT_EQ(last_whole_zlib().data(), z.data());
        auto r = run(c.chain, c.data, 1 << 20, false, 0, false, false, std::nullopt);
        EXPECT_EQ(bool(r.bytes) && !r.damaged, c.decodes) << c.name;
        const ByteView got = last_whole_zlib();
        EXPECT_EQ(got.data() == c.data.data() && got.size() == c.data.size(), c.whole) << c.name;
        if (!c.whole) EXPECT_TRUE(got.empty()) << c.name;
    }
    EXPECT_EQ(text(*run({stage(Filter::Flate)}, header_like, 1 << 20, false, 0, false, false, std::nullopt).bytes),
              std::string(29, 'a'));
    forget_whole_zlib();
    EXPECT_TRUE(last_whole_zlib().empty());
}

TEST(Pipeline, TolerantKeepsPrefixStrictFails) {
    const Chain chain{stage(Filter::Flate)};
    auto tolerant = decode_tolerant(chain, truncated_flate(), 1 << 20);
    ASSERT_TRUE(tolerant);
    EXPECT_TRUE(tolerant->damaged);
    ASSERT_GT(tolerant->bytes.size(), 1000u);
    EXPECT_TRUE(std::equal(tolerant->bytes.begin(), tolerant->bytes.end(), sample().begin()));
    auto strict = decode(chain, truncated_flate(), 1 << 20);
    EXPECT_EQ(strict.error().message(), "FlateDecode: corrupt data: unexpected end of deflate data");
    // Tolerance goes on with the next stage: hex then Flate.
    const ByteVec hex = *encode(Filter::AsciiHex, {}, truncated_flate());
    auto two = decode_tolerant({stage(Filter::AsciiHex), stage(Filter::Flate)}, hex, 1 << 20);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->bytes, tolerant->bytes);
    // A damaged first stage: the partial output goes through the next one.
    ByteVec bad_hex = hex;
    bad_hex[bad_hex.size() / 2] = 'G';
    auto partial = decode_tolerant({stage(Filter::AsciiHex), stage(Filter::Flate)}, bad_hex, 1 << 20);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->damaged);
}

TEST(Pipeline, FlateHeaders) {
    const ByteVec z = flate::encode(sample());
    // Raw deflate (no header) decodes too; trailing bytes are ignored.
    ByteVec raw(z.begin() + 2, z.end());
    raw.insert(raw.end(), {'j', 'u', 'n', 'k'});
    auto r = decode({stage(Filter::Flate)}, raw, 1 << 20);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, sample());
    // 78 9C followed by data damaged at once: retried from byte 0 as raw
    // deflate, which fails too, so the first failure stands.
    const ByteVec damaged{0x78, 0x9C, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(decode({stage(Filter::Flate)}, damaged, 100).error().is(FilterError::Kind::Corrupt));
    // Preset dictionary flag: refused without a second attempt.
    auto dict = decode({stage(Filter::Flate)}, ByteVec{0x78, 0xBB, 0, 0, 0, 1, 1, 2}, 100);
    EXPECT_EQ(dict.error().message(), "FlateDecode: corrupt data: zlib preset dictionary is not allowed in PDF");
}

TEST(Pipeline, OutputLimit) {
    const ByteVec z = flate::encode(sample());
    auto exact = decode({stage(Filter::Flate)}, z, sample().size());
    ASSERT_TRUE(exact);
    auto over = decode_tolerant({stage(Filter::Flate)}, z, sample().size() - 1);
    EXPECT_EQ(over.error(), FilterError::limit(sample().size() - 1));
    // The limit named is the caller's, even when a counted allowance was
    // what stopped the stage.
    auto counted = decode_tolerant_counted_each({stage(Filter::Flate)}, z, 1 << 20, 5000);
    EXPECT_EQ(counted.bytes.error(), FilterError::limit(1 << 20));
    std::uint64_t work = 5000 + z.size();
    auto spent = decode_tolerant_within({stage(Filter::Flate)}, z, 1 << 20, work);
    EXPECT_EQ(spent.error(), FilterError::image_work());
    EXPECT_EQ(work, 0u);
}

TEST(Pipeline, WorkCounting) {
    const ByteVec hex = *encode(Filter::AsciiHex, {}, sample());
    const ByteVec z = flate::encode(hex);
    auto r = decode_tolerant_counted({stage(Filter::Flate), stage(Filter::AsciiHex)}, z, 1 << 20);
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(*r.bytes, sample());
    EXPECT_EQ(r.spent, hex.size() + sample().size());
    // spending: input length, twice the Flate input as reserve, then output.
    std::uint64_t work = 10'000'000;
    auto s = decode_within({stage(Filter::Flate), stage(Filter::AsciiHex)}, z, 1 << 20, work);
    ASSERT_TRUE(s);
    EXPECT_EQ(work, 10'000'000 - z.size() - 2 * z.size() - hex.size() - sample().size());
    // Too small for the input.
    work = z.size() - 1;
    EXPECT_EQ(decode_within({stage(Filter::Flate)}, z, 1 << 20, work).error(), FilterError::image_work());
    EXPECT_EQ(work, 0u);
    // Enough for the input but not for the Flate reserve.
    work = z.size() + 2 * z.size() - 1;
    EXPECT_EQ(decode_within({stage(Filter::Flate)}, z, 1 << 20, work).error(), FilterError::image_work());
    // An unsupported chain charges nothing.
    work = 77;
    EXPECT_EQ(decode_within({stage(Filter::Dct)}, z, 1 << 20, work).error().message(), "unsupported filter: DCTDecode");
    EXPECT_EQ(work, 77u);
    // Through spending a stage limit passed with plenty of allowance stays Limit.
    work = 100'000'000;
    EXPECT_EQ(decode_within({stage(Filter::Flate)}, flate::encode(sample()), 100, work).error(),
              FilterError::limit(100));
}

TEST(Pipeline, PredictorAfterLzwAndFlate) {
    const Params p{15, 3, 8, 50, 1};
    const ByteVec img = testing::random_bytes(150 * 20, 9, 16);
    for (Filter f : {Filter(Filter::Flate), Filter(Filter::Lzw)}) {
        auto enc = encode(f, p, img);
        ASSERT_TRUE(enc);
        auto dec = decode({Stage{f, p}}, *enc, 1 << 20);
        ASSERT_TRUE(dec) << dec.error().message();
        EXPECT_EQ(*dec, img);
    }
    // The image row hint applies to the last Flate stage only.
    const Params p12{12, 1, 8, 100, 1};
    const ByteVec flat = testing::random_bytes(1000, 5);
    auto rows = run({Stage{Filter::Flate, p12}}, flate::encode(flat), 1 << 20, false, 0, false, false, 10u);
    ASSERT_TRUE(rows.bytes);
    EXPECT_TRUE(rows.damaged);
    EXPECT_EQ(*rows.bytes, flat);
}

// A small Flate stream that would inflate to gigabytes stops at the limit
// with a buffer of at most limit + 1 bytes.
TEST(Pipeline, DecodeBombStopsAtLimit) {
    constexpr std::uint64_t kLimit = 16u << 20;
    const ByteVec bomb = testing::zeros_deflated(256);  // 1 GiB
    const ByteVec small = testing::zeros_deflated(2);
    auto whole = decode({stage(Filter::Flate)}, small, 8u << 20);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->size(), 8u << 20);
    ASSERT_LT(bomb.size(), 2u << 20);
    auto r = decode_tolerant({stage(Filter::Flate)}, bomb, kLimit);
    EXPECT_EQ(r.error(), FilterError::limit(kLimit));
    auto raw = flate::inflate_raw(ByteView(bomb).subspan(2), kLimit);
    ASSERT_FALSE(raw);
    EXPECT_TRUE(raw.error().partial.empty());
}

}  // namespace
}  // namespace dovel_filters

namespace dovel_filters {
namespace {

// Random and mutated inputs through every filter with odd parameters: the
// runner answers with bytes within the limit or an error, never more.
TEST(Pipeline, HostileInputs) {
    const Params odd[] = {
        Params{}, Params{2, 3, 16, 7, 1}, Params{15, 255, 16, INT64_C(1) << 40, 0}, Params{12, 1, 1, 1, 1},
        Params{2, 1, 8, INT64_MAX, 1}, Params{14, 4, 8, 3, 1}, Params{11, -5, 8, 3, 1}, Params{13, 2, 4, 9, 7},
    };
    const Filter filters[] = {Filter::Flate, Filter::Lzw, Filter::AsciiHex, Filter::Ascii85, Filter::RunLength};
    constexpr std::uint64_t kLimit = 100'000;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        ByteVec junk = testing::random_bytes(300 + seed * 37, seed, seed % 3 == 0 ? 4 : 256);
        for (const Filter& f : filters) {
            // A valid encoding with a few bytes flipped, and plain junk.
            ByteVec mutated = *encode(f, {}, testing::random_bytes(2000, seed + 100, 5));
            for (std::size_t i = seed % 7; i < mutated.size(); i += 97) mutated[i] ^= std::uint8_t(seed | 1);
            for (const ByteVec* in : {&junk, &mutated}) {
                for (const Params& p : odd) {
                    auto r = decode_tolerant({Stage{f, p}, Stage{Filter::RunLength, {}}}, *in, kLimit);
                    if (r) {
                        EXPECT_LE(r->bytes.size(), kLimit);
                    }
                    std::uint64_t work = 50'000;
                    auto s = decode_tolerant_within({Stage{f, p}}, *in, kLimit, work);
                    if (s) {
                        EXPECT_LE(s->size(), kLimit);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace dovel_filters

namespace dovel_filters {
namespace {

// A damaged stage's partial output still goes through its predictor.
TEST(Pipeline, PartialOutputIsPredicted) {
    const Params p{12, 1, 8, 10, 1};
    const ByteVec plain = testing::random_bytes(100, 3, 50);
    ByteVec lzw = *encode(Filter::Lzw, p, plain);
    lzw.resize(lzw.size() / 2);
    lzw.back() = 0xFF;  // a code above the table
    lzw.push_back(0xFF);
    auto r = decode_tolerant({Stage{Filter::Lzw, p}}, lzw, 1 << 20);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->damaged);
    ASSERT_GE(r->bytes.size(), 20u);
    EXPECT_TRUE(std::equal(r->bytes.begin(), r->bytes.begin() + 20, plain.begin()));
}

// Data with a valid zlib header that is damaged at once is tried again as
// raw deflate; under an allowance that retry needs twice the reserve left.
TEST(Pipeline, FlateRetryNeedsAllowance) {
    // Raw deflate whose first two bytes also read as a zlib header (78 01): a
    // stored block of one byte, then an empty final block. Read from byte 2
    // it is damaged at once.
    const ByteVec data{0x78, 0x01, 0x00, 0xFE, 0xFF, 'h', 0x03, 0x00};
    auto ok = decode({stage(Filter::Flate)}, data, 100);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(testing::text(*ok), "h");
    // spending: the input (8), the reserve (16), then the retry needs 32 left.
    std::uint64_t work = 8 + 31;
    EXPECT_EQ(decode_within({stage(Filter::Flate)}, data, 100, work).error(), FilterError::image_work());
    EXPECT_EQ(work, 0u);
    work = 8 + 40;
    auto spent = decode_within({stage(Filter::Flate)}, data, 100, work);
    ASSERT_TRUE(spent);
    EXPECT_EQ(work, 40u - 16 - 16 - 1);
}

}  // namespace
}  // namespace dovel_filters
