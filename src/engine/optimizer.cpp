/*
 * Turns an open document into the bytes of an optimised file in two steps. The session first
 * gathers a clone of the document, the settings, the save options, the expected page count and the
 * password into a job. The job's work then clears passwords, untangles the page tree, removes
 * hidden information if asked, optimises, merges duplicates, writes and checks the result, in that
 * order. Each step changes the same clone, which the writer finally consumes. A progress callback
 * that answers false ends the work as cancelled. The session's calls at the end run both steps in
 * one go.
 */
#include "engine/optimizer.h"

#include <fmt/format.h>

#include "cos/full_save.h"
#include "engine/doc_state.h"
#include "engine/draws_text.h"
#include "engine/session.h"
#include "forms/passwords.h"
#include "organize/dedupe.h"
#include "platform/progress.h"
#include "render/inspect/core.h"
#include "xfa/data/passwords.h"

namespace dovel_engine::optimizer {

namespace {

using error::EditError;

// One error for both ways of cancelling: the job's own progress calls and the optimiser's.
std::unexpected<EditError> cancelled() { return std::unexpected(EditError(EditError::Cancelled{})); }

}  // namespace

OptimizeStage OptimizeStage::of(const dovel_optimize::Stage& stage) {
    using S = dovel_optimize::Stage::Kind;
    switch (stage.kind) {
        case S::Pages: return {Kind::Pages, stage.done, stage.total};
        case S::Images: return {Kind::Images, stage.done, stage.total};
        case S::Stack: return {Kind::Stack, 0, 0};
        // Leaves the switch for the return below, which also gives a value for a kind outside the
        // enumerators.
        case S::Cleanup: break;
    }
    return {Kind::Cleanup, 0, 0};
}

dovel_cos::writer::WriteOptions job_write_options(dovel_cos::writer::WriteOptions full,
                                                  const dovel_optimize::Settings& settings) {
    // Object streams came with PDF 1.5, so a 1.4 target turns them off even when the settings ask
    // for them. The incoming value is overwritten either way.
    full.object_streams =
        settings.object_streams && settings.compatibility != dovel_optimize::Compatibility::V1_4;
    full.skip_unlinked_additions = false;
    full.strongest_compression = settings.recompress_flate;
    return full;
}

// Callable on an rvalue because it uses the job up: the document is moved into the writer near the
// end.
std::expected<OptimizeOutcome, EditError> OptimizeJob::work(Progress progress) && {
    // Passwords can sit in form field values and in XFA data, so both are cleared, before the
    // first progress report. If either fails, no file is made.
    if (auto cleared = dovel_forms::values::clear_password_values(document); !cleared) {
        return std::unexpected(EditError::write_failed(cleared.error().message()));
    }
    if (auto cleared = dovel_xfa::data::passwords::clear_password_values(document); !cleared) {
        return std::unexpected(EditError::write_failed(cleared.error().message()));
    }
    auto untangled = doc_state::untangle_pages(document);
    if (!untangled) return std::unexpected(untangled.error());
    OptimizeOutcome out;
    // Relaxed order is enough, as just this one value is read and no other data depends on it.
    out.repaired = *untangled || (document.named && document.named->misplaced.load(std::memory_order_relaxed));
    // With no kinds asked for, the stage is not reported and no backup clone is made.
    if (!hidden.empty()) {
        if (!progress(OptimizeStage{OptimizeStage::RemoveHidden})) return cancelled();
        // The removal stops at its first refusal: nothing to remove puts
        // the copy back, any other refusal ends the job.
        dovel_cos::document::Document backup = document.clone();
        // Works on the document in place and may have changed part of it before refusing, hence
        // the clone taken beforehand.
        auto removed = dovel_redact::sanitize::remove_hidden(document, hidden);
        if (removed) {
            out.hidden = std::move(*removed);
        } else if (removed.error().kind() == dovel_redact::RedactError::Kind::NoMarks) {
            // Not a failure: out.hidden stays empty and the job goes on with the restored copy.
            document = std::move(backup);
        } else {
            return std::unexpected(EditError(std::move(removed.error())));
        }
    }
    // The lambda translates each optimiser stage and hands the callback's answer back, so a false
    // one returns here as the Cancelled error tested below.
    auto stats = dovel_optimize::optimize_with_progress(
        document, settings, [&progress](const dovel_optimize::Stage& s) { return progress(OptimizeStage::of(s)); });
    if (!stats) {
        if (stats.error().kind() == dovel_optimize::OptimizeError::Cancelled) return cancelled();
        return std::unexpected(EditError(EditError::Optimize{stats.error().message()}));
    }
    out.stats = *stats;
    if (!progress(OptimizeStage{OptimizeStage::Merge})) return cancelled();
    // Gathered after the optimiser has run, so that merging works on the objects as they now
    // stand.
    const auto objects = session::save::references_of(document, document.object_numbers());
    out.merged_objects = dovel_organize::dedupe::dedupe_resources(document, objects, false);
    if (!progress(OptimizeStage{OptimizeStage::Write})) return cancelled();
    // The document is moved away here; the remaining steps use the written bytes.
    auto written = dovel_cos::writer::write_full(std::move(document), write_options);
    if (!written) return std::unexpected(EditError::write_failed(written.error().message()));
    out.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
    // The copy holds the pages the session shows, or nothing is written.
    if (pages > 0) {
        // Reopens the new bytes with the session's password and compares page counts; an expected
        // count of 0 skips this.
        if (auto checked = dovel_render::inspect::core::check_pages(out.bytes, password, pages); !checked) {
            return std::unexpected(EditError::reopen_failed(checked.error().message()));
        }
    }
    return out;
}

}  // namespace dovel_engine::optimizer

