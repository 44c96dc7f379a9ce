// Dictionaries: checking, the key index, typed getters with references, and
// the per-document cache.
#include <gtest/gtest.h>

#include <string>

#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::object {
namespace {

using testing::bytes_of;
using testing::TestDoc;
using testing::text_of;

// Reads one dictionary from the start of `s`; nothing when `Dict::read` refuses it. The index
// holds offsets into the text, so keep the text in a named string that outlives the Dict. Without
// a context the dictionary is detached.
std::optional<Dict> dict_of(const std::string& s, const ReaderContext& c = {}) {
    Reader r(bytes_of(s));
    return Dict::read(r, c);
}

TEST(Dicts, DuplicatesStrayTokensAndMissingValues) {
    // The later of two equal keys wins, and the key is listed once.
    std::string dup = "<</A 1 /A 2>>";
    auto d = dict_of(dup);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get<std::int32_t>("A"), 2);
    EXPECT_EQ(d->keys().size(), 1u);
    // A token standing where a key belongs is skipped, and reading goes on with the next key.
    std::string stray = "<< 1 /A 2 >>";
    EXPECT_EQ(dict_of(stray)->get<std::int32_t>("A"), 2);
    // A key with no value before the closing brackets refuses the whole dictionary, not just that
    // entry.
    std::string no_value = "<</A>>";
    EXPECT_FALSE(dict_of(no_value));
    std::string name_value = "<</A /B>>";
    EXPECT_TRUE(dict_of(name_value)->get<Name>("A")->is("B"));
    // No R follows `1 0`, so this is no reference: the value is 1 and the 0 is skipped as a stray
    // token.
    std::string two_ints = "<</A 1 0>>";
    auto t = dict_of(two_ints);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->get<std::int32_t>("A"), 1);
    std::string empty = "<<>>";
    auto e = dict_of(empty);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->keys().empty());
    // The inline image form has no opening brackets and is stricter: a leading number, skipped in
    // the form above, makes it fail, with the reader still at position 0.
    Reader inline_number(bytes_of("1 /A 2 ID"));
    EXPECT_FALSE(Dict::read_inline_image(inline_number));
    EXPECT_EQ(inline_number.pos, 0u);
}

// A getter gives a value only when the stored type is the one asked for. A null entry still counts
// as present: it reads as an Object holding Null, while the typed getters for it give nothing.
TEST(Dicts, NoCoercionAndNull) {
    std::string s = "<</N 5 /K /Name /Z null /S (text) /B true /R [1 2] /D <</X 1>>>>";
    auto d = dict_of(s);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->get<Name>("N"));
    EXPECT_FALSE(d->get<std::int32_t>("K"));
    EXPECT_FALSE(d->get<Array>("D"));
    EXPECT_FALSE(d->get<Dict>("R"));
    EXPECT_TRUE(d->get<Object>("Z")->is<Null>());
    EXPECT_FALSE(d->get<std::int32_t>("Z"));
    EXPECT_FALSE(d->get<Name>("Z"));
    EXPECT_TRUE(d->contains_key("Z"));
    EXPECT_EQ(text_of(d->get<String>("S")->bytes()), "text");
    EXPECT_EQ(d->get<bool>("B"), true);
    EXPECT_EQ(d->get<Dict>("D")->get<std::int32_t>("X"), 1);
    // A default-made Dict has no text behind it and must answer like an empty one.
    Dict none;
    EXPECT_FALSE(none.get<Object>("A"));
    EXPECT_FALSE(none.contains_key("A"));
    EXPECT_TRUE(none.keys().empty());
}

TEST(Dicts, EmptyKey) {
    // A slash followed by white space is a name of length zero, and it works as a key like any
    // other.
    std::string s = "<</ 1 /A /B>>";
    auto d = dict_of(s);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get<std::int32_t>(""), 1);
    EXPECT_TRUE(d->get<Name>("A")->is("B"));
    EXPECT_FALSE(Dict().get<Object>(""));
}

TEST(Dicts, EscapedKeys) {
    // `#79` is the hex escape for `y`, so the key is indexed as `Type`. Lookups compare decoded
    // names; the spelling in the file finds nothing.
    std::string s = "<</T#79pe /X>>";
    auto d = dict_of(s);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->get<Name>("Type")->is("X"));
    EXPECT_FALSE(d->get<Name>("T#79pe"));
}

