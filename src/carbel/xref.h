// Cross-reference tables of the inspection reader: in-use and compressed
// entries by object number. Free entries are not entries: a section only
// notes their numbers while the update chain is read, so that an object freed
// by a newer update is not taken from an older section.
#pragma once

#include <cstdint>
#include <map>
#include <variant>
#include <vector>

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

    // Numbers this section lists as free (and not in use), while the chain
    // is read; empty in a loaded document.
    std::vector<std::uint32_t> freed;

    // Stores (replacing) and grows size to cover the number.
    void insert(std::uint32_t number, XrefEntry entry);
    // Adds the other table's entries whose numbers this table lacks.
    void merge(Xref&& other);
    // The same, leaving out the numbers in `hidden` (sorted): those a newer
    // section lists as free.
    void merge(Xref&& other, const std::vector<std::uint32_t>& hidden);
};

// Sorts a section's free numbers, dropping repeats and numbers the section
// also lists as in use.
void settle_freed(Xref& section);

}  // namespace carbel::xref
