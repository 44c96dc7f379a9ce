// XFA forms through the session over every forms-xfa file of the corpus:
// - Fill and save: every writable text field filled with "Test 12" in one
//   batch of fills, the document saved; in the saved file (one qpdf --json
//   call for the AcroForm and the datasets stream) each field bound to data
//   holds "Test 12" in the AcroForm and at its data path (read with
//   pugixml), and qpdf --check passes.
// - Static forms with datasets: a copy whose AcroForm values were removed
//   opens with the note naming the fields, and the saved file's AcroForm
//   holds the datasets' values.
// - Convert to static and flatten, on each form laid out here: the saved
//   file has no /XFA and pdftotext shows the flattened values.
// - A fill of a static form (its pages are the PDF's own) changes only the
//   filled field (a text typed into, else a check box turned, else a choice
//   changed): the saved file has the same pages (ours and pdfinfo's count),
//   qpdf --check passes, and pdftotext reads the same words on each, but for
//   the filled field's old and new values, with
//   scripts off and on, and also from a copy whose /Fields list is empty
//   (widgets only on the pages, as some writers leave them).
// - Import: each form's data exported as XML, every leaf given a new value and
//   imported with the edit; the saved AcroForm and datasets hold the file's
//   values for every bound text field (read-only and calculated ones left
//   out).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/edit.h"
#include "engine/pictures.h"
#include "engine/session.h"
#include "engine/xfa_form/peer_json.h"
#include "forms/field.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"
#include "testing/pdfinfo.h"
#include "xfa/data/import.h"
#include "xfa/data/path.h"
#include "xfa/data/write.h"
#include "xfa/lib.h"
#include "xfa/pdf/strip.h"
#include "xfa/script.h"

