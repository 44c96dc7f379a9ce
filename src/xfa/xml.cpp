#include "xfa/xml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <pugixml.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cos/utf8.h"
#include "xfa/tags.h"

namespace dovel_xfa::xml {

struct State : tree::Tree {
    // The text the records point into: the caller's string, held, or a
    // copy of the text.
    std::shared_ptr<const std::string> held;
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    // The texts the reading changed (references resolved, line ends and
    // white space in values converted), in blocks that never move.
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t block_left = 0;
    // pugixml's tree, only on the reference reading.
    std::unique_ptr<pugi::xml_document> doc;
    // Byte offsets (texts are below 4 GiB).
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> ends;
    // Each element's namespace, in document order, as an index into
    // `uris` (0: none).
    std::vector<std::uint32_t> ns;
    std::vector<std::string_view> uris;
    std::uint64_t counted = 0;
    std::size_t quoted = 0;
};

namespace {

thread_local std::uint64_t texts_given = 0;
thread_local std::uint64_t walks_made = 0;
thread_local std::uint64_t trees_built = 0;
thread_local std::uint64_t texts_copied = 0;
thread_local std::uint64_t references_looked_at = 0;

constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// How far after "&" the closing ";" of a reference may stand.
constexpr std::size_t kMaxReferenceLength = 32;
// Offsets into a text are kept in 32 bits: the longest text read.
constexpr std::size_t kMaxTextBytes = 0xFFFFFFFFu;
// Attributes of an element compared pairwise for repeats, at most.
constexpr std::size_t kFewAttributes = 8;

bool is_declaration(std::string_view qname) { return qname == "xmlns" || qname.starts_with("xmlns:"); }

bool xml_char(std::uint64_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the reference starting at the "&" is one pugixml resolves as XML
// does: a predefined entity or a character reference to an XML character.
// "&lt;", "&gt;" and "&amp;", which most references are.
inline bool common_entity(std::string_view rest) {
    if (rest.size() >= 4 && rest[3] == ';' && (rest[1] == 'l' || rest[1] == 'g') && rest[2] == 't') return true;
    return rest.size() >= 5 && rest[1] == 'a' && rest[2] == 'm' && rest[3] == 'p' && rest[4] == ';';
}

bool known_reference(std::string_view rest) {
    // The predefined entities, which most references are, at once.
    if (common_entity(rest)) return true;
    if (rest.size() >= 6 && (rest.compare(1, 5, "quot;") == 0 || rest.compare(1, 5, "apos;") == 0)) return true;
    const std::size_t semi = rest.substr(0, kMaxReferenceLength).find(';');
    if (semi == std::string_view::npos) return false;
    const std::string_view body = rest.substr(1, semi - 1);
    if (body == "lt" || body == "gt" || body == "amp" || body == "apos" || body == "quot") return true;
    if (body.size() < 2 || body[0] != '#') return false;
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x10FFFF) return false;
    }
    return xml_char(value);
}

// The first byte an XML text may not hold: a control other than tab, line
// feed and carriage return, or a byte of invalid UTF-8; none when all are
// fine.
std::optional<std::string> bad_character(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen bytes at a time: a block of printable ASCII, tabs and line
        // ends is passed at once; otherwise the bytes before its first other
        // byte are, and that byte is looked at below. Runs of such blocks
        // (most of a text) are passed four at a time.
        // Below 0x20, or 0x80 and above (a signed compare takes both), and
        // not a tab or a line end.
        const auto other_bytes = [](const std::uint8_t* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i odd = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
            // A tab or a carriage return is the byte that with bit 2 set is
            // a carriage return; then the line feeds.
            const __m128i line =
                _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('\r')),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            return _mm_andnot_si128(line, odd);
        };
        while (i + 64 <= n) {
            const __m128i any = _mm_or_si128(_mm_or_si128(other_bytes(p + i), other_bytes(p + i + 16)),
                                             _mm_or_si128(other_bytes(p + i + 32), other_bytes(p + i + 48)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
        if (i >= n) break;
        if (i + 16 <= n) {
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(other_bytes(p + i)));
            if (mask == 0) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(__builtin_ctz(mask));
        }
#endif
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // All eight bytes printable ASCII: none below 0x20, none above 0x7F.
            if ((((w - 0x2020202020202020ull) | w) & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return fmt::format("character 0x{:02x} not allowed at byte {}", c, i);
            ++i;
            continue;
        }
        const auto step = dovel_cos::utf8::step(std::span<const std::uint8_t>(p + i, n - i));
        if (!step.ok) return fmt::format("invalid UTF-8 at byte {}", i);
        i += step.used;
    }
    return std::nullopt;
}

class RangeSink {
public:
    RangeSink(std::string_view text, State& s, std::uint64_t limit, std::size_t max_depth, std::size_t watch)
        : text_(text), s_(s), limit_(limit), max_depth_(max_depth), watch_(watch) {}

    // `references`: whether the references of a text or a start tag are
    // checked here; otherwise the caller checks them (through
    // `check_references`) unless it read them all.
    void text(std::size_t b, std::size_t e, bool references = true) {
        nesting_.item(e);
        if (open_.empty()) {
            for (std::size_t i = b; i < e; ++i)
                if (!tags::is_xml_space(static_cast<unsigned char>(text_[i]))) {
                    fail(fmt::format("text outside the document element at byte {}", i));
                    return;
                }
            return;
        }
        count_node();
        if (references) check_references(b, e);
    }
    void other(tags::Item item, std::size_t b, std::size_t e, bool) {
        nesting_.item(e);
        note_span(b, e);
        if (item == tags::Item::Declaration) {
            fail(text_.substr(b).starts_with("<!DOCTYPE")
                     ? fmt::format("document type declarations are not accepted (byte {})", b)
                     : fmt::format("markup declaration at byte {}", b));
        } else if (item == tags::Item::Cdata) {
            if (open_.empty())
                fail(fmt::format("CDATA outside the document element at byte {}", b));
            else
                count_node();
        }
    }
    void start_tag(std::size_t b, std::size_t e, bool empty, bool, bool references = true) {
        nesting_.start_tag(e, empty);
        note_span(b, e);
        if (max_depth_ != 0 && nesting_.deepest > max_depth_) {
            fail(fmt::format("elements nest deeper than {} at byte {}", max_depth_, b));
            return;
        }
        if (open_.empty() && root_done_) {
            fail(fmt::format("extra content after the document element at byte {}", b));
            return;
        }
        count_node();
        if (references) check_references(b, e);
        s_.starts.push_back(static_cast<std::uint32_t>(b));
        s_.ends.push_back(static_cast<std::uint32_t>(e));
        if (empty) {
            if (open_.empty()) root_done_ = true;
        } else {
            open_.push_back(s_.starts.size() - 1);
        }
    }
    void end_tag(std::size_t b, std::size_t e, bool) {
        nesting_.end_tag(e);
        note_span(b, e);
        if (open_.empty()) {
            fail(fmt::format("end tag without a start tag at byte {}", b));
            return;
        }
        s_.ends[open_.back()] = static_cast<std::uint32_t>(e);
        open_.pop_back();
        if (open_.empty()) root_done_ = true;
    }
    // Each attribute has one quoted value: their count is the room the
    // attribute records take.
    void quoted_value() { ++s_.quoted; }
    bool stop() const { return error_.has_value(); }
    std::optional<std::string>& error() { return error_; }
    bool reference_fault() const { return reference_fault_; }
    bool watch_spanned() const { return watch_spanned_; }
    // The nesting of the items scanned, counted as `xml_nesting_depth`
    // counts it.
    const tags::Nesting& nesting() const { return nesting_; }

    // The ranges come in text order: the next "&" of the text at or after
    // a range's start is found once for all the ranges before it, so that a
    // text with few references is searched once, not once per range.
    void check_references(std::size_t b, std::size_t e) {
        std::size_t i = b;
        while (i < e) {
            if (!amp_known_ || amp_ < i) {
                amp_ = tags::find_byte(text_.data(), i, text_.size(), '&');
                amp_known_ = true;
            }
            if (amp_ >= e) return;
            ++references_looked_at;
            i = amp_;
            const std::string_view ref = text_.substr(i, std::min(e - i, kMaxReferenceLength));
            if (!common_entity(ref) && !known_reference(ref)) {
                if (!error_) reference_fault_ = true;
                fail(fmt::format("undefined entity or bad character reference at byte {}", i));
                return;
            }
            ++i;
        }
    }

private:
    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
    }
    void count_node() {
        if (++s_.counted > limit_) fail(fmt::format("the text holds more than {} nodes", limit_));
    }
    void note_span(std::size_t b, std::size_t e) {
        if (b < watch_ && watch_ < e) watch_spanned_ = true;
    }

    std::string_view text_;
    State& s_;
    std::uint64_t limit_;
    std::size_t max_depth_;
    std::size_t watch_;
    bool watch_spanned_ = false;
    bool reference_fault_ = false;
    std::vector<std::size_t> open_;
    tags::Nesting nesting_;
    bool root_done_ = false;
    std::optional<std::string> error_;
    // The first "&" at or after the last place looked from.
    std::size_t amp_ = 0;
    bool amp_known_ = false;
};

// The tag scan with the range sink, kept out of line: folded into the
// parse it runs slower (the parse's own state crowds its loop).
[[gnu::noinline]] void scan_tags(std::string_view text, RangeSink& sink) { tags::scan(text, sink); }

std::string lower_first(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// Whether a longer attribute list repeats a name (pugixml leaves that
// unchecked), through a set.
std::optional<std::string> repeated_in_many(std::span<const tree::AttributeRecord> list, std::size_t at,
                                            std::unordered_set<std::string_view>& names) {
    names.clear();
    for (const tree::AttributeRecord& a : list)
        if (!names.insert(a.qname()).second) return fmt::format("attribute {} repeated at byte {}", a.qname(), at);
    return std::nullopt;
}

// Where the first ":" of a name stands, or its size.
std::uint32_t colon_in(const char* p, std::uint32_t n) {
    const void* colon = std::memchr(p, ':', n);
    return colon ? static_cast<std::uint32_t>(static_cast<const char*>(colon) - p) : n;
}

// A string of pugixml's tree with its size; `outside` is set when it does
// not lie in the parsed buffer (pugixml's tree must then be kept).
struct Chars {
    const char* chars;
    std::uint32_t size;
};
Chars chars_of(const char* p, const char* base, std::size_t buffer_size, bool& outside) {
    const std::size_t n = std::strlen(p);
    if (n != 0 && (p < base || p + n > base + buffer_size)) outside = true;
    return {p, static_cast<std::uint32_t>(n)};
}

// One walk of pugixml's tree in document order: copies it into the flat
// records the handles read, matches its elements to the ranges the scan
// found, checks what pugixml leaves unchecked (repeated attributes), and
// works out every element's namespace with a stack of bindings per prefix,
// so that a lookup never walks the ancestors. An element's attributes are
// read once for all of these (a long list is checked for repeats through a
// set, the few of most elements with each other). A mismatch or a repeat is
// the answer at once; with `declared`, the first element or attribute whose
// prefix no declaration in scope binds is the answer when the whole tree
// matches. `outside` is set when a name or text does not lie in the buffer.
// The records as they are linked, and the namespace bindings in scope:
// shared by the reading over pugixml's tree and our own reading.
class Linker {
public:
    explicit Linker(State& s) : s_(s) {
        s_.uris.assign(1, std::string_view());
        xml_ns_ = index_of(kXmlNamespace);
        xmlns_ns_ = index_of(kXmlnsNamespace);
    }

    // A node's record, linked to its parent and its previous sibling.
    tree::NodeRecord& add(bool element, const char* chars, std::uint32_t size) {
        const auto at = static_cast<std::uint32_t>(s_.nodes.size());
        tree::NodeRecord& r = s_.nodes.emplace_back();
        r.chars = chars;
        r.size = size;
        r.is_element = element;
        std::uint32_t& last = open_.empty() ? top_last_ : open_.back().last;
        if (!open_.empty()) {
            r.parent = open_.back().node;
            if (last == tree::kNone) s_.nodes[r.parent].first_child = at;
        }
        if (last != tree::kNone) s_.nodes[last].next_sibling = at;
        last = at;
        return r;
    }
    // The element `self` opened: the bindings of its attributes follow.
    void open(std::uint32_t self) {
        open_.push_back({self});
        marks_.push_back(pushed_.size());
    }
    // The namespace `a` binds, if it is a declaration; whether it is a
    // prefixed attribute that declares nothing.
    bool bind(const tree::AttributeRecord& a) {
        const std::string_view name = a.qname();
        if (name.size() >= 5 && name[0] == 'x' && name.starts_with("xmlns")) {
            if (name.size() == 5) {
                defaults_.push_back(index_of(a.text()));
                pushed_.push_back({true, {}});
            } else if (name[5] == ':') {
                prefixed_[name.substr(6)].push_back(index_of(a.text()));
                pushed_.push_back({false, name.substr(6)});
            }
            return false;
        }
        return a.local_at != 0;
    }
    // The element's namespace; nothing when its prefix is bound to none
    // ("xml" and "xmlns" always are).
    std::optional<std::uint32_t> namespace_of(const tree::NodeRecord& r) const {
        if (r.colon == tree::kNone) return defaults_.empty() ? 0 : defaults_.back();
        const std::string_view p = r.string().substr(0, r.colon);
        if (p == "xml") return xml_ns_;
        if (p == "xmlns") return xmlns_ns_;
        if (auto it = prefixed_.find(p); it != prefixed_.end() && !it->second.empty()) return it->second.back();
        return std::nullopt;
    }
    // The first prefix among the attributes `own` bound to no namespace.
    std::optional<std::string_view> unbound_prefix(std::span<const tree::AttributeRecord> own) const {
        for (const tree::AttributeRecord& a : own) {
            if (a.local_at == 0) continue;
            const std::string_view p = a.qname().substr(0, a.local_at - 1);
            if (p == "xml" || p == "xmlns") continue;
            if (auto it = prefixed_.find(p); it == prefixed_.end() || it->second.empty()) return p;
        }
        return std::nullopt;
    }
    // The innermost element closed, its bindings gone.
    void leave() {
        open_.pop_back();
        const std::size_t mark = marks_.back();
        marks_.pop_back();
        while (pushed_.size() > mark) {
            if (pushed_.back().is_default)
                defaults_.pop_back();
            else
                prefixed_[pushed_.back().prefix].pop_back();
            pushed_.pop_back();
        }
    }
    std::size_t depth() const { return open_.size(); }
    std::uint32_t innermost() const { return open_.back().node; }

private:
    std::uint32_t index_of(std::string_view uri) {
        if (uri.empty()) return 0;
        auto [it, added] = uri_index_.try_emplace(uri, static_cast<std::uint32_t>(s_.uris.size()));
        if (added) s_.uris.push_back(uri);
        return it->second;
    }

    State& s_;
    std::uint32_t xml_ns_ = 0, xmlns_ns_ = 0;
    std::unordered_map<std::string_view, std::uint32_t> uri_index_;
    std::vector<std::uint32_t> defaults_;
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> prefixed_;
    struct Pushed {
        bool is_default;
        std::string_view prefix;
    };
    std::vector<Pushed> pushed_;
    std::vector<std::size_t> marks_;
    // The open elements' records and the last child linked to each; the
    // last node linked at the top.
    struct Open {
        std::uint32_t node;
        std::uint32_t last = tree::kNone;
    };
    std::vector<Open> open_;
    std::uint32_t top_last_ = tree::kNone;
};

std::optional<std::string> walk_elements(State& s, bool declared, bool& outside) {
    ++walks_made;
    const char* base = s.buffer.get();
    const std::size_t buffer_size = s.size + 1;
    std::size_t k = 0;
    std::unordered_set<std::string_view> names;
    std::optional<std::string> undeclared;
    s.ns.reserve(s.starts.size());
    s.nodes.reserve(static_cast<std::size_t>(s.counted));
    s.attributes.reserve(s.quoted);
    Linker links(s);
    // The element's record made and its attributes read once: its bindings
    // pushed, its names checked for repeats; the repeat's message, if any.
    auto enter = [&](pugi::xml_node e, std::size_t at, std::size_t ordinal) -> std::optional<std::string> {
        const auto first = static_cast<std::uint32_t>(s.attributes.size());
        {
            const Chars c = chars_of(e.name(), base, buffer_size, outside);
            tree::NodeRecord& r = links.add(true, c.chars, c.size);
            r.element = static_cast<std::uint32_t>(ordinal);
            r.first_attribute = first;
            if (const std::uint32_t colon = colon_in(r.chars, r.size); colon != r.size) r.colon = colon;
        }
        const auto self = static_cast<std::uint32_t>(s.nodes.size() - 1);
        links.open(self);
        std::size_t count = 0;
        bool prefixed_attribute = false, declares = false;
        for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
            const Chars n = chars_of(a.name(), base, buffer_size, outside);
            const Chars v = chars_of(a.value(), base, buffer_size, outside);
            const std::string_view name(n.chars, n.size);
            tree::AttributeRecord& ar = s.attributes.emplace_back();
            ar.name = n.chars;
            ar.name_size = n.size;
            ar.value = v.chars;
            ar.value_size = v.size;
            if (const std::uint32_t colon = colon_in(n.chars, n.size); colon != n.size) ar.local_at = colon + 1;
            ar.declaration = is_declaration(name);
            declares = declares || ar.declaration;
            if (count < kFewAttributes) {
                // The attributes recorded before this one.
                for (std::size_t i = first; i < first + count; ++i) {
                    const tree::AttributeRecord& before = s.attributes[i];
                    if (before.name_size == n.size && std::memcmp(before.name, n.chars, n.size) == 0)
                        return fmt::format("attribute {} repeated at byte {}", name, at);
                }
            }
            ++count;
            if (links.bind(ar)) prefixed_attribute = true;
        }
        tree::NodeRecord& r = s.nodes[self];
        r.attribute_count = static_cast<std::uint32_t>(s.attributes.size() - first);
        r.declares = declares;
        const std::span<const tree::AttributeRecord> own(s.attributes.data() + first, r.attribute_count);
        if (count > kFewAttributes)
            if (auto repeat = repeated_in_many(own, at, names)) return repeat;
        const std::string_view q = r.string();
        const std::optional<std::uint32_t> ns = links.namespace_of(r);
        if (!ns && declared && !undeclared)
            undeclared = fmt::format("the prefix {} is not declared at byte {}", q.substr(0, r.colon),
                                     q.data() - base - 1);
        if (declared && !undeclared && prefixed_attribute)
            if (auto p = links.unbound_prefix(own))
                undeclared = fmt::format("the prefix {} is not declared at byte {}", *p, q.data() - base - 1);
        s.ns.push_back(ns.value_or(0));
        return std::nullopt;
    };
    const std::string mismatch = "the elements found do not match the tags of the text";
    pugi::xml_node n = s.doc->first_child();
    while (n) {
        // Records are linked by 32-bit indices (texts of billions of nodes
        // or attributes are far past every limit the callers set).
        if (s.nodes.size() >= tree::kNone - 1 || s.attributes.size() >= tree::kNone - 1)
            return std::string("the text holds more nodes than the reader keeps");
        const bool element = n.type() == pugi::node_element;
        if (element) {
            const std::size_t at = static_cast<std::size_t>(n.name() - base);
            if (k >= s.starts.size() || at == 0 || s.starts[k] != at - 1) return mismatch;
            if (auto repeat = enter(n, at - 1, k)) return repeat;
            ++k;
            if (s.root == tree::kNone && links.depth() == 1) s.root = links.innermost();
        } else {
            const Chars c = chars_of(n.value(), base, buffer_size, outside);
            links.add(false, c.chars, c.size);
        }
        if (pugi::xml_node c = element ? n.first_child() : pugi::xml_node()) {
            n = c;
            continue;
        }
        for (;;) {
            if (n.type() == pugi::node_element) links.leave();
            if (pugi::xml_node sib = n.next_sibling()) {
                n = sib;
                break;
            }
            n = n.parent();
            if (!n || n.type() == pugi::node_document) {
                n = pugi::xml_node();
                break;
            }
        }
    }
    if (k != s.starts.size()) return mismatch;
    return undeclared;
}

// The bytes of names as the reading takes them: those a name may start
// with (letters, "_", ":" and every byte of a multi-byte character) and
// those it goes on with (digits, "." and "-" besides). A name of other
// bytes is left to the reference reading.
constexpr std::uint8_t kNameStart = 1, kNameMore = 2;
// Bytes a text run or a value may not point to as they stand: "&" (a
// reference), and the line ends and tabs that are converted.
constexpr std::uint8_t kChangesText = 4, kChangesValue = 8, kSpace = 16;
// The bytes a name goes on with but ":".
constexpr std::uint8_t kNamePlain = 32;
constexpr auto kBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool more = start || (c >= '0' && c <= '9') || c == '.' || c == '-';
        t[c] = static_cast<std::uint8_t>((start ? kNameStart : 0) | (more ? kNameMore : 0) |
                                         (more && c != ':' ? kNamePlain : 0));
    }
    t['&'] |= kChangesText | kChangesValue;
    t['\r'] |= kChangesText | kChangesValue | kSpace;
    t['\n'] |= kChangesValue | kSpace;
    t['\t'] |= kChangesValue | kSpace;
    t[' '] |= kSpace;
    return t;
}();
inline bool byte_is(char c, std::uint8_t what) { return (kBytes[static_cast<unsigned char>(c)] & what) != 0; }

