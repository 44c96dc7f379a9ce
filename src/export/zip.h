// A small in-memory ZIP archive writer for the office packages: local
// headers and data in the order entries are added, then the central
// directory and the end records, with the ZIP64 extensions where a size, an
// offset or the entry count outgrows the classic fields. Output is
// byte-identical for identical input: every entry carries one fixed time
// stamp (00:00 on 1 January 1980) and nothing depends on the host.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace dovel_export::zip {

// A value needs the ZIP64 field from this size on.
inline constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFF;
// More entries than this need the ZIP64 end records.
inline constexpr std::uint64_t kMaxClassicEntries = 0xFFFF;

// The ZIP CRC-32 (reflected polynomial 0xEDB88320).
std::uint32_t crc32(std::span<const std::uint8_t> data);

// The ZIP64 extended-information extra field holding `values`; empty for none.
std::vector<std::uint8_t> zip64_extra(std::span<const std::uint64_t> values);

// The facts both headers of one entry are built from.
struct EntryFacts {
    std::uint16_t version = 20;  // needed to extract: 20, or 45 with ZIP64
    std::uint16_t method = 0;    // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    bool local_zip64 = false;  // the local header carries both sizes in its extra field
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::string_view name;
    std::span<const std::uint8_t> local_extra;
    std::span<const std::uint8_t> central_extra;
    std::uint64_t offset = 0;  // of the local header
};

// What the sizes and offset of an entry decide: the version needed, whether
// the local header carries ZIP64 sizes, and both extra fields.
struct Plan {
    std::uint16_t version = 20;
    bool local_zip64 = false;
    std::vector<std::uint8_t> local_extra;
    std::vector<std::uint8_t> central_extra;
};
Plan plan(std::uint64_t uncompressed, std::uint64_t compressed, std::uint64_t offset);

// The entry's local file header, or with `central` its central directory header.
std::vector<std::uint8_t> entry_headers(const EntryFacts& facts, bool central);

// The records after a central directory of `size` bytes at `offset` holding
// `count` entries: the ZIP64 end record and locator where needed, then the
// end of central directory record.
std::vector<std::uint8_t> end_records(std::uint64_t offset, std::uint64_t size, std::uint64_t count);

class Zip {
public:
    // Appends an entry: `data` deflated (raw deflate, level 6, by libdeflate) or stored.
    // Names are written byte for byte; nothing is deduplicated.
    void add(std::string_view name, std::span<const std::uint8_t> data, bool deflate);
    // The complete archive.
    std::vector<std::uint8_t> finish() &&;

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> central_;
    // Room for one entry's compressed bytes, kept from entry to entry. It
    // is not cleared first: only the bytes the compressor writes are
    // touched, though the room is the bound of its output.
    struct Room {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
    };
    Room packed_;
    std::uint64_t count_ = 0;
};

}  // namespace dovel_export::zip
