// Page content editing on every file of the shared corpus. Every page's
// content is read, parsed and spliced with each "Tj" replaced by itself
// written afresh, and stored back: streams left alone decode to the same
// bytes, the page's text (pdftotext) is unchanged, and the full save passes
// qpdf --check whenever the original did. On 1,000 pages an empty tagged
// stream is placed on top: mutool's and pdftotext's text and pdftoppm's
// image at 50 dpi are those of the original page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace dovel_edit {
namespace {

namespace lines = text::lines;
using dovel_cos::document::Document;
using dovel_testing::run_tool;

// Shard s takes files s, s + 8, s + 16 and so on of the sorted list, so shard 3 handles 3, 11, 19.
// The same constant sizes the parameter range at the end, which is why no file is left out or
// taken twice.
constexpr int kShards = 8;
// Pages that get a placed stream, at most two a file.
constexpr std::size_t kPlacedPages = 1000;
constexpr std::size_t kPlacedPerFile = 2;
// The time one peer run may take.
constexpr int kPeerSeconds = 60;
// The time one peer run of the placement check may take (pages only).
constexpr int kPlacedPeerSeconds = 300;

// Pages of the placement check one peer can't compare, with the cause.
const std::map<std::pair<std::string, std::string>, std::string> kPeerExcused = {
    {{"fonts/pdfjs_issue19634.pdf", "pdftoppm"},
     "pdftoppm renders the original page differently from one run to the next"},
    {{"signatures/pdfjs_issue6127.pdf", "pdftoppm"},
     "pdftoppm renders the original page 2 differently from one run to the next when the machine is busy "
     "(three images over 40 parallel runs)"},
    {{"xref-streams/pdfjs_issue16263.pdf", "pdftoppm"},
     "pdftoppm spends 13 s of processor time on each drawing of its 34,862 x 4,332 soft mask (mutool 0.1 s)"},
    {{"fonts/pdfjs_ContentStreamCycleType3insideType3.pdf", "mutool"},
     "mutool draw follows the Type 3 glyph that draws itself for minutes and past 15 GB"},
    {{"damaged/qpdf_issue-1688b.pdf", "mutool"},
     "mutool can't load its one content stream (too many colour components) and draws nothing; as one "
     "part of several, between the wrapper streams, it skips that part and draws the rest"},
};

// Files whose pages read differently after a full save whether edited or
// not, each with its cause: their edited pages are compared with the same
// file saved without the edit instead of the original.
const std::map<std::string, std::string> kExcused = {
    {"damaged/pdfjs_poppler-67295-0.pdf",
     "page tree /Count 9999999999: pdftotext reads no page of the original, the save writes a sound tree"},
    {"damaged/pdfjs_GHOSTSCRIPT-698804-1-fuzzed.pdf",
     "its cross-reference table is too short for its objects: mutool reads no page of the original, the save repairs it"},
    {"damaged/opf_T02-05-01_014_endstream-keyword-missing.pdf",
     "an endstream keyword missing and the header one byte in: mutool finds no page tree in the original, the save repairs it"},
    {"damaged/pdfjs_poppler-91414-0-53.pdf",
     "broken structure: pdftotext reads no text of the original, the save repairs it"},
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "a page tree kid listed twice: pdftotext and the save order the pages differently"},
    {"xref-streams/qpdf_object-stream-self-ref.pdf",
     "an object stream naming itself: pdftotext reads no text of the original, the save repairs it"},
    {"damaged/pyhanko_broken-objstream3.pdf",
     "a broken object stream: pdftotext reads a blank page where the save leaves none"},
    {"encrypted/pdfjs_issue15893_reduced.pdf",
     "pdftotext shows no text of the original, the save writes it readable"},
    {"images/qpdf_stream-line-enders.pdf",
     "stream keywords followed by a lone carriage return: pdftotext reads no text of the original, the save writes it readable"},
    {"incremental/qpdf_incremental-3.pdf",
     "pdftotext of the original shows text its last update took away; qpdf's rewrite and the save read blank"},
    {"xref-streams/pdfjs_issue9418.pdf",
     "hybrid-reference file: pdftotext reads no text of the original, the save writes one table"},
};

// Both tests skip as a whole when one of the four is missing, rather than compare with fewer
// readers.
bool tools_present() {
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm", "mutool"})
        if (!dovel_testing::have_tool(tool)) return false;
    return true;
}

// One PDF of the manifest. `name` is the key looked up in kExcused, kPeerExcused and the result of
// placed_pages, so it has to stay spelled as the manifest has it. Without a password the document
// and the tools are opened and run with none.
struct Input {
    std::filesystem::path path;
    std::string name;  // category/file
    std::optional<std::string> password;
};

