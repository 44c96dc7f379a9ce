/*
 * Builds dictionaries one set() at a time or whole through from_pairs, then checks positions,
 * values, typed readers and equality on both sides of the size at which a dictionary gains an
 * index. Many tests start from numbered(n), where entry i has key Ki and value i, so the expected
 * position or value follows from the key until something is removed. The Key tests work without a
 * dictionary and use std::string as the model for bytes, hash, order and joining. The last test
 * brings both together, with keys of mixed length in a dictionary that grows, is copied, moved and
 * thinned out.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "cos/object.h"

namespace dovel_cos::object {
namespace {

std::string key(int i) { return fmt::format("K{}", i); }

Dict numbered(int n) {
    Dict d;
    for (int i = 0; i < n; ++i) d.set(key(i), Object(i));
    return d;
}

// The set() that brings the length from 31 to 32 builds the index. Positions are checked before
// and after it, so lookups without and with the index must give the same answers.
TEST(Dict, IndexBuiltAtThe32ndEntry) {
    Dict d = numbered(31);
    EXPECT_FALSE(d.has_index());
    for (int i = 0; i < 31; ++i) EXPECT_EQ(d.position(key(i)), static_cast<std::size_t>(i));
    d.set(key(31), Object(31));
    EXPECT_TRUE(d.has_index());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(d.position(key(i)), static_cast<std::size_t>(i));
    EXPECT_EQ(d.position("absent"), std::nullopt);
}

// Forty entries mean the index exists, so a replacement must leave both the entry order and the
// index as they were: K7 stays at 7 and the length at 40.
TEST(Dict, ReplaceKeepsPosition) {
    Dict d = numbered(40);
    d.set(key(7), Object::name("X"));
    EXPECT_EQ(d.len(), 40u);
    EXPECT_EQ(d.position(key(7)), 7u);
    EXPECT_TRUE(d.get(key(7))->is_name("X"));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(d.position(key(i)), static_cast<std::size_t>(i));
    d.set(std::string("K3"), Object(99));  // owned key, present
    EXPECT_EQ(d.int_("K3"), 99);
    EXPECT_EQ(d.len(), 40u);
}

// Taking out the first entry moves all the others down by one, the worst case for an index that
// holds positions: K39 goes from 39 to 38. Removing an absent key returns nullopt and changes
// nothing.
TEST(Dict, RemoveRenumbersTheIndex) {
    Dict d = numbered(40);
    auto removed = d.remove(key(0));
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Object(0));
    EXPECT_EQ(d.len(), 39u);
    for (int i = 1; i < 40; ++i) EXPECT_EQ(d.position(key(i)), static_cast<std::size_t>(i - 1));
    EXPECT_EQ(d.position(key(39)), 38u);
    EXPECT_EQ(d.remove("absent"), std::nullopt);
    EXPECT_EQ(d.len(), 39u);
}

// An index, once built, stays even when removals leave no entries; falling below 32 does not drop
// it. The next new key must then start again at position 0.
TEST(Dict, EmptiedIndexedDictKeepsWorking) {
    Dict d = numbered(35);
    for (int i = 0; i < 35; ++i) d.remove(key(i));
    EXPECT_TRUE(d.empty());
    EXPECT_TRUE(d.has_index());
    EXPECT_EQ(d.get(key(3)), nullptr);
    d.set("New", Object(1));
    EXPECT_EQ(d.position("New"), 0u);
    EXPECT_EQ(d.int_("New"), 1);
}

// The second A overwrites the value in the place of the first, so the pairs A=1, B=2, A=3 become
// A=3, B=2.
TEST(Dict, FromPairsKeepsFirstPositionLastValue) {
    std::vector<Dict::Entry> pairs;
    pairs.emplace_back("A", Object(1));
    pairs.emplace_back("B", Object(2));
    pairs.emplace_back("A", Object(3));
    Dict d = Dict::from_pairs(std::move(pairs));
    ASSERT_EQ(d.len(), 2u);
    EXPECT_EQ(d.iter()[0].first, "A");
    EXPECT_EQ(d.iter()[0].second, Object(3));
    EXPECT_EQ(d.iter()[1].first, "B");
}

// from_pairs gives what set() of each pair in turn gives: the same entries
// in the same order, the same index state, every key found where it stands
// and near misses not found.
TEST(Dict, FromPairsIsSetInTurn) {
    // The explicit length 3 keeps the zero byte and what follows it; built from the bare literal,
    // both strings would end after A and be equal.
    const std::string nul("A\0B", 3), nul2("A\0C", 3);
    // The first two differ only in the last of 40 bytes, and the third is a 17-byte prefix of
    // both, so a comparison that stops early would confuse them.
    const std::string long1(40, 'x'), long2 = std::string(39, 'x') + "y", long3(17, 'x');
    std::vector<std::vector<std::string>> cases = {
        {},
        {"A"},
        {"A", "B", "A"},
        {"A", "A"},
        {"", ""},
        {"", "A", ""},
        {"AB", "AC", "BA", "AB"},
        {"Type", "Subtype", "Rect", "C", "IC", "LE", "LL", "L", "P", "Cap", "Contents"},
        {nul, nul2, "A", nul},
        {long1, long2, long3, long1},
        {long1, long2, long3},
    };
    // The index must depend on distinct keys, not on pairs. With n = 31 the repeated K3 makes 32
    // pairs but 31 entries, and set() in turn builds no index for those.
    for (int n : {30, 31, 32, 40}) {
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i) keys.push_back(key(i));
        cases.push_back(keys);
        keys.push_back(key(3));
        cases.push_back(keys);
        // The last key now also stands first, so it must take position 0 yet keep its later value.
        // For n = 31, K30 ends at position 0 with value 31.
        keys.insert(keys.begin(), key(n - 1));
        cases.push_back(keys);
    }
    for (const auto& keys : cases) {
        std::vector<Dict::Entry> pairs;
        Dict want;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The value is the number of the pair, which shows which of several equal keys
            // supplied the value that was kept.
            pairs.emplace_back(keys[i], Object(static_cast<int>(i)));
            want.set(keys[i], Object(static_cast<int>(i)));
        }
        const std::string name = fmt::format("{} keys, first {}", keys.size(), keys.empty() ? "" : keys[0]);
        const Dict got = Dict::from_pairs(std::move(pairs));
        EXPECT_EQ(got, want) << name;
        EXPECT_EQ(got.has_index(), want.has_index()) << name;
        for (const auto& [k, v] : want) {
            ASSERT_NE(got.get(k), nullptr) << name << " " << k;
            EXPECT_EQ(*got.get(k), v) << name << " " << k;
            const auto at = got.position(k);
            ASSERT_TRUE(at.has_value()) << name << " " << k;
            EXPECT_EQ(got.iter()[*at].first, k) << name;
        }
        // Each miss is close to a key in some case: another byte after the zero, another last
        // byte, another second letter, or a shorter prefix.
        for (const std::string& miss : {std::string("A\0D", 3), std::string(39, 'x') + "z", std::string("AD"),
                                        std::string(16, 'x'), std::string("K")})
            EXPECT_FALSE(got.position(miss).has_value()) << name;
    }
}

TEST(Dict, EqualityIsOrderedAndIgnoresIndex) {
    Dict ab, ba;
    ab.set("A", Object(1));
    ab.set("B", Object(2));
    ba.set("B", Object(2));
    ba.set("A", Object(1));
    EXPECT_NE(ab, ba);
    Dict copy = ab;
    EXPECT_EQ(copy, ab);

    // Both hold K0 to K30, but this one reached 31 entries by shrinking from 40 and so still has
    // its index. Equality must look at the entries alone.
    Dict indexed = numbered(40);
    for (int i = 31; i < 40; ++i) indexed.remove(key(i));
    Dict plain = numbered(31);
    EXPECT_TRUE(indexed.has_index());
    EXPECT_FALSE(plain.has_index());
    EXPECT_EQ(indexed, plain);
    // A copy takes over the index state as well, although 31 entries added one by one would not
    // have built an index.
    Dict indexed_copy = indexed;
    EXPECT_TRUE(indexed_copy.has_index());
    EXPECT_EQ(indexed_copy.position(key(30)), 30u);
}

// int_ accepts integers and whole finite reals and clamps reals beyond the 64-bit range to its
// ends. Fractions, infinities, NaN and other kinds give nullopt: the string 12 is not parsed and a
// reference is not followed.
TEST(Dict, IntNameReferenceReaders) {
    const double inf = std::numeric_limits<double>::infinity();
    Dict d;
    d.set("R3", Object(3.0));
    d.set("R35", Object(3.5));
    d.set("NegZero", Object(-0.0));
    d.set("Big", Object(1e300));
    d.set("Small", Object(-1e300));
    d.set("Inf", Object(inf));
    d.set("NaN", Object(std::nan("")));
    d.set("Bool", Object(true));
    d.set("Digits", PdfString::from_bytes("12"));
    d.set("Ref", ObjRef{5, 0});
    d.set("Int", Object(-4));
    EXPECT_EQ(d.int_("R3"), 3);
    EXPECT_EQ(d.int_("R35"), std::nullopt);
    EXPECT_EQ(d.int_("NegZero"), 0);
    EXPECT_EQ(d.int_("Big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(d.int_("Small"), std::numeric_limits<std::int64_t>::min());
    for (const char* k : {"Inf", "NaN", "Bool", "Digits", "Ref", "Absent"}) {
        EXPECT_EQ(d.int_(k), std::nullopt) << k;
    }
    EXPECT_EQ(d.int_("Int"), -4);
    EXPECT_EQ(d.name("Digits"), std::nullopt);
    EXPECT_EQ(d.reference("Int"), std::nullopt);
    EXPECT_EQ(d.reference("Ref"), (ObjRef{5, 0}));
    EXPECT_EQ(d.get("Ref")->as_ref(), (ObjRef{5, 0}));
}

TEST(Dict, KeysAreRawBytes) {
    Dict d;
    d.set("Type", Object(1));
    d.set("type", Object(2));
    d.set("", Object(3));
    d.set(std::string("a\0b", 3), Object(4));
    EXPECT_EQ(d.len(), 4u);
    EXPECT_EQ(d.int_("Type"), 1);
    EXPECT_EQ(d.int_("type"), 2);
    EXPECT_EQ(d.int_(""), 3);
    EXPECT_EQ(d.int_(std::string_view("a\0b", 3)), 4);
    // A lookup that stopped at the zero byte would wrongly match the three-byte key here.
    EXPECT_EQ(d.int_("a"), std::nullopt);
    EXPECT_EQ(d.remove(""), Object(3));
    EXPECT_FALSE(d.contains(""));
    // Writing through the pointer changes the stored value in place, under the same key.
    Object* m = d.get_mut("type");
    *m = Object::name("T");
    EXPECT_EQ(d.name("type"), "T");
}

// Keys of every length about the inline limit and of every kind of byte:
// each holds, copies and moves exactly the bytes it was given.
TEST(Key, HoldsEveryByteOfEveryLength) {
    std::vector<std::string> texts = {"", "A", std::string("\0", 1), std::string("\xff", 1),
                                      std::string("A\0B", 3)};
    // The lengths lie on both sides of 15, of 255 and of 65535, so a length kept in too few bits
    // would show.
    for (std::size_t n : {14u, 15u, 16u, 17u, 31u, 255u, 256u, 70000u}) {
        std::string t(n, '\0');
        // 37 is odd, so any 256 consecutive positions run through all byte values; the longer
        // texts therefore contain every byte, zero included.
        for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>((i * 37 + n) & 0xff);
        texts.push_back(t);
        texts.push_back(std::string(n, '\xff'));
        texts.push_back(std::string(n, '\0'));
    }
    for (const std::string& t : texts) {
        const std::string name = fmt::format("length {}", t.size());
        const Key k(t);
        EXPECT_EQ(k.size(), t.size()) << name;
        EXPECT_EQ(k.empty(), t.empty()) << name;
        EXPECT_EQ(k.view(), t) << name;
        EXPECT_EQ(std::string(k), t) << name;
        EXPECT_TRUE(k == t && t == k && k == std::string_view(t)) << name;
        // A key must hash like a std::string of the same bytes.
        EXPECT_EQ(std::hash<Key>{}(k), std::hash<std::string>{}(t)) << name;
        EXPECT_EQ(fmt::format("{}", k), t) << name;
        std::ostringstream os;
        os << k;
        EXPECT_EQ(os.str(), t) << name;

        Key copy(k);
        EXPECT_EQ(copy.view(), t) << name;
        // Above 15 bytes the copy must have storage of its own; a shared block would tie the two
        // keys' lifetimes together.
        if (t.size() > 15) {
            EXPECT_NE(copy.data(), k.data()) << name << ": a copy of its own";
        }
        Key assigned("other");
        assigned = k;
        EXPECT_EQ(assigned.view(), t) << name;
        // Assigning through a reference makes this a self-assignment, which must not release the
        // bytes before reading them.
        const Key& self = assigned;
        assigned = self;
        EXPECT_EQ(assigned.view(), t) << name;
        // The address is taken before the move, because above 15 bytes the moved key must take
        // over this very block.
        const char* bytes = copy.data();
        Key moved(std::move(copy));
        EXPECT_EQ(moved.view(), t) << name;
        if (t.size() > 15) {
            EXPECT_EQ(moved.data(), bytes) << name << ": moved, not copied";
        }
        // Key promises an empty source after a move, which is more than the standard promises for
        // std::string.
        EXPECT_TRUE(copy.empty()) << name;
        // The target starts with 20 bytes, so the move assignment has to replace a long key with
        // both short and long ones.
        Key target(std::string(20, 'z'));
        target = std::move(moved);
        EXPECT_EQ(target.view(), t) << name;
        EXPECT_TRUE(moved.empty()) << name;

        // Equal only to the same bytes: one byte more, less or changed.
        EXPECT_NE(k, t + "x") << name;
        if (!t.empty()) {
            EXPECT_NE(k, std::string_view(t).substr(0, t.size() - 1)) << name;
            std::string changed = t;
            // Flipping the lowest bit of the last byte gives a different text of the same length,
            // so a length check alone cannot tell them apart.
            changed.back() = static_cast<char>(changed.back() ^ 1);
            EXPECT_NE(k, changed) << name;
            EXPECT_NE(k, Key(changed)) << name;
            EXPECT_EQ(k < Key(changed), t < changed) << name;
        }
    }
}

// Bytes compare as unsigned values, so the byte 0x80 sorts after B, and a prefix sorts first: A
// comes before A followed by a zero byte.
TEST(Key, OrdersAndJoinsAsItsBytes) {
    const std::vector<std::string> texts = {"", "A", "AB", "B", std::string("A\0", 2), "\x80", std::string(16, 'A'),
                                            std::string(15, 'A') + "B"};
    for (const auto& a : texts)
        for (const auto& b : texts) {
            EXPECT_EQ(Key(a) <=> Key(b), a <=> b) << a << " " << b;
            EXPECT_EQ(Key(a) <=> b, a <=> b) << a << " " << b;
            EXPECT_EQ(Key(a) == Key(b), a == b) << a << " " << b;
            EXPECT_EQ(Key(a) + b, a + b);
            EXPECT_EQ(a + Key(b), a + b);
        }
    EXPECT_EQ("/" + Key("Type"), "/Type");
    EXPECT_EQ(Key("Type") + ' ', "Type ");
}

TEST(Dict, EntriesKeepLongAndShortKeysThroughGrowthAndRemoval) {
    // Keys about the inline limit, in a dictionary that grows past the index
    // threshold, is copied, moved and has entries removed.
    std::vector<std::string> keys;
    // The prefix of 10 to 19 letters plus K and the number gives lengths from 12 to 22, on both
    // sides of 15; the number keeps the keys distinct.
    for (int i = 0; i < 40; ++i) keys.push_back(std::string(static_cast<std::size_t>(10 + i % 10), 'k') + key(i));
    Dict d;
    for (std::size_t i = 0; i < keys.size(); ++i) d.set(keys[i], Object(static_cast<int>(i)));
    Dict copy(d);
    Dict moved(std::move(copy));
    ASSERT_EQ(moved.len(), keys.size());
    // Removes 39, 36 and so on down to 0, which is 14 keys and leaves 26.
    for (int i = 39; i >= 0; i -= 3) EXPECT_TRUE(moved.remove(keys[static_cast<std::size_t>(i)]).has_value());
    // Counts the survivors passed so far, which is the position the next one must have: entry 1 at
    // 0, entry 2 at 1, entry 4 at 2.
    std::size_t at = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if ((39 - i) % 3 == 0) {
            EXPECT_FALSE(moved.contains(keys[i])) << keys[i];
            continue;
        }
        ASSERT_LT(at, moved.len());
        EXPECT_EQ(moved.iter()[at].first, keys[i]);
        EXPECT_EQ(moved.int_(keys[i]), static_cast<int>(i)) << keys[i];
        ++at;
    }
    EXPECT_EQ(at, moved.len());
    // The removals were made in a dictionary moved from a copy, so the one first filled must still
    // have all 40 entries.
    EXPECT_EQ(d.len(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(d.int_(keys[i]), static_cast<int>(i)) << keys[i];
}

}  // namespace
}  // namespace dovel_cos::object
