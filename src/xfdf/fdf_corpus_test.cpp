// FDF on every corpus file whose form qpdf lists: the exported field values
// imported into the reset form give back every field's values; the
// exported file opens with our own reader, and qpdf reads every object its
// table lists and finds the same field names and values as in the form.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cos/document/open.h"
#include "cos/full_save.h"
#include "forms/read/form_corpus.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "testing/corpus.h"
#include "xfdf/fdf.h"
#include "xfdf/import.h"

namespace dovel_xfdf {
namespace {

using nlohmann::json;

// The shard total handed to the corpus walk also bounds the parameter range at the end of the
// file, so the two stay in step.
constexpr int kFdfShards = 4;
constexpr int kFdfToolSeconds = 120;
// Share of the form's fields qpdf must find with the same value in our FDF.
constexpr double kMinFdfAgreeing = 0.99;

// Fields (file: field) whose value does not come back, with the cause.
const std::map<std::string, std::string> kFdfNotRoundTripped = {
    {"forms-acro/qpdf_appearances-quack.pdf: list1",
     "its value quack is none of the list's options: the form layer refuses it on import"},
    {"signatures/pdfjs_160F-2019.pdf: X.minusCASSNONDED",
     "a calculated field whose stored 0 its own calculation does not give: the recalculation after the import "
     "writes -1 from the imported inputs"},
};

// A qpdf JSON string value as text: "u:" texts, "/" names; other kinds
// dumped.
std::string fdf_qpdf_text(const json& v) {
    if (v.is_null()) return "";
    if (v.is_array()) {
        std::string out;
        for (const auto& e : v) {
            // The separator goes in once some text has been collected, as in the string the test
            // builds for our side: items a and b give "a, b" in both, and an empty first item
            // leaves no separator in either.
            if (!out.empty()) out += ", ";
            out += fdf_qpdf_text(e);
        }
        return out;
    }
    if (!v.is_string()) return v.dump();
    std::string s = v.get<std::string>();
    // qpdf's JSON marks text with "u:" and writes names with their slash. Without the prefixes
    // removed, "/Off" would not equal the "Off" expected for an unchecked box.
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("/")) return s.substr(1);
    if (s.starts_with("b:")) return s;
    return s;
}

class FdfCorpus : public ::testing::TestWithParam<int> {};

// A file is exported once, and the same bytes then serve three uses: our reader, qpdf's JSON and
// the import into the reset form. An ASSERT or return inside the callback ends the work on that
// file, while the EXPECT and ADD_FAILURE checks let it go on.
TEST_P(FdfCorpus, ValuesRoundTripAndQpdfReadsTheFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the FDF comparison";
    std::size_t files = 0, fields = 0, back = 0, compared = 0, agree = 0, checked = 0;
    dovel_testing::TempDir tmp;
    dovel_forms::read::testing::for_each_form_file(
        GetParam(), kFdfShards, {}, kFdfToolSeconds, [&](dovel_forms::read::testing::FormFile& file) {
            const std::string& name = file.name;
            ++files;
            // Read before the reset further down, since these values are the reference for both
            // the qpdf comparison and the round trip.
            const auto before = dovel_forms::read::fields(file.doc);
            auto data = fdf::export_fdf(file.doc, file.path.filename().string(), false, true);
            ASSERT_TRUE(data) << name << ": " << data.error().message();
            // Our own reader opens it.
            auto reopened = dovel_cos::document::Document::open_as(
                std::make_shared<const std::vector<std::uint8_t>>(*data), dovel_cos::document::Credentials::password(),
                fdf::kFdfDecodeLimit);
            ASSERT_TRUE(reopened) << name << ": " << reopened.error().message();
            EXPECT_TRUE(fdf::fdf_body(*reopened)) << name;
            // qpdf: every listed object, and the fields' names and values.
            const auto path = tmp / "out.fdf";
            ASSERT_TRUE(dovel_testing::write_file(path, data->data(), data->size()));
            auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-object=all", path.string()});
            // qpdf exits with 3 when it had warnings and no errors, which is accepted here.
            EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 3) << name << ": " << run.err;
            std::map<std::string, std::string> theirs;
            try {
                const json j = json::parse(run.out);
                // qpdf's version 2 JSON holds a two-part array: a header first, then the objects
                // keyed by "obj:N G R".
                const json& objects = j["qpdf"][1];
                EXPECT_TRUE(objects.contains("obj:1 0 R")) << name;
                const json& root = objects["obj:1 0 R"]["value"];
                for (const auto& f : root["/FDF"]["/Fields"]) {
                    // The first of several fields with one name is kept, as in our own map below,
                    // so duplicates are compared first with first.
                    theirs.try_emplace(fdf_qpdf_text(f["/T"]), fdf_qpdf_text(f["/V"]));
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << ": qpdf's JSON: " << e.what();
            }
            std::map<std::string, std::string> ours;
            for (const auto& f : before) {
                // export_fdf leaves out the same two kinds; listing them here would report them as
                // not found by qpdf.
                if (f.kind == dovel_forms::FieldKind::PushButton || f.kind == dovel_forms::FieldKind::Signature)
                    continue;
                std::string v;
                // Builds the text qpdf should read, following the choices of the export: a box
                // gives its first export value or Off, a list with two or more values gives them
                // joined, and other fields give the first value or empty text.
                const bool box = f.kind == dovel_forms::FieldKind::CheckBox || f.kind == dovel_forms::FieldKind::Radio;
                const auto values = box ? f.export_values() : f.values;
                for (const auto& x : values) v += (v.empty() ? "" : ", ") + x;
                if (box && values.empty()) v = "Off";
                if (box && !values.empty()) v = values.front();
                if (f.kind == dovel_forms::FieldKind::List && f.values.size() < 2 && !f.values.empty()) v = f.values.front();
                if (f.kind != dovel_forms::FieldKind::List && !box && !f.values.empty()) v = f.values.front();
                ours.try_emplace(f.name, v);
            }
            for (const auto& [n, v] : ours) {
                ++compared;
                auto it = theirs.find(n);
                if (it != theirs.end() && it->second == v) {
                    ++agree;
                    continue;
                }
                ADD_FAILURE() << name << ": " << n << ": ours " << v << ", qpdf reads "
                              << (it == theirs.end() ? "<none>" : it->second);
            }
            for (const auto& [n, v] : theirs)
                if (!ours.contains(n)) ADD_FAILURE() << name << ": qpdf finds field " << n << " the form lacks";
            // Round trip into the reset form.
            auto doc = file.doc;
            (void)dovel_forms::values::reset(doc, std::nullopt);
            auto report = import(doc, *data);
            if (!report) {
                // NoMatch is the one import error tolerated; whichever the kind, this file's round
                // trip and save check are left out.
                EXPECT_EQ(report.error().kind(), DataError::Kind::NoMatch) << name << ": " << report.error().message();
                return;
            }
            const auto after = dovel_forms::read::fields(doc);
            EXPECT_EQ(after.size(), before.size()) << name;
            // Fields are paired by position. The shorter length bounds the loop when the counts
            // differ, which the line above has already reported.
            for (std::size_t i = 0; i < std::min(after.size(), before.size()); ++i) {
                const auto& f = before[i];
                if (f.kind == dovel_forms::FieldKind::PushButton || f.kind == dovel_forms::FieldKind::Signature) continue;
                ++fields;
                if (after[i].values == f.values) {
                    ++back;
                    continue;
                }
                const std::string key = name + ": " + f.name;
                // A listed exception passes but was already counted in fields and not in back, so
                // the printed round trip figures still show it.
                if (kFdfNotRoundTripped.contains(key)) continue;
                ADD_FAILURE() << key << ": " << ::testing::PrintToString(after[i].values) << " after, "
                              << ::testing::PrintToString(f.values) << " before";
            }
            auto check_original = dovel_testing::peer_run({"qpdf", "--check", file.path.string()}, kFdfToolSeconds);
            // If qpdf already objects to the source, its verdict on the saved copy would say
            // nothing about the import. Files opened with a password are left out too.
            if (check_original.exit_code != 0 || file.password) return;
            dovel_cos::writer::WriteOptions options;
            options.mod_date = "D:20261217000000Z";
            auto out = dovel_cos::writer::write_full(doc, options);
            ASSERT_TRUE(out) << name;
            const auto saved = tmp / "imported.pdf";
            ASSERT_TRUE(dovel_testing::write_file(saved, out->data(), out->size()));
            auto checked_run = dovel_testing::run_tool({"qpdf", "--check", saved.string()});
            // Unlike the JSON run, warnings fail here, since the source itself passed with 0.
            EXPECT_EQ(checked_run.exit_code, 0) << name << ": " << checked_run.out << checked_run.err;
            ++checked;
        });
    // A shard that compared no field counts as full agreement instead of dividing by zero.
    const double share = compared ? static_cast<double>(agree) / static_cast<double>(compared) : 1.0;
    std::printf("shard %d: %zu files; FDF round trip %zu/%zu fields; qpdf reads %zu/%zu (%.2f%%); %zu imports passed "
                "qpdf --check\n",
                GetParam(), files, back, fields, agree, compared, share * 100, checked);
    EXPECT_GE(share, kMinFdfAgreeing);
}

INSTANTIATE_TEST_SUITE_P(Shards, FdfCorpus, ::testing::Range(0, kFdfShards));

}  // namespace
}  // namespace dovel_xfdf
