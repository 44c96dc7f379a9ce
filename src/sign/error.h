// The error of signing and signature validation.
//
// Not built yet: until this subsystem exists its error carries only its
// display text; the subsystem replaces it with its own kinds.
#pragma once

#include <string>
#include <utility>

namespace dovel_sign {

class SignError {
public:
    explicit SignError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const { return text_; }

private:
    std::string text_;
};

}  // namespace dovel_sign
