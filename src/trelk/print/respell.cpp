// Respelling a ticket's vendor namespaces in a driver's prefixes: a minimal
// textual edit of the declarations on the root and of the qualified names
// in values, made only when every check holds.
#include <algorithm>
#include <set>

#include "trelk/print/ticket.h"
#include "trelk/print/ticket_text.h"

namespace trelk_print::ticket {

namespace {

bool standard(std::string_view uri) {
    return uri == xml::kXml || uri == xml::kXsi || uri == xml::kXsd || uri == xml::kKeywords || uri == xml::kFramework;
}

// Both views point into the prefix lists built in respell, which must outlive the renames.
struct Rename {
    std::string_view from, to;
};

// A half-open byte range of the original ticket text and what replaces it. Offsets are never
// adjusted for earlier edits, since the output is built separately.
struct Edit {
    std::size_t start = 0, end = 0;
    std::string_view replacement;
};

// The start of an element's tag in the text ('<' before its name).
std::optional<std::size_t> tag_start(const xml::Doc& doc, const pugi::xml_node& element) {
    // The name's offset less one is the '<'; an offset of 0 leaves no room for it.
    const auto at = doc.offset(element.name());
    if (!at || *at == 0) return std::nullopt;
    return *at - 1;
}

// Whether the white space ends right before byte `at`.
bool space_before(std::string_view text, std::size_t at) {
    if (at == 0) return false;
    // A character of up to four bytes ends at `at`.
    for (std::size_t len = 1; len <= 4 && len <= at; ++len) {
        // Looks back for the byte that begins the character. For the bytes E3 80 80, lengths 1 and
        // 2 land on continuation bytes and length 3 on the lead byte. Decoding must then use
        // exactly those bytes, so that the character ends at `at`.
        const auto b = static_cast<std::uint8_t>(text[at - len]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const auto step = dovel_cos::utf8::step(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(text.data()) + at - len, len));
        return step.ok && step.used == len && text::is_space(step.c);
    }
    return false;
}

// The rename whose source begins `value` followed by a colon and one more
// byte, the first in list order.
const Rename* rename_at(std::string_view value, std::span<const Rename> renames) {
    // The size test asks for a byte after the colon: for "ns", the value "ns:" fails (3 > 3 is
    // false) and "ns:a" matches. "ns0:a" fails because its third byte isn't the colon.
    for (const Rename& r : renames)
        if (value.size() > r.from.size() + 1 && value.starts_with(r.from) && value[r.from.size()] == ':') return &r;
    return nullptr;
}

// The raw text of an attribute value or a text node starting at `at`: up to
// the quotation mark that opened it, or to the next '<'.
std::string_view raw_value(std::string_view text, std::size_t at) {
    // The byte before the value tells which quotation mark closes it. The result is source text
    // with entity references unexpanded, so its lengths can be used as offsets.
    if (at == 0 || at > text.size()) return {};
    const char quote = text[at - 1];
    const std::size_t end = text.find(quote == '"' || quote == '\'' ? quote : '<', at);
    return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

std::string_view raw_text(std::string_view text, std::size_t at) {
    if (at > text.size()) return {};
    const std::size_t end = text.find('<', at);
    return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

// A continuation byte at `at` means the position lies inside a character. The end of the text is a
// valid boundary.
bool cuts_character(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

std::vector<VendorPrefix> vendor_prefixes(const xml::Doc& doc) {
    std::vector<VendorPrefix> out;
    const pugi::xml_node root = doc.root();
    if (!root) return out;
    for (const pugi::xml_attribute& a : root.attributes()) {
        std::string_view prefix;
        // The default namespace declares an empty prefix, which no qualified name could spell, so
        // it is skipped.
        if (!xml::declaration(a, prefix) || prefix.empty()) continue;
        const std::string_view uri = a.value();
        if (standard(uri)) continue;
        out.emplace_back(std::string(prefix), std::string(uri));
    }
    return out;
}

// Scans one tag's raw text from `start` to its closing '>'. Quoted values are skipped, so a '>' or
// "xmlns:" inside one has no effect. In `<a xmlns:v="u">` scanned from 0, the 'x' is at 3 and the
// result is offset 9 with the name "v".
std::vector<DeclaredPrefix> declared_prefixes(std::string_view text, std::size_t start) {
    std::vector<DeclaredPrefix> out;
    char quote = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c == '>') break;
        if (c == 'x' && text.compare(i, 6, "xmlns:") == 0 && space_before(text, i)) {
            const std::size_t name = i + 6;
            std::size_t j = name;
            while (j < text.size() && text[j] != '=' && text::leading_space(text.substr(j, 4)) == 0) ++j;
            out.push_back({name, text.substr(name, j - name)});
            // The loop's increment then lands on the character that ended the name, so an opening
            // quotation mark after it is still seen.
            i = j - 1;
        }
    }
    return out;
}

bool is_qname_value(const xml::Doc& doc, const pugi::xml_node& element) { return doc.qname_value(element); }

// Checks the prefixes used in values, which an XML parser doesn't look at. A value without a colon
// passes; one that begins with a colon fails.
bool prefixes_resolve(const xml::Doc& doc) {
    xml::Scope scope;
    bool ok = true;
    const auto resolves = [&](std::string_view value) {
        const std::size_t colon = value.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string_view prefix = value.substr(0, colon);
        return !prefix.empty() && scope.resolve(prefix).has_value();
    };
    xml::walk(
        doc.root(),
        [&](const pugi::xml_node& n) {
            if (!ok) return;
            if (n.type() == pugi::node_element) {
                // Entered before the attributes are read, because an element's own declarations
                // apply to them as well.
                scope.enter(n);
                for (const pugi::xml_attribute& a : n.attributes()) {
                    const std::string_view name = a.name();
                    if ((name == "name" || name == "constrained") && !resolves(a.value())) ok = false;
                }
            } else if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && doc.qname_value(n.parent())) {
                if (!resolves(text::trim(n.value()))) ok = false;
            }
        },
        [&](const pugi::xml_node&) { scope.leave(); });
    return ok;
}

// Collects edits against the original text, applies them in one pass and parses the result again
// as proof. None means either that nothing needs renaming or that a check failed, so a caller can
// go on with the ticket as it was.
std::optional<std::string> respell(std::string_view ticket, const xml::Doc& parsed, const xml::Doc& driver) {
    const auto ours = vendor_prefixes(parsed);
    const auto theirs = vendor_prefixes(driver);
    if (ours.empty() || theirs.empty()) return std::nullopt;
    std::vector<Rename> renames;
    for (const auto& [p, u] : ours) {
        // Prefixes are paired by namespace, not by spelling. If the driver declares one namespace
        // twice, its first prefix is taken.
        const auto it = std::find_if(theirs.begin(), theirs.end(), [&](const VendorPrefix& d) { return d.second == u; });
        if (it != theirs.end() && it->first != p) renames.push_back({p, it->first});
    }
    if (renames.empty()) return std::nullopt;
    const auto renamed = [&](std::string_view prefix) {
        for (const Rename& r : renames)
            if (r.from == prefix) return r.to;
        return prefix;
    };
    // Targets count as well as sources: a nested declaration of the new prefix would capture the
    // names renamed to it.
    const auto touched = [&](std::string_view prefix) {
        return std::any_of(renames.begin(), renames.end(),
                           [&](const Rename& r) { return r.from == prefix || r.to == prefix; });
    };
    const pugi::xml_node root = parsed.root();
    // The root's prefixes after renaming stay pairwise different.
    {
        xml::Scope root_scope;
        root_scope.enter(root);
        // With a and b bound to U and V and a driver that binds b to U, renaming a to b would
        // declare b twice, so the ticket is refused. If the driver also binds a to V, the two swap
        // and remain distinct.
        std::set<std::string_view> seen;
        for (const std::string_view p : root_scope.prefixes())
            if (!seen.insert(renamed(p)).second) return std::nullopt;
    }
    // The namespaces the root binds to the renamed prefixes and their targets.
    std::set<std::string_view> uris;
    // Tag and attribute names aren't edited, just root declarations and values. An element or
    // attribute in one of these namespaces would therefore lose its binding, and the walk below
    // gives up on finding one.
    for (const pugi::xml_attribute& a : root.attributes()) {
        std::string_view prefix;
        if (xml::declaration(a, prefix) && !prefix.empty() && touched(prefix)) uris.insert(a.value());
    }
    std::vector<Edit> edits;
    const auto root_start = tag_start(parsed, root);
    if (!root_start) return std::nullopt;
    for (const DeclaredPrefix& d : declared_prefixes(ticket, *root_start))
        if (const std::string_view to = renamed(d.name); to != d.name)
            edits.push_back({d.offset, d.offset + d.name.size(), to});
    xml::Scope scope;
    bool safe = true;
    const auto value_edit = [&](const char* value) {
        const auto at = parsed.offset(value);
        if (!at) return;
        // Matched against the raw text rather than the parsed value, so the edit covers the bytes
        // that really stand in the ticket.
        if (const Rename* r = rename_at(raw_value(ticket, *at), renames))
            edits.push_back({*at, *at + r->from.size(), r->to});
    };
    xml::walk(
        root,
        [&](const pugi::xml_node& n) {
            if (!safe) return;
            if (n.type() == pugi::node_element) {
                if (n != root) {
                    const auto start = tag_start(parsed, n);
                    if (!start) {
                        safe = false;
                        return;
                    }
                    // A nested declaration of a touched prefix could give it another meaning
                    // inside that element.
                    for (const DeclaredPrefix& d : declared_prefixes(ticket, *start))
                        if (touched(d.name)) safe = false;
                }
                scope.enter(n);
                if (const auto ns = scope.element_ns(n.name()); ns && uris.contains(*ns)) safe = false;
                for (const pugi::xml_attribute& a : n.attributes()) {
                    std::string_view declared;
                    if (xml::declaration(a, declared)) continue;
                    const std::string_view name = a.name();
                    const auto ans = scope.attribute_ns(name);
                    if (ans && uris.contains(*ans)) safe = false;
                    const bool plain = name == "name" || name == "constrained";
                    // These attributes can hold qualified names as values, as xsi:type does;
                    // values of other attributes are left alone.
                    if (plain || (ans && *ans == xml::kXsi)) value_edit(a.value());
                }
            } else if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) &&
                       parsed.qname_value(n.parent())) {
                const auto at = parsed.offset(n.value());
                if (!at) return;
                const std::string_view raw = raw_text(ticket, *at);
                // The edit begins after the white space: for "  ns1:A" the skip is 2 and the
                // replaced range is `at` + 2 to `at` + 5.
                const std::size_t skip = text::leading_space(raw);
                if (const Rename* r = rename_at(raw.substr(skip), renames))
                    edits.push_back({*at + skip, *at + skip + r->from.size(), r->to});
            }
        },
        [&](const pugi::xml_node&) { scope.leave(); });
    if (!safe) return std::nullopt;
    // The loop below copies the text between edits and needs ascending starts.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    std::string out;
    out.reserve(ticket.size() + 64);
    std::size_t at = 0;
    for (const Edit& e : edits) {
        // An edit that overlaps the one before, runs past the end or splits a character abandons
        // the whole respelling.
        if (e.start < at || e.end > ticket.size() || e.start > e.end || cuts_character(ticket, e.start) ||
            cuts_character(ticket, e.end))
            return std::nullopt;
        out.append(ticket.substr(at, e.start - at));
        out.append(e.replacement);
        at = e.end;
    }
    out.append(ticket.substr(at));
    // The result must parse, declare on its root exactly the renamed vendor prefixes with their
    // old namespaces, and resolve the prefixes in its values. Both lists are sorted because order
    // doesn't matter here.
    const auto again = xml::Doc::parse(out);
    if (!again) return std::nullopt;
    auto expected = ours;
    for (auto& [p, u] : expected) p = std::string(renamed(p));
    auto got = vendor_prefixes(*again);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    if (got != expected || !prefixes_resolve(*again)) return std::nullopt;
    return out;
}

}  // namespace trelk_print::ticket
