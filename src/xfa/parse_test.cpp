/*
 * Feeds small and very large XFA texts to parse::parse and compares the model, the warnings and
 * the full error messages with fixed expectations. Most tests build a template text, take a
 * Template from it and look into the tree below its root subform; others call the value readers,
 * the prototype search, the SOM indices or the template cache directly. The limits are tried at
 * their edge where the text can be built exactly, so changing a limit or the wording of a message
 * means changing the numbers and strings here too. The tests share no state, and the generated
 * inputs are the same on each run.
 */
#include "xfa/parse.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "xfa/proto.h"
#include "xfa/xml.h"

namespace {

using dovel_xfa::XfaError;
using namespace dovel_xfa::model;
namespace parse = dovel_xfa::parse;

constexpr const char* kNs = "http://www.xfa.org/schema/xfa-template/3.3/";

// Wraps the body in a template whose single root subform is named "root". Both arguments go in
// verbatim, so they must already be escaped XML, and root_attrs must not hold a second name
// attribute, which would make the text not well-formed.
std::string bare(std::string_view root_body, std::string_view root_attrs = "") {
    return fmt::format("<template xmlns=\"{}\"><subform name=\"root\" {}>{}</subform></template>", kNs, root_attrs,
                       root_body);
}

// Uses EXPECT because ASSERT needs a function returning void. A failed parse therefore marks the
// test as failed and hands back an empty Template, so callers check the number of children before
// they index into them. The warnings are assigned, not appended: one vector can serve several
// calls in a row, and after a failed parse it still holds what it held before.
Template parsed(std::string_view text, std::vector<std::string>* warnings = nullptr) {
    auto r = parse::parse(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    if (!r) return {};
    if (warnings) *warnings = r->second;
    // The template is a member of the local result, which a plain return would copy; the move
    // hands the tree over instead.
    return std::move(r->first);
}

TEST(XfaParse, FindsTheTemplateElement) {
    struct Case {
        const char* name;
        std::string text;
        // No value means the text must parse; otherwise this is the whole message expected.
        std::optional<std::string> error;
    };
    // The search takes the document element or one of its direct children, no deeper: the packet's
    // child is found, the one inside "wrap" is not. An element called template but with neither
    // the namespace nor a subform child is treated as a wrapper and its children are searched.
    // Byte offsets count from zero: in the mismatch case the two start tags take 10 + 9 bytes,
    // "</" follows at 19, and the offending name stands at 21.
    const std::vector<Case> cases = {
        {"a bare template in the template namespace", fmt::format("<template xmlns=\"{}\"><subform/></template>", kNs),
         std::nullopt},
        {"a template in no namespace with a subform child", "<template><subform/></template>", std::nullopt},
        {"a template without namespace or subform has its children searched",
         fmt::format("<template><template xmlns=\"{}\"><subform/></template></template>", kNs), std::nullopt},
        {"an XDP packet", fmt::format("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><config/>"
                                      "<template xmlns=\"{}\"><subform/></template></xdp:xdp>",
                                      kNs),
         std::nullopt},
        {"a template two levels down",
         fmt::format("<xdp><wrap><template xmlns=\"{}\"><subform/></template></wrap></xdp>", kNs),
         "the XFA template could not be read: no <template> element"},
        {"a template without a root subform", fmt::format("<template xmlns=\"{}\"><pageSet/></template>", kNs),
         "the XFA template could not be read: the template has no root subform"},
        {"not well-formed", "<template><subform></template>",
         "the XFA template could not be read: template XML: start-end tags mismatch at byte 21"},
        {"a document type declaration", "<!DOCTYPE t [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><template>&e;</template>",
         "the XFA template could not be read: template XML: document type declarations are not accepted (byte 0)"},
    };
    for (const Case& c : cases) {
        auto r = parse::parse(c.text);
        // The ASSERT ends the test at the first case that goes the wrong way, since the checks
        // below it read the error and need one to be there.
        ASSERT_EQ(r.has_value(), !c.error) << c.name << (r ? "" : ": " + r.error().message());
        if (c.error) {
            EXPECT_TRUE(r.error().is<XfaError::Template>()) << c.name;
            EXPECT_EQ(r.error().message(), *c.error) << c.name;
        }
    }
}

// Each limit is tried with a text that just fits and one that is just past it. The nesting error
// must also win over faults of well-formedness, wherever in the text those stand.
TEST(XfaParse, SizeNestingAndNodeLimitsInThatOrder) {
    {
        std::string text = bare("");
        // White space after the document element is legal XML, so padding brings the text to
        // exactly 96 * 1024 * 1024 = 100663296 bytes while it stays well-formed. One more space is
        // then refused for its size alone.
        text.resize(parse::kTextLimit, ' ');
        auto exact = parse::parse(text);
        EXPECT_TRUE(exact.has_value()) << exact.error().message();
        text.push_back(' ');
        auto r = parse::parse(text);
        ASSERT_FALSE(r.has_value());
        // Too long a text is reported as a Message, without the "could not be read" prefix that
        // the Template errors carry.
        EXPECT_TRUE(r.error().is<XfaError::Message>());
        EXPECT_EQ(r.error().message(), "the template is 100663297 bytes, past the 100663296 bytes the reader accepts");
    }
    // The template element is itself the first level, so the loops start at 1 and add depth - 1
    // subforms: nested(1024) holds 1023 of them and is the deepest text accepted.
    auto nested = [](std::size_t depth) {
        std::string s = fmt::format("<template xmlns=\"{}\">", kNs);
        for (std::size_t i = 1; i < depth; ++i) s += "<subform>";
        for (std::size_t i = 1; i < depth; ++i) s += "</subform>";
        return s + "</template>";
    };
    EXPECT_TRUE(parse::parse(nested(1024)).has_value());
    // The unfinished tag at the end makes the text not well-formed as well; the depth is what must
    // be reported.
    auto deep = parse::parse(nested(1025) + "<unclosed");
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(),
              "the XFA template could not be read: the template nests XML elements 1025 deep, past the 1024 the "
              "reader accepts");
    // The whole text's depth, however far past the limit and whatever fault
    // comes before the deep part.
    auto deeper = parse::parse(nested(2000));
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().message(),
              "the XFA template could not be read: the template nests XML elements 2000 deep, past the 1024 the "
              "reader accepts");
    const std::string faulty = nested(1030);
    // An undefined entity, a mismatched end tag and a control character XML forbids, each put just
    // inside the template start tag. The mismatched pair must still leave the level where it was:
    // were "</b>" not counted as closing "<a>", the depth would come out as 1031 instead of 1030.
    for (const std::string& early : {std::string("<a>&bogus;</a>"), std::string("<a></b>"), std::string("\x01")}) {
        auto refused = parse::parse(faulty.substr(0, faulty.find("<subform>")) + early +
                                    faulty.substr(faulty.find("<subform>")));
        ASSERT_FALSE(refused.has_value()) << early;
        EXPECT_EQ(refused.error().message(),
                  "the XFA template could not be read: the template nests XML elements 1030 deep, past the 1024 the "
                  "reader accepts")
            << early;
    }
    // A fault anywhere in the deep part: the count goes on from where the
    // parse's scan stopped.
    for (const std::size_t opened : {std::size_t{1}, std::size_t{500}, std::size_t{1029}}) {
        std::string text = faulty;
        std::size_t at = 0;
        // The 9 is the length of "<subform>", so the position ends just behind the start tag
        // found. With 1030 levels there are 1029 subforms: 1 puts the fault inside the outermost,
        // 1029 inside the innermost, where nothing deeper is left to count.
        for (std::size_t k = 0; k < opened; ++k) at = text.find("<subform>", at) + 9;
        text.insert(at, "&bogus;");
        auto refused = parse::parse(text);
        ASSERT_FALSE(refused.has_value()) << opened;
        EXPECT_EQ(refused.error().message(),
                  "the XFA template could not be read: the template nests XML elements 1030 deep, past the 1024 the "
                  "reader accepts")
            << opened;
    }
    // The same fault in a text of exactly the allowed depth: with no nesting error to come first,
    // the XML fault itself is reported.
    std::string shallow = nested(1024);
    shallow.insert(shallow.find("<subform>"), "&bogus;");
    auto bad_entity = parse::parse(shallow);
    ASSERT_FALSE(bad_entity.has_value());
    EXPECT_NE(bad_entity.error().message().find("template XML: undefined entity"), std::string::npos)
        << bad_entity.error().message();
    std::string many = fmt::format("<template xmlns=\"{}\"><subform>", kNs);
    // The template and its subform are two nodes, so 1999998 empty elements make 2000000, which is
    // accepted. The one added below makes 2000001.
    for (int i = 0; i < 1999998; ++i) many += "<a/>";
    std::string just = many + "</subform></template>";
    EXPECT_TRUE(parse::parse(just).has_value());
    many += "<a/></subform></template>";
    auto over = parse::parse(many);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(),
              "the XFA template could not be read: template XML: the text holds more than 2000000 nodes");
}

