// Scanned pages cleaned up in place: the session's three stages (the job
// over a private copy, then applying a worked job's replacements) and the
// three in a row.
#include <algorithm>

#include <fmt/format.h>

#include "engine/doc_state.h"
#include "engine/scan_clean.h"
#include "engine/session.h"

namespace dovel_engine::session {

using error::EditError;

// Builds the job without touching the document: the checks come first, then the wanted pages are
// classified over a clone.
std::expected<scan_clean::ScanCleanJob, EditError> Session::scan_clean_job(
    DocId id, const std::vector<std::uint64_t>& pages, const scan_clean::ScanCleanSettings& settings) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
    const auto& cos = doc->editor->cos;
    if (cos.security) {
        if (auto permissions = cos.permissions()) {
            if (auto allowed = edit::run::check_permission(edit::Edit{edit::CleanScan{}}, *permissions); !allowed)
                return std::unexpected(allowed.error());
        }
    }
    const std::uint64_t n = doc->page_count();
    std::vector<std::uint64_t> wanted = pages;
    // An empty list stands for the whole document, as zero-based indexes.
    if (wanted.empty()) {
        wanted.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) wanted[i] = i;
    }
    // Indexes are zero-based but the message counts from one: index 5 of a five-page document
    // reads as page 6.
    for (const std::uint64_t p : wanted)
        if (p >= n)
            return std::unexpected(EditError::message(fmt::format("there is no page {}: the document has {}", p + 1, n)));
    // std::unique drops only equal neighbours, so the sort has to come first: 3, 1, 3 becomes 1,
    // 3.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // The display generation travels with the job, so that apply_scan_clean can tell whether the
    // document changed while the job was worked.
    scan_clean::ScanCleanJob job{cos.clone(), {}, {}, doc->display_generation, settings};
    scan_clean::classify(job, doc->pages(), wanted);
    return job;
}

std::expected<scan_clean::ScanCleanReport, EditError> Session::apply_scan_clean(DocId id,
                                                                               scan_clean::ScanCleanOutcome outcome) {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (doc->display_generation != outcome.generation) return std::unexpected(EditError::message(scan_clean::kChanged));
    // With nothing to replace, the report comes back and no edit is made.
    if (outcome.changes.empty()) return std::move(outcome.report);
    // Only the changes are moved out here; the report stays whole for the return below.
    auto done = apply_reporting(id, edit::Edit{edit::CleanScan{std::move(outcome.changes)}});
    if (!done) return std::unexpected(done.error());
    return std::move(outcome.report);
}

std::expected<scan_clean::ScanCleanReport, EditError> Session::enhance_scanned_pages(
    DocId id, const std::vector<std::uint64_t>& pages, const scan_clean::ScanCleanSettings& settings) {
    auto job = scan_clean_job(id, pages, settings);
    if (!job) return std::unexpected(job.error());
    // Two layers of result: the outer one fails when guard reports a failure, the inner one
    // carries the job's own error. Both are checked before the outcome is unwrapped. The job is
    // consumed by work.
    auto worked = doc_state::guard([&] { return std::move(*job).work([](std::size_t, std::size_t) { return true; }); });
    if (!worked)
        return std::unexpected(EditError::message(
            fmt::format("cleaning up the scans failed unexpectedly ({})", worked.error().text)));
    if (!*worked) return std::unexpected(worked->error());
    return apply_scan_clean(id, std::move(**worked));
}

}  // namespace dovel_engine::session
