// Reading XFDF: each comment element becomes an annotation dictionary
// (attributes validated and clamped, rich text kept and plain text derived
// from it, the product's private keys restored), is placed on its page with
// its appearance and popup, replies are linked once every comment is
// placed, and the field values are applied through the form layer.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>

#include "cos/parser.h"
#include "model/document_source.h"
#include "xfdf/appearance.h"
#include "xfdf/apply.h"
#include "xfdf/common.h"
#include "xfdf/place.h"
#include "xfdf/xfdf.h"

namespace dovel_xfdf::xfdf {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

namespace {

std::string_view xi_trim(std::string_view s) {
    while (!s.empty() && common::is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && common::is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool xi_same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string xi_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Object xi_text(std::string_view value) { return Object(PdfString::text(value)); }

Object xi_reals(const std::vector<double>& nums) {
    Array a;
    a.reserve(nums.size());
    for (double v : nums) a.push_back(Object::real(v));
    return Object(std::move(a));
}

std::optional<double> xi_finite(std::string_view value) {
    auto v = common::parse_number(xi_trim(value));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Every CR LF pair as CR, every other LF as CR.
std::string xi_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\r';
            ++i;
        } else if (text[i] == '\n') {
            out += '\r';
        } else {
            out += text[i];
        }
    }
    return out;
}

bool xi_is_text(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// The first child when it is a text node.
std::string xi_first_text(pugi::xml_node element) {
    const auto c = element.first_child();
    return c && xi_is_text(c) ? std::string(c.value()) : std::string();
}

// The local name of an element's attribute, found exactly.
std::optional<std::string_view> xi_attr(pugi::xml_node element, std::string_view local) {
    for (auto a = element.first_attribute(); a; a = a.next_attribute()) {
        if (common::local_name(a.name()) == local) return std::string_view(a.value());
    }
    return std::nullopt;
}

std::optional<std::uint64_t> xi_page_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> xi_int32(std::string_view text) {
    text = xi_trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return v;
}

std::optional<bool> xi_yes_no(std::string_view value) {
    value = xi_trim(value);
    if (value == "yes" || value == "true") return true;
    if (value == "no" || value == "false") return false;
    return std::nullopt;
}

std::int64_t xi_flags(std::string_view value) {
    static constexpr std::pair<std::string_view, std::int64_t> kFlags[] = {
        {"invisible", 1}, {"hidden", 2},    {"print", 4},    {"nozoom", 8},        {"norotate", 16},
        {"noview", 32},   {"readonly", 64}, {"locked", 128}, {"togglenoview", 256}};
    std::int64_t f = 0;
    std::size_t i = 0;
    while (i <= value.size()) {
        std::size_t j = value.find(',', i);
        if (j == std::string_view::npos) j = value.size();
        const std::string_view word = xi_trim(value.substr(i, j - i));
        for (const auto& [name, bit] : kFlags)
            if (xi_same_letters(word, name)) f |= bit;
        i = j + 1;
    }
    return f;
}

void xi_border(pugi::xml_node e, Dict& d) {
    std::optional<std::string_view> style;
    bool cloudy = false;
    if (auto s = xi_attr(e, "style")) {
        const auto t = xi_trim(*s);
        if (t == "dash") style = "D";
        else if (t == "solid") style = "S";
        else if (t == "inset") style = "I";
        else if (t == "beveled" || t == "bevelled") style = "B";
        else if (t == "underline") style = "U";
        else if (t == "cloudy") cloudy = true;
    }
    std::vector<double> dash;
    if (auto ds = xi_attr(e, "dashes")) {
        dash = common::csv(*ds);
        const bool usable = !dash.empty() && std::none_of(dash.begin(), dash.end(), [](double v) { return v < 0; }) &&
                            std::any_of(dash.begin(), dash.end(), [](double v) { return v > 0; });
        if (!usable) dash.clear();
    }
    std::optional<double> width;
    if (auto w = xi_attr(e, "width")) {
        if (auto v = xi_finite(*w)) width = std::max(*v, 0.0);
    }
    const auto make_bs = [&](std::optional<std::string_view> s) {
        Dict bs;
        bs.set("W", Object::real(width.value_or(1)));
        bs.set("S", Object::name(s.value_or("S")));
        if (!dash.empty()) bs.set("D", xi_reals(dash));
        d.set("BS", Object(std::move(bs)));
    };
    if (cloudy) {
        if (!dash.empty() || width) make_bs(std::nullopt);
        double intensity = 1;
        if (auto i = xi_attr(e, "intensity")) {
            if (auto v = xi_finite(*i)) intensity = *v;
        }
        intensity = std::clamp(intensity, 0.0, 2.0);
        Dict be;
        be.set("S", Object::name("C"));
        be.set("I", Object::real(intensity));
        d.set("BE", Object(std::move(be)));
    } else if (!dash.empty() || style || width) {
        make_bs(style);
    }
}

// The namespaces in scope at an element: prefix ("" for the default) and
// URI, the nearest declaration of each prefix, the element's own first.
std::vector<std::pair<std::string, std::string>> xi_namespaces(pugi::xml_node element) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto at = element; at && at.type() == pugi::node_element; at = at.parent()) {
        for (auto a = at.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            std::string prefix;
            if (name == "xmlns") prefix = "";
            else if (name.starts_with("xmlns:")) prefix = std::string(name.substr(6));
            else continue;
            const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == prefix; });
            if (!seen) out.emplace_back(std::move(prefix), a.value());
        }
    }
    return out;
}

