#include "lurra/syntax/data.h"

#include <algorithm>
#include <cstring>

#include "lurra/syntax/util.h"

namespace lurra_syntax::data {

namespace {
constexpr std::uint8_t kEndstream[] = {'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm'};
constexpr std::size_t kLength = sizeof kEndstream;
}  // namespace

std::optional<std::size_t> EndstreamIndex::first_at_or_after(Bytes buffer, std::size_t from,
                                                             std::size_t end) const {
    std::call_once(once_, [&] {
        std::size_t k = 0;
        while (auto hit = util::find_needle(buffer.subspan(k), kEndstream)) {
            const std::size_t p = k + *hit;
            const std::size_t after = p + kLength;
            if (after >= buffer.size() || !byte_reader::is_regular(buffer[after]))
                positions_.push_back(p);
            k = p + 1;
        }
    });
    std::optional<std::size_t> best;
    auto it = std::lower_bound(positions_.begin(), positions_.end(), from);
    if (it != positions_.end() && *it + kLength <= end) best = *it;
    // An occurrence that ends exactly at the reader's end is proper there
    // even when the buffer goes on with a regular byte.
    if (end >= kLength && end - kLength >= from && end <= buffer.size() &&
        std::memcmp(buffer.data() + end - kLength, kEndstream, kLength) == 0 &&
        (!best || end - kLength < *best))
        best = end - kLength;
    return best;
}

}  // namespace lurra_syntax::data
