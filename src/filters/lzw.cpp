/*
 * Turns bytes into LZW codes of 9 to 12 bits and back. The encoder looks up the longest known
 * string in a hash map and emits its code; the decoder rebuilds the same strings from the codes
 * alone, adding each entry one code later than the encoder does. Both sides must therefore agree
 * on the code width at every step, so the encoder tracks the decoder's table size separately from
 * its own. No state outlives a call.
 */
#include "filters/lzw.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <memory>

#include "filters/sink.h"

namespace dovel_filters::lzw {
namespace {

constexpr std::string_view kName = "LZWDecode";
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kTableSize = 4096;

// With early = 1 codes widen to 10 bits once next reaches 511, with early = 0 at 512. The width
// stays at 12 when the table is full.
inline unsigned width_for(unsigned next, unsigned early) {
    const unsigned n = next + early;
    return n < 512 ? 9 : n < 1024 ? 10 : n < 2048 ? 11 : 12;
}

// The code table: strings are chains of prefix codes, never stored whole.
struct Table {
    std::array<std::uint16_t, kTableSize> prefix;
    std::array<std::uint16_t, kTableSize> length;
    std::array<std::uint8_t, kTableSize> last;
    std::array<std::uint8_t, kTableSize> first;
    // Only the 256 literals are set up. Codes 256 and 257 never index the table, and decode writes
    // an entry from 258 up before it reads it.
    Table() {
        for (unsigned i = 0; i < 256; ++i) {
            prefix[i] = 0;
            length[i] = 1;
            last[i] = first[i] = static_cast<std::uint8_t>(i);
        }
    }
};

class BitReader {
public:
    explicit BitReader(ByteView data) : data_(data) {}
    // Reads `width` bits MSB first; false when the input runs out.
    bool read(unsigned width, unsigned& code) {
        // Fewer than 8 bits remain between calls, so acc_ has ample room. Trailing bits too few
        // for a code are dropped.
        while (count_ < width) {
            if (pos_ == data_.size()) return false;
            acc_ = (acc_ << 8) | data_[pos_++];
            count_ += 8;
        }
        count_ -= width;
        code = static_cast<unsigned>(acc_ >> count_) & ((1u << width) - 1);
        return true;
    }

private:
    ByteView data_;
    std::size_t pos_ = 0;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

class BitWriter {
public:
    explicit BitWriter(ByteVec& out) : out_(out) {}
    void write(unsigned code, unsigned width) {
        // The code must fit in `width` bits, or it would overwrite bits already queued.
        acc_ = (acc_ << width) | code;
        count_ += width;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<std::uint8_t>(acc_ >> count_));
        }
    }
    void finish() {
        // Left-aligns the remaining bits and pads with zeros: 3 bits left are shifted up by 5.
        if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
        count_ = 0;
    }

private:
    ByteVec& out_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// Open-addressing map from (prefix code, byte) to code.
class CodeMap {
public:
    CodeMap() { clear(); }
    void clear() { std::memset(keys_.data(), 0, sizeof(keys_)); }
    int find(unsigned prefix, std::uint8_t byte) const {
        // The added 1 keeps every key nonzero, since 0 marks an empty slot. That is also why clear
        // can leave codes_ alone.
        const std::uint32_t key = ((prefix << 8) | byte) + 1;
        for (std::uint32_t h = hash(key);; h = (h + 1) & kMask) {
            if (keys_[h] == key) return codes_[h];
            if (keys_[h] == 0) return -1;
        }
    }
    // The pair must not be present yet. At most 3838 entries go in between clears, under half the
    // slots, so probing always meets an empty one.
    void insert(unsigned prefix, std::uint8_t byte, unsigned code) {
        const std::uint32_t key = ((prefix << 8) | byte) + 1;
        std::uint32_t h = hash(key);
        while (keys_[h] != 0) h = (h + 1) & kMask;
        keys_[h] = key;
        codes_[h] = static_cast<std::uint16_t>(code);
    }

private:
    static constexpr std::uint32_t kSlots = 8192;
    static constexpr std::uint32_t kMask = kSlots - 1;
    // Keeps the top 13 bits of the 32-bit product, an index below 8192.
    static std::uint32_t hash(std::uint32_t key) { return (key * 2654435761u) >> 19; }
    std::array<std::uint32_t, kSlots> keys_;
    std::array<std::uint16_t, kSlots> codes_;
};

}  // namespace

StageResult decode(ByteView data, std::uint64_t limit, std::int64_t early_change) {
    const unsigned early = early_change != 0 ? 1 : 0;
    auto table = std::make_unique<Table>();
    Sink out(limit, sat_mul(2, data.size()));
    BitReader bits(data);
    unsigned next = kFirstFree;
    unsigned width = 9;
    int prev = -1;
    unsigned code;
    // Input that ends without an end code is accepted, and the output so far is returned.
    while (bits.read(width, code)) {
        if (code == kClear) {
            next = kFirstFree;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == kEnd) break;
        // The first code after a Clear has no predecessor, so it adds no entry and must be a
        // literal.
        if (prev < 0) {
            if (code > 255)
                return fail(out.take(), FilterError::corrupt(kName, fmt::format("code {} before any table entry", code)));
        } else {
            if (code > next)
                return fail(out.take(),
                            FilterError::corrupt(kName, fmt::format("code {} not in table (next {})", code, next)));
            if (next < kTableSize) {
                const auto p = static_cast<unsigned>(prev);
                table->prefix[next] = static_cast<std::uint16_t>(p);
                table->length[next] = static_cast<std::uint16_t>(table->length[p] + 1);
                table->first[next] = table->first[p];
                // A code equal to next names the entry being built, whose last byte is then its
                // own first byte. For "aaa" the codes are 97 and 258: entry 258 becomes 97 plus
                // "a", giving "aa".
                table->last[next] = code == next ? table->first[p] : table->first[code];
                ++next;
            }
        }
        const unsigned len = table->length[code];
        std::uint8_t* dst = out.room(len);
        if (dst == nullptr) return fail_limit(limit);
        unsigned c = code;
        // The prefix chain yields the string backwards, so it is filled from its end.
        for (unsigned i = len; i-- > 0;) {
            dst[i] = table->last[c];
            c = table->prefix[c];
        }
        prev = static_cast<int>(code);
        width = width_for(next, early);
    }
    return out.take();
}

ByteVec encode(ByteView data, std::int64_t early_change) {
    const unsigned early = early_change != 0 ? 1 : 0;
    ByteVec out;
    out.reserve(data.size() / 2 + 8);
    BitWriter bits(out);
    auto map = std::make_unique<CodeMap>();
    unsigned counter = kFirstFree;
    bool first_after_clear = true;
    // Here counter equals the decoder's next when it reads this code. It skips the first code
    // after a Clear, for which the decoder adds nothing, and so runs one behind the encoder's
    // next.
    auto put = [&](unsigned code) {
        bits.write(code, width_for(counter, early));
        if (!first_after_clear && counter < kTableSize) ++counter;
        first_after_clear = false;
    };
    bits.write(kClear, 9);
    if (!data.empty()) {
        unsigned next = kFirstFree;
        unsigned current = data[0];
        for (std::size_t i = 1; i < data.size(); ++i) {
            const std::uint8_t b = data[i];
            const int found = map->find(current, b);
            if (found >= 0) {
                current = static_cast<unsigned>(found);
                continue;
            }
            put(current);
            map->insert(current, b, next);
            const unsigned given = next++;
            current = b;
            // Code 4095 was the last one free, so both tables restart. The pending byte in current
            // becomes the first code after the Clear.
            if (given == kTableSize - 1) {
                bits.write(kClear, width_for(counter, early));
                map->clear();
                next = kFirstFree;
                counter = kFirstFree;
                first_after_clear = true;
            }
        }
        put(current);
    }
    // The last put may have moved counter past a width step, which the end code must follow. Empty
    // input gives just Clear and end, 0x80 0x40 0x40.
    bits.write(kEnd, width_for(counter, early));
    bits.finish();
    return out;
}

}  // namespace dovel_filters::lzw
