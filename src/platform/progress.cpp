/*
 * Holds one process-wide reporter pointer that nested scopes swap in and restore, so scopes must
 * end in reverse order of their creation.
 */
#include "platform/progress.h"

#include <atomic>

namespace dovel_platform::progress {

namespace {

std::atomic<Reporter*> current{nullptr};

}  // namespace

Scope::Scope(Reporter& reporter) : before_(current.exchange(&reporter, std::memory_order_acq_rel)) {}

Scope::~Scope() { current.store(before_, std::memory_order_release); }

// Member order matters: outer_ is read before scope_ installs this object, or cancelled() would
// call itself without end.
QuietScope::QuietScope() : outer_(current.load(std::memory_order_acquire)), scope_(*this) {}

bool QuietScope::cancelled() const { return outer_ && outer_->cancelled(); }

bool step(std::uint64_t done, std::uint64_t total, std::string_view what) {
    Reporter* r = current.load(std::memory_order_acquire);
    return r ? r->step(done, total, what) : true;
}

bool cancelled() {
    const Reporter* r = current.load(std::memory_order_acquire);
    return r && r->cancelled();
}

}  // namespace dovel_platform::progress
