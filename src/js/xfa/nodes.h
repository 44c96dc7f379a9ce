// Name lookups over an XFA host's node table: the instances of a name under
// a parent, the descendant search and SOM expressions read relative to a
// current node. Removed nodes and child indices outside the table are
// invisible to every lookup. Results are node indices in document order,
// without repeats; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "js/xfa/host.h"

namespace dovel_js::xfa::nodes {

// Steps of a SOM expression read.
inline constexpr std::size_t kMaxSteps = 64;
// Ancestors tried by the outward search of a first step.
inline constexpr std::size_t kMaxAncestors = 64;
// Depth counter past which the descendant search stops.
inline constexpr std::uint64_t kMaxDescendantDepth = 64;

using Table = std::vector<host::HNode>;

// The children of `parent` named exactly `name` that are not removed.
std::vector<std::uint64_t> instances(const Table& nodes, std::uint64_t parent, std::string_view name);
// The first of them, or none.
std::optional<std::uint64_t> child_named(const Table& nodes, std::uint64_t parent, std::string_view name);
// The descendants named `name`, a match not searched further; called with
// depth 0, reaching 65 levels below the node.
std::vector<std::uint64_t> descendants_named(const Table& nodes, std::uint64_t node, std::string_view name,
                                             std::uint64_t depth);
// The nodes a SOM expression names from the current node: an optional root
// prefix ($form, $record, xfa.form, xfa.datasets.data, xfa.record, $, this),
// then dotted steps with index selectors ([n], [*], [+n]), ".." for a
// descendant step and "parent" for the parent. A step looks through unnamed
// containers (no name, or one beginning with "#"), as their children's SOM
// expressions leave them out.
std::vector<std::uint64_t> resolve_som(const Table& nodes, std::uint64_t current, std::string_view expression);

}  // namespace dovel_js::xfa::nodes
