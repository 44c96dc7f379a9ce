// Reading the PDF/A and PDF/UA identification of an XMP packet with
// pugixml (namespaces resolved by our own prefix table, since pugixml keeps
// qualified names as written) and building the identification-only body.
#include "redact/identification.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "redact/metadata_utf.h"
#include "redact/text.h"

namespace dovel_redact::identification {

namespace {

// Parses an XMP packet for the part, conformance, amd and rev values of PDF/A and PDF/UA, and
// builds a new body from the values that pass its checks. read walks the parsed tree while Scopes
// follows the xmlns declarations, so visit_element matches properties by namespace and not by
// prefix. keep turns the result into fresh RDF and settles PDF/A first, because that outcome
// decides whether PDF/UA needs the extension block. markers works without a parse and looks for
// the names in the raw bytes.
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// PDF/A-1 to PDF/A-3 ask for such a description when a packet uses properties outside their
// predefined schemas. The rdf prefix is not declared here, so the block must stand inside an
// element that declares it. keep runs the block's values through the search, so new wording
// changes which searches drop PDF/UA.
constexpr std::string_view kExtensionBlock =
    "<rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
    "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
    "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\"><pdfaExtension:schemas><rdf:Bag>"
    "<rdf:li rdf:parseType=\"Resource\"><pdfaSchema:schema>PDF/UA identification schema</pdfaSchema:schema>"
    "<pdfaSchema:namespaceURI>http://www.aiim.org/pdfua/ns/id/</pdfaSchema:namespaceURI>"
    "<pdfaSchema:prefix>pdfuaid</pdfaSchema:prefix><pdfaSchema:property><rdf:Seq>"
    "<rdf:li rdf:parseType=\"Resource\"><pdfaProperty:name>part</pdfaProperty:name>"
    "<pdfaProperty:valueType>Integer</pdfaProperty:valueType><pdfaProperty:category>internal"
    "</pdfaProperty:category><pdfaProperty:description>The part of ISO 14289 the file conforms to"
    "</pdfaProperty:description></rdf:li></rdf:Seq></pdfaSchema:property></rdf:li></rdf:Bag>"
    "</pdfaExtension:schemas></rdf:Description>";

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Works on whole UTF-8 characters from both ends; text of white space alone gives an empty string.
// The result is a copy, which lets Found outlive the parsed document.
std::string trimmed(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t p = b;
        if (!is_white_space(metadata::utf::next_char(s, p))) break;
        b = p;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Steps back over continuation bytes (10xxxxxx) to the start of the last character: for C2
        // A0 it moves from A0 to C2 and decodes both. Stopping at b keeps it out of the part
        // already trimmed.
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        if (!is_white_space(metadata::utf::next_char(s, p))) break;
        e = start;
    }
    return std::string(s.substr(b, e - b));
}

struct Binding {
    std::string prefix;
    std::string uri;
    // Depth of the element that made the declaration; it tells leave_below when the binding ends.
    std::size_t depth;
};

// The prefix table of the element being visited and its ancestors.
class Scopes {
public:
    void enter(const pugi::xml_node& element, std::size_t depth) {
        for (const pugi::xml_attribute& a : element.attributes()) {
            const std::string_view name = a.name();
            if (name == "xmlns")
                bindings_.push_back({"", a.value(), depth});
            else if (name.starts_with("xmlns:"))
                bindings_.push_back({std::string(name.substr(6)), a.value(), depth});
        }
    }
    // Drops bindings made at this depth as well as deeper ones, since a sibling at the same depth
    // must not see them. Looking at the back alone is enough because enter appends in order of
    // depth.
    void leave_below(std::size_t depth) {
        while (!bindings_.empty() && bindings_.back().depth >= depth) bindings_.pop_back();
    }
    // The namespace of a prefix; empty for none.
    std::string_view uri(std::string_view prefix) const {
        if (prefix == "xml") return kXmlNs;
        // Searches from the newest binding, so an inner declaration hides an outer one for the
        // same prefix. The view points into bindings_ and must not be used after the next enter or
        // leave_below.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
            if (it->prefix == prefix) return it->uri;
        return {};
    }

private:
    std::vector<Binding> bindings_;
};

// (namespace, local name) of a qualified name; unprefixed names take the
// default namespace when `element`, none otherwise.
std::pair<std::string_view, std::string_view> resolve(const Scopes& scopes, std::string_view qname, bool element) {
    const std::size_t colon = qname.find(':');
    // As XML namespaces require, a default namespace covers unprefixed elements but not unprefixed
    // attributes.
    if (colon == std::string_view::npos) return {element ? scopes.uri("") : std::string_view{}, qname};
    if (qname.starts_with("xmlns:")) return {"http://www.w3.org/2000/xmlns/", qname.substr(colon + 1)};
    // An undeclared prefix gives an empty namespace, which matches neither group.
    return {scopes.uri(qname.substr(0, colon)), qname.substr(colon + 1)};
}

// The order is tied to the case numbers in slot; change both together.
constexpr std::array<std::string_view, 4> kProperties = {"part", "conformance", "amd", "rev"};

std::optional<std::string>& slot(Group& g, std::size_t i) {
    switch (i) {
        case 0: return g.part;
        case 1: return g.conformance;
        case 2: return g.amd;
        default: return g.rev;
    }
}

void visit_element(const pugi::xml_node& element, const Scopes& scopes, Found& found) {
    const auto [ns, local] = resolve(scopes, element.name(), true);
    for (int gi = 0; gi < 2; ++gi) {
        Group& group = gi == 0 ? found.pdfa : found.pdfua;
        const std::string_view group_ns = gi == 0 ? kPdfaNs : kPdfuaNs;
        for (std::size_t pi = 0; pi < kProperties.size(); ++pi) {
            auto& value = slot(group, pi);
            // The first value in document order wins, even an empty one; later ones are ignored.
            if (value) continue;
            // RDF allows a property as an attribute or as an element, and the attribute is tried
            // first. Names are resolved again for each property still open, so the work grows with
            // attributes times bindings; the caller's limit on equals signs bounds it.
            for (const pugi::xml_attribute& a : element.attributes()) {
                const auto [ans, alocal] = resolve(scopes, a.name(), false);
                if (ans == group_ns && alocal == kProperties[pi]) {
                    value = trimmed(a.value());
                    break;
                }
            }
            if (value) continue;
            if (ns == group_ns && local == kProperties[pi]) {
                const pugi::xml_node child = element.first_child();
                const bool text = child && (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata);
                // An element without leading text still fills the slot, with an empty string. The
                // group then counts as present, and keep reports it as dropped instead of
                // untouched.
                value = text ? trimmed(child.value()) : std::string();
            }
        }
    }
}

std::size_t count_nodes(const pugi::xml_node& root, std::size_t limit) {
    std::size_t n = 0;
    pugi::xml_node node = root.first_child();
    while (node) {
        // Stops at limit + 1, so a result above the limit means too many, not the full count. The
        // root and attributes are not counted.
        if (++n > limit) return n;
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling() && node != root) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
    return n;
}

}  // namespace

