// The XML reader of the XFA library: pugixml builds the tree (in place over a
// copy of the text, document type declarations refused, no entities but the
// five predefined ones and character references), and our own tag tokenizer
// (xfa/tags.h) gives what pugixml does not: the node count, checked before
// the tree is built, and each element's byte range in the text (from the "<"
// of its start tag to one past the ">" of its end tag), matched to pugixml's
// elements in document order.
//
// Namespaces are worked out here from the xmlns attributes in scope, since
// pugixml keeps names as written. Namespace declarations are not attributes.
// Text and CDATA nodes are both text; comments and processing instructions
// are not kept. Nodes are handles into their `Document`, which must outlive
// them; two handles are equal when they name the same node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "xfa/tags.h"

namespace dovel_xfa::xml {

// The nodes a text may hold (elements, text runs and CDATA sections).
inline constexpr std::uint64_t kNodeLimit = 2000000;
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct Options {
    std::uint64_t max_nodes = kNodeLimit;
    // Refuse a prefix that no declaration in scope binds (as a reader that
    // works out namespaces must); otherwise it reads as no namespace.
    bool declared_prefixes = false;
    // Where set, the nesting of elements the text's scan counted
    // (`xml_nesting_depth` goes on from it) and whether it counted the whole
    // text; the scan stops, refusing the text, at an element deeper than
    // `max_depth` (0: no such limit).
    struct Scanned {
        tags::Nesting nesting;
        bool whole = false;
    };
    Scanned* scanned = nullptr;
    std::size_t max_depth = 0;
    // Where set, receives what kind of fault refused the text: a byte no XML
    // text may hold (refused wherever the byte stands), a reference no XML
    // reader resolves in a text or a start tag, or another.
    enum class Fault : std::uint8_t { None, Character, Reference, Other };
    Fault* fault = nullptr;
    // Where set, receives whether an item of markup (a tag, comment, CDATA
    // section, processing instruction or declaration) spans the byte
    // `watch` (starts before it and ends after it).
    std::size_t watch = 0;
    bool* watch_spanned = nullptr;
};

// Byte offsets into the parsed text.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

enum class Kind : std::uint8_t { Element, Text };

struct Attribute {
    std::string_view qname;
    std::string_view local;
    std::optional<std::string_view> ns;  // none: no namespace
    std::string_view value;
};

// A namespace binding in scope: prefix (none: the default namespace) and URI.
struct Binding {
    std::optional<std::string_view> prefix;
    std::string_view uri;
    friend bool operator==(const Binding&, const Binding&) = default;
};

struct State;

class Node {
public:
    Node() = default;
    explicit operator bool() const { return static_cast<bool>(n_); }
    Kind kind() const { return n_.type() == pugi::node_element ? Kind::Element : Kind::Text; }
    bool is_element() const { return n_.type() == pugi::node_element; }
    bool is_text() const { return n_ && !is_element(); }

    Node parent() const;
    Node first_child() const { return wrap(n_.first_child()); }
    Node next_sibling() const { return wrap(n_.next_sibling()); }
    // The first element child, and the next element sibling.
    Node first_element() const;
    Node next_element() const;
    // The next node in document order below `scope` (a walk of its
    // descendants), or an empty handle at the end.
    Node next_in(const Node& scope) const;

    // Element names as written, without the prefix, and the prefix.
    std::string_view qname() const { return n_.name(); }
    std::string_view local_name() const;
    std::optional<std::string_view> prefix() const;
    // The element's namespace, or none.
    std::optional<std::string_view> namespace_uri() const;
    // A text node's text.
    std::string_view text() const { return n_.value(); }

    // The first attribute with this local name, in any namespace.
    std::optional<std::string_view> attribute(std::string_view local) const;
    // Whether the element declares a namespace (an xmlns attribute).
    bool declares_namespaces() const;
    // The first attribute with this name and no prefix.
    std::optional<std::string_view> unprefixed_attribute(std::string_view local) const;
    // The attributes in source order, without namespace declarations.
    std::vector<Attribute> attributes() const;
    std::size_t attribute_count() const;
    // Whether some attribute (namespace declarations aside) satisfies
    // `pred(local name, value)`.
    template <class Pred>
    bool has_attribute_where(Pred&& pred) const {
        for (pugi::xml_attribute a = n_.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view q = a.name();
            if (q == "xmlns" || q.starts_with("xmlns:")) continue;
            const std::size_t colon = q.find(':');
            if (pred(colon == std::string_view::npos ? q : q.substr(colon + 1), std::string_view(a.value()))) return true;
        }
        return false;
    }
    // The namespace bindings in scope: the most local binding of each
    // prefix, this element's own first, then its ancestors', then the
    // implicit xml binding. An empty default-namespace declaration shows as
    // the default namespace bound to "".
    std::vector<Binding> namespaces() const;
    // A non-empty prefix bound to the URI here, and the URI bound to a
    // prefix (none: the default namespace).
    std::optional<std::string_view> prefix_for(std::string_view uri) const;
    std::optional<std::string_view> uri_for(std::optional<std::string_view> prefix) const;

    // The element's byte range in the parsed text.
    Range range() const;
    // Comparable within one document.
    const void* id() const { return n_.internal_object(); }
    friend bool operator==(const Node& a, const Node& b) { return a.n_ == b.n_; }

private:
    friend class Document;
    Node(pugi::xml_node n, const State* s) : n_(n), s_(s) {}
    Node wrap(pugi::xml_node n) const { return Node(n, s_); }
    pugi::xml_node n_;
    const State* s_ = nullptr;
};

struct NodeHash {
    std::size_t operator()(const Node& n) const { return std::hash<const void*>()(n.id()); }
};

// Whether the reference that starts the text (at its "&") is one the
// reader resolves: a predefined entity or a character reference to an XML
// character, its ";" within 32 bytes.
bool resolves_reference(std::string_view text);

class Document {
public:
    // Parses the text; a failure is a message that can be shown.
    static std::expected<Document, std::string> parse(std::string_view text, Options options = {});
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // The document element.
    Node root() const;
    // The nodes counted against the limit.
    std::uint64_t node_count() const;
    // The texts `parse` has been given on this thread (a work count for
    // tests and benchmarks).
    static std::uint64_t texts_read();
    // The walks of a built tree `parse` has made on this thread: one per
    // text that reads (a work count for tests).
    static std::uint64_t tree_walks();

private:
    Document();
    std::unique_ptr<State> s_;
};

}  // namespace dovel_xfa::xml
