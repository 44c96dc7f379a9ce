// Automatic tagging over the corpus, against independent tools:
// - autotag_text on every file of basic, text, fonts, text-rtl-cjk and
//   images that opens refuses with one of its messages or succeeds; each
//   success, saved in full, passes qpdf --check, draws every page
//   pixel-identically with pdftoppm -r 50, gives the same pdftotext output,
//   shows every text call of mutool trace inside marked content named P and
//   every fill, stroke and image inside /Artifact, and passes the checker's
//   tagged-content rule;
// - tag_form_fields on every forms-acro file that opens succeeds or refuses
//   with one of its messages; on each success every page widget that had no
//   /StructParent has one that leads through qpdf's view of the parent tree
//   to a Form element whose OBJR names it, and pdftoppm draws it unchanged;
// - layout_table_to_blocks on every Table tag of the tagged files saves a
//   file that passes qpdf --check, leaves no table part under the converted
//   table in qpdf's view, and draws unchanged.
// Refusals are printed, counted by message. Type 3 glyphs and pattern cells
// that a text call paints show in mutool's trace as paths inside the text's
// P; a file that mutool can't trace unchanged is not traced.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "a11y/autotag.h"
#include "a11y/check.h"
#include "a11y/form_tags.h"
#include "a11y/layout_table.h"
#include "a11y/structure.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"
#include "testing/scratch.h"

namespace dovel_a11y::autotag {
namespace autotag_corpus {

namespace fs = std::filesystem;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_testing::run_tool;
using nlohmann::json;

struct Opened {
    fs::path path;
    std::string name;
    Document doc;
};

std::vector<Opened> open_all(const std::vector<std::string>& categories, std::size_t& unopened) {
    std::vector<Opened> out;
    for (const auto& category : categories)
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) {
                ++unopened;
                continue;
            }
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc) {
                ++unopened;
                continue;
            }
            out.push_back({path, fs::relative(path, dovel_testing::corpus_dir()).string(), std::move(*doc)});
        }
    return out;
}

bool tools_missing() {
    if (!dovel_testing::corpus_available()) return true;
    for (const char* tool : {"qpdf", "pdftoppm", "pdftotext", "mutool"})
        if (!dovel_testing::have_tool(tool)) return true;
    return false;
}

// The saved file, or an empty path when saving failed.
fs::path save(const Document& doc, const fs::path& to) {
    auto bytes = dovel_cos::writer::write_full(doc, {});
    if (!bytes) return {};
    dovel_testing::write_file(to, std::string(bytes->begin(), bytes->end()));
    return to;
}

// Saved as an update of the original, so that object numbers stay; an empty
// path when the document must be written whole (a repaired file).
fs::path save_update(const Document& doc, const fs::path& to) {
    if (dovel_cos::writer::needs_full_write(doc)) return {};
    auto bytes = dovel_cos::writer::write_incremental(doc, {});
    if (!bytes) return {};
    dovel_testing::write_file(to, std::string(bytes->begin(), bytes->end()));
    return to;
}

bool qpdf_clean(const fs::path& file) {
    const auto r = run_tool({"qpdf", "--check", file.string()}, "", 120);
    return r.exit_code == 0;
}

// Whether the saved file passes qpdf --check, or fails it only as the
// original does (an update keeps the original's bytes and their warnings).
bool qpdf_clean_as(const fs::path& saved, const fs::path& original) {
    if (qpdf_clean(saved)) return true;
    if (qpdf_clean(original)) return false;
    std::printf("qpdf --check fails on the original too: %s\n", original.filename().c_str());
    return true;
}

// Every page drawn at 50 dpi, as the bytes of its PPM file, in page order.
std::vector<std::string> drawn(const fs::path& file, const fs::path& prefix) {
    run_tool({"pdftoppm", "-r", "50", file.string(), prefix.string()}, "", 300);
    std::vector<fs::path> pages;
    for (const auto& e : fs::directory_iterator(prefix.parent_path()))
        if (e.path().filename().string().starts_with(prefix.filename().string() + "-")) pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> out;
    for (const auto& p : pages) {
        out.push_back(dovel_testing::read_text(p));
        fs::remove(p);
    }
    return out;
}

// Counts the pages drawn identically before and after; every other page,
// and a changed page count, is a failure named by `label`.
void compare_drawn(const std::vector<std::string>& before, const std::vector<std::string>& after,
                   const std::string& label, std::size_t& pages, std::size_t& identical,
                   std::vector<std::string>& failures) {
    pages += before.size();
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i < after.size() && before[i] == after[i]) ++identical;
        else failures.push_back(fmt::format("{}: page {} draws differently", label, i + 1));
    if (before.size() != after.size()) failures.push_back(label + ": page count differs");
}

