/*
 * Reads a data file into owned nodes and hands them to the datasets writer, and in the other
 * direction copies a document's data out as a standalone XML or XDP file. Import checks size,
 * nesting and a budget before it builds a change, so a file refused there leaves the document
 * untouched. One `ImportBudget` is shared by the whole recursive walk of a file. Export copies
 * markup bytes from the packet instead of serializing a tree, and adds the namespace declarations
 * an element only inherits.
 */
#include "xfa/data/import.h"

#include <fmt/format.h>

#include <algorithm>

#include "xfa/base64.h"
#include "xfa/cos_dict.h"
#include "xfa/data/build.h"
#include "xfa/data/merge.h"
#include "xfa/data/path.h"
#include "xfa/data/write.h"
#include "xfa/lib.h"
#include "xfa/text.h"

namespace dovel_xfa::data::import {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using path::kDataNamespace;

constexpr std::string_view kUnreadable = "the XFA data could not be read";

// Stops at the largest value instead of wrapping, since a wrapped sum would come out small and
// pass `charge`.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

XfaError message(std::string text) {
    return XfaError::message_(std::move(text));
}

XfaError too_large() {
    return message(fmt::format("the data file expands to more than {} MB", kMaxBytesMb));
}

XfaError too_deep() {
    return message(fmt::format("the data file nests more than {} levels deep", kMaxDataNesting));
}

// Takes the bytes only when all of them fit: with 10 left, 11 is refused and leaves the 10, while
// 10 leaves 0. Comparing first keeps the unsigned count from wrapping.
bool charge(ImportBudget& budget, std::uint64_t bytes) {
    if (bytes > budget.bytes) return false;
    budget.bytes -= bytes;
    return true;
}

// An element without a namespace counts as data too, so plain `datasets` and `data` elements are
// accepted.
bool in_data_namespace(const xml::Node& n) {
    const auto ns = n.namespace_uri();
    return !ns || *ns == kDataNamespace;
}

// Looks at direct children only and gives the first in document order, or an empty node that
// callers test as false.
xml::Node first_child(const xml::Node& parent, std::string_view local) {
    for (xml::Node c = parent.first_element(); c; c = c.next_element())
        if (c.local_name() == local && in_data_namespace(c)) return c;
    return {};
}

// The children start at depth 1, so the data element stands at 0 as a bare data root does in
// `parse_data_file`. Text directly inside the data element is not taken over. On an error `out`
// may hold the earlier children, and the caller drops it.
std::expected<void, XfaError> children_of(const xml::Node& data, ImportBudget& budget,
                                          std::vector<ImportNode>& out) {
    for (xml::Node c = data.first_element(); c; c = c.next_element()) {
        auto node = import_node(c, 1, budget);
        if (!node) return std::unexpected(std::move(node.error()));
        out.push_back(std::move(*node));
    }
    return {};
}

// Counts the node itself as well, so an element with two leaves gives 3. The recursion is as deep
// as the tree, which `import_node` keeps within `kMaxDataNesting`.
std::uint64_t count_nodes(const ImportNode& n) {
    std::uint64_t c = 1;
    for (const ImportNode& k : n.children) c += count_nodes(k);
    return c;
}

// A qualified name for the serializer; other namespaces take "n" and their
// position in `extra`.
std::string qualified(const std::optional<std::string>& ns, std::string_view local,
                      std::string_view xfa_prefix, std::vector<std::string>& extra) {
    // The local name is sanitised on every path, so "a b" is written as "a_b" whatever its
    // namespace.
    const std::string name = build::xml_name(local);
    if (!ns) return name;
    // XML itself binds the xml prefix, so it needs no declaration and no place in `extra`.
    if (*ns == xml::kXmlNamespace) return fmt::format("xml:{}", name);
    if (*ns == kDataNamespace) return fmt::format("{}:{}", xfa_prefix, name);
    // Entries are only ever appended, so a position stays valid once it is used in a name, and an
    // element and its attributes in the same namespace share one prefix.
    auto it = std::find(extra.begin(), extra.end(), *ns);
    if (it == extra.end()) it = extra.insert(extra.end(), *ns);
    return fmt::format("n{}:{}", it - extra.begin(), name);
}

}  // namespace

