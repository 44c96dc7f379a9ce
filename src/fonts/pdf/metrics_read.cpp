// Reading what a font dictionary says directly into `Metrics`.
#include <cmath>
#include <limits>
#include <set>

#include "cos/parser.h"
#include "cos/utf8.h"
#include "fonts/pdf/metrics.h"

namespace dovel_fonts::pdf {

using dovel_cos::object::Array;

// A direct object is borrowed with no owner, so it must outlive the result. For a reference, the
// result also carries the handle to the target; keep it in scope while using pointers taken from
// it.
Resolved resolve(const Document& doc, const Object& o) {
    if (!o.as_ref()) return {nullptr, &o};
    auto s = doc.resolve(o);
    return {s, s.get()};
}

// A missing key yields a static null object rather than a failure, so callers can ask for a
// number, name or array at once and treat absent and wrongly typed entries alike.
Resolved entry_of(const Document& doc, const Dict& d, std::string_view key) {
    static const Object kNull;
    auto p = d.position(key);
    if (!p) return {nullptr, &kNull};
    return resolve(doc, d.iter()[*p].second);
}

std::optional<double> numeric(const Object& o) {
    using K = Object::Kind;
    if (o.kind() == K::Integer || o.kind() == K::Real) return o.as_f64();
    return std::nullopt;
}

// Accepts a dictionary or a stream, whose dictionary is taken. The result is a value of its own,
// so it does not depend on the resolved handle, which ends here.
std::optional<Dict> dict(const Document& doc, const Object* o) {
    if (!o) return std::nullopt;
    Resolved r = resolve(doc, *o);
    if (const auto* d = r->as_dict()) return *d;
    if (const auto* s = r->as_stream()) return s->dict;
    return std::nullopt;
}

std::vector<double> nums(const Document& doc, const Object* o) {
    std::vector<double> out;
    if (!o) return out;
    Resolved r = resolve(doc, *o);
    const Array* a = r->as_array();
    if (!a) return out;
    out.reserve(a->size());
    // An element that is not a number becomes 0 instead of being dropped, so later ones keep their
    // positions: 500, a name, 600 gives 500, 0, 600. Width lookup by code relies on this.
    for (const Object& e : *a) out.push_back(numeric(*resolve(doc, e)).value_or(0));
    return out;
}

// Accepts decimal digits with an optional leading plus. A minus sign, a decimal point or a value
// above 32 bits gives null.
std::optional<std::uint32_t> number(const Tok& t) {
    if (t.kind != Tok::Word) return std::nullopt;
    ByteView w = t.word;
    if (!w.empty() && w[0] == '+') w = w.subspan(1);
    if (w.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint8_t b : w) {
        if (b < '0' || b > '9') return std::nullopt;
        v = v * 10 + (b - '0');
        // Testing after each digit keeps v below 2^32 before the next multiplication, so a digit
        // string of any length cannot overflow the 64-bit value.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<char32_t> single_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto s = dovel_cos::utf8::step({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // The first character must use up the whole text; a longer text, such as a ligature's "fi",
    // gives null.
    if (s.used != text.size()) return std::nullopt;
    return s.c;
}

std::optional<Bytes> Reads::decode_within(const Stream& stream, std::uint64_t limit) {
    // A null result may mean a bad stream or a spent budget. Only growth of this counter tells
    // them apart, and only a refusal marks the reading as truncated.
    std::uint64_t before = budget.refused;
    auto r = budget.decode_stages_within(doc, stream, limit);
    if (!r) {
        if (budget.refused > before) truncated = true;
        return std::nullopt;
    }
    return std::move(*r);
}

std::optional<Bytes> Reads::decode(const Stream& stream) { return decode_within(stream, kSmallStreamLimit); }

// Returns a copy that the caller may change; the shared instance stays const.
Metrics Metrics::fallback() { return *shared_fallback(); }

const std::shared_ptr<const Metrics>& Metrics::shared_fallback() {
    // Built once and copied: a copy of its maps keeps their buckets and
    // order.
    static const std::shared_ptr<const Metrics> made = [] {
        auto m = std::make_shared<Metrics>();
        m->std14 = Std14(Std14::Helvetica);
        m->base_font = Bytes{'H', 'e', 'l', 'v', 'e', 't', 'i', 'c', 'a'};
        for (char32_t c = 0x20; c <= 0x7E; ++c) {
            m->unicode.encoding_texts[c] = std::string(1, static_cast<char>(c));
            m->encode_map[c] = c;
        }
        // This must follow the loop, since std14_width looks at the encoding texts.
        m->settle_std14_widths();
        return std::shared_ptr<const Metrics>(std::move(m));
    }();
    return made;
}

namespace {

// The bounds are tested before the cast because converting an out-of-range double to an integer is
// undefined. Fractions are cut: 32.9 becomes 32.
std::uint32_t clamp_u32(double v) {
    if (!(v > 0)) return 0;  // NaN and negatives
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

// The embedded encoding CMap of a Type 0 font.
void parse_cmap(ByteView program, Metrics& m) {
    // Only codespace, cidchar and cidrange blocks are read, and other tokens are passed over. The
    // lists are collected first and stored in the metrics at the end.
    Lexer lx(program);
    std::vector<CodespaceRange> spaces;
    std::vector<CidRange> cids;
    while (auto t = lx.next()) {
        if (t->is_word("begincodespacerange")) {
            while (auto e = entry<2>(lx, "endcodespacerange")) {
                auto& [lo, hi] = *e;
                // A bad or surplus entry is skipped with continue, not break, so the rest of the
                // block is still consumed up to its end word.
                if (lo.kind != Tok::Hex || hi.kind != Tok::Hex || lo.hex.size() != hi.hex.size() ||
                    spaces.size() >= kMaxCodespaceRanges)
                    continue;
                spaces.push_back({lo.hex.size(), Bytes(lo.hex.begin(), lo.hex.end()),
                                  Bytes(hi.hex.begin(), hi.hex.end())});
            }
        } else if (t->is_word("begincidchar")) {
            while (auto e = entry<2>(lx, "endcidchar")) {
                auto& [code, cid] = *e;
                auto n = number(cid);
                if (code.kind != Tok::Hex || !n || cids.size() >= kMaxCidEntries) continue;
                std::uint32_t c = code_of(code.hex_bytes());
                // A single code is stored as a range whose two ends are equal, so cid_of needs
                // only one lookup.
                cids.push_back({c, c, *n});
            }
        } else if (t->is_word("begincidrange")) {
            while (auto e = entry<3>(lx, "endcidrange")) {
                auto& [lo, hi, cid] = *e;
                auto n = number(cid);
                if (lo.kind != Tok::Hex || hi.kind != Tok::Hex || !n || cids.size() >= kMaxCidEntries)
                    continue;
                cids.push_back({code_of(lo.hex_bytes()), code_of(hi.hex_bytes()), *n});
            }
        }
    }
    // Without a usable codespace range the two-byte default set by read_type0 stays in force.
    if (!spaces.empty()) {
        // Shorter ranges come first, so codes tries them first and falls back to the shortest
        // length. Ranges of equal length keep their order in the program.
        std::stable_sort(spaces.begin(), spaces.end(),
                         [](const CodespaceRange& a, const CodespaceRange& b) { return a.n < b.n; });
        m.code_space = Codes{Codes::Ranges, std::move(spaces)};
    }
    m.cid_ranges = Spans<CidRange>::build(std::move(cids));
}

// Reads the two forms that W mixes: a start with a list, or first, last and one width. For 10 [500
// 600] 20 29 750, CID 10 gets 500, CID 11 gets 600, and CIDs 20 to 29 get 750.
void read_widths_array(const Document& doc, const Array& w, Metrics& m) {
    std::vector<WidthRange> ranges;
    std::size_t i = 0;
    while (i < w.size()) {
        auto first = numeric(*resolve(doc, w[i]));
        // Without a starting number the grouping is lost, so reading stops; the widths found so
        // far are kept.
        if (!first) break;
        std::uint32_t c = clamp_u32(*first);
        if (i + 1 >= w.size()) break;
        Resolved next = resolve(doc, w[i + 1]);
        if (const Array* list = next->as_array()) {
            for (std::size_t j = 0; j < list->size(); ++j) {
                // The sum is checked in 64 bits, so a list starting near the top of the range
                // cannot wrap round to CID 0.
                if (static_cast<std::uint64_t>(c) + j > 0xFFFFFFFFu) break;
                // An element that is not a number sets no width but still uses up its CID.
                if (auto v = numeric(*resolve(doc, (*list)[j])))
                    m.cid_widths[static_cast<std::uint32_t>(c + j)] = *v;
            }
            i += 2;
            continue;
        }
        auto last = numeric(*next);
        std::optional<double> width;
        if (i + 2 < w.size()) width = numeric(*resolve(doc, w[i + 2]));
        // An incomplete triple or one over the limit is dropped, yet the index still moves on by
        // three.
        if (last && width && ranges.size() < kMaxWidthRanges)
            ranges.push_back({c, clamp_u32(*last), *width});
        i += 3;
    }
    m.width_ranges = Spans<WidthRange>::build(std::move(ranges));
}

// Sets the defaults first, then lets the font's entries replace them. The descriptor comes from
// the descendant font, not from the Type 0 dictionary itself.
void read_type0(const Document& doc, const Dict& font, Reads& reads, Metrics& m,
                std::optional<Dict>& descriptor) {
    m.composite = true;
    m.default_width = 1000;
    m.code_space = Codes{Codes::TwoByte, {}};
    Resolved enc = entry_of(doc, font, "Encoding");
    // Only an embedded CMap is parsed. With a name such as Identity-H, codes stay two bytes long,
    // and without CID ranges each code is its own CID.
    if (const Stream* s = enc->as_stream()) {
        if (auto bytes = reads.decode_within(*s, kFontStreamLimit)) parse_cmap(*bytes, m);
    }
    // If no descendant can be read this stays empty, the lookups below find nothing and the
    // defaults hold.
    Dict descendant;
    Resolved df = entry_of(doc, font, "DescendantFonts");
    if (const Array* a = df->as_array(); a && !a->empty()) {
        if (auto d = dict(doc, &(*a)[0])) descendant = std::move(*d);
    }
    if (auto dw = numeric(*entry_of(doc, descendant, "DW"))) {
        m.default_width = *dw;
        // Records that DW was really given, which default_width alone cannot show; has_glyph
        // depends on the difference.
        m.has_dw = true;
    }
    Resolved w = entry_of(doc, descendant, "W");
    if (const Array* a = w->as_array()) read_widths_array(doc, *a, m);
    auto p = descendant.position("FontDescriptor");
    if (p) descriptor = dict(doc, &descendant.iter()[*p].second);
}

// Two opposite corners. d1_box puts them in order, but a box taken from FontBBox keeps the order
// of the file.
struct Box {
    double x0, y0, x1, y1;
};

// Tokens of a glyph procedure's start: six numbers then "d1".
std::optional<Box> d1_box(ByteView data) {
    // The operands of d1 are two advance values and then two corners, so only v[2] to v[5] form
    // the box. "500 0 40 700 10 -20 d1" gives x 10 to 40 and y -20 to 700. A procedure that starts
    // otherwise, for example with d0, gives null.
    dovel_cos::parser::Lexer lx(data, 0);
    double v[6];
    for (int k = 0; k < 7; ++k) {
        // Skips PDF white space and comments, so the token read next is an operand or the
        // operator.
        while (lx.pos < data.size()) {
            std::uint8_t b = data[lx.pos];
            if (b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32) {
                ++lx.pos;
            } else if (b == '%') {
                while (lx.pos < data.size() && data[lx.pos] != '\n' && data[lx.pos] != '\r') ++lx.pos;
            } else {
                break;
            }
        }
        auto tok = lx.token();
        std::string_view s(reinterpret_cast<const char*>(tok.data()), tok.size());
        if (k == 6) {
            if (s != "d1") return std::nullopt;
            break;
        }
        if (s.empty() || !dovel_cos::utf8::valid(tok)) return std::nullopt;
        std::string_view digits = s.front() == '+' ? s.substr(1) : s;
        bool seen_digit = false, seen_dot = false;
        // Allows only digits, one point and a leading minus without a plus before it. This keeps
        // out forms that strtod would accept, such as 1e5, inf or 0x10.
        for (std::size_t i = 0; i < digits.size(); ++i) {
            char c = digits[i];
            if (c >= '0' && c <= '9') seen_digit = true;
            else if (c == '.' && !seen_dot) seen_dot = true;
            else if (c == '-' && i == 0 && s.front() != '+') continue;
            else return std::nullopt;
        }
        // A lone sign or point has passed the loop, and strtod would turn it into 0.
        if (!seen_digit) return std::nullopt;
        double d = std::strtod(std::string(digits).c_str(), nullptr);
        // A very long row of digits can still overflow to infinity.
        if (!std::isfinite(d)) return std::nullopt;
        v[k] = d;
    }
    return Box{std::min(v[2], v[4]), std::min(v[3], v[5]), std::max(v[2], v[4]), std::max(v[3], v[5])};
}

// Takes the width scale from FontMatrix and the vertical extent from glyph boxes or FontBBox.
// box_applied tells read_descriptor that ascent and descent are already settled.
void read_type3(const Document& doc, const Dict& font, Reads& reads, Metrics& m, bool& box_applied) {
    auto fm_pos = font.position("FontMatrix");
    std::vector<double> mat = nums(doc, fm_pos ? &font.iter()[*fm_pos].second : nullptr);
    // Without six matrix numbers nothing is set, and box_applied stays false.
    if (mat.size() != 6) return;
    // Widths are in glyph space: with 0.001 here, a width of 500 becomes 0.5.
    m.scale = mat[0];

    std::optional<Box> scan;
    bool complete = false;
    auto cp_pos = font.position("CharProcs");
    std::optional<Dict> procs = dict(doc, cp_pos ? &font.iter()[*cp_pos].second : nullptr);
    if (procs) {
        auto enc_pos = font.position("Encoding");
        std::optional<Dict> enc = dict(doc, enc_pos ? &font.iter()[*enc_pos].second : nullptr);
        // A BaseEncoding may use glyphs that Differences does not name, so a scan guided by
        // Differences cannot count as complete.
        complete = !enc || !enc->position("BaseEncoding");
        // These pointers lead into procs, which must stay unchanged until the decoding loop ends.
        std::vector<const Object*> chosen;
        std::set<std::string_view> seen;
        if (enc) {
            Resolved diffs = entry_of(doc, *enc, "Differences");
            if (const Array* a = diffs->as_array()) {
                for (const Object& e : *a) {
                    auto name = e.as_name();
                    if (!name) continue;
                    auto p = procs->position(*name);
                    // Names without a procedure are ignored, and a name listed for several codes
                    // is decoded once.
                    if (!p || seen.contains(*name)) continue;
                    if (seen.size() >= kMaxType3Procs) {
                        complete = false;
                        break;
                    }
                    seen.insert(*name);
                    chosen.push_back(&procs->iter()[*p].second);
                }
            }
        }
        // When Differences selects nothing, procedures are taken in dictionary order up to the
        // limit. Completeness is then decided afresh: the scan is complete if the limit left none
        // out.
        if (chosen.empty()) {
            std::size_t n = std::min(procs->len(), kMaxType3Procs);
            for (std::size_t i = 0; i < n; ++i) chosen.push_back(&procs->iter()[i].second);
            complete = procs->len() <= kMaxType3Procs;
        }
        // This font's own allowance, reduced by what each procedure takes from the shared budget,
        // so one font cannot use more than its part.
        std::uint64_t local = kType3TotalLimit;
        DecodeBudget& budget = reads.budget;
        for (const Object* proc : chosen) {
            Resolved r = resolve(doc, *proc);
            const Stream* s = r->as_stream();
            if (!s) continue;
            // No decode is attempted here, so the refusal has to be counted by hand. An empty
            // stream needs no budget and goes on.
            if (budget.remaining == 0 && s->data.size() != 0) {
                ++budget.refused;
                reads.truncated = true;
                complete = false;
                break;
            }
            std::uint64_t refused_before = budget.refused, remaining_before = budget.remaining;
            std::uint64_t local_before = local;
            auto res = budget.decode_with_damage(doc, *s, std::min(local, kType3ProcLimit));
            // The min keeps the unsigned difference from wrapping if the remaining budget is
            // larger than before.
            std::uint64_t used = remaining_before - std::min(remaining_before, budget.remaining);
            local = local > used ? local - used : 0;
            if (!res) {
                // A refusal by the shared budget ends the scan and marks the reading as truncated.
                // If only this font's allowance ran out, the scan is merely incomplete. In other
                // cases just this procedure is skipped.
                if (budget.refused > refused_before) {
                    reads.truncated = true;
                    complete = false;
                    break;
                }
                if (used >= local_before) {
                    complete = false;
                    break;
                }
                continue;
            }
            // Boxes are merged into their union; a procedure without a d1 box contributes nothing.
            if (auto b = d1_box(res->first)) {
                if (!scan) scan = *b;
                else
                    scan = Box{std::min(scan->x0, b->x0), std::min(scan->y0, b->y0),
                               std::max(scan->x1, b->x1), std::max(scan->y1, b->y1)};
            }
        }
    }
    std::optional<Box> fbox;
    auto fb_pos = font.position("FontBBox");
    std::vector<double> fb = nums(doc, fb_pos ? &font.iter()[*fb_pos].second : nullptr);
    // Four zeros are treated as if no FontBBox had been given.
    if (fb.size() == 4 && (fb[0] != 0 || fb[1] != 0 || fb[2] != 0 || fb[3] != 0))
        fbox = Box{fb[0], fb[1], fb[2], fb[3]};

    struct Candidate {
        std::optional<Box> box;
        double floor_a, floor_d;
    };
    // Tried in order: a complete scan, then FontBBox, then a partial scan. Only FontBBox carries
    // floors, which give an ascent of at least 0.5 and a descent of at most -0.1.
    const Candidate candidates[] = {{complete ? scan : std::nullopt, 0, 0},
                                    {fbox, 0.5, -0.1},
                                    {complete ? std::nullopt : scan, 0, 0}};
    for (const Candidate& c : candidates) {
        if (!c.box) continue;
        const Box& b = *c.box;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        // All four corners are transformed, because a flipped or slanted matrix can put the
        // extremes at any of them. With mat[3] of -0.001 and the other terms 0, y from -200 to 800
        // gives lo -0.8 and hi 0.2.
        for (auto [x, y] : {std::pair{b.x0, b.y0}, {b.x0, b.y1}, {b.x1, b.y0}, {b.x1, b.y1}}) {
            double yp = mat[1] * x + mat[3] * y + mat[5];
            lo = std::min(lo, yp);
            hi = std::max(hi, yp);
        }
        // A flat or infinite extent passes the choice on to the next candidate. If every product
        // is NaN, lo and hi keep their starting values and fail this test too.
        if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) continue;
        m.ascent = std::max(c.floor_a, std::min(hi, 1000000.0));
        m.descent = std::min(c.floor_d, std::max(lo, -1000000.0));
        box_applied = true;
        break;
    }
}

// Style flags are only ever added here, so an italic or bold already set in the metrics survives.
void read_descriptor(const Document& doc, const Dict& fd, bool type3, bool box_applied, Metrics& m) {
    std::uint32_t flags = 0;
    if (auto f = numeric(*entry_of(doc, fd, "Flags"))) {
        double v = *f;
        // The value is clamped before the cast, which would be undefined outside the 64-bit range.
        // Numbers that do not fit in 32 unsigned bits, such as -1, then leave the flags at 0.
        std::int64_t i = std::isnan(v) ? 0
                         : v >= 9.2233720368547758e18 ? INT64_MAX
                         : v <= -9.2233720368547758e18 ? INT64_MIN
                                                        : static_cast<std::int64_t>(v);
        if (i >= 0 && i <= 0xFFFFFFFFll) flags = static_cast<std::uint32_t>(i);
    }
    auto angle = numeric(*entry_of(doc, fd, "ItalicAngle"));
    auto weight = numeric(*entry_of(doc, fd, "FontWeight"));
    // In the PDF descriptor flags 0x40 is Italic, and 0x40000 on the next line is ForceBold.
    m.italic = m.italic || (angle && std::fabs(*angle) > 0.1) || (flags & 0x40);
    m.bold = m.bold || (weight && *weight >= 600) || (flags & 0x40000);
    auto asc = numeric(*entry_of(doc, fd, "Ascent"));
    auto desc = numeric(*entry_of(doc, fd, "Descent"));
    // A Type 3 font keeps its present ascent if a box set it or the descriptor has none. Other
    // fonts are assigned a value in either case.
    if (!(type3 && (box_applied || !asc))) {
        double v = asc ? *asc / 1000 : 0;
        // An Ascent of 718 gives 0.718 and 1800 is capped to 1.5, while 250 or a missing value
        // gives 0.9.
        m.ascent = v > 0.3 ? std::min(v, 1.5) : 0.9;
    }
    if (!(type3 && (box_applied || !desc))) {
        double v = desc ? *desc / 1000 : 0;
        // A Descent of -207 gives -0.207 and -900 is held at -0.6, while a positive or missing
        // value gives -0.25.
        m.descent = v < -0.05 ? std::max(v, -0.6) : -0.25;
    }
}

}  // namespace

// Reading starts from a copy of the fallback, so what the dictionary leaves unsaid keeps the
// fallback's value.
Metrics Metrics::read_metrics(const Document& doc, const Dict& font, Reads& reads) {
    return read_metrics_from(fallback(), doc, font, reads);
}

// The same face and name as the fallback, but with no ASCII texts or encode map and with the width
// table unsettled.
const Metrics& Metrics::fallback_without_texts() {
    static const Metrics made = [] {
        Metrics m;
        m.std14 = Std14(Std14::Helvetica);
        m.base_font = Bytes{'H', 'e', 'l', 'v', 'e', 't', 'i', 'c', 'a'};
        return m;
    }();
    return made;
}

// The starting metrics are taken by value and changed in place, so the caller's base is not
// touched unless it was moved in.
Metrics Metrics::read_metrics_from(Metrics m, const Document& doc, const Dict& font, Reads& reads) {
    m.std14.reset();
    // The face and encoding texts are read below: the substitute's widths
    // table no longer holds (the whole reading settles it again).
    m.std14_widths_settled = false;
    // A font with no readable Subtype is handled as a simple font.
    std::string subtype = "Type1";
    if (auto p = font.position("Subtype")) {
        if (auto n = resolve(doc, font.iter()[*p].second)->as_name()) subtype = std::string(*n);
    }
    std::optional<Dict> descriptor;
    bool type3 = false, box_applied = false;
    if (subtype == "Type0") {
        read_type0(doc, font, reads, m, descriptor);
    } else {
        if (auto fc = numeric(*entry_of(doc, font, "FirstChar"))) m.first_char = clamp_u32(*fc);
        auto wp = font.position("Widths");
        m.widths = nums(doc, wp ? &font.iter()[*wp].second : nullptr);
        auto dp = font.position("FontDescriptor");
        descriptor = dict(doc, dp ? &font.iter()[*dp].second : nullptr);
        // Replaces the base's default before MissingWidth is looked up, so without that entry a
        // code outside Widths measures 0.
        m.default_width = 0;
        if (descriptor) {
            if (auto mw = numeric(*entry_of(doc, *descriptor, "MissingWidth"))) m.default_width = *mw;
        }
        if (subtype == "Type3") {
            type3 = true;
            // This must run before read_descriptor, which needs box_applied to know whether the
            // box values may be replaced.
            read_type3(doc, font, reads, m, box_applied);
        } else if (m.widths.empty()) {
            std::string name;
            if (auto n = entry_of(doc, font, "BaseFont")->as_name()) {
                name = std::string(*n);
            }
            auto match = Std14::recognise(name);
            // Only a simple font without widths that is not Type 3 gets a standard face, and an
            // unrecognised name gets Helvetica. With std14 set, width uses the face's table
            // instead of going straight to the default.
            m.std14 = match ? match->face : Std14(Std14::Helvetica);
        }
    }
    if (descriptor) read_descriptor(doc, *descriptor, type3, box_applied, m);
    return m;
}

}  // namespace dovel_fonts::pdf