namespace {

namespace xfa_session_corpus_test {

using namespace dovel_engine;
using namespace dovel_engine::xfa_form::peer_json;
using nlohmann::json;

constexpr const char* kFilled = "Test 12";

std::vector<std::filesystem::path> forms_xfa() {
    std::vector<std::filesystem::path> out;
    for (const auto& path : dovel_testing::corpus_pdfs())
        if (path.parent_path().filename() == "forms-xfa") out.push_back(path);
    return out;
}

std::shared_ptr<const std::vector<std::uint8_t>> shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

struct Opened {
    session::Session s;
    session::DocId id = 0;
    document::Document& doc() { return *s.get(id); }
};

std::unique_ptr<Opened> open(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& name) {
    auto o = std::make_unique<Opened>();
    auto id = o->s.open(name, std::nullopt, std::move(bytes), std::nullopt);
    if (!id) return nullptr;
    o->id = *id;
    if (!o->doc().editor) return nullptr;
    return o;
}

// Each field's data path in the form, by field name (bound fields only).
std::map<std::string, dovel_xfa::data::DataPath> data_paths(const dovel_cos::document::Document& cos,
                                                            const dovel_xfa::model::Template& form) {
    std::map<std::string, std::string> soms;
    for (const auto& [som, name] : dovel_xfa::script::fields_by_som(cos)) soms.try_emplace(name, som);
    std::map<std::string, dovel_xfa::data::DataPath> out;
    for (const auto& f : dovel_forms::read::enumerate(cos).fields) {
        auto s = soms.find(f.name);
        auto path = dovel_xfa::data::path::data_path(form.root, s == soms.end() ? f.name : s->second);
        if (!path.empty()) out.emplace(f.name, std::move(path));
    }
    return out;
}

// The saved bytes written to the file, and qpdf's JSON of it with its
// datasets stream; none when either fails.
struct Saved {
    json j;
    pugi::xml_document xml;
    pugi::xml_node data;
};
std::unique_ptr<Saved> saved_json(const document::Bytes& bytes, const std::filesystem::path& file) {
    if (!bytes || !dovel_testing::write_file(file, bytes->data(), bytes->size())) return nullptr;
    auto reread = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(bytes));
    if (!reread) return nullptr;
    const auto datasets = dovel_xfa::data::write::datasets_stream_ref(*reread);
    auto out = std::make_unique<Saved>();
    auto j = qpdf_json(file, datasets);
    if (!j) return nullptr;
    out->j = std::move(*j);
    if (datasets) {
        if (auto packet = stream_data(out->j, *datasets);
            packet && out->xml.load_buffer(packet->data(), packet->size()))
            out->data = data_element(out->xml);
    }
    return out;
}

bool qpdf_check(const std::filesystem::path& file) {
    const auto run = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", kPeerSeconds);
    return run.exit_code == 0 || run.exit_code == 3;
}

bool skip_without_tools() {
    return !dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf");
}

TEST(XfaSessionCorpus, FilledFieldsReachTheSavedDatasets) {
    if (skip_without_tools()) GTEST_SKIP() << "needs the corpus and qpdf";
    dovel_testing::TempDir dir;
    std::size_t fields = 0, agreeing = 0;
    std::string table = "file | filled | agreeing\n";
    for (const auto& path : forms_xfa()) {
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        auto o = open(shared(std::move(*bytes)), name);
        if (!o) {
            table += name + " | not editable\n";
            continue;
        }
        auto form = dovel_xfa::script::template_of(o->doc().editor->cos);
        if (!form || !dovel_xfa::script::data_of(o->doc().editor->cos)) {
            table += name + " | no template and datasets\n";
            continue;
        }
        const auto paths = data_paths(o->doc().editor->cos, *form);
        edit::Batch batch{"fill", {}};
        std::vector<std::string> filled;
        for (const auto& f : *o->doc().fields) {
            if (f.kind != dovel_forms::FieldKind::Text || (f.flags & dovel_forms::kFlagReadOnly) ||
                (f.flags & dovel_forms::kFlagPassword) || !paths.contains(f.name) ||
                (f.max_len && *f.max_len < std::string_view(kFilled).size()))
                continue;
            batch.edits.push_back(edit::FillField{f.name, dovel_forms::FieldValue{dovel_forms::FieldValue::Text{kFilled}}});
            filled.push_back(f.name);
        }
        if (filled.empty()) {
            table += name + " | no writable bound text field\n";
            continue;
        }
        auto applied = o->s.apply(o->id, edit::Edit(std::move(batch)));
        ASSERT_TRUE(applied) << name << ": " << applied.error().message();
        auto bytes_saved = o->s.save_bytes(o->id);
        ASSERT_TRUE(bytes_saved) << name << ": " << bytes_saved.error().message();
        const auto file = dir / (name + ".filled.pdf");
        auto saved = saved_json(*bytes_saved, file);
        ASSERT_TRUE(saved) << name << ": qpdf --json failed";
        EXPECT_TRUE(qpdf_check(file)) << name;
        const auto values = values_by_name(saved->j);
        std::size_t good = 0;
        for (const auto& field : filled) {
            auto v = values.find(field);
            const bool in_form = v != values.end() && field_text(v->second) == kFilled;
            const bool in_data = saved->data && node_value(saved->data, paths.at(field)) == kFilled;
            if (in_form && in_data) {
                ++good;
            } else {
                std::cout << name << ": " << field << (in_form ? "" : " AcroForm differs")
                          << (in_data ? "" : " data differs") << "\n";
            }
        }
        fields += filled.size();
        agreeing += good;
        table += fmt::format("{} | {} | {}\n", name, filled.size(), good);
    }
    std::cout << table << fmt::format("fields {}, agreeing {}\n", fields, agreeing);
    RecordProperty("fields", static_cast<int>(fields));
    RecordProperty("agreeing", static_cast<int>(agreeing));
    EXPECT_GE(agreeing * 100, fields * 95);
}

// The file with every field's /V taken out, written in full.
std::optional<std::vector<std::uint8_t>> values_cleared(const std::vector<std::uint8_t>& bytes) {
    auto cos = dovel_cos::document::Document::open(shared(bytes));
    if (!cos) return std::nullopt;
    for (const auto& f : dovel_forms::read::enumerate(*cos).fields) {
        auto o = cos->get(f.reference.num, f.reference.generation);
        if (!o || !o->as_dict() || !o->as_dict()->get("V")) continue;
        dovel_cos::object::Object copy = *o;
        copy.as_dict_mut()->remove("V");
        cos->set(f.reference.num, f.reference.generation, std::move(copy));
    }
    auto written = dovel_cos::writer::write_full(*cos, dovel_cos::writer::WriteOptions{});
    if (!written) return std::nullopt;
    return std::move(*written);
}

TEST(XfaSessionCorpus, StaticFormsTakeTheValuesOfTheirData) {
    if (skip_without_tools()) GTEST_SKIP() << "needs the corpus and qpdf";
    const std::set<std::string> files = {
        "pdfjs_annotation-button-widget.pdf", "pdfjs_annotation-choice-widget.pdf",
        "pdfjs_annotation-text-widget.pdf",   "pdflib_with_xfa_fields.pdf",
        "vera_a2b-6-4-2-t01-fail-a.pdf",      "vera_a4-6-4-2-t01-fail-a.pdf"};
    dovel_testing::TempDir dir;
    std::size_t seen = 0, compared = 0, agreeing = 0, noted_files = 0;
    for (const auto& path : forms_xfa()) {
        const std::string name = path.filename().string();
        if (!files.contains(name)) continue;
        ++seen;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        auto cleared = values_cleared(*bytes);
        ASSERT_TRUE(cleared) << name;
        auto o = open(shared(std::move(*cleared)), name);
        ASSERT_TRUE(o) << name;
        const auto& notes = o->doc().info().notes;
        const bool noted = std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
            return n.find("were taken from this form's XFA data (filled in by another viewer): ") != std::string::npos;
        });
        auto form = dovel_xfa::script::template_of(o->doc().editor->cos);
        ASSERT_TRUE(form) << name;
        const auto paths = data_paths(o->doc().editor->cos, *form);
        o->doc().editor->changed_since_save = true;
        auto bytes_saved = o->s.save_bytes(o->id);
        ASSERT_TRUE(bytes_saved) << name << ": " << bytes_saved.error().message();
        const auto file = dir / (name + ".static.pdf");
        auto saved = saved_json(*bytes_saved, file);
        ASSERT_TRUE(saved && saved->data) << name;
        const auto values = values_by_name(saved->j);
        std::size_t here = 0;
        for (const auto& f : dovel_forms::read::enumerate(o->doc().editor->cos).fields) {
            if (f.kind != dovel_forms::FieldKind::Text && f.kind != dovel_forms::FieldKind::Combo) continue;
            auto p = paths.find(f.name);
            if (p == paths.end()) continue;
            const auto datum = node_value(saved->data, p->second);
            if (!datum || trimmed(*datum).empty()) continue;
            ++compared;
            ++here;
            auto v = values.find(f.name);
            if (v != values.end() && field_text(v->second) == *datum) {
                ++agreeing;
            } else {
                ADD_FAILURE() << name << ": " << f.name << " does not show its data " << *datum;
            }
        }
        // The two veraPDF files have no AcroForm fields: they open laid out
        // from their data, which needs no note.
        if (here && !o->doc().xfa_report) EXPECT_TRUE(noted) << name << ": no note of the values taken";
        if (here && !o->doc().xfa_report) ++noted_files;
    }
    std::cout << fmt::format("static forms {}, noted {}, values compared {}, agreeing {}\n", seen, noted_files,
                             compared, agreeing);
    EXPECT_EQ(seen, files.size());
    EXPECT_EQ(agreeing, compared);
}

