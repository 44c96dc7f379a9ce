// Test-only: a bit writer that codes values with the standard Huffman
// tables, for Huffman-coded dictionaries and regions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "lurra/jbig2/huffman_table.h"

namespace lurra_jbig2::testing {

// Codes values with a standard table, the codes assigned from its lines.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    // Counts bits, including the padding added by align, so n % 8 is the place of the next free
    // bit from the top.
    std::uint64_t n = 0;
    void put(std::uint64_t v, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            if (n % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= std::uint8_t(0x80 >> (n % 8));
            ++n;
        }
    }
    void align() { n = (n + 7) / 8 * 8; }
    void byte(std::uint8_t b) {
        align();
        bytes.push_back(b);
        n += 8;
    }
    // Value v (none: out-of-band) with standard table `table`.
    void code(unsigned table, std::optional<std::int64_t> v) {
        const auto lines = huffman_table::standard_lines(table);
        std::vector<std::uint32_t> count(40, 0), first(40, 0), codes(lines.size(), 0);
        for (const auto& l : lines) ++count[l.prefix_length];
        // Lines of prefix length 0 have no code; counting them would push up every code assigned
        // below.
        count[0] = 0;
        // Codes of one length start where the shorter ones ended, shifted by a bit: prefix lengths
        // 1, 2, 3, 3 give 0, 10, 110, 111.
        for (unsigned len = 1; len < 40; ++len) first[len] = (first[len - 1] + count[len - 1]) << 1;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].prefix_length) codes[i] = first[lines[i].prefix_length]++;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& l = lines[i];
            if (!l.prefix_length) continue;
            // An absent value matches only an out-of-band line, and a present value only the other
            // lines.
            if (l.out_of_band != !v) continue;
            if (!v) return put(codes[i], l.prefix_length);
            const std::int64_t low = l.range_low;
            std::int64_t offset;
            // A lower line counts down from range_low, so its offset grows as the value falls.
            if (l.lower)
                offset = low - *v;
            else
                offset = *v - low;
            // Computed in 64 bits, since a range length of 32 gives a span of 2^32.
            const std::int64_t span = std::int64_t(1) << l.range_length;
            if (offset < 0 || offset >= span) continue;
            put(codes[i], l.prefix_length);
            put(std::uint64_t(offset), l.range_length);
            return;
        }
        ADD_FAILURE() << "value not in table " << table;
    }
};

}  // namespace lurra_jbig2::testing
