// Appending an editor cmap to arbitrary sfnt bytes: a refusal is fine; an
// accepted program has the table where its record says, FreeType reads the
// map back, and the whole program sums to the checksum magic when it has a head.
#include <map>

#include "common.h"
#include "fonts/pdf/editor_cmap.h"
#include "fonts/pdf/sfnt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_fonts::pdf;
    dovel_fuzz::Input in(data, size);
    const std::size_t entries = in.byte();
    std::map<std::uint32_t, std::uint32_t> map;
    for (std::size_t i = 0; i < entries; ++i) {
        std::uint32_t c = in.u16();
        map[c + (in.flag() ? 0x10000 : 0)] = in.u16();
    }
    const auto rest = in.rest();
    std::vector<std::uint8_t> program(rest.begin(), rest.end());
    // The readers of untrusted programs first.
    if (auto cmap = sfnt_table(program, tag("cmap"))) {
        for (const CmapRecord& r : cmap_records(*cmap))
            for (std::uint32_t code : {0u, 0x41u, 0xF041u, 0x1F600u}) (void)cmap_lookup(*cmap, r.offset, code);
    }
    (void)loca_offsets(program);
    if (!append_editor_cmap(program, map)) return 0;
    std::size_t cmaps = 0;
    for (std::uint32_t i = 0; i < be16(program, 4); ++i) cmaps += be32(program, 12 + 16 * i) == tag("cmap");
    if (cmaps == 1 && be32(program, 0) != tag("ttcf")) {
        auto cmap = sfnt_table(program, tag("cmap"));
        dovel_fuzz::check(cmap.has_value(), "the cmap record points inside the program");
        dovel_fuzz::check(cmap->size() == 28 + 12 * map.size(), "table length");
        for (auto [c, g] : map) dovel_fuzz::check(cmap_lookup(*cmap, 12, c) == g, "the table maps each character");
    }
    bool has_head = false;
    for (std::uint32_t i = 0; i < be16(program, 4); ++i)
        has_head = has_head || be32(program, 12 + 16 * i) == tag("head");
    if (has_head) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < program.size(); i += 4) sum += be32(program, i);
        dovel_fuzz::check(sum == kChecksumMagic, "checksum adjustment");
    }
    if (auto face = FtFace::open(program)) {
        (void)face->usable_cmap();
        (void)face->map_char(0x41);
    }
    return 0;
}
