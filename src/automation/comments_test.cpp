// The comment tools' shared readers and conversions: colours, line endings,
// border shapes, and displayed-page points against user space on every
// rotation, with the 0.01 rounding of shown rectangles.
#include "automation/comments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dovel_automation::comments {
namespace {

using nlohmann::json;

// Takes any result type whose error has a message, so the same helper serves colours, endings,
// pairs and shapes.
std::string err_of(const auto& r) { return r ? std::string("ok") : r.error().message(); }

TEST(CommentHelpers, ParseColor) {
    struct Case {
        const char* text;
        std::array<int, 3> rgb;  // -1: refused
    };
    // Names match in any letter case but are not trimmed, so " red" is refused. Leading # signs
    // are optional and may repeat, but six hex digits must follow.
    const Case cases[] = {
        {"red", {227, 34, 34}},      {"orange", {255, 138, 0}},   {"yellow", {255, 239, 0}},
        {"green", {46, 158, 92}},    {"blue", {0, 120, 214}},     {"purple", {138, 63, 209}},
        {"pink", {255, 95, 162}},    {"gray", {128, 128, 128}},   {"GREY", {128, 128, 128}},
        {"Grey", {128, 128, 128}},   {"black", {0, 0, 0}},        {"white", {255, 255, 255}},
        {"#ff8a00", {255, 138, 0}},  {"FF8A00", {255, 138, 0}},   {"##FF8A00", {255, 138, 0}},
        {" red", {-1, 0, 0}},        {"#FF8A0", {-1, 0, 0}},      {"#GG0000", {-1, 0, 0}},
        {"", {-1, 0, 0}},            {"#", {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        auto got = parse_color(c.text);
        if (c.rgb[0] < 0) {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().message(),
                      fmt::format("{} is not a colour (use #RRGGBB or a name)", dovel_automation::json::quote(c.text)));
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        // Compares exactly, without a tolerance: each channel must be the double that value /
        // 255.0 gives.
        for (int k = 0; k < 3; ++k) EXPECT_EQ((*got)[k], c.rgb[k] / 255.0) << c.text;
    }
    // The refused text is quoted as a JSON string, so a quote mark and a line break in it come
    // back escaped.
    EXPECT_EQ(err_of(parse_color("a\"b\n")), "\"a\\\"b\\n\" is not a colour (use #RRGGBB or a name)");
}

TEST(CommentHelpers, LineEndings) {
    using E = LineEnding;
    struct Case {
        const char* args;
        const char* error;  // nullptr: read
        std::vector<E::Value> endings;
    };
    const std::string names =
        "(None, Square, Circle, Diamond, OpenArrow, ClosedArrow, Butt, ROpenArrow, RClosedArrow, Slash)";
    // The cases below keep a pointer into this string, so it must outlive them and not be changed
    // after they are built.
    const std::string unknown = "unknown line ending \"openarrow\" " + names;
    // Unlike border shapes and colour names, ending names match only in their exact letter case:
    // "openarrow" is refused. One or two names are read; none or three are refused with the same
    // message.
    const Case cases[] = {
        {R"({})", nullptr, {}},
        {R"({"endings": null})", nullptr, {}},
        {R"({"endings": ["OpenArrow"]})", nullptr, {E::OpenArrow}},
        {R"({"endings": ["Slash", "None"]})", nullptr, {E::Slash, E::None}},
        {R"({"endings": []})", "endings takes one name for a callout, or two for a line or polyline", {}},
        {R"({"endings": ["None", "Square", "Circle"]})",
         "endings takes one name for a callout, or two for a line or polyline", {}},
        {R"({"endings": ["openarrow"]})", unknown.c_str(), {}},
        {R"({"endings": "OpenArrow"})", "endings must be an array of line-ending names", {}},
        {R"({"endings": 3})", "endings must be an array of line-ending names", {}},
        {R"({"endings": ["None", 1]})", "endings must be line-ending names", {}},
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.args);
        auto got = line_endings(Args(value));
        if (c.error) {
            EXPECT_EQ(err_of(got), c.error) << c.args;
            continue;
        }
        ASSERT_TRUE(got) << c.args << ": " << err_of(got);
        // An empty list in a case without an error stands for "not given": the read succeeds but
        // holds no value. An empty array in the arguments is a refusal instead.
        if (c.endings.empty()) {
            EXPECT_FALSE(*got) << c.args;
            continue;
        }
        ASSERT_TRUE(*got);
        ASSERT_EQ((*got)->size(), c.endings.size());
        for (std::size_t i = 0; i < c.endings.size(); ++i) EXPECT_EQ((**got)[i], c.endings[i]) << c.args;
    }
}

TEST(CommentHelpers, EndingPair) {
    using E = LineEnding;
    // `one` is a valid result of `line_endings`, yet each of the three types must refuse it; even
    // an arrow doesn't fill in the missing end from its defaults.
    const std::vector<E> two{E::Square, E::Circle}, one{E::OpenArrow};
    struct Case {
        const char* type;
        std::optional<std::vector<E>> given;
        E::Value start, end;
        bool refused;
    };
    // Given endings win over the default of "arrow", and "Arrow" with a capital gets the plain
    // pair because the type is compared as written.
    const Case cases[] = {
        {"arrow", std::nullopt, E::None, E::OpenArrow, false},
        {"line", std::nullopt, E::None, E::None, false},
        {"polyline", std::nullopt, E::None, E::None, false},
        {"Arrow", std::nullopt, E::None, E::None, false},
        {"line", two, E::Square, E::Circle, false},
        {"arrow", two, E::Square, E::Circle, false},
        {"line", one, E::None, E::None, true},
        {"arrow", one, E::None, E::None, true},
        {"polyline", one, E::None, E::None, true},
    };
    for (const auto& c : cases) {
        auto got = ending_pair(c.type, c.given);
        if (c.refused) {
            EXPECT_EQ(err_of(got), "a line or polyline needs two endings, the start and the end") << c.type;
            continue;
        }
        ASSERT_TRUE(got) << c.type;
        EXPECT_EQ(got->first, c.start) << c.type;
        EXPECT_EQ(got->second, c.end) << c.type;
    }
}

TEST(CommentHelpers, BorderShapeArgument) {
    struct Case {
        const char* args;
        const char* error;
        std::optional<BorderShape::Value> shape;
    };
    const Case cases[] = {
        {R"({})", nullptr, std::nullopt},
        {R"({"border_shape": null})", nullptr, std::nullopt},
        {R"({"border_shape": "OVAL"})", nullptr, BorderShape::Oval},
        {R"({"border_shape": "circle"})", nullptr, BorderShape::Circle},
        {R"({"border_shape": "Rectangle"})", nullptr, BorderShape::Rectangle},
        {R"({"border_shape": 1})", "border_shape must be a string", std::nullopt},
        {R"({"border_shape": "square"})", "unknown border_shape \"square\": rectangle, oval or circle",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.args);
        auto got = border_shape(Args(value));
        if (c.error) {
            EXPECT_EQ(err_of(got), c.error) << c.args;
            continue;
        }
        ASSERT_TRUE(got) << c.args;
        // Checks presence before the value, so a shape read where none was expected fails here,
        // and the comparison below never dereferences an empty optional.
        EXPECT_EQ(got->has_value(), c.shape.has_value()) << c.args;
        if (c.shape && *got) {
            EXPECT_EQ(**got, *c.shape) << c.args;
        }
    }
}

// The box stays 612 by 792 in user space whatever the rotation, while width and height are those
// of the page as shown and so swap at 90 and 270.
PageInfo letter(std::uint16_t rotation) {
    PageInfo p;
    p.box = {0, 0, 612, 792};
    const bool turned = rotation == 90 || rotation == 270;
    p.width = turned ? 792 : 612;
    p.height = turned ? 612 : 792;
    p.rotation = rotation;
    return p;
}

TEST(CommentHelpers, DisplayedPointsToUserSpace) {
    struct Case {
        std::uint16_t rotation;
        double x, y, ux, uy;
    };
    // At 90 the shown top-left corner is the user-space origin, and going right on screen goes up
    // in user space: (792, 0) gives (0, 792). The last case has a rotation that is no quarter turn
    // and must act as 0.
    const Case cases[] = {
        {0, 0, 0, 0, 792},     {0, 612, 792, 612, 0},   {0, 100, 200, 100, 592},
        {90, 0, 0, 0, 0},      {90, 792, 0, 0, 792},    {90, 792, 612, 612, 792},
        {180, 0, 0, 612, 0},   {180, 612, 792, 0, 792}, {270, 0, 0, 612, 792},
        {270, 792, 612, 0, 0}, {45, 0, 0, 0, 792},
    };
    for (const auto& c : cases) {
        // For the 45 case the page is built unturned and the rotation set afterwards.
        PageInfo p = letter(c.rotation == 45 ? 0 : c.rotation);
        p.rotation = c.rotation;
        const auto u = to_user(p, c.x, c.y);
        EXPECT_NEAR(u[0], c.ux, 1e-3) << c.rotation << " " << c.x << "," << c.y;
        EXPECT_NEAR(u[1], c.uy, 1e-3) << c.rotation << " " << c.x << "," << c.y;
        // An icon is placed by its shown top-left corner with no offset for its size, so the two
        // conversions must agree exactly on each rotation.
        EXPECT_EQ(icon_anchor(p, c.x, c.y), u);
    }
    // Nothing divides by zero on an empty page or box.
    PageInfo empty;
    const auto u = to_user(empty, 5, 5);
    EXPECT_TRUE(std::isfinite(u[0]) && std::isfinite(u[1]));
    const auto v = rect_to_view(empty, {1, 2, 3, 4});
    for (float f : v) EXPECT_TRUE(std::isfinite(f));
}

TEST(CommentHelpers, RectanglesBothWays) {
    // The corners are given in the wrong order on both axes, so the conversion has to sort them
    // whatever the rotation does.
    const std::array<double, 4> shown = {100.37, 200.5, 50.123, 150};
    for (std::uint16_t rotation : {0, 90, 180, 270}) {
        const PageInfo p = letter(rotation);
        const auto user = rect_to_user(p, shown);
        EXPECT_LE(user[0], user[2]);
        EXPECT_LE(user[1], user[3]);
        const auto back = rect_to_view(
            p, {static_cast<float>(user[0]), static_cast<float>(user[1]), static_cast<float>(user[2]),
                static_cast<float>(user[3])});
        const std::array<double, 4> ordered = {50.123, 150, 100.37, 200.5};
        for (int k = 0; k < 4; ++k) {
            // Rounding to hundredths moves a value by up to 0.005 (50.123 comes back as about
            // 50.12); the tolerance leaves room for 32-bit error on top.
            EXPECT_NEAR(back[k], ordered[k], 0.0101) << rotation << " " << k;
            // Rounding again must change nothing, which shows the value was already rounded.
            EXPECT_EQ(back[k], round_hundredths(back[k])) << "a multiple of 0.01";
        }
    }
    // A corner that is not a number gives way to the other.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each corner lacks one coordinate: x takes 20 from the second, and y takes 792 - 10 = 782
    // from the first. Both edges of an axis then fall together, giving a rectangle of no size
    // rather than one that is not a number.
    const auto half = rect_to_user(letter(0), {nan, 10, 20, nan});
    EXPECT_NEAR(half[0], 20, 1e-4);
    EXPECT_EQ(half[2], half[0]);
    EXPECT_NEAR(half[1], 782, 1e-4);
    EXPECT_EQ(half[3], half[1]);
}

TEST(CommentHelpers, HundredthsRoundHalvesAwayFromZero) {
    // The negative tie goes to -0.13, away from zero and not up to -0.12. 0.004 is below half a
    // hundredth and becomes 0.
    const std::pair<float, float> cases[] = {
        {0.125f, 0.13f}, {-0.125f, -0.13f}, {12.345678f, 12.35f}, {100.0f, 100.0f}, {0.004f, 0.0f}};
    for (const auto& [in, out] : cases) EXPECT_EQ(round_hundredths(in), out) << in;
    // Shown rectangles are 32-bit values: 0.13 is 0.13f widened.
    PageInfo p = letter(0);
    // The flip swaps the edges: the upper y gives the shown top, 792 - 791.875 = 0.125, and the
    // lower one the shown bottom, 792 - 780 = 12.
    const auto r = rect_to_view(p, {0.125f, 780, 20, 791.875f});
    EXPECT_EQ(static_cast<double>(r[0]), static_cast<double>(0.13f));
    EXPECT_EQ(static_cast<double>(r[1]), static_cast<double>(0.13f));
    EXPECT_EQ(r[3], 12.0f);
}

}  // namespace
}  // namespace dovel_automation::comments
