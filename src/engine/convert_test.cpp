/*
 * These tests check how a session turns other inputs into PDF bytes: images, plain text and office
 * files are converted, and PDFs are handed back as the same buffer. The results are parsed again
 * to look at page count, title and page size, while refusals are compared by their message.
 * convert proves that a PDF opens, whereas as_pdf lets it through unopened, and separate tests
 * hold the two apart. Office conversion runs a small script in place of LibreOffice, found through
 * an environment variable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <png.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "create/picture_files.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "testing/scratch.h"

namespace {
namespace convert_tests {

using namespace dovel_engine;
using dovel_create::SourceKind;
using dovel_engine::session::Session;

// Both overloads copy the input into a new shared buffer. Tests that compare pointers therefore
// have to keep the returned value and pass that same one on.
document::Bytes share(const std::vector<std::uint8_t>& b) { return std::make_shared<const std::vector<std::uint8_t>>(b); }
document::Bytes share(std::string_view s) { return share(std::vector<std::uint8_t>(s.begin(), s.end())); }

// The few facts the tests check about a produced PDF. The zeros stay when the bytes don't open, so
// a page count of 0 means failure.
struct Made {
    std::uint64_t pages = 0;
    std::string title;
    double width = 0, height = 0;
};

// Walks from the trailer to the page tree and takes the size from its first page. It suits the
// flat files made here: the first kid has to be a page with its own MediaBox, and Info, where
// present, has to hold a Title.
Made read(const document::Bytes& bytes) {
    Made m;
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return m;
    const auto pages = doc->dict(*doc->dict(*doc->trailer.get("Root"))->get("Pages"));
    m.pages = static_cast<std::uint64_t>(pages->int_("Count").value_or(0));
    if (const auto* info = doc->trailer.get("Info")) m.title = doc->dict(*info)->get("Title")->as_string()->to_text();
    const auto first = doc->dict((*pages->get("Kids")->as_array())[0]);
    const auto& box = *first->get("MediaBox")->as_array();
    // A MediaBox lists left, bottom, right and top. With the lower left corner at zero, elements 2
    // and 3 are the width and the height.
    m.width = *box[2].as_f64();
    m.height = *box[3].as_f64();
    return m;
}

// Sends one input of each kind through the conversion, apart from office files, which need a
// program and have their own test.
TEST(SessionConvert, EachKindTakesItsRoad) {
    Session s;
    const auto pdf = test_docs::minimal_pdf(2);
    auto same = s.convert("a.pdf", pdf, false);
    ASSERT_TRUE(same.has_value()) << same.error().message();
    EXPECT_EQ(same->first, SourceKind::Pdf);
    EXPECT_EQ(same->second.get(), pdf.get());  // the same shared buffer

    // No resolution is given, and 144 pixels become 144 points, one point for each pixel. The
    // title is the file name without its extension.
    auto image = s.convert_to_pdf("photo.png", share(dovel_create::testing::png_file(144, 72, PNG_COLOR_TYPE_RGB)));
    ASSERT_TRUE(image.has_value()) << image.error().message();
    EXPECT_EQ(image->first, SourceKind::Image);
    EXPECT_EQ(read(image->second).title, "photo");
    EXPECT_DOUBLE_EQ(read(image->second).width, 144);

    // The upper-case extension shows that the kind is found regardless of case.
    auto text = s.convert("report.TXT", share("Hello, world.\nSecond line."), false);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(text->first, SourceKind::Text);
    const Made t = read(text->second);
    EXPECT_EQ(t.title, "report");
    EXPECT_DOUBLE_EQ(t.width, 612);
    EXPECT_DOUBLE_EQ(t.height, 792);
    // The same text through create_from_text gives the same layout.
    auto direct = s.create_from_text("report", "Hello, world.\nSecond line.");
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(read(*direct).pages, t.pages);
}

// Each refusal is compared as a whole message, so a change of wording in the conversion has to be
// repeated here.
TEST(SessionConvert, Refusals) {
    Session s;
    // Six bytes are enough for a file with an office name to be taken as one. They hold no real
    // document.
    const auto zip = share(std::vector<std::uint8_t>{0x50, 0x4B, 0x03, 0x04, 0, 0});
    struct Case {
        const char* name;
        document::Bytes bytes;
        bool refuse_office;
        std::string want;
    };
    // The first two inputs have no recognised kind; a .pdf name alone is not enough for convert.
    // The .docx is recognised and then refused by the flag. The broken PNG is recognised too but
    // fails while being decoded, so its message comes from the image code and lacks "couldn't
    // use".
    const std::vector<Case> cases = {
        {"notes", share("plain text"), false,
         "couldn't use notes: this file type can't be converted; use a PDF, an image, a .txt file or a Word, Excel or "
         "PowerPoint file"},
        {"x.PDF", share("not a pdf"), false,
         "couldn't use x.PDF: this file type can't be converted; use a PDF, an image, a .txt file or a Word, Excel or "
         "PowerPoint file"},
        {"a.docx", zip, true,
         "couldn't use a.docx: Word, Excel and PowerPoint files can't be added here yet; open it with File ▸ Open, "
         "which converts it to a PDF"},
        {"bad.png", share(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}), false,
         "bad.png: Read Error: file truncated"},
    };
    for (const auto& c : cases) {
        auto r = s.convert(c.name, c.bytes, c.refuse_office);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
    // An encrypted PDF without its password.
    const auto locked = test_docs::protect(test_docs::minimal_pdf(1), dovel_crypt::EncryptionMethod::Rc4_128, -4);
    auto r = s.convert("locked.pdf", locked, false);
    ASSERT_FALSE(r.has_value());
    // The conversion has no password to offer, so a locked PDF is refused with its own reason and
    // not as an unreadable file.
    EXPECT_EQ(r.error().message(), "couldn't use locked.pdf: it is password-protected");
}

// Covers a good result, no result and a broken result of the outside program, each by rewriting
// the script at the same path.
TEST(SessionConvert, OfficeFilesThroughLibreOffice) {
    // A stand-in LibreOffice named by DOVEL_SOFFICE: it "converts" by copying
    // a prepared PDF into its output folder, or writes nothing, or junk.
    dovel_testing::ScratchDir dir;
    const auto pdf = test_docs::minimal_pdf(2);
    dovel_testing::write_file(dir / "made.pdf", std::string(pdf->begin(), pdf->end()));
    const auto program = dir / "soffice";
    // The variable is set before the script exists. That works because the program is started only
    // by the convert calls below, after write_script.
    const dovel_testing::EnvVar soffice("DOVEL_SOFFICE", program.string());
    const auto zip = share(std::vector<std::uint8_t>{0x50, 0x4B, 0x03, 0x04, 0, 0});
    Session s;
    // The eleventh argument is the output folder. The braces are needed, since the shell reads $11
    // as $1 followed by a 1. The result is always called document.pdf, whatever the input's name.
    dovel_testing::write_script(program, "cp '" + (dir / "made.pdf").string() + "' \"${11}/document.pdf\"");
    auto made = s.convert("Slides.PPTX", zip, false);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->first, SourceKind::Office);
    // The contents are compared and not the pointers, because the bytes have been read back from a
    // file into another buffer.
    EXPECT_TRUE(std::ranges::equal(*made->second, *pdf));
    auto combined = s.as_pdf("a.odt", zip);
    ASSERT_TRUE(combined.has_value()) << combined.error().message();
    EXPECT_TRUE(std::ranges::equal(**combined, *pdf));
    // The script reports success but writes nothing, so the exit code alone can't be taken as
    // proof of a PDF.
    dovel_testing::write_script(program, "exit 0");
    auto none = s.convert("a.docx", zip, false);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(),
              "a.docx: LibreOffice didn't produce a PDF; the file may be damaged or password-protected");
    // The doubled percent sign is how printf writes a single one. The file starts like a PDF but
    // can't be opened, which shows that the program's output is checked before it is returned.
    // Only the start of the message is compared.
    dovel_testing::write_script(program, "printf '%%PDF-1.7 but nothing more' > \"${11}/document.pdf\"");
    auto junk = s.convert("a.docx", zip, false);
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(junk.error().message().starts_with("couldn't use a.docx: ")) << junk.error().message();
    // Refused before LibreOffice is looked for where office files can't go.
    auto refused = s.convert("a.docx", zip, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("couldn't use a.docx: Word, Excel and PowerPoint files can't "
                                                      "be added here yet"));
}

// The same junk bytes are passed on or refused depending on the name, and a PDF header is enough
// under any name.
TEST(SessionAsPdf, PdfsPassUnopenedAndTheRestIsConverted) {
    Session s;
    const auto junk = share("not a pdf");
    auto named = s.as_pdf_with("x.PDF", junk, false);
    ASSERT_TRUE(named.has_value());
    // Equal pointers prove that the buffer was neither copied nor rewritten.
    EXPECT_EQ(named->get(), junk.get());
    // The name says nothing useful here, so the kind comes from the header. convert would refuse
    // these bytes because they don't open.
    const auto broken = share("%PDF-1.7 and nothing else");
    auto header = s.as_pdf("broken.bin", broken);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->get(), broken.get());
    auto text = s.as_pdf("a.txt", share("text"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(read(*text).pages, 1u);
    auto refused = s.as_pdf("data.bin", junk);
    ASSERT_FALSE(refused.has_value());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(refused.error().message().rfind("couldn't use data.bin: this file type", 0), 0u);
}

// Gives the same image twice under two names, so two pages must come out even though the bytes are
// equal.
TEST(SessionCreateImages, PagesOfEveryImageWrittenAndChecked) {
    Session s;
    const auto png = share(dovel_create::testing::png_file(300, 150, PNG_COLOR_TYPE_GRAY));
    auto made = s.create_from_images_with_resolution({{"a.png", png}, {"b.png", png}}, 150);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    const Made m = read(*made);
    EXPECT_EQ(m.pages, 2u);
    // At 150 dpi, 300 pixels are 2 inches, which is 144 points. The title comes from the first
    // file's name.
    EXPECT_DOUBLE_EQ(m.width, 144);
    EXPECT_EQ(m.title, "a");
    auto none = s.create_from_images_with_resolution({}, std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "no images");
    // Errors from making the document keep the Create kind, unlike the Source kind used for a file
    // that can't be taken.
    EXPECT_EQ(none.error().kind(), error::EditError::Kind::Create);
    // The list is empty here as well, yet the message is about the resolution, so the DPI is
    // checked before the images are counted.
    auto dpi = s.create_from_images_with_resolution({}, 0.5);
    EXPECT_EQ(dpi.error().message(), "image DPI must be finite and between 1 and 1200");
}

}  // namespace convert_tests
}  // namespace
