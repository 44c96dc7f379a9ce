// The XML reader of print tickets and capabilities: pugixml over a private
// copy of the text, parsed in place, so that every element name and
// attribute value points into the copy and its byte position in the
// original text is a pointer difference. Namespace prefixes are resolved by
// our own walk over the in-scope declarations, made once per parse in
// document order without recursion, so that documents nested a million
// deep are read in linear time and bounded stack.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace trelk_print::xml {

inline constexpr std::string_view kFramework = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr std::string_view kKeywords = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";

// A qualified name split at its first colon; without one, no prefix.
struct QName {
    std::string_view prefix;
    std::string_view local;
    bool prefixed = false;
};
QName split(std::string_view name);

// The text after the last colon (the whole text without one).
std::string_view after_last_colon(std::string_view text);

// Whether the attribute declares a namespace ("xmlns" or "xmlns:p"); the
// declared prefix ("" for the default namespace) goes to `prefix`.
bool declaration(const pugi::xml_attribute& a, std::string_view& prefix);

// The prefixes bound at one point of a walk in document order: `enter`
// binds an element's declarations, `leave` undoes them. The prefix "xml"
// is always bound.
class Scope {
public:
    Scope();
    void enter(const pugi::xml_node& element);
    void leave();
    // The URI bound to `prefix` ("" asks for the default namespace); none
    // when unbound. An empty URI (an undeclared default) reads as none.
    std::optional<std::string_view> resolve(std::string_view prefix) const;
    // The namespace of an element or attribute name (an unprefixed
    // attribute is in none; an unprefixed element in the default one).
    std::optional<std::string_view> element_ns(std::string_view name) const;
    std::optional<std::string_view> attribute_ns(std::string_view name) const;
    // Every prefix (not the default namespace) bound now, each once.
    std::vector<std::string_view> prefixes() const;

private:
    std::unordered_map<std::string_view, std::vector<std::string_view>> bound_;
    std::vector<std::string_view> declared_;  // prefixes of the open elements' declarations
    std::vector<std::size_t> marks_;          // where each open element's declarations start
};

// Visits the nodes below `top` (and `top` itself) in document order without
// recursion: `enter` on the way down (elements and text alike), `leave`
// after an element's children.
template <class Enter, class Leave>
void walk(const pugi::xml_node& top, Enter&& enter, Leave&& leave) {
    if (!top) return;
    pugi::xml_node n = top;
    for (;;) {
        enter(n);
        if (n.type() == pugi::node_element && n.first_child()) {
            n = n.first_child();
            continue;
        }
        for (;;) {
            if (n.type() == pugi::node_element) leave(n);
            if (n == top) return;
            if (pugi::xml_node s = n.next_sibling()) {
                n = s;
                break;
            }
            n = n.parent();
        }
    }
}

// Why a text is not well-formed: the XML reader's own message (pugixml's
// description) and the byte where it stopped.
struct ParseError {
    std::string description;
    std::size_t offset = 0;
    bool no_element = false;  // no document element at all
};

// A parsed text. The original text must outlive it.
class Doc {
public:
    static std::expected<Doc, ParseError> parse(std::string_view text);

    pugi::xml_node root() const { return doc_->document_element(); }
    std::string_view text() const { return text_; }
    // The position of a pointer into the copy, or none for one outside it
    // (pugixml's empty strings).
    std::optional<std::size_t> offset(const char* p) const;
    // The element's namespace; none when it has none or its prefix is unbound.
    std::optional<std::string_view> ns(const pugi::xml_node& element) const;
    // For the element's first attribute whose local name is "name": the
    // namespace its value's prefix (or the default namespace) is bound to.
    std::optional<std::string_view> name_ns(const pugi::xml_node& element) const;
    // Framework element of that local name.
    bool framework(const pugi::xml_node& node, std::string_view local) const;
    // Whether the element has an XML Schema instance "type" attribute whose
    // value's text after the last colon is "QName".
    bool qname_value(const pugi::xml_node& element) const;

private:
    struct Info {
        std::optional<std::string_view> ns;
        std::optional<std::string_view> name_ns;
        bool qname_value = false;
    };
    std::string_view text_;
    std::unique_ptr<char[]> copy_;
    std::unique_ptr<pugi::xml_document> doc_;
    std::unordered_map<const void*, Info> info_;
};

// The first attribute whose local name is `local` (its prefix not looked at).
pugi::xml_attribute local_attribute(const pugi::xml_node& element, std::string_view local);

}  // namespace trelk_print::xml
