#include "fonts/normal_form.h"

#include <gtest/gtest.h>

#include <string>

namespace dovel_fonts::normal_form {
namespace {

// Letters with combining marks that have a precomposed form become it;
// marks without one, composed text, ASCII and ill-formed bytes (as U+FFFD)
// come through.
TEST(NormalForm, ComposedAsNfc) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"Cafe\u0301", "Caf\u00E9"},
        {"Zo\u0308e", "Z\u00F6e"},
        {"\u00E9", "\u00E9"},
        {"q\u0308", "q\u0308"},
        {"\u1100\u1161", "\uAC00"},  // conjoining jamo to a Hangul syllable
        {"a\xFF" "e\u0301", "a\uFFFD\u00E9"},
    };
    for (const Case& c : cases) EXPECT_EQ(nfc(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dovel_fonts::normal_form
