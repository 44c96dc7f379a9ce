// Display bytes of open documents and of one-off copies: comments without an
// appearance show in them (pdftoppm draws them), files whose comments all
// have appearances serve their own bytes, and comment edits redraw.
#include "engine/display.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string_view>
#include <thread>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "filters/flate.h"
#include "filters/flate_small.h"
#include "engine/session.h"
#include "forms/appearance/toolkit.h"
#include "forms/appearances.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_engine::session::Session;

std::shared_ptr<const std::vector<std::uint8_t>> page_with(const std::string& annot) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [10 0 R] >>");
    b.object(10, annot);
    b.object(11, "<< /Length 8 >>\nstream\n0 0 1 rg\nendstream");
    const auto s = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

constexpr const char* kSquare =
    "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /C [1 0 0] /BS << /W 6 >> >>";

// Pixels of the page that differ between pdftoppm's rendering with and
// without annotations, inside 50..150 both ways.
std::size_t shown_pixels(std::span<const std::uint8_t> bytes, const dovel_testing::TempDir& dir) {
    const auto pdf = dir / "shown.pdf";
    EXPECT_TRUE(dovel_testing::write_file(pdf, bytes.data(), bytes.size()));
    auto check = dovel_testing::run_tool({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    auto render = [&](bool hide) {
        const auto out = dir / (hide ? "hidden" : "shown");
        std::vector<std::string> argv{"pdftoppm", "-r", "72", "-gray", "-singlefile"};
        if (hide) argv.push_back("-hide-annotations");
        argv.push_back(pdf.string());
        argv.push_back(out.string());
        EXPECT_EQ(dovel_testing::run_tool(argv).exit_code, 0);
        return dovel_testing::read_file(out.string() + ".pgm").value_or(std::vector<std::uint8_t>{});
    };
    const auto a = render(false), b = render(true);
    if (a.size() != b.size() || a.size() < 300 * 300) return 0;
    const std::size_t header = a.size() - 300 * 300;
    std::size_t count = 0;
    for (std::size_t y = 150; y <= 250; ++y)
        for (std::size_t x = 50; x <= 150; ++x)
            count += a[header + y * 300 + x] != b[header + y * 300 + x];
    return count;
}

TEST(DisplayBytes, CommentsWithoutAppearanceShowInTheSession) {
    for (const char* tool : {"qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    Session s;
    const auto file = page_with(kSquare);
    auto id = s.open("in.pdf", std::nullopt, file, std::nullopt);
    ASSERT_TRUE(id.has_value());
    auto* doc = s.get(*id);
    ASSERT_TRUE(doc->display_bytes);
    EXPECT_NE(doc->display_bytes, doc->file_bytes);
    EXPECT_GT(doc->display_bytes->size(), file->size());
    EXPECT_TRUE(std::equal(file->begin(), file->end(), doc->display_bytes->begin()));
    dovel_testing::TempDir dir;
    EXPECT_GT(shown_pixels(*doc->display_bytes, dir), 100u);
    ASSERT_TRUE(doc->editor);
    EXPECT_EQ(doc->editor->annotation_cache.size(), 1u);
    // The document itself is not changed: saving writes no appearance.
    EXPECT_TRUE(doc->editor->cos.modified_objects().empty());
    // One-off copies draw the same.
    const auto once = dovel_engine::display::display_bytes_for(file, std::nullopt);
    EXPECT_NE(once, file);
    EXPECT_GT(shown_pixels(*once, dir), 100u);
}

TEST(DisplayBytes, CommentsWithAppearancesServeTheFileBytes) {
    Session s;
    const auto file = page_with(
        "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /C [1 0 0] /AP << /N 11 0 R >> >>");
    auto id = s.open("in.pdf", std::nullopt, file, std::nullopt);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(s.get(*id)->display_bytes, s.get(*id)->file_bytes);
    EXPECT_EQ(dovel_engine::display::display_bytes_for(file, std::nullopt), file);
}

// A one-off copy draws its fields as an open document's copy does: fields
// without an appearance drawn with the form's one DR font, read once for
// all of them.
TEST(DisplayBytes, OneOffCopiesReadEachFormFontOnce) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 9 0 R >> >> /NeedAppearances true >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R 7 0 R] >>");
    for (std::uint32_t i = 5; i <= 7; ++i)
        b.object(i, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (t{}) /V (value {}) /DA (/Helv 10 Tf 0 g) "
                                "/Rect [10 {} 110 {}] /P 3 0 R >>",
                                i, i, 30 * i, 30 * i + 20));
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string pdf = b.build();
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    const std::uint64_t before = dovel_forms::appearance::form_fonts_read();
    const auto shown = dovel_engine::display::display_bytes_for(file, std::nullopt);
    EXPECT_EQ(dovel_forms::appearance::form_fonts_read() - before, 1u);
    ASSERT_NE(shown, file);
    const std::string text(shown->begin(), shown->end());
    EXPECT_NE(text.find("/AP"), std::string::npos);
}

// A one-off copy is read back at once and never saved: the appearances it
// draws for a text field and a check box hold their content as written,
// the same content a copy made for saving holds compressed (the scope the
// display copy opens does not outlast it).
TEST(DisplayBytes, OneOffCopiesKeepFieldAppearancesUncompressed) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 9 0 R >> >> /NeedAppearances true >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R] >>");
    b.object(5, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (t5) /V (value 5) /DA (/Helv 10 Tf 0 g) "
                "/Rect [10 150 110 170] /P 3 0 R >>");
    b.object(6, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (c6) /V /Yes /AS /Yes /MK << /CA (4) >> "
                "/DA (/ZaDb 0 Tf 0 g) /Rect [10 100 30 120] /P 3 0 R >>");
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string pdf = b.build();
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    struct Look {
        bool filtered = false;
        std::vector<std::uint8_t> content;
    };
    const auto looks = [](const dovel_cos::document::Document& cos) {
        std::vector<Look> out;
        for (const auto& [widget, state] : {std::pair{5u, ""}, std::pair{6u, "Yes"}}) {
            Look look;
            const auto w = cos.get(widget, 0);
            const auto* ap = w && w->as_dict() ? w->as_dict()->get("AP") : nullptr;
            const auto* n = ap && ap->as_dict() ? ap->as_dict()->get("N") : nullptr;
            if (n && *state && n->as_dict()) n = n->as_dict()->get(state);
            const auto r = n ? n->as_ref() : std::nullopt;
            const auto s = r ? cos.get(r->num, r->generation) : nullptr;
            const auto* stream = s ? s->as_stream() : nullptr;
            EXPECT_TRUE(stream) << widget;
            if (stream) {
                look.filtered = stream->dict.contains("Filter");
                look.content = stream->decoded().value_or(std::vector<std::uint8_t>{});
            }
            out.push_back(std::move(look));
        }
        return out;
    };
    const auto shown = dovel_engine::display::display_bytes_for(file, std::nullopt, false, 0);
    ASSERT_NE(shown, file);
    const auto copy = dovel_cos::document::Document::open(shown);
    ASSERT_TRUE(copy);
    const auto source = dovel_cos::document::Document::open(file);
    ASSERT_TRUE(source);
    const auto saved = dovel_forms::appearances::with_field_appearances(*source);
    ASSERT_TRUE(saved);
    const auto plain = looks(*copy);
    const auto compressed = looks(*saved);
    ASSERT_EQ(plain.size(), 2u);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_FALSE(plain[i].filtered) << i;
        EXPECT_TRUE(compressed[i].filtered) << i;
        EXPECT_FALSE(plain[i].content.empty()) << i;
        EXPECT_EQ(plain[i].content, compressed[i].content) << i;
    }
}

