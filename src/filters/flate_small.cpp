#include "filters/flate_small.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

#include "filters/flate.h"

namespace dovel_filters::flate_small {
namespace {

// Inputs larger than kMaxOwnBlock go through libdeflate at this level,
// which costs less there than level 6 for sizes within about 5% of it
// (measured on comment appearances)...
constexpr int kLargerLevel = 4;
// ...or, when they are path data (at least 90% digits, points, minus
// signs, spaces and line ends: ink, polygons), at this one, which codes
// them within about 5% of level 4's size for 40% of its work; text
// content (shown strings, font changes) would lose a quarter of its size.
constexpr int kPathDataLevel = 1;
constexpr std::size_t kPathDataPercent = 90;
// Larger inputs than this go to flate::encode.
constexpr std::size_t kFastLimit = 4u << 20;
// The per-thread output buffer of that level is kept up to this size.
constexpr std::size_t kKeptScratch = 256 * 1024;

// The match search (greedy): candidates looked at per position, the
// length that ends a search, and the farthest a 3-byte match may reach (a
// longer reference costs more than the three literals).
constexpr int kMaxChain = 4;
constexpr std::size_t kNiceLength = 128;
constexpr std::size_t kFarThree = 4096;

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;

constexpr int kLitLenSymbols = 286;
constexpr int kDistSymbols = 30;
constexpr int kCodeLenSymbols = 19;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLenBits = 7;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase{1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                  33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code-length code's lengths are written in.
constexpr std::array<std::uint8_t, 19> kCodeLenOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length 3..258 to its code's index (0..28) in the tables above.
struct LengthCodes {
    std::array<std::uint8_t, kMaxMatch + 1> index{};
    constexpr LengthCodes() {
        for (int c = 0; c < 29; ++c) {
            const std::size_t last = c == 28 ? kMaxMatch : kLengthBase[c + 1] - 1u;
            for (std::size_t len = kLengthBase[c]; len <= last && len <= kMaxMatch; ++len)
                index[len] = static_cast<std::uint8_t>(c);
        }
        index[kMaxMatch] = 28;  // 258 has its own code, not 284's last value
    }
};
constexpr LengthCodes kLengthCodes;

// Distance 1..32768 to its code (0..29).
inline int dist_code(std::uint32_t dist) {
    const std::uint32_t x = dist - 1;
    if (x < 4) return static_cast<int>(x);
    const int top = std::bit_width(x) - 1;
    return 2 * top + static_cast<int>((x >> (top - 1)) & 1);
}

// One symbol of the block: a literal (dist 0) or a match.
struct Symbol {
    std::uint16_t value;  // the byte, or the match length
    std::uint16_t dist;
};

// Per-thread buffers, grown to the largest input seen (at most kMaxOwnBlock).
struct Work {
    std::vector<std::int32_t> head;
    std::vector<std::int32_t> prev;
    std::vector<Symbol> symbols;
    std::size_t used = 0;  // the symbols of the last parse
};

Work& work() {
    thread_local Work w;
    return w;
}

inline std::uint32_t hash3(const std::uint8_t* p, int bits) {
    const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return (v * 0x9E3779B1u) >> (32 - bits);
}

inline std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            // The first differing byte: the lowest one on a little-endian
            // machine, the highest on a big-endian one.
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(x ^ y)
                                                                       : std::countl_zero(x ^ y);
            return n + static_cast<std::size_t>(bit / 8);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

struct Match {
    std::size_t len = 0;
    std::size_t dist = 0;
};

class Finder {
public:
    Finder(ByteView data, Work& w) : p_(data.data()), n_(data.size()), w_(w) {
        bits_ = std::clamp(static_cast<int>(std::bit_width(n_)), 8, 15);
        w_.head.assign(std::size_t{1} << bits_, -1);
        if (w_.prev.size() < n_) w_.prev.resize(n_);
    }

    // Enters position i into the chains (when 3 bytes remain there).
    void insert(std::size_t i) {
        if (i + kMinMatch > n_) return;
        std::int32_t& h = w_.head[hash3(p_ + i, bits_)];
        w_.prev[i] = h;
        h = static_cast<std::int32_t>(i);
    }

    // Enters position i and gives the longest earlier match there.
    Match find(std::size_t i) {
        Match best;
        if (i + kMinMatch > n_) return best;
        std::int32_t& h = w_.head[hash3(p_ + i, bits_)];
        std::int32_t cand = h;
        w_.prev[i] = cand;
        h = static_cast<std::int32_t>(i);
        const std::size_t limit = std::min(kMaxMatch, n_ - i);
        const std::uint8_t* here = p_ + i;
        for (int chain = kMaxChain; cand >= 0 && chain > 0; --chain) {
            const std::size_t dist = i - static_cast<std::size_t>(cand);
            if (dist > kWindow) break;
            const std::uint8_t* there = p_ + cand;
            if (there[best.len] == here[best.len] && there[0] == here[0]) {
                const std::size_t len = match_length(there, here, limit);
                if (len > best.len) {
                    best = {len, dist};
                    if (len >= std::min(kNiceLength, limit)) break;
                }
            }
            cand = w_.prev[static_cast<std::size_t>(cand)];
        }
        if (best.len < kMinMatch || (best.len == kMinMatch && best.dist > kFarThree)) return {};
        return best;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    Work& w_;
    int bits_;
};

struct Counts {
    std::array<std::uint32_t, kLitLenSymbols> litlen{};
    std::array<std::uint32_t, kDistSymbols> dist{};
    // The symbols used, a bit each.
    std::array<std::uint64_t, (kLitLenSymbols + 63) / 64> litlen_used{};
    std::uint64_t dist_used = 0;
    // Bits the same under every code: the matches' extra bits.
    std::uint64_t extra_bits = 0;
    // Bits of the symbols under the fixed code.
    std::uint64_t fixed_bits = 0;
};

// The data as literals and matches (the longest found at each step), counted.
void parse(ByteView data, Work& w, Counts& counts) {
    // At most one symbol a byte: written by index, cut to length after.
    if (w.symbols.size() < data.size()) w.symbols.resize(data.size());
    std::size_t made = 0;
    Finder finder(data, w);
    const std::size_t n = data.size();
    auto literal = [&](std::size_t at) {
        const std::uint8_t b = data[at];
        w.symbols[made++] = {b, 0};
        ++counts.litlen[b];
        counts.litlen_used[b >> 6] |= std::uint64_t{1} << (b & 63);
        counts.fixed_bits += b < 144 ? 8 : 9;
    };
    auto match = [&](const Match& m) {
        w.symbols[made++] = {static_cast<std::uint16_t>(m.len), static_cast<std::uint16_t>(m.dist)};
        const int lc = kLengthCodes.index[m.len];
        const int dc = dist_code(static_cast<std::uint32_t>(m.dist));
        const int symbol = 257 + lc;
        ++counts.litlen[symbol];
        counts.litlen_used[symbol >> 6] |= std::uint64_t{1} << (symbol & 63);
        ++counts.dist[dc];
        counts.dist_used |= std::uint64_t{1} << dc;
        counts.extra_bits += kLengthExtra[lc] + kDistExtra[dc];
        counts.fixed_bits += (257 + lc < 280 ? 7 : 8) + 5;
    };
    std::size_t i = 0;
    while (i < n) {
        const Match m = finder.find(i);
        if (m.len == 0) {
            literal(i);
            ++i;
            continue;
        }
        match(m);
        const std::size_t end = i + m.len;
        for (std::size_t j = i + 1; j < end; ++j) finder.insert(j);
        i = end;
    }
    ++counts.litlen[256];
    counts.litlen_used[256 >> 6] |= std::uint64_t{1} << (256 & 63);
    counts.fixed_bits += 7;
    w.used = made;
}

// Bytes with their bits in reverse order.
struct ByteReversal {
    std::array<std::uint8_t, 256> table{};
    constexpr ByteReversal() {
        for (int b = 0; b < 256; ++b) {
            int r = 0;
            for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
            table[b] = static_cast<std::uint8_t>(r);
        }
    }
};
constexpr ByteReversal kReversed;

// One code: lengths and codes of an alphabet (codes bit-reversed, for
// writing from the low end; a symbol of length 0 has no code).
template <int N>
struct Code {
    std::array<std::uint8_t, N> len{};
    std::array<std::uint16_t, N> code{};
};

// Canonical codes of the lengths of the symbols `used` (ascending).
template <int N>
void canonical_codes(Code<N>& c, const std::uint16_t* used, int count) {
    std::array<std::uint16_t, kMaxCodeBits + 1> per_length{};
    for (int k = 0; k < count; ++k) ++per_length[c.len[used[k]]];
    std::array<std::uint16_t, kMaxCodeBits + 1> next{};
    std::uint32_t code = 0;
    per_length[0] = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = (code + per_length[bits - 1]) << 1;
        next[bits] = static_cast<std::uint16_t>(code);
    }
    for (int k = 0; k < count; ++k) {
        const int s = used[k];
        const int len = c.len[s];
        const std::uint32_t v = next[len]++;
        const std::uint32_t reversed = std::uint32_t{kReversed.table[v & 0xFF]} << 8 | kReversed.table[v >> 8];
        c.code[s] = static_cast<std::uint16_t>(reversed >> (16 - len));
    }
}

// A Huffman code for `freq` within `limit` bits, given the `count` used
// symbols ascending in `used`; symbols of frequency 0 get length 0, except
// that a code always has at least two symbols (the lowest unused ones are
// added to `used`), so that it is complete. A code too deep
// is built again from halved frequencies (never below 1), which flattens
// it until it fits. Gives the bits the symbols take under it.
template <int N>
std::uint64_t build_code(const std::uint32_t* freq, std::uint16_t* used, int count, int limit, Code<N>& c) {
    if (count < 2) {
        // At most one used: add the lowest one or two others in order.
        std::array<std::uint16_t, 2> extra{};
        int added = 0;
        for (int s = 0; added + count < 2; ++s)
            if (freq[s] == 0) extra[added++] = static_cast<std::uint16_t>(s);
        std::array<std::uint16_t, 3> all{};
        int k = 0, e = 0, total = 0;
        while (k < count || e < added)
            all[total++] = (e >= added || (k < count && used[k] < extra[e])) ? used[k++] : extra[e++];
        count = total;
        std::copy_n(all.begin(), total, used);
    }
    // The leaves by rising frequency (ties by symbol): frequency in the
    // high bits, symbol in the low 16. Halving keeps the order, so the
    // leaves stay sorted across tries.
    std::array<std::uint64_t, N> leaves;
    for (int k = 0; k < count; ++k)
        leaves[k] = std::uint64_t{std::max<std::uint32_t>(freq[used[k]], 1)} << 16 | used[k];
    std::sort(leaves.begin(), leaves.begin() + count);
    std::array<std::uint64_t, 2 * N> weight;
    std::array<std::int16_t, 2 * N> parent;
    std::array<std::uint8_t, 2 * N> depth;
    for (;;) {
        // Nodes 0..count-1 are the leaves, count.. the merged ones in the
        // order made (their weights never decrease): two queues.
        for (int k = 0; k < count; ++k) weight[k] = leaves[k] >> 16;
        int next_leaf = 0, next_node = count, made = count;
        auto take = [&]() {
            if (next_leaf < count && (next_node >= made || weight[next_leaf] <= weight[next_node])) return next_leaf++;
            return next_node++;
        };
        for (int k = 0; k < count - 1; ++k) {
            const int a = take(), b = take();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = static_cast<std::int16_t>(made);
            ++made;
        }
        // Depths from the root (the last node made) down.
        const int root = std::max(made - 1, 0);
        depth[root] = 0;
        int deepest = 0;
        for (int k = root - 1; k >= 0; --k) {
            depth[k] = static_cast<std::uint8_t>(depth[parent[k]] + 1);
            if (k < count) deepest = std::max<int>(deepest, depth[k]);
        }
        if (deepest <= limit) break;
        for (int k = 0; k < count; ++k) {
            const std::uint64_t f = leaves[k] >> 16;
            leaves[k] = ((f + 1) / 2) << 16 | (leaves[k] & 0xFFFF);
        }
    }
    std::uint64_t bits = 0;
    for (int k = 0; k < count; ++k) {
        const auto s = static_cast<std::uint16_t>(leaves[k] & 0xFFFF);
        c.len[s] = depth[k];
        bits += std::uint64_t{freq[s]} * depth[k];
    }
    canonical_codes(c, used, count);
    return bits;
}

// Writes bits from the low end, as deflate packs them.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    void put(std::uint32_t value, int bits) {
        acc_ |= std::uint64_t{value} << fill_;
        fill_ += bits;
        if (fill_ >= 32) {
            // The low byte first, whatever the machine's byte order.
            out_[0] = static_cast<std::uint8_t>(acc_);
            out_[1] = static_cast<std::uint8_t>(acc_ >> 8);
            out_[2] = static_cast<std::uint8_t>(acc_ >> 16);
            out_[3] = static_cast<std::uint8_t>(acc_ >> 24);
            out_ += 4;
            acc_ >>= 32;
            fill_ -= 32;
        }
    }
    // Writes out what is held, padded to a byte; the next byte position.
    std::uint8_t* align() {
        while (fill_ > 0) {
            *out_++ = static_cast<std::uint8_t>(acc_);
            acc_ >>= 8;
            fill_ -= 8;
        }
        fill_ = 0;
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;
    int fill_ = 0;
};

// The fixed code has 288 symbols: the two never used still take their
// place among the 8-bit codes, before the 9-bit ones.
constexpr int kFixedLitLenSymbols = 288;

Code<kFixedLitLenSymbols> fixed_litlen() {
    Code<kFixedLitLenSymbols> c;
    std::array<std::uint16_t, kFixedLitLenSymbols> all;
    for (int s = 0; s < kFixedLitLenSymbols; ++s) {
        c.len[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        all[s] = static_cast<std::uint16_t>(s);
    }
    canonical_codes(c, all.data(), kFixedLitLenSymbols);
    return c;
}

Code<kDistSymbols> fixed_dist() {
    Code<kDistSymbols> c;
    std::array<std::uint16_t, kDistSymbols> all;
    for (int s = 0; s < kDistSymbols; ++s) {
        c.len[s] = 5;
        all[s] = static_cast<std::uint16_t>(s);
    }
    canonical_codes(c, all.data(), kDistSymbols);
    return c;
}

// The dynamic block's codes and their description.
struct Dynamic {
    Code<kLitLenSymbols> litlen;
    Code<kDistSymbols> dist;
    Code<kCodeLenSymbols> codelen;
    int hlit = 257, hdist = 1, hclen = 4;
    // Code-length symbols with their extra bits: (symbol, extra value).
    std::array<std::pair<std::uint8_t, std::uint8_t>, kLitLenSymbols + kDistSymbols> rle;
    int rle_count = 0;
    // The description's bits and the symbols' (extra bits left out).
    std::uint64_t header_bits = 0;
    std::uint64_t symbol_bits = 0;
};

// The symbols whose bits are set, ascending; their count.
template <std::size_t W, std::size_t N>
int used_symbols(const std::array<std::uint64_t, W>& bits, std::array<std::uint16_t, N>& out) {
    int count = 0;
    for (std::size_t word = 0; word < W; ++word)
        for (std::uint64_t b = bits[word]; b != 0; b &= b - 1)
            out[count++] = static_cast<std::uint16_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(b)));
    return count;
}

void build_dynamic(const Counts& counts, Dynamic& d) {
    std::array<std::uint16_t, kLitLenSymbols> litlen_used;
    std::array<std::uint16_t, kDistSymbols> dist_used;
    int litlen_count = used_symbols(counts.litlen_used, litlen_used);
    int dist_count = used_symbols(std::array<std::uint64_t, 1>{counts.dist_used}, dist_used);
    d.symbol_bits = build_code(counts.litlen.data(), litlen_used.data(), litlen_count, kMaxCodeBits, d.litlen) +
                    build_code(counts.dist.data(), dist_used.data(), dist_count, kMaxCodeBits, d.dist);
    if (litlen_count < 2) litlen_count = 2;
    if (dist_count < 2) dist_count = 2;
    d.hlit = std::max(257, litlen_used[litlen_count - 1] + 1);
    d.hdist = dist_used[dist_count - 1] + 1;

    // Both length lists as one sequence, run-length coded: the runs are
    // found from the used symbols alone, the zeros between them counted.
    std::array<std::uint32_t, kCodeLenSymbols> freq{};
    d.rle_count = 0;
    auto emit = [&](int symbol, int extra) {
        d.rle[d.rle_count++] = {static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra)};
        ++freq[symbol];
    };
    auto code_run = [&](int v, int run) {
        if (v == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                emit(18, r - 11);
                run -= r;
            }
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
        } else {
            emit(v, 0);
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                emit(16, r - 3);
                run -= r;
            }
        }
        for (; run > 0; --run) emit(v, 0);
    };
    int run_value = -1, run = 0;
    auto add = [&](int v, int n) {
        if (n == 0) return;
        if (v == run_value) {
            run += n;
            return;
        }
        if (run > 0) code_run(run_value, run);
        run_value = v;
        run = n;
    };
    int last = -1;  // position of the last length added
    auto add_used = [&](const std::uint16_t* used, int count, const std::uint8_t* len, int offset) {
        for (int k = 0; k < count; ++k) {
            const int at = offset + used[k];
            add(0, at - last - 1);
            add(len[used[k]], 1);
            last = at;
        }
    };
    add_used(litlen_used.data(), litlen_count, d.litlen.len.data(), 0);
    add(0, d.hlit - last - 1);
    add_used(dist_used.data(), dist_count, d.dist.len.data(), d.hlit);
    if (run > 0) code_run(run_value, run);

    std::array<std::uint16_t, kCodeLenSymbols> codelen_used;
    int codelen_count = 0;
    for (int s = 0; s < kCodeLenSymbols; ++s)
        if (freq[s] > 0) codelen_used[codelen_count++] = static_cast<std::uint16_t>(s);
    std::uint64_t bits =
        5 + 5 + 4 + build_code(freq.data(), codelen_used.data(), codelen_count, kMaxCodeLenBits, d.codelen);
    bits += 2 * std::uint64_t{freq[16]} + 3 * std::uint64_t{freq[17]} + 7 * std::uint64_t{freq[18]};
    d.hclen = kCodeLenSymbols;
    while (d.hclen > 4 && d.codelen.len[kCodeLenOrder[d.hclen - 1]] == 0) --d.hclen;
    d.header_bits = bits + 3 * static_cast<std::uint64_t>(d.hclen);
}

