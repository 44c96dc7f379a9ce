#include "js/xfa_session.h"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <thread>

#include "js/xfa/run.h"
#include "platform/thread.h"

namespace dovel_js::xfa_session {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> g_live{0};
std::atomic<std::uint64_t> g_taken_ahead{0};

std::mutex g_seam_mutex;
std::function<void(WorkerEnds)> g_seam;

std::function<void(WorkerEnds)> seam() {
    std::lock_guard lock(g_seam_mutex);
    return g_seam;
}

// One live worker counted while it exists (dropped unrun too).
struct LiveCount {
    LiveCount() { g_live.fetch_add(1); }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
    ~LiveCount() { g_live.fetch_sub(1); }
};

// How long a watch looks in a tight loop before it yields between looks.
constexpr std::chrono::microseconds kTightWatch{20};

// A hint to the processor that this is a wait loop.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

XfaOutcome failed(std::string error, bool fatal) {
    XfaOutcome out;
    out.error = std::move(error);
    out.fatal = fatal;
    return out;
}

}  // namespace

std::optional<std::chrono::nanoseconds> Duration::as_nanos() const {
    constexpr auto max = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
    if (seconds > static_cast<std::uint64_t>(max / 1000000000 - 1)) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds) * 1000000000 + nanos);
}

std::string seconds_text(Duration d) {
    if (d.nanos == 0) return fmt::format("{}", d.seconds);
    return fmt::format("{}", d.as_seconds());
}

std::string slow_start_text(Duration limit) {
    return fmt::format(fmt::runtime(kSlowStart), seconds_text(limit));
}

std::string abandoned_text(Duration limit) {
    return fmt::format(kAbandoned, limit.as_seconds());
}

std::optional<Clock::time_point> deadline_after(Duration d) {
    const auto n = d.as_nanos();
    if (!n) return std::nullopt;
    const auto now = Clock::now();
    const auto wait = std::chrono::duration_cast<Clock::duration>(*n);
    if (wait > Clock::time_point::max() - now) return std::nullopt;
    return now + wait;
}

bool watch(const std::atomic<bool>& flag, std::chrono::nanoseconds span,
           std::optional<Clock::time_point> deadline) {
    if (flag.load(std::memory_order_acquire)) return true;
    const auto begun = Clock::now();
    auto end = begun + span;
    if (deadline && *deadline < end) end = *deadline;
    // The first moments in a tight loop; then the processor is offered to
    // other threads between looks, so that a watch never holds off the very
    // thread it waits for when both share one processor.
    const auto tight = begun + kTightWatch;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) return false;
        if (now < tight) {
            // The clock is read once every few looks.
            for (int i = 0; i < 32; ++i) {
                if (flag.load(std::memory_order_acquire)) return true;
                pause();
            }
        } else {
            std::this_thread::yield();
            if (flag.load(std::memory_order_acquire)) return true;
        }
    }
}

std::uint64_t live_workers() {
    return g_live.load();
}

std::uint64_t workers_taken_ahead() {
    return g_taken_ahead.load();
}

void set_worker_for_tests(std::function<void(WorkerEnds)> body) {
    std::lock_guard lock(g_seam_mutex);
    g_seam = std::move(body);
}

namespace {

// Work done ahead of the runs never ends the worker: what it could not do
// (memory ran out) the runs do as they would have.
template <class F>
void ahead(F&& work) {
    try {
        work();
    } catch (...) {
    }
}

}  // namespace

void worker_loop(WorkerEnds ends) {
    // The image of a fresh realm, which each script's realm starts as, and
    // the sources that passed the check.
    xfa::run::Kept kept;
    xfa::run::warm_up(&kept.image);
    ends.replies.send(Ready{});
    ahead([&] { xfa::run::ready_next(kept); });
    for (;;) {
        auto next = ends.scripts.receive();
        if (next.status != Receiver<Request>::Status::Item) return;
        Request request = std::move(next.item);
        if (!request.script) {
            // Given up for a script that comes meanwhile: its run checks
            // and compiles what is left.
            ahead([&] {
                xfa::run::prepare(request.sources, kept, [&] { return ends.scripts.waiting(); });
                xfa::run::ready_next(kept);
            });
            continue;
        }
        HostSettings settings = ends.settings;
        if (request.script->page) settings.page = *request.script->page;
        if (request.script->page_count) settings.page_count = *request.script->page_count;
        if (request.script->node_pages) settings.node_pages = request.script->node_pages;
        XfaOutcome out = xfa::run::script_step(
            *request.script, settings, [&] { ends.replies.send(Started{}); }, request.cancel,
            &kept);
        ends.replies.send(Done{std::make_unique<XfaOutcome>(std::move(out))});
        // While the caller reads the answer.
        ahead([&] { xfa::run::ready_next(kept); });
    }
}

// The session's ends of the worker's channels.
struct XfaSession::Worker {
    Sender<Request> scripts;
    Receiver<Reply> replies;
};

