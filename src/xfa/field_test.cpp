// Fields, values, items, events and scripts, read from small template
// fragments.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "xfa/base64.h"
#include "xfa/parse.h"

namespace {

using namespace dovel_xfa::model;
namespace parse = dovel_xfa::parse;
using dovel_xfa::xml::Document;

// Keeps the document beside the warnings because the parsers work on elements that belong to it;
// the document has to stay alive while its root is in use.
struct Read {
    Document doc;
    parse::Warnings warnings;
};

// Starts with an empty warning list. Tests that need a different starting list, or several calls
// on one document, use this directly in place of the wrappers below.
Read doc_of(const std::string& text) {
    auto d = Document::parse(text);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error()) << "\n" << text;
    return Read{std::move(*d), {}};
}

// The document is gone when this returns, so the tests rely on Field owning its strings and
// values. The caller's warning list is replaced, not extended, so a list used twice shows the last
// call alone.
Field field_of(const std::string& text, parse::Warnings* warnings = nullptr) {
    Read r = doc_of(text);
    Field f = parse::parse_field(r.doc.root(), r.warnings);
    if (warnings) *warnings = r.warnings;
    return f;
}

// Wraps the body in a value element, since the parser looks at that element's children to choose
// the kind. Warnings are replaced as in field_of.
Value value_of(const std::string& body, parse::Warnings* warnings = nullptr) {
    Read r = doc_of("<value>" + body + "</value>");
    Value v = parse::parse_value(r.doc.root(), r.warnings);
    if (warnings) *warnings = r.warnings;
    return v;
}

// The widget is the first child of ui that is neither picture nor extras; an unknown name still
// counts, gives Other and has its attributes read. Scrolling depends on the line mode:
// vScrollPolicy off works only with multiLine, and hScrollPolicy off only without it. A size of 0
// means no size, and shape is compared with case, so Round is not round.
TEST(XfaField, WidgetKindsAndFlags) {
    struct Case {
        const char* name;
        std::string field;
        UiKind ui;
        bool has_border;
        std::optional<double> check_size;
        bool round, multi_line, no_scroll;
    };
    const std::vector<Case> cases = {
        {"no ui", "<field/>", UiKind::TextEdit, false, std::nullopt, false, false, false},
        {"ui with only picture and extras", "<field><ui><picture>x</picture><extras/></ui></field>", UiKind::TextEdit,
         false, std::nullopt, false, false, false},
        {"an unknown widget still is the widget",
         "<field><ui><picture/><fancyEdit multiLine=\"1\" vScrollPolicy=\"off\" size=\"8pt\" shape=\"round\">"
         "<border/></fancyEdit></ui></field>",
         UiKind::Other, true, 8, true, true, true},
        {"numeric", "<field><ui><numericEdit/></ui></field>", UiKind::NumericEdit, false, std::nullopt, false, false,
         false},
        {"vScrollPolicy alone does not stop scrolling", "<field><ui><textEdit vScrollPolicy=\"off\"/></ui></field>",
         UiKind::TextEdit, false, std::nullopt, false, false, false},
        {"hScrollPolicy does", "<field><ui><textEdit hScrollPolicy=\"off\"/></ui></field>", UiKind::TextEdit, false,
         std::nullopt, false, false, true},
        {"multiLine true", "<field><ui><textEdit multiLine=\"true\" hScrollPolicy=\"off\"/></ui></field>",
         UiKind::TextEdit, false, std::nullopt, false, true, false},
        {"size 0 and Round", "<field><ui><checkButton size=\"0\" shape=\"Round\"/></ui></field>", UiKind::CheckButton,
         false, std::nullopt, false, false, false},
        {"every kind by name: dateTimeEdit", "<field><ui><dateTimeEdit/></ui></field>", UiKind::DateTimeEdit, false,
         std::nullopt, false, false, false},
        {"choiceList", "<field><ui><choiceList/></ui></field>", UiKind::ChoiceList, false, std::nullopt, false, false,
         false},
        {"button", "<field><ui><button/></ui></field>", UiKind::Button, false, std::nullopt, false, false, false},
        {"signature", "<field><ui><signature/></ui></field>", UiKind::Signature, false, std::nullopt, false, false,
         false},
        {"imageEdit", "<field><ui><imageEdit/></ui></field>", UiKind::ImageEdit, false, std::nullopt, false, false,
         false},
        {"barcode", "<field><ui><barcode/></ui></field>", UiKind::Barcode, false, std::nullopt, false, false, false},
        {"passwordEdit", "<field><ui><passwordEdit/></ui></field>", UiKind::PasswordEdit, false, std::nullopt, false,
         false, false},
    };
    for (const Case& c : cases) {
        const Field f = field_of(c.field);
        EXPECT_EQ(f.ui, c.ui) << c.name;
        EXPECT_EQ(f.widget_border.has_value(), c.has_border) << c.name;
        EXPECT_EQ(f.check_size, c.check_size) << c.name;
        EXPECT_EQ(f.round, c.round) << c.name;
        EXPECT_EQ(f.multi_line, c.multi_line) << c.name;
        EXPECT_EQ(f.no_scroll, c.no_scroll) << c.name;
        EXPECT_EQ(f.widget_margin, Margin{}) << c.name;
    }
    // Margin lists the top inset first and the left one last. Insets that are not given stay 0,
    // and negative ones are kept.
    const Field m = field_of("<field><ui><textEdit><margin topInset=\"2pt\" leftInset=\"-1pt\"/></textEdit></ui></field>");
    EXPECT_EQ(m.widget_margin, (Margin{2, 0, 0, -1}));
}