// The Unicode white space code point ending at `i` (exclusive), if any.
bool xi_space_before(std::string_view text, std::size_t i) {
    if (i == 0) return false;
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && i - start < 4) --start;
    const auto lossy = common::utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data() + start), i - start));
    UChar32 cp = 0;
    std::size_t k = 0;
    U8_NEXT(lossy.data(), k, static_cast<std::int32_t>(lossy.size()), cp);
    if (k != lossy.size()) return common::is_space(text[i - 1]);
    return u_isUWhiteSpace(cp);
}

// Rich text: RC kept, and Contents derived from it when the element has no
// plain contents.
void xi_rich_text(pugi::xml_node e, Dict& d, std::string_view source) {
    const auto rich = common::child_named(e, "contents-richtext");
    if (!rich) return;
    bool has_contents = false;
    for (auto c = e.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && common::local_name(c.name()) == "contents") has_contents = true;
    }
    pugi::xml_node first_el, last_el;
    std::size_t elements = 0;
    for (auto c = rich.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (!first_el) first_el = c;
        last_el = c;
        ++elements;
    }
    if (!first_el) {
        const std::string text = common::text_beneath(rich);
        if (!has_contents) d.set("Contents", xi_text(xi_line_ends(text)));
        else d.set("RC", xi_text(text));
        return;
    }
    const std::ptrdiff_t a = first_el.offset_debug(), b = last_el.offset_debug();
    if (a <= 0 || b <= 0 || static_cast<std::size_t>(b) > source.size()) return;
    const std::size_t start = static_cast<std::size_t>(a) - 1;
    const std::size_t end = element_end(source, static_cast<std::size_t>(b) - 1);
    if (source[start] != '<' || end == std::string_view::npos || end < start) return;
    std::string fragment(source.substr(start, end - start));
    if (elements == 1) {
        // The start tag, outside quotes, and the tag name.
        std::size_t close = std::string::npos;
        char quote = 0;
        for (std::size_t i = 0; i < fragment.size(); ++i) {
            const char c = fragment[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                close = i;
                break;
            }
        }
        const std::string_view tag = std::string_view(fragment).substr(0, close == std::string::npos ? fragment.size() : close + 1);
        std::size_t name_end = 1;
        while (name_end < tag.size() && !common::is_space(tag[name_end]) && tag[name_end] != '/' && tag[name_end] != '>') {
            ++name_end;
        }
        std::string added;
        const auto scope = xi_namespaces(first_el);
        for (const auto& [prefix, uri] : scope) {
            if (prefix.empty() && !uri.empty() && uri != kXfdfNamespace && !declares(tag, "xmlns")) {
                added += " xmlns=\"" + common::esc(uri) + "\"";
            }
        }
        for (const auto& [prefix, uri] : scope) {
            if (prefix.empty() || prefix == "xml") continue;
            if (fragment.find(prefix + ":") == std::string::npos) continue;
            if (declares(tag, "xmlns:" + prefix)) continue;
            added += " xmlns:" + prefix + "=\"" + common::esc(uri) + "\"";
        }
        if (!added.empty()) {
            std::string completed = fragment;
            completed.insert(name_end, added);
            pugi::xml_document check;
            if (common::parse_xml(completed, check)) fragment = std::move(completed);
        }
    }
    d.set("RC", xi_text("<?xml version=\"1.0\"?>" + fragment));
    if (has_contents) return;
    std::string text;
    pugi::xml_node at = rich;
    while (at) {
        if (at.type() == pugi::node_element) {
            const auto local = common::local_name(at.name());
            if (local == "br") text += '\r';
            else if ((local == "p" || local == "div" || local == "li") && !text.empty() && text.back() != '\r') text += '\r';
        } else if (xi_is_text(at)) {
            const std::string_view v = at.value();
            const bool blank = std::all_of(v.begin(), v.end(), [](char c) { return common::is_space(c); });
            if (!(blank && v.find('\n') != std::string_view::npos)) text += xi_line_ends(v);
        }
        if (at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at && at != rich && !at.next_sibling()) at = at.parent();
        if (!at || at == rich) break;
        at = at.next_sibling();
    }
    while (!text.empty() && text.back() == '\r') text.pop_back();
    d.set("Contents", xi_text(text));
}

