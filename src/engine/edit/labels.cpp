/*
 * Picks a fixed English text for an undo step and wraps it in a history label. The annotation
 * overload passes its shape to the shape overload, which asks shape_label for the text; markup and
 * fill marks are settled one step further down by helpers of their own. No state is kept, so the
 * same input gives the same label.
 */
#include "engine/edit/labels.h"

namespace dovel_engine::edit::labels {

using dovel_annot::types::FillMark;
using dovel_annot::types::LineEnding;
using dovel_annot::types::MarkupKind;
using dovel_annot::types::Shape;
using history::Label;

// The count only selects the text and is not inserted into it, so a caller who wants the number
// shown must put it in the plural string.
Label plural(std::string_view singular, std::string_view plural, std::uint64_t count) {
    return Label::of(count == 1 ? singular : plural);
}

namespace {

std::string_view markup_label(MarkupKind k) {
    switch (k) {
        case MarkupKind::Highlight: return "Add highlight";
        case MarkupKind::Underline: return "Add underline";
        case MarkupKind::StrikeOut: return "Add strikethrough";
        case MarkupKind::Squiggly: return "Add squiggly underline";
    }
    // Reached only by a value outside the cases above. With no default in the switch, compilers
    // that check enum switches can report a newly added kind.
    return "Add highlight";
}

std::string_view mark_label(FillMark m) {
    switch (m) {
        case FillMark::Check: return "Add checkmark";
        case FillMark::Cross: return "Add cross";
        case FillMark::Dot: return "Add dot";
        case FillMark::Line: return "Add line";
    }
    return "Add checkmark";
}

std::string_view shape_label(const Shape& s) {
    using K = Shape::Kind;
    switch (s.kind()) {
        case K::Note: return "Add sticky note";
        // The case label is what makes the dereference valid: kind() has just said which
        // alternative the shape holds.
        case K::Markup: return markup_label(s.get<Shape::Markup>()->kind);
        case K::Square: return "Add rectangle";
        case K::Circle: return "Add oval";
        case K::Line: {
            const auto* line = s.get<Shape::Line>();
            // An open arrow at the end and nothing at the start makes an arrow. Arrowheads at both
            // ends, or one at the start alone, still read "Add line".
            return line->start_ending == LineEnding::None &&
                           line->end_ending == LineEnding::OpenArrow
                       ? "Add arrow"
                       : "Add line";
        }
        case K::FreehandHighlight: return "Add freehand highlight";
        case K::Pencil: return "Add drawing";
        case K::TextBox: return "Add text box";
        case K::Typewriter: return "Add text";
        case K::FillMark: return mark_label(s.get<Shape::FillMark>()->mark);
        case K::DrawnSignature: return "Add signature";
        case K::Stamp: return "Add stamp";
        case K::TypedSignature: return "Add signature";
        case K::CustomStamp: return "Add stamp";
        case K::Redact: return "Add redaction mark";
        case K::Polygon: return s.get<Shape::Polygon>()->cloudy ? "Add cloud" : "Add polygon";
        case K::PolyLine: return "Add connected lines";
        case K::Callout: return "Add callout";
        case K::Caret: return "Add inserted text";
        case K::FileAttachment: return "Add file attachment";
    }
    return "Add sticky note";
}

}  // namespace

Label add_annotation(const Shape& shape) { return Label::of(shape_label(shape)); }

Label add_annotation(const dovel_annot::types::NewAnnotation& a) { return add_annotation(a.shape); }

}  // namespace dovel_engine::edit::labels
