#include "edit/text/interp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "content/writer.h"
#include "cos/writer.h"
#include "edit/text/fallback.h"
#include "edit/text/font_memo.h"
#include "edit/text/lines.h"
#include "edit/text/placement.h"
#include "edit/text/rewrite.h"

namespace dovel_edit::text::interp {

namespace {

using dovel_content::num;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using dovel_fonts::pdf::Metrics;

// A gap inside a show wider than this share of the font size reads as a space.
constexpr double kGapSpace = 0.12;
// A value larger than this is taken as broken and counts as 0.
constexpr double kMaxCoordinate = 1e9;

double finite_or(double v, double fallback) {
    return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate ? v : fallback;
}

std::optional<double> number(const Object& o) {
    if (o.kind() != Object::Kind::Integer && o.kind() != Object::Kind::Real) return std::nullopt;
    const double v = *o.as_f64();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

double operand(const Op& op, std::size_t i, double fallback = 0) {
    if (i >= op.operands.size()) return fallback;
    return finite_or(number(op.operands[i]).value_or(fallback), fallback);
}

// The last N operands as numbers, when they all are.
template <std::size_t N>
std::optional<std::array<double, N>> last_numbers(const Op& op) {
    if (op.operands.size() < N) return std::nullopt;
    std::array<double, N> out{};
    const std::size_t base = op.operands.size() - N;
    for (std::size_t i = 0; i < N; ++i) {
        auto v = number(op.operands[base + i]);
        if (!v) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

std::array<double, 2> apply(const Matrix& m, double x, double y) {
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// The operator's bytes packed into one number with its length (names of at
// most three bytes; longer ones read as 0, which no key below is).
constexpr std::uint32_t interp_op_key(std::string_view o) {
    if (o.empty() || o.size() > 3) return 0;
    std::uint32_t k = static_cast<std::uint32_t>(o.size()) << 24;
    for (std::size_t i = 0; i < o.size(); ++i) k |= static_cast<std::uint32_t>(static_cast<unsigned char>(o[i])) << (8 * i);
    return k;
}

// `interp_op_key` of an operator as read: its bytes and the terminating
// zero after them are read once each, without a loop.
inline std::uint32_t op_key(const std::string& o) {
    const std::size_t n = o.size();
    if (n == 0 || n > 3) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(o.c_str());
    // p[1] is the terminator for a one-byte name, p[2] for a two-byte one.
    std::uint32_t k = static_cast<std::uint32_t>(n) << 24 | std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
    if (n > 1) k |= std::uint32_t{p[2]} << 16;
    return k;
}

// The RGB of the numeric colour operands of an operation.
std::optional<std::pair<std::array<double, 3>, int>> colour_of(const Op& op) {
    // The first four numbers among the operands and how many there are.
    struct Numbers {
        std::array<double, 4> v{};
        std::size_t count = 0;
        bool empty() const { return count == 0; }
        std::size_t size() const { return count; }
        double operator[](std::size_t i) const { return v[i]; }
    } n;
    for (const Object& o : op.operands)
        if (auto v = number(o)) {
            if (n.count < n.v.size()) n.v[n.count] = *v;
            ++n.count;
        }
    const std::uint32_t name = op_key(op.operator_);
    if (name == interp_op_key("g") || name == interp_op_key("G")) {
        if (n.empty()) return std::nullopt;
        const double g = clamp01(n[0]);
        return std::pair{std::array<double, 3>{g, g, g}, 1};
    }
    if (name == interp_op_key("rg") || name == interp_op_key("RG")) {
        if (n.size() < 3) return std::nullopt;
        return std::pair{std::array<double, 3>{clamp01(n[0]), clamp01(n[1]), clamp01(n[2])}, 3};
    }
    if (name == interp_op_key("k") || name == interp_op_key("K")) {
        if (n.size() < 4) return std::nullopt;
        const double k = clamp01(n[3]);
        return std::pair{std::array<double, 3>{(1 - clamp01(n[0])) * (1 - k), (1 - clamp01(n[1])) * (1 - k),
                                               (1 - clamp01(n[2])) * (1 - k)},
                         4};
    }
    // sc, scn and their stroke forms: the count of numbers tells the space.
    if (n.size() == 1) return std::pair{std::array<double, 3>{clamp01(n[0]), clamp01(n[0]), clamp01(n[0])}, 1};
    if (n.size() == 3) return std::pair{std::array<double, 3>{clamp01(n[0]), clamp01(n[1]), clamp01(n[2])}, 3};
    if (n.size() == 4) {
        const double k = clamp01(n[3]);
        return std::pair{std::array<double, 3>{(1 - clamp01(n[0])) * (1 - k), (1 - clamp01(n[1])) * (1 - k),
                                               (1 - clamp01(n[2])) * (1 - k)},
                         4};
    }
    return std::nullopt;
}

// The same operand as the list keeps it: the same integer, the same double
// bit for bit or the same name (any other kind counts as different).
bool same_operand(const Object& a, const Object& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Object::Kind::Integer: return *a.as_int() == *b.as_int();
        case Object::Kind::Real: {
            const double x = *a.as_f64(), y = *b.as_f64();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case Object::Kind::Name: return *a.as_name() == *b.as_name();
        default: return false;
    }
}

bool same_operation(const Op& a, const Op& b) {
    if (a.operator_ != b.operator_ || a.operands.size() != b.operands.size()) return false;
    for (std::size_t i = 0; i < a.operands.size(); ++i)
        if (!same_operand(a.operands[i], b.operands[i])) return false;
    return true;
}

// Replaces the recorded operation of the same kind (colour space, colour or
// "gs") or appends it, keeping the list short.
void record(OpList& ops, const Op& op, bool colour_space) {
    const bool adding_gs = op_key(op.operator_) == interp_op_key("gs");
    auto same_kind = [&](const Op& o) {
        const std::uint32_t key = op_key(o.operator_);
        const bool cs = key == interp_op_key("cs") || key == interp_op_key("CS");
        const bool gs = key == interp_op_key("gs");
        if (adding_gs) return false;
        if (colour_space) return cs || (!gs);
        return !cs && !gs;
    };
    // The operation that already ends the list, with nothing of its kind
    // before it, would be replaced by itself: the list stays as it is (and
    // shared).
    if (!adding_gs && !ops.empty() && same_operation(ops[ops.size() - 1], op) &&
        std::none_of(ops.begin(), ops.end() - 1, same_kind))
        return;
    // The one operation of its kind ends the list: the new one is written
    // over it (the list comes out as removing it and appending would make
    // it, without making and freeing an operation).
    if (!adding_gs && !ops.empty() && same_kind(ops[ops.size() - 1]) &&
        std::none_of(ops.begin(), ops.end() - 1, same_kind)) {
        // A shared list is copied without it, then the new one appended
        // (rather than copying it only to write over it).
        if (ops.shared()) {
            std::vector<Op>& list = ops.edit_keeping([&, last = &ops[ops.size() - 1]](const Op& o) { return &o != last; });
            list.emplace_back(op.operator_, op.operands);
            return;
        }
        Op& last = ops.edit().back();
        // Operators of up to three bytes are equal exactly when their keys are.
        const std::uint32_t key = op_key(op.operator_);
        if (key == 0 || op_key(last.operator_) != key) last.operator_ = op.operator_;
        last.operands = op.operands;
        return;
    }
    // A list shared with a show's state is copied without the operations
    // this one replaces.
    std::vector<Op>& list = ops.edit_keeping([&](const Op& o) { return !same_kind(o); });
    if (list.size() >= kMaxStateOps) list.erase(list.begin());
    Op copy(op.operator_, op.operands);
    list.push_back(std::move(copy));
}

bool is_cs(const Op& x) { return op_key(x.operator_) == interp_op_key("cs"); }
bool is_CS(const Op& x) { return op_key(x.operator_) == interp_op_key("CS"); }

bool is_fill_colour(std::string_view o) { return o == "g" || o == "rg" || o == "k" || o == "sc" || o == "scn"; }
bool is_stroke_colour(std::string_view o) { return o == "G" || o == "RG" || o == "K" || o == "SC" || o == "SCN"; }

bool block_tag_name(std::string_view tag) {
    static constexpr std::string_view kTags[] = {"P", "H", "H1", "H2", "H3", "H4", "H5", "H6", "LI", "TD", "TH"};
    return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

std::optional<std::size_t> innermost_block(const std::vector<Mark>& marks) {
    for (auto it = marks.rbegin(); it != marks.rend(); ++it)
        if (block_tag_name(it->tag)) return it->op;
    return std::nullopt;
}

// The N of a soft row-break marker: an integral inline "N", else 1.
std::uint64_t soft_spaces(const Op& op) {
    if (op.operands.size() != 2) return 1;
    const auto* d = op.operands[1].as_dict();
    if (!d) return 1;
    const Object* n = d->get("N");
    if (!n) return 1;
    if (n->kind() == Object::Kind::Integer) {
        const auto v = *n->as_int();
        return v < 0 ? 1 : static_cast<std::uint64_t>(v);
    }
    if (n->kind() == Object::Kind::Real) {
        const double v = *n->as_f64();
        if (std::isfinite(v) && v == std::floor(v) && v >= 0 && v < 1e15) return static_cast<std::uint64_t>(v);
    }
    return 1;
}

// The fonts a stretch of content under one resource dictionary asked for
// lately, each while asking again would give the same entry.
struct LastFont {
    static constexpr std::size_t kKept = 8;
    struct Kept {
        std::string name;
        std::uint64_t print = 0;  // `print_of(name)`
        const FontEntry* entry = nullptr;
    };
    std::array<Kept, kKept> kept;
    std::size_t next = 0;  // the slot the next font takes
    std::size_t hit = 0;   // the slot found last, looked at first

    // The length (its low byte) and the last seven bytes of a name: names
    // that differ here differ; names that agree are compared in full.
    static std::uint64_t print_of(std::string_view n) {
        std::uint64_t p = n.size() & 0xFF;
        const std::size_t k = std::min<std::size_t>(n.size(), 7);
        for (std::size_t i = 0; i < k; ++i)
            p |= std::uint64_t{static_cast<std::uint8_t>(n[n.size() - 1 - i])} << (8 * (i + 1));
        return p;
    }
    static bool same(const std::string& a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < b.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    // A name is kept in one slot at most (only a name not found is kept),
    // so the order the slots are looked at in does not change the answer.
    const FontEntry* find(std::string_view name) {
        if (kept[hit].entry && same(kept[hit].name, name)) return kept[hit].entry;
        const std::uint64_t print = print_of(name);
        for (std::size_t i = 0; i < kKept; ++i)
            if (kept[i].entry && kept[i].print == print && same(kept[i].name, name)) {
                hit = i;
                return kept[i].entry;
            }
        return nullptr;
    }
    void keep(std::string_view name, const FontEntry* entry) {
        kept[next].name.assign(name);
        kept[next].print = print_of(name);
        kept[next].entry = entry;
        hit = next;
        next = (next + 1) % kKept;
    }
};

// What a code of `n` bytes reads as in a font: its text, whether it is a
// space, and its width before the size and spacing (1 for vertical text).
struct CodeRead {
    std::string text;
    double w0 = 0;
    bool space = false;
};

void read_code(const FontEntry& font, std::uint32_t code, std::size_t n, CodeRead& r) {
    const Metrics& m = font.metrics;
    r.text = m.unicode.text(code).value_or("");
    // A simple font's code without a mapping reads as the ASCII character
    // of that code.
    if (r.text.empty() && n == 1 && !m.composite && code > 0x20 && code < 0x7F)
        r.text = std::string(1, static_cast<char>(code));
    r.space = (n == 1 && code == 32) || r.text == " ";
    r.w0 = font.vertical ? 1.0 : finite_or(m.width(code), 0);
}

// The one-byte codes of one font read so far in an interpretation, each
// read once.
struct OneByteCodes {
    const FontEntry* font = nullptr;
    std::array<std::int16_t, 256> slot{};  // index into `read`; -1 until read
    std::vector<CodeRead> read;

    void reset(const FontEntry* f) {
        font = f;
        slot.fill(-1);
        read.clear();
    }
    // Valid until the next call.
    const CodeRead& get(std::uint8_t code) {
        std::int16_t& at = slot[code];
        if (at < 0) {
            at = static_cast<std::int16_t>(read.size());
            read_code(*font, code, 1, read.emplace_back());
        }
        return read[static_cast<std::size_t>(at)];
    }
};

// Fonts whose one-byte codes an interpretation keeps at once; a later font
// takes the place of the one that came first.
constexpr std::size_t kMaxCodeTables = 32;

struct Walker {
    FontCache& fonts;
    Carry& c;
    const ShowSink& out;
    const Options& options;
    std::vector<ObjRef> entering;
    std::optional<std::size_t> form_op;  // the page's "Do" while inside a Form
    std::vector<std::unique_ptr<OneByteCodes>> code_tables;
    std::size_t next_code_table = 0;  // the table a font takes once all are in use
    CodeRead wide_code;               // a longer code, read afresh each time
    // The show being read: each one is built here and handed on from here,
    // so that its lists and texts keep their room from one show to the next.
    Show show_at;

    OneByteCodes& one_byte_codes(const FontEntry& font) {
        for (const auto& t : code_tables)
            if (t->font == &font) return *t;
        if (code_tables.size() < kMaxCodeTables) {
            code_tables.push_back(std::make_unique<OneByteCodes>());
            code_tables.back()->reset(&font);
            return *code_tables.back();
        }
        OneByteCodes& t = *code_tables[next_code_table];
        next_code_table = (next_code_table + 1) % kMaxCodeTables;
        t.reset(&font);
        return t;
    }

    void run(std::span<const Op> ops, const Dict& resources);
    // The same over operations handed out one at a time by `next` (a
    // pointer valid until the next call; null once there are no more).
    template <class Next>
    void run_from(Next&& next, const Dict& resources);
    void show(const Op& op, std::size_t index, const Dict& resources, LastFont& last);
    void show_with(const Op& op, std::size_t index, const FontEntry& font, const std::string& font_name);
    void enter_form(const Op& op, std::size_t index, const Dict& resources);
    bool form_past_depth(const Dict& resources, std::string_view name) const;
    void next_line(double tx, double ty) {
        c.tlm = Matrix{1, 0, 0, 1, tx, ty}.then(c.tlm);
        c.tm = c.tlm;
    }
};

void Walker::show(const Op& op, std::size_t index, const Dict& resources, LastFont& last) {
    static const std::string kNoFont;
    // The state's own name: nothing in a show changes the text state's font.
    const std::string& font_name = c.gs.text.font ? *c.gs.text.font : kNoFont;
    if (const FontEntry* kept = last.find(font_name)) return show_with(op, index, *kept, font_name);
    bool again = false;
    const FontEntry& font = fonts.get(resources, font_name, &again);
    if (again) last.keep(font_name, &font);
    show_with(op, index, font, font_name);
}

void Walker::show_with(const Op& op, std::size_t index, const FontEntry& font, const std::string& font_name) {
    TextState& ts = c.gs.text;
    const Metrics& m = font.metrics;

    // Every field is set below (the glyphs and text emptied, the advance
    // reset), whatever the sink left of the last show.
    Show& s = show_at;
    const bool bounds_only = options.bounds_only;
    s.glyphs.clear();
    s.glyph_count = 0;
    s.bounds = {};
    s.text.clear();
    s.advance = 0;
    s.op = form_op.value_or(index);
    s.text_start = form_op.value_or(c.text_start);
    s.tm = c.tm;
    s.tlm = c.tlm;
    s.ctm = c.gs.ctm;
    s.font = font_name;
    s.font_entry = &font;
    s.state = ts;
    s.fill_rgb = c.gs.fill_rgb;
    s.row_break = c.pending;
    s.break_spaces = c.pending_spaces;
    s.block_tag = form_op ? std::nullopt : innermost_block(c.marks);
    s.in_form = form_op.has_value();

    const double size = finite_or(ts.size, 0);
    const double th = finite_or(ts.h_scale, 1);
    const double descent = std::min(m.descent, -0.2);
    const double ascent = std::max(m.ascent, 0.7);
    s.origin = apply(glyph_then(glyph_then(Matrix{1, 0, 0, 1, 0, ts.rise}, c.tm), c.gs.ctm), 0, 0);
    {
        const Matrix tc = glyph_then(c.tm, c.gs.ctm);
        const double sy = std::hypot(tc.c, tc.d);
        s.scale = std::isfinite(sy) ? sy : 0;
        s.point_size = std::fabs(size) * s.scale;
        s.direction = font.vertical ? std::array<double, 2>{c.tm.c * -1, c.tm.d * -1}
                                    : std::array<double, 2>{c.tm.a, c.tm.b};
    }

    GlyphPlacer placer = font.vertical ? GlyphPlacer(size, th, ts.rise, c.gs.ctm, -0.5, -0.88, 0.12)
                                       : GlyphPlacer(size, th, ts.rise, c.gs.ctm, 0, descent, ascent);
    // Appends the glyph, its text after the show's text.
    auto place = [&](double w0, std::string_view text, bool space) {
        std::array<double, 4> box = placer.box(c.tm, font.vertical ? 0.5 : std::max(w0, 0.0));
        for (double& v : box) v = finite_or(v, 0);
        c.chars += std::max<std::size_t>(text.size(), 1);
        s.text += text;
        if (bounds_only) {
            if (s.glyph_count++ == 0)
                s.bounds = box;
            else
                grow_box(s.bounds, box);
            return;
        }
        Glyph& g = s.glyphs.emplace_back();
        g.space = space;
        g.box = box;
        g.text_end = s.text.size();
    };
    auto advance = [&](double t) {
        if (font.vertical)
            c.tm = glyph_then(Matrix{1, 0, 0, 1, 0, t}, c.tm);
        else
            c.tm = glyph_then(Matrix{1, 0, 0, 1, t, 0}, c.tm);
        s.advance += t;
    };
    OneByteCodes* one_byte = nullptr;  // the font's table, found at its first one-byte code
    // One code of `n` bytes; false once the page has no characters left.
    auto show_code = [&](std::uint32_t code, std::size_t n) {
        if (c.chars >= kMaxPageChars) {
            c.truncated = true;
            return false;
        }
        const CodeRead* r = &wide_code;
        if (n == 1) {
            if (!one_byte) one_byte = &one_byte_codes(font);
            r = &one_byte->get(static_cast<std::uint8_t>(code));
        } else {
            read_code(font, code, n, wide_code);
        }
        const double w0 = r->w0;
        place(w0, r->text, r->space);
        double t;
        if (font.vertical)
            t = -(w0 * size + ts.char_spacing + (n == 1 && code == 32 ? ts.word_spacing : 0));
        else
            t = (w0 * size + ts.char_spacing + (n == 1 && code == 32 ? ts.word_spacing : 0)) * th;
        advance(finite_or(t, 0));
        return true;
    };
    auto show_string = [&](const PdfString& str) {
        // Room for a glyph a byte (no code is shorter) within the characters
        // the page has left (each glyph counts one at least), grown
        // geometrically.
        const std::uint64_t left = kMaxPageChars - std::min(kMaxPageChars, c.chars);
        if (!bounds_only) {
            const std::size_t most =
                s.glyphs.size() + static_cast<std::size_t>(std::min<std::uint64_t>(str.view().size(), left));
            if (most > s.glyphs.capacity()) s.glyphs.reserve(std::max(most, 2 * s.glyphs.capacity()));
        }
        const auto bytes = str.view();
        // Fixed code lengths are split here as the font's own split gives
        // them (a last odd byte of two-byte codes is a code of its own).
        switch (m.code_space.kind) {
            case dovel_fonts::pdf::Codes::OneByte:
                for (const std::uint8_t b : bytes)
                    if (!show_code(b, 1)) return;
                break;
            case dovel_fonts::pdf::Codes::TwoByte:
                for (std::size_t p = 0; p < bytes.size(); p += 2) {
                    const bool whole = p + 1 < bytes.size();
                    const std::uint32_t code =
                        whole ? (std::uint32_t{bytes[p]} << 8 | bytes[p + 1]) : std::uint32_t{bytes[p]};
                    if (!show_code(code, whole ? 2 : 1)) return;
                }
                break;
            default:
                for (auto [code, n] : m.codes(bytes))
                    if (!show_code(code, n)) return;
        }
    };
    auto gap = [&](double adjustment) {
        const double t = font.vertical ? adjustment / 1000 * size : -adjustment / 1000 * size * th;
        const double along = font.vertical ? -t : t;
        if (size != 0 && along > kGapSpace * std::fabs(size) * std::fabs(th == 0 ? 1 : th) && !s.text.empty() &&
            s.text.back() != ' ') {
            s.text += ' ';
            ++c.chars;
        }
        advance(finite_or(t, 0));
    };

    if (std::string_view(op.operator_) == "TJ") {
        if (!op.operands.empty())
            if (const Array* a = op.operands.back().as_array())
                for (const Object& e : *a) {
                    if (const PdfString* str = e.as_string())
                        show_string(*str);
                    else if (auto v = number(e))
                        gap(finite_or(*v, 0));
                }
    } else if (!op.operands.empty()) {
        if (const PdfString* str = op.operands.back().as_string()) show_string(*str);
    }
    s.end = apply(glyph_then(glyph_then(Matrix{1, 0, 0, 1, 0, ts.rise}, c.tm), c.gs.ctm), 0, 0);
    if (!bounds_only) s.end_state = c.gs.text;
    c.pending = RowBreak::None;
    c.pending_spaces = 0;
    if (c.shows >= kMaxShows) {
        c.truncated = true;
        return;
    }
    ++c.shows;
    out(std::move(s));
}

bool Walker::form_past_depth(const Dict& resources, std::string_view name) const {
    // A Form left out only because the Forms being entered already reach
    // the nesting limit: its text is missing from the page's reading.
    if (entering.size() < lines::kMaxFormDepth) return false;
    const Document& doc = fonts.doc();
    const Object* listed = resources.get("XObject");
    const auto xobjects = listed ? doc.dict(*listed) : std::nullopt;
    const Object* entry = xobjects ? xobjects->get(name) : nullptr;
    const auto ref = entry ? entry->as_ref() : std::nullopt;
    if (!ref || std::find(entering.begin(), entering.end(), *ref) != entering.end()) return false;
    const auto target = doc.resolve(*entry);
    const dovel_cos::object::Stream* stream = target ? target->as_stream() : nullptr;
    return stream && stream->dict.name("Subtype") == "Form";
}

void Walker::enter_form(const Op& op, std::size_t index, const Dict& resources) {
    if (!options.forms || op.operands.empty()) return;
    auto name = op.operands.back().as_name();
    if (!name) return;
    auto call = lines::form_entry(fonts.doc(), resources, *name, c.gs.ctm, entering, *options.forms);
    if (!call) {
        if (options.forms->truncated || form_past_depth(resources, *name)) c.truncated = true;
        return;
    }
    // The Form's operations are read as they are interpreted, each over the
    // last one, none held past its turn.
    dovel_content::Ops reader(call->content);
    Op current;
    // The text object, marks and stacks around the Form, put back after it;
    // the saved states and the marks are set aside whole, not copied.
    std::vector<Graphics> outer_saved = std::move(c.saved);
    std::vector<Mark> outer_marks = std::move(c.marks);
    c.saved.clear();
    c.marks.clear();
    Carry saved_text = c;
    c.in_text = false;
    c.gs.ctm = call->matrix;
    entering.push_back(call->reference);
    const auto outer = form_op;
    if (!form_op) form_op = index;
    run_from([&]() -> const Op* { return reader.next_into(current) ? &current : nullptr; },
             call->resources ? *call->resources : resources);
    form_op = outer;
    entering.pop_back();
    const std::uint64_t chars = c.chars;
    const std::size_t shows = c.shows;
    const bool truncated = c.truncated;
    c = std::move(saved_text);
    c.saved = std::move(outer_saved);
    c.marks = std::move(outer_marks);
    c.chars = chars;
    c.shows = shows;
    c.truncated = truncated;
}

template <class Next>
void Walker::run_from(Next&& next, const Dict& resources) {
    // Named property lists are looked up as the interpretation reads them,
    // so the resources' /Properties is loaded as it always was.
    if (options.properties)
        if (const Object* p = resources.get("Properties")) (void)fonts.doc().resolve(*p);
    LastFont last;
    // A reading for bounds only keeps no fill operations: nothing it hands
    // on reads them (its shows' fill colour is kept as before).
    const bool fill_ops = !options.bounds_only;
    for (std::size_t i = 0;; ++i) {
        const Op* at = next();
        if (!at) return;
        if (c.truncated && (c.chars >= kMaxPageChars || c.shows >= kMaxShows)) return;
        const Op& op = *at;
        const std::string& o = op.operator_;
        TextState& ts = c.gs.text;
        const std::uint32_t key = op_key(o);
        switch (key) {
            case interp_op_key("q"):
                if (c.saved.size() < kMaxSaveDepth) c.saved.push_back(c.gs);
                break;
            case interp_op_key("Q"):
                if (!c.saved.empty()) {
                    c.gs = std::move(c.saved.back());
                    c.saved.pop_back();
                }
                break;
            case interp_op_key("cm"):
                if (auto m = last_numbers<6>(op)) {
                    Matrix cm{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
                    c.gs.ctm = cm.then(c.gs.ctm);
                }
                break;
            case interp_op_key("BT"):
                c.in_text = true;
                c.tm = c.tlm = Matrix{};
                c.text_start = i;
                break;
            case interp_op_key("ET"): c.in_text = false; break;
            case interp_op_key("Tf"):
                if (op.operands.size() >= 2)
                    if (auto n = op.operands[op.operands.size() - 2].as_name()) {
                        if (ts.font)
                            ts.font->assign(*n);
                        else
                            ts.font.emplace(*n);
                    }
                ts.size = operand(op, op.operands.size() - 1);
                break;
            case interp_op_key("Tc"): ts.char_spacing = operand(op, 0); break;
            case interp_op_key("Tw"): ts.word_spacing = operand(op, 0); break;
            case interp_op_key("Tz"): ts.h_scale = operand(op, 0, 100) / 100; break;
            case interp_op_key("TL"): ts.leading = operand(op, 0); break;
            case interp_op_key("Ts"): ts.rise = operand(op, 0); break;
            case interp_op_key("Tr"): {
                const double v = operand(op, 0);
                ts.render_mode = v >= 0 && v <= 7 ? static_cast<int>(v) : 0;
                break;
            }
            case interp_op_key("Td"):
            case interp_op_key("TD"):
                if (auto m = last_numbers<2>(op)) {
                    if (key == interp_op_key("TD")) ts.leading = -finite_or((*m)[1], 0);
                    next_line(finite_or((*m)[0], 0), finite_or((*m)[1], 0));
                }
                break;
            case interp_op_key("Tm"):
                if (auto m = last_numbers<6>(op)) {
                    c.tlm = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
                    c.tm = c.tlm;
                }
                break;
            case interp_op_key("T*"): next_line(0, -ts.leading); break;
            case interp_op_key("Tj"):
            case interp_op_key("TJ"): show(op, i, resources, last); break;
            case interp_op_key("'"):
                next_line(0, -ts.leading);
                show(op, i, resources, last);
                break;
            case interp_op_key("\""):
                ts.word_spacing = operand(op, 0);
                ts.char_spacing = operand(op, 1);
                next_line(0, -ts.leading);
                show(op, i, resources, last);
                break;
            case interp_op_key("cs"):
                if (fill_ops) record(ts.fill_ops, op, true);
                c.gs.fill_rgb = {0, 0, 0};
                break;
            case interp_op_key("CS"):
                record(ts.stroke_ops, op, true);
                break;
            case interp_op_key("g"):
            case interp_op_key("rg"):
            case interp_op_key("k"):
            case interp_op_key("sc"):
            case interp_op_key("scn"):
                if (fill_ops) {
                    record(ts.fill_ops, op, false);
                    if (key == interp_op_key("g") || key == interp_op_key("rg") || key == interp_op_key("k"))
                        if (std::any_of(ts.fill_ops.begin(), ts.fill_ops.end(), is_cs))
                            std::erase_if(ts.fill_ops.edit(), is_cs);
                }
                if (auto rgb = colour_of(op)) c.gs.fill_rgb = rgb->first;
                break;
            case interp_op_key("G"):
            case interp_op_key("RG"):
            case interp_op_key("K"):
            case interp_op_key("SC"):
            case interp_op_key("SCN"):
                record(ts.stroke_ops, op, false);
                if (key == interp_op_key("G") || key == interp_op_key("RG") || key == interp_op_key("K"))
                    if (std::any_of(ts.stroke_ops.begin(), ts.stroke_ops.end(), is_CS))
                        std::erase_if(ts.stroke_ops.edit(), is_CS);
                break;
            case interp_op_key("gs"):
                if (fill_ops) record(ts.fill_ops, op, false);
                break;
            case interp_op_key("w"): ts.line_width = operand(op, 0, 1); break;
            case interp_op_key("d"):
                if (op.operands.size() >= 2) {
                    ts.dash.clear();
                    if (const Array* a = op.operands[0].as_array())
                        for (const Object& e : *a)
                            if (auto v = number(e); v && ts.dash.size() < 32) ts.dash.push_back(*v);
                    ts.dash_phase = operand(op, 1);
                }
                break;
            case interp_op_key("J"): {
                const double v = operand(op, 0);
                ts.line_cap = v >= 0 && v <= 2 ? static_cast<int>(v) : 0;
                break;
            }
            case interp_op_key("BDC"):
            case interp_op_key("BMC"): {
                std::string tag;
                if (!op.operands.empty())
                    if (auto n = op.operands[0].as_name()) tag = std::string(*n);
                if (tag.size() == 6) {
                    if (tag == "DVSoft") {
                        c.pending = RowBreak::Soft;
                        c.pending_spaces = soft_spaces(op);
                        const std::uint64_t room = kMaxPageChars - std::min(kMaxPageChars, c.chars);
                        if (c.pending_spaces > room) {
                            c.pending_spaces = room;
                            c.truncated = true;
                        }
                        c.chars += c.pending_spaces;
                    } else if (tag == "DVHard") {
                        c.pending = RowBreak::Hard;
                        c.pending_spaces = 0;
                    }
                }
                if (c.marks.size() < kMaxMarkDepth) c.marks.push_back(Mark{std::move(tag), i});
                break;
            }
            case interp_op_key("EMC"):
                if (!c.marks.empty()) c.marks.pop_back();
                break;
            case interp_op_key("Do"): enter_form(op, i, resources); break;
            default: break;
        }
    }
}

void Walker::run(std::span<const Op> ops, const Dict& resources) {
    std::size_t k = 0;
    run_from([&]() -> const Op* { return k < ops.size() ? &ops[k++] : nullptr; }, resources);
}

}  // namespace

std::optional<std::array<double, 3>> rgb_of(const Op& op) {
    const auto& o = op.operator_;
    if (!is_fill_colour(o) && !is_stroke_colour(o)) return std::nullopt;
    auto c = colour_of(op);
    if (!c) return std::nullopt;
    return c->first;
}

const Dict* borrowed_dict(const Document& doc, const Object& object, SharedObject& hold) {
    if (const Dict* d = object.as_dict()) return d;
    if (const auto* st = object.as_stream()) return &st->dict;
    if (!object.as_ref()) return nullptr;
    hold = doc.resolve(object);
    if (!hold) return nullptr;
    if (const auto* st = hold->as_stream()) return &st->dict;
    return hold->as_dict();
}

namespace {

// The budget's slack over one read, kept in `out`; the budget's own slack
// then takes the read's as its decodings were made.
class SlackOf {
public:
    SlackOf(DecodeBudget& budget, std::uint64_t& out)
        : budget_(budget), out_(out), outer_(std::exchange(budget.slack, dovel_cos::budget::kUnbounded)) {}
    ~SlackOf() {
        out_ = budget_.slack;
        budget_.slack = std::min(outer_, budget_.slack);
    }
    SlackOf(const SlackOf&) = delete;
    SlackOf& operator=(const SlackOf&) = delete;

private:
    DecodeBudget& budget_;
    std::uint64_t& out_;
    std::uint64_t outer_;
};

// The budget's slack after taking `kept` (which it serves) at no charge, as
// reading it again with what is left now would leave it: each decoding's
// margin moves with what is left, where every decoding had its own limit;
// none is known otherwise.
void take_slack(DecodeBudget& budget, const FontShare::Kept& kept) {
    std::uint64_t read = 0;
    if (kept.slack > 0) {
        const std::uint64_t now = budget.remaining, then = kept.remaining_before;
        read = now >= then ? (kept.slack > UINT64_MAX - (now - then) ? UINT64_MAX : kept.slack + (now - then))
                           : kept.slack - std::min(kept.slack, then - now);
    }
    budget.slack = std::min(budget.slack, read);
}

}  // namespace

const FontShare::Kept* FontShare::usable(ObjRef ref, std::uint64_t remaining) const {
    auto it = kept_.find(ref);
    if (it == kept_.end() || !it->second.serves(remaining)) return nullptr;
    return &it->second;
}

void FontShare::keep(ObjRef ref, Kept kept) {
    auto it = kept_.find(ref);
    if (it != kept_.end()) {
        if (kept.remaining_before < it->second.remaining_before) it->second = std::move(kept);
        return;
    }
    if (kept_.size() < kMaxFonts) kept_.emplace(ref, std::move(kept));
}

const FontEntry& FontCache::missing() {
    if (missing_.metrics.widths.empty() && !missing_.metrics.std14) missing_.metrics = Metrics::fallback();
    return missing_;
}

const FontEntry& FontCache::get(const Dict& resources, std::string_view name, bool* again) {
    // Every answer is what asking again would answer, at no charge: a font
    // written as a direct dictionary is read once per cache like one read
    // through a reference (a page of thousands of shows in one such font
    // would otherwise read and keep its metrics once per show).
    if (again) *again = true;
    const Object* fonts = resources.get("Font");
    if (!fonts) return missing();
    SharedObject font_dict_hold;
    const Dict* font_dict = borrowed_dict(doc_, *fonts, font_dict_hold);
    if (!font_dict) return missing();
    const Object* entry = font_dict->get(name);
    if (!entry) return missing();
    const auto ref = entry->as_ref();
    if (ref) {
        auto it = by_ref_.find(*ref);
        if (it != by_ref_.end()) return *it->second;
    }
    FontMemo* memo = !ref ? nullptr : share_ && share_->memo() ? share_->memo() : FontMemo::in_use();
    if (memo && !(share_ && share_->usable(*ref, budget_.remaining))) {
        if (auto remembered = memo->find(doc_, *ref, budget_.remaining)) {
            // The charge reading it again would make, and what reading it
            // leaves of the budget's slack.
            take_slack(budget_, *remembered);
            budget_.remaining -= remembered->spent;
            if (remembered->entry->metrics.truncated) truncated_ = true;
            if (share_) share_->keep(*ref, *remembered);
            return *by_ref_.emplace(*ref, std::move(remembered->entry)).first->second;
        }
    }
    // A read the memo may keep notes every object it consults, the font's
    // own included.
    std::optional<dovel_cos::document::state::ReadFrame> frame;
    if (memo) frame.emplace();
    SharedObject font_hold;
    const Dict* font = borrowed_dict(doc_, *entry, font_hold);
    if (!font) return missing();
    // A direct dictionary is known by its written form: the same entries
    // (references included) read as the same font.
    std::string direct_key;
    if (!ref) {
        dovel_cos::writer::Buffer written;
        dovel_cos::writer::write_dict(*font, written);
        direct_key.assign(written.begin(), written.end());
        auto it = by_text_.find(direct_key);
        if (it != by_text_.end()) return *it->second;
    }
    if (ref && share_) {
        if (const FontShare::Kept* kept = share_->usable(*ref, budget_.remaining)) {
            // The charge reading it again would make.
            take_slack(budget_, *kept);
            budget_.remaining -= kept->spent;
            if (kept->entry->metrics.truncated) truncated_ = true;
            return *by_ref_.emplace(*ref, kept->entry).first->second;
        }
    }
    const std::uint64_t remaining_before = budget_.remaining, refused_before = budget_.refused;
    auto made = std::make_shared<FontEntry>();
    made->found = true;
    std::uint64_t slack = 0;
    {
        SlackOf read_slack(budget_, slack);
        made->metrics = Metrics::from_dict_within(doc_, *font, budget_);
    }
    if (made->metrics.truncated) truncated_ = true;
    made->base_font.assign(made->metrics.base_font.begin(), made->metrics.base_font.end());
    auto vertical = rewrite::vertical_encoding(doc_, *font);
    if (vertical)
        made->vertical = *vertical;
    else
        made->encoding_error = vertical.error().message();
    made->type3_fallback = fallback::is_type3_fallback(*font);
    const FontEntry& kept = *made;
    if (ref) {
        if (budget_.refused == refused_before && (share_ || memo)) {
            const FontShare::Kept read{made, remaining_before, remaining_before - budget_.remaining, slack};
            if (share_) share_->keep(*ref, read);
            if (memo) memo->keep(doc_, *ref, read, frame->reads());
        }
        by_ref_.emplace(*ref, std::move(made));
    } else {
        direct_.push_back(std::make_unique<FontEntry>(std::move(*made)));
        by_text_.emplace(std::move(direct_key), direct_.back().get());
        return *direct_.back();
    }
    return kept;
}

std::vector<Op> TextState::ops() const {
    std::vector<Op> out;
    auto one = [&](const char* name, double v) { out.emplace_back(name, std::vector<Object>{num(v)}); };
    if (font) out.emplace_back("Tf", std::vector<Object>{Object::name(*font), num(size)});
    one("Tc", char_spacing);
    one("Tw", word_spacing);
    one("Tz", h_scale * 100);
    one("TL", leading);
    one("Ts", rise);
    for (const Op& op : fill_ops) out.emplace_back(op.operator_, op.operands);
    return out;
}

std::vector<Op> TextState::paint_ops(const TextState& base, const Matrix& matrix) const {
    std::vector<Op> out;
    if (fill_ops != base.fill_ops)
        for (const Op& op : fill_ops) out.emplace_back(op.operator_, op.operands);
    if (stroke_ops != base.stroke_ops)
        for (const Op& op : stroke_ops) out.emplace_back(op.operator_, op.operands);
    if (line_width != base.line_width) {
        // The width was set under the CTM the operations run under again.
        (void)matrix;
        const double w = line_width.value_or(1);
        out.emplace_back("w", std::vector<Object>{num(std::isfinite(w) ? w : 1)});
    }
    if (dash != base.dash || dash_phase != base.dash_phase) {
        Array a;
        for (double v : dash) a.push_back(num(v));
        out.emplace_back("d", std::vector<Object>{Object(std::move(a)), num(dash_phase)});
    }
    if (line_cap != base.line_cap) out.emplace_back("J", std::vector<Object>{Object(line_cap)});
    if (render_mode >= 0 && render_mode <= 2 && render_mode != base.render_mode)
        out.emplace_back("Tr", std::vector<Object>{Object(render_mode)});
    return out;
}

void interpret(std::span<const Op> ops, const Dict& resources, FontCache& fonts, Carry& carry,
               const ShowSink& sink, const Options& options) {
    Walker w{fonts, carry, sink, options, {}, std::nullopt, {}, 0, {}, {}};
    w.run(ops, resources);
}

void interpret_each(const OpSource& next, const Dict& resources, FontCache& fonts, Carry& carry,
                    const ShowSink& sink, const Options& options) {
    Walker w{fonts, carry, sink, options, {}, std::nullopt, {}, 0, {}, {}};
    w.run_from(next, resources);
}

void interpret(std::span<const Op> ops, const Dict& resources, FontCache& fonts, Carry& carry,
               std::vector<Show>& out, const Options& options) {
    interpret(ops, resources, fonts, carry, ShowSink([&](Show&& s) { out.push_back(std::move(s)); }), options);
}

}  // namespace dovel_edit::text::interp
