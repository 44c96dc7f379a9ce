/*
 * Decides whether an XMP property in a parsed tree is written in the form its value type calls
 * for, and produces the type and property names used to describe it. The central function is fits,
 * which first sorts out the RDF notation of a node and then either tests its text with simple or
 * descends into array items and structure fields by calling itself. Structures without a fixed
 * field list go through predefined_ok, which looks their members up in the schema table and calls
 * back into fits. The depth passed along this loop bounds the recursion. Nodes are handled as
 * indices into the tree, and nothing here modifies it.
 */
#include "preflight/xmp_types.h"

#include <unicode/uchar.h>

#include "cos/utf8.h"

namespace dovel_preflight::xmp_types {

namespace {

using xmp::Attribute;
using xmp::Node;
using xmp::Tree;
using K = ValueType::Kind;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The text is never converted to a number, so its length is not limited and nothing can overflow.
bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!digit(c)) return false;
    return true;
}

// Removes one sign at most; "+-3" leaves "-3", which digits then refuses.
std::string_view unsigned_part(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    return s;
}

bool integer(std::string_view s) { return digits(unsigned_part(s)); }

// The part before the dot may be empty, the part after it may not: ".5" and "-1.25" pass, "5." and
// "." fail. Exponents such as "1e3" are not accepted.
bool real(std::string_view s) {
    s = unsigned_part(s);
    const auto dot = s.find('.');
    if (dot == std::string_view::npos) return digits(s);
    const auto whole = s.substr(0, dot);
    return (whole.empty() || digits(whole)) && digits(s.substr(dot + 1));
}

// Exactly two digits in [lo, hi].
bool two(std::string_view s, int lo, int hi) {
    // The length is tested first, because the indexing after it relies on two characters being
    // there.
    if (s.size() != 2 || !digit(s[0]) || !digit(s[1])) return false;
    const int v = (s[0] - '0') * 10 + (s[1] - '0');
    return v >= lo && v <= hi;
}

// Returns at least one part, so callers may read the first without a check. Empty parts are kept:
// "2024--05" split at '-' gives three, the middle one empty.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Accepts hours and minutes with optional seconds, fraction and zone. In "14:30:05.25+01:00" the
// zone "+01:00" is checked and cut off first; its own colon would otherwise add a part to the
// split.
bool time_of_day(std::string_view t) {
    const auto zone = t.find_first_of("+-Z");
    if (zone != std::string_view::npos) {
        const auto tz = t.substr(zone);
        if (tz != "Z") {
            // The length test comes first so that tz[3] and both substrings lie inside the text.
            if (tz.size() != 6 || tz[3] != ':' || !two(tz.substr(1, 2), 0, 23) || !two(tz.substr(4, 2), 0, 59))
                return false;
        }
        t = t.substr(0, zone);
    }
    const auto parts = split(t, ':');
    if (parts.size() != 2 && parts.size() != 3) return false;
    if (!two(parts[0], 0, 23) || !two(parts[1], 0, 59)) return false;
    if (parts.size() == 3) {
        const auto sec = parts[2];
        const auto dot = sec.find('.');
        // Without a dot, substr receives npos as its length and returns all the seconds.
        if (!two(sec.substr(0, dot), 0, 59)) return false;
        if (dot != std::string_view::npos && !digits(sec.substr(dot + 1))) return false;
    }
    return true;
}

// Takes a year, a year and month, or a full date: "2024", "2024-03", "2024-03-05". A time may
// follow only a full date, so "2024-03T10:00" fails. Without a 'T', substr gets npos and the whole
// text is the date part.
bool date(std::string_view s) {
    const auto t = s.find('T');
    const auto parts = split(s.substr(0, t), '-');
    if (parts.size() > 3) return false;
    if (parts[0].size() != 4 || !digits(parts[0])) return false;
    if (parts.size() >= 2 && !two(parts[1], 1, 12)) return false;
    if (parts.size() == 3 && !two(parts[2], 1, 31)) return false;
    if (t == std::string_view::npos) return true;
    return parts.size() == 3 && time_of_day(s.substr(t + 1));
}

