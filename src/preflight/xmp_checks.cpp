#include "preflight/xmp_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/utf8.h"
#include "preflight/catalog.h"
#include "preflight/held.h"
#include "preflight/xmp_types.h"

namespace dovel_preflight {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using xmp::Node;
using xmp::Tree;

bool is_description(const Node& n) {
    return n.kind == Node::Kind::Element && n.ns() == xmp_types::kRdf && n.local() == "Description";
}

bool is_rdf_root(const Node& n) { return n.kind == Node::Kind::Element && n.ns() == xmp_types::kRdf && n.local() == "RDF"; }

std::string utf16(std::span<const std::uint8_t> b, bool big) {
    std::string out;
    out.reserve(b.size());
    const std::size_t units = b.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return big ? (std::uint32_t(b[2 * i]) << 8) | b[2 * i + 1] : (std::uint32_t(b[2 * i + 1]) << 8) | b[2 * i];
    };
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = dovel_cos::utf8::kReplacement;
        }
        dovel_cos::utf8::append(c, out);
    }
    return out;
}

// A text as the title comparison sees it: the XMP side with its numeric
// character references decoded, both with line ends made line feeds (as an
// XML reader does).
std::string comparable(std::string text, bool xml) {
    if (xml) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '&' && i + 2 < text.size() && text[i + 1] == '#') {
                const bool hex = text[i + 2] == 'x';
                const std::size_t from = i + (hex ? 3 : 2);
                const auto semi = text.find(';', from);
                std::uint32_t c = 0;
                bool ok = semi != std::string::npos && semi > from && semi - from <= 8;
                for (std::size_t k = from; ok && k < semi; ++k) {
                    const char d = text[k];
                    const int v = d >= '0' && d <= '9'                ? d - '0'
                                  : hex && d >= 'a' && d <= 'f'       ? d - 'a' + 10
                                  : hex && d >= 'A' && d <= 'F'       ? d - 'A' + 10
                                                                      : -1;
                    ok = v >= 0;
                    c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v < 0 ? 0 : v);
                }
                if (ok && c <= 0x10FFFF) {
                    dovel_cos::utf8::append(c, out);
                    i = semi;
                    continue;
                }
            }
            out.push_back(text[i]);
        }
        text = std::move(out);
    }
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lines.push_back(text[i]);
        }
    }
    return lines;
}

}  // namespace

std::string packet_text(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(bytes.subspan(2), true);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(bytes.subspan(2), false);
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
    // Runs of ASCII copied at once; other sequences decoded one by one.
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t j = i;
        for (std::uint64_t word = 0; j + sizeof word <= bytes.size(); j += sizeof word) {
            std::memcpy(&word, bytes.data() + j, sizeof word);
            if ((word & 0x8080808080808080u) != 0) break;
        }
        while (j < bytes.size() && bytes[j] < 0x80) ++j;
        out.append(reinterpret_cast<const char*>(bytes.data()) + i, j - i);
        if (j == bytes.size()) break;
        const auto s = dovel_cos::utf8::step(bytes.subspan(j));
        dovel_cos::utf8::append(s.c, out);
        i = j + s.used;
    }
    return out;
}

