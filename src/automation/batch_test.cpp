// Publishing outputs: numbered names, folders and links in the way, every
// name taken, and confined folders.
#include "automation/batch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "automation/automation.h"
#include "platform/beneath.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_automation::batch {
namespace batch_test {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Counts only the direct children of the folder. A subfolder or a link, even a dangling one,
// counts as one entry, so the totals checked below also catch a stray temporary file that
// publishing might leave behind.
std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

TEST(BatchPublish, NumberedNamesAfterTheStem) {
    dovel_testing::ScratchDir dir;
    struct Case {
        const char* target;
        std::uint32_t n;
        const char* name;
    };
    // The number goes between the stem and ".pdf", whatever extension the target had. Only the
    // last extension is dropped, so "a.b.tiff" with 3 gives "a.b (3).pdf". A leading dot starts a
    // stem, not an extension, so ".hidden" is kept whole. Number 1 is the plain name without
    // brackets.
    const Case cases[] = {{"a.pdf", 1, "a.pdf"},        {"a.pdf", 2, "a (2).pdf"},     {"a.b.tiff", 3, "a.b (3).pdf"},
                          {".hidden", 2, ".hidden (2).pdf"}, {"plain", 10000, "plain (10000).pdf"}};
    for (const Case& c : cases) EXPECT_EQ(candidate(dir / c.target, c.n), dir / c.name) << c.target;
}

TEST(BatchPublish, NeverReplacesAndTakesTheFirstFreeName) {
    dovel_testing::ScratchDir dir;
    const fs::path out = dir / "deep" / "er";
    // A missing folder is made.
    auto first = publish(out / "a.pdf", bytes_of("one"));
    ASSERT_TRUE(first) << first.error().message();
    // The result is the path really written, which callers must use instead of the one they asked
    // for: the second call below asks for "a.pdf" and gets "a (5).pdf".
    EXPECT_EQ(*first, out / "a.pdf");
    // Taken names, a folder and a dangling link in the way are passed over.
    dovel_testing::write_file(out / "a (2).pdf", "theirs");
    fs::create_directory(out / "a (3).pdf");
    // An existence check that follows links would call this name free, and a plain creating open
    // would write through the link and make "nowhere". The name has to count as taken because the
    // link itself is there; the check on "nowhere" further down guards this.
    fs::create_symlink(dir / "nowhere", out / "a (4).pdf");
    auto next = publish(out / "a.pdf", bytes_of("two"));
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(*next, out / "a (5).pdf");
    EXPECT_EQ(dovel_testing::read_text(out / "a.pdf"), "one");
    EXPECT_EQ(dovel_testing::read_text(out / "a (2).pdf"), "theirs");
    EXPECT_EQ(dovel_testing::read_text(out / "a (5).pdf"), "two");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // The five are a.pdf, the foreign a (2).pdf, the folder a (3).pdf, the link a (4).pdf and the
    // new a (5).pdf. A sixth would be something left over from publishing.
    EXPECT_EQ(entries(out), 5u);
}

TEST(BatchPublish, EveryNameTakenLeavesNothingBehind) {
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(dir / "r.pdf", "");
    // Starts at 2 because r.pdf, written just above, is already candidate 1. Together they fill
    // every number up to the limit, and going through candidate() keeps the names the same as
    // those publish tries.
    for (std::uint32_t n = 2; n <= kMaxCandidates; ++n) dovel_testing::write_file(candidate(dir / "r.pdf", n), "");
    auto r = publish(dir / "r.pdf", bytes_of("mine"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "all 10000 output names are occupied");
    // r.pdf and the 9999 numbered files, and nothing else: a failed publish has to remove whatever
    // it wrote before it ran out of names.
    EXPECT_EQ(entries(dir.path()), 10000u);
}

TEST(BatchPublish, TargetsWithoutParentOrStem) {
    dovel_testing::ScratchDir dir;
    // A bare file name has an empty parent path. It is refused instead of being taken as relative
    // to the working directory.
    auto no_parent = publish("a.pdf", bytes_of("x"));
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message(), "output has no parent");
    // Appending an empty path leaves a trailing separator, so the target has a parent but an empty
    // file name, and there is no stem to number.
    auto no_stem = publish(dir.path() / "", bytes_of("x"));
    ASSERT_FALSE(no_stem);
    EXPECT_EQ(no_stem.error().message(), "output has no stem");
    EXPECT_EQ(entries(dir.path()), 0u);
    // A folder that can't be made: the system's words.
    dovel_testing::write_file(dir / "file", "x");
    // "file" is a regular file, so "sub" can't be made below it. Only the "os error" part is
    // looked for, because the rest of the text comes from the system.
    auto blocked = publish(dir / "file" / "sub" / "a.pdf", bytes_of("x"));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message().find("os error"), std::string::npos) << blocked.error().message();
}

