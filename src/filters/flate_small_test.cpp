// The compressor for small streams: every input comes back exactly through
// zlib and through our own Flate decoding, the zlib header is the one
// readers expect, and sizes stay close to flate::encode's.
#include "filters/flate_small.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "filters/flate.h"
#include "filters/pipeline.h"
#include "filters/test_util.h"

namespace dovel_filters {
namespace {

// Content of the kind comment appearances hold: operators and numbers.
ByteVec appearance_like(std::size_t points, std::uint64_t seed) {
    std::string s = "q 0 0 1 RG 2 w 1 J 1 j\n";
    double x = 6.0 + static_cast<double>(seed % 7), y = 36;
    for (std::size_t i = 0; i < points; ++i) {
        s += fmt::format("{:.3f} {:.3f} {:.3f} {:.3f} {:.3f} {:.3f} c\n", x, y, x + 0.17, y + 0.66, x + 0.33,
                         y + 1.3);
        x += 0.5;
        y = 36 + 20 * std::sin(static_cast<double>(i) * 0.1 + static_cast<double>(seed));
    }
    s += "S Q\n";
    return testing::bytes(s);
}

// Bytes whose values are used with very unequal frequencies (value k about
// 2^-k of the time), which gives deep codes.
ByteVec skewed(std::size_t n, std::uint64_t seed) {
    ByteVec r = testing::random_bytes(n, seed, 256);
    for (auto& b : r) b = static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(b) | 0x100u) * 17);
    return r;
}

std::vector<std::pair<std::string, ByteVec>> inputs() {
    std::vector<std::pair<std::string, ByteVec>> v;
    v.emplace_back("empty", ByteVec{});
    v.emplace_back("one byte", ByteVec{0x41});
    v.emplace_back("two bytes", ByteVec{0, 0xFF});
    for (std::size_t n : {3u, 4u, 5u, 31u, 127u, 258u, 259u, 600u, 1023u, 1024u, 1025u, 4099u, 70000u}) {
        v.emplace_back(fmt::format("random {}", n), testing::random_bytes(n, n, 256));
        v.emplace_back(fmt::format("three values {}", n), testing::random_bytes(n, n + 1, 3));
        v.emplace_back(fmt::format("one value {}", n), ByteVec(n, static_cast<std::uint8_t>(n)));
        v.emplace_back(fmt::format("skewed {}", n), skewed(n, n));
        ByteVec ramp(n);
        for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<std::uint8_t>(i * 3 + (i / 50) * 7);
        v.emplace_back(fmt::format("ramp {}", n), std::move(ramp));
    }
    for (std::size_t points : {1u, 3u, 10u, 20u, 200u})
        v.emplace_back(fmt::format("appearance of {} curves", points), appearance_like(points, points));
    // Matches at every distance up to the window, and of every length.
    ByteVec far = testing::random_bytes(300, 9, 256);
    for (std::size_t len = 3; len <= 258; len += 5) {
        const std::size_t from = far.size() - std::min(far.size(), len * 3);
        for (std::size_t i = 0; i < len; ++i) far.push_back(far[from + i]);
    }
    v.emplace_back("matches of every length", far);
    ByteVec window = testing::random_bytes(40000, 10, 256);
    window.insert(window.end(), window.begin(), window.begin() + 600);
    window.insert(window.end(), window.begin() + 7000, window.begin() + 7300);
    v.emplace_back("matches across the window", std::move(window));
    // Path data past the 4 MiB that the general compressor codes whole.
    ByteVec large;
    while (large.size() < (5u << 20)) {
        const ByteVec piece = appearance_like(50, large.size());
        large.insert(large.end(), piece.begin(), piece.end());
    }
    v.emplace_back("5 MiB", std::move(large));
    return v;
}

ByteVec inflate_with_zlib(const ByteVec& z, std::size_t expected) {
    ByteVec out(expected + 1);
    uLongf n = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())) != Z_OK) return {0xDE, 0xAD};
    out.resize(n);
    return out;
}

