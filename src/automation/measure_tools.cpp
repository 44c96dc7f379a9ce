#include "automation/measure_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "automation/args.h"
#include "automation/json.h"
#include "measure/annotation.h"
#include "measure/list.h"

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

Json reading_json(const dovel_measure::Reading& r) {
    return {{"angle", r.angle},   {"area", r.area},   {"delta_x", r.delta_x},
            {"delta_y", r.delta_y}, {"kind", std::string(dovel_measure::type_word(r.kind))},
            {"label", r.label},   {"length", r.length}, {"unit", r.unit},
            {"value", r.value}};
}

Json scale_json(const dovel_measure::Scale& s) {
    return {{"area_factor", s.area_factor}, {"area_unit", s.area_unit}, {"distance_factor", s.distance_factor},
            {"precision", s.precision},     {"ratio", s.ratio},         {"unit", s.unit},
            {"x", s.x},                     {"y", s.y}};
}

// The listing of the document "doc" names, or "the document can't be read".
std::expected<dovel_measure::Listing, ToolError> listing_of(const dovel_engine::document::Document& doc) {
    auto listed = doc.measurements();
    if (!listed) return std::unexpected(error::failed(listed.error()));
    return std::move(*listed);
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

std::expected<Json, ToolError> Automation::measurement_info(const Json& args) const {
    auto read = measurement_points(args);
    if (!read) return std::unexpected(read.error());
    const json::Args in(args);
    auto type = in.opt_str("type");
    if (!type) return std::unexpected(type.error());
    auto kind = dovel_measure::MeasurementKind::Distance;
    if (*type) {
        if (**type == "perimeter") {
            kind = dovel_measure::MeasurementKind::Perimeter;
        } else if (**type == "area") {
            kind = dovel_measure::MeasurementKind::Area;
        } else if (**type != "distance") {
            return std::unexpected(ToolError::failure("type must be distance, perimeter or area"));
        }
    }
    if (read->points.empty()) return std::unexpected(ToolError::failure("measurement needs points"));
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    auto scale = (*d)->measurement_scale(read->page, read->points.front());
    if (!scale) return std::unexpected(error::failed(scale.error()));
    auto measured = dovel_measure::reading(kind, read->points, *scale);
    if (!measured) return std::unexpected(error::failed(measured.error()));
    return Json{{"reading", reading_json(*measured)}, {"scale", scale_json(*scale)}};
}

std::expected<Json, ToolError> Automation::measurement_list(const Json& args) const {
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    auto listed = listing_of(**d);
    if (!listed) return std::unexpected(listed.error());
    const json::Args in(args);
    auto page_arg = in.opt_int("page");
    if (!page_arg) return std::unexpected(page_arg.error());
    std::optional<std::uint64_t> wanted;
    if (*page_arg) wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(**page_arg, 1) - 1);
    Json measurements = Json::array();
    for (const auto& m : listed->measurements) {
        if (wanted && m.page != *wanted) continue;
        Json points = Json::array();
        for (const auto& p : m.points) {
            auto view = (*d)->measurement_to_view(m.page, p);
            if (!view) return std::unexpected(error::failed(view.error()));
            points.push_back({(*view)[0], (*view)[1]});
        }
        measurements.push_back({{"author", m.author},
                                {"id", m.name},
                                {"index", m.index + 1},
                                {"label", m.label},
                                {"page", m.page + 1},
                                {"points", std::move(points)},
                                {"reading", reading_json(m.reading)},
                                {"scale", scale_json(m.scale)}});
    }
    Json unsupported = Json::array();
    for (const auto& u : listed->unsupported) {
        if (wanted && u.page != *wanted) continue;
        unsupported.push_back({{"index", u.index + 1}, {"page", u.page + 1}, {"reason", u.reason}});
    }
    const std::size_t count = measurements.size();
    return Json{{"count", count},
                {"measurements", std::move(measurements)},
                {"truncated", listed->truncated},
                {"unsupported", std::move(unsupported)}};
}

std::expected<Json, ToolError> Automation::measurement_export(const Json& args) {
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    auto listed = listing_of(**d);
    if (!listed) return std::unexpected(listed.error());
    const std::string text = dovel_measure::csv(listed->measurements);
    const json::Args in(args);
    auto out = in.str("out");
    if (!out) return std::unexpected(out.error());
    auto written = write_output(*out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(written.error());
    return Json{{"count", listed->measurements.size()},
                {"path", dovel_automation::json::lossy_utf8(written->string())},
                {"truncated", listed->truncated},
                {"unsupported", listed->unsupported.size()}};
}

namespace measure_tools {

Output measure_info(Automation& a, std::string_view, const Json& args) { return one(a.measurement_info(args)); }
Output measure_list(Automation& a, std::string_view, const Json& args) { return one(a.measurement_list(args)); }
Output measure_export(Automation& a, std::string_view, const Json& args) { return one(a.measurement_export(args)); }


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
