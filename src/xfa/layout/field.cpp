// Drawing a field: its border, its caption, then by its kind a widget, a
// picture, static text or a text that flows across pages; the caption's
// room, values drawn into boxes shrunk to fit, widget borders and the click
// actions of push buttons.
#include "xfa/layout/field.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>

#include "fonts/std14.h"
#include "xfa/base64.h"
#include "xfa/data/dates.h"
#include "xfa/data/path.h"
#include "xfa/data/values.h"
#include "xfa/image.h"
#include "xfa/traverse.h"

namespace dovel_xfa::layout {

namespace {

// The messages with a "{}" are formatted through fmt::runtime, so their placeholders aren't
// checked when compiling: one placeholder too many would throw while a form is being drawn. They
// take a single argument, the field's name or a phrase such as "an image field".
inline constexpr std::string_view kDataPictureTooLarge =
    "{}: the picture in the data is larger than 32 MB and is left out";
inline constexpr std::string_view kDataPictureNotBase64 =
    "{}: the data holds no readable picture (not base64) and is left out";
inline constexpr std::string_view kDataPictureKind =
    "{}: the picture in the data is not a JPEG, PNG, GIF, BMP or TIFF and is left out";
inline constexpr std::string_view kLongText =
    "{}: its text is longer than a page; it is shown across pages and can't be edited here";
inline constexpr std::string_view kBarcode = "barcode fields show their value as text, not as bars";
inline constexpr std::string_view kUnknownKind = "a field of an unknown kind is left blank";
// Base64 text longer than this decodes to more than 32 MiB.
inline constexpr std::size_t kMaxPictureText = 44739244;

// Left shares code 0 with whatever has no case of its own, so an alignment added to the model
// would quietly come out as 0.
std::uint8_t align_code(model::HAlign a) {
    switch (a) {
        case model::HAlign::Center: return 1;
        case model::HAlign::Right: return 2;
        case model::HAlign::Justify: return 3;
        default: return 0;
    }
}

// Size and scale go over just as the context holds them; draw_value_text limits them before it
// lays anything out.
FontSpec font_of(const Ctx& c) {
    return FontSpec{c.typeface, c.size, c.color, c.scale, c.bold, c.italic, c.underline};
}

// A run with an embed counts as visible even when its own text is blank, because what it stands
// for is known only once it is resolved. A value that is neither text nor rich text counts as
// having nothing to see, so a caption holding one gets room only from an explicit reserve.
bool no_visible_text(const model::Value& v) {
    if (const auto* t = v.text()) return text::blank(*t);
    if (const auto* r = v.rich()) {
        for (const auto& p : r->paragraphs)
            for (const auto& run : p.runs)
                if (run.embed || !text::blank(run.text)) return false;
        return true;
    }
    return true;
}

// Whether a URL names a scheme other than the web and e-mail ones. Tabs,
// line ends and leading controls and spaces are dropped first, as browsers
// drop them when they read an address.
bool foreign_scheme(std::string_view url) {
    // With the tab dropped, "java<tab>script:x" is read as "javascript:x" and its scheme is found.
    std::string u;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') u += c;
    std::size_t i = 0;
    while (i < u.size() && static_cast<unsigned char>(u[i]) <= 0x20) ++i;
    u.erase(0, i);
    // A scheme starts with a letter, so "/page" or "#top" names none and can become a plain link.
    if (u.empty() || !std::isalpha(static_cast<unsigned char>(u[0]))) return false;
    std::size_t k = 1;
    while (k < u.size() && (std::isalnum(static_cast<unsigned char>(u[k])) || u[k] == '+' ||
                            u[k] == '-' || u[k] == '.'))
        ++k;
    // The run of scheme characters must end at a colon. "docs/a:b" stops at the slash and has no
    // scheme, while "host:80" reads as the scheme "host" and counts as foreign.
    if (k >= u.size() || u[k] != ':') return false;
    std::string scheme = u.substr(0, k);
    // Schemes ignore case, so "HTTP" has to compare equal to "http".
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme != "http" && scheme != "https" && scheme != "mailto";
}

}  // namespace

namespace field {

std::string som_of(const model::Field& f, std::string_view parent_som, std::uint64_t index) {
    return traverse::with_som(parent_som, f.common.name ? std::string_view(*f.common.name) : "field",
                              index);
}

// A template border can differ edge by edge, while a widget has one colour, one width and one
// style. The style comes from which edges are visible, the rest from the first visible edge.
WidgetBorder widget_border(const model::OptBoxed<model::Border>& border, bool default_box) {
    WidgetBorder w;
    if (!border) {
        if (default_box) w = WidgetBorder{model::Color{}, model::Color{1, 1, 1}, 0.5, 1};
        return w;
    }
    const model::Border& b = *border;
    const auto vis = [&](std::size_t i) { return field::edge_visible(b, b.edges[i]); };
    w.border_style = 1;
    // A visible edge 0 or 1 makes a box. Without them, edge 2 alone gives an underline (2), edge 3
    // with or without edge 2 gives a box (1), and no visible edge gives none (0).
    if (!vis(0) && !vis(1)) w.border_style = vis(2) ? (vis(3) ? 1 : 2) : (vis(3) ? 1 : 0);
    w.border_width = 0.5;
    model::Color colour;
    // The first visible edge speaks for the whole border; colours, widths and strokes of later
    // edges are dropped.
    for (std::size_t i = 0; i < 4; ++i)
        if (vis(i)) {
            colour = b.edges[i].color;
            w.border_width = b.edges[i].thickness;
            w.dashed = b.edges[i].stroke == model::Stroke::Dashed || b.edges[i].stroke == model::Stroke::Dotted;
            break;
        }
    w.border_width = std::clamp(w.border_width, 0.1, 12.0);
    // The colour stays unset when no edge is visible, while the width is still the 0.5 set above.
    if (w.border_style != 0) w.border_color = colour;
    // The fill doesn't depend on the edges: a visible border with no visible edge still gives the
    // widget a background.
    if (b.presence == model::Presence::Visible && b.fill) w.background = b.fill;
    return w;
}

// Only a script of one statement is matched against the known actions. Trailing semicolons are cut
// first, so "xfa.host.print();" still counts as one; a semicolon or line end left inside means
// there is more to run, and the script is kept in full.
std::optional<items::Action> click_action(std::string_view script) {
    std::string_view t = text::trim(script);
    while (!t.empty() && t.back() == ';') t.remove_suffix(1);
    // The fallback holds the script as it was given, not the trimmed view. A blank script gives
    // the button no action.
    const auto whole = [&]() -> std::optional<items::Action> {
        if (text::blank(script)) return std::nullopt;
        return items::Action{items::Action::Script{std::string(script)}};
    };
    if (t.find(';') != std::string_view::npos || t.find('\n') != std::string_view::npos) return whole();
    // The names are looked for anywhere in the statement and the first match wins, so the order of
    // the tests below matters when two of them occur together.
    const auto has = [&](std::string_view k) { return t.find(k) != std::string_view::npos; };
    if (has("resetData")) return items::Action{items::Action::Reset{}};
    if (has("host.print") || has("execMenuItem(\"Print\")")) return items::Action{items::Action::Print{}};
    if (has("SaveAs") || has("execMenuItem(\"Save\")")) return items::Action{items::Action::SaveAs{}};
    if (const auto at = t.find("launchURL("); at != std::string_view::npos) {
        // Ten is the length of "launchURL(". From the rest, the text between the first quote and
        // the next one of the same sort is the address: for launchURL("a/b", true) the quotes
        // stand at 0 and 4, which gives a/b. Without a closed literal, as when the address is
        // computed, there is no action.
        const std::string_view rest = t.substr(at + 10);
        const auto open = rest.find_first_of("'\"");
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = rest.find(rest[open], open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view url = rest.substr(open + 1, close - open - 1);
        // Addresses of other schemes (javascript:, file:, data: ...) stay
        // scripted: a plain link would open them outside the script checks.
        if (foreign_scheme(url)) return whole();
        return items::Action{items::Action::Url{std::string(url)}};
    }
    return whole();
}

}  // namespace field

using field::caption_context;
using field::para_of;
using field::paragraphs_of;
using field::style_of;
using field::value_text;

// Returns the caption's side (0 left, 1 right, 2 top, 3 bottom, 255 no caption room) and the room
// it takes on that side. A button has none here because its caption goes into the widget itself.
std::pair<std::uint8_t, double> Layouter::caption_reserve(const model::Field& f, double w,
                                                          const Ctx& field_ctx, const Ctx& parent) {
    if (!f.caption || f.ui == model::UiKind::Button) return {255, 0};
    const model::Caption& cap = *f.caption;
    // An invisible caption isn't turned away here: it keeps its room, and draw_field leaves out
    // just its text.
    if (cap.presence == model::Presence::Hidden || cap.presence == model::Presence::Inactive)
        return {255, 0};
    // An explicit reserve holds its room even for an empty caption, which keeps a column of fields
    // aligned.
    if (!cap.reserve && no_visible_text(cap.value)) return {255, 0};
    if (f.ui == model::UiKind::CheckButton && cap.placement == model::CaptionPlacement::Inline)
        return {255, 0};
    const std::uint8_t placement = cap.placement == model::CaptionPlacement::Right    ? 1
                                   : cap.placement == model::CaptionPlacement::Top    ? 2
                                   : cap.placement == model::CaptionPlacement::Bottom ? 3
                                                                                      : 0;
    // The template's number is passed on unchecked; draw_field brings a negative one to 0 and
    // limits the caption box to the space there is.
    if (cap.reserve) return {placement, *cap.reserve};
    const Ctx cc = caption_context(cap, field_ctx, parent);
    // Above or below the content the caption wraps at the full width, so its room is the height of
    // the wrapped text. The width is kept at 1 or more for the layout.
    if (placement >= 2) {
        text::Para p = para_of(cc, &cap.para);
        const auto resolve = [&](std::string_view r, std::size_t a) { return embed_in(r, a, parent.som); };
        return {placement, text::height(paragraphs_of(cap.value), Rect{0, 0, std::max(w, 1.0), 0}, p,
                                        style_of(cc), resolve)};
    }
    const text::TextStyle st = style_of(cc);
    // The text is measured at size 1000 and scaled down. A measure of 5000 at size 10 and scale 1
    // gives 50 + 2 = 52; in a field 80 wide the 60 % limit of 48 wins, and the caption then has to
    // wrap or shrink when it is drawn.
    const double m = text::measure(value_text(cap.value), st.family, st.bold, st.italic, 1000, 1);
    return {placement, std::min(0.6 * w, st.scale * st.size * m / 1000 + 2)};
}

// Draws text at full size if it fits, otherwise at the largest step from 0.95 down to 0.7 that
// does. Shrinking is done by laying the text out in a box enlarged by 1/k and scaling the spans
// back by k. A value without text draws nothing and succeeds.
Status Layouter::draw_value_text(const model::Value& value, Rect box, const FontSpec& font,
                                 const text::Para& para, std::string_view som) {
    if (!value.text() && !value.rich()) return {};
    // The paragraphs may live inside this object, when a plain text was cut up, or inside the
    // value. It must therefore outlive the reference taken from it on the next line.
    const field::Paragraphs held = paragraphs_of(value);
    const std::vector<model::Paragraph>& paras = held.get();
    text::TextStyle st;
    st.family = text::family_of(font.typeface);
    st.size = std::clamp(font.size, 1.0, 300.0);
    st.scale = std::clamp(font.scale, 0.01, 10.0);
    st.color = font.color;
    st.bold = font.bold, st.italic = font.italic, st.underline = font.underline;
    std::size_t chars = 0;
    for (const auto& p : paras)
        for (const auto& r : p.runs) chars += r.text.size();
    // Counting at least 1 makes an empty text cost something too, so repeated empty layouts still
    // use up the budget.
    chars = std::max<std::size_t>(chars, 1);
    std::size_t embedded = 0;
    const auto resolve = [&](std::string_view r, std::size_t a) {
        std::string t = embed_in(r, a, som);
        embedded += t.size();
        return t;
    };
    // Each layout attempt is charged before it runs (what embedded fields
    // add, after it), so a huge text stops before it is laid out again.
    const auto add = [&](std::size_t n) -> Status {
        // Once over the limit the count stays where it is: it can't wrap round to a small number,
        // and later texts in the same layout fail as well.
        text_chars = text_chars > kMaxTextChars ? text_chars : text_chars + n;
        if (text_chars > kMaxTextChars) return std::unexpected(XfaError(std::string(kTooMuchText)));
        return {};
    };
    const auto attempt = [&](Rect r, const text::Para& p, bool place) -> std::expected<text::Laid, XfaError> {
        if (auto c = add(chars); !c) return std::unexpected(c.error());
        // The counter is filled by resolve while the layout runs, so it has to start from 0 for
        // each attempt; otherwise text embedded by an earlier attempt would be charged again.
        embedded = 0;
        text::Laid laid;
        if (place)
            laid = text::layout(paras, r, p, st, resolve);
        else
            laid.height = text::height(paras, r, p, st, resolve);
        if (auto c = add(embedded); !c) return std::unexpected(c.error());
        return laid;
    };
    double k = 1;
    // A box less than 4 high isn't fitted: its text is drawn at full size and may stick out.
    if (box.h >= 4) {
        // The lines, and so the height, depend on the width alone (not on
        // the vertical alignment or the box's height): at full size the
        // text is laid out once, placed, and kept when it fits. The charge
        // of the final layout it stands for is made as well.
        if (box.w >= 1) {
            auto whole = attempt(Rect{box.x, box.y, box.w, box.h}, para, true);
            if (!whole) return std::unexpected(whole.error());
            if (whole->height <= box.h + 1) {
                if (auto c = add(chars); !c) return std::unexpected(c.error());
                if (auto c = add(embedded); !c) return std::unexpected(c.error());
                return push_block(std::move(whole->spans));
            }
        }
        // This is the floor. If none of the steps below fits, the text is drawn at 0.7 and may run
        // past the box.
        k = 0.7;
        text::Para top = para;
        top.v_align = model::VAlign::Top;
        for (double f : {1.0, 0.95, 0.9, 0.85, 0.8, 0.75}) {
            if (f == 1.0 && box.w >= 1) continue;  // tried above
            // Trying 0.8 on a box 100 wide and 20 high measures the text at a width of 125 and
            // accepts a height up to 20 / 0.8 + 1 = 26.
            const auto fit = attempt(Rect{box.x, box.y, std::max(box.w / f, 1.0), 0}, top, false);
            if (!fit) return std::unexpected(fit.error());
            if (fit->height <= box.h / f + 1) {
                k = f;
                break;
            }
        }
    }
    // The trials above gave only a height, so the spans are made here, with the paragraph's own
    // vertical alignment in the enlarged box.
    auto final_layout = attempt(Rect{box.x, box.y, box.w / k, std::max(box.h / k, 0.0)}, para, true);
    if (!final_layout) return std::unexpected(final_layout.error());
    text::Laid laid = std::move(*final_layout);
    if (k < 1)
        for (text::Span& s : laid.spans) {
            // Scaling about the box's top left corner keeps the text inside it: with the box at x
            // 10 and k 0.8, a span at 135 moves to 10 + 125 * 0.8 = 110.
            s.x = box.x + (s.x - box.x) * k;
            s.y = box.y + (s.y - box.y) * k;
            s.size *= k;
        }
    return push_block(std::move(laid.spans));
}

// Draws from the back to the front: border, caption, then content. Kinds shown as plain drawing
// return early, and the others reach the assembly at the end, where one widget is pushed. The
// rectangle is already placed on the page; the index is the field's own in its SOM path.
Status Layouter::draw_field(const model::Field& f, Rect rect, const Ctx& ctx,
                            const std::optional<RadioSlot>& radio, std::uint64_t index) {
    using model::UiKind;
    // 1. Border.
    if (f.common.border && f.ui != UiKind::Button) {
        const std::size_t before = last_page_items();
        if (auto r = draw_border(*f.common.border, rect); !r) return r;
        // place_block reads this range when the field is split across areas: it takes these items
        // out and draws the border anew around each part.
        border_range = std::pair{before, last_page_items()};
    }
    // 2, 3. Context and inner box.
    const Ctx fc = ctx.child(f.common);
    const Rect inner = field::inset(rect, f.common.margin);
    // 4. Caption room.
    auto [placement, reserve] = caption_reserve(f, inner.w, fc, ctx);
    const double mark = f.check_size.value_or(10);
    // A check button without a set reserve gives its caption whatever the mark leaves over. With
    // an inner width of 100 and a mark of 10, a caption at the side gets 90 instead of its
    // measured width.
    if (f.ui == UiKind::CheckButton && f.caption && !f.caption->reserve && placement != 255) {
        const double s = std::min({mark, std::max(inner.w, 1.0), std::max(inner.h, 1.0)});
        reserve = std::max((placement >= 2 ? inner.h : inner.w) - s, 0.0);
    }
    const double r = std::max(reserve, 0.0);
    Rect cap{}, content = inner;
    // At the sides the content's width may turn negative when the reserve is wider than the field.
    // The inset for the inner box brings it back to 0, and a widget that takes this content as its
    // rectangle isn't pushed at the end.
    switch (placement) {
        case 0:
            cap = Rect{inner.x, inner.y, std::min(r, inner.w), inner.h};
            content = Rect{inner.x + r, inner.y, inner.w - r, inner.h};
            break;
        case 1:
            cap = Rect{inner.x + inner.w - std::min(r, inner.w), inner.y, std::min(r, inner.w), inner.h};
            content = Rect{inner.x, inner.y, inner.w - r, inner.h};
            break;
        case 2:
            cap = Rect{inner.x, inner.y, inner.w, std::min(r, inner.h)};
            content = Rect{inner.x, inner.y + r, inner.w, std::max(inner.h - r, 0.0)};
            break;
        case 3:
            cap = Rect{inner.x, inner.y + inner.h - std::min(r, inner.h), inner.w, std::min(r, inner.h)};
            content = Rect{inner.x, inner.y, inner.w, std::max(inner.h - r, 0.0)};
            break;
        default:
            break;
    }
    // 5. Caption text.
    if (placement != 255 && f.caption->presence == model::Presence::Visible) {
        const Ctx cc = caption_context(*f.caption, fc, ctx);
        if (auto d = draw_value_text(f.caption->value, cap, font_of(cc), para_of(cc, &f.caption->para),
                                     ctx.som);
            !d)
            return d;
    }
    // 6. SOM path.
    const std::string som = field::som_of(f, ctx.som, index);
    // The path is worked out on demand, as a field drawn without data doesn't need it.
    const auto data_path = [&] { return root ? data::path::data_path(*root, som) : data::DataPath{}; };
    // This is the node's raw text, used for barcodes and pictures. Other fields take their value
    // through data_value_at further down.
    const auto data_text = [&]() -> std::optional<std::string> {
        if (!data || !root) return std::nullopt;
        const data::DataNode* n = data_node(data_path());
        if (!n) return std::nullopt;
        return n->text;
    };
    const std::string label = f.common.name ? *f.common.name : std::string();
    // Text and pictures are drawn inside the widget's margin, while the widget itself takes the
    // whole content box.
    const Rect ui_box = field::inset(content, f.widget_margin);

    if (f.ui == UiKind::Barcode) {
        warn_once(kBarcode);
        std::string v = data_text().value_or("");
        // Blank data falls back to the template's value, and if that is blank too nothing but
        // border and caption appears.
        if (text::blank(v)) v = value_text(f.value);
        if (text::blank(v)) return {};
        text::Para p = para_of(fc, &f.common.para);
        p.h_align = model::HAlign::Center;
        return draw_value_text(model::Value::text_(v), ui_box, font_of(fc), p, ctx.som);
    }
    if (f.ui == UiKind::Other) {
        warn_once(kUnknownKind);
        return {};
    }
    // 7. Image fields.
    if (f.ui == UiKind::ImageEdit) {
        const std::string who = f.common.name ? label : "an image field";
        // This stays false when the data has no picture or a rejected one. After the warning, the
        // template's own picture is then drawn in its place.
        bool drawn = false;
        if (auto t = data_text()) {
            std::string packed;
            // White space is dropped before the length is tested, so line wrapping in the data
            // doesn't count against the limit.
            for (char c : *t)
                if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') packed += c;
            if (!packed.empty()) {
                if (packed.size() > kMaxPictureText) {
                    warn_once(fmt::format(fmt::runtime(kDataPictureTooLarge), who));
                } else if (auto bytes = base64::decode(packed); !bytes) {
                    warn_once(fmt::format(fmt::runtime(kDataPictureNotBase64), who));
                } else if (!image::kind(*bytes)) {
                    warn_once(fmt::format(fmt::runtime(kDataPictureKind), who));
                } else {
                    if (auto d = draw_image_bytes(
                            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), "", ui_box);
                        !d)
                        return d;
                    drawn = true;
                }
            }
        }
        if (!drawn)
            if (const auto* img = f.value.image())
                if (auto d = draw_image(*img, ui_box); !d) return d;
    }
    // 8. Non-interactive fields draw their template value.
    if (f.access == model::Access::NonInteractive && f.ui != UiKind::Button) {
        // Data values aren't looked up for these. An image field has its picture by now, and an
        // image value holds no text, so this call adds nothing to it.
        return draw_value_text(f.value, ui_box, font_of(fc), para_of(fc, &f.common.para), ctx.som);
    }
    // 10. Values.
    std::optional<std::string> data_v;
    if (data && root) data_v = data_value_at(data_path());
    std::optional<std::string> deflt;
    // The template's text goes through saved_value, and a blank result leaves no default at all
    // rather than an empty one.
    if (std::string t(text::trim(value_text(f.value))); !t.empty()) {
        std::string saved = f.saved_value(t);
        if (!text::trim(saved).empty()) deflt = std::move(saved);
    }
    // 9. Text longer than a page.
    if (f.ui == UiKind::TextEdit && f.multi_line && !f.common.h) {
        const double limit = (area_state == AreaState::None ? kNoAreaBottom : area.h) + kEps;
        if (rect.h > limit) {
            std::string v = data_v ? *data_v : value_text(f.value);
            if (!text::blank(v)) {
                warn_once(fmt::format(fmt::runtime(kLongText), f.common.name ? label : "a text field"));
                // Spaces and line ends at the end of the text are cut so that they don't make
                // further pages.
                std::string_view t = v;
                while (std::size_t k = text::space_before_end(t)) t.remove_suffix(k);
                const model::Margin& wm = f.widget_margin;
                const Rect box{content.x + wm.left + 2, content.y + wm.top + 2,
                               std::max(content.w - wm.left - wm.right - 4, 0.0),
                               std::max(content.h - wm.top - wm.bottom - 4, 0.0)};
                text::TextStyle st = style_of(fc);
                st.scale = 1;
                text::Para p = para_of(fc, &f.common.para);
                // The text must begin at the top of its tall box; another alignment would leave
                // the first pages blank.
                p.v_align = model::VAlign::Top;
                const std::size_t chars = std::max<std::size_t>(t.size(), 1);
                // This layout bypasses draw_value_text, so it has to charge the same text budget
                // itself.
                text_chars = text_chars > kMaxTextChars ? text_chars : text_chars + chars;
                if (text_chars > kMaxTextChars) return std::unexpected(XfaError(std::string(kTooMuchText)));
                text::Laid laid = text::layout(text::plain(t), box, p, st,
                                               [](std::string_view, std::size_t) { return std::string(); });
                return push_block(std::move(laid.spans));
            }
        }
    }
    // Data wins whenever it is present, even as an empty string: a value cleared by the user
    // doesn't turn back into the default.
    std::optional<std::string> shown = data_v ? data_v : deflt;

