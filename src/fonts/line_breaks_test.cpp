#include "fonts/line_breaks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovel_fonts::line_breaks {
namespace {

std::vector<std::string> cut(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view s : segments(text)) out.emplace_back(s);
    return out;
}

// Thai is cut between its words (ICU's dictionary), Japanese between its
// characters but not before small kana or closing punctuation; Latin words
// (hyphens and slashes too) and single characters not at all.
TEST(LineBreaks, OpportunitiesInsideARun) {
    struct Case {
        std::string text;
        std::vector<std::string> segments;
    };
    const Case cases[] = {
        {"", {""}},
        {"word", {"word"}},
        {"\u0E01", {"\u0E01"}},
        {"well-known", {"well-known"}},
        {"http://example.org/a/b", {"http://example.org/a/b"}},
        {"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E44\u0E21\u0E48\u0E21\u0E35\u0E01\u0E32\u0E23",
         {"\u0E20\u0E32\u0E29\u0E32", "\u0E44\u0E17\u0E22", "\u0E44\u0E21\u0E48\u0E21\u0E35", "\u0E01\u0E32\u0E23"}},
        {"\u3061\u3087\u3063\u3068\u3002", {"\u3061\u3087\u3063", "\u3068\u3002"}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut(c.text), c.segments) << c.text;
    // Offsets lie on character boundaries, strictly inside.
    for (const std::size_t at : opportunities("\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22")) {
        EXPECT_GT(at, 0u);
        EXPECT_EQ(static_cast<unsigned char>("\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"[at]) & 0xC0, 0xC0);
    }
}

// Words of scripts written with spaces (Arabic, Latin with punctuation,
// Greek, malformed bytes) have no opportunity, and ICU's breaker is not run
// for them; a word holding one character of a script broken inside words
// is still handed to it, and cut as before.
TEST(LineBreaks, SpacedScriptsNeverReachTheBreaker) {
    const std::string spaced[] = {"\u0627\u0644\u0625\u0646\u062A\u0631\u0646\u062A", "well-known,", "\u03B1\u03B2-\u03B3",
                                  "\x80\xBF\xC3", "a/b"};
    for (const std::string& word : spaced) {
        const std::size_t before = texts_given_to_icu();
        EXPECT_EQ(cut(word), std::vector<std::string>{word}) << word;
        EXPECT_EQ(texts_given_to_icu(), before) << word;
    }
    const std::size_t before = texts_given_to_icu();
    EXPECT_EQ(cut("\u0627\u0644\u3061\u3087\u3063\u3068"),
              (std::vector<std::string>{"\u0627\u0644", "\u3061\u3087\u3063", "\u3068"}));
    EXPECT_EQ(texts_given_to_icu(), before + 1);
}

}  // namespace
}  // namespace dovel_fonts::line_breaks
