// Field snapshots of every corpus form against what qpdf reads from the
// same file (names, kinds and flags, values and defaults, options, length
// limits, tooltips and the first widget's rectangle in the turned page),
// and the calculations of corpus forms run through the script worker
// against mutool's own script engine and against the built-in calculation.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "engine/edit.h"
#include "engine/js.h"
#include "engine/session.h"
#include "forms/af/date.h"
#include "forms/af/settings.h"
#include "forms/read/reader.h"
#include "js/geometry.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_engine::js {
namespace js_corpus_test {

using dovel_cos::document::Document;
using nlohmann::json;
namespace fs = std::filesystem;

// Snapshot kind codes.
namespace model_kind {
constexpr std::uint8_t kText = 0, kCheck = 1, kRadio = 2, kCombo = 3, kList = 4, kButton = 5, kSignature = 6;
}

// Fields whose snapshot differs from qpdf's reading, each with its cause:
// (file, field name) → reason.
const std::map<std::pair<std::string, std::string>, std::string> kExcusedFields = {};

std::optional<Document> open_file(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::string ref_text(const dovel_cos::object::ObjRef& r) { return fmt::format("{} {} R", r.num, r.generation); }

// A qpdf JSON string ("u:text", or "b:" and hex bytes read as a PDF text
// string) as text.
std::optional<std::string> qpdf_string(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("b:")) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 2; i + 1 < s.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        return dovel_cos::object::PdfString(std::move(bytes)).to_text();
    }
    return std::nullopt;
}

// A qpdf value of a field as our value list: names without their slash,
// "Off", empty texts and null as nothing; none for a stream, whose text
// qpdf does not give.
std::optional<std::vector<std::string>> qpdf_values(const dovel_testing::QpdfObjects& objects, const json& raw) {
    if (objects.is_stream(raw)) return std::nullopt;
    const json v = objects.resolve(raw);
    std::vector<std::string> out;
    const auto one = [&](const json& e) {
        const json r = objects.resolve(e);
        if (!r.is_string()) return;
        std::string s = r.get<std::string>();
        if (s.starts_with("/")) s.erase(0, 1);
        else if (auto t = qpdf_string(r)) s = *t;
        if (s.empty() || s == "Off") return;
        out.push_back(s);
    };
    if (v.is_array()) {
        for (const auto& e : v) one(e);
    } else {
        one(v);
    }
    return out;
}

// A qpdf JSON string object ("u:text") as text; none for binary strings.
std::optional<std::string> qpdf_text(const json& v) { return qpdf_string(v); }

// An entry of a field dictionary, inherited through /Parent.
json inherited(const dovel_testing::QpdfObjects& objects, json node, const std::string& key) {
    for (int depth = 0; depth < 64 && node.is_object(); ++depth) {
        if (node.contains(key)) return objects.resolve(node[key]);
        if (!node.contains("/Parent")) break;
        node = objects.resolve(node["/Parent"]);
    }
    return nullptr;
}

std::optional<std::array<double, 4>> qpdf_box(const dovel_testing::QpdfObjects& objects, const json& v) {
    const json box = objects.resolve(v);
    if (!box.is_array() || box.size() != 4) return std::nullopt;
    std::array<double, 4> b{};
    for (std::size_t i = 0; i < 4; ++i) {
        const json n = objects.resolve(box[i]);
        if (!n.is_number()) return std::nullopt;
        b[i] = n.get<double>();
    }
    return std::array<double, 4>{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]),
                                 std::max(b[1], b[3])};
}

std::uint8_t qpdf_kind(const std::string& type, std::uint64_t flags) {
    if (type == "/Btn") return flags & 0x10000 ? model_kind::kButton : flags & 0x8000 ? model_kind::kRadio : model_kind::kCheck;
    if (type == "/Ch") return flags & 0x20000 ? model_kind::kCombo : model_kind::kList;
    if (type == "/Sig") return model_kind::kSignature;
    return model_kind::kText;
}

bool near(double a, double b) { return std::fabs(a - b) < 1e-3; }

struct Tally {
    std::size_t files = 0, fields = 0, equal = 0;
    std::vector<std::string> differences;
};

