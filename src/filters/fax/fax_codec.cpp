/*
 * Turns fax bit streams into runs of colour and turns rows back into fax codes. A decoded row is a
 * list of change positions; once it has gone to the sink it is padded and swapped in as the
 * reference line of the next row, so rows can only be decoded in order from the start. Decoding
 * peeks a fixed number of bits into a prebuilt table, then skips the true length of the code
 * found. The writer takes its run codes from the same bit texts and locates b1 with the same
 * search, so both directions must change together.
 */
#include "filters/fax/fax_codec.h"

#include <algorithm>
#include <bit>
#include <array>
#include <memory>
#include <optional>

namespace dovel_filters::ccitt {
namespace {

// T.4 terminating codes (runs 0 to 63), white and black.
constexpr const char* kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
constexpr const char* kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};
// Makeup codes for 64 to 1728 in steps of 64.
constexpr const char* kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};
constexpr const char* kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};
// Makeup codes shared by both colours, 1792 to 2560 in steps of 64.
constexpr const char* kCommonMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

// The longest run code has 13 bits, so one peek of this size holds any whole code.
constexpr unsigned kPeekBits = 13;

// Two-dimensional mode codes.
enum Mode : std::int8_t { kPass = 10, kHorizontal = 11, kExtension = 12, kModeBad = 13 };
// Vertical modes are held as their offset -3..3.
struct ModeCode {
    // Either an offset from b1 or a Mode value; those start at 10 so that they can't collide with
    // -3..3.
    std::int8_t mode;
    const char* bits;
};
constexpr ModeCode kModes[] = {
    {0, "1"},        {1, "011"},     {-1, "010"},     {kHorizontal, "001"},  {kPass, "0001"},
    {2, "000011"},   {-2, "000010"}, {3, "0000011"},  {-3, "0000010"},       {kExtension, "0000001"},
};

unsigned code_len(const char* bits) {
    unsigned n = 0;
    while (bits[n]) ++n;
    return n;
}
// Leading zeros vanish in the number ("000111" and "0111" both give 7), so a code is identified
// only by its value and length together.
std::uint32_t code_value(const char* bits) {
    std::uint32_t v = 0;
    for (unsigned i = 0; bits[i]; ++i) v = (v << 1) | unsigned(bits[i] == '1');
    return v;
}

// Lookup by the next 13 bits: run length (-1 none) and code length.
struct RunEntry {
    std::int16_t run = -1;
    std::uint8_t len = 0;
};
using RunTable = std::array<RunEntry, 1u << kPeekBits>;

// Fills every slot that begins with this code, whatever bits follow it. Black "10" (run 3) has
// length 2, so base is 2 << 11 = 4096 and slots 4096 to 6143 get {3, 2}. No code is the prefix of
// another, so these ranges don't overlap.
void add_code(RunTable& t, const char* bits, int run) {
    const unsigned len = code_len(bits);
    const std::uint32_t base = code_value(bits) << (kPeekBits - len);
    for (std::uint32_t i = 0; i < (1u << (kPeekBits - len)); ++i) t[base + i] = {std::int16_t(run), std::uint8_t(len)};
}

// Slots that no code reaches keep run -1, which read_run takes as a bad code or the end of the
// data.
RunTable make_run_table(bool black) {
    RunTable t{};
    const char* const* term = black ? kBlackTerm : kWhiteTerm;
    const char* const* makeup = black ? kBlackMakeup : kWhiteMakeup;
    for (int i = 0; i < 64; ++i) add_code(t, term[i], i);
    for (int i = 0; i < 27; ++i) add_code(t, makeup[i], 64 * (i + 1));
    for (int i = 0; i < 13; ++i) add_code(t, kCommonMakeup[i], 1792 + 64 * i);
    return t;
}

const RunTable& run_table(bool black) {
    static const RunTable white = make_run_table(false);
    static const RunTable blk = make_run_table(true);
    return black ? blk : white;
}

