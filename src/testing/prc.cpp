/*
 * Builds PRC test data from single bits up to a whole container. A complete double code table is
 * made once from the fixed rows plus filler, and the double encoder looks values up in a
 * per-thread index of the rows it is given. Entity fields go through BitWriter, which fills bytes
 * from the top bit; Huffman payloads are first gathered in LsbWriter, which fills them from the
 * bottom, and then copied in as 32-bit words. The container writer compresses finished sections
 * and patches their offsets into the header last.
 */
#include "testing/prc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <unordered_map>

#include <zlib.h>

namespace dovel_testing::prc {

namespace {

using dovel_prc::double_table::EntryKind;
using dovel_prc::double_table::kMaxLength;

struct Code {
    std::uint32_t length = 0, code = 0;
};

// The free places of the code tree around the fixed rows: nodes that are
// neither a fixed code nor on the way to one.
void free_nodes(const std::vector<Row>& fixed, std::uint32_t length, std::uint32_t code,
                std::vector<Code>& out) {
    bool on_path = false;
    for (const auto& r : fixed) {
        if (r.length == length && r.code == code) return;
        // Compares the first bits of a longer row with this node: a row 0110 of length 4 passes
        // through node 01, as 0110 >> 2 is 01.
        if (r.length > length && (r.code >> (r.length - length)) == code) on_path = true;
    }
    // No fixed row lies below, so the whole subtree becomes one leaf. The recursion ends because
    // only a longer fixed row sends it deeper.
    if (!on_path) {
        out.push_back({length, code});
        return;
    }
    free_nodes(fixed, length + 1, code << 1, out);
    free_nodes(fixed, length + 1, code << 1 | 1, out);
}

// Entries are matched by exact bit pattern, so nextafter(1.0, 2.0) is a value of its own, one
// mantissa bit away from 1.0.
std::vector<double> filler_values() {
    const double pi = std::numbers::pi;
    return {0.5,  2 * pi, pi,    pi / 2, 180 / pi, pi / 180, 180,  360,
            90,   1000,   100,   10,     2,        0.1,      0.01, 1e-6,
            std::nextafter(0.001, 1.0), std::nextafter(0.001, 0.0), std::nextafter(1.0, 2.0),
            std::nextafter(1.0, 0.0),   std::nextafter(0.5, 1.0),   0.25, 1e-5, 1e-4, 45};
}

std::vector<Row> make_complete_rows() {
    std::vector<Row> rows(dovel_prc::double_table::telling_rows().begin(),
                          dovel_prc::double_table::telling_rows().end());
    // Together with the fixed rows these leaves fill the code tree. A split keeps it full, as a
    // leaf gives way to its two children, and raises the count by one.
    std::vector<Code> leaves;
    free_nodes(rows, 1, 0, leaves);
    free_nodes(rows, 1, 1, leaves);
    const std::size_t wanted = dovel_prc::double_table::kEntries - rows.size();
    // Shallow splits first, then a deep run, so that both short codes and
    // codes of the full 22 bits occur.
    auto split = [&](std::size_t i) {
        const Code c = leaves[i];
        leaves[i] = {c.length + 1, c.code << 1};
        leaves.push_back({c.length + 1, c.code << 1 | 1});
    };
    while (leaves.size() < wanted - 1000) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < leaves.size(); ++i) {
            if (leaves[i].length < leaves[best].length) best = i;
        }
        split(best);
    }
    // Splitting the deepest leaf that still has room drives a path down to kMaxLength before the
    // next deepest is tried; best == leaves.size() means none found yet.
    while (leaves.size() < wanted) {
        std::size_t best = leaves.size();
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            if (leaves[i].length < kMaxLength && (best == leaves.size() || leaves[i].length > leaves[best].length)) {
                best = i;
            }
        }
        split(best);
    }
    // Rows take the leaves in this order, so the values get the shortest filler codes and the
    // exponents the rest.
    std::stable_sort(leaves.begin(), leaves.end(), [](const Code& a, const Code& b) { return a.length < b.length; });
    const auto values = filler_values();
    std::size_t next = 0;
    for (double v : values) {
        rows.push_back({leaves[next].length, leaves[next].code, EntryKind::Value, std::bit_cast<std::uint64_t>(v)});
        ++next;
    }
    for (std::uint32_t e = 0; e < 2048; ++e) {
        // Fields 1022 to 1024, magnitudes from 0.5 to just under 4, get no filler row, which
        // leaves 2,045.
        if (e >= 1022 && e <= 1024) continue;
        // The payload is the upper half of a double: field 1025 gives 0x40100000, the top of 4.0.
        // Field 2047 includes the quiet bit, which an infinity lacks.
        const std::uint64_t payload = e == 2047 ? 0x7FF80000u : std::uint64_t{e} << 20;
        rows.push_back({leaves[next].length, leaves[next].code, EntryKind::Exponent, payload});
        ++next;
    }
    // Fixed rows, filler values and exponents must add up to kEntries, so the list of filler
    // values can't change in length alone.
    if (rows.size() != dovel_prc::double_table::kEntries) throw std::logic_error("double table filler");
    return rows;
}

