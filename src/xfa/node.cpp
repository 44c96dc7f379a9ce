// The readers of fields, draws, areas and exclusion groups: widgets,
// values (text, rich text, images, lines, rectangles), captions, choice-list
// items, pictures, bindings, validation and event scripts.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xfa/base64.h"
#include "xfa/lookup.h"
#include "xfa/numbers.h"
#include "xfa/parse.h"
#include "xfa/text.h"

namespace dovel_xfa::parse {

namespace {

using model::UiKind;

// Names are matched exactly, and an unknown widget becomes Other. A field with no widget at all
// does not get here and keeps the TextEdit default.
model::UiKind ui_kind(std::string_view name) {
    if (name == "textEdit") return UiKind::TextEdit;
    if (name == "numericEdit") return UiKind::NumericEdit;
    if (name == "dateTimeEdit") return UiKind::DateTimeEdit;
    if (name == "checkButton") return UiKind::CheckButton;
    if (name == "choiceList") return UiKind::ChoiceList;
    if (name == "button") return UiKind::Button;
    if (name == "signature") return UiKind::Signature;
    if (name == "imageEdit") return UiKind::ImageEdit;
    if (name == "barcode") return UiKind::Barcode;
    if (name == "passwordEdit") return UiKind::PasswordEdit;
    return UiKind::Other;
}

// The first element child of ui that is neither extras nor picture.
xml::Node widget_of(xml::Node ui) {
    for (xml::Node c = ui.first_element(); c; c = c.next_element())
        if (c.local_name() != "extras" && c.local_name() != "picture") return c;
    return {};
}

// A missing attribute compares unequal to both texts and so counts as false. The text is not
// trimmed.
bool one_or_true(std::optional<std::string_view> v) { return v == "1" || v == "true"; }

// None for a missing element, a missing attribute or a text that is no unsigned number, so callers
// can chain fallbacks on the result alone.
std::optional<std::uint64_t> count_attribute(xml::Node e, std::string_view name) {
    if (!e) return std::nullopt;
    const auto v = e.attribute(name);
    return v ? numbers::unsigned_number(text::trim(*v)) : std::nullopt;
}

// The trimmed text of an element, none when it is missing or empty.
std::optional<std::string> trimmed_text(xml::Node e) {
    if (!e) return std::nullopt;
    std::string whole;
    const std::string_view v = text::trim(text_in(e, whole));
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

// A missing or unknown access leaves the field open.
model::Access access_of(std::optional<std::string_view> v) {
    if (v == "readOnly") return model::Access::ReadOnly;
    if (v == "protected") return model::Access::Protected;
    if (v == "nonInteractive") return model::Access::NonInteractive;
    return model::Access::Open;
}

model::CaptionPlacement placement_of(std::optional<std::string_view> v) {
    using model::CaptionPlacement;
    if (v == "right") return CaptionPlacement::Right;
    if (v == "top") return CaptionPlacement::Top;
    if (v == "bottom") return CaptionPlacement::Bottom;
    if (v == "inline") return CaptionPlacement::Inline;
    return CaptionPlacement::Left;
}

// Value elements whose content is kept as plain text. Numbers, dates and booleans are not
// converted here; parse_field notes separately whether the content is numeric.
bool is_text_kind(std::string_view n) {
    return n == "text" || n == "date" || n == "time" || n == "dateTime" || n == "float" || n == "integer" ||
           n == "decimal" || n == "boolean";
}

// Other control characters, such as the vertical tab, are not in this set, although the block scan
// below stops at them too and has to test each candidate with this function.
bool is_base64_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The first white space at or after `i`, or the end: sixteen bytes at a time
// while none is at or below the space character.
std::size_t next_base64_space(std::string_view t, std::size_t i) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    // A block is loaded only when sixteen whole bytes remain, so the load never reads past the
    // text. The plain loop at the end handles the shorter tail.
    while (i + 16 <= t.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        // Bytes at or below " ": those whose unsigned minimum with " " is
        // the byte itself.
        const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, space), v)));
        if (low == 0) {
            i += 16;
            continue;
        }
        // Bit k of `low` stands for byte k of the block, so the count of trailing zeros leads to
        // the first candidate. The builtin is undefined for 0, which the test above has excluded.
        i += static_cast<std::size_t>(__builtin_ctz(low));
        if (is_base64_space(t[i])) return i;
        // A control character that is not white space: step over it and load a new block from the
        // next byte. The block start need not be aligned, since the load is an unaligned one.
        ++i;
    }
