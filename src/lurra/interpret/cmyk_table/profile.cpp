/*
 * Models four inks on paper, writes that model out as a CMYK to Lab profile, and separately wraps
 * a ready CMYK to RGB table as an lcms2 transform. The model's arithmetic is in `lab_of`, reached
 * by two paths: lcms2 calls `sample` for the profile's grid nodes, and `characterisation_lab`
 * serves arbitrary coverages. Both paths share the constants that `characterisation` computes on
 * first use. `make_table_link` uses none of the model; its colours come entirely from the caller's
 * table.
 */
#include "lurra/interpret/cmyk_table/profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lurra_interpret::color::cmyk_table {

namespace {

// Solid inks and paper, L*a*b* under D50.
constexpr double PAPER[3] = {100.0, 0.0, 0.0};
constexpr double INKS[4][3] = {
    {62.35, -44.17, -50.17},  // cyan
    {52.04, 80.62, -7.05},    // magenta
    {94.97, -6.45, 95.52},    // yellow
    {12.31, 1.99, 0.11},      // black
};
// Nodes fall at multiples of 65535 / 5 = 13107, so an ink takes six distinct coverages over the
// 6^4 = 1296 nodes. Raising this above `NodePowers::SLOTS` keeps results right but leaves some
// powers recomputed at node after node.
constexpr std::uint32_t GRID_POINTS = 6;
constexpr std::uint32_t CURVE_ENTRIES = 48;

cmsCIEXYZ xyz_of(const double lab[3]) {
    cmsCIELab l{lab[0], lab[1], lab[2]};
    cmsCIEXYZ x;
    cmsLab2XYZ(cmsD50_XYZ(), &x, &l);
    return x;
}

// The paper's XYZ and each ink's solid over it, per component.
struct Characterisation {
    cmsCIEXYZ paper;
    // Indexed by ink in C, M, Y, K order, then by X, Y, Z.
    double ratio[4][3];
};

const Characterisation& characterisation() {
    // Built once, on the first call; later calls share the same constant object, so references to
    // it stay valid.
    static const Characterisation c = [] {
        Characterisation k;
        k.paper = xyz_of(PAPER);
        for (int i = 0; i < 4; ++i) {
            const cmsCIEXYZ ink = xyz_of(INKS[i]);
            // The paper is L* 100, the D50 white itself, so none of the divisors is zero. Black's
            // L* 12.31 gives a Y ratio of ((12.31 + 16) / 116)^3, about 0.0145.
            k.ratio[i][0] = ink.X / k.paper.X;
            k.ratio[i][1] = ink.Y / k.paper.Y;
            k.ratio[i][2] = ink.Z / k.paper.Z;
        }
        return k;
    }();
    return c;
}

// The characterisation's Lab for coverages `cover`, given each ink's ratios
// raised to its coverage.
void lab_of(const double cover[4], const double powers[4][3], double lab[3]) {
    const cmsCIEXYZ& paper = characterisation().paper;
    // Each ink scales the paper's XYZ by its solid's ratio raised to its
    // coverage (densities add); all four inks at full coverage reach black.
    double x = paper.X, yy = paper.Y, z = paper.Z;
    // An ink at coverage 0 has powers of 1 and changes nothing. Black alone at 0.5 multiplies Y by
    // the square root of 0.0145, about 0.12, which comes out near L* 41.
    for (int i = 0; i < 4; ++i) {
        x *= powers[i][0];
        yy *= powers[i][1];
        z *= powers[i][2];
    }
    // The factor is exactly 1 as soon as one ink is absent, so mixes of three inks or fewer are
    // untouched. Four inks at 0.5 give 1 - 0.0625 = 0.9375.
    const double rest = 1.0 - cover[0] * cover[1] * cover[2] * cover[3];
    cmsCIEXYZ mixed{x * rest, yy * rest, z * rest};
    cmsCIELab out;
    cmsXYZ2Lab(cmsD50_XYZ(), &out, &mixed);
    lab[0] = out.L;
    lab[1] = out.a;
    lab[2] = out.b;
}

// The ratios of one ink raised to the coverages the grid's nodes take, as
// lcms2 samples the grid: each distinct 16-bit coverage raised once.
struct NodePowers {
    // Must be at least `GRID_POINTS` for every node coverage to be remembered.
    static constexpr int SLOTS = 8;
    std::uint16_t coverage[4][SLOTS];
    double power[4][SLOTS][3];
    int used[4] = {0, 0, 0, 0};

