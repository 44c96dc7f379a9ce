// Widgets of every field kind, the keys all widgets share, the field
// registries, and link annotations over linked text; the data-binding
// readers of /DVSom, /DVItems and /DVOn over what the widget writer wrote.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/std14.h"
#include "xfa/data/values.h"
#include "xfa/pdf.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf_testing.h"

namespace {

namespace pdf_widgets_test {

namespace items = dovel_xfa::layout::items;
namespace pt = dovel_xfa::pdf_testing;
namespace values = dovel_xfa::data::values;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Kind = items::WidgetKind;

// On a page 792 high this box has the PDF corners (10, 752) and (110, 772). The som follows the
// name unless a test replaces it, which the radio and signature tests do, since their results
// depend on the path.
items::Widget widget(Kind kind, std::string name = "f") {
    items::Widget w;
    w.name = name;
    w.som = "form1[0]." + name + "[0]";
    w.rect = {10, 20, 100, 20};
    w.kind = std::move(kind);
    w.style.family = dovel_xfa::text::Family::Helvetica;
    return w;
}

// The size is left as Page starts out. The expected rectangles in this file count on a height of
// 792.
items::Page page_of(std::vector<items::Item> list) {
    items::Page p;
    p.items = std::move(list);
    return p;
}

// Gives the references in the order the widgets and links were written, so the position in an item
// list can be used as an index. A page without the key gives an empty list.
std::vector<ObjRef> annots(const pt::Written& w, std::size_t page = 0) {
    std::vector<ObjRef> out;
    const Dict d = pt::dict_at(w.doc, w.pages[page]);
    if (const Object* a = d.get("Annots"))
        for (const Object& r : *a->as_array()) out.push_back(*r.as_ref());
    return out;
}

// The dictionary of the one widget of a page holding only it.
Dict only(const items::Widget& wd, pt::Written* keep = nullptr) {
    pt::Written w = pt::write_pages({page_of({items::Item(wd)})});
    EXPECT_EQ(w.error, "");
    const auto a = annots(w);
    EXPECT_EQ(a.size(), 1u);
    // The dictionary is copied out before the document is moved into keep, so it stays valid
    // either way.
    Dict d = a.empty() ? Dict{} : pt::dict_at(w.doc, a[0]);
    if (keep) *keep = std::move(w);
    return d;
}

// Keeps the order of the dictionary, so comparisons with it check the order of the keys as well as
// their presence.
std::vector<std::string> keys(const Dict& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d) out.push_back(k.str());
    return out;
}

// The marker tells a missing or wrongly typed value apart from a string that is present but empty.
std::string text(const Dict& d, const char* key) {
    const Object* v = d.get(key);
    return v && v->as_string() ? v->as_string()->to_text() : "<none>";
}

// Something other than an array gives an empty list, but each element of an array must be a
// number, because its value is taken unchecked.
std::vector<double> reals(const Object* a) {
    std::vector<double> out;
    if (a && a->as_array())
        for (const Object& v : *a->as_array()) out.push_back(*v.as_f64());
    return out;
}

TEST(XfaPdfWidgets, SharedKeys) {
    items::Widget wd = widget(Kind{Kind::Text{}});
    wd.tooltip = "Your n\xC3\xA4me";
    wd.border_color = dovel_xfa::model::Color{0, 0, 1};
    // Two parts lie outside 0 to 1 on purpose. They are expected back clamped, 1.2 as 1 and -0.1
    // as 0.
    wd.background = dovel_xfa::model::Color{1.2, -0.1, 0.5};
    wd.border_style = 1;
    wd.border_width = 2;
    wd.style.size = 9;
    wd.style.bold = true;
    const Dict d = only(wd);
    EXPECT_EQ(keys(d), (std::vector<std::string>{"Type", "Subtype", "F", "P", "Rect", "DA", "TU", "DVSom",
                                                  "BS", "FT", "MK", "T"}));
    EXPECT_EQ(d.int_("F"), 4);
    // The top edge is 792 - 20 = 772, and the bottom edge lies the height of 20 below it, at 752.
    EXPECT_EQ(reals(d.get("Rect")), (std::vector<double>{10, 752, 110, 772}));
    EXPECT_EQ(text(d, "DA"), "/HeBo 9 Tf 0 0 0 rg");
    EXPECT_EQ(text(d, "TU"), "Your n\xC3\xA4me");
    // FE is the first byte of the mark that opens UTF-16 text. A tooltip with a letter outside
    // ASCII has to be stored that way.
    EXPECT_EQ(d.get("TU")->as_string()->bytes[0], 0xFE);
    EXPECT_EQ(text(d, "DVSom"), "form1[0].f[0]");
    EXPECT_EQ(text(d, "T"), "f");
    const Dict& mk = *d.get("MK")->as_dict();
    EXPECT_EQ(reals(mk.get("BC")), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(reals(mk.get("BG")), (std::vector<double>{1, 0, 0.5}));
    EXPECT_EQ(d.get("BS")->as_dict()->get("W")->as_f64(), 2);
    EXPECT_EQ(d.get("BS")->as_dict()->name("S"), "S");
    // With no flag to set, the key is left out and not written as 0.
    EXPECT_FALSE(d.contains("Ff"));
}

TEST(XfaPdfWidgets, ViewFlagsBordersAndRoundness) {
    // The annotation flags are sums of bits: 4 prints, 32 hides on screen, 2 hides everywhere. A
    // print-only widget therefore has 36 and a screen-only one 0, as it is shown but not printed.
    const struct {
        bool screen, print;
        std::int64_t f;
    } views[] = {{true, true, 4}, {true, false, 0}, {false, true, 36}, {false, false, 2}};
    for (const auto& v : views) {
        items::Widget wd = widget(Kind{Kind::Text{}});
        wd.screen = v.screen;
        wd.print = v.print;
        EXPECT_EQ(only(wd).int_("F"), v.f);
    }
    // Widths are held between 0.1 and 12, so 20 becomes 12 and 0.05 becomes 0.1. Style 0 means no
    // border: the width is written as 0 and the colour is dropped although one was set, which
    // leaves no MK. Style 2 is an underline.
    const struct {
        std::uint8_t style;
        double width;
        double w;
        const char* s;
        bool bc;
    } borders[] = {{1, 20, 12, "S", true}, {1, 0.05, 0.1, "S", true}, {0, 3, 0, "S", false}, {2, 1, 1, "U", true}};
    for (const auto& b : borders) {
        items::Widget wd = widget(Kind{Kind::Text{}});
        wd.border_style = b.style;
        wd.border_width = b.width;
        wd.border_color = dovel_xfa::model::Color{1, 0, 0};
        const Dict d = only(wd);
        const Dict& bs = *d.get("BS")->as_dict();
        EXPECT_EQ(keys(bs), (std::vector<std::string>{"W", "S"}));
        EXPECT_EQ(bs.get("W")->kind(), Object::Kind::Real);
        EXPECT_EQ(bs.get("W")->as_f64(), b.w);
        EXPECT_EQ(bs.name("S"), b.s);
        EXPECT_EQ(d.contains("MK"), b.bc);
    }
    // The marker depends on the flag in the kind and not on the kind itself: a radio button
    // without it isn't round, and a check box with it is.
    const struct {
        Kind kind;
        bool round;
    } rounds[] = {{Kind{Kind::Radio{"g", "1", true}}, true},
                  {Kind{Kind::Radio{"g", "1", false}}, false},
                  {Kind{Kind::Check{"1", true}}, true},
                  {Kind{Kind::Text{}}, false}};
    for (const auto& r : rounds) {
        pt::Written w;
        only(widget(r.kind), &w);
        const Dict d = pt::dict_at(w.doc, annots(w)[0]);
        EXPECT_EQ(dovel_xfa::pdf::markers::is_round(w.doc, d), r.round);
        EXPECT_EQ(d.contains("DVXfaRound"), r.round);
    }
}

TEST(XfaPdfWidgets, TextKinds) {
    items::Widget t = widget(Kind{Kind::Text{}});
    // More than the writer allows; the limit is cut to 100000.
    t.max_chars = 250000;
    t.value = "v\xC3\xA4";
    t.default_ = "d";
    Dict d = only(t);
    EXPECT_EQ(d.name("FT"), "Tx");
    EXPECT_EQ(d.int_("MaxLen"), 100000);
    EXPECT_FALSE(d.contains("Q"));
    EXPECT_EQ(text(d, "V"), "v\xC3\xA4");
    EXPECT_EQ(text(d, "DV"), "d");
    EXPECT_FALSE(d.contains("DVXfaDate"));

    items::Widget p = widget(Kind{Kind::Password{}});
    p.read_only = p.required = p.multiline = true;
    // Read-only 1, required 2, multiline 4096 and password 8192 add up to 12291.
    EXPECT_EQ(only(p).int_("Ff"), 12291);
    items::Widget s = widget(Kind{Kind::Text{}});
    s.no_scroll = true;
    s.align = 2;
    d = only(s);
    // This is bit 24 of the field flags, the one that stops a text field from scrolling.
    EXPECT_EQ(d.int_("Ff"), 8388608);
    EXPECT_EQ(d.int_("Q"), 2);
    // Alignments are 0, 1 or 2. The value 3 is out of range, so the key is left out and the field
    // falls back to the left.
    s.align = 3;
    EXPECT_FALSE(only(s).contains("Q"));

    pt::Written w;
    // The pattern holds a quotation mark, a backslash and a tab. It is placed inside a JavaScript
    // string, so each must come out escaped; an unescaped quotation mark would end the string
    // early and break both scripts.
    items::Widget date = widget(Kind{Kind::Date{"dd\"mm\\yy\tx"}});
    date.value = "01.02.03";
    d = only(date, &w);
    EXPECT_EQ(d.name("FT"), "Tx");
    EXPECT_EQ(d.get("DVXfaDate")->as_bool(), std::optional<bool>(true));
    EXPECT_TRUE(dovel_xfa::pdf::markers::is_date(w.doc, d));
    const Dict& aa = *d.get("AA")->as_dict();
    // One script formats the date and the other watches the typing, and both must be given the
    // same pattern.
    EXPECT_EQ(keys(aa), (std::vector<std::string>{"F", "K"}));
    EXPECT_EQ(text(*aa.get("F")->as_dict(), "JS"), "AFDate_FormatEx(\"dd\\\"mm\\\\yy\\u0009x\");");
    EXPECT_EQ(text(*aa.get("K")->as_dict(), "JS"), "AFDate_KeystrokeEx(\"dd\\\"mm\\\\yy\\u0009x\");");
    EXPECT_EQ(aa.get("F")->as_dict()->name("S"), "JavaScript");
    // The data layer finds the format again.
    pt::Written plain;
    only(widget(Kind{Kind::Date{"yyyy-mm-dd"}}), &plain);
    EXPECT_EQ(values::date_pattern_of(plain.doc, annots(plain)[0]), "yyyy-mm-dd");
}

TEST(XfaPdfWidgets, Choices) {
    Kind::Choice combo;
    // An option whose value and label are equal is written as one string, and one where they
    // differ as a pair of value and label. The entries of V and DV use the value, so "b" and not
    // "Bee".
    combo.options = {{"a", "a"}, {"b", "Bee"}};
    items::Widget c = widget(Kind{combo});
    c.value = "b";
    c.default_ = "a";
    Dict d = only(c);
    EXPECT_EQ(d.name("FT"), "Ch");
    // 131072 marks a drop-down box; a list box lacks this bit.
    EXPECT_EQ(d.int_("Ff"), 131072);
    const auto& opt = *d.get("Opt")->as_array();
    ASSERT_EQ(opt.size(), 2u);
    EXPECT_EQ(opt[0].as_string()->to_text(), "a");
    EXPECT_EQ(opt[1].as_array()->at(0).as_string()->to_text(), "b");
    EXPECT_EQ(opt[1].as_array()->at(1).as_string()->to_text(), "Bee");
    EXPECT_EQ(text(d, "V"), "b");
    EXPECT_EQ(text(d, "DV"), "a");
    EXPECT_FALSE(d.contains("I"));

    // 262144 allows typing and is set only for a drop-down box, so an editable list has no flags.
    // 2097152 allows several choices and is set for either form.
    const struct {
        bool list, multi, editable;
        std::int64_t ff;
    } flags[] = {{false, false, true, 131072 + 262144}, {true, false, true, 0}, {true, true, false, 2097152},
                 {false, true, false, 131072 + 2097152}};
    for (const auto& f : flags) {
        Kind::Choice k = combo;
        k.list = f.list;
        k.multi = f.multi;
        k.editable = f.editable;
        // A field without flags may have no Ff key, so a missing one counts as 0.
        EXPECT_EQ(only(widget(Kind{k})).int_("Ff").value_or(0), f.ff);
    }

    Kind::Choice multi = combo;
    multi.list = true;
    multi.multi = true;
    items::Widget m = widget(Kind{multi});
    // Three lines count: CR LF is one line end, the blank line is dropped and the repeated b is
    // kept, which gives "b", "b" and "x".
    m.value = "b\r\nb\n\nx";
    m.default_ = "a";
    d = only(m);
    const auto& v = *d.get("V")->as_array();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].as_string()->to_text(), "b");
    EXPECT_EQ(v[2].as_string()->to_text(), "x");
    // The index list names chosen options, each once, so the repeated b gives a single 1. The
    // value x is no option and has no index, though it stays in V.
    ASSERT_EQ(d.get("I")->as_array()->size(), 1u);
    EXPECT_EQ(d.get("I")->as_array()->at(0).as_int(), 1);
    EXPECT_EQ(text(d, "DV"), "a");
    // With the blank lines gone, one value is left, and it is written as a plain string and not as
    // an array of one.
    m.value = "\nb\n";
    d = only(m);
    EXPECT_EQ(text(d, "V"), "b");
    m.value = "x";
    d = only(m);
    EXPECT_EQ(text(d, "V"), "x");
    // A value that matches no option is kept, but then there is nothing to list and the key is
    // absent.
    EXPECT_FALSE(d.contains("I"));
    m.value = "";
    d = only(m);
    // An empty value in a list with several choices is an empty array: nothing chosen, which
    // differs from a choice of the empty string.
    EXPECT_TRUE(d.get("V")->as_array() && d.get("V")->as_array()->empty());
}

