/*
 * Pins the texts, enumerator values and payload access of CosError, and the display, ordering and
 * hash of the ObjRef that some errors carry.
 */
#include "cos/error.h"

#include <gtest/gtest.h>

namespace dovel_cos {
namespace {

TEST(CosError, MessagesOfEveryVariant) {
    struct Case {
        CosError error;
        const char* text;
    };
    // The rows must stand in the order of CosError::Kind, because the loop compares each kind's
    // number with the row index.
    const Case cases[] = {
        {CosError::NotPdf{}, "not a PDF file (no %PDF- header)"},
        {CosError::syntax("nesting too deep", 17), "syntax error at byte 17: nesting too deep"},
        {CosError::missing(12), "object 12 is missing"},
        {CosError::not_dictionary({12, 0}), "object 12 0 R is not a dictionary"},
        {CosError::decode("bad"), "stream data could not be decoded: bad"},
        {CosError::PasswordRequired{}, "the document is protected by a password"},
        {CosError::WrongPassword{}, "the password is incorrect"},
        {CosError::unsupported_security("revision 9"), "unsupported security: revision 9"},
        {CosError::Poisoned{}, "internal lock poisoned"},
        {CosError::ReadOnlyLimited{},
         "this document was opened read-only with a decode limit and cannot be saved"},
    };
    int index = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(static_cast<int>(c.error.kind()), index++);
        // Goes through the fmt formatter, which has to agree with message().
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(CosError, CopyKeepsTextsAndAccessorsSeePayload) {
    CosError e = CosError::syntax("bad number", 4);
    CosError copy = e;
    EXPECT_EQ(copy, e);
    ASSERT_TRUE(copy.is<CosError::Syntax>());
    EXPECT_EQ(copy.get<CosError::Syntax>()->pos, 4u);
    // Asking for another variant yields an empty optional, although Missing and Syntax share the
    // number field.
    EXPECT_EQ(copy.get<CosError::Missing>(), std::nullopt);
    EXPECT_EQ(copy.get<CosError::Syntax>()->message, "bad number");
    // A variant without payload still gives a filled optional when the kind matches.
    EXPECT_TRUE(CosError(CosError::Poisoned{}).get<CosError::Poisoned>().has_value());
    EXPECT_NE(CosError::missing(1), CosError::missing(2));
}

TEST(ObjRef, DisplayDebugOrderAndHash) {
    object::ObjRef r{12, 0};
    EXPECT_EQ(r.display(), "12 0 R");
    EXPECT_EQ(fmt::format("{}", r), "12 0 R");
    EXPECT_EQ(r.debug(), "ObjRef { num: 12, generation: 0 }");
    // The object number is compared before the generation, so 1 5 sorts ahead of 2 0.
    EXPECT_LT((object::ObjRef{1, 5}), (object::ObjRef{2, 0}));
    EXPECT_LT((object::ObjRef{2, 0}), (object::ObjRef{2, 1}));
    // Guards against a signed comparison, in which 0x80000000 would be negative and sort first.
    EXPECT_LT((object::ObjRef{0x7FFFFFFF, 0}), (object::ObjRef{0x80000000u, 0}));
    // Number and generation must not be interchangeable in the hash.
    EXPECT_NE(std::hash<object::ObjRef>{}({1, 0}), std::hash<object::ObjRef>{}({0, 1}));
}

}  // namespace
}  // namespace dovel_cos
