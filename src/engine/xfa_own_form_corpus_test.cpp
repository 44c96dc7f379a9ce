// The dynamic XFA forms of the corpus, opened laid out: while nothing
// changed them, a full save and a lossless optimised copy are the form as
// its file holds it: qpdf checks them, they still lay out (no layout marker,
// the placeholder pages) and pdftotext reads the original's text.
#include <algorithm>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/session.h"
#include "optimize/lib.h"
#include "organize/pages.h"
#include "testing/corpus.h"
#include "xfa/lib.h"

namespace {

namespace xfa_own_form_corpus_test {

using namespace dovel_engine;

// Forms whose opening scripts change them, so that what is shown, and
// saved, is the layout with those changes.
const std::map<std::string, std::string> kChangedOnOpening = {
    {"pdfjs_xfa_filled_imm1344e.pdf", "its opening scripts show or hide an object (and it is signed)"},
    {"vera_a2b-6-4-2-t01-fail-a.pdf", "its calculation writes the sum on opening"},
    {"vera_a2b-6-4-2-t01-fail-b.pdf", "its calculation writes the sum on opening"},
    {"vera_a4-6-4-2-t01-fail-a.pdf", "its calculation writes the sum on opening"},
};

// The Standard settings with every image kept as it is: lossless passes only.
dovel_optimize::Settings lossless() {
    using namespace dovel_optimize;
    // Whatever is not set below stays as the Standard preset has it. Colour and grey images share
    // one setting, and all three kinds of image use `retain`, so no picture is encoded anew.
    Settings s = Preset(Preset::Standard).settings();
    s.color = s.gray = ImageSettings{150, 225, ImageCompression::retain(), false};
    s.mono = MonoSettings{300, 450, MonoCompression::retain, false};
    s.merge_fragments = false;
    return s;
}

TEST(XfaOwnFormCorpus, UnchangedDynamicFormsSaveAndOptimiseAsTheirFilesHoldThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Both tools are looked for before any form is opened, so the test is skipped as a whole and
    // never stops halfway for want of one.
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the XFA save corpus test";
    dovel_testing::TempDir tmp;
    std::size_t dynamic = 0, kept = 0, copies = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("forms-xfa")) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        auto read = dovel_testing::read_file(path);
        ASSERT_TRUE(read);
        // The same constant buffer serves the session, the separately opened original and the
        // final comparison, so all three start from identical bytes.
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
        session::Session s;
        auto id = s.open(name, std::nullopt, bytes, std::nullopt);
        // A form that does not open, or opens without a layout report, is passed over and not
        // counted as a failure.
        if (!id || !s.get(*id)->xfa_report) continue;
        // Opened apart from the session, so that it shows the form as the file holds it, without
        // the layout.
        auto original = dovel_cos::document::Document::open(bytes);
        if (!original || !dovel_xfa::dynamic_packets(*original)) continue;
        ++dynamic;
        const auto* own = s.get(*id)->unchanged_own_form();
        // A listed form must really have no own form kept; an entry that no longer applies fails
        // here and does not hide behind the list.
        if (kChangedOnOpening.contains(name)) {
            EXPECT_EQ(own, nullptr) << "listed as changed on opening";
            continue;
        }
        ASSERT_NE(own, nullptr) << "unchanged on opening, yet no own form kept";
        ++kept;
        std::vector<dovel_cos::bytes::Buffer> made;
        // Signed forms get neither a full save nor an optimised copy. `made` then stays empty, the
        // loop below does nothing, and only the save in place is checked.
        if (!s.get(*id)->signed_()) {
            auto full = s.save_full_bytes(*id);
            ASSERT_TRUE(full) << full.error().message();
            made.push_back(*full);
            auto optimised = s.optimized_bytes(*id, lossless(), {});
            ASSERT_TRUE(optimised) << optimised.error().message();
            made.push_back(optimised->bytes);
        }
        // Compared byte by byte with the file, so even an added incremental section would fail.
        auto in_place = s.save_bytes(*id);
        ASSERT_TRUE(in_place) << in_place.error().message();
        EXPECT_TRUE(std::ranges::equal(**in_place, *bytes)) << "a save in place changes nothing";
        const auto text_in = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", path.string(), "-"}, "", 120).out;
        const auto original_pages = dovel_organize::page_count(*original);
        for (std::size_t k = 0; k < made.size(); ++k) {
            const auto out = tmp / fmt::format("{}-{}.pdf", name, k);
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete on disk before qpdf and pdftotext read it.
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(made[k]->data()), static_cast<std::streamsize>(made[k]->size()));
            ++copies;
            const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", 120);
            // qpdf returns 0 only when it has neither errors nor warnings to report, so a mere
            // warning fails the form too.
            EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
            auto back = dovel_cos::document::Document::open(made[k]);
            ASSERT_TRUE(back);
            EXPECT_TRUE(dovel_xfa::dynamic_packets(*back)) << "still a dynamic form to lay out";
            const auto pages = dovel_organize::page_count(*back);
            ASSERT_TRUE(pages && original_pages);
            // Equal counts show that the copy holds the file's own pages and not those of the
            // layout.
            EXPECT_EQ(*pages, *original_pages);
            EXPECT_EQ(dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out.string(), "-"}, "", 120).out, text_in);
        }
    }
    // The first number less the second is the number of listed forms met, as every other dynamic
    // form either counts as kept or ends the test.
    std::printf("[xfa own form] %zu dynamic forms, %zu kept as their files hold them, %zu copies checked\n", dynamic,
                kept, copies);
}

}  // namespace xfa_own_form_corpus_test

}  // namespace
