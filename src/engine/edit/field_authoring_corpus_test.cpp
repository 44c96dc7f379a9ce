// Form authoring on real files, checked with qpdf and pdftoppm: fields of
// every kind added to each basic and text file, every field deleted from
// each AcroForm file, and the display copy of each form whose widgets need
// drawing shown against qpdf's own generated appearances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "annot/lookup.h"
#include "annot/render_compare.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "forms/appearances.h"
#include "forms/read/reader.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"

namespace dovel_engine::edit::run {
namespace field_authoring_corpus_test {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_forms::author::NewField;
namespace tu = dovel_annot::test_util;

// A shard starts at its own number and steps by the shard count, so with 4 shards number 1 takes
// files 1, 5, 9 and so on. The shards together cover each file once.
constexpr std::size_t kAddShards = 4;
constexpr std::size_t kDeleteShards = 2;
constexpr std::size_t kDisplayShards = 2;
// Share of widgets with a value that qpdf's generated appearances show and
// the display copy must show too.
constexpr double kDisplayShownShare = 0.95;

// Gives a path such as "damaged/name.pdf". It is more than a label: the table test reads the
// category from its start, and display_excused uses it as a key.
std::string corpus_name(const std::filesystem::path& p) {
    return std::filesystem::relative(p, dovel_testing::corpus_dir()).string();
}

// Null when the file cannot be read. The tests assert on the corpus files, so an unreadable one
// fails the shard instead of being skipped.
std::shared_ptr<const std::vector<std::uint8_t>> load_bytes(const std::filesystem::path& p) {
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// Warnings fail as well, since qpdf gives them a code of their own, 3.
bool checks_clean(const std::filesystem::path& file) {
    return dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120).exit_code == 0;
}

// Asks the same question about a corpus file as it came, which decides whether its saved copy can
// be expected to pass.
bool original_checks_clean(const std::filesystem::path& file) {
    return dovel_testing::peer_run({"qpdf", "--check", file.string()}, 120).exit_code == 0;
}

// Records no failure itself: a writer error and a file that cannot be written both give nullopt,
// and the callers assert on it. The same name is used again for the next file, so a result must be
// examined before that.
std::optional<std::filesystem::path> saved_in_full(const Document& doc,
                                                   const dovel_testing::TempDir& dir,
                                                   const std::string& name) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261228000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return std::nullopt;
    const auto file = dir / name;
    if (!dovel_testing::write_file(file, out->data(), out->size())) return std::nullopt;
    return file;
}

// qpdf's acroform listing: one entry per widget.
std::optional<nlohmann::json> qpdf_form_fields(const std::filesystem::path& file) {
    auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=acroform", file.string()},
                                       "", 120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    auto j = nlohmann::json::parse(run.out, nullptr, false);
    if (j.is_discarded() || !j.contains("acroform")) return std::nullopt;
    // A form without a list of fields gives an empty array, which the callers read as no widgets.
    // That differs from nullopt, which means that qpdf gave no usable answer.
    return j["acroform"].value("fields", nlohmann::json::array());
}

// The kind qpdf reports for one widget entry, in our tool's words.
std::string qpdf_kind(const nlohmann::json& f) {
    const std::string type = f.value("fieldtype", "");
    const auto flags = f.value("fieldflags", std::uint64_t{0});
    if (type == "/Tx") return "text";
    if (type == "/Sig") return "signature";
    // Combo boxes and lists share one field type; the combo flag tells them apart.
    if (type == "/Ch") return flags & dovel_forms::kFlagCombo ? "combo" : "list";
    if (type == "/Btn") {
        // Check boxes, radio buttons and push buttons share /Btn. qpdf marks the first two, and
        // what is left counts as a push button.
        if (f.value("ischeckbox", false)) return "checkbox";
        if (f.value("isradiobutton", false)) return "radio";
        return "button";
    }
    // An unknown type is returned as it stands, so it matches none of the expected kinds and the
    // check fails.
    return type;
}

// ---- adding one field of every kind ----

struct Planned {
    NewField field;
    std::string kind;  // as qpdf reports it
};

// The position in this list sets the place on the page, and the first radio button must come
// before the second, which joins its group. Ten entries therefore give nine field names.
std::vector<Planned> every_kind() {
    return {
        {NewField::Text{false}, "text"},
        {NewField::Date{}, "text"},
        {NewField::CheckBox{}, "checkbox"},
        {NewField::Radio{"A", std::nullopt}, "radio"},
        {NewField::Radio{"B", std::nullopt}, "radio"},  // joins the first
        {NewField::Combo{{"one", "two"}, false}, "combo"},
        {NewField::List{{"red", "green", "blue"}, false}, "list"},
        {NewField::Button{"Go"}, "button"},
        {NewField::Image{}, "button"},
        {NewField::Signature{}, "signature"},
    };
}

class AddEveryKindCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AddEveryKindCorpus, SavedFieldsListAndShow) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    std::vector<std::filesystem::path> files;
    for (const char* category : {"basic", "text"})
        for (auto& p : dovel_testing::corpus_pdfs(category)) files.push_back(std::move(p));
    dovel_testing::TempDir dir;
    std::size_t tried = 0, listed = 0, widgets = 0, shown = 0, blank_images = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kAddShards) {
        const auto& path = files[i];
        const std::string name = corpus_name(path);
        auto bytes = load_bytes(path);
        ASSERT_TRUE(bytes) << name;
        auto opened = Document::open(bytes);
        // The saved copy must pass qpdf --check without warnings, so files whose original does not
        // pass are left out before they are counted.
        if (!opened || opened->security || !original_checks_clean(path)) continue;
        const auto pages = dovel_model::pages(*opened);
        if (pages.empty()) continue;
        ++tried;
        SCOPED_TRACE(name);
        Document doc = opened->clone();
        const auto before = dovel_forms::read::fields(doc);
        // The names the file had at the start, needed to tell its own fields from the added ones.
        std::set<std::string> old_names;
        for (const auto& f : before) old_names.insert(f.name);

        // Two columns of five rows inside the crop box of page 1.
        const auto crop = pages[0].crop(doc);
        const double w = crop[2] - crop[0], h = crop[3] - crop[1];
        // On a page of 612 by 792 a grid cell is 306 by 158.4, so the upper limits apply and a
        // widget gets 120 by 20. On smaller pages it shrinks with the cell and keeps a gap of 8 to
        // its neighbours.
        const double cell_w = std::min(120.0, w / 2 - 8), cell_h = std::min(20.0, h / 5 - 8);
        ASSERT_GE(std::min(cell_w, cell_h), 4.0) << "page 1 is too small for ten widgets";
        EditCtx ctx;
        std::map<std::string, std::string> expected;  // name -> kind
        std::vector<std::array<double, 4>> rects;
        std::optional<std::string> group;
        const auto plan = every_kind();
        for (std::size_t k = 0; k < plan.size(); ++k) {
            // k % 2 picks the column and k / 2 the row, counted down from the top because y grows
            // upwards. On a page of 612 by 792 with its corner at 0, k = 5 is column 1, row 2: x
            // is 310 and top is 471.2.
            const double x = crop[0] + 4 + static_cast<double>(k % 2) * (w / 2);
            const double top = crop[3] - 4 - static_cast<double>(k / 2) * (h / 5);
            const bool square = plan[k].kind == "checkbox" || plan[k].kind == "radio";
            // Check boxes and radio buttons are made square, as wide as the cell is high.
            const double fw = square ? cell_h : cell_w;
            const std::array<double, 4> rect{x, top - cell_h, x + fw, top};
            NewField field = plan[k].field;
            // group is still empty at the first radio button, which therefore starts a group of
            // its own. The second is given the name found for the first.
            if (auto* r = std::get_if<NewField::Radio>(&field.v); r && group) r->group = group;
            auto added = run_edit(doc, Edit(AddField{std::nullopt, field, 0, rect}), ctx);
            ASSERT_TRUE(added) << "kind " << k << ": " << added.error().message();
            // The fields are added without a name, so the name chosen is found by elimination: it
            // is the one neither in the file before nor noted in an earlier round. The second
            // radio button brings no new name and leaves expected as it was.
            for (const auto& f : dovel_forms::read::fields(doc)) {
                if (old_names.contains(f.name) || expected.contains(f.name)) continue;
                expected[f.name] = plan[k].kind;
                if (plan[k].kind == "radio") group = f.name;
            }
            rects.push_back(rect);
        }
        ASSERT_EQ(expected.size(), plan.size() - 1)
            << "the second radio button joins the first's group";
        auto file = saved_in_full(doc, dir, "added.pdf");
        ASSERT_TRUE(file);
        EXPECT_TRUE(checks_clean(*file)) << "qpdf --check fails on the saved file";

        // Both ways: every added field is listed with its kind, and qpdf
        // lists no new name that we did not add.
        auto listing = qpdf_form_fields(*file);
        ASSERT_TRUE(listing) << "qpdf --json gives no acroform";
        // A set for each name, because qpdf lists a field once per widget. The radio group comes
        // twice with the same kind and so still equals the set with just "radio".
        std::map<std::string, std::set<std::string>> seen;
        std::map<std::string, std::size_t> widget_count;
        for (const auto& f : *listing) {
            const std::string full = f.value("fullname", "");
            seen[full].insert(qpdf_kind(f));
            ++widget_count[full];
        }
        bool all = true;
        for (const auto& [n, kind] : expected) {
            // contains comes first so that seen[n] does not add an empty entry for a name qpdf
            // never listed.
            const bool ok = seen.contains(n) && seen[n] == std::set<std::string>{kind};
            EXPECT_TRUE(ok) << n << " is not listed by qpdf as " << kind;
            all = all && ok;
        }
        EXPECT_EQ(widget_count[*group], 2u) << "the radio group lists both buttons";
        for (const auto& [n, kinds] : seen)
            EXPECT_TRUE(expected.contains(n) || old_names.contains(n))
                << "qpdf lists a field we did not add: " << n;
        listed += all;

        // Each new widget shows ink where pdftoppm draws the annotations
        // and not where it hides them.
        auto with = tu::poppler_page(*file, 1, true, dir.path());
        // The same page drawn a second time without annotations. Where the two pictures differ, an
        // annotation was drawn, whatever the page itself shows there.
        auto without = tu::poppler_page(*file, 1, false, dir.path());
        ASSERT_TRUE(with && without) << "pdftoppm cannot draw page 1";
        const unsigned rotation = pages[0].rotation(doc);
        for (std::size_t k = 0; k < rects.size(); ++k) {
            // An image button has neither border nor background (its MK is
            // << /TP 1 >>): it draws nothing until a picture is set.
            if (plan[k].field.get<NewField::Image>()) {
                // Counted apart from the other widgets, so that the final comparison of shown with
                // widgets can demand equality.
                ++blank_images;
                continue;
            }
            ++widgets;
            // Turns the rectangle from page units into pixels. The crop box and the rotation are
            // both needed, since the picture shows the page cropped and turned.
            const auto box = tu::pixel_box(rects[k], crop, rotation);
            const bool ink = tu::differing(*with, *without, box) > 0;
            EXPECT_TRUE(ink) << "widget " << k << " (" << plan[k].kind << ") shows no ink";
            shown += ink;
        }
    }
    std::cout << fmt::format(
        "shard {}: {} files, {} with every field listed by qpdf; {} widgets, {} shown; {} image "
        "buttons left "
        "blank\n",
        GetParam(), tried, listed, widgets, shown, blank_images);
    EXPECT_EQ(listed, tried);
    EXPECT_EQ(shown, widgets);
}

