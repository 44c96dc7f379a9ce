// The pipeline on every dynamic form of the corpus's XFA forms: each lays
// out into its own document, saves to a file qpdf --check accepts, with as
// many pages as pdfinfo counts and the report says, reads back as laid out
// (not laid out again, the same report from its marker), uses only standard
// fonts (pdffonts), lists the report's terminal fields each with its SOM path
// (qpdf's JSON of the form), pdftotext finds the words of the template's
// draw texts, and every bound field's value is the datasets value xmllint
// reads at its data path (and the datasets reader gives it back).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "fonts/win_ansi.h"
#include "testing/corpus.h"
#include "xfa/data/values.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/model.h"
#include "xfa/parse.h"
#include "xfa/packets.h"
#include "xfa/pdf/strip.h"
#include "xfa/pdf_testing.h"
#include "xfa/script.h"
#include "xfa/text.h"

namespace {

namespace render_corpus {

using dovel_cos::document::Document;
namespace model = dovel_xfa::model;

// The words of the template's draw texts (outside page areas), WinAnsi only.
void draw_words(const std::vector<model::Node>& nodes, std::vector<std::string>& out, std::size_t depth) {
    // Bounds the recursion: nodes nested more than 64 levels down add no words, which only makes
    // the later search ask for less.
    if (depth > 64) return;
    for (const auto& n : nodes) {
        // A node that is not visible is passed over with its whole subtree, since its words are
        // not expected on the page.
        if (n.common().presence != model::Presence::Visible) continue;
        // Only subforms and areas are entered. Draws held by other kinds of node are not
        // collected.
        if (const auto* s = n.as<model::Subform>()) draw_words(s->children, out, depth + 1);
        if (const auto* a = n.as<model::Area>()) draw_words(a->children, out, depth + 1);
        if (const auto* d = n.as<model::Draw>()) {
            // The value is a variant, so at most one of the next two tests sets the text. A draw
            // with another kind of value leaves it empty and adds no words.
            std::string text;
            if (const auto* t = std::get_if<model::Value::Text>(&d->value.v)) text = t->text;
            if (const auto* r = std::get_if<model::Value::Rich>(&d->value.v)) text = r->rich.plain();
            for (const auto w : dovel_xfa::text::split_spaces(text))
                if (dovel_fonts::fits_win_ansi(w)) out.emplace_back(w);
        }
    }
}

// Lets a word be found though pdftotext put spaces inside it: "gar den" becomes "garden". The
// price is that a match may also run across two neighbouring words.
std::string without_spaces(const std::string& s) {
    std::string out;
    for (const auto piece : dovel_xfa::text::split_spaces(s)) out += piece;
    return out;
}


namespace values = dovel_xfa::data::values;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The terminal fields the writer made (each with /DVSom), with their values.
void terminal_fields(const Document& doc, const Object& list, const std::string& prefix,
                     std::vector<values::FieldDatum>& out, std::size_t depth) {
    // The list may be the array itself or a reference to it. `resolved` has to stay in scope, as
    // `array` points into what it holds.
    const auto resolved = doc.resolve(list);
    const auto* array = resolved ? resolved->as_array() : nullptr;
    // The depth limit ends the walk when Kids lead back to a field above them.
    if (!array || depth > 32) return;
    for (const Object& e : *array) {
        // Entries that are not references are skipped, so `d` is set only when `r` is, and `*r`
        // below can be read without another test.
        const auto r = e.as_ref();
        const auto object = r ? doc.get(r->num, r->generation) : nullptr;
        const Dict* d = object ? object->as_dict() : nullptr;
        if (!d) continue;
        const Object* t = d->get("T");
        std::string name = prefix;
        // Builds the full name from the partial ones: prefix "form1" and T "name" give
        // "form1.name". A field without T passes its parent's name on unchanged.
        if (t && t->as_string()) name = (prefix.empty() ? "" : prefix + ".") + t->as_string()->to_text();
        // Without DVSom the field only groups others, so its Kids are walked. With it the field is
        // terminal, and its Kids are not entered, which keeps a radio group's buttons from
        // counting as fields.
        if (!d->contains("DVSom")) {
            if (const Object* kids = d->get("Kids")) terminal_fields(doc, *kids, name, out, depth + 1);
            continue;
        }
        const Object* ft = d->get("FT");
        const std::string_view type = ft && ft->as_name() ? *ft->as_name() : "";
        const Object* ff = d->get("Ff");
        const std::int64_t flags = ff && ff->as_int() ? *ff->as_int() : 0;
        const Object* v = d->get("V");
        // Stays as it is for push buttons and for types other than text, choice and button.
        values::FieldData data{values::FieldData::NoValue{}};
        if (type == "Tx" || type == "Ch") {
            // A choice field with several selections holds an array; its strings are joined by
            // line feeds, so "a" and "b" become "a", a line feed, "b". A missing V gives empty
            // text.
            std::string text;
            if (v && v->as_string()) text = v->as_string()->to_text();
            if (v && v->as_array())
                for (const Object& item : *v->as_array())
                    if (item.as_string()) text += (text.empty() ? "" : "\n") + item.as_string()->to_text();
            data.v = values::FieldData::Text{text};
        } else if (type == "Btn" && (flags & (1 << 16)) == 0) {
            // Bit 16 of the flags, tested above, marks a push button, which holds no value. What
            // is left is a radio group or a check box, with the chosen state's name as its value.
            const std::string state = v && v->as_name() ? values::name_text(*v->as_name()) : "";
            // Bit 15 marks a radio group. A missing state and "Off" both mean that nothing is
            // chosen: no value for a radio group, false for a check box.
            if (flags & (1 << 15))
                data.v = values::FieldData::Radio{state.empty() || state == "Off" ? std::nullopt
                                                                                   : std::optional<std::string>(state)};
            else
                data.v = values::FieldData::Check{!state.empty() && state != "Off"};
        }
        out.push_back({name, std::move(data), *r});
    }
}

// An XPath 1.0 step list to one data node, by local names.
std::string xpath_of(const dovel_xfa::data::DataPath& path) {
    std::string x = "(//*[local-name()='datasets'])[1]/*[local-name()='data'][1]";
    for (const auto& s : path) x += fmt::format("/*[local-name()='{}'][{}]", s.name, s.index + 1);
    return x;
}

// Ends each answer in xmllint's output. It must be text that no data value holds, because the
// output is split at its next occurrence.
constexpr std::string_view kApart = "#~#";

// For each path, whether xmllint finds its node and the node's text, asked
// in batches of one expression each.
std::vector<std::optional<std::string>> xmllint_values(const std::filesystem::path& file,
                                                       const std::vector<dovel_xfa::data::DataPath>& paths) {
    // Gets exactly one entry per path, in the order of `paths`; `check_values` relies on this to
    // match answers by index.
    std::vector<std::optional<std::string>> out;
    // Keeps the expression, which is passed as one command-line argument, to a bounded number of
    // paths: 250 paths take three runs of 100, 100 and 50.
    constexpr std::size_t kBatch = 100;
    for (std::size_t at = 0; at < paths.size(); at += kBatch) {
        // The empty first string lets each path be appended with a leading comma. A path whose
        // node holds "x" then answers "1|x#~#".
        std::string expr = "concat(''";
        const std::size_t end = std::min(paths.size(), at + kBatch);
        for (std::size_t i = at; i < end; ++i) {
            const std::string x = xpath_of(paths[i]);
            expr += fmt::format(",count({}),'|',string({}),'{}'", x, x, kApart);
        }
        expr += ")";
        const auto run = dovel_testing::run_tool({"xmllint", "--xpath", expr, file.string()}, "", 120);
        std::string_view rest = run.out;
        for (std::size_t i = at; i < end; ++i) {
            const std::size_t stop = rest.find(kApart);
            const std::string_view one = rest.substr(0, stop);
            // The first bar ends the count, so bars within the value survive: "1|a|b" gives "a|b".
            const std::size_t bar = one.find('|');
            // The count tells a missing node from an empty one: "0|" gives no value, "1|" an empty
            // string. A failed run or a cut-off answer gives no value either.
            if (run.exit_code != 0 || stop == std::string_view::npos || bar == std::string_view::npos ||
                one.substr(0, bar) == "0")
                out.emplace_back();
            else
                out.emplace_back(std::string(one.substr(bar + 1)));
            // Moves on even when the answer was no value, so that later paths keep their own
            // answers. Once the output runs out, the remaining paths of the batch get none.
            rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop + kApart.size());
        }
    }
    return out;
}

// Sums over the forms checked, not one form's figures. `bound` includes `dates`, so the two are
// subtracted before the share of equal values is judged; `differing` keeps at most 20 lines for
// the printout.
struct ValueCount {
    std::size_t bound = 0, equal = 0, dates = 0, read = 0, read_equal = 0;
    std::vector<std::string> differing;
};

// The fields' values against the datasets, by xmllint and by the reader.
void check_values(const Document& doc, const dovel_xfa::model::Template& form, const std::string& xfa,
                  const std::filesystem::path& dir, const std::string& name, std::uint64_t terminal,
                  ValueCount& count) {
    // Starts from the laid-out document's catalog, and the form dictionary and its field list may
    // each be missing. `fields` is then empty, and the count below reports it.
    const Dict catalog = dovel_xfa::pdf_testing::dict_at(doc, *doc.root());
    const Object* acroform = catalog.get("AcroForm");
    const auto af = acroform ? doc.resolve(*acroform) : nullptr;
    const Object* list = af && af->as_dict() ? af->as_dict()->get("Fields") : nullptr;
    std::vector<values::FieldDatum> fields;
    if (list) terminal_fields(doc, *list, "", fields, 0);
    EXPECT_EQ(fields.size(), terminal) << name << ": terminal fields with their SOM path";
    const auto wanted = values::wanted(doc, fields, &form);
    // Kept in step with `wanted`, so that index i means the same field in `wanted`, `paths` and
    // `theirs`.
    std::vector<dovel_xfa::data::DataPath> paths;
    for (const auto& w : wanted) paths.push_back(w.path);
    const auto file = dir / (name + ".xml");
    // A failed assertion here leaves only this function; the calling test goes on to its next
    // form.
    ASSERT_TRUE(dovel_testing::write_file(file, xfa.data(), xfa.size()));
    const auto theirs = xmllint_values(file, paths);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // No node at that path means that the field has no data to compare, so it does not count
        // as bound.
        if (!theirs[i]) continue;
        ++count.bound;
        // Found by SOM path, since `wanted` names its entries that way.
        const auto ours = std::find_if(fields.begin(), fields.end(), [&](const values::FieldDatum& f) {
            return values::som_of(doc, f) == wanted[i].som;
        });
        // A date shows in its display form; its data holds another.
        if (ours != fields.end() && values::date_pattern_of(doc, ours->reference) && *theirs[i] != wanted[i].value) {
            ++count.dates;
            continue;
        }
        if (*theirs[i] == wanted[i].value)
            ++count.equal;
        else if (count.differing.size() < 20)
            count.differing.push_back(
                fmt::format("{} {}: field '{}', data '{}'", name, wanted[i].som, wanted[i].value, *theirs[i]));
    }
    // The second check needs no outside tool: the values read from the datasets must equal those
    // taken from the form's fields. Entries are matched by full field name here, not by SOM path.
    for (const auto& [field, data] : values::read_values_with(doc, &form, fields)) {
        ++count.read;
        const auto ours = std::find_if(fields.begin(), fields.end(),
                                       [&](const values::FieldDatum& f) { return f.name == field; });
        if (ours != fields.end() && ours->data == data)
            ++count.read_equal;
        else if (count.differing.size() < 20)
            count.differing.push_back(fmt::format("{} {}: read back otherwise", name, field));
    }
}

