/*
 * Tests the DVUndrawn entry byte for byte and as a round trip, then the search for an undrawable
 * character and the exact wording of the message. The tests work on values built in memory and
 * need no font file.
 */
#include "fonts/undrawn.h"

#include <gtest/gtest.h>

namespace dovel_fonts {
namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

TEST(UndrawnMark, SetReadAndRemove) {
    struct Case {
        char32_t c;
        std::vector<std::uint8_t> bytes;
    };
    // Covers each way of encoding: printable ASCII as one byte, other characters as FE FF and one
    // UTF-16 unit, and U+1F600 as a surrogate pair. A line feed is ASCII but not printable, so it
    // takes the long form.
    const Case cases[] = {
        {U'A', {'A'}},
        {U'~', {'~'}},
        {U'é', {0xFE, 0xFF, 0x00, 0xE9}},
        {U'Ж', {0xFE, 0xFF, 0x04, 0x16}},
        {U'\n', {0xFE, 0xFF, 0x00, 0x0A}},
        {char32_t{0x1F600}, {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}},
    };
    for (const Case& c : cases) {
        Dict d;
        // A second entry ahead of the mark gives it a position to keep, and shows at the end that
        // removal leaves other entries alone.
        d.set("T", Object(PdfString::from_bytes("x")));
        d.set("DVUndrawn", Object(PdfString::from_bytes("old")));
        set_undrawn_mark(d, c.c);
        ASSERT_NE(d.get("DVUndrawn"), nullptr);
        EXPECT_EQ(d.get("DVUndrawn")->as_string()->bytes, c.bytes) << std::uint32_t(c.c);
        EXPECT_EQ(d.iter()[1].first, "DVUndrawn") << "replaced in place";
        EXPECT_EQ(undrawn_mark(d), c.c);
        set_undrawn_mark(d, std::nullopt);
        EXPECT_FALSE(d.contains("DVUndrawn"));
        EXPECT_EQ(undrawn_mark(d), std::nullopt);
        EXPECT_EQ(d.len(), 1u);
    }
    Dict none;
    // Removing a mark that isn't there must leave the dictionary empty.
    set_undrawn_mark(none, std::nullopt);
    EXPECT_TRUE(none.empty());
}

TEST(Undrawable, FirstCharacterWinAnsiCannotCarry) {
    struct Case {
        const char* text;
        std::optional<char32_t> found;
    };
    // Tab and line ends pass although other controls such as U+0001 do not. In the row with two
    // undrawable letters the first one is reported.
    const Case cases[] = {
        {"", std::nullopt},
        {"Plain text\twith\r\nbreaks", std::nullopt},
        {"Caf\xC3\xA9 \xE2\x82\xAC 5", std::nullopt},  // é and the euro sign are WinAnsi
        {"a\x01", U'\x01'},
        {"Ж and \xCE\xA9", U'Ж'},
        {"\xE2\x80\x8B", char32_t{0x200B}},
    };
    for (const Case& c : cases) EXPECT_EQ(first_undrawable(c.text), c.found) << c.text;
}

TEST(Undrawable, MessageNamesTheCharacterEscaped) {
    struct Case {
        char32_t c;
        const char* place;
        const char* message;
    };
    // A quote is escaped when it is the character, but the place is inserted as given, so field
    // "name" keeps its plain quotes. The emoji is shown as itself, while the zero-width space is
    // written as an escape.
    const Case cases[] = {
        {U'Ж', "the comment text",
         "the standard fonts can't draw \"Ж\" (U+0416) in the comment text; only Western European characters can "
         "be written there for now"},
        {char32_t{0x1F600}, "field \"name\"",
         "the standard fonts can't draw \"\xF0\x9F\x98\x80\" (U+1F600) in field \"name\"; only Western European "
         "characters can be written there for now"},
        {U'"', "x", "the standard fonts can't draw \"\\\"\" (U+0022) in x; only Western European characters can be "
                    "written there for now"},
        {U'\n', "x", "the standard fonts can't draw \"\\n\" (U+000A) in x; only Western European characters can be "
                     "written there for now"},
        {char32_t{0x200B}, "x", "the standard fonts can't draw \"\\u{200b}\" (U+200B) in x; only Western European "
                                "characters can be written there for now"},
    };
    for (const Case& c : cases) EXPECT_EQ(undrawable_message(c.place, c.c), c.message);
}

}  // namespace
}  // namespace dovel_fonts
