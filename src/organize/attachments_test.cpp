/*
 * Builds small documents in memory, object by object, and checks the name-tree reader, the tree
 * writer and the attachment functions on them. The reader and writer come first, because the later
 * tests use them to set up trees and to read results back. Fixed object numbers link the pieces: 1
 * is the catalog, 2 the page root and 3 the page, while higher numbers belong to the single test.
 * The last test leaves memory, saves a document and lets external tools read it.
 */
#include "organize/attachments.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cos/full_save.h"
#include "organize/import/carry.h"
#include "organize/import/name_tree.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_organize;
using namespace dovel_organize::attachments;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

// Makes a reference with generation 0. The object need not exist, which the tests use for dangling
// links and for placeholders that are merely compared.
Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
// Keeps the bytes as given, without the text encoding that `PdfString::text` applies.
Object str(std::string_view s) { return Object(PdfString::from_bytes(s)); }
Object arr(std::vector<Object> v) { return Object(Array(v.begin(), v.end())); }

// Takes the pairs by value, so the objects can be moved into the dictionary.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// Catalog 1 (with the given extra entries), page root 2, one page 3.
Document doc_with(std::vector<std::pair<std::string, Object>> catalog = {}) {
    // The file buffer is empty, so the objects come from the `set` calls below. Without the
    // trailer's /Root the document has no catalog, which is how the tests make a rootless one.
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    doc.trailer.set("Root", ref(1));
    Dict cat = dict({{"Type", Object::name("Catalog")}, {"Pages", ref(2)}});
    for (auto& [k, v] : catalog) cat.set(k, std::move(v));
    doc.set(1, 0, Object(std::move(cat)));
    doc.set(2, 0, Object(dict({{"Type", Object::name("Pages")}, {"Kids", arr({ref(3)})},
                              {"Count", Object(1)}})));
    doc.set(3, 0, Object(dict({{"Type", Object::name("Page")}, {"Parent", ref(2)}})));
    return doc;
}

// Decoded names in tree order, so comparing the whole vector checks the sorting too.
std::vector<std::string> names(const Document& doc) {
    std::vector<std::string> out;
    for (const auto& e : entries(doc)) out.push_back(name_of_key(e.first));
    return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The returned reference points into the object that `keep` holds. Another call with the same
// `keep` replaces that object, so a reference from an earlier call must not be used after it.
const Dict& catalog(const Document& doc, std::shared_ptr<const Object>& keep) {
    keep = doc.get(1, 0);
    return *keep->as_dict();
}

TEST(NameTreeEntries, OrderSkipsAndBounds) {
    // Three entries are expected: `b` and `a` in stored order, then `k` from the kid. The pair
    // with the name /c is skipped because its key is not a string, and the last string has no
    // value.
    Document doc = doc_with();
    // /Names [(b) 1 (a) 2 /c 3 (odd)] then kids; one kid loops back to the root.
    doc.set(20, 0, Object(dict({{"Names", arr({str("b"), Object(1), str("a"), Object(2),
                                              Object::name("c"), Object(3), str("odd")})},
                                {"Kids", arr({ref(21), ref(20), ref(21)})}})));
    // Key and value are both references here. The key is resolved to `k`, but the value must come
    // back as the reference itself.
    doc.set(21, 0, Object(dict({{"Names", arr({ref(22), ref(23)})}})));
    doc.set(22, 0, str("k"));
    doc.set(23, 0, Object(7));
    std::vector<import::NameTreeEntry> out;
    // Shared by the whole walk: object 20 as its own kid and the second mention of 21 add nothing.
    std::unordered_set<ObjRef> visited;
    import::name_tree_entries(doc, ref(20), 0, visited, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].first, "b");
    EXPECT_EQ(out[0].second, Object(1));
    EXPECT_EQ(out[1].first, "a");
    EXPECT_EQ(out[2].first, "k");
    EXPECT_EQ(out[2].second, ref(23));  // the value as stored

    // A chain 40 levels deep yields the entries of levels 0 to 32.
    for (std::uint32_t i = 0; i < 40; ++i) {
        doc.set(100 + i, 0,
                Object(dict({{"Names", arr({str(fmt::format("n{}", i)), Object(i)})},
                             {"Kids", arr({ref(101 + i)})}})));
    }
    out.clear();
    // Both have to be cleared, or the entries of the first walk would be counted again and its
    // visited nodes would carry over.
    visited.clear();
    import::name_tree_entries(doc, ref(100), 0, visited, out);
    EXPECT_EQ(out.size(), 33u);
    // Level 0 is object 100, so level 32 is object 132 with the key `n32`, and deeper nodes are
    // cut off.
    EXPECT_EQ(out.back().first, "n32");
}

