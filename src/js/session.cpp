#include "js/session.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

#include "platform/thread.h"

namespace dovel_js::session {

std::atomic<std::uint64_t> LIVE_WORKERS{0};

namespace {

std::mutex g_hooks_mutex;
std::shared_ptr<const WorkerHooks> g_hooks;

std::shared_ptr<const WorkerHooks> hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

}  // namespace

void set_worker_hooks_for_tests(std::shared_ptr<const WorkerHooks> h) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(h);
}

// ---- field instances ----

void FieldInstances::sync(const std::vector<PackedRef>& identities) {
    if (identities == last_identities) return;
    const std::set<PackedRef> present(identities.begin(), identities.end());
    last_identities = identities;
    std::erase_if(stamps, [&](const auto& e) { return !present.contains(e.first); });
    for (PackedRef p : present) {
        if (stamps.contains(p)) continue;
        if (last_stamp < std::numeric_limits<std::uint64_t>::max()) ++last_stamp;
        stamps.emplace(p, last_stamp);
    }
}

void FieldInstances::stamp_fields(host::Fields& list) {
    if (!list) list = std::make_shared<const std::vector<model::FieldState>>();
    std::vector<PackedRef> ids;
    ids.reserve(list->size());
    for (const auto& f : *list)
        if (f.identity) ids.push_back(*f.identity);
    sync(ids);
    auto wanted = [&](const model::FieldState& f) -> std::uint64_t {
        if (!f.identity) return 0;
        auto it = stamps.find(*f.identity);
        return it == stamps.end() ? 0 : it->second;
    };
    const bool all_right =
        std::all_of(list->begin(), list->end(), [&](const auto& f) { return f.stamp == wanted(f); });
    if (all_right) return;
    auto own = std::make_shared<std::vector<model::FieldState>>(*list);
    for (auto& f : *own) f.stamp = wanted(f);
    list = std::move(own);
}

// ---- queues ----

// The job queue: one place; the worker holds the receiving end.
struct JobQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<WorkerJob> slot;
    bool sender_gone = false;
    bool receiver_gone = false;
};

class JobSender {
public:
    explicit JobSender(std::shared_ptr<JobQueue> q) : q_(std::move(q)) {}
    ~JobSender() {
        {
            std::lock_guard lock(q_->mutex);
            q_->sender_gone = true;
        }
        q_->ready.notify_all();
    }
    // Puts the job in the queue without waiting; false when its place is
    // taken or the worker's end is gone (the job is then dropped).
    bool try_send(WorkerJob job) {
        {
            std::lock_guard lock(q_->mutex);
            if (q_->receiver_gone || q_->slot) return false;
            q_->slot = std::move(job);
        }
        q_->ready.notify_all();
        return true;
    }

private:
    std::shared_ptr<JobQueue> q_;
};

namespace {

class JobReceiver {
public:
    explicit JobReceiver(std::shared_ptr<JobQueue> q) : q_(std::move(q)) {}
    JobReceiver(JobReceiver&&) = default;
    ~JobReceiver() {
        if (!q_) return;
        std::lock_guard lock(q_->mutex);
        q_->receiver_gone = true;
        q_->slot.reset();
    }
    // The next job; nothing once no sending end is left.
    std::optional<WorkerJob> receive() {
        std::unique_lock lock(q_->mutex);
        q_->ready.wait(lock, [&] { return q_->slot.has_value() || q_->sender_gone; });
        if (!q_->slot) return std::nullopt;
        std::optional<WorkerJob> job = std::move(q_->slot);
        q_->slot.reset();
        return job;
    }

private:
    std::shared_ptr<JobQueue> q_;
};

}  // namespace

// A run's event queue: unbounded, so the worker never waits on it.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<interaction::InteractiveEvent> items;
    std::uint64_t senders = 0;
    bool receiver_gone = false;
};

class EventSender {
public:
    explicit EventSender(std::shared_ptr<EventQueue> q) : q_(std::move(q)) {
        std::lock_guard lock(q_->mutex);
        ++q_->senders;
    }
    ~EventSender() {
        {
            std::lock_guard lock(q_->mutex);
            --q_->senders;
        }
        q_->ready.notify_all();
    }
    EventSender(const EventSender&) = delete;
    EventSender& operator=(const EventSender&) = delete;
    // False when the run no longer listens.
    bool send(interaction::InteractiveEvent&& ev) {
        {
            std::lock_guard lock(q_->mutex);
            if (q_->receiver_gone) return false;
            q_->items.push_back(std::move(ev));
        }
        q_->ready.notify_all();
        return true;
    }

private:
    std::shared_ptr<EventQueue> q_;
};

