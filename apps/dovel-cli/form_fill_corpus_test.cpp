// Filling and resetting the forms of every corpus file with AcroForm fields
// (the form, XFA and signature categories) through the built program's
// `run --script`, each saved file checked with independent tools: qpdf
// --check passes, qpdf's field listing shows the written values, pdftoppm
// shows ink in the boxes of filled text fields, calculated fields equal a
// small evaluator's result over qpdf's values, and form_reset restores every
// field whose default qpdf shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "testing/pbm.h"

// A named namespace: the unity batch joins anonymous namespaces of files
// that share names such as kShards and Counts.
namespace form_fill_corpus {

namespace fs = std::filesystem;
using nlohmann::json;
using dovel_testing::run_tool;

constexpr int kShards = 4;
const char* const kCategories[] = {"forms-acro", "forms-xfa", "signatures"};
constexpr const char* kText = "Test 12";
constexpr std::uint32_t kReadOnly = 1;
constexpr std::uint32_t kRadio = 0x8000;
constexpr std::uint32_t kPush = 0x10000;
// Refused fields one file may have before the check gives up on it.
constexpr std::size_t kMaxRefusals = 40;

bool tools_present() { return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdftoppm"); }

json step(const char* tool, json args) { return {{"tool", tool}, {"args", std::move(args)}}; }

std::optional<json> run_script(const fs::path& dir, const json& steps) {
    const fs::path script = dir / "script.json";
    {
        std::ofstream out(script, std::ios::binary);
        out << steps.dump();
    }
    const auto r = run_tool({DOVEL_CLI_PATH, "run", "--script", script.string(), "--report"}, "", 120);
    auto report = json::parse(r.out, nullptr, false);
    if (report.is_discarded() || !report.contains("steps")) return std::nullopt;
    return report;
}

// qpdf's field listing: one entry per widget, by full name in order.
std::optional<json> acroform(const fs::path& file) {
    const auto r = run_tool({"qpdf", "--json", "--json-key=acroform", file.string()});
    if (r.exit_code != 0 && r.exit_code != 3) return std::nullopt;
    auto j = json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("acroform")) return std::nullopt;
    return j["acroform"]["fields"];
}

// A value as text: a string, a name without its slash, or "" for null.
std::string text_of(const json& v) {
    if (!v.is_string()) return "";
    std::string s = v.get<std::string>();
    if (s.starts_with("u:")) s = s.substr(2);
    return s;
}

struct Planned {
    std::string name;
    json value;
    std::string kind;  // text, check, radio, choice
    std::string expect;
};

// The value to write into each writable field of the program's listing:
// text "Test 12" (cut to a character limit; "12" under a number format;
// other AF formats and calculated fields left alone), check boxes on, radio
// groups and choices their last option.
std::vector<Planned> plan(const json& listing) {
    std::vector<Planned> out;
    std::set<std::string> seen;
    for (const auto& f : listing) {
        const std::string name = f.value("name", "");
        if (name.empty() || !seen.insert(name).second || f.value("read_only", false)) continue;
        const std::string type = f.value("type", "");
        if (type == "text") {
            if (f.contains("calculate") && !f["calculate"].is_null()) continue;
            std::string text = kText;
            if (f.contains("format") && f["format"].is_object()) {
                const std::string kind = f["format"].value("type", "");
                if (kind != "number" && kind != "percent") continue;
                text = "12";
            }
            if (f.contains("max_length")) text = text.substr(0, f["max_length"].get<std::size_t>());
            out.push_back({name, text, "text", text});
        } else if (type == "checkbox") {
            out.push_back({name, true, "check", ""});
        } else if (type == "radio" && f.contains("options") && !f["options"].empty()) {
            out.push_back({name, f["options"].back(), "radio", ""});
        } else if ((type == "combo" || type == "list") && f.contains("options") && !f["options"].empty()) {
            const std::string last = f["options"].back().value("value", "");
            out.push_back({name, last, "choice", last});
        }
    }
    return out;
}

std::map<std::string, std::string> values_by_name(const json& fields) {
    std::map<std::string, std::string> out;
    for (const auto& f : fields) {
        const std::string name = f.value("fullname", "");
        if (!out.contains(name)) out[name] = text_of(f["value"]);
    }
    return out;
}

double number(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() ? 0 : v;
}

// SUM, PRD, AVG, MIN and MAX over qpdf's values of the names and the fields
// below them.
std::optional<double> evaluate(const std::string& op, const json& names, const std::map<std::string, std::string>& values) {
    std::vector<double> xs;
    for (const auto& n : names) {
        const std::string name = n.get<std::string>();
        for (const auto& [field, value] : values) {
            if (field == name || field.starts_with(name + ".")) {
                if (!value.empty()) xs.push_back(number(value));
            }
        }
    }
    if (op == "sum") {
        double s = 0;
        for (double x : xs) s += x;
        return s;
    }
    if (op == "product") {
        if (xs.empty()) return 0;
        double p = 1;
        for (double x : xs) p *= x;
        return p;
    }
    if (op == "average") {
        if (xs.empty()) return 0;
        double s = 0;
        for (double x : xs) s += x;
        return s / static_cast<double>(xs.size());
    }
    if (xs.empty()) return std::nullopt;
    if (op == "min") return *std::min_element(xs.begin(), xs.end());
    if (op == "max") return *std::max_element(xs.begin(), xs.end());
    return std::nullopt;
}

bool win_ansi(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Black pixels inside the rectangle (displayed-page points, top-left origin)
// shrunk by two pixels, on the page drawn at 72 dpi.
bool ink_in(const dovel_testing::Pbm& page, const json& rect) {
    if (!rect.is_array() || rect.size() != 4 || !rect[0].is_number()) return false;
    const auto lo = [](double v) { return static_cast<long>(std::floor(v)) + 2; };
    const auto hi = [](double v) { return static_cast<long>(std::ceil(v)) - 2; };
    const long x0 = std::max(0L, lo(rect[0].get<double>())), y0 = std::max(0L, lo(rect[1].get<double>()));
    const long x1 = std::min<long>(page.width, hi(rect[2].get<double>()));
    const long y1 = std::min<long>(page.height, hi(rect[3].get<double>()));
    const std::size_t stride = (page.width + 7) / 8;
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x)
            if (page.rows[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] & (0x80 >> (x % 8))) {
                return true;
            }
    return false;
}

// Fields whose check differs for a cause outside the value writer, each
// with its cause; every other difference fails.
struct Excused {
    const char* file;
    const char* field;
    const char* cause;
};
const Excused kExcusedValues[] = {
    {"signatures/pdfjs_prefilled_f1040.pdf", "topmostSubform[0].Page1[0].c1_04",
     "its widgets carry a /V /Off of their own, which qpdf reports as the field's value; the value is written to "
     "the field, their parent"},
};
const Excused kExcusedResets[] = {
    {"forms-acro/pypdf_FormTestFromOo.pdf", "RdoS1",
     "the button's on state is the empty name, which the field reader takes for no value, so the filled group "
     "reads as off and is left as it is"},
    {"forms-acro/pypdf_FormTestFromOo.pdf", "RdoS2", "as RdoS1"},
};

template <std::size_t N>
bool excused(const Excused (&list)[N], const std::string& file, const std::string& field) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](const Excused& e) { return file == e.file && field == e.field; });
}

