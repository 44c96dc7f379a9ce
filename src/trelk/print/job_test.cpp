/*
 * Checks the cancellation token's transitions, first step by step on one thread and then with two
 * threads racing for the idle state. It also checks that copies of a token act on one shared
 * state, whereas copies of a Job are independent values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "trelk/print/job.h"

namespace trelk_print::job_test {
namespace {

constexpr const char* kCancelled = "the print job was cancelled before anything was sent to the printer";

// Each row brings a fresh token into a starting state, calls start_sending once more and compares
// the result and the state left behind. In the third row the state is already sending, so the last
// call succeeds and changes nothing.
TEST(Cancel, StartSendingFromEachState) {
    struct Case {
        bool request_first;
        bool send_first;
        bool ok;
        std::uint8_t after;
    };
    const Case cases[] = {
        {false, false, true, Cancel::kSending},   // idle
        {true, false, false, Cancel::kRequested},  // cancel requested
        {false, true, true, Cancel::kSending},    // already sending: called twice
    };
    for (const Case& c : cases) {
        Cancel cancel;
        if (c.request_first) {
            EXPECT_TRUE(cancel.request());
        }
        if (c.send_first) {
            EXPECT_TRUE(cancel.start_sending().has_value());
        }
        auto r = cancel.start_sending();
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(r.error().message(), kCancelled);
        }
        EXPECT_EQ(cancel.state(), c.after);
    }
}

TEST(Cancel, RequestOnlyFromIdleAndStateOnlyMovesForward) {
    Cancel idle;
    EXPECT_TRUE(idle.request());
    EXPECT_TRUE(idle.request());  // still withdrawn
    EXPECT_EQ(idle.state(), Cancel::kRequested);

    Cancel sending;
    ASSERT_TRUE(sending.start_sending());
    EXPECT_FALSE(sending.request());  // too late
    EXPECT_EQ(sending.state(), Cancel::kSending);
}

TEST(Cancel, CopiesShareOneState) {
    Cancel caller;
    Cancel job = caller;
    // Cancelling through one copy must stop the job holding the other; with separate states
    // start_sending would succeed.
    EXPECT_TRUE(caller.request());
    EXPECT_FALSE(job.start_sending().has_value());
}

TEST(Cancel, RacingThreadsAgreeOnOneOutcome) {
    for (int round = 0; round < 200; ++round) {
        Cancel cancel;
        std::atomic<bool> sent{false}, withdrawn{false};
        std::thread a([&] { sent = cancel.start_sending().has_value(); });
        std::thread b([&] { withdrawn = cancel.request(); });
        a.join();
        b.join();
        // Exactly one side may win. Equal values would mean a job both sent and reported as
        // withdrawn, or one that neither side got. The 200 rounds give the two threads many
        // chances to interleave differently.
        EXPECT_NE(sent.load(), withdrawn.load());
    }
}

TEST(Job, DefaultsAndPlainCopies) {
    Job job;
    EXPECT_EQ(job.sides, Job::kSidesNotGiven);
    EXPECT_FALSE(job.printer.has_value());
    job.options.emplace_back("media", "A4");
    Job copy = job;
    copy.printer = "office";
    // Naming a printer in the copy must leave the original without one.
    EXPECT_FALSE(job.printer.has_value());
    EXPECT_EQ(copy.options, job.options);
    EXPECT_EQ((Printer{"p", true, std::nullopt}), (Printer{"p", true, std::nullopt}));
    EXPECT_EQ((Progress{1, 3}), (Progress{1, 3}));
}

}  // namespace
}  // namespace trelk_print::job_test
