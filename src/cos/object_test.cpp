#include "cos/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dovel_cos::object {
namespace {

using bytes::Bytes;

std::vector<std::uint8_t> v(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Object, EqualityByVariant) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(Object(1), Object(1.0));
    EXPECT_EQ(Object(0.0), Object(-0.0));
    EXPECT_NE(Object(nan), Object(nan));
    Array with_nan{Object(nan)};
    Array copy = with_nan;
    EXPECT_NE(Object(with_nan), Object(copy));
    EXPECT_NE(Object(PdfString(v("abc"))), Object(PdfString(v("abc"), true)));
    EXPECT_EQ(Object(PdfString(v("abc"))), Object(PdfString(v("abc"))));
    EXPECT_EQ(Object::name("A"), Object::name("A"));
    EXPECT_NE(Object::name("A"), Object(PdfString(v("A"))));
    EXPECT_EQ(Object(ObjRef{3, 1}), Object::reference(3, 1));
    EXPECT_NE(Object(ObjRef{3, 1}), Object::reference(3, 0));
    EXPECT_EQ(Object(), Object::null());
    EXPECT_NE(Object(true), Object(false));
    EXPECT_EQ((Array{Object(1), Object::name("X")}), (Array{Object(1), Object::name("X")}));
    EXPECT_NE((Array{Object(1)}), (Array{Object(1), Object(2)}));
}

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
    std::string nul("a\0b", 3);
    EXPECT_EQ(Object::name(nul).as_name()->size(), 3u);
}

TEST(Object, VisitSeesPayloads) {
    Stream s;
    s.data = Bytes(v("xyz"));
    Object o(std::move(s));
    std::size_t n = o.visit([](const auto& x) -> std::size_t {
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
    Bytes past(buf, 3, 100);
    Bytes backwards(buf, 5, 2);
    EXPECT_TRUE(past.view().empty());
    EXPECT_TRUE(backwards.view().empty());
    EXPECT_EQ(past, Bytes());
    EXPECT_EQ(past, backwards);
    EXPECT_EQ(a, Bytes(v("hello")));
    EXPECT_NE(a, Bytes(buf, 6, 11));
    Bytes owned(v("abc"));
    EXPECT_EQ(owned.buffer().use_count(), 1);
    EXPECT_EQ(owned.start(), 0u);
    EXPECT_EQ(owned.end(), 3u);
}

TEST(Stream, CopySharesDataAndDeepCopiesDict) {
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(1 << 20, 7));
    Stream s;
    s.dict.set("Length", Object(1 << 20));
    s.data = Bytes(buf, 0, buf->size());
    Object original(std::move(s));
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
    EXPECT_EQ(buf.use_count(), 9);  // holder (2), nested (2), nested_copy (2)
}

}  // namespace
}  // namespace dovel_cos::object