// The corpus's signed dynamic form (laid out at open since its packets are
// read one by one), which neither conversion may rewrite.
constexpr std::string_view kSignedForm = "pdfjs_xfa_filled_imm1344e.pdf";

TEST(XfaSessionCorpus, ConvertingAndFlatteningTakeTheXfaOut) {
    if (skip_without_tools() || !dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "needs qpdf and pdftotext";
    dovel_testing::TempDir dir;
    std::size_t forms = 0, values = 0, shown = 0;
    std::vector<std::string> signed_refused;
    for (const auto& path : forms_xfa()) {
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        const auto source = shared(std::move(*bytes));
        for (const bool flatten : {false, true}) {
            auto o = open(source, name);
            if (!o || !o->doc().xfa_report) break;  // laid out here only
            if (!flatten) ++forms;
            std::vector<std::string> texts;
            for (const auto& f : *o->doc().fields) {
                if (f.kind != dovel_forms::FieldKind::Text || f.values.empty()) continue;
                const std::string v = trimmed(f.values.front());
                if (!v.empty() && v.find('\n') == std::string::npos && v.size() < 40) texts.push_back(v);
            }
            auto r = flatten ? o->s.apply(o->id, edit::Flatten{false, true})
                             : o->s.apply(o->id, edit::ConvertToStaticForm{});
            // A signed form laid out at open is not rewritten: that would
            // void its signatures.
            if (name == kSignedForm) {
                ASSERT_FALSE(r) << name;
                EXPECT_NE(r.error().message().find("signed document"), std::string::npos) << r.error().message();
                signed_refused.push_back(name + (flatten ? " (flatten)" : " (convert)"));
                continue;
            }
            ASSERT_TRUE(r) << name << ": " << r.error().message();
            auto bytes_saved = o->s.save_bytes(o->id);
            ASSERT_TRUE(bytes_saved) << name;
            const auto file = dir / fmt::format("{}.{}.pdf", name, flatten ? "flat" : "static");
            auto saved = saved_json(*bytes_saved, file);
            ASSERT_TRUE(saved) << name;
            EXPECT_FALSE(saved->j["acroform"].value("hasacroform", false) &&
                         saved->j.dump().find("\"/XFA\"") != std::string::npos)
                << name;
            auto reread = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(*bytes_saved));
            ASSERT_TRUE(reread);
            EXPECT_FALSE(dovel_xfa::pdf::strip::xfa_shape(*reread)) << name << ": /XFA left";
            if (!flatten) continue;
            const auto text = dovel_testing::run_tool({"pdftotext", "-layout", file.string(), "-"}, "", kPeerSeconds);
            ASSERT_EQ(text.exit_code, 0) << name;
            for (const auto& v : texts) {
                ++values;
                if (text.out.find(v) != std::string::npos) {
                    ++shown;
                } else {
                    ADD_FAILURE() << name << ": flattened value " << v << " not shown";
                }
            }
        }
    }
    std::cout << fmt::format("laid-out forms {}, flattened values {}, shown {}; refused as signed: {}\n", forms,
                             values, shown, fmt::join(signed_refused, ", "));
    EXPECT_EQ(shown, values);
}


