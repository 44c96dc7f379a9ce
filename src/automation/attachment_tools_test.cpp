// The attachment tools through the dispatch: their checks in reading order,
// the key attachment_add reports, lookups by key and by name, and saved files
// read back by qpdf.
#include "automation/attachment_tools.h"

#include <gtest/gtest.h>

#include "automation/destinations.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace attachment_tools_test {

using nlohmann::json;
using dovel_render::inspect::model::Attachment;

// Four tree entries: k1 named by /UF over /F with a description and a plain
// stream; k2 by /F with a blank description and a Real /Size; k3 by /UF with
// the same name as k2 and an integer /Size; k4 a plain string. A file
// attachment comment on the page carries a file named like k1.
std::string with_attachments() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 10 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R] >>");
    b.object(20, "<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] "
                 "/FS << /Type /Filespec /UF (uf-name.txt) /EF << /F 14 0 R >> >> >>");
    b.object(10, "<< /Names [(k1) 11 0 R (k2) 12 0 R (k3) 13 0 R (k4) (plain)] >>");
    b.object(11, "<< /Type /Filespec /F (f-name.txt) /UF (uf-name.txt) /Desc (Report) /EF << /F 14 0 R >> >>");
    b.object(12, "<< /Type /Filespec /F (same.txt) /Desc ( ) /EF << /F 15 0 R >> >>");
    b.object(13, "<< /Type /Filespec /UF (same.txt) /EF << /UF 16 0 R >> >>");
    b.stream(14, "/Type /EmbeddedFile", "hello");
    b.stream(15, "/Type /EmbeddedFile /Params << /Size 12.5 >>", "abc");
    b.stream(16, "/Type /EmbeddedFile /Params << /Size 42 >>", "xyz");
    return b.build();
}

std::string plain() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    return b.build();
}

DocId open(Automation& a, const std::string& text) {
    auto id = a.session().open("a.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }
json out_of(const Output& r) { return r ? std::get<json>(r->front()) : json(); }

std::vector<std::string> keys(Automation& a, DocId id) {
    return dovel_automation::json::document_attachment_keys(attachment_tools::document_attachments(*a.session().get(id)));
}

void write(const std::filesystem::path& path, std::string_view bytes) {
    ASSERT_TRUE(dovel_testing::write_file(path, bytes.data(), bytes.size()));
}

// What the tools see: the comment's file first, without a key; then the
// tree's entries with their keys, names, sizes and descriptions.
TEST(Attachments, ReadAsTheReportListsThem) {
    Automation a;
    const DocId id = open(a, with_attachments());
    const auto list = attachment_tools::document_attachments(*a.session().get(id));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<Attachment::AnnotationFile>(list[0].source));
    EXPECT_EQ(list[0].name, "uf-name.txt");
    const struct {
        std::string key, name;
        std::optional<std::uint64_t> size;
        std::optional<std::string> description;
        bool has_description;
    } expected[] = {
        {"k1", "uf-name.txt", 5, "Report", true},
        {"k2", "same.txt", 3, std::nullopt, true},  // a Real /Size falls back to the stored length
        {"k3", "same.txt", 42, std::nullopt, false},
        {"k4", "k4", std::nullopt, std::nullopt, false},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& e = expected[i];
        const auto& got = list[i + 1];
        ASSERT_TRUE(std::holds_alternative<Attachment::EmbeddedFile>(got.source)) << e.key;
        EXPECT_EQ(std::get<Attachment::EmbeddedFile>(got.source).key, e.key);
        EXPECT_EQ(got.name, e.name) << e.key;
        EXPECT_EQ(got.size, e.size) << e.key;
        EXPECT_EQ(got.description, e.description) << e.key;
        EXPECT_EQ(got.has_description, e.has_description) << e.key;
    }
    EXPECT_EQ(keys(a, id), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
}

TEST(Attachments, AddChecksInOrder) {
    dovel_testing::TempDir dir;
    write(dir / "notes.txt", "notes");
    const std::string file = (dir / "notes.txt").string();
    const std::string missing = (dir / "gone.txt").string();
    Automation a;
    open(a, plain());
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"doc", 1}}, "attachment_add: missing argument path"},
        {{{"doc", 1}, {"path", 3}}, "path must be a string"},
        {{{"doc", 9}, {"path", file}, {"name", 5}}, "name must be a string"},
        {{{"doc", 9}, {"path", file}, {"description", false}}, "description must be a string"},
        {{{"doc", 9}, {"path", file}}, "no open document with id 9 (see doc_list)"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of(a.call("attachment_add", c.args)), c.error) << c.args.dump();
    // The file is read before "name" and the document.
    const auto gone = err_of(a.call("attachment_add", {{"doc", 9}, {"path", missing}, {"name", 5}}));
    EXPECT_EQ(gone.rfind(missing + ": ", 0), 0u) << gone;
    EXPECT_FALSE(a.session().get(1)->dirty);
}