TEST(XfaPdfWidgets, CheckBoxes) {
    // The on value becomes the name of an appearance state. "Off" is reserved for the unchecked
    // state and an empty name can't be used, so both become "Yes", and a space becomes an
    // underscore. The value "x" ticks the box without being its on value, while a default counts
    // only if it equals the on value once the spaces around it are removed.
    const struct {
        const char* on;
        std::optional<std::string> value, default_;
        const char* state;
        const char* as;
        std::optional<std::string> dv;
    } cases[] = {
        {"Off", "x", std::nullopt, "Yes", "Yes", std::nullopt},
        {"", std::nullopt, std::nullopt, "Yes", "Off", std::nullopt},
        {"red box", "x", std::nullopt, "red_box", "red_box", std::nullopt},
        {"1", std::nullopt, " 1 ", "1", "Off", "1"},
        {"1", std::nullopt, "yes", "1", "Off", std::nullopt},
    };
    for (const auto& c : cases) {
        items::Widget wd = widget(Kind{Kind::Check{c.on, false}});
        wd.value = c.value;
        wd.default_ = c.default_;
        // The state name can't be turned back into the on value, as "Yes" stands for both "Off"
        // and the empty text. The original pair is therefore stored with the widget and read back
        // below.
        wd.items = {c.on, "0"};
        pt::Written w;
        const Dict d = only(wd, &w);
        EXPECT_EQ(d.name("FT"), "Btn");
        // The field's value and the shown state must agree, or the viewer would draw one state and
        // report another.
        EXPECT_EQ(d.name("V"), c.as) << c.on;
        EXPECT_EQ(d.name("AS"), c.as) << c.on;
        EXPECT_EQ(d.contains("DV"), c.dv.has_value()) << c.on;
        if (c.dv) {
            EXPECT_EQ(d.name("DV"), *c.dv);
        }
        const Dict& n = *d.get("AP")->as_dict()->get("N")->as_dict();
        EXPECT_EQ(keys(n), (std::vector<std::string>{c.state, "Off"}));
        const Dict form = pt::dict_at(w.doc, *n.reference("Off"));
        // The appearance is drawn in its own space, as wide and high as the widget but starting at
        // 0, 0.
        EXPECT_EQ(reals(form.get("BBox")), (std::vector<double>{0, 0, 100, 20}));
        const auto items = dovel_xfa::pdf::markers::items(w.doc, d, 10);
        EXPECT_EQ(items, (std::vector<std::string>{c.on, "0"}));
        // The data layer reads the on and off values back unchanged.
        EXPECT_EQ(values::items_of(w.doc, annots(w)[0]), (std::pair<std::string, std::string>{c.on, "0"}));
        EXPECT_EQ(w.fields, 1u);
    }
}

