/*
 * Pins down the behaviour of the value types (objects, names, strings, arrays, dictionaries,
 * streams), the wording of error messages, and the tables that hold cross-reference entries and
 * document objects. Much of it concerns storage that callers do not see but can be hurt by: bytes
 * kept in place, on the heap or shared, dictionaries that gain and lose an index, and copies that
 * must stay independent. The usual pattern is to change one copy or one entry and then check that
 * the others still read back the same. Entry order is checked as well, since removal changes it.
 */
#include "carbel/object.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "carbel/document.h"
#include "carbel/error.h"
#include "carbel/xref.h"

namespace carbel::object {
namespace {

using carbel::error::Error;
using K = Error::Kind;

// Returns the keys in stored order, unsorted, so that the tests can check positions as well as
// presence.
std::vector<std::string> keys(const Dictionary& d) {
    std::vector<std::string> out;
    for (const auto& e : d.entries()) out.push_back(e.key);
    return out;
}

// A typed read converts nothing: 2.0 is not read as an integer, and a reference is reported as
// such instead of being followed.
TEST(CarbelObject, TypedReadsAcceptOneVariant) {
    const Object ref(ObjectId{3, 0});
    auto n = ref.as_name();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), K::ObjectType);
    EXPECT_EQ(n.error().message(), "object has wrong type; expected type Name but found type Reference");
    EXPECT_FALSE(Object(2.0f).as_integer());
    EXPECT_EQ(*Object(7).as_integer(), 7);
    EXPECT_EQ(*Object::name("A").as_name(), "A");
    EXPECT_EQ(Object::string("x").as_str()->size(), 1u);
    EXPECT_EQ(ref.as_reference()->number, 3u);
    // A stream has a dictionary, yet as_dictionary refuses it; callers that accept both must ask
    // for each.
    EXPECT_FALSE(Object(Stream()).as_dictionary());
    EXPECT_TRUE(Object(Stream()).as_stream());
}

// Removal fills the gap with the last entry instead of shifting the rest, so order is kept only up
// to the removed slot. Code that removes while walking the entries by position must look at the
// same slot again.
TEST(CarbelObject, RemoveMovesLastEntryIntoTheGap) {
    for (int big : {0, 1}) {
        Dictionary d;
        // The second round adds a dictionary of 20 entries, to check that a lookup by key still
        // finds an entry after it has moved to another slot.
        if (big)
            for (int i = 0; i < 20; ++i) d.insert(fmt::format("k{}", i), Object(i));
        Dictionary small;
        for (auto k : {"A", "B", "C", "D", "E"}) small.insert(k, Object(1));
        small.remove("B");
        EXPECT_EQ(keys(small), (std::vector<std::string>{"A", "E", "C", "D"}));
        if (big) {
            // k19, the last of the 20, moves into slot 1; a lookup that still expected it in slot
            // 19 would miss it.
            d.remove("k1");
            EXPECT_EQ(keys(d)[1], "k19");
            EXPECT_EQ(**d.get("k19"), Object(19));
            EXPECT_FALSE(d.has("k1"));
            // Inserting a present key replaces the value where it stands, so k5 stays in slot 5
            // and no second entry appears.
            d.insert("k5", Object(55));
            EXPECT_EQ(keys(d)[5], "k5");
            EXPECT_EQ(**d.get("k5"), Object(55));
            Dictionary copy = d;
            EXPECT_EQ(**copy.get("k19"), Object(19));
        }
    }
    Dictionary abc;
    for (auto k : {"A", "B", "C"}) abc.insert(k, Object(1));
    abc.remove("A");
    EXPECT_EQ(keys(abc), (std::vector<std::string>{"C", "B"}));
    // Removing an absent key reports false and moves nothing.
    EXPECT_FALSE(abc.remove("Z"));
    EXPECT_EQ(keys(abc), (std::vector<std::string>{"C", "B"}));
}

