// The XML reader's own reading of a text against the reference reading
// through pugixml's tree: the same answer, fault and message, and the same
// records field by field, for hand-written texts, thousands of generated and
// mutated ones, and the XFA packets of the corpus's form files.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"
#include "xfa/corpus_testing.h"
#include "xfa/packets.h"
#include "xfa/xml.h"
#include "xfa/xml_testing.h"

namespace {

using dovel_xfa::xml::Document;
using dovel_xfa::xml::Options;
using dovel_xfa::xml_testing::readings_differ;

// The option sets the callers read with.
std::vector<Options> option_sets() {
    std::vector<Options> out(4);
    out[1].declared_prefixes = true;
    out[2].max_depth = 3;
    out[3].max_nodes = 6;
    out[3].watch = 5;
    return out;
}

void expect_same_readings(const std::string& text) {
    for (const Options& o : option_sets()) {
        const std::string diff = readings_differ(text, o);
        EXPECT_EQ(diff, "") << "text: " << text;
    }
}

const std::vector<std::string>& hand_written() {
    static const std::vector<std::string> texts = {
        "<r/>",
        " \n<r/>\n ",
        "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c -->\n<r>t</r>\n<?p?>",
        "<r a='1' b=\"2\">t<e/>u<![CDATA[c]]><f x='&lt;'>v&amp;w</f>  </r>",
        "<x:r xmlns:x='u' xmlns='d'><x:a y:k='1' xmlns:y='v'><b/>\r\n<c>one\r\ntwo</c></x:a><!-- n --><?p i?>z</x:r>",
        "<r>\r</r>",
        "<r>\r\r\n\n</r>",
        "<r a='\r\r\n\n\tx'/>",
        "<r a='a&#13;b&#10;c&#9;d'>a&#13;b&#13;&#10;c</r>",
        "<r>&#x10FFFF;&#65;&#x0041;&#0065;&#xD7FF;&#xE000;&#x80;&#xFFFD;&#x10000;</r>",
        "<r>&lt;&gt;&amp;&quot;&apos;</r><!-- after -->",
        "<r a='&lt;&gt;&amp;&quot;&apos;' b=\"x'y\" c='x\"y' d='' e='<>'/>",
        "<r><![CDATA[a\r\nb\rc&amp;]]><![CDATA[]]></r>",
        "<r>a<!--c-->b<?p x?>c<![CDATA[d]]>e</r>",
        "<r a = 'x' b ='y'\n\tc\r=\n'z' />",
        "<r\n/>",
        "<r></r >",
        "<r></r\n>",
        "<:r/>",
        "<r:/>",
        "<_r a.b='1' a-b='2' _='3' a:b:c='4'/>",
        "<\xc3\xa4 \xc3\xb6='\xc3\xbc'>\xc3\xbf</\xc3\xa4>",
        "<r><?xml a='?>'?></r>",
        "<r><!-->--></r>",
        "<r><!---></r>--></r>",
        "<r><?p?x?></r>",
        "<r xmlns='u' xmlns:p='v'><p:a xmlns=''/><b xmlns:p='w'><p:c/></b></r>",
        "<r xml:lang='en' xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
        "<xmlns:r/>",
        "<r a='1' b='2' c='3' d='4' e='5' f='6' g='7' h='8' i='9' j='10'/>",
        // Refused texts, and texts the reader leaves to pugixml.
        "<r a='x'b='y'/>",
        "<r a/>",
        "<r a=/>",
        "<r a=1/>",
        "<r a='1' a='2'/>",
        "<r a='1' b='1' c='1' d='1' e='1' f='1' g='1' h='1' i='1' c='2'/>",
        "<r xmlns:p='u' xmlns:p='v'/>",
        "<x:a/>",
        "<a q:k='1'/>",
        "<a><b xmlns:x='u'/><x:c/></a>",
        "<r 1a='x'/>",
        "<1r/>",
        "<-r/>",
        "<r/ >",
        "<r></ r>",
        "<r><a></A></r>",
        "<r><a></a b></r>",
        "<r><a></r>",
        "<r><a>",
        "<r",
        "<r a='",
        "<r><!-- x",
        "<r><![CDATA[x",
        "<r><? x?></r>",
        "<? x?><r/>",
        "<?1p?><r/>",
        "<r>&e;</r>",
        "<r>&#0;</r>",
        "<r>&#X41;</r>",
        "<!DOCTYPE r><r/>",
        "<r/><s/>",
        "<r/>x",
        "</r>",
        "<r>\x01</r>",
        "",
        "   ",
        "<a><b><c><d/></c></b></a>",
        // Names with their colons anywhere, and references near the two
        // most common ones.
        "<:a :b='1' c:='2' d::e='3' xmlns:f='u'><f:g:h/></:a>",
        "<r a='&gt;&lt;x&lt' />",
        "<r a='&lg;'/>",
        "<r>x&gt;&lt;&gt</r>",
        "<r>&lt;&gt;</r>",
        "<r>&lt</r>",
        "<r a='&l\t;'/>",
        // Names of letters longer than sixteen bytes, with other name bytes
        // and colons around the sixteenth, and at the text's end.
        "<abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ='1' abcdefghijklmnop:q='2' xmlns:abcdefghijklmnop='u'"
        " abcdefghijklmno:p='3' abcdefghijklmnopq7r.s-t_u='4' \xc3\xa9abcdefghijklmnopq='5'><abcdefghijklmnop:q/>"
        "<Z@/></abcdefghijklmnopqrstuvwxyz>",
        "<abcdefghijklmnopqrstuvwxyz/>",
        "<abcdefghijklmnopqrstuvwxyz:abcdefghijklmnopqrstuvwxyz xmlns:abcdefghijklmnopqrstuvwxyz='u'/>",
        "<a[b/>",
        "<a`b/>",
        "<a{b/>",
        // Values whose stops lie in the last bytes of their tag.
        "<r a='x&amp;' b='\t'/>",
        "<r><s a=\"&lt;\">t</s><s b='ab\ncd' c=''/></r>",
        "<r a='0123456789abcdef&amp;'/>",
    };
    return texts;
}

TEST(XfaXmlReader, HandWrittenTextsReadAsTheReferenceReadsThem) {
    for (const std::string& text : hand_written()) expect_same_readings(text);
}

// A text that reads builds no pugixml tree and points into the text it was
// given where its names and texts stand as written; a text the reader does
// not know to read is read through pugixml, which answers for it.
TEST(XfaXmlReader, TextsThatReadBuildNoParserTree) {
    struct Case {
        std::string text;
        std::uint64_t trees;
    };
    const std::vector<Case> cases = {
        {"<x:r xmlns:x='u'><a k='1' l='2'/>text &amp; more<x:b/></x:r>", 0},
        {"<r a='x\ty'><![CDATA[c]]></r>", 0},
        {"<r a='x'b='y'/>", 1},
        {"<r><a></b></r>", 1},
        {"<r a='1' a='2'/>", 1},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = Document::parser_trees();
        (void)Document::parse(c.text);
        EXPECT_EQ(Document::parser_trees() - before, c.trees) << c.text;
    }
}

// The references of a text and a start tag the reader reads are resolved
// by the reading alone; the tag scan checks them itself only where the
// reader gave up (and in the scan before a copy's reading).
TEST(XfaXmlReader, ReferencesTheReadingResolvesAreNotCheckedAgain) {
    struct Case {
        std::string text;
        bool held;
        std::uint64_t checked;
    };
    const std::vector<Case> cases = {
        {"<r a='&lt;' b='&#65;&amp;'>x &amp; y &#x42;<s c='&quot;'/></r>", true, 0},
        {"<r a='&lt;' b='&#65;&amp;'>x &amp; y &#x42;<s c='&quot;'/></r>", false, 6},
        {"<r><![CDATA[&]]>&gt;</r>", true, 0},
        // The reader gives up at the second tag: its references and the
        // ones after it are checked by the scan.
        {"<r a='&lt;'><s b='&amp;'c='&gt;'/>&lt;</r>", true, 3},
        {"<r>&lt;<s/>&bad;</r>", true, 1},
    };
    for (const Case& c : cases) {
        const auto owner = std::make_shared<const std::string>(c.text);
        Options options;
        if (c.held) options.owner = owner;
        const std::uint64_t before = Document::references_checked();
        (void)Document::parse(*owner, options);
        EXPECT_EQ(Document::references_checked() - before, c.checked) << c.text;
        EXPECT_EQ(readings_differ(c.text), "") << c.text;
    }
}

// A node's record holds its flags in the word of its attribute count: forty
// bytes for each node of a read text, and an attribute's record thirty-two.
TEST(XfaXmlReader, RecordsAreSmall) {
    EXPECT_EQ(sizeof(dovel_xfa::xml::tree::NodeRecord), 40u);
    EXPECT_EQ(sizeof(dovel_xfa::xml::tree::AttributeRecord), 32u);
    const auto d = Document::parse("<r xmlns='u' a='1'><s b='2'/>t</r>");
    ASSERT_TRUE(d.has_value());
    const auto& nodes = d->records().nodes;
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_TRUE(nodes[0].is_element && nodes[0].declares && nodes[0].attribute_count == 2);
    EXPECT_TRUE(nodes[1].is_element && !nodes[1].declares && nodes[1].attribute_count == 1);
    EXPECT_EQ(nodes[1].element, 1u);
    EXPECT_FALSE(nodes[2].is_element);
}

TEST(XfaXmlReader, RecordsPointIntoTheOwnersText) {
    const auto owner = std::make_shared<const std::string>(
        "<r a='plain' b='x&amp;y'>as written<s/>with &lt;<![CDATA[c\r\nd]]></r>");
    Options options;
    options.owner = owner;
    const auto d = Document::parse(*owner, options);
    ASSERT_TRUE(d.has_value());
    const auto inside = [&](std::string_view s) {
        return s.data() >= owner->data() && s.data() + s.size() <= owner->data() + owner->size();
    };
    const auto r = d->root();
    EXPECT_TRUE(inside(r.qname()));
    EXPECT_TRUE(inside(*r.attribute("a")));
    EXPECT_FALSE(inside(*r.attribute("b")));
    EXPECT_EQ(*r.attribute("b"), "x&y");
    std::vector<std::pair<std::string, bool>> texts;
    for (auto c = r.first_child(); c; c = c.next_sibling())
        if (c.is_text()) texts.emplace_back(std::string(c.text()), inside(c.text()));
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, bool>>{{"as written", true}, {"with <", false},
                                                                 {"c\nd", false}}));
    // Without the owner the records point into a copy.
    const auto copied = Document::parse(*owner);
    ASSERT_TRUE(copied.has_value());
    EXPECT_FALSE(inside(copied->root().qname()));
    EXPECT_EQ(dovel_xfa::xml_testing::records_differ(*d, *copied), "");
}