// Makes keys whose value is their own number, so a test can work out the expected value: n = 2
// gives `<</K0 0 /K1 1 >>`.
std::string dict_with_keys(int n) {
    std::string s = "<<";
    for (int k = 0; k < n; ++k) s += "/K" + std::to_string(k) + " " + std::to_string(k) + " ";
    return s + ">>";
}

TEST(Dicts, EagerIndexUpTo32KeysLazyBeyond) {
    // 32 and 33 sit on the two sides of the switch between index kinds; the results must not show
    // which one was used. `K` plus n is the first key that does not exist.
    for (int n : {32, 33, 1000}) {
        std::string s = dict_with_keys(n);
        auto d = dict_of(s);
        ASSERT_TRUE(d) << n;
        for (int k = 0; k < n; k += 7) EXPECT_EQ(d->get<std::int32_t>("K" + std::to_string(k)), k) << n;
        EXPECT_EQ(d->keys().size(), static_cast<std::size_t>(n));
        EXPECT_FALSE(d->get<std::int32_t>("K" + std::to_string(n)));
    }
    // The lazy index gives the same offsets as the eager one would.
    std::string s = dict_with_keys(40) + " ";
    auto d = dict_of(s);
    const auto* index = d->offsets();
    ASSERT_TRUE(index);
    // The offset has to point at the value, not the key: for `/K39 39` it is where the second 39
    // starts, so the digits there equal the key without its K.
    index->for_each([&](std::string_view key, std::size_t offset) {
        std::string value = key.substr(1).data();
        value = std::string(key.substr(1));
        EXPECT_EQ(s.compare(offset, value.size(), value), 0) << key;
    });
}

// Asks for the last and the first key, so an index that stopped short at either end of a very long
// dictionary would show.
TEST(Dicts, HundredThousandKeys) {
    std::string s = dict_with_keys(100'000);
    auto d = dict_of(s);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get<std::int32_t>("K99999"), 99999);
    EXPECT_EQ(d->get<std::int32_t>("K0"), 0);
}

TEST(Dicts, ReferencesThroughTheStore) {
    // A leads straight to an integer, B through object 2 to the string in object 3, and C to an
    // object that was not added. D reaches the same integer as A but is asked for as a Name, so
    // the type rule holds after resolving too.
    TestDoc doc;
    doc.obj(1, "7");
    doc.obj(2, "3 0 R");
    doc.obj(3, "(three)");
    auto store = doc.store();
    auto c = testing::context_of(store);
    std::string s = "<</A 1 0 R /B 2 0 R /C 9 0 R /D 1 0 R>>";
    auto d = dict_of(s, c);
    ASSERT_TRUE(d);
    // `get_raw` reports the reference itself, where `get` follows it to the value.
    auto raw = d->get_raw<std::int32_t>("A");
    ASSERT_TRUE(raw && raw->is_ref);
    EXPECT_EQ(raw->ref, (ObjRef{1, 0}));
    EXPECT_EQ(d->get<std::int32_t>("A"), 7);
    EXPECT_EQ(text_of(d->get<String>("B")->bytes()), "three");
    EXPECT_FALSE(d->get<std::int32_t>("C"));
    EXPECT_FALSE(d->get<Name>("D"));
    // Detached: references lead nowhere.
    auto detached = dict_of(s);
    EXPECT_FALSE(detached->get<std::int32_t>("A"));
}

// Objects 1 .. n-1 each hold only a reference to the next; object n is a
// dictionary.
TestDoc chain(int links) {
    TestDoc doc;
    for (int k = 1; k <= links; ++k) doc.obj(k, std::to_string(k + 1) + " 0 R");
    doc.obj(links + 1, "<</V 1>>");
    return doc;
}

