#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cos/bytes.h"

namespace dovel_cos::document {

// A stream another reader of the same bytes already decoded: where its
// stored data lies in memory, and what it decoded to.
struct LentDecode {
    std::span<const std::uint8_t> stored;
    bytes::Buffer decoded;
};

// While one is alive on a thread, a decoding of a plain FlateDecode stream
// whose stored data is one of the lent ones (the same place in memory: the
// same bytes of the same file) and whose zlib trailer checks against the
// lent bytes takes them instead of inflating the data again. Scopes nest;
// the innermost is asked.
class LendDecodes {
public:
    explicit LendDecodes(std::vector<LentDecode> lent);
    ~LendDecodes();
    LendDecodes(const LendDecodes&) = delete;
    LendDecodes& operator=(const LendDecodes&) = delete;

    // The lent bytes standing for `stored` decoded as a plain FlateDecode
    // stream, or null.
    static const bytes::Buffer* find(std::span<const std::uint8_t> stored);

private:
    std::vector<LentDecode> lent_;
    LendDecodes* outer_;
};

// Whether `decoded` is what the zlib stream `stored` inflates to: its header
// is a zlib header and its last four bytes are the Adler-32 of `decoded`.
bool zlib_trailer_matches(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> decoded);

}  // namespace dovel_cos::document