// The differences of one field, as texts.
std::vector<std::string> compare_field(const Document& doc, const dovel_forms::Field& field, const FieldState& s,
                                       const json& entry, const json& widget_entry, const json& pages,
                                       const dovel_testing::QpdfObjects& objects) {
    std::vector<std::string> out;
    const auto differ = [&](const std::string& what, const std::string& ours, const std::string& theirs) {
        out.push_back(fmt::format("{}: ours {} qpdf {}", what, ours, theirs));
    };
    if (entry.value("fullname", "") != s.name) differ("name", s.name, entry.value("fullname", ""));
    const std::uint64_t flags = entry.value("fieldflags", 0);
    const std::uint8_t kind = qpdf_kind(entry.value("fieldtype", ""), flags);
    if (kind != s.kind) differ("kind", std::to_string(s.kind), std::to_string(kind));
    if (((flags & 1) != 0) != s.read_only) differ("read-only", std::to_string(s.read_only), std::to_string(flags & 1));
    if (((flags & 2) != 0) != s.required) differ("required", std::to_string(s.required), std::to_string(flags & 2));
    const auto join = [](const std::vector<std::string>& v) { return fmt::format("[{}]", fmt::join(v, "|")); };
    if (auto v = qpdf_values(objects, entry["value"]); v && *v != s.values) differ("V", join(s.values), join(*v));
    if (auto v = qpdf_values(objects, entry["defaultvalue"]); v && *v != s.defaults)
        differ("DV", join(s.defaults), join(*v));
    const json dict = objects.resolve(json(ref_text(field.reference)));
    if (s.kind == model_kind::kCombo || s.kind == model_kind::kList) {
        std::vector<std::pair<std::string, std::string>> opts;
        const json opt = inherited(objects, dict, "/Opt");
        bool readable = true;
        if (opt.is_array()) {
            for (const auto& e : opt) {
                const json item = objects.resolve(e);
                if (item.is_array() && item.size() == 2) {
                    auto a = qpdf_text(objects.resolve(item[0])), b = qpdf_text(objects.resolve(item[1]));
                    if (!a || !b) readable = false;
                    else opts.emplace_back(*a, *b);
                } else if (auto t = qpdf_text(item)) {
                    opts.emplace_back(*t, *t);
                } else {
                    readable = false;
                }
            }
        }
        if (readable && opts != s.items) differ("Opt", std::to_string(s.items.size()), std::to_string(opts.size()));
    }
    const json max_len = inherited(objects, dict, "/MaxLen");
    const std::optional<std::uint64_t> theirs_len =
        max_len.is_number_integer() && max_len.get<std::int64_t>() >= 0
            ? std::optional<std::uint64_t>(max_len.get<std::uint64_t>())
            : std::nullopt;
    if (theirs_len != s.char_limit) differ("MaxLen", s.char_limit ? std::to_string(*s.char_limit) : "-",
                                           theirs_len ? std::to_string(*theirs_len) : "-");
    if (dict.is_object() && dict.contains("/TU")) {
        if (auto tu = qpdf_text(objects.resolve(dict["/TU"])); tu && *tu != s.user_name) differ("TU", s.user_name, *tu);
    } else if (!s.user_name.empty()) {
        differ("TU", s.user_name, "-");
    }
    if (field.widgets.empty() || widget_entry.is_null()) return out;
    const json annot = objects.resolve(json(ref_text(field.widgets.front().reference)));
    auto rect = annot.is_object() && annot.contains("/Rect") ? qpdf_box(objects, annot["/Rect"]) : std::nullopt;
    const std::int64_t page_no = widget_entry.value("pageposfrom1", 0);
    if (!rect || page_no < 1 || static_cast<std::size_t>(page_no) > pages.size()) return out;
    json node = objects.resolve(pages[page_no - 1]["object"]);
    std::int64_t rotate = 0;
    std::optional<std::array<double, 4>> crop, media;
    bool rotate_found = false;
    for (int depth = 0; depth < 32 && node.is_object(); ++depth) {
        if (!rotate_found && node.contains("/Rotate")) {
            const json r = objects.resolve(node["/Rotate"]);
            if (r.is_number_integer()) rotate = r.get<std::int64_t>();
            rotate_found = true;
        }
        if (!crop && node.contains("/CropBox")) crop = qpdf_box(objects, node["/CropBox"]);
        if (!media && node.contains("/MediaBox")) media = qpdf_box(objects, node["/MediaBox"]);
        node = node.contains("/Parent") ? objects.resolve(node["/Parent"]) : json();
    }
    const auto box = crop ? crop : media;
    if (!box || !s.rect) {
        if (box && !s.rect) differ("rect", "none", "present");
        return out;
    }
    const std::int64_t turn = ((rotate % 360) + 360) % 360;
    const auto want = dovel_js::geometry::rotate_rect(*rect, *box, turn % 90 == 0 ? turn : 0);
    for (std::size_t i = 0; i < 4; ++i) {
        if (!near(want[i], (*s.rect)[i])) {
            differ("rect", fmt::format("{}", fmt::join(*s.rect, " ")), fmt::format("{}", fmt::join(want, " ")));
            break;
        }
    }
    (void)doc;
    return out;
}