// Checks how duplicate keys are renamed and in which order the keys are written, by reading the
// tree back after each case.
TEST(WriteAttachments, RenamingAndOrder) {
    struct Case {
        std::vector<std::string> keys;
        bool rename;
        std::vector<std::string> want;  // keys in the written order
    };
    // In the second case `a (2)` is already taken, so the second `a` moves on to `a (3)`. In the
    // third, nothing is renamed, and the order is by byte value: `B` (0x42) comes before `a`
    // (0x61) and `b` (0x62).
    const Case cases[] = {
        {{"a", "a", "a"}, true, {"a", "a (2)", "a (3)"}},
        {{"a (2)", "a", "a"}, true, {"a", "a (2)", "a (3)"}},
        {{"b", "a", "B"}, true, {"B", "a", "b"}},
        {{"a", "a"}, false, {"a", "a"}},
        {{"\xFE\xFF\x00z", "zz"}, true, {"zz", "\xFE\xFF\x00z"}},
        {{"readme.txt", "readme.txt"}, true, {"readme.txt", "readme.txt (2)"}},
    };
    for (const auto& c : cases) {
        Document doc = doc_with();
        std::vector<import::carry::AttachmentEntry> list;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            // The value is the position in the input, which makes the entries distinct even when
            // their keys are equal.
            list.emplace_back(c.keys[i], Object(static_cast<std::int64_t>(i)));
        }
        ASSERT_TRUE(import::carry::write_attachments(doc, list, c.rename));
        std::vector<std::string> got;
        // Compares raw keys, not decoded names, since the written bytes are what matters here.
        for (const auto& e : entries(doc)) got.push_back(e.first);
        EXPECT_EQ(got, c.want);
    }
    // In the second case the first "a" keeps its value and name.
    Document doc = doc_with();
    std::vector<import::carry::AttachmentEntry> list = {
        {"a (2)", Object(0)}, {"a", Object(1)}, {"a", Object(2)}};
    ASSERT_TRUE(import::carry::write_attachments(doc, list, true));
    // The call sorts and renames the caller's list in place, so the list itself can be checked.
    // Value 1 was second in the input and is now first.
    EXPECT_EQ(list[0], (import::carry::AttachmentEntry{"a", Object(1)}));
    EXPECT_EQ(list[2], (import::carry::AttachmentEntry{"a (3)", Object(2)}));
}

// Covers where the tree is attached: nowhere for an empty list, in a direct or an indirect /Names,
// and an error without a catalog.
TEST(WriteAttachments, Placement) {
    // An empty list leaves an existing tree alone.
    Document kept = doc_with({{"Names", Object(dict({{"EmbeddedFiles", ref(40)}}))}});
    std::vector<import::carry::AttachmentEntry> none;
    ASSERT_TRUE(import::carry::write_attachments(kept, none, true));
    std::shared_ptr<const Object> keep;
    // Object 40 was never set, so the test compares the reference and not what it leads to.
    EXPECT_EQ(*catalog(kept, keep).get("Names")->as_dict()->get("EmbeddedFiles"), ref(40));

    // A direct /Names keeps /Dests; an indirect one is changed in place.
    Document direct = doc_with({{"Names", Object(dict({{"Dests", ref(41)}}))}});
    std::vector<import::carry::AttachmentEntry> one = {{"x", Object(1)}};
    ASSERT_TRUE(import::carry::write_attachments(direct, one, true));
    const Dict& n = *catalog(direct, keep).get("Names")->as_dict();
    EXPECT_EQ(*n.get("Dests"), ref(41));
    // The tree is expected as an object of its own, linked by reference from /Names.
    auto tree = n.reference("EmbeddedFiles");
    ASSERT_TRUE(tree);
    const Dict& node = *direct.get(tree->num, 0)->as_dict();
    EXPECT_EQ(node.size(), 1u);  // only /Names: no /Kids, no /Limits

    Document indirect = doc_with({{"Names", ref(50)}});
    indirect.set(50, 0, Object(dict({{"Dests", ref(41)}})));
    ASSERT_TRUE(import::carry::write_attachments(indirect, one, true));
    // The catalog must still point to object 50, with the new key inside that object.
    EXPECT_EQ(*catalog(indirect, keep).get("Names"), ref(50));
    EXPECT_TRUE(indirect.get(50, 0)->as_dict()->contains("EmbeddedFiles"));
    EXPECT_EQ(names(indirect), (std::vector<std::string>{"x"}));

    Document rootless{std::make_shared<const std::vector<std::uint8_t>>()};
    EXPECT_EQ(import::carry::write_attachments(rootless, one, true).error().message(),
              "the document has no page tree");
}