template <int L, int D>
void write_symbols(BitWriter& out, std::span<const Symbol> symbols, const Code<L>& litlen, const Code<D>& dist) {
    for (const Symbol& s : symbols) {
        if (s.dist == 0) {
            out.put(litlen.code[s.value], litlen.len[s.value]);
            continue;
        }
        const int lc = kLengthCodes.index[s.value];
        out.put(litlen.code[257 + lc], litlen.len[257 + lc]);
        if (kLengthExtra[lc]) out.put(s.value - kLengthBase[lc], kLengthExtra[lc]);
        const int dc = dist_code(s.dist);
        out.put(dist.code[dc], dist.len[dc]);
        if (kDistExtra[dc]) out.put(s.dist - kDistBase[dc], kDistExtra[dc]);
    }
    out.put(litlen.code[256], litlen.len[256]);
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// One final block of the shortest kind, in a zlib stream.
ByteVec own_block(ByteView data) {
    static const Code<kFixedLitLenSymbols> kFixedLitLen = fixed_litlen();
    static const Code<kDistSymbols> kFixedDist = fixed_dist();
    Work& w = work();
    Counts counts;
    parse(data, w, counts);
    Dynamic dynamic;
    build_dynamic(counts, dynamic);

    const std::uint64_t fixed_bits = 3 + counts.fixed_bits + counts.extra_bits;
    const std::uint64_t dynamic_bits = 3 + dynamic.header_bits + dynamic.symbol_bits + counts.extra_bits;
    // A stored block: its 3 bits padded to a byte, the two lengths, the data.
    const std::uint64_t stored_bits = 8 + 32 + 8 * std::uint64_t{data.size()};
    const std::uint64_t bits = std::min({fixed_bits, dynamic_bits, stored_bits});

    // zlib header: deflate, 32 KiB window, default level, no dictionary.
    // The room past the block lets the bit writer store whole words.
    ByteVec out(2 + (bits + 7) / 8 + 4 + 8);
    out[0] = 0x78;
    out[1] = 0x9C;
    BitWriter bw(out.data() + 2);
    std::uint8_t* end;
    if (bits == stored_bits) {
        bw.put(1, 3);
        end = bw.align();
        const auto len = static_cast<std::uint16_t>(data.size());
        const auto nlen = static_cast<std::uint16_t>(~len);
        end[0] = static_cast<std::uint8_t>(len);
        end[1] = static_cast<std::uint8_t>(len >> 8);
        end[2] = static_cast<std::uint8_t>(nlen);
        end[3] = static_cast<std::uint8_t>(nlen >> 8);
        if (!data.empty()) std::memcpy(end + 4, data.data(), data.size());
        end += 4 + data.size();
    } else if (bits == fixed_bits) {
        bw.put(1 | (1 << 1), 3);
        write_symbols(bw, std::span(w.symbols.data(), w.used), kFixedLitLen, kFixedDist);
        end = bw.align();
    } else {
        bw.put(1 | (2 << 1), 3);
        bw.put(static_cast<std::uint32_t>(dynamic.hlit - 257), 5);
        bw.put(static_cast<std::uint32_t>(dynamic.hdist - 1), 5);
        bw.put(static_cast<std::uint32_t>(dynamic.hclen - 4), 4);
        for (int k = 0; k < dynamic.hclen; ++k) bw.put(dynamic.codelen.len[kCodeLenOrder[k]], 3);
        for (int k = 0; k < dynamic.rle_count; ++k) {
            const auto [s, extra] = dynamic.rle[k];
            bw.put(dynamic.codelen.code[s], dynamic.codelen.len[s]);
            if (s == 16) bw.put(extra, 2);
            if (s == 17) bw.put(extra, 3);
            if (s == 18) bw.put(extra, 7);
        }
        write_symbols(bw, std::span(w.symbols.data(), w.used), dynamic.litlen, dynamic.dist);
        end = bw.align();
    }
    const auto adler = static_cast<std::uint32_t>(
        adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
    put_be32(end, adler);
    // The block's size was counted before it was written: anything else
    // would be a fault here, and the general compressor is always right.
    if (end + 4 != out.data() + out.size() - 8) return flate::encode(data);
    out.resize(out.size() - 8);
    return out;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Each thread keeps one compressor of each level. Null when it could not
// be allocated.
libdeflate_compressor* compressor_for(bool path_data) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> larger(
        libdeflate_alloc_compressor(kLargerLevel));
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> path(
        libdeflate_alloc_compressor(kPathDataLevel));
    return path_data ? path.get() : larger.get();
}

// Bytes that make up path data besides its few operator letters.
struct PathBytes {
    std::array<std::uint8_t, 256> is{};
    constexpr PathBytes() {
        for (char c : std::string_view("0123456789.- \n")) is[static_cast<std::uint8_t>(c)] = 1;
    }
};
constexpr PathBytes kPathBytes;

// Judged from every 8th byte, which tells path data from text as well as
// every byte does at an eighth of the work.
constexpr std::size_t kPathSampleStep = 8;

bool is_path_data(ByteView data) {
    std::size_t count = 0, seen = 0;
    for (std::size_t i = 0; i < data.size(); i += kPathSampleStep, ++seen) count += kPathBytes.is[data[i]];
    return count * 100 >= seen * kPathDataPercent;
}

}  // namespace

ByteVec encode(ByteView data) {
    if (data.size() <= kMaxOwnBlock) return own_block(data);
    libdeflate_compressor* c = data.size() <= kFastLimit ? compressor_for(is_path_data(data)) : nullptr;
    if (!c) return flate::encode(data);
    thread_local ByteVec scratch;
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    if (scratch.size() < bound) scratch.resize(bound);
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), scratch.data(), bound);
    if (n == 0) return flate::encode(data);
    const ByteVec out(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    // A scratch buffer grown for a large stream is not kept.
    if (scratch.size() > kKeptScratch) ByteVec().swap(scratch);
    return out;
}

}  // namespace dovel_filters::flate_small
