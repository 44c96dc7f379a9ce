#include "lurra/interpret/color.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/test_objects.h"
#include "lurra/syntax/open_doc.h"

namespace lurra_interpret::color {
namespace {

using testing::Objects;
using testing::stream_body;

std::optional<ColorSpace> space(const std::string& body, bool tableless = false) {
    Objects o;
    o.obj(1, body);
    cache::Cache cache;
    return tableless ? ColorSpace::new_allowing_tableless(o.get(1), &cache)
                     : ColorSpace::within(o.get(1), &cache, 0);
}

std::array<int, 3> rgb(const ColorSpace& cs, std::vector<float> c) {
    auto v = cs.to_rgba(c, 1, false);
    return {static_cast<int>(std::lround(v[0] * 255)), static_cast<int>(std::lround(v[1] * 255)),
            static_cast<int>(std::lround(v[2] * 255))};
}

std::vector<float> comps(const Components& c) { return {c.begin(), c.end()}; }

std::string profile_bytes(cmsHPROFILE p) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::string out(size, '\0');
    cmsSaveProfileToMem(p, out.data(), &size);
    cmsCloseProfile(p);
    return out;
}

std::string gray_profile() {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    auto out = profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), g));
    cmsFreeToneCurve(g);
    return out;
}

// A matrix-and-curves RGB profile (gamma 1.8, D65, sRGB-like primaries);
// without `red_curve` its red tone curve is left out, so that it has no way
// to the PCS.
std::string matrix_rgb_profile(bool red_curve = true) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    if (!red_curve) cmsWriteTag(p, cmsSigRedTRCTag, nullptr);
    cmsFreeToneCurve(gamma);
    return profile_bytes(p);
}

