// The XML reader of the XFA library. Our own tag tokenizer (xfa/tags.h)
// finds the items of the text and checks what every reading refuses (bytes
// no XML text holds, document type declarations, references other than the
// five predefined entities and character references, content outside the
// document element, the node count) before anything is built, and gives each
// element's byte range in the text (from the "<" of its start tag to one
// past the ">" of its end tag).
//
// The records are then read from the text itself in one more pass: names,
// texts and values point into the text (into the caller's string when
// `Options::owner` holds it, otherwise into a copy), and only texts the
// reading changes (references resolved, line ends and, in values, tabs made
// what XML makes of them) are written to blocks of their own. A text of
// another shape than that reader knows (malformed markup among them) is read
// through pugixml as before (in place over a copy, its tree read once into
// the same records), which then answers for it, its faults and their
// messages included: either way the records are the ones pugixml's reading
// gives.
//
// Namespaces are worked out here from the xmlns attributes in scope.
// Namespace declarations are not attributes. Text and CDATA nodes are both
// text; comments and processing instructions are not kept. The records are
// flat (names and texts with their sizes, links by index); nodes are handles
// into their `Document`, which must outlive them; two handles are equal
// when they name the same node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    // Where set, the string the text lies in: the document holds it, and
    // its records point into it instead of into a copy of the text.
    std::shared_ptr<const std::string> owner = nullptr;
    // Where set, the caller keeps the text alive and unchanged for as long
    // as the document: its records point into the text as into the
    // owner's string, and no copy is made (for a reading that only asks
    // whether the text reads).
    bool borrowed = false;
    // Read through pugixml's tree, as every text was read before the
    // reader read the text itself (the reading tests compare it with).
    bool reference = false;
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

namespace tree {
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// One node of a read document, in document order: an element (its name as
// written) or a text node (its text), linked to its parent, first child and
// next sibling by index.
// Forty bytes: the count of an element's attributes shares its word with
// the two flags (an attribute takes at least five bytes of a text below
// 4 GiB, so the count stays below 2^30).
struct NodeRecord {
    const char* chars = "";
    std::uint32_t size = 0;
    // The first ":" of an element's name, or `kNone`.
    std::uint32_t colon = kNone;
    std::uint32_t parent = kNone;
    std::uint32_t first_child = kNone;
    std::uint32_t next_sibling = kNone;
    // The element's attributes, namespace declarations among them.
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count : 30 = 0;
    std::uint32_t is_element : 1 = 0;
    std::uint32_t declares : 1 = 0;
    // The element's place among the document's elements.
    std::uint32_t element = 0;
    std::string_view string() const { return {chars, size}; }
};
struct AttributeRecord {
    const char* name = "";
    const char* value = "";
    std::uint32_t name_size = 0;
    std::uint32_t value_size = 0;
    // Where the local name starts (after the first ":", or 0).
    std::uint32_t local_at = 0;
    bool declaration = false;
    std::string_view qname() const { return {name, name_size}; }
    std::string_view local() const { return {name + local_at, name_size - local_at}; }
    std::string_view text() const { return {value, value_size}; }
};
// The nodes and attributes of a read document.
struct Tree {
    std::vector<NodeRecord> nodes;
    std::vector<AttributeRecord> attributes;
    std::uint32_t root = kNone;
};
}  // namespace tree

class Node {
public:
    Node() = default;
    explicit operator bool() const { return r_ != nullptr; }
    Kind kind() const { return is_element() ? Kind::Element : Kind::Text; }
    bool is_element() const { return r_ && r_->is_element; }
    bool is_text() const { return r_ && !r_->is_element; }

    Node parent() const { return r_ ? wrap(r_->parent) : Node(); }
    Node first_child() const { return r_ ? wrap(r_->first_child) : Node(); }
    Node next_sibling() const { return r_ ? wrap(r_->next_sibling) : Node(); }
    // The first element child, and the next element sibling.
    Node first_element() const { return r_ ? element_from(r_->first_child) : Node(); }
    Node next_element() const { return r_ ? element_from(r_->next_sibling) : Node(); }
    // The next node in document order below `scope` (a walk of its
    // descendants), or an empty handle at the end.
    Node next_in(const Node& scope) const;

