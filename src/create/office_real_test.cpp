// Office files converted by the installed LibreOffice: Word, Excel,
// PowerPoint, OpenDocument and RTF inputs made here (by soffice itself, from
// HTML, CSV and flat OpenDocument text), converted through the conversion's
// own profile, then checked by qpdf and read back by pdftotext. A document
// whose macro is bound to opening must not run it. Skips without soffice.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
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

// A word counts as found when it equals a whole item of the text's word list, so "kettles."
// carries its full stop. The order of the words is not compared.
struct Input {
    std::string name;                // the office file made for the test
    std::vector<std::string> words;  // words its PDF must show
};

// Builds a flat OpenDocument text whose Basic macro is bound to the document's load event. The
// macro tries two ways to create side_effect, a shell command and Basic's own Open, so either one
// working leaves the file behind.
std::string flat_text_with_macro(const fs::path& side_effect) {
    // The raw string stops inside a Basic string literal: its last character is the opening quote,
    // then comes the path, and the next piece starts with the closing quote. The path goes in
    // without escaping, so it must hold no double quote and no character special to XML.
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

// One slide with one text box, the source of slides.pptx. The words of its paragraph are repeated
// in the list of expected words below, so both must change together.
constexpr const char* kFlatPresentation = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation><draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide walrus lantern</text:p></draw:text-box></draw:frame></draw:page></office:presentation></office:body>
</office:document>
)";

// Works in two stages: soffice first turns plain sources into office files, then office_to_pdf
// converts those, and the PDFs are judged by outside tools.
TEST(OfficeLibreOffice, EveryKindConvertsAndNoMacroRuns) {
    // The same search that a conversion makes, so the program that prepares the inputs is found by
    // the same rules as the one under test.
    const auto program =
        dovel_create::office::native::libreoffice(dovel_create::office::process_environment(),
                                                  dovel_create::office::native::default_locations(
                                                      dovel_create::office::process_environment()));
    if (!program) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::ScratchDir dir;
    // Nothing but the macro creates this file, so its absence is the proof that the macro didn't
    // run.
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
    // Each pair is the value of --convert-to and the source file. Text after a colon names the
    // export filter; without it LibreOffice picks one from the extension.
    const std::vector<std::pair<std::string, std::string>> makes = {
        {"docx:MS Word 2007 XML", "letter.html"},
        {"xlsx", "sheet.csv"},
        {"pptx", "slides.fodp"},
        {"odt", "carrier.fodt"}};
    // The runs follow one another because they share the "maker" profile. They also create the
    // folder "in" through --outdir, which the copy after the loop needs.
    for (const auto& [format, source] : makes) {
        auto made = run_tool({program->string(), profile, "--headless", "--convert-to", format,
                              "--outdir", (dir / "in").string(), (dir / source).string()},
                             "", 120);
        ASSERT_EQ(made.exit_code, 0) << source << ": " << made.err;
    }
    // RTF is written by hand above and needs no making, so it joins the other inputs unchanged.
    fs::copy_file(dir / "notes.rtf", dir / "in" / "notes.rtf");
    // Making carrier.odt loaded the macro document once already. If that had run the macro, the
    // check at the end couldn't tell which stage was to blame, so the test stops here.
    ASSERT_FALSE(fs::exists(side_effect));
    // The names follow from the sources: --convert-to keeps the stem and changes the extension, so
    // letter.html became letter.docx.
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
        // Called without a Setup, so this goes through the default search, the system's temporary
        // folder and the 120-second limit.
        auto pdf = dovel_create::office::office_to_pdf(
            in.name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(pdf) << pdf.error().message();
        const fs::path file = dir / (in.name + ".pdf");
        // The result exists in memory alone, and both checking tools read a file.
        dovel_testing::write_file(file, std::string(pdf->begin(), pdf->end()));
        // qpdf also ends with a nonzero status for mere warnings, so those fail the check too. The
        // failure isn't fatal, and the text is still compared.
        auto check = run_tool({"qpdf", "--check", file.string()});
        EXPECT_EQ(check.exit_code, 0) << in.name << ": " << check.out << check.err;
        // The final "-" sends the text to standard output, where run_tool collects it.
        auto text = run_tool({"pdftotext", "-enc", "UTF-8", file.string(), "-"});
        ASSERT_EQ(text.exit_code, 0) << in.name;
        const auto words = dovel_testing::word_list(text.out);
        for (const auto& w : in.words) {
            EXPECT_NE(std::find(words.begin(), words.end(), w), words.end())
                << in.name << " lacks " << w << ": " << text.out;
        }
    }
    // Checked after the loop, when carrier.odt has been opened by the conversion with its own
    // profile.
    EXPECT_FALSE(fs::exists(side_effect)) << "the macro bound to opening ran";
    // Every work folder of this process is gone.
    const std::string mine = "dovel-office-" + std::to_string(::getpid()) + "-";
    // rfind with position 0 returns 0 exactly when the name starts with the prefix. The dash after
    // the process id matters: "dovel-office-42-" doesn't match a folder of process 421, so other
    // processes' conversions don't disturb the test.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_NE(entry.path().filename().string().rfind(mine, 0), 0u) << entry.path();
    }
}

