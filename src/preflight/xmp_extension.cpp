/*
 * Scans every node of a parsed XMP packet for extension schema containers and adds what it finds
 * to the caller's Findings. A container goes through three steps: the prefixes inside it, its
 * single rdf:Bag, then the entries of its schemas, properties, value types and fields. The
 * top-level properties come last and are looked up in the set of names the schemas describe. Nodes
 * are passed around as indices into the tree, while names as written are read from the packet
 * text, so tree and packet must belong together. Each step adds to the same Findings and adds
 * nothing once it is full.
 */
#include "preflight/xmp_extension.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "preflight/xmp_types.h"

namespace dovel_preflight::xmp_extension {

namespace {

using xmp::Node;
using xmp::Tree;

// The five container namespaces with the prefixes they must be written with.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPrefixes = {{
    {kExtension, "pdfaExtension"},
    {kSchema, "pdfaSchema"},
    {kProperty, "pdfaProperty"},
    {kType, "pdfaType"},
    {kField, "pdfaField"},
}};

// The URI is compared exactly, so one that lacks the final '#' is no container namespace and gets
// nothing. predefined_namespace uses the result only as a yes or no.
std::optional<std::string_view> required_prefix(std::string_view ns) {
    for (const auto& [n, p] : kPrefixes)
        if (n == ns) return p;
    return std::nullopt;
}

// Goes by local name alone, whichever kind of description is at hand. The other required entries,
// schema, description and field, only have to be present: a blank pdfaSchema:schema passes, a
// blank pdfaSchema:prefix is recorded as empty.
bool must_have_content(std::string_view local) {
    return local == "name" || local == "type" || local == "prefix" || local == "category" || local == "valueType" ||
           local == "namespaceURI";
}

const xmp::Attribute* attribute(const Node& n, std::string_view ns, std::string_view local) {
    for (const auto& a : n.attributes())
        if (a.ns != xmp::kXmlns && a.ns == ns && a.local == local) return &a;
    return nullptr;
}

bool is_rdf(const Node& n, std::string_view local) {
    return n.kind == Node::Kind::Element && n.ns() == xmp_types::kRdf && n.local() == local;
}

// Dropping text nodes matters to check_container, which counts the result: line breaks and
// indentation around a Bag must not count as children.
std::vector<std::size_t> child_elements(const Tree& tree, std::size_t node) {
    std::vector<std::size_t> out;
    for (const auto c : tree.at(node).children())
        if (tree.at(c).kind == Node::Kind::Element) out.push_back(c);
    return out;
}

// Looks one level down: a child element counts whatever it holds, while text must be more than
// white space.
bool has_content(const Tree& tree, std::size_t element) {
    const Node& e = tree.at(element);
    for (const auto c : e.children()) {
        const Node& n = tree.at(c);
        if (n.kind == Node::Kind::Element) return true;
        if (n.kind == Node::Kind::Text && !xmp::trim(n.text()).empty()) return true;
    }
    // An element without children can still carry its value as an attribute: valueType with
    // rdf:resource='Text' has content.
    for (const char* key : {"resource", "value"})
        if (const auto* a = attribute(e, xmp_types::kRdf, key); a && !xmp::trim(a->value).empty()) return true;
    return false;
}

// A description's name from its entry (element text, else attribute),
// else "#" and its number.
std::string name_of(const Tree& tree, std::size_t description, std::string_view ns, std::string_view local,
                    std::size_t number) {
    std::string name;
    const auto e = entry(tree, description, ns, local);
    // Only the first child is looked at, and it has to be text. An entry that begins with an
    // element falls through to the attribute, and without one to the number.
    if (e && !tree.at(*e).children().empty() && tree.at(tree.at(*e).children().front()).kind == Node::Kind::Text) {
        name = std::string(xmp::trim(tree.at(tree.at(*e).children().front()).text()));
    } else if (const auto* a = attribute(tree.at(description), ns, local)) {
        name = std::string(xmp::trim(a->value));
    }
    // Blank names end here too: the third property, its name only spaces, becomes "#3".
    if (name.empty()) name = "#" + std::to_string(number);
    return xmp_types::cut_characters(name, kMaxNameChars);
}

