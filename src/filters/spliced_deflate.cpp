#include "filters/spliced_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace dovel_filters::spliced_deflate {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kLengthCodes = 29;
constexpr std::array<std::uint16_t, kLengthCodes> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                                 15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, kLengthCodes> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Extra bits of distance codes 0 to 29.
constexpr std::uint8_t distance_extra(int code) { return code < 4 ? 0 : static_cast<std::uint8_t>(code / 2 - 1); }
// The order in which the code-length code's lengths are stored.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The low `len` bits of `code` (at most 16) in reverse order.
std::uint32_t reversed(std::uint32_t code, int len) {
    static constexpr auto kByte = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned k = 0; k < 8; ++k) t[v] |= static_cast<std::uint8_t>((v >> k & 1) << (7 - k));
        return t;
    }();
    const std::uint32_t r16 = std::uint32_t{kByte[code & 0xFF]} << 8 | kByte[code >> 8 & 0xFF];
    return r16 >> (16 - len);
}

// Bits read least significant first from a 64-bit buffer; bits past the
// end read as zeros, and `over` tells that they were taken.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data)
        : at_(data.data()), begin_(data.data()), end_(data.data() + data.size()) {}

    // At least 56 bits in the buffer, unless the data ends first.
    void refill() {
        if (end_ - at_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at_, 8);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            bits_ |= word << have_;
            at_ += (63 - have_) >> 3;
            have_ |= 56;
            return;
        }
        for (; have_ <= 56 && at_ < end_; have_ += 8) bits_ |= std::uint64_t{*at_++} << have_;
    }
    // The next `count` bits (at most 32, after a refill), not taken.
    std::uint32_t peek(int count) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1)); }
    void skip(int count) {
        // Past what the buffer holds only at the data's end.
        if (count > have_) {
            over_ = true;
            bits_ = 0;
            have_ = 0;
            return;
        }
        bits_ >>= count;
        have_ -= count;
    }
    // `count` bits taken without a check: past the data's end `have_`
    // goes below zero, which `over` tells.
    void consume(int count) {
        bits_ >>= count;
        have_ -= count;
    }
    // A refill when fewer than `count` bits are buffered (and none were
    // taken past the end).
    void ensure(int count) {
        if (have_ < count && have_ >= 0) refill();
    }
    std::uint32_t take(int count) {
        refill();
        const std::uint32_t v = peek(count);
        skip(count);
        return v;
    }
    // To the next byte.
    void align() { skip(have_ & 7); }
    // Whole bytes, the buffer empty first (after `align`).
    void skip_bytes(std::size_t n) {
        const std::size_t buffered = static_cast<std::size_t>(have_ / 8);
        if (n <= buffered) {
            skip(static_cast<int>(8 * n));
            return;
        }
        n -= buffered;
        bits_ = 0;
        have_ = 0;
        if (n > static_cast<std::size_t>(end_ - at_)) {
            over_ = true;
            at_ = end_;
            return;
        }
        at_ += n;
    }
    bool over() const { return over_ || have_ < 0; }
    std::uint64_t pos() const { return std::uint64_t(at_ - begin_) * 8 - static_cast<std::uint64_t>(have_); }

private:
    const std::uint8_t* at_;
    const std::uint8_t* begin_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    int have_ = 0;
    bool over_ = false;
};

// A canonical Huffman code read through a table of its first bits, and
// bit by bit past them. Each table entry also counts the extra bits that
// follow the symbol's code, given to `build`, so one skip passes both.
class Decoder {
public:
    static constexpr int kFastBits = 10;

