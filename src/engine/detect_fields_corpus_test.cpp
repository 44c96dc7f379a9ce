// Field detection on the real forms of the corpus: on every page of every
// form no proposal covers a widget (ours or the ones qpdf lists) and every
// proposed name is new; on copies with every field deleted, the text
// widgets that sat on a drawn line, underscore run or box are found again.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/session.h"
#include "forms/detect/detect.h"
#include "forms/detect/page_shapes.h"
#include "engine/js.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_engine::session {
namespace detect_fields_corpus_test {

using dovel_forms::detect::Box;
using nlohmann::json;

// Text widgets found again at least this often on fields-removed copies.
constexpr double kRefoundShare = 0.60;

// Forms left out of that share, each with its cause (their counts are still
// printed).
const std::map<std::string, std::string> kRefoundExcused = {
    {"pdflib_with_combed_fields.pdf",
     "its table cells print a '+', '=' or a dash sign, or a caption, inside each cell: a word inside a box "
     "or over a rule's band keeps that blank out by design (316 of its 706 widgets are missed so)"},
};

// Page counts from zero, unlike qpdf's own numbering. The rectangle is kept as left, bottom,
// right, top with its corners in order, which the overlap and size arithmetic in the tests relies
// on.
struct PeerWidget {
    std::string name;
    std::uint64_t page = 0;
    Box rect{};
    bool text = false;
};

// The widgets qpdf lists for the form, with their rectangles read from
// qpdf's own objects.
std::optional<std::vector<PeerWidget>> peer_widgets(const std::filesystem::path& file) {
    // Exit code 3 is qpdf's way of saying that it finished with warnings. Its JSON is complete
    // enough to use then, so only other non-zero codes count as a failure.
    auto run = dovel_testing::peer_run({"qpdf", "--json", "--json-key=acroform", "--json-key=qpdf", file.string()});
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    auto objects = dovel_testing::qpdf_objects(run.out);
    if (!objects) return std::nullopt;
    // Parsing runs with exceptions off, so bad JSON comes back as a discarded value. That, or JSON
    // without an acroform key, gives an empty list, which callers treat as a form without widgets;
    // nullopt is kept for a failed run or unreadable objects.
    json whole = json::parse(run.out, nullptr, false);
    std::vector<PeerWidget> out;
    if (whole.is_discarded() || !whole.contains("acroform")) return out;
    for (const auto& f : whole["acroform"].value("fields", json::array())) {
        PeerWidget w;
        w.name = f.value("fullname", "");
        w.text = f.value("istext", false);
        // A missing page position reads as 0 and is skipped by the check below, so the subtraction
        // never starts from less than 1. A position of 1 becomes page 0.
        const int page = f.value("pageposfrom1", 0);
        if (page < 1 || !f.contains("annotation")) continue;
        w.page = static_cast<std::uint64_t>(page - 1);
        // The annotation, its rectangle and each of the four numbers may be indirect references in
        // a PDF, so each is resolved before its type is tested.
        const json annot = objects->resolve(f["annotation"].value("object", json()));
        const json rect = annot.is_object() ? objects->resolve(annot.value("/Rect", json())) : json();
        if (!rect.is_array() || rect.size() != 4) continue;
        bool numbers = true;
        for (int k = 0; k < 4; ++k) {
            const json v = objects->resolve(rect[k]);
            if (!v.is_number()) {
                numbers = false;
                break;
            }
            w.rect[k] = v.get<double>();
        }
        if (!numbers) continue;
        // A PDF rectangle may name any two opposite corners. [300 715 110 699] becomes [110 699
        // 300 715] here; without the swaps its width would come out as -190.
        if (w.rect[0] > w.rect[2]) std::swap(w.rect[0], w.rect[2]);
        if (w.rect[1] > w.rect[3]) std::swap(w.rect[1], w.rect[3]);
        out.push_back(std::move(w));
    }
    return out;
}

// Gives nothing both when the file cannot be read and when the session refuses it. The session
// receives the bytes under the bare file name, without the folder.
std::optional<DocId> open_file(Session& s, const std::filesystem::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto id = s.open(file.filename().string(), std::nullopt,
                     std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
    if (!id) return std::nullopt;
    return *id;
}

TEST(DetectFieldsCorpus, ProposalsAvoidWidgetsAndTakeNewNames) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::size_t files = 0, proposals = 0, overlapping = 0, clashing = 0, ours_only = 0, peer_only = 0;
    for (const auto& file : dovel_testing::corpus_pdfs("forms-acro")) {
        SCOPED_TRACE(file.filename().string());
        Session s;
        auto id = open_file(s, file);
        ASSERT_TRUE(id) << "the form does not open";
        auto peer = peer_widgets(file);
        ASSERT_TRUE(peer) << "qpdf cannot read the form";
        ++files;
        const document::Document* doc = s.get(*id);
        // Both readers' widgets go into this one map, so a proposal must avoid a widget even if
        // only one reader places it. The two sets below serve just the comparison of the readers.
        std::map<std::uint64_t, std::vector<Box>> widgets;
        std::set<std::string> names;
        std::set<std::pair<std::uint64_t, Box>> ours, theirs;
        if (doc->fields)
            for (const auto& f : *doc->fields) {
                // The name is taken before the widgets are looked at, so a field whose widgets
                // have no page still blocks its name.
                names.insert(f.name);
                for (const auto& w : f.widgets)
                    if (w.page) {
                        widgets[*w.page].push_back(w.rect);
                        ours.insert({*w.page, w.rect});
                    }
            }
        for (const auto& w : *peer) {
            names.insert(w.name);
            widgets[w.page].push_back(w.rect);
            theirs.insert({w.page, w.rect});
        }
        // Widgets one reader places and the other does not (qpdf names only
        // each field's first widget).
        for (const auto& w : theirs) peer_only += !ours.contains(w);
        // Rectangles are compared as exact doubles, so a widget the readers place a rounding apart
        // counts once on each side. These two counts are printed and never asserted.
        for (const auto& w : ours) ours_only += !theirs.contains(w);
        std::set<std::string> given;
        // An empty page list asks for the whole document. The page in each result counts from
        // zero, as the map's keys do.
        for (const auto& [page, c] : s.detect_fields(*id, {})) {
            ++proposals;
            for (const Box& w : widgets[page])
                if (dovel_forms::detect::overlaps(c.rect, w)) {
                    ++overlapping;
                    ADD_FAILURE() << fmt::format("{} on page {} overlaps a widget", c.name, page + 1);
                    // One covered widget is enough: stopping here makes the count one of proposals
                    // and not of proposal and widget pairs.
                    break;
                }
            // The insert fails when an earlier proposal of this form took the same name, so the
            // check covers clashes among the proposals as well as with existing fields.
            if (names.contains(c.name) || !given.insert(c.name).second) {
                ++clashing;
                ADD_FAILURE() << fmt::format("{} is already taken", c.name);
            }
        }
    }
    std::cout << fmt::format(
        "forms: {}, proposals: {}, overlapping a widget: {}, names taken: {}; widgets only we place: {}, "
        "only qpdf places: {}\n",
        files, proposals, overlapping, clashing, ours_only, peer_only);
    // The failures above already name each case; these totals state the rule for the corpus as a
    // whole.
    EXPECT_EQ(overlapping, 0u);
    EXPECT_EQ(clashing, 0u);
}

// Three underscores are the least that count as a blank: "___" passes, while "__" and "___a" do
// not.
bool underscores(const std::string& t) {
    return t.size() >= 3 && t.find_first_not_of('_') == std::string::npos;
}

// Whether the page draws a blank under the widget: a box of about its size
// holding most of it, a rule along its bottom under at least half its
// width, or an underscore run across it.
bool sits_on_blank(const dovel_forms::detect::Shapes& shapes, const std::vector<js::PageWord>& words,
                   const Box& w) {
    const double ww = w[2] - w[0], wh = w[3] - w[1];
    // Written as a negation so that a NaN size is turned away along with an empty or inverted
    // rectangle.
    if (!(ww > 0 && wh > 0)) return false;
    // A widget of 100 by 20 has an area of 2000, so a box must share at least 1000 with it and
    // measure at most 8000 itself. The upper limit keeps a page border or a table frame from
    // counting as the blank of each widget inside it.
    for (const Box& b : shapes.boxes) {
        const double ix = std::min(b[2], w[2]) - std::max(b[0], w[0]);
        const double iy = std::min(b[3], w[3]) - std::max(b[1], w[1]);
        const double area = (b[2] - b[0]) * (b[3] - b[1]);
        if (ix > 0 && iy > 0 && ix * iy >= 0.5 * ww * wh && area <= 4 * ww * wh) return true;
    }
    // The rule's lower edge may lie from 4 units below the widget's bottom up to its middle: for a
    // widget from 700 to 720, between 696 and 710. A rule off to one side has a negative shared
    // width and fails the last test.
    for (const auto& r : shapes.rules) {
        const double ix = std::min(r[2], w[2]) - std::max(r[0], w[0]);
        if (r[1] >= w[1] - 4 && r[1] <= w[1] + wh / 2 && ix >= ww / 2) return true;
    }
    for (const auto& word : words)
        if (underscores(word.text) && dovel_forms::detect::overlaps(word.rect, w)) return true;
    return false;
}

// The drawn blanks must be judged before the fields are deleted, because the wanted widgets come
// from the untouched form. Detection then runs on the same session document after the deletion,
// and the two lists are matched by page and overlap.
TEST(DetectFieldsCorpus, DeletedTextFieldsAreFoundAgain) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::size_t eligible = 0, found = 0, extra = 0;
    std::string table;
    for (const auto& file : dovel_testing::corpus_pdfs("forms-acro")) {
        SCOPED_TRACE(file.filename().string());
        auto peer = peer_widgets(file);
        ASSERT_TRUE(peer);
        Session s;
        auto id = open_file(s, file);
        ASSERT_TRUE(id);
        // Which removed text widgets sit on a drawn blank, from the
        // original's content and words.
        const document::Document* doc = s.get(*id);
        std::vector<PeerWidget> wanted;
        {
            // Shapes and words are worked out once per page, when its first text widget comes up,
            // and shared by the others. The map and the renderer end with this block, ahead of the
            // edit below.
            std::map<std::uint64_t, std::pair<dovel_forms::detect::Shapes, std::vector<js::PageWord>>> pages;
            auto renderer = dovel_render::raster::PageRenderer(doc->display_bytes, dovel_render::raster::RenderConfig{});
            for (const auto& w : *peer) {
                // The page number comes from qpdf, so it is checked against our page count before
                // it indexes the page list.
                if (!w.text || w.page >= doc->info().pages.size()) continue;
                if (!pages.contains(w.page)) {
                    auto& entry = pages[w.page];
                    entry.first = dovel_forms::detect::page_shapes(doc->editor->cos, w.page);
                    auto text = renderer.render(dovel_render::raster::RenderRequest::text(w.page));
                    // If the text cannot be rendered the word list stays empty, and widgets on
                    // that page can then qualify through boxes and rules but not through
                    // underscore runs.
                    if (!text.error && text.text) entry.second = js::page_words(*text.text, doc->info().pages[w.page]);
                }
                if (sits_on_blank(pages[w.page].first, pages[w.page].second, w.rect)) wanted.push_back(w);
            }
        }
        // The copy without fields.
        std::vector<std::string> names;
        if (doc->fields)
            for (const auto& f : *doc->fields) names.push_back(f.name);
        // The names were copied out first, so the batch does not depend on the field list it
        // empties. A form in which we read no fields goes on to detection unedited.
        if (!names.empty()) {
            edit::Batch batch{"Delete fields", {}};
            for (const auto& n : names) batch.edits.emplace_back(edit::DeleteField{n});
            auto deleted = s.apply(*id, edit::Edit(std::move(batch)));
            ASSERT_TRUE(deleted) << deleted.error().message();
        }
        const auto again = s.detect_fields(*id, {});
        std::size_t here = 0;
        std::vector<bool> used(again.size(), false);
        for (const auto& w : wanted) {
            bool hit = false;
            // The loop goes on after a hit, so each proposal touching the widget is marked as
            // used. One proposal may likewise answer for several widgets; the count is of widgets
            // found, not of matched pairs.
            for (std::size_t i = 0; i < again.size(); ++i)
                if (again[i].first == w.page && dovel_forms::detect::overlaps(again[i].second.rect, w.rect)) {
                    hit = true;
                    used[i] = true;
                }
            here += hit;
        }
        std::size_t unmatched = 0;
        // Proposals that touch no wanted widget are counted, including those over a removed widget
        // that was not text or sat on no drawn blank.
        for (std::size_t i = 0; i < again.size(); ++i) unmatched += !used[i];
        const bool excused = kRefoundExcused.contains(file.filename().string());
        if (!excused) {
            eligible += wanted.size();
            found += here;
            extra += unmatched;
        }
        // A form with no wanted widget and no proposal gets no row in the printed table.
        if (!wanted.empty() || !again.empty())
            table += fmt::format("  {}: {} of {} found again, {} proposals beside no old widget{}\n",
                                 file.filename().string(), here, wanted.size(), unmatched,
                                 excused ? " (excused)" : "");
    }
    // With nothing eligible the share is 1, which avoids dividing by zero and lets the test pass.
    // Otherwise 61 found of 100 passes and 59 of 100 fails.
    const double share = eligible ? static_cast<double>(found) / static_cast<double>(eligible) : 1.0;
    std::cout << table
              << fmt::format("text widgets on drawn blanks: {}, found again: {} ({:.1f}%); proposals beside no old "
                             "widget: {}\n",
                             eligible, found, 100 * share, extra);
    EXPECT_GE(share, kRefoundShare);
}

}  // namespace detect_fields_corpus_test
}  // namespace dovel_engine::session
