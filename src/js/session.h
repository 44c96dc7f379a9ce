// A document's script session: the one worker thread ("dovel-document-js")
// that keeps the document's script realm between runs, the run that hands it
// one job at a time under a time limit covering everything, and the records
// that give scripts stable identities across runs (field instance stamps,
// button-icon handles).
//
// A run never fails as a call: every refusal comes back as an `Outcome`
// whose `error` says why. A run that overruns its limit sets the job's
// cancel flag and abandons the worker, which is never killed: the engine
// stops the script at its next check (also inside a long built-in call), the
// worker finds its queue closed and ends; the run waits a moment for that,
// so that the document's next run starts a new worker. At most 16 such threads live in
// the process (`LIVE_WORKERS`).
//
// The thread shows as "dovel-document-" (the system keeps 15 bytes of a
// name; see platform/thread.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "js/host.h"
#include "js/interaction.h"
#include "js/job.h"
#include "js/model.h"

namespace dovel_js::session {

using PackedRef = model::PackedRef;
using IconHandles = std::map<std::uint64_t, std::uint64_t>;

inline constexpr const char* kThreadName = "dovel-document-js";
// Document-script worker threads alive in the process at most.
inline constexpr std::uint64_t kMaxLiveWorkers = 16;
// The worker's stack reservation.
inline constexpr std::size_t kWorkerStackBytes = 67108864;
// The limit of `run`.
inline constexpr std::chrono::seconds kRunLimit{10};
// How long a run that overran waits at most for its abandoned worker to end.
inline constexpr std::chrono::seconds kAbandonGrace{1};
// Icon handles a session's table holds at most.
inline constexpr std::size_t kMaxIconHandles = model::kMaxIconTable;

inline constexpr const char* kNoTime = "script worker had no time remaining";
inline constexpr const char* kActive = "another script is active in this document";
inline constexpr const char* kStillStopping = "the timed-out script is still stopping; retry once it exits";
inline constexpr const char* kWorkerLimit =
    "document script worker limit reached; close a scripted document and retry";
inline constexpr const char* kUnavailable = "script worker unavailable";
inline constexpr const char* kDisconnected = "script worker disconnected";
inline constexpr const char* kTimedOut = "script worker did not complete within its limit";
inline constexpr const char* kStopped = "script engine stopped unexpectedly";

// Document-script worker threads started (or being started) and not yet
// finished.
extern std::atomic<std::uint64_t> LIVE_WORKERS;

// The session's record of field identities and their instance stamps.
// Stamps are given out as 1, 2, 3 ...; stamp 0 marks a snapshot without
// identity. An identity keeps its stamp while every list stamped since
// holds it; one that comes back gets a new, larger stamp.
class FieldInstances {
public:
    std::vector<PackedRef> last_identities;
    std::unordered_map<PackedRef, std::uint64_t> stamps;
    std::uint64_t last_stamp = 0;

    // Follows a new list of identities (in field order, repeats included):
    // nothing when it equals the last one; otherwise stamps of identities
    // no longer present go and new ones get stamps in ascending order.
    void sync(const std::vector<PackedRef>& identities);
    // Gives every snapshot of the list the stamp of its identity; the list is
    // copied only when some stamp must change.
    void stamp_fields(host::Fields& list);
};

// What a run asks of the worker: its one kind, a run of `job` (with English
// date names when `english`).
struct WorkerRequest {
    bool english = false;
    std::unique_ptr<Job> job;
};

class JobSender;
class EventSender;

// The message on the job queue.
struct WorkerJob {
    std::shared_ptr<EventSender> events;
    WorkerRequest request;
    bool fresh = false;
    // Set by the run when it gives up waiting; the engine polls it.
    std::shared_ptr<std::atomic<bool>> cancel;
};

using Answers = std::vector<std::optional<std::string>>;
using Limit = std::chrono::nanoseconds;

class ScriptSession {
public:
    ScriptSession();
    ~ScriptSession();
    ScriptSession(ScriptSession&&) noexcept;
    ScriptSession& operator=(ScriptSession&&) noexcept;
    ScriptSession(const ScriptSession&) = delete;
    ScriptSession& operator=(const ScriptSession&) = delete;

    // A run of `job` under 10 seconds, answering its prompts from `answers`.
    model::Outcome run(Job job, Answers answers);
    model::Outcome run_with_limit(Job job, Answers answers, Limit limit);
    // The job again with English date names, no prompts forwarded, leaving
    // the realm, the stamps and the icon table alone.
    model::Outcome run_english_retry(Job job, Limit limit);

    // A new session taking over this one's worker (this one keeps none);
    // its next job starts in a fresh realm with empty field records.
    ScriptSession fresh_realm();
    // Replaces this session, in place, by `fresh_realm()`.
    void reset_after_refusal();
    bool is_pending() const { return pending->load(); }
    // Stamps a snapshot list with the session's field records.
    void stamp_fields(host::Fields& list) { field_instances.stamp_fields(list); }
    // A new icon generation with an empty table; holders of the old table
    // keep it unchanged.
    void retire_icon_handles();
    bool has_worker() const { return worker != nullptr; }

    std::unique_ptr<JobSender> worker;
    FieldInstances field_instances;
    std::shared_ptr<std::atomic<bool>> busy;
    std::shared_ptr<std::atomic<bool>> pending;
    std::weak_ptr<const void> last_worker;
    model::IconTable icon_table;
    std::uint64_t icon_generation = 0;
    bool fresh = false;
    bool icons_full = false;

private:
    model::Outcome run_timed(WorkerRequest request, Answers answers, Limit limit);
    std::optional<model::Outcome> start_worker();
};

// The session as a document shares it: behind its mutex. A failure that
// unwinds while a `Lock` is held poisons the session.
struct Guarded {
    std::mutex mutex;
    ScriptSession session;
    std::atomic<bool> poisoned{false};

    class Lock {
    public:
        explicit Lock(Guarded& g) : g_(g), lock_(g.mutex), unwinding_(std::uncaught_exceptions()) {}
        ~Lock() {
            if (std::uncaught_exceptions() > unwinding_) g_.poisoned.store(true);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ScriptSession& session() { return g_.session; }
        ScriptSession* operator->() { return &g_.session; }

    private:
        Guarded& g_;
        std::unique_lock<std::mutex> lock_;
        int unwinding_;
    };
    Lock lock() { return Lock(*this); }
    bool is_poisoned() const { return poisoned.load(); }
};
using SharedScriptSession = std::shared_ptr<Guarded>;

inline SharedScriptSession fresh() { return std::make_shared<Guarded>(); }

// Test seams: every worker calls `before_job` inside its fault guard just
// before it executes a job, and `after_job` once it has sent the outcome.
struct WorkerHooks {
    std::function<void()> before_job;
    std::function<void()> after_job;
};
void set_worker_hooks_for_tests(std::shared_ptr<const WorkerHooks> hooks);

// The outcome of a run refused before its script started.
model::Outcome refusal(std::string error);

}  // namespace dovel_js::session