// The sort matters: which shard a file falls to and which pages get a placement both follow from
// its position here, and every test instance builds the list anew.
std::vector<Input> inputs() {
    std::vector<Input> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.path().extension() != ".pdf") continue;
        out.push_back({row.path(), row.get("path"), dovel_testing::manifest_password(row.get("notes"))});
    }
    std::sort(out.begin(), out.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    return out;
}

// Gives nothing both when the file can't be read and when it doesn't open as a document. Each call
// makes a new Document from the file on disk, so callers open a file a second time to get a copy
// without their edits.
std::optional<Document> open(const Input& in) {
    auto bytes = dovel_testing::read_file(in.path);
    if (!bytes) return std::nullopt;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto doc = in.password ? Document::open_with_password(buffer, *in.password) : Document::open(buffer);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// Inserts the pair directly behind the program name: {"pdftotext", "-q", ...} becomes
// {"pdftotext", "-upw", password, "-q", ...}. `argv` must hold at least the program name. The flag
// is passed in because the tools spell it differently.
std::vector<std::string> with_password(std::vector<std::string> argv, const Input& in,
                                       const char* flag) {
    if (in.password) argv.insert(argv.begin() + 1, {flag, *in.password});
    return argv;
}

// qpdf takes the password joined to its flag in one argument, so with_password can't be used here.
// The exit code tells errors (2) from warnings (3) and success (0).
int qpdf_check(const std::string& file, const Input& in) {
    std::vector<std::string> argv = {"qpdf", "--check", file};
    if (in.password) argv.insert(argv.begin() + 1, "--password=" + *in.password);
    return run_tool(argv, "", 300).exit_code;
}

// The text of every page, split at the form feeds pdftotext ends pages
// with; nothing when pdftotext does not finish in time.
std::optional<std::vector<std::string>> page_texts(const std::string& file, const Input& in) {
    auto run = run_tool(with_password({"pdftotext", "-q", file, "-"}, in, "-upw"), "", kPeerSeconds);
    // Only an unfinished run gives nothing. A run that ends with an error code goes on with
    // whatever text it wrote, possibly none.
    if (run.exit_code == -1) return std::nullopt;
    std::vector<std::string> out;
    // "a\fb\f" gives {"a", "b"} and a lone form feed gives one empty page. Text behind the last
    // form feed is dropped, and output without any gives an empty list, which callers must allow
    // for when they index by page.
    std::size_t at = 0;
    for (std::size_t ff; (ff = run.out.find('\f', at)) != std::string::npos; at = ff + 1)
        out.push_back(run.out.substr(at, ff - at));
    return out;
}

// Gives the path of the file written, or nothing when the save or the write fails. A later call
// with the same name writes over the earlier file, so a result must be read before the next corpus
// file is saved.
std::optional<std::string> saved(const Document& doc, const dovel_testing::TempDir& tmp,
                                 const std::string& name) {
    dovel_cos::writer::WriteOptions options;
    // A fixed date keeps the time of the run out of the saved files, so an edited and an unedited
    // save don't differ by it.
    options.mod_date = "D:20261219000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return std::nullopt;
    const auto file = tmp / name;
    if (!dovel_testing::write_file(file, out->data(), out->size())) return std::nullopt;
    return file.string();
}

// Only the plain show operator is picked. Text shown with TJ, ' or " is left alone, so a page that
// uses just those has nothing to rewrite.
bool is_tj(const dovel_content::Op& op) { return op.operator_ == "Tj"; }

// Splices every page of the document, checking each stream read back;
// gives the problems found.
std::vector<std::string> splice_pages(Document& doc, std::size_t& pages, std::size_t& rewritten,
                                      std::size_t& refusals) {
    std::vector<std::string> problems;
    // The count is handed out before the loop, so the caller has the full number even when some
    // pages fail. A failing page is noted and the loop moves on, which lets one run report every
    // bad page.
    const std::size_t count = dovel_model::pages(doc).size();
    pages = count;
    for (std::size_t k = 0; k < count; ++k) {
        auto page = lines::page_dict(doc, k);
        if (!page) {
            problems.push_back(fmt::format("page {}: {}", k + 1, page.error().message()));
            continue;
        }
        auto streams = lines::content_streams(doc, page->dict);
        if (!streams) {
            problems.push_back(fmt::format("page {}: {}", k + 1, streams.error().message()));
            continue;
        }
        // A page's streams form one content, and an operator may sit in another stream than its
        // operands, so they are parsed together. The joined form also tells which streams an
        // operator came from and lets splice give the result back stream by stream.
        const auto joined = lines::joined(*streams);
        const auto parsed = joined.parse();
        // Shows in and after a damaged stream can't be rewritten: the change
        // is refused and the page stays as it was.
        const auto damaged = lines::first_damaged(*streams);
        // Makes a visitor that replaces a chosen Tj by itself and leaves other operators alone by
        // returning no value. rule(true) chooses the shows whose last stream is the first damaged
        // one or later, rule(false) the rest. With stream 2 damaged, a show spanning streams 1 and
        // 2 counts as past the damage, one within 0 and 1 does not. Without damage rule(true)
        // chooses nothing.
        auto rule = [&](bool past_damage) {
            return lines::Visitor([&, past_damage](std::size_t, const auto& op) {
                const bool past = damaged && joined.pieces_of(op).second >= *damaged;
                if (!is_tj(op) || past != past_damage) return std::optional<std::vector<dovel_content::Op>>{};
                return std::optional<std::vector<dovel_content::Op>>({op});
            });
        };
        // Compares decoded bytes stream by stream. A Tj that already stands as the writer would
        // write it gives the same bytes and so counts as no change; `fresh` must not have more
        // entries than `streams`.
        auto changed_any = [&](const std::vector<lines::Bytes>& fresh) {
            for (std::size_t i = 0; i < fresh.size(); ++i)
                if (fresh[i] != (*streams)[i].data) return true;
            return false;
        };
        // The forbidden change is tried first, while the page is still as it was read, because it
        // must leave the document untouched for the allowed change below.
        const auto refused = lines::splice(joined, parsed.ops, rule(true));
        if (changed_any(refused)) {
            ++refusals;
            // Kept to compare the modified objects after the call: a refusal that had already
            // added a stream would show up as a difference.
            const Document before = doc;
            auto r = lines::rewritten_contents(doc, *streams, refused);
            // Success is the failure here. Of the errors, the three named refusals are expected
            // and any other one is reported.
            if (r)
                problems.push_back(fmt::format("page {}: a change past the damage was stored", k + 1));
            else if (r.error().message() != lines::kChangeInDamaged && r.error().message() != lines::kChangeInUnread &&
                     r.error().message() != lines::kAfterDamage)
                problems.push_back(fmt::format("page {}: {}", k + 1, r.error().message()));
            if (doc.modified_objects() != before.modified_objects())
                problems.push_back(fmt::format("page {}: a refused change added objects", k + 1));
        }
        // Built again from the original content and not from `refused`, so no change past the
        // damage gets into what is stored.
        auto fresh = lines::splice(joined, parsed.ops, rule(false));
        // A page without a changed show ahead of the damage is neither a problem nor counted as
        // rewritten.
        if (!changed_any(fresh)) continue;
        auto contents = lines::rewritten_contents(doc, *streams, fresh);
        if (!contents) {
            problems.push_back(fmt::format("page {}: {}", k + 1, contents.error().message()));
            continue;
        }
        // Until this call the page doesn't use the new contents. The lambda moves them out, so
        // `contents` must not be read afterwards.
        auto stored = doc.update_dict(page->reference,
                                      [&](dovel_cos::object::Dict& d) { d.set("Contents", std::move(*contents)); });
        if (!stored) {
            problems.push_back(fmt::format("page {}: {}", k + 1, stored.error().message()));
            continue;
        }
        ++rewritten;
        // The page is looked up again by its index, so the checks below go through what the
        // document now holds and not through the values read before the edit.
        auto again = lines::page_dict(doc, k);
        auto reread = again ? lines::content_streams(doc, again->dict) : std::unexpected(again.error());
        if (!reread || reread->size() != streams->size()) {
            problems.push_back(fmt::format("page {}: streams not read back", k + 1));
            continue;
        }
        // Two separate promises: a stream whose bytes didn't change keeps the very same Contents
        // entry, and every stream, changed or not, decodes to the bytes splice gave. If only
        // stream 1 of three changed, entries 0 and 2 must equal the old ones.
        for (std::size_t i = 0; i < streams->size(); ++i) {
            const bool same = fresh[i] == (*streams)[i].data;
            if (same && !((*reread)[i].entry == (*streams)[i].entry))
                problems.push_back(fmt::format("page {} stream {}: untouched entry changed", k + 1, i));
            if ((*reread)[i].data != fresh[i])
                problems.push_back(fmt::format("page {} stream {}: decodes to other bytes", k + 1, i));
        }
    }
    return problems;
}

// Counts of one shard. `files` is every file taken up and `counted` those both readers open.
// `pages` and `same` grow only for files whose text is compared, so they can be required to match
// at the end; `rewritten` and `refusals` also include files too slow for pdftotext.
struct Tally {
    std::size_t files = 0, counted = 0, pages = 0, same = 0, rewritten = 0, refusals = 0;
};

// The parameter is the shard number, used as the index of the first file.
class ContentCorpus : public ::testing::TestWithParam<int> {};

// Findings about a page are recorded and the run goes on, while a failed save or an unfinished
// pdftotext ends the whole shard, since nothing after it could be compared.
TEST_P(ContentCorpus, SplicedShowsKeepEveryPage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdftotext, pdftoppm or mutool not found; skipping";
    const auto all = inputs();
    dovel_testing::TempDir tmp;
    Tally t;
    for (std::size_t f = static_cast<std::size_t>(GetParam()); f < all.size(); f += kShards) {
        const Input& in = all[f];
        ++t.files;
        auto doc = open(in);
        if (!doc) continue;
        // Only whether qpdf can read the file matters here, not the number it gives. Files that
        // one of the two readers rejects are left out and don't fail the test.
        auto qpdf = dovel_testing::qpdf_pages(in.path, in.password);
        if (!qpdf) continue;
        SCOPED_TRACE(in.name);
        ++t.counted;
        std::size_t pages = 0;
        auto problems = splice_pages(*doc, pages, t.rewritten, t.refusals);
        for (const auto& p : problems) ADD_FAILURE() << in.name << ": " << p;
        auto file = saved(*doc, tmp, "edited.pdf");
        ASSERT_TRUE(file) << in.name << ": full save failed";
        // The original is checked too, so the save is blamed only for an error it brings in. An
        // original that already exits with 2 puts no demand on the saved file, and warnings don't
        // fail it.
        const int before = qpdf_check(in.path.string(), in);
        const int after = qpdf_check(*file, in);
        if (before != 2) {
            EXPECT_NE(after, 2) << in.name << ": qpdf --check finds a new error";
        }
        // Placed after the save and the qpdf check, so a slow file still goes through those and
        // only its text comparison is dropped.
        if (dovel_testing::pdftotext_too_slow(in.name)) continue;
        const auto new_text = page_texts(*file, in);
        auto old_text = page_texts(in.path.string(), in);
        ASSERT_TRUE(old_text && new_text) << in.name << ": pdftotext did not finish";
        const bool excused = kExcused.contains(in.name);
        if (excused) {
            // Compared with the same file saved without the edit.
            auto plain = open(in);
            ASSERT_TRUE(plain);
            auto unedited = saved(*plain, tmp, "unedited.pdf");
            ASSERT_TRUE(unedited);
            old_text = page_texts(*unedited, in);
            ASSERT_TRUE(old_text) << in.name << ": pdftotext did not finish";
        }
        t.pages += pages;
        std::size_t same = 0;
        for (std::size_t k = 0; k < pages; ++k) {
            if (k >= old_text->size() && k >= new_text->size()) {
                ++same;  // neither reading reached the page
                continue;
            }
            // A page that just one reading reached counts as different. With three pages, two
            // texts before and three after, page 3 is reported.
            if (k < old_text->size() && k < new_text->size() && (*old_text)[k] == (*new_text)[k]) ++same;
            else ADD_FAILURE() << in.name << ": page " << k + 1 << " reads differently";
        }
        t.same += same;
    }
    std::printf("[shard %d] files %zu, opened by both %zu, pages %zu, same text %zu, pages rewritten %zu, "
                "changes past damage refused %zu\n",
                GetParam(), t.files, t.counted, t.pages, t.same, t.rewritten, t.refusals);
    EXPECT_EQ(t.same, t.pages);
}

// The pages of the placement check: the first page of every file that both
// readers open, then the second of each, and so on, until kPlacedPages.
std::map<std::string, std::size_t> placed_pages(const std::vector<Input>& all) {
    // The whole corpus is opened and counted in every shard, because the choice below depends on
    // the page counts of all files; counting only a shard's own files would give each shard a
    // different choice.
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const Input& in : all) {
        auto doc = open(in);
        if (!doc || !dovel_testing::qpdf_pages(in.path, in.password)) continue;
        counts.emplace_back(in.name, dovel_model::pages(*doc).size());
    }
    std::map<std::string, std::size_t> take;
    std::size_t chosen = 0;
    // Files of 1, 3 and 2 pages get one page each in round 0, the last two another in round 1, and
    // the second a third in round 2. As each file's pages are taken in order, the count alone
    // names them: 2 means its first two pages.
    for (std::size_t round = 0; chosen < kPlacedPages; ++round) {
        bool any = false;
        for (const auto& [name, pages] : counts) {
            if (round >= pages || chosen == kPlacedPages) continue;
            ++take[name];
            ++chosen;
            any = true;
        }
        // A round that gave out nothing means every file is used up. Without this stop a corpus of
        // fewer than kPlacedPages pages would loop forever.
        if (!any) break;
    }
    return take;
}

