// Installed CJK fonts standing in for missing ones: family names, subset
// tags, scripts, file refusals, face choice on the installed files, the
// switch and DOVEL_SYSTEM_FONTS, and the fallback to the built-in resolver.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "render/system_font.h"

namespace dovel_render::system_font {
namespace {

namespace fs = std::filesystem;
using lurra_interpret::font::CharacterCollection;
using lurra_interpret::font::FallbackFontQuery;
using lurra_interpret::font::FontData;
using lurra_interpret::font::FontQuery;

TEST(SystemFontNames, FamiliesTagsAndScripts) {
    struct Case {
        const char* name;
        ChineseFamily want;
    };
    const Case cases[] = {
        {"ABCDEF+SimHei", ChineseFamily::Hei},   {"SimHei", ChineseFamily::Hei},
        {"ABCDE+SimHei", ChineseFamily::Hei},    {"fangsong_song", ChineseFamily::FangSong},
        {"FZKai-Z03", ChineseFamily::Kai},       {"STSong-Light", ChineseFamily::Song},
        {"FZSSK--GBK1-0", ChineseFamily::Song},  {"MicrosoftYaHei", ChineseFamily::Default},
        {"宋体", ChineseFamily::Song},           {"", ChineseFamily::Default},
    };
    for (const auto& c : cases) EXPECT_EQ(chinese_family_of(family_name(c.name)), c.want) << c.name;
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
        std::ofstream(dir / "font.ttf") << "bytes";
    }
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
        EXPECT_EQ(pick_face(*bytes, Script::SimplifiedChinese, false), 0u);
        EXPECT_EQ(pick_face(*bytes, Script::Japanese, false), 0u);
        EXPECT_EQ(pick_face(*bytes, Script::Korean, false), std::nullopt);  // maps no U+D55C
    }
    if (fs::exists(kWqy)) {
        const auto bytes = read_font_file(kWqy.string());
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(pick_face(*bytes, Script::Korean, false).has_value());
    }
    const std::vector<std::uint8_t> junk(100, 7);
    EXPECT_EQ(pick_face(junk, Script::Japanese, false), std::nullopt);
}

TEST(SystemFontResolver, SwitchEnvironmentAndBuiltinFallback) {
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
    const Case cases[] = {{false, nullptr, false}, {true, "0", false}, {true, "00", true},
                          {true, "", true},        {true, nullptr, true}};
    for (const auto& c : cases) {
        if (c.env) setenv("DOVEL_SYSTEM_FONTS", c.env, 1);
        else unsetenv("DOVEL_SYSTEM_FONTS");
        auto r = (*resolver(builtin, c.on))(FontQuery{q});
        ASSERT_TRUE(r);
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
        auto a = (*resolver(builtin, true))(FontQuery{q});
        auto b = (*resolver(builtin, true))(FontQuery{q});
        EXPECT_EQ(a->bytes.get(), b->bytes.get());
    }
}

}  // namespace
}  // namespace dovel_render::system_font
