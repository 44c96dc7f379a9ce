/*
 * Checks the metadata search from the bottom up: normalising text, building a Search from
 * collected texts, matching values against it, and reading XML, text strings and XMP streams.
 * Table-driven cases pair an input with its exact result, while the Search tests also look at the
 * stored terms, runs and allowance. Matching spends allowance from the Search object, so tests
 * that depend on the balance set it themselves or start with a new object. The last test runs the
 * whole path, from a built PDF document through stream decoding and XML values to the answer.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/metadata.h"
#include "redact/test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_redact::metadata {
namespace {

using Texts = std::vector<std::string>;

TEST(MetadataNormalize, FoldsCaseCompatibilityFormsAndWhitespace) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // The sharp s stays as it is because text is lower-cased, not case-folded: folding would give
    // "ss". Whitespace alone normalises to an empty string, which is a result and not a failure.
    const std::vector<Case> cases = {
        {"Jane  DOE", "jane doe"},
        {"  \t jane\n doe \r\n", "jane doe"},
        {"\xEF\xAC\x81le", "file"},                             // the fi ligature
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "ab"},                     // full-width A B
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // capital sigma always gives small sigma
        {"\xE3\x80\x80x\xE3\x80\x80y", "x y"},                  // ideographic spaces
        {"", ""},
        {"   ", ""},
        {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

// Each character grows elevenfold, from 3 bytes to 33, so the constant 64 decides for short
// inputs: three characters fit (99 of 100 bytes), four don't (132 of 112).
TEST(MetadataNormalize, GivesUpPastFourTimesTheInputPlus64) {
    // U+FDFA (3 bytes) expands to 18 characters, 33 bytes of UTF-8.
    std::string few;
    for (int i = 0; i < 2; ++i) few += "\xEF\xB7\xBA";  // 66 bytes out, limit 4 * 6 + 64 = 88
    EXPECT_TRUE(normalize(few).has_value());
    std::string many;
    // The 1,800 UTF-16 units pass the stage limit of 2 * 1,264 + 300 = 2,828, so it is the check
    // on the finished bytes that refuses this input.
    for (int i = 0; i < 100; ++i) many += "\xEF\xB7\xBA";  // 3,300 bytes out, limit 1,264
    EXPECT_FALSE(normalize(many).has_value());
}

TEST(MetadataSearch, BuildsEmptyEverythingOrTerms) {
    EXPECT_TRUE(Search(Texts{}, true).is_empty());
    EXPECT_TRUE(Search(Texts{}, false).is_everything());
    // No text here has the two alphanumeric characters a term needs, and the list is complete, so
    // nothing can match.
    EXPECT_TRUE(Search(Texts{"a", "-", " "}, true).is_empty());
    // The same lack of terms with an incomplete list must give Everything, not Empty.
    EXPECT_TRUE(Search(Texts{"a"}, false).is_everything());
    const Search ab(Texts{"ab"}, true);
    ASSERT_NE(ab.terms(), nullptr);
    EXPECT_EQ(ab.terms()->terms, Texts{"ab"});
    // Two characters are enough for a term but not for a squeezed term, which needs three.
    EXPECT_TRUE(ab.terms()->squeezed_terms.empty());
    const Search jane(Texts{"Jane  DOE", "jane doe"}, true);
    ASSERT_NE(jane.terms(), nullptr);
    // Both texts normalise to "jane doe", so terms and runs appear once. The whole text comes
    // before its words.
    EXPECT_EQ(jane.terms()->terms, (Texts{"jane doe", "jane", "doe"}));
    EXPECT_EQ(jane.terms()->squeezed_terms, (Texts{"janedoe", "jane", "doe"}));
    ASSERT_EQ(jane.terms()->runs.size(), 1u);
    EXPECT_EQ(jane.terms()->allowance, kAllowance);
}

TEST(MetadataSearch, LimitsTextLengthAndTermCount) {
    EXPECT_FALSE(Search(Texts{std::string(4096, 'a')}, true).is_everything());
    // The limit is 4,096 characters, counted after normalisation, and one more turns the whole
    // search into Everything.
    EXPECT_TRUE(Search(Texts{std::string(4097, 'a')}, true).is_everything());
    // Trailing whitespace is not a character of the normalised text.
    EXPECT_FALSE(Search(Texts{std::string(4096, 'a') + "   "}, true).is_everything());
    Texts many;
    // Each text is a single word, so its whole-text term and its word term are the same and it
    // adds one term. The loop therefore fills the limit of 20,000 exactly.
    for (int i = 0; i < 20000; ++i) many.push_back(fmt::format("w{:05}", i));
    many.push_back("w00001");  // a duplicate doesn't count
    EXPECT_FALSE(Search(many, true).is_everything());
    many.push_back("w20000");
    EXPECT_TRUE(Search(many, true).is_everything());
}

TEST(MetadataSearch, RunsKeepWordStartsOfTheSqueezedText) {
    const metadata::Run r("dr. j. smith, 12 may");
    EXPECT_EQ(r.squeezed, "drjsmith12may");
    std::vector<bool> expected(r.squeezed.size() + 1, false);
    // Offsets of d, j, s, 1 and m in "drjsmith12may", the first letters of the words, and 13 for
    // the end of the text.
    for (std::size_t i : {0u, 2u, 3u, 8u, 10u, 13u}) expected[i] = true;
    EXPECT_EQ(r.starts, expected);
    const metadata::Run multibyte("\xC3\xA9t\xC3\xA9 x");  // été x
    // Each é takes two bytes, so the flags cover six bytes and the end. Only the first é, the x
    // and the end are word starts.
    EXPECT_EQ(multibyte.starts, (std::vector<bool>{true, false, false, false, false, true, true}));
}

TEST(MetadataSearch, MentionsAndWithin) {
    struct Case {
        Texts collected;
        std::string value;
        bool mentions;
        bool within;
    };
    // "j. sm" fails within because "jsm" ends inside "smith". "JS" is a term yet too short for
    // within, and "J.S." gives only the term "j.s.", which "js" doesn't contain. "doe, jane" is
    // found by its words, though no run holds them in that order.
    const std::vector<Case> cases = {
        {{"Dr. J. Smith, 12 May"}, "j. smith", true, true},
        {{"Dr. J. Smith, 12 May"}, "j. sm", false, false},
        {{"j smith"}, "JSmith", true, true},
        {{"smith"}, "mit", false, false},
        {{"ann"}, "planning", true, false},
        {{"JS"}, "JS", true, false},
        {{"J.S."}, "JS", false, false},
        {{"\xEF\xAC\x81le"}, "FILE", true, true},
        {{"Jane Doe"}, "doe, jane", true, false},
        {{"Jane Doe"}, "Nothing here", false, false},
        {{"Jane Doe"}, "ane do", false, false},
        {{"Mr. Jane Doe"}, "Jane-Doe", true, true},
    };
    for (const Case& c : cases) {
        // A new Search for each case, so no case runs on an allowance that others have spent.
        Search s(c.collected, true);
        ASSERT_NE(s.terms(), nullptr) << c.value;
        EXPECT_EQ(s.mentions(c.value), c.mentions) << c.collected[0] << " / " << c.value;
        EXPECT_EQ(s.within(c.value), c.within) << c.collected[0] << " / " << c.value;
        EXPECT_EQ(s.holds(c.value), c.mentions || c.within) << c.value;
    }
}

TEST(MetadataSearch, EmptyAnswersNoEverythingYes) {
    Search empty(Texts{}, true);
    Search everything(Texts{}, false);
    EXPECT_FALSE(empty.holds("Jane"));
    // The state answers before the value is looked at, so even an empty value matches.
    EXPECT_TRUE(everything.holds(""));
    EXPECT_TRUE(everything.holds("x"));
}

TEST(MetadataSearch, SpentAllowanceAnswersYes) {
    Search s(Texts{"Jane Doe"}, true);
    s.terms_mut()->allowance = 10;
    // cost of "nothing" (7 bytes) x 6 terms is more than 10
    EXPECT_TRUE(s.mentions("nothing"));
    // The 10 units left are taken although they don't cover the cost of 42, so the next value with
    // a cost fails too.
    EXPECT_EQ(s.terms()->allowance, 0u);
    EXPECT_TRUE(s.within("nothing"));
    // a value of no bytes costs nothing
    EXPECT_FALSE(s.mentions(""));
    Search fresh(Texts{"Jane Doe"}, true);
    EXPECT_FALSE(fresh.mentions("nothing"));
    // Three terms and three squeezed terms, each charged the 7 bytes of the value: 42 in all.
    EXPECT_EQ(fresh.terms()->allowance, kAllowance - 7 * 6);
}

TEST(MetadataSearch, UnnormalisableValuesCountAsMatches) {
    std::string huge;
    for (int i = 0; i < 100; ++i) huge += "\xEF\xB7\xBA";
    Search s(Texts{"Jane Doe"}, true);
    EXPECT_TRUE(s.mentions(huge));
    EXPECT_TRUE(s.within(huge));
    // One text that can't be normalised is enough to make the whole search match everything.
    EXPECT_TRUE(Search(Texts{huge}, true).is_everything());
}

TEST(MetadataXml, ListsEveryVisibleValue) {
    const std::string xml =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns=\"urn:default\">"
        "<rdf:Description rdf:about=\"\" dc:title='Jane &amp; Co'>  <dc:creator>Jane&#x20;Doe</dc:creator>"
        "<!-- a note --><![CDATA[raw <b>]]><?app hidden text?></rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?> tail";
    // Values come in document order with entities decoded. Namespace declarations, xpacket
    // instructions, the empty rdf:about and the blanks between elements give no entry, while the
    // space before "tail" is kept.
    EXPECT_EQ(xml_values(xml), (Texts{"Jane & Co", "Jane Doe", " a note ", "raw <b>", "app hidden text", " tail"}));
}

TEST(MetadataXml, EdgeCasesOfTheScan) {
    struct Case {
        std::string xml;
        Texts values;
    };
    // Constructs left open at the end of the input still give their content. Quoted strings count
    // without an attribute name too, and only the exact target xpacket is skipped: xpacketx is
    // listed.
    const std::vector<Case> cases = {
        {"", {}},
        {"plain", {"plain"}},
        {"<a b='unterminated", {"unterminated"}},
        {"<![CDATA[open", {"open"}},
        {"<!--open", {"open"}},
        {"<a xmlns:p='urn:p' p:x='v'/>", {"v"}},
        {"<a xmlns='urn:p' / 'after slash'>", {"after slash"}},
        {"<a x=\"1\" \"2\">", {"1", "2"}},
        {"<? xpacket x?><?xpacketx y?>", {"xpacketx y"}},
        {"a<b>c", {"a", "c"}},
        {"<a>&lt;x&gt;</a>", {"<x>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_values(c.xml), c.values) << c.xml;
}

TEST(MetadataXml, Unescape) {
    struct Case {
        std::string in, out;
    };
    // References to 0, to a surrogate, past U+10FFFF or without digits stay as written, as do
    // unknown names, names in capitals and ones without a semicolon.
    const std::vector<Case> cases = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#65;&#x41;&#X41;&#0065;", "AAAA"},
        {"&#0;&#xD800;&#;&#x;&#x110000;&#99999999999;", "&#0;&#xD800;&#;&#x;&#x110000;&#99999999999;"},
        {"&LT;&lt&unknown;", "&LT;&lt&unknown;"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&&amp;", "&&"},
    };
    for (const Case& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

TEST(MetadataText, TextStringsAndXmpBytes) {
    // The length is given because the literal contains zero bytes. After the mark, 00 D8 is an
    // unpaired surrogate and becomes U+FFFD, and the odd last byte C is dropped.
    EXPECT_EQ(text_string(PdfString::from_bytes(std::string_view("\xFF\xFE" "A\0B\0\0\xD8" "C", 9))), "AB\xEF\xBF\xBD");
    EXPECT_EQ(text_string(PdfString::from_bytes(std::string_view("\xFE\xFF\0J", 4))), "J");
    EXPECT_EQ(text_string(PdfString::from_bytes("plain")), "plain");
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Unlike text_string, this reader refuses odd lengths and unpaired surrogates instead of
    // repairing them. A literal U+FFFD in valid UTF-8 must still pass, since it is no sign of a
    // decoding error.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBFok", "ok"},
        {std::string("\xFE\xFF\0o\0k", 6), "ok"},
        {std::string("\xFF\xFEo\0k\0", 6), "ok"},
        {std::string("\0o\0k", 4), "ok"},
        {std::string("o\0k\0", 4), "ok"},
        {std::string("\0\0", 2), std::string("\0\0", 2)},
        {std::string("\xFE\xFF\0o\0", 5), std::nullopt},         // odd length
        {std::string("\xFE\xFF\xD8\0\0o", 6), std::nullopt},     // unpaired surrogate
        {"\xC3(", std::nullopt},                                 // invalid UTF-8
        {"\xED\xA0\x80", std::nullopt},                          // an encoded surrogate
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                        // U+FFFD itself is fine
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xmp_text_of(bytes(c.in)), c.out);
}

TEST(MetadataXmp, StreamsReadOrCountAsMentions) {
    auto b = test_util::one_page("");
    const std::string xmp = "<x:xmpmeta><dc:creator>Dr. J. Smith</dc:creator><!-- Jane --></x:xmpmeta>";
    b.stream(10, "/Type /Metadata /Subtype /XML", xmp);
    // Valid hex data, so that the number of filters is the reason for refusing this stream.
    b.stream(11, "/Filter [/ASCIIHexDecode /ASCIIHexDecode]", "3c3e>");
    b.stream(12, "/Filter /ASCIIHexDecode", "zz>");
    b.stream(13, "", "<a>other</a>");
    b.object(14, "(not a stream)");
    const auto doc = test_util::open_built(b);
    auto ref = [](std::uint32_t n) { return Object::reference(n, 0); };
    Search smith(Texts{"j smith"}, true);
    EXPECT_TRUE(smith.xmp(doc, ref(10)));   // "Dr. J. Smith" holds the term
    Search jane(Texts{"Jane"}, true);
    EXPECT_TRUE(jane.xmp(doc, ref(10)));    // comments are searched
    Search dr(Texts{"Ward Smith"}, true);
    EXPECT_FALSE(dr.xmp(doc, ref(13)));
    EXPECT_TRUE(dr.xmp(doc, ref(11)));      // two filters
    EXPECT_TRUE(dr.xmp(doc, ref(12)));      // undecodable
    EXPECT_TRUE(dr.xmp(doc, ref(14)));      // not a stream
    // Stream 11 can't be read, yet an Empty search says no, because its state is tested before the
    // stream.
    EXPECT_FALSE(Search(Texts{}, true).xmp(doc, ref(11)));
    EXPECT_TRUE(Search(Texts{}, false).xmp(doc, ref(13)));
    EXPECT_EQ(xmp_text(doc, ref(13)), "<a>other</a>");
    // The missing text is what makes the search above count stream 11 as a match.
    EXPECT_FALSE(xmp_text(doc, ref(11)).has_value());
}

}  // namespace
}  // namespace dovel_redact::metadata