// The encoder's view of a set of rows.
struct Codes {
    std::unordered_map<std::uint64_t, Code> values;  // pattern -> code
    std::map<std::uint32_t, std::pair<Code, std::uint64_t>> exponents;  // exponent field -> code, upper bits
    std::optional<Code> zero;
};

Codes codes_of(std::span<const Row> rows) {
    Codes c;
    for (const auto& r : rows) {
        if (r.kind == EntryKind::Value) {
            // Code 01 is the zero entry, kept apart because double_ writes no sign bit after it,
            // unlike the other values.
            if (r.length == 2 && r.code == 1) {
                c.zero = Code{r.length, r.code};
            } else {
                c.values[r.payload] = {r.length, r.code};
            }
        } else {
            const auto e = static_cast<std::uint32_t>((r.payload >> 20) & 0x7FF);
            c.exponents[e] = {Code{r.length, r.code}, r.payload << 32};
        }
    }
    return c;
}

// Rebuilds the index only when the rows differ in address or size from this thread's last call.
// Content isn't compared, so rows must not be altered in place; the returned reference serves
// until a call with other rows.
const Codes& cached_codes(std::span<const Row> rows) {
    thread_local const Row* last = nullptr;
    thread_local std::size_t last_size = 0;
    thread_local Codes codes;
    if (last != rows.data() || last_size != rows.size()) {
        codes = codes_of(rows);
        last = rows.data();
        last_size = rows.size();
    }
    return codes;
}

// Writes the 52 mantissa bits from the high end: four raw bits, then bytes 5 to 0 as literals or
// repeats. For 0.3 (0x3FD3333333333333) that is the nibble 3, a literal 0x33 and a closing 0000,
// 17 bits in all.
void write_mantissa(BitWriter& w, std::uint64_t base, std::uint64_t target) {
    std::array<std::uint8_t, 8> t{}, b{};
    for (unsigned k = 0; k < 8; ++k) {
        t[k] = static_cast<std::uint8_t>(target >> (8 * k));
        b[k] = static_cast<std::uint8_t>(base >> (8 * k));
    }
    w.bits(t[6] & 0x0F, 4);
    std::uint8_t last = static_cast<std::uint8_t>(b[6] | (t[6] & 0x0F));
    for (int i = 5; i >= 0; --i) {
        const auto all_last = [&](int from) {
            for (int k = from; k <= i; ++k) {
                if (t[k] != last) return false;
            }
            return true;
        };
        if (all_last(0)) {
            w.bits(0, 4);
            return;
        }
        // Code 6: only the lowest byte breaks the run. For 0.2 (0x3FC999999999999A) a literal 0x99
        // is followed by 6 and the byte 0x9A.
        if (i >= 1 && all_last(1)) {
            w.bits(6, 4);
            w.byte(t[0]);
            return;
        }
        int back = 0;
        // Codes 1 to 5 give the distance back to the nearest equal byte. Like codes 0 and 6 they
        // start with a 0 bit in their four, which tells them from a literal's leading 1.
        for (int e = 1; e <= 5 && i + e <= 7; ++e) {
            if (t[i + e] == t[i]) {
                back = e;
                break;
            }
        }
        if (back != 0) {
            w.bits(static_cast<std::uint64_t>(back), 4);
        } else {
            w.bit(true);
            w.byte(t[i]);
        }
        last = t[i];
    }
}

}  // namespace