TEST(Attachments, AddReportsTheNewKey) {
    dovel_testing::TempDir dir;
    write(dir / "notes.txt", "notes");
    const std::string file = (dir / "notes.txt").string();
    Automation a;
    const DocId id = open(a, with_attachments());

    auto first = a.call("attachment_add", {{"doc", 1}, {"path", file}});
    ASSERT_TRUE(first) << err_of(first);
    EXPECT_EQ(out_of(first)["name"], "notes.txt");
    EXPECT_EQ(out_of(first)["document"]["undo"], "Attach notes.txt");
    // The same name again is filed under a new key, and that key is reported.
    auto second = a.call("attachment_add", {{"doc", 1}, {"path", file}, {"description", "again"}});
    EXPECT_EQ(out_of(second)["name"], "notes.txt (2)");
    // A given name that equals an existing key: the key found, not the name.
    auto third = a.call("attachment_add", {{"doc", 1}, {"path", file}, {"name", "k1"}});
    EXPECT_EQ(out_of(third)["name"], "k1 (2)");
    // The tree is written back in key order.
    EXPECT_EQ(keys(a, id), (std::vector<std::string>{"k1", "k1 (2)", "k2", "k3", "k4", "notes.txt",
                                                     "notes.txt (2)"}));
    const auto list = attachment_tools::document_attachments(*a.session().get(id));
    EXPECT_EQ(list[7].description, "again");  // after the comment's file
    EXPECT_EQ(list[7].size, 5u);

    ASSERT_TRUE(a.call("edit_undo", {{"doc", 1}}));
    ASSERT_TRUE(a.call("edit_undo", {{"doc", 1}}));
    EXPECT_EQ(keys(a, id), (std::vector<std::string>{"k1", "k2", "k3", "k4", "notes.txt"}));
}

// A tree holding one key twice has the second entry renamed by the same
// write: the new attachment's key is still the one reported.
TEST(Attachments, AddReportsTheNewKeyWhenADuplicateIsRenamed) {
    dovel_testing::TempDir dir;
    write(dir / "new.txt", "new");
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 10 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(10, "<< /Names [(dup) 11 0 R (dup) 12 0 R] >>");
    b.object(11, "<< /Type /Filespec /F (dup) /UF (dup) >>");
    b.object(12, "<< /Type /Filespec /F (dup) /UF (dup) >>");
    Automation a;
    const DocId id = open(a, b.build());
    auto r = a.call("attachment_add", {{"doc", 1}, {"path", (dir / "new.txt").string()}});
    ASSERT_TRUE(r) << err_of(r);
    EXPECT_EQ(keys(a, id), (std::vector<std::string>{"dup", "dup (2)", "new.txt"}));
    EXPECT_EQ(out_of(r)["name"], "new.txt");
}

TEST(Attachments, NameFromThePath) {
    dovel_testing::TempDir dir;
    write(dir / "table.csv", "a,b\n");
    Automation a;
    open(a, plain());
    // The path's last component; a trailing slash leaves none, which the edit refuses.
    auto r = a.call("attachment_add", {{"doc", 1}, {"path", (dir / "table.csv").string()}});
    EXPECT_EQ(out_of(r)["name"], "table.csv");
    auto none = a.call("attachment_add", {{"doc", 1}, {"path", (dir / "table.csv").string()}, {"name", " "}});
    EXPECT_EQ(err_of(none), "the attachment needs a file name");
}

TEST(Attachments, DeleteByName) {
    Automation a;
    const DocId id = open(a, with_attachments());
    EXPECT_EQ(err_of(a.call("attachment_delete", {{"doc", 1}})), "attachment_delete: missing argument name");
    EXPECT_EQ(err_of(a.call("attachment_delete", {{"doc", 1}, {"name", 2}})), "name must be a string");
    EXPECT_EQ(err_of(a.call("attachment_delete", {{"doc", 4}, {"name", "k2"}})),
              "no open document with id 4 (see doc_list)");
    EXPECT_EQ(err_of(a.call("attachment_delete", {{"doc", 1}, {"name", "nope"}})),
              "there is no attachment named nope");
    EXPECT_FALSE(a.session().get(id)->dirty);
    auto r = a.call("attachment_delete", {{"doc", 1}, {"name", "k2"}});
    ASSERT_TRUE(r) << err_of(r);
    EXPECT_EQ(out_of(r)["undo"], "Delete attachment k2");
    EXPECT_EQ(keys(a, id), (std::vector<std::string>{"k1", "k3", "k4"}));
}