    // False when the lengths over-subscribe the code (an incomplete code is
    // taken: a stream may have a single distance code).
    bool build(const std::uint8_t* lengths, std::size_t n, const std::uint8_t* extra) {
        count_.fill(0);
        for (std::size_t s = 0; s < n; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        int left = 1;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            left = 2 * left - count_[len];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
        for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count_[len];
        for (std::size_t s = 0; s < n; ++s)
            if (lengths[s]) sorted_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        extra_ = extra;
        fast_.fill(0);
        std::uint32_t code = 0;
        std::size_t index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
                if (len > kFastBits) continue;
                const std::uint32_t sym = sorted_[index];
                const std::uint32_t entry = sym << 8 | static_cast<std::uint32_t>(len + extra_of(sym));
                for (std::uint32_t r = reversed(code, len); r < (1u << kFastBits); r += 1u << len) fast_[r] = entry;
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, taken with its extra bits; −1 when no code matches.
    // The buffer holds at least 15 + 13 bits (or the data's end: then
    // `over` tells whether more were taken).
    int decode(BitReader& in) const {
        if (const std::uint32_t e = fast_[in.peek(kFastBits)]) {
            in.consume(static_cast<int>(e & 0xFF));
            return static_cast<int>(e >> 8);
        }
        const std::uint32_t bits = in.peek(kMaxCodeBits);
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            code |= static_cast<int>(bits >> (len - 1) & 1);
            const int n = count_[len];
            if (code - first < n) {
                const std::uint32_t sym = sorted_[static_cast<std::size_t>(index + code - first)];
                in.consume(len + extra_of(sym));
                return static_cast<int>(sym);
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    int extra_of(std::uint32_t sym) const { return extra_ ? extra_[sym] : 0; }

    std::array<std::uint32_t, 1u << kFastBits> fast_{};
    std::array<std::uint16_t, kMaxCodeBits + 1> count_{};
    std::array<std::uint16_t, 288> sorted_{};
    const std::uint8_t* extra_ = nullptr;
};

// Extra bits after each literal/length code (lengths only) and after each
// distance code.
constexpr auto kLiteralExtra = [] {
    std::array<std::uint8_t, 288> t{};
    for (std::size_t k = 0; k < kLengthCodes; ++k) t[257 + k] = kLengthExtra[k];
    return t;
}();
constexpr auto kDistanceExtra = [] {
    std::array<std::uint8_t, 32> t{};
    for (int d = 0; d < 30; ++d) t[static_cast<std::size_t>(d)] = distance_extra(d);
    return t;
}();

// Reads one Huffman-coded block's codes up to its end code.
bool skip_codes(BitReader& in, const Decoder& lit, const Decoder& dist) {
    // A code and its extra bits take at most 15 + 13 bits.
    constexpr int kLongest = kMaxCodeBits + 13;
    for (;;) {
        in.ensure(kLongest);
        const int s = lit.decode(in);
        if (s < 0 || in.over()) return false;
        if (s < 256) continue;
        if (s == 256) return true;
        if (s > 285) return false;
        in.ensure(kLongest);
        const int d = dist.decode(in);
        if (d < 0 || d > 29 || in.over()) return false;
    }
}

// The code lengths of a block of dynamic codes into the two decoders.
bool read_dynamic(BitReader& in, Decoder& lit, Decoder& dist) {
    const std::size_t nlit = in.take(5) + 257, ndist = in.take(5) + 1, ncl = in.take(4) + 4;
    if (nlit > 286 || ndist > 30) return false;
    std::array<std::uint8_t, 19> cl{};
    for (std::size_t i = 0; i < ncl; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.take(3));
    Decoder cl_code;
    if (!cl_code.build(cl.data(), cl.size(), nullptr)) return false;
    std::array<std::uint8_t, 286 + 30> lengths{};
    for (std::size_t i = 0; i < nlit + ndist;) {
        in.ensure(kMaxCodeBits + 7);
        const int s = cl_code.decode(in);
        if (s < 0 || in.over()) return false;
        if (s < 16) {
            lengths[i++] = static_cast<std::uint8_t>(s);
            continue;
        }
        std::uint8_t value = 0;
        std::size_t repeat = 0;
        if (s == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (s == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (repeat > nlit + ndist - i) return false;
        std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return false;
    return lit.build(lengths.data(), nlit, kLiteralExtra.data()) &&
           dist.build(lengths.data() + nlit, ndist, kDistanceExtra.data());
}

// Huffman code lengths of `freq` (zero for unused symbols), at most
// `limit` bits, into `lengths`. The code is complete: a lone symbol is
// given a partner of one bit too.
void code_lengths(std::span<const std::uint64_t> freq, int limit, std::span<std::uint8_t> lengths) {
    std::fill(lengths.begin(), lengths.end(), 0);
    struct Node {
        std::uint64_t weight;
        int parent;
    };
    std::vector<Node> nodes;
    std::vector<std::size_t> symbol_of;
    for (std::size_t s = 0; s < freq.size(); ++s)
        if (freq[s]) {
            nodes.push_back({freq[s], -1});
            symbol_of.push_back(s);
        }
    const std::size_t used = nodes.size();
    if (used == 0) return;
    if (used == 1) {
        lengths[symbol_of[0]] = 1;
        lengths[symbol_of[0] == 0 ? 1 : 0] = 1;
        return;
    }
    // The two lightest roots joined until one is left: few symbols, so a
    // plain search for them serves.
    std::vector<std::size_t> roots(used);
    for (std::size_t i = 0; i < used; ++i) roots[i] = i;
    while (roots.size() > 1) {
        std::sort(roots.begin(), roots.end(), [&](std::size_t a, std::size_t b) {
            return nodes[a].weight != nodes[b].weight ? nodes[a].weight > nodes[b].weight : a > b;
        });
        const std::size_t a = roots.back();
        roots.pop_back();
        const std::size_t b = roots.back();
        roots.pop_back();
        nodes.push_back({nodes[a].weight + nodes[b].weight, -1});
        nodes[a].parent = nodes[b].parent = static_cast<int>(nodes.size() - 1);
        roots.push_back(nodes.size() - 1);
    }
    int longest = 0;
    for (std::size_t i = 0; i < used; ++i) {
        int depth = 0;
        for (int p = nodes[i].parent; p >= 0; p = nodes[static_cast<std::size_t>(p)].parent) ++depth;
        lengths[symbol_of[i]] = static_cast<std::uint8_t>(depth);
        longest = std::max(longest, depth);
    }
    if (longest <= limit) return;
    // Too deep: a complete code of near-equal lengths, ⌈log2 used⌉ bits,
    // the first 2^bits − used symbols a bit shorter.
    int bits = 0;
    while ((std::size_t{1} << bits) < used) ++bits;
    const std::size_t shorter = (std::size_t{1} << bits) - used;
    for (std::size_t i = 0; i < used; ++i) lengths[symbol_of[i]] = static_cast<std::uint8_t>(i < shorter ? bits - 1 : bits);
}

// The canonical codes of `lengths`, bit-reversed for writing.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint32_t> codes) {
    std::array<std::uint32_t, kMaxCodeBits + 2> count{}, next{};
    for (const std::uint8_t l : lengths) ++count[l];
    count[0] = 0;
    std::uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (const int l = lengths[s]) codes[s] = reversed(next[l]++, l);
}

}  // namespace

void BitSink::put(std::uint32_t value, int count) {
    bits_ |= (std::uint64_t{value} & ((std::uint64_t{1} << count) - 1)) << count_;
    count_ += count;
    if (count_ >= 32) {
        for (int k = 0; k < 4; ++k) out_.push_back(static_cast<std::uint8_t>(bits_ >> (8 * k)));
        bits_ >>= 32;
        count_ -= 32;
    }
}

void BitSink::append(std::span<const std::uint8_t> data, std::uint64_t from, std::uint64_t to) {
    to = std::min(to, std::uint64_t{data.size()} * 8);
    for (; from < to && (from & 7) != 0; ++from) put(data[from >> 3] >> (from & 7) & 1u, 1);
    std::size_t byte = static_cast<std::size_t>(from >> 3);
    const std::size_t whole = static_cast<std::size_t>((to - std::min(from, to)) >> 3);
    if (count_ == 0) {
        out_.insert(out_.end(), data.begin() + static_cast<std::ptrdiff_t>(byte),
                    data.begin() + static_cast<std::ptrdiff_t>(byte + whole));
        byte += whole;
    } else {
        const std::size_t end = byte + whole;
        for (; byte + 3 <= end; byte += 3)
            put(std::uint32_t{data[byte]} | std::uint32_t{data[byte + 1]} << 8 | std::uint32_t{data[byte + 2]} << 16, 24);
        for (; byte < end; ++byte) put(data[byte], 8);
    }
    const std::uint64_t rest = to - std::min<std::uint64_t>(to, std::uint64_t{byte} * 8);
    if (rest) put(data[byte], static_cast<int>(rest));
}

void BitSink::align() {
    while (count_ > 0) {
        out_.push_back(static_cast<std::uint8_t>(bits_));
        bits_ >>= 8;
        count_ = count_ > 8 ? count_ - 8 : 0;
    }
    bits_ = 0;
}

std::optional<Shape> shape_of(std::span<const std::uint8_t> data) {
    BitReader in(data);
    Decoder lit, dist;
    bool stored = false;
    for (;;) {
        in.refill();
        const std::uint64_t flag_at = in.pos();
        const bool final = in.take(1) != 0;
        const std::uint32_t type = in.take(2);
        if (type == 0) {
            stored = true;
            in.align();
            const std::uint32_t len = in.take(16), nlen = in.take(16);
            if ((len ^ 0xFFFFu) != nlen) return std::nullopt;
            in.skip_bytes(len);
        } else if (type == 1) {
            std::array<std::uint8_t, 288 + 30> fixed{};
            std::fill_n(fixed.begin(), 144, 8);
            std::fill_n(fixed.begin() + 144, 112, 9);
            std::fill_n(fixed.begin() + 256, 24, 7);
            std::fill_n(fixed.begin() + 280, 8, 8);
            std::fill_n(fixed.begin() + 288, 30, 5);
            if (!lit.build(fixed.data(), 288, kLiteralExtra.data()) ||
                !dist.build(fixed.data() + 288, 30, kDistanceExtra.data()))
                return std::nullopt;
            if (!skip_codes(in, lit, dist)) return std::nullopt;
        } else if (type == 2) {
            if (!read_dynamic(in, lit, dist) || !skip_codes(in, lit, dist)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (in.over()) return std::nullopt;
        if (final) return Shape{flag_at, in.pos(), stored};
    }
}

bool append_stream(BitSink& sink, std::span<const std::uint8_t> data, const Shape& shape, bool last) {
    if (shape.stored && sink.bit_count() % 8 != 0) return false;
    sink.append(data, 0, shape.last_flag_bit);
    sink.put(last ? 1 : 0, 1);
    sink.append(data, shape.last_flag_bit + 1, shape.end_bit);
    return true;
}

namespace {

// One symbol of a block: a literal, or a length with its distance, taken
// `repeat` times.
struct Step {
    std::uint16_t symbol;
    std::uint16_t extra;
    std::uint8_t extra_bits;
    bool match;
    std::uint8_t distance;  // the distance code
    std::uint16_t distance_extra;
    std::uint8_t distance_extra_bits;
    std::size_t repeat;
};

// Steps written `times` times over.
struct Group {
    std::array<Step, 8> steps{};
    std::size_t n = 0;
    std::size_t times = 1;

    void literal(std::uint8_t v, std::size_t repeat) {
        if (repeat) steps[n++] = {v, 0, 0, false, 0, 0, 0, repeat};
    }
    void length(std::size_t len, std::size_t distance, std::size_t repeat) {
        if (!repeat) return;
        std::size_t k = kLengthCodes - 1;
        while (kLengthBase[k] > len) --k;
        static constexpr std::array<std::uint16_t, 30> kDistanceBase = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        std::size_t d = kDistanceBase.size() - 1;
        while (kDistanceBase[d] > distance) --d;
        steps[n++] = {static_cast<std::uint16_t>(257 + k),
                      static_cast<std::uint16_t>(len - kLengthBase[k]),
                      kLengthExtra[k],
                      true,
                      static_cast<std::uint8_t>(d),
                      static_cast<std::uint16_t>(distance - kDistanceBase[d]),
                      distance_extra(static_cast<int>(d)),
                      repeat};
    }
    // `count` bytes copied from `distance` back, in matches of at most 258
    // (none shorter than 3); fewer than 3 bytes are none.
    void copies(std::size_t count, std::size_t distance) {
        const std::size_t whole = count / 258, rest = count % 258;
        if (rest > 0 && rest < 3 && whole > 0) {
            // The last whole match and the rest become two.
            length(258, distance, whole - 1);
            length(255, distance, 1);
            length(3 + rest, distance, 1);
        } else {
            length(258, distance, whole);
            if (rest >= 3) length(rest, distance, 1);
        }
    }
};

// A block of dynamic codes fitted to the groups' symbols, written to
// `sink` when one is given; its length in bits.
std::uint64_t write_block(BitSink* sink, std::span<const Group> groups, bool last) {
    std::array<std::uint64_t, 286> freq{};
    std::array<std::uint64_t, 30> dist_freq{};
    for (const Group& g : groups)
        for (std::size_t i = 0; i < g.n; ++i) {
            freq[g.steps[i].symbol] += g.steps[i].repeat * g.times;
            if (g.steps[i].match) dist_freq[g.steps[i].distance] += g.steps[i].repeat * g.times;
        }
    freq[256] = 1;
    std::array<std::uint8_t, 286> lit_len{};
    code_lengths(freq, kMaxCodeBits, lit_len);
    std::array<std::uint32_t, 286> lit_code{};
    canonical_codes(lit_len, lit_code);
    std::size_t nlit = 286;
    while (nlit > 257 && lit_len[nlit - 1] == 0) --nlit;
    // Distance codes: at least two of one bit where one or none is used,
    // so the code is complete.
    std::array<std::uint8_t, 30> dist_len{};
    std::size_t used = 0;
    for (const auto f : dist_freq) used += f != 0;
    if (used < 2) {
        std::size_t only = 0;
        for (std::size_t d = 0; d < dist_freq.size(); ++d)
            if (dist_freq[d]) only = d;
        dist_len[only] = 1;
        dist_len[only == 0 ? 1 : 0] = 1;
    } else {
        code_lengths(dist_freq, kMaxCodeBits, dist_len);
    }
    std::array<std::uint32_t, 30> dist_code{};
    canonical_codes(dist_len, dist_code);
    std::size_t ndist = 30;
    while (ndist > 1 && dist_len[ndist - 1] == 0) --ndist;
    // The code lengths, with runs as codes 16 to 18.
    struct Length {
        std::uint8_t symbol;
        std::uint8_t extra;
        std::uint8_t extra_bits;
    };
    std::vector<Length> seq;
    std::array<std::uint8_t, 286 + 30> all{};
    std::copy_n(lit_len.begin(), nlit, all.begin());
    std::copy_n(dist_len.begin(), ndist, all.begin() + static_cast<std::ptrdiff_t>(nlit));
    const std::size_t total = nlit + ndist;
    for (std::size_t i = 0; i < total;) {
        const std::uint8_t v = all[i];
        std::size_t run = 1;
        while (i + run < total && all[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138))
                seq.push_back({18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11), 7});
            if (run >= 3) {
                seq.push_back({17, static_cast<std::uint8_t>(run - 3), 3});
                run = 0;
            }
        } else {
            seq.push_back({v, 0, 0});
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6))
                seq.push_back({16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3), 2});
        }
        for (; run > 0; --run) seq.push_back({v, 0, 0});
    }
    std::array<std::uint64_t, 19> cl_freq{};
    for (const auto& l : seq) ++cl_freq[l.symbol];
    std::array<std::uint8_t, 19> cl_len{};
    code_lengths(cl_freq, 7, cl_len);
    std::array<std::uint32_t, 19> cl_code{};
    canonical_codes(cl_len, cl_code);
    std::size_t ncl = 19;
    while (ncl > 4 && cl_len[kCodeLengthOrder[ncl - 1]] == 0) --ncl;

    std::uint64_t bits = 0;
    auto put = [&](std::uint32_t value, int count) {
        bits += static_cast<std::uint64_t>(count);
        if (sink) sink->put(value, count);
    };
    put(last ? 1 : 0, 1);
    put(2, 2);  // dynamic codes
    put(static_cast<std::uint32_t>(nlit - 257), 5);
    put(static_cast<std::uint32_t>(ndist - 1), 5);
    put(static_cast<std::uint32_t>(ncl - 4), 4);
    for (std::size_t i = 0; i < ncl; ++i) put(cl_len[kCodeLengthOrder[i]], 3);
    for (const auto& l : seq) {
        put(cl_code[l.symbol], cl_len[l.symbol]);
        if (l.extra_bits) put(l.extra, l.extra_bits);
    }
    for (const Group& g : groups)
        for (std::size_t i = 0; i < g.n; ++i) {
            const Step& s = g.steps[i];
            std::uint64_t step = lit_len[s.symbol];
            if (s.match) step += s.extra_bits + dist_len[s.distance] + s.distance_extra_bits;
            bits += step * s.repeat * g.times;
        }
    bits += lit_len[256];
    if (!sink) return bits;
    for (const Group& g : groups)
        for (std::size_t t = 0; t < g.times; ++t)
            for (std::size_t i = 0; i < g.n; ++i) {
                const Step& s = g.steps[i];
                for (std::size_t k = 0; k < s.repeat; ++k) {
                    sink->put(lit_code[s.symbol], lit_len[s.symbol]);
                    if (!s.match) continue;
                    if (s.extra_bits) sink->put(s.extra, s.extra_bits);
                    sink->put(dist_code[s.distance], dist_len[s.distance]);
                    if (s.distance_extra_bits) sink->put(s.distance_extra, s.distance_extra_bits);
                }
            }
    sink->put(lit_code[256], lit_len[256]);
    return bits;
}

}  // namespace

void zero_rows_block(BitSink& sink, std::uint8_t type, std::size_t stride, std::size_t rows, bool last) {
    // A row: the type and one zero as literals, then repeats of the zero
    // before (a distance of 1).
    Group row;
    row.literal(type, 1);
    if (stride >= 2) {
        row.literal(0, 1);
        const std::size_t zeros = stride - 2;
        if (zeros >= 3)
            row.copies(zeros, 1);
        else
            row.literal(0, zeros);
    }
    // Each row so, or (narrow rows) one row so and the rest as copies of
    // the row above, across the type bytes: whichever takes fewer bits.
    row.times = rows;
    const std::size_t copied = (rows - std::min<std::size_t>(rows, 1)) * stride;
    if (copied >= 3 && stride <= 32768) {
        std::array<Group, 2> groups{row, Group{}};
        groups[0].times = 1;
        groups[1].copies(copied, stride);
        if (write_block(nullptr, groups, last) < write_block(nullptr, std::span<const Group>(&row, 1), last)) {
            write_block(&sink, groups, last);
            return;
        }
    }
    write_block(&sink, std::span<const Group>(&row, 1), last);
}

}  // namespace dovel_filters::spliced_deflate
