/*
 * Caches decoded streams by object number under a total size cap. `keep` stores a decoding beside
 * the data and filter it came from, and `find` returns it only while the stream asked about still
 * matches both.
 */
#include "optimize/shared_contents.h"

namespace dovel_optimize {

using dovel_cos::object::Object;
using dovel_cos::object::Stream;

namespace {

bool same_filters(const Stream& a, const Stream& b) {
    const Object* fa = a.dict.get("Filter");
    const Object* fb = b.dict.get("Filter");
    if (fa == nullptr || fb == nullptr) return fa == fb;
    return *fa == *fb;
}

}  // namespace

void DecodedContents::keep(std::uint32_t num, const Stream& stream, std::span<const std::uint8_t> bytes) {
    if (stream.dict.contains("DecodeParms") || stream.dict.contains("DP") || stream.dict.contains("F")) return;
    // `total_` never passes the cap, so the subtraction cannot wrap. The first decoding kept for a
    // number stays.
    if (bytes.size() > kSharedContentBytes - total_ || entries_.contains(num)) return;
    Stream source;
    source.data = stream.data;
    if (const Object* f = stream.dict.get("Filter")) source.dict.set("Filter", *f);
    entries_.emplace(num, Entry{std::move(source), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    total_ += bytes.size();
}

const std::vector<std::uint8_t>* DecodedContents::find(std::uint32_t num, const Stream& stream) const {
    auto it = entries_.find(num);
    if (it == entries_.end()) return nullptr;
    const Stream& source = it->second.source;
    // The kept source records no parameters, so comparing filters would miss any added since.
    if (stream.dict.contains("DecodeParms") || stream.dict.contains("DP") || stream.dict.contains("F")) return nullptr;
    const auto held = source.data.view(), now = stream.data.view();
    // Compares addresses, not contents: equal bytes in another buffer count as a miss.
    if (held.data() != now.data() || held.size() != now.size() || !same_filters(source, stream)) return nullptr;
    return &it->second.bytes;
}

}  // namespace dovel_optimize
