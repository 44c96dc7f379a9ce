/*
 * Checks the built-in profile at three levels: the separate elements, the byte layout of the
 * whole, and the colours it yields in Little CMS beside that library's own sRGB. The small readers
 * decode big-endian fields at offsets the tests give. Expected sizes, offsets and curve values are
 * written out, so a change in the generated bytes shows up here.
 */
#include "preflight/icc.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace dovel_preflight::icc_test {

using dovel_preflight::icc::Bytes;

// None of these readers checks bounds, so a test must establish the size before it reads at fixed
// offsets.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

std::uint16_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// Built from a range, so zero bytes inside the text are kept and compared.
std::string text_at(const Bytes& b, std::size_t at, std::size_t n) { return {b.begin() + at, b.begin() + at + n}; }

TEST(Icc, Fixed16RoundingAndClamping) {
    struct Row {
        double value;
        std::int32_t fixed;
    };
    // The rows at half steps pin rounding away from zero: -2.5 gives -3, where rounding to even
    // would give -2. An ordinary value: 0.9642 × 65,536 = 63,189.8, which rounds to 63,190, or
    // 0xF6D6.
    const Row rows[] = {
        {0.9642, 0xF6D6},
        {1.0, 0x10000},
        {0.8249, 0xD32D},
        {0.4361, 0x6FA4},
        {0.0606, 0x0F83},
        {0.5 / 65536, 1},
        {-0.5 / 65536, -1},
        {1.5 / 65536, 2},
        {-2.5 / 65536, -3},
        {0.0, 0},
        {1e12, std::numeric_limits<std::int32_t>::max()},
        {-1e12, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
        {std::nan(""), 0},
    };
    for (const auto& r : rows) EXPECT_EQ(icc::s15fixed16(r.value), r.fixed) << r.value;
}

TEST(Icc, ElementsHaveTheirSizes) {
    // Sizes follow from the parts: 8 + 25 = 33 for the notice, 8 + 3 × 4 = 20 for XYZ, and 12 + 2
    // × 1024 = 2060 for the curve.
    EXPECT_EQ(icc::desc().size(), 103u);
    EXPECT_EQ(icc::text().size(), 33u);
    EXPECT_EQ(icc::xyz(1, 2, 3).size(), 20u);
    EXPECT_EQ(icc::curve().size(), 2060u);
    const Bytes d = icc::desc();
    EXPECT_EQ(text_at(d, 0, 4), "desc");
    EXPECT_EQ(be32(d, 8), 13u);
    // The explicit length of 13 takes in the terminating zero, which the count at byte 8 includes;
    // a plain literal would stop before it.
    EXPECT_EQ(text_at(d, 12, 13), std::string("sRGB (Dovel)\0", 13));
    EXPECT_EQ(text_at(icc::text(), 8, 25), std::string("No copyright, use freely\0", 25));
}

TEST(Icc, ToneCurve) {
    const Bytes c = icc::curve();
    EXPECT_EQ(text_at(c, 0, 4), "curv");
    EXPECT_EQ(be32(c, 8), 1024u);
    // The entries start after the type, four reserved bytes and the count, so entry 1023 fills
    // bytes 2058 and 2059, the last two.
    auto entry = [&](std::size_t j) { return be16(c, 12 + 2 * j); };
    EXPECT_EQ(entry(0), 0);
    // The first entries lie on the straight part of the sRGB curve: 1 / 1023 / 12.92 × 65,535 is
    // about 4.96, stored as 5.
    EXPECT_EQ(entry(1), 5);
    EXPECT_EQ(entry(2), 10);
    EXPECT_EQ(entry(3), 15);
    EXPECT_EQ(entry(512), 14057);
    EXPECT_EQ(entry(1022), 65389);
    EXPECT_EQ(entry(1023), 65535);
    for (std::size_t j = 1; j < 1024; ++j) EXPECT_GE(entry(j), entry(j - 1));
}

TEST(Icc, ProfileLayout) {
    const Bytes p = icc::srgb();
    // ASSERT stops the test on a wrong size, since the reads below index the bytes unchecked.
    ASSERT_EQ(p.size(), 2520u);
    EXPECT_EQ(be32(p, 0), 0x09D8u);
    EXPECT_EQ(be32(p, 8), 0x02100000u);
    EXPECT_EQ(text_at(p, 12, 12), "mntrRGB XYZ ");
    EXPECT_EQ(text_at(p, 36, 4), "acsp");
    EXPECT_EQ(be32(p, 128), 9u);
    struct Tag {
        std::string signature;
        std::uint32_t offset;
        std::uint32_t size;
    };
    // Data starts at 132 + 9 × 12 = 240, and each element begins on a multiple of 4: 240 + 103 =
    // 343 is padded to 344, and 344 + 33 = 377 to 380. The three curve tags point at the same
    // data.
    const Tag tags[] = {{"desc", 240, 103}, {"cprt", 344, 33},  {"wtpt", 380, 20},
                        {"rXYZ", 400, 20},  {"gXYZ", 420, 20},  {"bXYZ", 440, 20},
                        {"rTRC", 460, 2060}, {"gTRC", 460, 2060}, {"bTRC", 460, 2060}};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t at = 132 + 12 * i;
        EXPECT_EQ(text_at(p, at, 4), tags[i].signature);
        EXPECT_EQ(be32(p, at + 4), tags[i].offset) << tags[i].signature;
        EXPECT_EQ(be32(p, at + 8), tags[i].size) << tags[i].signature;
    }
    // The curve is held once and ends the profile.
    EXPECT_EQ(460u + 2060u, p.size());
    // The header illuminant and the white point tag agree.
    EXPECT_EQ(Bytes(p.begin() + 68, p.begin() + 80), Bytes(p.begin() + 388, p.begin() + 400));
    // The gXYZ element starts at 420; its three numbers follow the 8 bytes of type and reserved
    // space.
    const std::array<std::uint32_t, 3> green = {be32(p, 428), be32(p, 432), be32(p, 436)};
    EXPECT_EQ(green, (std::array<std::uint32_t, 3>{0x6296, 0xB787, 0x18DC}));
    EXPECT_EQ(p, icc::srgb());
    for (std::size_t i = 84; i < 128; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(Icc, AgreesWithTheLibrarySrgb) {
    // Null restores the library's default handler, which prints nothing, so a failure shows only
    // as a null handle.
    cmsSetLogErrorHandler(nullptr);
    const Bytes p = icc::srgb();
    cmsHPROFILE ours = cmsOpenProfileFromMem(p.data(), static_cast<cmsUInt32Number>(p.size()));
    ASSERT_NE(ours, nullptr);
    cmsHPROFILE theirs = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Both transforms share the Lab target and the intent, so a difference comes from the RGB
    // profiles. The double formats take components from 0 to 1.
    cmsHTRANSFORM a = cmsCreateTransform(ours, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM b = cmsCreateTransform(theirs, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const double colours[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                 {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0.5, 0.5, 0.5}};
    double most = 0;
    for (const auto& rgb : colours) {
        cmsCIELab x{}, y{};
        double in[3] = {rgb[0], rgb[1], rgb[2]};
        cmsDoTransform(a, in, &x, 1);
        cmsDoTransform(b, in, &y, 1);
        // x is the built-in profile's colour and y the library's; they may differ by at most 1
        // delta E.
        EXPECT_LE(cmsDeltaE(&x, &y), 1.0) << rgb[0] << " " << rgb[1] << " " << rgb[2] << ": " << x.L << " " << y.L;
        most = std::max(most, cmsDeltaE(&x, &y));
    }
    std::cout << "largest difference from the library's sRGB: " << most << " dE\n";
    cmsDeleteTransform(a);
    cmsDeleteTransform(b);
    cmsCloseProfile(lab);
    cmsCloseProfile(theirs);
    cmsCloseProfile(ours);
}

}  // namespace dovel_preflight::icc_test
