// PDF/A extension schemas in an XMP packet: every extension schema
// container (at any depth) must hold one rdf:Bag of schema descriptions,
// each schema, property, value type and field description must have its
// required entries (some of them non-empty), and the names of the container
// schema's five namespaces must be written with their standard prefixes.
//
// It checks the form of the descriptions only: not the value types named,
// the category values, nor whether other properties are described. The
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

struct Findings {
    std::vector<Missing> missing;
    std::vector<NotBag> not_bag;
    std::vector<Prefix> prefix;

    std::size_t size() const { return missing.size() + not_bag.size() + prefix.size(); }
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

// Every extension schema container of one packet.
void check(const xmp::Tree& tree, std::string_view packet, ObjRef object, Findings& findings);

}  // namespace dovel_preflight::xmp_extension