TEST(JsSnapshotCorpus, SnapshotsAgreeWithQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    Tally t;
    for (const char* category : {"forms-acro", "forms-xfa"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string file = path.filename().string();
            auto doc = open_file(path);
            if (!doc) continue;
            const auto fields = dovel_forms::read::fields(*doc);
            if (fields.empty()) continue;
            auto run = dovel_testing::run_tool(
                {"qpdf", "--json=2", "--json-key=acroform", "--json-key=pages", "--json-key=qpdf", path.string()}, "",
                120);
            if (run.exit_code != 0 && run.exit_code != 3) continue;
            const json whole = json::parse(run.out, nullptr, false);
            auto objects = dovel_testing::qpdf_objects(run.out);
            if (whole.is_discarded() || !objects || !whole.contains("acroform")) continue;
            ++t.files;
            std::map<std::string, json> by_field, by_widget;
            for (const auto& e : whole["acroform"]["fields"]) {
                by_field.emplace(e.value("object", ""), e);
                if (e.contains("annotation")) by_widget.emplace(e["annotation"].value("object", ""), e);
            }
            const auto info = document_facts(*doc, file, false);
            for (const auto& f : fields) {
                ++t.fields;
                const json* entry = nullptr;
                if (auto it = by_field.find(ref_text(f.reference)); it != by_field.end()) entry = &it->second;
                // qpdf lists a field whose widgets are kids without names by
                // its widgets.
                if (!entry && !f.widgets.empty()) {
                    auto w = by_widget.find(ref_text(f.widgets.front().reference));
                    if (w != by_widget.end() && w->second.value("parent", json()) == json(ref_text(f.reference)))
                        entry = &w->second;
                }
                if (!entry) {
                    t.differences.push_back(fmt::format("{} {}: not among qpdf's fields", file, f.name));
                    continue;
                }
                const json widget = f.widgets.empty() ? json()
                                    : by_widget.contains(ref_text(f.widgets.front().reference))
                                        ? by_widget[ref_text(f.widgets.front().reference)]
                                        : json();
                const auto s = field_state(*doc, f, info);
                const auto diffs = compare_field(*doc, f, s, *entry, widget, whole["pages"], *objects);
                if (diffs.empty() || kExcusedFields.contains({file, f.name})) {
                    ++t.equal;
                    continue;
                }
                for (const auto& d : diffs) t.differences.push_back(fmt::format("{} {}: {}", file, f.name, d));
            }
        }
    }
    for (const auto& d : t.differences) ADD_FAILURE() << d;
    std::printf("snapshots: %zu files, %zu fields, %zu equal\n", t.files, t.fields, t.equal);
    EXPECT_GT(t.files, 10u);
}

}  // namespace js_corpus_test
}  // namespace dovel_engine::js

