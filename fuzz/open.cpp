// Opening a document from bytes, without a password or (in the password
// target) with one taken from the first input bytes; then every object
// loaded and every stream decoded under a small limit; the bound on the
// numbers references name, read from the bytes, checked against the walk.
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "sweep/walk.h"

namespace {

constexpr std::uint64_t kStreamLimit = 1'048'576;
constexpr auto kTimeLimit = std::chrono::seconds(2);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
#ifdef DOVEL_FUZZ_PASSWORD
    const std::string password = dovel_fuzz::password(in);
    auto doc = dovel_cos::document::Document::open_with_password(dovel_fuzz::buffer(in.rest()), password);
#else
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(in.rest()));
#endif
    if (!doc) return 0;
    // The bytes a classic table's rows lie in (what a mapped file keeps resident).
    if (const auto* sections = doc->xref->as_sections()) {
        for (const auto& rev : sections->sections) {
            if (auto extent = rev.primary.table_extent(doc->bytes().size())) {
                dovel_fuzz::check(extent->first < extent->second && extent->second <= doc->bytes().size(),
                                  "a table's rows inside the file");
            }
        }
    }
    // The bound read from the bytes holds every number a reachable object names.
    if (const auto bound = doc->reference_bound())
        dovel_fuzz::check(*bound >= doc->highest_reference(), "the reference bound above every reference");
    dovel_sweep::Counts counts;
    dovel_sweep::load_all(*doc, dovel_sweep::Clock::now() + kTimeLimit, counts, kStreamLimit);
    dovel_fuzz::check(counts.decoded_bytes <= (counts.streams + 1) * kStreamLimit, "decoding within its limit");
    return 0;
}
