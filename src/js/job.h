// One script job on a document's worker: the realm kept between jobs (one
// engine context, built with the document-level scripts it ran), the plan
// of one run in it, and the English re-run in a context of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "js/engine.h"
#include "js/host.h"
#include "js/model.h"

namespace dovel_js::session {

// Document-level scripts one realm may be built with.
inline constexpr std::size_t kMaxDocScripts = 1024;
inline constexpr std::uint64_t kMaxDocScriptBytes = 1048576;
inline constexpr const char* kDocScriptsBudget = "document scripts exceed their budget";
inline constexpr const char* kEngineStart = "the script engine could not start: {}";
// What the engine says when a heap cannot be made.
inline constexpr const char* kNoHeap = "Error: the script engine could not make a heap";

struct RunPlan {
    std::vector<std::pair<std::uint64_t, std::string>> accepted;
    std::vector<std::pair<std::uint64_t, std::string>> refused;
    std::vector<std::pair<std::size_t, std::string>> calculations;
    std::uint64_t reset_count = 0;
    std::uint64_t calculation_count = 0;
    bool install = false;
    bool calculation_stopped = false;
};

struct Job {
    model::Event event;
    std::string source;
    model::DocInfo doc;
    std::vector<std::string> doc_scripts;
    std::vector<std::pair<std::size_t, std::string>> calc_scripts;
    host::Fields fields = std::make_shared<const std::vector<model::FieldState>>();
};

// The pre-check of each document-level script, into the plan's lists.
void precheck(const std::vector<std::string>& scripts, RunPlan& plan);

class Realm {
public:
    // Runs a job, reusing the context when the document-level scripts are
    // the ones it was built with, else building one and running them first.
    model::Outcome run_job(Job job);
    // Drops the context.
    void empty();
    bool has_context() const { return context_ != nullptr; }
    engine::Context* context() { return context_.get(); }
    // The cancel flag every later run polls (none: never cancelled).
    void set_cancel(std::shared_ptr<const std::atomic<bool>> flag) { cancel_ = std::move(flag); }
    // How many contexts this realm has built (for callers and tests).
    std::uint64_t builds() const { return builds_; }

private:
    std::unique_ptr<engine::Context> context_;
    std::vector<std::string> scripts_;
    std::uint64_t builds_ = 0;
    std::shared_ptr<const std::atomic<bool>> cancel_;
};

// A job with English date names, in a context of its own, polling `cancel`
// (none: never cancelled).
model::Outcome english_rerun(Job job, std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

}  // namespace dovel_js::session