namespace {

struct Gone {};
struct Deadline {};
using Received = std::variant<interaction::InteractiveEvent, Gone, Deadline>;

class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<EventQueue> q) : q_(std::move(q)) {}
    // Prompts left unanswered in the queue are closed, so that an abandoned
    // worker does not wait for their answers.
    ~EventReceiver() {
        std::deque<interaction::InteractiveEvent> left;
        {
            std::lock_guard lock(q_->mutex);
            q_->receiver_gone = true;
            left.swap(q_->items);
        }
        for (auto& ev : left)
            if (auto* asked = std::get_if<interaction::Asked>(&ev)) asked->reply->close();
    }
    Received wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(q_->mutex);
        auto ready = [&] { return !q_->items.empty() || q_->senders == 0; };
        if (deadline) {
            if (!q_->ready.wait_until(lock, *deadline, ready)) return Deadline{};
        } else {
            q_->ready.wait(lock, ready);
        }
        if (q_->items.empty()) return Gone{};
        auto ev = std::move(q_->items.front());
        q_->items.pop_front();
        return ev;
    }

private:
    std::shared_ptr<EventQueue> q_;
};

// A reserved place in LIVE_WORKERS, given back when dropped.
struct LivePlace {
    LivePlace() = default;
    LivePlace(const LivePlace&) = delete;
    LivePlace& operator=(const LivePlace&) = delete;
    ~LivePlace() { LIVE_WORKERS.fetch_sub(1); }
};

bool reserve_place() {
    std::uint64_t n = LIVE_WORKERS.load();
    for (;;) {
        if (n > kMaxLiveWorkers - 1) return false;
        if (LIVE_WORKERS.compare_exchange_weak(n, n + 1)) return true;
    }
}

model::Outcome stopped_outcome() {
    model::Outcome out;
    out.error = kStopped;
    out.incomplete = true;
    out.rc = true;
    return out;
}

// What the worker thread owns; dropping it unrun releases the same.
struct WorkerBody {
    std::optional<JobReceiver> jobs;
    std::shared_ptr<const void> token;
    std::shared_ptr<std::atomic<bool>> busy;
    std::unique_ptr<LivePlace> place;

    void run() {
        auto realm = std::make_unique<Realm>();
        while (auto next = jobs->receive()) {
            WorkerJob job = std::move(*next);
            if (job.fresh) realm->empty();
            const bool english = job.request.english;
            if (!english) {
                std::shared_ptr<EventSender> events = job.events;
                interaction::set_host(interaction::Channel(
                    [events](interaction::InteractiveEvent&& ev) { return events->send(std::move(ev)); }));
            }
            model::Outcome out;
            bool fault = false;
            const auto seams = hooks();
            try {
                if (seams && seams->before_job) seams->before_job();
                if (!job.request.job) throw std::logic_error("a run without a job");
                if (english) {
                    out = english_rerun(std::move(*job.request.job), job.cancel);
                } else {
                    realm->set_cancel(job.cancel);
                    out = realm->run_job(std::move(*job.request.job));
                    realm->set_cancel(nullptr);
                }
            } catch (...) {
                fault = true;
            }
            interaction::set_host(std::nullopt);
            if (fault) {
                try {
                    realm->empty();
                } catch (...) {
                    realm.release();  // an engine that cannot be torn down is left behind
                    realm = std::make_unique<Realm>();
                }
                out = stopped_outcome();
            }
            busy->store(false);
            job.events->send(interaction::Finished{std::move(out)});
            job.events.reset();
            if (seams && seams->after_job) seams->after_job();
        }
        realm.reset();
        place.reset();
        token.reset();
        jobs.reset();
        busy.reset();
    }
};

}  // namespace

model::Outcome refusal(std::string error) {
    model::Outcome out;
    out.error = std::move(error);
    out.incomplete = true;
    out.not_started = true;
    out.rc = false;
    return out;
}

// ---- the session ----

ScriptSession::ScriptSession()
    : busy(std::make_shared<std::atomic<bool>>(false)),
      pending(std::make_shared<std::atomic<bool>>(false)),
      icon_table(std::make_shared<const IconHandles>()) {}

ScriptSession::~ScriptSession() = default;
ScriptSession::ScriptSession(ScriptSession&&) noexcept = default;
ScriptSession& ScriptSession::operator=(ScriptSession&&) noexcept = default;

model::Outcome ScriptSession::run(Job job, Answers answers) {
    return run_with_limit(std::move(job), std::move(answers), kRunLimit);
}

model::Outcome ScriptSession::run_with_limit(Job job, Answers answers, Limit limit) {
    return run_timed(WorkerRequest{false, std::make_unique<Job>(std::move(job))}, std::move(answers), limit);
}

model::Outcome ScriptSession::run_english_retry(Job job, Limit limit) {
    return run_timed(WorkerRequest{true, std::make_unique<Job>(std::move(job))}, {}, limit);
}

