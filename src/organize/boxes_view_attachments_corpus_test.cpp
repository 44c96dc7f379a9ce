// Page boxes, the opening view and attachments on real-world files, against
// independent tools. On every corpus file that opens: `page_boxes` equals
// `pdfinfo -box` for every page and box (boxes pdfinfo shows flat, as it
// shows an empty intersection with the media box, are counted and passed
// over); `initial_view` agrees with the catalog as qpdf prints it, and
// writing the view read back leaves /OpenAction as it was; the attachment
// names equal `qpdf --list-attachments`. Then, on each unencrypted file with
// attachments and every fourth other one, two files are attached and one
// deleted, and after a full save qpdf --check passes, qpdf and pdfdetach give the kept file back byte for byte and the
// deleted one is gone. Split into shards that run in parallel.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/attachments.h"
#include "organize/boxes.h"
#include "organize/pages.h"
#include "organize/view.h"
#include "testing/corpus.h"

namespace dovel_organize {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::PdfString;
using nlohmann::json;

// Used as the loop step, as the number of test parameters and in the round-trip sampling, which
// must agree for each file to fall into exactly one shard.
constexpr int kShards = 8;
// pdfinfo prints two decimals.
constexpr double kBoxTolerance = 0.0051;

// Counters added up by the shards that run in one process and printed once at the end. They are
// process-wide, so a process running a single shard reports that shard alone.
struct Totals {
    std::atomic<std::size_t> files{0}, opened{0}, box_files{0}, boxes{0}, flat_boxes{0},
        box_page_mismatch{0}, page_mode{0}, page_layout{0}, prefs{0}, lang{0}, open_action{0},
        attachment_files{0}, attachments{0}, round_trips{0}, text_keys{0};
};
Totals totals;

// Looks the file up by its exact path in the manifest, which is read once on the first call. A
// file without a row has no password.
std::optional<std::string> password_of(const std::filesystem::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

// Puts the password option right after the program name, ahead of the other arguments, so argv
// must hold at least the name. qpdf takes one joined argument, while pdfinfo takes -upw and the
// password as two.
std::vector<std::string> with_password(std::vector<std::string> argv,
                                       const std::optional<std::string>& password, bool qpdf) {
    if (!password) return argv;
    if (qpdf) {
        argv.insert(argv.begin() + 1, "--password=" + *password);
    } else {
        argv.insert(argv.begin() + 1, {"-upw", *password});
    }
    return argv;
}

// ---- boxes ----

using PdfinfoBoxes = std::vector<boxes::PageBoxes>;

// Gives one set of five boxes per page, or none when pdfinfo fails or does not print five readable
// boxes for each page asked for.
std::optional<PdfinfoBoxes> pdfinfo_boxes(const std::filesystem::path& file, std::uint64_t pages,
                                          const std::optional<std::string>& password) {
    auto run = dovel_testing::run_tool(
        with_password({"pdfinfo", "-box", "-f", "1", "-l", std::to_string(pages), file.string()},
                      password, false),
        "", 120);
    if (run.exit_code != 0) return std::nullopt;
    PdfinfoBoxes out(pages);
    std::istringstream lines(run.out);
    std::string line;
    static constexpr std::array<std::string_view, 5> kKeys = {"MediaBox:", "CropBox:", "BleedBox:",
                                                              "TrimBox:", "ArtBox:"};
    // Counts the boxes read per page, so that a missing line is noticed instead of leaving zeros
    // that look like a box.
    std::vector<int> seen(pages, 0);
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word, key;
        std::uint64_t page = 0;
        // Wanted lines read like "Page 1 MediaBox: 0.00 0.00 612.00 792.00". A line starting with
        // "Pages:" fails the word test, and a key such as "size:" gets through here but matches
        // none of the five.
        if (!(in >> word) || word != "Page" || !(in >> page >> key)) continue;
        // Page numbers start at 1 and index out as page - 1, so 0 or a number past the end must be
        // dropped first.
        if (page == 0 || page > pages) continue;
        for (std::size_t k = 0; k < kKeys.size(); ++k) {
            if (key != kKeys[k]) continue;
            auto& r = out[page - 1][k];
            if (in >> r[0] >> r[1] >> r[2] >> r[3]) ++seen[page - 1];
        }
    }
    // If pdfinfo finds fewer pages than we do, the last ones stay at 0 and the whole result is
    // withdrawn.
    for (int s : seen) {
        if (s != 5) return std::nullopt;
    }
    return out;
}

void compare_boxes(const Document& doc, const std::filesystem::path& path,
                   const std::optional<std::string>& password) {
    auto ours = boxes::page_boxes(doc);
    // A document whose pages can't be listed, or that has none, is left out of the comparison;
    // this also keeps the last page passed to pdfinfo at 1 or more.
    if (!ours || ours->empty()) return;
    auto theirs = pdfinfo_boxes(path, ours->size(), password);
    if (!theirs) {
        // pdfinfo counts the pages its own way on damaged files.
        ++totals.box_page_mismatch;
        return;
    }
    ++totals.box_files;
    for (std::size_t p = 0; p < ours->size(); ++p) {
        for (std::size_t k = 0; k < 5; ++k) {
            const auto& t = (*theirs)[p][k];
            // The media box, k = 0, is compared even when flat. The others are passed over when
            // flat because page_boxes falls back to the crop or media box there, so the two would
            // differ by design.
            if (k > 0 && (t[2] - t[0] <= 0 || t[3] - t[1] <= 0)) {
                ++totals.flat_boxes;
                continue;
            }
            ++totals.boxes;
            const auto& o = (*ours)[p][k];
            // Rounding to two decimals moves a value by at most 0.005: 595.276 is printed as
            // 595.28, which is 0.004 away. The tolerance adds a little for floating-point error.
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(o[i], t[i], kBoxTolerance) << "page " << p + 1 << " box " << k;
            }
        }
    }
}

