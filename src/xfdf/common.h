// Helpers shared by the readers and writers of the exchange: numbers and
// XML text for attributes and content, number lists and colours, numbers,
// rectangles and texts read out of PDF objects, the XML nesting pre-check
// that runs before every XML parse, the guarded XML parse itself, the walk
// of an XFDF fields tree, and the text decoding every reader starts with.
//
// None of these keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf::common {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Nesting the XML readers accept in data files, XFDF files and pasted
// comment sets; comment rich text has its own, smaller limit.
inline constexpr std::size_t kMaxDataNesting = 1024;
inline constexpr std::size_t kMaxRichTextNesting = 512;
// Nodes one XML parse may hold.
inline constexpr std::size_t kMaxXmlNodes = 2'000'000;
// Levels of nested field elements `walk_xfdf` follows.
inline constexpr std::size_t kMaxFieldNesting = 64;

// Four decimals at most, trailing zeros and point removed, "-0" as "0".
std::string n(double value);
// XML escaping for attribute values and element content; control
// characters other than TAB, LF and CR, U+FFFE and U+FFFF are dropped.
std::string esc(std::string_view text);
// The numbers of an attribute split at ",", ";" and spaces; empty when any
// is infinite or NaN.
std::vector<double> csv(std::string_view text);
// "#RRGGBB" (any number of leading "#") as three fractions of 255.
std::optional<std::array<double, 3>> parse_hex(std::string_view text);
// The numbers of an array (resolved), other elements skipped.
std::vector<double> nums_of(const Document& doc, const Object* object);
// A string's text or a name's text form under `key`.
std::optional<std::string> text_of(const Document& doc, const Dict& dict, std::string_view key);
// Exactly four finite numbers, in array order.
std::optional<std::array<double, 4>> rect_strict(const Document& doc, const Object* object);
// The deepest element nesting of the text, found without building a tree.
std::size_t xml_nesting_depth(std::string_view text);

// The local name of an element or attribute name (after any prefix).
std::string_view local_name(const char* name);
// The first child element with that local name.
pugi::xml_node child_named(pugi::xml_node node, std::string_view local);
// The value of the first attribute with that local name.
std::optional<std::string> attribute_named(pugi::xml_node node, std::string_view local);
// All text beneath the node, in document order.
std::string text_beneath(pugi::xml_node node);

// Appends the field entries of an XFDF fields element: names joined with
// ".", pure parents skipped, more than 64 levels refused.
std::expected<void, DataError> walk_xfdf(pugi::xml_node element, const std::string& prefix,
                                         std::vector<FieldEntry>& out, std::size_t depth);

// Parses XML text: a document type declaration and more than 2,000,000
// nodes are refused. The failure is the reader's message, as a detail.
std::expected<void, std::string> parse_xml(std::string_view text, pugi::xml_document& into);

// ---- text ----

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// The text after any number of leading U+FEFF.
std::string_view skip_boms(std::string_view text);
// The text after leading U+FEFF and then leading white space.
std::string_view body_of(std::string_view text);
// ASCII white space: space, TAB, LF, CR, form feed, vertical tab.
bool is_space(char c);
// The whole text is a decimal number (optional sign, digits and point,
// exponent; inf, infinity and nan in any case).
std::optional<double> parse_number(std::string_view text);

}  // namespace dovel_xfdf::common