#endif
    while (i < t.size() && !is_base64_space(t[i])) ++i;
    return i;
}

constexpr std::string_view kImageTooLarge = "an image is larger than 32 MB; it is left out";
constexpr std::string_view kImageUndecodable = "an image's base64 data could not be decoded; it is left out";

// Gathers the element's text without white space, decodes it and then adds the reference and
// content type. Any failure adds one warning and returns the empty value, so a bad image costs the
// field or draw its picture but not the rest of its properties.
model::Value read_image(xml::Node image, Warnings& warnings) {
    std::string gathered;
    for (xml::Node n = image.first_child() ? image.next_in(image) : xml::Node(); n; n = n.next_in(image)) {
        if (!n.is_text()) continue;
        // The runs between white space (whole lines of a wrapped text) are
        // appended at once.
        const std::string_view t = n.text();
        for (std::size_t i = 0; i < t.size();) {
            while (i < t.size() && is_base64_space(t[i])) ++i;
            const std::size_t start = i;
            i = next_base64_space(t, i);
            gathered.append(t.substr(start, i - start));
        }
        // Tested after each text node, so an oversized image stops the gathering early and is
        // never decoded. White space does not count towards this limit.
        if (gathered.size() > kMaxImageText) {
            warnings.emplace_back(kImageTooLarge);
            return {};
        }
    }
    model::Value::Image img;
    const auto encoding = image.unprefixed_attribute("transferEncoding");
    // A missing transferEncoding means base64. With any other encoding the gathered characters
    // become the data as they are, already stripped of white space.
    if (!encoding || *encoding == "base64") {
        auto data = base64::decode(gathered);
        if (!data) {
            warnings.emplace_back(kImageUndecodable);
            return {};
        }
        img.data = std::move(*data);
    } else {
        img.data.assign(gathered.begin(), gathered.end());
    }
    // The earlier limit is on the encoded text; this one is on the resulting bytes and also covers
    // data that was not base64.
    if (img.data.size() > kMaxImageData) {
        warnings.emplace_back(kImageTooLarge);
        return {};
    }
    if (const auto href = image.unprefixed_attribute("href"); href && !text::blank(*href))
        img.href = std::string(text::trim(*href));
    if (const auto ct = image.unprefixed_attribute("contentType")) img.content_type = std::string(*ct);
    return model::Value(std::move(img));
}

// Content is rich when its type mentions "html" or when it has a body element, whatever its type.
// HTML without a body is parsed from the exData element itself; everything else is plain text. The
// search for "html" is case-sensitive.
model::Value read_ex_data(xml::Node ex) {
    const auto ct = ex.attribute("contentType");
    const xml::Node body = child(ex, "body");
    if (ct && ct->find("html") != std::string_view::npos) return model::Value::Rich{parse_rich(body ? body : ex)};
    if (body) return model::Value::Rich{parse_rich(body)};
    return model::Value::text_(text_of(ex));
}

// Display and save lists of a field's items children.
void read_items(xml::Node field, model::Field& f, Warnings& warnings) {
    const std::vector<xml::Node> lists = children(field, "items");
    if (lists.empty()) return;
    // Either mark makes a list a save list: the explicit save="1" or being hidden.
    auto is_save = [](xml::Node e) {
        return e.attribute("save") == "1" || e.attribute("presence") == "hidden";
    };
    xml::Node display, save;
    for (xml::Node e : lists)
        if (!is_save(e)) {
            display = e;
            break;
        }
    // When every list is marked as a save list, the first one is shown anyway. The search below
    // skips that list, so a second marked list can still supply the save texts.
    if (!display) display = lists.front();
    for (xml::Node e : lists)
        if (e != display && is_save(e)) {
            save = e;
            break;
        }
    bool cut = false;
    auto read = [&](xml::Node list, std::vector<std::string>& out) {
        for (xml::Node c = list.first_element(); c; c = c.next_element()) {
            // Tested before adding, so a list of exactly kMaxItems is not reported as cut; only a
            // further element sets the flag.
            if (out.size() == kMaxItems) {
                cut = true;
                break;
            }
            out.push_back(text_of(c));
        }
    };
    read(display, f.items);
    if (save) read(save, f.save_items);
    // The warning is dropped once the list of warnings has grown past this room, so a form with
    // many overlong lists does not fill it with this one message. The items are cut all the same.
    if (cut && warnings.size() <= kItemsWarningRoom) {
        const auto name = field.attribute("name");
        const std::string what = name ? fmt::format("the choice list {}", *name) : std::string("a choice list");
        warnings.push_back(fmt::format("{} has more than {} items; the rest are left out", what, kMaxItems));
    }
    // Missing save texts are filled with the display texts: items Red, Green, Blue with saves 1, 2
    // give 1, 2, Blue. An empty save list stays empty, which Field::saved_value takes as having no
    // separate save texts.
    if (!f.save_items.empty() && f.save_items.size() < f.items.size())
        for (std::size_t i = f.save_items.size(); i < f.items.size(); ++i) f.save_items.push_back(f.items[i]);
}

