/*
 * Decodes the array forms of a PRC stream into vectors. A Huffman payload is first copied whole
 * out of the BitReader and then read by an Lsb, which takes bits in the opposite order: the leaf
 * table, the element count, then one code per element. The two compressed forms decode an array of
 * widths first and then read one integer per width from the same BitReader. The first read that
 * fails ends the decoding and its error is returned in place of a partial array.
 */
#include "prc/arrays.h"

#include <algorithm>
#include <unordered_map>

namespace dovel_prc::arrays {

namespace {

// Results of Huffman arrays are reserved this many entries at a time.
constexpr std::size_t kReserveStep = 1024;
// Bounds both a code's length and the width of the field holding that length; `Lsb::field` returns
// at most 32 bits, and `key` leaves a code just the low 32.
constexpr unsigned kMaxCodeLength = 32;

constexpr const char* kPayload = "a Huffman payload";

// The length sits in the upper half so that codes of equal value but different length stay apart:
// 0 of length 1 gives 1 << 32, 00 of length 2 gives 2 << 32.
std::uint64_t key(std::uint32_t length, std::uint32_t code) {
    return static_cast<std::uint64_t>(length) << 32 | code;
}

// The code map of a Huffman array, with the shortest and longest code.
struct Leaves {
    std::unordered_map<std::uint64_t, std::int32_t> map;
    std::uint32_t shortest = kMaxCodeLength, longest = 0;
};

// Reads the leaf table: a count of width + 1 bits, an 8-bit width for the length fields, then
// symbol, length and code of each leaf. `width` must be 1 to 16, which `huffman` checks
// beforehand; the sign test shifts by width - 1.
std::expected<Leaves, PrcError> huffman_leaves(Lsb& in, std::uint32_t width, bool is_signed) {
    Leaves leaves;
    auto count = in.field(width + 1);
    if (!count) return std::unexpected(count.error());
    // An empty table ends here; no code-length width is read after a count of 0.
    if (*count == 0) return leaves;
    auto length_width = in.field(8);
    if (!length_width) return std::unexpected(length_width.error());
    if (*length_width < 1 || *length_width > kMaxCodeLength) {
        return std::unexpected(PrcError::malformed("Huffman code-length width"));
    }
    // A leaf takes at least width + 2 bits: its symbol, one bit of length and one bit of code.
    // With width 8 and 105 bits left, a count above 10 is refused, so the reserve below stays in
    // proportion to the payload.
    if (in.left() / (width + 2) < *count) return std::unexpected(PrcError::truncated(kPayload));
    leaves.map.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto raw = in.field(width);
        if (!raw) return std::unexpected(raw.error());
        std::int64_t symbol = *raw;
        // Sign extension by hand: at width 6 a raw 32 has its top bit set and becomes 32 - 64 =
        // -32, while 31 stays 31.
        if (is_signed && (*raw >> (width - 1)) != 0) symbol -= std::int64_t{1} << width;
        auto length = in.field(*length_width);
        if (!length) return std::unexpected(length.error());
        if (*length < 1 || *length > kMaxCodeLength) return std::unexpected(PrcError::malformed("Huffman code length"));
        auto code = in.field(*length);
        if (!code) return std::unexpected(code.error());
        if (!leaves.map.emplace(key(*length, *code), static_cast<std::int32_t>(symbol)).second) {
            return std::unexpected(PrcError::malformed("duplicate Huffman code"));
        }
        leaves.shortest = std::min(leaves.shortest, *length);
        leaves.longest = std::max(leaves.longest, *length);
    }
    // Runs after all leaves are in, since they may come in any order and `shortest` is final only
    // now. For 011 of length 3 with a shortest length of 1 it looks up 0 and then 01.
    // `huffman_symbol` stops at the first match, so a code behind such a prefix could not be
    // reached.
    for (const auto& [k, symbol] : leaves.map) {
        const auto length = static_cast<std::uint32_t>(k >> 32);
        const auto code = static_cast<std::uint32_t>(k);
        for (std::uint32_t prefix = leaves.shortest; prefix < length; ++prefix) {
            if (leaves.map.contains(key(prefix, code >> (length - prefix)))) {
                return std::unexpected(PrcError::malformed("a Huffman code that is a prefix of another"));
            }
        }
    }
    return leaves;
}

// Builds the code with the first bit read as its highest, unlike the fields of the leaf table: a
// leaf of length 2 and code 01 is matched by a 0 bit followed by a 1 bit. The key includes the
// length, so each added bit calls for a new lookup.
std::expected<std::int32_t, PrcError> huffman_symbol(Lsb& in, const Leaves& leaves) {
    std::uint64_t code = 0;
    for (std::uint32_t length = 1; length <= leaves.longest; ++length) {
        auto b = in.bit();
        if (!b) return std::unexpected(b.error());
        code = code << 1 | static_cast<std::uint64_t>(*b);
        if (length < leaves.shortest) continue;
        const auto it = leaves.map.find(key(length, static_cast<std::uint32_t>(code)));
        if (it != leaves.map.end()) return it->second;
    }
    // No longer code exists: the rest of the 32 bits can only run out or miss.
    if (in.left() < kMaxCodeLength - leaves.longest) return std::unexpected(PrcError::truncated(kPayload));
    return std::unexpected(PrcError::malformed("a Huffman code matching no leaf"));
}

std::expected<std::vector<std::int32_t>, PrcError> plain_bytes(BitReader& r, bool is_signed) {
    auto n = r.unsigned_integer();
    if (!n) return std::unexpected(n.error());
    if (r.bits_left() / 8 < *n) return std::unexpected(PrcError::truncated("a character array"));
    if (auto c = r.charge_elements(*n); !c) return std::unexpected(c.error());
    std::vector<std::int32_t> out(*n);
    for (auto& v : out) {
        // Dereferenced without a test because the check of the bits left has already covered all n
        // bytes.
        const auto b = *r.byte();
        v = is_signed ? static_cast<std::int8_t>(b) : b;
    }
    return out;
}

// Takes a bit from the stream for `Selected` only; with the other modes the reader does not move.
std::expected<bool, PrcError> huffman_coded(BitReader& r, Mode mode) {
    if (mode != Mode::Selected) return mode == Mode::Huffman;
    return r.bit();
}

}  // namespace

