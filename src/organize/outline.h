// The bookmark module's error.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cos/error.h"
#include "organize/error.h"

namespace dovel_organize::outline {

using Path = std::vector<std::uint64_t>;

class OutlineError {
public:
    struct NoBookmark {
        Path path;
    };
    struct IntoItself {};
    struct EmptyTitle {};
    struct BadPosition {};
    struct BadColour {};
    struct NoHeadings {};
    struct NothingToAdd {};
    struct BadView {
        Path path;
    };
    struct TooDeep {
        std::uint64_t limit = 0;
    };
    struct TooMany {
        std::uint64_t limit = 0;
    };
    using Variant = std::variant<NoBookmark, IntoItself, EmptyTitle, BadPosition, BadColour,
                                 NoHeadings, NothingToAdd, BadView, TooDeep, TooMany,
                                 OrganizeError, dovel_cos::CosError>;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    OutlineError(T&& v) : v_(std::forward<T>(v)) {}
    const Variant& variant() const { return v_; }
    std::string message() const;

    // Into the page-organisation error: a wrapped organise or COS error
    // unchanged, any other as a message with this error's text.
    OrganizeError to_organize() const;

private:
    Variant v_;
};

}  // namespace dovel_organize::outline
