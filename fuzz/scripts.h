// Helpers of the fuzz targets that run scripts: a deadline (a detached
// watchdog thread sets the cancel flag of the job running longer than the
// limit, and only while that job runs) and the input's parts between NUL bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace dovel_fuzz {

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : limit_(limit) {
        // Detached: it must not be joinable when the process exits.
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::lock_guard lock(mutex_);
                if (running_ && std::chrono::steady_clock::now() - started_ > limit_) cancel_->store(true);
            }
        }).detach();
    }
    // The flag a job polls.
    std::shared_ptr<std::atomic<bool>> flag() const { return cancel_; }
    // A job starts / ends. The flag is set only between the two: a run the
    // deadline stopped leaves nothing set for the next input.
    void start() {
        std::lock_guard lock(mutex_);
        cancel_->store(false);
        started_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        running_ = false;
        cancel_->store(false);
    }

private:
    const std::chrono::steady_clock::duration limit_;
    const std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::chrono::steady_clock::time_point started_;
    bool running_ = false;
};

// The input's parts separated by NUL, at most `most` (the last keeps the rest).
inline std::vector<std::string_view> nul_parts(const std::uint8_t* data, std::size_t size, std::size_t most) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= bytes.size() && parts.size() < most;) {
        const std::size_t end = bytes.find('\0', at);
        parts.push_back(bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return parts;
}

}  // namespace dovel_fuzz