// The end of the range is not included, so the shards are numbered 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, AddEveryKindCorpus, ::testing::Range<std::size_t>(0, kAddShards));

// ---- deleting every field ----

std::optional<Dict> form_of(const Document& doc) {
    // Goes from the trailer to the catalog and on to the form. A missing or unusable step gives
    // nullopt, so a file without a form is not an error here.
    auto root = doc.trailer.reference("Root");
    if (!root) return std::nullopt;
    auto catalog = doc.get(root->num, root->generation);
    const Dict* c = catalog->as_dict();
    if (!c || !c->get("AcroForm")) return std::nullopt;
    auto form = doc.resolve(*c->get("AcroForm"));
    if (!form->as_dict()) return std::nullopt;
    // Returns the dictionary by value, so the result does not depend on the local object it was
    // read from.
    return *form->as_dict();
}

class DeleteEveryFieldCorpus : public ::testing::TestWithParam<std::size_t> {};

// Whether anything is left is asked in three ways on the saved file: qpdf's list of form fields,
// the annotations of each page, and the form's CO array.
TEST_P(DeleteEveryFieldCorpus, NothingIsLeftBehind) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const auto files = dovel_testing::corpus_pdfs("forms-acro");
    dovel_testing::TempDir dir;
    std::size_t tried = 0, emptied = 0, deleted = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kDeleteShards) {
        const auto& path = files[i];
        const std::string name = corpus_name(path);
        auto bytes = load_bytes(path);
        ASSERT_TRUE(bytes) << name;
        auto opened = Document::open(bytes);
        if (!opened || opened->security) continue;
        ++tried;
        SCOPED_TRACE(name);
        Document doc = opened->clone();
        EditCtx ctx;
        // Two fields may share one full name: a deletion takes the first, so
        // names are deleted until none is left (each deletion must remove
        // something).
        for (auto fields = dovel_forms::read::fields(doc); !fields.empty();) {
            const std::string n = fields.front().name;
            auto gone = run_edit(doc, Edit(DeleteField{n}), ctx);
            ASSERT_TRUE(gone) << n << ": " << gone.error().message();
            ++deleted;
            auto after = dovel_forms::read::fields(doc);
            // The fields are read again after each deletion and must have become fewer. This is
            // also what makes the loop end: a deletion that reported success without removing
            // anything would otherwise go on for ever.
            ASSERT_LT(after.size(), fields.size()) << "deleting " << n << " removed nothing";
            fields = std::move(after);
        }
        auto file = saved_in_full(doc, dir, "deleted.pdf");
        ASSERT_TRUE(file);
        // The original is checked just when the saved file fails: a file that did not pass before
        // the edit is not expected to pass after it.
        EXPECT_TRUE(checks_clean(*file) || !original_checks_clean(path))
            << "qpdf --check fails on the saved file";
        auto listing = qpdf_form_fields(*file);
        ASSERT_TRUE(listing) << "qpdf --json fails";
        EXPECT_TRUE(listing->empty())
            << "qpdf still lists " << listing->size() << " widgets, the first "
            << (listing->empty() ? "" : listing->front().value("fullname", ""));
        // Read back from the disk, so the checks below see what was written and not the document
        // in memory.
        auto reread = Document::open(load_bytes(*file));
        ASSERT_TRUE(reread);
        // A widget can remain in a page's annotations after its field has left the form, and a
        // listing that starts from the form may not show it. So the pages are searched separately.
        std::size_t widgets_left = 0;
        for (const auto& page : dovel_model::pages(*reread))
            for (const Object& item : dovel_annot::lookup::annots(*reread, page.reference)) {
                auto d = reread->resolve(item);
                const Dict* a = d->as_dict();
                if (a && a->name("Subtype") == std::optional<std::string_view>("Widget"))
                    ++widgets_left;
            }
        EXPECT_EQ(widgets_left, 0u) << "page Annots still hold widgets";
        // CO lists the fields in their order of calculation. It may be absent, but if it is there
        // it must be empty, as an entry would refer to a deleted field.
        if (auto form = form_of(*reread); form && form->get("CO")) {
            auto co = reread->resolve(*form->get("CO"));
            EXPECT_TRUE(co->as_array() && co->as_array()->empty()) << "CO is not empty";
        }
        emptied += listing->empty() && widgets_left == 0;
    }
    std::cout << fmt::format(
        "shard {}: {} forms, {} fields deleted, {} left with no field or widget\n", GetParam(),
        tried, deleted, emptied);
    EXPECT_EQ(emptied, tried);
}