TEST(ColorSpace, NamesArraysAndInitialColours) {
    EXPECT_EQ(ColorSpace::new_from_name("CalCMYK")->kind(), ColorSpaceKind::DeviceCMYK);
    EXPECT_EQ(ColorSpace::new_from_name("G")->kind(), ColorSpaceKind::DeviceGray);
    auto p = ColorSpace::new_from_name("Pattern");
    EXPECT_EQ(p->kind(), ColorSpaceKind::Pattern);
    EXPECT_EQ(p->working().kind(), ColorSpaceKind::DeviceRGB);
    EXPECT_FALSE(ColorSpace::new_from_name("I"));
    EXPECT_FALSE(ColorSpace::new_from_name("devicergb"));
    auto pc = space("[/Pattern /DeviceCMYK]");
    EXPECT_EQ(comps(pc->initial_color()), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(pc->num_components(), 4u);
    EXPECT_EQ(comps(ColorSpace::pattern().initial_color()), std::vector<float>{0});
    EXPECT_EQ(space("[/Pattern /Nonsense]")->working().kind(), ColorSpaceKind::DeviceRGB);
    auto ix = space("[/I /G 3 (abcd)]");
    ASSERT_TRUE(ix);
    EXPECT_EQ(ix->kind(), ColorSpaceKind::Indexed);
    auto dn = space("[/DeviceN [/Cyan /None /Magenta] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>]");
    ASSERT_TRUE(dn);
    EXPECT_EQ(dn->num_components(), 3u);
    EXPECT_EQ(comps(dn->initial_color()), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(space("[/DeviceN [/Cyan 5 /Magenta] /DeviceGray]")->num_components(), 1u);
    EXPECT_FALSE(space("[/DeviceN [] /DeviceGray]"));
    EXPECT_FALSE(space("[/Separation 5 /DeviceGray]"));
    EXPECT_FALSE(space("[/Separation /Spot]"));
    EXPECT_TRUE(space("[/Separation /Spot /DeviceGray]"));  // without a tint transform
    EXPECT_FALSE(space("[/CalRGB]"));
    EXPECT_FALSE(space("[/Foo]"));
    EXPECT_FALSE(space("5"));
    // Decode arrays.
    EXPECT_EQ(ColorSpace::device_cmyk().inverted_default_decode_arr(8),
              (std::vector<F32Pair>(4, F32Pair{1, 0})));
    EXPECT_EQ(ix->inverted_default_decode_arr(4), (std::vector<F32Pair>{{15, 0}}));
    auto lab = space("[/Lab << /Range [-128 127 -128 127] >>]");
    EXPECT_EQ(lab->inverted_default_decode_arr(8),
              (std::vector<F32Pair>{{100, 0}, {127, -128}, {127, -128}}));
    EXPECT_EQ(pc->default_decode_arr(8), (std::vector<F32Pair>{{0, 1}}));
}

TEST(ColorSpace, IndexedTablesAndHival) {
    auto a = space("[/Indexed /DeviceRGB 1 <FF0000>]");
    ASSERT_TRUE(a);
    const auto& ix = std::get<Indexed>(a->type().payload);
    EXPECT_EQ(ix.palette, (std::vector<float>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ix.backed, 1u);
    EXPECT_TRUE(ix.short_table);
    auto b = space("[/Indexed /DeviceRGB 300 <FF0000>]");
    EXPECT_EQ(std::get<Indexed>(b->type().payload).hival, 255);
    EXPECT_TRUE(std::get<Indexed>(b->type().payload).short_table);
    EXPECT_EQ(std::get<Indexed>(space("[/Indexed /DeviceGray 2.9 <000000>]")->type().payload).hival, 2);
    EXPECT_EQ(std::get<Indexed>(space("[/Indexed /DeviceGray -0.5 <00>]")->type().payload).hival, 0);
    EXPECT_FALSE(std::get<Indexed>(space("[/Indexed /DeviceGray 1 <0000>]")->type().payload).short_table);
    EXPECT_FALSE(space("[/Indexed /DeviceRGB -1 <FF0000>]"));
    EXPECT_FALSE(space("[/Indexed /DeviceRGB 1]"));
    auto t = space("[/Indexed /DeviceRGB 1]", true);
    ASSERT_TRUE(t);
    EXPECT_TRUE(std::get<Indexed>(t->type().payload).tableless);
    EXPECT_EQ(rgb(*t, {1}), (std::array<int, 3>{0, 0, 0}));
    Objects o;
    o.obj(1, "[/Indexed /DeviceRGB -1 <FF0000>]");
    o.obj(2, "[/Indexed /DeviceRGB 1 <FF0000>]");
    o.obj(3, "[/I /DeviceRGB]");
    o.obj(4, "[/Indexed /DeviceRGB /x <FF>]");
    o.obj(5, "[/DeviceRGB -1]");
    EXPECT_TRUE(has_unusable_hival(o.get(1)));
    EXPECT_FALSE(has_unusable_hival(o.get(2)));
    EXPECT_TRUE(has_unusable_hival(o.get(3)));
    EXPECT_TRUE(has_unusable_hival(o.get(4)));
    EXPECT_FALSE(has_unusable_hival(o.get(5)));
    // Palette entries past the table paint black, not the base's white.
    auto k = space("[/Indexed /DeviceCMYK 1 <00000000>]");
    EXPECT_EQ(rgb(*k, {0}), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(*k, {1}), (std::array<int, 3>{0, 0, 0}));
}

TEST(ColorSpace, NestingLimit) {
    auto chain = [](int n) {
        Objects o;
        for (int k = 1; k < n; ++k) o.obj(k, "[/Indexed " + std::to_string(k + 1) + " 0 R 0 <00>]");
        o.obj(n, "/DeviceGray");
        cache::Cache cache;
        return ColorSpace::within(o.get(1), &cache, 0);
    };
    EXPECT_TRUE(chain(32));
    EXPECT_FALSE(chain(33));
    Objects self;
    self.obj(1, "[/Pattern 1 0 R]");
    self.obj(2, "[/Indexed 2 0 R 0 <00>]");
    EXPECT_TRUE(ColorSpace::within(self.get(1), nullptr, 0));
    EXPECT_FALSE(ColorSpace::within(self.get(2), nullptr, 0));
    EXPECT_FALSE(ColorSpace::within(self.get(1), nullptr, 32));
    EXPECT_TRUE(ColorSpace::within(Objects().obj(1, "/DeviceRGB").get(1), nullptr, 31));
}

TEST(ColorSpace, IccBasedResolutionAndCache) {
    const std::string gray = gray_profile();
    std::string srgb_header = gray;
    std::memcpy(srgb_header.data() + 52, "sRGB", 4);
    Objects o;
    o.obj(1, "[/ICCBased 10 0 R]");
    o.obj(10, stream_body("/N 1", gray));
    o.obj(2, "[/ICCBased 11 0 R]");
    o.obj(11, stream_body("/N 1", gray));  // same text and data as 10
    o.obj(3, "[/ICCBased 12 0 R]");
    o.obj(12, stream_body("/Alternate /DeviceGray", gray));  // no N
    o.obj(4, "[/ICCBased 13 0 R]");
    o.obj(13, stream_body("/N 2", "junk"));
    o.obj(5, "[/ICCBased 14 0 R]");
    o.obj(14, stream_body("/N 4", "junk"));
    o.obj(6, "[/ICCBased 15 0 R]");
    o.obj(15, stream_body("/N 3 /Alternate /DeviceGray", "junk"));
    o.obj(7, "[/ICCBased 16 0 R]");
    o.obj(16, stream_body("/N 3 /Filter /ASCIIHexDecode /Alternate /DeviceGray", "zz"));
    o.obj(8, "[/ICCBased 17 0 R]");
    o.obj(17, stream_body("/N 1", srgb_header));
    o.obj(9, "[/ICCBased 18 0 R]");
    o.obj(18, stream_body("/N 3", gray));  // channel count differs from N
    cache::Cache cache;
    auto a = ColorSpace::within(o.get(1), &cache, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind(), ColorSpaceKind::ICCBased);
    EXPECT_EQ(a->num_components(), 1u);
    const std::size_t entries = cache.size();  // by object and by content
    auto b = ColorSpace::within(o.get(2), &cache, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(cache.size(), entries + 1);  // its object key only: the content was known
    EXPECT_EQ(std::get<std::shared_ptr<const icc::ICCProfile>>(a->type().payload),
              std::get<std::shared_ptr<const icc::ICCProfile>>(b->type().payload));
    EXPECT_FALSE(ColorSpace::within(o.get(3), &cache, 0));
    EXPECT_FALSE(ColorSpace::within(o.get(4), &cache, 0));
    EXPECT_EQ(ColorSpace::within(o.get(5), &cache, 0)->kind(), ColorSpaceKind::DeviceCMYK);
    EXPECT_EQ(ColorSpace::within(o.get(6), &cache, 0)->kind(), ColorSpaceKind::DeviceGray);
    // At depth 31 the Alternate is not built: N decides.
    EXPECT_EQ(ColorSpace::within(o.get(6), &cache, 31)->kind(), ColorSpaceKind::DeviceRGB);
    EXPECT_FALSE(ColorSpace::within(o.get(7), &cache, 0));  // undecodable: no fallback
    auto s = ColorSpace::within(o.get(8), &cache, 0);
    EXPECT_EQ(s->kind(), ColorSpaceKind::DeviceRGB);
    EXPECT_EQ(comps(s->initial_color()), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(ColorSpace::within(o.get(9), &cache, 0)->kind(), ColorSpaceKind::DeviceRGB);
    // The grey profile converts; mid grey is not black or white.
    auto mid = rgb(*a, {0.5f});
    EXPECT_EQ(mid[0], mid[1]);
    EXPECT_GT(mid[0], 100);
    EXPECT_LT(mid[0], 220);
    std::uint8_t out[3];
    EXPECT_TRUE(a->convert_f32(std::vector<float>{1.0f}, out, false));
    EXPECT_EQ(out[0], 255);
    // Profiles of 10,485,760 bytes or more are refused before parsing.
    std::string big = gray;
    big.resize(icc::ICC_PROFILE_SIZE_LIMIT, '\0');
    EXPECT_FALSE(icc::ICCProfile::make(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), 1));
}

// An image whose samples are never read: a profile that no reading can turn
// into an Indexed space is decoded but not parsed (no space); everything
// else is built as in full, and what the cache holds for a full build is
// not touched.
TEST(ColorSpace, UnreadSamplesLeaveOnlyProfilesThatCannotBeIndexed) {
    const std::string gray = gray_profile();
    Objects o;
    o.obj(1, "/DeviceRGB");
    o.obj(2, "[/Indexed /DeviceRGB 1 <000000>]");  // a short table
    o.obj(3, "[/ICCBased 10 0 R]");
    o.obj(10, stream_body("/N 1", gray));
    o.obj(4, "[/ICCBased 11 0 R]");
    o.obj(11, stream_body("/N 3 /Alternate /DeviceGray", "junk"));
    o.obj(5, "[/ICCBased 12 0 R]");
    o.obj(12, stream_body("/N 3 /Alternate [/Indexed /DeviceRGB 1 <000000>]", "junk"));
    o.obj(6, "[/ICCBased 13 0 R]");
    o.obj(13, stream_body("/N 3 /Alternate 20 0 R", "junk"));
    o.obj(20, "[/Indexed /DeviceRGB 0 <000000>]");
    o.obj(7, "[/ICCBased 14 0 R]");
    o.obj(14, stream_body("/N 3 /Filter /ASCIIHexDecode", "zz"));  // undecodable
    o.obj(8, "[/ICCBased 15 0 R]");
    o.obj(15, stream_body("/Alternate /DeviceGray", gray));  // no N
    struct Case {
        int object;
        bool built;  // false: no space where a full build gives one
    };
    const Case cases[] = {{1, true}, {2, true}, {3, false}, {4, false}, {5, true}, {6, true}, {7, true}, {8, true}};
    for (const auto& c : cases) {
        cache::Cache unread_cache, full_cache;
        const auto unread = ColorSpace::for_unread_samples(o.get(c.object), &unread_cache);
        const auto full = ColorSpace::new_allowing_tableless(o.get(c.object), &full_cache);
        if (!c.built) {
            EXPECT_FALSE(unread) << c.object;
            ASSERT_TRUE(full) << c.object;
            EXPECT_NE(full->kind(), ColorSpaceKind::Indexed) << c.object;
            continue;
        }
        ASSERT_EQ(unread.has_value(), full.has_value()) << c.object;
        if (full) {
            EXPECT_EQ(unread->kind(), full->kind()) << c.object;
        }
    }
    // The decoded profile leaves its own entry: a full build through the
    // same cache still parses it.
    cache::Cache shared;
    EXPECT_FALSE(ColorSpace::for_unread_samples(o.get(3), &shared));
    EXPECT_EQ(shared.size(), 1u);
    const auto after = ColorSpace::new_allowing_tableless(o.get(3), &shared);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->kind(), ColorSpaceKind::ICCBased);
}

// Where colours are not converted (text extraction) a profile is checked
// through its link to XYZ instead of being linked to sRGB: the check must
// refuse exactly the profiles the link refuses, and a profile it accepts
// converts colours as one linked at once.
// A profile's header names its colour space (bytes 16 to 19): one lcms2
// does not know is refused, whatever the image's component count, as is a
// known one of another count; the same profile naming RGB reads.
TEST(ColorConversion, ProfilesOfUnknownColourSpacesAreRefused) {
    const std::string rgb = matrix_rgb_profile();
    ASSERT_GE(rgb.size(), 20u);
    const auto make = [](const std::string& b, std::uint32_t n) {
        return icc::ICCProfile::make(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), n);
    };
    EXPECT_TRUE(make(rgb, 3));
    for (const char* space : {"\xF2\xFF\xFF\xFF", "QQQQ", "GRAY", "CMYK"}) {
        std::string named = rgb;
        named.replace(16, 4, space, 4);
        for (std::uint32_t n : {1u, 3u, 4u}) EXPECT_FALSE(make(named, n)) << space << " " << n;
    }
}

TEST(ColorConversion, CheckedProfilesAreTheLinkedOnes) {
    const auto span_of = [](const std::string& b) {
        return std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    };
    const std::string rgb = matrix_rgb_profile();
    const std::string no_red_curve = matrix_rgb_profile(false);
    // A grey profile whose curve tag has an unknown type: the tag cannot be read.
    std::string bad_curve = gray_profile();
    const auto curv = bad_curve.rfind("para");
    ASSERT_NE(curv, std::string::npos);
    bad_curve.replace(curv, 4, "xxxx");
    const auto& cmyk = icc::builtin_cmyk_profile();
    const struct {
        const char* label;
        std::string bytes;
        std::uint32_t n;
        bool links;
    } cases[] = {
        {"grey", gray_profile(), 1, true},
        {"RGB matrix and curves", rgb, 3, true},
        {"sRGB", profile_bytes(cmsCreate_sRGBProfile()), 3, true},
        {"Lab identity", profile_bytes(cmsCreateLab4Profile(nullptr)), 3, true},
        {"built-in CMYK", std::string(cmyk.begin(), cmyk.end()), 4, true},
        {"CMYK ink-limiting device link", profile_bytes(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300)), 4,
         false},
        {"RGB without its red curve", no_red_curve, 3, false},
        {"grey with an unreadable curve", bad_curve, 1, false},
    };
    for (const auto& c : cases) {
        const auto linked = icc::ICCProfile::make(span_of(c.bytes), c.n);
        std::shared_ptr<const icc::ICCProfile> checked;
        {
            const icc::UnconvertedColours unconverted;
            checked = icc::ICCProfile::make(span_of(c.bytes), c.n);
        }
        EXPECT_EQ(linked != nullptr, c.links) << c.label;
        EXPECT_EQ(checked != nullptr, c.links) << c.label;
        if (!linked || !checked) continue;
        const std::uint8_t in[8] = {0, 64, 128, 255, 32, 200, 16, 90};
        std::uint8_t a[6] = {}, b[6] = {};
        EXPECT_TRUE(linked->convert_u8(std::span(in, 2 * c.n), a)) << c.label;
        EXPECT_TRUE(checked->convert_u8(std::span(in, 2 * c.n), b)) << c.label;
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.label;
    }
}

TEST(ColorConversion, CalibratedAndLab) {
    auto cg = space("[/CalGray << /WhitePoint [0.9505 1 1.089] >>]");
    EXPECT_EQ(rgb(*cg, {1}), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(*cg, {0}), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(*cg, {0.5f}), (std::array<int, 3>{194, 194, 194}));
    auto cr = space("[/CalRGB << >>]");
    EXPECT_EQ(rgb(*cr, {1, 1, 1}), (std::array<int, 3>{255, 250, 255}));
    EXPECT_EQ(rgb(*cr, {0, 0, 0}), (std::array<int, 3>{0, 0, 0}));
    auto lab = space("[/Lab << /WhitePoint [0.9642 1 0.8249] >>]");
    EXPECT_EQ(rgb(*lab, {100, 0, 0}), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(*lab, {0, 0, 0}), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(*lab, {50, 300, 0}), rgb(*lab, {50, 100, 0}));
    // The normalised flag maps 0..1 onto L and the Range.
    auto v = lab->to_rgba(std::vector<float>{1, 0.5f, 0.5f}, 1, true);
    EXPECT_EQ(v[0], 1.0f);
}

TEST(ColorConversion, DeviceSpacesAndAlpha) {
    auto g = ColorSpace::device_gray();
    auto rgbs = ColorSpace::device_rgb();
    EXPECT_EQ(rgb(rgbs, {NAN, 1, 0.5f}), (std::array<int, 3>{0, 255, 128}));
    EXPECT_FLOAT_EQ(rgbs.to_rgba(std::vector<float>{0, 0, 0}, 0.5f, false)[3], 128.0f / 255);
    auto white = rgb(ColorSpace::device_cmyk(), {0, 0, 0, 0});
    EXPECT_EQ(white, (std::array<int, 3>{255, 255, 255}));
    auto black = rgb(ColorSpace::device_cmyk(), {0, 0, 0, 1});
    EXPECT_LT(black[0], 60);
    EXPECT_EQ(rgb(ColorSpace::device_cmyk(), {1, 1, 1, 1}), (std::array<int, 3>{0, 0, 0}));
    auto none = space("[/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]");
    EXPECT_EQ(none->to_rgba(std::vector<float>{1}, 1, false)[3], 0.0f);
    auto all = space("[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>]");
    EXPECT_EQ(rgb(*all, {1}), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(*all, {0}), (std::array<int, 3>{255, 255, 255}));
    std::uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 255};
    std::uint8_t six[6] = {}, five[5] = {1, 1, 1, 1, 1};
    EXPECT_TRUE(cmyk_to_srgb8(bytes, six));
    EXPECT_EQ(six[0], 255);
    EXPECT_FALSE(cmyk_to_srgb8(bytes, five));
    EXPECT_EQ(five[0], 1);
    // Ink tints.
    Color c{g, {0.25f}, 2.0f};
    EXPECT_EQ(*c.ink_tints(), (std::array<float, 5>{0, 0, 0, 0.75f, 1}));
    Color k{ColorSpace::device_cmyk(), {2, -1}, 0.5f};
    EXPECT_EQ(*k.ink_tints(), (std::array<float, 5>{1, 0, 0, 0, 0.5f}));
    EXPECT_FALSE((Color{rgbs, {0, 0, 0}, 1}.ink_tints()));
    EXPECT_EQ(Color::from_rgba(1, 0, 0, 0.5f).to_rgba(), (std::array<float, 4>{1, 0, 0, 128.0f / 255}));
}

