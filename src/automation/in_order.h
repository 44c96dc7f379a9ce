// Work run on other threads a few items ahead of the caller, its results
// taken back in the order the items were started: the files of a batch
// read side by side and published one after another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <utility>

namespace dovel_automation {

// Files read at once by the tools that read several: at most this many.
inline constexpr std::size_t kMaxFilesAtOnce = 8;

// The files read at once for `files` files on `processors` processors: one
// a processor, at most kMaxFilesAtOnce and the files; at least 1.
inline std::size_t files_at_once(std::size_t files, unsigned processors) {
    return std::max<std::size_t>(1, std::min({std::size_t{std::max(processors, 1u)}, kMaxFilesAtOnce, files}));
}

template <class R>
class InOrder {
public:
    // At most `at_once` items run at a time; with 1 each runs on the
    // caller's thread when it is started.
    explicit InOrder(std::size_t at_once) : at_once_(std::max<std::size_t>(at_once, 1)) {}
    // Joins the items still running (their results are dropped).
    ~InOrder() {
        for (auto& f : pending_)
            if (f.valid()) f.wait();
    }
    InOrder(const InOrder&) = delete;
    InOrder& operator=(const InOrder&) = delete;

    // Whether another item may start now.
    bool room() const { return pending_.size() < at_once_; }
    // Starts an item; `work` must not throw.
    void start(std::function<R()> work) {
        if (at_once_ == 1) {
            std::promise<R> done;
            done.set_value(work());
            pending_.push_back(done.get_future());
            return;
        }
        pending_.push_back(std::async(std::launch::async, std::move(work)));
    }
    // The result of the earliest item not yet taken, waited for.
    R next() {
        auto f = std::move(pending_.front());
        pending_.pop_front();
        return f.get();
    }

private:
    std::size_t at_once_;
    std::deque<std::future<R>> pending_;
};

}  // namespace dovel_automation
