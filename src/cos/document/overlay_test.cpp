/*
 * Exercises the edits a Document keeps in its overlay on top of the objects read from a file:
 * numbering, storing, freeing, copying, merging and in-place replacement. Tests build a small file
 * in memory with TestFile, take a Document from it, edit that handle and then check both the
 * overlay slots and what ordinary reads return. Several tests set next_num to its largest value by
 * hand, which sends allocation down the path that searches for unused numbers. Others compare
 * object addresses, not just values, because sharing between handles is part of what they check.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cos/document/document.h"
#include "cos/document/test_file.h"

namespace dovel_cos::document {
namespace overlay_test {
namespace {

using testing::TestFile;
// Stands for a used-up counter: no 32-bit number lies above it, so allocation can't simply count
// on.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Lists 1 to 10, with 7 as a free entry. A free entry still counts as listed, so the first number
// open to a new object is 11, not 7.
Document ten_objects_seven_free() {
    TestFile f;
    for (std::uint32_t i = 1; i <= 10; ++i) {
        if (i == 7) f.entry(7, XrefEntry::free(1));
        else f.object(i, "1");
    }
    return f.document();
}

TEST(Overlay, AllocateSkipsListedNumbersOnceSizeIsExhausted) {
    Document d = ten_objects_seven_free();
    // Reaches the exhausted state directly, without storing an object under a huge number.
    d.next_num = kMax;
    EXPECT_EQ(d.add(Object(1)), 11u);
    // The counter stays at its ceiling instead of wrapping to 0, so later calls search again.
    EXPECT_EQ(d.next_num, kMax);
    EXPECT_EQ(d.add(Object(2)), 12u);
    EXPECT_EQ(d.allocate_num(), 13u);
    EXPECT_EQ(d.allocate_num(), 13u);  // not stored, so offered again
}

// A page tree whose second kid was lost: once /Size is exhausted a new
// object must not take the lost kid's number, or the tree would gain it as
// a page.
TEST(Overlay, AllocateSkipsLostNumbersThatObjectsStillName) {
    TestFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2 >>");
    // /Annots names 6, which has no object in the file, just as /Kids above names the lost 3.
    f.object(4, "<< /Type /Page /Parent 2 0 R /Annots [6 0 R] >>");
    f.object(5, "1");  // listed, named by nothing
    Document d = f.document();
    d.trailer.set("Root", Object(ObjRef{1, 0}));
    d.next_num = kMax;
    EXPECT_EQ(d.add(Object(1)), 7u);  // 3 and 6 are named though lost
    EXPECT_EQ(d.add(Object(2)), 8u);
    // The copy is taken after 7 and 8 were stored, so its own search must go on to 9.
    Document copy = d;
    EXPECT_EQ(copy.add(Object(3)), 9u);
    // Neither lost number may have gained an overlay slot along the way.
    EXPECT_FALSE(d.is_edited(3));
    EXPECT_FALSE(d.is_edited(6));
}

TEST(Overlay, ResumePointGivesTheSameNumbersAsAFullSearch) {
    Document d = ten_objects_seven_free();
    d.next_num = kMax;
    // The 20000 stores take 11 to 20010 without a gap, since the last one has i = 19999.
    for (std::uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(d.add(Object(1)), 11 + i);
    EXPECT_EQ(d.add(Object(1)), 20011u);
    // These two edits go by number, ahead of the search. 20012 is now stored and 20013 freed, and
    // the search must step over both, so the next number is 20014.
    d.set(20012, 0, Object(1));
    d.free(20013, 0);
    EXPECT_EQ(d.add(Object(1)), 20014u);
}

TEST(Overlay, SetRaisesTheCounter) {
    Document d = ten_objects_seven_free();
    // One above the highest listed number, 10.
    EXPECT_EQ(d.next_num, 11u);
    d.set(50, 0, Object(1));
    EXPECT_EQ(d.add(Object(2)), 51u);
    // A store under the highest number has no successor to move the counter to, so it rests at
    // kMax.
    d.set(kMax, 0, Object(1));
    EXPECT_EQ(d.next_num, kMax);
    // Two stores in a row must still get different numbers. Only inequality is checked, because
    // the order in which the two arguments are evaluated is not fixed.
    EXPECT_NE(d.add(Object(3)), d.add(Object(4)));
}

TEST(Overlay, FreeAndRevive) {
    Document d = ten_objects_seven_free();
    // Freeing generation 0 leaves 1 as the generation the number may be used with next.
    d.free(5, 0);
    EXPECT_EQ(std::get<state::Slot::Freed>(d.overlay.at(5).value).next_generation, 1);
    // 65535 is the top of the 16-bit range, so the next generation stays there and does not wrap
    // to 0.
    d.free(6, 65535);
    EXPECT_EQ(std::get<state::Slot::Freed>(d.overlay.at(6).value).next_generation, 65535);
    // A freed number reads as a null object, not as a failed load, while a reference with its old
    // generation no longer matches.
    EXPECT_TRUE((*d.try_get(5))->is_null());
    EXPECT_FALSE(d.reference_matches(5, 0));
    EXPECT_TRUE(d.get(5, 0)->is_null());
    EXPECT_TRUE(d.is_edited(5));
    EXPECT_EQ(d.modified_objects(), (std::vector<std::uint32_t>{5, 6}));
    // Freed numbers count as modified, as checked above, but are left out of the list of existing
    // objects.
    auto nums = d.object_numbers();
    EXPECT_EQ(std::count(nums.begin(), nums.end(), 5u), 0);
    // Revives the number with generation 1, the one the freed slot held ready.
    d.set(5, 1, Object(9));
    EXPECT_EQ((*d.try_get(5))->as_int(), 9);
}

TEST(Overlay, SetExisting) {
    TestFile f;
    f.object(3, "1");
    f.object(12, "<< /A 1 >>", 1);
    // Keeps the offset but makes the table claim generation 0, so table and object header disagree
    // about 12.
    f.entry(12, XrefEntry::in_use(f.entries().at(12).as_in_use()->offset, 0));  // header says 1
    Document d = f.document();
    EXPECT_EQ(d.set_existing(99, 0, Object(1)).error().message(), "object 99 is missing");
    // The number exists, but a wrong generation is reported just like a missing object.
    EXPECT_EQ(d.set_existing(3, 4, Object(1)).error(), CosError::missing(3));
    // Both refused stores must leave no trace in the overlay.
    EXPECT_TRUE(d.overlay.empty());
    ASSERT_TRUE(d.set_existing(3, 0, Object(5)));
    EXPECT_FALSE(d.full_save_required());
    // For the object with the disagreement the slot becomes a repaired one. It is stored under
    // generation 0 and keeps the header's 1 as the alternate, so references with either generation
    // still reach it. Unlike the plain store to 3, this makes a full save necessary.
    ASSERT_TRUE(d.set_existing(12, 0, Object(7)));
    ASSERT_NE(d.overlay.at(12).as_repaired(), nullptr);
    EXPECT_EQ(d.overlay.at(12).as_repaired()->alternate, 1);
    EXPECT_EQ(d.get(12, 0)->as_int(), 7);
    EXPECT_EQ(d.get(12, 1)->as_int(), 7);
    EXPECT_TRUE(d.full_save_required());
    // Storing over existing numbers does not move the counter: it is still one above 12.
    EXPECT_EQ(d.next_num, 13u);
}

TEST(Overlay, UpdateDict) {
    TestFile f;
    f.object(1, "<< /A 1 >>");
    f.object(2, "<< /Length 3 >>\nstream\nabc\nendstream");
    f.object(3, "[1]");
    Document d = f.document();
    ASSERT_TRUE(d.update_dict({1, 0}, [](Dict& x) { x.set("B", Object(2)); }));
    EXPECT_EQ((*d.try_get(1))->as_dict()->int_("B"), 2);
    // For a stream the callback receives the stream's dictionary.
    ASSERT_TRUE(d.update_dict({2, 0}, [](Dict& x) { x.set("C", Object(3)); }));
    EXPECT_EQ((*d.try_get(2))->as_stream()->dict.int_("C"), 3);
    EXPECT_EQ(d.update_dict({3, 0}, [](Dict&) {}).error().message(), "object 3 0 R is not a dictionary");
    // A handle built anew from the same TestFile must not see the /B set through the first one.
    Document fresh = f.document();
    EXPECT_FALSE((*fresh.try_get(1))->as_dict()->contains("B"));
}

TEST(Overlay, AdoptCutsForeignBuffers) {
    TestFile f;
    f.object(1, "<< /Length 3 >>\nstream\nabc\nendstream");
    Document d = f.document();
    // A million bytes of which the stream uses 100, from 500000 up to 500100.
    auto foreign = std::make_shared<const std::vector<std::uint8_t>>(1000000, 'x');
    std::uint32_t n = d.add(Object(object::Stream{Dict{}, bytes::Bytes(foreign, 500000, 500100)}));
    const object::Stream* stored = (*d.try_get(n))->as_stream();
    // The store must copy out just the used range. A use count of 1 shows that nothing stored
    // keeps the large buffer alive.
    EXPECT_NE(stored->data.buffer(), foreign);
    EXPECT_EQ(stored->data.buffer()->size(), 100u);
    EXPECT_EQ(foreign.use_count(), 1);
    // Streams over the handle's own file keep their range.
    Object own = **d.try_get(1);
    Object kept = d.adopt(own);
    // Here the same buffer is expected back, so nothing is copied for data that already lies in
    // the file.
    EXPECT_EQ(kept.as_stream()->data.buffer(), d.file);
    // A range outside its buffer becomes empty.
    object::Stream bad{Dict{}, bytes::Bytes(foreign, 10, 2000000)};
    EXPECT_EQ(d.adopt(Object(bad)).as_stream()->data.buffer()->size(), 0u);
}

TEST(Overlay, ChangesFromACopy) {
    TestFile f;
    for (std::uint32_t i = 1; i <= 9; ++i) f.object(i, fmt::format("<< /N {} >>", i));
    Document self = f.document();
    self.trailer.set("Root", Object::reference(1, 0));
    // Starts as a copy of self, so the two differ only by the edits made below.
    Document other = self;
    Dict changed;
    changed.set("N", Object(80));
    other.set(8, 0, Object(changed));
    other.free(9, 0);
    Dict same;
    same.set("N", Object(3));
    other.set(3, 0, Object(same));  // stored again unchanged
    other.trailer.set("Info", Object::reference(2, 0));
    ASSERT_TRUE(self.overlay_changes_from(other));
    // 3 is absent although other stored it, because its value equals the one self already has.
    // Only 8, changed, and 9, freed, are taken over.
    EXPECT_EQ(self.modified_objects(), (std::vector<std::uint32_t>{8, 9}));
    EXPECT_EQ((*self.try_get(8))->as_dict()->int_("N"), 80);
    // A freed object comes across as a freed slot with its next generation, not as a stored null.
    EXPECT_NE(self.overlay.at(9).as_freed(), nullptr);
    EXPECT_EQ(self.overlay.at(9).as_freed()->next_generation, 1);
    EXPECT_EQ(self.trailer, other.trailer);
}

TEST(Overlay, ChangesFromPullsInMembersOfRewrittenContainers) {
    TestFile f;
    // 21 and 22 have no place of their own in the file; they are members of object stream 20.
    f.object_stream(20, {{21, "1"}, {22, "2"}});
    f.object(1, "1");
    Document self = f.document();
    Document other = self;
    Object container = **other.try_get(20);
    container.as_stream_mut()->dict.set("Extra", Object(1));
    other.set(20, 0, container);
    ASSERT_TRUE(self.overlay_changes_from(other));
    // Other stored only 20, yet its members join self's overlay with it, with their values
    // unchanged. Object 1 lies outside the container and stays out.
    EXPECT_EQ(self.modified_objects(), (std::vector<std::uint32_t>{20, 21, 22}));
    EXPECT_EQ((*self.try_get(21))->as_int(), 1);
}

TEST(Overlay, CopyCostFollowsTheOverlay) {
    TestFile f;
    f.object(1, "1");
    Document d = f.document();
    d.set(2, 0, Object(2));
    Document copy = d.clone();
    EXPECT_EQ(copy.file, d.file);
    EXPECT_EQ(copy.xref, d.xref);
    EXPECT_EQ(copy.objects, d.objects);
    // Compares addresses: the two handles hold the very same stored object, not equal copies.
    EXPECT_EQ(copy.overlay.at(2).object()->get(), d.overlay.at(2).object()->get());
    copy.set_version("1.4");
    EXPECT_EQ(d.version, "1.7");
}

// An array of `n` integers stored under 2 of a one-object file, with 300
// more objects stored after it so that the overlay has several chunks.
Document with_stored_array(std::size_t n) {
    TestFile f;
    f.object(1, "1");
    Document d = f.document();
    object::Array a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(Object(static_cast<std::int64_t>(i)));
    d.set(2, 0, Object(std::move(a)));
    // These take 3 to 302, so object 3 exists and holds 0; the stale case below relies on it.
    for (int i = 0; i < 300; ++i) d.add(Object(i));
    return d;
}

// Needs an array: the pointer from as_array_mut is used without a check.
void append_seven(Object& o) { o.as_array_mut()->push_back(Object(7)); }

// Goes through the ways an object can be held or addressed. replace_sole may run the change only
// if the slot is the object's sole owner and number, generation and expected address all match;
// otherwise it returns false and leaves the slot alone.
TEST(Overlay, ReplaceSoleHandsOverOnlyWhatThisHandleAloneHolds) {
    enum class Holder { None, Pointer, Copy, CopyGone, ChunkCopy, OtherGeneration, Freed, FromFile, Stale };
    struct Case {
        const char* name;
        Holder holder;
        bool replaced;
    };
    const Case cases[] = {
        {"held by the slot alone", Holder::None, true},
        {"a pointer kept by the caller", Holder::Pointer, false},
        {"a copy of the handle shares the overlay", Holder::Copy, false},
        {"a copy of the handle that has gone", Holder::CopyGone, true},
        {"a copy changed elsewhere still shares the chunk", Holder::ChunkCopy, false},
        {"another generation", Holder::OtherGeneration, false},
        {"a freed slot", Holder::Freed, false},
        {"an object of the file", Holder::FromFile, false},
        {"not the object expected", Holder::Stale, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d = with_stored_array(1000);
        std::uint32_t num = 2;
        std::uint16_t gen = 0;
        SharedObject kept;
        std::optional<Document> copy;
        // The address of the object now under 2. The cases below alter one condition each, and
        // some replace this address too.
        const Object* expected = d.overlay.at(2).object()->get();
        switch (c.holder) {
            case Holder::None: break;
            case Holder::Pointer: kept = *d.overlay.at(2).object(); break;
            case Holder::Copy: copy = d.clone(); break;
            case Holder::CopyGone: copy = d.clone(); copy.reset(); break;
            case Holder::ChunkCopy:
                copy = d.clone();
                copy->add(Object(1));  // the copy takes its own root, not 2's chunk
                d.add(Object(2));      // and this handle too
                break;
            case Holder::OtherGeneration: gen = 1; break;
            case Holder::Freed:
                d.free(2, 0);
                expected = nullptr;
                break;
            case Holder::FromFile:
                num = 1;
                expected = d.get(1, 0).get();
                break;
            // The address of object 3, a real object but not the one in slot 2.
            case Holder::Stale: expected = d.get(3, 0).get(); break;
        }
        // After a free, slot 2 holds no object to look at, and the file case aims at object 1. For
        // these two only the return value is checked.
        const bool stored = c.holder != Holder::Freed && c.holder != Holder::FromFile;
        const Object* before_ptr = stored ? d.overlay.at(2).object()->get() : nullptr;
        const Object before_value = stored ? **d.overlay.at(2).object() : Object();
        const bool replaced = d.replace_sole(num, gen, expected, append_seven);
        EXPECT_EQ(replaced, c.replaced);
        if (!stored) continue;
        const Object& now = **d.overlay.at(2).object();
        // 1000 elements before the change, so 1001 after a successful one.
        const std::size_t size = now.as_array()->size();
        if (c.replaced) {
            EXPECT_EQ(size, 1001u);
            EXPECT_EQ(now.as_array()->back(), Object(7));
            EXPECT_EQ(now.as_array()->at(999), Object(999));
            EXPECT_NE(d.overlay.at(2).object()->get(), before_ptr);  // a new object, as a store gives
        } else {
            EXPECT_EQ(now, before_value);
            EXPECT_EQ(d.overlay.at(2).object()->get(), before_ptr);
        }
        // Whoever else holds the object must still see the 1000 elements. After the reset in the
        // CopyGone case there is no copy left to ask.
        if (copy) { EXPECT_EQ((*copy->get(2, 0)).as_array()->size(), 1000u); }
        if (kept) { EXPECT_EQ(kept->as_array()->size(), 1000u); }
    }
}

// A change that throws must not cost the object: the exception reaches the caller, and the slot
// holds the same object at the same address with its ten elements.
TEST(Overlay, ReplaceSolePutsTheObjectBackWhenTheChangeThrows) {
    Document d = with_stored_array(10);
    const Object* expected = d.overlay.at(2).object()->get();
    EXPECT_THROW(d.replace_sole(2, 0, expected, [](Object&) { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_EQ(d.overlay.at(2).object()->get(), expected);
    ASSERT_EQ((*d.get(2, 0)).as_array()->size(), 10u);
    EXPECT_EQ((*d.get(2, 0)).as_array()->at(9), Object(9));
}

}  // namespace
}  // namespace overlay_test
}  // namespace dovel_cos::document
