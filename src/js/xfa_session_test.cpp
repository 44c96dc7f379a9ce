// The XFA script session: its worker's start, the replies it waits for,
// the two limits, abandoning an overrunning worker (which then stops at its
// engine's next check), and the states a session passes through.
#include "js/xfa_session.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "js/formcalc/interp.h"
#include "js/xfa/host.h"
#include "js/xfa/model.h"
#include "js/xfa/snapshot_fixture_test.h"
#include "platform/thread.h"

namespace xfa_session_test {
namespace {

using namespace dovel_js::xfa_session;
using dovel_js::xfa::model::XfaOutcome;
using namespace std::chrono_literals;

Script script(std::string source, Duration limit = Duration::of_seconds(3)) {
    Script s;
    s.source = std::move(source);
    s.event = {"click", "form1[0]", "", ""};
    s.limit = limit;
    s.form = std::make_shared<const dovel_js::xfa::host::XfaNode>(
        xfa_snapshot_test::leaf("form1", "form1[0]", dovel_js::xfa::host::kSubform));
    s.loop_limit = 1000000;
    s.recursion_limit = 256;
    return s;
}

// New workers run `body` while this lives.
struct FakeWorker {
    explicit FakeWorker(std::function<void(WorkerEnds)> body) {
        set_worker_for_tests(std::move(body));
    }
    ~FakeWorker() { set_worker_for_tests(nullptr); }
};

bool wait_for_workers(std::uint64_t at_most) {
    for (int i = 0; i < 500; ++i) {
        if (live_workers() <= at_most) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Threads of the process with the given name.
int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string line;
        std::getline(comm, line);
        n += line == name;
    }
    return n;
}

TEST(XfaSession, Durations) {
    EXPECT_EQ(XfaSession().limit, Duration::of_seconds(10));
    EXPECT_EQ(XfaSession().with_time_scale(1).limit, Duration::of_seconds(10));
    EXPECT_EQ(XfaSession().with_time_scale(3).limit, Duration::of_seconds(30));
    EXPECT_EQ(XfaSession().with_time_scale(4294967295u).limit, Duration::of_seconds(42949672950));
    EXPECT_EQ(seconds_text(Duration::of_seconds(10)), "10");
    EXPECT_EQ(seconds_text(Duration::of_seconds(0)), "0");
    EXPECT_EQ(seconds_text((Duration{2, 500000000})), "2.5");
    EXPECT_EQ(seconds_text(Duration::of_seconds(42949672950)), "42949672950");
    EXPECT_EQ(Duration::of_millis(1500), (Duration{1, 500000000}));
    EXPECT_EQ(abandoned_text(Duration::of_seconds(3)),
              "the script ran longer than 3.0 s and was abandoned");
    EXPECT_EQ(abandoned_text(Duration::of_millis(50)),
              "the script ran longer than 0.1 s and was abandoned");
    EXPECT_EQ(slow_start_text(Duration::of_seconds(10)),
              "the script engine took longer than 10 s to start");
    EXPECT_TRUE(deadline_after(Duration::of_seconds(10)).has_value());
    EXPECT_FALSE(deadline_after(Duration::of_seconds(42949672950)).has_value());
    EXPECT_FALSE(deadline_after((Duration{UINT64_MAX, 999999999u})).has_value());
    EXPECT_FALSE((Duration{UINT64_MAX, 0}).as_nanos().has_value());
}

TEST(XfaSession, RunsScriptsOnOneWorker) {
    // Workers of earlier sessions end on their own; wait for them first.
    ASSERT_TRUE(wait_for_workers(0));
    const auto before = live_workers();
    XfaSession s = XfaSession({"Title", 0, 3, true}).with_time_scale(1);
    EXPECT_FALSE(s.has_worker());
    auto first =
        s.run(script("xfa.host.title + ' ' + xfa.host.numPages + ' ' + app.runtimeHighlight"));
    EXPECT_EQ(first.value, "Title 3 true");
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_TRUE(s.has_worker());
    EXPECT_EQ(live_workers(), before + 1);
    EXPECT_GE(threads_named("dovel-xfa-sessi"), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.run(script("1 + " + std::to_string(i))).value, std::to_string(1 + i));
    auto fc = script("2 * 3");
    fc.formcalc = true;
    EXPECT_EQ(s.run(std::move(fc)).value, "6");
    EXPECT_EQ(s.run(script("throw new Error('x')")).error.value_or("").substr(0, 8), "Error: x");
    EXPECT_EQ(live_workers(), before + 1);  // the same worker throughout
    // Limits that cannot be written as deadlines wait without end.
    auto endless = script("'long'", Duration{UINT64_MAX, 0});
    XfaSession wide = XfaSession().with_time_scale(4294967295u);
    EXPECT_EQ(wide.run(std::move(endless)).value, "long");
    // A dropped session's idle worker ends.
    s = XfaSession();
    wide = XfaSession();
    EXPECT_TRUE(wait_for_workers(before));
}

// A receiver watches for its item before it sleeps: an item sent within the
// watch is taken without sleeping; past it, or with no watch, the receiver
// sleeps until the item comes or its deadline passes, which a watch never
// extends.
TEST(XfaChannel, ReceiversWatchBeforeTheySleep) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds watching;
        std::chrono::milliseconds send_after;
        std::optional<std::chrono::milliseconds> deadline;
        Receiver<int>::Status status;
        std::uint64_t sleeps;
    };
    const std::vector<Case> cases = {
        {"sent within the watch", 30s, 5ms, std::nullopt, Receiver<int>::Status::Item, 0},
        {"no watch", 0ns, 5ms, std::nullopt, Receiver<int>::Status::Item, 1},
        {"sent already", 0ns, 0ms, std::nullopt, Receiver<int>::Status::Item, 0},
        {"deadline first", 30s, 2000ms, 20ms, Receiver<int>::Status::TimedOut, 1},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = channel<int>();
        std::thread sender;
        if (c.send_after == 0ms) {
            tx.send(7);
        } else {
            sender = std::thread([&tx, after = c.send_after] {
                std::this_thread::sleep_for(after);
                tx.send(7);
            });
        }
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (c.deadline) deadline = std::chrono::steady_clock::now() + *c.deadline;
        const auto begun = std::chrono::steady_clock::now();
        const auto got = rx.receive(deadline, c.watching);
        EXPECT_EQ(got.status, c.status) << c.name;
        if (got.status == Receiver<int>::Status::Item) {
            EXPECT_EQ(got.item, 7) << c.name;
        }
        if (c.deadline) {
            EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms) << c.name;
        }
        EXPECT_EQ(rx.sleeps(), c.sleeps) << c.name;
        if (sender.joinable()) sender.join();
    }
    // A closed channel ends a watch at once.
    auto [tx, rx] = channel<int>();
    { auto gone = std::move(tx); }
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.receive(std::nullopt, 30s).status, Receiver<int>::Status::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    EXPECT_EQ(rx.sleeps(), 0u);
}

