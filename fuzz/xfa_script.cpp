// XFA scripts from bytes, run through one XFA script session on a generated
// form snapshot: the first bytes pick the form's size (rows of a repeated
// subform with fields), the loop allowance, the recursion limit and the
// event; the rest is run as JavaScript and then as FormCalc, each under a
// quarter-second run limit. Every run ends with an outcome within the run
// limits (effects, console lines, value length); a fatal outcome names its
// reason and leaves the session dead with it, after which a fresh session
// takes over; no input ends the process.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common.h"
#include "js/xfa/host.h"
#include "js/xfa/model.h"
#include "js/xfa/snapshot_fixture_test.h"
#include "js/xfa_session.h"

namespace {

namespace host = dovel_js::xfa::host;
namespace session = dovel_js::xfa_session;

using xfa_snapshot_test::leaf;

// form1 > title, rows[0..n-1] (repeatable, at most 8) > (amount, note),
// choice (exclusion group), sub > deep.
std::shared_ptr<const host::XfaNode> snapshot(std::uint8_t rows) {
    auto root = leaf("form1", "form1[0]", host::kSubform, "");
    root.children.push_back(leaf("title", "form1[0].title[0]", host::kDraw, "Title"));
    for (std::uint8_t i = 0; i < rows % 9; ++i) {
        const std::string som = "form1[0].row[" + std::to_string(i) + "]";
        auto row = leaf("row", som, host::kSubform, "");
        row.repeatable = true;
        row.min_occurs = 1;
        row.max_occurs = 6;
        row.instance_index = i;
        auto amount = leaf("amount", som + ".amount[0]", host::kField, std::to_string(i * 10));
        amount.numeric = true;
        row.children.push_back(std::move(amount));
        row.children.push_back(leaf("note", som + ".note[0]", host::kField, "n"));
        root.children.push_back(std::move(row));
    }
    root.children.push_back(leaf("choice", "form1[0].choice[0]", host::kExclGroup, "1"));
    auto sub = leaf("sub", "form1[0].sub[0]", host::kSubform, "");
    sub.children.push_back(leaf("deep", "form1[0].sub[0].deep[0]", host::kField, "d"));
    root.children.push_back(std::move(sub));
    return std::make_shared<const host::XfaNode>(std::move(root));
}

session::XfaSession& current() {
    static auto* s = new session::XfaSession(session::HostSettings{"Fuzz", 0, 2, false});
    return *s;
}

void check(const dovel_js::xfa::model::XfaOutcome& out, session::XfaSession& s) {
    dovel_fuzz::check(out.effects.size() <= host::kMaxEffects, "too many effects");
    dovel_fuzz::check(out.console.size() <= host::kMaxConsole, "too many console lines");
    if (out.value)
        dovel_fuzz::check(out.value->size() <= 4 * dovel_js::xfa::model::kClipValueChars,
                          "value too long");
    if (out.truthy) dovel_fuzz::check(out.value.has_value(), "truth without a value");
    if (out.fatal) {
        dovel_fuzz::check(out.error.has_value(), "fatal outcome without a reason");
        dovel_fuzz::check(s.dead_reason() == out.error, "fatal outcome without a dead session");
        dovel_fuzz::check(!s.has_worker(), "dead session keeps its worker");
    } else {
        dovel_fuzz::check(!s.dead_reason().has_value(), "dead session answered without fatal");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kEvents[] = {"click",     "enter",      "exit",     "change",
                                          "calculate", "initialize", "validate", "layoutReady"};
    dovel_fuzz::Input in(data, size);
    const std::uint8_t rows = in.byte();
    const std::uint64_t loops = static_cast<std::uint64_t>(in.byte()) * 64;
    const std::uint64_t depth = in.byte();
    const char* event = kEvents[in.byte() % 8];
    const auto rest = in.rest();
    const std::string source(reinterpret_cast<const char*>(rest.data()), rest.size());
    const auto form = snapshot(rows);
    for (const bool formcalc : {false, true}) {
        session::Script script;
        script.source = source;
        script.event = {event, rows % 2 ? "form1[0].row[0].amount[0]" : "form1[0].sub[0].deep[0]",
                        "new", "old"};
        script.limit = session::Duration::of_millis(250);
        script.form = form;
        script.loop_limit = loops;
        script.recursion_limit = depth;
        script.formcalc = formcalc;
        auto& s = current();
        const auto out = s.run(std::move(script));
        check(out, s);
        if (s.dead_reason()) s = session::XfaSession(session::HostSettings{"Fuzz", 0, 2, false});
    }
    return 0;
}