// Texts made from pieces of XML (names, values, references, line ends,
// comments, CDATA, processing instructions, stray markup) and the
// hand-written texts mutated byte by byte: every one reads as the reference
// reads it.
std::string generated(std::mt19937& rng) {
    // Pieces that read, and (picked less often) pieces that do not.
    static const std::vector<std::string> names = {"a", "b", "x:a", "p:b", "xmlns", "xmlns:p", "xml:lang",
                                                   "_c", ":d", "e.f-g", "\xc3\xa9", "a1", "xmlns:q", "q:k"};
    static const std::vector<std::string> bad_names = {"1n", "-n", "a b", "", ".n", "a'"};
    static const std::vector<std::string> values = {"1", "", "&amp;", "&lt;x&gt;", "&#65;&#x42;", "a\tb\r\nc\rd\ne",
                                                    "&#13;&#10;", "<", ">", "u", "v", "&quot;&apos;", "\r", "/"};
    static const std::vector<std::string> bad_values = {"&bad;", "&#0;", "&", "&#x110000;", "&lt"};
    static const std::vector<std::string> texts = {"t",        " ",      "\r\n",      "\r",       "&amp;",
                                                   "&#x41;",   "]]>",    ">",         "&#13;\r\n", "x&lt;y",
                                                   "\xe2\x82\xac", "\t\n", "&quot;&apos;", "&#xD;"};
    static const std::vector<std::string> bad_texts = {"&", "&#xD800;", "&e;", "\x01"};
    static const std::vector<std::string> other = {"<!-- c -->", "<![CDATA[d\r\ne]]>", "<?p x?>",  "<?xml v='1'?>",
                                                   "<!---->",    "<![CDATA[]]>",       "<?p?>",     "<!-- - -->"};
    static const std::vector<std::string> bad_other = {"<? p?>", "<!X>", "</z>", "<", ">", "<?1?>"};
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    auto pick_or = [&](const std::vector<std::string>& good, const std::vector<std::string>& bad) {
        return rng() % 40 == 0 ? pick(bad) : pick(good);
    };
    std::string out = rng() % 4 == 0 ? pick(other) : "";
    // One document element, mostly, holding the rest.
    out += rng() % 3 == 0 ? "<x:r xmlns:x='u' xmlns='d'>" : "<r>";
    std::vector<std::string> open{out.ends_with("<r>") ? "r" : "x:r"};
    const int items = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < items; ++i) {
        switch (rng() % 6) {
            case 0:
            case 1: {
                const std::string name = rng() % 8 == 0 ? pick_or(names, bad_names) : std::string(1, "abcp"[rng() % 4]);
                out += "<" + name;
                const int attrs = static_cast<int>(rng() % 4);
                for (int k = 0; k < attrs; ++k) {
                    out += rng() % 40 == 0 ? "" : std::string(" \t\r\n").substr(rng() % 4, 1);
                    out += pick_or(names, bad_names) + (rng() % 8 == 0 ? " = " : "=");
                    const char q = rng() % 2 ? '"' : '\'';
                    out += q + pick_or(values, bad_values) + q;
                }
                if (rng() % 3 == 0) {
                    out += rng() % 6 == 0 ? " />" : "/>";
                } else {
                    out += ">";
                    open.push_back(name);
                }
                break;
            }
            case 2:
                if (open.size() > 1) {
                    out += "</" + (rng() % 40 == 0 ? pick(names) : open.back()) + (rng() % 6 == 0 ? " >" : ">");
                    open.pop_back();
                }
                break;
            case 3:
                out += pick_or(texts, bad_texts);
                break;
            case 4:
                out += pick_or(other, bad_other);
                break;
            default:
                out += pick_or(texts, bad_texts) + pick(texts);
                break;
        }
    }
    while (!open.empty() && rng() % 64 != 0) {
        out += "</" + open.back() + ">";
        open.pop_back();
    }
    return out;
}