TEST(ColorConversion, TintTransformsAndRuns) {
    take_color_fallback();
    // A tint transform giving three values for a CMYK alternate: each colour
    // takes exactly four (the fourth 0), so a run converts as the single
    // colours do.
    auto sep = space("[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0.5 0] /N 1 >>]");
    ASSERT_TRUE(sep);
    std::uint8_t run[6], one[3], two[3];
    ASSERT_TRUE(sep->convert_f32(std::vector<float>{0.2f, 1.0f}, run, false));
    sep->convert_f32(std::vector<float>{0.2f}, one, false);
    sep->convert_f32(std::vector<float>{1.0f}, two, false);
    EXPECT_EQ(std::vector<std::uint8_t>(run, run + 3), std::vector<std::uint8_t>(one, one + 3));
    EXPECT_EQ(std::vector<std::uint8_t>(run + 3, run + 6), std::vector<std::uint8_t>(two, two + 3));
    EXPECT_FALSE(take_color_fallback());
    // DeviceN with two colourants and five values: two colours.
    auto dn2 = space("[/DeviceN [/A /B] /DeviceGray " + std::string("<< /FunctionType 2 /Domain [0 1] /N 1 >>") + "]");
    std::uint8_t out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    ASSERT_TRUE(dn2->convert_f32(std::vector<float>{1, 0, 0, 1, 1}, out, false));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[6], 7);
    // No tint transform: the alternate's initial colour, and the fallback flag.
    auto bare = space("[/Separation /Spot /DeviceRGB]");
    EXPECT_EQ(rgb(*bare, {0.3f}), (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(take_color_fallback());
}

// Single colours go through the direct link and a per-thread cache, long
// runs through the precalculated table. Colours without black share their
// first three bytes with an RGB colour, so a cache that mixed up profiles
// would answer one profile with the other's colour.
TEST(ColorConversion, SingleColoursShortRunsAndLongRunsAgree) {
    const std::string rgb_bytes = matrix_rgb_profile();
    auto rgb_profile = icc::ICCProfile::make(
        std::span(reinterpret_cast<const std::uint8_t*>(rgb_bytes.data()), rgb_bytes.size()), 3);
    ASSERT_TRUE(rgb_profile);
    const auto& cmyk = icc::cmyk_transform();

    std::vector<std::uint8_t> inks, rgbs;
    for (int k : {0, 128})
        for (int c = 0; c < 256; c += 51)
            for (int m = 0; m < 256; m += 51)
                for (int y = 0; y < 256; y += 51) {
                    inks.insert(inks.end(), {std::uint8_t(c), std::uint8_t(m), std::uint8_t(y), std::uint8_t(k)});
                    rgbs.insert(rgbs.end(), {std::uint8_t(c), std::uint8_t(m), std::uint8_t(y)});
                }
    const std::size_t n = inks.size() / 4;
    ASSERT_GT(n, icc::DIRECT_RUN_LIMIT);
    std::vector<std::uint8_t> cmyk_table(3 * n), rgb_table(3 * n);
    ASSERT_TRUE(cmyk.convert_u8(inks, cmyk_table));
    ASSERT_TRUE(rgb_profile->convert_u8(rgbs, rgb_table));

    std::size_t near_table = 0;
    for (int pass = 0; pass < 2; ++pass)  // the second pass answers from the cache
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t one_cmyk[3], one_rgb[3], pair_cmyk[6], pair_rgb[6];
            ASSERT_TRUE(cmyk.convert_u8(std::span(inks).subspan(4 * i, 4), one_cmyk));
            ASSERT_TRUE(rgb_profile->convert_u8(std::span(rgbs).subspan(3 * i, 3), one_rgb));
            std::uint8_t two_inks[8], two_rgbs[6];
            for (int r = 0; r < 2; ++r) {
                std::memcpy(two_inks + 4 * r, &inks[4 * i], 4);
                std::memcpy(two_rgbs + 3 * r, &rgbs[3 * i], 3);
            }
            ASSERT_TRUE(cmyk.convert_u8(two_inks, pair_cmyk));
            ASSERT_TRUE(rgb_profile->convert_u8(two_rgbs, pair_rgb));
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_EQ(one_cmyk[ch], pair_cmyk[ch]) << "ink colour " << i << " pass " << pass;
                EXPECT_EQ(one_cmyk[ch], pair_cmyk[3 + ch]) << "ink colour " << i;
                EXPECT_EQ(one_rgb[ch], pair_rgb[ch]) << "RGB colour " << i << " pass " << pass;
                EXPECT_NEAR(one_rgb[ch], rgb_table[3 * i + ch], 1) << "RGB colour " << i;
            }
            bool near = true;
            for (int ch = 0; ch < 3; ++ch) near &= std::abs(one_cmyk[ch] - cmyk_table[3 * i + ch]) <= 1;
            near_table += near && pass == 0;
        }
    // The table misses by more only where sRGB clips the inks (saturated cyan).
    EXPECT_GE(near_table * 100, n * 95) << near_table << " of " << n;
}

