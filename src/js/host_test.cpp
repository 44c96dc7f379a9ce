// The host bridge: conversions with their limits and messages, requests and
// their allowance, snapshots found by identity or name, copy on first write,
// and the rectangle conversions.
#include <gtest/gtest.h>

#include <string>

#include "js/geometry.h"
#include "js/host.h"
#include "js/model.h"
#include "js/test_context.h"
#include "js/xfa/model.h"

namespace dovel_js::host {
namespace {

using testing::realm;

// Evaluates `source` and hands its completion value to `check`.
void with_value(engine::Context& c, const std::string& source, const std::function<void(duk_context*)>& check) {
    // The completion value is left on top of the stack, so the checks read index -1. They run
    // inside protect, which turns an error thrown by a conversion into a failed result. A failed
    // ASSERT returns from this helper alone; the calling test goes on with its next case.
    auto r = c.evaluate(source);
    ASSERT_TRUE(r) << r.error().display;
    auto p = c.protect([&] { check(c.duk()); });
    ASSERT_TRUE(p) << p.error().display;
    duk_pop(c.duk());
}

std::string rep(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(HostText, Conversions) {
    auto c = realm();
    struct Case {
        const char* source;
        std::string text;
    };
    // Null and undefined become empty text, and -0 loses its sign. A lone surrogate has no UTF-8
    // form and is expected as six plain characters, from the backslash to the last digit, while
    // the pair D83D DE00 joins into one four-byte character.
    const Case cases[] = {
        {"null", ""},
        {"undefined", ""},
        {"true", "true"},
        {"1.5", "1.5"},
        {"-0", "0"},
        {"'\\uD800'", "\\uD800"},
        {"'a\\uDC00b'", "a\\uDC00b"},
        {"'\\uD83D\\uDE00'", "\xF0\x9F\x98\x80"},
        {"'\\u00e9'", "\xC3\xA9"},
        {"({toString: function () { return 'obj'; }})", "obj"},
        {"[1, 2]", "1,2"},
    };
    for (const Case& k : cases) with_value(*c, k.source, [&](duk_context* ctx) { EXPECT_EQ(text(ctx, -1), k.text) << k.source; });
    // A throwing toString passes its error through.
    auto r = c->evaluate("({toString: function () { throw new Error('mine'); }})");
    // Evaluation succeeds because nothing has converted the object yet; its toString first runs
    // inside text() below, so that call has to fail.
    ASSERT_TRUE(r);
    auto p = c->protect([&] { (void)text(c->duk(), -1); });
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display.rfind("Error: mine", 0), 0u) << p.error().display;
}

TEST(HostText, Budget) {
    auto c = realm();
    const char* msg = "over";
    struct Case {
        const char* source;
        bool passes;
    };
    // The budget of 3 counts bytes of the converted text, not characters: one é takes 2 bytes and
    // fits, two take 4 and do not, and the number 1234 fails as four digits.
    const Case cases[] = {
        {"'abc'", true}, {"'abcd'", false}, {"'\\u00e9'", true}, {"'\\u00e9\\u00e9'", false}, {"null", true}, {"1234", false},
    };
    for (const Case& k : cases)
        with_value(*c, k.source, [&](duk_context* ctx) {
            auto t = text_with_budget(ctx, -1, 3, msg);
            EXPECT_EQ(t.has_value(), k.passes) << k.source;
            if (!t) {
                EXPECT_EQ(t.error(), error(msg));
            }
        });
}

TEST(HostText, Lines) {
    auto c = realm();
    // Joining n holes yields n - 1 separators, so 4097 gives exactly 4096 letters, the longest
    // line kept whole. 4098 gives 4097 letters, one too many, and the end is replaced by an
    // ellipsis.
    with_value(*c, "new Array(4097).join('a')", [&](duk_context* ctx) { EXPECT_EQ(text_line(ctx, -1), std::string(4096, 'a')); });
    with_value(*c, "new Array(4098).join('a')",
               [&](duk_context* ctx) { EXPECT_EQ(text_line(ctx, -1), std::string(4096, 'a') + "\xE2\x80\xA6"); });
    with_value(*c, "new Array(100001).join('b')",
               [&](duk_context* ctx) { EXPECT_EQ(text_line(ctx, -1), std::string(4096, 'b') + "\xE2\x80\xA6"); });
    with_value(*c, "undefined", [&](duk_context* ctx) { EXPECT_EQ(text_line(ctx, -1), ""); });
}

TEST(HostStrings, Lists) {
    auto c = realm();
    struct Case {
        const char* source;
        std::vector<std::string> list;
    };
    // A string or plain object becomes a list of its one text, whereas null gives an empty list.
    // Inside an array, null and undefined stay as empty strings, so the positions still match the
    // script's.
    const Case cases[] = {
        {"null", {}},
        {"'one'", {"one"}},
        {"({a: 1})", {"[object Object]"}},
        {"['a', null, 3, undefined]", {"a", "", "3", ""}},
        {"[]", {}},
    };
    for (const Case& k : cases)
        with_value(*c, k.source, [&](duk_context* ctx) {
            auto s = strings(ctx, -1);
            ASSERT_TRUE(s) << k.source;
            EXPECT_EQ(*s, k.list) << k.source;
        });
    // Refused by length before any element is read.
    with_value(*c, "var a = new Array(1048577); Object.defineProperty(a, 0, {get: function () { throw 1; }}); a",
               [&](duk_context* ctx) {
                   // The length is one over the limit and the getter at index 0 throws. Had that
                   // element been read, the throw would have ended protect and failed the helper's
                   // assertion.
                   auto s = strings(ctx, -1);
                   ASSERT_FALSE(s);
                   EXPECT_EQ(s.error().message, "array length exceeds 1048576");
               });
    // Doubling 24 times makes big 2^24 = 16777216 bytes long. Three elements are far below the
    // length limit, yet together they hold 33554433 bytes, so here the byte count causes the
    // refusal.
    with_value(*c, "var big = 'x'; for (var i = 0; i < 24; i++) big += big; [big, big, 'x']", [&](duk_context* ctx) {
        auto s = strings(ctx, -1);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "string array byte limit exceeded");
    });
}

TEST(HostColour, Arrays) {
    auto c = realm();
    auto show = [&](const std::optional<model::ColourList>& stored) {
        std::string out;
        auto p = c->protect([&] {
            colour(c->duk(), stored);
            // The encoder replaces the array with its JSON text in place, so one pop clears the
            // stack. The text is copied into `out` first because the engine owns the string.
            duk_json_encode(c->duk(), -1);
            out = duk_get_string(c->duk(), -1);
            duk_pop(c->duk());
        });
        EXPECT_TRUE(p);
        return out;
    };
    auto list = [](std::vector<std::string> v) {
        return std::optional<model::ColourList>(std::make_shared<const std::vector<std::string>>(std::move(v)));
    };
    // A missing colour reads as ["T"], unlike a stored but empty list. The first entry stays a
    // string and later ones become numbers: "x" is no number and gives 0, "+0.25" gives 0.25.
    EXPECT_EQ(show(std::nullopt), "[\"T\"]");
    EXPECT_EQ(show(list({"RGB", "1", "x", "0.5"})), "[\"RGB\",1,0,0.5]");
    EXPECT_EQ(show(list({})), "[]");
    EXPECT_EQ(show(list({"G", "+0.25"})), "[\"G\",0.25]");
}

TEST(HostValues, ForKinds) {
    using V = std::vector<std::string>;
    struct Case {
        std::uint8_t kind;
        V stored;
        V seen;
    };
    // For a check box, "Off" and empty entries are left out, so {"Off", "Yes"} is seen as "Yes". A
    // list box shows both its values, a text field only the first.
    const Case cases[] = {
        {model::kCheckbox, {"Off"}, {}},
        {model::kCheckbox, {"Off", ""}, {}},
        {model::kCheckbox, {"Off", "Yes"}, {"Yes"}},
        {model::kRadiobutton, {"Choice2"}, {"Choice2"}},
        {model::kListbox, {"a", "b"}, {"a", "b"}},
        {model::kText, {"a", "b"}, {"a"}},
        {model::kText, {}, {}},
        {model::kCombobox, {"x"}, {"x"}},
    };
    for (const Case& k : cases) EXPECT_EQ(value_for(k.kind, k.stored), k.seen);
}

TEST(HostRequests, LimitsAndCuts) {
    Host h;
    EXPECT_TRUE(h.request({model::Request::Reset{}}));
    EXPECT_EQ(h.text_total, 0u);
    EXPECT_TRUE(h.request({model::Request::Reset{{"a", "bc"}}}));
    // A reset is charged the length of each name plus 24, so "a" and "bc" cost 25 + 26 = 51. The
    // reset without names added nothing.
    EXPECT_EQ(h.text_total, 1u + 24 + 2 + 24);
    EXPECT_TRUE(h.request({model::Request::Url{std::string(5000, 'u')}}));
    EXPECT_EQ(std::get<model::Request::Url>(h.requests.back().v).address, std::string(4096, 'u') + "\xE2\x80\xA6");
    EXPECT_TRUE(h.request({model::Request::Attachment{std::string(5000, 'n'), true}}));
    // Unlike the address above and the focus name below, which are cut to 4096 characters plus an
    // ellipsis, an attachment's name keeps its full length.
    EXPECT_EQ(std::get<model::Request::Attachment>(h.requests.back().v).name.size(), 5000u);
    EXPECT_TRUE(h.request({model::Request::FocusField{7, std::string(4100, 'f')}}));
    EXPECT_EQ(std::get<model::Request::FocusField>(h.requests.back().v).name.size(), 4096u + 3);
    while (h.requests.size() < kMaxRequests) ASSERT_TRUE(h.request({model::Request::Beep{}}));
    // The ASSERT in the loop matters: a refused request leaves the size unchanged, so without it
    // the loop would not end. Once the list is full, requests that carry no text are refused too,
    // and both refusals count as dropped.
    EXPECT_FALSE(h.request({model::Request::Print{}}));
    EXPECT_FALSE(h.request({model::Request::Reset{}}));
    EXPECT_EQ(h.dropped, 2u);
    EXPECT_EQ(h.requests.size(), kMaxRequests);

    Host full;
    // Three bytes of the allowance are left. "abc" uses exactly those, so "d" is refused, while a
    // zoom carries no text and still goes through.
    full.text_total = kTextAllowance - 3;
    EXPECT_TRUE(full.request({model::Request::Submit{"abc"}}));
    EXPECT_FALSE(full.request({model::Request::Submit{"d"}}));
    EXPECT_TRUE(full.request({model::Request::Zoom{150}}));
    EXPECT_EQ(full.dropped, 1u);
    // The counter stops at its largest value; wrapping to 0 would make it look as if nothing had
    // been dropped.
    full.dropped = UINT64_MAX;
    full.drop();
    EXPECT_EQ(full.dropped, UINT64_MAX);
}

TEST(HostRequests, VariantsInOrder) {
    const char* names[] = {"reset", "print", "page", "url", "submit", "focus", "focus",
                           "beep",  "zoom",  "highlight", "save_as", "attachment", "panel"};
    model::Request r;
    // A change in the number of alternatives stops the test here, before the loop; both arrays
    // must then follow the variant's order again. "focus" stands twice because Focus (index 5) and
    // FocusField (index 6) share one JSON name.
    ASSERT_EQ(std::variant_size_v<decltype(r.v)>, 13u);
    const model::Request all[] = {{model::Request::Reset{}},     {model::Request::Print{}},      {model::Request::Page{}},
                                  {model::Request::Url{}},       {model::Request::Submit{}},     {model::Request::Focus{}},
                                  {model::Request::FocusField{}}, {model::Request::Beep{}},      {model::Request::Zoom{}},
                                  {model::Request::Highlight{}}, {model::Request::SaveAs{}},     {model::Request::Attachment{}},
                                  {model::Request::Panel{}}};
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(all[i].v.index(), i);
        EXPECT_STREQ(all[i].json_name(), names[i]);
    }
}