struct ModeEntry {
    std::int8_t mode = kModeBad;
    std::uint8_t len = 0;
};
// Seven bits hold the longest mode code. "011" (offset 1) gives base 3 << 4 = 48 and fills slots
// 48 to 63; only the slot of seven zeros stays kModeBad.
const std::array<ModeEntry, 128>& mode_table() {
    static const auto table = [] {
        std::array<ModeEntry, 128> t{};
        for (const auto& m : kModes) {
            const unsigned len = code_len(m.bits);
            const std::uint32_t base = code_value(m.bits) << (7 - len);
            for (std::uint32_t i = 0; i < (1u << (7 - len)); ++i) t[base + i] = {m.mode, std::uint8_t(len)};
        }
        return t;
    }();
    return table;
}

}  // namespace

// The decoder's bit reader (named, as the row decoder holds one).
namespace fax_bits {

// Holds a view, not a copy, so the bytes must outlive the reader. The position counts bits and may
// pass the end after a failed skip; peek then yields zeros and left yields 0.
class BitReader {
public:
    explicit BitReader(ByteView d) : d_(d), total_(std::uint64_t(d.size()) * 8) {}
    // The next n (<= 25) bits MSB first, zeros past the end.
    std::uint32_t peek(unsigned n) const {
        std::uint32_t v = 0;
        std::uint64_t byte = pos_ / 8;
        const unsigned skip = unsigned(pos_ % 8);
        // Four bytes are loaded and up to 7 bits of the first are shifted out, which leaves the 25
        // bits promised. n must be at least 1, as a 32-bit shift by 32 is undefined.
        for (unsigned i = 0; i < 4; ++i) v = (v << 8) | (byte + i < d_.size() ? d_[byte + i] : 0);
        return (v << skip) >> (32 - n);
    }
    // False means that the code just peeked was completed by zeros from past the end, so it must
    // not be used.
    bool skip(unsigned n) {
        pos_ += n;
        return pos_ <= total_;
    }
    bool at_end() const { return pos_ >= total_; }
    void align() { pos_ = (pos_ + 7) / 8 * 8; }
    // Zero bits from here up to the next 1 bit (or the end).
    std::uint64_t zeros() const {
        std::uint64_t p = pos_;
        while (p < total_ && !((d_[p / 8] >> (7 - p % 8)) & 1)) ++p;
        return p - pos_;
    }
    std::uint64_t left() const { return pos_ < total_ ? total_ - pos_ : 0; }
    std::uint64_t position() const { return pos_; }
    std::uint64_t total() const { return total_; }

private:
    ByteView d_;
    std::uint64_t pos_ = 0;
    std::uint64_t total_;
};

}  // namespace fax_bits

namespace {

using fax_bits::BitReader;

enum class Step { Ok, End, Bad };

// Two sentinels let the b1 search stop on an index of either parity, and the third keeps ref[bi +
// 1], read as b2, inside the vector.
constexpr int kSentinels = 3;

// Appends the end-of-row sentinels that the b1 search relies on.
void pad(Changes& c, std::uint32_t columns) {
    for (int i = 0; i < kSentinels; ++i) c.push_back(columns);
}

// Moves `bi` to b1: the first change of the (padded) reference line right of
// a0 that turns to the opposite of the current colour.
void find_b1(const Changes& ref, std::size_t& bi, std::int64_t a0, bool black) {
    while (bi > 0 && std::int64_t(ref[bi - 1]) > a0) --bi;
    while (bi + 2 < ref.size() && (std::int64_t(ref[bi]) <= a0 || (bi % 2 == 1) != black)) ++bi;
}

// One run length of a colour: makeup codes, then a terminating code.
Step read_run(BitReader& in, bool black, std::uint32_t& length) {
    const RunTable& t = run_table(black);
    length = 0;
    for (;;) {
        const RunEntry e = t[in.peek(kPeekBits)];
        // Fewer than 13 bits left, all zero, can be a cut-off code or padding and count as the
        // end; other unmatched bits are an error.
        if (e.run < 0) return in.left() < kPeekBits && in.zeros() >= in.left() ? Step::End : Step::Bad;
        if (!in.skip(e.len)) return Step::End;
        length += std::uint32_t(e.run);
        // Values of 64 and up are makeup codes, so the loop goes on until a terminating code,
        // which may be 0: a run of 64 is makeup 64, then 0.
        if (e.run < 64) return Step::Ok;
        // Bounds the sum while makeup codes repeat, long before 32 bits could overflow.
        if (length > (1u << 24)) return Step::Bad;
    }
}

}  // namespace

