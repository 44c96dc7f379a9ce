#include "lurra/interpret/interpret/annotation.h"

#include <algorithm>
#include <array>

namespace lurra_interpret::interpret {

namespace {

constexpr std::array<std::string_view, 28> STANDARD_SUBTYPES{
    "3D",        "Ink",       "Line",        "Link",      "Text",       "Caret",      "Movie",
    "Popup",     "Sound",     "Stamp",       "Circle",    "Redact",     "Screen",     "Square",
    "Widget",    "TrapNet",   "Polygon",     "Squiggly",  "PolyLine",   "FreeText",   "Highlight",
    "RichMedia", "StrikeOut", "Underline",   "Watermark", "Projection", "PrinterMark", "FileAttachment",
};

}  // namespace

bool no_rotate_applies(const lurra_syntax::object::Dict& annotation) {
    auto subtype = annotation.get<lurra_syntax::object::Name>("Subtype");
    if (!subtype) return true;
    return !subtype->is("Link") && !subtype->is("Widget");
}

bool is_standard_annotation_type(std::string_view subtype) {
    return std::find(STANDARD_SUBTYPES.begin(), STANDARD_SUBTYPES.end(), subtype) != STANDARD_SUBTYPES.end();
}

std::optional<std::vector<float>> number_array(const lurra_syntax::object::Dict& annotation, std::string_view key) {
    namespace obj = lurra_syntax::object;
    const auto arr = annotation.get<obj::Array>(key);
    if (!arr) return std::nullopt;
    std::vector<float> out;
    auto it = arr->iter<obj::Object>();
    while (auto o = it.next()) {
        const auto* n = o->as<obj::Number>();
        if (!n) return std::nullopt;
        out.push_back(n->is_integer ? static_cast<float>(n->integer) : static_cast<float>(n->real));
    }
    return out;
}

std::optional<HighlightFill> highlight_fill(const lurra_syntax::object::Dict& annotation) {
    using types::PathEl;
    const auto quads = number_array(annotation, "QuadPoints");
    if (!quads || quads->empty() || quads->size() % 8 != 0) return std::nullopt;
    const auto color = number_array(annotation, "C");
    if (!color || (color->size() != 1 && color->size() != 3 && color->size() != 4)) return std::nullopt;
    HighlightFill fill;
    const auto& q = *quads;
    for (std::size_t i = 0; i < q.size(); i += 8) {
        fill.path.push_back(PathEl::move_to({q[i], q[i + 1]}));
        fill.path.push_back(PathEl::line_to({q[i + 2], q[i + 3]}));
        fill.path.push_back(PathEl::line_to({q[i + 6], q[i + 7]}));
        fill.path.push_back(PathEl::line_to({q[i + 4], q[i + 5]}));
        fill.path.push_back(PathEl::close());
    }
    for (float c : *color) fill.color.push_back(c);
    if (const auto ca = annotation.get<lurra_syntax::object::Number>("CA")) {
        const float a = static_cast<float>(ca->as_f64());
        fill.opacity = std::isnan(a) ? 1.0f : std::clamp(a, 0.0f, 1.0f);
    }
    return fill;
}

bool is_standard_annotation_type(std::span<const std::uint8_t> subtype) {
    return is_standard_annotation_type(
        std::string_view(reinterpret_cast<const char*>(subtype.data()), subtype.size()));
}

}  // namespace lurra_interpret::interpret
