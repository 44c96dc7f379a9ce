#include "sign/pdf/listing.h"

#include <gtest/gtest.h>

namespace {

using namespace dovel_sign::pdf;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }

Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

struct Form {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    explicit Form(Array fields) {
        doc.trailer.set("Root", ref(1));
        doc.set(1, 0, Object(dict({{"AcroForm", Object(dict({{"Fields", Object(fields)}}))}})));
    }
    void put(std::uint32_t n, Dict d) { doc.set(n, 0, Object(std::move(d))); }
    std::vector<SignatureInfo> listed() {
        return listing::list(doc, doc.file, types::TrustStore{});
    }
};

Object text(const char* s) { return Object(PdfString::from_bytes(s)); }

TEST(SignatureListingStandIn, DocumentsWithoutAFormListNothing) {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    EXPECT_TRUE(listing::list(doc, doc.file, types::TrustStore{}).empty());
    doc.trailer.set("Root", ref(1));
    doc.set(1, 0, Object(dict({{"Type", Object::name("Catalog")}})));
    EXPECT_TRUE(listing::list(doc, doc.file, types::TrustStore{}).empty());
    Form text_only(Array{ref(2)});
    text_only.put(2, dict({{"FT", Object::name("Tx")}, {"T", text("name")}, {"V", text("x")}}));
    EXPECT_TRUE(text_only.listed().empty());
}

TEST(SignatureListingStandIn, ASignatureFieldWithAValueIsSigned) {
    Form f(Array{ref(2), ref(3)});
    f.put(2, dict({{"FT", Object::name("Sig")}, {"T", text("Approval")}, {"V", ref(9)}}));
    f.put(9, dict({{"Type", Object::name("Sig")}}));
    f.put(3, dict({{"FT", Object::name("Sig")}, {"T", text("Empty")}}));
    auto list = f.listed();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Approval");
    EXPECT_TRUE(list[0].signed_);
    EXPECT_EQ(list[0].verdict, Verdict::Unknown);
    EXPECT_EQ(list[1].name, "Empty");
    EXPECT_FALSE(list[1].signed_);
}

TEST(SignatureListingStandIn, InheritedTypeNestedNamesWidgetKidsAndCycles) {
    Form f(Array{ref(2)});
    f.put(2, dict({{"FT", Object::name("Sig")}, {"T", text("parent")},
                   {"Kids", Object(Array{ref(3), ref(2)})}}));
    f.put(3, dict({{"T", text("child")}, {"V", ref(9)}, {"Kids", Object(Array{ref(4)})}}));
    f.put(4, dict({{"Subtype", Object::name("Widget")}}));  // a widget, not a field
    f.put(9, dict({}));
    auto list = f.listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "parent.child");
    EXPECT_TRUE(list[0].signed_);
}

TEST(SignatureListingStandIn, NullValueIsNotASignature) {
    Form f(Array{ref(2)});
    f.put(2, dict({{"FT", Object::name("Sig")}, {"T", text("s")}, {"V", Object()}}));
    auto list = f.listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].signed_);
}

}  // namespace