TEST(FlateSmall, EveryInputInflatesToItselfUnderAValidHeader) {
    const Chain chain{{Filter::Flate, {}}};
    for (const auto& [name, plain] : inputs()) {
        SCOPED_TRACE(name);
        const ByteVec z = flate_small::encode(plain);
        ASSERT_GE(z.size(), 6u);
        EXPECT_EQ(z[0], 0x78);  // deflate, 32 KiB window
        EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);
        EXPECT_EQ(z[1] & 0x20, 0);  // no preset dictionary
        EXPECT_EQ(inflate_with_zlib(z, plain.size()), plain);
        auto back = decode(chain, z, plain.size() + 1);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
    }
}

// Many small inputs of varied statistics, each round-tripped: the
// dynamic codes' lengths, their run-length description and the choice of
// block all vary.
TEST(FlateSmall, ManySmallInputsInflateToThemselves) {
    for (std::uint64_t seed = 0; seed < 600; ++seed) {
        const std::size_t n = 1 + (seed * 37) % 1024;
        ByteVec plain;
        switch (seed % 4) {
            case 0: plain = testing::random_bytes(n, seed, 2 + static_cast<unsigned>(seed % 60)); break;
            case 1: plain = skewed(n, seed); break;
            case 2: plain = appearance_like(1 + seed % 12, seed); break;
            default: {
                plain = testing::random_bytes(n, seed, 256);
                for (std::size_t i = 8; i < plain.size(); ++i)
                    if ((i / 16) % 3 == 0) plain[i] = plain[i - 1 - seed % 7];
            }
        }
        if (plain.size() > flate_small::kMaxSmall) plain.resize(flate_small::kMaxSmall);
        SCOPED_TRACE(fmt::format("seed {} size {}", seed, plain.size()));
        ASSERT_EQ(inflate_with_zlib(flate_small::encode(plain), plain.size()), plain);
    }
}

// The shortest block is chosen: nothing is longer than its bytes stored
// (the header, the block's 5 bytes, the data, the checksum), larger
// incompressible inputs are stored, and typical appearance content
// compresses within a few per cent of flate::encode (within 10% for path
// data past 1 KiB).
TEST(FlateSmall, SizesStayCloseToTheGeneralCompressor) {
    for (std::size_t n : {1u, 50u, 700u, 1024u}) {
        const ByteVec noise = testing::random_bytes(n, n * 3, 256);
        const std::size_t stored = 2 + 5 + n + 4;
        if (n >= 700) {
            EXPECT_EQ(flate_small::encode(noise).size(), stored) << n;
        }
        EXPECT_LE(flate_small::encode(noise).size(), stored) << n;
    }
    // Past 1 KiB, path data is coded at a faster level, within 10%; text
    // content at a level between (this regular text loses more there than
    // comments' text boxes, about 5%), far from the faster level's 45%.
    for (std::size_t points : {2u, 8u, 20u, 200u}) {
        std::size_t ours = 0, general = 0;
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            const ByteVec plain = appearance_like(points, seed);
            ours += flate_small::encode(plain).size();
            general += flate::encode(plain).size();
        }
        EXPECT_LE(ours, general * (points > 20 ? 110 : 106) / 100) << points << " curves";
    }
    for (std::size_t glyphs : {10u, 40u, 400u}) {
        std::size_t ours = 0, general = 0;
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            std::string text = "BT\n/Helv 10 Tf\n0 0 0 rg\n";
            for (std::size_t g = 0; g < glyphs; ++g)
                text += fmt::format("{}1 0 0 1 {:.3f} {:.1f} Tm ({:c}) Tj\n", g % 5 == 0 ? "/F1 10 Tf " : "",
                                    9 + 1.2 * static_cast<double>(g % 70) + static_cast<double>(seed) * 0.01,
                                    126.2 - 12 * static_cast<double>(g / 70), static_cast<char>(1 + (g * 7 + seed) % 5));
            text += "ET\n";
            ours += flate_small::encode(testing::bytes(text)).size();
            general += flate::encode(testing::bytes(text)).size();
        }
        EXPECT_LE(ours, general * (glyphs > 40 ? 125 : 106) / 100) << glyphs << " glyphs";
    }
    std::string text;
    for (int line = 0; line < 8; ++line)
        text += fmt::format("BT /Helv 12 Tf 0 g 2 {} Td (A note, line {}) Tj ET\n", 90 - 13.5 * line, line);
    EXPECT_LT(flate_small::encode(testing::bytes(text)).size(), text.size() / 2);
}

