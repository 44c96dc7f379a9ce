// The XMP packet conversion writes: a fixed identification head, one body
// line per document-information entry, then every other property of the
// document's old packet, so that converting keeps what the old metadata said
// beyond the identification (other standards' identification, rights,
// custom schemas and their extension descriptions).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "preflight/convert.h"
#include "preflight/xmp.h"
#include "preflight/xmp_types.h"

namespace dovel_preflight {

namespace {

namespace packet {

using xmp::Node;
using xmp::Tree;

constexpr std::string_view kX = "adobe:ns:meta/";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";

struct BodyLine {
    std::string_view info;  // the Info entry
    bool date;
    std::string_view ns;     // the property the line writes
    std::string_view local;
    std::string_view line;   // "{}" stands for the value
};

constexpr std::array<BodyLine, 8> kBody = {{
    {"Title", false, kDc, "title", R"(   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">{}</rdf:li></rdf:Alt></dc:title>)"},
    {"Author", false, kDc, "creator", "   <dc:creator><rdf:Seq><rdf:li>{}</rdf:li></rdf:Seq></dc:creator>"},
    {"Subject", false, kDc, "description",
     R"(   <dc:description><rdf:Alt><rdf:li xml:lang="x-default">{}</rdf:li></rdf:Alt></dc:description>)"},
    {"Keywords", false, kPdf, "Keywords", "   <pdf:Keywords>{}</pdf:Keywords>"},
    {"Producer", false, kPdf, "Producer", "   <pdf:Producer>{}</pdf:Producer>"},
    {"Creator", false, kXmp, "CreatorTool", "   <xmp:CreatorTool>{}</xmp:CreatorTool>"},
    {"CreationDate", true, kXmp, "CreateDate", "   <xmp:CreateDate>{}</xmp:CreateDate>"},
    {"ModDate", true, kXmp, "ModifyDate", "   <xmp:ModifyDate>{}</xmp:ModifyDate>"},
}};

// Whether the old packet's property is one the new packet writes itself.
bool replaced(std::string_view ns, std::string_view local) {
    if (ns == xmp::kPdfaId) return true;
    for (const auto& b : kBody)
        if (b.ns == ns && b.local == local) return true;
    return false;
}

// The text without the characters XML 1.0 cannot hold at all (C0 controls
// other than tab, line feed and carriage return; U+FFFE and U+FFFF), which
// would leave the packet unreadable to every XML reader.
std::string xml_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string qualified(std::string_view prefix, std::string_view local) {
    if (prefix.empty()) return std::string(local);
    return fmt::format("{}:{}", prefix, local);
}

// Writes elements of the old tree with the namespace declarations their
// names need where the bindings in scope differ.
class Writer {
public:
    explicit Writer(const Tree& tree) : tree_(tree) {
        // What the new packet's head binds around the properties.
        scope_ = {{"x", kX}, {"rdf", xmp_types::kRdf}, {"dc", kDc}, {"pdf", kPdf}, {"xmp", kXmp}, {"pdfaid", xmp::kPdfaId},
                  {"", ""}};
    }

    // A property element: the namespaces its whole subtree uses declared on
    // it, each prefix once (an inner element rebinding a prefix declares its
    // own).
    void property(std::size_t index, std::string& out) {
        const std::size_t mark = scope_.size();
        std::string declarations;
        std::vector<std::size_t> pending = {index};
        std::vector<std::string_view> seen;
        auto use = [&](std::string_view prefix, std::string_view ns) {
            if (std::find(seen.begin(), seen.end(), prefix) != seen.end()) return;
            seen.push_back(prefix);
            bind(prefix, ns, declarations);
        };
        while (!pending.empty()) {
            const Node& n = tree_.at(pending.back());
            pending.pop_back();
            use(n.prefix(), n.ns());
            for (const auto& a : n.attributes())
                if (!a.ns.empty() && a.ns != xmp::kXmlns && a.ns != xmp::kXmlNamespace) use(a.prefix, a.ns);
            const auto children = n.children();
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if (tree_.at(*it).kind == Node::Kind::Element) pending.push_back(*it);
        }
        element(index, out, std::move(declarations));
        scope_.resize(mark);
    }

