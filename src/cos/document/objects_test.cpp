#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "cos/document/document.h"
#include "cos/document/syntax.h"
#include "cos/document/test_file.h"
#include "cos/document/unkept.h"

namespace dovel_cos::document {
namespace {

using testing::TestFile;

std::int64_t int_of(const SharedObject& o) { return o->as_int().value_or(-1); }

TEST(Loading, OffsetsFreeAndAbsentEntries) {
    TestFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "42");
    f.entry(3, XrefEntry::free(1));
    Document d = f.document();
    auto one = d.try_get(1);
    ASSERT_TRUE(one);
    EXPECT_TRUE((*one)->as_dict()->get("Type")->is_name("Catalog"));
    EXPECT_EQ(int_of(*d.try_get(2)), 42);
    EXPECT_TRUE((*d.try_get(3))->is_null());
    EXPECT_TRUE((*d.try_get(9))->is_null());
    EXPECT_EQ(d.root(), std::nullopt);
    d.trailer.set("Root", Object::reference(1, 0));
    EXPECT_EQ(d.root(), (ObjRef{1, 0}));
}

TEST(Loading, StreamDataStaysInTheFileBuffer) {
    TestFile f;
    f.object(4, "<< /Length 5 >>\nstream\nhello\nendstream");
    Document d = f.document();
    auto s = d.try_get(4);
    ASSERT_TRUE(s);
    const object::Stream* st = (*s)->as_stream();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->data.buffer(), d.file);
    EXPECT_EQ(st->data.size(), 5u);
}

TEST(Loading, IndirectLengthResolvedAndRecordedAsRead) {
    TestFile f;
    f.object(4, "<< /Length 5 0 R >>\nstream\nhello world\nendstream");
    f.object(5, "11");
    Document d = f.document();
    auto s = d.try_get(4);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->as_stream()->data.size(), 11u);
    auto lock = d.objects->lock();
    ASSERT_NE(lock->find(4), nullptr);
    const auto& reads = lock->find(4)->reads;
    ASSERT_TRUE(reads.tracked);
    EXPECT_EQ(*reads.numbers, (std::vector<std::uint32_t>{5}));
}

TEST(Loading, ObjectStreamMembers) {
    TestFile f;
    f.object_stream(10, {{11, "<< /A 1 >>"}, {12, "(text)"}, {13, "[1 2 3]"}});
    Document d = f.document();
    EXPECT_EQ(*(*d.try_get(11))->as_dict()->get("A"), Object(1));
    EXPECT_EQ((*d.try_get(12))->as_string()->bytes.size(), 4u);
    EXPECT_EQ((*d.try_get(13))->as_array()->size(), 3u);
    // An entry recorded at another index is still found by its number.
    Document moved = f.document();
    auto idx = *moved.xref->as_merged()->map;
    idx[12] = XrefEntry::compressed(10, 0);
    moved.xref = std::make_shared<const XrefIndex>(XrefIndex::merged(idx));
    EXPECT_EQ((*moved.try_get(12))->as_string()->bytes.size(), 4u);
    // A number the container does not list is missing.
    idx[14] = XrefEntry::compressed(10, 2);
    moved.xref = std::make_shared<const XrefIndex>(XrefIndex::merged(idx));
    EXPECT_EQ(moved.try_get(14).error(), CosError::missing(14));
}

// A handle that reads each member once lets an object stream go when its
// last member is loaded, unkept; another handle keeps it in its cache.
TEST(Loading, AStreamReadOnceIsLetGoAfterItsLastMember) {
    TestFile f;
    f.object_stream(10, {{11, "<< /A 1 >>"}, {12, "(text)"}, {13, "[1 2 3]"}});
    for (const bool once : {false, true}) {
        Document d = f.document();
        d.reads_members_once = once;
        for (std::uint32_t n : {13u, 11u}) {
            const UnkeptLoad unkept(n);
            ASSERT_TRUE(d.try_get(n)) << n;
        }
        EXPECT_EQ(d.streams->lock()->size(), 1u) << once;
        {
            const UnkeptLoad unkept(12);
            EXPECT_EQ((*d.try_get(12))->as_string()->bytes.size(), 4u);
        }
        EXPECT_EQ(d.streams->lock()->size(), once ? 0u : 1u) << once;
        // Loaded again, the stream is decoded again.
        EXPECT_EQ(*(*d.try_get(11))->as_dict()->get("A"), Object(1));
        EXPECT_EQ(d.streams->lock()->size(), 1u) << once;
    }
}

TEST(Loading, ObjectStreamHeaderStopsAtBadPair) {
    // /N 5, but the third pair is not two integers.
    std::string data = "11 0 12 3 /x 9 14 0 1 2 (ab) 3";
    TestFile f;
    f.object(10, fmt::format("<< /Type /ObjStm /N 5 /First 20 /Length {} >>\nstream\n{}\nendstream",
                             data.size(), data));
    for (std::uint32_t i = 0; i < 5; ++i) f.entry(11 + i, XrefEntry::compressed(10, i));
    Document d = f.document();
    auto stm = d.objstm(10);
    ASSERT_TRUE(stm);
    EXPECT_EQ((*stm)->entries.size(), 2u);
    EXPECT_EQ(d.try_get(13).error(), CosError::missing(13));
    EXPECT_TRUE(d.try_get(11));
}