// Built on first use and then kept at one address, which lets cached_codes recognise the rows on
// later calls.
const std::vector<Row>& complete_double_rows() {
    static const std::vector<Row> rows = make_complete_rows();
    return rows;
}

const dovel_prc::double_table::Table& complete_double_table() {
    static const auto table = dovel_prc::double_table::Table::build(complete_double_rows());
    return table;
}

void BitWriter::bit(bool b) {
    if (size_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= static_cast<std::uint8_t>(0x80 >> (size_ % 8));
    ++size_;
}

void BitWriter::bits(std::uint64_t value, unsigned n) {
    for (unsigned i = n; i > 0; --i) bit((value >> (i - 1)) & 1);
}

// Bytes go low end first, each behind a 1 bit, and a 0 bit ends them: 300 (0x12C) becomes 1, 0x2C,
// 1, 0x01, 0, or 19 bits.
void BitWriter::unsigned_integer(std::uint32_t v) {
    if (v == 0) {
        bit(false);
        return;
    }
    while (v != 0) {
        bit(true);
        byte(static_cast<std::uint8_t>(v));
        v >>= 8;
    }
    bit(false);
}

void BitWriter::integer(std::int32_t v) {
    if (v == 0) {
        bit(false);
        return;
    }
    // The fewest bytes whose sign extension gives the value back.
    unsigned n = 1;
    // For 200 the single byte 0xC8 would come back as -56, so it takes two, 0xC8 and 0x00. Four
    // bytes hold any value, so no test is needed there.
    while (n < 4) {
        const unsigned shift = 32 - 8 * n;
        if ((static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << shift) >> shift) == v) break;
        ++n;
    }
    const auto u = static_cast<std::uint32_t>(v);
    for (unsigned i = 0; i < n; ++i) {
        bit(true);
        byte(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    bit(false);
}

void BitWriter::integer_vbn(std::int64_t v, std::uint32_t n) {
    if (n == 0) return;
    bit(v < 0);
    // Negating as unsigned gives the right magnitude even for the lowest int64, where -v would
    // overflow.
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    bits(magnitude, n - 1);
}

void BitWriter::nbits_then_unsigned(std::uint32_t v, unsigned n) {
    bits(n, 5);
    bits(v, n);
}

void BitWriter::float_as_bytes(float f) {
    const auto u = std::bit_cast<std::uint32_t>(f);
    for (unsigned i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(u >> (8 * i)));
}

void BitWriter::string(std::optional<std::string_view> s) {
    // An absent string is one 0 bit; an empty one is a 1 bit followed by the length 0.
    bit(s.has_value());
    if (!s) return;
    unsigned_integer(static_cast<std::uint32_t>(s->size()));
    for (char c : *s) byte(static_cast<std::uint8_t>(c));
}

bool BitWriter::double_(double v, std::span<const Row> rows) {
    const Codes& c = cached_codes(rows);
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    const auto p = std::bit_cast<std::uint64_t>(v);
    // Only +0.0 qualifies. With the complete rows -0.0 goes out as exponent 0 with the sign set
    // and no mantissa.
    if (p == 0 && c.zero) {
        bits(c.zero->code, c.zero->length);
        return true;
    }
    // The second try flips the sign, so one entry serves a value and its negative, told apart by
    // the bit after the code.
    for (const bool negative : {false, true}) {
        const auto it = c.values.find(negative ? p ^ kSign : p);
        if (it != c.values.end()) {
            bits(it->second.code, it->second.length);
            bit(negative);
            return true;
        }
    }
    const auto e = static_cast<std::uint32_t>((p >> 52) & 0x7FF);
    const auto it = c.exponents.find(e);
    if (it == c.exponents.end()) return false;
    const std::uint64_t base = it->second.second, target = p & ~kSign;
    // An infinity has field 2047 but no quiet bit, so it leaves here, before a bit is written.
    if ((base & target) != base) return false;  // the entry's bits must all be set
    bits(it->second.first.code, it->second.first.length);
    bit((p & kSign) != 0);
    if (target == base) {
        bit(false);
        return true;
    }
    bit(true);
    write_mantissa(*this, base, target);
    return true;
}

void LsbWriter::bits(std::uint64_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (size_ % 8 == 0) out_.push_back(0);
        if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(1u << (size_ % 8));
        ++size_;
    }
}

void LsbWriter::code(std::uint32_t value, unsigned length) {
    // Sends the highest bit first, so a reader walks the tree from the root: 110 goes out as 1, 1,
    // 0, where bits would send 0, 1, 1.
    for (unsigned i = length; i > 0; --i) bits((value >> (i - 1)) & 1, 1);
}

std::vector<Leaf> fixed_length_leaves(std::span<const std::int32_t> symbols) {
    std::vector<std::int32_t> distinct(symbols.begin(), symbols.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // The smallest length with room for all symbols, but at least 1; five distinct symbols get 3
    // bits and the codes 000 to 100.
    std::uint32_t length = 1;
    while ((std::uint64_t{1} << length) < distinct.size()) ++length;
    std::vector<Leaf> leaves;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        leaves.push_back({distinct[i], length, static_cast<std::uint32_t>(i)});
    }
    return leaves;
}

void write_huffman(BitWriter& w, const Huffman& h) {
    LsbWriter p;
    const std::uint32_t leaf_count = h.leaf_count.value_or(static_cast<std::uint32_t>(h.leaves.size()));
    // One bit wider than a symbol, since an alphabet can be full: 256 leaves of 8-bit symbols need
    // a 9-bit count.
    p.bits(leaf_count, h.width + 1);
    if (leaf_count != 0) {
        p.bits(h.code_length_width, 8);
        for (const auto& l : h.leaves) {
            p.bits(static_cast<std::uint32_t>(l.symbol), h.width);
            p.bits(l.length, h.code_length_width);
            // In the leaf table the code is a number, low bit first; among the symbols below it is
            // a path, high bit first.
            p.bits(l.code, l.length);
        }
        p.bits(h.element_count.value_or(static_cast<std::uint32_t>(h.symbols.size())), 32);
        for (const auto s : h.symbols) {
            const auto it = std::find_if(h.leaves.begin(), h.leaves.end(), [&](const Leaf& l) { return l.symbol == s; });
            if (it == h.leaves.end()) throw std::logic_error("symbol without a leaf");
            p.code(it->code, it->length);
        }
    }
    for (const bool b : h.tail_bits) p.bits(b, 1);
    const std::uint64_t bits = p.size_bits();
    const auto words = static_cast<std::uint32_t>((bits + 31) / 32);
    w.unsigned_integer(words);
    if (words == 0) return;
    Bytes payload = p.data();
    // The stream holds whole 32-bit words, so zero bytes fill the last one and its used bits are
    // counted after it: 70 bits make 3 words with 6 used, 64 make 2 with 32.
    payload.resize(std::size_t{words} * 4, 0);
    w.bytes(payload);
    w.unsigned_integer(h.last_word_bits.value_or(static_cast<std::uint32_t>(bits - std::uint64_t{words - 1} * 32)));
}

AlignedBits aligned_end(const BitWriter& w) {
    AlignedBits a;
    a.pad = static_cast<unsigned>((8 - w.size_bits() % 8) % 8);
    BitWriter out;
    for (unsigned i = 0; i < a.pad; ++i) out.bit(false);
    // Copied bit by bit, as the padding shifts the byte borders: 13 bits get 3 zeros in front and
    // fill two bytes.
    for (std::uint64_t i = 0; i < w.size_bits(); ++i) out.bit((w.data()[i / 8] >> (7 - i % 8)) & 1);
    a.bytes = out.data();
    return a;
}

dovel_prc::BitReader AlignedBits::reader() const {
    dovel_prc::BitReader r(bytes);
    (void)r.bits(pad);
    return r;
}

void write_plain_characters(BitWriter& w, std::span<const std::int32_t> values) {
    w.unsigned_integer(static_cast<std::uint32_t>(values.size()));
    for (auto v : values) w.byte(static_cast<std::uint8_t>(v));
}

void write_plain_shorts(BitWriter& w, std::span<const std::int32_t> values) {
    w.unsigned_integer(static_cast<std::uint32_t>(values.size()));
    for (auto v : values) {
        w.byte(static_cast<std::uint8_t>(v));
        w.byte(static_cast<std::uint8_t>(v >> 8));
    }
}

void write_schema(BitWriter& w, std::span<const std::pair<std::uint32_t, std::vector<std::uint32_t>>> entries) {
    w.unsigned_integer(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [type, tokens] : entries) {
        w.unsigned_integer(type);
        w.unsigned_integer(static_cast<std::uint32_t>(tokens.size()));
        for (auto t : tokens) w.unsigned_integer(t);
    }
}

Bytes zlib(std::span<const std::uint8_t> data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
        throw std::runtime_error("zlib compress");
    }
    out.resize(size);
    return out;
}

