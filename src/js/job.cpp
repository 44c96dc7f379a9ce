/*
 * Runs a script job against a kept engine context and reports every way of not running it as an
 * ordinary Outcome. A job passes the source check and the document-script budget before any script
 * runs. It then either reuses the context whose stored script list equals its own, or builds a new
 * one, runs the document scripts as an Open event, runs the job itself and merges the two
 * outcomes. What Open did to the fields reaches the main run through the context's host cell. The
 * English re-run shares the source check and the plan, but not the kept context.
 */
#include "js/job.h"

#include <limits>

#include <fmt/format.h>

#include "js/format.h"
#include "js/run.h"

namespace dovel_js::session {
namespace {

// The event's own value and change go back unaltered beside the error. A caller that must not hand
// them back clears both afterwards.
model::Outcome refused(const model::Event& event, std::string error) {
    model::Outcome out;
    out.value = event.value;
    out.change_text = event.change;
    out.error = std::move(error);
    return out;
}

bool over_budget(const std::vector<std::string>& scripts) {
    if (scripts.size() > kMaxDocScripts) return true;
    std::uint64_t total = 0;
    for (const auto& s : scripts) {
        // Compares with what is left instead of adding first: `total` never passes the limit, so
        // the subtraction cannot wrap. With 1,000,000 of the 1,048,576 bytes used, a script of
        // 48,576 bytes still fits and one of 48,577 does not.
        if (s.size() > kMaxDocScriptBytes - total) return true;
        total += s.size();
    }
    return false;
}

bool same_field(const model::FieldState& a, const model::FieldState& b) {
    // Identity decides only when both snapshots carry one; otherwise equal names are enough.
    if (a.identity && b.identity) return *a.identity == *b.identity;
    return a.name == b.name;
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The Open run's outcome merged into the main run's.
model::Outcome merge(model::Outcome open, model::Outcome main) {
    // A field changed by both runs keeps the main run's snapshot, which is the later one. Fields
    // only Open changed are added at the end, and the growing list is searched, so a repeat within
    // Open's own list is dropped too.
    for (auto& f : open.changed) {
        bool held = false;
        for (const auto& g : main.changed) held = held || same_field(f, g);
        if (!held) main.changed.push_back(std::move(f));
    }
    // Open's entries go in front and the joined list moves back, so messages, console lines and
    // requests stay in the order the scripts produced them.
    append(open.messages, std::move(main.messages));
    main.messages = std::move(open.messages);
    append(open.console, std::move(main.console));
    main.console = std::move(open.console);
    append(open.requests, std::move(main.requests));
    main.requests = std::move(open.requests);
    main.errors = std::move(open.errors);
    if (!main.error) main.error = std::move(open.error);
    main.reset_limited = main.reset_limited || open.reset_limited;
    main.calculation_stopped = main.calculation_stopped || open.calculation_stopped;
    return main;
}

}  // namespace

void precheck(const std::vector<std::string>& scripts, RunPlan& plan) {
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        // The position in the document's list travels with each entry: if the second of three
        // scripts is refused, `accepted` holds 0 and 2, and `refused` holds 1 with its reason.
        if (auto why = run::refuse(scripts[i]))
            plan.refused.emplace_back(i, std::move(*why));
        else
            plan.accepted.emplace_back(i, scripts[i]);
    }
}

void Realm::empty() {
    context_.reset();
    scripts_.clear();
}

model::Outcome Realm::run_job(Job job) {
    model::Outcome out;
    // Each return of run_job calls this first. On a context that is kept, it swaps the field
    // snapshots for an empty list, so they are not held between jobs.
    auto finish = [&] {
        if (!context_) return;
        if (context_->memory_exceeded()) {
            // The heap may be exhausted: the next job builds a fresh realm.
            empty();
            return;
        }
        if (auto h = context_->host_data().get<host::Cell>())
            h->host().fields = std::make_shared<const std::vector<model::FieldState>>();
    };
    if (auto why = run::refuse(job.source)) {
        out = refused(job.event, std::move(*why));
        out.not_started = true;
        finish();
        return out;
    }
    if (over_budget(job.doc_scripts)) {
        out = refused(job.event, kDocScriptsBudget);
        out.value.clear();
        out.change_text.clear();
        out.incomplete = out.not_started = true;
        finish();
        return out;
    }
    RunPlan plan;
    plan.calculations = job.calc_scripts;
    if (context_) context_->set_cancel(cancel_);
    // The lists must match in text and order. The plan then has no accepted scripts and `install`
    // stays false, because the document scripts already ran in this context.
    if (context_ && scripts_ == job.doc_scripts) {
        out = run::run_in_context(*context_, job.source, job.event, job.doc, job.fields, plan, engine::kLoopLimit,
                                  engine::kRecursionLimit);
        finish();
        return out;
    }
    // Made in a local first: if no heap can be had, the old context and its script list still
    // belong together.
    auto fresh = engine::Context::make(engine::Hooks::NoCodeFromStrings);
    if (!fresh) {
        out = refused(job.event, kNoHeap);
        out.value.clear();
        out.change_text.clear();
        out.incomplete = out.not_started = true;
        finish();
        return out;
    }
    context_ = std::move(fresh);
    context_->set_cancel(cancel_);
    ++builds_;
    scripts_ = job.doc_scripts;
    RunPlan open_plan;
    precheck(job.doc_scripts, open_plan);
    open_plan.calculations = job.calc_scripts;
    open_plan.install = true;
    auto open = run::run_in_context(*context_, "", model::Event::doc("Open"), job.doc, job.fields, open_plan,
                                    engine::kLoopLimit, engine::kRecursionLimit);
    if (open.incomplete) {
        finish();
        return open;
    }
    // The main run starts from the fields as Open left them and continues its reset and
    // calculation counts instead of starting again at zero.
    host::Fields fields = job.fields;
    if (auto cell = context_->host_data().get<host::Cell>()) {
        fields = cell->host().fields;
        plan.reset_count = cell->host().reset_count;
        plan.calculation_count = cell->host().calculation_count;
    }
    plan.calculation_stopped = open.calculation_stopped;
    auto main = run::run_in_context(*context_, job.source, job.event, job.doc, std::move(fields), plan,
                                    engine::kLoopLimit, engine::kRecursionLimit);
    out = merge(std::move(open), std::move(main));
    finish();
    return out;
}

// Everything happens inside the callback, so the English setting covers the whole run. There is no
// separate Open run to merge: document scripts and source go into one plan, and the context is
// gone on return.
model::Outcome english_rerun(Job job, std::shared_ptr<const std::atomic<bool>> cancel) {
    return format::with_english_printd([&] {
        if (auto why = run::refuse(job.source)) return refused(job.event, std::move(*why));
        RunPlan plan;
        precheck(job.doc_scripts, plan);
        auto context = engine::Context::make(engine::Hooks::NoCodeFromStrings);
        if (!context) return refused(job.event, fmt::format(fmt::runtime(kEngineStart), kNoHeap));
        context->set_cancel(std::move(cancel));
        plan.calculations = job.calc_scripts;
        plan.install = true;
        return run::run_in_context(*context, job.source, job.event, job.doc, job.fields, plan, engine::kLoopLimit,
                                   engine::kRecursionLimit);
    });
}

}  // namespace dovel_js::session
