// The one error type of applying redactions, clearing marks and removing
// hidden information, and of every engine step below them: a refusal. Each
// kind has a fixed English sentence (`message()`); page numbers in it count
// from 1 and numbers are written in plain decimal. The last three kinds wrap
// the error of another layer and show its text unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cos/error.h"
#include "edit/error.h"
#include "forms/error.h"
#include "redact/pattern_problem.h"

namespace dovel_redact {

class RedactError {
public:
    // No readable mark is left to apply.
    struct NoMarks {
        friend bool operator==(const NoMarks&, const NoMarks&) = default;
    };
    // A page's content can't be decoded (1-based page).
    struct UnreadablePage {
        std::uint64_t page = 0;
        friend bool operator==(const UnreadablePage&, const UnreadablePage&) = default;
    };
    struct PageCountMismatch {
        friend bool operator==(const PageCountMismatch&, const PageCountMismatch&) = default;
    };
    // Marks with neither usable QuadPoints nor a usable Rect.
    struct MarksWithoutArea {
        std::uint64_t count = 0;
        // The pages (1-based, ascending, each once) the marks lie on, when known.
        std::vector<std::uint64_t> pages;
        friend bool operator==(const MarksWithoutArea&, const MarksWithoutArea&) = default;
    };
    // Items a verification walk still found under the marks.
    struct StillFound {
        std::uint64_t count = 0;
        friend bool operator==(const StillFound&, const StillFound&) = default;
    };
    // A tiling pattern that can't be shown safe (1-based page).
    struct UnsafePattern {
        pattern_guard::PatternProblem problem = pattern_guard::PatternProblem::CarriesTextOrImages;
        std::uint64_t page = 0;
        friend bool operator==(const UnsafePattern&, const UnsafePattern&) = default;
    };
    // A complete sentence, shown unchanged.
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };
    // Vertical-writing text on a page with a pending mark (1-based page).
    struct VerticalText {
        std::uint64_t page = 0;
        friend bool operator==(const VerticalText&, const VerticalText&) = default;
    };
    struct AppearanceBudget {
        friend bool operator==(const AppearanceBudget&, const AppearanceBudget&) = default;
    };
    struct UnreadableCreatedStream {
        friend bool operator==(const UnreadableCreatedStream&, const UnreadableCreatedStream&) = default;
    };
    struct TagsUncleanable {
        friend bool operator==(const TagsUncleanable&, const TagsUncleanable&) = default;
    };
    struct NestingTooDeep {
        friend bool operator==(const NestingTooDeep&, const NestingTooDeep&) = default;
    };
    struct ImagesOverBudget {
        friend bool operator==(const ImagesOverBudget&, const ImagesOverBudget&) = default;
    };
    // Images sharing JBIG2 symbol data with something removed; 0 means
    // something else in the file refers to that data.
    struct SharedJbig2Data {
        std::uint64_t images = 0;
        friend bool operator==(const SharedJbig2Data&, const SharedJbig2Data&) = default;
    };
    struct Jbig2ReadLimit {
        friend bool operator==(const Jbig2ReadLimit&, const Jbig2ReadLimit&) = default;
    };

    // The kinds in their fixed order.
    using Variant = std::variant<NoMarks, UnreadablePage, PageCountMismatch, MarksWithoutArea, StillFound,
                                 UnsafePattern, Message, VerticalText, AppearanceBudget, UnreadableCreatedStream,
                                 TagsUncleanable, NestingTooDeep, ImagesOverBudget, SharedJbig2Data,
                                 Jbig2ReadLimit, dovel_edit::EditError, dovel_forms::FormError,
                                 dovel_cos::CosError>;
    enum class Kind : std::uint8_t {
        NoMarks,
        UnreadablePage,
        PageCountMismatch,
        MarksWithoutArea,
        StillFound,
        UnsafePattern,
        Message,
        VerticalText,
        AppearanceBudget,
        UnreadableCreatedStream,
        TagsUncleanable,
        NestingTooDeep,
        ImagesOverBudget,
        SharedJbig2Data,
        Jbig2ReadLimit,
        Edit,
        Form,
        Cos,
    };

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    RedactError(T&& value) : v_(std::forward<T>(value)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Variant& variant() const { return v_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&v_);
    }

    // The display text.
    std::string message() const;

private:
    Variant v_;
};

}  // namespace dovel_redact

// fmt::format("{}", error) gives message().
template <>
struct fmt::formatter<dovel_redact::RedactError> : fmt::formatter<std::string> {
    template <class Ctx>
    auto format(const dovel_redact::RedactError& e, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(e.message(), ctx);
    }
};