// Appends the element and its subtree to `out`. The caller must have bound `xfa_prefix` to the
// data namespace around it, since no declaration for it is written here. An element past
// `kMaxWriteDepth` is left out with everything below it.
void serialize_node(const ImportNode& node, std::string_view xfa_prefix, std::string& out,
                    std::size_t depth) {
    if (depth > kMaxWriteDepth) return;
    // The list belongs to this element alone. A child starts again at n0 and declares it anew,
    // which hides the outer n0 inside that child.
    std::vector<std::string> extra;
    const std::string name = qualified(node.namespace_, node.name, xfa_prefix, extra);
    // Attributes are collected apart from `out` because naming them can add to `extra`, which must
    // be complete before the declarations are written.
    std::string attributes;
    std::size_t written = 0;
    for (const auto& [ns, local, value] : node.attributes) {
        // Exactly `kMaxAttributes` attributes are written and the rest are dropped.
        if (written++ == kMaxAttributes) break;
        attributes += fmt::format(" {}=\"{}\"", qualified(ns, local, xfa_prefix, extra),
                                  build::escape(value).first);
    }
    out += '<';
    out += name;
    for (std::size_t i = 0; i < extra.size(); ++i)
        out += fmt::format(" xmlns:n{}=\"{}\"", i, build::escape(extra[i]).first);
    out += attributes;
    if (node.text.empty() && node.children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // All text goes before the children, because `import_node` has already joined the runs that
    // stood between them.
    out += build::escape(node.text).first;
    for (const ImportNode& c : node.children) serialize_node(c, xfa_prefix, out, depth + 1);
    out += fmt::format("</{}>", name);
}

// Copies an element and its subtree into nodes that do not depend on the parsed document. An error
// at any depth ends the whole walk, and the partly built nodes are thrown away on the way up.
std::expected<ImportNode, XfaError> import_node(const xml::Node& element, std::size_t depth,
                                                ImportBudget& budget) {
    if (depth > kMaxDataNesting) return std::unexpected(too_deep());
    // Tested before the decrement, which would wrap an unsigned zero.
    if (budget.elements == 0) return std::unexpected(message("the data file holds too many nodes"));
    --budget.elements;
    ImportNode out;
    const auto ns = element.namespace_uri();
    // Bytes are charged before the strings are copied, so the memory for them is not taken first
    // and refused afterwards.
    if (!charge(budget, saturating_add(element.local_name().size(), ns ? ns->size() : 0)))
        return std::unexpected(too_large());
    out.name = std::string(element.local_name());
    if (ns) out.namespace_ = std::string(*ns);
    for (const xml::Attribute& a : element.attributes()) {
        // Default namespace declarations are not data; each node carries its resolved namespace
        // itself.
        if (a.local == "xmlns") continue;
        const std::uint64_t cost =
            saturating_add(saturating_add(a.local.size(), a.value.size()), a.ns ? a.ns->size() : 0);
        if (!charge(budget, cost)) return std::unexpected(too_large());
        out.attributes.emplace_back(
            a.ns ? std::optional<std::string>(std::string(*a.ns)) : std::nullopt,
            std::string(a.local), std::string(a.value));
    }
    for (xml::Node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.is_element()) {
            auto child = import_node(c, depth + 1, budget);
            if (!child) return std::unexpected(std::move(child.error()));
            out.children.push_back(std::move(*child));
        } else if (c.is_text()) {
            if (!charge(budget, c.text().size())) return std::unexpected(too_large());
            out.text += c.text();
        }
    }
    // Blank text beside children is taken as indentation and dropped. A leaf keeps its blanks, as
    // they may be the value.
    if (!out.children.empty() && text::blank(out.text)) out.text.clear();
    return out;
}

