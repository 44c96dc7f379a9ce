// Writing XFDF: each comment as one line of its element with attributes and
// children in their fixed order, the naming of comments for reply links,
// the appearance of each comment within the export's allowance, the field
// tree from dotted names, and the two whole documents (fields and comments,
// or a comment set).
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "cos/writer.h"
#include "forms/field.h"
#include "forms/read/reader.h"
#include "model/document_source.h"
#include "xfdf/appearance.h"
#include "xfdf/common.h"
#include "xfdf/xfdf.h"

namespace dovel_xfdf::xfdf {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using common::esc;
using common::n;

namespace {

// One row of the subtype-to-element table. Both members view string literals, so the views that
// element_of and subtype_of return stay valid for the life of the program.
struct XeElement {
    std::string_view subtype;
    std::string_view element;
};
// The element column must stay in lower case, because subtype_of folds only the text it is given
// before comparing. A subtype without a row here is left out of the export altogether.
constexpr XeElement kXeElements[] = {
    {"Text", "text"},           {"FreeText", "freetext"},   {"Line", "line"},         {"Square", "square"},
    {"Circle", "circle"},       {"Polygon", "polygon"},     {"PolyLine", "polyline"}, {"Highlight", "highlight"},
    {"Underline", "underline"}, {"Squiggly", "squiggly"},   {"StrikeOut", "strikeout"}, {"Stamp", "stamp"},
    {"Caret", "caret"},         {"Ink", "ink"},             {"FileAttachment", "fileattachment"},
    {"Sound", "sound"},         {"Redact", "redact"},
};

struct XeFlag {
    std::int64_t bit;
    std::string_view name;
};
// The order of the rows is the order of the names in the flags attribute: an F of 68 has bits 4
// and 64 set and gives "print,readonly".
constexpr XeFlag kXeFlags[] = {{1, "invisible"}, {2, "hidden"},   {4, "print"},     {8, "nozoom"},
                               {16, "norotate"}, {32, "noview"},  {64, "readonly"}, {128, "locked"},
                               {256, "togglenoview"}};

// A stream counts as its dictionary, so callers need not tell the two apart. The pointer leads
// into `o`, so whoever holds the resolved object must keep it alive while the dictionary is in
// use.
const Dict* xe_dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// The value under `key`, resolved; null when missing.
dovel_cos::document::SharedObject xe_get(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return nullptr;
    return doc.resolve(*v);
}

// A missing entry and one that is not a number both give nullopt. NaN and infinity pass through
// here; use xe_finite where they must not reach the output.
std::optional<double> xe_number(const Document& doc, const Dict& d, std::string_view key) {
    auto v = xe_get(doc, d, key);
    if (!v || (v->kind() != Object::Kind::Integer && v->kind() != Object::Kind::Real)) return std::nullopt;
    return v->as_f64();
}

std::optional<double> xe_finite(const Document& doc, const Dict& d, std::string_view key) {
    auto v = xe_number(doc, d, key);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// A real number is accepted as well as an integer and converted by as_int, so a flag word or
// rotation stored as a real is still exported.
std::optional<std::int64_t> xe_integer(const Document& doc, const Dict& d, std::string_view key) {
    auto v = xe_get(doc, d, key);
    if (!v || (v->kind() != Object::Kind::Integer && v->kind() != Object::Kind::Real)) return std::nullopt;
    return v->as_int();
}

std::string xe_list(const std::vector<double>& nums) {
    std::string out;
    for (std::size_t i = 0; i < nums.size(); ++i) {
        if (i) out += ',';
        out += n(nums[i]);
    }
    return out;
}

// Joins pairs as "x,y" with semicolons between them. A number left without a partner is dropped,
// so 1 2 3 4 5 gives "1,2;3,4", and fewer than two numbers give an empty string.
std::string xe_points(const std::vector<double>& nums) {
    std::string out;
    for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
        if (i) out += ';';
        out += n(nums[i]);
        out += ',';
        out += n(nums[i + 1]);
    }
    return out;
}

// An empty list passes, so callers that need a certain number of values test the size as well.
bool xe_all_finite(const std::vector<double>& nums) {
    return std::all_of(nums.begin(), nums.end(), [](double v) { return std::isfinite(v); });
}

// The smaller and the larger of two numbers, NaN yielding the other.
double xe_min(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}
double xe_max(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// Maps a 0 to 1 component onto 0 to 255. NaN and negative values give 0 and values above 1 give
// 255, so the cast to int stays in range. 0.5 becomes 127.5 and rounds away from zero to 128.
int xe_channel(double v) {
    if (std::isnan(v)) return 0;
    if (v > 1) return 255;
    return static_cast<int>(std::round(255 * std::max(v, 0.0)));
}

// The number of components picks the colour space: one is grey, three RGB, four CMYK. For 0 1 1 0
// in CMYK, red is (1-0)*(1-0) = 1 while green and blue are 0, giving "#FF0000". Other counts, an
// empty array among them, give nullopt, and the caller then writes no attribute.
std::optional<std::string> xe_colour(const std::vector<double>& c) {
    double r = 0, g = 0, b = 0;
    if (c.size() == 1) r = g = b = c[0];
    else if (c.size() == 3) r = c[0], g = c[1], b = c[2];
    else if (c.size() == 4) r = (1 - c[0]) * (1 - c[3]), g = (1 - c[1]) * (1 - c[3]), b = (1 - c[2]) * (1 - c[3]);
    else return std::nullopt;
    return fmt::format("#{:02X}{:02X}{:02X}", xe_channel(r), xe_channel(g), xe_channel(b));
}

std::string xe_name_text(std::string_view bytes) { return esc(dovel_forms::name_text(bytes)); }

// Valid text survives a lossy conversion unchanged, so any difference from the input means it was
// not UTF-8. The sizes are compared first, which keeps std::equal from reading past the end of the
// shorter input.
bool xe_valid_utf8(std::span<const std::uint8_t> bytes) {
    const std::string lossy = common::utf8_lossy(bytes);
    return lossy.size() == bytes.size() && std::equal(lossy.begin(), lossy.end(), bytes.begin(),
                                                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// Finds the offset just past the element that begins at `start`, by counting open tags without
// comparing their names. In "<a><b/></a>" the count goes to 1 at "<a>", stays there over "<b/>"
// and falls to 0 at "</a>", so the result is 11. Text that ends before the element closes gives
// npos.
std::size_t element_end(std::string_view text, std::size_t start) {
    std::size_t open = 0;
    std::size_t i = start;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        // Moves past the next `end` found at or after `from`. A missing terminator gives npos,
        // which must be caught before `i` is used again.
        auto skip = [&](std::size_t from, std::string_view end) {
            const auto at = text.find(end, from);
            return at == std::string_view::npos ? at : at + end.size();
        };
        // Comments and CDATA sections are tested before the plain "<!" because they share that
        // prefix. Taken as a declaration, they would end at the first ">" inside them, and markup
        // in their text would be counted as tags.
        if (rest.starts_with("<!--")) i = skip(i + 4, "-->");
        else if (rest.starts_with("<![CDATA[")) i = skip(i + 9, "]]>");
        else if (rest.starts_with("<?")) i = skip(i + 2, "?>");
        else if (rest.starts_with("<!")) i = skip(i + 2, ">");
        else if (rest.starts_with("</")) {
            i = skip(i + 2, ">");
            if (i == std::string_view::npos) return i;
            // An end tag with nothing open cannot belong to an element starting here. The test
            // also keeps the unsigned count from wrapping below zero.
            if (open == 0) return std::string_view::npos;
            if (--open == 0) return i;
            continue;
        } else {
            // Reads a start tag up to its own ">". One inside a quoted attribute value does not
            // end the tag. `last` keeps the final non-space character outside quotes, so "<b / >"
            // is seen as self-closing while the slash in b="/" is not mistaken for one.
            char quote = 0, last = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    quote = c;
                    continue;
                }
                if (c == '>') break;
                if (!common::is_space(c)) last = c;
            }
            if (j >= text.size()) return std::string_view::npos;
            i = j + 1;
            // A self-closing tag leaves the count alone. When nothing is open it is the whole
            // element, so its end is the answer.
            if (last != '/') ++open;
            else if (open == 0) return i;
            continue;
        }
        if (i == std::string_view::npos) return i;
    }
    return std::string_view::npos;
}

namespace {

// The rich text's root element as written, when the text is usable XML.
std::optional<std::string> xe_rich_root(std::string_view rc) {
    const std::string_view body = common::skip_boms(rc);
    // The nesting is measured on the raw text before a tree is built from it, so overly deep input
    // is turned away without being parsed.
    if (common::xml_nesting_depth(body) > common::kMaxRichTextNesting) return std::nullopt;
    pugi::xml_document xml;
    if (!common::parse_xml(body, xml)) return std::nullopt;
    const auto root = xml.document_element();
    if (!root) return std::nullopt;
    // The element's offset points at its name, right after "<".
    const std::ptrdiff_t at = root.offset_debug();
    // pugixml reports -1 when it has no offset, and 0 would leave no room for the "<" before the
    // name. Both are refused before the subtraction below.
    if (at <= 0 || static_cast<std::size_t>(at) > body.size()) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(at) - 1;
    // Confirms that the parser's offset still fits `body`. The result is cut from the original
    // text rather than printed from the tree, so the author's spelling and spacing survive.
    if (body[start] != '<') return std::nullopt;
    const std::size_t end = element_end(body, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(start, end - start));
}

constexpr char kXeBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64 with an LF before every 76th character.
std::string xe_base64_lines(std::string_view data) {
    std::string plain;
    plain.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Each char goes through uint8_t first. Where char is signed, a byte of 0x80 or more would
        // otherwise be sign-extended and spill ones into its neighbours' bits.
        const std::uint32_t v = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                                (std::uint32_t(std::uint8_t(data[i + 1])) << 8) | std::uint8_t(data[i + 2]);
        plain += kXeBase64[(v >> 18) & 63];
        plain += kXeBase64[(v >> 12) & 63];
        plain += kXeBase64[(v >> 6) & 63];
        plain += kXeBase64[v & 63];
    }
    // One or two bytes are left over. A single byte gives two letters and "==", two bytes give
    // three letters and one "=". For "M" (77) the first six bits are 19 and the rest 16, so the
    // output is "TQ==".
    if (i < data.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) v |= std::uint32_t(std::uint8_t(data[i + 1])) << 8;
        plain += kXeBase64[(v >> 18) & 63];
        plain += kXeBase64[(v >> 12) & 63];
        plain += i + 1 < data.size() ? kXeBase64[(v >> 6) & 63] : '=';
        plain += '=';
    }
    std::string out;
    out.reserve(plain.size() + plain.size() / 76 + 1);
    for (std::size_t k = 0; k < plain.size(); ++k) {
        // The test on `k` prevents a leading break, and since a break comes only before a further
        // character there is none at the end: 76 characters stay on one line, 77 take two.
        if (k && k % 76 == 0) out += '\n';
        out += plain[k];
    }
    return out;
}

// The prepared /AP written as its XML tree, within `limit` bytes.
std::optional<std::string> xe_appearance(const Document& doc, const Dict& annot, std::uint64_t limit) {
    auto ap = xe_get(doc, annot, "AP");
    const Dict* ap_dict = ap ? xe_dict_of(*ap) : nullptr;
    if (!ap_dict) return std::nullopt;
    // The states are narrowed on a copy, so the document's own appearance dictionary is left as it
    // was.
    Dict copy = *ap_dict;
    std::optional<std::string> state;
    if (auto as = xe_get(doc, annot, "AS"); as && as->as_name()) state = std::string(*as->as_name());
    // An entry may be one stream or a dictionary with a stream for each state. as_dict is null for
    // a stream, which is therefore kept as it is; a dictionary is replaced by the one state that
    // AS names. With AS of On, an N holding On and Off becomes just the On value.
    for (std::string_view key : {"N", "R", "D"}) {
        const Object* value = copy.get(key);
        if (!value) continue;
        auto resolved = doc.resolve(*value);
        const Dict* states = resolved->as_dict();
        if (!states) continue;
        const Object* chosen = state ? states->get(*state) : nullptr;
        if (chosen) {
            // The value is copied before the entry it was found through is overwritten.
            Object keep = *chosen;
            copy.set(key, std::move(keep));
        } else if (key == "N") {
            // Without a matching normal state there is nothing to show, so the whole appearance is
            // given up. R and D are optional and are merely dropped.
            return std::nullopt;
        } else {
            copy.remove(key);
        }
    }
    appearance::Writer writer(doc);
    writer.budget = kAppearanceObjects;
    writer.max_len = limit;
    // The size is tested again even when the writer succeeds, because appearance_child subtracts
    // it from an unsigned allowance and relies on it being no larger than `limit`.
    if (!writer.dict("AP", copy, 0) || writer.out.size() > limit) return std::nullopt;
    return std::move(writer.out);
}

// The portable private entries as a PDF dictionary, when there are any.
std::optional<std::string> xe_private_keys(const Dict& annot) {
    Dict kept;
    for (const auto& [key, value] : annot) {
        if (key.size() < 2 || !std::string_view(key).starts_with("DV")) continue;
        if (!portable(value, 0)) continue;
        // Each value is serialized alone first, so one that is not UTF-8 costs only its own entry
        // and not the whole set.
        std::vector<std::uint8_t> bytes;
        dovel_cos::writer::serialize(value, bytes);
        if (!xe_valid_utf8(bytes)) continue;
        kept.set(key, value);
    }
    if (kept.empty()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    dovel_cos::writer::serialize(Object(std::move(kept)), bytes);
    // The test in the loop covered values without their keys, so the finished dictionary is
    // checked once more before it becomes attribute text.
    if (!xe_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// State of one pass over the document's annotations. `out` is only appended to, a null `selection`
// means every annotation, and `comment_export` switches on the private entries and widens the
// choice of appearances. `naming` is empty until run fills it, so comment relies on being called
// from there.
struct XeWalk {
    const Document& doc;
    std::string& out;
    const Selection* selection;
    bool comment_export;
    Naming naming;
    // Bytes of appearance still available, shared by all comments of this walk. It is used up in
    // page order, so earlier comments are served first.
    std::uint64_t allowance = kAppearanceAllowance;

    // The value goes out exactly as given. Callers must escape text from the document themselves,
    // as text_attr does; numbers and fixed words need no escaping.
    void attr(std::string_view name, std::string_view value) {
        out += ' ';
        out += name;
        out += "=\"";
        out += value;
        out += '"';
    }
    void text_attr(const Dict& d, std::string_view name, std::string_view key) {
        if (auto t = common::text_of(doc, d, key)) attr(name, esc(*t));
    }

    // BS takes precedence as a whole: when it is a dictionary, Border is not consulted, even for a
    // width that BS lacks. A cloudy effect in BE in turn overrides the style letter, but width and
    // dashes are written regardless of it.
    void border(const Dict& d) {
        std::optional<double> width;
        std::optional<std::string> letter;
        std::vector<double> dashes;
        auto bs = xe_get(doc, d, "BS");
        if (const Dict* b = bs ? xe_dict_of(*bs) : nullptr) {
            width = xe_number(doc, *b, "W");
            if (auto s = xe_get(doc, *b, "S"); s && s->as_name()) letter = std::string(*s->as_name());
            dashes = common::nums_of(doc, b->get("D"));
        } else if (auto border_value = xe_get(doc, d, "Border"); border_value && border_value->as_array()) {
            const Array& a = *border_value->as_array();
            // The third item of a Border array is the width and the fourth the dash pattern. [0 0
            // 2 [3 1]] gives a width of 2, the style "dash" and the dashes 3 and 1. A missing or
            // empty pattern leaves the style unset.
            if (a.size() >= 3) {
                auto w = doc.resolve(a[2]);
                if (w->kind() == Object::Kind::Integer || w->kind() == Object::Kind::Real) width = w->as_f64();
            }
            if (a.size() >= 4) {
                dashes = common::nums_of(doc, &a[3]);
                if (!dashes.empty()) letter = "D";
            }
        }
        if (width && std::isfinite(*width)) attr("width", n(*width));
        auto be = xe_get(doc, d, "BE");
        const Dict* be_dict = be ? xe_dict_of(*be) : nullptr;
        bool cloudy = false;
        if (be_dict) {
            if (auto s = xe_get(doc, *be_dict, "S"); s && s->is_name("C")) cloudy = true;
        }
        if (cloudy) {
            attr("style", "cloudy");
            if (auto i = xe_finite(doc, *be_dict, "I")) attr("intensity", n(*i));
        } else if (letter && letter->size() == 1) {
            const char c = (*letter)[0];
            // Letters outside these four, such as S for solid, write no style attribute.
            const char* style = c == 'B' ? "bevelled" : c == 'D' ? "dash" : c == 'I' ? "inset" : c == 'U' ? "underline" : nullptr;
            if (style) attr("style", style);
        }
        if (!dashes.empty() && xe_all_finite(dashes)) attr("dashes", xe_list(dashes));
    }

    // Writes one annotation as a complete element on its own line. The order of the statements is
    // the order of the attributes, so moving one changes the output. Entries that are absent or of
    // the wrong type mostly just leave their attribute out.
    void comment(std::size_t page, const Object& entry, std::optional<ObjRef> own, const Dict& d,
                 std::string_view subtype, std::string_view element) {
        out += '<';
        out += element;
        attr("page", fmt::format("{}", page));
        if (auto r = common::nums_of(doc, d.get("Rect")); r.size() == 4) {
            // The corners may be stored in any order, so they are sorted here: 100 50 20 10 is
            // written as 20,10,100,50.
            attr("rect", xe_list({xe_min(r[0], r[2]), xe_min(r[1], r[3]), xe_max(r[0], r[2]), xe_max(r[1], r[3])}));
        }
        (void)entry;
        std::optional<std::string> name;
        // The name from `naming` comes before the annotation's own NM, because replies quote that
        // same map in inreplyto and the two must agree. An annotation stored directly in the array
        // has no reference to look up, so only NM can name it.
        if (own) {
            if (auto it = naming.names.find(*own); it != naming.names.end()) name = it->second;
        }
        if (!name) name = common::text_of(doc, d, "NM");
        if (name) attr("name", esc(*name));
        text_attr(d, "title", "T");
        text_attr(d, "subject", "Subj");
        text_attr(d, "date", "M");
        text_attr(d, "creationdate", "CreationDate");
        text_attr(d, "replyType", "RT");
        text_attr(d, "state", "State");
        text_attr(d, "statemodel", "StateModel");
        text_attr(d, "icon", "Name");
        {
            std::string flags;
            if (auto f = xe_integer(doc, d, "F")) {
                for (const auto& flag : kXeFlags) {
                    if (*f & flag.bit) {
                        if (!flags.empty()) flags += ',';
                        flags += flag.name;
                    }
                }
            }
            // Written even when no flag is set or F is missing, as an empty value, unlike the
            // optional attributes around it.
            attr("flags", flags);
        }
        if (auto c = xe_colour(common::nums_of(doc, d.get("C")))) attr("color", *c);
        if (auto c = xe_colour(common::nums_of(doc, d.get("IC")))) attr("interior-color", *c);
        if (auto ca = xe_number(doc, d, "CA")) attr("opacity", n(*ca));
        border(d);
        if (auto r = xe_integer(doc, d, "Rotate")) attr("rotation", fmt::format("{}", *r));
        if (auto q = xe_integer(doc, d, "Q")) {
            // For FreeText the number becomes a word, and a value outside 0 to 2 writes nothing.
            // Other subtypes keep the plain number.
            if (subtype == "FreeText") {
                if (*q == 0) attr("justification", "left");
                else if (*q == 1) attr("justification", "centered");
                else if (*q == 2) attr("justification", "right");
            } else {
                attr("justification", fmt::format("{}", *q));
            }
        }
        if (auto rd = common::nums_of(doc, d.get("RD")); rd.size() == 4 && xe_all_finite(rd)) attr("fringe", xe_list(rd));
        if (auto v = xe_finite(doc, d, "LL")) attr("leaderLength", n(*v));
        if (auto v = xe_finite(doc, d, "LLE")) attr("leaderExtend", n(*v));
        if (auto v = xe_finite(doc, d, "LLO")) attr("leader-offset", n(*v));
        // as_bool yields an optional: the condition asks whether the entry is a boolean at all,
        // and the dereference reads its value. A false therefore gives "no" instead of dropping
        // the attribute.
        if (auto cap = xe_get(doc, d, "Cap"); cap && cap->as_bool()) attr("caption", *cap->as_bool() ? "yes" : "no");
        if (auto cp = xe_get(doc, d, "CP"); cp && cp->as_name()) attr("caption-style", xe_name_text(*cp->as_name()));
        if (auto co = common::nums_of(doc, d.get("CO")); co.size() == 2 && xe_all_finite(co)) {
            attr("caption-offset-h", n(co[0]));
            attr("caption-offset-v", n(co[1]));
        }
        if (auto sy = xe_get(doc, d, "Sy"); sy && sy->as_name()) {
            if (sy->is_name("P")) attr("symbol", "paragraph");
            else if (sy->is_name("None")) attr("symbol", "none");
        }
        text_attr(d, "overlay-text", "OverlayText");
        if (auto rep = xe_get(doc, d, "Repeat"); rep && rep->as_bool()) {
            attr("overlay-text-repeat", *rep->as_bool() ? "true" : "false");
        }
        if (auto q = common::nums_of(doc, d.get("QuadPoints")); !q.empty()) attr("coords", xe_list(q));
        if (auto l = common::nums_of(doc, d.get("L")); l.size() == 4) {
            attr("start", xe_list({l[0], l[1]}));
            attr("end", xe_list({l[2], l[3]}));
        }
        auto le = xe_get(doc, d, "LE");
        if (le && le->as_array() && le->as_array()->size() == 2) {
            const Array& a = *le->as_array();
            attr("head", a[0].as_name() ? xe_name_text(*a[0].as_name()) : std::string("None"));
            attr("tail", a[1].as_name() ? xe_name_text(*a[1].as_name()) : std::string("None"));
        }
        // A callout line has two or three points, hence four or six numbers. Here LE is a single
        // name, while the branch above needs an array, so "head" cannot be written twice, which
        // would make the XML malformed.
        if (auto cl = common::nums_of(doc, d.get("CL")); cl.size() == 4 || cl.size() == 6) {
            attr("callout", xe_list(cl));
            if (le && le->as_name()) attr("head", xe_name_text(*le->as_name()));
        }
        if (auto it = xe_get(doc, d, "IT"); it && it->as_name()) {
            const std::string text = xe_name_text(*it->as_name());
            attr("intent", text);
            attr("IT", text);
        }
        if (const Object* irt = d.get("IRT"); irt && irt->as_ref()) {
            // The target is looked up among the names of all pages, not just the selected
            // comments. When the reference leads to no listed annotation there is no name to
            // quote, and the link is left out.
            if (auto it = naming.names.find(*irt->as_ref()); it != naming.names.end()) attr("inreplyto", esc(it->second));
        }
        // The "dovel" prefix is declared only on the root element that export_xfdf_comments
        // writes. In the plain export this attribute would have an undeclared prefix.
        if (comment_export) {
            if (auto keys = xe_private_keys(d)) attr("dovel:keys", esc(*keys));
        }
        out += '>';
        children(page, d, subtype);
        out += "</";
        out += element;
        out += ">\n";
    }

    // Writes the child elements in their fixed order, each only when its entry exists, after
    // comment has closed the start tag.
    void children(std::size_t page, const Dict& d, std::string_view subtype) {
        const auto contents = common::text_of(doc, d, "Contents");
        const auto rc = common::text_of(doc, d, "RC");
        std::optional<std::string> rich;
        if (rc) rich = xe_rich_root(*rc);
        if (contents) {
            // Unusable rich text without Contents still gets an empty contents element before it.
            // With usable rich text and no Contents, the element is omitted.
            out += "<contents>" + esc(*contents) + "</contents>";
        } else if (rc && !rich) {
            out += "<contents></contents>";
        }
        if (rc) {
            out += "<contents-richtext>";
            // A usable root element goes in as markup, unescaped, since it was found to be well
            // formed. Anything else is escaped and so becomes plain text that cannot disturb the
            // surrounding XML.
            out += rich ? *rich : esc(*rc);
            out += "</contents-richtext>";
        }
        if (auto da = common::text_of(doc, d, "DA")) out += "<defaultappearance>" + esc(*da) + "</defaultappearance>";
        if (auto ds = common::text_of(doc, d, "DS")) out += "<defaultstyle>" + esc(*ds) + "</defaultstyle>";
        appearance_child(d, subtype);
        if (auto ink = xe_get(doc, d, "InkList"); ink && ink->as_array() && !ink->as_array()->empty()) {
            out += "<inklist>";
            for (const auto& stroke : *ink->as_array()) {
                // Each stroke gets its gesture even when it has no complete point, so the number
                // of gestures equals the number of strokes.
                out += "<gesture>" + xe_points(common::nums_of(doc, &stroke)) + "</gesture>";
            }
            out += "</inklist>";
        }
        if (auto v = common::nums_of(doc, d.get("Vertices")); v.size() >= 2) {
            out += "<vertices>" + xe_points(v) + "</vertices>";
        }
        if (auto p = xe_get(doc, d, "Popup")) {
            if (const Dict* pd = xe_dict_of(*p)) {
                if (auto r = common::nums_of(doc, pd->get("Rect")); r.size() == 4) {
                    const Object* open = pd->get("Open");
                    // Comparing with an optional holding true makes a missing, non-boolean or
                    // false Open all count as closed.
                    const bool is_open = open && open->as_bool() == std::optional<bool>(true);
                    out += fmt::format("<popup page=\"{}\" rect=\"{}\" open=\"{}\"/>", page, xe_list(r),
                                       is_open ? "yes" : "no");
                }
            }
        }
    }

    // Adds the appearance as Base64 when the rectangle, the kind of export and the allowance
    // permit it. In the other cases it adds nothing and the comment is still written.
    void appearance_child(const Dict& d, std::string_view subtype) {
        const auto r = common::nums_of(doc, d.get("Rect"));
        if (r.size() != 4 || !(r[0] != r[2]) || !(r[1] != r[3])) return;
        // A comment set carries the appearance of everything but Redact; the plain export carries
        // that of Stamp alone.
        if (comment_export ? subtype == "Redact" : subtype != "Stamp") return;
        if (!appearance::has_appearance(doc, d)) return;
        // Both limits count the bytes of the XML tree before Base64, which makes the written text
        // about a third longer. An appearance too large for what remains is skipped without
        // charge, so a smaller one later may still fit.
        const std::uint64_t limit = std::min(kOneAppearance, allowance);
        auto tree = xe_appearance(doc, d, limit);
        if (!tree) return;
        allowance -= tree->size();
        out += "<appearance>" + xe_base64_lines(*tree) + "</appearance>";
    }

    void run() {
        // Names must be settled before the first element is written, because a reply can come
        // before the comment it answers.
        naming = annotation_names(doc, selection);
        const auto pages = dovel_model::pages(doc);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            auto annots = xe_get(doc, pages[p].dict, "Annots");
            if (!annots || !annots->as_array()) continue;
            const Array& items = *annots->as_array();
            for (std::size_t k = 0; k < items.size(); ++k) {
                // Positions are the page index and the index in that page's Annots array. The
                // index also counts entries skipped below, so it must not be replaced by a count
                // of written comments.
                if (selection && !selection->contains({p, k})) continue;
                // The reference is taken from the array item itself, since the resolved object no
                // longer tells where it came from.
                const std::optional<ObjRef> own = items[k].as_ref();
                auto resolved = doc.resolve(items[k]);
                const Dict* d = resolved ? xe_dict_of(*resolved) : nullptr;
                if (!d) continue;
                const Object* st = d->get("Subtype");
                if (!st || !st->as_name()) continue;
                auto element = element_of(*st->as_name());
                // Subtypes missing from the table, such as Widget, Link and Popup, are passed
                // over. A popup appears only as a child of the comment that owns it.
                if (!element) continue;
                comment(p, *resolved, own, *d, *st->as_name(), *element);
            }
        }
    }
};

// One node of the field tree; children found by name through `first`.
struct XeFieldNode {
    std::string name;
    std::vector<std::string> values;
    std::vector<std::size_t> children;
    std::unordered_map<std::string, std::size_t> first;
};

// Recurses once for each level of the name. xe_fields makes at most kMaxNamePieces levels, which
// bounds the depth.
void xe_write_node(const std::vector<XeFieldNode>& nodes, std::size_t at, std::string& out) {
    const XeFieldNode& node = nodes[at];
    out += "<field name=\"" + esc(node.name) + "\">";
    for (const auto& v : node.values) out += "<value>" + esc(v) + "</value>";
    for (std::size_t c : node.children) xe_write_node(nodes, c, out);
    out += "</field>\n";
}

void xe_fields(const Document& doc, std::string& out) {
    using dovel_forms::FieldKind;
    // Node 0 is a nameless root that holds the top-level fields. It is never written itself; only
    // its children are.
    std::vector<XeFieldNode> nodes(1);
    const auto read = dovel_forms::read::enumerate(doc);
    for (const auto& field : read.fields) {
        // These two kinds get no node, so a group containing nothing else does not appear in the
        // output either.
        if (field.kind == FieldKind::PushButton || field.kind == FieldKind::Signature) continue;
        std::size_t at = 0;
        std::string_view rest = field.name;
        // Walks down the tree one name piece at a time, making nodes where needed. "a.b" and "a.c"
        // share the node "a" and end at two children of it.
        for (std::size_t piece = 0;; ++piece) {
            std::string_view part = rest;
            bool last = true;
            // Once the limit is reached, the rest of the name stays whole, dots included. With a
            // limit of 3, "a.b.c.d" would become "a", "b" and "c.d".
            if (piece + 1 < kMaxNamePieces) {
                const auto dot = rest.find('.');
                if (dot != std::string_view::npos) {
                    part = rest.substr(0, dot);
                    rest.remove_prefix(dot + 1);
                    last = false;
                }
            }
            auto found = nodes[at].first.find(std::string(part));
            if (found != nodes[at].first.end()) {
                at = found->second;
            } else {
                const std::size_t made = nodes.size();
                nodes.push_back(XeFieldNode{std::string(part), {}, {}, {}});
                // The parent is indexed afresh after the push_back, which may have moved every
                // node; a reference taken earlier would dangle.
                nodes[at].children.push_back(made);
                nodes[at].first.emplace(std::string(part), made);
                at = made;
            }
            if (last) break;
        }
        // A button field with nothing chosen is written as "Off", so that its unchecked state is
        // stated instead of left open. The assignment replaces earlier values, so of two fields
        // with the same full name the later one counts.
        if ((field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio) && field.values.empty()) {
            nodes[at].values = {"Off"};
        } else {
            nodes[at].values = field.export_values();
        }
    }
    for (std::size_t c : nodes[0].children) xe_write_node(nodes, c, out);
}

constexpr std::string_view kXeDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

// Compares exactly, case included, so "text" is not taken for "Text". The reverse lookup is more
// lenient.
std::optional<std::string_view> element_of(std::string_view subtype) {
    for (const auto& e : kXeElements)
        if (e.subtype == subtype) return e.element;
    return std::nullopt;
}

// Folds ASCII capitals in the element name, so "FreeText" and "freetext" both give the subtype
// FreeText. The lengths are compared first, which keeps the index within both strings.
std::optional<std::string_view> subtype_of(std::string_view element) {
    for (const auto& e : kXeElements) {
        if (e.element.size() != element.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < element.size() && same; ++i) {
            char c = element[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == e.element[i];
        }
        if (same) return e.subtype;
    }
    return std::nullopt;
}

// Tells whether a value can stand outside its document. A reference or stream anywhere inside
// rules it out, since both depend on the file's other objects. Arrays and dictionaries at
// kMaxPortableDepth are refused even when empty, while plain values at that depth still pass.
bool portable(const Object& object, std::size_t depth) {
    switch (object.kind()) {
        case Object::Kind::Stream:
        case Object::Kind::Reference: return false;
        case Object::Kind::Array:
            if (depth >= kMaxPortableDepth) return false;
            for (const auto& e : *object.as_array())
                if (!portable(e, depth + 1)) return false;
            return true;
        case Object::Kind::Dictionary:
            if (depth >= kMaxPortableDepth) return false;
            for (const auto& [k, v] : *object.as_dict())
                if (!portable(v, depth + 1)) return false;
            return true;
        default: return true;
    }
}

// Works in two passes. The first gathers every existing name and every answered reference; only
// then are names made up, since a generated one could otherwise clash with an NM on a later page.
Naming annotation_names(const Document& doc, const Selection* selection) {
    Naming naming;
    struct Unnamed {
        std::uint64_t page, index;
        ObjRef ref;
    };
    std::vector<Unnamed> unnamed;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        auto annots = xe_get(doc, pages[p].dict, "Annots");
        if (!annots || !annots->as_array()) continue;
        const Array& items = *annots->as_array();
        for (std::size_t k = 0; k < items.size(); ++k) {
            auto resolved = doc.resolve(items[k]);
            const Dict* d = resolved ? xe_dict_of(*resolved) : nullptr;
            if (!d) continue;
            // Replies count here whether or not they are selected, and even when their target has
            // not been reached yet.
            if (const Object* irt = d->get("IRT"); irt && irt->as_ref()) naming.replied_to.insert(*irt->as_ref());
            const auto own = items[k].as_ref();
            auto name = common::text_of(doc, *d, "NM");
            // An empty NM is treated like a missing one. Names of directly stored annotations are
            // reserved too, though no reference can lead to them.
            if (name && !name->empty()) {
                naming.used.insert(*name);
                if (own) naming.names.emplace(*own, *name);
            } else if (own) {
                unnamed.push_back({p, k, *own});
            }
        }
    }
    for (const auto& u : unnamed) {
        // Without a selection, only unnamed comments that someone replies to get a name; the
        // others are exported without one. With a selection, its members are named as well.
        const bool wanted = (selection && selection->contains({u.page, u.index})) || naming.replied_to.contains(u.ref);
        if (!wanted) continue;
        // The fourth annotation of the first page becomes "dovel-0-3". If that is taken, an "x" is
        // added until the name is free.
        std::string name = fmt::format("dovel-{}-{}", u.page, u.index);
        while (naming.used.contains(name)) name += 'x';
        // The name must be recorded as used before it is moved into the map on the next line,
        // which leaves it unspecified.
        naming.used.insert(name);
        naming.names[u.ref] = std::move(name);
    }
    return naming;
}

// Appends to `out` without any enclosing element. Each call starts a new walk with the full
// appearance allowance.
void xfdf_annots(const Document& doc, std::string& out, const Selection* selection, bool comment_export) {
    XeWalk walk{doc, out, selection, comment_export, {}};
    walk.run();
}

// Either section can be switched off, but one that is asked for is written even when it turns out
// empty. The href is escaped here, so callers pass it raw.
std::string export_xfdf(const Document& doc, bool comments, bool fields, std::string_view href) {
    std::string out(kXeDeclaration);
    out += fmt::format("<xfdf xmlns=\"{}\" xml:space=\"preserve\">\n", kXfdfNamespace);
    if (comments) {
        out += "<annots>\n";
        xfdf_annots(doc, out, nullptr, false);
        out += "</annots>\n";
    }
    if (fields) {
        out += "<fields>\n";
        xe_fields(doc, out);
        out += "</fields>\n";
    }
    out += "<f href=\"" + esc(href) + "\"/>\n";
    out += "</xfdf>\n";
    return out;
}

std::string export_xfdf_comments(const Document& doc, const std::vector<Position>& positions, std::string_view href) {
    struct Record {
        Position at;
        std::optional<ObjRef> own;
        std::optional<ObjRef> irt;
    };
    std::vector<Record> records;
    Selection all;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        auto annots = xe_get(doc, pages[p].dict, "Annots");
        if (!annots || !annots->as_array()) continue;
        const Array& items = *annots->as_array();
        for (std::size_t k = 0; k < items.size(); ++k) {
            // Every array item is recorded, even one that is no dictionary, so that positions can
            // be checked against what is really there. Only dictionaries with an indirect IRT gain
            // a reply link.
            Record r{{p, k}, items[k].as_ref(), std::nullopt};
            auto resolved = doc.resolve(items[k]);
            if (const Dict* d = resolved ? xe_dict_of(*resolved) : nullptr) {
                if (const Object* irt = d->get("IRT"); irt && irt->as_ref()) r.irt = *irt->as_ref();
            }
            all.insert(r.at);
            records.push_back(r);
        }
    }
    // The selection and, level by level, every reply to what it holds: the
    // replies of a comment are found through the map of answered
    // references, so a long thread costs one visit per comment.
    Selection selected;
    // Positions that match no annotation are dropped without an error.
    for (const auto& p : positions)
        if (all.contains(p)) selected.insert(p);
    std::unordered_map<ObjRef, std::vector<std::size_t>> replies_to;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].irt) replies_to[*records[i].irt].push_back(i);
    }
    // `owners` is a queue of references whose replies are still to be gathered, and `seen` keeps
    // each from entering twice. If B answers A and C answers B, selecting A queues A, then B, then
    // C.
    std::vector<ObjRef> owners;
    std::unordered_set<ObjRef> seen;
    for (const auto& r : records)
        if (r.own && selected.contains(r.at) && seen.insert(*r.own).second) owners.push_back(*r.own);
    // Runs by index because the loop body appends to `owners`, which would invalidate an iterator
    // or reference into it.
    for (std::size_t next = 0; next < owners.size(); ++next) {
        auto it = replies_to.find(owners[next]);
        if (it == replies_to.end()) continue;
        for (std::size_t i : it->second) {
            // An entry already selected is passed over. Together with `seen`, this ends the loop
            // even when comments answer each other in a circle.
            if (!selected.insert(records[i].at).second) continue;
            // A newly selected entry makes every entry of its reference an owner.
            if (records[i].own && seen.insert(*records[i].own).second) owners.push_back(*records[i].own);
        }
    }

    std::string out(kXeDeclaration);
    out += fmt::format("<xfdf xmlns=\"{}\" xmlns:dovel=\"{}\" xml:space=\"preserve\">\n", kXfdfNamespace,
                       kDovelNamespace);
    out += "<annots>\n";
    // The widened selection is passed on, so replies are written and named even when the caller
    // did not list them. Passing true is what relies on the second namespace declared above.
    xfdf_annots(doc, out, &selected, true);
    out += "</annots>\n";
    out += "<f href=\"" + esc(href) + "\"/>\n";
    out += "</xfdf>\n";
    return out;
}

}  // namespace dovel_xfdf::xfdf
