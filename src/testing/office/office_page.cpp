/*
 * Builds a page's layout model from the text blocks and rules the page readers find in user space.
 * One mapping, made from the crop box, rotation and display size, carries all rectangles and text
 * sizes to the displayed page. Blocks and rules are read independently, so if one reading fails
 * the model still holds the other.
 */
#include "testing/office/office_page.h"

#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "edit/rules.h"
#include "edit/text/blocks.h"
#include "export/flow.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_testing::office {

namespace l = dovel_export::layout;
using dovel_cos::document::Document;

namespace {

// User space to the displayed page: the crop box's fractions turned by the
// page's rotation, origin at the bottom left.
struct ToDisplay {
    std::array<double, 4> box{0, 0, 612, 792};
    unsigned rotation = 0;
    double width = 612;
    double height = 792;

    std::pair<float, float> fractions(double x, double y) const {
        // The floor of 0.001 keeps an empty or inverted crop box from causing a division by zero.
        const float bw = static_cast<float>(std::fmax(box[2] - box[0], 0.001));
        const float bh = static_cast<float>(std::fmax(box[3] - box[1], 0.001));
        const float u = (static_cast<float>(x) - static_cast<float>(box[0])) / bw;
        // Measured downwards from the top edge, unlike user space, and rect() turns it back.
        const float v = (static_cast<float>(box[3]) - static_cast<float>(y)) / bh;
        switch (rotation) {
            // At 90 the box's lower left corner, u = 0 and v = 1, becomes {0, 0}, the top left of
            // the displayed page.
            case 90: return {1 - v, u};
            case 180: return {1 - u, 1 - v};
            case 270: return {v, 1 - u};
            default: return {u, v};
        }
    }
    l::Rect rect(const std::array<double, 4>& r) const {
        const auto [p0, q0] = fractions(r[0], r[1]);
        const auto [p1, q1] = fractions(r[2], r[3]);
        // A turn can swap which corner is lower or further left, hence the fmin and fmax. On a 612
        // by 792 box at 90 (displayed 792 by 612), the rectangle 0 0 61.2 79.2 becomes 0 550.8
        // 79.2 612.
        return {width * std::fmin(p0, p1), height - height * std::fmax(q0, q1), width * std::fmax(p0, p1),
                height - height * std::fmin(q0, q1)};
    }
    double scale() const {
        // On a quarter turn the box's width runs along the displayed height, so that is the side
        // to compare it with.
        const double length = rotation % 180 == 0 ? width : height;
        const double bw = box[2] - box[0];
        if (!std::isfinite(length) || !std::isfinite(bw) || !(bw > 0)) return 1;
        return length / bw;
    }
};

}  // namespace

std::string reader_text(const Document& doc, std::uint64_t index) {
    std::string out;
    if (auto read = dovel_edit::text::blocks::reading_blocks_checked(doc, index))
        for (const auto& b : read->blocks) out += b.text + "\n";
    return out;
}

std::optional<l::Page> page_model(const Document& doc, std::uint64_t index) {
    const auto page = dovel_model::page_at(doc, index);
    if (!page) return std::nullopt;
    ToDisplay map;
    map.box = page->crop(doc);
    map.rotation = page->rotation(doc);
    // Any angle other than 0, 90, 180 or 270 is treated as no rotation, for the mapping and for
    // the block angles alike.
    if (map.rotation % 90 != 0 || map.rotation >= 360) map.rotation = 0;
    std::tie(map.width, map.height) = page->display_size(doc);
    const double s = map.scale();
    l::Page out;
    out.width = map.width;
    out.height = map.height;
    if (auto read = dovel_edit::text::blocks::reading_blocks_checked(doc, index)) {
        for (const auto& b : read->blocks) {
            if (dovel_export::flow::text::trim(b.text).empty()) continue;
            l::Block block;
            block.text = b.text;
            block.rect = map.rect(b.box);
            block.size = b.size * s;
            block.color = b.colour;
            // Relative to the displayed page: text at 90 on a page rotated by 90 gets 0.
            block.angle = b.angle - map.rotation;
            // The space flags come from the editor's text, and keep their defaults when it is
            // empty.
            if (!b.editor_text.empty()) {
                block.space_before = dovel_export::flow::text::is_white_space(
                    dovel_export::flow::text::first_char(b.editor_text));
                block.space_after = dovel_export::flow::text::is_white_space(
                    dovel_export::flow::text::last_char(b.editor_text));
            }
            block.bold = b.bold;
            block.italic = b.italic;
            out.blocks.push_back(std::move(block));
        }
    }
    if (auto rules = dovel_edit::rules::page_rules(doc, index))
        for (const auto& r : *rules) out.rules.push_back(map.rect(r));
    return out;
}


}  // namespace dovel_testing::office
