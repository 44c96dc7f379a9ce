// The two readers of pasted comment text: whether a text is an XFDF comment
// set, and the box its top-level comments cover. Neither needs a document.
#include <algorithm>

#include "xfdf/common.h"
#include "xfdf/xfdf.h"

namespace dovel_xfdf::xfdf {

bool is_xfdf_comments(std::string_view text) {
    // The first characters, counted as UTF-8 sequences, not bytes.
    std::size_t end = 0, chars = 0;
    // Each round takes one lead byte plus the continuation bytes behind it, so `end` stops between
    // characters: for "ä<" the first round moves it from 0 to 2.
    while (end < text.size() && chars < kCommentSetHead) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        ++chars;
    }
    // The root tag must fit whole inside the head, while `<annots` may stand anywhere. Nothing is
    // parsed, so an unfinished text can pass too.
    return text.substr(0, end).find("<xfdf") != std::string_view::npos &&
           text.find("<annots") != std::string_view::npos;
}

std::optional<std::array<double, 4>> comments_bounds(std::string_view text) {
    // Depth is measured on the raw text, so deep nesting is refused before the parser builds a
    // tree from it.
    if (common::xml_nesting_depth(text) > common::kMaxDataNesting) return std::nullopt;
    pugi::xml_document xml;
    if (!common::parse_xml(text, xml)) return std::nullopt;
    const auto root = xml.document_element();
    if (!root || common::local_name(root.name()) != "xfdf") return std::nullopt;
    const auto annots = common::child_named(root, "annots");
    if (!annots) return std::nullopt;
    std::optional<std::array<double, 4>> box;
    for (auto c = annots.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || !subtype_of(common::local_name(c.name()))) continue;
        // An `inreplyto` marks a reply even when it is empty.
        if (common::attribute_named(c, "inreplyto")) continue;
        const auto rect = common::attribute_named(c, "rect");
        if (!rect) continue;
        const auto r = common::csv(*rect);
        if (r.size() != 4) continue;
        // Corners may come in either order: 30,5,25,40 becomes 25,5,30,40.
        const std::array<double, 4> one{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                                        std::max(r[1], r[3])};
        // Without a usable comment the result stays nullopt, not a box at the origin.
        if (!box) {
            box = one;
        } else {
            (*box)[0] = std::min((*box)[0], one[0]);
            (*box)[1] = std::min((*box)[1], one[1]);
            (*box)[2] = std::max((*box)[2], one[2]);
            (*box)[3] = std::max((*box)[3], one[3]);
        }
    }
    return box;
}

}  // namespace dovel_xfdf::xfdf