// ---- opening view ----

// A qpdf JSON value with references followed (at most 32 hops).
const json& follow(const json& objects, const json& v) {
    const json* cur = &v;
    // The hop limit ends a chain of references that loops back on itself.
    for (int hop = 0; hop < 32 && cur->is_string(); ++hop) {
        const std::string& s = cur->get_ref<const std::string&>();
        // The shortest reference, "1 0 R", has five characters, so anything shorter is an ordinary
        // value.
        if (s.size() < 5 || s.substr(s.size() - 2) != " R") break;
        // The reference "12 0 R" is looked up under the key "obj:12 0 R".
        auto key = "obj:" + s;
        if (!objects.contains(key) || !objects[key].contains("value")) {
            // A reference to nothing, or to an object without a "value" member, reads as null. The
            // null is static because the function returns a reference that must outlive the call.
            static const json kNull;
            return kNull;
        }
        cur = &objects[key]["value"];
    }
    return *cur;
}

// Names carry their slash in qpdf's JSON, so "/UseOC" gives "UseOC". Any other kind of value gives
// none, which callers treat like an absent entry.
std::optional<std::string> name_value(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s[0] != '/') return std::nullopt;
    return s.substr(1);
}

// A qpdf string ("u:" text or "b:" hexadecimal bytes) decoded as we decode text.
std::optional<std::string> text_value(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    if (s.starts_with("u:")) return s.substr(2);
    if (!s.starts_with("b:")) return std::nullopt;
    std::string raw;
    // Two digits make one byte, starting after the "b:" prefix: "b:feff0041" becomes the bytes FE
    // FF 00 41. A single digit left at the end is not read.
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return PdfString::from_bytes(raw).to_text();
}