// Past the ASCII letters from `from` among the sixteen bytes there (where
// the text has them): most names are letters alone.
inline std::size_t past_letters(const char* base, std::size_t from, std::size_t n) {
#if defined(__SSE2__)
    if (from + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
        // A letter is a byte that with bit 5 set lies from "a" to "z".
        const __m128i t = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t);
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(letter));
        return from + static_cast<std::size_t>(__builtin_ctz(other));
    }
#endif
    (void)base;
    (void)n;
    return from;
}

// The first "&" or carriage return at or after `from` (below `n`), or `n`.
inline std::size_t find_text_change(const char* base, std::size_t from, std::size_t n) {
#if defined(__SSE2__)
    while (from + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (m != 0) return from + static_cast<std::size_t>(__builtin_ctz(m));
        from += 16;
    }
#endif
    while (from < n && !byte_is(base[from], kChangesText)) ++from;
    return from;
}

// The first byte at or after `from` (below `n`) that closes a value quoted
// with `quote` or that the value changes ("&", tab, line feed, carriage
// return), or `n`. Sixteen bytes are looked at together wherever the text
// (of `size` bytes, `n` at most) has them, past `n` too: a value's stop
// mostly lies a few bytes before the end of its tag.
inline std::size_t find_value_stop(const char* base, std::size_t from, std::size_t n, char quote, std::size_t size) {
#if defined(__SSE2__)
    while (from < n && from + 16 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(quote)), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (m != 0) return std::min(n, from + static_cast<std::size_t>(__builtin_ctz(m)));
        from += 16;
    }
    if (from >= n) return n;
