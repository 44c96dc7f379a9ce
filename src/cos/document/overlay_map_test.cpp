#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "cos/document/test_file.h"

namespace dovel_cos::document {
namespace {

using state::Overlay;
using state::Slot;
using testing::TestFile;
using Reference = std::map<std::uint32_t, Slot>;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// What tells two slots apart: the kind, the generations and the object held.
auto describe(const Slot& s) {
    const SharedObject* o = s.object();
    std::uint16_t alternate = s.as_repaired() ? s.as_repaired()->alternate : 0;
    return std::make_tuple(s.value.index(), s.generation(), alternate, o ? o->get() : nullptr);
}

Slot slot_for(std::uint32_t step) {
    switch (step % 3) {
    case 0:
        return Slot{Slot::Stored{static_cast<std::uint16_t>(step), std::make_shared<const Object>(Object(step))}};
    case 1:
        return Slot{Slot::Freed{static_cast<std::uint16_t>(step & 0xFFFF)}};
    default:
        return Slot{Slot::Repaired{1, static_cast<std::uint16_t>(step), std::make_shared<const Object>(Object(2))}};
    }
}

// Same numbers, same order, same slots.
void expect_same(const Overlay& overlay, const Reference& reference, const std::string& where) {
    ASSERT_EQ(overlay.size(), reference.size()) << where;
    ASSERT_EQ(overlay.empty(), reference.empty()) << where;
    auto a = overlay.begin();
    for (const auto& [n, slot] : reference) {
        ASSERT_NE(a, overlay.end()) << where;
        ASSERT_EQ(a->first, n) << where;
        ASSERT_EQ(describe(a->second), describe(slot)) << where << " number " << n;
        ++a;
    }
    EXPECT_EQ(a, overlay.end()) << where;
    EXPECT_GE(overlay.chunk_count() * state::kOverlayChunkMax, overlay.size()) << where;
}

struct Pattern {
    const char* name;
    std::function<std::uint32_t(std::uint32_t step, std::mt19937& rng)> number;
};

TEST(OverlayMap, AgreesWithAnOrderedMapAndCopiesStayAsTheyWere) {
    const std::vector<Pattern> patterns = {
        {"ascending", [](std::uint32_t i, std::mt19937&) { return 1000 + i; }},
        // Two runs in turn, one inside the numbers held and one past them,
        // as a copy that replaces objects and adds one after each does.
        {"two ascending runs", [](std::uint32_t i, std::mt19937&) { return (i % 2 ? 500'000 : 100) + i / 2; }},
        {"descending", [](std::uint32_t i, std::mt19937&) { return 1'000'000 - 3 * i; }},
        {"dense random", [](std::uint32_t, std::mt19937& g) { return g() % 1500; }},
        {"sparse random", [](std::uint32_t, std::mt19937& g) { return static_cast<std::uint32_t>(g()); }},
        {"ends of the range",
         [](std::uint32_t i, std::mt19937& g) {
             const std::uint32_t k = (i / 2) % 700 + g() % 3;
             return i % 2 ? kMax - k : k;
         }},
    };
    for (const Pattern& p : patterns) {
        std::mt19937 rng(23);
        Overlay overlay;
        Reference reference;
        std::vector<std::pair<Overlay, Reference>> snapshots;
        for (std::uint32_t step = 0; step < 2000; ++step) {
            const std::uint32_t n = p.number(step, rng);
            const bool fresh = !reference.contains(n);
            const Slot slot = slot_for(step);
            auto [it, inserted] = overlay.insert_or_assign(n, slot);
            reference.insert_or_assign(n, slot);
            ASSERT_EQ(inserted, fresh) << p.name << " step " << step;
            ASSERT_EQ(it->first, n) << p.name;
            ASSERT_EQ(describe(it->second), describe(reference.at(n))) << p.name;
            ASSERT_EQ(describe(overlay.at(n)), describe(reference.at(n))) << p.name;
            for (std::uint32_t m : {n - 1, n + 1, n ^ 0x40u}) {
                ASSERT_EQ(overlay.contains(m), reference.contains(m)) << p.name << " " << m;
                if (auto f = overlay.find(m); f != overlay.end()) {
                    ASSERT_EQ(f->first, m);
                }
            }
            if (step % 250 == 0) snapshots.emplace_back(overlay, reference);
            if (step % 500 == 499) expect_same(overlay, reference, p.name);
        }
        expect_same(overlay, reference, p.name);
        for (std::size_t i = 0; i < snapshots.size(); ++i)
            expect_same(snapshots[i].first, snapshots[i].second,
                         std::string(p.name) + " snapshot " + std::to_string(i));
        EXPECT_THROW((void)Overlay().at(1), std::out_of_range);

        Overlay cleared = overlay;
        cleared.clear();
        EXPECT_TRUE(cleared.empty());
        EXPECT_EQ(cleared.begin(), cleared.end());
        EXPECT_FALSE(cleared.contains(reference.begin()->first));
        expect_same(overlay, reference, std::string(p.name) + " after clearing a copy");
    }
}

TEST(OverlayMap, AChangedCopySharesEveryChunkButTheOneItChanged) {
    Overlay original;
    Reference expected;
    for (std::uint32_t n = 1; n <= 10000; ++n) {
        expected.insert_or_assign(n, slot_for(n));
        original.insert_or_assign(n, expected.at(n));
    }
    const std::size_t chunks = original.chunk_count();
    EXPECT_EQ(chunks, (10000 + state::kOverlayChunkMax - 1) / state::kOverlayChunkMax);

    Overlay copy = original;
    EXPECT_TRUE(copy.shares_root_with(original));
    EXPECT_EQ(copy.chunks_shared_with(original), chunks);

    copy.insert_or_assign(5000, Slot{Slot::Freed{7}});
    EXPECT_FALSE(copy.shares_root_with(original));
    EXPECT_EQ(copy.chunks_shared_with(original), chunks - 1);
    // The chunk is now the copy's own: a second change in it copies nothing.
    const Slot* held = &copy.at(5001);
    copy.insert_or_assign(5001, Slot{Slot::Freed{8}});
    EXPECT_EQ(&copy.at(5001), held);
    EXPECT_EQ(copy.chunks_shared_with(original), chunks - 1);
    EXPECT_EQ(describe(original.at(5000)), describe(expected.at(5000)));
    EXPECT_EQ(describe(original.at(5001)), describe(expected.at(5001)));
    EXPECT_EQ(copy.at(5000).generation(), 7);

    // Growth at both ends of the copy leaves the original alone.
    copy.insert_or_assign(0, slot_for(0));
    copy.insert_or_assign(kMax, slot_for(1));
    for (std::uint32_t n = 20000; n < 20300; ++n) copy.insert_or_assign(n, slot_for(n));
    EXPECT_EQ(original.size(), 10000u);
    EXPECT_FALSE(original.contains(0));
    EXPECT_FALSE(original.contains(kMax));
    EXPECT_GE(copy.chunks_shared_with(original), chunks - 3);
    EXPECT_EQ(copy.size(), 10302u);

    // A change to the original leaves the copy as it was.
    original.insert_or_assign(1, Slot{Slot::Freed{9}});
    EXPECT_EQ(describe(copy.at(1)), describe(expected.at(1)));
    expected.insert_or_assign(1, original.at(1));
    expect_same(original, expected, "original");
}

// Whatever overlay holds a chunk of some version, and whenever it is seen,
// the chunk holds the same slots: every change of slots (a new number, a
// slot stored again, a chunk split, a slot changed through `sole_slot`)
// gives the chunk a version never seen before, and copies keep theirs.
TEST(OverlayMap, ChunkVersionsNameTheSlotsTheyHold) {
    using Held = std::vector<std::pair<std::uint32_t, decltype(describe(std::declval<Slot>()))>>;
    std::map<std::uint64_t, Held> seen;
    const auto check = [&](const Overlay& o, const std::string& where) {
        const auto versions = o.chunk_versions();
        ASSERT_EQ(versions.size(), o.chunk_count()) << where;
        auto it = o.begin();
        for (std::size_t c = 0; c < versions.size(); ++c) {
            Held held;
            const std::uint32_t last = o.chunk_last(c);
            for (; it != o.end(); ++it) {
                held.emplace_back(it->first, describe(it->second));
                if (it->first == last) break;
            }
            ASSERT_NE(it, o.end()) << where << " chunk " << c;
            ++it;
            auto [known, fresh] = seen.try_emplace(versions[c], held);
            if (!fresh) {
                ASSERT_EQ(known->second, held) << where << " chunk " << c << " version " << versions[c];
            }
        }
        EXPECT_EQ(it, o.end()) << where;
    };
    std::mt19937 rng(5);
    std::vector<Overlay> overlays(1);
    for (std::uint32_t step = 0; step < 6000; ++step) {
        Overlay& o = overlays[rng() % overlays.size()];
        const std::uint32_t n = rng() % 4 == 0 ? 5000 + step : rng() % 700;
        switch (rng() % 8) {
        case 0:
            if (overlays.size() < 6) overlays.push_back(o);  // a copy, sharing everything
            break;
        case 1:
            if (Slot* slot = o.sole_slot(n)) *slot = Slot{Slot::Freed{static_cast<std::uint16_t>(step)}};
            break;
        case 2:
            if (step % 997 == 0) o.clear();
            break;
        default:
            o.insert_or_assign(n, slot_for(step));
        }
        if (step % 50 == 0)
            for (std::size_t i = 0; i < overlays.size(); ++i)
                check(overlays[i], "step " + std::to_string(step) + " overlay " + std::to_string(i));
    }
    for (std::size_t i = 0; i < overlays.size(); ++i) check(overlays[i], "end, overlay " + std::to_string(i));
    EXPECT_GT(seen.size(), 100u);
}

TEST(OverlayMap, HandleCopiesShareTheOverlayUntilOneIsEdited) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 5; ++i) f.object(i, std::to_string(i));
    Document d = f.document();
    d.set(2, 0, Object(20));
    const state::ReadState snapshot = d.read_state();

    Document copy = d;
    EXPECT_TRUE(copy.overlay.shares_root_with(d.overlay));
    EXPECT_TRUE(snapshot.matches(copy));
    copy.set(3, 0, Object(30));
    EXPECT_FALSE(copy.overlay.shares_root_with(d.overlay));
    EXPECT_FALSE(snapshot.matches(copy));
    EXPECT_TRUE(snapshot.matches(d));
    EXPECT_EQ((*copy.try_get(3))->as_int(), 30);
    EXPECT_EQ((*d.try_get(3))->as_int(), 3);
    EXPECT_EQ((*copy.try_get(2))->as_int(), 20);
    EXPECT_EQ(d.modified_objects(), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(copy.modified_objects(), (std::vector<std::uint32_t>{2, 3}));
}

// An overlay's objects go with the last overlay holding their chunk, each
// once, whatever they hold (every kind of value, with storage of its own or
// none, stored or repaired slots beside freed ones), and never while a copy
// of the overlay or anyone else still holds them.
TEST(OverlayMap, ObjectsGoWithTheLastHolderOfTheirChunk) {
    using object::Array;
    using object::Dict;
    using object::PdfString;
    using object::Stream;
    const auto value_for = [](std::uint32_t i) -> Object {
        switch (i % 7) {
        case 0: return Object(static_cast<std::int64_t>(i));
        case 1: return Object(Array{Object(1), Object(2.5), Object(Array{Object(3)})});
        case 2: return Object(PdfString::from_bytes(std::string(i % 50, 'x')));
        case 3: {
            Dict d;
            d.set("Rect", Object(Array{Object(0), Object(0), Object(10), Object(10)}));
            d.set("Contents", Object(PdfString::from_bytes("text")));
            d.set("AP", Object(Dict{}));
            return Object(std::move(d));
        }
        case 4: {
            Dict d;
            d.set("BBox", Object(Array{Object(0), Object(0), Object(1), Object(1)}));
            return Object(Stream::from_raw(std::move(d), std::vector<std::uint8_t>(i % 300, 'q')));
        }
        case 5: return Object(Stream::from_raw(Dict{}, {}));
        default: return Object(Dict{});
        }
    };
    for (const std::uint32_t count : {1u, 5u, 129u, 700u}) {
        SCOPED_TRACE(count);
        std::vector<std::weak_ptr<const Object>> watched;
        std::vector<SharedObject> kept_outside;
        auto first = std::make_unique<Overlay>();
        for (std::uint32_t i = 0; i < count; ++i) {
            auto object = std::make_shared<const Object>(value_for(i));
            watched.push_back(object);
            if (i % 11 == 0) kept_outside.push_back(object);
            Slot slot = i % 3 == 1 ? Slot{Slot::Repaired{1, 2, std::move(object)}}
                                   : Slot{Slot::Stored{0, std::move(object)}};
            // Numbers in two ascending runs, as a copy drawing comments adds
            // them, with freed slots between.
            const std::uint32_t number = i % 2 == 0 ? 10 + i : 100'000 + i;
            first->insert_or_assign(number, std::move(slot));
            first->insert_or_assign(number + 1'000'000, Slot{Slot::Freed{3}});
        }
        auto second = std::make_unique<Overlay>(*first);
        second->insert_or_assign(10, Slot{Slot::Freed{1}});  // the first chunk is its own now
        const auto alive = [&] {
            std::size_t n = 0;
            for (const auto& w : watched) n += w.expired() ? 0 : 1;
            return n;
        };
        first.reset();
        // The second holds every chunk but the one it changed, and its copy
        // of that one all but the slot it replaced, whose object (number 10's)
        // is held outside too.
        EXPECT_EQ(alive(), count);
        second.reset();
        EXPECT_EQ(alive(), kept_outside.size());
        for (std::size_t i = 0; i < watched.size(); ++i)
            EXPECT_EQ(watched[i].expired(), i % 11 != 0) << i;
        kept_outside.clear();
        EXPECT_EQ(alive(), 0u);
    }
}

}  // namespace
}  // namespace dovel_cos::document