class FaxDecoder {
public:
    // A reference line of sentinels alone is an all-white row, the line assumed above the first
    // one.
    FaxDecoder(ByteView data, const FaxSettings& s) : in_(data), s_(s) { pad(ref_, s.columns); }

    // The next row into `sink`; once decoding stops, how it stopped.
    std::optional<FaxOutcome> step(PixelSink& sink) {
        // Tested before any bit is read, so a row limit of 0 gives no rows at all.
        if (row_ >= s_.rows) return FaxOutcome::Rows;
        bool two_d = s_.k < 0;
        const Step start = row_start(two_d);
        if (start == Step::End) return eob_ ? FaxOutcome::EndOfBlock : FaxOutcome::EndOfData;
        if (start == Step::Bad) return FaxOutcome::Error;
        const Step st = two_d ? row_2d() : row_1d();
        if (st == Step::End) {
            // Set only once the row's own codes have begun; running out in row_start leaves it
            // false.
            inside_row_ = true;
            return FaxOutcome::EndOfData;
        }
        if (st == Step::Bad) return FaxOutcome::Error;
        emit(sink);
        // Must follow emit, which strips trailing entries at the row width; the sentinels would
        // otherwise be added after them. One-dimensional rows are swapped in too, since a
        // two-dimensional row may come next.
        pad(cur_, s_.columns);
        ref_.swap(cur_);
        ++row_;
        return std::nullopt;
    }

    FaxOutcome decode(PixelSink& sink) {
        for (;;)
            if (const auto outcome = step(sink)) return *outcome;
    }

private:
    // An end-of-line code is at least 11 zeros and a 1. The second test makes sure the 1 exists,
    // so that zero padding at the end of the data doesn't count.
    bool at_eol() const { return in_.zeros() >= 11 && in_.zeros() < in_.left(); }

    // Alignment, optional EOL codes, end-of-block detection, the mode tag.
    Step row_start(bool& two_d) {
        two_d = s_.k < 0;
        if (s_.byte_align) in_.align();
        // Only zeros left means padding, as no row can start with nothing but zeros to the end.
        if (in_.zeros() >= in_.left()) return Step::End;
        int eols = 0;
        while (at_eol()) {
            // Skips any fill zeros along with the code and its closing 1 bit.
            in_.skip(unsigned(in_.zeros()) + 1);
            ++eols;
            if (s_.k < 0) {
                // The end-of-block code of Group 4 is two end-of-line codes.
                if (at_eol()) in_.skip(unsigned(in_.zeros()) + 1);
                eob_ = true;
                return Step::End;
            }
            // One end-of-line code merely precedes a row; two with no row between them end the
            // block.
            if (s_.k == 0 && eols >= 2) {
                eob_ = true;
                return Step::End;
            }
            // In mixed mode the tag bit comes right after the code, so it has to be read before
            // looking for another one.
            if (s_.k > 0) break;
            if (s_.byte_align) in_.align();
        }
        if (in_.zeros() >= in_.left()) return Step::End;
        if (s_.k > 0) {
            // The tag bit is 0 for a two-dimensional row and 1 for a one-dimensional row.
            two_d = in_.peek(1) == 0;
            in_.skip(1);
            // Here the repeated codes of the block end are separated by tag bits, so a second code
            // directly after a 1 tag marks the end.
            if (!two_d && eols > 0 && at_eol()) {
                eob_ = true;
                return Step::End;
            }
        }
        return Step::Ok;
    }