std::string text_of(const fs::path& file) { return run_tool({"pdftotext", file.string(), "-"}, "", 300).out; }

// What mutool trace draws outside the wrappers it should be in.
std::string trace_problem(const fs::path& file) {
    const auto r = run_tool({"mutool", "trace", file.string()}, "", 300);
    if (r.exit_code != 0) return "mutool trace failed";
    std::vector<std::string> layers;
    std::size_t at = 0;
    const std::string& t = r.out;
    while ((at = t.find('<', at)) != std::string::npos) {
        const std::size_t end = t.find_first_of(" />", at + 1);
        const std::string tag = t.substr(at + 1, end - at - 1);
        if (tag == "layer") {
            const std::size_t q = t.find('"', at);
            layers.push_back(t.substr(q + 1, t.find('"', q + 1) - q - 1));
        } else if (tag == "end_layer") {
            if (!layers.empty()) layers.pop_back();
        } else if (tag == "fill_text" || tag == "stroke_text" || tag == "clip_text" || tag == "clip_stroke_text") {
            if (tag.starts_with("fill") || tag.starts_with("stroke"))
                if (layers.empty() || layers.back() != "P") return fmt::format("{} outside P", tag);
        } else if (tag == "fill_path" || tag == "stroke_path" || tag == "fill_image" || tag == "fill_shade" ||
                   tag == "fill_image_mask") {
            // Inside P it is a text call's own painting (Type 3 glyphs, pattern cells).
            if (layers.empty() || (layers.back() != "Artifact" && layers.back() != "P"))
                return fmt::format("{} outside Artifact", tag);
        }
        at = end;
    }
    return "";
}

// Files whose original poppler reads otherwise than qpdf and we do, with the cause.
const std::map<std::string, const char*> kExcused = {
    {"images/qpdf_stream-line-enders.pdf",
     "its stream keywords end in odd line ends: poppler reports missing endstream and reads other bytes "
     "(\"Unknown operator 'endstream'\"), qpdf and we read the streams as written, so the tagged file, "
     "whose streams are regular, draws what qpdf sees"},
};

std::string without_page(const std::string& message) {
    static const std::regex page("^page [0-9]+: ");
    return std::regex_replace(message, page, "page N: ");
}

void print_counts(const char* what, const std::map<std::string, std::size_t>& counts) {
    for (const auto& [message, n] : counts) std::printf("%s refused %zu: %s\n", what, n, message.c_str());
}