void put_u32(Bytes& out, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes that exist already; at() throws when they lie past the end.
void set_u32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) out.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

namespace {

void put_id(Bytes& out, const dovel_prc::UniqueId& id) {
    put_u32(out, id.a);
    put_u32(out, id.b);
    put_u32(out, id.c);
    put_u32(out, id.d);
}

void put_blocks(Bytes& out, const std::vector<Bytes>& blocks) {
    put_u32(out, static_cast<std::uint32_t>(blocks.size()));
    for (const auto& b : blocks) {
        put_u32(out, static_cast<std::uint32_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
}

}  // namespace

Written write_container(const ContainerLayout& layout) {
    Written w;
    Bytes& out = w.bytes;
    out = {'P', 'R', 'C'};
    put_u32(out, layout.minimal_version);
    put_u32(out, layout.authoring_version);
    put_id(out, layout.file_id);
    put_id(out, layout.application_id);
    w.counts_at = out.size();
    put_u32(out, static_cast<std::uint32_t>(layout.file_structures.size()));
    for (const auto& fs : layout.file_structures) {
        // A description is a 16-byte id, a zero, the offset count and the offsets, which therefore
        // start 24 bytes in, where the patching below writes.
        w.descriptions_at.push_back(out.size());
        put_id(out, fs.id);
        put_u32(out, 0);
        put_u32(out, 6 + fs.extra_offsets);
        for (std::uint32_t i = 0; i < 6 + fs.extra_offsets; ++i) put_u32(out, 0);  // patched below
    }
    w.model_offsets_at = out.size();
    put_u32(out, 0);
    put_u32(out, 0);
    put_blocks(out, layout.uncompressed_files);
    auto section = [&](const Bytes& plain) {
        // With no bytes written, the next section gets the same offset as the empty one.
        if (plain.empty() && layout.empty_sections_take_no_bytes) return;
        const Bytes z = zlib(plain);
        out.insert(out.end(), z.begin(), z.end());
    };
    for (const auto& fs : layout.file_structures) {
        std::array<std::uint32_t, 6> o{};
        o[0] = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), {'P', 'R', 'C'});
        put_u32(out, fs.minimal_version);
        put_u32(out, fs.authoring_version);
        put_id(out, fs.id);
        put_id(out, fs.application_id);
        put_blocks(out, fs.pictures);
        const Bytes* parts[] = {&fs.globals, &fs.tree, &fs.tessellation, &fs.geometry};
        for (int i = 0; i < 4; ++i) {
            o[i + 1] = static_cast<std::uint32_t>(out.size());
            section(*parts[i]);
        }
        o[5] = static_cast<std::uint32_t>(out.size());
        section(fs.extra_geometry);
        w.offsets.push_back(o);
    }
    w.model_start = static_cast<std::uint32_t>(out.size());
    section(layout.model_file);
    w.model_end = static_cast<std::uint32_t>(out.size());
    // Only now are all positions known. Just six offsets are patched, so extra ones keep their
    // zeros.
    for (std::size_t i = 0; i < layout.file_structures.size(); ++i) {
        for (int k = 0; k < 6; ++k) set_u32(out, w.descriptions_at[i] + 24 + 4 * k, w.offsets[i][k]);
    }
    set_u32(out, w.model_offsets_at, w.model_start);
    set_u32(out, w.model_offsets_at + 4, w.model_end);
    return w;
}

}  // namespace dovel_testing::prc