TEST(CarbelObject, DictionaryTypeAndKeys) {
    Dictionary d;
    // Type holds a string here, not a name, so it does not count. The lookup falls back to
    // Linearized, and the error names that key, not Type.
    d.insert("Type", Object::string("Type"));
    auto t = d.get_type();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "missing required dictionary key \"Linearized\"");
    // The presence of the key is enough: its value is the integer 1, and the type returned is the
    // key's own name.
    d.insert("Linearized", Object(1));
    EXPECT_EQ(*d.get_type(), "Linearized");
    EXPECT_FALSE(d.has_type("Page"));
    Dictionary page;
    EXPECT_FALSE(page.has_type("Page"));
    page.insert("Type", Object::name("Page"));
    EXPECT_TRUE(page.has_type("Page"));
    EXPECT_EQ(*page.get_type(), "Page");
    auto missing = page.get("Length");
    EXPECT_EQ(missing.error().message(), "missing required dictionary key \"Length\"");
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one. In the message the byte FF, invalid in UTF-8, appears as the replacement character
    // U+FFFD, encoded EF BF BD.
    auto bad = page.get(std::string("a\xFF" "b"));
    EXPECT_EQ(bad.error().message(), "missing required dictionary key \"a\xEF\xBF\xBD" "b\"");
}

TEST(CarbelObject, StreamLength) {
    Dictionary d;
    d.insert("Length", Object(99));
    d.insert("Filter", Object::name("X"));
    // The constructor sets Length from the data: the wrong 99 becomes 12 in its old position,
    // ahead of Filter.
    Stream s(d, Bytes(12, 'a'));
    EXPECT_EQ(keys(s.dictionary), (std::vector<std::string>{"Length", "Filter"}));
    EXPECT_EQ(**s.dictionary.get("Length"), Object(12));
    EXPECT_TRUE(s.compressible);
    EXPECT_FALSE(s.content_offset);
    Stream t;
    t.dictionary.insert("A", Object(1));
    // With no Length yet, set_content appends one; a default-built stream starts without it, which
    // is why A comes first.
    t.set_content(Bytes(3, 'b'));
    EXPECT_EQ(keys(t.dictionary), (std::vector<std::string>{"A", "Length"}));
}

// Stream data over a shared buffer: a copy of the stream shares the range
// (no byte copied) and keeps the buffer alive; replacing one copy's data
// leaves the other's; equality compares bytes, wherever they lie.
TEST(CarbelObject, StreamDataShareTheirBuffer) {
    // The buffer holds abcabcx. Bytes 0 to 2 and 3 to 5 are equal but lie apart, and bytes 4 to 6
    // read bcx, so the comparisons below can tell equal content from equal address.
    auto file = std::make_shared<const Bytes>(Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'x'});
    // A weak pointer sees the buffer's end without keeping it alive. The span all owns nothing
    // either, so the SharedBytes are what hold the buffer once file is reset.
    const std::weak_ptr<const Bytes> watch = file;
    const std::span<const std::uint8_t> all(*file);
    Object a(Stream(Dictionary(), SharedBytes(file, all.subspan(0, 3))));
    Object b = a;
    EXPECT_EQ(b.get_if<Stream>()->content.data(), file->data());
    EXPECT_EQ(a, Object(Stream(Dictionary(), SharedBytes(file, all.subspan(3, 3)))));
    EXPECT_EQ(a, Object(Stream(Dictionary(), Bytes{'a', 'b', 'c'})));
    EXPECT_NE(a, Object(Stream(Dictionary(), SharedBytes(file, all.subspan(4, 3)))));
    EXPECT_EQ(**a.get_if<Stream>()->dictionary.get("Length"), Object(3));
    file.reset();
    EXPECT_FALSE(watch.expired());
    // From here b has data of its own and a is the last holder of the buffer, so clearing a must
    // release it.
    b.get_if<Stream>()->set_content(Bytes{9});
    EXPECT_EQ(a.get_if<Stream>()->content, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(b.get_if<Stream>()->content, (Bytes{9}));
    a = Object();
    EXPECT_TRUE(watch.expired());
    // Data of their own, and none.
    EXPECT_TRUE(SharedBytes(Bytes{}).empty());
    EXPECT_FALSE(SharedBytes(Bytes{}).owner());
    EXPECT_EQ(SharedBytes(), SharedBytes(Bytes{}));
}