// The byte count times 8 is held at UINT64_MAX instead of wrapping, and a position at or past the
// stop gives 0 instead of a wrapped difference.
std::uint64_t Lsb::left() const {
    const std::uint64_t n = data_.size();
    const std::uint64_t stop = std::min(end_, n > UINT64_MAX / 8 ? UINT64_MAX : n * 8);
    return position_ >= stop ? 0 : stop - position_;
}

// Takes what the current byte still holds, then goes on with the next. Eight bits from position 4
// are the upper four of one byte as bits 0 to 3 and the lower four of the next as bits 4 to 7. The
// length is tested first, so a failed read leaves the position alone.
std::expected<std::uint32_t, PrcError> Lsb::field(unsigned n) {
    if (left() < n) return std::unexpected(PrcError::truncated(kPayload));
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n;) {
        const std::uint64_t at = position_ >> 3;
        const unsigned offset = static_cast<unsigned>(position_ & 7);
        const unsigned take = std::min(8 - offset, n - i);
        const std::uint32_t bits = (data_[at] >> offset) & ((1u << take) - 1);
        v |= bits << i;
        i += take;
        position_ += take;
    }
    return v;
}

std::expected<bool, PrcError> Lsb::bit() {
    if (left() < 1) return std::unexpected(PrcError::truncated(kPayload));
    const bool b = (data_[position_ >> 3] >> (position_ & 7)) & 1;
    ++position_;
    return b;
}

// The count comes from the caller, not from the stream; at one bit per element the first test
// covers each `*r.bit()` below.
std::expected<std::vector<bool>, PrcError> bool_array(BitReader& r, std::uint64_t count) {
    if (r.bits_left() < count) return std::unexpected(PrcError::truncated("a boolean array"));
    if (auto c = r.charge_elements(count); !c) return std::unexpected(c.error());
    std::vector<bool> out(count);
    for (std::uint64_t i = 0; i < count; ++i) out[i] = *r.bit();
    return out;
}

std::expected<std::vector<std::int32_t>, PrcError> short_array(BitReader& r, std::uint32_t symbol_width) {
    auto coded = r.bit();
    if (!coded) return std::unexpected(coded.error());
    if (*coded) return huffman(r, symbol_width, false);
    auto n = r.unsigned_integer();
    if (!n) return std::unexpected(n.error());
    if (r.bits_left() / 16 < *n) return std::unexpected(PrcError::truncated("a short array"));
    if (auto c = r.charge_elements(*n); !c) return std::unexpected(c.error());
    std::vector<std::int32_t> out(*n);
    for (auto& v : out) {
        // The low byte comes first: 2 then 1 gives 2 + 256 = 258. It is read in a statement of its
        // own because C++ does not fix the order in which the operands of + are evaluated.
        const std::int32_t low = *r.byte();
        v = low + 256 * static_cast<std::int32_t>(*r.byte());
    }
    return out;
}