    Step row_1d() {
        cur_.clear();
        std::uint32_t a0 = 0;
        bool black = false;
        while (a0 < s_.columns) {
            std::uint32_t len;
            const Step st = read_run(in_, black, len);
            if (st != Step::Ok) return st;
            // Compared with the space left rather than by adding first, so the sum can't wrap.
            if (len > s_.columns - a0) return Step::Bad;
            a0 += len;
            // Zero runs are kept as repeated positions to preserve the parity that gives the
            // colour: white 5, black 0, white 3 pushes 5, 5, 8. A row that starts black pushes 0
            // first.
            if (a0 < s_.columns) cur_.push_back(a0);
            black = !black;
        }
        return Step::Ok;
    }

    Step row_2d() {
        cur_.clear();
        bi_ = 0;
        // Starts on an imaginary white pixel left of the row, because b1 must lie strictly right
        // of a0 and a change at position 0 has to be found.
        std::int64_t a0 = -1;
        bool black = false;
        const std::uint32_t cols = s_.columns;
        while (a0 < std::int64_t(cols)) {
            const ModeEntry m = mode_table()[in_.peek(7)];
            // A peek of seven zeros is the end if nothing but zeros remains. The extension code
            // contains a 1 bit, so it ends in Bad.
            if (m.mode == kModeBad || m.mode == kExtension) return in_.zeros() >= in_.left() ? Step::End : Step::Bad;
            if (!in_.skip(m.len)) return Step::End;
            // The search may have to step back after a negative offset. With ref {10, 18, 20},
            // white at a0 = 12 gives b1 = 20; offset -3 moves a0 to 17 and turns black, and b1 is
            // then 18, one entry earlier.
            find_b1(ref_, bi_, a0, black);
            const std::uint32_t b1 = ref_[bi_];
            const std::uint32_t b2 = ref_[bi_ + 1];
            const std::uint32_t start = a0 < 0 ? 0 : std::uint32_t(a0);
            if (m.mode == kPass) {
                if (b2 > cols) return Step::Bad;
                // Pass mode moves a0 under b2 without a change, so the colour stays and nothing is
                // pushed.
                a0 = b2;
            } else if (m.mode == kHorizontal) {
                std::uint32_t r1, r2;
                Step st = read_run(in_, black, r1);
                if (st != Step::Ok) return st;
                st = read_run(in_, !black, r2);
                if (st != Step::Ok) return st;
                if (r1 > cols - start || r2 > cols - start - r1) return Step::Bad;
                // Two runs bring the colour back to what it was, so black isn't flipped.
                cur_.push_back(start + r1);
                cur_.push_back(start + r1 + r2);
                a0 = start + r1 + r2;
            } else {
                const std::int64_t a1 = std::int64_t(b1) + m.mode;
                // Keeps the changes ascending, on which the unsigned subtractions in emit depend.
                if (a1 < std::int64_t(start) || a1 > cols) return Step::Bad;
                cur_.push_back(std::uint32_t(a1));
                a0 = a1;
                black = !black;
            }
        }
        return Step::Ok;
    }

    // Entries at the row width are dropped first, as they start no visible run. With 10 columns,
    // {4, 10} becomes {4} and the sink gets white 4, black 6. A first change at 0 yields a white
    // run of length 0.
    void emit(PixelSink& sink) {
        while (!cur_.empty() && cur_.back() >= s_.columns) cur_.pop_back();
        std::uint32_t pos = 0;
        bool black = false;
        for (std::uint32_t c : cur_) {
            sink.run(black != s_.invert, c - pos);
            pos = c;
            black = !black;
        }
        sink.run(black != s_.invert, s_.columns - pos);
        sink.row_end();
    }

public:
    // The position is clamped because a failed skip leaves it beyond the last bit.
    FaxEnd end() const { return {std::min(in_.position(), in_.total()), inside_row_}; }

private:
    BitReader in_;
    FaxSettings s_;
    Changes ref_;
    Changes cur_;
    std::size_t bi_ = 0;
    std::uint32_t row_ = 0;
    bool eob_ = false;
    bool inside_row_ = false;
};

FaxOutcome fax_decode(ByteView data, const FaxSettings& settings, PixelSink& sink) {
    if (settings.columns == 0) return FaxOutcome::Error;
    FaxDecoder d(data, settings);
    return d.decode(sink);
}

