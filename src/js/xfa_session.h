// A document's XFA script session: one worker thread ("dovel-xfa-session",
// shown as "dovel-xfa-sessi") that runs the document's XFA scripts one at a
// time, so that a script that loops or recurses without end can be given up
// on without stopping the caller. The caller hands over one `Script` per
// run and gets an `XfaOutcome` back; `run` never fails as a call.
//
// The session waits with two limits: its own (k × 10 s for a time scale k)
// for the worker to start and for a script to begin, and the script's own
// once it has begun. A worker that overruns is abandoned, never killed or
// joined: its run's cancel flag is set, so the engine stops the script at
// its next check, and the session refuses every later script with the
// reason. A worker that ends on its own (a fault inside) is replaced on the
// next run.
//
// Durations are whole seconds plus nanoseconds, so every time scale can be
// written; a wait whose end the steady clock cannot hold has no end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "js/xfa/host.h"
#include "js/xfa/model.h"

namespace dovel_js::xfa_session {

using xfa::model::XfaEvent;
using xfa::model::XfaOutcome;

inline constexpr const char* kThreadName = "dovel-xfa-session";
// The most nested calls a JavaScript run is given (a larger limit is
// lowered to it); FormCalc has its own lower bound.
inline constexpr std::uint64_t kMaxRecursionLimit = 512;
// The worker's stack: reserved address space, committed as it is used. The
// deepest scripts these limits and the engine's own (JSON, regular
// expressions, the compiler) allow use about 2.2 MiB of it, so a form's
// scripts reserve 16 MiB, not the gigabyte that eight open forms once held.
inline constexpr std::size_t kWorkerStackBytes = 16777216;
// The session limit per unit of time scale.
inline constexpr std::uint64_t kSecondsPerScale = 10;

inline constexpr const char* kCouldNotStart = "the script engine could not start: {}";
inline constexpr const char* kOutOfTurn = "the script engine answered out of turn";
inline constexpr const char* kEngineStopped = "the script engine stopped with an internal error";
inline constexpr const char* kSlowStart = "the script engine took longer than {} s to start";
inline constexpr const char* kAbandoned = "the script ran longer than {:.1f} s and was abandoned";
inline constexpr const char* kScriptStopped = "the script stopped with an internal error";

// A span of time: whole seconds and nanoseconds (below 10^9).
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;

    static constexpr Duration of_seconds(std::uint64_t s) { return {s, 0}; }
    static constexpr Duration of_millis(std::uint64_t ms) {
        return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1000000)};
    }
    double as_seconds() const {
        return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
    }
    // The same span in nanoseconds, or none when it does not fit.
    std::optional<std::chrono::nanoseconds> as_nanos() const;
    friend bool operator==(const Duration&, const Duration&) = default;
};

// "10" for whole seconds, "2.5" otherwise.
std::string seconds_text(Duration d);
// The took-longer-to-start text for a session limit, the ran-longer text
// for a script's limit (one decimal: 3 s gives "3.0").
std::string slow_start_text(Duration limit);
std::string abandoned_text(Duration limit);
// The end of a wait of `d` from now, or none when the clock cannot hold it.
std::optional<std::chrono::steady_clock::time_point> deadline_after(Duration d);

// What the caller tells every script's host about the document.
using HostSettings = xfa::host::Settings;

// One script run, built by the caller and moved into the session.
struct Script {
    std::string source;
    XfaEvent event;
    Duration limit;  // counted from the moment the script's own code begins
    std::shared_ptr<const xfa::host::XfaNode> form;
    std::uint64_t loop_limit = 100000;
    std::uint64_t recursion_limit = 64;  // at most kMaxRecursionLimit for JavaScript
    bool formcalc = false;
    // The page the script's node is on and the page count, in place of the
    // session's settings when given.
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> page_count;
    std::shared_ptr<const xfa::host::NodePages> node_pages;
};

// The replies of the worker, in order.
struct Ready {};
struct Started {};
struct Done {
    std::unique_ptr<XfaOutcome> outcome;
};
using Reply = std::variant<Ready, Started, Done>;

// ---- channels: unbounded first-in-first-out queues between two threads ----

// How long a receiver watches for an item before it sleeps: a script's
// reply and the caller's next script usually come within this, and waking
// a sleeping thread takes longer than either side's work between them.
inline constexpr std::chrono::nanoseconds kWatchBeforeSleep{150000};

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    bool sender_gone = false;
    bool receiver_gone = false;
    // Set (under the mutex) once an item is sent or the sender is gone,
    // cleared when the queue is emptied: what a watching receiver reads.
    std::atomic<bool> signalled{false};
    std::uint64_t sleeps = 0;
};

// Watches `flag` until it is set or about `span` has passed, or `deadline`
// (none: no end); whether it was seen set.
bool watch(const std::atomic<bool>& flag, std::chrono::nanoseconds span,
           std::optional<std::chrono::steady_clock::time_point> deadline);

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    ~Sender() { close(); }
    // False (the item dropped) when the receiving end is gone.
    bool send(T item) {
        {
            std::lock_guard lock(s_->mutex);
            if (s_->receiver_gone) return false;
            s_->items.push_back(std::move(item));
            s_->signalled.store(true, std::memory_order_release);
        }
        s_->ready.notify_all();
        return true;
    }

  private:
    void close() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mutex);
            s_->sender_gone = true;
            s_->signalled.store(true, std::memory_order_release);
        }
        s_->ready.notify_all();
        s_.reset();
    }
    std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
