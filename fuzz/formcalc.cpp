// FormCalc source from bytes: lexed and parsed, and on success run by the
// interpreter over the tests' small form (repeated rows, fields, a nested
// subform) with small limits picked by the first two bytes (the loop
// allowance and the recursion limit) and a quarter-second deadline: a
// parse error names a line (or the nesting limit); a run leaves no open
// nesting or scope behind, records within the host's limits, and a passed
// deadline ends it with the budget's message.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "js/formcalc/fixture_test.h"
#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/xfa/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint64_t loops = static_cast<std::uint64_t>(in.byte()) * 64;
    const std::uint64_t depth = in.byte();
    const auto rest = in.rest();
    const std::string_view source(reinterpret_cast<const char*>(rest.data()), rest.size());
    auto stmts = dovel_js::formcalc::parser::parse(source);
    if (!stmts) {
        const std::string& e = stmts.error();
        dovel_fuzz::check(e.starts_with("line ") || e == "the script is nested too deeply", "parse error without line");
        return 0;
    }
    dovel_js::xfa::host::XHost host(formcalc_test::sample_form(), "form1[0].Page1[0].Row[1]", {"T", 0, 3, false});
    dovel_js::formcalc::Interp interp(host, {"click", "", "v", ""}, std::chrono::milliseconds(250), loops, depth);
    auto r = interp.block(*stmts);
    dovel_fuzz::check(interp.depth == 0, "nesting left open");
    dovel_fuzz::check(interp.scopes.size() == 1, "scope left open");
    dovel_fuzz::check(interp.max_depth >= 8 && interp.max_depth <= 128, "recursion limit outside its range");
    dovel_fuzz::check(host.effects.size() <= dovel_js::xfa::host::kMaxEffects, "too many effects");
    dovel_fuzz::check(host.text_total <= dovel_js::xfa::host::kMaxTextTotal, "text total past its limit");
    dovel_fuzz::check(interp.work <= dovel_js::formcalc::kWorkBudget || !r, "work past the budget");
    if (interp.timed_out) dovel_fuzz::check(!r && r.error() == "the script ran too long", "deadline without message");
    if (r) {
        auto v = interp.deref(std::move(r->second));
        (void)interp.to_str(v);
        if (!v.is_null()) (void)interp.truthy(v);
    }
    return 0;
}