// The group named "choice" has one button on each page, so its object must outlive the first page
// and its children can be listed only after the last. The third button forms a group by itself.
TEST(XfaPdfWidgets, RadioGroups) {
    items::Widget a = widget(Kind{Kind::Radio{"choice", "first one", false}}, "a");
    a.som = "form1[0].choice[0].a[0]";
    a.style.size = 11;
    items::Widget b = widget(Kind{Kind::Radio{"choice", "2", false}}, "b");
    b.som = "form1[0].choice[0].b[0]";
    b.value = "2";
    items::Widget other = widget(Kind{Kind::Radio{"lone", "x", false}}, "lone");
    other.som = "lone";
    pt::Written w = pt::write_pages({page_of({items::Item(a)}), page_of({items::Item(b), items::Item(other)})});
    ASSERT_EQ(w.error, "");
    // Three buttons but two groups: the group is the field, and its buttons aren't counted.
    EXPECT_EQ(w.fields, 2u);
    const Dict catalog = pt::dict_at(w.doc, *w.doc.root());
    const auto& fields = *catalog.get("AcroForm")->as_dict()->get("Fields")->as_array();
    ASSERT_EQ(fields.size(), 2u);
    const Dict group = pt::dict_at(w.doc, *fields[0].as_ref());
    EXPECT_EQ(keys(group), (std::vector<std::string>{"FT", "Ff", "T", "V", "DA", "Kids", "DVSom"}));
    // 32768 marks radio buttons, and 16384 keeps a click on the chosen button from clearing it.
    EXPECT_EQ(group.int_("Ff"), 49152);
    EXPECT_EQ(text(group, "T"), "choice");
    EXPECT_EQ(group.name("V"), "2");
    // The text style comes from the first button of the group, the one with size 11; the second
    // button has another size.
    EXPECT_EQ(text(group, "DA"), "/Helv 11 Tf 0 0 0 rg");
    // The group takes the path of its first button without the last step. A path of a single step,
    // as in "lone", has nothing to remove and is used whole.
    EXPECT_EQ(text(group, "DVSom"), "form1[0].choice[0]");
    EXPECT_EQ(text(pt::dict_at(w.doc, *fields[1].as_ref()), "DVSom"), "lone");
    const auto& kids = *group.get("Kids")->as_array();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(*kids[0].as_ref(), annots(w, 0)[0]);
    EXPECT_EQ(*kids[1].as_ref(), annots(w, 1)[0]);
    const Dict first = pt::dict_at(w.doc, annots(w, 0)[0]);
    // Name, type and text style belong to the group. A name on the button would make it a field of
    // its own below the group.
    EXPECT_FALSE(first.contains("T"));
    EXPECT_FALSE(first.contains("DA"));
    EXPECT_FALSE(first.contains("FT"));
    EXPECT_EQ(first.reference("Parent"), fields[0].as_ref());
    // The text "first one" can't be recovered from the state name "first_one", so each button
    // keeps its own on value beside it.
    EXPECT_EQ(text(first, "DVOn"), "first one");
    EXPECT_EQ(first.name("AS"), "Off");
    EXPECT_EQ(keys(*first.get("AP")->as_dict()->get("N")->as_dict()), (std::vector<std::string>{"first_one", "Off"}));
    EXPECT_EQ(pt::dict_at(w.doc, annots(w, 1)[0]).name("AS"), "2");
    // The data layer reads each button's on value.
    const auto radios = values::radio_widgets(w.doc, *fields[0].as_ref());
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_EQ(radios[0].item, "first one");
    EXPECT_EQ(radios[0].state, "first_one");
    EXPECT_EQ(radios[1].item, "2");
}