model::FieldState field(std::string name, std::optional<model::PackedRef> id, std::uint64_t stamp) {
    model::FieldState f;
    f.name = std::move(name);
    f.identity = id;
    f.stamp = stamp;
    return f;
}

TEST(HostFields, FindReadWrite) {
    auto c = realm();
    auto shared = std::make_shared<const std::vector<model::FieldState>>(std::vector<model::FieldState>{
        field("a", model::pack_ref(5, 0), 1), field("b", std::nullopt, 2), field("a", model::pack_ref(6, 0), 3)});
    auto h = std::make_shared<Host>();
    h->fields = shared;
    install(*c, h);
    auto p = c->protect([&] {
        duk_context* d = c->duk();
        // An identity outranks the name: the third field is found although the first is also
        // called "a". Without an identity the first field of that name wins and the stamp is
        // ignored: "b" carries 2 but is asked for with 0.
        EXPECT_EQ(field_index(d, {"a", model::pack_ref(6, 0), 3}), 2u);
        EXPECT_EQ(field_index(d, {"b", std::nullopt, 0}), 1u);
        EXPECT_EQ(field_index(d, {"a", std::nullopt, 0}), 0u);
        // The identity belongs to the third field, but its stamp is 3, not 4. The lookup then
        // fails and does not fall back to the first field called "a".
        EXPECT_EQ(field_index(d, {"a", model::pack_ref(6, 0), 4}).error().message, "no field named a");
        EXPECT_EQ(field_index(d, {"zz", std::nullopt, 0}).error().message, "no field named zz");
        auto w = write(d, {"b", std::nullopt, 0}, [](model::FieldState& f) { f.values = {"new"}; });
        EXPECT_TRUE(w);
        EXPECT_EQ(read(d, {"b", std::nullopt, 0})->values, std::vector<std::string>{"new"});
        // A failed write changes nothing.
        EXPECT_FALSE(write(d, {"gone", model::pack_ref(9, 0), 1}, [](model::FieldState& f) { f.values = {"x"}; }));
    });
    ASSERT_TRUE(p) << p.error().display;
    // The job's list is as it was; the host holds its own copy.
    EXPECT_TRUE((*shared)[1].values.empty());
    EXPECT_EQ((*h->fields)[1].values, std::vector<std::string>{"new"});
    // The set holds list positions; the refused write to "gone" added none.
    EXPECT_EQ(h->changed_fields, std::set<std::size_t>{1});
    // Copied once: a second write keeps the same list.
    const auto* before = h->fields.get();
    ASSERT_TRUE(c->protect([&] { ASSERT_TRUE(write(c->duk(), {"b", std::nullopt, 0}, [](model::FieldState&) {})); }));
    EXPECT_EQ(h->fields.get(), before);
}