// Gives the nodes that belong inside the data element. An XDP, a `datasets` or a `data` root
// yields the children of its data element, while any other root without a namespace is itself the
// single node returned.
std::expected<std::vector<ImportNode>, XfaError> parse_data_file(
    std::string_view text, std::optional<std::string_view> data_root) {
    // The cheap tests come first: size, then nesting measured on the raw text, and only then the
    // parse that builds a tree.
    if (text.size() > kMaxDataFile)
        return std::unexpected(
            message(fmt::format("the data file is larger than {} MB", kMaxDataFileMb)));
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (xml_nesting_depth(text) > kMaxDataNesting) return std::unexpected(too_deep());
    auto doc = xml::Document::parse(text, xml::Options{kMaxElements, true});
    if (!doc)
        return std::unexpected(message(fmt::format("the data file is not XML: {}", doc.error())));
    const xml::Node root = doc->root();
    ImportBudget budget;
    std::vector<ImportNode> out;
    const std::string_view local = root.local_name();
    xml::Node data;
    // Recognised by its local name alone, whatever its namespace, unlike the two roots below.
    if (local == "xdp") {
        const xml::Node datasets = first_child(root, "datasets");
        if (!datasets) return std::unexpected(message("the XDP holds no datasets"));
        data = first_child(datasets, "data");
        if (!data) return std::unexpected(message("the datasets hold no data element"));
    } else if (local == "datasets" && in_data_namespace(root)) {
        data = first_child(root, "data");
        if (!data) return std::unexpected(message("the datasets hold no data element"));
    } else if (local == "data" && in_data_namespace(root)) {
        data = root;
    } else {
        // A root in a namespace cannot be a bare data root, so it is refused before its name is
        // compared.
        if (root.namespace_uri())
            return std::unexpected(message(fmt::format("<{}> is not XFA form data", local)));
        // Without a `data_root` to compare with, any root name is accepted.
        if (data_root && local != *data_root)
            return std::unexpected(message(fmt::format(
                "the data file's root is <{}>; this form's data root is <{}>", local, *data_root)));
        auto node = import_node(root, 0, budget);
        if (!node) return std::unexpected(std::move(node.error()));
        out.push_back(std::move(*node));
        return out;
    }
    if (auto r = children_of(data, budget, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

namespace {

// An element's markup as the pieces it is made of: its bytes, and the
// declarations that go in after its name.
struct Markup {
    // A view into the packet text, which must outlive this object; only the declarations are
    // owned.
    std::string_view whole;
    // Byte offset within `whole`, set only when there are declarations to insert.
    std::size_t after_name = 0;
    std::string declarations;
    void append_to(std::string& out) const {
        out.append(whole.substr(0, declarations.empty() ? whole.size() : after_name));
        if (!declarations.empty()) {
            out.append(declarations);
            out.append(whole.substr(after_name));
        }
    }
    std::string text() const {
        std::string out;
        out.reserve(whole.size() + declarations.size());
        append_to(out);
        return out;
    }
};

// Makes an element able to stand alone: cut out of its packet, it would lose prefixes bound on its
// ancestors, so bindings in scope that its own start tag does not show are added.
std::optional<Markup> markup_of(std::string_view text, const xml::Node& element) {
    const xml::Range r = element.range();
    // The range must lie within this very text and not be empty, or the `substr` calls below would
    // fail or cut wrongly.
    if (r.end > text.size() || r.begin >= r.end) return std::nullopt;
    const auto gt = merge::start_tag_end(text, r);
    if (!gt) return std::nullopt;
    const std::string_view start_tag = text.substr(r.begin, *gt + 1 - r.begin);
    Markup out{text.substr(r.begin, r.end - r.begin), 0, {}};
    for (const xml::Binding& b : element.namespaces()) {
        // The xml prefix is bound in every document; it is never declared.
        if (b.prefix == "xml") continue;
        const std::string attr =
            b.prefix ? fmt::format("xmlns:{}=", *b.prefix) : std::string("xmlns=");
        // Declaring a prefix twice in one start tag is a duplicate attribute, which makes the XML
        // ill-formed.
        if (start_tag.find(attr) != std::string_view::npos) continue;
        out.declarations += fmt::format(" {}\"{}\"", attr, build::escape(b.uri).first);
    }
    if (out.declarations.empty()) return out;
    const auto name = merge::qname(text, r);
    if (!name) return std::nullopt;
    // The 1 is for the opening angle bracket: with the name "xfa:data" of 8 bytes, the
    // declarations go in at offset 9.
    out.after_name = 1 + name->size();
    return out;
}

}  // namespace

// The result owns its text, so it may outlive both the packet text and the tree.
std::optional<std::string> element_markup(std::string_view text, const xml::Node& element) {
    auto m = markup_of(text, element);
    if (!m) return std::nullopt;
    return m->text();
}

// None means that there is no such packet to read, at whichever step of the lookup that shows; an
// error means that the stream was found but could not be decoded within `kPacketLimit`.
std::expected<std::optional<std::pair<std::string, packets::PacketEncoding>>, dovel_cos::CosError>
datasets_packet(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    const auto catalog_object = doc.get(root_ref->num, root_ref->generation);
    const Dict* catalog = dict_of(catalog_object.get());
    const Object* acroform_entry = catalog ? catalog->get("AcroForm") : nullptr;
    if (!acroform_entry) return std::nullopt;
    const auto acroform_object = doc.resolve(*acroform_entry);
    const Dict* acroform = dict_of(acroform_object.get());
    const Object* xfa_entry = acroform ? acroform->get("XFA") : nullptr;
    if (!xfa_entry) return std::nullopt;
    const auto xfa = doc.resolve(*xfa_entry);
    if (!xfa) return std::nullopt;
    dovel_cos::document::SharedObject packet;
    if (const Array* array = xfa->as_array()) {
        // The array alternates names and streams, so the walk goes in twos, and `i + 1` keeps a
        // last name without a partner from being read past the end.
        for (std::size_t i = 0; i + 1 < array->size(); i += 2) {
            const auto* s = (*array)[i].as_string();
            if (s && s->text_eq("datasets")) {
                packet = doc.resolve((*array)[i + 1]);
                break;
            }
        }
    } else if (xfa->as_stream()) {
        // A single stream holds the whole form, so the text returned is then more than the
        // datasets; `export_data` searches it for them.
        packet = xfa;
    }
    const auto* stream = packet ? packet->as_stream() : nullptr;
    if (!stream) return std::nullopt;
    auto decoded = doc.decoding_view(*stream).decoded_within(kPacketLimit);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return packets::decode(*decoded);
}

// Writes the datasets inside an XDP wrapper when `xdp` is set, and otherwise the data alone. A
// form without datasets still gives a well-formed file, with an empty data element.
std::expected<std::string, XfaError> export_data(const Document& doc, bool xdp,
                                                 std::string_view href) {
    {
        // Read for its refusals only: the text is let go before the
        // datasets packet is read on its own.
        auto read = packets::read_packets(doc);
        if (!read) return std::unexpected(std::move(read.error()));
        if (!*read) return std::unexpected(XfaError::not_xfa());
    }
    auto packet = datasets_packet(doc);
    if (!packet) return std::unexpected(XfaError::cos(std::move(packet.error())));
    const std::string empty_datasets = fmt::format(
        "<xfa:datasets xmlns:xfa=\"{}\"><xfa:data></xfa:data></xfa:datasets>", kDataNamespace);
    std::optional<Markup> datasets_markup, data_markup;
    std::optional<merge::ParsedPacket> parsed_doc;
    if (*packet) {
        const std::string& text = (*packet)->first;
        if (xml_nesting_depth(text) > kMaxPacketNesting)
            return std::unexpected(message(std::string(kUnreadable)));
        auto first = merge::ParsedPacket::parse(text, true);
        if (!first) return std::unexpected(message(std::string(kUnreadable)));
        parsed_doc = std::move(*first);
        const std::string_view parsed = parsed_doc->text();
        const xml::Node datasets = merge::find_datasets(parsed_doc->root(), false);
        if (datasets) {
            datasets_markup = markup_of(parsed, datasets);
            if (!datasets_markup) return std::unexpected(message(std::string(kUnreadable)));
            if (const xml::Node data = merge::first_child_named(datasets, "data")) {
                const xml::Node only = data.first_element();
                // An XML file has exactly one root. A lone child of the data element can be that
                // root; with none or several, the data element itself is written around them.
                const bool single = only && !only.next_element();
                data_markup = markup_of(parsed, single ? only : data);
                if (!data_markup) return std::unexpected(message(std::string(kUnreadable)));
            }
        }
    }
    // The tree goes first; only the markup that is written is copied out.
    if (parsed_doc) parsed_doc->drop_tree();
    // The markup still points into the text of `parsed_doc`, so only its tree may be dropped
    // before this point, not the packet itself.
    const bool use_data = !xdp && data_markup && !data_markup->whole.empty();
    const std::size_t size =
        use_data          ? data_markup->whole.size() + data_markup->declarations.size()
        : datasets_markup ? datasets_markup->whole.size() + datasets_markup->declarations.size()
                          : empty_datasets.size();
    std::string out;
    // The size is an estimate that spares regrowth, with `href` counted twice for its escapes; a
    // longer result still fits because the string grows.
    out.reserve(64 + size + 2 * href.size() + kXdpPdfNamespace.size() +
                merge::kXdpNamespace.size());
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (xdp) {
        out += fmt::format("<xdp:xdp xmlns:xdp=\"{}\">\n", merge::kXdpNamespace);
        if (datasets_markup)
            datasets_markup->append_to(out);
        else
            out += empty_datasets;
        out += fmt::format("\n<pdf href=\"{}\" xmlns=\"{}\"/>\n</xdp:xdp>\n",
                           build::escape(href).first, kXdpPdfNamespace);
    } else {
        if (use_data)
            data_markup->append_to(out);
        else if (datasets_markup)
            datasets_markup->append_to(out);
        else
            out += empty_datasets;
        out += '\n';
    }
    return out;
}

std::expected<ImportOutcome, XfaError> import_data(Document& doc, std::string_view text,
                                                   std::optional<std::string_view> data_root,
                                                   std::optional<dovel_cos::object::ObjRef> keep) {
    auto nodes = parse_data_file(text, data_root);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    // Counted before the nodes are moved into the change, which leaves the vector without them.
    // The count covers every nested element, not just the top ones.
    std::uint64_t count = 0;
    for (const ImportNode& n : *nodes) count += count_nodes(n);
    std::vector<merge::DatasetsChange> changes;
    changes.push_back(merge::DatasetsChange{merge::DatasetsChange::Import{std::move(*nodes)}});
    auto written = write::rewrite(doc, changes, keep);
    if (!written) return std::unexpected(std::move(written.error()));
    // The rewrite can return without an error and still have written nothing; its first warning
    // then becomes the error text.
    if (!written->written)
        return std::unexpected(message(written->warnings.empty()
                                           ? std::string("the data could not be written")
                                           : written->warnings[0]));
    return ImportOutcome{std::move(written->warnings), count, written->stream};
}

std::expected<write::DatasetsWrite, XfaError> write_data_image(
    Document& doc, const DataPath& path, std::string_view content_type,
    std::span<const std::uint8_t> picture, std::optional<dovel_cos::object::ObjRef> keep) {
    // An empty path names no element that could hold the picture.
    if (path.empty()) return std::unexpected(message("a picture needs a data path"));
    if (picture.size() > kMaxPicture)
        return std::unexpected(
            message(fmt::format("the picture is larger than {} MB", kMaxPictureMb)));
    std::string type;
    for (const char c : content_type) {
        // The limit counts kept characters, not those read. Letters, digits and "+-./" stay, so
        // "image/svg+xml" passes unchanged while quotes and spaces disappear.
        if (type.size() == kMaxContentType) break;
        const bool keep_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
                               c == '/';
        if (keep_char) type += c;
    }
    // Two changes for the same path go into one rewrite, in this order: first an empty value, then
    // the picture as base64 text with its content type.
    std::vector<merge::DatasetsChange> changes;
    changes.push_back(
        merge::DatasetsChange{merge::DatasetsChange::Values{{values::Want{"", path, "", true}}}});
    changes.push_back(merge::DatasetsChange{
        merge::DatasetsChange::Picture{path, std::move(type), base64::encode(picture)}});
    return write::rewrite(doc, changes, keep);
}

}  // namespace dovel_xfa::data::import