// Streams are held on the heap: copies stay deep and independent, comparison
// stays by value, and the stream reads back through every typed access.
TEST(CarbelObject, StreamsCopyDeeplyAndCompareByValue) {
    Dictionary d;
    d.insert("Filter", Object::name("FlateDecode"));
    Object a(Stream(d, Bytes{1, 2, 3}));
    Object b = a;
    ASSERT_TRUE(b.get_if<Stream>());
    // The two stream objects differ in address, so a change through one pointer cannot show in the
    // other, though the values compare equal.
    EXPECT_NE(a.get_if<Stream>(), b.get_if<Stream>());
    EXPECT_EQ(a, b);
    b.get_if<Stream>()->set_content(Bytes{9});
    EXPECT_NE(a, b);
    EXPECT_EQ(a.get_if<Stream>()->content, (Bytes{1, 2, 3}));
    a = b;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.type(), Object::Type::Stream);
    EXPECT_EQ(a.type_name(), "Stream");
    Object c = std::move(a);
    EXPECT_EQ(c.get_if<Stream>()->content, (Bytes{9}));
    const Object& cc = c;
    // The two entries are Filter and the Length that the constructor added; d itself has only
    // Filter.
    EXPECT_EQ((*cc.as_stream())->dictionary.size(), 2u);
    EXPECT_FALSE(cc.get_if<Dictionary>());
    EXPECT_FALSE(Object(d).get_if<Stream>());
    Array arr{c, Object(1)};
    Array arr2 = arr;
    EXPECT_EQ(arr, arr2);
}

TEST(CarbelObject, ErrorMessages) {
    // Messages are compared character by character. Some kinds put their detail into the text, as
    // IndirectObject does with 17; others leave it out, so InvalidOffset with 5 reads just
    // "invalid byte offset". Rewording a message means changing its row here.
    const std::vector<std::pair<Error, std::string>> cases = {
        {Error::text(K::Unimplemented, "x"),
         "missing feature of carbel: x; please open an issue at " + std::string(carbel::error::kIssueTracker) +
             " to let the developers know of your usecase"},
        {Error::dict_type("Page", "Pages"), "dictionary has wrong type: "},
        {Error::simple(K::AlreadyEncrypted), "PDF document is already encrypted"},
        {Error::simple(K::CharacterEncoding), "invalid character encoding"},
        {Error::parse(carbel::error::ParseErrorKind::InvalidXref), "couldn't parse input"},
        {Error::decryption(encryption::DecryptionError::Padding), "decryption error"},
        {Error::text(K::InvalidInlineImage, "a"), "invalid inline image: a"},
        {Error::text(K::InvalidOutline, "a"), "invalid document outline: a"},
        {Error::text(K::InvalidStream, "a"), "invalid stream: a"},
        {Error::text(K::InvalidObjectStream, "a"), "invalid object stream: a"},
        {Error::number(K::InvalidOffset, 5), "invalid byte offset"},
        {Error::text(K::IO, "x"), "IO error"},
        {Error::simple(K::NoOutline), "PDF document does not have an outline"},
        {Error::simple(K::NotEncrypted), "PDF document is not encrypted"},
        {Error::simple(K::InvalidPassword), "invalid password for encrypted PDF"},
        {Error::simple(K::MissingXrefEntry), "missing xref entry"},
        {Error::id(K::ObjectNotFound, {4, 2}), "object ID 4 2 not found"},
        {Error::id(K::ReferenceCycle, {4, 2}), "reference cycle with object ID 4 2"},
        {Error::number(K::PageNumberNotFound, 3), "page number not found"},
        {Error::text(K::NumericCast, "t"), "numberic type cast failed: t"},
        {Error::simple(K::ReferenceLimit), "dereferencing object reached limit, may indicate a reference cycle"},
        {Error::simple(K::RecursionLimit),
         "object graph traversal reached the nesting-depth limit, may indicate a reference cycle"},
        {Error::simple(K::TextStringDecode), "decoding text string failed"},
        {Error::xref(carbel::error::XrefErrorKind::Start), "failed parsing cross reference table"},
        {Error::number(K::IndirectObject, 17), "invalid indirect object at byte offset 17"},
        {Error::simple(K::ObjectIdMismatch), "found object ID does not match expected object ID"},
        {Error::text(K::Syntax, "s"), "syntax error in content stream: s"},
        {Error::text(K::ToUnicodeCMap, "s"), "failed parsing ToUnicode CMap"},
        {Error::text(K::TryFromInt, "s"), "converting integer"},
        {Error::text(K::UnsupportedSecurityHandler, "Foo"), "unsupported security handler"},
        {Error::encoding_code(-3), "invalid encoding difference code: -3"},
        {Error::text(K::InvalidEncodingDifferenceGlyph, "g"), "invalid encoding difference glyph name: g"},
    };
    for (const auto& [e, m] : cases) EXPECT_EQ(e.message(), m);
}

