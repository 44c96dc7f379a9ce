/*
 * Takes one closed file through recognition in two halves, with the caller reading the pages in
 * between. The first half loads the bytes into a private session and either settles the file at
 * once or hands back a job; the second writes the page results into that same session's document
 * and saves it. The input bytes travel with the job, so they can be returned untouched.
 */
#include "engine/ocr/files.h"

namespace dovel_engine::ocr {

FileOpen FileJob::open(std::string name, Bytes bytes, const OcrSettings& settings, bool javascript) {
    auto job = std::make_unique<FileJob>();
    job->session.set_javascript(javascript);
    auto opened = job->session.open(std::move(name), std::nullopt, bytes, std::nullopt);
    if (!opened) return opened.error().message();
    job->doc = *opened;
    if (const auto* doc = job->session.get(job->doc); doc && doc->read_only_reason) return *doc->read_only_reason;
    auto ocr = job->session.ocr_job(job->doc, {}, settings);
    if (!ocr) return std::string(kFileUnreadable);
    // force_ocr overrides the skip. The text search comes last in the condition because it may
    // have to go through every page.
    if (!settings.force_ocr && settings.skip_text_files && ocr->has_text()) {
        FileResult left;
        for (const std::size_t p : ocr->order) {
            OcrPage page;
            page.page = p;
            page.skipped = std::string(kFileHasText);
            left.pages.push_back(std::move(page));
        }
        left.skipped = std::string(kFileHasText);
        left.bytes = std::move(bytes);
        return left;
    }
    job->job = std::move(*ocr);
    job->bytes = std::move(bytes);
    return job;
}

std::expected<FileResult, std::string> FileJob::finish(std::unique_ptr<FileJob> job, std::vector<OcrPage> pages) {
    auto applied = job->session.apply_ocr(job->doc, pages);
    if (!applied) return std::unexpected(applied.error().message());
    FileResult result;
    result.pages = std::move(pages);
    if (*applied == 0) {
        result.bytes = std::move(job->bytes);
        return result;
    }
    auto saved = job->session.save_bytes(job->doc);
    if (!saved) return std::unexpected(saved.error().message());
    // The saved bytes are checked against the session's document before they are handed out.
    if (auto checked = job->session.check_save(job->doc, *saved); !checked)
        return std::unexpected(checked.error().message());
    result.bytes = std::move(*saved);
    return result;
}

}  // namespace dovel_engine::ocr
