// The signature-field walk over every corpus file, against qpdf's form
// listing and pdfsig's signature listing.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "sign/pdf/listing.h"
#include "testing/corpus.h"

namespace {
namespace listing_corpus {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
namespace listing = dovel_sign::pdf::listing;

// The corpus is split by index stride: shard 1 takes files 1, 5, 9 and so on. The loop step in the
// test and the range at the end of the file both use this constant, so every file falls in exactly
// one shard.
constexpr std::size_t kShards = 4;

using File = dovel_testing::ManifestPdf;

std::vector<File> files() {
    return dovel_testing::manifest_pdfs();
}

// Nothing is returned both when the file can't be read and when the document is refused; the test
// skips the file in either case.
std::optional<Document> open(const File& f) {
    auto bytes = dovel_testing::read_file(f.path);
    if (!bytes) return std::nullopt;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto doc = f.password ? Document::open_with_password(buffer, *f.password) : Document::open(buffer);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The 1-based page of a widget: the first page whose /Annots lists it, else
// its /P among the pages.
std::optional<std::size_t> page_of(const Document& doc, const listing::Widget& w) {
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages) return std::nullopt;
    // A widget without a reference of its own can't be matched against /Annots entries and goes
    // straight to /P.
    if (w.reference) {
        for (std::size_t i = 0; i < pages->size(); ++i) {
            auto page = doc.dict(dovel_cos::object::Object((*pages)[i]));
            const auto* annots = page ? page->get("Annots") : nullptr;
            auto arr = annots ? doc.resolve(*annots) : nullptr;
            // A page whose /Annots is missing or not an array is passed over, and the search goes
            // on with the next page.
            if (!arr || !arr->as_array()) continue;
            for (const auto& a : *arr->as_array()) {
                // The index counts from 0 and qpdf's pages from 1. A widget listed on the third
                // and fifth pages gives 3.
                if (a.as_ref() == w.reference) return i + 1;
            }
        }
    }
    // A /P that names an object outside the page tree gives no page rather than a wrong one.
    if (auto p = w.dict->reference("P")) {
        auto it = std::find(pages->begin(), pages->end(), *p);
        if (it != pages->end()) return static_cast<std::size_t>(it - pages->begin()) + 1;
    }
    return std::nullopt;
}

// Files where qpdf's listing differs from the walk for a known reason.
const std::map<std::string, std::string>& qpdf_excused() {
    // qpdf lists the fields of the widgets it finds on pages.
    const std::string off_page = "the signature widget is in no page's /Annots, where qpdf looks";
    // Keys must equal the manifest's file names exactly. An entry excuses the file from both the
    // name comparison and the page comparison with qpdf.
    static const std::map<std::string, std::string> excused = {
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BB.pdf", off_page},
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLT.pdf", off_page},
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf", off_page},
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BT.pdf", off_page},
        {"signatures/pdfjs_signed_verified.pdf", off_page},
        {"damaged/pdfjs_poppler-395-0-fuzzed.pdf", "the page tree is lost, so qpdf finds no widget (pdfsig agrees with us)"},
    };
    return excused;
}
// Kept apart from qpdf's map, so a file excused for one tool is still compared with the other.
const std::map<std::string, std::string>& pdfsig_excused() {
    static const std::map<std::string, std::string> excused = {
        {"signatures/vera_a2b-6-1-12-t01-pass-a.pdf",
         "a usage-rights signature named only by the catalog's /Perms /UR3, not a form field"},
    };
    return excused;
}

// The names stay a sequence because the test compares order too. A name without an entry in the
// page map gets no page check.
struct Qpdf {
    std::vector<std::string> names;  // signature fields, in qpdf's order, each once
    std::map<std::string, std::int64_t> first_page;
};

// No value means qpdf gave no usable answer and the comparison is skipped; an empty list means
// qpdf ran and found no signature field, which still counts against fields of ours.
std::optional<Qpdf> qpdf_sig_fields(const File& f) {
    std::vector<std::string> argv{"qpdf", "--json", "--json-key=acroform"};
    if (f.password) argv.push_back("--password=" + *f.password);
    argv.push_back(f.path.string());
    auto run = dovel_testing::peer_run(argv);
    // qpdf exits with 3 when it succeeded with warnings, which damaged corpus files bring about;
    // its listing is still usable.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // With the last argument false, malformed output yields a discarded value instead of an
    // exception that would end the whole shard.
    auto json = nlohmann::json::parse(run.out, nullptr, false);
    if (json.is_discarded() || !json.contains("acroform")) return std::nullopt;
    Qpdf out;
    for (const auto& field : json["acroform"]["fields"]) {
        if (field.value("fieldtype", "") != "/Sig") continue;
        const std::string name = field.value("fullname", "");
        // A name met again is dropped along with its page, so the recorded page belongs to the
        // first entry, to be compared with the field's first widget.
        if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) continue;
        out.names.push_back(name);
        // The page can be absent or not a number, and converting such a value would throw.
        if (field.contains("pageposfrom1") && field["pageposfrom1"].is_number())
            out.first_page[name] = field["pageposfrom1"].get<std::int64_t>();
    }
    return out;
}

// pdfsig's signature fields: name and whether it is signed, in its order.
std::optional<std::vector<std::pair<std::string, bool>>> pdfsig_fields(const File& f) {
    // Certificate validation and online revocation checks are turned off: the comparison needs
    // names and signed state, not trust or a network.
    std::vector<std::string> argv{"pdfsig", "-nocert", "-no-ocsp"};
    if (f.password) {
        argv.push_back("-upw");
        argv.push_back(*f.password);
    }
    argv.push_back(f.path.string());
    auto run = dovel_testing::peer_run(argv);
    // pdfsig can exit with an error merely because a file has no signatures. That message, on
    // either stream, makes the result an empty list instead of a failed run.
    if (run.exit_code != 0 && run.out.find("does not contain any signatures") == std::string::npos &&
        run.err.find("does not contain any signatures") == std::string::npos)
        return std::nullopt;
    std::vector<std::pair<std::string, bool>> out;
    std::istringstream lines(run.out);
    std::string line;
    const std::string tag = "  - Signature Field Name: ";
    while (std::getline(lines, line)) {
        if (line.starts_with(tag)) {
            // A field counts as signed until a later line says otherwise; that line changes the
            // last field read, so the order of the output matters.
            out.emplace_back(line.substr(tag.size()), true);
        } else if (!out.empty() && line.find("The signature form field is not signed.") != std::string::npos) {
            out.back().second = false;
        }
    }
    return out;
}

class SignatureFieldCorpus : public ::testing::TestWithParam<std::size_t> {};

// Each opened file is walked once, and that one result is held against both tools. Mismatches are
// gathered, not raised at once, so one bad file doesn't hide the rest of the shard.
TEST_P(SignatureFieldCorpus, WalkAgreesWithQpdfAndPdfsig) {
    if (!dovel_testing::corpus_available())
        GTEST_SKIP() << "corpus not found at ../shared/corpus (relative to the project root); skipping";
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfsig"))
        GTEST_SKIP() << "qpdf or pdfsig missing; skipping";
    const auto all = files();
    std::size_t forms = 0, agreed = 0, excused = 0, pages_checked = 0, pages_agreed = 0;
    std::size_t sig_files = 0, sig_agreed = 0, sig_fields = 0, signed_fields = 0;
    std::vector<std::string> failures;
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) {
        const File& f = all[i];
        auto doc = open(f);
        if (!doc) continue;
        const auto walk = listing::walk_sig_fields(*doc);
        // An incomplete walk is printed but is no failure in itself; the fields it did find are
        // still compared.
        if (!walk.complete) std::cout << "  form not read whole: " << f.name << "\n";
        std::vector<std::string> ours;
        for (const auto& field : walk.fields) ours.push_back(field.name);

        // Files where neither side sees a signature field are left out, so they don't swell the
        // agreement count.
        if (auto q = qpdf_sig_fields(f); q && (!q->names.empty() || !ours.empty())) {
            ++forms;
            // Looked up before the lists are compared, so an excused file is counted as excused
            // even where they match.
            if (qpdf_excused().contains(f.name)) {
                ++excused;
            } else if (q->names == ours) {
                ++agreed;
            } else {
                failures.push_back(fmt::format("{}: qpdf [{}], ours [{}]", f.name, fmt::join(q->names, ", "),
                                               fmt::join(ours, ", ")));
            }
            // Pages are checked even when the names differed, for each field of ours whose name
            // qpdf placed on a page.
            for (const auto& field : walk.fields) {
                auto it = q->first_page.find(field.name);
                if (it == q->first_page.end() || field.widgets.empty()) continue;
                ++pages_checked;
                auto page = page_of(*doc, field.widgets.front());
                if (page && static_cast<std::int64_t>(*page) == it->second) {
                    ++pages_agreed;
                } else if (!qpdf_excused().contains(f.name)) {
                    failures.push_back(fmt::format("{}: field {} on page {} by qpdf, {} ours", f.name, field.name,
                                                   it->second, page ? std::to_string(*page) : "none"));
                }
            }
        }
        if (auto p = pdfsig_fields(f); p && (!p->empty() || !ours.empty())) {
            ++sig_files;
            std::vector<std::pair<std::string, bool>> mine;
            for (const auto& field : walk.fields) mine.emplace_back(field.name, field.signature(*doc).has_value());
            sig_fields += p->size();
            for (const auto& [n, s] : *p) signed_fields += s ? 1 : 0;
            // Takes its argument by value, so the originals keep their order for the failure text.
            // Against pdfsig order is ignored, but repeated names and signed state still count.
            auto sorted = [](auto v) {
                std::sort(v.begin(), v.end());
                return v;
            };
            if (pdfsig_excused().contains(f.name)) {
                ++excused;
            } else if (sorted(*p) == sorted(mine)) {
                ++sig_agreed;
            } else {
                std::string theirs, wanted;
                for (const auto& [n, s] : *p) theirs += fmt::format("{}{} ", n, s ? "" : "(unsigned)");
                for (const auto& [n, s] : mine) wanted += fmt::format("{}{} ", n, s ? "" : "(unsigned)");
                failures.push_back(fmt::format("{}: pdfsig [{}], ours [{}]", f.name, theirs, wanted));
            }
        }
    }
    std::cout << fmt::format(
        "shard {}: {} files with signature fields by qpdf or us, {} agree; first-widget pages {}/{}; "
        "pdfsig: {} files, {} fields ({} signed), {} agree; {} excused\n",
        GetParam(), forms, agreed, pages_agreed, pages_checked, sig_files, sig_fields, signed_fields, sig_agreed,
        excused);
    // Reported after the summary, which is therefore printed for failing shards too.
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

// The range excludes its end and gives 0, 1, 2 and 3. A gap here would leave a quarter of the
// corpus unvisited without any failure.
INSTANTIATE_TEST_SUITE_P(Shards, SignatureFieldCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace listing_corpus
}  // namespace
