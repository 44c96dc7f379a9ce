#include "engine/text_fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fonts/embedding.h"
#include "testing/sfnt_builder.h"

namespace dovel_engine::text_fonts {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> font_bytes(const std::string& family, const std::string& ps, std::uint16_t advance = 500,
                                     std::size_t padding = 0) {
    auto b = dovel_testing::SfntBuilder()
                 .glyphs({{500, false}, {advance, true}})
                 .cmap(3, 1, {{'A', 1}})
                 .names({{1, family}, {6, ps}, {13, "SIL Open Font License, Version 1.1"}});
    if (padding) b.table("zpad", std::vector<std::uint8_t>(padding, 0));
    return b.build();
}

struct TempTree {
    fs::path root;
    TempTree() {
        std::string tmpl = (fs::temp_directory_path() / "dovel-fonts-XXXXXX").string();
        root = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path put(const fs::path& rel, const std::vector<std::uint8_t>& bytes) const {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

std::vector<std::string> rel_paths(const std::vector<FontFile>& fonts, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& f : fonts) out.push_back(f.path.lexically_relative(fs::canonical(root)).string());
    return out;
}

TEST(FontDiscovery, PicksAcceptedFontFilesOnly) {
    TempTree t;
    ASSERT_FALSE(t.root.empty());
    const auto a = font_bytes("Alpha", "Alpha-Regular");
    t.put("a/Alpha.TTF", a);
    t.put("b/Beta.Otf", font_bytes("Beta", "Beta-Bold"));
    t.put("b/Beta.ttc", font_bytes("Beta", "Beta-Ttc"));
    t.put("b/.ttf", font_bytes("Dot", "Dot-Only"));
    t.put("b/noext", font_bytes("Noext", "Noext"));
    t.put("c/truncated.ttf", std::vector<std::uint8_t>(a.begin(), a.begin() + 40));
    t.put("c/huge-tables.ttf", [&] {
        auto b = a;
        b[12 + 12] = 0x7f;  // the first table's length claims 2 GB
        return b;
    }());
    t.put("c/collection.ttf", std::vector<std::uint8_t>{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16});
    auto unlicensed = dovel_testing::SfntBuilder().names({{1, "Closed"}}).build();
    t.put("c/closed.ttf", unlicensed);
    std::vector<std::uint8_t> big(kFontFileMax + 1, 0);
    std::copy(a.begin(), a.end(), big.begin());
    t.put("c/big.ttf", big);
    const auto got = discover({t.root});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].font, "Alpha-Regular");
    EXPECT_EQ(got[0].family, "Alpha");
    EXPECT_EQ(got[1].font, "Beta-Bold");
    EXPECT_EQ(rel_paths(got, t.root), (std::vector<std::string>{"a/Alpha.TTF", "b/Beta.Otf"}));
}

TEST(FontDiscovery, DuplicatesRootsAndLinks) {
    TempTree t;
    const auto a = font_bytes("Alpha", "Alpha-Regular");
    t.put("one/Alpha.ttf", a);
    t.put("two/Copy.ttf", a);                                        // same bytes: listed once
    t.put("two/Other.ttf", font_bytes("Alpha", "Alpha-Regular", 600));  // same name, other bytes
    fs::create_directories(t.root / "hidden");
    t.put("hidden/Gamma.ttf", font_bytes("Gamma", "Gamma"));
    fs::create_directory_symlink(t.root / "hidden", t.root / "one/link");
    fs::create_directory_symlink(t.root, t.root / "one/loop");
    fs::create_symlink(t.root / "hidden/Gamma.ttf", t.root / "one/Gamma.ttf");
    auto got = discover({t.root / "one", t.root / "two", t.root / "one", t.root / "missing"});
    // The last root is walked first: one's copy wins.
    EXPECT_EQ(rel_paths(got, t.root), (std::vector<std::string>{"one/Alpha.ttf", "two/Other.ttf"}));
    // A folder given with its own subfolder is walked once, under the path found first.
    got = discover({t.root / "two", t.root});
    EXPECT_EQ(rel_paths(got, t.root),
              (std::vector<std::string>{"one/Alpha.ttf", "two/Other.ttf", "hidden/Gamma.ttf"}));
    EXPECT_TRUE(discover({}).empty());
    EXPECT_TRUE(discover({t.root / "missing"}).empty());
}

TEST(FontDiscovery, BudgetsAndDepth) {
    TempTree t;
    const auto small = font_bytes("Small", "Small");
    const auto large = font_bytes("Large", "Large", 700, 400);
    t.put("a/Large.ttf", large);
    t.put("b/Small.ttf", small);
    t.put("1/2/3/Deep.ttf", font_bytes("Deep", "Deep"));      // in a folder of depth 3
    t.put("1/2/3/4/Deeper.ttf", font_bytes("Deeper", "Deeper"));  // a folder of depth 4 is not listed
    EXPECT_TRUE(discover_budgeted({t.root}, 0).empty());
    auto got = discover({t.root});
    std::set<std::string> fonts;
    for (const auto& f : got) fonts.insert(f.font);
    EXPECT_EQ(fonts, (std::set<std::string>{"Deep", "Large", "Small"}));
    // The walk reaches 1/ first (ascending order); a budget that Deep takes
    // whole stops the walk there.
    got = discover_budgeted({t.root}, fs::file_size(t.root / "1/2/3/Deep.ttf"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].font, "Deep");
    // A font larger than what is left is passed over; later ones still come.
    ASSERT_GT(large.size(), small.size());
    fs::remove_all(t.root / "1");
    got = discover_budgeted({t.root}, large.size() - 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].font, "Small");
}

