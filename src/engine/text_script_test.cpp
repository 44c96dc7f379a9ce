// Superscript and subscript forms: selections settled to whole characters,
// the tests of a selection already in a form, and toggling both ways.
#include "engine/text_script.h"

#include <gtest/gtest.h>

#include "cos/utf8.h"
#include "edit/test_util.h"
#include "edit/text/fallback.h"
#include "fonts/trelk.h"

namespace dovel_engine::text_script {
namespace {

// Encodes code points as UTF-8, so that expected texts can be written by number.
std::string u8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) dovel_cos::utf8::append(c, out);
    return out;
}

TEST(TextScript, TogglesTheSelection) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Selection> selection;
        bool subscript;
        std::optional<std::string> want;  // nothing: no change
    };
    const std::string two = u8(U"\u00B2");
    // Selections count bytes: é takes bytes 1 and 2 of its text, so the selection 2 to 4 starts in
    // its middle. The byte FF stands in a string of its own because a 2 written right after it
    // would be read as part of the hex escape.
    const Case cases[] = {
        {"x2 raised whole", "x2", std::nullopt, false, u8(U"\u02E3\u00B2")},
        {"a raised two comes back down", two, std::nullopt, false, "2"},
        {"a mark of neither side is ignored by the test", two + "!", std::nullopt, false, "2!"},
        {"a mix is not in the form: the x is raised", two + "x", std::nullopt, false, two + u8(U"\u02E3")},
        {"Q has no superscript", "Q", std::nullopt, false, std::nullopt},
        {"w has no subscript", "w", std::nullopt, true, std::nullopt},
        {"the hyphen-minus has no pair", "-", std::nullopt, false, std::nullopt},
        {"the hyphen-minus has no subscript pair", "-", std::nullopt, true, std::nullopt},
        {"the minus sign has", u8(U"\u2212"), std::nullopt, true, u8(U"\u208B")},
        {"only the selection", "x2", Selection{1, 2}, false, "x" + two},
        {"a selection inside a character widens to it", "a" + u8(U"\u00E9") + "2", Selection{2, 4}, false,
         "a" + u8(U"\u00E9") + two},
        {"an empty selection", "x2", Selection{1, 1}, false, std::nullopt},
        {"a selection ending before its start", "x2", Selection{2, 1}, false, std::nullopt},
        {"a selection past the end is clamped", "x2", Selection{1, 99}, false, "x" + two},
        {"subscript digits, capitals kept", "H2O", std::nullopt, true, "H" + u8(U"\u2082") + "O"},
        {"subscript letters", "xo", std::nullopt, true, u8(U"\u2093\u2092")},
        {"invalid bytes are kept", std::string("\xFF") + "2", std::nullopt, true, std::string("\xFF") + u8(U"\u2082")},
        {"empty text", "", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = toggle(c.text, c.selection, c.subscript);
        // No change is told by an empty result, not by a copy of the text.
        if (!c.want) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->text, *c.want) << c.name;
    }
}

TEST(TextScript, NewSelectionSpansTheChangedPart) {
    // Bytes 3 to 5 are the x2. The raised form takes four bytes, so the new selection must run
    // from 3 to 7.
    const auto got = toggle("ab x2 cd", Selection{3, 5}, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->selection.first, 3u);
    EXPECT_EQ(got->text.substr(got->selection.first, got->selection.second - got->selection.first),
              u8(U"\u02E3\u00B2"));
    // Toggling the new selection again gives the plain text back.
    const auto back = toggle(got->text, got->selection, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, "ab x2 cd");
}

