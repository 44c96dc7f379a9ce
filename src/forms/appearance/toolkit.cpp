/*
 * Turns a widget's dictionary entries and its default-appearance string into the fonts, colours,
 * widths and boxes that appearance streams are drawn with. A font is found by walking from the
 * AcroForm through DR and Font to its dictionary, which becomes a FontText that measures and
 * encodes by the kind of font it holds. While a FontCacheScope is open, those lookups share one
 * cache per thread, so metrics are read again only on a miss. The border and list-row measures
 * build on the line width, the MK colours and the parsed default appearance.
 */
#include "forms/appearance/toolkit.h"

#include <cmath>
#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "forms/af/chars.h"
#include "fonts/shaped_text.h"
#include "forms/read/lookups.h"

namespace dovel_forms::appearance {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Name;
using dovel_cos::object::Object;

namespace {

// Plain PDF number syntax: an optional sign, digits and at most one point.
std::optional<double> pdf_number(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0, points = 0;
    for (std::size_t j = i; j < t.size(); ++j) {
        if (t[j] >= '0' && t[j] <= '9') ++digits;
        else if (t[j] == '.') ++points;
        else return std::nullopt;
    }
    // At least one digit also means that `body` below is not empty, which front() and back() need,
    // and that t[0] exists.
    if (digits == 0 || points > 1) return std::nullopt;
    std::string body(t.substr(i));
    // The number is brought into a form from_chars reads: ".5" becomes "0.5" and "5." becomes "5".
    // The sign was cut off before, as from_chars takes no plus, and is put back at the end.
    if (body.front() == '.') body.insert(body.begin(), '0');
    if (body.back() == '.') body.pop_back();
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // A value out of double's range ends here as none.
    if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
    return t[0] == '-' ? -v : v;
}

// Splits at white space by character rather than by byte, so a no-break space separates tokens as
// well. The tokens are views into `text`.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_token = false;
    while (i < text.size()) {
        // Keeps where this character begins, since `i` has moved past it by the time a token is
        // found to end.
        std::size_t at = i;
        char32_t c = 0xFFFD;
        {
            std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()) + i,
                                               text.size() - i);
            auto step = dovel_cos::utf8::step(rest);
            c = step.ok ? step.c : 0xFFFD;
            i += step.used;
        }
        const bool space = af::format::chars::white_space(c);
        if (space && in_token) {
            out.push_back(text.substr(start, at - start));
            in_token = false;
        } else if (!space && !in_token) {
            start = at;
            in_token = true;
        }
    }
    if (in_token) out.push_back(text.substr(start));
    return out;
}

// Puts the operands back as they were written, so "0.50 g" keeps its trailing zero. The caller
// makes sure that `from + count` lies within the tokens.
std::string joined(const std::vector<std::string_view>& toks, std::size_t from, std::size_t count,
                   std::string_view op) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
        out.append(toks[from + k]);
        out += ' ';
    }
    out.append(op);
    return out;
}

// `keep` holds the resolved object; the pointer returned is good as long as `keep` is.
const Dict* resolved_dict(const Document& doc, const Dict& d, std::string_view key,
                          dovel_cos::document::SharedObject& keep) {
    keep = read::resolved(doc, d, key);
    return read::dict_of(keep.get());
}

std::optional<double> number_of(const Object* o) {
    if (!o) return std::nullopt;
    if (o->kind() == Object::Kind::Integer || o->kind() == Object::Kind::Real) return o->as_f64();
    return std::nullopt;
}

}  // namespace

