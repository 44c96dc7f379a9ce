// Helpers of the fuzz targets that run scripts: a deadline (a detached
// watchdog thread sets the cancel flag of the job running longer than the
// limit) and the input's parts between NUL bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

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
