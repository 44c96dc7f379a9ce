// The link tools on the corpus: the addresses links_from_urls finds in the
// page text against the addresses in pdftotext's text of the same files;
// links added, changed, deleted and removed on every file with links, saved
// and checked by qpdf; link_list's text links paged to the last page against
// the session's own address scan; link_open on every link.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "annot/links.h"
#include "automation/automation.h"
#include "cos/utf8.h"
#include "testing/corpus.h"

namespace dovel_automation::links_corpus {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The result is the key into the excuse maps and kOpened, so their entries must be spelled as
// paths below the corpus folder, such as "large/pdfjs_freeculture.pdf".
std::string rel(const fs::path& p) { return fs::relative(p, dovel_testing::corpus_dir()).string(); }

// The notes are searched for the bare word "password", so a note that mentions it in any sense
// takes the file out of the three tests that call this. LinkOpenOnEveryLink doesn't call it and
// opens such files with the manifest's password.
bool encrypted(const dovel_testing::ManifestRow& row) {
    return row.get("category") == "encrypted" || row.get("notes").find("password") != std::string::npos;
}

// Turns pdftotext's UTF-8 output into the code points that find_urls reads. Empty text gives an
// empty string, as the loop then never runs.
std::u32string decoded(const std::string& text) {
    std::u32string out;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        // The step reports the character and how many bytes it took. The loop ends because each
        // pass cuts those bytes off the front, so it relies on `used` being at least 1 while input
        // is left.
        auto s = dovel_cos::utf8::step(in);
        out.push_back(s.c);
        in = in.subspan(s.used);
    }
    return out;
}

// Files whose address F1 is below 0.8, with the cause.
const std::map<std::string, std::string> kAddressExcuses = {
    {"large/pdfcpu_ECSTR11-01.pdf",
     "its addresses lie under its 320 links and break across lines: pdftotext's text gives the "
     "first line's part, which no link's /URI spells"},
    {"large/pdfjs_freeculture.pdf",
     "the by-nc licence address lies under links whose /URI has no trailing slash"},
    {"text/pdfminer_pr-00530-ml-lines.pdf",
     "its addresses lie under links whose /URI is spelled otherwise (https:// for www., no "
     "trailing slash)"},
};

