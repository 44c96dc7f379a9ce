/*
 * Checks what a refusal tells its caller: its kind, its sentence and, for the kinds read back
 * here, the value held inside. One table pairs errors of the 18 kinds with their exact text and
 * sends them through `kind()`, `message()` and fmt. The two smaller tests pin the numeric order of
 * the kinds and read a stored value through `as<T>()`. The sentences are compared in full, so a
 * change of wording in the error class has to be made in the table too.
 */
#include "redact/error.h"

#include <gtest/gtest.h>

namespace {

using dovel_redact::RedactError;
using dovel_redact::pattern_guard::PatternProblem;
using E = RedactError;

// One row: an error, built by implicit conversion from a kind's struct or from a wrapped error,
// then the kind and the text it has to give.
struct Case {
    RedactError error;
    E::Kind kind;
    std::string text;
};

// Because a row gives both a value and its kind, the enum and the variant can't drift apart
// unnoticed: `kind()` is only a cast of the variant's index.
TEST(RedactError, EveryKindShowsItsSentence) {
    // Kinds whose sentence depends on their values have several rows. MarksWithoutArea names no
    // page for {}, "on page 2" for {2} and "on pages 1, 4" for {1, 4}. SharedJbig2Data has a
    // sentence of its own for 0. StillFound prints 1000000 without separators. The "{}" in the
    // Message row has to come out as it went in, so stored text must not be used as a format
    // string. EditError::page(4) shows page 5, as it counts from 0, while UnreadablePage{3}
    // already holds the number shown.
    const std::vector<Case> cases = {
        {E::NoMarks{}, E::Kind::NoMarks, "there are no redaction marks to apply"},
        {E::UnreadablePage{3}, E::Kind::UnreadablePage,
         "page 3 has content that can't be read, so it can't be redacted safely"},
        {E::PageCountMismatch{}, E::Kind::PageCountMismatch,
         "the document's page tree and its rendered pages disagree on how many pages there are, so the redaction "
         "could not be verified; nothing was changed"},
        {E::MarksWithoutArea{12345, {}}, E::Kind::MarksWithoutArea,
         "12345 redaction mark(s) have no readable area (neither usable QuadPoints nor a usable Rect), so the text "
         "under them can't be known; nothing was redacted. Remove those marks or mark the text again, then apply "
         "again"},
        {E::MarksWithoutArea{1, {2}}, E::Kind::MarksWithoutArea,
         "1 redaction mark(s) on page 2 have no readable area (neither usable QuadPoints nor a usable Rect), so the "
         "text under them can't be known; nothing was redacted. Remove those marks or mark the text again, then "
         "apply again"},
        {E::MarksWithoutArea{3, {1, 4}}, E::Kind::MarksWithoutArea,
         "3 redaction mark(s) on pages 1, 4 have no readable area (neither usable QuadPoints nor a usable Rect), so "
         "the text under them can't be known; nothing was redacted. Remove those marks or mark the text again, "
         "then apply again"},
        {E::StillFound{1000000}, E::Kind::StillFound,
         "redaction could not be verified: 1000000 item(s) were still found under the marks, so nothing was "
         "changed"},
        {E::UnsafePattern{PatternProblem::OverBudget, 3}, E::Kind::UnsafePattern,
         "page 3 cannot be redacted safely: pattern inspection exceeded its resource, depth or decoded-content "
         "budget; nothing was changed"},
        {E::UnsafePattern{PatternProblem::CarriesTextOrImages, 1}, E::Kind::UnsafePattern,
         "page 1 cannot be redacted safely: a tiling pattern carries text or images that cannot be removed safely; "
         "nothing was changed"},
        {E::UnsafePattern{PatternProblem::Unreadable, 20}, E::Kind::UnsafePattern,
         "page 20 cannot be redacted safely: pattern resources or content cannot be read completely; nothing was "
         "changed"},
        {E::Message{"overlay text can't be drawn {}"}, E::Kind::Message, "overlay text can't be drawn {}"},
        {E::VerticalText{7}, E::Kind::VerticalText,
         "page 7 has vertical-writing text while a redaction mark is pending, and Dovel cannot tell whether that "
         "text lies under the mark yet, so nothing was changed"},
        {E::AppearanceBudget{}, E::Kind::AppearanceBudget,
         "redaction appearance has invalid geometry or exceeds the 8 MiB budget; reduce the marked area, turn off "
         "repeated text or apply fewer pages at once (nothing was redacted)"},
        {E::UnreadableCreatedStream{}, E::Kind::UnreadableCreatedStream,
         "a stream the redaction created can't be read back, so the result can't be proven"},
        {E::TagsUncleanable{}, E::Kind::TagsUncleanable,
         "the document's tags can't be cleaned completely (an element written in place, or a structure tree too "
         "large or too deep to follow); the operation was refused"},
        {E::NestingTooDeep{}, E::Kind::NestingTooDeep,
         "the document's objects nest too deeply to remove hidden information completely; the operation was "
         "refused"},
        {E::ImagesOverBudget{}, E::Kind::ImagesOverBudget,
         "the images under these marks are more than one redaction can decode, so nothing was changed; redact "
         "fewer pages at a time"},
        {E::SharedJbig2Data{0}, E::Kind::SharedJbig2Data,
         "something else in the file refers to JBIG2 symbol data shared with something being removed, so that "
         "data, which can show what was removed, would stay in the file; this was refused"},
        {E::SharedJbig2Data{2}, E::Kind::SharedJbig2Data,
         "2 item(s) share JBIG2 symbol data with something being removed and can't be stored without it, so that "
         "data, which can show what was removed, would stay in the file; this was refused"},
        {E::Jbig2ReadLimit{}, E::Kind::Jbig2ReadLimit,
         "finding and storing again what shares JBIG2 symbol data with something being removed would read more of "
         "this file than one run allows, so it can't be shown that the data leaves with it; this was refused"},
        {dovel_edit::EditError::message("the XFA form could not be removed"), E::Kind::Edit,
         "the XFA form could not be removed"},
        {dovel_edit::EditError::page(4), E::Kind::Edit, "page 5 does not exist"},
        {dovel_forms::FormError::invalid("the field can't be deleted"), E::Kind::Form, "the field can't be deleted"},
        {dovel_cos::CosError::syntax("redaction could not fully read the content that uses these resources", 0),
         E::Kind::Cos,
         "syntax error at byte 0: redaction could not fully read the content that uses these resources"},
        {dovel_cos::CosError::not_dictionary({12, 0}), E::Kind::Cos, "object 12 0 R is not a dictionary"},
    };
    for (const auto& c : cases) {
        // The expected text is streamed in to tell which row failed, since the loop gives no row
        // number.
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.message(), c.text);
        // Goes through the fmt::formatter specialization, which has to agree with `message()`.
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

// The table still passes when a kind is moved in the enum and the variant alike; the positions
// pinned here don't allow that. A new kind changes the variant's size, 18, and one put before Cos
// also moves its 17.
TEST(RedactError, KindsKeepTheirFixedOrder) {
    EXPECT_EQ(static_cast<int>(E::Kind::NoMarks), 0);
    EXPECT_EQ(static_cast<int>(E::Kind::UnsafePattern), 5);
    EXPECT_EQ(static_cast<int>(E::Kind::SharedJbig2Data), 13);
    EXPECT_EQ(static_cast<int>(E::Kind::Cos), 17);
    EXPECT_EQ(std::variant_size_v<E::Variant>, 18u);
    // A separate enum, stored inside UnsafePattern; its value has no part in `kind()`.
    EXPECT_EQ(static_cast<int>(PatternProblem::OverBudget), 2);
}

// `as<T>()` gives a pointer into the error's own variant, or null when another kind is held, so
// the pointer is checked before use and is valid only while the error lives.
TEST(RedactError, WrappedErrorsStayReadable) {
    const RedactError e = dovel_cos::CosError::missing(9);
    ASSERT_NE(e.as<dovel_cos::CosError>(), nullptr);
    EXPECT_EQ(e.message(), e.as<dovel_cos::CosError>()->message());
    const RedactError page = E::UnreadablePage{2};
    ASSERT_NE(page.as<E::UnreadablePage>(), nullptr);
    EXPECT_EQ(page.as<E::UnreadablePage>()->page, 2u);
}

}  // namespace
