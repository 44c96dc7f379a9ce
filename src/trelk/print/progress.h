// The progress channel of a submission: room for one (done, total) pair,
// sent by the print-job worker and received on the caller's thread. A sender
// waits while the slot is full; a receiver waits for a pair or the close.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "trelk/print/job.h"

namespace trelk_print {

class ProgressChannel {
public:
    // Waits while the slot is full. False when the receiver has gone.
    bool send(Progress p);
    // The sender's end is dropped: the receiver sees the close once the
    // slot is empty.
    void close();
    // The next pair, or none once the channel is closed and empty.
    std::optional<Progress> receive();
    // The receiver's end is dropped: senders stop waiting.
    void hang_up();

private:
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable emptied_;
    std::optional<Progress> slot_;
    bool closed_ = false;
    bool gone_ = false;
};

}  // namespace trelk_print
