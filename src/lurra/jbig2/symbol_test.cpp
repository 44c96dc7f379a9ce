/*
 * Encodes symbol dictionaries with small arithmetic and Huffman writers, decodes them and compares
 * the exported bitmaps or the exact error message. `segment` puts the header in front of coded
 * data, `ArithmeticWriter` produces the arithmetic stream and `run` parses and decodes the result.
 * Both codings adapt to or depend on position, so values must be written in exactly the order the
 * decoder reads them: height delta, width deltas with their symbols, an out-of-band value to end
 * each class, then the export runs. The expected bitmaps are made again from the same
 * `sample_bitmap` arguments.
 */
#include "lurra/jbig2/decode/symbol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/decode/generic_refinement.h"
#include "lurra/jbig2/huffman_writer_test_util.h"
#include "lurra/jbig2/mq_encoder_test_util.h"

namespace lurra_jbig2 {
namespace {

using decode::symbol::Inputs;
using decode::symbol::RetainedStatistics;
using testing::AdaptivePixel;
using testing::MqEncoder;
using testing::sample_bitmap;

// Template 0 uses all four pixels, the other templates just the first. `segment` writes them into
// the header and `ArithmeticWriter::direct` encodes with them; if the two differed, the decoder
// would form other contexts and the bitmaps would come out wrong.
const std::vector<AdaptivePixel> kAt = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
const std::vector<AdaptivePixel> kRat = {{-1, -1}, {-1, -1}};

// Flags bits of the dictionary header.
constexpr std::uint16_t kHuff = 1, kRefAgg = 2, kUsed = 1 << 8, kRetained = 1 << 9;
// The template number takes bits 10 and 11, so template 3 gives 0x0C00. `segment` shifts it back
// out to choose how many pixels to write.
constexpr std::uint16_t gb_template(int t) {
    return std::uint16_t(t << 10);
}

// A dictionary segment's data: flags, the pixels its flags call for, the
// symbol counts and the coded data.
std::vector<std::uint8_t> segment(std::uint16_t flags, std::uint32_t exported, std::uint32_t fresh,
                                  const std::vector<std::uint8_t>& coded) {
    std::vector<std::uint8_t> v = {std::uint8_t(flags >> 8), std::uint8_t(flags)};
    // Huffman dictionaries carry no generic template pixels, so the bytes are left out altogether.
    // Writing them would shift the symbol counts that follow.
    if (!(flags & kHuff)) {
        const int n = ((flags >> 10) & 3) == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i) {
            v.push_back(std::uint8_t(kAt[i].x));
            v.push_back(std::uint8_t(kAt[i].y));
        }
    }
    // Bit 12 selects the refinement template without adaptive pixels, so they are written just
    // when it is clear.
    if ((flags & kRefAgg) && !(flags & (1 << 12)))
        for (const auto& p : kRat) {
            v.push_back(std::uint8_t(p.x));
            v.push_back(std::uint8_t(p.y));
        }
    testing::put32(v, exported);
    testing::put32(v, fresh);
    v.insert(v.end(), coded.begin(), coded.end());
    return v;
}

// The arithmetic side of a dictionary: one code stream with the stores of
// every integer kind, the generic and the refinement statistics.
struct ArithmeticWriter {
    // The generic store has one entry per context and must match the template. All stores live as
    // long as the writer because the coder adapts: each symbol is coded with the statistics the
    // earlier ones left behind, and the decoder follows the same path.
    explicit ArithmeticWriter(int t = 0) : gb_template(t) {
        gb.assign(decode::generic::context_count(std::uint8_t(t)), 0);
    }
    // An empty optional writes the out-of-band value. After a width it ends the height class;
    // after a height it is an error, which one of the cases relies on.
    void dh(std::optional<std::int64_t> v) { testing::encode_integer(e, iadh, v); }
    void dw(std::optional<std::int64_t> v) { testing::encode_integer(e, iadw, v); }
    void ex(std::int64_t v) { testing::encode_integer(e, iaex, v); }
    void aggregate(std::int64_t n) { testing::encode_integer(e, iaai, n); }
    void direct(const Bitmap& b) { testing::encode_generic_to(e, gb, b, gb_template, false, kAt); }
    // Codes one instance: the symbol ID, the two offsets, then the pixels of `b` predicted from
    // `ref`. Call `aggregate(1)` first, since the decoder reads the instance count before it.
    // `code_length` must be the one the decoder derives from the input symbols plus the new ones.
    void refine(std::uint32_t code_length, std::uint32_t id, std::int32_t dx, std::int32_t dy,
                const Bitmap& b, const Bitmap& ref) {
        testing::encode_symbol_id(e, iaid, code_length, id);
        testing::encode_integer(e, iardx, dx);
        testing::encode_integer(e, iardy, dy);
        testing::encode_refinement_to(e, gr, b, ref, false, dx, dy, kRat, false);
    }
    // Ends the code stream, so call it once, after the export runs.
    std::vector<std::uint8_t> finish() { return e.finish(); }

