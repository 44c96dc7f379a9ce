/*
 * Checks the XMP text functions by comparing text in with text out: escaping, the property table,
 * reading values, setting and removing them, and cutting out all uses of a name. Packet-level
 * tests wrap a body in packet(), write with set_property and read back with get_property, often
 * passing one result on to the next call. An empty value asks set_property for a removal, and an
 * empty optional from it means that nothing was changed. The remove_all tests rest on that:
 * remove_repeatedly calls it until it gives nothing, and serves as the reference for fixed and
 * random texts.
 */
#include "organize/xmp.h"

#include <gtest/gtest.h>

#include <random>

#include "organize/pdfx.h"

namespace xmp_test {
namespace {

using namespace dovel_organize::xmp;
using dovel_organize::pdfx::esc;

constexpr std::string_view kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
constexpr std::string_view kTail = "</rdf:RDF></x:xmpmeta>\n   \n<?xpacket end=\"w\"?>";

std::string packet(std::string_view body) {
    return std::string(kHead) + std::string(body) + std::string(kTail);
}

TEST(XmpEscape, DropsControlsAndEscapesMarkup) {
    EXPECT_EQ(esc("\fR&D <\"x\">"), "R&amp;D &lt;&quot;x&quot;&gt;");
    // Tab, newline and carriage return are the controls XML 1.0 allows, so they stay. The
    // apostrophe stays too, so a value for a single-quoted attribute needs one more escape, as
    // AttributesRewrittenOrMovedToElements expects.
    EXPECT_EQ(esc("a\tb\nc\rd'e"), "a\tb\nc\rd'e");
    EXPECT_EQ(esc("x\xC2\x85y\xEF\xBF\xBEz\xEF\xBF\xBF\x7F"), "xyz");
    EXPECT_EQ(esc("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(XmpProperty, Table) {
    EXPECT_EQ(property("Title")->name, "dc:title");
    EXPECT_EQ(property("Title")->form, Form::Alt);
    EXPECT_EQ(property("Author")->form, Form::Seq);
    EXPECT_EQ(property("Subject")->name, "dc:description");
    EXPECT_EQ(property("Creator")->namespace_, kXmpUri);
    EXPECT_EQ(property("Keywords")->name, "pdf:Keywords");
    EXPECT_EQ(property("Producer")->namespace_, kPdfUri);
    EXPECT_EQ(kDcUri.size(), 32u);
    EXPECT_EQ(kPdfxUri.size(), 29u);
    // Names match by exact case: Title has an entry, title has none.
    for (auto k : {"CreationDate", "ModDate", "Trapped", "title", "Custom"}) {
        EXPECT_FALSE(property(k).has_value()) << k;
    }
}

TEST(XmpRead, LanguageAlternativesListsAndAttributes) {
    // The body sets traps for a loose search: dc:titles comes before dc:title and shares its
    // beginning, the x-default title is not the first one, and one creator is blank.
    auto p = packet(
        "<rdf:Description rdf:about=\"\" pdf:Producer='A &amp; B' "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:titles>not me</dc:titles>"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"en\">English</rdf:li>"
        "<rdf:li xml:lang=\"x-default\"> Default </rdf:li></rdf:Alt></dc:title>"
        "<dc:creator><rdf:Seq><rdf:li>Ann &#x1F600;</rdf:li><rdf:li>  </rdf:li>"
        "<rdf:li>Bob &lt;b&gt;</rdf:li></rdf:Seq></dc:creator>"
        "<dc:description><rdf:Alt><rdf:li xml:lang='de'>Erste</rdf:li>"
        "<rdf:li xml:lang='fr'>Second</rdf:li></rdf:Alt></dc:description>"
        "<pdf:Keywords/>"
        "<pdf:Trapped></pdf:Trapped>"
        "</rdf:Description>");
    EXPECT_EQ(get_property(p, "dc:title", Form::Alt), "Default");
    // Items are joined with a semicolon and a blank, the blank item adds no separator, and
    // references are decoded: 1F600 becomes four UTF-8 bytes.
    EXPECT_EQ(get_property(p, "dc:creator", Form::Seq), "Ann \xF0\x9F\x98\x80; Bob <b>");
    EXPECT_EQ(get_property(p, "dc:description", Form::Alt), "Erste");
    EXPECT_EQ(get_property(p, "pdf:Producer", Form::Text), "A & B");
    // An empty element, in either spelling, reads like a missing one: the answer is nullopt and
    // not an empty string.
    EXPECT_EQ(get_property(p, "pdf:Keywords", Form::Text), std::nullopt);
    EXPECT_EQ(get_property(p, "pdf:Trapped", Form::Text), std::nullopt);
    EXPECT_EQ(get_property(p, "xmp:CreatorTool", Form::Text), std::nullopt);
}

TEST(XmpRead, Spans) {
    // The first pdf:Producer sits inside the value of x, with a quote and not white space before
    // it, so it is no attribute. The real one has blanks around its equals sign, which are
    // allowed.
    std::string p = "<a x=\"pdf:Producer='no'\" pdf:Producer = 'yes'><dc:titleX>1</dc:titleX>"
                    "<dc:title>2</dc:title></a>";
    auto a = attribute_span(p, "pdf:Producer");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(p.substr(a->value_start, a->value_end - a->value_start), "yes");
    EXPECT_EQ(a->quote, '\'');
    EXPECT_EQ(p[a->start - 1], '"');  // the blank before the name belongs to it
    auto e = element_span(p, "dc:title");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(p.substr(e->start, e->end - e->start), "<dc:title>2</dc:title>");
    EXPECT_FALSE(element_span("<dc:title>open", "dc:title").has_value());
    EXPECT_FALSE(element_span("<dc:title", "dc:title").has_value());
    EXPECT_FALSE(attribute_span("pdf:Producer='x'", "pdf:Producer").has_value());  // offset 0
    EXPECT_FALSE(attribute_span("<a pdf:Producer='x>", "pdf:Producer").has_value());
}

TEST(XmpRead, Unescape) {
    struct Case {
        std::string_view in, out;
    };
    // A reference that cannot be decoded stays as written: D800 is a surrogate, and 110000 lies
    // above the last code point, 10FFFF. The literal before AA is split because a hex escape takes
    // in every hex digit after it, and A is one. The NUL case gives its length, as a view made
    // from a plain literal would end at the NUL and be empty.
    for (auto [in, out] : std::vector<Case>{
             {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
             {"&#x1F600;&#65;&#X41;", "\xF0\x9F\x98\x80" "AA"},
             {"&#xD800;", "&#xD800;"},
             {"&#;", "&#;"},
             {"&nbsp;", "&nbsp;"},
             {"&#00000000065;", "&#00000000065;"},  // a 12-byte body
             {"&#0000000065;", "A"},                // 11 bytes
             {"&#x110000;", "&#x110000;"},
             {"&#0;", std::string_view("\0", 1)},
             {"a & b", "a & b"},
             {"&amp", "&amp"},
         }) {
        EXPECT_EQ(unescape(in), out) << in;
    }
}

TEST(XmpRead, Items) {
    // Self-closed items count, with empty text. The longer name rdf:liX and the last item, which
    // has no end tag, do not, which leaves three.
    auto items = list_items("<rdf:li/><rdf:liX>no</rdf:liX><rdf:li xml:lang=\"en\"/>"
                            "<rdf:li xml:lang='de'>t</rdf:li><rdf:li>open");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].lang.has_value());
    EXPECT_EQ(items[1].lang, "en");
    EXPECT_EQ(items[1].text, "");
    EXPECT_EQ(items[2].lang, "de");
    EXPECT_EQ(items[2].text, "t");
    EXPECT_EQ(text_value(" <b>x</b> "), std::nullopt);
    EXPECT_EQ(text_value(" a&amp;b "), "a&b");
}

TEST(XmpWrite, SetReplacesInsertsAndRemoves) {
    auto p = packet("<rdf:Description rdf:about='uuid:\"1\"'>"
                    "<pdf:Keywords></pdf:Keywords></rdf:Description>");
    auto k = set_property(p, "pdf:Keywords", kPdfUri, Form::Text, "a<b");
    ASSERT_TRUE(k.has_value());
    EXPECT_NE(k->find("<pdf:Keywords>a&lt;b</pdf:Keywords>"), std::string::npos);
    EXPECT_EQ(get_property(*k, "pdf:Keywords", Form::Text), "a<b");
    // Everything outside the element is unchanged.
    EXPECT_EQ(k->substr(0, p.find("<pdf:Keywords>")), p.substr(0, p.find("<pdf:Keywords>")));
    EXPECT_TRUE(k->ends_with(kTail));

    // dc:title is absent, so a new rdf:Description goes in before the closing rdf:RDF tag. It
    // repeats the rdf:about of the existing one, so that both describe the same resource. The old
    // value held double quotes inside single quotes; the new attribute is double-quoted, so they
    // have to be escaped there.
    auto t = set_property(*k, "dc:title", kDcUri, Form::Alt, "T");
    ASSERT_TRUE(t.has_value());
    EXPECT_NE(t->find("<rdf:Description rdf:about=\"uuid:&quot;1&quot;\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
                      "<rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"
                      "</rdf:Description>\n</rdf:RDF>"),
              std::string::npos);
    auto removed = set_property(*t, "dc:title", kDcUri, Form::Alt, "");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(get_property(*removed, "dc:title", Form::Alt), std::nullopt);
    // Removing what is not there changes nothing and gives nullopt. The next check gets the same
    // answer for another cause: without a closing rdf:RDF tag there is no place to insert.
    EXPECT_EQ(set_property(*removed, "dc:title", kDcUri, Form::Alt, ""), std::nullopt);
    EXPECT_EQ(set_property("<x>no rdf end</x>", "dc:title", kDcUri, Form::Alt, "T"),
              std::nullopt);
}

TEST(XmpWrite, AttributesRewrittenOrMovedToElements) {
    auto p = packet("<rdf:Description rdf:about='' pdf:Producer='P' dc:title=\"old\"/>");
    // A Text value is rewritten inside its attribute. The single quotes around it stay, so the
    // apostrophe has to become a reference or it would end the value early.
    auto prod = set_property(p, "pdf:Producer", kPdfUri, Form::Text, "it's");
    ASSERT_TRUE(prod.has_value());
    EXPECT_NE(prod->find("pdf:Producer='it&apos;s'"), std::string::npos);
    EXPECT_EQ(get_property(*prod, "pdf:Producer", Form::Text), "it's");
    auto title = set_property(p, "dc:title", kDcUri, Form::Alt, "New");
    ASSERT_TRUE(title.has_value());
    EXPECT_NE(title->find("pdf:Producer='P'/>"), std::string::npos);  // attribute and blank gone
    EXPECT_NE(title->find("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">New</rdf:li>"
                          "</rdf:Alt></dc:title></rdf:Description>\n</rdf:RDF>"),
              std::string::npos);
    auto removed = set_property(p, "pdf:Producer", kPdfUri, Form::Text, "");
    ASSERT_TRUE(removed.has_value());
    EXPECT_NE(removed->find("rdf:about='' dc:title=\"old\"/>"), std::string::npos);
}

TEST(XmpWrite, RemovingTwiceRemovesOnePerCall) {
    auto p = packet("<pdfaid:part>1</pdfaid:part><pdfaid:part>2</pdfaid:part>");
    // Duplicates go from the front, one per call, so the second value is what is left to read.
    auto once = set_property(p, "pdfaid:part", "", Form::Text, "");
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(get_property(*once, "pdfaid:part", Form::Text), "2");
}

TEST(XmpPrefix, BindsElsewhere) {
    // The prefix may be bound only to its own URI, in either quote style. An empty URI counts as
    // bound elsewhere, and so does a value without a closing quote, even when its characters
    // match. A longer prefix such as pdfxid and a name without an equals sign are no binding.
    EXPECT_FALSE(binds_prefix_elsewhere("<a xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\"/>"));
    EXPECT_FALSE(binds_prefix_elsewhere("<a xmlns:pdfx = 'http://ns.adobe.com/pdfx/1.3/'/>"));
    EXPECT_TRUE(binds_prefix_elsewhere("<a xmlns:pdfx=\"urn:other\"/>"));
    EXPECT_TRUE(binds_prefix_elsewhere("<a xmlns:pdfx=''/>"));
    EXPECT_TRUE(binds_prefix_elsewhere("<a xmlns:pdfx='http://ns.adobe.com/pdfx/1.3/"));
    EXPECT_FALSE(binds_prefix_elsewhere("<a xmlns:pdfxid=\"urn:other\"/>"));
    EXPECT_FALSE(binds_prefix_elsewhere("<a xmlns:pdfx urn/>"));
}

// The repeated single removal that remove_all stands for.
std::optional<std::string> remove_repeatedly(std::string p, std::string_view name) {
    bool any = false;
    // Each round hands over the whole text again, so a name that comes together from both sides of
    // a cut is found too. The loop ends when set_property has nothing left to remove.
    while (auto next = set_property(p, name, "", Form::Text, "")) {
        p = std::move(*next);
        any = true;
    }
    if (!any) return std::nullopt;
    return p;
}

TEST(XmpRemoveAll, SameAsRepeatedRemoval) {
    // In the third text the cut of the middle attribute joins pdfaid:pa and rt into a new
    // pdfaid:part with the value 2, which must go as well.
    std::vector<std::string> cases = {
        packet("<rdf:Description pdfaid:part=\"1\" pdfaid:conformance='B' x='y'/>"),
        packet("<pdfaid:part>1</pdfaid:part> <pdfaid:part/>\n<pdfaid:part>3</pdfaid:part>"),
        "<a pdfaid:pa pdfaid:part=\"1\"rt=\"2\"/>",
        "<a pdfaid:part  = pdfaid:part=\"1\"\"2\"/>",
        "<a pdfaid:part=\" pdfaid:part='1'\"/>",
        "<pdfaid:pa<pdfaid:part/>rt/> <pdfaid:part>x</pdfaid:part>",
        "<pdfaid:part>x</pdfaid:part><pdfaid:part>unclosed",
        "no such thing",
        "<a\xE3\x80\x80pdfaid:part='1'/>",  // U+3000 before the name
    };
    // Cuts of attributes that change elements: an element made by a join
    // (it swallows the next attribute before that one is cut), a `/>`, an
    // end tag and a `>` moved by a join; a name, white space and `=` far
    // before the cut; white space finished by a join.
    EXPECT_EQ(remove_all("< x='1'x x='1'x></x>", "x"), "");
    // An element cut right before the resume point: the search still sees
    // the white space before the name there.
    EXPECT_EQ(remove_all("<\tx=\tx='<x\t''/x><x/>'", "x"), "<");
    // A long run of white space before a name the search resumes at goes
    // with its attribute.
    const std::string run(20, ' ');
    // In the first text the cut of the inner attribute leaves the outer name directly before ='2'.
    // That makes a new attribute, and all 20 blanks before it go with it.
    for (std::string c : {"<a" + run + "p:art p:art='1'='2'/>", "<a" + run + "p:a p:art='1'rt='2'/>",
                          "<a" + run + "p:art" + run + "p:art='1'= '2'/>"}) {
        EXPECT_EQ(remove_all(c, "p:art"), "<a/>") << c;
    }
    for (std::string c : {"<p:a p:art='1'rt p:art='1'rt></p:art>",
                          "<p:a p:art='v'rt p:art='1'</p:art></p:art>",
                          "<p:art/ p:art='x'>", "<p:art>x</p:a p:art='1'rt>",
                          "<p:art p:art='>'/>", "<p:art p:art='>' p:art='>' x='>'>",
                          "< p:art= p:art= p:art=",
                          "< p:art=\xE3\x80 p:art=''\x80\"\"",
                          "<x p:art\xE3\x80 p:art='1'\x80= '2'/>"}) {
        EXPECT_EQ(remove_all(c, "p:art"), remove_repeatedly(c, "p:art")) << c;
    }
    for (const auto& c : cases) {
        EXPECT_EQ(remove_all(c, "pdfaid:part"), remove_repeatedly(c, "pdfaid:part")) << c;
    }
    // Random texts over a small alphabet that makes joins likely.
    std::mt19937 rng(20);
    // p:a and rt join into the name, and loose quotes and brackets make broken markup common.
    // std::mt19937 with a fixed seed and a plain remainder gives the same texts with each standard
    // library, so a failing text comes up again.
    const std::vector<std::string> atoms = {"<", ">", "/", " ", "=", "'", "\"", "p:a", "rt",
                                            "p:art", "</p:art>", "<p:art", "x", "<p:art>"};
    for (int round = 0; round < 3000; ++round) {
        std::string t;
        int n = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) t += atoms[rng() % atoms.size()];
        EXPECT_EQ(remove_all(t, "p:art"), remove_repeatedly(t, "p:art")) << t;
    }
}

// Long runs of cuts done in place: cuts shorter than the look-behind (the
// moved bytes overlap), wide white space split by a cut, and the in-place
// form agreeing with the copying one.
TEST(XmpRemoveAll, LongTextsCutInPlace) {
    std::mt19937 rng(21);
    // E3 80 and 80 are the two pieces of U+3000, so this white space exists only where they meet,
    // from the start or after a cut.
    const std::vector<std::string> atoms = {"<p:art/>", "<p:art>", "</p:art>", "<p:a", "rt",
                                            " p:art='1'", " p:art=", "'v'", "\xE3\x80", "\x80",
                                            "\xC2\x85", "<", ">", "/", " ", "x"};
    for (int round = 0; round < 400; ++round) {
        std::string t;
        int n = 50 + static_cast<int>(rng() % 200);
        for (int i = 0; i < n; ++i) t += atoms[rng() % atoms.size()];
        const auto want = remove_repeatedly(t, "p:art");
        EXPECT_EQ(remove_all(t, "p:art"), want) << t;
        std::string in_place = t;
        EXPECT_EQ(remove_all_in_place(in_place, "p:art"), want.has_value());
        EXPECT_EQ(in_place, want.value_or(t)) << t;
    }
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "<p:art/>";
    std::string in_place = many + "<p:art x='1'>y</p:art>";
    EXPECT_TRUE(remove_all_in_place(in_place, "p:art"));
    EXPECT_EQ(in_place, "");
    std::string none = "<q:art/>";
    EXPECT_FALSE(remove_all_in_place(none, "p:art"));
    // An empty name matches nothing, instead of matching at each position.
    EXPECT_FALSE(remove_all_in_place(none, ""));
    EXPECT_EQ(none, "<q:art/>");
}

}  // namespace
}  // namespace xmp_test
