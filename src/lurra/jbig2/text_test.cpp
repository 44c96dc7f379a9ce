/*
 * Codes text regions from short lists of strips and instances, decodes them and compares the
 * result with a region drawn pixel by pixel. One `Coded` value can be written in both arithmetic
 * and Huffman form, so the same placements check both decoders. `region` adds the header, `run`
 * parses and decodes, and `drawn` makes the expected bitmap without the library's own merging. The
 * two writers must put out fields in the order the decoder reads them, and what they write must
 * agree with the flags passed to `region`.
 */
#include "lurra/jbig2/decode/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/huffman_writer_test_util.h"
#include "lurra/jbig2/mq_encoder_test_util.h"

namespace lurra_jbig2::text_test {
namespace {

using testing::AdaptivePixel;
using testing::BitWriter;
using testing::MqEncoder;
using testing::sample_bitmap;

const std::vector<AdaptivePixel> kRat = {{-1, -1}, {-1, -1}};
// The sizes matter more than the pixels: every expected position is worked out from A being 3x5, B
// 4x2, C 5x3 and D 2x2, width first.
const Bitmap A = sample_bitmap(3, 5, 1), B = sample_bitmap(4, 2, 2), C = sample_bitmap(5, 3, 3),
             D = sample_bitmap(2, 2, 4);
// What instance B refines to (one column wider).
const Bitmap Bw = sample_bitmap(5, 2, 7);

// Text region flag bits.
constexpr std::uint16_t kHuff = 1, kRefine = 2;
// Takes the logarithm of the strip size, not the size: 2 stands for strips of four rows. The same
// number goes to the writers as `log_strips`.
constexpr std::uint16_t strips(int log) { return std::uint16_t(log << 2); }
constexpr std::uint16_t corner(int c) { return std::uint16_t(c << 4); }
constexpr std::uint16_t kTransposed = 1 << 6;
constexpr std::uint16_t combop(int op) { return std::uint16_t(op << 7); }
constexpr std::uint16_t kDefault1 = 1 << 9;
// The offset is a signed five-bit field in bits 10 to 14. The mask keeps the two's complement
// form: -2 becomes 0x1E, and the range is -16 to 15.
constexpr std::uint16_t ds_offset(int v) { return std::uint16_t((v & 0x1F) << 10); }
constexpr int kTopLeft = 1, kBottomLeft = 0, kBottomRight = 2, kTopRight = 3;

// One instance: its S (first S of a strip, else delta S), T, symbol and
// refinement (ri 0: none; the deltas and the refined bitmap otherwise).
struct Inst {
    std::int32_t s = 0;
    std::uint32_t id = 0;
    std::int32_t t = 0;
    std::int32_t ri = 0;
    std::int32_t rdw = 0, rdh = 0, rdx = 0, rdy = 0;
    const Bitmap* refined = nullptr;
};
// `dt` is the distance from the strip before, in units of the strip size. With `closed` false the
// out-of-band value that ends a strip is left out, so a decoder that wants more instances reads on
// into whatever follows.
struct Strip {
    std::int32_t dt = 0;
    std::vector<Inst> inst;
    bool closed = true;
};
// The decoder negates `initial_dt`: 1 here means that the strip T starts at -1. Table 11 of the
// Huffman form cannot code 0, so data meant for both forms start from 1.
struct Coded {
    std::int64_t initial_dt = 0;
    std::vector<Strip> strips;
};

// Two strips at T 10 and 18 (the first strip T, -1, then 11 and 8 more):
// A and B one pixel apart, then C.
const Coded kThree = {1, {{11, {{2, 0}, {1, 1}}}, {8, {{1, 2}}}}};

std::vector<std::uint8_t> arithmetic_data(const Coded& c, std::uint32_t code_length, int log_strips,
                                          bool refine, const std::vector<Bitmap>& symbols) {
    MqEncoder e;
    // One store per kind of value, kept for the whole region since the coder adapts from instance
    // to instance.
    std::vector<std::uint8_t> iadt, iafs, iads, iait, iaid, iari, iardw, iardh, iardx, iardy,
        gr(8192, 0);
    testing::encode_integer(e, iadt, c.initial_dt);
    for (const Strip& s : c.strips) {
        testing::encode_integer(e, iadt, s.dt);
        for (std::size_t i = 0; i < s.inst.size(); ++i) {
            const Inst& in = s.inst[i];
            // The first instance of a strip is coded relative to the first S of the strip before,
            // the others relative to the end of the previous instance. These are different kinds
            // of value with separate statistics.
            testing::encode_integer(e, i == 0 ? iafs : iads, in.s);
            // With strips of one row the position inside the strip can only be 0, so it is not
            // coded.
            if (log_strips) testing::encode_integer(e, iait, in.t);
            testing::encode_symbol_id(e, iaid, code_length, in.id);
            if (!refine) continue;
            testing::encode_integer(e, iari, in.ri);
            // Mirrors the decoder, which looks at the low 8 bits alone: for 256 the flag is
            // written but no deltas follow.
            if ((in.ri & 0xFF) == 0) continue;
            testing::encode_integer(e, iardw, in.rdw);
            testing::encode_integer(e, iardh, in.rdh);
            testing::encode_integer(e, iardx, in.rdx);
            testing::encode_integer(e, iardy, in.rdy);
            // Without a bitmap just the deltas are written, which suits refinements to width 0 and
            // cases that must fail before any pixel is read. It also keeps `symbols[in.id]` from
            // being evaluated for an ID past the end of `symbols`. The offsets passed on include
            // half of the size change, rounded down.
            if (in.refined)
                testing::encode_refinement_to(e, gr, *in.refined, symbols[in.id], false,
                                              (in.rdw >> 1) + in.rdx, (in.rdh >> 1) + in.rdy, kRat,
                                              false);
        }
        if (s.closed) testing::encode_integer(e, iads, std::nullopt);
    }
    return e.finish();
}

// The Huffman form with the standard tables FS B.6, DS B.8, DT B.11, the
// refinement deltas B.15 and RSIZE B.1; symbol IDs of `code_length` bits.
std::vector<std::uint8_t> huffman_data(const Coded& c, std::uint32_t code_length, int log_strips,
                                       bool refine, const std::vector<Bitmap>& symbols) {
    BitWriter w;
    w.code(11, c.initial_dt);
    for (const Strip& s : c.strips) {
        w.code(11, s.dt);
        for (std::size_t i = 0; i < s.inst.size(); ++i) {
            const Inst& in = s.inst[i];
            w.code(i == 0 ? 6 : 8, in.s);
            // Position and ID are plain bits here, not table codes. The fixed ID length works
            // because `region` writes a table that gives every symbol the same length.
            if (log_strips) w.put(std::uint64_t(in.t), unsigned(log_strips));
            w.put(in.id, code_length);
            if (!refine) continue;
            // A single bit, so every nonzero `ri` means refined, 256 included. That differs from
            // the arithmetic form.
            w.put(in.ri != 0, 1);
            if (in.ri == 0) continue;
            for (std::int32_t v : {in.rdw, in.rdh, in.rdx, in.rdy}) w.code(15, v);
            std::vector<std::uint8_t> bytes;
            if (in.refined) {
                // Each refined bitmap is an arithmetic stream of its own inside the Huffman data.
                // Its length in bytes comes first, and it starts on a byte boundary; without the
                // alignment the decoder would read it shifted by a few bits.
                MqEncoder e;
                std::vector<std::uint8_t> gr(8192, 0);
                testing::encode_refinement_to(e, gr, *in.refined, symbols[in.id], false,
                                              (in.rdw >> 1) + in.rdx, (in.rdh >> 1) + in.rdy, kRat,
                                              false);
                bytes = e.finish();
            }
            w.code(1, std::int64_t(bytes.size()));
            w.align();
            for (std::uint8_t b : bytes) w.byte(b);
        }
        if (s.closed) w.code(8, std::nullopt);
    }
    return w.bytes;
}

// A region's segment data: region information, flags, Huffman flags, AT
// pixels, the instance count, the symbol ID table (every symbol given
// `code_length` bits) and the coded data.
std::vector<std::uint8_t> region(std::uint32_t w, std::uint32_t h, std::uint16_t flags,
                                 std::uint32_t instances, const std::vector<std::uint8_t>& coded,
                                 std::uint32_t symbols = 4, std::uint32_t code_length = 2,
                                 std::uint16_t huffman_flags = 0x1540) {
    // The region information takes 17 bytes: width, height, x, y and one byte for the combination
    // operator. The text region's own operator is in `flags`.
    std::vector<std::uint8_t> v;
    testing::put32(v, w);
    testing::put32(v, h);
    testing::put32(v, 0);
    testing::put32(v, 0);
    v.push_back(0);
    v.push_back(std::uint8_t(flags >> 8));
    v.push_back(std::uint8_t(flags));
    if (flags & kHuff) {
        // The default 0x1540 selects the first table for FS, DS, DT and RSIZE and table 15 for the
        // four refinement deltas, as `huffman_data` assumes. In each two-bit field 3 asks for a
        // user table: 0x1573 does so for FS and DT. 0x1542 puts the refused value 2 in the FS
        // field.
        v.push_back(std::uint8_t(huffman_flags >> 8));
        v.push_back(std::uint8_t(huffman_flags));
    }
    if ((flags & kRefine) && !(flags & 0x8000))
        for (const auto& p : kRat) {
            v.push_back(std::uint8_t(p.x));
            v.push_back(std::uint8_t(p.y));
        }
    testing::put32(v, instances);
    if (flags & kHuff) {
        BitWriter t;
        // Only the run code equal to `code_length` gets a length, 1 bit, so its code is a single 0
        // and each symbol is described by one such bit. The 35 lengths take 140 bits; with four
        // symbols that is 144 bits, or 18 bytes.
        for (unsigned i = 0; i < 35; ++i) t.put(i == code_length ? 1 : 0, 4);
        for (std::uint32_t i = 0; i < symbols; ++i) t.put(0, 1);
        v.insert(v.end(), t.bytes.begin(), t.bytes.end());
    }
    v.insert(v.end(), coded.begin(), coded.end());
    return v;
}

// The place is that of the symbol's top left pixel whatever the reference corner, and it may lie
// outside the region.
struct Placed {
    const Bitmap* symbol;
    std::int32_t x, y;
};

// The expected region: each symbol merged pixel by pixel at its place.
Bitmap drawn(std::uint32_t w, std::uint32_t h, bool fill, CombinationOperator op,
             const std::vector<Placed>& placed) {
    Bitmap b = *Bitmap::make_with(w, h, 0, 0, fill);
    for (const Placed& p : placed)
        for (std::int64_t y = 0; y < p.symbol->height(); ++y)
            for (std::int64_t x = 0; x < p.symbol->width(); ++x) {
                const std::int64_t tx = p.x + x, ty = p.y + y;
                // Pixels outside the region are dropped one by one, so a symbol that is partly
                // outside keeps its visible part.
                if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
                const bool s = p.symbol->get(x, y), t = b.get(tx, ty);
                // Starting from the symbol's pixel already gives the result for Replace. Symbols
                // are merged in list order, so for overlapping ones the list has to follow the
                // coding order.
                bool r = s;
                switch (op) {
                    case CombinationOperator::Or: r = s || t; break;
                    case CombinationOperator::And: r = s && t; break;
                    case CombinationOperator::Xor: r = s != t; break;
                    case CombinationOperator::Xnor: r = s == t; break;
                    case CombinationOperator::Replace: break;
                }
                b.put(std::uint32_t(tx), std::uint32_t(ty), r);
            }
    return b;
}

struct Outcome {
    std::string error;
    Bitmap bitmap;
};

Outcome run(const std::vector<std::uint8_t>& data, const std::vector<Bitmap>& symbols,
            std::uint64_t budget = kMaxDecodeWork, std::span<const HuffmanTable> user = {}) {
    // The decoder gets pointers to the caller's bitmaps, so `symbols` must stay alive and
    // unchanged during the call. The symbol count goes to `parse` as well, because the Huffman
    // symbol ID table has one entry per symbol.
    std::vector<const Bitmap*> refs;
    for (const Bitmap& b : symbols) refs.push_back(&b);
    auto h = decode::text::parse(data, std::uint32_t(refs.size()));
    if (!h) return {std::string(h.error().message()), {}};
    StandardHuffmanTables standard;
    std::vector<std::uint8_t> store;
    auto d = decode::text::decode(*h, refs, user, standard, store, budget);
    if (!d) return {std::string(d.error().message()), {}};
    // `drawn` makes its bitmaps at (0, 0), so the decoded one is put there too before the
    // comparison.
    d->bitmap.set_position(0, 0);
    return {"", std::move(d->bitmap)};
}

const std::vector<Bitmap> kSymbols = {A, B, C, D};

TEST(Jbig2TextRegion, PlacementsInBothCodings) {
    struct Case {
        std::string name;
        std::uint16_t flags;
        Coded coded;
        std::vector<Placed> expected;
        CombinationOperator op = CombinationOperator::Or;
        int log_strips = 0;
    };
    // After A, 3 wide at S 2, S stands at 4; the delta of -2 takes B back to 2, on top of A.
    // Overlap is needed to tell XOR and XNOR from a plain OR.
    const Coded overlap = {1, {{11, {{2, 0}, {-2, 1}}}, {8, {{1, 2}}}}};
    // With strips of four rows the T values are scaled: -1 * 4 + 3 * 4 = 8, so A at 1 and B at 3
    // land on rows 9 and 11. The next strip is at 8 + 2 * 4 = 16.
    const Coded four_strips = {1, {{3, {{2, 0, 1}, {1, 1, 3}}}, {2, {{1, 2, 0}}}}};
    // A loses its two left columns. C lands on T 10 + 30 = 40, just below the last row, so nothing
    // of it is drawn and its x has no effect.
    const Coded outside = {1, {{11, {{-2, 0}, {30, 1}}}, {30, {{1, 2}}}}};
    // B follows A at 2 + (3 - 1) + 1 = 5, plus the delta S offset: -2 gives 3 and 15 gives 20. C
    // starts its strip at 2 + 1 = 3. With a bottom corner T names the last row, so A starts at 10
    // - 5 + 1 = 6. Transposed, S runs down the page and heights count: B is at y 2 + 4 + 1 = 7,
    // and a right corner puts A at x 10 - 3 + 1 = 8.
    const std::vector<Case> cases = {
        {"top left", corner(kTopLeft), kThree, {{&A, 2, 10}, {&B, 5, 10}, {&C, 3, 18}}},
        {"bottom left", corner(kBottomLeft), kThree, {{&A, 2, 6}, {&B, 5, 9}, {&C, 3, 16}}},
        {"bottom right", corner(kBottomRight), kThree, {{&A, 2, 6}, {&B, 5, 9}, {&C, 3, 16}}},
        {"top right", corner(kTopRight), kThree, {{&A, 2, 10}, {&B, 5, 10}, {&C, 3, 18}}},
        {"transposed top left", std::uint16_t(kTransposed | corner(kTopLeft)), kThree,
         {{&A, 10, 2}, {&B, 10, 7}, {&C, 18, 3}}},
        {"transposed bottom left", std::uint16_t(kTransposed | corner(kBottomLeft)), kThree,
         {{&A, 10, 2}, {&B, 10, 7}, {&C, 18, 3}}},
        {"transposed bottom right", std::uint16_t(kTransposed | corner(kBottomRight)), kThree,
         {{&A, 8, 2}, {&B, 7, 7}, {&C, 14, 3}}},
        {"transposed top right", std::uint16_t(kTransposed | corner(kTopRight)), kThree,
         {{&A, 8, 2}, {&B, 7, 7}, {&C, 14, 3}}},
        {"delta S offset -2", std::uint16_t(corner(kTopLeft) | ds_offset(-2)), kThree,
         {{&A, 2, 10}, {&B, 3, 10}, {&C, 3, 18}}},
        {"delta S offset 15", std::uint16_t(corner(kTopLeft) | ds_offset(15)), kThree,
         {{&A, 2, 10}, {&B, 20, 10}, {&C, 3, 18}}},
        {"four strips with T", std::uint16_t(corner(kTopLeft) | strips(2)), four_strips,
         {{&A, 2, 9}, {&B, 5, 11}, {&C, 3, 16}}, CombinationOperator::Or, 2},
        {"XOR of overlapping instances", std::uint16_t(corner(kTopLeft) | combop(2)), overlap,
         {{&A, 2, 10}, {&B, 2, 10}, {&C, 3, 18}}, CombinationOperator::Xor},
        {"AND on a black region", std::uint16_t(corner(kTopLeft) | combop(1) | kDefault1), kThree,
         {{&A, 2, 10}, {&B, 5, 10}, {&C, 3, 18}}, CombinationOperator::And},
        {"XNOR on a black region", std::uint16_t(corner(kTopLeft) | combop(3) | kDefault1), overlap,
         {{&A, 2, 10}, {&B, 2, 10}, {&C, 3, 18}}, CombinationOperator::Xnor},
        {"instances clipped and dropped", corner(kTopLeft), outside,
         {{&A, -2, 10}, {&B, 30, 10}, {&C, 1, 40}}},
    };
    for (const Case& c : cases)
        for (bool huffman : {false, true}) {
            // The code length of 2 fits the four symbols and is also the default in `region`; the
            // two have to agree.
            const auto coded = huffman ? huffman_data(c.coded, 2, c.log_strips, false, kSymbols)
                                       : arithmetic_data(c.coded, 2, c.log_strips, false, kSymbols);
            const auto data =
                region(40, 40, std::uint16_t(c.flags | (huffman ? kHuff : 0)), 3, coded);
            const Outcome got = run(data, kSymbols);
            const std::string id = c.name + (huffman ? " (Huffman)" : " (arithmetic)");
            ASSERT_EQ(got.error, "") << id;
            EXPECT_EQ(got.bitmap, drawn(40, 40, c.flags & kDefault1, c.op, c.expected)) << id;
        }
}

TEST(Jbig2TextRegion, RefinedInstances) {
    // A as it is, B refined to a bitmap one column wider, C with a flag the
    // arithmetic form reads as unset (only its low 8 bits count).
    Coded c = kThree;
    // B grows from 4 to 4 + 1 = 5 columns, the width of `Bw`. It is the last instance of its strip
    // and C starts from the first S of that strip, so the extra column does not move C.
    c.strips[0].inst[1].ri = 1;
    c.strips[0].inst[1].rdw = 1;
    c.strips[0].inst[1].refined = &Bw;
    Coded arith = c;
    // Set on a copy used for the arithmetic form alone, because `huffman_data` would take 256 as
    // refined and write deltas.
    arith.strips[1].inst[0].ri = 256;
    const auto expected = drawn(40, 40, false, CombinationOperator::Or,
                                {{&A, 2, 10}, {&Bw, 5, 10}, {&C, 3, 18}});
    const std::uint16_t flags = corner(kTopLeft) | kRefine;
    const Outcome a = run(region(40, 40, flags, 3, arithmetic_data(arith, 2, 0, true, kSymbols)),
                          kSymbols);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.bitmap, expected);
    const Outcome h = run(
        region(40, 40, flags | kHuff, 3, huffman_data(c, 2, 0, true, kSymbols)), kSymbols);
    ASSERT_EQ(h.error, "");
    EXPECT_EQ(h.bitmap, expected);