bool part(std::string_view s) { return (s.size() == 1 || s.size() == 2) && std::ranges::all_of(s, ascii_digit); }

bool year(std::string_view s) { return s.size() == 4 && std::ranges::all_of(s, ascii_digit); }

// None of the characters allowed here needs escaping in XML, which lets keep paste the value in as
// it stands.
bool amendment(std::string_view s) {
    return !s.empty() && s.size() <= 16 &&
           std::ranges::all_of(s, [](char c) { return ascii_digit(c) || c == '.' || c == ':' || c == '-'; });
}

std::optional<Found> read(std::string_view xmp) {
    // pugixml's default options skip a document type declaration silently, so it has to be found
    // in the text before parsing.
    if (xmp.find("<!DOCTYPE") != std::string_view::npos) return std::nullopt;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xmp.data(), xmp.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return std::nullopt;
    if (count_nodes(doc, kMaxNodes) > kMaxNodes) return std::nullopt;
    Found found;
    Scopes scopes;
    // Depth-first in document order, without recursion.
    pugi::xml_node node = doc.first_child();
    std::size_t depth = 1;
    while (node) {
        if (node.type() == pugi::node_element) {
            // Must come before the visit, because an element's own xmlns attributes apply to its
            // own name and its other attributes.
            scopes.enter(node, depth);
            visit_element(node, scopes, found);
        }
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        scopes.leave_below(depth);
        // Climbs until a node has a sibling, closing the scope of each parent on the way. From a
        // last child at depth 3, depth becomes 2 and the parent's bindings go before its sibling
        // is entered.
        while (node && !node.next_sibling() && node != doc) {
            node = node.parent();
            --depth;
            scopes.leave_below(depth);
        }
        if (!node || node == doc) break;
        node = node.next_sibling();
    }
    return found;
}

