/*
 * Turns JSON tool calls into measurement work on an open PDF page: adding distance, perimeter and
 * area measurements, reading, listing and exporting them, setting a page's scale, and snapping a
 * point to drawn geometry. Callers speak in displayed (view) coordinates and 1-based page numbers,
 * while the engine is given user-space points and 0-based page indexes, so input is converted on
 * the way in and results on the way out. The free functions at the end pass a call to an
 * Automation method, which reads its arguments, asks the document, and either builds a JSON reply
 * or hands an edit to apply. Failures travel back as ToolError through std::expected, and the
 * methods return at the first one. Adding and setting a scale share the apply step; the other
 * methods leave the document as it is.
 */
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
#include "measure/snap.h"

namespace dovel_automation {

namespace {

using Json = nlohmann::json;

// The line colour of new measurements.
constexpr dovel_annot::types::Rgb kMeasureColour{0, 0.47, 0.84};
constexpr const char* kDefaultAuthor = "Dovel";

// Reads one JSON number as a coordinate; "which" appears only in the error text, as in "invalid x
// coordinate". A string such as "12" is refused, not converted.
std::expected<double, ToolError> coordinate(const Json& value, const char* which) {
    if (!value.is_number()) return std::unexpected(ToolError::failure(fmt::format("invalid {} coordinate", which)));
    const double v = value.get<double>();
    // The finite test has to stand beside the range test, because a NaN compares false with any
    // limit and would pass the second test alone. A value exactly at the limit is accepted.
    if (!std::isfinite(v) || std::fabs(v) > measure_tools::kMaxCoordinate)
        return std::unexpected(ToolError::failure("measurement coordinates must be finite and within 1e9 points"));
    return v;
}

// The key names are part of the tools' reply, shared by measurement_info and measurement_list, so
// renaming one changes both.
Json reading_json(const dovel_measure::Reading& r) {
    return {{"angle", r.angle},   {"area", r.area},   {"delta_x", r.delta_x},
            {"delta_y", r.delta_y}, {"kind", std::string(dovel_measure::type_word(r.kind))},
            {"label", r.label},   {"length", r.length}, {"unit", r.unit},
            {"value", r.value}};
}

// One shape for a scale wherever it is reported: in the info and list replies, and in
// measurement_scale both when it reads and when it sets.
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

// "precision": null or absent gives the default; above 255 a failure; the
// scale refuses 7 to 255 itself.
std::expected<std::uint8_t, ToolError> precision_arg(const Json& args) {
    // An explicit null counts as absent here, so both give two decimals.
    const Json* v = json::Args(args).get("precision");
    if (!v) return std::uint8_t{2};
    // Unsigned values are tested first because the JSON library also calls them integers, and one
    // above the signed 64-bit range would turn negative if read as int64. The bound comes before
    // the narrowing cast: 256 cast to uint8 would become 0 and pass as a valid precision.
    if (v->is_number_unsigned()) {
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(measure_tools::kMaxPrecisionArgument))
            return std::unexpected(ToolError::failure("precision must be between 0 and 6"));
        return static_cast<std::uint8_t>(v->get<std::uint64_t>());
    }
    // Reached by signed integers and by everything that isn't an unsigned number. A negative such
    // as -1, a fraction such as 2.5 and a string all get the wrong-type error rather than the
    // range error.
    if (!v->is_number_integer() || v->get<std::int64_t>() < 0)
        return std::unexpected(json::Args::wrong("precision", "an integer"));
    if (v->get<std::int64_t>() > measure_tools::kMaxPrecisionArgument)
        return std::unexpected(ToolError::failure("precision must be between 0 and 6"));
    return static_cast<std::uint8_t>(v->get<std::int64_t>());
}

// Brings the result of a scale constructor, which fails with a MeasureError, to the ToolError type
// the tools return, so the branches of measurement_scale can assign to one variable.
template <class T>
std::expected<T, ToolError> refused_as_failure(std::expected<T, dovel_measure::MeasureError> r) {
    if (!r) return std::unexpected(error::failed(r.error()));
    return std::move(*r);
}

}  // namespace