// A worker started ahead serves the session's runs as one its first run
// starts would: the same worker throughout, its start-up failures reported
// by the first run (which a later run retries), and an unused one ends with
// its session.
TEST(XfaSession, AWorkerStartedAheadServesTheFirstRun) {
    ASSERT_TRUE(wait_for_workers(0));
    const auto before = live_workers();
    {
        const auto taken = workers_taken_ahead();
        XfaSession s = XfaSession({"Title", 0, 3, true}).with_time_scale(1);
        s.start_ahead();
        EXPECT_TRUE(s.started_ahead());
        EXPECT_FALSE(s.has_worker());
        EXPECT_EQ(live_workers(), before + 1);
        // The worker takes the settings the session had when it started.
        EXPECT_EQ(s.run(script("xfa.host.title + ' ' + app.runtimeHighlight")).value, "Title true");
        EXPECT_FALSE(s.started_ahead());
        EXPECT_TRUE(s.has_worker());
        EXPECT_EQ(workers_taken_ahead(), taken + 1);
        s.start_ahead();  // a session with a worker starts none
        EXPECT_FALSE(s.started_ahead());
        EXPECT_EQ(s.run(script("1 + 1")).value, "2");
        EXPECT_EQ(live_workers(), before + 1);
    }
    EXPECT_TRUE(wait_for_workers(before));
    {
        XfaSession unused;
        unused.start_ahead();
        EXPECT_EQ(live_workers(), before + 1);
    }
    EXPECT_TRUE(wait_for_workers(before));

    struct Case {
        const char* name;
        std::function<void(WorkerEnds)> worker;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ends at once", [](WorkerEnds) {}, "the script engine stopped with an internal error"},
        {"never ready", [](WorkerEnds e) { e.scripts.receive(std::chrono::steady_clock::now() + 2s); },
         "the script engine took longer than 0.2 s to start"},
        {"started first", [](WorkerEnds e) { e.replies.send(Started{}); },
         "the script engine answered out of turn"},
    };
    for (const auto& c : cases) {
        XfaSession s;
        s.limit = Duration::of_millis(200);
        {
            FakeWorker fake(c.worker);
            s.start_ahead();
            const auto taken = workers_taken_ahead();
            const auto out = s.run(script("1"));
            EXPECT_EQ(workers_taken_ahead(), taken + 1) << c.name;
            EXPECT_EQ(out.error, c.error) << c.name;
            EXPECT_FALSE(out.fatal) << c.name;
            EXPECT_FALSE(s.has_worker()) << c.name;
        }
        EXPECT_EQ(s.run(script("'again'")).value, "again") << c.name;
    }
    // Sources handed over to prepare reach the worker ahead of the runs, in
    // a request without a script that it answers nothing to; the runs answer
    // as without them.
    {
        std::mutex m;
        std::vector<std::string> seen;
        bool scriptless = false;
        {
            FakeWorker fake([&](WorkerEnds e) {
                e.replies.send(Ready{});
                auto got = e.scripts.receive();
                if (got.status != Receiver<Request>::Status::Item) return;
                std::lock_guard lock(m);
                seen = got.item.sources;
                scriptless = got.item.script == nullptr;
            });
            XfaSession fake_session;
            fake_session.prepare({"a()", "b()"});
            EXPECT_TRUE(fake_session.started_ahead());
            EXPECT_TRUE(wait_for_workers(before));
        }
        std::lock_guard lock(m);
        EXPECT_EQ(seen, (std::vector<std::string>{"a()", "b()"}));
        EXPECT_TRUE(scriptless);
    }
    {
        XfaSession prepared;
        prepared.prepare({"6 * 7", "var n = 0; while (n < 3) n++; n", "1 +"});
        EXPECT_EQ(prepared.run(script("6 * 7")).value, "42");
        EXPECT_EQ(prepared.run(script("var n = 0; while (n < 3) n++; n")).value, "3");
        EXPECT_EQ(prepared.run(script("1 +")).error.value_or("").substr(0, 11), "SyntaxError");
        prepared.prepare({"'later'"});  // to the running worker
        EXPECT_EQ(prepared.run(script("'later'")).value, "later");
        EXPECT_EQ(live_workers(), before + 1);
    }
    EXPECT_TRUE(wait_for_workers(before));
    // A thread that cannot be made ahead is made by the first run.
    XfaSession s;
    dovel_platform::thread::fail_starts_for_tests(true);
    s.start_ahead();
    dovel_platform::thread::fail_starts_for_tests(false);
    EXPECT_FALSE(s.started_ahead());
    EXPECT_EQ(s.run(script("'made'")).value, "made");
}

