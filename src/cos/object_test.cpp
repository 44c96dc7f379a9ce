/*
 * Exercises the object model's value semantics: which values compare equal, what the typed
 * accessors return for the wrong kind, and what a copy shares or owns. Ownership is observed from
 * outside, through the use counts of a `shared_ptr` the test keeps and through pointer identity,
 * so adding or removing a holder anywhere in such a test shifts the later counts. The byte ranges
 * and buffers beneath stream data are tested too, both in heap memory and, on Unix, in a mapped
 * file. The dictionary tests work around the entry count at which the key index appears.
 */
#include "cos/object.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/writer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace dovel_cos::object {
namespace {

using bytes::Bytes;

// The bytes of `s` as a vector. A literal passed here is measured up to its first NUL.
std::vector<std::uint8_t> v(std::string_view s) { return {s.begin(), s.end()}; }

// Comparison goes by variant first, then by payload, so Integer 1 and Real 1.0 differ although
// both read as 1 through `as_int`.
TEST(Object, EqualityByVariant) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(Object(1), Object(1.0));
    // Reals follow IEEE comparison: the two zeros are equal although their bits differ.
    EXPECT_EQ(Object(0.0), Object(-0.0));
    EXPECT_NE(Object(nan), Object(nan));
    // Array equality descends into the elements, so a single NaN makes an array unequal even to
    // its own copy.
    Array with_nan{Object(nan)};
    Array copy = with_nan;
    EXPECT_NE(Object(with_nan), Object(copy));
    // The hexadecimal flag is part of a string's value: the same three bytes in another written
    // form are not equal.
    EXPECT_NE(Object(PdfString(v("abc"))), Object(PdfString(v("abc"), true)));
    EXPECT_EQ(Object(PdfString(v("abc"))), Object(PdfString(v("abc"))));
    EXPECT_EQ(Object::name("A"), Object::name("A"));
    EXPECT_NE(Object::name("A"), Object(PdfString(v("A"))));
    EXPECT_EQ(Object(ObjRef{3, 1}), Object::reference(3, 1));
    EXPECT_NE(Object(ObjRef{3, 1}), Object::reference(3, 0));
    EXPECT_EQ(Object(), Object::null());
    EXPECT_NE(Object(true), Object(false));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((Array{Object(1), Object::name("X")}), (Array{Object(1), Object::name("X")}));
    EXPECT_NE((Array{Object(1)}), (Array{Object(1), Object(2)}));
}

// The numeric order of `Kind` matters beyond this test: `Object::release` treats the kinds after
// Real, except Reference, as owning memory. A kind moved across that border would leak or be
// released wrongly.
TEST(Object, KindsInDeclarationOrder) {
    Stream s;
    const Object objects[] = {Object(),          Object(true),          Object(1),
                              Object(1.5),       Object(PdfString()),   Object::name("N"),
                              Object(Array{}),   Object(Dict{}),        Object(std::move(s)),
                              Object(ObjRef{1, 0})};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<int>(objects[i].kind()), i);
}

