#include "organize/transition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace transition_test {
namespace {

using namespace dovel_organize;
using namespace dovel_organize::transition;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }

// Catalog 1, root 2, pages 10 and 11.
Document two_pages() {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    doc.trailer.set("Root", ref(1));
    Dict cat;
    cat.set("Type", Object::name("Catalog"));
    cat.set("Pages", ref(2));
    doc.set(1, 0, Object(cat));
    Dict root;
    root.set("Type", Object::name("Pages"));
    root.set("Kids", Object(Array{ref(10), ref(11)}));
    root.set("Count", Object(2));
    doc.set(2, 0, Object(root));
    for (std::uint32_t n : {10u, 11u}) {
        Dict p;
        p.set("Type", Object::name("Page"));
        p.set("Parent", ref(2));
        doc.set(n, 0, Object(p));
    }
    return doc;
}

std::string keys_and_values(const Dict& d) {
    std::string out;
    for (const auto& [k, v] : d) {
        out += fmt::format("/{} ", std::string_view(k));
        if (auto n = v.as_name()) {
            out += fmt::format("/{} ", *n);
        } else if (v.kind() == Object::Kind::Real) {
            out += fmt::format("r{:.2f} ", *v.as_f64());
        } else if (v.kind() == Object::Kind::Integer) {
            out += fmt::format("{} ", *v.as_int());
        } else if (auto b = v.as_bool()) {
            out += *b ? "true " : "false ";
        }
    }
    return out;
}

Transition with(std::string style, auto change) {
    Transition t(std::move(style));
    change(t);
    return t;
}

TEST(SetTransition, WritesOnlyWhatDiffersFromTheDefaults) {
    struct Case {
        Transition t;
        std::string want;
    };
    const Case cases[] = {
        {Transition("Wipe"), "/Type /Trans /S /Wipe "},
        {with("Fly", [](Transition& t) { t.direction.reset(); }), "/Type /Trans /S /Fly /Di /None "},
        {Transition("Fly"), "/Type /Trans /S /Fly "},
        {with("Fly", [](Transition& t) { t.direction = 270; }), "/Type /Trans /S /Fly /Di 270 "},
        {with("Split", [](Transition& t) { t.horizontal = t.inward = false; }),
         "/Type /Trans /S /Split /Dm /V /M /O "},
        {with("Blinds", [](Transition& t) { t.inward = false; }), "/Type /Trans /S /Blinds "},
        {with("Dissolve", [](Transition& t) { t.duration = 0; }), "/Type /Trans /S /Dissolve /D r0.00 "},
        {with("Fade", [](Transition& t) { t.direction = 90; }), "/Type /Trans /S /Fade "},
        {with("Fly",
              [](Transition& t) {
                  t.duration = 2.5f;
                  t.inward = false;
                  t.direction = 315;
                  t.fly_scale = 0.5f;
                  t.opaque = true;
              }),
         "/Type /Trans /S /Fly /D r2.50 /M /O /Di 315 /SS r0.50 /B true "},
        {with("Wipe", [](Transition& t) { t.opaque = true; t.horizontal = false; }),
         "/Type /Trans /S /Wipe "},
    };
    for (const auto& c : cases) {
        Document doc = two_pages();
        ASSERT_TRUE(set_transition(doc, {1}, {c.t, std::nullopt})) << c.want;
        auto page = doc.get(11, 0);
        const Object* trans = page->as_dict()->get("Trans");
        ASSERT_TRUE(trans && trans->as_dict()) << c.want;
        EXPECT_EQ(keys_and_values(*trans->as_dict()), c.want);
        EXPECT_FALSE(page->as_dict()->contains("Dur"));
        EXPECT_FALSE(doc.get(10, 0)->as_dict()->contains("Trans"));
    }
}

TEST(SetTransition, RefusalsInOrderBeforeAnyWrite) {
    struct Case {
        TransitionSpec wanted;
        std::string message;
    };
    std::string styles =
        "Split, Blinds, Box, Wipe, Dissolve, Glitter, R, Fly, Push, Cover, Uncover, Fade";
    std::vector<Case> cases;
    auto add = [&](std::optional<Transition> t, std::optional<float> display, std::string message) {
        TransitionSpec wanted;
        wanted.transition = std::move(t);
        wanted.display = display;
        cases.push_back({std::move(wanted), std::move(message)});
    };
    add(Transition("fade"), {}, fmt::format("unknown transition style \"fade\"; one of {}", styles));
    add(Transition("a\"b\\c\n"), {},
        fmt::format("unknown transition style \"a\\\"b\\\\c\\n\"; one of {}", styles));
    add(with("Wipe", [](Transition& t) { t.duration = -1; }), {},
        "the transition duration must be zero or more seconds");
    add(with("Wipe", [](Transition& t) { t.duration = kInf; }), {},
        "the transition duration must be zero or more seconds");
    add(with("Fade", [](Transition& t) { t.direction = 45; }), {},
        "the direction must be one of [0, 90, 180, 270, 315] degrees");
    add(with("Wipe", [](Transition& t) { t.fly_scale = 0; }), {},
        "the Fly scale must be more than zero");
    add(with("Wipe", [](Transition& t) { t.fly_scale = kNaN; t.duration = -1; }), {},
        "the transition duration must be zero or more seconds");
    add(std::nullopt, -1.0f, "the display time must be zero or more seconds");
    add(std::nullopt, kNaN, "the display time must be zero or more seconds");
    add(Transition("Box"), 1.0f, "page 3 does not exist");
    for (const auto& c : cases) {
        Document doc = two_pages();
        auto before = doc.get(10, 0);
        auto r = set_transition(doc, {0, 2}, c.wanted);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(*doc.get(10, 0), *before);
    }
    // The display time is checked before the page tree is read.
    Document none{std::make_shared<const std::vector<std::uint8_t>>()};
    EXPECT_EQ(set_transition(none, {}, {std::nullopt, -0.5f}).error().message(),
              "the display time must be zero or more seconds");
    EXPECT_EQ(set_transition(none, {}, {std::nullopt, std::nullopt}).error().message(),
              "the document has no page tree");
}

TEST(SetTransition, DisplayTimeAndRemoval) {
    Document doc = two_pages();
    ASSERT_TRUE(set_transition(doc, {0, 1, 0}, {Transition("R"), 0.0f}));
    for (std::uint32_t n : {10u, 11u}) {
        auto page = doc.get(n, 0);
        EXPECT_EQ(*page->as_dict()->get("Dur"), Object(0.0));
        EXPECT_TRUE(page->as_dict()->get("Trans")->as_dict());
    }
    ASSERT_TRUE(set_transition(doc, {1}, {Transition("Push"), 3.0f}));
    // Existing keys are replaced where they stand.
    std::vector<std::string> keys;
    for (const auto& e : *doc.get(11, 0)->as_dict()) keys.emplace_back(e.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Parent", "Trans", "Dur"}));
    ASSERT_TRUE(set_transition(doc, {0, 1}, {}));
    for (std::uint32_t n : {10u, 11u}) {
        auto page = doc.get(n, 0);
        EXPECT_FALSE(page->as_dict()->contains("Dur"));
        EXPECT_FALSE(page->as_dict()->contains("Trans"));
    }
    // An empty list validates and walks, writing nothing.
    ASSERT_TRUE(set_transition(doc, {}, {Transition("Cover"), 1.0f}));
    EXPECT_FALSE(doc.get(10, 0)->as_dict()->contains("Trans"));
}

}  // namespace
}  // namespace transition_test