TEST(Loading, ObjectStreamHeaderReadsAsTheLexerDoes) {
    // Pairs are integers as the lexer reads them: a number followed by a
    // second number and R is a reference and ends the header.
    struct Case {
        const char* header;
        int n;
        std::vector<std::optional<std::pair<std::uint32_t, std::size_t>>> pairs;  // from /First
    };
    using P = std::pair<std::uint32_t, std::size_t>;
    const Case cases[] = {
        {"11 0 12 4", 2, {P{11, 0}, P{12, 4}}},
        {"11 0 R 12 4", 2, {}},
        {"11 0 12 0 R", 2, {P{11, 0}}},
        {"11 0 12 4 0 R", 2, {P{11, 0}}},
        {"11 % a comment\n0 12 4", 2, {P{11, 0}, P{12, 4}}},
        {"0011 0 12 +4", 2, {P{11, 0}, P{12, 4}}},
        {"11 0 12 4.0", 2, {P{11, 0}}},
        {"11 0\n12 4\nR", 2, {P{11, 0}}},
        {"11 0\n12 4\nRx", 2, {P{11, 0}, P{12, 4}}},
        {"11 0 12 4", 3, {P{11, 0}, P{12, 4}}},
        {"4294967296 0 R 12 4", 2, {std::nullopt}},
        {"1234567890123456789 0 12 4", 2, {std::nullopt, P{12, 4}}},
    };
    for (const Case& c : cases) {
        const std::string header = c.header;
        const std::string data = header + " " + std::string(8, ' ');
        const std::size_t first = header.size() + 1;
        TestFile f;
        f.object(10, fmt::format("<< /Type /ObjStm /N {} /First {} /Length {} >>\nstream\n{}\nendstream",
                                 c.n, first, data.size(), data));
        Document d = f.document();
        auto stm = d.objstm(10);
        ASSERT_TRUE(stm) << c.header;
        std::vector<std::optional<std::pair<std::uint32_t, std::size_t>>> got;
        for (const auto& e : (*stm)->entries) {
            if (e) {
                got.emplace_back(P{e->first, e->second - first});
            } else {
                got.emplace_back(std::nullopt);
            }
        }
        EXPECT_EQ(got, c.pairs) << c.header;
    }
}

TEST(Loading, HostileObjectStreams) {
    struct Case {
        const char* name;
        std::string dict_tail;
        std::string data;
    };
    std::vector<Case> cases = {
        {"offset past the data", "/N 1 /First 4", "11 999"},
        {"negative first", "/N 1 /First -50", "11 0 7"},
        {"absurd N", "/N 99999999999 /First 6", "11 0 7"},
        {"N is a reference", "/N 3 0 R /First 6", "11 0 7"},
        {"negative number", "/N 1 /First 6", "-11 0 7"},
    };
    for (const Case& c : cases) {
        TestFile f;
        f.object(10, fmt::format("<< /Type /ObjStm {} /Length {} >>\nstream\n{}\nendstream", c.dict_tail,
                                 c.data.size(), c.data));
        f.entry(11, XrefEntry::compressed(10, 0));
        Document d = f.document();
        auto r = d.try_get(11);
        // Either a value or a failure, never a crash; absurd headers list nothing.
        if (r) {
            EXPECT_FALSE((*r)->is_null()) << c.name;
        }
    }
    // A container that lists itself as its own member.
    TestFile self;
    self.object_stream(10, {{10, "5"}});
    Document d = self.document();
    EXPECT_FALSE(d.try_get(10).has_value() && (*d.try_get(10))->as_int() == 5);
    // A container that is not a stream.
    TestFile bad;
    bad.object(10, "<< /Type /ObjStm >>");
    bad.entry(11, XrefEntry::compressed(10, 0));
    EXPECT_EQ(bad.document().try_get(11).error(), CosError::missing(10));
}

TEST(Loading, DecodeLimitBoundsTheDocumentsOwnStreams) {
    TestFile f;
    f.object_stream(10, {{11, "(" + std::string(2000, 'a') + ")"}}, "", true);
    std::string rows;
    for (int i = 0; i < 200; ++i) rows += std::string("\x01\x00\x00\x00\x0f\x00\x00", 7);
    const std::uint64_t xs = f.stream(20, "/Type /XRef /W [1 4 2] /Size 200", rows, true);
    Document whole = f.document();
    EXPECT_TRUE(whole.try_get(11));
    EXPECT_TRUE(std::holds_alternative<CompactSection>(*whole.read_compact_section(xs)));

    Document limited = f.document();
    limited.decode_limit = 1000;
    const std::string over =
        "stream data could not be decoded: decoded output exceeds the limit of 1000 bytes";
    auto member = limited.try_get(11);
    ASSERT_FALSE(member);
    EXPECT_EQ(member.error().message(), over);
    auto section = limited.read_compact_section(xs);
    ASSERT_FALSE(section);
    EXPECT_EQ(section.error().message(), over);
}

TEST(Loading, RepairFallbacks) {
    // Junk before the header: offsets count from %PDF-.
    TestFile f;
    std::uint64_t at = f.object(3, "7");
    std::string junk = "JUNKJUNK";
    std::string text = junk + f.text();
    Document d(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    d.header_offset = junk.size();
    d.xref = std::make_shared<const XrefIndex>(XrefIndex::merged({{3, XrefEntry::in_use(at, 0)}}));
    EXPECT_EQ(int_of(*d.try_get(3)), 7);

    // A stale offset: the header index finds it, else the scan takes the last copy.
    TestFile g;
    g.object(5, "1");
    g.object(5, "2");
    g.entry(5, XrefEntry::in_use(3, 0));
    Document scan = g.document();
    EXPECT_EQ(int_of(*scan.try_get(5)), 2);
    Document indexed = g.document();
    auto first = g.text().find("5 0 obj");
    indexed.headers = std::make_shared<const HeaderIndex>(HeaderIndex{{5, {first, 0}}});
    EXPECT_EQ(int_of(*indexed.try_get(5)), 1);
}

TEST(Loading, UnreadableObjectsAreRecordedAndFailuresCached) {
    TestFile f;
    f.entry(6, XrefEntry::in_use(9999, 0));
    Document d = f.document();
    EXPECT_EQ(d.try_get(6).error(), CosError::missing(6));
    {
        auto lock = d.scan_misses->lock();
        EXPECT_TRUE(lock->contains(6));
    }
    auto lines = d.unreadable_objects();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("object 6 0 could not be read: ", 0), 0u);
    EXPECT_EQ(d.try_get(6).error(), CosError::missing(6));  // answered from the cache
    EXPECT_TRUE(d.get(6, 0)->is_null());
}

