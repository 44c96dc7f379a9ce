/*
 * Keeps thread-local counts of open scopes, followed references and refused ones. Only a scope
 * opened while none is open zeroes the last two, so they stay readable after it closes.
 */
#include "cos/security.h"

#include <limits>

namespace dovel_cos::security {

namespace {

struct Counters {
    std::uint32_t scopes = 0;
    std::uint32_t followed = 0;
    std::uint32_t refused = 0;
};

Counters& counters() {
    thread_local Counters c;
    return c;
}

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

}  // namespace

FollowScope::FollowScope() {
    Counters& c = counters();
    if (c.scopes == 0) c.followed = 0, c.refused = 0;
    if (c.scopes < kU32Max) ++c.scopes;
}

FollowScope::~FollowScope() {
    Counters& c = counters();
    if (c.scopes > 0) --c.scopes;
}

std::uint32_t FollowScope::followed() { return counters().followed; }
std::uint32_t FollowScope::refused() { return counters().refused; }

bool FollowScope::take_follow() {
    Counters& c = counters();
    // The 32nd call in a scope still gives true; the 33rd leaves followed at 32 and raises
    // refused.
    if (c.followed >= kMaxFollows) {
        if (c.refused < kU32Max) ++c.refused;
        return false;
    }
    ++c.followed;
    return true;
}

}  // namespace dovel_cos::security
