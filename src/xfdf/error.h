// The error of form data and comment file exchange.
//
// Not built yet: until this subsystem exists its error carries only its
// display text; the subsystem replaces it with its own kinds.
#pragma once

#include <string>
#include <utility>

namespace dovel_xfdf {

class DataError {
public:
    explicit DataError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const { return text_; }

private:
    std::string text_;
};

}  // namespace dovel_xfdf
