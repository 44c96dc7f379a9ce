// The scripts' own copy of the live form: a tree of script nodes whose
// property sets are converted for the script host. Converting a template's
// property sets is the costly part, so the converted sets are kept in the
// template's cache slot, keyed by the identity of each property set, and
// shared by every run on that template while the set lives. The finished
// tree is immutable and shared with the script worker.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "js/xfa/host.h"
#include "js/xfa/props.h"
#include "xfa/model.h"
#include "xfa/script.h"

namespace dovel_engine::xfa {

using ScriptNode = dovel_js::xfa::host::XfaNode;
using ScriptTree = std::shared_ptr<const ScriptNode>;
using ConvertedProps = std::shared_ptr<const dovel_js::xfa::props::XfaProps>;

// Levels of the script tree below its root (a node at this depth keeps no
// children), and of a converted property set.
inline constexpr std::size_t kMaxTreeDepth = 257;
inline constexpr std::size_t kMaxPropDepth = 64;

// Property-set identity → (the set, while it lives; its conversion).
using PropsMap =
    std::unordered_map<const dovel_xfa::model::Props*,
                       std::pair<std::weak_ptr<const dovel_xfa::model::Props>, ConvertedProps>>;

// What the template's cache slot holds: the map and its lock.
struct PropsCache {
    PropsCache() = default;
    // Made once, empty, when the slot is filled.
    PropsCache(PropsCache&&) noexcept {}
    mutable std::mutex mutex;
    mutable PropsMap map;
};

// The cache map, locked, with dead entries pruned.
struct LockedProps {
    std::unique_lock<std::mutex> lock;
    PropsMap* map = nullptr;
};

// The locked cache of the template; none when its slot holds another type.
std::optional<LockedProps> props_copies(const dovel_xfa::model::Template& form);

// One property set converted (children to `kMaxPropDepth` + 1 levels).
dovel_js::xfa::props::XfaProps convert_props(const dovel_xfa::model::Props& set);
// One property at `depth` converted; deeper than `kMaxPropDepth` it keeps
// no children.
dovel_js::xfa::props::XfaProp convert_prop(const dovel_xfa::model::Prop& prop, std::size_t depth);

// The conversion of one run: property-set identity → converted set.
using RunMap = std::unordered_map<const dovel_xfa::model::Props*, ConvertedProps>;

namespace to_js {
// Records the distinct property sets of the subtree (the first node seen
// keeps its entry; the children of a node at `kMaxTreeDepth` are not seen).
void trees(const dovel_xfa::script::FormNode& node,
           std::unordered_map<const dovel_xfa::model::Props*,
                              std::shared_ptr<const dovel_xfa::model::Props>>& sets,
           std::size_t depth);
// The whole conversion: sets from the cache or converted and cached, then
// the tree.
ScriptTree tree(const dovel_xfa::script::FormNode& root, const dovel_xfa::model::Template& form);
// Sets converted by the last `tree` call on this thread (for tests and
// benchmarks).
std::size_t last_converted();
}  // namespace to_js

// One live node as a script node, its children to `kMaxTreeDepth`.
ScriptNode to_js_with(const dovel_xfa::script::FormNode& node, const RunMap& map,
                      std::size_t depth);

}  // namespace dovel_engine::xfa
