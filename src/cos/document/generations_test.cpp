/*
 * Checks which generations a reference to an object may name, in the file and after edits, and
 * that matching, loading and storing agree on them. Small files are built in memory with entries
 * overwritten to disagree with the object headers, and documents opened on them are then edited
 * through the overlay. The larger tests run tables of objects against generations 0 to 7. The rest
 * cover the limit on notes, revision ends, the merged object numbers and the walks over objects.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cos/document/document.h"
#include "cos/document/test_file.h"

namespace dovel_cos::document {
namespace {

using testing::TestFile;

// Object 12 whose entry says generation 0 while its header says 1.
TestFile disagreeing(const std::string& junk = "") {
    TestFile f;
    // The junk goes in before object 12 is written, so the offset returned for the object counts
    // it.
    f.text() = junk + f.text();
    std::uint64_t at = f.object(12, "<< /A 1 >>", 1);
    // Replaces the entry with one that leaves the junk out of its offset. With 13 bytes of junk
    // the header is found only by adding the shift back.
    f.entry(12, XrefEntry::in_use(at - junk.size(), 0));
    return f;
}

TEST(Generations, EntryAndHeaderDisagree) {
    for (std::string junk : {"", "thirteen byte"}) {
        TestFile f = disagreeing(junk);
        Document d = f.document();
        // Set by hand to the junk's length; it is 0 in the first round, where the listed offset is
        // already right.
        d.header_offset = junk.size();
        EXPECT_EQ(d.accepted_generations(12), (std::vector<std::uint16_t>{0, 1})) << junk;
        EXPECT_EQ(d.alternate_generation(12, 0), 1);
        EXPECT_EQ(d.alternate_generation(12, 1), 0);
        EXPECT_TRUE(d.reference_matches(12, 0));
        EXPECT_TRUE(d.reference_matches(12, 1));
        EXPECT_FALSE(d.reference_matches(12, 2));
        // The header is where the entry says, but its generation 1 is not the entry's 0.
        EXPECT_FALSE(d.xref_entry_is_exact(12));
        // Loading under the header's generation works as well, although the index names only 0.
        EXPECT_EQ(d.get(12, 1)->as_dict()->int_("A"), 1);
        std::set<std::uint32_t> noted;
        std::vector<std::string> notes;
        EXPECT_TRUE(Document::inspect_xref_generation_repair(d.bytes(), d.header_offset, 12,
                                                              *d.xref_entry(12), noted, notes));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "object 12: xref generation 0 disagrees with object header generation 1");
    }
}

// Entries with nothing to repair have one accepted generation and no alternate.
TEST(Generations, AgreeingAndCompressedEntries) {
    TestFile f;
    f.object(3, "1", 2);
    f.object_stream(20, {{21, "5"}});
    f.entry(22, XrefEntry::compressed(20, 0));
    f.entry(4, XrefEntry::free(7));
    Document d = f.document();
    EXPECT_EQ(d.accepted_generations(3), (std::vector<std::uint16_t>{2}));
    EXPECT_EQ(d.alternate_generation(3, 2), std::nullopt);
    EXPECT_TRUE(d.xref_entry_is_exact(3));
    EXPECT_EQ(d.accepted_generations(21), (std::vector<std::uint16_t>{0}));
    EXPECT_TRUE(d.xref_entry_is_exact(21));
    EXPECT_FALSE(d.xref_entry_is_exact(22));  // the container does not list 22 at index 0
    // A free entry is exact because there is no object it could misplace.
    EXPECT_TRUE(d.xref_entry_is_exact(4));
    EXPECT_EQ(d.generation(4), 7);
    // The member of an object stream and the unlisted number 99 both report 0.
    EXPECT_EQ(d.generation(21), 0);
    EXPECT_EQ(d.generation(99), 0);
    // Freeing generation 2 leaves the slot reporting 3, the generation a new object under this
    // number would have.
    d.free(3, 2);
    EXPECT_EQ(d.generation(3), 3);
}

TEST(Generations, EditsDecideTheAcceptedGenerations) {
    Document d = disagreeing().document();
    ASSERT_TRUE(d.set_existing(12, 0, Object(5)));  // kept under both generations
    EXPECT_EQ(d.accepted_generations(12), (std::vector<std::uint16_t>{0, 1}));
    // A plain store replaces the repaired slot, so the file's 0 and 1 stop matching and only 4 is
    // left.
    d.set(12, 4, Object(6));
    EXPECT_EQ(d.accepted_generations(12), (std::vector<std::uint16_t>{4}));
    for (std::uint16_t g : {0, 1, 4}) EXPECT_EQ(d.reference_matches(12, g), g == 4) << g;
    d.free(12, 4);
    // A freed slot matches no generation, not even the one just freed.
    EXPECT_TRUE(d.accepted_generations(12).empty());
    // Number 30 is not in the file; the overlay alone makes it accepted.
    d.set(30, 0, Object(1));
    EXPECT_EQ(d.accepted_generations(30), (std::vector<std::uint16_t>{0}));
}

// A reference loads what its match says, once the object is cached as
// well as cold, and counts one overlay read exactly when the overlay holds
// its number: file entries of every kind, a header that names another
// generation, stored, repaired and freed overlay slots, a missing number.
TEST(Generations, ReferenceLoadsWhatItsMatchSays) {
    TestFile f = disagreeing();
    f.object(3, "<< /B 3 >>", 2);
    f.object_stream(20, {{21, "<< /C 21 >>"}});
    f.entry(4, XrefEntry::free(7));
    f.object(5, "<< /D 5 >>");
    f.object(6, "<< /E 6 >>");
    // The expected matches are written out by hand, so `reference_matches` and the loads are both
    // held against the table and not merely against each other.
    const struct {
        std::uint32_t number;
        std::vector<std::uint16_t> matching;  // of generations 0 to 7
        bool in_overlay;
    } cases[] = {
        {3, {2}, false},    {12, {0, 1}, false}, {21, {0}, false}, {4, {}, false}, {99, {}, false},
        {30, {0}, true},    {5, {}, true},       {6, {3}, true},
    };
    const auto one_entry = [](const char* key, int value) {
        Dict d;
        d.set(key, Object(value));
        return Object(std::move(d));
    };
    // Makes a new document for each check, so that nothing cached by one check serves the next.
    const auto edited = [&] {
        Document d = f.document();
        d.set(30, 0, one_entry("F", 30));
        d.free(5, 0);
        d.set(6, 3, one_entry("G", 6));
        return d;
    };
    // Object 12 kept under both of its generations, as a repaired slot.
    Document repaired = f.document();
    ASSERT_TRUE(repaired.set_existing(12, 0, one_entry("H", 12)));
    for (bool warm : {false, true}) {
        for (const auto& c : cases) {
            for (std::uint16_t g = 0; g < 8; ++g) {
                SCOPED_TRACE(fmt::format("{} {} {}", c.number, g, warm ? "cached" : "cold"));
                Document d = edited();
                // Fills the cache first; the reference must then give the same answer as it does
                // cold.
                if (warm) (void)d.try_get(c.number);
                const bool matches = std::find(c.matching.begin(), c.matching.end(), g) != c.matching.end();
                EXPECT_EQ(d.reference_matches(c.number, g), matches);
                // The counter is read right before the call, so the difference belongs to this one
                // load.
                const std::uint64_t before = state::overlay_reads();
                LoadResult got = d.try_get_reference(c.number, g);
                // One read is counted for an overlay slot whether or not the generation matches. A
                // count for an object from the file would matter too: `try_get` does not cache a
                // load during which the counter moved.
                EXPECT_EQ(state::overlay_reads() - before, c.in_overlay ? 1u : 0u);
                ASSERT_TRUE(got);
                // A generation that does not match gives a null object, not an error.
                if (!matches) {
                    EXPECT_TRUE((*got)->is_null());
                    continue;
                }
                LoadResult plain = d.try_get(c.number);
                ASSERT_TRUE(plain);
                // Equal pointers show that the second load parsed nothing anew.
                EXPECT_EQ(got->get(), plain->get());  // the very object, from the cache or the overlay
                EXPECT_FALSE((*got)->is_null());
            }
        }
        for (std::uint16_t g = 0; g < 8; ++g) {
            if (warm) (void)repaired.try_get(12);
            LoadResult got = repaired.try_get_reference(12, g);
            ASSERT_TRUE(got);
            // Generations 0 and 1 reach the stored dictionary; 2 to 7 give null.
            EXPECT_EQ((*got)->as_dict() != nullptr, g <= 1) << g;
        }
    }
}

// Storing over an existing object accepts exactly the generations a
// reference matches, and keeps the object under the other generation its
// entry or header names: entries in use, disagreeing with their header
// (found with and without the leading junk's shift), pointing at nothing
// or at another object's header, compressed, free or missing, and stored,
// repaired and freed overlay slots. A refused store changes nothing.
TEST(Generations, StoringOverAnObjectKeepsTheGenerationsItsReferenceMatches) {
    // One row of the table: an object, the generations that match it, and the one that must
    // survive a store under the first of them.
    struct Case {
        std::uint32_t number;
        std::vector<std::uint16_t> matching;  // of generations 0 to 7
        std::optional<std::uint16_t> alternate;  // kept as well, for the first matching generation
    };
    const Case cases[] = {
        {3, {2}, std::nullopt},  {12, {0, 1}, 1},         {21, {0}, std::nullopt}, {4, {}, std::nullopt},
        {99, {}, std::nullopt},  {7, {0}, std::nullopt},  {8, {5}, std::nullopt},  {30, {0}, std::nullopt},
        {5, {}, std::nullopt},   {6, {3}, std::nullopt},  {13, {0, 1}, 1},
    };
    for (std::string junk : {"", "thirteen byte"}) {
        TestFile f = disagreeing(junk);
        // The offset is kept so that the entry of object 8 can point at the header of object 3.
        const std::uint64_t three = f.object(3, "<< /B 3 >>", 2);
        f.object_stream(20, {{21, "<< /C 21 >>"}});
        f.entry(4, XrefEntry::free(7));
        // The offset lies past the end of the data, so no header is found and the entry's
        // generation 0 stands alone.
        f.entry(7, XrefEntry::in_use(99999, 0));
        // The header found there names object 3, so its generation 2 says nothing about object 8,
        // which matches under 5 alone.
        f.entry(8, XrefEntry::in_use(three, 5));
        f.object(5, "<< /D 5 >>");
        f.object(6, "<< /E 6 >>");
        const std::uint64_t thirteen = f.object(13, "<< /F 13 >>", 1);
        // Disagrees in the same way as object 12, but is edited below, so that the repaired slot
        // is tested beside the untouched file entry.
        f.entry(13, XrefEntry::in_use(thirteen - junk.size(), 0));
        const auto edited = [&] {
            Document d = f.document();
            d.header_offset = junk.size();
            d.set(30, 0, Object(30));
            d.free(5, 0);
            d.set(6, 3, Object(6));
            EXPECT_TRUE(d.set_existing(13, 0, Object(13)));  // a repaired slot
            return d;
        };
        for (const Case& c : cases) {
            for (std::uint16_t g = 0; g < 8; ++g) {
                SCOPED_TRACE(fmt::format("{} {} junk {}", c.number, g, junk.size()));
                // Every check stores into its own document, as a store changes what matches
                // afterwards.
                Document d = edited();
                const bool matches = std::find(c.matching.begin(), c.matching.end(), g) != c.matching.end();
                std::optional<std::uint16_t> alternate;
                // The other of the two generations is expected: storing object 12 under 0 keeps 1,
                // and storing it under 1 keeps 0.
                if (matches && c.alternate) alternate = g == c.matching[0] ? *c.alternate : c.matching[0];
                ASSERT_EQ(d.reference_matches(c.number, g), matches);
                // Asked only for a matching generation, since `alternate_generation` does not turn
                // others down.
                if (matches) {
                    ASSERT_EQ(d.alternate_generation(c.number, g), alternate);
                }
                const std::vector<std::uint16_t> before = d.accepted_generations(c.number);
                auto stored = d.set_existing(c.number, g, Object(1000 + g));
                if (!matches) {
                    ASSERT_FALSE(stored);
                    // The error is the one for a missing object, even if the number exists under
                    // another generation.
                    EXPECT_EQ(stored.error(), CosError::missing(c.number));
                    EXPECT_EQ(d.accepted_generations(c.number), before);
                    continue;
                }
                ASSERT_TRUE(stored);
                std::vector<std::uint16_t> kept{g};
                if (alternate) kept.push_back(*alternate);
                // Sorted because `accepted_generations` gives ascending numbers: a store under 1
                // collects {1, 0} here.
                std::sort(kept.begin(), kept.end());
                EXPECT_EQ(d.accepted_generations(c.number), kept);
                EXPECT_EQ(d.alternate_generation(c.number, g), alternate);
                // The generation stored under becomes the object's own, also where it was the
                // header's and not the entry's.
                EXPECT_EQ(d.generation(c.number), g);
                // Both generations lead to the new value: after storing object 12 under 1,
                // references under 0 and 1 both give 1001.
                for (std::uint16_t k : kept) EXPECT_EQ(d.get(c.number, k)->as_int(), 1000 + g) << k;
            }
        }
    }
}

// All 300 objects disagree, each entry saying 0 over a header saying 1, which is more than the
// limit of 256.
TEST(Generations, InspectionStopsAfter256Disagreements) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 300; ++i) {
        std::uint64_t at = f.object(i, "1", 1);
        f.entry(i, XrefEntry::in_use(at, 0));
    }
    Document d = f.document();
    std::set<std::uint32_t> noted;
    std::vector<std::string> notes;
    std::uint32_t inspected = 0;
    for (std::uint32_t i = 1; i <= 300; ++i) {
        // Counted before the call, so the call that returns false is included: 256 noted and one
        // refused.
        ++inspected;
        if (!Document::inspect_xref_generation_repair(d.bytes(), 0, i, *d.xref_entry(i), noted, notes))
            break;
    }
    EXPECT_EQ(inspected, 257u);
    // The 256 described objects and the closing line.
    ASSERT_EQ(notes.size(), 257u);
    EXPECT_EQ(notes.back(), "additional xref/header generation disagreements omitted after 256 objects");
}

TEST(Generations, RevisionEnds) {
    struct Case {
        std::string tail;
        std::size_t extra;
    };
    // Up to two line-end bytes belong to the revision: a space adds none, and of CR LF LF the last
    // byte stays outside.
    for (const Case& c : std::vector<Case>{{"\r\n", 2}, {"\n\n", 2}, {" ", 0}, {"\r\n\n", 2}}) {
        // The marker starts at 14 and ends at 19, so a CR LF tail moves the end to 21. The final x
        // keeps the data from ending with the tail.
        std::string text = "%PDF-1.7\nxref\n%%EOF" + c.tail + "x";
        Document d(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
        // The sections are set by hand at 9, the start of the xref keyword, and at 10, just inside
        // it; both lie before the only marker.
        d.revisions = std::make_shared<const std::vector<xref::Revision>>(
            std::vector<xref::Revision>{{9, false, false}, {10, false, false}});
        auto ends = d.revision_ends();
        ASSERT_EQ(ends.size(), 1u);  // the second revision finds the same %%EOF
        EXPECT_EQ(ends[0], text.find("%%EOF") + 5 + c.extra);
    }
}

TEST(Generations, ObjectNumbersMergeOverlay) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 6; ++i) f.object(i, "1");
    Document d = f.document();
    // One edit removes a number the index lists and the other adds one above its last, so both the
    // merge and its tail are run.
    d.free(5, 0);
    d.set(40, 0, Object(1));
    EXPECT_EQ(d.object_numbers(), (std::vector<std::uint32_t>{1, 2, 3, 4, 6, 40}));
}

TEST(Walks, ReadEachObjectOnce) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 200; ++i) f.object(i, fmt::format("{}", i));
    // Nothing lies at this offset, so the object cannot be read.
    f.entry(201, XrefEntry::in_use(99999, 0));
    Document d = f.document();
    d.set(3, 0, Object(-3));
    ObjectWalk walk = scan_objects(d);
    std::int64_t sum = 0;
    std::size_t items = 0;
    while (auto item = walk.next()) {
        // The unreadable object still comes as an item and adds 0 to the sum, which is why 201
        // items are counted.
        sum += item->object->as_int().value_or(0);
        ++items;
    }
    EXPECT_EQ(items, 201u);
    // The numbers 1 to 200 add up to 20100; with 3 replaced by -3 the sum is 6 less, 20094.
    EXPECT_EQ(sum, 200 * 201 / 2 - 6);
    // The walk leaves no object behind in the document's cache.
    EXPECT_EQ(d.objects->lock()->size(), 0u);
    CheckedObjectWalk subset = scan_objects_subset(d, {3, 201});
    EXPECT_EQ(subset.next()->result.value()->as_int(), -3);
    // The checked walk hands out the failure of object 201, where the plain one gave an item
    // without a number.
    EXPECT_FALSE(subset.next()->result.has_value());
    EXPECT_FALSE(subset.next());
    // This walk reads the file's own object, so the edit to -3 does not show.
    CheckedObjectWalk original = scan_original_objects_subset(d, {3});
    EXPECT_EQ(original.next()->result.value()->as_int(), 3);
}

}  // namespace
}  // namespace dovel_cos::document
