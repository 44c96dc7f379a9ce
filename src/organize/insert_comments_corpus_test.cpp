// Inserting real files' pages and importing their comments, checked with
// qpdf and pdfinfo. On every corpus file that opens without a password:
// - with bookmarks: the file inserted at page 2 of a three-page document
//   whose bookmarks are One, Two, Three; after a full save qpdf --check
//   passes (where it passes on the file), pdfinfo counts the sum of the pages
//   and qpdf's outlines show the new closed bookmark, titled with the file's
//   stem, between One and Two, leading to page 2;
// - with comments: the comments imported into a copy of the file without
//   its markup annotations and pop-ups; per page and subtype (counted in
//   qpdf's JSON) never more come back than the file has, their total is the
//   count the import returns; a second import returns the same count and
//   adds no named comment again; qpdf --check passes.
// Split into shards that run in parallel.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cos/document/document.h"
#include "organize/comments.h"
#include "organize/import/insert_file.h"
#include "organize/pages.h"
#include "organize/test_fixture.h"
#include "testing/corpus.h"

namespace dovel_organize {
namespace insert_comments_corpus_test {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using nlohmann::json;

// The test takes every kShards-th file from its own shard number on, so each corpus file falls to
// exactly one shard.
constexpr int kShards = 6;
// Files above this size are passed over to keep a shard short.
constexpr std::size_t kMaxFileBytes = 8u << 20;

// Names stand here without the leading slash. Popup is missing on purpose of the counts:
// qpdf_comment_counts passes pop-ups over, while without_comments has to name them itself.
constexpr std::array<std::string_view, 16> kCommentSubtypes = {
    "Text",      "FreeText", "Line",      "Square", "Circle", "Polygon", "PolyLine",       "Highlight",
    "Underline", "Squiggly", "StrikeOut", "Stamp",  "Caret",  "Ink",     "FileAttachment", "Sound"};

bool is_comment(std::string_view s) {
    return std::find(kCommentSubtypes.begin(), kCommentSubtypes.end(), s) != kCommentSubtypes.end();
}

// The counts are never reset, so shards that run in one process add to the same figures and a
// later shard's summary includes the earlier ones. Atomic members keep the sums right if shards
// ever share the process on several threads.
struct Totals {
    std::atomic<std::size_t> files{0}, opened{0}, outline_files{0}, inserted{0}, pdfinfo_differs{0},
        comment_files{0}, comments_in{0}, comments_back{0}, fewer_back_files{0};
};
Totals totals;

// On failure ok is false and an empty document comes back, so a caller must look at ok before it
// uses the result.
Document open_bytes(std::vector<std::uint8_t> bytes, bool& ok) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
    ok = doc.has_value();
    return ok ? std::move(*doc) : Document::new_empty();
}

// qpdf exits with 0 when it finds neither errors nor warnings, and with 3 for warnings alone. A
// comparison with 0 therefore rules out warnings too.
int qpdf_check(const std::filesystem::path& file) {
    return dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120).exit_code;
}

