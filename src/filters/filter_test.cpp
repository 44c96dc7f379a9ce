/*
 * Pins the exact error texts, the mapping from names to kinds, and which chains and encodings are
 * refused. Filters are built by name or kind, then checked directly or passed to decodable() and
 * encode(), whose errors are compared through message(). A change of wording therefore fails here
 * even when the error kind stays the same.
 */
#include "filters/filter.h"

#include <gtest/gtest.h>

#include "filters/encode.h"
#include "filters/pipeline.h"
#include "filters/test_util.h"

namespace dovel_filters {
namespace {

TEST(FilterError, Messages) {
    EXPECT_EQ(FilterError::corrupt("FlateDecode", "unexpected end of deflate data").message(),
              "FlateDecode: corrupt data: unexpected end of deflate data");
    EXPECT_EQ(FilterError::limit(4096).message(), "decoded output exceeds the limit of 4096 bytes");
    EXPECT_EQ(FilterError::unsupported("DCTDecode").message(), "unsupported filter: DCTDecode");
    EXPECT_EQ(FilterError::image_work().message(), "more image decoding than one operation may do");
}

TEST(Filter, FromName) {
    struct Case {
        std::string_view name;
        Filter::Kind kind;
    };
    // The last two rows fall to Other: matching is case-sensitive, and "//Fl" loses one slash,
    // leaving "/Fl", which is not in the table.
    const Case cases[] = {
        {"FlateDecode", Filter::Flate}, {"/FlateDecode", Filter::Flate}, {"Fl", Filter::Flate},
        {"/Fl", Filter::Flate},         {"LZW", Filter::Lzw},            {"AHx", Filter::AsciiHex},
        {"A85", Filter::Ascii85},       {"RL", Filter::RunLength},       {"CCF", Filter::CcittFax},
        {"DCT", Filter::Dct},           {"JPXDecode", Filter::Jpx},      {"JBIG2Decode", Filter::Jbig2},
        {"Crypt", Filter::Crypt},       {"flatedecode", Filter::Other},  {"//Fl", Filter::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(Filter::from_name(c.name).kind(), c.kind) << c.name;
    EXPECT_EQ(Filter::from_name("flatedecode").name(), "flatedecode");
    // An abbreviation is not remembered: name() gives the full form.
    EXPECT_EQ(Filter::from_name("CCF").name(), "CCITTFaxDecode");
    // FF can start no sequence, so it alone becomes the three bytes of U+FFFD and the letters
    // around it survive.
    EXPECT_EQ(Filter::from_name(std::string_view("Bad\xFFName")).name(), "Bad\xEF\xBF\xBDName");
}

TEST(Filter, Decodable) {
    using testing::stage;
    // Flate is accepted as a stage, so the length alone causes this refusal; eight stages still
    // pass below.
    Chain nine(9, stage(Filter::Flate));
    EXPECT_EQ(decodable(nine)->message(), "unsupported filter: a chain of 9 filters");
    Chain eight(8, stage(Filter::AsciiHex));
    // An empty result means that nothing stands in the way of decoding.
    EXPECT_FALSE(decodable(eight));
    EXPECT_FALSE(decodable({}));
    EXPECT_EQ(decodable({stage(Filter::Flate), stage(Filter::Dct)})->message(), "unsupported filter: DCTDecode");
    EXPECT_EQ(decodable({stage(Filter::other("Foo"))})->message(), "unsupported filter: Foo");
}

TEST(Encode, RefusesImageCodecs) {
    EXPECT_EQ(encode(Filter::Dct, {}, {}).error().message(), "unsupported filter: encoding with DCTDecode");
    EXPECT_EQ(encode(Filter::other("X"), {}, {}).error().message(), "unsupported filter: encoding with X");
}

}  // namespace
}  // namespace dovel_filters
