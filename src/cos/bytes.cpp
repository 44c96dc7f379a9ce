#include "cos/bytes.h"

#include <algorithm>

namespace dovel_cos::bytes {

Bytes::Bytes(std::vector<std::uint8_t> owned) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(owned));
    end_ = shared->size();
    buffer_ = std::move(shared);
}

bool operator==(const Bytes& a, const Bytes& b) {
    if (a.buffer_ == b.buffer_ && a.start_ == b.start_ && a.end_ == b.end_) return true;
    auto x = a.view();
    auto y = b.view();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

}  // namespace dovel_cos::bytes