// Scores each file by the F1 of two address lists: the session's scan of the page text, and the
// same address finder run over pdftotext's text. A file that can't be read, opened or converted is
// passed over before it is counted, so the check on `files` at the end keeps a mostly skipped
// corpus from passing.
TEST(LinkToolsCorpus, AddressesMatchPdftotext) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    std::vector<double> scores;
    std::size_t files = 0, ours_total = 0, theirs_total = 0;
    std::set<std::string> low;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if ((category != "basic" && category != "text" && category != "large") || encrypted(row)) continue;
        const fs::path path = row.path();
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id) continue;
        const auto peer = dovel_testing::peer_run({"pdftotext", "-enc", "UTF-8", "-layout", path.string(), "-"}, 120);
        if (peer.exit_code != 0) continue;
        ++files;
        // Multisets, because repeats count: an address printed three times has to be found three
        // times for full recall.
        std::multiset<std::string> ours, theirs;
        for (const auto& f : a.session().find_urls(*id)) ours.insert(f.address);
        // The session's scan leaves out addresses that a link covers, while pdftotext knows
        // nothing of links. The addresses of the file's URI links are therefore taken out of its
        // side as well. They are matched by spelling, not by position, so a link whose /URI is
        // written differently from the text removes nothing; kAddressExcuses lists files where
        // that happens.
        std::set<std::string> linked;
        if (auto items = a.session().links(*id)) {
            for (const auto& item : **items) {
                if (const auto* u = std::get_if<dovel_annot::links::LinkUri>(&item.action.value)) linked.insert(u->address);
            }
        }
        for (const auto& f : dovel_annot::links::find_urls(decoded(peer.out))) {
            if (!linked.contains(f.target)) theirs.insert(f.target);
        }
        ours_total += ours.size();
        theirs_total += theirs.size();
        // A file with no address on either side gets no score. Counting it as perfect would lift
        // the median without testing anything.
        if (ours.empty() && theirs.empty()) continue;
        std::vector<std::string> common;
        // set_intersection needs both ranges sorted, which a multiset's order provides, and keeps
        // the smaller count of each address. With ours {a, a, b} and theirs {a, b, b} the common
        // part is {a, b}, so precision, recall and F1 are all 2/3.
        std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(common));
        // The empty checks here and in the next two lines avoid dividing by zero. If one side
        // alone is empty, F1 is 0 and the file lands among the low ones.
        const double precision = ours.empty() ? 0 : double(common.size()) / double(ours.size());
        const double recall = theirs.empty() ? 0 : double(common.size()) / double(theirs.size());
        const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
        scores.push_back(f1);
        const std::string name = rel(path);
        if (f1 < 0.8) {
            // Recorded for excused files too, since the loop after the scan uses this set to find
            // excuses that are no longer needed.
            low.insert(name);
            if (!kAddressExcuses.contains(name)) {
                std::string only_ours, only_theirs;
                // These lists test presence, not counts. If the two sides differ just in how often
                // an address occurs, both lists stay empty in the message although F1 is low.
                for (const auto& s : ours) if (!theirs.contains(s)) only_ours += " " + s;
                for (const auto& s : theirs) if (!ours.contains(s)) only_theirs += " " + s;
                ADD_FAILURE() << name << ": F1 " << f1 << "; only ours:" << only_ours.substr(0, 300)
                              << "; only pdftotext's:" << only_theirs.substr(0, 300);
            }
        }
    }
    // An excuse must still be earned. This also fails when a listed file was skipped or is gone
    // from the corpus, because its name then never reached `low`.
    for (const auto& [name, cause] : kAddressExcuses) EXPECT_TRUE(low.contains(name)) << name << " now scores 0.8 or more";
    std::sort(scores.begin(), scores.end());
    // For an even number of scores this takes the upper of the two middle ones: with four scores,
    // index 2, the third smallest.
    const double median = scores.empty() ? 1 : scores[scores.size() / 2];
    std::cout << fmt::format("addresses: {} files, {} with addresses, ours {}, pdftotext's {}, median F1 {:.3f}, "
                             "{} below 0.8 (listed)\n",
                             files, scores.size(), ours_total, theirs_total, median, kAddressExcuses.size());
    EXPECT_GE(median, 0.95);
    EXPECT_GT(files, 50u);
}

// Files whose link edits can't be checked as the others, with the cause.
const std::map<std::string, std::string> kEditExcuses = {
    {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf",
     "a dynamic XFA form laid out when it opens: the saved update holds its 7 laid-out pages, where pdfinfo counts "
     "the file's one fallback page"},
};

