// The image worker pool: per-image decisions worked out on scoped worker
// threads and applied on the calling thread in item order, so that the
// document and the statistics come out the same for any number of threads.
//
// `pool::map` is the generic part: workers named "dovel-optimize-worker"
// (the system shows its first 15 bytes) take indices from one atomic counter
// and send their results back over a channel; the calling thread waits at
// most 100 ms at a time and asks its callback whether to go on before each
// wait. An exception inside one computation drops that result only; one
// that ends a worker otherwise is raised again on the calling thread after
// the join as `ScopedThreadPanicked`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "optimize/images.h"
#include "platform/thread.h"

namespace dovel_optimize::pool {

inline constexpr std::string_view kWorkerName = "dovel-optimize-worker";
// Longest wait of the calling thread between two progress reports.
inline constexpr std::chrono::milliseconds kWaitStep{100};

// A worker thread ended outside an item's computation.
struct ScopedThreadPanicked : std::runtime_error {
    ScopedThreadPanicked() : std::runtime_error("a scoped thread panicked") {}
};

template <class T>
struct Mapped {
    // One per index; empty where no result arrived.
    std::vector<std::optional<T>> slots;
    // Indices handed out; those at or above were taken by no worker.
    std::size_t taken = 0;
    // The callback asked to stop.
    bool stopped = false;
};

namespace detail {

// Test seam: while set, each worker throws once it has sent its first
// result, outside any computation.
void fail_workers_for_tests(bool fail);
bool workers_fail_for_tests();
// Test seam: while not 0, the processor count the thread rule takes in
// place of the machine's.
void processors_for_tests(unsigned processors);
unsigned processors_given_for_tests();
// Worker threads `map` has started in this process, for tests.
std::uint64_t workers_started();
void count_worker_started();

}  // namespace detail

// Computes `compute(i)` for every index below `count` on at most `threads`
// workers (one: the calling thread itself). `go_on(received)` runs on the calling thread before each wait;
// answering false stops the workers after the items in hand.
template <class T>
Mapped<T> map(std::size_t count, std::size_t threads, const std::function<T(std::size_t)>& compute,
              const std::function<bool(std::size_t)>& go_on) {
    Mapped<T> out;
    out.slots.resize(count);
    // One worker's work is done on the calling thread: a thread of its own
    // would only add its start, stack and heap arena (and a second set of
    // whatever per-thread tables the work sets up) to the same work.
    if (std::min(threads, count) <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!go_on(i)) {
                out.stopped = true;
                break;
            }
            try {
                out.slots[i].emplace(compute(i));
            } catch (...) {
                out.slots[i].reset();
            }
            out.taken = i + 1;
        }
        return out;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> panicked{false};
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<std::size_t, std::optional<T>>> queue;
    std::size_t senders = 0;

    auto work = [&] {
        struct Drop {
            std::mutex& m;
            std::condition_variable& cv;
            std::size_t& senders;
            ~Drop() {
                std::lock_guard lock(m);
                --senders;
                cv.notify_all();
            }
        } drop{m, cv, senders};
        try {
            dovel_platform::thread::set_name(pthread_self(), kWorkerName);
            dovel_platform::thread::lower_priority();
            while (!stop.load()) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count) break;
                std::optional<T> result;
                try {
                    result.emplace(compute(i));
                } catch (...) {
                    result.reset();
                }
                {
                    std::lock_guard lock(m);
                    queue.emplace_back(i, std::move(result));
                }
                cv.notify_all();
                if (detail::workers_fail_for_tests()) throw std::runtime_error("worker failed");
            }
        } catch (...) {
            panicked.store(true);
        }
    };

    std::vector<std::jthread> workers;
    const std::size_t wanted = std::min(threads, count);
    workers.reserve(wanted);
    for (std::size_t k = 0; k < wanted; ++k) {
        if (dovel_platform::thread::starts_refused_for_tests()) continue;
        {
            std::lock_guard lock(m);
            ++senders;
        }
        try {
            workers.emplace_back(work);
            detail::count_worker_started();
        } catch (const std::system_error&) {
            std::lock_guard lock(m);
            --senders;
        }
    }

    std::size_t received = 0;
    for (;;) {
        if (!out.stopped && !go_on(received)) {
            out.stopped = true;
            stop.store(true);
        }
        std::unique_lock lock(m);
        cv.wait_for(lock, kWaitStep, [&] { return !queue.empty() || senders == 0; });
        while (!queue.empty()) {
            auto [i, r] = std::move(queue.front());
            queue.pop_front();
            ++received;
            if (i < count) out.slots[i] = std::move(r);
        }
        if (senders == 0) break;
    }
    workers.clear();  // joins
    out.taken = std::min(next.load(), count);
    if (panicked.load()) throw ScopedThreadPanicked();
    return out;
}

}  // namespace dovel_optimize::pool

namespace dovel_optimize::images {

// Most pixels of an image the thread rule counts, and the memory the
// workers of one batch may use in all.
inline constexpr std::uint64_t kMaxCountedSize = 80000000;
inline constexpr std::uint64_t kPoolMemory = 1073741824;
// Lists this long or shorter run on the calling thread.
inline constexpr std::size_t kSmallList = 15;
inline constexpr unsigned kMaxThreads = 8;

// The worker count for a list: 1 for short lists, else half the processors
// (at most 8) or the given count, within 8 bytes per unit of the largest
// working size for each thread in 1 GiB.
std::size_t threads_for_items(const dovel_cos::document::Document& doc, std::span<const Item> items,
                              std::optional<std::uint32_t> threads);
// The same rule with the processor count given.
std::size_t threads_for_items(const dovel_cos::document::Document& doc, std::span<const Item> items,
                              std::optional<std::uint32_t> threads, unsigned processors);

// Decides every item and applies the decisions in list order; fails only
// with Cancelled, when nothing of the cancelled batch is applied.
Result<void> work_through(Out& out, const ItemList& list, const BatchRule& batch, const Worker& worker,
                          Progress& progress);

}  // namespace dovel_optimize::images