#endif
    (void)size;
    while (from < n && base[from] != quote && !byte_is(base[from], kChangesValue)) ++from;
    return from;
}

// Whether an attribute name declares a namespace ("xmlns" or "xmlns:...").
inline bool declares(const char* name, std::uint32_t size) {
    return size >= 5 && std::memcmp(name, "xmlns", 5) == 0 && (size == 5 || name[5] == ':');
}

// Writes the UTF-8 form of an XML character; the bytes written.
std::size_t put_utf8(std::uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The reference starting at the "&" of `rest` resolved into `out` (never
// more bytes than the reference takes): how many bytes of the text it
// takes, and how many it wrote; 0 taken when it is not one the reader
// resolves.
struct Resolved {
    std::size_t taken = 0;
    std::size_t written = 0;
};
Resolved resolve(std::string_view rest, char* out) {
    if (rest.size() >= 4 && rest[3] == ';' && rest[2] == 't' && (rest[1] == 'l' || rest[1] == 'g')) {
        out[0] = rest[1] == 'l' ? '<' : '>';
        return {4, 1};
    }
    if (rest.size() >= 5 && rest.compare(1, 4, "amp;") == 0) {
        out[0] = '&';
        return {5, 1};
    }
    if (rest.size() >= 6 && (rest.compare(1, 5, "quot;") == 0 || rest.compare(1, 5, "apos;") == 0)) {
        out[0] = rest[1] == 'q' ? '"' : '\'';
        return {6, 1};
    }
    if (rest.size() < 4 || rest[1] != '#') return {};
    const bool hex = rest[2] == 'x';
    std::size_t i = hex ? 3 : 2;
    const std::size_t first = i;
    std::uint32_t value = 0;
    for (; i < rest.size() && i < kMaxReferenceLength && rest[i] != ';'; ++i) {
        const char c = rest[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return {};
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF) return {};
    }
    if (i == first || i >= kMaxReferenceLength || i >= rest.size() || rest[i] != ';' || !xml_char(value)) return {};
    return {i + 1, put_utf8(value, out)};
}

// The reader of the text itself: one more pass of the tag scan, each tag's
// name and attributes read from its bytes into the records, which point
// into the text except for the texts and values the reading changes
// (references resolved, line ends made line feeds in texts, tabs and line
// ends made spaces in values), written to blocks of their own. The
// namespaces are worked out as they come, with a stack of bindings per
// prefix.
//
// It reads what it knows to read as pugixml reads it and gives up on the
// rest (markup of another shape, a tag cut off, a name of other bytes, an
// attribute repeated, an element left open, a prefix not declared where
// that refuses the text): such a text is then read through pugixml, which
// answers for it, faults and their messages included.
class Builder {
public:
    // Room for `nodes` and `attributes` records is reserved.
    // `in_place`, where given, is the text itself, writable: what changes
    // is written over the bytes it is read from (never more of them).
    Builder(std::string_view text, State& s, bool declared, std::size_t nodes, std::size_t attributes,
            char* in_place = nullptr)
        : t_(text), s_(s), declared_(declared), in_place_(in_place), links_(s) {
        s_.nodes.reserve(nodes);
        s_.ns.reserve(nodes / 2 + 1);
        s_.attributes.reserve(attributes);
    }

    void text(std::size_t b, std::size_t e) {
        if (links_.depth() != 0) add_text(b, e, false);
    }
    void other(tags::Item item, std::size_t b, std::size_t e, bool closed) {
        if (!closed) return give_up();
        switch (item) {
            case tags::Item::Comment:
                return;
            case tags::Item::Cdata:
                if (links_.depth() == 0) return give_up();
                return add_text(b + 9, e - 3, true);
            case tags::Item::Pi: {
                // A target name, then white space or the closing "?>".
                if (!byte_is(t_[b + 2], kNameStart)) return give_up();
                std::size_t q = b + 3;
                while (q < e && byte_is(t_[q], kNameMore)) ++q;
                if (q != e - 2 && !byte_is(t_[q], kSpace)) give_up();
                return;
            }
            case tags::Item::Declaration:
                return give_up();
        }
    }
    void start_tag(std::size_t b, std::size_t e, bool empty, bool closed);
    void end_tag(std::size_t b, std::size_t e, bool closed);
    bool stop() const { return gave_up_; }
    // Whether the text read whole into the records.
    bool read() const { return !gave_up_ && links_.depth() == 0 && s_.root != tree::kNone; }

private:
    void give_up() { gave_up_ = true; }
    // Room for `n` bytes of changed text, which stays where it is.
    char* room(std::size_t n) {
        if (n > s_.block_left) {
            constexpr std::size_t kBlock = 64 * 1024;
            const std::size_t size = std::max(kBlock, n);
            s_.blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            at_ = s_.blocks.back().get();
            s_.block_left = size;
        }
        return at_;
    }
    void used(std::size_t n) {
        at_ += n;
        s_.block_left -= n;
    }
    // The bytes from `b` to `e` as a text node or attribute value reads them
    // (`value`: tabs and line ends become spaces; otherwise, for a text
    // outside CDATA, references resolve), pointing into the text when none
    // change. False when a reference does not resolve.
    bool chars_of(std::size_t b, std::size_t e, bool value, bool references, const char*& chars, std::uint32_t& size);
    void add_text(std::size_t b, std::size_t e, bool cdata) {
        const char* chars;
        std::uint32_t size;
        if (!chars_of(b, e, false, !cdata, chars, size)) return give_up();
        if (!room_for_records()) return give_up();
        links_.add(false, chars, size);
    }
    bool room_for_records() const {
        // Records are linked by 32-bit indices.
        return s_.nodes.size() < tree::kNone - 1 && s_.attributes.size() < tree::kNone - 1;
    }
    // The element's bindings, repeats and namespace, once its attributes
    // are recorded; false to give up.
    bool enter(std::uint32_t self, std::size_t first);

    std::string_view t_;
    State& s_;
    bool declared_;
    bool gave_up_ = false;
    char* in_place_ = nullptr;
    char* at_ = nullptr;
    std::uint32_t ordinal_ = 0;
    std::unordered_set<std::string_view> names_;
    Linker links_;
};

bool Builder::chars_of(std::size_t b, std::size_t e, bool value, bool references, const char*& chars,
                       std::uint32_t& size) {
    const char* base = t_.data();
    std::size_t i = b;
    if (value) {
        while (i < e && !byte_is(base[i], kChangesValue)) ++i;
    } else if (references) {
        i = find_text_change(base, b, e);
    } else {
        const void* cr = std::memchr(base + b, '\r', e - b);
        i = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : e;
    }
    if (i == e) {
        chars = base + b;
        size = static_cast<std::uint32_t>(e - b);
        return true;
    }
    // What changes never grows: a reference writes fewer bytes than it
    // takes, a line end at most one. The runs between the bytes that change
    // are copied sixteen bytes at a time, which may write up to sixteen
    // bytes past the run (the room has them); over the text itself they are
    // moved whole (the bytes written never pass the bytes read).
    char* const out = in_place_ ? in_place_ + b : room(e - b + 16);
    if (!in_place_) std::memcpy(out, base + b, i - b);
    std::size_t w = i - b;
    // The byte at `i` that changes, written at `w`; false when it starts a
    // reference that does not resolve.
    const auto change = [&]() {
        const char c = base[i];
        if (c == '&' && (value || references)) {
            // "&lt;" and "&gt;", which most references are, at once.
            if (e - i >= 4 && base[i + 3] == ';' && base[i + 2] == 't' && (base[i + 1] == 'l' || base[i + 1] == 'g')) {
                out[w++] = base[i + 1] == 'l' ? '<' : '>';
                i += 4;
                return true;
            }
            const Resolved r = resolve(t_.substr(i, e - i), out + w);
            if (r.taken == 0) return false;
            i += r.taken;
            w += r.written;
        } else if (c == '\r') {
            out[w++] = value ? ' ' : '\n';
            ++i;
            if (i < e && base[i] == '\n') ++i;
        } else if (value && (c == '\n' || c == '\t')) {
            out[w++] = ' ';
            ++i;
        } else {
            out[w++] = c;
            ++i;
        }
        return true;
    };
    while (in_place_ && i < e) {
        if (!change()) return false;
        std::size_t next = e;
        if (value) {
            next = i;
            while (next < e && !byte_is(base[next], kChangesValue)) ++next;
        } else if (references) {
            next = find_text_change(base, i, e);
        } else if (const void* cr = std::memchr(base + i, '\r', e - i)) {
            next = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
        }
        std::memmove(out + w, base + i, next - i);
        w += next - i;
        i = next;
    }
    while (!in_place_ && i < e) {
        if (!change()) return false;
        // The run to the next byte that changes.
#if defined(__SSE2__)
        while (i + 16 <= e) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
            __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
            if (value || references) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
            if (value)
                hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), v);
            const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
            if (m != 0) {
                const auto k = static_cast<std::size_t>(__builtin_ctz(m));
                i += k;
                w += k;
                break;
            }
            i += 16;
            w += 16;
        }
#endif
    }
    if (!in_place_) used(w);
    chars = out;
    size = static_cast<std::uint32_t>(w);
    return true;
}

