// Measurement scales: how lengths and areas drawn on a page translate into
// real-world units, the page units a ratio is given in, and the exact form of
// a scale in a rectilinear Measure dictionary with its number formats.
//
// Names: `Scale::make` is the scale from a conversion factor, and
// `Scale::from_ratio` the scale from a page-to-real ratio (the field `ratio`
// holds the ratio text, so the builder has a name of its own).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cos/document/document.h"
#include "cos/object.h"
#include "measure/error.h"

namespace dovel_measure {

using Point = std::array<double, 2>;

// Factors of a scale lie within these bounds.
inline constexpr double kMinFactor = 1e-12;
inline constexpr double kMaxFactor = 1e12;
// Decimal places of a reading at most.
inline constexpr std::uint8_t kMaxPrecision = 6;
// Characters of a unit label at most.
inline constexpr std::size_t kMaxLabelChars = 24;
// Characters of an area label at most: room for every length label the
// program accepts followed by "^2", the area label it makes from it.
inline constexpr std::size_t kMaxAreaLabelChars = kMaxLabelChars + 2;
// Bytes of a ratio text at most.
inline constexpr std::size_t kMaxRatioBytes = 256;
// Magnitude of a coordinate at most.
inline constexpr double kMaxCoordinate = 1e9;
// Points closer than this are the same point.
inline constexpr double kSamePoint = 1e-6;
// Points of one measurement at most.
inline constexpr std::size_t kMaxVertices = 2048;

inline constexpr const char* kGeometryMessage =
    "measurement geometry must be finite, within 1e9 user units, and have at most 2048 vertices";

// The message kind of MeasureError from a literal.
MeasureError invalid(std::string_view message);

// A coordinate that is finite and at most kMaxCoordinate in magnitude.
bool usable_coordinate(double v);
bool usable_point(const Point& p);

// The unit of the page side of a ratio.
class PageUnit {
public:
    enum Value : std::uint8_t { Pt, In, Mm, Cm };
    constexpr PageUnit(Value v = Pt) : v_(v) {}
    constexpr operator Value() const { return v_; }

    std::string_view label() const;
    // PDF points in one unit.
    double points() const;
    // The unit whose label equals the text trimmed of white space; exact
    // and case-sensitive.
    static std::optional<PageUnit> from_label(std::string_view text);

private:
    Value v_;
};

struct Scale {
    double x = 1;                // real units per user unit along x
    double y = 1;                // the same along y
    std::string unit;            // the label of lengths
    double distance_factor = 1;  // unit lengths to distance readings
    double area_factor = 1;      // squared units to area readings
    std::string area_unit;       // the label of areas
    std::uint8_t precision = 2;  // decimal places of readings
    std::string ratio;           // the scale as shown to users (R)

    // x = y = factor, factors 1, area unit "{unit}^2", ratio
    // "1 pt = {factor} {unit}" with the factor in its shortest form.
    static std::expected<Scale, MeasureError> make(double factor, std::string_view unit,
                                                   std::uint8_t precision);
    // The scale under which the segment a-b measures `distance`.
    static std::expected<Scale, MeasureError> calibrate(const Point& a, const Point& b, double distance,
                                                        std::string_view unit, std::uint8_t precision);
    // The scale under which `page_value` page units are `real_value` real
    // units; a and b are the user-space images of two view points one point
    // apart.
    static std::expected<Scale, MeasureError> from_ratio(const Point& a, const Point& b, double page_value,
                                                         PageUnit page_unit, double real_value,
                                                         std::string_view unit, std::uint8_t precision);
    // The first broken rule's message.
    std::expected<void, MeasureError> validate() const;
    // The Measure dictionary (Type, Subtype /RL, R, X, [Y, CYX], D, A).
    std::expected<dovel_cos::object::Dict, MeasureError> dictionary() const;
    // A Measure dictionary (a reference, a dictionary or a stream) read and
    // validated.
    static std::expected<Scale, MeasureError> read(const dovel_cos::document::Document& doc,
                                                   const dovel_cos::object::Object& measure);

    friend bool operator==(const Scale&, const Scale&) = default;
};

// One side of a ratio: six decimals with trailing zeros and dot dropped, or
// the exponent form for "0" and for texts over 24 bytes.
std::string ratio_number(double value);
// The shortest decimal that reads back to the value, without an exponent.
std::string shortest_form(double value);
// The shortest digits that read back to the value as mantissa, "e" and the
// exponent (no plus sign, no leading zeros).
std::string exponent_form(double value);

// The entry resolved and, when it is a string, decoded as text; empty text
// for anything else.
std::string text(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& dict,
                 std::string_view key);

// A copy of the dictionary a value resolves to (a stream's dictionary for a
// stream); none for anything else.
std::optional<dovel_cos::object::Dict> dict_of(const dovel_cos::document::Document& doc,
                                               const dovel_cos::object::Object& value);

// The text trimmed of Unicode white space at both ends.
std::string_view trim_white(std::string_view text);

}  // namespace dovel_measure
