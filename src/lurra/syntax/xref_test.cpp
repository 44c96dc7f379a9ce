// The typed fetch: held references, the identifier check, the skip that
// tells a wrong type from a broken map, one repair and one retry.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::xref {
namespace {

using object::Dict;
using object::Object;
using object::ObjectIdentifier;
using object::Stream;
using reader::ReaderContext;
using testing::TestDoc;

// Loads the store's repair counter. The tests read it after their fetches to tell a plain
// "nothing" from one reached by way of rebuilding the map.
std::uint32_t repairs(const XRef& x) { return x.repr()->repairs.load(); }

// An object header's two numbers: a generation that is not a 32-bit integer
// still makes a header, of generation 0; the reader ends after "obj", or
// stays where it was.
TEST(ObjectHeader, GenerationsOfEveryForm) {
    const struct {
        const char* text;
        std::optional<ObjectIdentifier> want;
        // Reader position expected after the call. In "3 %note\n 0\tobj<<" the comment counts as
        // white space and the read stops at 14, just past "obj", leaving "<<" unread. Refused
        // texts expect 0.
        std::size_t end;
    } cases[] = {
        {"3 2 obj", ObjectIdentifier{3, 2}, 7},
        {"3 -1 obj", ObjectIdentifier{3, -1}, 8},
        {"3 2.75 obj", ObjectIdentifier{3, 2}, 10},
        {"3 99999999999 obj", ObjectIdentifier{3, 0}, 17},
        {"3 -99999999999 obj", ObjectIdentifier{3, 0}, 18},
        {"3 +.5 obj", ObjectIdentifier{3, 0}, 9},
        {"3 %note\n 0\tobj<<", ObjectIdentifier{3, 0}, 14},
        {"99999999999 0 obj", std::nullopt, 0},
        {"3 obj", std::nullopt, 0},
        {"3 0 ob", std::nullopt, 0},
        {"3 0 R", std::nullopt, 0},
        {"3 x obj", std::nullopt, 0},
        {"3 0obj", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // The span below only views these bytes, so the string has to stay alive as long as the
        // reader is used.
        const std::string text = c.text;
        byte_reader::Reader r(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EXPECT_EQ(read_object_header(r), c.want) << text;
        // Checked for refused headers as well: a failed read must rewind, so that a caller can try
        // something else from the same position.
        EXPECT_EQ(r.pos, c.end) << text;
    }
}

// Object 12 is nothing but a reference to 7. The fetch hands that reference back as held instead
// of following it, and does so before the requested type matters: even the integer request is
// held, though object 7 is a dictionary.
TEST(Fetch, HeldReferenceForEveryType) {
    TestDoc doc;
    doc.obj(12, "7 0 R");
    doc.obj(7, "<</A 1>>");
    auto store = doc.store();
    auto c = testing::context_of(store);
    auto as_object = store.fetch<Object>({12, 0}, c);
    ASSERT_TRUE(as_object.is_held());
    EXPECT_EQ(as_object.held, (ObjectIdentifier{7, 0}));
    EXPECT_TRUE(store.fetch<std::int32_t>({12, 0}, c).is_held());
    EXPECT_TRUE(store.fetch<Dict>({12, 0}, c).is_held());
    EXPECT_TRUE(store.fetch<Dict>({7, 0}, c).is_value());
    EXPECT_TRUE(store.get(12, 0));
    EXPECT_EQ(repairs(store), 0u);
}

// Four ways to get nothing while the map is sound: a default XRef, a number that is not mapped, a
// mapped number at another generation, and a value of the wrong type. None of them may spend the
// repair.
TEST(Fetch, NothingWithoutRepair) {
    TestDoc doc;
    doc.obj(1, "<</A 1>>");
    auto store = doc.store();
    auto c = testing::context_of(store);
    EXPECT_TRUE(XRef().fetch<Dict>({1, 0}, c).is_nothing());
    EXPECT_TRUE(store.fetch<Dict>({2, 0}, c).is_nothing());
    // The lookup goes by the whole identifier, so {1, 1} is not answered with object {1, 0}.
    EXPECT_TRUE(store.fetch<Dict>({1, 1}, c).is_nothing());
    // A sound dictionary asked for as an integer: the skip succeeds.
    EXPECT_TRUE(store.fetch<std::int32_t>({1, 0}, c).is_nothing());
    EXPECT_EQ(repairs(store), 0u);
}

TEST(Fetch, WrongHeaderRepairsOnce) {
    TestDoc doc;
    doc.obj(13, "<</A 1>>");
    // Identifier 12 now leads to the bytes where the header says "13 0 obj", which is the mismatch
    // that sets off the repair.
    doc.map[{12, 0}] = doc.map[{13, 0}];
    auto store = doc.store();
    auto c = testing::context_of(store);
    // The rebuilt map still points there: nothing.
    EXPECT_TRUE(store.fetch<Dict>({12, 0}, c).is_nothing());
    EXPECT_EQ(repairs(store), 1u);
    // The same failure a second time leaves the counter at 1: a store that has been repaired does
    // not rebuild again, so a broken entry costs one rebuild and not one per fetch.
    EXPECT_TRUE(store.fetch<Dict>({12, 0}, c).is_nothing());
    EXPECT_EQ(repairs(store), 1u);
}

TEST(Fetch, OtherGenerationAfterRepairOnly) {
    TestDoc doc;
    doc.obj(12, "<</A 1>>", 1);
    // {12, 0} points at a header reading "12 1 obj": right number, wrong generation. A store not
    // yet repaired refuses it, repairs once and accepts it on the retry; one that starts as
    // repaired accepts it at once, with the counter still at 0.
    doc.map[{12, 0}] = doc.map[{12, 1}];
    auto before = doc.store(false);
    EXPECT_TRUE(before.fetch<Dict>({12, 0}, testing::context_of(before)).is_value());
    EXPECT_EQ(repairs(before), 1u);
    auto after = doc.store(true);
    EXPECT_TRUE(after.fetch<Dict>({12, 0}, testing::context_of(after)).is_value());
    EXPECT_EQ(repairs(after), 0u);
}

TEST(Fetch, RealGenerationReadsAsTruncated) {
    TestDoc doc;
    // The generation 0.0 is a real number that truncates to 0 and so matches {5, 0}. Even the
    // strict check before a repair takes it, which the counter of 0 confirms.
    doc.map[{5, 0}] = EntryType::InFile(doc.raw("5 0.0 obj <</A 1>> endobj\n"));
    auto store = doc.store(false);
    EXPECT_TRUE(store.fetch<Dict>({5, 0}, testing::context_of(store)).is_value());
    EXPECT_EQ(repairs(store), 0u);
}

TEST(Fetch, LenientHeaderAfterRepair) {
    TestDoc doc;
    doc.map[{5, 0}] = EntryType::InFile(doc.raw("5 99999999999 obj <</A 1>> endobj\n"));
    // In a store that counts as repaired the header is read leniently: 99999999999 does not fit 32
    // bits, becomes generation 0 as in the ObjectHeader cases, and so matches {5, 0}.
    auto repaired = doc.store(true);
    auto v = repaired.fetch<Dict>({5, 0}, testing::context_of(repaired));
    ASSERT_TRUE(v.is_value());
    EXPECT_EQ(v.value->get<std::int32_t>("A"), 1);
    // Before a repair: the strict header fails but the skip succeeds (it
    // checks no range): nothing, and no repair.
    auto fresh = doc.store(false);
    EXPECT_TRUE(fresh.fetch<Dict>({5, 0}, testing::context_of(fresh)).is_nothing());
    EXPECT_EQ(repairs(fresh), 0u);
}

TEST(Fetch, GarbageAtTheOffsetRepairsThenNothing) {
    TestDoc doc;
    // The bytes here are no object at all, so the skip fails too, and that is what marks the map
    // as broken and leads to the repair.
    doc.map[{4, 0}] = EntryType::InFile(doc.raw("garbage ] here"));
    // An offset far beyond the end of this short document. It is fetched second, when the repair
    // is already spent, so the answer is nothing and the counter stays at 1.
    doc.map[{6, 0}] = EntryType::InFile(1'000'000);
    auto store = doc.store();
    auto c = testing::context_of(store);
    EXPECT_TRUE(store.fetch<Dict>({4, 0}, c).is_nothing());
    EXPECT_EQ(repairs(store), 1u);
    EXPECT_TRUE(store.fetch<Dict>({6, 0}, c).is_nothing());
    EXPECT_EQ(repairs(store), 1u);
}

TEST(Fetch, MissingEndobjAccepted) {
    TestDoc doc;
    // No endobj follows the 42. A complete value is enough for the fetch, which need not find the
    // closing keyword.
    doc.map[{3, 0}] = EntryType::InFile(doc.raw("3 0 obj 42"));
    auto store = doc.store();
    auto v = store.fetch<std::int32_t>({3, 0}, testing::context_of(store));
    ASSERT_TRUE(v.is_value());
    EXPECT_EQ(*v.value, 42);
}

TEST(Fetch, SelfReferentialLength) {
    TestDoc doc;
    // Length refers to the very stream being read, so no usable number can come from it. The data
    // must still end before the line break in front of endstream, giving the six bytes "abcdef",
    // and this is not to be taken for a broken map.
    doc.obj(8, "<</Length 8 0 R>>\nstream\nabcdef\nendstream");
    auto store = doc.store();
    auto v = store.fetch<Stream>({8, 0}, testing::context_of(store));
    ASSERT_TRUE(v.is_value());
    EXPECT_EQ(testing::text_of(v.value->data), "abcdef");
    EXPECT_EQ(repairs(store), 0u);
}

// Each nested fetch extends its own copy of the context: reading is empty in c, holds {1, 0} in
// one, and has two identifiers in two. The later checks on one and c would fail if the fetch of
// Kid had written to a shared context.
TEST(Fetch, ContextsAreCopiedOnWrite) {
    TestDoc doc;
    doc.obj(1, "<</Kid 2 0 R>>");
    doc.obj(2, "<</Name (two)>>");
    auto store = doc.store();
    auto c = testing::context_of(store);
    auto one = store.fetch<Dict>({1, 0}, c);
    ASSERT_TRUE(one.is_value());
    auto two = one.value->get<Dict>("Kid");
    ASSERT_TRUE(two);
    const auto* d = two->context().data();
    ASSERT_EQ(d->reading.size(), 2u);
    EXPECT_EQ(d->reading[0], (ObjectIdentifier{1, 0}));
    EXPECT_EQ(*d->object_id, (ObjectIdentifier{2, 0}));
    EXPECT_EQ(*one.value->context().data()->object_id, (ObjectIdentifier{1, 0}));
    EXPECT_EQ(one.value->context().data()->reading.size(), 1u);
    EXPECT_TRUE(c.data()->reading.empty());
    EXPECT_FALSE(c.data()->object_id);
}

TEST(Fetch, CycleThroughReadingIsRefused) {
    TestDoc doc;
    doc.obj(1, "<</Next 2 0 R>>");
    doc.obj(2, "<</Next 1 0 R>>");
    auto store = doc.store();
    auto one = store.get(1, 0);
    ASSERT_TRUE(one);
    auto two = one->get<Dict>("Next");
    ASSERT_TRUE(two);
    // Object 1 is already in the reading list that two carries, so going back to it is refused.
    // Without that, a walk along Next would never end. The cycle is no sign of a broken map, hence
    // no repair.
    EXPECT_FALSE(two->get<Dict>("Next"));
    EXPECT_EQ(repairs(store), 0u);
}

TEST(Fetch, TwoThreadsOneRepair) {
    TestDoc doc;
    doc.obj(13, "<</A 1>>");
    doc.obj(14, "<</B 2>>");
    // Both 12 and 15 lead to another object's header, so each thread has its own reason to repair,
    // whichever comes first.
    doc.map[{12, 0}] = doc.map[{13, 0}];
    doc.map[{15, 0}] = doc.map[{14, 0}];
    auto store = doc.store();
    std::jthread a([&] { store.fetch<Dict>({12, 0}, testing::context_of(store)); });
    std::jthread b([&] { store.fetch<Dict>({15, 0}, testing::context_of(store)); });
    // The joins are explicit because the destructors would join only at the end of the test, after
    // the counter has been read.
    a.join();
    b.join();
    EXPECT_EQ(repairs(store), 1u);
    EXPECT_TRUE(store.fetch<Dict>({13, 0}, testing::context_of(store)).is_value());
}

TEST(Fetch, EveryTargetType) {
    TestDoc doc;
    doc.obj(1, "[0 0 612 792]");
    doc.obj(2, "3.5");
    doc.obj(3, "/Name");
    doc.obj(4, "(str)");
    doc.obj(5, "true");
    doc.obj(6, "[1 2 3]");
    auto store = doc.store();
    auto c = testing::context_of(store);
    EXPECT_EQ(*store.fetch<object::Rect>({1, 0}, c).value, (object::Rect{0, 0, 612, 792}));
    EXPECT_EQ(*store.fetch<float>({2, 0}, c).value, 3.5f);
    // The real 3.5 is cut to 3 for an integer target and is not refused as a wrong type.
    EXPECT_EQ(*store.fetch<std::int32_t>({2, 0}, c).value, 3);
    EXPECT_TRUE(store.fetch<object::Name>({3, 0}, c).value->is("Name"));
    EXPECT_EQ(testing::text_of(store.fetch<object::String>({4, 0}, c).value->bytes()), "str");
    EXPECT_EQ(*store.fetch<bool>({5, 0}, c).value, true);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    EXPECT_EQ((*store.fetch<std::array<std::uint8_t, 3>>({6, 0}, c).value),
              (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(store.fetch<object::Array>({6, 0}, c).value->size(), 3u);
    EXPECT_TRUE(store.fetch<object::Number>({2, 0}, c).is_value());
    EXPECT_TRUE(store.fetch<Object>({3, 0}, c).value->is<object::Name>());
    EXPECT_TRUE(store.fetch<std::uint64_t>({2, 0}, c).is_value());
}

TEST(Fetch, GetWithFollowsThirtyThreeFetches) {
    // Objects 1 to 32 each hold a reference to the next; 33 is a string.
    auto chain = [](int links) {
        TestDoc doc;
        for (int k = 1; k <= links; ++k) doc.obj(k, std::to_string(k + 1) + " 0 R");
        doc.obj(links + 1, "(end)");
        return doc;
    };
    // 32 links take 33 fetches: objects 1 to 32 give held references and object 33 gives the
    // string. One more link needs a 34th fetch, which get_with refuses.
    auto ok = chain(32);
    auto ok_store = ok.store();
    EXPECT_TRUE(ok_store.get_with<object::String>(1, 0, testing::context_of(ok_store)));
    auto long_chain = chain(33);
    auto long_store = long_chain.store();
    EXPECT_FALSE(long_store.get_with<object::String>(1, 0, testing::context_of(long_store)));
}

TEST(Fetch, CompressedEntriesGiveNothingForNow) {
    TestDoc doc;
    // This entry is not an offset into the file, and no object 10 is made here. The fetch answers
    // nothing without treating the map as broken.
    doc.map[{9, 0}] = EntryType::Compressed(10, 0);
    auto store = doc.store();
    EXPECT_TRUE(store.fetch<Dict>({9, 0}, testing::context_of(store)).is_nothing());
    EXPECT_EQ(repairs(store), 0u);
}


// The entry map against an ObjectMap given the same insertions: numbers in
// order and shuffled, repeated with new entries, further generations of a
// number, negative numbers, numbers far past the entries held (some later
// reached by the vector's growth), and every identifier asked for at every
// step, present or not.
TEST(EntryMap, HoldsWhatAnObjectMapHolds) {
    struct Case {
        const char* name;
        std::function<ObjectIdentifier(std::mt19937&, int step)> next;
        int steps;
    };
    auto any = [](std::mt19937& g, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    const Case cases[] = {
        {"ascending", [](std::mt19937&, int k) { return ObjectIdentifier{k, 0}; }, 3000},
        {"shuffled and repeated", [&](std::mt19937& g, int) { return ObjectIdentifier{any(g, 0, 1500), 0}; }, 4000},
        {"generations", [&](std::mt19937& g, int) { return ObjectIdentifier{any(g, 0, 300), any(g, 0, 3)}; }, 3000},
        {"negative numbers and generations",
         [&](std::mt19937& g, int) { return ObjectIdentifier{any(g, -40, 40), any(g, -2, 2)}; }, 1000},
        {"far numbers first, then the vector reaches them",
         [&](std::mt19937& g, int k) {
             // Steps 0 to 199 scatter numbers between 1500 and 4000. From step 200 the numbers run
             // 0, 1, 2 and so on up to 4299, so step 1700 reaches 1500 and growth has to take in
             // entries that are already held.
             if (k < 200) return ObjectIdentifier{any(g, 1500, 4000), any(g, 0, 1)};
             return ObjectIdentifier{k - 200, any(g, 0, 1)};
         },
         4500},
        {"huge numbers", [&](std::mt19937& g, int k) {
             if (k % 3 == 0) return ObjectIdentifier{INT32_MAX - any(g, 0, 5), 0};
             return ObjectIdentifier{any(g, 0, 200), 0};
         }, 1000},
    };
    for (const Case& c : cases) {
        // A fixed seed, set anew for each case, makes a failing step repeatable and keeps the
        // cases independent of one another.
        std::mt19937 g(7);
        EntryMap flat;
        ObjectMap model;
        std::vector<ObjectIdentifier> asked;
        for (int k = 0; k < c.steps; ++k) {
            const ObjectIdentifier id = c.next(g, k);
            // The entry changes with the step, so a repeated identifier gets a new one and a
            // missed overwrite shows. Step 3 gives InFile(21), step 4 gives Compressed(4, 4).
            const EntryType e = k % 2 ? EntryType::InFile(static_cast<std::uint64_t>(k) * 7)
                                      : EntryType::Compressed(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k % 5));
            flat.insert_or_assign(id, e);
            model.insert_or_assign(id, e);
            asked.push_back(id);
            // Neighbours are asked for too, since many of them are absent. The guards keep the
            // additions from overflowing at INT32_MAX, which the huge numbers do reach.
            if (id.generation < INT32_MAX) asked.push_back({id.num, id.generation + 1});
            if (id.num < INT32_MAX) asked.push_back({id.num + 1, id.generation});
            ASSERT_EQ(flat.size(), model.size()) << c.name << " step " << k;
            // Sizes are compared at each step, but the full round of lookups runs only every 97
            // steps and at the last one, because asked grows by up to three identifiers a step.
            if (k % 97 == 0 || k == c.steps - 1) {
                for (const ObjectIdentifier& a : asked) {
                    auto it = model.find(a);
                    auto found = flat.find(a);
                    ASSERT_EQ(found.has_value(), it != model.end()) << c.name << " " << a.num << " " << a.generation;
                    if (found) {
                        ASSERT_EQ(*found, it->second) << c.name << " " << a.num;
                    }
                    ASSERT_EQ(flat.contains(a), found.has_value());
                }
            }
        }
        EXPECT_EQ(flat.to_map(), model) << c.name;
        // The lookups alone would not notice an entry that for_each skips or visits twice; the
        // count does.
        std::size_t visited = 0;
        flat.for_each([&](ObjectIdentifier id, EntryType e) {
            ++visited;
            EXPECT_EQ(model.at(id), e) << c.name;
        });
        EXPECT_EQ(visited, model.size()) << c.name;
        EXPECT_EQ(EntryMap(model).to_map(), model) << c.name;
        // Swapping and clearing.
        EntryMap other;
        other.swap(flat);
        EXPECT_TRUE(flat.empty());
        EXPECT_EQ(other.to_map(), model);
        other.clear();
        EXPECT_TRUE(other.empty());
        // The first identifier asked for was also the first inserted, so it was held until the
        // clear.
        EXPECT_FALSE(other.find(asked.front()));
    }
}

// A number a file names does not size the vector: its room follows the
// entries held.
TEST(EntryMap, RoomFollowsTheEntriesHeld) {
    EntryMap m;
    m.insert_or_assign({INT32_MAX, 0}, EntryType::InFile(1));
    m.insert_or_assign({2'000'000'000, 0}, EntryType::InFile(2));
    m.insert_or_assign({5'000, 0}, EntryType::InFile(3));
    EXPECT_EQ(m.dense_slots(), 0u);
    // Inserts 0, 100, 200 up to 99900, which is 1000 numbers. 5000 is among them and replaces its
    // earlier entry, so with the two huge numbers the size is 1002 and the slots may number at
    // most DENSE_MIN or 2 * 1003 = 2006, whichever is larger.
    for (int n = 0; n < 100'000; n += 100) m.insert_or_assign({n, 0}, EntryType::InFile(4));
    EXPECT_LE(m.dense_slots(), std::max<std::size_t>(EntryMap::DENSE_MIN, 2 * (m.size() + 1)));
    EXPECT_EQ(m.find({5'000, 0}), EntryType::InFile(4));
    EXPECT_EQ(m.find({INT32_MAX, 0}), EntryType::InFile(1));
    EXPECT_EQ(m.size(), 1'002u);
    // With no gaps the numbers must all be in the vector: at least 100000 slots, and at most
    // 200002.
    EntryMap dense;
    for (int n = 0; n < 100'000; ++n) dense.insert_or_assign({n, 0}, EntryType::InFile(n));
    EXPECT_GE(dense.dense_slots(), 100'000u);
    EXPECT_LE(dense.dense_slots(), 2 * (dense.size() + 1));
}

}  // namespace
}  // namespace lurra_syntax::xref