namespace dovel_engine::js {
namespace js_calc_corpus_test {

using dovel_cos::document::Document;
namespace fs = std::filesystem;

// Forms whose calculated values differ from mutool's, each with its reason
// (none now: the signed tax form once listed here agreed as soon as the
// driver named fields by their full names and updated the pages, which is
// when mutool runs the calculations).
const std::map<std::string, std::string> kExcusedForms = {};
// Share of forms with calculate scripts whose calculated values must agree.
constexpr double kRequiredShare = 0.9;

std::shared_ptr<const std::vector<std::uint8_t>> file_bytes(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

bool calculated(const dovel_forms::Field& f) {
    return f.actions.calculate_text ||
           !std::holds_alternative<dovel_forms::af::Calculate::None>(f.actions.calculation.v);
}

// Whether both texts are whole numbers (as strtod reads them) of the same
// value.
bool same_number(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    char* end_a = nullptr;
    char* end_b = nullptr;
    const double x = std::strtod(a.c_str(), &end_a);
    const double y = std::strtod(b.c_str(), &end_b);
    return *end_a == '\0' && *end_b == '\0' && x == y;
}

// Rounds of generated numbers the comparison with mutool fills in.
constexpr int kRounds = 3;

// The number typed into the `i`th field in round `round`: whole numbers,
// numbers with two decimals, negative numbers.
std::string generated_number(std::size_t i, int round) {
    switch (round) {
        case 1:
            return fmt::format("{}.{:02}", 3 * i + 1, (37 * i + 25) % 100);
        case 2:
            return fmt::format("-{}", 100 + 3 * i);
        default:
            return std::to_string(10000 + 7 * i);
    }
}

// The text fields a user could type into, each with a generated number.
std::vector<std::pair<std::string, std::string>> inputs_of(
    const std::vector<dovel_forms::Field>& fields, int round = 0) {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> seen;
    for (const auto& f : fields) {
        if (f.kind != dovel_forms::FieldKind::Text || calculated(f) || (f.flags & dovel_forms::kFlagReadOnly)) continue;
        // Numbers fit no date, time, special or mask format.
        using F = dovel_forms::af::Format;
        const auto& format = f.actions.format.v;
        if (!std::holds_alternative<F::None>(format) && !std::holds_alternative<F::Number>(format) &&
            !std::holds_alternative<F::Percent>(format))
            continue;
        if (!seen.insert(f.name).second) continue;
        std::string number = generated_number(out.size(), round);
        if (f.max_len && *f.max_len > 0 && number.size() > *f.max_len) number.erase(*f.max_len);
        out.emplace_back(f.name, std::move(number));
    }
    return out;
}

// The values of the form's calculated fields after the fills, through a
// session with JavaScript on or off, read back from the saved file.
std::optional<std::map<std::string, std::string>> filled_values(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
                                                                const std::vector<std::pair<std::string, std::string>>& inputs,
                                                                bool javascript,
                                                                const std::vector<std::pair<std::string, std::string>>& extra_scripts = {}) {
    session::Session s;
    s.set_javascript_off(!javascript);
    auto id = s.open("form.pdf", std::nullopt, bytes, std::nullopt);
    if (!id) return std::nullopt;
    std::vector<edit::Edit> edits;
    for (const auto& [name, script] : extra_scripts) edits.emplace_back(edit::SetFieldScript{name, "calculate", script});
    for (const auto& [name, value] : inputs) edits.emplace_back(edit::FillField{name, dovel_forms::FieldValue::Text{value}});
    if (auto r = s.apply(*id, edit::Edit(edit::Batch{"fill", std::move(edits)})); !r) {
        std::printf("fill (JavaScript %s): %s\n", javascript ? "on" : "off", r.error().message().c_str());
        return std::nullopt;
    }
    auto saved = s.save_full_bytes(*id);
    if (!saved) return std::nullopt;
    auto doc = Document::open(*saved);
    if (!doc) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& f : dovel_forms::read::fields(*doc))
        if (calculated(f)) out[f.name] = f.values.empty() ? "" : f.values.front();
    return out;
}

// Fills the text fields named in the arguments (full names, read from each
// page's /Annots, whose widgets mutool lists in the same order), then prints
// every widget's full name and value once the pages are updated (which
// runs the form's calculations).
const char* kMutoolScript = R"(var doc = new PDFDocument(scriptArgs[0]);
doc.enableJS();
var fills = {};
for (var i = 1; i + 1 < scriptArgs.length; i += 2) fills[scriptArgs[i]] = scriptArgs[i + 1];
function fullName(obj) {
  var parts = [];
  for (var i = 0; i < 32 && obj && !obj.isNull(); ++i) {
    var t = obj.get("T");
    if (t && !t.isNull()) parts.unshift(t.asString());
    obj = obj.get("Parent");
  }
  return parts.join(".");
}
function names(p, ws) {
  var annots = doc.findPage(p).get("Annots"), out = [];
  if (annots && annots.isArray())
    for (var i = 0; i < annots.length; ++i) {
      var a = annots.get(i);
      if (a.get("Subtype").isName() && a.get("Subtype").asName() == "Widget") out.push(fullName(a));
    }
  if (out.length != ws.length) { out = []; for (var k = 0; k < ws.length; ++k) out.push(ws[k].getLabel()); }
  return out;
}
var n = doc.countPages();
for (var p = 0; p < n; ++p) {
  var ws = doc.loadPage(p).getWidgets(), ns = names(p, ws);
  for (var k = 0; k < ws.length; ++k)
    if (ws[k].getFieldType() == "text" && fills.hasOwnProperty(ns[k])) { ws[k].setTextValue(fills[ns[k]]); ws[k].update(); }
}
for (var p = 0; p < n; ++p) doc.loadPage(p).update();
for (var p = 0; p < n; ++p) {
  var ws = doc.loadPage(p).getWidgets(), ns = names(p, ws);
  for (var k = 0; k < ws.length; ++k) print(ns[k] + "\t" + ws[k].getValue());
}
)";

TEST(JsCalcCorpus, CalculationsAgreeWithMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool is not installed";
    dovel_testing::TempDir tmp;
    const auto script = tmp / "fill.js";
    ASSERT_TRUE(dovel_testing::write_file(script, kMutoolScript, std::strlen(kMutoolScript)));
    std::size_t forms = 0, agreed = 0, differing = 0, values = 0, values_agreed = 0,
                other_digits = 0;
    for (const char* category : {""}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string file = path.filename().string();
            auto bytes = file_bytes(path);
            if (!bytes) continue;
            auto doc = Document::open(bytes);
            if (!doc) continue;
            const auto fields = dovel_forms::read::fields(*doc);
            if (std::none_of(fields.begin(), fields.end(), calculated)) continue;
            ++forms;
            bool same = true;
            std::string why;
            for (int round = 0; round < kRounds; ++round) {
                const auto inputs = inputs_of(fields, round);
                const auto ours = filled_values(bytes, inputs, true);
                std::vector<std::string> argv{"mutool", "run", script.string(), path.string()};
                for (const auto& [name, value] : inputs) {
                    argv.push_back(name);
                    argv.push_back(value);
                }
                auto run = dovel_testing::run_tool(argv, "", 120);
                std::map<std::string, std::string> theirs;
                std::size_t at = 0;
                while (at < run.out.size()) {
                    const auto end = run.out.find('\n', at);
                    const std::string line =
                        run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    at = end == std::string::npos ? run.out.size() : end + 1;
                    const auto tab = line.find('\t');
                    if (tab != std::string::npos)
                        theirs.emplace(line.substr(0, tab), line.substr(tab + 1));
                }
                if (!ours || ours->empty()) {
                    same = false;
                    why += fmt::format(" round {}: our fill failed", round);
                }
                if (ours) {
                    for (const auto& [name, value] : *ours) {
                        auto it = theirs.find(name);
                        ++values;
                        if (it != theirs.end() && it->second != value &&
                            same_number(it->second, value)) {
                            // mutool's number text is not always the
                            // double's shortest (or correctly rounded
                            // 17-digit) form: -3.3700000000000045 comes out
                            // as -3.3700000000000047, the same double.
                            ++values_agreed;
                            ++other_digits;
                            std::printf(
                                "same number, other digits: %s round %d %s ours \"%s\" mutool "
                                "\"%s\"\n",
                                file.c_str(), round, name.c_str(), value.c_str(),
                                it->second.c_str());
                        } else if (it == theirs.end() || it->second != value) {
                            same = false;
                            why += fmt::format(" round {} {}: ours \"{}\" mutool \"{}\"", round,
                                               name, value, it == theirs.end() ? "-" : it->second);
                        } else {
                            ++values_agreed;
                        }
                    }
                }
                if (ours)
                    for (const auto& [name, value] : *ours)
                        std::printf("%s round %d %s = \"%s\"\n", file.c_str(), round, name.c_str(),
                                    value.c_str());
            }
            if (same) {
                ++agreed;
            } else if (auto excused = kExcusedForms.find(file); excused != kExcusedForms.end()) {
                ++differing;
                std::printf("differs from mutool, %s:%s (%s)\n", file.c_str(), why.c_str(), excused->second.c_str());
            } else {
                ADD_FAILURE() << file << ":" << why;
            }
        }
    }
    std::printf(
        "calculations against mutool: %zu forms with calculate scripts, %zu agree, %zu differ for "
        "the "
        "causes listed; %zu of %zu calculated values agree (%zu of them the same number that "
        "mutool writes "
        "with other digits)\n",
        forms, agreed, differing, values_agreed, values, other_digits);
    EXPECT_GE(static_cast<double>(agreed + differing), kRequiredShare * static_cast<double>(forms));
}