INSTANTIATE_TEST_SUITE_P(Shards, DeleteEveryFieldCorpus,
                         ::testing::Range<std::size_t>(0, kDeleteShards));

// ---- a table of text fields added in one batch ----

constexpr std::size_t kTableShards = 2;

// The date is fixed so that two saves of equal documents can be compared byte for byte. A failed
// write gives an empty vector, so a failure on one side shows up as a difference.
std::vector<std::uint8_t> table_saved_bytes(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261228000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    return out ? std::vector<std::uint8_t>(out->begin(), out->end()) : std::vector<std::uint8_t>{};
}

// A batch of 12 cells on the first page, and a batch of two cells followed
// by the name of the file's first field (refused where the form has one):
// the batch answers and saves exactly what adding each cell on its own
// does, on every form file and every damaged file; each clean form's table
// passes qpdf --check.
class FieldTableBatchCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FieldTableBatchCorpus, BatchEqualsOneByOne) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::vector<std::filesystem::path> files;
    // Damaged files are included because the two ways must agree there as well, even if what they
    // agree on is a refusal.
    for (const char* category : {"forms-acro", "forms-xfa", "damaged"})
        for (auto& p : dovel_testing::corpus_pdfs(category)) files.push_back(std::move(p));
    dovel_testing::TempDir dir;
    std::size_t tried = 0, same = 0, refused = 0, checked = 0, clean = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kTableShards) {
        const auto& path = files[i];
        const std::string name = corpus_name(path);
        auto bytes = load_bytes(path);
        ASSERT_TRUE(bytes) << name;
        auto opened = Document::open(bytes);
        if (!opened || opened->security) continue;
        SCOPED_TRACE(name);
        ++tried;
        const auto fields = dovel_forms::read::fields(*opened);
        std::vector<Edit> cells, clashing;
        // Three rows of four cells, each 40 by 12, set 45 apart across and 15 apart up the page.
        // The last one, r = 2 and c = 3, is Cell_3_4 with the rectangle 155, 50, 195, 62.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                const double x = 20 + c * 45, y = 20 + r * 15;
                cells.emplace_back(AddField{fmt::format("Cell_{}_{}", r + 1, c + 1), NewField::Text{false}, 0,
                                            {x, y, x + 40, y + 12}});
            }
        // Two good cells come before the clashing name, so the refusal falls in the middle of the
        // batch, after something has already been added.
        clashing = {cells[0], cells[1]};
        // In a file without fields there is no name to clash with, and this batch is then just the
        // two cells.
        if (!fields.empty())
            clashing.emplace_back(AddField{fields.front().name, NewField::Text{false}, 0, {20, 60, 60, 72}});
        bool all_same = true;
        for (const auto* batch : {&cells, &clashing}) {
            // Each way has its own clone and its own context, so neither sees anything the other
            // has done.
            Document alone = opened->clone(), batched = opened->clone();
            EditCtx ctx_alone, ctx_batched;
            std::string answer_alone = "ok";
            for (const Edit& e : *batch) {
                if (auto r = run_edit(alone, e, ctx_alone); !r) {
                    answer_alone = r.error().message();
                    // Adding stops at the first refusal, because the batch is expected to stop
                    // there too.
                    break;
                }
            }
            auto r = run_edit(batched, Edit(Batch{"Add text field table", *batch}), ctx_batched);
            const std::string answer_batched = r ? "ok" : r.error().message();
            EXPECT_EQ(answer_batched, answer_alone) << (batch == &cells ? "cells" : "clashing");
            // Compared after a refusal as well: the batch must then leave the same document as
            // adding one by one, with the two cells that came before the clash.
            const bool equal = table_saved_bytes(batched) == table_saved_bytes(alone);
            EXPECT_TRUE(equal) << "the saved files differ";
            all_same = all_same && equal && answer_batched == answer_alone;
            if (batch == &clashing && !r) ++refused;
            // The original is checked last in this condition, so that qpdf is not started for
            // files the earlier parts already rule out. The category is read from the start of the
            // name.
            if (batch == &cells && r && name.starts_with("forms-acro") && original_checks_clean(path)) {
                ++checked;
                auto file = saved_in_full(batched, dir, "table.pdf");
                ASSERT_TRUE(file);
                const bool ok = checks_clean(*file);
                EXPECT_TRUE(ok) << "qpdf --check fails on the saved table";
                clean += ok;
            }
        }
        same += all_same;
    }
    std::cout << fmt::format(
        "shard {}: {} files, {} with identical answers and bytes, {} clashing names refused, "
        "{}/{} clean forms' tables pass qpdf --check\n",
        GetParam(), tried, same, refused, clean, checked);
    EXPECT_EQ(same, tried);
    EXPECT_EQ(clean, checked);
}