    int gb_template;
    MqEncoder e;
    std::vector<std::uint8_t> iadh, iadw, iaex, iaai, iaid, iardx, iardy, gb,
        gr = std::vector<std::uint8_t>(8192, 0);
};

using testing::BitWriter;

struct Outcome {
    std::string error;  // empty: decoded
    std::vector<Bitmap> exported;
};

// Parse and decode errors both end up in `Outcome::error`, so a case does not tell which step
// refused the data. `stats` stands for the statistics of an earlier dictionary and may be null.
// `keep` receives the whole dictionary on success and is left alone on failure.
Outcome run(const std::vector<std::uint8_t>& data, std::span<const Bitmap* const> inputs = {},
            const RetainedStatistics* stats = nullptr, std::uint64_t budget = kMaxDecodeWork,
            SymbolDictionary* keep = nullptr) {
    auto h = decode::symbol::parse_header(data);
    if (!h) return {std::string(h.error().message()), {}};
    StandardHuffmanTables standard;
    Inputs in{inputs, {}, stats, kMaxRetainedWords};
    auto d = decode::symbol::decode(*h, in, standard, budget);
    if (!d) return {std::string(d.error().message()), {}};
    // Copies the exported symbols before `*d` is moved into `keep`; the other way round the
    // outcome would read a moved-from dictionary.
    Outcome out{"", d->exported};
    if (keep) *keep = std::move(*d);
    return out;
}

// Sizes and seeds must equal those in `three_symbols`, because the exports are compared with
// these.
const Bitmap s0 = sample_bitmap(3, 5, 1), s1 = sample_bitmap(7, 5, 2), s2 = sample_bitmap(10, 8, 3);

// Two height classes (5 rows: widths 3 and 7; 8 rows: width 10) coded
// directly with template t, then the export runs.
std::vector<std::uint8_t> three_symbols(int t, const std::vector<std::int64_t>& runs) {
    // Heights add up over the classes and widths within one class: 3 + 4 = 7 for the second symbol
    // and 5 + 3 = 8 rows for the second class. The width starts again from 0 there, so the last
    // symbol writes its full 10.
    ArithmeticWriter w(t);
    w.dh(5);
    w.dw(3);
    w.direct(sample_bitmap(3, 5, 1));
    w.dw(4);
    w.direct(sample_bitmap(7, 5, 2));
    w.dw(std::nullopt);
    w.dh(3);
    w.dw(10);
    w.direct(sample_bitmap(10, 8, 3));
    w.dw(std::nullopt);
    // Runs alternate between skipped and exported symbols, starting with skipped. {0, 3} skips
    // none and exports all three; {1, 1, 1} skips the first, exports the second and skips the
    // third.
    for (auto r : runs) w.ex(r);
    return w.finish();
}

TEST(Jbig2SymbolDictionary, ArithmeticDictionaries) {
    struct Case {
        std::string name;
        std::function<std::vector<std::uint8_t>()> data;
        std::string error;
        std::vector<Bitmap> exported;
        std::uint64_t budget = kMaxDecodeWork;
    };
    // The coded symbols are sound in most failing cases; what is wrong is one run, one delta or
    // one header count. The data come from functions, so each stream is built when its case runs.
    const std::vector<Case> cases = {
        {"all exported, template 0",
         [] {
             return segment(gb_template(0), 3, 3, three_symbols(0, {0, 3}));
         },
         "",
         {s0, s1, s2}},
        {"template 1",
         [] {
             return segment(gb_template(1), 3, 3, three_symbols(1, {0, 3}));
         },
         "",
         {s0, s1, s2}},
        {"template 2",
         [] {
             return segment(gb_template(2), 3, 3, three_symbols(2, {0, 3}));
         },
         "",
         {s0, s1, s2}},
        {"template 3",
         [] {
             return segment(gb_template(3), 3, 3, three_symbols(3, {0, 3}));
         },
         "",
         {s0, s1, s2}},
        {"runs choose the middle symbol",
         [] {
             return segment(0, 1, 3, three_symbols(0, {1, 1, 1}));
         },
         "",
         {s1}},
        {"run past the total",
         [] {
             // With no input symbols and three new ones the total is 3, so a run of 4 reaches past
             // the last symbol.
             return segment(0, 3, 3, three_symbols(0, {0, 4}));
         },
         "symbol ID out of range",
         {}},
        {"more exported than announced",
         [] {
             return segment(0, 2, 3, three_symbols(0, {0, 3}));
         },
         "no symbols available",
         {}},
        {"fewer exported than announced",
         [] {
             // Skipping one and exporting two accounts for all three symbols, yet the header
             // announced three exports. The number exported has to equal the header's, neither
             // less nor more.
             return segment(0, 3, 3, three_symbols(0, {1, 2}));
         },
         "no symbols available",
         {}},
        {"negative run",
         [] { return segment(0, 3, 3, three_symbols(0, {-1})); },
         "invalid Huffman code",
         {}},
        {"budget short of the symbols",
         [] {
             // The symbols have 15 + 35 + 80 = 130 pixels, but a budget of 200 must still fail, so
             // the work charged is more than one unit per pixel.
             return segment(0, 3, 3, three_symbols(0, {0, 3}));
         },
         "a stream asks for too much decoding work",
         {},
         200},
        {"out-of-band height delta",
         [] {
             ArithmeticWriter w;
             w.dh(std::nullopt);
             return segment(0, 0, 1, w.finish());
         },
         "unexpected out-of-band value",
         {}},
        {"height below 0",
         [] {
             ArithmeticWriter w;
             w.dh(-1);
             return segment(0, 0, 1, w.finish());
         },
         "overflow in bitmap dimension computation",
         {}},
        {"width below 0",
         [] {
             ArithmeticWriter w;
             w.dh(2);
             w.dw(-1);
             return segment(0, 0, 1, w.finish());
         },
         "overflow in bitmap dimension computation",
         {}},
        {"a symbol beyond the count",
         [] {
             // The second width delta is 0, which is a value and not the end of the class. It
             // therefore starts another symbol of width 2 although the header allows one.
             ArithmeticWriter w;
             w.dh(2);
             w.dw(2);
             w.direct(*Bitmap::make(2, 2));
             w.dw(0);
             return segment(0, 1, 1, w.finish());
         },
         "symbol dictionary contains too many symbols",
         {}},
        {"height 0 and width 0",
         [] {
             // A symbol without pixels is valid: it still counts as a new symbol, takes part in
             // the export runs and comes out as an empty bitmap.
             ArithmeticWriter w;
             w.dh(0);
             w.dw(0);
             w.direct(*Bitmap::make(0, 0));
             w.dw(std::nullopt);
             w.ex(0);
             w.ex(1);
             return segment(0, 1, 1, w.finish());
         },
         "",
         {*Bitmap::make(0, 0)}},
        {"no symbols at all", [] { return segment(0, 0, 0, {}); }, "", {}},
        {"no symbols but one announced",
         [] { return segment(0, 1, 0, {}); },
         "no symbols available",
         {}},
        {"context used without statistics",
         [] {
             // The coded data are the same as in the first case, so the error can come just from
             // the flag that asks for earlier statistics when none are given.
             return segment(kUsed, 3, 3, three_symbols(0, {0, 3}));
         },
         "invalid symbol encountered",
         {}},
        {"statistics from no dictionary",
         [] { return segment(kHuff | kUsed, 0, 0, {}); },
         "invalid symbol encountered",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.data(), {}, nullptr, c.budget);
        EXPECT_EQ(o.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(o.exported, c.exported);
        }
    }
}

TEST(Jbig2SymbolDictionary, RefinedSymbols) {
    const Bitmap input = sample_bitmap(6, 4, 7);
    const Bitmap target = sample_bitmap(6, 4, 8);
    const std::vector<const Bitmap*> inputs = {&input};
    struct Case {
        std::string name;
        std::int64_t instances;
        std::uint32_t id;
        std::string error;
    };
    // One input and one new symbol make two IDs, hence one bit per ID. ID 0 is the input; ID 1 is
    // the symbol being decoded, which does not exist yet and so cannot serve as a reference. The
    // instance count must be at least 1, since 0 and -3 are refused.
    const std::vector<Case> cases = {
        {"refined from the input symbol", 1, 0, ""},
        {"refined from itself", 1, 1, "symbol ID out of range"},
        {"no instances", 0, 0, "invalid symbol encountered"},
        {"negative instances", -3, 0, "invalid symbol encountered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArithmeticWriter w;
        w.dh(4);
        w.dw(6);
        w.aggregate(c.instances);
        w.refine(1, c.id, 1, 0, target, input);
        w.dw(std::nullopt);
        // The runs cover inputs first, then new symbols: skip the one input, export the one new
        // symbol.
        w.ex(1);
        w.ex(1);
        const Outcome o = run(segment(kRefAgg, 1, 1, w.finish()), inputs);
        EXPECT_EQ(o.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(o.exported, std::vector<Bitmap>{target});
        }
    }
}

// Aggregates place several instances with the text region procedure; in
// arithmetic coding its symbol ID and offset contexts are those of the
// one-instance refinements before it.
TEST(Jbig2SymbolDictionary, AggregateSymbols) {
    const std::vector<const Bitmap*> inputs = {&s0, &s1};
    const Bitmap refined = sample_bitmap(3, 5, 9);
    // Builds the expected aggregate by merging both parts with OR, the second moved right by `bx`.
    // Both parts are 5 rows high, so they start at row 0.
    auto placed = [](std::uint32_t w, const Bitmap& a, const Bitmap& b, std::int32_t bx) {
        Bitmap out = *Bitmap::make(w, 5);
        Bitmap::combine(out, a, 0, 0, CombinationOperator::Or);
        Bitmap::combine(out, b, bx, 0, CombinationOperator::Or);
        return out;
    };
    struct Case {
        std::string name;
        std::function<std::vector<std::uint8_t>()> data;
        std::vector<Bitmap> exported;
    };
    const std::vector<Case> cases = {
        {"arithmetic: a refinement, then an aggregate of an input and it",
         [&] {
             // Two inputs and two new symbols give four IDs, so two bits each; the refinement
             // becomes ID 2. The aggregate is 3 + 3 = 6 wide. After s0, 3 pixels wide at S 0, S
             // stands at 2, and the delta of 1 puts the next instance at 3. The aggregate codes
             // its IDs with the same `w.iaid` store as the refinement before it; a fresh store
             // would put encoder and decoder out of step.
             ArithmeticWriter w;
             std::vector<std::uint8_t> iadt, iafs, iads, iari;
             w.dh(5);
             w.dw(3);
             w.aggregate(1);
             w.refine(2, 0, 0, 0, refined, s0);
             w.dw(3);
             w.aggregate(2);
             testing::encode_integer(w.e, iadt, 0);  // first strip T
             testing::encode_integer(w.e, iadt, 0);
             testing::encode_integer(w.e, iafs, 0);
             testing::encode_symbol_id(w.e, w.iaid, 2, 0);
             testing::encode_integer(w.e, iari, 0);
             testing::encode_integer(w.e, iads, 1);
             testing::encode_symbol_id(w.e, w.iaid, 2, 2);
             testing::encode_integer(w.e, iari, 0);
             testing::encode_integer(w.e, iads, std::nullopt);
             w.dw(std::nullopt);
             w.ex(2);
             w.ex(2);
             return segment(kRefAgg, 2, 2, w.finish());
         },
         {refined, placed(6, s0, refined, 3)}},
        {"Huffman: an aggregate of both inputs",
         [&] {
             // Two inputs and one new symbol make three IDs, which still need two bits. Standard
             // table 11 cannot code 0, so the strip T starts at -1 and a delta of 1 brings it to
             // 0. The single bits after the IDs say that the instance is not refined. The width of
             // 10 is 3 + 7, and the final runs skip both inputs and export the aggregate.
             BitWriter b;
             b.code(4, 5);
             b.code(2, 10);
             b.code(1, 2);
             b.code(11, 1);  // first strip T -1, then the strip at 0
             b.code(11, 1);
             b.code(6, 0);
             b.put(0, 2);
             b.put(0, 1);
             b.code(8, 1);
             b.put(1, 2);
             b.put(0, 1);
             b.code(8, std::nullopt);
             b.code(2, std::nullopt);
             b.code(1, 2);
             b.code(1, 1);
             return segment(kHuff | kRefAgg, 1, 1, b.bytes);
         },
         {placed(10, s0, s1, 3)}},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.data(), inputs);
        EXPECT_EQ(o.error, "") << c.name;
        EXPECT_EQ(o.exported, c.exported) << c.name;
    }
}

TEST(Jbig2SymbolDictionary, RetainedStatistics) {
    SymbolDictionary first;
    ASSERT_EQ(
        run(segment(kRetained, 3, 3, three_symbols(0, {0, 3})), {}, nullptr, kMaxDecodeWork, &first)
            .error,
        "");
    ASSERT_TRUE(first.retained);
    // Template 0 has 2^16 contexts and refinement 2^13, one byte each. Together they are 73,728
    // bytes, or the 18,432 four-byte words counted below. The refinement statistics are kept
    // although this dictionary refines nothing.
    EXPECT_EQ(first.retained->generic.size(), 65536u);
    EXPECT_EQ(first.retained->refinement.size(), 8192u);
    // 32 for the entry, 18,432 for the statistics, each symbol its words + 12.
    EXPECT_EQ(decode::symbol::retained_words(first), 32u + 18432u + (5 + 12) + (5 + 12) + (8 + 12));

    // A later dictionary continues the statistics: its symbols are coded
    // with the first one's final contexts.
    ArithmeticWriter w;
    // The encoder has to start from the contexts the decoder will be given; with a zeroed store
    // the same symbol would be coded as different bytes.
    w.gb = first.retained->generic;
    w.dh(5);
    w.dw(7);
    w.direct(s1);
    w.dw(std::nullopt);
    w.ex(0);
    w.ex(1);
    const auto later = segment(kUsed, 1, 1, w.finish());
    Outcome o = run(later, {}, &*first.retained);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.exported, std::vector<Bitmap>{s1});

