// The comments and links of every corpus file qpdf opens, against qpdf's
// reading of each page's /Annots, both ways, by page and subtype. Comments:
// every annotation but links, widgets, pop-ups and the printing and
// trapping marks (TrapNet, RichMedia, Watermark, PrinterMark), one listed
// on several pages counted at its first; the listing as the file is
// opened and again after an edit elsewhere in the file. Links: every link
// of every page, once per page that holds it. Each file that differs is
// named with what differs; files excused are listed with their cause.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <set>

#include "automation/automation.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace {
namespace comment_link_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Sets both the number of test instances and the step through the file list, so the two stay in
// agreement: with 4, shard 1 takes files 1, 5, 9 and so on.
constexpr int kShards = 4;
constexpr int kPeerSeconds = 120;

// (1-based page, subtype) → count.
using Counts = std::map<std::pair<std::uint64_t, std::string>, std::uint64_t>;

// Files whose listing differs from qpdf's for a reason of the file, with the cause.
const std::map<std::string, std::string> kExcused = {
    {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf",
     "a dynamic XFA form laid out when it opens: its pages (and the link on the last) are the layout's, which the "
     "file's one fallback page qpdf reads does not have"},
};

// Applied to qpdf's side alone; our side counts the engine's annotation list as it stands, so a
// subtype listed by one and not the other shows as a difference. The subtype comes without its
// leading slash.
bool listed_as_comment(const std::string& subtype) {
    static const std::set<std::string> kNot = {"Link",      "Widget",    "Popup",      "TrapNet",
                                               "RichMedia", "Watermark", "PrinterMark"};
    return !kNot.contains(subtype);
}