// Reads "page" and "points" and returns the page index with the points already in user space, in
// the order given. An empty array succeeds, so callers that need a first point must test for it
// themselves. A "points" value of the wrong shape or size is an argument error, while a bad entry
// inside it is a plain failure.
std::expected<Automation::MeasurementPoints, ToolError> Automation::measurement_points(const Json& args) const {
    auto page_index = page(args);
    if (!page_index) return std::unexpected(page_index.error());
    const json::Args in(args);
    const Json* given = in.get("points");
    if (!given || !given->is_array()) return std::unexpected(ToolError::argument("points must be arrays of [x,y]"));
    // Tested before the reserve and the loop, so an oversized array costs neither memory nor
    // conversions.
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
        // Coordinates are checked before this conversion, so the document gets finite values
        // within the limit. One point that can't be converted fails the whole call, and no partial
        // list is returned.
        auto user = (*d)->measurement_to_user(out.page, {*x, *y});
        if (!user) return std::unexpected(error::failed(user.error()));
        out.points.push_back(*user);
    }
    return out;
}

// Shared by the three drawing tools, which differ only in the kind they pass. Everything that can
// be refused here is read before the edit is built, so a bad label or author leaves the document
// untouched.
std::expected<Json, ToolError> Automation::measurement_add(const Json& args, dovel_measure::MeasurementKind kind) {
    auto read = measurement_points(args);
    if (!read) return std::unexpected(read.error());
    // Must come before points.front() below, which is undefined on an empty vector. Whether there
    // are enough points for the kind is not checked here: one point gets past this line for an
    // area too.
    if (read->points.empty()) return std::unexpected(ToolError::failure("measurement needs points"));
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    // The scale is looked up at a position, and the first vertex decides it for the whole
    // measurement, even if later vertices lie where another scale applies.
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
    // Moves the vertices out of "read", so the scale lookup that needs the first one has to stay
    // above. The page index is a separate member and is still valid further down.
    m.points = std::move(read->points);
    m.scale = std::move(*scale);
    m.label = label->value_or("");
    m.author = author->value_or(kDefaultAuthor);
    m.page = read->page;
    m.kind = kind;
    return apply(args, std::move(edit));
}

// Computes a reading without adding anything to the document. The scale comes from the first
// point, as in measurement_add, so the same points are measured by the same scale in both.
std::expected<Json, ToolError> Automation::measurement_info(const Json& args) const {
    auto read = measurement_points(args);
    if (!read) return std::unexpected(read.error());
    const json::Args in(args);
    auto type = in.opt_str("type");
    if (!type) return std::unexpected(type.error());
    // A missing "type" means distance. The comparison is exact, so "Area" with a capital is
    // refused like any unknown word.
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
    // Directions as the page is shown: a line level on screen reads 0°
    // on a turned page too.
    const auto& pages = (*d)->info().pages;
    // Changes the reading in place, so it has to run before reading_json copies the values. The
    // size test guards the index; a page beyond that list keeps its directions unturned.
    if (read->page < pages.size()) dovel_measure::turn_to_shown(*measured, pages[read->page].rotation);
    return Json{{"reading", reading_json(*measured)}, {"scale", scale_json(*scale)}};
}

// Lists the measurements of the document, or of one page if "page" is given. Stored user-space
// points are converted back to view coordinates, the reverse of measurement_points, so a listed
// point can be passed to another tool as it stands.
std::expected<Json, ToolError> Automation::measurement_list(const Json& args) const {
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    auto listed = listing_of(**d);
    if (!listed) return std::unexpected(listed.error());
    const json::Args in(args);
    auto page_arg = in.opt_int("page");
    if (!page_arg) return std::unexpected(page_arg.error());
    std::optional<std::uint64_t> wanted;
    // Turns the 1-based argument into an index: 3 becomes 2, while 0 and negative numbers are
    // raised to 1 first and become 0, which keeps the unsigned cast from wrapping. A page past the
    // end isn't refused; it matches nothing and gives empty lists.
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
    // Annotations the listing couldn't read as measurements are reported with their reason instead
    // of being dropped, under the same page filter.
    Json unsupported = Json::array();
    for (const auto& u : listed->unsupported) {
        if (wanted && u.page != *wanted) continue;
        unsupported.push_back({{"index", u.index + 1}, {"page", u.page + 1}, {"reason", u.reason}});
    }
    // Counts what passed the page filter, without the unsupported entries, and is taken before the
    // array is moved into the reply. "truncated" below describes the listing of the whole
    // document, whatever page was asked for.
    const std::size_t count = measurements.size();
    return Json{{"count", count},
                {"measurements", std::move(measurements)},
                {"truncated", listed->truncated},
                {"unsupported", std::move(unsupported)}};
}

