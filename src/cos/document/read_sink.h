// Every object number the store notes as consulted on this thread while a
// sink is open, in the order noted and past the read log's bounds: for
// results kept across edits that read far more objects than one load's
// read log holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dovel_cos::document::state {

struct Reads;

// Numbers one sink collects at most; past them it is untracked.
inline constexpr std::size_t kMaxSinkNumbers = 16'777'216;

class ReadSink {
public:
    // Opens the sink on this thread, inside the one open before (if any).
    ReadSink();
    // Closes it; the sink it was opened inside gets its numbers too.
    ~ReadSink();
    ReadSink(const ReadSink&) = delete;
    ReadSink& operator=(const ReadSink&) = delete;

    // The numbers noted so far, each time it was noted (a cached value's
    // own reads follow its number).
    const std::vector<std::uint32_t>& numbers() const { return numbers_; }
    std::size_t size() const { return numbers_.size(); }
    // False once a value whose own reads were not known was used, or more
    // than kMaxSinkNumbers numbers were noted: the list is then incomplete.
    bool tracked() const { return tracked_; }

    void add(std::uint32_t number, const Reads* reads);

private:
    void add_all(const std::vector<std::uint32_t>& numbers);

    std::vector<std::uint32_t> numbers_;
    bool tracked_ = true;
    ReadSink* outer_ = nullptr;
};

}  // namespace dovel_cos::document::state