class Receiver {
  public:
    enum class Status : std::uint8_t { Item, Closed, TimedOut };
    // `item` holds the received item when the status is Item.
    struct Received {
        Status status = Status::Closed;
        T item{};
    };

    explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!s_) return;
        std::deque<T> left;
        {
            std::lock_guard lock(s_->mutex);
            s_->receiver_gone = true;
            left.swap(s_->items);
        }
    }
    // The next item, waiting until `deadline` (none: without end); Closed
    // once the queue is empty and the sending end gone.
    // It watches for the item for `watching` before it sleeps.
    Received receive(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                     std::chrono::nanoseconds watching = kWatchBeforeSleep) {
        watch(s_->signalled, watching, deadline);
        std::unique_lock lock(s_->mutex);
        auto ready = [&] { return !s_->items.empty() || s_->sender_gone; };
        if (!ready()) ++s_->sleeps;
        if (deadline) {
            if (!s_->ready.wait_until(lock, *deadline, ready)) {
                Received out;
                out.status = Status::TimedOut;
                return out;
            }
        } else {
            s_->ready.wait(lock, ready);
        }
        Received out;
        if (s_->items.empty()) return out;
        out.status = Status::Item;
        out.item = std::move(s_->items.front());
        s_->items.pop_front();
        if (s_->items.empty() && !s_->sender_gone) s_->signalled.store(false, std::memory_order_relaxed);
        return out;
    }
    // Whether an item is waiting (or the sending end is gone), without
    // taking it.
    bool waiting() const { return s_->signalled.load(std::memory_order_acquire); }
    // Receives that slept before their item came, or timed out (a work
    // count for tests).
    std::uint64_t sleeps() const {
        std::lock_guard lock(s_->mutex);
        return s_->sleeps;
    }

  private:
    std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

// A cancel flag: set by the session when it abandons a run, read by the
// engine's limit check and the FormCalc interpreter's deadline check.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the session hands the worker for one run.
struct Request {
    std::unique_ptr<Script> script;
    CancelFlag cancel;
    // Without a script: JavaScript sources to check and compile ahead of
    // their runs (xfa::run::prepare); the worker answers nothing.
    std::vector<std::string> sources;
};

// The worker's ends of its two channels and its copy of the host settings.
struct WorkerEnds {
    Receiver<Request> scripts;
    Sender<Reply> replies;
    HostSettings settings;
};

// XFA workers whose threads have been started (or are being started) and
// have not ended.
std::uint64_t live_workers();
// Workers started ahead (`XfaSession::start_ahead`) that a run then took.
std::uint64_t workers_taken_ahead();

class XfaSession {
  public:
    // No worker, the given settings, a limit of 10 s.
    explicit XfaSession(HostSettings settings = {});
    ~XfaSession();
    XfaSession(XfaSession&&) noexcept;
    XfaSession& operator=(XfaSession&&) noexcept;
    XfaSession(const XfaSession&) = delete;
    XfaSession& operator=(const XfaSession&) = delete;

    // The session with a limit of k × 10 s.
    XfaSession with_time_scale(std::uint32_t k) &&;

    // Runs one script; every failure is an outcome with its error set.
    XfaOutcome run(Script script);

    // Starts the worker without waiting for it, so that its thread and its
    // realm's set-up run while the caller does other work; it takes the
    // session's settings as they are now. The first run waits for it to be
    // ready as it waits for a worker it starts itself, under the session's
    // limit from then. Nothing when a worker is started already or the
    // session is dead; a thread that cannot be made is left to the first
    // run to start and report.
    void start_ahead();
    bool started_ahead() const { return ahead_ != nullptr; }
    // Hands the worker (started ahead when there is none) JavaScript
    // sources to check and compile while the caller goes on, so that their
    // runs find them checked and compiled; what the runs answer is the
    // same. Nothing when the session is dead or no thread can be made.
    void prepare(std::vector<std::string> sources);

    bool has_worker() const { return worker_ != nullptr; }
    const std::optional<std::string>& dead_reason() const { return dead_reason_; }

    HostSettings settings;
    Duration limit = Duration::of_seconds(kSecondsPerScale);

  private:
    struct Worker;
    std::optional<XfaOutcome> start_worker();
    XfaOutcome abandon(std::string reason, const CancelFlag& cancel);

    // A started worker's channels; none when its thread cannot be made.
    std::unique_ptr<Worker> spawn();

    std::unique_ptr<Worker> worker_;
    // A worker started ahead whose readiness no run has waited for yet.
    std::unique_ptr<Worker> ahead_;
    std::string spawn_error_;  // why the last thread could not be made
    std::optional<std::string> dead_reason_;
};

// The worker loop: warm-up, `Ready`, then one script step per request
// until the script channel closes. A fault inside ends the thread.
void worker_loop(WorkerEnds ends);

// Test seam: while set, new workers run `body` instead of `worker_loop`.
void set_worker_for_tests(std::function<void(WorkerEnds)> body);

}  // namespace dovel_js::xfa_session

// The name another part of the system knows the session by.
namespace dovel_js::xfa_session::native {
using dovel_js::xfa_session::XfaSession;
}
