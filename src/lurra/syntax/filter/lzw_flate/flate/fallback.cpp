/*
 * Inflates deflate blocks as a small state machine: decode_into loops while there is output room,
 * and header, stored or huffman does the next piece of work and sets kind_ for the one after.
 * Lookup tables come from generate_huffman_table, shared for fixed blocks and built by
 * dynamic_tables for the others. The bit buffer, input position, a half-copied match and the
 * latest output stay in FlateState between calls, so a call can stop in mid-block at its target
 * and the next one resumes there. Broken codes and data cut off inside a block end in finish,
 * after which nothing more is produced.
 */
#include "lurra/syntax/filter/lzw_flate/flate/fallback.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lurra_syntax::filter::lzw_flate::flate::fallback {

namespace {

// Match lengths indexed by symbol - 257: the base plus the value of as many extra bits as
// kLengthExtra gives. Symbol 266 is index 9, base 13 with one extra bit, so it means 13 or 14.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distances for symbols 0 to 29, formed the same way with kDistExtra. The farthest is 24577 + 8191
// = 32768, exactly WINDOW_SIZE, so the kept window is long enough for every distance.
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,    4,    5,    7,    9,    13,    17,    25,
                                         33,  49,  65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Built on first use and then shared by all decoders. A state that resets its pointer only drops a
// reference, as the static one keeps the table alive.
std::shared_ptr<const HuffmanTable> fixed_literals() {
    static const auto table = [] {
        std::array<std::uint8_t, 288> l{};
        for (int k = 0; k < 288; ++k) l[k] = k < 144 ? 8 : k < 256 ? 9 : k < 280 ? 7 : 8;
        return std::make_shared<const HuffmanTable>(generate_huffman_table(l.data(), l.size()));
    }();
    return table;
}

// Five bits give 32 codes but only 30 get a symbol; the entries of the other two stay 0, which
// lookup rejects.
std::shared_ptr<const HuffmanTable> fixed_distances() {
    static const auto table = [] {
        std::array<std::uint8_t, 30> l{};
        l.fill(5);
        return std::make_shared<const HuffmanTable>(generate_huffman_table(l.data(), l.size()));
    }();
    return table;
}

}  // namespace

// Numbers the codes by length, then by symbol. Lengths {1, 2, 2} give codes 0, 10 and 11; with the
// bits reversed for lookup, symbol 0 fills entries 0 and 2, symbol 1 entry 1 and symbol 2 entry 3.
HuffmanTable generate_huffman_table(const std::uint8_t* lengths, std::size_t count) {
    HuffmanTable t;
    std::uint8_t maxlen = 0;
    for (std::size_t k = 0; k < count; ++k) maxlen = std::max(maxlen, lengths[k]);
    // With no codes at all the table has one zero entry for a width of 1, so index 1 lies past its
    // end. Readers must check the index against entries.size() before using it.
    if (maxlen == 0) {
        t.width = 1;
        t.entries.assign(1, 0);
        return t;
    }
    t.width = maxlen;
    t.entries.assign(std::size_t{1} << maxlen, 0);
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= maxlen; ++len) {
        for (std::size_t sym = 0; sym < count; ++sym) {
            if (lengths[sym] != len) continue;
            std::uint32_t rev = 0;
            // Codes are sent from their top bit, while the bit buffer is filled from its low end,
            // so the index holds the code reversed. Only `len` bits are kept, so the index stays
            // inside the table even when the lengths claim too many codes.
            for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            const std::uint32_t entry = (len << 16) | static_cast<std::uint32_t>(sym);
            // A code shorter than the width owns every entry whose low `len` bits match it,
            // whatever bits follow.
            for (std::size_t idx = rev; idx < t.entries.size(); idx += std::size_t{1} << len)
                t.entries[idx] = entry;
            ++code;
        }
        code <<= 1;
    }
    return t;
}

// What one decode_into call works on. Bytes of `out` before out_start are never read as history;
// that comes from window_, so it doesn't depend on what the caller keeps in `out`.
struct FlateState::Cursor {
    Bytes input;
    std::vector<std::uint8_t>& out;
    std::size_t out_start;
    std::size_t target;  // out.size() may grow up to this

    bool room() const { return out.size() < target; }
};

