// The error of every annotation operation; its display text is the message
// users see.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <utility>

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
    enum class Kind : std::uint8_t {
        NoPageTree, NoPage, NoComment, Invalid, CannotRestyle, Undrawable, NotA3dModel,
        ModelTooLarge, Cos
    };

    AnnotError(NoPageTree) : kind_(Kind::NoPageTree) {}
    AnnotError(NoPage e) : kind_(Kind::NoPage), a_(e.page) {}
    AnnotError(NoComment e) : kind_(Kind::NoComment), a_(e.page), b_(e.position) {}
    AnnotError(Invalid e) : kind_(Kind::Invalid), text_(std::move(e.sentence)) {}
    AnnotError(CannotRestyle e) : kind_(Kind::CannotRestyle), text_(std::move(e.subtype)) {}
    AnnotError(Undrawable e) : kind_(Kind::Undrawable), text_(std::move(e.sentence)) {}
    AnnotError(NotA3dModel) : kind_(Kind::NotA3dModel) {}
    AnnotError(ModelTooLarge e) : kind_(Kind::ModelTooLarge), a_(e.size), b_(e.limit) {}
    AnnotError(dovel_cos::CosError e) : kind_(Kind::Cos), cos_(std::move(e)) {}

    static AnnotError invalid(std::string sentence) { return Invalid{std::move(sentence)}; }
    static AnnotError undrawable(std::string sentence) {
        return Undrawable{std::move(sentence)};
    }

    Kind kind() const { return kind_; }
    // The store's error of a Cos error.
    const dovel_cos::CosError* cos() const { return cos_ ? &*cos_ : nullptr; }
    std::string message() const;

    friend bool operator==(const AnnotError&, const AnnotError&) = default;

private:
    // Stored flat (not as a std::variant), as CosError is, so that moving
    // errors through std::expected stays simple for the optimiser.
    Kind kind_;
    std::uint64_t a_ = 0;  // page, or the model's size
    std::uint64_t b_ = 0;  // position, or the size limit
    std::string text_;     // Invalid, CannotRestyle, Undrawable
    std::optional<dovel_cos::CosError> cos_;
};

}  // namespace dovel_annot
