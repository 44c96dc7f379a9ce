/*
 * Lends already inflated stream data to readers on the same thread: each scope remembers the one
 * outside it, and a lookup asks the innermost and checks the trailer before handing bytes out.
 */
#include "cos/document/lent_decodes.h"

#include <libdeflate.h>

#include <utility>

namespace dovel_cos::document {

namespace {
thread_local LendDecodes* current_lender = nullptr;
}  // namespace

LendDecodes::LendDecodes(std::vector<LentDecode> lent)
    : lent_(std::move(lent)), outer_(std::exchange(current_lender, this)) {}

// Scopes must end in reverse order on the thread that made them, or the pointer would outlive its
// scope.
LendDecodes::~LendDecodes() { current_lender = outer_; }

const bytes::Buffer* LendDecodes::find(std::span<const std::uint8_t> stored) {
    if (!current_lender || stored.empty()) return nullptr;
    for (const LentDecode& l : current_lender->lent_) {
        if (l.stored.data() != stored.data() || l.stored.size() != stored.size() || !l.decoded) continue;
        return zlib_trailer_matches(stored, *l.decoded) ? &l.decoded : nullptr;
    }
    return nullptr;
}

bool zlib_trailer_matches(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> decoded) {
    if (stored.size() < 6) return false;
    const unsigned cmf = stored[0], flg = stored[1];
    // Accepts deflate without a preset dictionary and a header divisible by 31: 0x78 0x9C is
    // 30876, or 31 * 996.
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) return false;
    const auto* t = stored.data() + stored.size() - 4;
    const std::uint32_t trailer = (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) |
                                  (std::uint32_t{t[2]} << 8) | std::uint32_t{t[3]};
    return libdeflate_adler32(1, decoded.data(), decoded.size()) == trailer;
}

}  // namespace dovel_cos::document
