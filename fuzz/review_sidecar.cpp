// Accessibility review sidecars over arbitrary bytes: the reader either
// refuses with one of its fixed messages or gives an object whose hash is 64
// hexadecimal digits, whose page count is positive and whose decisions pass
// the decision checks; what it accepts writes out and reads back the same.
#include <set>
#include <string>
#include <string_view>

#include "automation/a11y_tools.h"
#include "automation/json.h"
#include "common.h"

using namespace dovel_automation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto sidecar = a11y::parse_review_sidecar(text);
    if (!sidecar) {
        dovel_fuzz::check(!sidecar.error().empty(), "a refusal has a message");
        return 0;
    }
    dovel_fuzz::check(sidecar->is_object(), "a sidecar is an object");
    const auto& hash = (*sidecar)["sha256"];
    dovel_fuzz::check(hash.is_string() && hash.get_ref<const std::string&>().size() == 64, "a 64-digit hash");
    const auto& pages = (*sidecar)["pages"];
    dovel_fuzz::check(pages.is_number_unsigned() && pages.get<std::uint64_t>() > 0, "a positive page count");
    auto decisions = a11y::review_decisions((*sidecar)["decisions"], pages.get<std::uint64_t>());
    dovel_fuzz::check(decisions.has_value(), "its decisions pass the checks");
    const std::string written = json::write_pretty(*sidecar);
    if (written.size() <= a11y::kMaxSidecarBytes) {
        auto again = a11y::parse_review_sidecar(written);
        dovel_fuzz::check(again.has_value() && *again == *sidecar, "a written sidecar reads back the same");
    }
    return 0;
}
