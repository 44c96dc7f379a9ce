/*
 * Turns text lines, paragraphs and images into JSON records whose positions are converted from
 * user space to the page view. The record builders share view_rect, which narrows a box to single
 * precision, converts it and rounds it. exact_view_rect and view_corners go round that helper
 * because they need other rounding and a null for each non-finite number. Nothing is kept between
 * calls: each function builds a new value from its arguments.
 */
#include "automation/records.h"

#include <cmath>
#include <optional>

#include "edit/images/listing.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"

namespace dovel_automation::records {

namespace {

using nlohmann::json;

Rect4 narrowed(const std::array<double, 4>& box) {
    return {static_cast<float>(box[0]), static_cast<float>(box[1]), static_cast<float>(box[2]),
            static_cast<float>(box[3])};
}

json view_rect(const PageInfo& page, const std::array<double, 4>& user) {
    return dispatch::rounded_rect(dispatch::user_rect_to_view(page, narrowed(user)));
}

// JSON cannot write NaN or infinity, so such a value becomes an explicit null that callers can
// already see in the object.
json finite_or_null(float v) {
    return std::isfinite(v) ? json(v) : json(nullptr);
}

}  // namespace

json text_line(const dovel_edit::text::lines::TextLine& line, std::size_t number, const PageInfo& page) {
    json out = json::object();
    out["font"] = line.font_name;
    out["line"] = number;
    out["rect"] = view_rect(page, line.box);
    out["size"] = dispatch::round2(line.size);
    out["text"] = line.text;
    return out;
}

json paragraph(const dovel_edit::text::blocks::TextBlock& block, std::size_t number, const PageInfo& page) {
    json rows = json::array();
    // Each row is itself a list of line indexes, so the result stays nested: {{0}, {1}} becomes
    // [[1],[2]].
    for (const auto& row : block.rows) rows.push_back(one_based(row));
    json out = json::object();
    out["editor_text"] = block.editor_text;
    out["font"] = block.font;
    out["lines"] = one_based(block.lines);
    out["paragraph"] = number;
    out["rect"] = view_rect(page, block.box);
    out["rows"] = std::move(rows);
    out["size"] = dispatch::round2(block.size);
    out["text"] = block.text;
    return out;
}

json page_image(const dovel_edit::images::PageImage& image, std::size_t number, const PageInfo* page) {
    const auto rect = [&](const dovel_edit::images::Rect& r) {
        return page ? view_rect(*page, r) : dispatch::rounded_rect(narrowed(r));
    };
    std::optional<dovel_edit::images::Rect> shown;
    // Without a visible_rect or a frame_rect() `shown` stays empty and is written as null; with
    // both, it is the visible part cut to the frame.
    if (image.visible_rect)
        if (auto frame = image.frame_rect()) shown = dovel_edit::images::intersection(*image.visible_rect, *frame);
    json out = json::object();
    out["has_editor_crop"] = image.has_editor_crop();
    out["image"] = number;
    out["kind"] = image.form ? "form" : "image";
    out["name"] = image.name;
    out["pixels"] = json::array({image.width, image.height});
    out["rect"] = rect(image.rect);
    out["visible_rect"] = shown ? rect(*shown) : json(nullptr);
    return out;
}

json image_hits(const std::vector<dovel_edit::images::PageImage>& images, std::array<float, 2> at) {
    json hits = json::array();
    for (std::size_t i = 0; i < images.size(); ++i)
        if (images[i].contains({at[0], at[1]})) hits.push_back(i + 1);
    return hits;
}

json exact_view_rect(const PageInfo& page, const std::array<double, 4>& user) {
    json out = json::array();
    // The box is narrowed before the conversion, so the arithmetic runs in single precision and
    // its small errors stay visible in the result.
    for (float v : dispatch::user_rect_to_view(page, narrowed(user))) out.push_back(finite_or_null(v));
    return out;
}

json view_corners(const PageInfo& page, const std::array<std::array<double, 2>, 4>& corners) {
    json flat = json::array();
    for (const auto& c : corners) {
        const auto view = dispatch::user_to_view(page, static_cast<float>(c[0]), static_cast<float>(c[1]));
        // The f suffixes keep the rounding in single precision. NaN and infinity pass through it
        // and end as null.
        for (float v : view) flat.push_back(finite_or_null(std::round(v * 100.0f) / 100.0f));
    }
    return flat;
}

}  // namespace dovel_automation::records