void compare_view(Document& doc, const std::filesystem::path& path,
                  const std::optional<std::string>& password) {
    auto run = dovel_testing::run_tool(
        with_password({"qpdf", "--json=2", "--json-key=qpdf", path.string()}, password, true), "", 60);
    // qpdf exits with 3 when it succeeded with warnings, so its output is still used; with other
    // failures there is nothing to compare.
    if (run.exit_code != 0 && run.exit_code != 3) return;
    auto j = json::parse(run.out, nullptr, false);
    // Parsing without exceptions marks bad input as discarded. The second element of the "qpdf"
    // array holds the objects, hence the size check before index 1 is used.
    if (j.is_discarded() || !j.contains("qpdf") || !j["qpdf"].is_array() || j["qpdf"].size() < 2) return;
    const json& objects = j["qpdf"][1];
    if (!objects.contains("trailer")) return;
    const json& trailer = objects["trailer"]["value"];
    if (!trailer.is_object() || !trailer.contains("/Root")) return;
    // The values from here on are references into j, which therefore has to stay alive and
    // unchanged until the comparison ends.
    const json& cat = follow(objects, trailer["/Root"]);
    const json& cat_dict = cat.is_object() && cat.contains("dict") ? cat["dict"] : cat;
    if (!cat_dict.is_object()) return;
    // Looks up a catalog entry with its references followed, and gives null when it is absent, so
    // the helpers below need no separate test for a missing key.
    auto entry = [&](const char* key) -> const json& {
        static const json kNull;
        return cat_dict.contains(key) ? follow(objects, cat_dict[key]) : kNull;
    };
    const auto view = view::initial_view(doc);

    if (cat_dict.contains("/PageMode")) ++totals.page_mode;
    // A missing mode, or one that is not a name, becomes an empty string, which matches no mode
    // and so expects the page alone and no full screen.
    auto mode = name_value(entry("/PageMode")).value_or("");
    EXPECT_EQ(view.full_screen, mode == "FullScreen");
    // FullScreen is checked by its own flag above and expects PageOnly here, as any unlisted mode
    // does.
    const auto nav = mode == "UseOutlines"      ? view::Navigation::Bookmarks
                     : mode == "UseThumbs"      ? view::Navigation::Pages
                     : mode == "UseAttachments" ? view::Navigation::Attachments
                     : mode == "UseOC"          ? view::Navigation::Layers
                                                : view::Navigation::PageOnly;
    EXPECT_EQ(view.navigation, nav) << mode;

    if (cat_dict.contains("/PageLayout")) ++totals.page_layout;
    auto layout = name_value(entry("/PageLayout")).value_or("");
    static const std::map<std::string, view::Layout> kLayouts = {
        {"SinglePage", view::Layout::SinglePage},
        {"OneColumn", view::Layout::SinglePageContinuous},
        {"TwoPageLeft", view::Layout::TwoUp},
        {"TwoColumnLeft", view::Layout::TwoUpContinuous},
        {"TwoPageRight", view::Layout::TwoUpCoverPage},
        {"TwoColumnRight", view::Layout::TwoUpContinuousCoverPage}};
    EXPECT_EQ(view.layout, kLayouts.contains(layout) ? kLayouts.at(layout) : view::Layout::Default)
        << layout;

    if (cat_dict.contains("/ViewerPreferences")) ++totals.prefs;
    const json& prefs = entry("/ViewerPreferences");
    const json& pd = prefs.is_object() && prefs.contains("dict") ? prefs["dict"] : prefs;
    // Counts as set just for a real boolean true: a missing key, a number or a name reads as
    // false.
    auto flag = [&](const char* key) {
        if (!pd.is_object() || !pd.contains(key)) return false;
        const json& v = follow(objects, pd[key]);
        return v.is_boolean() && v.get<bool>();
    };
    EXPECT_EQ(view.fit_window, flag("/FitWindow"));
    EXPECT_EQ(view.center_window, flag("/CenterWindow"));
    EXPECT_EQ(view.display_title, flag("/DisplayDocTitle"));
    EXPECT_EQ(view.hide_menubar, flag("/HideMenubar"));
    EXPECT_EQ(view.hide_toolbar, flag("/HideToolbar"));
    EXPECT_EQ(view.hide_window_ui, flag("/HideWindowUI"));
    const bool r2l = pd.is_object() && pd.contains("/Direction") &&
                     name_value(follow(objects, pd["/Direction"])) == "R2L";
    EXPECT_EQ(view.right_to_left, r2l);

    if (cat_dict.contains("/Lang")) ++totals.lang;
    auto lang = text_value(entry("/Lang"));
    // An empty language string is expected to read as no language at all.
    if (lang && lang->empty()) lang.reset();
    EXPECT_EQ(view.language, lang);

    // Writing back what was read leaves the opening action as it was.
    if (cat_dict.contains("/OpenAction")) ++totals.open_action;
    auto cat_ref = view::catalog(doc);
    if (!cat_ref) return;
    const auto* before = cat_ref->second.get("OpenAction");
    std::optional<dovel_cos::object::Object> kept;
    if (before) kept = *before;
    // Writing goes to a clone because the caller goes on to use the same document for the
    // attachment checks and the round trip.
    Document copy = doc.clone();
    auto written = view::set_initial_view(copy, view);
    if (!written) {
        // Only a file without a usable page tree refuses.
        EXPECT_FALSE(walk(copy).has_value()) << written.error().message();
        return;
    }
    auto after = view::catalog(copy).value();
    const auto* now = after.second.get("OpenAction");
    // Presence has to match both ways: an opening action must neither vanish nor appear where
    // there was none.
    ASSERT_EQ(now != nullptr, kept.has_value());
    if (now) {
        EXPECT_EQ(*now, *kept);
    }
    // The magnification has no comparison with qpdf here, so it is checked by reading, writing and
    // reading again.
    EXPECT_EQ(view::initial_view(copy).magnification, view.magnification);
}

