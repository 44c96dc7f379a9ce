// A document's script session: the form-script worker of one document.
//
// Not built yet: scripts are off. A session never starts a worker and never
// has a pending job; the document keeps one behind a mutex exactly where the
// script host will live.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace dovel_js::session {

class ScriptSession {
public:
    // A job of the session is still pending: never, while scripts are off.
    bool is_pending() const { return false; }
    // Replaces the session's state by a fresh script realm.
    void reset_after_refusal() { ++realm_; }
    std::uint64_t realm() const { return realm_; }

private:
    std::uint64_t realm_ = 0;
};

// The session as a document shares it: behind its mutex.
struct Guarded {
    std::mutex mutex;
    ScriptSession session;
};
using SharedScriptSession = std::shared_ptr<Guarded>;

inline SharedScriptSession fresh() { return std::make_shared<Guarded>(); }

}  // namespace dovel_js::session
