// The document's security transform. For now this holds the per-thread
// bound on references followed while deciding how to read an object:
// `FollowScope` opens a scope (nested scopes share the outermost one's
// count), and at most 32 references are followed per outermost scope.
#pragma once

#include <cstdint>

namespace dovel_cos::security {

// References one outermost scope may follow.
inline constexpr std::uint32_t kMaxFollows = 32;

class FollowScope {
public:
    // Opens a scope; the outermost one restarts the counts.
    static FollowScope enter() { return FollowScope(); }
    ~FollowScope();
    FollowScope(const FollowScope&) = delete;
    FollowScope& operator=(const FollowScope&) = delete;

    // References followed since the outermost scope opened.
    static std::uint32_t followed();
    // Follows refused since the outermost scope opened.
    static std::uint32_t refused();
    // Counts one follow when the allowance is not spent, else one refusal;
    // answers whether the follow may happen.
    static bool take_follow();

private:
    FollowScope();
};

}  // namespace dovel_cos::security
