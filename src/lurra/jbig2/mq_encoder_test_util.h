// Test-only coders: the MQ arithmetic encoder, and generic and refinement
// region encoders that form every context pixel by pixel from the template
// layouts (an oracle independent of the decoder's incremental contexts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lurra/jbig2/arithmetic_decoder.h"
#include "lurra/jbig2/bitmap.h"
#include "lurra/jbig2/decode/generic.h"

namespace lurra_jbig2::testing {

using arithmetic_decoder::QE_TABLE;

// Keeps the interval size in a_, the code register in c_, the shifts left before a byte is due in
// ct_, and the newest byte in b_, where a carry can still reach it. Context stores are passed to
// each call, so several kinds of data can share one stream. finish() changes the registers and
// appends the end marker, so it comes once, after the last encode().
class MqEncoder {
  public:
    void encode(std::vector<std::uint8_t>& store, std::uint32_t cx, int d) {
        // A store byte holds the state index in its low seven bits and the more probable bit value
        // in bit 7.
        std::uint8_t& st = store[cx];
        const auto& row = QE_TABLE[st & 0x7F];
        const int mps = st >> 7;
        if (d == mps) {
            a_ -= row.qe;
            if ((a_ & 0x8000) == 0) {
                // The likely symbol normally takes the upper part of the interval, above qe. When
                // that part has become smaller than qe the two are exchanged. With a_ at 0x8000
                // and a qe of 0x5601, 0x29FF is left, so the likely symbol gets 0x5601 and c_
                // stays put.
                if (a_ < row.qe)
                    a_ = row.qe;
                else
                    c_ += row.qe;
                st = std::uint8_t(row.nmps | (mps << 7));
                renorm();
            } else {
                // Bit 15 of a_ is still set here, so neither a shift nor a state change follows.
                c_ += row.qe;
            }
        } else {
            a_ -= row.qe;
            // The mirror of the exchange above: the unlikely symbol gets whichever part is
            // smaller. Both branches must agree on the layout, or the decoder would pick the wrong
            // part.
            if (a_ < row.qe)
                c_ += row.qe;
            else
                a_ = row.qe;
            st = std::uint8_t(row.nlps | ((row.switch_ ? 1 - mps : mps) << 7));
            renorm();
        }
    }

    std::vector<std::uint8_t> finish() {
        // Picks a value inside the final interval with as many trailing one bits as fit. From c_ =
        // 0 and a_ = 0x8000, filling gives 0xFFFF, which is not below 0x8000, so it steps back to
        // 0x7FFF.
        const std::uint32_t temp = c_ + a_;
        c_ |= 0xFFFF;
        if (c_ >= temp) c_ -= 0x8000;
        // Shifting by the remaining count aligns the register for byte_out(), which sets ct_ anew
        // for the second shift.
        c_ <<= ct_;
        byte_out();
        c_ <<= ct_;
        byte_out();
        // The stream ends in FF AC. A final 0xFF already written serves as the first marker byte.
        if (out_.empty() || out_.back() != 0xFF) out_.push_back(0xFF);
        out_.push_back(0xAC);
        return out_;
    }