    void element(std::size_t index, std::string& out, std::string declarations = {}) {
        const Node& n = tree_.at(index);
        const std::size_t mark = scope_.size();
        bind(n.prefix(), n.ns(), declarations);
        for (const auto& a : n.attributes())
            if (!a.ns.empty() && a.ns != xmp::kXmlns && a.ns != xmp::kXmlNamespace) bind(a.prefix, a.ns, declarations);
        const std::string name = qualified(n.prefix(), n.local());
        out += '<';
        out += name;
        out += declarations;
        for (const auto& a : n.attributes()) {
            if (a.ns == xmp::kXmlns || (a.ns.empty() && (a.local == "xmlns" || a.prefix == "xmlns"))) continue;
            out += fmt::format(" {}=\"{}\"", qualified(a.prefix, a.local), xmp::esc(a.value));
        }
        if (n.children().empty()) {
            out += "/>";
        } else {
            out += '>';
            for (const auto c : n.children()) {
                const Node& child = tree_.at(c);
                if (child.kind == Node::Kind::Element)
                    element(c, out);
                else if (child.kind == Node::Kind::Text)
                    out += xmp::esc(child.text());
            }
            out += "</";
            out += name;
            out += '>';
        }
        scope_.resize(mark);
    }

    // A property attribute of a description, written as a simple property.
    void attribute(const xmp::Attribute& a, std::string& out) {
        const std::size_t mark = scope_.size();
        std::string declarations;
        bind(a.prefix, a.ns, declarations);
        const std::string name = qualified(a.prefix, a.local);
        out += fmt::format("<{}{}>{}</{}>", name, declarations, xmp::esc(a.value), name);
        scope_.resize(mark);
    }

private:
    void bind(std::string_view prefix, std::string_view ns, std::string& declarations) {
        if (prefix == "xml") return;
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (it->first != prefix) continue;
            if (it->second == ns) return;
            break;
        }
        scope_.emplace_back(prefix, ns);
        if (prefix.empty())
            declarations += fmt::format(" xmlns=\"{}\"", xmp::esc(ns));
        else
            declarations += fmt::format(" xmlns:{}=\"{}\"", prefix, xmp::esc(ns));
    }

    const Tree& tree_;
    std::vector<std::pair<std::string_view, std::string_view>> scope_;
};

bool is_rdf(const Node& n, std::string_view local) {
    return n.kind == Node::Kind::Element && n.ns() == xmp_types::kRdf && n.local() == local;
}

// Every property of the old packet's descriptions but those the new packet
// writes, one line each, in document order.
std::string carried(const Tree& tree) {
    std::string out;
    Writer writer(tree);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& d = tree.at(i);
        if (!is_rdf(d, "Description") || !is_rdf(tree.at(d.parent), "RDF")) continue;
        for (const auto& a : d.attributes()) {
            if (a.ns.empty() || a.ns == xmp::kXmlns || a.ns == xmp::kXmlNamespace || a.ns == xmp_types::kRdf) continue;
            if (replaced(a.ns, a.local)) continue;
            out += "   ";
            writer.attribute(a, out);
            out += '\n';
        }
        for (const auto c : d.children()) {
            const Node& e = tree.at(c);
            if (e.kind != Node::Kind::Element || replaced(e.ns(), e.local())) continue;
            out += "   ";
            writer.property(c, out);
            out += '\n';
        }
    }
    return out;
}

}  // namespace packet

}  // namespace

std::string pdfa_packet(const dovel_cos::document::Document& doc, Level level,
                        const std::optional<std::string>& old_packet, PacketClaim claim) {
    std::string head;
    head += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    head += fmt::format("<x:xmpmeta xmlns:x=\"{}\">\n", packet::kX);
    head += fmt::format("<rdf:RDF xmlns:rdf=\"{}\">\n", xmp_types::kRdf);
    head += "<rdf:Description rdf:about=\"\"\n";
    head += fmt::format("xmlns:dc=\"{}\"\n", packet::kDc);
    head += fmt::format("xmlns:pdf=\"{}\"\n", packet::kPdf);
    head += fmt::format("xmlns:xmp=\"{}\"\n", packet::kXmp);
    head += fmt::format("xmlns:pdfaid=\"{}\">\n", xmp::kPdfaId);
    if (claim == PacketClaim::Level) {
        head += fmt::format("<pdfaid:part>{}</pdfaid:part>\n", level.part());
        head += fmt::format("<pdfaid:conformance>{}</pdfaid:conformance>\n", level.conformance());
    }
    for (const auto& b : packet::kBody) {
        auto text = xmp::info(doc, b.info);
        if (!text) continue;
        if (b.date) {
            text = xmp::iso_date(*text);
            if (!text) continue;
        }
        const std::size_t at = b.line.find("{}");
        head += b.line.substr(0, at);
        head += xmp::esc(packet::xml_chars(*text));
        head += b.line.substr(at + 2);
        head += '\n';
    }
    static constexpr std::string_view kEnd = "  </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    if (old_packet) {
        if (const auto tree = xmp::parse(*old_packet)) {
            std::string merged = head + packet::carried(*tree);
            merged += kEnd;
            // Kept only when it reads back: carried properties may take the
            // packet past the reader's nesting, attribute or node limits.
            if (xmp::parse(merged)) return merged;
        }
    }
    return head + std::string(kEnd);
}

}  // namespace dovel_preflight
