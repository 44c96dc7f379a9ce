// Whether an appearance stream shows text, and numbers turned into references.
#include "engine/draws_text.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using dovel_engine::session::save::references_of;
using dovel_engine::session::save::stream_draws_text;

// Object 10 is the stream under test; Forms 20.. each paint the next one,
// the last painting `last` (text or a rectangle).
Document doc_with(const std::string& content, const std::string& resources, int chain, const std::string& last) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    pdf.stream(10, resources, content);
    for (int i = 0; i < chain; ++i) {
        const bool end = i + 1 == chain;
        pdf.stream(static_cast<std::uint32_t>(20 + i),
                   "/Type /XObject /Subtype /Form /BBox [0 0 1 1]" +
                       (end ? std::string() : " /Resources << /XObject << /F " + std::to_string(21 + i) + " 0 R >> >>"),
                   end ? last : "/F Do");
    }
    pdf.stream(90, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x");
    const std::string text = pdf.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

bool draws(const Document& doc, std::uint8_t budget = 16) {
    auto object = doc.get(10, 0);
    EXPECT_TRUE(object && object->as_stream());
    return stream_draws_text(doc, *object->as_stream(), budget);
}

TEST(StreamDrawsText, Cases) {
    const std::string form = "/Resources << /XObject << /F 20 0 R /I 90 0 R >> >>";
    struct Case {
        std::string content, resources;
        int chain;
        std::string last;
        bool want;
    };
    const std::vector<Case> cases{
        {"0 0 1 1 re f", "", 0, "", false},
        {"BT (a) Tj ET", "", 0, "", true},
        {"BT [(a)] TJ ET", "", 0, "", true},
        {"/F Do", form, 1, "BT (a) ' ET", true},
        {"/F Do", form, 1, "0 0 1 1 re f", false},
        // 17 nested Forms, none with text: the budget of 16 runs out.
        {"/F Do", form, 17, "0 0 1 1 re f", true},
        {"/F Do", form, 16, "0 0 1 1 re f", false},
        // An image and a missing name are passed over.
        {"/I Do /Missing Do", form, 1, "BT (a) Tj ET", false},
        // Without resources, Do is passed over but text is still found.
        {"/F Do", "", 1, "BT (a) Tj ET", false},
        {"/F Do BT (a) Tj ET", "", 1, "", true},
    };
    for (const auto& c : cases) {
        const Document doc = doc_with(c.content, c.resources, c.chain, c.last.empty() ? "0 0 1 1 re f" : c.last);
        EXPECT_EQ(draws(doc), c.want) << c.content << " / chain " << c.chain;
    }
}

TEST(ReferencesOf, OverlayThenCrossReferenceThenZero) {
    Document doc = doc_with("x", "", 0, "");
    doc.set(3, 4, *doc.get(3, 0));
    const auto refs = references_of(doc, {3, 10, 5000});
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].generation, 4);
    EXPECT_EQ(refs[1].generation, 0);
    EXPECT_EQ(refs[2].generation, 0);
}

}  // namespace
