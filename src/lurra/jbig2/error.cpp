/*
 * Turns a decode error into fixed English text. The error's kind picks one message table and its
 * sub-kind is the index into it, with a bounds check on that lookup. Two kinds need no table, as
 * each has a single message. Every result views a string literal, so it stays valid after the
 * error object is gone.
 */
#include "lurra/jbig2/error.h"

#include <array>

namespace lurra_jbig2::error {
namespace {

// Entries follow the enumerator order of Format, since the sub-kind is used directly as an index.
// The same holds for the tables below and their enums. Raising a size without adding its text
// compiles and leaves an empty message at the end.
constexpr std::array<std::string_view, 5> kFormat = {
    "invalid JBIG2 file header", "reserved bits must be zero", "missing page information segment",
    "page height unknown with no stripe segments", "page has zero width or height"};
constexpr std::array<std::string_view, 5> kSegment = {
    "unknown or reserved segment type", "invalid referred-to segment count",
    "segment refers to larger segment number", "missing end marker for unknown-length region",
    "missing required pattern dictionary"};
constexpr std::array<std::string_view, 6> kHuffman = {"invalid Huffman code",
                                                      "invalid Huffman table selection",
                                                      "not enough referred Huffman tables",
                                                      "unexpected out-of-band value",
                                                      "conflicting Huffman codes",
                                                      "Huffman prefix length too large"};
constexpr std::array<std::string_view, 5> kRegion = {
    "invalid combination operator", "invalid dimension value", "invalid MMR-encoded data",
    "gray-scale value exceeds pattern count",
    // An immediate region of unstated length with no room for its row count.
    "a generic region is cut short"};
constexpr std::array<std::string_view, 2> kTemplate = {"invalid template value",
                                                       "invalid adaptive template pixel location"};
// The out-of-band text also appears in kHuffman, so a message alone does not identify an error;
// compare kind and sub-kind instead.
constexpr std::array<std::string_view, 8> kSymbol = {
    "no symbols available",       "symbol dictionary contains too many symbols",
    "symbol ID out of range",     "unexpected out-of-band value",
    "invalid symbol encountered", "strip delta overflow",
    "too many symbol instances",  "a symbol dictionary reuses statistics of another size"};
constexpr std::array<std::string_view, 10> kOverflow = {
    "overflow in bitmap dimension computation",
    "overflow in grid dimension computation",
    "overflow in placement coordinate computation",
    "overflow in reference offset computation",
    "overflow in index computation",
    "too many symbols in a dictionary or referred to",
    "the segments retain too many bitmaps",
    "too many segments or references in a stream",
    "a stream asks for too much decoding work",
    "a bitmap is larger than the decoder holds"};

// N comes from the table passed in, so the bound follows its size. With kTemplate, N is 2: sub 1
// gives the adaptive pixel text, while sub 2 gives the fallback instead of reading past the end.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& table, std::uint8_t sub) {
    return sub < N ? table[sub] : std::string_view("unsupported feature");
}

}  // namespace

std::string_view DecodeError::message() const {
    switch (kind_) {
        case Kind::ParseError:
            return "unexpected end of input";
        case Kind::FormatError:
            return pick(kFormat, sub_);
        case Kind::SegmentError:
            return pick(kSegment, sub_);
        case Kind::HuffmanError:
            return pick(kHuffman, sub_);
        case Kind::RegionError:
            return pick(kRegion, sub_);
        case Kind::TemplateError:
            return pick(kTemplate, sub_);
        case Kind::SymbolError:
            return pick(kSymbol, sub_);
        case Kind::OverflowError:
            return pick(kOverflow, sub_);
        case Kind::Unsupported:
            // Leaves the switch for the return below, which also serves a kind value outside the
            // enumerators.
            break;
    }
    return "unsupported feature";
}

}  // namespace lurra_jbig2::error