TEST(XfaRenderCorpus, DynamicFormsLayOutIntoFilesTheToolsRead) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // The first tool found missing skips the whole test, since each form is put through all five.
    for (const char* t : {"qpdf", "pdfinfo", "pdffonts", "pdftotext", "xmllint"})
        if (!dovel_testing::have_tool(t)) GTEST_SKIP() << t << " not installed; skipping";
    dovel_testing::TempDir dir;
    std::vector<std::string> laid_out, excused;
    std::size_t words = 0, found = 0;
    ValueCount values_seen;
    // The corpus's forms, then a generated one of every field kind with data.
    const std::string generated = dovel_xfa::form_testing::dynamic_form_pdf({.rows = 40});
    auto inputs = dovel_xfa::form_testing::corpus_forms_and(generated);
    for (auto& [name, bytes] : inputs) {
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        // Files that do not open and forms that are not dynamic are left out without a failure;
        // the lower bound on `laid_out` at the end guards against leaving out too many.
        if (!opened || !dovel_xfa::is_dynamic(*opened)) continue;
        // The layout is written into a clone, because the packets and the template are read from
        // `opened` again further down and must be those from before the layout.
        Document doc = opened->clone();
        const auto report = dovel_xfa::render_into(doc);
        if (name == "pdfjs_xfa_filled_imm1344e.pdf") {
            // Its datasets packet holds bare "&" characters, which xmllint
            // refuses too: the form is laid out from its template with empty
            // data, and a warning says so.
            ASSERT_TRUE(report) << name << ": " << report.error().message();
            EXPECT_TRUE(std::any_of(report->warnings.begin(), report->warnings.end(), [](const std::string& w) {
                return w.starts_with("the form's data (its datasets packet) could not be read (");
            })) << name;
            excused.push_back(name + " (laid out with empty data)");
        }
        ASSERT_TRUE(report) << name << ": " << report.error().message();
        laid_out.push_back(name);
        const auto saved = dovel_xfa::pdf_testing::saved(doc);
        const auto file = dir / name;
        ASSERT_TRUE(dovel_testing::write_file(file, saved.data(), saved.size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
        EXPECT_EQ(check.exit_code, 0) << name << ": " << check.out << check.err;
        const auto info = dovel_testing::run_tool({"pdfinfo", file.string()});
        const std::size_t at = info.out.find("Pages:");
        ASSERT_NE(at, std::string::npos) << name;
        // Skips the six characters of "Pages:"; `stoul` then passes over the padding before the
        // number.
        EXPECT_EQ(std::stoul(info.out.substr(at + 6)), report->pages) << name;
        // Read back: laid out, not laid out again, the same report.
        auto back = Document::open(std::make_shared<const std::vector<std::uint8_t>>(saved));
        ASSERT_TRUE(back) << name;
        EXPECT_FALSE(dovel_xfa::is_dynamic(*back)) << name;
        // The marker is read from the reopened bytes, so this also shows that it survives saving.
        const auto marker = dovel_xfa::pdf::strip::existing_layout(*back);
        ASSERT_TRUE(marker) << name;
        EXPECT_EQ(marker->pages, report->pages) << name;
        EXPECT_EQ(marker->fields, report->fields) << name;
        // The marker holds the write's warnings; a form whose template or
        // data gave warnings before the write has more in its report.
        if (excused.empty() || !excused.back().starts_with(name))
            EXPECT_EQ(marker->warnings,
                      std::vector<std::string>(report->warnings.begin(),
                                               report->warnings.begin() +
                                                   std::min<std::size_t>(report->warnings.size(), 100)))
                << name;
        // Holds for the excused form too: its marker may list fewer warnings than the report, but
        // none that the report lacks.
        for (const auto& w : marker->warnings)
            EXPECT_NE(std::find(report->warnings.begin(), report->warnings.end(), w), report->warnings.end()) << name;
        // Standard faces only.
        const auto fonts = dovel_testing::run_tool({"pdffonts", file.string()});
        std::istringstream rows(fonts.out);
        std::string row;
        // The first two lines of pdffonts are the column heads and a rule; fonts start at the
        // third.
        for (int i = 0; std::getline(rows, row); ++i)
            if (i >= 2) {
                EXPECT_NE(row.find("Type 1"), std::string::npos) << name << ": " << row;
                EXPECT_NE(row.find(" no "), std::string::npos) << name << ": " << row;
            }
        // The terminal fields of the form, each with its SOM path.
        const auto form = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=acroform", file.string()});
        ASSERT_EQ(form.exit_code, 0) << name;
        const auto j = nlohmann::json::parse(form.out);
        // qpdf lists each widget; a radio group's buttons share its full name.
        std::set<std::string> full_names;
        for (const auto& f : j["acroform"]["fields"]) full_names.insert(f["fullname"].get<std::string>());
        EXPECT_EQ(full_names.size(), report->fields) << name;
        const std::string text(saved.begin(), saved.end());
        // Words of the draw texts.
        auto packets = dovel_xfa::packets::read_packets(*opened);
        // Two layers to test: the read may fail, or it may succeed and find no packets.
        ASSERT_TRUE(packets && *packets);
        const auto parsed = dovel_xfa::parse::parse_packets(**packets);
        ASSERT_TRUE(parsed);
        std::vector<std::string> wanted;
        // The words come from the template as parsed, so the page text is checked against the
        // form's source and not against the layout's own output.
        draw_words(parsed->form.root.children, wanted, 0);
        const auto shown = dovel_testing::run_tool({"pdftotext", "-layout", "-enc", "UTF-8", file.string(), "-"});
        const std::string all = without_spaces(shown.out);
        // Repeated words count each time they occur, in both totals. A missing word is no failure
        // by itself; only the overall share is judged.
        for (const auto& w : wanted) {
            ++words;
            if (all.find(w) != std::string::npos) ++found;
        }
        // Values: the template with its linked pictures, as the pipeline reads it.
        const auto form_model = dovel_xfa::script::template_of(*opened);
        ASSERT_TRUE(form_model) << name;
        // Field values come from the laid-out `doc`, while the template and the XML are those of
        // the form before layout.
        check_values(doc, *form_model, (*packets)->text, dir.path(), name, report->fields, values_seen);
    }
    // Printed on success as well, as the bounds below allow some misses that would otherwise go
    // unseen.
    std::cout << fmt::format("laid out {} forms: {}; excused: {}; draw words found {} of {}\n", laid_out.size(),
                             fmt::join(laid_out, ", "), fmt::join(excused, ", "), found, words);
    std::cout << fmt::format("bound fields {}: equal to xmllint's datasets value {}, dates in display form {}; "
                             "read back {} of {}\n",
                             values_seen.bound, values_seen.equal, values_seen.dates, values_seen.read_equal,
                             values_seen.read);
    for (const auto& d : values_seen.differing) std::cout << "  " << d << "\n";
    // With 200 bound fields of which 20 are dates in display form, 171 of the other 180 must be
    // equal. Reading back, checked next, allows no difference.
    EXPECT_GE(static_cast<double>(values_seen.equal), 0.95 * static_cast<double>(values_seen.bound - values_seen.dates));
    EXPECT_EQ(values_seen.read_equal, values_seen.read);
    EXPECT_GE(laid_out.size(), 5u);
    // Of 500 draw words, 490 must be found.
    EXPECT_GE(static_cast<double>(found), 0.98 * static_cast<double>(words));
}


// A generated form whose pictures are linked from the XFAImages name tree:
// pdfimages lists each use of both pictures, drawn from one object each.
TEST(XfaRenderCorpus, LinkedPicturesAreListedByPdfimages) {
    // Needs neither the corpus nor the other tools, as the form is generated here.
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed; skipping";
    // The pictures differ in both width and height, so the size columns alone tell which of them a
    // row shows.
    const auto red = dovel_xfa::pdf_testing::png(30, 20, {200, 0, 0});
    const auto blue = dovel_xfa::pdf_testing::png(16, 48, {0, 0, 200});
    constexpr std::size_t kRows = 30;
    const std::string pdf = dovel_xfa::form_testing::dynamic_form_pdf(
        {.rows = kRows,
         .pictures = {{"red.png", std::string(red.begin(), red.end())},
                      {"blue.png", std::string(blue.begin(), blue.end())}}});
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(doc);
    const auto report = dovel_xfa::render_into(*doc);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->warnings.empty()) << fmt::format("{}", fmt::join(report->warnings, "; "));
    dovel_testing::TempDir dir;
    const auto saved = dovel_xfa::pdf_testing::saved(*doc);
    const auto file = dir / "linked.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, saved.data(), saved.size()));
    const auto list = dovel_testing::run_tool({"pdfimages", "-list", file.string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    std::istringstream rows(list.out);
    std::string row;
    std::size_t uses = 0;
    std::set<std::string> objects, sizes;
    for (int i = 0; std::getline(rows, row); ++i) {
        // Passes over the column heads and the rule below them.
        if (i < 2) continue;
        std::istringstream cells(row);
        std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id;
        // Reads the columns in the order in which pdfimages prints them. They are taken as text,
        // and only type, width, height and object are used.
        cells >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >> id;
        // A mask listed as a row of its own would have another type and fail here, and would upset
        // the count of uses.
        EXPECT_EQ(type, "image") << row;
        ++uses;
        objects.insert(object);
        sizes.insert(width + "x" + height);
    }
    // Both pictures appear once per page and once per row: on 3 pages with 30 rows that is 6 + 60
    // = 66 uses.
    EXPECT_EQ(uses, 2 * report->pages + 2 * kRows);
    // However many uses there are, just two objects may stand behind them; a picture embedded anew
    // for a use would add a third.
    EXPECT_EQ(objects.size(), 2u) << list.out;
    EXPECT_EQ(sizes, (std::set<std::string>{"30x20", "16x48"})) << list.out;
}


// Texts are compared as lists of words, so changes in spacing or line breaks do not count as a
// difference.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    for (const auto w : dovel_xfa::text::split_spaces(text)) out.emplace_back(w);
    return out;
}

std::string pdftotext_of(const dovel_testing::TempDir& dir, const std::string& name,
                         const std::vector<std::uint8_t>& bytes) {
    const auto file = dir / name;
    // An expectation and not an assertion, because gtest's assertions can only be used in
    // functions that return nothing. A name used again overwrites the earlier file.
    EXPECT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    return dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", file.string(), "-"}).out;
}

// Laying each laid-out form out again with no change gives the same pages,
// fields and text, in a file qpdf accepts; a stored override hiding the
// generated form's rows takes their texts away and leaves the others.
TEST(XfaRenderCorpus, RenderingAgainInPlace) {
    for (const char* t : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(t)) GTEST_SKIP() << t << " not installed; skipping";
    const std::string generated = dovel_xfa::form_testing::dynamic_form_pdf({.rows = 30});
    auto inputs = dovel_xfa::form_testing::corpus_forms_and(generated);
    dovel_testing::TempDir dir;
    std::size_t forms = 0, same = 0;
    for (auto& [name, bytes] : inputs) {
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        if (!opened || !dovel_xfa::is_dynamic(*opened)) continue;
        const auto first = dovel_xfa::render_into(*opened);
        // A form that cannot be laid out the first time is passed over before it is counted, so
        // `forms` holds only those that can be laid out again.
        if (!first) continue;
        ++forms;
        const auto laid = dovel_xfa::pdf_testing::saved(*opened);
        // Reopened from the saved bytes, so the second layout has only what the file itself keeps.
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(laid));
        ASSERT_TRUE(doc) << name;
        const auto form = dovel_xfa::script::template_of(*doc);
        ASSERT_TRUE(form) << name;
        // The clone leaves `doc` at its first layout, from which the override case below starts as
        // well.
        Document again = doc->clone();
        const auto r = dovel_xfa::script::rerender(again, *form);
        ASSERT_TRUE(r) << name << ": " << r.error().message();
        const auto rewritten = dovel_xfa::pdf_testing::saved(again);
        const auto file = dir / ("again-" + name);
        ASSERT_TRUE(dovel_testing::write_file(file, rewritten.data(), rewritten.size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
        // The two pdftotext runs come last and are skipped once a cheaper comparison has failed.
        const bool ok = r->pages == first->pages && r->fields == first->fields && check.exit_code == 0 &&
                        words_of(pdftotext_of(dir, "a.pdf", laid)) == words_of(pdftotext_of(dir, "b.pdf", rewritten));
        EXPECT_TRUE(ok) << name << ": pages " << r->pages << "/" << first->pages << ", fields " << r->fields << "/"
                        << first->fields << ", qpdf " << check.exit_code;
        if (ok) ++same;
        // The rest looks for texts that belong to the generated form.
        if (name != "generated.pdf") continue;
        dovel_xfa::script::Overrides hide;
        // The key is the SOM path of the template's row and the value a presence name. This one
        // entry has to hide all 30 rows, as the text they share must be gone entirely.
        hide.presence["form1[0].row[0]"] = "hidden";
        Document hidden = doc->clone();
        // Storing the override changes no page by itself; the call to `rerender` after it lays the
        // form out with it.
        ASSERT_TRUE(dovel_xfa::script::set_overrides(hidden, hide));
        ASSERT_TRUE(dovel_xfa::script::rerender(hidden, *form));
        const std::string text = pdftotext_of(dir, "c.pdf", dovel_xfa::pdf_testing::saved(hidden));
        EXPECT_EQ(text.find("Entry of one member"), std::string::npos);
        // Shows that the rows' text is gone because they are hidden, not because the page came out
        // empty.
        EXPECT_NE(text.find("Members of the garden club"), std::string::npos);
    }
    std::cout << fmt::format("rendered again in place: {} of {} forms the same\n", same, forms);
    EXPECT_EQ(same, forms);
    // Without the corpus only the generated form is left, so one is enough then.
    EXPECT_GE(forms, dovel_testing::corpus_available() ? 7u : 1u);
}

}  // namespace render_corpus

}  // namespace
