// Confined tools against a process that swaps a folder inside the root with
// a link to a folder outside, over and over, while the tools read and write
// below it: nothing outside may ever be opened, made or replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "automation/automation.h"
#include "create/picture_files.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/sfnt_builder.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls of one tool per case, and the time one case may take at most.
constexpr int kRaceCallsPerCase = 150;
constexpr auto kRaceCaseTime = std::chrono::milliseconds(1500);

void race_put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(dovel_testing::write_file(p, bytes.data(), bytes.size()));
}

std::vector<std::string> race_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<json> race_answer(const Output& out) {
    if (!out || out->empty()) return std::nullopt;
    if (const auto* j = std::get_if<json>(&out->front())) return *j;
    return json::object();
}

// top/root/{base/doc.pdf, real/{x.pdf, note.txt, pic.png}, evil -> top/outside}
// top/outside/{x.pdf, note.txt, pic.png}: the same files, watched.
class ConfinementRace : public ::testing::Test {
  protected:
    void SetUp() override {
        top = fs::canonical(dir.path());
        root = top / "root";
        fs::create_directories(root / "base");
        fs::create_directories(root / "real");
        fs::create_directories(top / "outside");
        auto form = dovel_testing::PdfBuilder::minimal();
        form.object(1, "<</Type /Catalog /Pages 2 0 R /AcroForm <</Fields [5 0 R]>>>>")
            .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R]>>")
            .object(5, "<</FT /Tx /T (f) /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R>>");
        const auto pdf = dovel_testing::to_bytes(form.build());
        const auto png = dovel_create::testing::png_file(4, 3, PNG_COLOR_TYPE_RGB);
        const auto note = dovel_testing::to_bytes("a note\n");
        const auto xfdf = dovel_testing::to_bytes(
            "<?xml version=\"1.0\"?><xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><fields><field name=\"f\"><value>v</value></field></fields></xfdf>");
        const auto font = dovel_testing::SfntBuilder()
                              .glyphs({{500, false}, {500, true}})
                              .cmap(3, 1, {{'A', 1}})
                              .names({{1, "Race"}, {6, "Race-Regular"}, {13, "SIL Open Font License, Version 1.1"}})
                              .build();
        for (const fs::path& folder : {root / "real", top / "outside"}) {
            race_put(folder / "race.ttf", font);
            race_put(folder / "x.pdf", pdf);
            race_put(folder / "pic.png", png);
            race_put(folder / "note.txt", note);
            race_put(folder / "in.xfdf", xfdf);
        }
        race_put(root / "base" / "doc.pdf", pdf);
        fs::create_directory_symlink(top / "outside", root / "evil");
        a.set_root(root);
        a.with_automation_roots(*file_access::AutomationRoots::make(root.string(), root.string()));
        auto opened = race_answer(a.call("doc_open", {{"path", "base/doc.pdf"}}));
        ASSERT_TRUE(opened);
        base_doc = (*opened)["doc"].get<int>();
        ASSERT_TRUE(race_answer(a.call("bookmark_add", {{"doc", base_doc}, {"title", "A"}, {"page", 1}})));
        ASSERT_TRUE(race_answer(a.call("bookmark_export", {{"doc", base_doc}, {"out", "base/marks.json"}})));
        ASSERT_TRUE(race_answer(a.call("accessibility_review_save",
                                       {{"doc", base_doc}, {"path", "base/review.json"}, {"decisions", json::array()}})));
        for (const fs::path& folder : {root / "real", top / "outside"}) {
            fs::copy_file(root / "base" / "marks.json", folder / "marks.json");
            fs::copy_file(root / "base" / "review.json", folder / "review.json");
        }
        before = race_listing(top / "outside");
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, (top / "outside").c_str(),
                                      IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB),
                  0);
    }
    void TearDown() override {
        if (watch >= 0) ::close(watch);
    }

    // Swaps root/real with the link to the folder outside until `stop`. A
    // pause after each swap gives a check the time to pass between swaps,
    // which is when an opening by name would go astray.
    void swap_until(const std::atomic<bool>& stop) const {
        const std::string x = (root / "real").string(), y = (root / "evil").string();
        for (unsigned n = 0; !stop.load(); ++n) {
            ::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE);
            std::this_thread::sleep_for(std::chrono::microseconds(20 + n % 200));
        }
    }

    // Events seen outside so far.
    int events() {
        char buf[4096];
        int count = 0;
        for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return count;
    }

    dovel_testing::TempDir dir;
    fs::path top, root;
    std::vector<std::string> before;
    int watch = -1;
    Automation a;
    int base_doc = 0;
};

