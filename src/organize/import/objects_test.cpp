/*
 * Runs reachable and import_value on small hand-made documents whose object numbers are picked by
 * the tests. Limits are probed on both sides, at the exact value and one past it, and refusals are
 * compared with the full message text. The import test then follows the references of the copied
 * value through the target to see which objects were kept.
 */
#include "organize/import/objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "organize/test_fixture.h"

namespace dovel_organize::import {
namespace objects_test {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using fixture::Doc;
using fixture::parse;

ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

const std::string kRefused =
    "it uses more than {} objects or {} MB of fonts, images and other data; copy fewer objects at a time";

// Each replace consumes the first "{}" still left, so the object count has to go in before the
// megabytes.
std::string refused(std::uint64_t objects, std::uint64_t mb) {
    std::string s = kRefused;
    s.replace(s.find("{}"), 2, std::to_string(objects));
    s.replace(s.find("{}"), 2, std::to_string(mb));
    return s;
}

TEST(Reachable, ObjectLimitIsInclusive) {
    Doc d;
    Array refs;
    // 20001 objects, numbered 10 to 20010. `first` drops the last reference and so sits exactly on
    // the limit of 20000, while `refs` is one over.
    for (std::uint32_t i = 0; i < 20001; ++i) {
        d.put(10 + i, "1");
        refs.emplace_back(R(10 + i));
    }
    Array first(refs.begin(), refs.end() - 1);
    auto ok = reachable(d.doc, Object(std::move(first)), 20000, 268435456);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->size(), 20000u);
    auto over = reachable(d.doc, Object(std::move(refs)), 20000, 268435456);
    ASSERT_FALSE(over);
    // The byte limit is shown in megabytes: 268435456 / 1048576 = 256.
    EXPECT_EQ(over.error().message(), refused(20000, 256));
}

TEST(Reachable, BytesAsStoredCyclesAndMissingObjects) {
    Doc d;
    d.put(1, "<< /B 2 0 R >>").put(2, "<< /A 1 0 R /Gone 99 0 R >>");
    // Objects 1 and 2 point at each other, so the walk ends only if it remembers what it has met.
    // Object 99 doesn't exist and is still listed.
    auto cycle = reachable(d.doc, Object(R(1)), 10, 10);
    ASSERT_TRUE(cycle);
    auto refs = *cycle;
    std::sort(refs.begin(), refs.end(), [](ObjRef a, ObjRef b) { return a.num < b.num; });
    EXPECT_EQ(refs, (std::vector<ObjRef>{R(1), R(2), R(99)}));

    // 1,000 stored bytes count 1,000, whatever they decode to.
    d.stream(5, "<< /Filter /FlateDecode >>", std::string(1000, 'x'));
    EXPECT_TRUE(reachable(d.doc, Object(R(5)), 10, 1000));
    auto over = reachable(d.doc, Object(R(5)), 10, 999);
    ASSERT_FALSE(over);
    // A limit of 999 bytes is less than one megabyte and is shown as 0.
    EXPECT_EQ(over.error().message(), refused(10, 0));
}

TEST(Reachable, DeepNestingCostsNoStack) {
    Doc d;
    d.put(3, "null");
    Object deep = parse("1");
    for (int i = 0; i < 20000; ++i) {
        Array wrap;
        wrap.push_back(std::move(deep));
        deep = Object(std::move(wrap));
    }
    // Built by moves: a braced list would copy the nested value level by level.
    Array outer;
    outer.push_back(std::move(deep));
    outer.push_back(Object(R(3)));
    // Object 3 comes after the 20000 nested arrays, so it is found only once the walk has got
    // through them. Direct arrays don't count as objects: the limit here is 5.
    auto r = reachable(d.doc, Object(std::move(outer)), 5, 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<ObjRef>{R(3)}));
}

TEST(ImportValue, MergesWithEqualObjectsAlreadyThere) {
    Doc s;
    s.put(4, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor 5 0 R >>");
    s.put(5, "<< /Type /FontDescriptor /FontName /Arial /FontFile2 6 0 R >>");
    s.stream(6, "<< /Length1 4 >>", "font");
    Doc t = fixture::pages_doc(1);
    // Same dictionary and same bytes as the source's object 6, so the imported descriptor must end
    // up pointing at 40.
    t.stream(40, "<< /Length1 4 >>", "font");
    const auto before = t.doc.object_numbers().size();
    auto v = import_value(t.doc, s.doc, Object(R(4)));
    ASSERT_TRUE(v) << v.error().message();
    const auto font = v->as_ref();
    ASSERT_TRUE(font);
    const auto descriptor = fixture::dict_at(t.doc, *font).reference("FontDescriptor");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(fixture::dict_at(t.doc, *descriptor).reference("FontFile2"), std::optional<ObjRef>(R(40)));
    // Font and descriptor added; the duplicate program and the holder freed.
    EXPECT_EQ(t.doc.object_numbers().size(), before + 2);

    // A plain number references nothing; it comes back equal and leaves the target's object count
    // alone.
    auto number = import_value(t.doc, s.doc, Object(7));
    ASSERT_TRUE(number);
    EXPECT_EQ(*number, Object(7));
    EXPECT_EQ(t.doc.object_numbers().size(), before + 2);
}

}  // namespace
}  // namespace objects_test
}  // namespace dovel_organize::import
