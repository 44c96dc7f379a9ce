// Open bytes in a session and ask what the document tools ask: the security
// report, repairs, revisions, a named destination from the first input byte,
// then an update and a full save with their verification and adoption. No
// input may end the process, and saved bytes that pass the check must be
// adopted.
#include <string>

#include "automation/links.h"
#include "automation/summary.h"
#include "common.h"
#include "engine/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::string name(1, static_cast<char>('A' + in.byte() % 26));
    const auto rest = in.rest();
    dovel_engine::session::Session s;
    auto id = s.open("f.pdf", std::nullopt, dovel_fuzz::buffer(rest), std::nullopt);
    if (!id) return 0;
    const auto* doc = s.get(*id);
    (void)dovel_automation::json::security(*doc);
    (void)doc->repair_log();
    (void)doc->revision_ends();
    dovel_render::inspect::model::RemoteDestination dest{
        dovel_render::inspect::model::RemoteDestination::Named{name}};
    (void)dovel_automation::links::destination_report(*doc, dest);
    for (bool full : {false, true}) {
        auto bytes = full ? s.save_full_bytes(*id) : s.save_bytes(*id);
        if (!bytes) continue;
        if (!s.check_save(*id, *bytes)) continue;
        if (!s.mark_saved(*id, *bytes, std::nullopt)) dovel_fuzz::fail("checked bytes were not adopted");
    }
    return 0;
}
