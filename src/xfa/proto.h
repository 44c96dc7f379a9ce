// Prototype resolution: an element of a template may borrow attributes and
// content from another element (its prototype) named in a "use" attribute
// (an id after "#", or a SOM expression) or a "usehref" attribute (a URI
// part, "#", then an id or "som(...)"). The Writer walks the parsed template
// and writes a new XML text of the template element in which every element
// carries what it inherits, without the "use" and "usehref" attributes and
// without "proto" elements; the parser then reads that text instead.
//
// Resolution is all or nothing: past a budget or limit the Writer stops
// with a reason and the template is read as it was. References that cannot
// be followed are counted by kind and reported once per kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xfa/xml.h"

namespace dovel_xfa::proto {

// Elements written may nest this deep below the template element.
inline constexpr std::size_t kMaxDepth = 256;
// Elements merged into one output element.
inline constexpr std::size_t kMaxChain = 32;
// Elements SOM steps may look at, for the whole resolution.
inline constexpr std::uint64_t kSomBudget = 2000000;
// Children, attributes and namespaces merging may look at, in all.
inline constexpr std::uint64_t kMergeBudget = 64000000;
// Longer SOM expressions find nothing.
inline constexpr std::size_t kMaxSomLength = 1024;
// Transparent containers one SOM step searches through.
inline constexpr std::size_t kMaxSomLevel = 256;
// The output may grow to 4 times the template element, within these.
inline constexpr std::uint64_t kMinOutput = 1048576;
inline constexpr std::uint64_t kMaxOutput = 67108864;

// Prefix (none: the default namespace) to URI.
using Scope = std::vector<std::pair<std::optional<std::string_view>, std::string_view>>;

class Writer {
public:
    Writer(xml::Node root, std::uint64_t limit) : root(root), limit(limit) {}

    std::string out;
    std::optional<std::string> error;
    xml::Node root;
    std::unordered_map<xml::Node, std::optional<xml::Node>, xml::NodeHash> prototype_cache;
    std::unordered_map<std::string, std::optional<xml::Node>> som_cache;
    std::unordered_map<xml::Node, std::size_t, xml::NodeHash> in_progress;
    std::uint64_t limit;
    std::optional<std::unordered_map<std::string_view, xml::Node>> id_index;
    std::uint64_t som_budget = kSomBudget;
    std::uint64_t merge_budget = kMergeBudget;
    bool names_nothing = false;
    bool external_reference = false;
    bool loop_cut = false;
    bool chain_cut = false;

    // Writes one output element for the chain, with everything below it.
    void element(const std::vector<xml::Node>& chain, const Scope& scope, std::size_t depth);
    // Writes the declarations the element needs; gives its scope.
    Scope namespaces(const std::vector<xml::Node>& chain, const Scope& incoming);
    void attributes(const std::vector<xml::Node>& chain, const Scope& scope);
    std::optional<xml::Node> som(std::string_view expression);
    void step(xml::Node element, std::string_view name, std::size_t index, std::vector<xml::Node>& matches,
              std::size_t level);
    std::optional<xml::Node> by_id(std::string_view id);

private:
    std::optional<xml::Node> reference(xml::Node element);
    std::optional<xml::Node> prototype_of(xml::Node element);
};

// Whether the element has a text child that is not only white space, or
// (with `elements`) any element child.
bool has_content(xml::Node element, bool elements);
// Appends the text with XML escapes; attribute mode also escapes the double
// quotation mark, tab, line feed and carriage return.
void escape(std::string_view text, bool attribute, std::string& out);

// Whether some element of the subtree has a "use" or "usehref" attribute
// that is not blank.
bool uses_prototypes(xml::Node element);
// Runs a Writer over the template element and appends its warnings: the
// resolved text, or none when resolution stopped (the template is then read
// as it was).
std::optional<std::string> resolve(xml::Node template_element, std::vector<std::string>& warnings);

}  // namespace dovel_xfa::proto
