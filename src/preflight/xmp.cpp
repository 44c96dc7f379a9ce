#include "preflight/xmp.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <pugixml.hpp>
#include <utility>

#include "cos/utf8.h"

namespace dovel_preflight::xmp {

namespace {

bool is_xml_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The index just past the first `terminator` found from `from`, or npos.
std::size_t past(std::string_view text, std::size_t from, std::string_view terminator) {
    const auto at = text.find(terminator, from);
    return at == std::string_view::npos ? at : at + terminator.size();
}

struct Binding {
    std::string prefix;
    std::string uri;
};

// The namespace a prefix names in the current scope ("" for the default).
std::optional<std::string> lookup(const std::vector<Binding>& scope, std::string_view prefix) {
    for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
        if (it->prefix == prefix) return it->uri;
    }
    if (prefix == "xml") return std::string(kXmlNamespace);
    if (prefix == "xmlns") return std::string(kXmlns);
    if (prefix.empty()) return std::string();
    return std::nullopt;
}

std::pair<std::string_view, std::string_view> split_qname(std::string_view qname) {
    const auto colon = qname.find(':');
    if (colon == std::string_view::npos) return {{}, qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
}

Range range_of(const char* name, const std::vector<char>& buffer) {
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();
    if (name < begin || name >= end) return {};
    const auto at = static_cast<std::size_t>(name - begin);
    return {at, at + std::char_traits<char>::length(name)};
}

// Turns the reader's tree into ours, resolving namespaces; false when a
// prefix is unbound, a document type is declared or there are too many nodes.
bool convert(const pugi::xml_document& doc, const std::vector<char>& buffer, Tree& tree) {
    tree.nodes.emplace_back();  // the root
    std::vector<Binding> scope;
    struct Frame {
        pugi::xml_node node;
        std::size_t parent;
        std::size_t scope_size;  // bindings to keep when the frame's element ends
        bool closing;
    };
    std::vector<Frame> stack;
    const auto push_children = [&](pugi::xml_node parent, std::size_t index) {
        std::vector<pugi::xml_node> kids;
        for (auto c = parent.first_child(); c; c = c.next_sibling()) kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, index, 0, false});
    };
    push_children(doc, 0);
    std::size_t elements_at_top = 0;
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        if (frame.closing) {
            scope.resize(frame.scope_size);
            continue;
        }
        if (tree.nodes.size() >= kMaxNodes) return false;
        const auto n = frame.node;
        Node out;
        out.parent = frame.parent;
        switch (n.type()) {
            case pugi::node_element: {
                out.kind = Node::Kind::Element;
                const std::size_t before = scope.size();
                for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
                    const std::string_view name = a.name();
                    if (name == "xmlns") {
                        scope.push_back({"", a.value()});
                    } else if (name.starts_with("xmlns:")) {
                        if (*a.value() == '\0') return false;
                        scope.push_back({std::string(name.substr(6)), a.value()});
                    }
                }
                const auto [prefix, local] = split_qname(n.name());
                auto ns = lookup(scope, prefix);
                if (!ns || local.empty()) return false;
                out.ns = std::move(*ns);
                out.prefix = prefix;
                out.local = local;
                out.name = range_of(n.name(), buffer);
                for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
                    const std::string_view name = a.name();
                    Attribute attr;
                    const auto [ap, al] = split_qname(name);
                    if (name == "xmlns") {
                        attr.ns = kXmlns;
                    } else if (!ap.empty()) {
                        auto ans = lookup(scope, ap);
                        if (!ans) return false;
                        attr.ns = std::move(*ans);
                    }
                    attr.prefix = ap;
                    attr.local = al;
                    attr.value = a.value();
                    attr.name = range_of(a.name(), buffer);
                    out.attributes.push_back(std::move(attr));
                }
                if (frame.parent == 0) ++elements_at_top;
                const std::size_t index = tree.nodes.size();
                tree.nodes[frame.parent].children.push_back(index);
                tree.nodes.push_back(std::move(out));
                stack.push_back({n, 0, before, true});
                push_children(n, index);
                continue;
            }
            case pugi::node_pcdata:
            case pugi::node_cdata:
                out.kind = Node::Kind::Text;
                out.text = n.value();
                if (frame.parent == 0) {
                    if (!trim(out.text).empty()) return false;
                    continue;  // white space outside the document element
                }
                break;
            case pugi::node_comment:
                out.kind = Node::Kind::Comment;
                out.text = n.value();
                break;
            case pugi::node_pi:
                out.kind = Node::Kind::Instruction;
                out.text = std::string(n.name()) + " " + n.value();
                break;
            case pugi::node_doctype:
                return false;
            default:
                continue;
        }
        const std::size_t index = tree.nodes.size();
        tree.nodes[frame.parent].children.push_back(index);
        tree.nodes.push_back(std::move(out));
    }
    return elements_at_top == 1;
}