// Follows one file from the call down to the stored stream, then adds more files to check naming,
// sorting and blank options.
TEST(Attachments, AddLayoutAndNames) {
    Document doc = doc_with();
    // The input mixes both separators and has spaces around the name, the description and the
    // type, so one call covers the cutting and the trimming.
    auto added = add_attachment(doc, "C:\\work\\reports/ report.pdf ", bytes("%PDF-1.4 data"),
                                "  Quarterly ", " application/pdf ", "D:20261217101500Z");
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_EQ(*added, "report.pdf");
    auto list = entries(doc);
    ASSERT_EQ(list.size(), 1u);
    auto spec_ref = list[0].second.as_ref();
    ASSERT_TRUE(spec_ref);
    const Dict& filespec = *doc.get(spec_ref->num, 0)->as_dict();
    std::vector<std::string> keys;
    for (const auto& e : filespec) keys.emplace_back(e.first);
    // Iteration gives the keys in the order they were set, so this pins the written layout as well
    // as the set of keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "F", "UF", "Desc", "EF"}));
    EXPECT_EQ(*filespec.get("Desc"), Object(PdfString::text("Quarterly")));
    const Dict& ef = *filespec.get("EF")->as_dict();
    auto file_ref = ef.reference("F");
    ASSERT_TRUE(file_ref);
    EXPECT_EQ(ef.reference("UF"), file_ref);
    EXPECT_LT(file_ref->num, spec_ref->num);  // the stream is added first
    auto stream = doc.get(file_ref->num, 0);
    const auto* s = stream->as_stream();
    ASSERT_TRUE(s);
    keys.clear();
    for (const auto& e : s->dict) keys.emplace_back(e.first);
    // /Filter comes last because it is added by `Stream::flate` after the caller's own keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "Params", "Filter"}));
    EXPECT_EQ(*s->dict.get("Subtype"), Object::name("application/pdf"));
    const Dict& params = *s->dict.get("Params")->as_dict();
    // `%PDF-1.4 data` is 8 + 1 + 4 = 13 bytes, counted before compression.
    EXPECT_EQ(*params.get("Size"), Object(13));
    EXPECT_EQ(*params.get("ModDate"), str("D:20261217101500Z"));
    EXPECT_EQ(s->decoded().value(), bytes("%PDF-1.4 data"));

    EXPECT_EQ(add_attachment(doc, "report.pdf", {}, {}, {}, {}).value(), "report.pdf (2)");
    // A blank description and an empty type must act like absent ones; this entry is examined
    // again further down.
    EXPECT_EQ(add_attachment(doc, "report.pdf", {}, " ", "", {}).value(), "report.pdf (3)");
    // Differs from the existing name just in case, so it needs no number.
    EXPECT_EQ(add_attachment(doc, "Report.pdf", {}, {}, {}, {}).value(), "Report.pdf");
    EXPECT_EQ(add_attachment(doc, "\xC3\xBC" "ber.txt", {}, {}, {}, {}).value(), "\xC3\xBC" "ber.txt");
    // Sorted by bytes: `R` comes before `r`, a name comes before its longer forms, and the
    // non-ASCII first letter comes last.
    EXPECT_EQ(names(doc), (std::vector<std::string>{"Report.pdf", "report.pdf", "report.pdf (2)",
                                                    "report.pdf (3)", "\xC3\xBC" "ber.txt"}));
    // The empty file: /Size 0, no /Desc, no /Subtype.
    auto last = entries(doc)[3].second.as_ref();
    const Dict& blank_spec = *doc.get(last->num, 0)->as_dict();
    EXPECT_FALSE(blank_spec.contains("Desc"));
    auto blank_file = doc.get(blank_spec.get("EF")->as_dict()->reference("F")->num, 0);
    EXPECT_FALSE(blank_file->as_stream()->dict.contains("Subtype"));
    EXPECT_EQ(*blank_file->as_stream()->dict.get("Params")->as_dict()->get("Size"), Object(0));
    EXPECT_FALSE(blank_file->as_stream()->dict.get("Params")->as_dict()->contains("ModDate"));
    EXPECT_TRUE(blank_file->as_stream()->decoded().value().empty());

    // Each of these is empty once the path is cut off and the blanks are trimmed: `x/ \t` leaves a
    // space and a tab, which trim to nothing.
    for (const char* bad : {"", "  ", "folder/", "a\\", "x/ \t"}) {
        auto r = add_attachment(doc, bad, bytes("x"), {}, {}, {});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "the attachment needs a file name");
    }
}

