// PDF/A extension schemas in an XMP packet: every extension schema
// container (at any depth) must hold one rdf:Bag of schema descriptions,
// each schema, property, value type and field description must have its
// required entries (some of them non-empty), and the names of the container
// schema's five namespaces must be written with their standard prefixes.
//
// Every property of a top-level description whose namespace is not one of
// the predefined schemas (nor the identification, identifier qualifier and
// container namespaces) must be described by an extension schema of the
// same packet: a schema of its namespace URI listing a property of its
// local name. Nested fields are not examined.
//
// It checks the form of the descriptions and that the properties are
// described: not the value types named nor the category values. The
// findings of one run are capped at kMaxFindings; names are cut to
// kMaxNameChars characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <initializer_list>

#include "cos/obj_ref.h"
#include "preflight/xmp.h"

namespace dovel_preflight::xmp_extension {

using dovel_cos::object::ObjRef;

inline constexpr std::size_t kMaxFindings = 1000;
inline constexpr std::size_t kMaxNameChars = 200;
// Element children named in a container's description.
inline constexpr std::size_t kMaxFoundChildren = 200;

inline constexpr std::string_view kExtension = "http://www.aiim.org/pdfa/ns/extension/";
inline constexpr std::string_view kSchema = "http://www.aiim.org/pdfa/ns/schema#";
inline constexpr std::string_view kProperty = "http://www.aiim.org/pdfa/ns/property#";
inline constexpr std::string_view kType = "http://www.aiim.org/pdfa/ns/type#";
inline constexpr std::string_view kField = "http://www.aiim.org/pdfa/ns/field#";

// Where a description sits.
struct Place {
    std::string schema;
    std::optional<std::string> item;
    ObjRef object;
};

struct Missing {
    std::string schema;
    std::string entry;  // prefix, ':' and entry name
    std::optional<std::string> item;
    ObjRef object;
    bool empty = false;  // present but empty
};

struct NotBag {
    std::string found;  // what the container holds; empty for no element
    ObjRef object;
};

struct Prefix {
    std::string written;  // empty: written without a prefix
    std::string namespace_;
    std::string prefix;
    ObjRef object;
};

// A property no extension schema of its packet describes.
struct Undescribed {
    std::string property;  // the name as written
    std::string namespace_;
    ObjRef object;
};

struct Findings {
    std::vector<Missing> missing;
    std::vector<NotBag> not_bag;
    std::vector<Prefix> prefix;
    std::vector<Undescribed> undescribed;

    std::size_t size() const { return missing.size() + not_bag.size() + prefix.size() + undescribed.size(); }
    bool full() const { return size() >= kMaxFindings; }
    // A Missing for each required entry the description lacks or has empty.
    void need(const Place& place, const xmp::Tree& tree, std::size_t description, std::string_view ns,
              std::string_view prefix_text, std::initializer_list<std::string_view> entries);
};

// The first child element with the expanded name.
std::optional<std::size_t> entry(const xmp::Tree& tree, std::size_t element, std::string_view ns,
                                 std::string_view local);
// The items of the first rdf:Bag, rdf:Seq or rdf:Alt child: its rdf:li
// children, each its first rdf:Description child when it has one.
std::vector<std::size_t> items(const xmp::Tree& tree, std::size_t element);

// Whether a namespace needs no extension schema: a predefined schema's, a
// predefined structure's fields', the identification's, the identifier
// qualifier's, a container namespace, RDF or XML.
bool predefined_namespace(std::string_view ns);

// Every extension schema container of one packet, then its properties.
void check(const xmp::Tree& tree, std::string_view packet, ObjRef object, Findings& findings);

}  // namespace dovel_preflight::xmp_extension
