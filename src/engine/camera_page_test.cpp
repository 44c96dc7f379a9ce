// Photographed pages in a document: the sheet's corners found in user
// space, the page replaced by the straightened sheet at its picture's own
// resolution in one undoable step, the looks' file types, and refusals that
// leave the page as it was.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cos/writer.h"
#include "edit/images/listing.h"
#include "engine/camera_clean.h"
#include "engine/camera_fixtures.h"
#include "engine/session.h"
#include "model/document_source.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::camera_page_test {
namespace {

namespace fx = camera_fixtures;
using camera_clean::Look;
using dovel_testing::PdfBuilder;
using session::DocId;
using session::Session;
using Corners = std::array<std::array<double, 2>, 4>;

std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// One page of `pw` × `ph` points (turned by `rotate`) whose only content is
// the photo drawn over the whole page box.
std::string photo_pdf(const fx::Photo& photo, double pw, double ph, int rotate = 0) {
    std::string rgb;
    rgb.reserve(std::size_t{photo.width} * photo.height * 3);
    for (std::size_t i = 0; i < photo.rgba.size(); i += 4)
        rgb.append(reinterpret_cast<const char*>(photo.rgba.data() + i), 3);
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {} "
                            "/Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
                            pw, ph, rotate));
    b.stream(4, "", fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", pw, ph));
    b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8",
                            photo.width, photo.height),
             rgb);
    return b.build();
}

