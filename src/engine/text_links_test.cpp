#include "engine/text_links.h"

#include <gtest/gtest.h>

#include "cos/utf8.h"

namespace dovel_engine::text_links {
namespace {

using dovel_render::text::PageText;
using dovel_render::text::Rect;

// A page of one glyph per character (a listed glyph text may hold several):
// "\n" starts a new line, " " sets the next glyph's space flag. Glyph i of a
// line stands at x = 10 i, 10 wide; line n at y = 20 n, 12 high.
struct PageMaker {
    PageText page;
    std::uint32_t line = 0;
    bool space = false;
    float x = 0;
    void glyph(std::string text) {
        dovel_render::text::TextGlyph g;
        g.text = std::move(text);
        g.bbox = Rect{x, 20.0f * line, x + 10, 20.0f * line + 12};
        page.glyphs.push_back(std::move(g));
        page.lines.push_back(line);
        page.space_before.push_back(space ? 1 : 0);
        space = false;
        x += 10;
    }
    PageMaker& text(std::string_view s) {
        auto rest = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        while (!rest.empty()) {
            const auto st = dovel_cos::utf8::step(rest);
            const std::string ch(s.substr(s.size() - rest.size(), st.used));
            rest = rest.subspan(st.used);
            if (ch == "\n") {
                ++line;
                x = 0;
            } else if (ch == " ") {
                space = true;
            } else {
                glyph(ch);
            }
        }
        return *this;
    }
};

PageText page_of(std::string_view s) { return PageMaker().text(s).page; }

std::vector<std::string> urls(const std::vector<TextLink>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(l.url);
    return out;
}

TEST(TextLinks, FindsAddressesInPageText) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"Visit www.example.com today", {"https://www.example.com"}},
        {"Visit WWW.Example.com today", {"https://WWW.Example.com"}},
        {"see http://example.com/a and https://b.org", {"http://example.com/a", "https://b.org"}},
        {"write to ann@example.com.", {"mailto:ann@example.com"}},
        // A line change ends an address even without a space flag.
        {"www.exam\nple.com", {"https://www.exam"}},
        // A no-break space ends an address like a space.
        {"www.abc.com\u00A0next", {"https://www.abc.com"}},
        {"nothing here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(urls(find_text_links(page_of(c.text))), c.want) << c.text;
}

TEST(TextLinks, RectanglesComeFromTheLinesCovered) {
    const auto links = find_text_links(page_of("ab www.abc.com"));
    ASSERT_EQ(links.size(), 1u);
    // Glyphs 2 ("w") to 12 ("m") of line 0.
    EXPECT_EQ(links[0].rects, (std::vector<Rect>{Rect{20, 0, 130, 12}}));
}

TEST(TextLinks, GlyphsHoldingSeveralCharacters) {
    // A ligature inside the address belongs to it whole.
    PageMaker inside;
    inside.text("www.o");
    inside.glyph("ffi");
    inside.text("ce.com");
    EXPECT_EQ(urls(find_text_links(inside.page)), (std::vector<std::string>{"https://www.office.com"}));
    // An address that starts inside a glyph's text is dropped.
    PageMaker split;
    split.glyph("(w");
    split.text("ww.abc.com");
    EXPECT_EQ(urls(find_text_links(split.page)), (std::vector<std::string>{}));
}

TEST(TextLinks, AddressesWithoutLineRectanglesAreDropped) {
    // Glyphs past the end of the line numbers have no line, so no rectangle.
    PageText page = page_of("x www.abc.com");
    page.lines.resize(1);
    page.space_before.resize(1);
    EXPECT_TRUE(find_text_links(page).empty());
    // Where the line numbers stop a new line begins.
    page = page_of("www.abc.com");
    page.lines.resize(7);
    const auto links = find_text_links(page);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].url, "https://www.abc");
    EXPECT_EQ(links[0].rects, (std::vector<Rect>{Rect{0, 0, 70, 12}}));
}

TEST(TextLinks, LimitsOfGlyphsAndAddresses) {
    // 600 addresses: the first 512 are kept.
    std::string text;
    for (int i = 0; i < 600; ++i) text += "a" + std::to_string(i) + "@ex.com ";
    auto links = find_text_links(page_of(text));
    ASSERT_EQ(links.size(), kMaxAddresses);
    EXPECT_EQ(links.front().url, "mailto:a0@ex.com");
    EXPECT_EQ(links.back().url, "mailto:a511@ex.com");
    // A page of exactly 200,000 glyphs is scanned; one glyph more and none is.
    PageMaker maker;
    while (maker.page.glyphs.size() + 10 <= kMaxGlyphs) maker.text(" www.ab.cd");
    while (maker.page.glyphs.size() < kMaxGlyphs) maker.glyph("x");
    EXPECT_EQ(find_text_links(maker.page).size(), kMaxAddresses);
    maker.glyph("x");
    EXPECT_TRUE(find_text_links(maker.page).empty());
}

}  // namespace
}  // namespace dovel_engine::text_links