TEST(BatchPublish, ConfinedOutputsStayBeneathTheHeldFolder) {
    dovel_testing::ScratchDir dir;
    // The canonical form has no links left in it, so the returned paths can be compared name for
    // name with those built from root.
    const fs::path root = fs::canonical(dir.path());
    auto held = dovel_platform::beneath::Root::open(root);
    ASSERT_TRUE(held);
    // The third argument confines the write to the folder held open, though the target is still
    // given as a full path. "sub" does not exist yet, so this call also covers making a missing
    // folder under confinement.
    auto r = publish(root / "sub" / "a.pdf", bytes_of("one"), held->get());
    ASSERT_TRUE(r) << r.error().message();
    auto again = publish(root / "sub" / "a.pdf", bytes_of("two"), held->get());
    ASSERT_TRUE(again) << again.error().message();
    // Numbering works the same when confined: the second output steps aside for the first.
    EXPECT_EQ(*again, root / "sub" / "a (2).pdf");
    // A link out of the held folder is not followed.
    dovel_testing::ScratchDir elsewhere;
    // The link leads to a folder that exists and can be written, so an unconfined publish would
    // succeed here. The refusal can therefore only come from the confinement.
    fs::create_directory_symlink(elsewhere.path(), root / "out");
    auto escaped = publish(root / "out" / "a.pdf", bytes_of("x"), held->get());
    EXPECT_FALSE(escaped);
    // Checked apart from the error, since a call could fail and still have created something on
    // the far side of the link.
    EXPECT_EQ(entries(elsewhere.path()), 0u);
}

TEST(BatchPublish, ACompetingWriterNeverLosesItsFile) {
    dovel_testing::ScratchDir dir;
    const fs::path target = dir / "a.pdf";
    std::atomic<bool> done{false};
    // Has no lock: only the writer thread touches it until join(), and the main thread reads it
    // after that. Reading it earlier would be a data race.
    std::set<std::uint32_t> theirs;
    std::thread writer([&] {
        for (std::uint32_t n = 1; n <= 200 && !done; ++n) {
            const fs::path name = candidate(target, n);
            // O_EXCL makes checking and creating one step, so a name goes either to this thread or
            // to publish, never to both. Without it the open could succeed on a file publish had
            // just made and write over its start.
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // A name that can't be created, as when publish got there first, is passed over and
            // not recorded, so theirs holds just the files this thread made.
            if (fd < 0) continue;
            const std::string text = fmt::format("theirs {}", n);
            EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
            theirs.insert(n);
        }
    });
    std::set<fs::path> ours;
    // With at most 200 names from the writer and 60 from here, no more than 260 are ever taken.
    // That is far below the candidate limit, so a failed publish can't be blamed on running out of
    // names.
    for (int i = 0; i < 60; ++i) {
        auto r = publish(target, bytes_of("ours"));
        ASSERT_TRUE(r) << r.error().message();
        // insert() reports false for a path already in the set, which would mean publish handed
        // out the same name twice and replaced its own earlier file.
        EXPECT_TRUE(ours.insert(*r).second);
    }
    // Lets the writer stop before 200. How many files it made varies from run to run, so the
    // checks below use the two sets and no fixed count.
    done = true;
    writer.join();
    for (const std::uint32_t n : theirs)
        EXPECT_EQ(dovel_testing::read_text(candidate(target, n)), fmt::format("theirs {}", n)) << n;
    for (const fs::path& p : ours) EXPECT_EQ(dovel_testing::read_text(p), "ours");
    // The sum fits only if no name is in both sets and no temporary file remains. A path claimed
    // by both sides would be counted twice on the right but once in the folder.
    EXPECT_EQ(entries(dir.path()), ours.size() + theirs.size());
}

// ---- discovery ----