TEST(XfaParse, OccurrenceCounts) {
    struct Case {
        const char* occur;
        // In the order min, max, initial; a max without value means no upper bound.
        Occur want;
    };
    // What the rows pin down: min defaults to 1, a missing max is 1 or min if that is larger, and
    // a missing initial equals min. Counts are capped at 1000, a negative min becomes 0 and a max
    // of -1 lifts the bound. A max below min is raised to it, and initial is then brought between
    // the two, so max 3 with initial 7 gives 3, and min 2 with initial -4 gives 2. Text that is no
    // number, or one too large to read, counts as absent, while white space and a plus sign are
    // accepted.
    const std::vector<Case> cases = {
        {"", {1, 1, 1}},
        {"<occur/>", {1, 1, 1}},
        {"<occur min=\"5\"/>", {5, 5, 5}},
        {"<occur min=\"0\"/>", {0, 1, 0}},
        {"<occur max=\"-1\" initial=\"7\"/>", {1, std::nullopt, 7}},
        {"<occur max=\"3\" initial=\"7\"/>", {1, 3, 3}},
        {"<occur min=\"2000\"/>", {1000, 1000, 1000}},
        {"<occur min=\"abc\"/>", {1, 1, 1}},
        {"<occur min=\" +3 \" max=\"2\"/>", {3, 3, 3}},
        {"<occur min=\"2\" max=\"5000\" initial=\"-4\"/>", {2, 1000, 2}},
        {"<occur min=\"99999999999999999999\"/>", {1, 1, 1}},
        {"<occur min=\"-5\" max=\"0\"/>", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Template t = parsed(bare(fmt::format("<subform name=\"s\">{}</subform>", c.occur)));
        ASSERT_EQ(t.root.children.size(), 1u) << c.occur;
        EXPECT_EQ(t.root.children[0].as<Subform>()->occur, c.want) << c.occur;
    }
}

// Layout values are trimmed but compared with their case, so " lr-tb " is taken and "TB" falls
// back to Position. The three subforms spread the ways of asking for a break over separate
// elements, so that one cannot hide the result of another's parent.
TEST(XfaParse, SubformProperties) {
    const Template t = parsed(bare(
        "<subform name=\"a\" layout=\" lr-tb \" columnWidths=\"10mm -5pt x 2in\"><breakBefore targetType=\"pageArea\"/>"
        "<overflow leader=\"L\"/></subform>"
        "<subform name=\"b\" layout=\"TB\"><breakBefore targetType=\"pageArea \"/><break before=\"contentArea\"/>"
        "<breakAfter targetType=\"contentArea\"/><overflow leader=\"\"/></subform>"
        "<subform name=\"c\" layout=\"table\"><subformSet name=\"set\"/><break before=\"pageArea \"/></subform>",
        "layout=\"tb\""));
    EXPECT_EQ(t.root.layout, Layout::Tb);
    ASSERT_EQ(t.root.children.size(), 3u);
    const Subform& a = *t.root.children[0].as<Subform>();
    EXPECT_EQ(a.layout, Layout::LrTb);
    // Four words come to three widths: 10mm is 10 * 72 / 25.4 points, 2in is 144, and the two
    // words between them leave a single 0. The comparison is exact, with no tolerance.
    EXPECT_EQ(a.column_widths, (std::vector<double>{28.34645669291339, 0, 144}));
    EXPECT_TRUE(a.break_before);
    EXPECT_FALSE(a.break_after);
    EXPECT_EQ(a.overflow_leader, "L");
    const Subform& b = *t.root.children[1].as<Subform>();
    EXPECT_EQ(b.layout, Layout::Position);
    EXPECT_TRUE(b.break_before);
    EXPECT_TRUE(b.break_after);
    // An empty leader counts as none, so callers need not test for an empty string.
    EXPECT_FALSE(b.overflow_leader.has_value());
    const Subform& c = *t.root.children[2].as<Subform>();
    // The trailing space in "pageArea " is not trimmed for the before attribute, unlike in layout.
    EXPECT_FALSE(c.break_before);
    ASSERT_EQ(c.children.size(), 1u);
    // A subformSet is read as a Subform marked from_set. Its layout is Tb and not the table of the
    // subform around it.
    const Subform& set = *c.children[0].as<Subform>();
    EXPECT_TRUE(set.from_set);
    EXPECT_EQ(set.layout, Layout::Tb);
    EXPECT_FALSE(a.from_set);
}

TEST(XfaParse, NodesOfEveryKindAndPageSets) {
    // Seventy areas are more than the readers descend, so the walk further down measures where the
    // tree was cut.
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "<area>";
    for (int i = 0; i < 70; ++i) deep += "</area>";
    const Template t = parsed(fmt::format(
        "<template xmlns=\"{}\"><subform name=\"root\"><field name=\"f\" id=\"i\"/><draw name=\"d\"/>"
        "<area name=\"a\"><field name=\"g\"/><pageSet/></area><exclGroup name=\"x\" layout=\"row\"><field name=\"x1\"/>"
        "<draw/><field name=\"x2\"/></exclGroup><proto><field/></proto><variables/><pageSet/><pageSet/>{}</subform>"
        "<pageSet/></template>",
        kNs, deep));
    const auto& kids = t.root.children;
    // Field, draw, area, exclGroup and the outermost of the nested areas. The proto, variables and
    // pageSet elements give no child of their own, which is why the indices used below have no
    // gaps.
    ASSERT_EQ(kids.size(), 5u);
    EXPECT_EQ(kids[0].as<Field>()->common.name, "f");
    EXPECT_EQ(kids[0].as<Field>()->common.id, "i");
    EXPECT_EQ(kids[1].as<Draw>()->common.name, "d");
    // The pageSet inside the area is dropped, as is the draw inside the exclGroup below, whose
    // list holds fields alone.
    ASSERT_EQ(kids[2].as<Area>()->children.size(), 1u);
    EXPECT_EQ(kids[2].as<Area>()->children[0].common().name, "g");
    const ExclGroup& x = *kids[3].as<ExclGroup>();
    EXPECT_EQ(x.layout, Layout::Row);
    ASSERT_EQ(x.fields.size(), 2u);
    EXPECT_EQ(x.fields[1].common.name, "x2");
    // Nodes deeper than the readers go are left out.
    std::size_t depth = 0;
    // Counts the nodes of the chain, the first included: depth goes up once for each node visited,
    // and the walk ends at the area whose children were left out.
    for (const Node* n = &kids[4]; n; ++depth) {
        const auto& c = n->as<Area>()->children;
        n = c.empty() ? nullptr : &c[0];
    }
    EXPECT_EQ(depth, parse::kMaxTreeDepth);
    EXPECT_TRUE(t.root.page_set.has_value());
    const Template own = parsed(bare("", "") );
    EXPECT_FALSE(own.root.page_set.has_value());
    // A pageSet written beside the root subform, not inside it, still ends up on the root.
    const Template from_template = parsed(fmt::format("<template xmlns=\"{}\"><pageSet/><subform/></template>", kNs));
    EXPECT_TRUE(from_template.root.page_set.has_value());
}

// Records holding a list of children move when the list they are in
// grows: the nodes of page areas read one after another keep their place
// instead of being copied at each growth.
TEST(XfaParse, PageAreasMoveWhenTheirListGrows) {
    // When a std::vector grows it moves its elements only if their move constructor cannot throw,
    // and otherwise copies those that can be copied. Adding a member with a throwing move to one
    // of these types would bring the copies back without any compile error, hence the check on the
    // types themselves.
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<PageArea>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<Subform>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<Area>);
    std::vector<PageArea> areas;
    std::vector<const Common*> placed;
    for (int i = 0; i < 40; ++i) {
        PageArea& a = areas.emplace_back();
        a.children.emplace_back(Draw{});
        // The address is taken from the child and not from the page area: the areas are relocated
        // on growth, but moving a children list hands over its storage, so the child stays put.
        // The reference a is good only until the next emplace_back.
        placed.push_back(&a.children[0].common());
    }
    for (std::size_t i = 0; i < areas.size(); ++i)
        EXPECT_EQ(&areas[i].children[0].common(), placed[i]) << i;
    // A copy is still a copy of its own, its derived data left behind.
    const PageArea copy = areas[0];
    EXPECT_NE(&copy.children[0].common(), placed[0]);
}

