// Property test: for every filter and predictor, decoding what the encoder
// wrote gives back the input, over random and structured inputs.
#include <gtest/gtest.h>

#include <thread>

#include "filters/encode.h"
#include "filters/pipeline.h"
#include "filters/test_util.h"

namespace dovel_filters {
namespace roundtrip_test {

// Some sizes sit around limits of the coders: 127 to 129 straddle the longest run of RunLength,
// and 70000 is more than the 65535 bytes a stored deflate block can hold. The list has 64 entries,
// four for each of the 15 sizes and four single ones.
std::vector<ByteVec> inputs() {
    std::vector<ByteVec> v;
    v.push_back({});
    v.push_back({0});
    v.push_back({0xFF, 0xFF});
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 127u, 128u, 129u, 257u, 1000u, 4099u, 70000u}) {
        v.push_back(testing::random_bytes(n, n, 256));
        v.push_back(testing::random_bytes(n, n + 1, 3));
        v.push_back(ByteVec(n, static_cast<std::uint8_t>(n)));
        ByteVec ramp(n);
        // Rises by 3 with a jump every 50 bytes: index 49 holds 147 and index 50 holds 157, so the
        // constant difference is broken at regular places.
        for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<std::uint8_t>(i * 3 + (i / 50) * 7);
        v.push_back(std::move(ramp));
    }
    ByteVec zeros_then_text(3000, 0);
    for (char c : std::string("BT /F1 12 Tf 72 712 Td (Hello) Tj ET\n")) zeros_then_text.push_back(std::uint8_t(c));
    v.push_back(std::move(zeros_then_text));
    return v;
}

// The default Params and 210 combinations: 5 depths, 3 colour counts, 2 widths and 7 predictors.
std::vector<Params> predictors() {
    std::vector<Params> v{Params{}};
    for (std::int64_t bpc : {1, 2, 4, 8, 16}) {
        for (std::int64_t colors : {1, 3, 4}) {
            // One column leaves no left pixel to predict from, and 17 columns at 1 bit with one
            // colour take 3 bytes a row, with 7 padding bits that must survive.
            for (std::int64_t columns : {1, 17}) {
                v.push_back(Params{2, colors, bpc, columns, 1});
                for (std::int64_t p = 10; p <= 15; ++p) v.push_back(Params{p, colors, bpc, columns, 1});
            }
        }
    }
    return v;
}

TEST(RoundTrip, EveryFilterAndPredictor) {
    const auto ins = inputs();
    for (Filter f : {Filter(Filter::AsciiHex), Filter(Filter::Ascii85), Filter(Filter::RunLength)}) {
        for (const auto& in : ins) {
            auto enc = encode(f, {}, in);
            ASSERT_TRUE(enc);
            auto dec = decode({Stage{f, {}}}, *enc, 1 << 24);
            ASSERT_TRUE(dec) << f.name() << ": " << dec.error().message();
            EXPECT_EQ(*dec, in) << f.name() << " " << in.size();
        }
    }
    for (Filter f : {Filter(Filter::Flate), Filter(Filter::Lzw)}) {
        for (const Params& base : predictors()) {
            for (std::int64_t early : {0, 1}) {
                // Flate is run with early_change 1 only, while LZW runs with both values.
                if (f.kind() == Filter::Flate && early == 0) continue;
                Params p = base;
                p.early_change = early;
                for (const auto& in : ins) {
                    // Inputs above 1000 bytes are tried only without prediction, so each setting
                    // with a predictor sees 55 of the 64 inputs.
                    if (in.size() > 1000 && p.predictor != 1) continue;
                    auto enc = encode(f, p, in);
                    ASSERT_TRUE(enc);
                    auto dec = decode({Stage{f, p}}, *enc, 1 << 24);
                    ASSERT_TRUE(dec) << f.name() << ": " << dec.error().message();
                    EXPECT_EQ(*dec, in) << f.name() << " predictor " << p.predictor << " bpc "
                                        << p.bits_per_component << " colors " << p.colors << " columns "
                                        << p.columns << " size " << in.size();
                }
            }
        }
    }
}

// A chain of encoders undone by the chain in reverse order.
TEST(RoundTrip, Chains) {
    const ByteVec in = testing::random_bytes(5000, 11, 7);
    // Rows are 30 bytes, so 5000 bytes make 166 full rows and one of 20, and the type bytes bring
    // the predicted data to 5167.
    const Params p{12, 3, 8, 10, 1};
    auto step1 = encode(Filter::Flate, p, in);
    auto step2 = encode(Filter::Ascii85, {}, *step1);
    auto step3 = encode(Filter::RunLength, {}, *step2);
    auto dec = decode({Stage{Filter::RunLength, {}}, Stage{Filter::Ascii85, {}}, Stage{Filter::Flate, p}}, *step3,
                      1 << 20);
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, in);
}

// Threads compressing at once each get the same bytes a lone caller gets,
// small streams (through the per-thread scratch) and larger ones alike, and
// every result reads back.
TEST(RoundTrip, FlateFromSeveralThreads) {
    const auto ins = inputs();
    std::vector<ByteVec> alone;
    for (const auto& in : ins) alone.push_back(encode_flate(in));
    // Each thread counts in its own slot, so no lock is needed, and the slots are read only after
    // the threads are joined.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread and round shift the starting input, so threads in the same round begin with
            // different data: thread 2 in round 3 starts at index 5. Each round still covers every
            // input once.
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = (t + round) % ins.size(), k = 0; k < ins.size(); ++k, i = (i + 1) % ins.size())
                    if (encode_flate(ins[i]) != alone[i]) ++mismatches[t];
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    const Chain chain{{Filter::Flate, {}}};
    for (std::size_t i = 0; i < ins.size(); ++i) {
        auto back = decode(chain, alone[i], 1u << 24);
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(*back, ins[i]) << i;
    }
}

}  // namespace roundtrip_test
}  // namespace dovel_filters