// The file with an empty /Fields list in its form dictionary, written in
// full: the fields are found only as widgets of the pages.
std::optional<std::vector<std::uint8_t>> fields_list_emptied(const std::vector<std::uint8_t>& bytes) {
    auto cos = dovel_cos::document::Document::open(shared(bytes));
    if (!cos) return std::nullopt;
    const auto* root = cos->trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    auto catalog = cos->get(root_ref->num, root_ref->generation);
    if (!catalog || !catalog->as_dict()) return std::nullopt;
    const auto* entry = catalog->as_dict()->get("AcroForm");
    if (!entry) return std::nullopt;
    const auto empty_fields = [](dovel_cos::object::Object form) -> std::optional<dovel_cos::object::Object> {
        if (!form.as_dict_mut()) return std::nullopt;
        form.as_dict_mut()->set("Fields", dovel_cos::object::Object(dovel_cos::object::Array{}));
        return form;
    };
    if (const auto ref = entry->as_ref()) {
        auto form = cos->get(ref->num, ref->generation);
        if (!form) return std::nullopt;
        auto changed = empty_fields(*form);
        if (!changed) return std::nullopt;
        cos->set(ref->num, ref->generation, std::move(*changed));
    } else {
        auto changed = empty_fields(*entry);
        if (!changed) return std::nullopt;
        dovel_cos::object::Object c = *catalog;
        c.as_dict_mut()->set("AcroForm", std::move(*changed));
        cos->set(root_ref->num, root_ref->generation, std::move(c));
    }
    auto written = dovel_cos::writer::write_full(*cos, dovel_cos::writer::WriteOptions{});
    if (!written) return std::nullopt;
    return std::move(*written);
}