// The form packet beside the template carries saved presence and access, which are laid over the
// template's nodes by name and place in the tree, root subform included. The template has a single
// A, so the second saved A finds no partner and its "hidden" must not replace the first one's
// "invisible". The saved field without a name must not disturb anything either.
TEST(XfaParse, SavedStateFromTheFormPacket) {
    const std::string text = fmt::format(
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template xmlns=\"{}\"><subform name=\"root\">"
        "<field name=\"A\"/><field name=\"B\"/><subform name=\"S\"><field name=\"C\"/></subform><draw name=\"D\"/>"
        "<field name=\"E\" use=\"#nothing\"/></subform></template>"
        "<form xmlns=\"http://www.xfa.org/schema/xfa-form/2.8/\"><subform name=\"root\" presence=\"hidden\">"
        "<field name=\"A\" presence=\"invisible\" access=\"readOnly\"/><field name=\"A\" presence=\"hidden\"/>"
        "<draw name=\"B\" presence=\"inactive\" access=\"protected\"/><subform name=\"S\"><field name=\"C\" "
        "access=\"nonInteractive\" presence=\" visible \"/></subform><draw name=\"D\" presence=\"odd\"/>"
        "<field name=\"E\" presence=\"hidden\" access=\"bogus\"/><field presence=\"hidden\"/></subform></form>"
        "</xdp:xdp>",
        kNs);
    std::vector<std::string> warnings;
    const Template t = parsed(text, &warnings);
    EXPECT_EQ(t.root.common.presence, Presence::Hidden);
    const auto& k = t.root.children;
    ASSERT_EQ(k.size(), 5u);
    EXPECT_EQ(k[0].common().presence, Presence::Invisible);
    EXPECT_EQ(k[0].as<Field>()->access, Access::ReadOnly);
    EXPECT_EQ(k[1].common().presence, Presence::Inactive);
    // The template node's kind decides what it takes, not the saved element's.
    EXPECT_EQ(k[1].as<Field>()->access, Access::Protected);
    const Field& c = *k[2].as<Subform>()->children[0].as<Field>();
    EXPECT_EQ(c.access, Access::NonInteractive);
    EXPECT_EQ(c.common.presence, Presence::Visible);
    // A presence that is no known word leaves the node visible; in the same way the access "bogus"
    // on E leaves it open.
    EXPECT_EQ(k[3].common().presence, Presence::Visible);
    // Resolving prototypes does not hide the saved state of the first reading.
    EXPECT_EQ(k[4].common().presence, Presence::Hidden);
    EXPECT_EQ(k[4].as<Field>()->access, Access::Open);
    // The one warning is for the reference "#nothing" on E. The saved elements that match nothing
    // give none.
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(XfaParse, WarningsOnlyWhenPrototypesAreUsed) {
    std::vector<std::string> warnings;
    // Blank references count as no reference at all, so there is nothing to warn about.
    parsed(bare("<field name=\"a\" use=\"  \"/><field usehref=\"\"/>"), &warnings);
    EXPECT_TRUE(warnings.empty());
    // The field finds its prototype. One draw names an element of another kind and the other an id
    // that does not exist; both lead to the same warning, which is listed once.
    parsed(bare("<field id=\"p\" name=\"p\"/><field name=\"a\" use=\"#p\"/><draw use=\"#p\"/><draw use=\"#q\"/>"),
           &warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "a prototype reference (use or usehref) names nothing of its kind in the template; the "
                            "element is read without it"}));
    // With 300 nested subforms the resolving gives up as a whole: the warning about depth stands
    // alone, with none for "#x", which names nothing. The template is still read.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<subform>";
    deep += "<field use=\"#x\"/>";
    for (int i = 0; i < 300; ++i) deep += "</subform>";
    const Template t = parsed(bare(deep), &warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{"the template's prototypes nest deeper than 256 elements; it is "
                                                  "read without resolving them"}));
    EXPECT_EQ(t.root.children.size(), 1u);
}