// ---- attachments ----

// None when qpdf can't read the file.
std::optional<std::set<std::string>> qpdf_attachments(const std::filesystem::path& file,
                                                      const std::optional<std::string>& password) {
    auto run = dovel_testing::run_tool(
        with_password({"qpdf", "--list-attachments", file.string()}, password, true), "", 60);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    std::set<std::string> out;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The last arrow is the separator, since a file name may contain one too: "a -> b.txt ->
        // 12,0" gives "a -> b.txt". Lines without an arrow name no attachment.
        auto arrow = line.rfind(" -> ");
        if (arrow != std::string::npos) out.insert(line.substr(0, arrow));
    }
    return out;
}

void compare_attachments(const Document& doc, const std::filesystem::path& path,
                         const std::optional<std::string>& password) {
    // Both sides are sets, so order and repeated names play no part in the comparison.
    std::set<std::string> ours;
    for (const auto& e : attachments::entries(doc)) ours.insert(attachments::name_of_key(e.first));
    auto theirs = qpdf_attachments(path, password);
    if (!theirs) return;
    EXPECT_EQ(ours, *theirs);
    if (!ours.empty()) {
        ++totals.attachment_files;
        totals.attachments += ours.size();
    }
}

// Takes the document by value and changes it freely; the caller hands over a clone. Encrypted
// documents return at once.
void round_trip(Document doc, const std::filesystem::path& source, const dovel_testing::TempDir& tmp) {
    if (doc.security) return;
    using namespace std::string_literals;
    // The s suffix makes a string that keeps its length past the zero byte, where a plain literal
    // would be cut short. The zero, FE and FF bytes show up any handling of the data as text, and
    // the source name makes the content differ between files.
    const std::string payload = "dovel attachment\n\x00\x01\xFE\xFF end "s + source.filename().string();
    std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    // The returned name is the one used in the checks further down, not the literal passed in.
    auto kept = attachments::add_attachment(doc, "dovel-kept.bin", bytes, "kept", {}, {});
    if (!kept) {
        // Only a catalog that can't be written refuses.
        EXPECT_FALSE(view::catalog(doc).has_value()) << kept.error().message();
        return;
    }
    // Added and deleted again before saving, so the saved file must list the kept attachment and
    // not this one.
    ASSERT_TRUE(attachments::add_attachment(doc, "dovel-gone.txt", bytes, {}, "text/plain", {}));
    ASSERT_TRUE(attachments::delete_attachment(doc, "dovel-gone.txt"));
    dovel_cos::writer::WriteOptions options;
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return;  // a file we can't save in full (reported by the save tests)
    auto file = tmp / "attached.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, out->data(), out->size()));
    auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 60);
    if (check.exit_code != 0) {
        // A failed check counts against the save just when the source itself passes with exit code
        // 0; a source that already draws errors or warnings is excused.
        auto before = dovel_testing::run_tool({"qpdf", "--check", source.string()}, "", 60);
        if (before.exit_code == 0) ADD_FAILURE() << check.out << check.err;
    }
    ++totals.round_trips;
    // qpdf finds a name by a binary search that compares keys as text, so in
    // a tree sorted by key bytes that mixes UTF-16 keys with ASCII ones it may
    // miss names: pdfdetach, which reads every entry, checks those files.
    bool mixed = false;
    // FE FF and EF BB BF are the byte order marks of UTF-16 and UTF-8. One such key anywhere in
    // the tree is enough to pass over the lookup by qpdf.
    for (const auto& e : attachments::entries(doc)) {
        mixed = mixed || e.first.starts_with("\xFE\xFF") || e.first.starts_with("\xEF\xBB\xBF");
    }
    if (mixed) {
        ++totals.text_keys;
    } else {
        auto shown = dovel_testing::run_tool({"qpdf", "--show-attachment=" + *kept, file.string()}, "", 60);
        EXPECT_EQ(shown.out, payload) << shown.err;
    }
    // If qpdf can't list the file, the empty set makes the next expectation fail instead of
    // reading a missing value.
    auto listed = qpdf_attachments(file, std::nullopt).value_or(std::set<std::string>{});
    EXPECT_TRUE(listed.contains(*kept));
    EXPECT_FALSE(listed.contains("dovel-gone.txt"));
    // pdfdetach is optional: without it a file with marked keys is checked by the listing alone,
    // and its content is not compared.
    if (dovel_testing::have_tool("pdfdetach")) {
        auto saved = tmp / "detached.bin";
        auto r = dovel_testing::run_tool(
            {"pdfdetach", "-savefile", *kept, "-o", saved.string(), file.string()}, "", 60);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto back = dovel_testing::read_file(saved);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), payload);
        auto list = dovel_testing::run_tool({"pdfdetach", "-list", file.string()}, "", 60);
        EXPECT_EQ(list.out.find("dovel-gone.txt"), std::string::npos);
    }
}

