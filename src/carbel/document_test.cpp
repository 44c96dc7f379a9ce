#include "carbel/document.h"

#include <gtest/gtest.h>

namespace carbel::document {
namespace {

using object::Object;
using K = Error::Kind;

Object ref(std::uint32_t n) { return Object(ObjectId{n, 0}); }

Dictionary dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dictionary d;
    for (const auto& [k, v] : entries) d.insert(k, v);
    return d;
}

TEST(CarbelDocument, References) {
    Document d;
    d.objects[{1, 0}] = ref(2);
    d.objects[{2, 0}] = Object(dict({{"A", Object(1)}}));
    d.objects[{3, 0}] = Object(object::Stream());
    EXPECT_TRUE((*d.get_object({1, 0}))->get_if<Dictionary>());
    auto direct = d.dereference(Object(5));
    EXPECT_FALSE(direct->second);
    auto missing = d.dereference(ref(9));
    EXPECT_EQ(missing.error().message(), "object ID 9 0 not found");
    EXPECT_EQ(d.get_dictionary({3, 0}).error().message(),
              "object has wrong type; expected type Dictionary but found type Stream");
    d.objects[{10, 0}] = ref(11);
    d.objects[{11, 0}] = ref(10);
    EXPECT_EQ(d.get_object({10, 0}).error().kind(), K::ReferenceLimit);
    // 128 references resolve, 129 do not.
    Document chain;
    for (std::uint32_t i = 1; i <= 129; ++i) chain.objects[{i, 0}] = ref(i + 1);
    chain.objects[{130, 0}] = Object(7);
    EXPECT_TRUE(chain.dereference(ref(3)));
    EXPECT_EQ(chain.dereference(ref(2)).error().kind(), K::ReferenceLimit);
    auto mut = d.get_object_mut({1, 0});
    ASSERT_TRUE(mut);
    EXPECT_EQ(*mut, &d.objects.at(ObjectId{2, 0}));
}

TEST(CarbelDocument, Encrypted) {
    Document d;
    EXPECT_EQ(d.get_encrypted().error().kind(), K::DictKey);
    d.trailer.insert("Encrypt", Object(Dictionary()));
    EXPECT_EQ(d.get_encrypted().error().message(),
              "object has wrong type; expected type Reference but found type Dictionary");
    EXPECT_FALSE(d.is_encrypted());
    d.trailer.insert("Encrypt", ref(4));
    d.objects[{4, 0}] = Object(Dictionary());
    EXPECT_TRUE(d.is_encrypted());
}

TEST(CarbelDocument, PageResourcesAndFonts) {
    Document d;
    d.objects[{1, 0}] = Object(dict({{"Resources", ref(10)}, {"Parent", ref(2)}}));
    d.objects[{2, 0}] = Object(dict({{"Resources", ref(20)}}));
    d.objects[{10, 0}] = Object(dict({{"Font", Object(dict({{"F1", ref(30)}, {"F2", ref(99)}}))}}));
    d.objects[{20, 0}] = Object(dict({{"Font", Object(dict({{"F1", ref(31)}, {"F3", ref(31)}}))}}));
    d.objects[{30, 0}] = Object(dict({{"N", Object(30)}}));
    d.objects[{31, 0}] = Object(dict({{"N", Object(31)}}));
    auto r = d.get_page_resources({1, 0});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->direct);
    EXPECT_EQ(r->references, (std::vector<ObjectId>{{10, 0}, {20, 0}}));
    auto fonts = d.get_page_fonts({1, 0});
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->size(), 2u);
    EXPECT_EQ(**fonts->at("F1")->get("N"), Object(30));
    EXPECT_EQ(**fonts->at("F3")->get("N"), Object(31));
    EXPECT_TRUE(d.get_page_fonts({30, 0})->empty());
    EXPECT_TRUE(d.get_page_fonts({77, 0})->empty());

    Document direct;
    direct.objects[{1, 0}] = Object(dict({{"Resources", Object(Dictionary())}, {"Parent", ref(2)}}));
    direct.objects[{2, 0}] = Object(dict({{"Resources", Object(Dictionary())}}));
    auto dr = direct.get_page_resources({1, 0});
    EXPECT_TRUE(dr->direct);
    EXPECT_TRUE(dr->references.empty());

    Document loop;
    loop.objects[{1, 0}] = Object(dict({{"Parent", ref(2)}}));
    loop.objects[{2, 0}] = Object(dict({{"Parent", ref(3)}}));
    loop.objects[{3, 0}] = Object(dict({{"Parent", ref(2)}}));
    EXPECT_EQ(loop.get_page_resources({1, 0}).error().message(), "reference cycle with object ID 2 0");

    for (std::uint32_t ancestors : {100u, 101u}) {
        Document tall;
        for (std::uint32_t i = 1; i <= ancestors; ++i) tall.objects[{i, 0}] = Object(dict({{"Parent", ref(i + 1)}}));
        tall.objects[{ancestors + 1, 0}] = Object(Dictionary());
        auto res = tall.get_page_resources({1, 0});
        EXPECT_EQ(res.has_value(), ancestors == 100) << ancestors;
        if (!res) {
            EXPECT_EQ(res.error().kind(), K::RecursionLimit);
        }
    }
}

}  // namespace
}  // namespace carbel::document
