#include "render/inspect/core.h"

#include <gtest/gtest.h>

#include "testing/pdf_builder.h"

namespace {

using namespace dovel_render::inspect::core;
using dovel_render::OpenError;

// A well-formed file with `pages` pages, the second turned by 90 degrees.
Bytes small_pdf(int pages) {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) {
        pdf.object(3 + i, i == 1 ? "<< /Type /Page /Parent 2 0 R /Rotate 90 /CropBox [10 10 310 410] >>"
                                 : "<< /Type /Page /Parent 2 0 R >>");
    }
    const std::string out = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end());
}

TEST(InspectStandIn, PagesFromThePageTree) {
    auto bytes = small_pdf(2);
    auto info = inspect(bytes, std::nullopt);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->version, "1.7");
    EXPECT_EQ(info->file_size, bytes->size());
    EXPECT_FALSE(info->encrypted);
    ASSERT_EQ(info->pages.size(), 2u);
    EXPECT_EQ(info->pages[0].label, "1");
    EXPECT_FLOAT_EQ(info->pages[0].width, 612);
    EXPECT_FLOAT_EQ(info->pages[0].height, 792);
    const auto& turned = info->pages[1];
    EXPECT_EQ(turned.rotation, 90);
    EXPECT_EQ(turned.box, (dovel_render::inspect::model::Rect4{10, 10, 310, 410}));
    EXPECT_FLOAT_EQ(turned.width, 400);
    EXPECT_FLOAT_EQ(turned.height, 300);
    // Absent features: an empty summary beyond the pages.
    EXPECT_TRUE(info->outline.empty() && info->annotations.empty() && info->fields.empty() &&
                info->links.empty() && info->layers.empty() && info->fonts.empty() &&
                info->attachments.empty());
    EXPECT_FALSE(info->xfa_dynamic.has_value());
    EXPECT_FALSE(info->title.has_value());
}

TEST(InspectStandIn, UnreadableBytes) {
    auto r = inspect(std::make_shared<const std::vector<std::uint8_t>>(), std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<OpenError::NotPdf>(r.error().kind()));
    EXPECT_TRUE(r.error().message().starts_with("the file is not a readable PDF: "));
}

TEST(CheckPagesStandIn, CountMustMatch) {
    auto bytes = small_pdf(3);
    EXPECT_TRUE(check_pages(bytes, std::nullopt, 3).has_value());
    auto r = check_pages(bytes, std::nullopt, 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the edit changed the page count from 2 to 3");
}

TEST(OpenErrorOfCos, PasswordKindsKeepTheirMeaning) {
    using dovel_cos::CosError;
    EXPECT_TRUE(std::holds_alternative<OpenError::PasswordRequired>(
        open_error_of(CosError(CosError::PasswordRequired{})).kind()));
    EXPECT_TRUE(std::holds_alternative<OpenError::WrongPassword>(
        open_error_of(CosError(CosError::WrongPassword{})).kind()));
    EXPECT_EQ(open_error_of(CosError::missing(3)).message(),
              "the file is not a readable PDF: " + CosError::missing(3).message());
}

}  // namespace