class PageSettingsCorpus : public ::testing::TestWithParam<int> {};

TEST_P(PageSettingsCorpus, AgreesWithPdfinfoAndQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping the boxes, view and attachments corpus test";
    }
    dovel_testing::TempDir tmp;
    auto all = dovel_testing::corpus_pdfs();
    // Shard 3 takes files 3, 11, 19 and so on, so the shards split the list without overlap.
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
        const auto& path = all[i];
        // With DOVEL_CORPUS_FILE set to a bare file name, the other files are skipped in whichever
        // shard they fall.
        if (const char* only = std::getenv("DOVEL_CORPUS_FILE"); only && path.filename() != only) continue;
        SCOPED_TRACE(path.string());
        ++totals.files;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto password = password_of(path);
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto opened = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
        // A file that doesn't open is no failure here; it shows as the gap between the files and
        // opened counts.
        if (!opened) continue;
        ++totals.opened;
        compare_boxes(*opened, path, password);
        compare_view(*opened, path, password);
        compare_attachments(*opened, path, password);
        // The save round trip on every file with attachments and every
        // fourth other file, to keep the shard short.
        if (i % (4 * kShards) < kShards || !attachments::entries(*opened).empty()) {
            // The sampling takes i % 32 < 8, so shard 3 picks files 3, 35, 67 and so on: one in
            // four of its own. Each shard gets such a share because its step of 8 runs through the
            // four groups in turn.
            round_trip(opened->clone(), path, tmp);
        }
    }
}

// The end of Range is exclusive, giving the parameters 0 to 7, which are the starting offsets of
// the shards.
INSTANTIATE_TEST_SUITE_P(Shards, PageSettingsCorpus, ::testing::Range(0, kShards));

class PageSettingsTotals : public ::testing::Environment {
public:
    void TearDown() override {
        // Nothing was counted when the shards were skipped or filtered out, so no line of zeros is
        // printed.
        if (totals.files == 0) return;
        std::cout << fmt::format(
            "boxes, view and attachments corpus: {} files, {} opened; boxes equal pdfinfo's on {} "
            "files ({} boxes, {} flat in pdfinfo passed over, {} files where pdfinfo's pages differ); "
            "catalog entries met: /PageMode {}, /PageLayout {}, /ViewerPreferences {}, /Lang {}, "
            "/OpenAction {}; attachments equal qpdf's: {} in {} files; {} add, delete and save round "
            "trips ({} with UTF-16 keys checked by pdfdetach only)\n",
            totals.files.load(), totals.opened.load(), totals.box_files.load(), totals.boxes.load(),
            totals.flat_boxes.load(), totals.box_page_mismatch.load(), totals.page_mode.load(),
            totals.page_layout.load(), totals.prefs.load(), totals.lang.load(),
            totals.open_action.load(), totals.attachments.load(), totals.attachment_files.load(),
            totals.round_trips.load(), totals.text_keys.load());
    }
};
// The variable exists so that the environment is registered during static initialisation, before
// the tests run. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kTotals = ::testing::AddGlobalTestEnvironment(new PageSettingsTotals);

}  // namespace
}  // namespace dovel_organize
