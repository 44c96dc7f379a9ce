#include "content/inline_image.h"

#include <gtest/gtest.h>

#include "content/test_util.h"

namespace dovel_content {
namespace {

using testing::text;
using testing::view;

InlineImageRead read(const std::string& content) {
    ByteView b = view(content);
    return inline_image(b, 0, 2);
}

TEST(InlineImage, ContentEndsInsideTheDictionary) {
    std::string c = "BI /W 2 ";
    auto r = read(c);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->dict.int_("W"), 2);
    EXPECT_TRUE(r.image->data.empty());
    EXPECT_EQ(r.end, c.size());
    EXPECT_EQ(r.uncertain, 0u);
    // A key without its value breaks the dictionary before the end: no image.
    std::string dangling = "BI /W 2 /H";
    auto d = read(dangling);
    EXPECT_FALSE(d.image);
    EXPECT_EQ(d.end, dangling.size());
    EXPECT_EQ(d.uncertain, 1u);
}

TEST(InlineImage, RendererDelimitsTheData) {
    std::string c = "BI /W 2 /H 2 /CS /G /BPC 8 ID EIEI\nEI Q";
    auto r = read(c);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(text(r.image->data), "EIEI");
    EXPECT_EQ(r.end, c.size() - 2);
    EXPECT_EQ(r.uncertain, 0u);
    // The renderer's search keeps the space before EI; it is dropped here.
    std::string f = "BI /F /DCT ID abc EI Q";
    auto s = read(f);
    ASSERT_TRUE(s.image);
    EXPECT_EQ(text(s.image->data), "abc");
    EXPECT_EQ(s.end, f.size() - 2);
    EXPECT_EQ(s.uncertain, 0u);
    // Dictionary order and keys stay as written.
    EXPECT_EQ(s.image->dict.iter().front().first, "F");
}

TEST(InlineImage, BrokenDictionary) {
    // A number as a key: no image; the renderer stops at the dictionary too,
    // so the end is the next EI preceded by whitespace.
    std::string c = "BI 1 /W ID x EI Q";
    auto r = read(c);
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.uncertain, 1u);
    EXPECT_EQ(r.end, c.find("EI") + 2);
    std::string none = "BI 1 /W ID xEI";
    EXPECT_EQ(read(none).end, none.size());
}

// The fallback rules, reached where the renderer refuses the image: these
// cases put a delimiter right after ID, where the renderer needs white space.
TEST(InlineImage, FallbackComputedLength) {
    std::string c = "BI /W 2 /H 1 /CS /G /BPC 8 ID\nEI EI Q";
    auto r = read(c);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.uncertain, 0u);  // the renderer takes this one
    // No white space after ID: the renderer stops; one byte is passed over.
    std::string d = "BI /W 2 /H 1 /CS /G /BPC 8 ID%EI EI Q";
    auto s = read(d);
    ASSERT_TRUE(s.image);
    EXPECT_EQ(text(s.image->data), "EI");
    EXPECT_EQ(s.end, d.size() - 2);
    EXPECT_EQ(s.uncertain, 1u);
}

TEST(InlineImage, FallbackRejectsComputedEndWithoutGap) {
    // Computed data "a " is followed directly by EI with a space as last data
    // byte: rejected; the stored length decides.
    std::string c = "BI /W 2 /H 1 /CS /G /BPC 8 /L 1 ID%a EI Q";
    auto r = read(c);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(text(r.image->data), "a");
    EXPECT_EQ(r.uncertain, 1u);
}

TEST(InlineImage, FallbackScanWithSuffixAndConflictingSizes) {
    std::string hex = "BI /Filter /AHx ID%616263>EI Q";
    auto r = read(hex);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(text(r.image->data), "616263>");
    std::string conflict = "BI /W 2 /Width 3 /H 1 /CS /G /BPC 8 ID%ab EI Q";
    auto s = read(conflict);
    ASSERT_TRUE(s.image);
    EXPECT_EQ(text(s.image->data), "ab");  // the scan, not 3 computed bytes
}

TEST(InlineImage, FallbackScanSkipsFalseMatchesInBinaryData) {
    std::string data = "\x80\x81 EI \x90\x91";
    std::string c = "BI /F /DCT ID%" + data + " EI Q";
    auto r = read(c);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(text(r.image->data), data);
    std::string none = "BI /F /DCT ID%abc";
    auto n = read(none);
    ASSERT_TRUE(n.image);
    EXPECT_EQ(text(n.image->data), "abc");
    EXPECT_EQ(n.end, none.size());
}

TEST(EndOfImage, Rules) {
    std::string c = "EI";
    EXPECT_EQ(end_of_image(view(c), 0, ""), (std::pair<std::size_t, std::size_t>{0, 2}));
    std::string d = "abEI x EI";
    EXPECT_EQ(end_of_image(view(d), 0, ""), (std::pair<std::size_t, std::size_t>{6, 9}));
    std::string h = "ab>EI";
    EXPECT_EQ(end_of_image(view(h), 0, ">"), (std::pair<std::size_t, std::size_t>{3, 5}));
    std::string a = "ab~>EI";
    EXPECT_EQ(end_of_image(view(a), 0, "~>"), (std::pair<std::size_t, std::size_t>{4, 6}));
    EXPECT_FALSE(end_of_image(view(a), 0, ""));
    EXPECT_FALSE(end_of_image(view(a), 5, ""));
}

}  // namespace
}  // namespace dovel_content