// Every item below the description's children of one expanded name.
std::vector<std::size_t> items_of_children(const Tree& tree, std::size_t description, std::string_view ns,
                                           std::string_view local) {
    // Repeated entries are joined: two pdfaSchema:property children with two items each give four,
    // which check_schemas numbers 1 to 4 without starting again.
    std::vector<std::size_t> out;
    for (const auto c : child_elements(tree, description)) {
        const Node& n = tree.at(c);
        if (n.ns() != ns || n.local() != local) continue;
        for (const auto i : items(tree, c)) out.push_back(i);
    }
    return out;
}

void check_prefix(std::string_view ns, std::string_view source, ObjRef object, Findings& f) {
    const auto required = required_prefix(ns);
    if (!required) return;
    const std::string_view cut = xmp_types::cut_name(source);
    const auto colon = cut.find(':');
    const std::string written =
        colon == std::string_view::npos ? std::string() : xmp_types::cut_characters(cut.substr(0, colon), kMaxNameChars);
    if (written == *required || f.full()) return;
    // Compared after cutting, since the stored prefixes are cut as well. Three pdfa: elements of
    // one namespace give one finding; the same prefix in another object gives its own.
    for (const auto& p : f.prefix)
        if (p.object == object && p.namespace_ == ns && p.written == written) return;
    f.prefix.push_back({written, std::string(ns), std::string(*required), object});
}

// The prefixes of a container and everything inside it. An element an outer
// container's walk has seen is not walked again: it could add nothing, as
// every prefix finding it gives is recorded already (or the findings are full).
void check_prefixes(const Tree& tree, std::string_view packet, std::size_t container, ObjRef object, Findings& f,
                    std::vector<bool>& seen) {
    // An explicit stack instead of recursion, so deeply nested packets do not use up the call
    // stack.
    std::vector<std::size_t> stack = {container};
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        if (seen[i]) continue;
        seen[i] = true;
        const Node& n = tree.at(i);
        if (n.kind != Node::Kind::Element) continue;
        if (!n.ns().empty()) check_prefix(n.ns(), xmp_types::source_of(packet, n.name(), true), object, f);
        for (const auto& a : n.attributes())
            if (!a.ns.empty()) check_prefix(a.ns, xmp_types::source_of(packet, a.name, false), object, f);
        // Pushed last to first, so the first child is popped first and the findings come in
        // document order.
        for (auto it = n.children().rbegin(); it != n.children().rend(); ++it) stack.push_back(*it);
    }
}

// Gives at most one finding per container, however many children are wrong: two Bags are recorded
// as "rdf:Bag, rdf:Bag".
void check_container(const Tree& tree, std::string_view packet, std::size_t container, ObjRef object,
                     Findings& f) {
    const auto children = child_elements(tree, container);
    if (!(children.size() == 1 && is_rdf(tree.at(children.front()), "Bag")) && !f.full()) {
        std::string found;
        // The number of children is bounded here because the joined text is cut only after the
        // loop.
        for (std::size_t k = 0; k < children.size() && k < kMaxFoundChildren; ++k) {
            if (k > 0) found += ", ";
            found += xmp_types::cut_name(xmp_types::source_of(packet, tree.at(children[k]).name(), true));
        }
        f.not_bag.push_back({xmp_types::cut_characters(found, kMaxNameChars), object});
    }
}

