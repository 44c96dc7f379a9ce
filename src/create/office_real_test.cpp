// Office files converted by the installed LibreOffice: Word, Excel,
// PowerPoint, OpenDocument and RTF inputs made here (by soffice itself, from
// HTML, CSV and flat OpenDocument text), converted through the conversion's
// own profile, then checked by qpdf and read back by pdftotext. A document
// whose macro is bound to opening must not run it. Skips without soffice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "create/office.h"
#include "testing/corpus.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace office_real {

namespace fs = std::filesystem;
using dovel_testing::run_tool;

struct Input {
    std::string name;                // the office file made for the test
    std::vector<std::string> words;  // words its PDF must show
};

std::string flat_text_with_macro(const fs::path& side_effect) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" xmlns:ooo="http://openoffice.org/2004/office" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:dom="http://www.w3.org/2001/xml-events" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:scripts><office:script script:language="ooo:Basic"><ooo:libraries><ooo:library-embedded ooo:name="Standard"><ooo:module ooo:name="Module1"><ooo:source-code>Sub Main
Shell("/usr/bin/touch", 0, ")" +
           side_effect.string() + R"(", True)
Open ")" + side_effect.string() +
           R"(" For Output As #1
Print #1, "ran"
Close #1
End Sub
</ooo:source-code></ooo:module></ooo:library-embedded></ooo:libraries></office:script>
<office:event-listeners><script:event-listener script:language="ooo:script" script:event-name="dom:load" xlink:href="vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;location=document" xlink:type="simple"/></office:event-listeners></office:scripts>
<office:body><office:text><text:p>Opened carrier paragraph</text:p></office:text></office:body>
</office:document>
)";
}

constexpr const char* kFlatPresentation = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation><draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide walrus lantern</text:p></draw:text-box></draw:frame></draw:page></office:presentation></office:body>
</office:document>
)";

TEST(OfficeLibreOffice, EveryKindConvertsAndNoMacroRuns) {
    const auto program =
        dovel_create::office::native::libreoffice(dovel_create::office::process_environment(),
                                                  dovel_create::office::native::default_locations(
                                                      dovel_create::office::process_environment()));
    if (!program) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::ScratchDir dir;
    const fs::path side_effect = dir / "macro-ran";
    dovel_testing::write_file(
        dir / "letter.html",
        "<html><body><h1>Quartz harbour</h1><p>Seventeen copper kettles.</p></body></html>");
    dovel_testing::write_file(dir / "sheet.csv", "Animal,Count\nPelican,31\nOtter,47\n");
    dovel_testing::write_file(dir / "slides.fodp", kFlatPresentation);
    dovel_testing::write_file(dir / "carrier.fodt", flat_text_with_macro(side_effect));
    dovel_testing::write_file(
        dir / "notes.rtf",
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0 Rich pelican meadow\\par}");
    // The inputs, made by soffice with a profile of their own.
    const std::string profile = "-env:UserInstallation=file://" + (dir / "maker").string();
    const std::vector<std::pair<std::string, std::string>> makes = {
        {"docx:MS Word 2007 XML", "letter.html"},
        {"xlsx", "sheet.csv"},
        {"pptx", "slides.fodp"},
        {"odt", "carrier.fodt"}};
    for (const auto& [format, source] : makes) {
        auto made = run_tool({program->string(), profile, "--headless", "--convert-to", format,
                              "--outdir", (dir / "in").string(), (dir / source).string()},
                             "", 120);
        ASSERT_EQ(made.exit_code, 0) << source << ": " << made.err;
    }
    fs::copy_file(dir / "notes.rtf", dir / "in" / "notes.rtf");
    ASSERT_FALSE(fs::exists(side_effect));
    const std::vector<Input> inputs = {
        {"letter.docx", {"Quartz", "harbour", "Seventeen", "copper", "kettles."}},
        {"sheet.xlsx", {"Animal", "Count", "Pelican", "31", "Otter", "47"}},
        {"slides.pptx", {"Slide", "walrus", "lantern"}},
        {"carrier.odt", {"Opened", "carrier", "paragraph"}},
        {"notes.rtf", {"Rich", "pelican", "meadow"}},
    };
    for (const Input& in : inputs) {
        const std::string bytes = dovel_testing::read_text(dir / "in" / in.name);
        ASSERT_FALSE(bytes.empty()) << in.name;
        auto pdf = dovel_create::office::office_to_pdf(
            in.name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(pdf) << pdf.error().message();
        const fs::path file = dir / (in.name + ".pdf");
        dovel_testing::write_file(file, std::string(pdf->begin(), pdf->end()));
        auto check = run_tool({"qpdf", "--check", file.string()});
        EXPECT_EQ(check.exit_code, 0) << in.name << ": " << check.out << check.err;
        auto text = run_tool({"pdftotext", "-enc", "UTF-8", file.string(), "-"});
        ASSERT_EQ(text.exit_code, 0) << in.name;
        const auto words = dovel_testing::word_list(text.out);
        for (const auto& w : in.words) {
            EXPECT_NE(std::find(words.begin(), words.end(), w), words.end())
                << in.name << " lacks " << w << ": " << text.out;
        }
    }
    EXPECT_FALSE(fs::exists(side_effect)) << "the macro bound to opening ran";
    // Every work folder of this process is gone.
    const std::string mine = "dovel-office-" + std::to_string(::getpid()) + "-";
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_NE(entry.path().filename().string().rfind(mine, 0), 0u) << entry.path();
    }
}

}  // namespace office_real