// Reads the string as operands followed by their operator, in one pass. Later operators replace
// earlier ones, font and colour apart from each other: "0.5 g 0 0 1 rg" ends as "0 0 1 rg".
// Operators not handled here, such as RG, are passed over.
Da parse_da(std::string_view text) {
    Da da;
    const auto toks = tokens(text);
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const std::string_view op = toks[i];
        // With fewer than two tokens before it, as in "12 Tf", the operator is ignored and the
        // font stays as it was.
        if (op == "Tf" && i >= 2) {
            std::string_view font = toks[i - 2];
            while (!font.empty() && font.front() == '/') font.remove_prefix(1);
            da.font = std::string(font);
            // Cleared first, so that a bad size asks for an automatic one instead of keeping the
            // size of an earlier Tf. Negative or unreadable sizes stay 0, and 400 is cut to 300.
            da.size = 0;
            if (auto size = pdf_number(toks[i - 1]); size && std::isfinite(*size) && *size >= 0)
                da.size = std::min(*size, kMaxDaSize);
        } else if (op == "g" && i >= 1) {
            if (pdf_number(toks[i - 1])) da.color = joined(toks, i - 1, 1, "g");
        } else if (op == "rg" && i >= 3) {
            // One operand that isn't a number leaves the earlier colour in place.
            if (pdf_number(toks[i - 3]) && pdf_number(toks[i - 2]) && pdf_number(toks[i - 1]))
                da.color = joined(toks, i - 3, 3, "rg");
        } else if (op == "k" && i >= 4) {
            if (pdf_number(toks[i - 4]) && pdf_number(toks[i - 3]) && pdf_number(toks[i - 2]) &&
                pdf_number(toks[i - 1]))
                da.color = joined(toks, i - 4, 4, "k");
        }
    }
    return da;
}

namespace {

std::string tabs_as_spaces(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\t') c = ' ';
    return s;
}

}  // namespace

// Only a Simple font is asked here; the other two kinds answer true whatever the text.
bool FontText::can_encode(std::string_view text) const {
    if (const auto* simple = std::get_if<Simple>(&v)) return simple->metrics.encode(tabs_as_spaces(text)).has_value();
    return true;
}

std::optional<char32_t> FontText::first_unencodable(std::string_view text) const {
    std::optional<char32_t> found;
    if (std::holds_alternative<WinAnsi>(v)) {
        dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
            // The walk goes on after a hit, so `found` is tested first to keep the earliest
            // character. Tabs and line breaks are not reported.
            if (found || c == '\t' || c == '\n' || c == '\r') return;
            if (!dovel_fonts::win_ansi_byte(c)) found = c;
        });
        return found;
    }
    if (const auto* simple = std::get_if<Simple>(&v)) {
        dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
            if (found) return;
            // Each character is encoded alone, since encoding the whole text would tell that
            // something fails but not which character. A tab is tried, and reported, as a space.
            const char32_t shown = c == '\t' ? U' ' : c;
            std::string one;
            dovel_cos::utf8::append(shown, one);
            if (!simple->metrics.encode(one)) found = shown;
        });
        return found;
    }
    return std::get<Cjk>(v).cmap.first_unencodable(text);
}

// For a Simple font the text is encoded first and the widths of its codes are added up, then
// scaled by the size.
double FontText::width(std::string_view text, double size) const {
    if (std::holds_alternative<WinAnsi>(v)) return dovel_fonts::helvetica_width(text, size);
    if (const auto* cjk = std::get_if<Cjk>(&v)) {
        (void)cjk;
        return dovel_fonts::cjk_width(text, size);
    }
    const auto& metrics = std::get<Simple>(v).metrics;
    std::string plain(text);
    for (char& c : plain)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    auto bytes = metrics.encode(plain);
    // Text the font can't encode is measured as Helvetica, so a layout gets a width in any case.
    if (!bytes) return dovel_fonts::helvetica_width(text, size);
    double sum = 0;
    for (const auto& code : metrics.codes(*bytes)) sum += metrics.width(code.first);
    return sum * size;
}

dovel_fonts::Bytes FontText::shown(std::string_view text) const {
    if (std::holds_alternative<WinAnsi>(v)) return dovel_fonts::win_ansi(text);
    if (const auto* simple = std::get_if<Simple>(&v)) {
        auto bytes = simple->metrics.encode(tabs_as_spaces(text));
        // One character that can't be encoded leaves the whole text without bytes, not just that
        // character.
        return bytes ? std::move(*bytes) : dovel_fonts::Bytes{};
    }
    return std::get<Cjk>(v).cmap.encode(text);
}

