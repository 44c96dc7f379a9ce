/*
 * Turns an XMP packet into a compact tree with resolved namespaces, and reads single values out of
 * packets and the Info dictionary. parse() first runs a cheap scan over the raw bytes that
 * enforces the limits and estimates sizes, then lets pugixml parse a private copy in place, and
 * Builder walks the result into flat arrays. Nodes refer to their text by offsets into that copy,
 * so a tree is usable only together with its Store. identifier() asks the tree first and falls
 * back to a plain text search when no tree can be built. The remaining helpers escape, trim and
 * convert text.
 */
#include "preflight/xmp.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <pugixml.hpp>
#include <utility>

#include "cos/utf8.h"

namespace dovel_preflight::xmp {

namespace {

// Form feed is accepted as well, although XML's own definition of white space leaves it out.
bool is_xml_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The index just past the first `terminator` found from `from`, or npos.
std::size_t past(std::string_view text, std::size_t from, std::string_view terminator) {
    // Passing npos on lets scan() treat a missing terminator as the end of its work.
    const auto at = text.find(terminator, from);
    return at == std::string_view::npos ? at : at + terminator.size();
}

// Equal texts of equal sizes; short ones compared in place.
bool same(std::string_view a, std::string_view b) {
    // The loop indexes b by the size of a, so callers must compare the sizes first, as lookup()
    // does. Two empty texts are equal, which is what lets an empty prefix find a default namespace
    // binding.
    if (a.size() > 16) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

std::pair<std::string_view, std::string_view> split_qname(std::string_view qname) {
    // Splits at the first colon: "dc:title" gives "dc" and "title", "title" gives an empty prefix,
    // and "dc:" gives an empty local name, which element() refuses.
    const auto colon = qname.find(':');
    if (colon == std::string_view::npos) return {{}, qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// Decodes one UTF-8 character starting at `i`; replacement for bad bytes.
dovel_cos::utf8::Step step_at(std::string_view text, std::size_t i) {
    return dovel_cos::utf8::step(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + i, text.size() - i));
}

// Builds the result in one pass and never searches what it has inserted, so replacing "&" by
// "&amp;" ends. The searched text must not be empty: the position would stop advancing and the
// loop would not finish.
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

// The nodes and attributes a packet's markup shows (the sizes to reserve
// for its tree: exact for the usual packet, never relied upon).
struct Shape {
    // Starts at 1 because run() also puts a root node in front of the packet's own nodes.
    std::size_t nodes = 1;  // the root
    std::size_t attributes = 0;
};

// Counts markup without checking that it is well formed. Broken or cut-off markup ends the loop
// and is still Accepted, because refusing it is left to the reader. For <a b='1'>x</a> the shape
// is 3 nodes (root, element, text) and 1 attribute. After a refusal the shape is incomplete.
Scan scan(std::string_view text, Shape& shape) {
    std::size_t depth = 0;
    std::size_t total = 0;
    std::size_t i = 0;
    const auto npos = std::string_view::npos;
    const std::size_t size = text.size();
    while (i < size) {
        const auto lt = text.find('<', i);
        const auto gap = text.substr(i, lt == npos ? npos : lt - i);
        // Tested before the exit below, so text after the last tag is judged too. Inside an
        // element a non-empty gap counts as one text node, even when it is only white space,
        // because parse() asks the reader to keep such nodes.
        if (depth == 0) {
            if (!outside_ok(gap, i == 0)) return Scan::StrayText;
        } else if (!gap.empty()) {
            ++shape.nodes;
        }
        if (lt == npos) break;
        const char kind = lt + 1 < size ? text[lt + 1] : '\0';
        std::size_t next = npos;
        if (kind == '!') {
            const std::string_view rest = text.substr(lt);
            if (rest.starts_with("<!--")) {
                next = past(text, lt + 4, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                next = past(text, lt + 9, "]]>");
            } else {
                // Any other declaration ends at its first '>'. For a document type that is enough,
                // since run() refuses it anyway.
                next = past(text, lt + 2, ">");
            }
            ++shape.nodes;
        } else if (kind == '?') {
            next = past(text, lt + 2, "?>");
            ++shape.nodes;
        } else if (kind == '/') {
            // A stray end tag must not take the unsigned depth below zero, where it would wrap to
            // a huge value.
            if (depth > 0) --depth;
            next = past(text, lt + 2, ">");
        } else {
            // An element that closes itself is held to the same limit, although it never raises
            // the depth.
            if (depth + 1 > kMaxNesting) return Scan::TooDeep;
            std::size_t in_tag = 0;
            // Holds the last character outside quotes that is neither white space nor '='. When it
            // is '/', the element closes itself and the depth stays. The slash in <a b="x/"> is
            // inside quotes and doesn't count.
            char last = 0;
            std::size_t j = lt + 1;
            for (; j < size; ++j) {
                const char c = text[j];
                if (c == '"' || c == '\'') {
                    // Jumps over the quoted value, so that '>' and '=' inside it are not taken for
                    // markup: <a b="1>2=3"> has one attribute. A quote that never closes moves j
                    // to the end, which stops the whole scan below.
                    const auto close = text.find(c, j + 1);
                    if (close == npos) {
                        j = size;
                        break;
                    }
                    j = close;
                    continue;
                }
                if (c == '>') break;
                if (is_xml_space(c)) continue;
                // An '=' outside quotes stands for one attribute. Namespace declarations count
                // too, which fits element(), where they are stored like other attributes.
                if (c == '=') {
                    if (++in_tag > kMaxTagAttributes) return Scan::TooManyTagAttributes;
                    if (++total > kMaxAttributes) return Scan::TooManyAttributes;
                    continue;
                }
                last = c;
            }
            if (j >= size) break;
            if (last != '/') ++depth;
            ++shape.nodes;
            next = j + 1;
        }
        if (next == npos) break;
        i = next;
    }
    shape.attributes = total;
    return Scan::Accepted;
}

}  // namespace

// Fills a tree from the reader's document, resolving namespaces.
struct Builder {
    Store& store;
    Tree& tree;

    struct Binding {
        std::string_view prefix;
        std::uint32_t ns;  // index into Store::namespaces
    };
    // Used as a stack, with the innermost bindings last. An element's bindings are cut off again
    // when it ends.
    std::vector<Binding> scope;

    // These are positions in Store::namespaces and must match the order in which run() fills the
    // first three entries.
    static constexpr std::uint32_t kNone = 0;
    static constexpr std::uint32_t kXml = 1;
    static constexpr std::uint32_t kXmlnsSpace = 2;

    // A string the reader left in the packet's bytes as [offset, offset +
    // size); empty for strings elsewhere (the reader's shared empty string).
    std::pair<std::uint32_t, std::uint32_t> place(const char* text) const {
        // The strings end in a zero byte that the reader wrote into the buffer, so the length can
        // be measured from the start. Offsets are kept in 32 bits, which relies on parse()
        // refusing packets larger than kMaxTreeBytes.
        const char* begin = store.bytes.data();
        const char* end = begin + store.bytes.size();
        if (text < begin || text >= end) return {0, 0};
        return {static_cast<std::uint32_t>(text - begin),
                static_cast<std::uint32_t>(std::char_traits<char>::length(text))};
    }

    Range range_of(const char* name) const {
        const auto [at, size] = place(name);
        if (size == 0) return {};
        return {at, std::size_t(at) + size};
    }

    // The namespace a prefix names in the current scope ("" for the default).
    std::optional<std::uint32_t> lookup(std::string_view prefix) const {
        // Searching from the back makes an inner declaration hide an outer one with the same
        // prefix. The built-in prefixes come afterwards, and an unbound empty prefix simply means
        // no namespace, while any other unbound prefix is an error for the caller.
        for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
            if (it->prefix.size() == prefix.size() && same(it->prefix, prefix)) return it->ns;
        }
        if (prefix == "xml") return kXml;
        if (prefix == "xmlns") return kXmlnsSpace;
        if (prefix.empty()) return kNone;
        return std::nullopt;
    }

    std::uint32_t bind(std::string_view prefix, std::string_view uri) {
        // A URI declared twice gets two indices, so namespaces must be compared by their text and
        // not by index.
        const auto index = static_cast<std::uint32_t>(store.namespaces.size());
        store.namespaces.push_back(uri);
        scope.push_back({prefix, index});
        return index;
    }

    std::uint32_t add(const Node& node, std::uint32_t parent) {
        // The parent is reached by index after the insertion, because growing the vector can move
        // the nodes and would leave an earlier reference dangling. The child count gathered here
        // is what link() later turns into slices.
        Node& added = tree.nodes.emplace_back(node);
        added.store_ = &store;
        added.parent = parent;
        ++tree.nodes[parent].child_count_;
        return static_cast<std::uint32_t>(tree.nodes.size() - 1);
    }

    // The element's node (its attributes stored); false when a prefix is
    // unbound.
    bool element(pugi::xml_node n, Node& out) {
        const pugi::xml_attribute first = n.first_attribute();
        // Declarations are bound in a pass of their own, since a tag may use a prefix before
        // declaring it, as in <dc:a dc:b='1' xmlns:dc='u'/>. With a single pass that tag would
        // fail.
        for (auto a = first; a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            if (name == "xmlns") {
                bind("", a.value());
            } else if (name.starts_with("xmlns:")) {
                // XML namespaces allow xmlns="" to switch the default namespace off, but a prefix
                // can't be bound to an empty URI.
                if (*a.value() == '\0') return false;
                bind(name.substr(6), a.value());
            }
        }
        const std::string_view qname = n.name();
        const auto [prefix, local] = split_qname(qname);
        const auto ns = lookup(prefix);
        if (!ns || local.empty()) return false;
        out.kind = Node::Kind::Element;
        const auto [at, size] = place(n.name());
        out.text_ = at;
        out.size_ = size;
        out.ns_ = *ns;
        // Stores the position just after the colon, so "rdf:li" gives 4. Positions that don't fit
        // are recorded as kFarColon instead of being cut to a wrong number.
        if (const auto colon = qname.find(':'); colon != std::string_view::npos)
            out.colon_ = colon + 1 < Node::kFarColon ? static_cast<std::uint16_t>(colon + 1) : Node::kFarColon;
        // The attributes of a tag are appended together before its children are visited, so a
        // start and a count describe them fully.
        out.first_attribute_ = static_cast<std::uint32_t>(store.attributes.size());
        std::size_t count = 0;
        for (auto a = first; a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            Attribute attr;
            const auto [ap, al] = split_qname(name);
            // A plain xmlns is marked with the namespace of declarations, and xmlns:dc gets the
            // same one through lookup(). Other attributes without a prefix don't take on the
            // default namespace, which applies to elements only.
            if (name == "xmlns") {
                attr.ns = kXmlns;
            } else if (!ap.empty()) {
                const auto ans = lookup(ap);
                if (!ans) return false;
                attr.ns = store.namespaces[*ans];
            }
            attr.prefix = ap;
            attr.local = al;
            attr.value = a.value();
            attr.name = range_of(a.name());
            store.attributes.push_back(attr);
            ++count;
        }
        // The pre-scan allows no more attributes in a tag than a node holds.
        if (count > std::numeric_limits<std::uint8_t>::max()) return false;
        out.attribute_count_ = static_cast<std::uint8_t>(count);
        return true;
    }

    // Each node's children as one slice of Store::children, in document order.
    void link() {
        // The first loop turns the counts into start positions and sets them to zero, and the
        // second counts them up again as fill positions. With a root holding a, and a holding b
        // and c, the counts 1, 2, 0, 0 give the starts 0, 1, 3, 3 and the children 1, 2, 3.
        std::uint32_t next = 0;
        for (auto& n : tree.nodes) {
            n.first_child_ = next;
            next += n.child_count_;
            n.child_count_ = 0;
        }
        store.children.resize(next);
        // Begins at 1 because the root has no parent, and its index 0 would make it a child of
        // itself.
        for (std::uint32_t i = 1; i < tree.nodes.size(); ++i) {
            Node& p = tree.nodes[tree.nodes[i].parent];
            store.children[p.first_child_ + p.child_count_++] = i;
        }
    }

    // False when a prefix is unbound, a document type is declared, there are
    // too many nodes or not one element at the top.
    bool run(const pugi::xml_document& doc) {
        store.namespaces = {std::string_view(), kXmlNamespace, kXmlns};
        tree.nodes.emplace_back();
        tree.nodes.back().store_ = &store;
        // The open elements are kept on this stack instead of in recursive calls, so nesting costs
        // no call depth.
        struct Open {
            pugi::xml_node node;
            std::uint32_t index;
            std::size_t scope_size;  // bindings to keep when the element ends
        };
        std::vector<Open> open;
        std::uint32_t parent = 0;
        std::size_t elements_at_top = 0;
        pugi::xml_node n = doc.first_child();
        while (n) {
            if (tree.nodes.size() >= kMaxNodes) return false;
            Node out;
            bool keep = true;
            switch (n.type()) {
                case pugi::node_element: {
                    const std::size_t before = scope.size();
                    if (!element(n, out)) return false;
                    if (parent == 0) ++elements_at_top;
                    const std::uint32_t index = add(out, parent);
                    // The bindings stay in scope while the children are visited, and continue
                    // skips the move to a sibling. An element without children drops its bindings
                    // at once, and keep is cleared because it has already been added.
                    if (const auto child = n.first_child()) {
                        open.push_back({n, index, before});
                        parent = index;
                        n = child;
                        continue;
                    }
                    scope.resize(before);
                    keep = false;
                    break;
                }
                case pugi::node_pcdata:
                case pugi::node_cdata: {
                    out.kind = Node::Kind::Text;
                    std::tie(out.text_, out.size_) = place(n.value());
                    // White space alone may stand outside the document element.
                    if (parent == 0 && !trim(n.value()).empty()) return false;
                    keep = parent != 0;
                    break;
                }
                case pugi::node_comment:
                    out.kind = Node::Kind::Comment;
                    std::tie(out.text_, out.size_) = place(n.value());
                    break;
                // The reader holds target and value as two strings, so they are joined in a buffer
                // of their own: "xpacket" and "end='w'" take 7 + 1 + 7 = 15 bytes. For this kind
                // text_ is therefore an offset into store.instructions and not into the packet's
                // bytes.
                case pugi::node_pi: {
                    out.kind = Node::Kind::Instruction;
                    const std::string_view target = n.name(), value = n.value();
                    out.text_ = static_cast<std::uint32_t>(store.instructions.size());
                    out.size_ = static_cast<std::uint32_t>(target.size() + 1 + value.size());
                    store.instructions.append(target).append(" ").append(value);
                    break;
                }
                case pugi::node_doctype: return false;
                default: keep = false; break;
            }
            if (keep) add(out, parent);
            auto next = n.next_sibling();
            // Climbs until some open element has a next sibling, restoring scope and parent on the
            // way. With no element left open the document is finished, and it must have had
            // exactly one element at the top.
            while (!next) {
                if (open.empty()) return elements_at_top == 1;
                next = open.back().node.next_sibling();
                scope.resize(open.back().scope_size);
                open.pop_back();
                parent = open.empty() ? 0 : open.back().index;
            }
            n = next;
        }
        return elements_at_top == 1;
    }
};

// Works on Unicode white space, so a no-break space is removed too, and a byte that doesn't decode
// counts as text. The end is found by walking forward and remembering where the last kept
// character stopped: "  a b " starts at 2, ends at 5 and gives "a b".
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

// Accepted means only that the limits hold and no stray text was found; parse() can still fail on
// the same packet.
Scan prescan(std::string_view text) {
    Shape shape;
    return scan(text, shape);
}

std::optional<Tree> parse(std::string_view packet) {
    if (packet.size() > kMaxTreeBytes) return std::nullopt;
    Shape shape;
    if (scan(packet, shape) != Scan::Accepted) return std::nullopt;
    auto store = std::make_unique<Store>();
    // The reader writes into the buffer it parses, so it gets a copy and the caller's packet stays
    // unchanged.
    store->bytes.assign(packet.begin(), packet.end());
    Tree tree;
    {
        // The reader's document goes away at the end of this block. Its names and values were left
        // in store->bytes, so the offsets and views taken from them outlive it.
        pugi::xml_document doc;
        // White space, comments and instructions are requested so the tree shows them. Document
        // types are requested so that run() can see and refuse them, as the reader would otherwise
        // skip them silently.
        constexpr unsigned kOptions = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                                      pugi::parse_pi | pugi::parse_doctype;
        const auto result = doc.load_buffer_inplace(store->bytes.data(), store->bytes.size(), kOptions,
                                                    pugi::encoding_utf8);
        if (!result) return std::nullopt;
        Builder builder{*store, tree, {}};
        // The scan only estimates, so the reservation is capped at the number of nodes run() would
        // allow.
        tree.nodes.reserve(std::min(shape.nodes, kMaxNodes));
        store->attributes.reserve(shape.attributes);
        if (!builder.run(doc)) return std::nullopt;
        builder.link();
    }
    // Only the pointer moves. The Store keeps its address, which the nodes hold in store_.
    tree.store = std::move(store);
    return tree;
}

std::optional<std::string> identifier(std::string_view packet, std::string_view ns,
                                      std::string_view local) {
    if (packet.size() > kMaxPacketBytes) return std::nullopt;
    // Once a tree exists its answer is final, even if nothing was found. The first match in
    // document order decides, and an element's attributes are looked at before the element itself.
    if (const auto tree = parse(packet)) {
        for (const Node& node : tree->nodes) {
            if (node.kind != Node::Kind::Element) continue;
            for (const auto& a : node.attributes()) {
                if (a.ns == ns && a.local == local) return std::string(trim(a.value));
            }
            if (node.ns() == ns && node.local() == local) {
                if (node.children().empty()) return std::nullopt;
                // The value must be the element's first child and must be text:
                // <pdfaid:part>2</pdfaid:part> gives "2", while a leading comment or nested
                // element gives nothing.
                const Node& first = tree->at(node.children().front());
                if (first.kind != Node::Kind::Text) return std::nullopt;
                return std::string(trim(first.text()));
            }
        }
        return std::nullopt;
    }
    // Without a tree there are no resolved namespaces, so the search has to assume the customary
    // prefix. Packets that use another prefix, or other namespaces, yield nothing on this path.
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
    // The attribute form is tried before the element form, with double quotes and then single
    // ones, and with no space around '='. A value that isn't closed ends the search at once.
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
    // For a list or a set of language alternatives the first item is taken: <rdf:li
    // xml:lang="x-default">A &amp; B</rdf:li> gives "A & B". The item's own attributes are skipped
    // by searching for the '>' of its tag.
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
    // The ampersand must come last. Done first, "&amp;lt;" would become "&lt;" and then "<", one
    // level too many.
    replace_all(out, "&amp;", "&");
    return out;
}

std::string esc(std::string_view text) {
    std::string out(text);
    // The ampersand must come first here, or the "&" of a fresh "&lt;" would be escaped again.
    // Apostrophes stay as they are, so the result belongs in double-quoted attributes or in
    // element text.
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    replace_all(out, "\"", "&quot;");
    return out;
}

// A missing entry, one of the wrong type and an empty string all give nullopt, so callers can't
// tell them apart. An Info entry that resolves to a stream is read through the stream's
// dictionary.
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

// Rewrites a PDF date in ISO form: "D:20240131120000+01'00'" becomes "2024-01-31T12:00:00+01:00".
// Parts that are absent get their lowest value, so "D:2024" becomes "2024-01-01T00:00:00Z". Fewer
// than four leading digits give no date.
std::optional<std::string> iso_date(std::string_view text) {
    std::string_view t = trim(text);
    while (t.starts_with("D:")) t.remove_prefix(2);
    if (t.empty()) return std::nullopt;
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits < 4) return std::nullopt;
    // A pair counts only when both of its digits are in the leading run. With "20241" the single
    // month digit is ignored and "01" is used.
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
        // Collects the digits after the sign and skips the apostrophes between them, so +01'00'
        // becomes "0100" and +01 alone gets "00" for its minutes.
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