// Inputs coded again, in another order and among others that share their
// length and all but one byte, come back as the same bytes as the first
// time, each inflating to its own input.
TEST(FlateSmall, RepeatedInputsComeBackAsTheirOwnCoding) {
    std::vector<ByteVec> plains;
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        plains.push_back(appearance_like(1 + seed % 5, seed / 5));
        // Same length, one byte apart: the colour of a note.
        plains.push_back(testing::bytes(fmt::format("{} 0 0 rg 6 6 m 30 18 l S\n", seed % 10)));
    }
    plains.push_back(ByteVec{});
    std::vector<ByteVec> first;
    for (const auto& p : plains) first.push_back(flate_small::encode(p));
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < plains.size(); ++k) {
            const std::size_t i = round == 1 ? plains.size() - 1 - k : (k * 7 + round) % plains.size();
            SCOPED_TRACE(fmt::format("round {} input {}", round, i));
            const ByteVec again = flate_small::encode(plains[i]);
            ASSERT_EQ(again, first[i]);
            ASSERT_EQ(inflate_with_zlib(again, plains[i].size()), plains[i]);
        }
    }
}

TEST(FlateSmall, ThreadsCompressAlike) {
    const auto all = inputs();
    std::vector<ByteVec> expected;
    for (const auto& [name, plain] : all) expected.push_back(flate_small::encode(plain));
    std::vector<std::vector<ByteVec>> got(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < got.size(); ++t)
            threads.emplace_back([&, t] {
                for (std::size_t k = all.size(); k-- > 0;) got[t].push_back(flate_small::encode(all[k].second));
            });
    }
    for (auto& g : got) {
        std::reverse(g.begin(), g.end());
        EXPECT_EQ(g, expected);
    }
}

// Short inputs, coded here and through flate::encode, make no full-size
// compressor on their thread (whose tables a first use touches at 128 KiB
// and more); the first longer input makes one of its level, once.
TEST(FlateSmall, ShortInputsMakeNoFullSizeCompressor) {
    std::thread([] {
        for (std::uint64_t seed = 0; seed < 50; ++seed) {
            const ByteVec plain = appearance_like(1 + seed % 20, seed);
            if (plain.size() > flate_small::kMaxSmall) continue;
            ASSERT_EQ(inflate_with_zlib(flate_small::encode(plain), plain.size()), plain);
            ASSERT_EQ(inflate_with_zlib(flate::encode(plain), plain.size()), plain);
        }
        EXPECT_EQ(flate_small::compressors_made(), 0u);
        EXPECT_EQ(flate::full_compressors_made(), 0u);
        const ByteVec longer = appearance_like(200, 1);
        ASSERT_GT(longer.size(), flate_small::kMaxSmall);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(inflate_with_zlib(flate_small::encode(longer), longer.size()), longer);
            ASSERT_EQ(inflate_with_zlib(flate::encode(longer), longer.size()), longer);
        }
        EXPECT_EQ(flate_small::compressors_made(), 1u);
        EXPECT_EQ(flate::full_compressors_made(), 1u);
    }).join();
}

}  // namespace
}  // namespace dovel_filters