TEST(Dicts, ThirtyThreeFetchesPerResolution) {
    // The getter's reference reaches object 1; 32 references to follow.
    auto ok = chain(32).store();
    std::string s = "<</P 1 0 R>>";
    auto d = dict_of(s, testing::context_of(ok));
    EXPECT_TRUE(d->get<Dict>("P"));
    auto too_long = chain(33).store();
    auto e = dict_of(s, testing::context_of(too_long));
    EXPECT_FALSE(e->get<Dict>("P"));
    // An object that refers to itself has to end in nothing as well, rather than loop.
    TestDoc self;
    self.obj(5, "5 0 R");
    auto loop = self.store();
    std::string l = "<</P 5 0 R>>";
    EXPECT_FALSE(dict_of(l, testing::context_of(loop))->get<Dict>("P"));
}

// Each call builds the same bytes, so two results differ only in their address.
std::string large_dict() {
    std::string s = "<</Type /Font /Widths [";
    while (s.size() < 2000) s += "500 ";
    return s + "]>>";
}

TEST(DictCache, SecondReadAtTheSameAddressShares) {
    TestDoc doc;
    auto store = doc.store();
    auto c = testing::context_of(store);
    std::string s = large_dict();
    auto first = dict_of(s, c);
    auto second = dict_of(s, c);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->shares_index_with(*second));
    // Equal text is not enough for sharing: the copy lies at another address and gets an index of
    // its own.
    std::string copy = s;
    auto elsewhere = dict_of(copy, c);
    EXPECT_FALSE(first->shares_index_with(*elsewhere));
    // Detached reads and reads inside content are never cached.
    auto d1 = dict_of(s), d2 = dict_of(s);
    EXPECT_FALSE(d1->shares_index_with(*d2));
    auto in_content = reader::ReaderContext::make(store, true);
    std::string other = large_dict() + " ";
    auto c1 = dict_of(other, in_content), c2 = dict_of(other, in_content);
    EXPECT_FALSE(c1->shares_index_with(*c2));
    // A changed text at a cached address is parsed again.
    std::string mutable_text = large_dict();
    auto m1 = dict_of(mutable_text, c);
    // Index 9 is the F of `/Font` (`<</Type /` takes 0 to 8), so the length and address stay the
    // same and only the content differs.
    mutable_text[9] = 'G';
    auto m2 = dict_of(mutable_text, c);
    ASSERT_TRUE(m2);
    EXPECT_FALSE(m1->shares_index_with(*m2));
    EXPECT_TRUE(m2->get<Name>("Type")->is("Gont"));
}

TEST(DictCache, EntryAndByteLimits) {
    TestDoc doc;
    auto store = doc.store();
    auto c = testing::context_of(store);
    // All the texts exist before the first read, so none of them moves while its address is in the
    // cache.
    std::vector<std::string> texts(258, large_dict());
    std::vector<Dict> firsts;
    for (auto& t : texts) firsts.push_back(*dict_of(t, c));
    for (std::size_t k = 0; k < texts.size(); ++k) {
        auto again = dict_of(texts[k], c);
        // A full cache takes no new entries and drops no old ones: the texts read before the limit
        // still share, the later ones are parsed each time.
        EXPECT_EQ(firsts[k].shares_index_with(*again), k < dict::DICT_CACHE_MAX_ENTRIES) << k;
    }
    TestDoc doc2;
    auto store2 = doc2.store();
    auto c2 = testing::context_of(store2);
    std::string big = "<</Data <";
    // With the 12 characters around the digits the text is 88 bytes below the limit. It must be
    // read first, so that the small dictionary of over 2000 bytes no longer fits.
    big += std::string(dict::DICT_CACHE_MAX_BYTES - 100, '0');
    big += ">>>";
    std::string small = large_dict();
    auto b1 = dict_of(big, c2);
    auto s1 = dict_of(small, c2);
    EXPECT_TRUE(b1->shares_index_with(*dict_of(big, c2)));
    EXPECT_FALSE(s1->shares_index_with(*dict_of(small, c2)));
}

TEST(DictCache, StrayTokensAreNotOffered) {
    TestDoc doc;
    auto store = doc.store();
    auto c = testing::context_of(store);
    // Puts a stray 1 in front of the first key. The dictionary still reads, but two reads at one
    // address do not share an index.
    std::string s = "<< 1 " + large_dict().substr(2);
    auto a = dict_of(s, c), b = dict_of(s, c);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->shares_index_with(*b));
}

}  // namespace
}  // namespace lurra_syntax::object