TEST(Loading, UnreadableRecordIsCapped) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 150; ++i) f.entry(i, XrefEntry::in_use(100000 + i, 0));
    Document d = f.document();
    for (std::uint32_t i = 1; i <= 150; ++i) EXPECT_FALSE(d.try_get(i));
    auto lines = d.unreadable_objects();
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines.back(), "more objects could not be read; only the first 100 are listed");
    // An edited object frees a place: a copy with ten edits records ten more.
    Document copy = d;
    for (std::uint32_t i = 1; i <= 10; ++i) copy.set(i, 0, Object(1));
    TestFile g;
    for (std::uint32_t i = 200; i < 215; ++i) g.entry(i, XrefEntry::in_use(100000 + i, 0));
    copy.xref = std::make_shared<const XrefIndex>(XrefIndex::merged(g.entries()));
    for (std::uint32_t i = 200; i < 215; ++i) EXPECT_FALSE(copy.try_get(i));
    EXPECT_EQ(d.unreadable->lock()->entries.size(), 110u);
}

TEST(Loading, CycleGuard) {
    // A stream whose /Length points at itself loads by the endstream search.
    TestFile f;
    f.object(4, "<< /Length 4 0 R >>\nstream\nabc\nendstream");
    Document d = f.document();
    auto r = d.try_get(4);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->as_stream()->data.size(), 3u);
    // 32 loads in progress refuse a 33rd.
    std::vector<state::LoadGuard> held;
    for (std::uint32_t i = 0; i < 32; ++i) held.push_back(*state::LoadGuard::enter(1000 + i));
    EXPECT_FALSE(state::LoadGuard::enter(5000));
    auto refused = f.document().try_get(77);
    EXPECT_EQ(refused.error(), CosError::syntax("reference cycle while loading object 77", 0));
    held.clear();
    EXPECT_TRUE(state::LoadGuard::enter(5000));
}

TEST(Loading, ResolveFollowsAtMost33Loads) {
    for (std::uint32_t len : {33u, 34u}) {
        TestFile f;
        for (std::uint32_t i = 1; i < len; ++i) f.object(i, fmt::format("{} 0 R", i + 1));
        f.object(len, "(end)");
        Document d = f.document();
        SharedObject r = d.resolve(Object::reference(1, 0));
        if (len == 33) {
            EXPECT_NE(r->as_string(), nullptr);
        } else {
            EXPECT_EQ(r->as_ref(), (ObjRef{34, 0}));
        }
    }
}

TEST(Loading, GenerationMismatchReadsNull) {
    TestFile f;
    f.object(8, "5", 2);
    Document d = f.document();
    EXPECT_TRUE(d.reference_matches(8, 2));
    EXPECT_FALSE(d.reference_matches(8, 0));
    EXPECT_TRUE(d.get(8, 0)->is_null());
    EXPECT_EQ(int_of(d.get(8, 2)), 5);
    EXPECT_EQ(d.dict(Object(1)), std::nullopt);
}

TEST(Caches, CopiesShareLoadsButNotEdits) {
    TestFile f;
    f.object(1, "<< /K 2 0 R >>");
    f.object(2, "3");
    Document a = f.document();
    Document b = a;
    EXPECT_EQ(a.source_identity().lock(), b.source_identity().lock());
    EXPECT_NE(a.source_identity().lock(), f.document().source_identity().lock());
    auto loaded = a.try_get(2);
    EXPECT_EQ(b.try_get(2)->get(), loaded->get());  // found in the shared store
    b.set(2, 0, Object(99));
    b.trailer.set("X", Object(1));
    b.note_repair("copy note");
    EXPECT_EQ(int_of(*a.try_get(2)), 3);
    EXPECT_EQ(int_of(*b.try_get(2)), 99);
    EXPECT_FALSE(a.trailer.contains("X"));
    EXPECT_TRUE(a.notes->empty());
    EXPECT_EQ(b.notes->size(), 1u);
}

TEST(Caches, EntriesThatReadAnEditedObjectAreNotUsed) {
    TestFile f;
    f.object(4, "<< /Length 5 0 R >>\nstream\nhello world\nendstream");
    f.object(5, "11");
    Document a = f.document();
    auto froma = a.try_get(4);  // cached with reads {5}
    ASSERT_TRUE(froma);
    Document b = a;
    b.set(5, 0, Object(5));
    auto fromb = b.try_get(4);
    ASSERT_TRUE(fromb);
    EXPECT_NE(fromb->get(), froma->get());  // reloaded, not taken from the cache
    EXPECT_EQ(a.try_get(4)->get(), froma->get());  // and the shared entry was not replaced
    Document c = a;
    c.set(77, 0, Object(1));
    EXPECT_EQ(c.try_get(4)->get(), froma->get());  // an unrelated edit keeps the entry usable
    // A value that consulted more than 64 objects is untracked: any edit hides it.
    Document e = a;
    {
        auto lock = a.objects->lock();
        lock->find(4)->reads = state::Reads::untracked();
    }
    e.set(77, 0, Object(1));
    EXPECT_NE(e.try_get(4)->get(), froma->get());
}

TEST(Caches, BudgetEvictsTheLeastRecentlyUsed) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 1025; ++i) f.object(i, "1");
    Document d = f.document();
    for (std::uint32_t i = 1; i <= 1024; ++i) ASSERT_TRUE(d.try_get(i));
    EXPECT_EQ(d.objects->lock()->size(), 1024u);
    ASSERT_TRUE(d.try_get(1));  // now the most recently used
    ASSERT_TRUE(d.try_get(1025));
    auto lock = d.objects->lock();
    EXPECT_EQ(lock->size(), 1024u);
    EXPECT_EQ(lock->evictions(), 1u);
    EXPECT_FALSE(lock->contains(2));
    EXPECT_TRUE(lock->contains(1));
    EXPECT_TRUE(lock->contains(1025));
    const auto order = lock->numbers_by_use();
    EXPECT_EQ(order.front(), 1025u);
    EXPECT_EQ(order[1], 1u);
    EXPECT_EQ(order.back(), 3u);
}