INSTANTIATE_TEST_SUITE_P(Shards, FieldTableBatchCorpus, ::testing::Range<std::size_t>(0, kTableShards));

// ---- display copies against qpdf's generated appearances ----

bool has_normal_appearance(const Document& doc, ObjRef widget) {
    auto o = doc.get(widget.num, widget.generation);
    // The dictionary is taken from the object itself or, if the object is a stream, from the
    // stream.
    const Dict* d =
        o->as_dict() ? o->as_dict() : (o->as_stream() ? &o->as_stream()->dict : nullptr);
    if (!d || !d->get("AP")) return false;
    auto ap = doc.resolve(*d->get("AP"));
    // An AP entry alone is not enough: it must hold N, the normal appearance.
    return ap->as_dict() && ap->as_dict()->get("N");
}

// Whether widget `i` has a value to show: a check box or radio button when
// it is the one switched on, a text or choice field when its value is not
// empty; push buttons and signatures hold none.
bool shows_value(const dovel_forms::Field& f, std::size_t i) {
    using dovel_forms::FieldKind;
    // Asked for the single widget, since the widgets of one field can differ: in a radio group one
    // may be on while the rest are off.
    if (f.kind == FieldKind::CheckBox || f.kind == FieldKind::Radio) return f.widget_on(i);
    if (f.kind == FieldKind::PushButton || f.kind == FieldKind::Signature) return false;
    // Just the first value is looked at, so a list whose first selected value is empty counts as
    // showing nothing.
    return !f.values.empty() && !f.values.front().empty();
}