// Raw deflate data of `text` from a fresh compressor, ending on a byte
// boundary (a full flush) or, with `last`, as the final block: pieces made
// this way join into one stream.
std::string deflate_piece(std::string_view text, bool last) {
    // Zeroed fields give zlib null allocator pointers, which select its default allocator;
    // deflateInit2 reads them.
    z_stream z{};
    // Negative window bits produce raw deflate data without zlib's header and checksum, the form a
    // ZIP entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // A single deflate call has to take the whole text, so the buffer is sized for the worst case
    // plus some room for the flush.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    // zlib declares its input pointer without const but doesn't write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A full flush also forgets the earlier text, so no later piece refers back across the
    // boundary. That is what lets one compressed piece be repeated.
    deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    // avail_out is now the unused rest of the buffer, so the difference is the length written.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Low byte first, as ZIP wants it: 0x21 becomes the bytes 21 00. Bits above the sixteenth are
// dropped.
void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, which keeps the whole value little-endian.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A DOCX of about 3 KB a MiB whose document part inflates to `mib` MiB of
// paragraphs: the compressed piece of one MiB repeated.
std::string bomb_docx(std::uint32_t mib) {
    // `data` holds the bytes as they lie in the archive, while `crc` and `size` describe the
    // uncompressed content. For stored entries (method 0) the two sizes agree.
    struct Entry {
        std::string name, data;
        std::uint16_t method;
        std::uint32_t crc, size;
    };
    const std::string types =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
    const std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
    const std::string head =
        R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    const std::string tail = "</w:body></w:document>";
    // A paragraph is 37 bytes, so the chunk takes 28,339 whole ones, 1,048,543 bytes, 33 short of
    // a MiB. Because no paragraph is cut, repeated chunks still join into well-formed XML.
    const std::string para = "<w:p><w:r><w:t>Bomb</w:t></w:r></w:p>";
    std::string chunk;
    while (chunk.size() + para.size() <= (1u << 20)) chunk += para;
    const auto crc_of = [](std::string_view t) {
        return static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(t.data()), static_cast<uInt>(t.size())));
    };
    // Compressed once and appended `mib` times; it must not be a final block, or the stream would
    // end after the first copy.
    const std::string piece = deflate_piece(chunk, false);
    std::string body = deflate_piece(head, false);
    uLong crc = crc_of(head);
    for (std::uint32_t i = 0; i < mib; ++i) {
        body += piece;
        // crc32_combine yields the checksum of two joined texts from their checksums and the
        // length of the second, so the inflated document is never built in memory.
        crc = crc32_combine(crc, crc_of(chunk), static_cast<z_off_t>(chunk.size()));
    }
    // The one piece made with `last`, which closes the deflate stream.
    body += deflate_piece(tail, true);
    crc = crc32_combine(crc, crc_of(tail), static_cast<z_off_t>(tail.size()));
    const std::vector<Entry> entries = {
        {"[Content_Types].xml", types, 0, crc_of(types), static_cast<std::uint32_t>(types.size())},
        {"_rels/.rels", rels, 0, crc_of(rels), static_cast<std::uint32_t>(rels.size())},
        {"word/document.xml", body, 8, static_cast<std::uint32_t>(crc),
         static_cast<std::uint32_t>(head.size() + std::uint64_t{mib} * chunk.size() + tail.size())},
    };
    std::string zip, central;
    for (const Entry& e : entries) {
        // Taken before the entry's header is appended, because the central directory must point at
        // the start of that header.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        // The local header and the central record share a run of fields in the same order, so one
        // pass writes both and adds the central record's extra fields where they belong.
        for (std::string* s : {&zip, &central}) {
            put32(*s, s == &zip ? 0x04034B50 : 0x02014B50);
            if (s == &central) put16(*s, 20);  // made by
            put16(*s, 20);                     // needed
            put16(*s, 0);                      // flags
            put16(*s, e.method);
            put16(*s, 0);     // time
            put16(*s, 0x21);  // 1 January 1980
            put32(*s, e.crc);
            put32(*s, static_cast<std::uint32_t>(e.data.size()));
            put32(*s, e.size);
            put16(*s, static_cast<std::uint32_t>(e.name.size()));
            put16(*s, 0);  // extra
            if (s == &central) {
                put16(*s, 0);  // comment
                put16(*s, 0);  // disk
                put16(*s, 0);  // internal attributes
                put32(*s, 0);  // external attributes
                put32(*s, offset);
            }
            *s += e.name;
        }
        // Content follows the local header and name; the central directory carries none.
        zip += e.data;
    }
    // Where the central directory will start, so it has to be read before `central` is appended.
    const auto at = static_cast<std::uint32_t>(zip.size());
    zip += central;
    put32(zip, 0x06054B50);
    put16(zip, 0);
    put16(zip, 0);
    // The number of entries is written twice, for this disk and for the whole archive, which are
    // the same in a single-part ZIP.
    put16(zip, static_cast<std::uint32_t>(entries.size()));
    put16(zip, static_cast<std::uint32_t>(entries.size()));
    put32(zip, static_cast<std::uint32_t>(central.size()));
    put32(zip, at);
    put16(zip, 0);
    return zip;
}

