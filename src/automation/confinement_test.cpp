/*
 * Tests path confinement at three levels: the walk along a path, the checks that answer with a
 * path or a refusal, and Automation, whose reads and writes rest on them. Most cases use one
 * temporary tree of folders and links, built afresh for each test, in which links lead up, out,
 * back in, nowhere and to themselves. Messages are compared whole, so a change of wording in a
 * refusal fails here too.
 */
#include "automation/confinement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "automation/automation.h"
#include "testing/corpus.h"

namespace dovel_automation::file_access {
namespace {

namespace fs = std::filesystem;

// A tree in a temporary folder:
//   top/root/{in.txt, sub/, up -> top, out -> top/other, dangling -> top/nothing,
//             back -> top/root/sub, loop -> loop}
//   top/root2/x.txt   top/other/secret.txt   top/rootlink -> top/root
class Tree : public ::testing::Test {
  protected:
    // The order matters where a link is made to a folder: the folders and files come first, the
    // links to them afterwards.
    void SetUp() override {
        // The expected strings are built from this path, while the walk answers with canonical
        // ones. If the temporary folder were itself reached through a link, the two would differ
        // without this step.
        top = fs::canonical(dir.path());
        fs::create_directories(top / "root" / "sub");
        fs::create_directories(top / "root2");
        fs::create_directories(top / "other");
        std::ofstream(top / "root" / "in.txt") << "in";
        std::ofstream(top / "root2" / "x.txt") << "x";
        std::ofstream(top / "other" / "secret.txt") << "secret";
        fs::create_directory_symlink(top, top / "root" / "up");
        fs::create_directory_symlink(top / "other", top / "root" / "out");
        // The target is not created anywhere in the tree, so the link exists but can't be
        // resolved.
        fs::create_symlink(top / "nothing", top / "root" / "dangling");
        fs::create_directory_symlink(top / "root" / "sub", top / "root" / "back");
        // The target is relative, so the link names itself in its own folder and resolving it
        // can't end.
        fs::create_symlink("loop", top / "root" / "loop");
        fs::create_directory_symlink(top / "root", top / "rootlink");
        root = top / "root";
    }
    // Joins without tidying, so a ".." in the argument reaches the code under test as written.
    std::string at(const std::string& rel) const { return (top / rel).string(); }

