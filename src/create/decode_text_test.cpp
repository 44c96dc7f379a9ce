/*
 * Checks decode_text against a table of byte sequences, covering marks, surrogates, malformed
 * input and the choice between the two Windows code pages.
 */
#include "create/decode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovel_create {
namespace {

TEST(DecodeText, MarksUtf8AndCodePages) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // Expected texts are spelled as UTF-8 bytes. Some literals are split before a letter such as a
    // or e, because a hex escape would swallow it as another digit. The text with NULs gives its
    // length, as a plain literal would end at the first NUL.
    const std::vector<Case> cases = {
        {"empty", {}, ""},
        {"UTF-16LE mark alone", {0xFF, 0xFE}, ""},
        {"UTF-8 mark alone", {0xEF, 0xBB, 0xBF}, ""},
        {"UTF-8 mark then invalid bytes", {0xEF, 0xBB, 0xBF, 'a', 0xFF, 0xC3}, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an incomplete mark reads as windows-1252", {0xEF, 0xBB}, "\xC3\xAF\xC2\xBB"},
        {"UTF-16LE", {0xFF, 0xFE, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}, "h\xC3\xA9\xF0\x9F\x98\x80"},
        {"UTF-16BE", {0xFE, 0xFF, 0, 'h', 0x03, 0xB1}, "h\xCE\xB1"},
        {"UTF-16 unpaired surrogate and odd byte", {0xFE, 0xFF, 0xD8, 0x00, 0, 'a', 'b'},
         "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
        {"UTF-16LE without a mark is UTF-8 with NULs", {'h', 0, 'i', 0}, std::string("h\0i\0", 4)},
        {"valid UTF-8 unchanged", {'c', 'a', 'f', 0xC3, 0xA9}, "caf\xC3\xA9"},
        {"Turkish", {0xFE, 0x69, 0xFE, 0x65}, "\xC5\x9F" "i\xC5\x9F" "e"},
        {"Icelandic with an acute vowel", {0xFE, 0xFA}, "\xC3\xBE\xC3\xBA"},
        {"German in windows-1252", {0x47, 0x72, 0xF6, 0xDF, 0x65}, "Gr\xC3\xB6\xC3\x9F" "e"},
        {"windows-1252 quotes and an undefined byte", {0x93, 'x', 0x94, 0x81}, "\xE2\x80\x9Cx\xE2\x80\x9D\xC2\x81"},
        {"windows-1254 has no Z caron", {0xD0, 0x8E, 0xFF}, "\xC4\x9E\xC2\x8E\xC3\xBF"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the case's name tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace dovel_create