TEST(XfaPdfWidgets, RequiredRadioButtonsMarkTheirGroup) {
    const auto button = [](bool required, const char* name) {
        items::Widget w = widget(Kind{Kind::Radio{"g", name, false}}, name);
        w.required = required;
        w.read_only = true;
        return items::Item(w);
    };
    // The group is made when its first button is written. If only a later button is required, the
    // group that already exists has to be changed, and both orders must end with the same flags.
    for (const bool first_required : {false, true}) {
        pt::Written w =
            pt::write_pages({page_of({button(first_required, "a"), button(true, "b"), button(true, "c")})});
        const Dict catalog = pt::dict_at(w.doc, *w.doc.root());
        const Dict group = pt::dict_at(w.doc, *catalog.get("AcroForm")->as_dict()->get("Fields")->as_array()->at(0).as_ref());
        // 49152 for a radio group plus 2 for required. All three buttons are read-only, yet the
        // group doesn't have that bit.
        EXPECT_EQ(group.int_("Ff"), 49154);
        // Buttons carry only the read-only bit.
        EXPECT_EQ(pt::dict_at(w.doc, annots(w)[1]).int_("Ff"), 1);
    }
    // A group field that is no dictionary when a required button joins it.
    auto doc = dovel_cos::document::Document::new_empty();
    dovel_xfa::pdf::Emitter e(doc);
    const ObjRef bad{doc.add(Object::integer(3)), 0};
    // Planting an integer as the group's object forces the step that adds the required flag to
    // fail. The page then returns an error naming the object and doesn't overwrite it.
    e.radios["g"] = {bad, {}};
    const auto r = e.page(page_of({button(true, "a")}), pt::pages_root(doc));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("object {} 0 R is not a dictionary", bad.num));
}