TEST(XfaParse, PrototypesResolvedBeforeTheTreeIsBuilt) {
    const Template t = parsed(bare(
        "<proto><subform id=\"p\"><field name=\"x\"/><field name=\"y\"/></subform></proto>"
        "<subform name=\"s\" use=\"#p\"><field name=\"z\"/></subform>"));
    ASSERT_EQ(t.root.children.size(), 1u);
    const Subform& s = *t.root.children[0].as<Subform>();
    EXPECT_EQ(s.common.name, "s");
    // The subform's own z takes the place of the prototype's first field, although their names
    // differ, and y is added after it. The result is two fields, not three.
    ASSERT_EQ(s.children.size(), 2u);
    EXPECT_EQ(s.children[0].common().name, "z");
    EXPECT_EQ(s.children[1].common().name, "y");
    // Written with white space around "=", in a template whose text holds
    // "use" elsewhere too: resolved alike.
    for (const char* reference : {"use =\n \"#p\"", "use\t= '#p'"}) {
        const Template spaced = parsed(bare(fmt::format(
            "<proto><subform id=\"p\"><field name=\"x\"/><field name=\"y\"/></subform></proto>"
            "<draw name=\"cause\"/><subform name=\"s\" {}><field name=\"z\"/></subform>",
            reference)));
        ASSERT_EQ(spaced.root.children.size(), 2u) << reference;
        const Subform* got = spaced.root.children[1].as<Subform>();
        // The cast gives null for a node of another kind, so this must hold before the children
        // are read.
        ASSERT_TRUE(got) << reference;
        ASSERT_EQ(got->children.size(), 2u) << reference;
        EXPECT_EQ(got->children[1].common().name, "y") << reference;
    }
}