void check_identification(std::string_view packet, const Document& doc, Level level, Sink& sink) {
    const auto part = xmp::identifier(packet, xmp::kPdfaId, "part");
    const auto conformance = xmp::identifier(packet, xmp::kPdfaId, "conformance");
    const char digit = static_cast<char>('0' + level.part());
    bool identified = part && part->size() == 1 && (*part)[0] == digit && conformance;
    if (identified) {
        std::string upper = *conformance;
        for (auto& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        identified = upper == level.conformance();
    }
    if (!identified) sink.report(Finding::NotIdentified, std::string(level.text()));

    // The title and the author of the document information need their
    // metadata equivalents.
    if (xmp::info(doc, "Title") && !xmp::value(packet, "dc:title")) sink.report(Finding::TitleNotInMetadata);
    if (xmp::info(doc, "Author") && !xmp::value(packet, "dc:creator")) sink.report(Finding::AuthorNotInMetadata);

    const auto* info = doc.trailer.get("Info");
    if (info == nullptr) return;
    const Held i = held(doc, *info);
    const Dict* d = dict_of(*i);
    const auto* title = d ? d->get("Title") : nullptr;
    if (title == nullptr) return;
    const Held t = held(doc, *title);
    const auto* s = t->as_string();
    if (s == nullptr) return;
    const auto xmp_title = xmp::value(packet, "dc:title");
    if (xmp_title && comparable(*xmp_title, true) != comparable(s->to_text(), false))
        sink.report(Finding::TitleDiffers);
}

std::vector<TypeFinding> type_findings(const Tree& tree, std::string_view packet, ObjRef object) {
    std::map<std::pair<std::string, std::string>, std::string> found;
    auto judge = [&](std::string_view ns, std::string_view local, std::string_view source, auto&& ok) {
        if (ns.empty()) return;
        const auto p = xmp_types::property(ns, local);
        if (!p || ok(*p->second)) return;
        std::string property = std::string(p->first->prefix) + ":" + std::string(local);
        std::string written = xmp_types::written(source, local);
        found.emplace(std::pair{std::move(property), std::move(written)}, xmp_types::named(*p->second));
    };
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& n = tree.at(i);
        if (!is_description(n) || !is_rdf_root(tree.at(n.parent))) continue;
        for (const auto& a : n.attributes()) {
            if (a.ns == xmp::kXmlns) continue;
            judge(a.ns, a.local, xmp_types::source_of(packet, a.name, false),
                  [&](const xmp_types::ValueType& t) { return xmp_types::simple(t, a.value); });
        }
        for (const auto c : n.children()) {
            const Node& e = tree.at(c);
            if (e.kind != Node::Kind::Element) continue;
            judge(e.ns(), e.local(), xmp_types::source_of(packet, e.name(), true),
                  [&](const xmp_types::ValueType& t) { return xmp_types::fits(t, tree, c, 0); });
        }
    }
    std::vector<TypeFinding> out;
    out.reserve(found.size());
    for (auto& [key, type] : found) out.push_back({object, key.first, key.second, std::move(type)});
    return out;
}

void report_xmp_findings(const std::vector<TypeFinding>& types, const xmp_extension::Findings& extension,
                         Sink& sink) {
    auto report = [&](Finding f, std::vector<NamedValue> values, ObjRef object) {
        const CatalogueEntry& e = entry(f);
        sink.report_xmp(e.clause, e.template_, std::move(values), object);
    };
    for (const auto& t : types) {
        const std::string object = t.object.display();
        if (t.written == t.property)
            report(Finding::XmpType, {{"{property}", t.property}, {"{object}", object}, {"{type}", t.type}}, t.object);
        else
            report(Finding::XmpTypeWritten,
                   {{"{property}", t.property}, {"{object}", object}, {"{type}", t.type}, {"{written}", t.written}},
                   t.object);
    }
    for (const auto& m : extension.missing) {
        std::vector<NamedValue> values = {{"{schema}", m.schema}, {"{object}", m.object.display()}, {"{entry}", m.entry}};
        if (m.item) values.emplace_back("{item}", *m.item);
        const Finding f = m.item ? (m.empty ? Finding::ExtensionItemEmptyEntry : Finding::ExtensionItemNoEntry)
                                 : (m.empty ? Finding::ExtensionEmptyEntry : Finding::ExtensionNoEntry);
        report(f, std::move(values), m.object);
    }
    for (const auto& b : extension.not_bag) {
        if (b.found.empty())
            report(Finding::ExtensionNoBag, {{"{object}", b.object.display()}}, b.object);
        else
            report(Finding::ExtensionContainerHolds, {{"{object}", b.object.display()}, {"{found}", b.found}}, b.object);
    }
    for (const auto& p : extension.prefix) {
        std::vector<NamedValue> values = {
            {"{object}", p.object.display()}, {"{namespace}", p.namespace_}, {"{prefix}", p.prefix}};
        if (p.written.empty()) {
            report(Finding::NamespaceNoPrefix, std::move(values), p.object);
        } else {
            values.emplace_back("{written}", p.written);
            report(Finding::NamespacePrefix, std::move(values), p.object);
        }
    }
}

void check_xmp_packets(const Document& doc, const ObjectList& list, Sink& sink) {
    dovel_cos::budget::DecodeBudget budget(kMetadataAllowance, dovel_cos::budget::kPageItems);
    std::vector<TypeFinding> types;
    xmp_extension::Findings extension;
    for (const auto& [ref, object] : list) {
        const auto* s = object->as_stream();
        if (s == nullptr || s->dict.name("Type") != "Metadata") continue;
        if (budget.remaining == 0) break;
        auto decoded = budget.decode_within(doc.decoding_view(*s), kMaxMetadataBytes);
        if (!decoded || decoded->size() > kMaxMetadataBytes) continue;
        const std::string text = packet_text(*decoded);
        const auto tree = xmp::parse(text);
        if (!tree) continue;
        auto found = type_findings(*tree, text, ref);
        types.insert(types.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        xmp_extension::check(*tree, text, ref, extension);
    }
    report_xmp_findings(types, extension, sink);
}

}  // namespace dovel_preflight
