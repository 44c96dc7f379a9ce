// Huffman tables: the fifteen standard tables, tables built from table
// lines (table segments and text regions' symbol ID tables), and decoding
// one value or out-of-band.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lurra/jbig2/reader.h"

namespace lurra_jbig2::huffman_table {

// Longest prefix code, and most range lines of a table segment.
inline constexpr unsigned kMaxPrefixLength = 32;
inline constexpr std::uint32_t kMaxRangeLines = 65'536;

struct TableLine {
    std::int32_t range_low = 0;
    std::uint8_t prefix_length = 0;  // 0: the line has no code
    std::uint8_t range_length = 0;
    bool lower = false;        // the value is range_low - offset
    bool out_of_band = false;  // codes OOB, reads no range bits
};

struct HuffmanNode {
    std::uint32_t child[2] = {0, 0};  // inner node: 0 means no child
    bool leaf = false;
    std::int32_t range_low = 0;
    std::uint8_t range_length = 0;
    bool lower = false;
    bool out_of_band = false;
};

using InnerHuffmanTable = std::vector<HuffmanNode>;

// One decoded value, or out-of-band.
struct HuffmanValue {
    std::int32_t value = 0;
    bool out_of_band = false;
    friend bool operator==(const HuffmanValue&, const HuffmanValue&) = default;
};

// A decoding tree shared by reference.
class HuffmanTable {
  public:
    HuffmanTable() = default;
    explicit HuffmanTable(std::shared_ptr<const InnerHuffmanTable> nodes)
        : nodes_(std::move(nodes)) {}

    static Result<HuffmanTable> build(std::span<const TableLine> lines);

    // One value or out-of-band; the reader moves past the bits used, also
    // on failure.
    Result<HuffmanValue> decode(Reader& reader) const;

    std::size_t node_count() const { return nodes_ ? nodes_->size() : 0; }
    bool empty() const { return !nodes_; }

  private:
    friend class StandardHuffmanTables;
    std::shared_ptr<const InnerHuffmanTable> nodes_;
};

// Tables B.1 to B.15, each made on its first request within one decode.
class StandardHuffmanTables {
  public:
    const HuffmanTable& table(unsigned number);  // 1 to 15
    const HuffmanTable& table_a() { return table(1); }
    const HuffmanTable& table_b() { return table(2); }
    const HuffmanTable& table_c() { return table(3); }
    const HuffmanTable& table_d() { return table(4); }
    const HuffmanTable& table_e() { return table(5); }
    const HuffmanTable& table_f() { return table(6); }
    const HuffmanTable& table_g() { return table(7); }
    const HuffmanTable& table_h() { return table(8); }
    const HuffmanTable& table_i() { return table(9); }
    const HuffmanTable& table_j() { return table(10); }
    const HuffmanTable& table_k() { return table(11); }
    const HuffmanTable& table_l() { return table(12); }
    const HuffmanTable& table_m() { return table(13); }
    const HuffmanTable& table_n() { return table(14); }
    const HuffmanTable& table_o() { return table(15); }

  private:
    std::array<HuffmanTable, 15> slots_;
};

// The lines of a standard table, as the standard lists them.
std::span<const TableLine> standard_lines(unsigned number);

// A table segment's data.
Result<HuffmanTable> read_table_segment(Bytes data);

}  // namespace lurra_jbig2::huffman_table

namespace lurra_jbig2 {
using huffman_table::HuffmanTable;
using huffman_table::StandardHuffmanTables;
using huffman_table::TableLine;
}  // namespace lurra_jbig2