// The lookup answers as a walk of the list would, first occurrence first:
// duplicates, empty names, dots at either end, shared identities, names that
// share a hash slot, and a list large enough to fill many slots.
TEST(HostFields, LookupAgreesWithAWalk) {
    using List = std::vector<model::FieldState>;
    const auto snap = [](std::string name, std::optional<model::PackedRef> id) {
        model::FieldState f;
        f.name = std::move(name);
        f.identity = id;
        return f;
    };
    List big;
    // Names would repeat only after 55500 entries, the least common multiple of 37 and 1500, so
    // these 3000 all differ. Identities repeat after 2000, and multiples of 7 have none. The key
    // "g2.f1499" is the last entry: 2999 % 37 = 2 and 2999 % 1500 = 1499.
    for (std::size_t i = 0; i < 3000; ++i)
        big.push_back(snap("g" + std::to_string(i % 37) + ".f" + std::to_string(i % 1500),
                           i % 7 == 0 ? std::nullopt : std::optional<model::PackedRef>(model::pack_ref(10 + i % 2000, 0))));
    const List lists[] = {
        {},
        {snap("", std::nullopt)},
        {snap("a.b", 1), snap("a", 2), snap("a.b", 3), snap("a", std::nullopt), snap("a.b.c", 1)},
        {snap(".x", std::nullopt), snap("x.", 5), snap("..", 5), snap("a..b", std::nullopt), snap("", 6)},
        {snap("b", std::nullopt), snap("b", 1), snap("b", std::nullopt), snap("b.c", 1), snap("bc", 2)},
        big,
    };
    const std::vector<std::string> keys = {"", "a", "a.b", "a.b.c", "b", "b.c", "bc", ".", "..", ".x", "x", "x.",
                                           "a.", "a..b", "g0", "g36", "g37", "g3.f3", "g1.f1", "g2.f1499", "f1"};
    for (const auto& list : lists) {
        const FieldLookup lookup(std::make_shared<const List>(list));
        const auto walk = [&](auto pred) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (pred(list[i])) return i;
            return std::nullopt;
        };
        std::vector<std::string> wanted = keys;
        for (std::size_t i = 0; i < list.size(); i += 97) wanted.push_back(list[i].name);
        for (const auto& k : wanted) {
            EXPECT_EQ(lookup.by_name(k), walk([&](const auto& f) { return f.name == k; })) << k;
            EXPECT_EQ(lookup.by_name_without_identity(k),
                      walk([&](const auto& f) { return !f.identity && f.name == k; }))
                << k;
            // A dot must follow the prefix: "b" finds "b.c", but neither "bc" nor "b" itself. The
            // empty key finds names that begin with a dot, such as ".x".
            EXPECT_EQ(lookup.by_prefix(k), walk([&](const auto& f) {
                return f.name.size() > k.size() && f.name.starts_with(k) && f.name[k.size()] == '.';
            })) << k;
        }
        // Identity 0 checks that a field without an identity is not taken for one holding 0. In
        // the big list, object 10 first appears at i = 2000, since i = 0 has no identity, and 2010
        // is absent because the numbers end at 2009.
        for (model::PackedRef id : std::initializer_list<model::PackedRef>{0, 1, 2, 3, 5, 6, model::pack_ref(10, 0), model::pack_ref(11, 0),
                                    model::pack_ref(2009, 0), model::pack_ref(2010, 0)})
            EXPECT_EQ(lookup.by_identity(id), walk([&](const auto& f) { return f.identity == id; })) << id;
    }
}