// A one-off copy of a page with an Arabic comment drawn by the program (its
// text shaped into Type 3 glyph procedures) in a file ending with a
// cross-reference stream: the update holds the comment's appearance, its
// procedures and its cross-reference stream as written, and the thread that
// made it set up no compressor for them.
TEST(DisplayBytes, OneOffCopiesOfShapedCommentsSetUpNoCompressor) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [10 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /FreeText /Rect [20 100 280 200] /DA (/Helv 12 Tf 0 g) "
                 "/Contents <FEFF06450631062D0628062700200628062706440639062706440645> >>");
    const std::string built = b.build();
    const auto plain = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(built.begin(), built.end()));
    ASSERT_TRUE(plain);
    dovel_cos::writer::WriteOptions packed;
    packed.object_streams = true;
    const auto written = dovel_cos::writer::write_full(*plain, packed);
    ASSERT_TRUE(written);
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(written->begin(), written->end());
    dovel_engine::document::Bytes shown;
    std::uint64_t small = 0, full = 0;
    std::thread([&] {
        shown = dovel_engine::display::display_bytes_for(file, std::nullopt, false, 0);
        small = dovel_filters::flate_small::compressors_made();
        full = dovel_filters::flate::full_compressors_made();
    }).join();
    ASSERT_TRUE(shown);
    ASSERT_GT(shown->size(), file->size());
    const std::string_view update(reinterpret_cast<const char*>(shown->data()) + file->size(),
                                  shown->size() - file->size());
    EXPECT_NE(update.find("/Type3"), std::string_view::npos);
    EXPECT_NE(update.find("/XRef"), std::string_view::npos);
    EXPECT_EQ(update.find("/FlateDecode"), std::string_view::npos);
    EXPECT_EQ(small, 0u);
    EXPECT_EQ(full, 0u);
    if (dovel_testing::have_tool("qpdf")) {
        const dovel_testing::TempDir dir;
        const auto pdf = dir / "shown.pdf";
        ASSERT_TRUE(dovel_testing::write_file(pdf, shown->data(), shown->size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
}

// A copy for one page draws the fields of that page and of the pages before
// it, not those after it; the whole copy draws them all, and a file that
// needed repairs is drawn whole for a page too.
TEST(DisplayBytes, ACopyForOnePageDrawsNoFieldOfTheLaterPages) {
    const auto file_of = [](bool broken) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) "
                    "/DR << /Font << /Helv 9 0 R >> >> /NeedAppearances true >> >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 8 0 R] /Count 3 >>");
        for (const auto& [page, widget] : {std::pair{3, 5}, std::pair{4, 6}, std::pair{8, 7}}) {
            b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [{} 0 R] >>",
                                       widget));
            b.object(widget, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (t{}) /V (value {}) "
                                         "/DA (/Helv 10 Tf 0 g) /Rect [10 100 110 120] /P {} 0 R >>",
                                         widget, widget, page));
        }
        b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        std::string pdf = b.build();
        // A startxref pointing nowhere: the table is rebuilt.
        if (broken) pdf.replace(pdf.rfind("startxref\n") + 10, 1, "9");
        return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    };
    const auto drawn = [](const dovel_cos::bytes::Buffer& shown) {
        std::vector<bool> out;
        auto cos = dovel_cos::document::Document::open(shown);
        EXPECT_TRUE(cos);
        if (!cos) return out;
        for (std::uint32_t widget : {5u, 6u, 7u}) {
            const auto object = cos->get(widget, 0);
            const auto* d = object ? object->as_dict() : nullptr;
            out.push_back(d && d->contains("AP"));
        }
        return out;
    };
    const auto file = file_of(false);
    EXPECT_EQ(drawn(dovel_engine::display::display_bytes_for(file, std::nullopt, false)),
              (std::vector<bool>{true, true, true}));
    EXPECT_EQ(drawn(dovel_engine::display::display_bytes_for(file, std::nullopt, false, 0)),
              (std::vector<bool>{true, false, false}));
    EXPECT_EQ(drawn(dovel_engine::display::display_bytes_for(file, std::nullopt, false, 1)),
              (std::vector<bool>{true, true, false}));
    // Past the last page: drawn whole.
    EXPECT_EQ(drawn(dovel_engine::display::display_bytes_for(file, std::nullopt, false, 7)),
              (std::vector<bool>{true, true, true}));
    const auto broken = file_of(true);
    const auto bytes_of = [](const dovel_cos::bytes::Buffer& b) { return std::vector<std::uint8_t>(b->begin(), b->end()); };
    EXPECT_EQ(bytes_of(dovel_engine::display::display_bytes_for(broken, std::nullopt, false, 0)),
              bytes_of(dovel_engine::display::display_bytes_for(broken, std::nullopt, false)));
    // With the renderer's reading of the pages, which finds the pages and
    // annotations the document's own reading does, a file that needed
    // repairs is drawn for one page as a sound one is; a reading that
    // differs draws it whole.
    // Appearance streams the copy writes (the copy of a file that needed
    // repairs is written whole, its objects numbered anew).
    const auto forms = [](const dovel_cos::bytes::Buffer& shown) {
        const std::string text(shown->begin(), shown->end());
        std::size_t n = 0;
        for (auto at = text.find("/Subtype /Form"); at != std::string::npos; at = text.find("/Subtype /Form", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(forms(dovel_engine::display::display_bytes_for(broken, std::nullopt, false)), 3u);
    const auto opened = dovel_render::raster::open_or_null(dovel_render::raster::file_data(broken), nullptr);
    ASSERT_TRUE(opened);
    const auto read = dovel_render::raster::page_annotations_through(*opened, 1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(forms(dovel_engine::display::display_bytes_for(broken, std::nullopt, false, 1, &*read)), 2u);
    EXPECT_EQ((*read)[1], (dovel_render::raster::PageAnnotations{{4, 0}, {{6, 0}}}));
    for (const auto& differing : {std::vector<dovel_render::raster::PageAnnotations>{(*read)[0], {{4, 0}, {{7, 0}}}},
                                  std::vector<dovel_render::raster::PageAnnotations>{(*read)[0], {{8, 0}, {{6, 0}}}},
                                  std::vector<dovel_render::raster::PageAnnotations>{(*read)[0], {{4, 0}, {}}},
                                  std::vector<dovel_render::raster::PageAnnotations>{(*read)[0]}}) {
        EXPECT_EQ(forms(dovel_engine::display::display_bytes_for(broken, std::nullopt, false, 1, &differing)), 3u);
    }
}

}  // namespace