// Whether a content type holds "javascript" in any ASCII case.
bool names_javascript(std::string_view ct) {
    constexpr std::string_view kWord = "javascript";
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sum stands on the left because subtracting the word's length from a shorter text's size
    // would wrap around, both being unsigned.
    for (std::size_t i = 0; i + kWord.size() <= ct.size(); ++i) {
        std::size_t k = 0;
        while (k < kWord.size() && lower(ct[i + k]) == kWord[k]) ++k;
        if (k == kWord.size()) return true;
    }
    return false;
}

// None when the parent has no script child. The activity is supplied by the caller, since
// calculate and validate scripts are named after their element and not by an activity attribute.
std::optional<model::Script> script_of(xml::Node parent, std::string activity) {
    const xml::Node s = child(parent, "script");
    if (!s) return std::nullopt;
    return parse_script(s, std::move(activity));
}

}  // namespace

// FormCalc is the default language: a script is JavaScript only when its contentType names it, so
// a missing contentType gives FormCalc.
model::Script parse_script(xml::Node script, std::string activity) {
    model::Script s;
    s.activity = std::move(activity);
    s.source = trimmed_text_of(script);
    s.language = names_javascript(script.attribute("contentType").value_or("")) ? model::ScriptLanguage::JavaScript
                                                                                : model::ScriptLanguage::FormCalc;
    return s;
}

// Returns the scripts of the element's direct event children in document order. Events without a
// script child are left out.
std::vector<model::Script> parse_events(xml::Node element) {
    std::vector<model::Script> out;
    std::size_t seen = 0;
    for (xml::Node e = element.first_element(); e && seen < kMaxEvents; e = e.next_element()) {
        if (e.local_name() != "event") continue;
        // Counted before the script is looked for, so kMaxEvents bounds the events examined, not
        // just those kept.
        ++seen;
        const xml::Node s = child(e, "script");
        if (!s) continue;
        std::string activity(e.attribute("activity").value_or("click"));
        // A ready event on the layout gets a name of its own, so that later code can tell it from
        // other ready events by the activity alone. An event without an activity counts as a
        // click.
        if (activity == "ready" && text::trim(e.attribute("ref").value_or("")) == "$layout") activity = "layoutReady";
        out.push_back(parse_script(s, std::move(activity)));
    }
    return out;
}

// The first child of a known kind decides the value and later ones are ignored; unknown children
// are passed over. No element, or no known child, gives the empty value.
model::Value parse_value(xml::Node value, Warnings& warnings) {
    if (!value) return {};
    for (xml::Node c = value.first_element(); c; c = c.next_element()) {
        const std::string_view n = c.local_name();
        if (is_text_kind(n)) return model::Value::text_(text_of(c));
        if (n == "exData") return read_ex_data(c);
        if (n == "image") return read_image(c, warnings);
        if (n == "line") {
            model::Value::Line line;
            if (xml::Node edge = child(c, "edge")) line.edge = parse_edge(edge);
            // Only "/" slopes up; a missing or different slope leaves the line sloping down.
            line.slope_up = c.attribute("slope") == "/";
            return model::Value(line);
        }
        if (n == "rectangle" || n == "arc") {
            model::Value::Rectangle r;
            r.border = *parse_border(c);
            r.fill = parse_fill(child(c, "fill"));
            if (n == "arc") {
                // An arc has one edge for its whole outline.
                r.arc = true;
                // All four edges are overwritten with the first edge, or with the default solid
                // edge of thickness 0.5 when none is given. This must follow the assignment of the
                // border above, which would otherwise replace it.
                r.border.edges.fill(child(c, "edge") ? parse_edge(child(c, "edge")) : model::Edge{});
                r.circular = text::trim(c.attribute("circular").value_or("")) == "1";
                const auto angle = [&](std::string_view name, double fallback) {
                    const auto v = c.attribute(name);
                    const auto d = v ? numbers::float_number(text::trim(*v)) : std::nullopt;
                    // Finite angles are limited to ten turns either way, so 4000 becomes 3600. A
                    // missing, unreadable or infinite one takes the fallback: start 0 and sweep
                    // 360, a whole ellipse.
                    return d && std::isfinite(*d) ? std::clamp(*d, -3600.0, 3600.0) : fallback;
                };
                r.start = angle("startAngle", 0);
                r.sweep = angle("sweepAngle", 360);
            }
            return model::Value(std::move(r));
        }
    }
    return {};
}

