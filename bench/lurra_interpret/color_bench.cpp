// Colour conversion rows and function evaluation. The CMYK and ICC RGB rows
// run beside lcms2's cmsDoTransform called directly on the same rows with
// the same kind of transform (the peer); the others report pixel and
// evaluation rates.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <random>
#include <string>
#include <vector>

#include "lurra/interpret/color.h"
#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/function.h"
#include "lurra/interpret/test_objects.h"

namespace {

using namespace lurra_interpret;
// Pixels per row, not bytes: a CMYK row takes 16,384 bytes in and 12,288 bytes of RGB out. The
// peer and our own conversion share it, so their item rates compare directly.
constexpr std::size_t ROW = 4096;

// The seed is fixed, so two calls with the same length return the same bytes. This is what gives
// ours() and direct() identical rows for the same channel count.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

std::vector<std::uint8_t> rgb_profile() {
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // One gamma curve serves all three channels. The array holds the same pointer three times, so
    // the curve is freed once, after the profile is closed.
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
    cmsUInt32Number size = 0;
    // With a null buffer lcms2 only reports the size needed; the second call fills a buffer of
    // that size.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> out(size);
    cmsSaveProfileToMem(p, out.data(), &size);
    cmsCloseProfile(p);
    cmsFreeToneCurve(g);
    return out;
}

// The peer: a transform of the same profile, layouts and flags, run directly.
void direct(benchmark::State& state, const std::vector<std::uint8_t>& profile, cmsUInt32Number in_format,
            std::size_t channels) {
    cmsHPROFILE p = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Without cmsFLAGS_NOCACHE lcms2 remembers the last pixel and skips the work when the next is
    // equal, so the flag makes the cost independent of repeats in the row.
    cmsHTRANSFORM t = cmsCreateTransform(p, in_format, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    auto in = random_bytes(ROW * channels);
    std::vector<std::uint8_t> out(ROW * 3);
    for (auto _ : state) {
        // The last argument counts pixels. The format constants given to cmsCreateTransform tell
        // lcms2 how many bytes each one takes.
        cmsDoTransform(t, in.data(), out.data(), ROW);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * ROW);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(p);
}

// Both buffers are allocated before the loop, as in direct(), so the timed part is the conversion
// alone. The channel count must be that of the space, since it sets the input length.
void ours(benchmark::State& state, const color::ColorSpace& space, std::size_t channels) {
    auto in = random_bytes(ROW * channels);
    std::vector<std::uint8_t> out(ROW * 3);
    for (auto _ : state) {
        space.convert_u8(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * ROW);
}

void BM_CmykRow(benchmark::State& state) { ours(state, color::ColorSpace::device_cmyk(), 4); }
void BM_CmykRowDirectLcms(benchmark::State& state) {
    direct(state, color::icc::builtin_cmyk_profile(), TYPE_CMYK_8, 4);
}

// Wraps the profile that BM_IccRgbRowDirectLcms hands to lcms2, so the pair differ only in the
// path to the transform. The 3 is the profile's component count.
color::ColorSpace icc_rgb_space() {
    auto profile = color::icc::ICCProfile::make(rgb_profile(), 3);
    return color::ColorSpace(std::make_shared<const color::ColorSpaceType>(
        color::ColorSpaceKind::ICCBased, color::ColorSpaceType::Payload(profile)));
}
void BM_IccRgbRow(benchmark::State& state) { ours(state, icc_rgb_space(), 3); }
void BM_IccRgbRowDirectLcms(benchmark::State& state) {
    direct(state, rgb_profile(), TYPE_RGB_8, 3);
}

// Builds a colour space from its PDF syntax by placing the text as object 1. The object holder is
// local, so the space returned has to stand without it.
std::optional<color::ColorSpace> parsed(const std::string& text) {
    testing::Objects o;
    o.obj(1, text);
    return color::ColorSpace::within(o.get(1), nullptr, 0);
}

// Fills a three-component row with values from offset up to offset + scale, with a fixed seed so
// that every run converts the same numbers. Scale and offset apply to all three components alike,
// so the range has to suit each of them.
void float_row(benchmark::State& state, const color::ColorSpace& space, float scale, float offset) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(0, 1);
    std::vector<float> in(ROW * 3);
    for (auto& v : in) v = d(rng) * scale + offset;
    std::vector<std::uint8_t> out(ROW * 3);
    for (auto _ : state) {
        space.convert_f32(in, out, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * ROW);
}

void BM_LabRow(benchmark::State& state) {
    auto lab = parsed("[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]");
    // Scale 100 spreads L* over its full 0 to 100. The a* and b* values get the same 0 to 100,
    // which lies inside the declared range of -128 to 127.
    float_row(state, *lab, 100, 0);
}
void BM_CalRgbRow(benchmark::State& state) {
    auto cal = parsed("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] "
                      "/Matrix [0.4497 0.2446 0.0252 0.3163 0.672 0.1412 0.1845 0.0833 0.9227] >>]");
    float_row(state, *cal, 1, 0);
}

void BM_Type4TwentyOperators(benchmark::State& state) {
    testing::Objects o;
    const std::string program = "{ dup 0.5 mul exch 0.25 add 2 copy mul 3 1 roll add 0.1 sub abs sqrt "
                                "exch 1 exch sub 2 index 0.5 gt { pop } { exch pop } ifelse }";
    o.obj(1, testing::stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", program));
    auto f = function::Function::make(o.get(1));
    float x = 0.37f;
    for (auto _ : state) {
        auto r = f->eval({&x, 1});
        benchmark::DoNotOptimize(r);
        // Moves the input by 0.001 a call and drops back to 0.1 once it reaches 0.9, so successive
        // calls get different inputs that stay inside the domain [0 1].
        x = x < 0.9f ? x + 0.001f : 0.1f;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Type0ThreeInputs(benchmark::State& state) {
    testing::Objects o;
    std::string data(16 * 16 * 16 * 3, '\0');
    // The table holds 16 x 16 x 16 grid points with three one-byte outputs each, 12,288 bytes. As
    // 37 is odd, k * 37 modulo 256 takes all 256 values before it repeats; sample 7 is 259, stored
    // as 3.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 37);
    o.obj(1, testing::stream_body("/FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1] "
                                  "/Size [16 16 16] /BitsPerSample 8", data));
    auto f = function::Function::make(o.get(1));
    // These inputs fall between grid points: with the default encoding, 0.52 maps to 0.52 x 15 =
    // 7.8, between samples 7 and 8. Only the first input moves in the loop below.
    float x[3] = {0.31f, 0.52f, 0.77f};
    for (auto _ : state) {
        auto r = f->eval(x);
        benchmark::DoNotOptimize(r);
        x[0] = x[0] < 0.9f ? x[0] + 0.001f : 0.1f;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CmykRow);
BENCHMARK(BM_CmykRowDirectLcms);
BENCHMARK(BM_IccRgbRow);
BENCHMARK(BM_IccRgbRowDirectLcms);
BENCHMARK(BM_LabRow);
BENCHMARK(BM_CalRgbRow);
BENCHMARK(BM_Type4TwentyOperators);
BENCHMARK(BM_Type0ThreeInputs);

}  // namespace

BENCHMARK_MAIN();