void Builder::start_tag(std::size_t b, std::size_t e, bool empty, bool closed) {
    // The tag ends at its ">", the last byte of `e`, which no name or
    // white space holds: the loops below stop there at the latest.
    if (!closed || !room_for_records()) return give_up();
    const char* base = t_.data();
    if (!byte_is(base[b + 1], kNameStart)) return give_up();
    // A name, and where its first ":" stands (none: its end): the bytes
    // before a ":", then the rest, each from its run of letters on.
    const std::size_t n = t_.size();
    const auto name_at = [&](std::size_t& q) {
        q = past_letters(base, q, n);
        while (byte_is(base[q], kNamePlain)) ++q;
        if (base[q] != ':') return q;
        const std::size_t colon = q;
        q = past_letters(base, q + 1, n);
        while (byte_is(base[q], kNameMore)) ++q;
        return colon;
    };
    std::size_t q = b + 1;
    const std::size_t element_colon = name_at(q);
    const auto self = static_cast<std::uint32_t>(s_.nodes.size());
    const std::size_t first = s_.attributes.size();
    {
        tree::NodeRecord& r = links_.add(true, base + b + 1, static_cast<std::uint32_t>(q - b - 1));
        r.element = ordinal_++;
        r.first_attribute = static_cast<std::uint32_t>(first);
        if (element_colon != q) r.colon = static_cast<std::uint32_t>(element_colon - b - 1);
    }
    links_.open(self);
    if (s_.root == tree::kNone) s_.root = self;
    for (;;) {
        bool spaced = false;
        while (byte_is(base[q], kSpace)) {
            ++q;
            spaced = true;
        }
        const char c = base[q];
        if (c == '>') {
            if (q != e - 1 || empty) return give_up();
            break;
        }
        if (c == '/') {
            if (q + 2 != e || !empty) return give_up();
            break;
        }
        if (!spaced || !byte_is(c, kNameStart) || s_.attributes.size() >= tree::kNone - 1) return give_up();
        const std::size_t name = q;
        const std::size_t attribute_colon = name_at(q);
        const std::size_t name_end = q;
        while (byte_is(base[q], kSpace)) ++q;
        if (base[q] != '=') return give_up();
        ++q;
        while (byte_is(base[q], kSpace)) ++q;
        const char quote = base[q];
        if (quote != '"' && quote != '\'') return give_up();
        // The value: as written up to its closing quote, unless a byte
        // before it changes.
        const std::size_t v = q + 1;
        const std::size_t stop = find_value_stop(base, v, e - 1, quote, n);
        if (stop >= e - 1) return give_up();
        tree::AttributeRecord& a = s_.attributes.emplace_back();
        a.name = base + name;
        a.name_size = static_cast<std::uint32_t>(name_end - name);
        if (attribute_colon != name_end) a.local_at = static_cast<std::uint32_t>(attribute_colon - name + 1);
        a.declaration = declares(a.name, a.name_size);
        std::size_t v_end = stop;
        if (base[stop] == quote) {
            a.value = base + v;
            a.value_size = static_cast<std::uint32_t>(stop - v);
        } else {
            v_end = tags::find_byte(base, stop, e - 1, quote);
            if (v_end >= e - 1 || !chars_of(v, v_end, true, true, a.value, a.value_size)) return give_up();
        }
        q = v_end + 1;
    }
    if (!enter(self, first)) return give_up();
    if (empty) links_.leave();
}

