// ToUnicode CMaps: the map from a font's character codes to the text they
// stand for, the CMap token reader shared with the reading of encoding CMaps,
// the interval resolver behind bfranges and CID ranges, and `keep`, the
// insertion that keeps the lowest code per character.
//
// `explicit` and `default` are C++ keywords: the map's single-code entries
// are `Unicode::explicit_` and the empty map is `Unicode::default_()`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dovel_fonts::pdf {

using ByteView = std::span<const std::uint8_t>;

// Limits of one ToUnicode program.
inline constexpr std::uint32_t kToUnicodeBudget = 1048576;  // units; an entry costs 1, a range 2
inline constexpr std::size_t kMaxDestinationUnits = 256;    // UTF-16 units of one destination
inline constexpr std::uint32_t kMaxRangeSpan = 65536;       // codes of one bfrange (exclusive)
inline constexpr std::uint32_t kNoRange = 0xFFFFFFFF;       // `direct` entry without a range

// A change point over a code space: from `start` up to the next stretch's
// start the interval `index` wins (when `covered`).
struct Stretch {
    std::uint64_t start = 0;
    bool covered = false;
    std::uint32_t index = 0;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// Resolves possibly overlapping (first, last) intervals into change points;
// on overlaps the highest index wins with `latest_wins`, else the lowest.
std::vector<Stretch> stretches(std::span<const std::pair<std::uint32_t, std::uint32_t>> intervals,
                               bool latest_wins);

// One multi-code bfrange: codes first..last stand for the destination with
// its last UTF-16 unit advanced by the code's offset.
struct BfRange {
    std::vector<std::uint16_t> units;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t order = 0;

    std::string text_at(std::uint32_t code) const;
};

struct Unicode {
    struct Explicit {
        std::uint32_t order = 0;
        std::string text;
    };
    std::vector<BfRange> ranges;
    std::vector<Stretch> stretches;
    std::vector<std::uint32_t> direct;
    std::vector<std::uint64_t> explicit_bits;
    std::unordered_map<std::uint32_t, Explicit> explicit_;
    std::unordered_map<std::uint32_t, std::string> encoding_texts;

    static Unicode default_() { return {}; }
    // The text a code stands for: a later ToUnicode definition wins over an
    // earlier one, ToUnicode over the encoding's texts.
    std::optional<std::string> text(std::uint32_t code) const;
    // Rebuilds stretches, direct and explicit_bits from ranges and explicit_.
    void rebuild();
};

// Reads a ToUnicode program into the map (appending; later calls win).
void parse_to_unicode(ByteView program, Unicode& map);
// The text of a ToUnicode program that maps most two-byte codes to themselves.
std::string identity_to_unicode();
// Big-endian 16-bit units of a destination, at most 256 (an odd last byte is
// a high byte).
std::vector<std::uint16_t> code_units(ByteView bytes);
// UTF-16 decoding of code units; unpaired surrogates become U+FFFD.
std::string utf16_units(std::span<const std::uint16_t> units);
std::string utf16(ByteView bytes);
// Storing one definition under the program's budget; false when it is spent.
bool add_explicit(Unicode& map, std::uint32_t& budget, std::uint32_t& order, std::uint32_t code,
                  std::string text);
bool add_range(Unicode& map, std::uint32_t& budget, std::uint32_t& order, std::uint32_t first,
               std::uint32_t last, std::vector<std::uint16_t> units);
// Stores the code for the character, or lowers the stored code to it.
void keep(std::unordered_map<char32_t, std::uint32_t>& map, char32_t c, std::uint32_t code);

// A CMap token. Hex payloads are held in a std::string used as a byte buffer
// (short codes stay in place); words borrow the input.
struct Tok {
    enum Kind : std::uint8_t { Hex, Word, ArrayOpen, ArrayClose, Bad };
    Kind kind = Bad;
    std::string hex;  // Hex: the decoded bytes, never empty
    ByteView word;    // Word: the raw bytes

    bool is_word(std::string_view w) const {
        return kind == Word && word.size() == w.size() &&
               std::equal(word.begin(), word.end(), reinterpret_cast<const std::uint8_t*>(w.data()));
    }
    ByteView hex_bytes() const { return {reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()}; }
};

// A code from source bytes: big-endian in 32 bits (longer strings keep their
// last four bytes).
std::uint32_t code_of(ByteView bytes);

class Lexer {
  public:
    explicit Lexer(ByteView data) : data_(data) {}
    std::optional<Tok> next();
    bool at_end() const { return pos_ >= data_.size(); }

  private:
    ByteView data_;
    std::size_t pos_ = 0;
};

// N tokens, or none at the end of input or when one of them is `end`.
template <std::size_t N>
std::optional<std::array<Tok, N>> entry(Lexer& lexer, std::string_view end) {
    std::array<Tok, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto t = lexer.next();
        if (!t || t->is_word(end)) return std::nullopt;
        out[i] = std::move(*t);
    }
    return std::optional<std::array<Tok, N>>(std::move(out));
}

}  // namespace dovel_fonts::pdf
