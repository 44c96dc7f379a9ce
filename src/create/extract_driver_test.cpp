/*
 * Builds small PDFs in memory and checks which images the export picks from them, in what order,
 * and what it says about those it can't convert. Most tests start from with_pages, add images with
 * gray_image, open the built bytes and compare the object numbers that numbers draws from the
 * result. An image can be exported, reported in skipped, or left out without a word, and the tests
 * tell these outcomes apart. The last test sets its own budget to bound the work on thousands of
 * highly compressed images.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "create/extract.h"
#include "create/extract_fixture.h"
#include "filters/flate.h"
#include "testing/pdf_builder.h"

namespace dovel_create::extract {
namespace extract_driver_test {

using dovel_testing::PdfBuilder;
using Doc = dovel_cos::document::Document;
using testing::open;

// A document whose pages hold the given /Resources texts (pages at 10 + k),
// with the extra objects given.
PdfBuilder with_pages(const std::vector<std::string>& resources) {
    // Objects 1, 2 and 10 upwards are taken, one per page, so three pages use 10 to 12. Objects a
    // test adds to the returned builder need other numbers.
    PdfBuilder b;
    std::string kids;
    for (std::size_t k = 0; k < resources.size(); ++k) {
        kids += fmt::format("{} 0 R ", 10 + k);
        b.object(static_cast<std::uint32_t>(10 + k),
                 fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources {} >>", resources[k]));
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, resources.size()));
    return b;
}

// A 2 × 1 grey image (or the given size) at object `n`.
void gray_image(PdfBuilder& b, std::uint32_t n, std::string size = "/Width 2 /Height 1") {
    // The 400 bytes are enough for the largest size used, 100 × 4. Smaller images simply carry
    // more data than they need.
    b.stream(n, "/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(400, '\x40'));
}

// Keeps the order of the export, so comparing with a list checks the order as well as the choice.
std::vector<std::uint32_t> numbers(const ImageExport& e) {
    std::vector<std::uint32_t> out;
    for (const auto& i : e.images) out.push_back(i.object.num);
    return out;
}

TEST(ExtractDriver, ListsEachImageOnceUnderTheFirstPageGiven) {
    PdfBuilder b = with_pages({"<< /XObject << /A 50 0 R >> >>", "<< >>", "<< /XObject << /A 50 0 R /B 51 0 R >> >>"});
    gray_image(b, 50);
    gray_image(b, 51);
    const Doc doc = open(b.build());
    // Pages are taken in the order given: for {2, 0} both images are found on page 2, and page 0
    // adds nothing new. Pages 3 and 99 don't exist and are passed over without an entry in
    // skipped.
    struct Case {
        std::vector<std::size_t> pages;
        std::vector<std::uint32_t> objects;
        std::vector<std::size_t> on;
    } cases[] = {
        {{0, 2}, {50, 51}, {0, 2}},
        {{2, 0}, {50, 51}, {2, 2}},
        {{0, 3, 99}, {50}, {0}},
        {{1}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto e = extract_images(doc, c.pages, 0);
        EXPECT_EQ(numbers(e), c.objects);
        std::vector<std::size_t> on;
        for (const auto& i : e.images) on.push_back(i.page);
        EXPECT_EQ(on, c.on);
        EXPECT_TRUE(e.skipped.empty());
    }
    const auto e = extract_images(doc, std::vector<std::size_t>{0}, 0);
    ASSERT_EQ(e.images.size(), 1u);
    EXPECT_EQ(e.images[0].extension, "png");
    EXPECT_EQ(e.images[0].width, 2u);
    EXPECT_EQ(e.images[0].height, 1u);
}

TEST(ExtractDriver, AppliesTheSizeRuleAndTheMinimumSide) {
    PdfBuilder b = with_pages({"<< /XObject << /A 50 0 R /B 51 0 R /C 52 0 R /D 53 0 R /E 54 0 R >> >>"});
    gray_image(b, 50, "/Width 100 /Height 4");
    // A side must be a whole number, so 100.5 drops the image while 100.0 is kept.
    gray_image(b, 51, "/Width 100.5 /Height 1");
    gray_image(b, 52, "/Width 100.0 /Height 1");
    // The width refers to object 60, which holds a usable 2, yet the expected lists leave image 53
    // out: a side given by reference isn't accepted.
    gray_image(b, 53, "/Width 60 0 R /Height 1");
    gray_image(b, 54, "/Width -3 /Height 1");
    b.object(60, "2");
    const Doc doc = open(b.build());
    const std::vector<std::size_t> first = {0};
    // The minimum applies to the shorter side, the limit included. Image 50 is 100 × 4, so it
    // stays at 4 and goes at 5, and image 52 with its height of 1 is gone at 4. Images dropped by
    // size aren't reported as skipped.
    struct Case {
        std::uint32_t min_side;
        std::vector<std::uint32_t> objects;
    } cases[] = {{0, {50, 52}}, {1, {50, 52}}, {4, {50}}, {5, {}}};
    for (const auto& c : cases) {
        const auto e = extract_images(doc, first, c.min_side);
        EXPECT_EQ(numbers(e), c.objects) << c.min_side;
        EXPECT_TRUE(e.skipped.empty()) << c.min_side;
    }
}

TEST(ExtractDriver, WalksFormsTwelveDeepEachOncePerPage) {
    // Forms 100 … 113 nest: the page names 100, form k names k + 1; the image
    // 60 sits below form 111 (12 levels) and image 61 below form 112 (13).
    PdfBuilder b = with_pages({"<< /XObject << /F 100 0 R >> >>"});
    for (std::uint32_t k = 100; k <= 112; ++k) {
        std::string xo = fmt::format("/N {} 0 R", k + 1);
        if (k == 111) xo += " /I 60 0 R";
        // This replaces the link to the next form instead of adding to it, so the chain ends at
        // form 112. Form 100 is level 1, which puts 111 at level 12 and 112 at level 13.
        if (k == 112) xo = "/I 61 0 R";
        b.stream(k, fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << {} >> >>", xo), "");
    }
    gray_image(b, 60);
    gray_image(b, 61);
    const Doc doc = open(b.build());
    EXPECT_EQ(numbers(extract_images(doc, std::vector<std::size_t>{0}, 0)), (std::vector<std::uint32_t>{60}));

    // A Form drawing itself, images before and after it, a direct stream,
    // a Form without resources and one of another subtype.
    PdfBuilder c = with_pages({"<< /XObject << /A 50 0 R /F 100 0 R /D << /Subtype /Image >> /B 51 0 R /P 101 0 R "
                               "/Q 102 0 R >> >>"});
    c.stream(100, "/Subtype /Form /Resources << /XObject << /Me 100 0 R /C 52 0 R /A 50 0 R >> >>", "");
    c.stream(101, "/Subtype /Form", "");
    c.stream(102, "/Subtype /PS", "");
    gray_image(c, 50);
    gray_image(c, 51);
    gray_image(c, 52);
    const Doc self = open(c.build());
    // The form is walked where it stands, so its image 52 comes between 50 and 51. Its second
    // mention of 50 adds nothing, its link to itself ends there, and the direct entry /D has no
    // object number to be listed by.
    EXPECT_EQ(numbers(extract_images(self, std::vector<std::size_t>{0}, 0)), (std::vector<std::uint32_t>{50, 52, 51}));
}

TEST(ExtractDriver, SingleImagesRefuseOtherObjects) {
    PdfBuilder b = with_pages({"<< >>"});
    gray_image(b, 50);
    b.stream(51, "/Subtype /Form /BBox [0 0 1 1]", "");
    b.stream(52, "/Length1 3", "abc");
    b.object(53, "<< /Subtype /Image /Width 1 /Height 1 >>");
    const Doc doc = open(b.build());
    EXPECT_TRUE(image_file(doc, 50, 0).has_value());
    // In turn a form, a stream without a subtype, a dictionary with an image's keys but no stream,
    // and an object that doesn't exist. All give the same message.
    for (std::uint32_t n : {51u, 52u, 53u, 99u}) {
        auto r = image_file(doc, n, 0);
        ASSERT_FALSE(r.has_value()) << n;
        EXPECT_EQ(r.error(), "not an image");
    }
    // Object 50 exists at generation 0 only, so the number alone doesn't find it.
    EXPECT_EQ(image_file(doc, 50, 1).error(), "not an image");
}

TEST(ExtractDriver, ReportsFailuresAndKeepsGoing) {
    PdfBuilder b = with_pages({"<< /XObject << /A 50 0 R /B 51 0 R /C 52 0 R >> >>"});
    b.stream(50, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceN /BitsPerComponent 8", "abcd");
    b.stream(51, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /Filter /JPXDecode", "abcd");
    gray_image(b, 52);
    const Doc doc = open(b.build());
    const auto e = extract_images(doc, std::vector<std::size_t>{0}, 0);
    // The good image comes last in the resources, so finding it shows that the two failures before
    // it didn't end the walk.
    EXPECT_EQ(numbers(e), (std::vector<std::uint32_t>{52}));
    ASSERT_EQ(e.skipped.size(), 2u);
    EXPECT_EQ(e.skipped[0], (Skipped{0, ObjRef{50, 0}, "DeviceN images can't be exported yet"}));
    EXPECT_EQ(e.skipped[1], (Skipped{0, ObjRef{51, 0}, "JPEG 2000 images can't be exported yet"}));
}

TEST(ExtractDriver, TenThousandFlateBombsEndWithinTheBudget) {
    // Every image is 1000 × 1000 grey decoded from about a kilobyte; the
    // export's allowance holds a few dozen of them.
    constexpr std::uint32_t kImages = 10'000;
    // A million zero bytes, the samples of one 1000 × 1000 grey image, pack into very little. The
    // same packed bytes serve all the images.
    const auto packed = dovel_filters::flate::encode(std::vector<std::uint8_t>(1'000'000, 0));
    const std::string bomb(packed.begin(), packed.end());
    std::string names;
    PdfBuilder b;
    for (std::uint32_t i = 0; i < kImages; ++i) {
        names += fmt::format("/I{} {} 0 R ", i, 100 + i);
        b.stream(100 + i, "/Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                          "/Filter /FlateDecode", bomb);
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Resources << /XObject << " + names + ">> >> >>");
    const Doc doc = open(b.build());
    ImageBudget budget(doc);
    // 64 MiB is 67,108,864 bytes, room for 67 images of 1,000,000 samples if nothing but samples
    // were charged. The test asks for fewer than 64.
    budget.remaining = 64ull << 20;
    const auto e = extract_images_within(doc, std::vector<std::size_t>{0}, 0, budget);
    // No image may vanish: once the budget is spent, each further one must still be reported, with
    // the refusal message and a count in the budget.
    EXPECT_EQ(e.images.size() + e.skipped.size(), kImages);
    EXPECT_LT(e.images.size(), 64u);
    ASSERT_GT(e.skipped.size(), kImages - 64);
    for (const auto& s : e.skipped) ASSERT_EQ(s.message, kRefused) << s.object.num;
    EXPECT_GE(budget.refused, e.skipped.size());
}

}  // namespace extract_driver_test
}  // namespace dovel_create::extract
