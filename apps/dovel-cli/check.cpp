#include "check.h"

#include "automation/json.h"
#include "options.h"

namespace dovel_cli::check {

namespace {

using dovel_automation::json::quote;
using options::OptionSpec;

constexpr OptionSpec kCheckOptions[] = {{"--timeout", true}, {"--dpi", true}, {"--json", true}};
constexpr OptionSpec kCheckOneOptions[] = {{"--dpi", true}, {"--edit", false}};
constexpr OptionSpec kAuditOptions[] = {{"--password", true}};

Outcome check_dpi(const Args& args) {
    const std::string dpi = options::flag(args, "--dpi").value_or("36");
    if (!options::positive_float(dpi)) {
        return fail(fmt::format("bad --dpi: expected a positive number of dots per inch, got {}",
                                quote(dpi)));
    }
    return {};
}

}  // namespace

Outcome check(const Args& args) {
    if (auto r = options::validate_options("check", args, kCheckOptions); !r) return r;
    const std::string timeout = options::flag(args, "--timeout").value_or("20");
    if (!options::positive_whole_number(timeout)) {
        return fail(fmt::format("bad --timeout: expected a positive whole number of seconds, got {}",
                                quote(timeout)));
    }
    if (auto r = check_dpi(args); !r) return r;
    return not_built("check");
}

Outcome check_one(const Args& args) {
    if (auto r = options::validate_options("check-one", args, kCheckOneOptions); !r) return r;
    if (options::positional(args, kCheckOneOptions).empty()) return fail("check-one: missing file");
    if (auto r = check_dpi(args); !r) return r;
    return not_built("check-one");
}

Outcome audit(const Args& args) {
    if (auto r = options::validate_options("audit", args, kAuditOptions); !r) return r;
    if (options::positional(args, kAuditOptions).empty()) return fail("audit: missing file");
    return not_built("audit");
}

}  // namespace dovel_cli::check