    // Ink `i`'s ratios raised to `v` / 65535.
    void raise(int i, std::uint16_t v, double out[3]) {
        for (int s = 0; s < used[i]; ++s)
            if (coverage[i][s] == v) {
                std::memcpy(out, power[i][s], sizeof power[i][s]);
                return;
            }
        const double c = v / 65535.0;
        const auto& r = characterisation().ratio[i];
        for (int k = 0; k < 3; ++k) out[k] = std::pow(r[k], c);
        // With the slots full the power just computed is still returned, only not remembered.
        if (used[i] == SLOTS) return;
        // The coverage is stored before the next line advances `used`, so both arrays are written
        // at the same slot.
        coverage[i][used[i]] = v;
        std::memcpy(power[i][used[i]++], out, sizeof power[i][0]);
    }
};

// Called by lcms2 once per grid node; `cargo` is the `NodePowers` that `make_profile` passes. A
// nonzero return tells lcms2 to go on to the next node.
int sample(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto& node_powers = *static_cast<NodePowers*>(cargo);
    const double cover[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
    double powers[4][3];
    for (int i = 0; i < 4; ++i) node_powers.raise(i, in[i], powers[i]);
    double lab[3];
    lab_of(cover, powers, lab);
    // Lab as a version 2 lut16 holds it.
    const double l = std::clamp(lab[0] / 100.0 * 65280.0, 0.0, 65535.0);
    // An a* or b* of 0 becomes 128 * 256 = 32768, and L* 100 becomes 65280, not 65535. Clamping
    // comes before rounding so that the narrowing to 16 bits cannot wrap.
    const double a = std::clamp((lab[1] + 128.0) * 256.0, 0.0, 65535.0);
    const double b = std::clamp((lab[2] + 128.0) * 256.0, 0.0, 65535.0);
    out[0] = static_cast<cmsUInt16Number>(std::lround(l));
    out[1] = static_cast<cmsUInt16Number>(std::lround(a));
    out[2] = static_cast<cmsUInt16Number>(std::lround(b));
    return 1;
}

}  // namespace

std::vector<std::uint8_t> make_profile(void* context) {
    cmsContext ctx = static_cast<cmsContext>(context);
    cmsHPROFILE h = cmsCreateProfilePlaceholder(ctx);
    // A version below 4 makes lcms2 store the pipeline as a lut16, which is what the Lab encoding
    // in `sample` is scaled for.
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigInputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);

    cmsMLU* desc = cmsMLUalloc(ctx, 1);
    cmsMLUsetASCII(desc, "en", "US", "dovel CMYK");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    cmsPipeline* lut = cmsPipelineAlloc(ctx, 4, 3);
    cmsUInt16Number ramp[CURVE_ENTRIES];
    // An identity ramp: entry 1 is 65535 / 47 rounded, 1394, and entry 47 is 65535.
    for (std::uint32_t k = 0; k < CURVE_ENTRIES; ++k)
        ramp[k] = static_cast<cmsUInt16Number>(std::lround(k * 65535.0 / (CURVE_ENTRIES - 1)));
    cmsToneCurve* in_curve = cmsBuildTabulatedToneCurve16(ctx, CURVE_ENTRIES, ramp);
    // One curve can stand for all four channels because the stage duplicates what it is given; the
    // original is therefore freed just once, below.
    cmsToneCurve* in_curves[4] = {in_curve, in_curve, in_curve, in_curve};
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, 4, in_curves));
    // No table is given, so the nodes hold nothing useful until `sample` fills them.
    cmsStage* clut = cmsStageAllocCLut16bit(ctx, GRID_POINTS, 4, 3, nullptr);
    NodePowers node_powers;
    cmsStageSampleCLut16bit(clut, sample, &node_powers, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsUInt16Number line[2] = {0, 65535};
    cmsToneCurve* out_curve = cmsBuildTabulatedToneCurve16(ctx, 2, line);
    cmsToneCurve* out_curves[3] = {out_curve, out_curve, out_curve};
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, out_curves));
    cmsWriteTag(h, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsFreeToneCurve(in_curve);
    cmsFreeToneCurve(out_curve);

    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    // The first call, without a buffer, only measures the size; the second writes. If measuring
    // fails the result stays empty.
    if (cmsSaveProfileToMem(h, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(h, bytes.data(), &size);
    }
    cmsCloseProfile(h);
    return bytes;
}

void* make_table_link(void* context, const std::uint16_t* table) {
    cmsContext ctx = static_cast<cmsContext>(context);
    cmsHPROFILE h = cmsCreateProfilePlaceholder(ctx);
    if (!h) return nullptr;
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigLinkClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigRgbData);
    cmsHTRANSFORM t = nullptr;
    if (cmsPipeline* lut = cmsPipelineAlloc(ctx, 4, 3)) {
        // lcms2 copies the table into the stage, so the caller's array need not outlive the
        // transform.
        cmsStage* clut = cmsStageAllocCLut16bit(ctx, icc::CMYK_TABLE_GRID_POINTS, 4, 3, table);
        // The steps run in order and stop at the first failure, leaving `t` null. Without
        // optimisation lcms2 evaluates this grid itself rather than a resampled one, and without
        // its cache the transform keeps no last pixel between calls.
        if (clut && cmsPipelineInsertStage(lut, cmsAT_END, clut) && cmsWriteTag(h, cmsSigAToB0Tag, lut))
            t = cmsCreateTransformTHR(ctx, h, TYPE_CMYK_8, nullptr, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                      cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
        cmsPipelineFree(lut);
    }
    // The transform has its own pipeline by now, so the profile can be closed on success and
    // failure alike.
    cmsCloseProfile(h);
    return t;
}

// Raises the ratios directly instead of through `NodePowers`, since the coverages here need not be
// grid nodes. Nothing is clamped, so the caller must keep them in 0 to 1.
void characterisation_lab(double c, double m, double y, double k, double lab[3]) {
    const double cover[4] = {c, m, y, k};
    const auto& ratio = characterisation().ratio;
    double powers[4][3];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) powers[i][j] = std::pow(ratio[i][j], cover[i]);
    lab_of(cover, powers, lab);
}

}  // namespace lurra_interpret::color::cmyk_table
