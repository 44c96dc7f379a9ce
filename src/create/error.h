// The error of document creation.
//
// Not built yet: until this subsystem exists its error carries only its
// display text; the subsystem replaces it with its own kinds.
#pragma once

#include <string>
#include <utility>

namespace dovel_create {

class CreateError {
public:
    explicit CreateError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const { return text_; }

private:
    std::string text_;
};

}  // namespace dovel_create
