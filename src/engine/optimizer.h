// The optimisation job: an optimised, complete new file made from a private
// copy of an open document. `Session::optimize_job` takes what the job needs
// without changing the document; `OptimizeJob::work` then clears typed
// passwords in its copy, runs the optimiser, merges identical resources and
// writes the copy in full, reporting each stage to a callback that may
// cancel. The open document, its history and its display bytes are never
// touched, whatever the outcome.
// Kinds of hidden information asked for are removed from the copy first.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/file_id.h"
#include "engine/error.h"
#include "optimize/lib.h"
#include "redact/sanitize.h"

namespace dovel_engine::optimizer {

// The progress the job reports, in the order it happens.
struct OptimizeStage {
    enum class Kind : std::uint8_t {
        RemoveHidden,  // 0: before hidden information is removed
        Pages,         // 1: a page examined for image strips (done, total)
        Stack,         // 2: strips on a page being merged
        Images,        // 3: image progress (done, total)
        Cleanup,       // 4: before a clean-up pass of the optimiser
        Merge,         // 5: before identical resources are merged
        Write,         // 6: before the file is written
    };
    using enum Kind;
    Kind kind = Kind::RemoveHidden;
    std::uint64_t done = 0;   // Pages and Images only
    std::uint64_t total = 0;  // Pages and Images only

    // The stage number, 0 to 6.
    std::uint8_t number() const { return static_cast<std::uint8_t>(kind); }
    // The job's stage for one of the optimiser's.
    static OptimizeStage of(const dovel_optimize::Stage& stage);
    friend bool operator==(const OptimizeStage&, const OptimizeStage&) = default;
};

// Answers false to cancel the job.
using Progress = std::function<bool(const OptimizeStage&)>;

// What one job made.
struct OptimizeOutcome {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    // (kind, count) of the hidden information removed; empty when none was
    // asked for or none was found.
    std::vector<std::pair<dovel_redact::sanitize::Hidden, std::uint64_t>> hidden;
    dovel_optimize::Stats stats;
    // Identical resources merged into one.
    std::uint64_t merged_objects = 0;
    // The copy mends what the file holds wrongly (a page tree naming a node
    // twice, objects found away from their index entries): handed on in
    // place of the file whatever its size.
    bool repaired = false;
};

// One optimisation, made by `Session::optimize_job` and worked once.
struct OptimizeJob {
    dovel_optimize::Settings settings;
    dovel_cos::document::Document document;
    std::vector<dovel_redact::sanitize::Hidden> hidden;
    // The full save's options: the modification date, the session's
    // identifier seed and object streams unless the target is PDF 1.4.
    dovel_cos::writer::WriteOptions write_options;
    // The pages the session shows, which the written file must hold, and the
    // password it reopens with.
    std::uint64_t pages = 0;
    std::optional<std::string> password;

    // Runs the stages in order; the first failure ends the job and nothing
    // of it remains. Errors: "the edited document could not be written: {}"
    // (clearing passwords, writing), "cancelled", the optimiser's own text,
    // "the edited document could not be reopened: {}" where the written file
    // does not hold the session's pages (nothing is written then).
    std::expected<OptimizeOutcome, error::EditError> work(Progress progress) &&;
};

// The save options a job with these settings writes with, from the
// session's options of a full save (date, seed, object streams on).
dovel_cos::writer::WriteOptions job_write_options(dovel_cos::writer::WriteOptions full,
                                                  const dovel_optimize::Settings& settings);

}  // namespace dovel_engine::optimizer