// The open and textEntry attributes are read on a choiceList and ignored on a textEdit. maxChars
// may have a plus sign or spaces around it. Text that is no number falls through to exData's
// maxLength, giving 40, but a 0 is a valid answer meaning no limit, so it ends the search. A
// number too large for 64 bits sets no limit. A field is numeric through its widget or through a
// decimal or integer value element, not through digits in a text.
TEST(XfaField, ChoiceListSettingsAndMaxChars) {
    struct Case {
        std::string field;
        bool multi_select, open_always, text_entry;
        std::optional<std::uint64_t> max_chars;
        bool numeric;
    };
    const std::vector<Case> cases = {
        {"<field><ui><choiceList open=\"multiSelect\" textEntry=\"1\"/></ui></field>", true, false, true, std::nullopt,
         false},
        {"<field><ui><choiceList open=\"always\" textEntry=\"true\"/></ui></field>", false, true, true, std::nullopt,
         false},
        {"<field><ui><textEdit open=\"always\" textEntry=\"1\"/></ui></field>", false, false, false, std::nullopt, false},
        {"<field><value><text maxChars=\"+12\"/></value></field>", false, false, false, 12, false},
        {"<field><value><text maxChars=\" 7 \"/></value></field>", false, false, false, 7, false},
        {"<field><value><text maxChars=\"abc\"/><exData maxLength=\"40\"/></value></field>", false, false, false, 40,
         false},
        {"<field><value><text maxChars=\"0\"/><exData maxLength=\"40\"/></value></field>", false, false, false,
         std::nullopt, false},
        {"<field><value><text maxChars=\"-3\"/></value></field>", false, false, false, std::nullopt, false},
        {"<field><value><text maxChars=\"99999999999999999999\"/></value></field>", false, false, false, std::nullopt,
         false},
        {"<field><value><decimal/></value></field>", false, false, false, std::nullopt, true},
        {"<field><value><text/><integer/></value></field>", false, false, false, std::nullopt, true},
        {"<field><value><text>1</text></value></field>", false, false, false, std::nullopt, false},
        {"<field><ui><numericEdit/></ui></field>", false, false, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const Field f = field_of(c.field);
        EXPECT_EQ(f.multi_select, c.multi_select) << c.field;
        EXPECT_EQ(f.open_always, c.open_always) << c.field;
        EXPECT_EQ(f.text_entry, c.text_entry) << c.field;
        EXPECT_EQ(f.max_chars, c.max_chars) << c.field;
        EXPECT_EQ(f.numeric, c.numeric) << c.field;
    }
}

// Of the first two lists, the one marked with save or hidden holds the stored values and the other
// the texts shown, in whichever order they come. Without such a mark the second list is ignored,
// and a list on its own is shown even if marked. A short save list is filled up from the display
// texts at the same positions: A, B, C with 1, 2 gives 1, 2, C.
TEST(XfaField, ItemsDisplayAndSaveLists) {
    struct Case {
        const char* name;
        std::string items;
        std::vector<std::string> display, save;
    };
    const std::vector<Case> cases = {
        {"only the second is hidden", "<items><t>A</t></items><items presence=\"hidden\"><t>1</t></items>", {"A"}, {"1"}},
        {"neither is a save list", "<items><t>A</t></items><items><t>B</t></items>", {"A"}, {}},
        {"a single save list is the display list", "<items save=\"1\"><t>A</t></items>", {"A"}, {}},
        {"save lists first", "<items save=\"1\"><t>1</t></items><items><t>A</t></items>", {"A"}, {"1"}},
        {"short save lists are padded", "<items><t>A</t><t>B</t><t>C</t></items><items save=\"1\"><t>1</t><t>2</t></items>",
         {"A", "B", "C"}, {"1", "2", "C"}},
        {"longer save lists stay", "<items><t>A</t></items><items save=\"1\"><t>1</t><t>2</t></items>", {"A"}, {"1", "2"}},
        {"texts are not trimmed, any element name counts", "<items><text> a </text><float>2</float></items>",
         {" a ", "2"}, {}},
        {"only the first two lists are used",
         "<items><t>A</t></items><items save=\"1\"><t>1</t></items><items save=\"1\"><t>X</t></items>", {"A"}, {"1"}},
    };
    for (const Case& c : cases) {
        const Field f = field_of("<field><ui><choiceList/></ui>" + c.items + "</field>");
        EXPECT_EQ(f.items, c.display) << c.name;
        EXPECT_EQ(f.save_items, c.save) << c.name;
    }
}

TEST(XfaField, LongItemListsAreCutWithOneWarning) {
    std::string many;
    // The items are numbered 0 to 1000, one more than the limit, so the last one kept is 999.
    for (int i = 0; i < 1001; ++i) many += fmt::format("<text>{}</text>", i);
    parse::Warnings w;
    const Field f = field_of("<field name=\"Country\"><items>" + many + "</items><items save=\"1\">" + many +
                                 "</items></field>",
                             &w);
    EXPECT_EQ(f.items.size(), 1000u);
    EXPECT_EQ(f.save_items.size(), 1000u);
    EXPECT_EQ(f.items.back(), "999");
    // Both lists are over the limit, yet the field reports it once. The name is part of the
    // message, and an unnamed field has its own wording.
    EXPECT_EQ(w, (std::vector<std::string>{"the choice list Country has more than 1000 items; the rest are left out"}));
    parse::Warnings unnamed;
    field_of("<field><items>" + many + "</items></field>", &unnamed);
    EXPECT_EQ(unnamed, (std::vector<std::string>{"a choice list has more than 1000 items; the rest are left out"}));
    // Exactly 1,000 is no cut.
    parse::Warnings none;
    // Cutting the string at the last opening tag removes exactly one item, leaving 1,000.
    field_of("<field><items>" + many.substr(0, many.rfind("<text>")) + "</items></field>", &none);
    EXPECT_TRUE(none.empty());
    // Only while the list is short enough: 99 earlier warnings still leave room, 100 do not.
    for (std::size_t before : {99u, 100u}) {
        auto r = doc_of("<field name=\"C\"><items>" + many + "</items></field>");
        // Fills the list by hand to reach its limit of 100 warnings. The field's result is not
        // needed, only what parsing does to the list: starting from 99 the new warning becomes the
        // hundredth, and starting from 100 it is dropped.
        r.warnings.assign(before, "earlier");
        parse::parse_field(r.doc.root(), r.warnings);
        EXPECT_EQ(r.warnings.size(), 100u) << before;
        EXPECT_EQ(r.warnings.back() != "earlier", before == 99) << before;
    }
}

// The first child with a known name decides the kind and later ones are not looked at, so an arc
// wins over the text after it while an unknown polygon is passed over. An exData is rich if its
// type is HTML or if it has a body element; otherwise its text is collected with the tags removed.
// Text is not trimmed.
TEST(XfaField, ValuesOfEveryKind) {
    struct Case {
        const char* name;
        std::string body;
        Value::Kind kind;
        std::string text;  // Text value, or the plain text of a Rich one
    };
    const std::vector<Case> cases = {
        {"nothing", "", Value::Kind::Empty, ""},
        // An arc is a shape, read as a rectangle value marked as an arc.
        {"only an arc", "<arc/>", Value::Kind::Rectangle, ""},
        {"an arc, then text", "<arc/><text> a b </text>", Value::Kind::Rectangle, ""},
        {"an unknown shape, then text", "<polygon/><text> a b </text>", Value::Kind::Text, " a b "},
        {"date", "<date>2024-01-02</date>", Value::Kind::Text, "2024-01-02"},
        {"boolean", "<boolean>1</boolean>", Value::Kind::Text, "1"},
        {"html exData without body", "<exData contentType=\"text/html\"><p>Hi</p></exData>", Value::Kind::Rich, "Hi"},
        {"plain exData with body", "<exData contentType=\"text/plain\"><body><p>Hi</p></body></exData>",
         Value::Kind::Rich, "Hi"},
        {"plain exData", "<exData contentType=\"text/plain\">just <b>text</b></exData>", Value::Kind::Text,
         "just text"},
        {"the first recognised child decides", "<unknown/><integer>5</integer><text>x</text>", Value::Kind::Text, "5"},
    };
    for (const Case& c : cases) {
        const Value v = value_of(c.body);
        EXPECT_EQ(v.kind(), c.kind) << c.name;
        // The accessor is null for other kinds, so shapes and empty values skip the text check and
        // are judged by kind alone.
        if (v.text()) {
            EXPECT_EQ(*v.text(), c.text) << c.name;
        }
        if (v.rich()) {
            EXPECT_EQ(v.rich()->plain(), c.text) << c.name;
        }
    }
    EXPECT_EQ(Value().kind(), Value::Kind::Empty);
    Read none = doc_of("<x/>");
    // A missing element is allowed and gives an empty value; the document here merely lends its
    // warning list.
    EXPECT_TRUE(parse::parse_value({}, none.warnings).empty());

    // The slope / is the line that rises from left to right; a backslash is the falling one.
    const Value line = value_of("<line slope=\"/\"><edge thickness=\"2pt\"><color value=\"255,0,0\"/></edge></line>");
    ASSERT_TRUE(line.line());
    EXPECT_TRUE(line.line()->slope_up);
    EXPECT_EQ(line.line()->edge.thickness, 2);
    EXPECT_EQ(line.line()->edge.color, (Color{1, 0, 0}));
    const Value plain_line = value_of("<line slope=\"\\\"/>");
    EXPECT_FALSE(plain_line.line()->slope_up);
    // Without an edge element the line gets the default edge, which is half a point thick, not
    // zero.
    EXPECT_EQ(plain_line.line()->edge, Edge{});
    EXPECT_EQ(plain_line.line()->edge.thickness, 0.5);

    const Value rect = value_of("<rectangle presence=\"hidden\"><edge thickness=\"3pt\"/><corner radius=\"2pt\"/>"
                                "<fill><color value=\"0,0,255\"/></fill></rectangle>");
    ASSERT_TRUE(rect.rectangle());
    EXPECT_EQ(rect.rectangle()->border.presence, Presence::Hidden);
    // A single edge element serves all four sides and a single corner all four corners, so the
    // last edge and the third corner have the given measures too.
    EXPECT_EQ(rect.rectangle()->border.edges[3].thickness, 3);
    EXPECT_EQ(rect.rectangle()->border.corners[2].radius, 2);
    // The fill is kept on the rectangle itself, next to its border.
    EXPECT_EQ(rect.rectangle()->fill, (Color{0, 0, 1}));
    // Copies are deep and equal.
    Value copy = rect;
    EXPECT_EQ(copy, rect);
    // These are pointers, so different addresses show that the copy has its own rectangle, while
    // the comparison above shows equal contents.
    EXPECT_NE(copy.rectangle(), rect.rectangle());
}

// Base64 is the default encoding, and white space in it is ignored wherever it falls, even when
// comments or CDATA sections split the text. QR== is refused because Q and R carry 12 bits, 010000
// 010001: the first 8 make the letter A, and the 4 left over, 0001, must be zero. Under another
// encoding the characters themselves are the data, less their white space. Bad data leaves an
// empty value and a warning.
TEST(XfaField, ImageValues) {
    const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const std::string b64 = dovel_xfa::base64::encode(bytes);
    struct Case {
        const char* name;
        std::string image;
        Value::Kind kind;
        std::vector<std::uint8_t> data;
        std::vector<std::string> warnings;
    };
    // The 7 bytes encode to 12 characters, cut here into three groups of 4 with line breaks, a tab
    // and a space between them.
    const std::string broken = b64.substr(0, 4) + "\n\t " + b64.substr(4, 4) + "\r\n" + b64.substr(8);
    const std::vector<Case> cases = {
        {"Base64 by default", "<image contentType=\"image/png\">" + b64 + "</image>", Value::Kind::Image, bytes, {}},
        {"broken over lines", "<image transferEncoding=\"base64\">" + broken + "</image>", Value::Kind::Image, bytes,
         {}},
        {"split by a comment and CDATA, white space at both ends",
         "<image>\n " + b64.substr(0, 4) + "<!-- c -->" + b64.substr(4, 2) + "<![CDATA[" + b64.substr(6, 2) +
             "\r]]>" + b64.substr(8) + " \n\t</image>",
         Value::Kind::Image, bytes, {}},
        {"bad Base64", "<image>abc!</image>", Value::Kind::Empty, {},
         {"an image's base64 data could not be decoded; it is left out"}},
        {"non-zero trailing bits", "<image>QR==</image>", Value::Kind::Empty, {},
         {"an image's base64 data could not be decoded; it is left out"}},
        {"another encoding keeps the bytes without white space", "<image transferEncoding=\"package\">a b\nc</image>",
         Value::Kind::Image, {'a', 'b', 'c'}, {}},
        {"a prefixed transferEncoding is not the attribute",
         "<image xmlns:q=\"urn:q\" q:transferEncoding=\"package\">abc!</image>", Value::Kind::Empty, {},
         {"an image's base64 data could not be decoded; it is left out"}},
        {"a linked image", "<image href=\" pic.png \"/>", Value::Kind::Image, {}, {}},
    };
    for (const Case& c : cases) {
        parse::Warnings w;
        const Value v = value_of(c.image, &w);
        EXPECT_EQ(v.kind(), c.kind) << c.name;
        // A refused image is an empty value without image data, so its case is checked by kind and
        // warning.
        if (v.image()) {
            EXPECT_EQ(v.image()->data, c.data) << c.name;
        }
        EXPECT_EQ(w, c.warnings) << c.name;
    }
    const Value png = value_of("<image contentType=\"image/png\">" + b64 + "</image>");
    EXPECT_EQ(png.image()->content_type, "image/png");
    EXPECT_FALSE(png.image()->href);
    const Value linked = value_of("<image href=\" pic.png \"/>");
    // The link is trimmed, and one made of spaces counts as none. A linked image is still an image
    // value, with no data of its own.
    EXPECT_EQ(linked.image()->href, "pic.png");
    EXPECT_EQ(linked.image()->content_type, "");
    EXPECT_FALSE(value_of("<image href=\"   \"/>").image()->href);
}

TEST(XfaField, ImageSizeLimits) {
    // 33,554,432 bytes of zeros: the Base64 text is 44,739,244 bytes long.
    const std::vector<std::uint8_t> zeros(parse::kMaxImageData, 0);
    const std::string exact = dovel_xfa::base64::encode(zeros);
    // The limit on the text is the encoded length of the largest data allowed, 4 characters for
    // each 3 bytes begun, so an image of exactly the maximum size passes both limits.
    ASSERT_EQ(exact.size(), parse::kMaxImageText);
    parse::Warnings w;
    const Value v = value_of("<image>" + exact + "</image>", &w);
    ASSERT_TRUE(v.image());
    EXPECT_EQ(v.image()->data.size(), parse::kMaxImageData);
    EXPECT_TRUE(w.empty());
    // One byte more text is refused before decoding, and even undecodable
    // text is refused for its size.
    const Value over = value_of("<image>" + exact + "A</image>", &w);
    EXPECT_TRUE(over.empty());
    // The list holds this one entry because value_of replaces it. The wording shows which check
    // came first, as undecodable text has a different message.
    EXPECT_EQ(w, (std::vector<std::string>{"an image is larger than 32 MB; it is left out"}));
    // Data over 32 MiB without Base64.
    parse::Warnings raw;
    // One byte too many for the data but far below the limit on Base64 text, so it is the data
    // limit that refuses it.
    const Value big = value_of("<image transferEncoding=\"none\">" + std::string(parse::kMaxImageData + 1, 'x') +
                                   "</image>",
                               &raw);
    EXPECT_TRUE(big.empty());
    EXPECT_EQ(raw, (std::vector<std::string>{"an image is larger than 32 MB; it is left out"}));
}

TEST(XfaField, EventsAndScripts) {
    // Each event in this fragment tests one rule. The ready activity becomes layoutReady only when
    // ref is $layout, spaces aside. A missing activity means click. The first script of an event
    // is used and a second is ignored. An event without a script element disappears, but one with
    // an empty script stays. The language is FormCalc unless the content type names JavaScript in
    // whatever case.
    const Field f = field_of(
        "<field><event activity=\"ready\" ref=\" $layout \"><script contentType=\"application/x-JavaScript\"> a(); "
        "</script></event><event activity=\"ready\" ref=\"$form\"><script>b</script></event>"
        "<event><script contentType=\"application/x-formcalc\">c</script><script>ignored</script></event>"
        "<event activity=\"exit\"/><event activity=\"enter\"><script/></event>"
        "<calculate><script>1+1</script></calculate><validate nullTest=\"error\"><script "
        "contentType=\"JAVASCRIPT\">true</script><message><text>first</text><text name=\"scriptTest\"> "
        "chosen </text></message></validate></field>");
    const std::vector<Script> want = {
        {"layoutReady", "a();", ScriptLanguage::JavaScript},
        {"ready", "b", ScriptLanguage::FormCalc},
        {"click", "c", ScriptLanguage::FormCalc},
        {"enter", "", ScriptLanguage::FormCalc},
    };
    EXPECT_EQ(f.events, want);
    EXPECT_EQ(f.calculate, (Script{"calculate", "1+1", ScriptLanguage::FormCalc}));
    EXPECT_EQ(f.validate, (Script{"validate", "true", ScriptLanguage::JavaScript}));
    // The text named scriptTest wins over an earlier unnamed one, and the first text is used when
    // there is no such name. The message is trimmed, and a blank one counts as none.
    EXPECT_EQ(f.validate_message, "chosen");
    // Required comes from nullTest="error" on the validate element, apart from its script.
    EXPECT_TRUE(f.required);
    EXPECT_EQ(field_of("<field><validate><message><text>  </text></message></validate></field>").validate_message,
              std::nullopt);
    EXPECT_EQ(field_of("<field><validate><message><text>only</text></message></validate></field>").validate_message,
              "only");

    // Events past the 64th are ignored; those without scripts count.
    std::string events;
    // The 63 empty events use up places without giving scripts, so a64 is the 64th and last one
    // read, and a65 falls outside. If only events with scripts counted, both would be kept.
    for (int i = 0; i < 63; ++i) events += "<event/>";
    events += "<event activity=\"a64\"><script/></event><event activity=\"a65\"><script/></event>";
    const Field many = field_of("<field>" + events + "</field>");
    ASSERT_EQ(many.events.size(), 1u);
    EXPECT_EQ(many.events[0].activity, "a64");
}

// Three pictures have three places: the one under ui is for editing, the one under bind for the
// data and the one under format for display. A blank picture counts as none. Attribute values such
// as presence and match are trimmed before they are compared.
TEST(XfaField, CaptionPicturesBindingAndAccess) {
    const Field f = field_of(
        "<field access=\"readOnly\"><ui><dateTimeEdit/><picture> date{YYYY} </picture></ui>"
        "<caption placement=\"top\" reserve=\"20mm\" presence=\" hidden \"><value><text>Name</text></value>"
        "<font typeface=\"Arial\"/><para hAlign=\"right\"/></caption>"
        "<assist><toolTip> tip </toolTip></assist><bind match=\" global \"><picture>num{9}</picture></bind>"
        "<format><picture>  </picture></format><keep intact=\"pageArea\"/></field>");
    ASSERT_TRUE(f.caption);
    EXPECT_EQ(f.caption->placement, CaptionPlacement::Top);
    // Lengths become points: 20 mm x 72 / 25.4 is about 56.69. The comparison allows a tiny
    // difference because the result is a rounded floating-point number.
    EXPECT_NEAR(*f.caption->reserve, 20 * 72 / 25.4, 1e-9);
    EXPECT_EQ(f.caption->presence, Presence::Hidden);
    EXPECT_EQ(*f.caption->value.text(), "Name");
    EXPECT_EQ(f.caption->font.typeface, "Arial");
    EXPECT_EQ(f.caption->para.h_align, HAlign::Right);
    EXPECT_EQ(f.tool_tip, "tip");
    EXPECT_EQ(f.edit_picture, "date{YYYY}");
    EXPECT_EQ(f.data_picture, "num{9}");
    EXPECT_FALSE(f.format_picture);
    EXPECT_TRUE(f.bind_global_or_ref);
    EXPECT_TRUE(f.keep_intact);
    EXPECT_EQ(f.access, Access::ReadOnly);

    struct Case {
        std::string field;
        bool bind;
        Access access;
        CaptionPlacement placement;
    };
    // Names are compared with case, so ReadOnly leaves the field open and Top leaves the caption
    // on the left, the defaults. A blank ref does not bind, nor does match="none". A reserve of 0
    // is the same as no reserve.
    const std::vector<Case> cases = {
        {"<field access=\"ReadOnly\"><bind ref=\"  \"/><caption placement=\"Top\" reserve=\"0\"/></field>", false,
         Access::Open, CaptionPlacement::Left},
        {"<field access=\"protected\"><bind ref=\" $.a \"/><caption placement=\"inline\"/></field>", true,
         Access::Protected, CaptionPlacement::Inline},
        {"<field access=\"nonInteractive\"><bind match=\"none\"/><caption placement=\"bottom\"/></field>", false,
         Access::NonInteractive, CaptionPlacement::Bottom},
    };
    for (const Case& c : cases) {
        const Field g = field_of(c.field);
        EXPECT_EQ(g.bind_global_or_ref, c.bind) << c.field;
        EXPECT_EQ(g.access, c.access) << c.field;
        ASSERT_TRUE(g.caption);
        EXPECT_EQ(g.caption->placement, c.placement) << c.field;
        EXPECT_FALSE(g.caption->reserve) << c.field;
    }
    EXPECT_FALSE(field_of("<field><keep intact=\"none\"/></field>").keep_intact);
}

// Shown texts are replaced by the stored ones at the same position, but only in choice lists;
// another field returns its text with its spaces. A text that is not among the items stays as it
// is. A single choice uses the first line that is not blank, so the No before Yes gives 0.
TEST(XfaField, SavedValues) {
    Field single;
    single.ui = UiKind::ChoiceList;
    single.items = {"Yes", "No"};
    single.save_items = {"1", "0"};
    Field multi = single;
    multi.multi_select = true;
    Field text;
    text.items = single.items;
    text.save_items = single.save_items;
    struct Case {
        // Points to the fields declared above, which therefore have to outlive the table.
        const Field* field;
        std::string shown, saved;
    };
    const std::vector<Case> cases = {
        {&text, " Yes ", " Yes "},
        {&single, "  Yes \n", "1"},
        {&single, "1", "1"},
        {&single, "Maybe", "Maybe"},
        {&single, "\n \r\nNo\r\nYes", "0"},
        {&single, "", ""},
        {&multi, "Yes\nYes\nNo", "1\n0"},
        {&multi, "Yes\nNo\nMaybe", "1\n0"},
        {&multi, "Maybe\r\n\r\nNo", "Maybe\n0"},
    };
    // A multiple choice converts line by line, drops blank lines and repeats, and keeps no more
    // lines than there are items. With two items, Yes, No, Maybe gives 1 and 0 and loses Maybe.
    // Repeats do not use up the limit: Yes, Yes, No still reaches 0.
    for (const Case& c : cases) EXPECT_EQ(c.field->saved_value(c.shown), c.saved) << c.shown;
    Field unsaved = single;
    unsaved.save_items.clear();
    EXPECT_EQ(unsaved.saved_value("Yes"), "Yes");
    Field empty_multi = multi;
    empty_multi.items.clear();
    empty_multi.save_items.clear();
    // The limit is at least one line, so a list without items still keeps the first.
    EXPECT_EQ(empty_multi.saved_value("a\nb"), "a");
}

TEST(XfaField, NodesOfEveryKind) {
    parse::Warnings w;
    Read r = doc_of(
        "<s><field name=\"f\"/><draw name=\"d\"><value><text>label</text></value></draw>"
        "<exclGroup name=\"g\" layout=\"tb\"><assist><toolTip> t </toolTip></assist><validate nullTest=\"error\"/>"
        "<field name=\"g1\"/><draw/><event><script>x</script></event></exclGroup>"
        "<area><draw/><pageSet/></area><pageSet/><proto/><subformSet/></s>");
    std::vector<Node> nodes;
    // The pageSet and proto elements give no node, so seven children leave five. The indexes below
    // count the nodes kept, not the elements in the fragment.
    for (auto c = r.doc.root().first_element(); c; c = c.next_element())
        if (auto n = parse::parse_node(c, w, 1, Layout::Row)) nodes.push_back(std::move(*n));
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_TRUE(nodes[0].as<Field>());
    EXPECT_EQ(*nodes[1].as<Draw>()->value.text(), "label");
    const ExclGroup& g = *nodes[2].as<ExclGroup>();
    // The group also contains a draw, which is not counted among its fields.
    EXPECT_EQ(g.fields.size(), 1u);
    EXPECT_EQ(g.tool_tip, "t");
    EXPECT_TRUE(g.required);
    EXPECT_EQ(g.events.size(), 1u);
    EXPECT_EQ(g.layout, Layout::Tb);
    // The pageSet inside the area is dropped here as well, leaving the draw.
    EXPECT_EQ(nodes[3].as<Area>()->children.size(), 1u);
    // A subformSet becomes a subform marked as coming from a set. Its layout is Tb although Row
    // was passed to the parser.
    EXPECT_TRUE(nodes[4].as<Subform>()->from_set);
    EXPECT_EQ(nodes[4].as<Subform>()->layout, Layout::Tb);
    // The third argument is the nesting depth: 64 is still read and 65 gives nothing, which bounds
    // the recursion on deeply nested templates.
    EXPECT_FALSE(parse::parse_node(r.doc.root().first_element(), w, 65, Layout::Position));
    EXPECT_TRUE(parse::parse_node(r.doc.root().first_element(), w, 64, Layout::Position));
    // A copy of a node is deep.
    Node copy = nodes[2];
    EXPECT_NE(copy.as<ExclGroup>(), nodes[2].as<ExclGroup>());
    // The group g is a reference into nodes, so comparing the copy with it tests the contents,
    // after the pointers have shown that the two are separate objects.
    EXPECT_EQ(*copy.as<ExclGroup>(), g);
}

TEST(XfaField, ItemsPropRecordsNameAndText) {
    Read r = doc_of("<items><text> a </text><!-- c --><float>2</float><x/></items>");
    // With a limit of 2 the first two elements are recorded and x is left out. The comment between
    // them is no element and takes no place.
    const auto props = parse::items_prop(r.doc.root(), 2);
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0].name, "text");
    // The text keeps its spaces, as the item lists of a field do.
    EXPECT_EQ(*props[0].text, " a ");
    EXPECT_EQ(props[1].name, "float");
    // Name and text are the whole record; attributes and children stay empty.
    EXPECT_TRUE(props[1].attrs.empty());
    EXPECT_TRUE(props[1].children.empty());
}

}  // namespace