// Black ink alone, every amount, converted one colour at a time through the
// built-in profile makes no direct link and gives the direct link's bytes
// (which two colours at once go through).
TEST(ColorConversion, BlackInkAloneAnswersAsTheDirectLinkWithoutMakingIt) {
    const auto& cmyk = icc::cmyk_transform();
    const std::uint64_t links = icc::ICCProfile::direct_links_made();
    std::vector<std::uint8_t> singles(3 * 256);
    for (int k = 0; k < 256; ++k) {
        const std::uint8_t inks[4] = {0, 0, 0, std::uint8_t(k)};
        ASSERT_TRUE(cmyk.convert_u8(inks, std::span(singles).subspan(3 * std::size_t(k), 3)));
    }
    EXPECT_EQ(icc::ICCProfile::direct_links_made(), links);
    for (int k = 0; k < 256; ++k) {
        const std::uint8_t two_inks[8] = {0, 0, 0, std::uint8_t(k), 0, 0, 0, std::uint8_t(k)};
        std::uint8_t pair[6];
        ASSERT_TRUE(cmyk.convert_u8(two_inks, pair));
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(singles[3 * std::size_t(k) + ch], pair[ch]) << "black " << k;
    }
}

// Shading colours go through the CMYK transform's precalculated table: the
// bytes of a long run of the same colours, close to the direct link, the
// same however often they are asked for, and remembered apart from the
// single colours of the same bytes (whose answers stay the direct link's).
TEST(ColorConversion, ShadingColoursThroughTheCmykTable) {
    const auto& cmyk = icc::cmyk_transform();
    const int levels[] = {0, 34, 51, 68, 102, 136, 153, 170, 204, 238, 255};
    std::vector<std::uint8_t> inks, tabled;
    std::size_t n = 0, near = 0, differing = 0;
    for (int c : levels)
        for (int m : levels)
            for (int y : levels)
                for (int k : levels) {
                    const std::uint8_t ink[4] = {std::uint8_t(c), std::uint8_t(m), std::uint8_t(y), std::uint8_t(k)};
                    std::uint8_t table[3], direct[3], table_again[3], direct_again[3];
                    ASSERT_TRUE(cmyk.convert_shading_colour(ink, table));
                    ASSERT_TRUE(cmyk.convert_u8(std::span(ink, 4), direct));
                    ASSERT_TRUE(cmyk.convert_shading_colour(ink, table_again));
                    ASSERT_TRUE(cmyk.convert_u8(std::span(ink, 4), direct_again));
                    ASSERT_EQ(std::memcmp(table, table_again, 3), 0) << c << " " << m << " " << y << " " << k;
                    ASSERT_EQ(std::memcmp(direct, direct_again, 3), 0) << c << " " << m << " " << y << " " << k;
                    ++n;
                    inks.insert(inks.end(), ink, ink + 4);
                    tabled.insert(tabled.end(), table, table + 3);
                    differing += std::memcmp(table, direct, 3) != 0;
                    bool close = true;
                    for (int ch = 0; ch < 3; ++ch) close &= std::abs(table[ch] - direct[ch]) <= 1;
                    near += close;
                }
    // The table is not the direct link (else the separation above proves
    // nothing), and it misses by more than a level only where sRGB clips.
    EXPECT_GT(differing, 0u);
    EXPECT_GE(near * 100, n * 95) << near << " of " << n;
    std::vector<std::uint8_t> run(3 * n);
    ASSERT_GT(n, icc::DIRECT_RUN_LIMIT);
    ASSERT_TRUE(cmyk.convert_u8(inks, run));
    EXPECT_EQ(run, tabled);
}