    items::Widget w;
    w.max_chars = f.max_chars ? std::optional<std::size_t>(static_cast<std::size_t>(*f.max_chars)) : std::nullopt;
    w.som = som;
    w.tooltip = f.tool_tip;
    w.default_ = deflt;
    w.multiline = f.multi_line;
    w.read_only = f.access == model::Access::ReadOnly || f.access == model::Access::Protected;
    w.no_scroll = f.no_scroll;
    w.required = f.required || (radio && radio->required);
    w.rect = content;
    field::WidgetBorder wb = field::widget_border(f.widget_border, false);
    Ctx style = fc;
    model::HAlign align = fc.h_align;
    switch (f.ui) {
        case UiKind::TextEdit:
        case UiKind::NumericEdit:
            w.kind = {items::WidgetKind::Text{}};
            w.value = shown;
            break;
        case UiKind::PasswordEdit:
            w.kind = {items::WidgetKind::Password{}};
            w.value = shown;
            break;
        case UiKind::Signature:
            w.kind = {items::WidgetKind::Signature{}};
            break;
        case UiKind::ImageEdit:
            w.kind = {items::WidgetKind::Image{}};
            wb = field::WidgetBorder{};
            break;
        case UiKind::ChoiceList: {
            items::WidgetKind::Choice c;
            // The pairs are saved value and shown text. With items A, B and the single save item 1
            // they are (1, A) and (B, B): a missing save item falls back to the shown text.
            for (std::size_t i = 0; i < f.items.size(); ++i)
                c.options.emplace_back(i < f.save_items.size() ? f.save_items[i] : f.items[i], f.items[i]);
            c.list = f.open_always || f.multi_select;
            c.multi = f.multi_select;
            c.editable = f.text_entry;
            w.kind = {std::move(c)};
            if (shown) w.value = f.saved_value(*shown);
            break;
        }
        // Data is first brought to ISO form if the field's data pattern matches, then written in
        // the widget's own pattern. Data that doesn't match is handed on as it is, and a template
        // default is shown unconverted.
        case UiKind::DateTimeEdit: {
            const std::string letters =
                (f.edit_picture ? data::dates::date_letters(*f.edit_picture) : std::nullopt)
                    .value_or("yyyy-mm-dd");
            w.kind = {items::WidgetKind::Date{letters}};
            if (data_v) {
                std::string iso = *data_v;
                if (const auto dl = data::dates::data_date_letters(f))
                    if (auto p = data::dates::pattern_to_iso(*data_v, *dl)) iso = *p;
                w.value = data::dates::iso_to_pattern(iso, letters);
            } else {
                w.value = shown;
            }
            break;
        }
        case UiKind::CheckButton: {
            const std::string on = !f.items.empty() && !text::blank(f.items[0]) ? f.items[0] : "1";
            const double s = std::min({mark, std::max(content.w, 1.0), std::max(content.h, 1.0)});
            // Without a caption the mark sits at the right end of its box whatever the alignment.
            // With one it follows the field's alignment, the left end unless centre or right is
            // asked for: 100 wide with a mark of 10, centred, starts at 45.
            double x = content.x + content.w - s;
            if (f.caption) {
                if (fc.h_align == model::HAlign::Center)
                    x = content.x + (content.w - s) * 0.5;
                else if (fc.h_align != model::HAlign::Right)
                    x = content.x;
            }
            const double y = fc.v_align == model::VAlign::Top      ? content.y
                             : fc.v_align == model::VAlign::Middle ? content.y + (content.h - s) * 0.5
                                                                   : content.y + content.h - s;
            w.rect = Rect{x, y, s, s};
            wb = field::widget_border(f.widget_border, true);
            if (radio) {
                w.kind = {items::WidgetKind::Radio{radio->group, radio->on, f.round}};
                w.items = {radio->on};
                if (radio->selected) w.value = radio->on;
                w.tooltip = radio->tooltip ? radio->tooltip : f.tool_tip;
            } else {
                w.kind = {items::WidgetKind::Check{on, f.round}};
                // The second item is the value for off, empty if the template gives none. The
                // widget's value is set only when the mark is on.
                w.items = {on, f.items.size() >= 2 ? f.items[1] : std::string()};
                if (shown && data::values::is_on(*shown, on)) w.value = on;
            }
            break;
        }
        case UiKind::Button: {
            std::string caption;
            if (f.caption) caption = std::string(text::trim(value_text(f.caption->value)));
            w.kind = {items::WidgetKind::Button{caption}};
            wb = field::widget_border(f.common.border, false);
            w.rect = rect;
            // The first click script decides, even if it yields no action; later ones aren't
            // looked at.
            for (const model::Script& s : f.events)
                if (s.activity == "click") {
                    w.action = field::click_action(s.source);
                    break;
                }
            if (f.caption && !caption.empty()) {
                // A button shows its caption as its text, so font and alignment come from the
                // caption, with the container's alignment as the fallback. With a blank caption
                // the field's own settings stay.
                style = caption_context(*f.caption, fc, ctx);
                align = f.caption->para.h_align ? *f.caption->para.h_align : ctx.h_align;
            }
            break;
        }
        default:
            break;
    }
    // 13. Widget assembly.
    w.name = unique_name(f.common.name ? *f.common.name : "field", !f.common.name);
    w.border_color = wb.border_color;
    w.background = wb.background;
    // A widget with no border at all has width 0 and style 0 and gets 0.5 here, so the width
    // handed on lies between 0.1 and 12 in both cases.
    w.border_width = wb.border_style == 0 && wb.border_width == 0 ? 0.5 : std::clamp(wb.border_width, 0.1, 12.0);
    w.border_style = wb.border_style;
    w.dashed_border = wb.dashed && wb.border_style == 1;
    w.style = items::Style{std::clamp(style.size, 1.0, 300.0), style.color, 1.0, text::family_of(style.typeface),
                           style.bold, style.italic, style.underline};
    w.align = align_code(align);
    // A box under 1 unit in either direction gives no widget and isn't counted as a field.
    if (w.rect.w < 1 || w.rect.h < 1) return {};
    ++fields;
    return push(Item(std::move(w)));
}

}  // namespace dovel_xfa::layout