TEST(FontDiscovery, BigTreesStopAtTheEntryLimit) {
    TempTree t;
    // 100,000 files in 100 folders and a link loop: at most 4096 entries are
    // examined, links are not followed, and the walk ends.
    for (int d = 0; d < 100; ++d) {
        const fs::path dir = t.root / ("d" + std::to_string(1000 + d));
        fs::create_directories(dir);
        for (int f = 0; f < 1000; ++f) std::ofstream(dir / ("f" + std::to_string(f) + ".txt"));
    }
    t.put("zzz/Last.ttf", font_bytes("Last", "Last"));
    t.put("a/First.ttf", font_bytes("First", "First"));
    fs::create_directory_symlink(t.root, t.root / "a/loop");
    auto got = discover({t.root});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].font, "First");
}

TEST(FontDiscovery, ContentKey) {
    const std::vector<std::uint8_t> empty;
    // SipHash-1-3 of the empty input with a zero key.
    const auto key = font_content_key(empty);
    EXPECT_EQ(key.first, 0u);
    const std::vector<std::uint8_t> one = {1};
    EXPECT_EQ(font_content_key(one).first, 1u);
    EXPECT_NE(font_content_key(one).second, key.second);
}

// The typographic family (name ID 16, the Windows English record, ASCII
// only) of a TrueType/OpenType file, or "".
std::string typographic_family(const std::vector<std::uint8_t>& f) {
    auto u16 = [&](std::size_t at) -> std::uint32_t { return at + 2 <= f.size() ? (f[at] << 8) | f[at + 1] : 0; };
    auto u32 = [&](std::size_t at) -> std::uint32_t { return (u16(at) << 16) | u16(at + 2); };
    const std::size_t tables = u16(4);
    for (std::size_t t = 0; t < tables; ++t) {
        const std::size_t entry = 12 + 16 * t;
        if (entry + 16 > f.size() || u32(entry) != 0x6E616D65) continue;  // 'name'
        const std::size_t name = u32(entry + 8), count = u16(name + 2), strings = name + u16(name + 4);
        for (std::size_t r = 0; r < count; ++r) {
            const std::size_t rec = name + 6 + 12 * r;
            if (u16(rec) != 3 || u16(rec + 4) != 0x409 || u16(rec + 6) != 16) continue;
            const std::size_t length = u16(rec + 8), offset = strings + u16(rec + 10);
            std::string out;
            for (std::size_t i = 0; i + 1 < length && offset + i + 2 <= f.size(); i += 2)
                out += static_cast<char>(u16(offset + i) < 128 ? u16(offset + i) : '?');
            return out;
        }
    }
    return {};
}

