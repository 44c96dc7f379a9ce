// Measurement annotations: a distance as a Line, a perimeter as a PolyLine
// and an area as a Polygon, each with a dimension intent, the Measure
// dictionary of its scale and its label and value under DVMeasureLabel and
// DVMeasureValue; the geometry check and the reading of a measurement.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "annot/types.h"
#include "cos/document/document.h"
#include "measure/scale.h"

namespace dovel_measure {

// Bytes of a measurement's label or author at most.
inline constexpr std::size_t kMaxTextBytes = 512;
// Degrees per radian.
inline constexpr double kDegrees = 57.29577951308232;

enum class MeasurementKind : std::uint8_t { Distance, Perimeter, Area };

struct NewMeasurement {
    dovel_annot::types::Style style;
    std::vector<Point> points;  // user space, in drawing order
    Scale scale;
    std::string label;
    std::string author;
    std::uint64_t page = 0;  // 0-based
    MeasurementKind kind = MeasurementKind::Distance;
};

struct Reading {
    MeasurementKind kind = MeasurementKind::Distance;
    double value = 0;  // the area for an area, else the length
    std::string unit;
    std::string label;  // the value with the scale's decimals, a space, the unit
    double delta_x = 0;
    double delta_y = 0;
    double angle = 0;  // degrees
    double length = 0;
    double area = 0;
};

// The first broken rule of the kind's geometry.
std::expected<void, MeasureError> validate_geometry(MeasurementKind kind, const std::vector<Point>& points);
// The measurement of the points under the scale (the geometry rules beyond
// the limits are not checked).
std::expected<Reading, MeasureError> reading(MeasurementKind kind, const std::vector<Point>& points,
                                             const Scale& scale);
// The reading's Δx, Δy and angle turned from user space into the orientation
// a page with /Rotate `rotation` (0, 90, 180 or 270, clockwise) is shown in;
// lengths and areas are unchanged.
void turn_to_shown(Reading& r, std::uint16_t rotation);
// Adds the measurement's annotation; its index in the page's Annots.
std::expected<std::uint64_t, MeasureError> add(dovel_cos::document::Document& doc, const NewMeasurement& measurement,
                                               const dovel_annot::types::Meta& meta);
// The annotation at a 0-based page and Annots index: its reference and a
// copy of its dictionary.
std::expected<std::pair<dovel_cos::object::ObjRef, dovel_cos::object::Dict>, MeasureError> annot(
    const dovel_cos::document::Document& doc, std::uint64_t page_index, std::uint64_t index);

// The type word of a kind: "distance", "perimeter" or "area".
std::string_view type_word(MeasurementKind kind);

double distance(const Point& a, const Point& b);
// Four reals in an array.
dovel_cos::object::Object nums(double a, double b, double c, double d);

}  // namespace dovel_measure
