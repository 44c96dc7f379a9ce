// The appearance XML tree: a comment's appearance dictionary (its /AP, with
// the streams, their resources and everything they reference) written as a
// small XML document of typed elements, read back into a tree of typed
// nodes, and turned into objects of a document; and whether a comment
// carries a usable normal appearance.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_xfdf::appearance {

// Elements one write or one read may hold.
inline constexpr std::uint64_t kElementBudget = 100'000;
// Nesting of values written or read.
inline constexpr std::size_t kMaxValueDepth = 64;
// Bytes of one appearance.
inline constexpr std::uint64_t kMaxAppearanceBytes = 16 * 1'048'576;
// Stream data written as ASCII text at most.
inline constexpr std::size_t kMaxAsciiData = 4095;
// Element nesting an appearance document may have.
inline constexpr std::size_t kMaxAppearanceNesting = 1024;

// The state of one write.
struct Writer {
    std::string out;
    std::vector<dovel_cos::object::ObjRef> visiting;
    const dovel_cos::document::Document& doc;
    std::uint64_t budget = kElementBudget;
    std::uint64_t max_len = kMaxAppearanceBytes;

    explicit Writer(const dovel_cos::document::Document& d) : doc(d) {}
    // False when a limit stopped the write; `out` is then partial.
    bool dict(std::optional<std::string_view> key, const dovel_cos::object::Dict& dict, std::size_t depth);
    bool value(std::optional<std::string_view> key, const dovel_cos::object::Object& object, std::size_t depth);
    std::string key_attr(std::optional<std::string_view> key) const;
};

// Upper-case hexadecimal, with an LF before every 41st byte when `wrap`.
std::string hex_of(std::span<const std::uint8_t> bytes, bool wrap);
std::string esc_data(std::string_view text);

// The reader's tree.
struct NodeEntry;
struct Node {
    enum class Kind : std::uint8_t { Scalar, Array, Dict, Stream };
    Kind kind = Kind::Scalar;
    dovel_cos::object::Object scalar;
    std::vector<Node> items;
    // Dictionary and stream entries in document order, duplicates kept.
    std::vector<NodeEntry> entries;
    std::vector<std::uint8_t> data;
};
struct NodeEntry {
    std::string key;
    Node node;
};

// From the Base64 text of an appearance element to the root node, every
// check done; the failure is the message. `fitted`, when given, receives the
// decoded length once the data is known to fit the allowance (0 when the
// text is not Base64 or is too large), whatever a later check finds.
std::expected<Node, std::string> decode(std::string_view text, std::uint64_t allowance,
                                        std::uint64_t* fitted = nullptr);
std::expected<Node, std::string> read(pugi::xml_node element, std::size_t depth, std::uint64_t& budget);
std::optional<std::string> attr(pugi::xml_node element, std::string_view name);
std::optional<std::vector<std::uint8_t>> bytes_of_hex(std::string_view text);
// Streams become new objects of the document; the rest stays direct.
dovel_cos::object::Object materialize(const Node& node, dovel_cos::document::Document& doc);

// True when /AP resolves to a dictionary (or a stream's dictionary) whose
// /N resolves to a stream, or to a non-empty dictionary of streams.
bool has_appearance(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot);

}  // namespace dovel_xfdf::appearance
