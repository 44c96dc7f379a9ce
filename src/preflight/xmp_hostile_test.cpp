// Hostile metadata: deep nesting, many extension schemas, huge names,
// undeclared prefixes, document types, UTF-16 without a mark and many large
// metadata streams are skipped or reported within their limits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <span>

#include "cos/document/document.h"
#include "filters/test_util.h"
#include "preflight/test_docs.h"
#include "preflight/xmp.h"
#include "preflight/xmp_checks.h"
#include "preflight/xmp_extension.h"

namespace dovel_preflight::xmp_hostile {

using namespace dovel_preflight::test_docs;

// Opens the wrapper shared by the packets below and binds the rdf, xmp, pdfaExtension and
// pdfaSchema prefixes. A test that uses another prefix must declare it itself, or the packet is
// refused by the parser.
const std::string kHead = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                          "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
                          "xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
                          "xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/' "
                          "xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#'>";
const std::string kTail = "</rdf:RDF></x:xmpmeta>";

// Both counts stay 0 when the packet is refused, so a zero count means "no findings" only together
// with parsed being true.
struct Checked {
    bool parsed = false;
    std::size_t types = 0;
    std::size_t extension = 0;
};

Checked check(const std::string& text) {
    Checked out;
    const auto tree = xmp::parse(text);
    if (!tree) return out;
    out.parsed = true;
    out.types = type_findings(*tree, text, {3, 0}).size();
    xmp_extension::Findings f;
    xmp_extension::check(*tree, text, {3, 0}, f);
    out.extension = f.size();
    return out;
}

TEST(XmpHostile, Packets) {
    // Each pass adds two elements, so 10000 passes nest 20000 levels, far beyond the 1024 that the
    // parser accepts.
    std::string deep = "3";
    for (int i = 0; i < 10000; ++i) deep = "<rdf:Description><rdf:value>" + deep + "</rdf:value></rdf:Description>";
    EXPECT_FALSE(check(kHead + "<rdf:Description rdf:about=''><xmp:Rating>" + deep + "</xmp:Rating></rdf:Description>" +
                       kTail)
                     .parsed)
        << "past the nesting limit";
    std::string shallow = "3";
    // 200 passes give 400 levels plus the four elements around them, which the parser still takes.
    // The type check uses up one level of its own depth for each Description and value pair, so it
    // gives up although the innermost 3 is a plain number.
    for (int i = 0; i < 200; ++i) shallow = "<rdf:Description><rdf:value>" + shallow + "</rdf:value></rdf:Description>";
    const auto c = check(kHead + "<rdf:Description rdf:about=''><xmp:Rating>" + shallow + "</xmp:Rating></rdf:Description>" +
                         kTail);
    EXPECT_TRUE(c.parsed);
    EXPECT_EQ(c.types, 1u) << "nesting past 32 does not fit";

    std::string schemas;
    for (int i = 0; i < 100000; ++i) schemas += "<rdf:li/>";
    const auto many = check(kHead + "<rdf:Description rdf:about=''><pdfaExtension:schemas><rdf:Bag>" + schemas +
                            "</rdf:Bag></pdfaExtension:schemas></rdf:Description>" + kTail);
    // Either outcome passes: the parser may refuse this many elements, or the check must stop at
    // its cap.
    EXPECT_FALSE(many.parsed && many.extension > xmp_extension::kMaxFindings);

    std::string fewer;
    for (int i = 0; i < 20000; ++i) fewer += "<rdf:li/>";
    const auto capped = check(kHead + "<rdf:Description rdf:about=''><pdfaExtension:schemas><rdf:Bag>" + fewer +
                              "</rdf:Bag></pdfaExtension:schemas></rdf:Description>" + kTail);
    // Here parsing has to succeed, so the cap on findings is what is really measured: 20000 empty
    // items leave exactly kMaxFindings.
    EXPECT_TRUE(capped.parsed);
    EXPECT_EQ(capped.extension, xmp_extension::kMaxFindings);

    const std::string huge(1 << 20, 'n');
    const auto named = check(kHead + "<rdf:Description rdf:about=''><pdfaExtension:schemas><rdf:Bag><rdf:li "
                                     "pdfaSchema:namespaceURI='" + huge + "'/></rdf:Bag></pdfaExtension:schemas>"
                                     "</rdf:Description>" + kTail);
    // A count of 2 also shows that the packet was parsed, since a refused one would give 0. The
    // one-mebibyte value does not add to the number of findings.
    EXPECT_EQ(named.extension, 2u);

    EXPECT_FALSE(check(kHead + "<rdf:Description rdf:about='' undeclared:x='1'/>" + kTail).parsed);
    // The entity is never referenced; the declaration alone is enough for refusal.
    EXPECT_FALSE(check("<!DOCTYPE x [<!ENTITY a 'aaaa'>]>" + kHead + kTail).parsed);
}

TEST(XmpHostile, Utf16WithoutMarkIsNotRead) {
    const std::string packet = kHead + "<rdf:Description rdf:about='' xmp:Rating='x'/>" + kTail;
    std::string wide;
    // Puts a zero byte before each character, so '<' becomes 00 3C: big-endian UTF-16 with no byte
    // order mark in front.
    for (const char ch : packet) wide += std::string{'\0', ch};
    const std::string text = packet_text(std::span(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size()));
    EXPECT_FALSE(check(text).parsed);
}

TEST(XmpHostile, ManyLargeMetadataStreams) {
    // Each stream inflates to 8 MiB of zeros; after eight the allowance is
    // spent, so the packet at the end is not examined.
    const auto zeros = dovel_filters::testing::zeros_deflated(2);
    // The compressed bytes are made once and reused for the thousand streams, which keeps building
    // the document cheap.
    const std::string data(zeros.begin(), zeros.end());
    auto pdf = page_doc();
    for (int i = 0; i < 1000; ++i) pdf.stream(10 + i, "/Type /Metadata /Filter /FlateDecode", data);
    pdf.stream(2000, "/Type /Metadata", kHead + "<rdf:Description rdf:about='' xmp:Rating='x'/>" + kTail);
    std::size_t typed = 0;
    // The comparison adds 0 or 1, so typed counts the findings under this one clause and ignores
    // the others.
    for (const auto& i : verify(open_pdf(pdf), Level::A2b)) typed += i.clause == "6.6.2.3.1";
    EXPECT_EQ(typed, 0u);
}

}  // namespace dovel_preflight::xmp_hostile

