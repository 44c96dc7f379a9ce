// XMP packets: a namespace-aware tree under fixed work limits, and the small
// text operations preflight uses on XMP (identification properties, simple
// values by text search, XML escapes, document-information entries, dates).
//
// Every operation is a function of its arguments and never fails: an absent
// result stands for every failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"

namespace dovel_preflight::xmp {

// Limits of the pre-scan and of the XML reader.
inline constexpr std::size_t kMaxNesting = 1024;
inline constexpr std::size_t kMaxTagAttributes = 128;
inline constexpr std::size_t kMaxAttributes = 4096;
inline constexpr std::size_t kMaxNodes = 100000;
// Offsets into a tree's packet are 32-bit.
inline constexpr std::size_t kMaxTreeBytes = 0xFFFFFFFF;
// Packets longer than this are not searched for identification properties.
inline constexpr std::size_t kMaxPacketBytes = 8388608;

// The PDF/A and PDF/UA identification namespaces (prefixes pdfaid, pdfuaid).
inline constexpr std::string_view kPdfaId = "http://www.aiim.org/pdfa/ns/id/";
inline constexpr std::string_view kPdfuaId = "http://www.aiim.org/pdfua/ns/id/";
inline constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// A byte range [begin, end) of the packet text.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
};

struct Attribute {
    std::string_view ns;  // empty: no namespace
    std::string_view prefix;
    std::string_view local;
    std::string_view value;
    Range name;
};

class Node;

// What a tree's nodes point into: the packet's bytes as the XML reader left
// them, the namespaces bound in it (0 is none, 1 the XML namespace, 2 the
// xmlns namespace), the instructions' texts, and the flat arrays of
// children and attributes each node holds a slice of.
struct Store {
    std::vector<char> bytes;
    std::string instructions;
    std::vector<std::string_view> namespaces;
    std::vector<Attribute> attributes;
    std::vector<std::uint32_t> children;
};

class Node {
    // Laid out first so that the node packs into 40 bytes.
    const Store* store_ = nullptr;
    std::uint32_t text_ = 0;  // the name of elements, the text of others
    std::uint32_t size_ = 0;
    std::uint32_t ns_ = 0;
    std::uint32_t first_child_ = 0;
    std::uint32_t child_count_ = 0;
    std::uint32_t first_attribute_ = 0;

  public:
    std::uint32_t parent = 0;  // index into Tree::nodes
    enum class Kind : std::uint8_t { Root, Element, Text, Comment, Instruction };
    Kind kind = Kind::Root;

    // Elements: expanded name and the name's bytes in the packet.
    std::string_view ns() const { return store_->namespaces[ns_]; }
    std::string_view prefix() const {
        const auto at = colon();
        return at == std::string_view::npos ? std::string_view() : source().substr(0, at);
    }
    std::string_view local() const {
        const auto at = colon();
        return at == std::string_view::npos ? source() : source().substr(at + 1);
    }
    Range name() const { return kind == Kind::Element ? Range{text_, text_ + size_} : Range{}; }
    std::span<const Attribute> attributes() const {
        return std::span(store_->attributes).subspan(first_attribute_, attribute_count_);
    }
    // Text and comments: their text; instructions: target, a space, value.
    std::string_view text() const { return kind == Kind::Element || kind == Kind::Root ? std::string_view() : source(); }
    std::span<const std::uint32_t> children() const {
        return std::span(store_->children).subspan(first_child_, child_count_);
    }

  private:
    friend struct Builder;
    static constexpr std::uint16_t kFarColon = 0xFFFF;
    std::string_view source() const {
        const char* base = kind == Kind::Instruction ? store_->instructions.data() : store_->bytes.data();
        return {base + text_, size_};
    }
    std::size_t colon() const {
        if (colon_ != kFarColon) return colon_ == 0 ? std::string_view::npos : colon_ - 1u;
        return source().find(':');
    }
    std::uint8_t attribute_count_ = 0;
    // One past the name's first ':'; 0 without one, kFarColon when too far
    // to hold.
    std::uint16_t colon_ = 0;
};

// The nodes in document order; nodes[0] is the root. The store is held
// apart so that nodes stay valid when the tree moves.
struct Tree {
    std::vector<Node> nodes;
    std::unique_ptr<const Store> store;
    const Node& root() const { return nodes.front(); }
    const Node& at(std::size_t i) const { return nodes[i]; }
};

// Why the pre-scan refuses a packet; Accepted lets the XML reader run.
// StrayText: characters other than white space outside the elements, which
// the XML reader would drop without a word.
enum class Scan : std::uint8_t {
    Accepted,
    TooDeep,
    TooManyTagAttributes,
    TooManyAttributes,
    StrayText
};
Scan prescan(std::string_view packet);

// The packet as a tree: none when the pre-scan refuses it, it declares a
// document type, holds more than kMaxNodes nodes, uses an unbound prefix, is
// not well-formed or is longer than kMaxTreeBytes.
std::optional<Tree> parse(std::string_view packet);

// The value of the property `local` of namespace `ns`, as an attribute or as
// an element's first text child, trimmed of Unicode white space; a packet
// that does not parse is searched as text for the two identification
// namespaces. None for packets over kMaxPacketBytes.
std::optional<std::string> identifier(std::string_view packet, std::string_view ns,
                                      std::string_view local);

// The value of `qname` ("dc:title") found by text search: attribute form
// (double, then single quotes), then the element form (first rdf:li item of
// a container).
std::optional<std::string> value(std::string_view packet, std::string_view qname);

// The five predefined entities undone, one pass each, "&amp;" last.
std::string unescape(std::string_view text);
// '&', '<', '>' and '"' escaped for element content.
std::string esc(std::string_view text);

// An entry of the document information dictionary as text; none when absent,
// not a string, or empty.
std::optional<std::string> info(const dovel_cos::document::Document& doc, std::string_view key);

// A PDF date as an ISO 8601 date ("D:20240305143000+01'00'" gives
// "2024-03-05T14:30:00+01:00"); none with fewer than four leading digits.
std::optional<std::string> iso_date(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

}  // namespace dovel_preflight::xmp
