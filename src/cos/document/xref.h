// The cross-reference index: where each object of a file is stored.
//
// A section is kept compact: a classic table is only remembered as runs of
// equally spaced lines that are re-read from the file bytes when looked up,
// and a cross-reference stream keeps its decoded rows, decoded one row per
// lookup. An index is either a merged map (built by the full reader or by a
// repair) or the list of compact revision sections, newest first.
//
// Sections and indexes are immutable once built and shared between every copy
// of a document; lookups neither lock nor allocate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dovel_cos::document::xref {

using ByteSpan = std::span<const std::uint8_t>;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Largest generation a store keeps; larger values saturate to it.
inline constexpr std::uint16_t kMaxGeneration = 65535;

// Where one object is stored. The absence of an entry is a separate outcome
// (an empty optional), never a variant.
struct XrefEntry {
    struct Free {
        std::uint16_t generation;  // the generation its next use gets
        bool operator==(const Free&) const = default;
    };
    struct InUse {
        std::uint64_t offset;  // never 0
        std::uint16_t generation;
        bool operator==(const InUse&) const = default;
    };
    struct Compressed {
        std::uint32_t stream;  // object number of the object stream
        std::uint32_t index;   // member position inside it
        bool operator==(const Compressed&) const = default;
    };
    std::variant<Free, InUse, Compressed> value;

    static XrefEntry free(std::uint16_t g) { return {Free{g}}; }
    static XrefEntry in_use(std::uint64_t off, std::uint16_t g) { return {InUse{off, g}}; }
    static XrefEntry compressed(std::uint32_t s, std::uint32_t i) { return {Compressed{s, i}}; }

    bool is_free() const { return std::holds_alternative<Free>(value); }
    const InUse* as_in_use() const { return std::get_if<InUse>(&value); }
    const Compressed* as_compressed() const { return std::get_if<Compressed>(&value); }
    bool operator==(const XrefEntry&) const = default;
};

// One run of consecutive object numbers of a section: row k describes object
// `first` + k and starts at `base` + k × `stride`.
struct XrefRange {
    std::uint64_t base = 0;    // table: file offset of the first line; stream: offset in the rows
    std::uint64_t stride = 0;  // line distance (1 for a one-line subsection) or row width
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool operator==(const XrefRange&) const = default;
};

// One section in compact form.
struct XrefSection {
    std::vector<XrefRange> ranges;  // ascending by `first`, disjoint, none empty
    SharedBytes rows;               // decoded stream data; null for a classic table
    std::uint8_t widths[3] = {0, 0, 0};
    std::uint64_t entries = 0;
    std::uint32_t max_number = 0;
    bool any_entry = false;
    bool renumbered = false;

    bool is_stream() const { return rows != nullptr; }
    std::uint64_t row_width() const {
        return std::uint64_t{widths[0]} + widths[1] + widths[2];
    }

    // Interprets the number's row; none when it cannot be interpreted.
    std::optional<XrefEntry> lookup(std::uint32_t number, ByteSpan file) const;
    // Appends every listed number, range by range (stream rows only while
    // they lie inside `rows`).
    void extend_numbers(std::vector<std::uint32_t>& out) const;
    // Calls `f(number, entry)` for every number `extend_numbers` lists, in
    // its order, with what `lookup` gives that number (the ranges being
    // disjoint, the row is the one its range holds), while `f` returns true.
    // Whether every call did.
    template <class F>
    bool each_entry(ByteSpan file, F&& f) const;
    // Whether any row is a real entry (tables: the flag recorded on reading).
    bool has_any_entry() const;
    // The bytes of a file of `file_size` bytes that a classic table's rows
    // lie in, as [first, end); none for stream rows or no rows.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> table_extent(std::uint64_t file_size) const;

private:
    // How many of range `r`'s rows are listed: its count, for stream rows
    // only as many as lie inside `rows`.
    std::uint64_t listed_rows(const XrefRange& r) const;
    // Row `k` of range `r`, interpreted.
    std::optional<XrefEntry> entry_in(const XrefRange& r, std::uint64_t k, ByteSpan file) const;
};

template <class F>
bool XrefSection::each_entry(ByteSpan file, F&& f) const {
    for (const XrefRange& r : ranges) {
        const std::uint64_t n = listed_rows(r);
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t v = std::uint64_t{r.first} + k;
            if (v > std::numeric_limits<std::uint32_t>::max()) break;
            if (!f(static_cast<std::uint32_t>(v), entry_in(r, k, file))) return false;
        }
    }
    return true;
}

// One revision's data: the section at the chain offset and the optional
// hybrid cross-reference stream named by its trailer's /XRefStm.
struct XrefRevisionSection {
    XrefSection primary;
    std::optional<XrefSection> hybrid;
};

// One link of the chain as read.
struct Revision {
    std::uint64_t offset = 0;  // the startxref or /Prev value as written
    bool from_stream = false;
    bool shifted = false;  // found only at offset + the header position
    bool operator==(const Revision&) const = default;
};

using EntryMap = std::map<std::uint32_t, XrefEntry>;

// A number that one section gave two different entries (another kind,
// another offset and generation, or another object stream and index), with
// the position of that section. Recorded while the file is read.
struct XrefConflict {
    std::uint64_t section = 0;
    std::uint32_t number = 0;
    bool operator==(const XrefConflict&) const = default;
};

// The immutable index of a document.
struct XrefIndex {
    struct Merged {
        std::shared_ptr<const EntryMap> map;
        std::shared_ptr<const std::vector<std::string>> generation_notes;
    };
    struct Sections {
        std::vector<XrefRevisionSection> sections;  // newest revision first
        std::uint32_t max_number = 0;
        bool any_entry = false;
    };
    std::variant<Merged, Sections> value;

    // A merged index with no entries and no notes.
    static XrefIndex empty();
    static XrefIndex merged(EntryMap map, std::vector<std::string> notes = {});
    // Builds a sections index, computing its highest number and entry flag.
    static XrefIndex from_sections(std::vector<XrefRevisionSection> sections);

    const Merged* as_merged() const { return std::get_if<Merged>(&value); }
    const Sections* as_sections() const { return std::get_if<Sections>(&value); }

    // The effective entry of a number: the newest revision that lists it.
    std::optional<XrefEntry> lookup(std::uint32_t number, ByteSpan file) const;
    // Distinct numbers, ascending, whose effective entry is in use or compressed.
    std::vector<std::uint32_t> object_numbers(ByteSpan file) const;
    // Whether any section (in a sections index, primary or hybrid) lists the
    // number with any kind of entry; used to keep fresh numbers unique.
    bool lists(std::uint32_t number, ByteSpan file) const;
    // The highest number the index lists (0 when none).
    std::uint32_t highest_number() const;
};

// Reads the big-endian field of `width` bytes at `p`; `dflt` when width is 0.
std::uint64_t read_field(const std::uint8_t* p, std::uint8_t width, std::uint64_t dflt);

// Turns the three fields of a stream row into an entry, as lookups do.
std::optional<XrefEntry> stream_row_entry(std::uint64_t type, std::uint64_t f2, std::uint64_t f3);

}  // namespace dovel_cos::document::xref