std::string mutated(std::string text, std::mt19937& rng) {
    static const std::string bytes = "<>/=\"'&;#x:?!-[] \t\r\nabAZ09.\xc3\xa9";
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < changes; ++i) {
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        const char b = bytes[rng() % bytes.size()];
        switch (rng() % 3) {
            case 0:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), b);
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1 + rng() % 3);
                break;
            default:
                if (at < text.size()) text[at] = b;
                break;
        }
    }
    return text;
}

TEST(XfaXmlReader, GeneratedAndMutatedTextsReadAsTheReferenceReadsThem) {
    std::mt19937 rng(20270105);
    std::size_t read = 0, read_alone = 0, refused = 0;
    const auto one = [&](const std::string& text) {
        expect_same_readings(text);
        const std::uint64_t trees = Document::parser_trees();
        const bool ok = Document::parse(text).has_value();
        (ok ? read : refused) += 1;
        if (ok && Document::parser_trees() == trees) ++read_alone;
    };
    for (int i = 0; i < 6000; ++i) one(generated(rng));
    for (int i = 0; i < 6000; ++i) one(mutated(generated(rng), rng));
    for (const std::string& text : hand_written())
        for (int i = 0; i < 60; ++i) one(mutated(text, rng));
    // Both kinds are well represented, and most texts that read are read
    // without pugixml.
    EXPECT_GT(read, 2000u);
    EXPECT_GT(read_alone, read * 9 / 10);
    EXPECT_GT(refused, 2000u);
    std::printf("%zu read (%zu without pugixml), %zu refused\n", read, read_alone, refused);
}

// The XFA packets of every form file of the corpus: the joined text and
// each packet alone.
TEST(XfaXmlReader, CorpusPacketsReadAsTheReferenceReadsThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, texts = 0;
    for (auto& [rel, doc] : dovel_xfa::corpus_testing::documents({"forms-xfa/", "forms-acro/"})) {
        const auto packets = dovel_xfa::packets::read_packets(doc);
        if (!packets || !*packets || (*packets)->text.empty()) continue;
        ++files;
        const std::string& text = (*packets)->text.str();
        std::vector<std::string_view> pieces{text};
        for (const auto& part : (*packets)->parts)
            if (part.begin <= part.end && part.end <= text.size())
                pieces.push_back(std::string_view(text).substr(part.begin, part.end - part.begin));
        for (std::string_view piece : pieces) {
            ++texts;
            for (const Options& o : option_sets()) {
                Options big = o;
                if (big.max_nodes == 6) big.max_nodes = dovel_xfa::xml::kNodeLimit;
                EXPECT_EQ(readings_differ(piece, big), "") << rel << " at " << piece.data() - text.data();
            }
        }
    }
    EXPECT_GT(files, 10u);
    std::printf("%zu files, %zu texts\n", files, texts);
}

}  // namespace