    // Statistics kept for a smaller template cannot serve template 0.
    RetainedStatistics small{std::vector<std::uint8_t>(1024, 0),
                             std::vector<std::uint8_t>(8192, 0)};
    EXPECT_EQ(run(later, {}, &small).error,
              "a symbol dictionary reuses statistics of another size");
}

TEST(Jbig2SymbolDictionary, ReexportedInputs) {
    const Bitmap a = sample_bitmap(4, 4, 11), b = sample_bitmap(5, 3, 12);
    const std::vector<const Bitmap*> inputs = {&a, &b};
    ArithmeticWriter w;
    // There are no new symbols, so no height class is coded and the stream holds just the export
    // runs: skip `a`, export `b`.
    w.ex(1);
    w.ex(1);
    const Outcome o = run(segment(0, 1, 0, w.finish()), inputs);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.exported, std::vector<Bitmap>{b});
}

// Huffman dictionaries: height classes of uncompressed collective bitmaps.
TEST(Jbig2SymbolDictionary, HuffmanCollectiveBitmaps) {
    // A 9-pixel-wide class of two symbols (4 and 5 wide), 2 rows.
    Bitmap left = *Bitmap::make(4, 2), right = *Bitmap::make(5, 2);
    left.set(0, 0);
    left.set(3, 1);
    right.set(0, 0);
    right.set(4, 0);
    right.set(2, 1);
    // Each row joins both symbols, 4 + 5 = 9 pixels, and is padded to two bytes. Row 0 is 1000
    // 10001, giving 0x88 and a leading 1; row 1 is 0001 00100, giving 0x12 and a leading 0. The
    // seven padding bits are set to 1 to show that they do not leak into the symbols.
    const std::vector<std::uint8_t> rows = {0x88, 0xFF, 0x12, 0x7F};
    auto coded = [&](std::size_t row_bytes, bool empty_class_first) {
        BitWriter bw;
        // A height class may end without any symbol. Its bitmap size is still read and its two
        // bytes must be skipped, and its height still counts: 1 + 1 gives the same 2 rows as the
        // other form.
        if (empty_class_first) {
            bw.code(4, 1);
            bw.code(2, std::nullopt);
            bw.code(1, 2);
            bw.byte(0xAA);
            bw.byte(0x55);
            bw.code(4, 1);
        } else {
            bw.code(4, 2);
        }
        bw.code(2, 4);
        bw.code(2, 1);
        bw.code(2, std::nullopt);
        // Size 0 marks the collective bitmap as uncompressed, so its byte count follows from the
        // width and height of the class. Another value is the length of MMR data.
        bw.code(1, 0);
        for (std::size_t i = 0; i < row_bytes; ++i) bw.byte(rows[i]);
        bw.align();
        bw.code(1, 0);
        bw.code(1, 2);
        return bw.bytes;
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> data;
        std::string error;
    };
    // Announces 100 bytes of MMR data but supplies one, so the length must be checked against what
    // is left of the input.
    BitWriter past;
    past.code(4, 2);
    past.code(2, 4);
    past.code(2, std::nullopt);
    past.code(1, 100);
    past.byte(0);
    const std::vector<Case> cases = {
        {"two symbols of one class", segment(kHuff, 2, 2, coded(4, false)), ""},
        {"after an empty class", segment(kHuff, 2, 2, coded(4, true)), ""},
        {"rows cut short", segment(kHuff, 2, 2, coded(3, false)), "unexpected end of input"},
        {"MMR bytes past the data", segment(kHuff, 1, 1, past.bytes), "unexpected end of input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> data = c.data;
        // The export run codes follow the rows, so with one row byte missing they could be read as
        // pixels in its place. Taking another byte off makes sure the input runs out.
        if (c.name == "rows cut short") data.resize(data.size() - 1);
        const Outcome o = run(data);
        EXPECT_EQ(o.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(o.exported, (std::vector<Bitmap>{left, right}));
        }
    }
}

TEST(Jbig2SymbolDictionary, Headers) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> data;
        std::string error;
    };
    auto with_counts = [](std::uint16_t flags, std::uint32_t ex, std::uint32_t nw) {
        return segment(flags, ex, nw, {});
    };
    // Byte 3 is the y of the first pixel, after two flags bytes and its x of 3. The pixel at (3,
    // 0) lies to the right in the current row and is not decoded yet.
    std::vector<std::uint8_t> bad_at = segment(0, 0, 0, {});
    bad_at[3] = 0;  // the first pixel at (x, 0) with x >= 0
    // The limit applies to the sum of exported and new symbols: 65,000 + 535 = 65,535 passes and
    // one more fails, though each number alone would fit. These cases stop at the header, so they
    // need no coded data.
    const std::vector<Case> cases = {
        {"height table 2", with_counts(kHuff | (2 << 2), 0, 0), "invalid Huffman table selection"},
        {"width table 2", with_counts(kHuff | (2 << 4), 0, 0), "invalid Huffman table selection"},
        {"65,535 symbols", with_counts(kHuff, 65'000, 535), ""},
        {"65,536 symbols", with_counts(kHuff, 65'000, 536),
         "too many symbols in a dictionary or referred to"},
        {"cut short", {0, 1, 0, 0}, "unexpected end of input"},
        {"adaptive pixel not before", bad_at, "invalid adaptive template pixel location"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = decode::symbol::parse_header(c.data);
        EXPECT_EQ(h ? std::string() : std::string(h.error().message()), c.error);
    }
    // A user width table with no table segment referred to.
    EXPECT_EQ(run(with_counts(3 << 4, 0, 0)).error, "not enough referred Huffman tables");
}

TEST(Jbig2SymbolDictionary, SymbolCodeLength) {
    // The length is the base-2 logarithm of the symbol count, rounded up: 5 symbols need 3 bits
    // and 2^20 + 1 need 21. With 0 or 1 symbol the length is 0, so an ID takes no bits.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> cases = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1'048'576, 20}, {1'048'577, 21}};
    for (auto [n, bits] : cases) EXPECT_EQ(decode::symbol::symbol_code_length(n), bits) << n;
}

}  // namespace
}  // namespace lurra_jbig2
