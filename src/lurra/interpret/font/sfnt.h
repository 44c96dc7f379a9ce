// Our own readers of TrueType/OpenType bytes (the parts done without the
// font parser): the table directory of a face (collections included), the
// 'loca' format repair, the 'post' version check and glyph names, and the
// 'cmap' encoding records and subtables (formats 0, 4, 6, 10, 12, 13).
// Every read is bounds-checked; malformed data reads as absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace lurra_interpret::font::sfnt {

using Bytes = std::span<const std::uint8_t>;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A face directory holds at most this many tables (the 16-bit count's range).
inline constexpr std::uint32_t MAX_COLLECTION_FACES = 65'536;

constexpr std::uint32_t tag(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

struct TableRecord {
    std::uint32_t tag = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::size_t record_at = 0;  // offset of the record in the file
};

struct Directory {
    std::vector<TableRecord> tables;
    // The table's bytes, or nothing when absent or past the end of the data.
    std::optional<Bytes> table(Bytes data, std::uint32_t t) const;
    const TableRecord* record(std::uint32_t t) const;
};

// The table directory of face `face` (a collection's entry, or the file's
// only face at index 0).
std::optional<Directory> read_directory(Bytes data, std::uint32_t face);

// The program with a usable indexToLocFormat: a repaired copy when 'head'
// names a format of 2 or more and 'loca' is long enough to tell (long
// offsets when it holds 4(n+1) bytes, else short), else nothing (use the
// bytes unchanged).
std::optional<std::vector<std::uint8_t>> repair_loca_format(Bytes data, std::uint32_t face);

// Whether a 'post' table's version is accepted (1.x, 2.x, 2.5 forms, 3.x,
// or the plain integers 1 to 3); tables under 32 bytes pass.
bool post_version_accepted(Bytes post);

// Glyph name to glyph id from a 'post' table (format 1 and 2; a later glyph
// replaces an earlier one of the same name); empty for other formats.
std::unordered_map<std::string, std::uint32_t> post_glyph_names(Bytes post);

struct CmapRecord {
    std::uint16_t platform = 0;
    std::uint16_t encoding = 0;
    Bytes subtable;  // empty when the offset is 0, outside the table, or unreadable
};

// The encoding records of a 'cmap' table in record order (empty when the
// table is shorter than 4 bytes or its records run past it).
std::vector<CmapRecord> cmap_records(Bytes cmap);
// Whether a subtable is of a known format and long enough for its fixed fields.
bool cmap_subtable_readable(Bytes sub);
// The glyph a subtable gives a code, 0 for none.
std::uint32_t cmap_lookup(Bytes sub, std::uint32_t code);

}  // namespace lurra_interpret::font::sfnt