namespace dovel_engine::session {

std::expected<optimizer::OptimizeJob, error::EditError> Session::optimize_job(
    DocId id, const dovel_optimize::Settings& settings, std::vector<dovel_redact::sanitize::Hidden> hidden) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(error::EditError::NoSuchDocument{});
    // A full rewrite would change bytes that a signature covers. This test comes before the editor
    // test, so a signed document gets this error even if it cannot be edited either.
    if (doc->signed_()) return std::unexpected(error::EditError::SignedFullSave{});
    if (!doc->editor) return std::unexpected(error::EditError::not_editable(doc->read_only_text()));
    // A dynamic form unchanged since it was opened is optimised as its file
    // holds it: the copy stays a dynamic form.
    const document::OwnForm* own = doc->unchanged_own_form();
    // Document and page count must come from the same source. A form shown as two laid-out pages
    // may hold one placeholder page in its own file; expecting two would make the final check
    // refuse a correct copy.
    return optimizer::OptimizeJob{settings,
                                  own ? own->cos.clone() : doc->editor->cos.clone(),
                                  std::move(hidden),
                                  optimizer::job_write_options(write_options(false), settings),
                                  own ? own->pages : doc->info().page_count(),
                                  doc->render_password};
}

namespace {

// A stage of the job as a step of the caller's progress: pages and images
// counted, the other stages named; false when the caller called it off.
bool report_stage(const optimizer::OptimizeStage& stage) {
    using K = optimizer::OptimizeStage::Kind;
    switch (stage.kind) {
        case K::Pages:
            // With done 3 and total 10 the text is "page 3".
            return dovel_platform::progress::step(stage.done, stage.total, fmt::format("page {}", stage.done));
        case K::Images:
            return dovel_platform::progress::step(stage.done, stage.total, fmt::format("image {}", stage.done));
        default: return dovel_platform::progress::step(0, 0, "");
    }
}

}  // namespace

std::expected<optimizer::OptimizeOutcome, error::EditError> Session::optimized_bytes(
    DocId id, const dovel_optimize::Settings& settings, std::vector<dovel_redact::sanitize::Hidden> hidden) const {
    auto job = optimize_job(id, settings, std::move(hidden));
    if (!job) return std::unexpected(job.error());
    // The guard wraps the result of work in one of its own. A failure of the guard becomes a
    // message below, while an error from work itself passes through unchanged in *done.
    auto done = doc_state::guard(
        [&job] { return std::move(*job).work(report_stage); });
    if (!done) return std::unexpected(error::EditError::message(done.error().text));
    return std::move(*done);
}

// Uses the Standard preset and removes no hidden information, then hands on the bytes and two of
// the counts.
std::expected<Reduced, error::EditError> Session::reduced_bytes(DocId id) const {
    auto made = optimized_bytes(id, dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings(), {});
    if (!made) return std::unexpected(made.error());
    return Reduced{std::move(made->bytes), made->merged_objects, made->stats.images_refused};
}

}  // namespace dovel_engine::session
