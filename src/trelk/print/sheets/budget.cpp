/*
 * Settles a finished lexer's counts against the budget of the whole read and works out what the
 * next lexer may use. A refused lexer adds nothing to the counters.
 */
#include "trelk/print/sheets/budget.h"

#include "trelk/print/sheets/lexer.h"

namespace trelk_print::sheets {

bool Budget::parsed(const Lexer& lexer) {
    if (lexer.exceeded) {
        exhausted = true;
        return false;
    }
    if (exhausted) return false;
    // Capping the counter first keeps the unsigned subtraction from wrapping: a counter past its
    // limit leaves 0.
    if (entries > kMaxEntries || decoded > kMaxDecoded || lexer.objects > kMaxObjects - std::min(objects, kMaxObjects) ||
        lexer.bytes > kMaxBytes - std::min(bytes, kMaxBytes)) {
        exhausted = true;
        return false;
    }
    objects += lexer.objects;
    bytes += lexer.bytes;
    return true;
}

std::uint64_t Budget::lexer_objects() const {
    return std::min(Lexer::kMaxObjects, kMaxObjects - std::min(objects, kMaxObjects));
}

std::uint64_t Budget::lexer_bytes() const {
    return std::min(Lexer::kMaxBytes, kMaxBytes - std::min(bytes, kMaxBytes));
}

}  // namespace trelk_print::sheets
