// The built-in CMYK profile, made with lcms2 from the characterisation of
// four inks on paper, and its precalculated link to sRGB: the table lcms2
// samples from the profile and sRGB at CMYK_TABLE_GRID_POINTS a channel,
// sampled when the program is built (`lurra_gen_cmyk_table`) instead of at
// the first CMYK picture of every run. The calls of lcms2 here go through
// whatever defines its functions: the library itself in the generator,
// `color/lcms_library.cpp` in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lurra/interpret/color/icc.h"

namespace lurra_interpret::color::cmyk_table {

// The profile's bytes (ICC 2.1 input profile, CMYK to Lab, one lut16 A2B0
// transform with 48-entry input curves and a 6-point grid), made in the lcms2
// context `context` (a cmsContext).
std::vector<std::uint8_t> make_profile(void* context);
// The Lab value of the characterisation for ink coverages in 0 to 1.
void characterisation_lab(double c, double m, double y, double k, double lab[3]);

// The link from CMYK bytes to sRGB bytes through `table` (TABLE_ENTRIES
// entries) as lcms2 evaluates its own precalculated 8-bit link: each colour
// widened to 16 bits, interpolated in the grid, narrowed (a device link
// holding the table, not optimised again); a cmsHTRANSFORM made in
// `context`, or null.
void* make_table_link(void* context, const std::uint16_t* table);

// Entries of the table: three 16-bit outputs (R, G, B) a node, the first
// input (cyan) varying slowest, as lcms2 lays out a grid.
inline constexpr std::size_t TABLE_ENTRIES =
    std::size_t(icc::CMYK_TABLE_GRID_POINTS) * icc::CMYK_TABLE_GRID_POINTS *
    icc::CMYK_TABLE_GRID_POINTS * icc::CMYK_TABLE_GRID_POINTS * 3;

// The table lcms2 sampled at build time, when `TABLE_READY`: the generator
// sets it only after the link made from the table gave the bytes of lcms2's
// own sampled transform for every colour it tried, and the program samples
// the table at run time otherwise.
extern const bool TABLE_READY;
extern const std::uint16_t TABLE[TABLE_ENTRIES];

// The sRGB bytes the direct link (not optimised) gives for black ink alone,
// (0, 0, 0, k) at 3 × k, made at build time with the table when
// `BLACKS_READY`: pages whose colours are black (text, rules) then convert
// them without making the link at run time.
extern const bool BLACKS_READY;
extern const std::uint8_t BLACKS[256 * 3];

}  // namespace lurra_interpret::color::cmyk_table