TEST(HostFields, NotSetUp) {
    auto c = realm();
    auto p = c->protect([&] {
        EXPECT_EQ(host(c->duk()).error().message, "the script host is not set up");
        EXPECT_EQ(field_index(c->duk(), {"a", std::nullopt, 0}).error().message, "the script host is not set up");
    });
    ASSERT_TRUE(p);
    install(*c, std::make_shared<Host>());
    // The installed host can be taken once; the second call finds nothing.
    EXPECT_TRUE(take(*c));
    EXPECT_FALSE(take(*c));
}

TEST(HostFields, OneWriterAtATime) {
    auto c = realm();
    install(*c, std::make_shared<Host>());
    ASSERT_TRUE(c->protect([&] {
        // Several readers may hold the host together, but host_mut throws std::logic_error while
        // they live. r1 and r2 end with this lambda, so the writer below succeeds. Code that reads
        // and then writes must therefore close its reading scope first.
        auto r1 = host(c->duk());
        auto r2 = host(c->duk());
        EXPECT_TRUE(r1 && r2);
        EXPECT_THROW((void)host_mut(c->duk()), std::logic_error);
    }));
    ASSERT_TRUE(c->protect([&] { EXPECT_TRUE(host_mut(c->duk())); }));
}

TEST(HostErrors, ThrownIntoScripts) {
    auto c = realm();
    duk_push_global_object(c->duk());
    duk_push_c_function(
        c->duk(), [](duk_context* ctx) -> duk_ret_t { raise(ctx, error("a 100% fixed message")); }, 0);
    duk_put_prop_string(c->duk(), -2, "fail");
    duk_pop(c->duk());
    // The per cent sign has to reach the script unchanged, so the message must not be used as a
    // format string. Scripts see a TypeError.
    EXPECT_EQ(testing::run(*c, "try { fail(); } catch (e) { (e instanceof TypeError) + ': ' + e.message }").text,
              "true: a 100% fixed message");
}

