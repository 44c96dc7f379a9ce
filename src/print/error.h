// The error of page selection, sheet layout, imposition and the
// spool front. Each variant is a small struct; `message()` gives its display
// text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "cos/error.h"

namespace dovel_print::error {

class PrintError {
public:
    struct NoPages {
        friend bool operator==(const NoPages&, const NoPages&) = default;
    };
    struct PageOutOfRange {
        std::uint64_t page = 0;
        std::uint64_t count = 0;
        friend bool operator==(const PageOutOfRange&, const PageOutOfRange&) = default;
    };
    struct NotAPage {
        std::string token;
        friend bool operator==(const NotAPage&, const NotAPage&) = default;
    };
    struct TooManyPages {
        std::uint64_t cap = 0;
        friend bool operator==(const TooManyPages&, const TooManyPages&) = default;
    };
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Print {
        std::string text;
        friend bool operator==(const Print&, const Print&) = default;
    };
    using Cos = dovel_cos::CosError;

    using Variant = std::variant<NoPages, PageOutOfRange, NotAPage, TooManyPages, Message, Print, Cos>;

    PrintError(NoPages v) : v_(v) {}
    PrintError(PageOutOfRange v) : v_(v) {}
    PrintError(NotAPage v) : v_(std::move(v)) {}
    PrintError(TooManyPages v) : v_(v) {}
    PrintError(Message v) : v_(std::move(v)) {}
    PrintError(Print v) : v_(std::move(v)) {}
    PrintError(Cos v) : v_(std::move(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(v_); }
    template <class T>
    const T* get() const { return std::get_if<T>(&v_); }
    const Variant& variant() const { return v_; }

    std::string message() const;

    friend bool operator==(const PrintError&, const PrintError&) = default;

private:
    Variant v_;
};

// A text as a quoted literal: double quotes around it, with quotes,
// backslashes and control characters escaped by a backslash.
std::string quoted(const std::string& text);

}  // namespace dovel_print::error