// Reads one field in a single pass over its known children. Some steps depend on earlier ones: the
// widget kind decides whether the content is numeric and whether the choice-list options are read,
// and multi_line must be set before the scroll policy is chosen.
model::Field parse_field(xml::Node element, Warnings& warnings) {
    static constexpr std::array<std::string_view, 9> kChildren = {
        "ui", "value", "validate", "caption", "assist", "bind", "calculate", "format", "keep"};
    // The names are bound by position, so this list and kChildren must keep the same order and
    // length. Swapping two entries in one of them would still compile but read the wrong elements.
    const auto [ui, value, validate, caption_element, assist, bind, calculate, format, keep] =
        lookup::first_children(element, kChildren);
    model::Field f;
    const xml::Node widget = widget_of(ui);
    if (widget) f.ui = ui_kind(widget.local_name());

    auto max = count_attribute(child(value, "text"), "maxChars");
    // maxLength is consulted only when maxChars gives no number. A maxChars of 0 is a number, so
    // it ends the search and, like any 0, leaves the field without a limit.
    if (!max) max = count_attribute(child(value, "exData"), "maxLength");
    if (max && *max > 0) f.max_chars = *max;

    f.events = parse_events(element);

    if (f.ui == UiKind::NumericEdit) {
        f.numeric = true;
    } else if (value) {
        // For other widgets the type of the value element decides, so a text edit holding a
        // decimal is numeric too. The loop stops at the first numeric child.
        for (xml::Node c = value.first_element(); c && !f.numeric; c = c.next_element()) {
            const std::string_view n = c.local_name();
            f.numeric = n == "float" || n == "decimal" || n == "integer";
        }
    }

    read_items(element, f, warnings);

    // The widget exists here, because ui becomes ChoiceList only from a widget's name.
    if (f.ui == UiKind::ChoiceList && widget.attribute_count() > 0) {
        const auto open = widget.attribute("open");
        f.multi_select = open == "multiSelect";
        f.open_always = open == "always";
        f.text_entry = one_or_true(widget.attribute("textEntry"));
    }
    if (widget) f.multi_line = one_or_true(widget.attribute("multiLine"));

    if (xml::Node message = child(validate, "message")) {
        xml::Node text;
        // The text named scriptTest is preferred wherever it stands among the message's children;
        // without one, a text child of any name serves.
        for (xml::Node t = message.first_element(); t; t = t.next_element())
            if (t.local_name() == "text" && t.attribute("name") == "scriptTest") {
                text = t;
                break;
            }
        if (!text) text = child(message, "text");
        f.validate_message = trimmed_text(text);
    }

    f.common = parse_common(element, warnings);

    if (widget) {
        f.widget_border = parse_border(child(widget, "border"));
        f.widget_margin = parse_margin(child(widget, "margin"));
    } else {
        // Parsed from no element rather than left at the struct's zeros, so that parse_margin
        // alone decides what a missing margin means.
        f.widget_margin = parse_margin({});
    }
    if (widget && widget.attribute_count() > 0) {
        if (const auto s = widget.attribute("size")) {
            // A size that cannot be read, or is zero or negative, leaves check_size unset instead
            // of storing an unusable number.
            if (const auto m = measure(*s); m && *m > 0) f.check_size = *m;
        }
        f.round = widget.attribute("shape") == "round";
        // A multi-line field scrolls down and a single-line one sideways, so each obeys only its
        // own policy attribute.
        f.no_scroll = widget.attribute(f.multi_line ? "vScrollPolicy" : "hScrollPolicy") == "off";
    }

    if (const xml::Node caption = caption_element) {
        model::Caption c;
        c.placement = placement_of(caption.attribute("placement"));
        if (const auto r = caption.attribute("reserve")) {
            // As with the widget size, only a positive reserve is kept; none tells later code that
            // no room was given.
            if (const auto m = measure(*r); m && *m > 0) c.reserve = *m;
        }
        c.presence = model::Presence::parse(caption.attribute("presence"));
        c.value = parse_value(child(caption, "value"), warnings);
        c.font = parse_font(child(caption, "font"));
        c.para = parse_para(child(caption, "para"));
        f.caption = std::move(c);
    }

    f.value = parse_value(value, warnings);
    f.tool_tip = trimmed_text(child(assist, "toolTip"));
    f.access = access_of(element.attribute("access"));
    // Three pictures are kept apart by their parent: the one under ui is for editing, the one
    // under bind for the data, the one under format for display.
    f.edit_picture = trimmed_text(child(ui, "picture"));
    f.data_picture = trimmed_text(child(bind, "picture"));
    // True for a bind that matches globally or carries a reference that is not blank; without a
    // bind element the flag keeps its default of false.
    if (bind)
        f.bind_global_or_ref = text::trim(bind.attribute("match").value_or("")) == "global" ||
                               !text::blank(bind.attribute("ref").value_or(""));
    f.calculate = script_of(calculate, "calculate");
    f.validate = script_of(validate, "validate");
    f.required = must_be_filled(validate);
    f.format_picture = trimmed_text(child(format, "picture"));
    const auto intact = keep.attribute("intact");
    // Staying within a content area and within a page area are not told apart; any other value
    // leaves the field free to split.
    f.keep_intact = intact == "contentArea" || intact == "pageArea";
    return f;
}