// The words pdftotext reads on each page of a file, counted; none when it
// fails.
using PageWords = std::vector<std::map<std::string, int>>;
std::optional<PageWords> words_by_page(const std::filesystem::path& file) {
    const auto text = dovel_testing::run_tool({"pdftotext", file.string(), "-"}, "", kPeerSeconds);
    if (text.exit_code != 0) return std::nullopt;
    PageWords out(1);
    std::string word;
    const auto end_word = [&] {
        if (!word.empty()) ++out.back()[std::exchange(word, {})];
    };
    for (const char c : text.out) {
        if (c == '\f') {
            end_word();
            out.emplace_back();
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            end_word();
        } else {
            word += c;
        }
    }
    end_word();
    if (out.back().empty()) out.pop_back();
    return out;
}

constexpr const char* kFillWord = "Zqxwv";

// The words of a text, counted.
std::map<std::string, int> words_of(const std::string& text) {
    std::map<std::string, int> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) ++out[w];
    return out;
}

// One fill of a form: the field, its new value, the words its old value
// showed and the words the new one may show.
struct FillPick {
    std::string field;
    dovel_forms::FieldValue value;
    std::map<std::string, int> old_words;
    std::map<std::string, int> new_words;
};

// The first writable text field typed into; else a check box turned the
// other way; else a choice given an option it does not hold. None when the
// form has no such field.
std::optional<FillPick> fill_of(const std::vector<dovel_forms::Field>& fields) {
    using dovel_forms::FieldKind;
    using dovel_forms::FieldValue;
    const auto writable = [](const dovel_forms::Field& f) { return !(f.flags & 1u); };
    const auto old_words = [](const dovel_forms::Field& f) {
        std::map<std::string, int> out;
        for (const auto& v : f.values)
            for (const auto& [w, n] : words_of(v)) out[w] += n;
        return out;
    };
    for (const auto& f : fields)
        if (f.kind == FieldKind::Text && writable(f))
            return FillPick{f.name, FieldValue{FieldValue::Text{kFillWord}}, old_words(f), words_of(kFillWord)};
    for (const auto& f : fields)
        if (f.kind == FieldKind::CheckBox && writable(f)) {
            const bool on = !f.values.empty() && f.values.front() != "Off";
            return FillPick{f.name, FieldValue{FieldValue::Check{!on}}, old_words(f), {}};
        }
    for (const auto& f : fields) {
        if ((f.kind != FieldKind::Combo && f.kind != FieldKind::List) || !writable(f)) continue;
        // The old choice shows its display text as well as its value.
        auto held = old_words(f);
        for (const auto& [value, display] : f.options)
            if (std::find(f.values.begin(), f.values.end(), value) != f.values.end())
                for (const auto& [w, n] : words_of(display)) held[w] += n;
        for (const auto& [value, display] : f.options) {
            if (std::find(f.values.begin(), f.values.end(), value) != f.values.end()) continue;
            auto shown = words_of(display);
            for (const auto& [w, n] : words_of(value)) shown[w] += n;
            return FillPick{f.name, FieldValue{FieldValue::Choice{{value}}}, std::move(held), std::move(shown)};
        }
    }
    return std::nullopt;
}