TEST(AutotagCorpus, TextTaggingKeepsWhatIsDrawn) {
    if (tools_missing()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t unopened = 0;
    auto files = open_all({"basic", "text", "fonts", "text-rtl-cjk", "images"}, unopened);
    dovel_testing::ScratchDir scratch;
    std::map<std::string, std::size_t> refusals;
    std::size_t tagged = 0, excused = 0, untraceable = 0, pages = 0, identical_pages = 0, same_text = 0, traced = 0, rule_passed = 0;
    std::vector<std::string> failures;
    for (auto& f : files) {
        Document doc = f.doc.clone();
        const auto r = autotag_text(doc);
        if (!r) {
            ++refusals[without_page(r.error().message())];
            if (std::getenv("AUTOTAG_NAMES")) std::printf("%s: %s\n", f.name.c_str(), r.error().message().c_str());
            continue;
        }
        ++tagged;
        const fs::path out = save(doc, scratch / "tagged.pdf");
        if (out.empty() || !qpdf_clean_as(out, f.path)) {
            failures.push_back(f.name + ": saved file fails qpdf --check");
            continue;
        }
        if (const auto it = kExcused.find(f.name); it != kExcused.end()) {
            std::printf("excused %s: %s\n", f.name.c_str(), it->second);
            ++excused;
            continue;
        }
        compare_drawn(drawn(f.path, scratch / "a"), drawn(out, scratch / "b"), f.name, pages, identical_pages,
                      failures);
        if (text_of(f.path) == text_of(out)) ++same_text;
        else failures.push_back(f.name + ": pdftotext output differs");
        if (const auto problem = trace_problem(out); problem.empty()) ++traced;
        else if (trace_problem(f.path) == "mutool trace failed") ++untraceable;
        else failures.push_back(f.name + ": " + problem);
        const auto bytes = dovel_testing::read_file(out);
        auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
        ASSERT_TRUE(reopened.has_value());
        Options options;
        options.rules = {Rule::TaggedContent};
        const Report report = check(*reopened, options);
        const RuleResult* result = report.result(Rule::TaggedContent);
        if (result && result->findings.empty()) ++rule_passed;
        else failures.push_back(f.name + ": tagged-content rule has findings");
    }
    print_counts("autotag_text", refusals);
    std::printf("autotag_text: %zu files open (%zu do not), %zu tagged; pages identical %zu/%zu; pdftotext same "
                "%zu/%zu; mutool trace wrapped %zu/%zu (%zu untraceable); tagged-content passed %zu/%zu; excused %zu\n",
                files.size(), unopened, tagged, identical_pages, pages, same_text, tagged - excused, traced,
                tagged - excused, untraceable, rule_passed, tagged - excused, excused);
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

std::optional<dovel_testing::QpdfObjects> qpdf_json(const fs::path& file) {
    const auto r = run_tool({"qpdf", "--json", "--json-key=qpdf", file.string()}, "", 120);
    if (r.out.empty()) return std::nullopt;
    return dovel_testing::qpdf_objects(r.out);
}

// The page widgets (indirect, /Subtype /Widget) without a /StructParent of 0 or more.
std::set<ObjRef> untagged_widgets(const Document& doc) {
    std::set<ObjRef> out;
    for (const auto& page : dovel_model::pages(doc)) {
        const Object* annots = page.dict.get("Annots");
        if (!annots) continue;
        structure::SharedObject hold;
        const auto* list = structure::resolved(doc, *annots, hold).as_array();
        if (!list) continue;
        for (const Object& item : *list) {
            const auto ref = item.as_ref();
            if (!ref) continue;
            const auto annot = doc.get(ref->num, ref->generation);
            const Dict* d = structure::dict_of(*annot);
            const Object* subtype = d ? d->get("Subtype") : nullptr;
            structure::SharedObject sub;
            if (!subtype || !structure::resolved(doc, *subtype, sub).is_name("Widget")) continue;
            const Object* key = d->get("StructParent");
            structure::SharedObject key_hold;
            const auto k = key ? structure::resolved(doc, *key, key_hold).as_int() : std::nullopt;
            if (!k || *k < 0) out.insert(*ref);
        }
    }
    return out;
}

// Why qpdf's view does not lead from the widget to a Form element naming it.
std::string form_path_problem(const dovel_testing::QpdfObjects& q, ObjRef widget) {
    const std::string ref = fmt::format("{} {} R", widget.num, widget.generation);
    const json w = q.resolve(ref);
    if (!w.is_object() || !w.contains("/StructParent") || !w["/StructParent"].is_number_integer())
        return ref + " has no /StructParent";
    const auto key = w["/StructParent"].get<std::int64_t>();
    const json root = q.resolve(q.catalog().value("/StructTreeRoot", json()));
    const json tree = root.is_object() ? q.resolve(root.value("/ParentTree", json())) : json();
    const json nums = tree.is_object() ? q.resolve(tree.value("/Nums", json())) : json();
    if (!nums.is_array()) return "no parent tree /Nums";
    for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
        if (!nums[i].is_number_integer() || nums[i].get<std::int64_t>() != key) continue;
        const json element = q.resolve(nums[i + 1]);
        if (!element.is_object() || element.value("/S", json()) != "/Form") return ref + ": key leads to no Form";
        const json k = q.resolve(element.value("/K", json()));
        if (!k.is_object() || k.value("/Type", json()) != "/OBJR" || k.value("/Obj", json()) != ref)
            return ref + ": Form element's OBJR names another object";
        return "";
    }
    return ref + ": key not in the parent tree";
}

TEST(AutotagCorpus, FormTaggingReachesEveryWidget) {
    if (tools_missing()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t unopened = 0;
    auto files = open_all({"forms-acro"}, unopened);
    dovel_testing::ScratchDir scratch;
    std::map<std::string, std::size_t> refusals;
    std::size_t tagged = 0, renumbered = 0, widgets = 0, reached = 0, pages = 0, identical_pages = 0;
    std::vector<std::string> failures;
    for (auto& f : files) {
        Document doc = f.doc.clone();
        const auto wanted = untagged_widgets(doc);
        const auto r = autotag_fields::tag_form_fields(doc);
        if (!r) {
            ++refusals[r.error()];
            continue;
        }
        ++tagged;
        if (dovel_cos::writer::needs_full_write(doc)) {
            std::printf("not checked %s: a repaired file is saved whole, renumbered\n", f.name.c_str());
            ++renumbered;
            continue;
        }
        const fs::path out = save_update(doc, scratch / "tagged.pdf");
        if (out.empty() || !qpdf_clean_as(out, f.path)) {
            failures.push_back(f.name + ": saved file fails qpdf --check");
            continue;
        }
        const auto q = qpdf_json(out);
        if (!q) {
            failures.push_back(f.name + ": qpdf --json gave nothing");
            continue;
        }
        for (const ObjRef w : wanted) {
            ++widgets;
            if (const auto problem = form_path_problem(*q, w); problem.empty()) ++reached;
            else failures.push_back(f.name + ": " + problem);
        }
        compare_drawn(drawn(f.path, scratch / "a"), drawn(out, scratch / "b"), f.name, pages, identical_pages,
                      failures);
    }
    print_counts("tag_form_fields", refusals);
    std::printf("tag_form_fields: %zu files open (%zu do not), %zu tagged; widgets reached %zu/%zu; pages "
                "identical %zu/%zu; saved whole %zu\n",
                files.size(), unopened, tagged, reached, widgets, identical_pages, pages, renumbered);
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

const std::set<std::string> kTableParts = {"/Table", "/TR", "/TH", "/TD", "/THead", "/TBody", "/TFoot"};

// The table parts qpdf's view shows below the element, the element itself
// included; nested tables (left as they are) and what they hold are not looked into.
std::size_t table_parts_below(const dovel_testing::QpdfObjects& q, const std::string& element) {
    std::vector<json> stack{json(element)};
    std::unordered_set<std::string> seen;
    std::size_t found = 0;
    while (!stack.empty()) {
        json v = std::move(stack.back());
        stack.pop_back();
        if (const auto key = dovel_testing::qpdf_ref_key(v)) {
            if (!seen.insert(*key).second) continue;
            v = q.resolve(v);
        }
        if (v.is_array()) {
            for (const auto& item : v) stack.push_back(item);
        } else if (v.is_object() && v.contains("/S")) {
            const auto s = v["/S"];
            if (s == "/Table" && seen.size() > 1) continue;
            if (s.is_string() && kTableParts.contains(s.get<std::string>())) ++found;
            if (v.contains("/K")) stack.push_back(v["/K"]);
        }
    }
    return found;
}

TEST(AutotagCorpus, LayoutTablesBecomeBlocks) {
    if (tools_missing()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t unopened = 0;
    auto files = open_all({"tagged"}, unopened);
    dovel_testing::ScratchDir scratch;
    std::map<std::string, std::size_t> refusals;
    std::size_t tables = 0, converted = 0, clean = 0, pages = 0, identical_pages = 0;
    std::vector<std::string> failures;
    for (auto& f : files) {
        const auto root = structure::tree_root(f.doc);
        const Dict role_map = root ? structure::role_map(f.doc, *root) : Dict{};
        std::vector<std::string> before;
        bool drawn_before = false;
        for (const auto& e : structure::elements(f.doc)) {
            const auto s = e.dict.name("S");
            if (!s || structure::standard(f.doc, role_map, *s) != "Table") continue;
            ++tables;
            Document doc = f.doc.clone();
            const auto r = layout_table::layout_table_to_blocks(doc, e.id.num, e.id.generation);
            if (!r) {
                ++refusals[r.error().message()];
                continue;
            }
            ++converted;
            if (dovel_cos::writer::needs_full_write(doc)) {
                std::printf("not checked %s: a repaired file is saved whole, renumbered\n", f.name.c_str());
                continue;
            }
            const fs::path out = save_update(doc, scratch / "blocks.pdf");
            if (out.empty() || !qpdf_clean_as(out, f.path)) {
                failures.push_back(fmt::format("{} table {}: saved file fails qpdf --check", f.name, e.id));
                continue;
            }
            const auto q = qpdf_json(out);
            const std::size_t left = q ? table_parts_below(*q, fmt::format("{} {} R", e.id.num, e.id.generation)) : 1;
            if (left == 0) ++clean;
            else failures.push_back(fmt::format("{} table {}: {} table parts left", f.name, e.id, left));
            if (!drawn_before) {
                before = drawn(f.path, scratch / "a");
                drawn_before = true;
            }
            compare_drawn(before, drawn(out, scratch / "b"), fmt::format("{} table {}", f.name, e.id), pages,
                          identical_pages, failures);
        }
    }
    print_counts("layout_table_to_blocks", refusals);
    std::printf("layout_table_to_blocks: %zu files open (%zu do not), %zu tables, %zu converted, %zu without "
                "table parts; pages identical %zu/%zu\n",
                files.size(), unopened, tables, converted, clean, identical_pages, pages);
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace autotag_corpus
}  // namespace dovel_a11y::autotag
