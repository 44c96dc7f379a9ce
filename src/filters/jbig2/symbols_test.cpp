/*
 * Checks the symbol coder by drawing rasters, running them through the analysis, planning and
 * encoding calls, and reading the results back. Raster and text() produce packed rows; page() cuts
 * them into marks and symbols, which plan(), symbol_dictionary() and text_region() turn into
 * bytes. Those bytes are then examined in three ways: split into segments by segments(), read
 * value by value with the decoder's own integer and identifier procedures, or decoded whole and
 * compared with the input rows. Expected results are written out by hand, or rebuilt by a plainer
 * method such as a sample-by-sample scan or a stable sort. The second half applies the same
 * helpers to the complete encoders, for single images and for images sharing a dictionary.
 */
#include "filters/jbig2/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2/decode.h"
#include "filters/jbig2/encode.h"
#include "lurra/jbig2/arithmetic_decoder.h"
#include "lurra/jbig2/bitmap.h"
#include "lurra/jbig2/decode/generic.h"
#include "lurra/jbig2/integer_decoder.h"
#include "lurra/jbig2/symbol_id_decoder.h"

namespace dovel_filters::jbig2::symbols {

// Helpers shared by the tests of this file.
// A white raster (a sample 1 clear) on which pixels are set.
struct Raster {
    std::uint32_t width, height;
    // Packed rows of row() bytes, the leftmost sample in the highest bit. A 0 bit is a set pixel,
    // so a fresh raster is filled with 0xFF.
    ByteVec rows;
    // Padding bits are 0, as decoding gives them.
    Raster(std::uint32_t w, std::uint32_t h) : width(w), height(h), rows(std::size_t((w + 7) / 8) * h, 0xFF) {
        // For a width of 9 the last byte becomes 0xFF << 7 cut to eight bits, 0x80: one white
        // sample and seven zero padding bits. A width divisible by 8 has no padding and must be
        // skipped, since a shift by 8 would clear eight real samples.
        if (w % 8)
            for (std::size_t y = 0; y < h; ++y) rows[y * row() + row() - 1] = std::uint8_t(0xFF << (8 - w % 8));
    }
    std::size_t row() const { return (std::size_t(width) + 7) / 8; }
    // Clears the sample's bit, so setting a pixel twice changes nothing. Coordinates are not
    // checked: the caller keeps x below width and y below height.
    void set(std::uint32_t x, std::uint32_t y) { rows[y * row() + x / 8] &= std::uint8_t(~(0x80 >> (x % 8))); }
    void rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        for (std::uint32_t j = 0; j < h; ++j)
            for (std::uint32_t i = 0; i < w; ++i) set(x + i, y + j);
    }
    // A 17-pixel bar over a row whose pixels spell `pattern` (17 bits):
    // one connected mark per pattern, distinct for distinct patterns.
    void barcode(std::uint32_t x, std::uint32_t y, std::uint32_t pattern) {
        // The bar joins the pixels below it, which need not touch each other, into one mark. With
        // a pattern other than 0 the mark is 17 x 2 whatever the pattern, so symbols made this way
        // differ in their bits and not in size; callers add 1 to their index to avoid 0.
        rect(x, y, 17, 1);
        for (std::uint32_t b = 0; b < 17; ++b)
            if ((pattern >> b) & 1) set(x + b, y + 1);
    }
};

// Glyph-like marks: `kinds` distinct shapes of 6 to 13 pixels a side
// placed `count` times in lines.
Raster text(std::uint32_t width, std::uint32_t height, std::uint32_t kinds, std::uint32_t count, std::uint32_t seed) {
    Raster r(width, height);
    // All shapes are drawn from the generator before the first placement. Calls with the same seed
    // and the same number of kinds therefore get the same shapes even when page size and count
    // differ, which the shared dictionary test relies on.
    std::mt19937 g(seed);
    std::vector<std::vector<std::uint8_t>> shapes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::uint32_t k = 0; k < kinds; ++k) {
        const std::uint32_t w = 6 + g() % 8, h = 6 + g() % 8;
        // A stem and a bar, each further pixel touching one set before it:
        // one connected mark.
        std::vector<std::uint8_t> s(w * h);
        for (std::uint32_t y = 0; y < h; ++y) s[y * w] = 1;
        for (std::uint32_t x = 0; x < w; ++x) s[x] = 1;
        // Row-major order matters: the left, upper left and upper neighbours are final when a
        // pixel is decided. Row 0 and column 0 are already set, so the indices never leave the
        // shape.
        for (std::uint32_t y = 1; y < h; ++y)
            for (std::uint32_t x = 1; x < w; ++x)
                s[y * w + x] = (s[y * w + x - 1] || s[(y - 1) * w + x - 1] || s[(y - 1) * w + x]) && g() % 2;
        shapes.push_back(s);
        sizes.push_back({w, h});
    }
    std::uint32_t x = 2, y = 2;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Shapes are picked at random, so a kind may be placed many times or not at all.
        const std::uint32_t k = g() % kinds;
        const auto [w, h] = sizes[k];
        // Starts a new line when the shape would come within two columns of the right edge. Lines
        // are 18 rows apart and shapes use at most 13 of them, so marks of neighbouring lines
        // cannot touch.
        if (x + w + 2 >= width) {
            x = 2;
            y += 18;
        }
        // A full raster ends the placing early, so fewer than `count` marks may be drawn.
        if (y + 16 >= height) break;
        // Shapes stand on a common baseline: with h = 6 the offset is 8 and the last row is y +
        // 13, as it is with h = 13 and offset 1. Instances of one line thus share their bottom
        // row, as letters do.
        for (std::uint32_t j = 0; j < h; ++j)
            for (std::uint32_t c = 0; c < w; ++c)
                if (shapes[k][j * w + c]) r.set(x + c, y + (14 - h) + j);
        // Three blank columns keep neighbours apart; marks that touched, even diagonally, would
        // merge into one.
        x += w + 3;
    }
    return r;
}

// Decodes an embedded stream, with the shared segments in `globals` if there are any. A decoding
// error is recorded as a test failure and gives empty bytes, so the caller can go on to its own
// comparison.
ByteVec decoded(const ByteVec& jbig2, std::uint32_t width, std::uint32_t height,
                std::optional<ByteView> globals = std::nullopt) {
    std::uint64_t budget = std::uint64_t(1) << 40;
    auto r = decode::decode_jbig2_within(jbig2, globals, width, height, UINT64_MAX, budget);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : ByteVec{};
}

// One segment of an embedded stream, header fields unpacked. `referred` pairs each segment number
// referred to with its retain bit.
struct Segment {
    std::uint32_t number;
    std::uint8_t type, retain, page;
    std::vector<std::pair<std::uint8_t, bool>> referred;
    ByteVec data;
};

