// Data files in and out of an XFA form: the form's data exported as an XML
// data file (the data root element as the document element) or as an XDP
// file (the datasets packet inside `xdp:xdp`, with a `pdf` element naming
// the PDF), data files read in any of their four shapes (a bare data root,
// `xfa:data`, `xfa:datasets`, `xdp:xdp`) and merged into the datasets packet
// as one import, and pictures stored as Base64 text in their data node.
//
// Exported elements are cut out of the packet byte for byte, with the
// namespace declarations they inherit added to their start tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "xfa/data.h"
#include "xfa/error.h"
#include "xfa/packets.h"
#include "xfa/xml.h"

namespace dovel_xfa::data::write {
struct DatasetsWrite;
}  // namespace dovel_xfa::data::write

namespace dovel_xfa::data::import {

// A data file's text, at most (16 MiB).
inline constexpr std::uint64_t kMaxDataFile = 16777216;
inline constexpr std::uint64_t kMaxDataFileMb = 16;
// Element nesting of a data file.
inline constexpr std::size_t kMaxDataNesting = 64;
// What one data file may bring: elements, and bytes of names, values and text.
inline constexpr std::uint64_t kMaxElements = 1000000;
inline constexpr std::uint64_t kMaxBytes = 67108864;
inline constexpr std::uint64_t kMaxBytesMb = 64;
// A picture, at most (8 MiB), and the content-type characters kept.
inline constexpr std::uint64_t kMaxPicture = 8388608;
inline constexpr std::uint64_t kMaxPictureMb = 8;
inline constexpr std::size_t kMaxContentType = 64;
// The decoded datasets packet, and its nesting for export (it is read with
// the merge's reader and its node limit, 1,000,000).
inline constexpr std::uint64_t kPacketLimit = 67108864;
inline constexpr std::size_t kMaxPacketNesting = 1024;
// What `serialize_node` writes: attributes per element, element depth.
inline constexpr std::size_t kMaxAttributes = 256;
inline constexpr std::size_t kMaxWriteDepth = 64;

inline constexpr std::string_view kXdpPdfNamespace = "http://ns.adobe.com/xdp/pdf/";

// One element of an imported data file.
struct ImportNode {
    std::string name;                       // local name
    std::optional<std::string> namespace_;  // none: no namespace
    // (namespace or none, local name, value), declarations left out.
    std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> attributes;
    std::string text;  // character data; empty when only white space beside child elements
    std::vector<ImportNode> children;
    friend bool operator==(const ImportNode&, const ImportNode&) = default;
};

// What one data file may still bring.
struct ImportBudget {
    std::uint64_t elements = kMaxElements;
    std::uint64_t bytes = kMaxBytes;
};

struct ImportOutcome {
    std::vector<std::string> warnings;
    std::uint64_t count = 0;  // imported elements, descendants included
    std::optional<dovel_cos::object::ObjRef> stream;
};

// Appends the node as XML: names through `xml_name`, the XFA data
// namespace under `xfa_prefix`, other namespaces under "n0", "n1", …
// declared on the element that uses them.
void serialize_node(const ImportNode& node, std::string_view xfa_prefix, std::string& out,
                    std::size_t depth);

// The form's data as an XML data file, or with `xdp` as an XDP file whose
// `pdf` element names `href`.
std::expected<std::string, XfaError> export_data(const dovel_cos::document::Document& doc, bool xdp,
                                                 std::string_view href);
// Reads the data file's text and writes its data into the datasets packet.
// `data_root`: the form's data root element name, when known.
std::expected<ImportOutcome, XfaError> import_data(dovel_cos::document::Document& doc,
                                                   std::string_view text,
                                                   std::optional<std::string_view> data_root,
                                                   std::optional<dovel_cos::object::ObjRef> keep);
// The elements a data file brings.
std::expected<std::vector<ImportNode>, XfaError> parse_data_file(
    std::string_view text, std::optional<std::string_view> data_root);
std::expected<ImportNode, XfaError> import_node(const xml::Node& element, std::size_t depth,
                                                ImportBudget& budget);
// The element cut out of the text, with the namespace declarations in
// scope that its start tag lacks added after its name.
std::optional<std::string> element_markup(std::string_view text, const xml::Node& element);
// The decoded text of the datasets packet (the whole XDP for a single-stream
// XFA) and its encoding; none without one or when its bytes are not text.
std::expected<std::optional<std::pair<std::string, packets::PacketEncoding>>, dovel_cos::CosError>
datasets_packet(const dovel_cos::document::Document& doc);
// Stores the picture as Base64 text in the data node at the path.
std::expected<write::DatasetsWrite, XfaError> write_data_image(
    dovel_cos::document::Document& doc, const DataPath& path, std::string_view content_type,
    std::span<const std::uint8_t> picture, std::optional<dovel_cos::object::ObjRef> keep);

}  // namespace dovel_xfa::data::import
