// The error of every XFA operation: four kinds, in this order.
//
// - `NotXfa`: the document has no XFA form where one is needed.
// - `Template`: the template cannot be read; the reason follows
//   "the XFA template could not be read: ".
// - `Message`: a sentence of this library shown unchanged.
// - `Cos`: an error of the object store, carried unchanged.
//
// C++ spellings: the kinds are the nested structs below; `XfaError(text)`
// makes the `Message` kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "cos/error.h"

namespace dovel_xfa {

class XfaError {
public:
    struct NotXfa {
        friend bool operator==(const NotXfa&, const NotXfa&) = default;
    };
    struct Template {
        std::string reason;
        friend bool operator==(const Template&, const Template&) = default;
    };
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Cos {
        dovel_cos::CosError error;
    };

    enum class Kind : std::uint8_t { NotXfa, Template, Message, Cos };

    XfaError(NotXfa v) : v_(v) {}
    XfaError(Template v) : v_(std::move(v)) {}
    XfaError(Message v) : v_(std::move(v)) {}
    XfaError(Cos v) : v_(std::move(v)) {}
    // A sentence shown unchanged (the `Message` kind).
    explicit XfaError(std::string text) : v_(Message{std::move(text)}) {}

    static XfaError not_xfa() { return NotXfa{}; }
    static XfaError template_(std::string reason) { return Template{std::move(reason)}; }
    static XfaError message_(std::string text) { return Message{std::move(text)}; }
    static XfaError cos(dovel_cos::CosError error) { return Cos{std::move(error)}; }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T& get() const {
        return std::get<T>(v_);
    }

    // The display text.
    std::string message() const;

private:
    std::variant<NotXfa, Template, Message, Cos> v_;
};

}  // namespace dovel_xfa
