#include "forms/passwords.h"

#include <gtest/gtest.h>

#include "forms/read/reader.h"
#include "forms/values/test_form.h"

namespace dovel_forms::values {
namespace {

using testing::Form;
using testing::single_widgets;
using testing::widget_field;
using read::testing::dict_at;
using dovel_cos::document::Document;

std::string v_of(const Document& doc, std::uint32_t num) {
    auto d = dict_at(doc, num);
    const auto* v = d.get("V");
    return v && v->as_string() ? v->as_string()->to_text() : (v ? "?" : "-");
}

TEST(PasswordFields, WhichFieldsHoldATypedValue) {
    struct Case {
        const char* what;
        std::string entries;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"typed", "/FT /Tx /T (a) /Ff 8192 /V (secret)", true},
        {"no value", "/FT /Tx /T (a) /Ff 8192", false},
        {"empty value", "/FT /Tx /T (a) /Ff 8192 /V ()", false},
        {"value equals default", "/FT /Tx /T (a) /Ff 8192 /V (d) /DV (d)", false},
        {"value differs from default", "/FT /Tx /T (a) /Ff 8192 /V (x) /DV (d)", true},
        {"no password bit", "/FT /Tx /T (a) /Ff 4096 /V (x)", false},
        {"real flag word", "/FT /Tx /T (a) /Ff 8192.0 /V (x)", true},
        {"fractional flag word", "/FT /Tx /T (a) /Ff 8192.5 /V (x)", false},
        {"negative flag word", "/FT /Tx /T (a) /Ff -1 /V (x)", false},
        {"check box with the bit", "/FT /Btn /T (a) /Ff 8192 /V /Yes", false},
    };
    for (const auto& c : cases) {
        auto doc = single_widgets({c.entries}).build();
        EXPECT_EQ(password_fields(doc).size(), c.listed ? 1u : 0u) << c.what;
        EXPECT_EQ(has_password_values(doc), c.listed) << c.what;
    }
}

TEST(PasswordFields, QuickTestFindsFlagsThroughParentsKidsAndPages) {
    // The flag sits on a parent that only a page's widget reaches.
    Form f;
    f.widgets = {11};
    f.objects[10] = "<< /T (p) /FT /Tx /Ff 8192 /Kids [11 0 R] >>";
    f.objects[11] = widget_field("/Parent 10 0 R /T (k) /V (typed)");
    auto doc = f.build();
    EXPECT_TRUE(has_password_flag(doc));
    ASSERT_EQ(password_fields(doc).size(), 1u);
    EXPECT_EQ(password_values(doc), (std::vector<std::pair<std::string, std::string>>{{"p.k", "typed"}}));

    auto plain = single_widgets({"/FT /Tx /T (a) /V (x)", "/FT /Btn /T (b)"}).build();
    EXPECT_FALSE(has_password_flag(plain));
}

TEST(PasswordFields, DeepTreesAndLongChainsCountAsFound) {
    // 70 levels below the Fields entry, no flag anywhere.
    Form deep;
    deep.roots = {10};
    for (std::uint32_t i = 0; i < 70; ++i) {
        deep.objects[10 + i] = "<< /T (n" + std::to_string(i) + ") /Kids [" + std::to_string(11 + i) + " 0 R] >>";
    }
    deep.objects[80] = "<< /T (leaf) /FT /Tx >>";
    EXPECT_TRUE(has_password_flag(deep.build()));

    // A Parent chain of 64 objects from a page widget.
    Form chain;
    chain.widgets = {10};
    chain.objects[10] = widget_field("/Parent 11 0 R /FT /Tx /T (w)");
    for (std::uint32_t i = 11; i < 80; ++i) {
        chain.objects[i] = "<< /T (c) /Parent " + std::to_string(i + 1) + " 0 R >>";
    }
    chain.objects[80] = "<< /T (top) >>";
    EXPECT_TRUE(has_password_flag(chain.build()));
}

TEST(PasswordFields, PagesSharingOneAnnotsArrayAgreeWithOnePage) {
    // 40 pages list the same Annots array object; the search gives the same
    // answer as with one page, and the form lists the field once.
    std::map<std::uint32_t, std::string> objs;
    std::string kids;
    for (std::uint32_t p = 0; p < 40; ++p) {
        objs[100 + p] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 0 R >>";
        kids += std::to_string(100 + p) + " 0 R ";
    }
    objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 40 >>";
    objs[9] = "[10 0 R]";
    objs[4] = "<< /Fields [] >>";
    objs[10] = "<< /Type /Annot /Subtype /Widget /P 100 0 R /Rect [0 0 10 10] /FT /Tx /T (pw) /Ff 8192 /V (s) >>";
    auto doc = read::testing::doc_of(objs, "/AcroForm 4 0 R");
    EXPECT_TRUE(has_password_flag(doc));
    EXPECT_EQ(password_fields(doc).size(), 1u);
}

TEST(PasswordFields, ClearingWritesDefaultsAndKeepsSharedValues) {
    Form f;
    f.roots = {10, 12, 20};
    f.widgets = {10, 11, 12, 21, 22};
    f.objects[10] = widget_field("/FT /Tx /T (withdef) /Ff 8192 /V (typed) /DV (def)");
    f.objects[11] = widget_field("/FT /Tx /T (same) /Ff 8192 /V (d) /DV (d)");
    f.objects[12] = widget_field("/FT /Tx /T (nodef) /Ff 8192 /V (typed)");
    // A parent holding a V shared by a password kid and a plain kid.
    f.objects[20] = "<< /T (grp) /FT /Tx /V (shared) /Kids [21 0 R 22 0 R] >>";
    f.objects[21] = widget_field("/Parent 20 0 R /T (pw) /Ff 8192");
    f.objects[22] = widget_field("/Parent 20 0 R /T (plain)");
    f.roots.push_back(11);
    auto doc = f.build();
    const auto listed = password_fields(doc);
    ASSERT_EQ(listed.size(), 3u);
    auto cleared = clear_password_values(doc);
    ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
    EXPECT_EQ(*cleared, 3u);
    EXPECT_EQ(v_of(doc, 10), "def");
    EXPECT_EQ(v_of(doc, 11), "d");
    EXPECT_EQ(v_of(doc, 12), "-");
    EXPECT_EQ(v_of(doc, 20), "shared");
    EXPECT_EQ(v_of(doc, 21), "");
    EXPECT_TRUE(password_fields(doc).empty());
    testing::expect_qpdf_check(doc);
}

TEST(PasswordFields, SeparateWidgetValueIsListedButGivesNoPair) {
    Form f;
    f.roots = {10};
    f.widgets = {11};
    f.objects[10] = "<< /T (pw) /FT /Tx /Ff 8192 /Kids [11 0 R] >>";
    f.objects[11] = widget_field("/Parent 10 0 R /V (left)");
    auto doc = f.build();
    EXPECT_EQ(password_fields(doc).size(), 1u);
    EXPECT_TRUE(password_values(doc).empty());
    ASSERT_TRUE(clear_password_values(doc).has_value());
    EXPECT_EQ(v_of(doc, 11), "-");
}

TEST(PasswordFields, RestoreSkipsVanishedAndReadOnlyNames) {
    auto doc = single_widgets({"/FT /Tx /T (pw) /Ff 8192", "/FT /Tx /T (ro) /Ff 8193"}).build();
    auto r = restore_password_values(doc, {{"gone", "x"}, {"ro", "y"}, {"pw", "back"}});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(v_of(doc, 10), "back");
    EXPECT_EQ(v_of(doc, 11), "-");
}

TEST(PasswordFields, FieldTreesWithCyclesAndOddAnnotsStayBounded) {
    Form f;
    f.roots = {10};
    f.objects[10] = "<< /T (a) /Kids [11 0 R] /Parent 11 0 R >>";
    f.objects[11] = "<< /T (b) /Kids [10 0 R] /Parent 10 0 R >>";
    auto doc = f.build();
    EXPECT_FALSE(has_password_flag(doc));
    std::map<std::uint32_t, std::string> objs;
    objs[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Annots 7 >>";
    EXPECT_FALSE(has_password_flag(read::testing::doc_of(objs)));
}

}  // namespace
}  // namespace dovel_forms::values