// Bytes of the mapping holding `at` that have been touched (are resident):
// for a thread's stack, the deepest it has reached.
std::size_t resident_bytes_around(const void* at) {
    const auto a = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 &&
            line.find(':') > line.find(' ')) {
            inside = a >= from && a < to;
            continue;
        }
        unsigned long long kb = 0;
        if (inside && std::sscanf(line.c_str(), "Rss: %llu kB", &kb) == 1)
            return static_cast<std::size_t>(kb) * 1024;
    }
    return 0;
}

// The deepest scripts the limits allow — recursion at the nested-call limit
// (plain, through built-in callbacks, through getters and the form's
// objects), the engine's own recursion limits of JSON, regular expressions
// and the compiler, FormCalc at its function nesting and expression depth —
// end with their errors on a worker whose stack they use less than half of.
TEST(XfaSession, WorkerStackCoversTheDeepestScripts) {
    ASSERT_TRUE(wait_for_workers(0));
    std::mutex m;
    std::optional<std::size_t> used;
    {
        FakeWorker fake([&](WorkerEnds e) {
            worker_loop(std::move(e));
            int here = 0;
            std::lock_guard lock(m);
            used = resident_bytes_around(&here);
        });
        struct Deep {
            const char* what;
            std::string source;
            bool formcalc = false;
        };
        std::string parens(63, '(');
        std::vector<Deep> cases = {
            {"recursion", "function f(n) { return f(n + 1) + 1; } f(0)"},
            {"recursion through map",
             "function f(n) { return [0].map(function() { return f(n + 1); }); } f(0)"},
            {"recursion through sort",
             "function f() { return [2, 1, 3].sort(function() { return f(); }); } f()"},
            {"recursion through a getter",
             "var o = {}; Object.defineProperty(o, 'v', {get: function() { return o.v + 1; }}); "
             "o.v"},
            {"recursion through toString",
             "var o = {toString: function() { return 'x' + o; }}; String(o)"},
            {"recursion through the form",
             "function f(n) { return xfa.form.form1.name + f(n + 1); } f(0)"},
            {"recursion through JSON",
             "var o = {toJSON: function() { return [JSON.stringify(o)]; }}; JSON.stringify(o)"},
            {"recursion through replace",
             "function f() { return 'a'.replace(/a/, function() { return f(); }); } f()"},
            {"recursion through eval", "function f() { return eval('f()'); } f()"},
            {"deep JSON text",
             "var s = ''; for (var i = 0; i < 200000; i++) s += '['; JSON.parse(s)"},
            {"deep JSON value",
             "var a = []; for (var i = 0; i < 200000; i++) a = [a]; JSON.stringify(a).length"},
            {"backtracking expression", "/(a|b)*c/.exec(new Array(200000).join('a'))"},
            {"nested groups",
             "new RegExp(new Array(20000).join('(') + 'a' + new Array(20000).join(')')).exec('a')"},
            {"nested brackets", parens + "1" + std::string(63, ')')},
            {"FormCalc recursion", "func f(n) do f(n + 1) endfunc f(0)", true},
        };
        XfaSession s;
        // The deepest brackets FormCalc's parser takes, inside and outside
        // a recursion.
        std::size_t deepest = 64;
        for (; deepest > 0; --deepest) {
            auto one = script(std::string(deepest, '(') + "1" + std::string(deepest, ')'));
            one.formcalc = true;
            if (s.run(std::move(one)).value == "1") break;
        }
        ASSERT_GT(deepest, 8u);
        const std::string open(deepest - 1, '('), close(deepest - 1, ')');
        cases.push_back({"FormCalc nesting in recursion",
                         "func f(n) do " + open + "f(n + 1)" + close + " endfunc f(0)", true});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto one = script(c.source, Duration::of_seconds(60));
            one.formcalc = c.formcalc;
            one.recursion_limit = c.formcalc ? dovel_js::formcalc::kMaxDepth : kMaxRecursionLimit;
            const auto out = s.run(std::move(one));
            EXPECT_FALSE(out.fatal) << out.error.value_or("");
            ASSERT_TRUE(s.has_worker());
        }
    }
    ASSERT_TRUE(wait_for_workers(0));
    std::lock_guard lock(m);
    ASSERT_TRUE(used);
    std::printf("XFA worker stack: %zu KiB used of %zu KiB\n", *used / 1024,
                kWorkerStackBytes / 1024);
    EXPECT_LT(*used * 2, kWorkerStackBytes);
}