// The private keys of the extension attribute.
void xi_extension(pugi::xml_node e, Dict& d) {
    for (auto a = e.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        if (common::local_name(a.name()) != "keys") continue;
        const auto colon = name.find(':');
        const std::string prefix = colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
        if (prefix.empty()) continue;
        std::optional<std::string> uri;
        for (const auto& [p, u] : xi_namespaces(e)) {
            if (p == prefix) uri = u;
        }
        if (!uri || *uri != kDovelNamespace) continue;
        const std::string_view value = a.value();
        if (value.size() > kMaxExtensionBytes) return;
        dovel_cos::parser::Lexer lexer(dovel_cos::parser::ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()), 0);
        auto parsed = lexer.object_depth(0);
        if (!parsed || !parsed->as_dict()) return;
        for (const auto& [key, v] : *parsed->as_dict()) {
            if (key.size() < 2 || !std::string_view(key).starts_with("DV") || !portable(v, 0)) continue;
            if (d.contains(key)) continue;
            d.set(key, v);
        }
        return;
    }
}

// An array of numbers moved by the offset; none for anything else.
std::optional<Object> xi_move(const Object& value, double dx, double dy) {
    const Array* a = value.as_array();
    if (!a) return std::nullopt;
    Array out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
        const Object& e = (*a)[i];
        if (e.kind() != Object::Kind::Integer && e.kind() != Object::Kind::Real) return std::nullopt;
        out.push_back(Object::real(*e.as_f64() + (i % 2 == 0 ? dx : dy)));
    }
    return Object(std::move(out));
}

void xi_offset(Dict& d, double dx, double dy) {
    for (std::string_view key : {"Rect", "QuadPoints", "Vertices", "L", "CL"}) {
        const Object* v = d.get(key);
        if (!v) continue;
        if (auto moved = xi_move(*v, dx, dy)) d.set(key, std::move(*moved));
    }
    if (const Object* ink = d.get("InkList"); ink && ink->as_array()) {
        Array out;
        for (const auto& stroke : *ink->as_array()) {
            auto moved = xi_move(stroke, dx, dy);
            out.push_back(moved ? std::move(*moved) : stroke);
        }
        d.set("InkList", Object(std::move(out)));
    }
}

}  // namespace

bool declares(std::string_view tag, std::string_view attribute) {
    char quote = 0;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const char c = tag[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (!xi_space_before(tag, i)) continue;
        if (tag.substr(i).starts_with(attribute)) {
            std::size_t j = i + attribute.size();
            while (j < tag.size() && common::is_space(tag[j])) ++j;
            if (j < tag.size() && tag[j] == '=') return true;
        }
    }
    return false;
}