XfaSession::XfaSession(HostSettings s) : settings(std::move(s)) {}
XfaSession::~XfaSession() = default;
XfaSession::XfaSession(XfaSession&&) noexcept = default;
XfaSession& XfaSession::operator=(XfaSession&&) noexcept = default;

XfaSession XfaSession::with_time_scale(std::uint32_t k) && {
    limit = Duration::of_seconds(static_cast<std::uint64_t>(k) * kSecondsPerScale);
    return std::move(*this);
}

std::unique_ptr<XfaSession::Worker> XfaSession::spawn() {
    auto [script_tx, script_rx] = channel<Request>();
    auto [reply_tx, reply_rx] = channel<Reply>();
    // What the thread owns; when the thread cannot be made it is dropped
    // here, closing the worker's ends.
    struct Body {
        Body(WorkerEnds e, std::function<void(WorkerEnds)> r)
            : ends(std::move(e)), run(std::move(r)) {}
        WorkerEnds ends;
        std::function<void(WorkerEnds)> run;
        LiveCount live;
    };
    auto body = std::make_shared<Body>(
        WorkerEnds{std::move(script_rx), std::move(reply_tx), settings}, seam());
    auto spawned =
        dovel_platform::thread::start_detached(kThreadName, kWorkerStackBytes, [body]() mutable {
            try {
                if (body->run)
                    body->run(std::move(body->ends));
                else
                    worker_loop(std::move(body->ends));
            } catch (...) {
                // A fault ends the worker; the session sees its channels close.
            }
            body.reset();
        });
    if (!spawned) {
        spawn_error_ = spawned.error().message();
        return nullptr;
    }
    return std::make_unique<Worker>(Worker{std::move(script_tx), std::move(reply_rx)});
}

void XfaSession::start_ahead() {
    if (worker_ || ahead_ || dead_reason_) return;
    ahead_ = spawn();
}

void XfaSession::prepare(std::vector<std::string> sources) {
    if (sources.empty() || dead_reason_) return;
    start_ahead();
    Worker* w = worker_ ? worker_.get() : ahead_.get();
    if (!w) return;
    Request request;
    request.sources = std::move(sources);
    w->scripts.send(std::move(request));
}

std::optional<XfaOutcome> XfaSession::start_worker() {
    std::unique_ptr<Worker> started = std::move(ahead_);
    if (started)
        g_taken_ahead.fetch_add(1);
    else
        started = spawn();
    if (!started)
        return failed(fmt::format(fmt::runtime(kCouldNotStart), spawn_error_), false);
    const auto deadline = deadline_after(limit);
    auto got = started->replies.receive(deadline);
    switch (got.status) {
        case Receiver<Reply>::Status::TimedOut:
            return failed(slow_start_text(limit), false);
        case Receiver<Reply>::Status::Closed:
            return failed(kEngineStopped, false);
        case Receiver<Reply>::Status::Item:
            break;
    }
    if (!std::holds_alternative<Ready>(got.item)) return failed(kOutOfTurn, false);
    worker_ = std::move(started);
    return std::nullopt;
}

XfaOutcome XfaSession::abandon(std::string reason, const CancelFlag& cancel) {
    cancel->store(true);
    dead_reason_ = reason;
    worker_.reset();
    return failed(std::move(reason), true);
}

XfaOutcome XfaSession::run(Script script) {
    // 1.
    if (dead_reason_) return failed(*dead_reason_, true);
    // 2.
    if (!worker_) {
        if (auto refused = start_worker()) return std::move(*refused);
    }
    // 3.
    const Duration script_limit = script.limit;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    if (!worker_->scripts.send(Request{std::make_unique<Script>(std::move(script)), cancel})) {
        worker_.reset();
        return failed(kEngineStopped, false);
    }
    // 4.
    auto deadline = deadline_after(limit);
    bool started = false;
    for (;;) {
        auto got = worker_->replies.receive(deadline);
        if (got.status == Receiver<Reply>::Status::Closed) {
            worker_.reset();
            return failed(kScriptStopped, false);
        }
        if (got.status == Receiver<Reply>::Status::TimedOut) {
            if (started) return abandon(abandoned_text(script_limit), cancel);
            return abandon(slow_start_text(limit), cancel);
        }
        Reply& reply = got.item;
        if (std::holds_alternative<Ready>(reply)) continue;
        if (std::holds_alternative<Started>(reply)) {
            if (!started) {
                started = true;
                deadline = deadline_after(script_limit);
            }
            continue;
        }
        auto& done = std::get<Done>(reply);
        XfaOutcome out = done.outcome ? std::move(*done.outcome) : XfaOutcome{};
        if (out.fatal) {
            if (out.error) dead_reason_ = *out.error;
            worker_.reset();
        }
        return out;
    }
}

}  // namespace dovel_js::xfa_session