// Splits at the first slash; a second one ends up in the right half and fails there, as in
// "1/2/3". Both halves may carry a sign.
bool rational(std::string_view s) {
    const auto slash = s.find('/');
    if (slash == std::string_view::npos) return false;
    return integer(s.substr(0, slash)) && integer(s.substr(slash + 1));
}

// Expects degrees, a comma, minutes, then a comma or a dot with more digits, and the hemisphere
// letter last. "51,30,15N" and "51,30.25N" pass; "51,30N" fails for lack of the last part. Only
// the form is tested, not the range of the numbers.
bool gps(std::string_view s) {
    if (s.empty()) return false;
    const char hemisphere = s.back();
    if (hemisphere != 'N' && hemisphere != 'S' && hemisphere != 'E' && hemisphere != 'W') return false;
    s.remove_suffix(1);
    const auto comma = s.find(',');
    if (comma == std::string_view::npos || !digits(s.substr(0, comma))) return false;
    s.remove_prefix(comma + 1);
    const auto sep = s.find_first_of(",.");
    if (sep == std::string_view::npos) return false;
    return digits(s.substr(0, sep)) && digits(s.substr(sep + 1));
}

// Namespace declarations stay among a node's attributes, so lookups and field lists have to pass
// over them.
bool is_declaration(const Attribute& a) { return a.ns == xmp::kXmlns; }

// The result points into the node's own attribute list and is null when there is no match.
const Attribute* attribute(const Node& n, std::string_view ns, std::string_view local) {
    for (const auto& a : n.attributes)
        if (!is_declaration(a) && a.ns == ns && a.local == local) return &a;
    return nullptr;
}

bool is_rdf(const Node& n, std::string_view local) {
    return n.kind == Node::Kind::Element && n.ns == kRdf && n.local == local;
}

// Keeps only element children, as indices for tree.at. Text beside them is not seen here, which is
// why callers also ask blank.
std::vector<std::size_t> elements(const Tree& tree, std::size_t node) {
    std::vector<std::size_t> out;
    for (const auto c : tree.at(node).children)
        if (tree.at(c).kind == Node::Kind::Element) out.push_back(c);
    return out;
}

bool array_kind_matches(const Node& container, K kind) {
    switch (kind) {
        case K::Seq: return is_rdf(container, "Seq");
        case K::Bag: return is_rdf(container, "Bag");
        case K::Alt: return is_rdf(container, "Alt");
        default: return false;
    }
}

// Only meant for the three array kinds; anything other than Seq and Bag comes out as "alt".
const char* container_word(K kind) {
    switch (kind) {
        case K::Seq: return "seq";
        case K::Bag: return "bag";
        default: return "alt";
    }
}

// OneOf is left out although simple can test it, because its alternatives may include arrays or
// structures and fits must try each of them on the node.
bool is_simple_kind(K k) {
    return k == K::Text || k == K::Guid || k == K::Integer || k == K::Real || k == K::Boolean || k == K::Date ||
           k == K::Rational || k == K::GpsCoordinate;
}

