// The reader's own deflate decoder (RFC 1951 blocks). It never fails: an
// error ends decoding and keeps every byte produced before it. It is
// resumable under an output limit: each call produces at most what the
// caller allows and the next call continues exactly where it stopped.
// Checks neither zlib header fields beyond the start test, nor the Adler-32
// trailer, nor a stored block's length complement.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::filter::lzw_flate::flate::fallback {

using byte_reader::Bytes;

// History kept between calls.
inline constexpr std::size_t WINDOW_SIZE = 32'768;

// Single-level lookup: 2^width entries of (code length << 16) | symbol; an
// entry of code length 0 is reached by no code.
struct HuffmanTable {
    std::uint8_t width = 1;
    std::vector<std::uint32_t> entries;
};

// Canonical codes from code lengths (0 to 15 each, at least one length).
HuffmanTable generate_huffman_table(const std::uint8_t* lengths, std::size_t count);

class FlateState {
public:
    // Skips a 2-byte zlib header (no preset dictionary) when one is there.
    explicit FlateState(Bytes input);

    // Decodes from the saved position and appends to `out`, never letting it
    // grow beyond `limit` bytes in all. `input` is the same whole compressed
    // data on every call.
    void decode_into(Bytes input, std::vector<std::uint8_t>& out, std::uint64_t limit);

    bool finished() const { return finished_; }
    bool expects_header() const { return kind_ == Kind::Header; }
    std::uint64_t input_position() const { return in_pos_; }
    std::uint64_t total_produced() const { return total_; }

private:
    enum class Kind : std::uint8_t { Header, Stored, Huffman };
    struct Cursor;

    bool header(Cursor& c);
    void dynamic_tables(Cursor& c);
    void stored(Cursor& c);
    void huffman(Cursor& c);
    void copy_back(Cursor& c, std::uint64_t length, std::uint32_t distance);
    void finish();

    std::vector<std::uint8_t> window_;
    Kind kind_ = Kind::Header;
    bool final_ = false;
    std::uint64_t stored_remaining_ = 0;
    std::shared_ptr<const HuffmanTable> literals_;
    std::shared_ptr<const HuffmanTable> distances_;
    bool pending_ = false;
    bool pending_valid_ = false;
    std::uint64_t pending_length_ = 0;
    std::uint32_t pending_distance_ = 0;
    std::uint64_t in_pos_ = 0;
    std::uint64_t total_ = 0;
    std::uint32_t bits_ = 0;
    std::uint8_t bit_count_ = 0;
    bool finished_ = false;
};

}  // namespace lurra_syntax::filter::lzw_flate::flate::fallback