TEST(Caches, AnUnkeptLoadLeavesTheCacheAsItWas) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 1100; ++i) f.object(i, fmt::format("{}", i));
    f.object(1101, "<< /Length 1102 0 R >>\nstream\nhello\nendstream");
    f.object(1102, "5");
    Document d = f.document();
    // Not kept, and loaded afresh (then kept) when asked again outside.
    {
        const UnkeptLoad unkept(2);
        auto two = d.try_get(2);
        ASSERT_TRUE(two);
        EXPECT_EQ(int_of(*two), 2);
        EXPECT_FALSE(d.objects->lock()->contains(2));
        // Other numbers are kept as usual, as are the objects its load follows.
        ASSERT_TRUE(d.try_get(3));
        EXPECT_TRUE(d.objects->lock()->contains(3));
    }
    {
        const UnkeptLoad unkept(1101);
        auto s = d.try_get(1101);
        ASSERT_TRUE(s);
        EXPECT_EQ((*s)->as_stream()->data.size(), 5u);
        auto lock = d.objects->lock();
        EXPECT_FALSE(lock->contains(1101));
        EXPECT_TRUE(lock->contains(1102));
    }
    auto two = d.try_get(2);
    EXPECT_TRUE(d.objects->lock()->contains(2));
    // An object already cached is used as it stands and stays.
    {
        const UnkeptLoad unkept(2);
        EXPECT_EQ(d.try_get(2)->get(), two->get());
        EXPECT_TRUE(d.objects->lock()->contains(2));
    }
    // The innermost scope decides, and the outer one holds again after it.
    {
        const UnkeptLoad outer(4);
        {
            const UnkeptLoad inner(5);
            ASSERT_TRUE(d.try_get(4));
            ASSERT_TRUE(d.try_get(5));
        }
        auto lock = d.objects->lock();
        EXPECT_TRUE(lock->contains(4));
        EXPECT_FALSE(lock->contains(5));
    }
    {
        const UnkeptLoad outer(6);
        { const UnkeptLoad inner(7); }
        ASSERT_TRUE(d.try_get(6));
        EXPECT_FALSE(d.objects->lock()->contains(6));
    }
    ASSERT_TRUE(d.try_get(8));
    EXPECT_TRUE(d.objects->lock()->contains(8));
    // With the cache full, an unkept load pushes nothing out.
    for (std::uint32_t i = 9; i <= 1100; ++i) {
        if (i == 1025) continue;
        ASSERT_TRUE(d.try_get(i));
    }
    const std::size_t size = d.objects->lock()->size();
    const std::uint64_t evicted = d.objects->lock()->evictions();
    ASSERT_EQ(size, state::kCacheMaxEntries);
    {
        const UnkeptLoad unkept(1025);
        EXPECT_EQ(int_of(*d.try_get(1025)), 1025);
    }
    auto lock = d.objects->lock();
    EXPECT_EQ(lock->size(), size);
    EXPECT_EQ(lock->evictions(), evicted);
    EXPECT_FALSE(lock->contains(1025));
}

TEST(Caches, TrimKeepsBudgetsAndTheEntryJustStored) {
    constexpr std::size_t kMiB = 1048576;
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // held bytes of objects 1, 2, ... inserted in order
        std::optional<std::uint32_t> used;  // asked for again after the insertions
        std::uint32_t keep;
        std::vector<std::uint32_t> left;  // most recently used first
    };
    const Case cases[] = {
        {"within both budgets", {kMiB, kMiB}, std::nullopt, 2, {2, 1}},
        {"bytes over: the oldest go", {12 * kMiB, 12 * kMiB, 12 * kMiB}, std::nullopt, 3, {3, 2}},
        {"an entry used again stays", {12 * kMiB, 12 * kMiB, 12 * kMiB}, 1, 3, {1, 3}},
        {"one large entry pushes out several", {kMiB, kMiB, kMiB, 32 * kMiB}, std::nullopt, 4, {4}},
        {"at the byte budget nothing goes", {kMiB, kMiB, kMiB, 31 * kMiB}, std::nullopt, 4, {4, 3}},
        {"the kept entry alone over budget stays", {kMiB, 40 * kMiB}, std::nullopt, 2, {2}},
        {"the kept entry need not be the newest", {20 * kMiB, 20 * kMiB}, std::nullopt, 1, {1}},
    };
    for (const Case& c : cases) {
        state::ObjectCache cache;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            cache.insert(static_cast<std::uint32_t>(i + 1), std::make_shared<const Object>(), c.sizes[i], {});
        if (c.used) {
            EXPECT_NE(cache.use(*c.used, state::Overlay{}), nullptr) << c.what;
        }
        cache.trim(state::kCacheMaxEntries, state::kCacheMaxBytes, c.keep);
        EXPECT_EQ(cache.numbers_by_use(), c.left) << c.what;
        std::size_t sum = 0;
        for (std::uint32_t n : c.left) sum += c.sizes[n - 1];
        EXPECT_EQ(cache.bytes(), sum) << c.what;
        EXPECT_EQ(cache.evictions(), c.sizes.size() - c.left.size()) << c.what;
    }
}

// Objects the walk `numbers` loads from the file.
std::uint64_t loads_of(Document& d, std::uint32_t first, std::uint32_t last) {
    const std::uint64_t before = state::file_loads();
    for (std::uint32_t n = first; n <= last; ++n) EXPECT_TRUE(d.try_get(n)) << n;
    return state::file_loads() - before;
}