FaxOutcome fax_decode(ByteView data, const FaxSettings& settings, PixelSink& sink, FaxEnd& end) {
    // Cleared first, so that the early return below reports zero bits.
    end = {};
    if (settings.columns == 0) return FaxOutcome::Error;
    FaxDecoder d(data, settings);
    const FaxOutcome outcome = d.decode(sink);
    end = d.end();
    return outcome;
}

// Only the view is kept, so the caller's bytes must stay alive for as long as rows are read or
// restart may be called.
FaxRows::FaxRows(ByteView data, const FaxSettings& settings) : data_(data), settings_(settings) { restart(); }

// Defined here because unique_ptr needs the complete FaxDecoder to delete it, and the header only
// declares that class.
FaxRows::~FaxRows() = default;

// With zero columns no decoder is made, but the outcome is already set, and next tests it before
// touching the decoder.
void FaxRows::restart() {
    outcome_.reset();
    decoder_.reset();
    if (settings_.columns == 0) outcome_ = FaxOutcome::Error;
    else decoder_ = std::make_unique<FaxDecoder>(data_, settings_);
}

bool FaxRows::next(PixelSink& sink) {
    if (outcome_) return false;
    // An empty result means a row was delivered. Once a value is stored, later calls return false
    // without reading on.
    outcome_ = decoder_->step(sink);
    return !outcome_;
}

// Fewer than 8 bits stay pending between calls: 5 pending and 7 new make 12, so one byte goes out
// and 4 wait. Bits already written remain higher up in acc_, and the cast to a byte cuts them off.
// count must be below 32.
void FaxWriter::bits(std::uint32_t value, unsigned count) {
    acc_ = (acc_ << count) | (value & ((1u << count) - 1));
    count_ += count;
    while (count_ >= 8) {
        count_ -= 8;
        out_.push_back(static_cast<std::uint8_t>(acc_ >> count_));
    }
}

namespace {

// The run codes as (value, length), made once from their bit texts.
struct Code {
    std::uint32_t value = 0;
    std::uint8_t len = 0;
};
// The first index of term and makeup is the colour, 0 for white and 1 for black, so a bool can
// select it.
struct RunCodes {
    Code term[2][64];
    Code makeup[2][27];
    Code common[13];
};

const RunCodes& run_codes() {
    static const RunCodes codes = [] {
        RunCodes c;
        auto code = [](const char* bits) { return Code{code_value(bits), static_cast<std::uint8_t>(code_len(bits))}; };
        for (int i = 0; i < 64; ++i) {
            c.term[0][i] = code(kWhiteTerm[i]);
            c.term[1][i] = code(kBlackTerm[i]);
        }
        for (int i = 0; i < 27; ++i) {
            c.makeup[0][i] = code(kWhiteMakeup[i]);
            c.makeup[1][i] = code(kBlackMakeup[i]);
        }
        for (int i = 0; i < 13; ++i) c.common[i] = code(kCommonMakeup[i]);
        return c;
    }();
    return codes;
}

}  // namespace

// A run of 5000 writes 2560, leaving 2440; common[(2440 - 1792) / 64] is common[10], which stands
// for 2432, and the terminating code is 8.
void FaxWriter::run(bool black, std::uint32_t length) {
    const RunCodes& codes = run_codes();
    auto put = [this](const Code& c) { bits(c.value, c.len); };
    while (length >= 2560) {
        put(codes.common[12]);
        length -= 2560;
    }
    if (length >= 1792) {
        put(codes.common[(length - 1792) / 64]);
        length %= 64;
    } else if (length >= 64) {
        put(codes.makeup[black][length / 64 - 1]);
        length %= 64;
    }
    // Written even for 0, since read_run stops only at a terminating code.
    put(codes.term[black][length]);
}

// Runs alternate from white, so a row that starts black gets a white run of 0 first. Changes must
// ascend and not exceed the width, or the unsigned differences wrap.
void FaxWriter::row_1d(const Changes& cur, std::uint32_t columns) {
    std::uint32_t pos = 0;
    bool black = false;
    for (std::uint32_t c : cur) {
        run(black, c - pos);
        pos = c;
        black = !black;
    }
    run(black, columns - pos);
}