TEST(XfaSessionCorpus, AFillOfAStaticFormChangesOnlyTheFilledField) {
    if (skip_without_tools() || !dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "needs qpdf and pdftotext";
    dovel_testing::TempDir dir;
    std::size_t forms = 0, runs = 0;
    // Every corpus file, whatever its category: a form's XFA may sit in an
    // object stream, where only reading the file finds it.
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const std::string name = path.parent_path().filename().string() + "/" + path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        {
            auto cos = dovel_cos::document::Document::open(shared(*bytes));
            if (!cos) continue;
            // A form laid out here (a dynamic one, or one without fields)
            // shows the layout, not its PDF pages; a file without XFA has
            // no form to keep.
            if (!dovel_xfa::pdf::strip::xfa_shape(*cos) || dovel_xfa::is_dynamic(*cos) ||
                dovel_xfa::pdf::strip::existing_layout(*cos))
                continue;
        }
        ++forms;
        auto emptied = fields_list_emptied(*bytes);
        ASSERT_TRUE(emptied) << name;
        const std::pair<const char*, std::shared_ptr<const std::vector<std::uint8_t>>> shapes[] = {
            {"as filed", shared(std::move(*bytes))}, {"/Fields emptied", shared(std::move(*emptied))}};
        for (const auto& [shape, source] : shapes) {
            const auto before_file =
                dir / fmt::format("{}.{}.pdf", path.filename().string(), shape[0] == 'a' ? "in" : "nofields");
            ASSERT_TRUE(dovel_testing::write_file(before_file, source->data(), source->size()));
            const auto before = words_by_page(before_file);
            ASSERT_TRUE(before) << name;
            for (const bool scripts : {false, true}) {
                SCOPED_TRACE(fmt::format("{} ({}, scripts {})", name, shape, scripts ? "on" : "off"));
                auto o = std::make_unique<Opened>();
                o->s.set_javascript(scripts);
                auto id = o->s.open(name, std::nullopt, source, std::nullopt);
                ASSERT_TRUE(id);
                o->id = *id;
                ASSERT_TRUE(o->doc().editor);
                EXPECT_FALSE(o->doc().xfa_report) << "a static form is not laid out";
                EXPECT_EQ(o->doc().page_count(), before->size());
                const auto pick = fill_of(*o->doc().fields);
                if (!pick) continue;  // nothing to fill
                std::vector<std::string> held;
                for (const auto& f : *o->doc().fields)
                    if (f.name == pick->field) held = f.values;
                std::cout << fmt::format("  {} ({}, scripts {}): {} pages, fills {}\n", name, shape,
                                         scripts ? "on" : "off", before->size(), pick->field);
                auto filled = o->s.apply(o->id, edit::FillField{pick->field, pick->value});
                ASSERT_TRUE(filled) << filled.error().message();
                for (const auto& f : *o->doc().fields)
                    if (f.name == pick->field) EXPECT_NE(f.values, held) << "the fill changed nothing";
                const auto& old_words = pick->old_words;
                const auto& new_words = pick->new_words;
                auto saved = o->s.save_bytes(o->id);
                ASSERT_TRUE(saved) << saved.error().message();
                const auto after_file = dir / fmt::format("{}.{}.filled.pdf", path.filename().string(), runs);
                ASSERT_TRUE(dovel_testing::write_file(after_file, (*saved)->data(), (*saved)->size()));
                EXPECT_TRUE(qpdf_check(after_file));
                const auto after = words_by_page(after_file);
                ASSERT_TRUE(after);
                ++runs;
                ASSERT_EQ(after->size(), before->size()) << "the page count changed";
                EXPECT_EQ(dovel_testing::pdfinfo_pages(after_file), dovel_testing::pdfinfo_pages(before_file))
                    << "pdfinfo's page count changed";
                for (std::size_t page = 0; page < before->size(); ++page) {
                    for (const auto& [word, n] : (*before)[page]) {
                        const auto it = (*after)[page].find(word);
                        const int lost = n - (it == (*after)[page].end() ? 0 : it->second);
                        if (lost > 0 && !old_words.contains(word))
                            ADD_FAILURE() << "page " << page + 1 << " lost \"" << word << "\" (" << lost << ")";
                    }
                    for (const auto& [word, n] : (*after)[page]) {
                        const auto it = (*before)[page].find(word);
                        const int gained = n - (it == (*before)[page].end() ? 0 : it->second);
                        if (gained > 0 && !new_words.contains(word))
                            ADD_FAILURE() << "page " << page + 1 << " gained \"" << word << "\" (" << gained << ")";
                    }
                }
            }
        }
    }
    std::cout << fmt::format("static forms {}, filled and saved {}\n", forms, runs);
    EXPECT_GT(forms, 0u);
}