// The process's reserved address space (VmSize), in bytes.
std::uint64_t address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kb) == 1) return kb * 1024;
    }
    return 0;
}

// Live workers each reserve a bounded stack: eight forms' workers at once
// take far less than a gigabyte of address space each, and give it back
// when their sessions end.
TEST(XfaSession, LiveWorkersReserveABoundedStack) {
    ASSERT_TRUE(wait_for_workers(0));
    {
        XfaSession warm;  // the engine's warm-up and the allocator's first arena
        ASSERT_EQ(warm.run(script("1")).value, "1");
    }
    ASSERT_TRUE(wait_for_workers(0));
    const std::uint64_t before = address_space();
    constexpr std::uint64_t kSessions = 8;
    {
        std::vector<XfaSession> sessions(kSessions);
        for (auto& s : sessions) ASSERT_EQ(s.run(script("[1, 2].join('+')")).value, "1+2");
        EXPECT_EQ(live_workers(), kSessions);
        const std::uint64_t grown = address_space() - before;
        // The stacks and each thread's share of the allocator's arenas.
        std::printf("%llu MiB of address space for %llu workers\n",
                    static_cast<unsigned long long>(grown / 1048576),
                    static_cast<unsigned long long>(kSessions));
        EXPECT_LT(grown, kSessions * 256 * 1048576)
            << grown / 1048576 << " MiB for " << kSessions << " workers";
    }
    EXPECT_TRUE(wait_for_workers(0));
}