// Writes the measurements of all pages as CSV; "page" is not read here. Unlike the list reply,
// "unsupported" is a number, and those entries are not in the CSV.
std::expected<Json, ToolError> Automation::measurement_export(const Json& args) {
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    auto listed = listing_of(**d);
    if (!listed) return std::unexpected(listed.error());
    const std::string text = dovel_measure::csv(listed->measurements);
    const json::Args in(args);
    auto out = in.str("out");
    if (!out) return std::unexpected(out.error());
    // The span only views the bytes of "text", which must therefore outlive this call. The reply
    // reports the path write_output returns, not the argument.
    auto written = write_output(*out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(written.error());
    return Json{{"count", listed->measurements.size()},
                {"path", dovel_automation::json::lossy_utf8(written->string())},
                {"truncated", listed->truncated},
                {"unsupported", listed->unsupported.size()}};
}

// Reads or sets a page's scale, depending on the arguments. Two calibration points,
// "page_distance" or "units_per_point" each define a new scale, which is applied to a viewport on
// the page; with none of them, the scale found at "at" is returned and nothing changes.
std::expected<Json, ToolError> Automation::measurement_scale(const Json& args) {
    auto page_index = page(args);
    if (!page_index) return std::unexpected(page_index.error());
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    const dovel_engine::document::Document& document = **d;
    const auto& shown = document.pages().at(*page_index);
    auto precision = precision_arg(args);
    if (!precision) return std::unexpected(precision.error());
    const json::Args in(args);
    auto unit_arg = in.opt_str("unit");
    if (!unit_arg) return std::unexpected(unit_arg.error());
    const std::string unit(unit_arg->value_or("in"));

    // An explicit null counts as not given, so it doesn't select calibration by points.
    const bool has_points = in.get("points") != nullptr;
    auto distance = in.opt_num("distance");
    if (!distance) return std::unexpected(distance.error());
    auto page_distance = in.opt_num("page_distance");
    if (!page_distance) return std::unexpected(page_distance.error());
    auto page_unit_arg = in.opt_str("page_unit");
    if (!page_unit_arg) return std::unexpected(page_unit_arg.error());
    auto per_point = in.opt_num("units_per_point");
    if (!per_point) return std::unexpected(per_point.error());
    // The three ways of defining a scale exclude each other. "distance" is not counted, since it
    // belongs to both the points and the page_distance form.
    if (int(has_points) + int(page_distance->has_value()) + int(per_point->has_value()) > 1)
        return std::unexpected(ToolError::failure("pass one of calibration points, units_per_point or page_distance"));
    if (*page_unit_arg && !*page_distance)
        return std::unexpected(ToolError::failure("page_unit is the unit of page_distance; pass page_distance too"));

    // Converts a displayed point on the chosen page and carries a document error over to
    // ToolError, for the steps below that work on single points.
    const auto to_user = [&](const dovel_measure::Point& view) -> std::expected<dovel_measure::Point, ToolError> {
        auto user = document.measurement_to_user(*page_index, view);
        if (!user) return std::unexpected(error::failed(user.error()));
        return *user;
    };
    // The user-space images of two displayed points one point apart.
    const auto unit_step = [&]() -> std::expected<std::pair<dovel_measure::Point, dovel_measure::Point>, ToolError> {
        auto a = to_user({0, 0});
        if (!a) return std::unexpected(a.error());
        auto b = to_user({1, 0});
        if (!b) return std::unexpected(b.error());
        return std::pair{*a, *b};
    };

    // Starts as an error with no text. The branches below either assign a real result or return,
    // so this placeholder doesn't reach the caller.
    std::expected<dovel_measure::Scale, ToolError> scale = std::unexpected(ToolError::failure(""));
    if (has_points) {
        auto read = measurement_points(args);
        if (!read) return std::unexpected(read.error());
        // measurement_points accepts up to its own limit and also an empty array, so the exact
        // count is enforced here, before the two elements are indexed.
        if (read->points.size() != 2)
            return std::unexpected(ToolError::failure("scale calibration needs exactly two points"));
        if (!*distance) return std::unexpected(ToolError::failure("calibration needs a real-world distance"));
        scale = refused_as_failure(
            dovel_measure::Scale::calibrate(read->points[0], read->points[1], **distance, unit, *precision));
    } else if (*page_distance) {
        std::optional<dovel_measure::PageUnit> page_unit;
        if (*page_unit_arg) {
            page_unit = dovel_measure::PageUnit::from_label(**page_unit_arg);
            if (!page_unit) return std::unexpected(ToolError::failure("page_unit must be pt, in, mm or cm"));
        } else {
            // Without "page_unit" the real-world unit serves for the page too: unit "mm",
            // page_distance 1 and distance 50 mean 1 mm on the page for 50 mm. With unit "ft"
            // there is no matching page unit, so page_unit must be given.
            page_unit = dovel_measure::PageUnit::from_label(unit);
            if (!page_unit)
                return std::unexpected(
                    ToolError::failure("pass page_unit (pt, in, mm or cm) when unit is not one of them"));
        }
        if (!*distance) return std::unexpected(ToolError::failure("a scale ratio needs the real-world distance"));
        auto step = unit_step();
        if (!step) return std::unexpected(step.error());
        scale = refused_as_failure(dovel_measure::Scale::from_ratio(step->first, step->second, **page_distance,
                                                                    *page_unit, **distance, unit, *precision));
    } else if (*per_point) {
        // Calibrates over a step of one displayed point, so the argument is used directly as the
        // real length of that step: 0.5 with unit "ft" makes one displayed point half a foot.
        auto step = unit_step();
        if (!step) return std::unexpected(step.error());
        scale = refused_as_failure(
            dovel_measure::Scale::calibrate(step->first, step->second, **per_point, unit, *precision));
    } else {
        // The read-only case: it returns from here without reaching the edit below. Without "at",
        // the scale is looked up at the displayed origin.
        auto at = in.nums<2>("at");
        if (!at) return std::unexpected(at.error());
        auto user = to_user(at->value_or(std::array<double, 2>{0, 0}));
        if (!user) return std::unexpected(user.error());
        auto found = document.measurement_scale(*page_index, *user);
        if (!found) return std::unexpected(error::failed(found.error()));
        return Json{{"scale", scale_json(*found)}};
    }
    if (!scale) return std::unexpected(scale.error());

    auto rect = in.nums<4>("rect");
    if (!rect) return std::unexpected(rect.error());
    // Without "rect" the scale covers the whole page as shown, from the displayed origin to its
    // width and height.
    const std::array<double, 4> box =
        rect->value_or(std::array<double, 4>{0, 0, static_cast<double>(shown.width), static_cast<double>(shown.height)});
    // Written as a negated "within" test so that NaN is refused too: it fails every comparison,
    // and a plain "greater than" would let it through.
    for (double v : box)
        if (!(std::fabs(v) <= measure_tools::kMaxCoordinate))
            return std::unexpected(ToolError::failure("viewport coordinates must be within 1e9 points"));
    auto c0 = to_user({box[0], box[1]});
    if (!c0) return std::unexpected(c0.error());
    auto c1 = to_user({box[2], box[3]});
    if (!c1) return std::unexpected(c1.error());
    auto name = in.opt_str("name");
    if (!name) return std::unexpected(name.error());

    dovel_engine::edit::SetMeasurementScale edit;
    edit.page = *page_index;
    // Sorting the corners gives a lower-left and upper-right pair however the page is turned and
    // whichever corners the caller named. If (0, 0) maps to (0, 200) and (100, 200) to (100, 0),
    // the viewport becomes 0, 0, 100, 200.
    edit.viewport = {std::min((*c0)[0], (*c1)[0]), std::min((*c0)[1], (*c1)[1]), std::max((*c0)[0], (*c1)[0]),
                     std::max((*c0)[1], (*c1)[1])};
    edit.name = std::string(name->value_or(measure_tools::kDefaultViewportName));
    // Copied, not moved, because the same scale is added to the reply once the edit has been
    // applied.
    edit.scale = *scale;
    auto applied = apply(args, std::move(edit));
    if (!applied) return std::unexpected(applied.error());
    (*applied)["scale"] = scale_json(*scale);
    return applied;
}

// Finds the drawn point nearest to "at" that the enabled kinds allow. The search runs in user
// space, where the page's geometry is, and the hit is converted back for the reply.
std::expected<Json, ToolError> Automation::measurement_snap(const Json& args) const {
    auto page_index = page(args);
    if (!page_index) return std::unexpected(page_index.error());
    const json::Args in(args);
    auto at = in.nums<2>("at");
    if (!at) return std::unexpected(at.error());
    if (!*at) return std::unexpected(ToolError::failure("snapping needs at"));
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    const dovel_engine::document::Document& document = **d;
    auto user = document.measurement_to_user(*page_index, **at);
    if (!user) return std::unexpected(error::failed(user.error()));
    auto geometry = document.measurement_paths(*page_index);
    if (!geometry) return std::unexpected(error::failed(geometry.error()));

    dovel_measure::snap::SnapOptions options;
    // Pairs each argument name with the option it sets, so a new kind of snap needs one more pair
    // here. A flag that isn't given is on.
    for (auto [key, flag] : {std::pair{"endpoints", &options.endpoints}, std::pair{"midpoints", &options.midpoints},
                             std::pair{"intersections", &options.intersections}, std::pair{"paths", &options.paths}}) {
        auto v = in.opt_bool(key);
        if (!v) return std::unexpected(v.error());
        *flag = v->value_or(true);
    }
    auto tolerance_arg = in.opt_num("tolerance");
    if (!tolerance_arg) return std::unexpected(tolerance_arg.error());
    const double tolerance_view = tolerance_arg->value_or(measure_tools::kDefaultTolerance);
    // The tolerance is given in displayed points, but the search needs user-space length. Moving
    // "at" sideways by the tolerance and measuring the distance between the two converted points
    // gives it, even on a turned page where the sideways step runs along the other axis.
    auto moved = document.measurement_to_user(*page_index, {(**at)[0] + tolerance_view, (**at)[1]});
    if (!moved) return std::unexpected(error::failed(moved.error()));
    const double tolerance = std::hypot((*moved)[0] - (*user)[0], (*moved)[1] - (*user)[1]);

    // Asked with the same point and tolerance as the search, so the flag describes this very
    // neighbourhood. It stays false when intersections are switched off.
    const bool limited = options.intersections && geometry->intersection_limited(*user, tolerance);
    auto found = geometry->snap(*user, tolerance, options);
    if (!found) return std::unexpected(error::failed(found.error()));
    // Finding nothing within the tolerance is a success with "snap" null, not an error.
    Json hit = nullptr;
    if (*found) {
        auto view = document.measurement_to_view(*page_index, (*found)->point);
        if (!view) return std::unexpected(error::failed(view.error()));
        // Measured between displayed points, in the unit of the "tolerance" argument: from (10,
        // 10) to a hit at (13, 14) it is 5. JSON has no infinity or NaN, so a distance that isn't
        // finite is sent as null.
        const double distance = std::hypot((*view)[0] - (**at)[0], (*view)[1] - (**at)[1]);
        hit = Json{{"distance", std::isfinite(distance) ? Json(distance) : Json(nullptr)},
                   {"kind", std::string(dovel_measure::snap::kind_name((*found)->kind))},
                   {"point", {(*view)[0], (*view)[1]}}};
    }
    return Json{{"intersection_limited", limited},
                {"segments", geometry->segments.size()},
                {"snap", std::move(hit)},
                {"truncated", geometry->truncated}};
}

namespace measure_tools {

// These functions share one signature, so the string argument stays unnamed where it isn't needed.
// They add no checks of their own; one turns the method's result or error into the tool output.
Output measure_info(Automation& a, std::string_view, const Json& args) { return one(a.measurement_info(args)); }
Output measure_list(Automation& a, std::string_view, const Json& args) { return one(a.measurement_list(args)); }
Output measure_export(Automation& a, std::string_view, const Json& args) { return one(a.measurement_export(args)); }
Output measure_scale(Automation& a, std::string_view, const Json& args) { return one(a.measurement_scale(args)); }
Output measure_snap(Automation& a, std::string_view, const Json& args) { return one(a.measurement_snap(args)); }


// The three drawing tools take the same arguments and fix the kind here, so measurement_add
// doesn't read "type" as measurement_info does.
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