namespace dovel_preflight::xmp_hostile {

TEST(XmpHostile, NestedContainersWithManyPrefixes) {
    // Containers nested 500 deep around many elements written with wrong
    // prefixes: each prefix is reported once, and the walk ends quickly.
    std::string decls, inner;
    // The hundred declarations and rdf:about make 101 attributes on one tag, below the 128 that
    // the parser allows.
    for (int p = 0; p < 100; ++p) decls += fmt::format(" xmlns:w{}='http://www.aiim.org/pdfa/ns/schema#'", p);
    // Each of the 100 prefixes occurs 200 times, so reporting per element instead of per prefix
    // would give far more than 100 entries.
    for (int e = 0; e < 20000; ++e) inner += fmt::format("<w{}:x/>", e % 100);
    std::string body = "<rdf:Bag>" + inner + "</rdf:Bag>";
    // 500 levels stay inside the parser's nesting limit, so the load reaches the extension check.
    // Walking the content again for each container would mean about 500 times 20000 visits.
    for (int d = 0; d < 500; ++d) body = "<pdfaExtension:schemas>" + body + "</pdfaExtension:schemas>";
    const std::string text = kHead + "<rdf:Description rdf:about=''" + decls + ">" + body + "</rdf:Description>" + kTail;
    const auto tree = xmp::parse(text);
    ASSERT_TRUE(tree);
    xmp_extension::Findings f;
    xmp_extension::check(*tree, text, {3, 0}, f);
    EXPECT_EQ(f.prefix.size(), 100u);
}

}  // namespace dovel_preflight::xmp_hostile
