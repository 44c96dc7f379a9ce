// The interpreter's CMap parser: CMap text, the encoded form or the table form, with a
// loader that serves the input itself for every usecmap name (a cycle that
// must end at the depth limit) or nothing.
#include <string>

#include "common.h"
#include "lurra/interpret/font/cmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lurra_interpret::font::cmap;
    dovel_fuzz::Input in(data, size);
    const bool self = in.flag();
    const auto bytes = in.rest();
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    int calls = 0;
    Loader loader = [&](std::string_view) -> std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> {
        ++calls;
        if (!self) return std::nullopt;
        return shared;
    };
    auto m = CMap::parse(bytes, loader, 0);
    dovel_fuzz::check(calls <= MAX_DEPTH, "one usecmap try per level");
    if (!m) return 0;
    int levels = 0;
    for (const CMap* p = m->parent(); p; p = p->parent()) ++levels;
    dovel_fuzz::check(levels < MAX_DEPTH, "at most 15 parents");
    for (const auto& r : m->codespace())
        dovel_fuzz::check(r.length >= 1 && r.length <= 4 && r.low <= r.high, "code space range");
    for (std::uint32_t code : {0u, 1u, 0x41u, 0xFFu, 0x100u, 0x8140u, 0xFFFFu, 0x10000u, 0xFFFFFFu, 0xFFFFFFFFu}) {
        for (int len = 0; len <= 5; ++len) {
            auto cid = m->lookup_cid(code, len);
            if (len < 1 || len > 4 || (len < 4 && code >> (8 * len) != 0))
                dovel_fuzz::check(!cid, "no CID outside the code's length");
        }
        if (auto text = m->lookup_unicode(code))
            for (char32_t c : *text) dovel_fuzz::check(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF), "scalar text");
    }
    return 0;
}