std::optional<Dict> annot_from_xml(pugi::xml_node e, std::string_view subtype, ObjRef page, std::string_view source) {
    Dict d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name(subtype));
    d.set("P", Object::reference(page.num, page.generation));
    const auto rect = xi_attr(e, "rect");
    if (!rect) return std::nullopt;
    const auto r = common::csv(*rect);
    if (r.size() != 4) return std::nullopt;
    d.set("Rect", xi_reals(r));
    static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
        {"name", "NM"}, {"title", "T"}, {"subject", "Subj"}, {"date", "M"}, {"creationdate", "CreationDate"},
        {"state", "State"}, {"statemodel", "StateModel"}};
    for (const auto& [attr, key] : kTexts)
        if (auto v = xi_attr(e, attr)) d.set(key, xi_text(*v));
    if (auto v = xi_attr(e, "replyType")) d.set("RT", Object::name(xi_same_letters(*v, "group") ? "Group" : "R"));
    if (auto v = xi_attr(e, "icon")) d.set("Name", Object::name(*v));
    d.set("F", Object::integer(xi_flags(xi_attr(e, "flags").value_or("print"))));
    if (auto v = xi_attr(e, "color")) {
        if (auto c = common::parse_hex(*v)) d.set("C", xi_reals({(*c)[0], (*c)[1], (*c)[2]}));
    }
    if (auto v = xi_attr(e, "interior-color")) {
        if (auto c = common::parse_hex(*v)) d.set("IC", xi_reals({(*c)[0], (*c)[1], (*c)[2]}));
    }
    if (auto v = xi_attr(e, "opacity")) {
        if (auto x = common::parse_number(*v); x && !std::isnan(*x)) d.set("CA", Object::real(std::clamp(*x, 0.0, 1.0)));
    }
    xi_border(e, d);
    if (auto v = xi_attr(e, "rotation")) {
        if (auto x = xi_int32(*v)) d.set("Rotate", Object::integer(*x));
    }
    if (auto v = xi_attr(e, "justification")) {
        const auto t = xi_trim(*v);
        std::optional<int> q;
        if (t == "0" || t == "left") q = 0;
        else if (t == "1" || t == "center" || t == "centered") q = 1;
        else if (t == "2" || t == "right") q = 2;
        if (q) d.set("Q", Object::integer(*q));
    }
    if (auto v = xi_attr(e, "fringe")) {
        if (auto f = common::csv(*v); f.size() == 4) d.set("RD", xi_reals(f));
    }
    if (auto v = xi_attr(e, "leaderLength")) {
        if (auto x = xi_finite(*v)) d.set("LL", Object::real(*x));
    }
    if (auto v = xi_attr(e, "leaderExtend")) {
        if (auto x = xi_finite(*v); x && *x >= 0) d.set("LLE", Object::real(*x));
    }
    if (auto v = xi_attr(e, "leader-offset")) {
        if (auto x = xi_finite(*v); x && *x >= 0) d.set("LLO", Object::real(*x));
    }
    if (auto v = xi_attr(e, "caption")) {
        if (auto b = xi_yes_no(*v)) d.set("Cap", Object::boolean(*b));
    }
    if (auto v = xi_attr(e, "caption-style")) {
        const auto t = xi_trim(*v);
        if (t == "Top" || t == "Inline") d.set("CP", Object::name(t));
    }
    {
        const auto h = xi_attr(e, "caption-offset-h"), v = xi_attr(e, "caption-offset-v");
        const auto hx = h ? xi_finite(*h) : std::nullopt, vx = v ? xi_finite(*v) : std::nullopt;
        if (hx || vx) d.set("CO", xi_reals({hx.value_or(0), vx.value_or(0)}));
    }
    if (auto v = xi_attr(e, "symbol")) {
        const auto t = xi_trim(*v);
        if (t == "P" || t == "paragraph") d.set("Sy", Object::name("P"));
        else if (t == "None" || t == "none") d.set("Sy", Object::name("None"));
    }
    if (auto v = xi_attr(e, "overlay-text")) d.set("OverlayText", xi_text(*v));
    if (auto v = xi_attr(e, "overlay-text-repeat")) {
        if (auto b = xi_yes_no(*v)) d.set("Repeat", Object::boolean(*b));
    }
    if (auto v = xi_attr(e, "coords")) d.set("QuadPoints", xi_reals(common::csv(*v)));
    {
        const auto s = xi_attr(e, "start"), t = xi_attr(e, "end");
        if (s && t) {
            const auto a = common::csv(*s), b = common::csv(*t);
            if (a.size() == 2 && b.size() == 2) d.set("L", xi_reals({a[0], a[1], b[0], b[1]}));
        }
    }
    const auto head = xi_attr(e, "head"), tail = xi_attr(e, "tail");
    if (head || tail) {
        Array le;
        le.push_back(Object::name(head.value_or("None")));
        le.push_back(Object::name(tail.value_or("None")));
        d.set("LE", Object(std::move(le)));
    }
    std::optional<std::string_view> intent;
    if (auto v = xi_attr(e, "intent"); v && !v->empty()) intent = *v;
    else if (auto w = xi_attr(e, "IT"); w && !w->empty()) intent = *w;
    if (intent) d.set("IT", Object::name(*intent));
    if (auto v = xi_attr(e, "callout")) {
        const auto cl = common::csv(*v);
        if (cl.size() == 4 || cl.size() == 6) {
            d.set("CL", xi_reals(cl));
            d.set("IT", Object::name(intent.value_or("FreeTextCallout")));
            if (head) d.set("LE", Object::name(*head));
            else d.remove("LE");
        }
    }
    for (auto c = e.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const auto local = common::local_name(c.name());
        if (local == "inklist") {
            Array strokes;
            for (auto g = c.first_child(); g; g = g.next_sibling()) {
                if (g.type() != pugi::node_element || common::local_name(g.name()) != "gesture") continue;
                const std::string text = xi_first_text(g);
                std::vector<double> nums;
                std::size_t i = 0;
                while (i <= text.size()) {
                    std::size_t j = text.find(';', i);
                    if (j == std::string::npos) j = text.size();
                    const auto piece = common::csv(std::string_view(text).substr(i, j - i));
                    nums.insert(nums.end(), piece.begin(), piece.end());
                    i = j + 1;
                }
                strokes.push_back(xi_reals(nums));
            }
            d.set("InkList", Object(std::move(strokes)));
        } else if (local == "contents") {
            d.set("Contents", xi_text(xi_line_ends(xi_first_text(c))));
        } else if (local == "vertices") {
            auto v = common::csv(xi_first_text(c));
            if (v.size() % 2) v.pop_back();
            if (v.size() >= 2) d.set("Vertices", xi_reals(v));
        } else if (local == "defaultstyle") {
            d.set("DS", xi_text(common::text_beneath(c)));
        } else if (local == "defaultappearance") {
            d.set("DA", Object(PdfString::from_bytes(xi_first_text(c))));
        }
    }
    xi_rich_text(e, d, source);
    xi_extension(e, d);
    return d;
}