// Makes the node for one element, recursing through areas here and through parse_subform for
// subforms. Elements that are no form objects give none, so callers can offer every child and keep
// what comes back.
std::optional<model::Node> parse_node(xml::Node element, Warnings& warnings, std::size_t depth,
                                      model::Layout enclosing) {
    // Bounds the recursion on deeply nested forms. The element is dropped with all it contains,
    // and no warning is added.
    if (depth > kMaxTreeDepth) return std::nullopt;
    const std::string_view local = element.local_name();
    if (local == "subform") return model::Node(parse_subform(element, warnings, depth, std::nullopt));
    if (local == "subformSet") {
        // A set is laid out in the manner of its container. Within a table or a row it becomes top
        // to bottom instead, so the set is not itself taken for a table or a row.
        const model::Layout imposed = enclosing == model::Layout::Table || enclosing == model::Layout::Row
                                          ? model::Layout(model::Layout::Tb)
                                          : enclosing;
        model::Subform s = parse_subform(element, warnings, depth, imposed);
        s.from_set = true;
        return model::Node(std::move(s));
    }
    if (local == "field") return model::Node(parse_field(element, warnings));
    if (local == "draw") {
        model::Draw d;
        d.common = parse_common(element, warnings);
        // The value is skipped while only bindings are wanted, but the node is still made, so the
        // draw keeps its place among its siblings and in their same-name counts.
        if (!BindingsOnly::active()) d.value = parse_value(child(element, "value"), warnings);
        return model::Node(std::move(d));
    }
    if (local == "area") {
        model::Area a;
        a.common = parse_common(element, warnings);
        // Children are read one level deeper, which is what lets the depth limit stop nested
        // areas. They are told the enclosing layout is Position, so a subform set inside an area
        // is positioned.
        for (xml::Node c = element.first_element(); c; c = c.next_element())
            if (auto n = parse_node(c, warnings, depth + 1, model::Layout::Position)) a.children.push_back(std::move(*n));
        return model::Node(std::move(a));
    }
    if (local == "exclGroup") {
        model::ExclGroup g;
        g.common = parse_common(element, warnings);
        g.layout = model::Layout::parse(element.attribute("layout"));
        // Only direct field children become members; other form objects inside the group are not
        // read.
        for (xml::Node c : children(element, "field")) g.fields.push_back(parse_field(c, warnings));
        g.tool_tip = trimmed_text(child(child(element, "assist"), "toolTip"));
        g.events = parse_events(element);
        g.required = must_be_filled(child(element, "validate"));
        return model::Node(std::move(g));
    }
    return std::nullopt;
}

}  // namespace dovel_xfa::parse
