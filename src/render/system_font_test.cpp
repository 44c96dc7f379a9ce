// Installed CJK fonts standing in for missing ones: family names, subset
// tags, scripts, file refusals, face choice on the installed files, the
// switch and DOVEL_SYSTEM_FONTS, the fallback to the built-in resolver, and
// the program's own Japanese face mapped read-only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fonts/trelk.h"
#include "render/system_font.h"

namespace dovel_render::system_font {
namespace {

namespace fs = std::filesystem;
using lurra_interpret::font::CharacterCollection;
using lurra_interpret::font::FallbackFontQuery;
using lurra_interpret::font::FontData;
using lurra_interpret::font::FontQuery;

// Checks the font resolver from its name helpers up to complete queries. File refusals use small
// files in a temporary directory named by process id, while face choice uses installed fonts and
// skips when they are absent. Resolver tests pass a stub built-in resolver with known bytes, so
// comparing bytes tells who answered. DOVEL_SYSTEM_FONTS belongs to the whole process, so the test
// that sets it also clears it for those that follow.
TEST(SystemFontNames, FamiliesTagsAndScripts) {
    struct Case {
        const char* name;
        ChineseFamily want;
    };
    // The awkward names fix the matching rules. "fangsong_song" holds two family words and
    // FangSong must win, while "microsoftyahei" ends in "hei" and must still give Default. A
    // five-letter prefix stays in the name without hiding the family after it, and the Chinese
    // name must survive ASCII lowercasing unchanged.
    const Case cases[] = {
        {"ABCDEF+SimHei", ChineseFamily::Hei},   {"SimHei", ChineseFamily::Hei},
        {"ABCDE+SimHei", ChineseFamily::Hei},    {"fangsong_song", ChineseFamily::FangSong},
        {"FZKai-Z03", ChineseFamily::Kai},       {"STSong-Light", ChineseFamily::Song},
        {"FZSSK--GBK1-0", ChineseFamily::Song},  {"MicrosoftYaHei", ChineseFamily::Default},
        {"宋体", ChineseFamily::Song},           {"", ChineseFamily::Default},
    };
    for (const auto& c : cases) EXPECT_EQ(chinese_family_of(family_name(c.name)), c.want) << c.name;
    // The prefix goes only when exactly six capitals stand before the plus. Five letters, or a
    // lowercase one among six, leave it in place and merely lowercased.
    EXPECT_EQ(family_name("ABCDEF+SimHei"), "simhei");
    EXPECT_EQ(family_name("ABCDE+SimHei"), "abcde+simhei");
    EXPECT_EQ(family_name("ABCDEf+SimHei"), "abcdef+simhei");
    EXPECT_EQ(script_of({"Adobe", "Japan1", 6}), Script::Japanese);
    EXPECT_EQ(script_of({"Adobe", "GB1", 5}), Script::SimplifiedChinese);
    EXPECT_EQ(script_of({"Adobe", "CNS1", 0}), Script::TraditionalChinese);
    EXPECT_EQ(script_of({"Adobe", "Korea1", 2}), Script::Korean);
    EXPECT_EQ(script_of({"Adobe", "Identity", 0}), std::nullopt);
}

TEST(SystemFontFiles, LinksDirectoriesAndMissingFilesAreRefused) {
    const fs::path dir = fs::temp_directory_path() / ("dovel-sysfont-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        // The stream is a temporary that closes at the end of the statement, so all five bytes are
        // on disk before the first read.
        std::ofstream(dir / "font.ttf") << "bytes";
    }
    // The link points to a file that was just made readable, so a refusal can only come from its
    // being a link.
    fs::create_symlink(dir / "font.ttf", dir / "link.ttf");
    EXPECT_NE(read_font_file((dir / "font.ttf").string()), nullptr);
    EXPECT_EQ(read_font_file((dir / "font.ttf").string())->size(), 5u);
    EXPECT_EQ(read_font_file((dir / "link.ttf").string()), nullptr);
    EXPECT_EQ(read_font_file(dir.string()), nullptr);
    EXPECT_EQ(read_font_file((dir / "absent.ttf").string()), nullptr);
    // One byte past the limit (a sparse file).
    {
        std::ofstream big(dir / "big.ttf");
    }
    // Resizing sets the length to 100,663,297 without writing that much data. The stream above is
    // closed by its own block first.
    fs::resize_file(dir / "big.ttf", MAX_FONT_FILE_BYTES + 1);
    EXPECT_EQ(read_font_file((dir / "big.ttf").string()), nullptr);
    fs::remove_all(dir);
}

const fs::path kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const fs::path kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

TEST(SystemFontFaces, ProbeCharactersDecideWhichFileServes) {
    if (!fs::exists(kDroid) && !fs::exists(kWqy)) GTEST_SKIP() << "no installed CJK font file; skipping";
    if (fs::exists(kDroid)) {
        const auto bytes = read_font_file(kDroid.string());
        ASSERT_NE(bytes, nullptr);
        // The expected index is 0 because this is a single-face file, not a collection.
        EXPECT_EQ(pick_face(*bytes, Script::SimplifiedChinese, false), 0u);
        EXPECT_EQ(pick_face(*bytes, Script::Japanese, false), 0u);
        EXPECT_EQ(pick_face(*bytes, Script::Korean, false), std::nullopt);  // maps no U+D55C
    }
    if (fs::exists(kWqy)) {
        const auto bytes = read_font_file(kWqy.string());
        ASSERT_NE(bytes, nullptr);
        // Only the presence of a face is checked, since its index depends on how the installed
        // collection is arranged.
        EXPECT_TRUE(pick_face(*bytes, Script::Korean, false).has_value());
    }
    // A hundred bytes of value 7 form no font, and the answer must be none, not a failure.
    const std::vector<std::uint8_t> junk(100, 7);
    EXPECT_EQ(pick_face(junk, Script::Japanese, false), std::nullopt);
}

TEST(SystemFontResolver, SwitchEnvironmentAndBuiltinFallback) {
    // Three bytes of value 1 are enough because nothing here parses them; they only identify the
    // built-in answer.
    auto builtin_bytes = std::make_shared<const std::vector<std::uint8_t>>(3, 1);
    auto builtin = std::make_shared<const lurra_interpret::interpret::FontResolver>(
        [builtin_bytes](const FontQuery&) -> std::optional<FontData> { return FontData{builtin_bytes, 0}; });
    FallbackFontQuery q;
    q.post_script_name = "ABCDEF+SimHei";
    q.character_collection = CharacterCollection{"Adobe", "GB1", 5};
    const bool installed = fs::exists(kDroid) || fs::exists(kWqy);
    struct Case {
        bool on;
        const char* env;  // null: unset
        bool want_installed;
    };
    // Only the exact value "0" turns substitution off. "00", an empty value and an unset variable
    // all leave it to the switch, and a switch that is off needs no variable.
    const Case cases[] = {{false, nullptr, false}, {true, "0", false}, {true, "00", true},
                          {true, "", true},        {true, nullptr, true}};
    for (const auto& c : cases) {
        if (c.env) setenv("DOVEL_SYSTEM_FONTS", c.env, 1);
        else unsetenv("DOVEL_SYSTEM_FONTS");
        // Each case makes a new resolver after the variable is set, so the result holds whether
        // the variable is read on creation or on the query.
        auto r = (*resolver(builtin, c.on))(FontQuery{q});
        ASSERT_TRUE(r);
        // With a font installed, the case {true, "00"} expects bytes other than the stub's. With
        // none installed, all five cases expect the stub's bytes.
        EXPECT_EQ(r->bytes == builtin_bytes, !(c.want_installed && installed)) << c.on << " " << (c.env ? c.env : "-");
    }
    unsetenv("DOVEL_SYSTEM_FONTS");
    // Not CJK, and standard faces: the built-in answer.
    FallbackFontQuery latin;
    latin.post_script_name = "Arial";
    EXPECT_EQ((*resolver(builtin, true))(FontQuery{latin})->bytes, builtin_bytes);
    EXPECT_EQ((*resolver(builtin, true))(FontQuery{lurra_interpret::font::StandardFont::Courier})->bytes, builtin_bytes);
    // The same key answers the same shared bytes (read once).
    if (installed) {
        // The two resolvers are separate and each is gone after its statement, so equal bytes show
        // that the cache belongs to neither.
        auto a = (*resolver(builtin, true))(FontQuery{q});
        auto b = (*resolver(builtin, true))(FontQuery{q});
        EXPECT_EQ(a->bytes, b->bytes);
    }
}

// Binary mode and stream buffer iterators keep every byte, white space included. A file that can't
// be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SystemFontOwnFace, JapaneseQueriesAnswerTheFaceFileMapped) {
    const dovel_fonts::trelk::TrelkFont* face = dovel_fonts::trelk::own_document_face("Jpan");
    if (!face) GTEST_SKIP() << "the build has no Japanese document face; skipping";
    FallbackFontQuery q;
    q.post_script_name = "MS-Gothic";
    q.character_collection = CharacterCollection{"Adobe", "Japan1", 2};
    // The built-in resolver is null in both rounds, so the answer must come from the program's own
    // face, whatever the switch says.
    for (const bool on : {false, true}) {
        auto r = (*resolver(nullptr, on))(FontQuery{q});
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->bytes);
        EXPECT_TRUE(r->bytes.is_mapped()) << on;
        EXPECT_EQ(r->face_index, 0u);
        // The file's bytes as they are, one mapping for every answer.
        const auto want = file_bytes(std::string(face->path));
        // The sizes must match before std::equal, which reads as many bytes from `want` as the
        // mapped face holds.
        ASSERT_EQ(r->bytes->size(), want.size());
        EXPECT_TRUE(std::equal(r->bytes->begin(), r->bytes->end(), want.begin()));
        EXPECT_EQ(r->bytes, mapped_face(*face).bytes);
    }
}

