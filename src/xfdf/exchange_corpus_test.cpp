// The exchange on every corpus file whose form qpdf lists: each exported
// table (CSV, tab-delimited text, XML form data) imported into the reset
// form gives back every field's values; the values the CSV carries and the
// merged table's cells agree with qpdf's reading of the form; a matching
// import saves a file that passes qpdf --check.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cos/full_save.h"
#include "forms/read/form_corpus.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "testing/corpus.h"
#include "xfdf/import.h"
#include "xfdf/merge.h"
#include "xfdf/table.h"

namespace dovel_xfdf {
namespace {

using nlohmann::json;

constexpr int kShards = 4;
constexpr int kToolSeconds = 120;
// Share of fields whose CSV value must equal qpdf's.
constexpr double kMinAgreeing = 0.99;

// Fields (file: field) whose value does not come back, with the cause.
const std::map<std::string, std::string> kNotRoundTripped = {
    {"forms-acro/qpdf_appearances-quack.pdf: list1",
     "its value quack is none of the list's options: the form layer refuses it on import"},
    {"signatures/pdfjs_160F-2019.pdf: X.minusCASSNONDED",
     "a calculated field whose stored 0 its own calculation does not give: the recalculation after the import "
     "writes -1 from the imported inputs"},
};
// Radio groups with /Opt: the exchange writes the option's export value at
// the chosen widget's position, qpdf the state name.
constexpr const char* kOptExport = "radio group with /Opt: ours is the option's export value, qpdf's the state name";
// Fields (file: field) whose exported value differs from qpdf's, with the cause.
const std::map<std::string, std::string> kDifferFromQpdf = {
    {"forms-acro/pdfjs_opt_demo.pdf: fruit", kOptExport},
    {"forms-acro/pdfjs_opt_demo.pdf: veg", kOptExport},
    {"forms-acro/pdflib_fancy_fields.pdf: Historical Figures \xF0\x9F\x90\xBA", kOptExport},
    {"forms-xfa/pdfjs_annotation-button-widget.pdf: formulier1[0].#subform[0].LijstKeuzerondje[0]", kOptExport},
    {"forms-acro/pdfbox_AcroFormsBasicFields.pdf: LongRichTextField",
     "its V is a stream, which qpdf's JSON gives as a reference; ours is the stream's text"},
    {"forms-acro/qpdf_dr-with-indirect-item.pdf: ",
     "the form's one field has an empty name and an empty value: both CSV rows are blank lines"},
};

// qpdf's value as the exchange writes it: texts without "u:", names without
// the slash, arrays joined with ", ".
std::string qpdf_text(const json& v) {
    if (v.is_null()) return "";
    if (v.is_array()) {
        std::string out;
        for (const auto& e : v) {
            if (!out.empty()) out += ", ";
            out += qpdf_text(e);
        }
        return out;
    }
    if (!v.is_string()) return v.dump();
    std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("/")) return s.substr(1);
    return s;
}

// qpdf's value of each field name (the first field of that name), as the
// exchange writes it: boxes without a value as "Off".
std::map<std::string, std::string> qpdf_values(const json& j) {
    std::map<std::string, std::string> out;
    const json& objects = j.contains("qpdf") && j["qpdf"].size() > 1 ? j["qpdf"][1] : json::object();
    for (const auto& q : j["acroform"]["fields"]) {
        const std::string name = qpdf_text(q["fullname"]);
        const bool box = q.value("ischeckbox", false) || q.value("isradiobutton", false);
        json v = q["value"];
        // An indirect value is its object's value.
        if (v.is_string() && v.get<std::string>().ends_with(" R")) {
            auto it = objects.find("obj:" + v.get<std::string>());
            if (it != objects.end() && it->contains("value")) v = (*it)["value"];
        }
        std::string value = qpdf_text(v);
        if (box && value.empty()) value = "Off";
        out.try_emplace(name, value);
    }
    return out;
}

// The (name, value) cells of our CSV, read back and unguarded.
std::vector<std::pair<std::string, std::string>> csv_pairs(const std::vector<std::uint8_t>& csv) {
    auto records = csv_records(std::string_view(reinterpret_cast<const char*>(csv.data()), csv.size()));
    std::vector<std::pair<std::string, std::string>> out;
    if (records.empty()) return out;
    // One field with an empty value: its values row is a blank line.
    if (records.size() == 1) records.push_back(std::vector<std::string>(records[0].size()));
    auto unguard = [](std::string s) {
        if (s.starts_with('\'') && runs_as_formula(s.substr(s.find_first_not_of('\'') == std::string::npos
                                                                ? s.size()
                                                                : s.find_first_not_of('\''))))
            s.erase(0, 1);
        return s;
    };
    for (std::size_t i = 0; i < std::min(records[0].size(), records[1].size()); ++i) {
        out.emplace_back(unguard(records[0][i]), unguard(records[1][i]));
    }
    return out;
}

std::vector<std::uint8_t> saved(const dovel_cos::document::Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261217000000Z";
    auto bytes = dovel_cos::writer::write_full(doc, options);
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

class ExchangeCorpus : public ::testing::TestWithParam<int> {};

TEST_P(ExchangeCorpus, TablesRoundTripAndAgreeWithQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the exchange comparison";
    std::size_t files = 0, fields = 0, back = 0, agree = 0, compared = 0, checked = 0, merged_cells = 0, merged_same = 0;
    std::vector<std::vector<FieldEntry>> merged_input;
    std::vector<std::map<std::string, std::string>> merged_expected;
    std::vector<std::string> merged_names;
    dovel_testing::TempDir tmp;
    dovel_forms::read::testing::for_each_form_file(
        GetParam(), kShards, {"qpdf"}, kToolSeconds, [&](dovel_forms::read::testing::FormFile& file) {
            const std::string& name = file.name;
            ++files;
            const auto before = dovel_forms::read::fields(file.doc);
            const auto theirs = qpdf_values(file.qpdf);
            // Independent: the CSV's values against qpdf's, both ways.
            const auto csv = export_data(file.doc, Format::Csv);
            const auto pairs = csv_pairs(csv);
            std::map<std::string, std::string> ours;
            for (const auto& [n, v] : pairs) ours.try_emplace(n, v);
            for (const auto& [n, v] : ours) {
                ++compared;
                auto it = theirs.find(n);
                if (it != theirs.end() && it->second == v) {
                    ++agree;
                    continue;
                }
                const std::string key = name + ": " + n;
                if (kDifferFromQpdf.contains(key)) continue;
                ADD_FAILURE() << key << ": ours " << v << ", qpdf " << (it == theirs.end() ? "<none>" : it->second);
            }
            for (const auto& [n, v] : theirs) {
                auto f = std::find_if(before.begin(), before.end(), [&](const auto& x) { return x.name == n; });
                const bool skipped = f != before.end() && (f->kind == dovel_forms::FieldKind::PushButton ||
                                                           f->kind == dovel_forms::FieldKind::Signature);
                if (!skipped && !ours.contains(n) && !kDifferFromQpdf.contains(name + ": " + n))
                    ADD_FAILURE() << name << ": qpdf's field " << n << " is not exported";
            }
            // Merge: the same values through the data file reader.
            auto bytes = dovel_testing::read_file(file.path);
            if (bytes && !file.password) {
                auto read = data_values(*bytes);
                EXPECT_TRUE(read) << name << ": " << (read ? "" : read.error().message());
                if (read) {
                    merged_input.push_back(std::move(*read));
                    merged_expected.push_back(theirs);
                    merged_names.push_back(name);
                }
            }
            // Round trip through each table format into the reset form.
            bool saved_once = false;
            for (auto format : {Format::Csv, Format::Tab, Format::Xml}) {
                const auto data = export_data(file.doc, format);
                auto doc = file.doc;
                (void)dovel_forms::values::reset(doc, std::nullopt);
                auto report = import(doc, data);
                if (!report) {
                    // Nothing exported matches nothing; a CSV of one empty
                    // value has a blank values line, which the reader drops.
                    // Tab-delimited text without a TAB reads as CSV too.
                    const bool single_empty = format != Format::Xml && pairs.size() == 1 && pairs[0].second.empty();
                    EXPECT_TRUE(pairs.empty() || single_empty) << name << ": " << report.error().message();
                    continue;
                }
                const auto after = dovel_forms::read::fields(doc);
                EXPECT_EQ(after.size(), before.size()) << name;
                for (std::size_t i = 0; i < std::min(after.size(), before.size()); ++i) {
                    const auto& f = before[i];
                    if (f.kind == dovel_forms::FieldKind::PushButton || f.kind == dovel_forms::FieldKind::Signature)
                        continue;
                    if (format == Format::Csv) ++fields;
                    auto expected = f.values;
                    // Tab-delimited text turns TAB, CR and LF into spaces.
                    if (format == Format::Tab)
                        for (auto& v : expected)
                            for (char& c : v)
                                if (c == '\t' || c == '\r' || c == '\n') c = ' ';
                    if (after[i].values == expected) {
                        if (format == Format::Csv) ++back;
                        continue;
                    }
                    const std::string key = name + ": " + f.name;
                    if (kNotRoundTripped.contains(key)) continue;
                    ADD_FAILURE() << key << " in format " << static_cast<int>(format) << ": "
                                  << ::testing::PrintToString(after[i].values) << " after, "
                                  << ::testing::PrintToString(f.values) << " before";
                }
                if (!saved_once) {
                    saved_once = true;
                    auto check_original = dovel_testing::peer_run({"qpdf", "--check", file.path.string()}, kToolSeconds);
                    if (check_original.exit_code != 0 || file.password) continue;
                    const auto out = saved(doc);
                    const auto path = tmp / "imported.pdf";
                    ASSERT_TRUE(dovel_testing::write_file(path, out.data(), out.size()));
                    auto run = dovel_testing::run_tool({"qpdf", "--check", path.string()});
                    EXPECT_EQ(run.exit_code, 0) << name << ": " << run.out << run.err;
                    ++checked;
                }
            }
        });
    // The merged table of this shard's files: one row per file, every cell
    // qpdf's value of that file.
    const std::string table = merge_csv(merged_input);
    auto rows = csv_records(table);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.size() - 1, merged_input.size());
    for (std::size_t r = 1; r < rows.size() && r - 1 < merged_expected.size(); ++r) {
        const auto& expected = merged_expected[r - 1];
        for (std::size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) {
            auto it = expected.find(rows[0][c]);
            if (it == expected.end()) {
                EXPECT_TRUE(rows[r][c].empty()) << "row " << r << " column " << rows[0][c];
                continue;
            }
            ++merged_cells;
            std::string cell = rows[r][c];
            if (cell.starts_with('\'') && runs_as_formula(cell.substr(1))) cell.erase(0, 1);
            if (cell == it->second) {
                ++merged_same;
            } else if (!kDifferFromQpdf.contains(merged_names[r - 1] + ": " + rows[0][c])) {
                ADD_FAILURE() << merged_names[r - 1] << " column " << rows[0][c] << ": " << cell << " against "
                              << it->second;
            }
        }
    }
    const double share = compared ? static_cast<double>(agree) / static_cast<double>(compared) : 1.0;
    std::printf("shard %d: %zu files; round trip %zu/%zu fields; CSV against qpdf %zu/%zu (%.2f%%); merged cells "
                "%zu/%zu; %zu imports passed qpdf --check\n",
                GetParam(), files, back, fields, agree, compared, share * 100, merged_same, merged_cells, checked);
    EXPECT_GE(share, kMinAgreeing);
}

INSTANTIATE_TEST_SUITE_P(Shards, ExchangeCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_xfdf