TEST(BatchAbsolute, CanonicalPrefixAndMissingNames) {
    dovel_testing::ScratchDir dir;
    const fs::path real = fs::canonical(dir.path());
    fs::create_directories(real / "out");
    fs::create_directory_symlink(real / "out", real / "via");
    fs::create_symlink(real / "nowhere", real / "dangling");
    struct Case {
        fs::path given;
        std::optional<fs::path> want;  // none: the error below
        const char* error;
    };
    // The part that exists is resolved through links, so "via/new" becomes "out/new", and the
    // missing names are then added by name alone. A ".." takes back a missing name:
    // "new/../other/./x" gives "other/x". A dangling link is an error and not a missing name. In
    // the last row the first ".." returns to "/", and the next ones would climb above it.
    const Case cases[] = {
        {real / "out", real / "out", ""},
        {real / "out" / "new" / "deep", real / "out" / "new" / "deep", ""},
        {real / "via" / "new", real / "out" / "new", ""},
        {real / "out" / "new" / ".." / "other" / "." / "x", real / "out" / "other" / "x", ""},
        {real / "out" / "new" / "", real / "out" / "new", ""},
        {real / "dangling", std::nullopt, "broken link in batch path"},
        {real / "dangling" / "below", std::nullopt, "broken link in batch path"},
        {fs::path("/") / "missing-root-name" / ".." / ".." / "..", std::nullopt, "invalid batch path"},
    };
    for (const Case& c : cases) {
        auto r = batch::absolute(c.given);
        if (c.want) {
            ASSERT_TRUE(r) << c.given << ": " << r.error().message();
            EXPECT_EQ(*r, *c.want) << c.given;
        } else {
            ASSERT_FALSE(r) << c.given;
            EXPECT_EQ(r.error().message(), c.error) << c.given;
        }
    }
}

TEST(BatchAbsolute, InsideComparesNames) {
    EXPECT_TRUE(inside("/a/b", "/a/b"));
    EXPECT_TRUE(inside("/a/b/c", "/a/b"));
    // "/a/bc" begins with the text "/a/b", so a plain prefix test on strings would wrongly accept
    // it. Whole names are compared: "bc" is not "b". A folder counts as inside itself, and a
    // trailing slash makes no difference.
    EXPECT_FALSE(inside("/a/bc", "/a/b"));
    EXPECT_FALSE(inside("/a", "/a/b"));
    EXPECT_TRUE(inside("/a/b/c", "/a/b/"));
}

// A discovery of the roots (folders at depth 0, relative paths as the tool
// gives them).
std::expected<Discovery, error::ToolError> discover_roots(const std::vector<fs::path>& roots, const fs::path& out,
                                                          bool recursive) {
    // One Discovery takes in all roots, so the entry count and the list of files already found
    // carry over from one root to the next. Duplicates and the shared limit depend on that.
    Discovery d;
    for (const fs::path& root : roots) {
        // A folder root starts with an empty relative path, so its files are named from the folder
        // down, as in "sub/deep/c.pdf". A file root has only its own name: "in/x/y.pdf" becomes
        // "y.pdf".
        const fs::path relative = fs::is_directory(root) ? fs::path() : root.filename();
        if (auto r = d.walk(root, relative, out, recursive, 0); !r) return std::unexpected(r.error());
    }
    return d;
}

std::vector<std::pair<std::string, std::string>> listing(const Discovery& d, const fs::path& base) {
    std::vector<std::pair<std::string, std::string>> out;
    // Works on the text of the paths without touching the disk, so base must be canonical like the
    // discovered paths; otherwise the result would fill up with "..".
    for (const auto& [path, relative] : d.files) out.emplace_back(path.lexically_relative(base).string(), relative.string());
    return out;
}

