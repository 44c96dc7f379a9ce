// The error of content editing: a failure of the COS object store, a page
// that does not exist, or a finished sentence for the user. Its display text
// is what users see, also inside other layers' messages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "cos/error.h"

namespace dovel_edit {

using dovel_cos::CosError;

class EditError {
public:
    // A 0-based page index past the last page.
    struct Page {
        std::uint64_t index = 0;
        friend bool operator==(const Page&, const Page&) = default;
    };
    // A complete English sentence, shown unchanged.
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };

    // The variants in declaration order.
    enum class Kind : std::uint8_t { Page, Message, Cos };

    EditError(Page p) : v_(p) {}
    EditError(Message m) : v_(std::move(m)) {}
    // Every COS failure met while editing passes on as the Cos kind.
    EditError(CosError e) : v_(std::move(e)) {}
    // A sentence (the Message kind).
    explicit EditError(std::string text) : v_(Message{std::move(text)}) {}

    static EditError page(std::uint64_t index) { return Page{index}; }
    static EditError message(std::string text) { return Message{std::move(text)}; }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Page* as_page() const { return std::get_if<Page>(&v_); }
    const Message* as_message() const { return std::get_if<Message>(&v_); }
    const CosError* as_cos() const { return std::get_if<CosError>(&v_); }

    // "page {} does not exist" with the index counted from 1 (saturating),
    // the sentence unchanged, or the COS error's own text.
    std::string message() const;

    friend bool operator==(const EditError&, const EditError&) = default;

private:
    std::variant<Page, Message, CosError> v_;
};

}  // namespace dovel_edit
