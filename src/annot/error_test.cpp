/*
 * Builds errors of each kind and compares their messages with the exact user-facing sentences, so
 * any change of wording in message() must be repeated here. It also pins the numeric place of the
 * last kind.
 */
#include "annot/error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

using dovel_annot::AnnotError;

TEST(AnnotErrorText, EachKind) {
    // The largest value checks that 1-based counting stops there: page max prints as max, not as
    // 0.
    const auto max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        AnnotError error;
        std::string text;
    } cases[] = {
        {AnnotError::NoPageTree{}, "the document has no page tree"},
        {AnnotError::NoPage{3}, "page 4 does not exist"},
        {AnnotError::NoPage{max}, fmt::format("page {} does not exist", max)},
        // position first, then the page
        {AnnotError::NoComment{0, 4}, "there is no comment 5 on page 1"},
        {AnnotError::NoComment{max, max},
         fmt::format("there is no comment {} on page {}", max, max)},
        {AnnotError::invalid("the comment is locked"), "the comment is locked"},
        {AnnotError::CannotRestyle{"Widget"},
         "Widget comments can't be restyled yet (their appearance can't be regenerated)"},
        {AnnotError::undrawable("cannot draw it"), "cannot draw it"},
        {AnnotError::NotA3dModel{},
         "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)"},
        {AnnotError::ModelTooLarge{300, 200},
         "the 3D model is 300 bytes; the largest accepted is 200"},
        {AnnotError(dovel_cos::CosError::missing(12)), dovel_cos::CosError::missing(12).message()},
    };
    // EXPECT, not ASSERT, so one wrong sentence does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(AnnotError(dovel_cos::CosError::missing(3)).kind(), AnnotError::Kind::Cos);
    // Cos comes last, so a kind added or removed before it shifts this number and fails here.
    EXPECT_EQ(static_cast<int>(AnnotError::Kind::Cos), 8);
}

}  // namespace
