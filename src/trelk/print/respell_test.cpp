/*
 * Checks how a ticket's vendor prefix is respelled to the one a driver's ticket uses, along with
 * the helpers around that step. Texts are built by one root builder, so a case differs from the
 * next only in its declarations and body. Most checks go through a wrapper that parses both texts
 * and turns the outcome into a plain string, which lets a refusal be compared like any other
 * result. The last test feeds very large, deeply nested and broken texts through the same path.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelk/print/ticket.h"

namespace respell_tests {

namespace t = trelk_print::ticket;
using trelk_print::xml::Doc;

// Shared by our texts and the driver's, so these four bindings are the same on both sides and only
// the vendor declarations passed to root() differ.
constexpr std::string_view kStandard =
    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// An empty body still gives a separate closing tag, which HostileTexts searches for as its
// insertion point.
std::string root(std::string_view declarations, std::string_view body) {
    return fmt::format("<psf:PrintTicket version=\"1\" {} {}>{}</psf:PrintTicket>", kStandard, declarations, body);
}

// The respelled text, or "unchanged".
std::string respelled(const std::string& ours, const std::string& driver) {
    auto a = Doc::parse(ours);
    auto b = Doc::parse(driver);
    // A text that fails to parse gets its own string, so a typing mistake in a case can't pass as
    // the expected "unchanged".
    if (!a || !b) return "does not parse";
    auto r = t::respell(ours, *a, *b);
    return r ? *r : "unchanged";
}

// Binds urn:vendor to ns0001, so most cases below ask for a change from ns0000 to ns0001.
const std::string kDriver = root("xmlns:ns0001=\"urn:vendor\"", "");

TEST(TicketRespell, Cases) {
    // Puts the vendor prefix in each place a reference may stand: name, constrained, the text of a
    // QName value after a line break and spaces, and the value of xsi:type. The psk:X name must
    // come through untouched.
    const std::string body =
        "<psf:Feature name=\"ns0000:Finish\"><psf:Option name=\"ns0000:Opt\" constrained=\"ns0000:Locked\"/>"
        "</psf:Feature><psf:ParameterInit name=\"ns0000:Level\"><psf:Value xsi:type=\"xsd:QName\">\n  ns0000:High"
        "</psf:Value></psf:ParameterInit><psf:Feature name=\"psk:X\"><psf:Value xsi:type=\"ns0000:MyType\">1"
        "</psf:Value></psf:Feature>";
    const std::string ours = root("xmlns:ns0000=\"urn:vendor\"", body);
    std::string want = ours;
    // Ends because the replacement does not contain the text searched for. Since want starts as a
    // copy of ours, the comparison also proves that white space, quotes and the order of
    // attributes are kept.
    for (std::size_t at; (at = want.find("ns0000")) != std::string::npos;) want.replace(at, 6, "ns0001");
    struct Case {
        const char* name;
        std::string ours, driver, want;
    };
    // The refusals share one idea: a change of prefix must not alter what any name means. With
    // ns0001 already bound to urn:other in our root, turning ns0000:A into ns0001:A would move it
    // to another namespace; a driver that binds urn:vendor to psk would clash with the keywords in
    // the same way. Inner declarations and vendor-named elements or attributes also leave the text
    // as it is. A bare "ns0000" has no colon, so it is plain text and stays while the declaration
    // changes.
    const std::vector<Case> cases = {
        {"every reference respelled, nothing else", ours, kDriver, want},
        {"same prefix in both", root("xmlns:ns0001=\"urn:vendor\"", ""), kDriver, "unchanged"},
        {"driver declares no vendor namespace", ours, root("", ""), "unchanged"},
        {"ours declares none", root("", ""), kDriver, "unchanged"},
        {"target equals another prefix of the root", root("xmlns:ns0000=\"urn:vendor\" xmlns:ns0001=\"urn:other\"", ""),
         kDriver, "unchanged"},
        {"the driver uses psk for the vendor namespace", ours, root("xmlns:psk2=\"urn:x\" xmlns:psk=\"urn:vendor\"", ""),
         "unchanged"},
        {"a renamed prefix declared again inside",
         root("xmlns:ns0000=\"urn:vendor\"", "<psf:Feature xmlns:ns0000=\"urn:vendor\" name=\"ns0000:A\"/>"), kDriver,
         "unchanged"},
        {"a target declared inside",
         root("xmlns:ns0000=\"urn:vendor\"", "<psf:Feature xmlns:ns0001=\"urn:x\" name=\"ns0000:A\"/>"), kDriver,
         "unchanged"},
        {"an element named in the vendor namespace", root("xmlns:ns0000=\"urn:vendor\"", "<ns0000:Thing/>"), kDriver,
         "unchanged"},
        {"an attribute named in the vendor namespace",
         root("xmlns:ns0000=\"urn:vendor\"", "<psf:Feature ns0000:flag=\"1\" name=\"psk:A\"/>"), kDriver, "unchanged"},
        {"a value of the prefix alone is left",
         root("xmlns:ns0000=\"urn:vendor\"", "<psf:Feature name=\"ns0000\"/>"), kDriver,
         root("xmlns:ns0001=\"urn:vendor\"", "<psf:Feature name=\"ns0000\"/>")},
        {"a value of the prefix and a colon would lose its binding",
         root("xmlns:ns0000=\"urn:vendor\"", "<psf:Feature name=\"ns0000:\"/>"), kDriver, "unchanged"},
    };
    for (const Case& c : cases) EXPECT_EQ(respelled(c.ours, c.driver), c.want) << c.name;
    // A value naming a prefix left unbound after the edit fails the final
    // check: "ns0000" alone passes through, but "ns0000:" is a qualified
    // value whose prefix no longer resolves.
    EXPECT_FALSE(t::prefixes_resolve(*Doc::parse(
        root("xmlns:ns0001=\"urn:vendor\"", "<psf:Feature name=\"ns0000:\"/>"))));
}

TEST(TicketRespell, Helpers) {
    // Covers the awkward spellings: a tab before a declaration, spaces around the equals sign,
    // single quotes, and a quoted value holding both "xmlns:" and '>'. Neither of those two may
    // count, so three prefixes are found and p3 is still reached.
    const std::string text = "<a xmlns:p1=\"u\"\txmlns:p2 = 'v' data=\"xmlns:no=1 >\" xmlns:p3=\"w\">"
                             "<b xmlns:q=\"z\"/></a>";
    const auto d = t::declared_prefixes(text, 0);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].name, "p1");
    EXPECT_EQ(text.substr(d[0].offset, 2), "p1");
    EXPECT_EQ(d[1].name, "p2");
    EXPECT_EQ(d[2].name, "p3");
    // The second argument is where the start tag begins, but the expected offset counts from the
    // start of the whole text, not from that tag.
    EXPECT_EQ(t::declared_prefixes(text, text.find("<b")), (std::vector<t::DeclaredPrefix>{{text.find("q="), "q"}}));
    // A start tag without its closing '>' is scanned to the end.
    EXPECT_EQ(t::declared_prefixes("<a xmlns:k=\"u\"", 0).size(), 1u);
    // "xmlns:" not after white space is no declaration.
    EXPECT_TRUE(t::declared_prefixes("<a axmlns:k=\"u\">", 0).empty());

    // The default namespace has no prefix to respell and the standard four are not vendor ones, so
    // two entries remain, in the order they are declared.
    const std::string v = root("xmlns:ns0000=\"urn:vendor\" xmlns=\"urn:default\" xmlns:k2=\"urn:second\"", "");
    auto vd = Doc::parse(v);
    ASSERT_TRUE(vd);
    EXPECT_EQ(t::vendor_prefixes(*vd),
              (std::vector<t::VendorPrefix>{{"ns0000", "urn:vendor"}, {"k2", "urn:second"}}));

    struct Resolve {
        const char* name;
        std::string text;
        bool want;
    };
    // A colon is what makes a value qualified: "plain" passes, while ":" has an empty prefix that
    // resolves to nothing. Element text counts only when xsi:type says QName, so the same zz:A
    // passes as xsd:string. The last case makes sure bindings are dropped when their element
    // closes.
    const std::vector<Resolve> resolves = {
        {"bound", root("", "<psf:Feature name=\"psk:A\" constrained=\"psk:B\"/>"), true},
        {"unbound name", root("", "<psf:Feature name=\"zz:A\"/>"), false},
        {"unbound constrained", root("", "<psf:Option constrained=\"zz:A\"/>"), false},
        {"no colon", root("", "<psf:Feature name=\"plain\"/>"), true},
        {"only a colon", root("", "<psf:Feature name=\":\"/>"), false},
        {"bound on the element itself", root("", "<psf:Feature xmlns:zz=\"u\" name=\"zz:A\"/>"), true},
        {"QName text unbound", root("", "<psf:Value xsi:type=\"xsd:QName\"> zz:A </psf:Value>"), false},
        {"QName text bound", root("", "<psf:Value xsi:type=\"xsd:QName\"> psk:A </psf:Value>"), true},
        {"not a QName", root("", "<psf:Value xsi:type=\"xsd:string\">zz:A</psf:Value>"), true},
        {"out of scope after its element", root("", "<x xmlns:zz=\"u\"/><psf:Feature name=\"zz:A\"/>"), false},
    };
    for (const Resolve& r : resolves) {
        auto doc = Doc::parse(r.text);
        // An unbound prefix inside a value is still well-formed XML, so these texts must parse;
        // otherwise the check below would test nothing.
        ASSERT_TRUE(doc) << r.name;
        EXPECT_EQ(t::prefixes_resolve(*doc), r.want) << r.name;
    }
    // The attribute must be type in the schema-instance namespace, while its value may be QName
    // without a prefix. In the third element the prefix is declared after the attribute that uses
    // it, which XML allows.
    auto q = Doc::parse(root("", "<psf:Value xsi:type=\"QName\"/><psf:Value type=\"xsd:QName\"/>"
                                 "<psf:Value other:type=\"xsd:QName\" xmlns:other=\"urn:o\"/>"));
    ASSERT_TRUE(q);
    const auto first = q->root().first_child();
    EXPECT_TRUE(t::is_qname_value(*q, first));
    EXPECT_FALSE(t::is_qname_value(*q, first.next_sibling()));                 // no namespace
    EXPECT_FALSE(t::is_qname_value(*q, first.next_sibling().next_sibling()));  // another namespace
}

TEST(TicketRespell, HostileTexts) {
    // A million nested elements: read without recursion.
    std::string deep = root("xmlns:ns0000=\"urn:vendor\"", "");
    // Inserting just before the root's closing tag makes the nested elements its children and
    // keeps the text well formed.
    const std::size_t at = deep.find("</psf:PrintTicket>");
    std::string inner;
    // A million pairs of 3 and 4 bytes make 7,000,000, so the string never has to grow.
    inner.reserve(8'000'000);
    for (int i = 0; i < 1'000'000; ++i) inner += "<e>";
    for (int i = 0; i < 1'000'000; ++i) inner += "</e>";
    deep.insert(at, inner);
    auto d = Doc::parse(deep);
    ASSERT_TRUE(d);
    EXPECT_TRUE(t::prefixes_resolve(*d));
    const auto r = respelled(deep, kDriver);
    // ns0000 and ns0001 are equally long, so a respelled text keeps its size, whereas "unchanged"
    // and "does not parse" are far shorter. Comparing sizes also keeps megabytes out of a failure
    // message.
    EXPECT_EQ(r.size(), deep.size());
    EXPECT_EQ(t::one_job_sides(deep), t::Tri::No);
    // A prefix bound a thousand times over nested elements.
    std::string bound = root("xmlns:ns0000=\"urn:vendor\"", "");
    std::string nest;
    // Each level binds p anew, so at the Feature the innermost binding, urn:999, is the one in
    // scope.
    for (int i = 0; i < 1000; ++i) nest += "<e xmlns:p=\"urn:" + std::to_string(i) + "\">";
    nest += "<psf:Feature name=\"p:A\"/>";
    for (int i = 0; i < 1000; ++i) nest += "</e>";
    bound.insert(bound.find("</psf:PrintTicket>"), nest);
    auto b = Doc::parse(bound);
    ASSERT_TRUE(b);
    EXPECT_TRUE(t::prefixes_resolve(*b));
    EXPECT_EQ(respelled(bound, kDriver).size(), bound.size());
    // An attribute value of megabytes, a declaration without its '>'.
    const std::string big = root("xmlns:ns0000=\"urn:vendor\"", "<psf:Feature name=\"ns0000:" +
                                                                  std::string(4 << 20, 'x') + "\"/>");
    EXPECT_EQ(respelled(big, kDriver).size(), big.size());
    // The parse fails first here, so respell() is never called with this text.
    EXPECT_EQ(respelled("<psf:PrintTicket xmlns:ns0000=\"urn:vendor\"", kDriver), "does not parse");
    EXPECT_EQ(t::verify_ticket("\xff\xfe<", std::nullopt, false).has_value(), false);
}

}  // namespace respell_tests