// lcms2's link from a CMYK profile to sRGB sampled at the grid of the
// built-in profile's precalculated table.
cmsHTRANSFORM cmyk_table_link(cmsHPROFILE cmyk, cmsHPROFILE srgb) {
    return cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                              cmsFLAGS_NOCACHE | cmsFLAGS_GRIDPOINTS(icc::CMYK_TABLE_GRID_POINTS));
}

// The built-in CMYK profile's precalculated table comes from the build: a
// long run through it gives the bytes of the link lcms2 samples from the
// profile and sRGB at the same grid (every colour of a lattice of odd steps,
// which falls between the grid's nodes, and random colours), and lcms2 has
// sampled no table for it in this run.
TEST(ColorConversion, TheBuiltInCmykTableIsLcmsOwnSampledAtBuildTime) {
    const auto& profile = icc::builtin_cmyk_profile();
    cmsHPROFILE h = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM sampled = cmyk_table_link(h, srgb);
    ASSERT_TRUE(sampled);
    std::vector<std::uint8_t> inks;
    for (int c = 0; c < 256; c += 17)
        for (int m = 3; m < 256; m += 23)
            for (int y = 1; y < 256; y += 19)
                for (int k = 0; k < 256; k += 13)
                    inks.insert(inks.end(), {std::uint8_t(c), std::uint8_t(m), std::uint8_t(y), std::uint8_t(k)});
    std::uint32_t seed = 7;
    for (int i = 0; i < 4 * 100000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        inks.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
    const std::size_t n = inks.size() / 4;
    std::vector<std::uint8_t> want(3 * n), got(3 * n);
    cmsDoTransform(sampled, inks.data(), want.data(), static_cast<cmsUInt32Number>(n));
    const auto& cmyk = icc::cmyk_transform();
    ASSERT_TRUE(cmyk.convert_u8(inks, got));
    EXPECT_TRUE(got == want);
    EXPECT_FALSE(cmyk.table_sampled());
    cmsDeleteTransform(sampled);
    cmsCloseProfile(srgb);
    cmsCloseProfile(h);
}

// Shading colours converted many at a time are those of converting each
// alone. First lcms2 itself: random inks through a transform made as the
// CMYK table is, one call per colour against one call per batch of random
// lengths. Then `convert_shading_colours` against that transform, in
// batches of every kind: repeats within a batch (they wait for the answer
// of their first), colours sharing a slot of the remembered colours within
// one batch (one takes the slot from the other), more colours than one
// batch holds, more distinct colours than the slots, and empty batches.
TEST(ColorConversion, ShadingColourBatchesGiveEachColoursOwnBytes) {
    const auto& profile = icc::builtin_cmyk_profile();
    cmsHPROFILE h = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM table = cmyk_table_link(h, srgb);
    ASSERT_TRUE(table);
    std::uint32_t seed = 2024;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // A pool of colours drawn again and again, and fresh ones.
    std::vector<std::uint8_t> pool(4 * 3000);
    for (auto& b : pool) b = static_cast<std::uint8_t>(next());
    const std::size_t n = 60000;
    std::vector<std::uint8_t> inks(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (next() % 3 == 0) {
            for (int c = 0; c < 4; ++c) inks[4 * i + c] = static_cast<std::uint8_t>(next());
        } else {
            std::memcpy(&inks[4 * i], &pool[4 * (next() % 3000)], 4);
        }
    }
    std::vector<std::uint8_t> one_by_one(3 * n), batched(3 * n, 0xEE);
    for (std::size_t i = 0; i < n; ++i) cmsDoTransform(table, &inks[4 * i], &one_by_one[3 * i], 1);
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min<std::size_t>(n - done, 1 + next() % 3000);
        cmsDoTransform(table, &inks[4 * done], &batched[3 * done], static_cast<cmsUInt32Number>(k));
        done += k;
    }
    EXPECT_TRUE(batched == one_by_one) << "lcms2 in batches";

    const auto& cmyk = icc::cmyk_transform();
    const std::size_t lengths[] = {0, 1, 2, 17, 1023, 1024, 1025, 3000, 0, 20000, 1, 4096, 5};
    for (int round = 0; round < 2; ++round) {
        std::vector<std::uint8_t> got(3 * n, 0xEE);
        std::size_t done = 0;
        for (std::size_t k : lengths) {
            k = std::min(k, n - done);
            ASSERT_TRUE(cmyk.convert_shading_colours(&inks[4 * done], &got[3 * done], k));
            done += k;
        }
        ASSERT_TRUE(cmyk.convert_shading_colours(&inks[4 * done], &got[3 * done], n - done));
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::memcmp(&got[3 * i], &one_by_one[3 * i], 3), 0) << "colour " << i << " round " << round;
        // And one at a time through the same remembered colours.
        for (std::size_t i = 0; i < n; i += 13) {
            std::uint8_t rgb[3];
            ASSERT_TRUE(cmyk.convert_shading_colour(&inks[4 * i], rgb));
            ASSERT_EQ(std::memcmp(rgb, &one_by_one[3 * i], 3), 0) << "single colour " << i;
        }
    }
    // Single colours through the direct link, likewise in batches.
    cmsHTRANSFORM direct = cmsCreateTransform(h, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                              cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(direct);
    const std::size_t singles = 8000;
    std::vector<std::uint8_t> want(3 * singles), got(3 * singles, 0xEE);
    for (std::size_t i = 0; i < singles; ++i) cmsDoTransform(direct, &inks[4 * i], &want[3 * i], 1);
    for (std::size_t done = 0; done < singles;) {
        const std::size_t k = std::min<std::size_t>(singles - done, next() % 2500);
        ASSERT_TRUE(cmyk.convert_singles(&inks[4 * done], &got[3 * done], k));
        done += k;
    }
    for (std::size_t i = 0; i < singles; ++i) {
        ASSERT_EQ(std::memcmp(&got[3 * i], &want[3 * i], 3), 0) << "direct colour " << i;
        if (i % 11 == 0) {
            std::uint8_t rgb[3];
            ASSERT_TRUE(cmyk.convert_single(&inks[4 * i], rgb));
            ASSERT_EQ(std::memcmp(rgb, &want[3 * i], 3), 0) << "single direct colour " << i;
        }
    }
    cmsDeleteTransform(direct);
    cmsDeleteTransform(table);
    cmsCloseProfile(srgb);
    cmsCloseProfile(h);
}

