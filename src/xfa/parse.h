// The template parser: the XFA text of a document (all packets joined, or a
// bare template) becomes the form tree (`model::Template`) with a list of
// warnings in the order they arose. It fails only when the text is too
// large, too deep or not well-formed, or has no template or root subform;
// whatever else it does not understand is left out.
//
// Also the small readers every form-model reader shares: lengths
// (`measure`), percentages (`scale`), element text (`text_of`) and child
// lookup (`child`, `children`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xfa/error.h"
#include "xfa/model.h"
#include "xfa/xml.h"

namespace dovel_xfa::parse {

// The longest template text accepted.
inline constexpr std::uint64_t kTextLimit = 100663296;
// The deepest element nesting accepted.
inline constexpr std::size_t kMaxNesting = 1024;
// The nodes the XML reader may build.
inline constexpr std::uint64_t kNodeLimit = 2000000;
// Tree recursion of the node readers and of the saved state.
inline constexpr std::size_t kMaxTreeDepth = 64;
// The largest occurrence count.
inline constexpr std::uint64_t kMaxOccur = 1000;
// The text `text_of` collects at most.
inline constexpr std::size_t kTextOfLimit = 1048576;
// Lengths are clamped to plus or minus this many points.
inline constexpr double kMaxLength = 100000;

using Warnings = std::vector<std::string>;

std::expected<std::pair<model::Template, Warnings>, XfaError> parse(std::string_view text);

// A subform element at `depth` below the root subform; `imposed` replaces
// the element's own layout attribute when given.
model::Subform parse_subform(xml::Node element, Warnings& warnings, std::size_t depth,
                             std::optional<model::Layout> imposed);
// Applies a saved form packet's presence, access and caption text to the
// template nodes it mirrors by name.
void apply_saved_state(std::vector<model::Node>& nodes, xml::Node saved, std::size_t depth);

// A length in points ("10mm", "1in", "12"), or none.
std::optional<double> measure(std::string_view text);
// A percentage as a factor ("150%" and "150" give 1.5), or none.
std::optional<double> scale(std::string_view text);
// All text below the element, at most `kTextOfLimit` bytes (whole characters).
std::string text_of(xml::Node element);
// The first element child with this local name, or an empty handle.
xml::Node child(xml::Node element, std::string_view name);
std::vector<xml::Node> children(xml::Node element, std::string_view name);
// A validate element (possibly an empty handle) whose nullTest is "error".
bool must_be_filled(xml::Node validate);

// The readers of form objects the parser calls.
//
// Not built yet: fields, draws, areas and exclusion groups are read with
// their name, id and kind only; events, page sets, page roles and embedded
// fields are not read.
std::optional<model::Node> parse_node(xml::Node element, Warnings& warnings, std::size_t depth,
                                      model::Layout enclosing);
std::vector<model::Script> parse_events(xml::Node element);
model::Common parse_common(xml::Node element, Warnings& warnings);
model::PageSet parse_page_set(xml::Node element, Warnings& warnings, std::size_t depth);
std::vector<std::pair<std::string, model::PageRole>> collect_page_roles(const std::vector<model::Node>& nodes,
                                                                        std::size_t depth);
std::set<std::string> collect_embedded(const std::vector<model::Node>& nodes, std::size_t depth);

}  // namespace dovel_xfa::parse
