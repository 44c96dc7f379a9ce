/*
 * Parses XML with pugixml and adds what that library leaves out, the resolving of namespace
 * prefixes. Doc::parse keeps its own copy of the text, walks the tree once and records for each
 * element the namespaces found; the later queries are lookups in that table. During the walk,
 * Scope holds the bindings in force, and enter and leave must pair up around an element's
 * children.
 */
#include "trelk/print/xml.h"

#include <algorithm>
#include <cstring>

namespace trelk_print::xml {

// The first colon divides the name: psk:ISOA4 gives psk and ISOA4. The parts are views into `name`
// and live no longer than it does.
QName split(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {{}, name, false};
    return {name.substr(0, colon), name.substr(colon + 1), true};
}

std::string_view after_last_colon(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

bool declaration(const pugi::xml_attribute& a, std::string_view& prefix) {
    const std::string_view name = a.name();
    if (name == "xmlns") {
        prefix = {};
        return true;
    }
    if (name.starts_with("xmlns:")) {
        prefix = name.substr(6);
        return true;
    }
    return false;
}

// XML binds this prefix without a declaration. It is added outside any mark, so leave never
// removes it.
Scope::Scope() { bound_["xml"].push_back(kXml); }

void Scope::enter(const pugi::xml_node& element) {
    // The mark is the count of declarations before this element's own, the point to which leave
    // unwinds.
    marks_.push_back(declared_.size());
    for (const pugi::xml_attribute& a : element.attributes()) {
        std::string_view prefix;
        if (!declaration(a, prefix)) continue;
        bound_[prefix].push_back(a.value());
        declared_.push_back(prefix);
    }
}

void Scope::leave() {
    if (marks_.empty()) return;
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    // Each prefix has a stack of URIs. If an inner element rebinds a prefix from urn:a to urn:b,
    // popping urn:b brings urn:a back into force.
    while (declared_.size() > mark) {
        auto it = bound_.find(declared_.back());
        if (it != bound_.end()) {
            it->second.pop_back();
            if (it->second.empty()) bound_.erase(it);
        }
        declared_.pop_back();
    }
}

std::optional<std::string_view> Scope::resolve(std::string_view prefix) const {
    const auto it = bound_.find(prefix);
    // An empty URI, as in a default namespace switched off by an inner element, means no
    // namespace; the outer binding is not consulted.
    if (it == bound_.end() || it->second.empty() || it->second.back().empty()) return std::nullopt;
    return it->second.back();
}

std::optional<std::string_view> Scope::element_ns(std::string_view name) const {
    const QName q = split(name);
    return resolve(q.prefixed ? q.prefix : std::string_view());
}

std::optional<std::string_view> Scope::attribute_ns(std::string_view name) const {
    const QName q = split(name);
    // Unlike an element, an attribute without a prefix does not take the default namespace.
    if (!q.prefixed) return std::nullopt;
    return resolve(q.prefix);
}

std::vector<std::string_view> Scope::prefixes() const {
    std::vector<std::string_view> out;
    for (const auto& [prefix, uris] : bound_)
        if (!prefix.empty() && !uris.empty()) out.push_back(prefix);
    std::sort(out.begin(), out.end());
    return out;
}

pugi::xml_attribute local_attribute(const pugi::xml_node& element, std::string_view local) {
    for (const pugi::xml_attribute& a : element.attributes())
        if (split(a.name()).local == local) return a;
    return {};
}

std::expected<Doc, ParseError> Doc::parse(std::string_view text) {
    Doc d;
    d.text_ = text;
    // In-place parsing writes into this buffer and the tree points into it, so it has to live as
    // long as the document. Being on the heap, it keeps its address when the Doc is moved.
    d.copy_ = std::make_unique<char[]>(text.size() + 1);
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(d.copy_.get(), text.data(), text.size());
    d.copy_[text.size()] = '\0';
    d.doc_ = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result r =
        d.doc_->load_buffer_inplace(d.copy_.get(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        return std::unexpected(ParseError{r.description(), static_cast<std::size_t>(r.offset),
                                          r.status == pugi::status_no_document_element});
    Scope scope;
    walk(
        d.root(),
        [&](const pugi::xml_node& n) {
            if (n.type() != pugi::node_element) return;
            // The element's own declarations must be in force before its name is resolved, since
            // they apply to that name too.
            scope.enter(n);
            Info info;
            info.ns = scope.element_ns(n.name());
            if (const pugi::xml_attribute a = local_attribute(n, "name")) {
                const QName q = split(a.value());
                // The attribute's value is itself a qualified name. Without a prefix it takes the
                // default namespace, as an element name does.
                info.name_ns = scope.resolve(q.prefixed ? q.prefix : std::string_view());
            }
            for (const pugi::xml_attribute& a : n.attributes()) {
                if (split(a.name()).local != "type") continue;
                const auto ans = scope.attribute_ns(a.name());
                if (ans && *ans == kXsi && after_last_colon(a.value()) == "QName") info.qname_value = true;
            }
            d.info_.emplace(n.internal_object(), info);
        },
        [&](const pugi::xml_node&) { scope.leave(); });
    return d;
}

std::optional<std::size_t> Doc::offset(const char* p) const {
    const char* base = copy_.get();
    // One past the last character is accepted and gives the text's length.
    if (p < base || p > base + text_.size()) return std::nullopt;
    return static_cast<std::size_t>(p - base);
}

std::optional<std::string_view> Doc::ns(const pugi::xml_node& element) const {
    const auto it = info_.find(element.internal_object());
    return it == info_.end() ? std::nullopt : it->second.ns;
}

std::optional<std::string_view> Doc::name_ns(const pugi::xml_node& element) const {
    const auto it = info_.find(element.internal_object());
    return it == info_.end() ? std::nullopt : it->second.name_ns;
}

bool Doc::qname_value(const pugi::xml_node& element) const {
    const auto it = info_.find(element.internal_object());
    return it != info_.end() && it->second.qname_value;
}

// Compares the namespace and not the prefix, so a driver may bind the framework to any prefix it
// likes.
bool Doc::framework(const pugi::xml_node& node, std::string_view local) const {
    if (node.type() != pugi::node_element || split(node.name()).local != local) return false;
    const auto n = ns(node);
    return n && *n == kFramework;
}

}  // namespace trelk_print::xml