TEST(BatchDiscovery, OrderSkipsAndDuplicates) {
    dovel_testing::ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path());
    for (const char* name : {"in/a.pdf", "in/B.pdf", "in/x/y.pdf", "in/x-y.pdf", "in/sub/deep/c.pdf", "in/out/old.pdf"}) {
        fs::create_directories((dir / name).parent_path());
        dovel_testing::write_file(dir / name, "x");
    }
    fs::create_symlink(dir / "in" / "a.pdf", dir / "in" / "link.pdf");
    ::mkfifo((dir / "in" / "fifo").c_str(), 0600);
    const fs::path out = dir / "in" / "out";

    // y.pdf is reached twice, first as a root of its own and then through "in". It is listed once
    // and keeps the relative path of the first find, "y.pdf" and not "x/y.pdf".
    auto r = discover_roots({dir / "in" / "x" / "y.pdf", dir / "in"}, out, true);
    ASSERT_TRUE(r) << r.error().message();
    using L = std::vector<std::pair<std::string, std::string>>;
    // The files come out sorted, not in root order. Upper case sorts before lower case, and paths
    // are compared name by name: "x" comes before "x-y.pdf", though as plain text "x-y.pdf" would
    // come before "x/y.pdf" because '-' is below '/'. Nothing from the output folder is listed.
    EXPECT_EQ(listing(*r, dir), (L{{"in/B.pdf", "B.pdf"},
                                   {"in/a.pdf", "a.pdf"},
                                   {"in/sub/deep/c.pdf", "sub/deep/c.pdf"},
                                   {"in/x/y.pdf", "y.pdf"},
                                   {"in/x-y.pdf", "x-y.pdf"}}));
    // Just the fifo and the link are reported. The output folder is left out silently, so old.pdf
    // is neither a file nor a skipped entry.
    ASSERT_EQ(r->skipped.size(), 2u);
    EXPECT_EQ(r->skipped[0].dump(), nlohmann::json({{"path", (dir / "in" / "fifo").string()},
                                                    {"reason", "link or special file"},
                                                    {"status", "skipped"}}).dump());
    EXPECT_EQ(r->skipped[1]["path"], (dir / "in" / "link.pdf").string());

    // Without recursion the subfolders are passed over but still counted.
    auto flat = discover_roots({dir / "in", dir / "in" / "x"}, out, false);
    ASSERT_TRUE(flat);
    EXPECT_EQ(listing(*flat, dir), (L{{"in/B.pdf", "B.pdf"}, {"in/a.pdf", "a.pdf"}, {"in/x/y.pdf", "y.pdf"},
                                      {"in/x-y.pdf", "x-y.pdf"}}));
    // root, 8 entries of in (the output folder included), root x and its file
    EXPECT_EQ(flat->examined, 1u + 8u + 1u + 1u);
}

