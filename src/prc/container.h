// The PRC container: a file header, file structures (an uncompressed header
// and five zlib sections each) and a zlib model file. Parsing checks the
// layout and inflates every section, with everything inflated or copied
// counted against one byte ceiling.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "prc/error.h"

namespace dovel_prc {

// Four 32-bit values, each stored as 4 bytes least significant first.
struct UniqueId {
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    bool operator==(const UniqueId&) const = default;
};

namespace tess {
struct Tessellation;
}
namespace tree {
struct Placement;
}
namespace double_table {
class Table;
}

struct FileStructure {
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<std::uint8_t> globals, tree, tessellation, geometry, extra_geometry;
    UniqueId id;
    std::uint32_t minimal_version = 0, authoring_version = 0;

    // The tessellation section read, with the schema at the start of the
    // globals section; doubles decode with `table` (the build's by default).
    std::expected<std::vector<tess::Tessellation>, PrcError> tessellations_within(
        const double_table::Table* table = nullptr) const;
    std::expected<std::vector<tess::Tessellation>, PrcError> tessellations() const;
};

// The byte ceiling of one parse: what is left of the limit.
class Budget {
public:
    explicit Budget(std::uint64_t limit) : left_(limit), limit_(limit) {}
    std::uint64_t left() const { return left_; }
    std::uint64_t limit() const { return limit_; }
    // Takes n bytes, or fails with the ceiling error (showing the limit).
    std::expected<void, PrcError> charge(std::uint64_t n);
    // Inflates data[start, end) as one zlib stream, producing at most what is
    // left plus one byte; bytes after the stream's end are ignored. An empty
    // range gives an empty buffer and costs nothing.
    std::expected<std::vector<std::uint8_t>, PrcError> inflate(std::span<const std::uint8_t> data,
                                                               std::uint64_t start, std::uint64_t end,
                                                               std::string_view section);

private:
    std::uint64_t left_;
    std::uint64_t limit_;
};

// A little-endian cursor that reads up to a bound.
class Bytes {
public:
    Bytes(std::span<const std::uint8_t> data, std::uint64_t position, std::uint64_t bound)
        : data_(data), position_(position), bound_(bound < data.size() ? bound : data.size()) {}
    std::uint64_t position() const { return position_; }
    std::uint64_t bound() const { return bound_; }
    std::uint64_t remaining() const { return position_ < bound_ ? bound_ - position_ : 0; }
    // A 4-byte value, or truncated with the label.
    std::expected<std::uint32_t, PrcError> u32(const char* label);
    std::expected<UniqueId, PrcError> id(const char* label);
    // A count, then that many blocks of a size and its bytes; each block is
    // charged to the budget before it is copied.
    std::expected<std::vector<std::vector<std::uint8_t>>, PrcError> blocks(const char* label, Budget& budget);

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t position_;
    std::uint64_t bound_;
};

struct PrcFile {
    // The ceiling the 3D render tool parses with.
    static constexpr std::uint64_t kDefaultLimit = 536'870'912;
    static constexpr std::uint32_t kMaxFileStructures = 65'536;

    std::vector<FileStructure> file_structures;
    std::vector<std::uint8_t> model_file;
    std::vector<std::vector<std::uint8_t>> uncompressed_files;
    UniqueId file_id, application_id;
    std::uint32_t minimal_version = 0, authoring_version = 0;

    static std::expected<PrcFile, PrcError> parse(std::span<const std::uint8_t> bytes) {
        return parse_with_limit(bytes, kDefaultLimit);
    }
    static std::expected<PrcFile, PrcError> parse_with_limit(std::span<const std::uint8_t> bytes,
                                                             std::uint64_t limit);

    // Whether the model file holds a non-zero byte (else there is no tree).
    bool stores_tree() const;
    // The placed instances of every drawn item, walked from the model
    // file's roots; doubles decode with `table` (the build's by default).
    std::expected<std::vector<tree::Placement>, PrcError> walk_within(
        const double_table::Table* table = nullptr) const;
    std::expected<std::vector<tree::Placement>, PrcError> placements() const;
    // The same; both options are false in every call.
    std::expected<std::vector<tree::Placement>, PrcError> placements_with(bool first_option, bool second_option) const;
};

}  // namespace dovel_prc