// The first byte is widened to unsigned before its shift, because a value of 0x80 or more shifted
// by 24 does not fit an int. The other three stay in range.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Splits a stream into its segments, reading the short header form: at most a few referred
// segments, each numbered in one byte, and a one-byte page. Lengths are taken as written, so the
// input must consist of whole segments.
std::vector<Segment> segments(const ByteVec& s) {
    std::vector<Segment> out;
    // Eleven bytes are the smallest header: number 4, type 1, referred count and retain bits 1,
    // page 1, length 4. Each referred segment adds one byte, hence the `+ n` in the offsets after
    // them.
    for (std::size_t i = 0; i + 11 <= s.size();) {
        Segment seg;
        seg.number = be32(&s[i]);
        seg.type = s[i + 4] & 0x3F;
        const std::uint8_t flags = s[i + 5];
        // Bit 0 is the segment's own retain bit, bits 1 and up belong to the referred segments in
        // order, and the top three bits count them. Flags of 0x23 mean one referred segment,
        // retained, in a segment that is itself retained.
        seg.retain = flags & 1;
        const unsigned n = flags >> 5;
        for (unsigned k = 0; k < n; ++k) seg.referred.emplace_back(s[i + 6 + k], (flags >> (1 + k)) & 1);
        seg.page = s[i + 6 + n];
        const std::uint32_t len = be32(&s[i + 7 + n]);
        seg.data.assign(s.begin() + std::ptrdiff_t(i + 11 + n), s.begin() + std::ptrdiff_t(i + 11 + n + len));
        i += 11 + n + len;
        out.push_back(std::move(seg));
    }
    return out;
}

// Writes segments as text for comparison: "2:7<1r " is segment 2 of type 7 referring to segment 1
// and retaining it. Each entry ends in a space, the last one too. The types expected here are 48
// page information, 0 symbol dictionary, 7 text region and 39 generic region.
std::string layout(const std::vector<Segment>& segs) {
    std::string out;
    for (const Segment& s : segs) {
        out += std::to_string(s.number) + ":" + std::to_string(s.type);
        for (auto [n, r] : s.referred) out += "<" + std::to_string(n) + (r ? "r" : "");
        out += " ";
    }
    return out;
}

namespace {

TEST(Jbig2Symbols, MarksOfRasters) {
    struct Case {
        std::string name;
        std::uint32_t width, height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pixels;
        std::vector<std::array<std::uint32_t, 4>> marks;  // left, top, right, bottom
    };
    // Pixels touching at a corner belong to one mark. The U and the case after it start as
    // separate runs that a later row joins, so marks found apart must be merged, with the bounds
    // covering both. Right and bottom are exclusive: a pixel at (5, 0) gives {5, 0, 6, 1}.
    const std::vector<Case> cases = {
        {"all white", 9, 4, {}, {}},
        {"diagonal neighbours", 4, 3, {{0, 0}, {1, 1}}, {{0, 0, 2, 2}}},
        {"a column apart", 4, 3, {{0, 0}, {2, 1}}, {{0, 0, 1, 1}, {2, 1, 3, 2}}},
        {"an empty row between", 8, 3, {{5, 0}, {5, 2}}, {{5, 0, 6, 1}, {5, 2, 6, 3}}},
        {"a U whose arms meet at the bottom", 7, 4,
         {{0, 0}, {4, 0}, {0, 1}, {4, 1}, {0, 2}, {4, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}},
         {{0, 0, 5, 4}}},
        {"marks joined by a run below them", 7, 3, {{6, 0}, {0, 1}, {6, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}},
         {{0, 0, 7, 3}}},
        {"numbered by first run", 12, 5, {{9, 0}, {2, 1}, {6, 1}, {2, 2}, {9, 1}, {0, 4}},
         {{9, 0, 10, 2}, {2, 1, 3, 3}, {6, 1, 7, 2}, {0, 4, 1, 5}}},
        {"runs across whole bytes", 24, 2, {{7, 0}, {8, 0}, {15, 0}, {16, 0}, {23, 1}}, {{7, 0, 17, 1}, {23, 1, 24, 2}}},
    };
    for (const Case& c : cases) {
        Raster r(c.width, c.height);
        for (auto [x, y] : c.pixels) r.set(x, y);
        // Fills columns 8 to 15, making one run from 7 to 17 that starts and ends inside bytes and
        // covers a whole byte between them.
        if (c.name == "runs across whole bytes") r.rect(8, 0, 8, 1);
        auto p = page(r.rows, c.width);
        ASSERT_TRUE(p) << c.name;
        std::vector<std::array<std::uint32_t, 4>> got;
        for (const Mark& m : p->marks) got.push_back({m.left, m.top, m.right, m.bottom});
        EXPECT_EQ(got, c.marks) << c.name;
        // Every run is listed once, in its mark's stretch.
        std::vector<int> seen(p->runs.size());
        // Walks each mark's stretch of `order`. A run missed or listed under two marks would leave
        // a count other than 1 in `seen`.
        for (std::size_t m = 0; m < p->marks.size(); ++m)
            for (std::size_t o = p->marks[m].first; o < p->marks[m].last; ++o) {
                ++seen[p->order[o]];
                const symbols::Run& run = p->runs[p->order[o]];
                EXPECT_TRUE(run.row >= p->marks[m].top && run.row < p->marks[m].bottom) << c.name;
            }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(seen.size())) << c.name;
    }
    // Width 0 is refused although bytes are present, as no row length can be derived from it.
    EXPECT_FALSE(page(ByteVec(8, 0), 0));
    // A partial trailing row is ignored; padding bits are no pixels.
    auto p = page(ByteVec{0x00, 0x7F, 0x00}, 9);
    // Width 9 makes a row two bytes. 0x00 holds eight set pixels and the top bit of 0x7F a ninth,
    // so there is one run ending at 9; the third byte is half a row.
    ASSERT_TRUE(p);
    ASSERT_EQ(p->runs.size(), 1u);
    EXPECT_EQ(p->runs[0].end, 9u);
    // All nine samples are 1. The seven zero bits after them would look like set pixels if the
    // width were not respected.
    p = page(ByteVec{0xFF, 0x80}, 9);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->runs.empty());
}