TEST(CarbelObject, PackedBytesInPlaceAndOnTheHeap) {
    // Checked at compile time: a field that makes either type larger stops the build.
    static_assert(sizeof(Object) == 16 && sizeof(DictEntry) == 24);
    // Lengths run from 0 to 20 one by one, then 57, 94 and so on to 279. Twenty is more than the
    // 16 bytes of a whole Object, so the single steps cross the point where bytes no longer fit in
    // place.
    for (std::size_t n = 0; n <= 300; n += n < 20 ? 1 : 37) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
        const Object name = Object::name(text);
        EXPECT_EQ(*name.as_name(), text);
        EXPECT_EQ(name.get_if<Name>()->bytes.on_heap(), n > NameBytes::kInPlace) << n;
        for (auto form : {StringForm::Literal, StringForm::Hexadecimal}) {
            Object s = Object::string(text, form);
            EXPECT_EQ(s.get_if<String>()->form(), form);
            const auto span = *s.as_str();
            EXPECT_EQ(std::string(span.begin(), span.end()), text);
            Object copy = s;
            EXPECT_EQ(copy, s);
            Object moved = std::move(copy);
            EXPECT_EQ(moved, s);
            // A moved-from object is a null, not merely unspecified, so it can still be read and
            // compared.
            EXPECT_EQ(copy.type(), Object::Type::Null);
            // Replacing the bytes keeps the form.
            const std::vector<std::uint8_t> other(n + 3, 0xFF);
            // Three bytes more than before, so some lengths go from in place to the heap in this
            // call; the form has to survive that change too.
            moved.get_if<String>()->bytes.assign(other.data(), other.size());
            EXPECT_EQ(moved.get_if<String>()->form(), form);
            EXPECT_EQ(moved.get_if<String>()->bytes, other);
            EXPECT_NE(moved, s);
        }
        // The form is part of the value: equal bytes written as literal and as hexadecimal compare
        // unequal, even when empty.
        EXPECT_NE(Object::string(text, StringForm::Literal), Object::string(text, StringForm::Hexadecimal));
        Key k(text);
        EXPECT_EQ(k.view(), text);
        EXPECT_EQ(k.on_heap(), n > Key::kInPlace);
        Key k2 = k;
        EXPECT_EQ(k2, k);
        k2 = std::move(k);
        EXPECT_EQ(k2.view(), text);
        // A moved-from key is left empty, whether its bytes were in place or on the heap.
        EXPECT_TRUE(k.empty());
    }
}

TEST(CarbelObject, WellKnownNamesAreShared) {
    const Object a = Object::name("BitsPerComponent"), b = Object::name("BitsPerComponent");
    EXPECT_TRUE(a.get_if<Name>()->bytes.shared());
    // Equal data pointers show that both names refer to one stored copy. One more letter, as
    // below, and the name is no longer a well-known one.
    EXPECT_EQ(a.get_if<Name>()->bytes.data(), b.get_if<Name>()->bytes.data());
    EXPECT_FALSE(Object::name("BitsPerComponentX").get_if<Name>()->bytes.shared());
    Dictionary d;
    d.insert("BitsPerComponent", Object(8));
    EXPECT_TRUE(d.entries()[0].key.shared());
    EXPECT_EQ(**d.get("BitsPerComponent"), Object(8));
    // A string with a well-known name's bytes is still its own.
    EXPECT_TRUE(Object::string("BitsPerComponent").get_if<String>()->bytes.on_heap());
}