TEST(XfaPdfWidgets, PushButtonsAndImages) {
    const struct {
        std::optional<items::Action> action;
        std::optional<std::string> s;
        bool click;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {items::Action{items::Action::Script{"app.alert(1)"}}, std::nullopt, true},
        {items::Action{items::Action::Reset{}}, "ResetForm", false},
        {items::Action{items::Action::Print{}}, "Named", false},
        {items::Action{items::Action::SaveAs{}}, "Named", false},
        {items::Action{items::Action::Url{"http://example.com/a b"}}, "URI", false},
    };
    for (const auto& c : cases) {
        // The literal is split because the letter a would otherwise be read as a further hex digit
        // of the escape before it.
        items::Widget wd = widget(Kind{Kind::Button{"Cl\xC3\xA9" "ar"}});
        wd.action = c.action;
        // A push button has no value that could be required, so the flag must not appear: Ff stays
        // at 65536, the push button bit alone.
        wd.required = true;
        const Dict d = only(wd);
        EXPECT_EQ(d.name("FT"), "Btn");
        EXPECT_EQ(d.int_("Ff"), 65536);
        EXPECT_EQ(text(*d.get("MK")->as_dict(), "CA"), "Cl\xC3\xA9" "ar");
        EXPECT_EQ(d.contains("DVXfaClick"), c.click);
        EXPECT_EQ(dovel_xfa::pdf::markers::is_click(d), c.click);
        EXPECT_EQ(d.contains("A"), c.s.has_value());
        if (c.s) {
            const Dict& a = *d.get("A")->as_dict();
            EXPECT_EQ(a.name("S"), *c.s);
            if (*c.s == "Named") {
                EXPECT_EQ(a.name("N"), std::holds_alternative<items::Action::Print>(c.action->v) ? "Print" : "SaveAs");
            }
            if (*c.s == "URI") {
                EXPECT_EQ(text(a, "URI"), "http://example.com/a b");
            }
        }
    }
    pt::Written w;
    // A picture field is written as a push button too, so only the marker tells it apart from a
    // real button.
    const Dict img = only(widget(Kind{Kind::Image{}}), &w);
    EXPECT_EQ(img.name("FT"), "Btn");
    EXPECT_EQ(img.int_("Ff"), 65536);
    EXPECT_TRUE(dovel_xfa::pdf::markers::is_image(w.doc, img));
}

