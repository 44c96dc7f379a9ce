// The error of every creation operation: a refusal that concerns one input
// file (shown as "{name}: {message}"), a message on its own, or an office
// conversion failure whose message already names the file.
//
// Messages are lower-case sentence fragments without a final period.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace dovel_create {

class CreateError {
public:
    struct File {
        std::string name;
        std::string message;
        friend bool operator==(const File&, const File&) = default;
    };
    struct Message {
        std::string message;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Conversion {
        std::string message;
        friend bool operator==(const Conversion&, const Conversion&) = default;
    };
    using Variant = std::variant<File, Message, Conversion>;

    CreateError(File f) : v_(std::move(f)) {}
    CreateError(Message m) : v_(std::move(m)) {}
    CreateError(Conversion c) : v_(std::move(c)) {}

    // A refusal concerning the input file `name`.
    static CreateError file(std::string name, std::string message) {
        return File{std::move(name), std::move(message)};
    }
    static CreateError message_only(std::string message) { return Message{std::move(message)}; }
    static CreateError conversion(std::string message) { return Conversion{std::move(message)}; }

    const Variant& variant() const { return v_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }

    // The display text.
    std::string message() const {
        if (const File* f = get<File>()) return f->name + ": " + f->message;
        if (const Message* m = get<Message>()) return m->message;
        return std::get<Conversion>(v_).message;
    }

    friend bool operator==(const CreateError&, const CreateError&) = default;

private:
    Variant v_;
};

}  // namespace dovel_create