TEST(Clip, Characters) {
    using xfa::model::clip;
    EXPECT_EQ(clip(std::string(4096, 'a')), std::string(4096, 'a'));
    EXPECT_EQ(clip(std::string(4097, 'a')), std::string(4096, 'a') + "\xE2\x80\xA6");
    const std::string three = "\xE2\x82\xAC";  // €
    // The limit counts characters, not bytes: of 4097 euro signs 4096 remain, which is 12288
    // bytes, plus 3 for the ellipsis. A cut at 4096 bytes would split a character, as 4096 is not
    // a multiple of 3.
    EXPECT_EQ(clip(rep(three, 4097)), rep(three, 4096) + "\xE2\x80\xA6");
    EXPECT_EQ(clip(rep(three, 4097)).size(), 12288u + 3);
    EXPECT_EQ(clip(rep(three, 4096)), rep(three, 4096));
    EXPECT_EQ(clip(""), "");
}

TEST(Geometry, RoundTrips) {
    const geometry::Rect box = {10, 20, 610, 820};
    const geometry::Rect rect = {100, 200, 300, 260};
    for (std::int64_t rot : {0, 90, 180, 270, -90, 450, 360, 45}) {
        const auto s = geometry::rotate_rect(rect, box, rot);
        EXPECT_EQ(geometry::unrotate_rect(s, box, rot), rect) << rot;
    }
    // Without a turn only the box's origin (10, 20) is subtracted, and the larger y comes second:
    // 260 - 20 = 240 before 200 - 20 = 180.
    EXPECT_EQ(geometry::rotate_rect(rect, box, 0), (geometry::Rect{90, 240, 290, 180}));
    EXPECT_EQ(geometry::rotate_rect(rect, box, -90), geometry::rotate_rect(rect, box, 270));
    EXPECT_EQ(geometry::rotate_rect(rect, box, 450), geometry::rotate_rect(rect, box, 90));
    // A quarter turn swaps the axes. The y values less 20 become x, 180 and 240, and x is measured
    // back from the box's right edge: 610 - 100 = 510 and 610 - 300 = 310.
    EXPECT_EQ(geometry::rotate_rect(rect, box, 90), (geometry::Rect{180, 510, 240, 310}));
}