TEST(TextScript, IsIn) {
    const std::string two = u8(U"\u00B2");
    EXPECT_TRUE(is_in(two, std::nullopt, false));
    EXPECT_TRUE(is_in(two + "!", std::nullopt, false));
    EXPECT_FALSE(is_in(two + "x", std::nullopt, false));
    // There is no script character at all, so the absence of convertible ones is not enough.
    EXPECT_FALSE(is_in("!", std::nullopt, false));
    // The superscript two is in neither column of the subscript table.
    EXPECT_FALSE(is_in(two, std::nullopt, true));
    // Bytes 1 to 3 are the whole of the raised two, so the x outside them doesn't count.
    EXPECT_TRUE(is_in("x" + two, Selection{1, 3}, false));
    EXPECT_FALSE(is_in("x" + two, Selection{0, 0}, false));
}

TEST(TextScript, EveryPairGoesBothWays) {
    // Every ordinary character with a form, raised or lowered alone and as a
    // run, comes back as it was.
    const std::u32string super = U"0123456789+\u2212=()abcdefghijklmnoprstuvwxyzABDEGHIJKLMNOPRTUVW";
    const std::u32string sub = U"0123456789+\u2212=()aehijklmnoprstuvx";
    EXPECT_EQ(super.size(), 59u);
    EXPECT_EQ(sub.size(), 32u);
    for (const auto& [chars, subscript] : {std::pair{super, false}, std::pair{sub, true}}) {
        for (char32_t c : chars) {
            const std::string plain = u8(std::u32string(1, c));
            const auto up = toggle(plain, std::nullopt, subscript);
            ASSERT_TRUE(up) << static_cast<std::uint32_t>(c);
            EXPECT_NE(up->text, plain);
            // The converted character must read as being in the form, or the next toggle would not
            // turn it back.
            EXPECT_TRUE(is_in(up->text, std::nullopt, subscript));
            const auto down = toggle(up->text, std::nullopt, subscript);
            ASSERT_TRUE(down);
            EXPECT_EQ(down->text, plain);
        }
        // Converting the whole list at once shows that no character in it keeps the others from
        // reading as script and coming back.
        const auto run = toggle(u8(chars), std::nullopt, subscript);
        ASSERT_TRUE(run);
        EXPECT_EQ(toggle(run->text, std::nullopt, subscript)->text, u8(chars));
    }
    // Letters without a form stay as they are.
    for (char32_t c : std::u32string(U"qCFQSXYZ")) EXPECT_FALSE(toggle(u8(std::u32string(1, c)), std::nullopt, false));
    // Fewer letters have a subscript: b, c, d, f, g, w, y and z can be raised but not lowered.
    for (char32_t c : std::u32string(U"bcdfgqwyzA")) EXPECT_FALSE(toggle(u8(std::u32string(1, c)), std::nullopt, true));
}

// Every superscript and subscript form is set, in regular and bold text,
// from the build's faces (Noto Sans has the modifier capitals Inter lacks).
TEST(TextScript, EveryFormIsSetFromTheBuildsFaces) {
    // The faces come from this folder, so without one the test is skipped and not failed.
    if (dovel_fonts::trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    // Letters without a subscript stay ordinary in the subscript round, so the text to draw then
    // mixes both kinds.
    const std::string plain = "0123456789+=()abcdefghijklmnoprstuvwxyzABDEGHIJKLMNOPRTUVW";
    for (bool subscript : {false, true}) {
        auto toggled = toggle(plain, std::nullopt, subscript);
        ASSERT_TRUE(toggled);
        for (bool bold : {false, true}) {
            // A new document and font dictionary for each of the four rounds keep one round's
            // fonts out of the next.
            auto doc = dovel_edit::testing::open_pdf(dovel_edit::testing::page_with("4 0 R").stream(4, "", "").build());
            dovel_cos::object::Dict fonts;
            auto drawn = dovel_edit::text::fallback::type3_font(doc, fonts, toggled->text, bold,
                                                                dovel_edit::text::fallback::kGlyphsPerFont);
            // Success alone is checked, and a failure names the form and the weight it came from.
            EXPECT_TRUE(drawn) << (subscript ? "subscript" : "superscript") << (bold ? " bold: " : ": ")
                               << (drawn ? "" : drawn.error().message());
        }
    }
}

}  // namespace
}  // namespace dovel_engine::text_script
