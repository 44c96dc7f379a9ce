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

// A text cut in place, addressed by logical positions: the bytes before
// `w_` are final, the window (the rest of the logical text) is stored from
// `r_` on, and the bytes between are free. After a cut, a few final bytes
// move back to just before the window so that a search can see text the cut
// has joined; `rewind` moves more of them when a search must start earlier.
// No second buffer is needed.
class Splicer {
public:
    explicit Splicer(std::string& text) : buf_(text) {}
    std::size_t size() const { return w_ + (buf_.size() - r_); }
    // The logical position of the window's first byte.
    std::size_t start() const { return w_; }
    std::string_view window() const { return std::string_view(buf_).substr(r_); }
    // Makes the window start at `p` or earlier.
    void rewind(std::size_t p) {
        if (p >= w_) return;
        const std::size_t n = w_ - p;
        char* d = buf_.data();
        std::memmove(d + r_ - n, d + p, n);
        w_ = p;
        r_ -= n;
    }
    // Cuts [s, e) (start() <= s < e <= size()); up to `back` bytes before
    // the cut rejoin the window. Returns how many did.
    std::size_t cut(std::size_t s, std::size_t e, std::size_t back) {
        char* d = buf_.data();
        const std::size_t ws = s - w_, we = e - w_;
        if (w_ != r_) std::memmove(d + w_, d + r_, ws);
        w_ += ws;
        r_ += we;
        const std::size_t k = std::min(back, w_);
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

// Where an attribute name must end for the text before `start` to read as
// the name, white space and `=` once a cut at `start` joins the rest of an
// attribute to it: white space, one `=` with white space before it, and the
// bytes of a character the cut leaves unfinished (which the join may finish
// as white space) are stepped over.
std::size_t name_end_before(std::string_view w, std::size_t start) {
    std::size_t i = start;
    for (int k = 0; k < 3 && i > 0 && static_cast<unsigned char>(w[i - 1]) >= 0x80; ++k) --i;
    while (std::size_t n = text::space_before(w, i)) i -= n;
    if (i > 0 && w[i - 1] == '=') {
        --i;
        while (std::size_t n = text::space_before(w, i)) i -= n;
    }
    return i;
}

// How far before an attribute cut at `start` an occurrence of the name may
// begin that the cut can make valid: a prefix of the name right before the
// cut, or the name followed by what `name_end_before` steps over.
std::size_t rejoin_length(std::string_view w, std::size_t start, std::string_view name) {
    std::size_t best = 0;
    for (std::size_t j = std::min(name.size(), start); j > 0; --j) {
        if (w.substr(start - j, j) == name.substr(0, j)) {
            best = j;
            break;
        }
    }
    std::size_t i = name_end_before(w, start);
    if (i >= name.size() && w.substr(i - name.size(), name.size()) == name) {
        best = std::max(best, start - (i - name.size()));
    }
    return best;
}

// Longest white-space character, in bytes (U+3000 and friends).
constexpr std::size_t kLookBehind = 4;

// Removes every element and attribute of one name in the order that
// `set_property` with an empty value removes them one at a time: the first
// element from the start of the text whenever there is one (an element
// whose start tag has no end stops that search), else the first attribute.
// Each search resumes where the text it would read again cannot have
// changed, and three bounds (no valid start tag, no `>`, no end tag at or
// after them) keep a failed search from being repeated, so the work stays
// linear in the text for the texts met in practice.
class Remover {
public:
    Remover(std::string& text, std::string_view name)
        : sp_(text),
          name_(name),
          needle_(opening(name)),
          closing_(closing_tag(name)),
          reach_(needle_.size() + kLookBehind),
          no_start_(text.size()),
          no_gt_(text.size()),
          no_close_(text.size()) {}

    bool run() {
        elements_from(0);
        attributes();
        sp_.finish();
        return any_;
    }

private:
    static constexpr std::size_t none = npos;

    struct Checkpoint {
        std::size_t pos;
        bool in_tag;
        char quote;
    };

    // A position after a cut of [a, b): inside the cut it becomes a.
    static std::size_t shifted(std::size_t x, std::size_t a, std::size_t b) {
        if (x < a) return x;
        return x < b ? a : x - (b - a);
    }

    // The last occurrence of `what` starting in [from, a) of the window
    // (logical positions), if any.
    std::size_t last_in(std::string_view what, std::size_t from, std::size_t a) const {
        const std::size_t st = sp_.start();
        from = std::max(from, st);
        if (from >= a) return none;
        std::string_view w = sp_.window();
        std::string_view region = w.substr(from - st, (a - from) + what.size() - 1);
        std::size_t at = region.rfind(what);
        return at == npos ? none : from + at;
    }
    std::size_t first_in(std::string_view what, std::size_t from, std::size_t a,
                         std::size_t at_least) const {
        const std::size_t st = sp_.start();
        from = std::max({from, st, at_least});
        if (from >= a) return none;
        std::string_view w = sp_.window();
        std::string_view region = w.substr(from - st, (a - from) + what.size() - 1);
        std::size_t at = region.find(what);
        return at == npos ? none : from + at;
    }

    // Keeps the three bounds true after a cut of [a, b): a cut makes no
    // `>`, but it can join text into a start tag or an end tag.
    void bounds_after_cut(std::size_t a, std::size_t b) {
        no_gt_ = shifted(no_gt_, a, b);
        no_close_ = shifted(no_close_, a, b);
        no_start_ = shifted(no_start_, a, b);
        const std::size_t lo = a > reach_ ? a - reach_ : 0;
        // Only a tag starting at or after a bound, before the join, matters.
        if (no_close_ < a) {
            if (std::size_t c = last_in(closing_, std::max(lo, no_close_), a); c != none) {
                no_close_ = c + 1;
            }
        }
        if (no_start_ < a) {
            if (std::size_t m = last_in(needle_, std::max(lo, no_start_), a); m != none) {
                no_start_ = m + 1;
            }
        }
    }

    // The first valid start tag at or after s (>= the window start) and
    // before `limit`: the name's `<name` followed by white space, `/` or
    // `>`. An occurrence at the very end of the text ends the search.
    std::size_t first_start_tag(std::size_t s, std::size_t limit) {
        const std::size_t st = sp_.start();
        limit = std::min(limit, no_start_);
        std::string_view w = sp_.window();
        std::size_t pos = s - st;
        if (limit > st) {
            std::string_view bounded = w.substr(0, (limit - st) + needle_.size() - 1);
            for (;;) {
                std::size_t m = bounded.find(needle_, pos);
                if (m == npos) break;
                std::size_t after = m + needle_.size();
                if (after >= w.size()) break;
                if (!ends_tag_name(w, after)) {
                    pos = after;
                    continue;
                }
                return st + m;
            }
        }
        if (limit == no_start_) no_start_ = std::min(no_start_, s);
        return none;
    }

    // The end tag at or after the `>` at g, or the end of a `/>` there;
    // none when the element has no end.
    std::size_t end_from_gt(std::size_t g) {
        const std::size_t st = sp_.start();
        std::string_view w = sp_.window();
        if (w[g - st - 1] == '/') return g + 1;
        if (no_close_ <= g) return none;
        std::string_view bounded = w.substr(0, (no_close_ - st) + closing_.size() - 1);
        std::size_t c = bounded.find(closing_, g - st);
        if (c == npos) {
            no_close_ = g;
            return none;
        }
        return st + c + closing_.size();
    }

    // The first `>` at or after s, bounded by `no_gt_`.
    std::size_t first_gt(std::size_t s) {
        if (no_gt_ <= s) return none;
        const std::size_t st = sp_.start();
        std::string_view w = sp_.window().substr(0, no_gt_ - st);
        std::size_t g = w.find('>', s - st);
        if (g == npos) {
            no_gt_ = s;
            return none;
        }
        return st + g;
    }

    // Sets first_/gt_ for the start tag at m, or cuts its element; whether
    // it was cut.
    bool take_start_tag(std::size_t m) {
        std::size_t g = first_gt(m + needle_.size());
        if (g == none) {
            first_ = m;
            gt_ = none;
            return false;
        }
        std::size_t end = end_from_gt(g);
        if (end == none) {
            first_ = m;
            gt_ = g;
            return false;
        }
        cut_element(m, end);
        return true;
    }

    // Elements from s on, as long as the first one has an end.
    void elements_from(std::size_t s) {
        for (;;) {
            std::size_t m = first_start_tag(s, none);
            if (m == none) {
                first_ = gt_ = none;
                return;
            }
            if (!take_start_tag(m)) return;
            s = sp_.start();
        }
    }

    // `name_end_before` a cut at p, with the window reaching back far
    // enough to see it.
    std::size_t behind_assignment(std::size_t p) {
        for (std::size_t want = 64;; want *= 2) {
            sp_.rewind(p > want ? p - want : 0);
            const std::size_t st = sp_.start();
            std::string_view w = sp_.window();
            std::size_t i = name_end_before(w, p - st);
            if (i > kLookBehind || st == 0) return st + i;
        }
    }

    void cut_element(std::size_t s, std::size_t e) {
        sp_.rewind(s);
        if (in_attributes_) {
            std::size_t behind = behind_assignment(s);
            behind = behind > name_.size() ? behind - name_.size() : 0;
            reread_from_ = std::min(reread_from_, behind);
        }
        sp_.cut(s, e, reach_);
        bounds_after_cut(s, e);
        any_ = true;
    }

    // After an attribute cut of [a, b): the element that the first start
    // tag now makes, cut with those it uncovers.
    void elements_after_attribute_cut(std::size_t a, std::size_t b) {
        const std::size_t lo = a > reach_ ? a - reach_ : 0;
        std::size_t limit = a;  // later start tags were no valid ones
        if (first_ != none && first_ >= lo && first_ < b) {
            first_ = gt_ = none;  // changed or gone: every later one counts again
            limit = none;
        } else if (first_ != none && first_ >= b) {
            first_ = shifted(first_, a, b);
            if (gt_ != none) gt_ = shifted(gt_, a, b);
        } else if (first_ != none) {
            // Before the join, so still the first start tag; its end may
            // have moved.
            if (gt_ == none) return;  // no `>` after it, and a cut makes none
            std::size_t end = none;
            if (gt_ >= a && gt_ <= b) {
                gt_ = gt_ == b ? a : first_gt(a);
                if (gt_ != none) end = end_from_gt(gt_);
            } else if (gt_ > b) {
                gt_ = shifted(gt_, a, b);
            } else {
                // An end tag joined across the cut, after the `>`.
                std::size_t c = first_in(closing_, lo, a, gt_);
                if (c != none) end = c + closing_.size();
            }
            if (end != none) {
                cut_element(first_, end);
                elements_from(sp_.start());
            }
            return;
        }
        std::size_t m = first_start_tag(std::max(lo, sp_.start()), limit);
        if (m == none) return;  // the first one, if any, stays
        if (take_start_tag(m)) elements_from(sp_.start());
    }

    // `rejoin_length` for an attribute cut at a, with the window reaching
    // back over the name and any white space before a `=` there.
    std::size_t attribute_rejoin(std::size_t a) {
        for (std::size_t want = name_.size() + 2 * kLookBehind;; want *= 2) {
            sp_.rewind(a > want ? a - want : 0);
            const std::size_t st = sp_.start();
            std::string_view w = sp_.window();
            std::size_t i = name_end_before(w, a - st);
            if (i >= name_.size() + kLookBehind || st == 0) return rejoin_length(w, a - st, name_);
        }
    }

    // Where the white space that ends at p begins.
    std::size_t space_run_start(std::size_t p) {
        for (std::size_t want = 64;; want *= 2) {
            sp_.rewind(p > want ? p - want : 0);
            const std::size_t st = sp_.start();
            std::string_view w = sp_.window();
            std::size_t i = p - st;
            while (std::size_t n = text::space_before(w, i)) i -= n;
            if (i > kLookBehind || st == 0) return st + i;
        }
    }

    void attributes() {
        in_attributes_ = true;
        std::vector<Checkpoint> checkpoints{{0, false, 0}};
        std::size_t resume = 0;
        Scan scan;
        for (;;) {
            // The search looks at the white space before a name.
            sp_.rewind(resume > kLookBehind ? resume - kLookBehind : 0);
            const std::size_t st = sp_.start();
            std::string_view w = sp_.window();
            auto found = find_attribute(w, name_, resume - st, scan);
            if (!found) return;
            const std::size_t b = st + found->value_end + 1;
            std::size_t a = st + found->start;
            // The white space before the name may reach back past the window.
            if (found->start <= kLookBehind && st > 0) a = space_run_start(a);
            const std::size_t back = attribute_rejoin(a);
            const std::size_t kept =
                sp_.cut(a, b, std::max(back, closing_.size()) + kLookBehind);
            bounds_after_cut(a, b);
            any_ = true;
            // Only name bytes, white space and `=` lie between the resume
            // point and the cut, and the cut attribute stood inside a tag
            // outside quotes.
            resume = sp_.start() + (kept - std::min(back, kept));
            while (checkpoints.back().pos >= std::min(a, resume) && checkpoints.size() > 1) {
                checkpoints.pop_back();
            }
            checkpoints.push_back({resume, true, 0});
            reread_from_ = none;
            elements_after_attribute_cut(a, b);
            Checkpoint at = checkpoints.back();
            if (reread_from_ < resume) {
                // An element cut reached back before the resume point: read
                // again from the last point known unchanged.
                while (checkpoints.back().pos > reread_from_) checkpoints.pop_back();
                at = checkpoints.back();
                resume = at.pos;
            }
            sp_.rewind(resume > kLookBehind ? resume - kLookBehind : 0);
            scan = Scan{at.in_tag, at.quote, resume - sp_.start()};
        }
    }

    Splicer sp_;
    std::string_view name_;
    std::string needle_, closing_;
    std::size_t reach_;  // how far before a join a start tag may begin
    // No valid start tag, no `>`, no end tag starts at or after these.
    std::size_t no_start_, no_gt_, no_close_;
    // The first valid start tag (its element has no end) and its `>`.
    std::size_t first_ = none, gt_ = none;
    bool in_attributes_ = false;
    std::size_t reread_from_ = none;
    bool any_ = false;
};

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
    return Remover(text, name).run();
}

std::optional<std::string> remove_all(std::string_view packet, std::string_view name) {
    if (name.empty() || packet.find(name) == npos) return std::nullopt;
    std::string text(packet);
    if (!remove_all_in_place(text, name)) return std::nullopt;
    return text;
}

}  // namespace dovel_organize::xmp