// The path is split at its dots, and each step above the last becomes a node. Both signatures lie
// below form1[0] and page1[0] and must share those nodes, so three fields need only two entries at
// the top of the form.
TEST(XfaPdfWidgets, SignatureFieldsGetTheirHierarchy) {
    items::Widget sig = widget(Kind{Kind::Signature{}}, "sig");
    sig.som = "form1[0].page1[0].sig[0]";
    items::Widget sig2 = widget(Kind{Kind::Signature{}}, "sig2");
    sig2.som = "form1[0].page1[0].sig2[0]";
    items::Widget flat = widget(Kind{Kind::Signature{}}, "flat");
    flat.som = "flat";
    pt::Written w = pt::write_pages({page_of({items::Item(sig), items::Item(sig2), items::Item(flat)})});
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.fields, 3u);
    const Dict catalog = pt::dict_at(w.doc, *w.doc.root());
    const auto& fields = *catalog.get("AcroForm")->as_dict()->get("Fields")->as_array();
    ASSERT_EQ(fields.size(), 2u);
    const Dict form1 = pt::dict_at(w.doc, *fields[0].as_ref());
    EXPECT_EQ(text(form1, "T"), "form1[0]");
    EXPECT_TRUE(dovel_xfa::pdf::markers::is_node(form1));
    EXPECT_FALSE(form1.contains("Parent"));
    ASSERT_EQ(form1.get("Kids")->as_array()->size(), 1u);
    const ObjRef page1_ref = *form1.get("Kids")->as_array()->at(0).as_ref();
    const Dict page1 = pt::dict_at(w.doc, page1_ref);
    EXPECT_EQ(text(page1, "T"), "page1[0]");
    EXPECT_EQ(page1.reference("Parent"), fields[0].as_ref());
    const auto& kids = *page1.get("Kids")->as_array();
    ASSERT_EQ(kids.size(), 2u);
    const Dict s = pt::dict_at(w.doc, *kids[0].as_ref());
    EXPECT_EQ(s.name("FT"), "Sig");
    // Below nodes the name is the last step with its index. The full name joined from the nodes is
    // then equal to the path.
    EXPECT_EQ(text(s, "T"), "sig[0]");
    EXPECT_EQ(s.reference("Parent"), page1_ref);
    EXPECT_EQ(text(pt::dict_at(w.doc, *fields[1].as_ref()), "T"), "flat");

    // A prefix of the path that is already an ordinary field's name keeps the
    // signature flat; a kept signature gets its value and appearance back.
    auto doc = dovel_cos::document::Document::new_empty();
    dovel_xfa::pdf::Emitter e(doc);
    // Were the nodes made here, a node would get the same full name as this field. The signature
    // therefore stays at the top level under its plain name "sig".
    e.names.insert("form1[0].page1[0]");
    const ObjRef sigdict{doc.add(Object(Dict{})), 0};
    // Kept signatures are found by the path of their field. The first part goes into V and the
    // second into AP unchanged, and the field becomes read-only.
    e.signed_["form1[0].page1[0].sig[0]"] = {Object(sigdict), Object::name("AP?")};
    ASSERT_TRUE(e.page(page_of({items::Item(sig)}), pt::pages_root(doc)));
    ASSERT_EQ(e.fields.size(), 1u);
    const Dict kept = pt::dict_at(doc, e.fields[0]);
    EXPECT_EQ(text(kept, "T"), "sig");
    EXPECT_EQ(kept.reference("V"), sigdict);
    EXPECT_TRUE(kept.get("AP")->is_name("AP?"));
    EXPECT_EQ(kept.int_("Ff"), 1);
    // The conflict is with the second step, yet no node may be left for the first step either, as
    // it would have no children.
    EXPECT_TRUE(e.parents.empty());

    items::Widget deep = widget(Kind{Kind::Signature{}}, "deep");
    std::string path = "a";
    // One step and 32 more make 33, which is too deep, so the field stays flat.
    for (int i = 0; i < 32; ++i) path += ".s";
    deep.som = path;
    items::Widget empty_step = widget(Kind{Kind::Signature{}}, "gap");
    // The two dots enclose a step without a name, which can't be a node, so this field stays flat
    // too.
    empty_step.som = "a..b";
    pt::Written f = pt::write_pages({page_of({items::Item(deep), items::Item(empty_step)})});
    EXPECT_EQ(f.fields, 2u);
    for (const ObjRef a : annots(f)) EXPECT_FALSE(pt::dict_at(f.doc, a).contains("Parent"));
}

// Covers the kinds whose widget is itself the field and carries the path. Radio buttons and
// signatures keep theirs differently and are checked in their own tests.
TEST(XfaPdfWidgets, TheDataLayerFindsEveryWidgetsSom) {
    std::vector<items::Item> list;
    for (Kind k : {Kind{Kind::Text{}}, Kind{Kind::Password{}}, Kind{Kind::Date{"yyyy"}}, Kind{Kind::Image{}},
                   Kind{Kind::Check{"1", false}}, Kind{Kind::Button{"b"}}, Kind{Kind::Choice{}}}) {
        // The size of the list before the widget is added serves as its number, so names and paths
        // are distinct and match the index used in the loop below.
        items::Widget w = widget(k, fmt::format("n{}", list.size()));
        w.som = fmt::format("form1[0].f\xC3\xBC{}[0]", list.size());
        list.push_back(items::Item(w));
    }
    pt::Written w = pt::write_pages({page_of(list)});
    const auto a = annots(w);
    ASSERT_EQ(a.size(), list.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        values::FieldDatum datum{"name", {}, a[i]};
        EXPECT_EQ(values::som_of(w.doc, datum), fmt::format("form1[0].f\xC3\xBC{}[0]", i));
    }
}