// items takes a Seq or Alt as well, so the schemas of a container that check_container has
// recorded are still examined. Numbers start at 1 and start again within each parent.
void check_schemas(const Tree& tree, std::size_t container, ObjRef object, Findings& f) {
    std::size_t i = 0;
    for (const auto schema : items(tree, container)) {
        const std::string name = name_of(tree, schema, kSchema, "namespaceURI", ++i);
        f.need({name, std::nullopt, object}, tree, schema, kSchema, "pdfaSchema", {"schema", "namespaceURI", "prefix"});
        std::size_t j = 0;
        for (const auto p : items_of_children(tree, schema, kSchema, "property")) {
            const std::string pname = name_of(tree, p, kProperty, "name", ++j);
            f.need({name, pname, object}, tree, p, kProperty, "pdfaProperty",
                   {"name", "valueType", "category", "description"});
        }
        std::size_t k = 0;
        for (const auto t : items_of_children(tree, schema, kSchema, "valueType")) {
            const std::string tname = name_of(tree, t, kType, "type", ++k);
            f.need({name, tname, object}, tree, t, kType, "pdfaType",
                   {"type", "namespaceURI", "prefix", "description", "field"});
            // A field is placed by its type and its own name, such as "Cell/column", or "#1/#2"
            // when both lack a name.
            std::size_t m = 0;
            for (const auto field : items_of_children(tree, t, kType, "field")) {
                const std::string fname = name_of(tree, field, kField, "name", ++m);
                f.need({name, tname + "/" + fname, object}, tree, field, kField, "pdfaField",
                       {"name", "valueType", "description"});
            }
        }
    }
}

constexpr std::string_view kIdentifierQualifier = "http://ns.adobe.com/xmp/Identifier/qual/1.0/";

bool is_top_description(const Tree& tree, const Node& n) {
    // The range test has to come before tree.at: it keeps out a parent index that names no node.
    return is_rdf(n, "Description") && n.parent < tree.nodes.size() && is_rdf(tree.at(n.parent), "RDF");
}

// The (namespace URI, property name) pairs the packet's extension schemas
// describe.
std::set<std::pair<std::string, std::string>> described(const Tree& tree) {
    // The names come from name_of and so are already cut to kMaxNameChars. The number 0 turns a
    // blank URI or name into "#0".
    std::set<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& n = tree.at(i);
        if (n.kind != Node::Kind::Element || n.ns() != kExtension || n.local() != "schemas") continue;
        for (const auto schema : items(tree, i)) {
            const std::string uri = name_of(tree, schema, kSchema, "namespaceURI", 0);
            for (const auto p : items_of_children(tree, schema, kSchema, "property"))
                out.emplace(uri, name_of(tree, p, kProperty, "name", 0));
        }
    }
    return out;
}

void check_described(const Tree& tree, std::string_view packet, ObjRef object, Findings& f) {
    // Built by the first property that needs it and kept for the rest of the packet. With
    // predefined namespaces only, it is never built.
    std::optional<std::set<std::pair<std::string, std::string>>> known;
    auto judge = [&](std::string_view ns, std::string_view local, std::string_view source) {
        if (ns.empty() || ns == xmp::kXmlns || predefined_namespace(ns) || f.full()) return;
        if (!known) known = described(tree);
        // Cut in the same way as the names in the set; otherwise a URI of more than 200 characters
        // would not match its own description.
        if (known->contains({xmp_types::cut_characters(ns, kMaxNameChars),
                             xmp_types::cut_characters(local, kMaxNameChars)}))
            return;
        // The lookup goes by local name, but the finding carries the name as written, so a repeat
        // is the same written name, namespace and object.
        std::string property = xmp_types::cut_characters(xmp_types::written(source, local), kMaxNameChars);
        std::string uri = xmp_types::cut_characters(ns, kMaxNameChars);
        for (const auto& u : f.undescribed)
            if (u.object == object && u.property == property && u.namespace_ == uri) return;
        f.undescribed.push_back({std::move(property), std::move(uri), object});
    };
    for (std::size_t i = 0; i < tree.nodes.size() && !f.full(); ++i) {
        const Node& n = tree.at(i);
        if (!is_top_description(tree, n)) continue;
        // Properties can be written as attributes of the description. rdf:about passes through
        // here too and is let go because RDF is predefined.
        for (const auto& a : n.attributes()) judge(a.ns, a.local, xmp_types::source_of(packet, a.name, false));
        for (const auto c : child_elements(tree, i)) {
            const Node& e = tree.at(c);
            judge(e.ns(), e.local(), xmp_types::source_of(packet, e.name(), true));
        }
    }
}

}  // namespace