// Runs the add, edit, delete and remove tools in turn on one open document, saves it once, and has
// qpdf and pdfinfo judge the result. Problems are gathered as text in `why`, and an empty `why`
// means the file passed.
TEST(LinkToolsCorpus, EditsSaveCleanOnEveryFileWithLinks) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    dovel_testing::TempDir dir;
    std::size_t files = 0, checked = 0;
    std::set<std::string> excused;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (encrypted(row)) continue;
        const fs::path path = row.path();
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id || !a.session().get(*id)->editor) continue;
        auto items = a.session().links(*id);
        if (!items || (*items)->empty()) continue;
        const std::string name = rel(path);
        ++files;
        const auto pages = a.session().get(*id)->info().page_count();
        // Both links are copied from the listing made before any edit, and the later calls use the
        // page and index numbers found there.
        const auto first = (**items)[0];
        const std::optional<dovel_annot::links::LinkItem> second =
            (*items)->size() > 1 ? std::optional((**items)[1]) : std::nullopt;
        std::vector<std::string> failures;
        // Adds the document id and notes a failure instead of stopping, so the remaining steps
        // still run and one message shows all that went wrong with the file.
        auto run = [&](std::string_view tool, json args) {
            args["doc"] = *id;
            auto r = a.call(tool, args);
            if (!r) failures.push_back(fmt::format("{} {}: {}", tool, args.dump(), r.error().message()));
        };
        // Links of the last listed link's page are removed; the new ones go
        // on another page when there is one.
        const std::uint64_t removed_page = (*items)->back().page;
        // Page numbers are 0-based here and 1-based in the tools, hence the `+ 1` in the calls. If
        // the last listed link is on page 0 of three, the new links go on page 1, which the tool
        // is given as 2. In a one-page file both values are 0, and the added links are removed
        // again by links_remove.
        const std::uint64_t add_page = removed_page == 0 && pages > 1 ? 1 : 0;
        run("link_add", {{"page", add_page + 1}, {"rect", {10, 10, 110, 40}}, {"url", "https://dovel.example/added"}});
        run("link_add", {{"page", add_page + 1}, {"rect", {10, 50, 110, 80}}, {"to_page", pages}, {"zoom", "fit_width"}});
        // A link without a reference is not edited, and the same holds for the deletion below.
        if (first.reference) {
            run("link_edit", {{"page", first.page + 1}, {"index", first.index + 1}, {"url", "https://dovel.example/edited"},
                              {"rect", {20, 20, 120, 50}}, {"visible", true}, {"color", "#FF0000"}, {"width", 2},
                              {"highlight", "outline"}});
        }
        // The deletion leaves a link on the page whose links are removed.
        const auto on_removed_page = std::ranges::count_if(**items, [&](const auto& i) { return i.page == removed_page; });
        // With two links, on pages 0 and 2, the second is the sole link of the page to be cleared:
        // the count is 1 and the deletion is skipped, so links_remove still has something to
        // remove. With two links on page 2 the count is 2 and the deletion goes ahead.
        if (second && second->reference && (second->page != removed_page || on_removed_page > 1))
            run("link_delete", {{"page", second->page + 1}, {"index", second->index + 1}});
        run("links_remove", {{"pages", {removed_page + 1}}});
        // A signed file is saved as an update, which keeps its signatures.
        auto saved = a.session().get(*id)->signed_() ? a.session().save_bytes(*id) : a.session().save_full_bytes(*id);
        if (!saved) failures.push_back("save: " + saved.error().message());
        std::string why;
        for (const auto& f : failures) why += f + "; ";
        if (saved) {
            const auto out = dir / "edited.pdf";
            // The stream is a temporary, destroyed at the end of this statement. That flushes and
            // closes the file before qpdf reads it; a named stream would have to be closed first.
            std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>((*saved)->data()),
                                                       static_cast<std::streamsize>((*saved)->size()));
            // Some corpus files fail qpdf's check as they are. An error in the output counts
            // against the edit only if the source passes.
            const bool source_clean = dovel_testing::peer_run({"qpdf", "--check", path.string()}).exit_code == 0;
            const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
            if (source_clean && check.exit_code != 0) why += "qpdf --check: " + check.out.substr(0, 300) + "; ";
            // qpdf's version 2 JSON writes text strings with the prefix "u:", which is why the
            // searches below include it.
            const auto json_out = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", out.string()});
            // An address on the page cleared by links_remove is expected to be gone, so it is
            // looked for only when its page is another one. The edited address below follows the
            // same rule.
            if (add_page != removed_page && json_out.out.find("u:https://dovel.example/added") == std::string::npos)
                why += "added address missing; ";
            if (first.reference && first.page != removed_page &&
                json_out.out.find("u:https://dovel.example/edited") == std::string::npos)
                why += "edited address missing; ";
            const auto info_before = dovel_testing::peer_run({"pdfinfo", path.string()});
            const auto info_after = dovel_testing::run_tool({"pdfinfo", out.string()});
            // Cuts out the "Pages:" line up to its line break, or gives an empty string when there
            // is none. Output without that line therefore differs from a source that has it.
            auto pages_of = [](const std::string& text) {
                const auto at = text.find("Pages:");
                return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
            };
            if (info_before.exit_code == 0 && pages_of(info_before.out) != pages_of(info_after.out))
                why += "pdfinfo pages differ; ";
            ++checked;
        }
        // True in the two expected cases: the file passes and is not listed, or it fails and is
        // listed. What falls through is a listed file that passes or an unlisted one that fails.
        if (why.empty() == !kEditExcuses.contains(name)) {
            if (!why.empty()) excused.insert(name);
            continue;
        }
        if (why.empty()) ADD_FAILURE() << name << " passes now: take it off the list";
        else ADD_FAILURE() << name << ": " << why;
    }
    // Also catches a listed file that the loop skipped before checking, since it never gets into
    // `excused`.
    for (const auto& [name, cause] : kEditExcuses) EXPECT_TRUE(excused.contains(name)) << name << " passes now";
    std::cout << fmt::format("link edits: {} unencrypted files with links, {} saved and checked, {} listed\n", files,
                             checked, kEditExcuses.size());
    EXPECT_GT(files, 30u);
}