TEST(Model, EventsAndDefaults) {
    const auto d = model::Event::doc("Open");
    EXPECT_EQ(d.type_name, "Doc");
    EXPECT_FALSE(d.target);
    EXPECT_FALSE(d.target_id);
    EXPECT_FALSE(d.will_commit);
    EXPECT_TRUE(d.value.empty() && d.change.empty());
    const auto f = model::Event::field("Keystroke", "a.b", "v");
    EXPECT_EQ(f.type_name, "Field");
    EXPECT_EQ(f.target, "a.b");
    EXPECT_EQ(f.value, "v");
    EXPECT_TRUE(f.will_commit);
    EXPECT_FALSE(f.target_id);
    // The generation fills the low 16 bits and the object number sits above it: 12 * 65536 + 3 =
    // 786435.
    EXPECT_EQ(model::pack_ref(12, 3), 12u * 65536 + 3);
    EXPECT_EQ(model::ref_number(model::pack_ref(12, 3)), 12u);
    EXPECT_EQ(model::ref_generation(model::pack_ref(12, 3)), 3);
    // Copies share colour lists and the icon table.
    model::FieldState s;
    s.text_color = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"G", "0"});
    const auto copy = s;
    // The addresses are compared, not the contents, since equal but separate lists would not prove
    // sharing.
    EXPECT_EQ(copy.text_color->get(), s.text_color->get());
    model::DocInfo info;
    const auto info_copy = info;
    EXPECT_EQ(info_copy.icon_table.get(), info.icon_table.get());
    info.zoom = 0;
    EXPECT_EQ(info.effective_zoom(), 100);
    const model::Outcome o;
    EXPECT_TRUE(o.rc);
    EXPECT_FALSE(o.incomplete || o.not_started || o.value_set);
}

}  // namespace
}  // namespace dovel_js::host