// More single colours than the per-thread table holds, so entries are
// overwritten by colours of the same slot: each answer, first or repeated,
// is the direct link's for that colour (a run of two), and a colour whose
// slot another took is converted again rather than given the other's bytes.
TEST(ColorConversion, SingleColourTableOverflowKeepsEachColoursBytes) {
    const auto& cmyk = icc::cmyk_transform();
    const std::size_t n = icc::SINGLE_COLOUR_CACHE_SIZE + icc::SINGLE_COLOUR_CACHE_SIZE / 4;
    auto ink = [](std::size_t i, std::uint8_t out[4]) {
        const std::uint32_t h = std::uint32_t(i) * 2654435761u;
        out[0] = std::uint8_t(h >> 24), out[1] = std::uint8_t(h >> 16), out[2] = std::uint8_t(i), out[3] = std::uint8_t(i >> 8);
    };
    std::size_t checked = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < n; i += pass == 0 ? 1 : 7) {
            std::uint8_t one[4], two[8], single[3], pair[6];
            ink(i, one);
            std::memcpy(two, one, 4), std::memcpy(two + 4, one, 4);
            ASSERT_TRUE(cmyk.convert_u8(std::span(one, 4), single));
            if (pass == 0 && i % 5 != 0) continue;
            ASSERT_TRUE(cmyk.convert_u8(std::span(two, 8), pair));
            ASSERT_EQ(std::memcmp(single, pair, 3), 0) << "colour " << i << " pass " << pass;
            ++checked;
        }
    EXPECT_GT(checked, n / 5);
}

// Long runs convert each run of equal neighbours once: the bytes must be
// those of the precalculated table over every colour, with runs of every
// length, across the batch boundaries and in grey, RGB and CMYK profiles.
TEST(ColorConversion, RunsOfEqualColoursGiveTheTablesBytesForEveryColour) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    const std::string rgb_bytes = profile_bytes(cmsCreateRGBProfile(&white, &primaries, curves));
    const std::string grey_bytes = profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    const auto& cmyk = icc::builtin_cmyk_profile();
    const std::string cmyk_bytes(cmyk.begin(), cmyk.end());
    struct Profile {
        const char* name;
        const std::string* bytes;
        std::uint32_t n;
        cmsUInt32Number layout;
    } profiles[] = {
        {"grey", &grey_bytes, 1, TYPE_GRAY_8}, {"RGB", &rgb_bytes, 3, TYPE_RGB_8}, {"CMYK", &cmyk_bytes, 4, TYPE_CMYK_8}};
    // Run lengths, each run a new colour; the runs of 1023 to 1025 and 2049
    // end on both sides of a batch's end.
    // The last starts with a batch of few repeats, converted as it stands,
    // after which runs are not looked for during a few batches.
    std::vector<std::vector<std::size_t>> patterns = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {5000},
        {1023, 1, 1, 2, 1024, 1025, 3, 2049, 1},
        {2, 1, 3, 1, 7, 1, 1, 40, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 300, 1, 1, 1},
        std::vector<std::size_t>(1100, 1),
    };
    for (std::size_t r = 0; r < 12; ++r) patterns.back().insert(patterns.back().end(), {700, 1, 2, 333});
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    for (const auto& p : profiles) {
        const auto profile = icc::ICCProfile::make(
            std::span(reinterpret_cast<const std::uint8_t*>(p.bytes->data()), p.bytes->size()), p.n);
        ASSERT_TRUE(profile) << p.name;
        cmsHPROFILE h = cmsOpenProfileFromMem(p.bytes->data(), static_cast<cmsUInt32Number>(p.bytes->size()));
        cmsHTRANSFORM table = cmsCreateTransform(h, p.layout, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        ASSERT_TRUE(table) << p.name;
        for (std::size_t pattern = 0; pattern < patterns.size(); ++pattern) {
            // Each run's colour differs from the one before in one byte only,
            // in turn the first, second... of its components.
            std::vector<std::uint8_t> in;
            std::uint8_t colour[4] = {90, 140, 30, 200};
            for (std::size_t r = 0; r < patterns[pattern].size(); ++r) {
                colour[r % p.n] = static_cast<std::uint8_t>(colour[r % p.n] + 37 + r);
                for (std::size_t i = 0; i < patterns[pattern][r]; ++i) in.insert(in.end(), colour, colour + p.n);
            }
            const std::size_t count = in.size() / p.n;
            ASSERT_GT(count, icc::DIRECT_RUN_LIMIT);
            // Enough batches that runs are looked for again after any pause.
            std::vector<std::uint8_t> flat(p.n * icc::RUN_CHUNK * (icc::RUN_SEARCH_PAUSE + 1), 77), flat_rgb(flat.size() / p.n * 3);
            ASSERT_TRUE(profile->convert_u8(flat, flat_rgb));
            std::vector<std::uint8_t> expected(3 * count), got(3 * count, 0xEE);
            cmsDoTransform(table, in.data(), expected.data(), static_cast<cmsUInt32Number>(count));
            ASSERT_TRUE(profile->convert_u8(in, got)) << p.name;
            EXPECT_TRUE(got == expected) << p.name << " pattern " << pattern;
        }
        cmsDeleteTransform(table);
        cmsCloseProfile(h);
    }
    cmsCloseProfile(srgb);
}