// Decodes one UTF-8 character starting at `i`; replacement for bad bytes.
dovel_cos::utf8::Step step_at(std::string_view text, std::size_t i) {
    return dovel_cos::utf8::step(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + i, text.size() - i));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const auto hit = text.find(from, at);
        if (hit == std::string::npos) break;
        out.append(text, at, hit - at);
        out.append(to);
        at = hit + from.size();
    }
    out.append(text, at);
    text = std::move(out);
}

// White space (and a byte-order mark at the very start) is all a packet may
// hold outside its elements.
bool outside_ok(std::string_view gap, bool at_start) {
    if (at_start && gap.starts_with("\xEF\xBB\xBF")) gap.remove_prefix(3);
    return std::all_of(gap.begin(), gap.end(), is_xml_space);
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto s = step_at(text, begin);
        if (!s.ok || !u_isUWhiteSpace(static_cast<UChar32>(s.c))) break;
        begin += s.used;
    }
    std::size_t end = begin;
    std::size_t last_kept = begin;
    while (end < text.size()) {
        const auto s = step_at(text, end);
        end += s.used;
        if (!s.ok || !u_isUWhiteSpace(static_cast<UChar32>(s.c))) last_kept = end;
    }
    return text.substr(begin, last_kept - begin);
}

Scan prescan(std::string_view text) {
    std::size_t depth = 0;
    std::size_t total = 0;
    std::size_t i = 0;
    const auto npos = std::string_view::npos;
    while (i < text.size()) {
        const auto lt = text.find('<', i);
        const auto gap = text.substr(i, lt == npos ? npos : lt - i);
        if (depth == 0 && !outside_ok(gap, i == 0)) return Scan::StrayText;
        if (lt == npos) break;
        const std::string_view rest = text.substr(lt);
        std::size_t next = npos;
        if (rest.starts_with("<!--")) {
            next = past(text, lt + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = past(text, lt + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = past(text, lt + 2, "?>");
        } else if (rest.starts_with("<!")) {
            next = past(text, lt + 2, ">");
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            next = past(text, lt + 2, ">");
        } else {
            if (depth + 1 > kMaxNesting) return Scan::TooDeep;
            std::size_t in_tag = 0;
            char quote = 0;
            char last = 0;
            std::size_t j = lt + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    quote = c;
                    continue;
                }
                if (c == '>') break;
                if (is_xml_space(c)) continue;
                if (c == '=') {
                    if (++in_tag > kMaxTagAttributes) return Scan::TooManyTagAttributes;
                    if (++total > kMaxAttributes) return Scan::TooManyAttributes;
                    continue;
                }
                last = c;
            }
            if (j >= text.size()) break;
            if (last != '/') ++depth;
            next = j + 1;
        }
        if (next == npos) break;
        i = next;
    }
    return Scan::Accepted;
}

std::optional<Tree> parse(std::string_view packet) {
    if (prescan(packet) != Scan::Accepted) return std::nullopt;
    std::vector<char> buffer(packet.begin(), packet.end());
    pugi::xml_document doc;
    constexpr unsigned kOptions = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                                  pugi::parse_pi | pugi::parse_doctype;
    const auto result = doc.load_buffer_inplace(buffer.data(), buffer.size(), kOptions,
                                                pugi::encoding_utf8);
    if (!result) return std::nullopt;
    Tree tree;
    if (!convert(doc, buffer, tree)) return std::nullopt;
    return tree;
}