// The container namespaces count as predefined through required_prefix. Without that,
// pdfaExtension:schemas, itself a property of a top-level description, would need a schema of its
// own.
bool predefined_namespace(std::string_view ns) {
    if (ns == xmp_types::kRdf || ns == xmp::kXmlNamespace || ns == xmp::kPdfaId || ns == kIdentifierQualifier ||
        required_prefix(ns))
        return true;
    for (const auto& s : xmp_types::schemas())
        if (s.ns == ns) return true;
    for (const auto& t : xmp_types::structure_types())
        for (const auto& field : t.fields)
            if (field.ns == ns) return true;
    return false;
}

void Findings::need(const Place& place, const Tree& tree, std::size_t description, std::string_view ns,
                    std::string_view prefix_text, std::initializer_list<std::string_view> entries) {
    for (const auto local : entries) {
        // Asked before each entry, so a description with several gaps cannot carry the total past
        // kMaxFindings.
        if (full()) return;
        const auto element = entry(tree, description, ns, local);
        // The element takes precedence: when it is there but empty, a filled attribute of the same
        // name does not make up for it.
        const auto* attr = attribute(tree.at(description), ns, local);
        bool missing_entry = false, empty = false;
        if (!element && attr == nullptr) {
            missing_entry = true;
        } else if (!element) {
            empty = must_have_content(local) && xmp::trim(attr->value).empty();
        } else {
            empty = must_have_content(local) && !has_content(tree, *element);
        }
        if (!missing_entry && !empty) continue;
        missing.push_back({place.schema, std::string(prefix_text) + ":" + std::string(local), place.item,
                           place.object, empty});
    }
}

std::optional<std::size_t> entry(const Tree& tree, std::size_t element, std::string_view ns,
                                 std::string_view local) {
    // Direct children only, so an entry of a nested description is not taken for one of the outer
    // description.
    for (const auto c : tree.at(element).children()) {
        const Node& n = tree.at(c);
        if (n.kind == Node::Kind::Element && n.ns() == ns && n.local() == local) return c;
    }
    return std::nullopt;
}

std::vector<std::size_t> items(const Tree& tree, std::size_t element) {
    std::vector<std::size_t> out;
    for (const auto c : child_elements(tree, element)) {
        const Node& n = tree.at(c);
        if (!(is_rdf(n, "Bag") || is_rdf(n, "Seq") || is_rdf(n, "Alt"))) continue;
        for (const auto li : child_elements(tree, c)) {
            if (!is_rdf(tree.at(li), "li")) continue;
            // An rdf:li with parseType='Resource' holds the entries itself and stays the item;
            // otherwise they sit in the rdf:Description inside it.
            std::size_t item = li;
            for (const auto d : child_elements(tree, li)) {
                if (is_rdf(tree.at(d), "Description")) {
                    item = d;
                    break;
                }
            }
            out.push_back(item);
        }
        // Leaves after the first Bag, Seq or Alt even if it had no items, so the contents of a
        // second one are not returned.
        break;
    }
    return out;
}

void check(const Tree& tree, std::string_view packet, ObjRef object, Findings& findings) {
    // Shared by all containers of the packet and indexed like its nodes, which lets a nested
    // container skip what an outer one has walked.
    std::vector<bool> seen(tree.nodes.size());
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& n = tree.at(i);
        if (n.kind != Node::Kind::Element || n.ns() != kExtension || n.local() != "schemas") continue;
        check_prefixes(tree, packet, i, object, findings, seen);
        check_container(tree, packet, i, object, findings);
        check_schemas(tree, i, object, findings);
    }
    // Runs last, so the container findings take their places under the cap first. It also runs
    // when the packet has no container; then each top-level property outside the predefined
    // namespaces is undescribed.
    check_described(tree, packet, object, findings);
}

}  // namespace dovel_preflight::xmp_extension