  private:
    void renorm() {
        // The shift comes before the test because callers arrive with bit 15 of a_ clear, or with
        // an interval that must shift at least once.
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) byte_out();
        } while ((a_ & 0x8000) == 0);
    }
    void put(std::uint8_t b) {
        out_.push_back(b);
        b_ = b;
    }
    // The byte before the first one written is not part of the output.
    void set_last(std::uint8_t b) {
        // While out_ is empty, a carry changes b_ alone, so the imaginary leading byte never
        // appears in the output.
        if (!out_.empty()) out_.back() = b;
        b_ = b;
    }
    void byte_out() {
        // A carry cannot pass through 0xFF, so the byte after it takes bits 20 to 27. Its top bit
        // is then room for a carry, and the next byte is due after seven shifts instead of eight.
        if (b_ == 0xFF) {
            put(std::uint8_t(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
        } else if (c_ < 0x8000000) {
            put(std::uint8_t(c_ >> 19));
            c_ &= 0x7FFFF;
            ct_ = 8;
        } else {
            // Bit 27 is a carry out of the pending byte, so the previous byte goes up by one. It
            // was not 0xFF, so it cannot wrap.
            set_last(std::uint8_t(b_ + 1));
            if (b_ == 0xFF) {
                // The carry has been added to the previous byte and must be cleared, or the shift
                // by 20 would write it a second time. In the other branch the cast to eight bits
                // drops it.
                c_ &= 0x7FFFFFF;
                put(std::uint8_t(c_ >> 20));
                c_ &= 0xFFFFF;
                ct_ = 7;
            } else {
                put(std::uint8_t(c_ >> 19));
                c_ &= 0x7FFFF;
                ct_ = 8;
            }
        }
    }

    std::vector<std::uint8_t> out_;
    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    unsigned ct_ = 12;
    std::uint8_t b_ = 0;
};

using decode::generic::AdaptivePixel;

// The generic context of pixel (x, y), every bit read from its pixel.
inline std::uint32_t generic_context(const Bitmap& bm, int t, std::int64_t x, std::int64_t y,
                                     std::span<const AdaptivePixel> at) {
    // The context bit a pixel fills, and its offset from the pixel being coded.
    struct P {
        int bit, dx, dy;
    };
    // Indexed by template. The bit numbers skipped in each list are those of the adaptive pixels
    // in at_bits: template 1 has no bit 3, for instance. Together they fill 16, 13, 10 and 10
    // bits.
    static const std::vector<P> fixed[4] = {
        {{14, -1, -2},
         {13, 0, -2},
         {12, 1, -2},
         {9, -2, -1},
         {8, -1, -1},
         {7, 0, -1},
         {6, 1, -1},
         {5, 2, -1},
         {3, -4, 0},
         {2, -3, 0},
         {1, -2, 0},
         {0, -1, 0}},
        {{12, -1, -2},
         {11, 0, -2},
         {10, 1, -2},
         {9, 2, -2},
         {8, -2, -1},
         {7, -1, -1},
         {6, 0, -1},
         {5, 1, -1},
         {4, 2, -1},
         {2, -3, 0},
         {1, -2, 0},
         {0, -1, 0}},
        {{9, -1, -2},
         {8, 0, -2},
         {7, 1, -2},
         {6, -2, -1},
         {5, -1, -1},
         {4, 0, -1},
         {3, 1, -1},
         {1, -2, 0},
         {0, -1, 0}},
        {{9, -3, -1},
         {8, -2, -1},
         {7, -1, -1},
         {6, 0, -1},
         {5, 1, -1},
         {3, -4, 0},
         {2, -3, 0},
         {1, -2, 0},
         {0, -1, 0}},
    };
    // Only template 0 uses four adaptive pixels. The zeros in the other rows are padding that the
    // loop below does not reach.
    static const int at_bits[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};
    std::uint32_t cx = 0;
    for (const P& p : fixed[t])
        if (bm.get(x + p.dx, y + p.dy)) cx |= 1u << p.bit;
    const int n = t == 0 ? 4 : 1;
    for (int i = 0; i < n; ++i)
        if (bm.get(x + at[i].x, y + at[i].y)) cx |= 1u << at_bits[t][i];
    return cx;
}

// Encodes a generic region into a running code stream with its store.
inline void encode_generic_to(MqEncoder& e, std::vector<std::uint8_t>& store, const Bitmap& bm,
                              int t, bool tpgdon, std::span<const AdaptivePixel> at) {
    // The context, by template, under which the row flag is coded. It shares the store with the
    // pixels, so it also adapts with any pixel that has the same context.
    static constexpr std::uint32_t kTypical[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    int ltp = 0;
    for (std::uint32_t y = 0; y < bm.height(); ++y) {
        if (tpgdon) {
            bool same = true;
            for (std::uint32_t x = 0; x < bm.width() && same; ++x)
                same = bm.get(x, y) == bm.get(x, std::int64_t(y) - 1);
            const int typical = same ? 1 : 0;
            // What is coded is whether the flag changed since the previous row. Rows that are
            // typical, typical, not typical give 1, 0, 1.
            e.encode(store, kTypical[t], typical ^ ltp);
            ltp = typical;
            // A row equal to the one above is fully described by its flag, so no pixel is coded.
            if (ltp) continue;
        }
        for (std::uint32_t x = 0; x < bm.width(); ++x)
            e.encode(store, generic_context(bm, t, x, y, at), bm.get(x, y));
    }
}

inline std::vector<std::uint8_t> encode_generic(const Bitmap& bm, int t, bool tpgdon,
                                                std::span<const AdaptivePixel> at) {
    MqEncoder e;
    // Zeroed entries start each context in state 0 with 0 as the likely bit.
    std::vector<std::uint8_t> store(decode::generic::context_count(std::uint8_t(t)), 0);
    encode_generic_to(e, store, bm, t, tpgdon, at);
    return e.finish();
}

// The refinement context of pixel (x, y) with the reference at (dx, dy).
inline std::uint32_t refinement_context(const Bitmap& bm, const Bitmap& ref, bool t1,
                                        std::int64_t x, std::int64_t y, std::int32_t dx,
                                        std::int32_t dy, std::span<const AdaptivePixel> at) {
    // The offset moves the reference over the bitmap: with dx = 2, pixel x = 5 looks at reference
    // column 3.
    const std::int64_t rx = x - dx, ry = y - dy;
    auto R = [&](int ox, int oy) { return std::uint32_t(ref.get(rx + ox, ry + oy)); };
    auto T = [&](int ox, int oy) { return std::uint32_t(bm.get(x + ox, y + oy)); };
    // Ten bits, and `at` is not read. The other template has thirteen bits and needs two adaptive
    // pixels, the first from the bitmap being coded and the second from the reference.
    if (t1)
        return T(-1, -1) << 9 | T(0, -1) << 8 | T(1, -1) << 7 | T(-1, 0) << 6 | R(0, -1) << 5 |
               R(-1, 0) << 4 | R(0, 0) << 3 | R(1, 0) << 2 | R(0, 1) << 1 | R(1, 1);
    return T(at[0].x, at[0].y) << 12 | T(0, -1) << 11 | T(1, -1) << 10 | T(-1, 0) << 9 |
           R(at[1].x, at[1].y) << 8 | R(0, -1) << 7 | R(1, -1) << 6 | R(-1, 0) << 5 | R(0, 0) << 4 |
           R(1, 0) << 3 | R(-1, 1) << 2 | R(0, 1) << 1 | R(1, 1);
}

// Encodes a refinement region into a running code stream with its store.
inline void encode_refinement_to(MqEncoder& e, std::vector<std::uint8_t>& store, const Bitmap& bm,
                                 const Bitmap& ref, bool t1, std::int32_t dx, std::int32_t dy,
                                 std::span<const AdaptivePixel> at, bool tpgron) {
    // The predicted value of a pixel: its 3 x 3 reference neighbourhood when uniform.
    auto predicted = [&](std::int64_t x, std::int64_t y) -> int {
        int ones = 0;
        for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) ones += ref.get(x - dx + ox, y - dy + oy);
        // -1 marks a mixed neighbourhood, which predicts nothing.
        return ones == 0 ? 0 : ones == 9 ? 1 : -1;
    };
    int ltp = 0;
    for (std::uint32_t y = 0; y < bm.height(); ++y) {
        if (tpgron) {
            bool typical = true;
            for (std::uint32_t x = 0; x < bm.width() && typical; ++x) {
                const int p = predicted(x, y);
                // Mixed neighbourhoods do not count against the row. Only a wrong prediction makes
                // it not typical.
                if (p >= 0 && p != int(bm.get(x, y))) typical = false;
            }
            // This context is the one in which only the centre reference pixel R(0, 0) is set: bit
            // 3 or bit 4, by template.
            e.encode(store, t1 ? 0x0008 : 0x0010, int(typical) ^ ltp);
            ltp = typical;
        }
        for (std::uint32_t x = 0; x < bm.width(); ++x) {
            // Unlike a typical generic row, a typical row here still codes its pixels with mixed
            // neighbourhoods.
            if (ltp && predicted(x, y) >= 0) continue;
            e.encode(store, refinement_context(bm, ref, t1, x, y, dx, dy, at), bm.get(x, y));
        }
    }
}

inline std::vector<std::uint8_t> encode_refinement(const Bitmap& bm, const Bitmap& ref, bool t1,
                                                   std::int32_t dx, std::int32_t dy,
                                                   std::span<const AdaptivePixel> at, bool tpgron) {
    MqEncoder e;
    // One entry for each value of the 10-bit or 13-bit context.
    std::vector<std::uint8_t> store(t1 ? 1024 : 8192, 0);
    encode_refinement_to(e, store, bm, ref, t1, dx, dy, at, tpgron);
    return e.finish();
}

// The arithmetic integer encoding procedure: a value, or out-of-band for
// none, with one integer kind's 512 contexts.
inline void encode_integer(MqEncoder& e, std::vector<std::uint8_t>& store,
                           std::optional<std::int64_t> value) {
    // An empty store gets 512 zeroed contexts, while one already that size keeps what it has
    // learned from earlier values.
    store.resize(512);
    std::uint32_t prev = 1;
    auto bit = [&](int b) {
        e.encode(store, prev, b);
        // Must match the update in IntegerDecoder::decode, or the two sides would use different
        // contexts.
        prev = prev < 256 ? (prev << 1) | std::uint32_t(b)
                          : (((prev << 1) | std::uint32_t(b)) & 0x1FF) | 0x100;
    };
    static constexpr unsigned kBits[6] = {2, 4, 6, 8, 12, 32};
    static constexpr std::uint64_t kOffset[6] = {0, 4, 20, 84, 340, 4436};
    // Out-of-band is sent as a negative sign with magnitude 0, a pair no real value produces.
    const bool negative = !value || *value < 0;
    const std::uint64_t magnitude = !value ? 0 : *value < 0 ? std::uint64_t(-*value) : *value;
    bit(negative);
    // Finds the last range starting at or below the magnitude. For 25 that is k = 2, offset 20:
    // the prefix is 110 and the rest, 5, goes out in six bits as 000101.
    unsigned k = 0;
    while (k < 5 && magnitude >= kOffset[k + 1]) ++k;
    for (unsigned i = 0; i < k; ++i) bit(1);
    // Five ones already end the longest prefix, so a closing zero would be read as a value bit.
    if (k < 5) bit(0);
    const std::uint64_t rest = magnitude - kOffset[k];
    for (unsigned i = kBits[k]; i-- > 0;) bit(int((rest >> i) & 1));
}

// The arithmetic symbol ID encoding procedure over 2^code_length contexts.
inline void encode_symbol_id(MqEncoder& e, std::vector<std::uint8_t>& store,
                             std::uint32_t code_length, std::uint32_t id) {
    store.resize(std::size_t(1) << code_length);
    // The leading 1 keeps prefixes of different lengths apart. ID 5 with length 3 uses contexts 1,
    // 3 and 6, all below 2^3.
    std::uint32_t prev = 1;
    for (std::uint32_t i = code_length; i-- > 0;) {
        const int b = int((id >> i) & 1);
        e.encode(store, prev, b);
        prev = (prev << 1) | std::uint32_t(b);
    }
}

// A bitmap of pseudo-random blobs (runs and rows that repeat, so that
// contexts and typical prediction both matter).
inline Bitmap sample_bitmap(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Bitmap b = *Bitmap::make(w, h);
    // The sequence depends on the seed alone, so equal arguments give the same bitmap on every
    // run.
    std::uint32_t s = seed * 2654435761u + 1;
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    for (std::uint32_t y = 0; y < h; ++y) {
        // The first row has none above it to copy, so it is always drawn as runs.
        if (y > 0 && next() % 4 == 0) {
            for (std::uint32_t x = 0; x < w; ++x)
                if (b.get(x, y - 1)) b.set(x, y);
            continue;
        }
        bool on = false;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (next() % 7 == 0) on = !on;
            if (on) b.set(x, y);
        }
    }
    return b;
}

