/*
 * Checks how a Document resolves stream parameters: rewriting /DecodeParms without references,
 * choosing the parameters of the last filter, reading fax settings and loading an indirect length.
 * The tests share one small document whose objects serve as reference targets, while the
 * dictionaries under test are parsed from text and never become part of it.
 */
#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/document/test_file.h"
#include "cos/parser.h"

namespace dovel_cos::document {
namespace {

using testing::TestFile;

// The result is dereferenced unchecked, so the text must be a well-formed object.
Object parse(const std::string& text) {
    std::vector<std::uint8_t> b(text.begin(), text.end());
    parser::Lexer lx(b, 0);
    return *lx.object();
}

// The three data bytes are only placeholders; no test here decodes them, so /Length need not
// agree.
object::Stream stream_with(const std::string& dict) {
    return object::Stream{*parse(dict).as_dict(), bytes::Bytes(std::vector<std::uint8_t>{1, 2, 3})};
}

// 12 to 14 are parameter targets, 9 and 2 are column counts, and 8, 10 and 11 are tried as
// lengths: a whole real, a fractional one and a string.
Document params_document() {
    TestFile f;
    f.object(9, "5");
    f.object(12, "[<< /Name /Identity >> << /Predictor 2 >>]");
    f.object(13, "[<< /Predictor 2 >> << /Predictor 15 >>]");
    f.object(14, "<< /K -1 /Columns 2 0 R /BlackIs1 true /Rows 7 >>");
    f.object(2, "640");
    f.object(8, "120.0");
    f.object(10, "120.5");
    f.object(11, "(str)");
    return f.document();
}

TEST(Params, DirectParms) {
    Document d = params_document();
    struct Case {
        std::string dict;
        std::optional<std::string> want;
    };
    // In the second case /Columns resolves to 5 and the unlisted /Foo is dropped. In the third the
    // Crypt entry turns into null. In the fourth a single filter keeps only the first of two
    // entries. Without references the answer is nullopt.
    std::vector<Case> cases = {
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >> >>", std::nullopt},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 9 0 R /Foo /Bar >> >>",
         "<< /Predictor 12 /Columns 5 >>"},
        {"<< /Filter [/Crypt /FlateDecode] /DecodeParms 12 0 R >>", "[null << /Predictor 2 >>]"},
        {"<< /Filter /FlateDecode /DecodeParms 13 0 R >>", "[<< /Predictor 2 >>]"},
        {"<< /Filter /FlateDecode >>", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = d.direct_parms(*parse(c.dict).as_dict());
        if (!c.want) {
            EXPECT_EQ(got, std::nullopt) << c.dict;
        } else {
            ASSERT_TRUE(got) << c.dict;
            EXPECT_EQ(*got, parse(*c.want)) << c.dict;
        }
    }
}

TEST(Params, Views) {
    Document d = params_document();
    object::Stream direct = stream_with("<< /Length 3 /Filter /FlateDecode /DecodeParms << /Predictor 12 >> >>");
    EXPECT_EQ(d.with_direct_parms(direct), direct);
    EXPECT_EQ(d.decoding_view(direct), direct);
    // /Length is 80 so that the two views can be told apart: decoding_view drops it,
    // with_direct_parms keeps it.
    object::Stream indirect = stream_with("<< /Length 80 /Filter /FlateDecode /DecodeParms << /Columns 9 0 R >> >>");
    object::Stream view = d.decoding_view(indirect);
    EXPECT_EQ(view.dict, *parse("<< /Filter /FlateDecode /DecodeParms << /Columns 5 >> >>").as_dict());
    // The view shares the data buffer and does not copy it.
    EXPECT_EQ(view.data.buffer(), indirect.data.buffer());
    object::Stream with = d.with_direct_parms(indirect);
    EXPECT_EQ(with.dict.int_("Length"), 80);
    EXPECT_EQ(*with.dict.get("DecodeParms"), parse("<< /Columns 5 >>"));
}

TEST(Params, LastFilterParmsAndFax) {
    Document d = params_document();
    // The trailing Crypt is passed over, so the entry at index 1 applies.
    Dict a = *parse("<< /Filter [/FlateDecode /CCITTFaxDecode /Crypt] /DecodeParms [null << /K -1 >> null] >>").as_dict();
    EXPECT_EQ(d.last_filter_parms(a), *parse("<< /K -1 >>").as_dict());
    Dict b = *parse("<< /Filter /CCITTFaxDecode /DecodeParms << /K 4 >> >>").as_dict();
    EXPECT_EQ(d.last_filter_parms(b), *parse("<< /K 4 >>").as_dict());
    EXPECT_EQ(d.last_filter_parms(*parse("<< /Filter /CCITTFaxDecode >>").as_dict()), Dict{});

    EXPECT_EQ(d.fax_params(stream_with("<< /Filter /CCITTFaxDecode >>")), FaxParams{});
    auto fax = d.fax_params(stream_with("<< /Filter /CCITTFaxDecode /DecodeParms 14 0 R >>"));
    ASSERT_TRUE(fax);
    EXPECT_EQ(fax->k, -1);
    // Comes from object 2 through the reference in /Columns.
    EXPECT_EQ(fax->columns, 640);
    EXPECT_EQ(fax->rows, 7);
    EXPECT_TRUE(fax->black_is_1);
    // Object 14 has no /EndOfBlock, so this is the default.
    EXPECT_TRUE(fax->end_of_block);
    EXPECT_EQ(d.fax_params(stream_with("<< /Filter /FlateDecode >>")), std::nullopt);
    // A string in place of a name makes the filter chain unreadable, even with the right text.
    EXPECT_EQ(d.fax_params(stream_with("<< /Filter (CCITTFaxDecode) >>")), std::nullopt);
    // The short name CCF is accepted, and a Crypt after it does not hide it.
    EXPECT_TRUE(d.fax_params(stream_with("<< /Filter [/CCF /Crypt] >>")));
}

TEST(Params, StreamLength) {
    Document d = params_document();
    // A real with a whole value, 120.0, passes as an integer; 120.5 below does not.
    EXPECT_EQ(d.stream_length(8, 0), 120);
    EXPECT_EQ(d.stream_length(10, 0), std::nullopt);
    EXPECT_EQ(d.stream_length(11, 0), std::nullopt);
    EXPECT_EQ(d.stream_length(77, 0), std::nullopt);
    EXPECT_EQ(d.stream_length(8, 1), std::nullopt);  // wrong generation
}

}  // namespace
}  // namespace dovel_cos::document
