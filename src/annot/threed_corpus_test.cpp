// 3D annotations of the corpus read back against qpdf: the annotations each
// page holds (both ways: every 3D annotation qpdf lists is found, and we
// find none it lacks), and for each, the decoded model equals the stream
// data qpdf gives, with the format of its /Subtype.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "annot/lookup.h"
#include "annot/model3d.h"
#include "testing/corpus.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Key shared by both sides of the comparison: a zero-based page index and a zero-based index into
// that page's annotation list. The ordering, page first, is what lets it key the maps, and qpdf's
// positions and the reader's must count the same entries or nothing will match.
struct Found3d {
    std::uint64_t page = 0;
    std::uint64_t position = 0;
    bool operator<(const Found3d& o) const { return std::tie(page, position) < std::tie(o.page, o.position); }
};

// qpdf's 3D annotations of a file: (page, position) with the number of the
// 3D stream object and its /Subtype.
struct PeerModel {
    // Stays empty when the annotation has no /3DD, or when the reference leads to something that
    // isn't written as a string.
    std::string object;  // "N G R"
    std::string subtype;
};

// Gives nullopt when qpdf fails or its JSON can't be used, and an empty map when qpdf ran but
// listed no 3D annotation. The test below treats the first as an error and the second as a result.
std::optional<std::map<Found3d, PeerModel>> qpdf_models(const fs::path& file) {
    auto run = dovel_testing::peer_run({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", file.string()}, 120);
    // qpdf exits with 3 when it succeeded with warnings, and its output is still complete enough
    // to read. Corpus samples that break a rule may well end that way.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // With exceptions turned off a parse failure gives a discarded value, which the next line
    // tests for.
    Json j = Json::parse(run.out, nullptr, false);
    // The "qpdf" entry is an array whose second element is the table of objects, so fewer than two
    // elements leaves nothing to look up.
    if (j.is_discarded() || !j.contains("qpdf") || !j["qpdf"].is_array() || j["qpdf"].size() < 2) return std::nullopt;
    const Json& objects = j["qpdf"][1];
    // Follows one reference: "12 0 R" is looked up as "obj:12 0 R" and gives that object's value
    // or stream, or null when it's missing. Other values come back as the address of the argument
    // itself, so the argument must outlive the result.
    const auto value_of = [&](const Json& v) -> const Json* {
        if (v.is_string()) {
            const std::string s = v.get<std::string>();
            if (s.size() > 2 && s.ends_with(" R")) {
                auto it = objects.find("obj:" + s);
                if (it == objects.end()) return nullptr;
                if (it->contains("value")) return &(*it)["value"];
                if (it->contains("stream")) return &(*it)["stream"];
                return nullptr;
            }
        }
        return &v;
    };
    std::map<Found3d, PeerModel> out;
    std::uint64_t page = 0;
    for (const Json& p : j["pages"]) {
        const Json* dict = value_of(p["object"]);
        const Json* annots = dict && dict->is_object() && dict->contains("/Annots") ? value_of((*dict)["/Annots"]) : nullptr;
        if (annots && annots->is_array()) {
            for (std::size_t i = 0; i < annots->size(); ++i) {
                const Json* a = value_of((*annots)[i]);
                // A null default makes a missing /Subtype compare unequal instead of throwing.
                if (!a || !a->is_object() || a->value("/Subtype", Json()) != "/3D") continue;
                PeerModel m;
                if (a->contains("/3DD")) {
                    // A copy, because the model may sit one step further on: a /3DRef dictionary,
                    // inline or by reference, names the stream in its /3D. Following it replaces
                    // target, so object ends up holding the stream's own reference and not the
                    // dictionary's.
                    Json target = (*a)["/3DD"];
                    const Json* t = value_of(target);
                    if (t && t->is_object() && t->value("/Type", Json()) == "/3DRef" && t->contains("/3D")) {
                        target = (*t)["/3D"];
                        t = value_of(target);
                    }
                    if (target.is_string()) m.object = target.get<std::string>();
                    // In qpdf's JSON a stream's keys sit under "dict", so a target that is a plain
                    // dictionary leaves the subtype empty.
                    if (t && t->is_object() && t->contains("dict")) m.subtype = (*t)["dict"].value("/Subtype", "");
                }
                // The index counts the whole /Annots array, skipped entries included.
                out[{page, i}] = m;
            }
        }
        // Pages without annotations count too, which keeps the index in step with page_refs.
        ++page;
    }
    return out;
}

// Files of the category whose 3D annotation no page lists: it is reached only
// through a GoTo3DView action's /TA (from an outline item), so neither qpdf's
// pages nor ours hold it.
const std::set<std::string> kModelOffThePages = {
    "vera_a2b-6-5-1-t01-fail-j.pdf",
    "vera_a4-6-6-1-t01-fail-j.pdf",
    "vera_a4e-6-6-1-t01-pass-b.pdf",
};

// Files whose 3D stream names a format other than U3D and PRC, with the
// refusal the reader gives: a PDF/A sample that breaks the rule on the
// stream's /Subtype by writing it in lower case.
const std::map<std::string, std::pair<std::string, std::string>> kModelRefused = {
    {"vera_a4e-6-3-1-t01-fail-a.pdf",
     {"/u3d", "annotation 1 on page 1's 3D stream is of an unknown format (u3d)"}},
};

// Each file gives two sets of positions, ours and qpdf's, which are compared in both directions.
// Mismatches are gathered in lists and reported after the loop, so one run shows all of them,
// while a file that can't be opened or listed ends the test at once.
TEST(Models3dCorpus, ModelsReadBackAsQpdfDecodesThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::size_t files = 0, models = 0, same = 0, refused = 0;
    std::vector<std::string> ours_only, peer_only, differing;
    for (const auto& path : dovel_testing::corpus_pdfs("3d")) {
        ++files;
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        ASSERT_TRUE(doc) << name << ": " << doc.error().message();
        auto peer = qpdf_models(path);
        ASSERT_TRUE(peer) << name << ": qpdf could not list the pages";
        // Used as a set: only the keys matter, and the value is true for each.
        std::map<Found3d, bool> ours;
        auto pages = dovel_annot::lookup::page_refs(*doc);
        ASSERT_TRUE(pages) << name;
        for (std::uint64_t p = 0; p < pages->size(); ++p) {
            auto found = dovel_annot::model3d::model_3d_annotations(*doc, p);
            ASSERT_TRUE(found) << name;
            for (auto position : *found) ours[{p, position}] = true;
        }
        for (const auto& [at, yes] : ours) {
            if (!peer->contains(at)) ours_only.push_back(fmt::format("{} page {} #{}", name, at.page + 1, at.position + 1));
        }
        if (kModelOffThePages.contains(name)) {
            EXPECT_TRUE(ours.empty() && peer->empty()) << name << " was listed as holding no 3D annotation on a page";
        } else {
            EXPECT_FALSE(peer->empty()) << name << ": qpdf lists no 3D annotation on a page";
        }
        const auto refusal = kModelRefused.find(name);
        for (const auto& [at, model] : *peer) {
            const std::string where = fmt::format("{} page {} #{}", name, at.page + 1, at.position + 1);
            // An annotation that we miss isn't counted in models, so it can't upset the sum
            // checked at the end.
            if (!ours.contains(at)) {
                peer_only.push_back(where);
                continue;
            }
            ++models;
            auto read = dovel_annot::model3d::model_3d(*doc, at.page, at.position);
            // A listed refusal applies to each 3D annotation of the file. The subtype is checked
            // as well, so the entry can't go on passing for a reason other than the one listed.
            if (refusal != kModelRefused.end()) {
                EXPECT_EQ(model.subtype, refusal->second.first) << where;
                EXPECT_FALSE(read) << where << " was listed as refused";
                if (!read) {
                    EXPECT_EQ(read.error().message(), refusal->second.second) << where;
                }
                ++refused;
                continue;
            }
            // Cuts the object number out of the reference: "12 0 R" gives "12".
            const auto number = model.object.substr(0, model.object.find(' '));
            auto data = dovel_testing::peer_run(
                {"qpdf", "--show-object=" + number, "--filtered-stream-data", path.string()}, 120);
            const bool format_ok = read && ((model.subtype == "/U3D" && read->format == dovel_annot::threed::ModelFormat::U3d) ||
                                            (model.subtype == "/PRC" && read->format == dovel_annot::threed::ModelFormat::Prc));
            // The bytes are compared exactly with qpdf's output after its own decoding of the
            // filters. A wrong format counts as a difference even when the bytes agree.
            if (read && data.exit_code == 0 && format_ok &&
                std::string(read->bytes.begin(), read->bytes.end()) == data.out) {
                ++same;
            } else {
                differing.push_back(fmt::format("{} ({})", where, read ? "bytes or format differ" : read.error().message()));
            }
        }
    }
    std::cout << fmt::format("3D models of {} files: {} listed by both, {} with the same bytes and format, {} refused "
                             "as listed; {} only ours, {} only qpdf's\n",
                             files, models, same, refused, ours_only.size(), peer_only.size());
    for (const auto& s : ours_only) ADD_FAILURE() << "a 3D annotation qpdf does not list: " << s;
    for (const auto& s : peer_only) ADD_FAILURE() << "a 3D annotation qpdf lists that we miss: " << s;
    for (const auto& s : differing) ADD_FAILURE() << "a model that differs from qpdf's stream data: " << s;
    EXPECT_EQ(same + refused, models);
    // A floor on the count, so that a corpus with files gone or annotations found by neither side
    // doesn't pass with little compared.
    EXPECT_GE(same, 11u) << "every file of the 3d category not listed above holds a model on a page";
}

}  // namespace