DocId open(Session& s, const std::string& file) {
    auto id = s.open("photo.pdf", std::nullopt, shared(file), std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// The serialised page dictionary and its content, for comparing states.
std::string page_state(Session& s, DocId id) {
    const auto& cos = s.get(id)->editor->cos;
    const auto pages = dovel_model::pages(cos);
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(dovel_cos::object::Object(pages.at(0).dict), out);
    return {out.begin(), out.end()};
}

// The colour space of the page's one image.
std::string page_picture_colours(Session& s, DocId id) {
    const auto& cos = s.get(id)->editor->cos;
    auto listed = dovel_edit::images::page_images(cos, 0);
    if (!listed || listed->size() != 1 || !(*listed)[0].reference) return "";
    const auto obj = cos.get((*listed)[0].reference->num, (*listed)[0].reference->generation);
    const auto space = obj && obj->as_stream() ? obj->as_stream()->dict.name("ColorSpace") : std::nullopt;
    return std::string(space.value_or(""));
}

// The pixel width and filter of the page's one image.
std::pair<std::uint32_t, std::string> page_picture(Session& s, DocId id) {
    const auto& cos = s.get(id)->editor->cos;
    auto listed = dovel_edit::images::page_images(cos, 0);
    if (!listed || listed->size() != 1 || !(*listed)[0].reference) return {0, ""};
    const auto& img = (*listed)[0];
    const auto obj = cos.get(img.reference->num, img.reference->generation);
    const auto filter = obj && obj->as_stream() ? obj->as_stream()->dict.name("Filter") : std::nullopt;
    return {img.width, std::string(filter.value_or(""))};
}

// A 600 × 800 photo of a sheet shown on a 120 × 160 point page: 5 pixels
// per point.
struct Fixture {
    fx::Quad quad = fx::sheet(300, 400, 460, 620, 6, 0.05);
    fx::Photo photo = fx::photo(fx::text_page(230, 310), quad, 600, 800, 11, 1);
};

TEST(CameraPage, FindsTheSheetInUserSpaceAndReplacesThePageInOneStep) {
    Fixture f;
    Session s;
    const DocId id = open(s, photo_pdf(f.photo, 120, 160));
    const auto found = s.detect_camera_corners(id, 0);
    ASSERT_TRUE(found);
    // The true corners in user space, top-left of the displayed page first.
    Corners truth{};
    const auto order = dovel_geom::perspective::order_quad(
        {{{f.quad[0][0], f.quad[0][1]}, {f.quad[1][0], f.quad[1][1]}, {f.quad[2][0], f.quad[2][1]},
          {f.quad[3][0], f.quad[3][1]}}});
    ASSERT_TRUE(order);
    for (std::size_t i = 0; i < 4; ++i) truth[i] = {(*order)[i].x / 5, 160 - (*order)[i].y / 5};
    EXPECT_LT(fx::worst_corner(*found, truth), 0.02 * 160);
    EXPECT_FALSE(s.detect_camera_corners(id, 1));
    EXPECT_FALSE(s.detect_camera_corners(99, 0));

    const auto before = page_state(s, id);
    ASSERT_TRUE(s.enhance_camera_page_at(id, 0, *found, Look::Colour, 50));
    EXPECT_EQ(s.get(id)->page_count(), 1u);
    const auto [width, filter] = page_picture(s, id);
    // The sheet is about 460 pixels wide at the page's 5 pixels per point.
    EXPECT_NEAR(width, 460, 20);
    EXPECT_EQ(filter, "DCTDecode");
    auto undone = s.undo(id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->text, "Enhance camera image");
    EXPECT_EQ(page_state(s, id), before);
}

TEST(CameraPage, LooksChooseTheFileTypeAndPicturesTheResolution) {
    Fixture f;
    const Corners whole{{{0, 0}, {120, 0}, {120, 160}, {0, 160}}};
    // Black and white goes through a lossless PNG, which the new page
    // stores in its own way (never as a JPEG).
    struct Case {
        Look look;
        bool jpeg;
    } cases[] = {{Look::Original, true}, {Look::Greyscale, true}, {Look::Bw, false}};
    for (const auto& c : cases) {
        Session s;
        const DocId id = open(s, photo_pdf(f.photo, 120, 160));
        ASSERT_TRUE(s.enhance_camera_page_at(id, 0, whole, c.look, 30)) << c.look.name();
        const auto [width, filter] = page_picture(s, id);
        EXPECT_EQ(width, 600u) << c.look.name();
        EXPECT_EQ(filter == "DCTDecode", c.jpeg) << c.look.name() << " " << filter;
        const auto& page = s.get(id)->pages()[0];
        EXPECT_NEAR(page.width, 120, 0.5) << c.look.name();
    }
    // The original look keeps a grey scan grey and a colour photo in colour.
    {
        fx::Photo grey = f.photo;
        for (std::size_t i = 0; i < grey.rgba.size(); i += 4) grey.rgba[i + 1] = grey.rgba[i + 2] = grey.rgba[i];
        Session s;
        const DocId scan = open(s, photo_pdf(grey, 120, 160));
        ASSERT_TRUE(s.enhance_camera_page_at(scan, 0, whole, Look::Original, 0));
        EXPECT_EQ(page_picture_colours(s, scan), "DeviceGray");
        const DocId colour = open(s, photo_pdf(f.photo, 120, 160));
        ASSERT_TRUE(s.enhance_camera_page_at(colour, 0, whole, Look::Original, 0));
        EXPECT_EQ(page_picture_colours(s, colour), "DeviceRGB");
    }
    // A page without pictures renders at 300 dpi; one whose picture has
    // more than 600 dpi at 600 dpi.
    Session s;
    const DocId plain = open(s, PdfBuilder::minimal().build());
    ASSERT_TRUE(s.enhance_camera_page_at(plain, 0, {{{0, 0}, {72, 0}, {72, 72}, {0, 72}}}, Look::Original, 0));
    EXPECT_EQ(page_picture(s, plain).first, 300u);
    const DocId dense = open(s, photo_pdf(f.photo, 36, 48));
    ASSERT_TRUE(s.enhance_camera_page_at(dense, 0, {{{0, 0}, {36, 0}, {36, 48}, {0, 48}}}, Look::Original, 0));
    EXPECT_EQ(page_picture(s, dense).first, 300u);  // 36 points at 600 dpi
}

TEST(CameraPage, CornersOnATurnedPageLandOnTheSameSpotAsDisplayed) {
    Fixture f;
    Session s;
    const DocId id = open(s, photo_pdf(f.photo, 120, 160, 90));
    const auto found = s.detect_camera_corners(id, 0);
    ASSERT_TRUE(found);
    // Displayed, the page is 160 wide and 120 high: its top-left corner is
    // the user-space point with the smallest x and y.
    const auto& info = s.get(id)->pages()[0];
    ASSERT_EQ(info.rotation, 90);
    ASSERT_TRUE(s.enhance_camera_page_at(id, 0, *found, Look::Colour, 0));
    EXPECT_NEAR(page_picture(s, id).first, 620, 30);  // the sheet's long side runs across
}

TEST(CameraPage, RefusalsLeaveThePageAsItWas) {
    Fixture f;
    Session s;
    const DocId id = open(s, photo_pdf(f.photo, 120, 160));
    const auto before = page_state(s, id);
    struct Case {
        std::uint64_t page;
        Corners corners;
        const char* message;
    } cases[] = {
        {0, {{{0, 0}, {50, 50}, {100, 100}, {0, 100}}}, "the four corners must enclose an area (a convex quadrilateral)"},
        {0, {{{0, 0}, {0, 0}, {10, 10}, {0, 10}}}, "the four corners must enclose an area (a convex quadrilateral)"},
        {1, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, "there is no page 2"},
    };
    for (const auto& c : cases) {
        auto r = s.enhance_camera_page_at(id, c.page, c.corners, Look::Colour, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(s.enhance_camera_page_at(42, 0, {}, Look::Colour, 0).error().message(), "no such document");
    EXPECT_EQ(page_state(s, id), before);
    EXPECT_FALSE(s.undo(id));
}

}  // namespace
}  // namespace dovel_engine::camera_page_test