std::optional<std::string> identifier(std::string_view packet, std::string_view ns,
                                      std::string_view local) {
    if (packet.size() > kMaxPacketBytes) return std::nullopt;
    if (const auto tree = parse(packet)) {
        for (const Node& node : tree->nodes) {
            if (node.kind != Node::Kind::Element) continue;
            for (const auto& a : node.attributes) {
                if (a.ns == ns && a.local == local) return std::string(trim(a.value));
            }
            if (node.ns == ns && node.local == local) {
                if (node.children.empty()) return std::nullopt;
                const Node& first = tree->at(node.children.front());
                if (first.kind != Node::Kind::Text) return std::nullopt;
                return std::string(trim(first.text));
            }
        }
        return std::nullopt;
    }
    std::string_view prefix;
    if (ns == kPdfaId) {
        prefix = "pdfaid";
    } else if (ns == kPdfuaId) {
        prefix = "pdfuaid";
    } else {
        return std::nullopt;
    }
    return value(packet, std::string(prefix) + ":" + std::string(local));
}

std::optional<std::string> value(std::string_view packet, std::string_view qname) {
    for (const char quote : {'"', '\''}) {
        std::string needle(qname);
        needle += '=';
        needle += quote;
        const auto at = packet.find(needle);
        if (at == std::string_view::npos) continue;
        const auto start = at + needle.size();
        const auto close = packet.find(quote, start);
        if (close == std::string_view::npos) return std::nullopt;
        return unescape(packet.substr(start, close - start));
    }
    const std::string open = "<" + std::string(qname) + ">";
    const std::string close = "</" + std::string(qname) + ">";
    const auto o = packet.find(open);
    if (o == std::string_view::npos) return std::nullopt;
    const auto from = o + open.size();
    const auto c = packet.find(close, from);
    if (c == std::string_view::npos) return std::nullopt;
    const std::string_view content = packet.substr(from, c - from);
    const auto li = content.find("<rdf:li");
    if (li == std::string_view::npos) return unescape(trim(content));
    const auto gt = content.find('>', li);
    if (gt == std::string_view::npos) return std::nullopt;
    const auto end = content.find("</rdf:li>", gt + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return unescape(trim(content.substr(gt + 1, end - gt - 1)));
}

std::string unescape(std::string_view text) {
    std::string out(text);
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&apos;", "'");
    replace_all(out, "&amp;", "&");
    return out;
}

std::string esc(std::string_view text) {
    std::string out(text);
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    replace_all(out, "\"", "&quot;");
    return out;
}

std::optional<std::string> info(const dovel_cos::document::Document& doc, std::string_view key) {
    const auto* entry = doc.trailer.get("Info");
    if (entry == nullptr) return std::nullopt;
    const auto resolved = doc.resolve(*entry);
    const dovel_cos::object::Dict* dict = resolved->as_dict();
    if (dict == nullptr) {
        if (const auto* s = resolved->as_stream()) dict = &s->dict;
    }
    if (dict == nullptr) return std::nullopt;
    const auto* v = dict->get(key);
    if (v == nullptr) return std::nullopt;
    const auto value = doc.resolve(*v);
    const auto* s = value->as_string();
    if (s == nullptr) return std::nullopt;
    std::string text = s->to_text();
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> iso_date(std::string_view text) {
    std::string_view t = trim(text);
    while (t.starts_with("D:")) t.remove_prefix(2);
    if (t.empty()) return std::nullopt;
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits < 4) return std::nullopt;
    const auto pair = [&](std::size_t at, std::string_view fallback) {
        return at + 2 <= digits ? t.substr(at, 2) : fallback;
    };
    std::string out;
    out.append(t.substr(0, 4));
    out += '-';
    out.append(pair(4, "01"));
    out += '-';
    out.append(pair(6, "01"));
    out += 'T';
    out.append(pair(8, "00"));
    out += ':';
    out.append(pair(10, "00"));
    out += ':';
    out.append(pair(12, "00"));
    if (digits < t.size() && (t[digits] == '+' || t[digits] == '-')) {
        std::string gathered;
        for (std::size_t i = digits + 1; i < t.size(); ++i) {
            if (t[i] >= '0' && t[i] <= '9') gathered += t[i];
        }
        const auto two = [&](std::size_t at) {
            return at + 2 <= gathered.size() ? gathered.substr(at, 2) : std::string("00");
        };
        out += t[digits];
        out += two(0);
        out += ':';
        out += two(2);
    } else {
        out += 'Z';
    }
    return out;
}

}  // namespace dovel_preflight::xmp
