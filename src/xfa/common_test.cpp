// The properties every object shares, the colour and keyword grammars and
// the bounded property record for scripts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "xfa/parse.h"

namespace {

using namespace dovel_xfa::model;
namespace parse = dovel_xfa::parse;
using dovel_xfa::xml::Document;

// The document ends with this call, so what tests read from the result must not point into it.
Common common_of(const std::string& text, parse::Warnings* warnings = nullptr) {
    auto d = Document::parse(text);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
    parse::Warnings w;
    Common c = parse::parse_common(d->root(), w);
    // Hands out the collected warnings only on request, since most tests look at the properties
    // alone.
    if (warnings) *warnings = w;
    return c;
}

TEST(XfaCommon, DefaultsOfAnObjectWithoutProperties) {
    parse::Warnings w;
    const Common c = common_of("<draw/>", &w);
    EXPECT_EQ(c, Common{});
    EXPECT_FALSE(c.name || c.id || c.x || c.y || c.w || c.h || c.min_w || c.max_w || c.min_h || c.max_h);
    EXPECT_EQ(c.anchor, (Anchor{0, 0}));
    EXPECT_EQ(c.rotate, 0);
    EXPECT_EQ(c.presence, Presence::Visible);
    EXPECT_FALSE(c.relevant || c.relevant_other || c.border || c.traverse_first || c.traverse_next);
    EXPECT_EQ(c.margin, Margin{});
    EXPECT_EQ(c.font, Font{});
    EXPECT_EQ(c.para, Para{});
    EXPECT_EQ(c.col_span, 1u);
    // The record exists even for an object with no properties. The test must stop if it doesn't,
    // because the next line reads through the pointer.
    ASSERT_TRUE(c.props);
    EXPECT_TRUE(c.props->attrs.empty() && c.props->children.empty());
    EXPECT_TRUE(w.empty());
}

TEST(XfaCommon, IdentityGeometryAndPresence) {
    // Mixes units, bare numbers, an unreadable height and padded keywords in one element, to show
    // that one bad value doesn't disturb the others.
    const Common c = common_of(
        "<field name=\" Total \" id=\"i1\" x=\"1in\" y=\"-2mm\" w=\"3cm\" h=\"bad\" minW=\"5\" maxW=\"4\" minH=\"1pc\" "
        "maxH=\"8px\" presence=\" hidden \" anchorType=\"bottomRight\"/>");
    // The name keeps its spaces, whereas the presence keyword a few lines below is trimmed before
    // matching.
    EXPECT_EQ(c.name, " Total ");
    EXPECT_EQ(c.id, "i1");
    // Lengths come out in points, 72 to the inch; metric ones are compared with a tolerance
    // because 25.4 doesn't divide evenly in binary.
    EXPECT_EQ(c.x, 72);
    EXPECT_NEAR(*c.y, -2 * 72 / 25.4, 1e-12);
    EXPECT_NEAR(*c.w, 3 * 720 / 25.4, 1e-12);
    EXPECT_FALSE(c.h);
    // A minimum above its maximum is kept as written; parsing doesn't reconcile the two.
    EXPECT_EQ(c.min_w, 5);
    EXPECT_EQ(c.max_w, 4);
    EXPECT_EQ(c.min_h, 12);
    // Eight pixels make six points, at 96 pixels to the inch.
    EXPECT_EQ(c.max_h, 6);
    EXPECT_EQ(c.presence, Presence::Hidden);
    EXPECT_EQ(c.anchor, (Anchor{1, 1}));
    EXPECT_EQ(common_of("<a presence=\"Hidden\"/>").presence, Presence::Visible);
}

TEST(XfaCommon, KeywordGrammars) {
    struct A {
        std::optional<std::string_view> in;
        Anchor out;
    };
    // Pairs are shares of width and height. "BottomRight" gives the right side but the top edge,
    // so a capital spoils only the vertical half; plain "right" matches neither half.
    const std::vector<A> anchors = {
        {std::nullopt, {0, 0}},         {"topLeft", {0, 0}},         {"topCenter", {0.5, 0}},
        {"topRight", {1, 0}},           {"middleLeft", {0, 0.5}},    {"middleCenter", {0.5, 0.5}},
        {"middleRight", {1, 0.5}},      {"bottomLeft", {0, 1}},      {"bottomCenter", {0.5, 1}},
        {" bottomRight ", {1, 1}},      {"BottomRight", {1, 0}},     {"Right", {1, 0}},
        {"right", {0, 0}},              {"top", {0, 0}},
    };
    for (const A& a : anchors) EXPECT_EQ(Anchor::parse(a.in), a.out) << a.in.value_or("(none)");

    struct H {
        std::optional<std::string_view> in;
        std::optional<HAlign> out;
    };
    // "justifyAll" is folded into Justify, and a keyword that isn't known gives no alignment
    // instead of the left one.
    const std::vector<H> aligns = {
        {std::nullopt, std::nullopt}, {" left ", HAlign::Left},       {"center", HAlign::Center},
        {"right", HAlign::Right},     {"justify", HAlign::Justify},   {"justifyAll", HAlign::Justify},
        {"radix", std::nullopt},      {"Center", std::nullopt},
    };
    for (const H& h : aligns) EXPECT_EQ(HAlign::parse(h.in), h.out) << h.in.value_or("(none)");

    struct P {
        std::optional<std::string_view> in;
        Presence out;
    };
    // Visible is the fallback for a missing or misspelt keyword, so a wrong capital makes an
    // object show.
    const std::vector<P> presences = {
        {std::nullopt, Presence::Visible}, {"invisible", Presence::Invisible}, {" hidden ", Presence::Hidden},
        {"inactive", Presence::Inactive},  {"Hidden", Presence::Visible},      {"visible", Presence::Visible},
    };
    for (const P& p : presences) EXPECT_EQ(Presence::parse(p.in), p.out) << p.in.value_or("(none)");

    struct C {
        const char* in;
        std::optional<Color> out;
    };
    // Parts are held within 0 to 255 and divided by 255: 300 gives 1 and -5 gives 0. Parts after
    // the third are ignored, infinite and NaN parts count as 0, but fewer than three parts or a
    // part that is no number refuses the whole colour.
    const std::vector<C> colours = {
        {"255,0,0", Color{1, 0, 0}},
        {"128, 128, 128", Color{128 / 255.0, 128 / 255.0, 128 / 255.0}},
        {"300,-5,0", Color{1, 0, 0}},
        {"0,0,0,0.5", Color{0, 0, 0}},
        {"1,2,3,4", Color{1 / 255.0, 2 / 255.0, 3 / 255.0}},
        {"0,128,255", Color{0, 128 / 255.0, 1}},
        {"0,128", std::nullopt},
        {"255 0 0", std::nullopt},
        {"#FF0000", std::nullopt},
        {"inf,nan,1e2", Color{0, 0, 100 / 255.0}},
        {"+5,0,0", Color{5 / 255.0, 0, 0}},
        {"a,0,0", std::nullopt},
        {",,", std::nullopt},
    };
    for (const C& c : colours) EXPECT_EQ(Color::parse(c.in), c.out) << c.in;
}

TEST(XfaCommon, RelevanceRotationAndColumnSpan) {
    struct R {
        const char* in;
        std::optional<bool> relevant;
        std::optional<std::string> other;
    };
    std::string sixty_four;
    // Fills the token limit exactly, so that the "-print" appended below is the 65th token and
    // stays unread.
    for (int i = 0; i < 64; ++i) sixty_four += "x ";
    // The last print token decides, but the first other token is the one recorded; "+screen" keeps
    // its sign.
    const std::vector<R> relevance = {
        {"-print", false, std::nullopt},       {"print -print", false, std::nullopt},
        {"-print +print", true, std::nullopt}, {"+screen -print", false, "+screen"},
        {"screen", std::nullopt, "screen"},    {"a b print", true, "a"},
        {"", std::nullopt, std::nullopt},
    };
    for (const R& r : relevance) {
        const Common c = common_of(fmt::format("<a relevant=\"{}\"/>", r.in));
        EXPECT_EQ(c.relevant, r.relevant) << r.in;
        EXPECT_EQ(c.relevant_other, r.other) << r.in;
    }
    const Common past = common_of("<a relevant=\"" + sixty_four + "-print\"/>");
    // Tests that the value is unset, not that it is false: the optional itself is what converts to
    // bool here.
    EXPECT_FALSE(past.relevant);
    EXPECT_EQ(past.relevant_other, "x");
    // Sixty ASCII letters and five two-byte ones make 65 characters in 70 bytes. One whole
    // character must go, which leaves 64 characters in 68 bytes; a cut by bytes would give a
    // different result.
    const std::string long_token = std::string(60, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    EXPECT_EQ(common_of("<a relevant=\"" + long_token + "\"/>").relevant_other,
              std::string(60, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");

    struct T {
        const char* in;
        int turns;
    };
    // 450 wraps to 90 and so to one turn, and -90 wraps to 270 and so to three. The infinite and
    // NaN rows reach the comparison that only a real multiple of 90 passes.
    const std::vector<T> rotations = {
        {"90", 1},  {"-90", 3},    {"270.0", 3}, {"450deg", 1}, {"180 deg", 2}, {"45", 0},
        {"-360", 0}, {"abc", 0},   {"inf", 0},   {"nan", 0},    {"+90", 1},     {"deg", 0},
        {"9e1", 1},  {" 720 ", 0},
    };
    for (const T& t : rotations)
        EXPECT_EQ(common_of(fmt::format("<a rotate=\"{}\"/>", t.in)).rotate, t.turns) << t.in;

    struct S {
        const char* in;
        std::uint32_t span;
    };
    // 100 is lowered to 64, but the twenty-digit number doesn't fit in 64 bits, so it counts as
    // unreadable and gives 1.
    const std::vector<S> spans = {
        {"3", 3},   {"+3", 3}, {"0", 1}, {"100", 64}, {"-1", 1}, {" ", 1}, {"2x", 1}, {"+", 1},
        {"-", 1},   {" 64 ", 64}, {"99999999999999999999", 1},
    };
    for (const S& s : spans) EXPECT_EQ(common_of(fmt::format("<a colSpan=\"{}\"/>", s.in)).col_span, s.span) << s.in;
}

TEST(XfaCommon, TraversalHints) {
    // One byte past the longest reference accepted; the last case below has exactly 1,024 and is
    // kept.
    const std::string long_ref(1025, 'r');
    struct Case {
        std::string traverses;
        std::optional<std::string> first, next;
    };
    // An unusable reference doesn't take the place of "next": after an empty and an overlong one,
    // "c" is still accepted.
    const std::vector<Case> cases = {
        {"<traverse operation=\"next\" ref=\"a\"/><traverse operation=\"next\" ref=\"b\"/>", std::nullopt, "a"},
        {"<traverse ref=\" a \"/>", std::nullopt, "a"},
        {"<traverse operation=\"down\" ref=\"a\"/>", std::nullopt, std::nullopt},
        {"<traverse ref=\"\"/><traverse ref=\"" + long_ref + "\"/><traverse ref=\"c\"/>", std::nullopt, "c"},
        {"<traverse operation=\" first \" ref=\"f\"/><traverse ref=\"n\"/>", "f", "n"},
        {"<traverse operation=\"First\" ref=\"f\"/>", std::nullopt, std::nullopt},
        {"<traverse ref=\"" + std::string(1024, 'r') + "\"/>", std::nullopt, std::string(1024, 'r')},
    };
    for (const Case& c : cases) {
        // The second traversal holds a valid reference that must never appear, not even where the
        // first one yields nothing.
        const Common x = common_of("<a><traversal>" + c.traverses + "</traversal><traversal><traverse ref=\"z\"/>"
                                   "</traversal></a>");
        EXPECT_EQ(x.traverse_first, c.first) << c.traverses;
        EXPECT_EQ(x.traverse_next, c.next) << c.traverses;
    }
}

TEST(XfaCommon, BordersEdgesCornersAndFills) {
    auto border = [](const std::string& inner, const std::string& attrs = "") {
        auto d = Document::parse("<border " + attrs + ">" + inner + "</border>");
        return *parse::parse_border(d->root());
    };
    // An empty node stands for a missing border element.
    EXPECT_FALSE(parse::parse_border({}));
    const Border one = border("<edge thickness=\"2pt\"/>");
    for (const Edge& e : one.edges) EXPECT_EQ(e.thickness, 2);
    // Two edges alternate round the four positions, so positions 0 and 2 match, as do 1 and 3.
    const Border two = border("<edge thickness=\"1\"/><edge thickness=\"2\"/>");
    EXPECT_EQ(two.edges[0].thickness, 1);
    EXPECT_EQ(two.edges[1].thickness, 2);
    EXPECT_EQ(two.edges[2].thickness, 1);
    EXPECT_EQ(two.edges[3].thickness, 2);
    const Border three = border("<edge thickness=\"1\"/><edge thickness=\"2\"/><edge thickness=\"3\"/>");
    // With three edges the last position repeats the second edge, not the third or the first.
    EXPECT_EQ(three.edges[3].thickness, 2);
    EXPECT_EQ(three.edges[2].thickness, 3);
    const Border five = border("<edge thickness=\"1\"/><edge thickness=\"2\"/><edge thickness=\"3\"/>"
                               "<edge thickness=\"4\"/><edge thickness=\"5\"/>");
    // The fifth edge is dropped, and it doesn't replace the fourth.
    EXPECT_EQ(five.edges[3].thickness, 4);
    const Border none = border("", "presence=\"invisible\"");
    // The border's own presence isn't passed down: its edges keep their default and stay visible.
    EXPECT_EQ(none.edges[0], Edge{});
    EXPECT_EQ(none.presence, Presence::Invisible);

    struct E {
        std::string edge;
        Edge want;
    };
    // Expected values stand in the order thickness, colour, presence, stroke, dots. Thickness 0.5
    // is the default that an unreadable value leaves, while -1pt becomes 0. The stroke with a
    // leading space is solid, though the presence with one is recognised.
    const std::vector<E> edges = {
        {"<edge thickness=\"-1pt\"/>", {0, {}, Presence::Visible, Stroke::Solid}},
        {"<edge thickness=\"abc\"/>", {0.5, {}, Presence::Visible, Stroke::Solid}},
        {"<edge stroke=\"dashDot\"/>", {0.5, {}, Presence::Visible, Stroke::Dashed, 1}},
        {"<edge stroke=\"dashDotDot\"/>", {0.5, {}, Presence::Visible, Stroke::Dashed, 2}},
        {"<edge stroke=\" dashed\"/>", {0.5, {}, Presence::Visible, Stroke::Solid}},
        {"<edge stroke=\"dotted\"/>", {0.5, {}, Presence::Visible, Stroke::Dotted}},
        {"<edge stroke=\"embossed\" presence=\" hidden\"/>", {0.5, {}, Presence::Hidden, Stroke::Relief}},
        {"<edge stroke=\"etched\"/>", {0.5, {}, Presence::Visible, Stroke::Relief}},
        {"<edge><color value=\"0,128\"/></edge>", {0.5, {}, Presence::Visible, Stroke::Solid}},
        {"<edge><color value=\"0,0,255\"/></edge>", {0.5, {0, 0, 1}, Presence::Visible, Stroke::Solid}},
    };
    for (const E& e : edges) EXPECT_EQ(border(e.edge).edges[0], e.want) << e.edge;

    // The first corner has a negative radius and "true" where only "1" inverts, so it must equal
    // the default. Two corners alternate like edges, which puts the default at position 2 as well.
    const Border corners = border("<corner radius=\"-3pt\" inverted=\"true\"/><corner radius=\"2\" inverted=\"1\"/>");
    EXPECT_EQ(corners.corners[0], Corner{});
    EXPECT_EQ(corners.corners[1], (Corner{2, Presence::Visible, true}));
    EXPECT_EQ(corners.corners[2], Corner{});
    EXPECT_EQ(corners.corners[3].radius, 2);

    // A hidden fill gives no colour even when it states one; a visible one without a colour gives
    // white.
    EXPECT_FALSE(border("<fill presence=\"invisible\"><color value=\"1,2,3\"/></fill>").fill);
    EXPECT_FALSE(border("<fill presence=\"inactive\"/>").fill);
    EXPECT_EQ(border("<fill/>").fill, (Color{1, 1, 1}));
    EXPECT_EQ(border("<fill><color value=\"0,0,0\"/></fill>").fill, (Color{0, 0, 0}));
    EXPECT_FALSE(border("").fill);
}

TEST(XfaCommon, FontsParagraphsAndMargins) {
    struct F {
        std::string font;
        Font want;
    };
    // Expected values stand in the order typeface, size, bold, italic, underline, colour,
    // horizontal scale. An unset value means that the attribute was missing or unusable, false
    // that it was there with another meaning: the first font has false for "Bold" but no value for
    // its absent posture.
    const std::vector<F> fonts = {
        {"<font weight=\"Bold\" size=\"0\" underline=\"0\" typeface=\"  \"/>", {std::nullopt, std::nullopt, false,
                                                                               std::nullopt, false, std::nullopt,
                                                                               std::nullopt}},
        {"<font weight=\"bold\" posture=\"italic\" underline=\"2\" typeface=\" Myriad Pro \" size=\"10pt\" "
         "fontHorizontalScale=\"150%\"><fill><color value=\"255,0,0\"/></fill></font>",
         {"Myriad Pro", 10, true, true, true, Color{1, 0, 0}, 1.5}},
        {"<font posture=\"oblique\" underline=\"1\" fontHorizontalScale=\"0\"><fill presence=\"hidden\"><color "
         "value=\"0,0\"/></fill></font>",
         {std::nullopt, std::nullopt, std::nullopt, false, true, std::nullopt, std::nullopt}},
    };
    for (const F& f : fonts) {
        auto d = Document::parse(f.font);
        EXPECT_EQ(parse::parse_font(d->root()), f.want) << f.font;
    }
    EXPECT_EQ(parse::parse_font({}), Font{});

    // "center" is a horizontal keyword, so the vertical alignment stays unset; a line height of
    // zero is unset too, while a negative indent is kept.
    auto d = Document::parse("<para vAlign=\"center\" hAlign=\"justifyAll\" lineHeight=\"0pt\" textIndent=\"-10pt\" "
                             "marginLeft=\"1in\" spaceBelow=\"2\"/>");
    const Para p = parse::parse_para(d->root());
    EXPECT_FALSE(p.v_align);
    EXPECT_EQ(p.h_align, HAlign::Justify);
    EXPECT_FALSE(p.line_height);
    EXPECT_EQ(p.text_indent, -10);
    EXPECT_EQ(p.margin_left, 72);
    EXPECT_EQ(p.space_below, 2);
    EXPECT_FALSE(p.space_above || p.margin_right);
    auto v = Document::parse("<para vAlign=\" bottom \" lineHeight=\"12pt\"/>");
    EXPECT_EQ(parse::parse_para(v->root()).v_align, VAlign::Bottom);
    EXPECT_EQ(parse::parse_para(v->root()).line_height, 12);

    const Common c = common_of("<a><margin topInset=\"1pt\" rightInset=\"x\" bottomInset=\"-2pt\" leftInset=\"1in\"/>"
                               "<margin topInset=\"9\"/></a>");
    // The unreadable right inset becomes 0 and the negative bottom one stays. The 9 from the
    // second margin must not show up.
    EXPECT_EQ(c.margin, (Margin{1, 0, -2, 72}));
}

TEST(XfaCommon, PropertyRecordForScripts) {
    parse::Warnings w;
    // Besides recorded properties the element holds a script and an event directly below it and a
    // font from another namespace; these three must be missing from the record.
    const Common c = common_of(
        "<field xmlns=\"urn:t\" xmlns:o=\"urn:o\" name=\"f\" w=\"1in\"><extras><extras><x>deep</x></extras></extras>"
        "<desc><text> d </text></desc><ui><textEdit a=\"1\"/></ui><script>never</script><o:font/><event/>"
        "<value><text maxChars=\"3\">hidden text</text><exData>x</exData></value>"
        "<caption><value><text> shown </text></value></caption>"
        "<items><text>A</text><text>B</text></items><items save=\"1\"><text>1</text></items>"
        "<calculate><script> 1+1 </script><script>2</script></calculate></field>",
        &w);
    const Props& p = *c.props;
    // Namespace declarations aren't recorded as attributes, and lengths stay as written instead of
    // becoming points.
    EXPECT_EQ(p.attrs, (Attrs{{"name", "f"}, {"w", "1in"}}));
    std::vector<std::string> names;
    for (const Prop& x : p.children) names.push_back(x.name);
    // The order differs from the element's, where extras and desc come first; here they come last,
    // so the indexes used below follow the record and not the text.
    EXPECT_EQ(names, (std::vector<std::string>{"ui", "value", "caption", "items", "items", "calculate", "extras",
                                               "desc"}));
    EXPECT_EQ(p.children[0].children[0].attrs, (Attrs{{"a", "1"}}));
    // The object's own value records its children by name and attributes only.
    const Prop& value = p.children[1];
    ASSERT_EQ(value.children.size(), 2u);
    EXPECT_EQ(value.children[0].attrs, (Attrs{{"maxChars", "3"}}));
    EXPECT_FALSE(value.children[0].text);
    EXPECT_FALSE(value.children[1].text);
    // A caption's value records its texts.
    EXPECT_EQ(*p.children[2].children[0].children[0].text, "shown");
    EXPECT_EQ(*p.children[3].children[1].text, "B");
    EXPECT_EQ(p.children[4].children.size(), 1u);
    // Of the two scripts in calculate only the first is kept, with the white space round it
    // removed.
    ASSERT_EQ(p.children[5].children.size(), 1u);
    EXPECT_EQ(*p.children[5].children[0].text, "1+1");
    EXPECT_EQ(*p.children[6].children[0].children[0].text, "deep");
    EXPECT_EQ(*p.children[7].children[0].text, "d");
    EXPECT_TRUE(w.empty());
    // Copies share the record.
    const Common copy = c;
    // Compares addresses, not contents, since an equal but separate record would pass a plain
    // comparison.
    EXPECT_EQ(copy.props.get(), c.props.get());
}

TEST(XfaCommon, PropertyBudgets) {
    const std::string warning(parse::kPropWarning);
    struct Case {
        const char* name;
        std::string object;
        std::size_t children;  // recorded at the top
        bool warned;
    };
    std::string many_ui, nine_deep, many_attrs, big_attrs, scripts;
    for (int i = 0; i < 300; ++i) many_ui += "<ui/>";
    // Nine nested elements, one level deeper than the record goes; the case with eight levels
    // passes without a warning.
    for (int i = 0; i < 9; ++i) nine_deep += "<ui>";
    for (int i = 0; i < 9; ++i) nine_deep += "</ui>";
    for (int i = 0; i < 65; ++i) many_attrs += fmt::format(" a{}=\"\"", i);
    // 16,382 bytes taken by the first attribute, the second's name takes the
    // rest and its value does not fit; then no property name fits.
    big_attrs = " b0=\"" + std::string(16380, 'v') + "\" b1=\"x\"";
    // Cases come in pairs round a limit where they can. Of 300 elements 256 are kept. A script may
    // have 262,144 bytes, far more than other text, where 17,000 are too many; yet the font after
    // that overlong text is still recorded, so refusing a text doesn't close the record.
    const std::vector<Case> cases = {
        {"300 property elements", "<field>" + many_ui + "</field>", 256, true},
        {"nine levels", "<field>" + nine_deep + "</field>", 1, true},
        {"eight levels", "<field><ui><ui><ui><ui><ui><ui><ui><ui/></ui></ui></ui></ui></ui></ui></ui></field>", 1, false},
        {"65 attributes", "<field" + many_attrs + "/>", 0, true},
        {"attributes past the bytes, then a property", "<field" + big_attrs + "><ui/></field>", 0, true},
        {"a script of 300,000 bytes", "<field><calculate><script>" + std::string(300000, 's') +
                                          "</script></calculate></field>",
         1, true},
        {"a script of 262,144 bytes is kept", "<field><calculate><script>" + std::string(262144, 's') +
                                                  "</script></calculate></field>",
         1, false},
        {"text past the bytes", "<field><ui>" + std::string(17000, 't') + "</ui><font/></field>", 2, true},
        {"exData past the bytes", "<field><caption><exData>" + std::string(17000, 't') + "</exData></caption></field>",
         1, true},
    };
    for (const Case& c : cases) {
        auto d = Document::parse(c.object);
        parse::Warnings w;
        const Common common = parse::parse_common(d->root(), w);
        EXPECT_EQ(common.props->children.size(), c.children) << c.name;
        // Where no warning is due, this line alone would also accept some other text in the list,
        // so the next line requires the list to be empty.
        EXPECT_EQ(w == std::vector<std::string>{warning}, c.warned) << c.name;
        EXPECT_EQ(w.empty(), !c.warned) << c.name;
    }
    // One warning per list, however many objects overflow.
    auto d = Document::parse("<s><field>" + many_ui + "</field><field>" + many_ui + "</field></s>");
    // Starts with a text of the caller's, which must stay first while the two overflowing fields
    // add a single warning between them.
    parse::Warnings w = {"earlier"};
    for (auto f = d->root().first_element(); f; f = f.next_element()) parse::parse_common(f, w);
    EXPECT_EQ(w, (std::vector<std::string>{"earlier", warning}));
    // Here the warning was put in directly and not through add_once, so it must be found in the
    // list itself.
    parse::Warnings already = {warning, "later"};
    parse::parse_common(d->root().first_element(), already);
    EXPECT_EQ(already.size(), 2u);
    // The recorded 300,000-byte script has no text.
    auto s = Document::parse("<field><calculate><script>" + std::string(300000, 's') + "</script></calculate></field>");
    parse::Warnings sw;
    const Common sc = parse::parse_common(s->root(), sw);
    EXPECT_EQ(sc.props->children[0].children[0].name, "script");
    // The overlong script is recorded by name with its text left out entirely, not cut to the
    // limit.
    EXPECT_FALSE(sc.props->children[0].children[0].text);
}

}  // namespace
