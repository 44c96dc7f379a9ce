/*
 * Tests header_problem and components, with the built-in profile from srgb() as the sound
 * baseline. Most broken inputs are copies of it with a field or two changed, so that the exact
 * message can be compared. An empty string stands for "no problem" throughout.
 */
#include "preflight/icc_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "preflight/icc.h"

namespace dovel_preflight::icc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Overwrites in place and never grows the buffer, so b must already reach at + 4.
void put(Bytes& b, std::size_t at, const char* four) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(four[i]);
}

// Most significant byte first, as ICC stores numbers: 0x01020304 becomes the bytes 01 02 03 04.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The standard fixes the output of mt19937 for a given seed, so the same bytes come back on every
// run and platform.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

std::string problem(const Bytes& b, std::optional<std::int64_t> n, Use use) {
    return header_problem(b, n, use).value_or("");
}

TEST(IccHeader, TheBuiltInProfileIsSound) {
    const Bytes p = srgb();
    EXPECT_EQ(problem(p, 3, Use::OutputIntent), "");
    EXPECT_EQ(problem(p, 3, Use::ColourSpace), "");
    EXPECT_EQ(problem(p, std::nullopt, Use::OutputIntent), "");
    // Bytes after the profile's own size are allowed.
    Bytes padded = p;
    // The size field still says 2520 while the data now holds 2523 bytes; only a size larger than
    // the data is refused.
    padded.resize(p.size() + 3);
    EXPECT_EQ(problem(padded, 3, Use::ColourSpace), "");
}

TEST(IccHeader, EachBrokenPart) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::int64_t> n;
        Use use;
        std::string want;
    };
    const Bytes good = srgb();
    // Changes a copy, so `good` stays intact for the cases that follow.
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // The message depends on the order of the checks. The 1000-byte cut still holds the signature
    // at byte 36 and so gets as far as the size check. In "tag past the end", 132 + 4 is the
    // offset field of the first tag entry, and 2500 + 103 = 2603 exceeds 2520.
    const Case cases[] = {
        {"random", random_bytes(3000, 7), 3, Use::ColourSpace,
         "it has no 'acsp' signature, so it isn't an ICC profile"},
        {"cut to 60", Bytes(good.begin(), good.begin() + 60), 3, Use::OutputIntent,
         "it is 60 bytes long, shorter than the 128-byte ICC header"},
        {"cut to 1000", Bytes(good.begin(), good.begin() + 1000), 3, Use::OutputIntent,
         "its header gives a size of 2520 bytes, but the profile holds 1000"},
        {"version 5", with([](Bytes& b) { b[8] = 5; }), 3, Use::OutputIntent,
         "its version 5.1 isn't one of versions 2 to 4"},
        {"version 4.3", with([](Bytes& b) { b[8] = 4; b[9] = 0x30; }), 3, Use::OutputIntent, ""},
        {"abstract class", with([](Bytes& b) { put(b, 12, "abst"); }), 3, Use::ColourSpace,
         "its device class 'abst' isn't input, display, output or colour space"},
        {"input class for an intent", with([](Bytes& b) { put(b, 12, "scnr"); }), 3, Use::OutputIntent,
         "its device class 'scnr' is neither output (prtr) nor display (mntr)"},
        {"input class for a space", with([](Bytes& b) { put(b, 12, "scnr"); }), 3, Use::ColourSpace, ""},
        {"unknown space", with([](Bytes& b) { put32(b, 16, 0x01020304); }), 3, Use::ColourSpace,
         "its colour space 0x01020304 isn't one that ICC defines"},
        {"N 4 for RGB", good, 4, Use::OutputIntent,
         "its colour space 'RGB ' has 3 components, but its stream's /N is 4"},
        {"no N for a space", good, std::nullopt, Use::ColourSpace, "its stream has no /N"},
        {"CMYK with N 4", with([](Bytes& b) { put(b, 16, "CMYK"); }), 4, Use::OutputIntent, ""},
        {"too many tags", with([](Bytes& b) { put32(b, 128, 0x10000000); }), 3, Use::OutputIntent,
         "its tag table of 268435456 tags runs past the end of the profile"},
        {"tag past the end", with([](Bytes& b) { put32(b, 132 + 4, 2500); }), 3, Use::OutputIntent,
         "its tag 'desc' lies outside the profile"},
        {"size field past the length", with([](Bytes& b) { put32(b, 0, 0xFFFFFFFF); }), 3, Use::OutputIntent,
         "its header gives a size of 4294967295 bytes, but the profile holds 2520"},
    };
    // EXPECT_EQ lets the loop go on after a failure, and `what` names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(problem(c.bytes, c.n, c.use), c.want) << c.what;
}

TEST(IccHeader, ComponentsOfColourSpaces) {
    // Builds signatures here because sig is local to the implementation's source file. The
    // characters are cast directly, which suits ASCII only.
    auto s = [](const char* f) {
        return (static_cast<std::uint32_t>(f[0]) << 24) | (static_cast<std::uint32_t>(f[1]) << 16) |
               (static_cast<std::uint32_t>(f[2]) << 8) | static_cast<std::uint32_t>(f[3]);
    };
    EXPECT_EQ(components(s("GRAY")), 1);
    EXPECT_EQ(components(s("Lab ")), 3);
    EXPECT_EQ(components(s("CMYK")), 4);
    EXPECT_EQ(components(s("2CLR")), 2);
    EXPECT_EQ(components(s("FCLR")), 15);
    // G and 1 lie just outside the accepted first characters, 2 to 9 and A to F.
    EXPECT_EQ(components(s("GCLR")), 0);
    EXPECT_EQ(components(s("1CLR")), 0);
    // The trailing space belongs to the signature, so a zero byte in its place makes a different,
    // undefined one.
    EXPECT_EQ(components(s("RGB\0")), 0);
}

}  // namespace
}  // namespace dovel_preflight::icc