// Pixels each widget changes on its page, pdftoppm drawing the annotations
// against hiding them; keyed by widget reference.
std::map<ObjRef, std::size_t> widget_ink(
    const std::filesystem::path& file, const Document& doc,
    const std::vector<std::pair<ObjRef, std::pair<std::size_t, std::array<double, 4>>>>& widgets,
    const std::filesystem::path& dir) {
    std::map<ObjRef, std::size_t> out;
    const auto pages = dovel_model::pages(doc);
    // Keeps both pictures of a page, so pdftoppm runs twice for a page and not twice for each
    // widget on it.
    std::map<std::size_t, std::pair<tu::Image, tu::Image>> renders;
    for (const auto& [ref, where] : widgets) {
        const auto [page, rect] = where;
        // A widget whose page this document does not have gets no entry in the result. The caller
        // takes a missing entry as no ink.
        if (page >= pages.size()) continue;
        if (!renders.contains(page)) {
            // Pages are indexed from 0 here, while pdftoppm counts from 1.
            const int number = static_cast<int>(page) + 1;
            auto with = tu::poppler_page(file, number, true, dir);
            auto without = tu::poppler_page(file, number, false, dir);
            if (!with || !without) continue;
            renders.emplace(page, std::pair{std::move(*with), std::move(*without)});
        }
        const auto& [with, without] = renders.at(page);
        const auto box = tu::pixel_box(rect, pages[page].crop(doc), pages[page].rotation(doc));
        out[ref] = tu::differing(with, without, box);
    }
    return out;
}

