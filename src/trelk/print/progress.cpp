/*
 * Passes pairs through a single slot under one mutex: filling it wakes the receiver, emptying it
 * wakes a sender, and closing or hanging up wakes those still waiting.
 */
#include "trelk/print/progress.h"

namespace trelk_print {

bool ProgressChannel::send(Progress p) {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [&] { return !slot_ || gone_; });
    if (gone_) return false;
    slot_ = p;
    filled_.notify_one();
    return true;
}

void ProgressChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    filled_.notify_all();
}

std::optional<Progress> ProgressChannel::receive() {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [&] { return slot_ || closed_; });
    // A pair still in the slot at the close is delivered first.
    if (!slot_) return std::nullopt;
    const Progress p = *slot_;
    slot_.reset();
    emptied_.notify_one();
    return p;
}

void ProgressChannel::hang_up() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    emptied_.notify_all();
}

}  // namespace trelk_print
