// The error of every page-organisation operation.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "cos/error.h"

namespace dovel_organize {

// Holds exactly one alternative of a variant, either a kind of its own or a CosError passed up
// from the object layer, and leaves the wording to message(). Invalid and Message both carry a
// finished sentence but remain distinct to callers of variant().
class OrganizeError {
public:
    struct NoPageTree {};
    struct PageMissing {
        std::uint64_t index = 0;  // 0-based; shown 1-based
    };
    struct KeepOnePage {};
    struct Invalid {
        std::string sentence;
    };
    struct Message {
        std::string sentence;
    };
    using Variant =
        std::variant<NoPageTree, PageMissing, KeepOnePage, Invalid, Message, dovel_cos::CosError>;

    // Converts implicitly from whatever the variant accepts. The constraint keeps this template
    // from taking over copies of OrganizeError itself.
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    OrganizeError(T&& v) : v_(std::forward<T>(v)) {}
    static OrganizeError message(std::string s) { return OrganizeError(Message{std::move(s)}); }

    const Variant& variant() const { return v_; }
    std::string message() const;

private:
    Variant v_;
};

}  // namespace dovel_organize
