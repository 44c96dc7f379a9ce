// Reading the datasets packet into the data tree, and the addresses that tie
// template objects to it: SOM paths (the dotted paths written on each widget,
// such as "form1[0].page1[0].name[0]") read as data paths, alone or guided by
// the template model; template objects found by SOM path; the fields that
// carry an id.
#pragma once

#include "xfa/packets.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xfa/data.h"
#include "xfa/model.h"
#include "xfa/xml.h"

namespace dovel_xfa::data::path {

// The nesting the pre-scan lets through, and the XML nodes of the whole XFA
// text the reader may build.
inline constexpr std::size_t kMaxNesting = 1024;
inline constexpr std::uint64_t kNodeLimit = 1000000;
// The depth below `data` (depth 0) past which the tree keeps no children.
inline constexpr std::size_t kMaxDataDepth = 64;
// The XFDF fields read as data; later ones are passed over.
inline constexpr std::size_t kMaxXfdfFields = 10000;
// SOM indexes are capped here.
inline constexpr std::uint64_t kMaxSomIndex = 100000;
// Nested unnamed containers the template lookups search through.
inline constexpr std::size_t kMaxTemplateDepth = 64;

inline constexpr std::string_view kDataNamespace = "http://www.xfa.org/schema/xfa-data/1.0/";

// The tree of the `data` element of the first `datasets` element of the XFA
// text (all packets joined); without one, the fields of an `xfdf` element
// (data given as XFDF), each value at the data path of its field's SOM
// name. None when the text is too deep, too large, not well-formed or has
// neither.
std::optional<DataNode> parse_datasets(std::string_view text);
// The same of a text whose XML was read with looser limits (the template's),
// as that document: none when it holds more nodes than `kNodeLimit`; its
// nesting no deeper than `kMaxNesting`.
std::optional<DataNode> parse_datasets(const xml::Document& doc);
// The data tree of a document's packets: of their joined text or, when that
// does not read as XML, of the text rebuilt packet by packet
// (`packets::readable`); none when the datasets packet itself does not read.
// `joined`, when given, receives the XML of the joined text when that
// reads (for the template's reader to take).
std::optional<DataNode> parse_packet_data(const packets::Packets& packets,
                                          std::optional<xml::Document>* joined = nullptr);
// One element as a node, with its element descendants down to `kMaxDataDepth`.
DataNode to_node(xml::Node element, std::size_t depth);

// The data path a SOM text spells, without the template: "#" and "$" steps
// dropped, unreadable indexes 0, indexes capped at `kMaxSomIndex`.
DataPath som_to_path(std::string_view som);

// The data path of the object the SOM text names, walking the template:
// areas and unnamed subforms contribute no step.
DataPath data_path(const model::Subform& root, std::string_view som);
// The template object the SOM text names, or null.
const model::Node* template_object(const model::Subform& root, std::string_view som);
// The node one SOM step selects among `nodes` (a repeatable subform stands
// for its later data instances), looking into unnamed containers; null when
// none, or past `kMaxTemplateDepth`.
const model::Node* named_at(const std::vector<model::Node>& nodes, std::string_view name, std::uint64_t index,
                            std::size_t depth);
// The first node of that name inside the unnamed containers among `nodes`.
const model::Node* named(const std::vector<model::Node>& nodes, std::string_view name);

struct FieldWithId {
    std::string som;
    std::string id;
    const model::Field* field = nullptr;
};
// The fields that carry an id, with their SOM paths, in tree order; page
// area content under the page area's name.
std::vector<FieldWithId> fields_with_ids(const model::Subform& root);
// The SOM steps `fields_with_ids` has written on this thread so far below
// the root subform and the page areas: one for each named container and
// field with an id it passes, none for the other objects.
std::uint64_t id_som_steps();

}  // namespace dovel_xfa::data::path

namespace dovel_xfa::data {
using path::parse_datasets;
using path::som_to_path;
}  // namespace dovel_xfa::data
