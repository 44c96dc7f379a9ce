/*
 * Checks the wording and equality of the errors and findings the signature layer shows. The first
 * two tests build SignError values, from its own factories and from object-layer errors, and
 * compare kind, message and detail. The Findings tests fill a template through Detail::of, then
 * look at the stored text, at the key and fill kept beside it, and at the text said() renders
 * through a localiser. Table rows pin the edge cases of slot filling, so a change of wording or of
 * filling order fails here.
 */
#include "sign/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sign/pdf/types.h"

namespace dovel_sign {
namespace {

using pdf::types::Detail;
using pdf::types::Fill;

TEST(SignErrorText, EveryKindShowsItsText) {
    struct Case {
        SignError error;
        SignError::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {SignError::malformed("truncated DER"), SignError::Kind::Malformed,
         "malformed data: truncated DER"},
        {SignError::unsupported("curve 1.3.132.0.10"), SignError::Kind::Unsupported,
         "not supported: curve 1.3.132.0.10"},
        {SignError::wrong_password(), SignError::Kind::WrongPassword, "the password is incorrect"},
        {SignError::crypto("RSA key generation failed"), SignError::Kind::Crypto,
         "RSA key generation failed"},
        {SignError::pdf("no signature field named Sig1."), SignError::Kind::Pdf,
         "no signature field named Sig1."},
        {SignError::malformed("{} {0}"), SignError::Kind::Malformed, "malformed data: {} {0}"},
        {SignError::crypto(""), SignError::Kind::Crypto, ""},
    };
    // Malformed and unsupported errors put a prefix before their detail, while crypto and pdf
    // errors show theirs bare. The "{} {0}" row shows that braces in a detail come out as they are
    // and are not read as format fields. An empty crypto detail gives an empty message.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
    EXPECT_EQ(SignError::malformed("x").detail(), "x");
    // The wrong-password text is fixed, so there is no detail to give back.
    EXPECT_EQ(SignError::wrong_password().detail(), "");
    EXPECT_EQ(SignError::malformed("x"), SignError::malformed("x"));
    // Equality takes in the kind as well: both sides carry the detail "x".
    EXPECT_NE(SignError::malformed("x"), SignError::unsupported("x"));
}

TEST(SignErrorText, ObjectLayerErrorsShowTheirOwnText) {
    using dovel_cos::CosError;
    const CosError errors[] = {
        CosError::NotPdf{},
        CosError::syntax("nesting too deep", 12),
        CosError::missing(7),
        CosError::not_dictionary(dovel_cos::object::ObjRef{3, 0}),
        CosError::decode("bad zlib data"),
        CosError::PasswordRequired{},
        CosError::WrongPassword{},
        CosError::unsupported_security("/Filter /Custom"),
        CosError::Poisoned{},
        CosError::ReadOnlyLimited{},
    };
    for (const CosError& e : errors) {
        const SignError s(e);
        EXPECT_EQ(s.kind(), SignError::Kind::Cos);
        EXPECT_EQ(s.message(), e.message());
        // ASSERT stops the test on a null pointer, which the next line would dereference.
        ASSERT_NE(s.cos(), nullptr);
        EXPECT_EQ(*s.cos(), e);
    }
    EXPECT_EQ(SignError(CosError::missing(7)).message(), "object 7 is missing");
    EXPECT_EQ(SignError::crypto("x").cos(), nullptr);
}

TEST(Findings, RenderingFills) {
    constexpr std::string_view kRead = "The signature could not be read ({}).";
    const Detail d = Detail::of(kRead, Fill::Error{"truncated DER"});
    EXPECT_EQ(d.text, "The signature could not be read (truncated DER).");
    // The key stays the unfilled template, which lets said() render the same finding again through
    // another localiser.
    EXPECT_EQ(d.key, kRead);
    EXPECT_EQ(d.fill, Fill(Fill::Error{"truncated DER"}));

    struct Case {
        std::string_view key;
        Fill fill;
        const char* text;
    };
    // Slots fill from left to right. A Text takes the first slot and leaves later ones standing,
    // and a Pair given a template with one slot leaves it untouched. Filled-in text is not
    // searched for slots: the pair "{}" and "b" gives "From {} to b.", where replacing the first
    // "{}" twice over would give "From b to {}.".
    const Case cases[] = {
        {"No placeholder.", Fill::None{}, "No placeholder."},
        {"Left {} open.", Fill::None{}, "Left {} open."},
        {"Changes: {}.", Fill::Keys{{"form filling", "comments"}},
         "Changes: form filling, comments."},
        {"Changes: {}.", Fill::Keys{{"form filling"}}, "Changes: form filling."},
        {"Changes: {}.", Fill::Keys{}, "Changes: ."},
        {"OIDs {} and {}.", Fill::Text{"1.2.3"}, "OIDs 1.2.3 and {}."},
        {"No slot.", Fill::Text{"x"}, "No slot."},
        {"Value {}.", Fill::Text{"{}"}, "Value {}."},
        {"Only {} here.", Fill::Pair{"a", "b"}, "Only {} here."},
        {"From {} to {}.", Fill::Pair{"a", "b"}, "From a to b."},
        {"{}{}", Fill::Pair{"a", "b"}, "ab"},
        {"From {} to {} and {}.", Fill::Pair{"a", "b"}, "From a to b and {}."},
        {"From {} to {}.", Fill::Pair{"{}", "b"}, "From {} to b."},
        {"Error {}", Fill::Error{"{} {}"}, "Error {} {}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Detail::of(c.key, c.fill).text, c.text) << c.key;
        EXPECT_EQ(Detail::of(c.key, c.fill).said(pdf::types::in_english), c.text);
    }
    EXPECT_EQ(Detail::plain("Plain.").fill, Fill(Fill::None{}));
    EXPECT_EQ(Detail::plain("Plain.").text, "Plain.");
}

TEST(Findings, AnotherLocaliserRendersKeysAndTemplate) {
    const Detail d = Detail::of("Changes: {}.", Fill::Keys{{"form filling", "comments"}});
    // The template and the words of a Keys fill both pass through the localiser, so both come out
    // in capitals. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    const pdf::types::Localiser upper = [](std::string_view k) {
        std::string s(k);
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_EQ(d.said(upper), "CHANGES: FORM FILLING, COMMENTS.");
    EXPECT_EQ(d.text, "Changes: form filling, comments.");
}

TEST(Findings, EqualityAndRemovingOneFinding) {
    const Detail target = Detail::of("Certified ({}).", Fill::Text{"no changes"});
    const Detail other = Detail::of("Certified ({}).", Fill::Text{"form filling"});
    std::vector<Detail> list = {target, other, target};
    // unlike(target) holds for findings that differ from target, so the negation erases the equal
    // ones: {target, other, target} shrinks to {other}.
    std::erase_if(list, [&](const Detail& d) { return !pdf::types::unlike(target)(d); });
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], other);
    // Fills with the same string but of different types differ, and so do Keys with the same words
    // in another order.
    EXPECT_NE(Fill(Fill::Text{"a"}), Fill(Fill::Error{"a"}));
    EXPECT_NE(Fill(Fill::Keys{{"a", "b"}}), Fill(Fill::Keys{{"b", "a"}}));
    EXPECT_EQ(Fill(Fill::Pair{"a", "b"}), Fill(Fill::Pair{"a", "b"}));
    // A finding whose text was set apart from its key and fill is another finding.
    Detail edited = target;
    edited.text = "x";
    EXPECT_NE(edited, target);
}

}  // namespace
}  // namespace dovel_sign
