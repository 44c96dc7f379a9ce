// Test helpers of the XML reader: the reading of a text compared, record by
// record, with its reference reading through pugixml's tree (for the unit
// tests and the fuzz targets).
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "xfa/xml.h"

namespace dovel_xfa::xml_testing {

// The first difference between the records of two readings of one text
// (field by field, names and texts by their bytes), or "".
inline std::string records_differ(const xml::Document& a, const xml::Document& b) {
    const xml::tree::Tree& x = a.records();
    const xml::tree::Tree& y = b.records();
    if (x.nodes.size() != y.nodes.size())
        return fmt::format("{} node records against {}", x.nodes.size(), y.nodes.size());
    if (x.attributes.size() != y.attributes.size())
        return fmt::format("{} attribute records against {}", x.attributes.size(), y.attributes.size());
    if (x.root != y.root) return fmt::format("root {} against {}", x.root, y.root);
    if (a.node_count() != b.node_count()) return fmt::format("{} nodes against {}", a.node_count(), b.node_count());
    for (std::size_t i = 0; i < x.nodes.size(); ++i) {
        const xml::tree::NodeRecord& p = x.nodes[i];
        const xml::tree::NodeRecord& q = y.nodes[i];
        const auto node = [&](std::string_view field) { return fmt::format("node {}: {}", i, field); };
        if (p.is_element != q.is_element) return node("kind");
        if (p.string() != q.string()) return node(fmt::format("'{}' against '{}'", p.string(), q.string()));
        if (p.colon != q.colon) return node("colon");
        if (p.parent != q.parent) return node("parent");
        if (p.first_child != q.first_child) return node("first child");
        if (p.next_sibling != q.next_sibling) return node("next sibling");
        if (p.first_attribute != q.first_attribute) return node("first attribute");
        if (p.attribute_count != q.attribute_count) return node("attribute count");
        if (p.element != q.element) return node("element ordinal");
        if (p.declares != q.declares) return node("declares");
    }
    for (std::size_t i = 0; i < x.attributes.size(); ++i) {
        const xml::tree::AttributeRecord& p = x.attributes[i];
        const xml::tree::AttributeRecord& q = y.attributes[i];
        const auto attribute = [&](std::string_view field) { return fmt::format("attribute {}: {}", i, field); };
        if (p.qname() != q.qname()) return attribute(fmt::format("'{}' against '{}'", p.qname(), q.qname()));
        if (p.text() != q.text()) return attribute(fmt::format("'{}' against '{}'", p.text(), q.text()));
        if (p.local_at != q.local_at) return attribute("local name");
        if (p.declaration != q.declaration) return attribute("declaration");
    }
    // What the handles work out from the records and the scan.
    const xml::Node ra = a.root(), rb = b.root();
    xml::Node m = rb;
    for (xml::Node n = ra; n; n = n.next_in(ra), m = m.next_in(rb)) {
        if (!m) return "the walks differ";
        if (n.range() != m.range()) return fmt::format("range of '{}'", n.qname());
        if (n.namespace_uri() != m.namespace_uri()) return fmt::format("namespace of '{}'", n.qname());
    }
    return {};
}

// One reading of a text with what it reports besides its answer.
struct Reading {
    std::expected<xml::Document, std::string> doc = std::unexpected(std::string());
    xml::Options::Fault fault = xml::Options::Fault::None;
    xml::Options::Scanned scanned;
    bool spanned = false;
};
inline Reading read(std::string_view text, xml::Options options) {
    Reading r;
    options.fault = &r.fault;
    options.scanned = &r.scanned;
    options.watch_spanned = &r.spanned;
    r.doc = xml::Document::parse(text, options);
    return r;
}

inline std::string readings_differ(const Reading& a, const Reading& b) {
    if (a.doc.has_value() != b.doc.has_value())
        return a.doc ? fmt::format("read, but the reference refuses it: {}", b.doc.error())
                     : fmt::format("refused ({}), but the reference reads it", a.doc.error());
    if (a.fault != b.fault) return "the faults differ";
    if (a.scanned.whole != b.scanned.whole || a.scanned.nesting.deepest != b.scanned.nesting.deepest ||
        a.scanned.nesting.open != b.scanned.nesting.open ||
        a.scanned.nesting.scanned_to != b.scanned.nesting.scanned_to)
        return "the scans differ";
    if (a.spanned != b.spanned) return "the watched byte differs";
    if (!a.doc)
        return a.doc.error() == b.doc.error() ? std::string()
                                              : fmt::format("'{}' against '{}'", a.doc.error(), b.doc.error());
    if (a.doc->holds_parser_tree() || b.doc->holds_parser_tree()) return "a parser tree is held";
    return records_differ(*a.doc, *b.doc);
}

// The first difference between the readings of a text (from a copy, from
// the string holding it, and from the text lent for the document's life)
// and its reference reading with the same options (the answer, the fault,
// the scan's findings and the records), or "".
inline std::string readings_differ(std::string_view text, xml::Options options = {}) {
    xml::Options reference = options;
    reference.reference = true;
    reference.owner = nullptr;
    reference.borrowed = false;
    const Reading b = read(text, reference);
    options.owner = nullptr;
    options.borrowed = false;
    if (std::string diff = readings_differ(read(text, options), b); !diff.empty()) return diff;
    const auto held = std::make_shared<const std::string>(text);
    options.owner = held;
    if (std::string diff = readings_differ(read(*held, options), b); !diff.empty()) return "held: " + diff;
    options.owner = nullptr;
    options.borrowed = true;
    if (std::string diff = readings_differ(read(*held, options), b); !diff.empty()) return "borrowed: " + diff;
    return {};
}

}  // namespace dovel_xfa::xml_testing