    // Element names as written, without the prefix, and the prefix.
    std::string_view qname() const { return is_element() ? r_->string() : std::string_view(); }
    std::string_view local_name() const {
        if (!is_element()) return {};
        return r_->colon == tree::kNone ? r_->string() : r_->string().substr(r_->colon + 1);
    }
    std::optional<std::string_view> prefix() const {
        if (!is_element() || r_->colon == tree::kNone) return std::nullopt;
        return r_->string().substr(0, r_->colon);
    }
    // The element's namespace, or none.
    std::optional<std::string_view> namespace_uri() const;
    // A text node's text.
    std::string_view text() const { return is_text() ? r_->string() : std::string_view(); }

    // The first attribute with this local name, in any namespace.
    std::optional<std::string_view> attribute(std::string_view local) const {
        for (const tree::AttributeRecord& a : own_attributes())
            if (!a.declaration && a.local() == local) return a.text();
        return std::nullopt;
    }
    // Whether the element declares a namespace (an xmlns attribute).
    bool declares_namespaces() const { return r_ && r_->declares; }
    // The first attribute with this name and no prefix.
    std::optional<std::string_view> unprefixed_attribute(std::string_view local) const {
        for (const tree::AttributeRecord& a : own_attributes())
            if (a.qname() == local) return a.text();
        return std::nullopt;
    }
    // The attributes in source order, without namespace declarations.
    std::vector<Attribute> attributes() const;
    std::size_t attribute_count() const;
    // Whether some attribute (namespace declarations aside) satisfies
    // `pred(local name, value)`.
    template <class Pred>
    bool has_attribute_where(Pred&& pred) const {
        for (const tree::AttributeRecord& a : own_attributes())
            if (!a.declaration && pred(a.local(), a.text())) return true;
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
    const void* id() const { return r_; }
    friend bool operator==(const Node& a, const Node& b) { return a.r_ == b.r_; }

private:
    friend class Document;
    Node(const tree::Tree* t, const tree::NodeRecord* r) : t_(t), r_(r) {}
    Node wrap(std::uint32_t i) const { return i == tree::kNone ? Node() : Node(t_, &t_->nodes[i]); }
    Node element_from(std::uint32_t i) const {
        while (i != tree::kNone && !t_->nodes[i].is_element) i = t_->nodes[i].next_sibling;
        return wrap(i);
    }
    std::span<const tree::AttributeRecord> own_attributes() const {
        if (!is_element() || r_->attribute_count == 0) return {};
        return {t_->attributes.data() + r_->first_attribute, r_->attribute_count};
    }
    const tree::Tree* t_ = nullptr;
    const tree::NodeRecord* r_ = nullptr;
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
    // Whether pugixml's own tree is still held beside the records (only
    // when some name or text of it lay outside the parsed text's copy).
    bool holds_parser_tree() const;
    // The texts `parse` has been given on this thread (a work count for
    // tests and benchmarks).
    static std::uint64_t texts_read();
    // The passes that build the records `parse` has made on this thread:
    // one per text that reads (a work count for tests).
    static std::uint64_t tree_walks();
    // The trees pugixml has built for `parse` on this thread: only for a
    // text the reader leaves to pugixml, or for the reference reading (a
    // work count for tests).
    static std::uint64_t parser_trees();
    // The copies of texts `parse` has made on this thread (a work count for
    // tests).
    static std::uint64_t copies_made();
    // The references the tag scan has checked on this thread apart from
    // the reading that resolves them (a work count for tests).
    static std::uint64_t references_checked();
    // The records the handles read.
    const tree::Tree& records() const;

private:
    Document();
    std::unique_ptr<State> s_;
};

}  // namespace dovel_xfa::xml
