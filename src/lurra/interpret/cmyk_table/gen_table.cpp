// Writes the source holding the built-in CMYK profile's precalculated table
// to sRGB: the profile is made, lcms2 makes its 8-bit link to sRGB as the
// renderer does (perceptual, CMYK_TABLE_GRID_POINTS a channel, no cache) and
// the table that link interpolates in is copied out. lcms2 keeps the table
// inside the transform, so it is found as the one block of the table's size
// that lcms2 allocated and has not freed once the transform is made (a
// memory handler of this context watches the blocks). The link made from the
// copy is then checked against lcms2's own on every colour of a lattice and
// on random colours; the source says the table is ready only when every
// byte agrees (the program then samples the table at run time as lcms2
// would). The direct link's colours of black ink alone are written beside
// it.
//
// Usage: lurra_gen_cmyk_table OUT.cpp
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lurra/interpret/cmyk_table/profile.h"

namespace {

namespace table = lurra_interpret::color::cmyk_table;

constexpr cmsUInt32Number TABLE_BYTES = table::TABLE_ENTRIES * sizeof(std::uint16_t);

std::vector<void*>& table_blocks() {
    static std::vector<void*> blocks;
    return blocks;
}

void* watched_malloc(cmsContext, cmsUInt32Number size) {
    void* p = std::malloc(size);
    if (p && size == TABLE_BYTES) table_blocks().push_back(p);
    return p;
}
void watched_free(cmsContext, void* p) {
    for (void*& b : table_blocks())
        if (b == p) b = nullptr;
    std::free(p);
}
void* watched_realloc(cmsContext, void* p, cmsUInt32Number size) {
    for (void*& b : table_blocks())
        if (b == p) b = nullptr;
    void* q = std::realloc(p, size);
    if (q && size == TABLE_BYTES) table_blocks().push_back(q);
    return q;
}

// Whether the two links give the same bytes for `count` colours at `in`.
bool agree(cmsHTRANSFORM a, cmsHTRANSFORM b, const std::vector<std::uint8_t>& in) {
    const std::size_t count = in.size() / 4;
    std::vector<std::uint8_t> x(count * 3), y(count * 3);
    cmsDoTransform(a, in.data(), x.data(), cmsUInt32Number(count));
    cmsDoTransform(b, in.data(), y.data(), cmsUInt32Number(count));
    return x == y;
}

bool links_agree(cmsHTRANSFORM sampled, cmsHTRANSFORM link) {
    // Every colour whose inks are multiples of 5 (0 to 255), a cyan level at
    // a time.
    std::vector<std::uint8_t> in;
    for (int c = 0; c <= 255; c += 5) {
        in.clear();
        for (int m = 0; m <= 255; m += 5)
            for (int y = 0; y <= 255; y += 5)
                for (int k = 0; k <= 255; k += 5)
                    in.insert(in.end(), {std::uint8_t(c), std::uint8_t(m), std::uint8_t(y), std::uint8_t(k)});
        if (!agree(sampled, link, in)) return false;
    }
    // And random colours.
    std::uint32_t seed = 20270104;
    in.assign(4u << 20, 0);
    for (auto& b : in) {
        seed = seed * 1664525u + 1013904223u;
        b = std::uint8_t(seed >> 24);
    }
    return agree(sampled, link, in);
}

// "const bool NAME = true;" or false, on its own line.
std::string flag_line(const char* name, bool value) {
    return std::string("const bool ") + name + (value ? " = true;\n" : " = false;\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lurra_gen_cmyk_table OUT.cpp\n");
        return 2;
    }
    static cmsPluginMemHandler handler = {};
    handler.base.Magic = cmsPluginMagicNumber;
    handler.base.ExpectedVersion = 2000;
    handler.base.Type = cmsPluginMemHandlerSig;
    handler.MallocPtr = watched_malloc;
    handler.FreePtr = watched_free;
    handler.ReallocPtr = watched_realloc;
    cmsContext ctx = cmsCreateContext(&handler, nullptr);

    std::vector<std::uint16_t> found;
    bool ready = false;
    const std::vector<std::uint8_t> bytes = table::make_profile(ctx);
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(ctx, bytes.data(), cmsUInt32Number(bytes.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(ctx);
    table_blocks().clear();
    cmsHTRANSFORM sampled =
        profile && srgb ? cmsCreateTransformTHR(ctx, profile, cmsFormatterForColorspaceOfProfile(profile, 1, FALSE),
                                                srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                                cmsFLAGS_NOCACHE |
                                                    cmsFLAGS_GRIDPOINTS(lurra_interpret::color::icc::CMYK_TABLE_GRID_POINTS))
                        : nullptr;
    std::vector<void*> live;
    for (void* b : table_blocks())
        if (b) live.push_back(b);
    if (sampled && live.size() == 1) {
        const auto* t = static_cast<const std::uint16_t*>(live[0]);
        found.assign(t, t + table::TABLE_ENTRIES);
        if (auto link = static_cast<cmsHTRANSFORM>(table::make_table_link(ctx, found.data()))) {
            ready = links_agree(sampled, link);
            cmsDeleteTransform(link);
        }
    }
    if (!ready) {
        std::fprintf(stderr, "lurra_gen_cmyk_table: the table could not be taken from lcms2 (%zu blocks); "
                             "the program samples it at run time\n", live.size());
        found.assign(table::TABLE_ENTRIES, 0);
    }
    // The inks of black alone, through the direct link as the renderer makes
    // it (perceptual, not optimised, no cache).
    std::vector<std::uint8_t> blacks(256 * 3, 0);
    bool blacks_ready = false;
    if (cmsHTRANSFORM direct =
            profile && srgb ? cmsCreateTransformTHR(ctx, profile, cmsFormatterForColorspaceOfProfile(profile, 1, FALSE),
                                                    srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                                    cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE)
                            : nullptr) {
        for (int k = 0; k < 256; ++k) {
            const std::uint8_t inks[4] = {0, 0, 0, std::uint8_t(k)};
            cmsDoTransform(direct, inks, blacks.data() + 3 * k, 1);
        }
        blacks_ready = true;
        cmsDeleteTransform(direct);
    }
    if (sampled) cmsDeleteTransform(sampled);
    if (srgb) cmsCloseProfile(srgb);
    if (profile) cmsCloseProfile(profile);
    cmsDeleteContext(ctx);

    std::string out;
    out += "// Made by lurra_gen_cmyk_table from lcms2 at build time.\n";
    out += "#include \"lurra/interpret/cmyk_table/profile.h\"\n\n";
    out += "namespace lurra_interpret::color::cmyk_table {\n\n";
    // A table's flag and its values, so many to a line.
    const auto table = [&out](const char* flag, bool flag_value, const char* declaration, const auto& values,
                              std::size_t per_line) {
        out += flag_line(flag, flag_value);
        out += declaration;
        out += " = {";
        for (std::size_t i = 0; i < values.size(); ++i) {
            out += i % per_line == 0 ? "\n    " : " ";
            out += std::to_string(values[i]);
            out += ',';
        }
        out += "\n};\n\n";
    };
    table("TABLE_READY", ready, "const std::uint16_t TABLE[TABLE_ENTRIES]", found, 12);
    table("BLACKS_READY", blacks_ready, "const std::uint8_t BLACKS[256 * 3]", blacks, 24);
    out += "}  // namespace lurra_interpret::color::cmyk_table\n";
    std::ofstream f(argv[1], std::ios::binary);
    f << out;
    return f ? 0 : 1;
}
