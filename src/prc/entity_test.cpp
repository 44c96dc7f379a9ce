/*
 * Writes PRC entities with the testing encoders, reads them back through one entity context and
 * checks both the values kept and the bit at which the reader stopped. The helper run() is the
 * common path: it writes a schema, the entity and a sentinel, reads the schema back, makes the
 * context over the rest and hands it to the reader under test. Tables of cases cover names,
 * counts, globals, transformations, graphics, references, representation items and scenes, with
 * malformed input beside the good. Later tests compare random input with an expectation worked out
 * separately from the reader. Their generators have fixed seeds, so a failure comes back on the
 * next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "prc/bits.h"
#include "prc/entity.h"
#include "prc/schema.h"
#include "testing/prc.h"
#include "testing/prc_entities.h"

namespace entity_tests {

using dovel_prc::BitReader;
using dovel_prc::Schema;
using dovel_prc::UniqueId;
using dovel_prc::entity::Ctx;
using dovel_prc::geometry::Matrix;
using dovel_prc::tree::Item;
using dovel_prc::tree::ItemScope;
using dovel_testing::prc::BitWriter;
namespace enc = dovel_testing::prc::entities;

// Nonzero, unlike the padding run() puts after it, so a reader that stops late among the padding
// does not find this value there.
constexpr std::uint32_t kSentinel = 0xA5C3E;

// The schema of `added`, then what `write` writes, then the sentinel. The
// context is made over it at `version`; `read` runs on it, and the sentinel
// must follow exactly where the reader stopped. The outcome is "ok" or the
// error's message.
struct Run {
    // Compared as whole text, so a change to the wording of an error message has to be made in
    // these tests as well.
    std::string outcome;
    // Stays false on each error path, which is why the tests look at it only where the outcome
    // should be "ok".
    bool sentinel_after = false;
};
Run run(const enc::Added& added, const std::function<void(BitWriter&)>& write,
        const std::function<dovel_prc::entity::Res<void>(Ctx&)>& read, std::uint32_t version = 8137) {
    // The order of writing is the order of reading: the schema comes first because the context
    // needs it before it can step over the fields it adds to an entity.
    BitWriter w;
    dovel_testing::prc::write_schema(w, added.schema());
    write(w);
    w.unsigned_integer(kSentinel);
    // Spare bits behind the sentinel let a reader that goes a little too far still find data, so
    // the mistake shows as a wrong sentinel and not as a truncation error.
    for (int i = 0; i < 64; ++i) w.bit(false);
    BitReader r(w.data());
    // The table has to be set before the context is made, because the context takes its own copy
    // of the reader as it stands then.
    r.use_double_table(dovel_testing::prc::complete_double_table());
    // A schema that fails to read gets its own prefix, so it cannot pass for an error expected
    // from the entity reader.
    auto schema = Schema::read(r);
    if (!schema) return {"schema: " + schema.error().message()};
    // The copied reader already stands behind the schema, on the first bit of the entity. From
    // here on only the copy moves; `r` stays where it is.
    Ctx ctx(r, std::make_shared<const Schema>(std::move(*schema)), version);
    auto done = read(ctx);
    if (!done) return {done.error().message()};
    // The sentinel has to be read through the context, whose reader is the one that moved over the
    // entity.
    auto s = ctx.reader().unsigned_integer();
    // A failed read of the sentinel counts as a miss too, since the value is compared only when
    // there is one.
    return {"ok", s && *s == kSentinel};
}
// The same without added fields.
Run run(const std::function<void(BitWriter&)>& write, const std::function<dovel_prc::entity::Res<void>(Ctx&)>& read,
        std::uint32_t version = 8137) {
    return run(enc::Added{}, write, read, version);
}

// Adapts a reader that returns a value to the Res<void> that run() expects, passing the error on
// and dropping the value. The callable is captured by copy because the returned lambda is used
// after this function has returned.
template <class F>
auto discard(F f) {
    return [f](Ctx& c) -> dovel_prc::entity::Res<void> {
        auto r = f(c);
        if (!r) return std::unexpected(r.error());
        return {};
    };
}

std::string malformed(const std::string& text) { return "malformed PRC: " + text; }
std::string truncated(const std::string& label) { return "PRC data truncated while reading " + label; }
// The number is spelled out here, while the budget case below works from
// BitReader::kElementBudget; the two have to agree for that case to hold.
const std::string kCeiling = "PRC arrays decode past the 16777216-element ceiling";

// Every entity type the readers call added fields for, each with a value.
enc::Added all_added() {
    // The values count up from 300 in the order of the list, so type 2 gets 300, 86 gets 301 and
    // 201 gets 302. Random::added() draws from the same list, so a type missing here has its added
    // fields tested nowhere in these tests.
    enc::Added a;
    std::uint32_t v = 300;
    for (std::uint32_t t : {2u, 86u, 201u, 202u, 203u, 204u, 205u, 206u, 207u, 232u, 233u, 234u, 235u, 236u, 237u,
                            238u, 239u, 240u, 303u, 320u, 501u, 502u, 503u, 504u, 505u, 506u, 701u, 702u, 703u, 711u,
                            712u, 713u, 721u, 731u, 732u, 733u, 734u, 741u, 742u})
        a.values[t] = v++;
    return a;
}

enc::Attribute attribute_of_every_kind() {
    enc::Attribute a;
    a.title = {false, 0, "Title"};
    // Makes one pair for each value kind from 0 to 5; kind 6 is the first one the reader refuses.
    // The key's flag is set for the even kinds and clear for the odd ones, so both settings are
    // read. The value members are filled whatever the kind.
    for (std::uint32_t kind = 0; kind <= 5; ++kind) {
        enc::Pair p;
        p.key = {kind % 2 == 0, kind, "key"};
        p.kind = kind;
        p.integer = -17;
        p.real = 2.5;
        p.text = "value";
        p.unsigned_value = 99;
        a.pairs.push_back(p);
    }
    return a;
}

TEST(PrcEntityContext, ContentBases) {
    // The four bases differ in how they treat the current name: `named` sets it, `keep` leaves it
    // as it was, `cleared` carries an absent string and so removes it, and `with_attributes` sets
    // it after two attributes have been read.
    enc::Base named;
    named.keep_name = false;
    named.name = "first";
    enc::Base keep;
    enc::Base cleared;
    cleared.keep_name = false;
    enc::Base with_attributes = named;
    with_attributes.attributes = {attribute_of_every_kind(), attribute_of_every_kind()};

    struct Case {
        const char* name;
        std::function<void(BitWriter&)> write;
        std::string outcome;
        std::vector<std::optional<std::string>> names;  // after each base
    };
    // Returns a writer that owns copies of its list and its added fields, so the cases can be
    // built from temporaries.
    const auto bases = [](std::vector<enc::Base> list, const enc::Added& added = {}) {
        return [list, added](BitWriter& w) {
            for (const auto& b : list) enc::base(w, b, added);
        };
    };
    // The names tell what the context should return after each base in turn. Reading `named` and
    // then `keep` gives "first" twice, while `named` and then `cleared` gives "first" and then no
    // name.
    const std::vector<Case> cases = {
        {"a name, then one kept", bases({named, keep}), "ok", {"first", "first"}},
        {"an absent string clears the name", bases({named, cleared}), "ok", {"first", std::nullopt}},
        {"no name at all", bases({keep}), "ok", {std::nullopt}},
        {"attributes of every value kind", bases({with_attributes}), "ok", {"first"}},
        {"an attribute of type 202", [](BitWriter& w) { w.unsigned_integer(1); w.unsigned_integer(202); },
         malformed("entity type 202 where 201 belongs"), {}},
        {"an attribute value of kind 6", [](BitWriter& w) {
             // One attribute of type 201 with its title, one pair with its key, then the kind. No
             // value follows, so the reader has to refuse kind 6 by its number alone.
             w.unsigned_integer(1);
             w.unsigned_integer(201);
             enc::title(w, {true, 1, ""});
             w.unsigned_integer(1);
             enc::title(w, {true, 2, ""});
             w.unsigned_integer(6);
         }, malformed("attribute value kind 6"), {}},
        {"more attributes than bits", [](BitWriter& w) { w.unsigned_integer(4000); }, truncated("attributes"), {}},
        {"more pairs than bits", [](BitWriter& w) {
             // Only the sentinel and the padding follow the count, too little for a hundred pairs.
             // The expected label shows that the count itself is refused, not some pair read
             // later.
             w.unsigned_integer(1);
             w.unsigned_integer(201);
             enc::title(w, {true, 1, ""});
             w.unsigned_integer(100);
         }, truncated("attribute pairs"), {}},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<std::string>> seen;
        const auto r = run(c.write, [&](Ctx& ctx) -> dovel_prc::entity::Res<void> {
            // An error case lists no names but still has to call the reader once, hence the lower
            // bound of one. Otherwise nothing would be read and the outcome would be "ok".
            for (std::size_t i = 0; i < std::max<std::size_t>(c.names.size(), 1); ++i) {
                auto n = ctx.content_prc_base();
                if (!n) return std::unexpected(n.error());
                seen.push_back(*n);
            }
            return {};
        });
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        if (c.outcome == "ok") {
            EXPECT_TRUE(r.sentinel_after) << c.name;
            EXPECT_EQ(seen, c.names) << c.name;
        }
    }
    // The attributes' added fields are stepped over.
    const enc::Added added = all_added();
    const auto r = run(added, bases({with_attributes}, added), discard([](Ctx& c) { return c.content_prc_base(); }));
    EXPECT_EQ(r.outcome, "ok");
    EXPECT_TRUE(r.sentinel_after);
}

TEST(PrcEntityContext, CountsArraysAndUserData) {
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> write;
        std::function<dovel_prc::entity::Res<void>(Ctx&)> read;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"a count the budget cannot pay", [](BitWriter& w) { w.unsigned_integer(6); },
         [](Ctx& c) -> dovel_prc::entity::Res<void> {
             // Leaves room for five elements in the budget and then reads a count of six. At one
             // bit each, six would fit in the bits that follow, so the refusal can come only from
             // the budget.
             if (auto e = c.reader().charge_elements(BitReader::kElementBudget - 5); !e) return std::unexpected(e.error());
             auto n = c.count(1, "things");
             if (!n) return std::unexpected(n.error());
             return {};
         }, kCeiling},
        {"unsigned integers", [](BitWriter& w) {
             // Mixes sizes on purpose: 7 fits in one byte, 70000 is above 65535 and needs three,
             // and 0 is the smallest value there is.
             w.unsigned_integer(3);
             for (std::uint32_t v : {7u, 70000u, 0u}) w.unsigned_integer(v);
         }, [](Ctx& c) -> dovel_prc::entity::Res<void> {
             auto v = c.uints("list");
             if (!v) return std::unexpected(v.error());
             EXPECT_EQ(*v, (std::vector<std::uint32_t>{7, 70000, 0}));
             return {};
         }, "ok"},
        {"doubles", [](BitWriter& w) {
             w.unsigned_integer(2);
             w.double_(1.5);
             w.double_(-3);
         }, [](Ctx& c) -> dovel_prc::entity::Res<void> {
             auto v = c.doubles("list");
             if (!v) return std::unexpected(v.error());
             EXPECT_EQ(*v, (std::vector<double>{1.5, -3}));
             return {};
         }, "ok"},
        {"user data of no bits", [](BitWriter& w) { enc::user_data(w, 0); }, [](Ctx& c) { return c.user_data(); }, "ok"},
        {"user data of 77 bits", [](BitWriter& w) { enc::user_data(w, 77); }, [](Ctx& c) { return c.user_data(); },
         "ok"},
        {"user data past the end", [](BitWriter& w) { w.unsigned_integer(100000); }, [](Ctx& c) { return c.user_data(); },
         truncated("user data")},
        {"a type that does not belong", [](BitWriter& w) { w.unsigned_integer(9); },
         [](Ctx& c) { return c.expect_type(10); }, malformed("entity type 9 where 10 belongs")},
    };
    for (const auto& c : cases) {
        const auto r = run(c.write, c.read);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        if (c.outcome == "ok") EXPECT_TRUE(r.sentinel_after) << c.name;
    }
    // Ten colours need at least 60 bits after their count.
    for (const auto& [left, want] : {std::pair{59, truncated("colours")}, std::pair{60, std::string("10")}}) {
        // run() is not used here because its sentinel and padding would count as room for more
        // colours. At 6 bits each, ten colours need 60 bits, so 59 have to fail and 60 have to
        // pass.
        BitWriter w;
        w.unsigned_integer(10);
        for (int i = 0; i < left; ++i) w.bit(false);
        const auto bits = dovel_testing::prc::aligned_end(w);
        // The context gets no schema, which is enough only because count is the sole reader called
        // on it.
        Ctx ctx(bits.reader(), nullptr, 8137);
        const auto n = ctx.count(6, "colours");
        EXPECT_EQ(n ? std::to_string(*n) : n.error().message(), want) << left;
    }
}

// Globals with one of everything it keeps or steps over.
enc::GlobalsRecord full_globals() {
    // Most of this record is there to be stepped over: the name, the attributes, the references,
    // the pictures, the textures and the line pattern have no place in the Globals expected from
    // it. A reader that misjudges the length of one of them fails on what comes after.
    enc::GlobalsRecord g;
    g.base.keep_name = false;
    g.base.name = "globals";
    g.base.attributes = {attribute_of_every_kind()};
    g.referenced = {UniqueId{1, 2, 3, 4}, UniqueId{5, 6, 7, 8}};
    g.colours = {{1, 0, 0}, {0, 0.5, 1}};
    g.pictures = 2;
    enc::TextureDefinition t;
    t.dimension = 0;
    t.mapping = 3;
    t.mapping_transform = enc::Transform{};
    t.intensities = {0.5, 0.25};
    t.components = {1, 2, 3};
    t.function = 3;
    t.a = 1;
    t.b = 2;
    t.flags = 2;
    t.transformation_flags = 97;
    enc::TextureDefinition t2;
    t2.dimension = 5;
    t2.transformation_flags = 0x22;
    g.textures = {t, t2};
    enc::MaterialRecord plain;
    // Of these lists the reader keeps one index and one value: the second index, 6, as the diffuse
    // colour and the third value, 0.5, as the alpha.
    plain.indices = {1, 6, 7, 10};
    plain.values = {0.5, 1, 0.5, 1, 1};
    enc::MaterialRecord applied;
    applied.type = 711;
    // A texture application keeps only its first index, here 3, as the material it applies to; its
    // alpha stays 0.
    applied.indices = {3, 1, 0, 0};
    g.materials = {plain, applied};
    g.line_patterns = 1;
    enc::StyleRecord s1;
    s1.material = true;
    s1.index = 2;
    s1.transparency = 128;
    // Three optional bytes with the middle one absent. They do not appear in the expected Style,
    // but the reader has to tell present from absent to stay in step.
    s1.dropped = {std::uint8_t{1}, std::nullopt, std::uint8_t{3}};
    enc::StyleRecord s2;
    s2.index = 4;
    g.styles = {s1, s2};
    enc::CoordinateSystem cs;
    cs.transform.body.behaviour = 0x01;
    cs.transform.body.translation = {5, 6, 7};
    g.coordinate_systems = {cs};
    return g;
}

TEST(PrcEntityContext, Globals) {
    // Only the translation column is set, so the comparison relies on a default Matrix being the
    // identity.
    Matrix moved;
    moved.at(0, 3) = 5, moved.at(1, 3) = 6, moved.at(2, 3) = 7;
    const dovel_prc::entity::Globals want{
        {{1, 0, 0, 1}, {0, 0.5, 1, 1}},
        {{0, 6, 0.5}, {1, 3, 0}},
        {{2, std::uint8_t{128}, true}, {4, std::nullopt, false}},
        {moved}};
    // The same record is read without and with fields added by the schema, and the result has to
    // be equal: added fields change the length of the entity, not what is kept of it.
    for (const bool with_added : {false, true}) {
        const enc::Added added = with_added ? all_added() : enc::Added{};
        dovel_prc::entity::Globals got;
        const auto r = run(added, [&](BitWriter& w) { enc::globals(w, full_globals(), added); },
                           [&](Ctx& c) -> dovel_prc::entity::Res<void> {
                               auto g = c.globals();
                               if (!g) return std::unexpected(g.error());
                               got = *g;
                               return {};
                           });
        EXPECT_EQ(r.outcome, "ok") << with_added;
        EXPECT_TRUE(r.sentinel_after) << with_added;
        EXPECT_EQ(got, want) << with_added;
    }

    struct Case {
        const char* name;
        std::function<void(enc::GlobalsRecord&)> change;
        std::string outcome;
    };
    // Each case changes one member of a fresh full record, so the outcome can be put down to that
    // change alone.
    const std::vector<Case> cases = {
        {"a global font, though its data would follow", [](enc::GlobalsRecord& g) { g.fonts = 1; },
         "PRC global fonts is not supported"},
        {"fill patterns", [](enc::GlobalsRecord& g) { g.fill_patterns = 1; }, "PRC fill patterns is not supported"},
        {"a picture where a material belongs", [](enc::GlobalsRecord& g) { g.materials[0].type = 703; },
         malformed("entity type 703 as a material")},
    };
    for (const auto& c : cases) {
        auto g = full_globals();
        c.change(g);
        const auto r = run([&](BitWriter& w) {
            enc::globals(w, g, {});
            // Filler bits stand where the refused data would be, so the reader has something to
            // read if it goes on and the expected refusal is not replaced by a truncation error.
            for (int i = 0; i < 400; ++i) w.bit(i % 2 == 0);
        }, discard([](Ctx& x) { return x.globals(); }));
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
    }
    // Texture transformation flags decide how many doubles follow: 97 (bits
    // 0, 5 and 6) nine, 0x22 four, 0x18 two.
    for (const std::uint8_t flags : {std::uint8_t{97}, std::uint8_t{0x22}, std::uint8_t{0x18}, std::uint8_t{0x08}}) {
        // The reader returns no value here, so the sentinel is the whole test: one double too many
        // or too few leaves it in the wrong place.
        const auto r = run([&](BitWriter& w) { enc::texture_transformation(w, flags, {}); },
                           [](Ctx& c) { return c.texture_transformation(); });
        EXPECT_EQ(r.outcome, "ok") << int(flags);
        EXPECT_TRUE(r.sentinel_after) << int(flags);
    }
}

Matrix read_transform(const enc::Transform& t, std::string* outcome = nullptr) {
    // On an error this default Matrix is what comes back, so a caller that expects a failure has
    // to pass `outcome` and look at that.
    Matrix got;
    const auto r = run([&](BitWriter& w) { enc::transform(w, t, {}); }, [&](Ctx& c) -> dovel_prc::entity::Res<void> {
        auto m = c.transformation();
        if (!m) return std::unexpected(m.error());
        got = *m;
        return {};
    });
    if (outcome) *outcome = r.outcome;
    EXPECT_TRUE(r.outcome != "ok" || r.sentinel_after);
    return got;
}

// Takes the sixteen values row by row, so a translation stands at positions 3, 7 and 11. The
// doubles of a general transformation in the stream run by columns instead.
Matrix rows(std::array<double, 16> m) { return Matrix{m}; }

TEST(PrcTransformations, BehaviourBits) {
    struct Case {
        const char* name;
        enc::Transform t;
        Matrix want;
    };
    enc::Transform translate;
    translate.body.behaviour = 0x01;
    translate.body.translation = {1, 2, 3};
    enc::Transform mirror;
    // 0x06 is rotate (0x02) with mirror (0x04). The third axis is the cross product of the first
    // two, (0, 0, 1) for the default axes, and the mirror turns it into (0, 0, -1).
    mirror.body.behaviour = 0x06;
    enc::Transform scaled;
    // 0x18 asks for both kinds of scale, which multiply: 2, 3 and 4 times the uniform 10 give the
    // diagonal 20, 30, 40.
    scaled.body.behaviour = 0x18;
    scaled.body.scales = {2, 3, 4};
    scaled.body.uniform = 10;
    enc::Transform general;
    general.type = 207;
    // Stored by columns, so the 5, 6, 7 at positions 12 to 14 become the last column, which is the
    // translation.
    general.general = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    enc::Transform homogeneous;
    // 0x20 takes the three axes as written and makes them the columns, so x = (1, 2, 3) runs down
    // the first column. 0x40 puts the four homogeneous values in the bottom row.
    homogeneous.body.behaviour = 0x40 | 0x20;
    homogeneous.body.x = {1, 2, 3};
    homogeneous.body.y = {4, 5, 6};
    homogeneous.body.z = {7, 8, 9};
    homogeneous.body.homogeneous = {0.5, 0, 0, 2};
    enc::Transform rotated;
    // The third axis is left unset because a rotation derives it: (0, 1, 0) × (-1, 0, 0) = (0, 0,
    // 1).
    rotated.body.behaviour = 0x02;
    rotated.body.x = {0, 1, 0};
    rotated.body.y = {-1, 0, 0};
    const std::vector<Case> cases = {
        {"nothing", enc::Transform{}, Matrix::identity()},
        {"a translation", translate, rows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1})},
        {"rotate and mirror", mirror, rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})},
        {"three scales and a uniform one", scaled, rows({20, 0, 0, 0, 0, 30, 0, 0, 0, 0, 40, 0, 0, 0, 0, 1})},
        {"a general transformation", general, rows({1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1})},
        {"free axes and a homogeneous row", homogeneous, rows({1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 0.5, 0, 0, 2})},
        {"a rotation about Z", rotated, rows({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
    };
    for (const auto& c : cases) EXPECT_EQ(read_transform(c.t), c.want) << c.name;
    std::string outcome;
    enc::Transform wrong;
    wrong.type = 203;
    read_transform(wrong, &outcome);
    EXPECT_EQ(outcome, malformed("entity type 203 as a transformation"));
    // Free axes are not consulted for 0x02 and 0x04.
    enc::Transform free_axes = homogeneous;
    // Without 0x40 the homogeneous values still in the record do not count either, so the bottom
    // row expected is 0, 0, 0, 1.
    free_axes.body.behaviour = 0x20 | 0x02 | 0x04;
    EXPECT_EQ(read_transform(free_axes), rows({1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 0, 0, 0, 1}));
    // The product.
    EXPECT_EQ(Matrix::multiply(read_transform(translate), read_transform(scaled)),
              rows({20, 0, 0, 1, 0, 30, 0, 2, 0, 0, 40, 3, 0, 0, 0, 1}));
}

// A value the test's code table can write.
double encodable(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> d(-1000, 1000);
    for (;;) {
        // Rounds to a multiple of 1/64. Below 1000 that is a whole number under 64000 divided by a
        // power of two, so the double holds it exactly and nothing is lost before the value is
        // written.
        const double v = std::round(d(rng) * 64) / 64;
        // A throwaway writer tries the value, so a refusal leaves nothing behind in real data; the
        // loop then draws again.
        BitWriter probe;
        if (probe.double_(v)) return v;
    }
}

TEST(PrcTransformations, RandomAgainstAnIndependentComposition) {
    std::mt19937_64 rng(11);
    int checked = 0;
    for (int n = 0; n < 10000; ++n) {
        enc::Transform t;
        // Keeps bits 0 to 6, the ones the composition below gives a meaning to, in any
        // combination, including those where one bit overrides another.
        t.body.behaviour = static_cast<std::uint8_t>(rng() & 0x7F);
        auto v3 = [&] { return std::array<double, 3>{encodable(rng), encodable(rng), encodable(rng)}; };
        t.body.translation = v3();
        t.body.x = v3();
        t.body.y = v3();
        t.body.z = v3();
        t.body.scales = v3();
        t.body.uniform = encodable(rng);
        t.body.homogeneous = {encodable(rng), encodable(rng), encodable(rng), encodable(rng)};
        const auto& b = t.body;
        // Translation · axes · scales, in long double, composed as products.
        using L = long double;
        L T[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        L A[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        L S[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        if (b.behaviour & 0x01)
            for (int r = 0; r < 3; ++r) T[r][3] = b.translation[r];
        std::array<L, 3> X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
        // The order of the tests is the rule: free axes win over a rotation, and the mirror bit
        // counts only inside a rotation. With 0x04 alone the axes stay those of the identity.
        if (b.behaviour & 0x20) {
            for (int r = 0; r < 3; ++r) X[r] = b.x[r], Y[r] = b.y[r], Z[r] = b.z[r];
        } else if (b.behaviour & 0x02) {
            for (int r = 0; r < 3; ++r) X[r] = b.x[r], Y[r] = b.y[r];
            // The third axis is the cross product X × Y, taken without normalizing, so axes that
            // are not of unit length give a longer or shorter Z.
            Z = {X[1] * Y[2] - X[2] * Y[1], X[2] * Y[0] - X[0] * Y[2], X[0] * Y[1] - X[1] * Y[0]};
            if (b.behaviour & 0x04) Z = {-Z[0], -Z[1], -Z[2]};
        }
        for (int r = 0; r < 3; ++r) A[r][0] = X[r], A[r][1] = Y[r], A[r][2] = Z[r];
        std::array<L, 3> s{1, 1, 1};
        if (b.behaviour & 0x10) s = {b.scales[0], b.scales[1], b.scales[2]};
        // The uniform scale multiplies whatever the three scales left, which is 1 on each axis
        // when bit 0x10 is clear.
        if (b.behaviour & 0x08)
            for (auto& f : s) f *= b.uniform;
        for (int k = 0; k < 3; ++k) S[k][k] = s[k];
        L M[4][4], P[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // Forms the axes times the scales first. The translation is then multiplied in
                // from the left, so a point is scaled, then turned, then moved.
                P[i][j] = 0;
                for (int k = 0; k < 4; ++k) P[i][j] += A[i][k] * S[k][j];
            }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                M[i][j] = 0;
                for (int k = 0; k < 4; ++k) M[i][j] += T[i][k] * P[k][j];
            }
        // The homogeneous values replace the bottom row once the product is done; they are not a
        // further factor.
        if (b.behaviour & 0x40)
            for (int j = 0; j < 4; ++j) M[3][j] = b.homogeneous[j];
        const Matrix got = read_transform(t);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const L want = M[i][j];
                // The tolerance is relative for entries above 1 and absolute below that. Entries
                // can grow very large, since products of several factors of up to 1000 occur, and
                // a fixed bound would be too tight for them.
                const L tolerance = 1e-12L * std::max<L>(1, std::fabs(want));
                ASSERT_LE(std::fabs(got.at(i, j) - want), tolerance) << n << " " << i << "," << j;
            }
        ++checked;
    }
    // General transformations are read column by column.
    for (int n = 0; n < 1000; ++n) {
        enc::Transform g;
        g.type = 207;
        for (auto& d : g.general) d = encodable(rng);
        const Matrix got = read_transform(g);
        // Column c starts at position 4c, so general[12] belongs in row 0 of column 3. Equality is
        // exact because these values are copied and not computed with.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(got.at(r, c), g.general[4 * c + r]);
    }
    EXPECT_EQ(checked, 10000);
}

TEST(PrcGraphics, HiddenRuleAndSameGraphics) {
    struct Case {
        const char* name;
        std::vector<enc::GraphicsRecord> records;
        bool hidden;  // of the last
        dovel_prc::tree::style::Graphics graphics;
    };
    // The last two values of each record are the behaviour bytes. An entity is shown when bit 0x01
    // of the first is set and bit 0x20 of the second is clear.
    enc::GraphicsRecord shown{{}, false, 0, 5, 0x01, 0x00};
    enc::GraphicsRecord unshown{{}, false, 0, 6, 0x00, 0x00};
    enc::GraphicsRecord removed{{}, false, 0, 7, 0x01, 0x20};
    enc::GraphicsRecord unshown_removed{{}, false, 0, 8, 0x00, 0x20};
    // Carries no graphics of its own and takes those the context holds from the entity before it.
    enc::GraphicsRecord same{{}, true};
    enc::GraphicsRecord bits{{}, false, 3, 9, 0x19, 0x81};
    // The expected behaviour joins the two bytes with the second one high, so 0x19 and 0x81 give
    // 0x8119. A record that repeats earlier graphics is not hidden, even where the ones it repeats
    // have the show bit clear.
    const std::vector<Case> cases = {
        {"shown", {shown}, false, {0, 5, 0x0001}},
        {"show clear", {unshown}, true, {0, 6, 0x0000}},
        {"shown and removed", {removed}, true, {0, 7, 0x2001}},
        {"show clear and removed", {unshown_removed}, true, {0, 8, 0x2000}},
        {"the same graphics after hidden ones", {unshown, same}, false, {0, 6, 0x0000}},
        {"the behaviour bytes", {bits}, false, {0, 9, 0x8119}},
    };
    for (const auto& c : cases) {
        // Overwritten by each record, so what is checked belongs to the last; the ones before it
        // are there to set the context's current graphics.
        std::pair<bool, dovel_prc::tree::style::Graphics> last;
        const auto r = run([&](BitWriter& w) {
            for (const auto& g : c.records) enc::graphics(w, g, {});
        }, [&](Ctx& ctx) -> dovel_prc::entity::Res<void> {
            for (std::size_t i = 0; i < c.records.size(); ++i) {
                auto g = ctx.base_with_graphics();
                if (!g) return std::unexpected(g.error());
                last = *g;
            }
            return {};
        });
        EXPECT_EQ(r.outcome, "ok") << c.name;
        EXPECT_TRUE(r.sentinel_after) << c.name;
        EXPECT_EQ(last.first, c.hidden) << c.name;
        EXPECT_EQ(last.second, c.graphics) << c.name;
    }
}

TEST(PrcReferences, ReferenceDataAndEntityReferences) {
    using dovel_prc::tree::overrides::PrcBaseReference;
    using dovel_prc::tree::overrides::TopologyReference;
    const enc::Added added = all_added();
    struct Case {
        const char* name;
        std::optional<enc::RefData> data;
        std::optional<dovel_prc::tree::overrides::ReferenceData> want;
    };
    // An entity without reference data and a topology reference that lacks its data give the same
    // result, no reference, though their bits differ.
    const std::vector<Case> cases = {
        {"a PRC-base reference in this file structure", enc::PrcBaseRef{232, std::nullopt, 41},
         PrcBaseReference{232, std::nullopt, 41}},
        {"a PRC-base reference elsewhere", enc::PrcBaseRef{233, UniqueId{1, 2, 3, 4}, 42},
         PrcBaseReference{233, UniqueId{1, 2, 3, 4}, 42}},
        {"a topology reference", enc::TopologyRef{149, true, UniqueId{5, 6, 7, 8}, 3, 4, {1, 2, 9}},
         TopologyReference{149, UniqueId{5, 6, 7, 8}, 3, 4, {1, 2, 9}}},
        {"a topology reference without its data", enc::TopologyRef{149, false}, std::nullopt},
        {"no reference data", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        enc::EntityRef e;
        e.graphics = {{}, false, 1, 3, 0x01, 0};
        e.coordinate_system = 2;
        e.reference = c.data;
        // A few bits of user data end the entity, so the sentinel also shows that they were
        // stepped over.
        e.user_bits = 5;
        dovel_prc::entity::Override got;
        const auto r = run(added, [&](BitWriter& w) { enc::entity_reference(w, e, added); },
                           [&](Ctx& ctx) -> dovel_prc::entity::Res<void> {
                               auto o = ctx.entity_reference();
                               if (!o) return std::unexpected(o.error());
                               got = *o;
                               return {};
                           });
        EXPECT_EQ(r.outcome, "ok") << c.name;
        EXPECT_TRUE(r.sentinel_after) << c.name;
        EXPECT_EQ(got.reference, c.want) << c.name;
        EXPECT_EQ(got.coordinate_system, 2u) << c.name;
        EXPECT_EQ(got.graphics.style, 3u) << c.name;
        EXPECT_FALSE(got.hidden) << c.name;
    }
    const auto bad = run([](BitWriter& w) { w.unsigned_integer(207); },
                         discard([](Ctx& c) { return c.reference_data(); }));
    EXPECT_EQ(bad.outcome, malformed("entity type 207 as reference data"));
    // The label passed in comes back in the error, which lets the caller's name for the list reach
    // the message.
    const auto many = run([](BitWriter& w) { w.unsigned_integer(5000); },
                          [](Ctx& c) { return c.references("markup leaders"); });
    EXPECT_EQ(many.outcome, truncated("markup leaders"));
    const auto list = run(added, [&](BitWriter& w) {
        enc::references(w, {{232, std::nullopt, 1}, {233, UniqueId{1, 1, 1, 1}, 2}}, added);
    }, [](Ctx& c) { return c.references("refs"); });
    EXPECT_EQ(list.outcome, "ok");
    EXPECT_TRUE(list.sentinel_after);
}

// The items of `root` read at depth 0 under a part whose graphics are (0, 1, 1).
struct ItemsRead {
    std::string outcome;
    bool sentinel_after = false;
    std::vector<Item> items;
};
ItemsRead read_items(const enc::RepItem& root, const enc::Added& added = {}) {
    ItemsRead out;
    ItemScope scope;
    // Stands in for the part around the items: its graphics open each chain, so an item's own
    // graphics are expected behind them.
    scope.graphics = scope.graphics.pushed({0, 1, 1});
    const auto r = run(added, [&](BitWriter& w) { enc::representation_item(w, root, added); },
                       [&](Ctx& c) { return c.representation_item(scope, out.items, 0); });
    out.outcome = r.outcome;
    out.sentinel_after = r.sentinel_after;
    return out;
}

enc::RepItem leaf(std::uint32_t type, std::uint32_t unique_id, std::uint32_t tessellation = 1) {
    enc::RepItem it;
    // The identifier is how the tests recognize an item in the result. The tessellation is 1
    // unless told otherwise, because an item with tessellation 0 draws nothing and would be
    // missing from it.
    it.type = type;
    it.graphics.ref.unique_id = unique_id;
    it.tessellation = tessellation;
    return it;
}

enc::RepItem set_of(std::vector<enc::RepItem> members, std::uint32_t unique_id, bool hidden = false,
                    std::uint32_t coordinate_system = 0) {
    enc::RepItem s = leaf(239, unique_id, 0);
    s.members = std::move(members);
    s.coordinate_system = coordinate_system;
    // Clearing the first behaviour byte clears the show bit, which is what hides the set.
    if (hidden) s.graphics.b1 = 0;
    return s;
}

enc::RepItem nested(int depth, enc::RepItem inner) {
    // Wraps from the inside out, so the innermost set is 1000 and the outermost 1000 + depth - 1.
    for (int i = 0; i < depth; ++i) inner = set_of({inner}, 1000 + i);
    return inner;
}

TEST(PrcRepresentationItems, SetsAndLeaves) {
    enc::RepItem brep = leaf(232, 11);
    brep.ids = std::pair{4u, 5u};
    brep.coordinate_system = 3;
    enc::RepItem points = leaf(236, 12);
    points.points = {{1, 2, 3}, {4, 5, 6}};
    enc::RepItem no_points = leaf(236, 13);
    enc::RepItem direction = leaf(234, 14);
    direction.origin = std::array<double, 3>{1, 1, 1};
    enc::RepItem system = leaf(240, 15);
    system.transform.body.behaviour = 1;
    enc::RepItem curve = leaf(233, 16);
    curve.ids = std::pair{1u, 2u};
    enc::RepItem hidden_leaf = leaf(237, 17);
    hidden_leaf.graphics.b1 = 0;
    struct Case {
        const char* name;
        enc::RepItem root;
        std::string outcome;
        std::vector<std::uint32_t> last_ids;  // the last identifier of each item read
    };
    // Hidden or undrawable items are missing from the result but still have to be read to their
    // last bit, which the sentinel checks. The nesting limit lies between the 64 and 65 sets of
    // two cases, and an item set with no points still counts as drawable.
    const std::vector<Case> cases = {
        {"a B-rep model", brep, "ok", {11}},
        {"a point set and an empty one", set_of({points, no_points}, 90), "ok", {12, 13}},
        {"a direction and a coordinate system draw nothing", set_of({direction, system}, 90), "ok", {}},
        {"tessellation 0 draws nothing", leaf(238, 20, 0), "ok", {}},
        {"a hidden leaf", set_of({hidden_leaf, leaf(238, 21)}, 90), "ok", {21}},
        {"a hidden set drops its visible members", set_of({leaf(238, 22), set_of({leaf(238, 23)}, 91)}, 90, true),
         "ok", {}},
        {"visible sets in visible sets, in file order",
         set_of({leaf(238, 24), set_of({leaf(238, 25), curve}, 91), leaf(235, 26)}, 90), "ok", {24, 25, 16, 26}},
        {"64 nested sets", nested(64, leaf(238, 30)), "ok", {30}},
        {"65 nested sets", nested(65, leaf(238, 31)), malformed("representation sets nest too deep"), {}},
        {"an unknown item type", leaf(241, 32), malformed("entity type 241 as a representation item"), {}},
    };
    for (const bool with_added : {false, true}) {
        const enc::Added added = with_added ? all_added() : enc::Added{};
        for (const auto& c : cases) {
            const auto r = read_items(c.root, added);
            EXPECT_EQ(r.outcome, c.outcome) << c.name;
            // A failed read says nothing about the sentinel or the items, so the remaining checks
            // are left out for it.
            if (c.outcome != "ok") continue;
            EXPECT_TRUE(r.sentinel_after) << c.name;
            std::vector<std::uint32_t> ids;
            for (const auto& it : r.items) ids.push_back(it.identifiers.back());
            EXPECT_EQ(ids, c.last_ids) << c.name;
        }
    }
    const auto b = read_items(brep);
    ASSERT_EQ(b.items.size(), 1u);
    EXPECT_EQ(b.items[0].brep, (std::pair{4u, 5u}));
    EXPECT_EQ(b.items[0].coordinate_systems.items(), std::vector<std::uint32_t>{3});
    EXPECT_EQ(b.items[0].tessellation, 1u);
    const auto cv = read_items(curve);
    ASSERT_EQ(cv.items.size(), 1u);
    EXPECT_FALSE(cv.items[0].brep);  // only B-rep models keep their identifiers

    // Chains: the part's graphics first, then each set's, then the item's;
    // identifiers outermost first; a set's coordinate system 0 adds nothing.
    enc::RepItem inner = leaf(238, 42);
    inner.graphics.style = 9;
    inner.coordinate_system = 7;
    enc::RepItem middle = set_of({inner}, 41, false, 0);
    middle.graphics.style = 8;
    enc::RepItem outer = set_of({middle}, 40, false, 5);
    outer.graphics.style = 6;
    const auto chained = read_items(outer);
    ASSERT_EQ(chained.items.size(), 1u);
    const Item& it = chained.items[0];
    // The middle set has coordinate system 0 and leaves no gap: three identifiers, 40, 41 and 42,
    // stand beside only two coordinate systems, 5 and 7.
    EXPECT_EQ(it.identifiers.items(), (std::vector<std::uint32_t>{40, 41, 42}));
    EXPECT_EQ(it.coordinate_systems.items(), (std::vector<std::uint32_t>{5, 7}));
    std::vector<std::uint32_t> styles;
    for (const auto& g : it.graphics.items()) styles.push_back(g.style);
    EXPECT_EQ(styles, (std::vector<std::uint32_t>{1, 6, 8, 9}));

    // A point set of more points than bits.
    const auto short_points = run([](BitWriter& w) {
        // Built by hand up to the number of points, because the number has to promise far more
        // data than follows it.
        w.unsigned_integer(236);
        enc::graphics(w, {}, {});
        w.unsigned_integer(0);
        w.unsigned_integer(1);
        w.unsigned_integer(100000);
    }, [](Ctx& c) {
        std::vector<Item> out;
        return c.representation_item(ItemScope{}, out, 0);
    });
    EXPECT_EQ(short_points.outcome, truncated("point set"));
}

TEST(PrcRepresentationItems, MembersShareTheirSetsChains) {
    std::vector<enc::RepItem> members;
    for (std::uint32_t i = 0; i < 50; ++i) members.push_back(leaf(238, 100 + i));
    const auto r = read_items(nested(10, set_of(members, 99)));
    ASSERT_EQ(r.items.size(), 50u);
    // Siblings hold their set's identifiers and graphics once: the chains'
    // entries before their own are the same storage.
    for (const auto& it : r.items) {
        // Ten outer sets, the set 99 and the leaf make twelve identifiers. The graphics have one
        // entry more, that of the part.
        EXPECT_EQ(it.identifiers.size(), 12u);
        EXPECT_EQ(it.graphics.size(), 13u);
    }
    // Positions 0 to 9 hold the outer sets, 1009 down to 1000, so the set right above the leaves
    // is at 10 and the leaf itself at 11.
    EXPECT_EQ(r.items[0].identifiers.items()[10], 99u);
}

TEST(PrcSceneEntities, MarkupsViewsFiltersAndScenes) {
    const enc::Added added = all_added();
    enc::Annotation ref_annotation;
    enc::Annotation refs;
    refs.type = 506;
    refs.references = {{232, std::nullopt, 1}, {232, std::nullopt, 2}};
    enc::MarkupData full;
    full.linked = {{{}, enc::PrcBaseRef{232, std::nullopt, 1}, enc::TopologyRef{149, false}}, {{}, {}, {}}};
    full.leaders = {{{}, enc::PrcBaseRef{503, UniqueId{1, 2, 3, 4}, 5}, std::nullopt}};
    full.markups = {{{}, {{204, std::nullopt, 1}}, {{503, std::nullopt, 2}, {503, std::nullopt, 3}}}};
    enc::Annotation annotation_set;
    annotation_set.type = 505;
    annotation_set.members = {ref_annotation, refs};
    full.annotations = {ref_annotation, annotation_set};

    // Puts `depth` annotation sets, type 505, around one plain annotation, to try both sides of
    // the limit of 64.
    auto deep_annotation = [&](int depth) {
        enc::Annotation a = ref_annotation;
        for (int i = 0; i < depth; ++i) {
            enc::Annotation s;
            s.type = 505;
            s.members = {a};
            a = s;
        }
        enc::MarkupData m;
        m.annotations = {a};
        return m;
    };

    enc::Scene scene;
    // One light of each type the reader accepts. The directional one is read differently from
    // version 8030 on, so this scene serves the version cases too.
    scene.lights = {{731}, {732}, {733}, {734}};
    scene.camera = enc::RefBase{};
    scene.centre = true;
    scene.planes = {enc::Plane{}, enc::Plane{enc::Base{}, 4, 5, {}}};
    scene.default_styles = {{1, 2}, {3, 4}};
    enc::Filter filter;
    filter.layers = {1, 2, 3};
    enc::EntityRef er;
    er.reference = enc::PrcBaseRef{232, std::nullopt, 7};
    filter.entities = {er, enc::EntityRef{}};
    enc::View view;
    view.annotations = {{504, std::nullopt, 1}};
    view.scene = scene;
    view.linked = {{204, std::nullopt, 3}};
    view.filters = {filter};
    enc::View plain_view;

    struct Case {
        const char* name;
        std::uint32_t version;
        // Takes the version because the layout of views and scenes depends on it; the loop below
        // gives the writer and the context the same one.
        std::function<void(BitWriter&, std::uint32_t)> write;
        std::function<dovel_prc::entity::Res<void>(Ctx&)> read;
        std::string outcome;
    };
    // The record is captured by copy, but the added fields by reference, so the writer must not
    // outlive this test.
    const auto markup = [&](enc::MarkupData m) {
        return [m, &added](BitWriter& w, std::uint32_t) { enc::markup_data(w, m, added); };
    };
    const auto views_of = [&](std::vector<enc::View> v) {
        return [v, &added](BitWriter& w, std::uint32_t version) { enc::views(w, v, version, added); };
    };
    const auto read_markup = [](Ctx& c) { return c.markup_data(); };
    const auto read_views = [](Ctx& c) { return c.views(); };
    const std::vector<Case> cases = {
        {"a full markup block", 8137, markup(full), read_markup, "ok"},
        {"an empty markup block", 8137, markup({}), read_markup, "ok"},
        {"annotation sets 64 deep", 8137, markup(deep_annotation(64)), read_markup, "ok"},
        {"annotation sets 65 deep", 8137, markup(deep_annotation(65)), read_markup,
         malformed("annotation sets nest too deep")},
        {"views at version 8137", 8137, views_of({view, plain_view}), read_views, "ok"},
        {"views at version 8136 have no linked items or filters", 8136, views_of({view, plain_view}), read_views, "ok"},
        {"a directional light at version 8029", 8029, views_of({view}), read_views, "ok"},
        {"a directional light at version 8030", 8030, views_of({view}), read_views, "ok"},
        {"a filter", 8137, [&](BitWriter& w, std::uint32_t) { enc::filter(w, filter, added); },
         [](Ctx& c) { return c.filter(); }, "ok"},
        {"scene parameters at version 8136", 8136,
         [&](BitWriter& w, std::uint32_t v) { enc::scene(w, scene, v, added); },
         [](Ctx& c) { return c.scene_display_parameters(); }, "ok"},
        {"scene parameters at version 8137", 8137,
         [&](BitWriter& w, std::uint32_t v) { enc::scene(w, scene, v, added); },
         [](Ctx& c) { return c.scene_display_parameters(); }, "ok"},
        {"a plane of identity behaviour", 8137, [&](BitWriter& w, std::uint32_t) { enc::plane(w, {}, added); },
         [](Ctx& c) { return c.plane(); }, "ok"},
        {"a light type outside 731 to 734, before its name", 8137, [&](BitWriter& w, std::uint32_t) {
             // The oversized attribute count sits where the light's name would begin. A reader
             // that took the name before testing the type would report truncated attributes, so
             // the expected message proves that the type is tested first.
             w.unsigned_integer(741);
             enc::ref_base(w, {}, added);
             w.bit(true);
             w.unsigned_integer(1);
             w.unsigned_integer(735);
             w.unsigned_integer(0xFFFFFFFF);  // attributes no stream could hold
         }, [](Ctx& c) { return c.scene_display_parameters(); }, malformed("entity type 735 as a light")},
        {"an annotation of type 507", 8137, [](BitWriter& w, std::uint32_t) {
             // Three empty lists stand before the annotations: the linked items, the leaders and
             // the markups. The one annotation that follows has a type just past the last known
             // one, 506.
             for (int i = 0; i < 3; ++i) w.unsigned_integer(0);
             w.unsigned_integer(1);
             w.unsigned_integer(507);
         }, read_markup, malformed("entity type 507 as an annotation")},
        {"more views than bits", 8137, [](BitWriter& w, std::uint32_t) { w.unsigned_integer(100000); }, read_views,
         truncated("views")},
        {"a camera", 8137, [&](BitWriter& w, std::uint32_t) { enc::camera(w, {}, added); },
         [](Ctx& c) { return c.camera(); }, "ok"},
    };
    for (const auto& c : cases) {
        const auto r = run(added, [&](BitWriter& w) { c.write(w, c.version); }, c.read, c.version);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        if (c.outcome == "ok") EXPECT_TRUE(r.sentinel_after) << c.name;
    }
    // Written for one version and read at another, the reader stops
    // elsewhere: the version tests matter.
    for (const auto& [written, read] : {std::pair{8136u, 8137u}, std::pair{8030u, 8029u}}) {
        const auto r = run(added, [&](BitWriter& w) { enc::views(w, {view}, written, added); }, read_views, read);
        // Either sign of a mismatch will do, an error or a sentinel in the wrong place, since it
        // depends on the data where a misread first shows.
        EXPECT_FALSE(r.outcome == "ok" && r.sentinel_after) << written << " read at " << read;
    }
}

// Random entities with random added fields: every reader stops exactly
// where its entity ends and keeps what was written.
struct Random {
    std::mt19937_64 rng;
    explicit Random(std::uint64_t seed) : rng(seed) {}
    // Gives 0 to n - 1; n must not be 0, because it is the divisor.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }
    bool coin() { return rng() & 1; }

    enc::Added added() {
        enc::Added a;
        // The loop binds to a member of the temporary, which keeps the whole temporary alive until
        // the loop ends. Each type then has an even chance of an added field.
        for (auto& [type, value] : all_added().values)
            if (coin()) a.values[type] = below(100000);
        return a;
    }
    enc::Base base() {
        enc::Base b;
        if (below(4) == 0) b.attributes = {attribute_of_every_kind()};
        // Gives the three states of a name: kept from the entity before, replaced by a new one, or
        // cleared when it is neither kept nor set.
        b.keep_name = coin();
        if (!b.keep_name && coin()) b.name = fmt::format("n{}", below(1000));
        return b;
    }
    enc::RefBase ref_base() { return {base(), below(50), below(50), below(100000)}; }
    enc::GraphicsRecord graphics() {
        enc::GraphicsRecord g;
        g.ref = ref_base();
        g.same = below(4) == 0;
        g.layer = below(5);
        g.style = below(20);
        g.b1 = static_cast<std::uint8_t>(below(256));
        g.b2 = static_cast<std::uint8_t>(below(256));
        return g;
    }
    enc::RepItem item(int depth) {
        static constexpr std::uint32_t kTypes[] = {232, 233, 234, 235, 236, 237, 238, 240};
        enc::RepItem it;
        // Sets are made only at depths 0 to 3, which ends the recursion and keeps the trees far
        // below the nesting limit. The 8 is the length of kTypes.
        it.type = depth < 4 && below(4) == 0 ? 239 : kTypes[below(8)];
        it.graphics = graphics();
        it.coordinate_system = below(3);
        it.tessellation = below(4);
        it.user_bits = below(3) == 0 ? below(40) : 0;
        // Counts down so that the number of members is drawn once; a draw in the loop's condition
        // would be repeated on each pass.
        if (it.type == 239)
            for (std::uint32_t i = below(4); i > 0; --i) it.members.push_back(item(depth + 1));
        // The members from here on are filled without regard to the type, so a record may carry
        // more than its type has a use for.
        if (coin()) it.ids = std::pair{below(9), below(9)};
        it.flag = coin();
        if (coin()) it.origin = std::array<double, 3>{1, 2, 3};
        for (std::uint32_t i = below(3); i > 0; --i) it.points.push_back({0.5, 1, 2});
        it.transform.body.behaviour = static_cast<std::uint8_t>(below(128));
        return it;
    }
};

// What the readers should keep of a random item tree: the items in order,
// each with its last identifier and tessellation.
void expected_items(const enc::RepItem& it, bool hidden_above, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out,
                    enc::GraphicsRecord& current) {
    bool hidden;
    // Repeated graphics make an item visible whatever the earlier ones said, the same rule as in
    // the graphics test.
    if (it.graphics.same) {
        hidden = false;
    } else {
        current = it.graphics;
        hidden = (it.graphics.b1 & 1) ? (it.graphics.b2 & 0x20) != 0 : true;
    }
    if (it.type == 239) {
        // The members are gathered in a list of their own and handed up only if this set is shown.
        // A hidden set so drops its whole subtree, visible members included, while the order of
        // the rest is kept.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> fresh;
        for (const auto& m : it.members) expected_items(m, hidden_above || hidden, fresh, current);
        if (!hidden) out.insert(out.end(), fresh.begin(), fresh.end());
        return;
    }
    const bool drawable = it.type != 234 && it.type != 240;
    // An item is kept when it has a tessellation, is of a drawable type and is not hidden;
    // directions (234) and coordinate systems (240) are not drawable.
    if (it.tessellation != 0 && drawable && !hidden) out.push_back({it.graphics.ref.unique_id, it.tessellation});
}

TEST(PrcEntityRoundTrips, RandomEntitiesReadBackExactly) {
    Random rnd(2027);
    int globals_ok = 0, trees_ok = 0, tails_ok = 0;
    for (int n = 0; n < 10000; ++n) {
        const enc::Added added = rnd.added();
        // Takes the three kinds in turn: globals, item trees, and markup data followed by views.
        // Of the 10000 rounds, 3334 go to globals and 3333 to each of the others.
        const int kind = n % 3;
        if (kind == 0) {
            enc::GlobalsRecord g;
            g.base = rnd.base();
            for (std::uint32_t i = rnd.below(4); i > 0; --i)
                g.colours.push_back({rnd.below(256) / 256.0, rnd.below(256) / 256.0, rnd.below(256) / 256.0});
            g.pictures = rnd.below(2);
            for (std::uint32_t i = rnd.below(2); i > 0; --i) {
                enc::TextureDefinition t;
                t.dimension = static_cast<std::uint8_t>(rnd.below(5));
                t.mapping = rnd.coin() ? 3 : 1;
                if (rnd.coin()) t.mapping_transform = enc::Transform{};
                t.function = rnd.coin() ? 3 : 0;
                t.a = static_cast<std::int32_t>(rnd.below(2));
                t.b = static_cast<std::int32_t>(rnd.below(2));
                t.flags = static_cast<std::uint8_t>(rnd.below(4));
                if (rnd.coin()) t.transformation_flags = static_cast<std::uint8_t>(rnd.below(128));
                g.textures.push_back(t);
            }
            std::vector<dovel_prc::entity::Material> want_materials;
            for (std::uint32_t i = rnd.below(3); i > 0; --i) {
                enc::MaterialRecord m;
                m.type = rnd.coin() ? 702 : 711;
                m.ref = rnd.ref_base();
                m.indices = {rnd.below(30), rnd.below(30), rnd.below(30), rnd.below(30)};
                m.values = {0.5, 0.25, rnd.below(8) / 8.0, 1, 1};
                g.materials.push_back(m);
                // The alpha is taken from the third value, which varies from round to round while
                // the others are fixed, so picking the wrong one is noticed.
                want_materials.push_back(m.type == 702 ? dovel_prc::entity::Material{0, m.indices[1], m.values[2]}
                                                       : dovel_prc::entity::Material{1, m.indices[0], 0});
            }
            g.line_patterns = rnd.below(2);
            std::vector<dovel_prc::entity::Style> want_styles;
            for (std::uint32_t i = rnd.below(3); i > 0; --i) {
                enc::StyleRecord s;
                s.ref = rnd.ref_base();
                s.material = rnd.coin();
                s.index = rnd.below(40);
                if (rnd.coin()) s.transparency = static_cast<std::uint8_t>(rnd.below(256));
                g.styles.push_back(s);
                want_styles.push_back({s.index, s.transparency, s.material});
            }
            for (std::uint32_t i = rnd.below(2); i > 0; --i) g.coordinate_systems.push_back({rnd.graphics(), {}});
            dovel_prc::entity::Globals got;
            const auto r = run(added, [&](BitWriter& w) { enc::globals(w, g, added); },
                               [&](Ctx& c) -> dovel_prc::entity::Res<void> {
                                   auto x = c.globals();
                                   if (!x) return std::unexpected(x.error());
                                   got = *x;
                                   return {};
                               });
            ASSERT_EQ(r.outcome, "ok") << n;
            ASSERT_TRUE(r.sentinel_after) << n;
            ASSERT_EQ(got.colours.size(), g.colours.size());
            for (std::size_t i = 0; i < g.colours.size(); ++i)
                ASSERT_EQ(got.colours[i], (dovel_prc::entity::Rgba{g.colours[i].red, g.colours[i].green,
                                                                   g.colours[i].blue, 1}));
            ASSERT_EQ(got.materials, want_materials) << n;
            ASSERT_EQ(got.styles, want_styles) << n;
            // Only the number of coordinate systems is compared; the matrices themselves are
            // tested with the transformations.
            ASSERT_EQ(got.coordinate_systems.size(), g.coordinate_systems.size());
            ++globals_ok;
        } else if (kind == 1) {
            const enc::RepItem root = rnd.item(0);
            std::vector<Item> items;
            ItemScope scope;
            const auto r = run(added, [&](BitWriter& w) { enc::representation_item(w, root, added); },
                               [&](Ctx& c) { return c.representation_item(scope, items, 0); });
            ASSERT_EQ(r.outcome, "ok") << n;
            ASSERT_TRUE(r.sentinel_after) << n;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
            enc::GraphicsRecord current;
            expected_items(root, false, want, current);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
            for (const auto& it : items) got.push_back({it.identifiers.back(), it.tessellation});
            ASSERT_EQ(got, want) << n;
            ++trees_ok;
        } else {
            // Half the rounds use 8137 and the rest 8029 to 8136, so both places where the layout
            // changes, 8030 and 8137, are met from either side.
            const std::uint32_t version = rnd.coin() ? 8137 : 8029 + rnd.below(108);
            enc::MarkupData m;
            for (std::uint32_t i = rnd.below(3); i > 0; --i)
                m.linked.push_back({rnd.graphics(), enc::PrcBaseRef{rnd.below(300), std::nullopt, rnd.below(9)},
                                    std::nullopt});
            for (std::uint32_t i = rnd.below(3); i > 0; --i) m.leaders.push_back({rnd.graphics(), std::nullopt, std::nullopt});
            for (std::uint32_t i = rnd.below(3); i > 0; --i) m.markups.push_back({rnd.graphics(), {}, {}});
            for (std::uint32_t i = rnd.below(3); i > 0; --i) m.annotations.push_back({504, rnd.graphics()});
            enc::View v;
            v.graphics = rnd.graphics();
            if (rnd.coin()) {
                enc::Scene s;
                for (std::uint32_t i = rnd.below(4); i > 0; --i) s.lights.push_back({731 + rnd.below(4), rnd.ref_base()});
                if (rnd.coin()) s.camera = rnd.ref_base();
                s.centre = rnd.coin();
                v.scene = s;
            }
            for (std::uint32_t i = rnd.below(2); i > 0; --i) v.filters.push_back({rnd.ref_base(), {1}, {}});
            const auto r = run(added, [&](BitWriter& w) {
                // The two entities follow each other directly, so the views are read from wherever
                // the markup data stopped, and a slip in the first carries over into the second.
                enc::markup_data(w, m, added);
                enc::views(w, {v}, version, added);
            }, [](Ctx& c) -> dovel_prc::entity::Res<void> {
                if (auto e = c.markup_data(); !e) return e;
                return c.views();
            }, version);
            // An assertion ends the test at the first bad round, and the round number printed with
            // it is enough to find the data again, given the fixed seed.
            ASSERT_EQ(r.outcome, "ok") << n;
            ASSERT_TRUE(r.sentinel_after) << n;
            ++tails_ok;
        }
    }
    EXPECT_EQ(globals_ok + trees_ok + tails_ok, 10000);
}

}  // namespace entity_tests
