/*
 * Counts the exported symbols of the referred-to dictionaries first, then collects pointers to
 * them in a second pass over the same numbers.
 */
#include "lurra/jbig2/context.h"

#include "lurra/jbig2/budget.h"

namespace lurra_jbig2 {

Result<std::vector<const Bitmap*>> PageState::referred_symbols(
    std::span<const std::uint32_t> referred) const {
    std::uint64_t total = 0;
    for (std::uint32_t n : referred)
        if (const auto* d = find_stored(symbol_dictionaries, n))
            total = sat_add(total, d->exported.size());
    if (total > kMaxReferredSymbols)
        return error::fail(DecodeError::overflow(error::Overflow::TooManySymbols));
    std::vector<const Bitmap*> out;
    out.reserve(total);
    // The pointers aim into the stored dictionaries, so they hold only while those stay in place.
    for (std::uint32_t n : referred)
        if (const auto* d = find_stored(symbol_dictionaries, n))
            for (const Bitmap& b : d->exported) out.push_back(&b);
    return out;
}

}  // namespace lurra_jbig2