// The subtree of an element is looked through for prototype references,
// itself included and nothing after it: not its later siblings, nor those of
// its ancestors; namespace declarations are not attributes, and text is not
// markup.
TEST(XfaParse, PrototypeReferencesFoundInTheSubtreeAlone) {
    struct Case {
        const char* name;
        std::string text;
        const char* element;  // the first element of this name
        bool names;
    };
    // Most rows differ from a neighbour in just where the reference stands, so a search that runs
    // past the end of its subtree, or stops short of it, fails on one of the pair. Attributes are
    // matched by whole local name, so "x:use" counts while "user" and "us" do not, and a blank
    // value counts as no reference.
    const std::vector<Case> cases = {
        {"none", "<template><subform><field name=\"a\"/></subform></template>", "template", false},
        {"on the element itself", "<template use=\"#p\"><subform/></template>", "template", true},
        {"deep below", "<template><subform><subform><exclGroup><field usehref=\".#som($template.p)\"/>"
                       "</exclGroup></subform></subform></template>", "template", true},
        {"blank values", "<template><field use=\"  \"/><draw usehref=\"\"/></template>", "template", false},
        {"a later sibling's", "<xdp><template><subform/></template><template><field use=\"#p\"/></template></xdp>",
         "template", false},
        {"in the later sibling", "<xdp><config/><template use=\"#p\"/></xdp>", "template", true},
        {"an ancestor's later sibling's", "<xdp><a><b><template><subform/></template></b></a><c use=\"#p\"/></xdp>",
         "template", false},
        {"the document's last element", "<xdp><template><subform>t<field/>u</subform>v</template></xdp>", "template",
         false},
        {"in the document's last element", "<xdp><template><subform>t<field use=\"#p\"/></subform></template></xdp>",
         "template", true},
        {"an element without children", "<xdp><template use=\"#p\"/><field use=\"#q\"/></xdp>", "template", true},
        {"a prefixed attribute", "<template xmlns:x=\"urn:x\"><field x:use=\"#p\"/></template>", "template", true},
        {"a namespace declaration", "<template xmlns:use=\"urn:u\"><field xmlns:usehref=\"urn:v\"/></template>",
         "template", false},
        {"names that only start alike", "<template><field user=\"#p\" usehrefs=\"#q\" us=\"#r\"/></template>",
         "template", false},
        {"text and comments", "<template><script>use=\"#p\"</script><!-- use=\"#p\" --></template>", "template",
         false},
        {"the document element", "<template><subform/><field usehref=\"#p\"/></template>", "template", true},
        {"a subform of the template", "<template><subform/><subform><field use=\"#p\"/></subform></template>",
         "subform", false},
    };
    for (const Case& c : cases) {
        auto doc = dovel_xfa::xml::Document::parse(c.text);
        ASSERT_TRUE(doc.has_value()) << c.name;
        dovel_xfa::xml::Node e;
        // Visits the nodes in document order, bounded by the root, and stops at the first element
        // with the name. In the last row this is the empty subform, whose sibling holds the
        // reference.
        for (dovel_xfa::xml::Node n = doc->root(); n && !e; n = n.next_in(doc->root()))
            if (n.is_element() && n.local_name() == c.element) e = n;
        ASSERT_TRUE(e) << c.name;
        // Two searches answer the same question, this one with the document at hand and the next
        // from the element alone. They are held to the same expectations so that they cannot drift
        // apart.
        EXPECT_EQ(parse::names_prototypes(*doc, e), c.names) << c.name;
        EXPECT_EQ(dovel_xfa::proto::uses_prototypes(e), c.names) << c.name;
    }
}

