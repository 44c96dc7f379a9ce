/*
 * Decodes and encodes run-length data: a length byte below 128 is followed by that many plus one
 * literal bytes, one above 128 repeats the next byte 257 minus that many times, and 128 ends the
 * data. The decoder takes space for each run from a Sink, which enforces the output limit, and
 * hands back what it has when a run is cut short.
 */
#include "filters/runlength.h"

#include <algorithm>
#include <cstring>

#include "filters/sink.h"

namespace dovel_filters::run_length {
namespace {
constexpr std::string_view kName = "RunLengthDecode";
constexpr std::uint8_t kEnd = 128;
constexpr std::size_t kMaxRun = 128;
}  // namespace

StageResult decode(ByteView data, std::uint64_t limit) {
    Sink out(limit, sat_mul(2, data.size()));
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t len = data[i++];
        // Bytes after the end marker are ignored, and data that stops between runs without a
        // marker is accepted too.
        if (len == kEnd) break;
        if (len < kEnd) {
            const std::size_t want = std::size_t(len) + 1;
            const std::size_t n = std::min(want, data.size() - i);
            // A run cut right after its length byte copies nothing and so
            // cannot pass the limit (an empty buffer gives no room pointer).
            if (n > 0) {
                std::uint8_t* p = out.room(n);
                if (p == nullptr) return fail_limit(limit);
                std::memcpy(p, data.data() + i, n);
            }
            i += n;
            if (n < want) return fail(out.take(), FilterError::corrupt(kName, "truncated literal run"));
        } else {
            if (i == data.size()) return fail(out.take(), FilterError::corrupt(kName, "truncated repeat run"));
            const std::size_t n = 257 - std::size_t(len);
            std::uint8_t* p = out.room(n);
            if (p == nullptr) return fail_limit(limit);
            std::memset(p, data[i++], n);
        }
    }
    return out.take();
}

ByteVec encode(ByteView data) {
    ByteVec out;
    out.reserve(data.size() + data.size() / 128 + 2);
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 1 < n && data[i + 1] == data[i]) {
            std::size_t run = 1;
            while (run < kMaxRun && i + run < n && data[i + run] == data[i]) ++run;
            // Runs of 2 to 128 give 255 down to 129, so a length byte is never mistaken for the
            // end marker.
            out.push_back(static_cast<std::uint8_t>(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        // A literal run stops before the next equal pair: a b c c becomes 1 a b, then 255 c.
        std::size_t len = 1;
        while (len < kMaxRun && i + len < n && !(i + len + 1 < n && data[i + len] == data[i + len + 1])) ++len;
        out.push_back(static_cast<std::uint8_t>(len - 1));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + len));
        i += len;
    }
    out.push_back(kEnd);
    return out;
}

}  // namespace dovel_filters::run_length
