/*
 * Checks that objects turn into appearance XML and that such XML turns back into objects, using
 * small documents built from numbered object bodies. The first test drives Writer alone and
 * compares its text, the second sends hand-written XML through decode and materialize and pins the
 * refusal messages, and the third chains all three steps across two documents. decode takes
 * Base64, so the XML texts first pass through the local encoder ap_b64. A Writer keeps its output
 * and remaining budget between calls, so a fresh one is made wherever exact text or a limit is
 * checked.
 */
#include "xfdf/appearance.h"

#include <gtest/gtest.h>

#include "cos/writer.h"
#include "forms/read/test_docs.h"

namespace {

using namespace dovel_xfdf::appearance;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Packs three bytes into 24 bits and reads them off as four 6-bit indexes; one or two bytes left
// over are padded with '='. For "A", 0x41 shifted left by 16 gives the indexes 16 and 16, so the
// result is "QQ==".
std::string ap_b64(std::string_view s) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for texts shorter than two
    // bytes.
    for (; i + 2 < s.size(); i += 3) {
        // The casts keep a byte such as 0xFF from being sign-extended over the other bytes of the
        // group where char is signed.
        const unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                           static_cast<unsigned char>(s[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
    }
    if (s.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(s[i]) << 16;
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (s.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Passes a reference rather than the object itself, so the writer has to resolve it and the
// outermost element carries KEY="AP".
std::string written(const Document& doc, std::uint32_t num) {
    Writer w(doc);
    EXPECT_TRUE(w.value(std::string_view("AP"), Object::reference(num, 0), 0));
    return w.out;
}

TEST(AppearanceWriter, StreamDataForms) {
    // Exactly kMaxAsciiData bytes: object 11 is the longest data still written as ASCII, and
    // object 12, one byte longer, must switch to HEX.
    const std::string visible(4095, 'a');
    const std::string forty(40, ' ');
    auto doc = dovel_forms::read::testing::doc_of({
        {10, "<< /Length 7 >>\nstream\n0 0 m S\nendstream"},
        {11, "<< /Length 4095 >>\nstream\n" + visible + "\nendstream"},
        {12, "<< /Length 4096 >>\nstream\n" + visible + "a\nendstream"},
        {13, "<< /Length 40 >>\nstream\n" + forty + "\nendstream"},
        {14, "<< /Length 41 >>\nstream\n" + forty + " \nendstream"},
        {15, "<< /Type 16 0 R /X 1 >>"},
        {16, "/Page"},
        {17, "<< /Length 2 /Resources << /XObject << /Me 17 0 R >> >> >>\nstream\nab\nendstream"},
        {18, "<< /Length 2 /Filter /FlateDecode >>\nstream\nab\nendstream"},
    });
    // Data with spaces is expected in hexadecimal although each byte is printable; 3020 is the
    // leading "0 ".
    EXPECT_NE(written(doc, 10).find("<DATA MODE=\"RAW\" ENCODING=\"HEX\">3020"), std::string::npos);
    EXPECT_NE(written(doc, 11).find("<DATA MODE=\"FILTERED\" ENCODING=\"ASCII\">aaa"), std::string::npos);
    EXPECT_NE(written(doc, 12).find("ENCODING=\"HEX\""), std::string::npos);
    // The replace swaps all 80 characters, so the text searched for is simply the hexadecimal of
    // 40 spaces. It has no line break, since the first LF comes before byte 41.
    EXPECT_NE(written(doc, 13).find(">" + std::string(80, '0').replace(0, 80, hex_of(std::vector<std::uint8_t>(40, 0x20), true)) + "</DATA>"),
              std::string::npos);
    // The condition is false, so the lambda's text is what is compared: forty times "20", an LF,
    // then the 41st byte.
    EXPECT_EQ(hex_of(std::vector<std::uint8_t>(41, 0x20), true), std::string(40, ' ').empty() ? "" :
              [] { std::string s; for (int i = 0; i < 40; ++i) s += "20"; return s + "\n20"; }());
    // The /Type of object 15 is itself a reference, to the name /Page. The expected NULL therefore
    // depends on the writer resolving /Type before it judges the dictionary.
    EXPECT_NE(written(doc, 15).find("<NULL KEY=\"AP\"/>"), std::string::npos);
    // Object 17 reaches itself through its own resources. The inner occurrence must come out as
    // NULL, which ends the cycle, and Length is left out of the written entries.
    const std::string self = written(doc, 17);
    EXPECT_NE(self.find("<NULL KEY=\"Me\"/>"), std::string::npos) << self;
    EXPECT_EQ(self.find("KEY=\"Length\""), std::string::npos);
    // The bytes "ab" are no valid Flate data, yet the write succeeds and carries them as stored,
    // 61 62, marked RAW.
    EXPECT_NE(written(doc, 18).find("<DATA MODE=\"RAW\" ENCODING=\"HEX\">6162</DATA>"), std::string::npos);
    // Scalars.
    Writer w(doc);
    Dict d;
    d.set("R", Object::real(0.5));
    d.set("W", Object::real(12));
    d.set("S", Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>{0xFE, 0xFF, 0, 0x41})));
    d.set("T", Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>{'a', '&', 'b'})));
    // The '#' in the key is written as #23, while the space in the name value stays as it is.
    d.set("N#", Object::name("A B"));
    ASSERT_TRUE(w.dict(std::nullopt, d, 0));
    EXPECT_EQ(w.out,
              "<DICT>\n<FIXED KEY=\"R\" VAL=\"0.5\"/>\n<FIXED KEY=\"W\" VAL=\"12\"/>\n"
              "<STRING KEY=\"S\" ENCODING=\"HEX\" VAL=\"FEFF0041\"/>\n<STRING KEY=\"T\" VAL=\"a&amp;b\"/>\n"
              "<NAME KEY=\"N#23\" VAL=\"A B\"/>\n</DICT>\n");
}

TEST(AppearanceReader, DecodeAndMaterialize) {
    // Covers what the reader tolerates: text before the root, element names and encodings in
    // either case, spaces around a number or between hexadecimal digits, and a comment among the
    // entries.
    const std::string doc_text =
        "text first<dict><Stream key='N'><int KEY='Length' VAL='3'/><NAME KEY='Filter' VAL='FlateDecode'/>"
        "<INT KEY='X' VAL=' 7 '/><!-- c --><STRING KEY='S' ENCODING='hex' VAL='4 1'/><STRING KEY='T' VAL='41'/>"
        "<NULL KEY='Gone'/><DATA MODE='filtered'>q Q</DATA></Stream></dict>";
    auto node = decode(ap_b64(doc_text), kMaxAppearanceBytes);
    ASSERT_TRUE(node) << node.error();
    auto doc = dovel_forms::read::testing::doc_of({});
    const Object ap = materialize(*node, doc);
    ASSERT_TRUE(ap.as_dict());
    // The stream became an object of its own in doc, so N has to be resolved through that same
    // document.
    auto stream = doc.resolve(*ap.as_dict()->get("N"));
    ASSERT_TRUE(stream->as_stream());
    const Dict& sd = stream->as_stream()->dict;
    // FILTERED data arrives already decoded, so a Filter or Length taken over from the XML would
    // misdescribe the stored bytes. A NULL entry is dropped as well.
    EXPECT_FALSE(sd.contains("Filter"));
    EXPECT_FALSE(sd.contains("Length"));
    EXPECT_FALSE(sd.contains("Gone"));
    EXPECT_EQ(sd.int_("X"), std::optional<std::int64_t>(7));
    // With ENCODING hex, "4 1" is the single byte 0x41; without an encoding, "41" stays two
    // characters.
    EXPECT_EQ(sd.get("S")->as_string()->bytes, std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(sd.get("T")->as_string()->bytes, (std::vector<std::uint8_t>{'4', '1'}));
    const auto data = stream->as_stream()->data.view();
    EXPECT_EQ(std::string(data.begin(), data.end()), "q Q");
    Dict annot;
    annot.set("AP", ap);
    EXPECT_TRUE(has_appearance(doc, annot));

    // Several of these inputs also lack an N entry but must report the faulty element, so element
    // errors take precedence over the missing normal appearance.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"<DICT><NAME KEY='D' VAL='x'/></DICT>", "the appearance has no normal appearance stream"},
        {"<DICT><DICT KEY='N'><NULL KEY='On'/></DICT></DICT>", "the appearance has no normal appearance stream"},
        {"<ARRAY/>", "the appearance is not a dictionary"},
        {"<DICT><BOOL KEY='B' VAL='TRUE'/></DICT>", "BOOL is neither true nor false"},
        {"<DICT><STRING KEY='S' ENCODING='HEX' VAL='414'/></DICT>", "STRING is not hexadecimal"},
        {"<DICT><INT VAL='1'/></DICT>", "an entry of DICT has no KEY"},
        {"<DICT><INT KEY='a'/></DICT>", "INT has no VAL"},
        {"<DICT><WHAT KEY='a'/></DICT>", "unknown appearance element WHAT"},
        {"<DICT><STREAM KEY='N'/></DICT>", "a stream has no DATA"},
        {"<DICT><STREAM KEY='N'><DATA ENCODING='b64'>x</DATA></STREAM></DICT>", "unknown stream encoding b64"},
    };
    for (const auto& [text, message] : refusals) {
        auto r = decode(ap_b64(text), kMaxAppearanceBytes);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
    // Only the start is compared here, because the rest of the message is detail about where or
    // why the parse failed.
    EXPECT_TRUE(decode("not base 64 at all!", 100).error().starts_with("the appearance is not base 64: "));
    EXPECT_TRUE(decode(ap_b64("<DICT"), 100).error().starts_with("the appearance is not XML: "));
    EXPECT_EQ(decode(ap_b64("\xFF"), 100).error(), "the appearance is not UTF-8 text");
    // Past the allowance, decoded or still as text.
    EXPECT_EQ(decode(ap_b64(std::string(3 * 1'048'576 + 3, ' ')), 3 * 1'048'576).error(),
              "the appearance is larger than 3 MiB");
    // The arrays are never closed, so this text is not well-formed XML. The 20 characters
    // compared, "the appearance is no", are the common start of the "is not ..." messages.
    std::string deep;
    for (int i = 0; i < 66; ++i) deep += "<ARRAY KEY='a'>";
    EXPECT_EQ(decode(ap_b64("<DICT>" + deep), kMaxAppearanceBytes).error().substr(0, 20), "the appearance is no");
    // Balanced this time: about 70 levels stay far below kMaxAppearanceNesting (1024) but pass
    // kMaxValueDepth (64), so the message about nested objects is the one expected.
    std::string nested = "<DICT><ARRAY KEY='N'>";
    for (int i = 0; i < 70; ++i) nested += "<ARRAY>";
    for (int i = 0; i < 70; ++i) nested += "</ARRAY>";
    nested += "</ARRAY></DICT>";
    EXPECT_EQ(decode(ap_b64(nested), kMaxAppearanceBytes).error(), "the appearance nests objects more than 64 deep");
}

TEST(AppearanceRoundTrip, WrittenTreeReadsBack) {
    auto doc = dovel_forms::read::testing::doc_of({
        {10, "<< /N 11 0 R /D << /On 11 0 R >> >>"},
        {11, "<< /Length 9 /Subtype /Form /BBox [0 0 10.5 -2] /Resources << /Font << /F 12 0 R >> >> >>\n"
             "stream\nq 1 0 0 Q\nendstream"},
        {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Flag true /Nothing null >>"},
    });
    Writer w(doc);
    ASSERT_TRUE(w.dict(std::string_view("AP"), *doc.get(10, 0)->as_dict(), 0));
    auto node = decode(ap_b64(w.out), kMaxAppearanceBytes);
    ASSERT_TRUE(node) << node.error() << "\n" << w.out;
    // A second, empty document, so the objects found below can only come from the XML and not from
    // the source.
    auto target = dovel_forms::read::testing::doc_of({});
    const Object ap = materialize(*node, target);
    ASSERT_TRUE(ap.as_dict() && ap.as_dict()->get("N")) << w.out;
    auto n = target.resolve(*ap.as_dict()->get("N"));
    ASSERT_TRUE(n->as_stream()) << w.out;
    ASSERT_TRUE(n->as_stream()->dict.get("BBox") && n->as_stream()->dict.get("Resources")) << w.out;
    const auto data = n->as_stream()->data.view();
    EXPECT_EQ(std::string(data.begin(), data.end()), "q 1 0 0 Q");
    std::vector<std::uint8_t> bbox;
    // Serializing compares the whole array at once, including that 0 and -2 come back without a
    // decimal point.
    dovel_cos::writer::serialize(*n->as_stream()->dict.get("BBox"), bbox);
    EXPECT_EQ(std::string(bbox.begin(), bbox.end()), "[0 0 10.5 -2]");
    const Object* resources = n->as_stream()->dict.get("Resources");
    ASSERT_TRUE(resources->as_dict() && resources->as_dict()->get("Font")) << w.out;
    const Object* font = resources->as_dict()->get("Font")->as_dict()->get("F");
    ASSERT_TRUE(font && font->as_dict()) << w.out;
    EXPECT_EQ(font->as_dict()->name("BaseFont"), std::optional<std::string_view>("Helvetica"));
    EXPECT_FALSE(font->as_dict()->contains("Nothing"));
    // The element budget and the byte limit stop a write.
    Writer small(doc);
    // The tree needs more than three elements, so the budget runs out midway and dict must return
    // false.
    small.budget = 3;
    EXPECT_FALSE(small.dict(std::nullopt, *doc.get(10, 0)->as_dict(), 0));
    Writer tight(doc);
    tight.max_len = 10;
    EXPECT_FALSE(tight.dict(std::nullopt, *doc.get(10, 0)->as_dict(), 0));
}

}  // namespace