// A DOCX under 1 MiB that inflates to 256 MiB keeps LibreOffice busy
// (and growing) past the time limit: it is stopped with the limit's message,
// its process tree killed and the work folder removed, within the limit.
TEST(OfficeLibreOffice, ZipBombIsStoppedAtTheTimeLimit) {
    const auto env = dovel_create::office::process_environment();
    const auto program = dovel_create::office::native::libreoffice(
        env, dovel_create::office::native::default_locations(env));
    if (!program) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    dovel_testing::ScratchDir dir;
    const std::string bomb = bomb_docx(256);
    // At about 3 KB a MiB, 256 MiB come to roughly 768 KB.
    EXPECT_LT(bomb.size(), 1u << 20);
    dovel_testing::write_file(dir / "bomb.docx", bomb);
    // With a temporary folder of its own, the test can demand that it ends up empty and can
    // recognise the conversion's processes by its path.
    const auto temp = dir / "tmp";
    fs::create_directories(temp);
    // Starting from the defaults keeps the real search for LibreOffice; just the folder and the
    // time limit are replaced.
    dovel_create::office::Setup setup = dovel_create::office::default_setup();
    setup.temp = temp;
    setup.limits.time_limit = std::chrono::seconds(3);
    const auto started = std::chrono::steady_clock::now();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bomb.data()),
                                              bomb.size());
    auto r = dovel_create::office::office_to_pdf("bomb.docx", bytes, setup);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r) << "converted to " << r->size() << " bytes";
    EXPECT_EQ(r.error().message(),
              "bomb.docx: LibreOffice took longer than 3 seconds and was stopped");
    // The lower bound shows that the limit, not an early failure, ended the run; the upper one
    // leaves five seconds for killing and cleaning up.
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_TRUE(fs::is_empty(temp));
    // No process of the conversion (its profile lies in the work folder) is left.
    std::error_code ec;
    // With the error code, a /proc that can't be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string command = dovel_testing::read_text(entry.path() / "cmdline");
        // Arguments in cmdline are separated by null bytes, which a std::string search passes
        // over, so the path is found in whichever argument holds it.
        EXPECT_EQ(command.find(temp.string()), std::string::npos) << entry.path();
    }
}

}  // namespace office_real