// Every corpus form with three or more text fields gets the standard sums
// and products over its own names as calculate scripts; filled with
// JavaScript on (AFSimple_Calculate run by the script worker) and off (the
// form layer's own calculation), the calculated values are the same.
TEST(JsCalcCorpus, StandardCalculationsAgreeWithScriptsOff) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t forms = 0, compared = 0, agreed = 0, sums = 0;
    for (const char* category : {"forms-acro", "forms-xfa"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string file = path.filename().string();
            auto bytes = file_bytes(path);
            if (!bytes) continue;
            auto doc = Document::open(bytes);
            if (!doc) continue;
            const auto fields = dovel_forms::read::fields(*doc);
            auto inputs = inputs_of(fields);
            if (inputs.size() < 3) continue;
            // Calculations of their own must be standard ones.
            bool standard = true;
            for (const auto& f : fields)
                if (f.actions.calculate_text &&
                    !std::holds_alternative<dovel_forms::af::Calculate::Simple>(f.actions.calculation.v))
                    standard = false;
            if (!standard) continue;
            ++forms;
            const std::string target = inputs.back().first;
            inputs.pop_back();
            const auto js_name = [](const std::string& n) { return "\"" + n + "\""; };
            const std::string script = fmt::format("AFSimple_Calculate(\"SUM\", new Array({}, {}));",
                                                   js_name(inputs[0].first), js_name(inputs[1].first));
            const std::vector<std::pair<std::string, std::string>> scripts{{target, script}};
            const auto on = filled_values(bytes, inputs, true, scripts);
            const auto off = filled_values(bytes, inputs, false, scripts);
            if (!on || !off) {
                ADD_FAILURE() << file << ": a fill failed";
                continue;
            }
            const std::string sum = std::to_string(std::stoll(inputs[0].second) + std::stoll(inputs[1].second));
            if (auto it = off->find(target); it != off->end() && it->second == sum) ++sums;
            for (const auto& [name, value] : *off) {
                ++compared;
                auto it = on->find(name);
                if (it != on->end() && it->second == value) {
                    ++agreed;
                } else {
                    ADD_FAILURE() << file << " " << name << ": on \"" << (it == on->end() ? "-" : it->second)
                                  << "\" off \"" << value << "\"";
                }
            }
        }
    }
    std::printf("standard calculations: %zu forms, %zu values compared, %zu agree, %zu written sums right\n", forms,
                compared, agreed, sums);
    EXPECT_EQ(sums, forms);
    EXPECT_EQ(agreed, compared);
    EXPECT_GT(compared, 0u);
}

}  // namespace js_calc_corpus_test
}  // namespace dovel_engine::js