// Runs read sixty-four samples at a time: rows of widths around the byte
// and word sizes, with runs starting, ending and crossing at every place
// of a word and at the row's end, and padding bits set or clear, give the
// runs of a reading sample by sample.
TEST(Jbig2Symbols, RunsOfRowsOfEveryWidth) {
    std::mt19937 g(5);
    for (std::uint32_t width : {1u, 2u, 7u, 8u, 9u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 191u, 200u}) {
        // Density is the percentage of set pixels: 0 leaves rows without runs, 100 makes each row
        // a single run over the full width, and 3 and 97 give long stretches of one colour across
        // word borders.
        for (int density : {0, 3, 50, 97, 100}) {
            for (bool padding_set : {false, true}) {
                const std::size_t row = (std::size_t(width) + 7) / 8;
                const std::uint32_t height = 6;
                ByteVec rows(row * height, 0xFF);
                for (std::uint32_t y = 0; y < height; ++y) {
                    for (std::uint32_t x = 0; x < width; ++x)
                        if (int(g() % 100) < density) rows[y * row + x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
                    // Clearing the padding bits makes them look like set pixels. A run reaching
                    // the end of the row must still end at `width`, not at the end of the byte.
                    for (std::uint32_t x = width; x < row * 8; ++x)
                        if (padding_set) rows[y * row + x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
                }
                // The reference runs, found by testing one sample after another. They come row by
                // row and left to right, the order Page::runs keeps, so the lists compare
                // directly.
                std::vector<std::array<std::uint32_t, 3>> want;
                for (std::uint32_t y = 0; y < height; ++y)
                    for (std::uint32_t x = 0; x < width;) {
                        auto black = [&](std::uint32_t i) { return !((rows[y * row + i / 8] >> (7 - i % 8)) & 1); };
                        if (!black(x)) {
                            ++x;
                            continue;
                        }
                        const std::uint32_t start = x;
                        while (x < width && black(x)) ++x;
                        want.push_back({y, start, x});
                    }
                auto p = page(rows, width);
                ASSERT_TRUE(p);
                std::vector<std::array<std::uint32_t, 3>> got;
                for (const symbols::Run& r : p->runs) got.push_back({r.row, r.start, r.end});
                EXPECT_EQ(got, want) << "width " << width << ", density " << density << ", padding " << padding_set;
                // The runs were counted before they were listed: the list
                // is made once at its size.
                EXPECT_EQ(p->runs.capacity(), want.size())
                    << "width " << width << ", density " << density << ", padding " << padding_set;
            }
        }
    }
}

TEST(Jbig2Symbols, DistinctSymbols) {
    struct Case {
        std::string name;
        std::vector<std::array<std::uint32_t, 4>> rects;  // x, y, w, h
        std::vector<std::pair<std::uint32_t, std::uint32_t>> extra;
        std::vector<std::uint32_t> uses;  // of each symbol
        std::size_t large;
    };
    // The extra pixel at (15, 6) touches the second box, whose columns are 10 to 14, and makes it
    // 6 wide, so two symbols result. The lines of 256 and 257 stand on either side of
    // kMaxSymbolSide; the last case does the same for height and shows that a large mark does not
    // disturb the letters beside it.
    const std::vector<Case> cases = {
        {"two identical letters", {{0, 0, 5, 7}, {10, 0, 5, 7}}, {}, {2}, 0},
        {"a pixel of difference", {{0, 0, 5, 7}, {10, 0, 5, 7}}, {{15, 6}}, {1, 1}, 0},
        {"a line of 256", {{0, 0, 256, 1}}, {}, {1}, 0},
        {"a line of 257", {{0, 0, 257, 1}}, {}, {}, 1},
        {"a column of 257 and letters", {{0, 0, 1, 257}, {5, 5, 3, 3}, {9, 5, 3, 3}}, {}, {2}, 1},
    };
    for (const Case& c : cases) {
        Raster r(300, 300);
        for (auto [x, y, w, h] : c.rects) r.rect(x, y, w, h);
        for (auto [x, y] : c.extra) r.set(x, y);
        auto p = page(r.rows, r.width);
        ASSERT_TRUE(p) << c.name;
        std::vector<std::uint32_t> uses;
        for (const Symbol& s : p->symbols) uses.push_back(s.uses);
        EXPECT_EQ(uses, c.uses) << c.name;
        EXPECT_EQ(p->large.size(), c.large) << c.name;
        // Every mark is either the occurrence of a symbol or listed as large, never both and never
        // dropped.
        EXPECT_EQ(p->occurrences.size() + p->large.size(), p->marks.size()) << c.name;
    }
    Raster r(40, 10);
    r.rect(0, 0, 5, 7);
    r.rect(10, 0, 5, 7);
    auto p = page(r.rows, r.width);
    ASSERT_TRUE(p && p->symbols.size() == 1);
    const Symbol& s = p->symbols[0];
    EXPECT_EQ(s.width, 5u);
    EXPECT_EQ(s.height, 7u);
    EXPECT_EQ(s.bits, ByteVec(35, 1));
    // Both marks point to symbol 0, in the order of the marks.
    EXPECT_EQ(p->occurrences, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {0, 1}}));
}

