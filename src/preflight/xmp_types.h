// The predefined XMP schemas with the value type of every property, and
// whether a property as written in a packet's tree has its value type:
// simple values by their text, arrays, language alternatives, structures
// with typed fields, qualified values (rdf:value) and the predefined
// properties nested inside them.
//
// The tables are constant data (xmp_types_table.cpp); lookups compare bytes
// exactly. Nested values are followed at most kMaxDepth levels deep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preflight/xmp.h"

namespace dovel_preflight::xmp_types {

inline constexpr std::size_t kMaxDepth = 32;
// Characters of a written prefix kept in messages.
inline constexpr std::size_t kMaxWrittenPrefix = 64;

inline constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

struct StructType;

// A value type: its kind, the inner type of an array, the structure of a
// Struct, the members of a OneOf.
struct ValueType {
    enum class Kind : std::uint8_t {
        Text,
        Guid,
        Integer,
        Real,
        Boolean,
        Date,
        Rational,
        GpsCoordinate,
        LangAlt,
        Seq,
        Bag,
        Alt,
        Struct,
        AnyStruct,
        OneOf,
    };
    Kind kind;
    const ValueType* inner = nullptr;
    const StructType* structure = nullptr;
    std::span<const ValueType* const> one_of = {};
};

struct StructField {
    std::string_view ns;
    std::string_view local;
    const ValueType* type;
};

struct StructType {
    std::string_view name;
    std::span<const StructField> fields;
};

struct Property {
    std::string_view local;
    const ValueType* type;
};

struct Schema {
    std::string_view ns;
    std::string_view prefix;
    std::span<const Property> properties;
};

// The 13 predefined schemas and the 24 structure types.
std::span<const Schema> schemas();
std::span<const StructType> structure_types();

// The predefined property of a namespace, with its schema.
std::optional<std::pair<const Schema*, const ValueType*>> property(std::string_view ns, std::string_view local);

// Whether a text (not trimmed) is a value of a simple type.
bool simple(const ValueType& type, std::string_view text);
// Whether an element's value has the type.
bool fits(const ValueType& type, const xmp::Tree& tree, std::size_t node, std::size_t depth);
// Whether every predefined property among an element's attributes and
// element children fits its type.
bool predefined_ok(const xmp::Tree& tree, std::size_t node, std::size_t depth);
// The type's name in messages ("seq Text", "Lang Alt", "Text or Time").
std::string named(const ValueType& type);
// The qualified name as written: the prefix of the source name (at most
// kMaxWrittenPrefix characters, then "…"), ':' and the local name; the
// local name alone without a prefix.
std::string written(std::string_view source, std::string_view local);
// A name's source cut at the first Unicode white space, '/', '=' or '>'.
std::string_view cut_name(std::string_view source);
// At most `limit` characters of a text, then "…" when it was longer.
std::string cut_characters(std::string_view text, std::size_t limit);
// The source text of an element's start tag after '<', or of an
// attribute's name; empty without a usable range.
std::string_view source_of(std::string_view packet, const xmp::Range& name, bool element);

// A node's direct text (CDATA included), and whether it is only white space.
std::string text(const xmp::Tree& tree, std::size_t node);
bool blank(const xmp::Tree& tree, std::size_t node);
// The items of an array value of the given kind (Seq, Bag or Alt).
std::optional<std::vector<std::size_t>> array(const xmp::Tree& tree, std::size_t node,
                                              const std::vector<std::size_t>& elements, ValueType::Kind kind);
// The node holding a structure's fields.
std::optional<std::size_t> structure(const xmp::Tree& tree, std::size_t node, std::size_t element_count,
                                     bool resource, std::optional<std::size_t> description);
// Attributes in neither the RDF nor the XML namespace.
std::vector<const xmp::Attribute*> field_attributes(const xmp::Node& node);

}  // namespace dovel_preflight::xmp_types