std::expected<Report, DataError> import_xfdf_with(Document& doc, std::string_view text, const ImportOptions& options) {
    const std::size_t depth = common::xml_nesting_depth(text);
    if (depth > common::kMaxDataNesting) {
        return std::unexpected(DataError::unreadable(
            fmt::format("the file nests XML elements {} deep, past the {} the reader accepts", depth, common::kMaxDataNesting)));
    }
    pugi::xml_document xml;
    if (auto parsed = common::parse_xml(text, xml); !parsed) return std::unexpected(DataError::unreadable(parsed.error()));
    const auto root = xml.document_element();
    if (!root || common::local_name(root.name()) != "xfdf") return std::unexpected(DataError::NotFormData{});
    std::vector<ObjRef> pages;
    for (const auto& p : dovel_model::pages(doc)) pages.push_back(p.reference);
    if (options.page && *options.page >= pages.size()) {
        return std::unexpected(DataError::unreadable(fmt::format("page {} is not in the document", *options.page + 1)));
    }
    Report report;
    const auto annots = common::child_named(root, "annots");
    std::unordered_map<std::string, std::string> new_names;
    std::unordered_map<std::string, ObjRef> placed_names;
    std::unordered_map<ObjRef, std::string> pending;
    std::uint64_t allowance = options.appearance_allowance;
    Placer placer(doc);
    if (annots) {
        if (options.name_prefix) {
            std::uint64_t k = 0;
            for (auto c = annots.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element) continue;
                ++k;
                if (auto name = xi_attr(c, "name")) new_names.try_emplace(std::string(*name), fmt::format("{}-{}", *options.name_prefix, k));
            }
        }
        std::uint64_t k = 0;
        for (auto c = annots.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            ++k;
            const auto subtype = subtype_of(common::local_name(c.name()));
            if (!subtype) continue;
            std::uint64_t page_index = 0;
            if (options.page) {
                page_index = *options.page;
            } else {
                const auto attr = xi_attr(c, "page");
                const auto number = attr ? xi_page_number(*attr) : std::nullopt;
                if (!number) continue;
                page_index = *number;
            }
            if (page_index >= pages.size()) continue;
            const ObjRef page = pages[page_index];
            auto built = annot_from_xml(c, *subtype, page, text);
            if (!built) continue;
            Dict annot = std::move(*built);
            if (*subtype != "Redact") {
                if (const auto ap = common::child_named(c, "appearance")) {
                    const std::uint64_t limit = std::min(allowance, kOneAppearance);
                    std::uint64_t fitted = 0;
                    auto node = appearance::decode(common::text_beneath(ap), limit, &fitted);
                    allowance -= fitted;
                    if (node) {
                        annot.set("AP", appearance::materialize(*node, doc));
                    } else {
                        const auto label = xi_attr(c, "name");
                        report.without_appearance.push_back(
                            fmt::format("{}: {}", label ? std::string(*label) : xi_lower(common::local_name(c.name())),
                                        node.error()));
                    }
                }
            }
            std::string new_name;
            if (options.name_prefix) {
                new_name = fmt::format("{}-{}", *options.name_prefix, k);
                annot.set("NM", xi_text(new_name));
            }
            if (options.offset) xi_offset(annot, (*options.offset)[0], (*options.offset)[1]);
            auto placed = placer.place(page, std::move(annot));
            if (!placed) return std::unexpected(placed.error());
            pending.erase(*placed);
            if (options.name_prefix) placed_names[new_name] = *placed;
            else if (auto name = xi_attr(c, "name")) placed_names[std::string(*name)] = *placed;
            if (auto irt = xi_attr(c, "inreplyto")) {
                if (options.name_prefix) {
                    if (auto it = new_names.find(std::string(*irt)); it != new_names.end()) pending[*placed] = it->second;
                } else {
                    pending[*placed] = std::string(*irt);
                }
            }
            if (const auto popup = common::child_named(c, "popup")) {
                if (auto pr = xi_attr(popup, "rect")) {
                    auto nums = common::csv(*pr);
                    if (nums.size() == 4) {
                        std::array<double, 4> box{nums[0], nums[1], nums[2], nums[3]};
                        if (options.offset) {
                            box[0] += (*options.offset)[0], box[2] += (*options.offset)[0];
                            box[1] += (*options.offset)[1], box[3] += (*options.offset)[1];
                        }
                        const bool open = xi_attr(popup, "open") == std::optional<std::string_view>("yes");
                        if (auto p = placer.add_popup(page, *placed, box, open); !p) return std::unexpected(p.error());
                    }
                }
            }
            ++report.comments;
        }
    }
    if (auto f = placer.finish(); !f) return std::unexpected(f.error());
    for (const auto& [reply, target] : pending) {
        std::optional<ObjRef> parent;
        if (auto it = placed_names.find(target); it != placed_names.end()) parent = it->second;
        else parent = placer.find_by_name(target);
        if (!parent) continue;
        auto loaded = doc.try_get_reference(reply.num, reply.generation);
        Object copy = loaded && *loaded ? **loaded : Object();
        Dict* d = copy.as_dict_mut() ? copy.as_dict_mut() : copy.as_stream_mut() ? &copy.as_stream_mut()->dict : nullptr;
        if (!d) return std::unexpected(DataError(dovel_cos::CosError::not_dictionary(reply)));
        d->set("IRT", Object::reference(parent->num, parent->generation));
        if (auto s = doc.set_existing(reply.num, reply.generation, std::move(copy)); !s) {
            return std::unexpected(DataError(s.error()));
        }
    }
    if (!options.comments_only) {
        if (const auto fields = common::child_named(root, "fields")) {
            std::vector<FieldEntry> entries;
            if (auto w = common::walk_xfdf(fields, "", entries, 0); !w) return std::unexpected(w.error());
            apply_values(doc, entries, report);
        }
    }
    return report;
}

std::expected<Report, DataError> import_comments(Document& doc, std::string_view text, std::uint64_t page,
                                                 std::string_view prefix, std::optional<std::array<double, 2>> offset) {
    Document work = doc;
    ImportOptions options;
    options.page = page;
    options.name_prefix = std::string(prefix);
    if (offset && std::isfinite((*offset)[0]) && std::isfinite((*offset)[1])) options.offset = offset;
    options.comments_only = true;
    auto report = import_xfdf_with(work, text, options);
    if (!report) return report;
    doc = std::move(work);
    return report;
}

}  // namespace dovel_xfdf::xfdf