// Deletes by decoded name, then checks what is left of /Names in three settings: with another key
// in it, direct and otherwise empty, and indirect.
TEST(Attachments, DeleteEveryEntryOfANameAndTheEmptiedTree) {
    Document doc = doc_with({{"Names", Object(dict({{"Dests", ref(41)}}))}});
    // Two entries named a (one key in UTF-16), one named b.
    std::vector<import::carry::AttachmentEntry> list = {
        {"a", ref(60)}, {std::string("\xFE\xFF\x00" "a", 4), ref(61)}, {"b", ref(62)}};
    // Renaming is off, or the two entries named `a` would not both keep that name.
    ASSERT_TRUE(import::carry::write_attachments(doc, list, false));
    EXPECT_EQ(names(doc).size(), 3u);
    auto missing = delete_attachment(doc, "c");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "there is no attachment named c");
    ASSERT_TRUE(delete_attachment(doc, "a"));
    EXPECT_EQ(names(doc), (std::vector<std::string>{"b"}));
    // The last entry goes, so this runs through `clear_embedded_files`, which must leave /Dests in
    // place.
    ASSERT_TRUE(delete_attachment(doc, "b"));
    std::shared_ptr<const Object> keep;
    const Dict& n = *catalog(doc, keep).get("Names")->as_dict();
    EXPECT_FALSE(n.contains("EmbeddedFiles"));
    EXPECT_TRUE(n.contains("Dests"));

    // Nothing else in /Names: it goes too; an indirect one is emptied and unlinked.
    Document only = doc_with();
    ASSERT_TRUE(add_attachment(only, "x.txt", bytes("x"), {}, {}, {}));
    ASSERT_TRUE(delete_attachment(only, "x.txt"));
    EXPECT_FALSE(catalog(only, keep).contains("Names"));

    Document indirect = doc_with({{"Names", ref(50)}});
    indirect.set(50, 0, Object(dict({})));
    ASSERT_TRUE(add_attachment(indirect, "x.txt", bytes("x"), {}, {}, {}));
    ASSERT_TRUE(delete_attachment(indirect, "x.txt"));
    EXPECT_FALSE(catalog(indirect, keep).contains("Names"));
    // Object 50 remains in the document as an empty dictionary, although the catalog no longer
    // links to it.
    EXPECT_TRUE(indirect.get(50, 0)->as_dict()->empty());
}

// Covers the kinds of value an entry can have: a reference to a specification, a specification in
// the tree itself, a value of the wrong type and a dangling reference.
TEST(Attachments, Descriptions) {
    Document doc = doc_with();
    ASSERT_TRUE(add_attachment(doc, "a.txt", bytes("x"), "old", {}, {}));
    // Copied out of the temporary list. The same reference is read after both changes, which shows
    // that the object is updated under its old number.
    auto spec_ref = *entries(doc)[0].second.as_ref();
    ASSERT_TRUE(set_attachment_description(doc, "a.txt", " new "));
    EXPECT_EQ(*doc.get(spec_ref.num, 0)->as_dict()->get("Desc"), Object(PdfString::text("new")));
    ASSERT_TRUE(set_attachment_description(doc, "a.txt", " "));
    EXPECT_FALSE(doc.get(spec_ref.num, 0)->as_dict()->contains("Desc"));
    EXPECT_EQ(set_attachment_description(doc, "b.txt", "x").error().message(),
              "there is no attachment named b.txt");

    // Specifications stored in the tree: the tree is written again, duplicates kept.
    Document direct = doc_with();
    // Written in key order, this becomes `d`, `z`, `z`, with the dictionary still ahead of the 6
    // among the equal keys. Hence index 1 below is the entry that gets the description.
    std::vector<import::carry::AttachmentEntry> list = {
        {"z", Object(dict({{"Type", Object::name("Filespec")}}))}, {"d", Object(5)}, {"z", Object(6)}};
    ASSERT_TRUE(import::carry::write_attachments(direct, list, false));
    ASSERT_TRUE(set_attachment_description(direct, "z", "first"));
    auto after = entries(direct);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].first, "z");
    EXPECT_EQ(*after[1].second.as_dict()->get("Desc"), Object(PdfString::text("first")));
    // Only the first `z` may change, and it must not have caused the second to be renamed.
    EXPECT_EQ(after[2], (import::carry::AttachmentEntry{"z", Object(6)}));
    EXPECT_EQ(set_attachment_description(direct, "d", "x").error().message(),
              "attachment d has an invalid file specification");

    Document dangling = doc_with();
    // Object 90 is never set, so loading it yields nothing that could take a description.
    std::vector<import::carry::AttachmentEntry> bad = {{"q", ref(90)}};
    ASSERT_TRUE(import::carry::write_attachments(dangling, bad, false));
    EXPECT_EQ(set_attachment_description(dangling, "q", "x").error().message(),
              "object 90 0 R is not a dictionary");
}

