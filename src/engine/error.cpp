#include "engine/error.h"

#include <fmt/format.h>

namespace dovel_engine::error {

namespace {

struct EditText {
    using E = EditError;
    std::string operator()(const E::NoSuchDocument&) const { return "no such document"; }
    std::string operator()(const E::NotEditable& e) const {
        return fmt::format("this document can't be edited: {}", e.reason);
    }
    std::string operator()(const E::NotPermitted& e) const {
        return fmt::format(
            "the document's security settings don't allow {}; open it with the owner password to "
            "make this change",
            e.action);
    }
    std::string operator()(const E::Invalid& e) const { return e.sentence; }
    std::string operator()(const E::WrongPassword&) const { return "the password is incorrect"; }
    std::string operator()(const E::Print& e) const { return e.message; }
    std::string operator()(const E::Accessibility& e) const { return e.message; }
    std::string operator()(const E::WriteFailed& e) const {
        return fmt::format("the edited document could not be written: {}", e.message);
    }
    std::string operator()(const E::ReopenFailed& e) const {
        return fmt::format("the edited document could not be reopened: {}", e.message);
    }
    std::string operator()(const E::Source& e) const { return fmt::format("couldn't use {}", e.what); }
    std::string operator()(const E::NothingToUndo&) const { return "nothing to undo"; }
    std::string operator()(const E::NothingToRedo&) const { return "nothing to redo"; }
    std::string operator()(const E::Sign& e) const { return e.text; }
    std::string operator()(const E::Optimize& e) const { return e.message; }
    std::string operator()(const E::Cancelled&) const { return "cancelled"; }
    std::string operator()(const E::SignedRewrite& e) const {
        return fmt::format(
            "{} isn't possible in a signed document: it would rewrite the file and invalidate the "
            "signatures",
            e.label);
    }
    std::string operator()(const E::SignedFullSave&) const {
        return "this document is signed: rewriting it would invalidate its signatures (save it "
               "incrementally instead)";
    }
    std::string operator()(const E::Message& e) const { return e.sentence; }
    // Wrapped errors of other subsystems: their own text, no prefix.
    template <class Wrapped>
    std::string operator()(const Wrapped& e) const {
        return e.message();
    }
};

struct ProblemText {
    using P = SourceProblem;
    std::string operator()(const P::PasswordProtected&) const { return "it is password-protected"; }
    std::string operator()(const P::WrongPassword&) const { return "the password is wrong"; }
    std::string operator()(const P::CopyingNotAllowed&) const {
        return "its security settings don't allow copying pages";
    }
    std::string operator()(const P::Message& m) const { return m.text; }
};

}  // namespace

EditError::EditError(NoSuchDocument v) : v_(std::move(v)) {}
EditError::EditError(NotEditable v) : v_(std::move(v)) {}
EditError::EditError(NotPermitted v) : v_(std::move(v)) {}
EditError::EditError(dovel_organize::OrganizeError v) : v_(std::move(v)) {}
EditError::EditError(dovel_organize::outline::OutlineError v) : v_(std::move(v)) {}
EditError::EditError(dovel_annot::AnnotError v) : v_(std::move(v)) {}
EditError::EditError(dovel_measure::MeasureError v) : v_(std::move(v)) {}
EditError::EditError(Invalid v) : v_(std::move(v)) {}
EditError::EditError(WrongPassword v) : v_(std::move(v)) {}
EditError::EditError(dovel_forms::FormError v) : v_(std::move(v)) {}
EditError::EditError(dovel_redact::RedactError v) : v_(std::move(v)) {}
EditError::EditError(Print v) : v_(std::move(v)) {}
EditError::EditError(Accessibility v) : v_(std::move(v)) {}
EditError::EditError(dovel_xfdf::DataError v) : v_(std::move(v)) {}
EditError::EditError(dovel_edit::EditError v) : v_(std::move(v)) {}
EditError::EditError(dovel_create::CreateError v) : v_(std::move(v)) {}
EditError::EditError(WriteFailed v) : v_(std::move(v)) {}
EditError::EditError(ReopenFailed v) : v_(std::move(v)) {}
EditError::EditError(Source v) : v_(std::move(v)) {}
EditError::EditError(NothingToUndo v) : v_(std::move(v)) {}
EditError::EditError(NothingToRedo v) : v_(std::move(v)) {}
EditError::EditError(Sign v) : v_(std::move(v)) {}
EditError::EditError(Optimize v) : v_(std::move(v)) {}
EditError::EditError(Cancelled v) : v_(std::move(v)) {}
EditError::EditError(SignedRewrite v) : v_(std::move(v)) {}
EditError::EditError(SignedFullSave v) : v_(std::move(v)) {}
EditError::EditError(Message v) : v_(std::move(v)) {}
EditError::EditError(const EditError&) = default;
EditError::EditError(EditError&&) noexcept(std::is_nothrow_move_constructible_v<Variant>) = default;
EditError& EditError::operator=(const EditError&) = default;
EditError& EditError::operator=(EditError&&) noexcept(std::is_nothrow_move_assignable_v<Variant>) = default;
EditError::~EditError() = default;

std::string EditError::message() const { return std::visit(EditText{}, v_); }

std::string SourceProblem::message() const { return std::visit(ProblemText{}, v_); }

EditError SourceProblem::for_source(const std::string& name) const {
    return EditError::Source{fmt::format("{}: {}", name, message())};
}

}  // namespace dovel_engine::error