// Past any limit the analysis gives nothing; at the limit it still works.
TEST(Jbig2Symbols, PageLimits) {
    // Checkerboards of 1024 runs a row: 1,048,576 runs in 1024 rows.
    for (std::uint32_t rows : {1024u, 1025u}) {
        // Each byte, 0xAA or 0x55, holds four single-pixel runs, so 256 bytes give 1,024 runs a
        // row. At 1,024 rows that is exactly kMaxRuns, and one more row passes it.
        const ByteVec board = [&] {
            ByteVec b(256 * rows);
            for (std::size_t y = 0; y < rows; ++y)
                for (std::size_t i = 0; i < 256; ++i) b[y * 256 + i] = y % 2 ? 0x55 : 0xAA;
            return b;
        }();
        auto p = page(board, 2048);
        EXPECT_EQ(bool(p), rows == 1024) << rows << " rows";
        if (p) {
            // Alternate rows are shifted by one sample, so all runs touch at corners and form a
            // single mark 2,048 wide, too wide for a symbol.
            EXPECT_EQ(p->large.size(), 1u);
        }
        // The encoder keeps the generic encoding.
        if (!p) {
            EXPECT_EQ(*encode_jbig2(board, 2048, rows), *encode_jbig2_generic(board, 2048, rows));
        }
    }
    // 65,536 distinct symbols are held; one more is too many.
    for (std::uint32_t count : {65'536u, 65'537u}) {
        // 200 barcodes of 17 pixels and a blank column fill the width of 3,600, and two rows and a
        // blank one make a line of 3. The largest pattern, 65,537, still fits the 17 bits a
        // barcode can spell.
        Raster r(3'600, 3 * (count / 200 + 1));
        for (std::uint32_t i = 0; i < count; ++i) r.barcode(18 * (i % 200), 3 * (i / 200), i + 1);
        auto p = page(r.rows, r.width);
        EXPECT_EQ(bool(p), count == 65'536u) << count << " symbols";
        if (p) {
            EXPECT_EQ(p->symbols.size(), count);
        }
    }
    // 16 MiB of bitmaps: 256 distinct 256 x 256 frames, then one more.
    for (std::uint32_t count : {256u, 257u}) {
        // Each frame takes 256 x 256 = 65,536 bytes as a symbol, so 256 frames reach
        // kMaxSymbolBytes of 16,777,216 exactly. A pitch of 258 leaves two blank pixels between
        // them, and the seventeenth line has room for the 257th.
        Raster r(16 * 258, 258 * 17);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t x = 258 * (i % 16), y = 258 * (i / 16);
            r.rect(x, y, 256, 1);
            r.rect(x, y + 255, 256, 1);
            r.rect(x, y, 1, 256);
            r.rect(x + 255, y, 1, 256);
            // Writes the frame's index in binary just below its top edge, where the pixels touch
            // the frame and stay in its mark. Nine bits are needed because the index reaches 256.
            for (std::uint32_t b = 0; b < 9; ++b)
                if ((i >> b) & 1) r.set(x + 1 + b, y + 1);
        }
        auto p = page(r.rows, r.width);
        EXPECT_EQ(bool(p), count == 256u) << count << " frames";
    }
}

// The values a text region codes, read back with the decoder's own
// procedures.
TEST(Jbig2Symbols, TextRegionValues) {
    struct Case {
        std::uint32_t log_strips, top;
        std::vector<Instance> instances;
        // IADT, then per strip: IAFS, (IAIT), ID, then IADS, (IAIT), ID ...
        // and OOB (as INT32_MIN) at each strip's end.
        std::vector<std::int32_t> values;
    };
    constexpr std::int32_t oob = INT32_MIN;
    // In the first case the rows relative to the top are 4, 4 and 2, so the strip at 2 comes
    // first. First columns are coded against the previous strip's first: 9, then 4 - 9 = -5. Later
    // ones count from the last column of the symbol before: 20 - (4 + 3 - 1) = 14. In the second
    // case strips have four rows: y 10 to 13 form strip 0 with offsets 0 to 3, and y 14 is strip 1
    // at offset 0.
    const std::vector<Case> cases = {
        {0, 10, {{1, 20, 14, 5, 5}, {0, 4, 14, 3, 5}, {2, 9, 12, 2, 3}},
         // strips 2 (y 12) and 4 (y 14); x 9; then x 4 and 20
         {0, 2, 9, 2, oob, 2, -5, 0, 20 - (4 + 3 - 1), 1, oob}},
        {2, 10, {{0, 5, 10, 1, 1}, {1, 7, 11, 1, 1}, {2, 9, 12, 1, 1}, {3, 11, 13, 1, 1}, {0, 3, 14, 1, 1}},
         {0, 0, 5, 0, 0, 7 - 5, 1, 1, 9 - 7, 2, 2, 11 - 9, 3, 3, oob, 1, 3 - 5, 0, 0, oob}},
    };
    for (const Case& c : cases) {
        auto data = text_region(c.instances, 4, 64, c.top, 8, c.log_strips);
        ASSERT_TRUE(data);
        // The header takes 23 bytes: width, height, x and y at 0, 4, 8 and 12, a combination byte
        // at 16, the region flags at 17 and 18, and the instance count at 19. Coded data starts
        // right after it.
        ASSERT_GE(data->size(), 23u);
        EXPECT_EQ(be32(&(*data)[0]), 64u);
        EXPECT_EQ(be32(&(*data)[12]), c.top);
        EXPECT_EQ((*data)[17], 0);
        // The strip logarithm sits in bits 2 and 3 of the flags; comparing the whole byte also
        // holds the other flag bits at 0.
        EXPECT_EQ((*data)[18], c.log_strips << 2);
        EXPECT_EQ(be32(&(*data)[19]), c.instances.size());
        lurra_jbig2::ArithmeticDecoder d(ByteView(*data).subspan(23));
        lurra_jbig2::IntegerDecoder iadt, iafs, iads, iait;
        // Four symbols need identifiers of two bits. The length must match the one the encoder
        // derives from the symbol count, or each value after the first identifier would be
        // misread.
        lurra_jbig2::SymbolIdDecoder ids(2);
        std::vector<std::int32_t> got;
        // Records a value and returns whether it was one; out-of-band is recorded as INT32_MIN and
        // returns false, which ends the strip.
        auto value = [&](lurra_jbig2::IntegerDecoder& dec) {
            auto v = dec.decode(d);
            got.push_back(v.value_or(oob));
            return v.has_value();
        };
        // A strip delta precedes the first strip's own delta, so IADT is read twice before the
        // first instance; it is 0 in both cases.
        value(iadt);
        for (std::size_t placed = 0; placed < c.instances.size();) {
            value(iadt);
            bool more = value(iafs);
            while (more) {
                // With strips of one row there is no offset inside the strip to code, and reading
                // one would put the arithmetic decoder out of step.
                if (c.log_strips) value(iait);
                got.push_back(std::int32_t(ids.decode(d)));
                ++placed;
                more = value(iads);
            }
        }
        EXPECT_EQ(got, c.values) << "LOGSBSTRIPS " << c.log_strips;
    }
    // The strip field has two bits, which hold logarithms 0 to 3.
    EXPECT_FALSE(text_region({}, 4, 64, 0, 8, 4));
}

// Instances are placed in the order of a stable sort by strip, then by
// column, however they arrive: shuffled, already by row (the order the
// planner hands them over in), or with equal columns in one strip, whose
// arrival order must then be kept.
TEST(TextRegion, PlacesInstancesInStableStripAndColumnOrder) {
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        std::vector<Instance> in(1 + random() % 300);
        // Every third round draws columns from 0 to 7, so that up to 300 instances often share
        // strip and column and their order of arrival decides. Rows stay within 40 to 103, the
        // region of 64 rows from 40 used below.
        for (Instance& i : in)
            i = {std::uint32_t(random() % 16), std::uint32_t(random() % (round % 3 == 2 ? 8 : 500)),
                 std::uint32_t(40 + random() % 64), 1 + std::uint32_t(random() % 9), 1};
        if (round % 3 == 1)
            std::stable_sort(in.begin(), in.end(), [](const Instance& a, const Instance& b) { return a.y < b.y; });
        for (std::uint32_t log = 0; log <= 3; ++log) {
            std::vector<Instance> want = in;
            // `want` is already in the expected order, so placing it again must not move anything.
            // Equal bytes for `in` and `want` then show that both were placed in the same order.
            std::stable_sort(want.begin(), want.end(), [&](const Instance& a, const Instance& b) {
                const std::uint32_t sa = (a.y - 40) >> log, sb = (b.y - 40) >> log;
                return sa != sb ? sa < sb : a.x < b.x;
            });
            auto got = text_region(in, 16, 640, 40, 64, log);
            auto expected = text_region(want, 16, 640, 40, 64, log);
            ASSERT_TRUE(got && expected);
            EXPECT_EQ(*got, *expected) << "round " << round << ", strips of " << (1u << log);
        }
    }
}

}  // namespace