TEST(CacheOrder, RepeatedWalkReloadsOnlyWhatWasEvicted) {
    constexpr std::uint32_t kExtra = 300;
    constexpr auto kLimit = static_cast<std::uint32_t>(state::kCacheMaxEntries);
    constexpr std::uint32_t kCount = kLimit + kExtra;
    TestFile f;
    for (std::uint32_t i = 1; i <= kCount; ++i) f.object(i, "1");
    Document d = f.document();
    EXPECT_EQ(loads_of(d, 1, kCount), kCount);
    // The first kExtra were the least recently used: the rest stayed.
    const std::uint32_t oldest = kExtra + 1;
    EXPECT_EQ(loads_of(d, oldest, kCount), 0u);
    // Used again, the oldest entry becomes the newest: loading an evicted
    // object removes the next oldest instead.
    EXPECT_EQ(loads_of(d, oldest, oldest), 0u);
    EXPECT_EQ(loads_of(d, 1, 1), 1u);
    EXPECT_EQ(loads_of(d, oldest, oldest), 0u);
    EXPECT_EQ(loads_of(d, oldest + 1, oldest + 1), 1u);
}

TEST(CacheOrder, ObjectEveryLoadConsultsSurvivesALongWalk) {
    // Three times the entry budget of streams sharing one indirect length.
    constexpr auto kCount = static_cast<std::uint32_t>(3 * state::kCacheMaxEntries);
    TestFile f;
    f.object(1, "5");
    for (std::uint32_t i = 2; i <= kCount + 1; ++i) f.object(i, "<< /Length 1 0 R >>\nstream\nhello\nendstream");
    Document d = f.document();
    EXPECT_EQ(loads_of(d, 2, kCount + 1), kCount + 1);  // each stream, and its length once
    auto s = d.try_get(kCount + 1);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->as_stream()->data.size(), 5u);
}

TEST(Caches, ObjectStreamBudgetEvictsWholesale) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 257; ++i) f.object_stream(1000 + i, {{i, "1"}});
    Document d = f.document();
    for (std::uint32_t i = 1; i <= 256; ++i) ASSERT_TRUE(d.try_get(i));
    EXPECT_EQ(d.streams->lock()->size(), 256u);
    ASSERT_TRUE(d.try_get(257));
    auto lock = d.streams->lock();
    EXPECT_EQ(lock->size(), 1u);
    EXPECT_TRUE(lock->contains(1257));
}

TEST(Caches, HeldBytes) {
    Dict dict;
    dict.set("Abcd", Object(1));
    Object o(dict);
    bytes::Buffer file = std::make_shared<const std::vector<std::uint8_t>>(100, 0);
    EXPECT_EQ(state::held_bytes(o, file, 0), 212u);
    state::ObjectCache cache;
    state::Reads reads{true, std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{1, 2, 3})};
    cache.insert(7, std::make_shared<const Object>(o), 212, reads);
    EXPECT_EQ(cache.bytes(), 224u);
    object::Stream in_file{dict, bytes::Bytes(file, 10, 60)};
    EXPECT_EQ(state::held_bytes(Object(in_file), file, 0), 212u);
    object::Stream own{dict, bytes::Bytes(std::vector<std::uint8_t>(1000))};
    EXPECT_EQ(state::held_bytes(Object(own), file, 0), 1212u);
}