// A picture of fewer colours than lcms2's table for a profile of lookup
// tables would have entries (17^4 for CMYK) is converted through the direct
// link, whose bytes differ from the table's for some colours; a larger
// picture, or colours not said to be a picture, through the table; and a
// matrix-shaper profile, linked without a sampled table, through its table
// whatever the size.
TEST(ColorConversion, SmallPicturesOfLookupTableProfilesGoThroughTheDirectLink) {
    const auto& builtin = icc::builtin_cmyk_profile();
    const std::string cmyk_bytes(builtin.begin(), builtin.end());
    const std::string rgb_bytes = matrix_rgb_profile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    struct Case {
        const char* name;
        const std::string* bytes;
        std::uint32_t n;
        cmsUInt32Number layout;
        std::uint64_t picture;
        bool direct;
    } cases[] = {
        {"CMYK picture of 5,000", &cmyk_bytes, 4, TYPE_CMYK_8, 5000, true},
        {"CMYK picture of 83,520", &cmyk_bytes, 4, TYPE_CMYK_8, 83520, true},
        {"CMYK picture of 83,521", &cmyk_bytes, 4, TYPE_CMYK_8, 83521, false},
        {"CMYK colours", &cmyk_bytes, 4, TYPE_CMYK_8, 0, false},
        {"matrix-shaper RGB picture of 5,000", &rgb_bytes, 3, TYPE_RGB_8, 5000, false},
    };
    for (const auto& c : cases) {
        const auto profile = icc::ICCProfile::make(
            std::span(reinterpret_cast<const std::uint8_t*>(c.bytes->data()), c.bytes->size()), c.n);
        ASSERT_TRUE(profile) << c.name;
        std::vector<std::uint8_t> in;
        for (int i = 0; i < 5000; ++i)
            for (std::uint32_t k = 0; k < c.n; ++k) in.push_back(static_cast<std::uint8_t>((i * (37 + 54 * k) + 11 * k) % 256));
        const std::size_t count = in.size() / c.n;
        cmsHPROFILE h = cmsOpenProfileFromMem(c.bytes->data(), static_cast<cmsUInt32Number>(c.bytes->size()));
        cmsHTRANSFORM direct = cmsCreateTransform(h, c.layout, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                                  cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
        cmsHTRANSFORM table = cmsCreateTransform(h, c.layout, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        ASSERT_TRUE(direct && table) << c.name;
        std::vector<std::uint8_t> by_direct(3 * count), by_table(3 * count), got(3 * count, 0xEE);
        cmsDoTransform(direct, in.data(), by_direct.data(), static_cast<cmsUInt32Number>(count));
        cmsDoTransform(table, in.data(), by_table.data(), static_cast<cmsUInt32Number>(count));
        if (c.n == 4) {
            ASSERT_NE(by_direct, by_table) << "the colours do not tell the links apart";
        }
        ASSERT_TRUE(profile->convert_u8(in, got, c.picture)) << c.name;
        EXPECT_TRUE(got == (c.direct ? by_direct : by_table)) << c.name;
        cmsDeleteTransform(direct);
        cmsDeleteTransform(table);
        cmsCloseProfile(h);
    }
    cmsCloseProfile(srgb);
}

// A small picture's colours are remembered while it is converted: colours
// repeating far apart, within one batch and across batches, in runs across
// a batch's end, and more distinct colours than the table keeps, all give
// the direct link's bytes for every colour.
TEST(ColorConversion, RepeatedColoursOfASmallPictureGiveTheDirectLinksBytes) {
    const auto& builtin = icc::builtin_cmyk_profile();
    const std::string bytes(builtin.begin(), builtin.end());
    const auto profile =
        icc::ICCProfile::make(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4);
    ASSERT_TRUE(profile);
    cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM direct =
        cmsCreateTransform(h, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(direct);
    const auto colour_of = [](std::uint32_t k, std::uint8_t* out) {
        const std::uint32_t h = k * 2654435761u;
        out[0] = std::uint8_t(h >> 24), out[1] = std::uint8_t(h >> 16), out[2] = std::uint8_t(k), out[3] = std::uint8_t(k >> 8);
    };
    struct Case {
        const char* name;
        std::uint32_t distinct;  // colours cycled through
        std::size_t run;         // each colour repeated this many times in a row
        std::size_t count;
    } cases[] = {
        {"few colours, far apart", 300, 1, 20000},
        {"runs across batch ends", 700, 3, 20000},
        {"more colours than the table keeps", 30000, 1, 80000},
        {"within one batch", 5, 1, 1000},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> in(4 * c.count);
        for (std::size_t i = 0; i < c.count; ++i) colour_of(std::uint32_t((i / c.run) % c.distinct), &in[4 * i]);
        std::vector<std::uint8_t> expected(3 * c.count), got(3 * c.count, 0xEE);
        cmsDoTransform(direct, in.data(), expected.data(), static_cast<cmsUInt32Number>(c.count));
        ASSERT_TRUE(profile->convert_u8(in, got, 83520)) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
        // The same picture read a row of 97 pixels at a time.
        std::vector<std::uint8_t> rows(3 * c.count, 0xEE);
        for (std::size_t at = 0; at < c.count; at += 97) {
            const std::size_t n = std::min<std::size_t>(97, c.count - at);
            ASSERT_TRUE(profile->convert_u8(std::span(in).subspan(4 * at, 4 * n), std::span(rows).subspan(3 * at, 3 * n),
                                            83520))
                << c.name;
        }
        EXPECT_TRUE(rows == expected) << c.name << ", a row at a time";
    }
    cmsDeleteTransform(direct);
    cmsCloseProfile(srgb);
    cmsCloseProfile(h);
}

TEST(ColorConversion, BuiltInCmykProfileTellingPoints) {
    const auto& bytes = icc::builtin_cmyk_profile();
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_TRUE(p);
    EXPECT_EQ(cmsGetEncodedICCversion(p) >> 20, 0x21u);
    EXPECT_EQ(cmsGetDeviceClass(p), cmsSigInputClass);
    EXPECT_EQ(cmsGetColorSpace(p), cmsSigCmykData);
    EXPECT_EQ(cmsGetPCS(p), cmsSigLabData);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(t);
    struct Point {
        double cmyk[4];
        double lab[3];
    };
    const Point points[] = {
        {{0, 0, 0, 0}, {100, 0, 0}},          {{0, 0, 0, 100}, {12.31, 1.99, 0.11}},
        {{100, 0, 0, 0}, {62.35, -44.17, -50.17}}, {{0, 100, 0, 0}, {52.04, 80.62, -7.05}},
        {{0, 0, 100, 0}, {94.97, -6.45, 95.52}},   {{100, 100, 100, 100}, {0, 0, 0}},
    };
    for (const auto& pt : points) {
        double out[3];
        cmsDoTransform(t, pt.cmyk, out, 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], pt.lab[k], 0.05) << pt.cmyk[0] << pt.cmyk[1] << pt.cmyk[2] << pt.cmyk[3];
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(p);
}

// Every node of the built-in profile's grid holds the characterisation's Lab
// at the node's inks, as a version 2 lut16 stores Lab: read from the A2B0
// tag's bytes, all 6^4 nodes, the first ink the slowest.
TEST(ColorConversion, BuiltInCmykProfileGridHoldsTheCharacterisation) {
    const auto& bytes = icc::builtin_cmyk_profile();
    auto be16 = [&](std::size_t at) { return static_cast<unsigned>(bytes.at(at) << 8 | bytes.at(at + 1)); };
    auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
    std::size_t lut = 0;
    for (unsigned t = 0, count = be32(128); t < count; ++t)
        if (std::memcmp(bytes.data() + 132 + 12 * t, "A2B0", 4) == 0) lut = be32(132 + 12 * t + 4);
    ASSERT_NE(lut, 0u);
    ASSERT_EQ(std::memcmp(bytes.data() + lut, "mft2", 4), 0);
    ASSERT_EQ(bytes.at(lut + 8), 4);
    ASSERT_EQ(bytes.at(lut + 9), 3);
    const unsigned points = bytes.at(lut + 10);
    ASSERT_EQ(points, 6u);
    const std::size_t grid = lut + 52 + 4 * 2 * be16(lut + 48);
    std::size_t node = 0, wrong = 0;
    for (unsigned c = 0; c < points; ++c)
        for (unsigned m = 0; m < points; ++m)
            for (unsigned y = 0; y < points; ++y)
                for (unsigned k = 0; k < points; ++k, ++node) {
                    auto ink = [&](unsigned i) { return std::lround(i * 65535.0 / (points - 1)) / 65535.0; };
                    double lab[3];
                    icc::cmyk_characterisation(ink(c), ink(m), ink(y), ink(k), lab);
                    const long want[3] = {std::lround(std::clamp(lab[0] / 100.0 * 65280.0, 0.0, 65535.0)),
                                          std::lround(std::clamp((lab[1] + 128.0) * 256.0, 0.0, 65535.0)),
                                          std::lround(std::clamp((lab[2] + 128.0) * 256.0, 0.0, 65535.0))};
                    for (int j = 0; j < 3; ++j)
                        if (be16(grid + 6 * node + 2 * j) != static_cast<unsigned>(want[j]) && ++wrong < 5)
                            ADD_FAILURE() << "node " << c << m << y << k << " component " << j;
                }
    EXPECT_EQ(wrong, 0u);
}

TEST(DefaultColorSpaces, OnlyCalibratedSpacesOfTheFamilysCount) {
    Objects o;
    o.obj(1, "<< /ColorSpace << /DefaultRGB [/CalRGB << >>] /DefaultGray /DeviceGray /DefaultCMYK [/ICCBased 2 0 R] >> >>");
    o.obj(2, stream_body("/N 3", "junk"));
    o.obj(3, "<< /ColorSpace << /DefaultRGB [/Lab << >>] /DefaultGray [/CalGray << >>] >> >>");
    auto r1 = lurra_syntax::page::Resources::make(*o.get(1).as<lurra_syntax::object::Dict>(), nullptr,
                                                   o.get(1).as<lurra_syntax::object::Dict>()->context());
    auto r3 = lurra_syntax::page::Resources::make(*o.get(3).as<lurra_syntax::object::Dict>(), nullptr,
                                                   o.get(3).as<lurra_syntax::object::Dict>()->context());
    cache::Cache cache;
    DefaultColorSpaces d1(&cache, &r1), d3(&cache, &r3);
    EXPECT_EQ(d1.device(DeviceFamily::RGB).kind(), ColorSpaceKind::CalRGB);
    EXPECT_EQ(d1.device(DeviceFamily::Gray).kind(), ColorSpaceKind::DeviceGray);
    EXPECT_FALSE(d1.get(DeviceFamily::Gray));
    EXPECT_EQ(d1.device(DeviceFamily::CMYK).kind(), ColorSpaceKind::DeviceCMYK);  // three components
    EXPECT_EQ(d3.device(DeviceFamily::RGB).kind(), ColorSpaceKind::DeviceRGB);
    EXPECT_EQ(d3.device(DeviceFamily::Gray).kind(), ColorSpaceKind::CalGray);
}

}  // namespace
}  // namespace lurra_interpret::color

namespace lurra_interpret::color {
namespace {

// Streams that inflate far past what they describe are decoded only as far
// as the table needs, with the same results.
TEST(BoundedDecoding, TablesTakeWhatTheyNeed) {
    std::string big(16 << 20, '\0');
    big[0] = '\xff';
    big[1] = '\x00';
    big[2] = '\x00';
    const std::string packed = lurra_syntax::testing::deflate(big);
    Objects o;
    o.obj(1, "[/Indexed /DeviceRGB 1 2 0 R]");
    o.obj(2, stream_body("/Filter /FlateDecode", packed));
    o.obj(3, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Filter /FlateDecode", packed));
    cache::Cache cache;
    auto ix = ColorSpace::within(o.get(1), &cache, 0);
    ASSERT_TRUE(ix);
    EXPECT_EQ(std::get<Indexed>(ix->type().payload).palette, (std::vector<float>{1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(std::get<Indexed>(ix->type().payload).short_table);
    auto f = function::Function::make(o.get(3), &cache);
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ((*f->eval(std::vector<float>{0.25f}))[0], 0.75f);
}

}  // namespace
}  // namespace lurra_interpret::color