TEST_P(ContentCorpus, EmptyPlacementChangesNoPage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdftotext, pdftoppm or mutool not found; skipping";
    const auto all = inputs();
    const auto take_of = placed_pages(all);
    dovel_testing::TempDir tmp;
    std::size_t placed = 0, same = 0, skipped = 0;
    for (std::size_t f = static_cast<std::size_t>(GetParam()); f < all.size(); f += kShards) {
        const Input& in = all[f];
        auto it = take_of.find(in.name);
        if (it == take_of.end()) continue;
        const std::size_t take = it->second;
        if (dovel_testing::pdftotext_too_slow(in.name)) {
            // Counted apart and not as placed, so the comparison at the end isn't affected.
            skipped += take;
            continue;
        }
        auto doc = open(in);
        ASSERT_TRUE(doc);
        SCOPED_TRACE(in.name);
        // All chosen pages of the file are edited in one document and saved once. Each is looked
        // up just before its own placement, so it is read after the placements made before it.
        for (std::size_t k = 0; k < take; ++k) {
            auto page = lines::page_dict(*doc, k);
            ASSERT_TRUE(page);
            auto r = place::place_tagged(*doc, *page, place::kEdited, {}, false);
            ASSERT_TRUE(r) << in.name << ": " << r.error().message();
        }
        auto file = saved(*doc, tmp, "placed.pdf");
        ASSERT_TRUE(file) << in.name << ": full save failed";
        std::optional<std::string> unedited;
        // The unedited save is made when first needed and then reused, since most comparisons can
        // do without it. When it fails the path is empty and the next call tries again.
        auto plain_save = [&]() {
            if (!unedited) {
                auto plain = open(in);
                if (plain) unedited = saved(*plain, tmp, "unedited.pdf");
            }
            return unedited.value_or("");
        };
        const std::string baseline = kExcused.contains(in.name) ? plain_save() : in.path.string();
        for (std::size_t k = 0; k < take; ++k) {
            ++placed;
            const std::string n = std::to_string(k + 1);
            bool equal = true;
            // "FILE" stands for the path, filled in once for the edited file and once for the
            // baseline, so both runs have the same arguments otherwise. mutool takes the page
            // number as its last argument, the other two as a range of one page. pdftoppm is given
            // no output name and so writes the image to standard output, where it is compared byte
            // by byte.
            for (const auto& [argv, flag] : std::vector<std::pair<std::vector<std::string>, const char*>>{
                     {{"mutool", "draw", "-q", "-F", "txt", "-o", "-", "FILE", n}, "-p"},
                     {{"pdftotext", "-q", "-f", n, "-l", n, "FILE", "-"}, "-upw"},
                     {{"pdftoppm", "-q", "-r", "50", "-f", n, "-l", n, "FILE"}, "-upw"}}) {
                // Only the excused tool is passed over; the page still has to match under the
                // others.
                if (kPeerExcused.contains({in.name, argv[0]})) continue;
                auto of = [&](const std::string& path) {
                    auto a = argv;
                    std::replace(a.begin(), a.end(), std::string("FILE"), path);
                    auto run = run_tool(with_password(a, in, flag), "", kPlacedPeerSeconds);
                    EXPECT_NE(run.exit_code, -1) << in.name << ": " << argv[0] << " did not finish";
                    return run.out;
                };
                const std::string got = of(*file);
                if (of(baseline) == got) continue;
                equal = false;
                // One more comparison to help find the cause: when the unedited save gives the
                // same output as the edited one, the save made the difference and not the
                // placement. The page fails either way.
                const bool save_too = of(plain_save()) == got;
                ADD_FAILURE() << in.name << ": page " << n << " differs under " << argv[0]
                              << (save_too ? " (as it does saved without the edit)" : "");
            }
            // Adds one only when no tool saw a difference, so a page that differs under two tools
            // is still a single miss.
            same += equal;
        }
    }
    std::printf("[shard %d] pages placed %zu, unchanged %zu, left to our checks %zu\n", GetParam(), placed,
                same, skipped);
    EXPECT_EQ(same, placed);
}

// Range leaves out its upper end, so the shards run from 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, ContentCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_edit
