// ToUnicode CMaps and embedded encoding CMaps: the reader never ends the
// process, stays within its budget, and every stored code answers a lookup.
#include "common.h"
#include "fonts/pdf/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // The flag is taken before rest(), so the CMap bytes start after it.
    const bool twice = in.flag();
    const auto bytes = in.rest();
    dovel_fonts::pdf::Unicode u;
    dovel_fonts::pdf::parse_to_unicode(bytes, u);
    // The second parse adds to the same map, so repeated definitions meet existing ones; the limit
    // below doubles to match.
    if (twice) dovel_fonts::pdf::parse_to_unicode(bytes, u);
    // A range weighs two: 3 explicit codes and 2 ranges count as 3 + 2 * 2 = 7.
    dovel_fuzz::check(u.explicit_.size() + 2 * u.ranges.size() <=
                          (twice ? 2 : 1) * std::size_t{dovel_fonts::pdf::kToUnicodeBudget},
                      "definitions within the budget");
    dovel_fuzz::check(u.direct.size() <= 0x10000, "direct table within 64K codes");
    for (const auto& [code, e] : u.explicit_) dovel_fuzz::check(u.text(code).has_value(), "explicit code has text");
    for (const auto& r : u.ranges) {
        // Equal ends fail, so a range covers at least two codes and at most 65536.
        dovel_fuzz::check(r.last > r.first && r.last - r.first < 65536, "range span");
        dovel_fuzz::check(r.units.size() <= dovel_fonts::pdf::kMaxDestinationUnits, "destination length");
        dovel_fuzz::check(u.text(r.first).has_value() && u.text(r.last).has_value(), "range codes have text");
    }
    // These codes may have no definition; the lookup only has to return.
    for (std::uint32_t code : {0u, 0x41u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) (void)u.text(code);
    return 0;
}
