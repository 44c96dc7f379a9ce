#include "cos/bytes.h"

#include <algorithm>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace dovel_cos::bytes {

Bytes::Bytes(std::vector<std::uint8_t> owned) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(owned));
    end_ = shared->size();
    buffer_ = std::move(shared);
}

void Buffer::drop_resident(std::span<const std::uint8_t> part) const {
#if defined(__unix__) || defined(__APPLE__)
    const auto all = **this;
    if (kind_ != kMapped || part.empty() || part.data() < all.data() ||
        part.data() + part.size() > all.data() + all.size()) {
        return;
    }
    // Whole pages inside the part only: a page shared with bytes outside it
    // stays.
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
    const auto end = begin + part.size();
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    // Advice only: a private mapping nobody wrote to reads the file again.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)part;
#endif
}

bool operator==(const Bytes& a, const Bytes& b) {
    if (a.buffer_ == b.buffer_ && a.start_ == b.start_ && a.end_ == b.end_) return true;
    auto x = a.view();
    auto y = b.view();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

}  // namespace dovel_cos::bytes