TEST(Attachments, EditByKeyOrName) {
    Automation a;
    const DocId id = open(a, with_attachments());
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"doc", 9}, {"key", "k1"}, {"name", "x"}, {"description", "d"}}, "provide exactly one of key or name"},
        {{{"doc", 9}, {"description", "d"}}, "provide exactly one of key or name"},
        {{{"doc", 1}, {"key", nullptr}, {"description", "d"}}, "provide exactly one of key or name"},
        {{{"doc", 1}, {"key", 5}, {"description", "d"}}, "key must be a string"},
        {{{"doc", 9}, {"key", "k1"}, {"description", "d"}}, "no open document with id 9 (see doc_list)"},
        {{{"doc", 1}, {"key", "uf-name.txt"}, {"description", "d"}},
         "there is no document attachment with key \"uf-name.txt\""},
        {{{"doc", 1}, {"name", "k1"}, {"description", "d"}},
         "there is no document attachment named \"k1\"; use a name from doc_info"},
        {{{"doc", 1}, {"name", "same.txt"}, {"description", "d"}},
         "more than one document attachment is named \"same.txt\"; provide its key from doc_info"},
        {{{"doc", 1}, {"key", "k1"}, {"description", 1}}, "description must be a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of(a.call("attachment_edit", c.args)), c.error) << c.args.dump();
    // The attachment is found before "description" is read.
    EXPECT_EQ(err_of(attachment_tools::attachment_edit(a, "attachment_edit", {{"doc", 1}, {"name", "nope"}})),
              "there is no document attachment named \"nope\"; use a name from doc_info");
    EXPECT_FALSE(a.session().get(id)->dirty);

    auto by_key = a.call("attachment_edit", {{"doc", 1}, {"key", "k3"}, {"description", " Third "}});
    ASSERT_TRUE(by_key) << err_of(by_key);
    EXPECT_EQ(out_of(by_key)["undo"], "Edit attachment description");
    auto by_name = a.call("attachment_edit", {{"doc", 1}, {"name", "uf-name.txt"}, {"description", ""}});
    ASSERT_TRUE(by_name) << err_of(by_name);
    // By name only the document-level attachments count: the comment's file
    // of the same name is not a second match.
    const auto list = attachment_tools::document_attachments(*a.session().get(id));
    EXPECT_EQ(list[3].description, "Third");
    EXPECT_EQ(list[1].description, std::nullopt);  // an empty description clears it
    EXPECT_FALSE(list[1].has_description);
}

// Saved files hold the attached bytes as qpdf reads them, and lose them after
// a delete.
TEST(Attachments, SavedFilesReadByQpdf) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    dovel_testing::TempDir dir;
    const std::string bytes = "name,count\nalpha,1\nbeta,2\n\x01\xff";
    write(dir / "data.csv", bytes);
    Automation a;
    open(a, with_attachments());
    auto added = a.call("attachment_add", {{"doc", 1}, {"path", (dir / "data.csv").string()},
                                           {"description", "Figures"}});
    ASSERT_TRUE(added) << err_of(added);
    const std::string saved = (dir / "attached.pdf").string();
    ASSERT_TRUE(a.call("doc_save", {{"doc", 1}, {"path", saved}}));
    const auto check = dovel_testing::run_tool({"qpdf", "--check", saved});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const auto shown = dovel_testing::run_tool({"qpdf", "--show-attachment=data.csv", saved});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, bytes);
    const auto listed = dovel_testing::run_tool({"qpdf", "--list-attachments", "--verbose", saved});
    EXPECT_NE(listed.out.find("data.csv"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("text/csv"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Figures"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("k3"), std::string::npos) << listed.out;

    ASSERT_TRUE(a.call("attachment_delete", {{"doc", 1}, {"name", "data.csv"}}));
    const std::string after = (dir / "deleted.pdf").string();
    ASSERT_TRUE(a.call("doc_save", {{"doc", 1}, {"path", after}}));
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", after}).exit_code, 0);
    const auto left = dovel_testing::run_tool({"qpdf", "--list-attachments", after});
    EXPECT_EQ(left.out.find("data.csv"), std::string::npos) << left.out;
    EXPECT_NE(left.out.find("k1"), std::string::npos) << left.out;
    EXPECT_NE(dovel_testing::run_tool({"qpdf", "--show-attachment=data.csv", after}).exit_code, 0);
}

}  // namespace attachment_tools_test
}  // namespace dovel_automation
