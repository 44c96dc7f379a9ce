// Recognised words into the open document: one undoable "Recognize text"
// step of text-layer edits, the staleness test of results held back for
// review, and the low-confidence summary of batch reports.
#include <fmt/format.h>

#include <algorithm>

#include "engine/edit.h"
#include "engine/ocr.h"
#include "engine/session.h"
#include "ocr/confidence.h"
#include "platform/progress.h"

namespace dovel_engine::ocr {

// Gets the counts in one pass and sorts the page numbers at the end. With 0-based pages 4 and 0
// holding two and one low words, the result is the total 3 and the numbers 1 and 5. A page listed
// twice in the input also appears twice.
std::optional<std::pair<std::size_t, std::vector<std::uint64_t>>> low_confidence_pages(
    const std::vector<OcrPage>& pages, float threshold) {
    std::size_t total = 0;
    std::vector<std::uint64_t> numbers;
    for (const auto& page : pages) {
        if (page.skipped) continue;
        const auto low = static_cast<std::size_t>(std::count_if(page.words.begin(), page.words.end(), [&](const auto& w) {
            // A word with no confidence is unknown rather than low, so it never counts.
            return w.confidence && dovel_ocr::confidence::low_confidence(*w.confidence, threshold);
        }));
        if (low == 0) continue;
        total += low;
        numbers.push_back(page.page + 1);
    }
    if (total == 0) return std::nullopt;
    std::sort(numbers.begin(), numbers.end());
    return std::make_pair(total, std::move(numbers));
}

}  // namespace dovel_engine::ocr

namespace dovel_engine::session {

namespace {
constexpr const char* kRecognizeTextLabel = "Recognize text";
}  // namespace

std::expected<std::vector<ocr::OcrPage>, std::string> Session::recognize_text(
    DocId id, const std::vector<std::uint64_t>& pages, ocr::OcrSettings settings) {
    // The settings are moved into the job here, so everything after this line has to use
    // `job->settings`.
    auto job = ocr_job(id, pages, std::move(settings));
    if (!job) return std::unexpected(std::string("no such document"));
    // Checked before the engines are loaded and the pages read, so a read-only document fails
    // early.
    if (const auto* doc = get(id); doc && doc->read_only_reason) return std::unexpected(*doc->read_only_reason);
    auto recognizers = ocr::recognizers(job->settings);
    if (!recognizers) return std::unexpected(std::move(recognizers.error()));
    // The lambda may run on several threads at once; it only shares `recognizers`, which outlives
    // the blocking `run`.
    auto results = std::move(*job).run([&](ocr::OcrShot& shot) { return shot.read(*recognizers); });
    // A cancelled run may hold only part of the pages, so it ends before anything is applied.
    if (dovel_platform::progress::cancelled()) return std::unexpected(std::string(dovel_platform::progress::kCancelled));
    if (auto applied = apply_ocr(id, results); !applied) return std::unexpected(applied.error().message());
    return results;
}

std::expected<std::size_t, error::EditError> Session::apply_ocr(DocId id, const std::vector<ocr::OcrPage>& pages) {
    std::vector<edit::Edit> edits;
    std::size_t count = 0;
    for (const auto& page : pages) {
        count += page.words.size();
        // A page read turned upright shows upright from now on.
        if (page.turned != 0) edits.emplace_back(edit::RotatePages{{page.page}, page.turned});
        // A page without words adds no text edit, so even with `replaces_layer` set its earlier
        // layer stays as it is.
        if (!page.words.empty()) edits.emplace_back(edit::AddOcrText{page.page, page.words, page.replaces_layer});
    }
    // Here the count is 0, since any word would have made an edit. Returning now keeps an empty
    // step out of the undo history.
    if (edits.empty()) return count;
    auto applied = apply_reporting(id, edit::Batch{kRecognizeTextLabel, std::move(edits)});
    if (!applied) return std::unexpected(std::move(applied.error()));
    return count;
}

std::expected<std::size_t, std::string> Session::apply_ocr_checked(DocId id, const std::vector<ocr::OcrPage>& pages,
                                                                   const ocr::DocStamp& stamp) {
    // `stale_reason` looks up the stamp's own document, not `id`, so a mismatch has to be caught
    // first.
    if (stamp.doc != id) return std::unexpected(std::string("the result belongs to another document"));
    if (auto stale = stale_reason(stamp)) return std::unexpected(std::move(*stale));
    auto applied = apply_ocr(id, pages);
    if (!applied) return std::unexpected(applied.error().message());
    return *applied;
}

// Returns the first difference found, or nothing when the result still fits the document.
std::optional<std::string> Session::stale_reason(const ocr::DocStamp& stamp) const {
    const document::Document* doc = get(stamp.doc);
    if (!doc) return "the document is no longer open";
    if (doc->display_bytes != stamp.bytes || doc->display_generation != stamp.generation) return "the document changed since recognition started";
    const std::size_t pages = doc->info().pages.size();
    if (pages != stamp.page_count)
        return fmt::format("the page count changed from {} to {} since recognition started", stamp.page_count, pages);
    // Counted by the stamp's rule, 0 without an editor, so that the two numbers can be compared.
    const std::size_t revisions = doc->editor ? doc->revision_ends().size() : 0;
    if (revisions != stamp.revisions)
        return fmt::format("the document gained revisions ({} \u2192 {}) since recognition started", stamp.revisions,
                           revisions);
    return std::nullopt;
}

}  // namespace dovel_engine::session
