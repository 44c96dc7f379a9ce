#include "carbel/xref.h"

#include <algorithm>

namespace carbel::xref {

void Xref::insert(std::uint32_t number, XrefEntry entry) {
    entries.insert_or_assign(number, entry);
    const std::uint32_t next = number == UINT32_MAX ? UINT32_MAX : number + 1;
    size = std::max(size, next);
}

void Xref::merge(Xref&& other) {
    for (auto& [n, e] : other.entries) entries.try_emplace(n, e);
    other.entries.clear();
}

void Xref::merge(Xref&& other, const std::vector<std::uint32_t>& hidden) {
    for (auto& [n, e] : other.entries)
        if (!std::binary_search(hidden.begin(), hidden.end(), n)) entries.try_emplace(n, e);
    other.entries.clear();
}

void settle_freed(Xref& section) {
    auto& f = section.freed;
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    std::erase_if(f, [&](std::uint32_t n) { return section.entries.contains(n); });
}

}  // namespace carbel::xref
