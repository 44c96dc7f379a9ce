// Pieces of field drawing that measuring and the PDF writer share: the
// widget's border and background, the text style and paragraph settings of
// a context, a value's paragraphs and plain text, a caption's context and a
// field's SOM path, and the recognised click action of a push button.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xfa/layout.h"

namespace dovel_xfa::layout::field {

struct WidgetBorder {
    std::optional<model::Color> border_color;
    std::optional<model::Color> background;
    double border_width = 0;        // 0.1 to 12
    std::uint8_t border_style = 0;  // 0 none, 1 box, 2 underline
    bool dashed = false;            // its edge is dashed or dotted
};

// The widget's border from a template border; `default_box` gives a black
// outline on white where there is none.
WidgetBorder widget_border(const model::OptBoxed<model::Border>& border, bool default_box);

// The text style of a context: size 1 to 300, scale 0.01 to 10.
text::TextStyle style_of(const Ctx& c);
// The paragraph settings of a context, with the node's own spacing.
text::Para para_of(const Ctx& c, const model::Para* own);
// A text or rich-text value's paragraphs (none for other values): a rich
// text's own, read where they are, or those a plain text is cut into.
struct Paragraphs {
    std::vector<model::Paragraph> made;
    const std::vector<model::Paragraph>* rich = nullptr;
    const std::vector<model::Paragraph>& get() const { return rich ? *rich : made; }
    operator const std::vector<model::Paragraph>&() const { return get(); }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
};
Paragraphs paragraphs_of(const model::Value& v);
// A text value, or rich text flattened to one line per paragraph.
std::string value_text(const model::Value& v);
// A caption's font over the field's context, its paragraph over the
// container's.
Ctx caption_context(const model::Caption& cap, const Ctx& field_ctx, const Ctx& parent);
// "parent.name[index]", the name "field" for an unnamed field.
std::string som_of(const model::Field& f, std::string_view parent_som, std::uint64_t index);

// The box inset by the margins, sizes at least 0.
inline Rect inset(Rect r, const model::Margin& m) {
    return Rect{r.x + m.left, r.y + m.top, std::max(r.w - m.left - m.right, 0.0),
                std::max(r.h - m.top - m.bottom, 0.0)};
}

// An edge is drawn when its border is visible, it is thicker than 0 and visible.
inline bool edge_visible(const model::Border& b, const model::Edge& e) {
    return b.presence == model::Presence::Visible && e.thickness > 0 &&
           e.presence == model::Presence::Visible;
}

// Visible or invisible: the node takes part in measuring and drawing.
inline bool present(model::Presence p) {
    return p == model::Presence::Visible || p == model::Presence::Invisible;
}

// The action of a push button's click script.
std::optional<items::Action> click_action(std::string_view script);

}  // namespace dovel_xfa::layout::field