TEST(XfaParse, MeasureAndScale) {
    struct M {
        const char* in;
        std::optional<double> out;
    };
    // Lengths come out in points: an inch is 72, a pica 12, a px 0.75, and a number without unit
    // is points already. Unreadable and too large are kept apart: "1e3" has no value, since
    // exponents are not read and "e3" is no unit, while 10000in would be 720000 and is cut to
    // 100000. Units must be lower case, and white space may stand around the unit.
    const std::vector<M> lengths = {
        {"1in", 72},     {"1e3", std::nullopt}, {"12PT", std::nullopt}, {"50%", std::nullopt},
        {"", std::nullopt}, {"1000in", 72000}, {"10000in", 100000},     {" 2 mm ", 2 * 72 / 25.4},
        {"-3cm", -3 * 720 / 25.4}, {"+.5pc", 6}, {"4px", 3},            {"7", 7},
        {"1.2.3", std::nullopt}, {"-", std::nullopt}, {"5 pt", 5},      {"-1e9", std::nullopt},
        {"-99999999in", -100000},
    };
    // Equality is exact. The expected quotients are written as one division of whole numbers, 144
    // / 25.4 for 2 mm, so a conversion that rounds in more steps could differ in the last bit and
    // fail.
    for (const M& m : lengths) EXPECT_EQ(parse::measure(m.in), m.out) << m.in;
    // Scales are percentages with or without the sign, kept between 0.01 and 10: 0.5% would be
    // 0.005 and is raised, 5000% would be 50 and is cut. Zero and negative scales have no value
    // instead of being raised to the minimum.
    const std::vector<M> scales = {
        {"150%", 1.5},  {"150", 1.5},          {"50 %", 0.5}, {"0.5%", 0.01}, {"5000%", 10},
        {"-10%", std::nullopt}, {"0", std::nullopt}, {"wide", std::nullopt}, {"100%%", 1},
    };
    for (const M& m : scales) EXPECT_EQ(parse::scale(m.in), m.out) << m.in;
}

