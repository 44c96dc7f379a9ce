// The host of one XFA script run: the script's private copy of the live form
// as a flat node table, and the recorder of what the script asks for. Scripts
// never change the document while they run; every value, presence, access
// and instance change goes through the host, which keeps its node table in
// step (so the script reads back what it wrote) and records an effect for
// the caller. The host bounds what one run can record and counts what it
// had to leave out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/xfa/model.h"

namespace dovel_js::xfa::host {

// Recorded effects of one run.
inline constexpr std::size_t kMaxEffects = 10000;
// Message boxes of one run.
inline constexpr std::uint64_t kMaxMessages = 100;
// Bytes of text the effects of one run may carry.
inline constexpr std::uint64_t kMaxTextTotal = 33554432;
// Instances one run may add.
inline constexpr std::uint64_t kMaxAddedInstances = 1000;
// Instances set_instances asks for at most.
inline constexpr std::uint64_t kMaxInstanceCount = 1000;
// Nodes the table may hold before an addition is refused.
inline constexpr std::size_t kMaxNodes = 200000;
// Levels below a node that copying and renumbering reach.
inline constexpr std::uint64_t kMaxCopyDepth = 64;

// Node kinds.
inline constexpr std::uint8_t kForm = 0, kSubform = 1, kField = 2, kExclGroup = 3, kDraw = 4, kArea = 5;

// One node of the script's copy of the form tree.
struct HNode {
    // What a search by name reads of every child comes first, so that a
    // scan over many nodes touches one cache line of each.
    bool removed = false;  // removed or not present: skipped by every search, reads as empty
    bool numeric = false;
    bool repeatable = false;
    std::uint8_t kind = kForm;
    std::string name;
    std::string value;  // raw value; empty when the node has none
    std::optional<std::uint64_t> max_occurs;  // none: unbounded
    std::optional<std::uint64_t> parent;
    std::string som;
    std::string presence = "visible";
    std::string access = "open";
    std::vector<std::uint64_t> children;
    std::uint64_t min_occurs = 0;
    std::uint64_t instance_index = 0;
    std::optional<std::string> formatted;
};

// What the run's caller tells the host about the document.
struct Settings {
    std::string title;
    std::uint64_t page = 0;  // zero-based current page
    std::uint64_t page_count = 0;
    bool runtime_highlight = false;
};

class XHost {
public:
    // A host over a node table (node 0 the form root). The current node is
    // the first node whose SOM expression is `target` and whose kind is not
    // the form; else node 1 when there are at least two nodes; else node 0.
    XHost(std::vector<HNode> nodes, std::string_view target, Settings settings);

    std::vector<HNode> nodes;
    std::vector<model::XfaEffect> effects;
    std::uint64_t current = 0;
    Settings settings;

    // Counters of what was left out.
    std::uint64_t dropped_effects = 0, cut_values = 0, dropped_messages = 0, text_total = 0, refused_text = 0;
    std::uint64_t instances_added = 0;

    // Whether a node index names a node of the table that is not removed.
    bool usable(std::uint64_t i) const { return i < nodes.size() && !nodes[i].removed; }

    // Records an effect from a script function: texts clipped, the text
    // charged against the run's total; dropped and counted past a limit.
    void push(model::XfaEffect effect);
    // Records an effect whose text was already charged: a later value,
    // presence or access change of the same SOM expression replaces the
    // earlier one unless an instance change or reset lies between them.
    void record(model::XfaEffect effect);
    // Charges `bytes` for an effect about to be recorded; false (counted)
    // when the effect list or the text total is full.
    bool reserve(const model::XfaEffect& effect, std::uint64_t bytes);

    // A field's or exclusion group's new value; false for any other node.
    bool set_value(std::uint64_t node, std::string text);
    // A presence or access change of a node, stored and recorded.
    void set_state(std::uint64_t node, model::XfaEffect effect);
    // One more instance of `name` under `parent`; its node index, or none
    // when the addition is refused.
    std::optional<std::uint64_t> add_instance(std::uint64_t parent, std::string_view name);
    // Removes instance `position` of `name` under `parent` when more than
    // the minimum (and more than one) remain.
    void remove_instance(std::uint64_t parent, std::string_view name, std::uint64_t position);
    // Adds or removes instances until there are `count` (at most 1,000).
    void set_instances(std::uint64_t parent, std::string_view name, std::uint64_t count);

private:
    std::map<std::pair<int, std::string>, std::size_t> keyed_;
    std::size_t barrier_ = 0;
    std::uint64_t messages_ = 0;
};

}  // namespace dovel_js::xfa::host

namespace dovel_js::xfa::instances {

// The SOM expression of instance `index` of `name` under a parent whose
// expression is `parent_som`.
std::string child_som(std::string_view parent_som, std::string_view name, std::uint64_t index);
// Copies a subtree under a new parent (removed children and later instances
// of repeated children left out); the copy's index, or none.
std::optional<std::uint64_t> clone_subtree(std::vector<host::HNode>& nodes, std::uint64_t node, std::uint64_t parent,
                                           std::uint64_t depth);
// Size estimate of what clone_subtree copies.
std::uint64_t subtree_bytes(const std::vector<host::HNode>& nodes, std::uint64_t node, std::uint64_t depth);
// Recomputes the SOM expressions of a subtree from its parent's.
void renumber(std::vector<host::HNode>& nodes, std::uint64_t node, std::uint64_t depth);

}  // namespace dovel_js::xfa::instances