namespace {

// One kept font. `source` and `font` together are the key. `text` may be null, which records that
// this dictionary can't draw field text and saves reading it again.
struct CachedFont {
    // The address of the document's token, compared and not followed.
    const void* source = nullptr;
    Dict font;
    std::shared_ptr<const FontText> text;
};

struct FontCache {
    std::vector<CachedFont> fonts;  // oldest first
};

// Null while no scope is open. The outermost scope on the thread owns what it points to; being
// thread-local, it needs no lock.
thread_local FontCache* active_font_cache = nullptr;

// How the font dictionary measures text; none for fonts that can't draw
// field text.
thread_local std::uint64_t fonts_read = 0;

// Makes a FontText from the font's Subtype, or null when it can't draw field text. The count goes
// up before the checks, so refused fonts are counted too.
std::shared_ptr<const FontText> read_font_text(const Document& doc, const Dict& font) {
    ++fonts_read;
    auto subtype = font.name("Subtype");
    if (!subtype) return nullptr;
    if (*subtype == "Type0") {
        auto encoding = font.name("Encoding");
        // A Type0 font needs its encoding as a name that UnicodeCMap knows; an encoding given as a
        // stream ends here.
        if (!encoding) return nullptr;
        auto cmap = dovel_fonts::UnicodeCMap::from_name(*encoding);
        if (!cmap) return nullptr;
        auto text = std::make_shared<FontText>();
        text->v.emplace<FontText::Cjk>(FontText::Cjk{*cmap});
        return text;
    }
    if (*subtype == "Type1" || *subtype == "MMType1" || *subtype == "TrueType") {
        auto base = font.name("BaseFont");
        // These two hold symbols in place of letters.
        if (base && (*base == "ZapfDingbats" || *base == "Symbol")) return nullptr;
        auto text = std::make_shared<FontText>();
        text->v.emplace<FontText::Simple>(FontText::Simple{dovel_fonts::pdf::Metrics::from_dict(doc, font)});
        return text;
    }
    return nullptr;
}

std::shared_ptr<const FontText> font_text(const Document& doc, const Dict& font) {
    FontCache* cache = active_font_cache;
    if (!cache) return read_font_text(doc, font);
    const void* source = doc.source_token.get();
    // A hit needs the same document and an equal dictionary, compared by value, so an edited font
    // misses without any notice to the cache.
    for (const auto& kept : cache->fonts)
        if (kept.source == source && kept.font == font) return kept.text;
    auto text = read_font_text(doc, font);
    // Dropping before adding keeps the count within the limit. A hit doesn't move its entry, so
    // the font read first goes first, however often it was used.
    if (cache->fonts.size() >= kMaxCachedFormFonts) cache->fonts.erase(cache->fonts.begin());
    cache->fonts.push_back({source, font, text});
    return text;
}

}  // namespace

std::uint64_t form_fonts_read() { return fonts_read; }