// link_list's text links, paged with text_links_next_page to the last page,
// against the session's own address scan of links_from_urls (its character
// run and link list are its own), page by page: the same addresses. An
// address that only partly lies under a link stays in the session's scan
// and leaves the listing; the pages where that happens are listed.
const std::map<std::string, std::string> kTextLinkExcuses = {
    {"annotations/pdfjs_issue7115.pdf",
     "its link's /Rect holds four indirect numbers: the annotation layer resolves them and its link covers "
     "the address, the inspection model's link reads them as 0 and covers nothing"},
};

// Collects the addresses by 1-based page from both sources, evens out their schemes and compares
// them page by page. The paging of link_list is checked along the way.
TEST(LinkToolsCorpus, TextLinksPagedAgreeWithTheSessionScan) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, pages_with = 0, same = 0, calls = 0;
    std::set<std::string> differing;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if ((category != "basic" && category != "text" && category != "annotations" && category != "tagged" &&
             category != "large") ||
            encrypted(row))
            continue;
        const fs::path path = row.path();
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id) continue;
        ++files;
        const std::uint64_t count = a.session().get(*id)->info().page_count();
        std::map<std::uint64_t, std::multiset<std::string>> listed, scanned;
        std::uint64_t from = 1;
        for (;;) {
            auto r = a.call("link_list", {{"doc", *id}, {"text_links", true}, {"text_links_from", from}});
            ++calls;
            // This has to be an ASSERT: it leaves the test at once, whereas an EXPECT would go on
            // to read the result of a failed call.
            ASSERT_TRUE(r) << rel(path) << ": " << r.error().message();
            const json& o = std::get<json>(r->front());
            for (const auto& t : o["text_links"]) {
                const auto page = t["page"].get<std::uint64_t>();
                // One call may report pages from `from` up to 99 pages further: starting at 1,
                // pages 1 to 100.
                EXPECT_TRUE(page >= from && page <= count && page < from + 100) << rel(path) << " page " << page;
                EXPECT_FALSE(t["rects"].empty()) << rel(path);
                listed[page].insert(t["url"].get<std::string>());
            }
            if (!o.contains("text_links_next_page")) break;
            const auto next = o["text_links_next_page"].get<std::uint64_t>();
            // The next page must lie beyond the current one, otherwise the loop would never end.
            ASSERT_GT(next, from) << rel(path);
            ASSERT_LE(next, count) << rel(path);
            from = next;
        }
        // The scan counts pages from 0 and the listing from 1, so 1 is added to make the keys
        // match.
        for (const auto& f : a.session().find_urls(*id)) scanned[f.page + 1].insert(f.address);
        // Both scans give "www." addresses written without a scheme with one
        // (https:// in the listing), so neither tells them from those
        // written with http://: the two are compared as one.
        for (auto* side : {&listed, &scanned}) {
            for (auto& [p, urls] : *side) {
                std::multiset<std::string> same_scheme;
                for (std::string u : urls) {
                    if (u.starts_with("https://www.")) u.replace(0, 8, "http://");
                    same_scheme.insert(u);
                }
                urls = std::move(same_scheme);
            }
        }
        // The union of both sides' pages, so that a page with addresses on one side alone is
        // compared too.
        std::set<std::uint64_t> pages;
        for (const auto& [p, _] : listed) pages.insert(p);
        for (const auto& [p, _] : scanned) pages.insert(p);
        for (const auto p : pages) {
            ++pages_with;
            // Indexing creates an empty set for a page the map lacks, which then compares as "no
            // addresses". The maps grow here, which does no harm because the loop runs over
            // `pages`.
            if (listed[p] == scanned[p]) {
                ++same;
                continue;
            }
            const std::string name = rel(path);
            differing.insert(name);
            if (kTextLinkExcuses.contains(name)) continue;
            std::string only_listed, only_scanned;
            for (const auto& u : listed[p]) if (!scanned[p].contains(u)) only_listed += " " + u;
            for (const auto& u : scanned[p]) if (!listed[p].contains(u)) only_scanned += " " + u;
            ADD_FAILURE() << name << " page " << p << ": only listed:" << only_listed.substr(0, 300)
                          << "; only in the session's scan:" << only_scanned.substr(0, 300);
        }
    }
    for (const auto& [name, cause] : kTextLinkExcuses) EXPECT_TRUE(differing.contains(name)) << name << " agrees now";
    std::cout << fmt::format("text links: {} files, {} link_list calls, {} pages with addresses, {} the same\n", files,
                             calls, pages_with, same);
    EXPECT_GT(files, 50u);
    EXPECT_GT(pages_with, 40u);
}

