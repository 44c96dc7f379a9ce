// Cross-reference tables of the inspection reader: in-use and compressed
// entries by object number (free entries are never recorded).
#pragma once

#include <cstdint>
#include <map>
#include <variant>

namespace carbel::xref {

struct InUse {
    std::uint32_t offset = 0;
    std::uint16_t generation = 0;
    bool operator==(const InUse&) const = default;
};
struct Compressed {
    std::uint32_t container = 0;
    std::uint16_t index = 0;
    bool operator==(const Compressed&) const = default;
};
using XrefEntry = std::variant<InUse, Compressed>;

enum class XrefForm : std::uint8_t { Stream, Table };

struct Xref {
    std::map<std::uint32_t, XrefEntry> entries;
    std::uint32_t size = 0;
    XrefForm form = XrefForm::Stream;

    // Stores (replacing) and grows size to cover the number.
    void insert(std::uint32_t number, XrefEntry entry);
    // Adds the other table's entries whose numbers this table lacks.
    void merge(Xref&& other);
};

}  // namespace carbel::xref