// Widgets the display copy draws but pdftoppm does not show, by file and
// object number, with the cause.
const std::map<std::pair<std::string, std::uint32_t>, std::string>& display_excused() {
    static const std::string kBadFields =
        "the form's Fields is not an array and NeedAppearances is true: poppler, unable to read "
        "the form, "
        "replaces the drawn radio button with an appearance of its own that fails on the font "
        "(qpdf's copy turns "
        "NeedAppearances off and keeps the file's own appearance)";
    // The key is the name corpus_name gives and the object number of the widget, so an entry
    // excuses one widget and not the whole file.
    static const std::map<std::pair<std::string, std::uint32_t>, std::string> list = {
        {{"damaged/qpdf_form-bad-fields-array.pdf", 16}, kBadFields},
        {{"damaged/qpdf_form-bad-fields-array.pdf", 33}, kBadFields},
    };
    return list;
}

class DisplayCopyCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DisplayCopyCorpus, FieldsShowWhereQpdfDrawsThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const auto files = dovel_testing::corpus_pdfs();
    dovel_testing::TempDir dir;
    std::size_t forms = 0, peer_shown = 0, both_shown = 0, ours_only = 0, recalled = 0,
                excused_seen = 0;
    std::vector<std::string> unshown;
    for (std::size_t i = GetParam(); i < files.size(); i += kDisplayShards) {
        const auto& path = files[i];
        const std::string name = corpus_name(path);
        auto bytes = load_bytes(path);
        ASSERT_TRUE(bytes) << name;
        auto opened = Document::open(bytes);
        if (!opened || opened->security) continue;
        const auto fields = dovel_forms::read::fields(*opened);
        if (fields.empty()) continue;
        // A form is of interest if it asks for its appearances to be made or if at least one of
        // its widgets has no normal appearance; the others are skipped below, as there is nothing
        // to draw.
        const bool need = dovel_forms::appearances::need_appearances(*opened);
        std::vector<std::pair<ObjRef, std::pair<std::size_t, std::array<double, 4>>>> valued;
        bool lacking = false;
        for (const auto& f : fields)
            for (std::size_t k = 0; k < f.widgets.size(); ++k) {
                const auto& w = f.widgets[k];
                lacking = lacking || !has_normal_appearance(*opened, w.reference);
                // The ink comparison needs a widget with a value, a known page and no hidden flag.
                // The search for missing appearances above takes in the others too.
                if (shows_value(f, k) && w.page && !w.hidden)
                    valued.push_back({w.reference, {*w.page, w.rect}});
            }
        if (!need && !lacking) continue;
        ++forms;
        SCOPED_TRACE(name);

        dovel_forms::appearances::FieldAppearanceCache cache;
        auto first = dovel_forms::appearances::with_field_appearances_cached(*opened, cache);
        const auto entries = cache.size();
        const auto stored = cache.stored_bytes();
        // Made with the same document and cache, so it should find everything already there. An
        // unchanged number of entries and of stored bytes shows that nothing was drawn again.
        auto second = dovel_forms::appearances::with_field_appearances_cached(*opened, cache);
        EXPECT_EQ(first.has_value(), second.has_value());
        EXPECT_EQ(cache.size(), entries) << "the second call drew again";
        EXPECT_EQ(cache.stored_bytes(), stored) << "the second call drew again";
        recalled += cache.size() == entries && cache.stored_bytes() == stored;
        // Placed after the cache check, so forms without a visible value still count in recalled,
        // which must equal forms at the end.
        if (valued.empty()) continue;

        // Without a display copy the document as opened is what would be shown, so that is what is
        // measured.
        const Document& shown_doc = first ? *first : *opened;
        auto ours = saved_in_full(shown_doc, dir, "display.pdf");
        ASSERT_TRUE(ours);
        const auto peer = dir / "generated.pdf";
        auto generated = dovel_testing::run_tool(
            {"qpdf", "--generate-appearances", path.string(), peer.string()}, "", 120);
        // Where qpdf cannot generate appearances there is nothing to compare with. Warnings (3)
        // still leave a usable file.
        if (generated.exit_code != 0 && generated.exit_code != 3) continue;
        auto peer_doc = Document::open(load_bytes(peer));
        ASSERT_TRUE(peer_doc);
        const auto our_ink = widget_ink(*ours, shown_doc, valued, dir.path() / "");
        // Both calls take their keys from valued, so the two results can be matched by reference.
        // The page boxes and rotations come from the document that was drawn.
        const auto peer_ink = widget_ink(peer, *peer_doc, valued, dir.path() / "");
        for (const auto& [ref, where] : valued) {
            const bool theirs = peer_ink.contains(ref) && peer_ink.at(ref) > 0;
            const bool mine = our_ink.contains(ref) && our_ink.at(ref) > 0;
            // An excused widget is left out of the share, but it must still fail to show. Once it
            // does show, the test fails and the entry has to be removed from the list.
            if (auto why = display_excused().find({name, ref.num});
                why != display_excused().end()) {
                ++excused_seen;
                EXPECT_FALSE(mine) << ref.display() << " shows now: " << why->second;
                continue;
            }
            peer_shown += theirs;
            both_shown += theirs && mine;
            ours_only += mine && !theirs;
            // Collected and printed at the end, so a low share can be traced to the widgets that
            // cause it.
            if (theirs && !mine) unshown.push_back(fmt::format("{} {}", name, ref.display()));
        }
    }
    // With 200 widgets shown by qpdf's copy and 192 of those by the display copy the share is
    // 0.96, which passes; 189 would give 0.945 and fail. When qpdf's copy shows none the share is
    // set to 1, which avoids a division by zero.
    const double share =
        peer_shown ? static_cast<double>(both_shown) / static_cast<double>(peer_shown) : 1.0;
    std::cout << fmt::format(
        "shard {}: {} forms to draw, {} cached second calls drew nothing; {} valued widgets shown "
        "by qpdf's "
        "appearances, {} of them by the display copy ({:.1f}%), {} shown by the display copy only; "
        "{} excused\n",
        GetParam(), forms, recalled, peer_shown, both_shown, 100 * share, ours_only, excused_seen);
    for (const auto& u : unshown) std::cout << "  not shown: " << u << "\n";
    EXPECT_EQ(recalled, forms);
    EXPECT_GE(share, kDisplayShownShare);
}

INSTANTIATE_TEST_SUITE_P(Shards, DisplayCopyCorpus,
                         ::testing::Range<std::size_t>(0, kDisplayShards));

}  // namespace field_authoring_corpus_test
}  // namespace dovel_engine::edit::run