// Lengths are the correctly rounded value of their decimal text (as
// from_chars reads it), whichever way they are worked out: short and long
// digit strings, many fraction digits, leading and trailing zeros, points at
// either end.
TEST(XfaParse, LengthsAreTheirDecimalValueExactly) {
    std::vector<std::string> texts = {"0",       "-0",          "0.1",       "0.3",          "1.1",
                                      "99999.9", "0.000000001", "12.345678", "007.50",       "5.",
                                      ".5",      "-.25",        "+3.",       "9007199254740993",
                                      "0.1234567890123456789012", "1.00000000000000000000001",
                                      "4503599627370495.5",       "123456789012345678901234567890"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition, and the shift drops the low bits, which repeat after short
    // periods in a generator of this form.
    std::uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Whole parts stay below 100000 so that the limit does not hide the digits behind it. Three in
    // four texts or so get 1 to 24 fraction digits, which goes well past what a double can hold
    // and makes the rounding matter.
    for (int k = 0; k < 5000; ++k) {
        std::string t = std::to_string(next() % 100000);
        if (next() % 4 != 0) {
            t += '.';
            const std::size_t places = 1 + next() % 24;
            for (std::size_t p = 0; p < places; ++p) t += static_cast<char>('0' + next() % 10);
        }
        texts.push_back((next() % 3 == 0 ? "-" : "") + t);
    }
    for (const std::string& t : texts) {
        std::string_view digits = t;
        const bool minus = digits.starts_with('-');
        // from_chars takes no plus sign, so the sign is removed here and put back onto the value
        // below.
        if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
        double v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
        ASSERT_TRUE(ec == std::errc() && end == digits.data() + digits.size()) << t;
        const double expected = std::clamp(minus ? -v : v, -parse::kMaxLength, parse::kMaxLength);
        const auto got = parse::measure(t);
        ASSERT_TRUE(got.has_value()) << t;
        // Comparing the bits tells -0 from 0, which == would not: "-0" must keep its sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(expected)) << t;
    }
}

// A length read in one pass (no white space, at most fifteen digits, a
// unit of two letters or none) is the one the general reading gives the
// same text with white space around it, to the bit; the texts that pass
// does not take are read the general way.
TEST(XfaParse, LengthsReadAlikeWithWhiteSpaceAround) {
    // Hand-picked edges: fifteen digits against sixteen, leading zeros that count as digits,
    // doubled signs, a unit or a sign with no number, and a no-break space in UTF-8.
    std::vector<std::string> texts = {"5.in", ".5in", "1e5", "--5", "+-5", "5 mm", "1.2.3mm", "99999999in",
                                      "-99999999in", "-0", "-0mm", "+0pc", "5mmm", "5m", "in", "-", "", "5.%",
                                      "0000000000000001in", "123456789012345pt", "1234567890123456pt", "5\xc2\xa0"};
    // All combinations, 3 * 6 * 7 * 13 = 1638 texts. Some cross the limit of fifteen digits by
    // their fraction, such as 99999.12345678901 with sixteen, and some units are wrong in case or
    // length.
    for (const char* sign : {"", "+", "-"})
        for (const char* whole : {"0", "5", "12", "007", "99999", "123456789012345"})
            for (const char* fraction : {"", ".", ".5", ".25", ".0001", ".125", ".12345678901"})
                for (const char* unit : {"", "pt", "in", "mm", "cm", "px", "pc", "%", "em", "p", "ptx", "IN", "Mm"})
                    texts.push_back(fmt::format("{}{}{}{}", sign, whole, fraction, unit));
    for (const std::string& t : texts) {
        const auto quick = parse::measure(t);
        // The white space on both sides forces the general reading, which serves as the reference.
        // This test does not say which texts are lengths, just that both readings agree on it.
        const auto general = parse::measure(" " + t + "\n");
        ASSERT_EQ(quick.has_value(), general.has_value()) << t;
        if (quick) EXPECT_EQ(std::bit_cast<std::uint64_t>(*quick), std::bit_cast<std::uint64_t>(*general)) << t;
    }
}

TEST(XfaParse, SharedReaders) {
    auto d = dovel_xfa::xml::Document::parse(
        "<r><a>one<!-- no --><b>two<![CDATA[<three>]]></b><?pi no?></a><a/><validate nullTest=\" error \"/>"
        "<validate nullTest=\"warning\"/></r>");
    ASSERT_TRUE(d.has_value());
    const auto r = d->root();
    // Text is joined in document order with nothing put between the pieces. CDATA counts as text;
    // comments and processing instructions do not.
    EXPECT_EQ(parse::text_of(r), "onetwo<three>");
    EXPECT_EQ(parse::children(r, "a").size(), 2u);
    // The lookup goes one level down: b exists, but inside a.
    EXPECT_FALSE(parse::child(r, "b"));
    const auto v = parse::children(r, "validate");
    EXPECT_TRUE(parse::must_be_filled(v[0]));
    EXPECT_FALSE(parse::must_be_filled(v[1]));
    // An empty node stands for a validate element that is absent, so callers can pass on the
    // result of a lookup that found nothing.
    EXPECT_FALSE(parse::must_be_filled({}));

    // Cut at the limit, to the end of the character across it.
    const std::string long_text = std::string(parse::kTextOfLimit - 1, 'x') + "\xe2\x82\xac" + "tail";
    auto big = dovel_xfa::xml::Document::parse("<r>" + long_text + "<b>more</b></r>");
    ASSERT_TRUE(big.has_value());
    // The three-byte character begins at the last byte within the limit, so kTextOfLimit - 1 + 3
    // bytes are kept. Neither "tail" nor the text of the element after it is added.
    EXPECT_EQ(parse::text_of(big->root()), long_text.substr(0, parse::kTextOfLimit + 2));

    // Absent and unknown words both fall back to the default, Position for layout and Visible for
    // presence.
    EXPECT_EQ(Layout::parse(std::nullopt), Layout::Position);
    EXPECT_EQ(Layout::parse(" row "), Layout::Row);
    EXPECT_EQ(Layout::parse("rl-tb"), Layout::RlTb);
    EXPECT_EQ(Layout::parse("Table"), Layout::Position);
    EXPECT_EQ(Presence::parse(" hidden "), Presence::Hidden);
    EXPECT_EQ(Presence::parse("Hidden"), Presence::Visible);
}

// An index is the number of earlier siblings with the same name, whatever their kind: the three
// nodes named a get 0, 1 and 2, though the middle one is a subform.
TEST(XfaParse, SomIndicesCountNamesAcrossKinds) {
    const Template t = parsed(bare("<field name=\"a\"/><draw/><subform name=\"a\"/><draw name=\"b\"/><field name=\"a\"/>"));
    EXPECT_EQ(SomIndices::of(t.root.children).indices, (std::vector<std::uint64_t>{0, 0, 1, 0, 2}));
}

TEST(XfaParse, TemplateCacheIsFilledOnce) {
    Template t = parsed(bare(""));
    EXPECT_EQ(t.cache.get<int>(), nullptr);
    EXPECT_EQ(*t.cache.get_or_make<int>([] { return 7; }), 7);
    EXPECT_EQ(*t.cache.get_or_make<int>([] { return 8; }), 7);
    // The cache holds one value of one type. Once an int is in it, asking for a string gives null
    // instead of a second entry, so a caller using another type must be ready for that.
    EXPECT_EQ(t.cache.get_or_make<std::string>([] { return std::string("x"); }), nullptr);
}

// Hostile templates go through the whole parse within the readers' limits,
// with their warnings and defaults, never an error.
TEST(XfaParse, HostileTemplatesStayWithinTheLimits) {
    struct Case {
        const char* name;
        std::string body;
        // The complete list in order; an empty one means the cut is made without a warning.
        std::vector<std::string> warnings;
        std::function<void(const Template&)> check;
    };
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        out.reserve(s.size() * n);
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string props_warning(parse::kPropWarning);
    std::vector<Case> cases;
    // The seventy subforms exceed the depth the tree readers follow, so the innermost ones and the
    // field are left out, without a warning.
    cases.push_back({"fields nested 65 deep", repeat("<subform>", 70) + "<field name=\"deep\"/>" + repeat("</subform>", 70),
                     {}, [](const Template& t) {
                         std::size_t depth = 0;
                         for (const Node* n = &t.root.children.at(0); n; ++depth) {
                             const auto* s = n->as<Subform>();
                             n = s && !s->children.empty() ? &s->children[0] : nullptr;
                         }
                         EXPECT_EQ(depth, parse::kMaxTreeDepth);
                     }});
    // A million items stay under the 2000000 nodes the XML reader takes, so it is the choice
    // list's own limit that acts. It must hold in both places the items are kept: the field's list
    // and the property tree.
    cases.push_back({"a million items", "<field name=\"L\"><ui><choiceList/></ui><items>" + repeat("<t/>", 1000000) +
                                            "</items></field>",
                     {"the choice list L has more than 1000 items; the rest are left out"}, [](const Template& t) {
                         const Field& f = *t.root.children.at(0).as<Field>();
                         EXPECT_EQ(f.items.size(), 1000u);
                         EXPECT_EQ(f.common.props->children.at(1).children.size(), 1000u);  // after ui
                     }});
    // Sixty-four events are kept and the rest dropped without a warning.
    cases.push_back({"a hundred thousand events", "<field>" + repeat("<event><script>x</script></event>", 100000) +
                                                      "</field>",
                     {}, [](const Template& t) { EXPECT_EQ(t.root.children.at(0).as<Field>()->events.size(), 64u); }});
    // 50 million Base64 characters decode to 37.5 million bytes, past the image limit but within
    // the limit on the whole text. The draw itself stays and just has no value.
    cases.push_back({"a 50 MB Base64 image with garbage",
                     "<draw><value><image>" + repeat("AAAA", 12500000) + "!!</image></value></draw>",
                     {"an image is larger than 32 MB; it is left out"},
                     [](const Template& t) { EXPECT_TRUE(t.root.children.at(0).as<Draw>()->value.empty()); }});
    cases.push_back({"257 property elements", "<field>" + repeat("<border/>", 257) + "</field>", {props_warning},
                     [](const Template& t) {
                         EXPECT_EQ(t.root.children.at(0).common().props->children.size(), 256u);
                     }});
    // The sources of both scripts are kept whole on the field, while the property tree leaves the
    // text out and warns.
    cases.push_back({"a 1 MB script", "<field><calculate><script>" + repeat("x", 1 << 20) +
                                          "</script></calculate><event><script>" + repeat("y", 1 << 20) +
                                          "</script></event></field>",
                     {props_warning}, [](const Template& t) {
                         const Field& f = *t.root.children.at(0).as<Field>();
                         EXPECT_EQ(f.calculate->source.size(), 1u << 20);
                         EXPECT_EQ(f.events.at(0).source.size(), 1u << 20);
                         EXPECT_FALSE(f.common.props->children.at(0).children.at(0).text);
                     }});
    // With the six elements around them the spans come to 1006 levels, still under the 1024 the
    // parse accepts. The deep text is dropped, and the text after the spans must survive.
    cases.push_back({"XHTML nested a thousand deep",
                     "<draw><value><exData contentType=\"text/html\"><body>" + repeat("<span>", 1000) + "deep" +
                         repeat("</span>", 1000) + "top</body></exData></value></draw>",
                     {}, [](const Template& t) {
                         EXPECT_EQ(t.root.children.at(0).as<Draw>()->value.rich()->plain(), "top");
                     }});
    // Landscape puts the long side across, so the oversized long edge, cut to 14400, becomes the
    // width and the short edge the height.
    cases.push_back({"ten thousand content areas and absurd media",
                     "<pageSet><pageArea><medium short=\"-1e9in\" long=\"99999999999\" orientation=\"landscape\"/>" +
                         repeat("<contentArea w=\"1e99\" h=\"-7\" x=\"nan\"/>", 10000) + "</pageArea></pageSet>",
                     {"a page area has more than 128 content areas; the rest are left out"}, [](const Template& t) {
                         const PageArea& a = t.root.page_set->areas.at(0);
                         // "-1e9in" is no length ("e9in" is no unit): 612.
                         EXPECT_EQ(a.width, 14400);
                         EXPECT_EQ(a.height, 612);
                         EXPECT_EQ(a.content_areas.size(), 128u);
                         // The unreadable x becomes 0, the unreadable w comes out as 14400 and the
                         // negative height is raised to 1, so no rectangle is empty or turned
                         // over.
                         EXPECT_EQ(a.content_areas[0], (Rect{0, 0, 14400, 1}));
                     }});
    for (const Case& c : cases) {
        auto r = parse::parse(bare(c.body));
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        // Warnings are compared before the model, so a limit that acts but reports differently
        // shows up even when the tree is right.
        EXPECT_EQ(r->second, c.warnings) << c.name;
        c.check(r->first);
    }
}

}  // namespace
