#include "fonts/pdf/editor_cmap.h"

#include <algorithm>
#include <array>
#include <bit>

#include "fonts/pdf/sfnt.h"

namespace dovel_fonts::pdf {

namespace {

void set16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t sum32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; i += 4) {
        std::uint32_t w = 0;
        for (std::size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < n ? p[i + k] : 0);
        sum += w;
    }
    return sum;
}

}  // namespace

bool append_editor_cmap(std::vector<std::uint8_t>& p, const std::map<std::uint32_t, std::uint32_t>& map) {
    if (map.size() > kMaxEditorCmapEntries || p.size() < 6) return false;
    std::uint32_t n = be16(p, 4);
    if (n == 0 || n > kMaxSfntTables) return false;
    std::optional<std::size_t> cmap_rec;
    std::optional<std::uint32_t> head_off;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t rec = 12 + 16 * std::size_t{i};
        if (rec + 16 > p.size()) return false;
        std::uint32_t t = be32(p, rec);
        if (t == tag("cmap")) cmap_rec = rec;
        if (t == tag("head")) head_off = be32(p, rec + 8);
    }
    if (!cmap_rec) {
        if (n >= kMaxSfntTables) return false;
        const std::size_t dir_end = 12 + 16 * std::size_t{n};
        for (std::uint32_t i = 0; i < n; ++i) {
            std::size_t rec = 12 + 16 * std::size_t{i};
            std::uint64_t off = be32(p, rec + 8), len = be32(p, rec + 12);
            if (off < dir_end || off + len > p.size()) return false;
        }
        p.insert(p.begin() + static_cast<std::ptrdiff_t>(dir_end), 16, 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::size_t rec = 12 + 16 * std::size_t{i};
            std::uint64_t off = std::uint64_t{be32(p, rec + 8)} + 16;
            if (off > 0xFFFFFFFFu) return false;
            set32(p, rec + 8, static_cast<std::uint32_t>(off));
        }
        cmap_rec = dir_end;
        set32(p, dir_end, tag("cmap"));
        std::uint32_t count = n + 1;
        std::uint32_t log = std::bit_width(count) - 1;
        std::uint32_t range = 16u << log;
        set16(p, 4, count);
        set16(p, 6, range);
        set16(p, 8, log);
        set16(p, 10, 16 * count - range);
        if (head_off) {
            if (*head_off > 0xFFFFFFFFu - 16) return false;
            *head_off += 16;
        }
        n = count;
    }
    // The table, built at its final size.
    const std::uint64_t groups = map.size();
    const std::uint64_t table_len = 28 + 12 * groups;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(table_len), 0);
    set16(table, 2, 1);
    set16(table, 4, 3);
    set16(table, 6, 10);
    set32(table, 8, 12);
    set16(table, 12, 12);
    set32(table, 16, static_cast<std::uint32_t>(16 + 12 * groups));
    set32(table, 24, static_cast<std::uint32_t>(groups));
    std::size_t at = 28;
    for (auto [c, g] : map) {
        set32(table, at, c);
        set32(table, at + 4, c);
        set32(table, at + 8, g);
        at += 12;
    }
    while (p.size() % 4) p.push_back(0);
    if (p.size() >= (std::uint64_t{1} << 32) || p.size() + table_len >= (std::uint64_t{1} << 32)) return false;
    // The checksum adjustment is written where the head record points. A
    // damaged directory may point it into the offset table and records or
    // past the old program's end, into the table appended below; writing
    // there would corrupt the directory or the new map, so such a program
    // is refused.
    if (head_off) {
        const std::uint64_t field = std::uint64_t{*head_off} + 8;
        if (field < 12 + 16 * std::uint64_t{n} || field + 4 > p.size()) return false;
    }
    set32(p, *cmap_rec + 4, sum32(table.data(), table.size()));
    set32(p, *cmap_rec + 8, static_cast<std::uint32_t>(p.size()));
    set32(p, *cmap_rec + 12, static_cast<std::uint32_t>(table_len));
    if (*cmap_rec + 16 > p.size()) return false;
    p.insert(p.end(), table.begin(), table.end());
    // Records sorted by tag, as unsigned bytes, stable.
    std::vector<std::array<std::uint8_t, 16>> recs(n);
    for (std::uint32_t i = 0; i < n; ++i) std::copy_n(p.begin() + 12 + 16 * i, 16, recs[i].begin());
    std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + 4, b.begin(), b.begin() + 4);
    });
    for (std::uint32_t i = 0; i < n; ++i) std::copy(recs[i].begin(), recs[i].end(), p.begin() + 12 + 16 * i);
    if (head_off) {
        if (std::uint64_t{*head_off} + 12 > p.size()) return false;
        set32(p, *head_off + 8, 0);
        // A damaged directory may place head off the 4-byte grid: the field
        // then straddles two words and adds to the sum rotated right by its
        // misalignment, so it is stored rotated left to make the whole
        // program still sum to the magic number.
        const std::uint32_t adjustment = kChecksumMagic - sum32(p.data(), p.size());
        set32(p, *head_off + 8, std::rotl(adjustment, static_cast<int>(8 * ((*head_off + 8) % 4))));
    }
    return true;
}

}  // namespace dovel_fonts::pdf
