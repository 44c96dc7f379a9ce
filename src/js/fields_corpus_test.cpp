// Every corpus form (forms-acro, and the AcroForm side of forms-xfa) as
// scripts see it through a document's script session, against the
// independent tools: the names getNthFieldName gives for 0 … numFields − 1
// are the terminal field names qpdf --json lists, both ways; getField(name)
// .type is the kind of each field's /FT and flags; getPageBox("Crop", p) is
// pdfinfo -box's CropBox of every page, in the page's turned view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "forms/read/reader.h"
#include "js/corpus_scripts_test.h"
#include "js/session.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"

namespace dovel_js::fields_corpus {
namespace {

// Differences the check accepts, each with its reason: (file, what).
const std::map<std::string, std::string> kExcused = {};

using testing::kind_of;

// The snapshots and page facts a script adapter would build from the form
// reader and the page tree.
session::Job job_for(const dovel_cos::document::Document& doc) {
    // Each part the script reads has to be filled in here; the session gets no other view of the
    // document.
    session::Job job;
    job.event = model::Event::doc("Console");
    auto list = std::make_shared<std::vector<model::FieldState>>();
    for (const auto& f : dovel_forms::read::fields(doc)) {
        model::FieldState s;
        s.name = f.name;
        s.kind = kind_of(f.kind);
        // Packs the object number and generation into the identity, which stays the same whatever
        // the field is called.
        s.identity = model::pack_ref(f.reference.num, f.reference.generation);
        s.values = f.values;
        s.defaults = f.defaults;
        s.items = f.options;
        list->push_back(std::move(s));
    }
    job.fields = list;
    const dovel_model::DocumentSource source(doc);
    for (const auto& page : dovel_model::pages(source)) {
        const auto crop = page.crop(doc);
        const model::Box box{crop[0], crop[1], crop[2], crop[3]};
        // The script asks for the crop box alone, so all five box slots get the same rectangle and
        // the other page boxes are not tested here.
        job.doc.page_boxes.push_back({box, box, box, box, box});
        // Boxes and rotations are parallel lists indexed by page, so each turn of the loop must
        // add to both.
        job.doc.page_rotations.push_back(page.rotation(doc));
    }
    job.doc.page_count = job.doc.page_boxes.size();
    return job;
}

// The last expression is the result of the run, one JSON text. Types are keyed by name, so fields
// with the same full name share one entry.
constexpr const char* kScript = R"(
var out = {names: [], types: {}, boxes: []};
for (var i = 0; i < numFields; i++) out.names.push(getNthFieldName(i));
for (var i = 0; i < out.names.length; i++) out.types[out.names[i]] = getField(out.names[i]).type;
for (var p = 0; p < numPages; p++) out.boxes.push(getPageBox('Crop', p));
JSON.stringify(out)
)";

// qpdf's terminal fields: full name to the kind its /FT and flags give.
std::optional<std::map<std::string, std::string>> qpdf_fields(const std::string& file) {
    auto run = dovel_testing::peer_run({"qpdf", "--json=2", "--json-key=acroform", file}, 120);
    // qpdf exits with 3 when it succeeded with warnings. The output is still complete then, and
    // damaged corpus files would otherwise drop out of the check.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // The false turns off exceptions, so broken output gives a discarded value that the next line
    // can test.
    auto json = nlohmann::json::parse(run.out, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& f : json["acroform"]["fields"]) {
        const std::string type = f.value("fieldtype", "");
        // Flags that are not a number count as 0, which makes a button a checkbox and a choice
        // field a list box.
        const std::uint64_t flags = f["fieldflags"].is_number() ? f["fieldflags"].get<std::uint64_t>() : 0;
        std::string kind = "text";
        // The push button bit is tested before the radio bit, so a field with both set counts as a
        // button. For example, flags 0x8000 alone give radiobutton and 0x18000 give button.
        if (type == "/Btn")
            kind = flags & 0x10000 ? "button" : flags & 0x8000 ? "radiobutton" : "checkbox";
        else if (type == "/Ch")
            kind = flags & 0x20000 ? "combobox" : "listbox";
        else if (type == "/Sig")
            kind = "signature";
        // Keeps the first kind when a full name occurs again.
        out.emplace(f.value("fullname", ""), kind);
    }
    return out;
}

struct PdfinfoPage {
    std::array<double, 4> crop{};
    long rotation = 0;
};

std::optional<std::vector<PdfinfoPage>> pdfinfo_pages(const std::string& file, std::size_t pages) {
    // With no pages the range would be 1 to 0, so the tool is not run at all.
    if (pages == 0) return std::vector<PdfinfoPage>{};
    auto run = dovel_testing::peer_run(
        {"pdfinfo", "-box", "-f", "1", "-l", std::to_string(pages), file}, 120);
    if (run.exit_code != 0) return std::nullopt;
    // Sized up front and filled by page number, so the order of the lines does not matter. A page
    // that is not mentioned keeps a zero box and rotation 0.
    std::vector<PdfinfoPage> out(pages);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned long n = 0;
        // The %31s below leaves one byte of this buffer for the terminator.
        char what[32] = {};
        double a, b, c, d;
        // The bounds on n protect the index n - 1. Lines about other boxes also satisfy the second
        // pattern with three matches, so only the comparison with "rot:" picks out the rotation
        // lines.
        if (std::sscanf(line.c_str(), "Page %lu CropBox: %lf %lf %lf %lf", &n, &a, &b, &c, &d) == 5 && n >= 1 &&
            n <= pages)
            out[n - 1].crop = {a, b, c, d};
        else if (std::sscanf(line.c_str(), "Page %lu %31s %lf", &n, what, &a) == 3 && std::string(what) == "rot:" &&
                 n >= 1 && n <= pages)
            out[n - 1].rotation = static_cast<long>(a);
    }
    return out;
}

