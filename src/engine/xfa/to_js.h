// The scripts' own copy of the live form: a tree of script nodes whose
// property sets are converted for the script host. Converting a template's
// property sets is the costly part, so each set is converted on the first
// read a script makes of it, and the handles are kept in the template's
// cache slot, keyed by the identity of each property set, and shared by
// every run on that template while the set lives. The finished tree is
// immutable and shared with the script worker.
//
// The same slot keeps what the last run on the template built before its
// first script: the data tree read from the packets (keyed by their text),
// the live form (keyed by the template object, the data, the overrides and
// the page-area uses) and that live form's script tree. A later run that
// reads the same packets and builds from the same inputs shares them
// instead of building them again; a run that changes its live form works
// on its own copy.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "js/xfa/host.h"
#include "js/xfa/props.h"
#include "xfa/data.h"
#include "xfa/model.h"
#include "xfa/packets.h"
#include "xfa/script.h"

namespace dovel_engine::xfa {

using ScriptNode = dovel_js::xfa::host::XfaNode;
using ScriptTree = std::shared_ptr<const ScriptNode>;
using ConvertedProps = dovel_js::xfa::props::PropsRef;

// Levels of the script tree below its root (a node at this depth keeps no
// children), and of a converted property set.
inline constexpr std::size_t kMaxTreeDepth = 257;
inline constexpr std::size_t kMaxPropDepth = 64;

// Property-set identity → (the set, while it lives; its conversion).
using PropsMap =
    std::unordered_map<const dovel_xfa::model::Props*,
                       std::pair<std::weak_ptr<const dovel_xfa::model::Props>, ConvertedProps>>;

using SharedLive = std::shared_ptr<const dovel_xfa::script::LiveForm>;

// The data tree last read from a document's packets, with their text.
struct LastData {
    std::optional<dovel_xfa::packets::Text> text;           // none: nothing read yet
    std::shared_ptr<const dovel_xfa::data::DataNode> data;  // none: the text holds no data
};

// The live form last built on the template, what it was built from, and
// its script tree once one was made.
struct LastForm {
    std::weak_ptr<const dovel_xfa::model::Template> owner;
    std::shared_ptr<const dovel_xfa::data::DataNode> data;  // none: built without data
    dovel_xfa::script::Overrides overrides;
    dovel_xfa::script::PageAreaUses uses;
    SharedLive live;
    ScriptTree tree;
};

// What the template's cache slot holds: the map, the last data and live
// form, and their lock.
struct PropsCache {
    PropsCache() = default;
    // Made once, empty, when the slot is filled.
    PropsCache(PropsCache&&) noexcept {}
    mutable std::mutex mutex;
    mutable PropsMap map;
    mutable LastData last_data;
    mutable LastForm last_form;
};

// The cache, locked, with dead entries pruned (a last live form whose
// template is gone among them).
struct LockedProps {
    std::unique_lock<std::mutex> lock;
    PropsMap* map = nullptr;
    const PropsCache* cache = nullptr;  // its lists are mutable
};

// The locked cache of the template; none when its slot holds another type.
std::optional<LockedProps> props_copies(const dovel_xfa::model::Template& form);
// The reads of a template's cache (`props_copies`) on this thread (a work
// count for tests).
std::uint64_t cache_reads();

// One property set converted (children to `kMaxPropDepth` + 1 levels).
dovel_js::xfa::props::XfaProps convert_props(const dovel_xfa::model::Props& set);
// One property at `depth` converted; deeper than `kMaxPropDepth` it keeps
// no children.
dovel_js::xfa::props::XfaProp convert_prop(const dovel_xfa::model::Prop& prop, std::size_t depth);

// The document's data tree as `dovel_xfa::script::data_of` reads it, taken
// from the template's cache when the packets' text is the one last read.
std::optional<dovel_xfa::data::DataNode> form_data(const dovel_cos::document::Document& doc,
                                                   const dovel_xfa::model::Template& form);
// The live form `dovel_xfa::script::form_tree_paged` builds from the
// template's root, shared with the template's cache: the last one when it
// was built on this template object from equal inputs, or that one with the
// presence and access words of changed overrides when only those changed
// (`dovel_xfa::script::refresh_overrides`).
SharedLive form_live(const std::shared_ptr<const dovel_xfa::model::Template>& form,
                     const dovel_xfa::data::DataNode* data,
                     const dovel_xfa::script::Overrides& overrides,
                     const dovel_xfa::script::PageAreaUses& uses);
// The live forms `form_live` built on this thread: walked from the
// template, and taken from the last one with changed overrides' words
// (work counts for tests).
struct LiveBuilds {
    std::uint64_t walked = 0;
    std::uint64_t refreshed = 0;
};
LiveBuilds live_builds();
// Whether two data trees are equal node for node.
bool same_data(const dovel_xfa::data::DataNode& a, const dovel_xfa::data::DataNode& b);

// The conversion of one run: property-set identity → converted set.
using RunMap = std::unordered_map<const dovel_xfa::model::Props*, ConvertedProps>;

namespace to_js {
// Records the distinct property sets of the subtree (the first node seen
// keeps its entry; the children of a node at `kMaxTreeDepth` are not seen).
void trees(const dovel_xfa::script::FormNode& node,
           std::unordered_map<const dovel_xfa::model::Props*,
                              std::shared_ptr<const dovel_xfa::model::Props>>& sets,
           std::size_t depth);
// The whole conversion in one walk under one read of the cache: each set
// from the cache or given a handle the cache keeps. The script tree of the
// template's last live form is made once and shared.
ScriptTree tree(const dovel_xfa::script::FormNode& root, const dovel_xfa::model::Template& form);
// Sets given a conversion handle by the last `tree` call on this thread (for tests and
// benchmarks).
std::size_t last_converted();
// The trees converted on this thread (a work count for tests).
std::uint64_t trees_built();
// Whether `tree` is what `tree(root, form)` would convert now: every node's
// fields and formatted value equal, and its properties the set the
// template's cache holds for the node's own (a live form built again from
// changed inputs that change no node keeps the script tree it had).
bool converts_to(const dovel_xfa::script::FormNode& root, const ScriptNode& tree,
                 const dovel_xfa::model::Template& form);
}  // namespace to_js

// One live node as a script node, its children to `kMaxTreeDepth`.
ScriptNode to_js_with(const dovel_xfa::script::FormNode& node, const RunMap& map,
                      std::size_t depth);

}  // namespace dovel_engine::xfa
