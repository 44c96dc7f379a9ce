#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/sanitize_owned.h"
#include "redact/test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_redact::sanitize {
namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

constexpr std::string_view kAll[] = {"Metadata", "PieceInfo", "OPI", "Alternates", "AF", "AA"};

// A page whose resources, annotations and font carry owned keys where they
// count and names that only look like them where they don't.
dovel_testing::PdfBuilder owned_fixture() {
    auto b = test_util::one_page(
        "/Resources << /XObject << /Metadata 5 0 R >> /Font << /F1 6 0 R >> >> /PieceInfo << /AF << /Private 1 >> >> "
        "/Annots [<< /Subtype /Text /AA << /O 1 >> >> 8 0 R]");
    b.stream(5, "/Subtype /Form /BBox [0 0 1 1] /AF [9 0 R]", "");
    b.object(6, "<< /Type /Font /FontDescriptor 7 0 R >>");
    b.object(7, "<< /Type /FontDescriptor /Metadata 10 0 R >>");
    b.object(8, "<< /Subtype /Square /AP << /N << /AA 11 0 R /Off 11 0 R >> >> >>");
    b.object(9, "<< /Type /Filespec >>");
    b.stream(10, "", "xmp");
    b.stream(11, "/Subtype /Form /BBox [0 0 1 1] /AF [9 0 R]", "");
    return b;
}

TEST(OwnedKeys, HeldChildStates) {
    struct Case {
        Held from;
        std::string key;
        Held to;
    };
    const std::vector<Case> cases = {
        {Held::Plain, "AP", Held::InAppearance},   {Held::Plain, "Font", Held::NameMap},
        {Held::Plain, "PieceInfo", Held::NameMap}, {Held::Plain, "Properties", Held::NameMap},
        {Held::Plain, "Dests", Held::NameMap},     {Held::Plain, "CharProcs", Held::NameMap},
        {Held::Plain, "Resources", Held::Plain},   {Held::Plain, "font", Held::Plain},
        {Held::NameMap, "AP", Held::Plain},        {Held::NameMap, "Font", Held::Plain},
        {Held::InAppearance, "N", Held::NameMap},  {Held::InAppearance, "Font", Held::NameMap},
    };
    for (const Case& c : cases) EXPECT_EQ(child(c.from, c.key), c.to) << c.key;
}

TEST(OwnedKeys, OwnersCountWhereKeysArePdfKeys) {
    const auto doc = test_util::open_built(owned_fixture());
    const auto r = owners(doc, kAll);
    ASSERT_TRUE(r.has_value());
    // Metadata: the font descriptor; PieceInfo: the page; AF: the form XObject
    // and the appearance stream (visited once, though listed twice); AA: the
    // direct annotation inside the page.
    EXPECT_EQ(r->counts, (std::vector<std::uint64_t>{1, 1, 0, 0, 2, 1}));
    std::vector<std::uint32_t> numbers;
    for (const auto& [ref, held] : r->owners) numbers.push_back(ref.num);
    std::ranges::sort(numbers);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{3, 5, 7, 11}));
}

TEST(OwnedKeys, OneObjectVisitedOncePerState) {
    // Object 5 is reached through /Font (as a name map) and through /Extra.
    auto b = test_util::one_page("/Resources << /Font 5 0 R >> /Extra 5 0 R /Again 5 0 R");
    b.object(5, "<< /AA << /O 1 >> /F1 6 0 R >>");
    b.object(6, "<< /AA 1 >>");
    const auto doc = test_util::open_built(b);
    constexpr std::string_view kAa[] = {"AA"};
    const auto r = owners(doc, kAa);
    ASSERT_TRUE(r.has_value());
    // As a name map, 5's key AA is a name; its /F1 value (object 6) is Plain.
    // As Plain, 5 holds AA. Object 6 is reached in both walks as Plain.
    EXPECT_EQ(r->counts, (std::vector<std::uint64_t>{2}));
    ASSERT_EQ(r->owners.size(), 2u);
}

TEST(OwnedKeys, DeepNestingRefuses) {
    std::string nested;
    for (int i = 0; i < 70; ++i) nested += "[";
    for (int i = 0; i < 70; ++i) nested += "]";
    auto b = test_util::one_page("/Deep " + nested);
    const auto doc = test_util::open_built(b);
    const auto r = owners(doc, kAll);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), RedactError::Kind::NestingTooDeep);
    std::string shallow;
    for (int i = 0; i < 60; ++i) shallow += "[";
    for (int i = 0; i < 60; ++i) shallow += "]";
    EXPECT_TRUE(owners(test_util::open_built(test_util::one_page("/Deep " + shallow)), kAll).has_value());
}

TEST(OwnedKeys, StripRemovesOnlyPdfKeys) {
    const auto doc = test_util::open_built(owned_fixture());
    Object page = *doc.get(3, 0);
    strip_owned(page, Held::Plain, kAll, 0);
    const auto* d = page.as_dict();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->contains("PieceInfo"));
    const auto* resources = d->get("Resources")->as_dict();
    EXPECT_TRUE(resources->get("XObject")->as_dict()->contains("Metadata"));
    const auto* direct = (*d->get("Annots")->as_array())[0].as_dict();
    EXPECT_FALSE(direct->contains("AA"));
    Object appearance = *doc.get(8, 0);
    strip_owned(appearance, Held::Plain, kAll, 0);
    EXPECT_TRUE(appearance.as_dict()->get("AP")->as_dict()->get("N")->as_dict()->contains("AA"));
}

TEST(OwnedKeys, CollectFindsMetadataWithItsLevel) {
    auto b = test_util::one_page("");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R /Extra << /Metadata 11 0 R >> "
                "/Font << /Metadata 12 0 R >> >>");
    b.stream(10, "", "a");
    b.stream(11, "", "b");
    b.stream(12, "", "c");
    const auto doc = test_util::open_built(b);
    std::vector<CollectedMetadata> out;
    collect_owned(*doc.get(1, 0), Held::Plain, 0, out, ObjRef{1, 0});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].top_level);
    EXPECT_EQ(out[0].value, Object::reference(10, 0));
    EXPECT_FALSE(out[1].top_level);
    EXPECT_EQ(out[1].value, Object::reference(11, 0));
}

TEST(OwnedKeys, CatalogAndSub) {
    auto b = test_util::one_page("");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names 5 0 R /Bad 6 0 R >>");
    b.object(5, "<< /Dests 7 0 R >>");
    b.object(6, "42");
    const auto doc = test_util::open_built(b);
    const auto c = catalog(doc);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->first, (ObjRef{1, 0}));
    EXPECT_TRUE(sub(doc, c->second, "Names").has_value());
    EXPECT_FALSE(sub(doc, c->second, "Bad").has_value());
    EXPECT_FALSE(sub(doc, c->second, "Missing").has_value());
    auto direct = doc;
    direct.trailer.set("Root", Object(c->second));
    EXPECT_FALSE(catalog(direct).has_value());
}

}  // namespace
}  // namespace dovel_redact::sanitize
