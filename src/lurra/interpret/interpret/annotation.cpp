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

bool is_standard_annotation_type(std::span<const std::uint8_t> subtype) {
    return is_standard_annotation_type(
        std::string_view(reinterpret_cast<const char*>(subtype.data()), subtype.size()));
}

}  // namespace lurra_interpret::interpret
