// The error of the session's open, edit, undo, redo, save, sign, print and
// convert operations, and the reason a source document can't be used.
//
// An error carries its parts, not its text: the text is made when it is
// shown. Wrapped errors of other subsystems show their own text unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "annot/error.h"
#include "create/error.h"
#include "edit/error.h"
#include "forms/error.h"
#include "measure/error.h"
#include "organize/error.h"
#include "organize/outline.h"
#include "redact/error.h"
#include "sign/error.h"
#include "xfdf/error.h"

namespace dovel_engine::error {

class EditError {
public:
    struct NoSuchDocument {};
    struct NotEditable {
        std::string reason;
    };
    struct NotPermitted {
        std::string action;  // e.g. "changes to the document"
    };
    struct Invalid {
        std::string sentence;
    };
    struct WrongPassword {};
    struct Print {
        std::string message;
    };
    struct Accessibility {
        std::string message;
    };
    struct WriteFailed {
        std::string message;
    };
    struct ReopenFailed {
        std::string message;
    };
    struct Source {
        std::string what;  // "{name}: {problem}"
    };
    struct NothingToUndo {};
    struct NothingToRedo {};
    struct Sign {
        std::string text;
    };
    struct Optimize {
        std::string message;
    };
    struct Cancelled {};
    struct SignedRewrite {
        std::string label;
    };
    struct SignedFullSave {};
    struct Message {
        std::string sentence;
    };

    // The kinds in their fixed order.
    using Variant =
        std::variant<NoSuchDocument, NotEditable, NotPermitted, dovel_organize::OrganizeError,
                     dovel_organize::outline::OutlineError, dovel_annot::AnnotError,
                     dovel_measure::MeasureError, Invalid, WrongPassword, dovel_forms::FormError,
                     dovel_redact::RedactError, Print, Accessibility, dovel_xfdf::DataError,
                     dovel_edit::EditError, dovel_create::CreateError, WriteFailed, ReopenFailed,
                     Source, NothingToUndo, NothingToRedo, Sign, Optimize, Cancelled,
                     SignedRewrite, SignedFullSave, Message>;
    enum class Kind : std::uint8_t {
        NoSuchDocument,
        NotEditable,
        NotPermitted,
        Organize,
        Outline,
        Annot,
        Measure,
        Invalid,
        WrongPassword,
        Form,
        Redact,
        Print,
        Accessibility,
        Data,
        ContentEdit,
        Create,
        WriteFailed,
        ReopenFailed,
        Source,
        NothingToUndo,
        NothingToRedo,
        Sign,
        Optimize,
        Cancelled,
        SignedRewrite,
        SignedFullSave,
        Message,
    };

    // One constructor a kind, and the copies, moves and destruction, are
    // compiled once in error.cpp: inline, they instantiated the variant's
    // operations in every file that returns an edit's result.
    EditError(NoSuchDocument v);
    EditError(NotEditable v);
    EditError(NotPermitted v);
    EditError(dovel_organize::OrganizeError v);
    EditError(dovel_organize::outline::OutlineError v);
    EditError(dovel_annot::AnnotError v);
    EditError(dovel_measure::MeasureError v);
    EditError(Invalid v);
    EditError(WrongPassword v);
    EditError(dovel_forms::FormError v);
    EditError(dovel_redact::RedactError v);
    EditError(Print v);
    EditError(Accessibility v);
    EditError(dovel_xfdf::DataError v);
    EditError(dovel_edit::EditError v);
    EditError(dovel_create::CreateError v);
    EditError(WriteFailed v);
    EditError(ReopenFailed v);
    EditError(Source v);
    EditError(NothingToUndo v);
    EditError(NothingToRedo v);
    EditError(Sign v);
    EditError(Optimize v);
    EditError(Cancelled v);
    EditError(SignedRewrite v);
    EditError(SignedFullSave v);
    EditError(Message v);
    EditError(const EditError&);
    EditError(EditError&&) noexcept(std::is_nothrow_move_constructible_v<Variant>);
    EditError& operator=(const EditError&);
    EditError& operator=(EditError&&) noexcept(std::is_nothrow_move_assignable_v<Variant>);
    ~EditError();

    // A signing failure becomes a `Sign` error with the signing error's text.
    static EditError from_sign(const dovel_sign::SignError& e) { return Sign{e.message()}; }
    static EditError message(std::string s) { return Message{std::move(s)}; }
    static EditError invalid(std::string s) { return Invalid{std::move(s)}; }
    static EditError write_failed(std::string s) { return WriteFailed{std::move(s)}; }
    static EditError reopen_failed(std::string s) { return ReopenFailed{std::move(s)}; }
    static EditError not_editable(std::string reason) { return NotEditable{std::move(reason)}; }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Variant& variant() const { return v_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }
    std::string message() const;

private:
    Variant v_;
};

// Why another PDF can't serve as a source.
class SourceProblem {
public:
    struct PasswordProtected {};
    struct WrongPassword {};
    struct CopyingNotAllowed {};
    struct Message {
        std::string text;
    };
    using Variant = std::variant<PasswordProtected, WrongPassword, CopyingNotAllowed, Message>;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    SourceProblem(T&& v) : v_(std::forward<T>(v)) {}
    const Variant& variant() const { return v_; }
    std::string message() const;

    // "couldn't use {name}: {problem}"
    EditError for_source(const std::string& name) const;

private:
    Variant v_;
};

}  // namespace dovel_engine::error