std::string_view extension_schema_block() { return kExtensionBlock; }

Kept keep(const Found& found, Search& search) {
    Kept out;
    // Gives the value back only if it has the right form and the search does not hold it; the
    // search is asked only about values that significant accepts.
    auto kept = [&](const std::optional<std::string>& value, bool (*valid)(std::string_view)) {
        std::optional<std::string> none;
        if (!value || !valid(*value)) return none;
        if (metadata::significant(*value, 2) && search.holds(*value)) return none;
        return value;
    };
    if (!found.pdfa.empty()) {
        const auto p = kept(found.pdfa.part, part);
        const auto& c = found.pdfa.conformance;
        const bool conformance_ok =
            !c || (c->size() == 1 && (((*c)[0] >= 'A' && (*c)[0] <= 'Z') || ((*c)[0] >= 'a' && (*c)[0] <= 'z')));
        // A bad part or conformance drops the whole PDF/A group, while a bad amd or rev is just
        // left out. With part 2, conformance B and rev 20, the body gets part and conformance, and
        // rev fails the four-digit check.
        if (!conformance_ok || !p) {
            out.pdfa = IdentificationOutcome::Dropped;
        } else {
            std::string block = "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"" + std::string(kPdfaNs) + "\">";
            auto property = [&](std::string_view name, const std::string& value) {
                block += "<pdfaid:" + std::string(name) + ">" + value + "</pdfaid:" + std::string(name) + ">";
            };
            property("part", *p);
            if (c) property("conformance", *c);
            if (const auto amd = kept(found.pdfa.amd, amendment)) property("amd", *amd);
            if (const auto rev = kept(found.pdfa.rev, year)) property("rev", *rev);
            block += "</rdf:Description>";
            out.body += block;
            out.pdfa = IdentificationOutcome::WrittenBack;
        }
    }
    if (found.pdfua.empty()) return out;
    const auto& read_part = found.pdfa.part;
    // The block matters only beside a PDF/A identification that was really written, so this has to
    // run after the PDF/A branch.
    const bool needed = out.pdfa == IdentificationOutcome::WrittenBack && read_part &&
                        (*read_part == "1" || *read_part == "2" || *read_part == "3");
    bool block_ok = true;
    if (needed) {
        if (search.is_everything()) {
            block_ok = false;
        } else {
            // The block goes in whole or not at all, so a single value that the search holds rules
            // it out.
            for (const std::string& v : metadata::xml_values(kExtensionBlock)) {
                if (search.holds(v)) {
                    block_ok = false;
                    break;
                }
            }
        }
    }
    const auto p = kept(found.pdfua.part, part);
    // PDF/UA is given up when its block is needed but may not be written; the PDF/A part already
    // in the body stays.
    if (!p || (needed && !block_ok)) {
        out.pdfua = IdentificationOutcome::Dropped;
        return out;
    }
    const auto rev = kept(found.pdfua.rev, year);
    out.body += "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"" + std::string(kPdfuaNs) + "\"><pdfuaid:part>" +
                *p + "</pdfuaid:part>" + (rev ? "<pdfuaid:rev>" + *rev + "</pdfuaid:rev>" : std::string()) +
                "</rdf:Description>";
    if (needed) out.body += kExtensionBlock;
    out.pdfua = IdentificationOutcome::WrittenBack;
    return out;
}

// A plain text search, so a name inside a comment or a value counts too. The prefixes cannot be
// confused: pdfuaid: does not contain pdfaid:.
std::pair<IdentificationOutcome, IdentificationOutcome> markers(std::span<const std::uint8_t> bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto has = [&](std::string_view a, std::string_view b) {
        return s.find(a) != std::string_view::npos || s.find(b) != std::string_view::npos;
    };
    return {has(kPdfaNs, "pdfaid:") ? IdentificationOutcome::Dropped : IdentificationOutcome::Untouched,
            has(kPdfuaNs, "pdfuaid:") ? IdentificationOutcome::Dropped : IdentificationOutcome::Untouched};
}

}  // namespace dovel_redact::identification
