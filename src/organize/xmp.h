// Reading and editing an XMP metadata packet as plain text. Properties are
// found as elements or attributes by byte search (never by parsing XML), and
// every byte outside the edited range is copied unchanged. Positions are
// byte offsets; matching is exact and case-sensitive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_organize::xmp {

// The form of a property: a language alternative, an ordered list, or a
// plain value.
enum class Form { Alt, Seq, Text };

// The XMP property of a document-information key.
struct Property {
    std::string name;       // qualified, e.g. "dc:title"
    std::string namespace_;  // the namespace URI
    Form form = Form::Text;
};

inline constexpr std::string_view kDcUri = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kXmpUri = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kPdfUri = "http://ns.adobe.com/pdf/1.3/";
inline constexpr std::string_view kPdfxUri = "http://ns.adobe.com/pdfx/1.3/";

// `<` of the start tag to just past the end tag (or past `/>`).
struct ElementSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The whitespace before an attribute belongs to it.
struct AttributeSpan {
    std::size_t start = 0;        // just past the last non-space before the name
    std::size_t value_start = 0;  // just past the opening quote
    std::size_t value_end = 0;    // the closing quote
    char quote = '"';
};

// One rdf:li: its raw xml:lang value, if any, and its raw content.
struct Item {
    std::optional<std::string> lang;
    std::string text;
};

// Title, Author, Subject, Creator, Keywords and Producer have a property.
std::optional<Property> property(std::string_view key);

std::optional<ElementSpan> element_span(std::string_view packet, std::string_view name);
std::optional<AttributeSpan> attribute_span(std::string_view packet, std::string_view name);
std::vector<Item> list_items(std::string_view content);
std::optional<std::string> text_value(std::string_view raw);
std::string unescape(std::string_view text);

std::optional<std::string> get_property(std::string_view packet, std::string_view name, Form form);

// The packet with the property set (or removed, for an empty value); none
// when the packet is to be left unchanged.
std::optional<std::string> set_property(std::string_view packet, std::string_view name,
                                        std::string_view namespace_uri, Form form,
                                        std::string_view value);

// A new rdf:Description holding `element`, before the last </rdf:RDF>.
std::optional<std::string> insert_description(std::string_view packet, std::string_view name,
                                              std::string_view namespace_uri,
                                              std::string_view element);

// Whether some xmlns:pdfx declaration binds the prefix to another URI (or
// has no closing quote).
bool binds_prefix_elsewhere(std::string_view packet);

// Every element and attribute of that name removed: the packet that
// applying `set_property` with an empty value until it gives no result
// leaves, found in time linear in the packet. None when nothing was removed.
std::optional<std::string> remove_all(std::string_view packet, std::string_view name);

// The same removal done to the text itself, without a copy; whether
// anything was removed (the text is unchanged when nothing was).
bool remove_all_in_place(std::string& text, std::string_view name);

}  // namespace dovel_organize::xmp
