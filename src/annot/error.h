// The error of every annotation operation; its display text is the message
// users see.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "cos/error.h"

namespace dovel_annot {

class AnnotError {
public:
    struct NoPageTree {};
    struct NoPage {
        std::uint64_t page = 0;  // 0-based; shown 1-based
    };
    struct NoComment {
        std::uint64_t page = 0;      // 0-based; shown 1-based
        std::uint64_t position = 0;  // 0-based in the page's /Annots; shown 1-based
    };
    struct Invalid {
        std::string sentence;
    };
    struct CannotRestyle {
        std::string subtype;
    };
    struct Undrawable {
        std::string sentence;
    };
    struct NotA3dModel {};
    struct ModelTooLarge {
        std::uint64_t size = 0;
        std::uint64_t limit = 0;
    };

    // The kinds in their fixed order.
    using Variant = std::variant<NoPageTree, NoPage, NoComment, Invalid, CannotRestyle,
                                 Undrawable, NotA3dModel, ModelTooLarge, dovel_cos::CosError>;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    AnnotError(T&& v) : v_(std::forward<T>(v)) {}
    static AnnotError invalid(std::string sentence) { return Invalid{std::move(sentence)}; }
    static AnnotError undrawable(std::string sentence) {
        return Undrawable{std::move(sentence)};
    }

    const Variant& variant() const { return v_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }
    std::string message() const;

private:
    Variant v_;
};

}  // namespace dovel_annot