bool Builder::enter(std::uint32_t self, std::size_t first) {
    tree::NodeRecord& r = s_.nodes[self];
    const std::span<const tree::AttributeRecord> own(s_.attributes.data() + first, s_.attributes.size() - first);
    r.attribute_count = static_cast<std::uint32_t>(own.size());
    bool prefixed_attribute = false, declares = false;
    if (own.size() > kFewAttributes) {
        names_.clear();
        for (const tree::AttributeRecord& a : own)
            if (!names_.insert(a.qname()).second) return false;
    }
    for (std::size_t k = 0; k < own.size(); ++k) {
        const tree::AttributeRecord& a = own[k];
        if (own.size() <= kFewAttributes)
            for (std::size_t i = 0; i < k; ++i)
                if (own[i].name_size == a.name_size && std::memcmp(own[i].name, a.name, a.name_size) == 0)
                    return false;
        declares = declares || a.declaration;
        if (links_.bind(a)) prefixed_attribute = true;
    }
    r.declares = declares;
    const std::optional<std::uint32_t> ns = links_.namespace_of(r);
    if (declared_ && (!ns || (prefixed_attribute && links_.unbound_prefix(own)))) return false;
    s_.ns.push_back(ns.value_or(0));
    return true;
}

void Builder::end_tag(std::size_t b, std::size_t e, bool closed) {
    if (!closed || links_.depth() == 0) return give_up();
    // The open element's name, as written, then white space to the ">".
    const tree::NodeRecord& r = s_.nodes[links_.innermost()];
    const char* base = t_.data();
    std::size_t q = b + 2;
    if (e - q < r.size + 1 || std::memcmp(base + q, r.chars, r.size) != 0) return give_up();
    q += r.size;
    while (byte_is(base[q], kSpace)) ++q;
    if (q != e - 1) return give_up();
    links_.leave();
}