FlateState::FlateState(Bytes input) {
    // The two bytes must name method 8, be a multiple of 31 as a big-endian number and have the
    // dictionary bit clear: 0x78 0x9C is 30876 = 31 × 996. Otherwise decoding starts at byte 0 as
    // raw deflate.
    if (input.size() >= 2) {
        const unsigned b0 = input[0], b1 = input[1];
        if ((b0 & 0x0F) == 8 && (b0 * 256 + b1) % 31 == 0 && (b1 & 0x20) == 0) in_pos_ = 2;
    }
}

void FlateState::finish() {
    finished_ = true;
    if (kind_ == Kind::Huffman) {
        literals_.reset();
        distances_.reset();
        pending_ = false;
        kind_ = Kind::Header;
    }
}

void FlateState::decode_into(Bytes input, std::vector<std::uint8_t>& out, std::uint64_t limit) {
    const std::size_t out_start = out.size();
    std::uint64_t room = limit > out.size() ? limit - out.size() : 0;
    // Keeps out_start + room from wrapping when target is computed.
    room = std::min<std::uint64_t>(room, SIZE_MAX - out_start);
    Cursor c{input, out, out_start, out_start + static_cast<std::size_t>(room)};
    // Room for a typical ratio up front (untouched room costs no memory),
    // at least doubling so that many small calls stay linear.
    const std::uint64_t left = input.size() > in_pos_ ? input.size() - in_pos_ : 0;
    const std::uint64_t estimate = std::min<std::uint64_t>(room, std::min<std::uint64_t>(left, UINT32_MAX) * 8 + 65536);
    if (!finished_ && out.capacity() < out_start + estimate)
        out.reserve(std::max<std::size_t>(out_start + static_cast<std::size_t>(estimate), out.capacity() * 2));
    while (!finished_ && c.room()) {
        if (kind_ == Kind::Header) {
            if (!header(c)) break;
        } else if (kind_ == Kind::Stored) {
            stored(c);
        } else {
            huffman(c);
        }
    }
    const std::size_t added = out.size() - out_start;
    // total_ sticks at the maximum instead of wrapping. It is updated only after the loop, so
    // huffman adds the bytes of the current call itself.
    total_ = total_ + added < total_ ? UINT64_MAX : total_ + added;
    // The window keeps the last WINDOW_SIZE bytes produced.
    if (added >= WINDOW_SIZE) {
        window_.assign(out.end() - static_cast<std::ptrdiff_t>(WINDOW_SIZE), out.end());
    } else if (added > 0) {
        window_.insert(window_.end(), out.begin() + static_cast<std::ptrdiff_t>(out_start), out.end());
        if (window_.size() > WINDOW_SIZE)
            window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(WINDOW_SIZE));
    }
}

// Reads one block header; false when the input is used up at a boundary.
bool FlateState::header(Cursor& c) {
    if (in_pos_ >= c.input.size()) return false;
    // A header takes 3 bits, so one more byte is enough whenever 2 or fewer are left.
    if (bit_count_ <= 2) {
        bits_ |= static_cast<std::uint32_t>(c.input[in_pos_++]) << bit_count_;
        bit_count_ += 8;
    }
    final_ = bits_ & 1u;
    const unsigned type = (bits_ >> 1) & 3u;
    bits_ >>= 3;
    bit_count_ -= 3;
    if (type == 0) {
        // A stored block starts on a byte boundary: whole bytes already loaded are given back and
        // the rest of the partial byte is dropped. With 13 bits left, in_pos_ steps back 1 and 5
        // bits go.
        in_pos_ -= bit_count_ / 8;
        bits_ = 0;
        bit_count_ = 0;
        if (c.input.size() - in_pos_ < 4) {
            in_pos_ = c.input.size();
            finish();
            return true;
        }
        const std::uint64_t len = c.input[in_pos_] | (static_cast<unsigned>(c.input[in_pos_ + 1]) << 8);
        in_pos_ += 4;
        // An empty stored block leaves kind_ at Header, so the loop goes straight on to the next
        // block.
        if (len == 0) {
            if (final_ || in_pos_ >= c.input.size()) finish();
            return true;
        }
        kind_ = Kind::Stored;
        stored_remaining_ = len;
        return true;
    }
    if (type == 1) {
        literals_ = fixed_literals();
        distances_ = fixed_distances();
        pending_ = false;
        kind_ = Kind::Huffman;
        return true;
    }
    if (type == 2) {
        dynamic_tables(c);
        return true;
    }
    finish();
    return true;
}

