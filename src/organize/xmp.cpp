#include "organize/xmp.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "organize/pdfx.h"
#include "organize/text.h"

namespace dovel_organize::xmp {

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Bytes an entity body may have between & and ;.
constexpr std::size_t kMaxEntityBody = 11;

// The state of the attribute scan: inside a tag, and which quote is open.
struct Scan {
    bool in_tag = false;
    char quote = 0;
    std::size_t at = 0;  // the state holds for the text before this offset

    void advance(std::string_view p, std::size_t to) {
        for (std::size_t i = at; i < to; ++i) {
            char c = p[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '<') {
                in_tag = true;
            } else if (c == '>') {
                in_tag = false;
            } else if (in_tag && (c == '\'' || c == '"')) {
                quote = c;
            }
        }
        at = std::max(at, to);
    }
};

bool ends_tag_name(std::string_view p, std::size_t i) {
    return p[i] == '/' || p[i] == '>' || text::space_at(p, i) != 0;
}

// The first `<name` match from `from` whose next character is white space,
// `/` or `>`, as an element span; none when that match has no end.
std::optional<ElementSpan> find_element(std::string_view p, std::string_view needle,
                                        std::string_view closing, std::size_t from) {
    std::size_t pos = from;
    for (;;) {
        std::size_t m = p.find(needle, pos);
        if (m == npos) return std::nullopt;
        std::size_t after = m + needle.size();
        if (after >= p.size()) return std::nullopt;
        if (!ends_tag_name(p, after)) {
            pos = after;
            continue;
        }
        std::size_t gt = p.find('>', after);
        if (gt == npos) return std::nullopt;
        if (p[gt - 1] == '/') return ElementSpan{m, gt + 1};
        std::size_t close = p.find(closing, gt);
        if (close == npos) return std::nullopt;
        return ElementSpan{m, close + closing.size()};
    }
}

std::string closing_tag(std::string_view name) { return fmt::format("</{}>", name); }
std::string opening(std::string_view name) { return fmt::format("<{}", name); }

// The first attribute of that name from `from`, the scan state holding for
// the text before `from`.
std::optional<AttributeSpan> find_attribute(std::string_view p, std::string_view name,
                                            std::size_t from, Scan& scan) {
    std::size_t pos = from;
    for (;;) {
        std::size_t o = p.find(name, pos);
        if (o == npos) return std::nullopt;
        pos = o + name.size();
        scan.advance(p, o);
        if (o == 0 || !text::space_before(p, o) || !scan.in_tag || scan.quote) continue;
        std::size_t i = text::skip_space(p, o + name.size());
        if (i >= p.size() || p[i] != '=') continue;
        i = text::skip_space(p, i + 1);
        if (i >= p.size() || (p[i] != '"' && p[i] != '\'')) continue;
        char q = p[i];
        std::size_t close = p.find(q, i + 1);
        if (close == npos) return std::nullopt;
        std::size_t start = o;
        while (std::size_t n = text::space_before(p, start)) start -= n;
        return AttributeSpan{start, i + 1, close, q};
    }
}

// A text cut in place: the bytes before `w_` are final, the window runs
// from `r_` to the end, and the bytes between are free. After a cut, a few
// final bytes move back to just before the window so that a search can see
// text the cut has joined. Each byte moves a bounded number of times, and no
// second buffer is needed.
class Splicer {
public:
    explicit Splicer(std::string& text) : buf_(text) {}
    std::string_view window() const { return std::string_view(buf_).substr(r_); }
    // Cuts [s, e) of the window (s < e); up to `back` bytes before the cut
    // rejoin the window. Returns how many did.
    std::size_t cut(std::size_t s, std::size_t e, std::size_t back) {
        char* d = buf_.data();
        if (w_ != r_) std::memmove(d + w_, d + r_, s);
        w_ += s;
        r_ += e;
        std::size_t k = std::min(back, w_);
        std::memmove(d + r_ - k, d + w_ - k, k);
        w_ -= k;
        r_ -= k;
        return k;
    }
    // Closes the gap: the text holds the final bytes and the window.
    void finish() {
        if (w_ == r_) return;
        char* d = buf_.data();
        std::memmove(d + w_, d + r_, buf_.size() - r_);
        buf_.resize(w_ + buf_.size() - r_);
        r_ = w_;
    }

private:
    std::string& buf_;
    std::size_t w_ = 0;
    std::size_t r_ = 0;
};

// How far before an attribute cut at `start` an occurrence of the name may
// begin that the cut can make valid: a prefix of the name right before the
// cut, or the name, white space and `=` right before it.
std::size_t rejoin_length(std::string_view w, std::size_t start, std::string_view name) {
    std::size_t best = 0;
    for (std::size_t j = std::min(name.size(), start); j > 0; --j) {
        if (w.substr(start - j, j) == name.substr(0, j)) {
            best = j;
            break;
        }
    }
    if (start > 0 && w[start - 1] == '=') {
        std::size_t i = start - 1;
        while (std::size_t n = text::space_before(w, i)) i -= n;
        if (i >= name.size() && w.substr(i - name.size(), name.size()) == name) {
            best = std::max(best, start - (i - name.size()));
        }
    }
    return best;
}

// Longest white-space character, in bytes (U+3000 and friends).
constexpr std::size_t kLookBehind = 4;

bool remove_elements(std::string& text, std::string_view name) {
    std::string needle = opening(name), closing = closing_tag(name);
    Splicer sp(text);
    bool any = false;
    while (auto e = find_element(sp.window(), needle, closing, 0)) {
        sp.cut(e->start, e->end, needle.size() + kLookBehind);
        any = true;
    }
    sp.finish();
    return any;
}

bool remove_attributes(std::string& text, std::string_view name) {
    Splicer sp(text);
    bool any = false;
    Scan scan;
    std::size_t from = 0;
    while (auto a = find_attribute(sp.window(), name, from, scan)) {
        std::size_t back = rejoin_length(sp.window(), a->start, name);
        std::size_t kept = sp.cut(a->start, a->value_end + 1, back + kLookBehind);
        from = kept - std::min(back, kept);
        // Only name bytes, white space and `=` lie between `from` and the cut,
        // and the cut attribute stood inside a tag outside quotes.
        scan = Scan{true, 0, from};
        any = true;
    }
    sp.finish();
    return any;
}

std::optional<std::string> parse_code_point(std::string_view body) {
    std::uint64_t v = 0;
    if (body.size() >= 2 && body[0] == '#' && (body[1] == 'x' || body[1] == 'X')) {
        auto digits = body.substr(2);
        if (digits.empty()) return std::nullopt;
        for (char c : digits) {
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint64_t>(d);
        }
    } else if (!body.empty() && body[0] == '#') {
        auto digits = body.substr(1);
        if (digits.empty()) return std::nullopt;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
    } else {
        return std::nullopt;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    std::string out;
    text::append_utf8(out, static_cast<char32_t>(v));
    return out;
}

std::optional<std::string> entity(std::string_view body) {
    if (body == "lt") return "<";
    if (body == "gt") return ">";
    if (body == "amp") return "&";
    if (body == "quot") return "\"";
    if (body == "apos") return "'";
    return parse_code_point(body);
}

std::string element_text(std::string_view name, Form form, std::string_view escaped) {
    switch (form) {
        case Form::Alt:
            return fmt::format("<{0}><rdf:Alt><rdf:li xml:lang=\"x-default\">{1}</rdf:li></rdf:Alt></{0}>",
                               name, escaped);
        case Form::Seq:
            return fmt::format("<{0}><rdf:Seq><rdf:li>{1}</rdf:li></rdf:Seq></{0}>", name, escaped);
        case Form::Text: break;
    }
    return fmt::format("<{0}>{1}</{0}>", name, escaped);
}

std::optional<std::string> non_blank(std::optional<std::string> v) {
    if (!v || text::trim(*v).empty()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<Property> property(std::string_view key) {
    auto p = [](std::string_view n, std::string_view ns, Form f) {
        return Property{std::string(n), std::string(ns), f};
    };
    if (key == "Title") return p("dc:title", kDcUri, Form::Alt);
    if (key == "Author") return p("dc:creator", kDcUri, Form::Seq);
    if (key == "Subject") return p("dc:description", kDcUri, Form::Alt);
    if (key == "Creator") return p("xmp:CreatorTool", kXmpUri, Form::Text);
    if (key == "Keywords") return p("pdf:Keywords", kPdfUri, Form::Text);
    if (key == "Producer") return p("pdf:Producer", kPdfUri, Form::Text);
    return std::nullopt;
}

std::optional<ElementSpan> element_span(std::string_view packet, std::string_view name) {
    return find_element(packet, opening(name), closing_tag(name), 0);
}

std::optional<AttributeSpan> attribute_span(std::string_view packet, std::string_view name) {
    if (name.empty()) return std::nullopt;
    Scan scan;
    return find_attribute(packet, name, 0, scan);
}

std::vector<Item> list_items(std::string_view c) {
    constexpr std::string_view kOpen = "<rdf:li", kClose = "</rdf:li>", kLang = "xml:lang=";
    std::vector<Item> items;
    std::size_t pos = 0;
    for (;;) {
        std::size_t m = c.find(kOpen, pos);
        if (m == npos) break;
        std::size_t after = m + kOpen.size();
        if (after >= c.size() || !ends_tag_name(c, after)) {
            pos = after;
            continue;
        }
        std::size_t gt = c.find('>', after);
        if (gt == npos) break;
        std::string_view attrs = c.substr(after, gt - after);
        Item item;
        if (std::size_t l = attrs.find(kLang); l != npos) {
            std::size_t q = l + kLang.size();
            if (q < attrs.size() && (attrs[q] == '"' || attrs[q] == '\'')) {
                std::size_t end = attrs.find(attrs[q], q + 1);
                if (end != npos) item.lang = std::string(attrs.substr(q + 1, end - q - 1));
            }
        }
        if (gt > after && c[gt - 1] == '/') {
            items.push_back(std::move(item));
            pos = gt + 1;
            continue;
        }
        std::size_t close = c.find(kClose, gt + 1);
        if (close == npos) break;
        item.text = std::string(c.substr(gt + 1, close - gt - 1));
        items.push_back(std::move(item));
        pos = close;
    }
    return items;
}

std::optional<std::string> text_value(std::string_view raw) {
    auto t = text::trim(raw);
    if (t.find('<') != npos) return std::nullopt;
    return unescape(t);
}

std::string unescape(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t amp = t.find('&', i);
        if (amp == npos) {
            out.append(t.substr(i));
            break;
        }
        out.append(t.substr(i, amp - i));
        std::size_t semi = t.find(';', amp + 1);
        if (semi != npos && semi - amp - 1 <= kMaxEntityBody) {
            if (auto r = entity(t.substr(amp + 1, semi - amp - 1))) {
                out += *r;
                i = semi + 1;
                continue;
            }
        }
        out.push_back('&');
        i = amp + 1;
    }
    return out;
}

std::optional<std::string> get_property(std::string_view packet, std::string_view name, Form form) {
    if (auto e = element_span(packet, name)) {
        std::string_view el = packet.substr(e->start, e->end - e->start);
        std::size_t gt = el.find('>');
        if (el[gt - 1] == '/') return std::nullopt;
        std::size_t content_end = el.size() - closing_tag(name).size();
        std::string_view content = el.substr(gt + 1, content_end - gt - 1);
        auto items = list_items(content);
        if (items.empty()) return non_blank(text_value(content));
        if (form == Form::Alt) {
            const Item* pick = &items.front();
            for (const auto& it : items) {
                if (it.lang && *it.lang == "x-default") {
                    pick = &it;
                    break;
                }
            }
            return non_blank(text_value(pick->text));
        }
        std::string joined;
        for (const auto& it : items) {
            auto v = text_value(it.text);
            if (!v || v->empty()) continue;
            if (!joined.empty()) joined += "; ";
            joined += *v;
        }
        return non_blank(std::move(joined));
    }
    if (auto a = attribute_span(packet, name)) {
        return non_blank(
            unescape(text::trim(packet.substr(a->value_start, a->value_end - a->value_start))));
    }
    return std::nullopt;
}

std::optional<std::string> set_property(std::string_view packet, std::string_view name,
                                        std::string_view namespace_uri, Form form,
                                        std::string_view value) {
    std::string escaped = value.empty() ? std::string() : pdfx::esc(value);
    std::string element = value.empty() ? std::string() : element_text(name, form, escaped);
    if (auto e = element_span(packet, name)) {
        std::string out;
        out.reserve(packet.size() - (e->end - e->start) + element.size());
        out.append(packet.substr(0, e->start));
        out.append(element);
        out.append(packet.substr(e->end));
        return out;
    }
    auto a = attribute_span(packet, name);
    if (!a) {
        if (value.empty()) return std::nullopt;
        return insert_description(packet, name, namespace_uri, element);
    }
    if (!value.empty() && form == Form::Text) {
        std::string out;
        out.reserve(packet.size() + escaped.size());
        out.append(packet.substr(0, a->value_start));
        if (a->quote == '\'') {
            for (char c : escaped) {
                if (c == '\'') {
                    out += "&apos;";
                } else {
                    out.push_back(c);
                }
            }
        } else {
            out.append(escaped);
        }
        out.append(packet.substr(a->value_end));
        return out;
    }
    std::string removed;
    removed.reserve(packet.size());
    removed.append(packet.substr(0, a->start));
    removed.append(packet.substr(a->value_end + 1));
    if (value.empty()) return removed;
    return insert_description(removed, name, namespace_uri, element);
}

std::optional<std::string> insert_description(std::string_view packet, std::string_view name,
                                              std::string_view namespace_uri,
                                              std::string_view element) {
    std::string_view prefix = name.substr(0, name.find(':'));
    std::size_t rdf_end = packet.rfind("</rdf:RDF>");
    if (rdf_end == npos) return std::nullopt;
    std::string about;
    if (auto a = attribute_span(packet, "rdf:about")) {
        for (char c : packet.substr(a->value_start, a->value_end - a->value_start)) {
            if (c == '"') {
                about += "&quot;";
            } else {
                about.push_back(c);
            }
        }
    }
    std::string desc = fmt::format("<rdf:Description rdf:about=\"{}\" xmlns:{}=\"{}\">{}</rdf:Description>\n",
                                   about, prefix, namespace_uri, element);
    std::string out;
    out.reserve(packet.size() + desc.size());
    out.append(packet.substr(0, rdf_end));
    out.append(desc);
    out.append(packet.substr(rdf_end));
    return out;
}

bool binds_prefix_elsewhere(std::string_view p) {
    constexpr std::string_view kDecl = "xmlns:pdfx";
    std::size_t pos = 0;
    for (;;) {
        std::size_t m = p.find(kDecl, pos);
        if (m == npos) return false;
        pos = m + kDecl.size();
        std::size_t i = text::skip_space(p, pos);
        if (i >= p.size() || p[i] != '=') continue;
        i = text::skip_space(p, i + 1);
        if (i >= p.size() || (p[i] != '"' && p[i] != '\'')) continue;
        std::size_t close = p.find(p[i], i + 1);
        if (close == npos) return true;
        if (p.substr(i + 1, close - i - 1) != kPdfxUri) return true;
    }
}

bool remove_all_in_place(std::string& text, std::string_view name) {
    if (name.empty() || text.find(name) == npos) return false;
    bool any = false;
    // Elements go first, as `set_property` prefers them; a removed attribute
    // can join text into a new element, so the two passes repeat until both
    // find nothing.
    for (;;) {
        any |= remove_elements(text, name);
        if (!remove_attributes(text, name)) break;
        any = true;
    }
    return any;
}

std::optional<std::string> remove_all(std::string_view packet, std::string_view name) {
    if (name.empty() || packet.find(name) == npos) return std::nullopt;
    std::string text(packet);
    if (!remove_all_in_place(text, name)) return std::nullopt;
    return text;
}

}  // namespace dovel_organize::xmp