// The decoded symbols of symbol dictionary data, with the values coded
// between them.
struct DecodedDictionary {
    std::vector<std::int32_t> values;  // IADH, IADW..., OOB as INT32_MIN, IAEX
    std::vector<ByteVec> bitmaps;     // a byte per pixel
};

// Reads dictionary data the way a decoder does, keeping each coded value and bitmap. It handles
// just the header form checked first: arithmetic coding with the four adaptive pixels given below
// and no imported symbols, so the exported and new counts are equal.
DecodedDictionary decode_dictionary(const ByteVec& data) {
    DecodedDictionary out;
    EXPECT_EQ(ByteVec(data.begin(), data.begin() + 10), (ByteVec{0, 0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE}));
    const std::uint32_t n = be32(&data[10]);
    EXPECT_EQ(be32(&data[14]), n);
    lurra_jbig2::ArithmeticDecoder d(ByteView(data).subspan(18));
    lurra_jbig2::IntegerDecoder iadh, iadw, iaex;
    // The generic region contexts are shared by all bitmaps of the dictionary. Clearing them
    // between symbols would lose the adapted state and garble the second bitmap.
    std::vector<std::uint8_t> store(65'536, 0);
    // These offsets are the ones the header bytes state as signed values, 0xFD being -3. Other
    // positions would form different contexts and decode other pixels.
    const std::array<lurra_jbig2::decode::generic::AdaptivePixel, 4> at = {{{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}};
    std::int32_t height = 0;
    // Symbols come in height classes. The height is a running sum over the classes, while the
    // width starts again from 0 in each class and grows by each delta until out-of-band closes the
    // class.
    while (out.bitmaps.size() < n) {
        auto dh = iadh.decode(d);
        if (!dh) break;
        out.values.push_back(*dh);
        height += *dh;
        std::int32_t width = 0;
        while (auto dw = iadw.decode(d)) {
            out.values.push_back(*dw);
            width += *dw;
            auto bitmap = lurra_jbig2::Bitmap::make(std::uint32_t(width), std::uint32_t(height));
            if (!bitmap) return out;
            lurra_jbig2::decode::generic::decode_bitmap_arithmetic_coding(*bitmap, d, store, 0, false, at);
            ByteVec bits;
            for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x) bits.push_back(bitmap->get(x, y));
            out.bitmaps.push_back(bits);
        }
        out.values.push_back(INT32_MIN);
    }
    // The export flags are run lengths that begin with the symbols not exported: 0 left out, then
    // all n exported.
    for (int i = 0; i < 2; ++i) out.values.push_back(iaex.decode(d).value_or(INT32_MIN));
    return out;
}

namespace {

TEST(Jbig2Symbols, DictionaryValues) {
    std::mt19937 g(3);
    std::vector<Symbol> symbols;
    for (auto [w, h] : {std::pair{5u, 7u}, {6u, 7u}, {4u, 9u}}) {
        Symbol s{ByteVec(w * h), w, h, 1};
        for (auto& b : s.bits) b = g() % 2;
        symbols.push_back(s);
    }
    // The order is by height, then width, as the dictionary requires: 5 x 7, 6 x 7, 4 x 9.
    const std::vector<const Symbol*> order = {&symbols[0], &symbols[1], &symbols[2]};
    auto data = symbol_dictionary(order);
    ASSERT_TRUE(data);
    const DecodedDictionary got = decode_dictionary(*data);
    // Height 7 opens a class with widths 5 and 5 + 1, closed by out-of-band. Height 7 + 2 = 9
    // follows with width 4, then the export runs 0 and 3.
    EXPECT_EQ(got.values, (std::vector<std::int32_t>{7, 5, 1, INT32_MIN, 2, 4, INT32_MIN, 0, 3}));
    ASSERT_EQ(got.bitmaps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(got.bitmaps[i], symbols[i].bits) << i;
}

TEST(Jbig2Symbols, PlanningPages) {
    struct Case {
        std::string name;
        std::uint32_t threshold;
        std::vector<std::array<std::uint32_t, 4>> rects;  // x, y, w, h: one letter each
        std::string layout;                               // empty: no plan
    };
    // Letters of distinct sizes: 3 x 3, 4 x 3, ...
    auto letters = [](std::vector<std::uint32_t> kinds) {
        std::vector<std::array<std::uint32_t, 4>> out;
        std::uint32_t x = 1;
        for (std::uint32_t k : kinds) {
            out.push_back({x, 5, 3 + k, 3});
            x += 3 + k + 2;
        }
        return out;
    };
    std::vector<std::uint32_t> twenty(20);
    std::iota(twenty.begin(), twenty.end(), 0u);
    // A page with one distinct letter gives no plan at either threshold, and neither does one
    // where no letter reaches the threshold. The single letter of the sixth case falls below
    // threshold 2 and goes into the generic region, segment 3, with the 300-pixel mark. In the
    // last case both letters are symbols, and the 290-row mark alone needs that region.
    const std::vector<Case> cases = {
        {"five copies of one letter", 1, letters({0, 0, 0, 0, 0}), ""},
        {"five copies of one letter, threshold 2", 2, letters({0, 0, 0, 0, 0}), ""},
        {"two letters twice, threshold 2", 2, letters({0, 1, 1, 0}), "0:48 1:0 2:7<1 "},
        {"twenty letters once, threshold 2", 2, letters(twenty), ""},
        {"twenty letters once", 1, letters(twenty), "0:48 1:0 2:7<1 "},
        {"a letter left out and a large mark", 2, [&] {
             auto v = letters({0, 1, 1, 0, 2});
             v.push_back({0, 20, 300, 2});
             return v;
         }(),
         "0:48 1:0 2:7<1 3:39 "},
        {"a large mark", 1, [&] {
             auto v = letters({0, 1});
             v.push_back({0, 20, 3, 290});
             return v;
         }(),
         "0:48 1:0 2:7<1 3:39 "},
    };
    for (const Case& c : cases) {
        Raster r(400, 320);
        for (auto [x, y, w, h] : c.rects) r.rect(x, y, w, h);
        auto p = page(r.rows, r.width);
        ASSERT_TRUE(p) << c.name;
        auto plan_bytes = plan(*p, r.width, r.height, c.threshold, nullptr);
        EXPECT_EQ(plan_bytes ? layout(segments(*plan_bytes)) : "", c.layout) << c.name;
        if (plan_bytes) {
            // Marks are split between text and generic regions, so the decoded page equals the
            // input only if none is lost and each is put back in place.
            EXPECT_EQ(decoded(*plan_bytes, r.width, r.height), r.rows) << c.name;
        }
    }
}

TEST(Jbig2Symbols, TextRegionsOfTenThousand) {
    // 10,001 dots and two bars: two text regions, the first keeping the
    // dictionary for the next.
    Raster r(2'002, 44);
    // Dots stand two columns and four rows apart, so none touch; the last starts an eleventh line.
    // With the two bars there are 10,003 instances: 10,000 for the first region and 3 for the
    // second.
    for (std::uint32_t i = 0; i < 10'001; ++i) r.set(2 * (i % 1'000), 4 * (i / 1'000));
    r.rect(0, 2, 2, 1);
    r.rect(4, 2, 2, 1);
    auto p = page(r.rows, r.width);
    ASSERT_TRUE(p);
    auto bytes = plan(*p, r.width, r.height, 1, nullptr);
    ASSERT_TRUE(bytes);
    const auto segs = segments(*bytes);
    EXPECT_EQ(layout(segs), "0:48 1:0 2:7<1r 3:7<1 ");
    for (const Segment& s : segs) {
        EXPECT_EQ(s.page, 1);
        // Only the dictionary is referred to later, so it alone is marked as retained. The first
        // text region retains it again for the second, which then lets it go.
        EXPECT_EQ(s.retain, s.type == 0 ? 1 : 0);
    }
    EXPECT_EQ(be32(&segs[2].data[19]), 10'000u);
    EXPECT_EQ(be32(&segs[3].data[19]), 3u);
    const ByteVec back = decoded(*bytes, r.width, r.height);
    for (std::size_t i = 0; i < back.size(); ++i)
        if (back[i] != r.rows[i]) {
            ADD_FAILURE() << "first difference at byte " << i << " row " << i / r.row();
            break;
        }
    EXPECT_EQ(back, r.rows);
}

// Of the four strip sizes the shortest text region is written, the
// smaller size on equal lengths.
TEST(Jbig2Symbols, ShortestStripSize) {
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
        const Raster r = text(300, 120, 4 + seed, 30 + 10 * seed, seed);
        auto p = page(r.rows, r.width);
        ASSERT_TRUE(p);
        auto bytes = plan(*p, r.width, r.height, 1, nullptr);
        ASSERT_TRUE(bytes) << seed;
        const auto segs = segments(*bytes);
        // At threshold 1 each symbol goes into the dictionary and no shape is too large, so no
        // generic region follows: page information, dictionary and one text region.
        ASSERT_EQ(segs.size(), 3u);
        const ByteVec& region = segs[2].data;
        std::vector<std::size_t> sizes;
        for (std::uint32_t log = 0; log < 4; ++log) {
            // The region's instances, rebuilt from the page.
            std::vector<Symbol const*> dict;
            std::vector<std::uint32_t> local(p->symbols.size());
            std::iota(local.begin(), local.end(), 0u);
            // Repeats the dictionary order, by height and then width, with ties in order of first
            // occurrence. Any other order would change the identifiers and so the region's length.
            std::stable_sort(local.begin(), local.end(), [&](auto a, auto b) {
                const Symbol &x = p->symbols[a], &y = p->symbols[b];
                return x.height != y.height ? x.height < y.height : x.width < y.width;
            });
            std::vector<std::uint32_t> code(local.size());
            // Turns positions into codes by inverting the permutation: with local = {2, 0, 1},
            // symbol 2 gets code 0, symbol 0 code 1 and symbol 1 code 2.
            for (std::uint32_t i = 0; i < local.size(); ++i) code[local[i]] = i;
            std::vector<Instance> in;
            for (auto [s, m] : p->occurrences) {
                const Mark& k = p->marks[m];
                // A mark's bottom is exclusive, while an instance is placed by its last row, hence
                // the - 1.
                in.push_back({code[s], k.left, k.bottom - 1, k.right - k.left, k.bottom - k.top});
            }
            std::stable_sort(in.begin(), in.end(), [](auto& a, auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
            // Top and height are read back from the written region, so that all four candidates
            // cover the same rows as the one chosen.
            sizes.push_back(text_region(in, std::uint32_t(p->symbols.size()), r.width, be32(&region[12]),
                                        be32(&region[4]), log)
                                ->size());
        }
        // min_element returns the first of equal minima, which is the smaller strip size.
        const auto best = std::uint32_t(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
        EXPECT_EQ(region[18] >> 2, best) << seed;
        EXPECT_EQ(region.size(), sizes[best]) << seed;
        EXPECT_EQ(decoded(*bytes, r.width, r.height), r.rows) << seed;
    }
}

// With a byte limit, planning and its parts give the same bytes when they
// come out shorter than the limit, and nothing otherwise.
TEST(Jbig2Symbols, ByteLimits) {
    for (std::uint32_t seed = 0; seed < 6; ++seed) {
        Raster r = text(500, 300, 6 + 5 * seed, 200 + 100 * seed, 40 + seed);
        // 400 pixels are too wide for a symbol, so the plan must also contain a generic region and
        // the limit is tested across all segment kinds. The text ends above row 290 and does not
        // touch the bar.
        r.rect(0, 290, 400, 2);  // a leftover
        auto p = page(r.rows, r.width);
        ASSERT_TRUE(p);
        for (std::uint32_t threshold : {1u, 2u}) {
            auto full = plan(*p, r.width, r.height, threshold, nullptr);
            ASSERT_TRUE(full) << seed;
            // A limit equal to the full size is still refused; of these six only size + 1 lets the
            // plan through. A limit of 0 admits nothing and does not mean unlimited.
            for (std::size_t limit : {std::size_t(0), std::size_t(40), full->size() / 2, full->size() - 1,
                                      full->size(), full->size() + 1}) {
                auto limited = plan(*p, r.width, r.height, threshold, nullptr, limit);
                EXPECT_EQ(limited ? *limited : ByteVec{}, full->size() < limit ? *full : ByteVec{})
                    << seed << " limit " << limit;
            }
        }
        std::vector<const Symbol*> symbols;
        for (const Symbol& s : p->symbols) symbols.push_back(&s);
        std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol* a, const Symbol* b) {
            return a->height != b->height ? a->height < b->height : a->width < b->width;
        });
        auto dict = symbol_dictionary(symbols);
        ASSERT_TRUE(dict);
        for (std::size_t limit : {dict->size() - 1, dict->size(), dict->size() + 1})
            EXPECT_EQ(bool(symbol_dictionary(symbols, limit)), dict->size() < limit) << seed << " limit " << limit;
        std::vector<Instance> in;
        for (auto [sym, m] : p->occurrences) {
            const Mark& k = p->marks[m];
            // The symbol's page index serves as its code here. It need not match the dictionary
            // order, since the region is compared with itself under different limits and never
            // decoded.
            in.push_back({sym, k.left, k.bottom - 1, k.right - k.left, k.bottom - k.top});
        }
        for (std::uint32_t log = 0; log < 4; ++log) {
            auto region = text_region(in, std::uint32_t(p->symbols.size()), r.width, 0, r.height, log);
            ASSERT_TRUE(region);
            for (std::size_t limit : {region->size() - 1, region->size(), region->size() + 1}) {
                auto limited = text_region(in, std::uint32_t(p->symbols.size()), r.width, 0, r.height, log, limit);
                EXPECT_EQ(limited ? *limited : ByteVec{}, region->size() < limit ? *region : ByteVec{})
                    << seed << " limit " << limit;
            }
        }
    }
}

}  // namespace
}  // namespace dovel_filters::jbig2::symbols

namespace dovel_filters::jbig2 {
namespace {

using symbols::Raster;

TEST(Jbig2SymbolEncoding, ShortestCodingComesBack) {
    struct Case {
        std::string name;
        Raster raster;
        bool symbolic;  // the symbol coding is kept
    };
    Raster dots(200, 100);
    // Dots fall on even rows only, so none touches another from the row above or below.
    for (std::uint32_t i = 0; i < 300; ++i) dots.set((i * 37) % 200, (i * 11) % 100 / 2 * 2);
    Raster black(64, 64);
    black.rows.assign(black.rows.size(), 0);
    Raster wide(65'535, 1), tall(1, 65'535);
    // Every third sample across and every second down is set, so the marks are single pixels,
    // 21,845 and 32,768 of them.
    for (std::uint32_t x = 0; x < 65'535; x += 3) wide.set(x, 0);
    for (std::uint32_t y = 0; y < 65'535; y += 2) tall.set(0, y);
    // Solid boxes of letter size, no two of one size: the symbol coding
    // loses.
    Raster boxes(900, 600);
    // Widths run from 8 to 19 and heights from 9 to 18, and each of the 120 boxes has its own
    // pair. No symbol is ever used twice, so each would cost a dictionary entry for one placement.
    for (std::uint32_t i = 0; i < 120; ++i) {
        const std::uint32_t w = 8 + i % 12, h = 9 + i / 12, x0 = 70 * (i % 12) + 10, y0 = 55 * (i / 12) + 10;
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x) boxes.set(x, y);
    }
    const std::vector<Case> cases = {
        {"unique boxes", boxes, false},
        {"a text page", symbols::text(1'200, 800, 40, 3'000, 1), true},
        {"a text page of few shapes", symbols::text(600, 400, 5, 800, 2), true},
        {"scattered dots", dots, false},
        {"all white", Raster(300, 200), false},
        {"all black", black, false},
        {"a row of 65,535", wide, false},
        {"a column of 65,535", tall, false},
    };
    for (const Case& c : cases) {
        const Raster& r = c.raster;
        auto generic = encode_jbig2_generic(r.rows, r.width, r.height);
        auto best = encode_jbig2(r.rows, r.width, r.height);
        ASSERT_TRUE(generic && best) << c.name;
        // The encoder does not report which coding it kept; bytes that differ from the generic
        // encoding show that it was the symbol coding.
        EXPECT_EQ(*best != *generic, c.symbolic) << c.name << ": " << best->size() << " against " << generic->size();
        EXPECT_LE(best->size(), generic->size()) << c.name;
        EXPECT_EQ(symbols::decoded(*best, r.width, r.height), r.rows) << c.name;
    }
    // The choice made from the whole plans: the threshold-2 plan where
    // strictly shorter than the threshold-1 plan, the symbol coding where
    // strictly shorter than the generic one.
    for (const Case& c : cases) {
        const Raster& r = c.raster;
        const auto generic = *encode_jbig2_generic(r.rows, r.width, r.height);
        auto p = symbols::page(r.rows, r.width);
        std::optional<ByteVec> chosen;
        if (p) {
            chosen = symbols::plan(*p, r.width, r.height, 1, nullptr);
            auto twice = symbols::plan(*p, r.width, r.height, 2, nullptr);
            // The threshold-2 plan also stands in when threshold 1 gave none. On equal lengths the
            // threshold-1 plan stays.
            if (twice && (!chosen || twice->size() < chosen->size())) chosen = twice;
        }
        // A tie goes to the generic encoding, as does a raster without any plan.
        const ByteVec want = chosen && chosen->size() < generic.size() ? *chosen : generic;
        EXPECT_EQ(*encode_jbig2(r.rows, r.width, r.height), want) << c.name;
    }
    // Refusals are the generic encoder's.
    EXPECT_EQ(encode_jbig2(ByteVec(2), 9, 3).error().message(),
              "JBIG2Decode: corrupt data: 2 bytes for 3 rows of 9 samples");
    // A zero width is reported as unsupported, not as a mismatch of bytes and rows.
    EXPECT_EQ(encode_jbig2(ByteVec(2), 0, 3).error().message(), "unsupported filter: JBIG2 encoding of 0 × 3 samples");
    // The largest square taken, all white: the generic encoding.
    const ByteVec white(std::size_t(16'384) / 8 * 16'384, 0xFF);
    EXPECT_EQ(*encode_jbig2(white, 16'384, 16'384), *encode_jbig2_generic(white, 16'384, 16'384));
    // Bytes past the rows are ignored.
    const Raster page = symbols::text(400, 200, 10, 300, 3);
    ByteVec longer = page.rows;
    // The added zero bytes would be two black rows of 50 bytes if they were read as samples.
    longer.resize(longer.size() + 100, 0x00);
    EXPECT_EQ(*encode_jbig2(longer, 400, 200), *encode_jbig2(page.rows, 400, 200));
}

TEST(Jbig2SymbolEncoding, SharedDictionary) {
    // Pages of text in the same letters, and one in other letters.
    std::vector<Raster> pages = {symbols::text(800, 400, 30, 1'000, 7), symbols::text(800, 400, 30, 900, 7),
                                 symbols::text(600, 300, 30, 500, 7), symbols::text(500, 300, 20, 400, 99)};
    // The views refer to the rows held by `pages`, which must stay alive and unchanged while they
    // are in use.
    std::vector<RasterView> views;
    for (const Raster& r : pages) views.push_back({r.rows, r.width, r.height});
    auto shared = encode_jbig2_shared(views);
    ASSERT_TRUE(shared && *shared);
    const SharedEncoding& e = **shared;
    ASSERT_EQ(e.pages.size(), 4u);
    const auto globals = symbols::segments(e.globals);
    ASSERT_EQ(globals.size(), 1u);
    EXPECT_EQ(symbols::layout(globals), "0:0 ");
    // Page 0 associates the dictionary with no single page, and its retain bit keeps it for the
    // pages that refer to it.
    EXPECT_EQ(globals[0].page, 0);
    EXPECT_EQ(globals[0].retain, 1);
    // The shared dictionary is counted once, so the final comparison weighs the whole set against
    // pages encoded alone.
    std::size_t alone = 0, together = e.globals.size();
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(e.pages[i]) << i;
        const auto segs = symbols::segments(*e.pages[i]);
        ASSERT_GE(segs.size(), 2u);
        // Number 0 belongs to the shared dictionary, so a page's own segments start at 1 and its
        // text regions refer to 0 first.
        EXPECT_EQ(segs[0].number, 1u);
        EXPECT_EQ(segs[0].type, 48);
        for (const auto& s : segs) {
            if (s.type == 7) {
                EXPECT_EQ(s.referred.at(0).first, 0) << i;
            }
        }
        EXPECT_EQ(symbols::decoded(*e.pages[i], pages[i].width, pages[i].height, ByteView(e.globals)), pages[i].rows)
            << i;
        alone += encode_jbig2(pages[i].rows, pages[i].width, pages[i].height)->size();
        together += e.pages[i]->size();
    }
    // The page gets no stream here, so a caller must encode it by itself.
    EXPECT_FALSE(e.pages[3]) << "a page none of whose letters is shared";
    EXPECT_LT(together, alone);

    // No shared dictionary: one image, or images sharing one letter.
    auto one = encode_jbig2_shared(std::span(views).first(1));
    ASSERT_TRUE(one);
    EXPECT_FALSE(*one);
    // Both images contain the 3 x 4 box, but their second boxes are 5 x 5 and 6 x 5. One common
    // symbol is not enough for a dictionary.
    Raster a(40, 20), b(40, 20);
    a.rect(1, 1, 3, 4);
    a.rect(10, 1, 5, 5);
    b.rect(1, 1, 3, 4);
    b.rect(10, 1, 6, 5);
    const std::vector<RasterView> single = {{a.rows, 40, 20}, {b.rows, 40, 20}};
    auto few = encode_jbig2_shared(single);
    ASSERT_TRUE(few);
    EXPECT_FALSE(*few);
    // A bad image anywhere is the error, whatever the others are.
    std::vector<RasterView> bad = views;
    // The bad view is put between good ones, so it must be found even though the images before it
    // are fine.
    bad.insert(bad.begin() + 2, RasterView{pages[0].rows, 800, 0});
    auto refused = encode_jbig2_shared(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unsupported filter: JBIG2 encoding of 800 × 0 samples");
    // Ten bytes cannot hold 400 rows of 100 bytes; this replaces the zero-height view with the
    // other kind of refusal.
    bad[2] = RasterView{ByteView(pages[0].rows).first(10), 800, 400};
    EXPECT_EQ(encode_jbig2_shared(bad).error().message(),
              "JBIG2Decode: corrupt data: 10 bytes for 400 rows of 800 samples");
}

// Of 20,000 symbols on two images each, the shared dictionary takes the
// 16,383 on most images, ties going to the first met; the rest stay local.
TEST(Jbig2SymbolEncoding, SharedDictionaryOfMostUsed) {
    // Bars of patterns from..to - 1, each `times` over.
    auto bars = [](std::uint32_t from, std::uint32_t to, std::uint32_t times = 1) {
        const std::uint32_t n = to - from;
        Raster r(3'600, 3 * (n * times / 200 + 1));
        // k % n runs through all the patterns before repeating, so symbols first occur in rising
        // order of pattern, and the + 1 avoids the empty pattern.
        for (std::uint32_t k = 0; k < n * times; ++k) r.barcode(18 * (k % 200), 3 * (k / 200), from + k % n + 1);
        return r;
    };
    // Patterns 19,000 to 19,999 are on three images and the other 19,000 on two. The shared
    // dictionary takes those 1,000 and the first 15,383 of the rest, 16,383 together.
    const Raster all = bars(0, 20'000, 2), last = bars(19'000, 20'000);
    const std::vector<RasterView> views = {{all.rows, all.width, all.height},
                                           {all.rows, all.width, all.height},
                                           {last.rows, last.width, last.height}};
    auto shared = encode_jbig2_shared(views);
    ASSERT_TRUE(shared && *shared);
    const auto globals = symbols::segments((*shared)->globals);
    ASSERT_EQ(globals.size(), 1u);
    // The exported symbol count follows two flag bytes and eight bytes of adaptive pixels, at
    // offset 10.
    EXPECT_EQ(symbols::be32(&globals[0].data[10]), 16'383u);
    // The last page needs no local dictionary; the first keeps the 3,617
    // symbols left out, in their order.
    ASSERT_TRUE((*shared)->pages[2]);
    // All of the last page's symbols are shared, so its text region refers to segment 0 alone.
    EXPECT_EQ(symbols::layout(symbols::segments(*(*shared)->pages[2])), "1:48 2:7<0 ");
    ASSERT_TRUE((*shared)->pages[0]);
    const auto segs = symbols::segments(*(*shared)->pages[0]);
    ASSERT_GE(segs.size(), 3u);
    ASSERT_EQ(segs[1].type, 0);
    const auto local = symbols::decode_dictionary(segs[1].data);
    ASSERT_EQ(local.bitmaps.size(), 3'617u);
    // Patterns 15,383 to 18,999 are the 3,617 left out. All barcodes have the same size, so
    // sorting the local dictionary by height and width leaves them in order of first occurrence,
    // and the two lists compare index by index.
    const Raster expected = bars(15'383, 19'000);
    auto p = symbols::page(expected.rows, expected.width);
    ASSERT_TRUE(p && p->symbols.size() == 3'617u);
    for (std::size_t i = 0; i < 3'617; ++i) ASSERT_EQ(local.bitmaps[i], p->symbols[i].bits) << i;
    // Decoding each page with the shared dictionary also checks the identifiers, which on the
    // first two pages run over shared and local symbols together.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(symbols::decoded(*(*shared)->pages[i], views[i].width, views[i].height, ByteView((*shared)->globals)),
                  ByteVec(views[i].data.begin(), views[i].data.end()))
            << i;
}

}  // namespace
}  // namespace dovel_filters::jbig2