void FlateState::dynamic_tables(Cursor& c) {
    auto need = [&](unsigned n) {
        while (bit_count_ < n && in_pos_ < c.input.size()) {
            bits_ |= static_cast<std::uint32_t>(c.input[in_pos_++]) << bit_count_;
            bit_count_ += 8;
        }
        return bit_count_ >= n;
    };
    auto take = [&](unsigned n) {
        const std::uint32_t v = bits_ & ((1u << n) - 1);
        bits_ >>= n;
        bit_count_ -= n;
        return v;
    };
    if (!need(5)) return finish();
    const unsigned hlit = take(5) + 257;
    if (!need(5)) return finish();
    const unsigned hdist = take(5) + 1;
    if (!need(4)) return finish();
    const unsigned hclen = take(4) + 4;
    std::uint8_t cl[19] = {};
    for (unsigned k = 0; k < hclen; ++k) {
        if (!need(3)) return finish();
        cl[kCodeLengthOrder[k]] = static_cast<std::uint8_t>(take(3));
    }
    const HuffmanTable cl_table = generate_huffman_table(cl, 19);
    // Holds the largest counts the header can state: 31 + 257 = 288 literal and 31 + 1 = 32
    // distance lengths.
    std::uint8_t lengths[288 + 32] = {};
    const unsigned total = hlit + hdist;
    unsigned k = 0;
    while (k < total) {
        // The result is ignored on purpose: near the end of the input a short code may still fit
        // in the bits left. The test of len against bit_count_ below catches one that doesn't.
        need(cl_table.width);
        const std::uint32_t index = bits_ & ((1u << cl_table.width) - 1);
        if (index >= cl_table.entries.size()) return finish();
        const std::uint32_t e = cl_table.entries[index];
        const unsigned len = e >> 16;
        if (len == 0 || len > bit_count_) return finish();
        take(len);
        const unsigned sym = e & 0xFFFF;
        if (sym < 16) {
            lengths[k++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        unsigned repeat;
        std::uint8_t value = 0;
        if (sym == 16) {
            if (!need(2)) return finish();
            repeat = 3 + take(2);
            value = k > 0 ? lengths[k - 1] : 0;
        } else if (sym == 17) {
            if (!need(3)) return finish();
            repeat = 3 + take(3);
        } else {
            if (!need(7)) return finish();
            repeat = 11 + take(7);
        }
        // Literal and distance lengths form one sequence, so a repeat may run across the border
        // between them; one that overshoots is cut at total.
        for (unsigned j = 0; j < repeat && k < total; ++j) lengths[k++] = value;
    }
    literals_ = std::make_shared<const HuffmanTable>(generate_huffman_table(lengths, hlit));
    distances_ = std::make_shared<const HuffmanTable>(generate_huffman_table(lengths + hlit, hdist));
    pending_ = false;
    kind_ = Kind::Huffman;
}

void FlateState::stored(Cursor& c) {
    const std::uint64_t left = c.input.size() - in_pos_;
    // When the target is the smallest, kind_ stays Stored and the next call carries on with
    // stored_remaining_.
    const std::uint64_t n =
        std::min({stored_remaining_, left, static_cast<std::uint64_t>(c.target - c.out.size())});
    c.out.insert(c.out.end(), c.input.begin() + static_cast<std::ptrdiff_t>(in_pos_),
                 c.input.begin() + static_cast<std::ptrdiff_t>(in_pos_ + n));
    in_pos_ += n;
    stored_remaining_ -= n;
    if (stored_remaining_ == 0) {
        kind_ = Kind::Header;
        if (final_) finish();
    } else if (in_pos_ >= c.input.size()) {
        finish();
    }
}

// Copies `length` bytes from `distance` back: from the bytes of this call
// where they reach, else from the history of earlier calls.
void FlateState::copy_back(Cursor& c, std::uint64_t length, std::uint32_t distance) {
    std::vector<std::uint8_t>& out = c.out;
    std::size_t produced = out.size() - c.out_start;
    // The part of the match older than this call comes from the end of window_. With distance 10
    // and 4 bytes produced, it starts 6 bytes before the window's end.
    while (length > 0 && distance > produced) {
        out.push_back(window_[window_.size() - (distance - produced)]);
        ++produced;
        --length;
    }
    while (length > 0) {
        // A piece is no longer than the distance, so source and target never overlap and memcpy is
        // allowed. Distance 3 and length 8 copy 3, 3 and 2 bytes, repeating the pattern.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, distance));
        const std::size_t from = out.size() - distance;
        out.resize(out.size() + piece);
        std::memcpy(out.data() + out.size() - piece, out.data() + from, piece);
        length -= piece;
    }
}

void FlateState::huffman(Cursor& c) {
    // Finishes the match that the last call's target cut short, before any new code is read.
    if (pending_) {
        if (pending_valid_) {
            const std::uint64_t n = std::min<std::uint64_t>(pending_length_, c.target - c.out.size());
            copy_back(c, n, pending_distance_);
            pending_length_ -= n;
            if (pending_length_ > 0) return;
        }
        pending_ = false;
    }
    const HuffmanTable& lit = *literals_;
    const HuffmanTable& dist = *distances_;
    const std::uint8_t* in = c.input.data();
    const std::size_t in_size = c.input.size();
    // The bit state is worked on in locals, so each way out after this point must call save, and
    // do so before finish.
    std::uint32_t bits = bits_;
    unsigned count = bit_count_;
    std::uint64_t pos = in_pos_;
    auto refill = [&](unsigned n) {
        while (count < n && pos < in_size) {
            bits |= static_cast<std::uint32_t>(in[pos++]) << count;
            count += 8;
        }
        return count >= n;
    };
    auto lookup = [&](const HuffmanTable& t) -> int {
        refill(t.width);
        const std::uint32_t index = bits & ((1u << t.width) - 1);
        if (index >= t.entries.size()) return -1;
        const std::uint32_t e = t.entries[index];
        const unsigned len = e >> 16;
        // Bits missing at the end of the input read as 0, so a code longer than the bits really
        // held is refused.
        if (len == 0 || len > count) return -1;
        bits >>= len;
        count -= len;
        return static_cast<int>(e & 0xFFFF);
    };
    auto save = [&] {
        bits_ = bits;
        bit_count_ = static_cast<std::uint8_t>(count);
        in_pos_ = pos;
    };
    while (c.out.size() < c.target) {
        const int sym = lookup(lit);
        if (sym < 0) {
            save();
            return finish();
        }
        if (sym < 256) {
            c.out.push_back(static_cast<std::uint8_t>(sym));
            continue;
        }
        if (sym == 256) {
            save();
            kind_ = Kind::Header;
            literals_.reset();
            distances_.reset();
            if (final_) finish();
            return;
        }
        // Symbols 286 and 287 keep length 0: their distance is still read, but nothing is copied.
        std::uint64_t length = 0;
        if (sym <= 285) {
            const unsigned k = static_cast<unsigned>(sym - 257);
            const unsigned extra = kLengthExtra[k];
            if (extra && !refill(extra)) {
                save();
                return finish();
            }
            length = kLengthBase[k] + (bits & ((1u << extra) - 1));
            bits >>= extra;
            count -= extra;
        }
        const int dsym = lookup(dist);
        if (dsym < 0 || dsym > 29) {
            save();
            return finish();
        }
        const unsigned dextra = kDistExtra[dsym];
        if (dextra && !refill(dextra)) {
            save();
            return finish();
        }
        const std::uint32_t distance = kDistBase[dsym] + (bits & ((1u << dextra) - 1));
        bits >>= dextra;
        count -= dextra;
        const std::uint64_t produced = total_ + (c.out.size() - c.out_start);
        // A distance reaching back before the first byte ever produced is skipped, and decoding
        // goes on with the next symbol.
        if (distance <= produced) {
            const std::uint64_t n = std::min<std::uint64_t>(length, c.target - c.out.size());
            copy_back(c, n, distance);
            if (n < length) {
                pending_ = true;
                pending_valid_ = true;
                pending_length_ = length - n;
                pending_distance_ = distance;
                save();
                return;
            }
        }
    }
    save();
}

}  // namespace lurra_syntax::filter::lzw_flate::flate::fallback