// Damage must not make reading fail: a loop, a /Names of the wrong type and a missing root give
// the entries that can be reached, or none.
TEST(Attachments, DamagedTreesReadAsNone) {
    Document loop = doc_with({{"Names", Object(dict({{"EmbeddedFiles", ref(70)}}))}});
    loop.set(70, 0, Object(dict({{"Kids", arr({ref(71)})}})));
    // Objects 70 and 71 are each other's kids, so `x` must turn up exactly once.
    loop.set(71, 0, Object(dict({{"Kids", arr({ref(70)})}, {"Names", arr({str("x"), Object(1)})}})));
    EXPECT_EQ(names(loop), (std::vector<std::string>{"x"}));
    Document odd = doc_with({{"Names", Object(5)}});
    EXPECT_TRUE(entries(odd).empty());
    Document rootless{std::make_shared<const std::vector<std::uint8_t>>()};
    EXPECT_TRUE(entries(rootless).empty());
    // Clearing, unlike listing, reports the missing root.
    EXPECT_EQ(clear_embedded_files(rootless).error().message(), "the document has no page tree");
}

// Covers upper and mixed case, a name with two dots, no dot, a dot at the end and a dot at the
// start.
TEST(Attachments, MimeTypes) {
    struct Case {
        const char* name;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"REPORT.PDF", "application/pdf"},
        {"notes.md", "text/plain"},
        {"archive.tar.gz", std::nullopt},
        {"README", std::nullopt},
        {"x.", std::nullopt},
        {".pdf", "application/pdf"},
        {"a.Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"mail.eml", "message/rfc822"},
        {"pic.JPEG", "image/jpeg"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_for_name(c.name), c.want) << c.name;
}

// An added file comes back byte for byte through qpdf and pdfdetach after a
// full save; a deleted one is gone.
TEST(Attachments, SavedFileReadByIndependentTools) {
    // Without the tool there is nothing to compare with, so the test is skipped and not failed.
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping";
    auto src = dovel_testing::PdfBuilder::minimal().build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(src.begin(), src.end()));
    ASSERT_TRUE(doc);
    // Control bytes and 0xFF show whether the data passes through unchanged, without being treated
    // as text.
    std::string payload = "col1,col2\n\x01\x02\xFF binary\n";
    ASSERT_EQ(add_attachment(*doc, "data.csv", bytes(payload), "numbers", "text/csv", {}).value(),
              "data.csv");
    ASSERT_EQ(add_attachment(*doc, "gone.txt", bytes("bye"), {}, {}, {}).value(), "gone.txt");
    // Deleting before the save checks that the removed name does not reach the written file's
    // attachment list.
    ASSERT_TRUE(delete_attachment(*doc, "gone.txt"));
    auto out = dovel_cos::writer::write_full(*doc, {});
    ASSERT_TRUE(out) << out.error().message();
    dovel_testing::TempDir tmp;
    auto file = tmp / "a.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, out->data(), out->size()));
    // Checks the structure of the whole file before the attachment itself is looked at.
    auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    auto list = dovel_testing::run_tool({"qpdf", "--list-attachments", file.string()});
    EXPECT_NE(list.out.find("data.csv"), std::string::npos);
    EXPECT_EQ(list.out.find("gone.txt"), std::string::npos);
    auto shown = dovel_testing::run_tool({"qpdf", "--show-attachment=data.csv", file.string()});
    EXPECT_EQ(shown.out, payload);
    // The second reader is optional; when it is absent, the checks above still count.
    if (dovel_testing::have_tool("pdfdetach")) {
        auto saved = tmp / "out.csv";
        auto r = dovel_testing::run_tool(
            {"pdfdetach", "-savefile", "data.csv", "-o", saved.string(), file.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto back = dovel_testing::read_file(saved);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), payload);
    }
}

}  // namespace
