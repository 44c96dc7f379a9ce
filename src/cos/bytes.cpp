/*
 * Builds ranges from vectors, compares them, and passes page release and read counting to the
 * platform only for mapped files.
 */
#include "cos/bytes.h"

#include <algorithm>

#include "platform/resident.h"

namespace dovel_cos::bytes {

Bytes::Bytes(std::vector<std::uint8_t> owned) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(owned));
    // The size is read before the next line moves the pointer away.
    end_ = shared->size();
    buffer_ = std::move(shared);
}

void Buffer::drop_resident(std::span<const std::uint8_t> part) const {
    const auto all = **this;
    // A part reaching outside this buffer is ignored, so other memory isn't released.
    if (kind_ != kMapped || part.data() < all.data() || part.data() + part.size() > all.data() + all.size()) {
        return;
    }
    dovel_platform::resident::release(part);
}

void Buffer::count_read() const {
    if (kind_ == kMapped) dovel_platform::resident::count_read(**this);
}

bool operator==(const Bytes& a, const Bytes& b) {
    if (a.buffer_ == b.buffer_ && a.start_ == b.start_ && a.end_ == b.end_) return true;
    auto x = a.view();
    auto y = b.view();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

}  // namespace dovel_cos::bytes