// --- Links ---

items::Item linked(std::string text, std::string link, double x, double y = 100, double size = 10) {
    dovel_xfa::text::Span s = pt::span(std::move(text), x, y, size);
    s.link = std::make_shared<const std::string>(std::move(link));
    return items::Item(s);
}

// Looks at the first page only, which matters for tests that write two pages.
std::vector<Dict> links(const pt::Written& w) {
    std::vector<Dict> out;
    for (const ObjRef a : annots(w)) {
        Dict d = pt::dict_at(w.doc, a);
        if (d.name("Subtype") == "Link") out.push_back(std::move(d));
    }
    return out;
}

TEST(XfaPdfLinks, OnlyWebAndMailAddressesBecomeLinks) {
    // The part before the filling is 17 characters long, so the whole address has exactly 2048,
    // the longest one accepted. One more character, tried below, is refused.
    const std::string long_ok = "http://a.example/" + std::string(2048 - 17, 'x');
    const struct {
        // Schemes match in any letter case and spaces around an address are dropped. A web address
        // needs two slashes and a host, and an email address needs something after the colon.
        // Control characters are refused, also those beyond ASCII such as U+0085.
        std::string link;
        bool made;
    } cases[] = {
        {"http://example.com", true},
        {"  https://example.com/a?b  ", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"Mailto:someone@example.com", true},
        {"mailto:", false},
        {"ftp://example.com", false},
        {"http:example.com", false},
        {"http:///path", false},
        {"https://user:@", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"   ", false},
        {long_ok, true},
        {long_ok + "x", false},
        {"http://exa\x01mple.com", false},
        {"http://exa\xC2\x85mple.com", false},
        {"http://[::1]/", true},
    };
    for (const auto& c : cases) {
        // The address is used on two pages. A refused one must warn once for both, and an accepted
        // one gives the first page one link.
        pt::Written w = pt::write_pages({page_of({linked("see here", c.link, 10)}), page_of({linked("again", c.link, 10)})});
        EXPECT_EQ(links(w).size(), c.made ? 1u : 0u) << c.link;
        if (c.made) {
            EXPECT_TRUE(w.warnings.empty()) << c.link;
        } else {
            ASSERT_EQ(w.warnings.size(), 1u) << c.link;
            EXPECT_EQ(w.warnings[0],
                      "a link in the form's text was left as plain text: Dovel makes links only of web "
                      "(http, https) and email (mailto) addresses");
        }
    }
    // A span of spaces with a link: no annotation and no warning.
    pt::Written spaces = pt::write_pages({page_of({linked("   ", "javascript:x", 10)})});
    EXPECT_TRUE(spaces.warnings.empty());
    EXPECT_TRUE(links(spaces).empty());
}

// The argument is the text after the two slashes. The host ends at the first slash, question mark
// or hash sign; a user name before it and a port after it don't count, so "user@:80" has none. An
// at sign later in the path, as in the last case, isn't the end of a user name.
TEST(XfaPdfLinks, HostTest) {
    const struct {
        const char* rest;
        bool host;
    } cases[] = {{"example.com/path", true}, {"user:pw@example.com:8080", true}, {"@host", true},
                 {"[::1]:80/x", true},       {"", false},                        {"/path", false},
                 {":80/x", false},           {"user@:80", false},                {"a\\b", true},
                 {"?q", false},              {"#f", false},                      {"u@h/x@y", true}};
    for (const auto& c : cases) EXPECT_EQ(dovel_xfa::pdf::has_host(c.rest), c.host) << c.rest;
}

TEST(XfaPdfLinks, TheLinkAnnotation) {
    pt::Written w = pt::write_pages({page_of({linked(" Go ", "http://example.com", 10, 100, 10)})});
    const auto l = links(w);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(keys(l[0]), (std::vector<std::string>{"Type", "Subtype", "Rect", "P", "F", "Border", "A"}));
    EXPECT_EQ(l[0].reference("P"), w.pages[0]);
    EXPECT_EQ(l[0].int_("F"), 4);
    // The spaces around the word aren't part of the clickable area: the left edge moves by the
    // width of the leading space, and the trailing one adds nothing.
    const double lead = dovel_fonts::std14::Std14::text_width(dovel_fonts::std14::Std14::Helvetica, " ", 10);
    const double width = dovel_fonts::std14::Std14::text_width(dovel_fonts::std14::Std14::Helvetica, "Go", 10);
    const auto r = reals(l[0].get("Rect"));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_DOUBLE_EQ(r[0], 10 + lead);
    EXPECT_DOUBLE_EQ(r[2], 10 + lead + width);
    // The rectangle reaches 0.2 of the size below the baseline and 0.8 above it. For size 10 and a
    // baseline at 100 that is from 102 up to 92, measured from the top of the page.
    EXPECT_DOUBLE_EQ(r[1], 792 - 102);
    EXPECT_DOUBLE_EQ(r[3], 792 - 92);
    const Dict& a = *l[0].get("A")->as_dict();
    EXPECT_EQ(a.name("S"), "URI");
    EXPECT_EQ(text(a, "URI"), "http://example.com");
}

