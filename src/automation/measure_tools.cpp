#include "automation/measure_tools.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>

#include "automation/args.h"
#include "measure/annotation.h"

namespace dovel_automation {

namespace {

using Json = nlohmann::json;

// The line colour of new measurements.
constexpr dovel_annot::types::Rgb kMeasureColour{0, 0.47, 0.84};
constexpr const char* kDefaultAuthor = "Dovel";

std::expected<double, ToolError> coordinate(const Json& value, const char* which) {
    if (!value.is_number()) return std::unexpected(ToolError::failure(fmt::format("invalid {} coordinate", which)));
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > measure_tools::kMaxCoordinate)
        return std::unexpected(ToolError::failure("measurement coordinates must be finite and within 1e9 points"));
    return v;
}

}  // namespace

std::expected<Automation::MeasurementPoints, ToolError> Automation::measurement_points(const Json& args) const {
    auto page_index = page(args);
    if (!page_index) return std::unexpected(page_index.error());
    const json::Args in(args);
    const Json* given = in.get("points");
    if (!given || !given->is_array()) return std::unexpected(ToolError::argument("points must be arrays of [x,y]"));
    if (given->size() > measure_tools::kMaxPoints)
        return std::unexpected(ToolError::argument("at most 2048 measurement vertices are allowed"));
    MeasurementPoints out;
    out.page = *page_index;
    out.points.reserve(given->size());
    for (const Json& entry : *given) {
        if (!entry.is_array() || entry.size() != 2)
            return std::unexpected(ToolError::failure("each measurement point needs two coordinates"));
        auto x = coordinate(entry[0], "x");
        if (!x) return std::unexpected(x.error());
        auto y = coordinate(entry[1], "y");
        if (!y) return std::unexpected(y.error());
        auto d = doc(args);
        if (!d) return std::unexpected(d.error());
        auto user = (*d)->measurement_to_user(out.page, {*x, *y});
        if (!user) return std::unexpected(error::failed(user.error()));
        out.points.push_back(*user);
    }
    return out;
}

std::expected<Json, ToolError> Automation::measurement_add(const Json& args, dovel_measure::MeasurementKind kind) {
    auto read = measurement_points(args);
    if (!read) return std::unexpected(read.error());
    if (read->points.empty()) return std::unexpected(ToolError::failure("measurement needs points"));
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    auto scale = (*d)->measurement_scale(read->page, read->points.front());
    if (!scale) return std::unexpected(error::failed(scale.error()));
    const json::Args in(args);
    auto label = in.opt_str("label");
    if (!label) return std::unexpected(label.error());
    auto author = in.opt_str("author");
    if (!author) return std::unexpected(author.error());

    dovel_engine::edit::AddMeasurement edit;
    auto& m = edit.measurement;
    m.style.color = kMeasureColour;
    m.style.opacity = 1;
    m.style.width = 1;
    m.points = std::move(read->points);
    m.scale = std::move(*scale);
    m.label = label->value_or("");
    m.author = author->value_or(kDefaultAuthor);
    m.page = read->page;
    m.kind = kind;
    return apply(args, std::move(edit));
}

namespace measure_tools {

Output measure_distance(Automation& a, std::string_view, const Json& args) {
    return one(a.measurement_add(args, dovel_measure::MeasurementKind::Distance));
}
Output measure_perimeter(Automation& a, std::string_view, const Json& args) {
    return one(a.measurement_add(args, dovel_measure::MeasurementKind::Perimeter));
}
Output measure_area(Automation& a, std::string_view, const Json& args) {
    return one(a.measurement_add(args, dovel_measure::MeasurementKind::Area));
}

}  // namespace measure_tools

}  // namespace dovel_automation
