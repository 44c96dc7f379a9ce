// The error of form data and comment file exchange: every reader and writer
// of the exchange returns it. A `CosError` of the object store passes
// through unchanged; the other kinds carry their fixed texts.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "cos/error.h"

namespace dovel_xfdf {

class DataError {
public:
    // The content is not a form data file of a known kind; also the signal
    // on which the importer falls back from XFDF to the table reader.
    struct NotFormData {
        bool operator==(const NotFormData&) const = default;
    };
    struct Unreadable {
        std::string detail;
        bool operator==(const Unreadable&) const = default;
    };
    struct NoMatch {
        bool operator==(const NoMatch&) const = default;
    };
    // The name of the passed FDF export limit (a fixed text).
    struct FdfLimit {
        std::string limit;
        bool operator==(const FdfLimit&) const = default;
    };

    // The kinds in their fixed order.
    using Variant = std::variant<dovel_cos::CosError, NotFormData, Unreadable, NoMatch, FdfLimit>;
    enum class Kind : std::uint8_t { Cos, NotFormData, Unreadable, NoMatch, FdfLimit };

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    DataError(T&& v) : v_(std::forward<T>(v)) {}

    static DataError unreadable(std::string detail) { return Unreadable{std::move(detail)}; }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Variant& variant() const { return v_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }

    std::string message() const {
        switch (kind()) {
            case Kind::Cos: return std::get<dovel_cos::CosError>(v_).message();
            case Kind::NotFormData: return "this file isn't XFDF, FDF, XML or text form data";
            case Kind::Unreadable: return "the file can't be read: " + std::get<Unreadable>(v_).detail;
            case Kind::NoMatch: return "nothing in the file matches this document";
            case Kind::FdfLimit:
                return "FDF export exceeds the " + std::get<FdfLimit>(v_).limit + " limit; no data was exported";
        }
        return {};
    }

private:
    Variant v_;
};

}  // namespace dovel_xfdf
