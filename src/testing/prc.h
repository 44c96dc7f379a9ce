// Test-only writer of PRC data: a bit writer (most significant bit first)
// with the integer, string and double encoders, the array forms with their
// Huffman payloads (least significant bit first), schema programs, and the
// container with zlib sections. Also a complete double code table: the rows
// whose codes are fixed plus filler codes, 2,077 entries forming a complete
// prefix code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "prc/bits.h"
#include "prc/container.h"
#include "prc/double_table.h"

namespace dovel_testing::prc {

using Bytes = std::vector<std::uint8_t>;
using dovel_prc::double_table::Row;

// The fixed rows plus filler codes of lengths up to 22: 29 values and 2,048
// exponents.
const std::vector<Row>& complete_double_rows();
// Table::build of those rows (valid).
const dovel_prc::double_table::Table& complete_double_table();

class BitWriter {
public:
    void bit(bool b);
    // The low n bits of value (n at most 64), most significant first.
    void bits(std::uint64_t value, unsigned n);
    void byte(std::uint8_t b) { bits(b, 8); }
    void bytes(std::span<const std::uint8_t> data) {
        for (auto b : data) byte(b);
    }
    void unsigned_integer(std::uint32_t v);
    void integer(std::int32_t v);
    // A sign bit and n - 1 magnitude bits (n = 0 writes nothing).
    void integer_vbn(std::int64_t v, std::uint32_t n);
    // A 5-bit width n, then v in n bits.
    void nbits_then_unsigned(std::uint32_t v, unsigned n);
    void float_as_bytes(float f);
    // Absent (none) or the bytes as given.
    void string(std::optional<std::string_view> s);
    // Encodes with the rows' codes; false (nothing written) when the
    // value has no code (an infinity, or a NaN without the quiet bit).
    bool double_(double v, std::span<const Row> rows);
    bool double_(double v) { return double_(v, complete_double_rows()); }

    std::uint64_t size_bits() const { return size_; }
    // The bytes, the last padded with zero bits.
    const Bytes& data() const { return out_; }

private:
    Bytes out_;
    std::uint64_t size_ = 0;
};

// Bits least significant first, as a Huffman payload holds them.
class LsbWriter {
public:
    void bits(std::uint64_t value, unsigned n);
    // A code whose first bit is its most significant (as symbols are read).
    void code(std::uint32_t value, unsigned length);
    std::uint64_t size_bits() const { return size_; }
    const Bytes& data() const { return out_; }

private:
    Bytes out_;
    std::uint64_t size_ = 0;
};

struct Leaf {
    std::int32_t symbol = 0;
    std::uint32_t length = 1;
    std::uint32_t code = 0;
};

// A Huffman array as written into the stream (no selector bit); the
// overrides write hostile fields.
struct Huffman {
    std::uint32_t width = 8;
    std::vector<Leaf> leaves;
    std::vector<std::int32_t> symbols;  // each must have a leaf
    std::uint32_t code_length_width = 5;
    std::optional<std::uint32_t> leaf_count;     // instead of leaves.size()
    std::optional<std::uint32_t> element_count;  // instead of symbols.size()
    std::optional<std::uint32_t> last_word_bits;  // instead of the true count
    std::vector<bool> tail_bits;                  // payload bits after the symbols
};
void write_huffman(BitWriter& w, const Huffman& h);
// Leaves of fixed-length codes for the distinct symbols of `symbols`.
std::vector<Leaf> fixed_length_leaves(std::span<const std::int32_t> symbols);

// Plain forms of the arrays (the selector bits are the caller's).
void write_plain_characters(BitWriter& w, std::span<const std::int32_t> values);
void write_plain_shorts(BitWriter& w, std::span<const std::int32_t> values);

// The bits of `w` behind leading zero bits that make the stream end exactly
// where `w` does; `pad` is how many there are.
struct AlignedBits {
    Bytes bytes;
    unsigned pad = 0;
    // A reader over the bytes (which must outlive it), past the padding.
    dovel_prc::BitReader reader() const;
};
AlignedBits aligned_end(const BitWriter& w);

// A schema: entries of an entity type and its tokens.
void write_schema(BitWriter& w, std::span<const std::pair<std::uint32_t, std::vector<std::uint32_t>>> entries);

// The container's content before compression.
struct FileStructureLayout {
    dovel_prc::UniqueId id{1, 2, 3, 4};
    std::uint32_t minimal_version = 8137, authoring_version = 8137;
    dovel_prc::UniqueId application_id{5, 6, 7, 8};
    std::vector<Bytes> pictures;
    Bytes globals, tree, tessellation, geometry, extra_geometry;
    // Extra section offsets written after the six.
    std::uint32_t extra_offsets = 0;
};
struct ContainerLayout {
    std::uint32_t minimal_version = 8137, authoring_version = 8137;
    dovel_prc::UniqueId file_id{9, 10, 11, 12}, application_id{13, 14, 15, 16};
    std::vector<FileStructureLayout> file_structures{FileStructureLayout{}};
    Bytes model_file;
    std::vector<Bytes> uncompressed_files;
    // Empty sections take no bytes (else each is an empty zlib stream).
    bool empty_sections_take_no_bytes = false;
};
// Where the writer put things, for tests that patch the bytes.
struct Written {
    Bytes bytes;
    std::size_t counts_at = 0;  // offset of the file structure count
    std::vector<std::size_t> descriptions_at;
    std::vector<std::array<std::uint32_t, 6>> offsets;
    std::size_t model_offsets_at = 0;
    std::uint32_t model_start = 0, model_end = 0;
};
Written write_container(const ContainerLayout& layout);
Bytes zlib(std::span<const std::uint8_t> data, int level = 6);
void put_u32(Bytes& out, std::uint32_t v);
void set_u32(Bytes& out, std::size_t at, std::uint32_t v);

}  // namespace dovel_testing::prc