ScriptSession ScriptSession::fresh_realm() {
    ScriptSession next;
    next.worker = std::move(worker);
    next.busy = busy;
    next.last_worker = last_worker;
    next.fresh = true;
    return next;
}

void ScriptSession::reset_after_refusal() { *this = fresh_realm(); }

void ScriptSession::retire_icon_handles() {
    ++icon_generation;
    icon_table = std::make_shared<const IconHandles>();
    icons_full = false;
}

std::optional<model::Outcome> ScriptSession::start_worker() {
    if (!last_worker.expired()) return refusal(kStillStopping);
    auto queue = std::make_shared<JobQueue>();
    if (!reserve_place()) return refusal(kWorkerLimit);
    auto body = std::make_shared<WorkerBody>();
    body->place = std::make_unique<LivePlace>();
    body->jobs.emplace(queue);
    auto token = std::make_shared<const int>(0);
    last_worker = token;
    body->token = std::move(token);
    body->busy = busy;
    auto sender = std::make_unique<JobSender>(queue);
    auto started = dovel_platform::thread::start_detached(kThreadName, kWorkerStackBytes,
                                                          [body]() mutable {
                                                              body->run();
                                                              body.reset();
                                                          });
    if (!started) return refusal(started.error().message());
    worker = std::move(sender);
    return std::nullopt;
}

model::Outcome ScriptSession::run_timed(WorkerRequest request, Answers answers, Limit limit) {
    using Clock = std::chrono::steady_clock;
    // 1-3.
    if (limit <= Limit::zero()) return refusal(kNoTime);
    const auto start = Clock::now();
    if (busy->load()) return refusal(kActive);
    // 4.
    if (!worker) {
        if (auto refused = start_worker()) return std::move(*refused);
    }
    // 5.
    bool expected = false;
    if (!pending->compare_exchange_strong(expected, true)) return refusal(kActive);
    struct ClearPending {
        std::atomic<bool>& flag;
        ~ClearPending() { flag.exchange(false); }
    } clear_pending{*pending};
    // 6.
    if (!request.english && request.job) {
        Job& job = *request.job;
        stamp_fields(job.fields);
        std::vector<std::uint64_t> added;
        for (const auto& f : *job.fields) {
            if (!f.icon || icon_table->contains(*f.icon)) continue;
            if (std::find(added.begin(), added.end(), *f.icon) != added.end()) continue;
            if (icon_table->size() + added.size() >= kMaxIconHandles) {
                icons_full = true;
                break;
            }
            added.push_back(*f.icon);
        }
        if (!added.empty()) {
            auto own = std::make_shared<IconHandles>(*icon_table);
            for (auto h : added) own->emplace(h, 0);
            icon_table = std::move(own);
        }
        job.doc.icon_table = icon_table;
        job.doc.icon_generation = icon_generation;
    }
    // 7.
    auto queue = std::make_shared<EventQueue>();
    auto events = std::make_shared<EventSender>(queue);
    EventReceiver receiver(queue);
    // 8.
    if (!worker) return refusal(kUnavailable);
    // 9.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    busy->exchange(true);
    if (!worker->try_send(WorkerJob{std::move(events), std::move(request), fresh, cancel})) {
        busy->exchange(false);
        return refusal(kDisconnected);
    }
    // 10.
    fresh = false;
    // 11.
    std::size_t next_answer = 0;
    for (;;) {
        const auto elapsed = Clock::now() - start;
        Received got = Deadline{};
        if (elapsed < limit) {
            const auto remaining = std::chrono::duration_cast<Clock::duration>(limit - elapsed);
            std::optional<Clock::time_point> deadline;
            const auto now = Clock::now();
            if (remaining < Clock::time_point::max() - now) deadline = now + remaining;
            got = receiver.wait(deadline);
        }
        if (auto* ev = std::get_if<interaction::InteractiveEvent>(&got)) {
            if (auto* asked = std::get_if<interaction::Asked>(ev)) {
                std::optional<std::string> answer;
                if (next_answer < answers.size()) answer = answers[next_answer];
                ++next_answer;
                asked->reply->answer(std::move(answer));
                continue;
            }
            return std::move(std::get<interaction::Finished>(*ev).outcome);
        }
        // Deadline or a vanished worker: abandon it. The cancel flag stops
        // the script at the engine's next check, also inside a built-in
        // call, so the thread normally ends within moments; a short wait for
        // it lets the next run of this document start a new worker at once.
        cancel->store(true);
        worker.reset();
        const auto grace = std::min<Clock::duration>(kAbandonGrace, std::chrono::duration_cast<Clock::duration>(limit) / 4);
        const auto give_up = Clock::now() + grace;
        while (!last_worker.expired() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        model::Outcome out;
        out.error = kTimedOut;
        out.incomplete = true;
        out.rc = false;
        return out;
    }
}

}  // namespace dovel_js::session
