// Several content streams joined into one buffer, tokenized once, and split
// back byte-exactly after replacing byte ranges of the joined buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "content/ops.h"

namespace dovel_content {

// One replacement: the joined range [start, end) and its new bytes.
struct Replacement {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<std::uint8_t> bytes;
};

struct Pieces {
    // Every piece followed by one space, pieces in the order given.
    std::vector<std::uint8_t> bytes;
    // Per piece, the offset just after the space that follows it.
    std::vector<std::size_t> ends;

    static Pieces join(std::span<const ByteView> pieces);
    static Pieces join(std::span<const std::vector<std::uint8_t>> pieces);

    // The operations of the joined bytes, with one comment-edge pair per piece.
    Parsed parse() const;
    // The joined range of piece i without its separator; (length, length)
    // for i at or past the piece count.
    std::pair<std::size_t, std::size_t> range(std::size_t i) const;
    // The piece holding a joined offset (a separator belongs to the piece
    // before it; offsets past the end to the last piece).
    std::size_t piece_of(std::size_t offset) const;
    // The first and last piece an operation's bytes lie in.
    std::pair<std::size_t, std::size_t> pieces_of(const Op& op) const;
    // `parsed.edges` extended with false pairs up to one pair per piece.
    std::vector<Edge> comment_edges(const Parsed& parsed) const;

    // The new bytes of every piece after the replacements, applied in the
    // order given. Bytes outside the replaced ranges come back unchanged in
    // the piece they came from; replacement bytes go whole into the piece
    // that holds the start of their range. A range starting before the end of
    // the previous one is moved to start there (a range wholly before it
    // becomes an insertion at that point). Offsets past the end are clamped.
    std::vector<std::vector<std::uint8_t>> splice(std::span<const Replacement> replacements) const;
    std::vector<std::vector<std::uint8_t>> splice(const Replacement& replacement) const {
        return splice(std::span<const Replacement>(&replacement, 1));
    }

private:
    std::size_t piece_start(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
    void copy(std::size_t a, std::size_t b, std::vector<std::vector<std::uint8_t>>& out) const;
};

}  // namespace dovel_content