// qpdf's annotations: comments (first listing) and links (per page).
std::optional<std::pair<Counts, Counts>> qpdf_counts(const fs::path& file) {
    // The pages key gives the page order and the qpdf key the objects that the pages refer to;
    // both are needed to reach an annotation.
    const auto run = dovel_testing::peer_run({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", file.string()},
                                             kPeerSeconds);
    // qpdf exits with 3 when it read the file with warnings, and its output is still usable then.
    // With another code the caller leaves the file out.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    const json j = json::parse(run.out, nullptr, false);
    if (j.is_discarded() || !j.contains("qpdf") || !j.contains("pages")) return std::nullopt;
    // Element 0 of the qpdf array is a header; element 1 maps object keys to objects.
    const json& objects = j["qpdf"][1];
    // Follows one reference: "12 0 R" is looked up as "obj:12 0 R" and yields the object's value,
    // or the dictionary if it is a stream. A missing object gives null, and a value that is no
    // reference gives itself. The pointers lead into j.
    auto resolve = [&](const json& v) -> const json* {
        if (v.is_string()) {
            const std::string s = v.get<std::string>();
            if (s.size() > 2 && s.ends_with(" R")) {
                auto it = objects.find("obj:" + s);
                if (it == objects.end()) return nullptr;
                if (it->contains("value")) return &(*it)["value"];
                if (it->contains("stream")) return &(*it)["stream"]["dict"];
                return nullptr;
            }
        }
        return &v;
    };
    Counts comments, links;
    std::set<std::string> seen;
    std::uint64_t page = 0;
    for (const json& p : j["pages"]) {
        // Counted before the early exits below, so pages without annotations still take a number.
        ++page;
        const json* dict = resolve(p["object"]);
        if (!dict || !dict->is_object() || !dict->contains("/Annots")) continue;
        const json* annots = resolve((*dict)["/Annots"]);
        if (!annots || !annots->is_array()) continue;
        std::set<std::string> on_page;
        for (const json& a : *annots) {
            const json* d = resolve(a);
            if (!d || !d->is_object()) continue;
            // An annotation written directly in the array has no object number to recognise it by,
            // so it skips both duplicate checks and counts at each place it stands.
            const bool ref = a.is_string();
            const std::string key = ref ? a.get<std::string>() : std::string();
            // The same reference twice in one page's array counts once, for links and comments
            // alike.
            if (ref && !on_page.insert(key).second) continue;
            const json* st = d->contains("/Subtype") ? resolve((*d)["/Subtype"]) : nullptr;
            if (!st || !st->is_string() || !st->get<std::string>().starts_with("/")) continue;
            const std::string subtype = st->get<std::string>().substr(1);
            // Links are counted before the check across pages: a link 12 0 R on pages 2 and 5
            // counts on both, a comment 12 0 R on page 2 alone.
            if (subtype == "Link") ++links[{page, subtype}];
            if (!listed_as_comment(subtype)) continue;
            if (ref && !seen.insert(key).second) continue;
            ++comments[{page, subtype}];
        }
    }
    return std::pair{std::move(comments), std::move(links)};
}

// The engine numbers pages from 0 and the keys from 1.
Counts our_comments(const dovel_engine::document::Document& doc) {
    Counts out;
    for (const auto& c : doc.info().annotations) ++out[{c.page + 1, c.subtype}];
    return out;
}

// Goes over the keys of both maps, so an entry that one side lacks compares as 0. An empty result
// means equal counts.
std::string differences(const Counts& ours, const Counts& theirs) {
    std::string out;
    std::set<std::pair<std::uint64_t, std::string>> keys;
    for (const auto& [k, n] : ours) keys.insert(k);
    for (const auto& [k, n] : theirs) keys.insert(k);
    for (const auto& k : keys) {
        const auto a = ours.contains(k) ? ours.at(k) : 0, b = theirs.contains(k) ? theirs.at(k) : 0;
        if (a != b) out += fmt::format(" page {} {}: ours {}, qpdf {};", k.first, k.second, a, b);
    }
    return out;
}

class CommentLinkCorpus : public ::testing::TestWithParam<int> {};

TEST_P(CommentLinkCorpus, CommentsAndLinksAsQpdfReadsThePages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    const auto all = dovel_testing::corpus_pdfs();
    std::size_t files = 0;
    std::uint64_t comments = 0, links = 0;
    std::vector<std::string> faults, excused;
    // Differences are gathered over the whole shard and judged once at the end, so one run names
    // all the files that differ.
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
        const fs::path& file = all[i];
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        auto theirs = qpdf_counts(file);
        if (!theirs) continue;
        auto bytes = dovel_testing::read_file(file);
        if (!bytes) continue;
        Automation a;
        auto id = a.session().open(file.filename().string(), std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(*bytes), std::nullopt);
        if (!id) continue;
        ++files;
        std::string diff;
        // Kept as a copy of the counts, since the edit below changes the document and is compared
        // against them.
        const Counts fresh = our_comments(*a.session().get(*id));
        if (auto d = differences(fresh, theirs->first); !d.empty()) diff += " comments as opened:" + d;
        Counts our_links;
        if (auto r = a.call("link_list", {{"doc", *id}})) {
            // These page numbers are used as they come, already 1-based.
            for (const auto& l : std::get<json>(r->front())["links"]) ++our_links[{l["page"].get<std::uint64_t>(), "Link"}];
        } else {
            diff += " link_list: " + r.error().message();
        }
        if (auto d = differences(our_links, theirs->second); !d.empty()) diff += " links:" + d;
        // An edit elsewhere: the listing read again through the edited document.
        if (a.session().get(*id)->editor && a.session().get(*id)->page_count() > 0) {
            // Turning page 1 adds and removes no annotation, so the counts must stay the same. If
            // the rotation is refused, this check is passed over.
            if (a.call("page_rotate", {{"doc", *id}, {"pages", json::array({1})}, {"degrees", 90}})) {
                if (auto d = differences(our_comments(*a.session().get(*id)), fresh); !d.empty())
                    diff += " comments after an edit:" + d;
            }
        }
        for (const auto& [k, n] : theirs->first) comments += n;
        for (const auto& [k, n] : theirs->second) links += n;
        if (diff.empty()) continue;
        (kExcused.contains(name) ? excused : faults).push_back(name + ":" + diff);
    }
    std::string report = fmt::format("shard {}: {} files, {} comments and {} links by qpdf; {} differ, {} excused",
                                     GetParam(), files, comments, links, faults.size(), excused.size());
    for (const auto& f : faults) report += "\n  differs: " + f;
    // An entry reads "name:differences", so the text before the first colon is the key into
    // kExcused; a key holding a colon would make at() throw.
    for (const auto& f : excused) report += "\n  excused: " + f + " (" + kExcused.at(f.substr(0, f.find(':'))) + ")";
    std::cout << report << "\n";
    EXPECT_TRUE(faults.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(Shards, CommentLinkCorpus, ::testing::Range(0, kShards));

}  // namespace comment_link_corpus_test
}  // namespace
}  // namespace dovel_automation
