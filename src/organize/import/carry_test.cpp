/*
 * Builds small documents in memory and checks how attachment entries are gathered from sources and
 * then written as one name tree. Gathering appends to a list the test owns, so several sources can
 * feed it in turn. Writing then makes equal names unique and sorts that list. Damaged or looping
 * trees must end in success with only the readable entries, not in an error.
 */
#include "organize/import/carry.h"

#include <gtest/gtest.h>

#include <string>

#include "organize/test_fixture.h"

namespace dovel_organize::import::carry {
namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using fixture::Doc;

// One page and an embedded-files tree whose leaves are given as PDF text.
Doc with_files(const std::string& tree_objects) {
    // The catalog is object 1 and the tree's root is object 20, so a test can hang further nodes
    // off the root by putting 21, 22 and so on afterwards.
    Doc d = fixture::pages_doc(1);
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 20 0 R >> >>");
    d.put(20, tree_objects);
    return d;
}

std::vector<std::string> keys(const std::vector<AttachmentEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.first);
    return out;
}

TEST(CollectAttachments, CopiesEntriesOfEachSourceInTreeOrder) {
    Doc a = with_files("<< /Kids [21 0 R 22 0 R] >>");
    a.put(21, "<< /Names [(b.txt) 30 0 R] >>");
    a.put(22, "<< /Names [(readme.txt) 31 0 R] >>");
    a.put(30, "<< /Type /Filespec /F (b.txt) /EF << /F 40 0 R >> >>");
    a.put(31, "<< /Type /Filespec /F (readme.txt) /EF << /F 40 0 R >> >>");
    a.stream(40, "<< /Type /EmbeddedFile >>", "shared bytes");
    Doc b = with_files("<< /Names [(readme.txt) << /Type /Filespec /F (readme.txt) >>] >>");
    Doc none = fixture::pages_doc(1);

    Doc t = fixture::pages_doc(1);
    std::vector<AttachmentEntry> list;
    ASSERT_TRUE(collect_attachments(t.doc, a.doc, list));
    ASSERT_TRUE(collect_attachments(t.doc, none.doc, list));
    ASSERT_TRUE(collect_attachments(t.doc, b.doc, list));
    // Gathering keeps both readme.txt entries; names are made unique only when the list is
    // written.
    EXPECT_EQ(keys(list), (std::vector<std::string>{"b.txt", "readme.txt", "readme.txt"}));
    // The two file specifications of the first source still share one stream.
    auto ef = [&](const Object& filespec) {
        return fixture::dict_at(t.doc, *filespec.as_ref()).get("EF")->as_dict()->reference("F");
    };
    ASSERT_TRUE(list[0].second.as_ref());
    EXPECT_EQ(ef(list[0].second), ef(list[1].second));
    // The copied file specification must point at the stream's number in the target, not carry
    // over the source's 40.
    EXPECT_NE(ef(list[0].second), std::optional<ObjRef>(ObjRef{40, 0}));

    // The list is moved away here, so the checks on its entries have to come before this call.
    ASSERT_TRUE(set_attachments(t.doc, std::move(list)));
    fixture::expect_qpdf_check(t.doc);
    if (dovel_testing::have_tool("qpdf")) {
        auto bytes = fixture::save(t.doc);
        dovel_testing::TempDir tmp;
        auto file = tmp / "out.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
        auto run = dovel_testing::run_tool({"qpdf", "--list-attachments", file.string()});
        // The first readme.txt in list order keeps its name and the one from the second source
        // gets the suffix.
        EXPECT_NE(run.out.find("readme.txt (2)"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("b.txt"), std::string::npos) << run.out;
    }
}

// Covers a reference to an object the test never puts, an array where a dictionary is needed, and
// a number in place of the tree.
TEST(CollectAttachments, DamagedPathsAddNothing) {
    const std::vector<std::string> catalogs{
        "<< /Type /Catalog /Pages 2 0 R /Names 99 0 R >>",
        "<< /Type /Catalog /Pages 2 0 R /Names [1 2] >>",
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 5 >> >>",
    };
    for (const auto& c : catalogs) {
        Doc s = fixture::pages_doc(1);
        s.put(1, c);
        Doc t = fixture::pages_doc(1);
        std::vector<AttachmentEntry> list;
        ASSERT_TRUE(collect_attachments(t.doc, s.doc, list)) << c;
        EXPECT_TRUE(list.empty()) << c;
    }
    // The root names itself as its own kid. The walk must not enter it twice, yet its own entry x
    // is still read once.
    Doc looping = with_files("<< /Kids [20 0 R] /Names [(x) 1] >>");
    Doc t = fixture::pages_doc(1);
    std::vector<AttachmentEntry> list;
    ASSERT_TRUE(collect_attachments(t.doc, looping.doc, list));
    EXPECT_EQ(keys(list), std::vector<std::string>{"x"});
}

// 200,000 entries of one name come out as name, name (2) ... name (200000)
// after one pass: each name's counter resumes where it stopped.
TEST(CollectAttachments, ManyEqualNamesRenameInOnePass) {
    std::vector<AttachmentEntry> list(200'000, AttachmentEntry{"a", Object(1)});
    Doc t = fixture::pages_doc(1);
    ASSERT_TRUE(write_attachments(t.doc, list, true));
    // Names are checked by membership because writing sorts the list in place, so an entry's
    // position no longer tells its number.
    std::unordered_set<std::string> seen;
    for (const auto& e : list) seen.insert(e.first);
    EXPECT_EQ(seen.size(), 200'000u);
    EXPECT_TRUE(seen.contains("a"));
    EXPECT_TRUE(seen.contains("a (200000)"));
    EXPECT_FALSE(seen.contains("a (200001)"));
}

}  // namespace
}  // namespace dovel_organize::import::carry