// Appends a big-endian 32-bit field.
inline void put32(std::vector<std::uint8_t>& v, std::uint32_t n) {
    for (int i = 3; i >= 0; --i) v.push_back(std::uint8_t(n >> (8 * i)));
}

// A segment header (short referred-to form) with its data.
inline std::vector<std::uint8_t> segment(std::uint32_t number, std::uint8_t type, std::vector<std::uint32_t> referred,
               std::vector<std::uint8_t> data, bool unknown_length = false) {
    std::vector<std::uint8_t> v;
    put32(v, number);
    v.push_back(type);
    // The count sits in the top three bits, so this form holds up to four references. The
    // retention bits below it are zero.
    v.push_back(std::uint8_t(referred.size() << 5));
    // The reference width follows from this segment's own number, by the rule parse_segment_header
    // uses.
    const unsigned size = number <= 256 ? 1 : number <= 65'536 ? 2 : 4;
    for (std::uint32_t r : referred)
        for (int i = int(size) - 1; i >= 0; --i) v.push_back(std::uint8_t(r >> (8 * i)));
    v.push_back(1);  // page association
    // The data is appended even when its length is written as unknown, so it must then carry its
    // own end marker and row count.
    put32(v, unknown_length ? 0xFFFF'FFFFu : std::uint32_t(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// Packed rows (1 = white) of a bitmap, as the Group 4 encoder takes them.
inline std::vector<std::uint8_t> white_is_one(const Bitmap& b) {
    const std::uint32_t rb = (b.width() + 7) / 8;
    // Rows are padded to whole bytes: a width of 10 takes two. Padding bits stay 0, since only
    // pixels inside the width are visited.
    std::vector<std::uint8_t> out(std::size_t(rb) * b.height(), 0);
    for (std::uint32_t y = 0; y < b.height(); ++y)
        for (std::uint32_t x = 0; x < b.width(); ++x)
            if (!b.get(x, y)) out[y * rb + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    return out;
}

}  // namespace lurra_jbig2::testing
