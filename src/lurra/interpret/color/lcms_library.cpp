// Little CMS loaded on first use. Colour conversion through ICC profiles is
// the only user of lcms2, and most runs of the program convert no colour
// through one (a summary, a check of a file without ICC colour, the start of
// any command), yet a library linked at build time is loaded and bound at
// every start: lcms2 is bound at load, about 300 symbol lookups, a tenth of
// the program's start. So the program is not linked against it: the lcms2
// functions the colour code calls are defined here, each passing its call on
// to the library's own function, which is looked up once, the library being
// opened by the first call of any of them.
//
// Without the library (it is installed with the program's other libraries)
// every function answers as lcms2 does when it cannot make what it is asked
// for: no context, no profile, no transform, no stage, so every ICC colour
// space is refused and drawn through its alternate.
#include <dlfcn.h>

#include <lcms2.h>

namespace {

void* lcms_handle() {
    static void* const handle = ::dlopen("liblcms2.so.2", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class F>
F* lcms_entry(const char* name) {
    void* handle = lcms_handle();
    return handle ? reinterpret_cast<F*>(::dlsym(handle, name)) : nullptr;
}

// The D50 white point, for `cmsD50_XYZ` without the library.
constexpr cmsCIEXYZ kD50 = {0.9642, 1.0, 0.8249};

}  // namespace

// One forwarding function: `params` are the declaration's parameters, `args`
// the call's arguments, `otherwise` what it does without the library.
#define LURRA_LCMS_FORWARD(ret, name, params, args, otherwise)          \
    ret CMSEXPORT name params {                                         \
        static auto* const f = lcms_entry<decltype(name)>(#name);       \
        if (f) return f args;                                           \
        otherwise;                                                      \
    }

extern "C" {

LURRA_LCMS_FORWARD(cmsContext, cmsCreateContext, (void* plugin, void* user_data), (plugin, user_data), return nullptr)
LURRA_LCMS_FORWARD(void, cmsSetLogErrorHandlerTHR, (cmsContext c, cmsLogErrorHandlerFunction fn), (c, fn), return)
LURRA_LCMS_FORWARD(cmsHPROFILE, cmsCreate_sRGBProfileTHR, (cmsContext c), (c), return nullptr)
LURRA_LCMS_FORWARD(cmsHPROFILE, cmsCreateXYZProfileTHR, (cmsContext c), (c), return nullptr)
LURRA_LCMS_FORWARD(cmsHPROFILE, cmsCreateProfilePlaceholder, (cmsContext c), (c), return nullptr)
LURRA_LCMS_FORWARD(cmsHPROFILE, cmsOpenProfileFromMemTHR, (cmsContext c, const void* data, cmsUInt32Number size),
                   (c, data, size), return nullptr)
LURRA_LCMS_FORWARD(cmsBool, cmsCloseProfile, (cmsHPROFILE p), (p), return FALSE)
LURRA_LCMS_FORWARD(cmsBool, cmsSaveProfileToMem, (cmsHPROFILE p, void* out, cmsUInt32Number* needed),
                   (p, out, needed), return FALSE)
LURRA_LCMS_FORWARD(cmsColorSpaceSignature, cmsGetColorSpace, (cmsHPROFILE p), (p),
                   return static_cast<cmsColorSpaceSignature>(0))
LURRA_LCMS_FORWARD(void, cmsSetColorSpace, (cmsHPROFILE p, cmsColorSpaceSignature s), (p, s), return)
LURRA_LCMS_FORWARD(void, cmsSetPCS, (cmsHPROFILE p, cmsColorSpaceSignature s), (p, s), return)
LURRA_LCMS_FORWARD(void, cmsSetDeviceClass, (cmsHPROFILE p, cmsProfileClassSignature s), (p, s), return)
LURRA_LCMS_FORWARD(void, cmsSetHeaderRenderingIntent, (cmsHPROFILE p, cmsUInt32Number intent), (p, intent), return)
LURRA_LCMS_FORWARD(void, cmsSetProfileVersion, (cmsHPROFILE p, cmsFloat64Number version), (p, version), return)
LURRA_LCMS_FORWARD(cmsBool, cmsWriteTag, (cmsHPROFILE p, cmsTagSignature sig, const void* data), (p, sig, data),
                   return FALSE)
LURRA_LCMS_FORWARD(cmsBool, cmsIsMatrixShaper, (cmsHPROFILE p), (p), return FALSE)
LURRA_LCMS_FORWARD(cmsBool, cmsIsCLUT, (cmsHPROFILE p, cmsUInt32Number intent, cmsUInt32Number direction),
                   (p, intent, direction), return FALSE)
LURRA_LCMS_FORWARD(cmsUInt32Number, cmsChannelsOf, (cmsColorSpaceSignature s), (s), return 3)
LURRA_LCMS_FORWARD(cmsUInt32Number, cmsFormatterForColorspaceOfProfile,
                   (cmsHPROFILE p, cmsUInt32Number bytes, cmsBool is_float), (p, bytes, is_float), return 0)
LURRA_LCMS_FORWARD(cmsHTRANSFORM, cmsCreateTransformTHR,
                   (cmsContext c, cmsHPROFILE in, cmsUInt32Number in_format, cmsHPROFILE out,
                    cmsUInt32Number out_format, cmsUInt32Number intent, cmsUInt32Number flags),
                   (c, in, in_format, out, out_format, intent, flags), return nullptr)
LURRA_LCMS_FORWARD(void, cmsDeleteTransform, (cmsHTRANSFORM t), (t), return)
LURRA_LCMS_FORWARD(void, cmsDoTransform, (cmsHTRANSFORM t, const void* in, void* out, cmsUInt32Number size),
                   (t, in, out, size), return)
LURRA_LCMS_FORWARD(cmsToneCurve*, cmsBuildTabulatedToneCurve16,
                   (cmsContext c, cmsUInt32Number entries, const cmsUInt16Number values[]), (c, entries, values),
                   return nullptr)
LURRA_LCMS_FORWARD(void, cmsFreeToneCurve, (cmsToneCurve * curve), (curve), return)
LURRA_LCMS_FORWARD(cmsPipeline*, cmsPipelineAlloc, (cmsContext c, cmsUInt32Number in, cmsUInt32Number out),
                   (c, in, out), return nullptr)
LURRA_LCMS_FORWARD(void, cmsPipelineFree, (cmsPipeline * lut), (lut), return)
LURRA_LCMS_FORWARD(cmsBool, cmsPipelineInsertStage, (cmsPipeline * lut, cmsStageLoc where, cmsStage* stage),
                   (lut, where, stage), return FALSE)
LURRA_LCMS_FORWARD(cmsStage*, cmsStageAllocCLut16bit,
                   (cmsContext c, cmsUInt32Number points, cmsUInt32Number in, cmsUInt32Number out,
                    const cmsUInt16Number* table),
                   (c, points, in, out, table), return nullptr)
LURRA_LCMS_FORWARD(cmsStage*, cmsStageAllocToneCurves,
                   (cmsContext c, cmsUInt32Number channels, cmsToneCurve* const curves[]), (c, channels, curves),
                   return nullptr)
LURRA_LCMS_FORWARD(cmsBool, cmsStageSampleCLut16bit,
                   (cmsStage * stage, cmsSAMPLER16 sampler, void* cargo, cmsUInt32Number flags),
                   (stage, sampler, cargo, flags), return FALSE)
LURRA_LCMS_FORWARD(cmsMLU*, cmsMLUalloc, (cmsContext c, cmsUInt32Number items), (c, items), return nullptr)
LURRA_LCMS_FORWARD(void, cmsMLUfree, (cmsMLU * mlu), (mlu), return)
LURRA_LCMS_FORWARD(cmsBool, cmsMLUsetASCII,
                   (cmsMLU * mlu, const char language[3], const char country[3], const char* text),
                   (mlu, language, country, text), return FALSE)
LURRA_LCMS_FORWARD(const cmsCIEXYZ*, cmsD50_XYZ, (void), (), return &kD50)
LURRA_LCMS_FORWARD(void, cmsLab2XYZ, (const cmsCIEXYZ* white, cmsCIEXYZ* xyz, const cmsCIELab* lab),
                   (white, xyz, lab), *xyz = {})
LURRA_LCMS_FORWARD(void, cmsXYZ2Lab, (const cmsCIEXYZ* white, cmsCIELab* lab, const cmsCIEXYZ* xyz),
                   (white, lab, xyz), *lab = {})

}  // extern "C"

#undef LURRA_LCMS_FORWARD