bool cut_char(std::uint32_t c) { return c == '/' || c == '=' || c == '>' || u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace

// Only the first schema with this namespace is searched, so a namespace split over two entries
// would hide the properties of the second.
std::optional<std::pair<const Schema*, const ValueType*>> property(std::string_view ns, std::string_view local) {
    for (const auto& schema : schemas()) {
        if (schema.ns != ns) continue;
        for (const auto& p : schema.properties)
            if (p.local == local) return std::pair{&schema, p.type};
        return std::nullopt;
    }
    return std::nullopt;
}

// Tests a plain string such as an attribute value. Arrays, structures and language alternatives
// fail, since a plain string cannot hold them. Nothing is trimmed, so " 3" is no Integer, and
// Boolean is case-sensitive: "true" fails.
bool simple(const ValueType& type, std::string_view s) {
    switch (type.kind) {
        case K::Text:
        case K::Guid: return true;
        case K::Integer: return integer(s);
        case K::Real: return real(s);
        case K::Boolean: return s == "True" || s == "False";
        case K::Date: return date(s);
        case K::Rational: return rational(s);
        case K::GpsCoordinate: return gps(s);
        case K::OneOf:
            for (const auto* m : type.one_of)
                if (simple(*m, s)) return true;
            return false;
        default: return false;
    }
}

// Joins the node's direct text children; text inside child elements is not included.
std::string text(const Tree& tree, std::size_t node) {
    std::string out;
    for (const auto c : tree.at(node).children)
        if (tree.at(c).kind == Node::Kind::Text) out += tree.at(c).text;
    return out;
}

bool blank(const Tree& tree, std::size_t node) { return xmp::trim(text(tree, node)).empty(); }

// Leaves the attributes that can be structure fields: declarations and the rdf and xml namespaces
// belong to the notation, not to the value.
std::vector<const Attribute*> field_attributes(const Node& node) {
    std::vector<const Attribute*> out;
    for (const auto& a : node.attributes)
        if (!is_declaration(a) && a.ns != kRdf && a.ns != xmp::kXmlNamespace) out.push_back(&a);
    return out;
}

// Returns the item indices, or nothing if the node is not an array of this kind. An empty
// container gives an empty list, which is a valid array. The caller passes els, the element
// children it has already collected for this node.
std::optional<std::vector<std::size_t>> array(const Tree& tree, std::size_t node, const std::vector<std::size_t>& els,
                                              K kind) {
    if (els.size() != 1) return std::nullopt;
    const Node& c = tree.at(els.front());
    if (!array_kind_matches(c, kind)) return std::nullopt;
    for (const auto& a : c.attributes)
        if (!is_declaration(a) && a.ns != kRdf && a.ns != xmp::kXmlNamespace) return std::nullopt;
    // Stray text next to the container or between its items disqualifies the array.
    if (!blank(tree, els.front()) || !blank(tree, node)) return std::nullopt;
    if (attribute(c, kRdf, "parseType") || attribute(c, kRdf, "resource")) return std::nullopt;
    auto items = elements(tree, els.front());
    for (const auto i : items)
        if (!is_rdf(tree.at(i), "li")) return std::nullopt;
    return items;
}

// Finds the node that holds the fields. It is the node itself for parseType Resource, the
// Description child if there is one, or again the node when the fields are written as its
// attributes. Otherwise there is no result, for instance for an empty element without any field
// attribute.
std::optional<std::size_t> structure(const Tree& tree, std::size_t node, std::size_t element_count, bool resource,
                                     std::optional<std::size_t> description) {
    const Node& n = tree.at(node);
    if (resource) {
        if (blank(tree, node)) return node;
        return std::nullopt;
    }
    if (description) {
        if (blank(tree, node) && blank(tree, *description)) return description;
        return std::nullopt;
    }
    if (element_count == 0 && blank(tree, node) && !attribute(n, kRdf, "resource") && !field_attributes(n).empty())
        return node;
    return std::nullopt;
}

// Properties the schema table does not know are passed over; only a known one with an unfitting
// value fails. Attributes are plain strings and go to simple, whereas child elements may be nested
// and go to fits.
bool predefined_ok(const Tree& tree, std::size_t node, std::size_t depth) {
    const Node& n = tree.at(node);
    for (const auto& a : n.attributes) {
        if (a.ns.empty() || is_declaration(a) || a.ns == kRdf || a.ns == xmp::kXmlNamespace) continue;
        if (const auto p = property(a.ns, a.local); p && !simple(*p->second, a.value)) return false;
    }
    for (const auto c : elements(tree, node)) {
        const Node& e = tree.at(c);
        if (e.ns.empty()) continue;
        if (const auto p = property(e.ns, e.local); p && !fits(*p->second, tree, c, depth)) return false;
    }
    return true;
}

// The order of steps matters: the RDF notation is settled first, then a value wrapped with
// qualifiers is unwrapped, and only then does the kind of type decide. A simple type would
// otherwise refuse a wrapped value because of its child elements.
bool fits(const ValueType& type, const Tree& tree, std::size_t node, std::size_t depth) {
    // Ends the recursion however deeply the packet is nested. A value past the limit counts as not
    // fitting, even if its innermost content would.
    if (depth > kMaxDepth) return false;
    const std::size_t d = depth + 1;
    const Node& n = tree.at(node);
    const auto els = elements(tree, node);
    bool resource = false;
    // Other parse types, such as Literal, do not describe a value that can be checked here.
    if (const auto* pt = attribute(n, kRdf, "parseType")) {
        if (pt->value != "Resource") return false;
        resource = true;
    }
    const Attribute* rdf_resource = attribute(n, kRdf, "resource");
    // rdf:resource already is the value, so child elements beside it contradict it.
    if (rdf_resource && !els.empty()) return false;
    std::optional<std::size_t> description;
    if (!rdf_resource && els.size() == 1 && is_rdf(tree.at(els.front()), "Description")) description = els.front();

    // A qualified value written with an rdf:value element.
    if (const std::optional<std::size_t> holder = resource ? std::optional<std::size_t>(node) : description) {
        std::vector<std::size_t> values;
        for (const auto c : elements(tree, *holder))
            if (is_rdf(tree.at(c), "value")) values.push_back(c);
        if (!values.empty()) {
            // The value must be given exactly once: two rdf:value elements, or an element together
            // with an attribute of that name, fail.
            return values.size() == 1 && !attribute(tree.at(*holder), kRdf, "value") && blank(tree, node) &&
                   blank(tree, *holder) && fits(type, tree, values.front(), d) && predefined_ok(tree, *holder, d);
        }
    }
    // A qualified value written with an rdf:value attribute.
    std::optional<std::size_t> holder = description;
    // Covers the short form with rdf:value directly on an element that has no child elements.
    if (!holder && els.empty() && !resource) holder = node;
    if (holder) {
        // An attribute holds only a string, so an array or structure type fails here through
        // simple.
        if (const auto* v = attribute(tree.at(*holder), kRdf, "value"))
            return blank(tree, node) && blank(tree, *holder) && simple(type, v->value) &&
                   predefined_ok(tree, *holder, d);
    }
    if (is_simple_kind(type.kind)) {
        // A reference is accepted as Text only; not even Guid, which otherwise takes any string,
        // matches it.
        if (rdf_resource) return type.kind == K::Text && els.empty() && blank(tree, node);
        // Qualified forms have been dealt with above, so remaining child elements or field
        // attributes mean the value is structured rather than simple.
        if (!els.empty() || resource || !field_attributes(n).empty()) return false;
        return simple(type, text(tree, node));
    }
    switch (type.kind) {
        case K::LangAlt: {
            // Stored as an Alt array in which each item must carry xml:lang and itself fit Text.
            // An empty Alt passes.
            const auto items = array(tree, node, els, K::Alt);
            if (!items) return false;
            for (const auto i : *items)
                if (!attribute(tree.at(i), xmp::kXmlNamespace, "lang") || !fits(ValueType{K::Text}, tree, i, d))
                    return false;
            return true;
        }
        case K::Seq:
        case K::Bag:
        case K::Alt: {
            const auto items = array(tree, node, els, type.kind);
            if (!items) return false;
            for (const auto i : *items)
                if (!fits(*type.inner, tree, i, d)) return false;
            return true;
        }
        case K::Struct: {
            const auto fields_at = structure(tree, node, els.size(), resource, description);
            if (!fields_at) return false;
            const Node& h = tree.at(*fields_at);
            // Yields null for a field the structure does not define. Such fields are passed over
            // below, and fields that are absent are not looked for either.
            auto field = [&](std::string_view ns, std::string_view local) -> const StructField* {
                for (const auto& f : type.structure->fields)
                    if (f.ns == ns && f.local == local) return &f;
                return nullptr;
            };
            for (const auto* a : field_attributes(h)) {
                if (a->ns.empty()) continue;
                if (const auto* f = field(a->ns, a->local); f && !simple(*f->type, a->value)) return false;
            }
            // Child elements are fields too and may be nested, so they go through fits one level
            // deeper, unlike the attributes above.
            for (const auto c : elements(tree, *fields_at)) {
                const Node& e = tree.at(c);
                if (e.ns.empty()) continue;
                if (const auto* f = field(e.ns, e.local); f && !fits(*f->type, tree, c, d)) return false;
            }
            return true;
        }
        case K::AnyStruct: {
            const auto fields_at = structure(tree, node, els.size(), resource, description);
            return fields_at && predefined_ok(tree, *fields_at, d);
        }
        case K::OneOf:
            // Passes depth rather than d, because each alternative looks at the same node and no
            // level of the packet has been entered.
            for (const auto* m : type.one_of)
                if (fits(*m, tree, node, depth)) return true;
            return false;
        default: return false;
    }
}

// Builds the readable name recursively: a Bag of Text becomes "bag Text", and a choice of Integer
// and Text becomes "Integer or Text".
std::string named(const ValueType& type) {
    switch (type.kind) {
        case K::Text: return "Text";
        case K::Guid: return "GUID";
        case K::Integer: return "Integer";
        case K::Real: return "Real";
        case K::Boolean: return "Boolean";
        case K::Date: return "Date";
        case K::Rational: return "Rational";
        case K::GpsCoordinate: return "GPSCoordinate";
        case K::LangAlt: return "Lang Alt";
        case K::Seq:
        case K::Bag:
        case K::Alt: return std::string(container_word(type.kind)) + " " + named(*type.inner);
        case K::Struct: return std::string(type.structure->name);
        case K::AnyStruct: return "struct";
        case K::OneOf: {
            std::string out;
            for (const auto* m : type.one_of) {
                if (!out.empty()) out += " or ";
                out += named(*m);
            }
            return out;
        }
    }
    return {};
}

// Returns the packet from the start of the name to its end, not just the name; cut_name finds
// where the name stops. An empty or out-of-bounds range gives an empty view.
std::string_view source_of(std::string_view packet, const xmp::Range& name, bool element) {
    if (name.begin >= name.end || name.end > packet.size()) return {};
    // An element name must directly follow '<'; otherwise the range does not point at a start tag.
    // Testing begin against 0 first keeps the index from wrapping.
    if (element && (name.begin == 0 || packet[name.begin - 1] != '<')) return {};
    return packet.substr(name.begin);
}

// Steps through whole UTF-8 characters because white space may take several bytes. From
// "pdfaid:part='2'/>" it keeps "pdfaid:part". Without a delimiter the entire source is returned.
std::string_view cut_name(std::string_view source) {
    std::size_t end = 0;
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(source.data()), source.size());
    while (!rest.empty()) {
        const auto s = dovel_cos::utf8::step(rest);
        if (s.ok && cut_char(s.c)) break;
        // Undecodable bytes count as part of the name. The loop ends only because each step
        // reports at least one byte used.
        end += s.used;
        rest = rest.subspan(s.used);
    }
    return source.substr(0, end);
}

// Combines the prefix as it stands in the packet with the local name from the tree. If the source
// is empty or has no colon, the local name stands alone. Only the prefix is shortened.
std::string written(std::string_view source, std::string_view local) {
    const std::string_view cut = cut_name(source);
    const auto colon = cut.find(':');
    if (colon == std::string_view::npos) return std::string(local);
    return cut_characters(cut.substr(0, colon), kMaxWrittenPrefix) + ":" + std::string(local);
}

// The limit counts characters, not bytes, so a cut never falls inside a valid multi-byte
// character. With a limit of 3, "abc" is unchanged and "abcd" becomes "abc" plus an ellipsis,
// which comes on top of the limit.
std::string cut_characters(std::string_view text, std::size_t limit) {
    std::size_t at = 0, count = 0;
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!rest.empty() && count < limit) {
        const auto s = dovel_cos::utf8::step(rest);
        at += s.used;
        rest = rest.subspan(s.used);
        ++count;
    }
    // Reaching the limit exactly at the end of the text leaves nothing over, so no ellipsis is
    // added.
    if (rest.empty()) return std::string(text);
    return std::string(text.substr(0, at)) + "\xE2\x80\xA6";
}

}  // namespace dovel_preflight::xmp_types