TEST(CarbelObject, ArrayAndDictionaryBlocks) {
    Array a;
    for (int i = 0; i < 100; ++i) a.push_back(Object(i));
    EXPECT_EQ(a.size(), 100u);
    EXPECT_EQ(a[99], Object(99));
    // Shrinking may move the elements to another block, so pointers into the array should not be
    // kept across it.
    a.shrink_to_fit();
    EXPECT_EQ(a.back(), Object(99));
    int expect = 99;
    for (auto it = a.rbegin(); it != a.rend(); ++it) EXPECT_EQ(*it, Object(expect--));
    // Assigning an array its own element (an array inside it).
    Array outer{Object(Array{Object(1), Object::name("inner")}), Object(2)};
    // The explicit Array(...) copies the inner array first. The assignment then frees the old
    // elements, the inner array among them, when nothing depends on them any more.
    outer = Array(*outer[0].get_if<Array>());
    EXPECT_EQ(outer, (Array{Object(1), Object::name("inner")}));
    Object holder(Array{Object(Array{Object(7)})});
    // Here no copy is made: the source lies inside the very array that the assignment releases, so
    // its value has to be taken out before the old content goes.
    holder = std::move((*holder.get_if<Array>())[0]);
    EXPECT_EQ(holder, Object(Array{Object(7)}));

    // Growth past the index threshold, removals and copies keep every key found.
    Dictionary d;
    for (int i = 0; i < 200; ++i) d.insert(fmt::format("key{}", i), Object(i));
    // Removes 67 of the 200 keys, 0 to 198 in steps of 3. The last entries keep moving into gaps,
    // so the lookups below also cover keys that changed slot.
    for (int i = 0; i < 200; i += 3) ASSERT_TRUE(d.remove(fmt::format("key{}", i)));
    Dictionary copy = d;
    d.shrink_to_fit();
    for (const Dictionary* x : {&d, &copy})
        for (int i = 0; i < 200; ++i) {
            const Object* v = x->find(fmt::format("key{}", i));
            if (i % 3 == 0) {
                EXPECT_FALSE(v) << i;
            } else {
                ASSERT_TRUE(v) << i;
                EXPECT_EQ(*v, Object(i));
            }
        }
    EXPECT_EQ(copy, d);
    // key1 was not among those removed, so this replaces a value, and the copy must not see it.
    d.insert("key1", Object::name("again"));
    EXPECT_EQ(*d.find("key1"), Object::name("again"));
    EXPECT_NE(copy, d);
    // An indexed dictionary shrunk back to a few entries: copies and
    // shrinking drop the index, lookups still find every key.
    Dictionary few;
    for (int i = 0; i < 40; ++i) few.insert(fmt::format("LongerKeyName{}", i), Object(i));
    for (int i = 0; i < 30; ++i) few.remove(fmt::format("LongerKeyName{}", i));
    Dictionary few_copy = few;
    few.shrink_to_fit();
    for (const Dictionary* x : {&few, &few_copy}) {
        EXPECT_EQ(x->size(), 10u);
        for (int i = 30; i < 40; ++i) EXPECT_EQ(*x->find(fmt::format("LongerKeyName{}", i)), Object(i));
        EXPECT_FALSE(x->find("LongerKeyName3"));
    }
    // Adding an entry has to work too once the copy has done without an index.
    few_copy.insert("Again", Object(1));
    EXPECT_EQ(*few_copy.find("Again"), Object(1));
    // A dictionary assigned from a value inside it.
    Object nested(Dictionary{});
    nested.get_if<Dictionary>()->insert("Inner", Object(Dictionary{}));
    nested.get_if<Dictionary>()->find_mut("Inner")->get_if<Dictionary>()->insert("X", Object(1));
    // The inner value is moved out to an object of its own first, so replacing nested can destroy
    // the outer dictionary without losing it.
    Object inner = std::move(*nested.get_if<Dictionary>()->find_mut("Inner"));
    nested = std::move(inner);
    EXPECT_EQ(**nested.get_if<Dictionary>()->get("X"), Object(1));
}