// Arrays: every element one unit plus what it holds, scalars of any kind
// alike, and the largest estimate once anything lies past the deepest level.
TEST(Caches, HeldBytesOfArrays) {
    constexpr std::size_t U = state::kHeldUnit, E = state::kHeldEntryUnit;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    bytes::Buffer file = std::make_shared<const std::vector<std::uint8_t>>(100, 0);
    // `levels` arrays nested inside each other, the innermost holding `inner`.
    auto nested = [](std::size_t levels, Object inner) {
        Object o = std::move(inner);
        for (std::size_t i = 0; i < levels; ++i) o = Object(object::Array{std::move(o)});
        return o;
    };
    object::Array points;
    for (int i = 0; i < 400; ++i) points.push_back(i % 2 ? Object(i * 0.5) : Object(i));
    Dict one;
    one.set("Ab", Object(object::Array{Object(1), Object(2)}));
    struct Case {
        const char* name;
        Object value;
        std::size_t want;
    };
    const Case cases[] = {
        {"empty", Object(object::Array{}), U},
        {"400 numbers", Object(points), 401 * U},
        {"every scalar kind",
         Object(object::Array{Object(), Object(true), Object(7), Object(2.5), Object(ObjRef{3, 0})}), 6 * U},
        {"strings and names",
         Object(object::Array{Object(object::PdfString::from_bytes("abc")), Object::name("Name")}),
         U + (U + 3) + (U + 4)},
        {"nested numbers", Object(object::Array{Object(1), Object(object::Array{Object(2), Object(3)}), Object(4)}),
         U + U + 3 * U + U},
        {"a dictionary inside", Object(object::Array{Object(one), Object(1)}), U + (U + 2 + E + 3 * U) + U},
        {"a number at the deepest level", nested(256, Object(1)), 257 * U},
        {"a number past it", nested(257, Object(1)), kMax},
        {"a null past it", nested(257, Object()), kMax},
        {"an empty array at the deepest level", nested(256, Object(object::Array{})), 257 * U},
        {"an empty array past it", nested(257, Object(object::Array{})), kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(state::held_bytes(c.value, file, 0), c.want) << c.name;
}

TEST(Caches, PoisonedStoreAnswersPoisoned) {
    TestFile f;
    f.object(1, "1");
    Document d = f.document();
    d.objects->poison();
    EXPECT_EQ(d.try_get(1).error(), CosError(CosError::Poisoned{}));
    EXPECT_EQ(d.try_get(1).error().message(), "internal lock poisoned");
}

TEST(Caches, ReadLogLimitsMakeValuesUntracked) {
    state::ReadFrame outer;
    {
        state::ReadFrame frame;
        for (std::uint32_t i = 0; i < 65; ++i) state::note_read(i, nullptr);
        EXPECT_FALSE(frame.reads().tracked);
    }
    {
        state::ReadFrame frame;
        for (std::uint32_t i = 0; i < 64; ++i) state::note_read(i % 64, nullptr);
        EXPECT_EQ(frame.reads().size(), 64u);
    }
}

// What a handle read through a frame: the numbers its frame records.
std::vector<std::uint32_t> frame_reads(Document& d, std::uint32_t number) {
    state::ReadFrame frame;
    EXPECT_TRUE(d.try_get(number)) << number;
    const state::Reads reads = frame.reads();
    return reads.numbers ? *reads.numbers : std::vector<std::uint32_t>{};
}

// A handle of `opening` with stores of its own that gives what it loads to
// the opening's handoff, as the summary's reader does.
Document giving_handle(const Document& opening) {
    Document giver = opening;
    giver.reset_stores();
    giver.gives_handoff = true;
    return giver;
}

TEST(Handoff, ObjectsAGiverLoadedAreTakenWithTheirReads) {
    TestFile f;
    f.object(1, "5");
    for (std::uint32_t i = 2; i <= 4; ++i) f.object(i, "<< /Length 1 0 R >>\nstream\nhello\nendstream");
    f.object(5, "<< /V 5 >>");
    f.object(6, "<< /V 6 >>");
    Document plain = f.document();
    Document taker = f.document();
    taker.open_handoff();
    Document giver = giving_handle(taker);
    EXPECT_EQ(loads_of(giver, 2, 5), 5u);  // 2 to 5 and the length
    EXPECT_EQ(taker.handoff->lock()->entries.size(), 5u);
    // Taken, not parsed again: the same objects, the same dependency
    // records as a load of the taker's own (cache hits after that).
    for (std::uint32_t n = 2; n <= 4; ++n) {
        (void)plain.try_get(n);
        EXPECT_EQ(frame_reads(taker, n), frame_reads(plain, n)) << n;
    }
    EXPECT_EQ(loads_of(taker, 1, 5), 0u);
    EXPECT_EQ(*taker.try_get(5), *giver.try_get(5));
    EXPECT_EQ(loads_of(taker, 6, 6), 1u);  // never given
    EXPECT_EQ(taker.objects->lock()->size(), 6u);
    // Kept until the handoff closes: objects the taker's cache let go of
    // are taken again, not parsed.
    EXPECT_EQ(taker.handoff->lock()->entries.size(), 5u);
    taker.objects->lock()->clear();
    EXPECT_EQ(loads_of(taker, 2, 5), 0u);
    EXPECT_EQ(loads_of(taker, 6, 6), 1u);

    // A closed handoff gives and takes nothing, for every handle sharing it.
    Document late = f.document();
    late.open_handoff();
    Document late_giver = giving_handle(late);
    EXPECT_EQ(loads_of(late_giver, 5, 5), 1u);
    late_giver.close_handoff();
    EXPECT_TRUE(late.handoff->lock()->entries.empty());
    EXPECT_EQ(loads_of(late_giver, 6, 6), 1u);
    EXPECT_TRUE(late.handoff->lock()->entries.empty());
    EXPECT_EQ(loads_of(late, 5, 5), 1u);
}

// A handoff opened for some objects holds those alone: the others its
// giver loads are left to the taker's own reading.
TEST(Handoff, HoldsOnlyTheObjectsItWasOpenedFor) {
    TestFile f;
    f.object(1, "<< /Kind /Held >>");
    f.object(2, "<< /Kind /Other >>");
    f.object(3, "[1 0 R]");
    Document taker = f.document();
    taker.open_handoff([](const Object& o) {
        const auto* d = o.as_dict();
        return d && d->name("Kind") == std::optional<std::string_view>("Held");
    });
    Document giver = giving_handle(taker);
    EXPECT_EQ(loads_of(giver, 1, 3), 3u);
    EXPECT_EQ(taker.handoff->lock()->entries.size(), 1u);
    EXPECT_EQ(loads_of(taker, 1, 1), 0u);
    EXPECT_EQ(loads_of(taker, 2, 3), 2u);
    // The giver's own cache keeps what it loaded, held or not.
    EXPECT_EQ(loads_of(giver, 1, 3), 0u);
}

// What the handoff refused is known to the taker by number, without a load,
// while the handoff is open and only under the choice it was opened with.
TEST(Handoff, TellsTheTakerWhatItRefused) {
    TestFile f;
    f.object(1, "<< /Kind /Held >>");
    f.object(2, "<< /Kind /Other >>");
    f.object(3, "[1 0 R]");
    f.object(4, "<< /Kind /Other >>");
    constexpr auto held = [](const Object& o) {
        const auto* d = o.as_dict();
        return d && d->name("Kind") == std::optional<std::string_view>("Held");
    };
    bool (*const holds)(const Object&) = held;
    bool (*const other)(const Object&) = [](const Object&) { return false; };
    Document taker = f.document();
    taker.open_handoff(holds);
    Document giver = giving_handle(taker);
    EXPECT_EQ(loads_of(giver, 1, 3), 3u);
    const struct {
        std::uint32_t number;
        bool refused;
    } cases[] = {{1, false}, {2, true}, {3, true}, {4, false} /* never loaded */, {400000, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(taker.handoff_refused(c.number, holds), c.refused) << c.number;
        EXPECT_FALSE(taker.handoff_refused(c.number, other)) << c.number;
        // The giver itself reads its own objects.
        EXPECT_FALSE(giver.handoff_refused(c.number, holds)) << c.number;
    }
    EXPECT_EQ(loads_of(taker, 2, 2), 1u);  // a load is still the taker's own
    // An edited handle, or one over another index, is told nothing.
    Document edited = taker;
    ASSERT_TRUE(edited.set_existing(4, 0, Object(7)));
    EXPECT_FALSE(edited.handoff_refused(2, holds));
    Document another = f.document();
    another.handoff = taker.handoff;
    EXPECT_FALSE(another.handoff_refused(2, holds));
    taker.close_handoff();
    EXPECT_FALSE(taker.handoff_refused(2, holds));
    EXPECT_TRUE(taker.handoff->lock()->refused.empty());
}

// Of each object it refused, the handoff keeps the part its part function
// gives, for a taker that asks under that function and names the object by
// a reference its own load would accept; nothing through an edit or once
// closed.
TEST(Handoff, KeepsThePartsOfRefusedObjects) {
    TestFile f;
    f.object(1, "<< /Kind /Held >>");
    f.object(2, "<< /Kind /Other /Keep 2 /Drop 3 >>");
    f.object(3, "[1 0 R]");
    f.object(4, "<< /Kind /Other /Keep 4 >>");
    bool (*const holds)(const Object&) = [](const Object& o) {
        const auto* d = o.as_dict();
        return d && d->name("Kind") == std::optional<std::string_view>("Held");
    };
    using Part = bool (*)(const Object&, std::string&);
    const Part kept = [](const Object& o, std::string& text) {
        const auto* d = o.as_dict();
        const Object* keep = d ? d->get("Keep") : nullptr;
        if (!keep) return false;
        text += "<< /Keep ";
        if (!state::plain_text(*keep, text)) return false;
        text += ">>";
        return true;
    };
    const Part other = [](const Object&, std::string&) { return false; };
    Document taker = f.document();
    taker.open_handoff(holds, kept);
    Document giver = giving_handle(taker);
    EXPECT_EQ(loads_of(giver, 1, 3), 3u);
    EXPECT_EQ(taker.handoff->lock()->part_count, 1u);  // 2 alone: 1 is held whole, 3 gives none
    const auto part = taker.handoff_part(2, 0, kept);
    ASSERT_TRUE(part && part->as_dict());
    EXPECT_EQ(part->as_dict()->int_("Keep"), 2);
    EXPECT_FALSE(part->as_dict()->contains("Drop"));
    EXPECT_EQ(taker.handoff_part(2, 0, kept), part);  // parsed once, taken again
    const struct {
        std::uint32_t number;
        std::uint16_t generation;
        Part asked;
    } none[] = {{1, 0, kept}, {3, 0, kept}, {4, 0, kept} /* never loaded */, {2, 1, kept}, {2, 0, other},
                {2, 0, nullptr}};
    for (const auto& c : none) EXPECT_FALSE(taker.handoff_part(c.number, c.generation, c.asked)) << c.number;
    EXPECT_FALSE(giver.handoff_part(2, 0, kept));
    Document edited = taker;
    ASSERT_TRUE(edited.set_existing(4, 0, Object(7)));
    EXPECT_FALSE(edited.handoff_part(2, 0, kept));
    taker.close_handoff();
    EXPECT_FALSE(taker.handoff_part(2, 0, kept));
    EXPECT_EQ(taker.handoff->lock()->part_count, 0u);
    EXPECT_TRUE(taker.handoff->lock()->part_bytes.empty());
    EXPECT_TRUE(taker.handoff->lock()->parts_taken.empty());
}

// The text kept of a part parses back to the very object; objects whose
// text might not (reals, strings, streams, names of other characters) have
// none.
TEST(Handoff, PartTextParsesBackToThePart) {
    const char* const kept[] = {"<< /Type /Page /Annots [ 4 0 R 5 1 R ] /Tabs /S >>", "[ 1 -2 true false null /A.b_c ]",
                                "<< /Kids [ ] /K << /N [ [ 7 0 R ] ] >> >>", "/Page"};
    const char* const none[] = {"<< /Rect [ 0 0 1.5 2 ] >>", "[ (text) ]", "<< /A <41> >>", "/A#20B", "/A#23",
                                "<< /A#2FB 1 >>"};
    for (const char* text : kept) {
        auto object = syntax::parse_object(std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)), 0);
        ASSERT_TRUE(object) << text;
        std::string out;
        ASSERT_TRUE(state::plain_text(*object, out)) << text;
        auto back = syntax::parse_object(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), 0);
        ASSERT_TRUE(back) << out;
        EXPECT_EQ(*back, *object) << out;
    }
    for (const char* text : none) {
        auto object = syntax::parse_object(std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)), 0);
        ASSERT_TRUE(object) << text;
        std::string out;
        EXPECT_FALSE(state::plain_text(*object, out)) << text;
    }
}