// link_open on every link of the corpus: a link that is not a remote go-to
// link is refused as such and opens nothing; the outcome of every remote
// go-to link (absolute ones allowed) is listed by file.
const std::map<std::string, std::vector<std::string>> kOpened = {
};

// Calls link_open for each link the inspection model lists and sorts the answers in two: links
// that must be refused with one fixed message, and remote links whose outcome is recorded and
// compared with kOpened.
TEST(LinkToolsCorpus, LinkOpenOnEveryLink) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::map<std::string, std::vector<std::string>> got;
    std::size_t tried = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const fs::path path = row.path();
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        Automation a;
        auto password = dovel_testing::manifest_password(row.get("notes"));
        // The path is passed here, where the other tests pass nullopt, because link_open resolves
        // a target against the folder of the document.
        auto id = a.session().open(path.filename().string(), path,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), password);
        if (!id) continue;
        // A copy, so that `l` and `remote` don't point into the session's own data while link_open
        // may be adding documents to it.
        const auto links = a.session().get(*id)->info().links;
        for (const auto& l : links) {
            const auto* remote = std::get_if<dovel_render::inspect::model::LinkTarget::Remote>(&l.target.kind);
            // Taken before the call, to show below that a refused link left the number of open
            // documents unchanged.
            const std::size_t open = a.session().documents().size();
            auto r = a.call("link_open", {{"doc", *id}, {"page", l.page + 1}, {"index", l.index + 1},
                                          {"allow_absolute", true}});
            ++tried;
            // A remote target marked as a launch is held to the same refusal as a link that is not
            // remote.
            if (!remote || remote->launch) {
                // The inspection model may list two links under one number:
                // the first one decides.
                const bool first = &l == &*std::ranges::find_if(links, [&](const auto& k) {
                    return k.page == l.page && k.index == l.index;
                });
                if (!first) continue;
                EXPECT_FALSE(r) << rel(path) << " page " << l.page + 1 << " link " << l.index + 1;
                // The error may be read only when there is one; the EXPECT_FALSE above reports a
                // success but does not stop the test.
                if (!r) {
                    EXPECT_EQ(r.error().message(), "the selected link is not a supported local PDF GoToR link");
                }
                EXPECT_EQ(a.session().documents().size(), open);
                continue;
            }
            std::string outcome = r ? "opened " + std::get<json>(r->front())["path"].get<std::string>()
                                    : r.error().message();
            const std::string folder = path.parent_path().string();
            if (outcome.starts_with(folder)) outcome = "{}" + outcome.substr(folder.size());
            got[rel(path)].push_back(outcome);
        }
    }
    std::cout << tried << " links tried\n";
    EXPECT_GT(tried, 1000u);
    // The whole map is compared, so an unlisted file, an extra outcome or a different order of
    // outcomes within a file fails. As an EXPECT it lets the listing below print in that case too,
    // showing what was found.
    EXPECT_EQ(got, kOpened);
    for (const auto& [name, outcomes] : got)
        for (const auto& o : outcomes) std::cout << "  " << name << ": " << o << "\n";
}

}  // namespace
}  // namespace dovel_automation::links_corpus