TEST(SystemFontOwnFace, UnreadableFaceGivesNoBytes) {
    const fs::path dir = fs::temp_directory_path() / ("dovel-ownface-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string absent = (dir / "absent.ttf").string();
    const std::string directory = dir.string();
    // Two kinds of failure are covered: a path that does not exist, and one that exists but is a
    // directory.
    for (const std::string* path : {&absent, &directory}) {
        const dovel_fonts::trelk::TrelkFont face{"IPAGothic", "Regular", {}, *path};
        const auto data = mapped_face(face);
        // Failure gives a present but empty byte list, not a null one, so the size can be asked
        // without a null check.
        ASSERT_TRUE(data.bytes) << *path;
        EXPECT_TRUE(data.bytes->empty()) << *path;
        EXPECT_FALSE(data.bytes.is_mapped()) << *path;
    }
    fs::remove_all(dir);
}

TEST(SystemFontOwnFaceDeathTest, FaceFileShortenedWhileMappedEndsWithOneLine) {
    // The threadsafe style runs the test program anew for the child, which therefore makes its own
    // directory and file under its own process id before reaching the exit check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = fs::temp_directory_path() / ("dovel-ownface-cut-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "face.ttf").string();
    {
        std::ofstream out(path, std::ios::binary);
        // This writes 196,608 bytes, and the enclosing block closes the stream so that they are in
        // the file before it is mapped.
        out << std::string(3 * 65536, 'x');
    }
    const dovel_fonts::trelk::TrelkFont face{"IPAGothic", "Regular", {}, path};
    // The child maps the file, cuts it to zero length and reads byte 196,607, which no longer has
    // file data behind it. The volatile variable keeps that read from being optimised away. Exit
    // code 3 means the face was not mapped and 4 that the read went through; only code 1 with the
    // message passes.
    EXPECT_EXIT(
        {
            const auto data = mapped_face(face);
            if (!data.bytes.is_mapped()) std::_Exit(3);
            fs::resize_file(path, 0);
            volatile std::uint8_t last = (*data.bytes)[data.bytes->size() - 1];
            (void)last;
            std::_Exit(4);
        },
        testing::ExitedWithCode(1), "face.ttf: the font file was shortened while it was being read");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace dovel_render::system_font