std::optional<json> qpdf_json(const std::filesystem::path& file, std::initializer_list<const char*> keys) {
    std::vector<std::string> argv = {"qpdf", "--json=2"};
    for (const char* k : keys) argv.push_back(fmt::format("--json-key={}", k));
    argv.push_back(file.string());
    auto run = dovel_testing::run_tool(argv, "", 120);
    // Exit code 3 means qpdf had warnings but still wrote its output, which is common for damaged
    // corpus files, so that JSON is used.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // With exceptions switched off, a parse error gives a discarded value, which becomes nullopt
    // below.
    auto parsed = json::parse(run.out, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<std::uint64_t> pdfinfo_pages(const std::filesystem::path& file) {
    auto run = dovel_testing::run_tool({"pdfinfo", file.string()}, "", 60);
    if (run.exit_code != 0) return std::nullopt;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 tests for a line that starts with "Pages:". stoull skips the
        // blanks after it, so "Pages:    12" gives 12.
        if (line.rfind("Pages:", 0) == 0) return std::stoull(line.substr(6));
    }
    return std::nullopt;
}

// ---- insertion ----

// Catalog 1, pages 3-5, outline 50 with One, Two, Three on pages 1-3.
fixture::Doc three_pages_with_bookmarks() {
    fixture::Doc d = fixture::pages_doc(3);
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 50 0 R >>");
    // The First, Last, Next and Prev links have to agree with each other, because the new bookmark
    // is to be linked in between 51 and 52.
    d.put(50, "<< /Type /Outlines /First 51 0 R /Last 53 0 R /Count 3 >>");
    d.put(51, "<< /Title (One) /Parent 50 0 R /Next 52 0 R /Dest [3 0 R /Fit] >>");
    d.put(52, "<< /Title (Two) /Parent 50 0 R /Prev 51 0 R /Next 53 0 R /Dest [4 0 R /Fit] >>");
    d.put(53, "<< /Title (Three) /Parent 50 0 R /Prev 52 0 R /Dest [5 0 R /Fit] >>");
    return d;
}

bool has_outline(const Document& doc) {
    auto root = doc.root();
    if (!root) return false;
    auto cat = doc.get(root->num, root->generation);
    const Dict* c = cat->as_dict();
    const Object* o = c ? c->get("Outlines") : nullptr;
    if (!o) return false;
    auto outlines = doc.resolve(*o);
    // An outline dictionary without First holds no bookmarks, so such a file is not used for the
    // insertion check.
    return outlines->as_dict() && outlines->as_dict()->contains("First");
}

// original_check is qpdf's exit code for the source file and pages its page count. A failed ASSERT
// leaves just this function, so the caller still goes on to the file's comments.
void check_insertion(const Document& source, std::uint64_t pages, const std::filesystem::path& path,
                     int original_check) {
    ++totals.outline_files;
    const std::string stem = path.stem().string();
    fixture::Doc target = three_pages_with_bookmarks();
    std::vector<std::uint64_t> all(pages);
    for (std::uint64_t i = 0; i < pages; ++i) all[i] = i;
    // Positions count from 0: the pages go in at index 1, behind page One, so the first inserted
    // page becomes page 2.
    auto inserted = import::insert_file_pages(target.doc, source, stem, all, 1, false);
    ASSERT_TRUE(inserted) << path << ": " << inserted.error().message();
    auto bytes = fixture::save(target.doc);
    ASSERT_FALSE(bytes.empty()) << path;
    dovel_testing::TempDir tmp;
    const auto out = tmp / "inserted.pdf";
    ASSERT_TRUE(dovel_testing::write_file(out, bytes.data(), bytes.size()));
    // Faults that qpdf finds in the source may travel with its pages, so a clean result is
    // demanded only where the source has one.
    if (original_check == 0) {
        EXPECT_EQ(qpdf_check(out), 0) << path;
    }
    // The sum is compared only if pdfinfo and this library agree on the source. A file of 7 pages
    // must then give 7 + 3 = 10.
    if (auto theirs = pdfinfo_pages(path); theirs && *theirs == pages) {
        EXPECT_EQ(pdfinfo_pages(out), pages + 3) << path;
    } else {
        ++totals.pdfinfo_differs;  // pdfinfo counts a damaged file's pages its own way
    }
    auto outlines = qpdf_json(out, {"outlines"});
    ASSERT_TRUE(outlines) << path;
    const json& top = (*outlines)["outlines"];
    // qpdf nests child bookmarks inside their parents, so the top level has the three old entries
    // and the new one, however many bookmarks the file brought along.
    ASSERT_TRUE(top.is_array() && top.size() == 4) << path << " " << top.dump().substr(0, 400);
    EXPECT_EQ(top[0].value("title", ""), "One");
    EXPECT_EQ(top[1].value("title", ""), stem) << path;
    EXPECT_EQ(top[1].value("destpageposfrom1", 0), 2) << path;
    EXPECT_EQ(top[1].value("open", true), false) << path;
    EXPECT_EQ(top[2].value("title", ""), "Two");
    // Two led to page 2 and must follow its page: behind 7 inserted pages it leads to page 9.
    EXPECT_EQ(top[2].value("destpageposfrom1", 0), static_cast<int>(pages) + 2);
    EXPECT_EQ(top[3].value("title", ""), "Three");
    ++totals.inserted;
}

// ---- comments ----

// Per page: subtype → (count, named count), from qpdf's JSON.
using PageCounts = std::vector<std::map<std::string, std::pair<int, int>>>;

// qpdf's JSON writes a reference as a string such as "12 0 R" and stores the object under "obj:12
// 0 R". A direct value is returned as it is, and a string that names no object gives null. The
// pointer leads into the arguments, which must outlive it.
const json* object_of(const json& objects, const json& value) {
    if (value.is_string()) {
        auto key = "obj:" + value.get<std::string>();
        if (!objects.contains(key)) return nullptr;
        const json& o = objects[key];
        if (o.contains("value")) return &o["value"];
        if (o.contains("stream")) return &o["stream"]["dict"];
        return nullptr;
    }
    return &value;
}

std::optional<PageCounts> qpdf_comment_counts(const std::filesystem::path& file) {
    auto j = qpdf_json(file, {"pages", "qpdf"});
    if (!j || !(*j)["qpdf"].is_array() || (*j)["qpdf"].size() < 2) return std::nullopt;
    // The second element of qpdf's array maps object keys to objects; the first one describes the
    // JSON itself.
    const json& objects = (*j)["qpdf"][1];
    PageCounts out;
    for (const json& page : (*j)["pages"]) {
        // The entry is added before anything can skip the page, so index p stays page p + 1 even
        // for pages without annotations.
        auto& counts = out.emplace_back();
        const json* pd = object_of(objects, page["object"]);
        if (!pd || !pd->is_object() || !pd->contains("/Annots")) continue;
        const json* annots = object_of(objects, (*pd)["/Annots"]);
        if (!annots || !annots->is_array()) continue;
        for (const json& el : *annots) {
            const json* a = object_of(objects, el);
            if (!a || !a->is_object() || !a->contains("/Subtype") || !(*a)["/Subtype"].is_string()) continue;
            // qpdf writes names with their slash: "/Highlight" becomes "Highlight" and so matches
            // kCommentSubtypes.
            std::string subtype = (*a)["/Subtype"].get<std::string>().substr(1);
            if (!is_comment(subtype)) continue;
            auto& c = counts[subtype];
            ++c.first;
            if (a->contains("/NM")) ++c.second;
        }
    }
    return out;
}

// A copy of the document without its comments and pop-ups, saved and
// opened again.
std::optional<Document> without_comments(const Document& doc) {
    // The work is done on a clone because check_comments still needs the source, comments
    // included, to import from.
    Document copy = doc.clone();
    auto pages = walk(copy);
    if (!pages) return std::nullopt;
    for (const auto& [ref, unused] : *pages) {
        auto loaded = copy.get(ref.num, ref.generation);
        // The loaded page is shared and read-only, so a copy is changed and then put back with
        // set.
        Object page = *loaded;
        Dict* d = page.as_dict_mut();
        if (!d || !d->get("Annots")) continue;
        auto arr = copy.resolve(*d->get("Annots"));
        if (!arr->as_array()) continue;
        Array kept;
        for (const Object& el : *arr->as_array()) {
            auto a = copy.resolve(el);
            const Dict* ad = a->as_dict();
            auto subtype = ad ? ad->get("Subtype") : nullptr;
            auto name = subtype ? copy.resolve(*subtype)->as_name() : std::nullopt;
            if (name && (is_comment(*name) || *name == "Popup")) continue;
            // The element itself is kept, not what it resolves to, so an annotation held by
            // reference stays a reference. Links and form fields survive this way.
            kept.push_back(el);
        }
        // The page gets its own direct array. An annotation array that it referred to, perhaps
        // together with other pages, is left unchanged.
        d->set("Annots", Object(std::move(kept)));
        copy.set(ref.num, ref.generation, std::move(page));
    }
    auto bytes = fixture::save(copy);
    if (bytes.empty()) return std::nullopt;
    bool ok = false;
    Document reopened = open_bytes(std::move(bytes), ok);
    if (!ok) return std::nullopt;
    return reopened;
}

// A file that qpdf cannot list, that has no comments or whose stripped copy cannot be made is
// passed over without a failure. Otherwise the comments go out of the copy, back in through the
// import, and are counted by qpdf on both sides.
void check_comments(const Document& source, const std::filesystem::path& path) {
    auto original = qpdf_comment_counts(path);
    if (!original) return;
    int in_file = 0;
    for (const auto& page : *original)
        for (const auto& [subtype, c] : page) in_file += c.first;
    if (in_file == 0) return;
    auto target = without_comments(source);
    if (!target) return;
    ++totals.comment_files;
    auto n = comments::import_comments(*target, source);
    ASSERT_TRUE(n) << path << ": " << n.error().message();
    auto bytes = fixture::save(*target);
    dovel_testing::TempDir tmp;
    const auto out = tmp / "imported.pdf";
    ASSERT_TRUE(dovel_testing::write_file(out, bytes.data(), bytes.size()));
    EXPECT_EQ(qpdf_check(out), 0) << path;
    auto back = qpdf_comment_counts(out);
    ASSERT_TRUE(back) << path;
    // Equal page counts let p index both lists in the loop below.
    ASSERT_EQ(back->size(), original->size()) << path;
    int total = 0;
    for (std::size_t p = 0; p < back->size(); ++p) {
        for (const auto& [subtype, c] : (*back)[p]) {
            total += c.first;
            auto it = (*original)[p].find(subtype);
            // A subtype the page did not have counts as 0, so a comment that lands on the wrong
            // page or changes its subtype can fail here.
            const int had = it == (*original)[p].end() ? 0 : it->second.first;
            EXPECT_LE(c.first, had) << path << " page " << p + 1 << " " << subtype;
        }
    }
    // The target started without comments, so whatever qpdf counts now came from the import.
    EXPECT_EQ(static_cast<std::uint64_t>(total), *n) << path;
    totals.comments_in += static_cast<std::size_t>(in_file);
    totals.comments_back += static_cast<std::size_t>(total);
    // Fewer comments than the file has are reported but are no failure: with 5 in the file and 4
    // back, the test passes if the import returned 4.
    if (total < in_file) {
        ++totals.fewer_back_files;
        std::cout << "[ corpus ] " << path.filename().string() << ": " << total << " of " << in_file
                  << " comments back (replies left out or listed on several pages)\n";
    }

    // A second import replaces the named copies.
    bool ok = false;
    // The second import works on the saved bytes, so the names must have survived the save to be
    // found again.
    Document again = open_bytes(bytes, ok);
    ASSERT_TRUE(ok) << path;
    auto n2 = comments::import_comments(again, source);
    ASSERT_TRUE(n2) << path;
    EXPECT_EQ(*n2, *n) << path;
    auto bytes2 = fixture::save(again);
    const auto out2 = tmp / "again.pdf";
    ASSERT_TRUE(dovel_testing::write_file(out2, bytes2.data(), bytes2.size()));
    auto twice = qpdf_comment_counts(out2);
    ASSERT_TRUE(twice) << path;
    for (std::size_t p = 0; p < twice->size(); ++p) {
        int named_once = 0, named_twice = 0;
        // Only comments with an NM entry are compared, since the name is what tells a second
        // import that a copy is already there.
        for (const auto& [s, c] : (*back)[p]) named_once += c.second;
        for (const auto& [s, c] : (*twice)[p]) named_twice += c.second;
        EXPECT_EQ(named_twice, named_once) << path << " page " << p + 1;
    }
}

class InsertCommentsCorpus : public ::testing::TestWithParam<int> {};

TEST_P(InsertCommentsCorpus, InsertedPagesAndImportedComments) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping the insertion and comment corpus test";
    }
    const auto all = dovel_testing::corpus_pdfs();
    // With 6 shards, shard 2 takes files 2, 8, 14 and so on.
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
        const auto& path = all[i];
        ++totals.files;
        auto bytes = dovel_testing::read_file(path);
        if (!bytes || bytes->size() > kMaxFileBytes) continue;
        bool ok = false;
        Document doc = open_bytes(std::move(*bytes), ok);
        // Files that cannot be opened, such as those that need a password, drop out here without a
        // failure and show in the summary as files minus opened.
        if (!ok) continue;
        auto pages = page_count(doc);
        if (!pages || *pages == 0) continue;
        ++totals.opened;
        if (has_outline(doc)) {
            SCOPED_TRACE(path.string());
            // qpdf runs on the source inside this branch, so files without bookmarks do not pay
            // for the extra process.
            check_insertion(doc, *pages, path, qpdf_check(path));
        }
        SCOPED_TRACE(path.string());
        check_comments(doc, path);
    }
    std::cout << fmt::format(
        "[ corpus ] shard {}: {} files, {} opened; insertion: {} with bookmarks, {} checked ({} where "
        "pdfinfo counts the file's pages differently); comments: {} files, {} in the files, {} back\n",
        GetParam(), totals.files.load(), totals.opened.load(), totals.outline_files.load(),
        totals.inserted.load(), totals.pdfinfo_differs.load(), totals.comment_files.load(),
        totals.comments_in.load(), totals.comments_back.load());
}

INSTANTIATE_TEST_SUITE_P(Shards, InsertCommentsCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace insert_comments_corpus_test
}  // namespace dovel_organize