// `symbol_width` counts for the Huffman form only; a plain element is one byte whatever the width.
std::expected<std::vector<std::int32_t>, PrcError> character_array(BitReader& r, std::uint32_t symbol_width,
                                                                   Mode mode, bool is_signed) {
    auto coded = huffman_coded(r, mode);
    if (!coded) return std::unexpected(coded.error());
    if (*coded) return huffman(r, symbol_width, is_signed);
    return plain_bytes(r, is_signed);
}

std::expected<std::vector<std::int32_t>, PrcError> huffman(BitReader& r, std::uint32_t symbol_width,
                                                           bool is_signed) {
    if (symbol_width < 1 || symbol_width > 16) return std::unexpected(PrcError::malformed("Huffman symbol width"));
    auto words = r.unsigned_integer();
    if (!words) return std::unexpected(words.error());
    // With no words the array ends here, and no last-word bit count is read.
    if (*words == 0) return std::vector<std::int32_t>();
    const std::uint64_t payload_bits = std::uint64_t{*words} * 32;
    if (r.bits_left() < payload_bits) return std::unexpected(PrcError::truncated(kPayload));
    std::vector<std::uint8_t> payload(payload_bits / 8);
    // Copied byte by byte through the reader, as the payload need not start on a byte boundary of
    // the stream. The last-word bit count stands behind it, so the end of the payload is not known
    // until the copy is done.
    for (auto& b : payload) b = *r.byte();
    auto last = r.unsigned_integer();
    if (!last) return std::unexpected(last.error());
    if (*last > 32) return std::unexpected(PrcError::malformed("Huffman last-word bit count above 32"));
    // The last word counts with its used bits only: 2 words with 5 bits used in the last end at 64
    // + 5 - 32 = 37.
    Lsb in(std::move(payload), payload_bits + *last - 32);
    auto leaves = huffman_leaves(in, symbol_width, is_signed);
    if (!leaves) return std::unexpected(leaves.error());
    if (leaves->map.empty()) return std::vector<std::int32_t>();
    auto n = in.bits();
    if (!n) return std::unexpected(n.error());
    // Each code is at least one bit long, so more elements than bits left cannot be there.
    if (*n > in.left()) return std::unexpected(PrcError::truncated("a Huffman element count"));
    if (auto c = r.charge_elements(*n); !c) return std::unexpected(c.error());
    std::vector<std::int32_t> out;
    out.reserve(std::min<std::size_t>(*n, kReserveStep));
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto s = huffman_symbol(in, *leaves);
        if (!s) return std::unexpected(s.error());
        out.push_back(*s);
    }
    return out;
}

// Both the width and the index are running sums. Width deltas 3, 1 give widths 3 and 4; the steps
// 3, -2 read with them give the indices 3 and 1.
std::expected<std::vector<std::uint32_t>, PrcError> compressed_indice_array(BitReader& r, Mode mode) {
    auto deltas = character_array(r, 6, mode, true);
    if (!deltas) return std::unexpected(deltas.error());
    std::vector<std::uint32_t> out;
    out.reserve(deltas->size());
    constexpr std::int64_t kLimit = std::int64_t{1} << 32;
    std::int64_t width = 0, index = 0;
    for (const std::int32_t delta : *deltas) {
        width += delta;
        // Keeps the cast to 32 bits below free of loss; a width above 33 that passes here is
        // refused by `integer_vbn`.
        if (width < 0 || width >= kLimit) return std::unexpected(PrcError::malformed("indice width"));
        auto step = r.integer_vbn(static_cast<std::uint32_t>(width));
        if (!step) return std::unexpected(step.error());
        if (__builtin_add_overflow(index, *step, &index)) return std::unexpected(PrcError::malformed("indice delta"));
        if (index < 0 || index >= kLimit) return std::unexpected(PrcError::malformed("an index outside 0..2^32"));
        out.push_back(static_cast<std::uint32_t>(index));
    }
    return out;
}

// Here each width stands for itself and is not added to the one before. A width of 0 yields 0
// without taking a bit, and the widest, 33, reaches 4294967295 in either direction, hence the
// 64-bit elements.
std::expected<std::vector<std::int64_t>, PrcError> compressed_integer_array(BitReader& r) {
    auto widths = character_array(r, 6, Mode::Selected, false);
    if (!widths) return std::unexpected(widths.error());
    std::vector<std::int64_t> out;
    out.reserve(widths->size());
    for (const std::int32_t w : *widths) {
        auto v = r.integer_vbn(static_cast<std::uint32_t>(w));
        if (!v) return std::unexpected(v.error());
        out.push_back(*v);
    }
    return out;
}

}  // namespace dovel_prc::arrays
