// Flate (three passes), the tolerant inflater, LZW, predictors and the bit
// reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

#include "lurra/syntax/bit_reader.h"
#include "lurra/syntax/filter/lzw_flate.h"
#include "lurra/syntax/filter/lzw_flate/flate/fallback.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::filter::lzw_flate {
namespace {

using flate::fallback::FlateState;
using object::Dict;
using byte_reader::Reader;
using testing::bytes_of;

// The sign of `window_bits` picks the framing: 15 gives a zlib stream (two-byte header, Adler-32
// at the end), -15 bare deflate data with neither. The buffer is sized from `deflateBound`, so a
// single `Z_FINISH` call can write everything; `total_out` then trims it to the real length.
std::string deflate_with(const std::string& plain, int window_bits, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Pseudo-random words from a fixed seed, so every run tests the same bytes, and a shorter sample
// is a prefix of a longer one. Fifty distinct words repeat often enough to give the coders matches
// as well as literals. The last word is cut so that the length is exactly `n`.
std::string sample(std::size_t n) {
    std::string s;
    std::uint32_t x = 1;
    while (s.size() < n) {
        x = x * 1103515245 + 12345;
        s += "word" + std::to_string((x >> 16) % 50) + ' ';
    }
    s.resize(n);
    return s;
}

std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// The result is dereferenced unchecked, so `s` must hold a well-formed dictionary. The callers
// here keep the text alive for as long as they use the `Dict`.
Dict dict_of(std::string_view s) {
    Reader r(bytes_of(s));
    return *Dict::read(r, {});
}

TEST(Flate, ThreePasses) {
    const std::string plain = sample(50'000);
    std::string z = deflate_with(plain, 15);
    EXPECT_EQ(as_string(*flate_decode(bytes_of(z), {}, NO_LIMIT, false, 0)), plain);
    std::string bad_check = z;
    // The last byte belongs to the Adler-32 checksum, so the compressed data itself stays intact:
    // the strict zlib pass refuses the stream, while `flate_decode` still recovers every byte
    // through a later pass.
    bad_check.back() ^= 0x55;
    EXPECT_FALSE(zlib_pass(bytes_of(bad_check), 15, NO_LIMIT));
    EXPECT_EQ(as_string(*flate_decode(bytes_of(bad_check), {}, NO_LIMIT, false, 0)), plain);
    std::string raw = deflate_with(plain, -15);
    EXPECT_FALSE(zlib_pass(bytes_of(raw), 15, NO_LIMIT));
    EXPECT_EQ(as_string(*flate_decode(bytes_of(raw), {}, NO_LIMIT, false, 0)), plain);
    // A limit cuts the output and is not an error: the result holds exactly the first 1000 bytes.
    EXPECT_EQ(flate_decode(bytes_of(z), {}, 1000, false, 0)->size(), 1000u);
    // With half the input gone there is no end of stream to find. The decode must still return
    // what it could inflate, and that must be a true prefix of the plain text, with no stray bytes
    // at its end.
    std::string cut = z.substr(0, z.size() / 2);
    auto partial = as_string(*flate_decode(bytes_of(cut), {}, NO_LIMIT, false, 0));
    EXPECT_GT(partial.size(), 1000u);
    EXPECT_EQ(plain.compare(0, partial.size(), partial), 0);
    // No input gives an empty output rather than a failure, with or without a predictor.
    EXPECT_TRUE(flate_decode({}, {}, NO_LIMIT, false, 0)->empty());
    static const std::string png = "<</Predictor 12 /Columns 4>>";
    EXPECT_TRUE(flate_decode({}, dict_of(png), NO_LIMIT, false, 0)->empty());
}

TEST(Flate, AlreadyUnfilteredImageRows) {
    static const std::string params = "<</Predictor 12 /Colors 3 /BitsPerComponent 8 /Columns 10>>";
    const Dict p = dict_of(params);
    // A decoded row is 10 × 3 = 30 bytes and a PNG-coded one 31, for its type byte. Here 4 rows
    // give 120 bytes, exactly height × 30, so the data counts as already unfiltered and comes back
    // untouched.
    std::string rows(120, '\x05');
    EXPECT_EQ(as_string(*flate_decode(bytes_of(deflate_with(rows, 15)), p, NO_LIMIT, true, 4)), rows);
    std::string filtered;
    // The same image really filtered is 4 × 31 = 124 bytes, which does not match height × row, so
    // the predictor runs and drops the four type bytes.
    for (int k = 0; k < 4; ++k) filtered += std::string(1, '\0') + std::string(30, '\x07');
    auto out = flate_decode(bytes_of(deflate_with(filtered, 15)), p, NO_LIMIT, true, 4);
    EXPECT_EQ(as_string(*out), std::string(120, '\x07'));
    // Not the last filter: the predictor runs.
    EXPECT_EQ(flate_decode(bytes_of(deflate_with(rows, 15)), p, NO_LIMIT, false, 4)->size(), 90u);
}

TEST(FlateState, ByteIdenticalUnderLimitsOneTwoThree) {
    // The run of 5000 equal bytes compresses to long overlapping matches, so a small limit stops
    // the decoder in the middle of a copy. Level 0 gives stored blocks, levels 1 and 9
    // Huffman-coded ones.
    for (const std::string& plain : {sample(70'000), std::string(5000, 'x') + sample(3000)}) {
        for (int level : {0, 1, 9}) {
            const std::string z = deflate_with(plain, 15, level);
            std::vector<std::uint8_t> whole;
            FlateState one(bytes_of(z));
            one.decode_into(bytes_of(z), whole, NO_LIMIT);
            ASSERT_EQ(as_string(whole), plain) << level;
            EXPECT_TRUE(one.finished());
            std::vector<std::uint8_t> steps;
            FlateState many(bytes_of(z));
            // The limit is on the total size of `steps`, so raising it by one asks for one more
            // byte a call. Each call gets the whole input again, and the state alone remembers
            // where to go on. The loop runs to one past the plain size so that the decoder has
            // room to reach the end of the stream after the last byte.
            for (std::uint64_t limit = 1; !many.finished() && limit <= plain.size() + 1; ++limit)
                many.decode_into(bytes_of(z), steps, limit);
            EXPECT_EQ(as_string(steps), plain) << level;
        }
    }
}

// Writes bits least significant first; Huffman codes most significant first.
struct BitWriter {
    std::string out;
    // `acc` holds the `n` bits not yet written, the oldest in bit 0; between calls `n` is 0 to 7.
    std::uint32_t acc = 0;
    int n = 0;
    // For plain numbers such as the final flag and the block type, which deflate stores lowest bit
    // first.
    void bits(std::uint32_t v, int count) {
        for (int k = 0; k < count; ++k) push((v >> k) & 1);
    }
    // For Huffman codes, which deflate sends from their highest bit, so that a decoder can walk
    // the code tree bit by bit.
    void code(std::uint32_t v, int count) {
        for (int k = count - 1; k >= 0; --k) push((v >> k) & 1);
    }
    void push(unsigned b) {
        acc |= b << n;
        if (++n == 8) flush();
    }
    // Pads the pending byte with zero bits. On a byte boundary it adds nothing, so it can be
    // called both before a stored block's length and at the end of the stream.
    void flush() {
        if (n == 0) return;
        out += static_cast<char>(acc);
        acc = 0;
        n = 0;
    }
    // For example 'a' (0x61) becomes 0x91. Bytes from 144 up have nine-bit codes and cannot be
    // written with this.
    void literal(unsigned char c) { code(0x30 + c, 8); }  // fixed code for 0-143
    void end_of_block() { code(0, 7); }
};

// `keep` receives a copy of the state after decoding, replacing whatever the caller built it from,
// so that a test can ask where and how decoding stopped.
std::string decode_all(const std::string& z, FlateState* keep = nullptr) {
    std::vector<std::uint8_t> out;
    FlateState s(bytes_of(z));
    s.decode_into(bytes_of(z), out, NO_LIMIT);
    if (keep) *keep = s;
    return as_string(out);
}

TEST(FlateState, StoredAfterHuffmanEndingMidByte) {
    BitWriter w;
    w.bits(0, 1);
    w.bits(1, 2);  // fixed
    w.literal('a');
    w.literal('b');
    w.end_of_block();
    w.bits(1, 1);
    w.bits(0, 2);  // stored, final
    // The first block takes 26 bits and the second header 3, so 29 bits are padded to 4 bytes. A
    // stored block's length starts on a byte boundary, and the decoder has to skip the same three
    // bits to find it.
    w.flush();
    // The explicit length of 4 keeps the zero byte of LEN, where a plain literal would end. A
    // matching NLEN would be 0xFFFC.
    w.out += std::string("\x03\x00\xAA\xAA", 4) + "xyz";  // NLEN not checked
    EXPECT_EQ(decode_all(w.out), "abxyz");
}

TEST(FlateState, FarBackReferenceSkippedAndCutStream) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal('a');
    w.code(0b0000001, 7);  // length 3
    // Only one byte has been put out, so distance 4 reaches before the start. The match adds
    // nothing and decoding goes on with 'b'.
    w.code(3, 5);          // distance 4: before the first byte
    w.literal('b');
    w.end_of_block();
    w.flush();
    EXPECT_EQ(decode_all(w.out), "ab");
    FlateState s(bytes_of(w.out));
    // Two bytes are 16 bits: 3 of header, 8 for 'a' and 5 of the seven-bit length code. Input that
    // ends inside a block finishes the state, unlike input that ends between blocks.
    std::string cut = w.out.substr(0, 2);
    EXPECT_EQ(decode_all(cut, &s), "a");
    EXPECT_TRUE(s.finished());
}

TEST(FlateState, HeaderTestAndEmptyStoredBlocks) {
    // A zlib header with the preset-dictionary flag is decoded from byte 0.
    FlateState preset(bytes_of(std::string("\x78\xBB", 2)));
    // 0x78BB is a multiple of 31, so the header's own check passes and the dictionary flag (0x20
    // in the second byte) is what rules it out.
    EXPECT_EQ(preset.input_position(), 0u);
    FlateState header(bytes_of(std::string("\x78\x9C", 2)));
    EXPECT_EQ(header.input_position(), 2u);
    FlateState tiny(bytes_of(std::string("\x78", 1)));
    // One byte is too short to be told as a header, so nothing is skipped.
    EXPECT_EQ(tiny.input_position(), 0u);
    // Empty non-final stored block, then a final stored block.
    std::string s = std::string("\x00\x00\x00\xFF\xFF", 5) + std::string("\x01\x02\x00\xFD\xFF", 5) + "hi";
    // The empty block must not be taken for the end of the data: only the final flag ends it.
    EXPECT_EQ(decode_all(s), "hi");
    std::string final_empty = std::string("\x01\x00\x00\xFF\xFF", 5) + "\x01\x02\x00\xFD\xFFhi";
    // Once a final block is done, even an empty one, whatever follows is ignored.
    EXPECT_EQ(decode_all(final_empty), "");
    // Input ending right after a non-final block: not finished, at the end.
    std::string open = std::string("\x00\x02\x00\xFD\xFF", 5) + "hi";
    FlateState st(bytes_of(open));
    EXPECT_EQ(decode_all(open, &st), "hi");
    // The state stays open and waits for another block header, so a caller can tell this from a
    // stream that ended with its final block.
    EXPECT_FALSE(st.finished());
    EXPECT_TRUE(st.expects_header());
    EXPECT_EQ(st.input_position(), open.size());
}

// A small LZW encoder: 9 to 12 bit codes, clear first, end-of-data last.
std::string lzw_encode(const std::string& plain, unsigned early, bool clear_first = true, bool eod = true) {
    // Maps each known string to its code. The 256 single bytes are their own codes; 256 is clear
    // and 257 end-of-data, so new strings start at 258.
    std::map<std::string, unsigned> dict;
    for (unsigned k = 0; k < 256; ++k) dict[std::string(1, static_cast<char>(k))] = k;
    unsigned next = 258;
    std::string out;
    std::uint32_t acc = 0;
    int n = 0;
    // The decoder's table lags one entry behind the encoder's.
    auto width = [&] {
        // `t` is the decoder's table length when it reads the next code. With `early` 1 the codes
        // grow to 10 bits at t = 511, with 0 at t = 512.
        const unsigned t = std::max(258u, next - 1);
        return t + early < 512 ? 9 : t + early < 1024 ? 10 : t + early < 2048 ? 11 : 12;
    };
    // Codes go out highest bit first. Bits already written stay in `acc` above the low `n` and are
    // masked off or shifted out, which is harmless because at most 7 + 12 bits are ever pending.
    auto put = [&](unsigned code, int w) {
        acc = (acc << w) | code;
        n += w;
        while (n >= 8) {
            out += static_cast<char>((acc >> (n - 8)) & 0xFF);
            n -= 8;
        }
    };
    if (clear_first) put(256, 9);
    std::string w;
    for (char c : plain) {
        std::string wc = w + c;
        if (dict.count(wc)) {
            w = wc;
            continue;
        }
        put(dict[w], width());
        // The width must be taken before the new entry is counted, so the code is put first. At
        // 4096 entries the table freezes: no clear code is sent and the known strings stay in use.
        if (next < 4096) dict[wc] = next++;
        w = std::string(1, c);
    }
    if (!w.empty()) {
        // The decoder adds its entry one code later; widths follow its table.
        put(dict[w], width());
    }
    if (eod) {
        // The decoder has added its entry for the last data code by now, so its length is `next`
        // and no longer `next - 1`. With `early` 1 and `next` 511, end-of-data already takes 10
        // bits, where `width` would say 9.
        const unsigned t = std::min(next, 4096u);
        put(257, t + early < 512 ? 9 : t + early < 1024 ? 10 : t + early < 2048 ? 11 : 12);
    }
    if (n > 0) out += static_cast<char>((acc << (8 - n)) & 0xFF);
    return out;
}

TEST(Lzw, RoundTripsAndRules) {
    const std::string plain = sample(20'000);
    EXPECT_EQ(as_string(*lzw_codes(bytes_of(lzw_encode(plain, 1)), 1, NO_LIMIT)), plain);
    EXPECT_EQ(as_string(*lzw_codes(bytes_of(lzw_encode(plain, 0)), 0, NO_LIMIT)), plain);
    // Without a clear code the decoder must start with a ready table, and without end-of-data it
    // must stop where the input does.
    EXPECT_EQ(as_string(*lzw_codes(bytes_of(lzw_encode(plain, 1, false, false)), 1, NO_LIMIT)), plain);
    // "ababab...": a code equal to the table length.
    const std::string repeats = "abababababababab";
    // The codes are 'a', 'b', 258 ("ab"), then 260 while the decoder's table holds 260 entries, 0
    // to 259. It has to build that entry from the previous string and its own first byte: "ab" +
    // "a".
    EXPECT_EQ(as_string(*lzw_codes(bytes_of(lzw_encode(repeats, 1)), 1, NO_LIMIT)), repeats);
    EXPECT_EQ(lzw_codes(bytes_of(lzw_encode(plain, 1)), 1, 77)->size(), 77u);
    // Code 300 while the table holds 258 entries.
    std::string bad;
    {
        std::uint32_t v = (256u << 9) | 300u;  // two 9-bit codes
        // Moves the 18 bits to the top of three bytes, the last 6 being padding. Code 300 is
        // neither in the table nor the next entry to come, so the whole decode fails instead of
        // returning a part.
        v <<= 6;
        bad = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    }
    EXPECT_FALSE(lzw_codes(bytes_of(bad), 1, NO_LIMIT));
    EXPECT_TRUE(lzw_decode({}, {}, NO_LIMIT)->empty());
    // Early change 0 versus 1 differ on long data.
    EXPECT_NE(lzw_codes(bytes_of(lzw_encode(plain, 0)), 1, NO_LIMIT), std::optional(std::vector<std::uint8_t>(plain.begin(), plain.end())));
}

std::vector<std::uint8_t> v(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(Predictors, TiffAndPng) {
    PredictorParams p;
    // Predictor 1 returns the data before the other parameters are looked at, so 3 bits a
    // component passes here and fails with predictor 12.
    p.predictor = 1;
    p.bits_per_component = 3;
    EXPECT_EQ(apply_predictor(v({1, 2, 3}), p), v({1, 2, 3}));
    p.predictor = 12;
    EXPECT_FALSE(apply_predictor(v({0, 1, 2, 3}), p));
    // The fields are columns, predictor, colours, bits per component and early change. Each sample
    // adds the one of the same colour in the pixel to its left: 10 + 1, 20 + 2, 30 + 3.
    PredictorParams tiff{2, 2, 3, 8, true};
    EXPECT_EQ(apply_predictor(v({10, 20, 30, 1, 2, 3}), tiff), v({10, 20, 30, 11, 22, 33}));
    // Samples of 16 bits are big-endian and wrap: 0xFFFF + 2 is 1. Adding byte by byte without the
    // carry would give 0x00 in the wrong place.
    PredictorParams t16{2, 2, 1, 16, true};
    EXPECT_EQ(apply_predictor(v({0xFF, 0xFF, 0x00, 0x02}), t16), v({0xFF, 0xFF, 0x00, 0x01}));
    // One 4-bit column fills half a byte, yet the padding half is undone like a sample: 3, then 3
    // + 5 = 8.
    PredictorParams t4{1, 2, 1, 4, true};
    EXPECT_EQ(apply_predictor(v({0x35}), t4), v({0x38}));
    PredictorParams cols0{0, 12, 1, 8, true};
    EXPECT_FALSE(apply_predictor(v({0, 1}), cols0));
    PredictorParams colors0{1, 12, 0, 8, true};
    EXPECT_FALSE(apply_predictor(v({0, 1}), colors0));
    // A coded row would be 5 bytes and only 2 are there: no whole row gives an empty result, not a
    // failure.
    PredictorParams short_png{4, 12, 1, 8, true};
    EXPECT_TRUE(apply_predictor(v({0, 1}), short_png)->empty());
    PredictorParams bad{1, 5, 1, 8, true};
    EXPECT_FALSE(apply_predictor(v({1, 2}), bad));
    // PNG: 3 full rows plus 2 bytes; row types Sub, Up, 7 (copied).
    PredictorParams png{2, 12, 1, 8, true};
    // Sub gives 5 and 1 + 5 = 6; Up gives 1 + 5 = 6 and 1 + 6 = 7; type 7 copies 9, 9. The last
    // two bytes make no full row and are dropped.
    auto rows = apply_predictor(v({1, 5, 1, 2, 1, 1, 7, 9, 9, 1, 2}), png);
    EXPECT_EQ(rows, v({5, 6, 6, 7, 9, 9}));
    // Paeth ties: a = b = c gives x + a.
    PredictorParams paeth{2, 12, 1, 8, true};
    // In the second row's last byte a, b and c are all 3, so the result is 1 + 3 = 4.
    EXPECT_EQ(apply_predictor(v({0, 3, 3, 4, 0, 1}), paeth), v({3, 3, 3, 4}));
    // da > db = dc gives x + b.
    EXPECT_EQ(apply_predictor(v({0, 3, 1, 4, 1, 0}), paeth), v({3, 1, 4, 1}));
}

// The PNG filter formulas byte by byte, a = left, b = above, c = above left.
std::uint8_t png_byte(std::uint8_t type, unsigned x, unsigned a, unsigned b, unsigned c) {
    switch (type) {
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: {
            // Signed, because a + b - c can fall below zero. Ties go to a, then b, then c, and a
            // different order would give other bytes.
            const int p = static_cast<int>(a + b) - static_cast<int>(c);
            const int da = std::abs(p - static_cast<int>(a)), db = std::abs(p - static_cast<int>(b)),
                      dc = std::abs(p - static_cast<int>(c));
            x += (da <= db && da <= dc) ? a : (db <= dc ? b : c);
            break;
        }
        default: break;
    }
    return static_cast<std::uint8_t>(x);
}

// Every row type (and unknown ones), pixel widths wider and narrower than the
// row, with and without a row above, one row at a time and in place over
// whole buffers: each byte is the filter formula's.
TEST(Predictors, PngRowsGiveEachBytesFormula) {
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (std::uint8_t type = 0; type <= 5; ++type)
        for (std::uint64_t bpp = 1; bpp <= 9; ++bpp)
            for (std::uint64_t row = 0; row <= 17; ++row)
                for (bool above : {false, true}) {
                    // The 0xEE fill lets a byte that `undo_png_row` leaves unwritten show up as a
                    // mismatch. Rows of length 0 and rows shorter than a pixel are among the
                    // cases.
                    std::vector<std::uint8_t> src(row), up(row), dst(row, 0xEE);
                    for (auto& b : src) b = next();
                    for (auto& b : up) b = next();
                    undo_png_row(type, src.data(), dst.data(), above ? up.data() : nullptr, row, bpp);
                    for (std::uint64_t x = 0; x < row; ++x) {
                        // The left neighbours come from the undone row, not the coded one, so each
                        // check builds on bytes already confirmed.
                        const unsigned a = x >= bpp ? dst[x - bpp] : 0;
                        const unsigned b = above ? up[x] : 0;
                        const unsigned c = above && x >= bpp ? up[x - bpp] : 0;
                        ASSERT_EQ(dst[x], png_byte(type, src[x], a, b, c))
                            << "type " << int(type) << " bpp " << bpp << " row " << row << " x " << x;
                    }
                }
    // Whole buffers through the predictor: rows of mixed types undone over
    // the coded bytes, against rows undone apart.
    for (std::uint8_t colors : {1, 3, 4})
        for (std::uint8_t bpc : {1, 8, 16})
            for (std::uint64_t columns : {1, 2, 5, 6}) {
                PredictorParams p{columns, 12, colors, bpc, true};
                // The left neighbour's distance is in whole bytes and at least 1: three 1-bit
                // colours still give 1, four 16-bit ones 8.
                const std::uint64_t row = p.row_bytes(), bpp = std::max<std::uint64_t>(1, (colors * bpc + 7) / 8);
                const std::uint64_t rows = 9;
                std::vector<std::uint8_t> coded;
                for (std::uint64_t y = 0; y < rows; ++y) {
                    // Nine rows run through types 0 to 5 and begin again, so each type follows a
                    // different one. The first row is type 0; the other types without a row above
                    // are tried in the loops before.
                    coded.push_back(static_cast<std::uint8_t>(y % 6));
                    for (std::uint64_t x = 0; x < row; ++x) coded.push_back(next());
                }
                std::vector<std::uint8_t> want(rows * row);
                for (std::uint64_t y = 0; y < rows; ++y) {
                    const std::uint8_t* src = coded.data() + y * (row + 1);
                    std::uint8_t* out = want.data() + y * row;
                    for (std::uint64_t x = 0; x < row; ++x) {
                        const unsigned a = x >= bpp ? out[x - bpp] : 0;
                        const unsigned b = y > 0 ? (out - row)[x] : 0;
                        const unsigned c = y > 0 && x >= bpp ? (out - row)[x - bpp] : 0;
                        out[x] = png_byte(src[0], src[1 + x], a, b, c);
                    }
                }
                EXPECT_EQ(apply_predictor(coded, p), want)
                    << int(colors) << " colours, " << int(bpc) << " bits, " << columns << " columns";
            }
}

TEST(Predictors, ParamsFromTheDictionary) {
    static const std::string s = "<</EarlyChange 7 /Columns 3>>";
    // 7 counts as true, as does a missing entry; 0 turns it off.
    auto p = PredictorParams::from_params(dict_of(s));
    EXPECT_TRUE(p.early_change);
    EXPECT_EQ(p.columns, 3u);
    EXPECT_TRUE(PredictorParams::from_params({}).early_change);
    static const std::string zero = "<</EarlyChange 0>>";
    EXPECT_FALSE(PredictorParams::from_params(dict_of(zero)).early_change);
}

TEST(BitReader, ChunksAndWidths) {
    using namespace bit_reader;
    std::uint8_t b4[] = {0xB4};
    BitReader r(Bytes(b4, 1));
    auto c = BitChunk::from_reader(r, 3, 2);
    ASSERT_TRUE(c);
    // 0xB4 is 101 101 00: two values of 5, with two bits left.
    EXPECT_EQ(c->values[0], 5);
    EXPECT_EQ(c->values[1], 5);
    EXPECT_EQ(r.pos, 6u);
    // The read that must fail uses a copy, so `r` still stands at bit 6 for the next check.
    BitReader r2 = r;
    EXPECT_FALSE(BitChunk::from_reader(r2, 3, 1));
    EXPECT_EQ(BitChunk::from_reader(r, 2, 1)->values[0], 0);
    std::uint8_t one[] = {0xA5};
    BitChunks chunks(Bytes(one, 1), 1, 4);
    EXPECT_EQ(chunks.next()->values[0], 0xA);
    EXPECT_EQ(chunks.next()->values[0], 0x5);
    EXPECT_FALSE(chunks.next());
    std::uint8_t three[] = {0x03, 0xFF, 0xC0};
    BitReader r3(Bytes(three, 3));
    // Starting at bit 6, the 12 bits are spread over all three bytes: 2, 8 and 2, each of them
    // set.
    r3.pos = 6;
    EXPECT_EQ(r3.read(12), 0xFFFu);
    BitReader r4(Bytes(three, 3));
    // 24 bits are there, so it is the width of 17 that is refused, not a lack of data.
    EXPECT_FALSE(BitChunk::from_reader(r4, 17, 1));
    EXPECT_FALSE(BitChunks(Bytes(three, 3), 1, 33).next());
    EXPECT_EQ(BitChunk::make(0, 5).values.size(), 5u);
}

}  // namespace
}  // namespace lurra_syntax::filter::lzw_flate

namespace lurra_syntax::filter::lzw_flate {
namespace {
TEST(Flate, ZlibPassAcceptsSoundData) {
    // Large enough that the inflated output has to grow far beyond the size of its input.
    std::string plain = sample(3'000'000);
    std::string z = deflate_with(plain, 15);
    auto one = zlib_pass(bytes_of(z), 15, NO_LIMIT);
    ASSERT_TRUE(one);
    EXPECT_EQ(as_string(*one), plain);
    auto raw = zlib_pass(bytes_of(deflate_with(plain, -15)), -15, NO_LIMIT);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), plain.size());
}
}  // namespace
}  // namespace lurra_syntax::filter::lzw_flate

namespace lurra_syntax::filter::lzw_flate {
namespace {
// The size a caller expects only reserves room: the output is the same with
// any hint, and room is exact when the hint is right, whichever pass or
// predictor gives the bytes; hints past the limit or past what the data
// could expand to reserve no more than that.
TEST(Flate, ExpectedSizeReservesRoomAndNeverCutsOrLimits) {
    // Rows of 100 RGB pixels, far more compressible than 16 to 1.
    std::string image;
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 300; ++x) image += static_cast<char>((x / 30 + y / 200) & 0xFF);
    std::string png;  // each row coded as the difference from the row above
    for (std::size_t y = 0; y < 2000; ++y) {
        // Type 2 (Up). Rows change only every 200 lines, so nearly all differences are zero. Each
        // coded row is 301 bytes, 602'000 in all, which is the room the PNG case may take.
        png += '\x02';
        for (std::size_t x = 0; x < 300; ++x)
            png += static_cast<char>(image[y * 300 + x] - (y == 0 ? 0 : image[(y - 1) * 300 + x]));
    }
    std::string bad_check = deflate_with(image, 15);
    bad_check.back() ^= 0x55;
    const std::string png_params = "<</Predictor 15 /Colors 3 /Columns 100>>";
    struct Case {
        const char* name;
        std::string data;
        std::string params;
        std::uint64_t limit;
        std::uint32_t height;
        std::uint64_t expected;
        std::uint64_t size;   // of the output
        std::uint64_t room;   // most capacity allowed; 0: no bound
    } cases[] = {
        {"exact", deflate_with(image, 15), "", NO_LIMIT, 2000, 600'000, 600'000, 600'000},
        {"exact, raw deflate", deflate_with(image, -15), "", NO_LIMIT, 2000, 600'000, 600'000, 600'000},
        {"exact, tolerant inflater", bad_check, "", NO_LIMIT, 2000, 600'000, 600'000, 600'000},
        {"png rows: a filter byte a row more", deflate_with(png, 15), png_params, NO_LIMIT, 2000, 600'000, 600'000,
         602'000},
        {"too small", deflate_with(image, 15), "", NO_LIMIT, 2000, 1000, 600'000, 0},
        {"too large", deflate_with(image, 15), "", NO_LIMIT, 2000, 5'000'000, 600'000, 5'000'000},
        {"past the limit", deflate_with(image, 15), "", 70'000, 2000, 600'000, 70'000, 70'000},
        {"past any expansion", deflate_with(image.substr(0, 3), 15), "", NO_LIMIT, 1, std::uint64_t{1} << 40, 3,
         200'000},
        {"none", deflate_with(image, 15), "", NO_LIMIT, 2000, 0, 600'000, 0},
    };
    // With the last-filter flag set and the true height given, the PNG case still runs its
    // predictor, since 602'000 bytes are not height × 300.
    for (const auto& c : cases) {
        const Dict params = c.params.empty() ? Dict() : dict_of(c.params);
        auto out = flate_decode(bytes_of(c.data), params, c.limit, true, c.height, c.expected);
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(out->size(), c.size) << c.name;
        // Comparing with a prefix of the image also covers the cases cut by the limit or made from
        // three bytes.
        EXPECT_TRUE(as_string(*out) == image.substr(0, out->size())) << c.name;
        if (c.room != 0) {
            EXPECT_LE(out->capacity(), c.room) << c.name;
        }
        auto plain = flate_decode(bytes_of(c.data), params, c.limit, true, c.height);
        EXPECT_TRUE(*out == *plain) << c.name;
    }
}
}  // namespace
}  // namespace lurra_syntax::filter::lzw_flate
