// Cross-reference tables of the inspection reader: in-use and compressed
// entries by object number. Free entries are not entries: a section only
// notes their numbers while the update chain is read, so that an object freed
// by a newer update is not taken from an older section.
#pragma once

#include <cstdint>
#include <utility>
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

// Entries by object number: one vector sorted by number, with the calls of an
// ordered map. Numbers inserted out of order wait in a staging list (later
// wins) and are sorted in by the next read, so any insertion order costs
// O(n log n). Reads of a settled table never write: settle it before sharing
// it between threads.
class XrefEntries {
public:
    using Row = std::pair<std::uint32_t, XrefEntry>;
    using value_type = Row;
    using const_iterator = std::vector<Row>::const_iterator;
    using iterator = const_iterator;

    const_iterator begin() const { return settled().begin(); }
    const_iterator end() const { return settled().end(); }
    auto rbegin() const { return settled().rbegin(); }
    auto rend() const { return settled().rend(); }
    std::size_t size() const { return settled().size(); }
    bool empty() const { return rows_.empty() && staged_.empty(); }
    void clear() noexcept {
        rows_.clear();
        staged_.clear();
    }
    void reserve(std::size_t n) { rows_.reserve(n); }
    const_iterator find(std::uint32_t number) const;
    bool contains(std::uint32_t number) const { return find(number) != end(); }
    const XrefEntry& at(std::uint32_t number) const;

    // Stores, replacing an entry of the same number.
    void insert_or_assign(std::uint32_t number, XrefEntry entry);
    // Adds the other table's entries whose numbers this table lacks, leaving
    // out the numbers in `hidden` (sorted).
    void merge_absent(const XrefEntries& other, const std::vector<std::uint32_t>* hidden);
    // Sorts staged entries in.
    void settle() const;

    bool operator==(const XrefEntries& o) const { return settled() == o.settled(); }

private:
    const std::vector<Row>& settled() const {
        if (!staged_.empty()) settle();
        return rows_;
    }
    mutable std::vector<Row> rows_;
    mutable std::vector<Row> staged_;
};

struct Xref {
    XrefEntries entries;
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