// The range sink and the reader in one pass: the range sink's checks come
// first (and stop the scan), the reader reads each item while it knows how.
// A text or start tag the reader read whole had each of its references
// resolved, which the range sink's check of them would accept: that check
// is made only for an item the reader did not read.
class ReadSink {
public:
    ReadSink(RangeSink& ranges, Builder& builder) : ranges_(ranges), builder_(builder) {}
    void text(std::size_t b, std::size_t e) {
        ranges_.text(b, e, false);
        if (ranges_.stop()) return;
        if (!builder_.stop()) builder_.text(b, e);
        if (builder_.stop()) ranges_.check_references(b, e);
    }
    void other(tags::Item item, std::size_t b, std::size_t e, bool closed) {
        ranges_.other(item, b, e, closed);
        if (!ranges_.stop() && !builder_.stop()) builder_.other(item, b, e, closed);
    }
    void start_tag(std::size_t b, std::size_t e, bool empty, bool closed) {
        ranges_.start_tag(b, e, empty, closed, false);
        if (ranges_.stop()) return;
        if (!builder_.stop()) builder_.start_tag(b, e, empty, closed);
        if (builder_.stop()) ranges_.check_references(b, e);
    }
    void end_tag(std::size_t b, std::size_t e, bool closed) {
        ranges_.end_tag(b, e, closed);
        if (!ranges_.stop() && !builder_.stop()) builder_.end_tag(b, e, closed);
    }
    void quoted_value() { ranges_.quoted_value(); }
    bool stop() const { return ranges_.stop(); }

private:
    RangeSink& ranges_;
    Builder& builder_;
};

