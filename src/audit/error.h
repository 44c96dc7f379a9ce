// The audit's error: one fixed text per kind; a page error shows the page
// counted from 1 with the text model's message, a COS error its own text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "cos/error.h"

namespace dovel_audit {

class AuditError {
public:
    struct PageError {
        std::uint64_t page = 0;  // 0-based
        std::string message;
    };
    struct OperatorBound {};
    struct NestingDepth {};
    struct FormLimit {};
    struct MalformedAnnots {};
    struct CompareBudget {};
    struct ReportBudget {};
    using Cos = dovel_cos::CosError;
    using Variant = std::variant<PageError, OperatorBound, NestingDepth, FormLimit, MalformedAnnots,
                                 CompareBudget, ReportBudget, Cos>;

    template <class T>
        requires std::constructible_from<Variant, T&&>
    AuditError(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT: each kind converts implicitly

    static AuditError page(std::uint64_t index, std::string message) {
        return PageError{index, std::move(message)};
    }

    const Variant& value() const { return v_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    std::string message() const;

private:
    Variant v_;
};

}  // namespace dovel_audit
