/*
 * Checks the thread helpers from outside: how a name is cut, what a detached thread sees of its
 * own name and stack, and how a refused start comes back. The detached thread cannot be joined, so
 * it hands its findings back under a mutex and signals a condition variable.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace dovel_platform::thread;

TEST(ThreadNames, CutToFifteenBytes) {
    struct Case {
        const char* name;
        const char* shown;
    } const cases[] = {
        {"dovel-document-js", "dovel-document-"},
        {"dovel-render-3", "dovel-render-3"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(short_name(c.name), c.shown) << c.name;
}

TEST(ThreadStart, RunsDetachedWithItsNameAndStack) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string seen;
    std::size_t stack = 0;
    auto r = start_detached("dovel-document-js", std::size_t{64} << 20, [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        std::lock_guard lock(m);
        seen = name;
        done = true;
        // Notified with the lock still held, so the test cannot leave its wait and destroy `cv`
        // before this call is over.
        cv.notify_all();
    });
    ASSERT_TRUE(r.has_value());
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    EXPECT_EQ(seen, "dovel-document-");
    EXPECT_GE(stack, std::size_t{64} << 20);
}

TEST(ThreadStart, AFailedStartDropsTheBodyUnrunAndGivesTheSystemText) {
    fail_starts_for_tests(true);
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    bool ran = false;
    // The body owns the moved token, so `watch` expires just when the body is destroyed.
    auto r = start_detached("x", 1 << 20, [&ran, t = std::move(token)] { ran = true; });
    // Cleared before the first ASSERT, which would return early and leave the process-wide flag
    // set for later tests.
    fail_starts_for_tests(false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Resource temporarily unavailable (os error 11)");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