// Names all of whose widgets qpdf reports hidden (annotation flag 2):
// viewers draw nothing there.
std::set<std::string> hidden_fields(const json& fields) {
    std::map<std::string, bool> all_hidden;
    for (const auto& f : fields) {
        const bool hidden = f["annotation"].value("annotationflags", 0) & 2;
        auto [it, fresh] = all_hidden.emplace(f.value("fullname", ""), hidden);
        if (!fresh) it->second = it->second && hidden;
    }
    std::set<std::string> out;
    for (const auto& [name, hidden] : all_hidden)
        if (hidden) out.insert(name);
    return out;
}

struct Counts {
    std::size_t files = 0, with_fields = 0, checked = 0, qpdf_failed = 0;
    std::size_t filled = 0, refused = 0, values = 0, values_matched = 0;
    std::size_t boxes = 0, inked = 0, calculated = 0, calculated_matched = 0;
    std::size_t defaults = 0, restored = 0;
};

// Refused fills, values and boxes that differ, one line each.
std::vector<std::string> g_differences;

void note(const std::string& file, const std::string& what) {
    g_differences.push_back(file + ": " + what);
    std::printf("  %s: %s\n", file.c_str(), what.c_str());
}

void check_file(const dovel_testing::ManifestRow& row, const fs::path& dir, Counts& c) {
    const std::string rel = row.get("path");
    const fs::path source = row.path();
    ++c.files;
    if (run_tool({"qpdf", "--check", source.string()}).exit_code != 0) return;  // only files qpdf checks clean
    auto before = acroform(source);
    if (!before || before->empty()) return;
    // A signed form saves as an update: a full save would void its
    // signatures.
    const bool full = std::none_of(before->begin(), before->end(), [](const json& f) {
        return f.value("fieldtype", "") == "/Sig" && !f["value"].is_null();
    });
    auto probe = run_script(dir, json::array({step("doc_open", {{"path", source.string()}}), step("form_fields", {{"doc", 1}})}));
    ASSERT_TRUE(probe) << rel << ": no report";
    if ((*probe)["steps"][1].value("status", "") != "ok") {
        note(rel, "not opened: " + (*probe)["steps"][0].value("error", "?"));
        return;
    }
    const auto planned = plan((*probe)["steps"][1]["result"][0]["fields"]);
    if (planned.empty()) return;
    ++c.with_fields;
    const fs::path filled = dir / "filled.pdf";
    // One form_fill of every value; a refusal names its field, which is
    // noted and left out before the fill runs again.
    std::vector<Planned> kept = planned;
    std::optional<json> report;
    for (std::size_t round = 0; round <= kMaxRefusals && !kept.empty(); ++round) {
        json values = json::object();
        for (const auto& p : kept) values[p.name] = p.value;
        report = run_script(dir, json::array({step("doc_open", {{"path", source.string()}}),
                                              step("form_fill", {{"doc", 1}, {"values", values}}),
                                              step("form_fields", {{"doc", 1}}),
                                              step("doc_save", {{"doc", 1}, {"path", filled.string()}, {"full", full}})}));
        ASSERT_TRUE(report) << rel << ": no report";
        const auto& fill = (*report)["steps"][1];
        if (fill.value("status", "") != "error") break;
        const std::string error = fill.value("error", "?");
        auto named = std::find_if(kept.begin(), kept.end(), [&](const Planned& p) {
            return error.find("\"" + p.name + "\"") != std::string::npos || error.find("[ " + p.name + " ]") != std::string::npos;
        });
        ++c.refused;
        note(rel, "refused: " + error);
        ASSERT_NE(named, kept.end()) << rel << ": a refusal naming no field: " << error;
        kept.erase(named);
    }
    if (kept.empty()) return;
    const auto& s = (*report)["steps"];
    ASSERT_EQ(s[1].value("status", ""), "ok") << rel << ": more than " << kMaxRefusals << " refusals";
    std::set<std::string> accepted;
    for (const auto& p : kept) accepted.insert(p.name);
    c.filled += kept.size();
    const auto& save = s[3];
    ASSERT_NE(save.value("status", ""), "error") << rel << ": " << save.value("error", "?");
    ++c.checked;
    const auto check = run_tool({"qpdf", "--check", filled.string()});
    if (check.exit_code != 0) {
        ++c.qpdf_failed;
        note(rel, "qpdf --check: " + check.out.substr(0, 300));
    }
    auto after = acroform(filled);
    ASSERT_TRUE(after) << rel;
    const auto values = values_by_name(*after);
    const json& listing = s[2]["result"][0]["fields"];
    std::map<std::string, json> ours;
    for (const auto& f : listing)
        if (!ours.contains(f.value("name", ""))) ours[f.value("name", "")] = f;
    for (const auto& p : planned) {
        if (!accepted.contains(p.name)) continue;
        const bool calculated = ours.contains(p.name) && ours[p.name].contains("calculate") &&
                                !ours[p.name]["calculate"].is_null();
        if (calculated) continue;  // checked against the evaluator below
        if (excused(kExcusedValues, rel, p.name)) continue;
        ++c.values;
        const std::string got = values.contains(p.name) ? values.at(p.name) : "";
        const bool ok = p.kind == "text" || p.kind == "choice" ? got == p.expect : !got.empty() && got != "/Off";
        if (ok) ++c.values_matched;
        else note(rel, "value of " + p.name + " is \"" + got + "\"");
    }
    // Ink in every widget box of a filled text field.
    std::map<std::uint64_t, std::vector<json>> boxes;  // page → rects
    const auto hidden = hidden_fields(*after);
    for (const auto& [name, f] : ours) {
        if (hidden.contains(name)) continue;
        if (!accepted.contains(name) || f.value("type", "") != "text" || !win_ansi(kText)) continue;
        if (f.contains("calculate") && !f["calculate"].is_null()) continue;
        if (!f["page"].is_number()) continue;
        boxes[f["page"].get<std::uint64_t>()].push_back(f["rect"]);
    }
    for (const auto& [page, rects] : boxes) {
        const auto prefix = dir / "page";
        run_tool({"pdftoppm", "-r", "72", "-mono", "-f", std::to_string(page), "-l", std::to_string(page),
                  "-singlefile", filled.string(), prefix.string()});
        auto pbm = dovel_testing::read_pbm(dir / "page.pbm");
        for (const auto& rect : rects) {
            ++c.boxes;
            if (pbm && ink_in(*pbm, rect)) ++c.inked;
            else note(rel, "no ink in a box on page " + std::to_string(page) + " " + rect.dump());
        }
        fs::remove(dir / "page.pbm");
    }
    // Calculated fields against the evaluator.
    for (const auto& [name, f] : ours) {
        if (!f.contains("calculate") || !f["calculate"].is_object() || !f["calculate"].contains("op")) continue;
        if (!values.contains(name)) continue;
        auto want = evaluate(f["calculate"]["op"], f["calculate"]["fields"], values);
        if (!want) continue;
        ++c.calculated;
        const double got = number(values.at(name));
        if (std::fabs(got - *want) <= 1e-6 * std::max(1.0, std::fabs(*want))) ++c.calculated_matched;
        else note(rel, "calculated " + name + " is " + values.at(name) + ", the evaluator gives " + std::to_string(*want));
    }
    // Reset restores every writable field whose default qpdf shows.
    const fs::path reset = dir / "reset.pdf";
    auto reset_report = run_script(dir, json::array({step("doc_open", {{"path", filled.string()}}),
                                                     step("form_reset", {{"doc", 1}}),
                                                     step("doc_save", {{"doc", 1}, {"path", reset.string()}, {"full", full}})}));
    ASSERT_TRUE(reset_report) << rel;
    if (const auto& r = (*reset_report)["steps"][1]; r.value("status", "") == "error") {
        note(rel, "form_reset refused: " + r.value("error", "?"));
        return;
    }
    auto restored = acroform(reset);
    ASSERT_TRUE(restored) << rel;
    const auto reset_values = values_by_name(*restored);
    std::set<std::string> seen;
    for (const auto& f : *before) {
        const std::string name = f.value("fullname", "");
        if (!seen.insert(name).second || f["defaultvalue"].is_null()) continue;
        // A default stored as a stream qpdf shows as its reference, not its text.
        if (text_of(f["defaultvalue"]).ends_with(" R")) continue;
        if (f.value("fieldflags", std::uint32_t{0}) & (kReadOnly | kPush)) continue;
        if (ours.contains(name) && ours[name].contains("calculate") && !ours[name]["calculate"].is_null()) continue;
        if (excused(kExcusedResets, rel, name)) continue;
        ++c.defaults;
        const std::string want = text_of(f["defaultvalue"]);
        const std::string got = reset_values.contains(name) ? reset_values.at(name) : "";
        if (got == want || (want == "/Off" && got.empty()) || (want.empty() && got == "/Off")) ++c.restored;
        else note(rel, "reset " + name + " is \"" + got + "\", its default \"" + want + "\"");
    }
}