// The reader's pass over a copy of the text, whose range scan is done.
[[gnu::noinline]] void scan_copy(std::string_view text, Builder& builder) { tags::scan(text, builder); }

// The one pass of the reader, kept out of line as the range scan is.
[[gnu::noinline]] void scan_records(std::string_view text, ReadSink& sink) { tags::scan(text, sink); }

}  // namespace

bool resolves_reference(std::string_view text) { return known_reference(text); }

Document::Document() : s_(std::make_unique<State>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::uint64_t Document::texts_read() { return texts_given; }
std::uint64_t Document::tree_walks() { return walks_made; }
std::uint64_t Document::parser_trees() { return trees_built; }
std::uint64_t Document::copies_made() { return texts_copied; }
std::uint64_t Document::references_checked() { return references_looked_at; }

std::expected<Document, std::string> Document::parse(std::string_view text, Options options) {
    ++texts_given;
    Document d;
    State& s = *d.s_;
    using Fault = Options::Fault;
    const auto refuse = [&](Fault kind, std::string message) -> std::expected<Document, std::string> {
        if (options.fault) *options.fault = kind;
        return std::unexpected(std::move(message));
    };
    if (options.fault) *options.fault = Fault::None;
    if (text.size() >= kMaxTextBytes)
        return refuse(Fault::Other, fmt::format("the text is {} bytes, past the {} the reader takes", text.size(),
                                                kMaxTextBytes - 1));
    if (auto bad = bad_character(text)) return refuse(Fault::Character, std::move(*bad));
    RangeSink sink(text, s, options.max_nodes, options.max_depth, options.watch);
    // The records point into the caller's string where it is given or
    // lent (read in the range scan's own pass), otherwise into a copy of
    // the text made
    // once the scan finds nothing to refuse (read in a pass of their own,
    // what changes written over the copy's bytes).
    const std::shared_ptr<const std::string>& owner = options.owner;
    const bool held = !options.reference &&
                      (options.borrowed || (owner && text.data() >= owner->data() &&
                                            text.data() + text.size() <= owner->data() + owner->size()));
    std::optional<Builder> builder;
    if (held) {
        // Reserved for a text of the usual density, before the counts are
        // known (room reserved and not used is never touched); a denser
        // text grows the records.
        const std::size_t nodes = static_cast<std::size_t>(std::min<std::uint64_t>(options.max_nodes, text.size() / 32));
        builder.emplace(text, s, options.declared_prefixes, nodes + 1, text.size() / 64 + 1);
        ReadSink both(sink, *builder);
        scan_records(text, both);
    } else {
        scan_tags(text, sink);
    }
    if (options.scanned) *options.scanned = {sink.nesting(), !sink.error()};
    if (options.watch_spanned) *options.watch_spanned = sink.watch_spanned();
    if (sink.error())
        return refuse(sink.reference_fault() ? Fault::Reference : Fault::Other, std::move(*sink.error()));
    if (s.starts.empty()) return refuse(Fault::Other, std::string("no document element"));

    s.size = text.size();
    const auto copy = [&] {
        ++texts_copied;
        s.buffer = std::make_unique_for_overwrite<char[]>(text.size() + 1);
        std::memcpy(s.buffer.get(), text.data(), text.size());
        s.buffer[text.size()] = 0;
    };
    if (held && builder->read()) {
        s.held = owner;
        ++walks_made;
        return d;
    }
    if (!held && !options.reference) {
        copy();
        const std::string_view own(s.buffer.get(), text.size());
        builder.emplace(own, s, options.declared_prefixes, static_cast<std::size_t>(s.counted), s.quoted,
                        s.buffer.get());
        scan_copy(own, *builder);
        if (builder->read()) {
            ++walks_made;
            return d;
        }
    }
    // Read through pugixml, which answers for the text.
    builder.reset();
    s.nodes.clear();
    s.attributes.clear();
    s.ns.clear();
    s.uris.clear();
    s.root = tree::kNone;
    s.blocks.clear();
    s.block_left = 0;
    copy();
    ++trees_built;
    s.doc = std::make_unique<pugi::xml_document>();
    constexpr unsigned kParse = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                pugi::parse_eol | pugi::parse_ws_pcdata;
    const pugi::xml_parse_result r =
        s.doc->load_buffer_inplace(s.buffer.get(), text.size(), kParse, pugi::encoding_utf8);
    if (!r) return refuse(Fault::Other, fmt::format("{} at byte {}", lower_first(r.description()), r.offset));
    bool outside = false;
    if (auto bad = walk_elements(s, options.declared_prefixes, outside)) return refuse(Fault::Other, std::move(*bad));
    // The records hold what the handles read: pugixml's tree is let go
    // unless some name or text of it lies outside the buffer.
    if (!outside) s.doc.reset();

    return d;
}

const tree::Tree& Document::records() const { return *s_; }

Node Document::root() const {
    if (s_->root == tree::kNone) return {};
    return Node(s_.get(), &s_->nodes[s_->root]);
}
std::uint64_t Document::node_count() const { return s_->counted; }
bool Document::holds_parser_tree() const { return s_->doc && s_->doc->first_child(); }

Node Node::next_in(const Node& scope) const {
    if (!r_) return {};
    if (r_->first_child != tree::kNone) return wrap(r_->first_child);
    const tree::NodeRecord* n = r_;
    while (n && n != scope.r_) {
        if (n->next_sibling != tree::kNone) return wrap(n->next_sibling);
        n = n->parent == tree::kNone ? nullptr : &t_->nodes[n->parent];
    }
    return {};
}

std::optional<std::string_view> Node::uri_for(std::optional<std::string_view> prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    if (prefix == "xmlns") return kXmlnsNamespace;
    for (Node e = *this; e.is_element(); e = e.parent()) {
        for (const tree::AttributeRecord& a : e.own_attributes()) {
            const std::string_view name = a.qname();
            if (!prefix ? name == "xmlns" : (name.size() == 6 + prefix->size() && name.starts_with("xmlns:") &&
                                             name.substr(6) == *prefix))
                return a.text();
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> Node::namespace_uri() const {
    if (is_element()) {
        const State& s = *static_cast<const State*>(t_);
        if (r_->element < s.ns.size()) {
            const std::uint32_t k = s.ns[r_->element];
            if (k == 0) return std::nullopt;
            return s.uris[k];
        }
    }
    auto uri = uri_for(prefix());
    if (!uri || uri->empty()) return std::nullopt;
    return uri;
}

std::vector<Attribute> Node::attributes() const {
    std::vector<Attribute> out;
    for (const tree::AttributeRecord& a : own_attributes()) {
        if (a.declaration) continue;
        Attribute at{a.qname(), a.qname(), std::nullopt, a.text()};
        if (a.local_at != 0) {
            at.local = a.local();
            at.ns = uri_for(a.qname().substr(0, a.local_at - 1));
        }
        out.push_back(at);
    }
    return out;
}

std::size_t Node::attribute_count() const {
    std::size_t n = 0;
    for (const tree::AttributeRecord& a : own_attributes())
        if (!a.declaration) ++n;
    return n;
}

std::vector<Binding> Node::namespaces() const {
    std::vector<Binding> out;
    auto seen = [&](std::optional<std::string_view> p) {
        return std::any_of(out.begin(), out.end(), [&](const Binding& b) { return b.prefix == p; });
    };
    for (Node e = *this; e.is_element(); e = e.parent()) {
        for (const tree::AttributeRecord& a : e.own_attributes()) {
            if (!a.declaration) continue;
            const std::string_view name = a.qname();
            std::optional<std::string_view> p;
            if (name.size() > 5) p = name.substr(6);
            if (p == "xml" || p == "xmlns" || seen(p)) continue;
            out.push_back({p, a.text()});
        }
    }
    out.push_back({std::string_view("xml"), kXmlNamespace});
    return out;
}

std::optional<std::string_view> Node::prefix_for(std::string_view uri) const {
    for (const Binding& b : namespaces())
        if (b.prefix && !b.prefix->empty() && b.uri == uri) return b.prefix;
    return std::nullopt;
}

Range Node::range() const {
    if (!is_element()) return {};
    const State& s = *static_cast<const State*>(t_);
    if (r_->element >= s.starts.size()) return {};
    return {s.starts[r_->element], s.ends[r_->element]};
}

}  // namespace dovel_xfa::xml
