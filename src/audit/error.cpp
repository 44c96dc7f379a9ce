/*
 * Turns an AuditError into display text by visiting its variant with one set of lambdas, one for
 * each kind. Most kinds have a fixed sentence; a page error and a COS error bring text of their
 * own.
 */
#include "audit/error.h"

#include <fmt/format.h>

namespace dovel_audit {

namespace {

// Merges the lambdas into one callable, so std::visit picks the operator() by the held type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out for compilers that don't deduce aggregate bases.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string AuditError::message() const {
    // There is no catch-all lambda, so a kind without a match doesn't compile. A stored page 0
    // reads "page 1".
    return std::visit(
        Overload{
            [](const PageError& e) { return fmt::format("page {}: {}", e.page + 1, e.message); },
            [](const OperatorBound&) { return std::string("content walk exceeded the operator bound"); },
            [](const NestingDepth&) { return std::string("form XObjects nest deeper than the audit follows"); },
            [](const FormLimit&) {
                return std::string("content walk entered more form XObjects than the audit follows");
            },
            [](const MalformedAnnots&) { return std::string("page has a malformed /Annots entry"); },
            [](const CompareBudget&) {
                return std::string("page has more covers and text lines than the audit compares");
            },
            [](const ReportBudget&) { return std::string("covered text exceeds the audit's report budget"); },
            [](const Cos& e) { return e.message(); },
        },
        v_);
}

}  // namespace dovel_audit