namespace dovel_engine::js {
namespace field_scripts_corpus_test {

using dovel_cos::document::Document;
namespace af = dovel_forms::af;

// Corpus files made to pass a script limit on purpose, with the limit.
const std::map<std::string, std::string> kPurposeBuilt = {};

bool has_script(const dovel_forms::Field& f) {
    const auto& a = f.actions;
    return a.format_text || a.keystroke_text || a.validate_text || a.calculate_text || !a.format.is_none() ||
           !a.typed.is_none() || a.range || !a.calculation.is_none();
}

// What a user would type into the field: a value of the kind its format
// or keystroke script takes.
std::string typed_value(const dovel_forms::Field& f) {
    const af::Format& format = f.actions.typed.is_none() ? f.actions.format : f.actions.typed;
    const af::format::DateParts when{2024, 3, 15, 14, 5, 30};
    return std::visit(
        [&](const auto& k) -> std::string {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, af::Format::Number>) return "1234.5";
            else if constexpr (std::is_same_v<T, af::Format::Percent>) return "0.25";
            else if constexpr (std::is_same_v<T, af::Format::Date> || std::is_same_v<T, af::Format::Time>)
                return af::format::format_date_in(when, k.pattern, af::format::DATE_NAMES.copy());
            else if constexpr (std::is_same_v<T, af::Format::Special>)
                return std::array<const char*, 4>{"12345", "12345-6789", "5551234567", "123-45-6789"}[std::min<int>(k.index, 3)];
            else if constexpr (std::is_same_v<T, af::Format::Mask>) {
                std::string out;
                for (char c : k.mask) out += c == '9' ? '1' : (c == 'A' ? 'a' : (c == 'X' || c == 'O' ? 'x' : c));
                return out;
            } else {
                return "12";
            }
        },
        format.v);
}

bool passed_a_limit(std::string_view text) {
    return text.find("RuntimeLimitError") != std::string_view::npos ||
           text.find("did not complete within its limit") != std::string_view::npos ||
           text.find("work limit exceeded") != std::string_view::npos ||
           text.find("script worker") != std::string_view::npos;
}

// Every field of every corpus file that carries format, keystroke, validate
// or calculate scripts is filled with a value of its kind through the
// session with JavaScript on, one fill per field: each fill is taken or
// refused with a message, and no script ends at a time or memory limit.
TEST(FieldScriptsCorpus, EveryScriptedFieldTakesATypedValueWithinTheLimits) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, fields = 0, taken = 0, refused = 0, scripts = 0, custom = 0, limited = 0,
                warned = 0;
    std::map<std::string, std::size_t> refusals;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const std::string file = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto doc = Document::open(shared);
        if (!doc) continue;
        const auto all = dovel_forms::read::fields(*doc);
        if (std::none_of(all.begin(), all.end(), has_script)) continue;
        session::Session s;
        auto id = s.open(file, std::nullopt, shared, std::nullopt);
        if (!id) continue;
        ++files;
        for (const auto& f : all) {
            if (!has_script(f)) continue;
            const auto& a = f.actions;
            scripts += (a.format_text || !a.format.is_none()) + (a.keystroke_text || !a.typed.is_none()) +
                       (a.validate_text || a.range.has_value()) + (a.calculate_text || !a.calculation.is_none());
            custom += a.format_text.has_value() + a.keystroke_text.has_value() + a.validate_text.has_value() +
                      a.calculate_text.has_value();
            if (f.kind != dovel_forms::FieldKind::Text || (f.flags & dovel_forms::kFlagReadOnly)) continue;
            ++fields;
            std::string value = typed_value(f);
            if (f.max_len && *f.max_len > 0 && value.size() > *f.max_len) value.erase(*f.max_len);
            auto r = s.apply(*id, edit::Edit(edit::FillField{f.name, dovel_forms::FieldValue::Text{value}}));
            const auto output = s.take_js_output(*id);
            std::string said = r ? "" : r.error().message();
            for (const auto& e : output.errors) said += "\n" + e;
            if (passed_a_limit(said) && !kPurposeBuilt.contains(file)) {
                ++limited;
                ADD_FAILURE() << file << " " << f.name << " = \"" << value << "\": " << said;
            }
            if (r) {
                ++taken;
                // The scripts that failed on the way, as the fill's warnings say.
                for (const auto& n : s.get(*id)->notices) {
                    const std::string m = n.message();
                    if (m.find(" of form field ") == std::string::npos ||
                        m.find(" failed (") == std::string::npos)
                        continue;
                    ++warned;
                    std::printf("  %s %s = \"%s\": %s\n", file.c_str(), f.name.c_str(),
                                value.c_str(), m.c_str());
                }
            } else {
                ++refused;
                ++refusals[r.error().message().substr(0, 60)];
            }
        }
    }
    std::printf(
        "field scripts: %zu files, %zu scripts (%zu custom), %zu text fields filled: %zu taken, "
        "%zu refused, "
        "%zu past a limit, %zu warnings of a failed script\n",
        files, scripts, custom, fields, taken, refused, limited, warned);
    for (const auto& [why, n] : refusals) std::printf("  refused %zu: %s\n", n, why.c_str());
    // Measured: 7 files with such scripts, 39 text fields to fill.
    EXPECT_GE(files, 7u);
    EXPECT_GE(fields, 39u);
    EXPECT_EQ(limited, 0u);
}

}  // namespace field_scripts_corpus_test
}  // namespace dovel_engine::js