TEST(Handoff, NoTakingThroughAnEditOrAnotherIndex) {
    TestFile f;
    f.object(1, "<< /V 1 >>");
    f.object(2, "<< /V 2 >>");
    Document edited = f.document();
    edited.open_handoff();
    Document giver = giving_handle(edited);
    EXPECT_EQ(loads_of(giver, 1, 2), 2u);
    // An edited handle parses for itself: what it reads may depend on its edit.
    ASSERT_TRUE(edited.set_existing(2, 0, Object(7)));
    EXPECT_EQ(loads_of(edited, 1, 1), 1u);
    // A handle over another index shares the store but takes nothing from it.
    Document other = f.document();
    other.handoff = giver.handoff;
    EXPECT_EQ(loads_of(other, 1, 1), 1u);
    EXPECT_EQ(giver.handoff->lock()->entries.size(), 2u);
}

TEST(Reader, SmallPrivateStores) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 128; ++i) f.object(i, "1");
    Document d = f.document();
    ObjectReader r = d.object_reader();
    for (std::uint32_t i = 1; i <= 128; ++i) ASSERT_TRUE(r.try_get(i, 0));
    EXPECT_EQ(r.document().objects->lock()->size(), 0u);
    EXPECT_EQ(d.objects->lock()->size(), 0u);  // the shared store was not touched
}

