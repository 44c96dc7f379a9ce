// Scanned-page clean-up over a document from bytes opened in a session (the
// first byte picks the level and the two switches): the job over every
// page, its work with a progress callback that counts the targets, the
// outcome applied, then undone; the write-back refused once a target is no
// longer an image.
#include <algorithm>
#include <string>

#include "common.h"
#include "engine/edit.h"
#include "engine/scan_clean.h"
#include "engine/session.h"

namespace {

using dovel_engine::scan_clean::ScanCleanReport;

bool ascending_unique(const std::vector<std::uint64_t>& v) {
    return std::adjacent_find(v.begin(), v.end(), [](auto a, auto b) { return a >= b; }) == v.end();
}

void check_report(const ScanCleanReport& r, std::size_t pages) {
    dovel_fuzz::check(ascending_unique(r.pages_cleaned), "cleaned pages not ascending and unique");
    dovel_fuzz::check(ascending_unique(r.not_scanned), "pages that are no scans not ascending and unique");
    for (auto p : r.pages_cleaned) dovel_fuzz::check(p < pages, "a cleaned page past the end");
    for (auto p : r.not_scanned) dovel_fuzz::check(p < pages, "a page that is no scan past the end");
    for (std::size_t i = 0; i < r.skipped.size(); ++i) {
        const auto& s = r.skipped[i];
        dovel_fuzz::check(s.reason.starts_with("it"), "a reason that doesn't start with it");
        dovel_fuzz::check(!s.pages.empty() && ascending_unique(s.pages), "a skipped picture's pages");
        if (i > 0) dovel_fuzz::check(r.skipped[i - 1].pages.front() <= s.pages.front(), "skipped pictures not in page order");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    dovel_engine::scan_clean::ScanCleanSettings settings = dovel_engine::scan_clean::ScanCleanSettings::at(choice % 101);
    if (choice & 0x80) settings.despeckle = !settings.despeckle;
    dovel_engine::session::Session s;
    auto id = s.open("f.pdf", std::nullopt, dovel_fuzz::buffer(in.rest()), std::nullopt);
    if (!id) return 0;
    const std::size_t pages = s.get(*id)->page_count();
    auto job = s.scan_clean_job(*id, {}, settings);
    if (!job) {
        dovel_fuzz::check(!job.error().message().empty(), "a refused job without a message");
        return 0;
    }
    const std::size_t targets = job->targets.size();
    std::size_t calls = 0;
    auto worked = std::move(*job).work([&](std::size_t done, std::size_t total) {
        dovel_fuzz::check(done == calls && total == targets, "progress out of step");
        ++calls;
        return true;
    });
    if (!worked) return 0;
    dovel_fuzz::check(calls == targets, "a target without progress");
    dovel_fuzz::check(worked->report.images == worked->changes.size(), "images counted apart from the changes");
    check_report(worked->report, pages);
    auto changes = worked->changes;
    const auto generation = s.get(*id)->display_generation;
    auto applied = s.apply_scan_clean(*id, std::move(*worked));
    if (!applied) return 0;
    if (changes.empty()) {
        dovel_fuzz::check(s.get(*id)->display_generation == generation, "an edit made without changes");
        return 0;
    }
    for (const auto& [ref, stream] : changes) {
        const auto now = s.get(*id)->editor->cos.get(ref.num, ref.generation);
        dovel_fuzz::check(now && now->as_stream(), "a written-back image is no stream");
        dovel_fuzz::check(now->as_stream()->dict.int_("Width") == stream.dict.int_("Width"), "an image changed size");
    }
    (void)s.undo(*id);
    // The same changes aimed at the catalog are refused whole.
    if (auto root = s.get(*id)->editor->cos.root()) {
        changes.emplace_back(*root, changes.front().second);
        auto refused = s.apply(*id, dovel_engine::edit::Edit{dovel_engine::edit::CleanScan{changes}});
        dovel_fuzz::check(!refused, "a write-back over the catalog succeeded");
    }
    return 0;
}
