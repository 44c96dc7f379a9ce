// The document's script session on real worker threads: the run's refusals
// in their order, prompts answered from the caller's list, the time limit and
// the abandoned worker's three answers, the process-wide worker cap, a thread
// start that fails, fresh realms, English re-runs and the icon table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "js/session.h"
#include "platform/thread.h"

namespace dovel_js::session_tests {
namespace {

using namespace std::chrono_literals;
using session::Job;
using session::ScriptSession;

Job job(std::string source) {
    Job j;
    j.event = model::Event::doc("Console");
    j.source = std::move(source);
    return j;
}

// Waits (without a time bound of its own) until every worker thread that
// earlier tests started has ended.
void settle(std::uint64_t live = 0) {
    while (session::LIVE_WORKERS.load() > live) std::this_thread::sleep_for(1ms);
}

// A gate the worker hooks wait at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;
    void wait() {
        std::unique_lock lock(m);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void await_reached() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reached; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

struct HooksGuard {
    explicit HooksGuard(session::WorkerHooks h) {
        session::set_worker_hooks_for_tests(std::make_shared<const session::WorkerHooks>(std::move(h)));
    }
    ~HooksGuard() { session::set_worker_hooks_for_tests(nullptr); }
};

void expect_refusal(const model::Outcome& out, const std::string& error, bool not_started = true) {
    EXPECT_EQ(out.error, error);
    EXPECT_TRUE(out.incomplete);
    EXPECT_EQ(out.not_started, not_started);
    EXPECT_FALSE(out.rc);
    EXPECT_TRUE(out.value.empty() && out.messages.empty() && out.requests.empty() && !out.result);
}

TEST(ScriptSession, RunsOnItsWorkerAndKeepsTheRealm) {
    settle();
    ScriptSession s;
    EXPECT_EQ(session::kRunLimit, 10s);
    auto out = s.run(job("var kept = 41; kept + 1"), {});
    EXPECT_EQ(out.result, "42");
    EXPECT_TRUE(s.has_worker());
    EXPECT_EQ(session::LIVE_WORKERS.load(), 1u);
    EXPECT_FALSE(s.is_pending());
    EXPECT_FALSE(s.busy->load());
    EXPECT_EQ(s.run(job("kept"), {}).result, "41") << "the realm survives between runs";
    // A fresh realm on the same worker: the global is gone, no new thread.
    ScriptSession next = s.fresh_realm();
    EXPECT_FALSE(s.has_worker());
    EXPECT_EQ(next.busy, s.busy);
    EXPECT_TRUE(next.fresh);
    EXPECT_EQ(next.run(job("typeof kept"), {}).result, "undefined");
    EXPECT_FALSE(next.fresh);
    EXPECT_EQ(session::LIVE_WORKERS.load(), 1u);
    // reset_after_refusal does the same in place.
    EXPECT_FALSE(next.run(job("var again = 1"), {}).error);
    next.reset_after_refusal();
    EXPECT_EQ(next.run(job("typeof again"), {}).result, "undefined");
    // Dropping the session ends its idle worker.
    { ScriptSession gone = std::move(next); }
    settle();
}

TEST(ScriptSession, PromptsAreAnsweredInOrder) {
    settle();
    ScriptSession s;
    const struct {
        const char* source;
        session::Answers answers;
        const char* result;
    } cases[] = {
        {"app.response('a') + '|' + app.response('b')", {"one"}, "one|null"},
        {"app.response('a') + '|' + app.response('b')", {std::nullopt, "two"}, "null|two"},
        {"app.alert({cMsg: 'q', nType: 2})", {"4"}, "4"},
        {"[app.response('x'), app.alert('m', 0, 1)].join()", {"r", "2"}, "r,2"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.run(job(c.source), c.answers).result, c.result) << c.source;
    // The 33rd prompt of a job is refused.
    auto out = s.run(job("var n = 0; try { for (;;) { app.response('q'); n++ } } catch (e) { n + ' ' + e.message }"),
                     session::Answers(40, "a"));
    EXPECT_EQ(out.result, "32 too many interactive prompts");
}

TEST(ScriptSession, RefusalsBeforeTheRun) {
    settle();
    ScriptSession s;
    expect_refusal(s.run_with_limit(job("1"), {}, 0ns), session::kNoTime);
    EXPECT_FALSE(s.has_worker());
    EXPECT_EQ(session::LIVE_WORKERS.load(), 0u);
    // A 1 ns limit starts the worker and hands the job over.
    auto out = s.run_with_limit(job("1"), {}, 1ns);
    expect_refusal(out, session::kTimedOut, false);
    EXPECT_FALSE(s.has_worker());
    EXPECT_FALSE(s.is_pending());
    settle();
    // A busy flag (a job still running elsewhere) refuses the run.
    ScriptSession b;
    b.busy->store(true);
    expect_refusal(b.run(job("1"), {}), session::kActive);
    EXPECT_FALSE(b.has_worker());
    b.busy->store(false);
    // A failed thread start: the system's text, no place kept in the count.
    dovel_platform::thread::fail_starts_for_tests(true);
    ScriptSession f;
    expect_refusal(f.run(job("1"), {}), "Resource temporarily unavailable (os error 11)");
    dovel_platform::thread::fail_starts_for_tests(false);
    EXPECT_FALSE(f.has_worker());
    EXPECT_EQ(session::LIVE_WORKERS.load(), 0u);
    EXPECT_TRUE(f.last_worker.expired());
    EXPECT_EQ(f.run(job("2"), {}).result, "2");
}

TEST(ScriptSession, AnAbandonedWorkerAnswersInTurn) {
    settle();
    Gate during, after;
    std::atomic<bool> hold{true};
    HooksGuard guard({[&] {
                          if (hold) during.wait();
                      },
                      [&] {
                          if (hold) after.wait();
                      }});
    ScriptSession s;
    EXPECT_FALSE(s.run_with_limit(job("var old = 1"), {}, 50ms).error == std::nullopt);
    during.await_reached();
    EXPECT_FALSE(s.has_worker());
    EXPECT_TRUE(s.busy->load()) << "the abandoned job keeps busy";
    expect_refusal(s.run(job("1"), {}), session::kActive);
    // A fresh realm shares busy with the abandoned worker.
    ScriptSession fresh = s.fresh_realm();
    expect_refusal(fresh.run(job("1"), {}), session::kActive);
    during.release();
    after.await_reached();
    while (s.busy->load()) std::this_thread::sleep_for(1ms);
    expect_refusal(s.run(job("1"), {}), session::kStillStopping);
    hold = false;
    after.release();
    settle();
    auto out = s.run(job("typeof old"), {});
    EXPECT_EQ(out.result, "undefined") << "a new worker builds a new realm";
}

TEST(ScriptSession, ADroppedSessionLetsItsRunningWorkerEnd) {
    settle();
    Gate during;
    HooksGuard guard({[&] { during.wait(); }, nullptr});
    {
        ScriptSession s;
        expect_refusal(s.run_with_limit(job("1"), {}, 20ms), session::kTimedOut, false);
        during.await_reached();
    }
    EXPECT_EQ(session::LIVE_WORKERS.load(), 1u);
    during.release();
    settle();
    EXPECT_EQ(session::LIVE_WORKERS.load(), 0u);
}

TEST(ScriptSession, ALoopingScriptIsCancelledAtItsLimit) {
    settle();
    ScriptSession s;
    const auto start = std::chrono::steady_clock::now();
    auto out = s.run_with_limit(
        job("var s = ''; for (var i = 0; i < 900000; i++) { s = new Array(200).join('x') + i; } s.length"), {},
        100ms);
    expect_refusal(out, session::kTimedOut, false);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // The cancel flag stops the abandoned job; its thread ends.
    settle();
    EXPECT_EQ(s.run(job("'again'"), {}).result, "again");
}

TEST(ScriptSession, SixteenWorkersAtMost) {
    settle();
    std::vector<ScriptSession> docs(17);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(docs[i].run(job("1"), {}).result, "1") << i;
    EXPECT_EQ(session::LIVE_WORKERS.load(), 16u);
    expect_refusal(docs[16].run(job("1"), {}), session::kWorkerLimit);
    EXPECT_FALSE(docs[16].has_worker());
    EXPECT_EQ(docs[3].run(job("3"), {}).result, "3") << "sessions with a worker are not affected";
    docs.pop_back();
    docs.pop_back();  // one document closed
    settle(15);
    ScriptSession late;
    EXPECT_EQ(late.run(job("4"), {}).result, "4");
    docs.clear();
}

TEST(ScriptSession, AFaultInTheWorkerIsReportedAndTheRealmEmptied) {
    settle();
    ScriptSession s;
    EXPECT_FALSE(s.run(job("var before = 1"), {}).error);
    {
        HooksGuard guard({[] { throw std::runtime_error("boom"); }, nullptr});
        auto out = s.run(job("1"), {});
        EXPECT_EQ(out.error, session::kStopped);
        EXPECT_TRUE(out.incomplete && out.rc && !out.not_started);
    }
    EXPECT_EQ(s.run(job("typeof before"), {}).result, "undefined");
}

TEST(ScriptSession, StampsIconsAndEnglishRetries) {
    settle();
    ScriptSession s;
    auto j = job("getField('b').buttonGetIcon() !== null");
    auto fields = std::make_shared<std::vector<model::FieldState>>(2);
    (*fields)[0].name = "b";
    (*fields)[0].kind = model::kButton;
    (*fields)[0].identity = model::pack_ref(8, 0);
    (*fields)[0].icon = 77;
    (*fields)[1].name = "c";
    (*fields)[1].identity = model::pack_ref(9, 0);
    (*fields)[1].icon = 78;
    j.fields = fields;
    s.icon_table = std::make_shared<const session::IconHandles>(session::IconHandles{{77, 3}});
    // An English re-run neither stamps nor registers icons, nor forwards prompts.
    auto english = job("app.response('q')");
    english.fields = fields;
    EXPECT_EQ(s.run_english_retry(english, 10s).result, "");
    EXPECT_EQ(s.field_instances.last_stamp, 0u);
    EXPECT_EQ(s.icon_table->size(), 1u);
    EXPECT_EQ(s.run(j, {}).result, "true");
    EXPECT_EQ(s.field_instances.last_stamp, 2u);
    EXPECT_EQ(*s.icon_table, (session::IconHandles{{77, 3}, {78, 0}})) << "known handles keep their counts";
    // Retiring: a new generation and an empty table; holders keep the old.
    s.icon_generation = 4;
    auto held = s.icon_table;
    s.icons_full = true;
    s.retire_icon_handles();
    EXPECT_EQ(s.icon_generation, 5u);
    EXPECT_TRUE(s.icon_table->empty());
    EXPECT_FALSE(s.icons_full);
    EXPECT_EQ(held->size(), 2u);
    // The table takes 16,384 handles; a run meeting one more sets the flag.
    auto many = std::make_shared<std::vector<model::FieldState>>(session::kMaxIconHandles + 2);
    for (std::size_t i = 0; i < many->size(); ++i) (*many)[i].icon = 1000 + i;
    auto big = job("numFields");
    big.fields = many;
    EXPECT_EQ(s.run(big, {}).result, "16386");
    EXPECT_EQ(s.icon_table->size(), session::kMaxIconHandles);
    EXPECT_TRUE(s.icons_full);
}

TEST(ScriptSession, TheGuardPoisonsOnAFailureWhileLocked) {
    auto shared = session::fresh();
    { auto lock = shared->lock(); }
    EXPECT_FALSE(shared->is_poisoned());
    try {
        auto lock = shared->lock();
        throw std::runtime_error("while locked");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(shared->is_poisoned());
    EXPECT_FALSE(shared->lock()->is_pending());
}

}  // namespace
}  // namespace dovel_js::session_tests

namespace dovel_js::session_tests {
namespace {

// Waits at most `bound` for the live workers to come down to `live`.
bool settles_within(std::chrono::steady_clock::duration bound, std::uint64_t live = 0) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (session::LIVE_WORKERS.load() > live)
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::sleep_for(1ms);
    return true;
}

// A single built-in call that would take minutes ends at the run's limit;
// its worker ends with it, so the document's next run works at once.
TEST(ScriptSession, ALongBuiltInCallEndsAtTheLimitAndFreesTheDocument) {
    settle();
    ScriptSession s;
    const auto start = std::chrono::steady_clock::now();
    auto out = s.run_with_limit(job("new Array(1e9).join('x').length"), {}, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    expect_refusal(out, session::kTimedOut, false);
    EXPECT_EQ(s.run(job("'next'"), {}).result, "next");
    out = s.run_with_limit(job("Array.prototype.join.call({length: 4294967295}).length"), {}, 1s);
    expect_refusal(out, session::kTimedOut, false);
    EXPECT_EQ(s.run(job("'again'"), {}).result, "again");
}

// Documents opened and closed again and again, each with such a call, do
// not use up the process's worker places.
TEST(ScriptSession, OpenAndCloseCyclesDoNotExhaustTheWorkers) {
    settle();
    for (int i = 0; i < 18; ++i) {
        ScriptSession doc;
        expect_refusal(doc.run_with_limit(job("new Array(1e9).join('x').length"), {}, 100ms), session::kTimedOut,
                       false);
    }
    EXPECT_TRUE(settles_within(20s)) << session::LIVE_WORKERS.load() << " workers still live";
    ScriptSession other;
    EXPECT_EQ(other.run(job("'works'"), {}).result, "works");
}

}  // namespace
}  // namespace dovel_js::session_tests