    // A refinement to width 0 draws nothing; one narrower fails.
    Coded empty = kThree;
    // The width becomes 4 - 4 = 0. No refined bitmap is given, so just the deltas are coded, and
    // the decoder must go on to C without reading pixels. With -5 below, the width would be -1.
    empty.strips[0].inst[1].ri = 1;
    empty.strips[0].inst[1].rdw = -4;
    const Outcome e = run(region(40, 40, flags, 3, arithmetic_data(empty, 2, 0, true, kSymbols)),
                          kSymbols);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.bitmap, drawn(40, 40, false, CombinationOperator::Or, {{&A, 2, 10}, {&C, 3, 18}}));
    empty.strips[0].inst[1].rdw = -5;
    EXPECT_EQ(run(region(40, 40, flags, 3, arithmetic_data(empty, 2, 0, true, kSymbols)), kSymbols)
                  .error,
              "overflow in bitmap dimension computation");
}

TEST(Jbig2TextRegion, Failures) {
    struct Case {
        std::string name;
        std::function<std::vector<std::uint8_t>()> data;
        std::string error;
        std::vector<Bitmap> symbols = kSymbols;
        std::uint64_t budget = kMaxDecodeWork;
    };
    const std::uint16_t tl = corner(kTopLeft);
    auto arith = [](const Coded& c, int log = 0, bool refine = false) {
        return arithmetic_data(c, 2, log, refine, kSymbols);
    };
    // The region announces two instances, but a third stands where the strip should end, and no
    // out-of-band value follows it.
    Coded unclosed = {1, {{11, {{2, 0}, {1, 1}, {1, 2}}, false}}};
    // ID 3 fits into two bits but is out of range when the list is just A, B and C. `refined`
    // stays null, so the writer does not look the missing symbol up.
    Coded far_id = {1, {{11, {{2, 0}}}}};
    far_id.strips[0].inst[0].ri = 1;
    far_id.strips[0].inst[0].id = 3;
    // Each T case goes just past a 32-bit limit. Negating -2^31 gives 2^31, which does not fit. A
    // T of 2^28 in strips of 8 rows is 2^31 as well. Negating -2,147,483,647 still fits, being the
    // largest value, but the strip delta of 1 then overflows. The 10,001 instances have no coded
    // data, so the count alone must be refused.
    const std::vector<Case> cases = {
        {"10,001 instances", [&] { return region(40, 40, tl, 10'001, {}); },
         "too many symbol instances"},
        {"an instance past the count", [&] { return region(40, 40, tl, 2, arith(unclosed)); },
         "symbol dictionary contains too many symbols"},
        {"no symbols to name",
         [&] { return region(40, 40, tl, 1, arithmetic_data(kThree, 0, 0, false, {})); },
         "symbol ID out of range",
         {}},
        {"initial strip T of -2^31",
         [&] { return region(40, 40, tl, 3, arith({-2'147'483'648ll, kThree.strips})); },
         "overflow in placement coordinate computation"},
        {"strip T times 8 past 32 bits",
         [&] { return region(40, 40, tl | strips(3), 3, arith({1 << 28, kThree.strips}, 3)); },
         "strip delta overflow"},
        {"strip T that overflows",
         [&] {
             return region(40, 40, tl, 3,
                           arith({-2'147'483'647ll, {{1, {{2, 0}}}}}));
         },
         "overflow in placement coordinate computation"},
        {"work short for an instance", [&] { return region(40, 40, tl, 3, arith(kThree)); },
         "a stream asks for too much decoding work", kSymbols, 160},
        {"refined instance with an ID out of range",
         [&] {
             return region(40, 40, tl | kRefine, 1, arithmetic_data(far_id, 2, 0, true, {A, B, C}));
         },
         "symbol ID out of range",
         {A, B, C}},
        {"Huffman FS and DT from one user table",
         [&] { return region(40, 40, tl | kHuff, 3, {}, 4, 2, 0x1573); },
         "not enough referred Huffman tables"},
        {"Huffman FS selection 2", [&] { return region(40, 40, tl | kHuff, 3, {}, 4, 2, 0x1542); },
         "invalid Huffman table selection"},
        {"region 65,536 pixels wide", [&] { return region(65'536, 1, tl, 0, arith({})); },
         "a bitmap is larger than the decoder holds"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.data(), c.symbols, c.budget).error, c.error) << c.name;

    // One user table for FS; DT asks for a second.
    const HuffmanTable user = StandardHuffmanTables().table(6);
    // FS uses up the one table given, so DT finds none left. The table is valid, which leaves the
    // number of tables as the cause of the error.
    EXPECT_EQ(run(region(40, 40, tl | kHuff, 3, {}, 4, 2, 0x1573), kSymbols, kMaxDecodeWork,
                  std::span(&user, 1))
                  .error,
              "not enough referred Huffman tables");
}

TEST(Jbig2TextRegion, SymbolIdTables) {
    // Run code lengths: code 32 (repeat) and code 0 one bit each, code 2
    // two bits; then the lengths of four symbols.
    auto table = [](const std::vector<std::pair<std::uint64_t, unsigned>>& runs) {
        BitWriter t;
        for (unsigned i = 0; i < 35; ++i) t.put(i == 32 ? 1 : i == 0 ? 2 : i == 2 ? 2 : 0, 4);
        for (auto [v, n] : runs) t.put(v, n);
        return t.bytes;
    };
    // Codes: 32 -> "0", 0 -> "10", 2 -> "11".
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint64_t, unsigned>> runs;
        std::string error;
    };
    // The value 3 in two bits is the code "11", a length of 2. After the repeat code, two more
    // bits hold the count less 3, so 0 repeats three times and 1 + 3 fills the four symbols. In
    // the third case two lengths and a repeat of four make six. In the last, 140 + 4 bits fill 18
    // bytes exactly, so there are no padding bits that could pass for further codes.
    const std::vector<Case> cases = {
        {"lengths 2, then repeated three times", {{3, 2}, {0, 1}, {0, 2}}, ""},
        {"a repeat before any length", {{0, 1}, {0, 2}}, "invalid Huffman code"},
        {"a repeat past the symbols", {{3, 2}, {3, 2}, {0, 1}, {1, 2}}, "invalid Huffman code"},
        {"lengths cut short", {{3, 2}, {3, 2}}, "unexpected end of input"},
    };
    for (const Case& c : cases) {
        // Asks for a table with no symbols: 35 lengths of 4 bits are 140 bits, padded to 18 bytes.
        // With no instances and no coded data the table is the end of the segment, so cutting 18
        // bytes removes exactly that.
        std::vector<std::uint8_t> v = region(40, 40, kHuff | corner(kTopLeft), 0, {}, 0);
        // Replace the one-length table `region` wrote for no symbols.
        v.resize(v.size() - 18);
        const auto t = table(c.runs);
        v.insert(v.end(), t.begin(), t.end());
        auto h = decode::text::parse(v, 4);
        EXPECT_EQ(h ? "" : std::string(h.error().message()), c.error) << c.name;
    }
}

TEST(Jbig2TextRegion, HeaderFields) {
    struct Case {
        std::uint16_t flags;
        std::int8_t ds_offset;
        bool transposed;
        int corner;
    };
    // -16 and 15 are the ends of the signed five-bit offset; reading the field as unsigned would
    // give 16 for the first.
    const std::vector<Case> cases = {
        {ds_offset(-16), -16, false, 0},
        {ds_offset(15), 15, false, 0},
        {std::uint16_t(kTransposed | corner(kBottomRight)), 0, true, 2},
    };
    for (const Case& c : cases) {
        auto h = decode::text::parse(region(8, 8, c.flags, 0, {}), 0);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->ds_offset, c.ds_offset);
        EXPECT_EQ(h->transposed, c.transposed);
        EXPECT_EQ(int(h->ref_corner), c.corner);
    }
    // No instances: the initial strip T is still read, the region keeps its
    // default pixels.
    const Outcome o = run(region(9, 3, kDefault1, 0, arithmetic_data({}, 2, 0, false, kSymbols)),
                          kSymbols);
    ASSERT_EQ(o.error, "");
    // Flag bit 9 sets the default pixel, so the whole 9x3 region must come out black.
    EXPECT_EQ(o.bitmap, *Bitmap::make_with(9, 3, 0, 0, true));
}

}  // namespace
}  // namespace lurra_jbig2::text_test