class FormFillCorpus : public ::testing::TestWithParam<int> {};

TEST_P(FormFillCorpus, FillSaveAndResetEveryForm) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf or pdftoppm not installed; skipping the form fill corpus check";
    std::vector<dovel_testing::ManifestRow> rows;
    for (const auto& row : dovel_testing::read_manifest())
        if (std::find(std::begin(kCategories), std::end(kCategories), row.get("category")) != std::end(kCategories))
            rows.push_back(row);
    ASSERT_FALSE(rows.empty());
    dovel_testing::TempDir dir;
    Counts c;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        try {
            check_file(rows[k], dir.path(), c);
        } catch (const std::exception& e) {
            ADD_FAILURE() << rows[k].get("path") << ": " << e.what();
        }
    }
    std::printf("shard %d: files %zu, with fields %zu, saved %zu, qpdf failures %zu; fills %zu accepted, %zu refused; "
                "values %zu/%zu; inked boxes %zu/%zu; calculated %zu/%zu; defaults restored %zu/%zu\n",
                GetParam(), c.files, c.with_fields, c.checked, c.qpdf_failed, c.filled, c.refused, c.values_matched,
                c.values, c.inked, c.boxes, c.calculated_matched, c.calculated, c.restored, c.defaults);
    EXPECT_EQ(c.qpdf_failed, 0u);
    EXPECT_GE(c.values_matched * 100, c.values * 99);
    EXPECT_GE(c.inked * 100, c.boxes * 95);
    EXPECT_EQ(c.calculated_matched, c.calculated);
    EXPECT_EQ(c.restored, c.defaults);
}

INSTANTIATE_TEST_SUITE_P(Shards, FormFillCorpus, ::testing::Range(0, kShards));

}  // namespace form_fill_corpus