// Our "family|font" against fc-scan's "families|font": fontconfig lists the
// typographic family (name ID 16) first where a font has one, and for some
// fonts only that; we give the family of name ID 1, so ours must be one of
// its families, or fontconfig's family must be the file's typographic one.
bool same_names(const std::string& ours, const std::string& theirs, const std::string& typographic) {
    const auto bar = ours.find('|'), their_bar = theirs.rfind('|');
    if (bar == std::string::npos || their_bar == std::string::npos) return false;
    if (ours.substr(bar) != theirs.substr(their_bar)) return false;
    std::stringstream families(theirs.substr(0, their_bar));
    for (std::string f; std::getline(families, f, ',');)
        if (f == ours.substr(0, bar) || (!typographic.empty() && f == typographic)) return true;
    return false;
}

// The fonts of this machine against fontconfig's reading of each file.
TEST(FontDiscovery, InstalledFontsMatchFcScan) {
    if (std::system("fc-scan --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "fc-scan is not installed";
    const auto dirs = installed_directories();
    if (dirs.empty()) GTEST_SKIP() << "no font folders on this machine";
    // Every file, however many the machine has: the walk's byte budgets are
    // checked elsewhere.
    const auto got = discover_budgeted(dirs, std::uint64_t{1} << 40);
    std::map<std::string, std::string> ours;
    for (const auto& f : got) ours[f.path.string()] = f.family + "|" + f.font;
    // Every TrueType/OpenType file under /usr/share/fonts the font layer
    // accepts, and fontconfig's names for it.
    std::map<std::string, std::string> theirs;
    std::map<std::string, std::string> typographic;
    std::size_t accepted_total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share/fonts", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        auto ext = it->path().extension().string();
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".ttf" && ext != ".otf") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.size() > kFontFileMax || !dovel_fonts::embedding::validate_document_input(bytes)) continue;
        ++accepted_total;
        const std::string cmd = "fc-scan --format '%{family}|%{postscriptname}\\n' '" + it->path().string() + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) continue;
        char buf[512];
        std::string line;
        if (std::fgets(buf, sizeof buf, p)) line = buf;
        ::pclose(p);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        theirs[fs::canonical(it->path()).string()] = line;
        typographic[fs::canonical(it->path()).string()] = typographic_family(bytes);
    }
    std::vector<std::string> missing, extra, differ;
    for (const auto& [path, names] : theirs) {
        auto f = ours.find(path);
        if (f == ours.end()) {
            missing.push_back(path);
        } else if (!same_names(f->second, names, typographic[path])) {
            differ.push_back(path + ": ours " + f->second + ", fc-scan " + names);
        }
    }
    for (const auto& [path, names] : ours)
        if (path.starts_with("/usr/share/fonts/") && !theirs.contains(path)) extra.push_back(path);
    std::ostringstream report;
    for (const auto& m : missing) report << "missing " << m << "\n";
    for (const auto& e : extra) report << "extra " << e << "\n";
    for (const auto& d : differ) report << "differ " << d << "\n";
    std::printf("installed fonts: %zu accepted under /usr/share/fonts, %zu listed, %zu missing, %zu extra, %zu differ\n",
                accepted_total, ours.size(), missing.size(), extra.size(), differ.size());
    EXPECT_TRUE(missing.empty() && extra.empty() && differ.empty()) << report.str();
}

}  // namespace
}  // namespace dovel_engine::text_fonts