TEST(XfaSession, WorkerThreadNameAndStack) {
    std::mutex m;
    std::string name;
    std::size_t stack = 0;
    {
        FakeWorker fake([&](WorkerEnds e) {
            {
                std::lock_guard lock(m);
                char buf[32] = {};
                pthread_getname_np(pthread_self(), buf, sizeof buf);
                name = buf;
                pthread_attr_t attr;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &stack);
                    pthread_attr_destroy(&attr);
                }
            }
            e.replies.send(Ready{});
            e.scripts.receive();  // and ends without an answer
        });
        XfaSession s;
        EXPECT_EQ(s.run(script("1")).error, "the script stopped with an internal error");
    }
    std::lock_guard lock(m);
    EXPECT_EQ(name, "dovel-xfa-sessi");
    EXPECT_GE(stack, kWorkerStackBytes);
}

struct StartCase {
    const char* name;
    std::function<void(WorkerEnds)> worker;
    const char* error;
};

TEST(XfaSession, FailedStarts) {
    const std::vector<StartCase> cases = {
        {"started first", [](WorkerEnds e) { e.replies.send(Started{}); },
         "the script engine answered out of turn"},
        {"done first", [](WorkerEnds e) { e.replies.send(Done{std::make_unique<XfaOutcome>()}); },
         "the script engine answered out of turn"},
        {"ends at once", [](WorkerEnds) {}, "the script engine stopped with an internal error"},
        {"never ready",
         [](WorkerEnds e) { e.scripts.receive(std::chrono::steady_clock::now() + 2s); },
         "the script engine took longer than 0.2 s to start"},
    };
    for (const auto& c : cases) {
        XfaSession s;
        s.limit = Duration::of_millis(200);
        {
            FakeWorker fake(c.worker);
            const auto out = s.run(script("1"));
            EXPECT_EQ(out.error, c.error) << c.name;
            EXPECT_FALSE(out.fatal) << c.name;
            EXPECT_FALSE(s.has_worker()) << c.name;
            EXPECT_EQ(s.dead_reason(), std::nullopt) << c.name;
        }
        // The next run tries again.
        EXPECT_EQ(s.run(script("'again'")).value, "again") << c.name;
    }
    // A thread that cannot be made.
    XfaSession s;
    dovel_platform::thread::fail_starts_for_tests(true);
    const auto out = s.run(script("1"));
    dovel_platform::thread::fail_starts_for_tests(false);
    EXPECT_TRUE(out.error && out.error->starts_with("the script engine could not start: "))
        << *out.error;
    EXPECT_FALSE(out.fatal);
    EXPECT_FALSE(s.has_worker());
    EXPECT_EQ(s.run(script("'again'")).value, "again");
    // With a limit of 0 s the wait for the worker ends at once.
    XfaSession none = XfaSession().with_time_scale(0);
    {
        FakeWorker fake(
            [](WorkerEnds e) { e.scripts.receive(std::chrono::steady_clock::now() + 1s); });
        EXPECT_EQ(none.run(script("1")).error, "the script engine took longer than 0 s to start");
    }
}

// A worker that answers Ready, takes one script and plays `replies`.
std::function<void(WorkerEnds)> playing(std::function<void(WorkerEnds&, Request&)> replies) {
    return [replies](WorkerEnds e) {
        e.replies.send(Ready{});
        auto got = e.scripts.receive();
        if (got.status != Receiver<Request>::Status::Item) return;
        replies(e, got.item);
        // Stay until the session lets go.
        while (e.scripts.receive().status == Receiver<Request>::Status::Item) {
        }
    };
}

XfaOutcome outcome(std::optional<std::string> error, bool fatal,
                   std::optional<std::string> value = {}) {
    XfaOutcome o;
    o.error = std::move(error);
    o.fatal = fatal;
    o.value = std::move(value);
    return o;
}