// Text is laid out in several spans, often one for each word, so a link is held back and widened
// while spans continue it. They must have the same address and baseline and a gap no wider than
// the text size: 2 is joined at size 10 and 11 is not.
TEST(XfaPdfLinks, ContinuedSpansWidenOneLink) {
    const std::string u = "http://example.com";
    const double w1 = dovel_fonts::std14::Std14::text_width(dovel_fonts::std14::Std14::Helvetica, "one", 10);
    // An underline between the spans keeps the link pending.
    const items::Line under{10 + w1 + 2, 101, 40 + w1, 101, 0.5, {}, items::Dash::Solid};
    const struct {
        const char* what;
        std::vector<items::Item> items;
        std::size_t count;
    } cases[] = {
        {"the next word a space later", {linked("one", u, 10), linked("two", u, 10 + w1 + 2)}, 1},
        {"an underline drawn before the next word",
         {linked("one", u, 10), items::Item(under), linked("two", u, 10 + w1 + 2)}, 1},
        {"a gap wider than the size", {linked("one", u, 10), linked("two", u, 10 + w1 + 11)}, 2},
        {"another address", {linked("one", u, 10), linked("two", u + "/x", 10 + w1 + 2)}, 2},
        {"a lower baseline", {linked("one", u, 10), linked("two", u, 10 + w1 + 2, 100.02)}, 2},
        {"a fill between", {linked("one", u, 10), items::Fill{}, linked("two", u, 10 + w1 + 2)}, 2},
        {"a plain span between", {linked("one", u, 10), items::Item(pt::span("x", 10 + w1, 100)), linked("two", u, 10 + w1 + 2)}, 2},
    };
    for (const auto& c : cases) {
        pt::Written w = pt::write_pages({page_of(c.items)});
        const auto l = links(w);
        ASSERT_EQ(l.size(), c.count) << c.what;
        if (c.count == 1) {
            const auto r = reals(l[0].get("Rect"));
            const double w2 = dovel_fonts::std14::Std14::text_width(dovel_fonts::std14::Std14::Helvetica, "two", 10);
            EXPECT_DOUBLE_EQ(r[0], 10) << c.what;
            // The joined rectangle runs from the start of the first word to the end of the second,
            // with the gap of 2 included.
            EXPECT_DOUBLE_EQ(r[2], 10 + w1 + 2 + w2) << c.what;
        }
    }
}

TEST(XfaPdfLinks, ViewLimitedAndTurnedLinks) {
    const std::string u = "http://example.com";
    // Exactly one view is set, so false means print only.
    const auto relevant = [](items::Item i, bool screen) {
        items::Relevant r;
        r.item = dovel_xfa::model::Boxed<items::Item>(std::move(i));
        r.screen = screen;
        r.print = !screen;
        return items::Item(std::move(r));
    };
    // The links lie on different baselines, 100 and 200, so they can't be joined and each shows
    // the flags of its own view.
    pt::Written w = pt::write_pages({page_of({relevant(linked("p", u, 10), false), relevant(linked("s", u, 10, 200), true)})});
    const auto l = links(w);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].int_("F"), 36);
    // An annotation isn't part of the page content. Its view is limited by its flags alone, 36 for
    // print and 0 for screen, and not by an optional content group.
    EXPECT_FALSE(l[0].contains("OC"));
    EXPECT_EQ(l[1].int_("F"), 0);

    items::Turned t;
    t.x = 100;
    t.y = 100;
    t.turns = 1;
    // The first word is about 28.35 wide and ends near 128.35, so the gap to the next is under 2.
    // Outside turned content these two would become one link.
    t.items = {linked("turned", u, 100, 100, 10), linked("more", u, 130, 100, 10)};
    pt::Written tw = pt::write_pages({page_of({items::Item(t)})});
    const auto tl = links(tw);
    ASSERT_EQ(tl.size(), 2u) << "never merged inside turned content";
    const auto r = reals(tl[0].get("Rect"));
    const double width = dovel_fonts::std14::Std14::text_width(dovel_fonts::std14::Std14::Helvetica, "turned", 10);
    // After a quarter turn the sides are swapped: the text height of 10 lies across the page and
    // the text width along it. The turn adds rounding, so the comparison allows a tiny difference.
    EXPECT_NEAR(r[2] - r[0], 10, 1e-9);
    EXPECT_NEAR(r[3] - r[1], width, 1e-9);
}

// All names differ, so each widget is a field of its own and both counts must be exact. Work that
// looked through all earlier widgets for every new one would take about five billion steps here,
// so the registries have to find a name without such a search.
TEST(XfaPdfWidgets, ManyWidgetsOnOnePage) {
    std::vector<items::Item> list;
    list.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        items::Widget w = widget(Kind{Kind::Text{}}, fmt::format("f{}", i));
        list.push_back(items::Item(std::move(w)));
    }
    pt::Written w = pt::write_pages({page_of(std::move(list))});
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.fields, 100000u);
    EXPECT_EQ(annots(w).size(), 100000u);
}

}  // namespace pdf_widgets_test

}  // namespace
