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

}  // namespace carbel::xref