// The crop box in its own turned view: upper-left then lower-right corner.
std::array<double, 4> turned(const std::array<double, 4>& c, long rotation) {
    // In C++ the remainder keeps the sign, so -90 stays -90 and needs the added 360 to become 270.
    long r = rotation % 360;
    if (r < 0) r += 360;
    // Only the size is kept, since the turned view starts at 0, 0. A box of 612 by 792 becomes 0,
    // 792, 612, 0 upright and 0, 612, 792, 0 when turned by 90.
    const double w = c[2] - c[0], h = c[3] - c[1];
    if (r == 90 || r == 270) return {0, w, h, 0};
    return {0, h, w, 0};
}

TEST(FieldsCorpus, NamesKindsAndCropBoxesAgreeWithThePeers) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf or pdfinfo is not installed; skipping the form field corpus check";
    std::size_t files = 0, fields = 0, pages = 0, differences = 0;
    for (const char* category : {"forms-acro", "forms-xfa"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = path.filename().string();
            auto doc = testing::open_corpus_file(path);
            auto peer = qpdf_fields(path.string());
            // A file that either side cannot open is a failure unless it is excused, so it cannot
            // silently leave the check.
            if (!doc || !peer) {
                EXPECT_TRUE(kExcused.contains(name)) << name << ": does not open (ours " << bool(doc) << ")";
                continue;
            }
            ++files;
            // A new session for each file, so no script state passes from one form to the next.
            session::ScriptSession s;
            auto job = job_for(*doc);
            job.source = kScript;
            // Must be read before the job is moved into the session.
            const std::size_t page_count = job.doc.page_boxes.size();
            auto out = s.run(std::move(job), {});
            ASSERT_FALSE(out.error) << name << ": " << *out.error;
            // A run without a result becomes an empty text, which parses as discarded and is
            // reported with the file's name.
            auto seen = nlohmann::json::parse(out.result.value_or(""), nullptr, false);
            ASSERT_FALSE(seen.is_discarded()) << name;
            std::vector<std::string> problems;
            // A set, because fields may share a full name and qpdf's side is also keyed by name.
            std::set<std::string> ours;
            for (const auto& n : seen["names"]) ours.insert(n.get<std::string>());
            for (const auto& n : ours)
                if (!peer->contains(n)) problems.push_back("only ours: " + n);
            // The other direction, and the kinds. A name missing on our side is skipped after it
            // is reported, since there is no type to compare.
            for (const auto& [n, kind] : *peer) {
                if (!ours.contains(n)) {
                    problems.push_back("only qpdf's: " + n);
                    continue;
                }
                const std::string type = seen["types"][n].get<std::string>();
                if (type != kind) problems.push_back(n + " is " + type + ", qpdf " + kind);
            }
            fields += ours.size();
            auto info = pdfinfo_pages(path.string(), page_count);
            if (!info) {
                problems.push_back("pdfinfo failed");
            } else {
                for (std::size_t p = 0; p < page_count; ++p) {
                    const auto want = turned((*info)[p].crop, (*info)[p].rotation);
                    const auto& got = seen["boxes"][p];
                    // The tolerance allows for the rounding in pdfinfo's printed numbers. One
                    // report per page is enough, so the loop stops at the first corner that
                    // differs.
                    for (std::size_t k = 0; k < 4; ++k)
                        if (std::fabs(got[k].get<double>() - want[k]) > 0.01) {
                            problems.push_back("page " + std::to_string(p + 1) + " crop box " + got.dump());
                            break;
                        }
                }
                pages += page_count;
            }
            for (const auto& what : problems) {
                // Differences in excused files are printed and counted as well; the excuse only
                // keeps them from failing the test.
                ++differences;
                std::printf("%s: %s\n", name.c_str(), what.c_str());
            }
            if (!problems.empty())
                EXPECT_TRUE(kExcused.contains(name)) << name << ": " << problems.size() << " differences, first "
                                                     << problems.front();
        }
    }
    std::printf("%zu forms, %zu fields, %zu pages checked; %zu differences\n", files, fields, pages, differences);
    // Without this an empty corpus, or one where no file opened, could pass with nothing compared.
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace dovel_js::fields_corpus