TEST(Reader, TakesWhatItsHandleParsedAndLeavesItsStoresAlone) {
    TestFile f;
    f.object_stream(1000, {{1, "<< /V 1 >>"}, {2, "<< /V 2 >>"}});
    f.object(3, "5");
    f.object(4, "<< /Length 3 0 R >>\nstream\nhello\nendstream");
    f.object(5, "<< /V 5 >>");
    Document d = f.document();
    for (std::uint32_t n : {1u, 3u, 4u}) ASSERT_TRUE(d.try_get(n));
    const auto order = d.objects->lock()->numbers_by_use();
    const std::size_t streams = d.streams->lock()->size();

    ObjectReader r = d.object_reader();
    const std::uint64_t before = state::file_loads();
    for (std::uint32_t n : {1u, 3u, 4u}) ASSERT_TRUE(r.try_get(n, 0));
    EXPECT_EQ(state::file_loads() - before, 0u);  // each parsed once, by the handle
    // A member the handle did not read comes from the stream it decoded.
    auto two = r.try_get(2, 0);
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)->as_dict()->int_("V"), std::int64_t{2});
    EXPECT_EQ(r.document().streams->lock()->size(), 0u);
    ASSERT_TRUE(r.try_get(5, 0));
    EXPECT_EQ(state::file_loads() - before, 2u);  // 2 and 5, in the reader's own store
    EXPECT_EQ(d.objects->lock()->numbers_by_use(), order);
    EXPECT_EQ(d.streams->lock()->size(), streams);

    // What a value consulted is edited in the reader's copy: the value is
    // read again, not taken.
    Document edited = d;
    ASSERT_TRUE(edited.set_existing(3, 0, Object(2)));
    ObjectReader e = edited.object_reader();
    const std::uint64_t again = state::file_loads();
    ASSERT_TRUE(e.try_get(4, 0));
    EXPECT_EQ(state::file_loads() - again, 1u);
}

// A handle reading at a lower stream limit takes what another parsed only
// where its own load would read the same.
TEST(Reader, LentEntriesAtALowerStreamLimit) {
    TestFile f;
    f.object_stream(1000, {{1, "<< /V 1 >>"}, {2, "<< /V 2 >>"}});
    f.object(5, "<< /V 5 >>");
    Document d = f.document();
    for (std::uint32_t n : {1u, 5u}) ASSERT_TRUE(d.try_get(n));
    const std::size_t decoded = (*d.streams->lock()->begin()).second->data->size();
    for (const std::uint64_t limit : {std::uint64_t{decoded}, std::uint64_t{decoded - 1}}) {
        SCOPED_TRACE(limit);
        Document low = d;
        low.reset_stores();
        low.borrow_stores_of(d);
        low.decode_limit = limit;
        Document own = f.document();
        own.decode_limit = limit;
        const std::uint64_t before = state::file_loads();
        auto direct = low.try_get(5);
        ASSERT_TRUE(direct);
        EXPECT_EQ((*direct)->as_dict()->int_("V"), std::int64_t{5});
        EXPECT_EQ(state::file_loads() - before, 0u);  // no stream stands between
        for (std::uint32_t n : {1u, 2u}) {
            auto got = low.try_get(n);
            auto expected = own.try_get(n);
            ASSERT_EQ(got.has_value(), expected.has_value()) << n;
            if (got) EXPECT_EQ(**got, **expected) << n;
        }
        // Within the limit the member and its stream are taken; past it the
        // stream is decoded (and refused) by the handle itself.
        EXPECT_EQ(low.streams->lock()->size(), limit < decoded ? 1u : 0u);
    }
}

TEST(Threads, WalksPastTheBudgetKeepTheCacheConsistent) {
    constexpr std::uint32_t kCount = 1500;
    TestFile f;
    for (std::uint32_t i = 1; i <= kCount; ++i) f.object(i, fmt::format("<< /V {} >>", i));
    const Document base = f.document();
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> threads;
        for (std::uint32_t t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                Document mine = base;
                for (int round = 0; round < 4; ++round) {
                    for (std::uint32_t k = 0; k < kCount; ++k) {
                        // Each thread walks in its own order: forwards, backwards, strided.
                        const std::uint32_t i = t % 2 ? kCount - k : (k * (2 * t + 1)) % kCount + 1;
                        auto got = mine.try_get(i);
                        if (!got || (*got)->as_dict()->int_("V") != std::int64_t{i}) ++failures;
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    auto lock = base.objects->lock();
    EXPECT_FALSE(lock.poisoned());
    EXPECT_LE(lock->size(), state::kCacheMaxEntries);
    const auto order = lock->numbers_by_use();
    EXPECT_EQ(order.size(), lock->size());
    std::size_t bytes = 0;
    for (std::uint32_t n : order) {
        ASSERT_NE(lock->find(n), nullptr);
        bytes += lock->find(n)->size;
    }
    EXPECT_EQ(bytes, lock->bytes());
}

TEST(Threads, CopiesReadAndEditIndependently) {
    TestFile f;
    f.object_stream(1000, {{1, "<< /V 1 >>"}, {2, "<< /V 2 >>"}, {3, "<< /V 3 >>"}});
    for (std::uint32_t i = 4; i <= 400; ++i) f.object(i, fmt::format("<< /V {} /Next {} 0 R >>", i, i + 1));
    const Document base = f.document();
    std::atomic<int> failures{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Document mine = base;
            for (int round = 0; round < 20; ++round) {
                for (std::uint32_t i = 1; i <= 400; ++i) {
                    std::int64_t want = i;
                    if (i % 8 == static_cast<std::uint32_t>(t) && round > 0) want = 1000 * (t + 1) + i;
                    auto got = mine.try_get(i);
                    if (!got || (*got)->as_dict()->int_("V") != want) {
                        if (failures++ < 3) ADD_FAILURE() << "copy " << t << " object " << i << (got ? "" : got.error().message());
                    }
                    auto shared = base.try_get(i);
                    if (!shared || (*shared)->as_dict()->int_("V") != std::int64_t{i}) ++failures;
                }
                if (round == 0) {
                    for (std::uint32_t i = 1; i <= 400; ++i) {
                        if (i % 8 != static_cast<std::uint32_t>(t)) continue;
                        Dict d;
                        d.set("V", Object(std::int64_t{1000 * (t + 1) + i}));
                        mine.set(i, 0, Object(std::move(d)));
                    }
                }
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace dovel_cos::document