TEST(XfaSession, RepliesDuringARun) {
    // Ready during a run is ignored; the outcome comes back as the worker made it.
    {
        XfaSession s;
        FakeWorker fake(playing([](WorkerEnds& e, Request&) {
            e.replies.send(Ready{});
            e.replies.send(Started{});
            e.replies.send(Ready{});
            auto o = outcome(std::nullopt, false, "v");
            o.console = {"line"};
            e.replies.send(Done{std::make_unique<XfaOutcome>(std::move(o))});
        }));
        const auto out = s.run(script("1"));
        EXPECT_EQ(out.value, "v");
        EXPECT_EQ(out.console, std::vector<std::string>{"line"});
        EXPECT_TRUE(s.has_worker());
    }
    // A second Started does not move the deadline.
    {
        XfaSession s;
        FakeWorker fake(playing([](WorkerEnds& e, Request&) {
            e.replies.send(Started{});
            std::this_thread::sleep_for(200ms);
            e.replies.send(Started{});
            std::this_thread::sleep_for(250ms);
            e.replies.send(Done{std::make_unique<XfaOutcome>()});
        }));
        const auto out = s.run(script("1", Duration::of_millis(300)));
        EXPECT_EQ(out.error, "the script ran longer than 0.3 s and was abandoned");
        EXPECT_TRUE(out.fatal);
    }
    // A worker that ends during the run is replaced by the next run.
    {
        XfaSession s;
        {
            FakeWorker fake([](WorkerEnds e) {
                e.replies.send(Ready{});
                e.scripts.receive();
                e.replies.send(Started{});
            });
            const auto out = s.run(script("1"));
            EXPECT_EQ(out.error, "the script stopped with an internal error");
            EXPECT_FALSE(out.fatal);
            EXPECT_FALSE(s.has_worker());
        }
        EXPECT_EQ(s.run(script("'next'")).value, "next");
    }
    // A fatal outcome without an error drops the worker; with one, the
    // session is dead with that reason.
    {
        XfaSession s;
        {
            FakeWorker fake(playing([](WorkerEnds& e, Request&) {
                e.replies.send(Done{std::make_unique<XfaOutcome>(outcome(std::nullopt, true))});
            }));
            const auto out = s.run(script("1"));
            EXPECT_TRUE(out.fatal);
            EXPECT_EQ(out.error, std::nullopt);
            EXPECT_FALSE(s.has_worker());
            EXPECT_EQ(s.dead_reason(), std::nullopt);
        }
        EXPECT_EQ(s.run(script("'fresh'")).value, "fresh");
        {
            FakeWorker fake(playing([](WorkerEnds& e, Request&) {
                e.replies.send(Done{std::make_unique<XfaOutcome>(outcome("gone", true))});
            }));
            XfaSession d;
            EXPECT_EQ(d.run(script("1")).error, "gone");
            EXPECT_EQ(d.dead_reason(), "gone");
            const auto again = d.run(script("1"));
            EXPECT_EQ(again.error, "gone");
            EXPECT_TRUE(again.fatal);
        }
    }
}

TEST(XfaSession, NoStartWithinTheSessionLimitKillsTheSession) {
    XfaSession s;
    s.limit = Duration::of_millis(200);
    std::shared_ptr<std::atomic<bool>> seen;
    std::mutex m;
    FakeWorker fake(playing([&](WorkerEnds&, Request& r) {
        std::lock_guard lock(m);
        seen = r.cancel;
    }));
    const auto out = s.run(script("1"));
    EXPECT_EQ(out.error, "the script engine took longer than 0.2 s to start");
    EXPECT_TRUE(out.fatal);
    EXPECT_EQ(s.dead_reason(), out.error);
    EXPECT_FALSE(s.has_worker());
    std::lock_guard lock(m);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->load());  // the run's cancel flag is set
}

TEST(XfaSession, OverrunningScriptsAreAbandonedAndStop) {
    // Workers of earlier sessions end on their own; wait for them first.
    ASSERT_TRUE(wait_for_workers(0));
    const auto before = live_workers();
    for (const char* source : {
             "for (;;) {}",
             // One long built-in call whose callback runs a million times.
             "var s = 'x'.repeat(1 << 20); s.replace(/x/g, function () { return 'yy'; })"
             ".replace(/y/g, function () { return 'zz'; }).length",
             // Built-in calls that run for minutes without calling back.
             "new Array(1e9).join('x').length",
             "Array.prototype.join.call({length: 4294967295}).length",
         }) {
        XfaSession s = XfaSession().with_time_scale(1);
        auto endless = script(source, Duration::of_millis(50));
        endless.loop_limit = UINT64_MAX;
        const auto start = std::chrono::steady_clock::now();
        const auto out = s.run(std::move(endless));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(out.error, "the script ran longer than 0.1 s and was abandoned") << source;
        EXPECT_TRUE(out.fatal);
        EXPECT_TRUE(out.effects.empty() && out.console.empty() && out.notes.empty());
        // Every later run gets the same answer at once.
        const auto next = s.run(script("1"));
        EXPECT_EQ(next.error, out.error);
        EXPECT_TRUE(next.fatal);
        // The abandoned worker stops at its engine's next check.
        EXPECT_TRUE(wait_for_workers(before)) << source;
    }
}

}  // namespace
}  // namespace xfa_session_test