TEST(BatchDiscovery, EntryAndDepthLimits) {
    dovel_testing::ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path());
    const fs::path out = dir / "out";
    fs::create_directories(dir / "wide");
    // The root itself counts as an entry, so 9999 files bring the count to exactly 10000, the last
    // value allowed.
    for (int i = 0; i < 9999; ++i) {
        const int fd = ::open((dir / "wide" / fmt::format("{}.pdf", i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto full = discover_roots({dir / "wide"}, out, false);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->files.size(), 9999u);
    EXPECT_EQ(full->examined, 10000u);
    dovel_testing::write_file(dir / "wide" / "last.pdf", "");
    auto over = discover_roots({dir / "wide"}, out, false);
    ASSERT_FALSE(over);
    // This message speaks of entries only, unlike the one for the second root below: a single
    // folder with too many entries is refused by a check of its own.
    EXPECT_EQ(over.error().message(), "batch discovery exceeds 10000 entries");
    // A second root after a full first one: the walk's own count.
    fs::remove(dir / "wide" / "last.pdf");
    dovel_testing::write_file(dir / "one.pdf", "");
    // The first root uses up all 10000, so the single file of the second is entry 10001.
    auto second = discover_roots({dir / "wide", dir / "one.pdf"}, out, false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "batch discovery exceeds 10000 entries or 64 folder levels");

    // Depth 64 is walked, 65 is refused, whatever lies there.
    fs::path deep = dir / "deep";
    // "deep" is at depth 0 and the 63 folders below it reach depth 63, which puts f.pdf at depth
    // 64, the last level allowed.
    for (int i = 0; i < 63; ++i) deep /= "d";
    fs::create_directories(deep);
    dovel_testing::write_file(deep / "f.pdf", "");
    auto at64 = discover_roots({dir / "deep"}, out, true);
    ASSERT_TRUE(at64) << at64.error().message();
    EXPECT_EQ(at64->files.size(), 1u);
    // The link points back to a folder above itself, so following it would go round in circles. It
    // is recorded as skipped and never entered, so depth 65 is not reached.
    fs::create_directory_symlink(dir, deep / "e");
    auto at65 = discover_roots({dir / "deep"}, out, true);
    ASSERT_TRUE(at65) << "a link at depth 64 is a skipped entry";
    fs::remove(deep / "e");
    // The same name as a real folder is entered, and g.pdf in it lies at depth 65. The link had to
    // go first because it held the name.
    fs::create_directories(deep / "e");
    dovel_testing::write_file(deep / "e" / "g.pdf", "");
    auto beyond = discover_roots({dir / "deep"}, out, true);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(), "batch discovery exceeds 10000 entries or 64 folder levels");
}

// ---- recipes ----

TEST(BatchRecipe, ChecksInOrder) {
    struct Case {
        const char* args;
        const char* error;
    };
    // An empty error means the recipe must build. Step names are matched exactly, so " ocr" with
    // its space is refused. convert must come first, while ocr and optimize may stand in either
    // order. ppi may be a fraction, so 8.5 fails on its range, but quality must be whole, so 7.5
    // fails on its type. A null setting counts as not given, which is why ppi null passes without
    // the optimize step.
    const Case cases[] = {
        {R"({})", "missing argument steps"},
        {R"({"steps": []})", "steps must be one to three unique steps: convert, ocr, optimize"},
        {R"({"steps": ["ocr", "convert"]})", "steps must be unique convert/ocr/optimize steps, with convert first when present"},
        {R"({"steps": ["ocr", "ocr"]})", "steps must be unique convert/ocr/optimize steps, with convert first when present"},
        {R"({"steps": [" ocr"]})", "steps must be unique convert/ocr/optimize steps, with convert first when present"},
        {R"({"steps": ["ocr"], "ppi": 100})", "ppi/quality settings need the optimize step"},
        {R"({"steps": ["ocr"], "quality": 5})", "ppi/quality settings need the optimize step"},
        {R"({"steps": ["optimize"], "language": "de"})", "dpi/language/skip_text_pages settings need the ocr step"},
        {R"({"steps": ["optimize"], "ppi": "high"})", "ppi must be a number"},
        {R"({"steps": ["optimize"], "ppi": 8.5})", "ppi must be 9 to 1600"},
        {R"({"steps": ["optimize"], "ppi": 1601})", "ppi must be 9 to 1600"},
        {R"({"steps": ["optimize"], "quality": 0})", "quality must be 1 to 100"},
        {R"({"steps": ["optimize"], "quality": 7.5})", "quality must be an integer"},
        {R"({"steps": ["ocr"], "dpi": 71})", "dpi must be 72 to 600"},
        {R"({"steps": ["ocr"], "dpi": 601})", "dpi must be 72 to 600"},
        {R"({"steps": ["convert", "ocr", "optimize"]})", ""},
        {R"({"steps": ["optimize", "ocr"]})", ""},
        {R"({"steps": ["ocr"], "ppi": null, "quality": null})", ""},
    };
    for (const Case& c : cases) {
        auto r = Recipe::build(nlohmann::json::parse(c.args), true);
        if (*c.error) {
            ASSERT_FALSE(r) << c.args;
            EXPECT_EQ(r.error().message(), c.error) << c.args;
        } else {
            EXPECT_TRUE(r) << c.args << ": " << r.error().message();
        }
    }
}

TEST(BatchRecipe, ResolutionsAndAcceptedFiles) {
    struct Case {
        const char* args;
        double color, color_above, mono, mono_above;
        unsigned quality;
    };
    // The threshold above which an image is reduced is 1.5 times the target: 150 gives 225.
    // Black-and-white images use the larger of 300 and ppi, so ppi 100 leaves them at 300 with
    // 450, while ppi 400 raises them to 400 with 600. Quality is 60 unless given.
    const Case cases[] = {{R"({"steps": ["optimize"]})", 150, 225, 300, 450, 60},
                          {R"({"steps": ["optimize"], "ppi": 100})", 100, 150, 300, 450, 60},
                          {R"({"steps": ["optimize"], "ppi": 400, "quality": 90})", 400, 600, 400, 600, 90}};
    for (const Case& c : cases) {
        auto r = Recipe::build(nlohmann::json::parse(c.args), false);
        ASSERT_TRUE(r) << c.args;
        const auto s = r->optimizer_settings();
        EXPECT_EQ(s.color, s.gray);
        EXPECT_EQ(s.color, (dovel_optimize::ImageSettings{c.color, c.color_above,
                                                         dovel_optimize::ImageCompression::jpeg(c.quality), true}));
        EXPECT_EQ(s.mono, (dovel_optimize::MonoSettings{c.mono, c.mono_above, dovel_optimize::MonoCompression::ccitt_g4, true}));
        // Puts the three image settings into the standard preset and compares the whole, which
        // shows that the recipe changes nothing else in it.
        auto standard = dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings();
        standard.color = standard.gray = s.color;
        standard.mono = s.mono;
        EXPECT_EQ(s, standard);
        EXPECT_FALSE(r->javascript);
    }
    auto plain = Recipe::build(nlohmann::json::parse(R"({"steps": ["optimize"]})"), true);
    auto convert = Recipe::build(nlohmann::json::parse(R"({"steps": ["convert"]})"), true);
    ASSERT_TRUE(plain && convert);
    struct Name {
        const char* name;
        bool plain, convert;
    };
    // Only the extension decides, in either case. ".pdf" is all stem and has no extension, so even
    // this name is refused. Text and image files need the convert step, and an extension that
    // isn't valid UTF-8 matches nothing.
    const Name names[] = {{"REPORT.PDF", true, true}, {"SCAN.JPG", false, true}, {"a.b.tiff", false, true},
                          {"notes.txt", false, true}, {"x.pcx", false, true},    {".pdf", false, false},
                          {"report.docx", false, false}, {"noext", false, false}, {"..", false, false},
                          {"a.\xff", false, false}};
    for (const Name& n : names) {
        EXPECT_EQ(plain->accepts(fs::path("/d") / n.name), n.plain) << n.name;
        EXPECT_EQ(convert->accepts(fs::path("/d") / n.name), n.convert) << n.name;
    }
    EXPECT_FALSE(convert->accepts(fs::path("/d") / std::string("a.p\xffg")));
}

TEST(BatchRecipe, ReadingLimitsAndTheOptimizeRule) {
    dovel_testing::ScratchDir dir;
    auto recipe = Recipe::build(nlohmann::json::parse(R"({"steps": ["optimize"]})"), true);
    ASSERT_TRUE(recipe);
    // Exactly 512 MiB is read (and then refused as no PDF); one byte more is not.
    const fs::path big = dir / "big.pdf";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // 512 * 1024 * 1024 is 536,870,912, so this is one byte over. ftruncate sets the length
        // without the test having to write the data.
        ASSERT_EQ(::ftruncate(fd, 536'870'913), 0);
        ::close(fd);
    }
    auto over = recipe->process(big);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "input exceeds 512 MiB");
    auto missing = recipe->process(dir / "missing.pdf");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("No such file"), std::string::npos) << missing.error().message();
    // This file does not exist yet, so the call may fail for either reason and only the failure is
    // checked. Once a valid PDF is written under the name, the name is the one thing left to
    // refuse.
    auto bad_name = recipe->process(dir / std::string("\xff.pdf"));
    EXPECT_FALSE(bad_name);
    dovel_testing::write_file(dir / std::string("\xff.pdf"), dovel_testing::PdfBuilder::minimal().build());
    auto unnamed = recipe->process(dir / std::string("\xff.pdf"));
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message(), "input name is not UTF-8");
    // An optimised copy that is not smaller keeps the input bytes.
    const std::string pdf = dovel_testing::PdfBuilder::minimal().build();
    dovel_testing::write_file(dir / "small.pdf", pdf);
    auto kept = recipe->process(dir / "small.pdf");
    ASSERT_TRUE(kept) << kept.error().message();
    ASSERT_EQ(kept->steps.size(), 1u);
    const auto& step = kept->steps[0];
    EXPECT_EQ(step["step"], "optimize");
    EXPECT_EQ(step["bytes_before"], pdf.size());
    // Equal is allowed: when the optimised copy isn't smaller, the input is kept and both sizes
    // are the same. The check on the bytes below then applies.
    EXPECT_LE(step["bytes_after"].get<std::size_t>(), pdf.size());
    EXPECT_EQ(kept->bytes->size(), step["bytes_after"].get<std::size_t>());
    if (step["bytes_after"] == pdf.size()) EXPECT_EQ(std::string(kept->bytes->begin(), kept->bytes->end()), pdf);
    // A file that opens only through repair (its cross-reference table and
    // trailer cut off) is written repaired, even when that is not smaller.
    const std::string cut = pdf.substr(0, pdf.find("xref"));
    dovel_testing::write_file(dir / "cut.pdf", cut);
    auto mended = recipe->process(dir / "cut.pdf");
    ASSERT_TRUE(mended) << mended.error().message();
    const std::string written(mended->bytes->begin(), mended->bytes->end());
    EXPECT_NE(written, cut);
    EXPECT_NE(written.find("startxref"), std::string::npos);
}

}  // namespace batch_test
}  // namespace dovel_automation::batch
