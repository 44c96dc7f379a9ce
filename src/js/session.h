// A document's script session: the form-script worker of one document, and
// the identities it hands to scripts (field instance stamps, button-icon
// handles) that must stay valid across edits, undo and redo.
//
// Not built yet: scripts are off. A session never starts a worker and never
// has a pending job; the document keeps one behind a mutex exactly where the
// script host will live. The identity records are kept for real.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace dovel_js::session {

// An object reference packed as (number << 16) + generation.
using PackedRef = std::uint64_t;
using IconHandles = std::map<PackedRef, std::uint64_t>;

class ScriptSession {
public:
    // A job of the session is still pending: never, while scripts are off.
    bool is_pending() const { return false; }
    // Replaces the session's state by a fresh script realm.
    void reset_after_refusal() { ++realm_; }
    std::uint64_t realm() const { return realm_; }

    // ---- field identities ----
    // The fields last seen, in field order, and one stamp per field.
    std::vector<PackedRef> fields;
    std::map<PackedRef, std::uint64_t> field_stamps;
    std::uint64_t stamp_counter = 0;  // the last stamp given; saturates
    // The next stamp (the counter stays at its maximum once there).
    std::uint64_t next_stamp() {
        if (stamp_counter < std::numeric_limits<std::uint64_t>::max()) ++stamp_counter;
        return stamp_counter;
    }

    // ---- button-icon handles ----
    // Shared copy-on-write: holders that read the map keep the old one.
    std::shared_ptr<const IconHandles> icon_handles = std::make_shared<const IconHandles>();
    std::uint64_t handle_generation = 0;
    bool retire_handles = false;  // set by a script run after which all handles go
    // Starts a new handle generation with an empty map.
    void retire_icon_handles() {
        ++handle_generation;
        icon_handles = std::make_shared<const IconHandles>();
        retire_handles = false;
    }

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