// Changes in cur must be strictly ascending: the scan skips everything up to a0, and a repeated
// position would put ai out of step with the colour. The reference is copied because the search
// needs sentinels.
void FaxWriter::row_2d(const Changes& ref_in, const Changes& cur, std::uint32_t columns) {
    Changes ref = ref_in;
    pad(ref, columns);
    auto at = [columns](const Changes& v, std::size_t i) { return i < v.size() ? v[i] : columns; };
    std::int64_t a0 = -1;
    bool black = false;
    std::size_t ai = 0;
    std::size_t bi = 0;
    while (a0 < std::int64_t(columns)) {
        while (ai < cur.size() && std::int64_t(cur[ai]) <= a0) ++ai;
        const std::uint32_t a1 = at(cur, ai);
        const std::uint32_t a2 = at(cur, ai + 1);
        find_b1(ref, bi, a0, black);
        const std::uint32_t b1 = ref[bi];
        const std::uint32_t b2 = ref[bi + 1];
        const std::int64_t d = std::int64_t(a1) - std::int64_t(b1);
        // Pass mode is tested first and only for b2 strictly left of a1. A white row under a white
        // row has a1, b1 and b2 all at the width, so it takes the vertical branch and costs a
        // single bit.
        if (b2 < a1) {
            bits(0b0001, 4);
            a0 = b2;
        } else if (d >= -3 && d <= 3) {
            static constexpr std::uint8_t kCodes[7][2] = {{0b0000010, 7}, {0b000010, 6}, {0b010, 3}, {1, 1},
                                                          {0b011, 3},     {0b000011, 6}, {0b0000011, 7}};
            // The index is the offset plus 3: a1 = 12 and b1 = 10 give d = 2, entry 5, the six
            // bits 000011 that kModes lists for 2.
            bits(kCodes[d + 3][0], kCodes[d + 3][1]);
            a0 = a1;
            black = !black;
        } else {
            // From the imaginary start the first run is counted from pixel 0, not -1.
            const std::uint32_t start = a0 < 0 ? 0 : std::uint32_t(a0);
            bits(0b001, 3);
            run(black, a1 - start);
            run(!black, a2 - a1);
            a0 = a2;
        }
    }
}

void FaxWriter::align() {
    if (count_ % 8) bits(0, 8 - count_ % 8);
}

// Moves the buffer out, so this is the last call on a writer; align first flushes the pending
// bits, padded with zeros.
ByteVec FaxWriter::finish() {
    align();
    return std::move(out_);
}

// Finds each change by counting leading zeros instead of testing single pixels. For the byte
// 00111000 with 1 as black, x = 0 finds 2, then x = 2 in black finds 5, then nothing differs and x
// jumps to 8, giving {2, 5}.
void row_changes_into(const std::uint8_t* row, std::uint32_t width, bool one_is_white, Changes& c) {
    c.clear();
    // Bytes are read with the white value as 0 bits; a byte that is all the
    // current colour is passed over whole.
    const std::uint8_t flip = one_is_white ? 0xFF : 0x00;
    bool black = false;
    std::uint32_t x = 0;
    while (x < width) {
        const std::uint8_t byte = static_cast<std::uint8_t>(row[x / 8] ^ flip);
        const std::uint8_t current = black ? 0xFF : 0x00;
        const unsigned offset = x % 8;
        // The bits from x on that differ from the current colour.
        const std::uint8_t differ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(byte ^ current) << offset);
        // The shift filled the low end with zeros, so this covers just the bits from x to the end
        // of the byte.
        if (differ == 0) {
            x += 8 - offset;
            continue;
        }
        const std::uint32_t at = x + static_cast<std::uint32_t>(std::countl_zero(differ));
        // A difference past the width lies in the unused bits of the last byte and isn't a change.
        if (at >= width) break;
        c.push_back(at);
        black = !black;
        x = at;
    }
}

Changes row_changes(const std::uint8_t* row, std::uint32_t width, bool one_is_white) {
    Changes c;
    row_changes_into(row, width, one_is_white, c);
    return c;
}

}  // namespace dovel_filters::ccitt
