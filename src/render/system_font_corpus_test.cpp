// Corpus check of installed CJK fonts: on the text-rtl-cjk files whose CJK
// fonts are not embedded (pdffonts: a CID font with "emb no"), glyphs of
// CJK characters are drawn with the installed faces (ink inside the box
// where the text device places each glyph); with DOVEL_SYSTEM_FONTS=0 the
// pages equal those drawn without substitution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "render/raster.h"
#include "testing/corpus.h"

namespace dovel_render::raster {
namespace {

namespace fs = std::filesystem;

// Draws each corpus file that has a CID font left unembedded and checks that its CJK glyphs leave
// dark pixels where the text pass places them. One renderer has the system font switch on and a
// second keeps the default settings, both over the same bytes. Each page is rendered once as
// pixels and once as text, and the text boxes, multiplied by kScale, select the pixels to inspect.
// A third renderer, made per page while the environment variable is "0", must match the second
// pixel for pixel. The ink share is judged over all files together.
constexpr float kScale = 2;
// Share of CJK glyphs that must show ink.
constexpr double kMinInked = 0.95;

// Whether pdffonts lists a CID font that is not embedded.
bool has_unembedded_cid_font(const fs::path& file) {
    // A failing pdffonts run counts as no such font, so the caller passes over the file.
    const auto r = dovel_testing::peer_run({"pdffonts", file.string()});
    if (r.exit_code != 0) return false;
    std::istringstream in(r.out);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        // The first two lines are the column titles and the dashes under them.
        if (i < 2) continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        // Keeps the unsigned index w.size() - 5 below from wrapping on short lines.
        if (w.size() < 7) continue;
        const bool cid = line.find(" CID ") != std::string::npos;
        // Columns are counted from the end because the type takes several words. In "X CID
        // TrueType Identity-H no no yes 12 0" there are nine words, so index 4 is the emb column,
        // followed by sub, uni and the two numbers of the object ID.
        if (cid && w[w.size() - 5] == "no") return true;
    }
    return false;
}

// Decodes only the first UTF-8 sequence, taking its length from the lead byte. For E4 B8 AD, n is
// 2 and the mask 0x0F leaves 4, then the two trailing bytes give 0x138 and 0x4E2D. Empty text
// gives 0, which is_cjk rejects, and a sequence cut short stops at the end of the string.
char32_t first_code_point(const std::string& s) {
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return b;
    const int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t c = b & (0x3F >> n);
    for (int i = 1; i <= n && i < static_cast<int>(s.size()); ++i) c = (c << 6) | (s[i] & 0x3F);
    return c;
}

// Covers kana, the ideographs of the basic plane with their compatibility forms, and Hangul
// syllables. CJK punctuation such as U+3001 and ideographs from U+20000 up are not counted.
bool is_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF);
}

bool inked(const RenderedPage& page, const text::Rect& box) {
    const auto x0 = static_cast<long>(box[0] * kScale), x1 = static_cast<long>(box[2] * kScale + 1);
    const auto y0 = static_cast<long>(box[1] * kScale), y1 = static_cast<long>(box[3] * kScale + 1);
    for (long y = std::max(0L, y0); y < std::min<long>(page.height, y1); ++y)
        for (long x = std::max(0L, x0); x < std::min<long>(page.width, x1); ++x) {
            const std::uint32_t px = page.pixels.data[static_cast<std::size_t>(y) * page.width + x];
            const unsigned r = px & 0xFF, g = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF;
            // One channel below 160 is enough, so coloured text counts as ink and faint
            // antialiasing on white does not.
            if (r < 160 || g < 160 || b < 160) return true;
        }
    return false;
}

TEST(SystemFontCorpus, UnembeddedCjkGlyphsAreDrawnWithInstalledFaces) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdffonts")) GTEST_SKIP() << "pdffonts not found; skipping";
    if (!fs::exists("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc") &&
        !fs::exists("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"))
        GTEST_SKIP() << "no installed CJK font file; skipping";
    std::size_t files = 0, glyphs = 0, with_ink = 0;
    std::vector<std::string> below;
    for (const auto& file : dovel_testing::corpus_pdfs("text-rtl-cjk")) {
        if (!has_unembedded_cid_font(file)) continue;
        auto data = dovel_testing::read_file(file);
        ASSERT_TRUE(data) << file;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        RenderConfig on;
        on.system_fonts = true;
        RenderConfig off;
        PageRenderer with(bytes, on), without(bytes, off);
        std::size_t file_glyphs = 0, file_ink = 0;
        for (std::size_t p = 0; p < with.page_count(); ++p) {
            RenderRequest px;
            px.page = p;
            px.scale = kScale;
            const auto page = with.render(px);
            const auto text = with.render(RenderRequest::text(p));
            ASSERT_FALSE(page.error) << file << " " << *page.error;
            // A page without a text result also skips the environment comparison below.
            if (!text.text) continue;
            for (const auto& g : text.text->glyphs) {
                if (!is_cjk(first_code_point(g.text))) continue;
                ++file_glyphs;
                if (inked(page, g.bbox)) ++file_ink;
            }
            // Turned off by the environment: as without substitution.
            setenv("DOVEL_SYSTEM_FONTS", "0", 1);
            // The renderer is both built and used while the variable is "0", so it does not matter
            // which step reads it. The variable must be gone again before the next page, or the
            // renderer with the switch on would lose its installed faces.
            PageRenderer env_off(bytes, on);
            const auto a = env_off.render(px);
            unsetenv("DOVEL_SYSTEM_FONTS");
            const auto b = without.render(px);
            EXPECT_EQ(a.pixels.data, b.pixels.data) << file << " page " << p + 1;
        }
        if (file_glyphs == 0) continue;
        ++files;
        glyphs += file_glyphs;
        with_ink += file_ink;
        if (static_cast<double>(file_ink) < kMinInked * static_cast<double>(file_glyphs))
            below.push_back(file.filename().string() + ": " + std::to_string(file_ink) + " of " +
                            std::to_string(file_glyphs));
    }
    // Fails a run that found nothing to measure, and keeps the division below from having a zero
    // divisor.
    ASSERT_GT(glyphs, 0u);
    const double share = static_cast<double>(with_ink) / static_cast<double>(glyphs);
    std::string list;
    for (const auto& b : below) list += "\n  " + b;
    std::printf("%zu files, %zu CJK glyphs, %zu with ink (%.4f)%s\n", files, glyphs, with_ink, share, list.c_str());
    // Files listed in `below` are only reported: 80 of 100 in one file and 900 of 900 in another
    // give 0.98, which passes.
    EXPECT_GE(share, kMinInked) << list;
}

}  // namespace
}  // namespace dovel_render::raster