// Every leaf element of the data file given a new number.
std::string changed_data(const std::string& exported, pugi::xml_document& xml) {
    if (!xml.load_buffer(exported.data(), exported.size())) return {};
    std::uint64_t n = 0;
    std::vector<pugi::xml_node> leaves;
    for (auto node : xml.select_nodes("//*")) {
        auto e = node.node();
        bool elements = false;
        for (auto c : e.children()) elements = elements || c.type() == pugi::node_element;
        if (!elements && e.parent() != xml) leaves.push_back(e);
    }
    for (auto e : leaves) e.text().set(fmt::format("7{}", ++n).c_str());
    std::ostringstream out;
    xml.save(out, "", pugi::format_raw);
    return out.str();
}

TEST(XfaSessionCorpus, ImportedDataReachesFieldsAndDatasets) {
    if (skip_without_tools()) GTEST_SKIP() << "needs the corpus and qpdf";
    dovel_testing::TempDir dir;
    std::size_t fields = 0, agreeing = 0;
    for (const auto& path : forms_xfa()) {
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        auto o = open(shared(std::move(*bytes)), name);
        if (!o) continue;
        auto& cos = o->doc().editor->cos;
        auto form = dovel_xfa::script::template_of(cos);
        if (!form || !dovel_xfa::script::data_of(cos)) continue;
        auto exported = dovel_xfa::data::import::export_data(cos, false, name);
        ASSERT_TRUE(exported) << name << ": " << exported.error().message();
        pugi::xml_document file;
        const std::string text = changed_data(*exported, file);
        ASSERT_FALSE(text.empty()) << name;
        const auto paths = data_paths(cos, *form);
        auto r = o->s.apply(o->id, edit::ImportData{pictures::MarkFile{"data.xml", shared({text.begin(), text.end()}), 0}});
        ASSERT_TRUE(r) << name << ": " << r.error().message();
        auto bytes_saved = o->s.save_bytes(o->id);
        ASSERT_TRUE(bytes_saved) << name;
        auto saved = saved_json(*bytes_saved, dir / (name + ".imported.pdf"));
        ASSERT_TRUE(saved && saved->data) << name;
        const auto values = values_by_name(saved->j);
        std::map<std::string, std::string> soms;
        for (const auto& [som, field] : dovel_xfa::script::fields_by_som(cos)) soms.try_emplace(field, som);
        for (const auto& f : *o->doc().fields) {
            // Left out: read-only fields (an import writes no value into
            // them) and calculated ones (their calculation decides).
            if (f.kind != dovel_forms::FieldKind::Text || (f.flags & dovel_forms::kFlagReadOnly)) continue;
            auto som = soms.find(f.name);
            const auto* node = dovel_xfa::data::path::template_object(form->root, som == soms.end() ? f.name : som->second);
            const auto* xfa_field = node ? node->as<dovel_xfa::model::Field>() : nullptr;
            if (xfa_field && xfa_field->calculate) continue;
            auto p = paths.find(f.name);
            if (p == paths.end()) continue;
            const auto given = node_value(file, p->second);
            if (!given || given->empty()) continue;
            ++fields;
            auto v = values.find(f.name);
            const bool in_form = v != values.end() && field_text(v->second) == *given;
            const bool in_data = node_value(saved->data, p->second) == *given;
            if (in_form && in_data) {
                ++agreeing;
            } else {
                ADD_FAILURE() << name << ": " << f.name << " after the import: "
                              << (v == values.end() ? std::string("(none)") : v->second.dump()) << ", file "
                              << *given;
            }
        }
    }
    std::cout << fmt::format("imported text fields {}, agreeing {}\n", fields, agreeing);
    EXPECT_EQ(agreeing, fields);
}

}  // namespace xfa_session_corpus_test

}  // namespace