TEST(CarbelRecords, FlatTables) {
    // Out-of-order and repeated inserts: the later entry wins, reads see order.
    xref::Xref t;
    for (std::uint32_t n : {50u, 10u, 30u, 10u, 70u, 20u, 70u})
        t.insert(n, xref::InUse{n * 100 + static_cast<std::uint32_t>(t.entries.size()), 0});
    std::vector<std::uint32_t> numbers;
    for (const auto& [n, e] : t.entries) numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{10, 20, 30, 50, 70}));
    t.insert(10, xref::Compressed{9, 1});
    EXPECT_EQ(std::get<xref::Compressed>(t.entries.at(10)).container, 9u);
    EXPECT_EQ(t.entries.rbegin()->first, 70u);
    EXPECT_FALSE(t.entries.contains(40));
    // The size is one more than the highest number, 70, and not the count of entries, which is 5.
    EXPECT_EQ(t.size, 71u);
    // Merging: present entries win, hidden numbers stay out.
    xref::Xref older;
    for (std::uint32_t n : {5u, 10u, 40u, 60u}) older.insert(n, xref::InUse{1, 0});
    // 5 and 40 are added, 10 keeps its Compressed entry, and 60 stays out because the list hides
    // it, though nothing here has that number.
    t.merge(std::move(older), std::vector<std::uint32_t>{60});
    numbers.clear();
    for (const auto& [n, e] : t.entries) numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{5, 10, 20, 30, 40, 50, 70}));
    EXPECT_TRUE(std::holds_alternative<xref::Compressed>(t.entries.at(10)));

    // The object table: map-like calls, merges with either precedence.
    document::ObjectTable table;
    table.insert_or_assign(ObjectId{3, 0}, Object(3));
    table.try_emplace(ObjectId{1, 0}, Object(1));
    // try_emplace leaves a present row as it is and reports false; insert_or_assign and assignment
    // through the brackets are the calls that set a value.
    EXPECT_FALSE(table.try_emplace(ObjectId{1, 0}, Object(9)).second);
    table[ObjectId{2, 0}] = Object(2);
    EXPECT_EQ(table.begin()->first, (ObjectId{1, 0}));
    EXPECT_EQ(table.rbegin()->first, (ObjectId{3, 0}));
    std::vector<document::ObjectTable::Row> more;
    more.emplace_back(ObjectId{2, 0}, Object(20));
    more.emplace_back(ObjectId{4, 0}, Object(40));
    document::ObjectTable keep = table;
    // Takes a copy of the rows because they are merged a second time below. The flag picks the
    // winner for an ID in both tables: with false object 2 stays 2, with true it becomes 20.
    keep.merge(std::vector<document::ObjectTable::Row>(more), false);
    EXPECT_EQ(keep.at(ObjectId{2, 0}), Object(2));
    table.merge(std::move(more), true);
    EXPECT_EQ(table.at(ObjectId{2, 0}), Object(20));
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table.erase(ObjectId{1, 0}), 1u);
    EXPECT_FALSE(table.contains(ObjectId{1, 0}));
    // Reading an absent row with at throws and does not create it.
    EXPECT_THROW(table.at(ObjectId{1, 0}), std::out_of_range);
}

TEST(CarbelRecords, NewDocumentAndTables) {
    document::Document d;
    EXPECT_EQ(d.pdf_version, "1.4");
    EXPECT_EQ(d.binary_marker, (std::vector<std::uint8_t>{0xBB, 0xAD, 0xC0, 0xDE}));
    EXPECT_TRUE(d.objects.empty());
    EXPECT_TRUE(d.trailer.empty());
    EXPECT_EQ(d.cross_reference.form, xref::XrefForm::Stream);
    EXPECT_EQ(d.cross_reference.size, 0u);

    xref::Xref t;
    t.insert(7, xref::InUse{10, 0});
    t.insert(7, xref::InUse{20, 1});
    EXPECT_EQ(std::get<xref::InUse>(t.entries.at(7)).offset, 20u);
    EXPECT_EQ(t.size, 8u);
    // One more than this number would wrap to 0 in 32 bits, so the size stops at the maximum.
    t.insert(UINT32_MAX, xref::Compressed{1, 0});
    EXPECT_EQ(t.size, UINT32_MAX);

    xref::Xref a, b;
    a.insert(3, xref::InUse{1, 0});
    b.insert(3, xref::InUse{2, 0});
    b.insert(9, xref::InUse{3, 0});
    a.merge(std::move(b));
    EXPECT_EQ(std::get<xref::InUse>(a.entries.at(3)).offset, 1u);
    EXPECT_TRUE(a.entries.contains(9));
    // The merge brought in entry 9 but left the size at 4, that is 3 + 1, so after a merge the
    // size need not cover every entry.
    EXPECT_EQ(a.size, 4u);
}

}  // namespace
}  // namespace carbel::object
