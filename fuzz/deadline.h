// A deadline for fuzz targets that run scripts: a detached watchdog thread
// sets the cancel flag of the job running longer than the limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace dovel_fuzz {

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : limit_(limit.count()) {
        // Detached: it must not be joinable when the process exits.
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const auto s = started_.load();
                if (s != 0 && now_ms() - s > limit_) cancel_->store(true);
            }
        }).detach();
    }
    // The flag a job polls.
    std::shared_ptr<std::atomic<bool>> flag() const { return cancel_; }
    // A job starts / ends.
    void start() {
        cancel_->store(false);
        started_.store(now_ms());
    }
    void stop() { started_.store(0); }

private:
    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t limit_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::int64_t> started_{0};
};

}  // namespace dovel_fuzz
