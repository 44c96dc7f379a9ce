// Generated faux redactions checked against an independent text extractor:
// every finding's words are what pdftotext reads inside its rectangle, and
// each fixture gives exactly the findings expected of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "audit/audit.h"
#include "audit/test_util.h"
#include "testing/corpus.h"

namespace dovel_audit {
namespace {

using testing::open_bytes;
using testing::page_pdf;

// Must equal the MediaBox height in page_pdf. PDF measures y from the bottom and pdftotext from
// the top, so a wrong height would move every crop area.
constexpr double kPageHeight = 792;

// Splits at white space, so line breaks and spacing in pdftotext's output don't affect the
// comparison. Blank text gives an empty list.
std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Each case is checked twice: the findings against the expected list, and each finding's words
// against what pdftotext reads in the same area.
TEST(AuditPeer, FindingsAreTheTextPdftotextReadsUnderThem) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    // The trailing space lets the cases join content strings without running two operators
    // together.
    const std::string secret = "BT /F 12 Tf 100 700 Td (Secret words) Tj ET ";
    // Black fill over x 90 to 190 and y 690 to 720, around the text that starts at 100, 700.
    const std::string bar = "0 g 90 690 100 30 re f ";
    // Names object 10, so a case that uses it must supply that object in its objects map.
    const std::string form = "/XObject <</Fm 10 0 R>>";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> want;  // "kind:text" per finding
        std::string resources = "";
        std::string page_extra = "";
        std::map<std::uint32_t, std::string> objects = {};
    };
    // Drawing order matters: a bar painted before the text lies beneath it and hides nothing. The
    // turned square has its centre at 469, 543 before the matrix, which lands near 134.7, 704.8,
    // in the middle of the text. In the three-word case the words start at x 100, 130 and 160, and
    // the bar spans 128 to 152. One Redact rectangle has its corners swapped, so the audit has to
    // put them in order.
    const Case cases[] = {
        {"black bar after the text", secret + bar, {"covered-text:Secret words"}},
        {"black bar before the text", bar + secret, {}},
        {"white bar", secret + "1 g 90 690 100 30 re f", {}},
        {"dark grey bar", secret + "0.25 g 90 690 100 30 re f", {"covered-text:Secret words"}},
        {"bar at /ca 0.5", secret + "/Half gs " + bar, {}, "/ExtGState <</Half <</ca 0.5>>>>"},
        {"bar in a Form", secret + "/Fm Do", {"covered-text:Secret words"}, form, "",
         {{10, "stream:/Subtype /Form /BBox [0 0 612 792]|" + bar}}},
        {"bar over a Form's text", "/Fm Do " + bar, {}, form + " /Font <</F 5 0 R>>", "",
         {{10, "stream:/Subtype /Form /BBox [0 0 612 792] /Resources <</Font <</F 5 0 R>>>>|" + secret}}},
        {"bar turned by 30 degrees", secret + "q 0.866025 0.5 -0.5 0.866025 0 0 cm 0 g 429 503 80 80 re f Q",
         {"covered-text:Secret words"}},
        {"one word of three shows", "BT /F 12 Tf 100 700 Td (one) Tj 30 0 Td (two) Tj 30 0 Td (three) Tj ET 0 g 128 690 24 30 re f",
         {"covered-text:two"}},
        {"Square with /IC", secret, {"covered-text:Secret words"}, "",
         "/Annots [<</Subtype /Square /Rect [90 690 190 720] /IC [0 0 0]>>]"},
        {"Square with /C only", secret, {}, "", "/Annots [<</Subtype /Square /Rect [90 690 190 720] /C [0 0 0]>>]"},
        {"Redact annotation", secret, {"unapplied-mark:Secret words"}, "",
         "/Annots [<</Subtype /Redact /Rect [190 720 90 690]>>]"},
        {"Redact over nothing", secret, {}, "", "/Annots [<</Subtype /Redact /Rect [300 300 400 400]>>]"},
    };
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("audit_peer_{}", ::getpid());
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = page_pdf(c.content, c.resources, c.page_extra, c.objects);
        const auto file = dir / "fixture.pdf";
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before pdftotext opens it.
        std::ofstream(file, std::ios::binary) << pdf;
        auto doc = open_bytes(pdf);
        auto got = audit_redactions(doc);
        ASSERT_TRUE(got) << got.error().message();
        std::vector<std::string> seen;
        for (const AuditFinding& f : *got) {
            seen.push_back(std::string(kind_name(f.kind)) + ":" + f.text);
            // pdftotext's crop area: whole points from the top-left corner.
            const double x = std::floor(f.rect[0]), y = std::floor(kPageHeight - f.rect[3]);
            // The near edges round down and the far edges up, so the area can only grow. A rect of
            // 90, 690, 190, 720 gives x 90, y 72, width 100 and height 30.
            const double w = std::ceil(f.rect[2]) - x, h = std::ceil(kPageHeight - f.rect[1]) - y;
            auto run = dovel_testing::run_tool({"pdftotext", "-x", fmt::format("{}", x), "-y", fmt::format("{}", y), "-W",
                                                fmt::format("{}", w), "-H", fmt::format("{}", h), file.string(), "-"});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            // The check goes one way: pdftotext may read further words at the edges, but it must
            // read all of the finding's.
            const auto peer = words(run.out);
            for (const auto& word : words(f.text))
                EXPECT_NE(std::find(peer.begin(), peer.end(), word), peer.end()) << word << " not in: " << run.out;
        }
        // Compares order and count too, so an extra or repeated finding fails the case.
        EXPECT_EQ(seen, c.want);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovel_audit