TEST_F(ConfinementRace, NoToolReachesOutsideTheRoots) {
    struct Case {
        const char* tool;
        json args;
        const char* close;  // an answer key holding a document to close again
    };
    const json d = base_doc;
    const Case cases[] = {
        {"doc_open", {{"path", "real/x.pdf"}}, "doc"},
        {"doc_split", {{"doc", d}, {"out_dir", "real/parts"}, {"every", 1}}, nullptr},
        {"doc_save", {{"doc", d}, {"path", "real/saved.pdf"}}, nullptr},
        {"page_insert_file", {{"doc", d}, {"at", 1}, {"path", "real/x.pdf"}}, nullptr},
        {"page_replace", {{"doc", d}, {"pages", json::array({1})}, {"path", "real/x.pdf"}}, nullptr},
        {"attachment_add", {{"doc", d}, {"path", "real/note.txt"}}, nullptr},
        {"page_add_image", {{"doc", d}, {"page", 1}, {"path", "real/pic.png"}}, nullptr},
        {"doc_create", {{"from", "text"}, {"path", "real/note.txt"}}, "doc"},
        {"doc_export_data", {{"doc", d}, {"path", "real/fields.xfdf"}}, nullptr},
        {"doc_import_data", {{"doc", d}, {"path", "real/in.xfdf"}}, nullptr},
        {"page_extract", {{"doc", d}, {"pages", json::array({1})}, {"out", "real/extracted.pdf"}}, nullptr},
        {"doc_combine", {{"paths", json::array({"base/doc.pdf", "real/x.pdf"})}, {"out", "base/both.pdf"}}, nullptr},
        {"bookmark_export", {{"doc", d}, {"out", "real/marks.json"}}, nullptr},
        {"bookmark_import", {{"doc", d}, {"file", "real/marks.json"}}, nullptr},
        {"stamp_custom", {{"doc", d}, {"page", 1}, {"path", "real/pic.png"}, {"at", json::array({50, 50})}}, nullptr},
        {"doc_bates_multi", {{"files", json::array({{{"input", "real/x.pdf"}, {"output", "real/bates.pdf"}}})}}, nullptr},
        {"form_merge_data", {{"paths", json::array({"real/x.pdf"})}, {"path", "real/merged.csv"}}, nullptr},
        {"text_font_files", {{"directories", json::array({"real"})}}, nullptr},
        // The sidecar is written again for the document as it now is, then
        // read back: both read the file at the path first.
        {"accessibility_review_save",
         {{"doc", d}, {"path", "real/review.json"}, {"decisions", json::array()}, {"replace", true}}, nullptr},
        {"accessibility_review_load", {{"doc", d}, {"path", "real/review.json"}}, nullptr},
    };
    // Each call works while nothing moves, so the race below tests the
    // opening and not a refusal for another reason.
    for (const Case& c : cases) {
        auto raw = a.call(c.tool, c.args);
        ASSERT_TRUE(raw) << c.tool << ": " << raw.error().message();
        auto out = race_answer(raw);
        if (c.close && out && out->contains(c.close)) (void)a.call("doc_close", {{"doc", (*out)[c.close]}, {"discard_changes", true}});
    }
    fs::remove_all(root / "real" / "parts");
    for (const char* made : {"saved.pdf", "fields.xfdf", "extracted.pdf", "bates.pdf", "merged.csv"}) {
        fs::remove(root / "real" / made);
    }
    ASSERT_EQ(events(), 0);
    std::atomic<bool> stop{false};
    const auto swap = [&] { swap_until(stop); };
    std::thread one(swap), two(swap);
    for (const Case& c : cases) {
        const auto until = std::chrono::steady_clock::now() + kRaceCaseTime;
        for (int i = 0; i < kRaceCallsPerCase && std::chrono::steady_clock::now() < until; ++i) {
            auto out = race_answer(a.call(c.tool, c.args));
            if (c.close && out && out->contains(c.close)) (void)a.call("doc_close", {{"doc", (*out)[c.close]}, {"discard_changes", true}});
        }
        EXPECT_EQ(events(), 0) << c.tool << " reached the folder outside";
    }
    stop = true;
    one.join();
    two.join();
    EXPECT_EQ(race_listing(top / "outside"), before);
}

// Separate pages extracted into a folder, where the second page's file can't
// be written (a folder holds its name): the run takes back the first page's
// file. With the folder above swapped for a link to a folder outside, that
// taking back must never remove the file of the same name outside.
TEST_F(ConfinementRace, ExtractionUndoneOnlyInside) {
    std::string kids = "<</Type /Pages /Kids [3 0 R 6 0 R] /Count 2>>";
    auto two = dovel_testing::PdfBuilder::minimal();
    two.object(2, kids).object(6, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R>>");
    race_put(root / "base" / "two.pdf", dovel_testing::to_bytes(two.build()));
    auto opened = race_answer(a.call("doc_open", {{"path", "base/two.pdf"}}));
    ASSERT_TRUE(opened);
    const json args = {{"doc", (*opened)["doc"]}, {"pages", json::array({1, 2})}, {"separate", true},
                       {"out_dir", "real/parts"}};
    for (const fs::path& folder : {root / "real", top / "outside"}) {
        fs::create_directories(folder / "parts" / "two-page2.pdf");
    }
    race_put(top / "outside" / "parts" / "two-page1.pdf", dovel_testing::to_bytes("kept"));
    const auto kept = race_listing(top / "outside" / "parts");
    // Without a race the first file is made and taken back.
    ASSERT_FALSE(a.call("page_extract", args));
    EXPECT_FALSE(fs::exists(root / "real" / "parts" / "two-page1.pdf"));
    std::atomic<bool> stop{false};
    const auto swap = [&] { swap_until(stop); };
    std::thread one(swap), two_(swap);
    const auto until = std::chrono::steady_clock::now() + 2 * kRaceCaseTime;
    for (int i = 0; i < 4 * kRaceCallsPerCase && std::chrono::steady_clock::now() < until; ++i) {
        (void)a.call("page_extract", args);
        if (!fs::exists(top / "outside" / "parts" / "two-page1.pdf")) break;
    }
    stop = true;
    one.join();
    two_.join();
    EXPECT_EQ(race_listing(top / "outside" / "parts"), kept);
}

}  // namespace
}  // namespace dovel_automation
