#include "engine/office_pictures.h"

#include <cmath>

#include "create/extract.h"

namespace dovel_engine::office_pictures {

namespace l = dovel_export::layout;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

DisplayMap DisplayMap::of(const dovel_render::inspect::model::PageInfo& page) {
    DisplayMap m;
    m.x0 = page.box[0];
    m.y0 = page.box[1];
    m.x1 = page.box[2];
    m.y1 = page.box[3];
    m.width = page.width;
    m.height = page.height;
    m.rotation = page.rotation == 90 || page.rotation == 180 || page.rotation == 270 ? page.rotation : 0;
    return m;
}

double DisplayMap::scale() const {
    const double length = rotation % 180 == 0 ? width : height;
    const double box_width = static_cast<double>(x1) - x0;
    if (!std::isfinite(length) || !std::isfinite(box_width) || !(box_width > 0)) return 1;
    return length / box_width;
}

PictureStep::PictureStep(const dovel_cos::document::Document& doc, std::uint64_t allowance,
                         std::uint64_t decode_limit)
    : doc_(doc), budget_(doc), allowance_(allowance), decode_limit_(decode_limit) {}

const PictureStep::Cached& PictureStep::extracted(const dovel_cos::object::ObjRef& ref) {
    if (auto it = cache_.find(ref); it != cache_.end()) return it->second;
    Cached entry;
    const std::uint64_t refused = budget_.refused;
    auto file = dovel_create::extract::image_file_within(doc_, ref.num, ref.generation, budget_, decode_limit_);
    if (!file) {
        entry.flagged = budget_.refused > refused || dovel_create::extract::past_a_limit(file.error());
    } else if (file->bytes.size() > allowance_) {
        entry.flagged = true;
    } else {
        allowance_ -= file->bytes.size();
        entry.ext = file->extension == "jpg" ? "jpg" : "png";
        // Shown without the mask it lost at a limit: the page still lost
        // what the mask would have hidden or shown.
        entry.flagged = file->mask_left_out;
        entry.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
    }
    return cache_.emplace(ref, std::move(entry)).first->second;
}

std::vector<l::Image> PictureStep::place(std::span<const dovel_edit::images::PageImage> images, const DisplayMap& map,
                                         double scale, bool& truncated) {
    std::vector<l::Image> out;
    for (const auto& image : images) {
        if (!image.reference) continue;
        const Cached& file = extracted(*image.reference);
        truncated = truncated || file.flagged;
        if (!file.data) continue;
        l::Image placed;
        placed.ext = file.ext;
        placed.data = file.data;
        placed.rect = map.rect(image.rect);
        const auto& m = image.matrix;
        placed.width = std::hypot(m.a, m.b) * scale;
        placed.height = std::hypot(m.c, m.d) * scale;
        placed.angle = std::atan2(m.b, m.a) * kDegreesPerRadian - map.rotation;
        out.push_back(std::move(placed));
    }
    return out;
}

}  // namespace dovel_engine::office_pictures
