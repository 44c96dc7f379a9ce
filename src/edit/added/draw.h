// Drawing one added item into content-stream bytes and the resources they
// need: a text box with one of the twelve standard Type 1 fonts, a picture
// with one clip and one matrix so that the kept part fills its box. Drawing
// never changes the page.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "cos/object.h"
#include "edit/added/types.h"
#include "edit/error.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::added::draw {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;

struct Drawing {
    std::vector<std::uint8_t> content;  // opens with the placement line, ends with "Q\n"
    Dict resources;                     // "Font" or "XObject" → name → object
};

// The standard font of a text box: resource name "DVF…", base font and the
// width face.
struct StandardFace {
    std::string resource;
    std::string base_font;
    unsigned face = 0;
};
StandardFace standard_face(const types::AddedText& item);

inline constexpr const char* kNotAnImage = "not an image";

// `placement` maps the item's page coordinates into the page's user space;
// `page_fonts` are the page's font resources (their names kept unique by
// shaped fonts); `updating` when an existing item is rewritten.
std::expected<Drawing, EditError> draw(Document& doc, const Content& item, const std::array<double, 6>& placement,
                                       const Dict& page_fonts, bool updating);

}  // namespace dovel_edit::added::draw