    dovel_testing::TempDir dir;
    fs::path top, root;
};

// Flattens the three outcomes of a walk to one string, so a table can hold them side by side.
// "accepted " goes before the checked path to keep it apart from a refusal's message.
std::string refusal(const Walk& w) {
    if (std::holds_alternative<Outside>(w)) return "outside";
    if (auto* r = std::get_if<Refused>(&w)) return r->message;
    return "accepted " + std::get<Accepted>(w).checked.string();
}

// /a/root2 begins with the same characters as /a/root but is a sibling, which a plain prefix test
// would let through. The root itself counts as inside; its parent doesn't.
TEST(Confinement, InsideComparesWholeComponents) {
    EXPECT_TRUE(inside("/a/root", "/a/root"));
    EXPECT_TRUE(inside("/a/root/x", "/a/root"));
    EXPECT_FALSE(inside("/a/root2", "/a/root"));
    EXPECT_FALSE(inside("/a", "/a/root"));
}

TEST(Confinement, ReservedNames) {
    // Case is ignored, and an extension or spaces before it don't hide the name: "aux .pdf" is
    // still AUX.
    for (const char* name : {"nul.txt", "Con", "aux .pdf", "COM9.log", "CONOUT$", "lpt1"}) {
        EXPECT_TRUE(is_reserved_name(name)) << name;
    }
    // Near misses that must stay usable: the digit runs from 1 to 9, so com0 and lpt10 are
    // ordinary names, and a leading space or further letters make another name.
    for (const char* name : {"com0", "lpt10", " con", "console", "nully"}) {
        EXPECT_FALSE(is_reserved_name(name)) << name;
    }
}

// Each pair is a path and its flattened outcome. As text, root/out/../root/in.txt is
// root/root/in.txt; with the link followed it would end at root/in.txt. It is outside all the
// same, because it passes through top/other, which is neither in the root nor an ancestor of it.
// root/up/root/in.txt passes through top, an ancestor, and is accepted.
TEST_F(Tree, WalkFollowsLinksBeforeParents) {
    const std::string r = root.string();
    const std::pair<std::string, std::string> cases[] = {
        {at("root/in.txt"), "accepted " + r + "/in.txt"},
        {at("root/sub/../in.txt"), "accepted " + r + "/in.txt"},
        // The link is resolved first: out/.. is top, not root.
        {at("root/out/../root/in.txt"), "outside"},
        {at("root/out/secret.txt"), "outside"},
        {at("root/back/../in.txt"), "accepted " + r + "/in.txt"},
        // Through an ancestor and back in.
        {at("root/up/root/in.txt"), "accepted " + r + "/in.txt"},
        {at("root/up/other/secret.txt"), "outside"},
        {at("root2/x.txt"), "outside"},
        {at("root/../root2/x.txt"), "outside"},
        {at("rootlink/in.txt"), "accepted " + r + "/in.txt"},
        {at("root/new/deeper/file.pdf"), "accepted " + r + "/new/deeper/file.pdf"},
        {at("root/new/../../other/secret.txt"),
         "automation path rejected: parent traversal below a folder that doesn't exist: G"},
        {at("root/dangling"), "automation path rejected: a link that leads nowhere: G"},
        {at("root/loop"), "automation path rejected: a link that leads nowhere: G"},
        {at("root/in.txt/x"),
         "automation path rejected: cannot resolve G: Not a directory (os error 20)"},
        {at("root/up"), "outside"},
    };
    for (const auto& [path, expected] : cases) {
        // "G" stands in for the caller's text, which shows that messages quote that text and not
        // the path being walked.
        EXPECT_EQ(refusal(follow("G", path, root)), expected) << path;
    }
}

TEST_F(Tree, RootsCheckAuthorityAndMessages) {
    // With one root given, the other authority is absent and is refused by name, even for a path
    // that lies inside the root that was given.
    auto only_read = AutomationRoots::make(root.string(), std::nullopt);
    ASSERT_TRUE(only_read);
    EXPECT_EQ((*only_read)->check_path("a", at("root/a"), true).error(),
              "automation filesystem access is not granted: write authority is absent: a");
    // The root is named through a link here; the form shown in messages is the resolved folder,
    // not the link.
    auto only_write = AutomationRoots::make(std::nullopt, at("rootlink"));
    ASSERT_TRUE(only_write);
    EXPECT_EQ((*only_write)->write->plain, root.string());
    EXPECT_EQ((*only_write)->check_path("a", at("root/a"), false).error(),
              "automation filesystem access is not granted: read authority is absent: a");
    const auto& roots = **only_read;
    // An empty path gets its own refusal, although joined to a folder it would name the folder
    // itself.
    EXPECT_EQ(roots.check_path("", "", false).error(), "automation path rejected: path is empty");
    EXPECT_EQ(roots.check_path("g", at("root/sub/NUL.txt"), false).error(),
              "automation path rejected: reserved device names are not allowed: g");
    EXPECT_EQ(roots.check_path("g", at("root2/x.txt"), false).error(),
              "automation path rejected: outside the read root " + root.string() + ": g");
    EXPECT_EQ(*roots.check_path("g", at("root/sub/../in.txt"), false), root / "in.txt");
    // Giving neither folder is a success that holds a null pointer, not an error, so callers have
    // to test the pointer as well.
    EXPECT_FALSE(AutomationRoots::make(std::nullopt, std::nullopt)->get());
    EXPECT_EQ(AutomationRoots::make(at("root/in.txt"), std::nullopt).error(),
              "cannot open the automation read root `" + at("root/in.txt") + "`: not a directory");
}

TEST_F(Tree, RootResolution) {
    const std::string r = root.string();
    const std::string outside_of = " is outside the allowed directory " + r;
    // Relative names are joined to the root, and the answer is the canonical path, with "." and
    // ".." gone.
    EXPECT_EQ(*resolve_under_root("in.txt", root, false), root / "in.txt");
    EXPECT_EQ(*resolve_under_root("./sub/../in.txt", root, false), root / "in.txt");
    EXPECT_EQ(resolve_under_root("../root2/x.txt", root, false).error(),
              "../root2/x.txt" + outside_of);
    EXPECT_EQ(resolve_under_root("out/../root/in.txt", root, false).error(),
              "out/../root/in.txt" + outside_of);
    EXPECT_EQ(resolve_under_root(at("other/secret.txt"), root, false).error(),
              at("other/secret.txt") + outside_of);
    // A dangling link is refused even where a missing file is allowed: creating a file through it
    // would write at the link's target, top/nothing, outside the root.
    EXPECT_EQ(resolve_under_root("dangling", root, true).error(), "dangling" + outside_of);
    EXPECT_EQ(resolve_under_root("new.pdf", root, false).error(),
              "new.pdf not found (looked for " + r + "/new.pdf, --root " + r + ")");
    // Several trailing names may be missing at once; neither the folder nor the file exists here.
    EXPECT_EQ(*resolve_under_root("new/file.pdf", root, true), root / "new" / "file.pdf");
    // Below a regular file: not a directory, also where the path may be new.
    for (const bool may_be_missing : {false, true})
        EXPECT_EQ(resolve_under_root("in.txt/sub", root, may_be_missing).error(),
                  "in.txt/sub: Not a directory (os error 20) (looked for " + r + "/in.txt/sub, --root " + r + ")");
    // An absolute path replaces the root in the join and is accepted because it still ends inside.
    EXPECT_EQ(*resolve_under_root(at("root/in.txt"), root, false), root / "in.txt");
}

TEST_F(Tree, AutomationResolvesWritesAndReadsConfinedPaths) {
    Automation a;
    a.set_root(root);
    a.with_automation_roots(*AutomationRoots::make(root.string(), root.string()));
    const std::vector<std::uint8_t> bytes = {'h', 'i'};
    // The folder "made" isn't in the tree, so the write has to create it as well.
    auto written = a.write_output("made/new.txt", bytes);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, root / "made" / "new.txt");
    // The first star unwraps the result, the second the shared bytes it holds.
    EXPECT_EQ(**a.read_input(*written), bytes);
    // The link leads to an existing file outside the root. The file is read again below, since a
    // refusal alone wouldn't show that it was left untouched.
    auto refused = a.write_output("out/secret.txt", bytes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ToolError::Kind::Failure);
    std::ifstream secret(top / "other" / "secret.txt");
    std::string content;
    secret >> content;
    EXPECT_EQ(content, "secret");
    // A link swapped in after the check is not followed on reading.
    fs::remove(root / "made" / "new.txt");
    // The path text is the same one that was read successfully above; just the file behind it has
    // become a link.
    fs::create_symlink(top / "other" / "secret.txt", root / "made" / "new.txt");
    EXPECT_FALSE(a.read_input(*written));
}

TEST_F(Tree, FolderListsAreCountedTypedAndResolvedForReading) {
    Automation a;
    a.set_root(root);
    using Kind = error::ToolError::Kind;
    // The parentheses pick the constructor that makes an array of 17 copies; braces would make the
    // two-element array [17, "sub"].
    const nlohmann::json seventeen(17, "sub");
    // One entry too many and a value that isn't an array get the same message and count as
    // argument errors.
    for (const nlohmann::json& bad : {seventeen, nlohmann::json("sub"), nlohmann::json::object()}) {
        auto r = a.read_directories(bad);
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_EQ(r.error().message(), "directories must be at most 16 paths");
        EXPECT_EQ(r.error().kind(), Kind::Argument);
    }
    auto typed = a.read_directories(nlohmann::json::array({"sub", 5}));
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message(), "directory must be a path");
    EXPECT_EQ(typed.error().kind(), Kind::Argument);
    EXPECT_EQ(*a.read_directories(nlohmann::json::array()), std::vector<fs::path>{});
    // Sixteen is the limit and still passes. Duplicates are kept, and each "back" comes out as the
    // folder the link leads to.
    EXPECT_EQ(*a.read_directories(nlohmann::json(16, "back")),
              std::vector<fs::path>(16, root / "sub"));
    // One refused entry fails the whole list, although "sub" before it is fine. This is a failure,
    // not an argument error, as the list itself is well formed.
    auto out = a.read_directories(nlohmann::json::array({"sub", "out"}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "out is outside the allowed directory " + root.string());
    EXPECT_EQ(out.error().kind(), Kind::Failure);
    // With automation roots set, read authority is needed too, so a folder inside the root that
    // resolved before is now refused.
    a.with_automation_roots(*AutomationRoots::make(std::nullopt, root.string()));
    EXPECT_EQ(a.read_directories(nlohmann::json::array({"sub"})).error().message(),
              "automation filesystem access is not granted: read authority is absent: sub");
}

TEST_F(Tree, UnconfinedWritesGoThroughALinkInPlace) {
    // Neither a root folder nor automation roots are set, so the path isn't confined.
    Automation a;
    fs::create_symlink(top / "other" / "target.txt", top / "link.txt");
    std::ofstream(top / "other" / "target.txt") << "old";
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    ASSERT_TRUE(a.write_output(at("link.txt"), bytes));
    // The link must outlive the write. Renaming a new file over the path would replace the link
    // itself and leave its target behind.
    EXPECT_TRUE(fs::is_symlink(top / "link.txt"));
    EXPECT_EQ(fs::file_size(top / "other" / "target.txt"), 3u);
}

}  // namespace
}  // namespace dovel_automation::file_access