dovel_cos::object::Stream appearance_stream(dovel_cos::object::Dict dict, std::string_view content) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (!dovel_cos::object::plain_streams()) return dovel_cos::object::Stream::flate(std::move(dict), bytes);
    return dovel_cos::object::Stream::from_raw(std::move(dict), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

FontCacheScope::FontCacheScope() {
    // An inner scope finds a cache and leaves `owner_` false, so its end frees nothing.
    if (active_font_cache) return;
    active_font_cache = new FontCache;
    owner_ = true;
}

FontCacheScope::~FontCacheScope() {
    if (!owner_) return;
    // Scopes must end on their own thread and in reverse order: the owner frees the cache that
    // inner scopes still use.
    delete active_font_cache;
    active_font_cache = nullptr;
}

namespace {

// The dictionary `holder[key]` names or holds, without copying one held
// directly (`holder` outlives the answer).
const Dict* entry_dict(const Document& doc, const Dict& holder, std::string_view key,
                       dovel_cos::document::SharedObject& keep) {
    const Object* entry = holder.get(key);
    if (!entry) return nullptr;
    // A direct entry is answered from within `holder`, and `keep` stays untouched; a reference is
    // resolved into `keep`, which must then outlive the answer.
    if (!entry->as_ref()) return read::dict_of(entry);
    keep = doc.resolve(*entry);
    return read::dict_of(keep.get());
}

}  // namespace

std::optional<FormFont> dr_font_shared(const Document& doc, std::string_view name) {
    // Each step's pointer leads into an object held by one of these, so they live until the
    // function ends.
    dovel_cos::document::SharedObject form_keep, dr_keep, font_keep;
    const Dict* form = read::acroform_in(doc, form_keep);
    if (!form) return std::nullopt;
    const Dict* dr = entry_dict(doc, *form, "DR", dr_keep);
    if (!dr) return std::nullopt;
    const Dict* fonts = entry_dict(doc, *dr, "Font", font_keep);
    if (!fonts) return std::nullopt;
    const Object* entry = fonts->get(name);
    if (!entry) return std::nullopt;
    // Copied as stored, so a reference stays a reference and is handed out beside the metrics of
    // the font it leads to.
    Object stored = *entry;
    auto font_object = doc.resolve(stored);
    const Dict* font = read::dict_of(font_object.get());
    if (!font) return std::nullopt;
    auto text = font_text(doc, *font);
    if (!text) return std::nullopt;
    return FormFont{std::move(stored), std::move(text)};
}

std::optional<std::pair<Object, FontText>> dr_font(const Document& doc, std::string_view name) {
    auto found = dr_font_shared(doc, name);
    if (!found) return std::nullopt;
    // The FontText is copied out, so the caller may change its own without touching the cached
    // one.
    return std::pair<Object, FontText>{std::move(found->stored), *found->text};
}

Object helvetica() {
    Dict d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type1"));
    d.set("BaseFont", Object::name("Helvetica"));
    d.set("Encoding", Object::name("WinAnsiEncoding"));
    return Object(std::move(d));
}

std::string n(double x) { return dovel_fonts::shaped_text::n(x); }

// Keeps the operands and swaps the operator for its stroking twin, splitting at the last blank: "0
// 0 0 1 k" gives "0 0 0 1 K". Anything else becomes black, "0 G".
std::string stroke_op(std::string_view fill) {
    const auto blank = fill.rfind(' ');
    if (blank == std::string_view::npos) return "0 G";
    const std::string_view head = fill.substr(0, blank), op = fill.substr(blank + 1);
    if (op == "g") return fmt::format("{} G", head);
    if (op == "rg") return fmt::format("{} RG", head);
    if (op == "k") return fmt::format("{} K", head);
    return "0 G";
}

std::optional<std::string> color_array(const Document& doc, const Dict* mk, std::string_view key) {
    if (!mk) return std::nullopt;
    auto value = read::resolved(doc, *mk, key);
    const auto* array = value ? value->as_array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<double> nums;
    // With four entries, one that isn't a number counts as 0 and keeps its place: "[1 /X 0 0]"
    // gives "1 0 0 0 k". At any other length such entries are dropped, and what remains picks the
    // colour space, so "[1 /X]" is the gray "1 g".
    if (array->size() == 4) {
        for (const auto& e : *array) {
            auto r = doc.resolve(e);
            nums.push_back(number_of(r.get()).value_or(0));
        }
    } else {
        for (const auto& e : *array) {
            auto r = doc.resolve(e);
            if (auto x = number_of(r.get())) nums.push_back(*x);
        }
    }
    switch (nums.size()) {
        case 1: return fmt::format("{} g", n(nums[0]));
        case 3: return fmt::format("{} {} {} rg", n(nums[0]), n(nums[1]), n(nums[2]));
        case 4: return fmt::format("{} {} {} {} k", n(nums[0]), n(nums[1]), n(nums[2]), n(nums[3]));
        // None, two or more than four numbers name no colour.
        default: return std::nullopt;
    }
}

double line_width(const Document& doc, const Dict& widget) {
    dovel_cos::document::SharedObject keep;
    const Dict* bs = resolved_dict(doc, widget, "BS", keep);
    if (!bs) return 1;
    auto w = read::resolved(doc, *bs, "W");
    auto x = number_of(w.get());
    if (!x) return 1;
    // A width of zero or below means no line, whereas a missing or mistyped one means 1.
    return *x > 0 ? *x : 0;
}

double border_width(const Document& doc, const Dict& widget) {
    const double width = line_width(doc, widget);
    dovel_cos::document::SharedObject mk_keep;
    const Dict* mk = resolved_dict(doc, widget, "MK", mk_keep);
    // Without a usable BC colour no border is drawn, so it takes no space even when BS gives a
    // width.
    if (!color_array(doc, mk, "BC") || !(width > 0)) return 0;
    dovel_cos::document::SharedObject bs_keep;
    if (const Dict* bs = resolved_dict(doc, widget, "BS", bs_keep)) {
        auto s = bs->name("S");
        // Beveled and inset borders draw a second band inside the line, so they take twice the
        // width: 1.5 gives 3.
        if (s == std::optional<std::string_view>("B") || s == std::optional<std::string_view>("I")) return 2 * width;
    }
    return width;
}

std::int64_t mk_rotation(const Document& doc, const Dict& widget) {
    dovel_cos::document::SharedObject keep;
    const Dict* mk = resolved_dict(doc, widget, "MK", keep);
    if (!mk) return 0;
    auto r = read::resolved(doc, *mk, "R");
    if (!r) return 0;
    std::int64_t degrees = 0;
    if (r->kind() == Object::Kind::Integer) {
        degrees = *r->as_int();
    } else if (r->kind() == Object::Kind::Real) {
        const double x = *r->as_f64();
        if (!std::isfinite(x)) return 0;
        // Whole reals are taken as they are and others rounded: 89.6 becomes 90, while 90.5
        // becomes 91 and is then turned down below. A fractional value beyond a million counts as
        // no rotation.
        if (std::trunc(x) == x) {
            degrees = *r->as_int();
        } else if (std::fabs(x) <= 1000000) {
            degrees = static_cast<std::int64_t>(std::round(x));
        } else {
            return 0;
        }
    } else {
        return 0;
    }
    std::int64_t m = degrees % 360;
    // The remainder keeps the sign of its left side, so -90 stays -90 and becomes 270 here.
    if (m < 0) m += 360;
    return (m == 0 || m == 90 || m == 180 || m == 270) ? m : 0;
}

ListRows list_rows_of(const Document& doc, std::string_view default_da, const Dict* field, const Dict& widget) {
    std::string da_text(default_da);
    // A DA string on the widget replaces the default as a whole; the two are not merged.
    if (auto da = read::resolved(doc, widget, "DA"); da && da->as_string()) da_text = da->as_string()->to_text();
    const Da da = parse_da(da_text);
    auto top_of = [&](const Dict& d) -> std::optional<std::int64_t> {
        auto ti = read::resolved(doc, d, "TI");
        return ti ? ti->as_int() : std::nullopt;
    };
    std::optional<std::int64_t> top = top_of(widget);
    // The field is asked only when the widget has no integer TI. A widget's TI of -2 still counts
    // as found, and then reads as 0 below.
    if (!top && field) top = top_of(*field);
    ListRows rows;
    rows.top = top && *top > 0 ? static_cast<std::uint64_t>(*top) : 0;
    rows.inset = border_width(doc, widget) + 2.0;
    // An automatic size is drawn at 12 in a list, which makes rows 13.8 high.
    rows.size = da.size > 0 ? da.size : 12.0;
    rows.row_height = 1.15 * rows.size;
    return rows;
}

FormBox form_box(const std::array<double, 4>& rect, std::int64_t rotation) {
    const double dw = rect[2] - rect[0], dh = rect[3] - rect[1];
    // Written so that NaN and reversed corners fail the comparison too and give 1; the box is
    // never narrower or lower than that.
    const double w = dw >= 1 ? dw : 1, h = dh >= 1 ? dh : 1;
    switch (rotation) {
        // On a quarter turn the box swaps its sides and the matrix brings it back onto the upright
        // rectangle. For a 100 by 50 rectangle at 90 the box is 50 by 100, and (x, y) lands at
        // (100 - y, x), so the corner (50, 100) goes to (0, 50).
        case 90: return {std::array<double, 6>{0, 1, -1, 0, w, 0}, h, w};
        case 180: return {std::array<double, 6>{-1, 0, 0, -1, w, h}, w, h};
        case 270: return {std::array<double, 6>{0, -1, 1, 0, 0, h}, h, w};
        default: return {std::nullopt, w, h};
    }
}

void set_form_box(Dict& dict, const FormBox& box) {
    dict.set("BBox", Object(Array{Object(0.0), Object(0.0), Object(box.width), Object(box.height)}));
    // Without a matrix the entry isn't touched; PDF takes a missing Matrix as the identity.
    if (box.matrix) {
        Array m;
        for (double x : *box.matrix) m.push_back(Object(x));
        dict.set("Matrix", Object(std::move(m)));
    }
}

}  // namespace dovel_forms::appearance