TEST(Object, TypedAccessors) {
    EXPECT_EQ(Object(7).as_int(), 7);
    EXPECT_EQ(Object(3.0).as_int(), 3);
    EXPECT_EQ(Object(3.5).as_int(), std::nullopt);
    // A finite whole Real beyond 64 bits is clamped to the nearest limit, whereas infinity and NaN
    // below give none because they are not finite.
    EXPECT_EQ(Object(1e300).as_int(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Object(-1e300).as_int(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Object(std::numeric_limits<double>::infinity()).as_int(), std::nullopt);
    EXPECT_EQ(Object(std::nan("")).as_int(), std::nullopt);
    EXPECT_EQ(Object(true).as_int(), std::nullopt);
    EXPECT_EQ(Object(2).as_f64(), 2.0);
    EXPECT_EQ(Object(2.5).as_f64(), 2.5);
    EXPECT_EQ(Object::name("X").as_f64(), std::nullopt);
    EXPECT_EQ(Object::name("Type").as_name(), "Type");
    EXPECT_TRUE(Object::name("Type").is_name("Type"));
    EXPECT_FALSE(Object(PdfString(v("Type"))).is_name("Type"));
    EXPECT_EQ(Object(PdfString(v("Type"))).as_name(), std::nullopt);
    EXPECT_EQ(Object(ObjRef{4, 2}).as_ref(), (ObjRef{4, 2}));
    EXPECT_EQ(Object(4).as_ref(), std::nullopt);
    EXPECT_EQ(Object(false).as_bool(), false);
    // The explicit length 3 keeps the NUL and the `b`; built from the literal alone the string
    // would end after `a`.
    std::string nul("a\0b", 3);
    EXPECT_EQ(Object::name(nul).as_name()->size(), 3u);
}

TEST(Object, VisitSeesPayloads) {
    Stream s;
    s.data = Bytes(v("xyz"));
    Object o(std::move(s));
    // The return type is spelled out because `visit` deduces one type from all its cases; without
    // it the stream case would give `std::size_t` and the others `int`.
    std::size_t n = o.visit([](const auto& x) -> std::size_t {
        // `if constexpr` drops the untaken branch, so `x.data` is compiled only for the payload
        // that has it.
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, Stream>) {
            return x.data.size();
        } else {
            return 0;
        }
    });
    EXPECT_EQ(n, 3u);
}

TEST(Bytes, RangesReadAndCompare) {
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(v("hello world"));
    Bytes a(buf, 0, 5);
    EXPECT_EQ(std::string(a.view().begin(), a.view().end()), "hello");
    // A range whose end lies past the 11 bytes reads as empty rather than being cut to fit, and so
    // does one whose start is after its end.
    Bytes past(buf, 3, 100);
    Bytes backwards(buf, 5, 2);
    EXPECT_TRUE(past.view().empty());
    EXPECT_TRUE(backwards.view().empty());
    EXPECT_EQ(past, Bytes());
    EXPECT_EQ(past, backwards);
    EXPECT_EQ(a, Bytes(v("hello")));
    // Bytes 6 up to but not including 11 are "world": as long as "hello", but different.
    EXPECT_NE(a, Bytes(buf, 6, 11));
    Bytes owned(v("abc"));
    EXPECT_EQ(owned.buffer().use_count(), 1);
    EXPECT_EQ(owned.start(), 0u);
    EXPECT_EQ(owned.end(), 3u);
}

// The bytes as a string, so that a failed comparison prints readable text.
std::string text_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

TEST(Buffer, VectorsRegionsAndPrefixes) {
    using bytes::Buffer;
    const auto held = std::make_shared<const std::vector<std::uint8_t>>(v("hello world"));
    const Buffer whole(held);
    EXPECT_TRUE(whole.is_vector());
    EXPECT_FALSE(whole.is_mapped());
    EXPECT_TRUE(whole.is(held));
    EXPECT_EQ(whole.vector(), held);
    EXPECT_EQ(whole->size(), 11u);
    EXPECT_EQ(whole.get(), held.get());
    // A prefix shows the same bytes; as a vector it is a copy.
    const Buffer hello = whole.prefix(5);
    EXPECT_FALSE(hello.is_vector());
    EXPECT_FALSE(hello.is(held));
    EXPECT_EQ(text_of(*hello), "hello");
    // The same address shows that the prefix refers to the original bytes, while `vector()` on the
    // next line has to build a vector of its own.
    EXPECT_EQ(hello->data(), held->data());
    EXPECT_EQ(*hello.vector(), v("hello"));
    EXPECT_NE(hello, whole);
    EXPECT_EQ(hello, whole.prefix(5));
    // An over-long prefix is cut to the buffer's 11 bytes, unlike a `Bytes` range, which becomes
    // empty.
    EXPECT_EQ(whole.prefix(100)->size(), 11u);
    // Letting go of pages changes nothing in memory of its own.
    whole.drop_resident(*whole);
    hello.drop_resident(*hello);
    EXPECT_EQ(*held, v("hello world"));
    // No buffer, and a weak reference that ends with the bytes.
    EXPECT_TRUE(Buffer() == nullptr);
    // A span without an owner counts as no buffer, even though the span itself is not empty.
    EXPECT_FALSE(Buffer(std::shared_ptr<const void>(), *whole));
    EXPECT_TRUE(Buffer().is(nullptr));
    Buffer::Weak weak;
    {
        auto abc = std::make_shared<const std::vector<std::uint8_t>>(v("abc"));
        // The region shows two of the three bytes but holds the whole vector; once `abc` is reset,
        // `region` alone keeps it alive.
        const Buffer region(abc, std::span(abc->data(), 2));
        abc.reset();
        weak = region;
        EXPECT_EQ(weak.lock(), region);
        EXPECT_EQ(text_of(*weak.lock()), "ab");
    }
    // The block's end destroyed `region`, the last strong holder, so the weak reference has
    // nothing left to lock.
    EXPECT_FALSE(weak.lock());
}

#if defined(__unix__)
// A file mapped read-only: its pages let go read again as the file.
TEST(Buffer, MappedFilePagesLetGoReadAgain) {
    using bytes::Buffer;
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    const auto path = std::filesystem::temp_directory_path() / fmt::format("dovel-buffer-{}.bin", ::getpid());
    // Five blocks of 4096 bytes and 123 more, so the file does not end on a block border.
    std::string content(5 * 4096 + 123, '\0');
    // The pattern repeats every 26 bytes and 4096 leaves a remainder of 14, so neighbouring blocks
    // start with different letters and a block read from the wrong place would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for mapping.
    std::ofstream(path, std::ios::binary) << content;
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* at = ::mmap(nullptr, content.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // A mapping outlives both its descriptor and the file's name, so the name can go before the
    // result is checked and nothing stays behind if mapping failed.
    std::filesystem::remove(path);
    ASSERT_NE(at, MAP_FAILED);
    const std::size_t size = content.size();
    // The deleter unmaps the region when the last holder goes; `munmap` needs the length, so the
    // lambda carries it by value.
    const std::shared_ptr<const void> mapping(at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    const Buffer file = Buffer::mapped(mapping, std::span(static_cast<const std::uint8_t*>(at), size));
    EXPECT_TRUE(file.is_mapped());
    EXPECT_FALSE(file.is_vector());
    EXPECT_EQ(text_of(*file), content);
    file.drop_resident(*file);
    // Bytes 100 to 9100 begin and end inside a 4096-byte block, covering the case of a range not
    // aligned to pages.
    file.drop_resident(file->subspan(100, 9000));
    EXPECT_EQ(text_of(*file), content);
    // The prefix is 8199 bytes long and ends seven bytes into the third block.
    const Buffer part = file.prefix(4096 * 2 + 7);
    EXPECT_TRUE(part.is_mapped());
    part.drop_resident(*part);
    EXPECT_EQ(text_of(*part), content.substr(0, 4096 * 2 + 7));
    // A walk that counts its reads lets go as it goes; the bytes stay.
    bytes::ReadCount count(file);
    for (int i = 0; i < 200; ++i) count.read();
    EXPECT_EQ(text_of(*file), content);
}
#endif

TEST(Stream, CopySharesDataAndDeepCopiesDict) {
    // Parentheses select the count-and-value constructor: 1,048,576 bytes of 7, where braces would
    // list elements.
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(1 << 20, 7));
    Stream s;
    s.dict.set("Length", Object(1 << 20));
    s.data = Bytes(buf, 0, buf->size());
    Object original(std::move(s));
    // One share is the test's `buf`, the other the stream inside `original`; moving `s` added
    // none.
    EXPECT_EQ(buf.use_count(), 2);

    Object copy = original;
    EXPECT_EQ(buf.use_count(), 3);
    EXPECT_EQ(copy.as_stream()->data.buffer().get(), buf.get());
    EXPECT_EQ(copy, original);

    copy.as_stream_mut()->dict.set("Filter", Object::name("FlateDecode"));
    EXPECT_FALSE(original.as_stream()->dict.contains("Filter"));
    EXPECT_NE(copy, original);

    Array holder{original, original};
    Object nested(holder);
    Object nested_copy = nested;
    EXPECT_EQ(nested_copy, nested);
    // The remaining three are `buf`, `original` and `copy`; changing the dictionary of `copy` left
    // its data shared.
    EXPECT_EQ(buf.use_count(), 9);  // holder (2), nested (2), nested_copy (2)
}

// One shared dictionary held by many values: each reads it, compares and
// writes as a dictionary of its own would, and no change made through one
// holder reaches the shared value or any other holder.
TEST(Object, SharedDictionaryChangesOnlyTheHolderThatChangesIt) {
    Dict inner;
    inner.set("C", Object(2));
    Dict plain;
    plain.set("A", Object(1));
    plain.set("B", Object(inner));
    auto shared = std::make_shared<const Dict>(plain);
    const Object a = Object::shared_dict(shared);
    ASSERT_EQ(a.kind(), Object::Kind::Dictionary);
    EXPECT_TRUE(a.is_shared_dict());
    EXPECT_FALSE(Object(plain).is_shared_dict());
    EXPECT_EQ(a.as_dict(), shared.get());
    EXPECT_EQ(a, Object(plain));
    EXPECT_EQ(Object(plain), a);
    EXPECT_NE(a, Object(Dict{}));
    const Dict* seen = nullptr;
    a.visit([&](const auto& payload) {
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, Dict>) seen = &payload;
    });
    // `visit` passes the shared dictionary itself, not a copy, hence the same address.
    EXPECT_EQ(seen, shared.get());
    writer::Buffer inline_bytes, shared_bytes;
    writer::serialize(Object(plain), inline_bytes);
    writer::serialize(a, shared_bytes);
    EXPECT_EQ(shared_bytes, inline_bytes);

    // Copies (of the value, and of dictionaries and arrays holding it) share.
    Object b = a;
    EXPECT_EQ(b.as_dict(), shared.get());
    Dict holder;
    holder.set("Font", a);
    Dict holder_copy = holder;
    Array list{a, a};
    Array list_copy = list;
    EXPECT_EQ(holder_copy.get("Font")->as_dict(), shared.get());
    EXPECT_EQ(list_copy[1].as_dict(), shared.get());
    // The nine are `shared`, `a`, `b`, `holder`, `holder_copy`, two in `list` and two in
    // `list_copy`.
    EXPECT_EQ(shared.use_count(), 9);

    // A change, at the top or deeper down, is made on a copy of its own.
    b.as_dict_mut()->set("A", Object(5));
    EXPECT_FALSE(b.is_shared_dict());
    EXPECT_EQ(b.as_dict()->int_("A"), 5);
    // `as_dict_mut` on the font value first copies the whole shared dictionary, nested "B"
    // included, so the inner change lands in that copy.
    holder_copy.get_mut("Font")->as_dict_mut()->get_mut("B")->as_dict_mut()->set("C", Object(3));
    // Only the first element gives up its share; its neighbour still points at the shared
    // dictionary.
    list_copy[0].as_dict_mut()->remove("A");
    EXPECT_EQ(*shared, plain);
    EXPECT_EQ(a, Object(plain));
    EXPECT_EQ(*holder.get("Font"), Object(plain));
    EXPECT_EQ(list[0], Object(plain));
    EXPECT_EQ(list_copy[1].as_dict(), shared.get());
    EXPECT_EQ(holder_copy.get("Font")->as_dict()->get("B")->as_dict()->int_("C"), 3);
    EXPECT_EQ(shared.use_count(), 6);  // shared, a, holder, list (2), list_copy[1]

    // A moved-from holder is left an empty dictionary of its own.
    Object moved_from = a;
    Object moved = std::move(moved_from);
    EXPECT_EQ(moved.as_dict(), shared.get());
    ASSERT_NE(moved_from.as_dict(), nullptr);
    EXPECT_TRUE(moved_from.as_dict()->empty());
    EXPECT_FALSE(moved_from.is_shared_dict());
    moved_from.as_dict_mut()->set("X", Object(1));
    // Replacing a shared value lets its share go; so does the last holder.
    moved = Object(7);
    EXPECT_EQ(moved.as_int(), 7);
    EXPECT_FALSE(moved.is_shared_dict());
    // Assignment across kinds must end the old payload and reset the shared flag; going to a
    // shared dictionary and back to a stream checks both directions.
    Object stream_over(Stream{});
    stream_over = a;
    EXPECT_EQ(stream_over.as_dict(), shared.get());
    stream_over = Object(Stream{});
    EXPECT_NE(stream_over.as_stream(), nullptr);
    EXPECT_FALSE(stream_over.is_shared_dict());
    holder.remove("Font");
    list.clear();
    list_copy.clear();
    // Left are `shared` and `a`: the other holders have been changed, overwritten, removed or
    // cleared.
    EXPECT_EQ(shared.use_count(), 2);

    const Object none = Object::shared_dict(nullptr);
    ASSERT_NE(none.as_dict(), nullptr);
    EXPECT_TRUE(none.as_dict()->empty());
    EXPECT_FALSE(none.is_shared_dict());
}

TEST(Dict, CopyWithRoomKeepsEntriesAndIndex) {
    // The index is built when an append finds more than 30 entries present: 31 entries still have
    // none, 40 do. With 31 entries and room for 36, the copy gains its index while being filled.
    for (std::size_t count : {0, 3, 31, 40}) {
        Dict d;
        for (std::size_t i = 0; i < count; ++i)
            d.set("K" + std::to_string(i), Object(static_cast<int>(i)));
        // A room of 0 asks for less than the dictionary holds; the copy must still keep every
        // entry.
        for (std::size_t room : {std::size_t{0}, count, count + 5}) {
            Dict copy(d, room);
            EXPECT_EQ(copy, d) << count << " " << room;
            EXPECT_EQ(copy.has_index(), d.has_index());
            EXPECT_GE(copy.iter().capacity(), room);
            const auto* before = copy.iter().data();
            for (std::size_t i = count; i < room; ++i) copy.set("N" + std::to_string(i), Object(1));
            if (room > count) {
                // An unchanged data pointer proves that no append reallocated the entries.
                EXPECT_EQ(copy.iter().data(), before) << "added within the room";
            }
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(copy.int_("K" + std::to_string(i)), static_cast<std::int64_t>(i));
            // With 3 entries and room for 8, five are added and the length is 8; with room 0 none
            // are added and it stays 3.
            EXPECT_EQ(copy.len(), std::max(room, count));
        }
    }
}

}  // namespace
}  // namespace dovel_cos::object
