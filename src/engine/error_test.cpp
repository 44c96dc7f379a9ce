/*
 * Pins the wording and the kind order of the session's errors. One table pairs an error of every
 * kind with its expected text, and a row's position doubles as the expected kind. The other tests
 * check that carried text is inserted as it stands, that a signing error passes through
 * `from_sign` without a prefix, and that a `SourceProblem` becomes an `EditError` that names the
 * file.
 */
#include "engine/error.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using dovel_engine::error::EditError;
using dovel_engine::error::SourceProblem;
using E = EditError;

TEST(EditErrorText, EveryKindInOrderWithItsText) {
    // Rows follow the order of `Variant` and `Kind`, so a new row belongs at its kind's place in
    // those lists. Page indexes are stored from zero: `PageMissing{7}` reads as page 8.
    const std::vector<std::pair<EditError, std::string>> cases = {
        {E::NoSuchDocument{}, "no such document"},
        {E::NotEditable{"it is damaged"}, "this document can't be edited: it is damaged"},
        {E::NotPermitted{"changes to the document"},
         "the document's security settings don't allow changes to the document; open it with "
         "the owner password to make this change"},
        {dovel_organize::OrganizeError(dovel_organize::OrganizeError::PageMissing{7}),
         "page 8 does not exist"},
        {dovel_organize::outline::OutlineError(dovel_organize::outline::OutlineError::EmptyTitle{}),
         "the title must not be empty"},
        {dovel_annot::AnnotError::invalid("annot text"), "annot text"},
        {dovel_measure::MeasureError(dovel_annot::AnnotError::invalid("via comment")), "via comment"},
        {E::Invalid{"passwords can't be empty"}, "passwords can't be empty"},
        {E::WrongPassword{}, "the password is incorrect"},
        {dovel_forms::FormError::invalid("form text"), "form text"},
        {dovel_redact::RedactError(dovel_redact::RedactError::Message{"redact text"}), "redact text"},
        {E::Print{"no printer"}, "no printer"},
        {E::Accessibility{"a11y"}, "a11y"},
        {dovel_xfdf::DataError(dovel_xfdf::DataError::Unreadable{"data text"}), "the file can't be read: data text"},
        {dovel_edit::EditError("content text"), "content text"},
        {dovel_create::CreateError::message_only("create text"), "create text"},
        {E::WriteFailed{"x"}, "the edited document could not be written: x"},
        {E::ReopenFailed{"y"}, "the edited document could not be reopened: y"},
        {E::Source{"a.pdf: z"}, "couldn't use a.pdf: z"},
        {E::NothingToUndo{}, "nothing to undo"},
        {E::NothingToRedo{}, "nothing to redo"},
        {E::Sign{"sig text"}, "sig text"},
        {E::Optimize{"opt text"}, "opt text"},
        {E::Cancelled{}, "cancelled"},
        {E::SignedRewrite{"Delete pages"},
         "Delete pages isn't possible in a signed document: it would rewrite the file and "
         "invalidate the signatures"},
        {E::SignedFullSave{},
         "this document is signed: rewriting it would invalidate its signatures (save it "
         "incrementally instead)"},
        {E::Message{"a {} message {with braces}"}, "a {} message {with braces}"},
    };
    // Checked before the loop, because a dropped or doubled row would shift the index of each row
    // after it.
    ASSERT_EQ(cases.size(), 27u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // `kind()` casts the variant's index, so this fails when the two lists fall out of step:
        // `OrganizeError` is alternative 3, and `Kind::Organize` must be 3 as well.
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
        EXPECT_EQ(cases[i].first.message(), cases[i].second) << "kind " << i;
    }
}

// Messages can hold file names or another library's text. Braces in them must come out as typed
// and not be taken for format fields.
TEST(EditErrorText, CarriedTextsWithBracesAreNotReformatted) {
    EXPECT_EQ(EditError(E::WriteFailed{"{} {0}"}).message(),
              "the edited document could not be written: {} {0}");
    EXPECT_EQ(EditError(E::Invalid{"{}"}).message(), "{}");
}

TEST(EditErrorText, SigningErrorBecomesItsOwnTextWithoutPrefix) {
    // Three different signing errors all end up as kind `Sign`, which keeps only the text; the
    // signing error's own kind can't be recovered afterwards.
    auto e = EditError::from_sign(dovel_sign::SignError::crypto("the certificate has expired"));
    EXPECT_EQ(e.kind(), E::Kind::Sign);
    EXPECT_EQ(e.message(), "the certificate has expired");
    EXPECT_EQ(EditError::from_sign(dovel_sign::SignError::pdf("the field has no widget")).message(),
              "the field has no widget");
    EXPECT_EQ(EditError::from_sign(dovel_sign::SignError::wrong_password()).message(),
              "the password is incorrect");
}

TEST(SourceProblemText, KindsAndTheCouldntUseWording) {
    EXPECT_EQ(SourceProblem(SourceProblem::PasswordProtected{}).message(), "it is password-protected");
    EXPECT_EQ(SourceProblem(SourceProblem::WrongPassword{}).message(), "the password is wrong");
    EXPECT_EQ(SourceProblem(SourceProblem::CopyingNotAllowed{}).message(),
              "its security settings don't allow copying pages");
    EXPECT_EQ(SourceProblem(SourceProblem::Message{"bad xref"}).message(), "bad xref");
    // `for_source` puts the name and the problem together, and the `EditError` adds the "couldn't
    // use" in front.
    EXPECT_EQ(SourceProblem(SourceProblem::PasswordProtected{}).for_source("report.pdf").message(),
              "couldn't use report.pdf: it is password-protected");
}

}  // namespace
